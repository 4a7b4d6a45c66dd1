// Grid file throughput of the project's own writer and reader: a size x size grid (default
// 4000 x 4000) written with modelobject::WriteGrid in every form and read back with
// modelobject::ReadGrid (netCDF through the object's reader cache), in MB/s of file size, the
// files left in the page cache as the model leaves them. Side by side, dd moves the same bytes
// to and from the page cache in the same folder: from /dev/zero into a file there, and the
// written binary double grid to /dev/null. The last lines give the binary writer's and
// reader's share of dd's throughput.
//
// Usage: gridio_bench [size [repetitions [folder]]]   (defaults 4000, 3, the temporary folder)

#include "bench/bench_harness.h"
#include "core/gridio/netcdf_reader.h"
#include "core/log/diaglog.h"
#include "core/model/modelobject.h"
#include "core/process/transport.h"

#include <filesystem>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace
{
class BenchObject : public modelobject
{
  public:
    BenchObject(DiagnosticsLog* log, const std::string& folder, int size)
        : modelobject(log, "control.txt", false, false, false, folder + "/", folder + "/", nullptr,
                      nullptr, nullptr, 0, nullptr)
    {
        SetName("bench");
        ModelDomain domain;
        domain.ncols = domain.nrows = size;
        domain.firstRow = 1;
        domain.lastRow = size;
        domain.xllcorner = 3500000;
        domain.yllcorner = 5200000;
        domain.cellsize = 100;
        domain.nodata = -9999;
        SetDomain(domain);
    }
};

struct Form
{
    const char* name;
    const char* file;
    GridWriteOptions options;
};

GridWriteOptions TextForm()
{
    GridWriteOptions o;
    o.text = true;
    return o;
}

GridWriteOptions BinaryForm(bool doubleValues)
{
    GridWriteOptions o;
    o.doubleValues = doubleValues;
    return o;
}

GridWriteOptions NetcdfForm(bool doubleValues)
{
    GridWriteOptions o;
    o.netcdf = true;
    o.doubleValues = doubleValues;
    return o;
}
} // namespace

int main(int argc, char** argv)
{
    transport::Start(&argc, &argv);
    const int size = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4000;
    const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const bench::ScratchFolder work("talvo_gridio_bench", argc > 3 ? argv[3] : "");
    const std::string folder = work.Path().string();

    std::ostringstream quiet;
    DiagnosticsLog log(work.File("diag.xml"), 0, &quiet);
    BenchObject object(&log, folder, size);
    std::vector<RowExtent> extents(static_cast<std::size_t>(size) + 1, RowExtent{1, size});
    object.SetRowExtents(extents.data());
    Grid grid = object.matrix(1, size, size, size);
    for (int r = 1; r <= size; ++r)
        for (int c = 1; c <= size; ++c)
            grid[r][c] = (r % 7 == 0 && c % 11 == 0) ? -9999 : 273.15 + 0.001 * r - 0.0007 * c;

    const Form forms[] = {
        {"text", "g.asc", TextForm()},
        {"binary double", "g.dbl", BinaryForm(true)},
        {"binary single", "g.flt", BinaryForm(false)},
        {"netCDF double", "gd.grd", NetcdfForm(true)},
        {"netCDF single", "gs.grd", NetcdfForm(false)},
    };
    bench::Note(std::to_string(size) + " x " + std::to_string(size) + " grid, best of " +
                std::to_string(repetitions) + ", folder " + folder);
    NetcdfReaderCache cache(&log);
    double binaryWrite = 0, binaryRead = 0, binaryMegabytes = 0;
    for (const Form& f : forms)
    {
        // Every netCDF write goes to a file of its own: the writer adds time steps to a file
        // it has written before in the same run.
        int round = 0;
        std::string written;
        const double write = bench::Best(repetitions,
                                         [&]
                                         {
                                             std::string name = f.file;
                                             if (f.options.netcdf)
                                                 name = std::to_string(round++) + name;
                                             object.WriteGrid(name, grid, f.options);
                                             written =
                                                 work.File(name) + (f.options.netcdf ? ".nc" : "");
                                         });
        const double megabytes = static_cast<double>(fs::file_size(written)) / 1e6;
        bench::Report(std::string("WriteGrid ") + f.name, write, megabytes, "MB/s");
        const double read = bench::Best(repetitions,
                                        [&]
                                        {
                                            if (f.options.netcdf)
                                            {
                                                std::string ncName = written;
                                                cache.ReadNetcdfGrid(ncName, 0);
                                                return;
                                            }
                                            Grid in = nullptr;
                                            object.ReadGrid(written, in, 0, true, false, 0, false,
                                                            true, true, false);
                                            object.FreeMatrix(in, 1, size, size);
                                        });
        bench::Report(std::string(f.options.netcdf ? "reader cache " : "ReadGrid ") + f.name, read,
                      megabytes, "MB/s");
        if (!f.options.text && !f.options.netcdf && f.options.doubleValues)
        {
            binaryWrite = write;
            binaryRead = read;
            binaryMegabytes = megabytes;
        }
    }

    // dd with the bytes of the binary double grid, to and from the page cache.
    const std::string bytes = std::to_string(fs::file_size(work.File("g.dbl")));
    const double ddWrite = bench::BestCommand(
        repetitions, "dd if=/dev/zero of='" + work.File("dd.bin") +
                         "' bs=8M iflag=count_bytes count=" + bytes + " status=none");
    bench::Report("dd /dev/zero -> file", ddWrite, binaryMegabytes, "MB/s");
    const double ddRead = bench::BestCommand(repetitions, "dd if='" + work.File("g.dbl") +
                                                              "' of=/dev/null bs=8M status=none");
    bench::Report("dd binary double file -> /dev/null", ddRead, binaryMegabytes, "MB/s");
    std::printf("binary double write: %.2f of dd's throughput (time %.2f x dd)\n",
                ddWrite / binaryWrite, binaryWrite / ddWrite);
    std::printf("binary double read:  %.2f of dd's throughput (time %.2f x dd)\n",
                ddRead / binaryRead, binaryRead / ddRead);

    object.FreeMatrix(grid, 1, size, size);
    object.DeleteModule();
    log.Close();
    transport::Stop();
    return 0;
}
