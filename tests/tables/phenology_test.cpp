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
