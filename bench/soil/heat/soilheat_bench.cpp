// One heat sub-step of the soil columns of an n x n grid of 10 layers: conductivity, latent term
// and heat capacity of every layer, then the explicit step (fluxes, divergence, limiter) or the
// implicit one (tridiagonal solve), in ns per cell and layer, at 1 thread and at the machine's
// threads; the temperatures of both runs are compared bit by bit.
//
// The columns: layers of 0.1 m, porosity 0.43, water contents varying from cell to cell, half
// of the columns partly frozen (unfrozen share 0.6), the surface at -5 degC over a profile from
// 2 to 8 degC, 10 minutes per step.
//
// Then the heat step as the column step runs it, at one thread, beside a reference written here
// from the equations over the same columns and steps. The columns are the example basin's: nine
// layers (2 x 0.1 m, 3 x 0.2 m, 4 x 0.3 m) of a loam (Carsel and Parrish, 1988), freezing-curve
// factor 1.22, the upper levels frozen, water contents differing from cell to cell and changing a
// little from one water sub-step to the next; an hour of a trial explicit step (the first level's
// increment, which counts the heat sub-steps) and two water sub-steps of one implicit heat
// sub-step each (1800 s, the longest heat step). The column step: the unfrozen share and its
// derivative from the soil's head tables, the conductivity with its per-level memory, latent term
// and capacity, the implicit step. The reference: the unfrozen share of van Genuchten's curve at
// the temperature taken as a head (Se = (1 + |a f T|^n)^-m, its derivative, by std::pow; the
// column step's shift of the curve with the water content left out), the conductivity
// as the geometric mean of the constituents by std::pow at every step, the same capacity and a
// Thomas solve of the backward-Euler step. Both are reported per cell, layer and heat sub-step,
// with their ratio, and the column step's share of its properties (all but the solve), in CPU
// time of the thread (the least of the repetitions).
//
//   soilheat_bench [cells per side (1000)] [repetitions (3)]

#include "bench/bench_harness.h"
#include "core/log/diaglog.h"
#include "core/process/parallel.h"
#include "soil/heat/heat_physics.h"
#include "tables/soil.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <time.h>
#include <vector>

namespace
{
constexpr int kLayers = 10;
constexpr int kStride = kLayers + 2; // levels 0..N+1 of one column

struct Grid
{
    int n = 0;
    std::vector<double> T; // n x n columns of kStride temperatures

    double* Column(int r, int c) { return T.data() + (std::size_t(r) * n + c) * kStride; }
};

void Fill(Grid& g, int n)
{
    g.n = n;
    g.T.assign(std::size_t(n) * n * kStride, 0.0);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
        {
            double* t = g.Column(r, c);
            for (int j = 1; j <= kLayers; ++j)
                t[j] = 2 + 6.0 * j / kLayers + 0.001 * ((r + c) % 7);
        }
}

// One heat sub-step of every column; explicit or implicit (method 11).
void Step(Grid& g, bool implicit)
{
    const int n = g.n;
    ForEachRow(0, n - 1,
               [&](int r)
               {
                   // Work arrays of the row, allocated once for its cells.
                   std::vector<double> block(14 * kStride, 0.0);
                   double* a[14];
                   for (int i = 0; i < 14; ++i)
                       a[i] = block.data() + i * kStride;
                   double *dz = a[0], *theta = a[1], *thetaSat = a[2], *thetaRes = a[3], *SE = a[4],
                          *dSEdT = a[5], *lambda = a[6], *Cv = a[7], *F = a[8], *inc = a[9],
                          *lamDry = a[10], *Tnew = a[11], *work = a[12], *zero = a[13];
                   double* sub = work; // implicit work arrays share the block below
                   std::vector<double> more(3 * kStride, 0.0);
                   double *dia = more.data(), *sup = dia + kStride, *rhs = sup + kStride;
                   for (int c = 0; c < n; ++c)
                   {
                       double* T = g.Column(r, c);
                       for (int j = 0; j <= kLayers + 1; ++j)
                       {
                           dz[j] = 0.1;
                           thetaSat[j] = 0.43;
                           thetaRes[j] = 0.05;
                           theta[j] = 0.2 + 0.02 * ((r * 7 + c + j) % 10);
                           SE[j] = (c % 2) ? 1.0 : 0.6;
                           dSEdT[j] = (c % 2) ? 0.0 : 0.3;
                           lamDry[j] = 0.58;
                       }
                       LayerThermalConductivity(0, kLayers, 0, lambda, thetaSat, theta, SE, lamDry,
                                                0.5562, 2.33);
                       LatentHeatTerm(0, kLayers, theta, thetaRes, dSEdT, 334000, 1000);
                       for (int j = 1; j <= kLayers; ++j)
                           Cv[j] = LevelHeatCapacity(T[j], SE[j], theta[j], dSEdT[j], 1500, 800,
                                                     1000, 4187, 2090, 1940);
                       if (!implicit)
                       {
                           LayerInterfaceFluxes(0, kLayers, F, lambda, dz, T, 8, -5, 1, -5);
                           LayerFluxDivergence(0, kLayers, inc, F, dz, Cv, 600);
                           std::memcpy(Tnew, T, sizeof(double) * kStride);
                           ApplyLayerIncrements(0, kLayers, Tnew, T, inc, F, 8, -5, -5, true);
                       }
                       else
                       {
                           ImplicitHeatBoundary b;
                           b.dts = 600;
                           b.Tb = -5;
                           b.Tbot = 8;
                           ImplicitHeatArrays h{lambda, Cv,  dz,  T,   zero, zero,
                                                sub,    dia, sup, rhs, Tnew};
                           SolveHeatImplicit(0, kLayers, b, h);
                       }
                       for (int j = 1; j <= kLayers; ++j)
                           T[j] = Tnew[j];
                   }
               });
}
} // namespace

namespace
{
// --- the column step's heat step against the reference ---------------------------------------

constexpr int kLevels = 9;
constexpr int kRow = kLevels + 2; // levels 0..N+1
constexpr double kFactor = 1.22, kLw = 0.5562, kLi = 2.33, kLatent = 334000, kRhoW = 1000;
constexpr double kRhoDry = 1500, kCDry = 800, kCWater = 4187, kCIce0 = 2090, kCIce20 = 1940;
constexpr double kLamDry = 0.58, kStep = 1800;
// Carsel and Parrish (1988) loam.
constexpr double kThetaS = 0.43, kThetaR = 0.078, kAlpha = 3.6, kN = 1.56;

struct Columns
{
    int n = 0;
    std::vector<double> T, theta; // n x n columns of kRow values
    double sink = 0;              // the trial steps' increments, so that they are computed
    double* At(std::vector<double>& v, int cell) { return v.data() + std::size_t(cell) * kRow; }
};

void FillColumns(Columns& g, int n)
{
    g.n = n;
    g.T.assign(std::size_t(n) * n * kRow, 0.0);
    g.theta.assign(std::size_t(n) * n * kRow, 0.0);
    for (int cell = 0; cell < n * n; ++cell)
    {
        double* T = g.At(g.T, cell);
        double* w = g.At(g.theta, cell);
        for (int j = 1; j <= kLevels; ++j)
        {
            // Frozen down to about 0.4 m, thawed below.
            T[j] = -3.0 + 0.8 * j + 0.01 * (cell % 13);
            w[j] = 0.22 + 0.15 * ((cell * 7 + j * 3) % 10) / 10.0;
        }
    }
}

double Thickness(int j)
{
    return j <= 2 ? 0.1 : j <= 5 ? 0.2 : 0.3;
}

// The water content of a level in water sub-step k: it changes a little from one to the next.
double WaterContent(double w, int k, int j)
{
    return w + 1e-4 * k * (j % 3 == 0 ? -1 : 1);
}

struct RowWork
{
    explicit RowWork() : block(24 * kRow, 0.0)
    {
        double* next = block.data();
        for (double** a : {&dz, &theta, &thetaSat, &thetaRes, &SE, &dSEdT, &lambda, &Cv, &sub, &dia,
                           &sup, &rhs, &Tnew, &zero, &lamDry})
        {
            *a = next;
            next += kRow;
        }
        for (double** a : cache.Arrays())
        {
            *a = next;
            next += kRow;
        }
        for (int j = 0; j < kRow; ++j)
        {
            dz[j] = Thickness(std::max(1, j));
            thetaSat[j] = kThetaS;
            thetaRes[j] = kThetaR;
            lamDry[j] = kLamDry;
        }
        cache.ForgetConstants(0, kRow);
    }
    std::vector<double> block;
    double *dz, *theta, *thetaSat, *thetaRes, *SE, *dSEdT, *lambda, *Cv, *sub, *dia, *sup, *rhs,
        *Tnew, *zero, *lamDry;
    ConductivityCache cache;
};

// An hour of every column as the column step runs its heat: two water sub-steps of one heat
// sub-step; with solve false the properties alone (the temperatures stay).
void ColumnStepHeat(Columns& g, const SoilEntry& soil, bool solve)
{
    RowWork a;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ConductivityCache& cache = a.cache;
    for (int cell = 0; cell < g.n * g.n; ++cell)
    {
        double* T = g.At(g.T, cell);
        const double* w0 = g.At(g.theta, cell);
        for (int j = 0; j < kRow; ++j)
            cache.lambdaTheta[j] = nan;
        // The trial step that counts the heat sub-steps: SE of every level, the first level's
        // conductivity, capacity and increment over the hour.
        for (int j = 1; j <= kLevels; ++j)
            a.theta[j] = WaterContent(w0[j], 0, j);
        soil.SaturationFromHead(0, a.SE, a.dSEdT, T, a.theta);
        LayerThermalConductivityCached(0, 1, a.lambda, a.thetaSat, a.theta, a.SE, a.lamDry, kLw,
                                       kLi, cache);
        LatentHeatTerm(0, 1, a.theta, a.thetaRes, a.dSEdT, kLatent, kRhoW);
        a.Cv[1] = LevelHeatCapacity(T[1], a.SE[1], a.theta[1], a.dSEdT[1], kRhoDry, kCDry, kRhoW,
                                    kCWater, kCIce0, kCIce20);
        g.sink += FirstLevelIncrement(0, kLevels, a.lambda, a.dz, T, a.Cv, 4, -6, 1, kAbsentLevel,
                                      2 * kStep);
        for (int k = 0; k < 2; ++k)
        {
            for (int j = 1; j <= kLevels; ++j)
                a.theta[j] = WaterContent(w0[j], k, j);
            soil.SaturationFromHead(0, a.SE, a.dSEdT, T, a.theta);
            LayerThermalConductivityCached(0, kLevels, a.lambda, a.thetaSat, a.theta, a.SE,
                                           a.lamDry, kLw, kLi, cache);
            LatentHeatTerm(0, kLevels, a.theta, a.thetaRes, a.dSEdT, kLatent, kRhoW);
            for (int j = 1; j <= kLevels; ++j)
                a.Cv[j] = LevelHeatCapacity(T[j], a.SE[j], a.theta[j], a.dSEdT[j], kRhoDry, kCDry,
                                            kRhoW, kCWater, kCIce0, kCIce20);
            if (!solve)
                continue;
            ImplicitHeatBoundary b;
            b.dts = kStep;
            b.Tb = -6;
            b.Tbot = 4;
            ImplicitHeatArrays h{a.lambda, a.Cv,  a.dz,  T,     a.zero, a.zero,
                                 a.sub,    a.dia, a.sup, a.rhs, a.Tnew};
            SolveHeatImplicit(0, kLevels, b, h);
            for (int j = 1; j <= kLevels; ++j)
                T[j] = a.Tnew[j];
        }
    }
}

// The same hour from the equations: everything at every step, by std::pow.
void ReferenceHeat(Columns& g)
{
    RowWork a;
    const double m = 1 - 1 / kN;
    const double lw = kLw, li = kLi;
    for (int cell = 0; cell < g.n * g.n; ++cell)
    {
        double* T = g.At(g.T, cell);
        const double* w0 = g.At(g.theta, cell);
        // Conductivity and capacity of level j at the water content w.
        const auto properties = [&](int j, double w)
        {
            const double p = kThetaS, ld = kLamDry;
            // Unfrozen share and its change with temperature, van Genuchten at |a f T|.
            double se = 1, dse = 0;
            if (T[j] < 0)
            {
                const double z = std::fabs(kAlpha * kFactor * T[j]);
                const double zn = std::pow(z, kN);
                se = std::pow(1 / (1 + zn), m);
                dse = kN * m * kAlpha * kFactor * std::pow(z, kN - 1) * std::pow(1 + zn, -m - 1);
            }
            // Geometric mean of solids, water and ice over the solid and water fractions.
            const double gsum = std::min(1.0, 1 - p + w);
            a.lambda[j] = gsum * std::pow(ld, (1 - p) / gsum) * std::pow(lw, w * se / gsum) *
                              std::pow(li, w * (1 - se) / gsum) +
                          0.0262 * (p - w);
            const double latent = kLatent * kRhoW * (w - kThetaR) * dse;
            const double cIce = T[j] < -20  ? kCIce20
                                : T[j] >= 0 ? kCIce0
                                            : (T[j] / -20) * kCIce20 + (1 + T[j] / 20) * kCIce0;
            a.Cv[j] = kRhoDry * kCDry + (se * kCWater + (1 - se) * cIce) * kRhoW * w + latent;
        };
        // The trial: the first level's explicit increment over the hour.
        properties(1, WaterContent(w0[1], 0, 1));
        const double fTop = -2 * a.lambda[1] / a.dz[1] * (-6 - T[1]);
        const double fBelow = -2 * a.lambda[1] * (T[1] - T[2]) / (a.dz[1] + a.dz[2]);
        g.sink += 2 * kStep / (a.Cv[1] * a.dz[1]) * (fBelow - fTop);
        for (int k = 0; k < 2; ++k)
        {
            for (int j = 1; j <= kLevels; ++j)
                properties(j, WaterContent(w0[j], k, j));
            // Backward Euler: -s_j T_{j-1} + (1 + s_j + u_j) T_j - u_j T_{j+1} = T_j^old.
            for (int j = 1; j <= kLevels; ++j)
            {
                const double c = kStep / (a.Cv[j] * a.dz[j]);
                const double up = j == 1 ? 2 * a.lambda[1] / a.dz[1]
                                         : 2 * a.lambda[j - 1] / (a.dz[j - 1] + a.dz[j]);
                const double down = j == kLevels ? 2 * a.lambda[j] / a.dz[j]
                                                 : 2 * a.lambda[j] / (a.dz[j] + a.dz[j + 1]);
                a.sub[j] = j == 1 ? 0 : -c * up;
                a.sup[j] = j == kLevels ? 0 : -c * down;
                a.dia[j] = 1 + c * (up + down);
                a.rhs[j] = T[j] + (j == 1 ? c * up * -6 : 0) + (j == kLevels ? c * down * 4 : 0);
            }
            for (int j = 2; j <= kLevels; ++j)
            {
                const double f = a.sub[j] / a.dia[j - 1];
                a.dia[j] -= f * a.sup[j - 1];
                a.rhs[j] -= f * a.rhs[j - 1];
            }
            T[kLevels] = a.rhs[kLevels] / a.dia[kLevels];
            for (int j = kLevels - 1; j >= 1; --j)
                T[j] = (a.rhs[j] - a.sup[j] * T[j + 1]) / a.dia[j];
        }
    }
}

// CPU seconds of the calling thread: on a machine shared with other work, the time this thread
// ran, not the time it waited for a core.
double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

template <class Body> double ThreadBest(Body&& body)
{
    const double start = ThreadSeconds();
    body();
    return ThreadSeconds() - start;
}

void CompareWithReference(int n, int repetitions)
{
    bench::ScratchFolder folder("soilheat_bench");
    std::ofstream console;
    DiagnosticsLog log(folder.File("diag.xml"), 0, &console);
    SoilEntry soil(1);
    soil.ReadBlock(&log, "1 loam method = MultipleHorizons; { layers = 2 3 4; thickness = 0.1 "
                         "0.2 0.3; ksat = 2.89e-6; theta_sat = 0.43; theta_res = 0.078; "
                         "alpha = 3.6; Par_n = 1.56; }\n");
    for (int l = 0; l <= soil.LayerCount; ++l)
        soil.BuildHeadTables(l, kFactor);
    omp_set_num_threads(1);
    const double steps = double(n) * n * kLevels * 2;
    Columns g;
    double column = 1e300, properties = 1e300, reference = 1e300;
    // Alternating, so that a change of the machine's load hits all three alike; the least CPU
    // time of the thread counts.
    for (int rep = 0; rep < std::max(1, repetitions); ++rep)
    {
        FillColumns(g, n);
        column = std::min(column, ThreadBest([&] { ColumnStepHeat(g, soil, true); }));
        FillColumns(g, n);
        properties = std::min(properties, ThreadBest([&] { ColumnStepHeat(g, soil, false); }));
        FillColumns(g, n);
        reference = std::min(reference, ThreadBest([&] { ReferenceHeat(g); }));
    }
    bench::Note("heat step of the column step against the reference, " + std::to_string(n) + " x " +
                std::to_string(n) + " columns of " + std::to_string(kLevels) +
                " levels, 2 heat sub-steps, 1 thread, CPU time of the thread");
    bench::Report("column step's heat", column, steps, "level-steps/s");
    bench::Report("reference (std::pow throughout)", reference, steps, "level-steps/s");
    std::printf("  column step %.1f ns per level and heat sub-step, reference %.1f ns: ratio %.2f;"
                " properties %.1f ns (%.0f %% of the column step's heat), solve %.1f ns "
                "(%.0f %%)\n",
                column / steps * 1e9, reference / steps * 1e9, column / reference,
                properties / steps * 1e9, 100 * properties / column,
                (column - properties) / steps * 1e9, 100 * (1 - properties / column));
    std::fflush(stdout);
    log.Close();
}
} // namespace

int main(int argc, char** argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int repetitions = argc > 2 ? std::atoi(argv[2]) : 3;
    const int threads = omp_get_max_threads();
    const double cellLayers = double(n) * n * kLayers;
    bench::Note("soil heat sub-step, " + std::to_string(n) + " x " + std::to_string(n) +
                " cells x " + std::to_string(kLayers) + " layers");
    for (const bool implicit : {false, true})
    {
        std::vector<double> first;
        for (const int t : {1, threads})
        {
            omp_set_num_threads(t);
            Grid g;
            Fill(g, n);
            Step(g, implicit); // touch the pages
            Fill(g, n);
            double s = 1e300;
            for (int rep = 0; rep < std::max(1, repetitions); ++rep)
            {
                Fill(g, n);
                const double start = bench::Now();
                Step(g, implicit);
                s = std::min(s, bench::Now() - start);
            }
            const std::string what = std::string(implicit ? "implicit" : "explicit") + ", " +
                                     std::to_string(t) + " thread(s)";
            bench::Report(what, s, cellLayers, "cell-layers/s");
            const double ns = s / cellLayers * 1e9;
            bench::Note("  " + std::to_string(ns) + " ns per cell-layer");
            if (first.empty())
                first = g.T;
            else
                bench::Note(std::string("  same bits as 1 thread: ") +
                            (first == g.T ? "yes" : "NO"));
        }
        omp_set_num_threads(threads);
    }
    CompareWithReference(n, repetitions);
    omp_set_num_threads(threads);
    return 0;
}
