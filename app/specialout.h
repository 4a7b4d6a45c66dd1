#pragma once
// SpecialOutputClass: Special output: grid values at chosen points.
//
// Section "[special_output]": the switch and the time step (read by teilmodellklasse). This build
// has the class and its interface, not its computation: switched off, its link getters answer
// null and its setters and per-step operations do nothing; switched on, the constructor fails
// with a FATAL entry and errc::SpecialOutputNotBuilt.
// The section is optional: without it the object is switched off.
// Per-step operations take the date of the step (minute, hour, day, month, year).

#include "submodel/teilmod.h"

class SpecialOutputClass : public teilmodellklasse
{
  public:
    // Throws errc::SpecialOutputNotBuilt when switched on, and the base class's codes.
    SpecialOutputClass(DiagnosticsLog* log, const SubmodelSettings& settings, int subSteps);

    // Collects the values of the step (subStep 1 inside the sub-step loop with its number i).
    void CollectValues(const ModelDate&, int /*subStep*/, int /*i*/) {}
    void FlushOutput() {}
};
