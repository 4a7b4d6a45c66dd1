// Slope and aspect of the terrain from the elevation model, by central differences of the four
// direct neighbours of each cell:
//   gx = (E(east) - E(west)) / (2 cs),  gy = (E(north) - E(south)) / (2 cs)
//   slope  = atan(sqrt(gx^2 + gy^2)) in degrees
//   aspect = 180 - atan(gy / gx) + 90 sign(gx) in degrees, clockwise from north, the direction
//            the slope faces (downhill); 180 or 0 for gx = 0, 0 on flat cells.

#include "config/defltuzr.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/process/exchange.h"
#include "core/process/parallel.h"

#include <cmath>

namespace
{
constexpr double kDegrees = 57.29577951307855;

// Slope and aspect of every cell of an nrows x ncols grid of elevations E into angle and aspect
// (either may be null): nodata on the grid's edge, outside the zone grid and beside a cell
// without elevation.
void SlopeAndAspect(Grid E, Grid zones, int nrows, int ncols, double cs, double nodata, Grid angle,
                    Grid aspect)
{
    ForEachRow(1, nrows,
               [&](int r)
               {
                   for (int c = 1; c <= ncols; ++c)
                   {
                       double slope = nodata;
                       double facing = nodata;
                       const bool inner =
                           r > 1 && r < nrows && c > 1 && c < ncols && zones[r][c] != nodata;
                       if (inner && E[r - 1][c] != nodata && E[r + 1][c] != nodata &&
                           E[r][c - 1] != nodata && E[r][c + 1] != nodata)
                       {
                           const double gx = (E[r][c + 1] - E[r][c - 1]) / (2 * cs);
                           const double gy = (E[r - 1][c] - E[r + 1][c]) / (2 * cs);
                           slope = (gx == 0 && gy == 0)
                                       ? 0
                                       : std::atan(std::sqrt(gx * gx + gy * gy)) * kDegrees;
                           if (gx == 0)
                               facing = gy > 0 ? 180 : 0;
                           else
                               facing =
                                   180 - std::atan(gy / gx) * kDegrees + 90 * (gx / std::fabs(gx));
                       }
                       if (angle)
                           angle[r][c] = slope;
                       if (aspect)
                           aspect[r][c] = facing;
                   }
               });
}
} // namespace

void defaultini::make_Slope_and_Aspect()
{
    const int elevationPosition = FindGrid("[elevation_model]", false);
    if (elevationPosition <= 0)
        return;
    int aspectPosition = FindGrid("slope_aspect", false);
    int anglePosition = FindGrid("slope_angle", false);
    if (aspectPosition > 0 && anglePosition > 0)
        return;

    const int first = HeldFirstRow();
    const int last = HeldLastRow();
    // Process 0 sets every cell of its rows (all of them) below; the others receive only their
    // own cells and keep nodata elsewhere.
    const bool nodataFirst = processNumber_ != 0;
    const std::string& elevationName = *(*pool_)[elevationPosition].fileName;
    Grid angle = nullptr;
    Grid aspect = nullptr;
    if (anglePosition <= 0)
    {
        anglePosition = TakeFreeEntry("no free grid found in memeory (at position " +
                                      std::to_string(GridPool::kFullPosition) + ")");
        angle = OwnedGrid(first, last, nodataFirst);
        RegisterGrid(anglePosition, DerivedName(elevationName, ".intern.sl"), angle, nullptr, 1,
                     "slope_angle", 0, first, last);
    }
    if (aspectPosition <= 0)
    {
        aspectPosition = TakeFreeEntry("no free grid left (at position " +
                                       std::to_string(GridPool::kFullPosition) + ")\n");
        aspect = OwnedGrid(first, last, nodataFirst);
        RegisterGrid(aspectPosition, DerivedName(elevationName, ".intern.ex"), aspect, nullptr, 1,
                     "slope_aspect", 0, first, last);
    }
    if (log_)
        *log_ << "calculating the lokal topography (aspect, slope ...).. " << kEndEntry;

    // Process 0 holds the elevation model of the whole domain (also outside the zone grid, where
    // the other processes hold no values): it computes every cell, and the owners take their
    // cells from it, so the grids do not depend on the number of processes. Cells outside the
    // zone grid hold nodata, as a grid gathered from several processes has it there.
    if (processNumber_ == 0)
        SlopeAndAspect((*pool_)[elevationPosition].grid, (*pool_)[1].grid, domain_.nrows,
                       domain_.ncols, domain_.cellsize, domain_.nodata, angle, aspect);
    for (int position : {anglePosition, aspectPosition})
    {
        if ((position == anglePosition && !angle) || (position == aspectPosition && !aspect))
            continue;
        MPIScatterGrid(*this, position);
        MPIExchangeGrid(*this, position);
        WriteOnce(position);
    }
}
