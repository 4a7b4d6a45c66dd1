// The soil model's side of the re-infiltration partner cells (soil/frame/unsatzon_partner.h): which
// arrays travel with a cell, the preparation, the exchanges around the cell loop and the rule
// that computes a link cell only in its link's partner row.

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/process/transport.h"
#include "soil/frame/unsatzon.h"

#include <string>

namespace
{
// The grids of other modules that travel with a cell, as the pool names them, in packing order;
// the soil model's own grids and stacks and the grids it keeps follow (an array met twice
// travels once).
const char* const kPackedGridNames[] = {"albedo",
                                        "clay_depth",
                                        "baseflow",
                                        "drainage_distance",
                                        "drainage_level",
                                        "EnergyBalance",
                                        "ETR2ETP",
                                        "potential_evaporation",
                                        "real_evaporation",
                                        "FreezingDegreeDays",
                                        "frozenSoilInGroundwater",
                                        "flow_times",
                                        "gw_kolmation_1",
                                        "gw_1_colmation_frozen",
                                        "gw_1_colmation_unfrozen",
                                        "river_exfiltration",
                                        "river_infiltration",
                                        "groundwater_level",
                                        "groundwater_recharge",
                                        "groundwater_distance",
                                        "Theta_in_GWLEVEL",
                                        "HydrologicResponseUnits",
                                        "MasterHydrologicResponseUnits",
                                        "GlacierizedCells",
                                        "GlacierizedCellsOld",
                                        "infiltration_excess",
                                        "total_infiltration",
                                        "irrigation_amounts",
                                        "irrigation_codes",
                                        "kolmation",
                                        "lake_codes",
                                        "macropore_infiltration",
                                        "max_ponding_storage",
                                        "Max_Pumping",
                                        "MPIRegions",
                                        "Percolation",
                                        "ponding_storage",
                                        "rain_fraction",
                                        "drainage_flow",
                                        "DirectRunoffSiltingUp",
                                        "directflow",
                                        "interflow",
                                        "HeatFlux_Lower_Boundary_Condition",
                                        "melt_from_snowcover",
                                        "river_depth",
                                        "river_links",
                                        "river_width",
                                        "ROOTgrid",
                                        "SurfaceEvaporationResistance",
                                        "RelCellArea",
                                        "gw_storage_coeff_1",
                                        "infiltration_saturation",
                                        "SBHIGH_grid",
                                        "SB_1_grid",
                                        "SB_2_grid",
                                        "snowstorage_liquid",
                                        "slope_angle",
                                        "snowstorage_solid",
                                        "soil_types",
                                        "snow_storage_total",
                                        "number_of_substeps",
                                        "surftemp",
                                        "temperature",
                                        "tangens_beta",
                                        "DailyTemperature",
                                        "thawingDegreeDays",
                                        "ThawDepthTMod",
                                        "MeanThetaInRootZone",
                                        "T_Lower_Boundary_Condition",
                                        "AnnualTemperature",
                                        "Capillar_Uprise",
                                        "aquifer_thickness_1",
                                        "q_downext",
                                        "upperIndexSnow",
                                        "zonegrid_soilmodel",
                                        "pot_transpiration0",
                                        "real_transpiration0"};
} // namespace

std::vector<PartnerArray> unsatzonmodellklasse::PartnerArrays()
{
    std::vector<PartnerArray> a;
    const auto grid = [&](Grid g)
    {
        if (g)
            a.push_back(PartnerArray{g, nullptr, 0});
    };
    for (const char* name : kPackedGridNames)
    {
        const int e = FindGrid(name, false);
        if (e > 0)
            grid((*pool_)[e].grid);
    }
    grid(waterInputGrid_);
    for (std::size_t l = 1; l < inputs_.landuse.size(); ++l)
        for (const std::vector<Grid>* layer :
             {&inputs_.landuse, &inputs_.potTranspiration, &inputs_.realTranspiration,
              &inputs_.coverage, &inputs_.rootDepth, &inputs_.lai, &inputs_.canopyResistance,
              &inputs_.intercepResistance, &inputs_.roughness})
            if (l < layer->size())
                grid((*layer)[l]);
    for (const SoilGridEntry& e : grids_)
    {
        grid(e.grid);
        if (e.stack)
            a.push_back(PartnerArray{nullptr, e.stack, layers_});
    }
    for (const SoilGridEntry& e : snowStacks_)
    {
        grid(e.grid);
        if (e.stack)
            a.push_back(PartnerArray{nullptr, e.stack, snowLayers_});
    }
    // What the column step reads through the model's own pointers (most met above already).
    const SoilInputGrids& in = inputs_;
    for (Grid g : {in.evaporationResistance,
                   in.albedo,
                   in.potEvaporation,
                   in.realEvaporation,
                   in.slopeAngle,
                   in.soilTypes,
                   in.gwStorageCoeff,
                   in.gwKx,
                   in.gwKy,
                   in.maxPonding,
                   in.drainageDepth,
                   in.drainageDistance,
                   in.clayDepth,
                   in.snowSolid,
                   in.flowTimes,
                   in.temperature,
                   in.heatFluxLowerBoundary,
                   in.irrigationCodes,
                   in.siltingUp,
                   in.colmationFrozen,
                   in.colmationUnfrozen,
                   in.kolmation})
        grid(g);
    for (Grid g : in.potTranspiration)
        grid(g);
    for (Grid g : in.realTranspiration)
        grid(g);
    const SnowModelGrids& s = snowModelGrids_;
    for (Grid g : {s.surftemp, s.energyBalance, s.surftempOnGlacier, s.energyBalanceOnGlacier,
                   s.rainFraction, s.solid, s.liquid, s.total, s.melt, s.outflow})
        grid(g);
    for (Grid g : {permafrostThawDepth_, riverDepth_, riverWidth_, riverLinkGrid_, kolmationGrid_,
                   aquiferThickness_, gwStorageCoeffGrid_, glacierGrid_, hruGrid_, masterHruGrid_,
                   lakeCodes_, soilZoneGrid_})
        grid(g);
    for (const PreSpinUpGrid& p : preSpinUp_)
        grid(p.grid);
    return a;
}

int unsatzonmodellklasse::prepareMPIReinfiltration()
{
    if (IsActive() <= 0 || settings_.surfaceWaterInteraction < 2 || !groundwaterFlowActive_ ||
        !riverLinkGrid_ || !riverLinks_.links)
        return 0;
    // The water-input grid travels with the cells: chosen now if the driver has not yet.
    if (!waterInputGrid_)
        FindWaterInputGrid(interceptionFirst_ != 0);
    partners_ = std::make_unique<PartnerCellExchange>(riverLinks_, processNumber_,
                                                      transport::Size(), PartnerArrays());
    // The link vector is the same on every process: all of them end here alike.
    if (tracerCount_ > 0 && partners_->LinkCellCount() > 0)
        Fail(log_, errc::ReinfiltrationWithTracers,
             "prepareMPIReinfiltration() doesn't allow tracers yet");
    partners_->Allocate(log_);
    // The own cells the link processes compute: passed over in their rows.
    const std::size_t width = static_cast<std::size_t>(domain_.ncols) + 1;
    linkCellMarks_.assign((static_cast<std::size_t>(domain_.nrows) + 1) * width, 0);
    linkCellRows_.assign(static_cast<std::size_t>(domain_.nrows) + 1, 0);
    if (riverLinks_.sendLists)
        for (const std::vector<RiverLinkCell>& list : *riverLinks_.sendLists)
            for (const RiverLinkCell& cell : list)
            {
                linkCellMarks_[static_cast<std::size_t>(cell.row) * width +
                               static_cast<std::size_t>(cell.column)] = 1;
                linkCellRows_[static_cast<std::size_t>(cell.row)] = 1;
            }
    // The cell loop changes the extent of the row above the band: the model's own copy.
    partnerRowExtents_.assign(rowExtents_, rowExtents_ + domain_.nrows + 1);
    SetRowExtents(partnerRowExtents_.data());
    if (transport::IsDistributed())
        transport::Barrier();
    // One exchange there and back with poisoned buffers between: every cell keeps its values
    // and the partner rows are filled.
    ExchangePartnerCellsBefore();
    partners_->FillBuffers(-987654321.0, 123456789.0);
    ExchangePartnerCellsAfter();
    return partners_->ValueCount();
}

int unsatzonmodellklasse::ExchangePartnerCellsBefore()
{
    if (!partners_)
        return domain_.firstRow;
    const int r = domain_.firstRow - 1;
    // The exchange's wait for every message orders this process with its partners; the others
    // need not wait for it.
    partners_->Before(r, partnerRowExtents_.data());
    const bool carries = partners_->PartnerCount() > 0;
    partnerRow_ = carries ? r : -1;
    return carries ? r : domain_.firstRow;
}

void unsatzonmodellklasse::ExchangePartnerCellsAfter()
{
    if (!partners_)
        return;
    partnerRow_ = -1;
    partners_->After();
}

void unsatzonmodellklasse::PassOverOwnLinkCells()
{
    if (!partners_ || !riverLinks_.sendLists)
        return;
    // The surface flux of the own link cells into its grids, as a passed-over cell in its row
    // gets it, now from the values computed by the link's process.
    for (const std::vector<RiverLinkCell>& list : *riverLinks_.sendLists)
        for (const RiverLinkCell& cell : list)
            PassedOverCell(cell.row, cell.column);
}

bool unsatzonmodellklasse::ComputedInRow(int r, int c) const
{
    if (r == partnerRow_)
        return HasZone(r, c);
    if (!IsOwnCell(r, c))
        return false;
    // With partner rows a link cell is computed by its link's process only.
    return !partners_ || !linkCellMarks_[static_cast<std::size_t>(r) * (domain_.ncols + 1) + c];
}

void unsatzonmodellklasse::GridPosition(int r, int c, int& row, int& column) const
{
    row = r;
    column = c;
    if (r == partnerRow_ && partners_)
    {
        row = partners_->Cell(c).row;
        column = partners_->Cell(c).column;
    }
}

void unsatzonmodellklasse::CountComputedCells(bool on)
{
    computedCells_.assign(
        on ? static_cast<std::size_t>(domain_.nrows + 1) * (domain_.ncols + 1) : 0, 0);
}

void unsatzonmodellklasse::CountComputed(int r, int c)
{
    if (computedCells_.empty())
        return;
    int row = 0, column = 0;
    GridPosition(r, c, row, column);
    // Each cell is computed on one thread; the count of a cell computed twice may miss one of
    // the two increments, never both.
    ++computedCells_[static_cast<std::size_t>(row) * (domain_.ncols + 1) + column];
}
