#pragma once
// abflussmodellklasse: the channel routing. It takes the runoff of every sub-basin of a step
// (Qg, mm per step) and routes it through the routing elements (routingclass,
// routing/channel/routelem.h, one per routing description) down to every sub-basin outlet, compares
// routed with observed discharge and writes the routed-discharge statistic.
//
// Section "[routing_model]", one value per line, each the first item of its line:
//   1 switch (0 off, 1 on, 2 on with observed discharge replacing routed discharge downstream)
//   2 time step, minutes
//   3 minimum and maximum specific discharge (l/s/km2), table intervals, routing sub-intervals
//   4 routed-discharge statistic file and its StatisticCode
//   5 observed-discharge file (a time-series table, used as named)
//   6 number k of column descriptors; then k lines "sub-basin code, column" (column 1 = the
//     first value column of the observed file)
//   7+k R-square time offset (steps before the efficiency sums start)
//   then the routing descriptions (routing/channel/routdesc.h).
// The measure of routed discharge is the first item of the third line after "[output_interval]"
// (1: m3/s, else mm per sub-basin).
//
// Runs on the first process only: on the others the constructor switches the sub-model off and
// keeps only the lake set-up switch (the flow control parameter), with which they take part in
// the lake set-up.
//
// Grid registered: "PrecOnLakes" (rows 1..nrows, water input on lake cells, mm per step; never
// written). Files written: the routed-discharge statistic, per tracer a concentration statistic
// and at the run's end its budget file "<tra>rbudget.<ext>", at the run's end the water's budget
// file "h2orbudget.sta", and one water-level/discharge table per channel in the working
// directory.
// Links: the runoff array (ConnectDischarges; not owned); maxirrig, maxirrigFromReservoirs,
// RoutingTargets and abfrel go to irrigation (owned here, null when off); irrigation's demand
// records (not owned).
//
// Virtual operations: those of teilmodellklasse (DeleteModule, InitTracerGrids and
// ReleaseTracerGrids overridden), then CountPattern, InitRouting, ConnectDischarges,
// SetRiverExchangeRecords, GetRoutingTargets, GetAbfrel, SetRoutedDischargeMeasure,
// SetIrrigationDemand, GetMaxIrrigation, GetMaxIrrigationFromReservoirs, FlushOutput, RunStep,
// ReadLakeModelSection, InitLakeModel, CollectReservoirs.
//
// Reservoirs ("SP", routing/reservoirs/reservoir.h) sit at the element outlets; the routing owns
// their directory (code -> level, dV, area) and the connection flags of the element outlets.
// Abstractions ("AL", routing/reservoirs/abstraction.h) take water there; internal ones are paired
// with the internal inflow of the same number at the routing's initialisation.
// Lakes ("[lake_model]" on, routing/channel/lake_model.cpp): every reservoir is a lake on its
// cells of "lake_codes"; the lake cells of all processes are gathered to the first before the
// routing of a step and their ponding water scattered back after it. "lake_codes" is read over
// all rows on the first process during the set-up only: the reservoirs work on the routing's copy
// of its rows that hold lake cells, the exchanges on the list of the lake cells made at the
// set-up.
// At the end the routing writes its state section "[routing_model_v2]" as the state file's first
// writer (it creates the file); a later run reads it back.
// Irrigation's demand records are used when bound (none exist in this build).

#include "core/model/routstat.h"
#include "routing/channel/routelem.h"
#include "submodel/teilmod.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class SP_class;
class TimeSeriesTable;
struct RiverExchangeRecord;
struct TracerEntry;
struct DescriptionTotals;
struct RoutingDescription;

class abflussmodellklasse : public teilmodellklasse
{
  private:
    struct RoutingTracer
    {
        std::vector<ZoneRecord> zones; // 0..n
        std::unique_ptr<zonalstatistic> statistic;
        std::string fileName;
        double decayPerStep = 1;        // radioactive decay over one step
        double decayPerSubInterval = 1; // and over one routing sub-interval
    };

  public:
    // The sub-basins the routing indexes its arrays by: the zone table the driver hands over.
    struct SubBasins
    {
        const int* rank = nullptr;     // zone index per code 0..maxCode, 0 for none
        ZoneRecord* records = nullptr; // 0..count; record 0's share is the total area in km2
        int count = 0;
        int maxCode = 0;
    };

    // status: 0, or the code of a failure after the base set-up (103 for one that is no code);
    // the caller throws it. The base set-up throws its own codes (28, 17, 63). readMode: the
    // soil model's state-file read mode (0 in routing-only mode).
    abflussmodellklasse(int& status, DiagnosticsLog* log, const SubmodelSettings& settings,
                        const ModelDate& start, int tracerCount, TracerEntry* tracerTable,
                        int readMode);
    ~abflussmodellklasse() override;

    // Per tracer a concentration statistic (no grids); error as in the base.
    void InitTracerGrids(int& error, int tracerCount, TracerEntry* table,
                         StatisticRegistry& registry, int capacity) override;
    void ReleaseTracerGrids() override;
    // Per tracer the routing's tracer budget file (first process; abfluss_observed.cpp), and
    // its path.
    void WriteTracerBudgets();
    std::string TracerBudgetFileName(int t) const;
    // "h2orbudget.sta" in the output folder: the water's run sums per routing element (first
    // process, at the model's end).
    std::string WaterBudgetFileName() const;
    void WriteWaterBudget();
    // Model end: statistics finished, elements released, arrays and "PrecOnLakes" freed.
    void DeleteModule() override;

    virtual int CountPattern(const std::string& text, const std::string& pattern);
    // The routing's initialisation: starting discharges, the arrays to the elements, the pairing
    // of internal inflows and abstractions (codes 300-303), the channels' start state and, at
    // state read mode 0, the start-up routing repeated until the channels are filled.
    virtual void InitRouting();
    // Binds the runoff array; code 43 when there is none.
    virtual void ConnectDischarges(double** qg);
    // Binds the soil model's records (null allowed) and fills their static part.
    virtual void SetRiverExchangeRecords(RiverExchangeRecord* records);
    // Null when the sub-model is off.
    virtual int** GetRoutingTargets();
    virtual double** GetAbfrel();
    virtual void SetRoutedDischargeMeasure(int measure);
    virtual void SetIrrigationDemand(double* records);
    virtual double** GetMaxIrrigation();
    virtual double** GetMaxIrrigationFromReservoirs();
    virtual void FlushOutput();
    // The driver's mark at the end of every complete model step, and after a step that failed:
    // the reservoir and abstraction files receive the rows of the complete steps only (the
    // statistics are kept by the driver through zonalstatistic).
    void MarkStepComplete();
    void KeepCompleteRows();
    // One step, called on every process at the end of the driver's step (the others only take
    // part in the lake exchange).
    virtual void RunStep(const ModelDate& date);
    virtual void ReadLakeModelSection(const std::string& section);
    virtual void InitLakeModel(bool interceptionFirst);
    // Collective: the codes of the reservoirs that are lakes on the grid, the first process's
    // list on every process (empty without the lake exchange).
    std::vector<int> RoutedLakeCodes();
    // Collective: every basin cell of lake_codes holds the code of one of codes (the routed
    // lakes, RoutedLakeCodes), else code 224 on every process naming the first such cell.
    void CheckLakeCodesRouted(const std::vector<int>& codes);
    // Appends every reservoir and lake of every element, in element order.
    virtual void CollectReservoirs(std::vector<SP_class*>& list);

    // The routing's state section "[routing_model_v2]" (routing/channel/routing_state.cpp).
    // ReadStorageContent keeps the name (nothing without one) and, when the read mode has the
    // routing read its section, reads it from the file in the input directory (or the older
    // "[routing_model]"): codes 64 (no file), 71 (no section, a block that does not fit).
    void ReadStorageContent(const char* fileName, int readMode);
    // Collective (every process, after ReadStorageContent, with the same read mode): with the
    // lake exchange and a read mode that reads the routing's section, the lake cells' ponding
    // water and tracers, which the restored volumes set on the first process, go to the owners
    // of the cells, so that the first step starts from the lakes the earlier run left.
    void ShareRestoredLakes(int readMode);
    // Writes the section into file (opened by the state file's assembly, soil/frame/statefile.h).
    void WriteStorageContent(std::FILE* file);
    // A stored value that differs from the control file: FATAL entry with both, code 72.
    [[noreturn]] void StorageValueMismatch(const std::string& what, const std::string& control,
                                           const std::string& stored);
    const std::string& StorageFileName() const { return stateFileName_; }
    int LakeSwitch() const { return lakeSetupSwitch_; }
    // Lake cells per process 0..P-1 and a last entry 0 (null without lakes).
    const std::int64_t* LakeCells() const
    {
        return lakeCells_.empty() ? nullptr : lakeCells_.data();
    }
    // Collective (every process, same order): the lake water data assimilation set on the first
    // process's lake grids (ponding water and every tracer's storage level 0) to the owners of
    // the lake cells; nothing when the lake exchange is off.
    void ScatterAssimilatedLakeWater()
    {
        if (LakeExchangeOn())
            ScatterLakeWater();
    }
    // Routing-only mode (routing/channel/routing_mode.cpp): the runoff of every step is a record of
    // the soil model's total-runoff statistic of an earlier run ("name of the Qgstatfiles in " of
    // "[unsatzon_model]", looked up in the default output directory): one record per step, one
    // value column per sub-basin in zone order (mm per step) and the total (not read). Only the
    // water is read; the tracers' runoff stays 0.
    // InitRoutingMode (first process, from ConnectDischarges): opens the input, finds the start
    // record and binds the routing's own runoff array; codes 28, 17, 11, 1400, 1410, 1420.
    void InitRoutingMode();
    // Collective: the date of the current record (the step's date), the first process's,
    // broadcast to all.
    ModelDate GetRoutingModeDate();
    // Collective, after a step: true when the step's record was the last to route (its date at
    // or past the end date, or the input holds no further record: WARNING with both dates). The
    // first process's answer, broadcast. The next record is read ahead here.
    bool IsRoutingModeFinished();
    // First process: the next record becomes the current one and its values the runoff.
    void ReadRoutingModeRow();
    void FreeRoutingModeFileName() { routingModeFile_.clear(); }
    const std::string& RoutingModeFileName() const { return routingModeFile_; }
    int RoutingModeEndCount() const { return routingModeEndCount_; }
    // The bound runoff of tracer t, zone index k (mm per step); 0 before it is bound.
    double BoundRunoff(int t, int k) const { return runoff_ ? runoff_[t][k] : 0.0; }

    // Inspection (the first process after construction).
    int ElementCount() const { return static_cast<int>(elements_.size()) - 1; }
    // Set-up check of a run: code 1441 naming the first zone of the zone grid whose runoff no
    // routing description takes in (neither its outlet nor a channel), which would reach no
    // outlet. Nothing on a process without the routing's network.
    void CheckEveryZoneRouted() const;
    routingclass& Element(int e) { return *elements_[static_cast<std::size_t>(e)]; }
    int ObservedFlag() const { return observedFlag_; }
    int ObservedColumn(int zone) const { return observedColumn_[static_cast<std::size_t>(zone)]; }
    int ObservedEndCount() const { return observedEndCount_; }
    // Row 0..20, column 1..ncols of the observed window; null without observed file.
    const std::vector<std::vector<double>>* ObservedWindow() const
    {
        return observedWindow_.empty() ? nullptr : &observedWindow_;
    }
    ModelDate ObservedDate() const { return observedDate_; }
    int RoutedMeasure() const { return routedMeasure_; }
    int RegistryIndex() const { return registryIndex_; }
    int LakesOn() const { return lakesOn_; }
    double LargestStorageElements() const { return largestBuffer_; }
    const SubBasins& Zones() const { return zones_; }
    // Working discharge of tracer t at flow index x (mm per step), and the step counter.
    double Working(int t, int x) const
    {
        return working_[static_cast<std::size_t>(t)][static_cast<std::size_t>(x)];
    }
    int StepCounter() const { return stepCounter_; }
    // Repetitions of the start-up routing (InitRouting).
    int StartUpRepetitions() const { return startUpRepetitions_; }
    // Routed discharge of sub-basin i in the measure of the statistic (m3/s with measure 1).
    double RoutedValue(int i) const;
    int PrecOnLakesEntry() const { return precOnLakesEntry_; }
    // Radioactive decay of tracer i over one step, or over one routing sub-interval.
    double TracerDecay(int i, bool perSubInterval) const
    {
        const RoutingTracer& t = routingTracers_[static_cast<std::size_t>(i)];
        return perSubInterval ? t.decayPerSubInterval : t.decayPerStep;
    }

  private:
    // The irrigation offers of the state section: what the rivers (tag "irrigationoffer[") and
    // the reservoirs ("reservoiroffer[") gave irrigation to take in the next step, per tracer a
    // line of the sub-basins 1..n (water mm over each sub-basin, a tracer's concentration),
    // written after the elements while irrigation is linked; a file without them offers 0.
    void WriteIrrigationOffers(std::FILE* file) const;
    void ReadIrrigationOffers(std::FILE* file, const std::string& path);
    // The zone table the routing works with. The one place that says where it comes from.
    SubBasins TakeSubBasins() const;
    // Construction steps, in the order the constructor takes them.
    void Construct(int tracerCount, TracerEntry* tracerTable, int readMode);
    void AllocateNetworkArrays();
    void ReadSectionValues();
    void ReadTableSettings();
    void CheckTableSettings() const;
    void ReadColumnDescriptors();
    void FirstPass();
    void LogSummary(const DescriptionTotals& t);
    void AllocateIrrigationArrays();
    void RegisterPrecOnLakes();
    void SecondPass();
    void BuildElement(const RoutingDescription& d);
    void CompleteElements();
    void CreateRoutedStatistic();
    int ReadRoutedMeasure();
    void AllocateWorkArrays();
    void OpenObservedDischarge();
    // The observed discharge is matched to the model's steps by date: the first record at or
    // after the start becomes current; each row of the window takes the record of its step's
    // date, or missing values (-9999) where the file holds none (a gap, the file's end). A
    // repeated or earlier date, or a date between the model's steps, ends the set-up or the run
    // with code ObservedDischargeFormat naming the file and the line.
    void FindObservedStart();
    void FillObservedWindow();
    // The next row of the window: the values of the record dated observedTarget_, or missing
    // values; observedTarget_ moves on by one step.
    void TakeObservedRow(std::vector<double>& row);
    // Makes the next record current (checking its date against the one before); false at the
    // end of the table.
    bool AdvanceObservedRecord();
    // The current record's date (the year completed), in minutes; checks that it lies on a
    // model step.
    std::int64_t ObservedRecordMinutes();
    // Before the first step: every record from the start to the model's end in order and on
    // the model's steps (a second pass over the file).
    void CheckObservedRecords();
    void SetUpTracerStatistics(int count, TracerEntry* table, StatisticRegistry& registry,
                               int capacity);
    // Opens the control file for the lake section on a process whose constructor closed it.
    void ReadLakeSectionAgain(const std::string& section);
    void FreeArrays();
    // Time step (abfluss_step.cpp) and initialisation (abfluss_init.cpp).
    void BindFlowViews();
    void CopyWorkingToSubIntervals();
    void IrrigateBeforeRouting();
    void IrrigateAfterRouting();
    void StoreStatistics(const ModelDate& date);
    void CreateChannelStatistic(const std::string& routedFile);
    void StoreChannelStatistic(const ModelDate& date);
    // Water in the channels of element e, m3.
    double ChannelWaterM3(const routingclass& e) const;
    void PairInternalInflows();
    int CountStartUpRepetitions() const;
    void RouteStartUp(int repetitions);
    // Observed discharge of the step (abfluss_efficiency.cpp).
    void CompareWithObserved(const ModelDate& date);
    void AddEfficiencySums(int i, int column);
    void MoveObservedWindow();

    SubBasins zones_;
    ModelDate start_;
    int spinUp_ = 0;
    StatisticRegistry* registry_ = nullptr; // borrowed (or ownRegistry_)
    StatisticRegistry ownRegistry_;
    int registryCapacity_ = kStatisticRegistryCapacity;

    // Section values.
    double qMin_ = 0, qMax_ = 0, intervals_ = 0; // l/s/km2, l/s/km2, table intervals r
    int subIntervals_ = 0;                       // s
    std::string statisticFile_;
    int statisticCode_ = 0;
    std::string observedFile_;
    int descriptorCount_ = 0;
    std::vector<int> observedColumn_; // per zone index, 0 = none
    int rSquareOffset_ = 0;
    int stepCounter_ = 0;
    int observedFlag_ = 0;
    int routedMeasure_ = 0;

    // First-pass totals.
    int elementTotal_ = 0;
    int olTotal_ = 0, zlTotal_ = 0, alTotal_ = 0, spTotal_ = 0, sumtribTotal_ = 0, ampTotal_ = 0;
    int unroutedZone_ = -1;       // the first zone no description takes in (SecondPass), or -1
    std::vector<int> memberList_; // ten ints: count, then up to nine further codes

    std::vector<std::unique_ptr<routingclass>> elements_; // 1..E
    double largestBuffer_ = 0;

    // Arrays for irrigation, with pointer views as irrigation takes them.
    std::vector<std::vector<double>> maxIrrig_, maxIrrigFromReservoirs_; // 0..nt of 0..n
    std::vector<double*> maxIrrigView_, maxIrrigFromReservoirsView_;
    // 0..n: 1 once an element has taken the sub-basin's demand from the rivers in this step
    // (its offer in maxIrrig_ may be 0, so the offer cannot tell).
    std::vector<unsigned char> irrigationHandled_;
    std::vector<int> routingTargets_[3]; // tributary list 0..2n, downstream 0..n, element 0..n
    int* routingTargetsView_[3] = {nullptr, nullptr, nullptr};
    std::vector<double> abfrel_[2]; // area shares (0: total km2), area factors; 0..n
    double* abfrelView_[2] = {nullptr, nullptr};
    double* irrigationDemand_ = nullptr;    // irrigation's records, not owned
    std::vector<double> irrigationBalance_; // 0..n

    // Observed discharge.
    std::unique_ptr<TimeSeriesTable> observed_;
    int observedColumns_ = 0;
    std::vector<std::vector<double>> observedWindow_; // rows 0..20 of 0..ncols
    int observedEndCount_ = 10;
    ModelDate observedDate_;
    std::int64_t observedTarget_ = 0; // minutes of the date the window's next row holds
    std::int64_t observedRecord_ = 0; // minutes of the current record's date
    std::int64_t observedLine_ = 0;   // line of the current record
    // Minutes of the date of the record read before (-1 before the first): the file's interval
    // for a message.
    std::int64_t observedLastRead_ = -1;
    bool observedHave_ = false; // a current record not yet taken

    // Statistics.
    std::vector<ZoneRecord> statZones_; // the routed statistic's own copy of the zone table
    std::unique_ptr<routstatistic> routedStatistic_;
    int registryIndex_ = 0;
    // The water held in the channels of every sub-basin's routing element at the step end (mm
    // over the sub-basin's own area), for the basin's water budget; written beside the routed
    // discharge under its file name with "_channels" before the last "." (none without a ".").
    std::vector<ZoneRecord> channelZones_;
    std::unique_ptr<zonalstatistic> channelStatistic_;
    // Its code asks for lines: only then is the channels' water summed in a step (it reads
    // every channel's translation window).
    bool channelStatisticOn_ = false;
    std::string channelFile_;
    std::vector<std::vector<EfficiencySums>> efficiency_[2]; // linear, logarithmic: 21 x 0..n
    std::vector<const EfficiencySums*> efficiencyView_[2];
    std::vector<RoutingTracer> routingTracers_; // 1..nt

    // Work arrays of the time step.
    std::vector<std::vector<double*>> translation_;             // 0..nt of 0..n+z, empty
    std::vector<std::vector<std::vector<double>>> subInterval_; // 0..nt of 0..s of 0..n+z
    std::vector<std::vector<double>> working_;                  // 0..nt of 0..n+z+a+2
    double** runoff_ = nullptr;                                 // bound Qg, not owned
    // Channel routing time step: pointer views of the work arrays for the elements, the soil
    // model's exchange records (not owned) and the start-up repetitions.
    std::vector<double*> workingView_;                  // 0..nt
    std::vector<std::vector<double*>> subIntervalRows_; // 0..nt of 0..s
    std::vector<double**> subIntervalView_;             // 0..nt
    std::vector<double**> translationView_;             // 0..nt
    RiverExchangeRecord* riverRecords_ = nullptr;
    int startUpRepetitions_ = 0;
    ModelDate currentDate_;
    std::string progressText_;
    int lastProgressDay_ = -1;

    // Lakes.
    int lakesOn_ = 0;
    int lakeSetupSwitch_ = 0;
    int interceptionFirst_ = 0;
    Grid precOnLakes_ = nullptr; // rows 1..nrows (LakeCellGrid), owned
    int precOnLakesEntry_ = 0;
    // The lake cells' real evapotranspiration ("real_transpiration0"), snow and interception
    // evaporation on the first process (LakeCellGrid, owned; the evaporations null without
    // their grid) and the entries they are gathered from.
    Grid transpirationOnLakes_ = nullptr;
    Grid snowEvapOnLakes_ = nullptr, interceptionEvapOnLakes_ = nullptr;
    int snowEvapEntry_ = 0, interceptionEvapEntry_ = 0;
    // A zeroed grid over rows 1..nrows of which only the lake cells are ever written or read.
    Grid LakeCellGrid();
    // Lakes on the grid (routing/channel/lake_model.cpp). On the first process the reservoirs work
    // on the lake grids (the soil model's ponding, q_downext and baseflow hold the rows of
    // every lake cell there), on the routing's copies of the lake cells' evapotranspiration and
    // water input above, and on the routing's own copies of level 0 of the tracer storage stacks
    // (the stacks hold the band only); the exchange gathers the lake cells' values of all
    // processes before the routing and scatters the ponding water (and the tracers' level 0) back
    // to their owners after it.
    void BindLakeGrids();
    // First process, at construction: the rows of codes ("lake_codes", over all rows there) that
    // hold a cell other than nodata, copied into lakeCodeBlock_; the returned grid (the
    // reservoirs' lake codes) points to them, its other rows are null. The reservoirs read the
    // codes of their lakes' rows only, each row from its first to its last cell of the lake.
    Grid CopyLakeCodeRows(Grid codes);
    void FindLakeEntries();
    void CountLakeCells();
    // Collective (every process, same order): step start and step end of the lake exchange.
    void GatherLakeCells();
    // atStart: the scatters of the set-up (construction and restored state), where a dry lake
    // cell keeps the tracer amount its level 0 holds (KeepAmountsOfDryCells).
    void ScatterLakeWater(bool atStart = false);
    void KeepAmountsOfDryCells();
    void RecordStartPond(Grid pond);
    double StartPond(int r, int c) const
    {
        const int first = std::max(1, domain_.firstRow);
        return startPond_[static_cast<std::size_t>(r - first) *
                              (static_cast<std::size_t>(domain_.ncols) + 1) +
                          static_cast<std::size_t>(c)];
    }
    bool LakeExchangeOn() const
    {
        return lakesOn_ > 0 && lakeSetupSwitch_ > 0 && !lakeCells_.empty();
    }
    void CopyTracerLevel0(bool intoCopy);
    void AllocateTracerCopies(int first, int last);
    LakeGrids lakeGrids_;                 // first process: the reservoirs' lake grids
    std::vector<std::int64_t> lakeCells_; // 0..P: lake cells owned per process, entry P 0
    // The lake cells the exchanges move (ListMaskedCells of "lake_codes" at InitLakeModel): on
    // the first process those of every process, elsewhere the own ones.
    std::vector<MaskedCell> lakeCellList_;
    // body(r, c) for every lake cell of this process in lakeCellList_, in row order (a lake's
    // few cells, each on its own: one loop on the main thread).
    template <class Body> void ForOwnLakeCells(Body&& body) const
    {
        const int self = ProcessNumber();
        for (const MaskedCell& cell : lakeCellList_)
            if (cell.owner == self)
                body(cell.row, cell.column);
    }
    std::vector<double> lakeCodeBlock_; // CopyLakeCodeRows: rows of columns 0..ncols
    std::vector<double*> lakeCodeRows_; // CopyLakeCodeRows: rows 0..nrows
    int lakeCodesEntry_ = 0, pondingEntry_ = 0, transpirationEntry_ = 0;
    int qDownExtEntry_ = 0, baseflowEntry_ = 0, waterInputEntry_ = 0;
    void AllocateEvaporationCopies();
    std::vector<int> tracerStackEntries_; // 1..nt: "concstor_tracer_<k>_unsatzon_model"
    std::vector<Grid> tracerCopies_;      // 1..nt: level 0 of the stacks, owned
    int tracerCopyFirst_ = 1, tracerCopyLast_ = 0;
    int lakeTracers_ = 0; // nt on every process (the tracer set-up runs on the first only)
    // 1..nt: the soil holds the tracer's level 0 as an amount (mm x concentration, a tracer
    // that is not "evaporating"); the lake works on concentrations of the ponding water.
    std::vector<char> levelZeroAmount_;
    // Per tracer 1..nt held as an amount and own cell of the band (rows from max(1, first row),
    // columns 0..ncols): the amount a lake cell without ponding water held at the gather (the
    // tracer its pond left behind when its water evaporated), mm x concentration; it returns to
    // the cell's level 0 at the scatter, so the lake's concentrations never drop it.
    std::vector<double> lakeResidues_;
    // The soil's ponding water (mm) of the own cells of the band as the run started, laid out as
    // the residues of one tracer (RecordStartPond).
    std::vector<double> startPond_;
    double* LakeResidue(int k, int r, int c)
    {
        const std::size_t cols = static_cast<std::size_t>(domain_.ncols) + 1;
        const std::size_t rows =
            static_cast<std::size_t>(domain_.lastRow - std::max(1, domain_.firstRow) + 1);
        return lakeResidues_.data() +
               (static_cast<std::size_t>(k) * rows +
                static_cast<std::size_t>(r - std::max(1, domain_.firstRow))) *
                   cols +
               static_cast<std::size_t>(c);
    }
    bool deleted_ = false;

    // Routing-only mode (routing/channel/routing_mode.cpp): the input and its file name, the own
    // runoff array (0..nt of 0..n, mm per step; bound as runoff_), the end count of the start
    // search, the date of the record routed in the current step and the read-ahead record.
    void ReadRoutingModeFileName();
    void FindRoutingModeStart();
    void CopyRoutingModeRecord();
    ModelDate RoutingModeRecordDate() const;
    // The input's failures: one "ERROR: " entry, then the code is thrown.
    [[noreturn]] void FailRoutingMode(int code, const std::string& message);
    std::unique_ptr<TimeSeriesTable> routingMode_;
    std::string routingModeFile_;
    std::vector<std::vector<double>> routingModeRunoff_;
    std::vector<double*> routingModeRunoffView_;
    int routingModeEndCount_ = 0;
    ModelDate routingModeDate_;
    int routingModeAhead_ = 0; // 0 none, 1 the next record is current, -1 the input has ended
    // Reservoirs and abstractions: rule sections, registration and first outflows of every
    // element's reservoirs (abfluss_reservoir.cpp); the maps the elements' reservoirs enter
    // themselves in.
    void SetUpReservoirs();
    // Pairs internal inflow `number` of element e with its internal abstraction (codes 300-302).
    void PairInflow(int e, int number);
    ReservoirDirectory reservoirDirectory_;
    ConnectionFlags connectionFlags_;
    // State section: the name the soil model gave (without directory; empty when none).
    std::string stateFileName_;
};
