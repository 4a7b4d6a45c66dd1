// Special output and the liquid/solid split of grid assimilation on 1000 x 1000 cells of 100 m.
//
// 1. Special output of 1000 points spread over the grid (every process's band holds some): the
//    time of one step's collection (the mean over the steps that fill the buffer) and of the one
//    full-buffer flush (the reduction of all buffered lines onto process 0 and its writing),
//    against the time of one inverse-distance step (50 stations, as in interpolation_bench) over
//    the cells this process computes. Goal: collection below 1 % of that step.
// 2. Threaded build only: the split of an assimilated snow total over 1000 x 1000 cells at 1 and
//    8 threads against a STREAM-style triad (a = b + 3 c, McCalpin 1995) measured in the same run;
//    the traffic is the bytes the loop reads and writes. Goal: the split at >= 80 % of the triad's
//    bandwidth, and results of 1 and 8 threads bit for bit the same.
//
//   points_bench [repetitions]                     (talvovzo64's transport)
//   mpirun -np 4 points_bench_ompi [repetitions]   (and points_bench_mpich)

#include "app/dataassim_physics.h"
#include "app/specialout.h"
#include "bench/bench_harness.h"
#include "core/log/diaglog.h"
#include "core/model/gridpool.h"
#include "core/process/parallel.h"
#include "core/process/transport.h"
#include "meteo/interpolation.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <omp.h>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr int kCells = 1000;
constexpr double kCellSize = 100;
constexpr int kPoints = 1000;

std::uint64_t state = 4711;
double Next()
{
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
}

// The seconds of one inverse-distance step of 50 stations over rows first..last.
double IdwStep(int first, int last, int repetitions)
{
    std::vector<double> x{0}, y{0}, z{0}, v{0};
    for (int k = 0; k < 50; ++k)
    {
        x.push_back(Next() * kCells * kCellSize);
        y.push_back(Next() * kCells * kCellSize);
        z.push_back(500);
        v.push_back(30 * Next());
    }
    const interp::Stations s{50, x.data(), y.data(), z.data(), v.data(), 9999};
    const interp::IdwSettings idw{2, interp::IdwMode(2), 1e30};
    std::vector<double> grid(static_cast<std::size_t>(kCells) * kCells);
    auto step = [&]()
    {
        ForEachRow(first, last,
                   [&](int r)
                   {
                       std::vector<double> w(51);
                       const double cy = (kCells - r + 0.5) * kCellSize;
                       double* row = grid.data() + static_cast<std::size_t>(r - 1) * kCells;
                       for (int c = 1; c <= kCells; ++c)
                           row[c - 1] =
                               interp::IdwAtPoint(s, idw, w.data(), (c - 0.5) * kCellSize, cy);
                   });
    };
    step();
    return bench::Best(repetitions, step);
}

double MaxOverProcesses(double seconds)
{
    transport::AllReduceMax(&seconds, 1);
    return seconds;
}

void SpecialOutput(int repetitions)
{
    const int rank = transport::Rank();
    const int size = transport::Size();
    const int first = rank * kCells / size + 1;
    const int last = (rank + 1) * kCells / size;
    memory_handling owner;
    Grid regions = owner.matrix(first, last, kCells, kCells);
    Grid values = owner.matrix(first, last, kCells, kCells);
    for (int r = first; r <= last; ++r)
        for (int c = 1; c <= kCells; ++c)
        {
            regions[r][c] = rank;
            values[r][c] = r + c / 1000.0;
        }
    GridPool pool;
    auto enter = [&](int i, Grid g, const char* id)
    {
        pool[i].grid = g;
        pool[i].fileName = id;
        pool[i].identifier = id;
        pool[i].firstRow = first;
        pool[i].lastRow = last;
    };
    enter(1, regions, "MPIRegions");
    enter(2, values, "temperature");

    bench::ScratchFolder folder("points_bench");
    std::ostringstream xs, ys;
    for (int i = 0; i < kPoints; ++i)
    {
        xs << " " << ((i * 997) % kCells + 0.5) * kCellSize;
        ys << " " << ((i * 613) % kCells + 0.5) * kCellSize;
    }
    const std::string control = folder.File("control.txt");
    std::ofstream(control) << "[special_output]\n1\n60\nnumfiles = 1;\nfile {\n"
                           << "  filename = points.txt; header = bench;\n  entity {\n"
                           << "    ID = temperature; Symbol = T; Xcoords =" << xs.str()
                           << "; Ycoords =" << ys.str() << ";\n  }\n}\n";
    std::vector<RowExtent> extents(kCells + 1, RowExtent{1, kCells});
    const int rank0[1] = {0};
    SubmodelSettings s;
    s.sectionName = "special_output";
    s.controlFileName = control;
    s.cellsize = kCellSize;
    s.pool = &pool;
    s.zoneRank = rank0;
    s.rowExtents = extents.data();
    s.ncols = s.nrows = kCells;
    s.firstRow = first;
    s.lastRow = last;
    s.end = ModelDate{0, 24, 31, 12, 2001};
    s.outputDirectory = folder.Path().string() + "/";
    // FATAL entries only: the flush's notes stay out of the figures.
    std::ostringstream console;
    DiagnosticsLog log(folder.File("diag.xml"), 0, &console);

    double collect = 1e300, flush = 1e300;
    int capacity = 0;
    for (int rep = 0; rep < std::max(1, repetitions); ++rep)
    {
        SpecialOutputClass so(&log, s, 1);
        capacity = so.Files()[0]->Capacity();
        transport::Barrier();
        const double start = bench::Now();
        for (int h = 1; h < capacity; ++h)
            so.CollectValues(ModelDate{0, h % 24, 1 + h / 24, 1, 2001}, 0, 0);
        const double filled = bench::Now();
        so.CollectValues(ModelDate{0, 0, 1, 2, 2001}, 0, 0); // the step that fills the buffer
        const double end = bench::Now();
        collect = std::min(collect, MaxOverProcesses((filled - start) / (capacity - 1)));
        flush = std::min(flush, MaxOverProcesses(end - filled));
        so.DeleteModule();
    }
    const double idw = MaxOverProcesses(IdwStep(first, last, repetitions));
    if (rank == 0)
    {
        bench::Note("special output, " + std::to_string(kPoints) +
                    " points of 1000 x 1000 cells, " + std::to_string(size) + " process(es), " +
                    std::to_string(omp_get_max_threads()) + " thread(s), buffer of " +
                    std::to_string(capacity) + " lines");
        bench::Report("collection, per step", collect, kPoints, "points/s");
        std::printf("%-36s %9.2f us\n", "  collection per step", 1e6 * collect);
        bench::Report("full-buffer flush", flush, static_cast<double>(capacity) * kPoints,
                      "values/s");
        bench::Report("idw step over the own rows", idw, (last - first + 1.0) * kCells, "cells/s");
        std::printf("%-36s %9.4f %%   (goal below 1 %%)\n", "  collection / idw step",
                    100 * collect / idw);
    }
    owner.FreeMatrix(regions, first, last, kCells);
    owner.FreeMatrix(values, first, last, kCells);
}

// Bytes per second of a = b + 3 c over n doubles each.
double Triad(int threads, int repetitions)
{
    constexpr int kRows = 1000, kColumns = 10000; // 80 MB per array: well beyond the caches
    std::vector<double> a(static_cast<std::size_t>(kRows) * kColumns), b(a.size(), 1.0),
        c(a.size(), 2.0);
    omp_set_num_threads(threads);
    auto triad = [&]()
    {
        ForEachRow(0, kRows - 1,
                   [&](int r)
                   {
                       const std::size_t o = static_cast<std::size_t>(r) * kColumns;
                       for (int i = 0; i < kColumns; ++i)
                           a[o + i] = b[o + i] + 3.0 * c[o + i];
                   });
    };
    triad();
    return 24.0 * static_cast<double>(a.size()) / bench::Best(repetitions, triad);
}

void Split(int repetitions)
{
    memory_handling owner;
    Grid grids[7];
    for (Grid& g : grids)
        g = owner.matrix(1, kCells, kCells, kCells);
    SnowGrids g;
    g.total = grids[0];
    g.read = grids[1];
    g.zones = grids[2];
    g.liquid = grids[3];
    g.solid = grids[4];
    std::vector<RowExtent> extents(kCells + 1, RowExtent{1, kCells});
    auto reset = [&]()
    {
        state = 4711;
        for (int r = 1; r <= kCells; ++r)
            for (int c = 1; c <= kCells; ++c)
            {
                g.total[r][c] = g.read[r][c] = 100 * Next();
                g.zones[r][c] = 1;
                g.liquid[r][c] = 10 * Next();
                g.solid[r][c] = Next() < 0.3 ? 0 : 50 * Next();
            }
    };
    // Bytes per cell: zones, read, total, liquid and solid read, liquid and solid written.
    const double bytes = 56.0 * kCells * kCells;
    bench::Note("liquid/solid split of an assimilated snow total, 1000 x 1000 cells (best of " +
                std::to_string(repetitions) + ")");
    std::vector<double> first;
    for (int threads : {1, 8})
    {
        reset();
        omp_set_num_threads(threads);
        SplitSnowGrids(g, 10, 1, kCells, extents.data());
        std::vector<double> result;
        for (int r = 1; r <= kCells; ++r)
        {
            result.insert(result.end(), g.liquid[r] + 1, g.liquid[r] + kCells + 1);
            result.insert(result.end(), g.solid[r] + 1, g.solid[r] + kCells + 1);
        }
        if (first.empty())
            first = result;
        else
            bench::Note(
                std::string("  1 and 8 threads bit for bit the same: ") +
                (std::memcmp(first.data(), result.data(), first.size() * 8) == 0 ? "yes" : "NO"));
        const double seconds =
            bench::Best(repetitions, [&] { SplitSnowGrids(g, 10, 1, kCells, extents.data()); });
        const double triad = Triad(threads, repetitions);
        bench::Report("split, " + std::to_string(threads) + " thread(s)", seconds, bytes / 1e9,
                      "GB/s");
        bench::Report("triad, " + std::to_string(threads) + " thread(s)", 24e7 / triad, 24e7 / 1e9,
                      "GB/s");
        std::printf("%-36s %9.1f %%   (goal >= 80 %%)\n", "  split / triad bandwidth",
                    100 * (bytes / seconds) / triad);
    }
    for (Grid grid : grids)
        owner.FreeMatrix(grid, 1, kCells, kCells);
}
} // namespace

int main(int argc, char** argv)
{
    transport::Start(&argc, &argv);
    const int repetitions = argc > 1 ? std::atoi(argv[1]) : 3;
    SpecialOutput(repetitions);
    if (!transport::IsDistributed())
        Split(repetitions);
    transport::Stop();
    return 0;
}
