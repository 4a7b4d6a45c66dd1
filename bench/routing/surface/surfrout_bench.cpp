// The surface routing's three per-cell operations (flow direction, flow weights, cell outflow
// with its roughness) on 2000 x 2000 generated cells: hills with water on them, half the cells
// of a conserving land use (residue cover, type 1) and half of a nonconserving one (crop stems,
// type 2), for flow-path methods 1 and 5. Reports ns per cell of one sweep over all cells at 1
// and 8 threads, the parallel efficiency, and whether the three stacks after the sweeps are
// bit-identical at both thread counts. Then one hour's sub-step of the time step (20 mm of rain
// on hills with a river every 100 columns) for methods 1 and 6 on a smaller square: ns per cell
// and sub time step at 1 and 8 threads, the sub time steps, the level sweeps of method 6, and
// whether surface storage and river inflow are bit-identical at both thread counts. Compare runs
// on a quiet machine only: the load average is printed first.
//
//   surfrout_bench [repetitions] [method 1 or 5; both when absent] [cells per side of the step]

#include "bench/bench_harness.h"
#include "core/log/diaglog.h"
#include "core/process/parallel.h"
#include "core/process/zonerecord.h"
#include "routing/surface/surfrout.h"
#include "tables/landuse.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <omp.h>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace
{
int kN = 2000; // cells per side (the step's runs take their own)
constexpr int kZones = 10;

class Basin
{
  public:
    Basin(DiagnosticsLog& log, const bench::ScratchFolder& folder) : owner_(&log)
    {
        Grid zone = Add("zonegrid_soilmodel", 0);
        Grid z = Add("elevation", 0);
        Grid landuse = Add("landuse1", 1);
        Add("vegetation_coverage_degree1", 0.2);
        Add("soil_types", 1);
        Add("SurfStorSiltingUp", 0);
        Add("directflow", 0);
        Add("interflow", 0);
        Add("river_depth", 0);
        Add("river_width", 0);
        Add("river_links", 0);
        extents_.assign(kN + 1, RowExtent{1, kN});
        for (int r = 1; r <= kN; ++r)
            for (int c = 1; c <= kN; ++c)
            {
                zone[r][c] = 1 + (c - 1) / (kN / kZones);
                landuse[r][c] = (r + c) % 2 == 0 ? 1 : 2;
                z[r][c] = 500 + 40 * std::sin(r / 37.0) * std::cos(c / 53.0) + 0.001 * r +
                          0.05 * ((r * 7 + c * 13) % 11);
            }
        rank_.resize(kZones + 1);
        records_.assign(kZones + 1, ZoneRecord{0, 0, 0, 0, 0});
        records_[0] = ZoneRecord{0, 0, 1, 100, 0};
        for (int k = 1; k <= kZones; ++k)
        {
            rank_[static_cast<std::size_t>(k)] = k;
            records_[static_cast<std::size_t>(k)] = ZoneRecord{0, 0, double(k), 0.1, 0};
        }
        std::ofstream(folder.File("landuse.txt"))
            << "[landuse_table]\n2 land uses\n"
            << Block(1, "mulch",
                     "SR_cultivation = conserving; SR_K_ST = 12; SR_ResidCovrg = 0.3 0.3; "
                     "SR_rough_coeff1 = 3.5 0.8 0.3; SR_rough_coeff2 = 2.0 0.5 0.35;")
            << Block(2, "maize",
                     "SR_cultivation = nonconserving; SR_K_ST = 15; SR_StemDiameter = 0.02 0.02; "
                     "SR_CropDistX = 0.75; SR_CropDistY = 0.3;");
        std::FILE* f = std::fopen(folder.File("landuse.txt").c_str(), "r");
        char line[64];
        if (!f || !std::fgets(line, sizeof line, f))
            throw std::runtime_error("land-use table");
        landuseTable_ = ReadLanduseTable(log, f, 2);
        std::fclose(f);
    }
    ~Basin()
    {
        for (Grid g : grids_)
            owner_.FreeMatrix(g, 1, kN, kN);
    }

    SubmodelSettings Settings(const std::string& controlFile, const std::string& out)
    {
        SubmodelSettings s;
        s.registry = &registry_;
        s.sectionName = "SurfaceRoutingModel";
        s.cellsize = 25;
        s.nodata = kNodata;
        s.controlFileName = controlFile;
        s.pool = &pool_;
        s.zoneRank = rank_.data();
        s.zoneRecords = records_.data();
        s.rowExtents = extents_.data();
        s.zoneCount = kZones;
        s.maxZoneCode = kZones;
        s.ncols = s.nrows = kN;
        s.firstRow = 1;
        s.lastRow = kN;
        s.end = ModelDate{0, 24, 31, 12, 2001};
        s.landuseTable = landuseTable_.data();
        s.outputDirectory = out;
        return s;
    }

  private:
    Grid Add(const std::string& id, double value)
    {
        const int entry = pool_.FirstFreeEntry();
        Grid g = owner_.matrix(1, kN, kN, kN);
        for (int r = 1; r <= kN; ++r)
            for (int c = 1; c <= kN; ++c)
                g[r][c] = value;
        pool_[entry].grid = g;
        pool_[entry].fileName = id + ".asc";
        pool_[entry].identifier = id;
        pool_[entry].firstRow = 1;
        pool_[entry].lastRow = kN;
        grids_.push_back(g);
        return g;
    }
    static std::string Block(int code, const std::string& name, const std::string& extra)
    {
        std::string text = std::to_string(code) + " " + name +
                           " method = VariableDayCount { RootDist = 1; TReduWet = 0.9; "
                           "HReduDry = 3; " +
                           extra + " JulDays = 100 200;";
        for (const char* key : {"Albedo", "rsc", "LAI", "Z0", "VCF", "RootDepth"})
            text += " " + std::string(key) + " = 1 2;";
        return text + " AltDep = 0 0; }\n";
    }

    memory_handling owner_;
    std::vector<Grid> grids_;
    GridPool pool_;
    StatisticRegistry registry_ = CreateStatisticRegistry();
    std::vector<int> rank_;
    std::vector<ZoneRecord> records_;
    std::vector<RowExtent> extents_;
    std::vector<LanduseEntry> landuseTable_;
};

std::string Section(int method)
{
    std::ostringstream s;
    s << "[SurfaceRoutingModel]\n1\n60\n"
      << method << "\nqdsr 0\nqisr 0\nqbsr 0\nqgsr 0\nvelocity\n0\nfluxes\n0\n"
      << "0.0001\n20\n0.0001\n20\n1\n60\n0.01\n1.0\n0\n";
    return s.str();
}

// FNV-1a over the bytes of the three stacks.
std::uint64_t Hash(const surfaceroutingclass& model)
{
    std::uint64_t h = 1469598103934665603ULL;
    using G = surfaceroutingclass;
    for (G::OwnGrid k : {G::kVelocity, G::kFluxes, G::kWeights})
    {
        Stack s = model.OwnStack(k);
        for (int r = 1; r <= kN; ++r)
        {
            const auto* bytes = reinterpret_cast<const unsigned char*>(&s[r][1][0]);
            for (std::size_t i = 0; i < std::size_t(kN) * (G::kLevels + 1) * sizeof(double); ++i)
                h = (h ^ bytes[i]) * 1099511628211ULL;
        }
    }
    return h;
}

// One sweep of the three operations over every cell.
void Sweep(surfaceroutingclass& model)
{
    ForEachRow(1, kN,
               [&](int r)
               {
                   for (int c = 1; c <= kN; ++c)
                   {
                       double slope = 0, azimuth = 0;
                       int cls = 0;
                       model.ComputeFlowDirection(r, c, slope, azimuth, cls);
                       model.ComputeFlowWeights(r, c, cls, 0, slope, azimuth);
                       model.ComputeCellOutflow(r, c, 0, 1, cls);
                   }
               });
}

// Seconds of the best sweep at the given thread count; hash of the stacks after.
double TimeSweeps(int method, int threads, int repetitions, std::uint64_t& hash)
{
    bench::ScratchFolder folder("surfrout_bench");
    std::ostringstream nowhere;
    DiagnosticsLog log(folder.File("diag.xml"), 0, &nowhere);
    Basin basin(log, folder);
    const std::string control = folder.File("control.txt");
    std::ofstream(control) << Section(method);
    int status = 0;
    surfaceroutingclass model(status, &log, basin.Settings(control, folder.Path().string() + "/"),
                              1);
    if (status != 0)
        throw std::runtime_error("set-up failed with code " + std::to_string(status));
    model.SetCurrentDate(ModelDate{0, 12, 15, 6, 2001});
    Grid head = model.OwnGridRows(surfaceroutingclass::kHead);
    for (int r = 1; r <= kN; ++r)
        for (int c = 1; c <= kN; ++c)
            head[r][c] = 0.001 * ((r * 3 + c * 5) % 40); // 0 to 39 mm
    omp_set_num_threads(threads);
    double best = 1e300;
    for (int i = 0; i <= repetitions; ++i) // the first sweep warms up
    {
        const double start = bench::Now();
        Sweep(model);
        if (i > 0)
            best = std::min(best, bench::Now() - start);
    }
    hash = Hash(model);
    model.FinishModel(false);
    return best;
}

// One hour's sub-step with 20 mm on every cell: seconds; sub time steps, level sweeps and the
// hash of the surface storage and river inflow after it.
double TimeSubStep(int method, int threads, int& subTimeSteps, long& sweeps, std::uint64_t& hash)
{
    bench::ScratchFolder folder("surfrout_bench_step");
    std::ostringstream nowhere;
    DiagnosticsLog log(folder.File("diag.xml"), 0, &nowhere);
    Basin basin(log, folder);
    GridPool& pool = *basin.Settings("", "").pool;
    Grid depth = pool[pool.FindIdentifier("river_depth")].grid;
    Grid width = pool[pool.FindIdentifier("river_width")].grid;
    Grid direct = pool[pool.FindIdentifier("directflow")].grid;
    Grid storage = pool[pool.FindIdentifier("SurfStorSiltingUp")].grid;
    for (int r = 1; r <= kN; ++r)
        for (int c = 1; c <= kN; ++c)
        {
            const bool river = c % 100 == 50;
            depth[r][c] = width[r][c] = river ? 1.0 : kNodata;
            direct[r][c] = 20;
        }
    const std::string control = folder.File("control.txt");
    std::ofstream(control) << Section(method);
    int status = 0;
    surfaceroutingclass model(status, &log, basin.Settings(control, folder.Path().string() + "/"),
                              1);
    if (status != 0)
        throw std::runtime_error("set-up failed with code " + std::to_string(status));
    StatisticRegistry registry = CreateStatisticRegistry();
    int error = 0;
    model.InitTracerGrids(error, 0, nullptr, registry, kStatisticRegistryCapacity);
    if (error != 0)
        throw std::runtime_error("second set-up failed with code " + std::to_string(error));
    omp_set_num_threads(threads);
    const double start = bench::Now();
    model.SubStep(ModelDate{0, 12, 15, 6, 2001});
    const double seconds = bench::Now() - start;
    subTimeSteps = model.LastSubTimeSteps();
    sweeps = model.LastLevelSweeps();
    std::uint64_t h = 1469598103934665603ULL;
    for (Grid g : {storage, direct})
        for (int r = 1; r <= kN; ++r)
        {
            const auto* bytes = reinterpret_cast<const unsigned char*>(&g[r][1]);
            for (std::size_t i = 0; i < std::size_t(kN) * sizeof(double); ++i)
                h = (h ^ bytes[i]) * 1099511628211ULL;
        }
    hash = h;
    model.FinishModel(false);
    return seconds;
}
} // namespace

int main(int argc, char** argv)
{
    const int repetitions = argc > 1 ? std::atoi(argv[1]) : 3;
    const int only = argc > 2 ? std::atoi(argv[2]) : 0;
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
    {
        char text[96];
        std::snprintf(text, sizeof text, "load average %.2f %.2f %.2f", load[0], load[1], load[2]);
        bench::Note(text);
    }
    const double cells = double(kN) * kN;
    for (int method : {1, 5})
    {
        if (only != 0 && only != method)
            continue;
        const std::string name = "surface routing method " + std::to_string(method);
        std::uint64_t h1 = 0, h8 = 0;
        const double t1 = TimeSweeps(method, 1, repetitions, h1);
        const double t8 = TimeSweeps(method, 8, repetitions, h8);
        bench::Report(name + ", 1 thread", t1, cells, "cells/s");
        bench::Report(name + ", 8 threads", t8, cells, "cells/s");
        std::printf("%-36s %9.1f ns (1 thread) %9.1f ns (8 threads)\n", "  per cell",
                    1e9 * t1 / cells, 1e9 * t8 / cells);
        std::printf("%-36s %9.1f %%\n", "  parallel efficiency", 100 * t1 / (8 * t8));
        std::printf("%-36s %s\n", "  stacks bit-identical", h1 == h8 ? "yes" : "NO");
        std::fflush(stdout);
    }
    kN = argc > 3 ? std::atoi(argv[3]) : 200;
    const double stepCells = double(kN) * kN;
    for (int method : {1, 6})
    {
        const std::string name = "surface routing sub-step, method " + std::to_string(method);
        int n1 = 0, n8 = 0;
        long s1 = 0, s8 = 0;
        std::uint64_t h1 = 0, h8 = 0;
        const double t1 = TimeSubStep(method, 1, n1, s1, h1);
        const double t8 = TimeSubStep(method, 8, n8, s8, h8);
        bench::Report(name + ", 1 thread", t1, stepCells * n1, "cell steps/s");
        bench::Report(name + ", 8 threads", t8, stepCells * n8, "cell steps/s");
        std::printf("%-36s %d x %d cells, %d sub time steps, %ld level sweeps\n", "  sub-step", kN,
                    kN, n1, s1);
        std::printf("%-36s %9.1f ns (1 thread) %9.1f ns (8 threads)\n",
                    "  per cell and sub time step", 1e9 * t1 / (stepCells * n1),
                    1e9 * t8 / (stepCells * n8));
        std::printf("%-36s %9.1f %%\n", "  parallel efficiency", 100 * t1 / (8 * t8));
        std::printf("%-36s %s\n", "  results bit-identical",
                    h1 == h8 && n1 == n8 && s1 == s8 ? "yes" : "NO");
        std::fflush(stdout);
    }
    return 0;
}
