// Exchange of a river cell with its soil column, groundwater recharge, and the transpiration and
// soil evaporation of the vegetation layers applied to the column (see unsatzon_column.h).

#include "soil/column/unsatzon_column.h"

#include "tables/landuse.h"
#include "tables/soil.h"

#include <algorithm>
#include <cmath>

namespace
{
// First layer whose cumulative thickness reaches depth e (N when none).
int LayerAtDepth(const ColumnWork& w, double e)
{
    double D = 0;
    for (int j = 1; j <= w.N; ++j)
    {
        D += w.dz[j];
        if (D >= e)
            return j;
    }
    return w.N;
}

double MeanTheta(const ColumnWork& w, int j)
{
    return (w.thetaStart[j] + w.thetaIt[j]) / 2;
}

// Groundwater drawn into the river: Snk from the groundwater layer g down to the river-bottom
// layer rb, each amount clamped to what is still demanded.
void Exfiltrate(const ColumnParams& p, ColumnWork& w, double dt, const RiverCell& river, int rb,
                double Ht, double zr, FluxOutputs& out)
{
    const int g = std::clamp(p.GwLayer(), 1, w.N);
    out.infInRiver = 0;
    out.exfRiver =
        river.kolmation > 0 ? river.kolmation * (Ht - zr) * river.width / p.cellSize : 0.0;
    const double f = MeanTheta(w, g) - p.soil->WaterContentAtSuction(g, 3.45);
    double D = out.exfRiver;
    auto take = [&](int j, double rate)
    {
        w.Snk[j] = std::clamp(rate, 0.0, std::max(D, 0.0));
        D -= w.Snk[j];
    };
    if (g < rb)
    {
        take(g, (Ht - w.Hb[g]) * f / dt);
        for (int c = g + 1; c <= rb - 1; ++c)
            take(c, f * w.dz[c] / dt);
        take(rb, (w.Hb[rb - 1] - zr) * f / dt);
    }
    else
        take(rb, f * (Ht - zr) / dt);
    out.exfRiver -= D;
}

// Places infInRiver (m/s) as Src in the layers that have room.
void PlaceRiverInflow(const ColumnParams& p, ColumnWork& w, double dt, const RiverCell& river,
                      int rb, double level, FluxOutputs& out)
{
    const int g = p.GwLayer();
    double rem = out.infInRiver;
    auto give = [&](int j)
    {
        const double room = std::max(0.0, (w.thetaSat[j] - MeanTheta(w, j)) * w.dz[j] / dt);
        const double x = std::min(rem, room);
        w.Src[j] = x;
        rem -= x;
        for (int t = 1; t <= w.nt; ++t)
            w.riverConc[t][j] = river.record->flow[t];
    };
    if (g >= rb)
        for (int j = rb; j <= std::min(g, w.N) && rem > 0; ++j)
            give(j);
    const double surfaceDepth = river.depth - level;
    const int o = surfaceDepth > 0 ? LayerAtDepth(w, surfaceDepth) + 1 : 1;
    for (int j = rb - 1; j >= o + 1 && rem > 0; --j)
        give(j);
    out.infInRiver -= rem;
}

void Infiltrate(const ColumnParams& p, ColumnWork& w, double dt, const RiverCell& river, int rb,
                double Hs, double Ht, FluxOutputs& out)
{
    out.exfRiver = 0;
    out.infInRiver = 0;
    const RiverLinkState& R = *river.record;
    double level = R.velocity > 0 ? R.discharge / R.velocity : 0.0;
    level /= river.width;
    const double X = p.GwLayer() < rb ? Ht : w.head[rb];
    double inflow = 0; // m3/s
    if (river.kolmation > 0)
        inflow = std::max(0.0, (Hs - river.depth + level - X) * river.kolmation * river.width *
                                   p.cellSize);
        // The river gives at most its discharge per sub-step less what the soil took already; read
        // where the column step books the water taken. A water sub-step lasts 1/nWater of the
        // sub-step and the record books its rate with that weight, so the rate it may take is
        // nWater times what is left.
#pragma omp critical
    {
        const double limit =
            river.nWater * (river.record->discharge / river.subSteps - river.record->taken);
        inflow = std::min(inflow, limit);
    }
    out.infInRiver = std::max(0.0, inflow) / (p.cellSize * p.cellSize);
    if (out.infInRiver > 0)
        PlaceRiverInflow(p, w, dt, river, rb, level, out);
}
} // namespace

void ExchangeWithRiver(const ColumnParams& p, ColumnWork& w, double dt, const RiverCell& river,
                       FluxOutputs& out)
{
    if (p.swi < 1)
        return;
    for (int j = 1; j <= w.N; ++j)
    {
        w.Src[j] = 0;
        w.Snk[j] = 0;
    }
    if (river.pondUse == 1 && river.lakeCell && river.ponding >= 1)
        return;
    if (river.pondUse != 0 && river.pondUse != 1)
        return;
    if (!(river.depth > 0 && river.width > 0))
        return;
    const int rb = LayerAtDepth(w, river.depth);
    const double Hs = w.Hb[0];
    const double Ht = Hs + p.gwDistance;
    const double zr = Hs - river.depth;
    if (Ht > zr)
        Exfiltrate(p, w, dt, river, rb, Ht, zr, out);
    else if (p.swi >= 2 && river.linkCode > 0 && river.record)
        Infiltrate(p, w, dt, river, rb, Hs, Ht, out);
}

double GroundwaterRecharge(const ColumnParams& p, const ColumnWork& w, const RechargeInputs& in,
                           const FluxOutputs& river)
{
    const int g = in.g;
    const int gp = in.gPrev;
    const double* up = w.thetaSat;
    double rec = 0;
    if (in.externalTable)
        rec = g >= 2 ? -in.c * w.q[g - 1] : 0.0;
    else if (g == gp)
    {
        // The table moved within one layer: the unsaturated part above it held the mean water
        // content (dz theta - theta_sat (Hu - Hb)) / v; the table change fills the rest.
        const double Hu = std::min(in.a, in.u);
        const double* tx = in.a > in.u ? w.thetaStart : in.thetaX;
        const double v = w.Hb[g - 1] - Hu;
        if (v != 0)
            rec = (up[g] - (w.dz[g] * tx[g] - up[g] * (Hu - w.Hb[g])) / v) * (in.a - in.u) * 1000;
    }
    else if (gp < g)
    {
        rec = (up[gp] - in.thetaX[gp]) * (w.Hb[gp] - in.u) * 1000;
        for (int i = gp + 1; i <= g; ++i)
            rec -= w.dz[i] * (w.thetaStart[i] - in.thetaX[i]) * 1000;
    }
    else
    {
        rec = (up[g] - (in.thetaX[g] - in.dt * in.d[g] / w.dz[g])) * (in.a - w.Hb[g]) * 1000;
        for (int i = g + 1; i <= gp; ++i)
            rec += (in.thetaX[i] - w.thetaStart[i]) * w.dz[i] * 1000;
    }
    rec += in.c * (in.baseflow + in.d[0]);
    if (p.gwCoupled)
        rec += in.c * (river.exfRiver - river.infInRiver);
    return rec;
}
