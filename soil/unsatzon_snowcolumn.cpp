// The snow levels of the layered snow model in the column step: the snow part of the column set
// up from the layered-snow stacks when a cell starts, the pack restructured before and after the
// water iteration (the released water placed into the top soil layers, the rest booked as snow
// excess), and the snow levels and snow grids written back when the cell ends.
//
// Snow level s (1 = top of the pack .. nsnow = on the soil) of a stack is column index s - nsnow.
// Level 0 of the solid stack holds the sum of the levels; level 0 of the liquid stack is the
// liquid the snow model released from the pack in the current step, the cell's water input. It
// stays as read for the further sub-steps of the step (each takes its share of it), and the
// liquid sum of the pack goes to "snowstorage_liquid" only: written into level 0 it would reach
// the soil a second time. Amounts in mm, thickness in m, density as a fraction of the density of
// water.

#include "soil/heat_physics.h"
#include "soil/snowlayers.h"
#include "soil/unsatzon_cell.h"
#include "tables/soil.h"

namespace
{
std::size_t At(SnowStack s)
{
    return static_cast<std::size_t>(s);
}
} // namespace

void unsatzonmodellklasse::SnowColumnParameters(CellContext& cx)
{
    ColumnParams& p = cx.p;
    if (layeredSnow_.active <= 0 || snowLayers_ <= 0 || snowTable_.size() < 2)
        return;
    p.snowType = &snowTable_[1];
    p.eSnow = layeredSnow_.seEffectiveness;
    p.eSoil = layeredSnow_.seEffectivenessSoil;
    p.drainageDensitySnow = layeredSnow_.drainageDensitySnow;
}

void unsatzonmodellklasse::SnowCellStart(CellContext& cx)
{
    cx.top = 0;
    cx.snowP = cx.snowS = cx.snowX = cx.snowCanopy = 0;
    SnowColumnParameters(cx);
    if (!cx.p.snowType)
        return;
    ColumnWork& w = *cx.w;
    const SoilEntry& t = *cx.p.snowType;
    const int ns = w.nsnow, r = cx.r, c = cx.c;
    const auto level = [&](SnowStack s) { return snowStacks_[At(s)].stack[r][c]; };
    const double* solid = level(SnowStack::Solid);
    const double* liquid = level(SnowStack::Liquid);
    const double* th = level(SnowStack::Theta);
    const double* hh = level(SnowStack::HydraulicHeads);
    const double* hg = level(SnowStack::GeodeticHeights);
    const double* qd = level(SnowStack::QDown);
    double* thick = level(SnowStack::Thickness);
    double* dens = level(SnowStack::Density);
    HeatColumnWork* h = heat_.active > 0 ? cx.heat.get() : nullptr;
    double* Tsnow = h ? level(SnowStack::Temperature) : nullptr;
    w.head[-ns] = hh[0];
    w.Hb[-ns] = hg[0];
    for (int s = 1; s <= ns; ++s)
    {
        const int i = s - ns;
        const std::size_t k = static_cast<std::size_t>(s);
        w.dz[i] = t.thickness[k];
        w.thetaSat[i] = t.theta_sat[k];
        w.thetaRes[i] = t.theta_res[k];
        w.theta[i] = th[s];
        w.head[i] = hh[s];
        w.Hb[i] = hg[s];
        w.q[i] = qd[s];
        w.SE[i] = 1.0;
        if (h)
            h->T[i] = Tsnow[s];
    }
    double upper = ns + 1;
    for (int s = ns; s >= 1; --s)
    {
        const int i = s - ns;
        if (solid[s] > 0)
        {
            upper = s;
            // Missing values (-9999) are derived; so are a density or thickness of 0 or less,
            // which would make the water content infinite.
            if (dens[s] <= 0)
                dens[s] = t.DryDensity[static_cast<std::size_t>(s)] / 1000;
            if (thick[s] <= 0)
                thick[s] = (solid[s] + liquid[s]) / dens[s] / 1000;
            w.dz[i] = thick[s];
            w.theta[i] = (liquid[s] + solid[s]) / (thick[s] * 1000);
            // A level without a temperature takes the one below it, at most 0 degC.
            if (h && h->T[i] <= kAbsentLevel)
                h->T[i] = h->T[i + 1] <= 0 ? h->T[i + 1] : 0.0;
        }
        else
        {
            dens[s] = thick[s] = w.dz[i] = w.theta[i] = kAbsentLevel;
            if (h)
                h->T[i] = Tsnow[s] = kAbsentLevel;
        }
        if (h)
            h->Told[i] = h->T[i];
    }
    snowStacks_[At(SnowStack::UpperIndex)].grid[r][c] = upper;
    const Grid rain = snowModelGrids_.rainFraction;
    // The water input grid holds the interception's throughfall when the interception runs on
    // the snow cover's outflow; when the grid is that outflow itself the canopy took nothing.
    const Grid outflow = snowModelGrids_.outflow;
    const bool canopy = outflow && outflow != waterInputGrid_;
    const double cover = canopy ? outflow[r][c] : 0.0,
                 through = canopy ? waterInputGrid_[r][c] : 0.0;
    cx.snowCanopy = cover - through;
    waterInputGrid_[r][c] =
        LayeredSnowWaterInput(liquid[0], rain ? rain[r][c] : 0.0, cover, through);
    cx.top = SnowColumnTop(ns, solid);
}

double unsatzonmodellklasse::RestructureCellSnow(CellContext& cx)
{
    ColumnWork& w = *cx.w;
    HeatColumnWork& h = *cx.heat;
    const SoilEntry& t = *cx.p.snowType;
    const HeatTransferConstants& k = heat_.constants;
    const int ns = w.nsnow, r = cx.r, c = cx.c;
    SnowSlotParams p;
    p.nsnow = ns;
    p.holdingCapacity = layeredSnow_.waterHoldingCapacity;
    p.factor = k.dTModFactor;
    p.cWater = k.dTModCWater;
    p.cIce = k.dTModCIce0;
    p.parN = t.Par_n.data();
    p.parM = t.Par_m.data();
    p.alpha = t.alpha.data();
    p.thicknessLimit = t.thickness.data();
    p.minDensity = t.DryDensity.data();
    // Slot i is column index i - nsnow: the column arrays shifted by -nsnow.
    SnowSlots s;
    s.ice = snowStacks_[At(SnowStack::Solid)].stack[r][c];
    s.liquid = snowStacks_[At(SnowStack::Liquid)].stack[r][c];
    s.theta = w.theta - ns;
    s.upper = w.thetaSat - ns;
    s.dz = w.dz - ns;
    s.SE = w.SE - ns;
    s.rho = snowStacks_[At(SnowStack::Density)].stack[r][c];
    s.T = h.T - ns;
    const double released = RestructureSnowLayers(p, s);
    // The explicit heat step starts from Told: it follows the reshaped pack.
    for (int i = -ns + 1; i <= 0; ++i)
        h.Told[i] = h.T[i];
    return released;
}

void unsatzonmodellklasse::SnowLevelSums(CellContext& cx)
{
    const int ns = cx.w->nsnow, r = cx.r, c = cx.c;
    double* solid = snowStacks_[At(SnowStack::Solid)].stack[r][c];
    solid[0] = 0;
    cx.top = SnowColumnTop(ns, solid);
    snowStacks_[At(SnowStack::UpperIndex)].grid[r][c] = ns + 1 + cx.top;
}

void unsatzonmodellklasse::SnowRestructure(CellContext& cx)
{
    if (!cx.p.snowType)
        return;
    cx.snowX = 0;
    if (heat_.active > 0)
    {
        // What the top two soil layers cannot hold is the snow excess of the water sub-step.
        ColumnWork& w = *cx.w;
        const double released = RestructureCellSnow(cx);
        cx.snowX = PlaceSnowRelease(released, w.N, w.theta, w.thetaSat, w.dz);
    }
    SnowLevelSums(cx);
}

void unsatzonmodellklasse::SnowAfterIteration(CellContext& cx)
{
    if (!cx.p.snowType)
        return;
    if (heat_.active > 0)
        cx.snowX += RestructureCellSnow(cx);
    SnowLevelSums(cx);
    if (cx.snowX > 0)
        cx.snowExcess += cx.snowX;
}

void unsatzonmodellklasse::SnowWaterSubStepSums(CellContext& cx)
{
    if (!cx.p.snowType)
        return;
    cx.snowP += cx.sw.partRate * cx.dtWms;
    if (cx.w->q[0] <= 0)
        cx.snowS += cx.snowX;
}

void unsatzonmodellklasse::SnowCellEnd(CellContext& cx)
{
    if (!cx.p.snowType)
        return;
    const ColumnWork& w = *cx.w;
    const int ns = w.nsnow, r = cx.r, c = cx.c;
    const auto level = [&](SnowStack s) { return snowStacks_[At(s)].stack[r][c]; };
    double* solid = level(SnowStack::Solid);
    double* liquid = level(SnowStack::Liquid);
    double* th = level(SnowStack::Theta);
    double* hh = level(SnowStack::HydraulicHeads);
    double* hg = level(SnowStack::GeodeticHeights);
    double* qd = level(SnowStack::QDown);
    double* thick = level(SnowStack::Thickness);
    double* Tsnow = heat_.active > 0 ? level(SnowStack::Temperature) : nullptr;
    for (int s = 1; s <= ns; ++s)
    {
        const int i = s - ns;
        th[s] = w.theta[i];
        hh[s] = w.head[i];
        hg[s] = w.Hb[i];
        qd[s] = w.q[i];
        thick[s] = w.dz[i];
        if (Tsnow)
            Tsnow[s] = cx.heat->T[i];
    }
    Grid upper = snowStacks_[At(SnowStack::UpperIndex)].grid;
    double liquidSum = 0;
    solid[0] = 0;
    for (int s = ns; s >= 1; --s)
    {
        solid[0] += solid[s];
        liquidSum += liquid[s];
        if (solid[s] > 0)
            upper[r][c] = s;
    }
    SnowGridsAtCellEnd(cx, liquidSum);
}

void unsatzonmodellklasse::SnowGridsAtCellEnd(CellContext& cx, double liquid)
{
    const int r = cx.r, c = cx.c;
    const double solid = snowStacks_[At(SnowStack::Solid)].stack[r][c][0];
    const SnowModelGrids& g = snowModelGrids_;
    // The pack's decrease over the soil step: what it gave to the column, negative when it held
    // more of the rain and the release than it gave, so the snow model's total less this grid is
    // the pack after the step.
    if (g.melt && g.total)
        g.melt[r][c] = g.total[r][c] - solid - liquid;
    if (g.solid)
        g.solid[r][c] = solid;
    if (g.liquid)
        g.liquid[r][c] = liquid;
    if (g.total)
        g.total[r][c] = solid + liquid;
    waterInputGrid_[r][c] =
        cx.snowS + (g.rainFraction ? g.rainFraction[r][c] : 0.0) - cx.snowCanopy + cx.snowP;
    // The released water that found no room in the soil runs off directly.
    for (SoilGrid k : {SoilGrid::Directflow, SoilGrid::InfiltrationExcess})
        if (GridOf(k).grid)
            GridOf(k).grid[r][c] += cx.snowExcess;
}
