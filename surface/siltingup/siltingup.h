#pragma once
// siltingupclass: silting-up (sealing) of the surface of tilled soils under rain.
//
// Per cell the module keeps the days since the last soil tillage, the days since the last rain
// and the rain kinetic energy accumulated on the uncovered soil while no dry spell reaches the
// sub-basin's minimum rain pause. From these it derives an infiltration capacity that falls from
// an initial to a final value as the crust builds (surface/siltingup/siltingup_physics.h); the
// water above that capacity becomes direct runoff and the rest is written back into the water-input
// grid, which the soil model reads after it.
//
// Section "[SiltingUpModel]" (mandatory), after the switch and the time step (minutes):
//   [method]                   optional: 1 built-in parameters, 2 parameters A-H below,
//                              3 expressions; a first line that starts with a file name: 1
//   <file> <StatisticCode>     statistics of the disposition
//   <file> <StatisticCode>     statistics of the direct runoff
//   <file> / <WriteCode>       five times: disposition, rain pause, kinetic energy, days since
//                              tillage, direct runoff grids
//   sub-basin codes, then the minimum rain pauses (days) per sub-basin (SubbasinValueList)
//   <0|1>                      1 reads the four state grids from their files
//   method 2: A..H, one per line; method 3: SiltingUpExpressions { X = ...; ...; }
//
// Grids read: "landuse<l>" and "vegetation_coverage_degree<l>" (l = 1..layers), "soil_types",
// "SurfStorSiltingUp" (mm; set to W + S each step), the water input (mm per step; the first of
// "throughfall0", "snowcover_outflow", "precipitation", or with interception first
// "snowcover_outflow" first; overwritten with the water going on), "SurfaceRoutingWeights"
// (only whether it exists), "HydrologicResponseUnits" and "MasterHydrologicResponseUnits" in
// spin-up. Grids registered and owned (band rows): "SiltingUpDisposition" (C_v), "RainPause"
// (days), "KineticEnergy" (J/m2 on the uncovered soil), "TimeSinceLastSoilTillage" (days),
// "DirectRunoffSiltingUp" (mm per step). A glacier grid in the pool refuses the module (code 2).
//
// Virtual operations after the base's (WriteTimeStamp), in this slot order: RunStep, FlushOutput,
// SelectWaterInputGrid. DeleteModule, InitTracerGrids and ReleaseTracerGrids are overridden.
// Set-up, flushing and release are called by the main thread; RunStep is collective (statistics
// and grid output) and runs its cell loop on ForEachRow.

#include "submodel/teilmod.h"
#include "surface/siltingup/siltingup_physics.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

class siltingupclass : public teilmodellklasse
{
  public:
    // Identifiers of the registered grids, in the order of the section.
    static constexpr std::array<const char*, 5> kGridIds = {
        "SiltingUpDisposition", "RainPause", "KineticEnergy", "TimeSinceLastSoilTillage",
        "DirectRunoffSiltingUp"};
    enum GridIndex
    {
        kDisposition,
        kRainPause,
        kKineticEnergy,
        kTimeSinceTillage,
        kDirectRunoff
    };

    // Reads "[SiltingUpModel]" and registers the grids. Throws the codes of the base, 2 (glacier
    // grids), 10 (sub-basin list), 11, 12, 17, 33, 400-402 (expression block) and those of the
    // statistics writers and grid reader.
    siltingupclass(DiagnosticsLog* log, const SubmodelSettings& settings);
    ~siltingupclass() override;

    // --- overridden slots ---------------------------------------------------------------------
    void DeleteModule() override;
    // The base's tracer set-up, then per tracer the inflow concentration grid (code 33).
    void InitTracerGrids(int& error, int tracerCount, TracerEntry* table,
                         StatisticRegistry& registry, int capacity) override;
    void ReleaseTracerGrids() override;

    // --- own slots, appended ------------------------------------------------------------------
    // One step (silting-up step): collective. Code 403 for a failing expression, 150-154 from
    // the land-use queries, 1415 for a cell whose response unit indexes no record.
    virtual void RunStep(const ModelDate& date);
    virtual void FlushOutput();
    // Chooses the water-input grid once (code 33 when none of the three is present).
    virtual void SelectWaterInputGrid(bool interceptionFirst);

    // --- for the driver and the tests ---------------------------------------------------------
    int Method() const { return method_; }
    const silting::CrustParameters& Parameters() const { return parameters_; }
    const std::vector<std::string>& Expressions() const { return expressions_; }
    // Minimum rain pause of zone position 1..n, days.
    double RainPauseMin(int zonePosition) const
    {
        return rainPauseMin_[static_cast<std::size_t>(zonePosition)];
    }
    Grid OwnGrid(int index) const { return grids_[static_cast<std::size_t>(index)]; }
    int PoolEntry(int index) const { return poolIndex_[static_cast<std::size_t>(index)]; }
    Grid WaterInput() const { return waterInput_; }

  private:
    // Construction steps (siltingup.cpp).
    void CheckGlacierGrids();
    void FindInputGrids();
    void ReadSection();
    void ReadMethodAndStatisticsLine();
    void CreateStatistics(const SubmodelSettings& settings);
    void RegisterOwnGrids(bool readStates);
    void Release();

    // Step (siltingup_step.cpp).
    struct RowScratch;
    struct CellFailure
    {
        int code = 0;
        std::string message; // the FATAL text
    };
    void SiltingUpCellStep(int row, const ModelDate& date, RowScratch& scratch,
                           CellFailure& failure);
    // One cell; false and failure filled when it fails.
    bool ComputeCell(int r, int c, int doy, const ModelDate& date, RowScratch& scratch,
                     CellFailure& failure);
    // What the crust formulas of one cell read.
    struct CellInputs
    {
        const SoilEntry* soil = nullptr;
        double k = 0;     // mean grain diameter
        double tb = 0;    // days since tillage
        double p = 0;     // rain intensity, mm/h
        double cover = 0; // residue and vegetation cover, fraction
        double rp = 0;    // days since the last rain, after this step
        double rpMin = 0; // minimum rain pause of the sub-basin, days
    };
    void TracerInflow(int r, int c, double w, double s);
    void TracerOutflow(int r, int c, double runoff, double t);
    // Cover f_c of the cell's top layer; false and failure when the land-use query fails.
    bool CellCover(int r, int c, const LanduseEntry& landuse, const ModelDate& date, double& cover,
                   CellFailure& failure) const;
    // Method 3: C_v, the new kinetic energy q (in: the energy before the step) and the capacity.
    bool ExpressionCrust(RowScratch& scratch, const CellInputs& in, double& q, double& cv,
                         double& infiltration, CellFailure& failure) const;
    // Method 3: evaluates the expressions of one pass; false and failure on an error.
    bool EvaluatePass(RowScratch& scratch, std::size_t first, std::size_t last,
                      CellFailure& failure) const;
    bool OwnCell(int r, int c) const;
    void CopyResponseUnitStates();
    void AddStatistics();
    void StoreAndWrite(const ModelDate& date);

    bool surfaceRoutingPresent_ = false;
    bool surfaceRoutingLookedUp_ = false;
    Grid elevation_ = nullptr;                 // borrowed, pool entry 2, m
    Grid waterInput_ = nullptr;                // borrowed, mm per step; overwritten each step
    std::vector<Grid> landuseLayers_;          // 1..L, borrowed: land-use table positions
    std::vector<Grid> vegetationCover_;        // 1..L, borrowed: fractions
    Grid soilTypes_ = nullptr;                 // borrowed: soil table positions
    Grid surfaceStorage_ = nullptr;            // borrowed "SurfStorSiltingUp", mm
    std::array<Grid, 5> grids_{};              // owned (band rows), kGridIds order
    std::array<int, 5> writeCodes_{};          // WriteCode of the five grids
    std::array<std::string, 5> gridFileNames_; // freed once the grids are registered
    std::array<int, 5> poolIndex_{};           // their pool entries
    std::vector<double> rainPauseMin_;         // zone positions 0..n, days (0 unused)
    std::vector<int> subbasinCode_;            // zone positions 0..n
    std::vector<ZoneRecord> dispositionZones_, directRunoffZones_;
    std::unique_ptr<zonalstatistic> dispositionStatistic_, directRunoffStatistic_;
    StatisticRegistry ownRegistry_; // when the driver gives none (it must outlive the statistics)
    int dispositionStatCode_ = 0, directRunoffStatCode_ = 0;
    std::string dispositionStatName_, directRunoffStatName_;
    int layerCount_ = 1;
    bool interceptionFirst_ = false;
    bool waterInputChosen_ = false;
    int readFlag_ = 0;
    silting::CrustParameters parameters_;
    std::vector<std::string> expressions_;
    std::size_t secondPassStart_ = 0; // first expression holding "V=" (method 3)
    // Spin-up: the response units (borrowed).
    int spinUp_ = 0;
    const std::vector<HruRecord>* hruList_ = nullptr;
    Grid hruGrid_ = nullptr;
    Grid masterHruGrid_ = nullptr;
    // Per row of the band: the first failing cell of the row (filled in the loop).
    std::vector<CellFailure> rowFailures_;
    int stepDayOfYear_ = 0; // day of the year of the step's date
};
