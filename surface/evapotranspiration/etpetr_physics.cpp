/*
 * Turns weather and surface values of one cell into evaporation amounts, with no state of its own:
 * results leave by return value or reference. Saturation pressure, clear-sky radiation and the
 * sunshine threshold feed PrepareRadiation and the simple daily formulas. PenmanLayer is the one
 * function whose calls depend on each other: it runs from layer 1 downwards with the same
 * PenmanState for one part of the step, and each layer leaves the remaining energy there.
 */
#include "surface/evapotranspiration/etpetr_physics.h"

#include <algorithm>
#include <cmath>

namespace etp
{

int SolveQuadratic(double& x1, double& x2, double a, double b)
{
    const double d = a * a / 4.0 - b;
    if (d > 0)
    {
        const double root = std::sqrt(d);
        x1 = -a / 2.0 - root;
        x2 = -a / 2.0 + root;
        return 2;
    }
    if (d == 0)
    {
        x1 = x2 = -a / 2.0;
        return 1;
    }
    x1 = x2 = 0; // also for a NaN discriminant
    return 0;
}

double SaturationVapourPressure(double T)
{
    return 6.1078 * std::exp(17.269 * T / (T + 237.3));
}

namespace
{
bool InUnit(double x)
{
    return x >= 0 && x <= 1;
}
} // namespace

int SunshineThreshold(const double cs[4], double& x0)
{
    double x1 = 0;
    double x2 = 0;
    int roots = 0;
    if (cs[3] != 0)
        // Turning points of the cubic: roots of its derivative divided by 3 CS3.
        roots = SolveQuadratic(x1, x2, 2.0 * cs[2] / (3.0 * cs[3]), cs[1] / (3.0 * cs[3]));
    else if (cs[2] != 0)
        roots = SolveQuadratic(x1, x2, cs[1] / cs[2], cs[0] / cs[2]);
    else if (cs[1] != 0)
    {
        x1 = x2 = -cs[0] / cs[1];
        roots = 1;
    }
    else
        return 1;

    if (roots == 2)
    {
        // The larger candidate wins, so the smaller counts only when the larger lies outside. For
        // CS = 0.072, -0.808, 1.749, -0.239 the turning points are about 0.243 and 4.64, so x0 =
        // 0.243. On status 1 or 2 x0 keeps its old value.
        if (InUnit(x2))
            x0 = x2;
        else if (InUnit(x1))
            x0 = x1;
        else
            return 2;
        return 0;
    }
    if (roots == 1 && InUnit(x1))
    {
        x0 = x1;
        return 0;
    }
    return 2;
}

void MonthTable::Set(const double* twelve)
{
    for (int m = 1; m <= 12; ++m)
        v[m] = twelve[m - 1];
    Wrap();
}

// Must follow every change of slots 1 to 12: HamonMonthValue reads slot 0 for early January and
// slot 13 for late December.
void MonthTable::Wrap()
{
    v[0] = v[12];
    v[13] = v[1];
}

namespace
{
double Line(double x1, double y1, double x2, double y2, double x)
{
    return x2 == x1 ? y1 : y1 + (y2 - y1) * (x - x1) / (x2 - x1);
}
} // namespace

double HamonMonthValue(const MonthTable& t, int day, int month, int daysOfMonth)
{
    // Days 15 and 16 both yield the month's own value. With 1 for the previous month and 2 for
    // this one, day 3 gives 1 + 18 / 30 = 1.6.
    if (day <= 15)
        return Line(-15.0, t.v[month - 1], 15.0, t.v[month], day);
    return Line(16.0, t.v[month], daysOfMonth + 16.0, t.v[month + 1], day);
}

double HamonPotential(double pec, double dayShare, double es, double T, double stepMinutes)
{
    return 0.1651 * pec * 2.0 * dayShare * 216.7 * es / (T + 273.3) * stepMinutes / 1440.0;
}

double WendlingPotential(double G, double albedo, double fk, double T, double stepMinutes)
{
    // The formula holds for a day's radiation: the step's G at the rate of a day, the result the
    // step's share of a day (a daily step multiplies by exactly 1).
    const double daily = G * (1440.0 / stepMinutes);
    return ((1.1 - albedo) * 0.36 * daily + 93.0 * fk) * (T + 22.0) / (150.0 * (T + 123.0)) *
           stepMinutes / 1440.0;
}

double HaudeSaturation(double T)
{
    if (T < 0)
        return 6.11 * std::exp(22.46 * T / (T + 272.46));
    return 6.11 * std::exp(17.62 * T / (T + 243.12));
}

double HaudeHumidityFactor(bool haveHumidity, double rh, double vapourPressure, double es)
{
    if (haveHumidity)
        return 1.0 - rh;
    const double q = vapourPressure / es;
    if (q < 0)
        return 1.0;
    if (q > 1)
        return 0.0;
    return 1.0 - q;
}

double HaudePotential(double es, double fh, double g, double stepMinutes)
{
    // The cap applies to the daily value before scaling, so an hourly step yields at most 7 * 60 /
    // 1440 = 0.29 mm.
    return std::min(7.0, es * fh * g) * stepMinutes / 1440.0;
}

double ClearSkyRadiation(const double* cosZ, int n, double dh, double tau, double pressure)
{
    double sum = 0;
    // Index 0 is not read, and each cosine must be above 0 because it divides the exponent. With n
    // = 0 the sum is 0, which PrepareRadiation takes as no clear-sky value.
    for (int i = 1; i <= n; ++i)
        sum += 1367.0 * dh * std::pow(tau, pressure / (1013.0 * cosZ[i])) * cosZ[i];
    return sum;
}

double BarometricPressure(double z, double T)
{
    return 1013.0 * std::exp(-z / (7991.0 + 29.33 * T));
}

double Cloudiness(double x)
{
    if (x > 1)
        return 0;
    // The cap matters for small x, where the polynomial peaks near 1.03; at x = 1 it is still
    // 0.038, so no lower limit is needed between 0 and 1.
    return std::min(1.0, 0.997 + 0.4473 * x - 1.4059 * x * x);
}

namespace
{
double Cubic(const double* c, double x)
{
    return c[0] + c[1] * x + c[2] * x * x + c[3] * x * x * x;
}
} // namespace

RadiationResult PrepareRadiation(const RadiationInput& in)
{
    RadiationResult r;
    if (in.haveSunshine)
    {
        r.sunshine = in.sunshine;
        r.relative = Cubic(in.a, in.sunshine);
    }
    else if (in.clearSky > 0)
    {
        r.relative = std::clamp(in.radiation / in.clearSky, 0.0, 1.0);
        // The cubic can be positive again below its turning point (CS0 = 0.072 at x = 0), so
        // without the threshold a dark sky would get sunshine.
        r.sunshine = r.relative <= in.x0 ? 0.0 : std::clamp(Cubic(in.cs, r.relative), 0.0, 1.0);
    }
    const double a0 = in.a[0];
    // The correction acts on the direct share only. For measured radiation with cf = 1.2, a0 =
    // 0.25 and s = 0.5 the factor is 1 + 0.2 * 0.75 * 0.5 = 1.075.
    if (in.haveRadiation)
        r.global = in.haveCorrection
                       ? in.radiation * (1.0 + (in.correction - 1.0) * (1.0 - a0) * r.sunshine)
                       : in.radiation;
    else
        r.global = in.haveCorrection ? (a0 + (r.relative - a0) * in.correction) * in.clearSky
                                     : r.relative * in.clearSky;
    return r;
}

double AerodynamicResistance(double z0, double wind)
{
    // The two forms nearly meet at z0 = 2, where 4.72 ln(10)^2 is about 25.03.
    if (z0 > 2)
        return 25.0 / (1.0 + 0.54 * wind);
    const double l = std::log(20.0 / z0);
    return 4.72 * l * l / (1.0 + 0.54 * wind);
}

double CanopyResistance(bool day, bool openWater, double lai, double vcf, double rsc)
{
    // Without leaves or cover both denominators would be 0, hence the guard.
    if (lai > 0 && vcf > 0 && rsc > 0)
        return (day || openWater) ? rsc / (1.0 - std::pow(0.6, lai * vcf))
                                  : 1.0 / (4e-4 * lai * vcf);
    return rsc > 0 ? 2500.0 : 0.0;
}

PenmanResult PenmanLayer(const PenmanInput& in, PenmanState& state)
{
    const double T = in.T;
    const double L = 694.67 - 0.6589 * T;     // Wh/m2 per mm
    const double lambda = 2500.8 - 2.372 * T; // J/g
    const double t = T + 237.3;
    const double delta = 25029.0 * std::exp(17.26 * T / t) / (t * t); // hPa/K
    const double epsilon = delta / (1.6158 * in.pressure / lambda);

    // Energy entering the layer, mm.
    double R = state.stream;
    if (in.layer == 1)
    {
        if (in.netRadiation)
            R = in.radiation / L;
        else
        {
            const double k = T + 273.15;
            const double B = (in.a0 + (1.0 - in.a0) * in.sunshine) *
                             (0.48 - 0.065 * std::sqrt(std::max(in.ea, 0.0))) * in.share *
                             in.sigmaDt * k * k * k * k;
            R = in.day ? (in.shortwave - B) * 0.9 / L : -B / L;
        }
    }
    const double absorbed = R * in.vcf * (1.0 - std::exp(-in.k * in.lai));
    // A night loss makes R negative; the limit then hands 0, not a loss, to the layers below.
    state.stream = std::max(R - absorbed, 0.0);

    // Lower layers build on the raTop that layer 1 stored; layer 1 replaces this value with its
    // own.
    double ra = state.raTop + in.D * in.laiSum;
    if (in.layer == 1)
        ra = state.raTop = AerodynamicResistance(in.z0, in.wind);
    const double vpd = std::max(0.0, in.es - in.ea);
    const double K = in.share * in.stepMinutes * 60.0 * 0.216876 * vpd / (T + 273.15) / ra;
    const double rs = CanopyResistance(in.day, in.openWater, in.lai, in.vcf, in.rsc);
    const double energy = in.openWater ? absorbed + state.stream : absorbed;

    PenmanResult r;
    r.transpiration = (epsilon * energy + K) / (epsilon + 1.0 + rs / ra);
    if (!in.openWater)
    {
        r.interception = (epsilon * energy + K) / (epsilon + 1.0 + in.rsi / ra);
        // The stream is already reduced by this layer's absorption, so the soil gets only what
        // passed the whole canopy.
        if (in.lowest)
            r.soil = (epsilon * state.stream + K) / (epsilon + 1.0 + in.rss / ra);
    }
    return r;
}

double TakeFromSnow(double& storage, double& demand)
{
    // Storage 3 and demand 5 return 3 and leave demand 2, which the caller can carry to another
    // storage.
    if (demand > storage)
    {
        const double taken = storage;
        demand -= storage;
        storage = 0;
        return taken;
    }
    const double taken = demand;
    storage -= demand;
    demand = 0;
    return taken;
}

std::string LayerName(const std::string& name, int layer)
{
    const std::size_t slash = name.find_last_of('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = name.find_last_of('.');
    const std::string tag = "_Layer_" + std::to_string(layer);
    // A dot before start belongs to a directory: "out.d/etp" becomes "out.d/etp_Layer_2", while
    // "out/etp.grd" becomes "out/etp_Layer_2.grd".
    if (dot == std::string::npos || dot < start)
        return name + tag;
    return name.substr(0, dot) + tag + name.substr(dot);
}

} // namespace etp
