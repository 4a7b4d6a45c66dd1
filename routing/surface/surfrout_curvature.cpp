/*
 * Derives the plan curvature of the terrain from each cell's 3 x 3 window of elevations. A first
 * pass computes it row by row in parallel wherever the window is complete and marks the other
 * cells nodata; a second, serial pass fills the marked cells inside the area from their
 * neighbours.
 */
#include "routing/surface/surfrout_curvature.h"

#include "core/process/parallel.h"

#include <array>

namespace surfrout
{

// Fits a quadratic surface to the window: d, e and f are its second-order terms, g and h its
// slopes to the east and north. With c = 10, z = 100, zN = zE = zW = 101, zS = 99 and equal
// corners, d = 0.01, h = 0.1 and e = f = g = 0, giving 0.02: positive where the ground rises on
// both sides of the slope line.
double PlanCurvature(double z, double zN, double zNE, double zE, double zSE, double zS, double zSW,
                     double zW, double zNW, double c)
{
    const double c2 = c * c;
    const double d = ((zW + zE) / 2 - z) / c2;
    const double e = ((zN + zS) / 2 - z) / c2;
    const double f = (zSW - zNW + zNE - zSE) / (4 * c2);
    const double g = (zE - zW) / (2 * c);
    const double h = (zN - zS) / (2 * c);
    // Level ground has no slope direction, and the division below would be 0 / 0.
    if (g == 0 && h == 0)
        return 0;
    return 2 * (d * h * h + e * g * g - f * g * h) / (g * g + h * h);
}

// The cell's own value is not part of the mean. Without a valid neighbour the cell is left as it
// is.
void MeanOfValidNeighbours(Grid grid, int row, int column, int nrows, int ncols, double nodata)
{
    // North-east, east, south-east, south, south-west, west, north-west, north.
    static constexpr std::array<int, 8> kDr = {-1, 0, 1, 1, 1, 0, -1, -1};
    static constexpr std::array<int, 8> kDc = {1, 1, 1, 0, -1, -1, -1, 0};
    double sum = 0;
    int count = 0;
    for (std::size_t k = 0; k < 8; ++k)
    {
        const int r = row + kDr[k];
        const int c = column + kDc[k];
        if (r < 1 || r > nrows || c < 1 || c > ncols || grid[r][c] == nodata)
            continue;
        sum += grid[r][c];
        ++count;
    }
    if (count > 0)
        grid[row][column] = sum / count;
}

// Reads one row beyond firstRow and lastRow where the grid has one, in the elevation and, during
// the fill, in the curvature too. zones may be null; then the elevation alone decides which cells
// are filled.
void ComputePlanCurvature(Grid curvature, Grid elevation, Grid zones, int firstRow, int lastRow,
                          int nrows, int ncols, double cellsize, double nodata)
{
    Grid z = elevation;
    ForEachRow(firstRow, lastRow,
               [&](int r)
               {
                   for (int c = 1; c <= ncols; ++c)
                   {
                       double value = nodata;
                       if (r > 1 && r < nrows && c > 1 && c < ncols)
                       {
                           bool valid = true;
                           for (int dr = -1; dr <= 1; ++dr)
                               for (int dc = -1; dc <= 1; ++dc)
                                   valid = valid && z[r + dr][c + dc] != nodata;
                           if (valid)
                               value =
                                   PlanCurvature(z[r][c], z[r - 1][c], z[r - 1][c + 1], z[r][c + 1],
                                                 z[r + 1][c + 1], z[r + 1][c], z[r + 1][c - 1],
                                                 z[r][c - 1], z[r - 1][c - 1], cellsize);
                       }
                       curvature[r][c] = value;
                   }
               });
    // The fill runs in row and column order: a filled cell feeds the cells after it.
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (z[r][c] != nodata && (!zones || zones[r][c] != nodata) && curvature[r][c] == nodata)
                MeanOfValidNeighbours(curvature, r, c, nrows, ncols, nodata);
}

} // namespace surfrout
