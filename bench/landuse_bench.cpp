// Throughput of the land-use queries: queries per second over a 20-entry table (10 one-line rows,
// 10 blocks of 6 fix points), on one thread and on all OpenMP threads, and the heap allocations
// the queries make (counted by replacing the global operator new; expected 0).
//
// Usage: landuse_bench [queries per entry [threads run]]   (defaults 200000)

#include "core/log/diaglog.h"
#include "core/process/parallel.h"
#include "tables/landuse.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <omp.h>

namespace
{
// Atomic because the replaced operator new below counts from whichever thread allocates. The
// constant initial value is in place before any constructor of a global object runs, so
// allocations made during start-up are counted from a valid zero.
std::atomic<long> gAllocations{0};

// Wall time on the steady clock, which never runs backwards, so a change of the system time during
// a run cannot distort a figure.
double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string TableText()
{
    // The leading 20 is the number of entries written by the two loops, 1 to 10 and 11 to 20; a
    // change to either range has to change it too.
    std::string text = "20\n";
    for (int i = 1; i <= 10; ++i)
        text += std::to_string(i) +
                " row 0.2 40 50 60 70 80 90 100 110 120 130 140 150 110 170 250 280 1 2 3 4 "
                "0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.5 0.8 1.0 0.6 0.5 12\n";
    // Every list holds six values, one for each of the six JulDays. The days 1 to 366 asked for in
    // main fall before, on, between and after these points.
    for (int i = 11; i <= 20; ++i)
        text += std::to_string(i) +
                " block method = VariableDayCount { RootDist = 1; TReduWet = 0.95; HReduDry = 3; "
                "JulDays = 30 90 150 210 270 330; Albedo = 0.2 0.2 0.18 0.18 0.2 0.22; "
                "rsc = 80 60 50 50 70 90; LAI = 1 2 4 5 3 1; Z0 = 0.1 0.2 0.4 0.5 0.3 0.1; "
                "VCF = 0.5 0.6 0.8 0.9 0.7 0.5; RootDepth = 0.2 0.4 0.6 0.6 0.4 0.2; "
                "AltDep = 0.02 0.02 0.01 -0.01 -0.02 -0.02; }\n";
    return text;
}

// One query of each of six kinds for entry e, day d: the sum of the answers.
double Queries(const LanduseEntry& e, DiagnosticsLog& log, int d, double altitude)
{
    // Adding the answers up gives each call a result that is used, so the optimiser cannot drop
    // it.
    return e.GetLAIByDay(log, d, 1, 1, 1, altitude) + e.GetZ0ByDay(log, d, 1, 1, 1, altitude) +
           e.GetVCFByDay(log, d, 1, 1, 1, altitude) +
           e.GetRootDepthByDay(log, d, 1, 1, 1, altitude) +
           e.GetAlbedoByDay(log, d, 1, 1, 1, altitude) +
           e.GetRscByDay(log, d, 28, 1, 1, 1, altitude);
}
// Must equal the number of calls in Queries: it turns rounds of the loops into queries, and a
// mismatch would scale every reported rate.
constexpr int kKinds = 6;
} // namespace

// Replaces the allocator for the whole program, libraries included; the default array form ends up
// here as well. Memory has to come from malloc, since a new expression in here would call itself
// without end.
void* operator new(std::size_t size)
{
    ++gAllocations;
    // malloc(0) may return null, which would look like exhausted memory, so a request for no bytes
    // asks for one.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
// The compiler may choose this form when it knows the object's size; free does not need it, and
// both forms must match the malloc above.
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

int main(int argc, char** argv)
{
    const long perEntry = argc > 1 ? std::atol(argv[1]) : 200000;
    // The process id keeps benches running at the same time out of each other's folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("talvo_lu_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::ostringstream console;
    DiagnosticsLog log((folder / "diag.xml").string(), 0, &console);

    const std::string path = (folder / "table.txt").string();
    {
        std::FILE* f = std::fopen(path.c_str(), "w");
        std::fputs(TableText().c_str(), f);
        // Closing flushes the text to disk before the table is opened again for reading.
        std::fclose(f);
    }
    std::FILE* f = std::fopen(path.c_str(), "r");
    const std::vector<LanduseEntry> table = ReadLanduseTable(log, f, 2);
    std::fclose(f);
    // Entries are numbered from 1 and element 0 is not queried, so a vector of 21 elements means
    // 20 entries.
    const int entries = static_cast<int>(table.size()) - 1;

    // One thread.
    double sink = 0;
    // Read after the log and the table are built, so that their allocations stay out of the
    // difference taken after the loop.
    const long before = gAllocations.load();
    auto start = std::chrono::steady_clock::now();
    // Entries change fastest, so successive rounds alternate between table rows instead of
    // repeating one. Days run through 1 to 366 and start again; altitudes go from 210 for entry 1
    // to 400 for entry 20.
    for (long i = 0; i < perEntry; ++i)
        for (int e = 1; e <= entries; ++e)
            sink += Queries(table[static_cast<std::size_t>(e)], log, static_cast<int>(i % 366) + 1,
                            200.0 + 10.0 * e);
    const double oneThread = Seconds(start);
    const long allocations = gAllocations.load() - before;
    const double queries = static_cast<double>(perEntry) * entries * kKinds;

    // All threads: rows of the loop are blocks of days.
    const int threads = omp_get_max_threads();
    const int rows = 1000;
    // The default 200000 gives 200 days per row. Below 1000 per entry the quotient is 0 and each
    // row still does one, so 500 per entry becomes 1000 here; the parallel rate therefore uses its
    // own query count.
    const long perRow = perEntry / rows > 0 ? perEntry / rows : 1;
    std::vector<double> rowSums(rows + 1, 0.0);
    start = std::chrono::steady_clock::now();
    ForEachRow(1, rows,
               [&](int r)
               {
                   // Summed in a local and stored once per row: threads share no running total,
                   // need no lock and rarely write to neighbouring memory.
                   double s = 0;
                   for (long i = 0; i < perRow; ++i)
                       for (int e = 1; e <= entries; ++e)
                           s += Queries(table[static_cast<std::size_t>(e)], log,
                                        static_cast<int>((r * perRow + i) % 366) + 1,
                                        200.0 + 10.0 * e);
                   rowSums[static_cast<std::size_t>(r)] = s;
               });
    const double allThreads = Seconds(start);
    // Added in row order after the team has finished, so the checksum does not depend on which
    // thread ran which row.
    for (double s : rowSums)
        sink += s;
    const double threadQueries = static_cast<double>(perRow) * rows * entries * kKinds;

    std::printf("land-use queries, %d-entry table (10 one-line rows, 10 blocks of 6 fix points)\n",
                entries);
    std::printf("  1 thread:   %.3e queries/s (%.0f queries in %.3f s)\n", queries / oneThread,
                queries, oneThread);
    std::printf("  %d threads: %.3e queries/s (%.0f queries in %.3f s)\n", threads,
                threadQueries / allThreads, threadQueries, allThreads);
    // Covers the one-thread loop only; the count was taken before the parallel part began.
    std::printf("  heap allocations during %.0f queries: %ld\n", queries, allocations);
    // Printing the sum keeps the query loops from being optimised away.
    std::printf("  (checksum %.6g)\n", sink);
    std::filesystem::remove_all(folder);
    // A single allocation in the one-thread loop makes the exit status 1, so a script can use the
    // bench as a check.
    return allocations == 0 ? 0 : 1;
}
