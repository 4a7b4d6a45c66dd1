// Snow and canopy physics on plain numbers (see snowphys.h).

#include "surface/interception/snowphys.h"

#include <cmath>

namespace snowphys
{

namespace
{
// x^4 by two squarings (the canopy solver evaluates it up to 302 times per cell).
double Fourth(double x)
{
    const double x2 = x * x;
    return x2 * x2;
}
} // namespace

void SplitRainSnow(double& snow, double& rain, double T, double T0R, double transzone, double P)
{
    if (T > T0R + transzone)
    {
        snow = 0;
        rain = P;
    }
    else if (T > T0R - transzone)
    {
        // With transzone 0 both tests compare against T0R, so this branch and its division are
        // never reached. With a half width of 1, a T of 0.5 above T0R gives s = 0.25: P = 4 splits
        // into 1 snow and 3 rain.
        const double s = (T0R + transzone - T) / (2 * transzone);
        snow = P * s;
        rain = P * (1 - s);
    }
    else
    {
        snow = P;
        rain = 0;
    }
}

double AgeAlbedo(double& albedo, double& age, double albedoMin, double freshIncrement,
                 double rateWarm, double rateCold, double snowfall, double T, double dt)
{
    // Snowfall is an amount per step, so it is divided by dt, which must not be 0; the limit is
    // about 0.5 mm per hour.
    if (snowfall / dt > 0.0001389)
    {
        albedo = albedoMin + freshIncrement;
        age = 0;
    }
    else if (albedoMin < albedo && age > 0)
    {
        const double k = T >= kMelt ? rateWarm : rateCold;
        albedo = albedoMin + (albedo - albedoMin) * std::exp(-k * dt / 86400.0);
    }
    // This also runs after a reset, so the age is above 0 in the next step and the decay can
    // begin.
    age += dt / 86400.0;
    return albedo;
}

double VapourPressure(double T, double rh)
{
    const double t = T - 273.15;
    // At t = 0 both exponents vanish, so the two forms meet without a jump.
    if (T >= 273.15)
        return 6.112 * std::exp(17.62 * t / (t + 243.12)) * rh / 100.0;
    return 6.112 * std::exp(22.46 * t / (t + 272.62)) * rh / 100.0;
}

double IncomingLongwave(double T, double rh, double P, double c)
{
    const double e = VapourPressure(T, rh);
    const double clear = (0.61 + 0.05 * std::sqrt(e)) * kSigma * Fourth(T);
    double k = 0.17;
    if (P != 0)
        k = 0.24;
    else if (c >= 0.6)
        k = 0.2;
    else if (c <= 0.2)
        k = 0.08;
    return clear * (1 + k * c * c);
}

double CanopyMeltRate(int n, double T, double albedo, double S, double Sadd, double fT, double fR)
{
    // Nothing is clamped: below kMelt the temperature term is negative and can make the result
    // negative.
    return (fT / 3600.0 * (T - kMelt) + fR / 3600.0 * (1 - albedo) * (S + Sadd)) * n;
}

double CanopyShortwaveAbsorbed(double lai, double S, double ac, double ag)
{
    const double tau = std::exp(-0.41 * lai);
    return (tau * ag / (1 - ag * ac * (1 - tau)) + 1) * (1 - ac) * S * (1 - tau);
}

double CanopyLongwaveNet(double lai, double Ts, double Tc, double Lsky)
{
    return (kSigma * Fourth(Ts) + Lsky - 2 * kSigma * Fourth(Tc)) * (1 - std::exp(-0.41 * lai));
}

double AerodynamicResistance(double h, double u)
{
    const double d = 0.67 * h;
    const double z0 = 0.123 * h;
    if (u == 0)
        u = 0.01;
    // The logarithm needs h above 0 and below about 22.4 m, where d reaches 15. For h = 10 and u =
    // 2, l is about 1.91 and the resistance about 11.4 s/m.
    const double l = std::log((15.0 - d) / z0);
    return l * l / (kVonKarman * kVonKarman * u);
}

double CanopyHeatStorage(double Tc, double Told, double lai, double h, double dt)
{
    // For lai = 5 and h = 20 the heat capacity is 88200 J/(m2 K), so warming by 1 K in 3600 s
    // takes up 24.5 W/m2; cooling gives a negative value.
    return (0.001 * lai * 900 * 2800 + 0.0015 * h * 900 * 2800) * (Tc - Told) / dt;
}

} // namespace snowphys
