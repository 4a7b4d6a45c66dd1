// The model object's grid and stack writers: the form chosen by the flags, the completed path,
// the binary statistics from the running statistic, masking, failure entries and codes, the
// nodata warning, SIGINT handling, and the collective binary stack through the object.

#include "core/errors.h"
#include "core/gridio/gridwrite.h"
#include "core/model/gridpool.h"
#include "core/model/modelobject.h"
#include "core/model/runningstatistic.h"
#include "core/process/interrupt.h"
#include "core/process/transport.h"
#include "tests/core/gridwrite_fixtures.h"
#include "tests/support/console_text.h"
#include "tests/support/partition.h"
#include "tests/support/test_support.h"

#include <cmath>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace gridwrite_fixtures;
namespace fs = std::filesystem;

namespace
{
// A model object as a sub-model makes it, writing below outputDirectory.
class WritingObject : public modelobject
{
  public:
    WritingObject(DiagnosticsLog* log, const std::string& outputDirectory)
        : modelobject(log, "control.txt", false, false, false, "in/", outputDirectory, nullptr,
                      nullptr, nullptr, 0, nullptr)
    {
        SetName("writer");
    }
    void SetRelCellArea(Grid rows) { relCellArea_ = rows; }
};

ModelDomain Domain(int nrows, int ncols, double nodata = -9999)
{
    ModelDomain d;
    d.ncols = ncols;
    d.nrows = nrows;
    d.firstRow = 1;
    d.lastRow = nrows;
    d.xllcorner = 1000;
    d.yllcorner = 2000;
    d.cellsize = 100;
    d.nodata = nodata;
    return d;
}

// Every row valid in all its columns.
std::vector<RowExtent> FullExtents(int nrows, int ncols)
{
    return std::vector<RowExtent>(static_cast<std::size_t>(nrows) + 1, RowExtent{1, ncols});
}

// Rows 1 to 3: 1.5 2 4 / 3 nodata 5 / 0.25 6 nodata.
TestGrid Grid3x3()
{
    TestGrid t(3, 3);
    t.data[1] = {0, 1.5, 2, 4};
    t.data[2] = {0, 3, -9999, 5};
    t.data[3] = {0, 0.25, 6, -9999};
    return t;
}

const char* const kGrid3x3Text = "ncols\t3\n"
                                 "nrows\t3\n"
                                 "xllcorner\t1000.000000\n"
                                 "yllcorner\t2000.000000\n"
                                 "cellsize\t100.000000\n"
                                 "nodata_value\t-9999.000000\n"
                                 "1.5\t2\t4\n"
                                 "3\t-9999\t5\n"
                                 "0.25\t6\t-9999\n";

volatile std::sig_atomic_t g_handled = 0;
void RunHandler(int)
{
    g_handled = g_handled + 1;
}
} // namespace

// The netCDF flag wins over the text flag, the text flag over the binary forms; the double
// flag chooses the width. The name is completed with the output directory.
TEST(ModelObjectWrite, FormChosenByTheFlags)
{
    if (transport::Rank() != 0)
        GTEST_SKIP() << "grids are written by the first process (see OtherProcessesOnlyMask)";
    // Seven valid values: 1.5 2 4 3 5 0.25 6; sum 21.75, sum of squares 92.3125.
    const double count = 7, sum = 21.75, squares = 92.3125;
    const std::vector<double> header = {
        3,   3,     1000,        2000,
        100, -9999, count,       0.25,
        6,   sum,   sum / count, std::sqrt((squares - sum * sum / count) / (count - 1))};
    const std::vector<double> cells = {1.5, 2, 4, 3, -9999, 5, 0.25, 6, -9999};
    std::vector<double> doubles = header;
    doubles.insert(doubles.end(), cells.begin(), cells.end());
    const std::vector<float> singles(doubles.begin(), doubles.end());
    const std::string doubleFile = Bytes(doubles);
    const std::string singleFile = Bytes(singles);

    struct Case
    {
        const char* name;
        bool text, doubleValues, netcdf;
        std::string expected; // the contents of g.asc; empty for the netCDF forms
        const char* netcdfType;
    };
    const std::vector<Case> cases = {
        {"text", true, false, false, kGrid3x3Text, nullptr},
        {"text over double", true, true, false, kGrid3x3Text, nullptr},
        {"binary double", false, true, false, doubleFile, nullptr},
        {"binary single", false, false, false, singleFile, nullptr},
        {"netCDF over text, double", true, true, true, "", "double"},
        {"netCDF single", false, false, true, "", "float"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        TempDir dir;
        CapturedLog c;
        WritingObject o(&c.Log(), dir.Path() + "/");
        o.SetDomain(Domain(3, 3));
        const std::vector<RowExtent> extents = FullExtents(3, 3);
        o.SetRowExtents(extents.data());
        TestGrid t = Grid3x3();
        o.WriteGrid("g.asc", t.grid(), k.text, k.doubleValues, k.netcdf);
        EXPECT_EQ(c.Console(), "");
        if (!k.netcdf)
        {
            EXPECT_TRUE(ReadFile(dir.File("g.asc")) == k.expected);
            EXPECT_FALSE(fs::exists(dir.File("g.asc.nc")));
            continue;
        }
        EXPECT_FALSE(fs::exists(dir.File("g.asc")));
        // The variable is the name without folder and extension; values column by column,
        // each from row 1 (north) to row 3; the y axis runs from north to south.
        EXPECT_EQ(Capture("ncdump '" + dir.File("g.asc.nc") + "'"),
                  std::string("netcdf g.asc {\n"
                              "dimensions:\n"
                              "\tx = 3 ;\n"
                              "\ty = 3 ;\n"
                              "\tt = UNLIMITED ; // (1 currently)\n"
                              "variables:\n"
                              "\tdouble x(x) ;\n"
                              "\t\tx:units = \"m East of reference point\" ;\n"
                              "\tdouble y(y) ;\n"
                              "\t\ty:units = \"m North of reference point\" ;\n"
                              "\tdouble t(t) ;\n"
                              "\t") +
                      k.netcdfType +
                      " g(t, x, y) ;\n"
                      "\t\tg:missing_value = -9999. ;\n"
                      "\t\tg:default_cellsize = 100. ;\n"
                      "data:\n"
                      "\n"
                      " x = 1000, 1100, 1200 ;\n"
                      "\n"
                      " y = 2200, 2100, 2000 ;\n"
                      "\n"
                      " t = 0 ;\n"
                      "\n"
                      " g =\n"
                      "  1.5, 3, 0.25,\n"
                      "  2, -9999, 6,\n"
                      "  4, 5, -9999 ;\n"
                      "}\n");
    }
}

// Header values 7 to 12 of binary grids: count (a sum of weights), minimum, maximum, sum,
// mean and deviation, worked out by hand for one row of three cells.
TEST(ModelObjectWrite, BinaryGridStatistics)
{
    if (transport::Rank() != 0)
        GTEST_SKIP() << "grids are written by the first process (see OtherProcessesOnlyMask)";
    struct Case
    {
        const char* name;
        std::vector<double> values; // columns 1..3
        RowExtent extent;
        std::vector<double> weights; // "RelCellArea" of columns 1..3; empty: none
        std::vector<double> expected;
    };
    const double a = -9997.5; // nodata + 1.5 counts, nodata + 1 does not
    const std::vector<Case> cases = {
        {"no valid value", {-9999, -9999, -9999}, {1, 3}, {}, {0, 0, 0, 0, -9999, -9999}},
        {"two values", {1, 3, -9999}, {1, 3}, {}, {2, 1, 3, 4, 2, -9999}},
        {"three equal values", {5, 5, 5}, {1, 3}, {}, {3, 5, 5, 15, 5, 0}},
        {"near the nodata value",
         {-9998, a, 20},
         {1, 3},
         {},
         {2, a, 20, a + 20, (a + 20) / 2, -9999}},
        {"weights inside the valid columns",
         {7, 2, 4},
         {2, 3},
         {9, 0.5, 1.5},
         {2, 2, 4, 7, 3.5, -9999}},
        {"three weighted values",
         {2, 4, 8},
         {1, 3},
         {1, 2, 0.5},
         // count 3.5, sum 14, squares 4 + 32 + 32 = 68: variance (68 - 56) / 2.5 = 4.8
         {3.5, 2, 8, 14, 4, std::sqrt(4.8)}},
        {"row without valid columns: all, weight 1",
         {1, 2, 3},
         {0, -1},
         {5, 5, 5},
         {3, 1, 3, 6, 2, 1}},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        TempDir dir;
        CapturedLog c;
        WritingObject o(&c.Log(), dir.Path() + "/");
        o.SetDomain(Domain(1, 3));
        const std::vector<RowExtent> extents = {{0, -1}, k.extent};
        o.SetRowExtents(extents.data());
        TestGrid t(1, 3);
        std::copy(k.values.begin(), k.values.end(), t.data[1].begin() + 1);
        TestGrid weights(1, 3);
        if (!k.weights.empty())
        {
            std::copy(k.weights.begin(), k.weights.end(), weights.data[1].begin() + 1);
            o.SetRelCellArea(weights.grid());
        }
        o.WriteGrid("s.bin", t.grid(), false, true, false);
        const std::vector<double> file = Unpack<double>(ReadFile(dir.File("s.bin")));
        ASSERT_EQ(file.size(), 15u);
        for (int i = 0; i < 6; ++i)
            EXPECT_DOUBLE_EQ(file[6 + i], k.expected[i]) << "header value " << 7 + i;
    }
}

// The first process of a distributed run may hold "RelCellArea" over its band only, with the
// pool's runs of the grid's weights over every row: the binary grid it writes carries the same
// bytes (header statistics included) as with the whole grid, whatever the weights' layout.
TEST(ModelObjectWrite, AreaRunsWeighRowsTheGridDoesNotHold)
{
    if (transport::Rank() != 0)
        GTEST_SKIP() << "grids are written by the first process (see OtherProcessesOnlyMask)";
    constexpr int kAreaRows = 5, kAreaColumns = 6;
    const double nodata = -9999;
    struct Case
    {
        const char* name;
        std::function<double(int, int)> weight;
    };
    const std::vector<Case> cases = {
        {"nominal cells, nodata outside the basin",
         [&](int r, int c) { return c == 1 || (r == 5 && c == 4) ? nodata : 1.0; }},
        {"one value per row", [](int r, int) { return 0.9 + 0.03 * r; }},
        {"a value of its own in every cell", [](int r, int c) { return 0.5 + 0.1 * r + 0.01 * c; }},
    };
    // Valid columns 2..6 (row 4: 3..5; row 2: none).
    std::vector<RowExtent> extents(kAreaRows + 1, RowExtent{2, kAreaColumns});
    extents[4] = RowExtent{3, 5};
    extents[2] = RowExtent{0, -1};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        TempDir dir;
        CapturedLog c;
        GridPool pool;
        WritingObject o(&c.Log(), dir.Path() + "/");
        o.SetDomain(Domain(kAreaRows, kAreaColumns));
        o.SetRowExtents(extents.data());
        o.SetPool(&pool);
        TestGrid values(kAreaRows, kAreaColumns);
        TestGrid weights(kAreaRows, kAreaColumns);
        for (int r = 1; r <= kAreaRows; ++r)
            for (int col = 1; col <= kAreaColumns; ++col)
            {
                // Every cell holds a value but a few: the nodata weight of cell (5, 4) counts.
                values.data[r][col] = (r * 7 + col * 3) % 5 == 0 ? nodata : 1.5 * r - col;
                weights.data[r][col] = k.weight(r, col);
            }
        o.SetRelCellArea(weights.grid());
        o.WriteGrid("whole.bin", values.grid(), false, true, false);

        pool.SetCellAreaRuns(std::make_unique<const CellWeightRuns>(weights.grid(), 1, kAreaRows,
                                                                    kAreaColumns, 1000));
        ASSERT_NE(pool.CellAreaRuns(), nullptr);
        ASSERT_FALSE(pool.CellAreaRuns()->Empty());
        // Rows 3 and 4 held, as a band.
        std::vector<double*> band(weights.rows);
        band[1] = band[2] = band[5] = nullptr;
        o.SetRelCellArea(band.data());
        o.WriteGrid("band.bin", values.grid(), false, true, false);
        EXPECT_EQ(ReadFile(dir.File("band.bin")), ReadFile(dir.File("whole.bin")));
    }
}

// Runs of equal weights stand in for a grid only while they are few: past the limit given the
// copy stays empty, and a row the grid does not hold leaves it empty too.
TEST(ModelObjectWrite, AreaRunsStayEmptyPastTheirLimit)
{
    TestGrid weights(3, 4);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c)
            weights.data[r][c] = c <= 2 ? 1.0 : 0.25 + 0.5 * r;
    EXPECT_EQ(CellWeightRuns(weights.grid(), 1, 3, 4, 6).RunCount(), 6u);
    EXPECT_TRUE(CellWeightRuns(weights.grid(), 1, 3, 4, 5).Empty());
    TestGrid holed(3, 4, {2});
    EXPECT_TRUE(CellWeightRuns(holed.grid(), 1, 3, 4, 100).Empty());
}

// The masked writer blanks the cells outside the valid columns in the caller's grid and writes
// them as nodata, in every form: a grid gathered from several processes holds nodata there, so
// one process must write the same file.
TEST(ModelObjectWrite, MaskedGrid)
{
    if (transport::Rank() != 0)
        GTEST_SKIP() << "grids are written by the first process (see OtherProcessesOnlyMask)";
    TempDir dir;
    CapturedLog c;
    WritingObject o(&c.Log(), dir.Path() + "/");
    o.SetDomain(Domain(3, 3));
    const std::vector<RowExtent> extents = {{0, -1}, {2, 3}, {0, -1}, {1, 2}};
    o.SetRowExtents(extents.data());
    auto fresh = []
    {
        TestGrid t(3, 3);
        t.data[1] = {0, 1, 2, 3};
        t.data[2] = {0, 4, 5, 6};
        t.data[3] = {0, 7, 8, 9};
        return t;
    };
    const std::vector<double> masked = {-9999, 2, 3, -9999, -9999, -9999, 7, 8, -9999};
    auto cellsOf = [](TestGrid& t)
    {
        std::vector<double> v;
        for (int r = 1; r <= 3; ++r)
            v.insert(v.end(), t.data[r].begin() + 1, t.data[r].end());
        return v;
    };

    TestGrid text = fresh();
    o.WriteMaskedGrid("m.asc", text.grid(), true, false, false);
    EXPECT_EQ(cellsOf(text), masked);
    const std::string file = ReadFile(dir.File("m.asc"));
    EXPECT_EQ(file.substr(file.find("nodata_value")),
              "nodata_value\t-9999.000000\n-9999\t2\t3\n-9999\t-9999\t-9999\n7\t8\t-9999\n");

    TestGrid binary = fresh();
    o.WriteMaskedGrid("m.bin", binary.grid(), false, true, false);
    EXPECT_EQ(cellsOf(binary), masked);
    std::vector<double> expected = {3, 3, 1000, 2000, 100, -9999, 4, 2, 8, 20, 5};
    // 2, 3, 7, 8: squares 126, variance (126 - 100) / 3.
    expected.push_back(std::sqrt(26.0 / 3));
    expected.insert(expected.end(), masked.begin(), masked.end());
    const std::vector<double> values = Unpack<double>(ReadFile(dir.File("m.bin")));
    ASSERT_EQ(values.size(), expected.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_DOUBLE_EQ(values[i], expected[i]) << "value " << i + 1;

    // netCDF, in both widths: the cells in column order, the nodata value the variable's
    // "missing_value".
    for (const bool doubles : {true, false})
    {
        SCOPED_TRACE(doubles ? "netCDF doubles" : "netCDF floats");
        TestGrid netcdf = fresh();
        const std::string name = doubles ? "m.grd" : "f.grd";
        o.WriteMaskedGrid(name, netcdf.grid(), false, doubles, true);
        EXPECT_EQ(cellsOf(netcdf), masked);
        const std::string dump = Capture("ncdump '" + dir.File(name + ".nc") + "'");
        const std::string variable = doubles ? "m" : "f";
        EXPECT_NE(dump.find(variable + ":missing_value = -9999. ;"), std::string::npos) << dump;
        EXPECT_NE(dump.find(" " + variable +
                            " =\n  -9999, -9999, 7,\n  2, -9999, 8,\n  3, -9999, -9999 ;"),
                  std::string::npos)
            << dump;
    }
}

// Grids are written by the first process alone; the others write nothing, but mask the rows
// they hold in every form, so that the caller's grid changes as in the threaded build.
TEST(ModelObjectWrite, OtherProcessesOnlyMask)
{
    TempDir dir;
    CapturedLog c;
    WritingObject o(&c.Log(), dir.Path() + "/");
    o.SetDomain(Domain(1, 3));
    const std::vector<RowExtent> extents = {{0, -1}, {2, 2}};
    o.SetRowExtents(extents.data());
    TestGrid t(1, 3);
    t.data[1] = {0, 1, 2, 3};
    o.WriteMaskedGrid("m.asc", t.grid(), true, false, false);
    o.WriteGrid("g.bin", t.grid(), false, true, false);
    o.WriteGrid("n.grd", t.grid(), false, true, true);
    EXPECT_EQ(t.data[1], (std::vector<double>{0, -9999, 2, -9999}));
    TestGrid netcdf(1, 3);
    netcdf.data[1] = {0, 1, 2, 3};
    o.WriteMaskedGrid("m.grd", netcdf.grid(), false, true, true);
    EXPECT_EQ(netcdf.data[1], (std::vector<double>{0, -9999, 2, -9999}));
    const bool first = transport::Rank() == 0;
    EXPECT_EQ(fs::exists(dir.File("m.asc")), first);
    EXPECT_EQ(fs::exists(dir.File("g.bin")), first);
    EXPECT_EQ(fs::exists(dir.File("n.grd.nc")), first);
    EXPECT_EQ(fs::exists(dir.File("m.grd.nc")), first);
}

// Names: a relative name goes below the output directory, an absolute one stays; a completed
// name longer than the name buffers is refused. Failures end in their entries and codes.
TEST(ModelObjectWrite, PathsAndFailures)
{
    if (transport::Rank() != 0)
        GTEST_SKIP() << "grids are written by the first process (see OtherProcessesOnlyMask)";
    TempDir dir;
    CapturedLog c;
    WritingObject o(&c.Log(), dir.Path() + "/");
    o.SetDomain(Domain(3, 3));
    TestGrid t = Grid3x3();

    o.WriteGrid(dir.File("abs.asc"), t.grid(), true, false, false);
    EXPECT_EQ(ReadFile(dir.File("abs.asc")), kGrid3x3Text);

    std::vector<std::string> entries;
    const std::string missing = dir.File("no/such/g.asc");
    EXPECT_CODE(26, o.WriteGrid("no/such/g.asc", t.grid(), true, false, false));
    entries.push_back("error creating " + missing + " for writing in text mode.");
    EXPECT_CODE(26, o.WriteMaskedGrid("no/such/g.asc", t.grid(), false, true, false));
    entries.push_back("error creating " + missing + " for writing in binary mode.");
    EXPECT_CODE(27, o.WriteGrid("/dev/full", t.grid(), true, false, false));
    entries.push_back("error closing /dev/full");

    const std::string longName(2400, 'a');
    EXPECT_CODE(errc::NameTooLong, o.WriteGrid(longName, t.grid(), true, false, false));
    entries.push_back("cannot write " + (dir.Path() + "/" + longName).substr(0, 100) +
                      "...: the file name is longer than 2400 characters");
    EXPECT_EQ(c.Console(), ConsoleEntries(entries));

    // A grid larger than the stream buffer fails at a write.
    CapturedLog c2;
    WritingObject big(&c2.Log(), "");
    big.SetDomain(Domain(300, 300));
    TestGrid large(300, 300);
    EXPECT_CODE(18, big.WriteGrid("/dev/full", large.grid(), false, true, false));
    EXPECT_EQ(c2.Console(), ConsoleEntry("write error /dev/full ! (18)"));
}

// A binary grid or stack with a nodata value other than -9999 is written, with a warning that
// the readers will refuse it; the text form needs no warning.
TEST(ModelObjectWrite, NodataWarningForBinaryForms)
{
    TempDir dir(true);
    CapturedLog c;
    WritingObject o(&c.Log(), dir.Path() + "/");
    o.SetDomain(Domain(1, 2, -1));
    TestGrid t(1, 2);
    t.data[1] = {0, 3, -1};
    if (transport::Rank() == 0)
    {
        o.WriteGrid("w.asc", t.grid(), true, false, false);
        o.WriteGrid("w.bin", t.grid(), false, true, false);
        const std::vector<double> file = Unpack<double>(ReadFile(dir.File("w.bin")));
        EXPECT_EQ(file,
                  (std::vector<double>{2, 1, 1000, 2000, 100, -1, 1, 3, 3, 3, 3, -9999, 3, -1}));
    }
    // Collective: with no owner grid the highest process writes the whole stack.
    TestStack s(1, 2, 0, {1});
    s.rows[1][1][0] = 3;
    s.rows[1][2][0] = -1;
    o.WriteStack("w.stk", s.stack(), 0, false, true, false);
    transport::Barrier();
    EXPECT_EQ(Unpack<double>(ReadFile(dir.File("w.stk"))),
              (std::vector<double>{2, 1, 1000, 2000, 100, -1, 0, 0, 0, 0, 0, 0, 3, -1}));
    EXPECT_EQ(c.Console(),
              ConsoleEntries(
                  {"the binary grid " + dir.File("w.bin") +
                       " was written with the nodata value -1; the grid reader recognises binary "
                       "grids only by the nodata value -9999 and will refuse it",
                   "the binary stack " + dir.File("w.stk") +
                       " was written with the nodata value -1; the stack reader recognises "
                       "binary stacks only by the nodata value -9999 and will refuse it"}));
    transport::Barrier();
}

// SIGINT is deferred while a writer works: a signal that comes meanwhile reaches the driver's
// handler once the write is done, and is still kept after a write that fails.
TEST(ModelObjectWrite, InterruptDeferredWhileWriting)
{
    if (transport::Rank() != 0)
        GTEST_SKIP() << "grids are written by the first process (see OtherProcessesOnlyMask)";
    TempDir dir;
    CapturedLog c;
    WritingObject o(&c.Log(), dir.Path() + "/");
    o.SetDomain(Domain(3, 3));
    TestGrid t = Grid3x3();
    SetRunInterruptHandler(&RunHandler);
    ArmInterruptHandler();
    g_handled = 0;
    setenv("TALVO_FAULT_SIGNAL", "INT@grid-write", 1);
    o.WriteGrid("g.asc", t.grid(), true, false, false);
    unsetenv("TALVO_FAULT_SIGNAL");
    EXPECT_EQ(g_handled, 1);
    IgnoreInterrupt();
    std::raise(SIGINT);
    EXPECT_CODE(26, o.WriteGrid("no/such/g.asc", t.grid(), true, false, false));
    EXPECT_TRUE(InterruptDeferred());
    EXPECT_EQ(g_handled, 1);
    ArmInterruptHandler();
    EXPECT_EQ(g_handled, 2);
    SetRunInterruptHandler(nullptr);
    DisarmInterruptHandler();
    std::signal(SIGINT, SIG_DFL);
}

// Text and netCDF stacks come from the first process alone; the others write nothing.
TEST(ModelObjectWrite, TextAndNetcdfStacksOnTheFirstProcess)
{
    TempDir dir;
    CapturedLog c;
    WritingObject o(&c.Log(), dir.Path() + "/");
    o.SetDomain(Domain(2, 1));
    TestStack s(2, 1, 1, {1, 2});
    s.rows[1][1][0] = 0.1;
    s.rows[1][1][1] = 1;
    s.rows[2][1][0] = 2;
    s.rows[2][1][1] = -9999;
    o.WriteStack("soil.stk", s.stack(), 1, true, false, false);
    o.WriteStack("soil_moist.stk", s.stack(), 1, false, false, true);
    EXPECT_EQ(c.Console(), "");
    if (transport::Rank() != 0)
    {
        EXPECT_FALSE(fs::exists(dir.File("soil.stk")));
        EXPECT_FALSE(fs::exists(dir.File("soil_moist.stk.nc")));
        return;
    }
    EXPECT_EQ(ReadFile(dir.File("soil.stk")), "stack_ncols\t1.000000\n"
                                              "nrows\t2.000000\n"
                                              "xll\t1000.000000\n"
                                              "yll\t2000.000000\n"
                                              "cs\t100.000000\n"
                                              "nodata\t-9999.000000\n"
                                              "cnt\t0.000000\n"
                                              "min\t0.000000\n"
                                              "max\t0.000000\n"
                                              "sum\t0.000000\n"
                                              "average\t0.000000\n"
                                              "numlevels\t1.000000\n"
                                              "0.1\n1\n2\n-9999\n");
    // One time step per level, in order; the variable name loses "_".
    EXPECT_EQ(Capture("ncdump '" + dir.File("soil_moist.stk.nc") + "'"),
              "netcdf soil_moist.stk {\n"
              "dimensions:\n"
              "\tx = 1 ;\n"
              "\ty = 2 ;\n"
              "\tt = UNLIMITED ; // (2 currently)\n"
              "variables:\n"
              "\tdouble x(x) ;\n"
              "\t\tx:units = \"m East of reference point\" ;\n"
              "\tdouble y(y) ;\n"
              "\t\ty:units = \"m North of reference point\" ;\n"
              "\tdouble t(t) ;\n"
              "\tfloat soilmoist(t, x, y) ;\n"
              "\t\tsoilmoist:missing_value = -9999. ;\n"
              "\t\tsoilmoist:default_cellsize = 100. ;\n"
              "data:\n"
              "\n"
              " x = 1000 ;\n"
              "\n"
              " y = 2100, 2000 ;\n"
              "\n"
              " t = 0, 1 ;\n"
              "\n"
              " soilmoist =\n"
              "  0.1, 2,\n"
              "  1, -9999 ;\n"
              "}\n");
}

// Latitudes and longitudes marked in the pool go into the netCDF file.
TEST(ModelObjectWrite, NetcdfLatitudesFromThePool)
{
    if (transport::Rank() != 0)
        GTEST_SKIP() << "grids are written by the first process (see OtherProcessesOnlyMask)";
    TempDir dir;
    CapturedLog c;
    WritingObject o(&c.Log(), dir.Path() + "/");
    o.SetDomain(Domain(2, 2));
    GridPool pool;
    TestGrid lat(2, 2), lon(2, 2);
    lat.data[1] = {0, 47.5, 47.5};
    lat.data[2] = {0, 47.25, 47.25};
    lon.data[1] = {0, 8, 8.5};
    lon.data[2] = {0, 8, 8.5};
    pool[1].hasLatitude = true;
    pool[1].latitudePosition = 4;
    pool[1].hasLongitude = true;
    pool[1].longitudePosition = 5;
    pool[4].grid = lat.grid();
    pool[5].grid = lon.grid();
    o.SetPool(&pool);
    TestGrid t(2, 2);
    o.WriteGrid("et.grd", t.grid(), false, true, true);
    const std::string dump = Capture("ncdump -v lat,lon '" + dir.File("et.grd.nc") + "'");
    EXPECT_NE(dump.find(" lat =\n  47.5, 47.25,\n  47.5, 47.25 ;"), std::string::npos) << dump;
    EXPECT_NE(dump.find(" lon =\n  8, 8,\n  8.5, 8.5 ;"), std::string::npos) << dump;
}

// The binary stack through the object: every process passes its band and its rows of the
// owner grid, and the file is the hand-built one at every process count; a path that cannot
// be opened fails on every process alike.
TEST(DistributedStackFile, WriteStackThroughTheModelObject)
{
    if (!HasStackLayout())
        GTEST_SKIP() << "layouts exist for 1 to 4 processes";
    TempDir dir(true);
    CapturedLog c;
    WritingObject o(&c.Log(), dir.Path() + "/");
    ProcessShare share;
    ModelDomain d;
    const GridGeometry g = StackGeometry();
    d.ncols = g.ncols;
    d.nrows = g.nrows;
    d.firstRow = share.partition.firstRow;
    d.lastRow = share.partition.lastRow;
    d.xllcorner = g.xllcorner;
    d.yllcorner = g.yllcorner;
    d.cellsize = g.cellsize;
    d.nodata = g.nodata;
    o.SetDomain(d);
    o.SetOwnerGrid(transport::Size() > 1 ? share.owners.grid() : nullptr);
    o.WriteStack("soil.stk", share.stack.stack(), kLevels, false, false, false);
    transport::Barrier();
    EXPECT_TRUE(ReadFile(dir.File("soil.stk")) == ExpectedStackFile<float>());
    EXPECT_CODE(26,
                o.WriteStack("no/such/soil.stk", share.stack.stack(), kLevels, false, true, false));
    EXPECT_EQ(c.Console(), ConsoleEntry("error opening " + dir.File("no/such/soil.stk")));
    transport::Barrier();
}

// WriteGrid called directly on a process that holds only its band: the first process writes
// the rows of its band, every row its grid does not hold as a missing row (nodata); the header
// statistic counts only the band. Layouts of whole rows per
// process, process 0 owning the last row (with one process: every row).
TEST(ModelObjectWrite, DirectWriteOfABandWritesOtherRowsAsMissing)
{
    const std::vector<std::vector<std::string>> layouts = {
        {"000", "000", "000"},
        {".11", "111", "000"},
        {".22", "111", "000"},
        {".33", "222", "111", "000"},
    };
    const int processes = transport::Size();
    if (processes > static_cast<int>(layouts.size()))
        GTEST_SKIP() << "layouts exist for 1 to 4 processes";
    TempDir dir(true);
    CapturedLog c;
    WritingObject o(&c.Log(), dir.Path() + "/");
    GridPool pool;
    o.SetPool(&pool);
    const std::vector<std::string>& layout = layouts[static_cast<std::size_t>(processes - 1)];
    HandPartition partition(o, layout);
    const int nrows = partition.Rows();
    const int ncols = partition.Columns();
    // Process 0 owns the last row alone when more than one process runs.
    const int bandFirst = processes == 1 ? 1 : nrows;

    // The grid holds the rows of the band, each cell 10 r + c; the other rows are not held.
    std::vector<int> notHeld;
    for (int r = 1; r < bandFirst; ++r)
        notHeld.push_back(r);
    TestGrid t(nrows, ncols, notHeld);
    for (int r = bandFirst; r <= nrows; ++r)
        for (int col = 1; col <= ncols; ++col)
            t.data[r][col] = 10 * r + col;
    GridWriteOptions textForm;
    textForm.text = true;
    GridWriteOptions doubleForm;
    doubleForm.doubleValues = true;
    o.WriteGrid("band.asc", t.grid(), textForm);
    o.WriteGrid("band.bin", t.grid(), doubleForm);
    transport::Barrier();
    if (transport::Rank() != 0)
        return;

    std::string rows;
    std::vector<double> cells;
    for (int r = 1; r <= nrows; ++r)
        for (int col = 1; col <= ncols; ++col)
        {
            const double value = r >= bandFirst ? 10 * r + col : -9999;
            cells.push_back(value);
            rows += (col > 1 ? "\t" : "") + std::to_string(static_cast<int>(value)) +
                    (col == ncols ? "\n" : "");
        }
    const std::string text = ReadFile(dir.File("band.asc"));
    EXPECT_EQ(text.substr(text.find("nodata_value")), "nodata_value\t-9999.000000\n" + rows);
    const std::vector<double> binary = Unpack<double>(ReadFile(dir.File("band.bin")));
    ASSERT_EQ(binary.size(), 12 + cells.size());
    EXPECT_EQ(std::vector<double>(binary.begin() + 12, binary.end()), cells);
    // The count: the valid cells of the band rows.
    int counted = 0;
    for (int r = bandFirst; r <= nrows; ++r)
        for (char ch : layout[static_cast<std::size_t>(r - 1)])
            counted += ch != '.';
    EXPECT_EQ(binary[6], counted);
}

// The running statistic unit: whole rows (with and without weights) give the same bits as
// single values, and the model object's statistic operations give the same through it.
TEST(RunningStatistic, RowsSingleValuesAndTheObjectAgree)
{
    const std::vector<double> values = {0, 3.25, -9999, 7.5, -9998.5, 1e6, -2, 0.1, 5, 5};
    const std::vector<double> weights = {0, 0.9, 1.1, 0.25, 1, 2, 0.5, 1.5, 1, 0.75};
    const int last = static_cast<int>(values.size()) - 1;
    for (const double* w : {static_cast<const double*>(nullptr), weights.data()})
    {
        SCOPED_TRACE(w ? "weights" : "no weights");
        RunningStatistic row;
        RunningStatistic single;
        modelobject object;
        row.Reset(-9999);
        single.Reset(-9999);
        object.ResetStatistics(-9999);
        row.AddRow(values.data(), w, 1, last);
        for (int c = 1; c <= last; ++c)
        {
            single.Add(values[c], w ? w[c] : 1.0);
            object.AddToStatistics(values[c], w ? w[c] : 1.0);
        }
        const RunningStatistic::Summary a = row.Get();
        const RunningStatistic::Summary b = single.Get();
        RunningStatistic::Summary got;
        object.GetStatistics(got.count, got.minimum, got.maximum, got.sum, got.mean, got.deviation);
        const RunningStatistic::Summary o = got;
        for (const RunningStatistic::Summary* s : {&b, &o})
        {
            EXPECT_EQ(a.count, s->count);
            EXPECT_EQ(a.minimum, s->minimum);
            EXPECT_EQ(a.maximum, s->maximum);
            EXPECT_EQ(a.sum, s->sum);
            EXPECT_EQ(a.mean, s->mean);
            EXPECT_EQ(a.deviation, s->deviation);
        }
        EXPECT_EQ(a.minimum, -2);
        EXPECT_EQ(a.maximum, 1e6);
        // -9999 and -9998.5 (not above nodata + 1) are left out.
        EXPECT_DOUBLE_EQ(a.count, w ? 6.9 : 7);
    }
}
