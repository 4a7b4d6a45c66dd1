#pragma once
// Land-use parameter grids: the vegetation parameters of every cell and land-use layer, as grids
// the sub-models find by identifier, refreshed from the land-use table at every day end.
//
// Grids (identifier = base followed by the layer number k = 1..n for the per-layer ones; units
// those of the land-use table):
//   "albedo"                          layer 1; must exist beforehand (a standard or variable grid)
//   "SurfaceEvaporationResistance"    layer 1; soil-evaporation resistance, s/m
//   "TemperatureAVG", "StartDayOfLeaveFall", "TemperatureMOVAVG7" (with an 8-level stack)
//                                     with dynamic phenology (tables/phenology.h)
//   "root_depth" k (m), "vegetation_coverage_degree" k (0..1), "leaf_area_index" k (m2/m2),
//   "SurfaceCanopyResistance" k (s/m), "SurfaceIntercepResistance" k (s/m), "RoughnessLength" k
//   (m), "VegetationStart" k, "VegetationStop" k (days of the year of the vegetation period of
//   the balance), "VegetationDuration" k (steps inside it)
//   "SumOfForcingUnits" k, "Pheno_start" k, "SumOfChillingUnits" k, "FStar_ForcingThreshold" k
//                                     with dynamic phenology
//   "MultipleStartTimes" k            a stack of the cell's fix-point days, with methods 5 or 6
// A grid the pool already holds under the identifier (read from a file) is used instead of a new
// one, and the table overwrites it only in cells whose land use has the parameter's flag.
//
// Rows held: on every process, the first included, the band widened by one row each side;
// "MultipleStartTimes" stacks hold all rows. Each process computes its own valid cells; the halo
// rows of the parameter grids are exchanged after the set-up and after every day-end update, so
// a consumer that reads neighbour cells sees the same values at any process count.
//
// The configuration owns one LanduseParameterGrids: Generate at its stage 14 (after the land-use
// layer grids), Update in every time step. Both are collective (halo exchanges, periodic output)
// and run on the main thread of each process. The grids made here are owned here and borrowed by
// their pool entries and by the land-use entries, so this object must outlive their use.

#include "core/grid.h"
#include "core/model/modelobject.h"
#include "tables/phenology.h"

#include <array>
#include <atomic>
#include <string>
#include <vector>

class DiagnosticsLog;
class LanduseEntry;
class LanduseLayerGrids;
struct LayerCells; // the grids of one layer (landuse_grids.cpp)

class LanduseParameterGrids
{
  public:
    // The per-layer parameters computed from the table, in the order of their registration.
    enum Parameter
    {
        RootDepth,
        VegetationCoverage,
        LeafAreaIndex,
        CanopyResistance,
        InterceptionResistance,
        RoughnessLength,
        VegetationStart,
        VegetationStop,
        VegetationDuration,
        kParameterCount
    };
    // Identifier bases of the per-layer parameters.
    static const std::array<const char*, kParameterCount> kBaseNames;

    explicit LanduseParameterGrids(modelobject& owner) : owner_(owner) {}
    ~LanduseParameterGrids() { Release(); }
    LanduseParameterGrids(const LanduseParameterGrids&) = delete;
    LanduseParameterGrids& operator=(const LanduseParameterGrids&) = delete;

    // Registers (or finds) the grids and fills them for the model start date. Nothing without
    // land-use layers. table: the land-use table (count + 1 entries; dynamic-phenology entries
    // get their start phase, default start day and the per-cell references); layers: the
    // land-use layer grids; start: the first date of the model time; monthDays: the model's
    // month table (1..12) for the days of the year of dynamic phenology. The zone grid is pool
    // entry 1, the elevation model (m) entry 2. Codes: 12 without a grid "albedo" or a free
    // pool entry; the queries' 150 and 152.
    void Generate(DiagnosticsLog& log, std::vector<LanduseEntry>& table,
                  const LanduseLayerGrids& layers, const ModelDate& start,
                  const std::array<int, 13>& monthDays);

    // One time step with the date of the step (minute, hour, day, month, year), the step length
    // stepMinutes used to weight the temperature (the evapotranspiration step, 1440 without
    // evapotranspiration) and the model's step length in hours (min_to_int_end in hours) that
    // decides whether the step ends a day. At a day end: the progress line, the seven-day mean,
    // dynamic phenology, the parameters from the table, the vegetation-period flags of the pool
    // and the halo exchange; in every step the vegetation duration count. Code 33 when dynamic
    // phenology is used and the pool holds no "temperature" grid; the queries' 150 and 152.
    void Update(int minute, int hour, int day, int month, int year, int stepMinutes,
                double stepHours);

    // Dynamic phenology for the day of the year d on this process's cells (Update runs it at
    // every day end; for a caller that drives it itself). Nothing without dynamic phenology.
    void RunDynamicPhenology(int d);

    // For a run that continues an earlier one, after Generate: the parameter grids (not the
    // phenology or vegetation-period grids) take the values of the day before the start date,
    // those the earlier run's last day-end update set for its last day. kept: grids that hold
    // the earlier run's values after its last step (a sub-model's state, read from it), which
    // stay as read; of the grids made or found here only the albedo can be one (a sub-model may
    // set it after the day-end update). Collective (halo rows).
    // held: the day whose parameters the earlier run held at its end, as its state records it;
    // when that is the start day (an earlier run that ended on the day it started, before its
    // first day-end update, held those of that day) its parameters are taken instead.
    void StartWithDayBefore(const std::vector<Grid>& kept = {}, const ModelDate* held = nullptr);

    // Frees the grids made here (their pool entries keep dangling rows: release the pool first
    // or never look at them again).
    void Release();

    bool IsSetUp() const { return layerCount_ > 0; }
    bool DynamicPhenologyUsed() const { return dynamicPhenologyUsed_; }
    bool MultipleStartTimesUsed() const { return multipleStartTimesUsed_; }
    int MaxFixPoints() const { return phenology_.maxFixPoints; }
    // Rows and pool position of a per-layer parameter grid, layer 1..n.
    Grid Layer(Parameter p, int k) const { return grids_[p].at(static_cast<std::size_t>(k)); }
    int Position(Parameter p, int k) const { return positions_[p].at(static_cast<std::size_t>(k)); }
    const PhenologyGrids& Phenology() const { return phenology_; }
    // The date (hour, day, month, year) of the last day-end update; all 0 before the first.
    const ModelDate& LastUpdate() const { return lastUpdate_; }
    // The day (day, month, year) whose parameters the grids hold: the start day after Generate,
    // the day set by StartWithDayBefore or the last day-end update; all 0 when not set up.
    const ModelDate& ParametersDay() const { return parametersDay_; }

  private:
    // The held rows of a grid made here.
    int HeldFirst() const;
    int HeldLast() const;
    // Finds identifier in the pool or registers a new zero-filled grid (WriteCode 0) over the
    // held rows in the first free entry; returns its rows and sets position.
    Grid FindOrRegister(DiagnosticsLog& log, const std::string& identifier, int& position,
                        int writeCode = 0, Stack stack = nullptr, int levels = 1);
    int FreeEntry(DiagnosticsLog& log) const;
    Grid MakeGrid();
    Stack MakeStack(int first, int last, int levels);
    OwnCells Cells() const;

    void ScanTable(std::vector<LanduseEntry>& table);
    void RegisterShared(DiagnosticsLog& log);
    void RegisterLayer(DiagnosticsLog& log, int k);
    void FillMultipleStartTimes(Stack stack, int k);
    void FillLayer(DiagnosticsLog& log, int k);
    // The steps of FillLayer: the grids of layer k; the start phases that a cell's running
    // chilling sum ends (one flag per land-use entry, agreed among the processes). Collective.
    LayerCells LayerGridsOf(int k) const;
    void EndStartPhases(const std::atomic<int>* endPhase);
    void ExchangeLayer(int k);
    void ProgressLine(int minute, int hour, int day, int month, int year, int stepMinutes);
    void UpdateParameters(DiagnosticsLog& log, int day, int month, int year);
    // albedo: whether the albedo grid takes the table's value too.
    void SetCellParameters(DiagnosticsLog& log, const LanduseEntry& e, int k, int r, int c, int day,
                           int month, int year, bool albedo = true);
    void RaiseVegetationFlags(int day, int month, int year);
    void CountVegetationDuration();

    modelobject& owner_;
    DiagnosticsLog* log_ = nullptr;
    std::vector<LanduseEntry>* table_ = nullptr;
    const LanduseLayerGrids* layers_ = nullptr;
    int layerCount_ = 0;
    std::array<int, 13> monthDays_ = {};
    ModelDate start_;
    ModelDate lastUpdate_;
    ModelDate parametersDay_;

    bool dynamicPhenologyUsed_ = false;
    bool multipleStartTimesUsed_ = false;

    Grid albedo_ = nullptr;
    int albedoPosition_ = 0;
    Grid evaporationResistance_ = nullptr; // "SurfaceEvaporationResistance", layer 1
    int evaporationPosition_ = 0;
    std::array<std::vector<Grid>, kParameterCount> grids_;    // per layer 0..n
    std::array<std::vector<int>, kParameterCount> positions_; // per layer 0..n
    PhenologyGrids phenology_;
    // Pool positions of the dynamic-phenology grids.
    int temperatureAvgPosition_ = 0;
    int movAvgPosition_ = 0;

    std::vector<Grid> madeGrids_;   // owned
    std::vector<Stack> madeStacks_; // owned
};
