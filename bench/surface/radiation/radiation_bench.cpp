// The radiation correction step (expokorrklasse::RunStep) on n x n cells of hilly terrain (2000
// by default), hourly steps on 21 June split into S = 4 sub-intervals: method 3 (no shading) at
// noon, and method 1 (with the shadow traces over the whole grid on one thread) at 08:00 and at
// noon. Nanoseconds per cell and step at 1 and 8 threads, the parallel efficiency, and whether
// both thread counts give the same bytes in "radiation_correction" and "Ieff_max". Then the
// serial shadow walk alone (expokorr::TraceShadows) on flat grids of 500^2 to 4000^2 cells with
// a tower, the sun near an axis (azimuth 181 degrees) and on a diagonal (135 degrees): the cells
// visited per sub-interval (about nrows ncols + (longer side)^2 / 2 near an axis) and the time
// per visited cell, which should not grow with the grid by more than 1.5 times, walking on the
// grids and on the packed copy the step uses (elevation and shadow in one record per cell; the
// time includes packing and unpacking). The machine may be shared: the load average is printed
// before and after.
//
//   radiation_bench [size] [steps]

#include "bench/bench_harness.h"
#include "bench/surface/surface_bench_domain.h"
#include "core/log/diaglog.h"
#include "surface/radiation/expokorr.h"
#include "surface/radiation/expokorr_physics.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <omp.h>
#include <sstream>
#include <string>
#include <vector>

namespace
{
std::string Control(const bench::ScratchFolder& dir, int method)
{
    const std::string path = dir.File("control_" + std::to_string(method) + ".txt");
    std::ofstream f(path);
    f << "[radiation_correction]\n1\n60\n"
      << method << "\ntkorr\n0\n1.0\nexkorr\n0\nshadow\n0\n1\n4\n";
    return path;
}

struct Timing
{
    double seconds = 0; // per step
    std::vector<double> values;
};

Timing Run(SurfaceBenchDomain& d, expokorrklasse& m, int threads, int hour, int steps)
{
    omp_set_num_threads(threads);
    const ModelDate date{0, hour, 21, 6, 2001};
    m.RunStep(date);
    Timing t;
    t.seconds = bench::Best(3,
                            [&]
                            {
                                for (int s = 0; s < steps; ++s)
                                    m.RunStep(date);
                            }) /
                steps;
    const int n = d.Size();
    for (const char* id : {"radiation_correction", "Ieff_max"})
    {
        const Grid g = d.Find(id);
        for (int r = 1; r <= n; ++r)
            t.values.insert(t.values.end(), g[r] + 1, g[r] + n + 1);
    }
    return t;
}

void Step(DiagnosticsLog& log, const bench::ScratchFolder& dir, int n, int steps, int method,
          int hour)
{
    SurfaceBenchDomain d(log, n);
    d.Add("t", "temperature", 15);
    expokorrklasse m(&log, d.Settings("radiation_correction", Control(dir, method)));
    const double cells = static_cast<double>(n) * n;
    const Timing one = Run(d, m, 1, hour, steps);
    const Timing eight = Run(d, m, 8, hour, steps);
    std::printf("method %d, %02d:00   1 thread %7.2f ns/cell-step   8 threads %7.2f "
                "ns/cell-step   efficiency %5.1f %%   same bytes: %s\n",
                method, hour, one.seconds / cells * 1e9, eight.seconds / cells * 1e9,
                100.0 * one.seconds / (8.0 * eight.seconds),
                one.values == eight.values ? "yes" : "NO");
    m.DeleteModule();
}

// The shadow walk alone on a flat n x n grid of 25 m cells with a 200 m tower in the middle.
void Walk(int n, double azimuthDegrees)
{
    const std::size_t size = static_cast<std::size_t>(n) + 1;
    std::vector<double> z(size * size, 0.0), zone(size * size, 1.0), shadow(size * size, 0.0);
    std::vector<const double*> zr(size), zoner(size);
    std::vector<double*> sr(size);
    for (std::size_t r = 0; r < size; ++r)
    {
        zr[r] = &z[r * size];
        zoner[r] = &zone[r * size];
        sr[r] = &shadow[r * size];
    }
    z[static_cast<std::size_t>(n / 2) * size + static_cast<std::size_t>(n / 2)] = 200;
    const expokorr::ShadingGrids g{zr.data(), zoner.data(), sr.data(), n, n, 25.0, -9999};
    const double azimuth = azimuthDegrees * 3.141592653589793 / 180.0;
    std::int64_t visited = 0;
    const double seconds =
        bench::Best(3, [&] { visited = expokorr::TraceShadows(g, azimuth, 0.5); });
    std::vector<expokorr::ShadowCell> scratch;
    const double packed =
        bench::Best(3, [&] { visited = expokorr::TraceShadows(g, azimuth, 0.5, &scratch); });
    std::printf("walk %4d^2, azimuth %3.0f   %11lld cells visited = %.3f x nrows ncols   "
                "%6.2f ns per visited cell on the grids, %6.2f packed (with packing)\n",
                n, azimuthDegrees, static_cast<long long>(visited),
                static_cast<double>(visited) / (static_cast<double>(n) * n),
                seconds / static_cast<double>(visited) * 1e9,
                packed / static_cast<double>(visited) * 1e9);
}
} // namespace

int main(int argc, char** argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int steps = argc > 2 ? std::atoi(argv[2]) : 3;
    bench::ScratchFolder dir("radiation_bench");
    std::ostringstream quiet;
    DiagnosticsLog log(dir.File("diag.xml"), 0, &quiet);
    std::printf("radiation correction, %d x %d cells, S = 4, %d steps; load %.2f\n", n, n, steps,
                bench::LoadAverage());
    Step(log, dir, n, steps, 3, 13);
    Step(log, dir, n, steps, 1, 8);
    Step(log, dir, n, steps, 1, 13);
    for (double azimuth : {181.0, 135.0})
        for (int size : {500, 1000, 2000, 4000})
            Walk(size, azimuth);
    std::printf("load after: %.2f\n", bench::LoadAverage());
    return 0;
}
