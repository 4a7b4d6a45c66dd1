#pragma once
// Channel hydraulics of the routing elements, as free functions on plain numbers: the flow
// velocity of a rectangular channel by Manning-Strickler, the water-level/discharge table of a
// channel with its flood plain, and the unit conversions of the routing.
//
// Units: discharge Q in m3/s, specific discharge q in l/s/km2, widths, depths and radii in m,
// velocities in m/s, travel times in h, the time step dt in minutes, storage constants in h.
// Inside the routing, discharges are water in mm per time step over the catchment concerned:
// q = 16666.668 x mm / dt and mm = 0.0036 x q x dt / 60.

#include <cmath>
#include <functional>
#include <vector>

// The values of one channel as a routing description gives them; WithDefaults puts the defaults
// in place of values that are not positive.
struct ChannelParams
{
    double storageMain = 0;  // storage constant of the main channel, h
    double storageFlood = 0; // storage constant of the flood plain, h
    double widthMain = 0;    // m
    double widthFlood = 0;   // width of the flood plains, m
    double depthMain = 0;    // bankfull depth, m
    double manningMain = 0;  // Strickler coefficient of the main channel, m^(1/3)/s
    double manningFlood = 0; // of the flood plain
    double slope = 0;        // 1/1 as read; sqrtSlope after WithDefaults
    double sqrtSlope = 0;    // square root of the slope
    double length = 0;       // channel length, m
    double area = 0;         // catchment area of the channel, km2
    double qMin = 0;         // smallest specific discharge of the table, l/s/km2
    double qMax = 0;         // largest, l/s/km2
    double intervals = 0;    // table intervals r (rows 1..r+1)
};

// Storage constants 0.01 h, widths and depth 0.1 m, Manning coefficients 1, slope 0.001, length
// 1 m, area 1e-6 km2 for values that are not positive; fills sqrtSlope. qMin, qMax and the
// intervals stay as given.
ChannelParams WithDefaults(ChannelParams p);

// One row of a water-level/discharge table.
struct WQRow
{
    double q = 0;          // specific discharge, l/s/km2
    double qMm = 0;        // the same in mm per step
    double Q = 0;          // discharge, m3/s
    double v = 0;          // mean velocity, m/s
    double vm = 0;         // velocity of the main channel
    double vf = 0;         // velocity of the flood plain
    double t = 0;          // travel time through the channel, h
    double Rm = 0;         // hydraulic radius of the main channel, m
    double Rf = 0;         // of the flood plain
    double dm = 0;         // water depth of the main channel, m
    double df = 0;         // of the flood plain
    int delay = 0;         // travel time of one sub-channel in routing sub-intervals
    double floodShare = 0; // Qf / Q
};

// The table of one channel (rows 1..r+1; row 0 unused) and what follows from it.
struct ChannelTable
{
    std::vector<WQRow> rows;
    double logStep = 0;      // ln(qMax / qMin) / r
    int subChannels = 1;     // m: the spread of travel times per sub-channel is at most one step;
                             // 0 when that would take more than kMaxSubChannels
    int storageElements = 0; // (s + largest delay) x m
    int RowCount() const { return static_cast<int>(rows.size()) - 1; }
};

// The most sub-channels a channel's table takes: its travel times spread over at most this many
// steps between the smallest and the largest specific discharge. No river's table comes near it
// (the example's channel takes 7 at 1 l/s/km2, 1940 at 1e-6); a smallest specific discharge far
// below any river's (1e-9 l/s/km2: 31909) made every step take seconds per channel, and smaller
// ones overflowed the count.
inline constexpr int kMaxSubChannels = 10000;

// Velocity of flow Q in a rectangular channel of width W by Manning-Strickler,
// v = k R^0.66667 sqrt(S), R = A / (W + 2 d), A = Q / v, d = A / W, solved by fixed-point
// iteration from the velocity given: stops after limit evaluations or when two velocities
// differ by at most tolerance. depth and radius receive the last depth and radius. Returns the
// last velocity (0 when Q or the radius is 0).
double FlowVelocity(double Q, double width, double& depth, double& radius, double velocity,
                    double manning, double sqrtSlope, double tolerance, int limit);

// The velocity solver the table is built with (FlowVelocity's arguments and result).
using VelocitySolver =
    std::function<double(double Q, double width, double& depth, double& radius, double velocity,
                         double manning, double sqrtSlope, double tolerance, int limit)>;

// The water-level/discharge table of a channel (parameters with their defaults in place), for a
// step of dtMinutes split into s sub-intervals. Rows are logarithmically spaced from qMin to
// qMax; Q = q / 1000 x area, divided by areaFactor for tributary channels. Above the bankfull
// depth the discharge is split between main channel and flood plain until their water surfaces
// agree within 0.01 m. Needs qMin > 0, qMax >= qMin, intervals >= 1, s >= 1. solver: the
// velocity of one part of the cross-section (FlowVelocity when empty). A table whose travel
// times spread over kMaxSubChannels steps or more (or are not finite) is returned with its rows,
// 0 sub-channels and no delays.
ChannelTable BuildChannelTable(const ChannelParams& p, double dtMinutes, int s, double areaFactor,
                               bool tributary, const VelocitySolver& solver = {});

// Row of the table for a discharge x in mm per step (closed formula of the logarithmic spacing):
// ceil(ln(q / qMin) / step) limited to 1..rowCount, 1 when the step is not positive.
int WQTableRow(double x, double dtMinutes, double qMin, double logStep, int rowCount);

// m3/s over area km2 to mm per step of dt minutes, and back.
inline double M3sToMmPerStep(double x, double areaKm2, double dtMinutes)
{
    return x * 0.06 * dtMinutes / areaKm2;
}
inline double MmPerStepToM3s(double x, double areaKm2, double dtMinutes)
{
    return x * areaKm2 * 16.6666667 / dtMinutes;
}
// (a |wa| + b |wb|) / (|wa| + |wb|); 0 when both weights are 0. Inline: the routing step mixes
// every tracer of a sub-interval with the same weights.
inline double WeightedMeanOf(double a, double b, double wa, double wb)
{
    const double w = std::abs(wa) + std::abs(wb);
    return w == 0 ? 0 : (a * std::abs(wa) + b * std::abs(wb)) / w;
}

// Retention of one sub-interval in the two parallel linear storages of a sub-channel, main
// channel and flood plain, with recession factors eMain = exp(-1/kMain) and eFlood per step
// (linear reservoir, Nash 1957). The storages act as one of factor a(x) = (1 - x) eMain +
// x eFlood, x the flood-plain share; its content a / (1 - a) Qout carries over from the last
// outflow previousOut (at share previousShare) to the share of this step:
//   Qout = (1 - a(share)) (a(previousShare) previousOut / (1 - a(previousShare)) + inflow),
// so inflow = outflow + change of storage whatever the shares. With equal shares it is
// a Qout0 + (1 - a) inflow (RetentionFactors::Outflow).
//
// The water held by the storages after an outflow out at share: a / (1 - a) out.
double RetentionStorage(double out, double share, double eMain, double eFlood);

// The factors of one step of a sub-channel, the same for all its sub-intervals, computed once:
// heldPerOutflow x previousOut is RetentionStorage(previousOut, previousShare, ...) to the bit.
struct RetentionFactors
{
    double heldPerOutflow = 0; // a(previousShare) / (1 - a(previousShare))
    double passedShare = 0;    // 1 - a(share)

    // Qout of a sub-interval from the last outflow and the inflow. Inline: the routing step
    // calls it for every sub-interval of every sub-channel.
    double Outflow(double previousOut, double inflow) const
    {
        return passedShare * (heldPerOutflow * previousOut + inflow);
    }
};
RetentionFactors RetentionFactorsOfStep(double share, double previousShare, double eMain,
                                        double eFlood);

// Share of a tracer left after dtMinutes of first-order decay with a half-life of halfTimeDays:
// exp(-dt / (T / ln 2)), dt and T in days; 1 for a tracer without a half-life (T not above 0).
double DecayOverStep(double dtMinutes, double halfTimeDays);
