#pragma once
// expokorrklasse: Radiation correction by slope, exposition and shading.
//
// Section "[radiation_correction]": the switch and the time step (read by teilmodellklasse). This build
// has the class and its interface, not its computation: switched off, its link getters answer
// null and its setters and per-step operations do nothing; switched on, the constructor fails
// with a FATAL entry and errc::RadiationCorrectionNotBuilt.
// Per-step operations take the date of the step (minute, hour, day, month, year).

#include "submodel/teilmod.h"

class expokorrklasse : public teilmodellklasse
{
  public:
    // Throws errc::RadiationCorrectionNotBuilt when switched on, and the base class's codes.
    expokorrklasse(DiagnosticsLog* log, const SubmodelSettings& settings);

    // The correction factor grid (null when off).
    Grid GetRadiationCorrection() { return nullptr; }
    void RunStep(const ModelDate&) {}
};
