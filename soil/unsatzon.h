#pragma once
// unsatzonmodellklasse: The soil-water model: Richards equation over layers, heat transport, runoff components.
//
// Section "[unsatzon_model]": the switch and the time step (read by teilmodellklasse). This build
// has the class and its interface, not its computation: switched off, its link getters answer
// null and its setters and per-step operations do nothing; switched on, the constructor fails
// with a FATAL entry and errc::SoilModelNotBuilt.
// The constructor takes, beside the common block, the irrigation table and the three river-link lists.
// Per-step operations take the date of the step (minute, hour, day, month, year).

#include "submodel/teilmod.h"

class IrrigationEntry;
struct RiverExchangeRecord;

class unsatzonmodellklasse : public teilmodellklasse
{
  public:
    // Throws errc::SoilModelNotBuilt when switched on, and the base class's codes.
    unsatzonmodellklasse(DiagnosticsLog* log, const SubmodelSettings& settings,
                         IrrigationEntry* /*irrigationTable*/, const void* /*riverLinks*/,
                         int subSteps);

    void ComputeMaxPumping() {}
    void SelectWaterInputGrid(bool /*interceptionFirst*/) {}
    void SetDumpOptions(bool, bool, bool, long) {}
    bool IsHeatTransferActive() { return false; }
    bool IsLayeredSnowActive() { return false; }
    const void* GetSnowLayerTable() { return nullptr; }
    double GetFreshSnowTemperatureOffset() { return 0; }
    // Runoff arrays per tracer and sub-basin (mm per step); null when off.
    double** GetQBb() { return nullptr; }
    double* GetKelsqd() { return nullptr; }
    double* GetKelsqi() { return nullptr; }
    double** GetQg() { return nullptr; }
    RiverExchangeRecord* GetRiverExchangeRecords() { return nullptr; }
    // Name of this process's state file; null when off.
    const char* GetStorageFileName() { return nullptr; }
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
    // Writes the state-file section at model end (appending when written says the file exists).
    void FinishModel(bool /*written*/) { DeleteModule(); }
};
