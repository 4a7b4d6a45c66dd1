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
//
// Tracers ride with the water of the snow levels: each level holds an amount (mm of water times
// its concentration; the ice and the liquid of a level share one concentration). The snow model
// moves the amounts with its changes of the pack (new snow, melt into the release, sublimation)
// and keeps level 0 at the tracer of the step's release; here water a level gives (to the level
// below, the top soil layer, sideways, the surface or as released water) carries the level's
// concentration, water entering a level mixes with it by volume, and the levels decay.

#include "config/tracer.h"
#include "core/errors.h"
#include "core/gridio/netcdf_writer.h"
#include "core/gridio/statelist.h"
#include "core/log/textutil.h"
#include "core/process/parallel.h"
#include "soil/column/unsatzon_tracer_physics.h"
#include "soil/heat/heat_physics.h"
#include "soil/snowlayers/snowlayers.h"
#include "soil/step/unsatzon_cell.h"
#include "tables/soil.h"

#include <algorithm>
#include <cstdio>
#include <string>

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
    cx.snowP = cx.snowS = cx.snowX = cx.snowCanopy = cx.snowCover = 0;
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
    SnowCellWaterInput(cx, liquid[0]);
    cx.top = SnowColumnTop(ns, solid);
    if (TracerCount() > 0)
        SnowTracerCellStart(cx);
}

void unsatzonmodellklasse::SnowCellWaterInput(CellContext& cx, double liquidTop)
{
    const int r = cx.r, c = cx.c;
    const Grid rain = snowModelGrids_.rainFraction;
    // The water input grid holds the interception's throughfall when the interception runs on
    // the snow cover's outflow; when the grid is that outflow itself the canopy took nothing.
    const Grid outflow = snowModelGrids_.outflow;
    const bool canopy = outflow && outflow != waterInputGrid_;
    const double cover = canopy ? outflow[r][c] : 0.0;
    const double rainHere = rain ? rain[r][c] : 0.0;
    cx.snowCover = cover;
    if (subStepOfStep_ == 0)
    {
        const double through = canopy ? waterInputGrid_[r][c] : 0.0;
        cx.snowCanopy = cover - through;
        waterInputGrid_[r][c] = LayeredSnowWaterInput(liquidTop, rainHere, cover, through);
    }
    else
        // A later sub-step of the step: the grid holds the water input the first one set (the
        // throughfall is gone), of which every sub-step takes its share; the canopy's take
        // follows from it.
        cx.snowCanopy = liquidTop + rainHere - waterInputGrid_[r][c];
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
    double* mass[ColumnWork::kMaxTracers + 1] = {};
    s.nt = std::min(TracerCount(), static_cast<int>(ColumnWork::kMaxTracers));
    for (int i = 1; i <= s.nt; ++i)
    {
        mass[i] = SnowTracerLevels(i, r, c);
        cx.snowReleasedMass[i] = 0;
    }
    s.mass = mass;
    s.released = cx.snowReleasedMass;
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
    cx.snowLatWater = 0;
    for (int t = 1; t <= TracerCount(); ++t)
        cx.snowLatMass[t] = 0;
    if (!cx.p.snowType)
        return;
    cx.snowX = 0;
    if (heat_.active > 0)
    {
        // What the top two soil layers cannot hold is the snow excess of the water sub-step.
        ColumnWork& w = *cx.w;
        const double released = RestructureCellSnow(cx);
        const int placedLayers = std::min(w.N, 2);
        double before[3] = {};
        // The aquifer's water given into the layers in this sub-step, which the tracer transport
        // mixes in at the aquifer's concentration.
        const bool coupled = groundwaterFlowActive_ != 0 && cx.p.gwCoupled;
        double given[3] = {};
        for (int l = 1; l <= placedLayers; ++l)
        {
            before[l] = w.theta[l];
            given[l] = coupled ? w.gwInLayer[l] * cx.dtWms : 0.0;
        }
        cx.snowX = PlaceSnowRelease(released, w.N, w.theta, w.thetaSat, w.dz);
        double placed[3] = {};
        for (int l = 1; l <= placedLayers; ++l)
            placed[l] = 1000 * (w.theta[l] - before[l]) * w.dz[l];
        // The released water carries its tracer into the layers it fills, the rest runs off.
        for (int t = 1; t <= TracerCount(); ++t)
        {
            double layerMass[3] = {};
            cx.snowExcessMass[t] += SplitReleasedTracer(cx.snowReleasedMass[t], released, placed,
                                                        placedLayers, cx.snowX, layerMass);
            for (int l = 1; l <= placedLayers && released > 0; ++l)
            {
                if (!(placed[l] > 0))
                    continue;
                double& cl = w.conc[t][l];
                if (tracerTable_[t].evaporating == 1)
                    cl = MixReleasedTracer(cl, 1000 * before[l] * w.dz[l], given[l], placed[l],
                                           layerMass[l]);
                else
                    cl += layerMass[l];
            }
        }
    }
    SnowLevelSums(cx);
}

void unsatzonmodellklasse::SnowAfterIteration(CellContext& cx)
{
    if (!cx.p.snowType)
        return;
    if (TracerCount() > 0)
        SnowTracerTransport(cx);
    if (heat_.active > 0)
    {
        cx.snowX += RestructureCellSnow(cx);
        for (int t = 1; t <= TracerCount(); ++t)
            cx.snowExcessMass[t] += cx.snowReleasedMass[t];
    }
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
    if (TracerCount() > 0)
        SnowTracerCellEnd(cx);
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
    // After the step's last sub-step the grid holds the water the column took; before it, the
    // step's water input stays for the sub-steps to come.
    if (subStepOfStep_ + 1 >= subSteps_)
        waterInputGrid_[r][c] =
            cx.snowS + (g.rainFraction ? g.rainFraction[r][c] : 0.0) - cx.snowCanopy + cx.snowP;
    // The released water that found no room in the soil runs off directly.
    for (SoilGrid k : {SoilGrid::Directflow, SoilGrid::InfiltrationExcess})
        if (GridOf(k).grid)
            GridOf(k).grid[r][c] += cx.snowExcess;
}

// --- tracers in the snow levels ------------------------------------------------------------------

void unsatzonmodellklasse::SetUpSnowTracers()
{
    if (layeredSnow_.active <= 0 || snowLayers_ <= 0 || TracerCount() <= 0)
        return;
    for (int t = 1; t <= TracerCount(); ++t)
        MakeSnowTracerStack(t);
}

void unsatzonmodellklasse::MakeSnowTracerStack(int t)
{
    const TracerEntry& entry = tracerTable_[t];
    SoilTracer& tr = soilTracers_[static_cast<std::size_t>(t)];
    SoilGridEntry& e = tr.snowStack;
    RowRange(Rows::Held, e.firstRow, e.lastRow);
    // The snow model's outflow concentration (the pack's release and the rain), when it runs.
    const int flux = FindGrid("concflux_tracer_" + std::to_string(t) + "_snow_model", false);
    tr.snowFlux = flux > 0 ? (*pool_)[flux].grid : nullptr;
    const std::string file =
        entry.path + entry.shortName.substr(0, 3) + "lsnow" + "." + entry.gridExt;
    // A restart continues the amounts of the state; a state written without them (and a cold
    // start) starts the pack at the tracer's start value in the soil ("soilini"). The state lies
    // where every state grid is read from: the name completed with "InitialStateDirectory".
    std::string stored = file;
    const bool named = readMode_ == 1 && MakeAbsolutePath(inputDirectory_, stored);
    if (named)
        statelist::Expect(file, stored,
                          "the tracer's layered snow pack starts at its start value in the soil");
    const bool read = named && GridFileExists(stored);
    if (read)
    {
        const int levels = ReadStack(file, e.stack, false);
        e.owned = true;
        if (levels != snowLayers_)
            Fatal(errc::SoilStackLevels, "wrong number of levels in stack " + file +
                                             " (there are " + std::to_string(levels) +
                                             " levels, it must be " + std::to_string(snowLayers_));
    }
    else
    {
        e.stack =
            AllocMatrix3D(e.firstRow, e.lastRow, 1, domain_.ncols, snowLayers_, domain_.nrows);
        e.owned = true;
        const Stack stack = e.stack;
        // The water of the levels as the pack stands (read at a restart).
        const Stack solid = snowStacks_[At(SnowStack::Solid)].stack;
        const Stack liquid = snowStacks_[At(SnowStack::Liquid)].stack;
        ForEachRow(e.firstRow, e.lastRow,
                   [&](int r)
                   {
                       for (int c = 1; c <= domain_.ncols; ++c)
                       {
                           const bool own = IsOwnCell(r, c);
                           double* m = stack[r][c];
                           m[0] = own ? 0.0 : domain_.nodata;
                           for (int s = 1; s <= snowLayers_; ++s)
                           {
                               const double water = solid && liquid
                                                        ? std::max(0.0, solid[r][c][s]) +
                                                              std::max(0.0, liquid[r][c][s])
                                                        : 0.0;
                               m[s] = own ? water * entry.soilIni : domain_.nodata;
                           }
                       }
                   });
    }
    e.grid = matrix(e.firstRow, e.lastRow, domain_.ncols, domain_.nrows);
    RegisterEntry(e, "concstor_tracer_" + std::to_string(t) + "_layered_snow", file, entry.gridCode,
                  snowLayers_);
}

void unsatzonmodellklasse::SnowTracerCellStart(CellContext& cx)
{
    const int r = cx.r, c = cx.c;
    const double release = std::max(0.0, snowStacks_[At(SnowStack::Liquid)].stack[r][c][0]);
    const Grid rainGrid = snowModelGrids_.rainFraction;
    const double rain = rainGrid ? std::max(0.0, rainGrid[r][c]) : 0.0;
    const bool canopy = snowModelGrids_.outflow && snowModelGrids_.outflow != waterInputGrid_;
    for (int t = 1; t <= TracerCount(); ++t)
    {
        const SoilTracer& tr = soilTracers_[static_cast<std::size_t>(t)];
        const Grid pg = tr.precipitation ? tr.precipitation : tr.input;
        const double cp = pg ? pg[r][c] : 0.0;
        // The snow cover's outflow on the way to the column: the release and the rain, whose
        // tracer level 0 holds, and the concentration the snow model handed on with its outflow.
        const double carried = SnowTracerLevels(t, r, c)[0];
        const double cs = tr.snowFlux          ? tr.snowFlux[r][c]
                          : release + rain > 0 ? carried / (release + rain)
                                               : cp;
        // The interception below the snow took the cover's outflow at that concentration and
        // gave its throughfall at its own (the water input holds the canopy's difference).
        const double taken = cx.snowCover, through = cx.snowCover - cx.snowCanopy;
        const double ct = tr.input && canopy ? tr.input[r][c] : cs;
        const double water = release + rain - taken + through;
        const double amount = carried - taken * cs + through * ct;
        cx.snowInputConc[t] = water != 0 ? amount / water : cs;
        cx.snowExcessMass[t] = 0;
    }
}

void unsatzonmodellklasse::SnowTracerTransport(CellContext& cx)
{
    const ColumnWork& w = *cx.w;
    const int top = cx.iterationTop, ns = w.nsnow, r = cx.r, c = cx.c;
    if (top >= 0)
        return;
    const double dt = cx.dtWms;
    const auto out = [&](double rate) { return std::max(0.0, rate) * dt; };
    for (int j = top + 1; j <= 0; ++j)
        cx.snowLatWater += out(w.Lat[j]);
    for (int t = 1; t <= TracerCount(); ++t)
    {
        const bool evaporating = tracerTable_[t].evaporating == 1;
        double* m = SnowTracerLevels(t, r, c) + ns; // by column index j = s - nsnow
        double& sv = cx.tracerSurface[t];
        // The surface water entering the top of the pack.
        double inWater = out(-w.q[top]);
        double inMass = 0;
        if (evaporating)
            inMass = inWater * sv;
        else
        {
            const double cs = cx.surfaceWater > 0 ? sv / cx.surfaceWater : 0.0;
            inMass = TracerTaken(inWater * cs, sv);
            sv -= inMass;
        }
        // Level by level from the top: the inflow from above mixes with the level's water, and
        // the water leaving it (down, up, sideways) takes the mixture's concentration.
        for (int j = top + 1; j <= 0; ++j)
        {
            const double start = 1000 * w.thetaStart[j] * w.dz[j];
            const double down = out(-w.q[j]), up = out(w.q[j - 1]), lat = out(w.Lat[j]);
            const double avail = std::max(0.0, start) + inWater;
            const double held = m[j] + inMass;
            const double conc = avail > 0 ? held / avail : 0.0;
            const double leaving = down + up + lat;
            const double scale = leaving > avail && leaving > 0 ? avail / leaving : 1.0;
            const double mDown = conc * down * scale, mLat = conc * lat * scale;
            double mUp = conc * up * scale;
            // Water the column gives back at its top (a negative water input: the interception
            // below the snow took more than the release and the rain) leaves at the
            // concentration the input was booked at.
            const double back =
                j == top + 1 && evaporating ? std::min(up * scale, -cx.sw.input) : 0.0;
            if (back > 0)
                mUp = TracerTaken(mUp + (cx.snowInputConc[t] - conc) * back, held - mDown - mLat);
            m[j] = held - mDown - mUp - mLat;
            cx.snowLatMass[t] += mLat;
            if (j > top + 1)
                m[j - 1] += mUp;
            else if (evaporating)
                sv = MixTracer(sv, up > 0 ? mUp / up : sv, cx.surfaceWater, up);
            else
                sv += mUp;
            inWater = down;
            inMass = mDown;
        }
        // The lowest level's water into the top soil layer (the soil's transport takes it at
        // this concentration).
        cx.snowDownConc[t] = inWater > 0 ? inMass / inWater : 0.0;
        // The levels hold amounts: what decays is booked with the column's decay.
        const double d = cx.tracerDecay[t];
        if (d == 1.0)
            continue;
        double lost = 0;
        for (int j = top + 1; j <= 0; ++j)
        {
            lost += m[j] * (1 - d);
            m[j] *= d;
        }
        const Grid decayed = soilTracers_[static_cast<std::size_t>(t)].decayed.grid;
        if (decayed)
            decayed[r][c] += lost;
    }
}

void unsatzonmodellklasse::SnowTracerFromSoil(CellContext& cx, int t, const TracerStepOutputs& o)
{
    const ColumnWork& w = *cx.w;
    if (!(w.q[0] > 0))
        return;
    // Water the top soil layer pushed up joins the lowest snow level (or, when the pack is gone
    // after the restructure, the surface water).
    const bool evaporating = tracerTable_[t].evaporating == 1;
    const double up = w.q[0] * cx.dtWms;
    const double mass = evaporating ? up * w.concOld[t][1] : o.surfaceReturn[t];
    if (cx.top < 0)
    {
        SnowTracerLevels(t, cx.r, cx.c)[w.nsnow] += mass;
        return;
    }
    double& sv = cx.tracerSurface[t];
    sv = evaporating ? MixTracer(sv, w.concOld[t][1], cx.surfaceWater, up) : sv + mass;
}

void unsatzonmodellklasse::SnowTracerCellEnd(CellContext& cx)
{
    const int r = cx.r, c = cx.c;
    // The snow excess runs off as direct runoff with the tracer its water carried.
    const Grid direct = GridOf(SoilGrid::Directflow).grid;
    for (int t = 1; t <= TracerCount(); ++t)
    {
        const SoilTracer& tr = soilTracers_[static_cast<std::size_t>(t)];
        Grid qd = tr.concQD.grid;
        const double m = cx.snowExcessMass[t];
        // Handed on with the column's runoff, like the runoff of the surface.
        if (tr.handedOn.grid)
            tr.handedOn.grid[r][c] += m;
        if (tracerTable_[t].evaporating != 1)
            qd[r][c] += m;
        else if (cx.snowExcess > 0)
            qd[r][c] =
                MixTracer(qd[r][c], m / cx.snowExcess, direct ? direct[r][c] : 0.0, cx.snowExcess);
    }
}
