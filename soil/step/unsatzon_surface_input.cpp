// Surface input of a soil column in one water sub-step: snow runoff share, silting-up water and
// ponding serving the transpiration, the input rate, and the accounting of infiltration excess,
// surface runoff and the pond after the iteration.

#include "soil/step/unsatzon_cell.h"

#include <algorithm>

void SplitSnowRunoff(SurfaceWater& s, double solidSnow, double snowShare)
{
    s.part = 0;
    if (solidSnow > 10.0 && s.input > 0)
    {
        s.part = s.input * snowShare;
        s.input -= s.part;
    }
}

void ServeTranspiration(double& store, const bool* present, int L, double* ETPv, double* realT)
{
    for (int l = 1; l <= L; ++l)
    {
        if (!present[l])
            continue;
        if (ETPv[l] >= store)
        {
            realT[l] += store;
            ETPv[l] -= store;
            store = 0;
        }
        else
        {
            realT[l] += ETPv[l];
            store -= ETPv[l];
            ETPv[l] = 0;
        }
    }
}

void OfferSurfaceWater(SurfaceWater& s, const bool* present, int L, double* ETPv, double* realT,
                       double dtWms)
{
    if (!s.Ponding())
    {
        if (s.surfaceStorageMode)
        {
            ServeTranspiration(s.silt, present, L, ETPv, realT);
            s.input += s.silt;
            s.silt = 0;
        }
    }
    else
    {
        s.pond += s.part + s.silt;
        const double held = s.pond;
        ServeTranspiration(s.pond, present, L, ETPv, realT);
        s.served = held - s.pond;
        s.input += s.pond;
        s.part = 0;
        s.silt = 0;
        s.pond = s.input; // the water offered to the surface in this sub-step
    }
    s.Qin = s.input / dtWms;
    s.partRate = s.part / dtWms;
}

void AccountSurfaceWater(SurfaceWater& s, double q0, double gwIn0, double dtWms)
{
    // Water pushed up out of the column (q0 > 0) is not infiltration: it joins the excess and
    // runs off with it.
    s.infex = (s.Qin + q0 + s.partRate) * dtWms;
    s.totalInf = std::max(0.0, -q0) * dtWms;
    if (s.Ponding())
        s.infex -= s.pond - s.macro;
    s.infex = std::max(s.infex, 0.0);
    s.runoff = s.infex / dtWms + gwIn0;
    if (!s.surfaceStorageMode)
    {
        // Direct-runoff mode of the silting-up model (no silt left with ponding).
        s.runoff += s.silt / dtWms;
        s.silt = 0;
    }
    if (s.Ponding())
    {
        // The water left on the surface after infiltration and macropores.
        const double left = (gwIn0 + s.Qin + q0) * dtWms;
        if (left > s.maxPond)
        {
            s.runoff = (left - s.maxPond) / dtWms;
            s.pond = s.maxPond;
        }
        else
        {
            s.pond = left;
            s.runoff = 0;
        }
    }
}
