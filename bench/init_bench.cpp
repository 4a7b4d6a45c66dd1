// Time and memory of the configuration's staged initialisation of a generated N x N basin.
//
// The basin is the reference basin of the configuration tests scaled up: a round catchment of
// 100 m cells (the cells outside the circle are nodata) split into two zones (west and east)
// and two regions, an elevation model rising to the north with a ripple, two land uses, two
// soils, an irrigated east strip, an "albedo" grid created from its default value, the land-use,
// soil and irrigation tables, and "[SpinUp]" with two class grids. Every size runs in a process
// of its own (this program started again with "--one N"), so that the memory of one size does
// not hide in the heap of the next.
//
// Per stage 0..23 (and the steps the driver takes after them: grid statistics, hand-out of the
// settings, "[SpinUp]") it reports the time and the peak resident memory (VmHWM, reset per stage
// through /proc/self/clear_refs) above the resident memory at the stage's start (what the stage
// adds at its worst) and at its end (what it held only for a while: temporary copies). At the
// end: the bytes of the grids the pool holds (rows x columns x 8 over every distinct grid,
// companion grid, initial-value copy and stack level of the registered entries), the whole
// run's peak resident memory less the baseline (the resident memory before the first grid, at
// the start of stage 6), and their ratio; and the time of one plain pass over a grid, the
// reference of a memory-bound loop. With several sizes a last table shows the time per
// cell of every stage at each size and flags a stage whose time per cell at the largest size is
// more than 1.5 times that at the smallest (stages under 5 ms at the largest size are not
// flagged: their time is not the cells').
//
// The forms init_bench_ompi and init_bench_mpich run one size under mpirun; the figures are then
// those of the slowest and the largest process, followed by every other process's memory and a
// table of every process's seconds per step (which process a step waits for; a step that ends
// in a collective call shows its slowest process's time on every process).
//
// --fine makes the basin of fine cells: 15 m cells, a transition distance of 1000 m (about 67
// cells, so the region weight search looks at some 14000 cells around each cell) and three
// regions (west, north-east, south-east), the case where that search does all its work.
// --scaling N times the stages of one size at 1 and 8 threads and at 1, 2 and 4 processes (one
// thread each) under OpenMPI and MPICH (init_bench_ompi and init_bench_mpich beside this
// program, started with mpirun.openmpi and mpiexec.mpich), each the least of K runs, and prints
// the seconds of every stage side by side with the speed-ups of 8 threads and of 4 processes.
//
// Usage: init_bench [--repeat K] [N ...]   (defaults 2, 500 1000 2000): K runs of every size,
//                                         the least time of each step and the largest memory
//        init_bench --one N                one size in this process
//        init_bench --soil [N]             the soil model's set-up, N x N x 10 layers (1000)
//        init_bench [--repeat K] --scaling N   threads and processes, one size
//        mpirun -np P init_bench_ompi --one N
//        --fine (with any form)            the basin of fine cells

#include "bench/bench_harness.h"
#include "bench/init_bench_soil.h"
#include "config/defltuzr.h"
#include "core/log/diaglog.h"
#include "core/model/gridpool.h"
#include "core/process/transport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include <omp.h>

namespace
{
constexpr int kStages = defaultini::kLastStage + 1;
// The stage rows and the steps after them.
const char* const kStepNames[] = {
    "0 intern copy, output control",
    "1 standard-grid list",
    "2 model time",
    "3 land-use tables",
    "4 soil table",
    "5 irrigation table",
    "6 zone grid, elevation, partition",
    "7 zone ranking, distribution",
    "8 standard and variable grids",
    "9 relative cell area",
    "10 cell-size grids",
    "11 coordinate grids",
    "12 maximum elevation",
    "13 land-use codes, layers",
    "14 land-use parameter grids",
    "15 irrigation codes",
    "16 soil codes",
    "17 (nothing)",
    "18 slope and aspect",
    "19 ice and firn grid",
    "20 region weight grids",
    "21 (nothing)",
    "22 coupling settings",
    "23 close",
    "grid statistics",
    "hand-out of the settings",
    "[SpinUp] and response units",
};
constexpr int kSteps = static_cast<int>(sizeof kStepNames / sizeof kStepNames[0]);
// The basin of fine cells (--fine): 15 m cells instead of 100 m, 1000 m of transition distance
// instead of 400 m, three regions instead of two.
bool fineCells = false;
// Stages that last less than this at the largest size are not judged for linearity.
constexpr double kJudgedSeconds = 0.005;

// A value of /proc/self/status in kB ("VmRSS", "VmHWM"); 0 when it cannot be read.
long StatusKb(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, length, key) == 0 && line.size() > length && line[length] == ':')
            return std::atol(line.c_str() + length + 1);
    return 0;
}

// Bytes the heap has handed out and not taken back (small blocks and mapped ones).
double HeapBytes()
{
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks) + double(m.hblkhd);
}

// Sets the peak resident memory back to the current resident memory.
bool ResetPeak()
{
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f)
        return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

// ---- the basin ------------------------------------------------------------------------------

// The round catchment of n x n cells: which cells are valid and which lie in the west half
// (rows and columns from 1, row 1 at the north).
struct BasinShape
{
    int n;
    bool Valid(int r, int c) const
    {
        const double x = (c - 0.5) / n - 0.5, y = (r - 0.5) / n - 0.5;
        return x * x + y * y <= 0.49 * 0.49;
    }
    bool West(int c) const { return 2 * c <= n; }
};

// Writes a text grid of the basin: value(shape, r, c) at the valid cells, -9999 elsewhere.
void WriteBasinGrid(const std::filesystem::path& file, const BasinShape& s,
                    double (*value)(const BasinShape&, int, int))
{
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out)
    {
        std::perror(file.c_str());
        std::exit(1);
    }
    std::fprintf(out,
                 "ncols %d\nnrows %d\nxllcorner 1000\nyllcorner 2000\ncellsize %d\n"
                 "NODATA_value -9999\n",
                 s.n, s.n, fineCells ? 15 : 100);
    std::string line;
    char word[32];
    for (int r = 1; r <= s.n; ++r)
    {
        line.clear();
        for (int c = 1; c <= s.n; ++c)
        {
            const double v = s.Valid(r, c) ? value(s, r, c) : -9999.0;
            std::snprintf(word, sizeof word, c < s.n ? "%g " : "%g\n", v);
            line += word;
        }
        std::fwrite(line.data(), 1, line.size(), out);
    }
    std::fclose(out);
}

std::string ControlText(const std::string& dir)
{
    return "$set $dir = " + dir + R"(/
[output_interval]
24    report interval in hours
0     value warning
0     third value
60    min_to_int_end in minutes
WriteAsciiGrids = 1
DefaultOutputDirectory = $dir//out/

[output_list]
2
1
2
[coordinates]
47.5    latitude
8.5     longitude
15      reference meridian
1       time shift in hours
[meteo_data_count]
2
[meteo_names]
temperature
precipitation
[model_time]
0       start hour
1       start day
1       start month
2000    start year
23      end hour
31      end day
12      end month
2000    end year
[soil_surface_groundwater_substeps]
1
[radiation_correction]
1
[zone_grid]
$dir//zones.asc
[elevation_model]
$dir//dem.asc
[standard_grids]
5
$dir//landuse.asc landuse fillcode = 0 readcode = 1
$dir//soil.asc soil_types fillcode = 0 readcode = 1
$dir//irrigation.asc irrigation_codes fillcode = 0 readcode = 1
$dir//regions.asc regression_regions fillcode = 0 readcode = 1
$dir//albedo.asc albedo fillcode = 0 readcode = 0 defaultValue = 0.2
[variable_grids]
0
[region_transition_distance]
)" + std::string(fineCells ? "1000  m, about 67 cells" : "400   m, 4 cells") +
           R"(
[landuse_table]
2
10 grass 0.2 40 50 60 70 80 90 100 110 120 130 140 150 110 170 250 280 1 2 3 4 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 100 200 300 400 0.5 12
20 forest method = VariableDayCount {
    RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;
    StartVegetationPeriodForBalance = 1; StopVegetationPeriodForBalance = 2;
    JDVegetationWriteForBalance = 300;
    JulDays = 100 200;
    Albedo = 0.15 0.12; rsc = 80 60; LAI = 2 6; Z0 = 1 1.5; VCF = 0.8 0.95; RootDepth = 0.8 1.2; AltDep = 0 0; }
[soil_table]
2 number of soil types
5 loam method = MultipleHorizons; { layers = 2 3; thickness = 0.1 0.2; ksat = 0.4; theta_sat = 0.45; theta_res = 0.05; alpha = 2.5; Par_n = 1.5; }
7 sand method = MultipleHorizons; { layers = 2 3; thickness = 0.1 0.2; ksat = 2.0; theta_sat = 0.40; theta_res = 0.04; alpha = 5.0; Par_n = 2.2; }
[irrigation]
1
[irrigation_table]
1
13 suction 3 1 30 5
[SpinUp]
1       spin-up on
0 3     no temperature pre-spin-up, three repetitions
2       class grids
soil_types 1 lin
elevation_model 100 sqrt
)";
}

void GenerateBasin(const std::filesystem::path& dir, int n)
{
    const BasinShape s{n};
    WriteBasinGrid(dir / "zones.asc", s,
                   [](const BasinShape& b, int, int c) { return b.West(c) ? 1.0 : 2.0; });
    if (fineCells)
        WriteBasinGrid(dir / "regions.asc", s,
                       [](const BasinShape& b, int r, int c) {
                           return b.West(c) ? 3.0 : 2 * r <= b.n ? 8.0 : 9.0;
                       });
    else
        WriteBasinGrid(dir / "regions.asc", s,
                       [](const BasinShape& b, int, int c) { return b.West(c) ? 3.0 : 8.0; });
    // 500 m in the south to 2500 m in the north, with a ripple of 30 m; 0.1 m steps.
    WriteBasinGrid(dir / "dem.asc", s,
                   [](const BasinShape& b, int r, int c)
                   {
                       const double h = 500.0 + 2000.0 * (b.n - r) / b.n +
                                        30.0 * std::sin(0.05 * c) * std::cos(0.03 * r);
                       return std::round(h * 10.0) / 10.0;
                   });
    WriteBasinGrid(dir / "landuse.asc", s,
                   [](const BasinShape& b, int, int c) { return 10 * c <= 3 * b.n ? 10.0 : 20.0; });
    WriteBasinGrid(dir / "soil.asc", s,
                   [](const BasinShape& b, int r, int) { return 2 * r <= b.n ? 7.0 : 5.0; });
    WriteBasinGrid(dir / "irrigation.asc", s,
                   [](const BasinShape& b, int, int c) { return 10 * c > 7 * b.n ? 13.0 : 0.0; });
    std::ofstream(dir / "control.txt") << ControlText(dir.string());
    std::ofstream(dir / "MpiSpeedFactor.dat") << "1\n";
    std::filesystem::create_directories(dir / "out");
}

// ---- the pool ---------------------------------------------------------------------------------

// Bytes of every distinct grid, companion grid, initial-value copy and stack the pool's
// registered entries point at, rows x columns x 8; and the number of such grids.
double PoolGridBytes(const GridPool& pool, int ncols, int& gridCount)
{
    std::set<const void*> seen;
    double bytes = 0;
    gridCount = 0;
    for (int p = GridPool::kFirstEntry; p <= GridPool::kLastEntry; ++p)
    {
        const GridPoolEntry& e = pool[p];
        if (!e.fileName)
            break;
        const double rows = double(e.lastRow - e.firstRow + 1);
        const double gridBytes = rows * ncols * sizeof(double);
        for (Grid g : {e.grid, e.sumGrid, e.sumCount, e.minimumGrid, e.maximumGrid,
                       e.vegetationGrid, e.standard.initialValues})
            if (g && seen.insert(g).second)
            {
                bytes += gridBytes;
                ++gridCount;
            }
        if (e.stack && seen.insert(e.stack).second)
        {
            bytes += gridBytes * (e.levelCount + 1);
            ++gridCount;
        }
    }
    return bytes;
}

// ---- one size ---------------------------------------------------------------------------------

// The folder of the generated basin: the first process makes it and the files, and every
// process works in it. scratch owns it on the first process.
std::filesystem::path BasinFolder(int n, std::unique_ptr<bench::ScratchFolder>& scratch)
{
    char folder[1024] = {0};
    if (transport::Rank() == 0)
    {
        scratch = std::make_unique<bench::ScratchFolder>("talvo_init_bench");
        const double start = bench::Now();
        GenerateBasin(scratch->Path(), n);
        char text[256];
        std::snprintf(text, sizeof text,
                      "basin %d x %d (%.2f Mcells), grid files written in %.2f s; %d process(es) "
                      "of %d thread(s)",
                      n, n, double(n) * n / 1e6, bench::Now() - start, transport::Size(),
                      omp_get_max_threads());
        bench::Note(text);
        std::snprintf(folder, sizeof folder, "%s", scratch->Path().c_str());
    }
    transport::Broadcast(folder, sizeof folder, 0);
    return folder;
}

// Time and resident memory of every step of one initialisation on this process.
struct StepMeter
{
    std::vector<double> seconds = std::vector<double>(kSteps, 0.0);
    std::vector<double> extraKb = std::vector<double>(kSteps, 0.0);     // above the step's start
    std::vector<double> transientKb = std::vector<double>(kSteps, 0.0); // above the step's end
    long baselineKb = 0, peakKb = 0;
    double baselineHeap = 0;

    // Runs one step on every process together and records its time and peak; the baseline is
    // the memory at the start of stage 6, before the first grid.
    template <class Body> void Measure(int step, Body&& body)
    {
        transport::Barrier();
        ResetPeak();
        const long before = StatusKb("VmRSS");
        if (step == 6)
        {
            baselineKb = before;
            baselineHeap = HeapBytes();
        }
        const double t0 = bench::Now();
        body();
        const std::size_t i = static_cast<std::size_t>(step);
        seconds[i] = bench::Now() - t0;
        const long hwm = StatusKb("VmHWM");
        extraKb[i] = double(hwm - before);
        transientKb[i] = double(hwm - StatusKb("VmRSS"));
        if (step >= 6)
            peakKb = std::max(peakKb, hwm);
    }
};

// Every stage, then the driver's steps after them, each measured; false after a failure
// (reported on standard error).
bool Initialise(defaultini& config, StepMeter& meter, const std::string& consoleFile)
{
    try
    {
        bool done = false;
        for (int stage = 0; !done && stage < kStages; ++stage)
            meter.Measure(stage, [&] { config.InitStep(done); });
        if (!done)
        {
            std::fprintf(stderr, "the initialisation did not complete\n");
            return false;
        }
        meter.Measure(kStages, [&] { config.CreateGridStatistics(); });
        ConfigurationSettings settings;
        meter.Measure(kStages + 1, [&] { config.HandOutSettings(settings); });
        int spinUp = 0, preSpinUp = 0, repeat = 0;
        std::vector<HruRecord>* hrus = nullptr;
        meter.Measure(kStages + 2, [&] { config.ReadSpinUp(spinUp, preSpinUp, repeat, hrus); });
        char text[256];
        std::snprintf(text, sizeof text, "zones %d, regions %d, response units %zu",
                      settings.zoneCount, settings.regionCount,
                      hrus && !hrus->empty() ? hrus->size() - 1 : 0);
        if (transport::Rank() == 0)
            bench::Note(text);
        return true;
    }
    catch (int code)
    {
        std::fprintf(stderr, "the initialisation failed with code %d (see %s)\n", code,
                     consoleFile.c_str());
        return false;
    }
}

// Memory of one process at the end, in bytes above the baseline.
enum Figure
{
    kGrids,
    kPeak,
    kEnd,
    kHeap,
    kFigures
};

// The first process's report of one size: the steps (the slowest process's time, the largest
// memory), the memory figures of every process (kFigures per process), the reference pass, and
// the machine-readable "@" lines that the parent process reads.
void Report(int n, const StepMeter& meter, const std::vector<double>& figures, int gridCount,
            double demMaximum, double referenceSeconds)
{
    const double cells = double(n) * n;
    const int processes = transport::Size();
    const double gridBytes = figures[kGrids], peakBytes = figures[kPeak];
    const double endBytes = figures[kEnd], endHeap = figures[kHeap];
    double total = 0;
    bench::Note(std::string("step                                  seconds    ns/cell   "
                            "peak MB above:  start    end") +
                (processes > 1 ? "   (the largest of the processes)" : ""));
    for (int s = 0; s < kSteps; ++s)
    {
        const std::size_t i = static_cast<std::size_t>(s);
        total += meter.seconds[i];
        std::printf("%-36s %9.4f %10.2f %21.1f %6.1f\n", kStepNames[s], meter.seconds[i],
                    meter.seconds[i] / cells * 1e9, meter.extraKb[i] / 1024.0,
                    meter.transientKb[i] / 1024.0);
        std::printf("@step %d %.6f %.0f\n", s, meter.seconds[i], meter.extraKb[i]);
    }
    std::printf("%-36s %9.4f %10.2f\n", "total", total, total / cells * 1e9);
    std::printf("grids in the pool: %d, %.1f MB\n", gridCount, gridBytes / 1048576.0);
    std::printf("heap allocated at the end above the baseline: %.1f MB = %.3f x grid bytes "
                "(resident memory can be less: pages never written are not resident)\n",
                endHeap / 1048576.0, endHeap / gridBytes);
    std::printf("baseline (resident before the first grid, start of stage 6): %.1f MB\n",
                meter.baselineKb / 1024.0);
    std::printf("peak above baseline: %.1f MB = %.3f x grid bytes; at the end %.1f MB = %.3f x\n",
                peakBytes / 1048576.0, peakBytes / gridBytes, endBytes / 1048576.0,
                endBytes / gridBytes);
    for (int p = 1; p < processes; ++p)
    {
        const double* f = &figures[static_cast<std::size_t>(kFigures * p)];
        std::printf("process %d: grids %.1f MB, heap at the end %.1f MB = %.3f x, peak %.1f "
                    "MB = %.3f x, at the end %.1f MB = %.3f x\n",
                    p, f[kGrids] / 1048576.0, f[kHeap] / 1048576.0, f[kHeap] / f[kGrids],
                    f[kPeak] / 1048576.0, f[kPeak] / f[kGrids], f[kEnd] / 1048576.0,
                    f[kEnd] / f[kGrids]);
    }
    std::printf("reference, one pass over a grid (maximum %.1f): %.4f s, %.2f ns/cell\n",
                demMaximum, referenceSeconds, referenceSeconds / cells * 1e9);
    std::printf("@total %.6f %.0f %.0f %.0f %.6f\n", total, gridBytes, peakBytes, endBytes,
                referenceSeconds);
    std::fflush(stdout);
}

// With several processes: the seconds of every process in the steps that take 1 ms or more on
// one of them (perProcess holds kSteps figures per process).
void ReportProcesses(const std::vector<double>& perProcess)
{
    const int processes = transport::Size();
    if (processes < 2)
        return;
    std::printf("\nseconds of every process%-12s", "");
    for (int p = 0; p < processes; ++p)
        std::printf(" %9d", p);
    std::printf("\n");
    for (int s = 0; s < kSteps; ++s)
    {
        double most = 0;
        for (int p = 0; p < processes; ++p)
            most = std::max(most, perProcess[static_cast<std::size_t>(kSteps * p + s)]);
        if (most < 0.001)
            continue;
        std::printf("%-36s", kStepNames[s]);
        for (int p = 0; p < processes; ++p)
            std::printf(" %9.4f", perProcess[static_cast<std::size_t>(kSteps * p + s)]);
        std::printf("\n");
    }
    std::fflush(stdout);
}

int RunOne(int n)
{
    const int rank = transport::Rank();
    std::unique_ptr<bench::ScratchFolder> scratch;
    const std::filesystem::path dir = BasinFolder(n, scratch);
    if (chdir(dir.c_str()) != 0)
        return 1;

    const std::string own = std::to_string(rank);
    const std::string consoleFile = (dir / ("console_" + own + ".txt")).string();
    std::ofstream console(consoleFile);
    DiagnosticsLog log((dir / ("diag_" + own + ".xml")).string(), 0, &console);
    GridPool pool;
    int error = 0;
    auto config = std::make_unique<defaultini>(error, &log, (dir / "control.txt").string(), nullptr,
                                               200, 2, &pool);
    if (error != 0)
    {
        std::fprintf(stderr, "configuration failed with code %d\n", error);
        return 1;
    }
    if (!ResetPeak() && rank == 0)
        bench::Note("(the peak of resident memory cannot be reset here: stage peaks are maxima "
                    "since the start)");
    StepMeter meter;
    if (!Initialise(*config, meter, consoleFile))
        return 1;

    const long endKb = StatusKb("VmRSS");
    const double endHeap = HeapBytes() - meter.baselineHeap;
    // A memory-bound reference: one pass over the elevation grid's rows (the largest value),
    // best of 3. Its time per cell grows with the size too once a grid no longer fits in the
    // caches.
    const GridPoolEntry& demEntry = pool[2];
    double demMaximum = 0;
    const double referenceSeconds =
        bench::Best(3,
                    [&]
                    {
                        double m = -1e300;
                        for (auto r = demEntry.firstRow; r <= demEntry.lastRow; ++r)
                            for (int c = 1; c <= n; ++c)
                                m = std::max(m, demEntry.grid[r][c]);
                        demMaximum = m;
                    });
    int gridCount = 0;
    const double gridBytes = PoolGridBytes(pool, n, gridCount);

    // With several processes: every process's time per step (which process a stage waits
    // for), the slowest and the largest of them per step, and every process's memory.
    std::vector<double> perProcess(static_cast<std::size_t>(kSteps * transport::Size()), 0.0);
    std::copy(meter.seconds.begin(), meter.seconds.end(),
              perProcess.begin() + static_cast<std::ptrdiff_t>(kSteps * rank));
    transport::AllReduceSum(perProcess.data(), perProcess.size());
    transport::AllReduceMax(meter.seconds.data(), meter.seconds.size());
    transport::AllReduceMax(meter.extraKb.data(), meter.extraKb.size());
    transport::AllReduceMax(meter.transientKb.data(), meter.transientKb.size());
    std::vector<double> figures(static_cast<std::size_t>(kFigures * transport::Size()), 0.0);
    double* mine = &figures[static_cast<std::size_t>(kFigures * rank)];
    mine[kGrids] = gridBytes;
    mine[kPeak] = double(meter.peakKb - meter.baselineKb) * 1024.0;
    mine[kEnd] = double(endKb - meter.baselineKb) * 1024.0;
    mine[kHeap] = endHeap;
    transport::AllReduceSum(figures.data(), figures.size());
    if (rank == 0)
    {
        Report(n, meter, figures, gridCount, demMaximum, referenceSeconds);
        ReportProcesses(perProcess);
    }

    config->DeleteModule();
    config.reset();
    log.Close();
    // The first process removes the folder when nobody works in it any more.
    transport::Barrier();
    return 0;
}

// ---- several sizes, each in a process of its own ------------------------------------------------

struct SizeResult
{
    int n = 0;
    std::vector<double> seconds = std::vector<double>(kSteps, -1.0);
    double total = 0, gridBytes = 0, peakBytes = 0, endBytes = 0, reference = 0;
};

// Runs command (one size, in processes of their own) and reads its step times into result;
// shows its report when show is set.
bool RunCommand(const std::string& command, int n, bool show, SizeResult& result)
{
    std::FILE* in = popen(command.c_str(), "r");
    if (!in)
        return false;
    result.n = n;
    char line[512];
    while (std::fgets(line, sizeof line, in))
    {
        int step = 0;
        double s = 0;
        long kb = 0;
        if (std::sscanf(line, "@step %d %lf %ld", &step, &s, &kb) == 3 && step >= 0 &&
            step < kSteps)
            result.seconds[static_cast<std::size_t>(step)] = s;
        else if (std::sscanf(line, "@total %lf %lf %lf %lf %lf", &result.total, &result.gridBytes,
                             &result.peakBytes, &result.endBytes, &result.reference) == 5)
            ;
        else if (show)
            std::fputs(line, stdout);
    }
    std::fflush(stdout);
    return pclose(in) == 0;
}

// Runs one size in a process of its own.
bool RunChild(const std::string& self, int n, bool show, SizeResult& result)
{
    return RunCommand(self + " --one " + std::to_string(n) + (fineCells ? " --fine" : ""), n, show,
                      result);
}

// The least time of every step and the largest memory over the runs of one size.
void Merge(SizeResult& best, const SizeResult& run)
{
    for (std::size_t s = 0; s < best.seconds.size(); ++s)
        best.seconds[s] = std::min(best.seconds[s], run.seconds[s]);
    best.total = std::min(best.total, run.total);
    best.reference = std::min(best.reference, run.reference);
    best.peakBytes = std::max(best.peakBytes, run.peakBytes);
    best.endBytes = std::max(best.endBytes, run.endBytes);
}

void PrintLinearity(const std::vector<SizeResult>& results)
{
    const SizeResult& small = results.front();
    const SizeResult& large = results.back();
    std::string head = "\ntime per cell (ns) by size";
    bench::Note(head);
    std::printf("%-36s", "step");
    for (const SizeResult& r : results)
        std::printf(" %9d", r.n);
    std::printf("   %d->%d\n", small.n, large.n);
    int flagged = 0;
    // Rows: the steps, the total, the reference pass.
    auto secondsOf = [](const SizeResult& r, int row)
    {
        return row < kSteps    ? r.seconds[static_cast<std::size_t>(row)]
               : row == kSteps ? r.total
                               : r.reference;
    };
    for (int s = 0; s <= kSteps + 1; ++s)
    {
        std::printf("%-36s", s < kSteps    ? kStepNames[s]
                             : s == kSteps ? "total"
                                           : "(reference: one pass over a grid)");
        for (const SizeResult& r : results)
            std::printf(" %9.2f", secondsOf(r, s) / (double(r.n) * r.n) * 1e9);
        const double ts = secondsOf(small, s);
        const double tl = secondsOf(large, s);
        const double growth =
            ts > 0 ? (tl / (double(large.n) * large.n)) / (ts / (double(small.n) * small.n)) : 0.0;
        std::printf("   %6.2fx", growth);
        if (s < kSteps && growth > 1.5 && tl >= kJudgedSeconds)
        {
            std::printf("  SUPER-LINEAR");
            ++flagged;
        }
        std::printf("\n");
    }
    std::printf("\nmemory by size (peak and end resident memory above the baseline, over the "
                "pool's grid bytes)\n");
    for (const SizeResult& r : results)
        std::printf("N = %5d: grids %8.1f MB, peak %8.1f MB = %.3f x, end %8.1f MB = %.3f x%s\n",
                    r.n, r.gridBytes / 1048576.0, r.peakBytes / 1048576.0,
                    r.peakBytes / r.gridBytes, r.endBytes / 1048576.0, r.endBytes / r.gridBytes,
                    r.peakBytes > 1.3 * r.gridBytes ? "  OVER 1.3" : "");
    std::printf("%d step(s) grow faster than linearly in cells\n", flagged);
}

// ---- threads and processes ---------------------------------------------------------------------

// One way to run a size: its column title and the command that starts it.
struct Setting
{
    std::string title;
    std::string command;
};

// The settings of the scaling table: 1 and 8 threads, then 1, 2 and 4 processes of one thread
// under each MPI whose form of this program was built beside it.
std::vector<Setting> ScalingSettings(const std::string& self, int n)
{
    const std::string one = " --one " + std::to_string(n) + (fineCells ? " --fine" : "");
    std::vector<Setting> settings = {{"1 thread", "OMP_NUM_THREADS=1 " + self + one},
                                     {"8 threads", "OMP_NUM_THREADS=8 " + self + one}};
    const std::filesystem::path folder = std::filesystem::path(self).parent_path();
    struct Mpi
    {
        const char* name;
        const char* program;
        const char* runner;
    } mpis[] = {{"ompi", "init_bench_ompi",
                 "OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 mpirun.openmpi "
                 "--oversubscribe"},
                {"mpich", "init_bench_mpich", "mpiexec.mpich"}};
    for (const Mpi& m : mpis)
    {
        const std::filesystem::path program = folder / m.program;
        if (!std::filesystem::exists(program))
            continue;
        for (int p : {1, 2, 4})
            settings.push_back({std::string(m.name) + " np " + std::to_string(p),
                                std::string("OMP_NUM_THREADS=1 ") + m.runner + " -np " +
                                    std::to_string(p) + " " + program.string() + one});
    }
    return settings;
}

// The stage times of size n under every setting (the least of repeat runs each), side by side,
// and the speed-ups of 8 threads over 1 and of 4 processes over 1.
int RunScaling(const std::string& self, int n, int repeat)
{
    const std::vector<Setting> settings = ScalingSettings(self, n);
    std::vector<SizeResult> results;
    for (const Setting& setting : settings)
    {
        SizeResult best;
        for (int run = 1; run <= repeat; ++run)
        {
            SizeResult r;
            if (!RunCommand(setting.command, n, false, r))
            {
                std::fprintf(stderr, "the run \"%s\" failed\n", setting.command.c_str());
                return 1;
            }
            if (run == 1)
                best = r;
            else
                Merge(best, r);
        }
        results.push_back(best);
    }
    char text[200];
    std::snprintf(text, sizeof text,
                  "basin %d x %d of %s cells: seconds per stage, the least of %d run(s); load "
                  "average %.2f",
                  n, n, fineCells ? "15 m" : "100 m", repeat, bench::LoadAverage());
    bench::Note(text);
    std::printf("%-30s", "step");
    for (const Setting& setting : settings)
        std::printf(" %11s", setting.title.c_str());
    std::printf("   8 thr/1  np 1/4 (ompi, mpich)\n");
    for (int s = 0; s <= kSteps; ++s)
    {
        auto seconds = [&](std::size_t k)
        {
            const SizeResult& r = results[k];
            return s < kSteps ? r.seconds[static_cast<std::size_t>(s)] : r.total;
        };
        std::printf("%-30.30s", s < kSteps ? kStepNames[s] : "total");
        for (std::size_t k = 0; k < results.size(); ++k)
            std::printf(" %11.4f", seconds(k));
        // Speed-ups: 8 threads over 1; 4 processes over 1 under the first MPI.
        std::printf("   %5.2fx", seconds(1) > 0 ? seconds(0) / seconds(1) : 0.0);
        if (results.size() >= 5)
            std::printf("  %5.2fx", seconds(4) > 0 ? seconds(2) / seconds(4) : 0.0);
        if (results.size() >= 8)
            std::printf("  %5.2fx", seconds(7) > 0 ? seconds(5) / seconds(7) : 0.0);
        std::printf("\n");
    }
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    // --fine may stand anywhere; the other arguments keep their places.
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--fine")
            fineCells = true;
        else
            args.push_back(argv[i]);
    if (!args.empty() && args[0] == "--soil")
    {
        transport::Start(&argc, &argv);
        const int result = soilbench::Run(args.size() >= 2 ? std::atoi(args[1].c_str()) : 1000);
        transport::Stop();
        return result;
    }
    if (args.size() == 2 && args[0] == "--one")
    {
        transport::Start(&argc, &argv);
        const int result = RunOne(std::atoi(args[1].c_str()));
        transport::Stop();
        return result;
    }
    int repeat = 2;
    int scaling = 0;
    std::vector<int> sizes;
    for (std::size_t i = 0; i < args.size(); ++i)
        if (args[i] == "--repeat" && i + 1 < args.size())
            repeat = std::max(1, std::atoi(args[++i].c_str()));
        else if (args[i] == "--scaling" && i + 1 < args.size())
            scaling = std::atoi(args[++i].c_str());
        else
            sizes.push_back(std::atoi(args[i].c_str()));
    if (sizes.empty())
        sizes = {500, 1000, 2000};
    for (int n : sizes)
        if (n < 4)
        {
            std::fprintf(stderr,
                         "usage: init_bench [--fine] [--repeat K] [N ...] (N >= 4) | --one N | "
                         "--scaling N\n");
            return 2;
        }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    if (scaling >= 4)
        return RunScaling(self, scaling, repeat);
    std::vector<SizeResult> results;
    for (int n : sizes)
    {
        SizeResult best;
        for (int run = 1; run <= repeat; ++run)
        {
            SizeResult r;
            if (!RunChild(self, n, run == 1, r))
            {
                std::fprintf(stderr, "the run of N = %d failed\n", n);
                return 1;
            }
            if (run == 1)
                best = r;
            else
            {
                std::printf("run %d of N = %d: total %.4f s\n", run, n, r.total);
                Merge(best, r);
            }
        }
        results.push_back(best);
        bench::Note("");
    }
    if (results.size() >= 2)
        PrintLinearity(results);
    return 0;
}
