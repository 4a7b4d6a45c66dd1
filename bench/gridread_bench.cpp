// Throughput of the grid reader: cells per second of modelobject::ReadGrid for a text, a binary
// double and a binary single grid of the model domain, next to a plain fscanf("%lf") loop over
// the same text file.
//
// Usage: gridread_bench [ncols [nrows]]   (defaults 2000 and 2000)

#include "core/log/diaglog.h"
#include "core/model/modelobject.h"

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
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("talvo_grid_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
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
                row[static_cast<std::size_t>(c)] = ((r * 7919 + c * 104729) % 100000) * 0.01;
                rowF[static_cast<std::size_t>(c)] = float(row[static_cast<std::size_t>(c)]);
                std::fprintf(text, c + 1 < ncols ? "%g\t" : "%g\n",
                             row[static_cast<std::size_t>(c)]);
            }
            std::fwrite(row.data(), 8, row.size(), dbl);
            std::fwrite(rowF.data(), 4, rowF.size(), flt);
        }
        std::fclose(text);
        std::fclose(dbl);
        std::fclose(flt);
    }
    std::printf("grid: %d x %d cells, text file %.1f MB\n", ncols, nrows,
                double(std::filesystem::file_size(dir / "g.asc")) / 1e6);

    // fscanf baseline.
    {
        auto start = std::chrono::steady_clock::now();
        std::FILE* in = std::fopen((dir / "g.asc").c_str(), "rb");
        char word[64];
        double v, sum = 0;
        for (int i = 0; i < 6; ++i)
            if (std::fscanf(in, "%63s%lf", word, &v) != 2)
                return 1;
        for (long k = 0; k < long(ncols) * nrows; ++k)
            if (std::fscanf(in, "%lf", &v) == 1)
                sum += v;
        std::fclose(in);
        const double s = Seconds(start);
        std::printf("%-22s %8.3f s  %8.1f Mcells/s  (sum %.0f)\n", "fscanf text", s,
                    cells / s / 1e6, sum);
    }

    std::ostringstream console;
    DiagnosticsLog log((dir / "diag.xml").string(), 0, &console);
    for (const char* name : {"g.asc", "g.dbl", "g.flt"})
    {
        Reader reader(&log, ncols, nrows);
        Grid grid = nullptr;
        auto start = std::chrono::steady_clock::now();
        reader.ReadGrid((dir / name).string(), grid, 0, true, false, 0, false, true, true, false);
        const double s = Seconds(start);
        std::printf("%-22s %8.3f s  %8.1f Mcells/s  (cell 1,1 = %g)\n",
                    (std::string("ReadGrid ") + name).c_str(), s, cells / s / 1e6, grid[1][1]);
        reader.FreeMatrix(grid, 1, nrows, ncols);
    }
    log.Close();
    std::filesystem::remove_all(dir);
    return 0;
}
