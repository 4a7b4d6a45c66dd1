// The soil model's time step seen from the driver: step start, the sub-steps with the column
// step of every row and the copy of hydrologic-response-unit master cells, the step end, the
// choice of the water-input grid and the dump options.

#include "config/defltuzr.h" // HruRecord
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/process/parallel.h"
#include "soil/frame/statefile.h"
#include "soil/frame/unsatzon.h"
#include "soil/step/unsatzon_cell.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <sstream>
#include <utility>

namespace
{
std::mutex logLock; // entries from inside the row loop, one at a time
} // namespace

// --- set-up ------------------------------------------------------------------------------------

void unsatzonmodellklasse::SetDumpOptions(int dumpMode, int closeAfterDump, int repairAfterDump,
                                          std::uint64_t maxDumpFiles)
{
    dumpMode_ = static_cast<unsigned char>(dumpMode);
    closeAfterDump_ = static_cast<unsigned char>(closeAfterDump);
    repairAfterDump_ = static_cast<unsigned char>(repairAfterDump);
    maxDumpFiles_ = maxDumpFiles;
}

void unsatzonmodellklasse::SelectWaterInputGrid(bool interceptionFirst)
{
    if (IsActive() <= 0)
        return;
    FindWaterInputGrid(interceptionFirst);
}

void unsatzonmodellklasse::FindWaterInputGrid(bool interceptionFirst)
{
    interceptionFirst_ = interceptionFirst ? 1 : 0;
    if (waterInputGrid_)
        return;
    const std::string throughfall = "throughfall0";
    const int e = interceptionFirst
                      ? RequireOneOf3Grids("snowcover_outflow", throughfall, "precipitation")
                      : RequireOneOf3Grids(throughfall, "snowcover_outflow", "precipitation");
    waterInputGrid_ = (*pool_)[e].grid;
}

void unsatzonmodellklasse::BindStepGrids()
{
    if (stepGridsBound_)
        return;
    // A driver that never chose the water input: the default order without interception first.
    if (!waterInputGrid_)
        FindWaterInputGrid(interceptionFirst_ != 0);
    const int glacier = FindGrid("GlacierizedCells", false);
    glacierizedCells_ = glacier > 0 ? (*pool_)[glacier].grid : nullptr;
    // Cells outside the zone grid hold nodata at every level of the column stacks, as the
    // gathered stacks of a distributed run have them, so that written stacks are alike.
    const double nodata = domain_.nodata;
    for (SoilGrid g : {SoilGrid::Theta, SoilGrid::HydraulicHeads, SoilGrid::GeodeticHeads,
                       SoilGrid::QDown, SoilGrid::SoilTemperature, SoilGrid::SoilSE})
    {
        const SoilGridEntry& e = GridOf(g);
        if (!e.stack)
            continue;
        ForEachRow(std::max(e.firstRow, domain_.firstRow), std::min(e.lastRow, domain_.lastRow),
                   [&](int r)
                   {
                       for (int c = 1; c <= domain_.ncols; ++c)
                           if (!HasZone(r, c))
                               for (int l = 0; l <= layers_; ++l)
                                   e.stack[r][c][l] = nodata;
                   });
    }
    stepGridsBound_ = true;
}

// --- step --------------------------------------------------------------------------------------

void unsatzonmodellklasse::StepStart(const ModelDate& date)
{
    if (IsActive() <= 0)
        return;
    if (!ownerLookedUp_)
    {
        if (FindGrid("MPIRegions", false) > 0)
            SetOwnerGrid((*pool_)[RequireGrid("MPIRegions")].grid);
        ownerLookedUp_ = true;
    }
    SetCurrentDate(date);
    WriteTimeStamp(date.minute, date.hour, date.day, date.month, date.year, Name().c_str(),
                   configTag_.c_str());
    // The start temperatures of the first step (unless read or set by the pre-spin-up).
    InitialiseStartTemperatures();
    ClearSurfaceExchange();
    // The flow-travel-time zones move on, the statistics' sums start again, the river records
    // come from the first process.
    AdvanceFlowTimeZones();
    ResetStepStatistics();
    subStepOfStep_ = 0;
    NoteGlacierShares();
    aquiferSubStep_ = 0;
    stepWaterSubStep_ = 0;
    BroadcastRiverExchangeRecords();
    TakeIrrigationPumping();
}

// The column steps of one stretch's cells, on work arrays taken from the pool for the stretch.
void unsatzonmodellklasse::ColumnStretchStep(const ColumnStretch& stretch, StretchCounts& counts)
{
    const int r = stretch.row;
    const int L = vegetationLayers_;
    const int nsnow = layeredSnow_.active > 0 ? snowLayers_ : 0;
    const bool dumps = dumpMode_ != 0;
    auto make = [&]
    {
        WorkPool<StretchWork>::Ptr made(nullptr, [](StretchWork* p) { delete p; });
        try
        {
            made.reset(new StretchWork(layers_, nsnow, TracerCount(), L, dumps));
            if (dumps)
                made->dump = std::make_unique<SoilDumpSnapshot>(layers_, nsnow, L, heat_.active > 0,
                                                                layeredSnow_.active > 0);
        }
        catch (const std::bad_alloc&)
        {
            std::lock_guard<std::mutex> hold(logLock);
            Fatal(errc::SoilWorkArray, "the soil model " + Name() +
                                           " cannot allocate the work arrays of row " +
                                           std::to_string(r));
        }
        return made;
    };
    WorkPool<StretchWork>::Ptr pw = stretchWork_->Take(make);
    if (!pw->Fits(layers_, nsnow, TracerCount(), L, dumps))
        pw = make();
    CellContext cx;
    cx.dump = std::move(pw->dump);
    cx.heat = std::move(pw->heat);
    cx.w = &pw->work;
    cx.L = L;
    cx.ETPv = pw->numbers.data();
    cx.realT = cx.ETPv + (L + 1);
    cx.fc = cx.realT + (L + 1);
    cx.present = pw->present.get();
    cx.veg = pw->veg.data();
    const bool whole = stretch.first == 0;
    CellColumnStep(r, whole ? std::max(1, rowExtents_[r].first) : stretch.first,
                   whole ? rowExtents_[r].last : stretch.last, cx);
    counts.iterations = cx.iterSum;
    counts.waterSteps = cx.waterSteps;
    counts.heatSteps = cx.heatSteps;
    pw->dump = std::move(cx.dump);
    pw->heat = std::move(cx.heat);
    stretchWork_->Give(std::move(pw));
}

void unsatzonmodellklasse::LayColumnStretches(int first)
{
    // Cells that book river water into the shared records add to them in the order they run:
    // their rows stay on one thread each.
    const bool booking =
        groundwaterFlowActive_ && settings_.surfaceWaterInteraction > 1 && riverLinkGrid_;
    columnStretches_.Cut(
        domain_.firstRow, domain_.lastRow, rowExtents_, booking ? riverLinkGrid_ : nullptr,
        [&](int r, int c) { return IsOwnCell(r, c); },
        [&](int r)
        {
            for (int c = std::max(1, rowExtents_[r].first); booking && c <= rowExtents_[r].last;
                 ++c)
                if (riverLinkGrid_[r][c] > 0)
                    return true;
            return false;
        });
    // A row's dump events and the cells whose results go to or come from another process stay
    // with one thread; the partner row (above the band) lies outside the cut rows.
    columnStretches_.Lay(first, domain_.lastRow, rowExtents_,
                         [&](int r) { return dumpMode_ != 0 || HoldsOwnLinkCells(r); });
    if (!stretchWork_)
        stretchWork_ = std::make_unique<WorkPool<StretchWork>>();
    stretchWork_->Slots();
    const std::size_t n = static_cast<std::size_t>(columnStretches_.Count());
    stretchCounts_.assign(n, StretchCounts{});
}

void unsatzonmodellklasse::SubStep(const ModelDate& date)
{
    if (IsActive() <= 0)
        return;
    SetCurrentDate(date);
    BindStepGrids();
    NoteAquiferRates();
    NoteStepWater();
    // With partner rows the loop starts at the row above the band, which then carries the
    // cells of this process's river links (soil/frame/unsatzon_partner.h).
    LayColumnStretches(settings_.surfaceWaterInteraction > 1 ? ExchangePartnerCellsBefore()
                                                             : domain_.firstRow);
    PrepareSoilDumpEvents();
    // The sub-step's sums read only a row's own cells, final when its column steps are done,
    // unless dump events (with their repair) or response-unit copies change cells after the
    // loop: otherwise each row is summed in the loop by the thread that finished its last
    // stretch, which saves a pass over the rows. With partner rows, the own cells of the river
    // links come back from the link's process (or the row above the band) after the loop: the
    // rows holding them are summed then, the partner row never. The row sums merge in row order
    // either way.
    const bool sumsInLoop =
        sumsInColumnLoop_ && !dumpMode_ && (!spinUp_ || !hruGrid_ || !masterHruGrid_);
    if (sumsInLoop)
        PrepareSubStepSums();
    ForEachRow(0, columnStretches_.Count() - 1,
               [&](int k)
               {
                   const ColumnStretch& p = columnStretches_[k];
                   const std::size_t i = static_cast<std::size_t>(k);
                   ColumnStretchStep(p, stretchCounts_[i]);
                   if (columnStretches_.Finish(p.row) && sumsInLoop && p.row >= domain_.firstRow &&
                       !HoldsOwnLinkCells(p.row))
                       FillCellRow(p.row, zoneSums_, statSums_);
               });
    if (settings_.surfaceWaterInteraction > 1)
    {
        ExchangePartnerCellsAfter();
        PassOverOwnLinkCells();
    }
    // Dump events in row and column order, outside the parallel region.
    HandleSoilDumpEvents(date);
    // Fully glacierized cells take a neighbour's temperature profile once all cells are done.
    CopyGlacierTemperatures();
    // Counts of whole numbers: the same sums in any order, taken in stretch order. The rows'
    // counts keep the band's rows only (the partner row's cells are the river links' cells,
    // computed there at every cut).
    lastIterations_ = lastWaterSubSteps_ = 0;
    subStepsRun_ += 1;
    if (rowIterations_.size() != static_cast<std::size_t>(domain_.nrows) + 1)
        for (std::vector<double>* v : {&rowIterations_, &rowWaterSteps_, &rowHeatSteps_})
            v->assign(static_cast<std::size_t>(domain_.nrows) + 1, 0.0);
    for (std::size_t k = 0; k < stretchCounts_.size(); ++k)
    {
        const StretchCounts& n = stretchCounts_[k];
        lastIterations_ += n.iterations;
        lastWaterSubSteps_ += n.waterSteps;
        const int r = columnStretches_[static_cast<int>(k)].row;
        if (r < domain_.firstRow || r > domain_.lastRow)
            continue;
        const auto i = static_cast<std::size_t>(r);
        rowIterations_[i] += n.iterations;
        rowWaterSteps_[i] += n.waterSteps;
        rowHeatSteps_[i] += n.heatSteps;
    }
    if (spinUp_)
        CopyMasterCells();
    // The sub-step's runoff into the flow-travel-time zones and the statistics; the water taken
    // from the rivers into the step totals; the control cell's rows.
    if (sumsInLoop)
    {
        for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
            if (HoldsOwnLinkCells(r))
                FillCellRow(r, zoneSums_, statSums_);
        MergeSubStepSums();
    }
    else
        AccumulateSubStep();
    ResetZonalAccumulators();
    AppendControlPointRows(date);
    ++subStepOfStep_;
}

RowWorkCounts unsatzonmodellklasse::RowWork() const
{
    RowWorkCounts counts;
    counts.Resize(domain_.nrows);
    for (int r = std::max(domain_.firstRow, 1); r <= domain_.lastRow; ++r)
    {
        const auto i = static_cast<std::size_t>(r);
        for (int c = std::max(rowExtents_[r].first, 1); c <= rowExtents_[r].last; ++c)
            if (IsOwnCell(r, c))
                counts.validCells[i] += 1;
        counts.cellSubSteps[i] = counts.validCells[i] * subStepsRun_;
        if (i < rowIterations_.size())
        {
            counts.waterSubSteps[i] = rowWaterSteps_[i];
            counts.iterations[i] = rowIterations_[i];
            counts.heatSubSteps[i] = rowHeatSteps_[i];
        }
    }
    return counts;
}

// --- hydrologic response units -----------------------------------------------------------------

void unsatzonmodellklasse::CheckMasterCells() const
{
    const std::size_t units = hruList_ ? hruList_->size() : 0;
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
        for (int c = std::max(rowExtents_[r].first, 1); c <= rowExtents_[r].last; ++c)
        {
            if (!IsOwnCell(r, c) || masterHruGrid_[r][c] != domain_.nodata)
                continue;
            const double unit = hruGrid_[r][c];
            bool ok = unit >= 1 && unit < static_cast<double>(units);
            if (ok)
            {
                const HruRecord& m = (*hruList_)[static_cast<std::size_t>(unit)];
                ok = m.row >= domain_.firstRow && m.row <= domain_.lastRow && m.column >= 1 &&
                     m.column <= domain_.ncols;
            }
            if (!ok)
            {
                std::ostringstream text;
                text << "soil model " << Name() << ": the cell at row " << r << ", column " << c
                     << " has the hydrologic response unit class " << unit
                     << " in HydrologicResponseUnits, which has no master cell on process "
                     << processNumber_;
                Fail(log_, errc::SoilHruRecord, text.str());
            }
        }
}

// The grids and stacks (with their top level) a cell of a response unit takes from its master.
void unsatzonmodellklasse::MasterCellCopies(std::vector<Grid>& grids,
                                            std::vector<std::pair<Stack, int>>& stacks)
{
    for (const char* name : {"ponding_storage",
                             "drainage_level",
                             "irrigation_amounts",
                             "PermafrostThawDepth",
                             "Max_Pumping",
                             "ThawDepthTMod",
                             "frozenSoilInGroundwater",
                             "ETR2ETP",
                             "real_evaporation",
                             "DirectRunoffSiltingUp",
                             "groundwater_distance",
                             "groundwater_level",
                             "baseflow",
                             "drainage_flow",
                             "directflow",
                             "interflow",
                             "macropore_infiltration",
                             "groundwater_recharge",
                             "Percolation",
                             "Capillar_Uprise",
                             "infiltration_excess",
                             "total_infiltration",
                             "Theta_in_GWLEVEL",
                             "SB_1_grid",
                             "SB_2_grid",
                             "ROOTgrid",
                             "number_of_substeps"})
    {
        const int e = FindGrid(name, false);
        if (e > 0 && (*pool_)[e].grid)
            grids.push_back((*pool_)[e].grid);
    }
    if (groundwaterFlowActive_)
        for (SoilGrid g : {SoilGrid::RiverExfiltration, SoilGrid::RiverInfiltration})
            if (GridOf(g).grid)
                grids.push_back(GridOf(g).grid);
    grids.push_back(waterInputGrid_);
    for (Grid g : inputs_.realTranspiration)
        if (g)
            grids.push_back(g);
    for (SoilGrid g : {SoilGrid::SoilTemperature, SoilGrid::SoilSE, SoilGrid::Theta,
                       SoilGrid::GeodeticHeads, SoilGrid::HydraulicHeads, SoilGrid::QDown})
        if (GridOf(g).stack)
            stacks.emplace_back(GridOf(g).stack, layers_);
    // A cell of a response unit carries its master's tracers and snow pack too: left out, its
    // tracer amounts and its snow levels would stay at their start values, and the tracer it
    // hands on with its runoff (and the budget's run sums) would be 0 while its water is the
    // master's.
    for (const SoilTracer& tr : soilTracers_)
    {
        if (tr.stack.stack)
            stacks.emplace_back(tr.stack.stack, layers_);
        for (Grid g : {tr.concQD.grid, tr.concQI.grid, tr.concQB.grid, tr.etSink.grid,
                       tr.handedOn.grid, tr.decayed.grid, tr.pumpedSink.grid})
            if (g)
                grids.push_back(g);
    }
    if (layeredSnow_.active > 0)
    {
        for (const SoilGridEntry& e : snowStacks_)
            if (e.stack)
                stacks.emplace_back(e.stack, snowLayers_);
        grids.push_back(snowStacks_[static_cast<std::size_t>(SnowStack::UpperIndex)].grid);
    }
}

void unsatzonmodellklasse::CopyMasterCells()
{
    if (!hruGrid_ || !masterHruGrid_)
        return;
    CheckMasterCells();
    std::vector<Grid> grids;
    std::vector<std::pair<Stack, int>> stacks; // the stack and its top level
    MasterCellCopies(grids, stacks);
    ForEachRow(domain_.firstRow, domain_.lastRow,
               [&](int r)
               {
                   for (int c = std::max(rowExtents_[r].first, 1); c <= rowExtents_[r].last; ++c)
                   {
                       if (!IsOwnCell(r, c) || masterHruGrid_[r][c] != domain_.nodata)
                           continue;
                       const HruRecord& m = (*hruList_)[static_cast<std::size_t>(hruGrid_[r][c])];
                       for (Grid g : grids)
                           if (g)
                               g[r][c] = g[m.row][m.column];
                       for (const auto& [s, top] : stacks)
                           for (int l = 0; l <= top; ++l)
                               s[r][c][l] = s[m.row][m.column][l];
                   }
               });
}
