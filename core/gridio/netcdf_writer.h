#pragma once
// netCDF grid output: grids appended as time steps of netCDF-4 files.
//
// The first write of a run to a file name creates the file (replacing an older one) with
//   dimensions "x" (ncols), "y" (nrows), "t" (unlimited);
//   "x"(x), "y"(y): doubles, the lower left corners of the cells from the geometry set with
//       SetGeometry ("x" west to east, "y" north to south), attribute "units";
//   "t"(t): doubles, the time-step index (0 written at creation), no attributes;
//   "lat"(x, y), "lon"(x, y): doubles, when latitudes / longitudes were given, attribute "units";
//   the data variable (t, x, y): double or float, attributes "missing_value" and
//       "default_cellsize" (doubles).
// Every variable but "t" is compressed with deflate level 3, without shuffle. A later write of
// the same (file, variable) adds time step n = current size of "t" (and writes n into "t"); a
// new variable in a file of this run is added at time index 0 without "default_cellsize".
// Files are closed after every write.
//
// Values are handed over in column order: the value of row r (1 = north) and column c at
// index (c - 1) * nrows + (r - 1), written with start (time index, 0, 0), count (1, ncols, nrows).
//
// Used by the first process only (the callers gather first), outside parallel regions; no locks.

#include <set>
#include <string>
#include <utility>
#include <vector>

class DiagnosticsLog;

class NetcdfWriter
{
  public:
    // Longest file or variable name accepted (the model's file-name buffers hold 2400
    // characters).
    static constexpr std::size_t kMaxNameLength = 2400;

    // log: the owning object's log, not owned; must outlive the writer. Origin 0, 0, cell size
    // 1, no latitudes or longitudes.
    explicit NetcdfWriter(DiagnosticsLog* log);

    // The model domain: lower left corner (m) and cell size (m) used for the "x" and "y" axes
    // of files created from now on.
    void SetGeometry(double xOrigin, double yOrigin, double cellSize);
    // ncols x nrows values in column order (degrees north / east), copied. Once given, they are
    // written into every file created later by this writer.
    void SetLatitudes(std::vector<double> values);
    void SetLongitudes(std::vector<double> values);

    // Appends one grid of nrows x ncols values as the next time step of variable in fileName.
    // doublePrecision chooses doubleValues and a double variable, else floatValues and a float
    // variable. cellSize is written only as "default_cellsize". Fails with a FATAL entry and
    // errc::NetcdfAccess on any library error and on names longer than kMaxNameLength.
    void WriteNetcdfGrid(bool doublePrecision, const double* doubleValues, const float* floatValues,
                         const std::string& fileName, const std::string& variable, double nodata,
                         double cellSize, int nrows, int ncols);

  private:
    struct Values
    {
        bool doublePrecision;
        const double* doubles;
        const float* floats;
    };
    void CreateFile(const Values& values, const std::string& fileName, const std::string& variable,
                    double nodata, double cellSize, int nrows, int ncols) const;
    void AddVariable(const Values& values, const std::string& fileName, const std::string& variable,
                     double nodata, int nrows, int ncols) const;
    void AppendTimeStep(const Values& values, const std::string& fileName,
                        const std::string& variable, int nrows, int ncols) const;

    DiagnosticsLog* log_;
    double xOrigin_ = 0.0;  // m
    double yOrigin_ = 0.0;  // m
    double cellSize_ = 1.0; // m
    bool latitudesGiven_ = false;
    bool longitudesGiven_ = false;
    std::vector<double> latitudes_;                               // own copy, column order
    std::vector<double> longitudes_;                              // own copy, column order
    std::set<std::string> createdFiles_;                          // files created in this run
    std::set<std::pair<std::string, std::string>> fileVariables_; // (file, variable) written
};

// name followed by ".nc".
std::string AppendNcExtension(const std::string& name);
// Whether a grid or stack can be read under path (completed with the input directory): the file
// itself or, when it is missing, the netCDF file AppendNcExtension(path) that a run writing
// netCDF made of that name (the grid and stack readers take that one then).
bool GridFileExists(const std::string& path);
