// Throughput of the grid reader: cells per second of modelobject::ReadGrid for a text, a binary
// double and a binary single grid of the model domain, next to a plain fscanf("%lf") loop over
// the same text file.
//
// Usage: gridread_bench [ncols [nrows]]   (defaults 2000 and 2000)

#include "bench/bench_harness.h"
#include "core/log/diaglog.h"
#include "core/model/modelobject.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// Writes one generated grid as text, binary double and binary single, then times a reading of
// each, so the rates rest on the same cell values. The text file is read first by a bare fscanf
// loop as the baseline, then all three files go through ReadGrid. The modelobject subclass exists
// to give ReadGrid a domain of the generated size, with rows 1 to nrows. The files must be written
// and closed before any timing, and each reading is timed in a single pass.
class Reader : public modelobject
{
  public:
    Reader(DiagnosticsLog* log, int ncols, int nrows)
        : modelobject(log, "control.txt", false, false, false, "", "", nullptr, nullptr, nullptr, 0,
                      nullptr)
    {
        SetName("bench");
        ModelDomain d;
        d.ncols = ncols;
        d.nrows = nrows;
        d.firstRow = 1;
        d.lastRow = nrows;
        d.xllcorner = 0;
        d.yllcorner = 0;
        d.cellsize = 100;
        d.nodata = -9999;
        SetDomain(d);
    }
};
} // namespace

int main(int argc, char** argv)
{
    const int ncols = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int nrows = argc > 2 ? std::atoi(argv[2]) : 2000;
    // Declared before the log, hence destroyed after it: the folder also holds diag.xml. dir
    // refers into this object.
    const bench::ScratchFolder scratch("talvo_grid_bench");
    const std::filesystem::path& dir = scratch.Path();
    // Widened before multiplying, so a large grid does not overflow int.
    const double cells = double(ncols) * nrows;

    // The files: values with a few decimals, as grids of a model usually hold.
    {
        std::FILE* text = std::fopen((dir / "g.asc").c_str(), "wb");
        std::FILE* dbl = std::fopen((dir / "g.dbl").c_str(), "wb");
        std::FILE* flt = std::fopen((dir / "g.flt").c_str(), "wb");
        std::fprintf(text,
                     "ncols\t%d\nnrows\t%d\nxllcorner\t0\nyllcorner\t0\ncellsize\t100\n"
                     "nodata_value\t-9999\n",
                     ncols, nrows);
        // The first six values follow the order of the text header, the other six stay zero: 12
        // values, 96 bytes as double and 48 as float.
        std::vector<double> header = {
            double(ncols), double(nrows), 0, 0, 100, -9999, 0, 0, 0, 0, 0, 0};
        std::vector<float> headerF(header.begin(), header.end());
        std::fwrite(header.data(), 8, 12, dbl);
        std::fwrite(headerF.data(), 4, 12, flt);
        std::vector<double> row(static_cast<std::size_t>(ncols));
        std::vector<float> rowF(row.size());
        for (int r = 0; r < nrows; ++r)
        {
            for (int c = 0; c < ncols; ++c)
            {
                // Repeatable values from 0 to 999.99: r = 0, c = 1 gives 104729 % 100000 = 4729,
                // so 47.29. At most five digits, which %g (six significant) prints in full.
                row[static_cast<std::size_t>(c)] = ((r * 7919 + c * 104729) % 100000) * 0.01;
                rowF[static_cast<std::size_t>(c)] = float(row[static_cast<std::size_t>(c)]);
                std::fprintf(text, c + 1 < ncols ? "%g\t" : "%g\n",
                             row[static_cast<std::size_t>(c)]);
            }
            std::fwrite(row.data(), 8, row.size(), dbl);
            std::fwrite(rowF.data(), 4, rowF.size(), flt);
        }
        // Closing flushes the buffers; the size in the title and the readings below need complete
        // files.
        std::fclose(text);
        std::fclose(dbl);
        std::fclose(flt);
    }
    char title[128];
    std::snprintf(title, sizeof title, "grid: %d x %d cells, text file %.1f MB", ncols, nrows,
                  double(std::filesystem::file_size(dir / "g.asc")) / 1e6);
    bench::Note(title);

    // fscanf baseline.
    {
        const double start = bench::Now();
        std::FILE* in = std::fopen((dir / "g.asc").c_str(), "rb");
        char word[64];
        double v, sum = 0;
        // Skips the six name and value pairs of the header; 63 characters plus the terminator fill
        // word.
        for (int i = 0; i < 6; ++i)
            if (std::fscanf(in, "%63s%lf", word, &v) != 2)
                return 1;
        for (long k = 0; k < long(ncols) * nrows; ++k)
            if (std::fscanf(in, "%lf", &v) == 1)
                sum += v;
        std::fclose(in);
        // The sum in the label keeps the parsed values in use. The time includes opening, header
        // and closing.
        bench::Report("fscanf text (sum " + std::to_string(std::lround(sum)) + ")",
                      bench::Now() - start, cells / 1e6, "Mcells/s");
    }

    std::ostringstream console;
    DiagnosticsLog log((dir / "diag.xml").string(), 0, &console);
    for (const char* name : {"g.asc", "g.dbl", "g.flt"})
    {
        // Built before the clock starts, so its set-up is not counted.
        Reader reader(&log, ncols, nrows);
        Grid grid = nullptr;
        const double start = bench::Now();
        reader.ReadGrid((dir / name).string(), grid, 0, true, false, 0, false, true, true, false);
        const double seconds = bench::Now() - start;
        char label[64];
        std::snprintf(label, sizeof label, "ReadGrid %s (cell 1,1 = %g)", name, grid[1][1]);
        bench::Report(label, seconds, cells / 1e6, "Mcells/s");
        // The grid that ReadGrid supplied is released with the same bounds before the next file is
        // read.
        reader.FreeMatrix(grid, 1, nrows, ncols);
    }
    log.Close();
    return 0;
}
