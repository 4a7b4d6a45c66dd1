#pragma once
// Snow slides on whole grids (rows 1..nrows, columns 1..ncols): the maximum deposition derived
// from the slope, the elevation order of the cells, and one slide pass that sets snow in motion
// on steep cells, passes it downhill to the neighbours of the same zone in order of falling
// elevation and lands it where it comes to rest. Amounts are mm of water equivalent per cell.
// The pass only moves snow: the sum of the total storages over the grid is the same before and
// after it.
//
// Run on the first process over gathered grids; nothing here is parallel, so the order of the
// cells, and with it the result, is the same for any number of processes and threads.

#include "core/grid.h"

namespace snow
{

// Maximum deposition of a cell (a factor of the snow arriving): 0 at or above maxSlope degrees,
// else max(0, (1 - slope / maxSlope) x factor); nodata outside the zone grid.
double MaxDeposition(double slope, double maxSlope, double factor);
void FillMaxDeposition(Grid maxDeposition, Grid zone, Grid slope, int nrows, int ncols,
                       double nodata, double maxSlope, double factor);

// The elevation order: the k-th valid cell in row order receives the row and column of the k-th
// highest valid cell (a stable sort, so equal elevations keep the row order); nodata elsewhere.
void FillElevationOrder(Grid orderRow, Grid orderCol, Grid zone, Grid elevation, int nrows,
                        int ncols, double nodata);

// The grids of one slide pass (borrowed, whole).
struct SlideGrids
{
    int nrows = 0, ncols = 0;
    double nodata = -9999;
    Grid zone = nullptr;
    Grid orderRow = nullptr, orderCol = nullptr;
    Grid slope = nullptr;  // degrees
    Grid fraction[5] = {}; // 1 above, 2 left, 3 right, 4 below
    Grid maxDeposition = nullptr;
    Grid total = nullptr, liquid = nullptr, solid = nullptr;              // storages, changed
    Grid inputMass = nullptr, mobileMass = nullptr, deposition = nullptr; // results
    // Dynamic glaciers: the glacier fraction and the snow on the glacier part of a cell (null
    // without). The ordinary storages then refer to the rest of the cell; the results stay cell
    // means, and snow coming to rest lands on both parts.
    Grid glacierFraction = nullptr;
    Grid glacierTotal = nullptr, glacierLiquid = nullptr, glacierSolid = nullptr;
};

// One slide pass: start (results 0 at valid cells, nodata elsewhere), moving in elevation order,
// landing in row order.
void RunSlidePass(const SlideGrids& g, double minSlideSlope, double slideMassFrac);

} // namespace snow
