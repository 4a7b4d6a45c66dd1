// Snow slots of the soil column: water holding, vanishing, compaction and merging on hand-made
// packs, the water of random packs kept whole (ice + liquid + released), and a tracer riding
// with the water.

#include "soil/snowlayers/snowlayers.h"

#include "soil/heat/heat_physics.h"
#include "tests/soil/column/column_fixture.h"

#include "config/tracer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{
// A pack of n slots (1 top .. n lowest), every slot of snow type 1 with the same parameters.
struct Pack
{
    explicit Pack(int n, double holding = 0.1) : nsnow(n)
    {
        for (std::vector<double>* v : {&ice, &liquid, &theta, &upper, &dz, &SE, &rho, &T, &parN,
                                       &parM, &alpha, &limit, &minDensity, &mass})
            v->assign(static_cast<std::size_t>(n + 1), 0.0);
        for (int i = 1; i <= n; ++i)
        {
            parN[Ix(i)] = 2.0;
            parM[Ix(i)] = 0.5;
            alpha[Ix(i)] = 5.0;
            limit[Ix(i)] = 0.2;
            minDensity[Ix(i)] = 200;
            upper[Ix(i)] = 0.9;
            SetAbsent(i);
        }
        params.nsnow = n;
        params.holdingCapacity = holding;
        params.parN = parN.data();
        params.parM = parM.data();
        params.alpha = alpha.data();
        params.thicknessLimit = limit.data();
        params.minDensity = minDensity.data();
    }
    static std::size_t Ix(int i) { return static_cast<std::size_t>(i); }
    void SetAbsent(int i)
    {
        theta[Ix(i)] = dz[Ix(i)] = rho[Ix(i)] = T[Ix(i)] = kAbsentLevel;
        ice[Ix(i)] = liquid[Ix(i)] = 0;
    }
    // Slot i with water w (mm) over thickness d (m), unfrozen share se, temperature t; the stack
    // holds the same ice and liquid.
    void Set(int i, double w, double d, double se, double t)
    {
        dz[Ix(i)] = d;
        theta[Ix(i)] = w / (1000 * d);
        SE[Ix(i)] = se;
        T[Ix(i)] = t;
        rho[Ix(i)] = w / d / 1000;
        ice[Ix(i)] = w * (1 - se);
        liquid[Ix(i)] = w * se;
    }
    double Water() const
    {
        double s = 0;
        for (int i = 1; i <= nsnow; ++i)
            s += ice[Ix(i)] + liquid[Ix(i)];
        return s;
    }
    // With tracer: one tracer whose amounts are mass (released into releasedMass).
    double Restructure(bool tracer = false)
    {
        SnowSlots s{ice.data(), liquid.data(), theta.data(), upper.data(),
                    dz.data(),  SE.data(),     rho.data(),   T.data()};
        double* masses[2] = {nullptr, mass.data()};
        double released[2] = {0, 0};
        if (tracer)
        {
            s.nt = 1;
            s.mass = masses;
            s.released = released;
        }
        const double water = RestructureSnowLayers(params, s);
        releasedMass = released[1];
        return water;
    }
    double Mass() const
    {
        double m = 0;
        for (int i = 1; i <= nsnow; ++i)
            m += mass[Ix(i)];
        return m;
    }
    int nsnow;
    std::vector<double> ice, liquid, theta, upper, dz, SE, rho, T, parN, parM, alpha, limit,
        minDensity, mass;
    double releasedMass = 0;
    SnowSlotParams params;
};
} // namespace

TEST(SnowSlots, HoldingCapacity)
{
    struct Case
    {
        const char* name;
        double holding, se, releasedExpected, seExpected;
    };
    // 100 mm over 0.25 m (density 0.4), 30 % liquid: ice 70 mm, liquid 30 mm.
    const Case cases[] = {
        {"liquid above the capacity drains", 0.1, 0.3, 30 - 7, 7.0 / 77},
        {"capacity 0 releases every liquid", 0.0, 0.3, 30, 0.0},
        {"liquid within the capacity stays", 0.5, 0.3, 0.0, 0.3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Pack p(1, c.holding);
        p.Set(1, 100, 0.25, c.se, -1.0);
        const double released = p.Restructure();
        EXPECT_NEAR(released, c.releasedExpected, 1e-12);
        EXPECT_NEAR(p.SE[1], c.seExpected, 1e-12);
        EXPECT_NEAR(p.ice[1], 70, 1e-12);
        EXPECT_NEAR(p.Water() + released, 100, 1e-12);
        // The thickness shrinks with the water drained; density and theta follow.
        EXPECT_NEAR(p.dz[1], 0.25 * (100 - c.releasedExpected) / 100, 1e-12);
        EXPECT_NEAR(p.rho[1], (100 - c.releasedExpected) / p.dz[1] / 1000, 1e-12);
    }
    // With capacity 0 the share is 0 and the temperature drops by 2 K.
    Pack p(1, 0.0);
    p.Set(1, 100, 0.25, 0.3, -1.0);
    p.Restructure();
    EXPECT_DOUBLE_EQ(p.T[1], -3.0);
    // With a share inside (0, 1) the temperature is that of the freezing curve at SE.
    Pack q(1, 0.1);
    q.Set(1, 100, 0.25, 0.3, -1.0);
    q.Restructure();
    const double se = 7.0 / 77;
    EXPECT_NEAR(q.T[1], -std::pow(std::pow(1 - se, 2.0), 0.5) / (1.22 * 5.0 * std::pow(se, 1.0)),
                1e-12);
}

TEST(SnowSlots, VanishingSlotAndShift)
{
    // Three slots: the middle one holds exactly 0.05 mm of ice: it vanishes, releases its water
    // (the remnant ice as melt), and the top slot moves down into its place.
    Pack p(3, 1.0);
    p.Set(1, 50, 0.15, 0.0, -4.0);
    p.Set(2, 0.05, 0.01, 0.0, -0.5);
    p.Set(3, 80, 0.18, 0.0, -2.0);
    const double released = p.Restructure();
    EXPECT_NEAR(released, 0.05, 1e-15);
    EXPECT_LT(p.theta[1], 0); // top slot absent (0.15 m is within the limit of 0.2 m)
    EXPECT_NEAR(p.ice[2], 50, 1e-12);
    EXPECT_DOUBLE_EQ(p.T[2], -4.0);
    EXPECT_NEAR(p.ice[3], 80, 1e-12);
    EXPECT_NEAR(p.Water() + released, 50 + 0.05 + 80, 1e-12);

    // A thick slot below a vanished top slot gives the top slot its part above the limit.
    Pack r(2, 1.0);
    r.Set(1, 0.04, 0.001, 0.0, -1.0);
    r.Set(2, 100, 0.5, 0.0, -3.0);
    r.Restructure();
    EXPECT_NEAR(r.dz[1], 0.3, 1e-12);
    EXPECT_NEAR(r.dz[2], 0.2, 1e-12);
    EXPECT_NEAR(r.ice[1], 60, 1e-12);
    EXPECT_NEAR(r.ice[2], 40, 1e-12);
    EXPECT_NEAR(r.theta[1], 60 / 300.0, 1e-12);
    EXPECT_NEAR(r.theta[2], 40 / 200.0, 1e-12);
}

TEST(SnowSlots, LightThinSlotsMerge)
{
    // Two light thin slots (density 0.05 below 0.8 x 0.2): the lower one is compacted to 0.2 and,
    // being thinner than a quarter of its limit, merged with the one above. The temperature is
    // the heat-capacity-weighted mean.
    Pack p(2, 1.0);
    p.Set(1, 2, 0.04, 0.25, -6.0); // ice 1.5, liquid 0.5
    p.Set(2, 1, 0.02, 0.0, -2.0);  // ice 1
    const double released = p.Restructure();
    EXPECT_NEAR(released, 0.0, 1e-12);
    EXPECT_LT(p.theta[1], 0);
    const double c1 = 1 * 2090.0, c2 = 1.5 * 2090 + 0.5 * 4187;
    EXPECT_NEAR(p.T[2], (c1 * -2 + c2 * -6) / (c1 + c2), 1e-12);
    EXPECT_NEAR(p.ice[2], 2.5, 1e-12);
    EXPECT_NEAR(p.liquid[2], 0.5, 1e-12);
    EXPECT_NEAR(p.dz[2], 1.0 / 0.2 / 1000 + 0.04, 1e-12);
    EXPECT_NEAR(p.rho[2], 3.0 / p.dz[2] / 1000, 1e-12);

    // A pack of one slot is never merged (nor compacted).
    Pack one(1, 1.0);
    one.Set(1, 1, 0.02, 0.0, -2.0);
    one.Restructure();
    EXPECT_NEAR(one.dz[1], 0.02, 1e-15);
    EXPECT_NEAR(one.rho[1], 0.05, 1e-15);
}

TEST(SnowSlots, ACompactedSlotKeepsItsWaterInTheColumn)
{
    // The column holds a slot's water as theta x dz (mm = 1000 theta dz): compaction to the
    // minimum density thins the slot, so its water content rises with it. A light slot of 10 mm
    // over 0.1 m (density 0.1 below 0.8 x 0.2) is compacted to 0.05 m, a quarter of its limit,
    // and not merged; the slot above it keeps its own.
    Pack p(2, 1.0);
    p.Set(1, 30, 0.1, 0.0, -3.0);
    p.Set(2, 10, 0.1, 0.0, -3.0);
    const double released = p.Restructure();
    EXPECT_NEAR(released, 0.0, 1e-12);
    EXPECT_NEAR(p.dz[2], 0.05, 1e-12);
    EXPECT_NEAR(p.rho[2], 0.2, 1e-12);
    for (int i : {1, 2})
    {
        const std::size_t k = static_cast<std::size_t>(i);
        EXPECT_NEAR(1000 * p.theta[k] * p.dz[k], p.ice[k] + p.liquid[k], 1e-9) << "slot " << i;
    }
    EXPECT_NEAR(1000 * p.theta[2] * p.dz[2], 10, 1e-9);
}

TEST(SnowSlots, AMeltingSaturatedSlotKeepsItsWaterInTheColumn)
{
    // A saturated slot (0.9 mm over 1 mm: theta 0.9, the saturated content) whose stack held
    // 0.837 mm of ice; the heat step left 0.513 mm of it (unfrozen share 0.43). The slot shrinks
    // with its ice (x 0.513 / 0.837) and with the liquid drained beyond 8 % of the ice, to
    // 0.377 mm: too thin for its ice at theta 0.9. It keeps the thickness its ice needs,
    // 0.513 / 900 m, releases all its liquid, which no pore holds, and the column holds its ice.
    Pack p(1, 0.08);
    p.Set(1, 0.9, 0.001, 0.43, 0.0);
    p.ice[1] = 0.837;
    const double released = p.Restructure();
    EXPECT_NEAR(released, 0.387, 1e-12);
    EXPECT_NEAR(p.ice[1], 0.513, 1e-12);
    EXPECT_EQ(p.liquid[1], 0.0);
    EXPECT_NEAR(p.dz[1], 0.513 / 900, 1e-15);
    EXPECT_NEAR(p.theta[1], 0.9, 1e-12);
    EXPECT_NEAR(1000 * p.theta[1] * p.dz[1], p.ice[1], 1e-12);
}

TEST(SnowSlots, RandomPacksKeepTheirWater)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(0, 1);
    for (int trial = 0; trial < 500; ++trial)
    {
        const int n = 1 + trial % 5;
        Pack p(n, 0.2 * u(rng));
        double before = 0;
        for (int i = 1; i <= n; ++i)
        {
            if (u(rng) < 0.2)
                continue; // absent slot
            const double w = u(rng) < 0.2 ? 0.06 * u(rng) : 200 * u(rng);
            const double d = 0.005 + 0.4 * u(rng);
            p.Set(i, w, d, u(rng), -5 * u(rng));
            // The stack's previous ice differs from the column's (melt or refreezing since).
            p.ice[static_cast<std::size_t>(i)] *= 0.5 + u(rng);
            before += w;
        }
        const double released = p.Restructure();
        ASSERT_NEAR(p.Water() + released, before, 1e-12) << "trial " << trial;
        ASSERT_GE(released, 0.0);
        for (int i = 1; i <= n; ++i)
        {
            if (p.theta[static_cast<std::size_t>(i)] < 0)
            {
                ASSERT_EQ(p.ice[static_cast<std::size_t>(i)] +
                              p.liquid[static_cast<std::size_t>(i)],
                          0.0);
            }
        }
    }
}

TEST(SnowSlots, ATracerRidesWithTheWater)
{
    // Hand-made packs at a concentration per slot (amount = water x concentration): drained
    // water carries its slot's concentration, a vanishing slot releases its whole amount, merged
    // slots add their amounts, and a refilled top slot takes its share of the thick slot's.
    struct Case
    {
        const char* name;
        int n;
        // Per slot 1..3: water (mm), thickness (m), unfrozen share, concentration; 0 water: absent.
        double w[3], d[3], se[3], conc[3];
        double releasedMass; // expected
        double slotMass[3];  // expected after
    };
    const Case cases[] = {
        {"drained water carries its slot's concentration",
         1,
         {100},
         {0.25},
         {0.3},
         {2},
         23 * 2,
         {77 * 2}},
        {"a vanishing slot releases its amount",
         3,
         {50, 0.05, 80},
         {0.15, 0.01, 0.18},
         {0, 0, 0},
         {1, 7, 3},
         0.05 * 7,
         {0, 50 * 1, 80 * 3}},
        {"light thin slots merge their amounts",
         2,
         {2, 1},
         {0.04, 0.02},
         {0.25, 0},
         {4, 1},
         0,
         {0, 2 * 4 + 1 * 1}},
        {"a thick slot refills the vanished top slot",
         2,
         {0.04, 100},
         {0.001, 0.5},
         {0, 0},
         {5, 2},
         0.04 * 5,
         {60 * 2, 40 * 2}},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        Pack p(k.n, k.n == 1 ? 0.1 : 1.0);
        for (int i = 1; i <= k.n; ++i)
        {
            const std::size_t j = static_cast<std::size_t>(i - 1);
            if (k.w[j] > 0)
            {
                p.Set(i, k.w[j], k.d[j], k.se[j], -1.0);
                p.mass[Pack::Ix(i)] = k.w[j] * k.conc[j];
            }
        }
        const double before = p.Mass();
        p.Restructure(true);
        EXPECT_NEAR(p.releasedMass, k.releasedMass, 1e-12);
        for (int i = 1; i <= k.n; ++i)
            EXPECT_NEAR(p.mass[Pack::Ix(i)], k.slotMass[i - 1], 1e-9) << "slot " << i;
        EXPECT_NEAR(p.Mass() + p.releasedMass, before, 1e-12);
    }

    // Random packs: the amount is kept whole, every slot stays within the concentrations it
    // started with, and an absent slot holds none.
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0, 1);
    for (int trial = 0; trial < 500; ++trial)
    {
        const int n = 1 + trial % 5;
        Pack p(n, 0.2 * u(rng));
        double lo = 1e300, hi = -1e300;
        for (int i = 1; i <= n; ++i)
        {
            if (u(rng) < 0.2)
                continue;
            const double w = u(rng) < 0.2 ? 0.06 * u(rng) : 200 * u(rng);
            p.Set(i, w, 0.005 + 0.4 * u(rng), u(rng), -5 * u(rng));
            const double c = 1 + 4 * u(rng);
            p.mass[Pack::Ix(i)] = w * c;
            lo = std::min(lo, c);
            hi = std::max(hi, c);
        }
        const double before = p.Mass();
        const double released = p.Restructure(true);
        ASSERT_NEAR(p.Mass() + p.releasedMass, before, 1e-12 * std::max(1.0, before))
            << "trial " << trial;
        if (released > 1e-9)
        {
            ASSERT_GE(p.releasedMass / released, lo - 1e-9) << "trial " << trial;
            ASSERT_LE(p.releasedMass / released, hi + 1e-9) << "trial " << trial;
        }
        for (int i = 1; i <= n; ++i)
        {
            const std::size_t j = Pack::Ix(i);
            const double w = p.ice[j] + p.liquid[j];
            if (p.theta[j] < 0)
                ASSERT_EQ(p.mass[j], 0.0) << "trial " << trial << " slot " << i;
            else if (w > 1e-6)
            {
                ASSERT_GE(p.mass[j] / w, lo - 1e-9) << "trial " << trial << " slot " << i;
                ASSERT_LE(p.mass[j] / w, hi + 1e-9) << "trial " << trial << " slot " << i;
            }
        }
    }
}

// Released snow water placed into the top soil layer in the sub-step in which the aquifer gave
// water into it, with an evaporating tracer below 0 (as a delta): the layer held 38 mm at -4.8,
// the aquifer gave 4 mm at -5 (already in the layer's water when the release is placed), the pack
// released 1 mm at -3. The tracer transport that follows (no other flux) mixes the aquifer's
// water in at -5; the layer then holds 38 x -4.8 + 4 x -5 + 1 x -3 to round-off. Without the
// coupling the aquifer's water counts as the layer's own.
TEST(SnowRelease, AnEvaporatingTracerJoinsTheLayerBesideTheAquifersWater)
{
    struct Case
    {
        bool coupled;
        double given; // mm the aquifer gave into layer 1 before the release is placed
        double mass;  // mm x concentration layer 1 holds after the transport
    };
    const Case cases[] = {
        {true, 4, 38 * -4.8 + 4 * -5.0 - 3},
        {true, 0, 38 * -4.8 - 3},
        {false, 4, 42 * -4.8 - 3},
    };
    const double dtMs = 3.6e6, dz = 0.1;
    for (const Case& k : cases)
    {
        SCOPED_TRACE(::testing::Message() << "coupled " << k.coupled << " given " << k.given);
        ColumnFixture col(3, dz, Loam(), 1);
        ColumnWork& w = col.work;
        TracerEntry tracers[2];
        tracers[1].evaporating = 1;
        col.params.gwCoupled = k.coupled;
        for (int j = 1; j <= 3; ++j)
        {
            col.SetTheta(j, 0.30);
            w.conc[1][j] = -5;
        }
        const double water = 38 + k.given, placed = 1;
        w.conc[1][1] = -4.8;
        w.conc[1][1] =
            MixReleasedTracer(w.conc[1][1], water, k.coupled ? k.given : 0.0, placed, -3 * placed);
        col.SetTheta(1, (water + placed) / (1000 * dz));
        const double inflow[4] = {0, k.given / dtMs, 0, 0};
        const double gwConc[2] = {0, -5};
        TracerStepInputs in;
        in.tracers = tracers;
        in.dt = 3600;
        in.dtMs = dtMs;
        in.thetaOld = w.thetaStart;
        in.thetaNew = w.theta;
        in.gwExchange = inflow;
        in.gwConc = gwConc;
        TracerStepOutputs out;
        TransportTracers(col.params, w, 1, in, out);
        EXPECT_NEAR(1000 * w.theta[1] * dz * w.conc[1][1], k.mass, 1e-11);
    }
}

// The water that leaves a snow level or the surface water takes the tracer it was booked with, and
// the store keeps what is left, at either sign: the water the column gives back at the top of the
// pack (the canopy below the snow took more than the pack released and the rain brought), and the
// surface water of an amount-held tracer entering the pack. A store of 0.2 mm at -3 (amount -0.6)
// giving 0.05 mm back at -3 takes -0.15 with it and keeps -0.45: with a bound of
// [0, max(0, available)] it would leave with no tracer and the store would keep all -0.6 for less
// water. Taking more than the store holds is bounded by what it holds; a wanted amount of the
// other sign than the store's takes nothing.
TEST(SnowRelease, WaterLeavingAStoreTakesItsTracerAtEitherSign)
{
    struct Case
    {
        const char* name;
        double available; // mm x concentration the store holds for the leaving water
        double wanted;    // mm x concentration the leaving water was booked with
        double taken;
    };
    const Case cases[] = {
        {"positive", 0.6, 0.15, 0.15},
        {"negative", -0.6, -0.15, -0.15},
        {"positive, more than held", 0.1, 0.15, 0.1},
        {"negative, more than held", -0.1, -0.15, -0.1},
        {"other sign than the store", -0.6, 0.15, 0.0},
        {"empty store", 0.0, -0.15, 0.0},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        const double taken = TracerTaken(k.wanted, k.available);
        EXPECT_DOUBLE_EQ(taken, k.taken);
        // What the store keeps never changes sign: it holds no tracer it lacks the water for.
        const double kept = k.available - taken;
        EXPECT_GE(kept * k.available, 0.0);
    }
}

// Released snow water placed into the top two soil layers (PlaceSnowRelease), its tracer split by
// SplitReleasedTracer as the column does, the release at -3 (a delta below 0): every part that
// took water takes the release's concentration, and the parts' amounts add up to the release's.
// The cases that fill both layers leave an excess of what rounding leaves of the release (1e-14 mm
// here, 1e-17 mm in the example's small releases); taken as the release's amount less the layers'
// amounts, such an excess ran off at -2 or -2.67 here and at -147 or +11 in the example.
TEST(SnowRelease, EveryPartOfTheReleaseCarriesItsConcentration)
{
    struct Case
    {
        const char* name;
        double theta1, theta2; // the layers' water content before the release
        double extra;          // mm released beyond the two layers' room (< 0: less than it)
        int ulps;              // with extra 0: the release this many steps above the room
    };
    const Case cases[] = {
        {"fits into layer 1", 0.30, 0.25, -20, 0},
        {"fills layer 1, part of layer 2", 0.30, 0.25, -5, 0},
        {"fills both, 2 mm run off", 0.30, 0.25, 2, 0},
        {"layer 1 full already, fills layer 2", 0.45, 0.25, 0, 3},
        {"fills both to the last digit", 0.30, 0.25, 0, 0},
        {"fills both, rounding left over", 0.30, 0.25, 0, 1},
        {"fills both, rounding left over (2)", 0.31, 0.27, 0, 2},
        {"fills both, rounding left over (3)", 0.17, 0.33, 0, 5},
        {"fills both, rounding left over (4)", 0.2, 0.4, 0, 7},
    };
    const double thetaSat[3] = {0, 0.45, 0.43};
    const double dz[3] = {0, 0.1, 0.2};
    const double conc = -3;
    int rounded = 0; // cases whose excess is a rounding remnant
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        const double before[3] = {0, k.theta1, k.theta2};
        double room = 0;
        for (int l = 1; l <= 2; ++l)
            room += std::max(0.0, (thetaSat[l] - before[l]) * dz[l] * 1000);
        double released = room + k.extra;
        for (int i = 0; i < k.ulps; ++i)
            released = std::nextafter(released, 1e9);
        double theta[3] = {0, k.theta1, k.theta2};
        const double excess = PlaceSnowRelease(released, 2, theta, thetaSat, dz);
        double placed[3] = {};
        for (int l = 1; l <= 2; ++l)
            placed[l] = 1000 * (theta[l] - before[l]) * dz[l];
        const double mass = conc * released;
        double layerMass[3] = {};
        const double excessMass = SplitReleasedTracer(mass, released, placed, 2, excess, layerMass);
        EXPECT_NEAR(placed[1] + placed[2] + excess, released, 1e-12 * released);
        EXPECT_NEAR(layerMass[1] + layerMass[2] + excessMass, mass, 1e-12 * std::fabs(mass));
        for (int l = 1; l <= 2; ++l)
            if (placed[l] > 0)
            {
                EXPECT_NEAR(layerMass[l] / placed[l], conc, 1e-12) << "layer " << l;
            }
            else
                EXPECT_EQ(layerMass[l], 0.0) << "layer " << l;
        if (excess > 0)
        {
            EXPECT_NEAR(excessMass / excess, conc, 1e-12) << "excess " << excess << " mm";
        }
        else
            EXPECT_NEAR(excessMass, 0.0, 1e-12 * std::fabs(mass));
        rounded += excess > 0 && excess < 1e-12;
    }
    // The fixture reaches the remnants it is about.
    EXPECT_GE(rounded, 2);
    // Nothing released: the excess keeps what came (no water to share it by).
    double layerMass[3] = {};
    const double none[3] = {};
    EXPECT_EQ(SplitReleasedTracer(-1e-15, 0, none, 2, 0, layerMass), -1e-15);
}
