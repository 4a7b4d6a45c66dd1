// Water update of one column with its excess and deficit corrections, the averaged iterate and
// the iteration of one water sub-step (see unsatzon_column.h).

#include "soil/column/unsatzon_column.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
// The arrays the water update reads and corrects, each addressed by layer index.
struct UpdateArrays
{
    double* thetaNew;
    double* q;
    double* Lat;
    double* Snk;
    double* Src;
    const double* thetaMax;
    const double* dz;
    const double* thetaStart;
    const double* lower; // LowerLimits
};

struct UpdateFlags
{
    double dt;
    bool srcOk; // a river source may be corrected
    bool snkOk; // a river sink may be corrected
};

// The lower limit of layers first..last (ColumnWork::lowerLimit) into lower, from the start
// water contents thetaStart, theta_res thetaMin and, with the frozen share, SE.
void LowerLimits(const ColumnParams& p, const double* thetaStart, const double* thetaMin,
                 const double* SE, int first, int last, double* lower)
{
    for (int j = first; j <= last; ++j)
    {
        lower[j] = thetaMin[j];
        if (SE)
        {
            // Frozen water does not drain: the lower limit moves towards the start water content.
            const double e = j >= 1 ? p.eSoil : p.eSnow;
            lower[j] += (thetaStart[j] - thetaMin[j]) * (1 - SE[j]) * e;
        }
    }
}

// Takes the positive rate R from Lat[j] (or, when Lat is not positive and allowed, from Snk[j]);
// returns what is left for q[j]. fallback: q[j] when neither can give.
void TakeFromLateral(UpdateArrays& a, const UpdateFlags& f, FluxOutputs& acc, int j, double R,
                     double fallback)
{
    double* pool = nullptr;
    if (a.Lat[j] > 0)
        pool = &a.Lat[j];
    else if (f.snkOk && a.Snk[j] > 0)
        pool = &a.Snk[j];
    if (!pool)
    {
        a.q[j] = fallback;
        return;
    }
    const double taken = std::min(*pool, R);
    *pool -= taken;
    a.q[j] = R - taken;
    if (pool == &a.Snk[j])
        acc.exfRiver -= taken;
}

void CorrectExcess(UpdateArrays& a, const UpdateFlags& f, FluxOutputs& acc, int j, double E)
{
    const double U = a.q[j - 1];
    double R = a.q[j];
    if (U <= 0 && R <= 0)
    {
        a.q[j - 1] = U + E;
        const double up = a.q[j - 1];
        if (up > 0 && f.srcOk && a.Src[j] > 0)
        {
            const double cut = std::min(a.Src[j], up);
            a.Src[j] -= cut;
            acc.infInRiver -= cut;
            a.q[j - 1] = up - cut;
        }
    }
    else if (U <= 0)
    {
        a.q[j - 1] = U + E;
        if (a.q[j - 1] > 0)
        {
            R -= U + E;
            a.q[j - 1] = 0;
            a.q[j] = R;
            if (R < 0 && f.srcOk && a.Src[j] > 0)
            {
                a.Src[j] += R;
                acc.infInRiver += R;
                a.q[j] = 0;
            }
        }
    }
    else if (R >= 0)
    {
        a.q[j] = R - E;
        if (a.q[j] < 0 && f.srcOk && a.Src[j] > 0)
        {
            a.Src[j] += a.q[j];
            acc.infInRiver += a.q[j];
            a.q[j] = 0;
        }
    }
    else if (f.srcOk && a.Src[j] > 0)
    {
        const double cut = std::min(a.Src[j], E);
        a.Src[j] -= cut;
        acc.infInRiver -= cut;
    }
}

// Both deficit rows with U > 0 start by cutting the outflow across the upper boundary.
void CorrectDeficitOutflowUp(UpdateArrays& a, const UpdateFlags& f, FluxOutputs& acc, int j,
                             double Z, double R)
{
    const double U = a.q[j - 1];
    a.q[j - 1] = U - Z;
    if (a.q[j - 1] >= 0)
        return;
    if (R <= 0)
    {
        a.q[j - 1] = 0;
        R -= U - Z;
        a.q[j] = R;
        if (R > 0)
            TakeFromLateral(a, f, acc, j, R, R);
        return;
    }
    const double need = a.q[j - 1];
    if (a.Lat[j] > 0)
    {
        a.Lat[j] += need;
        if (a.Lat[j] >= 0)
            a.q[j - 1] = 0;
        else
        {
            a.q[j - 1] = a.Lat[j];
            a.Lat[j] = 0;
        }
    }
    else if (f.snkOk && a.Snk[j] > 0)
    {
        if (a.Snk[j] + need > 0)
        {
            a.Snk[j] += need;
            acc.exfRiver += need;
            a.q[j - 1] = 0;
        }
        else
        {
            a.q[j - 1] += a.Snk[j];
            acc.exfRiver -= a.Snk[j];
            a.Snk[j] = 0;
        }
    }
}

void CorrectDeficit(UpdateArrays& a, const UpdateFlags& f, FluxOutputs& acc, int j, double Z)
{
    const double U = a.q[j - 1];
    double R = a.q[j];
    if (U > 0)
        CorrectDeficitOutflowUp(a, f, acc, j, Z, R);
    else if (R <= 0)
    {
        R += Z;
        a.q[j] = R;
        if (R > 0)
            TakeFromLateral(a, f, acc, j, R, 0.0);
    }
    else if (a.Lat[j] > 0)
        a.Lat[j] = std::max(0.0, a.Lat[j] - Z);
    else if (f.snkOk && a.Snk[j] > 0)
    {
        const double cut = std::min(a.Snk[j], Z);
        a.Snk[j] -= cut;
        acc.exfRiver -= cut;
    }
    if (a.Lat[j] < 0)
        a.Lat[j] = 0;
}

// The deficit correction of layer j below its lower limit (UpdateOneLayer).
[[gnu::noinline]] bool CorrectBelowLower(UpdateArrays& a, const UpdateFlags& f, FluxOutputs& acc,
                                         int j, double lower)
{
    const double dt = f.dt;
    const double R = a.q[j];
    double Z;
    if (a.thetaStart[j] > lower)
        Z = (lower - a.thetaNew[j]) * a.dz[j] / dt;
    else if (a.thetaStart[j] > a.thetaNew[j])
        Z = a.dz[j] * (a.thetaStart[j] - a.thetaNew[j]) / dt;
    else
        Z = -R;
    CorrectDeficit(a, f, acc, j, Z);
    return true;
}

[[gnu::noinline]] bool CorrectAboveUpper(UpdateArrays& a, const UpdateFlags& f, FluxOutputs& acc,
                                         int j)
{
    CorrectExcess(a, f, acc, j, (a.thetaNew[j] - a.thetaMax[j]) * a.dz[j] / f.dt);
    return true;
}

// One layer of a pass; true when a correction was made. The layers within their limits, the
// common case, take the inline path; the corrections are calls.
inline bool UpdateOneLayer(UpdateArrays& a, const UpdateFlags& f, FluxOutputs& acc, int j)
{
    const double dt = f.dt;
    const double R = a.q[j];
    const double U = a.q[j - 1];
    a.thetaNew[j] = (R - U - a.Lat[j] - a.Snk[j] + a.Src[j]) * dt / a.dz[j] + a.thetaStart[j];
    if (a.thetaNew[j] > a.thetaMax[j])
        return CorrectAboveUpper(a, f, acc, j);
    const double lower = a.lower[j];
    if (a.thetaNew[j] >= lower)
        return false;
    return CorrectBelowLower(a, f, acc, j, lower);
}

int UpdateRangeLast(const ColumnWork& w, int first)
{
    int i = first;
    while (i < w.N && (w.Src[i + 1] > 0 || w.Snk[i + 1] > 0))
        ++i;
    return std::min(i + 2, w.N);
}

void RunPasses(UpdateArrays& a, const UpdateFlags& f, FluxOutputs& acc, int top, int last,
               int maxPasses)
{
    for (int pass = 0; pass < maxPasses; ++pass)
    {
        bool corrected = false;
        for (int j = last; j >= std::max(top, 0) + 1; --j)
            corrected = UpdateOneLayer(a, f, acc, j) || corrected;
        if (top < 0)
            for (int j = 0; j >= top + 1; --j)
                corrected = UpdateOneLayer(a, f, acc, j) || corrected;
        if (!corrected)
            break;
    }
}

UpdateFlags FlagsOf(const ColumnParams& p, double dt)
{
    return {dt, p.gwCoupled && p.swi >= 2, p.gwCoupled && p.swi >= 1};
}

// The last layer of the update's range.
int UpdateLast(const ColumnParams& p, const ColumnWork& w, int startLayer)
{
    return UpdateRangeLast(w, std::max(startLayer, p.GwLayer() + 3));
}

// The update's arrays in w, with the lower limits of w.lowerLimit.
UpdateArrays ArraysOf(ColumnWork& w)
{
    return {w.thetaNew, w.q, w.Lat, w.Snk, w.Src, w.thetaSat, w.dz, w.thetaStart, w.lowerLimit};
}
} // namespace

void UpdateLayerWater(const ColumnParams& p, ColumnWork& w, double dt, int top, int maxPasses,
                      int startLayer, FluxOutputs& acc)
{
    const int last = UpdateLast(p, w, startLayer);
    LowerLimits(p, w.thetaStart, w.thetaRes, w.hasSE ? w.SE : nullptr, top + 1, last, w.lowerLimit);
    UpdateArrays a = ArraysOf(w);
    RunPasses(a, FlagsOf(p, dt), acc, top, last, maxPasses);
}

void UpdateLayerWaterFast(const ColumnParams& p, ColumnWork& w, double dt, int top, int maxPasses,
                          int startLayer, FluxOutputs& acc)
{
    constexpr int kSize = 200;
    const int last = UpdateLast(p, w, startLayer);
    if (top != 0 || last >= kSize)
    {
        UpdateLayerWater(p, w, dt, top, maxPasses, startLayer, acc);
        return;
    }
    // Local copies of layers 0..last, so the passes run on a few contiguous stack buffers.
    std::array<double, kSize> tn, q, lat, snk, src, tmax, dz, ts, lower;
    const int n = last + 1;
    std::copy_n(w.thetaNew, n, tn.begin());
    std::copy_n(w.q, n, q.begin());
    std::copy_n(w.Lat, n, lat.begin());
    std::copy_n(w.Snk, n, snk.begin());
    std::copy_n(w.Src, n, src.begin());
    std::copy_n(w.thetaSat, n, tmax.begin());
    std::copy_n(w.dz, n, dz.begin());
    std::copy_n(w.thetaStart, n, ts.begin());
    LowerLimits(p, w.thetaStart, w.thetaRes, w.hasSE ? w.SE : nullptr, 1, last, lower.data());
    UpdateArrays a{tn.data(),   q.data(),  lat.data(), snk.data(),  src.data(),
                   tmax.data(), dz.data(), ts.data(),  lower.data()};
    RunPasses(a, FlagsOf(p, dt), acc, 0, last, maxPasses);
    std::copy_n(tn.begin(), n, w.thetaNew);
    std::copy_n(q.begin(), n, w.q);
    std::copy_n(lat.begin(), n, w.Lat);
    std::copy_n(snk.begin(), n, w.Snk);
    std::copy_n(src.begin(), n, w.Src);
}

double IterateSaturation(const ColumnParams& p, const ColumnWork& w, int top, int k, int startLayer,
                         double dt, double* thetaRaw, double* thetaAvg, int* avgCount,
                         double* clippedMm)
{
    if (k > 3 && avgCount)
        *avgCount = k - 3;
    const int last = UpdateRangeLast(w, std::max(startLayer, p.GwLayer()));
    double largest = 0;
    double clipped = 0; // mm
    for (int j = top + 1; j <= last; ++j)
    {
        const double flux =
            (w.q[j] - w.q[j - 1] - w.Lat[j] - w.Snk[j] + w.Src[j]) * dt / w.dz[j] + w.thetaStart[j];
        const double v = std::clamp(flux, 0.0, 1.0);
        clipped += (flux - v) * w.dz[j] * 1000;
        const double previous = thetaRaw[j];
        largest = std::max(largest, std::fabs(previous - v));
        thetaRaw[j] = v;
        if (k <= 3)
            thetaAvg[j] = (v + previous) / 2;
        else
        {
            const double n = k - 3;
            thetaAvg[j] = (n * thetaAvg[j] + v) / (n + 1);
        }
    }
    if (clippedMm)
        *clippedMm = clipped;
    return largest;
}

IterationResult IterateColumn(const ColumnParams& p, ColumnWork& w, int top, int startLayer,
                              double Qin, double dt, const IterationSettings& s, FluxOutputs& out)
{
    IterationResult result;
    // The look-ups of the layers are fixed functions of their water contents during the water
    // sub-step: what an iteration looks up again at the same water content comes from memory.
    struct MemoryScope
    {
        ColumnWork& w;
        MemoryScope(const ColumnParams& p, ColumnWork& work) : w(work) { StartColumnLookups(p, w); }
        ~MemoryScope() { w.memoryOn = false; }
    } scope(p, w);
    double tol = s.maxError;
    int k = 0;
    int avgCount = 0;
    // The start water contents, the frozen share and the flags stay for the sub-step: the
    // update's lower limits and arrays are taken once.
    LowerLimits(p, w.thetaStart, w.thetaRes, w.hasSE ? w.SE : nullptr, top + 1, w.N, w.lowerLimit);
    UpdateArrays update = ArraysOf(w);
    const UpdateFlags flags = FlagsOf(p, dt);
    for (;;)
    {
        result.meanSuction = ComputeLayerHeads(p, w, top, k, startLayer);
        ComputeLayerFluxes(p, w, top, startLayer, Qin, dt, s.clay, s.river, out);
        RunPasses(update, flags, out, top, UpdateLast(p, w, startLayer), 10);
        ++k;
        if (k == 21)
            tol = 5 * s.maxError;
        result.error = IterateSaturation(p, w, top, k, startLayer, dt, w.theta, w.thetaIt,
                                         &avgCount, &result.clippedMm);
        if (result.error <= tol || k >= s.maxIterations)
            break;
    }
    result.iterations = k;
    return result;
}
