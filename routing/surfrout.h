#pragma once
// surfaceroutingclass: the surface routing. It moves the direct runoff and interflow of the soil
// model from cell to cell over the grid with inner time steps of its own until the water reaches
// a river cell, collects it per sub-basin and hands its runoff per sub-basin (Qg) to the channel
// routing in place of the soil model's.
//
// This build holds its set-up: the section, the grids, stacks and statistics, the plan
// curvature, the per-cell flow direction, weights, roughness and outflow (surfrout_physics.h)
// and the flow travel-time zones of each sub-basin. A switched-on surface routing ends after
// InitTracerGrids with errc::SurfaceRoutingNotBuilt: its time step is not in this build.
//
// Files: surfrout.cpp construction, section, statistics, links, end; surfrout_setup.cpp grids
// and stacks, Strickler and plan-curvature grids, tracer hand-over grids; surfrout_cells.cpp the
// per-cell operations on the grids; surfrout_zones.cpp the travel-time zones.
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
// ComputeFlowWeights, ComputeCellOutflow, ComputeRoughness, SetDumpOptions. SetSubSteps,
// InitTracerGrids and ReleaseTracerGrids are overridden. Set-up is collective (all processes
// call it in the same order); the per-cell operations may run for different cells at once.

#include "core/process/exactsum.h"
#include "routing/surfrout_physics.h"
#include "submodel/teilmod.h"

#include <array>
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
    // The base's tracer set-up, the travel-time zones, the tracer hand-over grids and the
    // runoff arrays; then errc::SurfaceRoutingNotBuilt (no time step in this build). Throws.
    void InitTracerGrids(int& error, int tracerCount, TracerEntry* table,
                         StatisticRegistry& registry, int capacity) override;
    void ReleaseTracerGrids() override;

    // --- own slots, appended ------------------------------------------------------------------
    // Collective; called by InitTracerGrids. Codes 6 and 61.
    virtual void ComputeFlowTravelTimeZones();
    virtual void StepStart(const ModelDate&) {}
    virtual void SubStep(const ModelDate&) {}
    virtual void StepEnd(const ModelDate&) {}
    // Model end: releases what the sub-model owns and its pool entries (the state section
    // comes with the time step); always ends with DeleteModule.
    virtual void FinishModel(bool written);
    virtual void FlushOutput();
    virtual double** GetQg() { return Qg_.empty() ? nullptr : qgRows_.data(); }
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

    // --- plain operations ---------------------------------------------------------------------
    void ReadStorageContent(const char* /*fileName*/, int /*readMode*/) {}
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
    std::array<std::string, 5> statNames_; // QDSR, QISR, QBSR, QGSR, storage
    std::array<int, 5> statCodes_{};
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
    std::array<std::vector<ZoneRecord>, 5> statZones_;
    std::array<std::unique_ptr<zonalstatistic>, 5> statistics_;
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
    int handOver_ = 0;
    int subStepsOfStep_ = 1;
};
