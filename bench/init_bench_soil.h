#pragma once
// The soil model's set-up on a generated N x N basin of 10 soil layers (init_bench --soil N):
// its input grids are made first (land use, transpiration, slope, soil types: what other
// modules would have registered), then the soil model is constructed: its statistics files,
// grids and stacks with the computed start state, point files and start report. Reported: the
// seconds of the construction, and the peak resident memory above the memory before it
// (VmHWM after a reset, less VmRSS at its start) per cell, against the bytes of the grids and
// stacks the soil model registers per cell; the goal is at most 1.2 x.

#include "bench/bench_harness.h"
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/memory_handling.h"
#include "core/model/gridpool.h"
#include "soil/frame/unsatzon.h"
#include "tables/soil.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace soilbench
{
inline constexpr int kLayers = 10;

inline long RssKb(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0)
            return std::atol(line.c_str() + prefix.size());
    return -1;
}

inline bool ResetPeakKb()
{
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f)
        return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

// "[unsatzon_model]" of a method-2 model with two sub-basins (codes 1 and 2), no control cell.
inline std::string Section()
{
    std::string t = "[unsatzon_model]\n1\n60\n2\n0\n0\n0\n0\n1e-6\n2.0\n";
    for (int i = 1; i <= SoilModelSettings::kStatistics; ++i)
        t += "stat" + std::to_string(i) + ".sta 0\n";
    for (int i = 1; i <= SoilModelSettings::kGridOutputs; ++i)
        t += "grid" + std::to_string(i) + "\n0\n";
    t += "0 0\n";
    for (const char* p : {"qbottom", "theta", "hhyd", "other", "etr", "interflow"})
        t += std::string(p) + ".txt\n";
    t += "1 2\n2 3\n1 1\n0.5 0.6\n4 1\n2 2.5\n0.1 0.2\n0\nstate\n";
    return t;
}

// Bytes of the grids and stacks the soil model owns: rows x columns x 8, stacks levels 0..L.
inline double OwnedBytes(const unsatzonmodellklasse& m, int ncols)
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

inline int Run(int n)
{
    bench::ScratchFolder scratch("init_bench_soil");
    const std::string dir = scratch.Path().string() + "/";
    std::ofstream console(dir + "console.txt");
    DiagnosticsLog log(dir + "diag.xml", 0, &console);
    memory_handling owner(&log);
    GridPool pool;
    std::vector<Grid> grids;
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
    Grid zones = add("zone_grid", 1);
    for (int r = 1; r <= n; ++r)
        for (int c = n / 2 + 1; c <= n; ++c)
            zones[r][c] = 2;
    {
        GridPoolEntry& e = pool[pool.FirstFreeEntry()];
        e.grid = zones;
        e.fileName = "zonegrid_soilmodel.asc";
        e.identifier = "zonegrid_soilmodel";
        e.firstRow = 1;
        e.lastRow = n;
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
    Grid soils = add("soil_types", 1);
    for (int r = n / 2 + 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c)
            soils[r][c] = 2;
    std::vector<SoilEntry> table;
    table.emplace_back(2);
    const char* blocks[] = {
        "1 loam method = MultipleHorizons; { layers = 10; thickness = 0.2; ksat = 0.2496; "
        "theta_sat = 0.43; theta_res = 0.078; alpha = 3.6; Par_n = 1.56; }\n",
        "2 sand method = MultipleHorizons; { layers = 10; thickness = 0.2; ksat = 7.128; "
        "theta_sat = 0.43; theta_res = 0.045; alpha = 14.5; Par_n = 2.68; }\n"};
    for (int t = 1; t <= 2; ++t)
        table.emplace_back(t).ReadBlock(&log, blocks[t - 1]);
    {
        std::ofstream control(dir + "control.txt");
        control << Section();
    }
    std::vector<RowExtent> extents(static_cast<std::size_t>(n) + 1, RowExtent{1, n});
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

    const bool reset = ResetPeakKb();
    const long baseKb = RssKb("VmRSS");
    int error = 0;
    const auto start = std::chrono::steady_clock::now();
    auto model = std::make_unique<unsatzonmodellklasse>(error, &log, s, nullptr, nullptr, 1);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peakKb = RssKb("VmHWM");
    if (error != 0)
    {
        std::fprintf(stderr, "the soil model's set-up failed with code %d\n", error);
        return 1;
    }
    const double cells = double(n) * n;
    const double owned = OwnedBytes(*model, n);
    const double peak = double(peakKb - baseKb) * 1024.0;
    std::printf("soil model set-up, %d x %d cells x %d layers: %.3f s\n", n, n, kLayers, seconds);
    std::printf("  grids and stacks registered: %.1f bytes per cell\n", owned / cells);
    std::printf("  peak resident memory above the start: %.1f bytes per cell%s\n", peak / cells,
                reset ? "" : " (peak not resettable: since the program's start)");
    std::printf("  ratio peak / registered: %.3f (goal: at most 1.2)\n", peak / owned);
    model.reset();
    for (Grid g : grids)
        owner.FreeMatrix(g, 1, n, n);
    log.Close();
    return 0;
}
} // namespace soilbench
