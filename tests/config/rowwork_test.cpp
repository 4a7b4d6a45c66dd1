#include "config/rowwork.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// The cut by work, worked by hand: each case lists per row (from row 1) its valid cells and its
// work; the scan gives the first cells to the highest process.
TEST(RowWork, CutsTheScanWhereTheWorkReachesEachShare)
{
    struct Case
    {
        const char* name;
        std::vector<std::int64_t> cells; // rows 1..n
        std::vector<double> work;
        std::vector<double> speed; // process 0 first
        double firstExtra;
        std::vector<std::int64_t> expected; // process 0 first; empty: no cut by work
    };
    const std::vector<Case> cases = {
        // Equal work per cell: the equal-cell cut.
        {"even work", {4, 4, 4}, {4, 4, 4}, {1, 1}, 0, {6, 6}},
        // Row 1 carries 10 per cell, rows 2 and 3 one: half of 48 is reached after 2.4 cells of
        // row 1, so process 1 takes 2 cells.
        {"heavy first row", {4, 4, 4}, {40, 4, 4}, {1, 1}, 0, {10, 2}},
        // Process 1 three times as fast: 36 of 48; row 1 (40) holds it at 3.6 cells -> 4.
        {"speed weights", {4, 4, 4}, {40, 4, 4}, {1, 3}, 0, {8, 4}},
        // The first process's own work of half the rows' (24): 72 shared, process 1's half 36
        // reached in row 1 at 3.6 cells -> 4.
        {"first process's own work", {4, 4, 4}, {40, 4, 4}, {1, 1}, 0.5, {8, 4}},
        // Rows without cells are passed over (their work does not count); work of 36 shared by
        // three: 12 ends in row 3 (after 10) at 2 of its 4 cells (1 per cell), 24 in row 6
        // (after 18) at 2 of its 6 cells (3 per cell).
        {"rows without cells", {0, 2, 4, 0, 2, 6}, {99, 10, 4, 99, 4, 18}, {1, 1, 1}, 0, {4, 6, 4}},
        // A row of cells without work after the share is reached: the cut comes before it.
        {"row without work", {2, 2, 2}, {6, 0, 6}, {1, 1}, 0, {4, 2}},
        // A process would keep no cell: no cut by work.
        {"too few cells", {2}, {4}, {1, 1, 1}, 0, {}},
        // All the work in the last cell: process 1 would take all, process 0 none.
        {"no cell left", {1, 1}, {0, 4}, {1, 1}, 0, {}},
        {"no work", {3, 3}, {0, 0}, {1, 1}, 0, {}},
        {"first process's work beyond its share", {4, 4}, {4, 4}, {1, 1}, 1.5, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::int64_t> cells = {0};
        std::vector<double> work = {0};
        cells.insert(cells.end(), c.cells.begin(), c.cells.end());
        work.insert(work.end(), c.work.begin(), c.work.end());
        EXPECT_EQ(WorkCutCells(work, cells, c.speed, c.firstExtra), c.expected);
    }
}

// The file a run writes is read back whole; files that do not hold the counts of every row are
// refused with the line at fault.
TEST(RowWork, FileReadsBackAndNamesTheFaultyLine)
{
    TempDir dir;
    RowWorkCounts written;
    written.Resize(3);
    for (int r = 1; r <= 3; ++r)
    {
        const auto i = static_cast<std::size_t>(r);
        written.validCells[i] = r;
        written.cellSubSteps[i] = 24 * r;
        written.waterSubSteps[i] = 50 * r;
        written.iterations[i] = 9007199254740000.0 + r; // whole numbers up to 2^53 exactly
        written.heatSubSteps[i] = 60 * r;
    }
    const std::string path = dir.File("MpiRowWork.dat");
    ASSERT_EQ(WriteRowWork(path, written), "");
    EXPECT_EQ(ReadFile(path).substr(0, 37), "rows 3\n1 1 24 50 9007199254740001 60\n");
    RowWorkCounts read;
    ASSERT_EQ(ReadRowWork(path, read), "");
    EXPECT_EQ(read.Flatten(), written.Flatten());
    EXPECT_EQ(RowWorkUnits(read, 2), RowWorkUnits(written, 2));

    struct Bad
    {
        const char* text;
        const char* fault;
    };
    const std::vector<Bad> bad = {
        {"", "line 1 is not \"rows <number of rows>\""},
        {"rows 0\n", "line 1 is not"},
        {"rows 2\n1 1 1 1 1 1\n", "line 3: missing"},
        // The rows are counted as read, not allocated as claimed.
        {"rows 2147483647\n1 1 1 1 1 1\n", "line 3: missing (the file ends before row 2)"},
        {"rows 2\n1 1 1 1 1 1\n3 1 1 1 1 1\n", "line 3 is not \"2 <valid cells>"},
        {"rows 1\n1 1 1 1 1\n", "line 2 is not \"1 <valid cells>"},
        {"rows 1\n1 1 1 -1 1 1\n", "line 2: a count that is not a whole number from 0"},
        {"rows 1\n1 1 1 1.5 1 1\n", "line 2: a count that is not a whole number from 0"},
        {"rows 1\n1 1 nan 1 1 1\n", "line 2"},
    };
    for (const Bad& b : bad)
    {
        SCOPED_TRACE(b.text);
        WriteFile(path, b.text);
        const std::string fault = ReadRowWork(path, read);
        EXPECT_NE(fault.find(b.fault), std::string::npos) << fault;
    }
    EXPECT_EQ(ReadRowWork(dir.File("none.dat"), read), "cannot be opened");
}
