// The iteration of one water sub-step on a 10-layer column with a deep table, against
// conservation, hydrostatic equilibrium and the gravity-driven infiltration front; and the
// tracer transport of the column.

#include "tests/soil/column/column_fixture.h"

#include "config/tracer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr int kLayers = 10;

// One water sub-step as the column step runs it: the start values, the bottom head, the
// iteration. bottomHead: head of layer N (the iteration leaves it to the column step).
IterationResult WaterSubStep(ColumnFixture& col, double Qin, double dt, double bottomHead)
{
    ColumnWork& w = col.work;
    for (int j = 0; j <= w.N; ++j)
    {
        w.thetaStart[j] = w.thetaIt[j] = w.thetaNew[j] = w.theta[j];
        w.q[j] = w.Lat[j] = w.Src[j] = w.Snk[j] = 0;
    }
    w.head[w.N] = bottomHead;
    IterationSettings s;
    FluxOutputs out;
    return IterateColumn(col.params, w, 0, 1, Qin, dt, s, out);
}

double FreeBottomHead(const ColumnFixture& col)
{
    const int n = col.work.N;
    return col.Centre(n) - col.soil.SuctionAtWaterContent(n, col.work.theta[n]);
}

TEST(ColumnIteration, ClosedColumnKeepsWaterAndTracerMass)
{
    ColumnFixture col(kLayers, 0.1, Loam(), 2);
    col.params.gwDistance = -0.95; // the table inside layer 10
    TracerEntry tracers[3];
    tracers[1].evaporating = 1; // held as concentration
    tracers[2].evaporating = 0; // held as amount
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(0, 1);
    for (int j = 1; j <= kLayers; ++j)
    {
        col.SetTheta(j, 0.15 + 0.25 * u(rng));
        col.work.conc[1][j] = u(rng);
        col.work.conc[2][j] = 10 * u(rng);
    }
    auto masses = [&](double& m1, double& m2)
    {
        m1 = m2 = 0;
        for (int j = 1; j <= kLayers; ++j)
        {
            m1 += 1000 * col.work.theta[j] * col.work.dz[j] * col.work.conc[1][j];
            m2 += col.work.conc[2][j];
        }
    };
    const double water0 = col.Water();
    double m10, m20;
    masses(m10, m20);
    const double theta1 = col.work.theta[1];
    const double dt = 300;
    for (int step = 0; step < 1000; ++step)
    {
        WaterSubStep(col, 0, dt, FreeBottomHead(col));
        TracerStepInputs in;
        in.tracers = tracers;
        in.dt = dt;
        in.dtMs = dt * 1000;
        in.thetaOld = col.work.thetaStart;
        in.thetaNew = col.work.theta;
        TracerStepOutputs out;
        TransportTracers(col.params, col.work, 1, in, out);
        ASSERT_EQ(out.badLayer, 0);
    }
    double m1, m2;
    masses(m1, m2);
    EXPECT_GT(std::fabs(col.work.theta[1] - theta1), 0.01); // water did move
    EXPECT_NEAR(col.Water(), water0, 1e-12 * water0);
    EXPECT_NEAR(m1, m10, 1e-12 * m10);
    EXPECT_NEAR(m2, m20, 1e-12 * m20);
}

TEST(ColumnIteration, HydrostaticColumnStaysStill)
{
    ColumnFixture col(kLayers, 0.1);
    const double table = col.work.Hb[kLayers]; // at the column bottom
    col.params.gwDistance = table;
    // Each layer holds the water content of its centre's height above the table.
    for (int j = 1; j <= kLayers; ++j)
        col.SetTheta(j, col.soil.WaterContentAtSuction(j, col.Centre(j) - table));
    std::vector<double> start(col.work.theta + 1, col.work.theta + kLayers + 1);
    for (int step = 0; step < 10; ++step)
    {
        WaterSubStep(col, 0, 600, table);
        for (int j = 0; j <= kLayers; ++j)
            EXPECT_LT(std::fabs(col.work.q[j]), 1e-15) << j;
    }
    for (int j = 1; j <= kLayers; ++j)
        EXPECT_NEAR(col.work.theta[j], start[static_cast<std::size_t>(j - 1)], 1e-14) << j;
}

// Water content of the closed-form curve at relative conductivity kr (bisection on the
// effective saturation).
double ThetaAtRelativeConductivity(const SoilProperties& s, double kr)
{
    double lo = 0, hi = 1;
    for (int i = 0; i < 200; ++i)
    {
        const double mid = (lo + hi) / 2;
        (MualemKr(s, mid) < kr ? lo : hi) = mid;
    }
    return s.thetaR + (s.thetaS - s.thetaR) * (lo + hi) / 2;
}

TEST(ColumnIteration, ConstantInfiltrationIntoDryColumn)
{
    const SoilProperties sand = Sand();
    ColumnFixture col(kLayers, 0.1, sand);
    col.params.gwDistance = -5; // far below the column
    col.params.gwLevel = kLayers;
    const double thetaI = sand.thetaR + (sand.thetaS - sand.thetaR) * VgSe(sand, 2.0);
    for (int j = 1; j <= kLayers; ++j)
        col.SetTheta(j, thetaI);
    const double Qin = 0.2 * sand.ksat;
    const double thetaStar = ThetaAtRelativeConductivity(sand, 0.2);
    const double dt = 120;
    const int steps = 900; // 30 h
    for (int step = 0; step < steps; ++step)
        WaterSubStep(col, Qin, dt, FreeBottomHead(col));
    const double t = steps * dt;
    // Balance: all that entered is stored.
    EXPECT_NEAR(col.Water() - kLayers * 0.1 * thetaI, Qin * t, 1e-9);
    // Behind the front: theta* (Ks Kr(theta*) = Qin), unit gradient, q = -Qin.
    for (int j = 1; j <= 3; ++j)
    {
        SCOPED_TRACE(j);
        EXPECT_NEAR(col.work.theta[j], thetaStar, 0.01);
        if (j <= 2) // more than half a metre behind the front
        {
            EXPECT_NEAR(col.work.q[j], -Qin, 1e-3 * Qin);
        }
    }
    // The front (half-way between theta_i and theta*) within one layer of Qin t / (theta* -
    // theta_i).
    const double half = (thetaI + thetaStar) / 2;
    double front = -1;
    for (int j = 1; j < kLayers; ++j)
        if (col.work.theta[j] >= half && col.work.theta[j + 1] < half)
        {
            const double f =
                (col.work.theta[j] - half) / (col.work.theta[j] - col.work.theta[j + 1]);
            front = -(col.Centre(j) + f * (col.Centre(j + 1) - col.Centre(j)));
        }
    EXPECT_NEAR(front, Qin * t / (thetaStar - thetaI), 0.1);
}

TEST(ColumnIteration, StopsAtMaxIterationsAndLoosensTheToleranceFromIteration21)
{
    const SoilProperties sand = Sand();
    // A wetting sub-step of an hour into a dry column: many iterations.
    auto run = [&](double maxError, double maxIterations)
    {
        ColumnFixture col(kLayers, 0.1, sand);
        col.params.gwDistance = -5;
        for (int j = 1; j <= kLayers; ++j)
        {
            col.SetTheta(j, sand.thetaR + (sand.thetaS - sand.thetaR) * VgSe(sand, 2.0));
            col.work.q[j] = col.work.Lat[j] = 0;
        }
        col.work.head[kLayers] = FreeBottomHead(col);
        IterationSettings s;
        s.maxError = maxError;
        s.maxIterations = maxIterations;
        FluxOutputs out;
        return IterateColumn(col.params, col.work, 0, 1, 0.5 * sand.ksat, 3600, s, out);
    };
    const IterationResult capped = run(0, 25);
    EXPECT_EQ(capped.iterations, 25);
    // The largest change of each iteration k, from runs capped at k.
    std::vector<double> err(22);
    for (int k = 1; k <= 21; ++k)
        err[std::size_t(k)] = run(0, k).error;
    const double smallest20 = *std::min_element(err.begin() + 1, err.begin() + 21);
    const double tol = err[21] / 5 * 1.000001;
    ASSERT_GT(smallest20, 5 * tol) << "the first 20 iterations must stay above 5 max_error";
    // max_error applies to iterations 1 to 20, 5 max_error from 21 on: the run stops at 21
    // although its change there is above max_error.
    ASSERT_GT(err[21], tol);
    const IterationResult r = run(tol, 100);
    EXPECT_EQ(r.iterations, 21);
    // Before iteration 21 the tolerance is max_error itself: a change of 3 max_error at
    // iteration 5 does not stop the iteration.
    const double tol5 = err[5] / 3;
    ASSERT_GT(*std::min_element(err.begin() + 1, err.begin() + 5), 5 * tol5);
    EXPECT_GT(run(tol5, 100).iterations, 5);
}

TEST(TransportTracers, RadioactiveDecayHalvesPerHalfLife)
{
    ColumnFixture col(3, 0.1, Loam(), 1);
    TracerEntry tracers[2];
    tracers[1].radioactive = 1;
    tracers[1].evaporating = 1;
    tracers[1].halfTime = 2; // days
    for (int j = 1; j <= 3; ++j)
    {
        col.SetTheta(j, 0.3);
        col.work.conc[1][j] = 5;
    }
    const double d = 1.0 / 24; // hourly sub-steps
    const double decay[2] = {0, std::exp(-d / (1.442695041111 * tracers[1].halfTime))};
    TracerStepInputs in;
    in.tracers = tracers;
    in.dt = 3600;
    in.dtMs = 3.6e6;
    in.thetaOld = col.work.thetaStart;
    in.thetaNew = col.work.theta;
    in.decay = decay;
    for (int step = 0; step < 72; ++step)
    {
        TracerStepOutputs out;
        TransportTracers(col.params, col.work, 1, in, out);
    }
    for (int j = 1; j <= 3; ++j)
        EXPECT_NEAR(col.work.conc[1][j], 5 * std::pow(2.0, -3.0 / 2), 1e-9) << j;
}

TEST(TransportTracers, ScaledExtractionsLeaveNoNegativeAmount)
{
    ColumnFixture col(2, 0.1, Loam(), 2);
    TracerEntry tracers[3];
    tracers[1].evaporating = 1;
    tracers[2].evaporating = 0;
    ColumnWork& w = col.work;
    col.SetTheta(1, 0.01);
    col.SetTheta(2, 0.3);
    w.theta[1] = 0.0001; // what the iteration left
    w.Lat[1] = 1e-5;
    const double e1[3] = {0, 1e-5, 0};
    w.conc[1][1] = 2;
    w.conc[2][1] = 1000 * 0.01 * 0.1 * 2; // amount of the same water
    TracerStepInputs in;
    in.tracers = tracers;
    in.dt = 3600;
    in.dtMs = 3.6e6;
    in.thetaOld = w.thetaStart;
    in.thetaNew = w.theta;
    in.e1 = e1;
    TracerStepOutputs out;
    TransportTracers(col.params, w, 1, in, out);
    // Available 0.01 x 0.1 / 3600 m/s against a demand of 2e-5 m/s: one factor for both.
    const double A = 0.01 * 0.1 / 3600;
    EXPECT_NEAR(w.limitFactor[1], A / 2e-5, 1e-15);
    EXPECT_NEAR(w.latScaled[1] + w.e1Scaled[1], A, 1e-20);
    EXPECT_GE(w.conc[1][1], -1e-12);
    EXPECT_GE(w.conc[2][1], -1e-12);
    EXPECT_LT(w.conc[2][1], 1e-9); // the layer gave all it held
}

TEST(TransportTracers, WithoutTracersOnlyTheLimitActs)
{
    ColumnFixture col(4, 0.2);
    ColumnWork& w = col.work;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(0, 1);
    for (int j = 1; j <= 4; ++j)
    {
        col.SetTheta(j, 0.1 + 0.3 * u(rng));
        w.q[j] = j < 4 ? (u(rng) - 0.5) * 1e-5 : 0;
        w.Lat[j] = u(rng) * 1e-6;
    }
    std::vector<double> before;
    for (const double* a : {w.theta, w.q, w.Lat, w.Src, w.Snk})
        before.insert(before.end(), a, a + 5);
    TracerStepInputs in;
    in.dt = 600;
    in.dtMs = 6e5;
    in.thetaOld = w.thetaStart;
    in.thetaNew = w.theta;
    TracerStepOutputs out;
    TransportTracers(col.params, w, 1, in, out);
    std::vector<double> after;
    for (const double* a : {w.theta, w.q, w.Lat, w.Src, w.Snk})
        after.insert(after.end(), a, a + 5);
    EXPECT_EQ(before, after);
    for (int j = 1; j <= 3; ++j)
    {
        const double A = w.theta[j] * 0.2 / 600;
        const double D = w.Lat[j] - w.q[j];
        EXPECT_EQ(w.limitFactor[j], (A > 0 && A < D) ? A / D : 1.0) << j;
        EXPECT_EQ(w.available[j], A) << j;
    }
}
} // namespace

// Water the aquifer gave into layer 3 before the iteration (3.6 mm of the 60 mm the layer holds
// at the start) enters an evaporating tracer at the aquifer's concentration 5 instead of the
// layer's 1; layer 2 (concentration 2) may drain 1e-6 m/s into layer 3 over the hour. Worked by
// hand: c3 = (1 x (60 - 3.6) + 5 x 3.6 + 2 x 3.6) / (60 + 3.6); without the coupling only the
// flux mixes: (1 x 60 + 2 x 3.6) / 63.6. An amount-held tracer is not touched by the exchange
// (its amount enters with the water when the aquifer gives it).
TEST(TransportTracers, AquiferInflowMixesAnEvaporatingTracerByVolume)
{
    struct Case
    {
        bool coupled;
        double q2; // flux across the lower boundary of layer 2, m/s
        double c2, c3;
    };
    const Case cases[] = {
        {true, 0, 2, (56.4 + 18) / 60},
        {true, -1e-6, 2, (56.4 + 18 + 7.2) / 63.6},
        {false, 0, 2, 1},
        {false, -1e-6, 2, (60 + 7.2) / 63.6},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(::testing::Message() << "coupled " << k.coupled << " q2 " << k.q2);
        ColumnFixture col(3, 0.2, Loam(), 2);
        ColumnWork& w = col.work;
        TracerEntry tracers[3];
        tracers[1].evaporating = 1;
        tracers[2].evaporating = 0;
        col.params.gwCoupled = k.coupled;
        for (int j = 1; j <= 3; ++j)
        {
            col.SetTheta(j, 0.3);
            w.conc[1][j] = j == 2 ? 2 : 1;
            w.conc[2][j] = 7;
        }
        w.q[2] = k.q2;
        w.theta[2] -= -k.q2 * 3600 / 0.2;
        w.theta[3] += -k.q2 * 3600 / 0.2;
        const double inflow[4] = {0, 0, 0, 1e-6};
        const double gwConc[3] = {0, 5, 9};
        TracerStepInputs in;
        in.tracers = tracers;
        in.dt = 3600;
        in.dtMs = 3.6e6;
        in.thetaOld = w.thetaStart;
        in.thetaNew = w.theta;
        in.gwExchange = inflow;
        in.gwConc = gwConc;
        TracerStepOutputs out;
        TransportTracers(col.params, w, 1, in, out);
        EXPECT_DOUBLE_EQ(w.conc[1][1], 1);
        EXPECT_NEAR(w.conc[1][2], k.c2, 1e-12);
        EXPECT_NEAR(w.conc[1][3], k.c3, 1e-12);
        // Mass: what the column held, less the inflow's water at the layer's concentration, plus
        // the inflow at the aquifer's (coupled only).
        double mass = 0;
        for (int j = 1; j <= 3; ++j)
            mass += 1000 * w.theta[j] * w.dz[j] * w.conc[1][j];
        EXPECT_NEAR(mass, 60 + 120 + 60 + (k.coupled ? (5 - 1) * 3.6 : 0.0), 1e-9);
        const double amount = w.conc[2][1] + w.conc[2][2] + w.conc[2][3];
        EXPECT_NEAR(amount, 21, 1e-9);
    }
}

// The iteration keeps the layers' table look-ups, the suctions it has looked up and the
// conductivities it has taken; across water sub-steps the unfrozen shares, the soil type and the
// permafrost (which cuts the conductivities and the surface input) change. Every sub-step must
// equal, to the bit, the kernels called one by one without that memory (the loop IterateColumn
// runs).
TEST(ColumnIteration, MemoryOfTheLookupsGivesTheKernelsBits)
{
    ColumnFixture a(kLayers, 0.1);
    ColumnFixture b(kLayers, 0.1);
    // More soil types than the row keeps table sets of (ColumnWork::kTableSets), so that the
    // loam's set is given up and taken again.
    std::vector<std::unique_ptr<ColumnFixture>> types;
    for (double alpha : {14.5, 10.0, 7.5, 5.0, 2.0})
    {
        SoilProperties s = Sand();
        s.alpha = alpha;
        types.push_back(std::make_unique<ColumnFixture>(kLayers, 0.1, s));
    }
    static_assert(ColumnWork::kTableSets < 5);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> share(0.2, 1.0);
    std::uniform_real_distribution<double> water(0.1, 0.4);
    for (int j = 1; j <= kLayers; ++j)
    {
        const double theta = water(random);
        a.SetTheta(j, theta);
        b.SetTheta(j, theta);
    }
    for (ColumnFixture* f : {&a, &b})
    {
        f->params.drainageDensity = 0.2;
        f->params.gwLevel = kLayers;
        f->params.eSoil = 1;
    }
    int most = 0; // iterations of the longest sub-step
    for (int step = 0; step < 16; ++step)
    {
        SCOPED_TRACE(step);
        // Sub-steps 4 to 7 on the sandy type, 9 to 13 on five sandy types, the last two on the
        // loam again; from sub-step 2 on with unfrozen shares.
        const SoilEntry* type = &a.soil;
        if (step >= 4 && step < 8)
            type = &types[0]->soil;
        else if (step >= 9 && step < 14)
            type = &types[static_cast<std::size_t>(step - 9)]->soil;
        const bool frozen = step >= 2;
        std::vector<double> se(kLayers + 2, 1.0);
        for (double& s : se)
            s = share(random);
        // The same input in sub-steps 2k and 2k + 1, thawed to 5 cm (every layer's conductivity
        // and the input cut), to 25 cm, or without permafrost in turn.
        const double Qin = step / 2 % 3 == 0 ? 0.0 : 2e-6 * (step / 2 + 1);
        const double dt = 300;
        const double thaw = step % 3 == 1 ? 0.05 : step % 3 == 2 ? 0.25 : -9999;
        for (ColumnFixture* f : {&a, &b})
        {
            ColumnWork& w = f->work;
            f->params.soil = type;
            f->params.permafrostThaw = thaw;
            f->params.reducedKsat = 1e-6;
            w.hasSE = frozen;
            for (int j = 0; j <= w.N + 1; ++j)
                w.SE[j] = se[static_cast<std::size_t>(j)];
            for (int j = 0; j <= w.N; ++j)
            {
                w.thetaStart[j] = w.thetaIt[j] = w.thetaNew[j] = w.theta[j];
                w.q[j] = w.Lat[j] = w.Src[j] = w.Snk[j] = 0;
            }
            w.head[w.N] = FreeBottomHead(*f);
        }
        IterationSettings s;
        FluxOutputs outA;
        const IterationResult r = IterateColumn(a.params, a.work, 0, 1, Qin, dt, s, outA);
        // The same loop on the kernels alone.
        ColumnWork& w = b.work;
        FluxOutputs outB;
        double tol = s.maxError;
        int k = 0, avgCount = 0;
        double error = 0, clipped = 0;
        for (;;)
        {
            ComputeLayerHeads(b.params, w, 0, k, 1);
            ComputeLayerFluxes(b.params, w, 0, 1, Qin, dt, s.clay, nullptr, outB);
            UpdateLayerWater(b.params, w, dt, 0, 10, 1, outB);
            ++k;
            if (k == 21)
                tol = 5 * s.maxError;
            error = IterateSaturation(b.params, w, 0, k, 1, dt, w.theta, w.thetaIt, &avgCount,
                                      &clipped);
            if (error <= tol || k >= s.maxIterations)
                break;
        }
        ASSERT_EQ(r.iterations, k);
        most = std::max(most, k);
        const std::size_t bytes = sizeof(double) * (kLayers + 1);
        EXPECT_EQ(std::memcmp(a.work.theta, w.theta, bytes), 0);
        EXPECT_EQ(std::memcmp(a.work.thetaIt, w.thetaIt, bytes), 0);
        EXPECT_EQ(std::memcmp(a.work.q, w.q, bytes), 0);
        EXPECT_EQ(std::memcmp(a.work.Lat, w.Lat, bytes), 0);
        EXPECT_EQ(std::memcmp(a.work.head, w.head, bytes), 0);
        EXPECT_EQ(std::memcmp(&r.error, &error, sizeof error), 0);
        EXPECT_FALSE(a.work.memoryOn);
    }
    EXPECT_GT(most, 2); // the memory was used across iterations
}

// A river cell whose table stands above the river bed gives groundwater to the river from the
// groundwater layer down to the bed. The first fluxes place that sink, and the heads of the
// iterations after the first reach two layers below it, beyond the layers of the first
// iteration. The work arrays come to a cell from whatever cell the thread computed before
// (the row loop hands pooled arrays to the threads in the order they ask), so nothing an
// earlier cell left in them may change a bit of the sub-step: each case runs the same river
// cell after another use of the arrays and must give the bits of the cell on fresh arrays; the
// suction at the start of every layer the heads reached must be this column's own.
TEST(ColumnIteration, RiverSinkBelowTheFirstHeadsGivesTheSameBitsAfterAnyEarlierCell)
{
    constexpr double dt = 3600;
    const SoilProperties loam = Loam();
    // Every layer at 1 m suction; the groundwater layer 3, the table at -0.45 m (below that
    // layer: its head follows its suction, and so do the heads below it); a river 0.75 m deep
    // (its bed in layer 8) draws from layers 4 to 8.
    const double theta1m = loam.thetaR + (loam.thetaS - loam.thetaR) * VgSe(loam, 1.0);
    RiverCell river;
    river.depth = 0.75;
    river.width = 10;
    river.kolmation = 1e-3;
    auto riverCell = [&](ColumnFixture& col)
    {
        col.params.gwCoupled = true;
        col.params.swi = 1;
        col.params.cellSize = 100;
        col.params.gwLevel = 3;
        col.params.gwDistance = -0.45;
        ColumnWork& w = col.work;
        // The cell's own heads, as the column step takes them from its stack.
        for (int j = 1; j <= kLayers; ++j)
        {
            col.SetTheta(j, theta1m);
            w.head[j] = col.Centre(j) - 1.0;
            w.q[j] = w.Lat[j] = w.Src[j] = w.Snk[j] = 0;
        }
        IterationSettings s;
        s.river = &river;
        FluxOutputs out;
        return IterateColumn(col.params, w, 0, 1, 0, dt, s, out);
    };
    // Earlier cells: a column without a river whose table lies in its last layer (its first
    // heads reach every layer), at other water contents; and arrays whose start suctions are
    // not numbers (whatever a cell may have left).
    auto deepTable = [&](ColumnFixture& col)
    {
        col.params.gwLevel = kLayers;
        col.params.gwDistance = -0.95;
        for (int j = 1; j <= kLayers; ++j)
        {
            col.SetTheta(j, 0.2 + 0.01 * j);
            col.work.q[j] = col.work.Lat[j] = col.work.Src[j] = col.work.Snk[j] = 0;
        }
        col.work.head[kLayers] = FreeBottomHead(col);
        IterationSettings s;
        FluxOutputs out;
        IterateColumn(col.params, col.work, 0, 1, 1e-6, dt, s, out);
    };
    auto notNumbers = [](ColumnFixture& col)
    {
        for (int j = 0; j <= kLayers; ++j)
            col.work.psiStart[j] = std::numeric_limits<double>::quiet_NaN();
    };
    ColumnFixture fresh(kLayers, 0.1, loam);
    const IterationResult ref = riverCell(fresh);
    // The case reaches what it is about: more than one iteration, and a sink two layers and
    // more below the groundwater layer (the first heads reach layer 5, the later ones layer 9).
    ASSERT_GT(ref.iterations, 1);
    ASSERT_GT(fresh.work.Snk[6], 0.0);
    for (int j = 1; j < kLayers; ++j)
    {
        SCOPED_TRACE(j);
        EXPECT_NEAR(fresh.work.psiStart[j],
                    fresh.soil.SuctionAtWaterContent(j, fresh.work.thetaStart[j]), 1e-9);
    }
    struct Case
    {
        const char* name;
        std::vector<std::function<void(ColumnFixture&)>> before;
    };
    const Case cases[] = {
        {"after a column with a deep table", {deepTable}},
        {"after start suctions that are not numbers", {notNumbers}},
        {"after the same river cell twice", {deepTable, [&](ColumnFixture& c) { riverCell(c); }}},
    };
    const std::size_t bytes = sizeof(double) * (kLayers + 1);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ColumnFixture col(kLayers, 0.1, loam);
        for (const auto& use : c.before)
            use(col);
        const IterationResult r = riverCell(col);
        EXPECT_EQ(r.iterations, ref.iterations);
        EXPECT_EQ(std::memcmp(&r.error, &ref.error, sizeof r.error), 0);
        EXPECT_EQ(std::memcmp(col.work.theta, fresh.work.theta, bytes), 0);
        EXPECT_EQ(std::memcmp(col.work.head, fresh.work.head, bytes), 0);
        EXPECT_EQ(std::memcmp(col.work.q, fresh.work.q, bytes), 0);
        EXPECT_EQ(std::memcmp(col.work.Snk, fresh.work.Snk, bytes), 0);
    }
}

// The table sets of the row's soil and snow types (ColumnWork::UseTablesOf): each pair fills its
// set once, a pair that differs in either type has a set of its own, and beyond kTableSets pairs
// the set taken longest ago is given up and filled again when its pair returns. The filler writes
// values that name the pair and the layer, so a set served to the wrong pair shows.
TEST(ColumnWorkTables, EachPairOfTypesKeepsItsOwnSet)
{
    const int layers = 3, snowLayers = 2;
    ColumnWork w(layers, snowLayers, 0);
    static_assert(ColumnWork::kTableSets == 4);
    SoilEntry types[6];
    const auto value = [&](const SoilEntry* soil, const SoilEntry* snow, int j)
    { return 100.0 * static_cast<double>(soil - types) + 10.0 * (snow ? snow - types : 9) + j; };
    struct Use
    {
        int soil;
        int snow; // -1: none
        bool fills;
    };
    const Use uses[] = {
        {0, -1, true}, {0, -1, false}, {0, 4, true},   {1, 4, true}, {0, -1, false},
        {0, 5, true},  {2, 5, true},   {0, 4, false},  {3, 5, true}, {0, -1, true},
        {0, 4, true},  {3, 5, false},  {0, -1, false}, {1, 4, true}, {2, 5, true},
    };
    for (const Use& u : uses)
    {
        const SoilEntry* soil = &types[u.soil];
        const SoilEntry* snow = u.snow >= 0 ? &types[u.snow] : nullptr;
        SCOPED_TRACE(testing::Message() << "soil " << u.soil << " snow " << u.snow);
        bool filled = false;
        w.UseTablesOf(soil, snow,
                      [&](SoilEntry::LayerLookup*, double* fieldCapacities)
                      {
                          filled = true;
                          for (int j = -snowLayers; j <= layers + 1; ++j)
                              fieldCapacities[j] = value(soil, snow, j);
                      });
        EXPECT_EQ(filled, u.fills);
        for (int j = -snowLayers; j <= layers + 1; ++j)
            ASSERT_EQ(w.fieldCapacity[j], value(soil, snow, j)) << "layer " << j;
    }
}
