#include "core/gridio/netcdf_reader.h"

#include "core/errors.h"
#include "core/log/diaglog.h"

#include <netcdf.h>
#include <netcdf>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// The classic netCDF header (CDF-1, CDF-2 and CDF-5), read as far as the file's layout: where
// every variable's data begin and how many bytes they take. Big-endian throughout.
class ClassicHeader
{
  public:
    explicit ClassicHeader(const std::vector<unsigned char>& bytes) : b_(bytes) {}

    // Fills the end of the data of the variable that ends last (end, variable); false when the
    // bytes are no classic header or end inside it.
    bool DataEnd(std::uint64_t& end, std::string& variable)
    {
        if (b_.size() < 4 || b_[0] != 'C' || b_[1] != 'D' || b_[2] != 'F')
            return false;
        const int version = b_[3];
        if (version != 1 && version != 2 && version != 5)
            return false;
        wide_ = version == 5;
        const bool wideOffsets = version != 1;
        std::uint64_t records = Count();
        if (!wide_ && records == 0xFFFFFFFFu)
            records = 0; // streaming: the records are as many as the file holds
        // Dimensions: their lengths (0: the record dimension).
        std::vector<std::uint64_t> dims;
        Tag();
        for (std::uint64_t n = Count(), i = 0; ok_ && i < n; ++i)
        {
            Name();
            dims.push_back(Count());
        }
        Attributes();
        struct Var
        {
            std::string name;
            std::uint64_t begin, bytes;
            bool record;
        };
        std::vector<Var> vars;
        Tag();
        for (std::uint64_t n = Count(), i = 0; ok_ && i < n; ++i)
        {
            Var v{Name(), 0, 0, false};
            std::uint64_t cells = 1;
            for (std::uint64_t rank = Count(), k = 0; ok_ && k < rank; ++k)
            {
                const std::uint64_t id = Count();
                if (id >= dims.size())
                    return false;
                if (dims[id] == 0 && k == 0)
                    v.record = true;
                else
                    cells *= dims[id];
            }
            Attributes();
            const std::uint64_t size = TypeSize(static_cast<int>(Word(4)));
            Count(); // vsize, rounded up; computed here from the shape instead
            v.begin = Word(wideOffsets ? 8 : 4);
            v.bytes = cells * size;
            if (size == 0)
                return false;
            vars.push_back(v);
        }
        if (!ok_)
            return false;
        // One record holds every record variable, each padded to 4 bytes (one alone unpadded).
        std::uint64_t recordBytes = 0, recordVars = 0;
        for (const Var& v : vars)
            if (v.record)
            {
                recordBytes += (v.bytes + 3) / 4 * 4;
                ++recordVars;
            }
        if (recordVars == 1)
            for (const Var& v : vars)
                if (v.record)
                    recordBytes = v.bytes;
        end = 0;
        for (const Var& v : vars)
        {
            if (v.record && records == 0)
                continue;
            const std::uint64_t last =
                v.begin + (v.record ? (records - 1) * recordBytes : 0) + v.bytes;
            if (last > end)
            {
                end = last;
                variable = v.name;
            }
        }
        return true;
    }

  private:
    std::uint64_t Word(int size)
    {
        std::uint64_t v = 0;
        if (!ok_ || pos_ + static_cast<std::size_t>(size) > b_.size())
        {
            ok_ = false;
            return 0;
        }
        for (int i = 0; i < size; ++i)
            v = v << 8 | b_[pos_++];
        return v;
    }
    std::uint64_t Count() { return Word(wide_ ? 8 : 4); }
    void Tag() { Word(4); }
    std::string Name()
    {
        const std::uint64_t n = Count();
        if (!ok_ || n > b_.size() - pos_)
        {
            ok_ = false;
            return std::string();
        }
        std::string name(b_.begin() + static_cast<std::ptrdiff_t>(pos_),
                         b_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
        pos_ += static_cast<std::size_t>((n + 3) / 4 * 4);
        return name;
    }
    void Attributes()
    {
        Tag();
        for (std::uint64_t n = Count(), i = 0; ok_ && i < n; ++i)
        {
            Name();
            const std::uint64_t size = TypeSize(static_cast<int>(Word(4)));
            const std::uint64_t values = Count();
            if (size == 0 || values > b_.size())
            {
                ok_ = false;
                return;
            }
            pos_ += static_cast<std::size_t>((values * size + 3) / 4 * 4);
        }
    }
    static std::uint64_t TypeSize(int type)
    {
        switch (type)
        {
        case NC_BYTE:
        case NC_CHAR:
        case NC_UBYTE:
            return 1;
        case NC_SHORT:
        case NC_USHORT:
            return 2;
        case NC_INT:
        case NC_UINT:
        case NC_FLOAT:
            return 4;
        case NC_DOUBLE:
        case NC_INT64:
        case NC_UINT64:
            return 8;
        default:
            return 0;
        }
    }

    const std::vector<unsigned char>& b_;
    std::size_t pos_ = 4;
    bool wide_ = false;
    bool ok_ = true;
};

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

    // scale * v + offset, each step left out where it changes nothing: -0 + 0 gives +0, and a
    // state written as netCDF must come back with every bit, the sign of a zero too (a -0 read
    // as +0 changes the sign of later products and of what the restart writes).
    double Unpacked(double v) const
    {
        if (scale != 1.0)
            v *= scale;
        if (offset != 0.0)
            v += offset;
        return v;
    }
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
    const int dims = var.getDimCount();
    if (dims != 3 && dims != 2)
        throw std::runtime_error("variable " + variable + " has " + std::to_string(dims) +
                                 " dimensions, expected 3 (time, y, x or time, x, y) or 2 (y, x "
                                 "or x, y: one time step)");
    // Layout (time, x, y) when the second dimension is "x", else (time, y, x); without the time
    // dimension (a single grid, as GDAL writes one) the same without it. The sizes are those of
    // the variable's own dimensions.
    const int first = dims - 2; // the first spatial dimension
    const bool columnsFirst = var.getDim(first).getName() == "x";
    g.timeSteps = dims == 3 ? DimensionSize(var.getDim(0)) : 1;
    g.columns = DimensionSize(var.getDim(columnsFirst ? first : first + 1));
    g.rows = DimensionSize(var.getDim(columnsFirst ? first + 1 : first));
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
    std::vector<std::size_t> start{static_cast<std::size_t>(timeStep), 0, 0};
    std::vector<std::size_t> count = columnsFirst
                                         ? std::vector<std::size_t>{1, columnCount, rowCount}
                                         : std::vector<std::size_t>{1, rowCount, columnCount};
    if (var.getDimCount() == 2)
    {
        start.erase(start.begin());
        count.erase(count.begin());
    }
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
                v = atts.Unpacked(v);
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
                             : atts.Unpacked(static_cast<double>(stored[i]));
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
        CheckNotCutShort(fileName);
        it = files_.emplace(fileName, std::move(file)).first;
    }
    return *it->second;
}

std::uint64_t ClassicNetcdfDataEnd(const std::string& fileName, std::string& variable)
{
    std::ifstream in(fileName, std::ios::binary);
    // The header lies before the first variable's data; a header larger than this is read whole.
    std::vector<unsigned char> bytes(1 << 16);
    for (;;)
    {
        in.clear();
        in.seekg(0);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        const std::size_t got = static_cast<std::size_t>(in.gcount());
        std::uint64_t end = 0;
        std::vector<unsigned char> head(bytes.begin(),
                                        bytes.begin() + static_cast<std::ptrdiff_t>(got));
        if (ClassicHeader(head).DataEnd(end, variable))
            return end;
        // Read more only for a classic file whose header is longer than the bytes read.
        const bool classic = got >= 4 && head[0] == 'C' && head[1] == 'D' && head[2] == 'F';
        if (!classic || got < bytes.size() || bytes.size() >= (std::size_t{1} << 28))
            return 0;
        bytes.resize(bytes.size() * 4);
    }
}

void NetcdfReaderCache::CheckNotCutShort(const std::string& fileName)
{
    // The library reads the cells of a classic file that ends before its data as 0, without a
    // word: a copy that stopped early would give rows of 0 (0 m of elevation, say).
    std::string variable;
    const std::uint64_t end = ClassicNetcdfDataEnd(fileName, variable);
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(fileName, ec);
    if (end == 0 || ec || size >= end)
        return;
    Fail(*log_, errc::GridFileFormat,
         "the netCDF file " + fileName + " is shorter than its header says: it holds " +
             std::to_string(size) + " bytes, where the data of its variable \"" + variable +
             "\" end at byte " + std::to_string(end) + " (a copy that stopped early?)");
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
                // No variable is named after the file: list those the file holds, so that the
                // user can name one.
                std::string names;
                for (const auto& entry : file.getVars())
                    names += (names.empty() ? "" : ", ") + entry.first;
                *log_ << kNamingHint << kEndEntry;
                Fail(*log_, errc::NetcdfAccess,
                     "the netCDF file \"" + name + "\" holds no variable named after the file (\"" +
                         StripDirectoryAndExtension(name) + "\" or \"" + StripDirectory(name) +
                         "\"); its variables: " + (names.empty() ? std::string("none") : names) +
                         ": name the one to read as " + name + "<variable>0");
            }
        }
        return ReadFromFile(file, name, variable, step);
    }
    catch (const std::exception& e)
    {
        // The library's message names its own source file, not ours: the file, the variable
        // and the time step asked for say which read failed.
        Fail(*log_, errc::NetcdfAccess,
             "exception occured when reading from netCDF file " + name + " (" +
                 (variableGiven ? "variable \"" + variable + "\""
                                : std::string("the variable named after the file")) +
                 ", time step " + std::to_string(step) + "). Internal message is: " + e.what());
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
