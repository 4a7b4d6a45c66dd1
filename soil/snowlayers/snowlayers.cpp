#include "soil/snowlayers/snowlayers.h"

#include "soil/heat/heat_physics.h"

#include <algorithm>
#include <cmath>

namespace
{
// Ice below which a slot vanishes, mm.
constexpr double kVanishingIce = 0.05;

// The tracer amount of slot i, moved into released (the slot's released water carries it all).
void ReleaseAllMass(const SnowSlots& s, int i)
{
    for (int t = 1; t <= s.nt; ++t)
    {
        s.released[t] += s.mass[t][i];
        s.mass[t][i] = 0;
    }
}

// The share f of slot i's tracer amount, released with f of its water.
void ReleaseMassShare(const SnowSlots& s, int i, double f)
{
    for (int t = 1; t <= s.nt; ++t)
    {
        const double m = s.mass[t][i] * f;
        s.released[t] += m;
        s.mass[t][i] -= m;
    }
}

void SetAbsent(const SnowSlots& s, int i)
{
    s.ice[i] = s.liquid[i] = 0;
    s.theta[i] = s.dz[i] = s.rho[i] = s.T[i] = kAbsentLevel;
    for (int t = 1; t <= s.nt; ++t)
        s.mass[t][i] = 0;
}

void CopySlot(const SnowSlots& s, int to, int from)
{
    s.ice[to] = s.ice[from];
    s.liquid[to] = s.liquid[from];
    s.theta[to] = s.theta[from];
    s.dz[to] = s.dz[from];
    s.SE[to] = s.SE[from];
    s.rho[to] = s.rho[from];
    s.T[to] = s.T[from];
    for (int t = 1; t <= s.nt; ++t)
        s.mass[t][to] = s.mass[t][from];
}

// Slots 1 .. i-1 move down by one; the top slot is refilled from the slot below it when that is
// thicker than its limit (it keeps the limit, the top slot takes the rest with its share of ice
// and liquid), else it stays absent. When the top slot itself vanished, slot 2 has not been
// restructured yet: its water is taken from its water content, not from the stacks.
void ShiftDownAndRefill(const SnowSlotParams& p, const SnowSlots& s, int i)
{
    if (i == 1 && p.nsnow >= 2 && s.theta[2] >= 0 && s.dz[2] > 0)
    {
        const double w = s.theta[2] * 1000 * s.dz[2];
        s.ice[2] = w * (1 - s.SE[2]);
        s.liquid[2] = w * s.SE[2];
    }
    for (int k = i; k >= 2; --k)
        CopySlot(s, k, k - 1);
    SetAbsent(s, 1);
    if (p.nsnow < 2)
        return;
    const double limit = p.thicknessLimit[2];
    if (!(s.dz[2] > limit) || s.theta[2] < 0)
        return;
    const double share = (s.dz[2] - limit) / s.dz[2];
    CopySlot(s, 1, 2);
    s.ice[1] = s.ice[2] * share;
    s.liquid[1] = s.liquid[2] * share;
    s.ice[2] -= s.ice[1];
    s.liquid[2] -= s.liquid[1];
    for (int t = 1; t <= s.nt; ++t)
    {
        s.mass[t][1] = s.mass[t][2] * share;
        s.mass[t][2] -= s.mass[t][1];
    }
    s.dz[1] = s.dz[2] - limit;
    s.dz[2] = limit;
    for (int k : {1, 2})
        s.theta[k] = (s.ice[k] + s.liquid[k]) / (1000 * s.dz[k]);
}

// Temperature of the freezing curve at the unfrozen share SE.
double CurveTemperature(const SnowSlotParams& p, int i, double SE, double T)
{
    if (!(SE > 0 && SE < 1))
        return T - 2;
    const double n = p.parN[i], m = p.parM[i];
    return -std::pow(std::pow(1 - SE, 1 / m), 1 / n) /
           (p.factor * p.alpha[i] * std::pow(SE, 1 / (m * n)));
}

// Steps 2 and 3 for a present slot with more than the vanishing ice; returns the water released.
double HoldWater(const SnowSlotParams& p, const SnowSlots& s, int i, double ice, double liquid)
{
    double released = 0;
    const double previousIce = s.ice[i];
    if (previousIce > ice && s.theta[i] >= s.upper[i])
        s.dz[i] *= ice / previousIce;
    const double Lmax = p.holdingCapacity * ice;
    if (liquid > Lmax)
    {
        const double before = liquid + ice;
        released += liquid - Lmax;
        liquid = Lmax;
        s.SE[i] = Lmax + ice > 0 ? Lmax / (Lmax + ice) : 1.0;
        s.T[i] = CurveTemperature(p, i, s.SE[i], s.T[i]);
        s.dz[i] *= (liquid + ice) / before;
    }
    // The two shrinkings above may leave a melting saturated slot thinner than its ice at the
    // saturated water content (denser than water when most of it drained): the column holds a
    // slot's water as theta x dz, and theta cannot pass saturation, so such a slot keeps the
    // thickness its ice needs and what liquid the pores cannot hold is released below.
    if (s.upper[i] > 0)
        s.dz[i] = std::max(s.dz[i], ice / (1000 * s.upper[i]));
    const double poreLimit = std::max(0.0, s.dz[i] * s.upper[i] * 1000 - ice);
    if (liquid > poreLimit)
    {
        released += liquid - poreLimit;
        liquid = poreLimit;
    }
    if (released > 0 && s.nt > 0)
        ReleaseMassShare(s, i, released / (released + liquid + ice));
    s.ice[i] = ice;
    s.liquid[i] = liquid;
    s.theta[i] = std::min(1.0, (liquid + ice) / (1000 * s.dz[i]));
    s.rho[i] = std::min(1.0, (liquid + ice) / s.dz[i] / 1000);
    return released;
}

// Second pass: compaction of light slots and merging of thin ones with the slot above.
void CompactAndMerge(const SnowSlotParams& p, const SnowSlots& s)
{
    for (int i = p.nsnow; i >= 2; --i)
    {
        if (s.theta[i] < 0 || s.theta[i - 1] < 0)
            continue;
        const double minRho = p.minDensity[i] / 1000;
        if (!(s.rho[i] < 0.8 * minRho))
            continue;
        const double w = s.ice[i] + s.liquid[i];
        s.rho[i] = minRho;
        s.dz[i] = w / minRho / 1000;
        // The column holds the slot's water as theta x dz: the thinner slot holds it denser.
        s.theta[i] = w / (1000 * s.dz[i]);
        if (!(s.dz[i] < 0.25 * p.thicknessLimit[i]))
            continue;
        const int a = i - 1;
        const double h1 = s.ice[i] * p.cIce + s.liquid[i] * p.cWater;
        const double h2 = s.ice[a] * p.cIce + s.liquid[a] * p.cWater;
        const double c = p.cIce * (s.ice[i] + s.ice[a]) + p.cWater * (s.liquid[i] + s.liquid[a]);
        if (c > 0)
            s.T[i] = (h1 * s.T[i] + h2 * s.T[a]) / c;
        s.dz[i] += s.dz[a];
        s.ice[i] += s.ice[a];
        s.liquid[i] += s.liquid[a];
        for (int t = 1; t <= s.nt; ++t)
            s.mass[t][i] += s.mass[t][a];
        const double total = s.ice[i] + s.liquid[i];
        s.rho[i] = total / s.dz[i] / 1000;
        s.theta[i] = total / (1000 * s.dz[i]);
        if (total > 0)
            s.SE[i] = s.liquid[i] / total;
        ShiftDownAndRefill(p, s, a);
    }
}
} // namespace

double RestructureSnowLayers(const SnowSlotParams& p, const SnowSlots& s)
{
    double released = 0;
    for (int i = 1; i <= p.nsnow; ++i)
    {
        const bool present = s.theta[i] >= 0 || (i > 1 && s.theta[i - 1] >= 0);
        if (!present)
        {
            if (s.nt > 0)
                ReleaseAllMass(s, i);
            SetAbsent(s, i);
            continue;
        }
        // A slot counted present only through the slot above holds no water of its own.
        const double w = s.theta[i] >= 0 && s.dz[i] > 0 ? s.theta[i] * 1000 * s.dz[i] : 0.0;
        const double liquid = w * s.SE[i];
        const double ice = w * (1 - s.SE[i]);
        if (ice > kVanishingIce)
        {
            released += HoldWater(p, s, i, ice, liquid);
            continue;
        }
        released += liquid + ice;
        if (s.nt > 0)
            ReleaseAllMass(s, i);
        ShiftDownAndRefill(p, s, i);
    }
    if (p.nsnow > 1)
        CompactAndMerge(p, s);
    return released;
}

int SnowColumnTop(int nsnow, const double* solid)
{
    if (nsnow <= 0 || !(solid[nsnow] > 0))
        return 0;
    for (int j = -1; j >= -nsnow + 1; --j)
        if (!(solid[nsnow + j] > 0))
            return j;
    return -nsnow;
}

double LayeredSnowWaterInput(double release, double rain, double coverOutflow, double throughfall)
{
    return release + rain - (coverOutflow - throughfall);
}

double TracerTaken(double wanted, double available)
{
    return std::clamp(wanted, std::min(0.0, available), std::max(0.0, available));
}

double MixReleasedTracer(double conc, double water, double given, double placed, double mass)
{
    const double own = water - given;
    if (!(own + placed > 0))
        return water + placed > 0 ? (conc * water + mass) / (water + placed) : conc;
    return (conc * own + mass) / (own + placed);
}

double SplitReleasedTracer(double mass, double released, const double* placed, int layers,
                           double excess, double* layerMass)
{
    for (int l = 1; l <= layers; ++l)
        layerMass[l] = released > 0 && placed[l] > 0 ? mass * (placed[l] / released) : 0.0;
    // The excess's share of the water, not mass less the layers' amounts: that difference of
    // rounded amounts over a rounding-sized excess is no concentration of the release (-147 from
    // a release between -5 and -3).
    return released > 0 ? mass * (excess / released) : mass;
}
