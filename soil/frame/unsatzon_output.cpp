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
// per own cell; BookAquiferRates adds the second term to the sum (and to the vegetation
// period's) before the grid's output adds rF.
void unsatzonmodellklasse::NoteAquiferRates()
{
    const Grid rate = GridOf(SoilGrid::Baseflow).grid;
    if (!groundwaterFlowActive_ || subSteps_ <= 1)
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
                       if (!IsOwnCell(r, c))
                           continue;
                       const std::size_t i = row + static_cast<std::size_t>(c);
                       if (!rate || !(rate[r][c] > nodata))
                           continue;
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
    if (noted <= 1)
        return;
    const SoilGridEntry& e = GridOf(SoilGrid::Baseflow);
    if (!e.grid || e.index <= 0)
        return;
    const std::size_t width = static_cast<std::size_t>(domain_.ncols + 1);
    const double F = subSteps_;
    AddWithinStep(
        e.index,
        [&](int r, int c)
        {
            // Only the band's own cells were noted.
            if (r < domain_.firstRow || r > domain_.lastRow || !IsOwnCell(r, c))
                return 0.0;
            return aquiferRateLater_[static_cast<std::size_t>(r - domain_.firstRow) * width +
                                     static_cast<std::size_t>(c)] /
                   F;
        });
}

// The grids of the water a cell's column moves in a sub-step (mm): every sub-step's column step
// starts them at 0 (a cell all glacier sets them to 0), the cells of the response units and of
// the river links another process computes get them copied within the sub-step, and the surface
// routing's sub-step leaves in "directflow" the water that reached the rivers. The sub-step's
// consumers read them so (the flow-travel-time zones and statistics, which count each sub-step
// with the sub-step count, the surface routing, the groundwater flow's recharge), but at the
// step's end they would hold the last sub-step's water alone: the output, the sums and the grid
// statistics would miss the others. NoteStepWater keeps, per own cell, the grids as they stand
// when the next sub-step begins, summed over the step; BookStepWater adds that to the grids
// before they go to the output. Without the groundwater flow model the baseflow grid is the
// water the column gave (mm) and counts here too; with it the grid is the aquifer's rate
// (NoteAquiferRates). (The special output sums these grids over the sub-steps itself.)
void unsatzonmodellklasse::NoteStepWater()
{
    if (subSteps_ <= 1)
        return;
    const int k = ++stepWaterSubStep_;
    if (stepWaterGrids_.empty())
    {
        for (SoilGrid g :
             {SoilGrid::Directflow, SoilGrid::Interflow, SoilGrid::GroundwaterRecharge,
              SoilGrid::Percolation, SoilGrid::CapillarUprise, SoilGrid::MacroporeInfiltration,
              SoilGrid::InfiltrationExcess, SoilGrid::TotalInfiltration, SoilGrid::DrainageFlow,
              SoilGrid::RiverInfiltration, SoilGrid::RiverExfiltration, SoilGrid::Baseflow})
            if (GridOf(g).grid && (g != SoilGrid::Baseflow || !groundwaterFlowActive_))
                stepWaterGrids_.push_back(g);
    }
    const std::size_t width = static_cast<std::size_t>(domain_.ncols + 1);
    const std::size_t cells =
        static_cast<std::size_t>(std::max(0, domain_.lastRow - domain_.firstRow + 1)) * width;
    const std::size_t grids = stepWaterGrids_.size();
    if (stepWaterEarlier_.size() != grids * cells)
        stepWaterEarlier_.assign(grids * cells, 0.0);
    const double nodata = domain_.nodata;
    ForEachRow(domain_.firstRow, domain_.lastRow,
               [&](int r)
               {
                   const std::size_t row = static_cast<std::size_t>(r - domain_.firstRow) * width;
                   for (std::size_t n = 0; n < grids; ++n)
                   {
                       const Grid g = GridOf(stepWaterGrids_[n]).grid;
                       double* earlier = stepWaterEarlier_.data() + n * cells + row;
                       for (int c = 1; c <= domain_.ncols; ++c)
                       {
                           if (!IsOwnCell(r, c))
                               continue;
                           if (k == 1)
                               earlier[c] = 0.0;
                           else if (g[r][c] > nodata)
                               earlier[c] += g[r][c];
                       }
                   }
               });
}

void unsatzonmodellklasse::BookStepWater()
{
    const int noted = stepWaterSubStep_;
    stepWaterSubStep_ = 0;
    if (noted <= 1)
        return;
    const std::size_t width = static_cast<std::size_t>(domain_.ncols + 1);
    const std::size_t cells =
        static_cast<std::size_t>(std::max(0, domain_.lastRow - domain_.firstRow + 1)) * width;
    const double nodata = domain_.nodata;
    ForEachRow(domain_.firstRow, domain_.lastRow,
               [&](int r)
               {
                   const std::size_t row = static_cast<std::size_t>(r - domain_.firstRow) * width;
                   for (std::size_t n = 0; n < stepWaterGrids_.size(); ++n)
                   {
                       const Grid g = GridOf(stepWaterGrids_[n]).grid;
                       const double* earlier = stepWaterEarlier_.data() + n * cells + row;
                       for (int c = 1; c <= domain_.ncols; ++c)
                           if (IsOwnCell(r, c) && g[r][c] > nodata)
                               g[r][c] += earlier[c];
                   }
               });
}
