#pragma once
// Potential evapotranspiration of one cell on plain numbers: the saturation vapour pressure, the
// threshold of the sunshine relation, the monthly tables, the radiation preparation (clear-sky
// radiation, relative sunshine, corrected global radiation, cloudiness) and the methods of
// Hamon, Wendling and Haude.
//
// Units: water in mm per step, radiation in Wh/m2 per step, temperature in degC, vapour and air
// pressure in hPa, time step in minutes; relative humidity, sunshine and cloudiness are fractions.
// None of the functions allocates, fails or writes anything but its outputs: they are called for
// every cell from many threads at once.

#include <string>

namespace etp
{

// Real roots of x^2 + a x + b = 0 with D = a^2 / 4 - b: 2 roots (x1 < x2) when D > 0, 1 root
// (x1 = x2 = -a / 2) when D = 0, else 0 with x1 = x2 = 0 (a NaN discriminant counts as none).
int SolveQuadratic(double& x1, double& x2, double a, double b);

// Saturation vapour pressure over water, hPa: 6.1078 exp(17.269 T / (T + 237.3)) (Magnus form,
// Murray 1967).
double SaturationVapourPressure(double T);

// Threshold x0 of the relative global radiation below which the relative sunshine duration is 0,
// for the cubic s = CS0 + CS1 x + CS2 x^2 + CS3 x^3: the larger turning point (CS3 != 0) or root
// (CS3 = 0, CS2 != 0) within [0, 1], else the smaller one within [0, 1]; the root of the line
// when CS2 = CS3 = 0. Returns 0 with x0 set, 1 when CS1 = CS2 = CS3 = 0 (no relationship),
// 2 when no root lies in [0, 1].
int SunshineThreshold(const double cs[4], double& x0);

// A monthly table of 14 slots: 1..12 January to December, 0 repeats December, 13 January.
struct MonthTable
{
    double v[14] = {};
    // Fills slots 1..12 from twelve values and the two repeats.
    void Set(const double* twelve);
    void Wrap();
};

// The value of a day by linear interpolation between monthly values taken at the middle of
// their months: day <= 15 between (-15, m - 1) and (15, m); day > 15 between (16, m) and
// (daysOfMonth + 16, m + 1). Hamon's PEC.
double HamonMonthValue(const MonthTable& t, int day, int month, int daysOfMonth);

// Hamon (1961) in the form of Lu et al. (2005), eq. 2: 0.1651 PEC Ld rho_sat, with Ld = 2 f_d the
// daytime length in units of 12 hours and rho_sat = 216.7 es / (T + 273.3) the saturated vapour
// density (g/m3), es in hPa; scaled to the step (stepMinutes / 1440). mm per step.
double HamonPotential(double pec, double dayShare, double es, double T, double stepMinutes);

// Wendling (1975, after Turc): ((1.1 - albedo) 0.36 G_d + 93 fk) (T + 22) / (150 (T + 123)) mm
// per day, G_d in Wh/m2 per day (0.36 converts to J/cm2), fk the coast factor. G is the step's
// radiation (Wh/m2 per step): G_d = G 1440 / stepMinutes, and the step gets stepMinutes / 1440
// of the daily value, so that the steps of a day add up to the daily formula.
double WendlingPotential(double G, double albedo, double fk, double T, double stepMinutes);

// Haude's saturation vapour pressure at the 14-hour temperature, hPa: over ice below 0 degC
// (6.11 exp(22.46 T / (T + 272.46))), over water otherwise (6.11 exp(17.62 T / (T + 243.12)))
// (Sonntag 1990 constants).
double HaudeSaturation(double T);
// The humidity factor of Haude: 1 - RH when the relative humidity is given; else from q = e / es:
// 1 when q < 0, 0 when q > 1, else 1 - q.
double HaudeHumidityFactor(bool haveHumidity, double rh, double vapourPressure, double es);
// Haude (1955): min(7, es fh g) mm per day, scaled to the step.
double HaudePotential(double es, double fh, double g, double stepMinutes);

// Clear-sky global radiation of the daylight part of a step, Wh/m2: the sum over the daylight
// sub-intervals i = 1..n (cosZ[1..n], each dh hours) of 1367 dh tau^(p / (1013 cos Z_i)) cos Z_i.
double ClearSkyRadiation(const double* cosZ, int n, double dh, double tau, double pressure);
// Air pressure from elevation z (m) and temperature (degC) when none is measured, hPa:
// 1013 exp(-z / (7991 + 29.33 T)).
double BarometricPressure(double z, double T);

// Cloudiness from the relative global radiation x: 0 when x > 1, else
// min(1, 0.997 + 0.4473 x - 1.4059 x^2).
double Cloudiness(double x);

// The radiation preparation of one cell in a day step (the night step sets G = 0, s = SSDTemp,
// cloudiness 0.5 and x = 0 itself).
struct RadiationInput
{
    bool haveSunshine = false;
    bool haveRadiation = false;
    double sunshine = 0;  // relative sunshine duration of the cell
    double radiation = 0; // global radiation input RG, Wh/m2 per step
    double clearSky = 0;  // O, Wh/m2 per step (0 when not computed)
    bool haveCorrection = false;
    double correction = 1;      // radiation correction factor cf
    const double* a = nullptr;  // a0..a3
    const double* cs = nullptr; // CS0..CS3
    double x0 = 0;              // sunshine threshold
};
struct RadiationResult
{
    double sunshine = 0; // s
    double relative = 0; // x
    double global = 0;   // G, not yet limited
};
RadiationResult PrepareRadiation(const RadiationInput& in);

// --- Penman-Monteith over vegetation layers ---------------------------------------------------
// One part (night or day) of one vegetation layer of a cell: the combination equation of Monteith
// (1965) in the form of Allen et al. (1998), eq. 3, written with epsilon = Delta / gamma and the
// energy in mm of water: ET = (epsilon E + K) / (epsilon + 1 + r_s / r_a).
struct PenmanInput
{
    int layer = 1;             // 1 the top layer
    bool day = true;           // the day part (else the night part)
    bool netRadiation = false; // the radiation input is net radiation
    double radiation = 0;      // the cell's radiation input after the preparation, Wh/m2 per step
    double shortwave = 0;      // R_s, net shortwave radiation, Wh/m2 per step
    double a0 = 0.25;          // diffuse share of the sunshine relation
    double sunshine = 0;       // relative sunshine s
    double sigmaDt = 0;        // 5.67e-8 x the time step in hours
    double T = 0;              // temperature of the part, degC
    double share = 1;          // share f of the step
    double stepMinutes = 1440;
    double es = 0, ea = 0;  // saturation and actual vapour pressure, hPa
    double pressure = 1013; // hPa
    double wind = 0;        // m/s
    double lai = 0, vcf = 0, rsc = 0, rsi = 0, z0 = 0.1; // layer parameters (s/m, m)
    bool openWater = false;
    bool lowest = true;
    double rss = 0;    // soil surface resistance, s/m
    double k = 0.3;    // extinction coefficient of the canopy
    double D = 10;     // leaf-area scaling of the resistance below the top layer, s/m
    double laiSum = 0; // leaf-area index of the layers above
};
// What a layer hands down: the aerodynamic resistance of the top layer and the energy stream of
// the part (mm).
struct PenmanState
{
    double raTop = 0;
    double stream = 0;
};
struct PenmanResult
{
    double transpiration = 0; // mm per part
    double interception = 0;
    double soil = 0;
};
// Aerodynamic resistance of the top layer, s/m: 25 / (1 + 0.54 u) over tall roughness (z0 > 2 m),
// else 4.72 (ln(20 / z0))^2 / (1 + 0.54 u).
double AerodynamicResistance(double z0, double wind);
// Canopy resistance, s/m: by day (and on open water) r_sc / (1 - 0.6^(LAI VCF)), at night
// 1 / (4e-4 LAI VCF); without leaves or cover 2500 when r_sc > 0, else 0.
double CanopyResistance(bool day, bool openWater, double lai, double vcf, double rsc);
// The layer's transpiration, interception and (lowest layer) soil evaporation of one part;
// updates the stream of the part and, for the top layer, its aerodynamic resistance.
PenmanResult PenmanLayer(const PenmanInput& in, PenmanState& state);

// Evaporation of a demand (mm) from a snow storage (mm): what the storage can give is taken from
// both and returned; the storage never falls below 0, nor the demand.
double TakeFromSnow(double& storage, double& demand);

// "_Layer_<l>" before the last "." of the file-name part of name (after its last "/"), appended
// when that part has no ".".
std::string LayerName(const std::string& name, int layer);

} // namespace etp
