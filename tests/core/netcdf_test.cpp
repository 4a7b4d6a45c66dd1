// netCDF grid input and output. Fixtures are made with ncgen from CDL texts and checked with
// ncdump, the library's own independent tools. Every process works in its own scratch folder;
// log texts are checked on the first process only (the others write no log).

#include "core/errors.h"
#include "core/gridio/netcdf_reader.h"
#include "core/gridio/netcdf_writer.h"
#include "core/process/transport.h"
#include "tests/support/test_support.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// What the console shows after an entry's end in this build.
std::string EntryEnd()
{
    return transport::IsDistributed() ? "\n(mpi-rank  0) " : "\n";
}

// The console text of a log: exactly expected on the first process, nothing elsewhere.
void ExpectConsole(const CapturedLog& c, const std::string& expected)
{
    EXPECT_EQ(c.Console(), transport::Rank() == 0 ? expected : "");
}

// The console text begins with expected on the first process (the library's text follows).
void ExpectConsoleStart(const CapturedLog& c, const std::string& expected)
{
    if (transport::Rank() == 0)
        EXPECT_EQ(c.Console().substr(0, expected.size()), expected) << c.Console();
    else
        EXPECT_EQ(c.Console(), "");
}

// Number of this process's open file descriptors that point into folder.
int OpenDescriptorsIn(const std::string& folder)
{
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
    {
        std::error_code ec;
        const fs::path target = fs::read_symlink(entry.path(), ec);
        if (!ec && target.string().rfind(folder, 0) == 0)
            ++count;
    }
    return count;
}

// The library's default fill values of doubles and floats (netcdf.h, NC_FILL_DOUBLE and
// NC_FILL_FLOAT), which cells never written hold.
const double kFillDouble = 9.9692099683868690e+36;
const double kFillFloat = static_cast<double>(9.9692099683868690e+36f);

// Three columns, two rows, two time steps, stored (t, y, x) from north to south.
const char* const kNorthSouthCdl = R"(netcdf a {
dimensions:
  x = 3 ;
  y = 2 ;
  t = UNLIMITED ;
variables:
  double x(x) ;
  double y(y) ;
  double tair(t, y, x) ;
data:
  x = 500, 600, 700 ;
  y = 2100, 2000 ;
  tair = 1, 2, 3, 4, 5, 6,
         11, 12, 13, 14, 15, 16 ;
}
)";
} // namespace

TEST(NetcdfNames, StripAndAppend)
{
    struct Case
    {
        std::string name, stripped, strippedWithExtension;
    };
    const std::vector<Case> cases = {
        {"dir/tair.day.nc", "tairdaync", "tair"},
        {"dir/air_temp-2.asc", "air_temp-2asc", "airtemp2"},
        {"c:\\data\\soil_moist.grd", "soil_moistgrd", "soilmoist"},
        {"a/b\\c-d.e_f", "c-de_f", "cd"},
        {"plain", "plain", "plain"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(StripDirectory(k.name), k.stripped);
        EXPECT_EQ(StripDirectoryAndExtension(k.name), k.strippedWithExtension);
    }
    EXPECT_EQ(AppendNcExtension("out/tsoil.grd"), "out/tsoil.grd.nc");
}

// Layouts, axis directions, types and attributes, each read into column order with row 1 north.
TEST(NetcdfReader, LayoutsAndAttributes)
{
    struct File
    {
        const char* stem;     // of the file name
        const char* kind;     // ncgen's file kind
        const char* nameForm; // appended to the file name
        int step;             // time step passed by the caller
    };
    struct Expected
    {
        int rows, columns, timeSteps;
        double xOrigin, yOrigin, cellSize;
        bool hasMissing;
        double missing;
    };
    struct Case
    {
        const char* name;
        File file;
        std::string cdl;
        std::vector<double> values; // column order
        Expected expected;
    };
    const std::vector<Case> cases = {
        {"double (t,y,x) north to south, step from the name",
         {"a", "nc4", "<tair>1", 0},
         kNorthSouthCdl,
         {11, 14, 12, 15, 13, 16},
         {2, 3, 2, 500, 2000, 100, false, 0}},
        // Missing stays missing (compared in single precision, returned as the attribute's
        // value); other values are 0.5 v + 273.15.
        {"float (t,y,x) south to north, scaled, classic file",
         {"b", "classic", "<tair>0", 0},
         R"(netcdf b {
dimensions:
  x = 3 ;
  y = 2 ;
  t = 1 ;
variables:
  double x(x) ;
  double y(y) ;
  float tair(t, y, x) ;
    tair:scale_factor = 0.5 ;
    tair:add_offset = 273.15 ;
    tair:missing_value = -999.9 ;
data:
  x = 500, 600, 700 ;
  y = 2000, 2100 ;
  tair = 2, -999.9, 4, 6, 8, 10 ;
}
)",
         {276.15, 274.15, 277.15, -999.9, 278.15, 275.15},
         {2, 3, 1, 500, 2000, 100, true, -999.9}},
        {"int (t,x,y) south to north: each column reversed",
         {"c", "nc4", "<tsoil>0", 0},
         R"(netcdf c {
dimensions:
  x = 2 ;
  y = 3 ;
  t = 1 ;
variables:
  double y(y) ;
  int tsoil(t, x, y) ;
data:
  y = 10, 20, 30 ;
  tsoil = 1, 2, 3, 4, 5, 6 ;
}
)",
         {3, 2, 1, 6, 5, 4},
         {3, 2, 1, 0, 10, 10, false, 0}},
        {"short (t,x,y) north to south: as stored; default_cellsize wins",
         {"d", "nc4", "<tsoil>0", 0},
         R"(netcdf d {
dimensions:
  x = 2 ;
  y = 3 ;
  t = 1 ;
variables:
  double y(y) ;
  short tsoil(t, x, y) ;
    tsoil:default_cellsize = 25. ;
data:
  y = 30, 20, 10 ;
  tsoil = 1, 2, 3, 4, 5, 6 ;
}
)",
         {1, 2, 3, 4, 5, 6},
         {3, 2, 1, 0, 10, 25, false, 0}},
        {"no axes: rows taken south to north, step from the caller",
         {"e", "nc4", "", 1},
         R"(netcdf e {
dimensions:
  x = 2 ;
  y = 2 ;
  t = 2 ;
variables:
  double e(t, y, x) ;
data:
  e = 0, 0, 0, 0, 1, 2, 3, 4 ;
}
)",
         {3, 1, 4, 2},
         {2, 2, 2, 0, 0, -1, false, 0}},
        {"dimensions xdim and ydim: read as (t,y,x)",
         {"f", "nc4", "<v>0", 0},
         R"(netcdf f {
dimensions:
  xdim = 3 ;
  ydim = 2 ;
  t = 1 ;
variables:
  double v(t, ydim, xdim) ;
data:
  v = 1, 2, 3, 4, 5, 6 ;
}
)",
         {4, 1, 5, 2, 6, 3},
         {2, 3, 1, 0, 0, -1, false, 0}},
        // The sizes are those of the variable's dimensions, whatever their names; no cell was
        // written, so every cell holds the default fill value and is missing.
        {"dimensions lon, lat, time: sizes from the variable, cells never written",
         {"g", "nc4", "<v>0", 0},
         R"(netcdf g {
dimensions:
  lon = 2 ;
  lat = 3 ;
  time = 4 ;
variables:
  double v(time, lat, lon) ;
}
)",
         std::vector<double>(6, kFillDouble),
         {3, 2, 4, 0, 0, -1, true, kFillDouble}},
    };
    TempDir dir;
    CapturedLog c;
    NetcdfReaderCache cache(&c.Log());
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        const std::string file = dir.File(std::string(k.file.stem) + ".nc");
        MakeNetcdf(file, k.cdl, k.file.kind);
        std::string name = file + k.file.nameForm;
        const NetcdfGrid g = cache.ReadNetcdfGrid(name, k.file.step);
        EXPECT_EQ(name, file);
        ASSERT_EQ(g.values.size(), k.values.size());
        for (std::size_t i = 0; i < k.values.size(); ++i)
            EXPECT_DOUBLE_EQ(g.values[i], k.values[i]) << "index " << i;
        const Expected& e = k.expected;
        EXPECT_EQ(g.rows, e.rows);
        EXPECT_EQ(g.columns, e.columns);
        EXPECT_EQ(g.timeSteps, e.timeSteps);
        EXPECT_DOUBLE_EQ(g.xOrigin, e.xOrigin);
        EXPECT_DOUBLE_EQ(g.yOrigin, e.yOrigin);
        EXPECT_DOUBLE_EQ(g.cellSize, e.cellSize);
        EXPECT_EQ(g.hasMissingValue, e.hasMissing);
        EXPECT_DOUBLE_EQ(g.missingValue, e.missing);
    }
    EXPECT_EQ(cache.OpenFileCount(), static_cast<int>(cases.size()));
    ExpectConsole(c, "");
}

// The grid size comes from the variable's own dimensions, not from other dimensions of the file
// whose names contain "x" or "y" (which once cropped the grid or read beyond it).
TEST(NetcdfReader, SizesFromTheVariablesDimensions)
{
    struct Case
    {
        const char* name;
        std::string cdl;
        std::vector<double> values; // column order, row 1 north
        int rows, columns;
    };
    const std::vector<Case> cases = {
        {"(t, y, x) beside a smaller xb and a larger yb",
         R"(netcdf a {
dimensions:
  x = 3 ;
  xb = 2 ;
  y = 2 ;
  yb = 4 ;
  t = 1 ;
variables:
  double v(t, y, x) ;
  double w(t, yb, xb) ;
data:
  v = 1, 2, 3, 4, 5, 6 ;
}
)",
         {4, 1, 5, 2, 6, 3},
         2,
         3},
        {"(t, x, y) beside a larger xb and a smaller y2",
         R"(netcdf a {
dimensions:
  x = 2 ;
  xb = 5 ;
  y = 3 ;
  y2 = 1 ;
  t = 1 ;
variables:
  double v(t, x, y) ;
  double w(t, xb, y2) ;
data:
  v = 1, 2, 3, 4, 5, 6 ;
}
)",
         {3, 2, 1, 6, 5, 4},
         3,
         2},
        // As GDAL writes a single grid: no time dimension, y from south to north.
        {"(y, x) without time, y rising",
         R"(netcdf a {
dimensions:
  x = 3 ;
  y = 2 ;
variables:
  double x(x) ;
  double y(y) ;
  float v(y, x) ;
data:
  x = 500, 600, 700 ;
  y = 2000, 2100 ;
  v = 1, 2, 3, 4, 5, 6 ;
}
)",
         {4, 1, 5, 2, 6, 3},
         2,
         3},
        {"(x, y) without time",
         R"(netcdf a {
dimensions:
  x = 2 ;
  y = 3 ;
variables:
  double v(x, y) ;
data:
  v = 1, 2, 3, 4, 5, 6 ;
}
)",
         {3, 2, 1, 6, 5, 4},
         3,
         2},
    };
    TempDir dir;
    CapturedLog c;
    NetcdfReaderCache cache(&c.Log());
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        const std::string file = dir.File(std::to_string(&k - cases.data()) + ".nc");
        MakeNetcdf(file, k.cdl);
        std::string name = file + "<v>0";
        const NetcdfGrid g = cache.ReadNetcdfGrid(name, 0);
        EXPECT_EQ(g.values, k.values);
        EXPECT_EQ(g.rows, k.rows);
        EXPECT_EQ(g.columns, k.columns);
        EXPECT_EQ(g.timeSteps, 1);
    }
    ExpectConsole(c, "");
}

// Cells holding the "_FillValue", or without it the default fill value of the type (cells never
// written), are missing as "missing_value" cells are: they come back as the "missing_value", else
// as the fill value, unscaled. Bytes have no default fill value.
TEST(NetcdfReader, FillValuesAreMissing)
{
    struct Case
    {
        const char* name;
        std::string cdl;
        std::string nameForm;
        std::vector<double> values; // column order, row 1 north (one row here)
        bool hasMissing;
        double missing;
    };
    const std::string header = R"(dimensions:
  x = 3 ;
  y = 1 ;
  t = UNLIMITED ;
variables:
)";
    const std::vector<Case> cases = {
        {"float _FillValue, scaled",
         "netcdf a {\n" + header + R"(  float v(t, y, x) ;
    v:_FillValue = -1.f ;
    v:scale_factor = 0.5 ;
data:
  v = 2, -1, 4 ;
}
)",
         "<v>0",
         {1, -1, 2},
         true,
         -1},
        {"double _FillValue and missing_value: both come back as missing_value",
         "netcdf a {\n" + header + R"(  double v(t, y, x) ;
    v:_FillValue = -1. ;
    v:missing_value = -9999. ;
data:
  v = -9999, -1, 4 ;
}
)",
         "<v>0",
         {-9999, -9999, 4},
         true,
         -9999},
        {"float written as fill by ncgen ('_'): default fill",
         "netcdf a {\n" + header +
             R"(  float v(t, y, x) ;
data:
  v = 1, _, 3 ;
}
)",
         "<v>0",
         {1, kFillFloat, 3},
         true,
         kFillFloat},
        {"int never written: default fill, with missing_value",
         R"(netcdf a {
dimensions:
  x = 3 ;
  y = 1 ;
  t = 1 ;
variables:
  int v(t, y, x) ;
    v:missing_value = -9999 ;
}
)",
         "<v>0",
         {-9999, -9999, -9999},
         true,
         -9999},
        {"double without fill cells: no missing value",
         "netcdf a {\n" + header +
             R"(  double v(t, y, x) ;
data:
  v = 1, 2, 3 ;
}
)",
         "<v>0",
         {1, 2, 3},
         false,
         0},
        {"byte: the default fill -127 is a value",
         "netcdf a {\n" + header +
             R"(  byte v(t, y, x) ;
data:
  v = 1, -127, 3 ;
}
)",
         "<v>0",
         {1, -127, 3},
         false,
         0},
    };
    TempDir dir;
    CapturedLog c;
    NetcdfReaderCache cache(&c.Log());
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        const std::string file = dir.File(std::to_string(&k - cases.data()) + ".nc");
        MakeNetcdf(file, k.cdl);
        std::string name = file + k.nameForm;
        const NetcdfGrid g = cache.ReadNetcdfGrid(name, 0);
        EXPECT_EQ(g.values, k.values);
        EXPECT_EQ(g.hasMissingValue, k.hasMissing);
        EXPECT_EQ(g.missingValue, k.missing);
    }
    ExpectConsole(c, "");
}

// Without the name form the variable is found from the file name: first without directory,
// extension, "_" and "-", then without directory and ".".
TEST(NetcdfReader, VariableFromFileName)
{
    TempDir dir;
    CapturedLog c;
    NetcdfReaderCache cache(&c.Log());
    MakeNetcdf(dir.File("air_temp-2.nc"), R"(netcdf a {
dimensions:
  x = 1 ;
  y = 1 ;
  t = 2 ;
variables:
  double airtemp2(t, y, x) ;
  double air_temp-2nc(t, y, x) ;
data:
  airtemp2 = 1, 2 ;
  air_temp-2nc = 3, 4 ;
}
)");
    MakeNetcdf(dir.File("air_temp-3.nc"), R"(netcdf a {
dimensions:
  x = 1 ;
  y = 1 ;
  t = 2 ;
variables:
  double air_temp-3nc(t, y, x) ;
data:
  air_temp-3nc = 5, 6 ;
}
)");
    std::string name = dir.File("air_temp-2.nc");
    EXPECT_EQ(cache.ReadNetcdfGrid(name, 1).values, std::vector<double>{2});
    name = dir.File("air_temp-3.nc");
    EXPECT_EQ(cache.ReadNetcdfGrid(name, 0).values, std::vector<double>{5});
    EXPECT_EQ(name, dir.File("air_temp-3.nc"));
    ExpectConsole(c, "");
}

TEST(NetcdfReader, FailuresWithTheirEntries)
{
    TempDir dir;
    const std::string a = dir.File("a.nc");
    MakeNetcdf(a, kNorthSouthCdl);
    const std::string other = dir.File("other.nc");
    MakeNetcdf(other, R"(netcdf o {
dimensions:
  x = 1 ;
  y = 1 ;
  t = 1 ;
variables:
  double zeta(t, y, x) ;
  double x(x) ;
  double alpha(t, y, x) ;
  double t(t) ;
}
)");
    const std::string e = EntryEnd();
    const std::string exception = "exception occured when reading from netCDF file ";
    const std::string tooLong(2401, 'n');
    struct Case
    {
        const char* name;
        std::string gridName;
        std::string console;
        bool exact; // else the library's text follows
    };
    const std::vector<Case> cases = {
        {"named variable absent", a + "<nope>0",
         "cannot find variable \"nope\" in file \"" + a + "\" for reading from netCDF." + e, true},
        {"no variable from the file name", other,
         "netcdf input file names should be provided as filename<varname>timestep (example: "
         "\"temperature.nc<tair>12\")." +
             e + "the netCDF file \"" + other +
             "\" holds no variable named after the file (\"other\" or \"othernc\"); its "
             "variables: alpha, t, x, zeta: name the one to read as " +
             other + "<variable>0" + e,
         true},
        {"time step beyond the file", a + "<tair>2",
         exception + a +
             " (variable \"tair\", time step 2). Internal message is: time step 2 of variable "
             "tair is out of range (2 time steps)" +
             e,
         true},
        {"variable of one dimension", a + "<x>0",
         exception + a +
             " (variable \"x\", time step 0). Internal message is: variable x has 1 dimensions, "
             "expected 3 (time, y, x or time, "
             "x, y) or 2 (y, x or x, y: one time step)" +
             e,
         true},
        {"name longer than the buffers", tooLong,
         "netCDF name longer than 2400 characters cannot be read: " + tooLong + e, true},
        {"missing file", dir.File("none.nc") + "<tair>0",
         exception + dir.File("none.nc") +
             " (variable \"tair\", time step 0). Internal message is: ",
         false},
        {"'<' without '>': the whole name is the file", a + "<tair",
         exception + a +
             "<tair (the variable named after the file, time step 0). Internal message "
             "is: ",
         false},
        {"'<' at the first position: the whole name is the file", "<tair>0",
         exception + "<tair>0 (the variable named after the file, time step 0). Internal message "
                     "is: ",
         false},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        CapturedLog c;
        NetcdfReaderCache cache(&c.Log());
        std::string name = k.gridName;
        EXPECT_CODE(errc::NetcdfAccess, cache.ReadNetcdfGrid(name, 0));
        if (k.exact)
            ExpectConsole(c, k.console);
        else
            ExpectConsoleStart(c, k.console);
    }
}

// A classic file that ends before its data (a copy that stopped early) is refused when opened,
// naming its size and the variable whose data end beyond it; the library alone would read the
// missing cells as 0. Every classic kind, a fixed-size variable and records; the whole files and
// a netCDF-4 file pass.
TEST(NetcdfReader, ClassicFileCutShort)
{
    TempDir dir;
    const char* const fixedCdl = R"(netcdf f {
dimensions:
  x = 3 ;
  y = 2 ;
  t = 1 ;
variables:
  double x(x) ;
  double y(y) ;
  float dem(t, y, x) ;
data:
  x = 500, 600, 700 ;
  y = 2100, 2000 ;
  dem = 1, 2, 3, 4, 5, 6 ;
}
)";
    struct Case
    {
        const char* name;
        const char* cdl;
        const char* kind;
        const char* variable;
        int cut; // bytes cut from the end; 0: the whole file
    };
    const std::vector<Case> cases = {
        {"CDF-1, a fixed-size variable cut by one row", fixedCdl, "classic", "dem", 12},
        {"CDF-2, cut by one cell", fixedCdl, "64-bit-offset", "dem", 4},
        {"CDF-5, cut by one row", fixedCdl, "cdf5", "dem", 12},
        {"CDF-1, the second record cut", kNorthSouthCdl, "classic", "tair", 8},
        {"CDF-1 whole", fixedCdl, "classic", "dem", 0},
        {"CDF-1 with records whole", kNorthSouthCdl, "classic", "tair", 0},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        const std::string file = dir.File(std::string(k.kind) + std::to_string(k.cut) + ".nc");
        MakeNetcdf(file, k.cdl, k.kind);
        const auto whole = fs::file_size(file);
        std::string variable;
        const std::uint64_t end = ClassicNetcdfDataEnd(file, variable);
        EXPECT_EQ(variable, k.variable);
        EXPECT_LE(end, whole);
        EXPECT_GT(end + 4, whole);
        fs::resize_file(file, whole - static_cast<unsigned>(k.cut));
        CapturedLog c;
        NetcdfReaderCache cache(&c.Log());
        std::string name = file + "<" + k.variable + ">0";
        if (k.cut == 0)
        {
            EXPECT_EQ(cache.ReadNetcdfGrid(name, 0).values.size(), 6u);
            continue;
        }
        EXPECT_CODE(errc::GridFileFormat, cache.ReadNetcdfGrid(name, 0));
        ExpectConsole(c, "the netCDF file " + file + " is shorter than its header says: it holds " +
                             std::to_string(whole - static_cast<unsigned>(k.cut)) +
                             " bytes, where the data of its variable \"" + k.variable +
                             "\" end at byte " + std::to_string(end) +
                             " (a copy that stopped early?)" + EntryEnd());
    }
    const std::string hdf = dir.File("nc4.nc");
    MakeNetcdf(hdf, fixedCdl);
    std::string variable;
    EXPECT_EQ(ClassicNetcdfDataEnd(hdf, variable), 0u);
}

// Files stay open for the run: a series of time steps uses one entry; the destructor closes them;
// the 201st different file fails with 1100 and leaves the cache as it was.
TEST(NetcdfReader, CacheOfOpenFiles)
{
    TempDir dir;
    const std::string a = dir.File("a.nc");
    MakeNetcdf(a, kNorthSouthCdl);
    {
        CapturedLog c;
        NetcdfReaderCache cache(&c.Log());
        for (int step = 0; step < 12; ++step)
        {
            std::string name = a + "<tair>" + std::to_string(step % 2);
            EXPECT_EQ(cache.ReadNetcdfGrid(name, 0).values[0], step % 2 == 0 ? 1.0 : 11.0);
        }
        EXPECT_EQ(cache.OpenFileCount(), 1);
        EXPECT_GE(OpenDescriptorsIn(dir.Path()), 1);
    }
    EXPECT_EQ(OpenDescriptorsIn(dir.Path()), 0);

    const std::string first = dir.File("f0.nc");
    MakeNetcdf(first, R"(netcdf f {
dimensions:
  x = 1 ;
  y = 1 ;
  t = 1 ;
variables:
  double v(t, y, x) ;
data:
  v = 7 ;
}
)",
               "classic");
    for (int i = 1; i <= 200; ++i)
        fs::copy_file(first, dir.File("f" + std::to_string(i) + ".nc"));
    CapturedLog c;
    NetcdfReaderCache cache(&c.Log());
    for (int i = 0; i < 200; ++i)
    {
        std::string name = dir.File("f" + std::to_string(i) + ".nc") + "<v>0";
        ASSERT_EQ(cache.ReadNetcdfGrid(name, 0).values, std::vector<double>{7});
    }
    std::string name = dir.File("f200.nc") + "<v>0";
    EXPECT_CODE(errc::NetcdfTooManyFiles, cache.ReadNetcdfGrid(name, 0));
    ExpectConsole(c,
                  "more than 200 different netCDF files can not be hold open at the same time. "
                  "If you read time series of input grids from netCDF, please put all the single "
                  "nc files into one large file or into some groups of files" +
                      EntryEnd());
    EXPECT_EQ(cache.OpenFileCount(), 200);
    name = dir.File("f17.nc") + "<v>0";
    EXPECT_EQ(cache.ReadNetcdfGrid(name, 0).values, std::vector<double>{7});
}

// Two time steps of one grid and a second variable in the same file; the whole file as ncdump
// shows it, its storage settings, and the values read back.
TEST(NetcdfWriter, TimeStepsAndSecondVariable)
{
    TempDir dir;
    CapturedLog c;
    NetcdfWriter writer(&c.Log());
    const std::string grid = dir.File("tsoil.grd");
    const std::string file = AppendNcExtension(grid);
    // Rows 1 (north) and 2, columns 1 to 3, in column order.
    const std::vector<double> step0{1, 4, 2, 5, 3, 6};
    const std::vector<double> step1{11, 14, 12, 15, 13, 16};
    const std::vector<float> other{0.5f, -9999.0f, 1.5f, 2.5f, 3.5f, 4.5f};
    writer.SetGeometry(1000, 5000, 100);
    writer.WriteNetcdfGrid(true, step0.data(), nullptr, file, StripDirectoryAndExtension(grid),
                           -9999, 100, 2, 3);
    writer.WriteNetcdfGrid(true, step1.data(), nullptr, file, "tsoil", -9999, 100, 2, 3);
    writer.WriteNetcdfGrid(false, nullptr, other.data(), file, "other", -9999, 100, 2, 3);
    ExpectConsole(c, "");

    EXPECT_EQ(Capture("ncdump '" + file + "'"), R"(netcdf tsoil.grd {
dimensions:
	x = 3 ;
	y = 2 ;
	t = UNLIMITED ; // (2 currently)
variables:
	double x(x) ;
		x:units = "m East of reference point" ;
	double y(y) ;
		y:units = "m North of reference point" ;
	double t(t) ;
	double tsoil(t, x, y) ;
		tsoil:missing_value = -9999. ;
		tsoil:default_cellsize = 100. ;
	float other(t, x, y) ;
		other:missing_value = -9999. ;
data:

 x = 1000, 1100, 1200 ;

 y = 5100, 5000 ;

 t = 0, 1 ;

 tsoil =
  1, 4,
  2, 5,
  3, 6,
  11, 14,
  12, 15,
  13, 16 ;

 other =
  0.5, -9999,
  1.5, 2.5,
  3.5, 4.5,
  _, _,
  _, _,
  _, _ ;
}
)");

    const std::string storage = Capture("ncdump -hs '" + file + "'");
    for (const char* line :
         {"\t\tx:_DeflateLevel = 3 ;", "\t\ty:_DeflateLevel = 3 ;", "\t\ttsoil:_DeflateLevel = 3 ;",
          "\t\tother:_DeflateLevel = 3 ;", "\t\t:_Format = \"netCDF-4\" ;"})
        EXPECT_NE(storage.find(line), std::string::npos) << line << "\n" << storage;
    EXPECT_EQ(storage.find("t:_DeflateLevel"), std::string::npos);
    EXPECT_EQ(storage.find("_Shuffle"), std::string::npos);

    // Read back: the variable named after the file, both steps, and the axes as origin.
    NetcdfReaderCache cache(&c.Log());
    std::string name = file;
    NetcdfGrid g = cache.ReadNetcdfGrid(name, 0);
    EXPECT_EQ(g.values, step0);
    name = file + "<tsoil>1";
    g = cache.ReadNetcdfGrid(name, 0);
    EXPECT_EQ(g.values, step1);
    EXPECT_EQ(g.rows, 2);
    EXPECT_EQ(g.columns, 3);
    EXPECT_EQ(g.timeSteps, 2);
    EXPECT_EQ(g.xOrigin, 1000);
    EXPECT_EQ(g.yOrigin, 5000);
    EXPECT_EQ(g.cellSize, 100);
    EXPECT_TRUE(g.hasMissingValue);
    EXPECT_EQ(g.missingValue, -9999);
    name = file + "<other>0";
    EXPECT_EQ(cache.ReadNetcdfGrid(name, 0).values,
              (std::vector<double>{0.5, -9999, 1.5, 2.5, 3.5, 4.5}));
    ExpectConsole(c, "");
}

// What the writer writes, the reader gives back with every bit: a state written as netCDF is
// read by the restart, which must go on as the unbroken run does. Zeros keep their sign (a -0
// read as +0 changes the sign of the products made of it), in both widths and under a scale
// factor alone; an offset of its own moves a -0 as it moves any value.
TEST(NetcdfReader, ValuesComeBackWithEveryBit)
{
    // The bits of each value, which tell -0 from +0 where == does not.
    auto bits = [](const std::vector<double>& values)
    {
        std::vector<std::uint64_t> b(values.size());
        std::memcpy(b.data(), values.data(), values.size() * sizeof(double));
        return b;
    };
    TempDir dir;
    CapturedLog c;
    NetcdfWriter writer(&c.Log());
    NetcdfReaderCache cache(&c.Log());
    // Two rows, three columns, in column order: signed zeros, the nodata value, a subnormal.
    const std::vector<double> values{-0.0, 0.0, -9999, 2.5, -4.9e-324, -1.0 / 3};
    std::string name = dir.File("doubles.grd.nc");
    writer.WriteNetcdfGrid(true, values.data(), nullptr, name, "doubles", -9999, 100, 2, 3);
    EXPECT_EQ(bits(cache.ReadNetcdfGrid(name, 0).values), bits(values));

    const std::vector<float> singles{-0.0f, 0.0f, -9999.0f, 2.5f, -1.0e-45f, -1.0f / 3};
    name = dir.File("floats.grd.nc");
    writer.WriteNetcdfGrid(false, nullptr, singles.data(), name, "floats", -9999, 100, 2, 3);
    EXPECT_EQ(bits(cache.ReadNetcdfGrid(name, 0).values),
              bits(std::vector<double>(singles.begin(), singles.end())));

    struct Case
    {
        const char* name;
        const char* attributes;
        std::vector<double> values; // of the stored -0, 0, 1
    };
    const std::vector<Case> cases = {
        {"scale factor 2", "    v:scale_factor = 2. ;\n", {-0.0, 0.0, 2}},
        {"scale factor 1, offset 0",
         "    v:scale_factor = 1. ;\n    v:add_offset = 0. ;\n",
         {-0.0, 0.0, 1}},
        {"offset 5", "    v:add_offset = 5. ;\n", {5, 5, 6}},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        const std::string file = dir.File("scaled" + std::to_string(&k - cases.data()) + ".nc");
        MakeNetcdf(file, std::string("netcdf a {\ndimensions:\n  x = 3 ;\n  y = 1 ;\n  t = 1 ;\n"
                                     "variables:\n  double v(t, y, x) ;\n") +
                             k.attributes + "data:\n  v = -0., 0., 1. ;\n}\n");
        name = file + "<v>0";
        EXPECT_EQ(bits(cache.ReadNetcdfGrid(name, 0).values), bits(k.values));
    }
    ExpectConsole(c, "");
}

// Latitudes and longitudes are copied when handed over and written into every file created
// afterwards; single precision changes only the data variable's type.
TEST(NetcdfWriter, LatitudesLongitudesAndSinglePrecision)
{
    TempDir dir;
    CapturedLog c;
    NetcdfWriter writer(&c.Log());
    std::vector<double> lat{50.5, 50.25, 50.5, 50.25, 50.5, 50.25};
    std::vector<double> lon{10, 10, 10.5, 10.5, 11, 11};
    writer.SetLatitudes(lat);
    writer.SetLongitudes(lon);
    lat.assign(6, -1.0);
    lon.assign(6, -1.0);
    const std::vector<float> values{1, 2, 3, 4, 5, 6};
    const std::string a = dir.File("a.asc.nc");
    const std::string b = dir.File("b.asc.nc");
    writer.WriteNetcdfGrid(false, nullptr, values.data(), a, "a", -9999, 1, 2, 3);
    writer.WriteNetcdfGrid(false, nullptr, values.data(), b, "b", -9999, 1, 2, 3);
    ExpectConsole(c, "");

    EXPECT_EQ(Capture("ncdump -h '" + a + "'"), R"(netcdf a.asc {
dimensions:
	x = 3 ;
	y = 2 ;
	t = UNLIMITED ; // (1 currently)
variables:
	double x(x) ;
		x:units = "m East of reference point" ;
	double y(y) ;
		y:units = "m North of reference point" ;
	double t(t) ;
	double lat(x, y) ;
		lat:units = "degrees north" ;
	double lon(x, y) ;
		lon:units = "degrees east" ;
	float a(t, x, y) ;
		a:missing_value = -9999. ;
		a:default_cellsize = 1. ;
}
)");
    const std::string data = Capture("ncdump -v lat,lon '" + b + "'");
    const std::string expected = R"(data:

 lat =
  50.5, 50.25,
  50.5, 50.25,
  50.5, 50.25 ;

 lon =
  10, 10,
  10.5, 10.5,
  11, 11 ;
}
)";
    EXPECT_NE(data.find(expected), std::string::npos) << data;
    const std::string storage = Capture("ncdump -hs '" + b + "'");
    EXPECT_NE(storage.find("\t\tlat:_DeflateLevel = 3 ;"), std::string::npos) << storage;
    EXPECT_NE(storage.find("\t\tlon:_DeflateLevel = 3 ;"), std::string::npos) << storage;
}

// The first write of a run replaces whatever file has the name; a new writer (a new run) starts
// the file again.
TEST(NetcdfWriter, FirstWriteOfARunReplacesTheFile)
{
    TempDir dir;
    CapturedLog c;
    const std::string file = dir.File("q.grd.nc");
    WriteFile(file, "not a netCDF file");
    const std::vector<double> values{1, 2};
    {
        NetcdfWriter writer(&c.Log());
        writer.WriteNetcdfGrid(true, values.data(), nullptr, file, "q", -9999, 1, 1, 2);
        writer.WriteNetcdfGrid(true, values.data(), nullptr, file, "q", -9999, 1, 1, 2);
    }
    EXPECT_NE(Capture("ncdump -h '" + file + "'").find("t = UNLIMITED ; // (2 currently)"),
              std::string::npos);
    NetcdfWriter writer(&c.Log());
    writer.WriteNetcdfGrid(true, values.data(), nullptr, file, "q", -9999, 1, 1, 2);
    EXPECT_NE(Capture("ncdump -h '" + file + "'").find("t = UNLIMITED ; // (1 currently)"),
              std::string::npos);
    ExpectConsole(c, "");
}

TEST(NetcdfWriter, FailuresWithTheirEntries)
{
    TempDir dir;
    const std::vector<double> values{1, 2, 3, 4, 5, 6};
    const std::string e = EntryEnd();
    const std::string tooLong = dir.File(std::string(2400, 'n'));
    const std::string removed = dir.File("removed.nc");
    struct Case
    {
        const char* name;
        std::string file;
        std::string variable;
        std::function<void(NetcdfWriter&)> before;
        std::string console;
        bool exact; // else the library's text follows
    };
    const std::vector<Case> cases = {
        {"folder missing", dir.File("none/a.nc"), "a", [](NetcdfWriter&) {},
         "error creating " + dir.File("none/a.nc") + " for writing in netCDF: ", false},
        {"file removed between two writes", removed, "a",
         [&](NetcdfWriter& w)
         {
             w.WriteNetcdfGrid(true, values.data(), nullptr, removed, "a", -9999, 1, 2, 3);
             fs::remove(removed);
         },
         "error creating " + removed + " for writing in netCDF: ", false},
        {"variable named like an axis", dir.File("x.nc"), "x", [](NetcdfWriter&) {},
         "error creating " + dir.File("x.nc") + " for writing in netCDF: ", false},
        {"latitudes of another grid", dir.File("l.nc"), "l",
         [](NetcdfWriter& w) {
             w.SetLatitudes({50, 51});
         },
         "error creating " + dir.File("l.nc") +
             " for writing in netCDF: latitudes hold 2 values, the grid has 6 cells" + e,
         true},
        {"name longer than the buffers", tooLong, "a", [](NetcdfWriter&) {},
         "error creating " + tooLong + " for writing in netCDF: name longer than 2400 characters" +
             e,
         true},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        CapturedLog c;
        NetcdfWriter writer(&c.Log());
        k.before(writer);
        EXPECT_CODE(errc::NetcdfAccess, writer.WriteNetcdfGrid(true, values.data(), nullptr, k.file,
                                                               k.variable, -9999, 1, 2, 3));
        if (k.exact)
            ExpectConsole(c, k.console);
        else
            ExpectConsoleStart(c, k.console);
    }
}
