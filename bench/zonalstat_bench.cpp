// Throughput of a zonal statistic: cells per second through ResetSums / AddCellValue / StoreStep
// with a weight grid, and lines per second written by FlushLines, on one process.
//
// Usage: zonalstat_bench [rows [columns [zones [steps]]]]   (defaults 1000 1000 200 50)

#include "core/log/diaglog.h"
#include "core/model/zonalstat.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}
} // namespace

int main(int argc, char** argv)
{
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int columns = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int zoneCount = argc > 3 ? std::atoi(argv[3]) : 200;
    const int steps = argc > 4 ? std::atoi(argv[4]) : 50;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("talvo_zs_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);

    std::ostringstream console;
    DiagnosticsLog log((folder / "diag.xml").string(), 0, &console);

    // Zones in horizontal bands; the weight grid is the relative cell area.
    std::vector<double> weightCells(static_cast<std::size_t>(rows + 1) * (columns + 1), 1.0);
    std::vector<const double*> weightRows(rows + 1);
    for (int r = 0; r <= rows; ++r)
        weightRows[r] = weightCells.data() + static_cast<std::size_t>(r) * (columns + 1);
    std::vector<int> zoneOfRow(rows + 1);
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

    auto start = std::chrono::steady_clock::now();
    for (int t = 1; t <= steps; ++t)
    {
        s.ResetSums();
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= columns; ++c)
                s.AddCellValue(r, c, zoneOfRow[r], r * 0.001 + c + t, 1.0);
        s.StoreStep(2021, 1, 1 + t / 24, t % 24, 0, 1);
    }
    const double cellSeconds = Seconds(start);
    std::printf("%d x %d cells, %d zones, %d steps: %.1f million cells per second\n", rows, columns,
                zoneCount, steps, rows * static_cast<double>(columns) * steps / cellSeconds / 1e6);

    // Lines only: a statistic without cells, written by FlushLines.
    const int lines = 20000;
    std::string linesName = (folder / "lines.txt").string();
    zonalstatistic w(status, log, nullptr, 0, 0, zones.data(), zoneCount, 2001, 3, linesName, "", 0,
                     nullptr, false);
    w.WriteHeader("bench", "bench", registry, kStatisticRegistryCapacity);
    start = std::chrono::steady_clock::now();
    for (int t = 1; t <= lines; ++t)
    {
        w.ResetSums();
        w.StoreStep(2021, 1, 1, 0, 0, 0);
    }
    w.Finish();
    const double lineSeconds = Seconds(start);
    std::printf("%d lines of %d values: %.0f lines per second (%.1f MB per second)\n", lines,
                zoneCount + 1, lines / lineSeconds,
                static_cast<double>(std::filesystem::file_size(linesName)) / lineSeconds / 1e6);
    s.Finish();
    std::filesystem::remove_all(folder);
    return 0;
}
