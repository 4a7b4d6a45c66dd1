// Layer hydraulics kernels, the water update with its correction tables and the averaged
// iterate, against hand-worked values.

#include "tests/soil/column/column_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace
{
TEST(DarcyFlux, HandWorkedCases)
{
    struct Case
    {
        const char* name;
        double K, h1, h2, d1, d2, expected;
    };
    const Case cases[] = {
        {"downward", 1e-5, -0.5, -0.7, 0.2, 0.2, -1e-5},
        {"equal heads", 1e-5, -0.5, -0.5, 0.2, 0.2, 0.0},
        {"upward", 1e-5, -0.7, -0.5, 0.2, 0.2, 1e-5},
        // 2 K (h2 - h1) / (d1 + d2) = 4e-5 x (-0.3) / 0.3.
        {"unequal thicknesses", 2e-5, 0.0, -0.3, 0.1, 0.2, -4e-5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(DarcyFlux(c.K, c.h1, c.h2, c.d1, c.d2), c.expected, 1e-20);
    }
}

// Five layers of 0.25 m, groundwater layer 3; layers 1, 3 and 5 saturated (relative
// conductivity 1), 2 and 4 so dry that theirs is far below 1/100.
class InterfaceTest : public ::testing::Test
{
  protected:
    InterfaceTest() : col(5, 0.25)
    {
        for (int j = 1; j <= 5; ++j)
            col.SetTheta(j, j % 2 ? col.properties.thetaS : 0.09);
        col.params.gwLevel = 3;
        for (int j = 0; j <= 5; ++j)
            col.work.Ks[j] = col.properties.ksat;
    }
    ColumnFixture col;
};

TEST_F(InterfaceTest, RatioMaximumHarmonicMeanAndKsBelowTable)
{
    ASSERT_LT(col.soil.RelativeConductivity(2, 0.09, 0.09), 1e-4);
    const double Ks = col.properties.ksat;
    // The dry side is raised to 1/100 of the wet side: maximum Ks at j = 1 (< gwLayer - 1),
    // harmonic mean 2 Ks (1/100) / (1 + 1/100) = 2 Ks / 101 at j = 2 and 3, Ks at j = 4.
    const double expected[] = {0, Ks, 2 * Ks / 101, 2 * Ks / 101, Ks};
    for (int j = 1; j <= 4; ++j)
    {
        SCOPED_TRACE(j);
        EXPECT_NEAR(InterfaceConductivity(col.params, col.work, j, -9999), expected[j], 1e-12 * Ks);
    }
}

TEST_F(InterfaceTest, ClayLayerGivesBothBoundariesTheClayConductivity)
{
    col.params.kSatClay = 1e-8;
    col.SetTheta(3, 0.3);
    const double kr = col.soil.RelativeConductivity(3, 0.3, 0.3);
    for (int j : {2, 3})
    {
        SCOPED_TRACE(j);
        EXPECT_NEAR(InterfaceConductivity(col.params, col.work, j, 3), kr * 1e-8, 1e-22);
    }
    EXPECT_NEAR(InterfaceConductivity(col.params, col.work, 1, 3), col.properties.ksat, 1e-18);
}

TEST_F(InterfaceTest, GroundwaterLayerOneUsesKsBelowAndHasNoLateralOutflow)
{
    col.params.gwLevel = 1;
    col.work.Ks[2] = 1e-7; // a conductivity step that would drive interflow above the table
    col.params.drainageDensity = 1;
    for (int j = 2; j <= 4; ++j)
        EXPECT_EQ(InterfaceConductivity(col.params, col.work, j, -9999), col.work.Ks[j]);
    FluxOutputs out;
    EXPECT_EQ(LateralOutflow(col.params, col.work, 1, 60, out), 0.0);
}

// Three layers of 0.2 m at equal heads (no vertical flow), layer 1 wetter than field capacity
// and more conductive than layer 2.
class LateralTest : public ::testing::Test
{
  protected:
    LateralTest() : col(3, 0.2)
    {
        for (int j = 1; j <= 3; ++j)
            col.SetTheta(j, 0.38);
        col.params.gwLevel = 3;
        col.params.drainageDensity = 2.0;
        col.params.tanBeta = 0.5;
        for (int j = 0; j <= 3; ++j)
            col.work.Ks[j] = j <= 1 ? 1e-5 : 1e-6;
        col.work.head[1] = col.Centre(1) - col.soil.SuctionAtWaterContent(1, 0.38);
    }
    ColumnFixture col;
};

TEST_F(LateralTest, InterflowAndDrainageAgainstHandValues)
{
    const double kr = col.soil.RelativeConductivity(1, 0.38, 0.38);
    const double fc = col.soil.WaterContentAtSuction(1, 3.45);
    const double dt = 3600;
    const double G = (0.38 - fc) * 0.2 / dt;
    FluxOutputs out;
    // kr Ks dz x drainage density x min(1, tan beta), below the water above field capacity.
    const double lat = kr * 1e-5 * 0.2 * 2.0 * 0.5;
    ASSERT_LT(lat, G);
    EXPECT_NEAR(LateralOutflow(col.params, col.work, 1, dt, out), lat, 1e-20);

    // Drainage of layer 1 at X = 10 m in 25 m cells: 2 kr Ks dz / X x cellsize / X.
    col.params.drainage = true;
    col.params.drainageLevel = 1;
    col.params.drainageDistance = 10;
    col.params.cellSize = 25;
    const double qdr = 2 * kr * 1e-5 * 0.2 / 10 * 25 / 10;
    EXPECT_NEAR(LateralOutflow(col.params, col.work, 1, dt, out), std::min(lat + qdr, G), 1e-20);
    EXPECT_NEAR(out.drainage, std::min(qdr, G), 1e-20);

    // A long sub-step limits the outflow to the water above field capacity.
    EXPECT_NEAR(LateralOutflow(col.params, col.work, 1, 1e7, out), (0.38 - fc) * 0.2 / 1e7, 1e-20);
}

TEST(ComputeLayerFluxes, PermafrostCutsKsAndTheSurfaceInput)
{
    ColumnFixture col(4, 0.25);
    for (int j = 1; j <= 4; ++j)
        col.SetTheta(j, 0.3);
    col.params.permafrostThaw = 0.3; // layers 2 to 4 lie below the thaw depth
    col.params.reducedKsat = 1e-9;
    ComputeLayerHeads(col.params, col.work, 0, 0, 1);
    col.work.head[4] = col.Centre(4) - col.soil.SuctionAtWaterContent(4, 0.3);
    FluxOutputs out;
    ComputeLayerFluxes(col.params, col.work, 0, 1, 2e-6, 60, -9999, nullptr, out);
    EXPECT_EQ(col.work.Ks[1], col.properties.ksat);
    for (int j = 2; j <= 4; ++j)
        EXPECT_EQ(col.work.Ks[j], 1e-9);
    EXPECT_EQ(col.work.q[0], -2e-6); // layer 1 thaws: the input is not cut

    col.params.permafrostThaw = 0.1; // layer 1 frozen too
    ComputeLayerFluxes(col.params, col.work, 0, 1, 2e-6, 60, -9999, nullptr, out);
    EXPECT_EQ(col.work.q[0], -1e-9);
    ComputeLayerFluxes(col.params, col.work, 0, 1, -2e-6, 60, -9999, nullptr, out);
    EXPECT_EQ(col.work.q[0], 1e-9); // direction kept
}

TEST(ComputeLayerFluxes, NoUpwardFlowFromTheSoilIntoTheSnowPack)
{
    // One snow layer (index 0) of the same material, dry, above a wet soil.
    ColumnFixture col(3, 0.2, Loam(), 0, 1);
    col.params.snowType = &col.soil;
    col.work.Hb[-1] = 0.2;
    col.work.dz[0] = 0.2;
    col.work.thetaSat[0] = col.properties.thetaS;
    col.SetTheta(0, 0.1);
    for (int j = 1; j <= 3; ++j)
        col.SetTheta(j, 0.42);
    ComputeLayerHeads(col.params, col.work, -1, 0, 1);
    col.work.head[3] = col.Centre(3);
    ASSERT_GT(col.work.head[1], col.work.head[0]);
    FluxOutputs out;
    ComputeLayerFluxes(col.params, col.work, -1, 1, 0, 60, -9999, nullptr, out);
    EXPECT_EQ(col.work.q[0], 0.0);
    EXPECT_LT(col.work.q[-1], 1e-30); // nothing into the snow from above either
}

// Heads below the groundwater layer: a centre under the groundwater layer's head takes that head,
// one above it its own (centre less suction), and the mean suction returned is the last layer's.
// Six layers of 0.1 m with their own water contents, the groundwater layer 3; the table in it
// (its head -0.25 m above the centres below), and deep under a dry layer 3 (whose head then
// lies below the centres of layers 4 and 5).
TEST(ComputeLayerHeads, BelowTheGroundwaterLayer)
{
    struct Case
    {
        const char* name;
        double theta3, gwDistance;
        bool ownHeads; // layers 4 and 5
    };
    const Case cases[] = {{"table in layer 3", 0.33, -0.25, false},
                          {"table deep, layer 3 dry", 0.12, -0.58, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ColumnFixture col(6, 0.1);
        for (int j = 1; j <= 6; ++j)
            col.SetTheta(j, j == 3 ? c.theta3 : 0.3 + 0.01 * j);
        col.params.gwLevel = 3;
        col.params.gwDistance = c.gwDistance;
        const double mean = ComputeLayerHeads(col.params, col.work, 0, 0, 1);
        const auto own = [&](int j)
        { return col.Centre(j) - col.soil.SuctionAtWaterContent(j, col.work.theta[j]); };
        EXPECT_EQ(col.work.head[3], c.ownHeads ? own(3) : -0.25);
        for (int j : {4, 5})
        {
            SCOPED_TRACE(j);
            EXPECT_EQ(col.work.head[j], c.ownHeads ? own(j) : col.work.head[3]);
        }
        EXPECT_EQ(mean, col.soil.SuctionAtWaterContent(5, col.work.theta[5]));
    }
}

// The flux loop limits every interface whose heads the Darcy flux would reverse, downward and
// upward, and keeps the fluxes between the equal heads below the groundwater table: six layers of
// 0.1 m over an hour, wet over dry at interface 1 (falling heads), dry over wet at interface 2
// (rising heads), the table in layer 4.
TEST(ComputeLayerFluxes, LimitsEachInterfaceWhoseHeadsWouldCross)
{
    ColumnFixture col(6, 0.1);
    const double theta[] = {0, 0.42, 0.12, 0.42, 0.42, 0.3, 0.3};
    for (int j = 1; j <= 6; ++j)
        col.SetTheta(j, theta[j]);
    col.params.gwLevel = 4;
    col.params.gwDistance = -0.35;
    ComputeLayerHeads(col.params, col.work, 0, 0, 1);
    col.work.head[6] = col.work.head[4];
    ASSERT_GT(col.work.head[1], col.work.head[2]);
    ASSERT_LT(col.work.head[2], col.work.head[3]);
    ASSERT_EQ(col.work.head[4], col.work.head[5]);
    FluxOutputs out;
    const double dt = 3600;
    ComputeLayerFluxes(col.params, col.work, 0, 1, 0, dt, -9999, nullptr, out);
    ColumnWork& w = col.work;
    const auto darcy = [&](int j)
    {
        return DarcyFlux(InterfaceConductivity(col.params, w, j, -9999), w.head[j], w.head[j + 1],
                         w.dz[j], w.dz[j + 1]);
    };
    // The unlimited fluxes would empty the upper layer into the lower at interface 1 and the
    // lower into the upper at interface 2 many times over within the hour.
    ASSERT_LT(darcy(1) * dt, -10 * (0.42 - 0.12) * 0.1);
    ASSERT_GT(darcy(2) * dt, 10 * (0.42 - 0.12) * 0.1);
    EXPECT_LT(w.q[1], 0);
    EXPECT_GT(w.q[1], darcy(1) / 10);
    EXPECT_GT(w.q[2], 0);
    EXPECT_LT(w.q[2], darcy(2) / 10);
    for (int j : {4, 5})
    {
        SCOPED_TRACE(j);
        EXPECT_EQ(w.q[j], darcy(j));
        EXPECT_EQ(w.q[j], 0.0);
    }
}

TEST(LimitLayerFlux, UnchangedWhileHeadsKeepTheirOrder)
{
    ColumnFixture col(3, 0.2);
    for (int j = 1; j <= 3; ++j)
        col.SetTheta(j, 0.3);
    ComputeLayerHeads(col.params, col.work, 0, 0, 1);
    col.work.head[3] = col.Centre(3) - col.soil.SuctionAtWaterContent(3, 0.3);
    col.work.q[1] = -1e-7; // gravity drainage, far too small to reverse the gradient
    int passes = -1;
    EXPECT_EQ(LimitLayerFlux(col.params, col.work, 1, 60, &passes), -1e-7);
    EXPECT_EQ(passes, 0);
}

TEST(LimitLayerFlux, LargeFluxIsBisectedUntilTheHeadsMeet)
{
    ColumnFixture col(3, 0.1);
    col.SetTheta(1, 0.42);
    col.SetTheta(2, 0.12);
    col.SetTheta(3, 0.12);
    ComputeLayerHeads(col.params, col.work, 0, 0, 1);
    ASSERT_GT(col.work.head[1], col.work.head[2]);
    col.work.q[1] = -1e-3; // would empty layer 1 into layer 2 within 60 s
    int passes = 0;
    const double q = LimitLayerFlux(col.params, col.work, 1, 60, &passes);
    EXPECT_GT(passes, 0);
    EXPECT_LE(passes, 51);
    EXPECT_LT(q, 0);
    EXPECT_GT(q, -1e-3);
    // The heads after the sub-step, computed here, no longer cross by more than 1 mm.
    const double w1 = 0.42 + q * 60 / 0.1;
    const double w2 = 0.12 - q * 60 / 0.1;
    const double h1 = col.Centre(1) - col.soil.SuctionAtWaterContent(1, w1);
    const double h2 = col.Centre(2) - col.soil.SuctionAtWaterContent(2, w2);
    EXPECT_GE(h1 - h2, -0.001);
}

TEST(LimitLayerFlux, StopsAfter51Halvings)
{
    // Given heads in one order, water contents whose heads are in the other, and nothing to
    // scale (no flux, no lateral outflow): the bisection cannot succeed.
    ColumnFixture col(3, 0.1);
    col.SetTheta(1, 0.12);
    col.SetTheta(2, 0.42);
    col.work.head[1] = 0;
    col.work.head[2] = -1;
    col.work.q[1] = 0;
    int passes = 0;
    EXPECT_EQ(LimitLayerFlux(col.params, col.work, 1, 60, &passes), 0.0);
    EXPECT_EQ(passes, 51);
    EXPECT_EQ(col.work.Lat[1], 0.0);
}

// The limiter as a plain bisection: every pass looks both heads up.
struct PlainLimit
{
    double q, lat;
    int passes;
};
PlainLimit PlainBisection(const ColumnFixture& col, int j, double dt)
{
    const ColumnWork& w = col.work;
    const auto suction = [&](int l, double theta)
    {
        const double f = w.hasSE ? 1.0 - (1.0 - w.SE[l]) * col.params.eSoil : 1.0;
        return col.soil.SuctionAtWaterContent(l, f * theta);
    };
    const double dzj = w.Hb[j - 1] - w.Hb[j];
    const double dzk = w.Hb[j] - w.Hb[j + 1];
    double lat = w.Lat[j];
    const auto cross = [&](double qb)
    {
        const double wj = (qb - lat - w.q[j - 1]) * dt / dzj + w.thetaStart[j];
        const double wk = (w.q[j + 1] - w.Lat[j + 1] - qb) * dt / dzk + w.thetaStart[j + 1];
        const double hj = (w.Hb[j] + w.Hb[j - 1]) / 2 - suction(j, wj);
        const double hk = (w.Hb[j] + w.Hb[j + 1]) / 2 - suction(j + 1, wk);
        const bool crossing = (w.head[j] > w.head[j + 1] && hk > hj + 0.001) ||
                              (w.head[j] < w.head[j + 1] && hk < hj - 0.001);
        return std::make_pair(crossing, std::fabs(hk - hj) <= 0.001);
    };
    const double d = w.q[j];
    double B = d;
    const double Wj = (d - w.Lat[j] - w.q[j - 1]) * dt / dzj + w.thetaStart[j];
    if (Wj > w.thetaSat[j] && d > 0)
    {
        const double D = std::fabs((w.thetaSat[j] - w.thetaStart[j]) * dzj / dt) / d;
        B = D < 1 ? D * d : 0.0;
    }
    if (!cross(B).first)
        return {B, lat, 0};
    double r = 0.5, s = -1, qb = B;
    const double L0 = lat;
    int n = 1;
    for (; n <= 51; ++n)
    {
        lat += r * s * L0;
        qb += r * s * B;
        const auto [crossing, met] = cross(qb);
        if (crossing)
            s = -1;
        else if (met)
            break;
        else
            s = 1;
        r /= 2;
    }
    return {qb, lat, std::min(n, 51)};
}

// Random states of two layers over a third (water contents from dry to saturated, either head
// order, fluxes either way, lateral outflow or none, frozen shares): the limiter gives the
// plain bisection's flux, lateral outflow and passes to the last bit, also where every pass
// moves down and all 51 are taken; with the look-up memory of an iteration on as well, where
// passes whose answer is certain from the heads already looked up skip the look-ups.
TEST(LimitLayerFlux, SameAsThePlainBisectionToTheLastBit)
{
    std::mt19937_64 random(12345);
    std::uniform_real_distribution<double> unit(0, 1);
    int full = 0, converged = 0, unlimited = 0;
    std::vector<double> se(5, 1.0);
    for (const SoilProperties& soil : {Loam(), Sand()})
        for (double dz : {0.1, 0.25})
        {
            ColumnFixture col(3, dz, soil);
            ColumnWork& w = col.work;
            for (int k = 0; k < 2000; ++k)
            {
                SCOPED_TRACE(k);
                w.hasSE = k % 5 == 0;
                if (w.hasSE)
                {
                    w.SE = se.data();
                    col.params.eSoil = unit(random);
                    for (int j = 1; j <= 3; ++j)
                        w.SE[j] = unit(random);
                }
                const double range = soil.thetaS - soil.thetaR;
                for (int j = 1; j <= 3; ++j)
                    col.SetTheta(j, soil.thetaR + range * std::pow(unit(random), 0.3));
                if (k % 3 == 0)
                    col.SetTheta(2, soil.thetaS - 1e-3 * unit(random));
                const double h1 = -unit(random), h2 = -unit(random);
                w.head[1] = h1;
                w.head[2] = k % 7 == 0 ? h1 : h2;
                const double scale = std::pow(10.0, -9 + 6 * unit(random));
                w.q[0] = (unit(random) - 0.5) * scale;
                w.q[1] = k % 11 == 0 ? -0.0 : (unit(random) - 0.5) * scale * 10;
                w.q[2] = k % 2 ? 0.0 : (unit(random) - 0.5) * scale;
                w.Lat[1] = k % 4 == 0 ? (k % 8 == 0 ? -0.0 : 0.0) : unit(random) * scale;
                w.Lat[2] = k % 4 == 1 ? 0.0 : unit(random) * scale;
                const double dt = k % 2 ? 60.0 : 3600.0;
                const PlainLimit plain = PlainBisection(col, 1, dt);
                const double lat = w.Lat[1];
                int passes = -1;
                for (bool memory : {false, true})
                {
                    SCOPED_TRACE(memory ? "memory on" : "memory off");
                    w.Lat[1] = lat;
                    if (memory)
                        StartColumnLookups(col.params, w);
                    const double q = LimitLayerFlux(col.params, w, 1, dt, &passes);
                    w.memoryOn = false;
                    ASSERT_EQ(std::memcmp(&q, &plain.q, sizeof q), 0) << q << " " << plain.q;
                    ASSERT_EQ(std::memcmp(&w.Lat[1], &plain.lat, sizeof q), 0)
                        << w.Lat[1] << " " << plain.lat;
                    ASSERT_EQ(passes, plain.passes);
                }
                full += passes == 51;
                converged += passes > 0 && passes < 51;
                unlimited += passes == 0;
            }
        }
    // The cases reach every way out of the limiter.
    EXPECT_GT(full, 100);
    EXPECT_GT(converged, 100);
    EXPECT_GT(unlimited, 100);
}

// Random columns of six layers (water contents from dry to saturated, the groundwater layer
// anywhere, hourly and minute steps): the flux loop gives, to the last bit, the fluxes and
// lateral outflows of the plain composition: each interface's Darcy flux and lateral outflow,
// then LimitLayerFlux on every interface from the top down.
TEST(ComputeLayerFluxes, SameAsDarcyFluxesLimitedOneByOne)
{
    std::mt19937_64 random(2718);
    std::uniform_real_distribution<double> unit(0, 1);
    constexpr int kLayers = 6;
    int bisected = 0;
    for (const SoilProperties& soil : {Loam(), Sand()})
    {
        ColumnFixture fast(kLayers, 0.1, soil), plain(kLayers, 0.1, soil);
        for (int k = 0; k < 400; ++k)
        {
            SCOPED_TRACE(k);
            const double range = soil.thetaS - soil.thetaR;
            const int gw = 1 + static_cast<int>(unit(random) * kLayers);
            const double gwDistance = -0.6 * unit(random);
            const double dt = k % 2 ? 60.0 : 3600.0;
            const double Qin = k % 3 ? 0.0 : 1e-6 * unit(random);
            std::vector<double> theta(kLayers + 1);
            for (int j = 1; j <= kLayers; ++j)
                theta[static_cast<std::size_t>(j)] =
                    soil.thetaR + range * std::pow(unit(random), 0.3);
            for (ColumnFixture* col : {&fast, &plain})
            {
                for (int j = 1; j <= kLayers; ++j)
                    col->SetTheta(j, theta[static_cast<std::size_t>(j)]);
                col->params.gwLevel = gw;
                col->params.gwDistance = gwDistance;
                col->params.drainageDensity = 2;
                ComputeLayerHeads(col->params, col->work, 0, 0, 1);
                col->work.head[kLayers] = col->work.head[kLayers - 1] - 0.05;
            }
            FluxOutputs out;
            ComputeLayerFluxes(fast.params, fast.work, 0, 1, Qin, dt, -9999, nullptr, out);
            ColumnWork& w = plain.work;
            for (int j = 0; j <= kLayers; ++j)
                w.Ks[j] = soil.ksat;
            w.q[0] = -Qin;
            const int end = std::min(gw + 1, kLayers - 1);
            for (int j = 1; j <= end; ++j)
            {
                w.q[j] = DarcyFlux(InterfaceConductivity(plain.params, w, j, -9999), w.head[j],
                                   w.head[j + 1], w.dz[j], w.dz[j + 1]);
                w.Lat[j] = LateralOutflow(plain.params, w, j, dt, out);
            }
            for (int j = 1; j <= end; ++j)
            {
                int passes = 0;
                w.q[j] = LimitLayerFlux(plain.params, w, j, dt, &passes);
                bisected += passes > 0 && passes < 51;
            }
            for (int j = 0; j <= end; ++j)
            {
                SCOPED_TRACE(j);
                ASSERT_EQ(std::memcmp(&fast.work.q[j], &w.q[j], sizeof w.q[j]), 0)
                    << fast.work.q[j] << " " << w.q[j];
                ASSERT_EQ(std::memcmp(&fast.work.Lat[j], &w.Lat[j], sizeof w.q[j]), 0);
            }
        }
    }
    EXPECT_GT(bisected, 50);
}

TEST(ColumnWaterOverDepth, RangesAndModes)
{
    ColumnFixture col(3, 0.1);
    const double dz[] = {0, 0.1, 0.2, 0.3};
    const double th[] = {0, 0.1, 0.2, 0.3};
    const double ts[] = {0, 0.4, 0.4, 0.5};
    for (int j = 1; j <= 3; ++j)
    {
        col.work.dz[j] = dz[j];
        col.work.thetaSat[j] = ts[j];
    }
    struct Case
    {
        const char* name;
        int mode;
        double b, c, expected;
    };
    const Case cases[] = {
        {"whole column, 9999", 1, 0, 9999, 0.01 + 0.04 + 0.09},
        {"below the bottom", 1, 0, 5, 0.14},
        {"partial layers, water", 1, 0.05, 0.25, 0.1 * 0.05 + 0.2 * 0.15},
        {"partial layers, saturation", 0, 0.05, 0.25, (0.25 * 0.05 + 0.5 * 0.15) / 0.2},
        {"one layer, water", 1, 0.12, 0.18, 0.2 * 0.06},
        {"one layer, saturation", 0, 0.12, 0.18, 0.5},
        {"empty range", 1, 0.2, 0.2, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The bottom counts 1e-8 m above the last layer's lower boundary.
        EXPECT_NEAR(ColumnWaterOverDepth(col.work, th, c.mode, c.b, c.c), c.expected, 1e-8);
    }
    EXPECT_EQ(RelativeSaturationOverDepth(col.params, col.work, th, 1, 0, 0), -9999);
    EXPECT_EQ(RelativeSaturationOverDepth(col.params, col.work, th, 1, -0.001, 0.3), -9999);
    EXPECT_NEAR(RelativeSaturationOverDepth(col.params, col.work, th, 1, -5e-5, 9999), 0.14, 1e-8);
}

// The three depth averages of a water sub-step in one pass are ColumnWaterOverDepth's, to the bit,
// for root depths inside a layer, on a boundary, within 1e-8 m of the top and below the bottom.
TEST(ColumnWaterOverDepth, RootZoneAveragesInOnePassGiveTheSameBits)
{
    ColumnFixture col(4, 0.1);
    const double dz[] = {0, 0.1, 0.2, 0.3, 0.25};
    const double th[] = {0, 0.11, 0.23, 0.31, 0.29};
    const double ts[] = {0, 0.4, 0.43, 0.5, 0.41};
    for (int j = 1; j <= 4; ++j)
    {
        col.work.dz[j] = dz[j];
        col.work.thetaSat[j] = ts[j];
    }
    const auto same = [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    for (double rd : {0.05, 0.1, 0.1 + 1e-9, 0.3, 0.37, 0.6, 0.85 - 1e-8, 0.85, 2.0, 5e-9})
    {
        SCOPED_TRACE(rd);
        const RootZoneWater z = RootZoneAverages(col.work, th, rd);
        EXPECT_TRUE(same(z.rootWater, ColumnWaterOverDepth(col.work, th, 1, 0, rd)));
        EXPECT_TRUE(same(z.rootSaturation, ColumnWaterOverDepth(col.work, th, 0, 0, rd)));
        EXPECT_TRUE(same(z.profileWater, ColumnWaterOverDepth(col.work, th, 1, 0, 9999)));
    }
    // Roots of 0.37 m: 0.1 m of layer 1, 0.2 m of layer 2 and 0.07 m of layer 3.
    const RootZoneWater z = RootZoneAverages(col.work, th, 0.37);
    EXPECT_NEAR(z.rootWater, 0.011 + 0.046 + 0.07 * 0.31, 1e-12);
    EXPECT_NEAR(z.rootSaturation, (0.1 * 0.11 / 0.4 + 0.2 * 0.23 / 0.43 + 0.07 * 0.31 / 0.5) / 0.37,
                1e-12);
    EXPECT_EQ(RootZoneAverages(col.work, th, 5e-9).rootWater, 1); // an empty range
}

// Three layers of 1 m and sub-steps of 1 s, so rates read as water contents. Layers 1 and 3
// have room for every flux used; layer 2 is the layer under test.
class UpdateTest : public ::testing::Test
{
  protected:
    UpdateTest() : col(3, 1.0)
    {
        for (int j = 1; j <= 3; ++j)
        {
            col.work.thetaSat[j] = 0.6;
            col.work.thetaRes[j] = 0.0;
            col.SetTheta(j, 0.3);
        }
        col.params.gwCoupled = true;
        col.params.swi = 2;
    }
    // One pass applies one row of the tables.
    void Update() { UpdateLayerWater(col.params, col.work, 1.0, 0, 1, 1, acc); }
    ColumnFixture col;
    FluxOutputs acc;
};

struct UpdateCase
{
    const char* name;
    double ts, tmax, tmin;      // layer 2
    double U, R, lat, src, snk; // q[1], q[2], Lat[2], Src[2], Snk[2]
    double eU, eR, eLat, eSrc, eSnk, eInf, eExf;
};

void RunUpdateCases(ColumnFixture& col, FluxOutputs& acc, const UpdateCase* cases, int n,
                    bool coupled)
{
    for (int i = 0; i < n; ++i)
    {
        const UpdateCase& c = cases[i];
        SCOPED_TRACE(c.name);
        ColumnWork& w = col.work;
        col.SetTheta(2, c.ts);
        w.thetaSat[2] = c.tmax;
        w.thetaRes[2] = c.tmin;
        w.q[1] = c.U;
        w.q[2] = c.R;
        w.Lat[2] = c.lat;
        w.Src[2] = c.src;
        w.Snk[2] = c.snk;
        col.params.gwCoupled = coupled;
        acc = FluxOutputs();
        UpdateLayerWater(col.params, w, 1.0, 0, 1, 1, acc);
        EXPECT_NEAR(w.q[1], c.eU, 1e-15);
        EXPECT_NEAR(w.q[2], c.eR, 1e-15);
        EXPECT_NEAR(w.Lat[2], c.eLat, 1e-15);
        EXPECT_NEAR(w.Src[2], c.eSrc, 1e-15);
        EXPECT_NEAR(w.Snk[2], c.eSnk, 1e-15);
        EXPECT_NEAR(acc.infInRiver, c.eInf, 1e-15);
        EXPECT_NEAR(acc.exfRiver, c.eExf, 1e-15);
    }
}

TEST_F(UpdateTest, ExcessTableRowByRow)
{
    // thetaNew = (R - U - Lat - Snk + Src) + ts; E = thetaNew - tmax.
    const UpdateCase cases[] = {
        // U <= 0, R <= 0: 0.51 - 0.45 = 0.06 pushed up: q[1] = -0.1 + 0.06.
        {"row 1", 0.4, 0.45, 0, -0.1, -0.02, 0, 0.03, 0, -0.04, -0.02, 0, 0.03, 0, 0, 0},
        // U + E = 0.05 > 0 is taken from the river source.
        {"row 1, river", 0.4, 0.45, 0, -0.02, -0.1, 0, 0.2, 0, 0, -0.1, 0, 0.15, 0, -0.05, 0},
        // U <= 0, R > 0: E = 0.07, U + E = 0.05 > 0: inflow from below cut to 0.05.
        {"row 2", 0.4, 0.45, 0, -0.02, 0.1, 0, 0, 0, 0, 0.05, 0, 0, 0, 0, 0},
        // E = 0.18, R - (U + E) = -0.15 < 0 goes back into the river source.
        {"row 2, river", 0.4, 0.45, 0, -0.02, 0.01, 0, 0.2, 0, 0, 0, 0, 0.05, 0, -0.15, 0},
        // U > 0, R >= 0: E = 0.14, q[2] = 0.2 - 0.14.
        {"row 3", 0.4, 0.45, 0, 0.01, 0.2, 0, 0, 0, 0.01, 0.06, 0, 0, 0, 0, 0},
        // U > 0, R < 0: E = 0.03 taken from the source.
        {"row 4", 0.4, 0.45, 0, 0.01, -0.01, 0, 0.1, 0, 0.01, -0.01, 0, 0.07, 0, -0.03, 0},
        // Exactly at the limit: 0.25 + 0.25 = 0.5.
        {"at the limit", 0.25, 0.5, 0, -0.25, 0, 0, 0, 0, -0.25, 0, 0, 0, 0, 0, 0},
    };
    RunUpdateCases(col, acc, cases, static_cast<int>(std::size(cases)), true);
}

TEST_F(UpdateTest, DeficitTableRowByRow)
{
    // ts 0.2, tmin 0.1: Z = (0.1 - thetaNew).
    const UpdateCase cases[] = {
        // U <= 0, R <= 0: thetaNew 0.05, Z 0.05: R = -0.1.
        {"row 1", 0.2, 0.6, 0.1, 0, -0.15, 0, 0, 0, 0, -0.1, 0, 0, 0, 0, 0},
        // thetaNew -0.01, Z 0.11, R = 0.1 > 0 taken from the lateral outflow.
        {"row 1, lateral", 0.2, 0.6, 0.1, 0, -0.01, 0.2, 0, 0, 0, 0, 0.1, 0, 0, 0, 0},
        // The same from the river sink, exfRiver reduced by what was taken.
        {"row 1, river", 0.2, 0.6, 0.1, 0, -0.01, 0, 0, 0.2, 0, 0, 0, 0, 0.1, 0, -0.1},
        // U > 0, R <= 0: thetaNew -0.05, Z 0.15: U - Z = -0.1: q[1] = 0, R = -0.1.
        {"row 2", 0.2, 0.6, 0.1, 0.05, -0.2, 0, 0, 0, 0, -0.1, 0, 0, 0, 0, 0},
        // U <= 0, R > 0: thetaNew 0.01, Z 0.09 off the lateral outflow.
        {"row 3", 0.2, 0.6, 0.1, 0, 0.01, 0.2, 0, 0, 0, 0.01, 0.11, 0, 0, 0, 0},
        // U > 0, R > 0: thetaNew -0.09, Z 0.19, U - Z = -0.09 taken from Lat.
        {"row 4", 0.2, 0.6, 0.1, 0.1, 0.01, 0.2, 0, 0, 0, 0.01, 0.11, 0, 0, 0, 0},
        // Already below its limit at the start: back to the start water content only.
        {"below at start", 0.05, 0.6, 0.1, 0, -0.02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    RunUpdateCases(col, acc, cases, static_cast<int>(std::size(cases)), true);
}

TEST_F(UpdateTest, WithoutCouplingRiverTermsStay)
{
    const UpdateCase cases[] = {
        {"excess", 0.4, 0.45, 0, -0.02, 0.01, 0, 0.2, 0, 0, -0.15, 0, 0.2, 0, 0, 0},
        // Nothing may give: q[2] = 0.
        {"deficit", 0.2, 0.6, 0.1, 0, -0.01, 0, 0, 0.2, 0, 0, 0, 0, 0.2, 0, 0},
    };
    RunUpdateCases(col, acc, cases, static_cast<int>(std::size(cases)), false);
}

TEST_F(UpdateTest, FrozenLayerDoesNotDrain)
{
    col.work.hasSE = true;
    for (int j = 1; j <= 3; ++j)
        col.work.SE[j] = 1;
    col.work.SE[2] = 0; // fully frozen, dSEeffectivenessSoil 1
    col.work.thetaRes[2] = 0.1;
    col.work.q[2] = -0.05;
    UpdateLayerWater(col.params, col.work, 1.0, 0, 10, 1, acc);
    EXPECT_NEAR(col.work.q[2], 0.0, 1e-15);
    IterateSaturation(col.params, col.work, 0, 1, 1, 1.0, col.work.theta, col.work.thetaIt,
                      nullptr);
    EXPECT_NEAR(col.work.theta[2], 0.3, 1e-15);
}

TEST(UpdateLayerWaterFast, EqualsTheGeneralUpdateBitForBit)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0, 1);
    for (int trial = 0; trial < 40; ++trial)
    {
        SCOPED_TRACE(trial);
        const int n = 3 + trial % 20;
        ColumnFixture a(n, 0.1);
        ColumnFixture b(n, 0.1);
        for (ColumnFixture* c : {&a, &b})
        {
            c->params.gwCoupled = true;
            c->params.swi = 2;
            c->params.gwLevel = 1 + trial % n;
        }
        std::mt19937 local(static_cast<unsigned>(trial));
        for (int j = 0; j <= n; ++j)
        {
            const double th = 0.05 + 0.4 * u(local);
            const double q = (u(local) - 0.5) * 1e-4;
            const double lat = u(local) < 0.5 ? u(local) * 1e-5 : 0;
            const double src = u(local) < 0.3 ? u(local) * 1e-5 : 0;
            const double snk = u(local) < 0.3 ? u(local) * 1e-5 : 0;
            for (ColumnFixture* c : {&a, &b})
            {
                c->SetTheta(j, th);
                c->work.q[j] = j == n ? 0 : q;
                c->work.Lat[j] = lat;
                c->work.Src[j] = src;
                c->work.Snk[j] = snk;
            }
        }
        FluxOutputs accA, accB;
        UpdateLayerWater(a.params, a.work, 300, 0, 10, 1, accA);
        UpdateLayerWaterFast(b.params, b.work, 300, 0, 10, 1, accB);
        for (int j = 0; j <= n; ++j)
        {
            EXPECT_EQ(std::memcmp(&a.work.q[j], &b.work.q[j], sizeof(double)), 0);
            EXPECT_EQ(std::memcmp(&a.work.thetaNew[j], &b.work.thetaNew[j], sizeof(double)), 0);
            EXPECT_EQ(std::memcmp(&a.work.Lat[j], &b.work.Lat[j], sizeof(double)), 0);
            EXPECT_EQ(std::memcmp(&a.work.Src[j], &b.work.Src[j], sizeof(double)), 0);
            EXPECT_EQ(std::memcmp(&a.work.Snk[j], &b.work.Snk[j], sizeof(double)), 0);
        }
        EXPECT_EQ(std::memcmp(&accA, &accB, sizeof accA), 0);
    }
}

TEST(IterateSaturation, AveragingWeightsAndClips)
{
    ColumnFixture col(2, 1.0);
    ColumnWork& w = col.work;
    col.params.gwLevel = 2;
    for (int j = 1; j <= 2; ++j)
        col.SetTheta(j, 0.3);
    double raw[4] = {0, 0.3, 0.3, 0};
    double avg[4] = {0, 0.3, 0.3, 0};
    // Iteration 2: new 0.4 (q[1] = 0.1 into layer 1 from below), previous raw 0.2.
    raw[1] = 0.2;
    w.q[1] = 0.1;
    int n = 0;
    double err = IterateSaturation(col.params, w, 0, 2, 1, 1.0, raw, avg, &n);
    EXPECT_NEAR(avg[1], (0.4 + 0.2) / 2, 1e-15);
    EXPECT_NEAR(err, 0.2, 1e-15); // layer 2 changes from 0.3 to 0.2 only 0.1
    EXPECT_EQ(n, 0);
    // Iteration 5: average of two earlier iterates 0.35, new 0.4: (2 x 0.35 + 0.4) / 3.
    avg[1] = 0.35;
    IterateSaturation(col.params, w, 0, 5, 1, 1.0, raw, avg, &n);
    EXPECT_NEAR(avg[1], (2 * 0.35 + 0.4) / 3, 1e-15);
    EXPECT_EQ(n, 2);
    // Clips: 0.3 + 0.9 = 1.2 -> 1 (change |0.4 - 1|); 0.3 - 0.9 < 0 -> 0 (change |raw|).
    // Layers of 1 m: the clip takes 200 mm out of layer 1 and puts 600 mm into layer 2.
    w.q[1] = 0.9;
    raw[1] = 0.4;
    raw[2] = 0.25;
    double clipped = 0;
    err = IterateSaturation(col.params, w, 0, 6, 1, 1.0, raw, avg, &n, &clipped);
    EXPECT_EQ(raw[1], 1.0);
    EXPECT_EQ(raw[2], 0.0);
    EXPECT_NEAR(err, 0.6, 1e-15);
    EXPECT_NEAR(clipped, 200 - 600, 1e-9);
    // Within 0..1 nothing is clipped.
    w.q[1] = 0.1;
    IterateSaturation(col.params, w, 0, 7, 1, 1.0, raw, avg, &n, &clipped);
    EXPECT_EQ(clipped, 0.0);
}
} // namespace
