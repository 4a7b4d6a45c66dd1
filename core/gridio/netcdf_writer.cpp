#include "core/gridio/netcdf_writer.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/process/transport.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <netcdf.h>
#include <netcdf>

#include <stdexcept>

using namespace netCDF;

namespace
{
const int kDeflateLevel = 3;

// The close of a file failed: what the library held of it may be lost.
struct CloseFailure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// A netCDF file open for writing. However its writing ends, nothing of it stays open in the
// library: a file still open there when the process exits is flushed by the HDF5 library's exit
// handler, which crashes on a file whose writing failed (a full disk). Finish closes it;
// anything else (a failure on the way) abandons it unwritten.
class WrittenFile : public NcFile
{
  public:
    WrittenFile(const std::string& name, NcFile::FileMode mode) : NcFile(name, mode) {}
    WrittenFile(const std::string& name, NcFile::FileMode mode, NcFile::FileFormat format)
        : NcFile(name, mode, format)
    {
    }
    WrittenFile(const WrittenFile&) = delete;
    WrittenFile& operator=(const WrittenFile&) = delete;
    // errno of the failure that ended the writing is kept for its message.
    ~WrittenFile() override
    {
        const int failure = errno;
        Abandon();
        errno = failure;
    }

    // Closes the file; a close that fails abandons it and throws CloseFailure.
    void Finish()
    {
        if (nullObject)
            return;
        const int status = nc_close(myId);
        if (status != NC_NOERR)
        {
            const int failure = errno;
            Abandon();
            errno = failure;
            throw CloseFailure(nc_strerror(status));
        }
        nullObject = true;
    }

  private:
    // Ends the file without writing what the library holds of it (nc_abort releases it even
    // after a failed close).
    void Abandon()
    {
        if (nullObject)
            return;
        nc_abort(myId);
        nullObject = true;
        // The HDF5 library may keep the file open all the same (a close that fails keeps it
        // there): its exit handler must not run.
        transport::SkipExitHandlers();
    }
};

void Compress(const NcVar& var)
{
    var.setCompression(false, true, kDeflateLevel);
}

// " (<the system's reason>)" of the last failure, when the system gave one.
std::string SystemReason()
{
    return errno != 0 ? std::string(" (") + std::strerror(errno) + ")" : std::string();
}

NcDim RequireDim(const NcFile& file, const char* name)
{
    NcDim dim = file.getDim(name);
    if (dim.isNull())
        throw std::runtime_error(std::string("dimension ") + name + " missing");
    return dim;
}

NcVar RequireVar(const NcFile& file, const std::string& name)
{
    NcVar var = file.getVar(name);
    if (var.isNull())
        throw std::runtime_error("variable " + name + " missing");
    return var;
}
} // namespace

std::string AppendNcExtension(const std::string& name)
{
    return name + ".nc";
}

bool GridFileExists(const std::string& path)
{
    std::error_code error;
    return std::filesystem::exists(path, error) ||
           std::filesystem::is_regular_file(AppendNcExtension(path), error);
}

NetcdfWriter::NetcdfWriter(DiagnosticsLog* log) : log_(log) {}

void NetcdfWriter::SetGeometry(double xOrigin, double yOrigin, double cellSize)
{
    xOrigin_ = xOrigin;
    yOrigin_ = yOrigin;
    cellSize_ = cellSize;
}

void NetcdfWriter::SetLatitudes(std::vector<double> values)
{
    latitudes_ = std::move(values);
    latitudesGiven_ = true;
}

void NetcdfWriter::SetLongitudes(std::vector<double> values)
{
    longitudes_ = std::move(values);
    longitudesGiven_ = true;
}

void NetcdfWriter::WriteNetcdfGrid(bool doublePrecision, const double* doubleValues,
                                   const float* floatValues, const std::string& fileName,
                                   const std::string& variable, double nodata, double cellSize,
                                   int nrows, int ncols)
{
    const std::string failure = "error creating " + fileName + " for writing in netCDF: ";
    if (fileName.size() > kMaxNameLength || variable.size() > kMaxNameLength)
        Fail(*log_, errc::NetcdfAccess, failure + "name longer than 2400 characters");
    const Values values{doublePrecision, doubleValues, floatValues};
    if (doublePrecision ? doubleValues == nullptr : floatValues == nullptr)
        Fail(*log_, errc::NetcdfAccess, failure + "no values given");

    // The system's reason of a library failure (the library's own texts hide it: a full disk
    // reads "HDF error", or "Permission denied" when the file cannot be created).
    errno = 0;
    try
    {
        if (createdFiles_.count(fileName) != 0)
        {
            if (fileVariables_.count({fileName, variable}) != 0)
                AppendTimeStep(values, fileName, variable, nrows, ncols);
            else
            {
                fileVariables_.insert({fileName, variable});
                AddVariable(values, fileName, variable, nodata, nrows, ncols);
            }
        }
        else
        {
            createdFiles_.insert(fileName);
            fileVariables_.insert({fileName, variable});
            CreateFile(values, fileName, variable, nodata, cellSize, nrows, ncols);
        }
    }
    catch (const CloseFailure& e)
    {
        const std::string reason = SystemReason(); // before anything else may change errno
        Fail(*log_, errc::GridFileClose,
             "the netCDF file " + fileName + " cannot be closed: " + e.what() + reason);
    }
    catch (const exceptions::NcException& e)
    {
        const int system = errno;
        const std::string reason = SystemReason();
        // A write the disk refused is a write failure (18) as for every other output; anything
        // else the library refuses (a folder missing, a file of another structure) is its own.
        if (system == ENOSPC || system == EDQUOT || system == EFBIG || system == EIO)
            Fail(*log_, errc::WriteFailed,
                 "the netCDF file " + fileName + " cannot be written: " + e.what() + reason);
        Fail(*log_, errc::NetcdfAccess, failure + e.what() + reason);
    }
    catch (const std::exception& e)
    {
        Fail(*log_, errc::NetcdfAccess, failure + e.what());
    }
}

namespace
{
// Defines the data variable over (t, x, y), compressed.
NcVar DefineData(const NcFile& file, const std::string& variable, bool doublePrecision,
                 const NcDim& t, const NcDim& x, const NcDim& y, double nodata)
{
    NcVar var = file.addVar(variable, doublePrecision ? NcType(ncDouble) : NcType(ncFloat),
                            std::vector<NcDim>{t, x, y});
    Compress(var);
    var.putAtt("missing_value", ncDouble, nodata);
    return var;
}

void PutGrid(const NcVar& var, bool doublePrecision, const double* doubles, const float* floats,
             std::size_t timeIndex, int nrows, int ncols)
{
    if (var.getDimCount() != 3)
        throw std::runtime_error("variable " + var.getName() + " is not over (t, x, y)");
    const std::vector<std::size_t> start{timeIndex, 0, 0};
    const std::vector<std::size_t> count{1, static_cast<std::size_t>(ncols),
                                         static_cast<std::size_t>(nrows)};
    if (doublePrecision)
        var.putVar(start, count, doubles);
    else
        var.putVar(start, count, floats);
}
} // namespace

void NetcdfWriter::CreateFile(const Values& values, const std::string& fileName,
                              const std::string& variable, double nodata, double cellSize,
                              int nrows, int ncols) const
{
    const std::size_t cellCount = static_cast<std::size_t>(nrows) * static_cast<std::size_t>(ncols);
    if (latitudesGiven_ && latitudes_.size() != cellCount)
        throw std::runtime_error("latitudes hold " + std::to_string(latitudes_.size()) +
                                 " values, the grid has " + std::to_string(cellCount) + " cells");
    if (longitudesGiven_ && longitudes_.size() != cellCount)
        throw std::runtime_error("longitudes hold " + std::to_string(longitudes_.size()) +
                                 " values, the grid has " + std::to_string(cellCount) + " cells");

    WrittenFile file(fileName, NcFile::replace, NcFile::nc4);
    const NcDim x = file.addDim("x", static_cast<std::size_t>(ncols));
    const NcDim y = file.addDim("y", static_cast<std::size_t>(nrows));
    const NcDim t = file.addDim("t");

    NcVar xVar = file.addVar("x", ncDouble, x);
    Compress(xVar);
    xVar.putAtt("units", "m East of reference point");
    std::vector<double> axis(static_cast<std::size_t>(ncols));
    for (int i = 0; i < ncols; ++i)
        axis[i] = xOrigin_ + i * cellSize_;
    xVar.putVar(axis.data());

    NcVar yVar = file.addVar("y", ncDouble, y);
    Compress(yVar);
    yVar.putAtt("units", "m North of reference point");
    axis.assign(static_cast<std::size_t>(nrows), 0.0);
    for (int i = 0; i < nrows; ++i)
        axis[i] = yOrigin_ + (nrows - 1 - i) * cellSize_;
    yVar.putVar(axis.data());

    NcVar tVar = file.addVar("t", ncDouble, t);
    const double first = 0.0;
    tVar.putVar({0}, {1}, &first);

    const std::vector<std::size_t> gridStart{0, 0};
    const std::vector<std::size_t> gridCount{static_cast<std::size_t>(ncols),
                                             static_cast<std::size_t>(nrows)};
    if (latitudesGiven_)
    {
        NcVar lat = file.addVar("lat", ncDouble, std::vector<NcDim>{x, y});
        Compress(lat);
        lat.putAtt("units", "degrees north");
        lat.putVar(gridStart, gridCount, latitudes_.data());
    }
    if (longitudesGiven_)
    {
        NcVar lon = file.addVar("lon", ncDouble, std::vector<NcDim>{x, y});
        Compress(lon);
        lon.putAtt("units", "degrees east");
        lon.putVar(gridStart, gridCount, longitudes_.data());
    }

    NcVar data = DefineData(file, variable, values.doublePrecision, t, x, y, nodata);
    data.putAtt("default_cellsize", ncDouble, cellSize);
    PutGrid(data, values.doublePrecision, values.doubles, values.floats, 0, nrows, ncols);
    file.Finish();
}

void NetcdfWriter::AddVariable(const Values& values, const std::string& fileName,
                               const std::string& variable, double nodata, int nrows,
                               int ncols) const
{
    WrittenFile file(fileName, NcFile::write);
    const NcDim t = RequireDim(file, "t");
    const NcDim x = RequireDim(file, "x");
    const NcDim y = RequireDim(file, "y");
    NcVar data = DefineData(file, variable, values.doublePrecision, t, x, y, nodata);
    PutGrid(data, values.doublePrecision, values.doubles, values.floats, 0, nrows, ncols);
    file.Finish();
}

void NetcdfWriter::AppendTimeStep(const Values& values, const std::string& fileName,
                                  const std::string& variable, int nrows, int ncols) const
{
    WrittenFile file(fileName, NcFile::write);
    const std::size_t n = RequireDim(file, "t").getSize();
    const double index = static_cast<double>(n);
    RequireVar(file, "t").putVar({n}, {1}, &index);
    PutGrid(RequireVar(file, variable), values.doublePrecision, values.doubles, values.floats, n,
            nrows, ncols);
    file.Finish();
}
