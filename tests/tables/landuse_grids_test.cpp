// The land-use parameter grids over 30 days of hourly steps on hand-drawn cell partitions: the
// same values in every cell this process owns or sees in its halo, from the threaded build and
// from 1 to 4 processes.

#include "tables/landuse_grids.h"

#include "core/errors.h"
#include "tests/tables/parameter_grids_scene.h"

#include <algorithm>

using scene::GridsScene;

namespace
{
constexpr double kGrass = 1;
constexpr double kCrop = 2;

// Leaf-area index of "grass" on day d: fix points 1, 95, 105, 366 with the values 1..4.
double GrassLai(int d)
{
    if (d <= 95)
        return 1 + (d - 1) / 94.0;
    if (d <= 105)
        return 2 + (d - 95) / 10.0;
    return 3 + (d - 105) / 261.0;
}

// Steps inside the vegetation period of the balance at the end of day d (its last hourly step
// included): it begins with the last step of day 95 (fix point 2), ends with the last step of
// day 105 (fix point 3), which no longer counts, and is reset on day 110.
double GrassDurationAtDayEnd(int d)
{
    if (d < 95 || d >= 110)
        return 0;
    if (d < 105)
        return 1 + 24 * (d - 95);
    return 1 + 24 * 9 + 23;
}

int Count(const std::string& text, const std::string& piece)
{
    int n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}
} // namespace

TEST(LanduseParameterGrids, HourlyStepsChangeParametersOnlyAtDayEnds)
{
    CapturedLog log;
    GridsScene s(log);
    s.Generate();
    const Grid lai = s.Find("leaf_area_index1");
    const Grid rsc = s.Find("SurfaceCanopyResistance1");
    const Grid duration = s.Find("VegetationDuration1");
    ASSERT_TRUE(lai && rsc && duration);

    // Every grass cell this process owns or sees in its halo holds the day's value; a valid cell
    // without land use holds nodata.
    auto expectDay = [&](int d)
    {
        SCOPED_TRACE("day " + std::to_string(d));
        for (int r = 1; r <= s.Rows(); ++r)
            for (int c = 1; c <= s.Columns(); ++c)
            {
                if (!s.Valid(r, c) || !s.Seen(r, c))
                    continue;
                if (scene::LanduseOf(r, c) == kGrass)
                {
                    EXPECT_NEAR(lai[r][c], GrassLai(d), 1e-12) << r << "," << c;
                    EXPECT_NEAR(rsc[r][c], 10 * GrassLai(d), 1e-11) << r << "," << c;
                }
                else if (scene::LanduseOf(r, c) != kCrop)
                {
                    EXPECT_EQ(lai[r][c], kNodata) << r << "," << c;
                }
                if (s.Own(r, c) && scene::LanduseOf(r, c) == kGrass)
                {
                    EXPECT_EQ(duration[r][c], GrassDurationAtDayEnd(d)) << r << "," << c;
                }
            }
    };
    expectDay(91);

    std::vector<double> before(static_cast<std::size_t>((s.Rows() + 1) * (s.Columns() + 1)));
    auto at = [&](int r, int c) -> double&
    { return before[static_cast<std::size_t>(r * (s.Columns() + 1) + c)]; };
    for (int j = 0; j < 30; ++j)
        for (int h = 0; h < 24; ++h)
        {
            for (int r = 1; r <= s.Rows(); ++r)
                for (int c = 1; c <= s.Columns(); ++c)
                    if (s.Valid(r, c) && s.Seen(r, c))
                        at(r, c) = lai[r][c] + 1000 * rsc[r][c];
            s.HourlyStep(j, h);
            if (h == 23)
            {
                expectDay(91 + j);
                continue;
            }
            for (int r = 1; r <= s.Rows(); ++r)
                for (int c = 1; c <= s.Columns(); ++c)
                    if (s.Valid(r, c) && s.Seen(r, c))
                    {
                        ASSERT_EQ(at(r, c), lai[r][c] + 1000 * rsc[r][c])
                            << "changed within day " << 91 + j << " hour " << h;
                    }
        }

    // One progress line per day, after the step of hour 23.
    if (transport::Rank() == 0)
    {
        const std::string console = log.Console();
        EXPECT_EQ(Count(console, "actual parameters"), 30);
        EXPECT_NE(console.find("   actual parameters 1.4.2001 23. h (time of meteo data)"),
                  std::string::npos)
            << console;
        EXPECT_NE(console.find("   actual parameters 30.4.2001 23. h (time of meteo data)"),
                  std::string::npos);
    }
    EXPECT_EQ(s.Grids().LastUpdate().day, 30);
    EXPECT_EQ(s.Grids().LastUpdate().hour, 23);
}

TEST(LanduseParameterGrids, DailyStepsUpdateEveryStepWithoutProgressLine)
{
    CapturedLog log;
    GridsScene s(log);
    s.Generate();
    const Grid lai = s.Find("leaf_area_index1");
    const auto [r, c] = s.OwnCellOf(kGrass);
    for (int day = 10; day <= 12; ++day)
    {
        s.SetTemperature(5);
        s.Grids().Update(0, 0, day, 4, 2001, 1440, 24.0);
        if (r > 0)
        {
            EXPECT_NEAR(lai[r][c], GrassLai(90 + day), 1e-12) << "day " << day;
        }
    }
    EXPECT_EQ(log.Console().find("actual parameters"), std::string::npos);
}

// Without land-use layers (no "landuse" grid) there are no parameters: the day end writes no
// "actual parameters" line.
TEST(LanduseParameterGrids, NoProgressLineWithoutLayers)
{
    CapturedLog log;
    GridsScene s(log);
    s.Grids().Update(0, 23, 1, 4, 2001, 60, 1.0);
    EXPECT_EQ(log.Console().find("actual parameters"), std::string::npos);
}

TEST(LanduseParameterGrids, GridReadBeforeKeepsValuesOfLandUsesWithoutItsFlag)
{
    // Grass computes every parameter but the leaf-area index (flag 16 cleared).
    std::string table = scene::kTable;
    table.replace(table.find("RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;"), 0,
                  "useInternalParameters = 11101111; ");
    CapturedLog log;
    GridsScene s(log, table);
    s.Held([](int, int) { return 7.0; }, "leaf_area_index1");
    s.Generate();
    const Grid lai = s.Find("leaf_area_index1");
    const Grid vcf = s.Find("vegetation_coverage_degree1");
    for (int j = 0; j < 2; ++j)
        for (int h = 0; h < 24; ++h)
            s.HourlyStep(j, h);
    for (int r = 1; r <= s.Rows(); ++r)
        for (int c = 1; c <= s.Columns(); ++c)
            if (s.Own(r, c) && scene::LanduseOf(r, c) == kGrass)
            {
                EXPECT_EQ(lai[r][c], 7.0);
                EXPECT_NEAR(vcf[r][c], 0.5 + 0.1 * (92 - 1) / 94.0, 1e-12);
            }
            else if (s.Own(r, c) && scene::LanduseOf(r, c) == kCrop)
            {
                EXPECT_NE(lai[r][c], 7.0);
            }
}

// A run that continues an earlier one: the albedo takes the table's value of the day before the
// start (31 March, day 90), unless it is among the grids kept as read from a sub-model's state.
TEST(LanduseParameterGrids, StartWithDayBeforeLeavesKeptGridsAsRead)
{
    for (bool keep : {true, false})
    {
        SCOPED_TRACE(keep ? "albedo kept" : "albedo not kept");
        CapturedLog log;
        GridsScene s(log);
        s.Generate();
        const Grid albedo = s.Find("albedo");
        for (int r = 1; r <= s.Rows(); ++r)
            for (int c = 1; c <= s.Columns(); ++c)
                if (s.Own(r, c))
                    albedo[r][c] = 0.9;
        std::vector<Grid> kept = {s.Find("temperature")};
        if (keep)
            kept.push_back(albedo);
        s.Grids().StartWithDayBefore(kept);
        for (int r = 1; r <= s.Rows(); ++r)
            for (int c = 1; c <= s.Columns(); ++c)
                if (s.Own(r, c) && scene::LanduseOf(r, c) == kGrass)
                {
                    EXPECT_NEAR(albedo[r][c], keep ? 0.9 : 0.1 + 0.1 * (90 - 1) / 94.0, 1e-12)
                        << "row " << r << ", column " << c;
                }
    }
}

TEST(LanduseParameterGrids, MissingGridsFailWithTheirCodes)
{
    {
        CapturedLog log;
        GridsScene s(log, scene::kTable, false);
        EXPECT_CODE(errc::NoFreeGrid, s.Generate());
        ExpectLogged(log, "Albedo Grid not found for use within Landuse-Table.\n This grid must be "
                          "read in as standard or variable grid (there, it can be created "
                          "automatically)");
    }
    {
        // Dynamic phenology needs the temperature from the first step on.
        CapturedLog log;
        GridsScene s(log);
        s.Generate();
        s.Pool()[s.Object().FindGrid("temperature", false)].identifier = "air_temperature";
        EXPECT_CODE(errc::RequiredGridMissing, s.Grids().Update(0, 0, 1, 4, 2001, 60, 1.0));
        ExpectLogged(log, "could not find grid with label \"temperature\". \nThis grid must be "
                          "present (either by interpolating or by reading or as standard grid) "
                          "for using dynamic phenology");
    }
}

// The start phase is one flag per land use: a chilling sum of 0 read for one crop cell (owned by
// the first process in every layout) ends it on every process, also on those whose crop cells
// all hold negative sums.
TEST(LanduseParameterGrids, StartPhaseEndsAlikeOnEveryProcess)
{
    CapturedLog log;
    GridsScene s(log);
    s.Held([](int r, int c) { return r == 5 && c == 3 ? 0.0 : -1.0; }, "SumOfChillingUnits1");
    s.Generate();
    EXPECT_FALSE(s.Table()[2].GetStartPhase());
    const Grid chilling = s.Find("SumOfChillingUnits1");
    for (int r = 1; r <= s.Rows(); ++r)
        for (int c = 1; c <= s.Columns(); ++c)
            if (s.Own(r, c) && scene::LanduseOf(r, c) == kCrop)
            {
                EXPECT_EQ(chilling[r][c], 0) << r << "," << c;
            }
}

// Every process, the first included, holds the grids made here over the rows of its own cells
// and one row each side, no more: rows outside are not allocated. The values the consumers read
// there (own cells and halo) are checked by the tests above.
TEST(LanduseParameterGrids, EveryProcessHoldsItsBandAndOneRowEachSide)
{
    CapturedLog log;
    GridsScene s(log);
    s.Generate();
    int first = s.Rows() + 1, last = 0;
    for (int r = 1; r <= s.Rows(); ++r)
        for (int c = 1; c <= s.Columns(); ++c)
            if (s.Own(r, c))
            {
                first = std::min(first, r);
                last = std::max(last, r);
            }
    ASSERT_LE(first, last);
    first = std::max(1, first - 1);
    last = std::min(s.Rows(), last + 1);
    for (const char* identifier : {"leaf_area_index1", "root_depth1", "VegetationStart1",
                                   "VegetationDuration1", "SurfaceEvaporationResistance",
                                   "SumOfForcingUnits1", "TemperatureAVG", "TemperatureMOVAVG7"})
    {
        SCOPED_TRACE(identifier);
        const int position = s.Object().FindGrid(identifier, false);
        ASSERT_GT(position, 0);
        const GridPoolEntry& e = s.Pool()[position];
        EXPECT_EQ(e.firstRow, first);
        EXPECT_EQ(e.lastRow, last);
        for (int r = 1; r <= s.Rows(); ++r)
        {
            const bool held = r >= first && r <= last;
            EXPECT_EQ(e.grid[r] != nullptr, held) << "row " << r;
            if (e.stack)
            {
                EXPECT_EQ(e.stack[r] != nullptr, held) << "stack row " << r;
            }
        }
    }
}
