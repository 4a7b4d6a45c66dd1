// The start temperatures of the soil columns at the first step with heat transfer.

#include "core/process/parallel.h"
#include "soil/frame/unsatzon.h"
#include "soil/heat/heat_physics.h"

// Does nothing without heat transfer. Otherwise each of the two flags lets its pass run once: the
// pass clears its flag at the end, so a later call leaves the temperatures computed since then
// alone.
void unsatzonmodellklasse::InitialiseStartTemperatures()
{
    if (heat_.active <= 0)
        return;
    if (setStartTemperatures_)
        InitialiseSoilTemperatures();
    // Must follow the soil pass: the snow start values read the temperature of soil layer 1, which
    // that pass may just have set.
    if (layeredSnow_.active > 0 && snowTemperatureInitPending_)
        InitialiseSnowTemperatures();
}

void unsatzonmodellklasse::InitialiseSoilTemperatures()
{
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
                       // Rows run in parallel; a cell reads and writes only its own column, so
                       // their order does not matter. Cells that are not own get nodata in layers
                       // 1 to N, and element 0 stays untouched.
                       if (IsOwnCell(r, c))
                           SoilStartTemperatures(N, hgeo[r][c], lower[r][c], air[r][c], T[r][c]);
                       else
                           for (int k = 1; k <= N; ++k)
                               T[r][c][k] = nodata;
                   }
               });
    // Cleared after the loop, not inside it, since the rows share this flag.
    setStartTemperatures_ = false;
}

void unsatzonmodellklasse::InitialiseSnowTemperatures()
{
    const auto stack = [&](SnowStack s) { return snowStacks_[static_cast<std::size_t>(s)].stack; };
    Stack S = stack(SnowStack::Solid), D = stack(SnowStack::Thickness);
    Stack G = stack(SnowStack::GeodeticHeights), Ts = stack(SnowStack::Temperature);
    Grid U = snowStacks_[static_cast<std::size_t>(SnowStack::UpperIndex)].grid;
    Stack T = grids_[static_cast<std::size_t>(SoilGrid::SoilTemperature)].stack;
    Grid air = inputs_.temperature;
    const int Ns = snowLayers_;
    const double nodata = domain_.nodata;
    ForEachRow(domain_.firstRow, domain_.lastRow,
               [&](int r)
               {
                   for (int c = 1; c <= domain_.ncols; ++c)
                   {
                       if (!IsOwnCell(r, c))
                       {
                           U[r][c] = nodata;
                           // Starts at 0, unlike the soil loop: with Ns = 3 four values are set.
                           for (int l = 0; l <= Ns; ++l)
                               Ts[r][c][l] = nodata;
                           continue;
                       }
                       // The returned value is kept as the cell's upper index, so index and snow
                       // temperatures are set together.
                       U[r][c] = SnowStartTemperatures(Ns, S[r][c], D[r][c], G[r][c], T[r][c][1],
                                                       air[r][c], nodata, Ts[r][c]);
                   }
               });
    snowTemperatureInitPending_ = false;
}
