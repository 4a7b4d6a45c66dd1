// Throughput of the groundwater head solver on an n x n aquifer of one layer (one process), from
// a perturbed start: the sweeps method 1 needs to converge in one sub-step (fixed relaxation
// factor 1.5 and adaptive), the time of one relaxation sweep in ns per cell and of one line-solve
// pass of method 2 in ns per cell, at 1 and N threads, with the heads of both thread counts
// compared bit for bit, and those of three relaxation sweeps with three sweeps of the plain
// red-then-black order (tests/soil/groundwater/gwflow_reference_sweep.h). The relaxation sweep is
// memory-bound; its bandwidth is set against the stream triad of this machine measured in the
// same run. The whole sub-step (start heads, transmissivities, the per-cell terms of the sweep,
// the sweeps, fluxes, balances) is given per cell and sweep as well.
//
//   gwflow_bench [size] [threads]      size: cells per side (default 1000), threads N (8)
//
// Bytes per cell-sweep, each grid the sweep streams counted once: the kind of cell (1 byte), the
// head (read and written), the old head, the x- and y-transmissivities and the prepared storage
// and source terms: 1 + 7 x 8 = 57 bytes (73 adaptive: the iteration copy, read and written).
// Write-allocate traffic is not counted, as stream's triad counts 24 bytes per element, and
// neither are the black cells of the two rows where the threads' blocks of rows meet (read again
// after the wavefront, mostly from cache).

#include "bench/bench_harness.h"
#include "core/log/diaglog.h"
#include "core/model/gridpool.h"
#include "core/model/modelobject.h"
#include "core/process/zonerecord.h"
#include "soil/groundwater/gwflow.h"
#include "tables/soil.h"
#include "tests/soil/groundwater/gwflow_reference_sweep.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <omp.h>
#include <sstream>
#include <vector>

namespace
{
class Aquifer
{
  public:
    Aquifer(DiagnosticsLog& log, int n, const std::string& folder)
        : log_(log), n_(n), folder_(folder)
    {
        pool_ = GridPool::Create(log);
        host_.SetPool(pool_.get());
        extents_.assign(static_cast<std::size_t>(n) + 1, RowExtent{0, -1});
        for (int r = 1; r <= n; ++r)
            extents_[static_cast<std::size_t>(r)] = RowExtent{1, n};
        Add("zone_grid", [](int, int) { return 1.0; });
        Add("[elevation_model]", [](int r, int c) { return 100 + 0.01 * (r + c); });
        Add("groundwater_recharge", [](int, int) { return 0.0; });
        // Perturbed water table: 2 m below the surface, +-0.5 m.
        Add("groundwater_distance",
            [](int r, int c) { return -2 + 0.5 * std::sin(0.37 * r) * std::cos(0.23 * c); });
        Add("soil_types", [](int, int) { return 1.0; });
        Add("baseflow", [](int, int) { return 0.0; });
        Add("aquifer_thickness_1", [](int, int) { return 10.0; });
        Add("gw_k_x_1", [](int r, int) { return 1e-4 * (1 + 0.5 * (r % 3)); });
        Add("gw_k_y_1", [](int, int c) { return 1e-4 * (1 + 0.5 * (c % 2)); });
        Add("gw_storage_coeff_1", [](int, int) { return 1e-3; });
        Add("gw_boundary_fix_h_1",
            [n](int, int c) { return c == 1   ? 95.0
                                     : c == n ? 99.0
                                              : kNodata; });
        Add("gw_boundary_fix_q_1", [](int, int) { return kNodata; });
        soils_.emplace_back(1);
        soils_.emplace_back(1);
        soils_[1].TotalThickness = 10;
        records_.assign(2, ZoneRecord{0, 0, 1, 1.0, 0});
    }
    ~Aquifer()
    {
        for (int i = GridPool::kLastEntry; i >= 1; --i)
            host_.ReleaseGrid(i);
        for (Grid g : grids_)
            host_.FreeMatrix(g, 1, n_, n_);
    }
    // The model with the given method and relaxation factor.
    std::unique_ptr<gwflowclass> Model(int method, double sor)
    {
        std::ostringstream text;
        text << "[groundwater_flow]\n1\n60\n"
             << method << "\n10000\n1e-6\n1\n"
             << sor << "\n0\n1\n0 0\ncp.txt\nheads\n0\nfx\n0\nfy\n0\nbal\n0\n";
        const std::string file = folder_ + "/control.txt";
        if (std::FILE* f = std::fopen(file.c_str(), "w"))
        {
            std::fputs(text.str().c_str(), f);
            std::fclose(f);
        }
        SubmodelSettings s;
        s.sectionName = "groundwater_flow";
        s.cellsize = 100;
        s.controlFileName = file;
        s.pool = pool_.get();
        s.zoneRank = rank_.data();
        s.zoneRecords = records_.data();
        s.rowExtents = extents_.data();
        s.zoneCount = 1;
        s.maxZoneCode = 1;
        s.ncols = n_;
        s.nrows = n_;
        s.firstRow = 1;
        s.lastRow = n_;
        s.soilTable = soils_.data();
        s.outputDirectory = folder_ + "/";
        int status = 0;
        auto m = std::make_unique<gwflowclass>(status, &log_, s, nullptr, 1);
        if (status != 0)
        {
            std::printf("construction failed: %d\n", status);
            std::exit(1);
        }
        return m;
    }
    GridPool& Pool() { return *pool_; }

  private:
    template <class F> void Add(const std::string& id, F value)
    {
        Grid g = host_.matrix(1, n_, n_, n_);
        for (int r = 1; r <= n_; ++r)
            for (int c = 1; c <= n_; ++c)
                g[r][c] = value(r, c);
        grids_.push_back(g);
        host_.RegisterGrid(pool_->FirstFreeEntry(), id, g, nullptr, 1, id, 0, 1, n_);
    }

    DiagnosticsLog& log_;
    int n_;
    std::string folder_;
    modelobject host_;
    std::unique_ptr<GridPool> pool_;
    std::vector<Grid> grids_;
    std::vector<RowExtent> extents_;
    std::vector<SoilEntry> soils_;
    std::vector<ZoneRecord> records_;
    std::vector<int> rank_ = {0, 1};
};

struct Result
{
    int sweeps = 0;
    double nsPerCell = 0;        // one sweep (pass)
    double subStepNsPerCell = 0; // the whole sub-step, per cell and sweep
    bool matchesReference = true;
    std::vector<double> heads;
};

// The head grids of layer 1 (heads, old, old-old and iteration heads).
std::vector<Grid> HeadGrids(GridPool& pool)
{
    std::vector<Grid> grids;
    for (int e = GridPool::kFirstEntry; e <= GridPool::kLastEntry; ++e)
        if (pool[e].identifier && pool[e].identifier->rfind("gw_head_", 0) == 0)
            grids.push_back(pool[e].grid);
    return grids;
}

std::vector<double> Copy(const std::vector<Grid>& grids, int n)
{
    std::vector<double> v;
    for (Grid g : grids)
        for (int r = 1; r <= n; ++r)
            v.insert(v.end(), g[r] + 1, g[r] + n + 1);
    return v;
}

void Restore(const std::vector<Grid>& grids, int n, const std::vector<double>& v)
{
    std::size_t k = 0;
    for (Grid g : grids)
        for (int r = 1; r <= n; ++r, k += static_cast<std::size_t>(n))
            std::copy(v.begin() + static_cast<std::ptrdiff_t>(k),
                      v.begin() + static_cast<std::ptrdiff_t>(k) + n, g[r] + 1);
}

// Three sweeps of the model against three of the plain order from the same state.
bool MatchesReference(gwflowclass& m, GridPool& pool, int n, double sor)
{
    const std::vector<Grid> grids = HeadGrids(pool);
    const std::vector<double> start = Copy(grids, n);
    for (int k = 0; k < 3; ++k)
        m.SorSweep(1);
    const std::vector<double> fused = Copy(grids, n);
    Restore(grids, n, start);
    GwReferenceSweep reference;
    reference.sor = sor;
    double sum = 0;
    for (int k = 0; k < 3; ++k)
        reference.Sweep(m, 1, sum);
    return fused == Copy(grids, n) && fused != start;
}

Result Measure(Aquifer& a, int n, int method, double sor, int threads)
{
    omp_set_num_threads(threads);
    Result res;
    auto m = a.Model(method, sor);
    m->StepStart(ModelDate{0, 12, 1, 6, 2000});
    m->SubStep();
    res.sweeps = m->SweepCount();
    Grid h = a.Pool()[a.Pool().FindIdentifier("gw_head_1")].grid;
    for (int r = 1; r <= n; ++r)
        res.heads.insert(res.heads.end(), h[r] + 1, h[r] + n + 1);
    const double cells = static_cast<double>(n) * n;
    // Layer 1 starts every sub-step from the soil model's water table: the same sweeps again.
    res.subStepNsPerCell = bench::Best(2, [&] { m->SubStep(); }) / (res.sweeps * cells) * 1e9;
    if (method == 1)
        res.matchesReference = MatchesReference(*m, a.Pool(), n, sor);
    const int repetitions = method == 1 ? 10 : 5;
    const double seconds = bench::Best(3,
                                       [&]
                                       {
                                           for (int k = 0; k < repetitions; ++k)
                                               method == 1 ? m->SorSweep(1) : m->SingleSweep(1);
                                       });
    res.nsPerCell = seconds / repetitions / cells * 1e9;
    m->DeleteModule();
    return res;
}
} // namespace

int main(int argc, char** argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
    bench::ScratchFolder folder("gwflow_bench");
    std::ostringstream console;
    DiagnosticsLog log(folder.Path().string() + "/diag.xml", 4, &console);
    Aquifer aquifer(log, n, folder.Path().string());
    omp_set_num_threads(threads);
    const double triad = bench::TriadBandwidth();
    bench::Note("groundwater head solver, " + std::to_string(n) + " x " + std::to_string(n) +
                " cells, one layer; stream triad at " + std::to_string(threads) + " threads " +
                std::to_string(triad / 1e9) + " GB/s; load " +
                std::to_string(bench::LoadAverage()));
    struct Variant
    {
        const char* name;
        int method;
        double sor;
        double bytes; // per cell-sweep
    } variants[] = {{"method 1, factor 1.5", 1, 1.5, 1 + 7 * 8},
                    {"method 1, adaptive", 1, 0, 1 + 9 * 8},
                    {"method 2", 2, 1, 0}};
    for (const Variant& v : variants)
    {
        const Result one = Measure(aquifer, n, v.method, v.sor, 1);
        const Result eight = Measure(aquifer, n, v.method, v.sor, threads);
        const bool same = one.heads.size() == eight.heads.size() &&
                          std::memcmp(one.heads.data(), eight.heads.data(),
                                      one.heads.size() * sizeof(double)) == 0;
        std::printf("%-22s sweeps %5d   ns/cell-sweep 1 thread %7.2f, %d threads %7.2f "
                    "(speed-up %.2f)   heads 1 vs %d threads %s\n",
                    v.name, one.sweeps, one.nsPerCell, threads, eight.nsPerCell,
                    one.nsPerCell / eight.nsPerCell, threads, same ? "identical" : "DIFFER");
        std::printf("%-22s whole sub-step per cell-sweep: 1 thread %7.2f ns, %d threads %7.2f ns",
                    v.name, one.subStepNsPerCell, threads, eight.subStepNsPerCell);
        if (v.method == 1)
            std::printf("   heads vs plain red-black order %s",
                        one.matchesReference && eight.matchesReference ? "identical" : "DIFFER");
        std::printf("\n");
        if (v.bytes > 0)
            std::printf("%-22s bandwidth at %d threads %.2f GB/s = %.0f %% of the triad\n", v.name,
                        threads, v.bytes / eight.nsPerCell,
                        100 * v.bytes / eight.nsPerCell * 1e9 / triad);
    }
    return 0;
}
