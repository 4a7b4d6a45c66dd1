// The interception step (interzeptionsmodellklasse::RunStep) on n x n cells (2000 by default),
// hourly steps: method 2 (bucket, family B) over one layer, and method 31 (canopy snow model
// with its energy balance, snow grids standing in for the snow model's, snow on the ground so
// that every cell solves for its canopy temperature). Nanoseconds per cell and step at 1 and 8
// threads, the parallel efficiency, and whether both thread counts give the same bytes in every
// output grid (each thread count runs on a fresh domain through the same sequence of steps).
// Method 2 does little arithmetic per cell and is bound by memory: the bytes it moves per cell
// (each grid read or written once, 8 bytes) give its bandwidth, printed beside the STREAM triad
// bandwidth measured in the same run at 8 threads. The load average is printed before and after.
//
//   interception_bench [size] [steps]

#include "bench/bench_harness.h"
#include "bench/surface/surface_bench_domain.h"
#include "core/log/diaglog.h"
#include "surface/interception/interzep.h"
#include "tables/landuse.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <omp.h>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Grids a method-2 cell reads or writes once: reads zone, input, LAI, roughness, land use and
// cover of layer 1, potential interception evaporation; reads and writes storage and potential
// transpiration of layer 1; writes throughfall and evaporation of layers 0 and 1, storage and
// potential transpiration of layer 0.
constexpr double kBucketBytesPerCell = (7 + 2 * 2 + 6) * 8.0;

std::string Control(const bench::ScratchFolder& dir, int method)
{
    const std::string path = dir.File("control_" + std::to_string(method) + ".txt");
    std::ofstream f(path);
    f << "[interception_model]\n1\n60\n"
      << method << "\ntf\n0\ntf.stat 0\nei\n0\nei.stat 0\nis\n0\nis.stat 0\n0.2\n0\n";
    if (method > 20)
    {
        for (int k = 0; k < 10; ++k)
            f << "c" << k << "\n0\nc" << k << ".stat 0\n";
        f << "1\n0.5\n1\n";
    }
    if (method > 30)
        for (int k = 0; k < 4; ++k)
            f << "e" << k << "\n0\ne" << k << ".stat 0\n";
    return path;
}

std::vector<LanduseEntry> Landuse(DiagnosticsLog& log, const bench::ScratchFolder& dir)
{
    const std::string path = dir.File("landuse.txt");
    std::ofstream(path)
        << "1\n10 forest method = VariableDayCount {\n"
           "    RootDist = 1; TReduWet = 0.95; HReduDry = 3.45; IntercepCap = 0.3;\n"
           "    JulDays = 110 170 250 300;\n"
           "    Albedo = 0.2 0.2 0.2 0.2; rsc = 80 55 60 80; LAI = 1 4 3.5 1.5;\n"
           "    Z0 = 0.02 0.1 0.08 0.03; VCF = 0.6 0.95 0.9 0.7;\n"
           "    RootDepth = 0.2 0.4 0.4 0.3; AltDep = 0 0 0 0; }\n";
    std::FILE* f = std::fopen(path.c_str(), "r");
    std::vector<LanduseEntry> table = ReadLanduseTable(log, f, 1);
    std::fclose(f);
    return table;
}

struct Timing
{
    double seconds = 0; // per step
    std::vector<std::vector<double>> grids;
};

// A fresh domain and sub-model at the given thread count: a warm-up step, then the best of three
// runs of steps hourly steps; the potential transpiration is set anew before each step.
Timing Run(DiagnosticsLog& log, const bench::ScratchFolder& dir, int n, int steps, int method,
           int threads, const std::vector<std::string>& outputs)
{
    omp_set_num_threads(threads);
    SurfaceBenchDomain d(log, n);
    Grid p = d.Add("p", "precipitation", 0);
    Grid lai = d.Add("lai1", "leaf_area_index1", 3);
    d.Add("lu1", "landuse1", 1);
    d.Add("vcf1", "vegetation_coverage_degree1", 0.8);
    d.Add("z01", "RoughnessLength1", 1.5);
    d.Add("rsc1", "SurfaceCanopyResistance1", 80);
    d.Add("rsi1", "SurfaceIntercepResistance1", 50);
    for (int l = 0; l <= 1; ++l)
    {
        const std::string s = std::to_string(l);
        d.Add("pt" + s, "pot_transpiration" + s, 0.1);
        d.Add("pi" + s, "potential_InterceptionEvap" + s, 0.05);
        d.Add("rt" + s, "real_transpiration" + s, 0);
    }
    Grid t = nullptr;
    if (method > 20)
    {
        t = d.Add("t", "temperature", -2);
        d.Add("rg", "AspectCorrectedGlobalRadiation", 250);
        d.Add("u", "wind_speed", 2.5);
        d.Add("rh", "air_humidity", 0.75);
        d.Add("cl", "cloudiness", 0.4);
        d.Add("alb", "albedo", 0.7);
        d.Add("sst", "snow_storage_total", 40);
        d.Add("ts", "surftemp", 270);
    }
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c)
        {
            p[r][c] = 0.2 * ((r * 7 + c * 3) % 6);
            lai[r][c] = 2 + (r + c) % 5 * 0.5;
            if (t)
                t[r][c] = -4 + (r + 2 * c) % 9;
        }
    std::vector<LanduseEntry> table = Landuse(log, dir);
    SubmodelSettings settings = d.Settings("interception_model", Control(dir, method));
    settings.landuseTable = table.data();
    interzeptionsmodellklasse m(&log, settings);
    m.SetSnowThresholds(1, 0.5);
    Grid pt[2] = {d.Find("pot_transpiration0"), d.Find("pot_transpiration1")};
    auto reset = [&]
    {
        for (Grid g : pt)
            for (int r = 1; r <= n; ++r)
                for (int c = 1; c <= n; ++c)
                    g[r][c] = 0.1;
    };
    int hour = 0;
    auto step = [&]
    {
        m.RunStep(ModelDate{0, hour % 24, 1 + hour / 24, 1, 2001});
        ++hour;
    };
    reset();
    step(); // warm-up: pages touched, caches filled
    double best = 1e300;
    for (int repetition = 0; repetition < 3; ++repetition)
    {
        double seconds = 0;
        for (int s = 0; s < steps; ++s)
        {
            reset();
            const double start = bench::Now();
            step();
            seconds += bench::Now() - start;
        }
        best = std::min(best, seconds);
    }
    Timing timing;
    timing.seconds = best / steps;
    for (const std::string& id : outputs)
    {
        const Grid g = d.Find(id);
        std::vector<double> copy;
        for (int r = 1; r <= n; ++r)
            copy.insert(copy.end(), g[r] + 1, g[r] + n + 1);
        timing.grids.push_back(std::move(copy));
    }
    m.DeleteModule();
    return timing;
}

void Method(DiagnosticsLog& log, const bench::ScratchFolder& dir, int n, int steps, int method,
            double triad)
{
    std::vector<std::string> outputs = {"throughfall0", "interception_evaporation0",
                                        "interception_storage0", "pot_transpiration0"};
    if (method > 20)
        outputs.insert(outputs.end(), {"Snow_canopy_load", "Snow_canopy_sublim",
                                       "Snow_canopy_unload_solid", "CEB_Canopy_Temperature"});
    const Timing one = Run(log, dir, n, steps, method, 1, outputs);
    const Timing eight = Run(log, dir, n, steps, method, 8, outputs);
    const double cells = static_cast<double>(n) * n;
    std::printf("method %-3d 1 thread %8.2f ns/cell-step   8 threads %7.2f ns/cell-step   "
                "efficiency %5.1f %%   same bytes: %s\n",
                method, one.seconds / cells * 1e9, eight.seconds / cells * 1e9,
                100.0 * one.seconds / (8.0 * eight.seconds),
                one.grids == eight.grids ? "yes" : "NO");
    if (method == 2)
        std::printf("           %.0f bytes/cell: %.2f GB/s at 8 threads = %.1f %% of the triad "
                    "(%.2f GB/s)\n",
                    kBucketBytesPerCell, kBucketBytesPerCell * cells / eight.seconds / 1e9,
                    100.0 * kBucketBytesPerCell * cells / eight.seconds / triad, triad / 1e9);
}
} // namespace

int main(int argc, char** argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int steps = argc > 2 ? std::atoi(argv[2]) : 5;
    bench::ScratchFolder dir("interception_bench");
    std::ostringstream quiet;
    DiagnosticsLog log(dir.File("diag.xml"), 0, &quiet);
    std::printf("interception, %d x %d cells, %d hourly steps; load %.2f\n", n, n, steps,
                bench::LoadAverage());
    omp_set_num_threads(8);
    const double triad = bench::TriadBandwidth();
    Method(log, dir, n, steps, 2, triad);
    Method(log, dir, n, steps, 31, triad);
    std::printf("load after: %.2f\n", bench::LoadAverage());
    return 0;
}
