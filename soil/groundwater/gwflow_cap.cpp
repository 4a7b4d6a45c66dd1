// Baseflow limited by the drainable water of the soil columns.
//
// Layer 1 holds no water of its own: its head starts every sub-step at the soil model's table,
// and the fall of the head times the storage coefficient is the water the column must give up
// as baseflow. The column drains by gravity no more than its water above field capacity from
// the groundwater layer down, D ("drainable_water", written by the soil model at the end of
// each of its cells). Water the aquifer moved on the strength of a larger release would be made
// in the cells that receive it. (What evapotranspiration or interflow take of D before the
// column's next draw, the column gives from its water below field capacity: DrawBaseflow.)
// So a cell whose release S (h_old - h) exceeds D (its head falling by more than its rounding:
// gwflow::ReleaseExceeds) takes the fixed release D over the sub-step in
// place of its storage term, and the layer is solved again; new cells may then exceed (their
// neighbours now pass on less), so this repeats until none does. Caps are never lifted within a
// sub-step, so the passes end. Every process makes the same number of passes (the count of new
// caps is summed over all of them), and whether a cell is capped depends only on its own and its
// neighbours' heads and water, so the heads do not depend on the cut into processes or threads.
//
// A capped cell's head is held only by its neighbours, so a group of cells that exchange water
// among themselves must keep a cell with storage or a fixed head, or its equations have no
// solution. A cell is capped only when one of its sides is solved implicitly (an open interface;
// with the line solve one along the row), and:
// - relaxation (every side implicit): when the flows that do not depend on its new head (fixed
//   inflow and leakage) take no more than D out of it. A group without storage would then have
//   to lose more than its drainable water through such flows, which cannot be.
// - line solve (the column direction explicit): when the row neighbour to the east that it
//   exchanges water with is not capped, or the one to the west is neither capped nor exceeding,
//   or one of them holds a fixed head. Of a row's run of exceeding cells the easternmost stays
//   free, so every run of linked cells keeps a free one. Such a cell that still exceeds gives
//   more than its column holds: the explicit flows out of its run exceed the run's water.

#include "soil/groundwater/gwflow.h"

#include "core/process/parallel.h"
#include "core/process/transport.h"
#include "soil/groundwater/gwflow_physics.h"

#include <algorithm>

namespace
{
// States of a cell in capState_ (line solve).
constexpr double kFree = 0, kExceeding = 1, kCapped = 2;
} // namespace

void gwflowclass::BindDrainableWater()
{
    // The soil model registers the grid in its second set-up step, after this model's.
    if (drainableSought_)
        return;
    drainableSought_ = true;
    const int entry = FindGrid("drainable_water", false);
    drainable_ = entry > 0 ? (*pool_)[entry].grid : nullptr;
    if (drainable_ && method_ == 2)
    {
        capState_ = NewGrid(true);
        for (int r = haloFirst_; r <= haloLast_; ++r)
            std::fill(capState_[r], capState_[r] + domain_.ncols + 1, kFree);
        capStateEntry_ = RegisterOwned(capState_, true, "", "gw_cap_state_1", 0);
    }
}

void gwflowclass::ClearCaps()
{
    const auto cells = (static_cast<std::size_t>(domain_.ncols) + 2) *
                       static_cast<std::size_t>(domain_.lastRow - domain_.firstRow + 1);
    capped_.assign(cells, 0);
    rowCaps_.assign(static_cast<std::size_t>(domain_.nrows) + 1, 0);
}

bool gwflowclass::RowLinked(int r, int c, int cn) const
{
    const AquiferLayer& a = Layer(1);
    return cn >= 1 && cn <= domain_.ncols && Coupled(r, c, r, cn) && a.tx[r][std::min(c, cn)] > 0 &&
           (CanStart(1, r, cn) || a.fixedHead[r][cn] != domain_.nodata);
}

bool gwflowclass::CanCap(int r, int c) const
{
    const AquiferLayer& a = Layer(1);
    const double nodata = domain_.nodata;
    if (a.fixedHead[r][c] != nodata)
        return false;
    if (method_ == 2)
        return CanStart(1, r, c) && (RowLinked(r, c, c - 1) || RowLinked(r, c, c + 1));
    if (!HasOpenInterface(1, r, c))
        return false;
    const double q = a.fixedInflow[r][c] > nodata ? a.fixedInflow[r][c] : 0.0;
    return -q - a.leakage[r][c] <= drainable_[r][c] / SubStepSeconds();
}

int gwflowclass::CapCells()
{
    const AquiferLayer& a = Layer(1);
    const double dt = SubStepSeconds();
    const double nodata = domain_.nodata;
    // Whether the cell's release exceeds its column's water.
    auto exceeds = [&](int r, int c)
    {
        const double d = drainable_[r][c];
        return d >= 0 && // else no column lies under the cell
               gwflow::ReleaseExceeds(a.headOld[r][c], a.head[r][c], a.storage[r][c], d, dt);
    };
    if (method_ == 2)
    {
        ForEachRow(domain_.firstRow, domain_.lastRow,
                   [&](int r)
                   {
                       for (int c = 1; c <= domain_.ncols; ++c)
                           if (IsActiveCell(r, c))
                               capState_[r][c] = Capped(r, c)                    ? kCapped
                                                 : exceeds(r, c) && CanCap(r, c) ? kExceeding
                                                                                 : kFree;
                   });
        MPIExchangeGrid(*this, capStateEntry_);
    }
    // A row neighbour that keeps the run solvable if the cell is capped.
    auto holds = [&](int r, int c, int cn, bool exceedingHolds)
    {
        if (!RowLinked(r, c, cn))
            return false;
        if (a.fixedHead[r][cn] != nodata)
            return true;
        const double s = capState_[r][cn];
        return s == kFree || (exceedingHolds && s == kExceeding);
    };
    ForEachRow(domain_.firstRow, domain_.lastRow,
               [&](int r)
               {
                   int count = 0;
                   for (int c = 1; c <= domain_.ncols; ++c)
                   {
                       if (!IsActiveCell(r, c) || Capped(r, c))
                           continue;
                       const bool cap = method_ == 2 ? capState_[r][c] == kExceeding &&
                                                           (holds(r, c, c + 1, true) ||
                                                            holds(r, c, c - 1, false))
                                                     : exceeds(r, c) && CanCap(r, c);
                       if (cap)
                       {
                           capped_[CellIndex(r, c)] = 1;
                           ++count;
                       }
                   }
                   rowCaps_[static_cast<std::size_t>(r)] = count;
               });
    double total = 0;
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
        total += rowCaps_[static_cast<std::size_t>(r)];
    transport::AllReduceSum(&total, 1);
    return static_cast<int>(total);
}
