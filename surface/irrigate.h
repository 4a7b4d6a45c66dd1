#pragma once
// irrigationclass: Irrigation demand and withdrawal.
//
// Section "[irrigation]": the switch and the time step (read by teilmodellklasse). This build
// has the class and its interface, not its computation: switched off, its link getters answer
// null and its setters and per-step operations do nothing; switched on, the constructor fails
// with a FATAL entry and errc::IrrigationNotBuilt.
// The constructor takes, beside the common block, the irrigation table after the multi-layer land-use table.
// Per-step operations take the date of the step (minute, hour, day, month, year).

#include "submodel/teilmod.h"

class IrrigationEntry;
struct RiverExchangeRecord;

class irrigationclass : public teilmodellklasse
{
  public:
    // Throws errc::IrrigationNotBuilt when switched on, and the base class's codes.
    irrigationclass(DiagnosticsLog* log, const SubmodelSettings& settings,
                    IrrigationEntry* /*irrigationTable*/);

    // Demand records, five doubles per sub-basin 0..n (null when off).
    double* GetIrrigationDemand() { return nullptr; }
    void SetRiverExchangeRecords(RiverExchangeRecord*) {}
    void SetQg(double**) {}
    void LinkTracerStorage() {}
    void SetMaxIrrigation(double**, double**) {}
    void SetRoutingTargets(int**) {}
    void SetAbfrel(double**) {}
    void RunStep(const ModelDate&) {}
    void FlushOutput() {}
};
