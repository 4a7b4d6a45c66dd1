// The groundwater layer of a soil column: baseflow drawn from it (or aquifer water given back
// into the column by the groundwater flow model), the table height after the iteration, and the
// booking of river water taken by the cell.

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "soil/column/unsatzon_physics.h"
#include "soil/step/unsatzon_cell.h"
#include "tables/soil.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace
{
// A layer counts as saturated above this share of its saturated water content.
constexpr double kSaturated = 0.9995;

// The groundwater layer of a column under the groundwater flow model: the deepest layer that is
// not saturated (layer 1 when all are).
int CoupledGroundwaterLayer(const ColumnWork& w)
{
    int g = w.N;
    while (g >= 1 && w.theta[g] > kSaturated * w.thetaSat[g])
        --g;
    return std::max(g, 1);
}
} // namespace

void FieldCapacities(const SoilEntry& soil, int N, double* fc)
{
    for (int l = 1; l <= N; ++l)
        fc[l] = soil.FieldCapacity(l);
}

double StorageLawBaseflow(double q0, double inverseRecession, double distance, int subSteps,
                          double dtWms, int nWater)
{
    return q0 * BaseflowStorageFactor(inverseRecession, distance) / (subSteps * dtWms * nWater);
}

void TakeAquiferInflow(ColumnWork& w, double& r, double dtW)
{
    int l = w.N;
    while (l >= 1 && w.theta[l] > kSaturated * w.thetaSat[l])
        --l;
    while (r < 0)
    {
        if (l < 1)
        {
            w.gwInLayer[0] = -r;
            r = 0;
            break;
        }
        const double room = (w.thetaSat[l] - w.theta[l]) * w.dz[l] / dtW;
        if (room > -r)
        {
            w.gwInLayer[l] = -r;
            w.theta[l] -= r * dtW / w.dz[l];
            r = 0;
            break;
        }
        w.gwInLayer[l] = room;
        w.theta[l] = w.thetaSat[l];
        r += room;
        --l;
    }
}

double DrainableWater(const ColumnWork& w, const double* fc)
{
    double d = 0;
    for (int l = CoupledGroundwaterLayer(w); l <= w.N; ++l)
        if (w.theta[l] > fc[l])
            d += (w.theta[l] - fc[l]) * w.dz[l];
    return d;
}

void DrawBaseflow(ColumnWork& w, const double* fc, GroundwaterCell& gc, double dtW, bool coupled)
{
    const int N = w.N;
    int g;
    if (coupled)
        g = CoupledGroundwaterLayer(w);
    else
    {
        g = static_cast<int>(gc.level);
        if (g == 0)
            g = 1;
    }
    gc.level = g;
    gc.thetaGw = w.theta[g];
    if (gc.baseflow < 0)
        return;
    double r = gc.baseflow;
    int l = g;
    for (; l <= N; ++l)
    {
        if (w.theta[l] > fc[l])
        {
            const double t = w.theta[l] - r * dtW / w.dz[l];
            if (t >= fc[l])
            {
                w.theta[l] = t;
                gc.thetaGw = t;
                w.baseLayer[l] = r;
                r = 0;
                break;
            }
            w.baseLayer[l] = (w.theta[l] - fc[l]) * w.dz[l] / dtW;
            r -= w.baseLayer[l];
            w.theta[l] = fc[l];
        }
        // The layer holds no drainable water (left): the table moves one layer down.
        if (l < N)
            gc.thetaGw = w.theta[l + 1];
    }
    // Under the groundwater flow model the aquifer has already moved the rate on to its other
    // cells: the column's water above field capacity (measured at the end of the last sub-step)
    // may since have gone to evapotranspiration, interflow or the river. The rest then comes
    // from the water below field capacity, from the groundwater layer down, never below the
    // residual water content; only a column at residual content gives less than the rate.
    if (coupled)
        for (int k = g; k <= N && r > 0; ++k)
        {
            const double held = (w.theta[k] - w.thetaRes[k]) * w.dz[k] / dtW;
            if (held <= 0)
                continue;
            if (held > r)
            {
                w.theta[k] -= r * dtW / w.dz[k];
                w.baseLayer[k] += r;
                r = 0;
                break;
            }
            w.baseLayer[k] += held;
            w.theta[k] = w.thetaRes[k];
            r -= held;
        }
    gc.baseflow -= r;
    gc.level = std::min(l, N);
    if (l > N)
        gc.thetaGw = w.theta[N];
}

double GroundwaterTableHeight(const ColumnWork& w, const double* fc, int g, double theta)
{
    if (g == 1 && w.theta[1] > kSaturated * w.thetaSat[1])
        return w.Hb[0];
    if (theta >= w.thetaSat[g] - 0.0001)
        return w.Hb[g - 1];
    if (theta > fc[g])
    {
        double H = w.Hb[g] + (theta - fc[g]) * w.dz[g] / (w.thetaSat[g] - fc[g]);
        if (g > 1)
            H = std::min(H, w.Hb[g - 1]);
        return H;
    }
    return w.Hb[g];
}

double UpdateGroundwaterTable(const ColumnWork& w, const double* fc, GroundwaterCell& gc,
                              double dtW, bool coupled)
{
    const int g = static_cast<int>(gc.level);
    double net = w.q[g - 1] + w.transpV[g] + w.evapLayer[g] + w.Lat[g] - w.Src[g];
    if (coupled)
        net += w.Snk[g];
    if (net > 0)
        gc.thetaGw = std::max(gc.thetaGw - net * dtW / w.dz[g], fc[g]);
    const double H = GroundwaterTableHeight(w, fc, g, gc.thetaGw);
    gc.distance = H - w.Hb[0];
    return H;
}

void BookRiverWater(DiagnosticsLog* log, RiverExchangeRecord* records, const int* zoneIndex,
                    int maxZoneCode, double linkValue, double cellSize, double infInRiver)
{
    const int code = static_cast<int>(linkValue);
    const int i = code >= 1 && code <= maxZoneCode ? zoneIndex[code] : 0;
    if (i >= 1 && i <= maxZoneCode)
    {
        records[i].taken += cellSize * cellSize * infInRiver;
        return;
    }
    const std::string c = std::to_string(code);
    if (log)
        *log << "FATAL: \n\n -------- error! ---------------------------------------------\n\n"
                "There is a river link \""
             << code
             << "\" from the river link grid\nwhich is not valid for the current routing "
                "structure -> there is no routing \ndescription for a river with code "
             << code << "\n"
             << "Please check your River link grid if there are cells defined as routing link "
             << code << " and replace those values by nodata (-9999).\n"
             << "-------------------------------------------------------------\n\n"
             << kEndEntry;
    throw errc::SoilRiverLinkInvalid;
}
