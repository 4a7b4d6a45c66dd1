// The start temperatures of the soil columns at the first step with heat transfer.

#include "core/process/parallel.h"
#include "soil/heat_physics.h"
#include "soil/unsatzon.h"

// Gives each own cell's heads, lower boundary and air temperature to SoilStartTemperatures
// together with its column of the temperature stack; setStartTemperatures_ lets this happen once,
// so later calls leave the temperatures alone.
void unsatzonmodellklasse::InitialiseStartTemperatures()
{
    // Returning here leaves the flag set, so a later call with heat transfer active still
    // initialises.
    if (heat_.active <= 0 || !setStartTemperatures_)
        return;
    Stack T = grids_[static_cast<std::size_t>(SoilGrid::SoilTemperature)].stack;
    Stack hgeo = grids_[static_cast<std::size_t>(SoilGrid::GeodeticHeads)].stack;
    Grid lower = grids_[static_cast<std::size_t>(SoilGrid::TLowerBoundary)].grid;
    Grid air = inputs_.temperature;
    const int N = layers_;
    const double nodata = domain_.nodata;
    ForEachRow(domain_.firstRow, domain_.lastRow,
               [&](int r)
               {
                   for (int c = 1; c <= domain_.ncols; ++c)
                   {
                       // Cells not owned get nodata in layers 1 to N; index 0 is not written here.
                       if (IsOwnCell(r, c))
                           SoilStartTemperatures(N, hgeo[r][c], lower[r][c], air[r][c], T[r][c]);
                       else
                           for (int k = 1; k <= N; ++k)
                               T[r][c][k] = nodata;
                   }
               });
    setStartTemperatures_ = false;
}
