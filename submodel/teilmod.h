#pragma once
// teilmodellklasse: the base of every sub-model (radiation correction, evapotranspiration,
// interception, irrigation, silting-up, regional superposition, special output, data
// assimilation, snow, the soil model, groundwater flow, surface routing, channel routing).
//
// What all sub-models share: the switch and time step read from the sub-model's own control-file
// section ("[<name>]", first value the switch, second the time step in minutes), the check of the
// time step against min_to_int_end, the sub-step count, the floating-point-error report, the
// progress line, sun geometry (teilmod_sun.cpp, on the free functions of teilmod_sun.h), the
// tracer bookkeeping (teilmod_tracer.cpp) and the zone ranking of "zonegrid_soilmodel"
// (teilmod_zones.cpp).
//
// Virtual operations continue the order of modelobject (which ends with SetFinalOutput,
// DeleteModule) in this fixed order: IsActive, GetTimeStepMinutes, GetSubSteps, SetSubSteps,
// ReportFloatingPointError, SolarDeclination, EquationOfTime, SolarElevation, SunPosition,
// IncidenceCosine, SunriseSunset, DaylightFraction, InitTracerGrids, TracerMass,
// MixConcentrations, EnrichConcentration, ReleaseTracerGrids, WriteTimeStamp. Sub-models append
// theirs. The sun operations call each other through these slots, so a sub-model that overrides
// SolarDeclination or EquationOfTime changes the others too.
//
// A sub-model is active when its switch is above 0. An inactive sub-model has closed its control
// file when its constructor returns, writes no progress line and holds no tracer grids.

#include "core/model/modelobject.h"
#include "core/model/zonalstat.h"
#include "submodel/teilmod_sun.h"
#include "submodel/tracer_zonesums.h"

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct TracerEntry;
struct HruRecord; // config/defltuzr.h

// The common block of settings the driver hands every sub-model constructor (taken from the
// configuration); each sub-model passes it on to its base part. Tables and grids are borrowed.
struct SubmodelSettings
{
    StatisticRegistry* registry = nullptr; // with kStatisticRegistryCapacity records
    std::string sectionName;               // the sub-model's section and object name
    double latitude = 0;                   // "[coordinates]", degrees
    double longitude = 0;
    double referenceMeridian = 0;
    double minToIntEnd = 0; // fourth value of "[output_interval]", minutes
    double xllcorner = 0;
    double yllcorner = 0;
    double cellsize = 0;
    double nodata = kNodata;
    std::string controlFileName;  // the ".intern" copy
    int reportInterval = 0;       // hours between progress lines; 0 or below: never
    std::vector<int> outputCodes; // sub-basin codes of the output list, ascending
    GridPool* pool = nullptr;
    // Zone tables; a null zoneRank leaves the sub-model switched off without reading anything.
    const int* zoneRank = nullptr;
    ZoneRecord* zoneRecords = nullptr;
    const RowExtent* rowExtents = nullptr;
    int zoneCount = 0;
    int maxZoneCode = 0;
    int ncols = 0;
    int nrows = 0;
    int firstRow = 0; // band of rows this process holds
    int lastRow = 0;
    ModelDate end;        // end of the model period
    double timeShift = 0; // "time shift of data time to lokal time", hours
    LanduseEntry* landuseTable = nullptr;
    SoilEntry* soilTable = nullptr;
    MultilayerLanduseEntry* multilayerTable = nullptr;
    bool writeAsciiGrids = false;
    bool writeDoubleGrids = false;
    bool writeNetcdfGrids = false;
    std::string inputDirectory;  // "InitialStateDirectory"
    std::string outputDirectory; // "DefaultOutputDirectory"
    const std::int64_t* cellCounts = nullptr;
    const std::vector<ExchangeStrip>* sendStrips = nullptr;
    const std::vector<ExchangeStrip>* receiveStrips = nullptr;
    int spinUp = 0;
    int routingOnly = 0;
    // This process's hydrologic-response-unit list (spin-up; record 0 empty), borrowed from the
    // configuration.
    const std::vector<HruRecord>* hruList = nullptr;

    // The model domain these settings describe.
    ModelDomain Domain() const
    {
        ModelDomain d;
        d.ncols = ncols;
        d.nrows = nrows;
        d.firstRow = firstRow;
        d.lastRow = lastRow;
        d.xllcorner = xllcorner;
        d.yllcorner = yllcorner;
        d.cellsize = cellsize;
        d.nodata = nodata;
        return d;
    }
};

// Per tracer, what a sub-model keeps for it (entries 1..tracer count).
struct TracerGrids
{
    std::vector<ZoneRecord> zones; // 0..zone count: codes and shares of the sub-model's zones
    // The step's sums of the statistic, exact in any order; published into zones before the
    // statistic stores its step (sub-models that sum through it: snow, interception,
    // irrigation, silting-up).
    TracerZoneSums exactSums;
    std::unique_ptr<zonalstatistic> statistic;
    std::string statisticFileName;
    std::string gridFileName;
    Grid storage = nullptr; // concentration in the storage; owned, rows of the band
    int storageEntry = 0;   // its pool entry
    Grid flux = nullptr;    // concentration of the outflow; owned
    int fluxEntry = 0;
    Grid incoming = nullptr; // borrowed; set by sub-models that read an upstream flux
    // Decay per step of this sub-model, exp(-dt ln 2 / half-life), dt in days; 1 for a stable
    // tracer. Kept here, not in the shared tracer entry, because sub-models differ in step.
    double decayFactor = 1.0;
    // Run sums since the run's start for the tracer's budget, mm x concentration over the cell
    // (MakeTracerRunSums): what the sub-model took in from outside the land (precipitation,
    // irrigation), what left it with evaporating water and what decayed in it; owned, rows of
    // the band; null when the sub-model keeps no such sum.
    // iceSum: what went into the glaciers' ice with the store's water (the glaciers' yearly change
    // of area; glacier water carries no tracer), per area of the cell's unglacierized part before
    // the change.
    Grid inputSum = nullptr, sinkSum = nullptr, decaySum = nullptr, iceSum = nullptr;
    int inputSumEntry = 0, sinkSumEntry = 0, decaySumEntry = 0, iceSumEntry = 0;
};

// Appended to the lake set-up's "no POND-Grid" failure: the pond grid is the soil model's, so a
// lake needs the soil model switched on.
inline constexpr const char* kPondFromSoilModel =
    "the pond grid \"ponding_storage\" is set up by the soil model: switch on [unsatzon_model] "
    "(or switch off [lake_model])";

class teilmodellklasse : public modelobject
{
  public:
    // Reads the switch and time step from "[<sectionName>]" of the control file. mandatory: a
    // missing section fails with code 17; otherwise the sub-model is switched off with an INFO
    // entry. Failures throw: 28 the control file cannot be opened, 17 section missing or value
    // unreadable, 63 time step shorter than min_to_int_end, 11 the file cannot be closed.
    // An active sub-model returns with its control file open after the time step (its own
    // constructor reads on and closes it); an inactive one has closed it.
    teilmodellklasse(DiagnosticsLog* log, const SubmodelSettings& settings, int subSteps,
                     bool mandatory);
    // Closes the control file if a sub-model's constructor failed before closing it.
    ~teilmodellklasse() override;

    // --- virtual operations, in slot order --------------------------------------------------

    // The switch when above 0 (a method number for some sub-models), else 0.
    virtual int IsActive();
    virtual int GetTimeStepMinutes();
    virtual int GetSubSteps();
    virtual void SetSubSteps(int subSteps);
    // After a floating-point error (flag 1): one INFO entry with the caller's cell and values,
    // flag 2. In every other case the flag goes back to 0.
    virtual void ReportFloatingPointError(int i1, int i2, int i3, int i4, double a1, double a2,
                                          double a3, double a4, double a5);

    // Sun geometry (see teilmod_sun.h for units and sources).
    virtual double SolarDeclination(int day, int month);
    virtual double EquationOfTime(int day, int month);
    virtual double SolarElevation(int day, int month, double latitude, double longitude,
                                  double hour);
    virtual double SunPosition(int day, int month, double& azimuth, double& elevation,
                               double latitude, double longitude, double hour);
    virtual double IncidenceCosine(double a1, double t1, double a2, double t2);
    virtual void SunriseSunset(int day, int month, double& sunrise, double& sunset, double latitude,
                               double longitude);
    // Fills the day and night members for the current date and this sub-model's time step.
    virtual void DaylightFraction();

    // Tracer bookkeeping (teilmod_tracer.cpp). InitTracerGrids: per tracer a zone table, a
    // concentration statistics file and the grids "concstor_tracer_<i>_<name>" and
    // "concflux_tracer_<i>_<name>" in the pool; error is 0 or the failure's code (103 for one
    // that is no code). The table is borrowed, entries 1..tracerCount.
    virtual void InitTracerGrids(int& error, int tracerCount, TracerEntry* table,
                                 StatisticRegistry& registry, int capacity);
    // c x q.
    virtual double TracerMass(double c, double q);
    // Concentration of two mixed volumes; 0 when q1 + q2 is 0.
    virtual double MixConcentrations(double c1, double c2, double q1, double q2);
    // Concentration of volume q after volume e left it without solute; 0 when q equals e.
    virtual double EnrichConcentration(double c, double q, double e);
    virtual void ReleaseTracerGrids();
    // The run sums of every tracer's budget (TracerGrids): the sink and, for a decaying tracer,
    // the decay; with input also the input, with ice what went into the glaciers' ice. Each
    // starts at 0 on the zone cells, is written with the tracer's grid code as <path><short
    // name, 3><tag><"in", "et", "dc" or "ic">.<grid extension> and is registered as
    // "tracer_<input|sink|decay|ice>_<i>_<name>". Call after InitTracerGrids.
    void MakeTracerRunSums(const std::string& tag, bool input, bool ice = false);
    // Writes the run sums due at this step (step end).
    void OutputTracerRunSums();
    // Whether a tracer's storage continues from its grid file (the file an earlier run's end
    // wrote) rather than starting at 0: here with read mode 1.
    virtual bool ReadsTracerStorage(const std::string& fileName) const;

    // Progress line of an active sub-model; stores the date as the current date. text (the
    // name when null) and extra (nothing when null) are cut to 199 characters. No entry inside
    // a parallel region.
    virtual void WriteTimeStamp(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                std::int64_t month, std::int64_t year, const char* text,
                                const char* extra);

    // --- plain operations -------------------------------------------------------------------

    // Ranks the codes of "zonegrid_soilmodel" (0..32767) into zones 1..n in ascending order,
    // with cell counts, weight sums and area shares; record 0 holds code 1 and the total area
    // in km2. The first process ranks and hands the result to the others. Collective.
    // Out: the zone grid's rows, the records 0..n, the index table 0..highest code, n and the
    // highest code. Codes 33, 3, 4, 7 on every process alike.
    void RankSoilModelZones(Grid& zoneGrid, std::vector<ZoneRecord>& records,
                            std::vector<int>& index, int& zoneCount, int& maxZoneCode);

    // A statistics writer of this sub-model over zones (the caller's table, which it zeroes),
    // weighted by "RelCellArea", with a minute column below hourly steps, its header written with
    // quantity and the sub-model's name into registry. Throws the writer's status code.
    std::unique_ptr<zonalstatistic> CreateZoneStatistic(std::vector<ZoneRecord>& zones, int code,
                                                        std::string& fileName,
                                                        const std::string& quantity,
                                                        StatisticRegistry& registry,
                                                        int precision = 4);

    // Decay factor per step of a radioactive tracer: exp(-dt ln 2 / half-life), dt the step in
    // days (first-order decay).
    static double DecayFactorPerStep(double stepMinutes, double halfTimeDays);

    // Set by the SIGFPE handler (async-signal-safe: a plain store).
    void MarkFloatingPointError() { floatingPointError_ = 1; }
    int FloatingPointErrorState() const { return floatingPointError_; }

    int FlowControl() const { return flowControl_; }
    double TimeStepMinutes() const { return timeStep_; }
    double StepsPerDay() const { return stepsPerDay_; }
    double DayShare() const { return dayShare_; }
    double NightShare() const { return nightShare_; }
    double NightBeforeSunrise() const { return nightBeforeSunrise_; }
    double NightAfterSunset() const { return nightAfterSunset_; }
    int NightFlag() const { return nightFlag_; }
    double Sunrise() const { return sunrise_; }
    double Sunset() const { return sunset_; }
    const ModelDate& CurrentDate() const { return current_; }
    void SetCurrentDate(const ModelDate& date) { current_ = date; }
    int TracerCount() const { return tracerCount_; }
    TracerGrids& Tracer(int i) { return tracers_[static_cast<std::size_t>(i)]; }
    int ReadMode() const { return readMode_; }
    void SetReadMode(int mode) { readMode_ = mode; }

  protected:
    // A routing-only run switches the sub-model off: flow control 0, its control file closed.
    // Returns whether the sub-model is still switched on.
    bool SwitchedOnOutsideRoutingOnly();
    // Before the entry `what` of a block that `who` needs (a method's extra lines): fails with
    // `code` naming this sub-model's section when its lines have run out there (the next line
    // opens another section, or the file ends), instead of reading a line of the next section.
    void RequireSectionLine(int code, const std::string& who, const std::string& what);
    // Claims the output name for writer on every process, whichever of them writes it: the
    // first process holds the claims of the inputs and statistics, and all agree before any
    // writes. A clash ends the run on every process with errc::OutputOverInput or
    // errc::OutputSameFile (the message naming both).
    void ClaimOutputOnEveryProcess(const std::string& name, const std::string& who,
                                   const void* writer);

    int tracerCount_ = 0;
    int routingOnly_ = 0;
    TracerEntry* tracerTable_ = nullptr; // borrowed, entries 1..tracerCount_
    std::vector<TracerGrids> tracers_;   // entries 0..tracerCount_ (0 unused)
    // The storage grid of a tracer that is not "evaporating" holds an amount per cell area (mm x
    // concentration), and its statistic the mean amount (snow, interception); set by the
    // sub-model before InitTracerGrids, which titles the statistic accordingly.
    bool tracerStorageAmounts_ = false;
    int flowControl_ = 0; // first value of the section; 0 or below: off
    int readMode_ = 0;    // state-file read mode
    int method_ = 0;      // method number of sub-models that choose one
    volatile std::sig_atomic_t floatingPointError_ = 0; // 0 none, 1 occurred, 2 reported
    double timeStep_ = 0;                               // minutes
    double stepsPerDay_ = 0;
    int subSteps_ = 1;
    double latitude_ = 0; // degrees
    double longitude_ = 0;
    double referenceMeridian_ = 0;
    double dayShare_ = 0;
    double nightShare_ = 0;
    double nightBeforeSunrise_ = 0; // hours
    double nightAfterSunset_ = 0;
    int nightFlag_ = 0;
    double sunrise_ = 0; // clock hours
    double sunset_ = 0;
    Grid zoneGrid_ = nullptr;     // rows of pool entry 1
    double timeShift_ = 0;        // data time to local time, hours
    std::vector<int> outputList_; // element 0 the count, then the codes

  private:
    // The work of InitTracerGrids; throws the failure's code.
    void SetUpTracers(int tracerCount, TracerEntry* table, StatisticRegistry& registry,
                      int capacity);
    // Constructor steps after the object is set up: open, find the section, read, check.
    void ReadSwitchAndTimeStep(const std::string& sectionName, bool mandatory);
    void CloseControlFile();
    // Whether the progress line of this date is due.
    bool ProgressLineDue(std::int64_t minute, std::int64_t hour) const;
};

// The reduction of flow-travel-time zone records of the soil model (5 doubles per record, as
// transport::ReduceRecordsWith takes them): adds fields 0 and 4 of each input record to the
// in-out record and sets field 1 of the in-out record to 0. Commutative.
void SumZoneRecordWeights(const double* in, double* inout, std::size_t recordCount);
