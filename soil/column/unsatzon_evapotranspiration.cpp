// Transpiration of the vegetation layers and soil evaporation applied to the water contents of
// one column in one water sub-step (see unsatzon_column.h).

#include "soil/column/unsatzon_column.h"

#include "tables/landuse.h"
#include "tables/soil.h"

#include <algorithm>

namespace
{
// Lower floor of a layer's water content under extraction: 0 for layer 1, theta_res below.
// Applies when the extraction would take the layer below 0; returns the rate actually taken.
double TakeWithFloor(ColumnWork& w, int j, double rate, double dtW)
{
    w.theta[j] -= dtW * rate / w.dz[j];
    if (w.theta[j] < 0)
    {
        const double floor = j == 1 ? 0.0 : w.thetaRes[j];
        rate += (w.theta[j] - floor) * w.dz[j] / dtW;
        w.theta[j] = floor;
    }
    return rate;
}

// Roots below the groundwater layer g draw their demand of root layer j from layer k (which
// carries over from one root layer to the next) down to nroot, never below field capacity.
// Returns the transpiration rate applied (m/s).
double TakeBelowTable(ColumnWork& w, int j, int& k, int nroot, double thetaFc, double dtW)
{
    double wd = dtW * w.transpV[j] / w.dz[k];
    if (wd <= 0)
        return 0;
    double T = 0;
    while (wd > 0 && k <= nroot)
    {
        if (w.theta[k] - wd >= thetaFc)
        {
            const double m = wd * w.dz[k] / dtW;
            w.transpV[k] += m;
            w.transpV[j] -= m;
            w.theta[k] -= wd;
            return T + m;
        }
        const int old = k++;
        if (w.theta[old] > thetaFc)
        {
            const double give = w.theta[old] - thetaFc;
            const double m = give * w.dz[old] / dtW;
            w.transpV[j] -= m;
            w.transpV[old] += m;
            w.theta[old] = thetaFc;
            T += m;
            wd -= give;
        }
        if (k <= w.N && w.dz[k] > 0 && w.dz[k] != w.dz[old])
            wd = wd * w.dz[old] / w.dz[k];
    }
    return T;
}

// Transpiration of one vegetation layer; returns T (m/s) and moves the start layer.
double ApplyTranspiration(const ColumnParams& p, ColumnWork& w, int nroot, int g, double dtW)
{
    double T = 0;
    double thetaFc = -1;
    int k = g;
    for (int j = 1; j <= nroot; ++j)
    {
        if (j <= g)
        {
            w.transpV[j] = TakeWithFloor(w, j, w.transpV[j], dtW);
            T += w.transpV[j];
            continue;
        }
        if (thetaFc < 0)
            thetaFc = p.soil->WaterContentAtSuction(g, 3.45);
        T += TakeBelowTable(w, j, k, nroot, thetaFc, dtW);
    }
    return T;
}

double ApplyEvaporation(ColumnWork& w, int nroot, double dtW, int& startLayer)
{
    double E = 0;
    for (int j = 1; j <= nroot && w.evapLayer[j] > 0; ++j)
    {
        w.evapLayer[j] = TakeWithFloor(w, j, w.evapLayer[j], dtW);
        E += w.evapLayer[j];
        startLayer = std::max(startLayer, j);
    }
    return E;
}
} // namespace

EvapotranspirationResult ApplyEvapotranspiration(const ColumnParams& p, ColumnWork& w,
                                                 const EvapotranspirationInputs& in, double* realT)
{
    EvapotranspirationResult res;
    const int g = p.GwLayer();
    const int horizons = p.soil->LayerCount;
    double sumT = 0;
    for (int l = 1; l <= in.L; ++l)
    {
        const VegetationLayer& v = in.layers[l];
        if (!v.entry)
        {
            realT[l] = 0;
            continue;
        }
        const double tp = in.ETPv[l] / in.dtWms;
        double rd = v.rootDepth;
        res.rdMax = std::max(res.rdMax, rd);
        // The soil evaporation belongs to the lowest vegetation layer present.
        const bool lowest = l == in.L || !in.layers[l + 1].entry;
        const double Es = lowest ? in.Epot / in.subSteps / in.nWater / in.dtWms : 0.0;
        for (int j = 0; j <= horizons; ++j)
        {
            w.transpV[j] = 0;
            w.evapLayer[j] = 0;
        }
        RootUptakeInputs ru;
        ru.rootDist = v.entry->GetRootDist();
        ru.hReduDry = v.entry->GetHReduDry();
        ru.tReduWet = v.entry->GetTReduWet();
        ru.limitReduWet = v.entry->GetLimitReduWet();
        ru.evapMaxDepth = in.evapMaxDepth;
        ru.coverage = v.coverage;
        ru.Tp = tp;
        ru.Es = Es;
        ru.dt = in.dtW;
        ru.kb = g;
        const int nroot = DistributeRootUptake(p, w, ru, rd);
        const double T = ApplyTranspiration(p, w, nroot, g, in.dtW);
        const double E = ApplyEvaporation(w, nroot, in.dtW, res.startLayer);
        realT[l] += T * in.dtWms;
        res.Esum += E * in.dtWms;
        sumT += realT[l];
    }
    realT[0] = sumT + res.Esum;
    return res;
}
