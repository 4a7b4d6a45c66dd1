#pragma once
// unsatzonmodellklasse: the soil-water model: Richards equation over the soil layers, heat
// transport, runoff components per sub-basin.
//
// Sections read by the constructor (unsatzon_control.cpp), in this order:
//   "[unsatzon_model]"  the switch and time step (teilmodellklasse), then positional values: the
//                       method (2 fixed, 3 dynamic time step), the surface-water, pond, drainage
//                       and clay parameters, 16 statistics files, 24 grid and stack outputs, the
//                       control cell and its six point files, the sub-basin parameters in group
//                       notation (soil/frame/unsatzon_groups.h), the state-file read mode and name
//                       (soil/frame/statefile.h), with method 3 the dynamic-step settings;
//   "[heat_transfer]"   optional: switch, method and 19 constants (defaults below);
//   "[unsatzon_tuning]" optional: max_error, max_iterations;
//   "[permafrost]"      only without heat transfer and with the grids "PermafrostThawDepth",
//                       "SnowFreeDaysGrid" and "ThawCoeffPermaFrost": the reduced k_sat (m/s).
// The soil model ranks "zonegrid_soilmodel" into its own sub-basins 1..n; the driver hands these
// zone tables to irrigation, groundwater flow and the channel routing.
//
// Links given: kelsqd, kelsqi (minutes, per sub-basin 1..n), the state-file name and read mode
// (GetStorageFileName, GetStorageReadMode); owned by the soil model for its lifetime.
//
// Grids and stacks (unsatzon_grids.cpp, unsatzon_start.cpp): the model looks up the grids of other
// modules it needs, takes the layer count L of the soil table and registers every grid and stack
// it owns (SoilGrid, in that order) with its start state: read from files, partly read, or a
// hydrostatic profile above a groundwater layer.
//
// Time step (unsatzon_step.cpp, unsatzon_cell.cpp): every sub-step solves the column of every own
// cell (water sub-steps, surface input, evapotranspiration, baseflow, the iterated Richards
// solution) and books "directflow", "interflow", "baseflow" (mm per sub-step; at the step's end
// the step's water, NoteStepWater), the soil water and the groundwater table per cell. Heat
// transfer and frost (unsatzon_heat_hooks.cpp) and the layered snow pack as snow levels above
// the soil (unsatzon_snowcolumn.cpp) run in the column.
// Dump mode (unsatzon_dump.cpp) writes the columns that leave their range to dump files.
// With the layered snow model the tracers ride with the water of the snow levels too.
// Sub-basin runoff (unsatzon_zones.cpp, unsatzon_stepend.cpp): direct runoff and interflow pass
// flow-travel-time zones ("flow_times", whole steps) and a linear storage per sub-basin, baseflow
// is the area mean of the cells, and their sum reaches the channel routing in Qg on the first
// process. The statistics per step (unsatzon_statistics.cpp), the state section
// "[unsatzon_model_v2]" (unsatzon_state.cpp), the end of run (unsatzon_finish.cpp) and lakes as
// ponds (unsatzon_lakes.cpp).
//
// The constructor takes, beside the common block, the irrigation table, the three river-link
// lists and the sub-step count, and reports failures through its status (see there).

#include "soil/frame/unsatzon_groups.h"
#include "submodel/teilmod.h"
#include "tables/soil.h"

#include <array>
#include <string>
#include <vector>

#include "config/rowwork.h"
#include "soil/column/river_exchange.h"
#include "soil/column/unsatzon_column.h"
#include "soil/frame/statefile.h"
#include "soil/frame/unsatzon_partner.h"
#include "soil/frame/unsatzon_rowsums.h"
#include "soil/frame/unsatzon_stretches.h"

#include <cstdint>

#include <memory>

class IrrigationEntry;
class zonalstatistic;

// A statistics file (file name and StatisticCode) or a grid or stack output (output name and
// WriteCode) of "[unsatzon_model]".
struct SoilOutputSetting
{
    std::string name;
    int code = 0;
};

// The constants of "[heat_transfer]", with the defaults that stand without the section.
struct HeatTransferConstants
{
    double dTModLowBoundBase = 12.0;
    double dTModLapseRate = -0.007;
    double dTModCDrySoil = 800.0;
    double dTModRhoDrySoil = 1500.0;
    double dTModLamDrySoil = 0.58;
    double dTModKmin = 1e-10;
    double dTModLamWat = 0.5562;
    double dTModLamIce = 2.33;
    double dTModCWater = 4187.0;
    double dTModCIce20 = 1940.0;
    double dTModCIce0 = 2090.0;
    double dTModLatHeat = 334000.0;
    double dTModRhoWater = 1000.0;
    double dTModFactor = 1.22;
    double dTModSEForStat = 0.5;
    double dTModShortestStep = 60.0;
    double dTModLongestStep = 1800.0;
    double dTModNFactorFreezing = 1.0;
    double dTModNFactorThawing = 1.0;
};

struct HeatTransferSettings
{
    int active = 0; // the switch; 0 or below: off
    int method = 0;
    HeatTransferConstants constants;
    std::string temperatureFile; // point file of the control cell, completed with the output dir
    SoilOutputSetting statistic; // "temperstatfiles"
    SoilOutputSetting temperatureStack;
    SoilOutputSetting thawDepthGrid;
    SoilOutputSetting seStack;
};

// The values of "[unsatzon_model]" after the switch and time step.
struct SoilModelSettings
{
    // Count of statistics files and of grid or stack outputs of every method.
    static constexpr int kStatistics = 16;
    static constexpr int kGridOutputs = 24;
    static constexpr int kPointFiles = 6;

    int method = 0; // 2 finite differences with fixed step, 3 with a dynamic step
    int surfaceWaterInteraction = 0;
    int pond = 0;
    int drainage = 0;
    int clay = 0;
    double kSatClay = 0; // m/s
    double iniGwLevel = 0;
    // In the order of the section: QDRAIN, GWSTAND, GWN, SB_1, SB_2, ROOT, INFEX, POND, QD, QI,
    // QB, Qg, GWIN, GWEX, MACRO, INFILT.
    std::array<SoilOutputSetting, kStatistics> statistics;
    // In the order of the section: SB05, SB1_, WURZ, Theta, hh, hgeo, q_unten, GWSTAND, GWtheta,
    // GWN, GWLEVEL, QDRAIN, saturation, infiltration excess, QD, QI, DELTAGW, GWIN, GWEX, POND,
    // GWN-Uprise, GWN-PERCOL, MACROPORE-Infiltration, IRRIG.
    std::array<SoilOutputSetting, kGridOutputs> gridOutputs;
    int controlRow = 0; // 0 0: no control cell
    int controlColumn = 0;
    // Qbottom, Theta, hhyd, Otherdata, etr-detail, interflow; completed with the output dir.
    std::array<std::string, kPointFiles> pointFiles;
    std::string stateName;               // as read, without the process number
    double dParameterMinStep = 0;        // method 3: minimum dynamic time step, seconds
    SoilOutputSetting substepsStatistic; // method 3
    SoilOutputSetting substepsGrid;      // method 3
};

// One statistics file of the soil model: its own zone table (records 0..n) and its writer.
struct SoilStatistic
{
    std::vector<ZoneRecord> zones;
    std::unique_ptr<zonalstatistic> writer;
    std::string fileName; // completed with the output directory by the writer
    // The statistic writes lines (its code asks for a file): only then are its zones read.
    bool written = false;
};

// The statistics files of the soil model, in the order of creation (absent ones stay empty).
enum class SoilStat : int
{
    GWSTAND,
    GWN,
    SB1,
    SB2,
    ROOT,
    INFEX,
    QD,
    QI,
    QB,
    Qg,
    MACRO,
    INFILT,
    SUBSTEPS, // method 3 or more
    THAW,     // heat transfer on
    QDRAIN,   // drainage on
    POND,     // ponding on
    IMMO,     // dynamic glaciers: name of SB2 with "_immo"
    GWIN,     // groundwater flow active (second set-up step)
    GWEX,
    Count
};

// A single-point file of the control cell: its name and its row buffer. Rows are appended by
// FlushOutput; the file holds only its header line after construction.
// One flow-travel-time zone of one sub-basin and tracer: cell area entered, runoff entered
// (weighted), zone number, share of the sub-basin's area, sum of the weights entered. Five
// doubles in the layout of a ZoneRecord (travels like one).
struct FlowTimeZoneRecord
{
    double n = 0;
    double sx = 0;
    double zonenwert = 0;
    double rel = 0;
    double RelCellSum = 0;
    // Tracers: the parts of sx and RelCellSum below the grid of exact sums, on a finer grid of
    // their own (AddOnSumGrids), so that the sums are the same at every partition of the cells.
    double sxFine = 0;
    double RelCellSumFine = 0;
};

struct SoilPointFile
{
    struct Row
    {
        long date[4] = {};
        std::vector<double> values;
    };
    std::string name;
    int valuesPerRow = 0;  // v
    int rowCapacity = 0;   // R = 2097152 / (8 v + 32), at least 1
    std::vector<Row> rows; // R + 1 records, record 0 unused
    int rowsUsed = 0;
    int completeRows = 0; // the first of them, of complete model steps (MarkStepComplete)
};

// Glacier flag of one zone (sub-basin): 1 when a cell of the zone carries glacier; the sub-basin's
// Qg then already holds the snow model's glacier runoff when the soil model adds its own.
struct GlacierZoneRecord
{
    int glacier = 0;
};

// The three start-report values (m3/m2): all cells, the unglacierized and the glacierized parts.
struct SoilStartReport
{
    double all = 0, unglacierized = 0, glacierized = 0;
};

// The grids and stacks the soil model registers, in the order of their table. Rows: "held" is
// the process's band; "halo" widens a band by one row on each side (not beyond 1 and nrows);
// "lakes" grids are those the lakes read on the first process (routing/channel/lake_model.cpp):
// there they also hold the lake cells of the other processes' bands (Rows::HeldAndLakeCells).
enum class SoilGrid : int
{
    GroundwaterDistance, // m, 0 at the surface, negative below; halo
    PondingStorage,      // mm; lakes, halo; only with "max_ponding_storage"
    GeodeticHeads,       // stack, m: level 0 surface, level k bottom of layer k
    Theta,               // stack, m3/m3
    HydraulicHeads,      // stack, m
    TLowerBoundary,      // degC; heat transfer on and not given
    SoilTemperature,     // stack, degC; heat transfer on
    Baseflow,            // lakes
    GroundwaterLevel,    // layer index
    ThetaInGwLevel,      // m3/m3
    QDown,               // stack
    SoilSE,              // stack; heat transfer on
    QDownExt,            // lakes; registered with L levels and no stack
    SB1,                 // root-zone water content
    MeanThetaInRootZone, // with an irrigation table: suction (m) at SB1
    IrrigationAmounts,   // irrigation table
    MaxPumping,          // irrigation table
    SBLow,               // irrigation table: water content at the dry suction limit
    SBHigh,              // irrigation table: at the wet suction limit
    ETR2ETP,             // irrigation table; borrowed when another module registered it
    GWTableExtern,
    Balance,
    TangensBeta, // slope in radians ("tangens_beta" as named)
    SB2,
    MacroporeInfiltration,
    NumberOfSubsteps, // method 3
    Root,
    GroundwaterRecharge,
    CapillarUprise,
    Percolation,
    Directflow,
    Interflow,
    InfiltrationExcess,
    TotalInfiltration,
    InfiltrationSaturation,
    FrozenSoilInGroundwater, // heat transfer with both aquifer-1 conductivity grids; halo
    ThawDepthTMod,           // heat transfer on; halo
    DrainageFlow,            // drainage
    DrainageLevel,           // drainage: layer index of the drainage depth
    // Second set-up step (InitTracerGrids), groundwater flow active.
    RiverInfiltration, // "river_infiltration", mm
    RiverExfiltration, // "river_exfiltration", mm
    DrainableWater,    // "drainable_water", m: what the column could give as baseflow
    Count
};

// One grid or stack of the soil model: its data, its pool position (negative: borrowed from
// another module) and the rows it covers (those of its pool entry). On the first process a grid
// the lakes read holds beyond them the rows of the other processes' lake cells, in a block of
// their own (lakeRows, row after row of columns 0..ncols; only the lake cells are used).
struct SoilGridEntry
{
    Grid grid = nullptr;
    Stack stack = nullptr;
    int index = 0;
    int firstRow = 0;
    int lastRow = 0;
    bool owned = false;
    std::vector<double> lakeRows;
};

// Per tracer and sub-basin 0..n (entry 0 unused), tracer 0 water in mm per step, tracers 1..nt
// concentrations: one of the runoff arrays Qg, QD, QI, QBb, QDd, QIi.
class RunoffArray
{
  public:
    void Allocate(int tracers, int subBasins);
    void Release();
    double** Data() { return rows_.empty() ? nullptr : pointers_.data(); }

  private:
    std::vector<std::vector<double>> rows_;
    std::vector<double*> pointers_;
};

// What the soil model keeps per tracer for its second set-up step.
struct SoilTracer
{
    std::vector<ZoneRecord> zones; // copy of the zone table; also the initial-baseflow sums
    // The step's sums of the baseflow's tracer (weights, tracer, water) per sub-basin, exact in
    // any order; handed to zones at the step end.
    TracerZoneSums baseflowSums;
    std::unique_ptr<zonalstatistic> statistic;
    std::string statisticFile;
    std::string stackFile;
    SoilGridEntry stack;        // "concstor_tracer_<t>_<name>", levels 1..L, and its grid
    Grid input = nullptr;       // input concentration, borrowed
    Grid siltingFlux = nullptr; // "concflux_tracer_<t>_SiltingUpModel", borrowed or null
    // With the surface routing in surface-storage mode: the concentration of the water it left
    // on the land ("concstor_tracer_<t>_SiltingUpModel", borrowed), which returns to the
    // surface with that water at the next sub-step; null otherwise.
    Grid landStorage = nullptr;
    Grid groundwater = nullptr; // "concstor_tracer_<t>_layer_1_groundwater_flow", borrowed
    // Layered snow: the concentration of the precipitation (rain and new snow), the grid the
    // snow model reads ("concflux_tracer_<t>_irrigation" or "_input"), borrowed or null.
    Grid precipitation = nullptr;
    SoilGridEntry concQD, concQI; // "_CONC_QD_<t>_", "_CONC_QI_<t>_"
    // Without groundwater flow: the tracer the baseflow drew out of the column in the sub-step
    // (mm x concentration over the column's area, for both kinds of tracer), "_CONC_QB_<t>_".
    SoilGridEntry concQB;
    // With an irrigation table: the concentration of the water a pump draws from the column
    // (the layers of "Max_Pumping" mixed in the shares each gives), which irrigation from
    // groundwater carries to the surface, "concpump_tracer_<t>_<name>".
    SoilGridEntry pumped;
    // Layered snow: "concstor_tracer_<t>_layered_snow", the amounts in the snow levels 1..nsnow
    // (mm times the concentration) and in level 0 the amount the step's release carries (the
    // snow model moves them with its changes of the pack); written like the tracer's stack (its
    // grid code) and read at a restart. snowFlux: the snow model's outflow concentration
    // ("concflux_tracer_<t>_snow_model", borrowed; null without the snow model's tracers).
    SoilGridEntry snowStack;
    Grid snowFlux = nullptr;
    // Under groundwater flow: the tracer the recharge carried into the aquifer less what the
    // aquifer's water took into the column and to the surface, since the run's start (mm x
    // concentration over the cell), "<short name>aqex.<grid extension>".
    SoilGridEntry aquiferExchange;
    // The tracer's budget of the column (the soil layers and the surface water), sums since the
    // run's start in mm x concentration over the column's area, written with the tracer's grid
    // code: what left with the evaporating water (transpiration, soil evaporation and the
    // surface water serving transpiration; an "evaporating" tracer only),
    // "<short name>soet.<grid extension>"; what the column handed on as direct runoff,
    // interflow and baseflow, as the flow-travel-time zones and the routing take it,
    // "<short name>soro"; and what decayed, "<short name>sodc" (a decaying tracer only).
    SoilGridEntry etSink, handedOn, decayed;
    // With an irrigation table: what irrigation pumped out of the column's layers with the
    // water it drew from the groundwater, sums since the run's start in mm x concentration over
    // the column's area, "<short name>sopu.<grid extension>".
    SoilGridEntry pumpedSink;
    double decayFactor = 1.0;             // per soil sub-step
    std::unique_ptr<SoilPointFile> point; // control cell on this process
    // On the first process, per sub-basin 0..n, the tracer's way from the flow-travel-time zones
    // to the routing (mm x concentration over the sub-basin): since the run's start what reached
    // the linear storages, the baseflow's tracer and what the sub-basin's runoff handed to the
    // routing; and after the last step what the zones 2.. still hold (all processes' cells).
    // (zonesPending: this step's parts of the zones' tracer per sub-basin, two each).
    std::vector<double> zoneArrived, baseflowTracer, toRouting, zonesHeld, zonesPending;
    std::string shortName, zoneBudgetFile; // the tracer's name and its zones' budget file
};

// Grids of other modules the soil model reads (borrowed rows; null when absent).
struct SoilInputGrids
{
    // Per land-use layer 1..n (element 0 unused): "landuse", "root_depth", ...
    std::vector<Grid> landuse, rootDepth, coverage, lai, canopyResistance, intercepResistance,
        roughness;
    std::vector<Grid> potTranspiration, realTranspiration; // layers 0..n
    Grid evaporationResistance = nullptr, albedo = nullptr, potEvaporation = nullptr,
         realEvaporation = nullptr, slopeAngle = nullptr, soilTypes = nullptr;
    Grid gwStorageCoeff = nullptr, gwKx = nullptr, gwKy = nullptr; // aquifer 1, optional
    Grid maxPonding = nullptr;                                     // mm after conversion
    Grid drainageDepth = nullptr, drainageDistance = nullptr, clayDepth = nullptr;
    Grid snowSolid = nullptr, flowTimes = nullptr;
    Grid temperature = nullptr, heatFluxLowerBoundary = nullptr;
    int heatFluxBoundary = 0;
    Grid irrigationCodes = nullptr;
    Grid siltingUp = nullptr;
    int siltingUpFlag = 0; // 0 "DirectRunoffSiltingUp", 1 "SurfStorSiltingUp"
    Grid colmationFrozen = nullptr, colmationUnfrozen = nullptr, kolmation = nullptr;
};

// "[LayeredSnowModel]": the switch, eight values and the outputs of the ten snow stacks and
// grids (name and WriteCode, in the order of SnowStack).
struct LayeredSnowSettings
{
    int active = 0; // above 0: on (needs heat transfer)
    int method = 0;
    double maxDensity = 0, maxDensity2 = 0;
    double tOffsetFreshSnow = 0;    // K, handed to the snow model
    double drainageDensitySnow = 0; // layer hydraulics of the snow levels
    double waterHoldingCapacity = 0.1;
    double seEffectiveness = 0;
    double seEffectivenessSoil = 1.0;
    std::array<SoilOutputSetting, 10> outputs{};
};

// The snow stacks of the layered snow model (levels 0..NumberOfSnowLayers; level s is column
// index s - NumberOfSnowLayers), in the order of their output lines; "upperIndexSnow" is a grid.
enum class SnowStack : int
{
    Solid,           // "SnowWaterEquivalentSolid", mm; level 0 the sum
    Liquid,          // "SnowWaterEquivalentLiquid", mm; level 0 the sum
    Temperature,     // "Temperature_Stack_Snow", degC (heat transfer on)
    Theta,           // "theta_Snow"
    HydraulicHeads,  // "hydraulic_heads_Snow", m
    GeodeticHeights, // "geodetic_height_Snow", m
    QDown,           // "q_down_Snow", m/s
    Thickness,       // "SnowLayerThickness", m
    Density,         // "SnowDensity", t/m3
    UpperIndex,      // grid "upperIndexSnow"
    Count
};

// Grids of the snow model the layered snow levels use (borrowed; null when absent).
struct SnowModelGrids
{
    Grid surftemp = nullptr, energyBalance = nullptr, surftempOnGlacier = nullptr,
         energyBalanceOnGlacier = nullptr, rainFraction = nullptr, solid = nullptr,
         liquid = nullptr, total = nullptr, melt = nullptr, outflow = nullptr;
};

class unsatzonmodellklasse : public teilmodellklasse
{
  public:
    // Reads the sections above. error is set to 0 at the start; an error code raised after the
    // base set-up is stored in it (any other exception as errc::ConstructionFailed) and the
    // constructor returns: the driver throws it. Failures of the base set-up (section missing,
    // 17) leave the constructor directly. riverLinks (the cell partition's three lists; null:
    // none) is kept for prepareMPIReinfiltration.
    unsatzonmodellklasse(int& error, DiagnosticsLog* log, const SubmodelSettings& settings,
                         IrrigationEntry* irrigationTable, const RiverLinkLists* riverLinks,
                         int subSteps);

    // --- values read, for the soil model's later set-up and its tests --------------------------
    const SoilModelSettings& Settings() const { return settings_; }
    const SubBasinTable& SubBasins() const { return subBasins_; }
    const HeatTransferSettings& HeatTransfer() const { return heat_; }
    const SolverTuning& Tuning() const { return tuning_; }
    double ReducedKsat() const { return reducedKsat_; }
    Grid PermafrostThawDepth() const { return permafrostThawDepth_; }
    int VegetationLayers() const { return vegetationLayers_; }
    // L: the largest layer count of the soil types; every stack has the levels 0..L.
    int Layers() const { return layers_; }
    const SoilGridEntry& GridOf(SoilGrid g) const { return grids_[static_cast<std::size_t>(g)]; }
    const SoilInputGrids& Inputs() const { return inputs_; }
    // Statistics file, null when absent.
    zonalstatistic* Statistic(SoilStat s) const
    {
        return statistics_[static_cast<std::size_t>(s)].writer.get();
    }
    // Point files of the control cell (hhyd, otherdata, theta, q_bottom, etr, interflow and with
    // heat transfer the temperatures); empty on processes that do not own the control cell.
    const std::vector<SoilPointFile>& PointFiles() const { return pointFiles_; }
    // The options text passed to the progress line ("+ft,+ir,..."); at most 29 characters.
    const std::string& ConfigTag() const { return configTag_; }
    // Glacier flags per zone 0..n; empty without glacier grids.
    const std::vector<GlacierZoneRecord>& GlacierZones() const { return glacierZones_; }
    // The water (mm per unglacierized area) the column of own cell (r, c) gives the groundwater
    // flow model in the next sub-step at the rate that model has already computed and moved on
    // to its other cells (negative: takes from it); 0 without the groundwater flow model. The
    // glaciers' yearly change of area comes between the rate and its draw: the ground the ice
    // covers then gives its share of the rate out of the water the ice takes.
    double PendingAquiferDraw(int r, int c) const;
    // Marks sub-basin k (1..n) as glacierized: its Qg then holds the snow model's glacier runoff,
    // to which the step end adds the soil's own (a glacier formed during the run).
    void MarkGlacierZone(int k)
    {
        if (k > 0 && static_cast<std::size_t>(k) < glacierZones_.size())
            glacierZones_[static_cast<std::size_t>(k)].glacier = 1;
    }
    const SoilStartReport& StartReport() const { return startReport_; }
    // Whether the first time step sets the soil temperatures (computed start state with heat).
    bool SetsStartTemperatures() const { return setStartTemperatures_; }

    // The soil model's zone tables (in place of the configuration's): index table zone code
    // 0..highest -> sub-basin, records 0..n, n and the highest code. Empty when off.
    const std::vector<int>& SoilZoneIndex() const { return soilZoneIndex_; }
    std::vector<ZoneRecord>& SoilZoneRecords() { return soilZoneRecords_; }
    int SoilZoneCount() const { return soilZoneCount_; }
    int SoilMaxZoneCode() const { return soilMaxZoneCode_; }

    // --- links to the other sub-models ----------------------------------------------------------
    // Recession constants per sub-basin 1..n, minutes; null when off.
    double* GetKelsqd();
    double* GetKelsqi();
    // Name of this process's state file ("<name>_<process>", no directory); null when off.
    const char* GetStorageFileName();
    // The state-file read mode (soil/frame/statefile.h, StateReadPlanFor).
    int GetStorageReadMode() const { return readMode_; }
    // The state files of the run this one continues (soil/frame/statefile.h, FindStateFileSet), in
    // the input directory; found at the first call, which fails when they do not form one run's
    // state. Not collective: every process reads the records itself.
    const StateFileSet& StateFiles();
    // The name of the state files without the process number.
    const std::string& StorageFileBaseName() const { return settings_.stateName; }

    bool IsHeatTransferActive() { return IsActive() > 0 && heat_.active > 0; }
    bool IsLayeredSnowActive() { return layeredSnow_.active > 0; }
    const SoilEntry* GetSnowLayerTable()
    {
        return snowTable_.empty() ? nullptr : snowTable_.data();
    }
    double GetFreshSnowTemperatureOffset() { return layeredSnow_.tOffsetFreshSnow; }
    // Runoff arrays per tracer and sub-basin (mm per step); null when off.
    // Null when off; when the array (or its tracer-0 row) is missing: code 57.
    double** GetQBb();
    double** GetQg();
    double** GetQD();
    double** GetQI();
    // Index 1..n; null when off or without groundwater flow.
    RiverExchangeRecord* GetRiverExchangeRecords();
    // The surface routing on (1) or off; on, in surface-storage mode, binds each tracer's
    // landStorage (unsatzon_runoff.cpp).
    void SetSurfaceRoutingActive(int active);
    void SetGroundwaterFlowActive(int active) { groundwaterFlowActive_ = active; }
    // Second set-up step (unsatzon_runoff.cpp): tracers, river grids, the runoff arrays and the
    // initial baseflow. error 0 or the failure's code (103 for one that is no code).
    void InitTracerGrids(int& error, int tracerCount, TracerEntry* table,
                         StatisticRegistry& registry, int capacity) override;
    void ReleaseTracerGrids() override;
    const std::vector<SoilTracer>& SoilTracers() const { return soilTracers_; }
    // --- re-infiltration partner cells (unsatzon_partner_cells.cpp) ----------------------------
    // With the surface-water interaction at 2 or more, the groundwater flow model coupled and
    // "river_links" present, the cells of every river link are computed in link order by the
    // link's process in its partner row (soil/frame/unsatzon_partner.h); no link cell is computed
    // in its own row. Collective: every process calls it once after InitTracerGrids. Returns the
    // values per cell exchanged (0: no partner rows). Tracers with any link cell: code
    // errc::ReinfiltrationWithTracers on every process.
    int prepareMPIReinfiltration();
    // The partner exchange (null without partner rows) and the grid row of the partner cells
    // during the cell loop.
    const PartnerCellExchange* Partners() const { return partners_.get(); }
    // Test aid: counts per cell (index r * (ncols + 1) + c, grid position) how often the column
    // step computed it since the counter was switched on.
    void CountComputedCells(bool on);
    const std::vector<int>& ComputedCells() const { return computedCells_; }

  private:
    std::vector<PartnerArray> PartnerArrays();
    // Before the cell loop: the first row of the loop (the row above the band when it carries
    // partner cells). After it: the results back to the owners.
    int ExchangePartnerCellsBefore();
    void ExchangePartnerCellsAfter();
    void PassOverOwnLinkCells();
    // Whether the cell is computed in row r of the cell loop, and its grid position.
    bool ComputedInRow(int r, int c) const;
    void GridPosition(int r, int c, int& row, int& column) const;
    void CountComputed(int r, int c);
    std::unique_ptr<PartnerCellExchange> partners_;
    std::vector<RowExtent> partnerRowExtents_; // the model's own copy, rows 0..nrows
    int partnerRow_ = -1;                      // during the cell loop only, else -1
    std::vector<int> computedCells_;
    std::vector<char> linkCellMarks_; // own cells of the send lists, index r * (ncols + 1) + c
    std::vector<char> linkCellRows_;  // rows 0..nrows holding own cells of the send lists
    // Whether row r holds an own cell of the send lists, whose results come back after the loop.
    bool HoldsOwnLinkCells(int r) const
    {
        return !linkCellRows_.empty() && linkCellRows_[static_cast<std::size_t>(r)] != 0;
    }

  public:
    // --- heat transfer: start temperatures and the temperature pre-spin-up ---------------------
    // (unsatzon_heat_start.cpp, unsatzon_prespinup.cpp)
    // One step of the temperature pre-spin-up: adds the step's air temperature to the day and
    // the period; at the day's end the day's mean to the degree days. The first call takes the
    // grids "FreezingDegreeDays", "thawingDegreeDays", "DailyTemperature", "AnnualTemperature"
    // (an existing one is used and zeroed in own cells, a missing one made). Nothing when the
    // model is off; code 1040 without heat transfer or "temperature", 12 when the pool is full.
    void PreSpinUpStep(const ModelDate& date);
    // Sets the soil temperature profiles from the TTOP estimate and the geothermal gradient,
    // writes the three degree-day grids and "Soil_Temperature_Stack", releases the grids it made
    // and clears the start-temperature flag. Collective (the writes gather).
    void PreSpinUpFinish();
    // The start temperatures of the first StepStart with heat transfer: the soil profiles when
    // they are pending (linear from the air to the lower boundary temperature), which clears the
    // flag. Runs a parallel row loop; call outside parallel regions.
    void InitialiseStartTemperatures();
    // The layered snow model (unsatzon_snowsetup.cpp): its values, the table of snow types
    // (entries 0..n, entry 0 the header), the number of snow layers and its stacks.
    const LayeredSnowSettings& LayeredSnow() const { return layeredSnow_; }
    int NumberOfSnowLayers() const { return snowLayers_; }
    const SoilGridEntry& SnowStackOf(SnowStack s) const
    {
        return snowStacks_[static_cast<std::size_t>(s)];
    }
    bool SnowTemperatureInitPending() const { return snowTemperatureInitPending_; }
    // Tracer t's amounts in the snow levels of an own cell (level 0 the release's of the step,
    // SoilTracer::snowStack), for the checks of the tracer balance; null without tracers in a
    // layered pack.
    double* SnowTracerAmounts(int t, int r, int c)
    {
        return t >= 1 && t <= TracerCount() &&
                       soilTracers_[static_cast<std::size_t>(t)].snowStack.stack
                   ? SnowTracerLevels(t, r, c)
                   : nullptr;
    }
    // Whether the soil model writes its state section at model end (active, final output on).
    bool WritesStorageContent() { return IsActive() > 0 && FinalOutput() == 1; }
    // --- sub-basin runoff, statistics per step, state section, end of run, lakes ----------------
    // (unsatzon_zones.cpp, unsatzon_statistics.cpp, unsatzon_stepend.cpp, unsatzon_state.cpp,
    // unsatzon_finish.cpp, unsatzon_lakes.cpp)
    //
    // Flow-travel-time zones: maxzeit per sub-basin and the zone records [tracer][sub-basin]
    // [zone 0..maxzeit]. Collective: every process calls it (InitTracerGrids does).
    void ComputeFlowTravelTimeZones();
    // Step start (its zone and statistics steps): zone z - 1 takes zone z; the step's sums reset.
    void AdvanceFlowTimeZones();
    void ResetStepStatistics();
    // Step start, with dynamic glaciers and the "_immo" statistic or tracers: the glacier shares
    // the soil stands beside, taken at the first step of a run.
    void NoteGlacierShares();
    // Step end, after the snow model's step end: the soil water the glaciers' change of area in
    // this step (their yearly evaluation) freed (+) or covered (-), booked into this step's
    // "_immo" statistic, so that a run that ends with the evaluation holds all of it; the
    // column's tracers rescaled so that their amount over the cell stays.
    void BookGlacierResizing();
    void ScaleColumnTracers(int r, int c, double factor);
    // Sub-step end, after the cell loop: fills the zones and the statistics from the cells'
    // runoff grids (one parallel pass, per-row partial sums added in row order), then appends
    // the control cell's rows.
    void AccumulateSubStep();
    // The same sums in two halves around rows filled elsewhere (FillCellRow): the partial sums
    // made ready, and merged in row order into the zones and the statistics.
    void PrepareSubStepSums();
    void MergeSubStepSums();
    // Whether the sub-step's sums are taken in the column loop, each row right after its cells
    // (where nothing between the loop and the sums changes a cell they read), or in a pass of
    // their own after it: the same sums to the bit either way. On by default.
    void SetSumsInColumnLoop(bool on) { sumsInColumnLoop_ = on; }
    // The computed cells per stretch of the column loop (soil/frame/unsatzon_stretches.h):
    // stretches of a few cells put a row's cells on several threads. The same results at any size.
    void SetColumnStretchCells(int cells) { columnStretches_.SetStretchCells(cells); }
    void AppendControlPointRows(const ModelDate& date);
    // River exchange records (no array: nothing). Broadcast at step start; the sub-step's water
    // taken moved into the step total after each sub-step; at step end the totals summed into the
    // first process. Broadcast and reduction are collective.
    void BroadcastRiverExchangeRecords();
    void ResetZonalAccumulators();
    void ReduceRiverExchangeRecords();
    // Step end: reductions, QD, QI, QBb, Qg on the first process, statistics lines, tracers.
    // Collective.
    void StepEnd(const ModelDate& date);
    void ReduceRunoffRecords();
    void ComputeSubBasinRunoff();
    // First process: the run sums of the tracers' way to the routing (SoilTracer::zoneArrived..).
    void BookRunoffTracers();
    // First process, at the run's end: "<tra>zbudget.<ext>", the tracers' run sums and storages
    // of the flow-travel-time zones and linear storages, per sub-basin.
    void WriteZoneTracerBudgets();
    void StoreStepStatistics(const ModelDate& date);
    void TracerStepEnd(const ModelDate& date);
    // The zones of sub-basin i (1..n) of tracer t: direct runoff or interflow.
    std::vector<FlowTimeZoneRecord>& FlowTimeZones(bool interflow, int t, int i);
    const std::vector<double>& MaxZeit() const { return maxzeit_; }
    double** GetQDd() { return qdd_.Data(); }
    double** GetQIi() { return qii_.Data(); }
    // The zone records of a statistic (0..n), empty when absent.
    std::vector<ZoneRecord>& StatisticZones(SoilStat s)
    {
        return statistics_[static_cast<std::size_t>(s)].zones;
    }
    // State section "[unsatzon_model_v2]": written into file, opened by the state-file assembly
    // (soil/frame/statefile.h) in the mode the writer order gives; read at the set-up with read
    // mode 1.
    void WriteStorageContent(std::FILE* file);
    void ReadStorageContent();
    // Reads one "%lf" of the open section and compares it with current (relative 1e-5; a stored
    // 0 only against 0). A mismatch: StorageValueMismatch.
    void CheckStorageValue(double current, const std::string& check);
    [[noreturn]] void StorageValueMismatch(const std::string& check, double current, double stored);
    // Writes every buffered line of the point files and statistics.
    void FlushOutput();
    // The driver's mark at the end of every complete model step, and after a step that failed:
    // the control cell's point files receive the rows of the complete steps only, without
    // messages (the statistics are kept by the driver through zonalstatistic).
    void MarkStepComplete();
    void KeepCompleteRows();
    // Appends rows 1..count of a point-file buffer with the values first..last (last 0: the
    // layers) to the file, sets count to 0 (code 65 when it cannot be opened).
    void WriteBufferToFile(const std::string& name, int& count,
                           std::vector<SoilPointFile::Row>& rows, int first, int last);
    void WriteStatisticBuffer(SoilPointFile& p, int first, int last);
    // Every point file of the control cell (process that owns it), in their order.
    void FlushPointFiles();
    // Calls f(file) for every point file of the control cell.
    template <class F> void ForEachPointFile(F&& f);
    // Model end: the end-of-run notes (final output on), statistics finished in order, release.
    // The state section is written before, by the driver's assembly. Collective (four sums).
    void FinishModel();
    // Lakes as ponds, at the end of the construction: section "[lake_model]".
    void InitLakes(const std::string& section);
    int LakeModelActive() const { return lakeModelActive_; }
    Grid LakeCodes() const { return lakeCodes_; }
    // The codes of "lake_codes" whose cells the channel routing keeps as a lake: the ponding
    // water of those cells is the lake's, with no "max_ponding_storage" cap (the lake's level
    // and outflow follow from its whole volume).
    void SetRoutedLakeCodes(const std::vector<int>& codes);
    // Frees the grids and stacks the soil model owns.
    ~unsatzonmodellklasse() override;

  private:
    // Constructor steps after the base set-up (unsatzon.cpp, unsatzon_control.cpp).
    void SetUp(const SubmodelSettings& settings);
    void SwitchOff();
    void RankZones();
    void ReadModelSection();
    void ReadOutputSettings();
    void ReadControlCell();
    void CheckControlCell();
    void CheckMethod();
    void ReadStorageSettings();
    void ReadDynamicStepSettings();
    void ReadOptionalSections();
    void ReadHeatTransfer();
    void ReadPermafrost();
    void CloseControl();
    void ReopenControl();
    // Grids and stacks (unsatzon_grids.cpp, unsatzon_start.cpp), in the order of construction.
    void BuildGrids();
    void LookUpInputs();
    // Heat transfer, silting-up and river-bed colmation grids.
    void LookUpCouplingInputs();
    void ConvertMaxPonding();
    void FindLayerCount();
    void CreateStateGrids();
    void CreateResultGrids();
    void CreateIrrigationGrids();
    // The irrigation thresholds (SBLOW_grid, SBHIGH_grid) and the root zone's water (SB_1_grid
    // and its suction) of the own cells, from the start's water contents.
    void StartIrrigationCells(SoilGridEntry& low, SoilGridEntry& high);
    // A restart's root-zone water as the earlier run wrote it at its end, when it did.
    void ReadStoredRootZoneWater();
    void CreateHeatAndDrainageGrids();
    void PrepareHeatTables();
    void ReadState();
    void ComputeState();
    void ComputeColumns(bool readDistance);
    void MakeLowerTemperatureBoundary();
    void ComputeGeodeticHeads(bool allColumns);
    void CheckStackLevels(int levels, const std::string& name);
    // The water contents read (stack "theta", file name) against each own cell's soil: every
    // layer from 0 to its saturated content (a frozen layer holds less liquid water than its
    // residual content), else errc::StateValueOutOfRange naming the file, the cell, the layer
    // and the value (the first such cell in row order).
    void CheckStateWaterContents(const std::string& name);
    // Makes (or reads, with fromFile) and registers one grid or stack of the table; "fill"
    // grids get 0 in own cells and nodata in the other held cells.
    // Rows: the band, or the band widened by the halo; the "AndLakeCells" kinds are the grids
    // whose lake cells the lakes gather to the first process, read and scatter back. There,
    // with a "lake_codes" grid, they also hold the rows of the lake cells beyond the band
    // (SoilGridEntry::lakeRows); the pool entry, and so the sums of the output, cover the band.
    enum class Rows
    {
        Held,
        HeldHalo,
        HeldAndLakeCells,
        HeldHaloAndLakeCells
    };
    SoilGridEntry& MakeGrid(SoilGrid g, const std::string& identifier, const std::string& fileName,
                            int writeCode, Rows rows, bool fill);
    SoilGridEntry& MakeStack(SoilGrid g, const std::string& identifier, const std::string& fileName,
                             int writeCode, bool fill);
    SoilGridEntry& ReadGridFile(SoilGrid g, const std::string& identifier,
                                const SoilOutputSetting& setting, Rows rows);
    SoilGridEntry& ReadStackFile(SoilGrid g, const std::string& identifier,
                                 const SoilOutputSetting& setting);
    void RegisterEntry(SoilGridEntry& e, const std::string& identifier, const std::string& fileName,
                       int writeCode, int levels);
    void RowRange(Rows rows, int& first, int& last) const;
    // On the first process, the "lake_codes" grid (every row) when grids of the kind hold lake
    // cells beyond their band; else none.
    Grid LakeCellsBeyondBand(Rows rows);
    // Gives the grid, on the first process, the rows beyond its entry's rows that hold cells
    // of lakes ("lake_codes" not nodata), in e.lakeRows: a lake cell takes the grid's value
    // where the grid holds its row, else nodata (no cell of the first process); then the grid
    // lets go of every other row beyond its entry's (those of a read of all rows).
    void HoldBandAndLakeCells(SoilGridEntry& e, Rows rows);
    bool IsOwnCell(int r, int c) const;
    bool HasZone(int r, int c) const;
    // The soil type (table position) of a cell.
    const SoilEntry& SoilOf(int r, int c) const;
    void ReleaseGrids();
    // Statistics, point files, options text, glacier flags and the start report
    // (unsatzon_report.cpp).
    void CreateStatistic(SoilStat id, const SoilOutputSetting& setting, const char* title,
                         int decimals);
    void CreateStatistics();
    void CreateConditionalStatistics();
    void ClaimPointFiles();
    void CreatePointFiles();
    void CreatePointFile(const std::string& name, const std::string& header, int values,
                         const std::string& fatalText);
    bool OwnsControlCell() const;
    void BuildConfigTag();
    void SetUpGlaciers();
    void WriteStartReport();
    void BindHydrologicResponseUnits();
    std::string ModelLogName(int process) const;
    // Second set-up step (unsatzon_runoff.cpp).
    void SetUpRunoff(int tracerCount, TracerEntry* table);
    void SetUpTracer(int t, const TracerEntry& entry);
    void MakeTracerStack(SoilTracer& tr, int t, const TracerEntry& entry);
    void MakeTracerPointFile(SoilTracer& tr, const TracerEntry& entry);
    void MakeTracerStatistic(SoilTracer& tr, int t, const TracerEntry& entry);
    void MakeTracerSinks(SoilTracer& tr, int t, const TracerEntry& entry);
    void SetUpGroundwaterFlow();
    void TracerConcentrationsAtTable();
    void InitialBaseflow();
    SoilGridEntry MakeTracerGrid(const std::string& identifier, int writeCode,
                                 const std::string& fileName = "");
    double** RunoffGetter(RunoffArray& a, const char* name);

    // Reads one value or pair under its description (code 17 when it does not convert).
    void Value(const char* format, ControlTarget target, const std::string& description);
    void Pair(SoilOutputSetting& setting, const std::string& description);
    void GridOutput(SoilOutputSetting& setting, const std::string& nameText,
                    const std::string& codeText);
    // "<control file>, line N, <section>": the place of the value the last read took.
    std::string PlaceRead(const std::string& section);
    // The value the last read took in the range of the table's entry (tables/value_ranges.h):
    // errc::ParameterRange naming the place.
    void CheckRead(const std::string& section, const std::string& where, double value);

    SoilModelSettings settings_;
    SubBasinTable subBasins_;
    HeatTransferSettings heat_;
    SolverTuning tuning_;
    double reducedKsat_ = 1e-9;          // m/s, "[permafrost]"
    Grid permafrostThawDepth_ = nullptr; // borrowed from the pool; only when "[permafrost]" is read
    int vegetationLayers_ = 1;
    std::string stateFileName_;             // "<name>_<process>"
    IrrigationEntry* irrigation_ = nullptr; // borrowed
    RiverLinkLists riverLinks_;             // the lists are borrowed

    int layers_ = 0; // L
    std::array<SoilGridEntry, static_cast<std::size_t>(SoilGrid::Count)> grids_{};
    SoilInputGrids inputs_;
    bool setStartTemperatures_ = false;

    StatisticRegistry* registry_ = nullptr; // borrowed
    int groundwaterFlowActive_ = 0;
    int surfaceRoutingActive_ = 0;
    bool runoffSetUp_ = false;            // InitTracerGrids ran
    std::vector<SoilTracer> soilTracers_; // 0..nt, 0 unused
    RunoffArray qg_, qd_, qi_, qbb_, qdd_, qii_;
    std::vector<RiverExchangeRecord> riverRecords_; // 0..n, groundwater flow only
    Grid riverDepth_ = nullptr, riverWidth_ = nullptr, riverLinkGrid_ = nullptr,
         kolmationGrid_ = nullptr, aquiferThickness_ = nullptr, gwStorageCoeffGrid_ = nullptr;
    // The water the aquifer's tracers are mixed in under each cell (mm; the groundwater flow
    // model's, with tracers only): the recharge adds to it, the water given to the column leaves.
    Grid aquiferTracerWater_ = nullptr;
    std::array<SoilStatistic, static_cast<std::size_t>(SoilStat::Count)> statistics_;
    std::vector<SoilPointFile> pointFiles_;
    std::string configTag_;
    std::vector<GlacierZoneRecord> glacierZones_;
    Grid glacierGrid_ = nullptr; // borrowed
    // Dynamic glaciers, per own cell (rows firstRow..lastRow, columns 0..ncols): the glacier share
    // at the soil's previous step end (empty before the first step); the per-row sums of the
    // water a change of the share moves, per sub-basin; the sub-steps summed in this step.
    std::vector<double> glacierShareSeen_;
    RowPartialSums resizingSums_;
    int subStepsSummed_ = 0;
    // Per own cell (rows firstRow..lastRow, columns 0..ncols), m/s: the baseflow rate the step's
    // first sub-step applied and the sum of the later sub-steps' rates less it; the step's
    // sub-steps so far (NoteAquiferRates).
    std::vector<double> aquiferRateFirst_, aquiferRateLater_;
    int aquiferSubStep_ = 0;
    // The grids of the water a sub-step moves (StepWaterGrids) and, per grid and own cell (rows
    // firstRow..lastRow, columns 0..ncols), mm: the water of the step's sub-steps before the
    // current one; the step's sub-steps so far (NoteStepWater).
    std::vector<SoilGrid> stepWaterGrids_;
    std::vector<double> stepWaterEarlier_;
    int stepWaterSubStep_ = 0;
    SoilStartReport startReport_;
    int spinUp_ = 0;
    const std::vector<HruRecord>* hruList_ = nullptr;
    Grid hruGrid_ = nullptr, masterHruGrid_ = nullptr; // borrowed

    // --- sub-basin runoff, statistics per step, state section, end of run, lakes ----------------
    // One target of the sub-step accumulation: a record table and the quantity it takes (the
    // quantities are numbered in unsatzon_statistics.cpp).
    struct StatSlot
    {
        std::vector<ZoneRecord>* zones = nullptr;
        int quantity = 0;
    };
    // The sub-basin 1..n of an own and valid cell, else 0; a cell's weight ("RelCellArea", 1
    // without it or where it holds nodata).
    int SubBasinOf(int r, int c) const;
    double CellWeight(int r, int c) const;
    void FillCellRow(int r, RowPartialSums& zones, RowPartialSums& stats);
    struct StatRow;
    void AddCellRunoff(const StatRow& s, int r, int c, double g, double w, double* zp) const;
    void AddCellStatistics(const StatRow& s, int r, int c, double g, double w, double* sp) const;
    void AddCellBaseflowTracers(const StatRow& s, int r, int c, double E, double w,
                                double* tracerEntries) const;
    void BuildStatSlots();
    void ZoneSetUpNotes(bool withGrid);
    // The section of the state file at path into the zone records and linear storages; with
    // sameStep a file of another time step fails (errc::StateProcessCount, naming the counts).
    void ReadStorageFile(const std::string& path, bool sameStep);
    // Reads "%lf" from the open section: false at its end; a value that is not finite fails
    // with the file and the line.
    bool ReadStateNumber(double& v, const std::string& what);
    void ReadStateTracer(std::FILE* f, int t, double ratio, bool equalSteps);
    void ReadStateZones(std::FILE* f, int t, int i, double ratio, bool equalSteps);
    // A state of a longer step: the N stored zones merge into the M <= N current ones. A state
    // of a shorter step: each stored zone spreads over ratio current ones.
    void MergeStateZones(std::FILE* f, int t, int i, int stored, double ratio);
    void SpreadStateZones(std::FILE* f, int t, int i, int stored, double ratio);
    void WriteEndReport();
    void FinishStatistics();
    void LakeCell(int r, int c, int method);
    std::vector<double> maxzeit_; // 0..n, zones per sub-basin (whole numbers)
    // [tracer 0..nt][sub-basin 0..n][zone 0..maxzeit]; sub-basin 0 empty.
    std::vector<std::vector<std::vector<FlowTimeZoneRecord>>> zoneQD_, zoneQI_;
    std::vector<ZoneRecord> baseflowZones_; // 0..n: the cells' baseflow of the step (QBb)
    std::vector<StatSlot> statSlots_;
    RowPartialSums zoneSums_, statSums_;
    std::FILE* stateFile_ = nullptr; // open only inside ReadStorageContent
    std::string stateFilePath_;
    std::unique_ptr<StateFileSet> stateFiles_; // found by StateFiles
    int lakeModelActive_ = 0;
    int lakeInitMethod_ = 0;
    Grid lakeCodes_ = nullptr;     // borrowed
    std::vector<char> routedLake_; // by lake code: 1 where the routing keeps the cells as a lake
    // Lakes and ponds in the column step (unsatzon_lakes.cpp): lake cells, the macropores under
    // a lake, and the step's exchange between the ponding water and the column ("q_downext").
    bool IsLakeCell(int r, int c) const;
    bool IsRoutedLakeCell(int r, int c) const;
    bool LakeClosesMacropores(int r, int c, double pond) const;
    void ClearSurfaceExchange();
    void AddSurfaceExchange(int r, int c, double exchangeMm);

    // Layered snow model in the soil column (unsatzon_snowsetup.cpp).
    int ReadLayeredSnowModel();
    void ReadLayeredSnowProperties();
    std::string ReadSnowTypeBlock(int type);
    void CompleteSnowTypes();
    int CreateLayeredSnowStacks();
    void FindSnowModelGrids();
    void ReadSnowStacks();
    void ColdStartSnowStacks();
    void ColdStartSnowHeights();
    SoilGridEntry& MakeSnowEntry(SnowStack s, bool stack);
    void RegisterSnowEntry(SnowStack s);
    void ReleaseLayeredSnow();
    LayeredSnowSettings layeredSnow_;
    std::vector<SoilEntry> snowTable_;
    int snowLayers_ = 0;
    bool snowTemperatureInitPending_ = false;
    std::array<SoilGridEntry, static_cast<std::size_t>(SnowStack::Count)> snowStacks_{};
    SnowModelGrids snowModelGrids_;
    // Tracer t's levels 0..nsnow in the snow of an own cell (SoilTracer::snowStack).
    double* SnowTracerLevels(int t, int r, int c)
    {
        return soilTracers_[static_cast<std::size_t>(t)].snowStack.stack[r][c];
    }

    // Temperature pre-spin-up: its four grids (freezing and thawing degree days, K days; daily
    // and annual running sums of the air temperature, degC) and its step counters.
    struct PreSpinUpGrid
    {
        Grid grid = nullptr;
        int index = 0;
        bool created = false; // made here (freed and released at the finish), else borrowed
    };
    std::array<PreSpinUpGrid, 4> preSpinUp_{};
    bool preSpinUpStarted_ = false;
    long preSpinUpStepsInDay_ = 0;
    long preSpinUpSteps_ = 0;
    void PreSpinUpTakeGrids();
    void PreSpinUpStepBody(bool endOfDay);
    void PreSpinUpFinishBody(double years);
    void PreSpinUpWrite();
    void PreSpinUpRelease();

    Grid soilZoneGrid_ = nullptr; // rows of "zonegrid_soilmodel", borrowed from the pool
    std::vector<ZoneRecord> soilZoneRecords_;
    std::vector<int> soilZoneIndex_;
    int soilZoneCount_ = 0;
    int soilMaxZoneCode_ = 0;

    // --- time step: frame, column step, surface input, groundwater layer, pumping, grid output
    // (unsatzon_step.cpp, unsatzon_cell*.cpp, unsatzon_pumping.cpp, unsatzon_output.cpp) ------
  public:
    // Start of a time step: the date, the progress line, the running sums. Does nothing when off.
    void StepStart(const ModelDate& date);
    // One sub-step: the column step of every own cell (parallel over the band's rows), then the
    // copy of hydrologic-response-unit master cells. Does nothing when off.
    void SubStep(const ModelDate& date);
    // The grids and stacks handed to the periodic output at step end, in their fixed order.
    void WriteStepGrids(const ModelDate& date);
    // Under the groundwater flow model with more than one sub-step (unsatzon_output.cpp): the
    // rates the columns are handed in the step's sub-steps (NoteAquiferRates, at each sub-step's
    // start), and what the step-end grid alone misses of them added to the sums and
    // vegetation-period sums of the baseflow grid (BookAquiferRates, before the step's grids are
    // written).
    void NoteAquiferRates();
    void BookAquiferRates();
    // With more than one sub-step (unsatzon_output.cpp): the grids of the water a column moves
    // in a sub-step (mm; every sub-step's column step starts them at 0) and the water of the
    // step's sub-steps before the current one per own cell (NoteStepWater, at each sub-step's
    // start), added to the grids at the step's end (BookStepWater, before the step's grids are
    // written), so that they hold the step's water as with one sub-step.
    void NoteStepWater();
    void BookStepWater();
    // The step's grids and stacks in their output order: grid(g) for each grid, stack(g) for
    // each stack.
    template <class Grids, class Stacks> void VisitStepGrids(Grids&& grid, Stacks&& stack) const;
    // Chooses, once, the grid that brings water to the soil surface; later calls only store
    // the flag. Does nothing when off.
    void SelectWaterInputGrid(bool interceptionFirst);
    // Stores the command line's dump options (also when off).
    void SetDumpOptions(int dumpMode, int closeAfterDump, int repairAfterDump,
                        std::uint64_t maxDumpFiles);
    // "Max_Pumping" (mm): the drainable water from the groundwater layer down (irrigation only).
    void ComputeMaxPumping();
    // Irrigation's pumping from groundwater taken out of the columns (step start).
    void TakeIrrigationPumping();
    // Moves every column's groundwater table to "GWTableExtern" (m), booking the water added
    // (positive) or removed in "Balance" (mm).
    void AdaptToGroundwaterTable(int externalStepMinutes = 0);
    // Rows of the water-input grid (null until chosen) and the external-table flag.
    Grid WaterInputGrid() const { return waterInputGrid_; }
    bool InterceptionFirst() const { return interceptionFirst_ != 0; }
    bool ExternalGroundwaterTable() const { return externalGroundwaterTable_ != 0; }
    // Total iterations and water sub-steps of the last sub-step (summed per row in row order).
    double LastIterationCount() const { return lastIterations_; }
    double LastWaterSubSteps() const { return lastWaterSubSteps_; }
    // The column steps' counts of the run so far per row (config/rowwork.h), over this
    // process's own cells; rows outside its band hold 0. Summed over the processes they are the
    // same at every cut and thread count.
    RowWorkCounts RowWork() const;

  private:
    struct CellContext; // one cell of one water sub-step (unsatzon_cell.h)
    void FindWaterInputGrid(bool interceptionFirst);
    void BindStepGrids();
    void CopyMasterCells();
    void MasterCellCopies(std::vector<Grid>& grids, std::vector<std::pair<Stack, int>>& stacks);
    void CheckMasterCells() const;
    // The column step of a row's cells in columns first..last (unsatzon_cell.cpp) on the work
    // arrays in cx.
    void CellColumnStep(int row, int first, int last, CellContext& cx);
    // One stretch of the column loop: its work arrays, then CellColumnStep; the stretch's Picard
    // iterations, water sub-steps and heat sub-steps go to counts.
    struct StretchCounts
    {
        double iterations = 0, waterSteps = 0, heatSteps = 0;
    };
    void ColumnStretchStep(const ColumnStretch& stretch, StretchCounts& counts);
    // The column loop's stretches over rows first..domain_.lastRow
    // (soil/frame/unsatzon_stretches.h).
    void LayColumnStretches(int first);
    void ComputeCell(CellContext& cx);
    void StartCell(CellContext& cx);
    void SetCellParameters(CellContext& cx);
    void SetRiverCell(CellContext& cx);
    int WaterSubStepCount(const CellContext& cx) const;
    void WaterSubStep(CellContext& cx);
    void ResetWaterSubStep(CellContext& cx);
    void EvapotranspirationStep(CellContext& cx);
    void SurfaceInputStep(CellContext& cx);
    void BaseflowStep(CellContext& cx);
    void GroundwaterTableStep(CellContext& cx);
    void RiverBooking(const CellContext& cx);
    void AccountInfiltrationStep(CellContext& cx);
    void AccumulateWaterSubStep(CellContext& cx);
    // "SB1", "SB2", the root depth and the mean suction of the root zone from the column's
    // water contents and the cell's root depth.
    void SetRootZoneGrids(const CellContext& cx);
    void EndCell(CellContext& cx);
    void ZeroGlacierCell(CellContext& cx);
    void WriteNotesLine(int r, int c, int iterations, double error);
    void PassedOverCell(int r, int c);
    // Heat and layered-snow hooks of the column step (unsatzon_heat_hooks.cpp): heat transfer
    // and frost.
    void HeatCellStart(CellContext& cx);
    int HeatSubStepCount(CellContext& cx);
    void HeatWaterSubStep(CellContext& cx, int heatStepsPerWaterStep);
    void HeatAfterIteration(CellContext& cx);
    void SnowRestructure(CellContext& cx);
    void HeatCellEnd(CellContext& cx);
    void HeatGlacierCell(int r, int c);
    // Snow levels of the layered snow model in the column (unsatzon_snowcolumn.cpp).
    void SnowColumnParameters(CellContext& cx);
    void SnowCellStart(CellContext& cx);
    // The cell's water input onto the layered pack (the liquid water on its top, liquidTop) and
    // what the canopy took of the snow cover's outflow, in the first or a later sub-step.
    void SnowCellWaterInput(CellContext& cx, double liquidTop);
    double RestructureCellSnow(CellContext& cx);
    void SnowLevelSums(CellContext& cx);
    void SnowAfterIteration(CellContext& cx);
    void SnowWaterSubStepSums(CellContext& cx);
    void SnowCellEnd(CellContext& cx);
    void SnowGridsAtCellEnd(CellContext& cx, double liquidSum);
    // Tracers in the snow levels (unsatzon_snowcolumn.cpp).
    void SetUpSnowTracers();
    void MakeSnowTracerStack(int t);
    void SnowTracerCellStart(CellContext& cx);
    void SnowTracerTransport(CellContext& cx);
    void SnowTracerFromSoil(CellContext& cx, int t, const TracerStepOutputs& out);
    void SnowTracerCellEnd(CellContext& cx);
    void SnowSurface(CellContext& cx, const double* T);
    void WriteSnowStacks();
    // Heat transfer in the column step (unsatzon_heat_hooks.cpp): the properties of a heat step
    // and, after the cell loop, the profiles of fully glacierized cells.
    void HeatProperties(CellContext& cx, const double* T, int last);
    void InitialiseSoilTemperatures();
    void InitialiseSnowTemperatures();
    void CopyGlacierTemperatures();
    bool GlacierFractionsChanged();
    void FindGlacierNeighbours();
    // Tracers in the column step (unsatzon_tracer_step.cpp): the cell's tracer values in and out,
    // the surface input, macropores, baseflow (with the aquifer's recharge), the transport after
    // the iteration and the tracers of runoff and interflow.
    void TracerCellStart(CellContext& cx);
    void TracerCellEnd(CellContext& cx);
    void TracerSurfaceInput(CellContext& cx);
    void DecayLayers(CellContext& cx, int t);
    // The decay of one sub-step in the column of a cell that is all glacier, which is not
    // computed: its layers and surface water still hold their tracer, which (and so what
    // decays of it) is the whole cell's (ColumnTracerBasis).
    void DecayUnderGlacier(int r, int c);
    void TracerMacropores(CellContext& cx);
    void TracerBaseflow(CellContext& cx);
    double TracerLayerExchange(CellContext& cx, int t, bool evap, double cgDecayed);
    void TracerTransportStep(CellContext& cx);
    void RunoffTracers(CellContext& cx, int t, const TracerStepOutputs& out);
    // Adds sign x the evaporating tracers' amounts in the soil layers to their sinks: called
    // with +1 before the evapotranspiration takes its water and with -1 after, it books the
    // tracer the evaporating water took (the layers keep their concentrations).
    void BookEvaporatingLayers(CellContext& cx, double sign);
    // The water (mm) the surface water gave to the transpiration, at its concentration.
    void BookServedSurfaceWater(CellContext& cx, double served);

    // Dump files of the column step (unsatzon_dump.cpp): the snapshot at the start of a water
    // sub-step, the checks and repairs after the iteration (events recorded in their row's
    // list), and after the cell loop the files, log entries and -closeAfterDump in row order.
  public:
    struct SoilDumpEvent
    {
        int row = 0, col = 0, waterStep = 0;
        bool heat = false, theta = false, dgw = false, snow = false;
        int heatLayer = 0, thetaLayer = 0, snowLevel = 0; // the first level that failed
        std::string bytes, text; // the binary file and the readable one (empty: none)
    };
    // Dump events since the start of the run on this process.
    std::uint64_t DumpFileCount() const { return dumpFileCount_; }
    // The common name of an event's two files (without ".dmp" or ".dmp_asc") on process p.
    static std::string SoilDumpFileName(int p, const SoilDumpEvent& e, const ModelDate& d);

  private:
    void DumpSnapshot(CellContext& cx);
    void DumpChecks(CellContext& cx);
    bool HeatOutOfRange(const CellContext& cx, int l, bool repair) const;
    double NeighbourBound(const CellContext& cx, int l, bool repair, int sign) const;
    void RepairColumn(CellContext& cx, const SoilDumpEvent& e);
    std::string SoilDumpText(const CellContext& cx) const;
    void PrepareSoilDumpEvents();
    void HandleSoilDumpEvents(const ModelDate& d);
    void HandleSoilDumpEvent(const SoilDumpEvent& e, const ModelDate& d);
    void WriteSoilDumpFile(const std::string& name, const std::string& bytes, const char* mode);
    std::vector<std::vector<SoilDumpEvent>> soilDumpEvents_; // 0 partner row, then the band
    std::uint64_t dumpFileCount_ = 0;
    bool dumpWriteWarned_ = false;

    Grid waterInputGrid_ = nullptr; // borrowed rows of the water-input grid, mm per step
    unsigned char interceptionFirst_ = 0;
    unsigned char dumpMode_ = 0, closeAfterDump_ = 0, repairAfterDump_ = 0;
    std::uint64_t maxDumpFiles_ = 0;
    unsigned char externalGroundwaterTable_ = 0;
    bool ownerLookedUp_ = false;
    bool stepGridsBound_ = false;
    bool sumsInColumnLoop_ = true;
    // Borrowed grids the column step reads, looked up once (null when absent).
    Grid glacierizedCells_ = nullptr; // "GlacierizedCells": glacierized fraction of a cell
    // CopyGlacierTemperatures' pairs of a fully glacierized own cell and the neighbour whose
    // profile it takes, in row order, and the band's glacier fractions they were found for (rows
    // firstRow..lastRow, columns 1..ncols, as bits). The neighbour may be another process's
    // cell: every neighbour of the whole grid has a slot in the profiles handed round each step
    // (levels 0..N and the surface height, slots in row and column order), filled by its owner
    // (glacierSources_: slot, row, column of the own ones).
    struct GlacierNeighbour
    {
        int r, c, slot;
    };
    struct GlacierSource
    {
        int slot, r, c;
    };
    std::vector<GlacierNeighbour> glacierNeighbours_;
    std::vector<GlacierSource> glacierSources_;
    std::vector<double> glacierProfiles_;
    int glacierSlots_ = 0;
    std::vector<double> glacierFractionsFound_;
    double lastIterations_ = 0, lastWaterSubSteps_ = 0;
    ColumnStretches columnStretches_;
    // The stretches' work arrays (unsatzon_cell.h), made on the first sub-step.
    struct StretchWork;
    std::unique_ptr<WorkPool<StretchWork>> stretchWork_;
    // Per stretch of the column loop: its counts, summed in stretch order.
    std::vector<StretchCounts> stretchCounts_;
    // The counts of the run per row of the band (index 0..nrows), whole numbers.
    std::vector<double> rowIterations_, rowWaterSteps_, rowHeatSteps_;
    double subStepsRun_ = 0; // sub-steps of the run so far
    int subStepOfStep_ = 0;  // sub-steps of the current step done (0 in its first)
};
