// Grid and stack files: every form compared byte for byte with files built by hand here, the
// binary headers unpacked field by field, the text grid read by GDAL and the netCDF files shown
// by ncdump. The distributed binary stack is written by every process of the run with bands
// of rows given by hand and compared with the same hand-built file at 1 to 4 processes.

#include "core/gridio/gridwrite.h"
#include "core/gridio/netcdf_writer.h"
#include "core/process/transport.h"
#include "tests/core/gridwrite_fixtures.h"
#include "tests/support/test_support.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace gridwrite_fixtures;

namespace
{
// 3 columns, 3 rows, row 3 missing, nodata -9999; lower left corner (100.5, -20), cells of 10.
GridGeometry SmallGeometry()
{
    GridGeometry g;
    g.ncols = 3;
    g.nrows = 3;
    g.xllcorner = 100.5;
    g.yllcorner = -20;
    g.cellsize = 10;
    g.nodata = -9999;
    return g;
}

TestGrid SmallGrid()
{
    TestGrid t(3, 3, {3});
    t.data[1] = {0, 1.5, 2, 123456789};
    t.data[2] = {0, 3.25, -9999, 0.1};
    t.rows[1] = t.data[1].data();
    t.rows[2] = t.data[2].data();
    return t;
}

// The rows of 1..rows that ownerOf gives this process, with the partition's first and last of
// them (first 0 where it holds none).
template <class OwnerOf>
std::vector<int> HeldRows(int rows, OwnerOf ownerOf, StackPartition& partition)
{
    std::vector<int> held;
    partition.firstRow = 0;
    for (int r = 1; r <= rows; ++r)
        if (ownerOf(r) == transport::Rank())
        {
            held.push_back(r);
            if (partition.firstRow == 0)
                partition.firstRow = r;
            partition.lastRow = r;
        }
    return held;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Text grid

TEST(AsciiGridFile, HeaderRowsAndMissingRow)
{
    TempDir dir;
    const GridGeometry g = SmallGeometry();
    TestGrid t = SmallGrid();
    const std::string path = dir.File("et.asc");
    ASSERT_EQ(AsciiGridFile::Write(path, g, t.grid()), FileWriteStatus::Ok);
    EXPECT_EQ(ReadFile(path), "ncols\t3\n"
                              "nrows\t3\n"
                              "xllcorner\t100.500000\n"
                              "yllcorner\t-20.000000\n"
                              "cellsize\t10.000000\n"
                              "nodata_value\t-9999.000000\n"
                              "1.5\t2\t1.23457e+08\n"
                              "3.25\t-9999\t0.1\n"
                              "-9999\t-9999\t-9999\n");

    // An existing, longer file is replaced.
    TestGrid one(1, 1);
    one.data[1][1] = 7;
    GridGeometry g1 = g;
    g1.ncols = g1.nrows = 1;
    ASSERT_EQ(AsciiGridFile::Write(path, g1, one.grid()), FileWriteStatus::Ok);
    EXPECT_EQ(ReadFile(path).substr(ReadFile(path).rfind('\t')), "\t-9999.000000\n7\n");
}

// Values print exactly as the C library's "%g" prints them, whatever their kind and whatever the
// nodata value: its text is printed once and copied, and a value that compares equal to it but
// prints otherwise (-0 against 0) keeps its own text. Grids and stacks alike.
TEST(AsciiGridFile, ValuesPrintAsPrintfG)
{
    const std::vector<double> values = {0.0,
                                        -0.0,
                                        -9999,
                                        3,
                                        -7,
                                        100000,
                                        999999,
                                        -999999,
                                        1e6,
                                        -1e6,
                                        2147483648.0,
                                        1e-5,
                                        0.0001,
                                        123456.5,
                                        1234567,
                                        999999.5,
                                        -1.5e-300,
                                        1e100,
                                        std::numeric_limits<double>::denorm_min(),
                                        std::numeric_limits<double>::max(),
                                        std::numeric_limits<double>::infinity(),
                                        -std::numeric_limits<double>::infinity(),
                                        std::numeric_limits<double>::quiet_NaN(),
                                        -std::numeric_limits<double>::quiet_NaN()};
    // Six significant digits ("%g"), and the 17 ("%.17g") of a state written at the run end,
    // which give every double back.
    for (const int digits : {kTextDigits, kExactTextDigits})
        for (const double nodata : {-9999.0, 0.0, -0.0, std::numeric_limits<double>::quiet_NaN()})
        {
            SCOPED_TRACE(nodata);
            SCOPED_TRACE(digits);
            GridGeometry g;
            g.ncols = static_cast<int>(values.size());
            g.nrows = 1;
            g.nodata = nodata;
            TestGrid t(1, g.ncols);
            std::string expected;
            std::string expectedStack;
            for (std::size_t i = 0; i < values.size(); ++i)
            {
                t.data[1][i + 1] = values[i];
                char text[64];
                std::snprintf(text, sizeof text, "%.*g", digits, values[i]);
                if (digits == kExactTextDigits && std::isfinite(values[i]))
                {
                    EXPECT_EQ(std::strtod(text, nullptr), values[i]);
                }
                expected += (i ? "\t" : "") + std::string(text);
                expectedStack += std::string(text) + "\n";
            }
            TempDir dir;
            const std::string path = dir.File("g.asc");
            ASSERT_EQ(AsciiGridFile::Write(path, g, t.grid(), digits), FileWriteStatus::Ok);
            const std::string file = ReadFile(path);
            EXPECT_EQ(file.substr(AsciiGridFile::Header(g).size()), expected + "\n");

            // A stack of one level 0 per cell holding the same values.
            std::vector<double*> cells(values.size() + 1, nullptr);
            for (std::size_t i = 0; i < values.size(); ++i)
                cells[i + 1] = &t.data[1][i + 1];
            std::vector<double**> rows = {nullptr, cells.data()};
            const std::string stackPath = dir.File("s.txt");
            ASSERT_EQ(StackFile::WriteText(stackPath, g, rows.data(), 0, digits),
                      FileWriteStatus::Ok);
            const std::string stack = ReadFile(stackPath);
            EXPECT_EQ(stack.substr(StackFile::TextHeader(g, 0).size()), expectedStack);
        }
}

// GDAL, an independent reader, takes the text grid with its geometry and statistics.
TEST(AsciiGridFile, GdalReadsGeometryAndStatistics)
{
    TempDir dir;
    GridGeometry g;
    g.ncols = 4;
    g.nrows = 3;
    g.xllcorner = 3500000;
    g.yllcorner = 5200000;
    g.cellsize = 250;
    g.nodata = -9999;
    TestGrid t(3, 4);
    t.data[1] = {0, 1, 2, 3, 4};
    t.data[2] = {0, -9999, 6, 7, 8};
    t.data[3] = {0, 9, 10, -9999, 12};
    const std::string path = dir.File("dem.asc");
    ASSERT_EQ(AsciiGridFile::Write(path, g, t.grid()), FileWriteStatus::Ok);
    const std::string info = Capture("gdalinfo -stats '" + path + "' 2>&1");
    // Upper left corner: y = 5200000 + 3 x 250. Ten valid cells: 1..4, 6..10, 12 sum to 62.
    for (const char* line : {"Driver: AAIGrid/Arc/Info ASCII Grid", "Size is 4, 3",
                             "Origin = (3500000.000000000000000,5200750.000000000000000)",
                             "Pixel Size = (250.000000000000000,-250.000000000000000)",
                             "Minimum=1.000, Maximum=12.000, Mean=6.200", "NoData Value=-9999"})
        EXPECT_NE(info.find(line), std::string::npos) << line << "\n" << info;
}

// ---------------------------------------------------------------------------------------------
// Binary grid

TEST(BinaryGridFile, DoubleAndSingleFormsByteForByte)
{
    TempDir dir;
    const GridGeometry g = SmallGeometry();
    TestGrid t = SmallGrid();
    GridStatistics s;
    s.count = 4.5;
    s.minimum = -3;
    s.maximum = 123456789;
    s.sum = 1e9 / 3;
    s.mean = 0.1;
    s.deviation = 2.5;
    const std::vector<double> header = {3,   3,  100.5,     -20,     10,  -9999,
                                        4.5, -3, 123456789, 1e9 / 3, 0.1, 2.5};
    const std::vector<double> cells = {1.5, 2, 123456789, 3.25, -9999, 0.1, -9999, -9999, -9999};

    const std::string dpath = dir.File("d.bin");
    ASSERT_EQ(BinaryGridFile::Write(dpath, g, t.grid(), true, s), FileWriteStatus::Ok);
    const std::string dfile = ReadFile(dpath);
    ExpectHeader(Unpack<double>(dfile), header);
    std::vector<double> all = header;
    all.insert(all.end(), cells.begin(), cells.end());
    EXPECT_EQ(dfile, Bytes(all));
    // Cell (2, 3) at byte 96 + ((2 - 1) x 3 + 2) x 8 = 136.
    double cell23;
    std::memcpy(&cell23, dfile.data() + 136, 8);
    EXPECT_EQ(cell23, 0.1);

    const std::string spath = dir.File("s.bin");
    ASSERT_EQ(BinaryGridFile::Write(spath, g, t.grid(), false, s), FileWriteStatus::Ok);
    const std::string sfile = ReadFile(spath);
    ExpectHeader(Unpack<float>(sfile), header);
    const std::vector<float> singles = {
        3.f,           3.f,           100.5f,      -20.f, 10.f,    -9999.f, 4.5f,
        -3.f,          1.23456792e8f, 333333344.f, 0.1f,  2.5f,    1.5f,    2.f,
        1.23456792e8f, 3.25f,         -9999.f,     0.1f,  -9999.f, -9999.f, -9999.f};
    EXPECT_EQ(sfile, Bytes(singles));
    EXPECT_EQ(sfile.size(), 48u + 9 * 4);
}

// Rows are written in blocks of several megabytes; a grid larger than one block (the block
// ends in the middle of a row) comes out whole and in order.
TEST(BinaryGridFile, GridLargerThanOneBlock)
{
    TempDir dir;
    GridGeometry g;
    g.ncols = 1000;
    g.nrows = 1100;
    TestGrid t(g.nrows, g.ncols, {700});
    std::vector<double> expected = {1000, 1100, 0, 0, 0, -9999, 0, 0, 0, 0, -9999, -9999};
    for (int r = 1; r <= g.nrows; ++r)
        for (int c = 1; c <= g.ncols; ++c)
        {
            const double v = r * 10000.0 + c;
            if (r != 700)
                t.data[r][c] = v;
            expected.push_back(r == 700 ? -9999 : v);
        }
    const std::string path = dir.File("big.bin");
    ASSERT_EQ(BinaryGridFile::Write(path, g, t.grid(), true, GridStatistics{}),
              FileWriteStatus::Ok);
    EXPECT_TRUE(ReadFile(path) == Bytes(expected));
}

// Opening and writing failures are told apart: a folder that does not exist cannot be opened;
// /dev/full takes the file but refuses the bytes, at a write for a large file and at the
// closing flush for a small one.
TEST(GridFiles, FailuresAreReported)
{
    TempDir dir;
    const GridGeometry g = SmallGeometry();
    TestGrid t = SmallGrid();
    TestStack s(3, 3, 1, {1, 2, 3});
    const std::string nowhere = dir.File("no/such/folder/x");
    EXPECT_EQ(AsciiGridFile::Write(nowhere, g, t.grid()), FileWriteStatus::OpenFailed);
    EXPECT_EQ(BinaryGridFile::Write(nowhere, g, t.grid(), true, {}), FileWriteStatus::OpenFailed);
    EXPECT_EQ(StackFile::WriteText(nowhere, g, s.stack(), 1), FileWriteStatus::OpenFailed);

    EXPECT_EQ(AsciiGridFile::Write("/dev/full", g, t.grid()), FileWriteStatus::CloseFailed);
    EXPECT_EQ(BinaryGridFile::Write("/dev/full", g, t.grid(), false, {}),
              FileWriteStatus::CloseFailed);
    EXPECT_EQ(StackFile::WriteText("/dev/full", g, s.stack(), 1), FileWriteStatus::CloseFailed);
    GridGeometry large;
    large.ncols = 300;
    large.nrows = 300;
    TestGrid big(300, 300);
    EXPECT_EQ(AsciiGridFile::Write("/dev/full", large, big.grid()), FileWriteStatus::WriteFailed);
    EXPECT_EQ(BinaryGridFile::Write("/dev/full", large, big.grid(), true, {}),
              FileWriteStatus::WriteFailed);
}

// ---------------------------------------------------------------------------------------------
// Stack files, one process

TEST(StackFile, TextForm)
{
    TempDir dir;
    GridGeometry g;
    g.ncols = 1;
    g.nrows = 3;
    g.xllcorner = 120;
    g.yllcorner = 0.5;
    g.cellsize = 1000;
    g.nodata = -9999;
    TestStack s(3, 1, 2, {1, 3});
    double* const* r1 = s.rows[1];
    double* const* r3 = s.rows[3];
    r1[1][0] = 0.1;
    r1[1][1] = 1;
    r1[1][2] = 2.5;
    r3[1][0] = -7;
    r3[1][1] = 1e-7;
    r3[1][2] = 123456789;
    const std::string path = dir.File("soil.stk");
    ASSERT_EQ(StackFile::WriteText(path, g, s.stack(), 2), FileWriteStatus::Ok);
    EXPECT_EQ(ReadFile(path), "stack_ncols\t1.000000\n"
                              "nrows\t3.000000\n"
                              "xll\t120.000000\n"
                              "yll\t0.500000\n"
                              "cs\t1000.000000\n"
                              "nodata\t-9999.000000\n"
                              "cnt\t0.000000\n"
                              "min\t0.000000\n"
                              "max\t0.000000\n"
                              "sum\t0.000000\n"
                              "average\t0.000000\n"
                              "numlevels\t2.000000\n"
                              "0.1\n1\n2.5\n"
                              "-9999\n-9999\n-9999\n"
                              "-7\n1e-07\n1.23457e+08\n");
}

// ---------------------------------------------------------------------------------------------
// Binary stacks: written by all processes together (by the one process of the threaded build)

TEST(DistributedStackFile, EveryProcessWritesItsStretch)
{
    if (!HasStackLayout())
        GTEST_SKIP() << "layouts exist for 1 to 4 processes";
    ProcessShare share;
    const StackFile::Stretch stretch = StackFile::ProcessStretch(StackGeometry(), share.partition);
    const std::uint64_t* expected = kStretches[transport::Size() - 1][transport::Rank()];
    EXPECT_TRUE(stretch.contiguous);
    EXPECT_EQ(stretch.begin, expected[0]);
    EXPECT_EQ(stretch.end, expected[1]);
}

// Runs of two processes that cross inside the row they share (with 3 or 4 processes; with
// fewer the layout stays as it is): every process learns that the owners are not one run per
// process in row order.
TEST(DistributedStackFile, RunsCrossingInASharedRowAreNotContiguous)
{
    if (!HasStackLayout())
        GTEST_SKIP() << "layouts exist for 1 to 4 processes";
    ProcessShare share;
    share.CrossRunsInSharedRow();
    EXPECT_EQ(StackFile::ProcessStretch(StackGeometry(), share.partition).contiguous,
              transport::Size() < 3);
}

// Double and single forms, once onto a fresh path and once over an older file three times as
// long filled with other bytes: the result is the same hand-built file every time.
TEST(DistributedStackFile, SameFileAtEveryProcessCount)
{
    if (!HasStackLayout())
        GTEST_SKIP() << "layouts exist for 1 to 4 processes";
    TempDir dir(true);
    ProcessShare share;
    for (bool doubleValues : {true, false})
        for (bool oldFile : {false, true})
        {
            SCOPED_TRACE(std::string(doubleValues ? "double" : "single") +
                         (oldFile ? " over an older file" : ""));
            const std::string path =
                dir.File(std::string(doubleValues ? "d" : "s") + (oldFile ? "old" : "") + ".stk");
            const std::string expected =
                doubleValues ? ExpectedStackFile<double>() : ExpectedStackFile<float>();
            if (oldFile && transport::Rank() == 0)
                WriteFile(path, std::string(expected.size() * 3, '\xab'));
            transport::Barrier();
            const FileWriteStatus status = StackFile::WriteBinary(
                path, StackGeometry(), share.stack.stack(), kLevels, doubleValues, share.partition);
            transport::Barrier();
            EXPECT_EQ(status, FileWriteStatus::Ok);
            const std::string file = ReadFile(path);
            EXPECT_EQ(file.size(), expected.size());
            EXPECT_TRUE(file == expected);
            if (doubleValues)
            {
                // Level 2 of cell (5, 3): value 12 + ((5 - 1) x 4 + 2) x 3 + 2 = 68, byte 544.
                double v = 0;
                if (file.size() >= 552)
                    std::memcpy(&v, file.data() + 544, 8);
                EXPECT_EQ(v, 532.5);
            }
            transport::Barrier(); // nobody rewrites the file while another still reads it
        }
}

// A stack larger than one write block, every process holding a band of rows (process 0 from
// its band to the last row), all cells valid.
TEST(DistributedStackFile, LargerThanOneBlock)
{
    const int size = transport::Size();
    GridGeometry g;
    g.ncols = 600;
    g.nrows = 700;
    const int levels = 2;
    // Process p owns the rows whose band index (size - 1 - p) matches.
    auto ownerOf = [&](int r) { return size - 1 - (r - 1) * size / g.nrows; };
    StackPartition partition;
    const std::vector<int> held = HeldRows(g.nrows, ownerOf, partition);
    TestStack s(g.nrows, g.ncols, levels, held);
    TestGrid owners(g.nrows, g.ncols);
    std::vector<double> expected = {600, 700, 0, 0, 0, -9999, 0, 0, 0, 0, 0, 2};
    for (int r = 1; r <= g.nrows; ++r)
        for (int c = 1; c <= g.ncols; ++c)
        {
            owners.data[r][c] = ownerOf(r);
            for (int l = 0; l <= levels; ++l)
            {
                const double v = r * 1e4 + c * 10 + l;
                expected.push_back(v);
                if (s.rows[r])
                    s.rows[r][c][l] = v;
            }
        }
    partition.owners = owners.grid();
    TempDir dir(true);
    const std::string path = dir.File("big.stk");
    const FileWriteStatus status =
        StackFile::WriteBinary(path, g, s.stack(), levels, true, partition);
    transport::Barrier();
    EXPECT_EQ(status, FileWriteStatus::Ok);
    EXPECT_TRUE(ReadFile(path) == Bytes(expected));
    transport::Barrier(); // the folder goes when the first process leaves
}

// Failures reach every process alike: a path that cannot be opened, and (with several
// processes) owners whose cells are not one run per process in row order.
TEST(DistributedStackFile, FailuresReachEveryProcess)
{
    if (!HasStackLayout())
        GTEST_SKIP() << "layouts exist for 1 to 4 processes";
    TempDir dir(true);
    ProcessShare share;
    EXPECT_EQ(StackFile::WriteBinary(dir.File("no/such/folder/x.stk"), StackGeometry(),
                                     share.stack.stack(), kLevels, true, share.partition),
              FileWriteStatus::OpenFailed);
    if (transport::Size() > 1)
    {
        share.BreakRowOrder();
        const std::string path = dir.File("mixed.stk");
        EXPECT_EQ(StackFile::WriteBinary(path, StackGeometry(), share.stack.stack(), kLevels, true,
                                         share.partition),
                  FileWriteStatus::PartitionNotContiguous);
    }
    transport::Barrier();
}

// ---------------------------------------------------------------------------------------------
// Text grids and stacks of a distributed run: every process formats its own stretch and the
// first one writes the file. The file must be the one the first process writes from a gathered
// copy (a cell with its owner's values, every other cell nodata), built here by the
// single-process writers from the owner maps.

namespace
{
bool OwnedInLayout(int r, int c)
{
    return kOwners[transport::Size() - 1][r - 1][c - 1] != '.';
}

// Row r's valid columns in the masked grid case: everything but column 1 of row 2 and column 4
// of row 5 (both owned), row 6 without valid columns.
RowExtent ExtentOf(int r)
{
    if (r == 2)
        return {2, kCols};
    if (r == 5)
        return {1, kCols - 1};
    if (r == 6)
        return {0, 0};
    return {1, kCols};
}
} // namespace

TEST(DistributedTextFile, SameFileAsTheGatheredCopyGives)
{
    if (!HasStackLayout())
        GTEST_SKIP() << "layouts exist for 1 to 4 processes";
    TempDir dir(true);
    ProcessShare share;
    const GridGeometry g = StackGeometry();
    // The process's grid: its held rows with the level-0 values, unowned cells of held rows
    // with a value that must not reach the file.
    TestGrid grid(kRows, kCols, {});
    for (int r = 1; r <= kRows; ++r)
        if (share.s(r))
            for (int c = 1; c <= kCols; ++c)
                grid.data[r][c] = CellValue(r, c, 0);
        else
            grid.rows[r] = nullptr;
    for (int r = 1; r <= kRows; ++r)
        if (share.s(r))
            for (int c = 1; c <= kCols; ++c)
                if (r != 3 &&
                    !(share.owners.rows[r] && share.owners.data[r][c] == transport::Rank()))
                    share.s(r)[c][1] = grid.data[r][c] = 77;
    std::vector<RowExtent> extents(kRows + 1, RowExtent{1, kCols});
    for (int r = 1; r <= kRows; ++r)
        extents[static_cast<std::size_t>(r)] = ExtentOf(r);

    // The gathered copies, whole on every process.
    TestStack wholeStack(kRows, kCols, kLevels, {1, 2, 3, 4, 5, 6, 7});
    TestGrid wholeGrid(kRows, kCols), maskedGrid(kRows, kCols);
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c)
        {
            const bool owned = OwnedInLayout(r, c);
            for (int l = 0; l <= kLevels; ++l)
                wholeStack.rows[r][c][l] = owned ? CellValue(r, c, l) : -9999;
            wholeGrid.data[r][c] = owned ? CellValue(r, c, 0) : -9999;
            const RowExtent e = ExtentOf(r);
            maskedGrid.data[r][c] =
                e.last >= 1 && c >= e.first && c <= e.last ? wholeGrid.data[r][c] : -9999;
        }
    if (transport::Rank() == 0)
    {
        ASSERT_EQ(StackFile::WriteText(dir.File("stack.expected"), g, wholeStack.stack(), kLevels),
                  FileWriteStatus::Ok);
        ASSERT_EQ(AsciiGridFile::Write(dir.File("grid.expected"), g, wholeGrid.grid()),
                  FileWriteStatus::Ok);
        ASSERT_EQ(AsciiGridFile::Write(dir.File("masked.expected"), g, maskedGrid.grid()),
                  FileWriteStatus::Ok);
        // An older, longer file is replaced.
        WriteFile(dir.File("stack"), std::string(5000, 'x'));
    }
    transport::Barrier();
    EXPECT_EQ(StackFile::WriteTextDistributed(dir.File("stack"), g, share.stack.stack(), kLevels,
                                              share.partition),
              FileWriteStatus::Ok);
    EXPECT_EQ(
        AsciiGridFile::WriteDistributed(dir.File("grid"), g, grid.grid(), share.partition, nullptr),
        FileWriteStatus::Ok);
    EXPECT_EQ(AsciiGridFile::WriteDistributed(dir.File("masked"), g, grid.grid(), share.partition,
                                              extents.data()),
              FileWriteStatus::Ok);
    transport::Barrier();
    for (const char* name : {"stack", "grid", "masked"})
    {
        SCOPED_TRACE(name);
        const std::string expected = ReadFile(dir.File(std::string(name) + ".expected"));
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(ReadFile(dir.File(name)), expected);
    }
    transport::Barrier(); // the folder goes when the first process leaves
}

// Text of many write pieces from one process: the highest process owns every row but the last,
// which is the first process's; about 25 MB of text.
TEST(DistributedTextFile, LargerThanManyPieces)
{
    const int size = transport::Size();
    const int rank = transport::Rank();
    GridGeometry g;
    g.ncols = 1000;
    g.nrows = 700;
    const int levels = 2;
    auto ownerOf = [&](int r) { return r == g.nrows ? 0 : size - 1; };
    StackPartition partition;
    const std::vector<int> held = HeldRows(g.nrows, ownerOf, partition);
    TestStack s(g.nrows, g.ncols, levels, held);
    TestGrid owners(g.nrows, g.ncols);
    for (int r = 1; r <= g.nrows; ++r)
        for (int c = 1; c <= g.ncols; ++c)
        {
            owners.data[r][c] = ownerOf(r);
            if (s.rows[r])
                for (int l = 0; l <= levels; ++l)
                    s.rows[r][c][l] = r * 1e4 + c * 10 + l + 0.25;
        }
    partition.owners = owners.grid();
    TempDir dir(true);
    if (rank == 0)
    {
        TestStack all(g.nrows, g.ncols, levels,
                      [&]
                      {
                          std::vector<int> rows;
                          for (int r = 1; r <= g.nrows; ++r)
                              rows.push_back(r);
                          return rows;
                      }());
        for (int r = 1; r <= g.nrows; ++r)
            for (int c = 1; c <= g.ncols; ++c)
                for (int l = 0; l <= levels; ++l)
                    all.rows[r][c][l] = r * 1e4 + c * 10 + l + 0.25;
        ASSERT_EQ(StackFile::WriteText(dir.File("big.expected"), g, all.stack(), levels),
                  FileWriteStatus::Ok);
    }
    const FileWriteStatus status =
        StackFile::WriteTextDistributed(dir.File("big.stk"), g, s.stack(), levels, partition);
    transport::Barrier();
    EXPECT_EQ(status, FileWriteStatus::Ok);
    const std::string expected = ReadFile(dir.File("big.expected"));
    EXPECT_GT(expected.size(), std::size_t(20) << 20);
    EXPECT_TRUE(ReadFile(dir.File("big.stk")) == expected);
    transport::Barrier();
}

// The first process holds one block of rows of its text, not its stretch: it writes block by
// block while it formats where its stretch opens the file, else formats it twice (to count, then
// to write). Basins laid out so that the first process's stretch (the empty rows above the
// basin and its band) spans several of the writer's blocks of rows: its band ending at a
// block's last row, one row later, a band of one row at a block's first row, no band at all
// (the next process's stretch then opens the file); the other processes share the rows after it
// in bands as even as rows allow (some of 0 rows when short), the last rows empty. Each layout
// also turned upside down, the first process then holding the last band and the empty rows
// below it. Stacks of 10 values per cell and grids; the file must be the one the
// single-process writer gives for the owners' cells.
TEST(DistributedTextFile, FirstStretchOverSeveralBlocks)
{
    const int size = transport::Size();
    const int rank = transport::Rank();
    // The writer formats blocks of 4 MiB of row slots, 26 characters a value: 16 rows of a
    // stack of 10 levels over 1000 columns, 161 rows of a grid.
    struct Case
    {
        const char* name;
        bool stack;
        int nrows, firstOwned, lastOfFirst; // rows firstOwned..lastOfFirst are process 0's
    };
    const Case cases[] = {
        {"stack, band ends at a block's end", true, 56, 11, 32},
        {"stack, band ends one row after", true, 56, 11, 33},
        {"stack, band of one row at a block's start", true, 56, 17, 17},
        {"stack, no band", true, 56, 11, 10},
        {"grid, band ends at a block's end", false, 340, 40, 161},
        {"grid, band ends one row after", false, 340, 40, 162},
    };
    TempDir dir(true);
    for (const Case& k : cases)
        for (bool upsideDown : {false, true})
        {
            SCOPED_TRACE(std::string(k.name) + (upsideDown ? ", upside down" : ""));
            GridGeometry g;
            g.ncols = 1000;
            g.nrows = k.nrows;
            g.nodata = -9999;
            const int levels = k.stack ? 9 : 0;
            const int emptyBelow = 4;
            // Rows before firstOwned and the last emptyBelow rows are nobody's; processes 1..size-1
            // share the rows between.
            const int rest = k.nrows - emptyBelow - k.lastOfFirst;
            auto ownerOf = [&](int row)
            {
                const int r = upsideDown ? k.nrows + 1 - row : row;
                if (r < k.firstOwned || r > k.nrows - emptyBelow)
                    return -1;
                if (r <= k.lastOfFirst)
                    return 0;
                if (size == 1)
                    return -1;
                return 1 + (r - k.lastOfFirst - 1) * (size - 1) / rest;
            };
            auto value = [](int r, int c, int l)
            { return ((r * 7919 + c * 104729 + l * 31) % 2000) / 7.0 - 40; };
            StackPartition partition;
            const std::vector<int> held = HeldRows(g.nrows, ownerOf, partition);
            TestStack s(g.nrows, g.ncols, levels, held);
            TestGrid grid(g.nrows, g.ncols);
            TestGrid owners(g.nrows, g.ncols);
            TestStack whole(g.nrows, g.ncols, levels,
                            [&]
                            {
                                std::vector<int> rows;
                                for (int r = 1; r <= g.nrows; ++r)
                                    rows.push_back(r);
                                return rows;
                            }());
            TestGrid wholeGrid(g.nrows, g.ncols);
            for (int r = 1; r <= g.nrows; ++r)
                for (int c = 1; c <= g.ncols; ++c)
                {
                    const int owner = ownerOf(r);
                    owners.data[r][c] = owner < 0 ? -9999 : owner;
                    wholeGrid.data[r][c] = owner < 0 ? -9999 : value(r, c, 0);
                    if (owner == rank)
                        grid.data[r][c] = value(r, c, 0);
                    for (int l = 0; l <= levels; ++l)
                    {
                        whole.rows[r][c][l] = owner < 0 ? -9999 : value(r, c, l);
                        if (s.rows[r])
                            s.rows[r][c][l] = value(r, c, l);
                    }
                }
            partition.owners = owners.grid();
            const std::string path = dir.File("written"), expectedPath = dir.File("expected");
            if (rank == 0)
            {
                ASSERT_EQ(k.stack ? StackFile::WriteText(expectedPath, g, whole.stack(), levels)
                                  : AsciiGridFile::Write(expectedPath, g, wholeGrid.grid()),
                          FileWriteStatus::Ok);
            }
            const FileWriteStatus status =
                k.stack ? StackFile::WriteTextDistributed(path, g, s.stack(), levels, partition)
                        : AsciiGridFile::WriteDistributed(path, g, grid.grid(), partition, nullptr);
            transport::Barrier();
            EXPECT_EQ(status, FileWriteStatus::Ok);
            const std::string expected = ReadFile(expectedPath);
            EXPECT_GT(expected.size(), std::size_t(1) << 20);
            EXPECT_TRUE(ReadFile(path) == expected);
            transport::Barrier(); // nobody writes the next case's files while another still reads
        }
}

// A file that cannot be created fails on every process alike, and a partition that does not
// give every process one run of cells is refused before anything is written.
TEST(DistributedTextFile, FailuresReachEveryProcess)
{
    if (!HasStackLayout())
        GTEST_SKIP() << "layouts exist for 1 to 4 processes";
    TempDir dir(true);
    ProcessShare share;
    EXPECT_EQ(StackFile::WriteTextDistributed(dir.File("no/such/folder/x"), StackGeometry(),
                                              share.stack.stack(), kLevels, share.partition),
              FileWriteStatus::OpenFailed);
    if (transport::Size() > 1)
    {
        share.BreakRowOrder();
        EXPECT_EQ(AsciiGridFile::WriteDistributed(dir.File("mixed"), StackGeometry(),
                                                  share.owners.grid(), share.partition, nullptr),
                  FileWriteStatus::PartitionNotContiguous);
    }
    transport::Barrier();
}
