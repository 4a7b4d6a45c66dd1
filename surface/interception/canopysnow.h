#pragma once
// Canopy snow model of a forest cell for one step, on a plain record: the snow the canopy
// catches, its sublimation and melt unloading, and the climate below the canopy (temperature,
// humidity, short-wave, long-wave, wind); optionally a canopy energy balance solved for the
// canopy temperature. The interception step fills one record per canopy cell and step from its
// grids, runs these operations and writes the results back (interzep_step.cpp).
//
// Water of a step closes on the record: precipStep = snowOut + rainOut + sublimation +
// (load - loadOld) after CanopySnowStep.
//
// Sources: interception of snow after Hedstrom and Pomeroy (1998, eq. 6, with the 0.7 of the
// maximum load as the unloading efficiency) and Pomeroy et al. (1998, sublimation of
// intercepted snow: exposure coefficient, particle sublimation after Thorpe and Mason (1966));
// short-wave extinction 0.41 LAI; wind below the canopy after Cionco (1965).

namespace canopy
{

// One cell and step. Units: K, %, W/m2, mm, s, m/s; see the comments.
struct CanopySnowState
{
    double Tair = 0;        // K; below the canopy after CanopySnowStep
    double rhoAir = 1.257;  // kg/m3
    double cpAir = 1005;    // J/(kg K)
    double TdayMean = 0;    // K, mean of the last day of steps
    double dTcanopy = 0;    // K, cooling of the canopy air (-2..2)
    double relHumidity = 0; // %; below the canopy after the step
    double precipStep = 0;  // mm per step, the water input
    double snowOut = 0;     // mm; snowfall in, snow reaching the ground out
    double rainOut = 0;     // mm; rain in, liquid water leaving the canopy out
    double shortwave = 0;   // W/m2; below the canopy after the step
    double windSpeed = 0;   // m/s; below the canopy after the step
    double longwave = 0;    // W/m2, below the canopy
    double cloudCover = 0;  // fraction
    double dtSeconds = 0;   // s
    double albedoMin = 0.1;
    double albedoFreshIncrement = 0.7;
    double ageRateWarm = 0.3; // 1/day
    double ageRateCold = 0.1; // 1/day
    double lai = 0;
    double canopyHeight = 10;     // m
    double meltFactorT = 0.025;   // mm/(K h)
    double meltFactorRad = 0.005; // mm/(h W/m2)
    double snowAlbedo = 0;
    double load = 0;        // mm after the step
    double loadOld = 0;     // mm at the start of the step
    double sublimation = 0; // mm per step
    double snowAge = 0;     // days
    // Energy balance only.
    double canopyAlbedo = 0;
    double groundAlbedo = 0;
    double snowSurfaceT = -9999; // K, -9999 unknown
    double Tcanopy = 0;          // K
    double TcanopyOld = 0;       // K
    double shortwaveAbove = 0;   // W/m2
    // Written by the step.
    double TairAbove = 0;        // K
    double relHumidityAbove = 0; // %
    double windAbove = 0;        // m/s
    double energyResidual = 0;   // W/m2
    double TcanopyMinusTair = 0; // K
};

// Latent heat of sublimation L_s (J/kg) and L_s M_w with the molar mass of water 0.01801 kg/mol
// (J/mol), as the sublimation of intercepted snow uses them.
inline constexpr double kLatentSublimation = 2835500;
inline constexpr double kLatentSublimationMolar = 51067.355;

// Saturation vapour density over ice (kg/m3) at T (K): 0.622 e_i / (R_d T) with e_i = 611.15
// exp(22.452 (T - 273.16) / (T - 0.61)) Pa and R_d = 287 J/(kg K).
double IceVapourDensity(double T);

// Canopy closure f = 0.55 + 0.29 ln(LAI), limited to 0..1 (0 without leaves).
double CanopyClosure(double lai);

// One step of the canopy snow, in place: albedo ageing, radiation, wind and humidity below the
// canopy, loading, sublimation, melt unloading. A canopy without leaves (lai <= 0) catches
// nothing and sublimates nothing.
void CanopySnowStep(CanopySnowState& s);

// Residual of the canopy energy balance (W/m2) at s.Tcanopy; sets s.longwave to the sky's
// long-wave above the canopy.
double CanopyEnergyResidual(CanopySnowState& s);

// Canopy temperature by bisection between 240 and 350 K (|residual| < 1 W/m2 or an interval of
// 1e-8 K, at most 300 halvings); without a sign change Tcanopy = Tair and energyResidual = 666.
// Sets Tcanopy, energyResidual, TcanopyMinusTair and the long-wave below the canopy.
void SolveCanopySnowTemperature(CanopySnowState& s);

} // namespace canopy
