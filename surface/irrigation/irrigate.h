#pragma once
// irrigationclass: irrigation of each cell by its irrigation type.
//
// Each step every cell of the zone grid gets an amount by the type at its "irrigation_codes"
// position of the irrigation table: on dated schedules (methods 1 and 2), below a soil-moisture
// threshold (3: "SB_1_grid" against "SBLOW_grid", filled up to "SBHIGH_grid" over the root depth
// of layer 1) or below a minimum ratio of real to potential evapotranspiration (4: "ETR2ETP").
// Water from groundwater (origin 1) is capped by "Max_Pumping"; water from surface water
// (origin 2) is summed per sub-basin into the demand records that the channel routing reads,
// met from the reservoirs and rivers it reports as available, and lowers the river discharge
// downstream by the water withdrawn. A step whose demand cannot be met is restricted: the
// surface-water cells of a sub-basin share what its reservoirs and river supplied; groundwater
// cells keep their pumped amounts. The amounts ("irrigation_amounts") are added to "precipitation", so the
// sub-models after it receive the water with the rain; tracer concentrations of the water
// reaching the surface are mixed with those of the irrigation water.
//
// Section "[irrigation]", after the switch and the time step: two lines "<file> <StatisticCode>",
// the groundwater statistic, then the surface-water statistic. The demand records are summed
// beside the statistic, so a statistic switched off changes nothing of the water.
// Grids required (33): "precipitation", "irrigation_codes", "Max_Pumping", "irrigation_amounts",
// "SB_1_grid", "SBLOW_grid", "SBHIGH_grid", "ETR2ETP", "root_depth1". Sub-basins are the soil
// model's zones. The routing's arrays live on the first process, so irrigation runs on one
// process (60 otherwise). Under the response-unit spin-up (SpinUp 1) it does nothing.
//
// Virtual operations after the base's, in this slot order: RunStep, SetQg, GetIrrigationDemand,
// SetRiverExchangeRecords, SetMaxIrrigation, SetRoutingTargets, SetAbfrel, LinkTracerStorage,
// FlushOutput. DeleteModule, InitTracerGrids and ReleaseTracerGrids are overridden.

#include "submodel/teilmod.h"

#include <memory>
#include <string>
#include <vector>

class IrrigationEntry;
struct RiverExchangeRecord;

class irrigationclass : public teilmodellklasse
{
  public:
    // The irrigation table: entries 1..n, entry 0 holding n in its code (borrowed). Throws the
    // base class's codes, 60 (more than one process), 11, 33, 1 and the statistics' codes.
    irrigationclass(DiagnosticsLog* log, const SubmodelSettings& settings,
                    IrrigationEntry* irrigationTable);
    ~irrigationclass() override;

    // --- overridden slots ---------------------------------------------------------------------
    void DeleteModule() override;
    // The base's tracer set-up, then per tracer the input concentration grid
    // "concflux_tracer_<i>_input" (33).
    void InitTracerGrids(int& error, int tracerCount, TracerEntry* table,
                         StatisticRegistry& registry, int capacity) override;
    void ReleaseTracerGrids() override;

    // --- own slots, appended ------------------------------------------------------------------
    virtual void RunStep(const ModelDate& date);
    virtual void SetQg(double** qg);
    // The demand records, five doubles per sub-basin 0..n (ZoneRecord layout); null when off.
    virtual double* GetIrrigationDemand();
    virtual void SetRiverExchangeRecords(RiverExchangeRecord* records);
    // Code 60 when a routing array is null (no routing runs).
    virtual void SetMaxIrrigation(double** maxirrig, double** fromReservoirs);
    virtual void SetRoutingTargets(int** targets);
    virtual void SetAbfrel(double** abfrel);
    // The soil model's storage concentration grid of every tracer (33).
    virtual void LinkTracerStorage();
    virtual void FlushOutput();

    // --- for the tests ------------------------------------------------------------------------
    const std::vector<ZoneRecord>& GroundwaterRecords() const { return groundwaterZones_; }
    const std::vector<ZoneRecord>& DemandRecords() const { return demand_; }
    const std::vector<ZoneRecord>& SurfaceRecords() const { return surfaceZones_; }

  private:
    struct Grids
    {
        Grid precipitation = nullptr, codes = nullptr, maxPumping = nullptr, amounts = nullptr;
        Grid sb1 = nullptr, sbLow = nullptr, sbHigh = nullptr, ratio = nullptr, rootDepth = nullptr;
        int amountsEntry = 0, precipitationEntry = 0;
    };
    void ReadSection();
    void FindGrids();
    void CreateStatistics(const SubmodelSettings& settings);
    void Release();
    [[noreturn]] void FailNoRouting(const std::string& text);

    // Step (irrigate_step.cpp).
    int EntryCount() const;
    // Table position of a cell, 0 when it holds none of 1..n.
    int Position(int r, int c) const;
    double RelativeArea(int r, int c) const;
    void CellAmounts(const ModelDate& date);
    double CellAmount(int r, int c, int position) const;
    void AddAmountStatistics();
    // Adds a counted cell's surface-water amount to the statistic and the demand records.
    void AddSurfaceValue(int r, int c, int zone, double amount);
    void BalanceAndRestrict();
    void WaterAndTracers();
    void AddTracerStatistics();
    void StoreAndWrite(const ModelDate& date);

    IrrigationEntry* table_ = nullptr; // borrowed, entries 0..n
    int spinUp_ = 0;
    Grids g_;
    // The statistics' tables, and the demand records the routing receives: per sub-basin the
    // counted cells (field 0), their surface-water amounts times their relative areas (1), the
    // code (2), the area share (3; record 0 the total area, km2) and the relative areas (4),
    // summed every step whether or not the surface-water statistic writes a file.
    std::vector<ZoneRecord> groundwaterZones_, surfaceZones_, demand_;
    std::unique_ptr<zonalstatistic> groundwaterStatistic_, surfaceStatistic_;
    StatisticRegistry ownRegistry_; // when the driver gives none
    std::string groundwaterStatName_, surfaceStatName_;
    int groundwaterStatCode_ = 0, surfaceStatCode_ = 0;
    double** qg_ = nullptr; // kept, not read by the step
    RiverExchangeRecord* riverRecords_ = nullptr;
    double** maxirrig_ = nullptr;       // [tracer][sub-basin], tracer 0 water (mm)
    double** fromReservoirs_ = nullptr; // the same from reservoirs
    int** routingTargets_ = nullptr;    // [1]: downstream sub-basin
    double** abfrel_ = nullptr;         // kept, not read by the step
    std::vector<Grid> tracerStorage_;   // 1..tracers: soil storage concentrations (borrowed)
    // Step work, sized once: per table entry its schedule amount of the step; per sub-basin the
    // supply fraction, reservoir withdrawal and the reservoirs' offer as handed over.
    std::vector<double> scheduleAmount_;
    std::vector<double> fraction_, reservoirTaken_, offered_;
    bool restricted_ = false;
};
