// Inverse-distance weighting of 50 stations onto 1000 x 1000 cells of 100 m: the time of one
// step of the cell loop (threads over rows, one scratch array per row, as in an input's step)
// at 1, 2, 4 and 8 threads with the parallel efficiency, and gdal_grid's invdist on the same
// case side by side (its time includes reading the points and writing a GeoTIFF).
//
// One thread stays on the processor the system gave it for the whole run, so a best-of-n
// inside one process measures that one processor only. On a machine where other programs run,
// the processor may be shared with one of them for the whole run (the system moves the thread
// only when another processor is free), and the step then takes 1.4 to 2 times as long: runs
// of the bench reported one of two one-thread times, depending on where they started, while
// gdal_grid, started anew for every repetition, got several chances to land well.
// The one-thread step is therefore timed on every processor the process may use, one after
// the other with the thread pinned there, and both the fastest and the slowest are reported;
// gdal_grid is timed unpinned (best placement among its runs) and pinned to that slowest
// processor. The parallel efficiency is taken against the fastest processor's one-thread time.
// The load average before the timings is printed: compare runs on a quiet machine only.
//
//   interpolation_bench [repetitions]

#include "bench/bench_harness.h"
#include "core/process/parallel.h"
#include "meteo/interpolation.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <omp.h>
#include <sched.h>
#include <string>
#include <vector>

namespace
{
// The processors in set.
std::vector<int> Processors(const cpu_set_t& set)
{
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set))
            cpus.push_back(c);
    return cpus;
}

// Keeps the calling thread on processor cpu (false when the system refuses).
bool PinTo(int cpu)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0;
}

void LoadNote()
{
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
    {
        char text[96];
        std::snprintf(text, sizeof text, "load average %.2f %.2f %.2f", load[0], load[1], load[2]);
        bench::Note(text);
    }
}
} // namespace

int main(int argc, char** argv)
{
    const int repetitions = argc > 1 ? std::atoi(argv[1]) : 3;
    constexpr int kCells = 1000;
    constexpr double kCellSize = 100;
    constexpr int kStations = 50;

    // Stations from a fixed linear congruential sequence.
    std::vector<double> x{0}, y{0}, z{0}, v{0};
    std::uint64_t state = 4711;
    auto next = [&]()
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    for (int k = 0; k < kStations; ++k)
    {
        x.push_back(next() * kCells * kCellSize);
        y.push_back(next() * kCells * kCellSize);
        z.push_back(500);
        v.push_back(30 * next());
    }
    const interp::Stations s{kStations, x.data(), y.data(), z.data(), v.data(), 9999};
    const interp::IdwSettings idw{2, interp::IdwMode(2), 1e30};
    std::vector<double> grid(static_cast<std::size_t>(kCells) * kCells);

    bench::Note("idw, 50 stations onto 1000 x 1000 cells, one step (best of " +
                std::to_string(repetitions) + ")");
    auto step = [&]()
    {
        ForEachRow(1, kCells,
                   [&](int r)
                   {
                       std::vector<double> w(kStations + 1);
                       const double cy = (kCells - r + 0.5) * kCellSize;
                       double* row = grid.data() + static_cast<std::size_t>(r - 1) * kCells;
                       for (int c = 1; c <= kCells; ++c)
                           row[c - 1] =
                               interp::IdwAtPoint(s, idw, w.data(), (c - 0.5) * kCellSize, cy);
                   });
    };
    step(); // touches the grid's pages once, outside the timing
    LoadNote();

    // One thread on each processor in turn.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    omp_set_num_threads(1);
    double single = 1e300, slowest = 0;
    int fastCpu = -1, slowCpu = -1;
    for (int cpu : Processors(allowed))
    {
        if (!PinTo(cpu))
            continue;
        const double seconds = bench::Best(repetitions, step);
        if (seconds < single)
        {
            single = seconds;
            fastCpu = cpu;
        }
        if (seconds > slowest)
        {
            slowest = seconds;
            slowCpu = cpu;
        }
    }
    sched_setaffinity(0, sizeof allowed, &allowed);
    if (fastCpu < 0) // pinning refused: one thread where the system puts it
    {
        single = slowest = bench::Best(repetitions, step);
    }
    const double cells = static_cast<double>(kCells) * kCells;
    bench::Report("talvo idw, 1 thread, fastest cpu " + std::to_string(fastCpu), single, cells,
                  "cells/s");
    bench::Report("talvo idw, 1 thread, slowest cpu " + std::to_string(slowCpu), slowest, cells,
                  "cells/s");
    for (int threads : {2, 4, 8})
    {
        omp_set_num_threads(threads);
        const double seconds = bench::Best(repetitions, step);
        bench::Report("talvo idw, " + std::to_string(threads) + " threads", seconds, cells,
                      "cells/s");
        std::printf("%-36s %9.1f %%\n", "  parallel efficiency",
                    100 * single / (seconds * threads));
    }

    // gdal_grid on the same case.
    bench::ScratchFolder dir("interpolation_bench");
    {
        std::ofstream csv(dir.File("stations.csv"));
        csv.precision(17);
        csv << "x,y,v\n";
        for (int k = 1; k <= kStations; ++k)
            csv << x[static_cast<std::size_t>(k)] << "," << y[static_cast<std::size_t>(k)] << ","
                << v[static_cast<std::size_t>(k)] << "\n";
        std::ofstream vrt(dir.File("stations.vrt"));
        vrt << "<OGRVRTDataSource><OGRVRTLayer name=\"stations\"><SrcDataSource>"
            << dir.File("stations.csv")
            << "</SrcDataSource><GeometryType>wkbPoint</GeometryType><GeometryField "
               "encoding=\"PointFromColumns\" x=\"x\" y=\"y\" z=\"v\"/></OGRVRTLayer>"
               "</OGRVRTDataSource>\n";
    }
    const std::string extent = std::to_string(kCells * kCellSize);
    const std::string command =
        "gdal_grid -q -a invdist:power=2:smoothing=0:radius1=0:radius2=0 -txe 0 " + extent +
        " -tye 0 " + extent + " -outsize 1000 1000 -ot Float64 -of GTiff -l stations '" +
        dir.File("stations.vrt") + "' '" + dir.File("grid.tif") + "' > /dev/null 2>&1";
    struct Run
    {
        std::string what, prefix;
    };
    std::vector<Run> runs = {{"gdal_grid invdist, 1 thread", "GDAL_NUM_THREADS=1 "}};
    if (slowCpu >= 0)
        runs.push_back({"gdal_grid invdist, 1 thread, cpu " + std::to_string(slowCpu),
                        "GDAL_NUM_THREADS=1 taskset -c " + std::to_string(slowCpu) + " "});
    runs.push_back({"gdal_grid invdist, 8 threads", "GDAL_NUM_THREADS=8 "});
    for (const Run& run : runs)
    {
        const double seconds = bench::BestCommand(repetitions, run.prefix + command);
        if (seconds < 0)
        {
            bench::Note(run.what + ": not available");
            continue;
        }
        bench::Report(run.what, seconds, cells, "cells/s");
    }
    LoadNote();
    return 0;
}
