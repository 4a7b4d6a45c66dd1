#pragma once
// Per-cell physics of the silting-up (surface sealing) of tilled soils, on plain numbers.
//
// The crust model follows the silting-up approach of the Swiss soil-erosion guidance for arable
// land: the infiltration capacity falls exponentially from an initial value I_0 to a final value
// I_inf with the rain kinetic energy Q accumulated on the uncovered soil since the last dry spell,
//   I = (I_0 - I_inf) exp(-C_v Q) + I_inf                      (mm/h),
// with the final capacity and the silting-up disposition from the grain sizes and the days since
// tillage T_b,
//   I_inf = B K^C (100 sand)^D,   C_v = E (100 sand)^F K^G T_b^H,
// and the kinetic energy per mm of rain after Wischmeier and Smith (1978) in metric units,
//   e = 11.89 + 8.73 log10(P)  for 0.05 < P < 76.2 mm/h,  28.33 above  (J m-2 mm-1).
// None of the functions fails or allocates: they run for every cell on many threads.

namespace silting
{

// Parameters A to H of the built-in crust formulas (defaults of method 1).
struct CrustParameters
{
    double A = 65;    // initial infiltration capacity I_0, mm/h
    double B = 12.2;  // factor of I_inf
    double C = 0.52;  // exponent of the mean grain diameter in I_inf
    double D = -0.64; // exponent of the sand percentage in I_inf
    double E = 0.013; // factor of C_v
    double F = -1.03; // exponent of the sand percentage in C_v
    double G = 0.7;   // exponent of the mean grain diameter in C_v
    double H = -0.19; // exponent of the days since tillage in C_v
};

// Rain intensity at or below which a step counts as dry, mm/h.
inline constexpr double kDryIntensity = 0.05;
// Intensity from which the kinetic energy per mm stays at its maximum, mm/h.
inline constexpr double kMaxEnergyIntensity = 76.2;

// Mean grain diameter index K from the fractions sand, silt, clay, stones 1..4 (f[0..6]):
// 10^(0.5 (5.1004 sand + 2.1004 silt - 1.0969 clay + 7.1004 s1 + 8.1004 s2 + 9.1004 s3 +
// 10.1004 s4)), the geometric mean of the class diameters in micrometres.
double MeanGrainDiameter(const double* fractions);

// Kinetic energy per mm of rain at intensity p (mm/h); 0 for a dry step.
double RainEnergyPerMm(double p);

// Final infiltration capacity I_inf, mm/h.
double FinalInfiltration(const CrustParameters& q, double k, double sand);

// Silting-up disposition C_v; 0 when tb <= 0 (no tillage).
double Disposition(const CrustParameters& q, double k, double sand, double tb);

// Days since the last tillage on day of year doy, for the tillage days days[1..count] with
// days[0] = days[count] - 366: 0 without tillage (count < 1), 0.3 on a tillage day.
double DaysSinceTillage(int count, const int* days, int doy);

// Rain kinetic energy accumulated on the uncovered soil after this step: p e (1 - cover) dt/60,
// plus previous when the rain pause rp (days, after this step) is shorter than the minimum
// rpMin; 0 when tb <= 0. dt in minutes.
double AccumulatedEnergy(double tb, double p, double e, double cover, double dtMinutes,
                         double previous, double rp, double rpMin);

// Infiltration capacity of the step, mm per step: ((I_0 - I_inf) exp(-C_v Q) + I_inf) dt/60.
double StepInfiltration(double i0, double iInf, double cv, double q, double dtMinutes);

// The split of the water t = W + S (mm) at the capacity i (mm per step): the direct runoff
// t - min(t, max(i, 0)), 0 without tillage: a capacity below 0 (from a user formula) counts as 0,
// so the runoff never exceeds t. The water going on is t minus the runoff.
double DirectRunoff(double t, double i, bool tilled);

// Solute leaving with the direct runoff r out of the water t that held the amount m (mm x
// concentration), at most r x maxConc: min(r maxConc, m r / t); 0 when r <= 0 or t <= 0.
double SoluteMoved(double m, double r, double t, double maxConc);

} // namespace silting
