#pragma once
// One soil column in one sub-step: the surface water offered to the column and its accounting
// after the iteration, the groundwater layer with baseflow and aquifer inflow, the groundwater
// table after the iteration, and the river booking. The free functions work on plain numbers
// and the column's work arrays (soil/column/unsatzon_column.h); the model's column step
// (unsatzon_cell.cpp) calls them in the order of a water sub-step.
//
// Units: amounts in mm, rates in m/s (= mm per millisecond), heights in m, sub-step lengths dtW
// in s and dtWms in ms; fluxes across layer boundaries positive upward.

#include "soil/column/unsatzon_column.h"
#include "soil/frame/unsatzon.h"
#include "soil/step/unsatzon_dump.h"
#include "soil/step/unsatzon_heat.h"

#include <algorithm>
#include <memory>

#include <vector>

class DiagnosticsLog;

// --- surface input, infiltration and ponding (unsatzon_surface_input.cpp) ----------------------

// The water at the soil surface of one cell in one water sub-step.
struct SurfaceWater
{
    double input = 0;                // mm reaching the surface (in); mm offered (after Offer)
    double silt = 0;                 // mm of the silting-up model
    bool surfaceStorageMode = false; // "SurfStorSiltingUp": silt serves transpiration first
    double part = 0;                 // mm of the input that runs off on a snow cover
    double pond = 0;                 // "ponding_storage", mm (in and out)
    double maxPond = 0;              // "max_ponding_storage", mm; 0 or less: no ponding
    double Qin = 0;                  // surface input rate, m/s, positive downward
    double partRate = 0;             // m/s
    double macro = 0;                // macropore infiltration, mm
    double infex = 0;                // infiltration excess, mm
    double totalInf = 0;             // total infiltration, mm
    double runoff = 0;               // surface runoff rate, m/s
    double served = 0;               // mm of the transpiration met from the pond

    bool Ponding() const { return maxPond > 0; }
};

// The share of the input that runs off on a snow cover of more than 10 mm: part = input x
// snowShare, taken from the input. solidSnow < 0: no snow grid (or layered snow).
void SplitSnowRunoff(SurfaceWater& s, double solidSnow, double snowShare);

// Serves the potential transpiration still open of the land-use layers 1..L (present[l] false:
// no land use there) in order from a surface store (mm); store, ETPv and realT change.
void ServeTranspiration(double& store, const bool* present, int L, double* ETPv, double* realT);

// The water offered to the surface: without ponding the silt serves transpiration (surface-
// storage mode) and joins the input; with ponding the pond takes the snow share and the silt,
// serves transpiration, and the whole pond is offered (pond then holds the offered water).
// Sets Qin and partRate for the sub-step of dtWms.
void OfferSurfaceWater(SurfaceWater& s, const bool* present, int L, double* ETPv, double* realT,
                       double dtWms);

// After the iteration, with q0 the flux across the surface (positive upward) and gwIn0 the
// aquifer water leaving at the surface (m/s): infiltration excess, total infiltration, the
// runoff rate and the pond. Water pushed out of the column (q0 > 0) joins the runoff; the pond
// keeps the water left on the surface up to its capacity, the rest runs off.
void AccountSurfaceWater(SurfaceWater& s, double q0, double gwIn0, double dtWms);

// --- groundwater layer and baseflow (unsatzon_groundwater_layer.cpp) ---------------------------

// The cell's groundwater grids during the water sub-steps.
struct GroundwaterCell
{
    double level = 1;    // "groundwater_level": the groundwater layer, a whole number
    double distance = 0; // "groundwater_distance", m, 0 at the surface, negative below
    double thetaGw = 0;  // "Theta_in_GWLEVEL"
    double baseflow = 0; // "baseflow": rate, m/s (positive: out of the column)
};

// Water content at 3.45 m suction of every layer 1..N of the cell's soil into fc[1..N]: the
// lower limit of what baseflow drains.
void FieldCapacities(const SoilEntry& soil, int N, double* fc);

// The baseflow rate of the storage law without the groundwater flow model, m/s: Q0 (mm per
// time step) x exp(kelsqlat x distance) spread over the time step of subSteps x nWater water
// sub-steps of dtWms.
double StorageLawBaseflow(double q0, double inverseRecession, double distance, int subSteps,
                          double dtWms, int nWater);

// Aquifer inflow (rate r < 0): fills the unsaturated layers from the deepest up, recording the
// rate per layer in gwInLayer; what finds no room leaves at the surface (gwInLayer[0]). Sets r
// to 0.
void TakeAquiferInflow(ColumnWork& w, double& r, double dtW);

// The groundwater layer and the drawing of the baseflow rate gc.baseflow (when >= 0) from the
// groundwater layer down, never below field capacity fc; the rate that finds no water stays
// undrawn and lowers gc.baseflow. coupled: the layer is searched from the saturation of the
// column (groundwater flow model), otherwise taken from gc.level; the rate the water above
// field capacity cannot give is then drawn from the water below it, from the groundwater layer
// down to the residual water content, and only what even that cannot give stays undrawn.
void DrawBaseflow(ColumnWork& w, const double* fc, GroundwaterCell& gc, double dtW, bool coupled);

// The water (m) DrawBaseflow could draw from the column under the groundwater flow model: the
// water above field capacity fc of the groundwater layer and the layers below it.
double DrainableWater(const ColumnWork& w, const double* fc);

// The new table height (m) of groundwater layer g with the water content theta of the table's
// layer (Theta_in_GWLEVEL).
double GroundwaterTableHeight(const ColumnWork& w, const double* fc, int g, double theta);

// After the iteration: the groundwater layer's balance lowers gc.thetaGw, the table height H
// follows; returns H and leaves gc.distance = H - Hb[0].
double UpdateGroundwaterTable(const ColumnWork& w, const double* fc, GroundwaterCell& gc,
                              double dtW, bool coupled);

// Books the river water taken by a cell (rate infInRiver, m/s) into the record of its link's
// sub-basin (m3/s). A link code or sub-basin outside 1..maxZoneCode: FATAL and errc 199.
// Call inside the critical section that guards the records.
void BookRiverWater(DiagnosticsLog* log, RiverExchangeRecord* records, const int* zoneIndex,
                    int maxZoneCode, double linkValue, double cellSize, double infInRiver);

// --- the dynamic water sub-step (unsatzon_cell.cpp) ---------------------------------------------

struct DynamicStepInputs
{
    const SoilEntry* soil = nullptr;
    const SoilEntry* snowType = nullptr; // layered snow: the snow levels' type, else null
    int first = 1;                       // the first active level
    double gwLevel = 1;                  // "groundwater_level"
    bool input = false;                  // the cell's water input is not 0
    bool heat = false;                   // heat transfer on (w.SE holds the unfrozen shares)
    double ss = 0;                       // sub-step, s
    double minStep = 0;                  // "minimum dynamic time step in secounds ", s
};

// Water sub-steps of the dynamic method: the sub-step over the shortest travel time dz / (k K)
// of the levels from the first active one down to the groundwater layer (at least one level);
// with input every level counts with k = 1, without input with its relative conductivity at
// its water content, at most max(0.5, SE) with heat transfer, and only when it conducts.
int DynamicWaterSubSteps(const ColumnWork& w, const DynamicStepInputs& in);

// --- the cell context of the column step (unsatzon_cell.cpp) -----------------------------------

// One cell during its sub-step: its position, its tables, the work arrays of its row and the
// values that live for one water sub-step. Owned by the row loop of one thread.
struct unsatzonmodellklasse::CellContext
{
    int r = 0, c = 0;
    int zoneIndex = 0;
    const SoilEntry* soil = nullptr;
    ColumnWork* w = nullptr;
    ColumnParams p;
    // Per-row buffers (sized once per row): land-use layers 0..L and field capacities 0..N.
    double* ETPv = nullptr;
    double* realT = nullptr;
    bool* present = nullptr;
    VegetationLayer* veg = nullptr;
    double* fc = nullptr;
    int L = 0;
    // The soil type whose layer thicknesses, water content limits (dz, thetaSat and thetaRes of
    // layers 1..N) and field capacities fc the work arrays hold (null: none).
    const SoilEntry* layersOf = nullptr;
    // Time subdivision.
    double ss = 0; // sub-step, s
    int nWater = 1;
    int nHeat = 1;
    double dtW = 0, dtWms = 0;
    // Values of one water sub-step.
    SurfaceWater sw;
    GroundwaterCell gc;
    FluxOutputs flux;
    int clay = -9999;
    int startLayer = 1;
    double interflowRate = 0; // m/s
    double Hold = 0, H = 0;
    double gwn = 0;     // groundwater recharge, mm
    double esum = 0;    // soil evaporation, mm
    double rdMax = 0;   // deepest root depth, m
    double drawnMm = 0; // baseflow drawn over the water sub-steps, mm (< 0: aquifer inflow)
    // Water the clip of the iteration and the dump repair took out of the column in this water
    // sub-step without a flux (mm; < 0: put in); it leaves as direct runoff.
    double keptMm = 0;
    double exchangeMm = 0; // water from the column into the surface store over the sub-step, mm
    int iterations = 0;    // of the last water sub-step
    double iterSum = 0;    // over the water sub-steps of the row's cells
    double waterSteps = 0; // water sub-steps of the row's cells
    double heatSteps = 0;  // heat sub-steps of the row's cells
    double snowExcess = 0;
    RiverCell river;
    bool hasRiver = false;
    // Heat transfer (unsatzon_heat_hooks.cpp): the row's heat arrays and the heat sub-steps per
    // water sub-step.
    std::unique_ptr<HeatColumnWork> heat;
    int hpw = 1;
    // Tracers (unsatzon_tracer_step.cpp), per tracer 1..nt: the surface value (an amount, or the
    // concentration of an evaporating tracer), the decay factor of a water sub-step and the
    // tracer of the silt that runs off in direct-runoff mode; the water at the surface after the
    // macropores and that silt, mm.
    double tracerSurface[ColumnWork::kMaxTracers + 1] = {};
    double tracerDecay[ColumnWork::kMaxTracers + 1] = {};
    double tracerSilt[ColumnWork::kMaxTracers + 1] = {};
    double surfaceWater = 0;
    double siltRunoff = 0;
    // Under groundwater flow with tracers, the aquifer's water under the cell that mixes with
    // the baseflow drawn from the column, mm (from the cell's start).
    double aquiferWater = 0;
    // Layered snow (unsatzon_snowcolumn.cpp): the level above the first active level (0 without
    // snow), the snow runoff share and the unplaced snow release summed over the water sub-steps
    // (mm), and the unplaced release of the current water sub-step (mm).
    int top = 0;
    int iterationTop = 0; // top of the last iteration (the restructure after it may move top)
    double snowP = 0, snowS = 0;
    double snowX = 0;
    // What the canopy kept and evaporated of the snow cover's outflow in the step (mm; negative
    // when it gave stored water back): taken from the pack's release and the rain. snowCover:
    // the cover's outflow the interception below the snow took (mm; 0 without it).
    double snowCanopy = 0, snowCover = 0;
    // Tracers in the snow levels, per tracer 1..nt: the concentration of the column's water
    // input (the release and the rain less the interception's intake, and its throughfall,
    // mixed), of the water the lowest snow level gives to the
    // top soil layer in the water sub-step, the amount of the snow levels' lateral outflow in
    // the water sub-step (and its water, mm), of the released water the restructure hands on
    // (scratch) and of the snow excess summed over the water sub-steps.
    double snowInputConc[ColumnWork::kMaxTracers + 1] = {};
    double snowDownConc[ColumnWork::kMaxTracers + 1] = {};
    double snowLatMass[ColumnWork::kMaxTracers + 1] = {};
    double snowLatWater = 0;
    double snowReleasedMass[ColumnWork::kMaxTracers + 1] = {};
    double snowExcessMass[ColumnWork::kMaxTracers + 1] = {};
    // Dump mode (unsatzon_dump.cpp): the row's snapshot (null without dump mode), the number of
    // the current water sub-step (from 1) and the last mean suction of the iteration (m).
    std::unique_ptr<SoilDumpSnapshot> dump;
    int waterStep = 0;
    double meanSuction = 0;
};

// The work arrays of one stretch of the column loop (unsatzon_step.cpp), kept between stretches:
// for land-use layers 0..L and layers, snow levels and tracers as in ColumnWork; the heat arrays
// come with the first cell with heat transfer, the dump snapshot in dump mode.
struct unsatzonmodellklasse::StretchWork
{
    StretchWork(int layers, int snowLayers, int tracers, int landuseLayers, bool dumping)
        : work(layers, snowLayers, tracers), L(landuseLayers), dumps(dumping),
          numbers(static_cast<std::size_t>(2 * (L + 1) + layers + 1), 0.0),
          present(std::make_unique<bool[]>(static_cast<std::size_t>(L + 1))),
          veg(static_cast<std::size_t>(L + 1))
    {
    }
    // Whether the arrays have the shape of these counts.
    bool Fits(int layers, int snowLayers, int tracers, int landuseLayers, bool dumping) const
    {
        return work.N == layers && work.nsnow == snowLayers &&
               work.nt == std::min(tracers, ColumnWork::kMaxTracers) && L == landuseLayers &&
               dumps == dumping;
    }
    ColumnWork work;
    int L = 0;
    bool dumps = false;
    std::vector<double> numbers;
    std::unique_ptr<bool[]> present;
    std::vector<VegetationLayer> veg;
    std::unique_ptr<HeatColumnWork> heat;
    std::unique_ptr<SoilDumpSnapshot> dump;
};
