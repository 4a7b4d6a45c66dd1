// Special output and grid assimilation across processes: the values of points owned by every
// process reach process 0's file (the owner's value wins, also -12345 and NaN), and a grid rule
// gives every process the file's values in its band. The expected file is worked out here from
// the cell values alone, so it is the same for the threaded build and every process count.

#include "core/log/textutil.h"
#include "tests/app/point_fixture.h"

#include <cmath>

namespace
{
// The value of cell (r, c) at hour h; two cells hold values that a maximum would lose.
double CellValue(int r, int c, int h)
{
    if (r == 2 && c == 3)
        return -12345;
    if (r == 3 && c == 2)
        return std::nan("");
    return 100 * h + 10 * r + c + 0.25;
}

bool Valid(int r, int c)
{
    return !(r == 1 && c == 1) && !(r == 4 && c == 4);
}
} // namespace

TEST(PointsAcrossProcesses, OwnersValuesReachTheFile)
{
    CapturedLog log;
    PointScene scene(&log.Log(), true);
    if (!scene.Fits())
        GTEST_SKIP() << "layouts for at most 4 processes";
    Grid g = scene.AddGrid("temperature", [](int, int) { return 0.0; });
    Stack s = scene.AddStack("layers", 1, [](int, int, int) { return 0.0; });
    // One point per cell, row by row: every band holds points; (1,1) and (4,4) lie outside.
    std::string xs, ys;
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c)
        {
            xs += FormatText(" %d", 1000 + 100 * c - 50);
            ys += FormatText(" %d", 2000 + 100 * (4 - r) + 50);
        }
    const std::vector<std::string> lines = {
        "1",
        "60",
        "numfiles = 1;",
        "file { filename = points.txt; header = across;",
        "  entity { ID = temperature; Symbol = T; Xcoords =" + xs + "; Ycoords =" + ys + "; }",
        "  entity { ID = layers; Symbol = L; Xcoords = 1250 1250; Ycoords = 2350 2050;"
        " Level = 1 1; }",
        "}"};
    int failure = 0;
    {
        SpecialOutputClass so(&log.Log(), scene.Settings("special_output", lines), 1);
        so.SetReleaseFailureTarget(&failure);
        for (int h = 1; h <= 3; ++h)
        {
            // Every held row gets values, halo rows too: a process must still not report them.
            for (int r = scene.Domain().HeldFirst(); r <= scene.Domain().HeldLast(); ++r)
                for (int c = 1; c <= 4; ++c)
                {
                    g[r][c] = CellValue(r, c, h);
                    s[r][c][1] = -CellValue(r, c, h);
                }
            so.CollectValues(ModelDate{0, h, 29, 9, 2001}, 0, 0);
            if (h == 2)
                so.FlushOutput();
        }
        so.DeleteModule(); // the last line is written at release
    }
    EXPECT_EQ(failure, 0);
    if (transport::Rank() != 0)
        return;
    std::string expected = "YY\tMM\tDD\tHH";
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c)
            expected += FormatText("\tT/%d/%d", c, r);
    expected += "\tL/3/1/1\tL/3/4/1\nacross\nYY\tMM\tDD\tHH";
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c)
            expected += FormatText("\tT/%d/%d", 1000 + 100 * c - 50, 2000 + 100 * (4 - r) + 50);
    expected += "\tL/1250/2350/1\tL/1250/2050/1\n";
    for (int h = 1; h <= 3; ++h)
    {
        expected += FormatText("2001\t9\t29\t%d", h);
        for (int r = 1; r <= 4; ++r)
            for (int c = 1; c <= 4; ++c)
                expected += FormatText("\t%g", Valid(r, c) ? CellValue(r, c, h) : -9999.0);
        expected += FormatText("\t%g\t%g\n", -CellValue(1, 3, h), -CellValue(4, 3, h));
    }
    EXPECT_EQ(ReadFile(scene.Dir().File("points.txt")), expected);
}

TEST(PointsAcrossProcesses, GridRuleFillsEveryBand)
{
    CapturedLog log;
    PointScene scene(&log.Log(), true);
    if (!scene.Fits())
        GTEST_SKIP() << "layouts for at most 4 processes";
    Grid t = scene.AddGrid("temperature", [](int, int) { return 1.0; });
    if (transport::Rank() == 0)
    {
        // Cell (2,2) has no value in the file: it keeps its own.
        std::string grid = "ncols 4\nnrows 4\nxllcorner 1000\nyllcorner 2000\ncellsize 100\n"
                           "NODATA_value -9999\n";
        for (int r = 1; r <= 4; ++r)
            for (int c = 1; c <= 4; ++c)
                grid += FormatText("%g%s", r == 2 && c == 2 ? -9999.0 : 10.0 * r + c,
                                   c == 4 ? "\n" : " ");
        WriteFile(scene.Dir().File("g.asc"), grid);
        WriteFile(scene.Dir().File("list.txt"), "grids\nYY MM DD HH 1\nYY MM DD HH 2\n"
                                                "YY MM DD HH 3\nYY MM DD HH station\n"
                                                "2001 9 29 12 g.asc\n");
    }
    const std::vector<std::string> lines = {
        "1",
        "60",
        "1",
        "grid {",
        "  grid-ID = temperature; listfilename = " + scene.Dir().File("list.txt") + ";",
        "}"};
    data_assimilation da(&log.Log(), scene.Settings("data_assimilation", lines),
                         ModelDate{0, 1, 29, 9, 2001}, nullptr, nullptr, 1);
    da.RunStep(ModelDate{0, 12, 29, 9, 2001});
    const ModelDomain& d = scene.Domain().Object().Domain();
    for (int r = d.firstRow; r <= d.lastRow; ++r)
        for (int c = 1; c <= 4; ++c)
            if (scene.Domain().Owner(r, c) == transport::Rank())
            {
                SCOPED_TRACE(FormatText("cell %d %d", r, c));
                EXPECT_DOUBLE_EQ(t[r][c], r == 2 && c == 2 ? 1.0 : 10.0 * r + c);
            }
    // One kept cell over all processes.
    EXPECT_NE(log.Console().find("data assimilation: 1 valid cells"),
              transport::Rank() == 0 ? std::string::npos : 0);
}
