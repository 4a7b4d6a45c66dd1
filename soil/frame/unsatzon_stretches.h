#pragma once
// The stretches of the soil's column loop: runs of one row's cells in column order,
// each computed by one thread in one go.
//
// Whole rows as the loop's items leave the threads of a team up to a row's time apart at the
// loop's end (the example basin: 41 rows of some 50 cells on 6 threads, 7 rows each). Rows cut
// into stretches of about kStretchCells computed cells even the shares out to a stretch's time. A
// row whose cells must stay on one thread (the cells that another process computes for this one,
// the cells that book river water into the shared records, the dump events a row gathers) is
// one stretch.
//
// Where a row is cut never changes what a cell computes: each cell reads and writes its own
// column only. The row's sums are taken once all its stretches are done (Finish), by the thread
// that did the last one, over the whole row in column order as before; so every sum is the same
// at any thread count and with any cuts.

#include "core/grid.h" // RowExtent
#include "core/process/parallel.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

struct ColumnStretch
{
    int row = 0;
    int first = 0; // columns first..last; first 0: the row's whole extent when the loop runs it
    int last = -1;
};

class ColumnStretches
{
  public:
    // Computed cells per stretch. The example basin's loop (its per-cell times of two 14-day
    // windows, January and July, under the team's schedule of RowShares) ends over an even
    // share of its work by 8.5 to 8.8 % with whole rows on 6 threads, 11 to 12.5 % on 8; with
    // stretches of 16 cells by 2.5 to 3.2 % (3.7 to 4.8 %), of 8 by 1.5 to 1.9 % (2.3 to 2.7 %), of
    // 4 by 1.1 to 1.4 %. A stretch of 8 cells is some 50 us of work; what a stretch costs besides
    // its cells (a pooled set of work arrays, a count) is below a microsecond.
    static constexpr int kStretchCells = 8;

    // Computed cells per stretch from now on (at least 1; the default kStretchCells).
    void SetStretchCells(int cells)
    {
        stretchCells_ = std::max(1, cells);
        cut_ = false;
    }

    // The cuts of rows first..last over their extents: computed(r, c) tells which cells count,
    // keepWhole(r) which rows are never cut. Cuts again only when the rows, the extents or the
    // caller's key of what keepWhole reads differ from the last call's (they are fixed for a
    // run; the test is a few comparisons).
    template <class Computed, class KeepWhole>
    void Cut(int first, int last, const RowExtent* extents, const void* wholeKey,
             Computed&& computed, KeepWhole&& keepWhole)
    {
        if (cut_ && first == cutFirst_ && last == cutLast_ && extents == cutExtents_ &&
            wholeKey == wholeKey_)
            return;
        cutFirst_ = first;
        cutLast_ = last;
        cutExtents_ = extents;
        wholeKey_ = wholeKey;
        starts_.clear();
        rowStart_.assign(static_cast<std::size_t>(std::max(1, last - first + 2)), 0);
        kept_.assign(static_cast<std::size_t>(std::max(0, last - first + 1)), 0);
        for (int r = first; r <= last; ++r)
        {
            rowStart_[static_cast<std::size_t>(r - first)] = static_cast<int>(starts_.size());
            const int c0 = std::max(1, extents[r].first), c1 = extents[r].last;
            int cells = 0;
            for (int c = c0; c <= c1; ++c)
                cells += computed(r, c) ? 1 : 0;
            const bool kept = keepWhole(r);
            kept_[static_cast<std::size_t>(r - first)] = kept ? 1 : 0;
            const int stretches =
                kept ? 1 : std::max(1, (cells + stretchCells_ / 2) / stretchCells_);
            // Stretch k starts at the column of computed cell k * cells / stretches (the first at
            // c0).
            starts_.push_back(c0);
            int seen = 0, k = 1;
            for (int c = c0; c <= c1 && k < stretches; ++c)
                if (computed(r, c) && seen++ == k * cells / stretches)
                {
                    starts_.push_back(c);
                    ++k;
                }
        }
        rowStart_.back() = static_cast<int>(starts_.size());
        cut_ = true;
    }

    // The stretches of a loop over rows first..last (after Cut): rows outside the cut rows, rows
    // kept whole by Cut and rows with whole(r) as one stretch each, the others in their cuts. The
    // whole rows come first (in row order, then the cut rows' stretches): each is the work of
    // several stretches, and the thread that took one last would end the loop up to a row's time
    // after the others (the example basin's three river rows: 1.9 % over an even share on 6 threads
    // at their places, 1.5 % first). Starts each row's count of stretches left.
    template <class Whole> void Lay(int first, int last, const RowExtent* extents, Whole&& whole)
    {
        stretches_.clear();
        rowStretches_.assign(static_cast<std::size_t>(std::max(0, last - first + 1)), 0);
        for (int r = first; r <= last; ++r)
            if (!cut_ || r < cutFirst_ || r > cutLast_ ||
                kept_[static_cast<std::size_t>(r - cutFirst_)] || whole(r))
            {
                stretches_.push_back(ColumnStretch{r, 0, -1});
                rowStretches_[static_cast<std::size_t>(r - first)] = 1;
            }
        for (int r = first; r <= last; ++r)
        {
            int& count = rowStretches_[static_cast<std::size_t>(r - first)];
            if (count > 0)
                continue;
            const std::size_t i = static_cast<std::size_t>(r - cutFirst_);
            const int a = rowStart_[i], b = rowStart_[i + 1];
            for (int k = a; k < b; ++k)
                stretches_.push_back(ColumnStretch{
                    r, starts_[static_cast<std::size_t>(k)],
                    k + 1 < b ? starts_[static_cast<std::size_t>(k + 1)] - 1 : extents[r].last});
            count = b - a;
        }
        layFirst_ = first;
        if (rowStretches_.size() > leftSize_)
        {
            left_ = std::make_unique<std::atomic<int>[]>(rowStretches_.size());
            leftSize_ = rowStretches_.size();
        }
        for (std::size_t i = 0; i < rowStretches_.size(); ++i)
            left_[i].store(rowStretches_[i], std::memory_order_relaxed);
    }

    int Count() const { return static_cast<int>(stretches_.size()); }
    const ColumnStretch& operator[](int k) const { return stretches_[static_cast<std::size_t>(k)]; }

    // Called once by the thread that finished a stretch of row r: true for the row's last stretch.
    // The other stretches' cells are then visible to the caller (the count's acquire and release).
    bool Finish(int r)
    {
        return left_[static_cast<std::size_t>(r - layFirst_)].fetch_sub(
                   1, std::memory_order_acq_rel) == 1;
    }

  private:
    int stretchCells_ = kStretchCells;
    bool cut_ = false;
    int cutFirst_ = 0, cutLast_ = -1;
    const RowExtent* cutExtents_ = nullptr;
    const void* wholeKey_ = nullptr;
    std::vector<int> starts_;   // the first column of every stretch of the cut rows, row by row
    std::vector<int> rowStart_; // per cut row its first entry in starts_, then the end
    std::vector<char> kept_;    // per cut row whether keepWhole kept it whole
    std::vector<ColumnStretch> stretches_;
    std::vector<int> rowStretches_; // per laid row its count of stretches
    int layFirst_ = 0;
    std::unique_ptr<std::atomic<int>[]> left_; // per laid row the stretches not yet finished
    std::size_t leftSize_ = 0;
};

// Work arrays kept between the stretches of the loop: a stretch takes a set (made by make() when
// none is there) and gives it back when done. Each thread of a team has a set of its own (a slot
// per thread, made ready by Slots() outside the team), so a thread takes back the set it used
// last, warm in its own cache and without a lock: handed round through one shared list, the sets
// moved between the threads' caches at every stretch, and the list's lock was taken twice a
// stretch by every thread (the 1000 x 1000 basin: some 70 000 stretches a sub-step). A thread
// without a slot (inside another team, or more threads than slots) shares a locked list. Which
// set a stretch gets never changes what it computes: a cell sets every value of the work arrays
// before it reads it, as the cells after the first of a stretch always did.
template <class T> class WorkPool
{
  public:
    // The deleter is taken where T is complete, so a pool of an incomplete T may be destroyed.
    using Ptr = std::unique_ptr<T, void (*)(T*)>;
    // One slot for each thread a team started here would have; call outside a team.
    void Slots()
    {
        const std::size_t n = static_cast<std::size_t>(TeamThreads());
        if (slots_.size() < n)
            slots_.resize(n);
    }
    template <class Make> Ptr Take(Make&& make)
    {
        const int k = Slot();
        if (k >= 0 && slots_[static_cast<std::size_t>(k)].set)
            return std::move(slots_[static_cast<std::size_t>(k)].set);
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (!free_.empty())
            {
                Ptr p = std::move(free_.back());
                free_.pop_back();
                return p;
            }
        }
        return make();
    }
    void Give(Ptr p)
    {
        const int k = Slot();
        if (k >= 0 && !slots_[static_cast<std::size_t>(k)].set)
        {
            slots_[static_cast<std::size_t>(k)].set = std::move(p);
            return;
        }
        std::lock_guard<std::mutex> hold(lock_);
        free_.push_back(std::move(p));
    }

  private:
    // The calling thread's slot: its number in the team (0 outside one), -1 when it has none.
    int Slot() const
    {
#ifdef _OPENMP
        const int k = omp_get_level() <= 1 ? omp_get_thread_num() : -1;
#else
        const int k = 0;
#endif
        return k >= 0 && static_cast<std::size_t>(k) < slots_.size() ? k : -1;
    }
    // A thread's slot, on a cache line of its own: each thread writes its slot twice a stretch.
    struct alignas(64) ThreadSlot
    {
        Ptr set{nullptr, [](T*) {}};
    };
    std::vector<ThreadSlot> slots_; // per thread of a team, touched only by that thread
    std::mutex lock_;
    std::vector<Ptr> free_;
};
