#include "surface/siltingup/siltingup_physics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace silting;

// Kinetic energy per mm of rain (Wischmeier and Smith 1978, metric): 11.89 + 8.73 log10(P)
// between the dry limit and 76.2 mm/h, 28.33 above.
TEST(SiltingUpPhysics, RainEnergyPerMm)
{
    struct Case
    {
        double p, e;
    };
    for (const Case& c : std::vector<Case>{{0, 0},
                                           {0.05, 0},
                                           {0.0500001, 11.89 + 8.73 * std::log10(0.0500001)},
                                           {1, 11.89},
                                           {10, 20.62},
                                           {76.1, 11.89 + 8.73 * std::log10(76.1)},
                                           {76.2, 28.33},
                                           {500, 28.33}})
    {
        SCOPED_TRACE(c.p);
        EXPECT_NEAR(RainEnergyPerMm(c.p), c.e, 1e-12);
    }
}

// K, I_inf and C_v of the worked example, and the mean diameter of pure classes.
TEST(SiltingUpPhysics, GrainDiameterCapacityAndDisposition)
{
    const double soil[7] = {0.5, 0.3, 0.2, 0, 0, 0, 0};
    const double k = MeanGrainDiameter(soil);
    EXPECT_NEAR(k, 30.2315, 1e-4);
    const CrustParameters q;
    EXPECT_NEAR(FinalInfiltration(q, k, 0.5), 5.87297, 1e-5);
    EXPECT_NEAR(Disposition(q, k, 0.5, 5), 0.00185149, 1e-8);
    EXPECT_EQ(Disposition(q, k, 0.5, 0), 0);
    const double stones[7] = {0, 0, 0, 0, 0, 0, 1};
    EXPECT_NEAR(MeanGrainDiameter(stones) / 112249.7216, 1, 1e-9); // 10^5.0502
    // The worked example's capacities, mm per step of 60 minutes.
    EXPECT_NEAR(StepInfiltration(65, 5.87297, 0.00185149, 164.96, 60), 49.4385, 1e-4);
    EXPECT_NEAR(StepInfiltration(65, 5.87297, 0.00185149, 1813.12, 60), 7.93299, 1e-5);
    EXPECT_NEAR(StepInfiltration(65, 5.87297, 0.00185149, 1813.12, 30), 7.93299 / 2, 1e-5);
}

// Tillage days as the land-use table holds them: element 0 the last day - 366, then days 1..n.
TEST(SiltingUpPhysics, DaysSinceTillage)
{
    const std::vector<int> two = {250 - 366, 100, 250};
    const std::vector<int> one = {100 - 366, 100};
    struct Case
    {
        std::string name;
        std::vector<int> days;
        int doy;
        double tb;
    };
    for (const Case& c : std::vector<Case>{{"no tillage", {-9999}, 120, 0},
                                           {"tillage today", two, 100, 0.3},
                                           {"between", two, 105, 5},
                                           {"day before the second", two, 249, 149},
                                           {"second today", two, 250, 0.3},
                                           {"after the last", two, 365, 115},
                                           {"before the first", two, 50, 166},
                                           {"one tillage, before it", one, 1, 267}})
    {
        SCOPED_TRACE(c.name);
        const int count = static_cast<int>(c.days.size()) - 1;
        EXPECT_DOUBLE_EQ(DaysSinceTillage(count, c.days.data(), c.doy), c.tb);
    }
}

TEST(SiltingUpPhysics, EnergyRunoffAndSolute)
{
    // Energy: this step's part on the uncovered soil, the earlier energy only within the pause.
    EXPECT_DOUBLE_EQ(AccumulatedEnergy(5, 10, 20.62, 0.2, 60, 100, 0, 2), 164.96 + 100);
    EXPECT_DOUBLE_EQ(AccumulatedEnergy(5, 10, 20.62, 0.2, 60, 100, 2, 2), 164.96);
    EXPECT_DOUBLE_EQ(AccumulatedEnergy(5, 10, 20.62, 1.0, 60, 100, 0, 2), 100);
    EXPECT_EQ(AccumulatedEnergy(0, 10, 20.62, 0.2, 60, 100, 0, 2), 0);
    // Runoff: never more than the water, none without tillage, all with a capacity below 0.
    EXPECT_DOUBLE_EQ(DirectRunoff(80, 7.93299, true), 80 - 7.93299);
    EXPECT_EQ(DirectRunoff(10, 49.4385, true), 0);
    EXPECT_EQ(DirectRunoff(80, 7.93299, false), 0);
    EXPECT_EQ(DirectRunoff(80, -5, true), 80);
    EXPECT_EQ(DirectRunoff(80, std::numeric_limits<double>::infinity(), true), 0);
    // Solute: in proportion to the water leaving, capped by the maximum concentration.
    EXPECT_DOUBLE_EQ(SoluteMoved(10, 50, 100, 1), 5);
    EXPECT_DOUBLE_EQ(SoluteMoved(10, 100, 100, 1), 10); // all water leaves: all solute leaves
    EXPECT_DOUBLE_EQ(SoluteMoved(10, 50, 100, 0.01), 0.5);
    EXPECT_EQ(SoluteMoved(10, 0, 100, 1), 0);
}
