/*
 * Turns a cell's soil fractions, tillage days and rain into crust terms: grain index, final
 * capacity and disposition, accumulated energy, then the step's infiltration capacity, the runoff
 * above it and the solute leaving with that runoff. The functions share no state; results pass
 * between them only as arguments.
 */
#include "surface/siltingup/siltingup_physics.h"

#include <algorithm>
#include <cmath>

namespace silting
{

double MeanGrainDiameter(const double* f)
{
    const double exponent = 5.100385157531412 * f[0] + 2.1003620619491743 * f[1] -
                            1.0969100130080562 * f[2] + 7.100370545117563 * f[3] +
                            8.100370545117563 * f[4] + 9.100370545117563 * f[5] +
                            10.100370545117563 * f[6];
    return std::pow(10.0, 0.5 * exponent);
}

double RainEnergyPerMm(double p)
{
    if (p >= kMaxEnergyIntensity)
        return 28.33;
    if (p > kDryIntensity)
        return 11.89 + 8.73 * std::log10(p);
    return 0;
}

double FinalInfiltration(const CrustParameters& q, double k, double sand)
{
    return q.B * std::pow(k, q.C) * std::pow(100 * sand, q.D);
}

double Disposition(const CrustParameters& q, double k, double sand, double tb)
{
    // Keeps a zero base out of pow, which the negative default H would turn into infinity.
    if (!(tb > 0))
        return 0;
    return q.E * std::pow(100 * sand, q.F) * std::pow(k, q.G) * std::pow(tb, q.H);
}

double DaysSinceTillage(int count, const int* days, int doy)
{
    if (count < 1)
        return 0;
    int delta = 0;
    // With tillage on days 100 and 280, days[0] is -86: day 50 gives 136, day 150 gives 50, and
    // day 100 gives 0, returned as 0.3 so that the cell still counts as tilled.
    if (doy >= days[count])
        delta = doy - days[count];
    else if (doy < days[1])
        delta = doy - days[0]; // the last tillage of the year before
    else
    {
        int j = 1;
        while (j < count && days[j + 1] <= doy)
            ++j;
        delta = doy - days[j];
    }
    return delta > 0 ? delta : 0.3;
}

double AccumulatedEnergy(double tb, double p, double e, double cover, double dtMinutes,
                         double previous, double rp, double rpMin)
{
    if (!(tb > 0))
        return 0;
    double q = p * e * (1 - cover) * dtMinutes / 60;
    // The comparison is strict: once the pause reaches rpMin, the earlier energy is dropped and
    // accumulation restarts with this step.
    if (rpMin > rp)
        q += previous;
    return q;
}

double StepInfiltration(double i0, double iInf, double cv, double q, double dtMinutes)
{
    return ((i0 - iInf) * std::exp(-cv * q) + iInf) * dtMinutes / 60;
}

double DirectRunoff(double t, double i, bool tilled)
{
    if (!tilled)
        return 0;
    return t - std::min(t, std::max(i, 0.0)); // a negative capacity lets nothing in
}

double SoluteMoved(double m, double r, double t, double maxConc)
{
    if (!(r > 0) || !(t > 0))
        return 0;
    return std::min(r * maxConc, m * r / t);
}

} // namespace silting
