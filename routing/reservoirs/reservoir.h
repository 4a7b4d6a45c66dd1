#pragma once
// SP_class: a reservoir (or lake) at the outlet of a routing element. Its water volume changes by
// the inflow of the element, the outflow that its operating rule (or its hydraulic connection to
// another reservoir) lets out, and the water irrigation and abstractions take from it:
//   V_k - V_(k-1) = Qin - Qout - Irrig - Abstr   (m3 per step; a lake adds QGW + PREC - ETR).
//
// Description entry (part of a routing description, routing/channel/routdesc.h):
//   SP code file = <output file> V0 = <m3> C0 = <up to nine concentrations>
//      [dTmin = <sub-step, s; 60>] [UseRunningAvg = <window, h; 0>]
// Rule section "[abstraction_rule_reservoir_<code>]" (routing/reservoirs/reservoir_rules.cpp):
// a rule table
//   n d_1 .. d_v            (rows, start day of each day column; numbers up to the first word)
//   X_k Y_1k .. Y_vk        (n rows: volume m3 and outflow m3/s per column, or with
//                            "TableIndex = Flow" outflow m3/s and the volume of each column)
//   TargetCap = ..., WeekDays = ..., start_hour = ..., stop_hour = ..., TableIndex = ...
// or "0" and "HydraulicConnection { TargetReservoir = c; ChannelWidth = m; ChannelBottom =
// m a.s.l.; ChannelLength = m; RoughnessCoeff = Strickler; }".
//
// Output: the ReservoirFile (a tab-separated text file, header of three lines, one row per dated
// step with the level, area, volume and the balance terms in m3, mm and m3/s, then the tracer
// concentrations), rows buffered (about 2 MiB) and appended at a flush.
//
// Links: the ReservoirDirectory and ConnectionFlags maps are owned by the channel routing
// (routing/channel/abfluss.h); a reservoir enters the addresses of its own level, dV and area
// there, so an element must not move its reservoirs after registration. Lake grids are the lake
// set-up's.
//
// Runs on the first process inside the element's step, without threads, except the lake-cell
// loops (ForEachRow over the rows of the lake's bounding box, each between its first and last
// lake cell; per-row sums added in row order).

#include "core/grid.h"
#include "core/model/modelobject.h"
#include "routing/reservoirs/abstraction.h"
#include "routing/reservoirs/lake_cells.h"
#include "routing/reservoirs/reservoir_physics.h"

#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

class DiagnosticsLog;
struct TracerEntry;

// Where a reservoir's level (m a.s.l.), volume change (m3/s) and area (m2) live.
struct ReservoirLink
{
    double* level = nullptr;
    double* dV = nullptr;
    double* area = nullptr;
};
// Reservoir code -> its link (first registration wins).
using ReservoirDirectory = std::map<int, ReservoirLink>;
// Element TG code -> whether its last reservoir has a hydraulic connection (1) or not (0).
using ConnectionFlags = std::map<int, int>;

// What the element hands to each of its reservoirs (SetElementData).
struct ReservoirContext
{
    DiagnosticsLog* log = nullptr;
    const TracerEntry* tracers = nullptr; // entries 1..nt
    int tracerCount = 0;
    int tgCode = 0; // the element's outlet
    double cellsize = 0;
    double nodata = -9999;
    double dtMinutes = 60;
    int lakeFlag = 0;
    int readMode = 0;
    std::string inputDirectory;
    std::string outputDirectory;
};

// The grids of a lake (rows of the first process's copies; null when absent) and its bounding box.
struct LakeGrids
{
    Grid codes = nullptr;         // lake_codes; a row without a cell other than nodata may be null
    Grid ponding = nullptr;       // ponding water, mm
    Grid elevation = nullptr;     // m a.s.l.
    Grid transpiration = nullptr; // real transpiration of the step, mm
    // The parts of "real_transpiration0" that never were the pond's: the evaporation of the snow
    // lying on a lake cell and of its canopy's intercepted water (mm per step; null: none).
    Grid snowEvaporation = nullptr;
    Grid interceptionEvaporation = nullptr;
    Grid qDownExt = nullptr;    // m/s (the soil column's water into the pond; < 0: out)
    Grid baseflow = nullptr;    // m/s
    Grid precOnLakes = nullptr; // mm per step
    std::vector<Grid> tracer;   // 1..nt: concentration grids of the ponding water
    int firstCol = 1, firstRow = 1, lastCol = 0, lastRow = 0;
    // Lake set-up (routing/reservoirs/lake_init.cpp): the grids and the geometry the level-volume
    // table is built from. Borrowed from the channel routing, rows 1..nrows.
    Grid maxPonding = nullptr;          // max_ponding_storage, mm
    Grid zones = nullptr;               // zonegrid_soilmodel: sub-basin code
    const int* zoneRank = nullptr;      // zone index per code 0..maxZoneCode
    int maxZoneCode = 0;                //
    const RowExtent* extents = nullptr; // rows 0..nrows
    int nrows = 0, ncols = 0;
};

// The abstractions that may draw from a reservoir (those of mode 8 do) and the routing's
// translation buffers their rules read; borrowed for one call.
struct ReservoirAbstractions
{
    AL_class* list = nullptr; // entries 1..count
    int count = 0;
    double*** translation = nullptr;
};

// One balance term of the last step in the three units of the file.
struct BalanceTerm
{
    double m3 = 0;
    double mm = 0;  // over the lake area A
    double m3s = 0; // over the step
};

class SP_class
{
  public:
    static constexpr std::size_t kBufferBytes = 2097152;

    SP_class();
    ~SP_class();
    SP_class(const SP_class&) = delete;
    SP_class& operator=(const SP_class&) = delete;
    SP_class(SP_class&&) = default;
    SP_class& operator=(SP_class&&) = default;

    // --- set-up (reservoir.cpp) ----------------------------------------------------------------
    // name completed with directory unless it starts with "/" or "~" (at most 2400 characters).
    static std::string CompletePath(const std::string& directory, const std::string& name);
    void SetElementData(const ReservoirContext& context);
    // The reservoir's entry of a description, from position pos (behind its code). Code 35 for
    // a missing "file", "V0" or "C0", too few C0 values or dTmin <= 0.
    void ReadReservoirParams(int code, const std::string& text, std::size_t pos);
    // Creates the file and writes its three header lines; code 37 when it cannot be created.
    void WriteReservoirHeader();
    // Appends the last step's row to the buffer (flushing a full buffer first).
    void StoreReservoirRow(int year, int month, int day, int hour, int minute);
    // Writes the buffered rows when force > 0; code 65 when the file cannot be opened.
    void FlushBuffer(int force);
    // The buffered rows are those of complete model steps (the driver's mark at a step's end).
    void MarkCompleteRows() { completeRows_ = rowsInUse_; }
    // A run that failed in a step: writes the rows of the complete steps, drops the rest.
    void WriteCompleteRows();
    void RegisterReservoir(ReservoirDirectory* directory);
    void RegisterConnection(ConnectionFlags* flags);

    // --- rule section (reservoir_rules.cpp) -----------------------------------------------------
    // Reads "[abstraction_rule_reservoir_<code>]": code 34 when missing, 29 when malformed.
    void ReadReservoirRules(std::FILE* controlFile);
    // Positions file after the header line of section; code 34 when it is missing.
    void FindRuleSection(std::FILE* file, const std::string& section);
    // A hydraulic connection's target must be registered: code 29 otherwise.
    void CheckConnectionTarget() const;

    // --- step (reservoir_step.cpp) --------------------------------------------------------------
    // One step: inflow Qin (m3/s) with its concentrations (1..nt), the irrigation and abstraction
    // volumes (m3) taken this step, dt in minutes. year <= 0: the undated initialisation (no
    // inflow volume, no mixing, nothing taken out). Irrigation takes its volume and what the
    // reservoir owes (IrrigationOwed); what the reservoir cannot give of it is owed.
    // The abstractions of mode 8 in from take their water from the reservoir.
    void RunStep(double inflow, const double* inflowConc, double dtMinutes, double irrigationM3,
                 double abstractionM3, const ModelDate& date,
                 const ReservoirAbstractions& from = {});
    // Mean outflow (m3/s) over a step of dtMinutes with inflow Qin from the stored volume, by the
    // rule or the connection; the volume is not changed. Sets the amount (m3/s) of every
    // abstraction of mode 8 in from (0 without a sub-step).
    double ReservoirTimeStep(const ModelDate& date, double inflow, double dtMinutes,
                             const ReservoirAbstractions& from = {});
    // Initial outflow: ReservoirTimeStep without inflow at date, limited by the volume.
    void InitOutflow(const ModelDate& date);

    // --- lake (reservoir_lake.cpp) ----------------------------------------------------------------
    // Level-volume table: entry 0 the highest level, the last the bottom with volume 0.
    void SetLevelVolumeTable(std::vector<double> levels, std::vector<double> volumes);
    // New grids: the lake's cells are found again by InitLake.
    void SetLakeGrids(const LakeGrids& grids)
    {
        lake_ = grids;
        lakeRows_ = LakeRows{};
    }
    double VolumeToLevel(double V) const;
    // The largest volume a state of the lake may hold (m3): that of a level 10 m above the top
    // of its level-volume table. A lake in flood rises above the top, where the inflow passes
    // (RuleAboveTheTable), but not by metres; a volume beyond it is no state of a run. Without
    // a table (a plain reservoir, or a lake before its set-up) no bound: HUGE_VAL.
    double MaxStateVolume() const
    {
        return IsLake() && !lakeLevels_.empty() ? LevelToVolume(lakeLevels_.front() + 10.0)
                                                : HUGE_VAL;
    }
    double LevelToVolume(double W) const;
    // Volume (sums[0], m3) and mean concentrations of the flooded lake cells; returns their count.
    double SumLakeCells(std::vector<double>& sums) const;
    void VolumeFromPonding();
    // Sets the level of V and spreads it over the lake cells; returns the flooded cell count.
    double ApplyLakeVolume(double V);

    // --- lake set-up (lake_init.cpp) ----------------------------------------------------------------
    // With the lake flag: the lake's cells (lake_codes equal to the code) give its bounding box
    // and its level-volume table, written as "W_V_Table_<code>.dat" into the working directory.
    // Codes 213 (the cells' elevation plus maximum ponding differ by more than 0.01 m), 224 (a
    // cell outside the element's sub-basin), 225 (the file cannot be written), 1524 (a cell of
    // negative maximum ponding). A reservoir whose
    // code marks no cell becomes a plain storage (one WARNING).
    void InitLake();
    // Cold start of a lake: V0 of the description within 0 and the volume of the bowl (its
    // level-volume table), else code 35.
    void CheckStartVolume() const;

    // --- inspection and data assimilation ----------------------------------------------------------
    int Code() const { return code_; }
    double Volume() const { return storage_[0]; }
    void SetVolume(double V) { storage_[0] = V; }
    double Concentration(int k) const { return storage_[static_cast<std::size_t>(k)]; }
    // Tracer k that irrigation and the abstractions took in the last step: m3 x concentration;
    // k = 0 the water they took, m3.
    double TakenTracer(int k) const
    {
        return static_cast<std::size_t>(k) < takenTracer_.size()
                   ? takenTracer_[static_cast<std::size_t>(k)]
                   : 0.0;
    }
    // Tracer k that decayed in the reservoir in the last step: the volume before the inflow
    // times the concentration it lost, m3 x concentration.
    double DecayedTracer(int k) const
    {
        return static_cast<std::size_t>(k) < decayedTracer_.size()
                   ? decayedTracer_[static_cast<std::size_t>(k)]
                   : 0.0;
    }
    double Outflow() const { return outflow_; }
    void SetOutflow(double q) { outflow_ = q; }
    // Irrigation water (m3) the reservoir was asked for and could not give. Irrigation spreads
    // the water on the fields before the routing, from what the reservoir offered at the end of
    // the last step; a lake may lose part of it to the aquifer and to evaporation before the
    // routing takes it. What it lacks is owed and taken with the next steps' irrigation; until
    // then the reservoir offers only its volume less what it owes.
    double IrrigationOwed() const { return irrigationOwed_; }
    void RestoreIrrigationOwed(double m3) { irrigationOwed_ = m3; }
    double Level() const { return level_; }
    void SetLevel(double W) { level_ = W; }
    bool IsLake() const { return ctx_.lakeFlag != 0; }
    bool HasConnection() const { return connection_.present; }
    const std::string& FileName() const { return fileName_; }
    const RuleTable& Rules() const { return rules_; }
    double SubStepSeconds() const { return dTmin_; }
    int RunningAverageHours() const { return useRunningAvg_; }
    // Balance terms of the last step.
    const BalanceTerm& Qin() const { return qin_; }
    const BalanceTerm& Qout() const { return qout_; }
    const BalanceTerm& Irrig() const { return irrig_; }
    const BalanceTerm& Abstr() const { return abstr_; }
    const BalanceTerm& Err() const { return err_; }
    std::size_t BufferedRows() const { return rowsInUse_; }
    // Buffered row i (1..BufferedRows()): the five date values, then W, A, V, the nine terms in
    // m3, mm and m3/s and the tracer concentrations.
    const std::vector<double>& BufferedRow(std::size_t i) const { return rows_[i]; }
    std::size_t BufferCapacity() const { return capacity_; }

    // --- routing state section (routing/channel/routing_state.cpp) ----------------------------
    // Volume (m3) and concentrations 0..nt; the running-average history, oldest first.
    const std::vector<double>& Storage() const { return storage_; }
    void RestoreStorage(int k, double value) { storage_[static_cast<std::size_t>(k)] = value; }
    // A lake continued from a state, once its volume and concentrations are restored: its cells
    // take the level of that volume and its concentrations, as the unbroken run's cells hold them
    // after the routing of its last step. The soil wrote the cells' ponding before that routing,
    // so what it read differs from them by the lake's last step. Nothing for a plain reservoir.
    void SpreadRestoredStorage();
    const std::deque<double>& RunningAverageHistory() const { return history_; }
    // Replaces the history by the newest of values (oldest first) that this run's window holds.
    void RestoreRunningAverageHistory(const std::vector<double>& values);

  private:
    struct Connection
    {
        bool present = false;
        int target = 0;
        double width = 0, bottom = 0, length = 0, roughness = 0;
    };
    [[noreturn]] void Fatal(int code, const std::string& message) const;
    // A number of the entry from text at pos (see NumberAt): found false when none; a word
    // that only begins as a number ("1,2e6") ends the set-up with code 17 naming key and word.
    void ReadNumberAt(const std::string& text, std::size_t& pos, double& value,
                      const std::string& key, bool& found) const;
    void ReadConnection(std::FILE* file, const std::string& section);
    double RuleOutflow(const ModelDate& date, double inflow, double dtMinutes, int N,
                       const ReservoirAbstractions& from, std::vector<double>& sum);
    double ConnectionOutflow(const ModelDate& date, double inflow, int N,
                             const ReservoirAbstractions& from, std::vector<double>& sum);
    double RunningAverage(double V, double dtMinutes);
    // dated false (the routing's start-up): the volume is taken from the cells, not respread;
    // dated: the level and the flooded area of the volume, the cells left to RunStep's spread.
    void AddLakeTerms(double dtMinutes, bool dated);
    // The lake's cells' bottoms in row order to the level-volume table and its file.
    void BuildLevelVolumeTable();
    // Lake set-up on the threads (lake_init.cpp): a row's cells as the set-up checks them, the
    // row's summary, and the row checked cell by cell (the first fault ends the run).
    struct LakeRowScan;
    bool IsLakeSetUpCell(int r, int c) const;
    LakeRowScan ScanLakeRow(int r, int own) const;
    void CheckLakeRow(int r, int own, double F0) const;
    // Code 213 naming a cell whose top differs from the lake's, with both tops and their parts.
    [[noreturn]] void FailLakeLevel() const;
    // Lake steps (reservoir_lake.cpp): the columns of row r the lake loops visit (whole: all of
    // them lake cells, whose codes need no reading); the lake cells below level W.
    LakeSpan LakeColumns(int r) const;
    double FloodedCells(double W) const;
    // One row's sums into s: the ponding's volume, tracer amounts and wet cells (nt + 2 values);
    // the balance terms ETR, QGW and PREC (3 values).
    void AddPondingOfRow(int r, double* s, LakeSpan columns, double cs2) const;
    void AddTermsOfRow(int r, double* s, LakeSpan columns, double seconds, double cs2) const;
    void FinishTerms(double dtMinutes, double Q);
    std::string HeaderLine() const;
    void FlushReservoirFile();

    ReservoirContext ctx_;
    int code_ = 0;
    std::string fileName_;
    double dTmin_ = 60.0;                    // sub-step, s
    int useRunningAvg_ = 0;                  // running-average window, h
    std::vector<double> storage_, previous_; // 0: volume m3, 1..nt concentrations
    std::vector<double> takenTracer_;        // 0 water, 1..nt: TakenTracer
    std::vector<double> decayedTracer_;      // 1..nt: DecayedTracer
    std::vector<double> decay_;              // 1..nt: the routing's decay per step
    double outflow_ = 0;                     // m3/s of the last step
    double irrigationOwed_ = 0;              // m3: IrrigationOwed
    std::deque<double> history_;             // volumes at the start of the last steps
    RuleTable rules_;
    bool haveRule_ = false;
    Connection connection_;
    double targetLevel_ = 0;
    double level_ = 0; // m a.s.l.
    double area_ = 0;  // m2 of flooded lake cells
    BalanceTerm abstr_, irrig_, prec_, qin_, qout_, qgw_, etr_, dv_, err_;
    double dVm3s_ = 0; // the volume change in m3/s, as the directory shows it
    // Output buffer: capacity_ rows of 5 date values and 30 + nt values each.
    std::vector<std::vector<double>> rows_;
    std::size_t capacity_ = 0;
    std::size_t rowsInUse_ = 0;
    std::size_t completeRows_ = 0;            // rows of complete steps among them
    ReservoirDirectory* directory_ = nullptr; // owned by the channel routing
    ConnectionFlags* flags_ = nullptr;        // owned by the channel routing
    // Lake data.
    LakeGrids lake_;
    std::vector<double> lakeLevels_, lakeVolumes_;
    std::vector<double> lakeSums_;
    // The lake's cells (lake_init.cpp): the columns of each row of the bounding box, found by
    // InitLake; the per-row partial sums of the lake loops, kept from step to step.
    LakeRows lakeRows_;
    mutable std::vector<double> lakeRowSums_;
    // A dated lake step's flooded area, counted in the spread at the step's end: the cells below
    // areaLevel_ (the level of the volume after the terms).
    double areaLevel_ = 0;
    bool areaPending_ = false;
};
