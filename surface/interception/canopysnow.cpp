// Canopy snow model of one cell and step (see canopysnow.h).

#include "surface/interception/canopysnow.h"

#include "surface/interception/snowphys.h"

#include <algorithm>
#include <cmath>

namespace canopy
{

double IceVapourDensity(double T)
{
    return 0.622 * 611.15 * std::exp(22.452 * (T - 273.16) / (T - 0.61)) / (287 * T);
}

double CanopyClosure(double lai)
{
    if (lai <= 0)
        return 0;
    // The closure is 0.55 at an LAI of 1; the lower limit takes over below about 0.15 and the
    // upper above about 4.72.
    return std::clamp(0.55 + 0.29 * std::log(lai), 0.0, 1.0);
}

namespace
{
double Fourth(double x)
{
    const double x2 = x * x;
    return x2 * x2;
}

// Sublimation of the load (mm per step) at the air temperature T (K) below the canopy, with the
// short-wave above the canopy SWa and the Sherwood number Sh (Pomeroy et al., 1998).
double Sublimation(const CanopySnowState& s, double Imax, double SWa, double Sh)
{
    const double T = s.Tair;
    // Less load leaves more of it exposed: a full canopy gives 0.01, one at a hundredth of Imax
    // about 0.063. The load must be above 0, since the negative power has no finite value there.
    const double exposure = 0.01 * std::pow(s.load / Imax, -0.4);
    // L_s M_w / (R T) - 1 with R = 8.313 J/(mol K); 0.024 W/(m K) the conductivity of air.
    const double omega = (kLatentSublimationMolar / (8.313 * T) - 1) / (0.024 * T * Sh);
    const double rhoV = IceVapourDensity(T);
    const double D = 2.06e-5 * std::pow(T / 273, 1.75); // m2/s
    // Ice sphere of radius r = 0.5 mm: 2 pi r = 0.00314159 m, pi r^2 = 7.853975e-7 m2, mass
    // 4/3 pi r^3 917 kg/m3 = 4.801396716666667e-7 kg; L_s = 2835500 J/kg.
    const double dmdt =
        (0.00314159 * (s.relHumidity / 100 - 1) - 7.853975e-7 * (1 - s.snowAlbedo) * SWa * omega) /
        (kLatentSublimation * omega + 1 / (D * rhoV * Sh));
    const double Vs = dmdt / 4.801396716666667e-7; // 1/s
    return -Vs * exposure * s.load * s.dtSeconds;
}
} // namespace

void CanopySnowStep(CanopySnowState& s)
{
    snowphys::AgeAlbedo(s.snowAlbedo, s.snowAge, s.albedoMin, s.albedoFreshIncrement, s.ageRateWarm,
                        s.ageRateCold, s.snowOut, s.Tair, s.dtSeconds);
    const double SWa = s.shortwave;
    s.shortwave = std::exp(-0.41 * s.lai) * s.shortwave;
    const double f = CanopyClosure(s.lai);
    // Uses the temperature and humidity above the canopy, so it has to run before both fields are
    // overwritten further down.
    const double Lsky =
        snowphys::IncomingLongwave(s.Tair, s.relHumidity, s.precipStep, s.cloudCover);
    s.longwave = (1 - f) * Lsky + f * snowphys::kSigma * Fourth(s.Tair);
    // Wind below the canopy (Cionco, 1965) with the displacement d = 0.6 h.
    const double h = s.canopyHeight;
    const double d = 0.6 * h;
    s.windAbove = s.windSpeed;
    // With d = 0.6 h the exponent is -0.36 LAI for any height other than 0; an LAI of 2 leaves
    // about 49 % of the wind.
    s.windSpeed = s.windSpeed * std::exp(-0.9 * s.lai * (1 - d / h));
    const double Re = std::clamp(s.windSpeed * 0.001 / 1.3e-5, 0.7, 10.0);
    const double Sh = 1.79 + 0.606 * std::sqrt(Re);
    s.relHumidityAbove = s.relHumidity;
    s.relHumidity = std::min(100.0, (1 + 0.1 * f) * s.relHumidity);
    s.TairAbove = s.Tair;
    // With a daily mean of 270 K, air at 275 K and dTcanopy 0, Tc is 274 K; a closure of 0.5 then
    // gives 274.5 K below the canopy.
    const double Tc = s.TdayMean + 0.8 * (s.Tair - s.TdayMean) - s.dTcanopy;
    s.Tair = s.Tair - f * (s.Tair - Tc);

    // Loading (Hedstrom and Pomeroy, 1998); no catch without leaves.
    const double Imax = 4.4 * s.lai;
    s.load = s.loadOld;
    // An LAI of 2 gives Imax = 8.8 mm, and 5 mm of snow on an empty canopy then load about 2.67
    // mm. If the old load exceeds Imax, the term is negative and snowfall lowers the load.
    if (Imax > 0)
        s.load = s.loadOld + 0.7 * (Imax - s.loadOld) * (1 - std::exp(-s.snowOut / Imax));
    const double caught = s.load - s.loadOld;
    if (s.load > 0 && Imax > 0)
    {
        s.sublimation = std::min(s.load, Sublimation(s, Imax, SWa, Sh));
        s.load = std::max(0.0, s.load - s.sublimation);
    }
    double liquid = 0, solid = 0;
    if (s.Tair > snowphys::kMelt)
    {
        const double M =
            snowphys::CanopyMeltRate(static_cast<int>(s.dtSeconds), s.Tair, s.snowAlbedo,
                                     s.shortwave, 0, s.meltFactorT, s.meltFactorRad);
        // Unloading is 3.3 times the melt, and 1/3.3 of it leaves as water: M = 1 mm gives 3.3 mm,
        // 1 mm liquid and 2.3 mm solid. The load caps it.
        const double U = std::min(s.load, 3.3 * M);
        if (U > 0)
        {
            s.relHumidity = 100;
            s.load -= U;
            liquid = U * 0.30303030303030304;
            solid = U - liquid;
        }
    }
    s.rainOut += liquid;
    // caught is signed, so a load that shrank during loading returns the difference to the snow
    // reaching the ground.
    s.snowOut = s.snowOut - caught + solid;
    // The exact comparison works because the cap on U and the limit at 0 both leave an exact zero.
    // The next snow then starts from the values of a bare canopy.
    if (s.load == 0)
    {
        s.snowAlbedo = s.albedoMin;
        s.snowAge = 0;
    }
}

double CanopyEnergyResidual(CanopySnowState& s)
{
    const double Lsky =
        snowphys::IncomingLongwave(s.TairAbove, s.relHumidityAbove, s.precipStep, s.cloudCover);
    s.longwave = Lsky;
    const double SWc =
        snowphys::CanopyShortwaveAbsorbed(s.lai, s.shortwaveAbove, s.canopyAlbedo, s.groundAlbedo);
    double Ts = s.snowSurfaceT;
    if (!(Ts > -9999))
    {
        Ts = s.Tair - 0.5;
        if (Ts == -9999)
            Ts = 273.16;
    }
    const double LWc = snowphys::CanopyLongwaveNet(s.lai, Ts, s.Tcanopy, Lsky);
    const double H = s.rhoAir * s.cpAir * (s.Tcanopy - s.TairAbove) /
                     snowphys::AerodynamicResistance(s.canopyHeight, s.windAbove);
    const double G =
        snowphys::CanopyHeatStorage(s.Tcanopy, s.TcanopyOld, s.lai, s.canopyHeight, s.dtSeconds);
    return SWc + LWc - H - G;
}

// Needs CanopySnowStep first, which stores the temperature, humidity and wind above the canopy
// that the residual reads.
void SolveCanopySnowTemperature(CanopySnowState& s)
{
    s.Tcanopy = 240;
    const double rlo = CanopyEnergyResidual(s);
    s.Tcanopy = 350;
    const double rhi = CanopyEnergyResidual(s);
    if (rlo * rhi >= 0)
    {
        s.Tcanopy = s.Tair;
        CanopyEnergyResidual(s);
        s.energyResidual = 666;
    }
    else
    {
        double lo = 240, hi = 350, mid = lo, e = rlo;
        for (int i = 0; i < 300; ++i)
        {
            mid = (lo + hi) / 2;
            s.Tcanopy = mid;
            e = CanopyEnergyResidual(s);
            if (std::fabs(e) < 1)
                break;
            // A sign opposite to that of the residual at 240 K puts the root below mid. Starting
            // from 110 K, the interval falls under 1e-8 K after 34 halvings, well before the
            // loop's limit.
            if (e * rlo < 0)
                hi = mid;
            else
                lo = mid;
            if (hi - lo <= 1e-8)
                break;
        }
        s.Tcanopy = mid;
        s.energyResidual = e;
    }
    s.TcanopyMinusTair = s.Tcanopy - s.TairAbove;
    double fc = 0;
    if (s.lai > 0)
        fc = std::clamp(0.35 + 0.29 * std::log(s.lai), 0.0, 1.0);
    // Blends the sky's long-wave, left in the field by the last residual call, with the canopy's
    // own emission.
    s.longwave = (1 - fc) * s.longwave + fc * 5.5566e-8 * Fourth(s.Tcanopy);
}

} // namespace canopy
