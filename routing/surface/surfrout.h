#pragma once
// surfaceroutingclass: the surface routing. It moves the direct runoff and interflow of the soil
// model from cell to cell over the grid with inner time steps of its own until the water reaches
// a river cell, collects it per sub-basin and hands its runoff per sub-basin (Qg) to the channel
// routing in place of the soil model's.
//
// Files: surfrout.cpp construction, section, statistics, links, end; surfrout_setup.cpp grids
// and stacks, Strickler and plan-curvature grids, tracer hand-over grids; surfrout_cells.cpp the
// per-cell operations on the grids (surfrout_physics.h); surfrout_zones.cpp the travel-time
// zones; surfrout_step.cpp the step start, sub-step (explicit methods 1..5) and step end;
// surfrout_implicit.cpp the implicit method 6; surfrout_state.cpp the state-file section;
// surfrout_budget.cpp the tracer budget files; surfrout_stepphysics.h the step's per-cell
// physics.
//
// Section "[SurfaceRoutingModel]" (mandatory), after the switch (0 off) and the time step
// (minutes), one value per line: the flow-path method 1..6; the statistics QDSR, QISR, QBSR,
// QGSR (file name and StatisticCode each); the velocity and fluxes stacks (file name, then
// WriteCode, each on its own line); the iteration error (m) and steps for A_NL; the iteration
// error (m/s) and steps for the velocity; the minimum and maximum sub time step (s); the
// minimum flow depth for crop roughness (m); the concentration factor; the read flag of the
// storage grids; optionally the storage statistic (file name and StatisticCode).
//
// Grids read (borrowed): the zone grid (entry 1), the elevation model (entry 2, m; its halo rows
// exchanged once), "landuse<l>" and "vegetation_coverage_degree<l>" (l = 1..L), "soil_types",
// "SurfStorSiltingUp" (mm), "directflow" and "interflow" (mm per step, the soil model's),
// "river_depth", "river_width", "river_links", "flow_times" (optional; whole steps, converted
// by the soil model's set-up), "CellSizeX" and "CellSizeY" (with "RelCellArea"), and per tracer
// "_CONC_QD_<t>_" and "_CONC_QI_<t>_".
// Grids and stacks registered (see kOwnGridIds): the velocity, fluxes and weights stacks
// (levels 0..9, see surfrout_physics.h for their contents), head and old head (m), roughness in
// x and y, the Strickler coefficients ("SurfaceRoutingManningCoeff", m^(1/3)/s), and, when the
// pool has none yet, "Plancurvature" (1/m), "SurfaceRoutingQIn", "SurfaceRoutingQOut" (m3/s)
// and "CriticalShearStress" (N/m2); per tracer "concstor_tracer_<t>_SiltingUpModel" when the
// silting-up model has not made it.
// Links: SetQBb, SetKelsqd, SetKelsqi take the soil model's arrays (not owned; they count the
// soil model's zones: the driver checks them with SameZones). GetQg: owned, per tracer 0..nt
// an array over the zones 0..n.
//
// Virtual operations after the base's (WriteTimeStamp), in slot order: ComputeFlowTravelTimeZones,
// StepStart, SubStep, StepEnd, FinishModel, FlushOutput, GetQg, SetQBb, SetQI, SetQD,
// SetKelsqd, SetKelsqi, MeanOfValidNeighbours, ComputePlanCurvature, ComputeFlowDirection,
// ComputeFlowWeights, ComputeCellOutflow, ComputeRoughness, SetDumpOptions, StableTimeStep,
// ComputeInOutflow, RoutingFluxKernel, ComputeFaceConductances, UpdateHeads,
// ComputeFaceFluxes. SetSubSteps,
// InitTracerGrids and ReleaseTracerGrids are overridden. Set-up is collective (all processes
// call it in the same order); the per-cell operations may run for different cells at once.

#include "core/process/exactsum.h"
#include "routing/surface/surfrout_physics.h"
#include "submodel/teilmod.h"

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// One flow travel-time zone record of a sub-basin (five doubles, as in the state file).
struct TravelTimeRecord
{
    double n = 0;          // cells (or their relative area) of the zone
    double sx = 0;         // value sum of the per-step routing
    double zonenwert = 0;  // the zone number k
    double rel = 0;        // share of the zone in the sub-basin
    double RelCellSum = 0; // sum of the relative cell areas
};

class surfaceroutingclass : public teilmodellklasse
{
  public:
    // The registered grids and stacks, in registration order.
    enum OwnGrid
    {
        kVelocity,
        kFluxes,
        kWeights,
        kHead,
        kHeadOld,
        kRoughnessX,
        kRoughnessY,
        kManning,
        kPlanCurvature,
        kQIn,
        kQOut,
        kCriticalShear,
        kOwnGridCount
    };
    static constexpr std::array<const char*, kOwnGridCount> kOwnGridIds = {
        "SurfaceRoutingVelocity",   "SurfaceRoutingFluxes",       "SurfaceRoutingWeights",
        "SurfaceRoutingHead",       "SurfaceRoutingHeadOld",      "SurfaceRoutingRoughnessX",
        "SurfaceRoutingRoughnessY", "SurfaceRoutingManningCoeff", "Plancurvature",
        "SurfaceRoutingQIn",        "SurfaceRoutingQOut",         "CriticalShearStress"};
    static constexpr int kLevels = 9; // highest level index of the three stacks

    // status: 0, or the code of a failure after the base set-up (103 for one that is no code);
    // the base's own failures are thrown. subSteps: the inner sub-steps of a step (n_sub).
    surfaceroutingclass(int& status, DiagnosticsLog* log, const SubmodelSettings& settings,
                        int subSteps);
    ~surfaceroutingclass() override;

    // --- overridden slots ---------------------------------------------------------------------
    void SetSubSteps(int subSteps) override;
    // The base's tracer set-up, the travel-time zones, the tracer hand-over grids, the runoff
    // arrays and the step's work grids. Throws.
    void InitTracerGrids(int& error, int tracerCount, TracerEntry* table,
                         StatisticRegistry& registry, int capacity) override;
    void ReleaseTracerGrids() override;

    // --- own slots, appended ------------------------------------------------------------------
    // Collective; called by InitTracerGrids. Codes 6 and 61.
    virtual void ComputeFlowTravelTimeZones();
    // Step frame (surfrout_step.cpp): StepStart before the soil model's sub-steps (time stamp,
    // statistics reset, travel-time zones one step on), SubStep after each of the soil model's
    // sub-steps, StepEnd after the soil model's step end (zone 1 through the linear storages
    // into Qg, statistics, stacks). All three are collective.
    virtual void StepStart(const ModelDate& date);
    virtual void SubStep(const ModelDate& date);
    virtual void StepEnd(const ModelDate& date);
    // Model end: writes the tracer budget files (collective), releases what the sub-model owns
    // and its pool entries (the state section is written before, by WriteStorageContent);
    // always ends with DeleteModule.
    virtual void FinishModel(bool written);
    virtual void FlushOutput();
    // The runoff per sub-basin the channel routing routes (owned; per tracer 0..nt an array over
    // the zones 0..n, meaningful on the first process); null when switched off; errc 57 when
    // the arrays are missing.
    virtual double** GetQg();
    virtual void SetQBb(double** q);
    virtual void SetQI(double** q);
    virtual void SetQD(double** q);
    virtual void SetKelsqd(double* k);
    virtual void SetKelsqi(double* k);
    virtual void MeanOfValidNeighbours(int row, int column, Grid grid);
    // The plan curvature of the process's rows (without the exchange), see surfrout_curvature.h.
    virtual void ComputePlanCurvature(Grid curvature, int firstRow, int lastRow);
    // Per-cell operations (surfrout_cells.cpp); row and column of a valid own cell.
    virtual void ComputeFlowDirection(int row, int column, double& slope, double& azimuth,
                                      int& cellClass);
    virtual void ComputeFlowWeights(int row, int column, int& cellClass, int innerStep,
                                    double slope, double azimuth);
    virtual void ComputeCellOutflow(int row, int column, int innerStep, int refreshIndex,
                                    int cellClass);
    virtual double ComputeRoughness(int row, int column, int entry, int type, double v, double d,
                                    double residualCover, double rootSlope);
    virtual void SetDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump,
                                long maxDumpFiles);
    // Sub-step operations (surfrout_step.cpp; collective unless said otherwise).
    // The smallest stable sub time step of the process's own cells, s (1e36 without flow).
    virtual double StableTimeStep();
    // Methods 1..5, one valid own cell: inflow and outflow of sub time step dt (m3, each flow
    // limited to the water its cell held at the start of the sub time step), tracer inflow mass.
    virtual void ComputeInOutflow(int row, int column, double dt);
    // Methods 1..5: direction, weights and outflow of every valid own cell (parallel rows).
    virtual void RoutingFluxKernel(int innerStep, int refreshIndex);
    // Method 6 (surfrout_implicit.cpp): face conductances, one level sweep returning the largest
    // level change of the process (m), face fluxes and velocities (exchanges its stacks).
    virtual void ComputeFaceConductances();
    virtual double UpdateHeads(int iteration, double dt);
    virtual void ComputeFaceFluxes();

    // --- plain operations ---------------------------------------------------------------------
    // State section "[SurfaceRoutingModel]" (surfrout_state.cpp). ReadStorageContent keeps the
    // name (the process's state file, as the soil model names it) and reads the section unless
    // the read mode reads nothing for this sub-model; missing file or section: WARNING. The zone
    // records come from the process's own file; the water on the land of its cells from the
    // land blocks of that file and of setPaths, the files of the run that wrote the state
    // (setPaths[p] of its process p, the same count as this run's): that run may have cut its
    // bands at other rows (a work weight file), so a cell's water may lie in another file.
    void ReadStorageContent(const char* fileName, int readMode,
                            const std::vector<std::string>& setPaths = {});
    // Writes the section into the open state file (the driver's assembly opens and renames it).
    void WriteStorageContent(std::FILE* file);
    // Whether a section is to be written: switched on, final output on and a state-file name.
    bool WritesStorageContent();
    // Reads one "%lf" from file and compares it with control (relative 1e-5): a mismatch is
    // StorageValueMismatch.
    void CheckStorageValue(std::FILE* file, double control, const std::string& description);
    // FATAL entry with both values and errc::SurfaceRoutingStateMismatch (71).
    [[noreturn]] void StorageValueMismatch(const std::string& description, double control,
                                           double stored);
    // Whether the soil model's zone table (count, codes 1..count) is the one this sub-model
    // routes with; false logs a FATAL entry naming both and throws
    // errc::SurfaceRoutingZoneMismatch.
    void RequireSameZones(int soilZoneCount, const ZoneRecord* soilZones);

    // The travel-time zone of a "flow_times" value (whole steps): its whole part, at least 1.
    // Nodata, negative and non-finite values: zone 1 (counted in invalidCount when given).
    static int TravelTimeZone(double flowTime, double nodata, long* invalidCount = nullptr);

    int Method() const { return method_; }
    double MinSubStep() const { return minSubStep_; }
    double MaxSubStep() const { return maxSubStep_; }
    double ConcentrationFactor() const { return concentrationFactor_; }
    const std::string& StatisticName(int k) const
    {
        return statNames_[static_cast<std::size_t>(k)];
    }
    int StatisticCode(int k) const { return statCodes_[static_cast<std::size_t>(k)]; }
    int PoolEntry(OwnGrid k) const { return entries_[static_cast<std::size_t>(k)]; }
    Grid OwnGridRows(OwnGrid k) const { return grids_[static_cast<std::size_t>(k)]; }
    Stack OwnStack(OwnGrid k) const { return stacks_[static_cast<std::size_t>(k)]; }
    double MaxTravelTime(int zone) const { return maxzeit_[static_cast<std::size_t>(zone)]; }
    // Travel-time zone records of tracer t and sub-basin j (zones 0..maxzeit_j).
    const std::vector<TravelTimeRecord>& DirectRunoffZones(int t, int j) const
    {
        return zoneFZT_QD_[static_cast<std::size_t>(t)][static_cast<std::size_t>(j)];
    }
    const std::vector<TravelTimeRecord>& InterflowZones(int t, int j) const
    {
        return zoneFZT_QI_[static_cast<std::size_t>(t)][static_cast<std::size_t>(j)];
    }
    // The exact per-zone counts of tracer 0 before the shares (n and RelCellSum per sub-basin
    // and zone), kept for the step's bookings.
    int HandOverFlag() const { return handOver_; }
    int HandOverEntry(int t) const { return handOverEntry_[static_cast<std::size_t>(t)]; }
    // The land-use table position of a cell (scanning the layers from the top), 0 for none.
    int LanduseEntryOf(int row, int column) const;

  private:
    // Construction steps (surfrout.cpp).
    void BindInputGrids();
    void CheckGlacierGrids();
    void ReadSection();
    // The numbers of the section in their ranges (errc::ParameterRange naming the section).
    void CheckSectionRanges() const;
    void SnapSubSteps();
    void ReadStorageStatisticLine();
    void CloseControlFileChecked();
    void CreateStatistics(const SubmodelSettings& settings);
    void BindRunoffGrids();
    void CreateZoneTables();
    void Construct(const SubmodelSettings& settings);
    void Release();
    // Grids (surfrout_setup.cpp).
    int TakeFreeEntry();
    void RegisterOwnGrids();
    void RegisterStack(OwnGrid k, int first, int last, const std::string& fileName, int writeCode,
                       bool exchange);
    void RegisterCellGrid(OwnGrid k, int first, int last, double validValue, double invalidValue,
                          bool exchange);
    void RegisterOptionalGrid(OwnGrid k, double validValue);
    void FillStrickler();
    void MakePlanCurvature();
    // Tracers with the implicit method 6, which moves no tracer: errc::SurfaceRoutingTracerMethod
    // naming the method and the tracers.
    void RefuseTracersOfImplicitMethod(int tracerCount, const TracerEntry* table) const;
    void CreateHandOverGrids();
    void AllocateRunoffArrays();
    bool ValidOwnCell(int r, int c) const;
    // Zones (surfrout_zones.cpp).
    void FindLongestTravelTimes();
    void CountTravelTimeZones();
    void WriteZoneShares();
    void MakeZonesCumulative();
    // Per cell (surfrout_cells.cpp).
    surfrout::CellWindow Window(int row, int column) const;
    surfrout::RoughnessParameters RoughnessOf(int row, int column, int entry) const;

    int heldFirst_ = 0, heldLast_ = 0; // a..b: the band and one halo row each side
    int layerCount_ = 1;
    Grid elevation_ = nullptr;        // borrowed, entry 2, m
    std::vector<Grid> landuseLayers_; // 1..L, borrowed: land-use table positions
    std::vector<Grid> vegetationCover_;
    Grid soilTypes_ = nullptr;
    Grid surfaceStorage_ = nullptr;                   // "SurfStorSiltingUp", mm
    Grid directflow_ = nullptr, interflow_ = nullptr; // the soil model's, mm per step
    Grid riverDepth_ = nullptr, riverWidth_ = nullptr, riverLinks_ = nullptr;
    Grid flowTimes_ = nullptr; // "flow_times", whole steps, or none
    Grid cellSizeX_ = nullptr, cellSizeY_ = nullptr;

    // Section values.
    // QDSR, QISR, QBSR, QGSR, storage, the water between sub-basins.
    std::array<std::string, 6> statNames_;
    std::array<int, 6> statCodes_{};
    std::string velocityName_, fluxesName_;
    int velocityWriteCode_ = 0, fluxesWriteCode_ = 0;
    double errorA_ = 0; // m
    int stepsA_ = 0;
    double errorVelocity_ = 0; // m/s
    int stepsVelocity_ = 0;
    double minSubStep_ = 0, maxSubStep_ = 0; // s
    double minCropDepth_ = 0;                // m
    double concentrationFactor_ = 1.0;
    int storageReadFlag_ = 0;
    std::string stateFileName_;
    bool dumpMode_ = false, closeAfterDump_ = false, repairAfterDump_ = false;
    long maxDumpFiles_ = 0;

    // Own grids and stacks (kOwnGridIds order), their pool entries (negative: found in the pool,
    // never released here).
    std::array<Grid, kOwnGridCount> grids_{};
    std::array<Stack, kOwnGridCount> stacks_{};
    std::array<int, kOwnGridCount> entries_{};
    std::array<bool, kOwnGridCount> owned_{}; // allocated here

    // Statistics and zone tables.
    std::array<std::vector<ZoneRecord>, 6> statZones_;
    std::array<std::unique_ptr<zonalstatistic>, 6> statistics_;
    StatisticRegistry ownRegistry_;
    std::vector<ZoneRecord> zoneStorageStart_, zoneStorageEnd_, zoneRiverInflow_;
    std::vector<double> zoneStorageLoss_;

    // Flow travel-time zones: maxzeit per sub-basin 0..n, records per tracer 0..nt and
    // sub-basin 0..n (entry 0 empty).
    std::vector<double> maxzeit_;
    std::vector<std::vector<std::vector<TravelTimeRecord>>> zoneFZT_QD_, zoneFZT_QI_;

    // Runoff arrays per tracer 0..nt over the zones 0..n (owned); the soil model's (borrowed).
    std::vector<std::vector<double>> Qg_, QD_, QDd_, QI_, QIi_;
    std::vector<double*> qgRows_;
    double** QBb_ = nullptr;
    double* kelsqd_ = nullptr;
    double* kelsqi_ = nullptr;
    double** QDexternal_ = nullptr;
    double** QIexternal_ = nullptr;

    // Tracer hand-over: per tracer 1..nt the soil model's concentration grids and the storage
    // concentration grid with its pool entry (-1 when the silting-up model made it).
    std::vector<Grid> concQD_, concQI_, concStorage_;
    std::vector<int> handOverEntry_;
    // Per tracer 1..nt, own rows (owned), mm x concentration over the cell since the run's
    // start: the tracer the soil handed over with direct runoff and interflow, the tracer of the
    // land water that went back to the soil's surface, the tracer decayed at the hand-over.
    std::vector<Grid> tracerReceived_, tracerReturned_, tracerDecayed_;
    // Water and tracer the land water carries between sub-basins, own rows (owned), per cell:
    // what came from cells of another sub-basin less what went to them. Element 0 the water of
    // the step (mm over the cell), 1..nt the tracers since the run's start (mm x concentration
    // over the cell). Booked by the receiving and the giving cell alike, so that the sub-basins'
    // sums cancel.
    std::vector<Grid> crossed_;
    // Per tracer 0..nt and sub-basin 0..n (first process), mm x concentration over the
    // sub-basin since the run's start: what Qg handed to the channel routing, and the
    // baseflow's part of it (which never passed the surface routing).
    std::vector<std::vector<double>> tracerToRouting_, tracerBaseflow_;
    int handOver_ = 0;
    int subStepsOfStep_ = 1;

    // --- surface routing step (surfrout_step.cpp, surfrout_implicit.cpp, surfrout_state.cpp) ---
  public:
    // Sub time steps run and level sweeps done in the last sub-step (bench and tests).
    int LastSubTimeSteps() const { return lastSubTimeSteps_; }
    long LastLevelSweeps() const { return lastLevelSweeps_; }
    double SubTimeStep() const { return subTimeStep_; }
    double DirectRunoff(int t, int j) const { return QD_[std::size_t(t)][std::size_t(j)]; }
    double Interflow(int t, int j) const { return QI_[std::size_t(t)][std::size_t(j)]; }
    double RoutedDirectRunoff(int t, int j) const { return QDd_[std::size_t(t)][std::size_t(j)]; }
    double RoutedInterflow(int t, int j) const { return QIi_[std::size_t(t)][std::size_t(j)]; }
    long DumpCount() const { return dumpCount_; }

  private:
    // Sub-step parts (surfrout_step.cpp).
    double SubStepSeconds() const;
    void ExchangeHeadsAndFluxes();
    void StartSweep();
    void ExplicitFluxStage(int innerStep, int refreshIndex);
    void ImplicitFluxStage();
    void FixSubTimeStep(double seconds, int& count);
    void SumStorageStart();
    void SumStorageEndAndLoss(double dtPrev);
    void ExplicitEndSweep();
    void ImplicitEndSweep(double dtPrev);
    void BookSubStep();
    void AdvanceTravelTimeZones();
    void RouteSubBasins();
    void StoreStatistics(const ModelDate& date);
    void MixTracerRunoff(const ModelDate& date);
    // Limit of a cell's outflow: min(1, start depth x cs^2 / (dt x outflow rate)).
    double OutflowShare(int row, int column, double dt) const;
    int ZoneOf(int row, int column) const;
    double Weight(int row, int column) const;
    bool RiverCell(int row, int column) const;
    // Method 6 parts (surfrout_implicit.cpp).
    void HandleNonFiniteLevels(int iteration, double dt);
    void WriteDumpFile(int row, int column, int iteration, double dt, double newLevel);
    void FaceFluxRow(int r);
    void RiverFaceRow(int r);
    bool Usable(int row, int column, int r2, int c2) const;
    // State section parts (surfrout_state.cpp): the travel-time zones and linear storages, then
    // the land block (the water on the land, mm, the velocities that start the next sub-step's
    // iteration, m/s, and the tracers' concentrations of every own cell that holds any).
    void ReadStorageSection(std::FILE* file, const std::string& path);
    // The land block at the file's position; ownFile: the process's own file, whose block
    // follows the zone records at once (else the block is searched for within the section).
    // Cells of other processes are passed over, their owners take them.
    void ReadLandBlock(std::FILE* file, const std::string& path, bool ownFile = true);
    // Ends the restart naming the land block's line just read: "not a finite ..." as not finite,
    // anything else as out of range.
    void RefuseLandValue(std::FILE* file, const std::string& path, const std::string& what);
    // The water and tracer concentrations of one land cell's line v (row, column, water, eight
    // velocities, tracers) within the ranges a run writes.
    void CheckLandCellValues(std::FILE* file, const std::string& path, const std::string& cell,
                             const std::vector<double>& v);
    void WriteLandBlock(std::FILE* file);
    // Whether tracer t leaves with the evaporating water (the soil then hands its runoff as a
    // concentration, else as an amount).
    bool EvaporatingTracer(int t) const;
    // The tracer budget file "<tracer>srbudget.<ext>" of every tracer (surfrout_budget.cpp):
    // collective, written by the first process at the model's end.
    void WriteTracerBudgets();
    std::vector<ExactSum> SumTracerBudgets() const;
    void WriteTracerBudgetFile(std::size_t t, const std::vector<ExactSum>& sums) const;
    // Its path for tracer t (empty when too long), and its claim at set-up (first process).
    std::string TracerBudgetFileName(std::size_t t) const;
    void ClaimTracerBudgetFiles() const;
    void AllocateTracerRunSums();
    void ReleaseTracerRunSums();

    double subTimeStep_ = 0; // s
    int lastSubTimeSteps_ = 0;
    long lastLevelSweeps_ = 0;
    long dumpCount_ = 0;
    // Zone sums of method 6 per sub-basin 0..n, exact (independent of threads and processes):
    // storage at the start and end of a sub time step and river inflow (m and mm per cell),
    // river cells' count and water received so far in the sub-step (mm).
    enum ZoneSumKind
    {
        kStorageStart,
        kStorageEnd,
        kRiverInflow,
        kRiverCount,
        kRiverWater,
        kZoneSumKinds
    };
    std::vector<ExactSum> zoneSums_;           // kind x (n + 1) + zone
    std::vector<double> riverGain_;            // per sub-basin: G of the sub time step
    std::vector<double> riverFallback_;        // per sub-basin: loss without river flux, mm
    std::vector<long> nonFiniteLevels_;        // per held row: levels not finite (no dump mode)
    std::vector<std::vector<int>> dumpEvents_; // per held row: columns with non-finite levels
    Grid headCopy_ = nullptr;                  // method 6: the previous sweep's levels, held rows
    std::vector<Grid> concCopy_; // per tracer: storage concentration before the end sweep
    // The travel-time records as exact sums (n, sx, RelCellSum), the truth during a run; the
    // TravelTimeRecord fields are refreshed from them (SyncZoneRecords) and they are rebuilt
    // from the records after set-up or a state read (exactZonesReady_ false).
    struct ExactZoneRecord
    {
        ExactSum n, sx, RelCellSum;
    };
    using ExactZones = std::vector<std::vector<std::vector<ExactZoneRecord>>>;
    ExactZones exactQD_, exactQI_;
    bool exactZonesReady_ = false;
    void MakeExactZones();
    void SyncZoneRecords(int firstRecord, int lastRecord);
    ExactSum& ZoneSum(ZoneSumKind kind, int zone)
    {
        return zoneSums_[static_cast<std::size_t>(kind) *
                             (static_cast<std::size_t>(zoneCount_) + 1) +
                         static_cast<std::size_t>(zone)];
    }
};
