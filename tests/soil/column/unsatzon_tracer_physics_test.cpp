// The tracer rules of the soil surface and of the extractions, by hand.

#include "soil/column/unsatzon_tracer_physics.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(SoilTracerPhysics, DecayOfWaterSubStepsAddsUpToTheSubStep)
{
    // Four water sub-steps of a sub-step keeping half: each keeps 2^(-1/4).
    const double f = WaterSubStepDecay(0.5, 4);
    EXPECT_NEAR(f, std::pow(2.0, -0.25), 1e-15);
    EXPECT_NEAR(f * f * f * f, 0.5, 1e-15);
    EXPECT_EQ(WaterSubStepDecay(0.5, 1), 0.5);
}

TEST(SoilTracerPhysics, SurfaceInput)
{
    struct Case
    {
        const char* name;
        double value;
        bool evaporating, ponding;
        double decay, ci, water, held;
        double expected, decayed;
    };
    const Case cases[] = {
        // An amount: 10 decays to 8 (2 lost), then 3 mm at 4 add 12.
        {"amount", 10, false, false, 0.8, 4, 3, 0, 20, 2},
        {"amount in a pond", 10, false, true, 1, 4, 3, 5, 22, 0},
        // A concentration without a pond is that of the new water.
        {"evaporating", 7, true, false, 0.5, 4, 3, 0, 4, 0},
        // With a pond of 5 mm at 7 x 0.5 and 3 mm at 4: (3.5 x 5 + 4 x 3) / 8.
        {"evaporating in a pond", 7, true, true, 0.5, 4, 3, 5, 29.5 / 8, 0},
        {"evaporating in an empty pond without water", 7, true, true, 1, 4, 0, 0, 7, 0},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        double decayed = -1;
        EXPECT_NEAR(SurfaceTracerInput(k.value, k.evaporating, k.decay, k.ci, k.water, k.held,
                                       k.ponding, decayed),
                    k.expected, 1e-12);
        EXPECT_NEAR(decayed, k.decayed, 1e-12);
    }
}

TEST(SoilTracerPhysics, SharesOfExtractionsAndRunoff)
{
    EXPECT_DOUBLE_EQ(ExtractedTracer(12, 1, 4), 3);   // a quarter of the water
    EXPECT_DOUBLE_EQ(ExtractedTracer(12, 5, 4), 12);  // more than the water: everything
    EXPECT_DOUBLE_EQ(ExtractedTracer(12, 1, 0), 0);   // no water
    EXPECT_DOUBLE_EQ(ExtractedTracer(12, 0, 4), 0);   // nothing moved
    EXPECT_DOUBLE_EQ(RunoffTracer(12, 2, 0, 0), 12);  // no pond: all runs off
    EXPECT_DOUBLE_EQ(RunoffTracer(12, 2, 6, 0), 3);   // shared with the pond by volume
    EXPECT_DOUBLE_EQ(RunoffTracer(12, 2, 0, 1.5), 3); // at most max_conc x runoff
    EXPECT_DOUBLE_EQ(RunoffTracer(12, 0, 6, 0), 0);
    EXPECT_DOUBLE_EQ(MixTracer(2, 5, 1, 3), 4.25);
    EXPECT_DOUBLE_EQ(MixTracer(2, 5, 0, 0), 2);
}
