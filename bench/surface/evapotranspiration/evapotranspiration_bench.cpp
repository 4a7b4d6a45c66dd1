// The evapotranspiration steps on n x n cells (2000 by default), hourly steps at noon on 21 June:
// the potential step (verdunstungsmodellklasse::CalcPotentialEvapotranspiration) by Hamon
// (method 2), by Wendling (method 3, global radiation without sunshine: the clear-sky sum over the
// hour's daylight sub-interval per cell) and by Penman-Monteith (method 1) over one and over three
// vegetation layers; and the snow evaporation with the real totals (CalcSnowEvaporation +
// StepStart + StepEnd) with snow and glacier grids standing in for the snow model's.
// Nanoseconds per cell and step at 1 and 8 threads, the parallel efficiency, and whether both
// thread counts give the same bytes in every output grid. Hamon does little arithmetic per cell
// and is bound by memory: the bytes it moves per cell (each grid read or written once, 8 bytes)
// give its bandwidth, printed beside the STREAM triad bandwidth measured in the same run at 8
// threads. The machine may be shared: the load average is printed before and after.
//
//   evapotranspiration_bench [size] [steps]

#include "bench/bench_harness.h"
#include "bench/surface/surface_bench_domain.h"
#include "core/log/diaglog.h"
#include "surface/evapotranspiration/etpetr.h"
#include "tables/multilayer.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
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

// The potential step, or with snow the snow evaporation and the real totals after it (the
// storages and demands set anew before each step, outside the timing).
struct Work
{
    verdunstungsmodellklasse& m;
    bool snow = false;
    std::function<void()> reset;
    void Step(const ModelDate& date) const
    {
        if (!snow)
        {
            m.CalcPotentialEvapotranspiration(date);
            return;
        }
        m.CalcSnowEvaporation(date);
        m.StepStart(date);
        m.StepEnd(date);
    }
};

Timing Run(SurfaceBenchDomain& d, const Work& w, int threads, int steps,
           const std::vector<std::string>& outputs)
{
    omp_set_num_threads(threads);
    const ModelDate date{0, 13, 21, 6, 2001};
    w.m.CalcPotentialEvapotranspiration(date); // warm-up: pages touched, caches filled
    Timing t;
    double total = 1e300;
    for (int repetition = 0; repetition < 3; ++repetition)
    {
        double seconds = 0;
        for (int s = 0; s < steps; ++s)
        {
            if (w.reset)
                w.reset();
            const double start = bench::Now();
            w.Step(date);
            seconds += bench::Now() - start;
        }
        total = std::min(total, seconds);
    }
    t.seconds = total / steps;
    const int n = d.Size();
    for (const std::string& id : outputs)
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

void AddInputs(SurfaceBenchDomain& d, int layers)
{
    const int n = d.Size();
    Grid t = d.Add("t", "temperature", 0);
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c)
            t[r][c] = 12.0 + 0.002 * r - 0.003 * c;
    d.Add("albedo", "albedo", 0.2);
    if (layers > 1)
        d.Add("lu", "landuse", 1);
    for (int l = 1; l <= layers; ++l)
    {
        const std::string k = std::to_string(l);
        d.Add("lu", "landuse" + k, 1);
        d.Add("vcf", "vegetation_coverage_degree" + k, 0.6);
        d.Add("lai", "leaf_area_index" + k, 3.0 / l);
        d.Add("rsc", "SurfaceCanopyResistance" + k, 60);
        d.Add("rsi", "SurfaceIntercepResistance" + k, 10);
        d.Add("z0", "RoughnessLength" + k, 1.0 / l);
        d.Add("root", "root_depth" + k, 1);
    }
}

void Report(const std::string& name, const Timing& one, const Timing& eight, double cells)
{
    std::printf("%-26s 1 thread %7.2f ns/cell-step   8 threads %7.2f ns/cell-step   "
                "efficiency %5.1f %%   same bytes: %s\n",
                name.c_str(), one.seconds / cells * 1e9, eight.seconds / cells * 1e9,
                100.0 * one.seconds / (8.0 * eight.seconds),
                one.grids == eight.grids ? "yes" : "NO");
}

void Method(DiagnosticsLog& log, const bench::ScratchFolder& dir, int n, int steps, int method,
            int layers, double triad)
{
    SurfaceBenchDomain d(log, n);
    AddInputs(d, layers);
    std::vector<MultilayerLanduseEntry> multilayer;
    if (method == 3)
        d.Add("rg", "global_radiation", 600);
    if (method == 1)
    {
        d.Add("rg", "global_radiation", 600);
        d.Add("rh", "air_humidity", 0.6);
        d.Add("u", "wind_speed", 2.5);
        d.Add("rss", "SurfaceEvaporationResistance", 150);
    }
    SubmodelSettings settings = d.Settings("evapotranspiration", Control(dir, method));
    if (layers > 1)
    {
        multilayer.resize(2);
        multilayer[0].Code = 1;
        multilayer[1].LayerCount = layers;
        settings.multilayerTable = multilayer.data();
    }
    verdunstungsmodellklasse m(&log, settings);
    const double cells = static_cast<double>(n) * n;
    const std::vector<std::string> outputs(std::begin(kOutputs), std::end(kOutputs));
    const Work w{m, false, nullptr};
    const Timing one = Run(d, w, 1, steps, outputs);
    const Timing eight = Run(d, w, 8, steps, outputs);
    const std::string name = method == 2   ? "Hamon"
                             : method == 3 ? "Wendling"
                                           : "Penman-Monteith, " + std::to_string(layers) +
                                                 (layers == 1 ? " layer" : " layers");
    Report(name, one, eight, cells);
    if (method == 2)
        std::printf(
            "                           %.0f bytes/cell: %.2f GB/s at 8 threads = %.1f %% of "
            "the triad (%.2f GB/s)\n",
            kHamonBytesPerCell, kHamonBytesPerCell * cells / eight.seconds / 1e9,
            100.0 * kHamonBytesPerCell * cells / eight.seconds / triad, triad / 1e9);
    m.DeleteModule();
}

// Snow evaporation and real totals: Hamon's demand, a snow storage of 0 to 2 mm, a glacier share
// of 0 to 1 and a glacier storage of 1 mm; the demand and storages are set anew before each step.
void Snow(DiagnosticsLog& log, const bench::ScratchFolder& dir, int n, int steps)
{
    SurfaceBenchDomain d(log, n);
    AddInputs(d, 1);
    Grid S = d.Add("s", "SolidSnowStorage", 0);
    Grid g = d.Add("g", "GlacierizedCells", 0);
    d.Add("vg", "SnowEvaporation_onGlacier", 0);
    d.Add("tg", "TotalSnowStorage_onGlacier", 0);
    Grid Sg = d.Add("sg", "SolidSnowStorage_onGlacier", 0);
    verdunstungsmodellklasse m(&log, d.Settings("evapotranspiration", Control(dir, 2)));
    m.SetSolidSnowStorage(S);
    m.SetSnowMethod(1);
    Grid pt = d.Find("pot_transpiration1");
    Grid e = d.Find("potential_evaporation");
    auto reset = [&]
    {
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c)
            {
                S[r][c] = (r * 7 + c * 3) % 5 * 0.5;
                g[r][c] = (r + c) % 4 * 0.25;
                Sg[r][c] = 1.0;
                pt[r][c] = 0.3;
                e[r][c] = 0.1;
            }
    };
    const Work w{m, true, reset};
    const std::vector<std::string> outputs = {"snow_evaporation", "SnowEvaporation_onGlacier",
                                              "SolidSnowStorage", "real_transpiration0"};
    const double cells = static_cast<double>(n) * n;
    const Timing one = Run(d, w, 1, steps, outputs);
    const Timing eight = Run(d, w, 8, steps, outputs);
    Report("snow + real totals", one, eight, cells);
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
    Method(log, dir, n, steps, 2, 1, triad);
    Method(log, dir, n, steps, 3, 1, triad);
    Method(log, dir, n, steps, 1, 1, triad);
    Method(log, dir, n, steps, 1, 3, triad);
    Snow(log, dir, n, steps);
    std::printf("load after: %.2f\n", bench::LoadAverage());
    return 0;
}
