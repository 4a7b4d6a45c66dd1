// Baseflow limited by the drainable water of the soil columns.
//
// Layer 1 holds no water of its own: its head starts every sub-step at the soil model's table,
// and the fall of the head times the storage coefficient is the water the column must give up
// as baseflow. The column can give no more than its water above field capacity from the
// groundwater layer down, D ("drainable_water", written by the soil model at the end of each of
// its cells). Water the aquifer moved on the strength of a larger release would be made in the
// cells that receive it. So a cell whose release S (h_old - h) exceeds D takes the fixed release
// D over the sub-step in place of its storage term, and the layer is solved again; new cells
// may then exceed (their neighbours now pass on less), so this repeats until none does. Caps
// are never lifted within a sub-step, so the passes end. Every process makes the same number
// of passes (the count of new caps is summed over all of them), and a cell's cap depends only
// on its own heads and D, so the heads do not depend on the cut into processes or threads.
//
// A capped cell's head is held only by its neighbours. A cell is capped only when one of its
// sides is solved implicitly (an open interface; with the line solve one along the row) and
// the flows of the sub-step that do not depend on its new head (fixed inflow and leakage; with
// the line solve also the row direction's flows, taken from the start heads) take no more than
// D out of it: then a group of capped cells that no uncapped cell or fixed head holds cannot
// arise, since its explicit outflow would have to exceed its drainable water.

#include "soil/gwflow.h"

#include "core/process/parallel.h"
#include "core/process/transport.h"
#include "soil/gwflow_physics.h"

#include <algorithm>

void gwflowclass::BindDrainableWater()
{
    // The soil model registers the grid in its second set-up step, after this model's.
    if (drainableSought_)
        return;
    drainableSought_ = true;
    const int entry = FindGrid("drainable_water", false);
    drainable_ = entry > 0 ? (*pool_)[entry].grid : nullptr;
}

void gwflowclass::ClearCaps()
{
    const auto cells = (static_cast<std::size_t>(domain_.ncols) + 2) *
                       static_cast<std::size_t>(domain_.lastRow - domain_.firstRow + 1);
    capped_.assign(cells, 0);
    rowCaps_.assign(static_cast<std::size_t>(domain_.nrows) + 1, 0);
}

bool gwflowclass::CanCap(int r, int c) const
{
    const AquiferLayer& a = Layer(1);
    const double nodata = domain_.nodata;
    if (a.fixedHead[r][c] != nodata)
        return false;
    const double q = a.fixedInflow[r][c] > nodata ? a.fixedInflow[r][c] : 0.0;
    double explicitOutflow = 0; // m/s
    if (method_ == 2)
    {
        const bool west = Coupled(r, c, r, c - 1) && a.tx[r][c - 1] > 0;
        const bool east = Coupled(r, c, r, c + 1) && a.tx[r][c] > 0;
        if (!CanStart(1, r, c) || !(west || east))
            return false;
        double n = 0, o = 0;
        RowExplicitTerms(1, r, c, n, o);
        explicitOutflow = n - o - q;
    }
    else
    {
        if (!HasOpenInterface(1, r, c))
            return false;
        explicitOutflow = -q - a.leakage[r][c];
    }
    return explicitOutflow <= drainable_[r][c] / SubStepSeconds();
}

int gwflowclass::CapCells()
{
    const AquiferLayer& a = Layer(1);
    const double dt = SubStepSeconds();
    ForEachRow(domain_.firstRow, domain_.lastRow,
               [&](int r)
               {
                   int count = 0;
                   for (int c = 1; c <= domain_.ncols; ++c)
                   {
                       if (!IsActiveCell(r, c) || Capped(r, c))
                           continue;
                       const double d = drainable_[r][c];
                       if (!(d >= 0)) // no column under the cell
                           continue;
                       const double rate =
                           gwflow::Baseflow(a.headOld[r][c], a.head[r][c], a.storage[r][c], dt);
                       if (rate > d / dt && CanCap(r, c))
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
