#pragma once
// Gauge-catch correction of precipitation on plain numbers: the correction factor for rain and
// snow and the refit of a three-section elevation regression of precipitation from corrected
// values. Used by precicorrclass (meteo/precicorr.h).

#include <functional>

namespace precicorr
{

// Coefficients of the correction P' = (a u + b) P: rain when T > T0, snow otherwise.
struct Coefficients
{
    double thresholdTemperature = 0; // T0, degrees Celsius
    double rainConstant = 1;         // b_r
    double rainSlope = 0;            // a_r, per m/s
    double snowConstant = 1;         // b_s
    double snowSlope = 0;            // a_s, per m/s
};

// f(T, u): a_r u + b_r when T > T0 (or without temperature), else a_s u + b_s.
inline double CorrectionFactor(const Coefficients& k, double temperature, double wind,
                               bool noTemperature)
{
    if (noTemperature || temperature > k.thresholdTemperature)
        return k.rainSlope * wind + k.rainConstant;
    return k.snowSlope * wind + k.snowConstant;
}

// Least-squares sums of a straight line G = intercept + slope z.
struct LineFit
{
    double n = 0, sumZ = 0, sumG = 0, sumZZ = 0, sumZG = 0;
    void Add(double z, double g)
    {
        n += 1;
        sumZ += z;
        sumG += g;
        sumZZ += z * z;
        sumZG += z * g;
    }
    // Replaces slope and intercept when at least two points make a line.
    void Apply(double& intercept, double& slope) const;
};

// Elevation regression of one zone: lower break L1, upper break L2, intercepts s[1..3] and
// slopes r[1..3] (index 0 carried along unchanged), value per m.
struct RegressionSections
{
    double lower = 0;
    double upper = 0;
    double s[4] = {0, 0, 0, 0};
    double r[4] = {0, 0, 0, 0};
};

// Most elevations sampled in one section of the refit.
inline constexpr int kMaxRefitSamples = 1000;

// Refits the sections from the corrected regression values: corrected(z, P) returns the
// corrected value of P at elevation z. Section 1 (L1 > 0, r[1] != 0) samples 0..L1 in steps of
// L1/10, else section 2 samples 0..L2 (L2 > 0 only); section 3 (r[3] != 0, maxElevation > L2)
// samples from L2 in steps of (maxElevation - L2)/10 while z <= maxElevation or z <= 2 L2 (at
// most kMaxRefitSamples). Then with L1 > 0 section 2 joins section 1 at L1 and section 3 at L2
// (section 1's line when L2 = L1), else L2 moves to where sections 2 and 3 meet when their
// slopes differ by more than 0.0001. L1 is never changed.
void RefitRegression(RegressionSections& g, double maxElevation,
                     const std::function<double(double z, double p)>& corrected);

} // namespace precicorr
