// The column loop's stretches: every column of a laid row in exactly one stretch, in column order,
// the computed cells shared out evenly, rows kept whole where asked and laid first; a row's
// count of stretches left reaches 0 at its last stretch only. The pool of work sets hands each
// thread of a team the set it used last and never one set to two threads at once.

#include "soil/frame/unsatzon_stretches.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Rows 1..n of a grid: '#' a computed cell, '.' a cell that is not; the extent of a row from its
// first to its last character that is not a space.
struct Layout
{
    std::vector<std::string> rows; // row r is rows[r - 1]
    std::vector<RowExtent> extents;
    explicit Layout(std::vector<std::string> text) : rows(std::move(text))
    {
        extents.push_back(RowExtent{0, -1});
        for (const std::string& row : rows)
        {
            const auto first = row.find_first_not_of(' '), last = row.find_last_not_of(' ');
            extents.push_back(first == std::string::npos
                                  ? RowExtent{0, -1}
                                  : RowExtent{int(first) + 1, int(last) + 1});
        }
    }
    bool Computed(int r, int c) const
    {
        const std::string& row = rows[std::size_t(r - 1)];
        return c >= 1 && c <= int(row.size()) && row[std::size_t(c - 1)] == '#';
    }
    int Last() const { return int(rows.size()); }
};
} // namespace

TEST(ColumnStretches, CoverEveryColumnOnceAndShareTheComputedCellsEvenly)
{
    const Layout grid({
        "######################",                // 22 cells: 3 stretches of 7 or 8 at 8 per stretch
        "  ##.###...#####.####  ",               // holes inside, columns outside the extent
        "###",                                   // fewer cells than a stretch: one stretch
        "",                                      // an empty row: one stretch over nothing
        "#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.#", // kept whole below
        "....##########....",                    // 10 cells after 4 empty columns: 1 stretch
        "############",                          // 12 cells: 12 / 8 rounds to 2 stretches
    });
    const int keptWhole = 5;
    for (int cells : {1, 3, 8})
    {
        SCOPED_TRACE(std::to_string(cells) + " cells per stretch");
        ColumnStretches stretches;
        stretches.SetStretchCells(cells);
        stretches.Cut(
            1, grid.Last(), grid.extents.data(), nullptr,
            [&](int r, int c) { return grid.Computed(r, c); },
            [&](int r) { return r == keptWhole; });
        // The loop starts a row early (a partner row outside the cut rows) and keeps row 3
        // whole this time.
        stretches.Lay(0, grid.Last(), grid.extents.data(), [](int r) { return r == 3; });
        // The whole rows first, in row order, then the cut rows' stretches in row order.
        const std::vector<int> wholeRows = {0, 3, keptWhole};
        std::vector<std::vector<ColumnStretch>> byRow(std::size_t(grid.Last() + 1));
        std::vector<int> order;
        for (int k = 0; k < stretches.Count(); ++k)
        {
            const int r = stretches[k].row;
            ASSERT_TRUE(r >= 0 && r <= grid.Last()) << "stretch " << k;
            if (order.empty() || order.back() != r)
                order.push_back(r);
            byRow[std::size_t(r)].push_back(stretches[k]);
        }
        std::vector<int> expectedOrder = wholeRows;
        for (int r = 0; r <= grid.Last(); ++r)
            if (std::find(wholeRows.begin(), wholeRows.end(), r) == wholeRows.end())
                expectedOrder.push_back(r);
        EXPECT_EQ(order, expectedOrder);
        for (int r = 0; r <= grid.Last(); ++r)
        {
            SCOPED_TRACE("row " + std::to_string(r));
            const RowExtent e = grid.extents[std::size_t(r)];
            int computed = 0;
            for (int c = std::max(1, e.first); c <= e.last; ++c)
                computed += r > 0 && grid.Computed(r, c) ? 1 : 0;
            const bool whole = std::find(wholeRows.begin(), wholeRows.end(), r) != wholeRows.end();
            const int expected = whole ? 1 : std::max(1, (computed + cells / 2) / cells);
            int next = std::max(1, e.first);
            std::vector<int> counts;
            for (const ColumnStretch& p : byRow[std::size_t(r)])
            {
                if (p.first == 0) // the row's whole extent
                {
                    counts.push_back(computed);
                    next = e.last + 1;
                    continue;
                }
                ASSERT_EQ(p.first, next);
                int n = 0;
                for (int c = p.first; c <= p.last; ++c)
                    n += grid.Computed(r, c) ? 1 : 0;
                counts.push_back(n);
                next = p.last + 1;
            }
            EXPECT_EQ(next, e.last + 1) << "the stretches end at the extent's end";
            ASSERT_EQ(int(counts.size()), expected);
            for (int n : counts)
            {
                EXPECT_GE(n, computed / expected);
                EXPECT_LE(n, (computed + expected - 1) / expected);
            }
            // The row's count of stretches left ends at its last stretch.
            for (int j = 0; j < expected; ++j)
                EXPECT_EQ(stretches.Finish(r), j == expected - 1) << "stretch " << j;
        }
    }
}

// Teams of 1, 3 and 8 threads over a pool with a slot per thread, and a team of 8 over a pool
// made ready for 3 (the other threads share the locked list): every take gets a set no other
// thread holds; with a slot for every thread, the set the thread itself made, so each thread
// makes one set only.
TEST(WorkPool, EachThreadTakesBackItsOwnSetAndNoSetServesTwoThreads)
{
    struct Set
    {
        int maker = -1;
        std::atomic<bool> held{false};
    };
    const int saved = omp_get_max_threads();
    for (const auto& team : {std::pair{1, 1}, {3, 3}, {8, 8}, {3, 8}})
    {
        // Named copies: clang lets neither the parallel region nor a lambda capture a binding.
        const int slots = team.first;
        const int threads = team.second;
        omp_set_num_threads(slots);
        WorkPool<Set> pool;
        pool.Slots();
        std::atomic<int> made{0}, shared{0}, foreign{0};
#pragma omp parallel num_threads(threads)
        {
            const int me = omp_get_thread_num();
            for (int k = 0; k < 2000; ++k)
            {
                WorkPool<Set>::Ptr set = pool.Take(
                    [&]
                    {
                        ++made;
                        WorkPool<Set>::Ptr p(new Set, [](Set* q) { delete q; });
                        p->maker = me;
                        return p;
                    });
                if (set->held.exchange(true))
                    ++shared;
                if (slots == threads && set->maker != me)
                    ++foreign;
                set->held = false;
                pool.Give(std::move(set));
            }
        }
        const std::string at =
            std::to_string(threads) + " threads, " + std::to_string(slots) + " slots";
        EXPECT_EQ(shared.load(), 0) << at;
        EXPECT_EQ(foreign.load(), 0) << at;
        if (slots == threads)
            EXPECT_EQ(made.load(), threads) << at;
        else
            EXPECT_LE(made.load(), threads) << at;
    }
    omp_set_num_threads(saved);
}
