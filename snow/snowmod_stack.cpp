// The layered snow stack seen from the snow model: binding the soil model's stacks, changing one
// cell's stack (snowstack_physics.h) with the pack's tracers, the per-cell hooks of the cell loop
// and the resync after the snow slides.

#include "snow/snowmod.h"

#include "config/tracer.h"
#include "core/process/parallel.h"
#include "snow/snowstack_physics.h"
#include "tables/soil.h"

#include <algorithm>
#include <cmath>
#include <string>

// Keeps the layered snow stack of each cell in step with the snow model's ordinary storages.
// LinkSnowStackGrids binds the stacks and must run before LinkSnowTracerStacks, which relies on
// its layer count. In the cell loop StackCellStart clears level 0, UpdateSnowStack applies the
// gains and losses to the layers together with their tracers, StackMelt collects the released
// water in level 0, and PackTracersOut turns that level into the outflow's concentration. Layers
// run from 1 to snowLayers_, and an upper index of snowLayers_ + 1 means an empty pack.
void schneemodellklasse::LinkSnowStackGrids(bool layered, const SoilEntry* table, double offset)
{
    if (flowControl_ <= 0)
        return;
    layeredSnowActive_ = layered;
    if (!layered)
        return;
    snowLayerTable_ = table;
    // Entry 0 of the table carries the number of entries in Code, and the layer count comes from
    // entry 1. Without a table or entries the count is 0, which makes UpdateSnowStack return at
    // once.
    snowLayers_ = table && table[0].Code >= 1 ? table[1].LayerCount : 0;
    auto stack = [&](const char* identifier)
    {
        const int e = RequireGrid(identifier);
        return (*pool_)[e].stack;
    };
    stackSolid_ = stack("SnowWaterEquivalentSolid");
    stackLiquid_ = stack("SnowWaterEquivalentLiquid");
    stackThickness_ = stack("SnowLayerThickness");
    stackDensity_ = stack("SnowDensity");
    // A plain grid, not a stack: the index is stored as a grid value and cast to int where it is
    // used.
    upperIndexSnow_ = (*pool_)[RequireGrid("upperIndexSnow")].grid;
    // Bound only with heat transfer; the other methods test the pointer before they touch a
    // temperature.
    if (heatTransferActive_)
        stackTemperature_ = stack("Temperature_Stack_Snow");
    dTOffsetFreshSnow_ = offset;
    // Room for an event at every cell, so the cell loop never allocates.
    dumpEvents_.assign(static_cast<std::size_t>(domain_.lastRow) + 1, {});
    // Indexed by the absolute row number, so rows before the band keep empty vectors.
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
        dumpEvents_[static_cast<std::size_t>(r)].reserve(static_cast<std::size_t>(domain_.ncols));
}

// Clears both vectors before the early return: an empty packTracers_ is what the cell loop takes
// as the sign that tracers follow the ordinary storage instead.
void schneemodellklasse::LinkSnowTracerStacks()
{
    packTracers_.clear();
    stackBefore_.clear();
    if (!layeredSnowActive_ || snowLayers_ < 1 || tracerCount_ <= 0)
        return;
    packTracers_.assign(static_cast<std::size_t>(tracerCount_) + 1, nullptr);
    for (int t = 1; t <= tracerCount_; ++t)
        packTracers_[static_cast<std::size_t>(t)] =
            (*pool_)[RequireGrid("concstor_tracer_" + std::to_string(t) + "_layered_snow")].stack;
    // Scratch space of two level sets per row, total water and then liquid, so that threads
    // working on different rows do not share it. With 4 layers a row takes 10 values and its
    // liquid part starts at offset 5.
    stackBefore_.assign(static_cast<std::size_t>(domain_.lastRow - domain_.firstRow + 1) * 2 *
                            (static_cast<std::size_t>(snowLayers_) + 1),
                        0.0);
}

// A positive amount adds snow, a negative one removes water, and weight scales either: 8 mm in a
// night part of 0.4 changes the stack by 3.2 mm. Changes on a glacier surface do not reach the
// stack.
void schneemodellklasse::UpdateSnowStack(int r, int c, bool glacierSurface, double weight,
                                         double amount, double T, snow::StackWater water,
                                         double fromPrecipitation)
{
    if (glacierSurface || !layeredSnowActive_ || snowLayers_ < 1)
        return;
    // Holds pointers into the grids, so the physics functions change the cell's layers and upper
    // index in place.
    snow::SnowStackCell s;
    s.solid = stackSolid_[r][c];
    s.liquid = stackLiquid_[r][c];
    s.thickness = stackThickness_[r][c];
    s.density = stackDensity_[r][c];
    s.temperature = stackTemperature_ ? stackTemperature_[r][c] : nullptr;
    s.upper = &upperIndexSnow_[r][c];
    s.n = snowLayers_;
    // The layers' water before the change, for the tracers that move with it.
    const std::size_t levels = static_cast<std::size_t>(snowLayers_) + 1;
    double* before =
        packTracers_.empty()
            ? nullptr
            : stackBefore_.data() + static_cast<std::size_t>(r - domain_.firstRow) * 2 * levels;
    double* liquidBefore = before ? before + levels : nullptr;
    for (int k = 1; before && k <= snowLayers_; ++k)
    {
        // Must be taken before the add or remove below, which overwrites the layers.
        before[k] = s.solid[k] + s.liquid[k];
        liquidBefore[k] = s.liquid[k];
    }
    if (amount >= 0)
    {
        // The layer thicknesses and densities come from table entry 1 for every cell.
        const SoilEntry& type = snowLayerTable_[1];
        const snow::SnowLayerType layers{type.thickness.data(), type.DryDensity.data()};
        snow::AddToSnowStack(s, layers, amount * weight,
                             snow::FreshSnowTemperature(T, dTOffsetFreshSnow_));
    }
    else
        snow::RemoveFromSnowStack(s, -amount * weight);
    if (!before)
        return;
    for (int t = 1; t <= tracerCount_; ++t)
    {
        TracerGrids& g = tracers_[static_cast<std::size_t>(t)];
        // Only precipitation brings tracer in, thinned by its share of the new snow: with 7.5 of
        // 10 mm from precipitation the concentration is multiplied by 0.75. The clamp keeps a
        // share outside 0 to 1 from giving a negative or raised concentration.
        const double conc = water == snow::StackWater::Precipitation && g.incoming
                                ? g.incoming[r][c] * std::clamp(fromPrecipitation, 0.0, 1.0)
                                : 0.0;
        // Gets the layers after the change through s and those before it through the scratch rows,
        // and moves the tracer accordingly.
        const snow::StackTracerFlows f = snow::MoveStackTracer(
            s, before, liquidBefore, water, conc, tracerTable_[t].evaporating == 1,
            packTracers_[static_cast<std::size_t>(t)][r][c]);
        if (g.inputSum)
            g.inputSum[r][c] += f.intake;
        if (g.sinkSum)
            g.sinkSum[r][c] += f.vapour;
    }
}

void schneemodellklasse::StackMelt(int r, int c, double melt, double T)
{
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // melt.
    if (!layeredSnowActive_ || !(melt > 0))
        return;
    UpdateSnowStack(r, c, false, 1.0, -melt, T, snow::StackWater::Melt);
    // The melt leaves the layers but waits in level 0, where PackTracersOut reads it as the step's
    // release.
    stackLiquid_[r][c][0] += melt;
}

void schneemodellklasse::StackCellStart(int r, int c, double T)
{
    if (!layeredSnowActive_)
        return;
    // Level 0 belongs to one step; left uncleared, the last step's release would flow out again.
    stackLiquid_[r][c][0] = 0;
    for (std::size_t t = 1; t < packTracers_.size(); ++t)
        packTracers_[t][r][c][0] = 0;
    // The evapotranspiration's snow evaporation of this step, already taken from the solid
    // storage. The energy-balance methods compute their own, which the cell computation takes
    // from the stack when it happens: the value in the grid is the last step's.
    if (!IsEnergyBalance(method_) && snowEvaporation_ && snowEvaporation_[r][c] > 0)
        UpdateSnowStack(r, c, false, 1.0, -snowEvaporation_[r][c], T, snow::StackWater::Vapour);
}

void schneemodellklasse::EmptySnowStack(int r, int c)
{
    if (!layeredSnowActive_ || snowLayers_ < 1)
        return;
    for (int k = 1; k <= snowLayers_; ++k)
    {
        // Level 0 of the liquid and tracer stacks is left alone, so a release already collected
        // there survives.
        stackSolid_[r][c][k] = stackLiquid_[r][c][k] = 0;
        stackThickness_[r][c][k] = stackDensity_[r][c][k] = snow::kEmptySnowLevel;
        if (stackTemperature_)
            stackTemperature_[r][c][k] = snow::kEmptySnowLevel;
        for (std::size_t t = 1; t < packTracers_.size(); ++t)
            packTracers_[t][r][c][k] = 0;
    }
    // ResyncSnowStacks compares this level with the ordinary solid storage, so it has to drop to 0
    // with the layers.
    stackSolid_[r][c][0] = 0;
    upperIndexSnow_[r][c] = snowLayers_ + 1;
}

// Example: release 3 mm carrying 6 of tracer and rain 2 mm at concentration 1 give 8 in 5 mm, or
// 1.6. With an outflow of 6 mm, 1 mm is beyond; at a top concentration of 4 the flux becomes (8 +
// 4) / 6 = 2.
void schneemodellklasse::PackTracersOut(int r, int c, bool rainTracer)
{
    const double release = std::max(0.0, stackLiquid_[r][c][0]);
    const double rain = std::max(0.0, grids_[kRainFraction].rows[r][c]);
    // The cover's outflow beyond the release and the rain (the ordinary storage's liquid above
    // its holding capacity that the pack keeps) the column gives back from the top of the pack.
    const double beyond = std::max(0.0, grids_[kOutflow].rows[r][c] - release - rain);
    const int top = static_cast<int>(upperIndexSnow_[r][c]);
    // Stays 0 for an empty pack, and that also keeps m[top] below from being read with an index
    // past the layers.
    const double topWater =
        top >= 1 && top <= snowLayers_ ? stackSolid_[r][c][top] + stackLiquid_[r][c][top] : 0.0;
    for (int t = 1; t <= tracerCount_; ++t)
    {
        TracerGrids& g = tracers_[static_cast<std::size_t>(t)];
        // With rainTracer false, as for the static glacier methods, the rain only dilutes.
        const double cr = rainTracer && g.incoming ? g.incoming[r][c] : 0.0;
        if (g.inputSum)
            g.inputSum[r][c] += cr * rain;
        // Level 0 carries the tracer of the release and the rain on the way to the column.
        double* m = packTracers_[static_cast<std::size_t>(t)][r][c];
        m[0] += cr * rain;
        const double water = release + rain;
        const double mixed = water > 0 ? m[0] / water : cr;
        const double ctop = topWater > 0 ? m[top] / topWater : mixed;
        // Without any outflow the flux falls back to the rain's concentration, which avoids a
        // division by zero.
        g.flux[r][c] = water + beyond > 0 ? (m[0] + ctop * beyond) / (water + beyond) : cr;
    }
}

// Sums the layers into the ordinary tracer storage in the unit used there: amounts of 2 and 4 in
// 12 mm of water are stored as 6, or as 0.5 for an evaporating tracer, which is held as a
// concentration.
void schneemodellklasse::PackTracerStoreRow(int r)
{
    const RowExtent& e = rowExtents_[r];
    for (int c = std::max(e.first, 1); c <= e.last; ++c)
    {
        if (!OwnCell(r, c))
            continue;
        double water = 0;
        for (int k = 1; k <= snowLayers_; ++k)
            water += stackSolid_[r][c][k] + stackLiquid_[r][c][k];
        for (int t = 1; t <= tracerCount_; ++t)
        {
            const double* m = packTracers_[static_cast<std::size_t>(t)][r][c];
            double amount = 0;
            for (int k = 1; k <= snowLayers_; ++k)
                amount += m[k];
            tracers_[static_cast<std::size_t>(t)].storage[r][c] = tracerTable_[t].evaporating != 1
                                                                      ? amount
                                                                  : water > 0 ? amount / water
                                                                              : 0.0;
        }
    }
}

double schneemodellklasse::StackMiddleTemperature(int r, int c, double fallback) const
{
    const int U = static_cast<int>(upperIndexSnow_[r][c]);
    if (!stackTemperature_ || U > snowLayers_)
        return fallback;
    // Rounds down between the top and the lowest layer: U = 2 with 5 layers gives 3.5 and so layer
    // 3.
    return stackTemperature_[r][c][static_cast<int>(std::floor((U + snowLayers_) * 0.5))];
}

void schneemodellklasse::ResyncSnowStacks()
{
    if (!layeredSnowActive_)
        return;
    Grid solid = grids_[kSolid].rows;
    ForEachRow(domain_.firstRow, domain_.lastRow,
               [&](int r)
               {
                   const RowExtent& e = rowExtents_[r];
                   for (int c = std::max(e.first, 1); c <= e.last; ++c)
                   {
                       if (!OwnCell(r, c))
                           continue;
                       // Level 0 of the solid stack is read as the pack's solid total. A positive
                       // difference is added as snow, a negative one removed.
                       const double d = solid[r][c] - stackSolid_[r][c][0];
                       // Differences this small are left in place, so rounding does not trigger a
                       // change of the stack.
                       if (std::fabs(d) <= 0.0005)
                           continue;
                       // The fallback for an empty pack is the air temperature capped at 0: air at
                       // 3 gives 0, air at -4 gives -4.
                       const double T =
                           StackMiddleTemperature(r, c, std::min(0.0, temperature_[r][c]));
                       // Passed as Plain, so the added snow brings no tracer from the
                       // precipitation.
                       UpdateSnowStack(r, c, false, 1.0, d, T, snow::StackWater::Plain);
                   }
               });
}
