// Stack reading: the four forms read back, the domain checks, damaged files, and each process
// left with its band. Files lie in a folder shared by all processes; the first process writes
// them.

#include "core/errors.h"
#include "core/gridio/gridread.h"
#include "core/model/gridpool.h"
#include "core/model/modelobject.h"
#include "core/process/transport.h"
#include "tests/core/grid_fixtures.h"
#include "tests/support/console_text.h"
#include "tests/support/partition.h"
#include "tests/support/test_support.h"

#include <cmath>
#include <cstdio>
#include <vector>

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

std::string TextStack(int ncols, int nrows, double cs, const std::vector<double>& values,
                      int levels = kLevels)
{
    char header[512];
    std::snprintf(header, sizeof header,
                  "stack_ncols\t%lf\nnrows\t%lf\nxll\t%lf\nyll\t%lf\ncs\t%lf\nnodata\t%lf\n"
                  "cnt\t%lf\nmin\t%lf\nmax\t%lf\nsum\t%lf\naverage\t%lf\nnumlevels\t%lf\n",
                  double(ncols), double(nrows), 1000.0, 2000.0, cs, -9999.0, 0.0, 0.0, 0.0, 0.0,
                  0.0, double(levels));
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
std::string BinaryStack(int ncols, int nrows, double xll, double cs, double nodata, double levels,
                        const std::vector<double>& values)
{
    std::vector<T> all = {T(ncols), T(nrows), T(xll), 2000, T(cs), T(nodata),
                          0,        0,        0,      0,    0,     T(levels)};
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

// Every form read back with a cell partition: each process holds its band, with the file's
// values in its own cells (all cells of the band after a parallel read, and on the first
// process); after a scatter the other cells of its band (other owners', outside the zone grid)
// hold nodata in every level. With whole on first the first process keeps all rows. The
// threaded build holds the whole stack.
TEST(StackRead, EveryFormReadsBackOnItsOwners)
{
    if (!gridtest::HasOwnerLayout())
        GTEST_SKIP() << "owner layouts exist for 1 to 4 processes";
    TempDir dir(true);
    gridtest::PartitionedReader reader(dir.Path() + "/");
    ReaderObject& o = reader.object;
    const HandPartition& part = reader.partition;
    const int nrows = 5, ncols = 6, rank = transport::Rank();
    const std::vector<double> values = FileValues(nrows, ncols, kLevels);
    std::string cdl =
        "netcdf s {\ndimensions:\n x = 6 ;\n y = 5 ;\n time = 2 ;\nvariables:\n"
        " double x(x) ;\n double y(y) ;\n double s(time, y, x) ;\n"
        "  s:missing_value = -1. ;\ndata:\n x = 1000, 1100, 1200, 1300, 1400, 1500 ;\n"
        " y = 2400, 2300, 2200, 2100, 2000 ;\n s = ";
    for (int l = 0; l <= kLevels; ++l)
        for (int r = 1; r <= nrows; ++r)
            for (int col = 1; col <= ncols; ++col)
                cdl += std::to_string(r == 4 && col == 3 && l == 1 ? -1.0 : Value(r, col, l)) +
                       (l == kLevels && r == nrows && col == ncols ? " ;\n}\n" : ", ");
    WriteShared(
        {{dir.File("s.txt"), TextStack(6, 5, 100, values)},
         {dir.File("s.dbl"), BinaryStack<double>(6, 5, 1000, 100, -9999, kLevels, values)},
         {dir.File("s.flt"), BinaryStack<float>(6, 5, 1000.75, 100, -9999, kLevels, values)},
         {dir.File("s0.txt"), TextStack(6, 5, 100, FileValues(nrows, ncols, 0), 0)}});
    if (rank == 0)
        MakeNetcdf(dir.File("s.nc"), cdl);
    transport::Barrier();

    const ModelDomain& d = o.Domain();
    for (bool whole : {false, true})
        for (const char* name : {"s.txt", "s.dbl", "s.flt", "s.nc", "s0.txt"})
        {
            SCOPED_TRACE(std::string(name) + (whole ? ", whole on first" : ""));
            const std::string file = name;
            Stack s = nullptr;
            int levels = -5;
            ASSERT_EQ(Read(o, name, s, levels, whole), 0);
            const int n = file == "s0.txt" ? 0 : kLevels;
            EXPECT_EQ(levels, n);
            const bool binary = file == "s.dbl" || file == "s.flt";
            const bool full = rank == 0 || (binary && !whole && transport::IsDistributed());
            const int first = rank == 0 && whole ? 1 : d.firstRow;
            const int last = rank == 0 && whole ? nrows : d.lastRow;
            for (int r = 1; r <= nrows; ++r)
            {
                ASSERT_EQ(s[r] != nullptr, r >= first && r <= last) << "row " << r;
                for (int col = 1; r >= first && r <= last && col <= ncols; ++col)
                    for (int l = 0; l <= n; ++l)
                    {
                        double want = Value(r, col, l);
                        if (file == "s.nc" && r == 4 && col == 3 && l == 1)
                            want = -9999;
                        if (!full && part.Owner(r, col) != rank)
                            want = -9999;
                        EXPECT_EQ(s[r][col][l], want) << r << " " << col << " " << l;
                    }
            }
            o.FreeMatrix3D(s, first, last);
        }
}

// A stack read and written back keeps its bytes at every process count: the state a run writes
// and the next one reads. Cells outside the zone grid hold nodata in the file; after a scatter
// (text form, or whole on first as the firn stack is read) the process whose stretch of the
// binary file holds them must write them as nodata, not as zero.
TEST(StackRead, ReadAndWrittenBackKeepsTheFile)
{
    if (!gridtest::HasOwnerLayout())
        GTEST_SKIP() << "owner layouts exist for 1 to 4 processes";
    TempDir dir(true);
    gridtest::PartitionedReader reader(dir.Path() + "/");
    ReaderObject& o = reader.object;
    const HandPartition& part = reader.partition;
    const int nrows = 5, ncols = 6, levels = 2;
    std::vector<double> values;
    for (int r = 1; r <= nrows; ++r)
        for (int col = 1; col <= ncols; ++col)
            for (int l = 0; l <= levels; ++l)
                values.push_back(part.Owner(r, col) < 0 ? -9999 : Value(r, col, l));
    const std::string binary = BinaryStack<double>(ncols, nrows, 1000, 100, -9999, levels, values);
    WriteShared({{dir.File("s.dbl"), binary},
                 {dir.File("s.txt"), TextStack(ncols, nrows, 100, values, levels)}});
    for (bool whole : {false, true})
        for (const char* name : {"s.txt", "s.dbl"})
        {
            SCOPED_TRACE(std::string(name) + (whole ? ", whole on first" : ""));
            Stack s = nullptr;
            int n = -5;
            ASSERT_EQ(Read(o, name, s, n, whole), 0);
            ASSERT_EQ(n, levels);
            o.WriteStack(dir.File("back.stk"), s, n, false, true, false);
            transport::Barrier();
            EXPECT_TRUE(ReadFile(dir.File("back.stk")) == binary);
            transport::Barrier();
            const bool all = transport::Rank() == 0 && whole;
            o.FreeMatrix3D(s, all ? 1 : o.Domain().firstRow, all ? nrows : o.Domain().lastRow);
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
    std::string notStack = TextStack(4, 3, 100, values);
    notStack[0] = 'S';
    const std::vector<Case> cases = {
        {"text not beginning with \"stack\"", notStack, errc::GridFileFormat,
         "Error: could not recognize file format (ascii, single float or double float) for "
         "stack @"},
        {"binary with nodata 0", BinaryStack<double>(4, 3, 1000, 100, 0, kLevels, values),
         errc::GridFileFormat,
         "Error: could not recognize file format (ascii, single float or double float) for "
         "stack @"},
        {"shorter than any header", "0123456789", errc::GridFileFormat, "error reading from @"},
        {"text header ends", "stack_ncols 4\nnrows 3\n", errc::GridFileFormat,
         "error reading from @: line 3 of the stack header is missing"},
        {"text header word without its number", "stack_ncols 4\nnrows 3\nxllcorner none\n",
         errc::GridFileFormat,
         "error reading from @: line 3 of the stack header (\"xllcorner\") holds no number after "
         "its word"},
        {"negative level count", BinaryStack<double>(4, 3, 1000, 100, -9999, -1, values),
         errc::GridFileFormat,
         "error reading from @: the stack header's level count -1 (its 12th value) is no count of "
         "levels"},
        {"double rows short",
         BinaryStack<double>(4, 3, 1000, 100, -9999, kLevels, FileValues(2, 4, kLevels)),
         errc::GridFileFormat, "error reading double stack @ at row 3"},
        {"single rows short",
         BinaryStack<float>(4, 3, 1000, 100, -9999, kLevels, FileValues(2, 4, kLevels)),
         errc::GridFileFormat, "error reading float stack @ at row 3"},
        {"huge level count", BinaryStack<double>(4, 3, 1000, 100, -9999, 2e9, values),
         errc::GridFileFormat, "error reading double stack @ at row 1"},
        {"text values short",
         TextStack(4, 3, 100, std::vector<double>(values.begin(), values.begin() + 11)),
         errc::GridFileFormat, "error reading ascii stack @ at row 2, column 2, level 1"},
        {"cell size differs", BinaryStack<double>(4, 3, 1000.9, 100.5, -9999, kLevels, values),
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
        MakeNetcdf(dir.File("o.nc"),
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

// Values that are not finite numbers, and headers whose corner, cell size or nodata value is not
// finite, are refused with code 22 (not taken for another domain).
TEST(StackRead, NonFiniteValuesAndHeaders)
{
    TempDir dir(true);
    const std::string path = dir.File("bad");
    std::vector<double> values = FileValues(3, 4, kLevels);
    std::vector<double> nan = values;
    nan[(4 + 2) * 2 + 1] = NAN; // row 2, column 3, level 1
    std::vector<double> inf = values;
    inf[0] = HUGE_VAL;
    std::string textInf = TextStack(4, 3, 100, values);
    textInf.replace(textInf.rfind("\n", textInf.size() - 2) + 1, std::string::npos, "inf\n");
    struct Case
    {
        const char* name;
        std::string bytes;
        std::string message; // @ stands for the path
    };
    const std::string header =
        "error reading from @ (corner, cell size or nodata value not finite)";
    const std::vector<Case> cases = {
        {"double NaN", BinaryStack<double>(4, 3, 1000, 100, -9999, kLevels, nan),
         "not a finite value in stack @ at row 2, column 3, level 1"},
        {"single infinity", BinaryStack<float>(4, 3, 1000, 100, -9999, kLevels, inf),
         "not a finite value in stack @ at row 1, column 1, level 0"},
        {"text inf", textInf, "not a finite value in stack @ at row 3, column 4, level 1"},
        {"cell size NaN", BinaryStack<double>(4, 3, 1000, NAN, -9999, kLevels, values), header},
        {"corner infinite", BinaryStack<double>(4, 3, HUGE_VAL, 100, -9999, kLevels, values),
         header},
        {"text cell size 0", TextStack(4, 3, 0, values), header},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        CapturedLog c;
        WriteShared({{path, k.bytes}});
        ReaderObject o(&c.Log(), dir.Path() + "/");
        Stack s = nullptr;
        int levels = -5;
        EXPECT_EQ(Read(o, "bad", s, levels), errc::GridFileFormat);
        EXPECT_EQ(s, nullptr);
        std::string message = k.message;
        message.replace(message.find('@'), 1, path);
        EXPECT_EQ(c.Console(), ConsoleEntries({"reading " + path + " for snow_model...", message}));
        transport::Barrier();
    }
}
