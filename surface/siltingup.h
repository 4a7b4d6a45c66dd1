#pragma once
// siltingupclass: Silting-up of the soil surface.
//
// Section "[SiltingUpModel]": the switch and the time step (read by teilmodellklasse). This build
// has the class and its interface, not its computation: switched off, its link getters answer
// null and its setters and per-step operations do nothing; switched on, the constructor fails
// with a FATAL entry and errc::SiltingUpNotBuilt.
// Per-step operations take the date of the step (minute, hour, day, month, year).

#include "submodel/teilmod.h"

class siltingupclass : public teilmodellklasse
{
  public:
    // Throws errc::SiltingUpNotBuilt when switched on, and the base class's codes.
    siltingupclass(DiagnosticsLog* log, const SubmodelSettings& settings);

    void SelectWaterInputGrid(bool /*interceptionFirst*/) {}
    void RunStep(const ModelDate&) {}
    void FlushOutput() {}
};
