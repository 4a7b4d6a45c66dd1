#pragma once
// netCDF grid input: one time step of one variable read as a full grid of doubles.
//
// Names follow the form "filename<varname>timestep" (temperature.nc<tair>12: file
// temperature.nc, variable tair, time step 12). Without that form the whole name is the file
// and the variable is found from the file name (StripDirectoryAndExtension, then StripDirectory).
//
// Expected file structure (netCDF classic or netCDF-4):
// - the data variable over (time, y, x), or (time, x, y) when its second dimension is named
//   exactly "x"; the sizes of its own three dimensions are the time steps, rows and columns,
//   whatever other dimensions the file has;
// - optional coordinate variables "y" (one value per row) and "x" (one per column);
// - optional attributes of the data variable: "scale_factor", "add_offset", "missing_value",
//   "default_cellsize", "_FillValue" (all read as doubles). Cells holding the "missing_value"
//   or the fill value (the "_FillValue", else the library's default fill value of the type,
//   which a cell never written holds; bytes have none) are missing.
//
// Used by the first process only, outside parallel regions; no locks.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class DiagnosticsLog;

namespace netCDF
{
class NcFile;
}

// One grid read from a netCDF file. Every field has a defined value; the caller compares size
// and origin with the model domain.
struct NetcdfGrid
{
    // columns x rows values in column order: the value of model row r (1 = north) and column c
    // is at (c - 1) * rows + (r - 1). Missing cells hold missingValue; every other value is
    // scale_factor * v + add_offset.
    std::vector<double> values;
    int rows = 0;         // of the variable's y dimension
    int columns = 0;      // of the variable's x dimension
    int timeSteps = 0;    // of the variable's first dimension
    double xOrigin = 0.0; // first "x" coordinate; 0 without an "x" variable
    double yOrigin = 0.0; // southernmost "y" coordinate; 0 without a "y" variable
    // "default_cellsize", else the step of the "y" axis (10 for a single row); -1 when neither
    // exists.
    double cellSize = -1.0;
    // The variable has a "missing_value" or a "_FillValue" attribute, or a cell holds the default
    // fill value; missingValue is the "missing_value", else the fill value (0 when none).
    bool hasMissingValue = false;
    double missingValue = 0.0;
};

// The netCDF files one model object has opened, kept open (read-only) for the whole run so that
// the next time step of a series costs one hyperslab read. At most kMaxOpenFiles files; the
// destructor closes them all.
class NetcdfReaderCache
{
  public:
    static constexpr int kMaxOpenFiles = 200;
    // Longest netCDF name accepted (the model's file-name buffers hold 2400 characters).
    static constexpr std::size_t kMaxNameLength = 2400;

    // log: the owning object's log, not owned; must outlive the cache.
    explicit NetcdfReaderCache(DiagnosticsLog* log);
    ~NetcdfReaderCache();
    NetcdfReaderCache(const NetcdfReaderCache&) = delete;
    NetcdfReaderCache& operator=(const NetcdfReaderCache&) = delete;

    // Reads time step timeStep (zero-based) of the grid named by name, unless the name gives
    // its own time step. When name has the form "filename<varname>timestep" it is cut in place
    // to its file part. Fails (FATAL entry, thrown code) with errc::NetcdfTooManyFiles when a
    // new file would exceed kMaxOpenFiles, and with errc::NetcdfAccess when the file, the
    // variable or the time step cannot be read.
    NetcdfGrid ReadNetcdfGrid(std::string& name, int timeStep);

    // Number of files held open.
    int OpenFileCount() const { return static_cast<int>(files_.size()); }

  private:
    netCDF::NcFile& OpenCached(const std::string& fileName);
    // A classic file shorter than its header says: code 22 (errc::GridFileFormat), naming the
    // file, its size and the variable whose data end beyond it.
    void CheckNotCutShort(const std::string& fileName);
    NetcdfGrid ReadFromFile(netCDF::NcFile& file, const std::string& fileName,
                            const std::string& variable, long timeStep);

    DiagnosticsLog* log_;
    std::map<std::string, std::unique_ptr<netCDF::NcFile>> files_; // by file name
};

// Where the data of the classic netCDF file (CDF-1, CDF-2, CDF-5) fileName end by its header:
// the byte after the variable that ends last (its name in variable). 0 for a file that is no
// classic netCDF file (netCDF-4 files are HDF5: their library finds damage itself) or whose
// header cannot be read.
std::uint64_t ClassicNetcdfDataEnd(const std::string& fileName, std::string& variable);

// The part of name after its last "/" or "\" with every "." removed
// (dir/tair.day.nc gives tairdaync).
std::string StripDirectory(const std::string& name);
// The part of name after its last "/" or "\", up to (not including) its first ".", with every
// "_" and "-" removed (dir/air_temp-2.asc gives airtemp2). Also names the variable that the
// grid and stack writers write.
std::string StripDirectoryAndExtension(const std::string& name);
