// The layered snow stack seen from the snow model: binding the soil model's stacks, changing one
// cell's stack (snowstack_physics.h), the per-cell hooks of the cell loop and the resync after
// the snow slides.

#include "snow/snowmod.h"

#include "core/process/parallel.h"
#include "snow/snowstack_physics.h"
#include "tables/soil.h"

#include <algorithm>
#include <cmath>

void schneemodellklasse::LinkSnowStackGrids(bool layered, const SoilEntry* table, double offset)
{
    if (flowControl_ <= 0)
        return;
    layeredSnowActive_ = layered;
    if (!layered)
        return;
    snowLayerTable_ = table;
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
    upperIndexSnow_ = (*pool_)[RequireGrid("upperIndexSnow")].grid;
    if (heatTransferActive_)
        stackTemperature_ = stack("Temperature_Stack_Snow");
    dTOffsetFreshSnow_ = offset;
    // Room for an event at every cell, so the cell loop never allocates.
    dumpEvents_.assign(static_cast<std::size_t>(domain_.lastRow) + 1, {});
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
        dumpEvents_[static_cast<std::size_t>(r)].reserve(static_cast<std::size_t>(domain_.ncols));
}

void schneemodellklasse::UpdateSnowStack(int r, int c, bool glacierSurface, double weight,
                                         double amount, double T)
{
    if (glacierSurface || !layeredSnowActive_ || snowLayers_ < 1)
        return;
    snow::SnowStackCell s;
    s.solid = stackSolid_[r][c];
    s.liquid = stackLiquid_[r][c];
    s.thickness = stackThickness_[r][c];
    s.density = stackDensity_[r][c];
    s.temperature = stackTemperature_ ? stackTemperature_[r][c] : nullptr;
    s.upper = &upperIndexSnow_[r][c];
    s.n = snowLayers_;
    if (amount >= 0)
    {
        const SoilEntry& type = snowLayerTable_[1];
        const snow::SnowLayerType layers{type.thickness.data(), type.DryDensity.data()};
        snow::AddToSnowStack(s, layers, amount * weight,
                             snow::FreshSnowTemperature(T, dTOffsetFreshSnow_));
    }
    else
        snow::RemoveFromSnowStack(s, -amount * weight);
}

void schneemodellklasse::StackMelt(int r, int c, double melt, double T)
{
    if (!layeredSnowActive_ || !(melt > 0))
        return;
    UpdateSnowStack(r, c, false, 1.0, -melt, T);
    stackLiquid_[r][c][0] += melt;
}

void schneemodellklasse::StackCellStart(int r, int c, double T)
{
    if (!layeredSnowActive_)
        return;
    stackLiquid_[r][c][0] = 0;
    // The evapotranspiration's snow evaporation of this step, already taken from the solid
    // storage. The energy-balance methods compute their own, which the cell computation takes
    // from the stack when it happens: the value in the grid is the last step's.
    if (!IsEnergyBalance(method_) && snowEvaporation_ && snowEvaporation_[r][c] > 0)
        UpdateSnowStack(r, c, false, 1.0, -snowEvaporation_[r][c], T);
}

double schneemodellklasse::StackMiddleTemperature(int r, int c, double fallback) const
{
    const int U = static_cast<int>(upperIndexSnow_[r][c]);
    if (!stackTemperature_ || U > snowLayers_)
        return fallback;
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
                       const double d = solid[r][c] - stackSolid_[r][c][0];
                       if (std::fabs(d) <= 0.0005)
                           continue;
                       const double T =
                           StackMiddleTemperature(r, c, std::min(0.0, temperature_[r][c]));
                       UpdateSnowStack(r, c, false, 1.0, d, T);
                   }
               });
}
