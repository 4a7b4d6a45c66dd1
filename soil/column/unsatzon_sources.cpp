// Sources and sinks of one soil column: macropores, root uptake and soil evaporation, the river
// exchange and groundwater recharge (see unsatzon_column.h).

#include "soil/column/unsatzon_column.h"

#include "tables/landuse.h"
#include "tables/soil.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace
{
// Macropore bottom layer and capacity per layer (m/s); 0 when the macropores end above the
// centre of layer 1.
int MacroporeCapacities(const SoilEntry& soil, ColumnWork& w)
{
    if (soil.MacroDepth - 0.5 * w.dz[1] <= 0)
        return 0;
    double D = 0;
    int i = 1;
    for (;; ++i)
    {
        D += w.dz[i];
        w.macroCapacity[i] = std::pow(soil.CapacityRedu, D - 0.5 * w.dz[i]) * soil.MacroCapacity;
        if (!(i < w.N - 1 && soil.MacroDepth - 0.5 * w.dz[i + 1] > D))
            break;
    }
    return i;
}
} // namespace

double MacroporeInfiltration(const SoilEntry& soil, ColumnWork& w, double& Qin, double dtMs)
{
    if (Qin <= soil.PMacroThresh)
        return 0;
    const int b = MacroporeCapacities(soil, w);
    double R = std::min(soil.MacroCapacity, Qin - soil.PMacroThresh);
    double taken = 0; // mm
    // Rates in m/s times milliseconds give mm.
    for (int i = b; i >= 1 && R > 0; --i)
    {
        const double free = (w.thetaSat[i] - w.theta[i]) * w.dz[i] * 1000;
        if (free <= 0)
            continue;
        const double W = R * dtMs;
        const double A = w.macroCapacity[i] * dtMs;
        if (W > free && A > free)
        {
            w.theta[i] = w.thetaSat[i];
            w.macroInflow[i] = free / dtMs;
            R -= free / dtMs;
            taken += free;
        }
        else if (R <= w.macroCapacity[i])
        {
            w.theta[i] += W / (1000 * w.dz[i]);
            w.macroInflow[i] = R;
            taken += W;
            break;
        }
        else
        {
            w.theta[i] += A / (1000 * w.dz[i]);
            w.macroInflow[i] = w.macroCapacity[i];
            R -= w.macroCapacity[i];
            taken += A;
        }
    }
    Qin -= taken / dtMs;
    return taken;
}

double FeddesReduction(double thetaSeen, double thetaLow, double thetaDry, double thetaUp,
                       double tReduWet, double limitReduWet)
{
    const double wet = tReduWet * thetaUp;
    if (thetaSeen > wet)
    {
        // Anaerobiosis: from 1 at the onset of wetness stress to LimitReduWet at saturation.
        if (thetaUp <= wet)
            return limitReduWet;
        const double x = std::min(thetaUp, thetaSeen);
        return 1 + (limitReduWet - 1) * (x - wet) / (thetaUp - wet);
    }
    if (thetaSeen < thetaDry)
        return thetaSeen > thetaLow ? (thetaSeen - thetaLow) / (thetaDry - thetaLow) : 0.0;
    return 1;
}

namespace
{
// Root shares and normalised weights of layers 1..n (Part of DistributeRootUptake).
int RootWeights(ColumnWork& w, double rd, double rootDist)
{
    // Within a cell the weights follow from the root depth, RootDist and the surface height
    // alone: the water sub-steps after the first take them from the memory.
    ColumnWork::RootWeightMemory& m = w.rootMemory;
    const ColumnWork::RootWeightMemory key = {w.cellStamp, std::bit_cast<std::uint64_t>(rd),
                                              std::bit_cast<std::uint64_t>(rootDist),
                                              std::bit_cast<std::uint64_t>(w.Hb[0]), 0};
    if (key.cell != 0 && m.cell == key.cell && m.rootDepth == key.rootDepth &&
        m.rootDist == key.rootDist && m.surface == key.surface)
    {
        for (int i = 1; i <= m.n; ++i)
            w.rootWeight[i] = w.rootWeightTaken[i];
        return m.n;
    }
    const double zb = w.Hb[0] - rd - 1e-5;
    double sum = 0;
    int n = 0;
    for (int i = 1; i <= w.N; ++i)
    {
        const bool partial = w.Hb[i] <= zb;
        const double F = partial ? w.Hb[i - 1] - zb - 1e-5 : w.dz[i];
        // Roots ending on a layer boundary leave the next layer without rooted thickness.
        if (partial && F <= 1e-9)
            break;
        const double z = partial ? rd - F / 2 : w.Hb[0] - w.Hb[i] - F / 2;
        w.rootShare[i] = F / rd;
        w.rootWeight[i] = (1 + rootDist * z / rd) * (1 - z / rd) * (F / rd);
        sum += w.rootWeight[i];
        n = i;
        if (partial)
            break;
    }
    for (int i = 1; i <= n && sum > 0; ++i)
        w.rootWeight[i] /= sum;
    m = key;
    m.n = n;
    for (int i = 1; i <= n; ++i)
        w.rootWeightTaken[i] = w.rootWeight[i];
    return n;
}

// Water content of layer j at the suction hReduDry (m): from the row's memory when the cell's
// soil type and hReduDry are those it was last taken for.
double DryLimit(const ColumnParams& p, const ColumnWork& w, int j, double hReduDry)
{
    ColumnWork::LookupMemory& m = w.dryMemory[j];
    const std::uint64_t key = std::bit_cast<std::uint64_t>(hReduDry);
    if (m.owner != p.soil || m.key != key)
    {
        m.value = p.soil->WaterContentAtSuction(j, hReduDry);
        m.key = key;
        m.owner = p.soil;
    }
    return m.value;
}

// Water-stress shifts: returns the share of the demand that no root layer could take.
double StressShift(const ColumnParams& p, ColumnWork& w, const RootUptakeInputs& in, int n)
{
    double deficit = 0;
    for (int j = 1; j <= n; ++j)
    {
        double dry = DryLimit(p, w, j, in.hReduDry);
        if (dry <= w.thetaRes[j])
            dry = (2 * w.thetaRes[j] + w.thetaSat[j]) / 3;
        double seen = w.theta[j];
        if (w.hasSE && w.SE[j] < 1)
            seen = w.SE[j] * w.theta[j] + w.thetaRes[j];
        const double r =
            FeddesReduction(seen, w.thetaRes[j], dry, w.thetaSat[j], in.tReduWet, in.limitReduWet);
        if (r >= 1)
            continue;
        const double m = w.rootWeight[j] * (1 - r);
        w.rootWeight[j] -= m;
        if (j < std::min(in.kb, n))
        {
            // The next layer takes up to twice its own weight.
            const double add = std::min(m, 2 * w.rootWeight[j + 1]);
            w.rootWeight[j + 1] += add;
            deficit += m - add;
        }
        else
            deficit += m;
    }
    return deficit;
}

void SoilEvaporation(ColumnWork& w, const RootUptakeInputs& in, double E)
{
    const double v = in.coverage;
    double depthAbove = 0;
    for (int k = 1; k <= w.N && (k == 1 || depthAbove < in.evapMaxDepth) && E > 0; ++k)
    {
        double P;
        if (w.hasSE)
        {
            const double low = w.thetaRes[k];
            P = (w.theta[k] - low) / (w.thetaSat[k] - low) * std::min(1.0, w.SE[k]) * E *
                std::max(0.0, in.evapMaxDepth - depthAbove) / in.evapMaxDepth;
            if (w.theta[k] - (P + v * w.transpV[k]) * in.dt / w.dz[k] <= low)
                P = (1 - v) * (w.theta[k] - low) * w.dz[k] / in.dt;
        }
        else
        {
            const double s = (w.thetaSat[k] - w.theta[k]) / w.thetaSat[k];
            P = (1 - s * s) * E;
            if (w.theta[k] <= (P + v * w.transpV[k]) * in.dt / w.dz[k])
                P = (1 - v) * w.theta[k] * w.dz[k] / in.dt;
        }
        P = std::clamp(P, 0.0, E);
        w.evapLayer[k] = P;
        w.transpSum[0] += P;
        E -= P;
        depthAbove += w.dz[k];
    }
}
} // namespace

int DistributeRootUptake(const ColumnParams& p, ColumnWork& w, const RootUptakeInputs& in,
                         double& rd)
{
    rd = std::max(rd, w.dz[1]);
    const int n = RootWeights(w, rd, in.rootDist);
    const double deficit = StressShift(p, w, in, n);
    const double TpV = in.Tp * in.coverage;
    for (int k = 1; k <= n; ++k)
    {
        w.transpV[k] = TpV * w.rootWeight[k];
        w.transpSum[k] += w.transpV[k];
    }
    SoilEvaporation(w, in, in.Es + deficit * TpV);
    return n;
}
