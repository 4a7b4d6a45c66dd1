#pragma once
// Snow and canopy physics on plain numbers: the split of precipitation into snow and rain, the
// ageing of the snow albedo, the vapour pressure, the long-wave radiation from the sky, the melt
// of canopy snow and the terms of the canopy energy balance. Stateless, allocation-free and
// safe on any thread.
//
// Units: temperatures in K unless a name says degC, relative humidity in %, vapour pressure in
// hPa, radiation in W/m2, water in mm, times in s.

namespace snowphys
{

// Stefan-Boltzmann constant, W/(m2 K4).
inline constexpr double kSigma = 5.67e-8;
// Von Karman constant.
inline constexpr double kVonKarman = 0.4;
// Melting point used by the canopy snow model, K.
inline constexpr double kMelt = 273.16;

// Splits the precipitation P (mm) by the temperature T (degC) around the threshold T0R (degC)
// with a linear transition zone of half width transzone (K): all rain above T0R + transzone,
// all snow at or below T0R - transzone. A zone of 0 is a sharp threshold at T0R.
void SplitRainSnow(double& snow, double& rain, double T, double T0R, double transzone, double P);

// Ageing of the snow albedo (in and out) and its age (days, in and out): a snowfall of more
// than 0.0001389 mm/s resets the albedo to albedoMin + freshIncrement and the age to 0;
// otherwise, when the age is above 0, the albedo decays exponentially towards albedoMin with
// rateWarm (1/day) at or above 273.16 K and rateCold below. The age then grows by dt / 86400.
// Returns the albedo.
double AgeAlbedo(double& albedo, double& age, double albedoMin, double freshIncrement,
                 double rateWarm, double rateCold, double snowfall, double T, double dt);

// Vapour pressure (hPa) at temperature T (K) and relative humidity rh (%): the WMO (2008) Magnus
// form, 6.112 exp(17.62 t / (t + 243.12)) over water at T >= 273.15 K, 6.112 exp(22.46 t /
// (t + 272.62)) over ice below, t = T - 273.15.
double VapourPressure(double T, double rh);

// Long-wave radiation from the sky (W/m2): Brunt-type clear-sky emissivity 0.61 + 0.05 sqrt(e)
// at T (K), raised by (1 + k c^2) for the cloud cover c (fraction); k = 0.24 with precipitation
// P (mm per step) not 0, else 0.2 for c >= 0.6, 0.08 for c <= 0.2 and 0.17 in between.
double IncomingLongwave(double T, double rh, double P, double c);

// Melt of canopy snow in a step of n whole seconds (mm): temperature index fT (mm/(K h)) on
// T - 273.16 plus radiation index fR (mm/(h W/m2)) on the absorbed short-wave (1 - albedo)
// (S + Sadd).
double CanopyMeltRate(int n, double T, double albedo, double S, double Sadd, double fT, double fR);

// Short-wave absorbed by the canopy (W/m2) with transmission tau = exp(-0.41 LAI), canopy albedo
// ac and ground albedo ag (one reflection from the ground back into the canopy).
double CanopyShortwaveAbsorbed(double lai, double S, double ac, double ag);

// Long-wave balance of the canopy (W/m2): sky and ground in, emission to both sides out, times
// the canopy's interception 1 - exp(-0.41 LAI). Ts the surface below, Tc the canopy (K).
double CanopyLongwaveNet(double lai, double Ts, double Tc, double Lsky);

// Aerodynamic resistance (s/m) between a canopy of height h (m) and the reference height 15 m:
// ln((15 - d) / z0)^2 / (k^2 u), d = 0.67 h, z0 = 0.123 h; a wind u of 0 counts as 0.01 m/s.
double AerodynamicResistance(double h, double u);

// Heat stored in the canopy per time (W/m2) when its temperature goes from Told to Tc (K) in dt
// seconds: biomass 0.001 LAI + 0.0015 h (m3/m2) of density 900 kg/m3 and heat capacity 2800
// J/(kg K).
double CanopyHeatStorage(double Tc, double Told, double lai, double h, double dt);

} // namespace snowphys
