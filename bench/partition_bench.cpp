// Throughput of the exchange over the real cell partition: a grid of rows x columns (a basin
// shaped like a disc with a ragged edge) is divided among the processes by CellPartition (equal
// speeds), scattered from the first process, halo-exchanged and gathered back. Reports the
// bytes that pass through the first process per second for the scatter and the gather (the
// valid cells of the other processes, 8 bytes each), the seconds of one halo exchange, and a
// plain memcpy of the same number of bytes for comparison. Checks that the gathered grid equals
// the original.
//
// Usage: mpirun -np N partition_bench_ompi [rows [columns [repeats]]]   (defaults 4000 4000 5)
// The serial build runs it on one process, where nothing moves.

#include "config/partition_build.h"
#include "core/model/modelobject.h"
#include "core/process/exchange.h"
#include "core/process/transport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace
{
class BenchObject : public modelobject
{
  public:
    BenchObject()
        : modelobject(nullptr, "control.txt", false, false, false, "", "", nullptr, nullptr,
                      nullptr, 0, nullptr)
    {
    }
};

// The basin: a disc whose edge wobbles with the row, with a few square holes.
bool Valid(int r, int c, int rows, int columns)
{
    const double y = (r - 0.5 * rows) / (0.5 * rows);
    const double x = (c - 0.5 * columns) / (0.5 * columns);
    const double edge = 0.95 + 0.04 * std::sin(r * 0.05);
    if (x * x + y * y > edge * edge)
        return false;
    return !((r / 200) % 3 == 1 && (c / 200) % 4 == 2);
}

double Value(int r, int c)
{
    return static_cast<double>((r * 7919 + c * 104729) % 100003) * 0.01;
}
} // namespace

int main(int argc, char** argv)
{
    transport::Start(&argc, &argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 4000;
    const int columns = argc > 2 ? std::atoi(argv[2]) : 4000;
    const int repeats = argc > 3 ? std::atoi(argv[3]) : 5;
    const int me = transport::Rank();
    const int n = transport::Size();

    BenchObject object;
    const std::string speedFile = "/tmp/talvo_partition_bench_speed_" + std::to_string(me);
    std::ofstream(speedFile) << "1\n";

    PartitionInput input;
    input.geometry.ncols = columns;
    input.geometry.nrows = rows;
    input.speedFile = speedFile;
    Grid zone = nullptr;
    if (me == 0)
    {
        zone = object.matrix(1, rows, columns, rows);
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= columns; ++c)
                zone[r][c] = Valid(r, c, rows, columns) ? 1.0 : input.geometry.nodata;
        input.zone = input.elevation = zone;
    }
    CellPartition partition(object);
    const double t0 = transport::WallTime();
    try
    {
        partition.Build(input, nullptr);
    }
    catch (int code)
    {
        std::fprintf(stderr, "partition failed with code %d\n", code);
        transport::AbortAll(code);
    }
    const double buildSeconds = transport::WallTime() - t0;
    std::remove(speedFile.c_str());

    // Row extents of the rows this process walks (all on the first process, the band elsewhere).
    std::vector<RowExtent> extents(static_cast<std::size_t>(rows) + 1, RowExtent{0, -1});
    const int walkFirst = me == 0 ? 1 : partition.FirstRow();
    const int walkLast = me == 0 ? rows : partition.LastRow();
    for (int r = walkFirst; r <= walkLast; ++r)
        for (int c = 1; c <= columns; ++c)
            if (Valid(r, c, rows, columns))
            {
                RowExtent& e = extents[static_cast<std::size_t>(r)];
                if (e.first == 0)
                    e.first = c;
                e.last = c;
            }
    ModelDomain domain;
    static_cast<GridGeometry&>(domain) = input.geometry;
    const Partition view = partition.View(domain, extents.data());

    const int held0 = partition.HeldFirst();
    const int held1 = partition.HeldLast();
    Grid g = object.matrix(held0, held1, columns, rows);
    std::int64_t others = 0;
    for (int q = 1; q < n; ++q)
        others += partition.CellCounts()[static_cast<std::size_t>(q)];
    const double bytes = static_cast<double>(others) * sizeof(double);

    double scatter = 1e30, exchange = 1e30, gather = 1e30, copy = 1e30;
    bool equal = true;
    std::vector<double> from(static_cast<std::size_t>(others) + 1, 1.0);
    std::vector<double> to(from.size(), 0.0);
    for (int k = 0; k < repeats; ++k)
    {
        for (int r = held0; r <= held1; ++r)
            for (int c = 1; c <= columns; ++c)
                g[r][c] = me == 0 ? (Valid(r, c, rows, columns) ? Value(r, c) : -9999.0)
                                  : (Valid(r, c, rows, columns) ? 0.0 : -9999.0);
        transport::Barrier();
        double t = transport::WallTime();
        MPIScatterGrid(view, nullptr, nullptr, 0, g);
        transport::Barrier();
        scatter = std::min(scatter, transport::WallTime() - t);
        t = transport::WallTime();
        MPIExchangeGrid(view, nullptr, nullptr, 0, g);
        transport::Barrier();
        exchange = std::min(exchange, transport::WallTime() - t);
        if (me == 0)
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= columns; ++c)
                    if (partition.Regions()[r][c] > 0)
                        g[r][c] = -1.0;
        transport::Barrier();
        t = transport::WallTime();
        MPIGatherGrid(view, nullptr, nullptr, 0, g);
        transport::Barrier();
        gather = std::min(gather, transport::WallTime() - t);
        if (me == 0)
        {
            for (int r = 1; r <= rows && equal; ++r)
                for (int c = 1; c <= columns; ++c)
                    if (g[r][c] != (Valid(r, c, rows, columns) ? Value(r, c) : -9999.0))
                    {
                        equal = false;
                        break;
                    }
            t = transport::WallTime();
            std::memcpy(to.data(), from.data(), static_cast<std::size_t>(bytes));
            copy = std::min(copy, transport::WallTime() - t);
            from[static_cast<std::size_t>(k) % from.size()] += to[0];
        }
    }
    if (me == 0)
    {
        auto rate = [&](double seconds) { return seconds > 0 ? bytes / seconds / 1e9 : 0.0; };
        std::printf("partition_bench: %d x %d grid, %d processes, %lld valid cells of other "
                    "processes (%.1f MB through the first process)\n",
                    rows, columns, n, static_cast<long long>(others), bytes / 1e6);
        std::printf("  partition build %.3f s; send strips of process 0: %zu\n", buildSeconds,
                    partition.SendStrips().size());
        std::printf("  scatter  %.4f s  %.3f GB/s\n", scatter, rate(scatter));
        std::printf("  gather   %.4f s  %.3f GB/s\n", gather, rate(gather));
        std::printf("  exchange %.4f s (halo strips)\n", exchange);
        std::printf("  memcpy   %.4f s  %.3f GB/s (same bytes)\n", copy, rate(copy));
        std::printf("  gathered grid equals the original: %s (checksum %g)\n", equal ? "yes" : "NO",
                    to[0]);
    }
    object.FreeMatrix(g, held0, held1, columns);
    object.FreeMatrix(zone, 1, rows, columns);
    transport::Stop();
    return equal ? 0 : 1;
}
