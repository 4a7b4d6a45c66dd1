// Stack reading: the four forms read back, the domain checks, damaged files, and each process
// left with its band. Files lie in a folder shared by all processes; the first process writes
// them.

#include "core/errors.h"
#include "core/gridread.h"
#include "core/modelobject.h"
#include "core/transport.h"
#include "tests/core/console_text.h"
#include "tests/core/grid_fixtures.h"
#include "tests/support/test_support.h"

#include <cstdio>
#include <vector>

using gridtest::Bytes;
using gridtest::ReaderObject;

namespace
{
const int kLevels = 1; // highest level index of the test stacks

// Level l of cell (r, c) of the test stacks.
double Value(int r, int c, int l)
{
    return 100 * r + 10 * c + l + 0.5;
}

// The cell values in file order: rows, columns, levels.
std::vector<double> FileValues(int nrows, int ncols, int levels)
{
    std::vector<double> v;
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
            for (int l = 0; l <= levels; ++l)
                v.push_back(Value(r, c, l));
    return v;
}

std::string TextStack(double cs, const std::vector<double>& values, int levels = kLevels)
{
    char header[512];
    std::snprintf(header, sizeof header,
                  "stack_ncols\t%lf\nnrows\t%lf\nxll\t%lf\nyll\t%lf\ncs\t%lf\nnodata\t%lf\n"
                  "cnt\t%lf\nmin\t%lf\nmax\t%lf\nsum\t%lf\naverage\t%lf\nnumlevels\t%lf\n",
                  4.0, 3.0, 1000.0, 2000.0, cs, -9999.0, 0.0, 0.0, 0.0, 0.0, 0.0, double(levels));
    std::string out = header;
    for (double v : values)
    {
        char line[64];
        std::snprintf(line, sizeof line, "%lg\n", v);
        out += line;
    }
    return out;
}

template <class T>
std::string BinaryStack(double xll, double cs, double nodata, double levels,
                        const std::vector<double>& values)
{
    std::vector<T> all = {4, 3, T(xll), 2000, T(cs), T(nodata), 0, 0, 0, 0, 0, T(levels)};
    for (double v : values)
        all.push_back(T(v));
    return Bytes(all);
}

// Writes the files on the first process; every process then sees them.
void WriteShared(const std::vector<std::pair<std::string, std::string>>& files)
{
    if (transport::Rank() == 0)
        for (const auto& [path, bytes] : files)
            WriteFile(path, bytes);
    transport::Barrier();
}

// Reads a stack collectively; the code thrown, or 0.
int Read(ReaderObject& o, const std::string& name, Stack& stack, int& levels,
         bool wholeOnFirst = false)
{
    try
    {
        levels = o.ReadStack(name, stack, wholeOnFirst);
    }
    catch (int code)
    {
        return code;
    }
    return 0;
}
} // namespace

TEST(StackRead, EveryFormReadsBack)
{
    TempDir dir(true);
    CapturedLog c;
    const std::vector<double> values = FileValues(3, 4, kLevels);
    std::string cdl = "netcdf s {\ndimensions:\n x = 4 ;\n y = 3 ;\n time = 2 ;\nvariables:\n"
                      " double x(x) ;\n double y(y) ;\n double s(time, y, x) ;\n"
                      "  s:missing_value = -1. ;\ndata:\n x = 1000, 1100, 1200, 1300 ;\n"
                      " y = 2200, 2100, 2000 ;\n s = ";
    for (int l = 0; l <= kLevels; ++l)
        for (int r = 1; r <= 3; ++r)
            for (int col = 1; col <= 4; ++col)
                cdl += std::to_string(r == 2 && col == 3 && l == 1 ? -1.0 : Value(r, col, l)) +
                       (l == kLevels && r == 3 && col == 4 ? " ;\n}\n" : ", ");
    WriteShared({{dir.File("s.txt"), TextStack(100, values)},
                 {dir.File("s.dbl"), BinaryStack<double>(1000, 100, -9999, kLevels, values)},
                 {dir.File("s.flt"), BinaryStack<float>(1000.75, 100, -9999, kLevels, values)}});
    if (transport::Rank() == 0)
        gridtest::MakeNetcdf(dir.File("s.nc"), cdl);
    transport::Barrier();

    for (const char* name : {"s.txt", "s.dbl", "s.flt", "s.nc"})
    {
        SCOPED_TRACE(name);
        ReaderObject o(&c.Log(), dir.Path() + "/");
        Stack s = nullptr;
        int levels = -5;
        ASSERT_EQ(Read(o, name, s, levels), 0);
        EXPECT_EQ(levels, kLevels);
        const ModelDomain& d = o.Domain();
        for (int r = d.firstRow; r <= d.lastRow; ++r)
            for (int col = 1; col <= 4; ++col)
                for (int l = 0; l <= kLevels; ++l)
                {
                    const bool missing =
                        std::string(name) == "s.nc" && r == 2 && col == 3 && l == 1;
                    EXPECT_EQ(s[r][col][l], missing ? -9999 : Value(r, col, l))
                        << r << " " << col << " " << l;
                }
        o.FreeMatrix3D(s, d.firstRow, d.lastRow);
    }
}

// A single stack of fewer than 12 values is shorter than a header of 12 doubles; it is still
// recognised by its float header.
TEST(StackRead, SmallSingleStack)
{
    TempDir dir(true);
    CapturedLog c;
    std::vector<float> file = {1, 1, 1000, 2000, 100, -9999, 0, 0, 0, 0, 0, 3, 1, 2, 3, 4};
    WriteShared({{dir.File("small.flt"), Bytes(file)}});
    ReaderObject o(&c.Log(), dir.Path() + "/");
    ModelDomain d = o.Domain();
    d.ncols = 1;
    d.nrows = 1;
    d.lastRow = 1;
    o.SetDomain(d);
    Stack s = nullptr;
    int levels = -5;
    ASSERT_EQ(Read(o, "small.flt", s, levels), 0);
    EXPECT_EQ(levels, 3);
    EXPECT_EQ(std::vector<double>(s[1][1], s[1][1] + 4), (std::vector<double>{1, 2, 3, 4}));
    o.FreeMatrix3D(s, 1, 1);
}

TEST(StackRead, RefusedFiles)
{
    TempDir dir(true);
    const std::vector<double> values = FileValues(3, 4, kLevels);
    const std::string path = dir.File("bad");
    auto last35 = [](const std::string& p) { return LastCharacters(p, 35); };
    struct Case
    {
        const char* name;
        std::string bytes;
        int code;
        std::string message; // @ stands for the path
    };
    std::string notStack = TextStack(100, values);
    notStack[0] = 'S';
    const std::vector<Case> cases = {
        {"text not beginning with \"stack\"", notStack, errc::GridFileFormat,
         "Error: could not recognize file format (ascii, single float or double float) for "
         "stack @"},
        {"binary with nodata 0", BinaryStack<double>(1000, 100, 0, kLevels, values),
         errc::GridFileFormat,
         "Error: could not recognize file format (ascii, single float or double float) for "
         "stack @"},
        {"shorter than any header", "0123456789", errc::GridFileFormat, "error reading from @"},
        {"text header ends", "stack_ncols 4\nnrows 3\n", errc::GridFileFormat,
         "error reading from @"},
        {"negative level count", BinaryStack<double>(1000, 100, -9999, -1, values),
         errc::GridFileFormat, "error reading from @"},
        {"double rows short",
         BinaryStack<double>(1000, 100, -9999, kLevels, FileValues(2, 4, kLevels)),
         errc::GridFileFormat, "error reading double stack @at row 3"},
        {"single rows short",
         BinaryStack<float>(1000, 100, -9999, kLevels, FileValues(2, 4, kLevels)),
         errc::GridFileFormat, "error reading float stack @at row 3"},
        {"huge level count", BinaryStack<double>(1000, 100, -9999, 2e9, values),
         errc::GridFileFormat, "error reading double stack @at row 1"},
        {"text values short",
         TextStack(100, std::vector<double>(values.begin(), values.begin() + 11)),
         errc::GridFileFormat, "error reading ascii stack @at row 2, column 2, level 1"},
        {"cell size differs", BinaryStack<double>(1000.9, 100.5, -9999, kLevels, values),
         errc::StackGeometry,
         "@ has not the specified grid measures (in snow_model)\n " + last35(path) +
             "\n4 4\n3 3\n1000 1000.9\n2000 2000\n100 100.5\n-9999 -9999"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        CapturedLog c;
        WriteShared({{path, k.bytes}});
        ReaderObject o(&c.Log(), dir.Path() + "/");
        Stack s = nullptr;
        int levels = -5;
        EXPECT_EQ(Read(o, "bad", s, levels), k.code);
        EXPECT_EQ(s, nullptr);
        std::string message = k.message;
        message.replace(message.find('@'), 1, path);
        EXPECT_EQ(c.Console(), ConsoleEntries({"reading " + path + " for snow_model...", message}));
        transport::Barrier(); // nobody rewrites the file while another still reads it
    }
}

TEST(StackRead, UnopenableAndNetcdfNames)
{
    TempDir dir(true);
    CapturedLog c;
    ReaderObject o(&c.Log(), dir.Path() + "/");
    Stack s = nullptr;
    int levels = -5;
    EXPECT_EQ(Read(o, "missing.stk", s, levels), errc::GridFileOpen);
    // The name form of netCDF grids is not taken apart: the whole name is the file.
    EXPECT_EQ(Read(o, "s.nc<s>0", s, levels), errc::GridFileOpen);
    EXPECT_EQ(c.Console(), ConsoleEntries({"error opening " + dir.File("missing.stk"),
                                           "error opening " + dir.File("s.nc<s>0")}));
}

TEST(StackRead, NetcdfOfAnotherDomain)
{
    TempDir dir(true);
    CapturedLog c;
    if (transport::Rank() == 0)
        gridtest::MakeNetcdf(dir.File("o.nc"),
                             "netcdf o {\ndimensions:\n x = 4 ;\n y = 3 ;\n time = 2 ;\n"
                             "variables:\n double x(x) ;\n double y(y) ;\n double o(time, y, x) ;\n"
                             "data:\n x = 1100, 1200, 1300, 1400 ;\n y = 2200, 2100, 2000 ;\n"
                             " o = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,\n"
                             "     1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 ;\n}\n");
    transport::Barrier();
    ReaderObject o(&c.Log(), dir.Path() + "/");
    Stack s = nullptr;
    int levels = -5;
    EXPECT_EQ(Read(o, "o.nc", s, levels), errc::StackGeometry);
    const std::string path = dir.File("o.nc");
    EXPECT_EQ(c.Console(),
              ConsoleEntries(
                  {"reading " + path + " for snow_model...",
                   "\nError: " + path + " has not the specified stack measures (in snow_model)\n" +
                       " <--vs.--> " + path + "\n expected ncols: 4 <-> read from stack: 4" +
                       "\n expected nrows: 3 <-> read from stack: 3" +
                       "\n expected xll:   1000 <-> read from stack: 1100" +
                       "\n expected yll:   2000 <-> read from stack: 2000" +
                       "\n expected cs:100 <-> read from stack: 100" +
                       "\n expected levels:-1 <-> read from stack: 2" +
                       "\n\n netCDF stacks that are not meteorologic input data must still match "
                       "the model domain structure as given by the first grid and the soil "
                       "table"}));
}
