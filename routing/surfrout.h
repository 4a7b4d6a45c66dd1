#pragma once
// surfaceroutingclass: Surface runoff routing over the grid.
//
// Section "[SurfaceRoutingModel]": the switch and the time step (read by teilmodellklasse). This build
// has the class and its interface, not its computation: switched off, its link getters answer
// null and its setters and per-step operations do nothing; switched on, the constructor fails
// with a FATAL entry and errc::SurfaceRoutingNotBuilt.
// Per-step operations take the date of the step (minute, hour, day, month, year).

#include "submodel/teilmod.h"

class surfaceroutingclass : public teilmodellklasse
{
  public:
    // Throws errc::SurfaceRoutingNotBuilt when switched on, and the base class's codes.
    surfaceroutingclass(DiagnosticsLog* log, const SubmodelSettings& settings, int subSteps);

    void SetDumpOptions(bool, bool, bool, long) {}
    void SetQBb(double**) {}
    void SetKelsqd(double*) {}
    void SetKelsqi(double*) {}
    void ReadStorageContent(const char* /*fileName*/, int /*readMode*/) {}
    double** GetQg() { return nullptr; }
    void StepStart(const ModelDate&) {}
    void SubStep(const ModelDate&) {}
    void StepEnd(const ModelDate&) {}
    void FlushOutput() {}
    // Writes the state-file section at model end; written: an earlier writer exists.
    void FinishModel(bool /*written*/) { DeleteModule(); }
};
