#include "core/errors.h"
#include "core/process/idlework.h"
#include "core/process/transport.h"
#include "surface/radiation/expokorr.h"
#include "tests/support/control_file.h"
#include "tests/support/partition.h"
#include "tests/surface/surface_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
struct Section
{
    int flow = 1;
    int step = 60;
    int method = 3;
    double H = 1.0;
    int N = 1;
    int S = 1;
};

std::string WriteControl(const TempDir& dir, const Section& s)
{
    return ControlFileBuilder()
        .Section("[radiation_correction]")
        .Line(std::to_string(s.flow) + "   flow control")
        .Line(std::to_string(s.step) + "   time step")
        .Line(std::to_string(s.method) + "   method")
        .Line("tkorr.asc   corrected temperature")
        .Line("0")
        .Line(std::to_string(s.H) + "   scaling H")
        .Line("exkorr.asc")
        .Line("0")
        .Line("shadow.asc")
        .Line("0")
        .Line(std::to_string(s.N) + "   recompute interval")
        .Line(std::to_string(s.S) + "   splittings")
        .WriteTo(dir.File("control.txt"));
}

// A domain of 9 x 9 cells of 10 m with slope and aspect grids and a temperature of 10 degC.
struct Fixture
{
    CapturedLog captured;
    TempDir dir;
    SurfaceDomain domain{captured.Log(), 9, 9, 10.0};
    Grid aspect = domain.Add("aspect", "slope_aspect", 0);
    Grid slope = domain.Add("slope", "slope_angle", 0);
    Grid temperature = domain.Add("t", "temperature", 10);

    std::unique_ptr<expokorrklasse> Make(const Section& s)
    {
        return std::make_unique<expokorrklasse>(
            &captured.Log(), domain.Settings("radiation_correction", WriteControl(dir, s)));
    }
    Grid Get(const std::string& id) { return domain.Grid_(id); }

    // The model on a partition of the cells by layout (tests/support/partition.h: the owner
    // grid, the run lists, each process's band and row extents).
    std::unique_ptr<expokorrklasse> MakeParted(const std::vector<std::string>& layout,
                                               const Section& s)
    {
        holder = std::make_unique<modelobject>(&captured.Log(), "control.txt", false, false, false,
                                               "", "", nullptr, nullptr, nullptr, 0, nullptr);
        holder->SetPool(&domain.Pool());
        partition = std::make_unique<HandPartition>(*holder, layout);
        SubmodelSettings settings = domain.Settings("radiation_correction", WriteControl(dir, s));
        settings.firstRow = holder->Domain().firstRow;
        settings.lastRow = holder->Domain().lastRow;
        settings.rowExtents = holder->RowExtents();
        return std::make_unique<expokorrklasse>(&captured.Log(), settings);
    }
    std::unique_ptr<modelobject> holder;
    std::unique_ptr<HandPartition> partition;

    // A 100 m tower in the middle, the cells owned by the processes row by row, method 1 with
    // two splittings.
    std::unique_ptr<expokorrklasse> MakeTower()
    {
        Get("[elevation_model]")[5][5] = 100;
        std::vector<std::string> layout;
        for (int r = 1; r <= 9; ++r)
            layout.push_back(std::string(9, static_cast<char>('0' + (r - 1) % transport::Size())));
        Section s;
        s.method = 1;
        s.S = 2;
        return MakeParted(layout, s);
    }
    // "Shadow" and then "Ieff_max" of this process's cells, row by row, appended to values.
    void AppendShadowAndSums(std::vector<double>& values)
    {
        for (const char* id : {"Shadow", "Ieff_max"})
        {
            const Grid g = Get(id);
            for (int r = 1; r <= 9; ++r)
                for (int col = 1; col <= 9; ++col)
                    if (partition->Owner(r, col) == transport::Rank())
                        values.push_back(g[r][col]);
        }
    }
    // The number of this process's cells.
    std::size_t OwnCells() const
    {
        std::size_t n = 0;
        for (int r = 1; r <= 9; ++r)
            for (int col = 1; col <= 9; ++col)
                n += partition->Owner(r, col) == transport::Rank();
        return n;
    }
};

ModelDate Hour(int hour, int day, int month)
{
    return ModelDate{0, hour, day, month, 2001};
}

// The processes' cells of the 9 x 9 domain in blocks of whole rows, the highest process at the
// top, row 5 split between two processes; two corner cells outside the zone grid ('.').
std::vector<std::string> RowBlocks(int processes)
{
    switch (processes)
    {
    case 1:
        return {".00000000", "000000000", "000000000", "000000000", "000000000",
                "000000000", "000000000", "000000000", "00000000."};
    case 2:
        return {".11111111", "111111111", "111111111", "111111111", "111110000",
                "000000000", "000000000", "000000000", "00000000."};
    case 3:
        return {".22222222", "222222222", "222111111", "111111111", "111110000",
                "000000000", "000000000", "000000000", "00000000."};
    case 4:
        return {".33333333", "333333222", "222222222", "222111111", "111110000",
                "000000000", "000000000", "000000000", "00000000."};
    default:
        return {};
    }
}
} // namespace

TEST(RadiationCorrection, FactorsOfAThirtyDegreePlaneAgainstAnIndependentComputation)
{
    // Hourly step ending 13:00 local clock, S = 1, 47 N 8 E, meridian 15 E: the sun at 12:30.
    // The expected factors are c / cos Z computed in Python from the same sun-position formulas.
    struct Case
    {
        const char* name;
        int day, month;
        double aspect, slope, factor;
    };
    const std::vector<Case> cases = {
        {"flat, June", 21, 6, 0, 0, 1.0},
        {"flat, December", 21, 12, 0, 0, 1.0},
        {"30 degrees south, 21 June", 21, 6, 180, 30, 1.0845},
        {"30 degrees south, 21 December", 21, 12, 180, 30, 2.2704},
        {"30 degrees north, 21 June", 21, 6, 0, 30, 0.6476},
        {"30 degrees north, 21 December", 21, 12, 0, 30, 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Fixture f;
        for (int r = 1; r <= 9; ++r)
            for (int col = 1; col <= 9; ++col)
            {
                f.aspect[r][col] = c.aspect;
                f.slope[r][col] = c.slope;
            }
        auto m = f.Make(Section{});
        m->RunStep(Hour(13, c.day, c.month));
        const Grid factor = m->GetRadiationCorrection();
        ASSERT_NE(factor, nullptr);
        for (int r = 1; r <= 9; ++r)
            for (int col = 1; col <= 9; ++col)
            {
                if (c.slope == 0)
                    ASSERT_EQ(factor[r][col], 1.0); // exactly: c = cos Z on a flat cell
                else
                    ASSERT_NEAR(factor[r][col], c.factor, 5e-5);
            }
        // "Ieff_max" holds the sum of the direct radiation on the slope (Wh/m2 of the hour).
        const Grid ieff = f.Get("Ieff_max");
        if (c.factor > 0)
            EXPECT_GT(ieff[5][5], 100.0);
        else
            EXPECT_EQ(ieff[5][5], 0.0);
        m->DeleteModule();
    }
}

// The slope's sines and cosines are taken at the set-up: a slope grid read again during the run
// (a standard grid with a period) is taken at its new values. Flat, then 30 degrees south at
// the same hour (the factor of the case above).
TEST(RadiationCorrection, SlopeReadAgainDuringTheRun)
{
    Fixture f;
    auto m = f.Make(Section{});
    m->RunStep(Hour(13, 21, 6));
    EXPECT_EQ(m->GetRadiationCorrection()[5][5], 1.0);
    for (int r = 1; r <= 9; ++r)
        for (int col = 1; col <= 9; ++col)
        {
            f.aspect[r][col] = 180;
            f.slope[r][col] = 30;
        }
    m->RunStep(Hour(13, 21, 6));
    const Grid factor = m->GetRadiationCorrection();
    for (int r = 1; r <= 9; ++r)
        for (int col = 1; col <= 9; ++col)
            ASSERT_NEAR(factor[r][col], 1.0845, 5e-5) << r << " " << col;
    m->DeleteModule();
}

TEST(RadiationCorrection, NightStepGivesZeroFactorsAndTheAirTemperature)
{
    Fixture f;
    f.slope[3][3] = 30;
    Section s;
    s.method = 4; // radiation and temperature correction without shading
    auto m = f.Make(s);
    m->RunStep(Hour(2, 21, 6));
    const Grid factor = m->GetRadiationCorrection();
    const Grid tkorr = f.Get("corr_temperature");
    ASSERT_NE(tkorr, nullptr);
    EXPECT_EQ(factor[3][3], 0.0);
    EXPECT_EQ(factor[5][5], 0.0);
    EXPECT_EQ(f.Get("Ieff_max")[5][5], 0.0);
    EXPECT_EQ(tkorr[3][3], 10.0);
    // In daylight the corrected temperature of a flat cell (f = 1, ln f = 0) is the air
    // temperature, and a steep north face (f <= 0.2) is cooler by 1.6094 H s (s = 0.5 without a
    // sunshine grid).
    f.slope[4][4] = 60;
    f.aspect[4][4] = 0;
    m->RunStep(Hour(13, 21, 12));
    EXPECT_DOUBLE_EQ(tkorr[5][5], 10.0);
    EXPECT_EQ(factor[4][4], 0.0);
    EXPECT_DOUBLE_EQ(tkorr[4][4], 10.0 - 1.6094 * 0.5);
    m->DeleteModule();
}

TEST(RadiationCorrection, RecomputeIntervalThree)
{
    Fixture f;
    Section s;
    s.method = 4;
    s.N = 3;
    auto m = f.Make(s);
    const Grid tkorr = f.Get("corr_temperature");
    // Night steps: a computed step copies the temperature into "corr_temperature".
    std::vector<int> computedAt;
    for (int call = 1; call <= 7; ++call)
    {
        f.temperature[2][2] = call;
        m->RunStep(Hour(1, 10, 1));
        if (tkorr[2][2] == call)
            computedAt.push_back(call);
    }
    EXPECT_EQ(computedAt, (std::vector<int>{1, 4, 7}));
    m->DeleteModule();
}

TEST(RadiationCorrection, SettingsAndLinks)
{
    {
        SCOPED_TRACE("flow control 2 computes but hands no grid");
        Fixture f;
        Section s;
        s.flow = 2;
        auto m = f.Make(s);
        EXPECT_EQ(m->GetRadiationCorrection(), nullptr);
        m->RunStep(Hour(13, 21, 6));
        EXPECT_EQ(f.Get("radiation_correction")[5][5], 1.0);
        m->DeleteModule();
    }
    {
        // An unknown method ends the set-up (it used to run as method 2).
        SCOPED_TRACE("method 7 is refused");
        Fixture f;
        Section s;
        s.method = 7;
        EXPECT_CODE(errc::ParameterRange, f.Make(s));
        EXPECT_TRUE(
            Logged(f.captured,
                   ", line 4, [radiation_correction]: method = 7 is outside its range [1, 4]"));
    }
    {
        SCOPED_TRACE("switched off: no grids, no link");
        Fixture f;
        Section s;
        s.flow = 0;
        auto m = f.Make(s);
        EXPECT_EQ(m->GetRadiationCorrection(), nullptr);
        EXPECT_EQ(f.Get("radiation_correction"), nullptr);
        m->RunStep(Hour(13, 21, 6));
        m->DeleteModule();
    }
    {
        SCOPED_TRACE("daily step keeps the night temperature, also when off");
        Fixture f;
        Section s;
        s.flow = 0;
        s.step = 1440;
        auto m = f.Make(s);
        const Grid night = f.Get("temperature_night");
        ASSERT_NE(night, nullptr);
        f.temperature[1][1] = 4;
        m->RunStep(Hour(24, 21, 6));
        EXPECT_EQ(night[1][1], 4.0);
        m->DeleteModule();
    }
    {
        SCOPED_TRACE("switched off with response units: the night temperature of master cells");
        Fixture f;
        f.domain.Add("hru", "HydrologicResponseUnits", 1);
        Grid master = f.domain.Add("mhru", "MasterHydrologicResponseUnits", -9999);
        master[1][1] = 1;
        Section s;
        s.flow = 0;
        s.step = 1440;
        SubmodelSettings st = f.domain.Settings("radiation_correction", WriteControl(f.dir, s));
        st.spinUp = 1;
        expokorrklasse m(&f.captured.Log(), st);
        const Grid night = f.Get("temperature_night");
        f.temperature[1][1] = 4;
        f.temperature[2][2] = 5;
        m.RunStep(Hour(24, 21, 6));
        EXPECT_EQ(night[1][1], 4.0);
        EXPECT_EQ(night[2][2], 0.0); // not a master cell
        m.DeleteModule();
    }
}

TEST(RadiationCorrection, FailuresOfTheSetUp)
{
    for (int S : {0, -1})
    {
        SCOPED_TRACE(S);
        Fixture f;
        Section s;
        s.S = S;
        EXPECT_CODE(errc::ControlFileEntry, f.Make(s));
        EXPECT_TRUE(Logged(f.captured, "[radiation_correction]: number of splittings = " +
                                           std::to_string(S) + " is outside its range [1, inf)"));
    }
    {
        SCOPED_TRACE("no slope grid");
        CapturedLog captured;
        TempDir dir;
        SurfaceDomain domain(captured.Log(), 3, 3);
        domain.Add("aspect", "slope_aspect", 0);
        EXPECT_CODE(errc::RequiredGridMissing,
                    expokorrklasse(&captured.Log(), domain.Settings("radiation_correction",
                                                                    WriteControl(dir, Section{}))));
    }
    {
        SCOPED_TRACE("pool full");
        Fixture f;
        for (int e = f.domain.Pool().FirstFreeEntry(); e <= GridPool::kLastEntry; ++e)
            f.domain.Add("x", "filler", 0);
        EXPECT_CODE(errc::NoFreeGrid, f.Make(Section{}));
    }
}

TEST(RadiationCorrection, TerrainShadowsTheCellsBehindATower)
{
    // Method 1 on a flat plain with a 100 m tower at row 5, column 5: at 12:30 on 21 December
    // the sun stands about 20 degrees high a little west of south, so the tower's shadow reaches
    // more than 20 cells of 10 m to the north: rows 1 to 4 of column 5 get no direct light.
    Fixture f;
    Grid dem = f.Get("[elevation_model]");
    dem[5][5] = 100;
    Section s;
    s.method = 1;
    auto m = f.Make(s);
    m->RunStep(Hour(13, 21, 12));
    const Grid factor = m->GetRadiationCorrection();
    const Grid shadow = f.Get("Shadow");
    for (int r = 1; r <= 4; ++r)
    {
        EXPECT_EQ(shadow[r][5], 1.0) << r;
        EXPECT_EQ(factor[r][5], 0.0) << r;
    }
    EXPECT_EQ(factor[6][5], 1.0);
    EXPECT_EQ(factor[2][3], 1.0);
    EXPECT_EQ(shadow[2][3], 0.0);
    EXPECT_GT(m->ShadowCellsVisited(), 81);
    m->DeleteModule();
}

TEST(RadiationCorrection, SubIntervalsTakeEachTheirOwnShading)
{
    // An hourly step of S = 2 sub-intervals is, for the summed direct radiation "Ieff_max", two
    // half-hour steps of S = 1 with the same sun: the cells add the sub-intervals' sums in their
    // order, each with the shading of its own half-hour. A 100 m tower shades cells that the
    // sun's course of the hour moves in or out of its shadow.
    struct Case
    {
        const char* name;
        int hour, day, month;
    };
    const std::vector<Case> cases = {{"June, the hour to noon", 12, 21, 6},
                                     {"December afternoon", 16, 21, 12}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<double>> halves;
        std::vector<std::vector<double>> shadows;
        for (int minute : {30, 0})
        {
            Fixture f;
            f.Get("[elevation_model]")[5][5] = 100;
            Section s;
            s.method = 1;
            s.step = 30;
            auto m = f.Make(s);
            m->RunStep(ModelDate{minute, minute == 30 ? c.hour - 1 : c.hour, c.day, c.month, 2001});
            const Grid ieff = f.Get("Ieff_max");
            const Grid shadow = f.Get("Shadow");
            std::vector<double> sums;
            std::vector<double> shade;
            for (int r = 1; r <= 9; ++r)
                for (int col = 1; col <= 9; ++col)
                {
                    sums.push_back(ieff[r][col]);
                    shade.push_back(shadow[r][col]);
                }
            halves.push_back(sums);
            shadows.push_back(shade);
            m->DeleteModule();
        }
        int moved = 0;
        for (std::size_t i = 0; i < shadows[0].size(); ++i)
            moved += shadows[0][i] != shadows[1][i];
        ASSERT_GT(moved, 0) << "the case must move the shadow between the half-hours";

        Fixture f;
        f.Get("[elevation_model]")[5][5] = 100;
        Section s;
        s.method = 1;
        s.S = 2;
        auto m = f.Make(s);
        m->RunStep(Hour(c.hour, c.day, c.month));
        const Grid ieff = f.Get("Ieff_max");
        std::size_t i = 0;
        for (int r = 1; r <= 9; ++r)
            for (int col = 1; col <= 9; ++col, ++i)
                ASSERT_EQ(ieff[r][col], halves[0][i] + halves[1][i]) << r << " " << col;
        m->DeleteModule();
    }
}

TEST(RadiationCorrection, ShadingTracedAheadWhileWaitingGivesTheSameSteps)
{
    // In a distributed run the first process traces the next step's shading while it waits for
    // the others: the steps must not change, also when the next step is not the one foreseen
    // (its traces are then not taken). The cells belong to the processes row by row; every
    // process compares the shadow and the summed radiation of each step, with and without idle
    // waits between the steps.
    struct Case
    {
        const char* name;
        std::vector<int> hours; // 21 December
        int takenAhead;         // traces taken ahead on the first process of several
    };
    const std::vector<Case> cases = {{"the hours in turn", {11, 12, 13}, 4},
                                     {"an hour skipped", {11, 13}, 0}};
    const bool first = transport::Rank() == 0 && transport::Size() > 1;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<double>> runs;
        for (bool idle : {false, true})
        {
            Fixture f;
            auto m = f.MakeTower();
            std::vector<double> values;
            for (int hour : c.hours)
            {
                m->RunStep(Hour(hour, 21, 12));
                f.AppendShadowAndSums(values);
                EXPECT_EQ(idlework::Offered(), first);
                while (idle && idlework::RunPart())
                {
                }
            }
            EXPECT_EQ(m->TracesTakenAhead(), idle && first ? c.takenAhead : 0);
            m->DeleteModule();
            EXPECT_FALSE(idlework::Offered()); // the offer goes with the grids it reads
            runs.push_back(values);
        }
        // Counted, not asserted: every process must go on to the next case's collective steps.
        int differ = 0;
        for (std::size_t i = 0; i < runs[0].size(); ++i)
            differ += runs[0][i] != runs[1][i];
        EXPECT_EQ(differ, 0);
        // The hours' shadows differ on the first process's cells (row 1, which the tower's
        // shadow crosses), so a trace taken for the wrong hour would show.
        if (transport::Rank() != 0)
            continue;
        const std::size_t own = runs[0].size() / (2 * c.hours.size());
        int moved = 0;
        for (std::size_t i = 0; i < own; ++i)
            moved += runs[0][i] != runs[0][2 * own * (c.hours.size() - 1) + i];
        EXPECT_GT(moved, 0);
    }
}

TEST(RadiationCorrection, ShadowsOfDaysAndNightsInTurnAsOfEachStepAlone)
{
    // A night's sub-intervals leave "Shadow" as it is when nothing shaded it since it was last
    // cleared, and keep no shadow of their own. A model carried through days and nights must
    // write at every step the shadow and the sums of a model made for that step alone: the night
    // after a shaded day clears the tower's shadow, the next day shades the cleared grid. The
    // first step (21 June, 4:00 to 5:00) is night in its first half-hour and day in its second,
    // the second step the other way round. The cells belong to the processes row by row, so the
    // other processes take the shading of the first one; each compares its own cells.
    const std::vector<ModelDate> steps = {Hour(5, 21, 6),   Hour(21, 21, 6),  Hour(13, 21, 12),
                                          Hour(20, 21, 12), Hour(21, 21, 12), Hour(13, 22, 12),
                                          Hour(20, 22, 12)};
    Fixture carried;
    auto m = carried.MakeTower();
    int shaded = 0;
    for (const ModelDate& d : steps)
    {
        SCOPED_TRACE(std::to_string(d.day) + "." + std::to_string(d.month) + " " +
                     std::to_string(d.hour) + ":00");
        m->RunStep(d);
        Fixture alone;
        auto fresh = alone.MakeTower();
        fresh->RunStep(d);
        std::vector<double> got;
        std::vector<double> want;
        carried.AppendShadowAndSums(got);
        alone.AppendShadowAndSums(want);
        fresh->DeleteModule();
        // Counted, not asserted: every process must go on to the next step's collective calls.
        int differ = 0;
        for (std::size_t i = 0; i < got.size(); ++i)
            differ += got[i] != want[i];
        EXPECT_EQ(differ, 0);
        for (std::size_t i = 0; i < want.size() / 2; ++i)
            shaded += want[i] == 1.0;
    }
    m->DeleteModule();
    // The days shade cells of every process, so a night that kept a day's shadow would show.
    EXPECT_GT(shaded, 0);
}

TEST(RadiationCorrection, FirstProcessShadesTheBandsOfAllAndHoldsOnlyItsOwn)
{
    // The tower basin on a partition of whole rows: the first process traces every shadow, keeps
    // its own cells and sends the others theirs, and holds "Shadow" over its band only. Every
    // process's cells must get the shadow and the summed radiation of the same basin computed
    // whole without a partition, at the hours around noon of 21 December (two sub-intervals
    // each), with the next hour's shading traced ahead while the first process waits.
    const std::vector<std::string> layout = RowBlocks(transport::Size());
    if (layout.empty())
        GTEST_SKIP() << "layouts for at most 4 processes";
    // A second tower in the first process's rows, whose shadow falls there.
    auto tower = [](Fixture& f)
    {
        f.Get("[elevation_model]")[5][5] = 100;
        f.Get("[elevation_model]")[8][3] = 100;
        f.domain.SetOutside(1, 1);
        f.domain.SetOutside(9, 9);
    };
    Section s;
    s.method = 1;
    s.S = 2;
    Fixture whole;
    tower(whole);
    auto reference = whole.Make(s);

    Fixture parted;
    tower(parted);
    auto m = parted.MakeParted(layout, s);
    const HandPartition& partition = *parted.partition;
    const int first = parted.holder->Domain().firstRow;
    const int last = parted.holder->Domain().lastRow;

    const GridPoolEntry& held = parted.domain.Pool()[parted.domain.Pool().Find("Shadow", false)];
    EXPECT_EQ(held.firstRow, first);
    EXPECT_EQ(held.lastRow, last);
    for (int r = 1; r <= 9; ++r)
        EXPECT_EQ(held.grid[r] != nullptr, r >= first && r <= last) << "row " << r;

    int compared = 0;
    int shaded = 0; // own cells
    for (int hour : {11, 12, 13})
    {
        SCOPED_TRACE(hour);
        reference->RunStep(Hour(hour, 21, 12));
        m->RunStep(Hour(hour, 21, 12));
        while (idlework::RunPart())
        {
        }
        for (const char* id : {"Shadow", "Ieff_max"})
        {
            const Grid want = whole.Get(id);
            const Grid got = parted.Get(id);
            for (int r = first; r <= last; ++r)
                for (int col = 1; col <= 9; ++col)
                    if (partition.Owner(r, col) == transport::Rank())
                    {
                        EXPECT_EQ(got[r][col], want[r][col]) << id << " " << r << "," << col;
                        ++compared;
                        shaded += id == std::string("Shadow") && want[r][col] == 1.0;
                    }
        }
    }
    EXPECT_GT(compared, 0);
    EXPECT_GT(shaded, 0);
    // The second and third hours' shadings were traced ahead on the first process of several.
    EXPECT_EQ(m->TracesTakenAhead(), transport::Rank() == 0 && transport::Size() > 1 ? 4 : 0);
    m->DeleteModule();
    reference->DeleteModule();
}
