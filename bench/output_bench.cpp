// Throughput of the periodic grid output's cell loops: cells x steps per second through
// modelobject::OutputGrid for a grid that keeps a run mean, its minimum and its maximum (the
// WriteCode 350) and for one that keeps a daily sum only (40), on one process and the OpenMP
// threads of OMP_NUM_THREADS. No file is written: the end of the run and of the day never come.
//
// Usage: output_bench [rows [columns [steps]]]   (defaults 2000 2000 50)

#include "bench/bench_harness.h"
#include "core/model/gridpool.h"
#include "core/model/modelobject.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
class BenchObject : public modelobject
{
  public:
    BenchObject()
        : modelobject(nullptr, "control.txt", false, true, false, "", "", nullptr, nullptr, nullptr,
                      0, nullptr)
    {
        SetShiftMinutes(60);
    }
    void SetDate(const ModelDate& date) { current_ = date; }
};
} // namespace

int main(int argc, char** argv)
{
    const int rows = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int columns = argc > 2 ? std::atoi(argv[2]) : 2000;
    const int steps = argc > 3 ? std::atoi(argv[3]) : 50;

    BenchObject object;
    GridPool pool;
    ModelDomain domain;
    domain.ncols = columns;
    domain.nrows = rows;
    domain.firstRow = 1;
    domain.lastRow = rows;
    domain.nodata = -9999;
    object.SetDomain(domain);
    object.SetPool(&pool);
    // Valid cells in a disc-like shape: each row's extent shrinks towards the edges.
    std::vector<RowExtent> extents(static_cast<std::size_t>(rows) + 1, RowExtent{0, -1});
    for (int r = 1; r <= rows; ++r)
    {
        const int margin = columns / 4 * std::abs(2 * r - rows) / rows;
        extents[static_cast<std::size_t>(r)] = RowExtent{1 + margin, columns - margin};
    }
    object.SetRowExtents(extents.data());
    Grid zone = object.matrix(1, rows, columns, rows);
    Grid meanGrid = object.matrix(1, rows, columns, rows);
    Grid dailyGrid = object.matrix(1, rows, columns, rows);
    long validCells = 0;
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; ++c)
        {
            const RowExtent& e = extents[static_cast<std::size_t>(r)];
            const bool inside = c >= e.first && c <= e.last;
            zone[r][c] = inside ? 1 : -9999;
            validCells += inside;
            meanGrid[r][c] = dailyGrid[r][c] = inside ? (r * 7 + c * 3) % 101 * 0.25 : -9999;
        }
    auto enter =
        [&](int index, const char* fileName, Grid grid, const char* identifier, int writeCode)
    {
        GridRegistration r;
        r.index = index;
        r.fileName = fileName;
        r.grid = grid;
        r.identifier = identifier;
        r.writeCode = writeCode;
        r.firstRow = 1;
        r.lastRow = rows;
        object.RegisterGrid(r);
    };
    enter(1, "zone.grd", zone, "zone", 0);
    enter(2, "mean.grd", meanGrid, "mean", 350);
    enter(3, "daily.grd", dailyGrid, "daily", 40);
    object.SetEndTime(2100, 1, 1, 0, 0);

    bench::Note("domain " + std::to_string(rows) + " x " + std::to_string(columns) + ", " +
                std::to_string(validCells) + " valid cells, " + std::to_string(steps) + " steps");
    for (int entry : {2, 3})
    {
        ModelDate date;
        date.year = 2005;
        date.month = 3;
        date.day = 5;
        const double start = bench::Now();
        for (int k = 0; k < steps; ++k)
        {
            date.hour = k % 20; // never 23: no day ends
            object.SetDate(date);
            object.OutputGrid(entry, true, false);
        }
        bench::Report(std::string("OutputGrid WriteCode ") + (entry == 2 ? "350" : "40"),
                      bench::Now() - start, static_cast<double>(validCells) * steps / 1e6,
                      "million cells x steps/s");
    }
    for (int i = 1; i <= 3; ++i)
        object.ReleaseGrid(i);
    for (Grid g : {zone, meanGrid, dailyGrid})
        object.FreeMatrix(g, 1, rows, columns);
    return 0;
}
