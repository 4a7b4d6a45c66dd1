// The snow model with the layered snow stack on the 4 x 4 test basin, at 1 to 4 processes: the
// stacks (registered here as the soil model registers them) follow the snow cover through
// daily steps of three methods and the slide resync, and the snow dump files (names, bytes,
// maximum count, -closeAfterDump, threads).

#include "core/errors.h"
#include "core/memory_handling.h"
#include "core/process/transport.h"
#include "tables/soil.h"
#include "tests/snow/snow_fixture.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

namespace
{

using G = schneemodellklasse;
constexpr double E = -9999;

// File name -> contents of every file of a folder.
std::map<std::string, std::string> Files(const std::string& dir)
{
    std::map<std::string, std::string> out;
    for (const auto& f : std::filesystem::directory_iterator(dir))
        out[f.path().filename().string()] = ReadFile(f.path().string());
    return out;
}

class LayeredSnowTest : public ::testing::Test
{
  protected:
    LayeredSnowTest() : basin_(&log_.Log()) { holder_.SetPool(&basin_.Pool()); }
    ~LayeredSnowTest() override
    {
        if (model_)
            model_->DeleteModule();
    }

    void SetUp() override
    {
        if (!basin_.Fits())
            GTEST_SKIP() << "layouts for at most 4 processes";
        temperature_ = basin_.Add("temperature", 0.0);
        precipitation_ = basin_.Add("precipitation", 0.0);
    }

    // The soil model's stacks of n layers at a cold start (empty, U = n), and a snow-type table
    // of one type whose layers hold thickness m at density kg/m3.
    void AddStacks(int n, double thickness, double density)
    {
        n_ = n;
        for (const char* id : {"SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid",
                               "SnowLayerThickness", "SnowDensity", "Temperature_Stack_Snow"})
        {
            auto& s = stacks_.emplace_back(std::make_unique<OwnedStack>(holder_));
            Stack st =
                s->Allocate(basin_.First(), basin_.Last(), SnowBasin::kCols, n, SnowBasin::kRows);
            const bool empty = std::strcmp(id, "SnowWaterEquivalentSolid") != 0 &&
                               std::strcmp(id, "SnowWaterEquivalentLiquid") != 0;
            for (int r = basin_.First(); r <= basin_.Last(); ++r)
                for (int c = 1; c <= SnowBasin::kCols; ++c)
                    for (int k = 1; k <= n; ++k)
                        st[r][c][k] = empty ? E : 0.0;
            holder_.RegisterGrid(basin_.Pool().FirstFreeEntry(), std::string(id) + ".stk", nullptr,
                                 st, n, id, 0, basin_.First(), basin_.Last());
        }
        upper_ = basin_.Add("upperIndexSnow", static_cast<double>(n));
        table_.clear();
        table_.emplace_back().Code = 1;
        SoilEntry& type = table_.emplace_back();
        type.Code = 1;
        type.LayerCount = n;
        type.thickness.assign(static_cast<std::size_t>(n) + 1, thickness);
        type.DryDensity.assign(static_cast<std::size_t>(n) + 1, density);
    }
    Stack StackOf(const char* id) { return basin_.Pool()[basin_.Pool().Find(id, true)].stack; }

    int Make(const std::string& control, bool layered = true)
    {
        if (model_)
            model_->DeleteModule();
        model_.reset();
        const std::string file = ControlFileBuilder().Raw(control).WriteTo(dir_.File("c.txt"));
        int error = -1;
        model_ = std::make_unique<schneemodellklasse>(error, &log_.Log(), basin_.Settings(file));
        if (error != 0)
            return error;
        model_->LinkInputGrids(false);
        model_->SetHeatTransferActive(true);
        model_->LinkSnowStackGrids(layered, table_.data(), -1.5);
        return 0;
    }
    void Fill(Grid g, double v)
    {
        for (int r = basin_.First(); r <= basin_.Last(); ++r)
            for (int c = 1; c <= SnowBasin::kCols; ++c)
                if (basin_.Valid(r, c))
                    g[r][c] = v;
    }
    Grid Rows(const char* id) { return basin_.Pool()[basin_.Pool().Find(id, false)].grid; }
    std::vector<std::pair<int, int>> OwnCells() const
    {
        std::vector<std::pair<int, int>> cells;
        for (int r = basin_.BandFirst(); r <= basin_.BandLast(); ++r)
            for (int c = 1; c <= SnowBasin::kCols; ++c)
                if (basin_.Own(r, c))
                    cells.emplace_back(r, c);
        return cells;
    }
    // Sets one cell's layers 1..n (solid, liquid, thickness; density from them) and U.
    void SetCell(int r, int c, const std::vector<double>& S, const std::vector<double>& L,
                 const std::vector<double>& H, const std::vector<double>& T, double U)
    {
        Stack s = StackOf("SnowWaterEquivalentSolid"), l = StackOf("SnowWaterEquivalentLiquid");
        Stack h = StackOf("SnowLayerThickness"), d = StackOf("SnowDensity");
        Stack t = StackOf("Temperature_Stack_Snow");
        s[r][c][0] = l[r][c][0] = 0;
        for (int k = 1; k <= n_; ++k)
        {
            const auto i = static_cast<std::size_t>(k - 1);
            s[r][c][k] = S[i];
            l[r][c][k] = L[i];
            h[r][c][k] = H[i];
            d[r][c][k] = H[i] > 0 ? (S[i] + L[i]) / (H[i] * 1000) : E;
            t[r][c][k] = T[i];
            s[r][c][0] += S[i];
        }
        upper_[r][c] = U;
    }

    CapturedLog log_;
    TempDir dir_;
    SnowBasin basin_;
    modelobject holder_;
    std::vector<std::unique_ptr<OwnedStack>> stacks_;
    std::vector<SoilEntry> table_;
    Grid upper_ = nullptr;
    int n_ = 0;
    std::unique_ptr<schneemodellklasse> model_;
    Grid temperature_ = nullptr;
    Grid precipitation_ = nullptr;
};

// The section of a method with a liquid holding capacity of 0.1 (so that methods 3 and 5 have
// water to refreeze).
std::string Section(int method, int step)
{
    std::string text = SnowBasin::Section(method, step).Text();
    const std::string cwh = "0      CWH";
    text.replace(text.find(cwh), cwh.size(), "0.1    CWH");
    return text;
}

// --- the stack follows the snow cover ------------------------------------------------------------

TEST_F(LayeredSnowTest, StackFollowsTheCoverInDailySteps)
{
    basin_.Add("cloudiness", 0.4);
    basin_.Add("wind_speed", 2.0);
    basin_.Add("air_humidity", 0.85);
    Grid radiation = basin_.Add("AspectCorrectedGlobalRadiation", 0.0);
    Grid night = basin_.Add("temperature_night", 0.0);
    Grid evaporation = basin_.Add("snow_evaporation", 0.0);
    // 5 mm per layer below the top, so the pack spreads over the five layers. (Stack-only pool
    // entries end the optional grid look-ups, so the inputs come first, as in a run.)
    AddStacks(5, 0.05, 100);
    for (int method : {1, 3, 5})
    {
        SCOPED_TRACE("method " + std::to_string(method));
        ASSERT_EQ(Make(Section(method, 1440)), 0) << log_.Console();
        Stack S = StackOf("SnowWaterEquivalentSolid"), L = StackOf("SnowWaterEquivalentLiquid");
        Grid solid = model_->GridRows(G::kSolid);
        for (auto [r, c] : OwnCells())
        {
            for (int k = 0; k <= 5; ++k)
                S[r][c][k] = L[r][c][k] = 0;
            upper_[r][c] = 5;
        }
        double worst = 0, melt = 0, top = 0, sublimation = 0;
        for (int k = 0; k < 70; ++k)
        {
            const double day = -5 + 0.15 * k + 4 * std::sin(k * 0.7);
            Fill(temperature_, day);
            Fill(night, day - 5);
            Fill(radiation, 4000.0 * (k % 5));
            for (int r = basin_.First(); r <= basin_.Last(); ++r)
                for (int c = 1; c <= SnowBasin::kCols; ++c)
                    if (basin_.Valid(r, c))
                        precipitation_[r][c] = k % 4 != 3 ? 2.0 + c : 0.0;
            // The evapotranspiration takes snow evaporation from the storage before the step;
            // under the energy balance (method 5) it leaves the snow alone, and the cell
            // computation sublimates and writes "snow_evaporation" itself.
            if (method != 5)
                for (auto [r, c] : OwnCells())
                {
                    evaporation[r][c] = k % 3 == 0 ? std::min(0.3, solid[r][c]) : 0.0;
                    solid[r][c] -= evaporation[r][c];
                }
            const ModelDate d{0, 24, 1 + k % 28, 1 + k / 28, 2002};
            model_->RunStep(d);
            for (auto [r, c] : OwnCells())
            {
                worst = std::max(worst, std::fabs(S[r][c][0] - solid[r][c]));
                double sum = 0;
                for (int l = 1; l <= 5; ++l)
                    sum += S[r][c][l];
                worst = std::max(worst, std::fabs(S[r][c][0] - sum));
                melt += L[r][c][0];
                top = std::max(top, S[r][c][1]);
                sublimation += std::fabs(evaporation[r][c]);
            }
            model_->StepEnd(d);
        }
        EXPECT_LT(worst, 1e-9);
        // With heat transfer and the layered model the energy balance leaves the melt to the
        // soil model's stack.
        if (method != 5)
        {
            EXPECT_GT(melt, 1.0);
        }
        EXPECT_GT(top, 1.0) << "the top layer took the overflow";
        EXPECT_GT(sublimation, 0.1);
    }
}

// A daily step computes a night and a day part, each splitting the whole step's precipitation
// at its own temperature and adding its weighted snow to the pack. The soil column under the
// pack takes the step's rain from the rain grid beside the pack's release, so per cell
//   P = change of the pack (levels 1..n) + release (level 0 of the liquid stack) + rain grid,
// and the snow and rain grids split P. Cases: night and day on either side of the rain/snow
// threshold (each way), both in the transition zone, all snow, all rain on a melting pack.
TEST_F(LayeredSnowTest, PackClosesItsWaterBalanceInADailyStep)
{
    Grid night = basin_.Add("temperature_night", 0.0);
    AddStacks(3, 0.1, 100);
    ASSERT_EQ(Make(Section(1, 1440)), 0) << log_.Console();
    Stack S = StackOf("SnowWaterEquivalentSolid"), L = StackOf("SnowWaterEquivalentLiquid");
    Grid solid = model_->GridRows(G::kSolid), liquid = model_->GridRows(G::kLiquid);
    Grid total = model_->GridRows(G::kTotal);
    Grid snow = model_->GridRows(G::kSnowFraction), rain = model_->GridRows(G::kRainFraction);
    struct Case
    {
        const char* name;
        double night, day; // degC (T0R 0, transzone 1)
        double P;          // mm per day
    };
    const Case cases[] = {
        {"snow at night, rain by day", -5, 3, 16},      {"rain at night, snow by day", 3, -5, 16},
        {"both in the transition zone", -0.5, 0.5, 12}, {"snow all day", -6, -2, 10},
        {"rain all day on a melting pack", 2, 4, 8},
    };
    const ModelDate d{0, 24, 28, 1, 2002};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        Fill(night, k.night);
        Fill(temperature_, k.day);
        Fill(precipitation_, k.P);
        std::vector<double> before;
        for (auto [r, c] : OwnCells())
        {
            // A pack of 14 mm in the lower two levels, the same in the snow cover's storages.
            SetCell(r, c, {0, 4, 10}, {0, 0, 0}, {E, 0.04, 0.1}, {E, -2, -3}, 2);
            solid[r][c] = total[r][c] = 14;
            liquid[r][c] = 0;
            before.push_back(14);
        }
        model_->RunStep(d);
        // Both parts weigh in: the case would hide a part of no weight.
        ASSERT_GT(model_->NightShare(), 0.2);
        ASSERT_GT(model_->DayShare(), 0.2);
        std::size_t i = 0;
        for (auto [r, c] : OwnCells())
        {
            double pack = 0;
            for (int l = 1; l <= 3; ++l)
                pack += S[r][c][l] + L[r][c][l];
            EXPECT_NEAR(snow[r][c] + rain[r][c], k.P, 1e-9) << "cell " << r << " " << c;
            EXPECT_NEAR(pack - before[i++] + L[r][c][0] + rain[r][c], k.P, 1e-9)
                << "cell " << r << " " << c << ": the pack gained " << pack - 14 << " mm, released "
                << L[r][c][0] << " mm and handed on " << rain[r][c] << " mm of rain";
        }
        model_->StepEnd(d);
    }
}

TEST_F(LayeredSnowTest, SlidesResyncTheStackFromTheMiddleTemperature)
{
    AddStacks(3, 0.1, 100);
    for (int k = 1; k <= 4; ++k)
        basin_.Add("slidefraction" + std::to_string(k), 0.25);
    ASSERT_EQ(Make(SnowBasin::Section(8).Text()), 0) << log_.Console();
    Fill(temperature_, -5);
    const auto cells = OwnCells();
    ASSERT_GE(cells.size(), 3u);
    Grid solid = model_->GridRows(G::kSolid), total = model_->GridRows(G::kTotal);
    for (auto [r, c] : cells)
    {
        SetCell(r, c, {0, 4, 10}, {0, 0, 0}, {E, 0.04, 0.1}, {E, -2, -6}, 2);
        solid[r][c] = total[r][c] = 14;
    }
    const ModelDate d{0, 1, 5, 2, 2002};
    model_->RunStep(d);
    // As a slide would: 3 mm land on the first cell, 1 mm leaves the second, 0.0004 mm (within
    // the tolerance) the third.
    const double change[3] = {3, -1, 0.0004};
    for (std::size_t i = 0; i < 3; ++i)
    {
        auto [r, c] = cells[i];
        solid[r][c] += change[i];
        total[r][c] += change[i];
    }
    model_->StepEnd(d);
    Stack S = StackOf("SnowWaterEquivalentSolid"), H = StackOf("SnowLayerThickness");
    Stack T = StackOf("Temperature_Stack_Snow");
    for (auto [r, c] : cells)
        EXPECT_LE(std::fabs(S[r][c][0] - solid[r][c]), 0.0005) << r << " " << c;
    auto [r0, c0] = cells[0];
    // Layer 2 (room for 6 mm) takes 3 mm at Tn = T[floor((2 + 3) / 2)] - 1.5 = -3.5 degC.
    EXPECT_NEAR(S[r0][c0][2], 7, 1e-12);
    EXPECT_NEAR(T[r0][c0][2], (4 * -2.0 + 3 * -3.5) / 7, 1e-12);
    EXPECT_NEAR(H[r0][c0][2], 0.07, 1e-12);
    auto [r1, c1] = cells[1];
    EXPECT_NEAR(S[r1][c1][2], 3, 1e-12);
    EXPECT_NEAR(H[r1][c1][2], 0.03, 1e-12);
    auto [r2, c2] = cells[2];
    EXPECT_EQ(S[r2][c2][0], 14);
}

TEST_F(LayeredSnowTest, GlacierSurfaceLeavesTheStack)
{
    AddStacks(3, 0.1, 100);
    ASSERT_EQ(Make(SnowBasin::Section(1).Text()), 0);
    auto [r, c] = OwnCells().front();
    Stack S = StackOf("SnowWaterEquivalentSolid");
    model_->UpdateSnowStack(r, c, true, 1.0, 5.0, -3, snow::StackWater::Plain);
    model_->UpdateSnowStack(r, c, true, 1.0, -5.0, -3, snow::StackWater::Plain);
    EXPECT_EQ(S[r][c][3], 0);
    EXPECT_EQ(upper_[r][c], 3);
    // The weight multiplies the amount: 0.25 x 8 mm.
    model_->UpdateSnowStack(r, c, false, 0.25, 8.0, -3, snow::StackWater::Plain);
    EXPECT_EQ(S[r][c][3], 2);
}

TEST_F(LayeredSnowTest, MissingStackFailsAsARequiredGrid)
{
    // A table of one snow type: entry 0 holds the count, entry 1 the type.
    table_.emplace_back().Code = 1;
    table_.emplace_back();
    ASSERT_EQ(Make(SnowBasin::Section(1).Text(), false), 0);
    EXPECT_FALSE(model_->IsLayeredSnowActive());
    EXPECT_CODE(errc::RequiredGridMissing, model_->LinkSnowStackGrids(true, table_.data(), 0));
}

// --- snow dump files -----------------------------------------------------------------------------

class SnowDumpTest : public LayeredSnowTest
{
  protected:
    // Three-layer stacks; the first own cells get a filled layer above an empty one (swes(1)),
    // liquid in an empty layer 2 (swel(2)), and again swes(1).
    void Prepare(bool layered = true)
    {
        AddStacks(3, 0.1, 100);
        ASSERT_EQ(Make(SnowBasin::Section(1).Text(), layered), 0) << log_.Console();
        Fill(temperature_, -5);
        const auto cells = OwnCells();
        ASSERT_GE(cells.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i)
        {
            auto [r, c] = cells[i];
            if (i == 1)
                SetCell(r, c, {0, 0, 10}, {0, 0.5, 0}, {E, E, 0.1}, {E, E, -1}, 3);
            else
                SetCell(r, c, {10, 0, 10}, {0, 0, 0}, {0.1, E, 0.1}, {-1, E, -1}, 1);
        }
    }
    std::string Name(std::size_t i, const std::string& checks) const
    {
        auto [r, c] = OwnCells()[i];
        return "MPI_" + std::to_string(transport::Rank()) + "_" + checks + "dump_row_" +
               std::to_string(r) + "_col_" + std::to_string(c) + "_2003011506.dmp";
    }
    const ModelDate date_{0, 6, 15, 1, 2003};
};

void Double(std::string& out, double v)
{
    char b[8];
    std::memcpy(b, &v, 8);
    out.append(b, 8);
}
void Int32(std::string& out, std::int32_t v)
{
    char b[4];
    std::memcpy(b, &v, 4);
    out.append(b, 4);
}

// The dump file of a cell prepared with a filled layer above an empty one (swes(1)), method 1,
// air -5 degC, 15 January 2003 06 h: items 1 to 14 and the date, 4 x 4 + 10 doubles and 5
// int32, little-endian.
std::string FilledAboveEmptyImage(int r, int c)
{
    std::string expected;
    for (double v : {20.0, 10.0, 0.0, 10.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.1, E, 0.1, 0.0, 0.1, E, 0.1})
        Double(expected, v);
    Double(expected, 1);        // upper snow index
    Double(expected, E);        // no "snow_evaporation" grid
    for (int i = 0; i < 3; ++i) // solid, liquid, total storage
        Double(expected, 0);
    Double(expected, -5);                   // temperature
    Double(expected, 0.2);                  // land-use albedo of a snow-free cell
    Double(expected, 1);                    // "landuse1"
    Double(expected, 2400.0 - 100 * r + c); // elevation
    Double(expected, 0);                    // water input
    for (std::int32_t v : {0, 6, 15, 1, 2003})
        Int32(expected, v);
    return expected;
}

TEST_F(SnowDumpTest, FileNamesAndBytes)
{
    Prepare();
    model_->SetDumpOptions(true, false, false, 0);
    TempDir out;
    {
        WorkingDirectory cwd(out.Path());
        model_->RunStep(date_);
    }
    const auto files = Files(out.Path());
    ASSERT_EQ(files.size(), 3u);
    ASSERT_EQ(files.count(Name(0, "swes(1)_")), 1u);
    ASSERT_EQ(files.count(Name(1, "swel(2)_")), 1u);
    ASSERT_EQ(files.count(Name(2, "swes(1)_")), 1u);
    // Method 1, one land-use layer, no glacier, lakes, wind or radiation correction: items 1
    // to 14 and the date, 4 x 4 + 10 doubles and 5 int32, little-endian.
    auto [r, c] = OwnCells()[0];
    const std::string expected = FilledAboveEmptyImage(r, c);
    EXPECT_EQ(expected.size(), 228u);
    EXPECT_EQ(files.at(Name(0, "swes(1)_")), expected);
    EXPECT_EQ(model_->DumpFileCount(), 3);
}

TEST_F(SnowDumpTest, SizesOfTheConditionalItems)
{
    struct Case
    {
        std::string name;
        int method;
        bool lakes, correction;
        std::size_t doubles;
    };
    basin_.Add("cloudiness", 0.4);
    basin_.Add("wind_speed", 2.0);
    basin_.Add("air_humidity", 0.85);
    basin_.Add("AspectCorrectedGlobalRadiation", 0.0);
    basin_.Add("lake_codes", 1.0);
    basin_.Add("ponding_storage", 2.0);
    Grid correction = basin_.Add("radiation_correction", 1.1);
    AddStacks(3, 0.1, 100);
    const Case cases[] = {
        {"n = 3 alone", 1, false, false, 26},
        {"energy balance: item 17 and wind", 5, false, false, 26 + 6 + 1},
        {"lakes: item 19", 1, true, false, 26 + 2},
        {"wind of the temperature-wind index: item 20", 2, false, false, 26 + 1},
        {"radiation correction: item 21", 1, false, true, 26 + 1},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        std::string text = SnowBasin::Section(k.method).Text();
        if (k.lakes)
            text += "[lake_model]\n1\n";
        ASSERT_EQ(Make(text), 0) << log_.Console();
        if (k.lakes)
            model_->InitLakes("[lake_model]");
        if (k.correction)
            model_->SetRadiationCorrection(correction);
        auto [r, c] = OwnCells().front();
        EXPECT_EQ(model_->SnowDumpBytes(r, c, date_).size(), k.doubles * 8 + 20);
    }
}

TEST_F(SnowDumpTest, MaximumCountAndRepairEntries)
{
    Prepare();
    model_->SetDumpOptions(true, false, true, 2);
    TempDir out;
    {
        WorkingDirectory cwd(out.Path());
        model_->RunStep(date_);
    }
    const auto files = Files(out.Path());
    EXPECT_EQ(files.size(), 2u);
    EXPECT_EQ(files.count(Name(0, "swes(1)_")), 1u);
    EXPECT_EQ(files.count(Name(1, "swel(2)_")), 1u);
    EXPECT_EQ(model_->DumpFileCount(), 3);
    if (transport::Rank() != 0)
        return;
    const std::string console = log_.Console();
    const std::string repair = "\n ---- Snow model: command line option -repairAfterDump active! "
                               "--------\nnothing to here";
    const std::string maximum =
        "\n ---- Snow model: command line option -dumpmode:<maxDumpFiles> with maxDumpFiles=2 "
        "active! --------\n\n 2 has now be written. Continuing from now on without writing dump "
        "files for this instance and MPI-rank...";
    // The first event logs the repair entry, the second the maximum, the third nothing.
    const auto first = console.find(repair);
    ASSERT_NE(first, std::string::npos) << console;
    EXPECT_EQ(console.find(repair, first + 1), std::string::npos);
    const auto second = console.find(maximum);
    ASSERT_NE(second, std::string::npos) << console;
    EXPECT_GT(second, first);
    EXPECT_EQ(console.find(maximum, second + 1), std::string::npos);
}

TEST_F(SnowDumpTest, CloseAfterDumpEndsTheRunAfterTheFirstFile)
{
    Prepare();
    model_->SetDumpOptions(true, true, false, 0);
    TempDir out;
    {
        WorkingDirectory cwd(out.Path());
        EXPECT_CODE(errc::CloseAfterDump, model_->RunStep(date_));
    }
    EXPECT_EQ(errc::CloseAfterDump, 199);
    const auto files = Files(out.Path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.count(Name(0, "swes(1)_")), 1u);
    if (transport::Rank() != 0)
        return;
    EXPECT_NE(
        log_.Console().find("\n\n -------- Snowm odel: command line option -closeAfterDump active! "
                            "---------------------------------------------\n\n a dumpfile has been "
                            "written and Talvo aborts now.\n"
                            "-------------------------------------------------------------\n\n"),
        std::string::npos)
        << log_.Console();
}

TEST_F(SnowDumpTest, NoFileWithoutLayeredSnow)
{
    Prepare(false);
    model_->SetDumpOptions(true, false, false, 0);
    TempDir out;
    {
        WorkingDirectory cwd(out.Path());
        model_->RunStep(date_);
    }
    EXPECT_TRUE(Files(out.Path()).empty());
}

TEST_F(SnowDumpTest, OneAndEightThreadsWriteTheSameFiles)
{
    std::map<std::string, std::string> runs[2];
    std::string logs[2];
    const int saved = omp_get_max_threads();
    Prepare();
    for (int k = 0; k < 2; ++k)
    {
        omp_set_num_threads(k == 0 ? 1 : 8);
        ASSERT_EQ(Make(SnowBasin::Section(1).Text()), 0);
        model_->SetDumpOptions(true, false, true, 2);
        TempDir out;
        const std::size_t before = log_.Console().size();
        {
            WorkingDirectory cwd(out.Path());
            model_->RunStep(date_);
        }
        runs[k] = Files(out.Path());
        logs[k] = log_.Console().substr(before);
    }
    omp_set_num_threads(saved);
    EXPECT_EQ(runs[0].size(), 2u);
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_EQ(logs[0], logs[1]);
    if (transport::Rank() == 0)
    {
        EXPECT_NE(logs[0].find("has now be written"), std::string::npos) << logs[0];
    }
}

// Every own cell of the partition (one to four processes) meets a dump event in the same step,
// without a maximum: each process writes one file per cell it owns, named with its number,
// with the bytes worked out from the cell alone; the processes' files together cover every
// valid cell once.
TEST_F(SnowDumpTest, EveryCellOnAnyPartitionWritesOneFile)
{
    AddStacks(3, 0.1, 100);
    ASSERT_EQ(Make(SnowBasin::Section(1).Text()), 0) << log_.Console();
    Fill(temperature_, -5);
    for (auto [r, c] : OwnCells())
        SetCell(r, c, {10, 0, 10}, {0, 0, 0}, {0.1, E, 0.1}, {-1, E, -1}, 1);
    model_->SetDumpOptions(true, false, false, 0);
    TempDir out;
    {
        WorkingDirectory cwd(out.Path());
        model_->RunStep(date_);
    }
    const auto files = Files(out.Path());
    EXPECT_EQ(files.size(), OwnCells().size());
    for (std::size_t i = 0; i < OwnCells().size(); ++i)
    {
        const std::string name = Name(i, "swes(1)_");
        SCOPED_TRACE(name);
        ASSERT_EQ(files.count(name), 1u);
        auto [r, c] = OwnCells()[i];
        EXPECT_EQ(files.at(name), FilledAboveEmptyImage(r, c));
    }
    double count = static_cast<double>(files.size());
    transport::AllReduceSum(&count, 1);
    int valid = 0;
    for (int r = 1; r <= SnowBasin::kRows; ++r)
        for (int c = 1; c <= SnowBasin::kCols; ++c)
            valid += basin_.Valid(r, c) ? 1 : 0;
    EXPECT_EQ(count, valid);
    EXPECT_EQ(model_->DumpFileCount(), static_cast<int>(OwnCells().size()));
}

} // namespace
