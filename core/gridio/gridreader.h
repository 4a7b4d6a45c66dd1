#pragma once
// GridReader: reads grid files (text, binary double and single, netCDF, GIF) and stack files
// (text, binary double and single, netCDF) into grids and stacks of the model domain. It holds
// what a model object keeps between reads: the source geometry of input grids of another
// geometry, the GIF conversion coefficients and the header of the last file read. The model
// object's ReadGrid, ReadStack and SetSourceGeometry forward to it.
//
// One skeleton serves both reads (ReadJob::Run in gridreader.cpp):
//   1. the first process (or a process reading alone) opens the file, recognises its form,
//      reads and checks the header and decides how to read (the plan);
//   2. the plan goes to every process (broadcast, barrier);
//   3. every process allocates the rows it reads, then either each reads its own band of a
//      binary file, or each scans an even share of a text file's rows and sends them to the
//      first process (which found where the rows lie), or the first process reads the whole
//      file (binary rows in batches of about a megabyte on the threads, each checked for values
//      that are not finite);
//   4. failures are agreed among all processes, so that all throw the same code together;
//   5. the first process sends the cells to their owners and keeps its band.
// Steps 2, 4 and 5 are collective unless the read is local; the exchange between processes is
// the caller's (GridReadExchange), so that the reader can be used and tested without a model
// object and without a partition.
//
// Every failure logs one "FATAL: " entry and throws an errc:: code (22 for damaged files).

#include "core/gridio/gifgrid.h"
#include "core/gridio/gridread.h"
#include "core/process/poolentries.h"

#include <map>
#include <string>

class memory_handling;
class NetcdfReaderCache;
struct ModelDomain;

// Longest grid or stack file name as given (before the input directory completes it), in
// characters; longer names fail with code 1402.
inline constexpr std::size_t kMaxPathLength = 2400;

// How one grid is read (named fields for the positional flags of modelobject::ReadGrid).
struct GridReadOptions
{
    // 0 none; 1 fill nodata holes of the zone grid from their neighbours (with strict; without
    // strict as 2); 2 fill them with defaultValue; any other value only forces the read by the
    // first process (holefill.h).
    int fillCode = 0;
    bool allocate = true;      // allocate the grid (filled with nodata); else fill the caller's
    bool logFill = false;      // log the read (and the hole treatment)
    double defaultValue = 0;   // the value of holes with fill code 2
    bool strict = false;       // fill code 1 searches the neighbours; a hole too big is fatal
    bool wholeOnFirst = false; // the first process keeps rows 1..nrows
    bool local = false;        // the calling process reads alone: no collective step at all
    bool halo = false;         // the band is widened by one row each side and exchanged
    // Only the first process keeps the grid (rows 1..nrows, as wholeOnFirst); the others take
    // part in the read (their share of a text grid's rows) and keep nothing: grid stays as given.
    bool firstOnly = false;
    // A code grid (land use, soil types, zones, codes of every kind): a file of another geometry
    // is resampled by the nearest cell, never interpolated (a soil type 6.5 is no soil type).
    bool codes = false;
};

// The grid and stack files this process has opened for reading, as completed with the input
// directory, each with the name of the object that read it first (the first process reads the
// files, or a process reading alone; the others record nothing). The driver checks against them
// that no output is written over an input. Main thread only.
const std::map<std::string, std::string>& GridFilesRead();
// Empties that record (at the start of each control file's run).
void ForgetGridFilesRead();

// The file's own geometry of the last grid this process read with another geometry than the
// model's (resampled): its lower left corner and cell size in m and its size in cells. The
// set-up checks with it that such a grid still meets the basin. set is false until a read
// resamples, and again after ForgetLastResampledGrid. Main thread only.
struct ResampledGridExtent
{
    bool set = false;
    double x = 0;
    double y = 0;
    double cellSize = 0;
    long cols = 0;
    long rows = 0;
};
const ResampledGridExtent& LastResampledGrid();
void ForgetLastResampledGrid();

// Frees the calling thread's buffers of text grid reads (the text and a share's values), which
// keep the largest grid's size from one read to the next: the driver calls it once the set-up
// has read its grids, where the first process held a whole grid's text. A later read makes
// them again.
void ReleaseTextReadBuffers();

// The collective exchanges of a read, done by the caller's process layer (the model object
// forwards them to MPIScatterGrid, MPIExchangeGrid and MPIScatterStack). Every process calls
// them together.
class GridReadExchange
{
  public:
    virtual ~GridReadExchange() = default;
    // Sends the cells of whole (rows 1..nrows on the first process; the band elsewhere) to
    // their owners.
    virtual void ScatterGrid(Grid whole) = 0;
    // Completes the halo rows of grid from the neighbouring processes.
    virtual void ExchangeHalo(Grid grid) = 0;
    // As ScatterGrid for a stack of levels 0..levels (levels >= 1).
    virtual void ScatterStack(Stack whole, int levels) = 0;
};

// What a read borrows of its model object, for the length of the call.
struct GridReadContext
{
    memory_handling& owner; // allocates grids and stacks
    DiagnosticsLog* log;    // may be null
    const ModelDomain& domain;
    const std::string& objectName;     // for "reading <path> for <name>..."
    const std::string& inputDirectory; // completes relative names
    int processNumber;
    Grid ownerGrid;             // rows of "MPIRegions" (stacks), or null
    const PoolEntries* pool;    // entry 1 is the zone grid (hole filling, messages), or null
    NetcdfReaderCache* netcdf;  // opened netCDF files (owned by the object)
    GridReadExchange* exchange; // null: no exchange (one process)
};

class GridReader
{
  public:
    // Reads name into grid (see modelobject::ReadGrid). Collective unless options.local.
    void ReadGrid(const GridReadContext& context, const std::string& name, Grid& grid,
                  const GridReadOptions& options);
    // Reads a stack file into a new stack; returns the highest level index (see
    // modelobject::ReadStack). Collective.
    int ReadStack(const GridReadContext& context, const std::string& name, Stack& stack,
                  bool wholeOnFirst);

    // Origin and cell size (SourceGeometry::Unset: not set) and the borrowed resampling grid of
    // GIF and netCDF input of another geometry.
    void SetSourceGeometry(Grid mask, double xOrigin, double yOrigin, double cellSize)
    {
        source_ = SourceGeometry{xOrigin, yOrigin, cellSize, mask};
    }
    const SourceGeometry& Source() const { return source_; }
    GifConversion& Gif() { return gif_; }
    // Header values 1..12 of the last grid or stack read (netCDF and GIF: the model domain).
    const ReadHeader& Header() const { return header_; }

  private:
    friend class GridReadJob;
    friend class StackReadJob;

    SourceGeometry source_;
    GifConversion gif_;
    ReadHeader header_ = {};
};
