// The soil model's column step on a generated N x N basin of 10 layers of 0.2 m: a loam
// (Carsel and Parrish 1988, ksat 2.89e-6 m/s) in the upper half of the rows and a sandy loam
// (1.23e-5 m/s) in the lower half, 2 mm of rain in one hour on the left half of the columns,
// 0.1 mm of potential transpiration and evaporation everywhere. For methods 2 (one water
// sub-step) and 3 (dynamic water sub-steps) one hourly step runs at 1 thread and at the
// machine's threads from the same start state: reported are the seconds, ns per cell-step and
// per cell-layer, the mean iterations and water sub-steps per cell, the parallel efficiency,
// and whether both runs give bit-identical water contents, and the sub-basin accumulation of the
// sub-step and the step end with their share of the sub-step (one sub-basin here; 20 sub-basins
// of 40 flow-travel-time zones: soil_stepend_bench). Then the stream triad's bandwidth
// (the bound of a memory-bound loop) and the peak resident memory per cell against the bytes of
// the grids and stacks the soil model registers (goal: at most 1.2 x). With tracers, each
// amount-held tracer (the rain at 1 + t, the soil and the groundwater at t) moves with the
// water; their stacks are part of the bit-identity check. Dump mode ("-dumpmode") without
// events: the cost of the column snapshot and the range checks against the same sub-step.
//
// Beside the column step at one thread, a reference written here from the equations solves the
// same columns over the same hour from the same water contents: Richards' equation in its mixed
// form, backward Euler in time, modified Picard iteration (Celia et al., 1990) with a Thomas
// solve per iteration, van Genuchten (1980) - Mualem (1976) by std::pow, rain at the top and
// free drainage at the bottom. Both are reported per layer and iteration, with their ratio
// (goal: the column step at most the reference). The reference leaves out what the column step
// adds around its kernels (evapotranspiration, lateral outflow, the limiter, the groundwater
// layer, the statistics), so the ratio is a bound on their cost together.
//
// With "partner", the exchange of re-infiltration partner cells of one river link through the
// N x N cells of a basin cut into row bands of the processes (run it under mpirun as
// soil_bench_ompi or soil_bench_mpich at 2 and 4 processes).
//
//     soil_bench [N] [T]        N x N cells (default 1000), T tracers (default 0, at most 9)
//     soil_bench partner [N]    N x N link cells (default 100: 10,000)

#include "bench/bench_harness.h"
#include "config/riverlink.h"
#include "config/tracer.h"
#include "core/log/diaglog.h"
#include "core/memory_handling.h"
#include "core/model/gridpool.h"
#include "core/process/transport.h"
#include "soil/frame/unsatzon.h"
#include "soil/frame/unsatzon_partner.h"
#include "tables/landuse.h"
#include "tables/soil.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <omp.h>
#include <string>
#include <vector>

namespace
{
constexpr int kLayers = 10;

long StatusKb(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0)
            return std::atol(line.c_str() + prefix.size());
    return -1;
}

bool ResetPeak()
{
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f)
        return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

std::string Section(int method)
{
    std::string t =
        "[unsatzon_model]\n1\n60\n" + std::to_string(method) + "\n0\n0\n0\n0\n1e-6\n2.0\n";
    for (int i = 1; i <= SoilModelSettings::kStatistics; ++i)
        t += "stat" + std::to_string(i) + ".sta 0\n";
    for (int i = 1; i <= SoilModelSettings::kGridOutputs; ++i)
        t += "grid" + std::to_string(i) + "\n0\n";
    t += "0 0\n";
    for (const char* p : {"qbottom", "theta", "hhyd", "other", "etr", "interflow"})
        t += std::string(p) + ".txt\n";
    t += "1 2\n10 10\n80 80\n0.5 0.5\n2 2\n0.05 0.05\n0.2 0.2\n0\nstate\n";
    if (method == 3)
        t += "300\nsubsteps.sta 0\nsubsteps\n0\n";
    return t;
}

// The input grids other modules would register, the tables and the settings of one basin.
struct Basin
{
    explicit Basin(int size, const std::string& dir, int tracerCount)
        : n(size), log(dir + "diag.xml", 0, &console), owner(&log), folder(dir)
    {
        tracers.resize(static_cast<std::size_t>(tracerCount) + 1);
        for (int t = 1; t <= tracerCount; ++t)
        {
            TracerEntry& e = tracers[static_cast<std::size_t>(t)];
            e.shortName = "tr" + std::to_string(t);
            e.soilIni = e.gwIni = t;
            e.path = dir;
            e.statExt = "sta";
            e.gridExt = "asc";
            Add("concflux_tracer_" + std::to_string(t) + "_input", 1 + t);
        }
        Grid zones = Add("zone_grid", 1);
        for (int r = 1; r <= n; ++r)
            for (int c = n / 2 + 1; c <= n; ++c)
                zones[r][c] = 2;
        Enter("zonegrid_soilmodel", zones);
        Grid elevation = Add("elevation", 0);
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c)
                elevation[r][c] = 500 + 0.1 * (n - r) + 0.01 * c;
        for (const char* id :
             {"landuse1", "root_depth1", "vegetation_coverage_degree1", "leaf_area_index1",
              "SurfaceCanopyResistance1", "SurfaceIntercepResistance1", "RoughnessLength1",
              "real_transpiration0", "real_transpiration1", "SurfaceEvaporationResistance",
              "albedo", "real_evaporation"})
            Add(id, 1);
        for (const char* id : {"pot_transpiration0", "pot_transpiration1", "potential_evaporation"})
            Add(id, 0.1);
        Add("slope_angle", 5);
        Grid soils = Add("soil_types", 1);
        for (int r = n / 2 + 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c)
                soils[r][c] = 2;
        Grid rain = Add("precipitation", 0);
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n / 2; ++c)
                rain[r][c] = 2.0;
        table.emplace_back(2);
        const char* blocks[] = {
            "1 loam method = MultipleHorizons; { layers = 10; thickness = 0.2; ksat = 2.89e-6; "
            "theta_sat = 0.43; theta_res = 0.078; alpha = 3.6; Par_n = 1.56; }\n",
            "2 sandy_loam method = MultipleHorizons; { layers = 10; thickness = 0.2; "
            "ksat = 1.23e-5; theta_sat = 0.41; theta_res = 0.065; alpha = 7.5; Par_n = 1.89; }\n"};
        for (int t = 1; t <= 2; ++t)
            table.emplace_back(t).ReadBlock(&log, blocks[t - 1]);
        landuse.resize(2);
        extents.assign(static_cast<std::size_t>(n) + 1, RowExtent{1, n});
        extents[0] = RowExtent{0, -1};
    }
    ~Basin()
    {
        for (Grid g : grids)
            owner.FreeMatrix(g, 1, n, n);
        log.Close();
    }
    Grid Add(const std::string& id, double value)
    {
        Grid g = owner.matrix(1, n, n, n);
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c)
                g[r][c] = value;
        Enter(id, g);
        grids.push_back(g);
        return g;
    }
    void Enter(const std::string& id, Grid g)
    {
        GridPoolEntry& e = pool[pool.FirstFreeEntry()];
        e.grid = g;
        e.fileName = id + ".asc";
        e.identifier = id;
        e.firstRow = 1;
        e.lastRow = n;
    }
    SubmodelSettings Settings(const std::string& control)
    {
        SubmodelSettings s;
        s.sectionName = "unsatzon_model";
        s.cellsize = 100;
        s.nodata = -9999;
        s.controlFileName = control;
        s.pool = &pool;
        s.zoneRank = rank.data();
        s.zoneRecords = records.data();
        s.rowExtents = extents.data();
        s.zoneCount = 1;
        s.maxZoneCode = 1;
        s.ncols = n;
        s.nrows = n;
        s.firstRow = 1;
        s.lastRow = n;
        s.end = ModelDate{0, 24, 31, 12, 2001};
        s.soilTable = table.data();
        s.landuseTable = landuse.data();
        s.outputDirectory = folder;
        s.registry = &registry;
        return s;
    }

    int n;
    std::ofstream console;
    DiagnosticsLog log;
    memory_handling owner;
    GridPool pool;
    std::vector<Grid> grids;
    std::vector<SoilEntry> table;
    std::vector<LanduseEntry> landuse;
    std::vector<RowExtent> extents;
    std::vector<int> rank = {0, 1};
    std::vector<ZoneRecord> records = {ZoneRecord{0, 0, 1, 1, 0}, ZoneRecord{0, 0, 1, 1.0, 0}};
    std::string folder;
    std::vector<TracerEntry> tracers; // 0 unused
    StatisticRegistry registry = CreateStatisticRegistry();
};

// The state a step changes, so that two runs start alike.
struct Snapshot
{
    std::vector<double> values;
    void Take(unsatzonmodellklasse& m, int n, bool restore)
    {
        std::size_t k = 0;
        if (!restore)
            values.clear();
        const auto visit = [&](double& v)
        {
            if (restore)
                v = values[k++];
            else
                values.push_back(v);
        };
        for (SoilGrid s : {SoilGrid::Theta, SoilGrid::HydraulicHeads, SoilGrid::QDown})
        {
            Stack st = m.GridOf(s).stack;
            for (int r = 1; r <= n; ++r)
                for (int c = 1; c <= n; ++c)
                    for (int l = 0; l <= kLayers; ++l)
                        visit(st[r][c][l]);
        }
        for (SoilGrid s : {SoilGrid::GroundwaterLevel, SoilGrid::GroundwaterDistance,
                           SoilGrid::ThetaInGwLevel, SoilGrid::Baseflow})
        {
            Grid g = m.GridOf(s).grid;
            for (int r = 1; r <= n; ++r)
                for (int c = 1; c <= n; ++c)
                    visit(g[r][c]);
        }
        for (int t = 1; t <= m.TracerCount(); ++t)
        {
            Stack st = m.SoilTracers()[static_cast<std::size_t>(t)].stack.stack;
            for (int r = 1; r <= n; ++r)
                for (int c = 1; c <= n; ++c)
                    for (int l = 0; l <= kLayers; ++l)
                        visit(st[r][c][l]);
        }
    }
};

double OwnedBytes(const unsatzonmodellklasse& m, int ncols)
{
    double bytes = 0;
    for (int g = 0; g < static_cast<int>(SoilGrid::Count); ++g)
    {
        const SoilGridEntry& e = m.GridOf(static_cast<SoilGrid>(g));
        if (!e.owned)
            continue;
        const double cells = double(e.lastRow - e.firstRow + 1) * ncols;
        bytes += (e.grid ? cells * 8 : 0) + (e.stack ? cells * (m.Layers() + 1) * 8 : 0);
    }
    return bytes;
}

// Stream triad a = b + s c over arrays far larger than the caches, GB/s.
double TriadBandwidth(int threads)
{
    const std::size_t n = 1u << 25;
    std::vector<double> a(n, 0), b(n, 1), c(n, 2);
    omp_set_num_threads(threads);
    const double seconds = bench::Best(3,
                                       [&]
                                       {
#pragma omp parallel for schedule(static)
                                           for (std::size_t i = 0; i < n; ++i)
                                               a[i] = b[i] + 3.0 * c[i];
                                       });
    return 3.0 * 8.0 * double(n) / seconds / 1e9;
}

// Dump mode without events: the snapshot of every column at the start of each water sub-step
// and the range checks after the iteration, against the same sub-step without dump mode from
// the same start state, at 1 thread and at threads (best of five, alternating, so that a load
// change of the machine hits both alike). Goal: at most 5 % of the sub-step; the results must
// stay bit-identical and no event may occur (no file is written).
bool MeasureDumpChecks(unsatzonmodellklasse& model, Snapshot& start, const ModelDate& d, int n,
                       int threads)
{
    const double cells = double(n) * n;
    bool same = true;
    for (int count : {1, threads})
    {
        omp_set_num_threads(count);
        double best[2] = {1e300, 1e300};
        Snapshot result[2];
        for (int repetition = 0; repetition < 5; ++repetition)
            for (int dump = 0; dump < 2; ++dump)
            {
                start.Take(model, n, true);
                model.SetDumpOptions(dump, 0, 0, 0);
                best[dump] = std::min(best[dump], bench::Best(1, [&] { model.SubStep(d); }));
                result[dump].Take(model, n, false);
            }
        model.SetDumpOptions(0, 0, 0, 0);
        same = same && result[0].values == result[1].values;
        std::printf("    dump checks without events, %d thread(s): %.1f ns per cell-step against "
                    "%.1f: %+.1f %% (goal at most 5 %%); %llu events, results %s\n",
                    count, best[1] / cells * 1e9, best[0] / cells * 1e9,
                    100.0 * (best[1] / best[0] - 1),
                    static_cast<unsigned long long>(model.DumpFileCount()),
                    result[0].values == result[1].values ? "bit-identical" : "DIFFER");
    }
    return same && model.DumpFileCount() == 0;
}

// --- the reference column step ------------------------------------------------------------------

// Van Genuchten (1980) - Mualem (1976) parameters of one soil, m and 1/m, m/s.
struct VanGenuchten
{
    double thetaS, thetaR, alpha, n, ks;
    double m() const { return 1 - 1 / n; }
};
// The bench's two soils (Carsel and Parrish 1988): loam in the upper half of the rows, sandy
// loam below, as in Basin.
constexpr VanGenuchten kLoam{0.43, 0.078, 3.6, 1.56, 2.89e-6};
constexpr VanGenuchten kSandyLoam{0.41, 0.065, 7.5, 1.89, 1.23e-5};

struct VgState
{
    double theta, capacity, k; // m3/m3, 1/m, m/s
};

// Water content, capacity d theta / d h and conductivity at the pressure head h (m).
VgState VanGenuchtenAt(const VanGenuchten& s, double h)
{
    if (h >= 0)
        return {s.thetaS, 0.0, s.ks};
    const double m = s.m();
    const double z = std::pow(s.alpha * -h, s.n);
    const double se = std::pow(1 + z, -m);
    const double capacity =
        (s.thetaS - s.thetaR) * s.alpha * s.n * m * z / (s.alpha * -h) * std::pow(1 + z, -m - 1);
    const double inner = 1 - std::pow(1 - std::pow(se, 1 / m), m);
    return {s.thetaR + (s.thetaS - s.thetaR) * se, capacity, s.ks * std::sqrt(se) * inner * inner};
}

// Pressure head (m) of a water content: the inverse of the retention curve.
double HeadAt(const VanGenuchten& s, double theta)
{
    const double se = std::clamp((theta - s.thetaR) / (s.thetaS - s.thetaR), 1e-9, 1.0);
    if (se >= 1)
        return 0;
    return -std::pow(std::pow(se, -1 / s.m()) - 1, 1 / s.n) / s.alpha;
}

// One column over dt seconds: dz (theta - thetaOld) / dt = D(j-1/2) - D(j+1/2) with the downward
// flux D = K ((h_j - h_j+1) / dz + 1), rain at the top; the bottom layer keeps its head (the
// groundwater layer, as in the column step); the change of theta over an iteration linearised
// by the capacity (modified Picard), until no water content changes by more than 1e-5 over an
// iteration (the column step's "max_error"). Returns the iterations (Thomas solves), theta
// updated in place.
int ReferenceColumn(const VanGenuchten& s, double rain, double dt, int layers, double dz,
                    double* theta, double* h, double* thetaPrev, double* a, double* b, double* c,
                    double* r, VgState* vg)
{
    for (int j = 0; j < layers; ++j)
        h[j] = HeadAt(s, theta[j]);
    const int last = layers - 2; // the last layer solved for
    int it = 0;
    for (;;)
    {
        double change = 0;
        for (int j = 0; j < layers; ++j)
        {
            vg[j] = VanGenuchtenAt(s, h[j]);
            change = std::max(change, std::fabs(vg[j].theta - thetaPrev[j]));
            thetaPrev[j] = vg[j].theta;
        }
        if ((it > 0 && change <= 1e-5) || it >= 100)
            break;
        ++it;
        for (int j = 0; j <= last; ++j)
        {
            const double kUp = j > 0 ? 0.5 * (vg[j - 1].k + vg[j].k) : 0.0;
            const double kDown = 0.5 * (vg[j].k + vg[j + 1].k);
            a[j] = -kUp / dz;
            c[j] = -kDown / dz;
            b[j] = dz * vg[j].capacity / dt + kUp / dz + kDown / dz;
            r[j] = dz * (vg[j].capacity * h[j] - vg[j].theta + theta[j]) / dt + kUp - kDown;
        }
        r[0] += rain;                     // rain enters at the top
        r[last] -= c[last] * h[last + 1]; // the bottom layer's head is given
        // Thomas algorithm.
        for (int j = 1; j <= last; ++j)
        {
            const double f = a[j] / b[j - 1];
            b[j] -= f * c[j - 1];
            r[j] -= f * r[j - 1];
        }
        h[last] = r[last] / b[last];
        for (int j = last - 1; j >= 0; --j)
            h[j] = (r[j] - c[j] * h[j + 1]) / b[j];
    }
    for (int j = 0; j < layers; ++j)
        theta[j] = vg[j].theta;
    return it;
}

// The reference over every cell of the basin from the water contents theta (n x n x kLayers, in
// place); returns the iterations summed over the cells.
long ReferenceStep(int n, std::vector<double>& theta)
{
    std::vector<double> h(kLayers), thetaPrev(kLayers), a(kLayers), b(kLayers), c(kLayers),
        r(kLayers);
    std::vector<VgState> vg(kLayers);
    long iterations = 0;
    for (int row = 1; row <= n; ++row)
        for (int col = 1; col <= n; ++col)
        {
            const VanGenuchten& s = row > n / 2 ? kSandyLoam : kLoam;
            const double rain = col <= n / 2 ? 2e-3 / 3600 : 0.0; // 2 mm in the hour, m/s
            double* t = theta.data() + ((std::size_t(row) - 1) * n + (col - 1)) * kLayers;
            iterations +=
                ReferenceColumn(s, rain, 3600, kLayers, 0.2, t, h.data(), thetaPrev.data(),
                                a.data(), b.data(), c.data(), r.data(), vg.data());
        }
    return iterations;
}

// The column step (method 2, one thread) and the reference per layer and iteration, best of
// five alternating runs from the same start state.
void CompareWithReference(unsatzonmodellklasse& model, Snapshot& start, const ModelDate& d, int n)
{
    omp_set_num_threads(1);
    start.Take(model, n, true);
    std::vector<double> theta0(std::size_t(n) * n * kLayers);
    Stack st = model.GridOf(SoilGrid::Theta).stack;
    for (int row = 1; row <= n; ++row)
        for (int col = 1; col <= n; ++col)
            for (int l = 1; l <= kLayers; ++l)
                theta0[((std::size_t(row) - 1) * n + (col - 1)) * kLayers + std::size_t(l) - 1] =
                    st[row][col][l];
    double columnBest = 1e300, referenceBest = 1e300, columnIterations = 0;
    long referenceIterations = 0;
    for (int repetition = 0; repetition < 5; ++repetition)
    {
        start.Take(model, n, true);
        columnBest = std::min(columnBest, bench::Best(1, [&] { model.SubStep(d); }));
        columnIterations = model.LastIterationCount();
        std::vector<double> theta = theta0;
        referenceBest = std::min(
            referenceBest, bench::Best(1, [&] { referenceIterations = ReferenceStep(n, theta); }));
    }
    const double column = columnBest / (columnIterations * kLayers) * 1e9;
    const double reference = referenceBest / (double(referenceIterations) * kLayers) * 1e9;
    std::printf("  whole column step against the reference (backward Euler, Picard, Thomas, van "
                "Genuchten by pow), 1 thread:\n    column step %.1f ns per layer-iteration "
                "(%.2f iterations per cell), reference %.1f ns (%.2f iterations per cell): "
                "ratio %.2f (goal at most 1.0)\n",
                column, columnIterations / (double(n) * n), reference,
                double(referenceIterations) / (double(n) * n), column / reference);
}

int RunMethod(int n, int method, int threads, int tracers, const std::string& dir)
{
    Basin basin(n, dir, tracers);
    const std::string control = dir + "control" + std::to_string(method) + ".txt";
    std::ofstream(control) << Section(method);
    const bool reset = ResetPeak();
    const long baseKb = StatusKb("VmRSS");
    int error = 0;
    StatisticRegistry registry = CreateStatisticRegistry();
    SubmodelSettings settings = basin.Settings(control);
    settings.registry = &registry;
    unsatzonmodellklasse model(error, &basin.log, settings, nullptr, nullptr, 1);
    // The second set-up step, as the driver runs it (flow-travel-time zones, runoff arrays).
    if (error == 0)
        model.InitTracerGrids(error, 0, nullptr, registry, kStatisticRegistryCapacity);
    if (error != 0)
    {
        std::fprintf(stderr, "the soil model's set-up failed with code %d\n", error);
        return 1;
    }
    // The driver's second set-up step (runoff arrays, zones, tracers), which the step needs.
    model.InitTracerGrids(error, tracers, tracers > 0 ? basin.tracers.data() : nullptr,
                          basin.registry, kStatisticRegistryCapacity);
    if (error != 0)
    {
        std::fprintf(stderr, "the soil model's second set-up failed with code %d\n", error);
        return 1;
    }
    model.SelectWaterInputGrid(false);
    const ModelDate d{0, 12, 1, 6, 2001};
    model.StepStart(d);
    // The peak memory of the set-up and one sub-step, above the input grids and tables.
    model.SubStep(d);
    const double peak = double(StatusKb("VmHWM") - baseKb) * 1024.0;
    Snapshot start;
    start.Take(model, n, false);
    const double cells = double(n) * n;
    double seconds[2] = {0, 0};
    Snapshot result[2];
    const int counts[2] = {1, threads};
    for (int k = 0; k < 2; ++k)
    {
        start.Take(model, n, true);
        omp_set_num_threads(counts[k]);
        seconds[k] = bench::Best(1, [&] { model.SubStep(d); });
        result[k].Take(model, n, false);
        char what[80];
        std::snprintf(what, sizeof what, "method %d, %d thread(s)", method, counts[k]);
        bench::Report(what, seconds[k], cells, "cell-steps/s");
        std::printf("    %.1f ns per cell-step, %.1f ns per cell-layer, %.2f iterations and %.2f "
                    "water sub-steps per cell\n",
                    seconds[k] / cells * 1e9, seconds[k] / cells / kLayers * 1e9,
                    model.LastIterationCount() / cells, model.LastWaterSubSteps() / cells);
    }
    // The sub-basin accumulation at the end of the sub-step (part of the times above) and the
    // step end, at the machine's threads: their share of the column step (goal at most 10 %).
    const double accumulation = bench::Best(3, [&] { model.AccumulateSubStep(); });
    const double stepEnd = bench::Best(3, [&] { model.StepEnd(d); });
    std::printf("    sub-step accumulation %.1f ns per cell, step end %.1f ns per cell: %.1f %% of "
                "the sub-step at %d threads (goal at most 10 %%)\n",
                accumulation / cells * 1e9, stepEnd / cells * 1e9,
                100.0 * (accumulation + stepEnd) / seconds[1], threads);
    const bool same = result[0].values.size() == result[1].values.size() &&
                      std::memcmp(result[0].values.data(), result[1].values.data(),
                                  result[0].values.size() * sizeof(double)) == 0;
    std::printf(
        "    parallel efficiency at %d threads: %.1f %% (goal at least 85 %%); results %s\n",
        threads, 100.0 * seconds[0] / seconds[1] / threads, same ? "bit-identical" : "DIFFER");
    if (method == 3)
    {
        const double owned = OwnedBytes(model, n);
        std::printf("  grids and stacks registered: %.1f bytes per cell; peak resident memory of "
                    "the set-up and one sub-step: %.1f bytes per cell (ratio %.3f, goal at most "
                    "1.2%s)\n",
                    owned / cells, peak / cells, peak / owned,
                    reset ? "" : "; peak not resettable: since the program's start");
    }
    if (method == 2)
        CompareWithReference(model, start, d, n);
    const bool dumpSame = MeasureDumpChecks(model, start, d, n, threads);
    return same && dumpSame ? 0 : 1;
}

// The exchange of re-infiltration partner cells: one river link through every cell of an
// n x n basin (n = 100: 10,000 cells, scan order), computed by process 0, its cells in row bands
// of the processes. The cell values are those of the soil model of the bench (its grids and
// stacks and the basin's input grids). Reported: the exchange before and after one sub-step
// (the slowest process, best of 5) against the column step of the link's cells on the one
// thread that computes the partner row (method 3), and its share of the sub-step (goal at
// most 10 %).
int RunPartnerExchange(int n, const std::string& dir)
{
    const int self = transport::Rank(), processes = transport::Size();
    Basin basin(n, dir, 0);
    const std::string control = dir + "control_partner.txt";
    std::ofstream(control) << Section(3); // each process in its own folder
    int error = 0;
    unsatzonmodellklasse model(error, &basin.log, basin.Settings(control), nullptr, nullptr, 1);
    if (error == 0)
        model.InitTracerGrids(error, 0, nullptr, basin.registry, kStatisticRegistryCapacity);
    if (error != 0)
    {
        std::fprintf(stderr, "the soil model's set-up failed with code %d\n", error);
        return 1;
    }
    model.SelectWaterInputGrid(false);
    const ModelDate d{0, 12, 1, 6, 2001};
    model.StepStart(d);
    omp_set_num_threads(1);
    const double column = bench::Best(1, [&] { model.SubStep(d); });

    // Rows in bands; one link of every cell, highest cell first (the elevation falls with the
    // row), computed by process 0.
    Grid regions = basin.Add("bench_regions", 0), links = basin.Add("bench_links", 1);
    const auto bandOf = [&](int r) { return std::min(processes - 1, (r - 1) * processes / n); };
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c)
            regions[r][c] = bandOf(r);
    std::vector<RiverLinkCell> cells;
    Grid zone = nullptr, elevation = nullptr;
    for (int e = 1; e < basin.pool.FirstFreeEntry(); ++e)
    {
        if (basin.pool[e].identifier == "zonegrid_soilmodel")
            zone = basin.pool[e].grid;
        if (basin.pool[e].identifier == "elevation")
            elevation = basin.pool[e].grid;
    }
    CollectLinkCells(GridGeometry{n, n, 0, 0, 100, -9999}, zone, links, elevation, cells);
    RiverLinkVector vec;
    BuildLinks(std::move(cells), vec);
    for (auto& l : vec)
        for (RiverLinkCell& cell : l->GetCells())
            cell.linkProcess = l->process = 0;
    CompleteLinkCells(vec, regions);
    LinkCellLists send, receive;
    BuildPartnerCellLists(vec, self, processes, send, receive);
    std::vector<PartnerArray> arrays;
    for (int g = 0; g < static_cast<int>(SoilGrid::Count); ++g)
    {
        const SoilGridEntry& e = model.GridOf(static_cast<SoilGrid>(g));
        if (e.grid)
            arrays.push_back(PartnerArray{e.grid, nullptr, 0});
        if (e.stack)
            arrays.push_back(PartnerArray{nullptr, e.stack, model.Layers()});
    }
    for (Grid g : basin.grids)
        arrays.push_back(PartnerArray{g, nullptr, 0});
    PartnerCellExchange exchange(RiverLinkLists{&vec, &send, &receive}, self, processes, arrays);
    exchange.Allocate(&basin.log);
    std::vector<RowExtent> extents(static_cast<std::size_t>(n) + 1, RowExtent{1, n});
    int first = 1;
    while (first <= n && bandOf(first) != self)
        ++first;
    double seconds = bench::Best(5,
                                 [&]
                                 {
                                     transport::Barrier();
                                     exchange.Before(first - 1, extents.data());
                                     exchange.After();
                                     transport::Barrier();
                                 });
    transport::AllReduceMax(&seconds, 1);
    double load[3] = {0, 0, 0};
    if (std::FILE* f = std::fopen("/proc/loadavg", "r"))
    {
        if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3)
            load[0] = load[1] = load[2] = -1;
        std::fclose(f);
    }
    if (self == 0)
    {
        const double linkCells = double(n) * n;
        const double moved = linkCells * (processes - 1) / processes;
        std::printf("partner exchange, one link of %.0f cells at %d process(es), %d values per "
                    "cell (load average %.2f %.2f %.2f on %d cores)\n",
                    linkCells, processes, exchange.ValueCount(), load[0], load[1], load[2],
                    omp_get_num_procs());
        bench::Report("  exchange before and after", seconds, moved, "cells moved/s");
        bench::Report("  column step of the link's cells", column, linkCells, "cell-steps/s");
        std::printf("    %.1f ns per link cell exchanged, %.1f ns per cell-step: %.1f %% of the "
                    "sub-step of the link's process (goal at most 10 %%)\n",
                    seconds / linkCells * 1e9, column / linkCells * 1e9,
                    100.0 * seconds / (seconds + column));
    }
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    transport::Start(&argc, &argv);
    if (argc >= 2 && std::string(argv[1]) == "partner")
    {
        bench::ScratchFolder scratch("soil_bench_partner_" + std::to_string(transport::Rank()));
        const int n = argc >= 3 ? std::atoi(argv[2]) : 100;
        const int failed = RunPartnerExchange(n, scratch.Path().string() + "/");
        transport::Stop();
        return failed;
    }
    const int n = argc >= 2 ? std::atoi(argv[1]) : 1000;
    const int tracers = argc >= 3 ? std::clamp(std::atoi(argv[2]), 0, 9) : 0;
    const int threads = omp_get_max_threads();
    bench::ScratchFolder scratch("soil_bench");
    const std::string dir = scratch.Path().string() + "/";
    bench::Note("soil column step, " + std::to_string(n) + " x " + std::to_string(n) +
                " cells x 10 layers, one hourly step, rain on half of the cells, " +
                std::to_string(tracers) + " tracer(s)");
    int failed = 0;
    for (int method : {2, 3})
        failed |= RunMethod(n, method, threads, tracers, dir);
    const double one = TriadBandwidth(1), all = TriadBandwidth(threads);
    std::printf("stream triad: %.1f GB/s at 1 thread, %.1f GB/s at %d threads (ratio %.2f)\n", one,
                all, threads, all / one);
    transport::Stop();
    return failed;
}
