// Dynamic phenology: the per-cell formulas, and over 30 days of hourly steps the seven-day mean
// temperature and the start day of a "DynamicPhenology_1" land use worked out by hand.

#include "tables/phenology.h"

#include "tests/tables/parameter_grids_scene.h"

#include <cmath>

using scene::GridsScene;

TEST(Phenology, CellFormulas)
{
    using namespace phenology;
    struct Case
    {
        const char* name;
        double value;
        double expected;
    };
    const double theta = 76.5;
    const double dry = 1;
    const Case cases[] = {
        // Logistic forcing: half of 28.4 at 18.4 degC above the base, none at or below it.
        {"forcing at base + 18.4", ForcingUnit(23.4, 5), 14.2},
        {"forcing at the base", ForcingUnit(5, 5), 0},
        {"forcing below the base", ForcingUnit(-3, 5), 0},
        {"forcing far above the base", ForcingUnit(500, 5), 28.4},
        // Chilling with offsets -3.4 and 12 around the base 4: one unit at the base, none at
        // either offset, half way on each side.
        {"chilling at the base", ChillingUnit(4, 4, -3.4, 12), 1},
        {"chilling at offset 1", ChillingUnit(-3.4, 4, -3.4, 12), 0},
        {"chilling at offset 2", ChillingUnit(12, 4, -3.4, 12), 0},
        {"chilling half way up", ChillingUnit(0.3, 4, -3.4, 12), 0.5},
        {"chilling half way down", ChillingUnit(8, 4, -3.4, 12), 0.5},
        // Stress: none without a moisture grid or below HReduDry.
        {"stress without grid", StressFraction(nullptr, 3), 0},
        {"stress below HReduDry", StressFraction(&dry, 3), 0},
        {"stress half way to 150 m", StressFraction(&theta, 3), 0.5},
        {"stressed without factor", Stressed(2, 0, 0.5), 2},
        {"stressed with factor 1", Stressed(2, 1, 0.5), 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.value, c.expected, 1e-9);
    }
}

TEST(Phenology, CurrentFixPoint)
{
    struct Case
    {
        const char* name;
        std::vector<double> L; // levels 0..4
        int d;
        int expected;
    };
    const Case cases[] = {
        {"before the first", {0, 10, 50, 90, kNodata}, 5, 1},
        {"on the first", {0, 10, 50, 90, kNodata}, 10, 1},
        {"between", {0, 10, 50, 90, kNodata}, 20, 2},
        {"an unknown day stops", {0, 10, 50, -1, kNodata}, 60, 3},
        {"the last of the land use", {0, 10, 50, 90, kNodata}, 200, 3},
        {"all levels used", {0, 10, 50, 90, 120}, 200, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(phenology::CurrentFixPoint(c.L.data(), c.d, 4, kNodata), c.expected);
    }
}

// Over April 2001 (days 91..120) the daily means rise by 0.5 degC a day from 10 degC.
TEST(Phenology, HourlyHarnessMeansAndStartDay)
{
    CapturedLog log;
    GridsScene s(log);
    s.Generate();
    const Grid mean7 = s.Find("TemperatureMOVAVG7");
    const Grid pheno = s.Find("Pheno_start1");
    const Grid forcing = s.Find("SumOfForcingUnits1");
    ASSERT_TRUE(mean7 && pheno && forcing);

    // Forcing of the crop (base 0 degC): from day 92 on, after the reset on day 91, the units of
    // the daily means 10.5, 11, 11.5, 12, 12.5 sum to 5.35, 11.11, 17.30, 23.96, 31.09; F* = 27
    // is passed on day 96, and the sum stays there.
    double sum = 0;
    for (int j = 1; j <= 5; ++j)
        sum += 28.4 / (1 + std::exp(-0.185 * (GridsScene::DailyMean(j) - 18.4)));
    ASSERT_GT(sum, 27);

    for (int j = 0; j < 30; ++j)
    {
        for (int h = 0; h < 24; ++h)
            s.HourlyStep(j, h);
        const int d = 91 + j;
        SCOPED_TRACE("day " + std::to_string(d));
        // Mean of the daily means of the last up to seven days, worked out from the harness.
        const int first = std::max(0, j - 6);
        double expected = 0;
        for (int i = first; i <= j; ++i)
            expected += GridsScene::DailyMean(i);
        expected /= j - first + 1;
        for (int r = 1; r <= s.Rows(); ++r)
            for (int c = 1; c <= s.Columns(); ++c)
            {
                if (!s.Own(r, c))
                    continue;
                EXPECT_NEAR(mean7[r][c], expected, 1e-9) << r << "," << c;
                if (scene::LanduseOf(r, c) != 2)
                    continue;
                EXPECT_EQ(pheno[r][c], d < 96 ? -1 : 96) << r << "," << c;
                if (d >= 96)
                {
                    EXPECT_NEAR(forcing[r][c], sum, 1e-9) << r << "," << c;
                }
            }
    }
    // On the first day the seven-day mean is the first daily mean; from the seventh on it
    // averages exactly seven days (checked above); the day count stops at seven.
    EXPECT_EQ(s.Grids().Phenology().daysAveraged, 7);
}

namespace
{
// The scene's table with land use 2 (columns 3 to 5) replaced by block.
std::string WithSecondLanduse(const std::string& block)
{
    std::string table = scene::kTable;
    return table.substr(0, table.find("20 crop")) + block;
}

// Runs the 30-day harness and calls check(day of the year) after every day end.
void RunHarness(GridsScene& s, const std::function<void(int)>& check)
{
    for (int j = 0; j < 30; ++j)
    {
        for (int h = 0; h < 24; ++h)
            s.HourlyStep(j, h);
        check(91 + j);
    }
}
} // namespace

// "DynamicPhenology_3": the fix point with a forcing threshold of 100 is reached by forcing
// before its own day 150. Forcing units above 5 degC: 5 + 0.5 j on day 91 + j, summing to 93
// after day 102 and to 104 after day 103; the fix point after it (threshold 0) follows a day
// later.
TEST(Phenology, Method5ForcingMovesAFixPoint)
{
    CapturedLog log;
    GridsScene s(log, WithSecondLanduse(R"(20 meadow method = DynamicPhenology_3 {
    RootDist = 1; TReduWet = 0.95; HReduDry = 3; DP1_t1_dorm = 30; DP1_T_Bf = 5;
    JDReset_TStart = 300; maxStartJDforDP1 = 180;
    JulDays = 1 150 366; ForcingThreshold = 0 100 0; Albedo = 0.1 0.2 0.3; rsc = 1 2 3; LAI = 1 2 3;
    Z0 = 1 2 3; VCF = 0.1 0.2 0.3; RootDepth = 1 2 3; AltDep = 0 0 0; }
)"));
    s.Generate();
    ASSERT_TRUE(s.Grids().MultipleStartTimesUsed());
    const Stack L = s.Grids().Phenology().multipleStartTimes[1];
    const Grid forcing = s.Find("SumOfForcingUnits1");
    const auto [r, c] = s.OwnCellOf(2);
    RunHarness(s,
               [&, r = r, c = c](int d)
               {
                   if (r == 0)
                       return;
                   SCOPED_TRACE("day " + std::to_string(d));
                   const double* q = L[r][c];
                   const double sum = 5.0 * (d - 90) + 0.25 * (d - 91) * (d - 90);
                   EXPECT_NEAR(forcing[r][c], sum, 1e-9);
                   EXPECT_EQ(q[1], 1);
                   EXPECT_EQ(q[2], d < 103 ? -1 : 103);
                   EXPECT_EQ(q[3], d < 104 ? -1 : 104);
                   EXPECT_EQ(q[0], d < 103 ? 0 : d == 103 ? 100 : 0);
               });
}

// "DynamicPhenology_4" after its start phase: the threshold is DP4_Par_a = 20 without chilling;
// forcing above 0 degC after the reset on day 91 is 10.5 on day 92 and 21.5 on day 93, so the
// phenology starts on day 93, the dynamic fix point moves there and the next one 30 days later.
// DP4_SPSLF beyond the fix points begins leaf fall on the same day without moving them.
TEST(Phenology, Method6StartsAndBeginsLeafFall)
{
    // The days are those of April 2001 also when the configuration's month table has the
    // February of a leap end year (a run into 2004): each date counts in its own year.
    for (const int february : {28, 29})
    {
        SCOPED_TRACE("February of the end year: " + std::to_string(february));
        CapturedLog log;
        GridsScene s(log, WithSecondLanduse(R"(20 crop4 method = DynamicPhenology_4 {
    RootDist = 1; TReduWet = 0.95; HReduDry = 3; F* = 200; DP1_t1_dorm = 30; DP1_T_Bf = 5;
    JDReset_TStart = 91; maxStartJDforDP1 = 180; DP4_t0_dorm = 1; DP4_t1_dorm = 1;
    DP4_T0 = -50; DP4_T1 = 0; DP4_Par_a = 20; DP4_Par_b = 6; DP4_T_xylstop = -100;
    DP4_t_xs1 = 1; DP4_SPSLF = 9;
    JulDays = 10 -1 30 330; Albedo = 0.1 0.2 0.3 0.4; rsc = 1 2 3 4; LAI = 1 2 3 4; Z0 = 1 2 3 4;
    VCF = 0.1 0.2 0.3 0.4; RootDepth = 1 2 3 4; AltDep = 0 0 0 0; }
)"));
        s.Generate(february);
        EXPECT_FALSE(s.Table()[2].GetStartPhase()); // new chilling grids hold 0
        const Stack L = s.Grids().Phenology().multipleStartTimes[1];
        const Grid pheno = s.Find("Pheno_start1");
        const Grid leafFall = s.Find("StartDayOfLeaveFall");
        const Grid fStar = s.Find("FStar_ForcingThreshold1");
        const auto [r, c] = s.OwnCellOf(2);
        RunHarness(s,
                   [&, r = r, c = c](int d)
                   {
                       if (r == 0)
                           return;
                       SCOPED_TRACE("day " + std::to_string(d));
                       const double* q = L[r][c];
                       EXPECT_EQ(pheno[r][c], d < 93 ? -1 : 93);
                       EXPECT_EQ(leafFall[r][c], d < 93 ? 0 : 93);
                       EXPECT_EQ(fStar[r][c], 20);
                       EXPECT_EQ(q[1], 10);
                       EXPECT_EQ(q[2], d < 93 ? -1 : 93);
                       EXPECT_EQ(q[3], d < 93 ? 30 : 123);
                       EXPECT_EQ(q[4], 330);
                   });
    }
}

// Leaf fall of "DynamicPhenology_4" after five cold days in a row (every day is colder than
// DP4_T_xylstop = 100 degC; fix point DP4_SPSLF = 4 lies on day 330): the phenology starts on
// day 93 as above, the cold days count from day 93, the fifth is day 97. The counter belongs
// to the cell, not to a layer: with the land use in two layers it still counts one per day.
TEST(Phenology, Method6LeafFallCountsColdDaysOncePerCell)
{
    const std::string crop = R"(20 crop4 method = DynamicPhenology_4 {
    RootDist = 1; TReduWet = 0.95; HReduDry = 3; F* = 200; DP1_t1_dorm = 30; DP1_T_Bf = 5;
    JDReset_TStart = 91; maxStartJDforDP1 = 180; DP4_t0_dorm = 1; DP4_t1_dorm = 1;
    DP4_T0 = -50; DP4_T1 = 0; DP4_Par_a = 20; DP4_Par_b = 6; DP4_T_xylstop = 100;
    DP4_t_xs1 = 1; DP4_SPSLF = 4;
    JulDays = 10 -1 30 330; Albedo = 0.1 0.2 0.3 0.4; rsc = 1 2 3 4; LAI = 1 2 3 4; Z0 = 1 2 3 4;
    VCF = 0.1 0.2 0.3 0.4; RootDepth = 1 2 3 4; AltDep = 0 0 0 0; }
)";
    const std::string twoLayers = R"([multilayer_landuse]
2
1 grass_twice Landuse_Layers = 1 1; k_extinct = 0.5; }
2 crop_twice Landuse_Layers = 2 2; k_extinct = 0.5; }
)";
    for (const std::string& multilayer : {std::string(), twoLayers})
    {
        SCOPED_TRACE(multilayer.empty() ? "one layer" : "two layers");
        CapturedLog log;
        GridsScene s(log, WithSecondLanduse(crop), true, multilayer);
        s.Generate();
        const Grid leafFall = s.Find("StartDayOfLeaveFall");
        const auto [r, c] = s.OwnCellOf(2);
        RunHarness(s,
                   [&, r = r, c = c](int d)
                   {
                       if (r == 0)
                           return;
                       SCOPED_TRACE("day " + std::to_string(d));
                       EXPECT_EQ(leafFall[r][c], d < 97 ? 0 : 97);
                   });
    }
}

// With daily steps of 1440 minutes the day's mean is the step's temperature.
TEST(Phenology, DailyStepsTakeTheDaysTemperature)
{
    CapturedLog log;
    GridsScene s(log);
    s.Generate();
    const Grid mean7 = s.Find("TemperatureMOVAVG7");
    const auto [r, c] = s.OwnCellOf(2);
    const double temperatures[] = {7.5, 9.5, -2};
    const double means[] = {7.5, 8.5, 5};
    for (int i = 0; i < 3; ++i)
    {
        s.SetTemperature(temperatures[i]);
        s.Grids().Update(0, 0, 1 + i, 4, 2001, 1440, 24.0);
        if (r > 0)
        {
            EXPECT_DOUBLE_EQ(mean7[r][c], means[i]) << "day " << 1 + i;
        }
    }
}
