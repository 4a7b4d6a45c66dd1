// Inverse-distance weighting of 50 stations onto 1000 x 1000 cells of 100 m: the time of one
// step of the cell loop (threads over rows, one scratch array per row, as in an input's step)
// at 1, 2, 4 and 8 threads with the parallel efficiency, and gdal_grid's invdist on the same
// case side by side (its time includes reading the points and writing a GeoTIFF).
//
//   interpolation_bench [repetitions]

#include "bench/bench_harness.h"
#include "core/process/parallel.h"
#include "meteo/interpolation.h"

#include <cstdint>
#include <fstream>
#include <omp.h>
#include <string>
#include <vector>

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
    double single = 0;
    for (int threads : {1, 2, 4, 8})
    {
        omp_set_num_threads(threads);
        const double seconds = bench::Best(repetitions, step);
        if (threads == 1)
            single = seconds;
        bench::Report("talvo idw, " + std::to_string(threads) + " thread(s)", seconds,
                      static_cast<double>(kCells) * kCells, "cells/s");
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
    for (const char* threads : {"1", "8"})
    {
        const double seconds = bench::BestCommand(repetitions, std::string("GDAL_NUM_THREADS=") +
                                                                   threads + " " + command);
        if (seconds < 0)
        {
            bench::Note("gdal_grid not available");
            break;
        }
        bench::Report(std::string("gdal_grid invdist, ") + threads + " thread(s)", seconds,
                      static_cast<double>(kCells) * kCells, "cells/s");
    }
    return 0;
}
