#pragma once
// Per-cell physics of the snow model on plain numbers: the rain/snow share of the water input,
// the monthly and seasonal parameter values, the melt of the fourteen methods (temperature index,
// temperature-wind index, the two combination methods with radiation melt factor and refreezing,
// the energy balance with an iterated snow surface temperature), the release of melt water through
// the liquid holding capacity, and the snow albedo, age and snow-cover days.
//
// Units: water amounts in mm of water equivalent per cell (1 mm = 1 kg/m2); air temperatures in
// degC; snow pack and snow surface temperatures in K; vapour pressures and air pressure in hPa;
// fluxes in W/m2; the time step dt in minutes; spd the steps per day (1440 / dt).
//
// None of the functions allocates, fails or touches anything but its arguments: they run for
// every cell on many threads at once.

namespace snow
{

inline constexpr double kMeltingPointK = 273.16;
inline constexpr double kStefanBoltzmann = 5.67e-08;    // W/(m2 K4)
inline constexpr double kHeatCapacityWater = 4180.0;    // J/(kg K)
inline constexpr double kHeatCapacityIce = 2100.0;      // J/(kg K)
inline constexpr double kLatentSublimation = 2835500.0; // J/kg
inline constexpr double kLatentFusion = 337500.0;       // J/kg

// Snow share f of the water input (0..1) by the threshold temperature T0R and the half width of
// the transition zone: 0 above T0R + transzone, 1 at or below T0R - transzone, linear between.
double SnowShare(double T, double T0R, double transzone);

// The value of a monthly table (14 entries: 0 = December before, 1..12, 13 = January after) on
// day d of month m (daysOfMonth its length): linear between the mid-month points, so the table
// value holds on days 15 and 16.
double MonthlyValue(const double* table, int day, int month, int daysOfMonth);

// The day number of the seasonal sines: day + (month - 1) x (days of the current month), the
// day itself in January. This is deliberately not the day of the year (March 10 gives 72; it
// differs from the day of the year by -4 to +7 days and steps back from 31 January to
// 1 February): the calibrated radiation melt factors and glacier coefficients rely on it.
int SeasonalDayNumber(int day, int month, int daysOfCurrentMonth);
// mean + amplitude x sin((n - 80) x 2 pi / 365) with n the seasonal day number.
double SeasonalValue(double mean, double amplitude, int dayNumber);

// Saturation vapour pressure over ice after Magnus, hPa (t in degC).
double MagnusIce(double t);
// Saturation vapour pressure of the energy balance, hPa: over ice at or below 0 degC,
// 6.1071 exp(22.4429 t / (t + 272.44)), over water above, 6.1078 exp(17.08085 t / (t + 234.175)).
double SaturationVapourPressure(double t);
// The ice form alone (the surface search works below the melting point).
double SaturationOverIce(double t);
// Air pressure of the standard atmosphere at elevation z (m), hPa.
double AirPressure(double z);
// Dew point (degC) of vapour pressure e at air pressure p: the root of
// 6.112 exp(22.46 Td / (272.62 + Td)) = e (WMO-No. 8 over ice), taken through the specific
// humidity.
double DewPoint(double e, double p);
// Wet-bulb temperature (degC) by the psychrometer equation, searched in at most 15 passes from
// (Td + 2T) / 3 with a step that halves after each pass below e.
double WetBulb(double T, double Td, double e, double p);

// Snow albedo of snow age (days): min + (max - min) exp(k age), k = -0.05 above 0 degC,
// -0.12 otherwise.
double SnowAlbedo(double albedoMin, double albedoMax, double age, double T);

// Melt release: the melt actually taken, M' = min(solid, M), moves from the solid to the liquid
// storage; liquid above the holding capacity solid x cwh leaves as outflow (and as melt outflow
// when M' > 0). Returns M'. outflow and meltOutflow are set (0 when nothing leaves).
double ReleaseMelt(double M, double cwh, double& solid, double& liquid, double& outflow,
                   double& meltOutflow);

// The parameters of one cell computation (the model's fields and the day's values).
struct SnowParameters
{
    int method = 1; // 1..14
    double T0R = 0, transzone = 0, T0 = 0;
    double CRFR = 0;
    double DDF = 0, meltC0 = 0, meltC1 = 0, RMF = 0;
    double LWINcorr = 1, LWOUTcorr = 1, EnBalScaling = 1;
    double dt = 60;  // minutes
    double spd = 24; // steps per day
    double nodata = -9999;
    // Heat transfer and the layered snow model both on, for the ordinary surface: the pack
    // temperature and refreezing are left to the soil column.
    bool layeredHeat = false;
};

// The cell values one computation reads.
struct SnowCellInput
{
    double T = 0;     // air temperature, degC
    double w = 1;     // weight: 1, or the day or night fraction of a step over 720 minutes
    double P = 0;     // water input of the step, mm
    double extra = 0; // additional solid input (canopy unload), mm
    double u = 0;     // wind speed, m/s
    double RH = 0;    // relative humidity, fraction
    double Rg = 0;    // global radiation sum of the step (x 60 / dt gives W/m2)
    double albedo = 0;
    double cloud = 0; // cloudiness, fraction
    double z = 0;     // elevation, m
    double eObs = 0;  // observed vapour pressure, hPa (method 4)
    bool hasRadiationCorrection = false;
    double radiationCorrection = 1; // factor r of the radiation correction
    double depositionIndex = 0;
    bool hasSurfaceTemperature = false;
    double surfaceTemperature = 0; // below 100: degC, else K
    bool hasCanopyIR = false;
    double canopyIR = 0;   // W/m2
    bool lakeCell = false; // lakes on and the cell's lake code and ponding storage above 0
    bool glacierSurface = false;
    // On the glacier surface: the snow and rain of the ordinary call.
    double glacierSnow = 0, glacierRain = 0;
};

// The storages and working values a computation acts on (in and out).
struct SnowCellState
{
    double solid = 0, liquid = 0, total = 0; // mm
    double packTemp = 0, surfTemp = 0;       // K, or nodata
    double sublimation = 0;                  // mm, loss positive
    double energyBalance = 0;                // W/m2
};

// What a computation gives besides the changed state.
struct SnowCellResult
{
    double melt = 0;       // potential melt of the call, mm (already weighted)
    double snow = 0;       // snow part of the water input (unweighted), mm
    double rain = 0;       // rain part, mm
    double deposition = 0; // snow added to the water input by the deposition index, weighted, mm
    // The change of the solid storage by sublimation or deposition from the air (weighted; loss
    // negative) and by refreezing, for the water balance and the layered snow stack.
    double sublimationChange = 0;
    double refrozen = 0;
};

// One cell computation (one step, or one day or night part of a long step): rain and snow,
// accumulation (weighted by w), refreezing, sublimation and the potential melt of the method.
// The caller releases the melt (ReleaseMelt).
SnowCellResult ComputeSnowCell(const SnowParameters& p, const SnowCellInput& in, SnowCellState& s);

// The water balance of the storages: the solid and liquid storages change only by what this
// records: accumulation (snow + rain, weighted), sublimationChange and the melt release.

// The common tail of a cell: the snow-cover day (1 / spd above 5 mm, else 0) and the new snow age
// (reset by fresh snowfall of more than 1 mm on a snow cover of more than 5 mm at T <= T0R +
// transzone, else one step older).
double SnowCoverDay(double storage, double spd);
double NextSnowAge(double age, double T, double P, double storage, double T0R, double transzone,
                   double spd);

// Permafrost thaw (alpha sqrt(t)): snow-cover and snow-free day counters and the thaw depth.
struct PermafrostCell
{
    double coverDays = 0, freeDays = 0, thawDepth = 0, rootDepth = 0;
};
void UpdatePermafrost(PermafrostCell& cell, double storage, double thawCoefficient,
                      double maxSweSnowFree, double minSnowAgeRefreeze, double spd);

} // namespace snow
