/*
 * Turns a channel's geometry into a discharge table and supplies the formulas by which a routing
 * step reads that table, holds water back and lets tracers decay. BuildChannelTable expects
 * parameters that have passed WithDefaults, solves the rows from the largest discharge down, and
 * derives sub-channels, delays and buffer size from the travel times. During a step, WQTableRow
 * picks a row, whose flood share then feeds the retention functions. Nothing is kept between
 * calls: the caller holds the table and the storage state.
 */
#include "routing/channel/routelem_physics.h"

#include <algorithm>
#include <cmath>

namespace
{
// The exponent of the hydraulic radius as the routing has always used it (not 2/3).
constexpr double kRadiusExponent = 0.66667;
// Fixed-point iteration of the velocities: tolerance in m/s and evaluation limit.
constexpr double kVelocityTolerance = 0.005;
constexpr int kVelocityLimit = 50;
// Flood-plain split: agreement of the water surfaces in m, and the iteration limit.
constexpr double kSurfaceTolerance = 0.01;
constexpr int kSplitLimit = 50;

// A NaN fails the comparison and gets the fallback too, like 0 and negative values.
double PositiveOr(double value, double fallback)
{
    return value > 0 ? value : fallback;
}

// The flow above the bankfull depth of a row, split between main channel and flood plain until
// the main-channel depth exceeds the flood-plain depth by the bankfull depth.
void SplitOverbankFlow(const ChannelParams& p, const VelocitySolver& solve, WQRow& row, double& Qm,
                       double& Qf)
{
    // With vf at 0 the flood-plain term of moved would be 0, and no water would ever leave the
    // main channel.
    row.vf = row.vm;
    for (int i = 0; i < kSplitLimit; ++i)
    {
        const double newDepth = (row.dm + row.df + p.depthMain) / 2.0;
        const double change = newDepth - row.dm;
        row.df = newDepth - p.depthMain;
        const double d = std::abs(change);
        // The smaller of the two flows is moved, and Qm + Qf stays the same. With dm 2 m, df 0 and
        // a bankfull depth of 1 m, change is -0.5 m; at widths of 10 and 40 m and 1 m/s, 5 m3/s
        // move, not 20.
        const double moved = std::min(d * p.widthMain * row.vm, d * p.widthFlood * row.vf);
        if (change < 0)
        {
            Qm -= moved;
            Qf += moved;
        }
        else
        {
            Qm += moved;
            Qf -= moved;
        }
        row.vm = solve(Qm, p.widthMain, row.dm, row.Rm, row.vm, p.manningMain, p.sqrtSlope,
                       kVelocityTolerance, kVelocityLimit);
        row.vf = solve(Qf, p.widthFlood, row.df, row.Rf, row.vf, p.manningFlood, p.sqrtSlope,
                       kVelocityTolerance, kVelocityLimit);
        if (std::abs(row.dm - row.df - p.depthMain) <= kSurfaceTolerance)
            break;
    }
}

// Hydraulics of row j (discharges, depths, velocities, travel time); vm carries the main-channel
// velocity from the row computed before.
void ComputeRow(const ChannelParams& p, const VelocitySolver& solve, double dtMinutes,
                double areaFactor, bool tributary, double q, WQRow& row, double& vm)
{
    row = WQRow{};
    row.q = q;
    row.qMm = 0.0036 * q * dtMinutes / 60.0;
    row.Q = q / 1000.0 * p.area / (tributary ? areaFactor : 1.0);
    double Qm = row.Q;
    double Qf = 0;
    row.vm = solve(Qm, p.widthMain, row.dm, row.Rm, vm, p.manningMain, p.sqrtSlope,
                   kVelocityTolerance, kVelocityLimit);
    if (row.dm > p.depthMain)
        SplitOverbankFlow(p, solve, row, Qm, Qf);
    vm = row.vm;
    const double total = Qm + Qf;
    row.v = total != 0 ? Qm / total * row.vm + Qf / total * row.vf : row.vm;
    row.floodShare = total != 0 ? Qf / total : 0;
    row.t = p.length / row.v / 3600.0;
}
} // namespace

ChannelParams WithDefaults(ChannelParams p)
{
    p.storageMain = PositiveOr(p.storageMain, 0.01);
    p.storageFlood = PositiveOr(p.storageFlood, 0.01);
    p.widthMain = PositiveOr(p.widthMain, 0.1);
    p.widthFlood = PositiveOr(p.widthFlood, 0.1);
    p.depthMain = PositiveOr(p.depthMain, 0.1);
    p.manningMain = PositiveOr(p.manningMain, 1.0);
    p.manningFlood = PositiveOr(p.manningFlood, 1.0);
    p.slope = PositiveOr(p.slope, 0.001);
    // Has to follow the default of the slope, or a slope of 0 would make every velocity 0.
    p.sqrtSlope = std::sqrt(p.slope);
    p.length = PositiveOr(p.length, 1.0);
    p.area = PositiveOr(p.area, 1e-6);
    return p;
}

double FlowVelocity(double Q, double width, double& depth, double& radius, double velocity,
                    double manning, double sqrtSlope, double tolerance, int limit)
{
    double v = velocity;
    for (int i = 0; i < limit; ++i)
    {
        // Q 10 m3/s, width 10 m and v 1 m/s give depth 1 m, radius 0.833 m and, with coefficient
        // 30 and slope 0.001, a next velocity of 0.84 m/s. A velocity of 0 counts as no area and
        // stays 0.
        const double area = v > 0 ? Q / v : 0;
        depth = area / width;
        const double perimeter = width + 2.0 * depth;
        double next = 0;
        radius = 0;
        if (perimeter > 0)
        {
            radius = area / perimeter;
            next = radius > 0 ? std::pow(radius, kRadiusExponent) * manning * sqrtSlope : 0;
        }
        // depth and radius belong to the old v, so they match the returned velocity only as
        // closely as the iteration has converged.
        const double change = std::abs(v - next);
        v = next;
        if (change <= tolerance)
            break;
    }
    return v;
}

ChannelTable BuildChannelTable(const ChannelParams& p, double dtMinutes, int s, double areaFactor,
                               bool tributary, const VelocitySolver& solver)
{
    const VelocitySolver solve = solver ? solver : VelocitySolver(FlowVelocity);
    ChannelTable table;
    const int r = static_cast<int>(p.intervals);
    table.rows.assign(static_cast<std::size_t>(r) + 2, WQRow{});
    table.logStep = std::log(p.qMax / p.qMin) / p.intervals;
    // The first guess must be above 0, because FlowVelocity cannot leave a velocity of 0.
    double vm = 1.0;
    for (int j = r + 1; j >= 1; --j)
    {
        // For qMin 1, qMax 100 and 2 intervals, rows 3, 2 and 1 get 100, 10 and 1.
        const double q = p.qMax * std::exp(-(r + 1 - j) * table.logStep);
        ComputeRow(p, solve, dtMinutes, areaFactor, tributary, q,
                   table.rows[static_cast<std::size_t>(j)], vm);
    }

    const double tSlow = table.rows[1].t;
    const double tFast = table.rows[static_cast<std::size_t>(r) + 1].t;
    // Negated so that a NaN or infinite spread also ends here, before the loop below could run
    // without end.
    if (!((tSlow - tFast) / (dtMinutes / 60.0) < kMaxSubChannels))
    {
        table.subChannels = 0;
        return table;
    }
    int m = 1;
    // Finds the smallest m that fits: 5 h and 1.5 h at a step of 60 min give 4, since 3.5 / 3 is
    // above 1 h and 3.5 / 4 is not.
    while (tSlow / m > tFast / m + dtMinutes / 60.0)
        ++m;
    table.subChannels = m;

    int largestDelay = 0;
    for (int j = 1; j <= r + 1; ++j)
    {
        WQRow& row = table.rows[static_cast<std::size_t>(j)];
        // Truncated to whole sub-intervals: 5 h over 4 sub-channels at 60 min and s = 4 is a delay
        // of 5.
        row.delay = static_cast<int>(row.t / m / dtMinutes * 60.0 * s);
        largestDelay = std::max(largestDelay, row.delay);
    }
    table.storageElements = (s + largestDelay) * m;
    return table;
}

int WQTableRow(double x, double dtMinutes, double qMin, double logStep, int rowCount)
{
    // The floor keeps the logarithm defined when withdrawals make x zero or negative.
    const double q = std::max(1e-7, 16666.668 / dtMinutes * x);
    int row = 1;
    // A flow between two rows takes the lower one: with qMin 1 and rows a factor of 10 apart, q =
    // 20 gives ceil(1.30) = 2, the row of q = 10.
    if (logStep > 0)
        row = std::max(1, static_cast<int>(std::ceil(std::log(q / qMin) / logStep)));
    return std::min(row, rowCount);
}

namespace
{
double RecessionOfShare(double share, double eMain, double eFlood)
{
    return (1.0 - share) * eMain + share * eFlood;
}
} // namespace

double RetentionStorage(double out, double share, double eMain, double eFlood)
{
    const double a = RecessionOfShare(share, eMain, eFlood);
    // Outflow is the share 1 - a of the water present and a remains, so a = 0.6 and out = 2 leave
    // 3. a must stay below 1.
    return a / (1.0 - a) * out;
}

RetentionFactors RetentionFactorsOfStep(double share, double previousShare, double eMain,
                                        double eFlood)
{
    const double previous = RecessionOfShare(previousShare, eMain, eFlood);
    RetentionFactors f;
    // Uses the old share, because the water still held was left behind under it; only passedShare
    // takes the new one.
    f.heldPerOutflow = previous / (1.0 - previous);
    f.passedShare = 1.0 - RecessionOfShare(share, eMain, eFlood);
    return f;
}

double DecayOverStep(double dtMinutes, double halfTimeDays)
{
    // The mean life over the half-life, 1 / ln 2.
    constexpr double kHalfLifeToMean = 1.442695041111;
    return halfTimeDays > 0
               ? std::exp(-(dtMinutes / 60.0 / 24.0) / (halfTimeDays * kHalfLifeToMean))
               : 1.0;
}
