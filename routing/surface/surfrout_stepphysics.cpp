/*
 * Computes the water balance, tracer mixing and implicit level of single cells or sub-basins from
 * plain numbers, without shared state. A step limits the outflow with OutflowShare, books it with
 * UpdateStorage and hands that result to MixStorageTracer. RecessionFactor supplies the factor a
 * of the two linear-storage functions, while FaceConductance and EffectiveLevel supply the inputs
 * of ImplicitLevel.
 */
#include "routing/surface/surfrout_stepphysics.h"

#include <algorithm>
#include <cmath>

namespace surfrout
{

double OutflowShare(double depth, double area, double rate, double dt)
{
    const double out = rate * dt;
    // The negated test also catches NaN, and it keeps a zero outflow out of the division below.
    if (!(out > 0))
        return 1.0;
    const double water = std::max(0.0, depth) * area;
    // With 1 m3 of water and 3 m3 wanted the share is 0.333.
    return water >= out ? 1.0 : water / out;
}

StorageUpdate UpdateStorage(double storage, double inflow, double outflow)
{
    StorageUpdate u;
    u.storage = inflow + storage - outflow;
    u.outflow = outflow;
    if (u.storage < 0)
    {
        // u.storage is negative here, so this lowers the outflow: storage 2, inflow 1 and outflow
        // 3.5 give outflow 3.
        u.outflow += u.storage;
        u.storage = 0;
        u.emptied = true;
    }
    return u;
}

double MixStorageTracer(double conc, double storage, double outflow, double inflow,
                        double inflowMass, const StorageUpdate& u)
{
    if (u.emptied || !(u.storage > 0))
        return 0.0;
    const double stayed = std::max(0.0, storage - outflow);
    const double water = stayed + inflow;
    return water > 0 ? (conc * stayed + inflowMass) / water : 0.0;
}

double RecessionFactor(double stepMinutes, double recessionMinutes)
{
    if (recessionMinutes == 0)
        return 0.0;
    return std::exp(-stepMinutes / recessionMinutes);
}

double LinearStorageOutflow(double a, double previous, double inflow)
{
    return a * previous + (1 - a) * inflow;
}

double LinearStorageConcentration(double a, double previous, double previousConc, double inflow,
                                  double inflowConc, double g)
{
    if (!(g > 0))
        return 0.0;
    return (a * previous * previousConc + (1 - a) * inflow * inflowConc) / g;
}

double FaceConductance(double a, double b)
{
    const double s = a + b;
    return s > 0 ? 2 * a * b / s : 0.0;
}

double EffectiveLevel(double h, double z, double hn, double zn, bool outside, bool river)
{
    if (outside)
        return h;
    if (river)
        return z;
    // With h 10, zn 12 and hn 12.5 the result is 10.5, so only the neighbour's depth of 0.5 drives
    // the flow, not the drop of its ground.
    if (zn > h)
        return hn - zn + h;
    return std::max(z, hn);
}

double ImplicitLevel(double h0, double z, double area, double dt, const double c[4],
                     const double levels[4])
{
    double sum = 0, num = 0;
    for (int k = 0; k < 4; ++k)
    {
        sum += c[k];
        num += c[k] * levels[k];
    }
    const double den = area / dt + sum;
    if (den == 0)
        return z;
    return (h0 / dt * area + num) / den;
}

} // namespace surfrout
