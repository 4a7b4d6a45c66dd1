// Throughput of the time-series table reader: records per second delivered by Next/GetDate/
// GetValue for several byte budgets, next to the time of reading the file's bytes alone.
//
// Usage: timeseriestable_bench [records [value columns]]   (defaults 2000000 and 3)

#include "bench/bench_harness.h"
#include "core/gridio/timeseriestable.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

// Writes a synthetic table into a scratch folder, then times two ways through the same file: plain
// reads of its bytes as a yardstick, and TimeSeriesTable under four byte budgets. Each budget gets
// a new table object, which is walked until Next returns false, fetching the date and one value
// per record. Both rates are in MB/s, so they compare directly.
int main(int argc, char** argv)
{
    const long records = argc > 1 ? std::atol(argv[1]) : 2000000;
    const int columns = argc > 2 ? std::atoi(argv[2]) : 3;
    const bench::ScratchFolder scratch("talvo_tst_bench");
    const std::filesystem::path path = scratch.Path() / "table.txt";

    // An hourly table with a minute column.
    {
        std::FILE* out = std::fopen(path.c_str(), "wb");
        if (!out)
            return 1;
        std::fprintf(out, "benchmark table\nYY MM DD HH mm");
        for (int c = 0; c < columns; ++c)
            std::fprintf(out, " Q%d", c + 1);
        std::fprintf(out, "\n");
        for (long k = 0; k < records; ++k)
        {
            // The calendar is simplified to months of 31 days (744 hours) and years of 8760 hours.
            // Record 800 gives month 1 + 1 = 2, day 1 + 33 % 31 = 3 and hour 8 of 1980.
            std::fprintf(out, "%ld %ld %ld %ld 0", 1980 + k / 8760, 1 + (k / 744) % 12,
                         1 + (k / 24) % 31, k % 24);
            for (int c = 0; c < columns; ++c)
                std::fprintf(out, "\t%.3f", (k % 9973) * 0.125 + c);
            std::fprintf(out, "\n");
        }
        std::fclose(out);
    }
    const double megabytes = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    char title[128];
    std::snprintf(title, sizeof title, "table: %ld records, %d value columns, %.1f MB", records,
                  columns, megabytes);
    bench::Note(title);

    // The bytes alone, read in 64 KB pieces.
    {
        const double start = bench::Now();
        std::FILE* in = std::fopen(path.c_str(), "rb");
        std::vector<char> buffer(1 << 16);
        std::size_t total = 0, got;
        while ((got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0)
            total += got;
        std::fclose(in);
        bench::Report("file bytes only", bench::Now() - start, total / 1e6, "MB/s");
    }

    for (long budget : {4096L, 65536L, 1L << 20, 16L << 20})
    {
        // The clock starts before the constructor, so its work counts too.
        const double start = bench::Now();
        TimeSeriesTable table(path.string(), 0, budget);
        long count = 0;
        double checksum = 0;
        int year, month, day, hour, minute;
        // The body runs before the first Next, so the constructor must leave the table on its
        // first record.
        do
        {
            table.GetDate(year, month, day, hour, minute);
            // The file is the same for each budget, so this sum should come out equal too.
            checksum += year + month + day + hour + table.GetValue(columns - 1);
            ++count;
        } while (table.Next());
        const double s = bench::Now() - start;
        // Rounds up to count a partly filled last block: 2001 records at a capacity of 1000 give
        // 3000 / 1000 = 3.
        const long blocks = (count + table.BlockCapacity() - 1) / table.BlockCapacity();
        char label[64];
        std::snprintf(label, sizeof label, "budget %ld bytes", budget);
        bench::Report(label, s, megabytes, "MB/s");
        char note[160];
        std::snprintf(note, sizeof note,
                      "  %.0f records/s (%ld records, %ld blocks, status %d, checksum %.6g)",
                      count / s, count, blocks, table.Status(), checksum);
        bench::Note(note);
    }
    return 0;
}
