// Tracer transport in one soil column after the water iteration (see unsatzon_column.h).

#include "soil/column/unsatzon_column.h"

#include "config/tracer.h"

#include <algorithm>
#include <cmath>

namespace
{
double At(const double* a, int j)
{
    return a ? a[j] : 0.0;
}

// The layers the water touched: from the start layer down to the layer below the deepest
// interface that carried water, or the deepest layer with a source, sink or lateral outflow.
int TracerRange(const ColumnWork& w, int startLayer, const TracerStepInputs& in)
{
    int last = std::clamp(startLayer, 1, w.N);
    for (int i = 1; i < w.N; ++i)
        if (w.q[i] != 0 || w.Src[i + 1] > 0 || w.Snk[i + 1] > 0 || w.Lat[i + 1] > 0 ||
            At(in.e1, i + 1) > 0 || At(in.e2, i + 1) > 0 || At(in.gwExchange, i + 1) > 0)
            last = std::max(last, i + 1);
    return last;
}

// Extraction limit: the share of each extraction a layer's water can carry.
void LimitExtractions(ColumnWork& w, int last, const TracerStepInputs& in)
{
    for (int j = 1; j <= last; ++j)
    {
        const double theta = in.thetaOld[j];
        const double A = theta > 0 ? theta * w.dz[j] / in.dt : 0.0;
        const double D = w.Lat[j] + At(in.e1, j) + At(in.e2, j) - w.q[j];
        const double f = (A > 0 && A < D) ? A / D : 1.0;
        w.limitFactor[j] = f;
        w.available[j] = A;
        w.latScaled[j] = f * w.Lat[j];
        w.e1Scaled[j] = f * At(in.e1, j);
        w.e2Scaled[j] = f * At(in.e2, j);
        w.qScaled[j] = f * w.q[j];
    }
}

// Mass carried by rate (m/s) out of layer j at concentration c; the part beyond the layer's
// limit factor is carried at the concentration ca of the water above.
double Carried(double rate, double f, double c, double ca, double dtMs)
{
    if (f > 0.99999)
        return rate * c * dtMs;
    return (f * rate * c + (1 - f) * rate * ca) * dtMs;
}

void MoveEvaporating(const ColumnParams& p, ColumnWork& w, int t, int last,
                     const TracerStepInputs& in, double& latMass, double& e1Mass)
{
    double* cn = w.conc[t];
    const double* co = w.concOld[t];
    const double dt = in.dtMs;
    double Mt = w.q[0] < 0 ? -w.q[0] * co[0] * dt : -w.q[0] * co[1] * dt;
    for (int j = 1; j <= last; ++j)
    {
        const double f = w.limitFactor[j];
        const double ca = co[j - 1];
        double Mb;
        if (w.q[j] > 0)
            Mb = j < last ? -w.q[j] * co[j + 1] * dt : 0.0;
        else
            Mb = -Carried(w.q[j], f, co[j], ca, dt);
        const double lat = Carried(w.Lat[j], f, cn[j], ca, dt);
        const double e1 = Carried(At(in.e1, j), f, cn[j], ca, dt);
        // Water the aquifer gave into the layer before the iteration is part of thetaOld but
        // came at the aquifer's concentration: its volume is mixed in at cg instead of Co[j].
        const double given =
            p.gwCoupled && in.gwConc ? (in.gwConc[t] - co[j]) * At(in.gwExchange, j) * dt : 0.0;
        const double e2 = Carried(At(in.e2, j), f, cn[j], ca, dt);
        const double src = w.Src[j] > 0 ? w.Src[j] * w.riverConc[t][j] * dt : 0.0;
        const double mass =
            1000 * in.thetaOld[j] * w.dz[j] * co[j] + Mt - Mb - lat - (e1 - given) - e2 + src;
        const double water = 1000 * w.dz[j] * in.thetaNew[j];
        cn[j] = in.thetaNew[j] > 0 ? mass / water : 0.0;
        latMass += lat;
        e1Mass += e1;
        Mt = Mb;
    }
}

// Amount handed over by layer j for rate (m/s): its amount times the share of its water that
// moves, limited by max_conc; nothing from a layer with at most 0.001 of water.
double Share(const ColumnWork& w, const TracerStepInputs& in, int j, double rate)
{
    const double theta = in.thetaOld[j];
    if (theta <= 0.001 || rate <= 0)
        return 0;
    return std::min(1.0, w.limitFactor[j] * rate * in.dtMs / (1000 * theta * w.dz[j]));
}

void MoveAmounts(ColumnWork& w, int t, int last, const TracerStepInputs& in, double& latMass,
                 double& e1Mass, double& returned)
{
    double* m = w.conc[t];
    const double* mo = w.concOld[t];
    const double maxConc = in.tracers[t].maxConc;
    const double dt = in.dtMs;
    auto limited = [&](double amount, double rate)
    { return maxConc > 0 ? std::min(amount, rate * dt * maxConc) : amount; };
    // Surface input enters layer 1 at the concentration held at index 0.
    if (w.q[0] < 0)
        m[1] += -w.q[0] * dt * mo[0];
    for (int j = 1; j <= last; ++j)
    {
        // Shares leaving layer j (up across its upper boundary, down across its lower one,
        // lateral, extractions), scaled together so that no layer gives more than it holds.
        const double up = std::max(w.q[j - 1], 0.0);
        const double down = j < last ? std::max(-w.q[j], 0.0) : 0.0;
        const double out[5] = {up, down, w.Lat[j], At(in.e1, j), At(in.e2, j)};
        double share[5];
        double sum = 0;
        for (int k = 0; k < 5; ++k)
            sum += share[k] = Share(w, in, j, out[k]);
        const double scale = sum > 1 ? 1 / sum : 1.0;
        double moved[5];
        for (int k = 0; k < 5; ++k)
            moved[k] = limited(mo[j] * share[k] * scale, out[k]);
        m[j] -= moved[0] + moved[1] + moved[2] + moved[3] + moved[4];
        if (j > 1)
            m[j - 1] += moved[0];
        else
            returned += moved[0]; // water pushed up out of the column carries it to the surface
        if (j < last)
            m[j + 1] += moved[1];
        latMass += moved[2];
        e1Mass += moved[3];
        if (w.Src[j] > 0)
            m[j] += w.Src[j] * w.riverConc[t][j] * dt;
    }
}

void CheckFinite(const ColumnWork& w, int t, int last, TracerStepOutputs& out)
{
    if (out.badLayer)
        return;
    for (int j = 1; j <= last; ++j)
        if (!std::isfinite(w.conc[t][j]))
        {
            out.badLayer = j;
            out.badTracer = t;
            return;
        }
}
} // namespace

int TransportTracers(const ColumnParams& p, ColumnWork& w, int startLayer,
                     const TracerStepInputs& in, TracerStepOutputs& out)
{
    for (int t = 1; t <= w.nt; ++t)
        std::copy_n(w.conc[t], w.N + 1, w.concOld[t]);
    const int last = TracerRange(w, startLayer, in);
    LimitExtractions(w, last, in);
    double latWater = 0;
    double e1Water = 0;
    for (int j = 1; j <= last; ++j)
    {
        latWater += w.Lat[j] * in.dtMs;
        e1Water += At(in.e1, j) * in.dtMs;
    }
    for (int t = 1; t <= w.nt; ++t)
    {
        double latMass = 0;
        double e1Mass = 0;
        if (in.tracers[t].evaporating)
            MoveEvaporating(p, w, t, last, in, latMass, e1Mass);
        else
            MoveAmounts(w, t, last, in, latMass, e1Mass, out.surfaceReturn[t]);
        CheckFinite(w, t, last, out);
        out.lateral[t] = latWater > 0 ? latMass / latWater : 0.0;
        out.extraction1[t] = e1Water > 0 ? e1Mass / e1Water : 0.0;
        if (in.tracers[t].radioactive && in.decay)
            for (int j = 0; j <= w.N; ++j)
                w.conc[t][j] *= in.decay[t];
    }
    return last;
}
