// The dynamic glacier methods of the snow model on the 4 x 4 test basin (snow_fixture.h), at 1 to
// 4 processes: the rest of "[ice_firn]", the glacier grids and list, the water of glacier cells
// with both snow covers and the firn, and the yearly evaluation (firn ageing, snow onto the
// glacier, new glaciers, the area change on the first process, the shares on every process).
//
// Elevation 2400 - 100 row + column. Glacier 1: row 2 and 3 of column 1 fully, row 2 of
// column 2 to half (sub-basin 1); every other cell fraction 0 and code nodata.

#include "config/tracer.h"
#include "core/errors.h"
#include "core/memory_handling.h"
#include "core/process/exactsum.h"
#include "core/process/transport.h"
#include "surface/interception/interzep.h"
#include "tables/soil.h"
#include "tests/snow/snow_fixture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <omp.h>
#include <sstream>
#include <tuple>
#include <vector>

namespace
{
using G = schneemodellklasse;

// The glacier grid files read with "read grid parameter for glacier model" 1, written by hand
// over the test basin: cell (r, c) of a grid holds value(r, c); nodata where that is NaN.
std::string Number(double v)
{
    std::ostringstream o;
    o << (std::isnan(v) ? kNodata : v);
    return o.str();
}

std::string AsciiGrid(const std::function<double(int, int)>& value)
{
    std::string t = "ncols 4\nnrows 4\nxllcorner 1000\nyllcorner 2000\ncellsize 100\n"
                    "NODATA_value " +
                    Number(kNodata) + "\n";
    for (int r = 1; r <= SnowBasin::kRows; ++r)
    {
        for (int c = 1; c <= SnowBasin::kCols; ++c)
            t += Number(value(r, c)) + " ";
        t += "\n";
    }
    return t;
}

// A text stack whose header says headerLevels levels and whose cells hold levels 0..levels.
std::string TextStack(int headerLevels, int levels,
                      const std::function<double(int, int, int)>& value)
{
    std::string t = "stack_ncols\t4\nnrows\t4\nxll\t1000\nyll\t2000\ncs\t100\nnodata\t" +
                    Number(kNodata) + "\ncnt\t0\nmin\t0\nmax\t0\nsum\t0\naverage\t0\nnumlevels\t" +
                    std::to_string(headerLevels) + "\n";
    for (int r = 1; r <= SnowBasin::kRows; ++r)
        for (int c = 1; c <= SnowBasin::kCols; ++c)
            for (int l = 0; l <= levels; ++l)
                t += Number(value(r, c, l)) + "\n";
    return t;
}

struct Dynamic
{
    std::string method = "11";
    std::string firnLine = "2 2101 2";
    std::string afterFirn = "";
    std::string lastLine = "1000 0.25";
    int snowMethod = 1;
    std::string read = "0";           // "read grid parameter for glacier model"
    std::string folder = "";          // where the glacier grid files named in the section lie
    std::string write = "0";          // write code of the glacier grids and the firn stack
    std::string qice = "qice.stat 0"; // the ice melt's statistic and its code
};

class GlacierDynamicTest : public ::testing::Test
{
  protected:
    GlacierDynamicTest() : basin_(&log_.Log()) {}
    void SetUp() override
    {
        if (!basin_.Fits())
            GTEST_SKIP() << "layouts for at most 4 processes";
        temperature_ = basin_.Add("temperature", -10.0);
        precipitation_ = basin_.Add("precipitation", 0.0);
    }
    ~GlacierDynamicTest() override
    {
        if (model_)
            model_->DeleteModule();
    }
    static double Fraction(int r, int c)
    {
        return (c == 1 && (r == 2 || r == 3)) ? 1.0 : (r == 2 && c == 2) ? 0.5 : 0.0;
    }
    void Glaciers()
    {
        basin_.Add("GlacierizedCells", [](int r, int c) { return Fraction(r, c); });
        basin_.Add("GlacierCodes", [](int r, int c) { return Fraction(r, c) > 0 ? 1.0 : kNodata; });
    }
    static ControlFileBuilder Control(const Dynamic& s)
    {
        ControlFileBuilder b = SnowBasin::Section(s.snowMethod);
        b.Section("[ice_firn]")
            .Line(s.method + "  Glacier-Method")
            .Line("8      DDFice")
            .Line("5      DDFfirn")
            .Line("4      DDFsnow")
            .Line("2      MF")
            .Line("0.001  Aice_min")
            .Line("0.002  Aice_max")
            .Line("0.0005 Asnow_min")
            .Line("0.001  Asnow_max")
            .Line("3      kice_els")
            .Line("4      kfirn_els")
            .Line("2      ksnow_els")
            .Line("0      initial Qice_els")
            .Line("0      initial Qfirn_els")
            .Line("0      initial Qsnow_els")
            .Line("firn.grd")
            .Line("0")
            .Line("qfirn.stat 0")
            .Line("ice.grd")
            .Line("0")
            .Line(s.qice)
            .Line("qglac 0")
            .Line("qsgl.stat 0")
            .Line(s.read + "   read grid parameter");
        b.Line(s.firnLine);
        if (!s.afterFirn.empty())
            b.Line(s.afterFirn);
        b.Line("30 9   evaluation day and month")
            .Line("28.5 1.36 1 0   volume-area relation")
            .Line(s.folder + "firnstack.grd")
            .Line(s.write)
            .Line("firn.stat 0")
            .Line(s.folder + "gmb.grd")
            .Line(s.write)
            .Line(s.folder + "gmbold.grd")
            .Line(s.write)
            .Line("gmb1.stat 0")
            .Line("gmb2.stat 0")
            .Line("1   debris scaling")
            .Line("snowwithout.stat 0");
        for (const char* g : {"gsolid", "gliquid", "gtotal", "gmelt", "gsurf", "gtemp", "gevap"})
            b.Line(s.folder + g + ".grd").Line(s.write);
        if (!s.lastLine.empty())
            b.Line(s.lastLine);
        return b;
    }
    // Ends the model, and gives the basin's glacier grids back as the configuration holds them
    // before a run: the model cut them to the first process's band and halo once its glacier
    // list was built, and the next model (a new run) reads them over all rows there, the cells
    // of other processes as their owners hold them, the cells outside the basin nodata.
    // Collective.
    void Release()
    {
        if (!model_)
            return;
        for (const char* id : {"GlacierizedCells", "GlacierCodes"})
        {
            const int entry = model_->FindGrid(id, false);
            if (entry <= 0)
                continue;
            GridPoolEntry& e = basin_.Pool()[entry];
            if (transport::Rank() == 0 && (e.firstRow > 1 || e.lastRow < SnowBasin::kRows))
            {
                model_->WidenRows(e.grid, 1, SnowBasin::kRows, SnowBasin::kCols);
                for (int r = 1; r <= SnowBasin::kRows; ++r)
                    for (int c = 1; c <= SnowBasin::kCols; ++c)
                        if ((r < e.firstRow || r > e.lastRow) && !basin_.Valid(r, c))
                            e.grid[r][c] = kNodata;
                e.firstRow = 1;
                e.lastRow = SnowBasin::kRows;
            }
            MPIGatherGrid(*model_, entry, e.grid);
        }
        model_->DeleteModule();
        model_.reset();
    }
    // Every process holds the glacier shares and codes (or the grids named) over its band and
    // the row beside it on each side, the first too once its glacier list is built (and between
    // evaluations), with pool entries that say so.
    void ExpectGlacierGridsOverBandAndHalo(std::initializer_list<const char*> ids = {
                                               "GlacierizedCells", "GlacierCodes"})
    {
        const int first = std::max(1, basin_.BandFirst() - 1);
        const int last = std::min(SnowBasin::kRows, basin_.BandLast() + 1);
        for (const char* id : ids)
        {
            SCOPED_TRACE(id);
            const GridPoolEntry& e = basin_.Pool()[model_->FindGrid(id, false)];
            EXPECT_EQ(e.firstRow, first);
            EXPECT_EQ(e.lastRow, last);
            for (int r = 1; r <= SnowBasin::kRows; ++r)
                EXPECT_EQ(e.grid[r] != nullptr, r >= first && r <= last) << "row " << r;
        }
    }
    int Make(const Dynamic& s)
    {
        Release();
        file_ = Control(s).WriteTo(dir_.File("control.txt"));
        int error = -1;
        model_ = std::make_unique<G>(error, &log_.Log(), basin_.Settings(file_));
        if (error == 0)
            model_->LinkInputGrids(false);
        return error;
    }
    bool Console(const std::string& text) const
    {
        const bool found = transport::Rank() != 0 || log_.Console().find(text) != std::string::npos;
        if (!found)
            ADD_FAILURE() << "console:\n" << log_.Console().substr(0, 4000);
        return found;
    }
    double& At(G::GridId id, int r, int c) { return model_->GridRows(id)[r][c]; }
    void Weather(double T, double P)
    {
        for (int r = basin_.First(); r <= basin_.Last(); ++r)
            for (int c = 1; c <= SnowBasin::kCols; ++c)
                if (basin_.Valid(r, c))
                {
                    temperature_[r][c] = T;
                    precipitation_[r][c] = P;
                }
    }
    void Step(const ModelDate& d)
    {
        model_->RunStep(d);
        model_->StepEnd(d);
    }
    std::size_t Count(const std::string& text) const
    {
        const std::string s = log_.Console();
        std::size_t n = 0;
        for (std::size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1))
            ++n;
        return n;
    }

    // The glacier runoff into qgWater_, a still cold step before the evaluation at the end of
    // 30 September 2002, then water in the three runoff storages of sub-basin 1.
    void StartBeforeEvaluation()
    {
        qgWater_.assign(3, 0.0);
        qg_[0] = qgWater_.data();
        model_->SetQg(qg_);
        Weather(-10, 0);
        Step(ModelDate{0, 23, 30, 9, 2002});
        model_->IceStorage()[1] = 2;
        model_->FirnStorage()[1] = 1;
        model_->SnowOnIceStorage()[1] = 0.5;
    }
    // The water the runoff storages of sub-basin s hold after a step's outflow, mm over the
    // glacierized part: e / (1 - e) X summed over the three, e = exp(-1 h / k) with k = 3, 4 and
    // 2 h (with no inflow they release X e, X e^2, ...).
    double StorageWater(int s) const
    {
        const auto held = [](double x, double k)
        {
            const double e = std::exp(-1.0 / k);
            return e / (1 - e) * x;
        };
        const std::size_t i = static_cast<std::size_t>(s);
        return held(model_->IceStorage()[i], 3) + held(model_->FirnStorage()[i], 4) +
               held(model_->SnowOnIceStorage()[i], 2);
    }

    CapturedLog log_;
    TempDir dir_;
    SnowBasin basin_;
    std::vector<double> qgWater_;
    double* qg_[1] = {nullptr};
    std::string file_;
    std::unique_ptr<G> model_;
    Grid temperature_ = nullptr;
    Grid precipitation_ = nullptr;
};

TEST_F(GlacierDynamicTest, SectionGridsAndList)
{
    Glaciers();
    // The firn line holds two numbers: the gradient is the first of the next line. The last line
    // holds one number only.
    Dynamic s;
    s.firnLine = "2 2101";
    s.afterFirn = "2 the rest of this line is skipped";
    s.lastLine = "1200";
    ASSERT_EQ(Make(s), 0);
    EXPECT_EQ(model_->GlacierMethod(), 11);
    EXPECT_EQ(model_->FirnLevelCount(), 2);
    EXPECT_TRUE(Console("Could not read the two optional parameters maxSnowPackToCreateGlacier"));
    EXPECT_EQ(model_->StatisticFileName(G::kStatSnowMeltOnIce), "qsgl.stat");
    // Firn levels start at (elevation - 2101) x 2, not below 0: row 2 column 1 at 2201 m holds
    // 200 in each level and 400 in all; row 3 column 1 at 2101 m holds 0.
    if (basin_.Own(2, 1))
    {
        EXPECT_EQ(model_->FirnLevels()[2][1][1], 200);
        EXPECT_EQ(model_->FirnLevels()[2][1][2], 200);
        EXPECT_EQ(model_->FirnLevels()[2][1][0], 400);
        EXPECT_EQ(At(G::kFirnWE, 2, 1), 400);
    }
    if (basin_.Own(3, 1))
    {
        EXPECT_EQ(At(G::kFirnWE, 3, 1), 0);
    }
    if (basin_.Own(2, 3))
    {
        EXPECT_EQ(At(G::kFirnWE, 2, 3), kNodata);
    }
    // Shares on every process: sub-basin 1 has 2.5 of 7 cells glacierized.
    const auto& shares = model_->GlacierShares();
    EXPECT_TRUE(shares[1].hasGlacier);
    EXPECT_DOUBLE_EQ(shares[1].glacierizedArea, 2.5);
    EXPECT_FALSE(shares[2].hasGlacier);
    if (transport::Rank() == 0)
    {
        const auto& list = model_->GlacierListOnFirst().Records();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].cellCount, 3);
        EXPECT_NEAR(list[0].area, 0.025, 1e-12);
        // Below the minimum glacier: the old reference is the minimum glacier.
        EXPECT_DOUBLE_EQ(list[0].oldArea, 0.0543);
    }
}

// Once the set-up is done, every process holds the snow model's grids over its band alone, the
// first included: the snow storages of both covers, snow days and snow age, which the step and
// the evaluation touch cell by cell, the grids the glacier list reads over all rows on the first
// process (old shares and codes, mass balances, the firn sum: whole there during a yearly
// evaluation only) with their pool entries, and the firn levels. The column exchange and the
// lake cells hold no cells outside the evaluation. The configuration's glacier shares and codes,
// which the first process reads whole, it holds over its band and halo from then on, as the
// other processes do.
TEST_F(GlacierDynamicTest, EveryProcessHoldsItsBandOnceTheListIsBuilt)
{
    Glaciers();
    ASSERT_EQ(Make(Dynamic{}), 0);
    const G::GridId ids[] = {
        G::kSolid,          G::kLiquid,      G::kTotal,   G::kSolidOnGlacier, G::kLiquidOnGlacier,
        G::kTotalOnGlacier, G::kDaysSnow,    G::kSnowAge, G::kMassBalance,    G::kOldMassBalance,
        G::kFirnWE,         G::kFractionOld, G::kCodesOld};
    for (G::GridId id : ids)
        for (int r = 1; r <= SnowBasin::kRows; ++r)
        {
            SCOPED_TRACE("grid " + std::to_string(id) + ", row " + std::to_string(r));
            const bool band = r >= basin_.BandFirst() && r <= basin_.BandLast();
            EXPECT_EQ(model_->GridRows(id)[r] != nullptr, band);
        }
    for (G::GridId id :
         {G::kMassBalance, G::kOldMassBalance, G::kFirnWE, G::kFractionOld, G::kCodesOld})
    {
        SCOPED_TRACE("grid " + std::to_string(id));
        const GridPoolEntry& e = basin_.Pool()[model_->GridEntry(id)];
        EXPECT_EQ(e.firstRow, basin_.BandFirst());
        EXPECT_EQ(e.lastRow, basin_.BandLast());
    }
    for (int r = 1; r <= SnowBasin::kRows; ++r)
    {
        const bool band = r >= basin_.BandFirst() && r <= basin_.BandLast();
        EXPECT_EQ(model_->FirnLevels()[r] != nullptr, band) << "firn levels, row " << r;
        EXPECT_EQ(model_->ColumnExchange()[r], nullptr) << "row " << r;
    }
    ExpectGlacierGridsOverBandAndHalo();
}

TEST_F(GlacierDynamicTest, SetUpFailures)
{
    struct Case
    {
        const char* name;
        std::function<double(int, int)> fraction, codes;
        Dynamic section;
        int code;
        const char* text;
    };
    auto none = [](int, int) { return kNodata; };
    auto one = [](int, int) { return 1.0; };
    const Case cases[] = {
        {"glacier cell without code", [](int r, int c) { return r == 3 && c == 2 ? 1.0 : 0.0; },
         none, Dynamic{}, errc::GlacierSetUp,
         "having no valid value in \nGlacierCodes (must be an integer ID for each separate "
         "glacier) at row 3 and col 2"},
        {"no glacier", [](int, int) { return 0.0; }, one, Dynamic{}, errc::GlacierSetUp,
         "There are no glacierized cells in GlacierizedCells-grid"},
        {"codes all 0", one, [](int, int) { return 0.0; }, Dynamic{}, errc::GlacierSetUp,
         "contains nodata values only. \nDynamic glacier modelling"},
        {"firn line word", one, one, Dynamic{"11", "2 x 2"}, errc::GlacierSetUp,
         "Could not read the three parameters firn_levels (int),\n"},
        // The numbers of the section: whole words (code 17 naming the line and the word) in
        // the ranges of the table of value ranges (1524 naming the line, the section and the
        // range; the glacier method keeps its own code).
        {"firn line with a decimal comma", one, one, Dynamic{"11", "2 2101 2,5"},
         errc::ControlFileEntry,
         ", [ice_firn]: the word \"2,5\" of the firn levels is not a number (the decimal "
         "separator is \".\")"},
        {"firn base with a unit", one, one, Dynamic{"11", "2 2101m 2"}, errc::ControlFileEntry,
         ", [ice_firn]: the word \"2101m\" of the firn levels is not a number"},
        {"1.5 firn levels", one, one, Dynamic{"11", "1.5 2101 2"}, errc::ControlFileEntry,
         ", [ice_firn]: firn levels = 1.5 is not a whole number"},
        {"no firn level", one, one, Dynamic{"11", "0 2101 2"}, errc::ParameterRange,
         ", [ice_firn]: firn levels = 0 is outside its range [1, inf) (levels)"},
        {"glacier method 20", one, one, Dynamic{"20"}, errc::GlacierSetUp,
         ", line 46, [ice_firn]: Glacier-Method = 20 is outside its range [1, 13]"},
        {"write code -1", one, one, Dynamic{"11", "2 2101 2", "", "1000 0.25", 1, "0", "", "-1"},
         errc::ParameterRange, ", [ice_firn]: write code = -1 is outside its range [0, 9999]"},
        {"new glaciers' share with a decimal comma", one, one,
         Dynamic{"11", "2 2101 2", "", "1000 0,25"}, errc::ControlFileEntry,
         ", [ice_firn]: the word \"0,25\" of the line of new glaciers is not a number"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The grid checks run on the first process alone; in the program its failure ends all
        // processes, here the others would wait for it in the share broadcast.
        if (transport::Size() > 1 && c.code == errc::GlacierSetUp &&
            c.section.firnLine == Dynamic{}.firnLine && c.section.method == Dynamic{}.method)
            continue;
        SnowBasin basin(&log_.Log());
        basin.Add("temperature", 0.0);
        basin.Add("precipitation", 0.0);
        basin.Add("GlacierizedCells", c.fraction);
        basin.Add("GlacierCodes", c.codes);
        const std::string file = Control(c.section).WriteTo(dir_.File("control.txt"));
        int error = 0;
        G model(error, &log_.Log(), basin.Settings(file));
        EXPECT_EQ(error, c.code);
        EXPECT_TRUE(Console(c.text));
        model.DeleteModule();
    }
}

// Hourly steps of melt on snow, firn and ice: the water of every own cell closes over both
// covers and the firn, the ice being a source of its own (methods 11, and 13 with the snow
// model's degree-day method).
TEST_F(GlacierDynamicTest, WaterOfGlacierCellsCloses)
{
    Glaciers();
    basin_.Add("global_radiation", 100.0); // W/m2, the radiation term of method 13
    for (const char* method : {"11", "13"})
    {
        SCOPED_TRACE(method);
        Dynamic s;
        s.method = method;
        ASSERT_EQ(Make(s), 0);
        double worst = 0, ice = 0;
        for (int h = 0; h < 48; ++h)
        {
            Weather(h < 6 ? -2.0 : 3.0 + 2 * std::sin(h * 0.26), h < 6 ? 2.0 : 0.5);
            const ModelDate d{0, h % 24 + 1, 1 + h / 24, 7, 2002};
            auto storage = [&](int r, int c)
            {
                const double f = std::clamp(Fraction(r, c), 0.0, 1.0);
                const double firn = f > 0 ? model_->FirnLevels()[r][c][0] : 0.0;
                return (1 - f) * (At(G::kSolid, r, c) + At(G::kLiquid, r, c)) +
                       f * (At(G::kSolidOnGlacier, r, c) + At(G::kLiquidOnGlacier, r, c) + firn);
            };
            std::vector<double> before(32, 0.0);
            for (int r = basin_.BandFirst(); r <= basin_.BandLast(); ++r)
                for (int c = 1; c <= SnowBasin::kCols; ++c)
                    if (basin_.Own(r, c))
                        before[static_cast<std::size_t>(r * 4 + c)] = storage(r, c);
            Step(d);
            for (int r = basin_.BandFirst(); r <= basin_.BandLast(); ++r)
                for (int c = 1; c <= SnowBasin::kCols; ++c)
                {
                    if (!basin_.Own(r, c))
                        continue;
                    const double f = std::clamp(Fraction(r, c), 0.0, 1.0);
                    // Melt of ice comes from the glacier itself.
                    const double out = (1 - f) * At(G::kOutflow, r, c) +
                                       f * (At(G::kSnowMeltOnGlacier, r, c) +
                                            At(G::kMeltFirn, r, c) + At(G::kMeltIce, r, c));
                    const double in = precipitation_[r][c] + f * At(G::kMeltIce, r, c);
                    const double change =
                        storage(r, c) - before[static_cast<std::size_t>(r * 4 + c)];
                    worst = std::max(worst, std::fabs(in - change - out));
                    ice += f * At(G::kMeltIce, r, c);
                }
        }
        EXPECT_LT(worst, 1e-9);
        transport::AllReduceSum(&ice, 1);
        EXPECT_GT(ice, 1.0) << "the firn of row 3 is 0: its ice melts";
    }
}

// The snow a forest canopy passes on or drops ("Snow_canopy_unload_solid", mm over the part the
// canopy stands on) reaches the snow of glacier cells as it reaches that of other cells: as a
// cell mean, (1 - g) x unload at g = 0.5, the whole unload at g = 1 (where the interception hands
// over the load of a canopy the glacier took). Both covers of a glacier cell take the cell's
// inputs. Three cold hours with 1 mm of precipitation and 0.6 mm of canopy snow, then melt: the
// storages by hand, then every cell's water closing as in WaterOfGlacierCellsCloses.
TEST_F(GlacierDynamicTest, CanopySnowReachesGlacierCells)
{
    Glaciers();
    basin_.Add("global_radiation", 100.0);
    Grid unload = basin_.Add("Snow_canopy_unload_solid", 0.0);
    for (const char* method : {"11", "13"})
    {
        SCOPED_TRACE(method);
        Dynamic s;
        s.method = method;
        ASSERT_EQ(Make(s), 0);
        auto canopy = [](double f) { return f >= 1 ? 1.0 : 1 - f; };
        auto storage = [&](int r, int c)
        {
            const double f = Fraction(r, c);
            const double firn = f > 0 ? model_->FirnLevels()[r][c][0] : 0.0;
            return (1 - f) * (At(G::kSolid, r, c) + At(G::kLiquid, r, c)) +
                   f * (At(G::kSolidOnGlacier, r, c) + At(G::kLiquidOnGlacier, r, c) + firn);
        };
        double worst = 0;
        for (int h = 0; h < 30; ++h)
        {
            const bool cold = h < 3;
            Weather(cold ? -5.0 : 6.0, cold ? 1.0 : 0.0);
            for (int r = basin_.First(); r <= basin_.Last(); ++r)
                for (int c = 1; c <= SnowBasin::kCols; ++c)
                    if (basin_.Valid(r, c))
                        unload[r][c] = cold ? 0.6 : h % 4 == 0 ? 0.3 : 0.0;
            std::vector<double> before(32, 0.0);
            for (int r = basin_.BandFirst(); r <= basin_.BandLast(); ++r)
                for (int c = 1; c <= SnowBasin::kCols; ++c)
                    if (basin_.Own(r, c))
                        before[static_cast<std::size_t>(r * 4 + c)] = storage(r, c);
            Step(ModelDate{0, h % 24 + 1, 1 + h / 24, 7, 2002});
            for (int r = basin_.BandFirst(); r <= basin_.BandLast(); ++r)
                for (int c = 1; c <= SnowBasin::kCols; ++c)
                {
                    if (!basin_.Own(r, c))
                        continue;
                    const double f = Fraction(r, c);
                    if (h == 2)
                    {
                        // Three steps of 1 mm + 0.6 mm x canopy(f) on each cover.
                        const double expected = 3 * (1 + 0.6 * canopy(f));
                        EXPECT_NEAR(At(G::kSolid, r, c), expected, 1e-12) << r << "," << c;
                        if (f > 0)
                        {
                            EXPECT_NEAR(At(G::kSolidOnGlacier, r, c), expected, 1e-12)
                                << r << "," << c;
                        }
                    }
                    const double out = (1 - f) * At(G::kOutflow, r, c) +
                                       f * (At(G::kSnowMeltOnGlacier, r, c) +
                                            At(G::kMeltFirn, r, c) + At(G::kMeltIce, r, c));
                    const double in =
                        precipitation_[r][c] + canopy(f) * unload[r][c] + f * At(G::kMeltIce, r, c);
                    const double change =
                        storage(r, c) - before[static_cast<std::size_t>(r * 4 + c)];
                    worst = std::max(worst, std::fabs(in - change - out));
                }
        }
        EXPECT_LT(worst, 1e-9);
    }
}

// A partly glacierized cell from the precipitation to what leaves it: the snow model (glacier
// method 11) and, after it, the interception (method 2) on the snow cover's outflow. The soil
// column under the unglacierized part takes the throughfall and its runoff counts with 1 - g;
// the glacier part's melt goes to the glacier storages (Qg) with g. Per cell and step, with
// w = 1 - g: P + g x ice melt (water from the ice itself) = w x (throughfall + interception
// evaporation) + g x (snow melt on the glacier + firn melt + ice melt) + change of
// w x (ordinary snow + interception storage) + g x (glacier snow + firn).
TEST_F(GlacierDynamicTest, PartlyGlacierizedCellClosesThroughInterceptionAndSoil)
{
    Glaciers();
    for (const char* id : {"leaf_area_index1", "vegetation_coverage_degree1", "RoughnessLength1",
                           "SurfaceCanopyResistance1", "SurfaceIntercepResistance1"})
        basin_.Add(id, std::string(id) == "leaf_area_index1" ? 3.0 : 0.7);
    Grid potential[2] = {basin_.Add("pot_transpiration0", 0.0),
                         basin_.Add("pot_transpiration1", 0.0)};
    Grid interceptionDemand[2] = {basin_.Add("potential_InterceptionEvap0", 0.0),
                                  basin_.Add("potential_InterceptionEvap1", 0.0)};
    basin_.Add("real_transpiration0", 0.0);
    basin_.Add("real_transpiration1", 0.0);
    ASSERT_EQ(Make(Dynamic{}), 0);
    ControlFileBuilder b;
    b.Section("[interception_model]")
        .Line("1   flow control")
        .Line("60  time step")
        .Line("2   method")
        .Line("tf.asc")
        .Line("0")
        .Line("tf.stat 0")
        .Line("ei.asc")
        .Line("0")
        .Line("ei.stat 0")
        .Line("is.asc")
        .Line("0")
        .Line("is.stat 0")
        .Line("0.4 max water layer")
        .Line("0   read mode");
    SubmodelSettings settings = basin_.Settings(b.WriteTo(dir_.File("interception.txt")));
    settings.sectionName = "interception_model";
    interzeptionsmodellklasse interception(&log_.Log(), settings);
    ASSERT_EQ(interception.IsActive(), 1) << log_.Console();
    auto at = [&](const char* id, int r, int c)
    { return basin_.Pool()[basin_.Pool().Find(id, false)].grid[r][c]; };
    auto storage = [&](int r, int c)
    {
        const double f = Fraction(r, c);
        const double firn = f > 0 ? model_->FirnLevels()[r][c][0] : 0.0;
        return (1 - f) * (At(G::kSolid, r, c) + At(G::kLiquid, r, c) +
                          at("interception_storage1", r, c)) +
               f * (At(G::kSolidOnGlacier, r, c) + At(G::kLiquidOnGlacier, r, c) + firn);
    };
    double worst = 0, lost = 0;
    for (int h = 0; h < 48; ++h)
    {
        Weather(h < 8 ? -2.0 : 4.0 + 2 * std::sin(h * 0.26), h % 3 == 0 ? 1.5 : 0.2);
        for (int r = basin_.First(); r <= basin_.Last(); ++r)
            for (int c = 1; c <= SnowBasin::kCols; ++c)
                if (basin_.Valid(r, c))
                    for (int l = 0; l <= 1; ++l)
                    {
                        potential[l][r][c] = 0.08;
                        interceptionDemand[l][r][c] = 0.06;
                    }
        std::vector<double> before(32, 0.0);
        for (int r = basin_.BandFirst(); r <= basin_.BandLast(); ++r)
            for (int c = 1; c <= SnowBasin::kCols; ++c)
                if (basin_.Own(r, c))
                    before[static_cast<std::size_t>(r * 4 + c)] = storage(r, c);
        const ModelDate d{0, h % 24 + 1, 1 + h / 24, 7, 2002};
        model_->RunStep(d);
        interception.RunStep(d);
        model_->StepEnd(d);
        for (int r = basin_.BandFirst(); r <= basin_.BandLast(); ++r)
            for (int c = 1; c <= SnowBasin::kCols; ++c)
            {
                if (!basin_.Own(r, c))
                    continue;
                const double f = Fraction(r, c);
                const double soil = at("throughfall0", r, c);
                const double evaporation = at("interception_evaporation0", r, c);
                const double glacier = At(G::kSnowMeltOnGlacier, r, c) + At(G::kMeltFirn, r, c) +
                                       At(G::kMeltIce, r, c);
                const double in = precipitation_[r][c] + f * At(G::kMeltIce, r, c);
                const double out = (1 - f) * (soil + evaporation) + f * glacier;
                const double change = storage(r, c) - before[static_cast<std::size_t>(r * 4 + c)];
                worst = std::max(worst, std::fabs(in - out - change));
                if (f == 0.5)
                    lost += evaporation;
            }
    }
    EXPECT_LT(worst, 1e-9);
    transport::AllReduceSum(&lost, 1);
    EXPECT_GT(lost, 0.1) << "the half-glacier cell's bucket evaporates";
    interception.DeleteModule();
}

// Glacier method 13 with an energy-balance snow method (11: with deposition): the ordinary cover
// of a glacier cell books as an ordinary cell does. Cells (2, 2) (g = 0.5) and (2, 3) (no
// glacier) get the same weather and hold the same ordinary snow, so they must agree in the
// ordinary storages, "snow_evaporation", "EnergyBalance" and the water input grown by the
// deposition; "SnowEvaporation_onGlacier" is the glacier surface's own loss of the step, and
// every cell's water closes with both evaporations.
TEST_F(GlacierDynamicTest, EnergyBalanceOrdinaryCoverOfMethod13BooksAsAnOrdinaryCell)
{
    Glaciers();
    basin_.Add("global_radiation", 100.0);
    basin_.Add("cloudiness", 0.4);
    basin_.Add("wind_speed", 3.0);
    Grid humidity = basin_.Add("air_humidity", 0.9);
    Grid radiation = basin_.Add("AspectCorrectedGlobalRadiation", 0.0);
    Grid evaporation = basin_.Add("snow_evaporation", 0.0);
    basin_.Add("deposition_index", 0.2);
    Dynamic s;
    s.method = "13";
    s.snowMethod = 11;
    ASSERT_EQ(Make(s), 0);
    model_->SetHeatTransferActive(true);
    Grid balance = model_->GridRows(G::kEnergyBalance);
    Grid glacierEvaporation = model_->GridRows(G::kSnowEvaporationOnGlacier);
    auto storage = [&](int r, int c)
    {
        const double f = Fraction(r, c);
        const double firn = f > 0 ? model_->FirnLevels()[r][c][0] : 0.0;
        return (1 - f) * (At(G::kSolid, r, c) + At(G::kLiquid, r, c)) +
               f * (At(G::kSolidOnGlacier, r, c) + At(G::kLiquidOnGlacier, r, c) + firn);
    };
    double worst = 0, ordinaryEvaporation = 0, glacierLoss = 0;
    bool sawBalance = false;
    const bool mine = basin_.Own(2, 2);
    for (int h = 0; h < 36; ++h)
    {
        // Snow, then cold dry air (sublimation), then warm humid air (melt).
        const int phase = h < 6 ? 0 : h < 18 ? 1 : 2;
        Weather(phase == 0 ? -4.0 : phase == 1 ? -6.0 : 3.0, phase == 0 ? 2.0 : 0.0);
        for (int r = basin_.First(); r <= basin_.Last(); ++r)
            for (int c = 1; c <= SnowBasin::kCols; ++c)
                if (basin_.Valid(r, c))
                {
                    humidity[r][c] = phase == 1 ? 0.3 : 0.9;
                    radiation[r][c] = phase == 2 ? 300.0 : 0.0;
                }
        std::vector<double> before(32, 0.0);
        for (int r = basin_.BandFirst(); r <= basin_.BandLast(); ++r)
            for (int c = 1; c <= SnowBasin::kCols; ++c)
                if (basin_.Own(r, c))
                    before[static_cast<std::size_t>(r * 4 + c)] = storage(r, c);
        Step(ModelDate{0, h % 24 + 1, 1 + h / 24, 2, 2002});
        if (mine)
        {
            SCOPED_TRACE("hour " + std::to_string(h));
            for (G::GridId id : {G::kSolid, G::kLiquid, G::kOutflow})
                EXPECT_EQ(At(id, 2, 2), At(id, 2, 3)) << id;
            EXPECT_EQ(evaporation[2][2], evaporation[2][3]);
            EXPECT_EQ(balance[2][2], balance[2][3]);
            EXPECT_EQ(precipitation_[2][2], precipitation_[2][3]);
            if (phase == 0)
            {
                EXPECT_NEAR(precipitation_[2][2], 2.0 * 1.2, 1e-12) << "deposition 0.2 x snow";
            }
            sawBalance = sawBalance || balance[2][2] != 0;
            ordinaryEvaporation += evaporation[2][2];
            glacierLoss += glacierEvaporation[2][2];
        }
        for (int r = basin_.BandFirst(); r <= basin_.BandLast(); ++r)
            for (int c = 1; c <= SnowBasin::kCols; ++c)
            {
                if (!basin_.Own(r, c))
                    continue;
                const double f = Fraction(r, c);
                const double out = (1 - f) * (At(G::kOutflow, r, c) + evaporation[r][c]) +
                                   f * (At(G::kSnowMeltOnGlacier, r, c) + At(G::kMeltFirn, r, c) +
                                        At(G::kMeltIce, r, c) + glacierEvaporation[r][c]);
                const double in = precipitation_[r][c] + f * At(G::kMeltIce, r, c);
                const double change = storage(r, c) - before[static_cast<std::size_t>(r * 4 + c)];
                worst = std::max(worst, std::fabs(in - change - out));
            }
    }
    EXPECT_LT(worst, 1e-9);
    if (mine)
    {
        EXPECT_TRUE(sawBalance) << "EnergyBalance written on the glacier cell";
        EXPECT_GT(ordinaryEvaporation, 0.01);
        EXPECT_GT(glacierLoss, 0.01);
    }
}

// The ordinary cover of a glacier cell is the snow of its unglacierized part: it takes the
// precipitation's tracers in and gives them with its outflow as the cover of a cell without
// glacier does, and what it holds decays, also where the cell is all glacier. Snow, cold dry air
// (sublimation) and melt under glacier method 11 (index rules) and 13 (energy balance). Tracers: evaporating, evaporating with a half-life of 3 days, held as an amount
// with a half-life of 2 days. On every cell and step the input booked is the concentration x the
// precipitation, and the tracer held changes by it less the outflow's, the evaporated and the
// decayed; under method 13 the half-glacier cell (2, 2) holds and gives what the glacier-free
// cell (2, 3) with the same weather does.
TEST_F(GlacierDynamicTest, OrdinaryCoverOfAGlacierCellCarriesTheTracers)
{
    Glaciers();
    basin_.Add("global_radiation", 100.0);
    basin_.Add("cloudiness", 0.4);
    basin_.Add("wind_speed", 3.0);
    Grid humidity = basin_.Add("air_humidity", 0.9);
    Grid radiation = basin_.Add("AspectCorrectedGlobalRadiation", 0.0);
    basin_.Add("snow_evaporation", 0.0);
    // No deposition: the input booked is the precipitation's alone.
    basin_.Add("deposition_index", 0.0);
    std::vector<TracerEntry> table(4);
    const double halfTimes[] = {0, 0, 3, 2};
    Grid cin[4] = {};
    for (int t = 1; t <= 3; ++t)
    {
        table[t].shortName = "tr" + std::to_string(t);
        table[t].evaporating = t < 3 ? 1 : 0;
        table[t].radioactive = halfTimes[t] > 0 ? 1 : 0;
        table[t].halfTime = halfTimes[t] > 0 ? halfTimes[t] : -9999;
        table[t].maxConc = 100;
        table[t].path = dir_.Path() + "/";
        table[t].statExt = "sta";
        table[t].gridExt = "asc";
        cin[t] = basin_.Add("concflux_tracer_" + std::to_string(t) + "_input", 1.0 + t);
    }
    struct Case
    {
        const char* method;
        int snowMethod;
    };
    for (const Case& k : {Case{"11", 1}, Case{"13", 11}})
    {
        SCOPED_TRACE(k.method);
        Dynamic s;
        s.method = k.method;
        s.snowMethod = k.snowMethod;
        ASSERT_EQ(Make(s), 0);
        model_->SetHeatTransferActive(k.snowMethod == 11);
        int error = -1;
        StatisticRegistry registry = CreateStatisticRegistry();
        model_->InitTracerGrids(error, 3, table.data(), registry, kStatisticRegistryCapacity);
        ASSERT_EQ(error, 0) << log_.Console().substr(0, 3000);
        const auto at = [](Grid g, int r, int c) { return g ? g[r][c] : 0.0; };
        const auto state = [&](int t, int r, int c)
        {
            const TracerGrids& g = model_->Tracer(t);
            const double W = At(G::kSolid, r, c) + At(G::kLiquid, r, c);
            return std::array<double, 4>{
                table[t].evaporating ? g.storage[r][c] * W : g.storage[r][c], at(g.inputSum, r, c),
                at(g.sinkSum, r, c), at(g.decaySum, r, c)};
        };
        // Per tracer the sums over the glacier cells: input, evaporated, decayed, and decayed
        // where the cell is all glacier.
        double glacier[4][4] = {};
        for (int h = 0; h < 36; ++h)
        {
            const int phase = h < 6 ? 0 : h < 18 ? 1 : 2;
            Weather(phase == 0 ? -4.0 : phase == 1 ? -6.0 : 3.0, phase == 0 ? 2.0 : 0.0);
            for (int r = basin_.First(); r <= basin_.Last(); ++r)
                for (int c = 1; c <= SnowBasin::kCols; ++c)
                    if (basin_.Valid(r, c))
                    {
                        humidity[r][c] = phase == 1 ? 0.3 : 0.9;
                        radiation[r][c] = phase == 2 ? 300.0 : 0.0;
                        cin[1][r][c] = 2 + h % 3;
                    }
            const double P = phase == 0 ? 2.0 : 0.0;
            std::vector<std::array<double, 4>> before;
            for (int t = 1; t <= 3; ++t)
                for (int r = basin_.BandFirst(); r <= basin_.BandLast(); ++r)
                    for (int c = 1; c <= SnowBasin::kCols; ++c)
                        before.push_back(basin_.Own(r, c) ? state(t, r, c)
                                                          : std::array<double, 4>{});
            Step(ModelDate{0, h % 24 + 1, 1 + h / 24, 2, 2002});
            std::size_t i = 0;
            for (int t = 1; t <= 3; ++t)
                for (int r = basin_.BandFirst(); r <= basin_.BandLast(); ++r)
                    for (int c = 1; c <= SnowBasin::kCols; ++c, ++i)
                    {
                        if (!basin_.Own(r, c))
                            continue;
                        SCOPED_TRACE("hour " + std::to_string(h) + " tracer " + std::to_string(t) +
                                     " cell " + std::to_string(r) + "," + std::to_string(c));
                        const std::array<double, 4> now = state(t, r, c);
                        double step[4];
                        for (std::size_t j = 0; j < 4; ++j)
                            step[j] = now[j] - before[i][j];
                        ASSERT_NEAR(step[1], cin[t][r][c] * P, 1e-12);
                        const double out = At(G::kOutflow, r, c) * model_->Tracer(t).flux[r][c];
                        ASSERT_NEAR(step[0], step[1] - out - step[2] - step[3],
                                    1e-9 * (1 + std::fabs(before[i][0])));
                        if (Fraction(r, c) > 0)
                        {
                            for (std::size_t j = 1; j < 4; ++j)
                                glacier[t][j - 1] += step[j];
                            if (Fraction(r, c) == 1)
                                glacier[t][3] += step[3];
                        }
                    }
            if (k.snowMethod == 11 && basin_.Own(2, 2))
                for (int t = 1; t <= 3; ++t)
                {
                    SCOPED_TRACE("hour " + std::to_string(h) + " tracer " + std::to_string(t));
                    const TracerGrids& g = model_->Tracer(t);
                    EXPECT_EQ(g.storage[2][2], g.storage[2][3]);
                    EXPECT_EQ(g.flux[2][2], g.flux[2][3]);
                    EXPECT_EQ(at(g.sinkSum, 2, 2), at(g.sinkSum, 2, 3));
                }
        }
        for (int t = 1; t <= 3; ++t)
        {
            SCOPED_TRACE("tracer " + std::to_string(t));
            transport::AllReduceSum(glacier[t], 4);
            // Three glacier cells, six hours of 2 mm at 2, 3, 4, 2, 3, 4 (tracer 1) or 1 + t.
            EXPECT_NEAR(glacier[t][0], 3 * 2.0 * (t == 1 ? 18.0 : 6 * (1.0 + t)), 1e-9);
            EXPECT_EQ(glacier[t][1] != 0, table[t].evaporating == 1 && k.snowMethod == 11);
            EXPECT_EQ(glacier[t][2] > 0, table[t].radioactive == 1);
            EXPECT_EQ(glacier[t][3] > 0, table[t].radioactive == 1);
        }
    }
}

// Two hourly steps of 30 September at -10 degC with 5 mm of snow each: only the step ending at
// 24:00 evaluates. Sub-basin 2 has 1000.1 mm at row 2, column 3 (a new glacier) and 1000 mm at
// row 3, column 3 (none); row 2, column 2 carries 1500 mm on its ordinary cover (half glacier).
TEST_F(GlacierDynamicTest, YearlyEvaluation)
{
    Glaciers();
    auto pack = [](int r, int c) {
        return r == 2 && c == 3   ? 990.1
               : r == 3 && c == 3 ? 990.0
               : r == 2 && c == 2 ? 1490.0
                                  : 0.0;
    };
    basin_.Add("snowstorage_solid", pack);
    basin_.Add("snowstorage_liquid", 0.0);
    basin_.Add("snow_storage_total", pack);
    ASSERT_EQ(Make(Dynamic{}), 0);
    std::vector<double> qgWater(3, -7.0);
    double* qg[1] = {qgWater.data()};
    model_->SetQg(qg);
    std::vector<int> marked;
    model_->SetGlacierZoneMarker([&](int k) { marked.push_back(k); });
    Weather(-10, 5);
    Step(ModelDate{0, 23, 30, 9, 2002});
    EXPECT_EQ(Count("glaciers changed, updating glaicerlist now..."), 0u);
    Step(ModelDate{0, 24, 30, 9, 2002});
    EXPECT_TRUE(Console("glaciers changed, updating glaicerlist now..."));
    EXPECT_TRUE(Console("Glacierbalance"));
    for (int r = 1; r <= SnowBasin::kRows; ++r)
        EXPECT_EQ(model_->ColumnExchange()[r], nullptr) << "given back after the evaluation";
    if (basin_.Own(2, 1))
    {
        // A full glacier cell: the ordinary cover goes, its 10 mm of glacier snow become the
        // newest firn level above the former level 1 (200).
        EXPECT_EQ(At(G::kTotal, 2, 1), 0);
        EXPECT_EQ(model_->FirnLevels()[2][1][1], 10);
        EXPECT_EQ(model_->FirnLevels()[2][1][2], 200);
        EXPECT_EQ(model_->FirnLevels()[2][1][0], 210);
        EXPECT_EQ(At(G::kTotalOnGlacier, 2, 1), 0);
    }
    if (basin_.Own(2, 2))
    {
        // Half glacier: 1500 - 1000 mm move onto the glacier half and join its 10 mm as firn.
        // The glacier then grows over part of the cell: the cover's 1000 mm over the free half
        // lie on what stays free of it, and the firn of the half spreads over the glacier part.
        const double f = basin_.Pool()[model_->FindGrid("GlacierizedCells", false)].grid[2][2];
        EXPECT_GT(f, 0.5);
        EXPECT_NEAR(At(G::kTotal, 2, 2) * (1 - f), 1000 * 0.5, 1e-9);
        EXPECT_NEAR(model_->FirnLevels()[2][2][1] * f, 510 * 0.5, 1e-9);
        EXPECT_NEAR(model_->FirnLevels()[2][2][2] * f, 202 * 0.5, 1e-9);
    }
    if (basin_.Own(3, 3))
    {
        // Exactly 1000 mm start no glacier; the new glacier of row 2 then covers the cell
        // whole, and the cover's 1000 mm move onto its surface.
        EXPECT_EQ(At(G::kTotal, 3, 3), 0);
        EXPECT_NEAR(At(G::kTotalOnGlacier, 3, 3), 1000, 1e-9);
    }
    if (basin_.Own(1, 4))
    {
        // 10 mm of cover on a cell the new glacier covers to 1.43 / 3: the same water on the
        // rest of the cell.
        EXPECT_NEAR(At(G::kTotal, 1, 4) * (1 - 1.43 / 3), 10, 1e-6);
        EXPECT_EQ(At(G::kTotalOnGlacier, 1, 4), 0);
    }
    if (basin_.Own(2, 3))
    {
        // The new glacier cell: its whole pack became firn on a glacier of 0.25, which then
        // covers the cell whole (below): the firn spreads over it.
        EXPECT_EQ(basin_.Pool()[model_->FindGrid("GlacierizedCells", false)].grid[2][3], 1.0);
        // 1000.1 mm on the new quarter, plus the 0.1 mm beyond 1000 of the other three quarters.
        EXPECT_NEAR(model_->FirnLevels()[2][3][1], (1000.1 + 0.1 * 3) * 0.25, 1e-9);
        EXPECT_NEAR(At(G::kOldMassBalance, 2, 3), At(G::kMassBalance, 2, 3), 1e-12);
    }
    // Every process holds the same new shares: sub-basin 2 now has a glacier.
    const auto& shares = model_->GlacierShares();
    EXPECT_TRUE(shares[2].hasGlacier);
    EXPECT_EQ(marked, std::vector<int>{2}) << "the soil model's zone is marked on every process";
    std::vector<double> mine = {shares[1].glacierizedArea, shares[2].glacierizedArea};
    std::vector<double> most = mine;
    transport::AllReduceMax(most.data(), most.size());
    EXPECT_EQ(mine, most);
    // The shares and codes, each cell on its owner (the first process holds its band and halo
    // of them again, as between any two evaluations): the new glacier's cells all lie in
    // sub-basin 2, and their fractions add up to its area (0.0543 km2 at least, 5.43 cells).
    ExpectGlacierGridsOverBandAndHalo();
    Grid f = basin_.Pool()[model_->FindGrid("GlacierizedCells", false)].grid;
    Grid codes = basin_.Pool()[model_->FindGrid("GlacierCodes", false)].grid;
    double sum = 0;
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c)
            if (basin_.Own(r, c) && codes[r][c] == 2)
            {
                EXPECT_GE(c, 3);
                sum += f[r][c];
            }
    transport::AllReduceSum(&sum, 1);
    // By hand: the new glacier starts at the minimum area, 5.43 cells. Its first cell fills
    // (1), takes over its three neighbours without glacier (fraction 0, then 1), and the
    // 1.43 cells left go to the three cells next to those, 0.4767 each.
    for (const auto& [r, c, v] : std::vector<std::tuple<int, int, double>>{{2, 3, 1.0},
                                                                           {1, 3, 1.0},
                                                                           {2, 4, 1.0},
                                                                           {3, 3, 1.0},
                                                                           {1, 4, 1.43 / 3},
                                                                           {3, 4, 1.43 / 3},
                                                                           {4, 3, 1.43 / 3}})
        if (basin_.Own(r, c))
        {
            SCOPED_TRACE(r * 10 + c);
            EXPECT_NEAR(f[r][c], v, 1e-9);
            EXPECT_EQ(codes[r][c], 2);
        }
    if (transport::Rank() == 0)
    {
        // The new glacier of sub-basin 2 is the second record.
        const auto& list = model_->GlacierListOnFirst().Records();
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[1].glacierCode, 2);
        EXPECT_EQ(list[1].subbasinCode, 2);
        EXPECT_NEAR(sum * 0.01, list[1].area, 1e-6);
        EXPECT_NEAR(shares[2].glacierizedArea, sum, 1e-9);
        // The soil adds its runoff of the step to Qg from now on: Qg holds the new glacier's
        // runoff of the evaluation's step (none), not what the step before left there.
        EXPECT_EQ(qgWater[2], 0.0) << "no glacier runoff before the glacier formed";
    }
    // From the next step on the new glacier's melt reaches the runoff of sub-basin 2.
    Weather(5, 0);
    Step(ModelDate{0, 1, 1, 10, 2002});
    if (transport::Rank() == 0)
    {
        EXPECT_GT(model_->LastGlacierRunoff(2), 0);
        EXPECT_EQ(qgWater[2], model_->LastGlacierRunoff(2));
    }
}
TEST_F(GlacierDynamicTest, SnowMovedOntoTheGlacierKeepsTheCellsWater)
{
    // A cell a quarter glacierized under a pack of 1500 mm: the 500 mm beyond 1000 over its
    // three free quarters move onto its glacier quarter, 1500 mm there. The cell's water, the
    // cover over 1 - f plus the glacier part's mass balance over f, stays 0.75 x 1500 mm. The
    // glacier keeps its area (below the smallest area of the volume-area relation), so nothing
    // else moves the mass balance.
    const auto fraction = [](int r, int c) { return r == 2 && c == 2 ? 0.25 : Fraction(r, c); };
    basin_.Add("GlacierizedCells", fraction);
    basin_.Add("GlacierCodes", [&](int r, int c) { return fraction(r, c) > 0 ? 1.0 : kNodata; });
    const auto pack = [](int r, int c) { return r == 2 && c == 2 ? 1500.0 : 0.0; };
    basin_.Add("snowstorage_solid", pack);
    basin_.Add("snowstorage_liquid", 0.0);
    basin_.Add("snow_storage_total", pack);
    ASSERT_EQ(Make(Dynamic{}), 0);
    Weather(-10, 0);
    Step(ModelDate{0, 23, 30, 9, 2002});
    Step(ModelDate{0, 24, 30, 9, 2002});
    if (basin_.Own(2, 2))
    {
        ASSERT_EQ(basin_.Pool()[model_->FindGrid("GlacierizedCells", false)].grid[2][2], 0.25);
        EXPECT_NEAR(At(G::kTotal, 2, 2), 1000, 1e-9);
        EXPECT_NEAR(model_->FirnLevels()[2][2][1], 1500, 1e-9);
        EXPECT_NEAR(At(G::kMassBalance, 2, 2), 1500, 1e-9);
        EXPECT_NEAR(0.75 * At(G::kTotal, 2, 2) + 0.25 * At(G::kMassBalance, 2, 2), 0.75 * 1500,
                    1e-9);
    }
}

TEST_F(GlacierDynamicTest, SnowCoversKeepTheCellsWaterAcrossTheAreaChange)
{
    // The ordinary cover lies on 1 - f, the glacier-surface snow on f. When the share changes
    // from f0 to f1 the cell's snow water, cover x (1 - f) + glacier snow x f, stays, for the
    // solid and the liquid part each; a part of zero area holds nothing, whatever its grid read
    // (f0 = 0 and f0 = 1 with stale values). The mass balance does not move.
    Glaciers();
    ASSERT_EQ(Make(Dynamic{}), 0);
    struct Case
    {
        int r, c;
        double f0, f1;
    };
    const std::vector<Case> cases = {{1, 2, 0.5, 0.3}, {1, 3, 0.3, 0.5}, {1, 4, 0.4, 0.0},
                                     {3, 2, 0.6, 1.0}, {3, 3, 0.0, 1.0}, {3, 4, 0.0, 0.25},
                                     {4, 1, 1.0, 0.5}, {4, 2, 0.7, 0.7}};
    const double oSolid = 100, oLiquid = 20, gSolid = 50, gLiquid = 10;
    for (const Case& k : cases)
    {
        SCOPED_TRACE(std::to_string(k.r) + "," + std::to_string(k.c));
        if (!basin_.Own(k.r, k.c))
            continue;
        At(G::kSolid, k.r, k.c) = oSolid;
        At(G::kLiquid, k.r, k.c) = oLiquid;
        At(G::kTotal, k.r, k.c) = oSolid + oLiquid;
        At(G::kSolidOnGlacier, k.r, k.c) = gSolid;
        At(G::kLiquidOnGlacier, k.r, k.c) = gLiquid;
        At(G::kTotalOnGlacier, k.r, k.c) = gSolid + gLiquid;
        At(G::kMassBalance, k.r, k.c) = 321;
        model_->KeepSnowAcrossAreaChange(k.r, k.c, k.f0, k.f1);
        const auto water = [&](G::GridId o, G::GridId g, double f)
        { return At(o, k.r, k.c) * (1 - f) + At(g, k.r, k.c) * f; };
        const double before[3] = {oSolid * (1 - k.f0) + gSolid * k.f0,
                                  oLiquid * (1 - k.f0) + gLiquid * k.f0,
                                  (oSolid + oLiquid) * (1 - k.f0) + (gSolid + gLiquid) * k.f0};
        EXPECT_NEAR(water(G::kSolid, G::kSolidOnGlacier, k.f1), before[0], 1e-12);
        EXPECT_NEAR(water(G::kLiquid, G::kLiquidOnGlacier, k.f1), before[1], 1e-12);
        EXPECT_NEAR(water(G::kTotal, G::kTotalOnGlacier, k.f1), before[2], 1e-12);
        // Neither part keeps water on an area it no longer has.
        if (k.f1 == 1)
        {
            EXPECT_EQ(At(G::kTotal, k.r, k.c), 0);
        }
        if (k.f1 == 0)
        {
            EXPECT_EQ(At(G::kTotalOnGlacier, k.r, k.c), 0);
        }
        EXPECT_EQ(At(G::kMassBalance, k.r, k.c), 321);
    }
}

TEST_F(GlacierDynamicTest, LayeredPackHoldsTheCoverAcrossTheAreaChange)
{
    // Under the layered snow model the pack's levels are the ordinary cover: after the change of
    // area they hold what the cover holds, so the next step, which takes the cover from the pack,
    // makes no water. A cell that was all glacier kept a pack under it (the steps go on over a
    // cover without area; the evaluation clears its grids, not its levels): the ground the
    // glacier frees starts bare. A cell the glacier now covers whole keeps no pack; a cell whose
    // share only moves keeps the cover's water over its new free part.
    Glaciers();
    ASSERT_EQ(Make(Dynamic{}), 0);
    const int n = 3;
    modelobject holder;
    holder.SetPool(&basin_.Pool());
    std::vector<std::unique_ptr<OwnedStack>> stacks;
    for (const char* id : {"SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid",
                           "SnowLayerThickness", "SnowDensity"})
    {
        Stack st =
            stacks.emplace_back(std::make_unique<OwnedStack>(holder))
                ->Allocate(basin_.First(), basin_.Last(), SnowBasin::kCols, n, SnowBasin::kRows);
        holder.RegisterGrid(basin_.Pool().FirstFreeEntry(), std::string(id) + ".stk", nullptr, st,
                            n, id, 0, basin_.First(), basin_.Last());
    }
    Grid upper = basin_.Add("upperIndexSnow", static_cast<double>(n + 1));
    std::vector<SoilEntry> table(2);
    table[1].Code = table[0].Code = 1;
    table[1].LayerCount = n;
    table[1].thickness.assign(n + 1, 0.5);
    table[1].DryDensity.assign(n + 1, 300.0);
    model_->LinkSnowStackGrids(true, table.data(), -1.5);
    const auto stack = [&](const char* id)
    { return basin_.Pool()[basin_.Pool().Find(id, true)].stack; };
    Stack solid = stack("SnowWaterEquivalentSolid"), liquid = stack("SnowWaterEquivalentLiquid");
    Stack thick = stack("SnowLayerThickness"), density = stack("SnowDensity");
    const auto packWater = [&](int r, int c)
    {
        double w = 0;
        for (int k = 1; k <= n; ++k)
            w += solid[r][c][k] + liquid[r][c][k];
        return w;
    };
    struct Case
    {
        int r, c;
        double f0, f1, cover; // the cover's grids before (what the evaluation left them)
        double pack;          // the pack's water before, in its two lowest levels
    };
    const std::vector<Case> cases = {{4, 1, 1.0, 0.5, 0.0, 90.0},
                                     {3, 3, 1.0, 0.0, 0.0, 90.0},
                                     {3, 2, 0.6, 1.0, 90.0, 90.0},
                                     {1, 2, 0.5, 0.25, 90.0, 90.0}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(std::to_string(k.r) + "," + std::to_string(k.c));
        if (!basin_.Own(k.r, k.c))
            continue;
        At(G::kSolid, k.r, k.c) = At(G::kTotal, k.r, k.c) = k.cover;
        At(G::kLiquid, k.r, k.c) = 0;
        At(G::kSolidOnGlacier, k.r, k.c) = At(G::kTotalOnGlacier, k.r, k.c) = 30;
        At(G::kLiquidOnGlacier, k.r, k.c) = 0;
        solid[k.r][k.c][0] = 0;
        for (int l = 1; l <= n; ++l)
        {
            solid[k.r][k.c][l] = l == 1 ? 0.0 : k.pack / 2;
            liquid[k.r][k.c][l] = 0;
            thick[k.r][k.c][l] = l == 1 ? -9999.0 : 0.3;
            density[k.r][k.c][l] = l == 1 ? -9999.0 : k.pack / 2 / 300;
            solid[k.r][k.c][0] += solid[k.r][k.c][l];
        }
        upper[k.r][k.c] = 2;
        model_->KeepSnowAcrossAreaChange(k.r, k.c, k.f0, k.f1);
        EXPECT_NEAR(packWater(k.r, k.c), At(G::kTotal, k.r, k.c), 1e-9);
        EXPECT_NEAR(solid[k.r][k.c][0], At(G::kTotal, k.r, k.c), 1e-9);
        if (k.f1 >= 1)
        {
            EXPECT_EQ(packWater(k.r, k.c), 0);
            EXPECT_EQ(upper[k.r][k.c], n + 1) << "an empty pack";
        }
    }
    Release();
}

// The tracers of the ordinary cover across the yearly evaluation, one rule for both kinds
// (evaporating: a concentration; held as an amount): the water the cover gives the ice takes its
// share of the tracer along, booked in the run sum into the ice per area of the unglacierized
// part before; the rest keeps its amount over the cell (the glacier snow that joins the cover of
// a cell the glacier left carries none). Cover and glacier snow as above; a cell the glacier now
// covers whole gives the ice its whole cover, and a cover that gives the ice 20 of its 120 mm at
// an unchanged share (the snow above the largest pack moved onto the glacier) a sixth.
TEST_F(GlacierDynamicTest, SnowCoverTracersGoIntoTheIceWithTheirWater)
{
    Glaciers();
    std::vector<TracerEntry> table(3);
    for (int t = 1; t <= 2; ++t)
    {
        table[t].shortName = "tr" + std::to_string(t);
        table[t].evaporating = t == 1 ? 1 : 0;
        table[t].halfTime = -9999;
        table[t].path = dir_.Path() + "/";
        table[t].statExt = "sta";
        table[t].gridExt = "asc";
        basin_.Add("concflux_tracer_" + std::to_string(t) + "_input", 1.0);
    }
    ASSERT_EQ(Make(Dynamic{}), 0);
    int error = -1;
    StatisticRegistry registry = CreateStatisticRegistry();
    model_->InitTracerGrids(error, 2, table.data(), registry, kStatisticRegistryCapacity);
    ASSERT_EQ(error, 0) << log_.Console().substr(0, 3000);
    struct Case
    {
        int r, c;
        double f0, f1;
        double after; // the cover's total after, mm per unglacierized area (0: as it comes)
        double gone;  // share of the cover's tracer that goes into the ice
    };
    const std::vector<Case> cases = {
        {1, 2, 0.5, 0.3, 0, 0},  {1, 3, 0.3, 0.5, 0, 0}, {1, 4, 0.4, 0.0, 0, 0},
        {3, 4, 0.0, 0.25, 0, 0}, {4, 1, 1.0, 0.5, 0, 0}, {4, 2, 0.7, 0.7, 0, 0},
        {4, 3, 1.0, 0.0, 0, 0},  {2, 2, 0.6, 1.0, 0, 1}, {2, 3, 0.5, 0.5, 100, 1.0 / 6}};
    const double value[3] = {0, 2.5, 7.0}; // concentration or amount per area
    for (const Case& k : cases)
    {
        SCOPED_TRACE(std::to_string(k.r) + "," + std::to_string(k.c) + ": " + std::to_string(k.f0) +
                     " -> " + std::to_string(k.f1));
        if (!basin_.Own(k.r, k.c))
            continue;
        At(G::kSolid, k.r, k.c) = At(G::kTotal, k.r, k.c) = 120;
        At(G::kSolidOnGlacier, k.r, k.c) = At(G::kTotalOnGlacier, k.r, k.c) = 60;
        At(G::kLiquid, k.r, k.c) = At(G::kLiquidOnGlacier, k.r, k.c) = 0;
        for (int t = 1; t <= 2; ++t)
            model_->Tracer(t).storage[k.r][k.c] = value[t];
        const double water0 = model_->CoverWaterOverCell(k.r, k.c, k.f0);
        const double before[2] = {model_->CoverTracerOverCell(k.r, k.c, 1, k.f0),
                                  model_->CoverTracerOverCell(k.r, k.c, 2, k.f0)};
        model_->KeepSnowAcrossAreaChange(k.r, k.c, k.f0, k.f1);
        if (k.after > 0)
            At(G::kSolid, k.r, k.c) = At(G::kTotal, k.r, k.c) = k.after;
        model_->SnowTracersIntoIce(k.r, k.c, k.f0, k.f1, water0, before);
        for (int t = 1; t <= 2; ++t)
        {
            SCOPED_TRACE("tracer " + std::to_string(t));
            const double ice = model_->Tracer(t).iceSum[k.r][k.c] * (1 - k.f0);
            EXPECT_NEAR(ice, k.gone * before[t - 1], 1e-12);
            EXPECT_NEAR(model_->CoverTracerOverCell(k.r, k.c, t, k.f1),
                        (1 - k.gone) * before[t - 1], 1e-12);
        }
        if (k.gone > 0)
        {
            EXPECT_GT(before[1], 0.0);
        }
    }
}

TEST_F(GlacierDynamicTest, RunoffStoragesKeepTheirWaterAcrossTheAreaChange)
{
    // The three linear storages of the glacier runoff hold X per glacierized area: their water
    // over sub-basin 1 is S e / (1 - e) X summed over the three (S its glacierized share,
    // e = exp(-1 h / k) with k = 3, 4 and 2 h). The yearly change of area neither makes nor loses
    // it: the water before a step = the step's glacier runoff + the water after, in the
    // evaluation step and in the step after it.
    Glaciers();
    ASSERT_EQ(Make(Dynamic{}), 0);
    StartBeforeEvaluation();
    // A year's mass balance of 3000 mm on glacier 1: its volume grows it by about 0.66 cells.
    for (int r = basin_.First(); r <= basin_.Last(); ++r)
        for (int c = 1; c <= SnowBasin::kCols; ++c)
            if (basin_.Own(r, c) && Fraction(r, c) > 0)
                At(G::kMassBalance, r, c) = 3000;
    const auto water = [&] { return model_->GlacierShares()[1].Share() * StorageWater(1); };
    const double share = model_->GlacierShares()[1].Share();
    for (const ModelDate& d : {ModelDate{0, 24, 30, 9, 2002}, ModelDate{0, 1, 1, 10, 2002}})
    {
        const double before = water();
        Step(d);
        if (transport::Rank() == 0)
        {
            EXPECT_GT(model_->LastGlacierRunoff(1), 0);
            EXPECT_NEAR(before, model_->LastGlacierRunoff(1) + water(), 1e-12 * before);
        }
    }
    ASSERT_NE(model_->GlacierShares()[1].Share(), share) << "the glacier changed its area";
}

// Glacier ice on every cell of sub-basin 1 (columns 1 and 2, rows 2 to 4 two cells each) and a
// melt that differs from cell to cell. At step end the rows run on the threads: the ice melt's
// statistic is the row-ordered sum of the cells (each row's cells, then the rows' sums), and the
// ice storage takes the inflow summed exactly over the sub-basin (rounded once, whatever the
// grouping of the cells into threads or processes), at 1 and at 8 threads alike.
TEST_F(GlacierDynamicTest, StatisticsRowOrderedAndRunoffSumsExactAtAnyThreadCount)
{
    auto fraction = [](int r, int c) { return c <= 2 ? 0.55 + 0.1 * r - 0.07 * c : 0.0; };
    basin_.Add("GlacierizedCells", fraction);
    basin_.Add("GlacierCodes", [&](int r, int c) { return fraction(r, c) > 0 ? 1.0 : kNodata; });
    Dynamic s;
    s.firnLine = "2 9000 2"; // no firn below 9000 m: the melt is ice melt
    s.qice = dir_.File("qice.stat") + " 2001";
    auto temperature = [](int h, int r, int c) { return 1.3 + 0.37 * h + 0.113 * r - 0.071 * c; };
    const int threads[2] = {1, 8};
    const int saved = omp_get_max_threads();
    std::vector<double> results[2];
    int differing = 0; // steps whose row-ordered and exact sums differ in their bits
    for (int k = 0; k < 2; ++k)
    {
        omp_set_num_threads(threads[k]);
        ASSERT_EQ(Make(s), 0);
        for (int h = 0; h < 8; ++h)
        {
            for (int r = basin_.First(); r <= basin_.Last(); ++r)
                for (int c = 1; c <= SnowBasin::kCols; ++c)
                    if (basin_.Valid(r, c))
                    {
                        temperature_[r][c] = temperature(h, r, c);
                        precipitation_[r][c] = 0;
                    }
            const double before = model_->IceStorage()[1];
            Step(ModelDate{0, h + 1, 1, 7, 2002});
            if (transport::Rank() != 0)
                continue;
            const StatisticRecord* record = nullptr;
            for (const StatisticRecord& rec : basin_.Registry())
                if (rec.currentValues && std::string(rec.name).find("glacier_melt_from_ice") == 0)
                    record = &rec;
            ASSERT_NE(record, nullptr);
            results[k].push_back(record->currentValues[1]);
            results[k].push_back(model_->IceStorage()[1]);
            results[k].push_back(model_->LastGlacierRunoff(1));
            if (k != 0 || transport::Size() != 1)
                continue;
            // Sub-basin 1's cells, worked out here: the statistic's sums row by row (weight f
            // with the melt, then 1 - f with none), the inflow's sum exact.
            double value = 0, weight = 0;
            ExactSum exact;
            int cells = 0;
            for (int r = 1; r <= SnowBasin::kRows; ++r)
            {
                double rowValue = 0, rowWeight = 0;
                for (int c = 1; c <= 2; ++c)
                {
                    if (!basin_.Valid(r, c))
                        continue;
                    const double f = fraction(r, c);
                    const double ice = At(G::kMeltIce, r, c);
                    rowValue += f * ice;
                    rowWeight += f;
                    rowWeight += 1 - f;
                    exact += f * ice;
                    ++cells;
                }
                value += rowValue;
                weight += rowWeight;
            }
            EXPECT_GT(exact.Value(), 0) << h;
            differing += value != exact.Value();
            EXPECT_EQ(record->currentValues[1], value / weight) << h;
            const double S = model_->GlacierShares()[1].Share();
            EXPECT_EQ(model_->IceStorage()[1],
                      glacier::LinearStorageStep(before, 1, 3, exact.Value() / cells, S))
                << h;
        }
        Release();
    }
    omp_set_num_threads(saved);
    if (transport::Size() == 1)
    {
        EXPECT_GT(differing, 0) << "no step tells the two orders of the sums apart";
    }
    ASSERT_EQ(results[0].size(), results[1].size());
    for (std::size_t i = 0; i < results[0].size(); ++i)
        EXPECT_EQ(results[0][i], results[1][i]) << i;
}

// The step end takes the output grids' companions in its loop over the rows, where the glacier
// row has already added the step to the mass balance; on the evaluation step, whose yearly
// evaluation moves the mass balance after that loop, they wait for the evaluation. So the year's
// sum grid of the mass balance is the sum of the grids the steps leave, each step counted once,
// at 1 and at 8 threads: here snow falls on the glacier cells, and a cell outside the glaciers
// holds a mass balance until the evaluation sets it to 0.
TEST_F(GlacierDynamicTest, MassBalanceSumTakesTheGridEachStepLeavesOnce)
{
    Glaciers();
    Dynamic s;
    s.write = "20"; // the sum over the year
    s.folder = dir_.Path() + "/";
    const ModelDate steps[] = {{0, 23, 30, 9, 2002}, {0, 24, 30, 9, 2002}, {0, 1, 1, 10, 2002}};
    const int threads[2] = {1, 8};
    const int saved = omp_get_max_threads();
    for (int k = 0; k < 2; ++k)
    {
        SCOPED_TRACE(threads[k]);
        omp_set_num_threads(threads[k]);
        ASSERT_EQ(Make(s), 0);
        const int entry = model_->GridEntry(G::kMassBalance);
        ASSERT_GT(entry, 0);
        double expected[SnowBasin::kRows + 1][SnowBasin::kCols + 1] = {};
        Weather(-2, 1.5);
        for (const ModelDate& d : steps)
        {
            if (d.hour == 24 && basin_.Own(4, 4))
                At(G::kMassBalance, 4, 4) = 777;
            Step(d);
            for (int r = 1; r <= SnowBasin::kRows; ++r)
                for (int c = 1; c <= SnowBasin::kCols; ++c)
                    if (basin_.Own(r, c))
                        expected[r][c] += At(G::kMassBalance, r, c);
        }
        if (basin_.Own(4, 4))
        {
            EXPECT_EQ(At(G::kMassBalance, 4, 4), 0) << "the evaluation resets the cell";
        }
        if (basin_.Own(2, 1))
        {
            EXPECT_GT(expected[2][1], 0) << "snow adds to the glacier's mass balance";
        }
        const Grid sum = basin_.Pool()[entry].sumGrid;
        ASSERT_NE(sum, nullptr);
        for (int r = 1; r <= SnowBasin::kRows; ++r)
            for (int c = 1; c <= SnowBasin::kCols; ++c)
                if (basin_.Own(r, c))
                {
                    EXPECT_EQ(sum[r][c], expected[r][c]) << r << "," << c;
                }
        Release();
    }
    omp_set_num_threads(saved);
}

// Firn stack, mass balances and glacier snow read from files (energy-balance snow method, so
// that the glacier-surface temperatures are read too). Glacier cells (2,1), (3,1) and (2,2):
// firn level k = 100 k + 10 r + c, level 0 their sum, three levels against the section's two.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class GlacierGridFilesTest : public GlacierDynamicTest
{
  protected:
    static double Firn(int r, int c, int l)
    {
        if (!(Fraction(r, c) > 0))
            return kNaN;
        double sum = 0;
        for (int k = 1; k <= 3; ++k)
            sum += 100 * k + 10 * r + c;
        return l == 0 ? sum : 100 * l + 10 * r + c;
    }
    // Inside the basin; the two corners outside carry a value in one grid only.
    static double Balance(int r, int c)
    {
        return r == 1 && c == 1 ? kNaN : r == 4 && c == 4 ? 7.0 : 10 * r + c + 0.5;
    }
    static double OldBalance(int r, int c)
    {
        return r == 1 && c == 1 ? 12.0 : r == 4 && c == 4 ? kNaN : -(10 * r + c);
    }
    void WriteFiles(const std::string& except = "")
    {
        auto write = [&](const std::string& name, const std::string& text)
        {
            if (name != except)
                WriteFile(dir_.File(name), text);
        };
        write("firnstack.grd", TextStack(3, 3, Firn));
        write("gmb.grd", AsciiGrid(Balance));
        write("gmbold.grd", AsciiGrid(OldBalance));
        write("gsolid.grd", AsciiGrid([](int r, int) { return 1.0 + r; }));
        write("gliquid.grd", AsciiGrid([](int, int) { return 0.5; }));
        write("gtotal.grd", AsciiGrid([](int r, int) { return 1.5 + r; }));
        write("gsurf.grd", AsciiGrid([](int r, int c) { return r == 2 && c == 2 ? kNaN : 270.0; }));
        write("gtemp.grd", AsciiGrid([](int, int) { return 271.0; }));
    }
    Dynamic Reading() const
    {
        Dynamic s;
        s.read = "1";
        s.folder = dir_.Path() + "/";
        s.snowMethod = 5;
        return s;
    }
    // One folder for all processes: a binary stack is written by all of them into one file.
    TempDir shared_{true};
};

// Every glacier of the earlier run vanished at its evaluation: its state holds no glacier cell
// and no code. A cold start refuses such grids (SetUpFailures); the restart continues without
// glaciers, as the earlier run did.
TEST_F(GlacierGridFilesTest, RestartAfterEveryGlacierVanished)
{
    basin_.Add("GlacierizedCells", [](int, int) { return 0.0; });
    basin_.Add("GlacierCodes", [](int, int) { return kNodata; });
    for (const char* input : {"cloudiness", "wind_speed", "air_humidity"})
        basin_.Add(input, 0.5);
    basin_.Add("AspectCorrectedGlobalRadiation", 0.0);
    WriteFiles();
    EXPECT_EQ(Make(Reading()), 0) << log_.Console().substr(0, 3000);
}

TEST_F(GlacierGridFilesTest, FirnMassBalanceAndGlacierSnowFromFiles)
{
    Glaciers();
    for (const char* input : {"cloudiness", "wind_speed", "air_humidity"})
        basin_.Add(input, 0.5);
    basin_.Add("AspectCorrectedGlobalRadiation", 0.0);
    WriteFiles();
    ASSERT_EQ(Make(Reading()), 0) << log_.Console().substr(0, 3000);
    EXPECT_EQ(model_->FirnLevelCount(), 3) << "the stack's levels replace the section's 2";
    // The firn sum and the mass balances over the glacier list's rows (the whole grid on the
    // first process), the firn levels, glacier snow storages and temperatures over the band.
    const bool whole = transport::Rank() == 0;
    const int first = whole ? 1 : basin_.BandFirst(), last = whole ? 4 : basin_.BandLast();
    for (int r = first; r <= last; ++r)
        for (int c = 1; c <= SnowBasin::kCols; ++c)
        {
            SCOPED_TRACE(r * 10 + c);
            const bool inside = basin_.Valid(r, c);
            const bool band = r >= basin_.BandFirst() && r <= basin_.BandLast();
            if (inside && Fraction(r, c) > 0)
            {
                for (int l = 0; l <= 3 && band; ++l)
                    EXPECT_EQ(model_->FirnLevels()[r][c][l], Firn(r, c, l));
                EXPECT_EQ(At(G::kFirnWE, r, c), Firn(r, c, 0));
            }
            if (inside)
            {
                EXPECT_EQ(At(G::kMassBalance, r, c), Balance(r, c));
                EXPECT_EQ(At(G::kOldMassBalance, r, c), OldBalance(r, c));
            }
            if (inside && band)
            {
                EXPECT_EQ(At(G::kSolidOnGlacier, r, c), 1.0 + r);
                EXPECT_EQ(At(G::kLiquidOnGlacier, r, c), 0.5);
                EXPECT_EQ(At(G::kTotalOnGlacier, r, c), 1.5 + r);
            }
        }
    // The corners outside the basin: each mass-balance grid takes the other's value.
    if (whole)
    {
        EXPECT_EQ(At(G::kMassBalance, 1, 1), 12.0);
        EXPECT_EQ(At(G::kOldMassBalance, 1, 1), 12.0);
        EXPECT_EQ(At(G::kMassBalance, 4, 4), 7.0);
        EXPECT_EQ(At(G::kOldMassBalance, 4, 4), 7.0);
    }
    for (int r = basin_.BandFirst(); r <= basin_.BandLast(); ++r)
        for (int c = 1; c <= SnowBasin::kCols; ++c)
            if (basin_.Valid(r, c))
            {
                SCOPED_TRACE(r * 10 + c);
                // A hole of the surface temperature stays a hole (no snow there), as the
                // unbroken run holds it, not a neighbour's value nor the melting point.
                EXPECT_EQ(At(G::kSurfTempOnGlacier, r, c), r == 2 && c == 2 ? -9999.0 : 270.0);
                EXPECT_EQ(At(G::kSnowTempOnGlacier, r, c), 271.0);
            }
    if (whole)
    {
        const auto& list = model_->GlacierListOnFirst().Records();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].cellCount, 3);
    }
}

TEST_F(GlacierGridFilesTest, MissingAndDamagedFiles)
{
    struct Case
    {
        const char* name;
        std::string missing;   // file not written
        std::string stackText; // replaces the firn stack when not empty
        int code;
        std::string text;
    };
    const std::string stack = dir_.File("firnstack.grd");
    const Case cases[] = {
        {"no firn stack", "firnstack.grd", "", errc::GridFileOpen, "error opening " + stack},
        // A grid file is tried again for a second before it is given up.
        {"no mass balance", "gmb.grd", "", errc::GridFileOpen,
         "still error opening " + dir_.File("gmb.grd") + " - no retry."},
        // The header promises three levels, the cells hold two: the values run out in row 4.
        {"fewer levels than the header", "", TextStack(3, 2, Firn), errc::GridFileFormat,
         "error reading ascii stack " + stack + " at row 4, column 1, level 0"},
        {"negative level count", "", TextStack(-1, 0, Firn), errc::GridFileFormat,
         "error reading from " + stack},
    };
    Glaciers();
    basin_.Add("cloudiness", 0.4);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteFiles(c.missing);
        if (!c.stackText.empty())
            WriteFile(stack, c.stackText);
        if (!c.missing.empty())
            std::remove(dir_.File(c.missing).c_str());
        EXPECT_EQ(Make(Reading()), c.code);
        EXPECT_TRUE(Console(c.text));
    }
}

// A first run writes its glacier grids and firn stack after every step (write code 1); a second
// object reads them and starts from the same firn levels, mass balances and glacier snow.
TEST_F(GlacierGridFilesTest, GridsWrittenByARunAreReadBack)
{
    Glaciers();
    Dynamic first;
    first.folder = shared_.Path() + "/";
    first.write = "1";
    ASSERT_EQ(Make(first), 0);
    for (int h = 0; h < 8; ++h)
    {
        Weather(h < 4 ? -2.0 : 4.0, h < 4 ? 3.0 : 0.0);
        Step(ModelDate{0, h + 1, 1, 7, 2002});
    }
    const G::GridId ids[] = {G::kFirnWE,         G::kMassBalance,     G::kOldMassBalance,
                             G::kSolidOnGlacier, G::kLiquidOnGlacier, G::kTotalOnGlacier};
    auto values = [&](std::vector<double>& out)
    {
        out.clear();
        for (int r = basin_.BandFirst(); r <= basin_.BandLast(); ++r)
            for (int c = 1; c <= SnowBasin::kCols; ++c)
                if (basin_.Own(r, c))
                {
                    for (G::GridId id : ids)
                        out.push_back(At(id, r, c));
                    for (int l = 0; l <= 2; ++l)
                        out.push_back(Fraction(r, c) > 0 ? model_->FirnLevels()[r][c][l] : 0.0);
                }
    };
    std::vector<double> written;
    values(written);
    Dynamic second = first;
    second.read = "1";
    second.write = "0";
    ASSERT_EQ(Make(second), 0) << log_.Console().substr(0, 3000);
    EXPECT_EQ(model_->FirnLevelCount(), 2);
    std::vector<double> read;
    values(read);
    ASSERT_EQ(read.size(), written.size());
    double changed = 0;
    for (std::size_t i = 0; i < read.size(); ++i)
    {
        EXPECT_NEAR(read[i], written[i], 1e-5 * std::max(1.0, std::fabs(written[i]))) << i;
        if (written[i] != kNodata)
            changed += std::fabs(written[i]);
    }
    transport::AllReduceSum(&changed, 1);
    EXPECT_GT(changed, 0.0) << "the run left firn, mass balance and glacier snow";
}
} // namespace

// The yearly change of area keeps the whole water of every cell. The stores held per
// unglacierized area (the soil column "SB_2_grid", ponding, interception, the snow a forest
// canopy holds, the ordinary snow cover)
// keep their content per area; the ground a glacier leaves takes its share of them from the
// glacier, the ground it covers hands its share to the glacier. The glacier's water is its
// mass balance over its part of the cell (the snow, firn and ice it gained since the start); the
// runoff storages hold S e / (1 - e) X over a sub-basin. A still, cold step (no melt, no snow)
// then moves water only by the evaluation: the basin's water before = after + the step's glacier
// runoff, within 1e-9, at any process count. The interception store and the canopy's snow load
// count over the unglacierized part like the column: the ice takes what the interception model
// says they held, and takes them whole from a cell it now covers whole.
TEST_F(GlacierDynamicTest, AreaChangeKeepsTheWholeWaterOfEveryCell)
{
    struct Case
    {
        const char* what;
        std::function<double(int, int)> fraction;
        double massBalance;   // mm on every glacier cell before the evaluation
        bool retreat, growth; // some cell's share falls, some rises
        bool toZero, toOne;   // some share falls to 0, some rises to 1
    };
    // Sub-basin 1 (columns 1 and 2) has 7 cells, 0.07 km2: a glacier over all of them shrinks
    // towards the smallest area, 0.0543 km2; one over 2.5 of them grows to it.
    const auto whole = [](int r, int c) { return c <= 2 ? (r == 4 && c == 2 ? 0.1 : 1.0) : 0.0; };
    const auto most = [](int r, int c) { return c <= 2 ? (r == 4 ? 0.3 : 1.0) : 0.0; };
    const Case cases[] = {
        {"retreat to the smallest area, cells emptied", whole, -2000, true, false, true, false},
        {"retreat of partly covered cells", most, -2000, true, false, false, false},
        {"growth over neighbours, cells filled", Fraction, 3000, false, true, false, true},
    };
    Grid fraction = basin_.Add("GlacierizedCells", 0.0);
    Grid codes = basin_.Add("GlacierCodes", 0.0);
    // Distinct contents per cell, so that a store booked at the wrong cell shows.
    Grid soil = basin_.Add("SB_2_grid", [](int r, int c) { return 300.0 + 10 * r + c; });
    Grid pond = basin_.Add("ponding_storage", [](int r, int) { return 0.5 * r; });
    Grid held = basin_.Add("interception_storage0", 0.0);
    Grid load = basin_.Add("Snow_canopy_load", 0.0);
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        // The grids of the case as a new run reads them: whole on the first process.
        Release();
        for (int r = basin_.First(); r <= basin_.Last(); ++r)
            for (int c = 1; c <= SnowBasin::kCols; ++c)
                if (basin_.Valid(r, c))
                {
                    fraction[r][c] = k.fraction(r, c);
                    codes[r][c] = fraction[r][c] > 0 ? 1.0 : kNodata;
                    held[r][c] = fraction[r][c] < 1 ? 0.1 * c : 0.0;
                    load[r][c] = fraction[r][c] < 1 ? 20.0 + 3 * r + c : 0.0;
                }
        ASSERT_EQ(Make(Dynamic{}), 0);
        // The interception model's part, as its GlacierAreaChanged: its stores keep their
        // content per unglacierized area, are emptied where the glacier now covers the cell
        // whole, and say what they held.
        model_->SetGlacierAreaChange(
            [&](int r, int c, double, double f1)
            {
                const double was = held[r][c] + load[r][c];
                if (f1 >= 1)
                    held[r][c] = load[r][c] = 0;
                return was;
            });
        StartBeforeEvaluation();
        for (int r = basin_.First(); r <= basin_.Last(); ++r)
            for (int c = 1; c <= SnowBasin::kCols; ++c)
                if (basin_.Own(r, c))
                {
                    const double f = k.fraction(r, c);
                    At(G::kTotal, r, c) = At(G::kSolid, r, c) = f < 1 ? 40.0 + r : 0.0;
                    At(G::kTotalOnGlacier, r, c) = At(G::kSolidOnGlacier, r, c) = f > 0 ? 7.0 : 0.0;
                    if (f > 0)
                        At(G::kMassBalance, r, c) = k.massBalance;
                }
        const auto water = [&](bool evaluated)
        {
            double w = 0;
            for (int r = basin_.First(); r <= basin_.Last(); ++r)
                for (int c = 1; c <= SnowBasin::kCols; ++c)
                    if (basin_.Own(r, c))
                    {
                        const double f = std::clamp(fraction[r][c], 0.0, 1.0);
                        w += (1 - f) * (soil[r][c] + pond[r][c] + At(G::kTotal, r, c));
                        w += (1 - f) * (held[r][c] + load[r][c]);
                        w += f * At(G::kMassBalance, r, c);
                    }
            if (transport::Rank() == 0)
                for (int s = 1; s <= 2; ++s)
                {
                    w += model_->GlacierShares()[static_cast<std::size_t>(s)].glacierizedArea *
                         StorageWater(s);
                    if (evaluated)
                        w += model_->LastGlacierRunoff(s) * 7;
                }
            transport::AllReduceSum(&w, 1);
            return w;
        };
        std::vector<double> f0(SnowBasin::kRows * SnowBasin::kCols + 5, 0.0);
        for (int r = basin_.First(); r <= basin_.Last(); ++r)
            for (int c = 1; c <= SnowBasin::kCols; ++c)
                if (basin_.Own(r, c))
                    f0[static_cast<std::size_t>(r * SnowBasin::kCols + c)] = fraction[r][c];
        const double before = water(false);
        Step(ModelDate{0, 24, 30, 9, 2002});
        const double after = water(true);
        EXPECT_NEAR(after, before, 1e-9 * std::fabs(before));
        // The kinds of change the case is meant to show.
        double seen[4] = {0, 0, 0, 0};
        for (int r = basin_.First(); r <= basin_.Last(); ++r)
            for (int c = 1; c <= SnowBasin::kCols; ++c)
                if (basin_.Own(r, c))
                {
                    const double a =
                        std::max(0.0, f0[static_cast<std::size_t>(r * SnowBasin::kCols + c)]);
                    const double b = std::max(0.0, fraction[r][c]);
                    seen[0] += b < a;
                    seen[1] += b > a;
                    seen[2] += a > 0 && b == 0;
                    seen[3] += a < 1 && b == 1;
                }
        transport::AllReduceSum(seen, 4);
        EXPECT_EQ(seen[0] > 0, k.retreat);
        EXPECT_EQ(seen[1] > 0, k.growth);
        EXPECT_EQ(seen[2] > 0, k.toZero);
        EXPECT_EQ(seen[3] > 0, k.toOne);
    }
}

// A glacier grid may run past the basin's edge: corner (1, 1) outside the basin carries glacier
// 1's code (and a share). The glacier list reads the codes of a cell's neighbours over the whole
// grid, so that code keeps row 2, column 1 (share 1, its other neighbours glacier 1 too) off the
// glacier's border, where the retreat takes area: it stays whole at any process count, while the
// cells on the border lose area. The first process holds that corner only during an evaluation
// (from two processes on); no process owns it, so no gather brings it back. No firn, so that
// every border cell can change; the mass balance of -2000 mm takes the glacier (5.6 cells)
// towards the smallest area (5.43 cells).
TEST_F(GlacierDynamicTest, CodeOutsideTheBasinKeepsACellOffTheBorderAtAnyProcessCount)
{
    const auto most = [](int r, int c) { return c <= 2 ? (r == 4 ? 0.3 : 1.0) : 0.0; };
    Grid fraction = basin_.Add("GlacierizedCells", most);
    Grid codes =
        basin_.Add("GlacierCodes", [&](int r, int c) { return most(r, c) > 0 ? 1.0 : kNodata; });
    if (basin_.First() == 1)
    {
        fraction[1][1] = 1;
        codes[1][1] = 1;
    }
    Dynamic s;
    s.firnLine = "2 2500 2";
    ASSERT_EQ(Make(s), 0);
    StartBeforeEvaluation();
    for (int r = 1; r <= SnowBasin::kRows; ++r)
        for (int c = 1; c <= SnowBasin::kCols; ++c)
            if (basin_.Own(r, c) && most(r, c) > 0)
                At(G::kMassBalance, r, c) = -2000;
    Step(ModelDate{0, 24, 30, 9, 2002});
    ExpectGlacierGridsOverBandAndHalo();
    double lost = 0;
    for (int r = 1; r <= SnowBasin::kRows; ++r)
        for (int c = 1; c <= SnowBasin::kCols; ++c)
            if (basin_.Own(r, c))
                lost += most(r, c) - fraction[r][c];
    transport::AllReduceSum(&lost, 1);
    EXPECT_NEAR(lost, 5.6 - 5.43, 1e-6) << "the retreat to the smallest area";
    if (basin_.Own(2, 1))
    {
        EXPECT_EQ(fraction[2][1], 1.0) << "no border cell";
    }
    if (basin_.Own(2, 2))
    {
        EXPECT_LT(fraction[2][2], 1.0) << "a border cell";
    }
}

// With the snow slides (method 8) the first process keeps the glacier shares whole, as the
// slide pass reads them over all rows every step; the codes it holds over its band and halo.
// The slides move snow between the cells and both covers by the cells' shares: on steep ground
// (40 degrees) with snow on both covers, a cold step's slides keep the snow water of the basin
// (ordinary cover over 1 - f, glacier snow over f) at any process count.
TEST_F(GlacierDynamicTest, SlidesKeepTheSharesWholeOnTheFirstProcess)
{
    Glaciers();
    Grid slope = basin_.Pool()[basin_.Pool().Find("slope_angle", false)].grid;
    for (int r = basin_.First(); r <= basin_.Last(); ++r)
        for (int c = 1; c <= SnowBasin::kCols; ++c)
            if (basin_.Valid(r, c))
                slope[r][c] = 40;
    for (const char* id : {"slidefraction1", "slidefraction2", "slidefraction3", "slidefraction4"})
        basin_.Add(id, 0.25);
    Dynamic s;
    s.snowMethod = 8;
    ASSERT_EQ(Make(s), 0);
    ExpectGlacierGridsOverBandAndHalo({"GlacierCodes"});
    const GridPoolEntry& shares = basin_.Pool()[model_->FindGrid("GlacierizedCells", false)];
    EXPECT_EQ(shares.firstRow, basin_.First());
    EXPECT_EQ(shares.lastRow, basin_.Last());
    for (int r = basin_.First(); r <= basin_.Last(); ++r)
        EXPECT_NE(shares.grid[r], nullptr) << "row " << r;
    for (int r = basin_.BandFirst(); r <= basin_.BandLast(); ++r)
        for (int c = 1; c <= SnowBasin::kCols; ++c)
            if (basin_.Own(r, c))
            {
                At(G::kTotal, r, c) = At(G::kSolid, r, c) = 50;
                At(G::kTotalOnGlacier, r, c) = At(G::kSolidOnGlacier, r, c) =
                    Fraction(r, c) > 0 ? 30 : 0;
            }
    const auto water = [&]
    {
        double w = 0;
        for (int r = basin_.BandFirst(); r <= basin_.BandLast(); ++r)
            for (int c = 1; c <= SnowBasin::kCols; ++c)
                if (basin_.Own(r, c))
                {
                    const double f = Fraction(r, c);
                    w += (1 - f) * At(G::kTotal, r, c) + f * At(G::kTotalOnGlacier, r, c);
                }
        transport::AllReduceSum(&w, 1);
        return w;
    };
    Weather(-10, 0);
    const ModelDate d{0, 1, 5, 2, 2002};
    model_->RunStep(d);
    const double before = water();
    model_->StepEnd(d);
    EXPECT_NEAR(water(), before, 1e-9 * before);
    double moved = 0;
    for (int r = basin_.BandFirst(); r <= basin_.BandLast(); ++r)
        for (int c = 1; c <= SnowBasin::kCols; ++c)
            if (basin_.Own(r, c))
                moved += At(G::kInputMass, r, c);
    transport::AllReduceSum(&moved, 1);
    EXPECT_GT(moved, 0) << "the slides moved snow";
}

// A sub-basin whose glaciers are all gone at the evaluation (here: their cells cleared before
// it) can keep no water in its runoff storages: what they held after the step's outflow leaves
// with the step's glacier runoff. With no melt the storages' water before the step,
// S e / (1 - e) X summed over the three, is the step's runoff, and they end empty.
TEST_F(GlacierDynamicTest, StoragesOfASubbasinWithoutGlacierLeaveAsRunoff)
{
    Grid fraction = basin_.Add("GlacierizedCells", [](int r, int c) { return Fraction(r, c); });
    basin_.Add("GlacierCodes", [](int r, int c) { return Fraction(r, c) > 0 ? 1.0 : kNodata; });
    ASSERT_EQ(Make(Dynamic{}), 0);
    StartBeforeEvaluation();
    const double S = model_->GlacierShares()[1].Share();
    ASSERT_NEAR(S, 2.5 / 7, 1e-12);
    const double before = S * StorageWater(1);
    // Every cell each process holds (the first process its band and halo).
    for (int r = std::max(1, basin_.BandFirst() - 1);
         r <= std::min(SnowBasin::kRows, basin_.BandLast() + 1); ++r)
        for (int c = 1; c <= SnowBasin::kCols; ++c)
            if (basin_.Valid(r, c))
                fraction[r][c] = 0;
    Step(ModelDate{0, 24, 30, 9, 2002});
    EXPECT_EQ(model_->GlacierShares()[1].Share(), 0.0);
    EXPECT_EQ(model_->IceStorage()[1] + model_->FirnStorage()[1] + model_->SnowOnIceStorage()[1],
              0.0);
    if (transport::Rank() == 0)
    {
        EXPECT_NEAR(model_->LastGlacierRunoff(1), before, 1e-12 * before);
        EXPECT_EQ(qgWater_[1], model_->LastGlacierRunoff(1));
    }
}

// Every glacier of sub-basin 1 vanishes at the evaluation (its ice half of what the ground it
// leaves takes: soil column 'column' mm under 2.5 cells of glacier), so its runoff storages
// drain in that step and pay the rest out of what they hand on: water closes over the step
// (the soil, the glacier's ice and the storages before = the soil after + the step's glacier
// runoff), unless the storages held less than the rest. Only that unpaid rest is made water; it
// waits in the state's pending line for the next step's "_beyond_ice", and one WARNING says
// how much, once, also when the storages held nothing.
TEST_F(GlacierDynamicTest, EveryGlacierOfASubbasinVanishingPaysTheGroundFromItsStorages)
{
    struct Case
    {
        const char* what;
        double column; // mm per unglacierized area under the glacier
        bool storages; // the runoff storages hold water (else 0)
        bool unpaid;   // the storages hold less than the ground lacks
    };
    const Case cases[] = {
        {"storages pay all", 10, true, false},
        {"storages pay a part", 40, true, true},
        {"storages empty", 10, false, true},
    };
    Grid fraction = basin_.Add("GlacierizedCells", [](int r, int c) { return Fraction(r, c); });
    Grid codes = basin_.Add("GlacierCodes", 0.0);
    Grid soil = basin_.Add("SB_2_grid", 0.0);
    const double cell = 100.0 * 100.0;          // m2
    const double mm = 1e6 * 0.85 / cell * 1000; // million m3 of ice in mm over one cell
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        const std::size_t warnings = Count("no store held");
        const std::size_t paying = Count("out of the water they hand on in this step");
        // The grids of the case as a new run reads them: whole on the first process.
        Release();
        for (int r = basin_.First(); r <= basin_.Last(); ++r)
            for (int c = 1; c <= SnowBasin::kCols; ++c)
                if (basin_.Valid(r, c))
                {
                    fraction[r][c] = Fraction(r, c);
                    codes[r][c] = Fraction(r, c) > 0 ? 1.0 : kNodata;
                    soil[r][c] = k.column;
                }
        ASSERT_EQ(Make(Dynamic{}), 0);
        StartBeforeEvaluation();
        if (!k.storages)
            model_->IceStorage()[1] = model_->FirnStorage()[1] = model_->SnowOnIceStorage()[1] = 0;
        double volume =
            transport::Rank() == 0 ? model_->GlacierListOnFirst().Records()[0].oldVolume * mm : 0.0;
        transport::Broadcast(&volume, sizeof volume, 0);
        // mm over one cell summed over the glacier's 2.5 cells.
        const double ground = 2.5 * k.column, ice = ground / 2, lacking = ground - ice;
        const double B = (ice - volume) / 2.5;
        const double held = 2.5 * StorageWater(1);
        const double unpaid = std::max(0.0, lacking - held);
        ASSERT_EQ(unpaid > 0, k.unpaid);
        for (int r = basin_.First(); r <= basin_.Last(); ++r)
            for (int c = 1; c <= SnowBasin::kCols; ++c)
                if (basin_.Own(r, c) && Fraction(r, c) > 0)
                    At(G::kMassBalance, r, c) = B;
        // mm over one cell summed over the basin: the ground's water over its unglacierized
        // part, the glacier's (its ice at the last evaluation and its cells' balance since), the
        // storages' and the glacier runoff handed on.
        const auto water = [&](bool evaluated)
        {
            double w = 0;
            for (int r = basin_.First(); r <= basin_.Last(); ++r)
                for (int c = 1; c <= SnowBasin::kCols; ++c)
                    if (basin_.Own(r, c))
                    {
                        const double f = std::clamp(fraction[r][c], 0.0, 1.0);
                        w += (1 - f) * soil[r][c] + f * At(G::kMassBalance, r, c);
                    }
            if (transport::Rank() == 0)
            {
                w += evaluated ? 7 * model_->LastGlacierRunoff(1) : volume;
                w += model_->GlacierShares()[1].glacierizedArea * StorageWater(1);
            }
            transport::AllReduceSum(&w, 1);
            return w;
        };
        const double before = water(false);
        Step(ModelDate{0, 24, 30, 9, 2002});
        ASSERT_EQ(model_->GlacierShares()[1].Share(), 0.0) << "the glacier vanished";
        EXPECT_NEAR(water(true) - before, unpaid, 1e-9 * before) << "water made";
        // The state carries the rest to the next step's "_beyond_ice".
        const std::string path = dir_.File("state_vanished_" + std::to_string(transport::Rank()));
        std::FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        model_->WriteStateSection(f);
        std::fclose(f);
        if (transport::Rank() == 0)
        {
            std::ifstream in(path);
            std::string line;
            double pending = 0;
            while (std::getline(in, line))
                if (line.find("water beyond their ice") != std::string::npos && line[0] == '1')
                    pending = std::stod(line.substr(line.find('\t', 2) + 1));
            EXPECT_NEAR(pending, unpaid, 1e-9 * ground);
            EXPECT_EQ(Count("out of the water they hand on in this step"), paying + 1);
        }
        Step(ModelDate{0, 1, 1, 10, 2002});
        if (transport::Rank() != 0)
            continue;
        EXPECT_EQ(Count("no store held"), warnings + (k.unpaid ? 1 : 0));
        if (k.unpaid)
        {
            // "...: <m3> m3 no store held".
            const std::string text = log_.Console();
            const std::size_t at = text.rfind(" m3 no store held");
            ASSERT_NE(at, std::string::npos);
            const std::size_t from = text.rfind(' ', at - 1) + 1;
            EXPECT_NEAR(std::stod(text.substr(from, at - from)), unpaid / 1000 * cell,
                        1e-4 * ground);
        }
    }
}

// The glaciers' volumes and areas after a yearly change go into the state section and come
// back to the bit in the next run (whose list starts from the volume-area relation of the
// areas it reads), so that the ice the next change pays from continues.
TEST_F(GlacierDynamicTest, GlacierVolumesContinueAcrossARestart)
{
    Glaciers();
    basin_.Add("SB_2_grid", 250.0);
    ASSERT_EQ(Make(Dynamic{}), 0);
    Weather(-10, 0);
    Step(ModelDate{0, 23, 30, 9, 2002});
    for (int r = basin_.First(); r <= basin_.Last(); ++r)
        for (int c = 1; c <= SnowBasin::kCols; ++c)
            if (basin_.Own(r, c) && Fraction(r, c) > 0)
                At(G::kMassBalance, r, c) = 3000;
    Step(ModelDate{0, 24, 30, 9, 2002});
    const std::string path = dir_.File("state_" + std::to_string(transport::Rank()));
    const auto write = [&](const std::string& to)
    {
        std::FILE* f = std::fopen(to.c_str(), "w");
        ASSERT_NE(f, nullptr);
        model_->WriteStateSection(f);
        std::fclose(f);
    };
    write(path);
    const auto records = model_->GlacierListOnFirst().Records();
    ASSERT_EQ(Make(Dynamic{}), 0);
    if (transport::Rank() == 0)
    {
        ASSERT_EQ(records.size(), model_->GlacierListOnFirst().Records().size());
        EXPECT_NE(records[0].oldVolume, model_->GlacierListOnFirst().Records()[0].oldVolume)
            << "the relation alone gives another volume";
    }
    model_->ReadStateSection(path.c_str(), true, true);
    if (transport::Rank() == 0)
        for (std::size_t k = 0; k < records.size(); ++k)
        {
            const glacier::GlacierRecord& g = model_->GlacierListOnFirst().Records()[k];
            EXPECT_EQ(g.oldVolume, records[k].oldVolume);
            EXPECT_EQ(g.volume, records[k].oldVolume);
            EXPECT_EQ(g.oldArea, records[k].oldArea);
        }
    write(path + "_again");
    std::ifstream a(path), b(path + "_again");
    std::stringstream ta, tb;
    ta << a.rdbuf();
    tb << b.rdbuf();
    EXPECT_EQ(ta.str(), tb.str());
}
