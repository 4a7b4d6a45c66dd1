// Bicubic splines (interpolation methods 7 and 8) of 50 stations in a 5 x 10 mesh onto
// 1000 x 1000 cells of 100 m, axis-parallel and turned by 20 degrees: the time of one step's
// spline stage (column fit, raster rows in threads, copy into the grid) at 1 and 8 threads
// with the parallel efficiency, and whether both thread counts give the same bits. Method 8
// runs the stage twice (two station files). Compare with interpolation_bench's IDW step.
//
//   splines_bench [repetitions]

#include "bench/bench_harness.h"
#include "meteo/splines.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <omp.h>
#include <string>
#include <vector>

namespace
{
constexpr int kN = 1000;
constexpr double kCell = 100;

void Run(double degrees, int repetitions)
{
    const double angle = degrees * std::acos(-1.0) / 180;
    memory_handling owner(nullptr);
    Grid x = owner.matrix(1, kN, kN, kN), y = owner.matrix(1, kN, kN, kN);
    Grid zone = owner.matrix(1, kN, kN, kN), target = owner.matrix(1, kN, kN, kN);
    for (int r = 1; r <= kN; ++r)
        for (int c = 1; c <= kN; ++c)
        {
            const double px = kCell * (c - 1), py = kCell * (kN - r);
            x[r][c] = px * std::cos(angle) + py * std::sin(angle);
            y[r][c] = -px * std::sin(angle) + py * std::cos(angle);
            zone[r][c] = 1;
        }
    // The mesh in its own frame: 10 columns 11 km apart, 5 rows 24 km apart, over the cells.
    StationMesh mesh;
    mesh.meshRows = 5;
    mesh.meshColumns = 10;
    for (int r = 1; r <= 5; ++r)
        for (int c = 1; c <= 10; ++c)
        {
            const double mx = -20000 + 11000.0 * (c - 1), my = -20000 + 24000.0 * (5 - r);
            mesh.meshX.push_back(mx);
            mesh.meshY.push_back(my);
            mesh.meshValues.push_back(10 + std::sin(mx / 17000) + std::cos(my / 23000));
        }
    SplineGeometry g;
    g.mesh = &mesh;
    g.coordXGrid = x;
    g.coordYGrid = y;
    g.zoneGrid = zone;
    g.nrows = g.ncols = kN;
    g.firstRow = 1;
    g.lastRow = kN;
    g.cellsize = kCell;
    g.anisotropySlope = angle;
    TSplines splines(g);
    std::vector<double> y2, first;
    double one = 0;
    for (int threads : {1, 8})
    {
        omp_set_num_threads(threads);
        const double seconds = bench::Best(repetitions,
                                           [&]
                                           {
                                               splines.FitColumns(mesh.meshValues, y2);
                                               splines.EvaluateGrid(mesh.meshValues, y2, target);
                                           });
        std::vector<double> cells;
        for (int r = 1; r <= kN; ++r)
            cells.insert(cells.end(), target[r] + 1, target[r] + kN + 1);
        if (threads == 1)
        {
            one = seconds;
            first = cells;
        }
        const std::string what = "spline stage, " + std::to_string(static_cast<int>(degrees)) +
                                 " degrees, " + std::to_string(threads) + " thread(s)";
        bench::Report(what, seconds, double(kN) * kN, "cells/s");
        if (threads == 8)
        {
            bench::Note(
                "  parallel efficiency at 8 threads: " + std::to_string(one / seconds / 8 * 100) +
                " %; bit-identical to 1 thread: " +
                (std::memcmp(first.data(), cells.data(), cells.size() * sizeof(double)) == 0
                     ? "yes"
                     : "NO"));
            bench::Note("  method 8 (two files): about " + std::to_string(2 * seconds) +
                        " s per step at 8 threads");
        }
    }
    for (Grid grid : {x, y, zone, target})
        owner.FreeMatrix(grid, 1, kN, kN);
}
} // namespace

int main(int argc, char** argv)
{
    const int repetitions = argc > 1 ? std::atoi(argv[1]) : 5;
    bench::Note("splines_bench: 50 stations (5 x 10 mesh) onto 1000 x 1000 cells");
    Run(0, repetitions);
    Run(20, repetitions);
    return 0;
}
