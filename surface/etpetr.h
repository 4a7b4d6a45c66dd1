#pragma once
// verdunstungsmodellklasse: Potential and real evapotranspiration, snow evaporation.
//
// Section "[evapotranspiration]": the switch and the time step (read by teilmodellklasse). This build
// has the class and its interface, not its computation: switched off, its link getters answer
// null and its setters and per-step operations do nothing; switched on, the constructor fails
// with a FATAL entry and errc::EvapotranspirationNotBuilt.
// Per-step operations take the date of the step (minute, hour, day, month, year).

#include "submodel/teilmod.h"

class verdunstungsmodellklasse : public teilmodellklasse
{
  public:
    // Throws errc::EvapotranspirationNotBuilt when switched on, and the base class's codes.
    verdunstungsmodellklasse(DiagnosticsLog* log, const SubmodelSettings& settings);

    void SetRadiationCorrection(Grid) {}
    void SetSolidSnowStorage(Grid) {}
    void SetSnowMethod(int) {}
    void InitLakes(const std::string&) {}
    void CalcPotentialEvapotranspiration(const ModelDate&) {}
    void CalcSnowEvaporation(const ModelDate&) {}
    void StepStart(const ModelDate&) {}
    void SubStep(const ModelDate&) {}
    void StepEnd(const ModelDate&) {}
    void FlushOutput() {}
};
