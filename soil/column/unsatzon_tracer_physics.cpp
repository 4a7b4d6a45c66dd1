// Per-cell tracer rules of the soil surface and of the extractions of a soil column.

#include "soil/column/unsatzon_tracer_physics.h"

#include <algorithm>
#include <cmath>

double WaterSubStepDecay(double subStepFactor, int nWater)
{
    // This also keeps a count of zero or less out of the division below.
    if (nWater <= 1)
        return subStepFactor;
    return std::pow(subStepFactor, 1.0 / nWater);
}

double SurfaceTracerInput(double value, bool evaporating, double decay, double ci, double water,
                          double held, bool ponding, double& decayed)
{
    const double kept = value * decay;
    decayed = evaporating ? 0.0 : value - kept;
    if (!evaporating)
        return kept + ci * water;
    // The old concentration counts only with ponding: kept 2 in 3 mm held, plus 1 mm at ci 6,
    // gives (2 x 3 + 6 x 1) / 4 = 3.
    return ponding ? MixTracer(kept, ci, held, water) : ci;
}

double ExtractedTracer(double amount, double moved, double water)
{
    if (water <= 0 || moved <= 0)
        return 0.0;
    return moved >= water ? amount : amount * (moved / water);
}

double RunoffTracer(double s, double R, double P, double maxConc)
{
    if (R <= 0 || s <= 0)
        return 0.0;
    // With s 10, R 2 and P 3 the runoff takes 10 x 2 / 5 = 4; a maxConc of 1.5 then caps it at 3.
    double r = P > 0 ? s * (R / (R + P)) : s;
    if (maxConc > 0)
        r = std::min(r, maxConc * R);
    return r;
}

double MixTracer(double c1, double c2, double q1, double q2)
{
    const double q = q1 + q2;
    return q > 0 ? (c1 * q1 + c2 * q2) / q : c1;
}

double ColumnTracerBasis(double g)
{
    g = std::clamp(g, 0.0, 1.0);
    // GlacierAreaTracerFactor divides by this, so g = 1 must not give 0. From share 0.5 to 0.75
    // that factor is 0.5 / 0.25 = 2.
    return g < 1 ? 1 - g : 1.0;
}

double GlacierAreaTracerFactor(double f0, double f1)
{
    return ColumnTracerBasis(f0) / ColumnTracerBasis(f1);
}
