#pragma once
// Heat conduction with freezing and thawing in one soil column, on plain numbers.
//
// Column conventions (as the water kernels, soil/column/unsatzon_column.h): soil layers 1
// (uppermost) to N; with layered snow the snow layers take the indices -nsnow+1 .. 0 above them.
// `top` is the index of the level above the first active level (0 without snow, -k with k snow
// levels holding snow), so the active levels are top+1 .. N. Temperatures in degC, conductivities
// in W/(m K), volumetric heat capacities in J/(m3 K), thicknesses and heights in m, conductive heat
// fluxes F[j] across the lower boundary of level j in W/m2, positive upward (F[top] crosses the
// upper boundary of the first active level). Water fluxes are those of the water kernels: q[j]
// across the lower boundary of level j, m/s, positive upward.
//
// Threads: every function writes only its arguments; none allocates, throws or logs, so they run
// inside the parallel row loop of the column step.

#include <array>
#include <limits>

// Marks an absent snow level (thickness, density, water content, temperature).
inline constexpr double kAbsentLevel = -9999.0;

// --- conductivity and capacity ------------------------------------------------------------------

// Thermal conductivity of one level (W/(m K)) from porosity p (theta_sat), total water content w,
// unfrozen share s of the water, the dry conductivity ld and those of water lw and ice li: the
// geometric mean of the constituents (Johansen, 1975; Farouki, 1981) weighted by the solid and
// water fractions, plus the conductivity of air (0.0262) times the air-filled pores for an
// unsaturated level. g = 1 - p + w (at most 1) below 1e-5 (no solids, no water): ld.
// The product of powers ld^a lw^b li^c is taken as one exponential, exp(a ln ld + b ln lw +
// c ln li), within a few units in the last place of the powers (the exponents lie within a few
// units of 0 for conductivities of 0.1 to 10 W/(m K)); a nearly saturated unfrozen level keeps
// ld^(1-p) lw^p, which depends on the level's constants alone.
double ThermalConductivity(double p, double w, double s, double ld, double lw, double li);

// lambda[j] for j = top+1 .. N from thetaSat, theta, SE and the dry conductivity lamDry per
// level; the levels -nsnow+1 .. top (snow levels without snow) get kAbsentLevel.
void LayerThermalConductivity(int top, int N, int nsnow, double* lambda, const double* thetaSat,
                              const double* theta, const double* SE, const double* lamDry,
                              double lw, double li);

// The per-level memory of LayerThermalConductivityCached (arrays indexed like the column; a
// not-a-number key matches nothing): the water content and unfrozen share lambda[j] belongs to,
// ln ld with the dry conductivity it belongs to, and the conductivity of a nearly saturated
// unfrozen level, ld^(1-p) lw^p, with the porosity and dry conductivity it belongs to; besides
// ln lw and ln li with the conductivities they belong to.
struct ConductivityCache
{
    double* lambdaTheta = nullptr;
    double* lambdaSE = nullptr;
    double* logDry = nullptr;
    double* logDryOf = nullptr;
    double* satLambda = nullptr;
    double* satP = nullptr;
    double* satLd = nullptr;
    double logWater = 0, logIce = 0;
    double logWaterOf = std::numeric_limits<double>::quiet_NaN(),
           logIceOf = std::numeric_limits<double>::quiet_NaN();
    // The seven arrays, for a caller that carves them out of one block.
    std::array<double**, 7> Arrays()
    {
        return {&lambdaTheta, &lambdaSE, &logDry, &logDryOf, &satLambda, &satP, &satLd};
    }
    // The keys that belong to the level's constants (dry conductivity, porosity), set to not a
    // number for the levels [from, to) of a new block.
    void ForgetConstants(int from, int to)
    {
        for (int j = from; j < to; ++j)
            logDryOf[j] = satP[j] = satLd[j] = std::numeric_limits<double>::quiet_NaN();
    }
};

// lambda[j] for j = top+1 .. last as LayerThermalConductivity gives it, to the last bit: a level
// whose water content and unfrozen share are those of its last conductivity keeps it; the
// logarithms are taken once per dry conductivity and level (and once for lw and li), a nearly
// saturated unfrozen level's conductivity once per porosity and dry conductivity. lw is the same
// at every call with one cache; the water content keys are set to not-a-number when a level's
// porosity or dry conductivity may have changed (a new cell).
void LayerThermalConductivityCached(int top, int last, double* lambda, const double* thetaSat,
                                    const double* theta, const double* SE, const double* lamDry,
                                    double lw, double li, ConductivityCache& cache);

// Latent part of the apparent heat capacity: dSEdT[j] (in: dSE/dT, 1/K; out: J/(m3 K)) becomes
// latentHeat * rhoWater * (theta - thetaRes) * dSE/dT where theta > thetaRes, else 0, for
// j = top+1 .. N.
void LatentHeatTerm(int top, int N, const double* theta, const double* thetaRes, double* dSEdT,
                    double latentHeat, double rhoWater);

// Volumetric heat capacity of one level, J/(m3 K): rhoDry cDry + (SE cWater + (1 - SE) cIce(T))
// rhoWater theta + latent, with cIce blending from cIce0 at 0 degC to cIce20 at -20 degC:
// cIce = (T / -20) cIce20 + (1 + T / 20) cIce0. Inline: the column step takes it per level and
// heat sub-step.
inline double LevelHeatCapacity(double T, double SE, double theta, double latent, double rhoDry,
                                double cDry, double rhoWater, double cWater, double cIce0,
                                double cIce20)
{
    double cIce;
    if (T < -20)
        cIce = cIce20;
    else if (T >= 0)
        cIce = cIce0;
    else
    {
        // One division: T / -20 is -(T / 20) exactly (a correctly rounded quotient changes
        // only its sign with the divisor's), so (T / -20) cIce20 + (1 + T / 20) cIce0 is
        // (1 + q) cIce0 - q cIce20 with q = T / 20, to the last bit.
        const double q = T / 20;
        cIce = (1 + q) * cIce0 - q * cIce20;
    }
    return rhoDry * cDry + (SE * cWater + (1 - SE) * cIce) * rhoWater * theta + latent;
}

// What LevelHeatProperties needs besides the column arrays: the conductivities of water and ice
// (W/(m K)), the latent heat of fusion (J/kg), the density of water (kg/m3) and the heat
// capacities of water and of ice at 0 and -20 degC (J/(kg K)).
struct LevelHeatConstants
{
    double lw = 0.5562, li = 2.33;
    double latentHeat = 334000, rhoWater = 1000;
    double cWater = 4187, cIce0 = 2090, cIce20 = 1940;
};

// The column arrays of LevelHeatProperties, indexed like the column. density and capacity are
// the dry density and heat capacity of the solids per level.
struct LevelHeatArrays
{
    const double* T = nullptr;
    const double* SE = nullptr;
    const double* theta = nullptr;
    const double* thetaSat = nullptr;
    const double* thetaRes = nullptr;
    const double* lamDry = nullptr;
    const double* density = nullptr;
    const double* capacity = nullptr;
    double* dSEdT = nullptr; // in: dSE/dT (1/K); out: the latent term (J/(m3 K))
    double* lambda = nullptr;
    double* Cv = nullptr;
};

// The heat properties of levels from..to, to the last bit what LayerThermalConductivityCached
// (lambda, with its memory c), LatentHeatTerm (dSEdT) and LevelHeatCapacity (Cv, with the
// latent term) give over them one after another (each level's three values depend on that
// level's inputs alone). The logarithms of the dry conductivities must be in the memory
// already (RememberDryLogs over the levels, whenever lamDry may have changed).
void LevelHeatProperties(int from, int to, const LevelHeatArrays& a, const LevelHeatConstants& k,
                         ConductivityCache& c);

// ln lamDry[j] into c.logDry[j] for j = from..to, for the levels whose dry conductivity is not
// the one their logarithm belongs to.
void RememberDryLogs(int from, int to, const double* lamDry, ConductivityCache& c);

// --- explicit step -----------------------------------------------------------------------------

// F[top .. N]: the top boundary at Ts (when Ts > -9999) or at Tair * nf, half a level above the
// first level's centre; inner boundaries with the upper level's conductivity over the distance of
// the centres; the bottom at Tlow, half a level below the centre of level N.
void LayerInterfaceFluxes(int top, int N, double* F, const double* lambda, const double* dz,
                          const double* T, double Tlow, double Tair, double nf, double Ts);

// inc[j] = dts / (Cv[j] dz[j]) (F[j] - F[j-1]) for j = top+1 .. N; dts in whole seconds.
void LayerFluxDivergence(int top, int N, double* inc, const double* F, const double* dz,
                         const double* Cv, double dts);

// inc[top+1] of LayerInterfaceFluxes and LayerFluxDivergence to the last bit (the same
// arithmetic), from the conductivity and capacity of level top+1 alone.
double FirstLevelIncrement(int top, int N, const double* lambda, const double* dz, const double* T,
                           const double* Cv, double Tlow, double Tair, double nf, double Ts,
                           double dts);

// Tnew[j] += inc[j] for j = N down to top+1. With the limiter, a level heated (cooled) across its
// boundaries does not overshoot the neighbour temperatures of T (the upper neighbour of the first
// level is Ts, or Tair when Ts is -9999; the lower one of level N is Tlow).
void ApplyLayerIncrements(int top, int N, double* Tnew, const double* T, const double* inc,
                          const double* F, double Tlow, double Tair, double Ts, bool limiter);

// --- implicit step -----------------------------------------------------------------------------

// Solves a tridiagonal system sub[j] x[j-1] + dia[j] x[j] + sup[j] x[j+1] = rhs[j] for
// j = first .. last (Thomas algorithm: forward elimination, back substitution). dia and rhs are
// overwritten; sub[first] and sup[last] are not read.
void SolveTridiagonal(int first, int last, const double* sub, double* dia, const double* sup,
                      double* rhs, double* x);

// What one implicit heat step of a column needs besides its arrays.
struct ImplicitHeatBoundary
{
    double dts = 0;  // step length, s
    double nf = 1;   // n-factor of the surface
    double Tb = 0;   // surface temperature before the n-factor (the column step's Ts), degC
    double Tbot = 0; // temperature below the column, degC (ImplicitBottomTemperature)
    double Tw = 0;   // temperature of water exchanged laterally, degC
    int method = 11; // 11 conduction only; 12 and above with heat carried by water
};

// The column arrays of one implicit step (indices as the column; work arrays sized alike).
struct ImplicitHeatArrays
{
    const double* lambda = nullptr;
    const double* Cv = nullptr;
    const double* dz = nullptr;
    const double* T = nullptr;
    const double* wlat = nullptr;  // lateral water exchange, m/s, negative = entering the level
    const double* wflux = nullptr; // vertical water flux q, m/s, positive upward
    double* sub = nullptr;
    double* dia = nullptr;
    double* sup = nullptr;
    double* rhs = nullptr;
    double* Tnew = nullptr;
};

// One backward-Euler step of heat conduction over levels top+1 .. N (Tnew out). With method 12
// and above, water entering a level from a neighbour brings that neighbour's temperature (at the
// surface nf Tb, from below Tbot; upwind), and laterally entering water brings Tw.
void SolveHeatImplicit(int top, int N, const ImplicitHeatBoundary& b, const ImplicitHeatArrays& a);

// Temperature below the column for the implicit step: Tlower, or with the heat-flux boundary
// TN + dzN qgeo / (2 lambdaN) (qgeo in W/m2, positive upward).
double ImplicitBottomTemperature(bool heatFluxBoundary, double Tlower, double qgeo, double TN,
                                 double dzN, double lambdaN);

// Water temperature of the lateral exchange: 0 under a snow cover (snowSolid > 0), else Tair.
double LateralWaterTemperature(double Tair, bool hasSnowGrid, double snowSolid);

// --- heat sub-steps, n-factor, surface temperature ------------------------------------------

// Number of heat sub-steps of a cell from the trial explicit step over dts seconds: a = |increment
// of the first active level|, Tk its temperature after the trial; the first n = 1, 2, ... with
// (a <= |(Tair - Tk) 0.25 n| or dts / n <= shortest) and dts / n <= longest.
int HeatSubStepCount(double a, double Tair, double Tk, double dts, double shortest, double longest);

// n-factor of the surface: the land use's value for the date; when below -9999 the land use's
// freezing (Tair < 0) or thawing factor, and the configured one when that is below -9999 too.
double SurfaceNFactor(double landuseNf, double landuseFreezing, double landuseThawing,
                      double defaultFreezing, double defaultThawing, double Tair);

// What the surface temperature over a layered snow pack needs of the cell.
struct SnowSurfaceInputs
{
    double E = 0;              // "EnergyBalance", W/m2
    double surftempK = 0;      // surface temperature of the snow model, K
    double Tair = 0;           // degC
    double stepMinutes = 60;   // time step of the model
    int top = 0;               // index above the first active level
    const double* T = nullptr; // column arrays (levels top+1, top+2, 0 read)
    const double* dz = nullptr;
    const double* theta = nullptr;
    const double* SE = nullptr;
    const double* lambda = nullptr;
    double cWater = 4187, cIce0 = 2090;
    double nfFreezing = 1, nfThawing = 1; // the configured n-factors
};

struct SnowSurfaceResult
{
    double Ts = 0;
    double nf = 1;
    double E = 0;         // the energy balance, lowered to Emax when it was above
    bool lowered = false; // E was lowered: the caller stores it in "EnergyBalance"
};

// Surface temperature and n-factor over a layered snow pack (the cell has snow and an
// "EnergyBalance" grid): a non-positive balance takes the first active level's temperature; a
// positive one conducts E through the top level (one level: E capped at the energy that melts the
// level within the step) or the top two levels, kept within 0 and Tair + 13; with E = 0 and a
// frozen snow surface its temperature, at least Tair - 13.
SnowSurfaceResult SnowSurfaceTemperature(const SnowSurfaceInputs& in);

// --- frost at the end of a cell ------------------------------------------------------------------

// Freezing temperature of a level (degC) from its table v[1..n] of the unfrozen share against
// temperature (entry j at -10 j / n degC): -j / (n / 10) for the first j with v[j] <= seForStat
// (1 when v[1] qualifies or n <= 1; n when none does).
double FreezingTemperature(const double* v, int n, double seForStat);

// Thaw depth (m, negative below the surface) of levels 1..N with freezing temperatures Tf and
// boundary heights Hb (Hb[0] the surface): the deepest crossing of a thawed level above a frozen
// one, interpolated between the level centres; the column bottom when T[N] > Tf[N] >= Tlow; 0
// otherwise.
double ThawDepth(int N, const double* T, const double* Tf, const double* Hb, double Tlow);

// Length (m) of soil below the height Ht at or below its freezing temperature: the upper half of
// level 1 (T from T[1] to surface nf Ts), the spans between the level centres and the lower half
// of level N (T from T[N] to Tlow), each with T and Tf linear between its ends.
double FrozenSoilBelowTable(int N, const double* T, const double* Tf, const double* Hb, double Ht,
                            double surfaceT, double Tlow);

// Frozen length of one segment from height za down to zb (za >= zb) with T - Tf linear from fa
// (at za) to fb (at zb), counting only the part below Ht.
double FrozenLengthBelow(double za, double zb, double fa, double fb, double Ht);

// Places water released by the snow pack (R, mm) into soil levels 1 and (when N >= 2) 2 up to
// saturation; returns what is left (mm, never below 0). A level already above saturation takes
// nothing and keeps its water.
double PlaceSnowRelease(double R, int N, double* theta, const double* thetaSat, const double* dz);

// --- start temperatures -------------------------------------------------------------------------

// Soil start profile: T[0] = Tlower; T[k], k = 1..N, linear in depth from Tair at the surface to
// Tlower at the column bottom, at the middle of level k (heights h[0..N]). A column of zero
// thickness takes Tair.
void SoilStartTemperatures(int N, const double* h, double Tlower, double Tair, double* T);

// Snow start profile of one cell over stack levels 0..Ns: S solid snow, D thickness, G geodetic
// height, T1 the soil temperature of layer 1. Returns upperIndexSnow U (Ns + 1 without snow in
// the bottom level); Ts[U..Ns] linear in depth below the pack top between Tair and T1 (at most 0),
// Ts[0..U-1] = nodata.
int SnowStartTemperatures(int Ns, const double* S, const double* D, const double* G, double T1,
                          double Tair, double nodata, double* Ts);

// --- temperature pre-spin-up ---------------------------------------------------------------------

// Closes a day of the degree-day sums: the mean m = daily / stepsInDay adds to thawing (m >= 0)
// or -m to freezing (m < 0), K days; daily is reset to 0.
void CloseDegreeDay(double& daily, long stepsInDay, double& freezing, double& thawing);

// Conductivity of a level for the pre-spin-up profiles (no unfrozen share): thawed with lwi the
// conductivity of water, frozen with that of ice; g = w + 1 - p (ld when g < 1e-5).
double SpinUpConductivity(double p, double w, double ld, double lwi);

// One column of the pre-spin-up (levels 1..N of the soil entry and the stacks, heights 0..N).
struct SpinUpColumn
{
    int N = 0;
    const double* dz = nullptr;           // thickness per level, m
    const double* thetaSat = nullptr;     // porosity per level
    const double* theta = nullptr;        // water content per level
    const double* lamDry = nullptr;       // dry conductivity per level, W/(m K)
    const double* h = nullptr;            // geodetic heights of levels 0..N, m
    double Tann = 0;                      // mean annual air temperature, degC
    double freezingDD = 0, thawingDD = 0; // K days over the whole period
    double years = 1;
    double nfFreezing = 1, nfThawing = 1;
    double qg = 0.06; // heat flux from below, W/m2
    double lw = 0.5562, li = 2.33;
};

// The level k whose cumulative thickness first reaches 1 m (N for a shallower column).
int SpinUpReferenceDepthLevel(int N, const double* dz);

// Temperature at the top of permafrost (the TTOP model of Smith and Riseborough, 1996):
// TTOP = (Lt nt TDD - Lf nf FDD) / (Lf years 365), Lt and Lf thawed and frozen conductivities of
// the reference level max(1, k / 3).
double SpinUpTTOP(const SpinUpColumn& col);

// Initial profile T[0..N]: with TTOP < 0 (permafrost) TTOP at level k, a geothermal gradient
// qg / lambda below it and a linear interpolation in height to Tann at level 0 above it; else
// Tann at level 1 rising with depth by dz qg / lambda (thawed); T[0] then stays.
void SpinUpProfile(const SpinUpColumn& col, double* T);

// --- heat and water sub-steps ------------------------------------------------------------------

// Combines nHeat heat sub-steps with nWater water sub-steps of one sub-step: returns the heat
// sub-steps per water sub-step (hpw) and may raise nWater to nHeat (when nHeat is at most twice
// nWater). Each heat sub-step then lasts dtW / hpw, so the heat integrated per sub-step is the
// sub-step itself.
int HeatStepsPerWaterStep(int nHeat, int& nWater);
