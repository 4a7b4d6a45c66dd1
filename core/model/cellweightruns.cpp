// The cell weights of a grid as runs of equal values (core/model/cellweightruns.h).

#include "core/model/cellweightruns.h"

#include <utility>

CellWeightRuns::CellWeightRuns(const double* const* weights, int first, int last, int ncols,
                               std::size_t maxRuns)
{
    if (!weights || last < first || ncols < 1)
        return;
    std::vector<std::size_t> starts;
    starts.reserve(static_cast<std::size_t>(last - first) + 2);
    // At most maxRuns runs: the pages of a copy given up early were never all written.
    runs_.reserve(maxRuns);
    for (int r = first; r <= last; ++r)
    {
        starts.push_back(runs_.size());
        const double* row = weights[r];
        if (!row)
        {
            runs_.clear();
            return;
        }
        for (int c = 1; c <= ncols; ++c)
        {
            if (c > 1 && SameBits(row[c], runs_.back().weight))
            {
                runs_.back().last = c;
                continue;
            }
            if (runs_.size() == maxRuns)
            {
                runs_.clear();
                runs_.shrink_to_fit();
                return;
            }
            runs_.push_back(Run{c, row[c]});
        }
    }
    starts.push_back(runs_.size());
    runs_.shrink_to_fit();
    rowStart_ = std::move(starts);
    firstRow_ = first;
    lastRow_ = last;
}
