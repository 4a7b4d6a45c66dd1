// Throughput of the snow model on a 2000 x 2000 basin (one process): the time step (RunStep with
// its cell loop and StepEnd) in ns per cell-step at 1 and 8 threads, with bit-identical grids,
// for method 1 (temperature index: memory-bound, compared with the stream-triad bandwidth of
// this machine measured in the same run) and method 5 (energy balance: compute-bound, parallel
// efficiency at 8 threads), and the snow slides of method 8 (the step end on the first process)
// with their share of the step. Under mpirun (snow_bench_ompi, snow_bench_mpich) only the slide
// step end is measured: the gathers to the first process, the pass there and the scatters back.
// The glacier case: method 1 with the dynamic glacier method 11 on a quarter of the basin (1024
// glaciers of about 31 x 31 cells, fraction 1, every seventh cell 0.5): the cell loop at 1 and 8
// threads with bit-identical grids, the per-step glacier stage of the step end (statistics, mass
// balance, storages) and the yearly evaluation (gathers, firn ageing, the area change of all
// glaciers on the first process, scatters, shares), time per call; under mpirun at any number
// of processes.
// The layered snow case: method 1 with the soil model's 5-level snow stacks bound (every cell
// with 80 mm over five layers), the cell loop at 1 and 8 threads beside the same loop without
// stacks (the cover bit-identical, the stacks bit-identical between the thread counts), and the
// cost of dump mode (the two stack checks per cell, no events): steps of the same weather with
// dump mode off and on by turns, the best of five each.
//
//   snow_bench [size]      size: cells per side (default 2000)
//
// Bytes of the method-1 step are counted from the grids the cell loop reads (zone, water input,
// temperature, solid, liquid, snow age, albedo) and writes (solid, liquid, total, outflow,
// melt-only outflow, snow and rain part, snow-cover days, snow age, albedo): 17 x 8 bytes per
// cell, write-allocate traffic not counted, as stream's triad counts 24 bytes per element.

#include "bench/bench_harness.h"
#include "config/partition_build.h"
#include "core/log/diaglog.h"
#include "core/model/gridpool.h"
#include "core/model/modelobject.h"
#include "core/process/parallel.h"
#include "core/process/transport.h"
#include "snow/snowmod.h"
#include "snow/snowstack_physics.h"
#include "tables/landuse.h"
#include "tables/soil.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <omp.h>
#include <sstream>
#include <vector>

namespace
{
constexpr int kStepsPerRun = 3;

const char* const kLanduse = "[landuse_table]\n1\n"
                             "10 meadow method = VariableDayCount {\n"
                             "    RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;\n"
                             "    StartVegetationPeriodForBalance = 1; "
                             "StopVegetationPeriodForBalance = 2;\n"
                             "    JDVegetationWriteForBalance = 300;\n"
                             "    JulDays = 110 170 250 300;\n"
                             "    Albedo = 0.2 0.2 0.2 0.2; rsc = 80 55 60 80; LAI = 1 4 3.5 1.5; "
                             "Z0 = 0.02 0.1 0.08 0.03;\n"
                             "    VCF = 0.6 0.95 0.9 0.7; RootDepth = 0.2 0.4 0.4 0.3; "
                             "AltDep = 0 0 0 0; }\n";

// "[ice_firn]" of the glacier case: method 11, three firn levels, evaluation on 30 September.
std::string IceFirnSection()
{
    std::ostringstream s;
    s << "[ice_firn]\n11\n8\n6\n4\n2\n0\n0\n0\n0\n24\n200\n100\n0\n0\n0\n"
      << "firn.grd\n0\nqfirn.stat 0\nice.grd\n0\nqice.stat 0\nqglac.stat 0\nqsgl.stat 0\n0\n"
      << "3 1900 2\n30 9\n28.5 1.36 3 0\nfirn.stk\n0\nfirn.stat 0\ngmb.grd\n0\ngmbold.grd\n0\n"
      << "gmb1.stat 0\ngmb2.stat 0\n1\nwithout.stat 0\n";
    for (int k = 0; k < 7; ++k)
        s << "glacier" << k << ".grd\n0\n";
    s << "1000 0.25\n";
    return s.str();
}

std::string Section(int method)
{
    std::ostringstream s;
    s << "[snow_model]\n1\n60\n"
      << method << "\n1\n0\n0\n0.1\n0.5\n3\n2\n0.5\n0.01\n0.5\n1.5\n"
      << "0.4\n0.9\n";
    for (const char* g : {"rain", "snow", "days", "age"})
        s << g << ".grd\n0\n" << g << ".stat 0\n";
    s << "albedo.stat 0\noutflow.grd\n0\noutflow.stat 0\nmelt.grd\n0\nmelt.stat 0\n"
      << "solid.grd\n0\nliquid.grd\n0\nstorage.stat 0\ntotal.grd\n0\n0\n";
    if (method > 4)
    {
        for (const char* g : {"snowtemp", "surftemp", "input", "mobile", "deposition"})
            s << g << ".grd\n0\n" << g << ".stat 0\n";
        s << "55\n1\n30\n0.01\n1\n1\n1.0\n";
    }
    return s.str();
}

// The benchmark basin: one process, every cell valid, two zones, a slope from 1000 to 2500 m.
class Basin
{
  public:
    Basin(DiagnosticsLog& log, int n, const std::string& folder) : log_(log), n_(n)
    {
        owner_.SetPool(&pool_);
        Partition(folder);
        const std::string landuse = folder + "/landuse.txt";
        {
            std::FILE* f = std::fopen(landuse.c_str(), "w");
            std::fputs(kLanduse, f);
            std::fclose(f);
        }
        std::FILE* f = std::fopen(landuse.c_str(), "r");
        char line[256];
        std::fgets(line, sizeof line, f); // the section line
        table_ = ReadLanduseTable(log, f, 2);
        std::fclose(f);
        Add("zone_grid", [n](int, int c) { return c <= n / 2 ? 1.0 : 2.0; });
        Add("[elevation_model]",
            [n](int r, int c) { return 2500.0 - 1500.0 * r / n + 20 * std::sin(c * 0.1); });
        Add("zonegrid_soilmodel", [n](int, int c) { return c <= n / 2 ? 1.0 : 2.0; });
        for (const char* id :
             {"albedo", "landuse1", "temperature", "precipitation", "cloudiness", "wind_speed",
              "air_humidity", "AspectCorrectedGlobalRadiation", "slidefraction1", "slidefraction2",
              "slidefraction3", "slidefraction4"})
            Add(id, [](int, int) { return 1.0; });
        Add("slope_angle", [](int r, int c) { return 20.0 + 25.0 * ((r + c) % 3); });
        // The glacier case: a quarter of the basin (the upper half of sub-basin 1) in blocks of
        // 32 x 32 glaciers.
        const int half = n / 2, side = (half + 31) / 32;
        auto inside = [half](int r, int c) { return r <= half && c <= half; };
        glacierFraction_ = [inside](int r, int c)
        { return inside(r, c) ? ((r + c) % 7 == 0 ? 0.5 : 1.0) : 0.0; };
        glacierCode_ = [inside, side](int r, int c)
        { return inside(r, c) ? 1.0 + (r - 1) / side * 32 + (c - 1) / side : kNodata; };
        Add("MPIRegions", partition_->Regions());
        Add("MPIHelper", partition_->Helper());
        records_[0] = ZoneRecord{0, 0, 1, 1.0 * n * n * 1e-2, 0};
        records_[1] = ZoneRecord{0, 0, 1, 0.5, 0};
        records_[2] = ZoneRecord{0, 0, 2, 0.5, 0};
    }
    ~Basin()
    {
        for (Grid g : grids_)
            owner_.FreeMatrix(g, 0, 0, 0);
        for (Stack s : stacks_)
            owner_.FreeMatrix3D(s, first_, last_);
    }
    // The soil model's snow stacks of n layers as it registers them (after every grid: a
    // stack-only entry ends the optional look-ups), each cell holding 16 mm per layer at -1 degC
    // in 0.16 m; a snow-type table of 0.2 m at 100 kg/m3.
    void AddSnowStacks(int n)
    {
        const char* ids[] = {"SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid",
                             "SnowLayerThickness", "SnowDensity", "Temperature_Stack_Snow"};
        const double layer[] = {16, 0, 0.16, 0.1, -1};
        for (int i = 0; i < 5; ++i)
        {
            Stack s = owner_.AllocMatrix3D(first_, last_, 1, n_, n, n_);
            for (int r = first_; r <= last_; ++r)
                for (int c = 1; c <= n_; ++c)
                    for (int k = 0; k <= n; ++k)
                        s[r][c][k] = k == 0 ? (i == 0 ? 16.0 * n : 0.0) : layer[i];
            stacks_.push_back(s);
            owner_.RegisterGrid(pool_.FirstFreeEntry(), std::string(ids[i]) + ".stk", nullptr, s, n,
                                ids[i], 0, first_, last_);
        }
        Add("upperIndexSnow", [](int, int) { return 1.0; });
        snowTypes_.clear();
        snowTypes_.emplace_back().Code = 1;
        SoilEntry& type = snowTypes_.emplace_back();
        type.Code = 1;
        type.LayerCount = n;
        type.thickness.assign(static_cast<std::size_t>(n) + 1, 0.2);
        type.DryDensity.assign(static_cast<std::size_t>(n) + 1, 100);
    }
    const SoilEntry* SnowTypes() const { return snowTypes_.data(); }
    Stack StackRows(const std::string& id) { return pool_[pool_.Find(id, true)].stack; }
    // The cell partition of the configuration: equal speeds, whole rows per process.
    void Partition(const std::string& folder)
    {
        PartitionInput input;
        input.geometry.ncols = n_;
        input.geometry.nrows = n_;
        input.speedFile = folder + "/speed_" + std::to_string(transport::Rank());
        {
            std::FILE* f = std::fopen(input.speedFile.c_str(), "w");
            std::fputs("1\n", f);
            std::fclose(f);
        }
        Grid whole = nullptr;
        if (transport::Rank() == 0)
        {
            whole = owner_.matrix(1, n_, n_, n_);
            for (int r = 1; r <= n_; ++r)
                for (int c = 1; c <= n_; ++c)
                    whole[r][c] = 1;
            input.zone = input.elevation = whole;
        }
        partition_ = std::make_unique<CellPartition>(owner_);
        partition_->Build(input, nullptr);
        owner_.FreeMatrix(whole, 0, 0, 0);
        first_ = partition_->HeldFirst();
        last_ = partition_->HeldLast();
        extents_.assign(static_cast<std::size_t>(n_) + 1, RowExtent{0, -1});
        const bool me0 = transport::Rank() == 0;
        for (int r = me0 ? 1 : partition_->FirstRow(); r <= (me0 ? n_ : partition_->LastRow()); ++r)
            extents_[static_cast<std::size_t>(r)] = RowExtent{1, n_};
    }
    void Add(const std::string& id, const std::function<double(int, int)>& f)
    {
        Grid g = owner_.matrix(first_, last_, n_, n_);
        for (int r = first_; r <= last_; ++r)
            for (int c = 1; c <= n_; ++c)
                g[r][c] = f(r, c);
        grids_.push_back(g);
        Add(id, g);
    }
    void Add(const std::string& id, Grid g)
    {
        owner_.RegisterGrid(pool_.FirstFreeEntry(), id + ".asc", g, nullptr, 1, id, 0, first_,
                            last_);
    }
    void AddGlaciers()
    {
        Add("GlacierizedCells", glacierFraction_);
        Add("GlacierCodes", glacierCode_);
    }
    int BandFirst() const { return partition_->FirstRow(); }
    int BandLast() const { return partition_->LastRow(); }
    Grid Rows(const std::string& id) { return pool_[pool_.Find(id, false)].grid; }
    // The weather of step k: temperature around 0 degC with a daily cycle, snow every fourth
    // step; method 5 adds radiation, wind and humidity.
    void Weather(int k)
    {
        Grid t = Rows("temperature"), p = Rows("precipitation"),
             rad = Rows("AspectCorrectedGlobalRadiation");
        Grid elevation = pool_[2].grid;
        for (int r = first_; r <= last_; ++r)
            for (int c = 1; c <= n_; ++c)
            {
                t[r][c] = 2 - 0.0065 * (elevation[r][c] - 1500) + 3 * std::sin(k * 0.26);
                p[r][c] = k % 4 == 0 ? 1.5 : 0.0;
                rad[r][c] = 300 + 100 * std::sin(k * 0.26);
            }
        Fill("cloudiness", 0.4);
        Fill("wind_speed", 2);
        Fill("air_humidity", 0.85);
    }
    void Fill(const std::string& id, double v)
    {
        Grid g = Rows(id);
        for (int r = first_; r <= last_; ++r)
            for (int c = 1; c <= n_; ++c)
                g[r][c] = v;
    }
    SubmodelSettings Settings(const std::string& controlFile)
    {
        SubmodelSettings s;
        s.registry = &registry_;
        s.sectionName = "snow_model";
        s.latitude = 47;
        s.longitude = 8;
        s.referenceMeridian = 15;
        s.cellsize = 100;
        s.controlFileName = controlFile;
        s.outputCodes = {1, 2};
        s.pool = &pool_;
        s.zoneRank = rank_;
        s.zoneRecords = records_;
        s.rowExtents = extents_.data();
        s.zoneCount = 2;
        s.maxZoneCode = 2;
        s.ncols = n_;
        s.nrows = n_;
        s.firstRow = BandFirst();
        s.lastRow = BandLast();
        s.cellCounts = partition_->CellCounts().data();
        s.sendStrips = &partition_->SendStrips();
        s.receiveStrips = &partition_->ReceiveStrips();
        s.end = ModelDate{0, 24, 31, 12, 2002};
        s.landuseTable = table_.data();
        return s;
    }

  private:
    DiagnosticsLog& log_;
    int n_;
    int first_ = 1, last_ = 0; // rows held: all on the first process, the band widened elsewhere
    GridPool pool_;
    modelobject owner_;
    std::unique_ptr<CellPartition> partition_;
    std::vector<Grid> grids_;
    std::vector<Stack> stacks_;
    std::vector<SoilEntry> snowTypes_;
    std::vector<RowExtent> extents_;
    std::vector<LanduseEntry> table_;
    StatisticRegistry registry_ = CreateStatisticRegistry();
    int rank_[3] = {0, 1, 2};
    ZoneRecord records_[3] = {};
    std::function<double(int, int)> glacierFraction_, glacierCode_;
};

struct StepTimes
{
    double runStep = 0;        // seconds per step
    double stepEnd = 0;        // seconds per step
    double evaluation = 0;     // glacier case: the step end with the yearly evaluation, seconds
    std::vector<double> solid; // the solid storage after the run, for the comparison
    std::vector<double> stack; // the solid stack after the run (layered case)
    double withoutDump = 0;    // layered case: best step without and with dump mode, seconds
    double withDump = 0;
};

// Layered snow of the stack case: levels of the stacks (0: none) and dump mode.
struct StackCase
{
    int levels = 0;
    bool dump = false;
    bool alternate = false; // then the steps of AlternateDumpMode
};

// Steps of the same weather after the timed run, dump mode off and on by turns, so that a load
// change of the machine hits both alike; the best of each is kept.
constexpr int kDumpAlternations = 5;

void AlternateDumpMode(schneemodellklasse& snow, Basin& basin, StepTimes& t)
{
    t.withoutDump = t.withDump = 1e300;
    for (int k = 0; k < 2 * kDumpAlternations; ++k)
    {
        const bool dump = k % 2 == 1;
        snow.SetDumpOptions(dump, false, false, 0);
        basin.Weather(1);
        const ModelDate d{0, 2, 11, 2, 2002};
        const double a = bench::Now();
        snow.RunStep(d);
        double& best = dump ? t.withDump : t.withoutDump;
        best = std::min(best, bench::Now() - a);
        snow.StepEnd(d);
    }
    snow.SetDumpOptions(false, false, false, 0);
}

StepTimes RunMethod(DiagnosticsLog& log, int n, int method, int threads, const std::string& folder,
                    bool glaciers = false, StackCase stacks = {})
{
    omp_set_num_threads(threads);
    Basin basin(log, n, folder);
    if (glaciers)
        basin.AddGlaciers();
    if (stacks.levels > 0)
        basin.AddSnowStacks(stacks.levels);
    const std::string file = folder + "/control.txt";
    {
        std::FILE* f = std::fopen(file.c_str(), "w");
        std::fputs(Section(method).c_str(), f);
        if (glaciers)
            std::fputs(IceFirnSection().c_str(), f);
        std::fclose(f);
    }
    int error = 0;
    schneemodellklasse snow(error, &log, basin.Settings(file));
    if (error != 0)
    {
        std::printf("set-up failed with code %d\n", error);
        std::exit(1);
    }
    snow.LinkInputGrids(false);
    if (stacks.levels > 0)
    {
        snow.SetHeatTransferActive(true);
        snow.LinkSnowStackGrids(true, basin.SnowTypes(), -1.0);
        snow.SetDumpOptions(stacks.dump, false, false, 0);
    }
    Grid solid = snow.GridRows(schneemodellklasse::kSolid);
    for (int r = basin.BandFirst(); r <= basin.BandLast(); ++r)
        for (int c = 1; c <= n; ++c)
            solid[r][c] = 80;
    StepTimes t;
    for (int k = 0; k < kStepsPerRun; ++k)
    {
        basin.Weather(k);
        const ModelDate d{0, k % 24 + 1, 10, 2, 2002};
        transport::Barrier();
        const double a = bench::Now();
        snow.RunStep(d);
        transport::Barrier();
        const double b = bench::Now();
        snow.StepEnd(d);
        transport::Barrier();
        const double e = bench::Now();
        // The first step warms the caches and the thread pool.
        if (k > 0)
        {
            t.runStep += (b - a) / (kStepsPerRun - 1);
            t.stepEnd += (e - b) / (kStepsPerRun - 1);
        }
    }
    if (glaciers)
    {
        // The last step of 30 September: the step end runs the yearly evaluation.
        const ModelDate d{0, 24, 30, 9, 2002};
        snow.RunStep(d);
        transport::Barrier();
        const double a = bench::Now();
        snow.StepEnd(d);
        transport::Barrier();
        t.evaluation = bench::Now() - a;
        // The glacier fraction after the change enters the comparison.
        Grid f = basin.Rows("GlacierizedCells");
        for (int r = basin.BandFirst(); r <= basin.BandLast(); ++r)
            t.solid.insert(t.solid.end(), f[r] + 1, f[r] + n + 1);
    }
    if (stacks.alternate)
        AlternateDumpMode(snow, basin, t);
    for (int r = basin.BandFirst(); r <= basin.BandLast(); ++r)
        t.solid.insert(t.solid.end(), solid[r] + 1, solid[r] + n + 1);
    if (stacks.levels > 0)
    {
        Stack S = basin.StackRows("SnowWaterEquivalentSolid");
        for (int r = basin.BandFirst(); r <= basin.BandLast(); ++r)
            for (int c = 1; c <= n; ++c)
                t.stack.insert(t.stack.end(), S[r][c], S[r][c] + stacks.levels + 1);
    }
    snow.DeleteModule();
    return t;
}

void MeasureGlaciers(DiagnosticsLog& log, int n, double cells, const std::string& folder)
{
    const bool serial = transport::Size() == 1;
    StepTimes one = RunMethod(log, n, 1, 1, folder, true);
    if (transport::Rank() != 0)
        return;
    if (serial)
    {
        StepTimes eight = RunMethod(log, n, 1, 8, folder, true);
        std::printf("%-36s %9.1f ns per cell-step\n", "glacier 11, cell loop, 1 thread",
                    one.runStep / cells * 1e9);
        std::printf("%-36s %9.1f ns per cell-step\n", "glacier 11, cell loop, 8 threads",
                    eight.runStep / cells * 1e9);
        std::printf("%-36s %9.1f %%   grids at 1 and 8 threads %s\n",
                    "glacier 11, parallel efficiency", 100.0 * one.runStep / (8 * eight.runStep),
                    one.solid == eight.solid ? "bit-identical" : "DIFFER");
    }
    std::printf("%-36s %9.4f s per step\n", "glacier 11, step end", one.stepEnd);
    std::printf("%-36s %9.4f s per call\n", "glacier 11, yearly evaluation", one.evaluation);
}

// Stream triad a = b + s c over three arrays of 2^25 doubles (768 MiB), bytes per second.
double TriadBandwidth(int threads)
{
    omp_set_num_threads(threads);
    const std::size_t m = std::size_t(1) << 25;
    std::vector<double> a(m), b(m, 1.0), c(m, 2.0);
    const long count = static_cast<long>(m);
    const double seconds = bench::Best(3,
                                       [&]
                                       {
#pragma omp parallel for schedule(static)
                                           for (long i = 0; i < count; ++i)
                                               a[static_cast<std::size_t>(i)] =
                                                   b[static_cast<std::size_t>(i)] +
                                                   3.0 * c[static_cast<std::size_t>(i)];
                                       });
    return 24.0 * static_cast<double>(m) / seconds;
}
void MeasureThreads(DiagnosticsLog& log, int n, int method, double cells, const std::string& folder)
{
    StepTimes one = RunMethod(log, n, method, 1, folder);
    StepTimes eight = RunMethod(log, n, method, 8, folder);
    const bool same = one.solid == eight.solid;
    const std::string m = "method " + std::to_string(method);
    std::printf("%-36s %9.1f ns per cell-step\n", (m + ", cell loop, 1 thread").c_str(),
                one.runStep / cells * 1e9);
    std::printf("%-36s %9.1f ns per cell-step\n", (m + ", cell loop, 8 threads").c_str(),
                eight.runStep / cells * 1e9);
    std::printf("%-36s %9.1f %%   grids at 1 and 8 threads %s\n",
                (m + ", parallel efficiency").c_str(), 100.0 * one.runStep / (8 * eight.runStep),
                same ? "bit-identical" : "DIFFER");
    if (method == 1)
    {
        const double triad = TriadBandwidth(8);
        const double bytes = 17.0 * 8 * cells / eight.runStep;
        std::printf("%-36s %9.2f GB/s, stream triad %.2f GB/s: %.0f %%\n",
                    "method 1, cell loop bandwidth", bytes * 1e-9, triad * 1e-9,
                    100.0 * bytes / triad);
    }
}
void MeasureLayeredSnow(DiagnosticsLog& log, int n, double cells, const std::string& folder)
{
    // The runs without stacks take the same steps (dump mode has nothing to check there).
    const StepTimes plain[2] = {RunMethod(log, n, 1, 1, folder, false, {0, false, true}),
                                RunMethod(log, n, 1, 8, folder, false, {0, false, true})};
    const StepTimes layered[2] = {RunMethod(log, n, 1, 1, folder, false, {5, false, true}),
                                  RunMethod(log, n, 1, 8, folder, false, {5, false, true})};
    for (int k = 0; k < 2; ++k)
    {
        const std::string t = k == 0 ? ", 1 thread" : ", 8 threads";
        std::printf("%-40s %9.1f ns per cell-step\n", ("method 1, no stacks" + t).c_str(),
                    plain[k].runStep / cells * 1e9);
        std::printf("%-40s %9.1f ns per cell-step (%.2f x)\n",
                    ("method 1, 5-layer stacks" + t).c_str(), layered[k].runStep / cells * 1e9,
                    layered[k].runStep / plain[k].runStep);
        std::printf("%-40s %9.1f ns per cell-step against %.1f (%+.1f %%, goal at most 5 %%)\n",
                    ("method 1, stacks + dump checks" + t).c_str(),
                    layered[k].withDump / cells * 1e9, layered[k].withoutDump / cells * 1e9,
                    100.0 * (layered[k].withDump / layered[k].withoutDump - 1));
    }
    // The two checks alone over the stacks of every cell (what dump mode adds to the loop, read
    // from memory as the step would): best of five, against the step without dump mode.
    {
        Basin basin(log, n, folder);
        basin.AddSnowStacks(5);
        Stack S = basin.StackRows("SnowWaterEquivalentSolid");
        Stack L = basin.StackRows("SnowWaterEquivalentLiquid");
        std::vector<int> found(static_cast<std::size_t>(n) + 1, 0);
        for (int k = 0; k < 2; ++k)
        {
            omp_set_num_threads(k == 0 ? 1 : 8);
            const double seconds = bench::Best(
                5,
                [&]
                {
                    ForEachRow(1, n,
                               [&](int r)
                               {
                                   int f = 0;
                                   for (int c = 1; c <= n; ++c)
                                       f += snow::FilledAboveEmptyLayer(S[r][c], 5) +
                                            snow::LiquidWithoutSnowLayer(S[r][c], L[r][c], 5);
                                   found[static_cast<std::size_t>(r)] = f;
                               });
                });
            int events = 0;
            for (int f : found)
                events += f;
            std::printf("%-40s %9.1f ns per cell (%.1f %% of the step without dump mode), %d "
                        "events\n",
                        k == 0 ? "dump checks alone, 1 thread" : "dump checks alone, 8 threads",
                        seconds / cells * 1e9, 100.0 * seconds / layered[k].withoutDump, events);
        }
    }
    const bool cover = plain[0].solid == layered[0].solid && plain[0].solid == layered[1].solid;
    const bool stack = layered[0].stack == layered[1].stack;
    std::printf("%-40s cover %s, stacks at 1 and 8 threads %s\n", "method 1, layered results",
                cover ? "bit-identical to the run without stacks" : "DIFFER",
                stack ? "bit-identical" : "DIFFER");
}
} // namespace

int main(int argc, char** argv)
{
    transport::Start(&argc, &argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 2000;
    const bool first = transport::Rank() == 0;
    bench::ScratchFolder folder("snow_bench_" + std::to_string(transport::Rank()));
    std::ostringstream console;
    DiagnosticsLog log(folder.Path().string() + "/diag.xml", 4, &console);
    const double cells = static_cast<double>(n) * n;
    if (first)
        bench::Note("snow model, " + std::to_string(n) + " x " + std::to_string(n) + " cells, " +
                    std::to_string(kStepsPerRun - 1) + " timed hourly steps, " +
                    std::to_string(transport::Size()) + " process(es)");
    if (transport::Size() == 1)
        for (int method : {1, 5})
            MeasureThreads(log, n, method, cells, folder.Path().string());
    if (transport::Size() == 1)
        MeasureLayeredSnow(log, n, cells, folder.Path().string());
    MeasureGlaciers(log, n, cells, folder.Path().string());
    StepTimes slides = RunMethod(log, n, 8, transport::Size() == 1 ? 8 : 1, folder.Path().string());
    if (first)
        std::printf("%-36s %9.4f s per step, %.0f %% of the step (cell loop %.4f s)\n",
                    "method 8, step end with slides", slides.stepEnd,
                    100.0 * slides.stepEnd / (slides.stepEnd + slides.runStep), slides.runStep);
    transport::Stop();
    return 0;
}
