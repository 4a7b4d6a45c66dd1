// Throughput of the station-file reader of the meteorological inputs: station records per
// second made current by the record cursor (block reads, parsing, missing-value rule, uniform
// flag), next to the time of reading the file's bytes alone.
//
// Usage: meteo_bench [records [stations]]   (defaults 100000 and 100)

#include "meteo/stationtable.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
    const long records = argc > 1 ? std::atol(argv[1]) : 100000;
    const int stations = argc > 2 ? std::atoi(argv[2]) : 100;
    // The process id in the name lets several benches run at once without overwriting each other's
    // file.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("talvo_meteo_bench_" + std::to_string(getpid()));

    // Hourly records from 1.1.1990 on, values with one decimal, some missing.
    {
        std::FILE* out = std::fopen(path.c_str(), "wb");
        if (!out)
            return 1;
        std::fprintf(out, "benchmark stations\n");
        const char* heads[3] = {"YYYY MM DD HH", "YYYY MM DD HH", "YYYY MM DD HH"};
        for (int line = 0; line < 3; ++line)
        {
            // For station 1 the first of the three lines holds 310.0 and the other two 601000.0.
            std::fprintf(out, "%s", heads[line]);
            for (int s = 1; s <= stations; ++s)
                std::fprintf(out, " %.1f", line == 0 ? 300.0 + 10 * s : 600000.0 + 1000 * s);
            std::fprintf(out, "\n");
        }
        std::fprintf(out, "YYYY MM DD HH names\n");
        // Element 0 is a filler so that the month number, 1 to 12, serves directly as index.
        const int days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        int year = 1990, month = 1, day = 1, hour = 0;
        for (long k = 0; k < records; ++k)
        {
            std::fprintf(out, "%d %02d %02d %02d", year, month, day, hour);
            for (int s = 1; s <= stations; ++s)
            {
                // Values are reproducible and differ between stations and hours. v lies in 0 to
                // 3999, so what is printed runs from -200.0 to 199.9; station 1 in record 0 has v
                // = 13 and prints -198.7. The value 17 marks a gap, which each station meets once
                // in 4000 records: station 1 first at k = 572, where 4004 + 13 leaves 17.
                const long v = (k * 7 + s * 13) % 4000;
                if (v == 17)
                    std::fprintf(out, " -9999");
                else
                    std::fprintf(out, " %.1f", (v - 2000) * 0.1);
            }
            std::fprintf(out, "\n");
            // Carries like a clock: hour 23 is followed by hour 0 of the next day, and the day
            // carries into month and year, so the records stay in rising order.
            if (++hour == 24)
            {
                hour = 0;
                if (++day > days[month])
                {
                    day = 1;
                    if (++month > 12)
                    {
                        month = 1;
                        ++year;
                    }
                }
            }
        }
        std::fclose(out);
    }
    // Taken after the file is closed, when all buffered text has been written. Both parts below
    // divide this same size by their time, which makes their MB/s comparable.
    const double megabytes = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    std::printf("station file: %ld records, %d stations, %.1f MB\n", records, stations, megabytes);

    // The bytes alone, read in 64 KB pieces.
    {
        // The floor for the cursor's time. The file has just been written, so the system usually
        // serves it from memory and the figure then says little about the disk.
        auto start = std::chrono::steady_clock::now();
        std::FILE* in = std::fopen(path.c_str(), "rb");
        std::vector<char> buffer(1 << 16);
        std::size_t total = 0, got;
        // The last piece is normally shorter than the buffer; only a read of zero bytes ends the
        // loop.
        while ((got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0)
            total += got;
        std::fclose(in);
        const double s = Seconds(start);
        std::printf("bytes alone:   %8.3f s  %8.1f MB/s (%zu bytes)\n", s, megabytes / s, total);
    }

    int code = 0;
    try
    {
        // Each run builds a new table inside the timed span, so reading the header and finding the
        // start record count towards its time.
        for (int run = 0; run < 3; ++run)
        {
            auto start = std::chrono::steady_clock::now();
            StationTable table;
            table.AnalyzeHeader(nullptr, "bench", path.string(), 0, 9999);
            // The same date as the first record written above, so the cursor begins at the top of
            // the data.
            table.FindStartRecord(StationDate{1990, 1, 1, 0, 0});
            table.SetCapacity();
            bool atEnd = false;
            long count = 1; // the start record
            double check = 0;
            // Far beyond the data, so that the end of the file stops the loop: 100000 hourly
            // records cover about 11.4 years and end in 2001.
            const std::int64_t endIndex = StationDate{2200, 1, 1, 0, 0}.Index();
            for (;;)
            {
                table.Advance(endIndex, atEnd);
                // Tested before counting, so the call that reports the end adds no record.
                if (atEnd)
                    break;
                ++count;
                // Uses a value and the uniform flag of every record passed; as all runs read the
                // same file, the printed check should agree between them.
                check += table.Values()[1] + table.UniformRecord();
            }
            const double s = Seconds(start);
            std::printf("cursor run %d: %8.3f s  %10.0f records/s  %6.1f MB/s  (%ld records, "
                        "capacity %lld, check %.1f)\n",
                        run + 1, s, count / s, megabytes / s, count,
                        static_cast<long long>(table.Capacity()), check);
        }
    }
    catch (int c)
    {
        // A reader failure arrives as a thrown int. It is reported here and execution goes on, so
        // the temporary file is still removed and the exit status becomes 1.
        std::printf("failed with code %d\n", c);
        code = 1;
    }
    std::filesystem::remove(path);
    return code;
}
