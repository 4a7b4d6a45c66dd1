// The channel hydraulics of the routing elements against Manning-Strickler solved exactly here
// (bisection on the water depth), and the table's edge cases.

#include "routing/channel/routelem_physics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
// The sample channel: sub-basin 1 to the outlet of sub-basin 3.
ChannelParams Sample()
{
    ChannelParams p;
    p.storageMain = 0.1;
    p.storageFlood = 0.4;
    p.widthMain = 10.5;
    p.widthFlood = 20;
    p.depthMain = 1.2;
    p.manningMain = 25;
    p.manningFlood = 15;
    p.slope = 0.005;
    p.length = 900;
    p.area = 45.2;
    p.qMin = 1;
    p.qMax = 1000;
    p.intervals = 30;
    return WithDefaults(p);
}

// Discharge of a rectangular channel at depth d (Manning-Strickler, R = A / P).
double Discharge(double d, double width, double k, double slope)
{
    const double area = width * d;
    const double radius = area / (width + 2 * d);
    return area * k * std::pow(radius, 2.0 / 3.0) * std::sqrt(slope);
}

// The depth that carries Q, by bisection (Q grows with d).
double ExactDepth(double Q, double width, double k, double slope)
{
    double lo = 0, hi = 100;
    for (int i = 0; i < 200; ++i)
    {
        const double mid = (lo + hi) / 2;
        (Discharge(mid, width, k, slope) < Q ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}
} // namespace

// The sub-channels spread the travel times between the smallest and the largest discharge over
// one step each; a spread of kMaxSubChannels steps or more (or none that is finite) gives 0.
TEST(ChannelTable, SubChannelsBoundedBySpreadOfTravelTimes)
{
    struct Case
    {
        const char* name;
        double qMin;
        double dtMinutes;
        bool bounded;
    };
    const Case cases[] = {
        {"1 l/s/km2", 1, 60, true},
        {"1e-6 l/s/km2", 1e-6, 60, true},
        {"1e-12 l/s/km2", 1e-12, 60, false},
        {"1e-12 l/s/km2 at daily steps", 1e-12, 1440, true},
        {"1e-300 l/s/km2", 1e-300, 60, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ChannelParams p = Sample();
        p.qMin = c.qMin;
        const ChannelTable t = BuildChannelTable(p, c.dtMinutes, 4, 1.0, true);
        const double slow = t.rows[1].t;
        const double fast = t.rows[static_cast<std::size_t>(t.RowCount())].t;
        const double spread = (slow - fast) / (c.dtMinutes / 60.0); // steps
        EXPECT_EQ(spread < kMaxSubChannels, c.bounded) << spread;
        if (c.bounded)
        {
            // The fewest sub-channels that hold the spread within one step each.
            EXPECT_EQ(t.subChannels, std::max(1, static_cast<int>(std::ceil(spread - 1e-9))));
            EXPECT_GT(t.storageElements, 0);
        }
        else
            EXPECT_EQ(t.subChannels, 0);
    }
}

TEST(ChannelTable, InBankRowsFollowManningStrickler)
{
    const ChannelParams p = Sample();
    const ChannelTable t = BuildChannelTable(p, 60, 4, 1.0, true);
    ASSERT_EQ(t.RowCount(), 31);
    const double bankfull = Discharge(1.2, 10.5, 25, 0.005);
    EXPECT_NEAR(bankfull, 21.9, 0.05);
    int inBank = 0;
    for (int j = 1; j <= 31; ++j)
    {
        const WQRow& r = t.rows[static_cast<std::size_t>(j)];
        if (r.Q >= bankfull)
            continue;
        SCOPED_TRACE(j);
        ++inBank;
        const double d = ExactDepth(r.Q, 10.5, 25, 0.005);
        const double v = r.Q / (10.5 * d);
        EXPECT_NEAR(r.vm, v, 0.005);
        EXPECT_NEAR(r.v, r.vm, 1e-12);
        // Q = W d v: the depth belongs to the velocity before the iteration's last step.
        EXPECT_NEAR(r.Q / (10.5 * r.dm), r.vm, 0.005 + 1e-12);
        EXPECT_EQ(r.floodShare, 0.0);
        EXPECT_EQ(r.df, 0.0);
        EXPECT_NEAR(r.t, 900 / r.v / 3600, 1e-12);
    }
    EXPECT_EQ(inBank, 27);
    // q = 100 l/s/km2 (row 21): Q = 4.52 m3/s, d = 0.443 m, v = 0.973 m/s.
    const WQRow& r21 = t.rows[21];
    EXPECT_NEAR(r21.q, 100, 1e-9);
    EXPECT_NEAR(r21.qMm, 0.36, 1e-12);
    EXPECT_NEAR(r21.Q, 4.52, 1e-9);
    EXPECT_NEAR(ExactDepth(4.52, 10.5, 25, 0.005), 0.443, 0.0005);
    EXPECT_NEAR(r21.dm, 0.443, 0.005);
    EXPECT_NEAR(r21.vm, 0.973, 0.005);
}

TEST(ChannelTable, AboveBankfullFlowIsSplitWithLevelWaterSurfaces)
{
    const ChannelTable t = BuildChannelTable(Sample(), 60, 4, 1.0, true);
    int overbank = 0;
    for (int j = 1; j <= 31; ++j)
    {
        const WQRow& r = t.rows[static_cast<std::size_t>(j)];
        if (r.Q < 21.9)
            continue;
        SCOPED_TRACE(j);
        ++overbank;
        const double Qm = (1 - r.floodShare) * r.Q;
        const double Qf = r.floodShare * r.Q;
        EXPECT_GT(Qf, 0);
        EXPECT_NEAR(Qm + Qf, r.Q, 1e-9);
        EXPECT_LE(std::abs(r.dm - r.df - 1.2), 0.01);
        // Each part flows at its own depth: Q = W d v within the iteration's tolerance.
        EXPECT_NEAR(Qm / (10.5 * r.dm), r.vm, 0.005 + 1e-12);
        EXPECT_NEAR(Qf / (20 * r.df), r.vf, 0.005 + 1e-12);
        EXPECT_NEAR(r.v, (Qm * r.vm + Qf * r.vf) / r.Q, 1e-12);
    }
    EXPECT_EQ(overbank, 4);
}

TEST(ChannelTable, SubChannelsDelaysAndStorageElements)
{
    const ChannelTable t = BuildChannelTable(Sample(), 60, 4, 1.0, true);
    EXPECT_NEAR(t.rows[1].t, 1.56, 0.005);
    EXPECT_NEAR(t.rows[31].t, 0.133, 0.0005);
    // m = 2: 1.56 / 2 <= 0.133 / 2 + 1 h, while 1.56 > 0.133 + 1 h.
    EXPECT_EQ(t.subChannels, 2);
    EXPECT_EQ(t.rows[1].delay, 3);    // (int)(1.56 / 2 / 60 x 60 x 4) = (int)3.12
    EXPECT_EQ(t.rows[31].delay, 0);   // (int)0.27
    EXPECT_EQ(t.storageElements, 14); // (4 + 3) x 2; the table file prints 4 + 14 = 18
}

TEST(ChannelTable, EdgeCases)
{
    // Defaults of values that are not positive.
    ChannelParams zero = Sample();
    zero.slope = 0;
    zero.storageMain = 0;
    zero.storageFlood = -2;
    zero.widthMain = 0;
    zero.area = -1;
    const ChannelParams d = WithDefaults(zero);
    EXPECT_NEAR(d.sqrtSlope, 0.0316, 0.00005);
    EXPECT_DOUBLE_EQ(d.storageMain, 0.01);
    EXPECT_DOUBLE_EQ(d.storageFlood, 0.01);
    EXPECT_DOUBLE_EQ(d.widthMain, 0.1);
    EXPECT_DOUBLE_EQ(d.area, 1e-6);

    // qmin = qmax: every row the same discharge, the step 0, every look-up row 1.
    ChannelParams flat = Sample();
    flat.qMin = flat.qMax = 50;
    const ChannelTable f = BuildChannelTable(flat, 60, 4, 1.0, true);
    EXPECT_EQ(f.logStep, 0.0);
    for (int j = 1; j <= f.RowCount(); ++j)
        EXPECT_DOUBLE_EQ(f.rows[static_cast<std::size_t>(j)].q, 50);
    EXPECT_EQ(WQTableRow(0.0, 60, 50, f.logStep, f.RowCount()), 1);
    EXPECT_EQ(WQTableRow(99.0, 60, 50, f.logStep, f.RowCount()), 1);

    // A deep channel is never overbank: no flood plain, Qm/Q = 1.
    ChannelParams deep = Sample();
    deep.depthMain = 50;
    const ChannelTable g = BuildChannelTable(deep, 60, 4, 1.0, true);
    for (int j = 1; j <= g.RowCount(); ++j)
    {
        const WQRow& r = g.rows[static_cast<std::size_t>(j)];
        EXPECT_EQ(r.floodShare, 0.0);
        EXPECT_EQ(r.df, 0.0);
        EXPECT_EQ(r.vf, 0.0);
        EXPECT_EQ(r.v, r.vm);
    }

    // The area factor divides the discharges of tributary channels only.
    const ChannelTable half = BuildChannelTable(Sample(), 60, 4, 2.0, true);
    const ChannelTable inflow = BuildChannelTable(Sample(), 60, 4, 2.0, false);
    EXPECT_NEAR(half.rows[21].Q, 2.26, 1e-9);
    EXPECT_NEAR(inflow.rows[21].Q, 4.52, 1e-9);
}

// m is the smallest count of sub-channels for which the spread of travel times per sub-channel
// is at most one step: a spread just under two steps gives 2, just over gives 3.
TEST(ChannelTable, SubChannelCountFollowsTheSpreadOfTravelTimes)
{
    ChannelParams unit = Sample();
    unit.length = 1;
    const ChannelTable u = BuildChannelTable(unit, 60, 4, 1.0, true);
    const double spreadPerMetre = u.rows[1].t - u.rows[31].t; // h per m of channel
    struct Case
    {
        double steps;
        int expected;
    };
    for (const Case c : {Case{0.99, 1}, Case{1.01, 2}, Case{1.99, 2}, Case{2.01, 3}})
    {
        SCOPED_TRACE(c.steps);
        ChannelParams p = Sample();
        p.length = c.steps / spreadPerMetre;
        const ChannelTable t = BuildChannelTable(p, 60, 4, 1.0, true);
        EXPECT_NEAR(t.rows[1].t - t.rows[31].t, c.steps, 1e-6);
        EXPECT_EQ(t.subChannels, c.expected);
    }
}

TEST(ChannelTable, RowLookUpAndConversions)
{
    const ChannelTable t = BuildChannelTable(Sample(), 60, 4, 1.0, true);
    // A discharge between rows k and k + 1 (geometric mean of their q) looks up row k; below
    // the table row 1, above it the last row.
    for (int k = 1; k <= 30; ++k)
    {
        const double q = std::sqrt(t.rows[static_cast<std::size_t>(k)].q *
                                   t.rows[static_cast<std::size_t>(k) + 1].q);
        const double mm = 0.0036 * q; // dt = 60 min
        EXPECT_EQ(WQTableRow(mm, 60, 1, t.logStep, 31), k) << k;
    }
    EXPECT_EQ(WQTableRow(0.0, 60, 1, t.logStep, 31), 1);
    EXPECT_EQ(WQTableRow(-5.0, 60, 1, t.logStep, 31), 1);
    EXPECT_EQ(WQTableRow(100.0, 60, 1, t.logStep, 31), 31);

    // 1 m3/s for an hour over 1 km2: 3600 m3 / 1e6 m2 = 3.6 mm.
    EXPECT_NEAR(M3sToMmPerStep(1, 1, 60), 3.6, 1e-12);
    EXPECT_NEAR(MmPerStepToM3s(3.6, 1, 60), 1.0, 1e-7);
    EXPECT_NEAR(MmPerStepToM3s(M3sToMmPerStep(2.5, 45.2, 15), 45.2, 15), 2.5, 1e-7);
    EXPECT_DOUBLE_EQ(WeightedMeanOf(1, 3, 1, -3), 2.5);
    EXPECT_DOUBLE_EQ(WeightedMeanOf(1, 3, 0, 0), 0);
}

// Retention in the two linear storages: with the flood-plain share fixed it is the linear
// reservoir a Qout + (1 - a) I (Nash 1957); when the share changes, the storage a/(1-a) Qout
// carries over, so an overbank pulse leaves the storages whole. The form that applies the new
// share to the inflow and the old one to the last outflow loses water at each change.
TEST(RoutingPhysics, RetentionKeepsWaterWhenTheShareChanges)
{
    const double eMain = std::exp(-1.0 / 1.0), eFlood = std::exp(-1.0 / 10.0);
    // Fixed share: one step of a linear reservoir of factor a.
    const double a = 0.7 * eMain + 0.3 * eFlood;
    EXPECT_NEAR(RetentionFactorsOfStep(0.3, 0.3, eMain, eFlood).Outflow(2.0, 5.0),
                a * 2.0 + (1 - a) * 5.0, 1e-15);
    EXPECT_NEAR(RetentionStorage(2.0, 0.3, eMain, eFlood), a / (1 - a) * 2.0, 1e-15);

    // A pulse whose share rises overbank and falls back, then drains for 2000 steps.
    double out = 0, share = 0, outAsWritten = 0, shareAsWritten = 0;
    double in = 0, leftMended = 0, leftAsWritten = 0;
    for (int n = 0; n < 2000; ++n)
    {
        const double inflow = n < 12 ? 10.0 * std::sin(3.14159265358979 * n / 12.0) : 0.0;
        const double p = inflow > 6 ? 0.6 : (inflow > 3 ? 0.3 : 0.0);
        in += inflow;
        out = RetentionFactorsOfStep(p, share, eMain, eFlood).Outflow(out, inflow);
        share = p;
        leftMended += out;
        const double pp = shareAsWritten;
        outAsWritten = (1 - pp) * outAsWritten * eMain + (1 - p) * inflow * (1 - eMain) +
                       p * inflow * (1 - eFlood) + pp * outAsWritten * eFlood;
        shareAsWritten = p;
        leftAsWritten += outAsWritten;
    }
    EXPECT_NEAR(leftMended, in, 1e-9 * in);
    EXPECT_GT(std::abs(leftAsWritten - in), 0.005 * in);
}

// The step's factors give RetentionStorage to the bit: the balance of the storages (which uses
// RetentionStorage) closes on what the step's outflow (which uses the factors) leaves behind.
TEST(RoutingPhysics, RetentionFactorsGiveTheStorageBits)
{
    struct Case
    {
        double share, previousShare, eMain, eFlood, previousOut;
    };
    const Case cases[] = {
        {0.3, 0.3, std::exp(-1.0), std::exp(-0.1), 2.0},
        {0.6, 0.0, std::exp(-1.0 / 0.7), std::exp(-1.0 / 11.3), 0.1234567891},
        {0.0, 0.45, std::exp(-1.0 / 2.9), std::exp(-1.0 / 0.3), 3.3e-7},
        {0.17, 0.83, std::exp(-1.0 / 100.0), std::exp(-1.0 / 0.01), -0.25},
        {1.0, 1.0, std::exp(-1.0 / 0.5), std::exp(-1.0 / 5.0), 1e6},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.share);
        const RetentionFactors f =
            RetentionFactorsOfStep(c.share, c.previousShare, c.eMain, c.eFlood);
        EXPECT_EQ(f.heldPerOutflow * c.previousOut,
                  RetentionStorage(c.previousOut, c.previousShare, c.eMain, c.eFlood));
    }
}
