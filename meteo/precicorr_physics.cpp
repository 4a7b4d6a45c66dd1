/*
 * Refits a sectioned elevation regression after its values have been corrected. Each eligible
 * section is sampled along its old line, the samples are corrected through the callback, and a
 * least-squares line replaces the old one; afterwards section 2 or the upper break is adjusted so
 * that the sections meet.
 */
#include "meteo/precicorr_physics.h"

#include <cmath>

namespace precicorr
{

void LineFit::Apply(double& intercept, double& slope) const
{
    const double denominator = n * sumZZ - sumZ * sumZ;
    // A single elevation has no slope and would divide by zero, so the old line stays. Points (0,
    // 2) and (10, 4) give denominator 100, slope 0.2 and intercept 2.
    if (n < 2 || denominator == 0)
        return;
    slope = (n * sumZG - sumZ * sumG) / denominator;
    intercept = (sumG - slope * sumZ) / n;
}

namespace
{

// Samples the old line s + r z at z = first, first + step, ... while keep(z), at most
// kMaxRefitSamples points, and fits the corrected values.
template <class Keep>
void RefitSection(double& s, double& r, double first, double step, Keep keep,
                  const std::function<double(double, double)>& corrected)
{
    // The old s and r feed every sample, so they are replaced only after the loop.
    LineFit fit;
    double z = first;
    for (int i = 0; i < kMaxRefitSamples && keep(z); ++i, z += step)
        fit.Add(z, corrected(z, s + r * z));
    fit.Apply(s, r);
}

} // namespace

void RefitRegression(RegressionSections& g, double maxElevation,
                     const std::function<double(double z, double p)>& corrected)
{
    const double L1 = g.lower;
    const double L2 = g.upper;
    if (L1 > 0 && g.r[1] != 0)
        RefitSection(
            g.s[1], g.r[1], 0.0, L1 / 10, [&](double z) { return z <= L1; }, corrected);
    else if (L2 > 0)
        RefitSection(
            g.s[2], g.r[2], 0.0, L2 / 10, [&](double z) { return z <= L2; }, corrected);
    // L2 = 800 and a maximum of 1000 give step 20 and samples up to 1600. A maximum of 801 gives
    // step 0.1, where the sample cap ends the loop near 900.
    if (g.r[3] != 0 && maxElevation > L2)
        RefitSection(
            g.s[3], g.r[3], L2, (maxElevation - L2) / 10,
            [&](double z) { return z <= maxElevation || z <= 2 * L2; }, corrected);
    if (L1 > 0)
    {
        // Equal breaks would make the division below one by zero.
        if (L2 == L1)
        {
            g.r[2] = g.r[1];
            g.s[2] = g.s[1];
        }
        else
        {
            g.r[2] = ((g.r[3] * L2 + g.s[3]) - (g.r[1] * L1 + g.s[1])) / (L2 - L1);
            g.s[2] = (g.r[1] - g.r[2]) * L1 + g.s[1];
        }
    }
    else if (std::fabs(g.r[3] - g.r[2]) > 0.0001)
        g.upper = (g.s[2] - g.s[3]) / (g.r[3] - g.r[2]);
}

} // namespace precicorr
