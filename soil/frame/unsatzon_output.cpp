// The soil model's grids and stacks handed to the periodic output at the end of a step, in
// their fixed order; each is written when its write code asks for it.

#include "soil/frame/unsatzon.h"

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
