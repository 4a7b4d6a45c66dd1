// Grid reading: the five file forms, recognition, the regular/irregular test, resampling,
// damaged files, the open retries, and the distribution among processes.
//
// Tests of one process's reading use the local flag (every process reads alone, in its own
// scratch folder); the distributed tests share one folder and a hand-made partition.

#include "core/errors.h"
#include "core/gridio/gridread.h"
#include "core/gridio/gridreader.h"
#include "core/gridio/resample.h"
#include "core/memory_handling.h"
#include "core/model/gridpool.h"
#include "core/model/modelobject.h"
#include "core/process/parallel.h"
#include "core/process/transport.h"
#include "tests/core/grid_fixtures.h"
#include "tests/support/console_text.h"
#include "tests/support/partition.h"
#include "tests/support/test_support.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

using gridtest::ReaderObject;
using gridtest::Rows;

namespace
{
// Reads name with the local and whole-on-first flags into a new grid (every process alone).
Grid ReadLocal(ReaderObject& o, const std::string& name, int fillCode = 0)
{
    Grid g = nullptr;
    o.ReadGrid(name, g, {.fillCode = fillCode, .wholeOnFirst = true, .local = true});
    return g;
}

// The value of a GIF palette index under the default conversion: f1 exp(x1 i) up to the
// threshold 127, f2 exp(x2 i) up to 250 (both pairs 8.916787e-5 and 0.0767528404), 0 stays 0,
// 251..255 are nodata.
double GifValue(int index)
{
    if (index == 0)
        return 0;
    if (index > 250)
        return kNodata;
    return 8.916787e-5 * std::exp(0.0767528404 * index);
}

// Palette indices of the 4 x 3 model grid, north to south; both conversion laws, their limits
// and nodata (255, 251).
const std::vector<int> kIndices = {0, 10, 50, 100, 127, 128, 200, 250, 255, 251, 1, 30};

std::string Number(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Values as text, four to a line.
std::string TextOf(const std::vector<double>& values)
{
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i)
        out += Number(values[i]) + ((i % 4 == 3) ? "\n" : " ");
    return out;
}
} // namespace

TEST(GridRead, RecognisesFormsFromFirstBytes)
{
    TempDir dir;
    struct Case
    {
        const char* name;
        std::string bytes;
        GridFileForm form;
    };
    const std::string doubleGrid = gridtest::BinaryGrid<double>(1, 1, 0, 0, 1, -9999, {5});
    const std::string singleGrid = gridtest::BinaryGrid<float>(1, 1, 0, 0, 1, -9999, {5});
    const std::vector<Case> cases = {
        {"classic netCDF", std::string("CDF\x01", 4) + "rest", GridFileForm::Netcdf},
        {"netCDF-4", std::string("\x89HDF\r\n\x1a\n", 8), GridFileForm::Netcdf},
        {"CDF before a zero byte", std::string("CDF\0", 4), GridFileForm::Netcdf},
        {"text, lower case", "ncols 4\n", GridFileForm::Text},
        {"text, upper case", "NCOLS 4\n", GridFileForm::Text},
        {"text, mixed case", "Ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\n", GridFileForm::Unknown},
        {"binary double", doubleGrid, GridFileForm::BinaryDouble},
        {"binary single", singleGrid, GridFileForm::BinarySingle},
        {"binary double with nodata 0", gridtest::BinaryGrid<double>(1, 1, 0, 0, 1, 0, {5}),
         GridFileForm::Unknown},
        {"GIF", "GIF89a\x01\x00\x01\x00", GridFileForm::Gif},
        {"three bytes", "CDF", GridFileForm::Netcdf},
        {"two bytes", "CD", GridFileForm::Unknown},
        {"empty", "", GridFileForm::Unknown},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        const std::string path = dir.File("f");
        WriteFile(path, k.bytes);
        FileHandle file(std::fopen(path.c_str(), "rb"));
        ASSERT_TRUE(file);
        EXPECT_EQ(RecogniseGridFile(file.get()), k.form);
    }
}

// Numbers are scanned as "%lf" scans them, across the reader's buffer refills.
TEST(GridRead, TextNumbersScanLikeScanf)
{
    TempDir dir;
    struct Case
    {
        const char* name;
        std::string text;
        std::vector<double> numbers; // read until the first that does not convert
    };
    std::string many;
    std::vector<double> manyNumbers;
    for (int i = 0; i < 40000; ++i) // several buffers
    {
        many += std::to_string(i) + ".25" + (i % 7 ? " " : "\r\n\t");
        manyNumbers.push_back(i + 0.25);
    }
    const std::vector<Case> cases = {
        {"signs and exponents", " +5 -2.5e-1\n1E3 .5", {5, -0.25, 1000, 0.5}},
        {"hexadecimal and infinity", "0x10 1e999 -inf", {16, HUGE_VAL, -HUGE_VAL}},
        {"a tail stops the next number", "1.5abc 7", {1.5}},
        {"a comma stops too", "2,5", {2}},
        {"nothing", "  \n", {}},
        {"many", many, manyNumbers},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        WriteFile(dir.File("n"), k.text);
        FileHandle file(std::fopen(dir.File("n").c_str(), "rb"));
        TextNumberReader text(file.get());
        std::vector<double> got;
        double v;
        while (text.NextNumber(v))
            got.push_back(v);
        EXPECT_EQ(got, k.numbers);
    }
}

TEST(GridRead, RegularFilesMatchTheDomainInWholeUnits)
{
    ModelDomain d;
    d.ncols = 4;
    d.nrows = 3;
    d.xllcorner = 1000.4;
    d.yllcorner = 2000;
    d.cellsize = 100;
    d.nodata = -9999;
    struct Case
    {
        const char* name;
        ReadHeader header;
        bool regular;
    };
    // Corners are compared after the reader floored them.
    const std::vector<Case> cases = {
        {"equal", {0, 4, 3, 1000, 2000, 100, -9999}, true},
        {"fractional ncols", {0, 4.9, 3.2, 1000, 2000, 100, -9999}, true},
        {"other corner", {0, 4, 3, 999, 2000, 100, -9999}, false},
        {"cell size 100.0001", {0, 4, 3, 1000, 2000, 100.0001, -9999}, false},
        {"cell size one rounding unit above 100",
         {0, 4, 3, 1000, 2000, 100.00000000000001, -9999},
         true},
        {"cell size one rounding unit below 100",
         {0, 4, 3, 1000, 2000, 99.999999999999986, -9999},
         true},
        {"more columns", {0, 5, 3, 1000, 2000, 100, -9999}, false},
        {"nodata 0", {0, 4, 3, 1000, 2000, 100, 0}, false},
        {"nodata -99999", {0, 4, 3, 1000, 2000, 100, -99999}, true},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(IsRegularGrid(k.header, d), k.regular);
    }
}

// A grid of netCDF or GIF whose geometry is the model's within the rounding of its digits is
// copied cell for cell, not resampled: the cell size to a relative 1e-9, the corner to a
// millionth of a cell.
TEST(GridRead, CellCopyWithinRounding)
{
    struct Case
    {
        const char* name;
        long cols, rows;
        double x, y, cellSize;
        bool copy;
    };
    const std::vector<Case> cases = {
        {"equal", 60, 40, 600000, 200000, 250, true},
        {"cell size 250.00000000000003", 60, 40, 600000, 200000, 250.00000000000003, true},
        {"corner a ten-millionth of a cell off", 60, 40, 600000.000025, 200000, 250, true},
        {"corner a thousandth of a cell off", 60, 40, 600000.25, 200000, 250, false},
        {"cell size 250.001", 60, 40, 600000, 200000, 250.001, false},
        {"one column more", 61, 40, 600000, 200000, 250, false},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(IsCellCopy(k.cols, k.rows, k.x, k.y, k.cellSize, 600000, 200000, 250, 60, 40),
                  k.copy);
    }
}

// One model grid given as text, binary double, binary single, netCDF and GIF gives the same
// values; a text grid whose corner differs only after the decimal point is regular.
TEST(GridRead, FiveFormsGiveTheSameGrid)
{
    TempDir dir;
    CapturedLog c;
    std::vector<double> expected;
    for (int i : kIndices)
        expected.push_back(GifValue(i));

    WriteFile(dir.File("grid.asc"), "ncols 4\nnrows 3\nxllcorner 1000.5\nyllcorner 2000.25\n"
                                    "cellsize 100\nNODATA_value -9999\n" +
                                        TextOf(expected));
    WriteFile(dir.File("grid.dbl"),
              gridtest::BinaryGrid<double>(4, 3, 1000, 2000, 100, -9999, expected));
    WriteFile(dir.File("grid.flt"),
              gridtest::BinaryGrid<float>(4, 3, 1000, 2000, 100, -9999, expected));
    std::string cdlValues;
    for (std::size_t i = 0; i < expected.size(); ++i)
        cdlValues += (i ? ", " : "") + Number(expected[i]);
    MakeNetcdf(dir.File("grid.nc"), "netcdf grid {\ndimensions:\n x = 4 ;\n y = 3 ;\n"
                                    " time = 1 ;\nvariables:\n double x(x) ;\n"
                                    " double y(y) ;\n double grid(time, y, x) ;\n"
                                    "  grid:missing_value = -9999. ;\ndata:\n"
                                    " x = 1050, 1150, 1250, 1350 ;\n"
                                    " y = 2250, 2150, 2050 ;\n grid = " +
                                        cdlValues + " ;\n}\n");
    gridtest::MakeGif(dir.File("grid.gif"), 4, 3, kIndices);

    struct Case
    {
        const char* name;
        double tolerance; // relative
    };
    const std::vector<Case> cases = {{"grid.asc", 1e-15},   {"grid.dbl", 0},
                                     {"grid.flt", 1e-7},    {"grid.nc", 0},
                                     {"grid.nc<grid>0", 0}, {"grid.gif", 1e-14}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        ReaderObject o(&c.Log(), dir.Path() + "/");
        // The image's cells are the model's (its corner on the model's): no interpolation.
        if (std::string(k.name) == "grid.gif")
            o.SetSourceGeometry(nullptr, 1000, 2000, 100);
        Grid g = ReadLocal(o, k.name);
        ASSERT_NE(g, nullptr);
        for (int r = 1; r <= 3; ++r)
            for (int col = 1; col <= 4; ++col)
            {
                const double want = expected[static_cast<std::size_t>((r - 1) * 4 + col - 1)];
                EXPECT_NEAR(g[r][col], want, std::fabs(want) * k.tolerance)
                    << "row " << r << " column " << col;
            }
        o.FreeMatrix(g, 1, 3, 4);
    }
    EXPECT_EQ(c.Console(), "");
}

// Numbers are taken in order whatever the line breaks; the header words are not checked; the
// file's nodata value becomes the model's.
TEST(GridRead, TextValuesAndForeignNodata)
{
    TempDir dir;
    CapturedLog c;
    // Header words in any case, line ends of either kind, an empty line between rows and none
    // after the last.
    WriteFile(dir.File("t.asc"), "NCOLS 4\r\nNROWS 3\r\nXLLCORNER 1000\nyllcorner 2000\n"
                                 "CellSize 100\nNODATA_value -99999\n"
                                 "1 2.5e1 -3 4\r\n\r\n5 -99999 7 8\n9\t10 -99999 12");
    ReaderObject o(&c.Log(), dir.Path() + "/");
    Grid g = ReadLocal(o, "t.asc");
    EXPECT_EQ(Rows(g, 1, 3, 4), (std::vector<std::vector<double>>{
                                    {1, 25, -3, 4}, {5, kNodata, 7, 8}, {9, 10, kNodata, 12}}));
    EXPECT_EQ(o.Header()[6], -99999);
    o.FreeMatrix(g, 1, 3, 4);
}

// Without the allocate flag the caller's grid is filled in place and stays the caller's.
TEST(GridRead, FillsTheCallersGrid)
{
    TempDir dir;
    CapturedLog c;
    WriteFile(dir.File("g.dbl"),
              gridtest::BinaryGrid<double>(4, 3, 1000, 2000, 100, -9999,
                                           {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    ReaderObject o(&c.Log(), dir.Path() + "/");
    Grid mine = o.matrix(1, 3, 4, 3);
    Grid g = mine;
    o.ReadGrid("g.dbl", g,
               {.allocate = false, .logFill = true, .wholeOnFirst = true, .local = true});
    EXPECT_EQ(g, mine);
    EXPECT_EQ(Rows(mine, 1, 3, 4),
              (std::vector<std::vector<double>>{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}));
    EXPECT_EQ(c.Console(), ConsoleEntry("reading " + dir.File("g.dbl") + " for snow_model..."));
    o.FreeMatrix(mine, 1, 3, 4);
}

// Damaged files and headers fail with code 22 and the reader's texts; nothing is read past a
// file's end and nothing is allocated from a damaged header.
TEST(GridRead, DamagedFilesFailWithCode22)
{
    TempDir dir;
    const std::string header = "ncols 4\nnrows 3\nxllcorner 1000\nyllcorner 2000\ncellsize 100\n"
                               "nodata_value -9999\n";
    std::vector<double> twelve = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::string shortSingleHeader =
        Bytes(std::vector<float>{4, 3, 1000, 2000, 100, -9999, 0, 0, 0, 0, 0});
    struct Case
    {
        const char* name;
        std::string bytes;
        std::string message; // after "FATAL: "; @ stands for the path
    };
    const std::vector<Case> cases = {
        {"unknown form", "Ncols 4\n",
         "could not recognise file format (neither ascii, nor single, double, or GIF) for @ (its "
         "first bytes: \"Ncols 4\\n\"; a text grid begins with \"ncols\")"},
        {"text grid behind a byte-order mark", "\xEF\xBB\xBFncols 4\n",
         "could not recognise file format (neither ascii, nor single, double, or GIF) for @ (it "
         "begins with a UTF-8 byte-order mark before its text: save the text grid without one)"},
        {"text header value 3", "ncols 4\nnrows 3\nxllcorner abc\n",
         "error reading ascii value #3 from @"},
        {"text header ends", "ncols 4\nnrows", "error reading ascii value #2 from @"},
        {"text cells end", header + "1 2 3 4\n5\n",
         "error reading ascii grid @ in ASCII-Format in row 2, col 2"},
        {"text cell not a number", header + "1 2 3 4\n5 x 7 8\n",
         "error reading ascii grid @ in ASCII-Format in row 2, col 2"},
        // One line per row: a row of another length, or a row more, is named with its count.
        {"text row with a value too many", header + "1 2 3 4 5\n6 7 8 9\n10 11 12 13\n",
         "error reading ascii grid @: row 1 holds 5 values, the header's ncols is 4"},
        {"text row with a value too few", header + "1 2 3 4\n5 6 7\n8 9 10 11 12\n13 14 15 16\n",
         "error reading ascii grid @: row 2 holds 3 values, the header's ncols is 4"},
        {"text row more than nrows", header + "1 2 3 4\n5 6 7 8\n9 10 11 12\n13 14 15 16\n",
         "error reading ascii grid @: more rows than the header's nrows 3 (row 4 holds 4 values)"},
        {"text header word misspelt", "ncolz 4\nnrows 3\nxllcorner 1000\n",
         "error reading ascii value #1 from @: the header word \"ncolz\" where \"ncols\" belongs"},
        {"text header words in another order",
         "ncols 4\nnrows 3\nyllcorner 2000\nxllcorner 1000\ncellsize 100\nnodata_value -9\n",
         "error reading ascii value #3 from @: the header word \"yllcorner\" where \"xllcorner\" "
         "belongs"},
        {"text regular, far too short", header + "1 2 3 4\n",
         "error reading ascii grid @ in ASCII-Format in row 2, col 1"},
        {"text ncols negative",
         "ncols -4\nnrows 3\nxllcorner 1000\nyllcorner 2000\n"
         "cellsize 100\nnodata_value -9999\n1\n",
         "error reading ascii value #1 from @"},
        {"text ncols too large",
         "ncols 1e12\nnrows 3\nxllcorner 1000\nyllcorner 2000\n"
         "cellsize 100\nnodata_value -9999\n1\n",
         "error reading ascii value #1 from @"},
        {"text cell size 0",
         "ncols 2\nnrows 3\nxllcorner 1000\nyllcorner 2000\n"
         "cellsize 0\nnodata_value -9999\n1 2 3 4 5 6\n",
         "error reading ascii value #5 from @"},
        {"text irregular, far too short",
         "ncols 100000\nnrows 100000\nxllcorner 1000\n"
         "yllcorner 2000\ncellsize 10\nnodata_value -9999\n"
         "1 2 3 4 5 6\n",
         "error reading ascii grid @ in ASCII-Format in row 1, col 7"},
        {"double header short", Bytes(std::vector<double>{4, 3, 1000, 2000, 100, -9999, 0}),
         "error reading double value from the header of @"},
        {"double cells short",
         gridtest::BinaryGrid<double>(4, 3, 1000, 2000, 100, -9999, {1, 2, 3, 4, 5, 6, 7, 8, 9}),
         "error reading double grid @"},
        {"double irregular, far too short",
         gridtest::BinaryGrid<double>(1e6, 1e6, 1000, 2000, 10, -9999, twelve),
         "error reading (irregular) float  grid @"},
        {"double nrows NaN", gridtest::BinaryGrid<double>(4, NAN, 1000, 2000, 10, -9999, twelve),
         "error reading double value #2 from the header of @"},
        {"single header short", shortSingleHeader,
         "error reading double value #12 from the header of @"},
        {"single cells short", gridtest::BinaryGrid<float>(4, 3, 1000, 2000, 100, -9999, {1, 2, 3}),
         "error reading double grid @"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        CapturedLog c;
        WriteFile(dir.File("bad"), k.bytes);
        ReaderObject o(&c.Log(), dir.Path() + "/");
        Grid g = nullptr;
        EXPECT_CODE(errc::GridFileFormat, g = ReadLocal(o, "bad"));
        EXPECT_EQ(g, nullptr);
        std::string message = k.message;
        message.replace(message.find('@'), 1, dir.File("bad"));
        EXPECT_EQ(c.Console(), ConsoleEntry(message));
    }
}

TEST(GridRead, NullGridWithoutAllocation)
{
    TempDir dir;
    CapturedLog c;
    WriteFile(dir.File("g.dbl"), gridtest::BinaryGrid<double>(4, 3, 1000, 2000, 100, -9999,
                                                              std::vector<double>(12, 1)));
    ReaderObject o(&c.Log(), dir.Path() + "/");
    Grid g = nullptr;
    EXPECT_CODE(errc::GridFileFormat,
                o.ReadGrid("g.dbl", g, 0, false, false, 0, false, true, true, false));
    EXPECT_EQ(c.Console(), ConsoleEntry("error reading grid " + dir.File("g.dbl") +
                                        " no memory allocated (pointer given to function is "
                                        "NULL)"));
}

// A file that cannot be opened is tried six times, 200 ms apart.
TEST(GridRead, OpenRetriesThenCode21)
{
    TempDir dir;
    CapturedLog c;
    ReaderObject o(&c.Log(), dir.Path() + "/");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_CODE(errc::GridFileOpen, ReadLocal(o, "missing.asc"));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 1.0);
    const std::string path = dir.File("missing.asc");
    auto entries = [&](const std::string& wait)
    {
        std::vector<std::string> texts;
        for (int r = 5; r >= 1; --r)
            texts.push_back("error opening " + path + ". Will try again in " + wait +
                            " ms... (retriesleft = " + std::to_string(r) + ")");
        texts.push_back("still error opening " + path + " - no retry.");
        return ConsoleEntries(texts);
    };
    EXPECT_EQ(c.Console(), entries("200"));

    // The wait is a parameter of the opener.
    CapturedLog quick;
    EXPECT_CODE(errc::GridFileOpen, OpenGridFileWithRetries(&quick.Log(), path, 1));
    EXPECT_EQ(quick.Console(), entries("1"));
}

TEST(GridRead, NetcdfOfAnotherSizeWithoutSourceGeometry)
{
    TempDir dir;
    CapturedLog c;
    MakeNetcdf(dir.File("small.nc"),
               "netcdf small {\ndimensions:\n x = 2 ;\n y = 1 ;\n time = 1 ;\n"
               "variables:\n double small(time, y, x) ;\ndata:\n small = 1, 2 ;\n}\n");
    ReaderObject o(&c.Log(), dir.Path() + "/");
    EXPECT_CODE(errc::GridFileFormat, ReadLocal(o, "small.nc"));
    EXPECT_EQ(c.Console(),
              ConsoleEntry("error assigning cell values from a netCDF file to Talvo grids from "
                           "file " +
                           dir.File("small.nc") +
                           ". number of columns (2) and/or rows (1) in nc-file not matching "
                           "those in Talvo (4 and 3 resp.).\n If the error occurs in "
                           "interpolation method 9, please define xllcorner, yllcorner and "
                           "cellsize in the x-, y- and z header rows of the input file for "
                           "interpolation"));
}

// What the grid and stack writers write, the readers read back (text values keep six
// significant digits).
TEST(GridRead, WrittenFilesReadBack)
{
    TempDir dir(true);
    CapturedLog c;
    ReaderObject o(&c.Log(), dir.Path() + "/");
    Grid g = o.matrix(1, 3, 4, 3);
    Stack s = o.AllocMatrix3D(1, 3, 1, 4, 1, 3);
    for (int r = 1; r <= 3; ++r)
        for (int col = 1; col <= 4; ++col)
        {
            g[r][col] = r * 10.25 + col;
            s[r][col][0] = -r * 1.5;
            s[r][col][1] = col * 2.75;
        }
    g[2][3] = kNodata;
    struct Case
    {
        const char* name;
        bool text, doubleValues;
    };
    for (const Case& k :
         {Case{"w.asc", true, false}, Case{"w.dbl", false, true}, Case{"w.flt", false, false}})
    {
        SCOPED_TRACE(k.name);
        o.WriteGrid(dir.File(k.name), g, k.text, k.doubleValues, false); // first process only
        transport::Barrier();
        Grid back = ReadLocal(o, k.name);
        EXPECT_EQ(Rows(back, 1, 3, 4), Rows(g, 1, 3, 4));
        o.FreeMatrix(back, 1, 3, 4);
    }
    o.WriteStack(dir.File("w.stk"), s, 1, true, false, false);
    Stack back = nullptr;
    EXPECT_EQ(o.ReadStack("w.stk", back, true), 1);
    if (transport::Rank() == 0)
    {
        for (int r = 1; r <= 3; ++r)
            for (int col = 1; col <= 4; ++col)
                EXPECT_EQ(std::vector<double>(back[r][col], back[r][col] + 2),
                          std::vector<double>(s[r][col], s[r][col] + 2));
    }
    o.FreeMatrix3D(back, 1, 3);
    o.FreeMatrix3D(s, 1, 3);
    o.FreeMatrix(g, 1, 3, 4);
}

// With a cell partition: a regular binary grid without nodata treatment is read by every process
// for its own rows; a text grid's rows are scanned in shares by every process and gathered on the
// first; every other grid is read by the first process; the first process then scatters. Every
// way gives the owners the file's values (and the threaded build the whole grid); the first
// process keeps its band unless it asks for the whole grid, and is the only one to keep a grid
// read for it alone; halo rows are completed by the exchange.
TEST(GridReadDistributed, EveryWayGivesTheOwnersTheirCells)
{
    if (!gridtest::HasOwnerLayout())
        GTEST_SKIP() << "owner layouts exist for 1 to 4 processes";
    TempDir dir(true);
    gridtest::PartitionedReader reader(dir.Path() + "/");
    ReaderObject& o = reader.object;
    const HandPartition& part = reader.partition;
    const int nrows = 5, ncols = 6, rank = transport::Rank();
    auto value = [](int r, int col) { return r * 10 + col + 0.5; };
    std::vector<double> cells;
    for (int r = 1; r <= nrows; ++r)
        for (int col = 1; col <= ncols; ++col)
            cells.push_back(value(r, col));
    if (rank == 0)
    {
        WriteFile(dir.File("g.dbl"),
                  gridtest::BinaryGrid<double>(6, 5, 1000, 2000, 100, -9999, cells));
        WriteFile(dir.File("g.flt"),
                  gridtest::BinaryGrid<float>(6, 5, 1000, 2000, 100, -9999, cells));
        std::string text = "ncols 6\nnrows 5\nxllcorner 1000\nyllcorner 2000\ncellsize 100\n"
                           "nodata_value -9999\n";
        for (std::size_t i = 0; i < cells.size(); ++i)
            text += Number(cells[i]) + ((i + 1) % ncols == 0 ? "\n" : " ");
        WriteFile(dir.File("g.asc"), text);
        // The same cells with blank lines, CR LF line ends and a row continued past a line end
        // after a vertical tab.
        std::string odd = "ncols 6\nnrows 5\nxllcorner 1000\nyllcorner 2000\ncellsize 100\n"
                          "nodata_value -9999\n\n";
        for (std::size_t i = 0; i < cells.size(); ++i)
            odd += Number(cells[i]) + ((i + 1) % ncols == 0 ? "\r\n\n" : i == 15 ? " \v\n" : " ");
        WriteFile(dir.File("odd.asc"), odd);
    }
    transport::Barrier();

    struct Case
    {
        const char* name;
        const char* file;
        int fillCode; // 3: read by the first process without nodata treatment
        bool wholeOnFirst, halo;
        bool parallel;          // in the distributed builds
        bool firstOnly = false; // the other processes keep nothing
    };
    const std::vector<Case> cases = {
        {"binary double, own rows", "g.dbl", 0, false, false, true},
        {"binary single, own rows", "g.flt", 0, false, false, true},
        {"binary double, scattered", "g.dbl", 3, false, false, false},
        {"text, scattered", "g.asc", 0, false, false, false},
        {"binary double, own rows and halo", "g.dbl", 0, false, true, true},
        {"text, scattered, halo exchanged", "g.asc", 0, false, true, false},
        {"binary double, whole on the first process", "g.dbl", 0, true, false, false},
        {"text, whole on the first process", "g.asc", 0, true, false, false},
        {"text with blank lines and continued lines, halo", "odd.asc", 0, false, true, false},
        {"text, the first process only", "odd.asc", 0, true, false, false, true},
        {"binary double, the first process only", "g.dbl", 0, true, false, false, true},
    };
    const ModelDomain& d = o.Domain();
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        Grid g = nullptr;
        o.ReadGrid(k.file, g,
                   {.fillCode = k.fillCode,
                    .wholeOnFirst = k.wholeOnFirst,
                    .halo = k.halo,
                    .firstOnly = k.firstOnly});
        if (k.firstOnly && rank != 0)
        {
            EXPECT_EQ(g, nullptr);
            continue;
        }
        int first = d.firstRow, last = d.lastRow;
        if (k.halo)
        {
            first = std::max(1, first - 1);
            last = std::min(nrows, last + 1);
        }
        if (rank == 0 && k.wholeOnFirst)
        {
            first = 1;
            last = nrows;
        }
        const bool full = (k.parallel && transport::IsDistributed()) || rank == 0;
        for (int r = 1; r <= nrows; ++r)
        {
            ASSERT_EQ(g[r] != nullptr, r >= first && r <= last) << "row " << r;
            for (int col = 1; r >= first && r <= last && col <= ncols; ++col)
            {
                // A halo strip may span cells outside the zone grid: they take the sender's
                // value, whatever it holds there.
                if (k.halo && part.Owner(r, col) < 0)
                    continue;
                const bool mine = part.Owner(r, col) == rank || (k.halo && part.InHalo(r, col));
                EXPECT_EQ(g[r][col], full || mine ? value(r, col) : kNodata)
                    << "row " << r << " column " << col;
            }
        }
        o.FreeMatrix(g, first, last, ncols);
    }

    // A failure of the first process's read is a failure of every process.
    if (rank == 0)
        WriteFile(dir.File("short.asc"), "ncols 6\nnrows 5\nxllcorner 1000\nyllcorner 2000\n"
                                         "cellsize 100\nnodata_value -9999\n1 2 3\n");
    transport::Barrier();
    for (const char* name : {"short.asc", "missing.asc"})
    {
        SCOPED_TRACE(name);
        Grid g = nullptr;
        EXPECT_CODE(std::string(name) == "short.asc" ? errc::GridFileFormat : errc::GridFileOpen,
                    o.ReadGrid(name, g, GridReadOptions{}));
        EXPECT_EQ(g, nullptr);
    }
}

// A text grid of another cell size is resampled onto the model grid from its own corner: every
// model cell is sampled at its centre between the centres of the file's cells (between the
// outer centres and the file's edge the outer cells). File cells of 200 m: 10 20 / 30 40,
// centres at x 1100 and 1300, y 2300 and 2100. A netCDF grid with a set source geometry (the centre of its lower left cell)
// is resampled alike.
TEST(GridRead, IrregularGridsAreResampled)
{
    TempDir dir;
    CapturedLog c;
    WriteFile(dir.File("coarse.asc"), "ncols 2\nnrows 2\nxllcorner 1000.6\nyllcorner 2000\n"
                                      "cellsize 200\nnodata_value -9999\n10 20\n30 40\n");
    MakeNetcdf(dir.File("coarse.nc"),
               "netcdf coarse {\ndimensions:\n x = 2 ;\n y = 2 ;\n time = 1 ;\n"
               "variables:\n double coarse(time, y, x) ;\ndata:\n"
               " coarse = 30, 40, 10, 20 ;\n}\n"); // no y axis: stored south to north
    // Model centres x = 1050 (west of the file's first centre), 1150, 1250, 1350 (east of its
    // last); row 1 at y = 2250, three quarters of the way from the file's row 2 to its row 1,
    // row 2 at 2150, row 3 at 2050 (south of the file's last centre).
    const std::vector<std::vector<double>> expected = {
        {15, 17.5, 22.5, 25}, {25, 27.5, 32.5, 35}, {30, 32.5, 37.5, 40}};
    for (const char* name : {"coarse.asc", "coarse.nc"})
    {
        SCOPED_TRACE(name);
        ReaderObject o(&c.Log(), dir.Path() + "/");
        if (std::string(name) == "coarse.nc")
            o.SetSourceGeometry(nullptr, 1100, 2100, 200);
        Grid g = ReadLocal(o, name);
        EXPECT_EQ(Rows(g, 1, 3, 4), expected);
        o.FreeMatrix(g, 1, 3, 4);
    }
    // Each read is announced once, with both geometries.
    std::vector<std::string> warnings;
    for (const char* name : {"coarse.asc", "coarse.nc"})
        warnings.push_back(
            "the grid " + dir.File(name) +
            " (corner 1000, 2000, cell size 200, 2 x 2 cells) does not have the model's "
            "geometry (corner 1000, 2000, cell size 100, 4 x 3 cells): it is resampled "
            "(bilinearly; code grids by the nearest cell), and model cells it does not cover get "
            "nodata");
    EXPECT_EQ(c.Console(), ConsoleEntries(warnings));
    if (transport::Rank() == 0)
    {
        // Of level 2 (WARNING) in the diagnostics file.
        EXPECT_NE(c.CloseAndReadXml().find("<line level=\"2\" description= \"the grid " +
                                           dir.File("coarse.asc")),
                  std::string::npos);
    }
}

// A grid that does not cover every model cell gives nodata there, never its edge values; a code
// grid, whatever its file form, takes the file's cell that holds the model cell's centre, never
// an interpolated code. File
// cells of 200 m from (1100, 2000): 10 20 / 30 40 cover x 1100..1500, y 2000..2400; the model's
// 4 x 3 cells of 100 m from (1000, 2000) have their centres at x 1050..1350 and y 2050..2250.
TEST(GridRead, ResampledGridsGiveNodataOutsideAndCodesTheNearestCell)
{
    TempDir dir;
    CapturedLog c;
    WriteFile(dir.File("shifted.asc"), "ncols 2\nnrows 2\nxllcorner 1100\nyllcorner 2000\n"
                                       "cellsize 200\nnodata_value -9999\n10 20\n30 40\n");
    ReaderObject o(&c.Log(), dir.Path() + "/");
    Grid g = ReadLocal(o, "shifted.asc");
    // Bilinear between the centres (x 1200, 1400; y 2300, 2100), the outer cells up to the
    // file's edge; column 1 (centre x 1050) lies west of the file: nodata, not an edge value.
    EXPECT_EQ(Rows(g, 1, 3, 4), (std::vector<std::vector<double>>{{kNodata, 15, 17.5, 22.5},
                                                                  {kNodata, 25, 27.5, 32.5},
                                                                  {kNodata, 30, 32.5, 37.5}}));
    o.FreeMatrix(g, 1, 3, 4);
    // The same cells as a text, a netCDF (source geometry: the centre of the lower left cell; no
    // y axis, stored south to north) and a GIF file (its corner; palette indices 10 20 30 40).
    MakeNetcdf(dir.File("shifted.nc"), "netcdf shifted {\ndimensions:\n x = 2 ;\n y = 2 ;\n"
                                       " time = 1 ;\nvariables:\n double shifted(time, y, x) ;\n"
                                       "data:\n shifted = 30, 40, 10, 20 ;\n}\n");
    gridtest::MakeGif(dir.File("shifted.gif"), 2, 2, {10, 20, 30, 40});
    for (const char* name : {"shifted.asc", "shifted.nc", "shifted.gif"})
    {
        SCOPED_TRACE(name);
        const std::string file = name;
        ReaderObject reader(&c.Log(), dir.Path() + "/");
        if (file == "shifted.nc")
            reader.SetSourceGeometry(nullptr, 1200, 2100, 200);
        if (file == "shifted.gif")
            reader.SetSourceGeometry(nullptr, 1100, 2000, 200);
        auto code = [&](int i) { return file == "shifted.gif" ? GifValue(i) : i; };
        Grid codes = nullptr;
        reader.ReadGrid(name, codes, {.wholeOnFirst = true, .local = true, .codes = true});
        EXPECT_EQ(Rows(codes, 1, 3, 4),
                  (std::vector<std::vector<double>>{{kNodata, code(10), code(10), code(20)},
                                                    {kNodata, code(30), code(30), code(40)},
                                                    {kNodata, code(30), code(30), code(40)}}));
        reader.FreeMatrix(codes, 1, 3, 4);
    }
}

// Without a set source geometry a GIF image lies at the corner (255000, -160000) with cells of
// 1000 m; these values are kept, and the image, far from the model's cells, covers none of them
// (nodata, not its one value). A damaged image fails with code 22.
TEST(GridRead, GifDefaultsAndDamage)
{
    TempDir dir;
    CapturedLog c;
    gridtest::MakeGif(dir.File("one.gif"), 1, 1, {10});
    ReaderObject o(&c.Log(), dir.Path() + "/");
    Grid g = ReadLocal(o, "one.gif");
    EXPECT_EQ(o.SourceX(), 255000);
    EXPECT_EQ(o.SourceY(), -160000);
    EXPECT_EQ(o.SourceCellSize(), 1000);
    for (int r = 1; r <= 3; ++r)
        for (int col = 1; col <= 4; ++col)
            EXPECT_DOUBLE_EQ(g[r][col], kNodata);
    o.FreeMatrix(g, 1, 3, 4);

    // The 1 x 1 image is resampled onto 4 x 3 cells: announced.
    const std::string warning = "the grid " + dir.File("one.gif") +
                                " (corner 255000, -160000, cell size 1000, 1 x 1 cells)";
    const std::size_t before = c.Console().size();
    if (transport::Rank() == 0)
    {
        EXPECT_EQ(c.Console().substr(0, warning.size()), warning);
    }

    WriteFile(dir.File("bad.gif"), std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00\x21\x77", 15));
    EXPECT_CODE(errc::GridFileFormat, ReadLocal(o, "bad.gif"));
    const std::string start = "error reading GIF " + dir.File("bad.gif") + " (";
    if (transport::Rank() == 0)
    {
        EXPECT_EQ(c.Console().substr(before, start.size()), start) << c.Console();
    }
}

// Cells that are not finite numbers (NaN, infinity, in text and in both binary forms) are
// refused, naming the file and the first such cell; the model has a nodata value for missing
// data.
TEST(GridRead, NonFiniteCellsAreRefused)
{
    TempDir dir;
    const std::string header = "ncols 4\nnrows 3\nxllcorner 1000\nyllcorner 2000\ncellsize 100\n"
                               "nodata_value -9999\n";
    std::vector<double> cells = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    auto with = [&](std::size_t at, double v)
    {
        std::vector<double> out = cells;
        out[at] = v;
        return out;
    };
    struct Case
    {
        const char* name;
        std::string bytes;
        const char* cell; // "row r, col c"
    };
    const std::vector<Case> cases = {
        {"text nan", header + "1 2 3 4\n5 nan 7 8\n9 10 11 12\n", "row 2, col 2"},
        {"text -inf", header + "1 2 3 4\n5 6 7 8\n9 10 11 -inf\n", "row 3, col 4"},
        {"text overflowing number", header + "1 2 1e999 4\n5 6 7 8\n9 10 11 12\n", "row 1, col 3"},
        {"irregular text NaN",
         "ncols 2\nnrows 2\nxllcorner 1000\nyllcorner 2000\ncellsize 200\n"
         "nodata_value -9999\n1 2\nNAN 4\n",
         "row 2, col 1"},
        {"double NaN", gridtest::BinaryGrid<double>(4, 3, 1000, 2000, 100, -9999, with(5, NAN)),
         "row 2, col 2"},
        {"double infinity",
         gridtest::BinaryGrid<double>(4, 3, 1000, 2000, 100, -9999, with(11, HUGE_VAL)),
         "row 3, col 4"},
        {"single NaN", gridtest::BinaryGrid<float>(4, 3, 1000, 2000, 100, -9999, with(0, NAN)),
         "row 1, col 1"},
        {"single infinity",
         gridtest::BinaryGrid<float>(4, 3, 1000, 2000, 100, -9999, with(6, -HUGE_VAL)),
         "row 2, col 3"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        CapturedLog c;
        WriteFile(dir.File("bad"), k.bytes);
        ReaderObject o(&c.Log(), dir.Path() + "/");
        Grid g = nullptr;
        EXPECT_CODE(errc::GridFileFormat, g = ReadLocal(o, "bad"));
        EXPECT_EQ(g, nullptr);
        EXPECT_EQ(c.Console(),
                  ConsoleEntry("not a finite value in grid " + dir.File("bad") + " in " + k.cell));
    }
}

// A run of digits longer than the reader's longest number is refused whole, never split into
// two values (which would shift every later cell); the longest number is still read.
TEST(GridRead, OverlongNumbersAreRefusedWhole)
{
    TempDir dir;
    const std::size_t longest = TextNumberReader::kLongestNumber;
    const std::string fits = std::string(longest - 3, '0') + "1.5";
    const std::string tooLong = "0." + std::string(longest - 1, '0') + "1";
    WriteFile(dir.File("n"), fits + " " + tooLong + " 7");
    FileHandle file(std::fopen(dir.File("n").c_str(), "rb"));
    TextNumberReader text(file.get());
    double v = 0;
    EXPECT_TRUE(text.NextNumber(v));
    EXPECT_EQ(v, 1.5);
    EXPECT_FALSE(text.NextNumber(v));

    // In a grid of 12 cells given 11 values and a 100000-digit number in the middle.
    CapturedLog c;
    WriteFile(dir.File("g.asc"), "ncols 4\nnrows 3\nxllcorner 1000\nyllcorner 2000\n"
                                 "cellsize 100\nnodata_value -9999\n1 2 3 4\n5 " +
                                     std::string(100000, '7') + " 7 8\n9 10 11\n");
    ReaderObject o(&c.Log(), dir.Path() + "/");
    EXPECT_CODE(errc::GridFileFormat, ReadLocal(o, "g.asc"));
    EXPECT_EQ(c.Console(), ConsoleEntry("error reading ascii grid " + dir.File("g.asc") +
                                        " in ASCII-Format in row 2, col 2: not a number"));
}

// The cells of a text grid: the rows are found in one pass and scanned apart, on the threads.
// Hand-worked cases of the line rules (blank lines skipped, a line end after a vertical tab or
// form feed continues the row, a word split by the scan), then the row-by-row read of the file
// through the buffered reader as reference on random texts, at 1 and 8 threads; the large text
// goes to the thread team.
TEST(GridRead, TextRowsScannedApartReadAsRowByRow)
{
    struct Case
    {
        const char* name;
        std::string text; // two rows of two values
        std::vector<double> values;
        TextRowsRead outcome;
    };
    auto failed = [](int row, bool stopped, std::size_t found)
    {
        TextRowsRead o;
        o.failedRow = row;
        o.stopped = stopped;
        o.found = found;
        return o;
    };
    TextRowsRead more;
    more.moreRows = true;
    more.moreStopped = true;
    more.moreFound = 1;
    const std::vector<Case> cases = {
        {"plain", "1 2\n3 4\n", {1, 2, 3, 4}, {}},
        {"blank lines, CR LF, no last line end", "\n\n 1 2 \r\n\r\n\t3 4", {1, 2, 3, 4}, {}},
        {"vertical tab continues the row", "1\v\n2\n3 4\n", {1, 2, 3, 4}, {}},
        {"form feed continues the row", "1 2\f \n3\n4 5\n", {}, failed(1, false, 3)},
        {"a split word", "1-2\n3 4\n", {1, -2, 3, 4}, {}},
        {"white space after the last row", "1 2\n3 4\n \r\n\t", {1, 2, 3, 4}, {}},
        {"no number", "1 2\n3 x\n", {}, failed(2, true, 1)},
        // The word that is no number is the first ("1.5abc"), not its tail.
        {"a number with a tail", "1.5abc 2\n3 4\n", {}, failed(1, true, 0)},
        {"short row", "1 2\n3\n", {}, failed(2, false, 1)},
        {"missing row", "1 2\n", {}, failed(2, false, 0)},
        {"first failure in row order", "1 2 3\n4 x\n", {}, failed(1, false, 3)},
        {"more rows", "1 2\n3 4\n\n 5 y\n", {1, 2, 3, 4}, more},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        std::vector<double> cells(4, -1);
        std::vector<double*> starts = {nullptr, cells.data(), cells.data() + 2};
        TextNumberReader text(k.text.data(), k.text.size());
        const TextRowsRead got = ReadTextRows(text, starts, 2, 2);
        EXPECT_EQ(got.failedRow, k.outcome.failedRow);
        EXPECT_EQ(got.stopped, k.outcome.stopped);
        EXPECT_EQ(got.found, k.outcome.found);
        EXPECT_EQ(got.moreRows, k.outcome.moreRows);
        EXPECT_EQ(got.moreStopped, k.outcome.moreStopped);
        EXPECT_EQ(got.moreFound, k.outcome.moreFound);
        if (!k.values.empty())
        {
            EXPECT_EQ(cells, k.values);
        }
    }

    // Random texts of numbers, odd words and every kind of white space.
    const std::vector<std::string> words = {"1", "-2.5", "3e2", "0x1p3", "nan", "7e999",
                                            "x", "4,5",  "1-2", ".5",    "+6",  "9"};
    const std::vector<std::string> gaps = {" ", "\t", "\n", "\r\n", "\v", "\f", "  \n\n", " \v\n"};
    std::mt19937 random(20261214);
    auto makeText = [&](int rows, int cols, int oddOneIn)
    {
        std::string text;
        for (int r = 0; r < rows; ++r)
        {
            for (int c = 0; c < cols; ++c)
            {
                const bool odd = random() % static_cast<unsigned>(oddOneIn) == 0;
                text += odd ? words[random() % words.size()] : std::to_string(random() % 1000);
                text += c + 1 < cols ? (odd ? gaps[random() % gaps.size()] : " ") : "\n";
            }
            if (random() % static_cast<unsigned>(oddOneIn) == 0)
                text += gaps[random() % gaps.size()];
        }
        return text;
    };
    struct Shape
    {
        int rows;
        int cols;
        int oddOneIn; // one word or gap in this many is odd
        int texts;
    };
    const Shape shapes[] = {{3, 3, 3, 300}, {5, 4, 12, 300}, {3000, 40, 200000, 3}};
    TempDir dir;
    for (int threads : {1, 8})
    {
#ifdef _OPENMP
        const int keep = omp_get_max_threads();
        omp_set_num_threads(threads);
#endif
        parallel_detail::TeamLatency().store(-1.0);
        for (const Shape& shape : shapes)
            for (int t = 0; t < shape.texts; ++t)
            {
                const std::string text = makeText(shape.rows, shape.cols, shape.oddOneIn);
                SCOPED_TRACE(text.substr(0, 200));
                const std::size_t count = static_cast<std::size_t>(shape.cols);
                const std::size_t cells = static_cast<std::size_t>(shape.rows) * count;
                std::vector<double> apart(cells, -1);
                std::vector<double> byRow(cells, -1);
                std::vector<double*> apartStarts = {nullptr};
                std::vector<double*> byRowStarts = {nullptr};
                for (int r = 0; r < shape.rows; ++r)
                {
                    apartStarts.push_back(apart.data() + static_cast<std::size_t>(r) * count);
                    byRowStarts.push_back(byRow.data() + static_cast<std::size_t>(r) * count);
                }
                // The large texts through a file (several buffers of the reader), the small ones
                // from memory.
                const bool large = shape.rows > 100;
                if (large)
                    WriteFile(dir.File("t"), text);
                FileHandle file(large ? std::fopen(dir.File("t").c_str(), "rb") : nullptr);
                FileHandle again(large ? std::fopen(dir.File("t").c_str(), "rb") : nullptr);
                auto open = [&](std::FILE* f)
                {
                    return f ? std::make_unique<TextNumberReader>(f)
                             : std::make_unique<TextNumberReader>(text.data(), text.size());
                };
                const TextRowsRead got =
                    ReadTextRows(*open(file.get()), apartStarts, shape.rows, count);

                // Row by row through one reader, up to the first failure.
                const std::unique_ptr<TextNumberReader> readerHeld = open(again.get());
                TextNumberReader& reader = *readerHeld;
                TextRowsRead want;
                for (int r = 1; r <= shape.rows && want.failedRow == 0; ++r)
                {
                    bool stopped = false;
                    const std::size_t found = reader.ReadLineValues(
                        byRowStarts[static_cast<std::size_t>(r)], count, stopped);
                    if (stopped || found != count)
                    {
                        want.failedRow = r;
                        want.stopped = stopped;
                        want.found = found;
                    }
                }
                if (want.failedRow == 0 && !reader.AtFileEnd())
                {
                    double first[1];
                    want.moreRows = true;
                    want.moreFound = reader.ReadLineValues(first, 1, want.moreStopped);
                }
                ASSERT_EQ(got.failedRow, want.failedRow);
                ASSERT_EQ(got.stopped, want.stopped);
                ASSERT_EQ(got.found, want.found);
                ASSERT_EQ(got.moreRows, want.moreRows);
                ASSERT_EQ(got.moreStopped, want.moreStopped);
                ASSERT_EQ(got.moreFound, want.moreFound);
                // The rows before a failure hold the same bits (NaN included).
                const std::size_t held = want.failedRow == 0
                                             ? cells
                                             : static_cast<std::size_t>(want.failedRow - 1) * count;
                ASSERT_EQ(std::memcmp(apart.data(), byRow.data(), held * sizeof(double)), 0);
            }
#ifdef _OPENMP
        if (threads > 1)
        {
            EXPECT_GE(parallel_detail::TeamLatency().load(), 0.0) << "no team loop ran";
        }
        omp_set_num_threads(keep);
#endif
    }
}

// Headers whose geometry is finite in every value but not as a whole (an extent beyond the
// largest double, a cell size too small to divide by) are refused in text and binary grids.
TEST(GridRead, HeadersWithoutFiniteGeometryAreRefused)
{
    TempDir dir;
    const std::string extent = "the header of @ gives a grid whose extent is not finite (corner, "
                               "cell size and cell counts)";
    auto text = [](const char* xll, const char* cs)
    {
        return std::string("ncols 2\nnrows 2\nxllcorner ") + xll + "\nyllcorner 2000\ncellsize " +
               cs + "\nnodata_value -9999\n1 2 3 4\n";
    };
    std::vector<double> four = {1, 2, 3, 4};
    struct Case
    {
        const char* name;
        std::string bytes;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"text corner 1e308, cell size 1.7e308", text("1e308", "1.7e308"), extent},
        {"text cell size 1e-320", text("1000", "1e-320"), "error reading ascii value #5 from @"},
        {"text cell size 1e-307", text("1000", "1e-307"), extent},
        {"text cell size inf", text("1000", "inf"), "error reading ascii value #5 from @"},
        {"text corner nan", text("nan", "100"), "error reading ascii value #3 from @"},
        {"text nodata nan",
         "ncols 4\nnrows 3\nxllcorner 1000\nyllcorner 2000\ncellsize 100\nnodata_value nan\n",
         "error reading ascii value #6 from @"},
        {"double corner 1e308, cell size 1.7e308",
         gridtest::BinaryGrid<double>(2, 2, 1e308, 2000, 1.7e308, -9999, four), extent},
        {"double cell size 1e-320",
         gridtest::BinaryGrid<double>(2, 2, 1000, 2000, 1e-320, -9999, four),
         "error reading double value #5 from the header of @"},
        {"double corner -inf",
         gridtest::BinaryGrid<double>(2, 2, 1000, -HUGE_VAL, 100, -9999, four),
         "error reading double value #4 from the header of @"},
        {"single corner inf", gridtest::BinaryGrid<float>(2, 2, HUGE_VAL, 2000, 100, -9999, four),
         "error reading double value #3 from the header of @"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        CapturedLog c;
        WriteFile(dir.File("bad"), k.bytes);
        ReaderObject o(&c.Log(), dir.Path() + "/");
        EXPECT_CODE(errc::GridFileFormat, ReadLocal(o, "bad"));
        std::string message = k.message;
        message.replace(message.find('@'), 1, dir.File("bad"));
        EXPECT_EQ(c.Console(), ConsoleEntry(message));
    }
}

// A text grid's rows are scanned apart on the threads of the first process: a failure anywhere
// is reported as the row-by-row read reports it (the first failure in row order, then rows
// beyond nrows, then values that are not finite), with its row and column, and every process
// fails with code 22.
TEST(GridReadDistributed, TextFailuresAreTheRowByRowReadsOnEveryProcess)
{
    if (!gridtest::HasOwnerLayout())
        GTEST_SKIP() << "owner layouts exist for 1 to 4 processes";
    TempDir dir(true);
    gridtest::PartitionedReader reader(dir.Path() + "/");
    const std::string header = "ncols 6\nnrows 5\nxllcorner 1000\nyllcorner 2000\ncellsize 100\n"
                               "nodata_value -9999\n";
    const std::string row = "1.5 2.5 3.5 4.5 5.5 6.5\n";
    struct Case
    {
        const char* name;
        std::string cells;
        std::string message; // after "FATAL: "; @ stands for the path
    };
    const std::vector<Case> cases = {
        {"no number in the last row", row + row + row + row + "1 2 x 4 5 6\n",
         "error reading ascii grid @ in ASCII-Format in row 5, col 3: not a number"},
        // The word is named at its own column, not at the one after the number it begins with.
        {"a decimal comma", row + row + "1 2 3,5 4 5 6\n" + row + row,
         "error reading ascii grid @ in ASCII-Format in row 3, col 3: not a number"},
        {"a short row before a word that is no number", row + "1 2 3 4 5\n" + row + "1 y\n" + row,
         "error reading ascii grid @: row 2 holds 5 values, the header's ncols is 6"},
        {"a row continued after a vertical tab", row + row + "1 2 3 \v\n4 5 6 7\n" + row + row,
         "error reading ascii grid @: row 3 holds 7 values, the header's ncols is 6"},
        {"a row missing", row + row + row + "\n\n" + row,
         "error reading ascii grid @: row 5 holds 0 values, the header's ncols is 6"},
        {"more rows", row + row + row + row + row + "\n7 8 z\n",
         "error reading ascii grid @: more rows than the header's nrows 5 (row 6 holds 2 values "
         "and a word that is no number)"},
        {"not finite", row + row + row + "1 2 3 4 5 inf\n" + row,
         "not a finite value in grid @ in row 4, col 6"},
        {"a word that is no number before a value that is not finite",
         "1 nan 3 4 5 6\n" + row + row + row + "1 2 3 4 5 6 7\n",
         "error reading ascii grid @: row 5 holds 7 values, the header's ncols is 6"},
    };
    for (const Case& k : cases)
        for (bool wholeOnFirst : {false, true})
        {
            SCOPED_TRACE(std::string(k.name) + (wholeOnFirst ? ", whole on the first" : ""));
            const std::size_t before = reader.log.Console().size();
            if (transport::Rank() == 0)
                WriteFile(dir.File("bad.asc"), header + k.cells);
            transport::Barrier();
            Grid g = nullptr;
            EXPECT_CODE(errc::GridFileFormat,
                        reader.object.ReadGrid("bad.asc", g, {.wholeOnFirst = wholeOnFirst}));
            EXPECT_EQ(g, nullptr);
            if (transport::Rank() == 0)
            {
                std::string message = k.message;
                message.replace(message.find('@'), 1, dir.File("bad.asc"));
                EXPECT_EQ(reader.log.Console().substr(before), ConsoleEntry(message));
            }
            transport::Barrier();
        }
}

// A NaN in a band read by its own process (a parallel read in the distributed builds) ends the
// read on every process with the same code and message.
TEST(GridReadDistributed, NonFiniteCellInABandFailsEverywhere)
{
    if (!gridtest::HasOwnerLayout())
        GTEST_SKIP() << "owner layouts exist for 1 to 4 processes";
    TempDir dir(true);
    gridtest::PartitionedReader reader(dir.Path() + "/");
    std::vector<double> cells(30, 1.5);
    cells[4 * 6 + 2] = NAN; // row 5, column 3
    if (transport::Rank() == 0)
        WriteFile(dir.File("n.dbl"),
                  gridtest::BinaryGrid<double>(6, 5, 1000, 2000, 100, -9999, cells));
    transport::Barrier();
    Grid g = nullptr;
    EXPECT_CODE(errc::GridFileFormat, reader.object.ReadGrid("n.dbl", g, GridReadOptions{}));
    EXPECT_EQ(g, nullptr);
    if (transport::Rank() == 0)
    {
        EXPECT_EQ(reader.log.Console(), ConsoleEntry("not a finite value in grid " +
                                                     dir.File("n.dbl") + " in row 5, col 3"));
    }
}

// The reader works without a model object: a memory_handling owner, a domain and no exchange.
TEST(GridRead, ReaderAloneReadsGridsAndStacks)
{
    TempDir dir;
    CapturedLog c;
    WriteFile(dir.File("g.flt"),
              gridtest::BinaryGrid<float>(4, 3, 1000, 2000, 100, -9999,
                                          {1, 2, 3, 4, 5, -9999, 7, 8, 9, 10, 11, 12}));
    WriteFile(dir.File("s.stk"), "stack_ncols 4\nnrows 3\nxll 1000\nyll 2000\ncs 100\n"
                                 "nodata -9999\ncnt 0\nmin 0\nmax 0\nsum 0\nmean 0\nlevels 0\n"
                                 "1 2 3 4 5 6 7 8 9 10 11 12\n");
    memory_handling owner(&c.Log());
    ModelDomain d;
    d.ncols = 4;
    d.nrows = 3;
    d.firstRow = 1;
    d.lastRow = 3;
    d.xllcorner = 1000;
    d.yllcorner = 2000;
    d.cellsize = 100;
    d.nodata = -9999;
    const std::string name = "alone", input = dir.Path() + "/";
    const GridReadContext context{owner,   &c.Log(), d,       name,   input, transport::Rank(),
                                  nullptr, nullptr,  nullptr, nullptr};
    GridReader reader;
    Grid g = nullptr;
    reader.ReadGrid(context, "g.flt", g, {.wholeOnFirst = true, .local = true});
    EXPECT_EQ(Rows(g, 1, 3, 4), (std::vector<std::vector<double>>{
                                    {1, 2, 3, 4}, {5, kNodata, 7, 8}, {9, 10, 11, 12}}));
    EXPECT_EQ(reader.Header()[1], 4);
    owner.FreeMatrix(g, 1, 3, 4);
    if (transport::IsDistributed())
        return; // a stack read is collective
    Stack s = nullptr;
    EXPECT_EQ(reader.ReadStack(context, "s.stk", s, false), 0);
    EXPECT_EQ(s[2][3][0], 7);
    owner.FreeMatrix3D(s, 1, 3);
}
