#pragma once
// The numerics of one soil column in one water sub-step: heads from water contents, Darcy fluxes
// between layers with their limiter, lateral outflow, the water update with its excess and
// deficit corrections, the averaged (Picard) iteration, macropores, root uptake and soil
// evaporation, the exchange with a river, groundwater recharge and tracer transport.
//
// Column conventions: soil layers 1 (uppermost) to N; with layered snow the snow layers take the
// indices -nsnow+1 .. 0 above them. Every work array is addressed from index -nsnow and reaches
// index N + 1 at least (ColumnWork sizes them 2 (N + nsnow + 1)). In a soil-only column index 0
// stands for the surface (Hb[0], q[0]). Vertical fluxes q[j] cross the lower boundary of layer j
// in m/s, positive upward; m/s equals mm per millisecond. Heights Hb are in m; only their
// differences and Hb[0] + groundwater distance are used.
//
// Ownership and threads: a ColumnWork belongs to one row of one thread (allocated when the row
// starts); ColumnParams describes one cell and only points to the model's tables. The kernels
// write only the caller's work arrays and scalars, allocate nothing and throw nothing, so they
// may run inside the parallel row loop. ExchangeWithRiver reads the shared river record inside
// the one unnamed critical section that also guards the column step's river booking.

#include "soil/column/river_exchange.h"
#include "tables/soil.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

class LanduseEntry;
struct TracerEntry;

// The river state of one sub-basin (soil/column/river_exchange.h) as the kernels read it.
using RiverLinkState = RiverExchangeRecord;

// The per-row work arrays of the column step, indexed from -nsnow. Sized once for the largest
// column; zeroed at construction.
class ColumnWork
{
  public:
    static constexpr int kMaxTracers = 9;

    ColumnWork(int layers, int snowLayers, int tracers);
    ColumnWork(const ColumnWork&) = delete;
    ColumnWork& operator=(const ColumnWork&) = delete;

    int N = 0;     // soil layers
    int nsnow = 0; // snow layers of the model
    int nt = 0;    // tracers

    // Each points at element nsnow of its own block, so index -nsnow is the first element.
    double* theta = nullptr;    // current water content, m3/m3
    double* dz = nullptr;       // layer thickness, m
    double* thetaSat = nullptr; // upper limit (saturated water content)
    double* thetaRes = nullptr; // lower limit (residual water content)
    double* Hb = nullptr;       // height of the lower boundary, m; Hb[0] the surface
    double* head = nullptr;     // hydraulic head, m
    double* q = nullptr;        // flux across the lower boundary, m/s, positive upward
    double* thetaStart = nullptr;
    double* thetaIt = nullptr; // averaged iterate (heads and fluxes are taken from it)
    double* thetaNew = nullptr;
    double* psiStart = nullptr;  // suction at thetaStart, m (layers top+1 .. psiStartLast)
    double* Lat = nullptr;       // lateral outflow (interflow and drainage), m/s
    double* Src = nullptr;       // inflow (river re-infiltration), m/s
    double* Snk = nullptr;       // extraction (river exfiltration, pumping), m/s
    double* SE = nullptr;        // unfrozen share of the pore water; used only when hasSE
    double* Ks = nullptr;        // saturated conductivity of the current call, m/s
    double* transpV = nullptr;   // transpiration of one vegetation layer, m/s
    double* transpSum = nullptr; // over the vegetation layers; [0] the soil evaporation, m/s
    double* evapLayer = nullptr; // soil evaporation, m/s
    double* rootShare = nullptr; // rooted share of the root depth
    double* rootWeight = nullptr;
    double* macroCapacity = nullptr; // m/s
    double* macroInflow = nullptr;   // m/s
    double* baseLayer = nullptr;     // water drawn for baseflow, m/s
    double* gwInLayer = nullptr;     // inflow from the groundwater model, m/s (tracer exchange)
    double* limitFactor = nullptr;   // tracer extraction limit per layer
    double* available = nullptr;     // water available to extractions, m/s
    double* latScaled = nullptr;
    double* e1Scaled = nullptr;
    double* e2Scaled = nullptr;
    double* qScaled = nullptr;
    // Lower limit of each layer's water content in the water update: theta_res, raised towards
    // the start water content by the frozen share (frozen water does not drain). Fixed for a
    // water sub-step; IterateColumn takes it once.
    double* lowerLimit = nullptr;
    // Per tracer 1..nt: concentration (index 0: the water entering at the surface), its copy
    // at the start of the call, and the river-inflow concentration per layer.
    double* conc[kMaxTracers + 1] = {};
    double* concOld[kMaxTracers + 1] = {};
    double* riverConc[kMaxTracers + 1] = {};
    bool hasSE = false;
    // The deepest layer whose psiStart belongs to the current water sub-step (ComputeLayerHeads).
    // The arrays pass from cell to cell in whatever order the threads take them, so a value of
    // an earlier cell must never be read as this cell's.
    int psiStartLast = 0;

    // A value remembered with the bits of what it was looked up at.
    struct LookupMemory
    {
        std::uint64_t key = 0;
        double value = 0;
        const void* owner = nullptr; // what the value belongs to; null: nothing remembered
    };
    // The last suction looked up for each layer, keyed by the bits of the water content it was
    // looked up at. It holds only while the layer types, their tables and the unfrozen shares SE
    // stay as they are: IterateColumn switches the memory on for its water sub-step
    // (StartLookupMemory) and off when it returns; elsewhere every call looks up afresh. A
    // remembered value is the one the look-up gives for the same bits; it belongs to the
    // sub-step whose memoryStamp it carries (each start takes a new stamp, which forgets every
    // value at once).
    struct SuctionMemory
    {
        std::uint64_t key = 0;
        double value = 0;
        std::uint64_t stamp = 0; // 0: nothing remembered
    };
    SuctionMemory* suctionMemory = nullptr; // per layer, from index -nsnow
    // Per layer from index -nsnow, while the memory is on: the table segment of the layer's last
    // suction look-up at a water content the limiter projects. The next such look-up tries that
    // segment first: the limiter's water contents of a layer move little from one bisection pass
    // and one iteration to the next. Any segment of the layer's table gives the same value (a
    // water content lies in one segment only); each is 1 again when the layer's tables change
    // (UseTablesOf).
    int* projectedSegment = nullptr;
    std::uint64_t memoryStamp = 0;
    // The sub-step (memoryStamp) whose conductivities Ks hold, the bits of the surface input
    // they were taken for and that input as the permafrost cut it (m/s).
    std::uint64_t ksStamp = 0;
    std::uint64_t ksInput = 0;
    double ksInputCut = 0;
    // Per layer from index -nsnow, while the memory is on: the layer's table look-ups (of the
    // current soil and snow types) and the factor of its water content that they see
    // (1 - (1 - SE) e; 1 without SE).
    const SoilEntry::LayerLookup* layerTables = nullptr;
    double* seen = nullptr;
    // The soil and snow types layerTables belongs to, and whether every factor is 1 (taken
    // without SE).
    const SoilEntry* tablesSoil = nullptr;
    const SoilEntry* tablesSnow = nullptr;
    bool seenAllOne = true;
    bool memoryOn = false;
    // Forgets every remembered suction and switches the memory on (StartColumnLookups).
    void StartLookupMemory();
    // Per layer from index -nsnow, while the memory is on: the water content at field capacity
    // (SoilEntry::FieldCapacity) of the current types; not a number beyond a type's layers.
    const double* fieldCapacity = nullptr;
    // The look-ups and field capacities of each pair of soil and snow types met in the row,
    // taken once: the types' tables do not change while a row's work arrays live. Up to
    // kTableSets pairs; a further pair takes the place of the pair taken longest ago.
    static constexpr int kTableSets = 4;
    // Points layerTables and fieldCapacity at the set of the pair (soil, snow); the first time
    // the pair is asked for, fill(tables, fieldCapacities) fills its set (from index -nsnow).
    template <class Fill> void UseTablesOf(const SoilEntry* soil, const SoilEntry* snow, Fill fill)
    {
        int k = 0;
        while (k < setsFilled_ && !(sets_[k].soil == soil && sets_[k].snow == snow))
            ++k;
        if (k == setsFilled_)
        {
            k = nextSet_;
            nextSet_ = (nextSet_ + 1) % kTableSets;
            setsFilled_ = std::max(setsFilled_, k + 1);
            sets_[k] = {soil, snow};
            fill(SetTables(k), SetFieldCapacities(k));
        }
        std::fill(segmentStorage_.begin(), segmentStorage_.end(), 1);
        layerTables = SetTables(k);
        fieldCapacity = SetFieldCapacities(k);
    }
    // Per soil layer: the water content at the root uptake's dry limit (suction HReduDry) of the
    // soil type owner, keyed by the bits of HReduDry. The tables do not change while a row's
    // work arrays live, so these values hold across the row's cells and water sub-steps.
    LookupMemory* dryMemory = nullptr;
    // The cell the arrays hold: StartCell advances it for every cell (0: no cell started, the
    // root weights are not remembered).
    std::uint64_t cellStamp = 0;
    // The root weights of layers 1..n before the water-stress shifts, as the last root uptake
    // took them, with what they follow from: the cell, the root depth, "RootDist" and the
    // surface height Hb[0] (the other layers' heights and thicknesses stay for the cell).
    struct RootWeightMemory
    {
        std::uint64_t cell = 0;
        std::uint64_t rootDepth = 0;
        std::uint64_t rootDist = 0;
        std::uint64_t surface = 0;
        int n = 0;
    };
    RootWeightMemory rootMemory;
    double* rootWeightTaken = nullptr;

  private:
    double* Block();
    std::vector<double> storage_;
    std::vector<LookupMemory> memoryStorage_;
    std::vector<SuctionMemory> suctionStorage_;
    std::vector<int> segmentStorage_;                   // projectedSegment
    std::vector<SoilEntry::LayerLookup> tablesStorage_; // kTableSets sets of stride_
    std::vector<double> seenStorage_;
    struct TypePair
    {
        const SoilEntry* soil = nullptr;
        const SoilEntry* snow = nullptr;
    };
    std::array<TypePair, kTableSets> sets_ = {};
    int setsFilled_ = 0;
    int nextSet_ = 0;
    std::vector<double> fieldCapacityStorage_; // kTableSets sets of stride_
    SoilEntry::LayerLookup* SetTables(int k)
    {
        return tablesStorage_.data() + static_cast<std::size_t>(k) * stride_ + nsnow;
    }
    double* SetFieldCapacities(int k)
    {
        return fieldCapacityStorage_.data() + static_cast<std::size_t>(k) * stride_ + nsnow;
    }
    int next_ = 0;
    int stride_ = 0;
};

// What the kernels need of the model and of one cell. The caller fills it per cell (pointers to
// the model's tables; no ownership).
struct ColumnParams
{
    const SoilEntry* soil = nullptr;     // the cell's soil type (horizon j for layer j)
    const SoilEntry* snowType = nullptr; // snow-layer type (horizon j + nsnow); layered snow only
    double eSoil = 1.0; // "dSEeffectivenessSoil": weight of the frozen share for soil layers
    double eSnow = 0.0; // "dSEeffectiveness": the same for snow layers
    double nodata = -9999;

    // Groundwater: "groundwater_level" (real value; its integer part is the groundwater layer)
    // and "groundwater_distance" (m, negative below the surface).
    double gwLevel = 0;
    double gwDistance = 0;

    double kSatClay = 0;            // " k_sat. for clay  ", m/s
    double reducedKsat = 1e-9;      // "reduced k_sat (in m/s)"
    double permafrostThaw = -9999;  // "PermafrostThawDepth" of the cell (nodata: none), m
    double drainageDensity = 0;     // "flussdichte" of the cell's sub-basin
    double tanBeta = 1;             // "tangens_beta" of the cell
    double drainageDensitySnow = 0; // "dDrainageDensitiySnow"
    bool drainage = false;          // grid "drainage_depth" present
    int drainageLevel = 0;          // "drainage_level" of the cell
    double drainageDistance = 0;    // X, m
    double cellSize = 0;            // m

    bool gwCoupled = false; // groundwater flow model active
    int swi = 0;            // " surface water interaction parameter of "

    int GwLayer() const { return static_cast<int>(gwLevel); }
};

// --- layer hydraulics (unsatzon_column.cpp) ----------------------------------------------------

// Takes every layer's table look-ups and unfrozen share for the water sub-step of p and switches
// on the suction memory of w; IterateColumn calls it, and switches the memory off on return.
void StartColumnLookups(const ColumnParams& p, ColumnWork& w);

// Darcy flux across the common boundary of two layers, m/s, positive upward:
// 2 K (h2 - h1) / (d1 + d2).
double DarcyFlux(double K, double h1, double h2, double d1, double d2);

// Hydraulic heads of the layers top+1 .. min(search bound, N-1) (layer N keeps its head).
// The search bound reaches two layers below the last layer with a source or sink, so it may grow
// after iteration 0 (the river's sink is placed by the first fluxes): psiStart is taken for the
// layers of iteration 0, and by a later iteration for each layer it reaches first.
// Returns the last mean suction (m).
double ComputeLayerHeads(const ColumnParams& p, ColumnWork& w, int top, int iteration,
                         int startLayer);

// What ComputeLayerFluxes hands to ExchangeWithRiver (null river: no coupling record).
struct RiverCell
{
    double depth = 0;                 // "river_depth", m
    double width = 0;                 // "river_width", m
    double kolmation = 0;             // "kolmation", 1/s
    int linkCode = 0;                 // "river_links" (0: none)
    bool lakeCell = false;            // "lake_codes" not nodata
    double ponding = 0;               // "ponding_storage", mm
    int pondUse = 0;                  // "pond_use"
    int subSteps = 1;                 // the model's sub-steps per time step
    int nWater = 1;                   // water sub-steps of the cell in this sub-step
    RiverLinkState* record = nullptr; // the record of the link's sub-basin
};

struct FluxOutputs
{
    double drainage = 0;   // drainage outflow of the drainage layer, m/s
    double infInRiver = 0; // m/s summed over layers
    double exfRiver = 0;
};

// Interface fluxes q[top .. g] and lateral outflow for the surface input Qin (m/s, positive
// downward) over dt seconds; clay is the clay layer (-9999: none). With coupling and river,
// calls ExchangeWithRiver first.
void ComputeLayerFluxes(const ColumnParams& p, ColumnWork& w, int top, int startLayer, double Qin,
                        double dt, int clay, const RiverCell* river, FluxOutputs& out);

// Conductivity of the interface below layer j (m/s): " k_sat. for clay  " at the clay layer,
// the relative conductivities brought within maxratio and scaled by Ks, their maximum above
// the groundwater layer - 1, their thickness-weighted harmonic mean down to the groundwater
// layer, Ks[j] below it. Uses the Ks of the last ComputeLayerFluxes (or the caller's).
double InterfaceConductivity(const ColumnParams& p, const ColumnWork& w, int j, int clay);
// Interflow and drainage of layer j over dt (m/s, at most the water above field capacity);
// out.drainage receives the drainage of the drainage layer.
double LateralOutflow(const ColumnParams& p, const ColumnWork& w, int j, double dt,
                      FluxOutputs& out);

// The admissible flux q[j] that does not reverse the head gradient of layers j and j+1 within
// dt; may lower Lat[j]. passes (optional) receives the number of bisection passes.
double LimitLayerFlux(const ColumnParams& p, ColumnWork& w, int j, double dt,
                      int* passes = nullptr);

// Water over [b, c] (mode 1, m) or the mean relative saturation over it (other modes); depths
// in m below the surface, c = 9999 the bottom. 1 for an empty range.
double ColumnWaterOverDepth(const ColumnWork& w, const double* theta, int mode, double b, double c);
// The three depth averages the column step books after every water sub-step, for a root depth
// rd > 0, each the value ColumnWaterOverDepth gives: the water over the root zone [0, rd]
// (mode 1), its mean relative saturation (mode 0) and the water of the whole profile (mode 1,
// c = 9999).
struct RootZoneWater
{
    double rootWater = 0;
    double rootSaturation = 0;
    double profileWater = 0;
};
RootZoneWater RootZoneAverages(const ColumnWork& w, const double* theta, double rd);
// The same, but nodata when c <= 0 or b < -1e-4.
double RelativeSaturationOverDepth(const ColumnParams& p, const ColumnWork& w, const double* theta,
                                   int mode, double b, double c);

// --- water update and iteration (unsatzon_update.cpp) ------------------------------------------

// New water contents from the fluxes; corrects q, Lat and (with coupling) Src, Snk and the river
// accumulators where a layer leaves [thetaMin', thetaMax]. At most maxPasses passes.
void UpdateLayerWater(const ColumnParams& p, ColumnWork& w, double dt, int top, int maxPasses,
                      int startLayer, FluxOutputs& acc);
// The same on stack copies of the touched range; only for top = 0 and N < 200.
void UpdateLayerWaterFast(const ColumnParams& p, ColumnWork& w, double dt, int top, int maxPasses,
                          int startLayer, FluxOutputs& acc);

// Water contents from the corrected fluxes into thetaRaw, averaged into thetaAvg; returns the
// largest change. k is the iteration number (1 first); avgCount receives k - 3 when k > 3.
// A water content is kept within 0..1; clippedMm (when given) receives the water that keeping
// removed from the layers (mm, negative: water added), which the fluxes do not carry.
double IterateSaturation(const ColumnParams& p, const ColumnWork& w, int top, int k, int startLayer,
                         double dt, double* thetaRaw, double* thetaAvg, int* avgCount,
                         double* clippedMm = nullptr);

struct IterationSettings
{
    double maxError = 1e-5;
    double maxIterations = 100;
    int clay = -9999;
    const RiverCell* river = nullptr;
};

struct IterationResult
{
    int iterations = 0;
    double error = 0;
    double meanSuction = 0; // the last mean suction of the heads, m
    double clippedMm = 0;   // water the last iterate's clip to 0..1 removed (mm; < 0: added)
};

// One water sub-step of dt seconds: heads, fluxes, update and averaging until the largest change
// is within max_error (5 max_error from the 21st iteration on) or max_iterations is reached.
// thetaStart, thetaIt and theta hold the start water contents on entry; afterwards theta holds
// the last unaveraged iterate, q the fluxes and Lat the lateral outflow.
IterationResult IterateColumn(const ColumnParams& p, ColumnWork& w, int top, int startLayer,
                              double Qin, double dt, const IterationSettings& s, FluxOutputs& out);

// --- sources and sinks (unsatzon_sources.cpp) --------------------------------------------------

// Macropore infiltration of the surface input Qin (m/s, reduced in place) over dtMs
// milliseconds; returns the water put into the macropores, mm.
double MacroporeInfiltration(const SoilEntry& soil, ColumnWork& w, double& Qin, double dtMs);

struct RootUptakeInputs
{
    double rootDist = 0;     // "RootDist"
    double hReduDry = 0;     // "HReduDry", m
    double tReduWet = 0;     // "TReduWet"
    double limitReduWet = 0; // "LimitReduWet"
    double evapMaxDepth = 0.1;
    double coverage = 1; // vegetation coverage v
    double Tp = 0;       // potential transpiration, m/s
    double Es = 0;       // soil evaporation demand, m/s
    double dt = 0;       // s
    int kb = 0;          // layer bound (the groundwater layer)
};

// Root shares and weights, transpiration per layer (transpV, m/s) with water-stress reduction
// (Feddes et al., 1978) and soil evaporation per layer (evapLayer); rd is raised to dz[1].
// Returns the number of root layers.
int DistributeRootUptake(const ColumnParams& p, ColumnWork& w, const RootUptakeInputs& in,
                         double& rd);

// Feddes et al. (1978) reduction factor of root uptake (0..1) at the water content seen.
double FeddesReduction(double thetaSeen, double thetaLow, double thetaDry, double thetaUp,
                       double tReduWet, double limitReduWet);

// Exchange of a river cell with the soil: fills Src or Snk and out.infInRiver or exfRiver.
void ExchangeWithRiver(const ColumnParams& p, ColumnWork& w, double dt, const RiverCell& river,
                       FluxOutputs& out);

struct RechargeInputs
{
    bool externalTable = false;
    int gPrev = 0; // previous groundwater layer
    int g = 0;     // new groundwater layer
    double u = 0;  // previous table height, m
    double a = 0;  // new table height, m
    double dt = 0;
    double c = 0;        // time factor
    double baseflow = 0; // the cell's "baseflow" value
    const double* thetaX = nullptr;
    const double* d = nullptr; // flux-like array
};

// Groundwater recharge of the cell in this sub-step, mm.
double GroundwaterRecharge(const ColumnParams& p, const ColumnWork& w, const RechargeInputs& in,
                           const FluxOutputs& river);

// One vegetation layer of the cell: entry null when its "landuse" value is nodata.
struct VegetationLayer
{
    const LanduseEntry* entry = nullptr;
    double coverage = 0;  // "vegetation_coverage_degree"
    double rootDepth = 0; // "root_depth", m
};

struct EvapotranspirationInputs
{
    const VegetationLayer* layers = nullptr; // 1..L
    int L = 0;
    const double* ETPv = nullptr; // 0..L: potential transpiration left, mm per water sub-step
    double Epot = 0;              // "potential_evaporation", mm per step
    int subSteps = 1;
    int nWater = 1;
    double dtW = 0;   // s
    double dtWms = 0; // ms
    double evapMaxDepth = 0.1;
};

struct EvapotranspirationResult
{
    double Esum = 0;  // soil evaporation, mm
    double rdMax = 0; // deepest root depth, m
    int startLayer = 1;
};

// Transpiration of every vegetation layer and soil evaporation applied to theta; realT[0..L]
// receives the real transpiration (mm), realT[0] the total with the soil evaporation.
EvapotranspirationResult ApplyEvapotranspiration(const ColumnParams& p, ColumnWork& w,
                                                 const EvapotranspirationInputs& in, double* realT);

// --- tracers (unsatzon_tracers.cpp) ------------------------------------------------------------

struct TracerStepInputs
{
    const TracerEntry* tracers = nullptr; // 1..nt
    double dt = 0;                        // water sub-step, s
    double dtMs = 0;                      // the same in ms (m/s x ms = mm)
    const double* thetaOld = nullptr;     // water contents the iteration started from
    const double* thetaNew = nullptr;     // water contents after the iteration
    const double* e1 = nullptr;           // extraction 1 per layer, m/s (null: none)
    const double* e2 = nullptr;           // extraction 2 per layer, m/s (null: none)
    // With the groundwater flow model: the water the aquifer gave into each layer before the
    // iteration (included in thetaOld), m/s, and per tracer the aquifer's concentration there.
    // An "evaporating" tracer takes that water at the aquifer's concentration.
    const double* gwExchange = nullptr;
    const double* gwConc = nullptr;
    const double* decay = nullptr; // per tracer: decay factor per sub-step (null: none)
};

struct TracerStepOutputs
{
    // Per tracer: concentration of the lateral outflow and of extraction 1 (0 without water).
    double lateral[ColumnWork::kMaxTracers + 1] = {};
    double extraction1[ColumnWork::kMaxTracers + 1] = {};
    // Per amount-held tracer: the amount that water leaving layer 1 upward (q[0] > 0) carried
    // to the surface.
    double surfaceReturn[ColumnWork::kMaxTracers + 1] = {};
    int badLayer = 0; // first layer whose concentration is not finite (0: none)
    int badTracer = 0;
};

// Limits every layer's extractions to its water (limitFactor, available and the scaled rates),
// moves the tracers with the fluxes, extractions and sources and lets radioactive tracers
// decay. An "evaporating" tracer is held as a concentration (mass / (1000 theta dz)), any other
// as the amount in the layer (1000 theta dz c); conc[t][0] is the concentration of the water
// entering at the surface. Returns the last layer of the range.
int TransportTracers(const ColumnParams& p, ColumnWork& w, int startLayer,
                     const TracerStepInputs& in, TracerStepOutputs& out);
