// The soil model's sub-basin runoff per step on a generated N x N basin (default 500; the goal
// figure is for 1000) of 10 soil layers, 20 sub-basins (column stripes) and 40 flow-travel-time
// zones (bands of rows): the sub-step accumulation (flow-travel-time zones and statistics) and
// the step end (reductions, linear storages, Qg, statistics lines), in ns per cell at one thread
// and at all threads, and whether the zone and statistics sums of all threads equal those of one
// thread bit for bit. The column step itself is measured by the soil benchmark of the time step.
//
//   soil_stepend_bench [N] [repetitions]

#include "bench/bench_harness.h"
#include "core/log/diaglog.h"
#include "core/memory_handling.h"
#include "core/model/gridpool.h"
#include "soil/frame/unsatzon.h"
#include "tables/soil.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <omp.h>
#include <string>
#include <vector>

namespace
{
constexpr int kSubBasins = 20;
constexpr int kZones = 40;

// Builds the control section in memory. The number of statistic and grid entries comes from the
// model's own constants, so the text grows with them: one line for each statistic, two lines (name
// and 0) for each grid output.
std::string Section()
{
    std::string t = "[unsatzon_model]\n1\n60\n2\n0\n0\n0\n0\n1e-6\n2.0\n";
    for (int i = 1; i <= SoilModelSettings::kStatistics; ++i)
        t += "stat" + std::to_string(i) + ".sta 2001\n";
    for (int i = 1; i <= SoilModelSettings::kGridOutputs; ++i)
        t += "grid" + std::to_string(i) + "\n0\n";
    t += "0 0\n";
    for (const char* p : {"qbottom", "theta", "hhyd", "other", "etr", "interflow"})
        t += std::string(p) + ".txt\n";
    t += "1 20\n2 3\n1 1\n0.5 0.6\n4 1\n2 2.5\n0.1 0.2\n0\nstate\n";
    return t;
}

// Everything the accumulation writes: the zones of every sub-basin and the statistics' records.
std::vector<double> Snapshot(unsatzonmodellklasse& m)
{
    // The order is fixed: for each sub-basin the records with interflow false, then those with
    // interflow true, and after all sub-basins the statistics in enum order, with three doubles
    // for each record. Restore depends on this order.
    std::vector<double> v;
    for (int i = 1; i <= kSubBasins; ++i)
        for (bool interflow : {false, true})
            for (const FlowTimeZoneRecord& z : m.FlowTimeZones(interflow, 0, i))
                v.insert(v.end(), {z.n, z.sx, z.RelCellSum});
    for (int s = 0; s < static_cast<int>(SoilStat::Count); ++s)
        for (const ZoneRecord& z : m.StatisticZones(static_cast<SoilStat>(s)))
            v.insert(v.end(), {z.weightSum, z.valueSum, z.secondWeightSum});
    return v;
}

// Reverses Snapshot by walking the same loops and taking three values for each record from a
// running index. The index is not checked against the size of v, so v must come from Snapshot on a
// model with the same number of zones and statistics. A field added to one function must be added
// to the other at the same place.
void Restore(unsatzonmodellklasse& m, const std::vector<double>& v)
{
    std::size_t k = 0;
    for (int i = 1; i <= kSubBasins; ++i)
        for (bool interflow : {false, true})
            for (FlowTimeZoneRecord& z : m.FlowTimeZones(interflow, 0, i))
            {
                z.n = v[k++];
                z.sx = v[k++];
                z.RelCellSum = v[k++];
            }
    for (int s = 0; s < static_cast<int>(SoilStat::Count); ++s)
        for (ZoneRecord& z : m.StatisticZones(static_cast<SoilStat>(s)))
        {
            z.weightSum = v[k++];
            z.valueSum = v[k++];
            z.secondWeightSum = v[k++];
        }
}
} // namespace

int main(int argc, char** argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 500;
    const int repetitions = argc > 2 ? std::atoi(argv[2]) : 3;
    bench::ScratchFolder scratch("soil_stepend_bench");
    // The trailing slash is needed because file paths are made by plain concatenation below.
    const std::string dir = scratch.Path().string() + "/";
    std::ofstream console(dir + "console.txt");
    DiagnosticsLog log(dir + "diag.xml", 0, &console);
    memory_handling owner(&log);
    GridPool pool;
    std::vector<Grid> grids;
    // Allocates an n x n grid with indices from 1, fills it with one value and enters it in the
    // pool under its identifier. The grids filled further after this call are written through the
    // returned handle, which has to refer to the same storage as the pool entry. The handles are
    // also kept in grids for release at the end.
    const auto add = [&](const std::string& id, double value)
    {
        Grid g = owner.matrix(1, n, n, n);
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c)
                g[r][c] = value;
        GridPoolEntry& e = pool[pool.FirstFreeEntry()];
        e.grid = g;
        e.fileName = id + ".asc";
        e.identifier = id;
        e.firstRow = 1;
        e.lastRow = n;
        grids.push_back(g);
        return g;
    };
    Grid zones = add("zonegrid_soilmodel", 1);
    Grid flowTimes = add("flow_times", 0);
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c)
        {
            // Integer division cuts the columns into stripes. With n = 500, columns 1 to 25 give 1
            // (24 * 20 / 500 = 0), column 26 gives 2 and column 500 gives 1 + 9980 / 500 = 20.
            zones[r][c] = 1 + (c - 1) * kSubBasins / n;
            // Rows are grouped into bands counted from the bottom. With n = 500, row 500 gives
            // ceil(0.08) = 1 and so 3600, row 488 gives ceil(1.04) = 2, and row 1 gives 40 * 3600
            // = 144000.
            flowTimes[r][c] = std::ceil(double(kZones) * (n - r + 1) / n) * 3600.0;
        }
    Grid elevation = add("elevation", 0);
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c)
            elevation[r][c] = 500 + 0.1 * (n - r) + 0.01 * c;
    for (const char* id :
         {"landuse1", "root_depth1", "vegetation_coverage_degree1", "leaf_area_index1",
          "SurfaceCanopyResistance1", "SurfaceIntercepResistance1", "RoughnessLength1",
          "pot_transpiration0", "pot_transpiration1", "real_transpiration0", "real_transpiration1",
          "SurfaceEvaporationResistance", "albedo", "potential_evaporation", "real_evaporation"})
        add(id, 1);
    add("slope_angle", 5);
    add("soil_types", 1);
    // The remainder 0, 1 or 2 gives areas of 0.9, 1.0 and 1.1, so neighbouring cells carry
    // different weights.
    Grid area = add("RelCellArea", 1);
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c)
            area[r][c] = 0.9 + 0.2 * ((r + c) % 3) / 2.0;
    // The loam is at index 1, matching the value 1 in the soil_types grid; index 0 only fills the
    // place before it.
    std::vector<SoilEntry> table;
    table.emplace_back(1);
    table.emplace_back(1).ReadBlock(
        &log, "1 loam method = MultipleHorizons; { layers = 10; thickness = 0.2; ksat = 0.2496; "
              "theta_sat = 0.43; theta_res = 0.078; alpha = 3.6; Par_n = 1.56; }\n");
    {
        // The inner block closes the stream, so the text is on disk before the model is
        // constructed.
        std::ofstream control(dir + "control.txt");
        control << Section();
    }
    std::vector<RowExtent> extents(static_cast<std::size_t>(n) + 1, RowExtent{1, n});
    // Rows are indexed from 1. Entry 0 is an empty extent, since its last column lies before its
    // first.
    extents[0] = RowExtent{0, -1};
    std::vector<int> rank = {0, 1};
    std::vector<ZoneRecord> records = {ZoneRecord{0, 0, 1, 1e-2 * n * n, 0},
                                       ZoneRecord{0, 0, 1, 1.0, 0}};
    SubmodelSettings s;
    s.sectionName = "unsatzon_model";
    s.cellsize = 100;
    s.nodata = -9999;
    s.controlFileName = dir + "control.txt";
    s.pool = &pool;
    // The settings hold raw pointers into local vectors, so these must neither grow nor go out of
    // scope while the model uses them.
    s.zoneRank = rank.data();
    s.zoneRecords = records.data();
    s.rowExtents = extents.data();
    s.zoneCount = 1;
    s.maxZoneCode = 1;
    s.ncols = n;
    s.nrows = n;
    s.firstRow = 1;
    s.lastRow = n;
    s.end = ModelDate{0, 24, 31, 12, 2000};
    s.inputDirectory = dir;
    s.outputDirectory = dir;
    s.soilTable = table.data();
    StatisticRegistry registry = CreateStatisticRegistry();
    s.registry = &registry;
    // Both set-up calls report through this variable. The second is skipped if the first fails, so
    // one check covers both.
    int error = 0;
    auto model = std::make_unique<unsatzonmodellklasse>(error, &log, s, nullptr, nullptr, 2);
    // The second set-up step, as the driver runs it (flow-travel-time zones, runoff arrays).
    if (error == 0)
        model->InitTracerGrids(error, 0, nullptr, registry, kStatisticRegistryCapacity);
    if (error != 0)
    {
        std::fprintf(stderr, "the soil model's set-up failed with code %d\n", error);
        return 1;
    }
    unsatzonmodellklasse& m = *model;
    for (SoilGrid g : {SoilGrid::Directflow, SoilGrid::Interflow, SoilGrid::Baseflow, SoilGrid::SB1,
                       SoilGrid::SB2, SoilGrid::GroundwaterRecharge, SoilGrid::InfiltrationExcess,
                       SoilGrid::TotalInfiltration})
    {
        // The values repeat with period 17 along rows and columns, and the enum value shifts each
        // grid. Cell (1, 1) gets 0.01 * (20 % 17) = 0.03 plus that shift.
        Grid grid = m.GridOf(g).grid;
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c)
                grid[r][c] = 0.01 * ((r * 7 + c * 13) % 17) + 0.001 * static_cast<int>(g);
    }
    const double cells = double(n) * n;
    // Read before the loop below calls omp_set_num_threads, which changes what this function
    // returns.
    const int threads = omp_get_max_threads();
    bench::Note("soil step end, " + std::to_string(n) + " x " + std::to_string(n) +
                " cells, 20 sub-basins, 40 zones, " + std::to_string(threads) + " threads");
    m.AdvanceFlowTimeZones();
    m.ResetStepStatistics();
    // Taken after the zones are advanced and the statistics reset, so that each timed run can
    // start from this same state.
    const std::vector<double> before = Snapshot(m);
    std::vector<double> one, all;
    for (int t : {1, threads})
    {
        omp_set_num_threads(t);
        const double seconds = bench::Best(repetitions,
                                           [&]
                                           {
                                               // Without this, sums would pile up over the
                                               // repetitions and the result would depend on their
                                               // number. The copying is part of the measured time.
                                               Restore(m, before);
                                               m.AccumulateSubStep();
                                           });
        (t == 1 ? one : all) = Snapshot(m);
        bench::Report("sub-step accumulation, " + std::to_string(t) + " thread(s)", seconds, cells,
                      "cells/s");
        std::printf("  %.1f ns per cell\n", seconds / cells * 1e9);
    }
    // The sizes are compared first because memcmp reads the same number of bytes from both
    // vectors. Comparing bytes is stricter than ==, as 0.0 and -0.0 count as different.
    const bool same = one.size() == all.size() &&
                      std::memcmp(one.data(), all.data(), one.size() * sizeof(double)) == 0;
    bench::Note(std::string("  sums of all threads equal one thread's bit for bit: ") +
                (same ? "yes" : "NO"));
    // Runs with the thread count set last in the loop above, on the sums left by the last
    // accumulation.
    const double stepEnd = bench::Best(repetitions,
                                       [&] {
                                           m.StepEnd(ModelDate{0, 12, 1, 6, 2001});
                                       });
    bench::Report("step end (runoff, statistics lines)", stepEnd, cells, "cells/s");
    std::printf("  %.1f ns per cell\n", stepEnd / cells * 1e9);
    // The model goes first because its settings point to the pool, whose entries refer to the
    // grids released next.
    model.reset();
    for (Grid g : grids)
        owner.FreeMatrix(g, 1, n, n);
    log.Close();
    return same ? 0 : 1;
}
