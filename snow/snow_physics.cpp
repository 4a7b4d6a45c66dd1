#include "snow/snow_physics.h"

#include <algorithm>
#include <cmath>

namespace snow
{

namespace
{
constexpr double kSeasonFrequency = 0.017214206; // 2 pi / 365, per day
constexpr int kSeasonShift = -80;                // days
constexpr double kStandardPressure = 6.1071;     // saturation vapour pressure at 0 degC, hPa

// Turbulent exchange: wind function f(u) = 0.18 + 0.098 u, with the coefficients of the latent
// (32.82) and sensible (18.85) heat fluxes, W/m2 per hPa and per K.
double WindFunction(double u)
{
    return 0.18 + 0.098 * u;
}

// Cloud factor of the incoming long-wave radiation.
double CloudFactor(double P, double c)
{
    if (P != 0)
        return 0.24;
    if (c <= 0.2)
        return 0.08;
    if (c < 0.6)
        return 0.17;
    return 0.2;
}

// Incoming long-wave radiation (W/m2): Brunt's clear-sky emissivity 0.61 + 0.05 sqrt(e) with a
// cloud correction (1 + k c2); a canopy long-wave flux replaces it where given.
double IncomingLongWave(const SnowParameters& p, const SnowCellInput& in, double e, double TK)
{
    if (in.hasCanopyIR && in.canopyIR * p.LWINcorr > 0)
        return in.canopyIR * p.LWINcorr;
    const double k = CloudFactor(in.P, in.cloud);
    return (0.61 + 0.05 * std::sqrt(e)) * p.LWINcorr * kStefanBoltzmann * std::pow(TK, 4) *
           (1 + k * in.cloud * in.cloud);
}

bool IsEnergyBalance(int method)
{
    return method == 5 || method == 6 || method == 7 || method == 11;
}
bool IsDeposition(int method)
{
    return method == 7 || method == 9 || method == 10 || method == 11 || method == 13 ||
           method == 14;
}
bool Missing(double v, double nodata)
{
    return v == 0 || v == nodata;
}

// Adds amount (loss negative) to the solid storage, not below 0; returns the change applied.
double ChangeSolid(SnowCellState& s, double amount)
{
    const double before = s.solid;
    s.solid = std::max(0.0, s.solid + amount);
    return s.solid - before;
}

// Moves up to amount of liquid water into the solid storage; returns what moved.
double Refreeze(SnowCellState& s, double amount)
{
    const double moved = std::min(s.liquid, amount);
    s.liquid -= moved;
    s.solid += moved;
    return moved;
}

// Melt of the temperature-index and combination methods at T > T0 (mm per step, unweighted).
double IndexMelt(const SnowParameters& p, const SnowCellInput& in)
{
    const double T = in.T;
    const double c1 = p.meltC0 + p.meltC1 * in.u;
    switch (p.method)
    {
    case 1:
    case 8:
    case 9:
    case 10:
        return p.DDF * (T - p.T0) / p.spd;
    case 3:
    case 4:
        if (in.P > 2.4 / p.spd)
        {
            const double es = p.method == 3 ? MagnusIce(T) : in.eObs;
            return (es - 6.11) * c1 / (0.662 * p.spd) + c1 * T / p.spd + 0.6 * T / p.spd +
                   0.006 * in.P * T;
        }
        return (in.hasRadiationCorrection ? (in.radiationCorrection + 1) / 2 : 1.0) * p.RMF *
               (T - p.T0) / p.spd;
    default: // 2, 12, 13, 14
        return c1 * (T - p.T0) / p.spd;
    }
}

// Energy balance at melting conditions (T > T0, solid > 0): returns the melt, weighted.
double EnergyBalanceWarm(const SnowParameters& p, const SnowCellInput& in, SnowCellState& s,
                         double Ts, double Tp, SnowCellResult& r)
{
    const double T = in.T;
    const double TK = T + kMeltingPointK;
    const double w = in.w;
    const double seconds = p.dt * 60;
    if (!in.hasSurfaceTemperature)
        Ts = kMeltingPointK;
    const double e = SaturationVapourPressure(T) * in.RH;
    const double LWin = IncomingLongWave(p, in, e, TK);
    const double fu = WindFunction(in.u);
    const double Qe = fu * 32.82 * (e - kStandardPressure);
    double S = seconds * Qe * w / kLatentSublimation;
    double E = ((1 - in.albedo) * in.Rg * 60 / p.dt + LWin -
                p.LWOUTcorr * kStefanBoltzmann * std::pow(Ts, 4) + fu * 18.85 * (TK - Ts) + Qe +
                (TK - kMeltingPointK) * kHeatCapacityWater * r.rain / seconds +
                (TK - kMeltingPointK) * kHeatCapacityIce * r.snow / seconds + 1.0) *
               p.EnBalScaling;
    if (!p.layeredHeat && E > 0 && (s.liquid > 0 || s.solid > 0))
        Tp += seconds * w * E / (s.liquid * kHeatCapacityWater + s.solid * kHeatCapacityIce);
    const double pressure = AirPressure(in.z);
    const double Tw = WetBulb(T, DewPoint(e, pressure), e, pressure);
    double M = 0;
    if (Tw <= 0)
    {
        // The energy goes into sublimation. S already holds the weight w: the energy of the
        // part is weighted once.
        S -= w * seconds * E / kLatentSublimation;
        E = 0;
        if (!p.layeredHeat)
            Tp = kMeltingPointK;
    }
    else if (!p.layeredHeat)
    {
        // The pack's heat above the melting point melts snow; Tp already holds the weight w.
        M = std::max(0.0, (Tp - kMeltingPointK) * kHeatCapacityIce * s.solid / kLatentFusion);
        Tp = kMeltingPointK;
    }
    if (S < 0)
    {
        r.sublimationChange = ChangeSolid(s, S);
        s.total = s.solid + s.liquid;
        s.sublimation = -r.sublimationChange;
    }
    s.surfTemp = Ts;
    if (!p.layeredHeat)
        s.packTemp = Tp;
    s.energyBalance = E;
    if (s.total <= 0)
        s.packTemp = s.surfTemp = p.nodata;
    return M;
}

// The surface energy balance residual at surface temperature Ts (W/m2), without scaling, and its
// latent flux Qe.
double SurfaceResidual(const SnowParameters& p, const SnowCellInput& in, const SnowCellResult& r,
                       double LWin, double e, double Ts, double& Qe)
{
    const double T = in.T;
    const double TK = T + kMeltingPointK;
    const double fu = WindFunction(in.u);
    const double seconds = p.dt * 60;
    Qe = fu * 32.82 * (e - SaturationOverIce(Ts - kMeltingPointK));
    return (1 - in.albedo) * in.Rg * 60 / p.dt + LWin -
           p.LWOUTcorr * kStefanBoltzmann * std::pow(Ts, 4) + fu * 18.85 * (TK - Ts) + Qe +
           T * kHeatCapacityWater * r.rain / seconds + T * kHeatCapacityIce * r.snow / seconds +
           1.0;
}

// The surface temperature that closes the balance, searched by a secant-like stepping from
// Ts in at most 151 passes. Returns the last residual; Ts and Qe are updated.
double SearchSurfaceTemperature(const SnowParameters& p, const SnowCellInput& in,
                                const SnowCellState& s, const SnowCellResult& r, double LWin,
                                double e, double& Ts, double& Qe)
{
    double step = -10.0;
    double F0 = 0;
    bool bracketed = false;
    const bool search = (s.liquid <= 0 || p.layeredHeat) && !in.hasSurfaceTemperature;
    for (int pass = 1;; ++pass)
    {
        const double F = SurfaceResidual(p, in, r, LWin, e, Ts, Qe);
        if (!(std::fabs(F) > 0.25 && pass < 151 && search))
            return F;
        const double q = std::fabs(F / (F - F0));
        if (F < 0)
        {
            if (F0 <= 0)
            {
                if (bracketed)
                    step /= 2;
            }
            else
            {
                step *= q < 1 ? -q : -0.5;
                bracketed = true;
            }
        }
        else if (F0 <= 0)
        {
            if (pass == 1)
                step *= bracketed ? -0.5 : -1.0;
            else
            {
                step *= q < 1 ? -q : -0.5;
                bracketed = true;
            }
        }
        else if (bracketed)
            step /= 2;
        Ts += step;
        F0 = F;
    }
}

// Energy balance below the threshold (T <= T0, solid > 0): surface temperature, conduction into
// the pack, sublimation or deposition from the air, refreezing. No melt.
void EnergyBalanceCold(const SnowParameters& p, const SnowCellInput& in, SnowCellState& s,
                       double Ts, double Tp, SnowCellResult& r)
{
    const double TK = in.T + kMeltingPointK;
    const double w = in.w;
    const double seconds = p.dt * 60;
    const double e = SaturationVapourPressure(in.T) * in.RH;
    const double LWin = IncomingLongWave(p, in, e, TK);
    const double fu = WindFunction(in.u);
    if (s.liquid > 0 || TK > kMeltingPointK + 2)
        Ts = kMeltingPointK;
    else if (!in.hasSurfaceTemperature)
        Ts = TK - 2;
    double Qe = 0;
    const double F = SearchSurfaceTemperature(p, in, s, r, LWin, e, Ts, Qe);
    s.energyBalance = 0;
    if (!in.hasSurfaceTemperature && TK - Ts > 13)
    {
        Ts = TK - 13;
        Qe = fu * 32.82 * (e - SaturationOverIce(Ts - kMeltingPointK));
    }
    if (Ts > kMeltingPointK)
    {
        Qe = fu * 32.82 * (e - kStandardPressure);
        Ts = kMeltingPointK;
    }
    // Conduction into the pack (conductivity 0.3 W/(m K) over a density of 1000 kg/m3).
    double Tp1 = Tp + 0.3 * (Ts - Tp) * (2 * 0.3 * 1000 * seconds * w) /
                          (kHeatCapacityIce * s.total * s.total);
    Tp1 = Tp < Ts ? std::min(Ts, Tp1) : std::max(Ts, Tp1);
    Tp1 = std::min(kMeltingPointK, Tp1);
    r.sublimationChange = ChangeSolid(s, w * seconds * Qe / kLatentSublimation);
    if (!p.layeredHeat)
    {
        const double Rf = -(w * seconds * F) / kLatentFusion;
        if (Rf > 0 && s.liquid > 0)
        {
            if (s.liquid >= Rf)
                r.refrozen = Refreeze(s, Rf);
            else
            {
                r.refrozen = Refreeze(s, s.liquid);
                Tp1 = std::max(Ts - 3,
                               std::min(kMeltingPointK, Tp1 + r.refrozen * kLatentFusion /
                                                                  (s.solid * kHeatCapacityIce)));
            }
        }
    }
    s.total = s.solid + s.liquid;
    s.sublimation = -r.sublimationChange;
    s.surfTemp = Ts;
    if (!p.layeredHeat)
        s.packTemp = Tp1;
    if (s.total <= 0)
        s.packTemp = s.surfTemp = p.nodata;
}

// Rain and snow of the call (steps 1 and 2), with the deposition of the deposition methods.
void SplitWaterInput(const SnowParameters& p, const SnowCellInput& in, SnowCellResult& r)
{
    if (in.glacierSurface)
    {
        r.snow = in.glacierSnow;
        r.rain = in.glacierRain;
        return;
    }
    const double f = in.lakeCell ? 0.0 : SnowShare(in.T, p.T0R, p.transzone);
    r.snow = f * in.P;
    r.rain = (1 - f) * in.P;
    if (IsDeposition(p.method))
    {
        r.deposition = r.snow * in.depositionIndex * in.w;
        r.snow *= 1 + in.depositionIndex;
    }
    r.snow += in.extra;
}
} // namespace

double SnowShare(double T, double T0R, double transzone)
{
    if (T > T0R + transzone)
        return 0;
    if (T <= T0R - transzone)
        return 1;
    return (T0R + transzone - T) / (2 * transzone);
}

double MonthlyValue(const double* table, int day, int month, int daysOfMonth)
{
    const double x = day;
    if (day < 16)
        return (table[month - 1] * (15 - x) + table[month] * (x + 15)) / 30.0;
    const double x2 = daysOfMonth + 16;
    return (table[month] * (x2 - x) + table[month + 1] * (x - 16)) / (x2 - 16);
}

int SeasonalDayNumber(int day, int month, int daysOfCurrentMonth)
{
    return month == 1 ? day : day + (month - 1) * daysOfCurrentMonth;
}

double SeasonalValue(double mean, double amplitude, int dayNumber)
{
    return mean + amplitude * std::sin((dayNumber + kSeasonShift) * kSeasonFrequency);
}

double MagnusIce(double t)
{
    return 6.1078 * std::exp(21.874 * t / (t + 265.5));
}

double SaturationOverIce(double t)
{
    return kStandardPressure * std::exp(22.4429 * t / (t + 272.44));
}

double SaturationVapourPressure(double t)
{
    if (t <= 0)
        return SaturationOverIce(t);
    return 6.1078 * std::exp(17.08085 * t / (t + 234.175));
}

double AirPressure(double z)
{
    return 1013.25 * std::pow(1 - 0.0065 * z / 288.15, 5.255);
}

double DewPoint(double e, double p)
{
    const double q = 0.622 * e / (p - e);
    const double x = std::log(q * p / ((q + 0.622) * 6.112));
    return 272.62 * x / (22.46 - x);
}

double WetBulb(double T, double Td, double e, double p)
{
    double Tw = (Td + 2 * T) / 3;
    double step = (T + Tw) / 2;
    for (int pass = 0; pass < 15; ++pass)
    {
        const double ew = 6.1115 * std::exp(22.46 * Tw / (Tw + 272.62)) -
                          0.00066 * p * (1 + 0.00115 * Tw) * (T - Tw);
        if (ew > e)
            step = -step;
        else
            step = std::fabs(step) / 2;
        Tw += step;
        if (std::fabs(step) <= 0.025)
            break;
    }
    return Tw;
}

double SnowAlbedo(double albedoMin, double albedoMax, double age, double T)
{
    const double k = T > 0 ? -0.05 : -0.12;
    return albedoMin + (albedoMax - albedoMin) * std::exp(k * age);
}

double ReleaseMelt(double M, double cwh, double& solid, double& liquid, double& outflow,
                   double& meltOutflow)
{
    const double taken = std::min(solid, M);
    liquid += taken;
    solid -= taken;
    outflow = 0;
    meltOutflow = 0;
    const double holding = solid * cwh;
    if (liquid > holding)
    {
        outflow = liquid - holding;
        if (taken > 0)
            meltOutflow = outflow;
        liquid = holding;
    }
    return taken;
}

SnowCellResult ComputeSnowCell(const SnowParameters& p, const SnowCellInput& in, SnowCellState& s)
{
    SnowCellResult r;
    SplitWaterInput(p, in, r);
    s.solid += r.snow * in.w;
    s.liquid += r.rain * in.w;
    s.total = s.solid + s.liquid;

    const bool energy = IsEnergyBalance(p.method);
    const double TK = in.T + kMeltingPointK;
    double Ts = 0, Tp = 0;
    if (energy)
    {
        if (Missing(s.surfTemp, p.nodata))
            s.surfTemp = TK - 3;
        Ts = s.surfTemp;
        if (in.hasSurfaceTemperature)
            Ts = in.surfaceTemperature < 100 ? in.surfaceTemperature + kMeltingPointK
                                             : in.surfaceTemperature;
        Ts = std::min(kMeltingPointK, Ts);
        Tp = Missing(s.packTemp, p.nodata) ? std::min(TK, kMeltingPointK) : s.packTemp;
    }

    if (in.T > p.T0 || (energy && !(s.solid > 0)))
    {
        if (!(s.solid > 0))
        {
            s.surfTemp = s.packTemp = p.nodata;
            return r;
        }
        if (energy)
            r.melt = EnergyBalanceWarm(p, in, s, Ts, Tp, r);
        else
            r.melt = IndexMelt(p, in) * in.w;
        return r;
    }
    if (p.method == 3 || p.method == 4)
    {
        const double R = std::fabs(p.CRFR * p.RMF * (in.T - p.T0) / p.spd) * in.w;
        r.refrozen = Refreeze(s, R);
        s.total = s.solid + s.liquid;
    }
    else if (energy)
        EnergyBalanceCold(p, in, s, Ts, Tp, r);
    return r;
}

double SnowCoverDay(double storage, double spd)
{
    return storage > 5 ? 1.0 / spd : 0.0;
}

double NextSnowAge(double age, double T, double P, double storage, double T0R, double transzone,
                   double spd)
{
    if (T <= T0R + transzone && P > 1 && storage > 5)
        return 0;
    return age + 1.0 / spd;
}

void UpdatePermafrost(PermafrostCell& cell, double storage, double thawCoefficient,
                      double maxSweSnowFree, double minSnowAgeRefreeze, double spd)
{
    if (storage > maxSweSnowFree)
        cell.coverDays += 1.0 / spd;
    else
        cell.coverDays = 0;
    if (cell.coverDays == 0)
    {
        cell.freeDays += 1.0 / spd;
        if (cell.freeDays > 0)
            cell.thawDepth = thawCoefficient * std::sqrt(cell.freeDays);
    }
    else if (cell.coverDays >= minSnowAgeRefreeze)
    {
        cell.freeDays = 0;
        cell.thawDepth = 0;
    }
    cell.rootDepth = std::min(cell.rootDepth, cell.thawDepth);
}

} // namespace snow
