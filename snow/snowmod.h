#pragma once
// schneemodellklasse: Snow accumulation and melt, snow slides and the glacier model.
//
// Section "[snow_model]": the switch and the time step (read by teilmodellklasse). This build
// has the class and its interface, not its computation: switched off, its link getters answer
// null and its setters and per-step operations do nothing; switched on, the constructor fails
// with a FATAL entry and errc::SnowModelNotBuilt.
// Per-step operations take the date of the step (minute, hour, day, month, year).

#include "submodel/teilmod.h"

class schneemodellklasse : public teilmodellklasse
{
  public:
    // Throws errc::SnowModelNotBuilt when switched on, and the base class's codes.
    schneemodellklasse(DiagnosticsLog* log, const SubmodelSettings& settings);

    // The snow method when active, else 0.
    int GetMethod() { return 0; }
    // "snowstorage_solid" (mm) when active, else null.
    Grid GetSolidSnowStorage() { return nullptr; }
    void SetRadiationCorrection(Grid) {}
    void LinkInputGrids(bool /*interceptionFirst*/) {}
    void InitLakes(const std::string&) {}
    void SetHeatTransferActive(bool) {}
    void LinkSnowStackGrids(bool /*layered*/, const void* /*layerTable*/, double /*offset*/) {}
    void SetDumpOptions(bool, bool, bool, long) {}
    void SetQg(double**) {}
    void ReadStorageContent(const char* /*fileName*/, int /*readMode*/) {}
    // Transition zone and rain/snow threshold temperature (degC), read with "transzone for "
    // and "T0R for ".
    double TransitionZone() const { return 0; }
    double RainSnowThreshold() const { return 0; }
    void RunStep(const ModelDate&) {}
    void StepEnd(const ModelDate&) {}
    void FlushOutput() {}
};
