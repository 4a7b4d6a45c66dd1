// Lake benchmark: a 2000 x 2000 elevation model of 10 m cells holding one bowl lake about 20 m
// deep over about 10^6 cells (a paraboloid of radius 564 cells under a flat top at 1000 m).
// Measured at 1 thread and at the machine's threads:
// - the lake set-up (SP_class::InitLake: the cells, the 1021 levels of the table and their
//   volumes), in ns per cell and level;
// - a lake step (SP_class::RunStep of a lake: the balance terms over its cells, the volume sums,
//   the flooded cells of the volume, the spreading of the level over the cells), in ns per lake
//   cell, with the bytes it moves (counted below) compared to the STREAM triad of the same
//   threads.
// Both must give the same bits at every thread count: the table, the volume, the level, the
// flooded area and a checksum of the ponding grid are compared.
//
//   lake_bench [threads]      (default: omp_get_max_threads())

#include "bench/bench_harness.h"
#include "core/grid.h"
#include "core/memory_handling.h"
#include "routing/reservoirs/reservoir.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
constexpr int kSide = 2000;
constexpr double kCell = 10;
constexpr double kRadius = 564; // cells: pi r^2 = 10^6
constexpr double kTop = 1000;
constexpr double kDepth = 20.0;

struct LakeField
{
    memory_handling m;
    Grid codes, ponding, maxPonding, zones, elevation, transpiration, qDownExt, baseflow, prec;
    std::vector<RowExtent> extents;
    long long cells = 0;
    long long spanCells = 0;  // cells between each row's first and last lake cell
    long long mixedCells = 0; // those of rows where some of them are not lake cells

    LakeField()
    {
        for (Grid* g : {&codes, &ponding, &maxPonding, &zones, &elevation, &transpiration,
                        &qDownExt, &baseflow, &prec})
            *g = m.matrix(1, kSide, kSide, kSide);
        extents.assign(kSide + 1, RowExtent{1, kSide});
        extents[0] = RowExtent{0, -1};
#pragma omp parallel for schedule(static) reduction(+ : cells)
        for (int r = 1; r <= kSide; ++r)
            for (int c = 1; c <= kSide; ++c)
            {
                const double x = (c - 1000.5) / kRadius, y = (r - 1000.5) / kRadius;
                const double rho2 = x * x + y * y;
                const bool lake = rho2 < 1;
                const double d = lake ? kDepth * (1 - rho2) : 0;
                codes[r][c] = lake ? 1 : -9999;
                zones[r][c] = 1;
                elevation[r][c] = kTop - d + (lake ? 0 : 5);
                maxPonding[r][c] = d * 1000;
                ponding[r][c] = 0;
                transpiration[r][c] = lake ? 0.1 : 0;
                qDownExt[r][c] = lake && (r + c) % 7 == 0 ? 1e-8 : 0;
                baseflow[r][c] = lake ? 2e-9 : 0;
                prec[r][c] = lake ? 0.5 : 0;
                cells += lake ? 1 : 0;
            }
        for (int r = 1; r <= kSide; ++r)
        {
            int first = 0, last = -1, inRow = 0;
            for (int c = 1; c <= kSide; ++c)
                if (codes[r][c] == 1)
                {
                    first = first == 0 ? c : first;
                    last = c;
                    ++inRow;
                }
            spanCells += first > 0 ? last - first + 1 : 0;
            mixedCells += first > 0 && inRow != last - first + 1 ? last - first + 1 : 0;
        }
    }
    ~LakeField()
    {
        for (Grid g : {codes, ponding, maxPonding, zones, elevation, transpiration, qDownExt,
                       baseflow, prec})
            m.FreeMatrix(g, 1, kSide, kSide);
    }
    LakeGrids Grids() const
    {
        static const int rank[2] = {0, 1};
        LakeGrids g;
        g.codes = codes;
        g.ponding = ponding;
        g.maxPonding = maxPonding;
        g.zones = zones;
        g.elevation = elevation;
        g.transpiration = transpiration;
        g.qDownExt = qDownExt;
        g.baseflow = baseflow;
        g.precOnLakes = prec;
        g.tracer = {nullptr};
        g.zoneRank = rank;
        g.maxZoneCode = 1;
        g.extents = extents.data();
        g.nrows = kSide;
        g.ncols = kSide;
        return g;
    }
    // Lake cells without ponding.
    long long DryCells() const
    {
        long long dry = 0;
        for (int r = 1; r <= kSide; ++r)
            for (int c = 1; c <= kSide; ++c)
                dry += codes[r][c] == 1 && !(ponding[r][c] > 0) ? 1 : 0;
        return dry;
    }
    double PondingChecksum() const
    {
        // Order-independent of the threads: a plain serial sum of the bits' values.
        double sum = 0;
        for (int r = 1; r <= kSide; ++r)
            for (int c = 1; c <= kSide; ++c)
                sum += ponding[r][c] * (1 + 1e-7 * c);
        return sum;
    }
};

struct Result
{
    double setUp = 0, step = 0;
    double volume = 0, level = 0, checksum = 0, area = 0;
    long long dry = 0;
    std::vector<double> table;
};

Result Run(LakeField& f, const std::string& folder, int threads, int steps)
{
    omp_set_num_threads(threads);
    Result out;
    ReservoirContext ctx;
    ctx.tgCode = 1;
    ctx.cellsize = kCell;
    ctx.nodata = -9999;
    ctx.dtMinutes = 60;
    ctx.lakeFlag = 1;
    ctx.outputDirectory = folder + "/";
    SP_class lake;
    lake.SetElementData(ctx);
    lake.SetLakeGrids(f.Grids());
    const std::string entry = "SP 1 file = lake1.txt V0 = 1.2e8 C0 = 0";
    lake.ReadReservoirParams(1, entry, 4);
    out.setUp = bench::Best(3, [&] { lake.InitLake(); });
    for (double v = 0; v <= 1.4e8; v += 1e7)
        out.table.push_back(lake.VolumeToLevel(v));
    lake.ApplyLakeVolume(lake.Volume());
    const ModelDate date{0, 12, 1, 6, 2001};
    // The step: the least mean of five runs of `steps` steps (the machine may be shared).
    out.step = bench::Best(5,
                           [&]
                           {
                               for (int s = 0; s < steps; ++s)
                                   lake.RunStep(20.0, nullptr, 60, 0, 0, date);
                           }) /
               steps;
    out.volume = lake.Volume();
    out.level = lake.Level();
    out.checksum = f.PondingChecksum();
    out.dry = f.DryCells();
    // The flooded area of the last step, through the inflow in mm over it.
    out.area = lake.Qin().m3 / lake.Qin().mm;
    return out;
}
} // namespace

int main(int argc, char** argv)
{
    const int many = argc > 1 ? std::atoi(argv[1]) : omp_get_max_threads();
    bench::ScratchFolder folder("lake_bench");
    if (chdir(folder.Path().c_str()) != 0)
        return 1;
    bench::Note("lake bench: 2000 x 2000 cells of 10 m, one bowl lake 20 m deep; load average " +
                std::to_string(bench::LoadAverage()));
    LakeField field;
    const int levels = 400 + 500 + 120 + 1;
    bench::Note("lake cells " + std::to_string(field.cells) + " (" +
                std::to_string(field.spanCells) +
                " between the rows' first and last), table levels " + std::to_string(levels));
    const int steps = 10;
    std::vector<Result> results;
    for (int t : {1, many})
    {
        // The same start for every thread count.
        for (int r = 1; r <= kSide; ++r)
            std::memset(field.ponding[r] + 1, 0, kSide * sizeof(double));
        results.push_back(Run(field, folder.Path().string(), t, steps));
        const Result& res = results.back();
        const double cellLevels = static_cast<double>(field.cells) * levels;
        bench::Report("InitLake, " + std::to_string(t) + " thread(s)", res.setUp, cellLevels,
                      "cell-levels/s");
        std::printf("    %.3f ns per cell-level\n", 1e9 * res.setUp / cellLevels);
        bench::Report("lake step, " + std::to_string(t) + " thread(s)", res.step,
                      static_cast<double>(field.cells), "lake cells/s");
        std::printf("    %.3f ns per lake cell\n",
                    1e9 * res.step / static_cast<double>(field.cells));
        // Bytes a step moves, counted as STREAM counts its triad (each array read or written
        // once, 8 bytes a value; the processor also reads the lines it writes, which neither
        // count): over each row's columns from its first to its last lake cell, the pass of the
        // terms and volume sums reads four grids (ponding, transpiration, q_downext,
        // precipitation) and the elevation of the cells dry at the step's start, the spread
        // reads one (elevation) and writes one (ponding); both read the codes in the rows where
        // not all of these columns are lake cells.
        const double bytes =
            8.0 * (6.0 * static_cast<double>(field.spanCells) +
                   2.0 * static_cast<double>(field.mixedCells) + static_cast<double>(res.dry));
        omp_set_num_threads(t);
        const double triad = bench::TriadBandwidth();
        std::printf("    step %.2f GB/s, STREAM triad %.2f GB/s at %d thread(s): %.0f %%\n",
                    bytes / res.step / 1e9, triad / 1e9, t, 100.0 * bytes / res.step / triad);
    }
    const Result& a = results.front();
    const Result& b = results.back();
    const bool same = a.volume == b.volume && a.level == b.level && a.checksum == b.checksum &&
                      a.area == b.area && a.table == b.table;
    // The results' bits, to compare two builds line by line.
    for (const Result& r : results)
    {
        double table = 0;
        for (std::size_t i = 0; i < r.table.size(); ++i)
            table += r.table[i] * static_cast<double>(i + 1);
        std::printf("bits: volume %a level %a ponding %a area %a table %a\n", r.volume, r.level,
                    r.checksum, r.area, table);
    }
    std::printf("speed-up InitLake %.2f (efficiency %.0f %%), step %.2f; bit-identical: %s\n",
                a.setUp / b.setUp, 100.0 * a.setUp / b.setUp / many, a.step / b.step,
                same ? "yes" : "NO");
    bench::Note("load average at the end " + std::to_string(bench::LoadAverage()));
    return same ? 0 : 2;
}
