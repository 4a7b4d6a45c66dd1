// Adding to and removing from the layered snow stack of one cell, and the dump checks.

#include "snow/snowstack_physics.h"

#include <algorithm>

namespace snow
{
namespace
{
// A thickness or temperature of an empty level counts as none.
double Present(double v)
{
    return v <= kEmptySnowLevel ? 0.0 : v;
}

double LayerSum(const double* solid, int n)
{
    double sum = 0;
    for (int k = 1; k <= n; ++k)
        sum += solid[k];
    return sum;
}
} // namespace

void AddToSnowStack(const SnowStackCell& s, const SnowLayerType& type, double x, double freshT)
{
    int k = std::min(static_cast<int>(*s.upper), s.n);
    while (x > 0 && k >= 1)
    {
        // mm of water equivalent that still fit: free thickness (m) x density (kg/m3) = kg/m2.
        double cap = x;
        if (k > 1)
        {
            cap = (type.thickness[k] - Present(s.thickness[k])) * type.density[k] / 1000 * 1000;
            if (!(cap > 0))
            {
                --k;
                continue;
            }
        }
        const double f = std::min(x, cap);
        if (s.temperature)
            s.temperature[k] = (s.solid[k] * s.temperature[k] + f * freshT) / (s.solid[k] + f);
        s.solid[k] += f;
        s.thickness[k] = f / 1000 / (type.density[k] / 1000) + Present(s.thickness[k]);
        s.density[k] =
            s.thickness[k] == 0 ? 0.0 : (s.liquid[k] + s.solid[k]) / (s.thickness[k] * 1000);
        x -= f;
        if (k > 1 && x > 0)
            --k;
    }
    s.solid[0] = LayerSum(s.solid, s.n);
    *s.upper = k;
}

void RemoveFromSnowStack(const SnowStackCell& s, double x)
{
    int k = static_cast<int>(*s.upper);
    while (x > 0 && k <= s.n)
    {
        if (x >= s.solid[k])
        {
            x -= s.solid[k];
            s.solid[k] = 0;
            s.liquid[0] += s.liquid[k];
            s.liquid[k] = 0;
            s.density[k] = s.thickness[k] = kEmptySnowLevel;
            if (s.temperature)
                s.temperature[k] = kEmptySnowLevel;
            ++k;
        }
        else
        {
            s.solid[k] -= x;
            s.thickness[k] = (s.solid[k] + s.liquid[k]) / s.density[k] / 1000;
            x = 0;
        }
    }
    s.solid[0] = LayerSum(s.solid, s.n);
    *s.upper = k;
}

StackTracerFlows MoveStackTracer(const SnowStackCell& s, const double* water, const double* liquid,
                                 StackWater kind, double conc, bool evaporating, double* m)
{
    StackTracerFlows f;
    for (int k = 1; k <= s.n; ++k)
    {
        const double d = s.solid[k] + s.liquid[k] - water[k];
        if (d > 0)
        {
            if (kind == StackWater::Precipitation)
            {
                m[k] += d * conc;
                f.intake += d * conc;
            }
            continue;
        }
        if (!(d < 0) || !(water[k] > 0))
            continue;
        const double lost = std::min(-d, water[k]);
        const double released =
            kind == StackWater::Melt ? lost : std::clamp(liquid[k] - s.liquid[k], 0.0, lost);
        // The whole layer's water moves its whole amount (no rounding left behind).
        const double toRelease = released >= water[k] ? m[k] : m[k] * (released / water[k]);
        double toAir = 0;
        if (kind == StackWater::Vapour && evaporating && lost > released)
            toAir = lost >= water[k] ? m[k] - toRelease : m[k] * ((lost - released) / water[k]);
        m[k] -= toRelease + toAir;
        m[0] += toRelease;
        f.vapour += toAir;
        // A layer left without water holds no tracer: what stays of its amount (a tracer held
        // as an amount, behind the vapour or a plain removal) joins the nearest layer below
        // that still holds water, or the release when none does. Left in the empty layer, the
        // soil model would hand it on without water, and the flow-time zones take a tracer
        // only with water.
        if (!(s.solid[k] + s.liquid[k] > 0) && m[k] != 0)
        {
            int below = k + 1;
            while (below <= s.n && !(s.solid[below] + s.liquid[below] > 0))
                ++below;
            m[below <= s.n ? below : 0] += m[k];
            m[k] = 0;
        }
    }
    return f;
}

} // namespace snow
