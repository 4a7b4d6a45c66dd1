#pragma once
// Shared pieces of the grid and stack file tests: grids and stacks that own their rows, byte
// unpacking, and the hand-made layout of the distributed binary stack.

#include "core/grid.h"
#include "core/gridio/gridwrite.h"
#include "core/process/transport.h"
#include "tests/support/test_support.h"

#include <cstring>
#include <string>
#include <vector>

namespace gridwrite_fixtures
{
// A grid over rows 1..nrows that owns its rows; rows not listed as present stay null.
struct TestGrid
{
    TestGrid(int nrows, int ncols, const std::vector<int>& missingRows = {})
        : data(static_cast<std::size_t>(nrows) + 1), rows(static_cast<std::size_t>(nrows) + 1)
    {
        for (int r = 1; r <= nrows; ++r)
        {
            bool missing = false;
            for (int m : missingRows)
                missing = missing || m == r;
            if (missing)
                continue;
            data[r].assign(static_cast<std::size_t>(ncols) + 1, 0.0);
            rows[r] = data[r].data();
        }
    }
    Grid grid() { return rows.data(); }
    std::vector<std::vector<double>> data;
    std::vector<double*> rows;
};

// A stack over rows 0..nrows (held rows only), columns 1..ncols, levels 0..levels; the levels
// of one cell and the cells of one row lie next to each other.
struct TestStack
{
    TestStack(int nrows, int ncols, int levels, const std::vector<int>& heldRows)
        : blocks(static_cast<std::size_t>(nrows) + 1), columns(static_cast<std::size_t>(nrows) + 1),
          rows(static_cast<std::size_t>(nrows) + 1, nullptr)
    {
        const std::size_t perCell = static_cast<std::size_t>(levels) + 1;
        for (int r : heldRows)
        {
            blocks[r].assign((static_cast<std::size_t>(ncols) + 1) * perCell, 0.0);
            columns[r].resize(static_cast<std::size_t>(ncols) + 1);
            for (int c = 0; c <= ncols; ++c)
                columns[r][c] = blocks[r].data() + static_cast<std::size_t>(c) * perCell;
            rows[r] = columns[r].data();
        }
    }
    Stack stack() { return rows.data(); }
    std::vector<std::vector<double>> blocks;
    std::vector<std::vector<double*>> columns;
    std::vector<double**> rows;
};

// The file's bytes read as values of type T.
template <class T> std::vector<T> Unpack(const std::string& bytes)
{
    std::vector<T> values(bytes.size() / sizeof(T));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return values;
}

// Checks the 12 header values of a binary file one named field at a time.
template <class T>
void ExpectHeader(const std::vector<T>& file, const std::vector<double>& expected)
{
    static const char* const names[] = {"ncols",    "nrows",  "xllcorner", "yllcorner",
                                        "cellsize", "nodata", "count",     "minimum",
                                        "maximum",  "sum",    "mean",      "deviation"};
    ASSERT_GE(file.size(), 12u);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(file[i], static_cast<T>(expected[i]))
            << "header value " << i + 1 << " (" << names[i] << ")";
}

// The cells of the distributed stack test: 4 columns, 7 rows, levels 0..2. Row 3 holds no
// valid cell and lies between two bands: no process holds it. The owner maps below give, per
// process count, the owner of every valid cell ('.' for ownerless cells); the highest process
// owns the first cells in row order, as the partition does.
constexpr int kRows = 7;
constexpr int kCols = 4;
constexpr int kLevels = 2;
constexpr int kMaxProcesses = 4; // the layouts below exist for 1 to 4 processes
const char* const kOwners[kMaxProcesses][kRows] = {
    {".000", "00..", "....", ".000", "00.0", "000.", "...."},
    {".111", "11..", "....", ".000", "00.0", "000.", "...."},
    {".222", "22..", "....", ".111", "11.0", "000.", "...."},
    {".333", "32..", "....", ".111", "11.0", "000.", "...."},
};
// Bands (first and last row holding an owned cell) per process count and process.
const int kBands[kMaxProcesses][kMaxProcesses][2] = {
    {{1, 6}},
    {{4, 6}, {1, 2}},
    {{5, 6}, {4, 5}, {1, 2}},
    {{5, 6}, {4, 5}, {2, 2}, {1, 2}},
};
// The part of the file (cells in row order) each process writes, worked out by hand:
// with two processes, process 1 writes rows 1 to 3 (row 3 unheld, so nodata) and process 0
// from the start of row 4 (it holds row 4, whose first cell is ownerless); with three, process 2
// the same rows 1 to 3, process 1 from row 4 up to the cell before (5, 4) where process 0's run
// begins, so the ownerless cell (5, 3) goes to process 1, which holds row 5. With four, process
// 3 writes up to the cell before (2, 2), where process 2's run begins in the row that process 3
// holds; process 2 writes from there to the end of row 3: the ownerless cells (2, 3) and (2, 4)
// and the unheld row 3 (nodata); processes 1 and 0 as with three.
const std::uint64_t kStretches[kMaxProcesses][kMaxProcesses][2] = {
    {{0, 28}},
    {{12, 28}, {0, 12}},
    {{19, 28}, {12, 19}, {0, 12}},
    {{19, 28}, {12, 19}, {5, 12}, {0, 5}},
};

// Whether the layouts above exist for this run (the same answer on every process).
inline bool HasStackLayout()
{
    return transport::Size() <= kMaxProcesses;
}

inline double CellValue(int r, int c, int l)
{
    return r * 100 + c * 10 + l + 0.5;
}

inline GridGeometry StackGeometry()
{
    GridGeometry g;
    g.ncols = kCols;
    g.nrows = kRows;
    g.xllcorner = 2500;
    g.yllcorner = 7500;
    g.cellsize = 50;
    g.nodata = -9999;
    return g;
}

// The file every build and process count must produce, built value by value.
template <class T> std::string ExpectedStackFile()
{
    std::vector<T> values = {kCols, kRows, 2500, 7500, 50, -9999, 0, 0, 0, 0, 0, kLevels};
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c)
            for (int l = 0; l <= kLevels; ++l)
                values.push_back(static_cast<T>(r == 3 ? -9999 : CellValue(r, c, l)));
    return Bytes(values);
}

// This process's share of the test layout: its stack (its band; process 0 also the rows after
// its band, as it holds them) and its band of the owner grid.
struct ProcessShare
{
    ProcessShare()
        : stack(kRows, kCols, kLevels, HeldRows()), owners(kRows, kCols, RowsOutsideBand())
    {
        for (int r = 1; r <= kRows; ++r)
        {
            if (s(r))
                for (int c = 1; c <= kCols; ++c)
                    for (int l = 0; l <= kLevels; ++l)
                        s(r)[c][l] = CellValue(r, c, l);
            if (owners.rows[r])
                for (int c = 1; c <= kCols; ++c)
                {
                    const char o = kOwners[transport::Size() - 1][r - 1][c - 1];
                    owners.data[r][c] = o == '.' ? -9999 : o - '0';
                }
        }
        partition.owners = owners.grid();
        partition.firstRow = Band()[0];
        partition.lastRow = Band()[1];
    }
    static const int* Band() { return kBands[transport::Size() - 1][transport::Rank()]; }
    static std::vector<int> HeldRows()
    {
        std::vector<int> rows;
        const int last = transport::Rank() == 0 ? kRows : Band()[1];
        for (int r = Band()[0]; r <= last; ++r)
            if (r != 3)
                rows.push_back(r);
        return rows;
    }
    static std::vector<int> RowsOutsideBand()
    {
        std::vector<int> rows;
        for (int r = 1; r <= kRows; ++r)
            if (r < Band()[0] || r > Band()[1])
                rows.push_back(r);
        return rows;
    }
    // With several processes: process 0 also owns cell (1, 1), before the run of the highest
    // process, so the owners are no longer one run per process in row order.
    void BreakRowOrder()
    {
        if (transport::Size() < 2 || transport::Rank() != 0)
            return;
        owners.data[1].assign(kCols + 1, -9999);
        owners.data[1][1] = 0;
        owners.rows[1] = owners.data[1].data();
        partition.firstRow = 1;
    }
    // With three or more processes: row 5, which processes 1 and 0 share, becomes "1101", so
    // that process 1's run ends after process 0's run has begun in that row.
    void CrossRunsInSharedRow()
    {
        if (transport::Size() < 3 || transport::Rank() > 1)
            return;
        const double row5[kCols + 1] = {-9999, 1, 1, 0, 1};
        owners.data[5].assign(row5, row5 + kCols + 1);
        owners.rows[5] = owners.data[5].data();
    }
    double** s(int r) { return stack.rows[r]; }
    TestStack stack;
    TestGrid owners;
    StackPartition partition;
};

} // namespace gridwrite_fixtures
