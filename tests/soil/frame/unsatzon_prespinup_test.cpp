// The temperature pre-spin-up of the soil model on the 2 x 4 fixture (loam in columns 1 and 2,
// sand in 3 and 4, five layers of 0.2 m): degree days from the air temperature, the profiles it
// sets, its files and the pool entries it takes and gives back; and the start temperatures of
// the first step.

#include "core/errors.h"
#include "soil/frame/unsatzon.h"
#include "soil/heat/heat_physics.h"
#include "tests/soil/frame/soil_fixture.h"

#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace
{
const std::string kHeat =
    "[heat_transfer]\n1\n11\n0\n0\n12\n-0.007\n800\n1500\n0.58\n1e-10\n0.5562\n"
    "2.33\n4187\n1940\n2090\n334000\n1000\n1.22\n0.5\n60\n1800\n1\n1\n"
    "temper.txt\nt.sta 0\ntemper 0\n0\nthaw\n0\nse\n0\n";

struct Built
{
    std::unique_ptr<StatisticRegistry> registry =
        std::make_unique<StatisticRegistry>(CreateStatisticRegistry());
    int error = -1;
    std::unique_ptr<unsatzonmodellklasse> model;
};

// The soil model with the time step (minutes) and min_to_int_end of the same length.
Built Build(CapturedLog& log, SoilDomain& domain, const TempDir& dir, bool heat, int stepMinutes,
            const SoilSection& section = SoilSection())
{
    const std::string path = dir.File("control.txt");
    std::string text = section.Text();
    text.replace(text.find("60   # time step"), 2, std::to_string(stepMinutes));
    WriteFile(path, text + (heat ? kHeat : ""));
    SubmodelSettings s = domain.Settings(path, dir.Path() + "/", dir.Path() + "/");
    s.minToIntEnd = stepMinutes;
    Built b;
    s.registry = b.registry.get();
    b.model = std::make_unique<unsatzonmodellklasse>(b.error, &log.Log(), s, nullptr, nullptr, 1);
    return b;
}

ModelDate Date(int day, int hour)
{
    return ModelDate{0, hour, day, 1, 2001};
}

bool FilePresent(const std::string& dir, const std::string& stem)
{
    for (const auto& f : std::filesystem::directory_iterator(dir))
        if (f.path().filename().string().rfind(stem, 0) == 0)
            return true;
    return false;
}
} // namespace

TEST(SoilPreSpinUp, RefusedWithoutHeatTransfer)
{
    CapturedLog log;
    SoilDomain domain(log.Log());
    domain.Add("temperature", 3.0);
    TempDir dir;
    Built b = Build(log, domain, dir, false, 60);
    ASSERT_EQ(b.error, 0) << log.Console();
    int code = 0;
    try
    {
        b.model->PreSpinUpStep(Date(1, 0));
    }
    catch (int c)
    {
        code = c;
    }
    EXPECT_EQ(code, errc::PreSpinUpWithoutHeat);
    EXPECT_TRUE(Logged(log, "heat transfer model not active in unsatzon_model. This is "
                            "required for pre-SpinUp!"))
        << log.Console();
}

TEST(SoilPreSpinUp, DailyInputAddsADayPerStep)
{
    if (transport::Size() > 1)
        GTEST_SKIP() << "grid output on one process";
    CapturedLog log;
    SoilDomain domain(log.Log());
    Grid air = domain.Add("temperature", 0.0);
    TempDir dir;
    Built b = Build(log, domain, dir, true, 1440);
    ASSERT_EQ(b.error, 0) << log.Console();
    GridPool& pool = domain.Pool();
    for (double t : {-2.0, 0.0, 4.0, -1.5})
    {
        air[1][1] = t;
        b.model->PreSpinUpStep(Date(1, 0));
    }
    const int f = b.model->FindGrid("FreezingDegreeDays", false);
    const int th = b.model->FindGrid("thawingDegreeDays", false);
    ASSERT_GT(f, 0);
    ASSERT_GT(th, 0);
    EXPECT_DOUBLE_EQ(pool[f].grid[1][1], 3.5);
    EXPECT_DOUBLE_EQ(pool[th].grid[1][1], 4.0); // the day of mean 0 counts as thawing with 0
    EXPECT_DOUBLE_EQ(pool[th].grid[2][4], 0.0);
    EXPECT_DOUBLE_EQ(pool[b.model->FindGrid("DailyTemperature", false)].grid[1][1], 0.0);
    EXPECT_DOUBLE_EQ(pool[b.model->FindGrid("AnnualTemperature", false)].grid[1][1], 0.5);

    // The finish writes three grids and the stack and frees every entry it took.
    b.model->PreSpinUpFinish();
    for (const char* name :
         {"FreezingDegreeDays", "thawingDegreeDays", "DailyTemperature", "AnnualTemperature"})
        EXPECT_EQ(b.model->FindGrid(name, true), 0) << name;
    for (const char* name :
         {"FreezingDegreeDays", "thawingDegreeDays", "AnnualTemperature", "Soil_Temperature_Stack"})
        EXPECT_TRUE(FilePresent(dir.Path(), name)) << name;
    EXPECT_FALSE(FilePresent(dir.Path(), "DailyTemperature"));
    EXPECT_FALSE(b.model->SetsStartTemperatures());
}

// A cell outside the basin holds nodata in the grids the pre-spin-up makes and, after it, at
// every level of the temperature stack: the files then read the same at any number of processes
// (a gathered copy holds nodata there).
TEST(SoilPreSpinUp, CellsOutsideTheBasinHoldNodata)
{
    if (transport::Size() > 1)
        GTEST_SKIP() << "one process";
    CapturedLog log;
    SoilDomain domain(log.Log());
    domain.Add("temperature", -3.0);
    GridPool& pool = domain.Pool();
    pool[pool.Find("zonegrid_soilmodel", false)].grid[2][4] = -9999;
    SoilSection section;
    section.codeLine = "1 7"; // code 8 is outside the sub-basins now
    TempDir dir;
    Built b = Build(log, domain, dir, true, 1440, section);
    ASSERT_EQ(b.error, 0) << log.Console();
    b.model->PreSpinUpStep(Date(1, 0));
    for (const char* name :
         {"FreezingDegreeDays", "thawingDegreeDays", "DailyTemperature", "AnnualTemperature"})
    {
        const Grid g = pool[b.model->FindGrid(name, false)].grid;
        EXPECT_EQ(g[2][4], -9999) << name;
        EXPECT_NE(g[2][3], -9999) << name;
    }
    b.model->PreSpinUpFinish();
    const Stack T = pool[b.model->FindGrid("Soil_Temperature_Stack", false)].stack;
    for (int level = 0; level <= 5; ++level)
    {
        EXPECT_EQ(T[2][4][level], -9999) << level;
        EXPECT_NE(T[2][3][level], -9999) << level;
    }
}

TEST(SoilPreSpinUp, HourlySineTemperatures)
{
    if (transport::Size() > 1)
        GTEST_SKIP() << "grid output on one process";
    CapturedLog log;
    SoilDomain domain(log.Log());
    Grid air = domain.Add("temperature", 0.0);
    // An existing degree-day grid of another module is used and kept; the other three are made.
    Grid existing = domain.Add("FreezingDegreeDays", 77.0);
    TempDir dir;
    Built b = Build(log, domain, dir, true, 60);
    ASSERT_EQ(b.error, 0) << log.Console();
    double freezing = 0, thawing = 0, sum = 0;
    // Sixty days of hourly steps: a seasonal sine through 0 with a daily one on top.
    const int days = 60;
    for (int day = 1; day <= days; ++day)
    {
        double daySum = 0;
        for (int hour = 0; hour < 24; ++hour)
        {
            const double t = -1 + 12 * std::sin(2 * std::numbers::pi * (day - 20) / days) +
                             6 * std::sin(2 * std::numbers::pi * hour / 24.0);
            for (int r = 1; r <= SoilDomain::kRows; ++r)
                for (int c = 1; c <= SoilDomain::kCols; ++c)
                    air[r][c] = t;
            daySum += t;
            sum += t;
            b.model->PreSpinUpStep(Date(day, hour));
        }
        const double mean = daySum / 24;
        (mean >= 0 ? thawing : freezing) += std::fabs(mean);
    }
    GridPool& pool = domain.Pool();
    EXPECT_NEAR(existing[2][3], freezing, 1e-9);
    EXPECT_NEAR(pool[b.model->FindGrid("thawingDegreeDays", false)].grid[2][3], thawing, 1e-9);
    ASSERT_GT(freezing, 100.0);
    ASSERT_GT(thawing, 100.0);

    b.model->PreSpinUpFinish();
    // The borrowed grid stays registered; the three made here are gone.
    EXPECT_GT(b.model->FindGrid("FreezingDegreeDays", false), 0);
    EXPECT_EQ(b.model->FindGrid("thawingDegreeDays", true), 0);
    EXPECT_EQ(b.model->FindGrid("AnnualTemperature", true), 0);

    // The profile of a sand cell against the column worked out here from the sums (defaults
    // n-factors 1, geothermal flux 0.06 W/m2, dry conductivity 0.58).
    const unsatzonmodellklasse& m = *b.model;
    const SoilEntry& sand = domain.Soil(2);
    Stack T = m.GridOf(SoilGrid::SoilTemperature).stack;
    SpinUpColumn col;
    col.N = 5;
    col.dz = sand.thickness.data();
    col.thetaSat = sand.theta_sat.data();
    col.lamDry = sand.DryThermalConduct.data();
    col.theta = m.GridOf(SoilGrid::Theta).stack[2][3];
    col.h = m.GridOf(SoilGrid::GeodeticHeads).stack[2][3];
    col.Tann = sum / (days * 24);
    col.freezingDD = freezing;
    col.thawingDD = thawing;
    col.years = days * 24 * 60 / 525960.0;
    std::vector<double> expected(6, T[2][3][0]);
    SpinUpProfile(col, expected.data());
    for (int l = 0; l <= 5; ++l)
        EXPECT_NEAR(T[2][3][l], expected[static_cast<std::size_t>(l)], 1e-9) << l;
    // The column is exactly 1 m deep: k = 5; with the permafrost branch T[5] = TTOP.
    if (SpinUpTTOP(col) < 0)
    {
        EXPECT_NEAR(T[2][3][5], SpinUpTTOP(col), 1e-9);
    }
}

TEST(SoilStartTemperatures, LinearFromTheAirToTheLowerBoundary)
{
    CapturedLog log;
    SoilDomain domain(log.Log());
    domain.Add("temperature", -3.0);
    TempDir dir;
    Built b = Build(log, domain, dir, true, 60);
    ASSERT_EQ(b.error, 0) << log.Console();
    unsatzonmodellklasse& m = *b.model;
    ASSERT_TRUE(m.SetsStartTemperatures());
    m.InitialiseStartTemperatures();
    EXPECT_FALSE(m.SetsStartTemperatures());
    Stack T = m.GridOf(SoilGrid::SoilTemperature).stack;
    Grid lower = m.GridOf(SoilGrid::TLowerBoundary).grid;
    const int r = m.Domain().firstRow;
    for (int c = 1; c <= SoilDomain::kCols; ++c)
    {
        // Five layers of 0.2 m: centres at 0.1 .. 0.9 of the column depth.
        EXPECT_EQ(T[r][c][0], lower[r][c]);
        for (int k = 1; k <= 5; ++k)
            EXPECT_NEAR(T[r][c][k], (0.2 * k - 0.1) * lower[r][c] + (1.1 - 0.2 * k) * -3.0, 1e-9)
                << c << " " << k;
    }
}
