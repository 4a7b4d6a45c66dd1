#pragma once
// Grid and stack files, written from a plain geometry and a Grid or Stack.
//
// Text grid file (AsciiGridFile):
//   "ncols\t%d\nnrows\t%d\nxllcorner\t%lf\nyllcorner\t%lf\ncellsize\t%lf\nnodata_value\t%lf\n",
//   then rows 1..nrows, each as ncols values printed with "%g" (six significant digits; a state
//   written for a later run to continue from takes kExactTextDigits, "%.17g", which read back
//   gives every double as it was), separated by one tab, no tab after the last value, each row
//   ended by "\n".
// Binary grid file (BinaryGridFile): 12 header values (ncols, nrows, xllcorner, yllcorner,
//   cellsize, nodata, count, minimum, maximum, sum, mean, deviation), then nrows x ncols cell
//   values in row order; all 8-byte doubles or all 4-byte floats, in the machine's (little-endian)
//   byte order, no padding. Cell (r, c) is value number 12 + (r - 1) x ncols + (c - 1).
// Stack text file (StackFile): 12 header lines "stack_ncols", "nrows", "xll", "yll", "cs",
//   "nodata", "cnt", "min", "max", "sum", "average", "numlevels", each key, a tab and the value
//   printed with "%lf" (the five statistics are always 0; numlevels is n, the highest level
//   index), then one value per line ("%lg\n", or "%.17g\n" with kExactTextDigits) for rows
//   1..nrows, columns 1..ncols, levels 0..n.
// Stack binary file (StackFile): the same 12 values as doubles or floats (value 12 = n), then
//   the cells: level l of cell (r, c) is value number 12 + ((r - 1) x ncols + (c - 1)) x (n + 1) + l.
//
// The readers recognise the binary forms only by the nodata value -9999 in the sixth value.
// A missing row (null row pointer) is written as nodata values in every form.
//
// These functions do the file work and report how it ended; the model object's writers turn a
// failure into its log entry and code. All but StackFile::WriteBinary are used by the first
// process only (callers gather distributed grids first); StackFile::WriteBinary is collective.
// None of them may be called from inside a parallel region.

#include "core/grid.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class NetcdfWriter;

// Significant digits of the values of a text grid or stack: printf's "%g", and the digits that
// keep every double (a state written for a restart).
inline constexpr int kTextDigits = 6;
inline constexpr int kExactTextDigits = 17;

// How a file write ended.
enum class FileWriteStatus
{
    Ok,
    OpenFailed,  // the file could not be created or opened
    WriteFailed, // a write (or setting the file size) stored less than asked
    CloseFailed, // closing (and so flushing) the file failed
    // Distributed binary stacks only: the cells of the processes do not lie in one run per
    // process in row order, so no process can write one contiguous part of the file.
    PartitionNotContiguous,
};

// Header values 7..12 of a binary grid: the statistics of the cells written.
struct GridStatistics
{
    double count = 0; // sum of the weights of the cells counted
    double minimum = 0;
    double maximum = 0;
    double sum = 0;             // weighted sum
    double mean = kNodata;      // sum / count, -9999 when count is not above 0
    double deviation = kNodata; // standard deviation, -9999 when count is not above 2
};

inline constexpr int kGridHeaderValues = 12;
using GridHeader = std::array<double, kGridHeaderValues>;

struct StackPartition;

class AsciiGridFile
{
  public:
    // The six header lines.
    static std::string Header(const GridGeometry& geometry);
    // Writes grid (rows 1..nrows, null rows as nodata) to path, replacing an existing file.
    static FileWriteStatus Write(const std::string& path, const GridGeometry& geometry, Grid grid,
                                 int digits = kTextDigits);
    // Collective, with more than one process: the same file as Write gives for a grid gathered
    // on the first process (a cell the process owns by partition.owners with its value, every
    // other cell as nodata; with extents, cells outside their row's valid columns as nodata),
    // but every process formats and writes the text of its own stretch of cells (as the binary
    // stack form divides the file). grid is the process's row array. Every process returns the
    // same status.
    static FileWriteStatus WriteDistributed(const std::string& path, const GridGeometry& geometry,
                                            Grid grid, const StackPartition& partition,
                                            const RowExtent* extents, int digits = kTextDigits);
};

class BinaryGridFile
{
  public:
    // The 12 header values.
    static GridHeader Header(const GridGeometry& geometry, const GridStatistics& statistics);
    // Writes grid (rows 1..nrows, null rows as nodata) with statistics in header values 7..12,
    // as doubles (doubleValues) or as floats rounded to nearest, replacing an existing file.
    static FileWriteStatus Write(const std::string& path, const GridGeometry& geometry, Grid grid,
                                 bool doubleValues, const GridStatistics& statistics);
    // The same, with the statistics taken by statistics(), for a large grid on a second thread
    // while the cells are written (the cells go to the file straight from the rows in the
    // double form); the header follows. statistics must not write the file or change the grid.
    static FileWriteStatus WriteTakingStatistics(const std::string& path,
                                                 const GridGeometry& geometry, Grid grid,
                                                 bool doubleValues,
                                                 const std::function<GridStatistics()>& statistics);
};

// What a process knows of the cell partition when it writes its part of a binary stack.
struct StackPartition
{
    // Rows of "MPIRegions" (owner process of every valid cell, the nodata value elsewhere)
    // over at least firstRow..lastRow; borrowed. May be null when there is one process.
    Grid owners = nullptr;
    // The process's band: the first and last row that hold a cell it owns; firstRow below 1
    // when it owns none.
    int firstRow = 1;
    int lastRow = 0;
};

class StackFile
{
  public:
    // The twelve header lines of the text form; levels is n, the highest level index.
    static std::string TextHeader(const GridGeometry& geometry, int levels);
    // Writes the stack (rows 1..nrows, levels 0..levels, null rows as nodata) in text form to
    // path, replacing an existing file. First process only.
    static FileWriteStatus WriteText(const std::string& path, const GridGeometry& geometry,
                                     Stack stack, int levels, int digits = kTextDigits);
    // Collective, with more than one process: the same file as WriteText gives for a stack
    // gathered on the first process (the levels of a cell the process owns by partition.owners,
    // nodata for every other cell), each process formatting and writing its own stretch of
    // cells. Every process returns the same status.
    static FileWriteStatus WriteTextDistributed(const std::string& path,
                                                const GridGeometry& geometry, Stack stack,
                                                int levels, const StackPartition& partition,
                                                int digits = kTextDigits);

    // The 12 header values of the binary form.
    static GridHeader BinaryHeader(const GridGeometry& geometry, int levels);
    // Collective: every process writes its part of the binary form. stack is the process's
    // row array over rows 0..nrows, null where it holds no row. The file is set to its exact
    // size first (an older, larger file leaves nothing behind) and every byte of it is written:
    // the first process writes the header; in row order, each process writes from its first
    // owned cell (from the start of that cell's row when the process before it ends in an
    // earlier row) up to where the next process begins, the process owning the first cells
    // from the start and the last one to the end. A cell goes to the file with this process's
    // values when it holds the cell's row, else as nodata (rows that no process holds). Every
    // process returns the same status: the first failure of any process.
    static FileWriteStatus WriteBinary(const std::string& path, const GridGeometry& geometry,
                                       Stack stack, int levels, bool doubleValues,
                                       const StackPartition& partition);

    // The part of the file (cells [begin, end) in row order) that this process writes; empty
    // for a process that owns no cell. Collective. Exposed for the tests.
    struct Stretch
    {
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
        bool contiguous = true; // false: the partition does not allow one run per process
    };
    static Stretch ProcessStretch(const GridGeometry& geometry, const StackPartition& partition);
};

// Frees the two text buffers that the distributed text writes of the calling thread keep from
// one write to the next (a stack's text over a process's cells can take a hundred megabytes);
// the next such write makes them anew. For the run's end, once the last grid is written.
void ReleaseKeptTextBuffers();

// Sets every cell of a present row outside its valid columns (extents[r].first..last) to
// nodata; a row whose last valid column is below 1 becomes nodata entirely. extents holds rows
// 0..nrows.
void MaskOutsideRowExtents(Grid grid, const GridGeometry& geometry, const RowExtent* extents);

// The values of a grid, or of one level of a stack, in the column order of the netCDF writer:
// cell (r, c) at index (c - 1) x nrows + (r - 1); missing rows give nodata.
std::vector<double> GridInColumnOrder(const GridGeometry& geometry, Grid grid);
std::vector<double> StackLevelInColumnOrder(const GridGeometry& geometry, Stack stack, int level);

// Hands a grid to writer as the next time step of the variable StripDirectoryAndExtension(path)
// in the file AppendNcExtension(path), with the domain's origin and cell size; latitudes and
// longitudes (grids of degrees, rows 1..nrows, or null) are handed over first when given.
// Failures end in the writer's FATAL entry and code. A non-empty fileName is the file written
// instead of AppendNcExtension(path) (the variable keeps its name: a temporary file of the end
// state).
void WriteGridToNetcdf(NetcdfWriter& writer, const std::string& path, const GridGeometry& geometry,
                       Grid grid, bool doubleValues, Grid latitudes, Grid longitudes,
                       const std::string& fileName = std::string());
// The same for the levels 0..levels of a stack, one time step per level in order.
void WriteStackToNetcdf(NetcdfWriter& writer, const std::string& path, const GridGeometry& geometry,
                        Stack stack, int levels, bool doubleValues, Grid latitudes, Grid longitudes,
                        const std::string& fileName = std::string());
