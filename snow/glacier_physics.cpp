// Glacier cell physics (see glacier_physics.h).

#include "snow/glacier_physics.h"

#include "snow/snow_physics.h"

#include <algorithm>
#include <cmath>

namespace glacier
{
// The caller multiplies the rate by T - T0. A DDFsnow of 6 with 24 steps per day gives 0.25 mm per
// degree and step. In the radiation form only MF is divided by spd.
double SnowIndexRate(int method, double DDFsnow, double MF, double Asnow, double I, double spd)
{
    if (method == 1 || method == 11)
        return DDFsnow / spd;
    return MF / spd + Asnow * I;
}

double DebrisFactor(bool hasGrid, double value, double nodata)
{
    // The margin of 1 keeps values very close to nodata from passing as factors. A real 0 does
    // pass, and it stops the ice melt of the cell.
    return hasGrid && value > nodata + 1 ? value : 1.0;
}

FirnIceMelt PotentialFirnIceMelt(const FirnIceParameters& p, double T, double I, double d,
                                 double surfaceClass, double firnTotal, double M2)
{
    FirnIceMelt m;
    const double dT = T - p.T0;
    const bool radiation = p.method == 2 || p.method == 12 || p.method == 13;
    // The debris factor and its scaling act on ice only; the firn rate below uses neither.
    const double iceRate = radiation ? (p.MF / p.spd + p.Aice * I) * d * p.debrisScaling
                                     : d * p.debrisScaling * p.DDFice / p.spd;
    const double firnRate = radiation ? p.MF / p.spd + p.Asnow * I : p.DDFfirn / p.spd;
    bool ice = false, firn = false;
    if (p.method == 1 || p.method == 2)
    {
        // Any class other than exactly 1.0 or 2.0 gives no melt at all.
        ice = surfaceClass == 1.0;
        firn = surfaceClass == 2.0;
    }
    else
    {
        ice = firnTotal <= 0;
        firn = !ice;
    }
    // A melt that is not above 0 is not written.
    if (ice)
        m.ice = std::max(0.0, iceRate * dT - M2);
    if (firn)
        m.firn = std::max(0.0, firnRate * dT - M2);
    return m;
}

// The array needs n + 1 entries. Levels 5, 10, 20 with F = 12 become 0, 3, 20; level 0 gets 23 and
// 0 is returned. With F = 40 all are emptied and 5 comes back.
double TakeFromFirn(double* levels, int n, double F, double nodata)
{
    for (int k = 1; k <= n && F > 0; ++k)
    {
        if (levels[k] == nodata)
            levels[k] = 0;
        const double left = levels[k] - F;
        if (left >= 0)
        {
            levels[k] = left;
            F = 0;
        }
        else
        {
            levels[k] = 0;
            F = -left;
        }
    }
    // Summed afresh even when nothing was taken; levels the walk did not reach may still hold
    // nodata and count as 0.
    double sum = 0;
    for (int k = 1; k <= n; ++k)
        sum += levels[k] == nodata ? 0.0 : levels[k];
    levels[0] = sum;
    return F;
}

// Both k and S must not be 0. With h = k, X = 4, inflow = 1 and S = 0.5, the result is 4 x 0.368 +
// 0.632 x 2 = 2.74.
double LinearStorageStep(double X, double h, double k, double inflow, double S)
{
    const double e = std::exp(-h / k);
    return X * e + (1 - e) * inflow / S;
}

namespace
{
// Release on the glacier-surface cover: returns the melt taken from its solid storage.
double ReleaseSurface(double M2, double cwh, GlacierCellState& s, GlacierCellResult& r)
{
    const double taken = std::min(s.gSolid, M2);
    s.gLiquid += taken;
    s.gSolid -= taken;
    // Taken from the solid storage after the melt, since less snow holds less water. Solid 20,
    // liquid 1, M2 = 10 and cwh = 0.1 give solid 10, liquid 1 and an outflow of 10.
    const double holding = s.gSolid * cwh;
    if (s.gLiquid > holding)
    {
        r.snowMeltOnGlacier = s.gLiquid - holding;
        s.gLiquid = holding;
    }
    s.gTotal = s.gSolid + s.gLiquid;
    return taken;
}

// Firn or ice melt of a cell whose glacier snow is gone; the firn melt beyond the firn levels
// is ice melt.
void FirnAndIce(const GlacierIndexParameters& p, double T, double I, double d, double spent,
                GlacierCellState& s, GlacierCellResult& r)
{
    // Without firn levels the firn total passed is 0, which methods from 11 on treat as ice.
    const FirnIceMelt m = PotentialFirnIceMelt(p.melt, T, I, d, s.surfaceClass,
                                               s.firnLevels ? s.firnLevels[0] : 0.0, spent);
    r.ice = m.ice;
    r.firn = m.firn;
    if (s.firnLevels && p.melt.method >= 11)
    {
        // For a potential firn melt of 12 over levels holding 8, firn becomes 8 and the other 4 go
        // to ice, so the total is kept.
        const double rest = TakeFromFirn(s.firnLevels, s.firnCount, m.firn, p.nodata);
        r.firn = m.firn - rest;
        r.ice += rest;
    }
}
} // namespace

GlacierCellResult IndexRuleCell(const GlacierIndexParameters& p, double T, double P, double I,
                                double d, GlacierCellState& s, double canopySnow)
{
    GlacierCellResult r;
    const double f = snow::SnowShare(T, p.T0R, p.transzone);
    r.snow = f * P + canopySnow;
    r.rain = (1 - f) * P;
    s.solid += r.snow;
    s.liquid += r.rain;
    if (s.hasSurface)
    {
        s.gSolid += r.snow;
        s.gLiquid += r.rain;
    }
    const double T0 = p.melt.T0;
    const double rate =
        SnowIndexRate(p.melt.method, p.DDFsnow, p.melt.MF, p.melt.Asnow, I, p.melt.spd);
    // s.total is still that of the last step, so snow falling on a cell without cover does not
    // melt in the same step.
    const double M = T > T0 && s.total > 0 ? rate * (T - T0) : 0.0;
    r.taken = snow::ReleaseMelt(M, p.CWH, s.solid, s.liquid, r.outflow, r.meltOutflow);
    s.total = s.solid + s.liquid;
    double spent = r.taken;
    bool snowGone = s.solid <= 0;
    if (s.hasSurface)
    {
        const double M2 = T > T0 && s.gTotal > 0 ? rate * (T - T0) : 0.0;
        // Where a glacier-surface cover exists, its own melt replaces that of the ordinary cover,
        // both as the amount spent and in the test for remaining snow.
        spent = ReleaseSurface(M2, p.CWH, s, r);
        snowGone = s.gSolid <= 0;
    }
    if (T > T0 && snowGone)
        FirnAndIce(p, T, I, d, spent, s, r);
    return r;
}

// The step's snow and rain must already be in the surface storages, because none is added here.
void SurfaceMeltAndFirnIce(const GlacierIndexParameters& p, double T, double I, double d, double M2,
                           GlacierCellState& s, GlacierCellResult& r)
{
    const double spent = ReleaseSurface(M2, p.CWH, s, r);
    if (T > p.melt.T0 && s.gSolid <= 0)
        FirnAndIce(p, T, I, d, spent, s, r);
}
} // namespace glacier
