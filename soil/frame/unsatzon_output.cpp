// The soil model's grids and stacks handed to the periodic output at the end of a step, in
// their fixed order; each is written when its write code asks for it.

#include "soil/frame/unsatzon.h"

#include "core/model/gridpool.h"
#include "core/process/parallel.h"

#include <algorithm>

// The step's grids and stacks in their output order, each to grid or stack.
template <class Grids, class Stacks>
void unsatzonmodellklasse::VisitStepGrids(Grids&& grid, Stacks&& stack) const
{
    for (SoilGrid g : {SoilGrid::SB1, SoilGrid::SB2, SoilGrid::Root})
        grid(g);
    for (SoilGrid g :
         {SoilGrid::Theta, SoilGrid::HydraulicHeads, SoilGrid::GeodeticHeads, SoilGrid::QDown})
        stack(g);
    for (SoilGrid g : {SoilGrid::GroundwaterDistance, SoilGrid::ThetaInGwLevel,
                       SoilGrid::GroundwaterRecharge, SoilGrid::MacroporeInfiltration})
        grid(g);
    if (settings_.method > 2)
        grid(SoilGrid::NumberOfSubsteps);
    for (SoilGrid g : {SoilGrid::CapillarUprise, SoilGrid::Percolation, SoilGrid::GroundwaterLevel,
                       SoilGrid::InfiltrationExcess, SoilGrid::InfiltrationSaturation,
                       SoilGrid::Directflow, SoilGrid::Interflow, SoilGrid::Baseflow})
        grid(g);
    if (groundwaterFlowActive_)
    {
        grid(SoilGrid::RiverInfiltration);
        grid(SoilGrid::RiverExfiltration);
    }
    if (inputs_.maxPonding)
        grid(SoilGrid::PondingStorage);
    if (inputs_.drainageDepth)
        grid(SoilGrid::DrainageFlow);
    if (heat_.active > 0 && heat_.method > 0)
    {
        stack(SoilGrid::SoilTemperature);
        stack(SoilGrid::SoilSE);
        grid(SoilGrid::ThawDepthTMod);
    }
}

void unsatzonmodellklasse::WriteStepGrids(const ModelDate&)
{
    // The grids are final here: their companions (sums, extremes) are first taken in one loop
    // over the rows, where each grid's own pass alone would be too light for the threads; then
    // every grid and stack goes to the output in the fixed order.
    int entries[kMostTogether];
    int count = 0;
    VisitStepGrids(
        [&](SoilGrid g)
        {
            const SoilGridEntry& e = GridOf(g);
            if (e.grid && e.index > 0 && count < kMostTogether)
                entries[count++] = e.index;
        },
        [](SoilGrid) {});
    TakeCompanionsTogether(entries, count);
    VisitStepGrids(
        [&](SoilGrid g)
        {
            const SoilGridEntry& e = GridOf(g);
            if (e.grid && e.index > 0)
                OutputGrid(e.index, true, false);
        },
        [&](SoilGrid g)
        {
            const SoilGridEntry& e = GridOf(g);
            if (e.stack && e.index > 0)
                OutputStack(e.index, true, false);
        });
    if (layeredSnow_.active > 0)
        WriteSnowStacks();
}

void unsatzonmodellklasse::WriteSnowStacks()
{
    const auto entry = [&](SnowStack s) -> const SoilGridEntry&
    { return snowStacks_[static_cast<std::size_t>(s)]; };
    const SoilGridEntry& upper = entry(SnowStack::UpperIndex);
    if (upper.grid && upper.index > 0)
        OutputGrid(upper.index, true, false);
    for (SnowStack s : {SnowStack::Solid, SnowStack::Liquid, SnowStack::Theta,
                        SnowStack::HydraulicHeads, SnowStack::GeodeticHeights, SnowStack::QDown,
                        SnowStack::Thickness, SnowStack::Density, SnowStack::Temperature})
    {
        const SoilGridEntry& e = entry(s);
        if (s == SnowStack::Temperature && heat_.method <= 0)
            continue;
        if (e.stack && e.index > 0)
            OutputStack(e.index, true, false);
    }
}

// The baseflow grid holds at a step's end the rate (m/s) the groundwater flow model computed in
// the step's last sub-step and has moved on at once; the columns give it in the next step's
// first sub-step (the restart reads it so). With F sub-steps a step's columns give the rates
// r0 (the grid at the step's start) .. r(F-1) over step / F each, and the aquifer moves r1 .. rF.
// A period's sum of the grid, less the grid at its end and plus the grid at its start, is the
// water the columns gave in it when every step's summand is
//   rF + (r1 - r0 + ... + r(F-1) - r0) / F,
// which is rF alone for one sub-step. NoteAquiferRates keeps r0 and the sum of the differences
// per own cell; BookAquiferRates adds the second term to the sum before the grid's output adds rF.
void unsatzonmodellklasse::NoteAquiferRates()
{
    const Grid rate = GridOf(SoilGrid::Baseflow).grid;
    if (!groundwaterFlowActive_ || subSteps_ <= 1 || !rate)
        return;
    const int k = ++aquiferSubStep_;
    const std::size_t width = static_cast<std::size_t>(domain_.ncols + 1);
    const std::size_t size =
        static_cast<std::size_t>(std::max(0, domain_.lastRow - domain_.firstRow + 1)) * width;
    if (aquiferRateFirst_.size() != size)
    {
        aquiferRateFirst_.assign(size, 0.0);
        aquiferRateLater_.assign(size, 0.0);
    }
    const double nodata = domain_.nodata;
    ForEachRow(domain_.firstRow, domain_.lastRow,
               [&](int r)
               {
                   const std::size_t row = static_cast<std::size_t>(r - domain_.firstRow) * width;
                   for (int c = 1; c <= domain_.ncols; ++c)
                   {
                       if (!IsOwnCell(r, c) || !(rate[r][c] > nodata))
                           continue;
                       const std::size_t i = row + static_cast<std::size_t>(c);
                       if (k == 1)
                       {
                           aquiferRateFirst_[i] = rate[r][c];
                           aquiferRateLater_[i] = 0.0;
                       }
                       else
                           aquiferRateLater_[i] += rate[r][c] - aquiferRateFirst_[i];
                   }
               });
}

void unsatzonmodellklasse::BookAquiferRates()
{
    const int noted = aquiferSubStep_;
    aquiferSubStep_ = 0;
    const SoilGridEntry& e = GridOf(SoilGrid::Baseflow);
    if (noted <= 1 || !e.grid || e.index <= 0)
        return;
    const GridPoolEntry& p = (*pool_)[e.index];
    const Grid sum = p.digit2 != 0 ? p.sumGrid : nullptr;
    if (!sum)
        return;
    const std::size_t width = static_cast<std::size_t>(domain_.ncols + 1);
    const double nodata = domain_.nodata;
    const double F = subSteps_;
    ForEachRow(domain_.firstRow, domain_.lastRow,
               [&](int r)
               {
                   const std::size_t row = static_cast<std::size_t>(r - domain_.firstRow) * width;
                   for (int c = 1; c <= domain_.ncols; ++c)
                       if (IsOwnCell(r, c) && e.grid[r][c] > nodata && sum[r][c] != nodata)
                           sum[r][c] += aquiferRateLater_[row + static_cast<std::size_t>(c)] / F;
               });
}
