// The potential evapotranspiration step (verdunstungsmodellklasse::CalcPotentialEvapotranspiration)
// on n x n cells (2000 by default), hourly steps at noon on 21 June, by Hamon (method 2) and by
// Wendling (method 3, global radiation without sunshine: the clear-sky sum over the hour's
// daylight sub-interval per cell): nanoseconds per cell and step at 1 and 8 threads, the
// parallel efficiency, and whether both thread counts give the same bytes in every output grid.
// Hamon does little arithmetic per cell and is bound by memory: the bytes it moves per cell
// (each grid read or written once, 8 bytes) give its bandwidth, printed beside the STREAM triad
// bandwidth measured in the same run at 8 threads. The machine may be shared: the load average
// is printed before and after.
//
//   evapotranspiration_bench [size] [steps]

#include "bench/bench_harness.h"
#include "bench/surface_bench_domain.h"
#include "core/log/diaglog.h"
#include "surface/etpetr.h"

#include <cstdlib>
#include <fstream>
#include <omp.h>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Grids read or written once per cell by a Hamon step: the cell loop reads the zone, the
// temperature, the land use and the cover of layer 1 and writes eleven grids (potential
// transpiration and interception of layers 0 and 1, real transpiration of both, the three
// evaporation grids, the corrected radiation and the cloudiness); the statistics pass reads
// the zone and the five summed grids.
constexpr double kHamonBytesPerCell = (4 + 11 + 6) * 8.0;

std::string Control(const bench::ScratchFolder& dir, int method)
{
    const std::string path = dir.File("control_" + std::to_string(method) + ".txt");
    std::ofstream f(path);
    f << "[evapotranspiration]\n1\n60\n"
      << method << "\n"
      << "1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2\n"
      << "0.37 0.37 0.37 0.37 0.37 0.37 0.37 0.37 0.37 0.37 0.37 0.37\n"
      << "1\netp\n0\netp.stat 0\netr\n0\netr.stat 0\nevap\n0\nevap.stat 0\nevar\n0\n"
      << "evar.stat 0\nsnow\n0\nsnow.stat 0\neip\n0\neip.stat 0\nrgex.stat 0\n"
      << "0.25 0.5 0.25 0\n0.072 -0.808 1.749 -0.239\n0.75 0.05\n2000\n"
      << "8 8 9 10 10 11 11 11 10 9 8 8\n0.6 0.1\ncloud.stat 0\n";
    return path;
}

const char* const kOutputs[] = {"pot_transpiration0", "potential_InterceptionEvap0",
                                "potential_evaporation", "AspectCorrectedGlobalRadiation",
                                "cloudiness"};

struct Timing
{
    double seconds = 0; // per step
    std::vector<std::vector<double>> grids;
};

Timing Run(SurfaceBenchDomain& d, verdunstungsmodellklasse& m, int threads, int steps)
{
    omp_set_num_threads(threads);
    const ModelDate date{0, 13, 21, 6, 2001};
    m.CalcPotentialEvapotranspiration(date); // warm-up: pages touched, caches filled
    Timing t;
    t.seconds = bench::Best(3,
                            [&]
                            {
                                for (int s = 0; s < steps; ++s)
                                    m.CalcPotentialEvapotranspiration(date);
                            }) /
                steps;
    const int n = d.Size();
    for (const char* id : kOutputs)
    {
        const Grid g = d.Find(id);
        std::vector<double> copy;
        copy.reserve(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
        for (int r = 1; r <= n; ++r)
            copy.insert(copy.end(), g[r] + 1, g[r] + n + 1);
        t.grids.push_back(std::move(copy));
    }
    return t;
}

void Method(DiagnosticsLog& log, const bench::ScratchFolder& dir, int n, int steps, int method,
            double triad)
{
    SurfaceBenchDomain d(log, n);
    Grid t = d.Add("t", "temperature", 0);
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c)
            t[r][c] = 12.0 + 0.002 * r - 0.003 * c;
    d.Add("albedo", "albedo", 0.2);
    d.Add("lu", "landuse1", 1);
    d.Add("vcf", "vegetation_coverage_degree1", 0.6);
    for (const char* id : {"leaf_area_index1", "root_depth1", "SurfaceCanopyResistance1",
                           "SurfaceIntercepResistance1", "RoughnessLength1"})
        d.Add(id, id, 1);
    if (method == 3)
        d.Add("rg", "global_radiation", 600);
    verdunstungsmodellklasse m(&log, d.Settings("evapotranspiration", Control(dir, method)));
    const double cells = static_cast<double>(n) * n;
    const Timing one = Run(d, m, 1, steps);
    const Timing eight = Run(d, m, 8, steps);
    const std::string name = method == 2 ? "Hamon" : "Wendling";
    std::printf("%-9s  1 thread %7.2f ns/cell-step   8 threads %7.2f ns/cell-step   "
                "efficiency %5.1f %%   same bytes: %s\n",
                name.c_str(), one.seconds / cells * 1e9, eight.seconds / cells * 1e9,
                100.0 * one.seconds / (8.0 * eight.seconds),
                one.grids == eight.grids ? "yes" : "NO");
    if (method == 2)
        std::printf("           %.0f bytes/cell: %.2f GB/s at 8 threads = %.1f %% of the triad "
                    "(%.2f GB/s)\n",
                    kHamonBytesPerCell, kHamonBytesPerCell * cells / eight.seconds / 1e9,
                    100.0 * kHamonBytesPerCell * cells / eight.seconds / triad, triad / 1e9);
    m.DeleteModule();
}
} // namespace

int main(int argc, char** argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int steps = argc > 2 ? std::atoi(argv[2]) : 5;
    bench::ScratchFolder dir("evapotranspiration_bench");
    std::ostringstream quiet;
    DiagnosticsLog log(dir.File("diag.xml"), 0, &quiet);
    std::printf("potential evapotranspiration, %d x %d cells, %d hourly steps; load %.2f\n", n, n,
                steps, bench::LoadAverage());
    omp_set_num_threads(8);
    const double triad = bench::TriadBandwidth();
    for (int method : {2, 3})
        Method(log, dir, n, steps, method, triad);
    std::printf("load after: %.2f\n", bench::LoadAverage());
    return 0;
}
