#pragma once
// abflussmodellklasse: Channel routing through rivers, reservoirs and lakes; the routing-only mode.
//
// Section "[routing_model]": the switch and the time step (read by teilmodellklasse). This build
// has the class and its interface, not its computation: switched off, its link getters answer
// null and its setters and per-step operations do nothing; switched on, the constructor fails
// with a FATAL entry and errc::ChannelRoutingNotBuilt.
// The constructor takes, beside the common block, the start date, the tracer table and the soil model's read mode.
// Per-step operations take the date of the step (minute, hour, day, month, year).

#include "submodel/teilmod.h"
#include <vector>

class SP_class;
struct RiverExchangeRecord;
struct TracerEntry;

class abflussmodellklasse : public teilmodellklasse
{
  public:
    // Throws errc::ChannelRoutingNotBuilt when switched on, and the base class's codes.
    abflussmodellklasse(DiagnosticsLog* log, const SubmodelSettings& settings,
                        const ModelDate& /*start*/, int /*tracerCount*/,
                        TracerEntry* /*tracerTable*/, int /*readMode*/);

    void ConnectDischarges(double**) {}
    void InitLakeModel(bool /*interceptionFirst*/) {}
    void InitRouting() {}
    void SetIrrigationDemand(double*) {}
    void SetRiverExchangeRecords(RiverExchangeRecord*) {}
    void ReadStorageContent(const char* /*fileName*/, int /*readMode*/) {}
    double** GetMaxIrrigation() { return nullptr; }
    double** GetMaxIrrigationFromReservoirs() { return nullptr; }
    int* GetRoutingTargets() { return nullptr; }
    double* GetAbfrel() { return nullptr; }
    // Appends every reservoir and lake of every routing element, in element order.
    void CollectReservoirs(std::vector<SP_class*>&) {}
    int LakeSwitch() const { return 0; }
    // Lake cells per process (null without lakes).
    const std::int64_t* LakeCells() const { return nullptr; }
    void RunStep(const ModelDate&) {}
    void FlushOutput() {}
    // Routing-only mode: the date of the current input row, whether the input has ended, next row.
    ModelDate GetRoutingModeDate() { return ModelDate{}; }
    bool IsRoutingModeFinished() { return true; }
    void ReadRoutingModeRow() {}
};
