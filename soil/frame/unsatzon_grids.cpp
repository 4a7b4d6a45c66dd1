// The soil model's grids and stacks: the grids it reads from other modules, the layer count L,
// and the registration of every grid and stack it owns, with their start values (the state
// grids in unsatzon_start.cpp).

#include "core/errors.h"
#include "core/gridio/netcdf_writer.h"
#include "core/gridio/statelist.h"
#include "core/log/diaglog.h"
#include "core/log/textutil.h"
#include "core/process/exchange.h"
#include "core/process/parallel.h"
#include "core/process/transport.h"
#include "soil/column/unsatzon_physics.h"
#include "soil/frame/unsatzon.h"
#include "tables/irrigation.h"
#include "tables/landuse.h"
#include "tables/soil.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
// Positions of the grid outputs of "[unsatzon_model]" in SoilModelSettings::gridOutputs.
enum GridOutput : std::size_t
{
    // The enumerators index settings_.gridOutputs by position, so a value inserted or moved here
    // shifts the settings of every output after it. The names run one step behind the grids they
    // serve: kSB05 holds the name and write code of SB_1_grid, and kSB1 those of SB_2_grid.
    kSB05,
    kSB1,
    kWURZ,
    kThetaOut,
    kHH,
    kHgeo,
    kQUnten,
    kGWSTAND,
    kGWtheta,
    kGWN,
    kGWLEVEL,
    kQDRAIN,
    kSaturation,
    kInfex,
    kQD,
    kQI,
    kDELTAGW,
    kGWIN,
    kGWEX,
    kPOND,
    kUprise,
    kPercol,
    kMacropore,
    kIRRIG
};
} // namespace

// FinishModel makes the same two calls, so after a regular end of run this pass meets entries
// already reset to a default SoilGridEntry. An object destroyed without FinishModel gets its grids
// released here.
unsatzonmodellklasse::~unsatzonmodellklasse()
{
    ReleaseTracerGrids();
    ReleaseGrids();
}

void unsatzonmodellklasse::ReleaseGrids()
{
    // Only the grids this object created are freed and their pool entries released (with the
    // sum, minimum and maximum grids the pool made for their write codes); a grid taken from
    // the pool belongs to its producer.
    ReleaseLayeredSnow();
    for (SoilGridEntry& e : grids_)
    {
        if (e.owned)
        {
            // RegisterEntry stores a positive pool index, while a grid borrowed from the pool
            // carries the negated one. The pool entry is released before the memory below, so the
            // pool does not go on listing rows that have been freed.
            if (e.index > 0)
                ReleaseGrid(e.index);
            // The row range has to be the one the allocation used, which is why each entry keeps
            // its own firstRow and lastRow: halo grids reach one row further than the band in
            // domain_.
            FreeMatrix3D(e.stack, e.firstRow, e.lastRow);
            FreeMatrix(e.grid, e.firstRow, e.lastRow, domain_.ncols);
        }
        // The reset comes last because the calls above still need the pointers and the row range.
        // It also drops lakeRows, the storage behind the lake rows that HoldBandAndLakeCells hangs
        // into the grid.
        e = SoilGridEntry();
    }
}

// The order matters. FindLayerCount reads the soil types found by LookUpInputs, and the stacks are
// sized by the layers_ it sets. CreateResultGrids (with irrigation) starts from the Theta stack
// and CreateHeatAndDrainageGrids from the GeodeticHeads stack, so the state grids have to exist
// before both.
void unsatzonmodellklasse::BuildGrids()
{
    LookUpInputs();
    FindLayerCount();
    CreateStatistics();
    CreateStateGrids();
    CreateResultGrids();
    CreateHeatAndDrainageGrids();
    CreateConditionalStatistics();
    if (heat_.active > 0)
        PrepareHeatTables();
}

// --- grids of other modules -----------------------------------------------------------------------

namespace
{
// Rows of a required grid; the look-up fails with code 33.
Grid Required(modelobject& o, GridPool& pool, const std::string& identifier)
{
    return pool[o.RequireGrid(identifier)].grid;
}
// Rows of an optional grid, null when absent.
Grid Optional(modelobject& o, GridPool& pool, const std::string& identifier)
{
    const int entry = o.FindGrid(identifier, false);
    return entry > 0 ? pool[entry].grid : nullptr;
}
} // namespace

void unsatzonmodellklasse::LookUpInputs()
{
    GridPool& pool = *pool_;
    SoilInputGrids& in = inputs_;
    const int n = vegetationLayers_;
    // Pairs the identifier stem of each grid that exists once per vegetation layer with the list
    // that receives its rows; the layer number is appended to the stem, as in "landuse1".
    const std::pair<const char*, std::vector<Grid>*> perLayer[] = {
        {"landuse", &in.landuse},
        {"root_depth", &in.rootDepth},
        {"vegetation_coverage_degree", &in.coverage},
        {"leaf_area_index", &in.lai},
        {"SurfaceCanopyResistance", &in.canopyResistance},
        {"SurfaceIntercepResistance", &in.intercepResistance},
        {"RoughnessLength", &in.roughness}};
    for (const auto& [identifier, grids] : perLayer)
    {
        // Slot 0 stays null so that layer i sits at index i. With n = 3 the list has four slots,
        // and landuse1 to landuse3 fill slots 1 to 3.
        grids->assign(static_cast<std::size_t>(n) + 1, nullptr);
        for (int i = 1; i <= n; ++i)
            (*grids)[static_cast<std::size_t>(i)] =
                Required(*this, pool, identifier + std::to_string(i));
    }
    in.potTranspiration.assign(static_cast<std::size_t>(n) + 1, nullptr);
    in.realTranspiration.assign(static_cast<std::size_t>(n) + 1, nullptr);
    // Unlike the lists above, transpiration also uses slot 0: with n = 3 the grids
    // pot_transpiration0 to pot_transpiration3 are all required, and the same holds for the real
    // transpiration.
    for (int i = 0; i <= n; ++i)
        in.potTranspiration[static_cast<std::size_t>(i)] =
            Required(*this, pool, "pot_transpiration" + std::to_string(i));
    for (int i = 0; i <= n; ++i)
        in.realTranspiration[static_cast<std::size_t>(i)] =
            Required(*this, pool, "real_transpiration" + std::to_string(i));
    in.evaporationResistance = Required(*this, pool, "SurfaceEvaporationResistance");
    in.albedo = Required(*this, pool, "albedo");
    in.potEvaporation = Required(*this, pool, "potential_evaporation");
    in.realEvaporation = Required(*this, pool, "real_evaporation");
    in.slopeAngle = Required(*this, pool, "slope_angle");
    in.soilTypes = Required(*this, pool, "soil_types");
    // These three may be null. Later steps test gwKx and gwKy together before they set up the
    // colmation inputs or the frozenSoilInGroundwater grid, so one of the two alone has no effect
    // there.
    in.gwStorageCoeff = Optional(*this, pool, "gw_storage_coeff_1");
    in.gwKx = Optional(*this, pool, "gw_k_x_1");
    in.gwKy = Optional(*this, pool, "gw_k_y_1");
    if (settings_.pond == 1)
        ConvertMaxPonding();
    if (settings_.drainage == 1)
    {
        // CreateHeatAndDrainageGrids decides by this pointer, not by the setting, whether the
        // drainage grids are made; it has to stay null when drainage is off.
        in.drainageDepth = Required(*this, pool, "drainage_depth");
        in.drainageDistance = Required(*this, pool, "drainage_distance");
    }
    if (settings_.clay == 1)
        in.clayDepth = Required(*this, pool, "clay_depth");
    in.snowSolid = Optional(*this, pool, "snowstorage_solid");
    in.flowTimes = Optional(*this, pool, "flow_times");
    LookUpCouplingInputs();
}

void unsatzonmodellklasse::LookUpCouplingInputs()
{
    GridPool& pool = *pool_;
    SoilInputGrids& in = inputs_;
    if (heat_.active > 0)
    {
        in.temperature = Required(*this, pool, "temperature");
        const int lower = FindGrid("T_Lower_Boundary_Condition", false);
        if (lower > 0)
        {
            SoilGridEntry& e = grids_[static_cast<std::size_t>(SoilGrid::TLowerBoundary)];
            e.grid = pool[lower].grid;
            // The negated index marks a grid that belongs to another module: pool entry 42 is kept
            // as -42. Since owned is not set either, ReleaseGrids leaves both the memory and the
            // pool entry to the producer.
            e.index = -lower;
        }
        in.heatFluxLowerBoundary = Optional(*this, pool, "HeatFlux_Lower_Boundary_Condition");
        in.heatFluxBoundary = in.heatFluxLowerBoundary ? 1 : 0;
    }
    // DirectRunoffSiltingUp takes precedence. SurfStorSiltingUp is looked up only in its absence,
    // and siltingUpFlag becomes 1 only when that second grid is the one in use, so the flag tells
    // which of the two siltingUp points at.
    in.siltingUp = Optional(*this, pool, "DirectRunoffSiltingUp");
    if (!in.siltingUp)
    {
        in.siltingUp = Optional(*this, pool, "SurfStorSiltingUp");
        in.siltingUpFlag = in.siltingUp ? 1 : 0;
    }
    if (heat_.active > 0 && in.gwKx && in.gwKy)
    {
        Grid frozen = Optional(*this, pool, "gw_1_colmation_frozen");
        Grid unfrozen = Optional(*this, pool, "gw_1_colmation_unfrozen");
        // The colmation inputs are set together or not at all. Only when both the frozen and the
        // unfrozen grid exist does gw_kolmation_1 become a required grid, whose absence then fails
        // the look-up.
        if (frozen && unfrozen)
        {
            in.colmationFrozen = frozen;
            in.colmationUnfrozen = unfrozen;
            in.kolmation = Required(*this, pool, "gw_kolmation_1");
        }
    }
}

// Scales the pool's own grid in place, so it may run only once per grid: 0.05 m becomes 50 mm, and
// a second pass would make it 50000. The first process converts, and MPIScatterGrid then hands the
// result on.
void unsatzonmodellklasse::ConvertMaxPonding()
{
    GridPool& pool = *pool_;
    const int entry = RequireGrid("max_ponding_storage");
    Grid g = pool[entry].grid;
    inputs_.maxPonding = g;
    if (processNumber_ == 0)
    {
        // m to mm, on the rows the first process holds (all of them for a grid read whole).
        const int first = std::max(1, static_cast<int>(pool[entry].firstRow));
        const int last = std::min(domain_.nrows, static_cast<int>(pool[entry].lastRow));
        // The test is HasZone and not IsOwnCell because the first process also converts the cells
        // that other processes own. Cells without a zone keep their value, so a nodata mark there
        // is not multiplied.
        ForEachRow(first, last,
                   [&](int r)
                   {
                       for (int c = 1; c <= domain_.ncols; ++c)
                           if (HasZone(r, c))
                               g[r][c] *= 1000.0;
                   });
    }
    // The barriers and the scatter stand outside the branch for process 0 because every process
    // has to take part in them; moved inside, the first process would wait for the others.
    transport::Barrier();
    MPIScatterGrid(*this, entry);
    transport::Barrier();
}

// The layer count is the largest LayerCount in the table: types with 20, 30 and 25 layers give 30.
// Stacks get that depth in every cell, so code that walks a column with its soil's own properties
// also has to stop at that soil's LayerCount.
void unsatzonmodellklasse::FindLayerCount()
{
    SoilEntry* table = soilTable_;
    if (!table)
        Fatal(errc::RequiredGridMissing, "the soil model " + Name() + " needs the soil table");
    int l = 0;
    for (int t = 1; t <= table[0].Code; ++t)
        l = std::max(l, table[t].LayerCount);
    layers_ = l;
    // Entry 0 is no soil type but carries values for the whole table: Code holds the highest type
    // to visit, and LayerCount now holds the largest layer count.
    table[0].LayerCount = l;
    // Every own cell needs a soil type of the table (the configuration checks the cells of its
    // own zone grid, which may differ from the soil model's).
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
        for (int c = 1; c <= domain_.ncols; ++c)
            if (IsOwnCell(r, c))
            {
                const double t = inputs_.soilTypes[r][c];
                // Written as a negated range test so that a NaN, for which both comparisons are
                // false, is refused as well. SoilOf later uses the value as a table index without
                // any check of its own and relies on this loop.
                if (!(t >= 1 && t <= table[0].Code))
                    Fatal(errc::SoilCodeMissing,
                          "cell (" + std::to_string(r) + ", " + std::to_string(c) +
                              ") of zonegrid_soilmodel holds no soil type of the soil table in "
                              "soil_types");
            }
}

// --- registration ---------------------------------------------------------------------------------

bool unsatzonmodellklasse::HasZone(int r, int c) const
{
    // The row pointer is tested before the cell, so a row that is not held (null) counts as having
    // no zone.
    return soilZoneGrid_ && soilZoneGrid_[r] && soilZoneGrid_[r][c] != domain_.nodata;
}

bool unsatzonmodellklasse::IsOwnCell(int r, int c) const
{
    if (!HasZone(r, c))
        return false;
    // Without an owner grid, or where its row is not held, each cell with a zone counts as this
    // process's own. Otherwise the owner grid has to name this process.
    return !ownerGrid_ || !ownerGrid_[r] || static_cast<int>(ownerGrid_[r][c]) == processNumber_;
}

// Valid only for own cells, whose type FindLayerCount has checked. The cast cuts off decimals, so
// 3.7 would select type 3.
const SoilEntry& unsatzonmodellklasse::SoilOf(int r, int c) const
{
    return soilTable_[static_cast<int>(inputs_.soilTypes[r][c])];
}

// The halo kinds add one row on each side, cut off at the edge of the grid. With 100 rows, a band
// of 11 to 20 becomes 10 to 21, and a band of 1 to 10 becomes 1 to 11.
void unsatzonmodellklasse::RowRange(Rows rows, int& first, int& last) const
{
    first = domain_.firstRow;
    last = domain_.lastRow;
    if (rows == Rows::HeldHalo || rows == Rows::HeldHaloAndLakeCells)
    {
        first = std::max(1, first - 1);
        last = std::min(domain_.nrows, last + 1);
    }
}

Grid unsatzonmodellklasse::LakeCellsBeyondBand(Rows rows)
{
    // Only the first process holds lake cells outside its band. A null result means that no lake
    // rows are wanted or that there is no lake_codes grid, and the caller treats both alike.
    if (processNumber_ != 0 ||
        (rows != Rows::HeldAndLakeCells && rows != Rows::HeldHaloAndLakeCells))
        return nullptr;
    const int entry = FindGrid("lake_codes", false);
    return entry > 0 ? (*pool_)[entry].grid : nullptr;
}

// On the first process, reduces a grid to its row range plus those rows outside it that contain
// lake cells. The lake rows live in e.lakeRows, and the grid's row pointers are set to them, so
// other code reads such a cell as grid[r][c] like any other. Rows inside the range are not
// touched.
void unsatzonmodellklasse::HoldBandAndLakeCells(SoilGridEntry& e, Rows rows)
{
    if (processNumber_ != 0 || !e.grid)
        return;
    const Grid lakes = LakeCellsBeyondBand(rows);
    const double nodata = domain_.nodata;
    const auto lakeCell = [&](int r, int c) { return lakes && lakes[r] && lakes[r][c] != nodata; };
    std::vector<int> lakeRows;
    bool heldBeyond = false;
    for (int r = 1; r <= domain_.nrows; ++r)
    {
        if (r >= e.firstRow && r <= e.lastRow)
            continue;
        heldBeyond = heldBeyond || e.grid[r];
        for (int c = 1; lakes && c <= domain_.ncols; ++c)
            if (lakeCell(r, c))
            {
                lakeRows.push_back(r);
                break;
            }
    }
    // With no lake row to add and no row held outside the range, the grid already has the wanted
    // shape.
    if (lakeRows.empty() && !heldBeyond)
        return;
    // One extra column because columns count from 1. With 100 columns the width is 101, and the
    // third lake row (i = 2) starts at offset 202.
    const std::size_t width = static_cast<std::size_t>(domain_.ncols) + 1;
    // The buffer gets its full size in one step, since the grid will point into it and a later
    // reallocation would leave those pointers dangling. Cells of a lake row that are not lake
    // cells hold 0.
    e.lakeRows.assign(lakeRows.size() * width, 0.0);
    for (std::size_t i = 0; i < lakeRows.size(); ++i)
    {
        const int r = lakeRows[i];
        double* row = e.lakeRows.data() + i * width;
        // Only lake cells take over a value: the one in the row held so far, or nodata where the
        // grid had no such row.
        for (int c = 1; c <= domain_.ncols; ++c)
            if (lakeCell(r, c))
                row[c] = e.grid[r] ? e.grid[r][c] : nodata;
    }
    // This stands between the copy above and the new pointers below. Earlier, the values would not
    // yet be saved; later, KeepRows would meet row pointers that lead into e.lakeRows instead of
    // the rows the grid was allocated with.
    if (heldBeyond)
        KeepRows(e.grid, e.firstRow, e.lastRow, domain_.ncols);
    for (std::size_t i = 0; i < lakeRows.size(); ++i)
        e.grid[lakeRows[i]] = e.lakeRows.data() + i * width;
}

// Expects the entry's grid or stack and its row range to be set, as they go to the pool as they
// stand. The index it stores is what lets ReleaseGrids give the pool entry back.
void unsatzonmodellklasse::RegisterEntry(SoilGridEntry& e, const std::string& identifier,
                                         const std::string& fileName, int writeCode, int levels)
{
    // One entry at a time: the first free one.
    const int index = pool_->FirstFreeEntry();
    // FirstFreeEntry reports a full pool by returning kFullPosition, so that position is never
    // registered here.
    if (index == GridPool::kFullPosition)
        Fatal(errc::NoFreeGrid, "no more free grids in memeory, (max. " +
                                    std::to_string(GridPool::kFullPosition) + ")!");
    RegisterGrid(index, fileName, e.grid, e.stack, levels, identifier, writeCode, e.firstRow,
                 e.lastRow);
    e.index = index;
}

// With fill set, own cells start at 0 and the others at nodata; without it the cells stay as
// matrix() delivers them. The returned reference points into grids_, so callers can go on to write
// start values through it.
SoilGridEntry& unsatzonmodellklasse::MakeGrid(SoilGrid g, const std::string& identifier,
                                              const std::string& fileName, int writeCode, Rows rows,
                                              bool fill)
{
    SoilGridEntry& e = grids_[static_cast<std::size_t>(g)];
    RowRange(rows, e.firstRow, e.lastRow);
    e.grid = matrix(e.firstRow, e.lastRow, domain_.ncols, domain_.nrows);
    e.owned = true;
    if (fill)
    {
        Grid grid = e.grid;
        const double nodata = domain_.nodata;
        ForEachRow(e.firstRow, e.lastRow,
                   [&](int r)
                   {
                       for (int c = 1; c <= domain_.ncols; ++c)
                           grid[r][c] = IsOwnCell(r, c) ? 0.0 : nodata;
                   });
    }
    // Runs after the fill, which covers the entry's row range only; lake rows added here bring
    // their own values. Registration follows once the grid has its final rows.
    HoldBandAndLakeCells(e, rows);
    RegisterEntry(e, identifier, fileName, writeCode, g == SoilGrid::QDownExt ? layers_ : 1);
    return e;
}

// Makes two things under one entry: the stack with layers_ levels and a plain grid of the same
// rows. The grid is always filled, the stack only on request, and that fill starts at level 1, so
// level 0 is not written here.
SoilGridEntry& unsatzonmodellklasse::MakeStack(SoilGrid g, const std::string& identifier,
                                               const std::string& fileName, int writeCode,
                                               bool fill)
{
    SoilGridEntry& e = grids_[static_cast<std::size_t>(g)];
    RowRange(Rows::Held, e.firstRow, e.lastRow);
    e.stack = AllocMatrix3D(e.firstRow, e.lastRow, 1, domain_.ncols, layers_, domain_.nrows);
    e.grid = matrix(e.firstRow, e.lastRow, domain_.ncols, domain_.nrows);
    e.owned = true;
    Grid grid = e.grid;
    const double nodata = domain_.nodata;
    ForEachRow(e.firstRow, e.lastRow,
               [&](int r)
               {
                   for (int c = 1; c <= domain_.ncols; ++c)
                       grid[r][c] = IsOwnCell(r, c) ? 0.0 : nodata;
               });
    if (fill)
    {
        Stack stack = e.stack;
        const int levels = layers_;
        ForEachRow(e.firstRow, e.lastRow,
                   [&](int r)
                   {
                       for (int c = 1; c <= domain_.ncols; ++c)
                           for (int k = 1; k <= levels; ++k)
                               stack[r][c][k] = IsOwnCell(r, c) ? 0.0 : nodata;
                   });
    }
    RegisterEntry(e, identifier, fileName, writeCode, layers_);
    return e;
}

// --- the result grids (11 to 35) -------------------------------------------------------------------

void unsatzonmodellklasse::CreateResultGrids()
{
    const auto& out = settings_.gridOutputs;
    // The first helper takes file name and write code from the configuration. The second is for
    // grids without a setting of their own: the identifier doubles as file name and the write code
    // is 0.
    const auto grid = [&](SoilGrid g, const char* identifier, const SoilOutputSetting& o)
    { MakeGrid(g, identifier, o.name, o.code, Rows::Held, true); };
    const auto named = [&](SoilGrid g, const char* identifier)
    { MakeGrid(g, identifier, identifier, 0, Rows::Held, true); };

    MakeStack(SoilGrid::QDown, "q_down", out[kQUnten].name, out[kQUnten].code, true);
    if (heat_.active > 0)
        MakeStack(SoilGrid::SoilSE, "Soil_SE_Stack", heat_.seStack.name, heat_.seStack.code, false);
    // The one result grid that asks for lake cells too, so on the first process it also has the
    // lake rows beyond the band.
    MakeGrid(SoilGrid::QDownExt, "q_downext", "q_downext", 0, Rows::HeldAndLakeCells, true);
    grid(SoilGrid::SB1, "SB_1_grid", out[kSB05]);
    named(SoilGrid::MeanThetaInRootZone, "MeanThetaInRootZone");
    // Has to follow SB_1_grid and MeanThetaInRootZone, because StartIrrigationCells writes the
    // start values of both.
    if (irrigation_)
        CreateIrrigationGrids();
    for (SoilGrid g : {SoilGrid::GWTableExtern, SoilGrid::Balance})
    {
        const char* identifier = g == SoilGrid::Balance ? "Balance" : "GWTableExtern";
        MakeGrid(g, identifier, identifier, 0, Rows::Held, false);
    }
    SoilGridEntry& tan =
        MakeGrid(SoilGrid::TangensBeta, "tangens_beta", "tangens_beta", 0, Rows::Held, true);
    Grid slope = inputs_.slopeAngle;
    ForEachRow(tan.firstRow, tan.lastRow,
               [&](int r)
               {
                   // Turns the slope angle from degrees into radians, so 45 becomes about 0.785;
                   // cells that are not own keep the nodata of the fill.
                   for (int c = 1; c <= domain_.ncols; ++c)
                       if (IsOwnCell(r, c))
                           tan.grid[r][c] = slope[r][c] * std::numbers::pi / 180.0;
               });
    grid(SoilGrid::SB2, "SB_2_grid", out[kSB1]);
    grid(SoilGrid::MacroporeInfiltration, "macropore_infiltration", out[kMacropore]);
    if (settings_.method >= 3)
        grid(SoilGrid::NumberOfSubsteps, "number_of_substeps", settings_.substepsGrid);
    grid(SoilGrid::Root, "ROOTgrid", out[kWURZ]);
    grid(SoilGrid::GroundwaterRecharge, "groundwater_recharge", out[kGWN]);
    grid(SoilGrid::CapillarUprise, "Capillar_Uprise", out[kUprise]);
    grid(SoilGrid::Percolation, "Percolation", out[kPercol]);
    grid(SoilGrid::Directflow, "directflow", out[kQD]);
    grid(SoilGrid::Interflow, "interflow", out[kQI]);
    grid(SoilGrid::InfiltrationExcess, "infiltration_excess", out[kInfex]);
    named(SoilGrid::TotalInfiltration, "total_infiltration");
    grid(SoilGrid::InfiltrationSaturation, "infiltration_saturation", out[kSaturation]);
}

void unsatzonmodellklasse::CreateIrrigationGrids()
{
    const auto& out = settings_.gridOutputs;
    inputs_.irrigationCodes = (*pool_)[RequireGrid("irrigation_codes")].grid;
    MakeGrid(SoilGrid::IrrigationAmounts, "irrigation_amounts", out[kIRRIG].name, out[kIRRIG].code,
             Rows::Held, true);
    MakeGrid(SoilGrid::MaxPumping, "Max_Pumping", "Max_Pumping", 0, Rows::Held, true);
    SoilGridEntry& low = MakeGrid(SoilGrid::SBLow, "SBLOW_grid", "SBLOW_grid", 0, Rows::Held, true);
    SoilGridEntry& high =
        MakeGrid(SoilGrid::SBHigh, "SBHIGH_grid", "SBHIGH_grid", 0, Rows::Held, true);
    const int etr = FindGrid("ETR2ETP", false);
    SoilGridEntry& ratio = grids_[static_cast<std::size_t>(SoilGrid::ETR2ETP)];
    // An ETR2ETP grid already in the pool is used as it is, with the negated index of a borrowed
    // grid. Otherwise MakeGrid fills the very entry that ratio refers to, and own cells start at
    // 1.
    if (etr > 0)
    {
        ratio.grid = (*pool_)[etr].grid;
        ratio.index = -etr;
    }
    else
    {
        MakeGrid(SoilGrid::ETR2ETP, "ETR2ETP", "", 0, Rows::Held, true);
        ForEachRow(ratio.firstRow, ratio.lastRow,
                   [&](int r)
                   {
                       for (int c = 1; c <= domain_.ncols; ++c)
                           if (IsOwnCell(r, c))
                               ratio.grid[r][c] = 1.0;
                   });
    }
    // The order counts: the first call derives SB_1_grid from the state's water contents, and the
    // second replaces it with the stored grid if a restart finds one.
    StartIrrigationCells(low, high);
    ReadStoredRootZoneWater();
}

void unsatzonmodellklasse::StartIrrigationCells(SoilGridEntry& low, SoilGridEntry& high)
{
    // The thresholds use the soil properties of layer 2, or of layer 1 when the model has a single
    // layer.
    const int layer = std::min(2, layers_);
    Grid codes = inputs_.irrigationCodes;
    Grid landuse = inputs_.landuse[1];
    Stack th = grids_[static_cast<std::size_t>(SoilGrid::Theta)].stack;
    SoilGridEntry& sb1 = grids_[static_cast<std::size_t>(SoilGrid::SB1)];
    SoilGridEntry& mean = grids_[static_cast<std::size_t>(SoilGrid::MeanThetaInRootZone)];
    Grid root = inputs_.rootDepth[1];
    const double nodata = domain_.nodata;
    ForEachRow(low.firstRow, low.lastRow,
               [&](int r)
               {
                   for (int c = 1; c <= domain_.ncols; ++c)
                   {
                       if (!IsOwnCell(r, c))
                           continue;
                       const SoilEntry& soil = SoilOf(r, c);
                       if (codes[r][c] != nodata)
                       {
                           const IrrigationEntry& ie = irrigation_[static_cast<int>(codes[r][c])];
                           double dry = ie.psi_dry;
                           // Method 4 takes the dry limit from the land use of the first
                           // vegetation layer instead of the irrigation table; the wet limit comes
                           // from the irrigation table for every method.
                           if (ie.method == 4)
                               dry = landuseTable_[static_cast<int>(landuse[r][c])].GetHReduDry();
                           low.grid[r][c] = soil.WaterContentAtSuction(layer, dry);
                           high.grid[r][c] = soil.WaterContentAtSuction(layer, ie.psi_wet);
                       }
                       else
                       {
                           low.grid[r][c] = nodata;
                           high.grid[r][c] = nodata;
                       }
                       const double* column = th[r][c];
                       const double depth = root[r][c];
                       // Water down to the root depth divided by that depth gives a mean content:
                       // 0.12 m over 0.6 m is 0.2. A root depth of 0 would divide by zero, so the
                       // top layer's content is used there.
                       sb1.grid[r][c] = depth > 0 ? ColumnWater(soil.thickness.data(), column,
                                                                layers_, 0.0, depth) /
                                                        depth
                                                  : column[1];
                       // What is stored is the suction that belongs to the mean content just
                       // computed, read with the properties of layer 1.
                       mean.grid[r][c] = soil.SuctionAtWaterContent(1, sb1.grid[r][c]);
                   }
               });
}

void unsatzonmodellklasse::ReadStoredRootZoneWater()
{
    const auto& out = settings_.gridOutputs;
    SoilGridEntry& sb1 = grids_[static_cast<std::size_t>(SoilGrid::SB1)];
    // Irrigation's first step compares the root zone's water that the soil's last step left
    // ("SB_1_grid", over that day's root depth) with its thresholds: a restart takes it from
    // the grid the earlier run wrote at its end (write code 3), when there is one; without it the
    // value above, from the state's water contents, stands in.
    std::string stored = out[kSB05].name;
    const bool restart = (readMode_ == 1 || readMode_ == 3) && !stored.empty() &&
                         MakeAbsolutePath(inputDirectory_, stored);
    // Announced before the file is looked for, so the expectation is on record even when the file
    // turns out to be absent.
    if (restart)
        statelist::Expect("SB_1_grid", stored,
                          "irrigation's first step compares the root zone's water taken from the "
                          "state's water contents with its thresholds");
    if (restart && GridFileExists(stored))
    {
        GridReadOptions o;
        // The values are read into the rows that already exist; the pool was given this grid at
        // registration, and a new allocation would not be the one it lists.
        o.allocate = false;
        ReadGrid(out[kSB05].name, sb1.grid, o);
    }
}

// --- heat transfer and drainage (36 to 39) --------------------------------------------------------

void unsatzonmodellklasse::CreateHeatAndDrainageGrids()
{
    Stack hgeo = grids_[static_cast<std::size_t>(SoilGrid::GeodeticHeads)].stack;
    const int L = layers_;
    if (heat_.active > 0 && inputs_.gwKx && inputs_.gwKy)
    {
        SoilGridEntry& f = MakeGrid(SoilGrid::FrozenSoilInGroundwater, "frozenSoilInGroundwater",
                                    "frozenSoilInGroundwater", 0, Rows::HeldHalo, true);
        ForEachRow(f.firstRow, f.lastRow,
                   [&](int r)
                   {
                       // The grid includes halo rows, but the heads are read only inside the band;
                       // halo rows keep the fill value. Heads of 500 at level 0 and 490 at level L
                       // give 10.
                       for (int c = 1; c <= domain_.ncols; ++c)
                           if (IsOwnCell(r, c) && r >= domain_.firstRow && r <= domain_.lastRow)
                               f.grid[r][c] = hgeo[r][c][0] - hgeo[r][c][L];
                   });
    }
    if (heat_.active > 0)
        MakeGrid(SoilGrid::ThawDepthTMod, "ThawDepthTMod", heat_.thawDepthGrid.name,
                 heat_.thawDepthGrid.code, Rows::HeldHalo, true);
    if (!inputs_.drainageDepth)
        return;
    const auto& q = settings_.gridOutputs[kQDRAIN];
    MakeGrid(SoilGrid::DrainageFlow, "drainage_flow", q.name, q.code, Rows::Held, true);
    SoilGridEntry& level =
        MakeGrid(SoilGrid::DrainageLevel, "drainage_level", "drainage_level", 0, Rows::Held, true);
    Grid depth = inputs_.drainageDepth;
    ForEachRow(level.firstRow, level.lastRow,
               [&](int r)
               {
                   // The depth is reduced by 0.01 before the layer is looked up, so a drain at
                   // 0.80 is searched for at 0.79.
                   for (int c = 1; c <= domain_.ncols; ++c)
                       if (IsOwnCell(r, c))
                           level.grid[r][c] = DrainageLayer(hgeo[r][c], L, depth[r][c] - 0.01);
               });
}

void unsatzonmodellklasse::PrepareHeatTables()
{
    const HeatTransferConstants& k = heat_.constants;
    // A negative entry in the soil table means that no value was given, and the constant from the
    // heat settings takes its place; zero and positive entries stay. The table itself is changed,
    // so all later readers see the completed values.
    for (int t = 1; t <= soilTable_[0].Code; ++t)
    {
        SoilEntry& soil = soilTable_[t];
        for (int l = 0; l <= soil.LayerCount; ++l)
        {
            const auto at = static_cast<std::size_t>(l);
            // Each property vector is checked against its own size, as it may be shorter than
            // LayerCount + 1 or empty; positions it lacks are skipped, not added.
            if (at < soil.DryDensity.size() && soil.DryDensity[at] < 0)
                soil.DryDensity[at] = k.dTModRhoDrySoil;
            if (at < soil.DryHeatCapacity.size() && soil.DryHeatCapacity[at] < 0)
                soil.DryHeatCapacity[at] = k.dTModCDrySoil;
            if (at < soil.DryThermalConduct.size() && soil.DryThermalConduct[at] < 0)
                soil.DryThermalConduct[at] = k.dTModLamDrySoil;
        }
        if (soil.KMinFrozenSoil < 0)
            soil.KMinFrozenSoil = k.dTModKmin;
        // A separate loop, run after the densities, heat values and KMinFrozenSoil are complete
        // for all layers, so that no head table is built from an entry still holding a negative
        // mark.
        for (int l = 0; l <= soil.LayerCount; ++l)
            soil.BuildHeadTables(l, k.dTModFactor);
    }
}
