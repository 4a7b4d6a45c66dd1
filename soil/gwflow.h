#pragma once
// gwflowclass: Groundwater flow.
//
// Section "[groundwater_flow]": the switch and the time step (read by teilmodellklasse). This build
// has the class and its interface, not its computation: switched off, its link getters answer
// null and its setters and per-step operations do nothing; switched on, the constructor fails
// with a FATAL entry and errc::GroundwaterFlowNotBuilt.
// The constructor takes, beside the common block, the irrigation table after the multi-layer land-use table.
// Per-step operations take the date of the step (minute, hour, day, month, year).

#include "submodel/teilmod.h"

class IrrigationEntry;
struct RiverExchangeRecord;

class gwflowclass : public teilmodellklasse
{
  public:
    // Throws errc::GroundwaterFlowNotBuilt when switched on, and the base class's codes.
    gwflowclass(DiagnosticsLog* log, const SubmodelSettings& settings,
                IrrigationEntry* /*irrigationTable*/, int subSteps);

    void SetRiverExchangeRecords(RiverExchangeRecord*) {}
    void SetQg(double**) {}
    void StepStart(const ModelDate&) {}
    void SubStep(const ModelDate&) {}
    void StepEnd(const ModelDate&) {}
    void FlushOutput() {}
};
