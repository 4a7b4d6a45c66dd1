#pragma once
// unsatzonmodellklasse: the soil-water model: Richards equation over the soil layers, heat
// transport, runoff components per sub-basin.
//
// Sections read by the constructor (unsatzon_control.cpp), in this order:
//   "[unsatzon_model]"  the switch and time step (teilmodellklasse), then positional values: the
//                       method (2 fixed, 3 dynamic time step), the surface-water, pond, drainage
//                       and clay parameters, 16 statistics files, 24 grid and stack outputs, the
//                       control cell and its six point files, the sub-basin parameters in group
//                       notation (soil/unsatzon_groups.h), the state-file read mode and name
//                       (soil/statefile.h), with method 3 the dynamic-step settings;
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
// This build reads the whole configuration; its grids, stacks, runoff arrays, column kernels and
// time step are not built yet, so an active soil model ends its construction with
// errc::SoilModelNotBuilt and one FATAL entry naming what is missing.
//
// The constructor takes, beside the common block, the irrigation table, the three river-link
// lists and the sub-step count, and reports failures through its status (see there).

#include "soil/unsatzon_groups.h"
#include "submodel/teilmod.h"

#include <array>
#include <string>
#include <vector>

class IrrigationEntry;
struct RiverExchangeRecord;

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

class unsatzonmodellklasse : public teilmodellklasse
{
  public:
    // Reads the sections above. error is set to 0 at the start; an error code raised after the
    // base set-up is stored in it (any other exception as errc::ConstructionFailed) and the
    // constructor returns: the driver throws it. Failures of the base set-up (section missing,
    // 17) leave the constructor directly. riverLinks is kept for the later set-up.
    unsatzonmodellklasse(int& error, DiagnosticsLog* log, const SubmodelSettings& settings,
                         IrrigationEntry* irrigationTable, const void* riverLinks, int subSteps);

    // --- values read, for the soil model's later set-up and its tests --------------------------
    const SoilModelSettings& Settings() const { return settings_; }
    const SubBasinTable& SubBasins() const { return subBasins_; }
    const HeatTransferSettings& HeatTransfer() const { return heat_; }
    const SolverTuning& Tuning() const { return tuning_; }
    double ReducedKsat() const { return reducedKsat_; }
    Grid PermafrostThawDepth() const { return permafrostThawDepth_; }
    int VegetationLayers() const { return vegetationLayers_; }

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
    // The state-file read mode (soil/statefile.h, StateReadPlanFor).
    int GetStorageReadMode() const { return readMode_; }

    void ComputeMaxPumping() {}
    void SelectWaterInputGrid(bool /*interceptionFirst*/) {}
    void SetDumpOptions(bool, bool, bool, long) {}
    bool IsHeatTransferActive() { return IsActive() > 0 && heat_.active > 0; }
    bool IsLayeredSnowActive() { return false; }
    const void* GetSnowLayerTable() { return nullptr; }
    double GetFreshSnowTemperatureOffset() { return 0; }
    // Runoff arrays per tracer and sub-basin (mm per step); null when off.
    double** GetQBb() { return nullptr; }
    double** GetQg() { return nullptr; }
    RiverExchangeRecord* GetRiverExchangeRecords() { return nullptr; }
    void SetSurfaceRoutingActive(int) {}
    void SetGroundwaterFlowActive(int) {}
    void prepareMPIReinfiltration() {}
    void StepStart(const ModelDate&) {}
    void SubStep(const ModelDate&) {}
    void StepEnd(const ModelDate&) {}
    void FlushOutput() {}
    void AdaptToGroundwaterTable(int /*externalStepMinutes*/) {}
    void PreSpinUpStep(const ModelDate&) {}
    void PreSpinUpFinish() {}
    // Whether the soil model writes its state section at model end (active, final output on).
    bool WritesStorageContent() { return IsActive() > 0 && FinalOutput() == 1; }
    // Writes the state-file section "[unsatzon_model_v2]" into file, opened by the state-file
    // assembly (soil/statefile.h) in the mode the writer order gives.
    void WriteStorageContent(std::FILE* file);
    // Release at model end; the state section is written before, by the driver's assembly.
    void FinishModel() { DeleteModule(); }

  private:
    // Constructor steps after the base set-up (unsatzon.cpp, unsatzon_control.cpp).
    void SetUp(const SubmodelSettings& settings);
    void SwitchOff();
    void RankZones();
    void ReadModelSection();
    void ReadOutputSettings();
    void ReadControlCell();
    void CheckControlCellAndMethod();
    void ReadStorageSettings();
    void ReadDynamicStepSettings();
    void ReadOptionalSections();
    void ReadHeatTransfer();
    void ReadPermafrost();
    void CloseControl();
    void ReopenControl();
    // Reads one value or pair under its description (code 17 when it does not convert).
    void Value(const char* format, ControlTarget target, const std::string& description);
    void Pair(SoilOutputSetting& setting, const std::string& description);
    void GridOutput(SoilOutputSetting& setting, const std::string& nameText,
                    const std::string& codeText);

    SoilModelSettings settings_;
    SubBasinTable subBasins_;
    HeatTransferSettings heat_;
    SolverTuning tuning_;
    double reducedKsat_ = 1e-9;          // m/s, "[permafrost]"
    Grid permafrostThawDepth_ = nullptr; // borrowed from the pool; only when "[permafrost]" is read
    int vegetationLayers_ = 1;
    std::string stateFileName_;             // "<name>_<process>"
    IrrigationEntry* irrigation_ = nullptr; // borrowed
    const void* riverLinks_ = nullptr;      // borrowed

    Grid soilZoneGrid_ = nullptr; // rows of "zonegrid_soilmodel", borrowed from the pool
    std::vector<ZoneRecord> soilZoneRecords_;
    std::vector<int> soilZoneIndex_;
    int soilZoneCount_ = 0;
    int soilMaxZoneCode_ = 0;
};
