// One heat sub-step of the soil columns of an n x n grid of 10 layers: conductivity, latent term
// and heat capacity of every layer, then the explicit step (fluxes, divergence, limiter) or the
// implicit one (tridiagonal solve), in ns per cell and layer, at 1 thread and at the machine's
// threads; the temperatures of both runs are compared bit by bit.
//
// The columns: layers of 0.1 m, porosity 0.43, water contents varying from cell to cell, half
// of the columns partly frozen (unfrozen share 0.6), the surface at -5 degC over a profile from
// 2 to 8 degC, 10 minutes per step.
//
//   soilheat_bench [cells per side (1000)] [repetitions (3)]

#include "bench/bench_harness.h"
#include "core/process/parallel.h"
#include "soil/heat_physics.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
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
    return 0;
}
