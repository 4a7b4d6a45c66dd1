#pragma once
// RegionalSuperposition: Regional superposition of interpolations.
//
// Section "[RegionalSuperposition]": the switch and the time step (read by teilmodellklasse). This build
// has the class and its interface, not its computation: switched off, its link getters answer
// null and its setters and per-step operations do nothing; switched on, the constructor fails
// with a FATAL entry and errc::RegionalSuperpositionNotBuilt.
// Per-step operations take the date of the step (minute, hour, day, month, year).

#include "submodel/teilmod.h"

class RegionalSuperposition : public teilmodellklasse
{
  public:
    // Throws errc::RegionalSuperpositionNotBuilt when switched on, and the base class's codes.
    RegionalSuperposition(DiagnosticsLog* log, const SubmodelSettings& settings);

    void RunStep(const ModelDate&) {}
    void WriteStepOutput(const ModelDate&) {}
    void FlushOutput() {}
};
