#pragma once
// The cells of a code grid that each process checks and replaces, for the land-use and the soil
// and irrigation code checks.
//
// Every process checks its own valid cells, and the processes agree on the first refused cell in
// row order, so that all fail alike and the first process, which holds the grid whole with the
// values as read, can name the cell. Every process then replaces the codes of its own cells; the
// first process replaces every cell of its whole grid (its own, the copies of the others' and
// those outside the zone grid), so that it holds the grid as one process alone would. No grid is
// scattered: the halo strips are exchanged afterwards. With one process, or without the
// partition's owner grid, the first process checks every valid cell and the others none.

#include "core/model/gridpool.h"
#include "core/model/modelobject.h"
#include "core/process/parallel.h"
#include "core/process/partition.h"
#include "core/process/transport.h"

#include <algorithm>
#include <cstdint>
#include <vector>

// The own valid cells of this process, by the partition's owner grid ("MPIRegions"), or by the
// zone grid (pool entry 1) when the first process holds every cell.
class OwnCodeCells
{
  public:
    // A cell of the grid; row 0: none.
    struct CellIndex
    {
        int row = 0;
        int column = 0;
    };

    explicit OwnCodeCells(const modelobject& object)
        : partition_(object.GetPartition()), zone_((*object.Pool())[GridPool::kFirstEntry].grid)
    {
        split_ = partition_.MovesRuns();
        const bool first = partition_.processNumber == 0;
        firstRow_ = split_ ? std::max(1, partition_.domain.firstRow) : 1;
        lastRow_ = split_ ? partition_.domain.lastRow : (first ? partition_.domain.nrows : 0);
        // Every cell of the first process's whole grid is replaced; the others replace their own.
        replaceAll_ = first;
    }
    int FirstRow() const { return firstRow_; }
    int LastRow() const { return lastRow_; }
    int Columns() const { return partition_.domain.ncols; }
    bool Owns(int r, int c) const
    {
        return split_ ? partition_.ownerGrid[r][c] == partition_.processNumber
                      : zone_[r][c] > partition_.domain.nodata;
    }

    // The first cell in row order among every process's own valid cells whose value refused
    // (value) refuses; row 0 when there is none. Collective.
    template <class Refused> CellIndex FirstRefused(const Grid grid, Refused&& refused) const
    {
        std::vector<int> column(static_cast<std::size_t>(std::max(lastRow_, 0)) + 1, 0);
        ForEachRow(firstRow_, lastRow_,
                   [&](int r)
                   {
                       for (int c = 1; c <= Columns(); ++c)
                           if (Owns(r, c) && refused(grid[r][c]))
                           {
                               column[static_cast<std::size_t>(r)] = c;
                               return;
                           }
                   });
        // Cell (r, c) as (r - 1) * ncols + c - 1, exact in a double for any grid that fits in
        // memory; a process without a refused cell offers one past the last cell.
        const double cells = static_cast<double>(partition_.domain.nrows) * Columns();
        double offer = cells;
        for (int r = firstRow_; r <= lastRow_ && offer == cells; ++r)
            if (const int c = column[static_cast<std::size_t>(r)]; c > 0)
                offer = static_cast<double>(r - 1) * Columns() + (c - 1);
        transport::AllReduceMin(&offer, 1);
        CellIndex found;
        if (offer < cells)
        {
            const auto index = static_cast<std::int64_t>(offer);
            found.row = static_cast<int>(index / Columns()) + 1;
            found.column = static_cast<int>(index % Columns()) + 1;
        }
        return found;
    }

    // replace(value) for every cell this process replaces (all cells of the first process's
    // whole grid, the own valid cells elsewhere): returns the new value, or the value itself.
    template <class Replace> void ReplaceEach(Grid grid, Replace&& replace) const
    {
        const int first = replaceAll_ ? 1 : firstRow_;
        const int last = replaceAll_ ? partition_.domain.nrows : lastRow_;
        ForEachRow(first, last,
                   [&](int r)
                   {
                       for (int c = 1; c <= Columns(); ++c)
                           if (replaceAll_ || Owns(r, c))
                               grid[r][c] = replace(grid[r][c]);
                   });
    }

  private:
    Partition partition_;
    Grid zone_;
    bool split_ = false;
    bool replaceAll_ = false;
    int firstRow_ = 1;
    int lastRow_ = 0;
};
