#pragma once
// interzeptionsmodellklasse: Interception over vegetation layers with the canopy snow model.
//
// Section "[interception_model]": the switch and the time step (read by teilmodellklasse). This build
// has the class and its interface, not its computation: switched off, its link getters answer
// null and its setters and per-step operations do nothing; switched on, the constructor fails
// with a FATAL entry and errc::InterceptionNotBuilt.
// Per-step operations take the date of the step (minute, hour, day, month, year).

#include "submodel/teilmod.h"

class interzeptionsmodellklasse : public teilmodellklasse
{
  public:
    // Throws errc::InterceptionNotBuilt when switched on, and the base class's codes.
    interzeptionsmodellklasse(DiagnosticsLog* log, const SubmodelSettings& settings);

    // The interception method when active, else 0.
    int GetMethod() { return 0; }
    // Copies the snow model's transition zone and rain/snow threshold temperature.
    void SetSnowThresholds(double /*transitionZone*/, double /*threshold*/) {}
    void RunStep(const ModelDate&) {}
    void FlushOutput() {}
};
