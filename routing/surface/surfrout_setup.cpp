// The surface routing's grids and stacks, its Strickler and plan-curvature grids, the tracer
// hand-over grids and the runoff arrays.

#include "routing/surface/surfrout.h"

#include "config/tracer.h"
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/process/parallel.h"
#include "routing/surface/surfrout_curvature.h"
#include "tables/landuse.h"

#include <atomic>

namespace
{
// Strickler coefficient and type of a valid cell without a land use (-9999 in every layer).
constexpr double kDefaultStrickler = 10.0;
constexpr double kDefaultCriticalShear = 0.9; // N/m2
constexpr double kDefaultRoughness = 10.0;
} // namespace

bool surfaceroutingclass::ValidOwnCell(int r, int c) const
{
    const double nodata = domain_.nodata;
    if (zoneGrid_[r][c] == nodata)
        return false;
    return !ownerGrid_ || static_cast<int>(ownerGrid_[r][c]) == processNumber_;
}

int surfaceroutingclass::TakeFreeEntry()
{
    const int entry = pool_->FirstFreeEntry();
    if (entry >= GridPool::kFullPosition)
        Fatal(errc::NoFreeGrid, "no free grid anymore, allowed number of grids is " +
                                    std::to_string(GridPool::kFullPosition) + "!");
    return entry;
}

int surfaceroutingclass::LanduseEntryOf(int row, int column) const
{
    for (int l = layerCount_; l >= 1; --l)
    {
        const double v = landuseLayers_[static_cast<std::size_t>(l)][row][column];
        if (v != -9999)
            return static_cast<int>(v);
    }
    return 0;
}

void surfaceroutingclass::RegisterStack(OwnGrid k, int first, int last, const std::string& fileName,
                                        int writeCode, bool exchange)
{
    const auto i = static_cast<std::size_t>(k);
    const int entry = TakeFreeEntry();
    const int ncols = domain_.ncols;
    const double nodata = domain_.nodata;
    Stack s = AllocMatrix3D(first, last, 0, ncols, kLevels, domain_.nrows);
    Grid g = matrix(first, last, ncols, domain_.nrows);
    stacks_[i] = s;
    grids_[i] = g;
    owned_[i] = true;
    entries_[i] = entry;
    // The weights stack marks levels 0..7 of invalid cells only (as it always has).
    const int marked = k == kWeights ? 7 : kLevels;
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
        for (int c = 1; c <= ncols; ++c)
        {
            const double v = ValidOwnCell(r, c) ? 0.0 : nodata;
            g[r][c] = v;
            for (int l = 0; l <= marked; ++l)
                s[r][c][l] = v;
        }
    RegisterGrid(entry, fileName, g, s, kLevels, kOwnGridIds[i], writeCode, first, last);
    if (exchange)
        MPIExchangeStack(*this, entry);
}

void surfaceroutingclass::RegisterCellGrid(OwnGrid k, int first, int last, double validValue,
                                           double invalidValue, bool exchange)
{
    const auto i = static_cast<std::size_t>(k);
    const int entry = TakeFreeEntry();
    Grid g = matrix(first, last, domain_.ncols, domain_.nrows);
    grids_[i] = g;
    owned_[i] = true;
    entries_[i] = entry;
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
        for (int c = 1; c <= domain_.ncols; ++c)
            g[r][c] = ValidOwnCell(r, c) ? validValue : invalidValue;
    RegisterGrid(entry, "", g, nullptr, 1, kOwnGridIds[i], 0, first, last);
    if (exchange)
        MPIExchangeGrid(*this, entry);
}

void surfaceroutingclass::RegisterOptionalGrid(OwnGrid k, double validValue)
{
    const auto i = static_cast<std::size_t>(k);
    const int found = FindGrid(kOwnGridIds[i], false);
    if (found > 0)
    {
        // A grid of the control file's lists: used unchanged and never released here.
        grids_[i] = (*pool_)[found].grid;
        entries_[i] = -found;
        return;
    }
    RegisterCellGrid(k, domain_.firstRow, domain_.lastRow, validValue, domain_.nodata, false);
}

void surfaceroutingclass::RegisterOwnGrids()
{
    const int first = domain_.firstRow;
    const int last = domain_.lastRow;
    heldFirst_ = first > 1 ? first - 1 : first;
    heldLast_ = last < domain_.nrows ? last + 1 : last;
    const double nodata = domain_.nodata;
    // The elevation model's halo rows, once (the lake set-up lowers own cells only).
    MPIExchangeGrid(*this, 2);
    RegisterStack(kVelocity, heldFirst_, heldLast_, velocityName_, velocityWriteCode_, false);
    RegisterStack(kFluxes, heldFirst_, heldLast_, fluxesName_, fluxesWriteCode_, true);
    RegisterStack(kWeights, first, last, "", 0, false);
    RegisterCellGrid(kHead, heldFirst_, heldLast_, 0.0, nodata, true);
    RegisterCellGrid(kHeadOld, heldFirst_, heldLast_, 0.0, nodata, true);
    RegisterCellGrid(kRoughnessX, heldFirst_, heldLast_, kDefaultRoughness, 0.0, true);
    RegisterCellGrid(kRoughnessY, heldFirst_, heldLast_, kDefaultRoughness, 0.0, true);
    RegisterCellGrid(kManning, heldFirst_, heldLast_, 0.0, 0.0, false);
    FillStrickler();
    MPIExchangeGrid(*this, entries_[kManning]);
    MakePlanCurvature();
    RegisterOptionalGrid(kQIn, 0.0);
    RegisterOptionalGrid(kQOut, 0.0);
    RegisterOptionalGrid(kCriticalShear, kDefaultCriticalShear);
}

void surfaceroutingclass::FillStrickler()
{
    Grid g = grids_[kManning];
    std::atomic<long> withoutLanduse{0};
    ForEachRow(domain_.firstRow, domain_.lastRow,
               [&](int r)
               {
                   long missing = 0;
                   for (int c = 1; c <= domain_.ncols; ++c)
                   {
                       if (!ValidOwnCell(r, c))
                           continue;
                       const int entry = LanduseEntryOf(r, c);
                       if (entry > 0 && landuseTable_)
                           g[r][c] = landuseTable_[entry].GetSRKST();
                       else
                       {
                           g[r][c] = kDefaultStrickler;
                           ++missing;
                       }
                   }
                   withoutLanduse += missing;
               });
    if (withoutLanduse > 0 && log_)
        *log_ << "WARNING: " << static_cast<long>(withoutLanduse)
              << " valid cells of the surface routing have no land use in any layer: Strickler "
                 "coefficient "
              << kDefaultStrickler << " and no crop or residue roughness" << kEndEntry;
}

void surfaceroutingclass::ComputePlanCurvature(Grid curvature, int firstRow, int lastRow)
{
    surfrout::ComputePlanCurvature(curvature, elevation_, zoneGrid_, firstRow, lastRow,
                                   domain_.nrows, domain_.ncols, domain_.cellsize, domain_.nodata);
}

void surfaceroutingclass::MeanOfValidNeighbours(int row, int column, Grid grid)
{
    surfrout::MeanOfValidNeighbours(grid, row, column, domain_.nrows, domain_.ncols,
                                    domain_.nodata);
}

void surfaceroutingclass::MakePlanCurvature()
{
    const int found = FindGrid(kOwnGridIds[kPlanCurvature], false);
    if (found > 0)
    {
        grids_[kPlanCurvature] = (*pool_)[found].grid;
        entries_[kPlanCurvature] = -found;
        return;
    }
    // The first process holds the whole elevation model: it computes every cell (formula, then
    // the fill of the holes in row and column order) and the owners take their cells from it,
    // so the grid does not depend on the number of processes. Without a partition every
    // process holds all rows and computes them itself.
    const bool whole = processNumber_ == 0 || !StripListGrid();
    const int first = whole ? 1 : heldFirst_;
    const int last = whole ? domain_.nrows : heldLast_;
    const int entry = TakeFreeEntry();
    Grid g = matrix(first, last, domain_.ncols, domain_.nrows);
    for (int r = first; r <= last; ++r)
        for (int c = 1; c <= domain_.ncols; ++c)
            g[r][c] = domain_.nodata;
    grids_[kPlanCurvature] = g;
    owned_[kPlanCurvature] = true;
    entries_[kPlanCurvature] = entry;
    if (whole)
        ComputePlanCurvature(g, 1, domain_.nrows);
    RegisterGrid(entry, "", g, nullptr, 1, kOwnGridIds[kPlanCurvature], 0, heldFirst_, heldLast_);
    MPIScatterGrid(*this, entry);
    MPIExchangeGrid(*this, entry);
}

void surfaceroutingclass::InitTracerGrids(int& error, int tracerCount, TracerEntry* table,
                                          StatisticRegistry& registry, int capacity)
{
    error = 0;
    if (IsActive() <= 0)
        return;
    RefuseTracersOfImplicitMethod(tracerCount, table);
    teilmodellklasse::InitTracerGrids(error, tracerCount, table, registry, capacity);
    if (error != 0)
        throw error;
    ClaimTracerBudgetFiles();
    ComputeFlowTravelTimeZones();
    CreateHandOverGrids();
    AllocateRunoffArrays();
    AllocateTracerRunSums();
    // Work grids of the step over the held rows: the previous level sweep's levels (method 6)
    // and the storage concentrations before an end sweep (tracers).
    if (method_ == 6)
        headCopy_ = matrix(heldFirst_, heldLast_, domain_.ncols, domain_.nrows);
    concCopy_.assign(static_cast<std::size_t>(tracerCount_) + 1, nullptr);
    for (int t = 1; t <= tracerCount_; ++t)
        concCopy_[static_cast<std::size_t>(t)] =
            matrix(heldFirst_, heldLast_, domain_.ncols, domain_.nrows);
    exactZonesReady_ = false;
}

void surfaceroutingclass::RefuseTracersOfImplicitMethod(int tracerCount,
                                                        const TracerEntry* table) const
{
    // The implicit method moves the water between the cells through its levels and hands the
    // sub-basin's storage loss to the river cells, but no tracer goes with it: the tracer would
    // stay on the cells the water left and never reach the rivers.
    if (method_ != 6 || tracerCount <= 0)
        return;
    std::string names;
    for (int t = 1; t <= tracerCount; ++t)
        names += std::string(t > 1 ? ", " : "") + "\"" +
                 (table ? table[t].shortName : std::to_string(t)) + "\"";
    Fatal(errc::SurfaceRoutingTracerMethod,
          name_ +
              ": the flow-path method 6 (implicit) moves no tracer with the water, so the "
              "tracer(s) " +
              names +
              " of [substance_transport] cannot run with it; choose a method 1 to 5 or run "
              "without tracers");
}

void surfaceroutingclass::CreateHandOverGrids()
{
    const auto n = static_cast<std::size_t>(tracerCount_) + 1;
    concQD_.assign(n, nullptr);
    concQI_.assign(n, nullptr);
    concStorage_.assign(n, nullptr);
    handOverEntry_.assign(n, 0);
    if (tracerCount_ <= 0)
        return;
    // This sub-model takes its tracer input from the soil model's grids.
    for (int t = 1; t <= tracerCount_; ++t)
        Tracer(t).incoming = nullptr;
    TakeFreeEntry(); // the pool must have room even when every grid is found
    handOver_ = 1;
    for (int t = 1; t <= tracerCount_; ++t)
    {
        const auto i = static_cast<std::size_t>(t);
        const std::string number = std::to_string(t);
        concQD_[i] = (*pool_)[RequireGrid("_CONC_QD_" + number + "_")].grid;
        concQI_[i] = (*pool_)[RequireGrid("_CONC_QI_" + number + "_")].grid;
        const std::string id = "concstor_tracer_" + number + "_SiltingUpModel";
        const int found = FindGrid(id, false);
        if (found > 0)
        {
            concStorage_[i] = (*pool_)[found].grid;
            handOverEntry_[i] = -1;
            continue;
        }
        handOver_ = 0;
        const int entry = TakeFreeEntry();
        Grid g = matrix(heldFirst_, heldLast_, domain_.ncols, domain_.nrows);
        for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
            for (int c = 1; c <= domain_.ncols; ++c)
                g[r][c] = ValidOwnCell(r, c) ? 0.0 : domain_.nodata;
        concStorage_[i] = g;
        handOverEntry_[i] = entry;
        const int writeCode = tracerTable_ ? tracerTable_[t].gridCode : 0;
        RegisterGrid(entry, Tracer(t).gridFileName, g, nullptr, 1, id, writeCode, heldFirst_,
                     heldLast_);
        MPIExchangeGrid(*this, entry);
        // The land's tracer storage is written under this sub-model's tracer grid name, which
        // its own tracer storage grid (emptied at every step's end, its amounts moved here)
        // also carries: one writer per file, the grid that holds the land's storage.
        GridPoolEntry& own = (*pool_)[Tracer(t).storageEntry];
        own.digit1 = 0;
        own.digit2 = 0;
        own.minimumFlag = 0;
        own.maximumFlag = 0;
        own.digit4 = 0;
    }
}

void surfaceroutingclass::AllocateRunoffArrays()
{
    const auto tracers = static_cast<std::size_t>(tracerCount_) + 1;
    const std::vector<double> zeros(static_cast<std::size_t>(zoneCount_) + 1, 0.0);
    for (std::vector<std::vector<double>>* a : {&Qg_, &QD_, &QDd_, &QI_, &QIi_})
        a->assign(tracers, zeros);
    qgRows_.assign(tracers, nullptr);
    for (std::size_t t = 0; t < tracers; ++t)
        qgRows_[t] = Qg_[t].data();
}

void surfaceroutingclass::ReleaseTracerGrids()
{
    if (IsActive() <= 0)
        return;
    for (std::size_t t = 1; t < handOverEntry_.size(); ++t)
        if (handOverEntry_[t] > 0)
        {
            ReleaseGrid(handOverEntry_[t]);
            FreeMatrix(concStorage_[t], heldFirst_, heldLast_, domain_.ncols);
            handOverEntry_[t] = 0;
        }
    for (Grid& g : concCopy_)
        if (g)
            FreeMatrix(g, heldFirst_, heldLast_, domain_.ncols);
    concCopy_.clear();
    ReleaseTracerRunSums();
    if (headCopy_)
        FreeMatrix(headCopy_, heldFirst_, heldLast_, domain_.ncols);
    headCopy_ = nullptr;
    concQD_.clear();
    concQI_.clear();
    concStorage_.clear();
    handOverEntry_.clear();
    for (std::vector<std::vector<double>>* a : {&Qg_, &QD_, &QDd_, &QI_, &QIi_})
        a->clear();
    qgRows_.clear();
    teilmodellklasse::ReleaseTracerGrids();
}
