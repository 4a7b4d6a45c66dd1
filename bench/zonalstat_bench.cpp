// Throughput of a zonal statistic: cells per second through ResetSums / AddCellValue / StoreStep
// with a weight grid, and lines per second written by FlushLines, on one process.
//
// Usage: zonalstat_bench [rows [columns [zones [steps]]]]   (defaults 1000 1000 200 50)

#include "bench/bench_harness.h"
#include "core/log/diaglog.h"
#include "core/model/zonalstat.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

// Times two zonal statistics that share the log, the zone records and the registry. The first
// takes a value for every cell of a synthetic grid in each step, which measures the summing; the
// second gets no cells at all, which leaves the cost of storing and writing lines. Each writes its
// header before its clock starts, and each step runs from ResetSums to StoreStep.
int main(int argc, char** argv)
{
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int columns = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int zoneCount = argc > 3 ? std::atoi(argv[3]) : 200;
    const int steps = argc > 4 ? std::atoi(argv[4]) : 50;
    const bench::ScratchFolder scratch("talvo_zs_bench");
    const std::filesystem::path& folder = scratch.Path();

    std::ostringstream console;
    DiagnosticsLog log((folder / "diag.xml").string(), 0, &console);

    // Zones in horizontal bands; the weight grid is the relative cell area.
    std::vector<double> weightCells(static_cast<std::size_t>(rows + 1) * (columns + 1), 1.0);
    // Rows and columns count from 1, so row 0 and column 0 are padding. The pointers lead into
    // weightCells, which must not be resized while the statistic uses them.
    std::vector<const double*> weightRows(rows + 1);
    for (int r = 0; r <= rows; ++r)
        weightRows[r] = weightCells.data() + static_cast<std::size_t>(r) * (columns + 1);
    std::vector<int> zoneOfRow(rows + 1);
    // Integer division spreads the zones evenly: with 1000 rows and 200 zones, rows 1 to 5 get
    // zone 1, row 6 gets 1 + 5 * 200 / 1000 = 2 and row 1000 gets 200. The product is formed as
    // long to keep large grids within range.
    for (int r = 1; r <= rows; ++r)
        zoneOfRow[r] = 1 + static_cast<int>(static_cast<long>(r - 1) * zoneCount / rows);
    std::vector<ZoneRecord> zones(zoneCount + 1);
    for (int j = 1; j <= zoneCount; ++j)
        zones[j] = {0, 0, static_cast<double>(j), 1.0 / zoneCount, 0};

    StatisticRegistry registry = CreateStatisticRegistry();
    std::string name = (folder / "stat.txt").string();
    std::uint32_t status = 0;
    zonalstatistic s(status, log, weightRows.data(), rows, columns, zones.data(), zoneCount, 2001,
                     3, name, "", 0, nullptr, false);
    s.WriteHeader("bench", "bench", registry, kStatisticRegistryCapacity);

    double start = bench::Now();
    for (int t = 1; t <= steps; ++t)
    {
        s.ResetSums();
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= columns; ++c)
                s.AddCellValue(r, c, zoneOfRow[r], r * 0.001 + c + t, 1.0);
        s.StoreStep(2021, 1, 1 + t / 24, t % 24, 0, 1);
    }
    char label[96];
    std::snprintf(label, sizeof label, "%d x %d cells, %d zones, %d steps", rows, columns,
                  zoneCount, steps);
    // The cast makes the whole product a double, as rows * columns * steps can exceed an int.
    bench::Report(label, bench::Now() - start, rows * static_cast<double>(columns) * steps / 1e6,
                  "million cells/s");

    // Lines only: a statistic without cells, written by FlushLines.
    const int lines = 20000;
    std::string linesName = (folder / "lines.txt").string();
    // Without weight rows and with 0 x 0 cells, this statistic must not be given cell values.
    zonalstatistic w(status, log, nullptr, 0, 0, zones.data(), zoneCount, 2001, 3, linesName, "", 0,
                     nullptr, false);
    w.WriteHeader("bench", "bench", registry, kStatisticRegistryCapacity);
    start = bench::Now();
    for (int t = 1; t <= lines; ++t)
    {
        w.ResetSums();
        w.StoreStep(2021, 1, 1, 0, 0, 0);
    }
    // Finish comes before the clock and the file size are read, so its work counts in both.
    w.Finish();
    const double lineSeconds = bench::Now() - start;
    std::snprintf(label, sizeof label, "%d lines of %d values", lines, zoneCount + 1);
    bench::Report(label, lineSeconds, lines, "lines/s");
    bench::Report("  the same in bytes", lineSeconds,
                  static_cast<double>(std::filesystem::file_size(linesName)) / 1e6, "MB/s");
    // Finished only now, so that closing the first statistic counts in neither rate.
    s.Finish();
    return 0;
}
