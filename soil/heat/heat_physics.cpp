#include "soil/heat/heat_physics.h"

#include <algorithm>
#include <cmath>
#include <limits>

// Conductivity of air in the pores, W/(m K).
static constexpr double kAirConductivity = 0.0262;
// Volumetric heat capacity of water carried by the water fluxes, J/(m3 K).
static constexpr double kWaterVolumetricCapacity = 4187000.0;

// The logarithm the conductivity takes for a constituent's conductivity x: ln x, and for 0 the
// lowest double, so that 0^0 stays 1 and 0^a (a > 0) 0 through the exponential.
static double ConductivityLog(double x)
{
    return x == 0 ? std::numeric_limits<double>::lowest() : std::log(x);
}

// ThermalConductivity with the logarithms of ld, lw and li given, inlined into the per-level
// loop of LayerThermalConductivityCached. The products of powers are one exponential of the sum of the
// exponents times the logarithms; the nearly saturated unfrozen level's powers are those of the
// power form (its conductivity is a constant of the level, which the column step keeps).
[[gnu::always_inline]] static inline double ConductivityByLogs(double p, double w, double s,
                                                               double ld, double lw, double logLd,
                                                               double logLw, double logLi)
{
    const double g = std::min(1.0, 1 - p + w);
    if (g < 1e-5)
        return ld;
    if (p - w < 0.01)
    {
        if (s < 0.99)
            return std::exp((1 - p) * logLd + w * s * logLw + w * (1 - s) * logLi);
        return std::pow(ld, 1 - p) * std::pow(lw, p);
    }
    const double air = kAirConductivity * (p - w);
    if (s < 0.99)
        return g * std::exp(((1 - p) * logLd + w * s * logLw + w * (1 - s) * logLi) / g) + air;
    return g * std::exp(((1 - p) * logLd + w * s * logLw) / g) + air;
}

double ThermalConductivity(double p, double w, double s, double ld, double lw, double li)
{
    return ConductivityByLogs(p, w, s, ld, lw, ConductivityLog(ld), ConductivityLog(lw),
                              ConductivityLog(li));
}

void LayerThermalConductivity(int top, int N, int nsnow, double* lambda, const double* thetaSat,
                              const double* theta, const double* SE, const double* lamDry,
                              double lw, double li)
{
    for (int j = -nsnow + 1; j <= top; ++j)
        lambda[j] = kAbsentLevel;
    for (int j = top + 1; j <= N; ++j)
        lambda[j] = ThermalConductivity(thetaSat[j], theta[j], SE[j], lamDry[j], lw, li);
}

// The logarithms of lw and li in the memory c, taken again only when lw or li differ from
// those they belong to.
static void RememberConstituentLogs(double lw, double li, ConductivityCache& c)
{
    if (!(lw == c.logWaterOf))
    {
        c.logWater = ConductivityLog(lw);
        c.logWaterOf = lw;
    }
    if (!(li == c.logIceOf))
    {
        c.logIce = ConductivityLog(li);
        c.logIceOf = li;
    }
}

// Level j of LayerThermalConductivityCached: lambda[j] kept when the water content and unfrozen
// share are those of its last value, else computed (with the nearly saturated unfrozen level's
// conductivity and ln ld taken from the memory when they belong to the level's constants).
// With eagerLogs, c.logDry[j] is ln ld already (the caller keeps it so), and is not checked.
template <bool eagerLogs = false>
[[gnu::always_inline]] static inline void
LevelConductivityCached(int j, double p, double w, double s, double ld, double lw, double logLw,
                        double logLi, double* lambda, ConductivityCache& c)
{
    if (w == c.lambdaTheta[j] && s == c.lambdaSE[j])
        return;
    c.lambdaTheta[j] = w;
    c.lambdaSE[j] = s;
    // A nearly saturated unfrozen level (ConductivityByLogs's branch): ld^(1-p) lw^p
    // depends on the level's constants alone.
    if (p - w < 0.01 && !(s < 0.99) && !(std::min(1.0, 1 - p + w) < 1e-5))
    {
        if (!(p == c.satP[j] && ld == c.satLd[j]))
        {
            c.satLambda[j] = std::pow(ld, 1 - p) * std::pow(lw, p);
            c.satP[j] = p;
            c.satLd[j] = ld;
        }
        lambda[j] = c.satLambda[j];
        return;
    }
    if (!eagerLogs && !(ld == c.logDryOf[j]))
    {
        c.logDry[j] = ConductivityLog(ld);
        c.logDryOf[j] = ld;
    }
    lambda[j] = ConductivityByLogs(p, w, s, ld, lw, c.logDry[j], logLw, logLi);
}

void LayerThermalConductivityCached(int top, int last, double* lambda, const double* thetaSat,
                                    const double* theta, const double* SE, const double* lamDry,
                                    double lw, double li, ConductivityCache& c)
{
    RememberConstituentLogs(lw, li, c);
    const double logLw = c.logWater, logLi = c.logIce;
    for (int j = top + 1; j <= last; ++j)
        LevelConductivityCached(j, thetaSat[j], theta[j], SE[j], lamDry[j], lw, logLw, logLi,
                                lambda, c);
}

void LevelHeatProperties(int from, int to, const LevelHeatArrays& a, const LevelHeatConstants& k,
                         ConductivityCache& c)
{
    const double *T = a.T, *SE = a.SE, *theta = a.theta, *thetaSat = a.thetaSat,
                 *thetaRes = a.thetaRes, *lamDry = a.lamDry, *density = a.density,
                 *capacity = a.capacity;
    double *dSEdT = a.dSEdT, *lambda = a.lambda, *Cv = a.Cv;
    // Latent term and capacity first, in a loop without calls that keeps its constants in
    // registers; then the conductivity, whose exponential would make them spill.
    {
        const double latentHeat = k.latentHeat, rhoWater = k.rhoWater, cWater = k.cWater,
                     cIce0 = k.cIce0, cIce20 = k.cIce20;
        for (int j = from; j <= to; ++j)
        {
            const double w = theta[j], res = thetaRes[j];
            const double latent = w > res ? latentHeat * rhoWater * (w - res) * dSEdT[j] : 0.0;
            dSEdT[j] = latent;
            Cv[j] = LevelHeatCapacity(T[j], SE[j], w, latent, density[j], capacity[j], rhoWater,
                                      cWater, cIce0, cIce20);
        }
    }
    RememberConstituentLogs(k.lw, k.li, c);
    const double lw = k.lw, logLw = c.logWater, logLi = c.logIce;
    for (int j = from; j <= to; ++j)
        LevelConductivityCached<true>(j, thetaSat[j], theta[j], SE[j], lamDry[j], lw, logLw, logLi,
                                      lambda, c);
}

void RememberDryLogs(int from, int to, const double* lamDry, ConductivityCache& c)
{
    for (int j = from; j <= to; ++j)
        if (!(lamDry[j] == c.logDryOf[j]))
        {
            c.logDry[j] = ConductivityLog(lamDry[j]);
            c.logDryOf[j] = lamDry[j];
        }
}

void LatentHeatTerm(int top, int N, const double* theta, const double* thetaRes, double* dSEdT,
                    double latentHeat, double rhoWater)
{
    for (int j = top + 1; j <= N; ++j)
        dSEdT[j] = theta[j] > thetaRes[j]
                       ? latentHeat * rhoWater * (theta[j] - thetaRes[j]) * dSEdT[j]
                       : 0.0;
}

void LayerInterfaceFluxes(int top, int N, double* F, const double* lambda, const double* dz,
                          const double* T, double Tlow, double Tair, double nf, double Ts)
{
    const int a = top + 1;
    const double Tsurf = Ts > kAbsentLevel ? Ts : Tair * nf;
    F[top] = -2 * lambda[a] / dz[a] * (Tsurf - T[a]);
    for (int j = a; j <= N - 1; ++j)
        F[j] = -2 * lambda[j] * (T[j] - T[j + 1]) / (dz[j] + dz[j + 1]);
    F[N] = -2 * lambda[N] / dz[N] * (T[N] - Tlow);
}

void LayerFluxDivergence(int top, int N, double* inc, const double* F, const double* dz,
                         const double* Cv, double dts)
{
    for (int j = top + 1; j <= N; ++j)
        inc[j] = dts / (Cv[j] * dz[j]) * (F[j] - F[j - 1]);
}

double FirstLevelIncrement(int top, int N, const double* lambda, const double* dz, const double* T,
                           const double* Cv, double Tlow, double Tair, double nf, double Ts,
                           double dts)
{
    const int a = top + 1;
    const double Tsurf = Ts > kAbsentLevel ? Ts : Tair * nf;
    const double up = -2 * lambda[a] / dz[a] * (Tsurf - T[a]);
    const double down = a <= N - 1 ? -2 * lambda[a] * (T[a] - T[a + 1]) / (dz[a] + dz[a + 1])
                                   : -2 * lambda[N] / dz[N] * (T[N] - Tlow);
    return dts / (Cv[a] * dz[a]) * (down - up);
}

void ApplyLayerIncrements(int top, int N, double* Tnew, const double* T, const double* inc,
                          const double* F, double Tlow, double Tair, double Ts, bool limiter)
{
    for (int j = N; j >= top + 1; --j)
    {
        Tnew[j] += inc[j];
        if (!limiter)
            continue;
        const double U = j == top + 1 ? (Ts > kAbsentLevel ? Ts : Tair) : T[j - 1];
        const double D = j == N ? Tlow : T[j + 1];
        const bool upPositive = F[j - 1] >= 0;
        const bool downPositive = F[j] >= 0;
        if (upPositive && downPositive)
            Tnew[j] = std::min(Tnew[j], D);
        else if (upPositive)
            Tnew[j] = std::max(Tnew[j], std::min(D, U));
        else if (!downPositive)
            Tnew[j] = std::min(Tnew[j], U);
        else
            Tnew[j] = std::min(Tnew[j], std::max(D, U));
    }
}

void SolveTridiagonal(int first, int last, const double* sub, double* dia, const double* sup,
                      double* rhs, double* x)
{
    // The running pivot, right-hand side and solution stay in registers: each row waits on the
    // previous one only through its arithmetic, not through a store and a load.
    double d = dia[first], r = rhs[first];
    for (int j = first + 1; j <= last; ++j)
    {
        const double m = sub[j] / d;
        d = dia[j] - m * sup[j - 1];
        r = rhs[j] - m * r;
        dia[j] = d;
        rhs[j] = r;
    }
    double xj = r / d;
    x[last] = xj;
    for (int j = last - 1; j >= first; --j)
    {
        xj = (rhs[j] - sup[j] * xj) / dia[j];
        x[j] = xj;
    }
}

// SolveHeatImplicit without heat carried by water (method 11): the same arithmetic with the
// water terms at what they are then (no coupling by the fluxes, lat = 0: dia less 0 is dia, and
// Tw lat is Tw times 0). The coupling across a boundary has one numerator -2 dts lambda[j] and
// one sum of the thicknesses for the two rows it joins (row j's sup and row j + 1's sub), taken
// once; the first and last rows are taken apart from the loop, which then has no tests.
static void SolveConductionImplicit(int top, int N, const ImplicitHeatBoundary& b,
                                    const ImplicitHeatArrays& a)
{
    const int first = top + 1;
    const double dts = b.dts;
    const double* lambda = a.lambda;
    const double* Cv = a.Cv;
    const double* dz = a.dz;
    const double* T = a.T;
    const double rhsShift = b.Tw * 0.0;
    const double wtop = 2 * dts * lambda[first] / (dz[first] * dz[first] * Cv[first]);
    const double wbot = 2 * dts * lambda[N] / (dz[N] * dz[N] * Cv[N]);
    if (first == N)
    {
        // A single active level takes both boundaries in its one row.
        double dia = 1;
        dia += wtop;
        dia += wbot;
        double rhs = T[N] - rhsShift;
        rhs += wtop * b.Tb * b.nf;
        rhs += wbot * b.Tbot;
        a.sub[N] = 0;
        a.sup[N] = 0;
        a.dia[N] = dia;
        a.rhs[N] = rhs;
        a.Tnew[N] = rhs / dia;
        return;
    }
    const double c = -2 * dts;
    // Row first: no sub, the upper boundary.
    double num = c * lambda[first];
    double sum = dz[first] + dz[first + 1];
    double sup = num / (sum * dz[first] * Cv[first]);
    double d = 1 - sup + wtop;
    double r = T[first] - rhsShift + wtop * b.Tb * b.nf;
    a.sub[first] = 0;
    a.sup[first] = sup;
    a.dia[first] = d;
    a.rhs[first] = r;
    // The inner rows, eliminated as they are built (SolveTridiagonal's forward loop).
    for (int j = first + 1; j < N; ++j)
    {
        const double dzj = dz[j], cvj = Cv[j];
        const double sub = num / (sum * dzj * cvj);
        num = c * lambda[j];
        sum = dzj + dz[j + 1];
        const double supj = num / (sum * dzj * cvj);
        const double m = sub / d;
        d = 1 - sub - supj - m * sup;
        r = T[j] - rhsShift - m * r;
        a.sub[j] = sub;
        a.sup[j] = supj;
        a.dia[j] = d;
        a.rhs[j] = r;
        sup = supj;
    }
    // Row N: no sup, the lower boundary.
    const double sub = num / (sum * dz[N] * Cv[N]);
    const double m = sub / d;
    d = 1 - sub + wbot - m * sup;
    r = T[N] - rhsShift + wbot * b.Tbot - m * r;
    a.sub[N] = sub;
    a.sup[N] = 0;
    a.dia[N] = d;
    a.rhs[N] = r;
    double x = r / d;
    a.Tnew[N] = x;
    for (int j = N - 1; j >= first; --j)
    {
        x = (a.rhs[j] - a.sup[j] * x) / a.dia[j];
        a.Tnew[j] = x;
    }
}

void SolveHeatImplicit(int top, int N, const ImplicitHeatBoundary& b, const ImplicitHeatArrays& a)
{
    if (b.method < 12)
    {
        SolveConductionImplicit(top, N, b, a);
        return;
    }
    // The rows of the backward-Euler system are built and eliminated in one pass: row j's
    // couplings (independent divisions) are computed while the elimination of the rows above,
    // a chain of divisions, is still under way. Every entry and every step of the Thomas
    // elimination is the same arithmetic as building the whole matrix first and then calling
    // SolveTridiagonal.
    const int first = top + 1;
    const double dts = b.dts;
    const double* lambda = a.lambda;
    const double* Cv = a.Cv;
    const double* dz = a.dz;
    const double* q = a.wflux;
    const bool water = b.method >= 12;
    // Heat carried by water (methods 12 and above), upwind: water entering level j across a
    // boundary brings the temperature of the level (or boundary) it comes from. Each term is
    // k |q| with k = cw dts / (dz Cv), added to the coupling with the upstream side, so that dia
    // keeps 1 + the sum of all couplings.
    const auto k = [&](int j) { return kWaterVolumetricCapacity * dts / (dz[j] * Cv[j]); };
    double wtop = 2 * dts * lambda[first] / (dz[first] * dz[first] * Cv[first]);
    double wbot = 2 * dts * lambda[N] / (dz[N] * dz[N] * Cv[N]);
    if (water && q[top] < 0) // infiltration across the surface
        wtop -= q[top] * k(first);
    if (water && q[N] > 0) // upward flow from below the column
        wbot += q[N] * k(N);
    double d = 0, r = 0, supAbove = 0;
    for (int j = first; j <= N; ++j)
    {
        double sub = 0, sup = 0;
        if (j > first)
        {
            sub = -2 * dts * lambda[j - 1] / ((dz[j - 1] + dz[j]) * dz[j] * Cv[j]);
            if (water && q[j - 1] < 0) // downward flow from level j - 1 into j
                sub += q[j - 1] * k(j);
        }
        if (j < N)
        {
            sup = -2 * dts * lambda[j] / ((dz[j] + dz[j + 1]) * dz[j] * Cv[j]);
            if (water && q[j] > 0) // upward flow from level j + 1 into j
                sup -= q[j] * k(j);
        }
        const double lat = water ? a.wlat[j] * kWaterVolumetricCapacity * dts / (dz[j] * Cv[j]) : 0;
        double dia = 1 - sub - sup - lat;
        double rhs = a.T[j] - b.Tw * lat;
        // A single active level takes both boundaries in its one row.
        if (j == first)
        {
            dia += wtop;
            rhs += wtop * b.Tb * b.nf;
        }
        if (j == N)
        {
            dia += wbot;
            rhs += wbot * b.Tbot;
        }
        a.sub[j] = sub;
        a.sup[j] = sup;
        // Thomas elimination of row j (SolveTridiagonal's forward loop).
        if (j == first)
        {
            d = dia;
            r = rhs;
        }
        else
        {
            const double m = sub / d;
            d = dia - m * supAbove;
            r = rhs - m * r;
        }
        a.dia[j] = d;
        a.rhs[j] = r;
        supAbove = sup;
    }
    double x = r / d;
    a.Tnew[N] = x;
    for (int j = N - 1; j >= first; --j)
    {
        x = (a.rhs[j] - a.sup[j] * x) / a.dia[j];
        a.Tnew[j] = x;
    }
}

double ImplicitBottomTemperature(bool heatFluxBoundary, double Tlower, double qgeo, double TN,
                                 double dzN, double lambdaN)
{
    return heatFluxBoundary ? TN + dzN * qgeo / (2 * lambdaN) : Tlower;
}

double LateralWaterTemperature(double Tair, bool hasSnowGrid, double snowSolid)
{
    return hasSnowGrid && snowSolid > 0 ? 0.0 : Tair;
}

int HeatSubStepCount(double a, double Tair, double Tk, double dts, double shortest, double longest)
{
    for (int n = 1;; ++n)
    {
        const double d = dts / n;
        const double b = std::fabs((Tair - Tk) * 0.25 * n);
        if ((a <= b || d <= shortest) && d <= longest)
            return n;
    }
}

double SurfaceNFactor(double landuseNf, double landuseFreezing, double landuseThawing,
                      double defaultFreezing, double defaultThawing, double Tair)
{
    if (landuseNf >= -9999)
        return landuseNf;
    if (Tair < 0)
        return landuseFreezing < -9999 ? defaultFreezing : landuseFreezing;
    return landuseThawing < -9999 ? defaultThawing : landuseThawing;
}

SnowSurfaceResult SnowSurfaceTemperature(const SnowSurfaceInputs& in)
{
    SnowSurfaceResult r;
    r.E = in.E;
    const double* T = in.T;
    const int k = in.top + 1;
    if (!(in.E != 0 || in.surftempK >= 273.16))
    {
        r.Ts = std::max(in.surftempK - 273.16, in.Tair - 13);
        r.nf = in.nfFreezing;
        return r;
    }
    if (in.E <= 0)
    {
        r.Ts = T[k];
        r.nf = 1;
        return r;
    }
    if (in.top >= -1)
    {
        const double m = 1000 * in.dz[k] * in.theta[k];
        const double a = m * in.SE[k];
        const double b = m * (1 - in.SE[k]);
        const double Emax = (337500 * a - (4187 * b + 2100 * a) * T[0]) / (60 * in.stepMinutes);
        if (r.E > Emax)
        {
            r.E = Emax;
            r.lowered = true;
        }
        r.Ts = in.dz[0] * r.E / (2 * in.lambda[k]) + T[0];
    }
    else
    {
        const double m1 = 1000 * in.dz[k] * in.theta[k];
        const double m2 = 1000 * in.dz[k + 1] * in.theta[k + 1];
        const double a1 = m1 * in.SE[k], b1 = m1 * (1 - in.SE[k]);
        const double a2 = m2 * in.SE[k + 1], b2 = m2 * (1 - in.SE[k + 1]);
        const double cw = in.cWater, ci = in.cIce0;
        const double mean = ((cw * a1 + ci * b1) * T[k] + (cw * a2 + ci * b2) * T[k + 1]) /
                            (cw * (a1 + a2) + ci * (b1 + b2));
        r.Ts = (in.dz[k] + in.dz[k + 1]) * r.E / (2 * in.lambda[k]) + mean;
    }
    r.Ts = std::min(std::max(r.Ts, 0.0), in.Tair + 13);
    r.nf = in.nfThawing;
    return r;
}

double FreezingTemperature(const double* v, int n, double seForStat)
{
    int j = n;
    if (n <= 1 || v[1] <= seForStat)
        j = 1;
    else
        for (int i = 1; i <= n; ++i)
            if (v[i] <= seForStat)
            {
                j = i;
                break;
            }
    return -j / (n / 10.0);
}

double ThawDepth(int N, const double* T, const double* Tf, const double* Hb, double Tlow)
{
    double depth = 0;
    for (int l = 1; l <= N - 1; ++l)
    {
        if (!(T[l] > Tf[l] && Tf[l] >= T[l + 1]))
            continue;
        const double zl = (Hb[l - 1] + Hb[l]) / 2;
        const double zn = (Hb[l] + Hb[l + 1]) / 2;
        const double z = zl + (T[l] - Tf[l]) / (T[l] - T[l + 1]) * (zn - zl);
        depth = z - Hb[0];
    }
    if (N >= 1 && T[N] > Tf[N] && Tlow <= Tf[N])
        depth = Hb[N] - Hb[0];
    return depth;
}

double FrozenLengthBelow(double za, double zb, double fa, double fb, double Ht)
{
    const double upper = std::min(za, Ht);
    if (upper <= zb || za <= zb)
        return 0;
    // f(z) = fa + (fb - fa) (za - z) / (za - zb); frozen where f <= 0.
    const auto f = [&](double z) { return fa + (fb - fa) * (za - z) / (za - zb); };
    // At upper = za, f is fa (f(za) = fa + 0, of fa's sign or zero; only the sign is used), so
    // a segment wholly below the table takes no division for it.
    const double fu = upper == za ? fa : f(upper);
    if (fu <= 0 && fb <= 0)
        return upper - zb;
    if (fu > 0 && fb > 0)
        return 0;
    // One crossing inside [zb, upper].
    const double z0 = za - fa / (fa - fb) * (za - zb);
    return fu <= 0 ? upper - z0 : z0 - zb;
}

double FrozenSoilBelowTable(int N, const double* T, const double* Tf, const double* Hb, double Ht,
                            double surfaceT, double Tlow)
{
    if (N < 1)
        return 0;
    const auto mid = [&](int l) { return (Hb[l - 1] + Hb[l]) / 2; };
    double length = FrozenLengthBelow(Hb[0], mid(1), surfaceT - Tf[0], T[1] - Tf[0], Ht);
    for (int l = N - 1; l >= 1; --l)
        length += FrozenLengthBelow(mid(l), mid(l + 1), T[l] - Tf[l], T[l + 1] - Tf[l + 1], Ht);
    length += FrozenLengthBelow(mid(N), Hb[N], T[N] - Tf[N], Tlow - Tf[N], Ht);
    return length;
}

double PlaceSnowRelease(double R, int N, double* theta, const double* thetaSat, const double* dz)
{
    const int levels = std::min(N, 2);
    for (int l = 1; l <= levels && R > 0; ++l)
    {
        const double room = std::max(0.0, (thetaSat[l] - theta[l]) * dz[l] * 1000);
        if (R < room)
        {
            theta[l] += R / (dz[l] * 1000);
            R = 0;
        }
        else
        {
            if (room > 0)
                theta[l] = thetaSat[l];
            R -= room;
        }
    }
    return std::max(0.0, R);
}

void SoilStartTemperatures(int N, const double* h, double Tlower, double Tair, double* T)
{
    T[0] = Tlower;
    const double depth = h[0] - h[N];
    for (int k = 1; k <= N; ++k)
    {
        if (!(depth > 0))
        {
            T[k] = Tair;
            continue;
        }
        const double x = (h[0] - 0.5 * (h[k - 1] + h[k])) / depth;
        T[k] = x * Tlower + (1 - x) * Tair;
    }
}

int SnowStartTemperatures(int Ns, const double* S, const double* D, const double* G, double T1,
                          double Tair, double nodata, double* Ts)
{
    int u = Ns + 1;
    if (S[Ns] > 0)
    {
        u = Ns;
        while (u > 1 && S[u - 1] > 0)
            --u;
    }
    if (u <= Ns)
    {
        const double E = D[u] + G[u] - G[Ns];
        for (int l = u; l <= Ns; ++l)
        {
            double x = l == u ? 0.5 * D[u] : D[u] + G[u] - 0.5 * (G[l] + G[l - 1]);
            x = E > 0 ? x / E : 0.0; // a pack without thickness takes the air temperature
            Ts[l] = std::min(0.0, x * T1 + (1 - x) * Tair);
        }
    }
    for (int l = 0; l <= u - 1 && l <= Ns; ++l)
        Ts[l] = nodata;
    return u;
}

void CloseDegreeDay(double& daily, long stepsInDay, double& freezing, double& thawing)
{
    const double m = stepsInDay > 0 ? daily / static_cast<double>(stepsInDay) : 0.0;
    if (m >= 0)
        thawing += m;
    else
        freezing -= m;
    daily = 0;
}

double SpinUpConductivity(double p, double w, double ld, double lwi)
{
    const double g = w + 1 - p;
    if (g < 1e-5)
        return ld;
    return g * std::pow(ld, (1 - p) / g) * std::pow(lwi, w / g) + kAirConductivity * (p - w);
}

int SpinUpReferenceDepthLevel(int N, const double* dz)
{
    double depth = 0;
    for (int l = 1; l <= N; ++l)
    {
        depth += dz[l];
        if (depth >= 1.0)
            return l;
    }
    return N;
}

double SpinUpTTOP(const SpinUpColumn& c)
{
    const int r = std::max(1, SpinUpReferenceDepthLevel(c.N, c.dz) / 3);
    const double Lt = SpinUpConductivity(c.thetaSat[r], c.theta[r], c.lamDry[r], c.lw);
    const double Lf = SpinUpConductivity(c.thetaSat[r], c.theta[r], c.lamDry[r], c.li);
    return (Lt * c.nfThawing * c.thawingDD - Lf * c.nfFreezing * c.freezingDD) /
           (Lf * c.years * 365);
}

void SpinUpProfile(const SpinUpColumn& c, double* T)
{
    if (c.N < 1)
        return;
    const double ttop = SpinUpTTOP(c);
    const auto lambda = [&](int l, bool thawed)
    { return SpinUpConductivity(c.thetaSat[l], c.theta[l], c.lamDry[l], thawed ? c.lw : c.li); };
    if (ttop >= 0)
    {
        T[1] = c.Tann;
        for (int m = 2; m <= c.N; ++m)
            T[m] = T[m - 1] + c.dz[m] * c.qg / lambda(m, true);
        return;
    }
    const int k = SpinUpReferenceDepthLevel(c.N, c.dz);
    T[k] = ttop;
    for (int l = k + 1; l <= c.N; ++l)
        T[l] = T[l - 1] + c.dz[l] * c.qg / lambda(l, T[l - 1] > 0);
    const double hk = c.h[k], h0 = c.h[0];
    for (int l = k - 1; l >= 0; --l)
        T[l] = hk == h0 ? ttop : ttop + (c.Tann - ttop) * (c.h[l] - hk) / (h0 - hk);
}

int HeatStepsPerWaterStep(int nHeat, int& nWater)
{
    if (nHeat <= nWater)
        return 1;
    if (nHeat <= 2 * nWater)
    {
        nWater = nHeat;
        return 1;
    }
    return nHeat / nWater + 1;
}
