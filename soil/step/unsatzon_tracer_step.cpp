// Tracers in the column step of the soil model: the input at the surface (with the pond), the
// macropore water, the baseflow with the aquifer's recharge, the transport with the layer fluxes
// after the iteration, and the tracer of the surface runoff and of the interflow.
//
// Under groundwater flow the column and the aquifer exchange tracer only with the water they
// exchange: the baseflow drawn from the column carries the tracer of its layers into the
// aquifer's concentration grid (mixed by volume with the aquifer's water under the cell, the
// groundwater flow model's "gw_tracer_water_1"), and the water the aquifer gives into the column
// comes at the aquifer's concentration and leaves that water. The layers below the groundwater
// table keep their own tracer.
//
// A tracer that is not "evaporating" is held as an amount per cell area (mm of water times its
// concentration) in every layer and at the surface, and is conserved: what enters with the input
// and the river either stays in the column or the pond, leaves with runoff, interflow, baseflow
// or river exfiltration, or decays. An "evaporating" tracer is held as a concentration. Level 0
// of a tracer's stack keeps the surface value between steps.

#include "config/tracer.h"
#include "core/log/diaglog.h"
#include "soil/column/unsatzon_tracer_physics.h"
#include "soil/step/unsatzon_cell.h"
#include "tables/soil.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace
{
std::mutex tracerReportLock;

bool Evaporating(const TracerEntry& e)
{
    return e.evaporating == 1;
}

// The decay of the column's water in this sub-step up to water sub-step waterStep (from 1),
// decay the factor of one: the column decays at the start of every water sub-step, the aquifer
// once per sub-step (after the column's sub-step). Water the aquifer gives takes it on entering
// the column; the recharge leaves the column without it (the aquifer decays it whole).
double ElapsedDecay(double decay, int waterStep)
{
    return std::pow(decay, waterStep);
}
} // namespace

void unsatzonmodellklasse::TracerCellStart(CellContext& cx)
{
    ColumnWork& w = *cx.w;
    const int r = cx.r, c = cx.c;
    cx.aquiferWater = aquiferTracerWater_ ? aquiferTracerWater_[r][c] : 0.0;
    for (int t = 1; t <= TracerCount(); ++t)
    {
        const SoilTracer& tr = soilTracers_[static_cast<std::size_t>(t)];
        const double* s = tr.stack.stack[r][c];
        for (int j = 1; j <= w.N; ++j)
            w.conc[t][j] = s[j];
        cx.tracerSurface[t] = s[0];
        tr.concQD.grid[r][c] = 0;
        tr.concQI.grid[r][c] = 0;
        if (tr.concQB.grid)
            tr.concQB.grid[r][c] = 0;
    }
}

void unsatzonmodellklasse::TracerCellEnd(CellContext& cx)
{
    const ColumnWork& w = *cx.w;
    const int r = cx.r, c = cx.c;
    for (int t = 1; t <= TracerCount(); ++t)
    {
        double* s = soilTracers_[static_cast<std::size_t>(t)].stack.stack[r][c];
        for (int j = 1; j <= w.N; ++j)
            s[j] = w.conc[t][j];
        s[0] = cx.tracerSurface[t];
    }
    if (aquiferTracerWater_)
        aquiferTracerWater_[r][c] = cx.aquiferWater;
}

// Every store of the column decays at the start of a water sub-step (the surface water in
// SurfaceTracerInput, the layers here), before any water moves: water that moves between them
// in the water sub-step has decayed once, wherever it ends.
void unsatzonmodellklasse::DecayLayers(CellContext& cx, int t)
{
    ColumnWork& w = *cx.w;
    const double d = cx.tracerDecay[t];
    if (d == 1)
        return;
    const SoilTracer& tr = soilTracers_[static_cast<std::size_t>(t)];
    const bool evap = Evaporating(tracerTable_[t]);
    for (int j = 1; j <= w.N; ++j)
    {
        if (tr.decayed.grid)
            tr.decayed.grid[cx.r][cx.c] +=
                (evap ? 1000 * w.theta[j] * w.dz[j] : 1.0) * w.conc[t][j] * (1 - d);
        w.conc[t][j] *= d;
    }
}

void unsatzonmodellklasse::DecayUnderGlacier(int r, int c)
{
    const Stack theta = GridOf(SoilGrid::Theta).stack;
    const Grid pond = GridOf(SoilGrid::PondingStorage).grid;
    const SoilEntry& soil = SoilOf(r, c);
    const int N = layers_;
    for (int t = 1; t <= TracerCount(); ++t)
    {
        const SoilTracer& tr = soilTracers_[static_cast<std::size_t>(t)];
        if (tracerTable_[t].radioactive != 1)
            continue;
        const double d = tr.decayFactor;
        const bool evap = Evaporating(tracerTable_[t]);
        double* s = tr.stack.stack[r][c];
        double lost = evap ? (pond ? pond[r][c] : 0.0) * s[0] * (1 - d) : s[0] * (1 - d);
        s[0] *= d;
        for (int j = 1; j <= N; ++j)
        {
            const double water =
                1000 * theta[r][c][j] * soil.thickness[static_cast<std::size_t>(j)];
            lost += (evap ? water : 1.0) * s[j] * (1 - d);
            s[j] *= d;
        }
        if (tr.decayed.grid)
            tr.decayed.grid[r][c] += lost;
    }
}

void unsatzonmodellklasse::TracerSurfaceInput(CellContext& cx)
{
    const SurfaceWater& s = cx.sw;
    const int r = cx.r, c = cx.c;
    // The silt joins the surface water in surface-storage mode and with ponding; in direct-runoff
    // mode it runs off with its own concentration after the iteration.
    const bool siltAtSurface = s.Ponding() || s.surfaceStorageMode;
    const double water = s.input + s.part + (siltAtSurface ? s.silt : 0.0);
    // The surface routing's land water returns with its own tracer; other silt at the surface
    // comes at the input's concentration.
    const double landWater = s.surfaceStorageMode ? s.silt : 0.0;
    for (int t = 1; t <= TracerCount(); ++t)
    {
        const SoilTracer& tr = soilTracers_[static_cast<std::size_t>(t)];
        const TracerEntry& e = tracerTable_[t];
        cx.tracerDecay[t] = e.radioactive == 1 ? WaterSubStepDecay(tr.decayFactor, cx.nWater) : 1.0;
        DecayLayers(cx, t);
        // Under the layered snow model the input is the pack's release and the rain.
        const double ci = cx.p.snowType ? cx.snowInputConc[t] : tr.input ? tr.input[r][c] : 0.0;
        double decayed = 0;
        // An evaporating tracer's surface value is the concentration of the pond's water.
        if (const Grid sum = tr.decayed.grid)
            sum[r][c] += Evaporating(e) ? (s.Ponding() ? s.pond : 0.0) * cx.tracerSurface[t] *
                                              (1 - cx.tracerDecay[t])
                                        : cx.tracerSurface[t] * (1 - cx.tracerDecay[t]);
        if (tr.landStorage && landWater > 0)
        {
            const double before = s.Ponding() ? s.pond : 0.0;
            cx.tracerSurface[t] =
                SurfaceTracerInput(cx.tracerSurface[t], Evaporating(e), cx.tracerDecay[t], ci,
                                   water - landWater, s.pond, s.Ponding(), decayed);
            const double cl = tr.landStorage[r][c];
            cx.tracerSurface[t] = Evaporating(e) ? MixTracer(cx.tracerSurface[t], cl,
                                                             before + water - landWater, landWater)
                                                 : cx.tracerSurface[t] + cl * landWater;
        }
        else
            cx.tracerSurface[t] =
                SurfaceTracerInput(cx.tracerSurface[t], Evaporating(e), cx.tracerDecay[t], ci,
                                   water, s.pond, s.Ponding(), decayed);
        const double cs = tr.siltingFlux ? tr.siltingFlux[r][c] : 0.0;
        cx.tracerSilt[t] = siltAtSurface ? 0.0 : Evaporating(e) ? cs : s.silt * cs;
    }
    cx.siltRunoff = siltAtSurface ? 0.0 : s.silt;
}

void unsatzonmodellklasse::TracerMacropores(CellContext& cx)
{
    ColumnWork& w = *cx.w;
    const SurfaceWater& s = cx.sw;
    // The water at the surface after the offer (the pond included) before the macropores.
    const double W = s.input + s.part;
    cx.surfaceWater = std::max(0.0, W - s.macro);
    if (s.macro <= 0)
        return;
    for (int t = 1; t <= TracerCount(); ++t)
    {
        double& sv = cx.tracerSurface[t];
        if (Evaporating(tracerTable_[t]))
        {
            for (int j = 1; j <= w.N; ++j)
            {
                const double in = w.macroInflow[j] * cx.dtWms;
                if (in > 0)
                    w.conc[t][j] =
                        MixTracer(w.conc[t][j], sv, 1000 * w.theta[j] * w.dz[j] - in, in);
            }
            continue;
        }
        const double moved = ExtractedTracer(sv, s.macro, W);
        for (int j = 1; j <= w.N; ++j)
            w.conc[t][j] += moved * (w.macroInflow[j] * cx.dtWms / s.macro);
        sv -= moved;
    }
}

// The layers' side of one tracer's exchange with the aquifer in one water sub-step: the drawn
// water (baseflow) leaves at the layer's concentration, the aquifer's water enters at
// cgDecayed (the aquifer's concentration decayed as the column's water). Returns the tracer
// the drawn water carried.
double unsatzonmodellklasse::TracerLayerExchange(CellContext& cx, int t, bool evap,
                                                 double cgDecayed)
{
    ColumnWork& w = *cx.w;
    double carried = 0;
    for (int l = 1; l <= w.N; ++l)
    {
        const double water = 1000 * w.theta[l] * w.dz[l]; // after the drawing, mm
        const double out = w.baseLayer[l] * cx.dtWms;
        const double in = w.gwInLayer[l] * cx.dtWms;
        // Baseflow leaves at the layer's concentration: an evaporating tracer keeps it.
        if (out > 0)
        {
            if (evap)
                carried += out * w.conc[t][l];
            else
            {
                const double moved = ExtractedTracer(w.conc[t][l], out, water + out);
                w.conc[t][l] -= moved;
                carried += moved;
            }
        }
        // Water of the aquifer enters with the aquifer's amount; an evaporating tracer mixes
        // it in the transport after the iteration (gwInLayer carries the water there).
        if (in > 0 && !evap)
            w.conc[t][l] += cgDecayed * in;
    }
    return carried;
}

void unsatzonmodellklasse::TracerBaseflow(CellContext& cx)
{
    // Without tracers there is nothing to move: the aquifer's water under the cell and the
    // surface water after the macropores are kept for the tracers alone.
    if (TracerCount() <= 0)
        return;
    ColumnWork& w = *cx.w;
    const bool coupled = groundwaterFlowActive_ != 0;
    double drawn = 0, given = 0; // mm
    for (int l = 1; l <= w.N; ++l)
    {
        drawn += std::max(0.0, w.baseLayer[l]) * cx.dtWms;
        given += std::max(0.0, w.gwInLayer[l]) * cx.dtWms;
    }
    const double surfacing = coupled ? std::max(0.0, w.gwInLayer[0]) * cx.dtWms : 0.0; // mm
    // The column's water is per unglacierized area 1 - g, the aquifer's per cell area: the
    // aquifer takes and gives the column's water and tracer over that part alone, as the zones
    // take its runoff.
    const double part =
        1 - (glacierizedCells_ ? std::clamp(glacierizedCells_[cx.r][cx.c], 0.0, 1.0) : 0.0);
    for (int t = 1; t <= TracerCount(); ++t)
    {
        const bool evap = Evaporating(tracerTable_[t]);
        const SoilTracer& tr = soilTracers_[static_cast<std::size_t>(t)];
        const Grid aquifer = tr.groundwater;
        const double cg = aquifer ? aquifer[cx.r][cx.c] : 0.0;
        // The aquifer's water left it at the concentration of the sub-step's start; the column's
        // water has decayed over the water sub-steps up to this one since.
        const double elapsed = ElapsedDecay(cx.tracerDecay[t], cx.waterStep);
        // Tracer of the drawn water: an amount, or mm x concentration.
        const double carried = TracerLayerExchange(cx, t, evap, cg * elapsed);
        // Without groundwater flow the drawn water is the baseflow the routing takes.
        if (!coupled)
        {
            if (tr.handedOn.grid)
                tr.handedOn.grid[cx.r][cx.c] += carried;
            if (tr.concQB.grid)
                tr.concQB.grid[cx.r][cx.c] += carried;
        }
        // Recharge: the drawn water and its tracer join the aquifer's water under the cell. The
        // aquifer decays all its water over the whole sub-step, so the recharge enters with the
        // tracer it held at the sub-step's start, and the column's decay of it over the earlier
        // water sub-steps is taken back from the column's booking (of either sign: a tracer may
        // be held below 0, as a delta value).
        const double recharged =
            coupled && aquifer && drawn > 0 ? (elapsed > 0 ? carried / elapsed : carried) : 0.0;
        if (recharged != 0 && tr.decayed.grid)
            tr.decayed.grid[cx.r][cx.c] -= recharged - carried;
        if (coupled && aquifer && drawn > 0)
            aquifer[cx.r][cx.c] = MixTracer(cg, recharged / drawn, cx.aquiferWater, part * drawn);
        // Aquifer water without room in the column leaves at the surface with the runoff: its
        // tracer joins the surface water, decayed as the column's water.
        if (surfacing > 0)
        {
            const double decay = elapsed;
            if (tr.decayed.grid)
                tr.decayed.grid[cx.r][cx.c] += cg * surfacing * (1 - decay);
            cx.tracerSurface[t] =
                evap ? MixTracer(cx.tracerSurface[t], cg * decay, cx.surfaceWater, surfacing)
                     : cx.tracerSurface[t] + cg * decay * surfacing;
        }
        // The aquifer's side, mm x concentration over the cell: the recharge's tracer in; out
        // the given water's (an evaporating tracer's enters the column in the transport at the
        // aquifer's concentration after the recharge) and the surfacing water's.
        const double cGiven = evap && aquifer ? aquifer[cx.r][cx.c] : cg;
        if (const Grid exchange = tr.aquiferExchange.grid)
            exchange[cx.r][cx.c] += part * (recharged - cGiven * given - cg * surfacing);
        // What the given water's tracer lost on entering the column at cGiven x elapsed.
        if (tr.decayed.grid && given > 0)
            tr.decayed.grid[cx.r][cx.c] += cGiven * given * (1 - elapsed);
    }
    // The aquifer's water under the cell takes the recharge and gives the water that rose into
    // the column or left at the surface.
    if (coupled)
        cx.aquiferWater = std::max(0.0, cx.aquiferWater + part * (drawn - given - surfacing));
    cx.surfaceWater += surfacing;
}

void unsatzonmodellklasse::TracerTransportStep(CellContext& cx)
{
    const int nt = TracerCount();
    if (nt <= 0)
        return;
    ColumnWork& w = *cx.w;
    // Under a snow pack the top layer takes the water of the lowest snow level.
    for (int t = 1; t <= nt; ++t)
        w.conc[t][0] = cx.iterationTop < 0 ? cx.snowDownConc[t]
                       : Evaporating(tracerTable_[t])
                           ? cx.tracerSurface[t]
                           : (cx.surfaceWater > 0 ? cx.tracerSurface[t] / cx.surfaceWater : 0.0);
    TracerStepInputs in;
    in.tracers = tracerTable_;
    in.dt = cx.dtW;
    in.dtMs = cx.dtWms;
    in.thetaOld = w.thetaStart;
    in.thetaNew = w.theta;
    in.e1 = groundwaterFlowActive_ ? w.Snk : nullptr; // river exfiltration
    double gwConc[ColumnWork::kMaxTracers + 1] = {};
    if (groundwaterFlowActive_)
    {
        for (int t = 1; t <= nt; ++t)
        {
            const Grid aquifer = soilTracers_[static_cast<std::size_t>(t)].groundwater;
            gwConc[t] =
                aquifer ? aquifer[cx.r][cx.c] * ElapsedDecay(cx.tracerDecay[t], cx.waterStep) : 0.0;
        }
        in.gwExchange = w.gwInLayer;
        in.gwConc = gwConc;
    }
    TracerStepOutputs out;
    TransportTracers(cx.p, w, cx.startLayer, in, out);
    double exfiltrated = 0; // mm, the river exfiltration under groundwater flow
    if (in.e1)
        for (int j = 1; j <= w.N; ++j)
            exfiltrated += in.e1[j] * cx.dtWms;
    for (int t = 1; t <= nt; ++t)
    {
        RunoffTracers(cx, t, out);
        const SoilTracer& tr = soilTracers_[static_cast<std::size_t>(t)];
        // Under groundwater flow the river exfiltration hands on the tracer it carried out of
        // the layers, as the baseflow does without.
        if (tr.handedOn.grid)
            tr.handedOn.grid[cx.r][cx.c] += out.extraction1[t] * exfiltrated;
        if (in.e1 && tr.concQB.grid)
            tr.concQB.grid[cx.r][cx.c] += out.extraction1[t] * exfiltrated;
    }
    if (out.badLayer > 0)
    {
        std::lock_guard<std::mutex> hold(tracerReportLock);
        ReportFloatingPointError(cx.r, cx.c, out.badLayer, out.badTracer,
                                 w.conc[out.badTracer][out.badLayer], w.theta[out.badLayer],
                                 w.q[out.badLayer], w.Lat[out.badLayer], cx.dtW);
    }
}

void unsatzonmodellklasse::RunoffTracers(CellContext& cx, int t, const TracerStepOutputs& out)
{
    const ColumnWork& w = *cx.w;
    const SurfaceWater& s = cx.sw;
    const int r = cx.r, c = cx.c;
    const SoilTracer& tr = soilTracers_[static_cast<std::size_t>(t)];
    const double R = s.runoff * cx.dtWms; // mm, the silt of direct-runoff mode included
    const double P = s.Ponding() ? s.pond : 0.0;
    // Under a snow pack the surface water entered the pack (its tracer moved with the snow
    // levels) and layer 1 exchanges water with the lowest snow level, not with the surface.
    const bool underSnow = cx.iterationTop < 0;
    if (underSnow)
        SnowTracerFromSoil(cx, t, out);
    const double infiltrated = underSnow ? 0.0 : std::max(0.0, -w.q[0]) * cx.dtWms;
    double lateral = 0; // mm
    for (int j = 1; j <= w.N; ++j)
        lateral += w.Lat[j] * cx.dtWms;
    double& sv = cx.tracerSurface[t];
    if (!Evaporating(tracerTable_[t]))
    {
        // The kernel put infiltrated x c0 into layer 1; the surface gives exactly that.
        sv -= infiltrated * w.conc[t][0];
        sv += underSnow ? 0.0 : out.surfaceReturn[t];
        const double taken = RunoffTracer(sv, R - cx.siltRunoff, P, tracerTable_[t].maxConc);
        sv -= taken;
        tr.concQD.grid[r][c] += taken + cx.tracerSilt[t];
        tr.concQI.grid[r][c] += out.lateral[t] * lateral + cx.snowLatMass[t];
        if (tr.handedOn.grid)
            tr.handedOn.grid[r][c] +=
                taken + cx.tracerSilt[t] + out.lateral[t] * lateral + cx.snowLatMass[t];
        return;
    }
    // Concentrations: the runoff mixes the surface water, the water pushed up out of layer 1 and
    // the silt, each by volume, and the cell's value mixes the water sub-steps.
    const double up = underSnow ? 0.0 : std::max(0.0, w.q[0]) * cx.dtWms;
    // Under the layered snow model a negative water input (the interception below the snow took
    // more than the pack released and the rain brought) is water the column gives back at its
    // top: it leaves at the concentration the input was booked at, not layer 1's.
    const double back = cx.p.snowType ? std::min(up, -cx.sw.input) : 0.0;
    if (back > 0)
    {
        ColumnWork& cw = *cx.w;
        const double held = 1000 * cw.theta[1] * cw.dz[1];
        if (held > 0)
            cw.conc[t][1] += (w.concOld[t][1] - cx.snowInputConc[t]) * back / held;
    }
    const double surface = std::max(0.0, R - up - cx.siltRunoff);
    const double cRun = MixTracer(MixTracer(sv, w.concOld[t][1], surface, up), cx.tracerSilt[t],
                                  surface + up, cx.siltRunoff);
    const Grid direct = GridOf(SoilGrid::Directflow).grid;
    const Grid inter = GridOf(SoilGrid::Interflow).grid;
    Grid qd = tr.concQD.grid, qi = tr.concQI.grid;
    qd[r][c] = MixTracer(qd[r][c], cRun, direct ? direct[r][c] : 0.0, R);
    // The snow levels' lateral outflow joins the interflow.
    const double latWater = lateral + cx.snowLatWater;
    const double latConc = cx.snowLatWater > 0
                               ? (out.lateral[t] * lateral + cx.snowLatMass[t]) / latWater
                               : out.lateral[t];
    qi[r][c] = MixTracer(qi[r][c], latConc, inter ? inter[r][c] : 0.0, latWater);
    if (tr.handedOn.grid)
        tr.handedOn.grid[r][c] += cRun * R + latConc * latWater;
}

void unsatzonmodellklasse::BookEvaporatingLayers(CellContext& cx, double sign)
{
    const ColumnWork& w = *cx.w;
    for (int t = 1; t <= TracerCount(); ++t)
    {
        const Grid sink = soilTracers_[static_cast<std::size_t>(t)].etSink.grid;
        if (!sink)
            continue;
        double amount = 0; // mm x concentration
        for (int j = 1; j <= w.N; ++j)
            amount += 1000 * w.theta[j] * w.dz[j] * w.conc[t][j];
        sink[cx.r][cx.c] += sign * amount;
    }
}

void unsatzonmodellklasse::BookServedSurfaceWater(CellContext& cx, double served)
{
    if (!(served > 0))
        return;
    for (int t = 1; t <= TracerCount(); ++t)
        if (const Grid sink = soilTracers_[static_cast<std::size_t>(t)].etSink.grid)
            sink[cx.r][cx.c] += served * cx.tracerSurface[t];
}
