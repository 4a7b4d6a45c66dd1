#include "core/gridio/netcdf_reader.h"

#include "core/errors.h"
#include "core/log/diaglog.h"

#include <netcdf.h>
#include <netcdf>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <stdexcept>

using namespace netCDF;

namespace
{
bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// The decimal number that text begins with (leading blanks and a sign allowed), 0 when it begins
// with none, as atol reads it.
long LeadingNumber(const std::string& text)
{
    return std::strtol(text.c_str(), nullptr, 10);
}

// Size of a dimension as an int; a larger size cannot be held by the model's grids.
int DimensionSize(const NcDim& dim)
{
    const std::size_t size = dim.getSize();
    if (size > static_cast<std::size_t>(INT_MAX))
        throw std::range_error("dimension " + dim.getName() + " is too large");
    return static_cast<int>(size);
}

// The first value of a numeric attribute, converted to double by the library.
double FirstValue(const NcVarAtt& att)
{
    const std::size_t length = att.getAttLength();
    if (length == 0)
        throw std::runtime_error("attribute " + att.getName() + " holds no value");
    std::vector<double> values(length);
    att.getValues(values.data());
    return values[0];
}

// Reads count values of the one-dimensional coordinate variable var, from index 0, as doubles.
std::vector<double> ReadAxis(const NcVar& var, int count)
{
    if (var.getDimCount() != 1)
        throw std::runtime_error("coordinate variable " + var.getName() +
                                 " is not one-dimensional");
    std::vector<double> values(static_cast<std::size_t>(count));
    if (count > 0)
        var.getVar({0}, {static_cast<std::size_t>(count)}, values.data());
    return values;
}

// The library's fill value of a variable type, for the types that have one in use (all numeric
// types but bytes).
bool DefaultFill(nc_type type, double& fill)
{
    switch (type)
    {
    case NC_SHORT:
        fill = NC_FILL_SHORT;
        return true;
    case NC_USHORT:
        fill = NC_FILL_USHORT;
        return true;
    case NC_INT:
        fill = NC_FILL_INT;
        return true;
    case NC_UINT:
        fill = NC_FILL_UINT;
        return true;
    case NC_INT64:
        fill = static_cast<double>(NC_FILL_INT64);
        return true;
    case NC_UINT64:
        fill = static_cast<double>(NC_FILL_UINT64);
        return true;
    case NC_FLOAT:
        fill = NC_FILL_FLOAT;
        return true;
    case NC_DOUBLE:
        fill = NC_FILL_DOUBLE;
        return true;
    default:
        return false;
    }
}

const char* const kTooManyFiles =
    "more than 200 different netCDF files can not be hold open at the same time. If you read "
    "time series of input grids from netCDF, please put all the single nc files into one large "
    "file or into some groups of files";
const char* const kNamingHint =
    "INFO: netcdf input file names should be provided as filename<varname>timestep (example: "
    "\"temperature.nc<tair>12\").";

std::string VariableMissing(const std::string& variable, const std::string& file)
{
    return "cannot find variable \"" + variable + "\" in file \"" + file +
           "\" for reading from netCDF.";
}

// How the stored values of the data variable become the grid's values.
struct ValueAttributes
{
    double scale = 1.0;       // "scale_factor"
    double offset = 0.0;      // "add_offset"
    bool hasFill = false;     // a fill value is in use
    double fill = 0.0;        // the "_FillValue", else the library's default fill value
    bool defaultFill = false; // the fill value is the library's default
};

// Reads the attributes of var: scale, offset and fill value into the result, the missing value
// and the cell size into g.
ValueAttributes ReadAttributes(const NcVar& var, NetcdfGrid& g)
{
    ValueAttributes atts;
    for (const auto& entry : var.getAtts())
    {
        const std::string& attName = entry.first;
        if (Contains(attName, "scale_factor"))
            atts.scale = FirstValue(entry.second);
        else if (Contains(attName, "add_offset"))
            atts.offset = FirstValue(entry.second);
        else if (Contains(attName, "missing_value"))
        {
            g.missingValue = FirstValue(entry.second);
            g.hasMissingValue = true;
        }
        else if (Contains(attName, "default_cellsize"))
            g.cellSize = FirstValue(entry.second);
        else if (attName == "_FillValue")
        {
            atts.fill = FirstValue(entry.second);
            atts.hasFill = true;
        }
    }
    // Without a "_FillValue" the library's default fill value of the type marks cells never
    // written. Byte and character variables have none: every value of theirs may be data.
    atts.defaultFill = !atts.hasFill && DefaultFill(var.getType().getId(), atts.fill);
    atts.hasFill = atts.hasFill || atts.defaultFill;
    return atts;
}

// Sets the time steps, rows and columns of g from the variable's own dimensions and checks that
// timeStep is one of them. Returns true for the layout (time, x, y), false for (time, y, x).
bool ReadLayout(const NcVar& var, const std::string& variable, long timeStep, NetcdfGrid& g)
{
    if (var.getDimCount() != 3)
        throw std::runtime_error("variable " + variable + " has " +
                                 std::to_string(var.getDimCount()) +
                                 " dimensions, expected 3 (time, y, x or time, x, y)");
    // Layout (time, x, y) when the second dimension is "x", else (time, y, x); the sizes are those
    // of the variable's own dimensions.
    const bool columnsFirst = var.getDim(1).getName() == "x";
    g.timeSteps = DimensionSize(var.getDim(0));
    g.columns = DimensionSize(var.getDim(columnsFirst ? 1 : 2));
    g.rows = DimensionSize(var.getDim(columnsFirst ? 2 : 1));
    const long stepCount = g.timeSteps;
    if (timeStep < 0 || timeStep >= stepCount)
        throw std::out_of_range("time step " + std::to_string(timeStep) + " of variable " +
                                variable + " is out of range (" + std::to_string(stepCount) +
                                " time steps)");
    return columnsFirst;
}

// Sets the origins of g, and its cell size when no attribute gave one, from the "y" and "x"
// coordinate variables. Returns whether the file's rows run south to north and must be flipped.
bool ReadAxes(NcFile& file, NetcdfGrid& g)
{
    const int rows = g.rows;
    const int columns = g.columns;

    // y axis: decreasing values run north to south as the model's rows do; increasing values
    // (and a file without a y axis) run south to north and are flipped.
    bool flip = true;
    NcVar yVar = file.getVar("y");
    if (!yVar.isNull() && rows > 0)
    {
        const std::vector<double> y = ReadAxis(yVar, rows);
        if (rows > 1 && y[1] < y[0])
        {
            g.yOrigin = y[rows - 1];
            if (g.cellSize < 0.0)
                g.cellSize = y[0] - y[1];
            flip = false;
        }
        else
        {
            g.yOrigin = y[0];
            if (g.cellSize < 0.0)
                g.cellSize = rows == 1 ? 10.0 : y[1] - y[0];
        }
    }
    NcVar xVar = file.getVar("x");
    if (!xVar.isNull() && columns > 0)
        g.xOrigin = ReadAxis(xVar, columns)[0];
    return flip;
}

// Reads the hyperslab of time step timeStep in the file's order and scales it. Missing values
// ("missing_value", and the fill value) are compared before scaling and all returned as one
// value: the "missing_value" when there is one, else the fill value; g then records the fill
// value as its missing value where that counts. A value of a single-precision (or integer)
// variable is compared in single precision, as it is stored.
std::vector<double> ReadTimeStep(const NcVar& var, long timeStep, bool columnsFirst,
                                 const ValueAttributes& atts, NetcdfGrid& g)
{
    const std::size_t rowCount = static_cast<std::size_t>(g.rows);
    const std::size_t columnCount = static_cast<std::size_t>(g.columns);
    const std::size_t n = rowCount * columnCount;
    const std::vector<std::size_t> start{static_cast<std::size_t>(timeStep), 0, 0};
    const std::vector<std::size_t> count = columnsFirst
                                               ? std::vector<std::size_t>{1, columnCount, rowCount}
                                               : std::vector<std::size_t>{1, rowCount, columnCount};
    std::vector<double> raw(n);
    const bool hasMissing = g.hasMissingValue;
    const double marked = hasMissing ? g.missingValue : atts.fill;
    bool fillFound = false;
    if (var.getType().getId() == NC_DOUBLE)
    {
        if (n > 0)
            var.getVar(start, count, raw.data());
        for (double& v : raw)
        {
            if (atts.hasFill && v == atts.fill)
            {
                v = marked;
                fillFound = true;
            }
            else if (!(hasMissing && v == g.missingValue))
                v = atts.scale * v + atts.offset;
        }
    }
    else
    {
        std::vector<float> stored(n);
        if (n > 0)
            var.getVar(start, count, stored.data());
        const float missing = static_cast<float>(g.missingValue);
        const float storedFill = static_cast<float>(atts.fill);
        for (std::size_t i = 0; i < n; ++i)
        {
            if (atts.hasFill && stored[i] == storedFill)
            {
                raw[i] = marked;
                fillFound = true;
            }
            else
                raw[i] = hasMissing && stored[i] == missing
                             ? g.missingValue
                             : atts.scale * static_cast<double>(stored[i]) + atts.offset;
        }
    }
    // A "_FillValue" counts as a missing value; the default fill value only where a cell holds it.
    if (!hasMissing && atts.hasFill && (!atts.defaultFill || fillFound))
    {
        g.hasMissingValue = true;
        g.missingValue = marked;
    }
    return raw;
}

// Moves raw (in the file's order) into g.values in column order, row 1 (north) first in every
// column.
void ToColumnOrder(std::vector<double> raw, bool columnsFirst, bool flip, NetcdfGrid& g)
{
    const std::size_t rowCount = static_cast<std::size_t>(g.rows);
    const std::size_t columnCount = static_cast<std::size_t>(g.columns);
    if (columnsFirst)
    {
        g.values = std::move(raw);
        if (flip)
            for (std::size_t c = 0; c < columnCount; ++c)
                std::reverse(g.values.begin() + c * rowCount,
                             g.values.begin() + (c + 1) * rowCount);
    }
    else
    {
        g.values.resize(rowCount * columnCount);
        for (std::size_t r = 0; r < rowCount; ++r)
        {
            const std::size_t fileRow = flip ? rowCount - 1 - r : r;
            const double* in = raw.data() + fileRow * columnCount;
            for (std::size_t c = 0; c < columnCount; ++c)
                g.values[c * rowCount + r] = in[c];
        }
    }
}
} // namespace

std::string StripDirectory(const std::string& name)
{
    const std::size_t slash = name.find_last_of("/\\");
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    std::string result;
    for (char ch : base)
        if (ch != '.')
            result += ch;
    return result;
}

std::string StripDirectoryAndExtension(const std::string& name)
{
    const std::size_t slash = name.find_last_of("/\\");
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    base = base.substr(0, base.find('.'));
    std::string result;
    for (char ch : base)
        if (ch != '_' && ch != '-')
            result += ch;
    return result;
}

NetcdfReaderCache::NetcdfReaderCache(DiagnosticsLog* log) : log_(log) {}

// The map's unique pointers close every file.
NetcdfReaderCache::~NetcdfReaderCache() = default;

NcFile& NetcdfReaderCache::OpenCached(const std::string& fileName)
{
    auto it = files_.find(fileName);
    if (it == files_.end())
    {
        if (files_.size() >= static_cast<std::size_t>(kMaxOpenFiles))
            Fail(*log_, errc::NetcdfTooManyFiles, kTooManyFiles);
        auto file = std::make_unique<NcFile>(fileName, NcFile::read);
        it = files_.emplace(fileName, std::move(file)).first;
    }
    return *it->second;
}

NetcdfGrid NetcdfReaderCache::ReadNetcdfGrid(std::string& name, int timeStep)
{
    if (name.size() > kMaxNameLength)
        Fail(*log_, errc::NetcdfAccess,
             "netCDF name longer than 2400 characters cannot be read: " + name);

    // The form "file<variable>timestep" needs both marks after the first character, ">" after
    // "<"; otherwise the whole name is the file.
    bool variableGiven = false;
    std::string variable;
    long step = timeStep;
    const std::size_t open = name.find('<');
    const std::size_t close = name.find('>');
    if (open != std::string::npos && close != std::string::npos && open > 0 && close > open)
    {
        variableGiven = true;
        variable = name.substr(open + 1, close - open - 1);
        step = LeadingNumber(name.substr(close + 1, 10));
        name.erase(open);
    }

    try
    {
        NcFile& file = OpenCached(name);
        if (!variableGiven)
        {
            // Variable from the file name: "dir/air_temp-2.nc" tries airtemp2, then
            // air_temp-2nc.
            for (const std::string& candidate :
                 {StripDirectoryAndExtension(name), StripDirectory(name)})
                if (!file.getVar(candidate).isNull())
                {
                    variable = candidate;
                    variableGiven = true;
                    break;
                }
            if (!variableGiven)
            {
                std::string first;
                for (const auto& entry : file.getVars())
                    if (entry.first != "x" && entry.first != "y" && entry.first != "t")
                    {
                        first = entry.first;
                        break;
                    }
                *log_ << kNamingHint << kEndEntry;
                Fail(*log_, errc::NetcdfAccess, VariableMissing(first, name));
            }
        }
        return ReadFromFile(file, name, variable, step);
    }
    catch (const std::exception& e)
    {
        Fail(*log_, errc::NetcdfAccess,
             "exception occured when reading from netCDF file " + name +
                 ". Internal message is: " + e.what());
    }
}

NetcdfGrid NetcdfReaderCache::ReadFromFile(NcFile& file, const std::string& fileName,
                                           const std::string& variable, long timeStep)
{
    NetcdfGrid g;

    NcVar var = file.getVar(variable);
    if (var.isNull())
        Fail(*log_, errc::NetcdfAccess, VariableMissing(variable, fileName));

    const ValueAttributes atts = ReadAttributes(var, g);
    const bool columnsFirst = ReadLayout(var, variable, timeStep, g);
    const bool flip = ReadAxes(file, g);
    std::vector<double> raw = ReadTimeStep(var, timeStep, columnsFirst, atts, g);
    ToColumnOrder(std::move(raw), columnsFirst, flip, g);
    return g;
}
