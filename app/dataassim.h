#pragma once
// data_assimilation: Data assimilation: listed grids or reservoir levels overwrite model states.
//
// Section "[data_assimilation]": the switch and the time step (read by teilmodellklasse). This build
// has the class and its interface, not its computation: switched off, its link getters answer
// null and its setters and per-step operations do nothing; switched on, the constructor fails
// with a FATAL entry and errc::DataAssimilationNotBuilt.
// The section is optional: without it the object is switched off.
// The constructor takes, beside the common block, the start date, the reservoir list and the lake cells per process.
// Per-step operations take the date of the step (minute, hour, day, month, year).

#include "submodel/teilmod.h"
#include <vector>

class SP_class;

class data_assimilation : public teilmodellklasse
{
  public:
    // Throws errc::DataAssimilationNotBuilt when switched on, and the base class's codes.
    data_assimilation(DiagnosticsLog* log, const SubmodelSettings& settings,
                      const ModelDate& /*start*/, std::vector<SP_class*>* /*reservoirs*/,
                      const std::int64_t* /*lakeCells*/, int subSteps);

    void RunStep(const ModelDate&) {}
    void FlushOutput() {}
};
