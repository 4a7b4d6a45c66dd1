// Lakes of the channel routing: the tiers of the level-volume table, the table of a hand-made
// lake and its file, a prismatic lake both ways, the set-up's failures, level-pool routing of a
// prismatic lake against a hand-stepped recursion and the analytic linear reservoir, the rule
// above the table, and the water balance of a terraced lake over a year.

#include "core/errors.h"
#include "core/memory_handling.h"
#include "core/process/transport.h"
#include "routing/reservoirs/lake_table.h"
#include "routing/reservoirs/reservoir.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <omp.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Grids of rows x cols cells for one lake reservoir, and a scratch folder that is the working
// directory while the fixture lives (the table file is written there). Every cell lies in
// sub-basin 3, the reservoir's element outlet; lake cells hold code 7.
class LakeCells
{
  public:
    LakeCells(int rows, int cols, double cellsize) : rows_(rows), cols_(cols)
    {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd))
            previous_ = cwd;
        if (chdir(dir_.Path().c_str()) != 0)
            ADD_FAILURE() << "cannot enter " << dir_.Path();
        for (Grid* g : {&codes, &ponding, &maxPonding, &zones, &elevation, &transpiration,
                        &qDownExt, &baseflow, &prec, &snowEvaporation, &interceptionEvaporation})
        {
            *g = m_.matrix(1, rows, cols, rows);
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c)
                    (*g)[r][c] = 0;
        }
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c)
                zones[r][c] = 3;
        extents_.assign(static_cast<std::size_t>(rows) + 1, RowExtent{1, cols});
        extents_[0] = RowExtent{0, -1};
        context_.log = &log_.Log();
        context_.tracerCount = 0;
        context_.tgCode = 3;
        context_.cellsize = cellsize;
        context_.dtMinutes = 60;
        context_.lakeFlag = 1;
        context_.outputDirectory = dir_.Path() + "/";
    }
    ~LakeCells()
    {
        for (Grid g : {codes, ponding, maxPonding, zones, elevation, transpiration, qDownExt,
                       baseflow, prec, snowEvaporation, interceptionEvaporation})
            m_.FreeMatrix(g, 1, rows_, cols_);
        if (!previous_.empty() && chdir(previous_.c_str()) != 0)
            ADD_FAILURE() << "cannot return to " << previous_;
    }
    // A lake cell of code 7 with bottom z and a maximum ponding reaching top.
    void Cell(int r, int c, double z, double top)
    {
        codes[r][c] = 7;
        elevation[r][c] = z;
        maxPonding[r][c] = (top - z) * 1000;
    }
    // Sets the reservoir up from entry as the routing does (description, lake set-up, file) and
    // reads its rule section from rules when given.
    void Make(SP_class& sp, const std::string& entry, const std::string& rules = "")
    {
        sp.SetElementData(context_);
        LakeGrids g;
        g.codes = codes;
        g.ponding = ponding;
        g.maxPonding = maxPonding;
        g.zones = zones;
        g.elevation = elevation;
        g.transpiration = transpiration;
        g.qDownExt = qDownExt;
        g.baseflow = baseflow;
        g.precOnLakes = prec;
        g.snowEvaporation = snowEvaporation;
        g.interceptionEvaporation = interceptionEvaporation;
        g.tracer = {nullptr};
        g.zoneRank = rank_;
        g.maxZoneCode = 3;
        g.extents = extents_.data();
        g.nrows = rows_;
        g.ncols = cols_;
        sp.SetLakeGrids(g);
        const int code = std::atoi(entry.c_str() + 3);
        sp.ReadReservoirParams(code, entry, entry.find(' ', 3));
        sp.InitLake();
        sp.WriteReservoirHeader();
        sp.ApplyLakeVolume(sp.Volume());
        if (rules.empty())
            return;
        WriteFile(dir_.File("control.txt"), rules);
        std::FILE* f = std::fopen(dir_.File("control.txt").c_str(), "r");
        ASSERT_NE(f, nullptr);
        sp.ReadReservoirRules(f);
        std::fclose(f);
    }
    std::string Console() const { return log_.Console(); }
    std::string File(const std::string& name) const { return ReadFile(dir_.File(name)); }
    bool Exists(const std::string& name) const
    {
        struct stat s;
        return stat(dir_.File(name).c_str(), &s) == 0;
    }
    const std::string& Dir() const { return dir_.Path(); }
    ReservoirContext& Context() { return context_; }

    Grid codes = nullptr, ponding = nullptr, maxPonding = nullptr, zones = nullptr,
         elevation = nullptr, transpiration = nullptr, qDownExt = nullptr, baseflow = nullptr,
         prec = nullptr, snowEvaporation = nullptr, interceptionEvaporation = nullptr;

  private:
    int rows_, cols_;
    TempDir dir_;
    std::string previous_;
    CapturedLog log_;
    memory_handling m_;
    std::vector<RowExtent> extents_;
    const int rank_[4] = {0, 1, 2, 3};
    ReservoirContext context_;
};

// Level and volume columns of a table file.
void ReadTable(const std::string& text, std::vector<double>& levels, std::vector<double>& volumes)
{
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    double w = 0, v = 0;
    while (in >> w >> v)
    {
        levels.push_back(w);
        volumes.push_back(v);
    }
}

// Hourly dates from 1 January 2001, 1 h (2001 and 2002 have no leap day; hour 8760 is 1 January
// 2002).
ModelDate Hour(int n)
{
    static const int days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int day = n / 24;
    int month = 1, year = 2001;
    while (day >= days[month])
    {
        day -= days[month++];
        if (month > 12)
        {
            month = 1;
            ++year;
        }
    }
    return ModelDate{0, n % 24, day + 1, month, year};
}
} // namespace

TEST(LakeTable, TiersOfLevels)
{
    struct Case
    {
        const char* name;
        double depth;
        int c1, c2, c3;
    };
    const Case cases[] = {
        {"2.5 m: 250 steps of 0.01 m", 2.5, 250, 0, 0},
        {"exactly 4 m: no 0.02 m steps", 4.0, 400, 0, 0},
        {"20.01 m: the last tier rounded up", 20.01, 400, 500, 121},
        {"below 0.01 m: the top and the bottom", 0.005, 1, 0, 0},
        {"0.29 m: the computed quotient's integer part", 0.29, 28, 0, 0},
        {"6 m: 100 steps of 0.02 m", 6.0, 400, 100, 0},
    };
    // The depth range is the top less the bottom as computed: a bottom of 0 keeps it as given.
    const double bottom = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const double top = bottom + c.depth;
        const std::vector<double> levels = LakeTableLevels(top, bottom);
        ASSERT_EQ(static_cast<int>(levels.size()), c.c1 + c.c2 + c.c3 + 1);
        EXPECT_EQ(levels.front(), top);
        EXPECT_EQ(levels.back(), bottom);
        EXPECT_DOUBLE_EQ(levels[static_cast<std::size_t>(c.c1 - 1)], top - 0.01 * (c.c1 - 1));
        if (c.c2 > 0)
        {
            EXPECT_DOUBLE_EQ(levels[static_cast<std::size_t>(c.c1)], top - 4);
            EXPECT_DOUBLE_EQ(levels[static_cast<std::size_t>(c.c1 + c.c2 - 1)],
                             top - 4 - 0.02 * (c.c2 - 1));
        }
        if (c.c3 > 0)
        {
            EXPECT_DOUBLE_EQ(levels[static_cast<std::size_t>(c.c1 + c.c2)], top - 14);
            EXPECT_DOUBLE_EQ(levels[levels.size() - 2], top - 14 - 0.05 * (c.c3 - 1));
        }
        for (std::size_t i = 1; i + 1 < levels.size(); ++i)
            EXPECT_LT(levels[i], levels[i - 1]);
    }
}

// The table's volumes are the plain sums over the cells below each level, the cells in their
// order, to the last bit: irregular bottoms (some above the top, a level count that is not a
// multiple of any grouping), at one thread and at the machine's threads.
TEST(LakeTable, VolumesAreTheOrderedSumsBitForBit)
{
    const int before = omp_get_max_threads();
    std::vector<double> bottoms;
    unsigned state = 12345;
    for (int k = 0; k < 3001; ++k)
    {
        state = state * 1103515245u + 12345u;
        bottoms.push_back(380.0 + 21.0 * static_cast<double>(state >> 8) / 16777216.0);
    }
    for (const double top : {400.0, 383.0, 380.004})
    {
        SCOPED_TRACE(top);
        const double bottom = 380.0;
        const std::vector<double> levels = LakeTableLevels(top, bottom);
        std::vector<double> plain(levels.size(), 0.0);
        for (std::size_t i = 0; i + 1 < levels.size(); ++i)
            for (const double z : bottoms)
                if (z < levels[i])
                    plain[i] += 100.0 * (levels[i] - z);
        for (const int threads : {1, omp_get_max_threads()})
        {
            SCOPED_TRACE(threads);
            omp_set_num_threads(threads);
            const std::vector<double> volumes = LakeTableVolumes(levels, bottoms, 100.0);
            ASSERT_EQ(volumes.size(), plain.size());
            for (std::size_t i = 0; i < plain.size(); ++i)
                ASSERT_EQ(volumes[i], plain[i]) << "level " << i;
        }
    }
    omp_set_num_threads(before);
}

// A 3 x 3 lake with its deepest cell in the middle: centre 400 m, edges 400.25 m, corners
// 400.5 m, all filled up to 400.5 m; cells of 10 m. A cell of another lake code beside it is
// deeper and must not count. Each volume of the file is the hand sum of the terraces.
TEST(LakeSetUp, HandMadeLakeAndItsFile)
{
    if (transport::Rank() != 0)
        GTEST_SKIP() << "reservoirs live on the first process";
    LakeCells fx(4, 4, 10);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c)
        {
            const int edges = (r == 2 ? 1 : 0) + (c == 2 ? 1 : 0);
            fx.Cell(r, c, edges == 2 ? 400.0 : (edges == 1 ? 400.25 : 400.5), 400.5);
        }
    fx.codes[4][4] = 8;
    fx.elevation[4][4] = 390;
    SP_class lake;
    fx.Make(lake, "SP 7 file = lake7.txt V0 = 0 C0 = 0");
    ASSERT_TRUE(lake.IsLake());
    std::vector<double> levels, volumes;
    const std::string text = fx.File("W_V_Table_07.dat");
    EXPECT_EQ(text.substr(0, text.find('\n', text.find('\n') + 1) + 1),
              "waterlevel-volume-table lake 7\nLevel[m a.s.l.]\tVolume[m^3]\n");
    ReadTable(text, levels, volumes);
    ASSERT_EQ(levels.size(), 51u);
    for (std::size_t i = 0; i < levels.size(); ++i)
    {
        SCOPED_TRACE(i);
        const double L = 400.5 - 0.01 * static_cast<double>(i);
        EXPECT_NEAR(levels[i], L, 1e-9);
        const double hand = 100 * (std::max(0.0, L - 400) + 4 * std::max(0.0, L - 400.25) +
                                   4 * std::max(0.0, L - 400.5));
        EXPECT_NEAR(volumes[i], hand, 5e-6 * std::max(hand, 1.0));
    }
    EXPECT_EQ(volumes.back(), 0.0);
    // The written values: six significant digits.
    EXPECT_TRUE(Contains(text, "\n400.5\t150\n400.49\t"));
    EXPECT_TRUE(Contains(text, "\n400.3\t50\n"));
    EXPECT_TRUE(Contains(text, "\n400\t0\n"));
}

// All cells at one bottom: V = A (W - z) from the table both ways, also above its top.
TEST(LakeSetUp, PrismaticLakeBothWays)
{
    if (transport::Rank() != 0)
        GTEST_SKIP() << "reservoirs live on the first process";
    LakeCells fx(3, 3, 10);
    for (int r = 1; r <= 2; ++r)
        for (int c = 2; c <= 3; ++c)
            fx.Cell(r, c, 400, 402);
    SP_class lake;
    fx.Make(lake, "SP 7 file = lake7.txt V0 = 0 C0 = 0");
    const double A = 4 * 100;
    for (double W : {400.0, 400.37, 401.5, 402.0, 402.7})
    {
        SCOPED_TRACE(W);
        EXPECT_NEAR(lake.LevelToVolume(W), A * (W - 400), 1e-9 * A * 3);
        EXPECT_NEAR(lake.VolumeToLevel(A * (W - 400)), W, 1e-9);
    }
    // Spread over the cells: a flat level, ponding (W - z) in mm on every lake cell only.
    EXPECT_EQ(lake.ApplyLakeVolume(A * 1.25), 4.0);
    EXPECT_NEAR(fx.ponding[1][2], 1250.0, 1e-6);
    EXPECT_NEAR(fx.ponding[2][3], 1250.0, 1e-6);
    EXPECT_EQ(fx.ponding[3][3], 0.0);
}

TEST(LakeSetUp, Failures)
{
    if (transport::Rank() != 0)
        GTEST_SKIP() << "reservoirs live on the first process";
    struct Case
    {
        const char* name;
        std::function<void(LakeCells&)> change;
        int code;
        std::string text;
    };
    const Case cases[] = {
        {"tops within 0.01 m", [](LakeCells& fx) { fx.maxPonding[2][3] += 5; }, 0, ""},
        {"tops differ by 0.02 m", [](LakeCells& fx) { fx.maxPonding[2][3] += 20; },
         errc::LakeLevelMismatch,
         "\n============== ERROR ====================\nError in initialization for "
         "lake 7.All Cells for a lake must have the same Altitude value for DEM + MAXPOND "
         "(within 0.01 m)\nValue at row 2, col 3: 400.52 m (elevation 400.25 m + maximum "
         "ponding 270 mm)\nbut the lake's top (the median of its cells) is at row 1, col 1: "
         "400.5 m (elevation 400.5 m + maximum ponding 0 mm)\n\n\n"
         "=======================================\n"},
        // The raised cell is the first in row order: it is named, not the cell after it.
        {"the first cell raised by 0.02 m", [](LakeCells& fx) { fx.maxPonding[1][1] += 20; },
         errc::LakeLevelMismatch,
         "Value at row 1, col 1: 400.52 m (elevation 400.5 m + maximum ponding 20 mm)\nbut the "
         "lake's top (the median of its cells) is at row 1, col 2: 400.5 m (elevation 400.25 m "
         "+ maximum ponding 250 mm)\n"},
        // A lowered bottom with the same ponding: the top the terrain's change makes is named.
        {"a bottom lowered by 0.5 m", [](LakeCells& fx) { fx.elevation[3][2] -= 0.5; },
         errc::LakeLevelMismatch,
         "Value at row 3, col 2: 400 m (elevation 399.75 m + maximum ponding 250 mm)\n"},
        {"a cell in another sub-basin", [](LakeCells& fx) { fx.zones[3][3] = 2; },
         errc::LakeOutsideSubBasin,
         " error in routing description or LAKE grid:\n Lake 7 must be located "
         "completely within subbasin 3."},
        {"the table file cannot be written",
         [](LakeCells& fx) { ASSERT_EQ(mkdir((fx.Dir() + "/W_V_Table_07.dat").c_str(), 0700), 0); },
         errc::LakeTableFile,
         "error opening W_V_Table_07.dat for writing the waterlevel-volume-relation to "
         "disk."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LakeCells fx(3, 3, 10);
        for (int r = 1; r <= 3; ++r)
            for (int col = 1; col <= 3; ++col)
                fx.Cell(r, col, (r + col) % 2 ? 400.25 : 400.5, 400.5);
        c.change(fx);
        SP_class lake;
        if (c.code == 0)
        {
            fx.Make(lake, "SP 7 file = lake7.txt V0 = 0 C0 = 0");
            EXPECT_TRUE(fx.Exists("W_V_Table_07.dat"));
            continue;
        }
        EXPECT_CODE(c.code, fx.Make(lake, "SP 7 file = lake7.txt V0 = 0 C0 = 0"));
        EXPECT_TRUE(Contains(fx.Console(), c.text)) << fx.Console();
    }
    // A reservoir whose code marks no cell: a plain storage, one warning, no table.
    LakeCells fx(3, 3, 10);
    fx.Cell(1, 1, 400, 401);
    SP_class plain;
    fx.Make(plain, "SP 9 file = r9.txt V0 = 5e3 C0 = 0");
    EXPECT_FALSE(plain.IsLake());
    EXPECT_EQ(plain.Volume(), 5e3);
    EXPECT_FALSE(fx.Exists("W_V_Table_09.dat"));
    EXPECT_TRUE(Contains(fx.Console(), "reservoir 9: no cell of lake_codes holds its code"));
}

// A prismatic lake of 4 cells of 100 m (A = 4e4 m2, 10 m deep) with the linear volume rule
// Q = V / K, K = 10 h, sub-steps of 60 s, and an inflow pulse of 5 m3/s over 10 h. Each step
// equals the hand-stepped recursion of the sub-step scheme, and the volumes follow the linear
// reservoir dV/dt = Qin - V / K.
TEST(LakeRouting, LevelPoolAgainstRecursionAndLinearReservoir)
{
    if (transport::Rank() != 0)
        GTEST_SKIP() << "reservoirs live on the first process";
    LakeCells fx(2, 2, 100);
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 2; ++c)
            fx.Cell(r, c, 400, 410);
    const double A = 4e4, K = 36000, V0 = 4e4;
    SP_class lake;
    fx.Make(lake, "SP 7 file = lake7.txt V0 = 4e4 C0 = 0 dTmin = 60",
            "[abstraction_rule_reservoir_7]\n2\n0 0\n3.6e5 10\n");
    double V = V0;     // hand recursion
    double exact = V0; // linear reservoir, closed form over each step
    for (int n = 1; n <= 48; ++n)
    {
        SCOPED_TRACE(n);
        const double Qin = n <= 10 ? 5.0 : 0.0;
        double v = V, mean = 0;
        for (int s = 1; s <= 60; ++s)
        {
            const double in = v + 60 * Qin;
            const double G = in / K;
            v = in - 60 * G;
            mean += G / 60;
        }
        V = V + 3600 * Qin - 3600 * mean;
        lake.RunStep(Qin, nullptr, 60, 0, 0, Hour(n));
        EXPECT_NEAR(lake.Outflow(), mean, 1e-9 * mean);
        EXPECT_NEAR(lake.Volume(), V, 1e-9 * V);
        EXPECT_NEAR(lake.Level(), 400 + V / A, 1e-9);
        exact = Qin * K + (exact - Qin * K) * std::exp(-3600 / K);
        EXPECT_NEAR(lake.Volume(), exact, 5e-3 * exact);
    }
}

// Above the rule table the last segment extends; 0.5 m above the level at entry n (the rule's
// row count) of the level-volume table the lake lets at least its inflow pass.
TEST(LakeRouting, RuleAboveTheTable)
{
    if (transport::Rank() != 0)
        GTEST_SKIP() << "reservoirs live on the first process";
    LakeCells fx(2, 2, 100);
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 2; ++c)
            fx.Cell(r, c, 400, 410);
    SP_class lake;
    // One sub-step per hour; the table ends at 1e5 m3 with slope 1e-5 per second.
    fx.Make(lake, "SP 7 file = lake7.txt V0 = 0 C0 = 0 dTmin = 3600",
            "[abstraction_rule_reservoir_7]\n2\n0 0\n1e5 1\n");
    struct Case
    {
        const char* name;
        double V, Qin, Q;
    };
    // Entry 2 of the table is 409.98 m: the inflow passes above 410.48 m (4.192e5 m3).
    const Case cases[] = {
        {"level 405: the segment extended", 2e5, 0, 1 + (2e5 - 1e5) / 1e5},
        {"level 406 with inflow: still the segment", 2e5, 10, 1 + (2e5 + 3.6e4 - 1e5) / 1e5},
        {"level 410.6 reached: the inflow passes", 4.24e5, 100, 100},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        lake.ApplyLakeVolume(c.V);
        lake.SetVolume(c.V);
        lake.RunStep(c.Qin, nullptr, 60, 0, 0, Hour(5));
        EXPECT_NEAR(lake.Outflow(), c.Q, 1e-9 * c.Q);
    }
}

// The largest volume a restart takes for a lake: 10 m above its table's top, beyond the volume
// the flood above the top reaches in a run; the 1e300 m3 of a broken state file lies far beyond.
TEST(LakeState, LargestVolumeOfAState)
{
    if (transport::Rank() != 0)
        GTEST_SKIP() << "reservoirs live on the first process";
    LakeCells fx(2, 2, 100);
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 2; ++c)
            fx.Cell(r, c, 400, 410);
    SP_class lake;
    fx.Make(lake, "SP 7 file = lake7.txt V0 = 0 C0 = 0 dTmin = 3600",
            "[abstraction_rule_reservoir_7]\n2\n0 0\n1e5 1\n");
    // The table's top lies near 410 m (the cells' bottom 400 m plus 10 m of ponding).
    const double most = lake.MaxStateVolume();
    EXPECT_GT(lake.VolumeToLevel(most), 419.5);
    EXPECT_LT(lake.VolumeToLevel(most), 421);
    EXPECT_GT(most, 4.24e5) << "the flood of LakeRouting.RuleAboveTheTable";
    EXPECT_LT(most, 1e7);
    SP_class plain;
    EXPECT_EQ(plain.MaxStateVolume(), HUGE_VAL);
}

// A terraced lake (bottoms 400, 400.5, 401 m on entries of its table, top 402 m) over a year of
// hourly steps: the "soil" changes the ponding of the wet cells by PREC - ETR + QGW before each
// step (QGW from "q_downext" alone: the aquifer rate in "baseflow", here also where q_downext is
// 0, is not the lake's; ETR without the snow and canopy evaporation that "real_transpiration0"
// also holds), rain leaves a pond on cells the lake had left (their soil's evaporation is not
// the lake's), small ponds seep away whole, and the routing's inflow and rule outflow act on the
// lake. Every step closes: |Err| <= 1e-9 V.
TEST(LakeBalance, TerracedLakeOverAYear)
{
    if (transport::Rank() != 0)
        GTEST_SKIP() << "reservoirs live on the first process";
    LakeCells fx(3, 3, 10);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c)
            fx.Cell(r, c, r == 1 ? 400 : (r == 2 ? 400.5 : 401), 402);
    fx.baseflow[2][2] = 3e-8; // m/s, with q_downext 0 there: no exchange with the lake
    SP_class lake;
    fx.Make(lake, "SP 7 file = lake7.txt V0 = 500 C0 = 0 dTmin = 300",
            "[abstraction_rule_reservoir_7]\n2\n0 0\n1000 0.0125\n");
    double worst = 0;
    int reached = 0, dried = 0;
    for (int n = 1; n <= 8760; ++n)
    {
        const double p = 0.6 + 0.6 * std::sin(n * 0.0123);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 3; ++c)
            {
                double& pond = fx.ponding[r][c];
                fx.prec[r][c] = p;
                // The snow and the canopy of every cell evaporate too: "real_transpiration0"
                // holds it, the pond never did.
                fx.snowEvaporation[r][c] = 0.02;
                fx.interceptionEvaporation[r][c] = 0.01;
                double et = 0.05; // a dry cell: its soil's evaporation
                double qgw = 0;   // mm over the step from the column
                if (!(pond > 0))
                {
                    // Rain on a cell the lake left: a pond of what does not soak in.
                    const double left = std::max(0.0, p - 0.1);
                    reached += left > 0;
                    qgw = left - p;
                    pond = left;
                }
                else
                {
                    et = std::min(0.3, pond / 4);
                    // Cell (1, 1) gets water from below, cell (3, 3) loses at most a quarter of
                    // its pond into the ground; a pond of less than 1 mm seeps away whole.
                    if (r == 1 && c == 1)
                        qgw = 2e-8 * 3600 * 1000;
                    if (r == 3 && c == 3)
                        qgw = -std::min(1e-8 * 3600 * 1000, pond / 4);
                    if (pond + p - et + qgw < 1.0)
                    {
                        qgw = -(pond + p - et);
                        ++dried;
                    }
                    pond += p - et + qgw;
                }
                fx.transpiration[r][c] = et + 0.03;
                fx.qDownExt[r][c] = qgw / 3600 / 1000;
            }
        const double Qin = 0.004 * (1 + std::cos(n * 0.005));
        lake.RunStep(Qin, nullptr, 60, 0, 0, Hour(n));
        const double err = std::fabs(lake.Err().m3) / std::max(lake.Volume(), 1.0);
        worst = std::max(worst, err);
        ASSERT_LE(err, 1e-9) << "step " << n;
    }
    EXPECT_GT(lake.Volume(), 0.0);
    EXPECT_GT(lake.Qout().m3, 0.0);
    EXPECT_GT(reached, 0) << "cells the lake reached within a step";
    EXPECT_GT(dried, 0) << "cells that fell dry within a step";
}

// A lake continued from a state: the routing's section restores a volume 90 m3 above the ponding
// that the cells hold (the soil wrote them before the last step moved the lake's water). The
// restored volume is spread over the cells (490 m3 on 400 m2: 1225 mm each), so the first step
// starts where the unbroken run's does: its volume, level and cells equal those of a lake that
// held 490 m3 from the start (bit for bit), and its balance closes.
TEST(LakeBalance, RestoredVolumeIsSpreadOverTheCells)
{
    if (transport::Rank() != 0)
        GTEST_SKIP() << "reservoirs live on the first process";
    struct Run
    {
        double volume, level, pond[4], err;
    };
    const auto run = [](bool restore)
    {
        LakeCells fx(2, 2, 10); // 100 m2 cells, a prismatic lake of 400 m2
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 2; ++c)
                fx.Cell(r, c, 400, 403);
        SP_class lake;
        // The restored lake starts from 400 m3 (1 m on every cell), the unbroken one from 490.
        fx.Make(lake,
                std::string("SP 7 file = lake7.txt V0 = ") + (restore ? "400" : "490") +
                    " C0 = 0 dTmin = 300",
                "[abstraction_rule_reservoir_7]\n2\n0 0\n1000 0.0125\n");
        if (restore)
        {
            lake.RestoreStorage(0, 490);
            lake.SpreadRestoredStorage();
            for (int i = 0; i < 4; ++i)
                EXPECT_NEAR(fx.ponding[1 + i / 2][1 + i % 2], 1225.0, 1e-9) << "cell " << i;
        }
        for (int i = 0; i < 4; ++i)
        {
            fx.prec[1 + i / 2][1 + i % 2] = 5; // mm: 2 m3 over the lake
            fx.ponding[1 + i / 2][1 + i % 2] += 5;
        }
        lake.RunStep(0.001, nullptr, 60, 0, 0, Hour(1));
        const double terms = 2.0 + lake.Qin().m3 - lake.Qout().m3;
        EXPECT_NEAR(lake.Volume(), 490 + terms, 1e-9 * 490);
        Run out{lake.Volume(), lake.Level(), {}, lake.Err().m3};
        for (int i = 0; i < 4; ++i)
            out.pond[i] = fx.ponding[1 + i / 2][1 + i % 2];
        return out;
    };
    const Run restored = run(true), unbroken = run(false);
    EXPECT_EQ(restored.volume, unbroken.volume);
    EXPECT_EQ(restored.level, unbroken.level);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(restored.pond[i], unbroken.pond[i]) << "cell " << i;
    EXPECT_NEAR(restored.err, 0.0, 1e-9 * 490);
}

// The lake's columns per row of its box: a row without lake cells, a row of lake cells only (an
// odd count), a row with a gap of another code, a code with a fraction (its integer part counts);
// a row the code grid does not hold (null: no lake cell there) holds none.
TEST(LakeCells, RowsOfTheBox)
{
    memory_handling m;
    Grid codes = m.matrix(1, 4, 7, 4);
    const double grid[4][7] = {{0, 0, 0, 0, 0, 0, 0},
                               {0, 7, 7, 7, 7, 7, 0},
                               {7, 8, 7.6, 0, 7, 0, 7},
                               {0, 0, 0, 7, 0, 0, 0}};
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 7; ++c)
            codes[r][c] = grid[r - 1][c - 1];
    // The box leaves out column 7: row 3's last lake cell is column 5 there.
    const LakeRows rows = FindLakeRows(codes, 7, 1, 4, 1, 6);
    struct Case
    {
        int r, first, last;
        std::size_t before;
        bool whole;
    };
    const Case cases[] = {
        {1, 1, 0, 0, false}, {2, 2, 6, 0, true}, {3, 1, 5, 5, false}, {4, 4, 4, 8, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.r);
        const LakeSpan s = rows.Span(c.r);
        EXPECT_EQ(s.first > s.last ? 0 : s.first, c.first > c.last ? 0 : c.first);
        EXPECT_EQ(s.last >= s.first ? s.last : 0, c.last >= c.first ? c.last : 0);
        EXPECT_EQ(rows.Before(c.r), c.before);
        EXPECT_EQ(s.whole, c.whole);
    }
    EXPECT_EQ(rows.Count(), 9u);
    EXPECT_TRUE(FindLakeRows(codes, 7, 3, 2, 1, 6).Empty());
    double* const row1 = codes[1];
    codes[1] = nullptr;
    const LakeRows held = FindLakeRows(codes, 7, 1, 4, 1, 6);
    EXPECT_GT(held.Span(1).first, held.Span(1).last);
    EXPECT_EQ(held.Before(2), 0u);
    EXPECT_EQ(held.Count(), 9u);
    codes[1] = row1;
    m.FreeMatrix(codes, 1, 4, 7);
}

// A dated step takes the level of the volume the cells hold and the flooded area of the lake
// cells below it (the inflow's mm give the area), and leaves every lake cell holding the level of
// the step's end; a cell of another code keeps its water. Rows of lake cells only, a row with a
// gap and odd column counts; by the rule and by a hydraulic connection (whose outflow asks for
// the area before the cells are spread).
TEST(LakeRouting, FloodedAreaAndTheSpreadOfAStep)
{
    if (transport::Rank() != 0)
        GTEST_SKIP() << "reservoirs live on the first process";
    struct Case
    {
        const char* name;
        const char* rules;
    };
    const Case cases[] = {
        {"rule", "[abstraction_rule_reservoir_7]\n2\n0 0\n1e6 0.01\n"},
        {"connection", "[abstraction_rule_reservoir_7]\n0\nHydraulicConnection {\n"
                       " TargetReservoir = 9; ChannelWidth = 5;\n ChannelBottom = 500; "
                       "ChannelLength = 100; RoughnessCoeff = 30; }\n"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        LakeCells fx(4, 5, 10);
        for (int r = 1; r <= 4; ++r)
            for (int c = 1; c <= 5; ++c)
                if (r != 3 && !(r == 4 && (c == 1 || c == 5)))
                    fx.Cell(r, c, 400 + 0.37 * ((r * 5 + c) % 7), 404);
        fx.codes[2][3] = 8;
        fx.elevation[2][3] = 390;
        SP_class lake;
        fx.Make(lake, "SP 7 file = lake7.txt V0 = 300 C0 = 0", k.rules);
        fx.ponding[2][3] = 55;
        // The cells' water as the soil left it: the volume of the step's terms.
        fx.ponding[1][1] += 120;
        double V = 0;
        for (int r = 1; r <= 4; ++r)
            for (int c = 1; c <= 5; ++c)
                if (fx.codes[r][c] == 7 && fx.ponding[r][c] > 0)
                    V += fx.ponding[r][c] / 1000.0 * 100;
        const double W = lake.VolumeToLevel(V);
        int below = 0;
        for (int r = 1; r <= 4; ++r)
            for (int c = 1; c <= 5; ++c)
                below += fx.codes[r][c] == 7 && fx.elevation[r][c] < W ? 1 : 0;
        ASSERT_GT(below, 0);
        lake.RunStep(0.5, nullptr, 60, 0, 0, Hour(1));
        EXPECT_NEAR(lake.Qin().m3 / lake.Qin().mm * 1000.0, 100.0 * below, 1e-9);
        for (int r = 1; r <= 4; ++r)
            for (int c = 1; c <= 5; ++c)
            {
                if (fx.codes[r][c] != 7)
                    continue;
                const double z = fx.elevation[r][c];
                EXPECT_EQ(fx.ponding[r][c], lake.Level() > z ? (lake.Level() - z) * 1000.0 : 0.0)
                    << r << "," << c;
            }
        EXPECT_EQ(fx.ponding[2][3], 55.0);
    }
}
