#include "core/errors.h"
#include "core/memory_handling.h"
#include "tests/core/page_advice.h"
#include "tests/support/console_text.h"
#include "tests/support/test_support.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace
{
class Allocator : public memory_handling
{
  public:
    explicit Allocator(DiagnosticsLog* log) : memory_handling(log) { SetName("snow_model"); }
};
} // namespace

// The rows of the band lie in one contiguous zero-filled block; every other pointer is null; the
// grid is freed whole whatever row arguments FreeMatrix gets (LeakSanitizer checks the release).
TEST(MemoryHandling, GridRowsShareOneBlock)
{
    CapturedLog c;
    Allocator a(&c.Log());
    struct Case
    {
        const char* name;
        std::int64_t first, last, ncols, nrows;
        std::int64_t pointerRows; // rows of the pointer array that must exist (0..pointerRows)
    };
    const Case cases[] = {
        {"400 rows of 500 columns", 1, 400, 500, 400, 400},
        {"band inside the domain", 3, 5, 4, 10, 10},
        {"one row, nrows 0", 7, 7, 3, 0, 7},
        {"band below nrows given too small", 1, 5, 3, 2, 5},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        Grid g = a.matrix(k.first, k.last, k.ncols, k.nrows);
        ASSERT_NE(g, nullptr);
        for (std::int64_t r = 0; r <= k.pointerRows; ++r)
        {
            if (r < k.first || r > k.last)
            {
                EXPECT_EQ(g[r], nullptr) << "row " << r;
                continue;
            }
            ASSERT_NE(g[r], nullptr) << "row " << r;
            if (r > k.first)
            {
                EXPECT_EQ(g[r] - g[r - 1], k.ncols + 1) << "row " << r;
            }
            for (std::int64_t col = 0; col <= k.ncols; ++col)
                ASSERT_EQ(g[r][col], 0.0);
            for (std::int64_t col = 0; col <= k.ncols; ++col)
                g[r][col] = static_cast<double>(r * 1000 + col); // every cell is writable
        }
        // Arguments other than those of matrix() must not matter.
        a.FreeMatrix(g, 0, 0, 0);
    }
    a.FreeMatrix(nullptr, 1, 2, 3); // ignored
    EXPECT_EQ(c.Console(), "");
}

// KeepRows leaves the rows asked with their values, next to each other, and frees the others
// (null pointers); a row pointer the grid's user set to a row of its own (row 0 as scratch)
// stays; the grid pointer stays, and FreeMatrix frees the new block (LeakSanitizer checks the
// release of both). A row the grid does not hold cannot be kept.
TEST(MemoryHandling, KeepRowsHoldsOnlyTheRowsAsked)
{
    CapturedLog c;
    Allocator a(&c.Log());
    constexpr std::int64_t kColumns = 4, kRows = 7;
    struct Case
    {
        const char* name;
        std::int64_t allocatedFirst, first, last;
    };
    const Case cases[] = {
        {"a band of a whole grid", 1, 3, 5},
        {"the first row", 1, 1, 1},
        {"the last row of a band", 2, 7, 7},
        {"every row", 1, 1, 7},
        {"no row", 1, 4, 3},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        Grid g = a.matrix(k.allocatedFirst, kRows, kColumns, kRows);
        for (std::int64_t r = k.allocatedFirst; r <= kRows; ++r)
            for (std::int64_t col = 0; col <= kColumns; ++col)
                g[r][col] = static_cast<double>(r * 100 + col);
        double scratch[kColumns + 1] = {};
        g[0] = scratch;
        const Grid before = g;
        a.KeepRows(g, k.first, k.last, kColumns);
        ASSERT_EQ(g, before);
        EXPECT_EQ(g[0], scratch);
        for (std::int64_t r = 1; r <= kRows; ++r)
        {
            if (r < k.first || r > k.last)
            {
                EXPECT_EQ(g[r], nullptr) << "row " << r;
                continue;
            }
            ASSERT_NE(g[r], nullptr) << "row " << r;
            if (r > k.first)
            {
                EXPECT_EQ(g[r] - g[r - 1], kColumns + 1) << "row " << r;
            }
            for (std::int64_t col = 0; col <= kColumns; ++col)
                EXPECT_EQ(g[r][col], static_cast<double>(r * 100 + col)) << r << "," << col;
        }
        a.FreeMatrix(g, 0, 0, 0);
    }
    Grid band = a.matrix(3, 5, kColumns, kRows);
    EXPECT_CODE(errc::Memory, a.KeepRows(band, 2, 4, kColumns));
    ASSERT_NE(band[3], nullptr); // unchanged
    EXPECT_EQ(band[2], nullptr);
    a.FreeMatrix(band, 0, 0, 0);
    a.KeepRows(nullptr, 1, 2, kColumns); // ignored
}

// WidenRows gives back rows KeepRows cut: the rows held keep their values, the new rows hold 0,
// all next to each other; the grid pointer stays and a band can be cut and widened again. Rows
// beyond the row array, or a range that leaves out a held row, fail with the grid unchanged.
TEST(MemoryHandling, WidenRowsGivesBackTheRowsAroundABand)
{
    CapturedLog c;
    Allocator a(&c.Log());
    constexpr std::int64_t kColumns = 4, kRows = 7;
    struct Case
    {
        const char* name;
        std::int64_t bandFirst, bandLast, first, last;
    };
    const Case cases[] = {
        {"a band to the whole grid", 3, 5, 1, 7},
        {"rows above only", 4, 7, 2, 7},
        {"rows below only", 1, 2, 1, 6},
        {"the same rows", 2, 6, 2, 6},
        {"an empty band", 4, 3, 2, 5},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        Grid g = a.matrix(1, kRows, kColumns, kRows);
        for (std::int64_t r = 1; r <= kRows; ++r)
            for (std::int64_t col = 0; col <= kColumns; ++col)
                g[r][col] = static_cast<double>(r * 100 + col);
        const Grid before = g;
        for (int round = 0; round < 2; ++round)
        {
            a.KeepRows(g, k.bandFirst, k.bandLast, kColumns);
            a.WidenRows(g, k.first, k.last, kColumns);
            ASSERT_EQ(g, before);
            for (std::int64_t r = 1; r <= kRows; ++r)
            {
                if (r < k.first || r > k.last)
                {
                    EXPECT_EQ(g[r], nullptr) << "row " << r;
                    continue;
                }
                ASSERT_NE(g[r], nullptr) << "row " << r;
                if (r > k.first)
                {
                    EXPECT_EQ(g[r] - g[r - 1], kColumns + 1) << "row " << r;
                }
                const bool held = r >= k.bandFirst && r <= k.bandLast;
                for (std::int64_t col = 0; col <= kColumns; ++col)
                    EXPECT_EQ(g[r][col], held ? static_cast<double>(r * 100 + col) : 0.0)
                        << r << "," << col;
            }
        }
        a.FreeMatrix(g, 0, 0, 0);
    }
    Grid band = a.matrix(3, 5, kColumns, kRows);
    band[4][1] = 41;
    EXPECT_CODE(errc::Memory, a.WidenRows(band, 4, 7, kColumns)); // leaves out row 3
    EXPECT_CODE(errc::Memory, a.WidenRows(band, 1, 8, kColumns)); // row 8 beyond the array
    // Unchanged.
    EXPECT_EQ(band[2], nullptr);
    EXPECT_EQ(band[4][1], 41);
    a.FreeMatrix(band, 0, 0, 0);
    a.WidenRows(nullptr, 1, 2, kColumns); // ignored
}

TEST(MemoryHandling, TooLongRowsFailBeforeAllocating)
{
    CapturedLog c;
    Allocator a(&c.Log());
    // (ncols + 1) x 8 + 24 bytes must stay within 2,147,480,000: 268,434,997 columns are too many.
    EXPECT_CODE(errc::Memory, a.matrix(1, 2, 268434997, 2));
    EXPECT_CODE(errc::Memory, a.matrix(1, 2, std::numeric_limits<std::int64_t>::max() / 4, 2));
    EXPECT_EQ(c.Console(), ConsoleEntries({"too long matrix rows", "too long matrix rows"}));
}

// Cells of a stack lie level after level, rows one after the other: a strip of a row with all its
// levels is one contiguous run.
TEST(MemoryHandling, StackLevelsAndCellsAreContiguous)
{
    CapturedLog c;
    Allocator a(&c.Log());
    const std::int64_t first = 2, last = 4, firstCol = 2, lastCol = 5, levels = 2, nrows = 6;
    Stack s = a.AllocMatrix3D(first, last, firstCol, lastCol, levels, nrows);
    ASSERT_NE(s, nullptr);
    for (std::int64_t r = 0; r <= nrows; ++r)
    {
        if (r < first || r > last)
        {
            EXPECT_EQ(s[r], nullptr) << "row " << r;
            continue;
        }
        ASSERT_NE(s[r], nullptr);
        EXPECT_EQ(s[r][1], nullptr) << "columns below the first column have no pointer";
        ASSERT_NE(s[r][0], nullptr);
        for (std::int64_t col = firstCol; col <= lastCol; ++col)
        {
            EXPECT_EQ(s[r][col] - s[r][0], col * (levels + 1));
            for (std::int64_t l = 0; l <= levels; ++l)
            {
                EXPECT_EQ(s[r][col][l], 0.0);
                s[r][col][l] = static_cast<double>(r * 100 + col * 10 + l);
            }
        }
        if (r > first)
        {
            EXPECT_EQ(s[r][0] - s[r - 1][0], (lastCol + 1) * (levels + 1));
        }
    }
    // The strip of row 3, columns 3..5, read as one run.
    const double* run = s[3][3];
    for (std::int64_t i = 0; i < 3 * (levels + 1); ++i)
        EXPECT_EQ(run[i], 300.0 + (3 + i / (levels + 1)) * 10 + i % (levels + 1));
    a.FreeMatrix3D(s, 99, -5);
    a.FreeMatrix3D(nullptr, 0, 0);
}

TEST(MemoryHandling, CeilLog2)
{
    CapturedLog c;
    Allocator a(&c.Log());
    const struct
    {
        double x;
        int k;
    } cases[] = {{1, 0},
                 {1.5, 1},
                 {1024, 10},
                 {1025, 11},
                 {0.5, 0},
                 {-3, 0},
                 {2, 1},
                 {3, 2},
                 {std::ldexp(1.0, 40) + 1, 41},
                 {std::numeric_limits<double>::infinity(), 1024},
                 {std::nan(""), 0}};
    for (const auto& k : cases)
        EXPECT_EQ(a.CeilLog2(k.x), k.k) << "x = " << k.x;
}

TEST(MemoryHandling, BuffersAndMemoryReport)
{
    CapturedLog c;
    Allocator a(&c.Log());
    auto* buffer = static_cast<unsigned char*>(a.AllocBuffer(2401, 1));
    for (int i = 0; i < 2401; ++i)
        ASSERT_EQ(buffer[i], 0);
    std::free(buffer);
    // The memory message has no closing parenthesis.
    EXPECT_CODE(errc::NamedObjectMemory, a.ReportMemoryError(7));
    EXPECT_CODE(errc::NamedObjectMemory, a.AllocBuffer(-1, 3));
    EXPECT_EQ(c.Console(), ConsoleEntries({"memory allocation error in snow_model (7",
                                           "memory allocation error in snow_model (3"}));
}

TEST(MemoryHandling, NamesLongerThan100CharactersAreRefused)
{
    CapturedLog c;
    Allocator a(&c.Log());
    a.SetName(std::string(100, 'n'));
    EXPECT_EQ(a.Name(), std::string(100, 'n'));
    EXPECT_CODE(errc::NameTooLong, a.SetName(std::string(101, 'x')));
    EXPECT_EQ(a.Name(), std::string(100, 'n'));
}

// The 2 MiB page advice covers the rows of SetLargePageRows only (all rows until it is called),
// for grids and for stacks, also when a block reuses memory that an earlier block had advised
// (each case frees its blocks before the next allocates). Rows of 2 MiB, eight of them: the
// probes lie in the middle of rows 2, 4 and 7, so the aligned interior of the whole block holds
// all three, and that of rows 3..5 holds row 4 whatever the block's alignment.
TEST(MemoryHandling, LargePageAdviceCoversTheRowsAsked)
{
    constexpr std::int64_t kRowDoubles = std::int64_t{1} << 18; // 2 MiB
    constexpr std::int64_t kRows = 8;
    struct Case
    {
        const char* name;
        bool window;
        std::int64_t first, last;
        bool row2, row4, row7;
    };
    const Case cases[] = {
        {"never set: all rows", false, 0, 0, true, true, true},
        {"rows 3..5", true, 3, 5, false, true, false},
        {"window beyond the grid", true, 0, 100, true, true, true},
        {"window without a row of the grid", true, 20, 30, false, false, false},
        {"rows 6..9, the last row of the grid is 8", true, 6, 9, false, false, true},
    };
    {
        Allocator probe(nullptr);
        Grid g = probe.matrix(1, kRows, kRowDoubles - 1, kRows);
        const bool advised = AdvisedForLargePages(g[4] + kRowDoubles / 2);
        probe.FreeMatrix(g, 1, kRows, kRowDoubles - 1);
        if (!advised)
            GTEST_SKIP() << "this kernel keeps no 2 MiB page advice";
    }
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Allocator a(nullptr);
        if (c.window)
            a.SetLargePageRows(c.first, c.last);
        Grid g = a.matrix(1, kRows, kRowDoubles - 1, kRows);
        // Levels 0..1 over columns 0..2^17 - 1: rows of 2 MiB as well.
        Stack s = a.AllocMatrix3D(1, kRows, 1, kRowDoubles / 2 - 1, 1, kRows);
        const std::int64_t rows[] = {2, 4, 7};
        const bool expected[] = {c.row2, c.row4, c.row7};
        for (int i = 0; i < 3; ++i)
        {
            const std::int64_t r = rows[i];
            EXPECT_EQ(AdvisedForLargePages(g[r] + kRowDoubles / 2), expected[i])
                << "grid row " << r;
            EXPECT_EQ(AdvisedForLargePages(s[r][0] + kRowDoubles / 2), expected[i])
                << "stack row " << r;
        }
        a.FreeMatrix(g, 1, kRows, kRowDoubles - 1);
        a.FreeMatrix3D(s, 1, kRows);
    }
}
