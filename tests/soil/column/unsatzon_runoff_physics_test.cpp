// Sub-basin runoff on plain numbers: the flow-travel-time zone of a cell and the linear storage,
// against the analytic response of a single linear reservoir to a unit pulse.

#include "soil/column/unsatzon_runoff_physics.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(RunoffPhysics, FlowTimeZone)
{
    struct Case
    {
        const char* name;
        double seconds;
        double stepMinutes;
        int zone;
    };
    const Case cases[] = {{"exactly one step", 3600, 60, 1},
                          {"exactly three steps", 10800, 60, 3},
                          {"one second more", 10801, 60, 4},
                          {"a minute step", 120, 1, 2},
                          {"one second", 1, 60, 1},
                          {"zero", 0, 60, 1},
                          {"negative", -5, 60, 1},
                          {"nodata", -9999, 60, 1},
                          {"a day at 15 minutes", 86400, 15, 96}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FlowTimeZone(c.seconds, c.stepMinutes), c.zone);
    }
}

TEST(RunoffPhysics, LinearStorageUnitPulse)
{
    // k = dt: h = e^-1. A unit inflow in step 1 and none after: outflow (1 - e^-1) e^-(k-1) in
    // step k, the discrete single linear reservoir's response.
    const double h = RecessionShare(60, 60, false);
    EXPECT_NEAR(h, std::exp(-1.0), 1e-15);
    double out = 0, sum = 0;
    for (int k = 1; k <= 30; ++k)
    {
        out = LinearStorageOutflow(k == 1 ? 1.0 : 0.0, out, h);
        sum += out;
        EXPECT_NEAR(out, (1 - std::exp(-1.0)) * std::exp(-(k - 1.0)), 1e-12) << "step " << k;
    }
    // Water is not lost: the pulse leaves the storage whole (up to the tail of e^-30).
    EXPECT_NEAR(sum, 1.0, 1e-12);
    // Passed through (surface routing): the outflow is the inflow.
    EXPECT_EQ(RecessionShare(60, 60, true), 0.0);
    EXPECT_EQ(LinearStorageOutflow(2.5, 7.0, RecessionShare(60, 60, true)), 2.5);
}

TEST(RunoffPhysics, Concentrations)
{
    // 2 mm at 3 and 1 mm kept at 6 with h = 0.5: outflow 1.5, carrying 2*3*0.5 + 1*6*0.5 = 6.
    const double s = LinearStorageOutflow(2, 1, 0.5);
    EXPECT_DOUBLE_EQ(s, 1.5);
    EXPECT_DOUBLE_EQ(LinearStorageConcentration(3, 2, 6, 1, 0.5, s), 4.0);
    EXPECT_EQ(LinearStorageConcentration(3, 0, 6, 0, 0.5, 0), 0.0);
    EXPECT_DOUBLE_EQ(MixedConcentration(1, 2, 2, 5, 1, 8), (2 + 10 + 8) / 4.0);
    EXPECT_EQ(MixedConcentration(0, 2, 0, 5, 0, 8), 0.0);
}
