// Grid file throughput: a 2000 x 2000 grid written through modelobject::WriteGrid in every form
// (text, binary double, binary single, netCDF double and single) and read back, in MB/s of file
// size. The write is timed once as it returns (the data in the page cache, as the model leaves
// it) and once including fsync (the data on the disk). Reading back uses plain fread for the
// text and binary forms and the netCDF reader cache for netCDF. Compare with dd on the same
// folder:
//   dd if=/dev/zero of=FOLDER/dd.bin bs=1M count=32             (page cache)
//   dd if=/dev/zero of=FOLDER/dd.bin bs=1M count=32 conv=fsync  (disk)
//
// Usage: gridfiles_bench [folder] [repetitions]   (default: the temporary folder, 3)

#include "core/gridio/netcdf_reader.h"
#include "core/log/diaglog.h"
#include "core/model/modelobject.h"
#include "core/process/transport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
constexpr int kSize = 2000;

double Seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

class BenchObject : public modelobject
{
  public:
    BenchObject(DiagnosticsLog* log, const std::string& folder)
        : modelobject(log, "control.txt", false, false, false, "", folder + "/", nullptr, nullptr,
                      nullptr, 0, nullptr)
    {
        SetName("bench");
    }
};

void SyncFile(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return;
    fsync(fileno(f));
    std::fclose(f);
}

// Reads the whole file with fread in blocks of 8 MiB; returns the bytes read.
std::size_t ReadBack(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return 0;
    std::vector<char> buffer(std::size_t(8) << 20);
    std::size_t total = 0, n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0)
        total += n;
    std::fclose(f);
    return total;
}

struct Form
{
    const char* name;
    const char* file;
    bool text, doubleValues, netcdf;
};
} // namespace

int main(int argc, char** argv)
{
    transport::Start(&argc, &argv);
    const std::string folder = argc > 1 ? argv[1] : fs::temp_directory_path().string();
    const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string work = folder + "/talvo-gridfiles-bench";
    fs::create_directories(work);

    std::ofstream quiet;
    DiagnosticsLog log(work + "/diag.xml", 0, &quiet);
    BenchObject object(&log, work);
    ModelDomain domain;
    domain.ncols = domain.nrows = kSize;
    domain.firstRow = 1;
    domain.lastRow = kSize;
    domain.xllcorner = 3500000;
    domain.yllcorner = 5200000;
    domain.cellsize = 100;
    domain.nodata = -9999;
    object.SetDomain(domain);
    std::vector<RowExtent> extents(kSize + 1, RowExtent{1, kSize});
    object.SetRowExtents(extents.data());

    Grid grid = object.matrix(1, kSize, kSize, kSize);
    for (int r = 1; r <= kSize; ++r)
        for (int c = 1; c <= kSize; ++c)
            grid[r][c] = (r % 7 == 0 && c % 11 == 0) ? -9999 : 273.15 + 0.001 * r - 0.0007 * c;

    const Form forms[] = {
        {"text", "g.asc", true, false, false},
        {"binary double", "g.dbl", false, true, false},
        {"binary single", "g.flt", false, false, false},
        {"netCDF double", "gd.grd", false, true, true},
        {"netCDF single", "gs.grd", false, false, true},
    };
    std::printf("%d x %d grid, best of %d, folder %s\n", kSize, kSize, repetitions, work.c_str());
    std::printf("%-14s %9s %12s %14s %11s\n", "form", "file MB", "write MB/s", "+fsync MB/s",
                "read MB/s");
    NetcdfReaderCache cache(&log);
    for (const Form& f : forms)
    {
        double bestWrite = 1e30, bestSync = 1e30, bestRead = 1e30;
        std::string path = work + "/" + f.file;
        if (f.netcdf)
            path += ".nc";
        double megabytes = 0;
        for (int i = 0; i < repetitions; ++i)
        {
            // Every netCDF repetition writes a file of its own: the writer adds time steps to a
            // file it has written before in the same run.
            std::string name = f.file;
            std::string written = path;
            if (f.netcdf)
            {
                name = std::to_string(i) + f.file;
                written = work + "/" + name + ".nc";
            }
            double t0 = Seconds();
            object.WriteGrid(name, grid, f.text, f.doubleValues, f.netcdf);
            double t1 = Seconds();
            SyncFile(written);
            double t2 = Seconds();
            bestWrite = std::min(bestWrite, t1 - t0);
            bestSync = std::min(bestSync, t2 - t0);
            megabytes = static_cast<double>(fs::file_size(written)) / 1e6;

            t0 = Seconds();
            if (f.netcdf)
            {
                std::string ncName = written;
                cache.ReadNetcdfGrid(ncName, 0);
            }
            else
                ReadBack(written);
            bestRead = std::min(bestRead, Seconds() - t0);
        }
        std::printf("%-14s %9.1f %12.0f %14.0f %11.0f\n", f.name, megabytes, megabytes / bestWrite,
                    megabytes / bestSync, megabytes / bestRead);
    }
    object.FreeMatrix(grid, 1, kSize, kSize);
    object.DeleteModule();
    log.Close();
    fs::remove_all(work);
    transport::Stop();
    return 0;
}
