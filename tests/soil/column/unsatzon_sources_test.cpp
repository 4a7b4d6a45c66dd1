// Sources and sinks of the column: macropores, root uptake with water stress, transpiration and
// soil evaporation applied to the column, the river exchange and groundwater recharge, against
// hand-worked values.

#include "tests/soil/column/column_fixture.h"

#include "tables/landuse.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace
{
// Three layers of 0.2 m; macropores to 0.35 m (layers 1 and 2; they never reach the bottom
// layer), capacity halving per metre.
class MacroporeTest : public ::testing::Test
{
  protected:
    MacroporeTest() : col(3, 0.2)
    {
        col.soil.MacroDepth = 0.35;
        col.soil.MacroCapacity = 1e-5;
        col.soil.CapacityRedu = 0.5;
        col.soil.PMacroThresh = 1e-6;
        for (int j = 1; j <= 3; ++j)
        {
            col.work.thetaSat[j] = 0.4;
            col.SetTheta(j, 0.3);
        }
    }
    ColumnFixture col;
    const double dtMs = 3.6e6; // one hour
};

TEST_F(MacroporeTest, InputAtTheThresholdTakesNothing)
{
    double Qin = 1e-6;
    EXPECT_EQ(MacroporeInfiltration(col.soil, col.work, Qin, dtMs), 0.0);
    EXPECT_EQ(Qin, 1e-6);
    EXPECT_EQ(col.work.theta[2], 0.3);
}

TEST_F(MacroporeTest, FillsFromTheBottomLayerUpward)
{
    // R = min(1e-5, 5e-6 - 1e-6) = 4e-6 m/s: 14.4 mm in an hour; layer 2 has 20 mm of room and
    // a capacity of 0.5^0.3 x 1e-5 m/s, so it takes all of it.
    double Qin = 5e-6;
    EXPECT_NEAR(MacroporeInfiltration(col.soil, col.work, Qin, dtMs), 14.4, 1e-12);
    EXPECT_NEAR(Qin, 1e-6, 1e-18);
    EXPECT_NEAR(col.work.theta[2], 0.3 + 14.4 / 200, 1e-15);
    EXPECT_EQ(col.work.theta[1], 0.3);
    EXPECT_NEAR(col.work.macroCapacity[2], std::pow(0.5, 0.3) * 1e-5, 1e-20);

    // Layer 2 with 4 mm of room is filled; the remaining 10.4 mm go into layer 1.
    col.SetTheta(2, 0.38);
    col.SetTheta(1, 0.3);
    Qin = 5e-6;
    const double water0 = col.Water();
    const double taken = MacroporeInfiltration(col.soil, col.work, Qin, dtMs);
    EXPECT_NEAR(taken, 14.4, 1e-12);
    EXPECT_NEAR(col.work.theta[2], 0.4, 1e-15);
    EXPECT_NEAR(col.work.theta[1], 0.3 + 10.4 / 200, 1e-15);
    EXPECT_NEAR((col.Water() - water0) * 1000, taken, 1e-12); // balance
}

TEST(FeddesReduction, PiecewiseLinearAtChosenSuctions)
{
    // Loam; dry limit at 3.45 m, wetness stress from 90 % of saturation down to 0.5.
    ColumnFixture col(1, 0.5);
    const double low = col.properties.thetaR;
    const double up = col.properties.thetaS;
    const double dry = col.soil.WaterContentAtSuction(1, 3.45);
    struct Case
    {
        const char* name;
        double seen, expected;
    };
    const Case cases[] = {
        {"at residual", low, 0},
        {"below residual", low - 0.01, 0},
        {"half-way to the dry limit", (low + dry) / 2, 0.5},
        {"at the dry limit", dry, 1},
        {"optimal", 0.3, 1},
        {"onset of wetness stress", 0.9 * up, 1},
        {"half-way to saturation", 0.95 * up, 0.75},
        {"saturated", up, 0.5},
        {"above saturation", up + 0.05, 0.5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(FeddesReduction(c.seen, low, dry, up, 0.9, 0.5), c.expected, 1e-12);
    }
}

// Four layers of 0.25 m of loam, groundwater layer 4, wet enough for no stress.
class RootTest : public ::testing::Test
{
  protected:
    RootTest() : col(4, 0.25)
    {
        for (int j = 1; j <= 4; ++j)
            col.SetTheta(j, 0.3);
        in.hReduDry = 3.45;
        in.tReduWet = 0.95;
        in.limitReduWet = 0.5;
        in.Tp = 1e-7;
        in.coverage = 0.8;
        in.dt = 3600;
        in.kb = 4;
    }
    ColumnFixture col;
    RootUptakeInputs in;
};

TEST_F(RootTest, RootDistZeroGivesLinearlyFallingWeights)
{
    double rd = 1.0;
    ASSERT_EQ(DistributeRootUptake(col.params, col.work, in, rd), 4);
    // (1 - z / rd) at the centres 0.125 .. 0.875, normalised: 0.4375, 0.3125, 0.1875, 0.0625.
    const double expected[] = {0, 0.4375, 0.3125, 0.1875, 0.0625};
    for (int j = 1; j <= 4; ++j)
    {
        SCOPED_TRACE(j);
        EXPECT_NEAR(col.work.rootWeight[j], expected[j], 1e-4);
        EXPECT_NEAR(col.work.transpV[j], 0.8e-7 * expected[j], 1e-11);
        EXPECT_NEAR(col.work.transpSum[j], col.work.transpV[j], 1e-20);
    }
}

TEST_F(RootTest, ShallowRootsAreRaisedToTheFirstLayer)
{
    double rd = 0.1;
    EXPECT_EQ(DistributeRootUptake(col.params, col.work, in, rd), 1);
    EXPECT_EQ(rd, 0.25);
    EXPECT_NEAR(col.work.rootWeight[1], 1, 1e-12);
    EXPECT_NEAR(col.work.transpV[1], 0.8e-7, 1e-19);
}

TEST_F(RootTest, StressedLayerShiftsAtMostTwiceTheNextWeight)
{
    // Roots to 0.5 m: weights 0.75 and 0.25. Layer 1 at residual water content (no uptake):
    // layer 2 takes 2 x 0.25 more, the remaining 0.25 is deficit offered to soil evaporation.
    col.SetTheta(1, col.properties.thetaR);
    double rd = 0.5;
    ASSERT_EQ(DistributeRootUptake(col.params, col.work, in, rd), 2);
    EXPECT_NEAR(col.work.rootWeight[1], 0, 1e-12);
    EXPECT_NEAR(col.work.rootWeight[2], 0.75, 1e-4);
    EXPECT_NEAR(col.work.transpV[2], 0.75 * 0.8e-7, 1e-11);
    // Soil evaporation of the deficit from layer 1 (EvapMaxDepth 0.1 m: layer 1 only):
    // (1 - s^2) E with s = (theta_sat - theta) / theta_sat.
    const double s = (col.properties.thetaS - col.properties.thetaR) / col.properties.thetaS;
    EXPECT_NEAR(col.work.evapLayer[1], (1 - s * s) * 0.25 * 0.8e-7, 1e-11);
    EXPECT_EQ(col.work.evapLayer[2], 0.0);
    EXPECT_NEAR(col.work.transpSum[0], col.work.evapLayer[1], 1e-20);
}

// The column of one water sub-step of an hour with one or two vegetation layers.
class EvapotranspirationTest : public ::testing::Test
{
  protected:
    EvapotranspirationTest() : col(4, 0.25)
    {
        for (int j = 1; j <= 4; ++j)
            col.SetTheta(j, 0.3);
        // A one-line row: RootDist 0 and HReduDry 3.45 m after the root depths; TReduWet
        // takes 0.95.
        landuse.ReadLegacyRow(col.log.Log(),
                              "1 use 0.2 40 50 60 70 80 90 100 110 120 130 140 150 110 170 250 "
                              "280 1 2 3 4 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 1 2 3 4 0 3.45",
                              2);
        layers[1] = {&landuse, 1.0, 0.5};
        layers[2] = {&landuse, 1.0, 0.5};
        in.layers = layers;
        in.ETPv = etpv;
        in.dtW = 3600;
        in.dtWms = 3.6e6;
        in.evapMaxDepth = 0.1;
    }
    EvapotranspirationResult Run()
    {
        for (double& r : realT)
            r = 0;
        return ApplyEvapotranspiration(col.params, col.work, in, realT);
    }
    ColumnFixture col;
    LanduseEntry landuse;
    VegetationLayer layers[3];
    double etpv[3] = {0, 0, 0};
    double realT[3] = {};
    EvapotranspirationInputs in;
};

TEST_F(EvapotranspirationTest, SoilEvaporationBelongsToTheLowestLayerPresent)
{
    ASSERT_EQ(landuse.GetRootDist(), 0);
    ASSERT_EQ(landuse.GetHReduDry(), 3.45);
    ASSERT_EQ(landuse.GetTReduWet(), 0.95);
    // 1 mm of potential evaporation, no transpiration: (1 - s^2) x 1 mm from layer 1, once.
    in.Epot = 1;
    const double s = (col.properties.thetaS - 0.3) / col.properties.thetaS;
    for (int L : {1, 2})
    {
        for (bool secondPresent : {true, false})
        {
            SCOPED_TRACE(std::to_string(L) + (secondPresent ? " present" : " absent"));
            col.SetTheta(1, 0.3);
            in.L = L;
            layers[2].entry = secondPresent ? &landuse : nullptr;
            const EvapotranspirationResult r = Run();
            EXPECT_NEAR(r.Esum, 1 - s * s, 1e-12);
            EXPECT_NEAR(realT[0], r.Esum, 1e-12);
            EXPECT_NEAR((0.3 - col.work.theta[1]) * 250, r.Esum, 1e-12); // mm taken
            EXPECT_EQ(r.startLayer, 1);
        }
    }
}

TEST_F(EvapotranspirationTest, TranspirationStopsAtTheFloors)
{
    // Layer 1 ends at 0 and layer 3 at its residual water content, not at 0; the
    // transpiration booked is the water taken.
    in.L = 1;
    layers[1].rootDepth = 0.75;
    col.SetTheta(1, 0.2);
    col.SetTheta(2, 0.3);
    col.SetTheta(3, 0.17);
    etpv[1] = 500; // mm in the hour: far more than the column holds
    const double res = col.properties.thetaR;
    const EvapotranspirationResult r = Run();
    EXPECT_EQ(col.work.theta[1], 0.0);
    EXPECT_NEAR(col.work.theta[2], res, 1e-15);
    EXPECT_NEAR(col.work.theta[3], res, 1e-15);
    const double taken = (0.2 + (0.3 - res) + (0.17 - res)) * 250;
    EXPECT_NEAR(realT[1], taken, 1e-9);
    EXPECT_NEAR(realT[0], taken + r.Esum, 1e-9);
    EXPECT_NEAR(r.rdMax, 0.75, 1e-15);
}

TEST_F(EvapotranspirationTest, RootsBelowATableAtFieldCapacityTakeNothing)
{
    // Groundwater layer 1; roots in layers 1 and 2, both at field capacity of horizon 1.
    col.params.gwLevel = 1.5;
    const double fc = col.soil.WaterContentAtSuction(1, 3.45);
    col.SetTheta(1, fc);
    col.SetTheta(2, fc);
    in.L = 1;
    etpv[1] = 0.36; // 1e-7 m/s
    Run();
    EXPECT_EQ(col.work.theta[2], fc);
    // Only layer 1's share is applied.
    EXPECT_NEAR(realT[1], (fc - col.work.theta[1]) * 250, 1e-12);
    EXPECT_GT(realT[1], 0);
    EXPECT_LT(realT[1], 0.36);
}

TEST_F(EvapotranspirationTest, RootsBelowTheTableDrawOnTheGroundwaterLayer)
{
    // Groundwater layer 1 above field capacity: the demand of root layer 2 is taken there.
    col.params.gwLevel = 1.5;
    col.SetTheta(1, 0.35);
    col.SetTheta(2, 0.3);
    in.L = 1;
    etpv[1] = 0.36;
    const double water0 = col.Water();
    Run();
    EXPECT_EQ(col.work.theta[2], 0.3);
    EXPECT_NEAR(realT[1], 0.36, 1e-9); // no stress at these water contents
    EXPECT_NEAR((water0 - col.Water()) * 1000, realT[1], 1e-9);
}

// Four layers of 0.5 m; a river 1.2 m deep (bottom in layer 3), 10 m wide in 100 m cells.
class RiverTest : public ::testing::Test
{
  protected:
    RiverTest() : col(4, 0.5, Loam(), 1)
    {
        for (int j = 1; j <= 4; ++j)
            col.SetTheta(j, 0.35);
        col.params.gwCoupled = true;
        col.params.swi = 2;
        col.params.cellSize = 100;
        river.depth = 1.2;
        river.width = 10;
        river.kolmation = 1e-6;
        river.linkCode = 1;
        river.record = &record;
        record.discharge = 10;
        record.velocity = 5;
        record.flow[1] = 7;
    }
    ColumnFixture col;
    RiverCell river;
    RiverLinkState record;
    FluxOutputs out;
    const double dt = 3600;
};

TEST_F(RiverTest, ExfiltrationDrawsFromTheTableDownToTheRiverBottom)
{
    col.params.gwDistance = -0.7; // above the river bottom at -1.2
    col.params.gwLevel = 2;
    river.kolmation = 1e-3;
    const double f = 0.35 - col.soil.WaterContentAtSuction(2, 3.45);
    ExchangeWithRiver(col.params, col.work, dt, river, out);
    // Demand k (Ht - zr) w / cellsize = 1e-3 x 0.5 x 10 / 100.
    const double demand = 5e-5;
    const double s2 = (-0.7 + 1.0) * f / dt;
    const double s3 = (-1.0 + 1.2) * f / dt;
    ASSERT_LT(s2 + s3, demand);
    EXPECT_NEAR(col.work.Snk[2], s2, 1e-18);
    EXPECT_NEAR(col.work.Snk[3], s3, 1e-18);
    EXPECT_NEAR(out.exfRiver, s2 + s3, 1e-18); // what the layers could give
    EXPECT_EQ(out.infInRiver, 0.0);

    river.kolmation = 1e-7; // a small demand is met from the groundwater layer alone
    ExchangeWithRiver(col.params, col.work, dt, river, out);
    EXPECT_NEAR(col.work.Snk[2], 5e-9, 1e-22);
    EXPECT_EQ(col.work.Snk[3], 0.0);
    EXPECT_NEAR(out.exfRiver, 5e-9, 1e-22);
}

TEST_F(RiverTest, TableAtTheRiverBottomInfiltrates)
{
    col.params.gwDistance = -1.2;
    col.params.gwLevel = 3;
    col.work.head[3] = -1.2;
    ExchangeWithRiver(col.params, col.work, dt, river, out);
    // Level 10 / 5 / 10 = 0.2 m: (0 - 1.2 + 0.2 + 1.2) x 1e-6 x 10 x 100 = 2e-4 m3/s.
    EXPECT_NEAR(out.infInRiver, 2e-4 / 1e4, 1e-20);
    EXPECT_NEAR(col.work.Src[3], 2e-8, 1e-20);
    EXPECT_EQ(col.work.riverConc[1][3], 7);
    EXPECT_EQ(out.exfRiver, 0.0);

    // The river gives at most its discharge per sub-step less what was taken already.
    record.taken = 10 - 1e-4;
    ExchangeWithRiver(col.params, col.work, dt, river, out);
    EXPECT_NEAR(out.infInRiver, 1e-4 / 1e4, 1e-18);
    record.taken = 11; // nothing left: no negative inflow
    ExchangeWithRiver(col.params, col.work, dt, river, out);
    EXPECT_EQ(out.infInRiver, 0.0);
    EXPECT_EQ(col.work.Src[3], 0.0);

    col.params.swi = 1; // no re-infiltration
    record.taken = 0;
    ExchangeWithRiver(col.params, col.work, dt, river, out);
    EXPECT_EQ(col.work.Src[3], 0.0);
}

TEST_F(RiverTest, PondedLakeCellExchangesNothing)
{
    col.params.gwDistance = -0.7;
    col.params.gwLevel = 2;
    col.work.Snk[2] = 1; // stale values are cleared
    river.pondUse = 1;
    river.lakeCell = true;
    river.ponding = 1;
    ExchangeWithRiver(col.params, col.work, dt, river, out);
    EXPECT_EQ(col.work.Snk[2], 0.0);
    EXPECT_EQ(out.exfRiver, 0.0);
    river.ponding = 0.5; // below 1 mm the lake cell exchanges
    ExchangeWithRiver(col.params, col.work, dt, river, out);
    EXPECT_GT(out.exfRiver, 0.0);
}

TEST(GroundwaterRecharge, SameFallenAndRisenTable)
{
    ColumnFixture col(3, 0.5);
    for (int j = 1; j <= 3; ++j)
    {
        col.work.thetaSat[j] = 0.43;
        col.work.thetaStart[j] = 0.35;
    }
    const double thetaX[] = {0, 0.3, 0.3, 0.3};
    const double d[] = {0, 0, 0, 0};
    RechargeInputs in;
    in.thetaX = thetaX;
    in.d = d;
    in.dt = 3600;
    FluxOutputs river;
    struct Case
    {
        const char* name;
        int gPrev, g;
        double u, a, expected;
    };
    const Case cases[] = {
        // Rose from -0.9 to -0.8 in layer 2: the part above the old table (0.4 m) held
        // (0.5 x 0.35 - 0.43 x 0.1) / 0.4 = 0.33; (0.43 - 0.33) x 0.1 m = 10 mm.
        {"same layer", 2, 2, -0.9, -0.8, 10},
        // Fell from -0.4 (layer 1) into layer 2: 0.13 x (-0.5 + 0.4) m - 0.5 x 0.05 m.
        {"fallen", 1, 2, -0.4, -0.8, -13 - 25},
        // Rose from layer 2 to -0.3 in layer 1: 0.13 x 0.2 m + 0.5 x (0.3 - 0.35) m.
        {"risen", 2, 1, -0.8, -0.3, 26 - 25},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        in.gPrev = c.gPrev;
        in.g = c.g;
        in.u = c.u;
        in.a = c.a;
        EXPECT_NEAR(GroundwaterRecharge(col.params, col.work, in, river), c.expected, 1e-9);
    }
    // The baseflow and the river terms with coupling: c (0.5 + 0.25) + c (0.1 - 0.3).
    in.c = 2;
    in.baseflow = 0.5;
    const double d0[] = {0.25, 0, 0, 0};
    in.d = d0;
    river.exfRiver = 0.1;
    river.infInRiver = 0.3;
    col.params.gwCoupled = true;
    EXPECT_NEAR(GroundwaterRecharge(col.params, col.work, in, river), 1 + 1.5 - 0.4, 1e-9);
    // An external table: the flux into the groundwater layer.
    in.externalTable = true;
    in.g = 2;
    col.work.q[1] = -1e-3;
    col.params.gwCoupled = false;
    EXPECT_NEAR(GroundwaterRecharge(col.params, col.work, in, river), 2e-3 + 1.5, 1e-12);
}
} // namespace

// Within a cell the root weights before the stress shifts are taken once and remembered (keyed by
// the cell, the root depth, RootDist and the surface height; the second cell has thicker
// layers); each call of a sequence gives the bits of a column without the memory in the same
// state.
TEST(RootWeightMemory, EveryCallGivesTheBitsOfAColumnWithoutIt)
{
    struct Call
    {
        const char* what;
        std::uint64_t cell;
        double dz, rd, rootDist, surface, theta1; // dz: the cell's layer thickness
    };
    const Call calls[] = {
        {"first call of the cell", 1, 0.2, 0.7, 0.0, 0.0, 0.30},
        {"next water sub-step, stressed top layer", 1, 0.2, 0.7, 0.0, 0.0, 0.08},
        {"deeper roots", 1, 0.2, 0.9, 0.0, 0.0, 0.08},
        {"other RootDist", 1, 0.2, 0.9, 1.5, 0.0, 0.30},
        {"the same inputs again", 1, 0.2, 0.9, 1.5, 0.0, 0.25},
        {"surface raised", 1, 0.2, 0.9, 1.5, 0.05, 0.25},
        {"next cell, thicker layers", 2, 0.25, 0.9, 1.5, 0.05, 0.25},
        {"roots ending on a layer boundary", 2, 0.25, 0.5, 1.5, 0.0, 0.25},
        {"shallow roots raised to the first layer", 2, 0.25, 0.1, 1.5, 0.0, 0.30},
        {"back to the first roots", 2, 0.25, 0.7, 0.0, 0.0, 0.30},
    };
    ColumnFixture kept(5, 0.2);
    RootUptakeInputs in;
    in.hReduDry = 3.45;
    in.tReduWet = 0.95;
    in.limitReduWet = 0.5;
    in.Tp = 1e-7;
    in.Es = 2e-8;
    in.coverage = 0.8;
    in.dt = 3600;
    in.kb = 5;
    for (int j = 1; j <= 5; ++j)
        kept.SetTheta(j, 0.3);
    for (const Call& k : calls)
    {
        SCOPED_TRACE(k.what);
        ColumnFixture fresh(5, 0.2);
        ASSERT_EQ(fresh.work.cellStamp, 0u);
        kept.work.cellStamp = k.cell;
        for (ColumnFixture* f : {&kept, &fresh})
        {
            f->work.Hb[0] = k.surface;
            for (int j = 1; j <= 5; ++j)
            {
                f->work.dz[j] = k.dz;
                f->work.Hb[j] = f->work.Hb[j - 1] - k.dz;
            }
            for (int j = 2; j <= 5; ++j)
                f->SetTheta(j, 0.3);
            f->SetTheta(1, k.theta1);
            for (int j = 0; j <= 5; ++j)
                f->work.transpV[j] = f->work.transpSum[j] = f->work.evapLayer[j] = 0;
        }
        in.rootDist = k.rootDist;
        double rdKept = k.rd, rdFresh = k.rd;
        const int n = DistributeRootUptake(kept.params, kept.work, in, rdKept);
        ASSERT_EQ(n, DistributeRootUptake(fresh.params, fresh.work, in, rdFresh));
        EXPECT_EQ(std::memcmp(&rdKept, &rdFresh, sizeof(double)), 0);
        const auto same = [&](const double* a, const double* b, int from, int to)
        { return std::memcmp(a + from, b + from, sizeof(double) * (to - from + 1)) == 0; };
        EXPECT_TRUE(same(kept.work.rootWeight, fresh.work.rootWeight, 1, n));
        EXPECT_TRUE(same(kept.work.transpV, fresh.work.transpV, 0, 5));
        EXPECT_TRUE(same(kept.work.transpSum, fresh.work.transpSum, 0, 5));
        EXPECT_TRUE(same(kept.work.evapLayer, fresh.work.evapLayer, 0, 5));
    }
}
