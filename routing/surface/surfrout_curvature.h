#pragma once
// Plan curvature of the terrain for the surface routing, on plain grids.
//
// The plan curvature is the curvature of the contour line through a cell (Zevenbergen and
// Thorne 1987, eq. for plan curvature with their coefficients D, E, F, G, H from the 3 x 3
// window): positive on noses (flow diverges), negative in hollows (flow converges). The
// routing shares a cell's outflow with the side neighbours of its main direction only where
// the curvature is not positive.

#include "core/grid.h"

namespace surfrout
{

// Plan curvature (1/m) of a window of nine elevations (m) with cell size c (m): zN the row
// above (north), zS the row below, zE the column to the right. 0 where the gradient is zero.
double PlanCurvature(double z, double zN, double zNE, double zE, double zSE, double zS, double zSW,
                     double zW, double zNW, double c);

// The mean of the neighbours' values that are not nodata among the neighbours inside rows
// 1..nrows and columns 1..ncols, visited north-east, east, south-east, south, south-west, west,
// north-west, north; the cell keeps its value when none is found.
void MeanOfValidNeighbours(Grid grid, int row, int column, int nrows, int ncols, double nodata);

// The plan-curvature grid of rows firstRow..lastRow from the elevation grid (which must hold
// rows firstRow - 1..lastRow + 1 where they exist): the domain's border rows and columns and
// every cell with a nodata elevation in its window are nodata; then every cell of these rows
// whose elevation is not nodata and whose zone value is not nodata (zones may be null: every
// cell) and whose curvature is nodata is filled by MeanOfValidNeighbours, in row and column
// order, so filled cells feed later ones.
void ComputePlanCurvature(Grid curvature, Grid elevation, Grid zones, int firstRow, int lastRow,
                          int nrows, int ncols, double cellsize, double nodata);

} // namespace surfrout
