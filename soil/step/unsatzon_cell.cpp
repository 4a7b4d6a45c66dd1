// The column step of the soil model: for every cell of a row, the sub-step cut into water
// sub-steps, and in each of them the surface input, evapotranspiration, baseflow, the iterated
// solution of the Richards equation over the layers (soil/column/unsatzon_column.h), the river
// booking, the groundwater table and the accounting of the surface water; the results are booked
// into the cell's grids and stacks.

#include "soil/step/unsatzon_cell.h"
#include "core/calendar/calendar.h"
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "soil/heat/heat_physics.h"
#include "tables/irrigation.h"
#include "tables/landuse.h"
#include "tables/soil.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

namespace
{
// Guards the log and the notes file against two threads writing at once.
std::mutex noteLock;
// Guards the shared river records (the same critical section as the river exchange kernel).
void AddAt(Grid g, int r, int c, double v)
{
    if (g)
        g[r][c] += v;
}
void SetAt(Grid g, int r, int c, double v)
{
    if (g)
        g[r][c] = v;
}
} // namespace

void unsatzonmodellklasse::CellColumnStep(int r, int first, int last, CellContext& cx)
{
    const double nodata = domain_.nodata;
    for (int c = first; c <= last; ++c)
    {
        cx.r = r;
        cx.c = c;
        const double g = glacierizedCells_ ? std::clamp(glacierizedCells_[r][c], 0.0, 1.0) : 0.0;
        const bool master = !spinUp_ || !masterHruGrid_ || masterHruGrid_[r][c] != nodata;
        if (ComputedInRow(r, c) && master)
        {
            CountComputed(r, c);
            if (g >= 1.0)
            {
                ZeroGlacierCell(cx);
                DecayUnderGlacier(r, c);
            }
            else
                ComputeCell(cx);
        }
        PassedOverCell(r, c);
    }
}

void unsatzonmodellklasse::PassedOverCell(int r, int c)
{
    // The flux across the surface, level 0 of "q_down", into its grid. ("q_downext", the
    // exchange with the ponding water, is summed by the computed cells.)
    const SoilGridEntry& q = GridOf(SoilGrid::QDown);
    if (q.grid)
        q.grid[r][c] = q.stack[r][c][0];
}

// A cell that is all glacier moves no water in its column, but its layers keep their water:
// "SB_2_grid" holds it as a computed cell's would, so that the glaciers' yearly change of area
// pays or takes the column's real water when the glacier leaves the cell again.
void unsatzonmodellklasse::ZeroGlacierCell(CellContext& cx)
{
    const int r = cx.r, c = cx.c;
    ColumnWork& w = *cx.w;
    const SoilEntry& s = SoilOf(r, c);
    for (int j = 0; j <= layers_; ++j)
        w.dz[j] = s.thickness[static_cast<std::size_t>(j)];
    // The thicknesses are this cell's soil's now; the limits and field capacities are not.
    cx.layersOf = nullptr;
    SetAt(GridOf(SoilGrid::SB2).grid, r, c,
          ColumnWaterOverDepth(w, GridOf(SoilGrid::Theta).stack[r][c], 1, 0, 9999) * 1000);
    for (SoilGrid g :
         {SoilGrid::DrainageFlow, SoilGrid::RiverInfiltration, SoilGrid::RiverExfiltration,
          SoilGrid::InfiltrationExcess, SoilGrid::TotalInfiltration, SoilGrid::Directflow,
          SoilGrid::Interflow, SoilGrid::PondingStorage, SoilGrid::MacroporeInfiltration,
          SoilGrid::GroundwaterRecharge, SoilGrid::CapillarUprise, SoilGrid::Percolation,
          SoilGrid::NumberOfSubsteps, SoilGrid::Baseflow})
        SetAt(GridOf(g).grid, r, c, 0.0);
    for (Grid t : inputs_.realTranspiration)
        SetAt(t, r, c, 0.0);
    SetAt(inputs_.realEvaporation, r, c, 0.0);
    HeatGlacierCell(r, c);
}

void unsatzonmodellklasse::ComputeCell(CellContext& cx)
{
    StartCell(cx);
    cx.ss = TimeStepMinutes() / subSteps_ * 60.0;
    cx.nHeat = HeatSubStepCount(cx);
    cx.nWater = settings_.method < 3 ? 1 : WaterSubStepCount(cx);
    cx.river.nWater = cx.nWater;
    // Without heat nHeat is 1: one heat step per water sub-step, nWater unchanged.
    cx.hpw = HeatStepsPerWaterStep(cx.nHeat, cx.nWater);
    cx.dtW = cx.ss / cx.nWater;
    cx.dtWms = TimeStepMinutes() * 60000.0 / subSteps_ / cx.nWater;
    cx.waterSteps += cx.nWater;
    if (heat_.active > 0)
        cx.heatSteps += cx.nWater * cx.hpw;
    for (int k = 1; k <= cx.nWater; ++k)
    {
        cx.waterStep = k;
        WaterSubStep(cx);
    }
    EndCell(cx);
}

void unsatzonmodellklasse::StartCell(CellContext& cx)
{
    const int r = cx.r, c = cx.c;
    for (SoilGrid g :
         {SoilGrid::DrainageFlow, SoilGrid::RiverInfiltration, SoilGrid::RiverExfiltration,
          SoilGrid::MacroporeInfiltration, SoilGrid::IrrigationAmounts,
          SoilGrid::InfiltrationExcess, SoilGrid::TotalInfiltration, SoilGrid::Directflow,
          SoilGrid::Interflow, SoilGrid::GroundwaterRecharge, SoilGrid::Percolation,
          SoilGrid::CapillarUprise})
        SetAt(GridOf(g).grid, r, c, 0.0);
    cx.snowExcess = 0;
    ColumnWork& w = *cx.w;
    ++w.cellStamp;
    const int N = layers_;
    cx.soil = &SoilOf(r, c);
    const SoilEntry& s = *cx.soil;
    // (The transpiration and evaporation arrays are cleared by every water sub-step before
    // they are used.)
    cx.zoneIndex = soilZoneIndex_[static_cast<std::size_t>(soilZoneGrid_[r][c])];
    const double* th = GridOf(SoilGrid::Theta).stack[r][c];
    const double* hh = GridOf(SoilGrid::HydraulicHeads).stack[r][c];
    const double* hb = GridOf(SoilGrid::GeodeticHeads).stack[r][c];
    const double* qd = GridOf(SoilGrid::QDown).stack[r][c];
    // The soil layers' thicknesses, limits and field capacities follow from the soil type
    // alone: a cell of the type of the stretch's cell before finds them in place. (Level 0 is
    // a snow level under layered snow: it is set for every cell.)
    if (cx.layersOf != cx.soil)
    {
        for (int j = 1; j <= N; ++j)
        {
            const std::size_t k = static_cast<std::size_t>(j);
            w.dz[j] = s.thickness[k];
            w.thetaSat[j] = s.theta_sat[k];
            w.thetaRes[j] = s.theta_res[k];
        }
        FieldCapacities(s, N, cx.fc);
        cx.layersOf = cx.soil;
    }
    w.dz[0] = s.thickness[0];
    w.thetaSat[0] = s.theta_sat[0];
    w.thetaRes[0] = s.theta_res[0];
    for (int j = 0; j <= N; ++j)
    {
        w.theta[j] = th[j];
        w.head[j] = hh[j];
        w.Hb[j] = hb[j];
        w.q[j] = qd[j];
    }
    SetCellParameters(cx);
    GroundwaterCell& gc = cx.gc;
    gc.level = GridOf(SoilGrid::GroundwaterLevel).grid[r][c];
    gc.distance = GridOf(SoilGrid::GroundwaterDistance).grid[r][c];
    gc.thetaGw = GridOf(SoilGrid::ThetaInGwLevel).grid[r][c];
    gc.baseflow = GridOf(SoilGrid::Baseflow).grid[r][c];
    for (int l = 1; l <= cx.L; ++l)
    {
        const Grid lu = inputs_.landuse[static_cast<std::size_t>(l)];
        cx.present[l] = lu && lu[r][c] > domain_.nodata;
    }
    const Grid pond = GridOf(SoilGrid::PondingStorage).grid;
    cx.sw = SurfaceWater();
    cx.sw.pond = pond ? pond[r][c] : 0.0;
    cx.drawnMm = 0;
    cx.exchangeMm = 0;
    cx.iterations = 0;
    SetRiverCell(cx);
    HeatCellStart(cx);
    SnowCellStart(cx);
    TracerCellStart(cx);
}

void unsatzonmodellklasse::SetCellParameters(CellContext& cx)
{
    const int r = cx.r, c = cx.c;
    ColumnParams& p = cx.p;
    p = ColumnParams();
    p.soil = cx.soil;
    p.nodata = domain_.nodata;
    p.kSatClay = settings_.kSatClay;
    p.reducedKsat = reducedKsat_;
    p.permafrostThaw = permafrostThawDepth_ ? permafrostThawDepth_[r][c] : domain_.nodata;
    p.drainageDensity = subBasins_.flussdichte[static_cast<std::size_t>(cx.zoneIndex)];
    const Grid tanBeta = GridOf(SoilGrid::TangensBeta).grid;
    // A slope without value (nodata at the grid's edge) would turn the lateral outflow into an
    // inflow that makes water: such a cell gives no interflow.
    p.tanBeta = tanBeta ? std::max(0.0, tanBeta[r][c]) : 1.0;
    p.drainage = inputs_.drainageDepth != nullptr;
    const Grid drainageLevel = GridOf(SoilGrid::DrainageLevel).grid;
    p.drainageLevel = p.drainage && drainageLevel ? static_cast<int>(drainageLevel[r][c]) : 0;
    p.drainageDistance =
        p.drainage && inputs_.drainageDistance ? inputs_.drainageDistance[r][c] : 0.0;
    p.cellSize = domain_.cellsize;
    p.gwCoupled = groundwaterFlowActive_ != 0;
    p.swi = settings_.surfaceWaterInteraction;
}

void unsatzonmodellklasse::SetRiverCell(CellContext& cx)
{
    const int r = cx.r, c = cx.c;
    cx.hasRiver = false;
    if (cx.p.gwCoupled && riverDepth_ && riverWidth_ && riverLinkGrid_)
    {
        cx.hasRiver = true;
        cx.river = RiverCell();
        cx.river.depth = riverDepth_[r][c];
        cx.river.width = riverWidth_[r][c];
        cx.river.kolmation = kolmationGrid_ ? kolmationGrid_[r][c] : 0.0;
        cx.river.linkCode = std::max(0, static_cast<int>(riverLinkGrid_[r][c]));
        cx.river.ponding = cx.sw.pond;
        cx.river.pondUse = settings_.pond;
        cx.river.lakeCell = IsLakeCell(r, c);
        cx.river.subSteps = subSteps_;
        const int code = cx.river.linkCode;
        if (code >= 1 && code <= soilMaxZoneCode_ && !riverRecords_.empty())
        {
            const int i = soilZoneIndex_[static_cast<std::size_t>(code)];
            if (i >= 1 && i < static_cast<int>(riverRecords_.size()))
                cx.river.record = &riverRecords_[static_cast<std::size_t>(i)];
        }
    }
}

int DynamicWaterSubSteps(const ColumnWork& w, const DynamicStepInputs& in)
{
    double tmin = in.ss;
    int l = in.first;
    do
    {
        // Snow levels take snow type 1 (level l is its horizon l + nsnow).
        const bool snow = l < 1 && in.snowType;
        const SoilEntry& s = snow ? *in.snowType : *in.soil;
        const int horizon = snow ? l + w.nsnow : l;
        const double K = s.GetKsat()[horizon];
        // Frozen water conducts less: the conductivity is taken at no more than max(0.5, SE).
        const double cap = in.heat && w.hasSE ? std::max(0.5, w.SE[l]) : 1.0;
        const double k = in.input ? 1.0 : s.RelativeConductivity(horizon, w.theta[l], cap);
        if (k > 0 && K > 0)
            tmin = std::min(tmin, w.dz[l] / (k * K));
        ++l;
    } while (l < in.gwLevel && l <= w.N);
    return static_cast<int>(std::ceil(in.ss / std::max(in.minStep, tmin)));
}

int unsatzonmodellklasse::WaterSubStepCount(const CellContext& cx) const
{
    DynamicStepInputs in;
    in.soil = cx.soil;
    in.snowType = cx.p.snowType;
    in.first = cx.top + 1;
    in.gwLevel = cx.gc.level;
    in.input = waterInputGrid_[cx.r][cx.c] != 0;
    in.heat = heat_.active > 0;
    in.ss = cx.ss;
    in.minStep = settings_.dParameterMinStep;
    return DynamicWaterSubSteps(*cx.w, in);
}

void unsatzonmodellklasse::WaterSubStep(CellContext& cx)
{
    ColumnWork& w = *cx.w;
    const int r = cx.r, c = cx.c, N = w.N;
    DumpSnapshot(cx);
    ResetWaterSubStep(cx);
    SurfaceInputStep(cx);
    EvapotranspirationStep(cx);
    BaseflowStep(cx);
    TracerBaseflow(cx);
    HeatWaterSubStep(cx, cx.hpw);
    SnowRestructure(cx);
    for (int j = cx.top; j <= N; ++j)
        w.thetaStart[j] = w.thetaIt[j] = w.thetaNew[j] = w.theta[j];
    cx.p.gwLevel = cx.gc.level;
    cx.p.gwDistance = cx.gc.distance;
    IterationSettings its;
    its.maxError = tuning_.maxError;
    its.maxIterations = tuning_.maxIterations;
    its.clay = cx.clay;
    its.river = cx.hasRiver ? &cx.river : nullptr;
    cx.iterationTop = cx.top;
    const IterationResult it =
        IterateColumn(cx.p, w, cx.top, cx.startLayer, cx.sw.Qin, cx.dtW, its, cx.flux);
    cx.iterations = it.iterations;
    cx.iterSum += it.iterations;
    cx.meanSuction = it.meanSuction;
    cx.keptMm = it.clippedMm;
    SnowAfterIteration(cx);
    HeatAfterIteration(cx);
    DumpChecks(cx);
    RiverBooking(cx);
    if (it.iterations > 100 && processNumber_ == 0)
    {
        int row = r, column = c;
        GridPosition(r, c, row, column);
        WriteNotesLine(row, column, it.iterations, it.error);
    }
    GroundwaterTableStep(cx);
    AccountInfiltrationStep(cx);
    AccumulateWaterSubStep(cx);
}

void unsatzonmodellklasse::ResetWaterSubStep(CellContext& cx)
{
    ColumnWork& w = *cx.w;
    const int r = cx.r, c = cx.c, N = w.N, L = cx.L;
    const double perStep = 1.0 / subSteps_ / cx.nWater;
    for (int l = 0; l <= L; ++l)
    {
        const Grid pot = inputs_.potTranspiration[static_cast<std::size_t>(l)];
        cx.ETPv[l] = pot ? pot[r][c] * perStep : 0.0;
        cx.realT[l] = 0;
    }
    for (int j = -w.nsnow; j <= N; ++j)
    {
        w.Lat[j] = w.gwInLayer[j] = w.evapLayer[j] = w.transpV[j] = w.transpSum[j] = 0;
        w.baseLayer[j] = w.q[j] = w.Src[j] = w.Snk[j] = w.macroInflow[j] = 0;
        w.thetaStart[j] = w.thetaIt[j] = w.thetaNew[j] = w.theta[j];
    }
    cx.flux = FluxOutputs();
    cx.keptMm = 0;
    cx.interflowRate = 0;
    cx.clay = -9999;
    if (inputs_.clayDepth && inputs_.clayDepth[r][c] > 0)
    {
        double depth = 0;
        cx.clay = 0;
        for (int j = 1; j <= N; ++j)
        {
            depth += w.dz[j];
            if (depth >= inputs_.clayDepth[r][c])
            {
                cx.clay = j;
                break;
            }
        }
    }
}

void unsatzonmodellklasse::EvapotranspirationStep(CellContext& cx)
{
    ColumnWork& w = *cx.w;
    const int r = cx.r, c = cx.c, L = cx.L;
    EvapotranspirationInputs et;
    et.layers = cx.veg;
    et.L = L;
    et.ETPv = cx.ETPv;
    et.Epot = inputs_.potEvaporation ? inputs_.potEvaporation[r][c] : 0.0;
    et.subSteps = subSteps_;
    et.nWater = cx.nWater;
    et.dtW = cx.dtW;
    et.dtWms = cx.dtWms;
    et.evapMaxDepth = cx.soil->EvapMaxDepth;
    cx.p.gwLevel = cx.gc.level;
    cx.p.gwDistance = cx.gc.distance;
    for (int l = 1; l <= L; ++l)
    {
        const Grid lu = inputs_.landuse[static_cast<std::size_t>(l)];
        VegetationLayer& v = cx.veg[l];
        v.entry = cx.present[l] ? &landuseTable_[static_cast<int>(lu[r][c])] : nullptr;
        v.coverage = inputs_.coverage[static_cast<std::size_t>(l)][r][c];
        v.rootDepth = inputs_.rootDepth[static_cast<std::size_t>(l)][r][c];
    }
    BookEvaporatingLayers(cx, 1.0);
    const EvapotranspirationResult etr = ApplyEvapotranspiration(cx.p, w, et, cx.realT);
    BookEvaporatingLayers(cx, -1.0);
    cx.esum = etr.Esum;
    cx.rdMax = etr.rdMax;
    cx.startLayer = etr.startLayer;
}

void unsatzonmodellklasse::SurfaceInputStep(CellContext& cx)
{
    const int r = cx.r, c = cx.c;
    SurfaceWater& s = cx.sw;
    s.input = waterInputGrid_[r][c] / subSteps_ / cx.nWater;
    s.silt = inputs_.siltingUp ? inputs_.siltingUp[r][c] / cx.nWater : 0.0;
    s.surfaceStorageMode = inputs_.siltingUp && inputs_.siltingUpFlag == 1;
    const Grid maxPond = inputs_.maxPonding;
    s.maxPond = maxPond ? maxPond[r][c] : 0.0;
    // A lake's water stays on its cells however high it stands: its outflow is the routing's.
    if (IsRoutedLakeCell(r, c))
        s.maxPond = std::numeric_limits<double>::infinity();
    // With the layered snow model the snow lies in the column: no share runs off on it.
    const bool layered = cx.p.snowType != nullptr;
    const double snow = inputs_.snowSolid && !layered ? inputs_.snowSolid[r][c] : -1.0;
    SplitSnowRunoff(s, snow, subBasins_.SR_Anteil[static_cast<std::size_t>(cx.zoneIndex)]);
    TracerSurfaceInput(cx);
    double served = 0; // mm of the surface water the transpiration took
    for (int l = 1; l <= cx.L; ++l)
        served -= cx.realT[l];
    OfferSurfaceWater(s, cx.present, cx.L, cx.ETPv, cx.realT, cx.dtWms);
    for (int l = 1; l <= cx.L; ++l)
        served += cx.realT[l];
    BookServedSurfaceWater(cx, served);
    // A lake, a snow pack (or a layered snow switch other than 1) keeps the water out of the
    // macropores.
    s.macro = 0;
    const Grid upper = snowStacks_[static_cast<std::size_t>(SnowStack::UpperIndex)].grid;
    if (!LakeClosesMacropores(r, c, s.pond) &&
        (!layered || (layeredSnow_.active == 1 && upper[r][c] > snowLayers_)))
        s.macro = MacroporeInfiltration(*cx.soil, *cx.w, s.Qin, cx.dtWms);
    TracerMacropores(cx);
}

void unsatzonmodellklasse::BaseflowStep(CellContext& cx)
{
    GroundwaterCell& gc = cx.gc;
    const bool coupled = groundwaterFlowActive_ != 0;
    const std::size_t i = static_cast<std::size_t>(cx.zoneIndex);
    if (!coupled)
        gc.baseflow = externalGroundwaterTable_
                          ? 0.0
                          : StorageLawBaseflow(subBasins_.maxBaseflow[i], subBasins_.kelsqlat[i],
                                               gc.distance, subSteps_, cx.dtWms, cx.nWater);
    if (coupled && gc.baseflow < 0)
    {
        double r = gc.baseflow;
        TakeAquiferInflow(*cx.w, r, cx.dtW);
    }
    DrawBaseflow(*cx.w, cx.fc, gc, cx.dtW, coupled);
    // What this water sub-step drew (a coupled rate that found no drainable water was lowered
    // by DrawBaseflow; a negative coupled rate is the aquifer's inflow into the column).
    cx.drawnMm += gc.baseflow * cx.dtWms;
}

void unsatzonmodellklasse::RiverBooking(const CellContext& cx)
{
    if (!groundwaterFlowActive_ || settings_.surfaceWaterInteraction <= 1 || !riverLinkGrid_)
        return;
    const double link = riverLinkGrid_[cx.r][cx.c];
    if (!(link > 0))
        return;
    // The records are shared by all threads; the river exchange kernel reads them under the
    // same unnamed critical section.
    bool failed = false;
#pragma omp critical
    {
        try
        {
            // The water sub-step lasts 1/nWater of the sub-step: its rate counts with that
            // weight, so the record holds the mean rate over the sub-step (m3/s).
            BookRiverWater(nullptr, riverRecords_.data(), soilZoneIndex_.data(), soilMaxZoneCode_,
                           link, domain_.cellsize, cx.flux.infInRiver / cx.nWater);
        }
        catch (int)
        {
            failed = true;
        }
    }
    if (failed)
    {
        std::lock_guard<std::mutex> hold(noteLock);
        BookRiverWater(log_, nullptr, soilZoneIndex_.data(), 0, link, 0, 0);
    }
}

void unsatzonmodellklasse::WriteNotesLine(int r, int c, int iterations, double error)
{
    const ModelDate& d = CurrentDate();
    char line[256];
    std::snprintf(line, sizeof line, "%s r=%3d, c=%3d : ziter=%3d, max_err = %lg \n",
                  calendar::AlignedDayHourText(d).c_str(), r, c, iterations, error);
    const std::string name = ModelLogName(0);
    std::lock_guard<std::mutex> hold(noteLock);
    std::FILE* f = std::fopen(name.c_str(), "a");
    if (!f)
    {
        if (log_)
            *log_ << "FATAL: error opening log-file " << name << kEndEntry;
        throw errc::SoilNotesFile;
    }
    std::fputs(line, f);
    std::fclose(f);
}

void unsatzonmodellklasse::GroundwaterTableStep(CellContext& cx)
{
    ColumnWork& w = *cx.w;
    GroundwaterCell& gc = cx.gc;
    const int g = static_cast<int>(gc.level);
    cx.Hold = gc.distance + w.Hb[0];
    // The lateral outflow of snow levels (drainage density of the snow) leaves as interflow too.
    for (int j = cx.iterationTop + 1; j <= g - 1; ++j)
        cx.interflowRate += w.Lat[j];
    cx.H = UpdateGroundwaterTable(w, cx.fc, gc, cx.dtW, groundwaterFlowActive_ != 0);
    RechargeInputs in;
    in.externalTable = externalGroundwaterTable_ != 0;
    in.gPrev = g;
    in.g = g;
    in.u = cx.Hold;
    in.a = cx.H;
    in.dt = cx.dtW;
    in.c = cx.dtWms;
    in.baseflow = gc.baseflow;
    in.thetaX = w.theta;
    in.d = w.gwInLayer;
    cx.gwn = GroundwaterRecharge(cx.p, w, in, cx.flux);
}

void unsatzonmodellklasse::AccountInfiltrationStep(CellContext& cx)
{
    const ColumnWork& w = *cx.w;
    // Under a snow pack the water offered enters at the top of the pack: what the pack did not
    // take is the excess; the infiltration is what crossed the soil surface.
    AccountSurfaceWater(cx.sw, w.q[cx.iterationTop], w.gwInLayer[0], cx.dtWms);
    // What the column gave the surface store: the flux across its top and the groundwater
    // leaving at the surface, less the macropores' share of the offered water. Under a pond the
    // cell's whole evapotranspiration ("real_transpiration" layer 0) is the pond's: what the
    // soil evaporated and transpired itself counts as given to the pond and evaporated there.
    cx.exchangeMm += (w.q[cx.iterationTop] + w.gwInLayer[0]) * cx.dtWms - cx.sw.macro;
    if (cx.sw.Ponding())
        cx.exchangeMm += cx.realT[0] - cx.sw.served;
    if (cx.iterationTop != 0)
        cx.sw.totalInf = std::max(0.0, -w.q[0]) * cx.dtWms;
    TracerTransportStep(cx);
}

void unsatzonmodellklasse::AccumulateWaterSubStep(CellContext& cx)
{
    const int r = cx.r, c = cx.c;
    // The root zone's grids hold the state at the sub-step's end, and nothing reads them while
    // the cell's water sub-steps run: they are set after the last one only.
    if (cx.waterStep == cx.nWater)
        SetRootZoneGrids(cx);
    const double ms = cx.dtWms;
    const bool coupled = groundwaterFlowActive_ != 0;
    if (inputs_.drainageDepth)
        AddAt(GridOf(SoilGrid::DrainageFlow).grid, r, c, cx.flux.drainage * ms);
    if (coupled)
    {
        AddAt(GridOf(SoilGrid::RiverExfiltration).grid, r, c, cx.flux.exfRiver * ms);
        AddAt(GridOf(SoilGrid::RiverInfiltration).grid, r, c, cx.flux.infInRiver * ms);
    }
    AddAt(GridOf(SoilGrid::Directflow).grid, r, c, cx.sw.runoff * ms + cx.keptMm);
    AddAt(GridOf(SoilGrid::Interflow).grid, r, c, cx.interflowRate * ms);
    AddAt(GridOf(SoilGrid::MacroporeInfiltration).grid, r, c, cx.sw.macro);
    if (settings_.method >= 3)
        SetAt(GridOf(SoilGrid::NumberOfSubsteps).grid, r, c, cx.nWater);
    for (int l = 0; l <= cx.L; ++l)
        AddAt(inputs_.realTranspiration[static_cast<std::size_t>(l)], r, c, cx.realT[l]);
    AddAt(GridOf(SoilGrid::GroundwaterRecharge).grid, r, c, cx.gwn);
    AddAt(GridOf(SoilGrid::Percolation).grid, r, c, std::max(cx.gwn, 0.0));
    AddAt(GridOf(SoilGrid::CapillarUprise).grid, r, c, std::min(cx.gwn, 0.0));
    AddAt(inputs_.realEvaporation, r, c, cx.esum);
    AddAt(GridOf(SoilGrid::InfiltrationExcess).grid, r, c, cx.sw.infex);
    AddAt(GridOf(SoilGrid::TotalInfiltration).grid, r, c, cx.sw.totalInf);
    SetAt(GridOf(SoilGrid::PondingStorage).grid, r, c, cx.sw.pond);
    SnowWaterSubStepSums(cx);
}

void unsatzonmodellklasse::SetRootZoneGrids(const CellContext& cx)
{
    const int r = cx.r, c = cx.c;
    const ColumnWork& w = *cx.w;
    const double rd = cx.rdMax;
    if (rd > 0)
    {
        // The root zone's water and saturation and the profile's water in one pass.
        const RootZoneWater z = RootZoneAverages(w, w.theta, rd);
        SetAt(GridOf(SoilGrid::SB1).grid, r, c, z.rootWater / rd);
        SetAt(GridOf(SoilGrid::MeanThetaInRootZone).grid, r, c,
              cx.soil->SuctionAtWaterContent(1, z.rootSaturation));
        SetAt(GridOf(SoilGrid::SB2).grid, r, c, z.profileWater * 1000);
    }
    else
    {
        SetAt(GridOf(SoilGrid::SB1).grid, r, c, w.theta[1]);
        SetAt(GridOf(SoilGrid::MeanThetaInRootZone).grid, r, c, domain_.nodata);
        SetAt(GridOf(SoilGrid::SB2).grid, r, c,
              RelativeSaturationOverDepth(cx.p, w, w.theta, 1, 0, 9999) * 1000);
    }
    SetAt(GridOf(SoilGrid::Root).grid, r, c, rd * 1000);
}

void unsatzonmodellklasse::EndCell(CellContext& cx)
{
    const int r = cx.r, c = cx.c, N = layers_;
    const ColumnWork& w = *cx.w;
    const GroundwaterCell& gc = cx.gc;
    const int g = std::clamp(static_cast<int>(gc.level), 1, N);
    if (inputs_.gwStorageCoeff)
    {
        const double sat = cx.soil->theta_sat[static_cast<std::size_t>(g)];
        inputs_.gwStorageCoeff[r][c] =
            std::max(0.01, cx.Hold > cx.H ? sat - cx.fc[g] : sat - w.theta[g]);
    }
    HeatCellEnd(cx);
    // The water drawn over the water sub-steps (mm). With the groundwater flow model the rate
    // of the last water sub-step times nWater would miss what earlier ones drew before the
    // column ran out of drainable water.
    GridOf(SoilGrid::Baseflow).grid[r][c] = cx.drawnMm;
    // What the column could give the groundwater flow model in the next sub-step (m).
    SetAt(GridOf(SoilGrid::DrainableWater).grid, r, c, DrainableWater(w, cx.fc));
    const Grid etr = GridOf(SoilGrid::ETR2ETP).grid;
    if (irrigation_ && etr)
    {
        double real = 0, pot = 0;
        for (int l = 1; l <= cx.L; ++l)
        {
            const std::size_t k = static_cast<std::size_t>(l);
            real += inputs_.realTranspiration[k] ? inputs_.realTranspiration[k][r][c] : 0.0;
            pot += inputs_.potTranspiration[k] ? inputs_.potTranspiration[k][r][c] : 0.0;
        }
        const Grid high = GridOf(SoilGrid::SBHigh).grid;
        const bool dry = high && GridOf(SoilGrid::SB1).grid[r][c] < high[r][c];
        etr[r][c] = dry && cx.L > 0 && pot > 0 ? real / pot : 1.0;
    }
    double* th = GridOf(SoilGrid::Theta).stack[r][c];
    double* hh = GridOf(SoilGrid::HydraulicHeads).stack[r][c];
    double* hb = GridOf(SoilGrid::GeodeticHeads).stack[r][c];
    double* qd = GridOf(SoilGrid::QDown).stack[r][c];
    for (int j = 1; j <= N; ++j)
    {
        th[j] = w.theta[j];
        hh[j] = w.head[j];
        hb[j] = w.Hb[j];
        qd[j] = w.q[j];
    }
    GridOf(SoilGrid::GroundwaterLevel).grid[r][c] = gc.level;
    GridOf(SoilGrid::GroundwaterDistance).grid[r][c] = gc.distance;
    GridOf(SoilGrid::ThetaInGwLevel).grid[r][c] = gc.thetaGw;
    AddSurfaceExchange(r, c, cx.exchangeMm);
    SnowCellEnd(cx);
    TracerCellEnd(cx);
}
