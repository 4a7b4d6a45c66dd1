#pragma once
// Fixtures of the grid and stack reader tests: a model object with a small domain, binary grid
// files built value by value, GIF images made with python3-pil, and the hand-made cell
// partition of a reader.

#include "core/model/gridpool.h"
#include "core/model/modelobject.h"
#include "core/process/transport.h"
#include "tests/support/partition.h"
#include "tests/support/test_support.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace gridtest
{
// A model object as a sub-model base makes it: 4 columns, 3 rows, corner (1000, 2000), cells of
// 100 m, nodata -9999, the whole domain as its band.
class ReaderObject : public modelobject
{
  public:
    ReaderObject(DiagnosticsLog* log, const std::string& inputDirectory)
        : modelobject(log, "control.txt", false, false, false, inputDirectory, "", nullptr, nullptr,
                      nullptr, 0, nullptr)
    {
        SetName("snow_model");
        ModelDomain d;
        d.ncols = 4;
        d.nrows = 3;
        d.firstRow = 1;
        d.lastRow = 3;
        d.xllcorner = 1000;
        d.yllcorner = 2000;
        d.cellsize = 100;
        d.nodata = -9999;
        SetDomain(d);
    }
    const std::array<double, 13>& Header() const { return Reader().Header(); }
    double SourceX() const { return Reader().Source().xOrigin; }
    double SourceY() const { return Reader().Source().yOrigin; }
    double SourceCellSize() const { return Reader().Source().cellSize; }
};

// A binary grid file: 12 header values (ncols, nrows, corner, cell size, nodata, six zeros)
// followed by the cells, all of type T.
template <class T>
std::string BinaryGrid(double ncols, double nrows, double xll, double yll, double cs, double nodata,
                       const std::vector<double>& cells)
{
    std::vector<T> all = {T(ncols), T(nrows), T(xll), T(yll), T(cs), T(nodata), 0, 0, 0, 0, 0, 0};
    for (double v : cells)
        all.push_back(T(v));
    return Bytes(all);
}

// Copies of the rows first..last of a grid, columns 1..ncols.
inline std::vector<std::vector<double>> Rows(Grid grid, int first, int last, int ncols)
{
    std::vector<std::vector<double>> out;
    for (int r = first; r <= last; ++r)
        out.emplace_back(grid[r] + 1, grid[r] + 1 + ncols);
    return out;
}

// Makes a GIF image of width x height palette indices (row by row from the north) with
// python3-pil, without palette optimisation, so that the indices stay as given.
inline void MakeGif(const std::string& path, int width, int height, const std::vector<int>& indices)
{
    std::string list;
    for (int i : indices)
        list += std::to_string(i) + ",";
    const std::string script =
        "from PIL import Image\n"
        "im = Image.new('P', (" +
        std::to_string(width) + ", " + std::to_string(height) +
        "))\n"
        "im.putpalette([v for i in range(256) for v in (i, 255 - i, (7 * i) % 256)])\n"
        "im.putdata([" +
        list +
        "])\n"
        "im.save('" +
        path +
        "', optimize=False)\n"
        "assert list(Image.open('" +
        path + "').getdata()) == [" + list + "]\n";
    WriteFile(path + ".py", script);
    const std::string command = "/usr/bin/python3 '" + path + ".py'";
    if (std::system(command.c_str()) != 0)
        ADD_FAILURE() << "python3-pil could not write " << path;
}

// An owner layout of 6 columns and 5 rows for this run ('.' outside the zone grid, digits the
// owners): row 1 begins and ends with nodata cells, row 2 lies wholly outside the zone grid, row
// 3 has a nodata run between two runs, rows 3 and 4 are split between processes (row 4 among
// three with four processes). The process with the highest number owns the first cells,
// process 0 the last. Empty for more processes than the layouts know.
inline std::vector<std::string> OwnerLayout()
{
    switch (transport::Size())
    {
    case 1:
        return {"..000.", "......", "00.000", "000000", ".0000."};
    case 2:
        return {"..111.", "......", "11.111", "110000", ".0000."};
    case 3:
        return {"..222.", "......", "22.111", "111000", ".0000."};
    case 4:
        return {"..333.", "......", "33.222", "221100", ".0000."};
    default:
        return {};
    }
}

// Whether OwnerLayout has a layout for this run (the same answer on every process): tests of a
// PartitionedReader skip runs with more processes.
inline bool HasOwnerLayout()
{
    return !OwnerLayout().empty();
}

// A reader object reading from inputDirectory, with its own pool and the hand-made cell
// partition of OwnerLayout for this run (6 columns, 5 rows); the partition registers its grids
// in the pool, so the pool is set first.
struct PartitionedReader
{
    explicit PartitionedReader(const std::string& inputDirectory)
        : object(&log.Log(), inputDirectory), partition(WithPool(object, pool), OwnerLayout())
    {
    }
    static modelobject& WithPool(modelobject& o, GridPool& p)
    {
        o.SetPool(&p);
        return o;
    }

    CapturedLog log;
    ReaderObject object;
    GridPool pool;
    HandPartition partition;
};

// Runs the body with the working directory changed to dir (the notes file lies there).
class WorkingDirectory
{
  public:
    explicit WorkingDirectory(const std::string& dir) : previous_(std::filesystem::current_path())
    {
        std::filesystem::current_path(dir);
    }
    ~WorkingDirectory() { std::filesystem::current_path(previous_); }

  private:
    std::filesystem::path previous_;
};
} // namespace gridtest
