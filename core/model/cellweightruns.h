#pragma once
// The cell weights of a grid held as runs of equal values, row by row: a small copy of a weight
// grid whose neighbouring cells mostly share their value ("RelCellArea": 1 on every cell of a
// grid of nominal cells, one value per row on a latitude-longitude grid). The first process of
// a distributed run keeps such a copy of "RelCellArea" over every row, so that it can give up
// the grid's rows outside its band and still weigh the header statistics of every binary grid
// it writes (modelobject::TakeWriteStatistics) cell by cell with the same values.
//
// Two weights make one run only when their bits are equal, so a run gives back exactly the
// value of each of its cells.

#include "core/grid.h"

#include <cstddef>
#include <cstring>
#include <vector>

class CellWeightRuns
{
  public:
    // The runs of rows first..last, columns 1..ncols, of weights. When they would take more than
    // maxRuns runs the copy stays empty (Empty()), so that a grid of varied values is not held
    // twice: the caller then keeps the grid itself.
    CellWeightRuns(const double* const* weights, int first, int last, int ncols,
                   std::size_t maxRuns);

    bool Empty() const { return rowStart_.empty(); }
    // Whether the runs cover row r.
    bool HoldsRow(int r) const { return !Empty() && r >= firstRow_ && r <= lastRow_; }
    std::size_t RunCount() const { return runs_.size(); }
    // visit(firstColumn, lastColumn, weight) for the runs of row r (a row the runs cover) that
    // meet columns first..last, cut to those columns, from left to right.
    template <class Visit> void ForEachRun(int r, int first, int last, Visit&& visit) const
    {
        const std::size_t end = rowStart_[static_cast<std::size_t>(r - firstRow_) + 1];
        int column = 1;
        for (std::size_t i = rowStart_[static_cast<std::size_t>(r - firstRow_)]; i < end; ++i)
        {
            const Run& run = runs_[i];
            const int from = column > first ? column : first;
            const int to = run.last < last ? run.last : last;
            if (from <= to)
                visit(from, to, run.weight);
            if (run.last >= last)
                return;
            column = run.last + 1;
        }
    }

  private:
    struct Run
    {
        int last;      // the run's last column; it begins after the previous run of its row
        double weight; // the value of every cell of the run
    };
    static bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

    int firstRow_ = 1;
    int lastRow_ = 0;
    // rowStart_[r - firstRow_] is the index of row r's first run; the entry after it ends them.
    std::vector<std::size_t> rowStart_;
    std::vector<Run> runs_;
};
