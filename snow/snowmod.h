#pragma once
// schneemodellklasse: snow accumulation and melt, snow slides and the permafrost thaw counters.
//
// What it computes: per cell and step the snow and rain parts of the water input, the solid and
// liquid snow storages (mm water equivalent), the melt by one of fourteen methods (snow_physics.h),
// the outflow from the snow cover through the liquid holding capacity, albedo, snow age and
// snow-cover days; at step end the snow slides of the slide methods (snow_slides.h), run on the
// first process over gathered grids, the zone statistics and the grid output.
//
// Section "[snow_model]": switch and time step (teilmodellklasse), then method, transzone, T0R,
// T0, CWH, CRFR, the three monthly tables (DDF, meltC0, meltC1), z0, RMFMIN, RMFMAX,
// ALBsnow_min, ALBsnow_max, the grid and statistics names with their codes, "readgrid forr
// storage grids for "; for methods above 4 the energy-balance and slide block (snowtemp ...
// LWOUTcorr, optional EnBalScaling). "[permafrost]" when "ThawCoeffPermaFrost" and
// "PermafrostThawDepth" exist; "[lake_model]" (InitLakes).
//
// Grids read: "temperature" (degC; or "Snow_canopy_temperature", "corr_temperature",
// "temperature_14"), "precipitation" or "throughfall0" (mm per step), "albedo", "landuse1",
// "zonegrid_soilmodel"; by method "wind_speed", "air_humidity", "AspectCorrectedGlobalRadiation"
// or "Snow_canopy_rad", "cloudiness", "vapor_pressure", "deposition_index", "slope_angle",
// "slidefraction1".."4", "temperature_night" (steps over 720 minutes).
// Grids registered (owned by this object, rows of the band or, for the slide methods on the first
// process, all rows): "snowstorage_solid", "snowstorage_liquid", "snow_storage_total" (mm),
// "days_snow" (days per step), "snow_age" (days), "snow_fraction", "rain_fraction",
// "snowcover_outflow", "melt_from_snowcover" (mm per step), "snowtemp", "surftemp" (K),
// "EnergyBalance" (W/m2), "input_mass", "mobile_mass", "deposition" (mm per step),
// "max_deposition", "elev_order_row", "elev_order_col", "SnowFreeDaysGrid", "SnowCoverDaysGrid".
// Links: the driver hands the radiation correction grid (SetRadiationCorrection, borrowed) and
// the soil model's Qg (SetQg, borrowed).
//
// Glaciers ("[ice_firn]", glacier.cpp): the static glacier methods 1 and 2 on the grid "ice_firn"
// (melt of snow, firn and ice, the storages and runoff per sub-basin of the soil model); the
// dynamic methods 11 to 13 on "GlacierizedCells" and "GlacierCodes" (glacier_dynamic.cpp,
// glacier_annual.cpp): a snow cover on the glacier part of a cell ("SolidSnowStorage_onGlacier",
// "LiquidSnowStorage_onGlacier", "TotalSnowStorage_onGlacier", mm), the firn levels
// ("firn_WE_stack", mm), the cumulative mass balance ("GlacierMassBalance", mm) and once a year
// the glacier list's area change on the first process (glacier_list.h). ReadStorageContent and
// WriteStorageContent keep no state file.
//
// Layered snow (snowmod_stack.cpp): with the soil model's "[LayeredSnowModel]" on, the stacks the
// soil model registers ("SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid" (mm),
// "SnowLayerThickness" (m), "SnowDensity" (relative to water), "Temperature_Stack_Snow" (degC,
// with heat transfer), levels 0..n, and the grid "upperIndexSnow") are borrowed and kept in step
// with the ordinary snow cover: new snow, refreezing and deposition on top, melt and sublimation
// from the top (snowstack_physics.h). In dump mode every computed cell's stack is checked and an
// inconsistent one written to a dump file (snowmod_dump.cpp). With tracers the pack's tracer
// stacks ("concstor_tracer_<t>_layered_snow", registered by the soil model, mm x concentration
// per layer, level 0 the release's) are the one tracer store of the snow: every change of the
// stack moves their amounts (the precipitation's snow brings its tracer, booked as the input;
// an evaporating tracer leaves with the water lost to the air, booked as the sink); the outflow
// concentration is the release's mixed with the rain's, and the snow model's own tracer store
// is the pack's total at each step end.
//
// Virtual operations after those of teilmodellklasse, in this fixed slot order: ComputeSnowCell,
// RunStep, StepEnd, FlushOutput, SetRadiationCorrection, GetSolidSnowStorage, SetQg,
// SeasonalRMF, SeasonalAice, SeasonalAsnow, MagnusIce, InitLakes, ReadStorageContent,
// WriteStorageContent, StorageValueMismatch, CheckStorageValue, GetMethod, LinkInputGrids,
// SetHeatTransferActive, IsHeatTransferActive, LinkSnowStackGrids, IsLayeredSnowActive,
// UpdateSnowStack, SetDumpOptions, LinkSnowTracerStacks.

#include "core/model/rowpartialsums.h"
#include "core/process/exactsum.h"
#include "snow/glacier_list.h"
#include "snow/glacier_physics.h"
#include "snow/snow_physics.h"
#include "snow/snowstack_physics.h"
#include "submodel/teilmod.h"

class SoilEntry;
class SnowStateLines;
struct ValueRange;

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class schneemodellklasse : public teilmodellklasse
{
  public:
    // Grids of the snow model, in the order the constructor handles them.
    enum GridId
    {
        kSolid,
        kLiquid,
        kTotal,
        kDaysSnow,
        kSnowAge,
        kSnowTemp,
        kSurfTemp,
        kEnergyBalance,
        kMaxDeposition,
        kElevOrderRow,
        kElevOrderCol,
        kInputMass,
        kMobileMass,
        kDeposition,
        kSnowFraction,
        kRainFraction,
        kOutflow,
        kMeltOutflow,
        kSnowFreeDays,
        kSnowCoverDays,
        kMeltFirn,
        kMeltIce,
        // Dynamic glaciers (methods 11 to 13, glacier_dynamic.cpp).
        kFirnWE,
        kMassBalance,
        kOldMassBalance,
        kSolidOnGlacier,
        kLiquidOnGlacier,
        kTotalOnGlacier,
        kSnowMeltOnGlacier,
        kSurfTempOnGlacier,
        kSnowTempOnGlacier,
        kEnergyBalanceOnGlacier,
        kSnowEvaporationOnGlacier,
        kFractionOld,
        kCodesOld,
        kGridCount
    };
    // Statistics files, in the order of their creation.
    enum StatId
    {
        kStatOutflow,
        kStatMeltOnly,
        kStatStorage,
        kStatSnowDays,
        kStatSnowAge,
        kStatSnow,
        kStatRain,
        kStatAlbedo,
        kStatSnowTemp,
        kStatSurfTemp,
        kStatInputMass,
        kStatMobileMass,
        kStatDeposition,
        kStatThawDepth,
        kStatFirnMelt,
        kStatIceMelt,
        kStatSnowMeltOnIce,
        kStatGlacierMelt,
        // Dynamic glaciers (methods 11 to 13).
        kStatSnowWithoutGlaciers,
        kStatFirnWE,
        kStatMassBalanceSubbasin,
        kStatMassBalanceGlacierPart,
        kStatIceVolume,
        kStatVanishedBalance,
        kStatBeyondIce,
        kStatCount
    };

    // Never throws: a failure's code goes to error (103 for one that is no code), 0 on success.
    schneemodellklasse(int& error, DiagnosticsLog* log, const SubmodelSettings& settings);

    // --- operations in slot order -----------------------------------------------------------
    // One cell computation (snow_physics.h ComputeSnowCell) on the cell's grids; returns the
    // potential melt (mm, weighted). P is the step's water input read before the first call.
    virtual double ComputeSnowCell(int row, int col, double T, double w, double extra, double P,
                                   snow::SnowCellState& state, bool glacierSurface,
                                   double& deposition, double& sublimation);
    virtual void RunStep(const ModelDate& date);
    // RunStep with other sub-models' rows in its loop over the rows: when this step computes
    // its cells, before(r) (when given) runs just before the snow cells of row r of the band,
    // start() just before the loop and, when it returns true, row(r) after the snow cells of row
    // r, each on the row's thread. Returns false when the step computes no cells (neither
    // before(r) nor start() called). The row before may write only what this step reads of the
    // same row's cells; the row after may read only what this step wrote in them.
    bool RunStep(const ModelDate& date, const std::function<bool()>& start,
                 const std::function<void(int)>& row,
                 const std::function<void(int)>& before = nullptr);
    // RunStep in parts, for another sub-model's loop over the rows: StartCells (collective;
    // false when the step computes no cells, then nothing else), CellsRow for every row of the
    // band (any order, any thread; a row reads and writes only its own cells), then EndCells.
    bool StartCells(const ModelDate& date);
    void CellsRow(int r, const ModelDate& date);
    void EndCells(const ModelDate& date);
    virtual void StepEnd(const ModelDate& date);
    virtual void FlushOutput();
    virtual void SetRadiationCorrection(Grid grid);
    // "snowstorage_solid" (mm) when active, else null. Owned by this object.
    virtual Grid GetSolidSnowStorage();
    virtual void SetQg(double** qg);
    virtual double SeasonalRMF(int day, int month);
    virtual double SeasonalAice(int day, int month);
    virtual double SeasonalAsnow(int day, int month);
    virtual double MagnusIce(double t);
    virtual void InitLakes(const std::string& section);
    // Ends the set-up (errc::GlacierOnLake) when a lake cell of the lake model has a glacier
    // share. Collective.
    void RefuseGlacierOnLakes();
    virtual void ReadStorageContent(const char* fileName, int readMode);
    virtual void WriteStorageContent(int mode);
    virtual bool StorageValueMismatch(double, double) { return false; }
    virtual void CheckStorageValue(double, int, int) {}
    virtual int GetMethod();
    virtual void LinkInputGrids(bool interceptionFirst);
    virtual void SetHeatTransferActive(bool active) { heatTransferActive_ = active; }
    virtual bool IsHeatTransferActive() { return heatTransferActive_; }
    // Binds the soil model's snow stacks when layered is set (the snow model active): table is
    // the soil model's snow-type table (entry 0 the header, borrowed; type 1 fills the layers),
    // offset its fresh-snow temperature offset (degC). A missing stack fails with
    // errc::RequiredGridMissing.
    virtual void LinkSnowStackGrids(bool layered, const SoilEntry* table, double offset);
    virtual bool IsLayeredSnowActive() { return layeredSnowActive_; }
    // Changes the cell's layered stack by weight x amount (mm; > 0 adds at the top, < 0 removes
    // from the top) with the air temperature T (degC); nothing for the glacier surface, which has
    // no stack. Callers whose amount already holds a day or night weight pass weight 1. With
    // tracers the pack's tracer moves with the change as water says (snowstack_physics.h); of
    // added snow of StackWater::Precipitation the share `fromPrecipitation` (0..1) is the
    // precipitation's, the rest (a deposition index's, a canopy's) brings no tracer.
    virtual void UpdateSnowStack(int row, int col, bool glacierSurface, double weight,
                                 double amount, double T, snow::StackWater water,
                                 double fromPrecipitation = 1.0);
    virtual void SetDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump,
                                long maxDumpFiles);
    // With the layered stack and tracers: binds the pack's tracer stacks the soil model
    // registered (after every model's tracer set-up); a missing one fails with
    // errc::RequiredGridMissing.
    virtual void LinkSnowTracerStacks();

    // Overrides of the bases.
    void InitTracerGrids(int& error, int tracerCount, TracerEntry* table,
                         StatisticRegistry& registry, int capacity) override;
    void ReleaseTracerGrids() override;
    bool ReadsTracerStorage(const std::string& fileName) const override;
    void DeleteModule() override;

    // --- plain accessors --------------------------------------------------------------------
    double TransitionZone() const { return transzone_; }
    double RainSnowThreshold() const { return T0R_; }
    // A snow grid's rows (null when the configuration has none) and pool entry.
    Grid GridRows(GridId id) const { return grids_[id].rows; }
    int GridEntry(GridId id) const { return grids_[id].entry; }
    const double* MonthlyDDF() const { return monthlyDDF_.data(); }
    const double* MonthlyMeltC0() const { return monthlyMeltC0_.data(); }
    const double* MonthlyMeltC1() const { return monthlyMeltC1_.data(); }
    const snow::SnowParameters& Parameters() const { return params_; }
    int SnowFirstRow() const { return snowFirstRow_; }
    int SnowLastRow() const { return snowLastRow_; }
    bool WholeGridOnRank0() const { return wholeGridOnRank0_; }
    const zonalstatistic* Statistic(StatId id) const { return stats_[id].stat.get(); }
    const std::string& StatisticFileName(StatId id) const { return stats_[id].fileName; }
    double MaxDepositionSlope() const { return maxDepositionSlope_; }
    double MinSlideSlope() const { return minSlideSlope_; }
    double SlideMassFraction() const { return slideMassFrac_; }
    double EnBalScaling() const { return params_.EnBalScaling; }
    int LakeFlowControl() const { return lakeFlowControl_; }

    // Method groups.
    static bool IsEnergyBalance(int m) { return m == 5 || m == 6 || m == 7 || m == 11; }
    static bool IsSlide(int m) { return (m >= 6 && m <= 9) || m == 12 || m == 14; }
    static bool IsDeposition(int m)
    {
        return m == 7 || m == 9 || m == 10 || m == 11 || m == 13 || m == 14;
    }

  private:
    struct SnowGrid
    {
        Grid rows = nullptr;
        int entry = 0;
        std::string fileName;
        int writeCode = 0;
        bool owned = false; // created here: freed and released here
        int firstRow = 0;
        int lastRow = 0;
    };
    struct SnowStatistic
    {
        std::unique_ptr<zonalstatistic> stat;
        std::vector<ZoneRecord> zones;
        std::string fileName;
        int code = 0;
    };

    // Construction (snowmod.cpp, snowmod_grids.cpp).
    void Construct(const SubmodelSettings& settings);
    void ReadMainParameters();
    // One value or twelve (January to December) on the next line, each a whole word (code 17
    // naming the file, the line and the word) in the range of the table's entry where.
    void ReadMonthlyTable(std::array<double, 14>& table, const std::string& name,
                          const char* where);
    void ReadAdditionalParameters();
    void ReadEnBalScaling();
    // "<control file>, line N, <section>": the place of the value the last read of the control
    // file took (the stream stands on the line after it).
    std::string PlaceRead(const std::string& section) const;
    // value in the range of its entry of the table of value ranges (tables/value_ranges.h):
    // CheckValue (errc::ParameterRange, or a WARNING for an odd value); code, when not 0, is a
    // code of the reader's own that a value outside the range ends the set-up with instead.
    void CheckRead(const std::string& place, const ValueRange& entry, double value,
                   int code = 0) const;
    void CreateStatistics(int first, int last);
    void CreateStatistic(StatId id, bool subbasins = false);
    void RequireInputGrids();
    void SetUpGrids();
    void SetUpStorageGrid(GridId id, const std::string& identifier, int first, int last, bool whole,
                          bool kelvin);
    void CreateGrid(GridId id, const std::string& identifier, int first, int last, double initial);
    void TakeOrCreate(GridId id, const std::string& identifier, int first, int last,
                      double initial);
    void FillZoneValues(Grid g, int first, int last, double value);
    void SetUpSlideGrids();
    void SetUpPermafrost();
    void CheckThresholds();
    int NextFreeEntry();
    int Require(const std::string& identifier);
    Grid RequireRows(const std::string& identifier);
    Grid OptionalRows(const std::string& identifier);
    void CloseSection();
    // Frees and releases what the object created (grids, statistics); also after a failed
    // construction.
    void ReleaseSnowResources();

    // Time step (snowmod_step.cpp).
    void SetDayValues(const ModelDate& date);
    void ResetStepStatistics();
    void SnowCellLoop(const ModelDate& date, const std::function<void(int)>& before,
                      const std::function<void(int)>& alongside);
    void ComputeCell(int r, int c, const ModelDate& date);
    void CellSnow(int r, int c, double T, double P);
    // The snow and rain grids of a step of a night and a day part: the parts' splits (the
    // night's given, the day's in the grids), each with its weight.
    void WeighStepSplit(int r, int c, double nightSnow, double nightRain);
    double CanopySnow(int r, int c, double g) const;
    void WriteSnowEvaporation(int r, int c, double change);
    void CellTail(int r, int c, double T, double P, const ModelDate& date);
    double LanduseAlbedo(int r, int c, const ModelDate& date) const;
    // The precipitation P (mm) and its tracer into the pack of storage mm; decay first.
    // extra: the snow a forest canopy drops onto the pack, which carries no tracer.
    // cover: the part of the cell the pack stands for (the unglacierized part of a glacier
    // cell), which takes the tracer the input carries over the whole cell per its area.
    void TracersIn(int r, int c, double P, double storage, double extra, double cover = 1.0);
    // The outflow's tracer out of the pack of storage mm left; vapour (mm) the water the pack
    // lost to the air (negative: gained), deposition (mm) the snow the deposition index added
    // (negative: took).
    void TracersOut(int r, int c, double outflow, double storage, double vapour, double deposition);
    // The tracers of a glacier cell's ordinary cover before and after its snow step (vapour: the
    // cover's loss to the air, deposition: the snow the deposition index added to it, mm).
    void GlacierTracersIn(int r, int c, double P, double canopySnow);
    void GlacierTracersOut(int r, int c, double vapour, double deposition);
    // The layered pack's tracers at the end of a cell's snow step: the rain's tracer booked as
    // input (rainTracer false: the rain brings none) and the outflow's concentration, the
    // release's and the rain's mixed by volume.
    void PackTracersOut(int r, int c, bool rainTracer);
    // The snow model's tracer store of the row's own cells set to the pack's: the amount over
    // the layers, or for an evaporating tracer its concentration in their water.
    void PackTracerStoreRow(int r);
    bool OwnCell(int r, int c) const;

    // Step end (snowmod_stepend.cpp).
    void CopyMasterCellState();
    void RunSlides();
    // The step end's loop over the rows: the zone statistics' sums (StatisticsRow), the glacier
    // statistics' (GlacierStatisticsRow) and, when `companions`, the companions of the output
    // grids (OutputGrids then skips their passes); the zone statistics' sums merged after it.
    void StepEndRows(bool companions);
    // The grid entries of OutputGrids' lists in their order, up to kMostTogether.
    int OutputEntries(int* entries) const;
    void PrepareStatisticRows();
    void MergeStatisticRows();
    // The cells of row r into statisticSums_: per zone, three sums (AddCellToSums) for each of
    // the step's statistics in statisticIds_, then three per tracer with a statistic.
    void StatisticsRow(int r);
    void StoreStatistics(const ModelDate& date);
    // The grids' output; companionsTaken: their companions were taken in StepEndRows.
    void OutputGrids(bool companionsTaken);

    // Glacier model (glacier.cpp).
    struct GlacierShare
    {
        bool hasGlacier = false;
        double glacierizedArea = 0;
        double unglacierizedArea = 0;
        // The glacierized share of the sub-basin (0 without area).
        double Share() const
        {
            const double whole = glacierizedArea + unglacierizedArea;
            return whole > 0 ? glacierizedArea / whole : 0.0;
        }
    };
    void SetUpGlacier();
    void ReadIceFirnSection();
    void ReadGlacierStatisticNames();
    void ComputeGlacierShares();
    void SetUpGlacierGrids();
    void GlacierCell(int r, int c, double T, double P, double canopySnow);
    void GlacierStepEnd(const ModelDate& d);
    // True when GlacierStepEnd changes snow and glacier grids after the statistics (the annual
    // evaluation of dynamic glaciers), so the outputs' companions must wait for it.
    bool GlacierGridsChangeAtStepEnd(const ModelDate& d) const;
    // Before and after the step end's loop over the rows: the glacier statistics' row sums
    // cleared, then merged into the statistics and the melt sums (GlacierStepEnd).
    void PrepareGlacierRows();
    void MergeGlacierRows();
    // Row r of the step end's loop: the glacier statistics' sums of its cells per sub-basin and
    // zone (glacierStatSums_, glacierZoneSums_), the mass balance of its glacier cells, and the
    // melt sums' terms of its glacier cells in column order (glacierMeltRows_).
    void GlacierStatisticsRow(int r);
    // The cell counts and area sums per sub-basin of the process's cells, exact, into
    // glacierCellSums_ (once: the sub-basins, the cells' areas and the process's cells are fixed).
    void SumGlacierCellAreas();
    // The sub-basin position (1..subbasinCount) of cell (r, c), 0 for a cell of none.
    int GlacierSubbasin(int r, int c) const;
    void GlacierStoragesAndRunoff();
    void HandGlacierRunoffToQg(int subbasin, double runoff);
    // where: the state file and the line read.
    [[noreturn]] void StateMismatch(const std::string& item, double model, double file,
                                    const std::string& where) const;
    // A negative water amount or glacier size read at where: errc::StateValueOutOfRange.
    [[noreturn]] void NegativeState(const std::string& item, double value,
                                    const std::string& where) const;
    struct GlacierVolume
    {
        int code = 0;
        double volume = 0, area = 0; // million m3 of ice, km2
    };
    // The runoff storages of the state section, three per sub-basin (glacier_state.cpp).
    std::vector<double> ReadRunoffStorages(SnowStateLines& in) const;
    std::vector<GlacierVolume> ReadGlacierVolumes(SnowStateLines& in) const;
    // The glacierized cells of every sub-basin the state records (none in a section of an older
    // run) against those of the glacier grid this run read: a difference (a restart after the
    // glaciers' yearly evaluation that reads the glacier grid of the inputs, not the one the
    // earlier run wrote at its end) ends the set-up with errc::StateContentMismatch.
    // Returns whether the section holds those lines.
    bool CheckGlacierizedCells(SnowStateLines& in);
    // The sums per sub-basin of the glaciers that vanished at an evaluation the run that wrote
    // the state ended with (vanishedBalance_, beyondIce_ of that run), when the section holds
    // them: the first step of this run books them.
    void ReadVanishedGlaciers(SnowStateLines& in, std::vector<double>& vanished,
                              std::vector<double>& beyond) const;

    // Dynamic glaciers, methods 11 to 13 (glacier_dynamic.cpp).
    void SetUpDynamicGlacier();
    void CheckGlacierCodes();
    // The glacier fractions of the basin cells outside 0..1 (counted at set-up; every use
    // clamps them to their bound), and the one WARNING that names them.
    struct GlacierFractionBounds
    {
        long glacierCells = 0; // fraction above 0
        long above = 0, below = 0;
        double highest = 0, lowest = 0;
        int firstRow = 0, firstColumn = 0;
        void Add(double f, double nodata, int r, int c);
    };
    void ReportGlacierFractionBounds(const GlacierFractionBounds& b);
    void ReadDynamicGlacierSection();
    void ReadFirnLines();
    // The next count words of the control file from the start of the next line (a line that
    // ends early continues on the next) as whole numbers into values, the rest of the last line
    // skipped; false when a word that does not begin like a number (or the file's end) comes
    // first. A word that begins like a number but is none ends the set-up with code 17 naming
    // the line and the word; places[k]: "<file>, line N, <section>" of value k.
    bool ReadNumberLine(const char* section, const char* what, int count, double* values,
                        std::string* places);
    // Code 17 naming place and name when v has decimals (a count or a day).
    void CheckWholeNumber(const std::string& place, const char* name, double v);
    void ReadNewGlacierLine();
    void SetUpDynamicGlacierGrids();
    void CreateSubbasinGrid(GridId id, const std::string& identifier, int first, int last);
    void CopyGrid(GridId id, const std::string& identifier, Grid from);
    void SetUpFirnStack();
    bool StartFirnLevel(int r, int c, double& level) const;
    // The firn stack, mass balance and glacier-snow grids read from files (glacier_read.cpp).
    void ReadFirnStack();
    void ReadGlacierGrid(GridId id, const std::string& identifier, bool kelvin, bool listGrid);
    void CrossFillMassBalance();
    void BuildGlacierList();
    glacier::GlacierGrids WholeGlacierGrids();
    // Both return the ordinary cover's loss to the air in the step, mm (negative: deposition
    // from the air), and set deposition to the snow the deposition index added to that cover.
    double DynamicGlacierCell(int r, int c, double T, double P, double canopySnow,
                              double& deposition);
    double GlacierSurfaceSnow(int r, int c, double T, double P, double canopySnow,
                              glacier::GlacierCellState& s, glacier::GlacierCellResult& res,
                              double& deposition);
    // sums: the three sums (AddCellToSums) of kStatFirnWE, kStatMassBalanceSubbasin and
    // kStatMassBalanceGlacierPart, one after the other.
    void AddMassBalance(int r, int c, double f, double* sums);
    // The change of the mass balance of own cell (r, c) in the step on its glacier part (mm):
    // snow and rain in, the melt of glacier snow, firn and ice and the glacier snow's
    // evaporation out, the snow slides' exchange.
    double StepMassBalance(int r, int c) const;
    bool IsEvaluationStep(const ModelDate& d) const;
    void AnnualGlacierEvaluation();
    // body(r, c) for every own cell, row by row, on the calling thread.
    template <class Body> void ForOwnCells(Body&& body);
    void NewYearCell(int r, int c);
    bool IsLakeCell(int r, int c) const;
    void MarkLakeCells();
    // Rows of the soil column's stores held per unglacierized area (null: absent).
    struct ColumnStores
    {
        Grid soil = nullptr, ponding = nullptr;
    };
    ColumnStores FindColumnStores();
    // The ice limit (glacier_ice.cpp). ShareGlacierIce: collective; the first process's list
    // into iceCodes_ and iceAtEvaluation_ on every process. GlacierIceIndex: the index of a
    // glacier code in iceCodes_, -1 for none. LimitIceMelt: collective, before the step end's
    // loop over the rows; the ice melt of the step ("melt_from_ice") of every glacier's cells
    // cut to the ice it has left (see there).
    void ShareGlacierIce();
    int GlacierIceIndex(double code) const;
    void LimitIceMelt();
    // The water (mm) the stores held per unglacierized area hold in own cell (r, c): the soil
    // column, the ponding water and the interception model's stores (glacierGroundHeld_).
    double GroundWaterPerArea(const ColumnStores& s, int r, int c) const;
    void TakeColumnWaterIntoIce();
    // stackT: the temperature argument of the layered stack's removal (degC).
    void MoveExcessOntoGlacier(int r, int c, double f, double stackT);
    void AgeFirn(int r, int c, bool fresh);
    void GatherGlacierGrids();
    void ScatterGlacierGrids();
    void HoldEvaluationGrids(bool hold);
    void ShrinkFirnStackToBand();
    void ReleaseWholeFirn();
    // The grids the glacier list reads over all rows on the first process at a yearly
    // evaluation (old shares and codes, both mass balances, the firn sum): whole there for the
    // evaluation (whole = true, before its gathers), the band alone between evaluations.
    void HoldListGridsWhole(bool whole);
    // A cell of a list grid as it was made at the set-up (the value a cell of no process keeps).
    double ListGridStartValue(GridId id, int r, int c) const;
    // The configuration's glacier shares and codes ("GlacierizedCells", "GlacierCodes"), read
    // over all rows on the first process: whole there for a yearly evaluation (whole = true,
    // before its gathers, which need whole grids there), its band and halo alone between
    // evaluations, as every other process holds them. The shares stay whole with the slide
    // methods, whose pass reads them over all rows every step, and a grid the configuration
    // reads again during the run stays whole too. ChooseShareGrids picks them once the list is
    // built.
    void ChooseShareGrids();
    void HoldShareGridsWhole(bool whole);
    void RecomputeGlacierShares();
    void DrainGlacierStorages(int k, double S);
    // The glaciers' volumes as water over their sub-basins into the ice volume statistic (first
    // process).
    void SetIceVolumeRecords();
    // The glaciers that vanished at the evaluation: their two sums per sub-basin (first
    // process, after the ground's water went into the ice and before the shares change, so that
    // a sub-basin left without glacier pays what its glaciers lacked out of the storages it
    // drains); the sums go into their statistics in the step after it (SetVanishedRecords),
    // where the mass balance statistic shows the change of area. VanishedGlacierSubbasin: the
    // sub-basin position of a glacier, 0 for none.
    void SumVanishedGlaciers();
    int VanishedGlacierSubbasin(const glacier::GlacierRecord& g) const;
    // A WARNING per vanished glacier, and per sub-basin without glacier area whose drained
    // storages could not pay all its glaciers lacked (first process, after the evaluation).
    void ReportVanishedGlaciers();
    // The WARNING that the storages of sub-basin position k left beyondIce_[k] unpaid.
    void WarnBeyondIce(int k);
    // First process, in the step after the evaluation, before the glacier runoff's storages
    // step: the water of the ground a vanished glacier left that its last ice lacked (the ground
    // under its partly covered cells took in water after its melt stopped) is taken from the
    // meltwater its sub-basin's glacier runoff storages hold, as far as they hold it; the rest
    // stays in beyondIce_ and a WARNING says how much. A sub-basin without glacier area paid at
    // the evaluation (DrainGlacierStorages).
    void PayLackingGroundFromRunoff();
    void SetVanishedRecords();
    void ResetOldMassBalance();
    void ReleaseDynamicGlacier();

  public:
    // Glacier model: method (0 without), sub-basins of the soil model and their shares, the
    // per-sub-basin storages (outflow in mm per step over the glacierized part).
    int GlacierMethod() const { return glacierMethod_; }
    int SubbasinCount() const { return subbasinCount_; }
    const std::vector<GlacierShare>& GlacierShares() const { return glacierShares_; }
    std::vector<double>& IceStorage() { return Qice_els_; }
    std::vector<double>& FirnStorage() { return Qfirn_els_; }
    std::vector<double>& SnowOnIceStorage() { return Qsnow_els_; }
    // The state-file section "[snow_model]" (glacier_state.cpp): the three storages per
    // sub-basin. keepName: the name is kept and the section is written at model end;
    // readSection: the section is read now from the file in the input directory (a missing file
    // or section: two WARNING entries and the control-file values; a section of another
    // sub-basin count, a wrong sub-basin number or a value that cannot be read:
    // errc::StateSectionMissing and no storage changed). The driver takes both from the state
    // file's read mode.
    void ReadStateSection(const char* fileName, bool keepName, bool readSection);
    // Whether the section is written at model end (active, final output on, name kept).
    bool WritesStateSection() const;
    // Writes the section into f (the state-file assembly opens and checks the file).
    void WriteStateSection(std::FILE* f) const;
    const glacier::GlacierList& GlacierListOnFirst() const { return glacierList_; }
    // The identifiers of the grids that hold this model's state from one step to the next though
    // the configuration registers them: "albedo", which it sets on every cell after each step
    // and the next step's evapotranspiration reads. Empty when inactive.
    std::vector<std::string> StateGridsOfOthers()
    {
        if (IsActive() <= 0)
            return {};
        return {"albedo"};
    }
    // Called on every process with the sub-basin number (1..subbasinCount) of a sub-basin whose
    // first glacier formed at the yearly evaluation; the driver hands the soil model's marking
    // of its glacier zones, so that the soil adds its runoff to the glacier runoff in Qg there.
    void SetGlacierZoneMarker(std::function<void(int)> marker)
    {
        glacierZoneMarker_ = std::move(marker);
    }
    // Called on every process for every own cell (row, column) whose glacier share the yearly
    // evaluation changed, with the shares before and after (0..1): the driver hands the
    // interception model's rule for its stores (interzeptionsmodellklasse::GlacierAreaChanged),
    // which empties or keeps them and returns the water they held per unglacierized area
    // before the change (mm), less what the soil column still owes the groundwater flow model
    // for the rate that model has already moved on (unsatzonmodellklasse::PendingAquiferDraw).
    // The ice pays or takes the change of area times it (ColumnWaterExchange) in the same
    // evaluation.
    void SetGlacierAreaChange(std::function<double(int, int, double, double)> change)
    {
        glacierAreaChange_ = std::move(change);
    }
    // Called on every process for own cells (row, column) of the glaciers in each step end: the
    // driver hands the interception model's stores' water per unglacierized area (mm), which a
    // glacier pays when it leaves the cell (SetGlacierAreaChange), so its ice keeps it back.
    void SetGlacierGroundHeld(std::function<double(int, int)> held)
    {
        glacierGroundHeld_ = std::move(held);
    }
    // The yearly evaluation's rescaling of both snow covers of own cell (r, c) when its glacier
    // share changes from f0 to f1 (glacier_annual.cpp); the cell's snow water stays.
    void KeepSnowAcrossAreaChange(int r, int c, double f0, double f1);
    // The same for the firn levels of own cell (r, c) (per glacierized area; a cell the glacier
    // left keeps none).
    void KeepFirnAcrossAreaChange(int r, int c, double f0, double f1);
    // The ordinary cover of own cell (r, c) at glacier share f: its water over the cell (mm),
    // and tracer t's amount over the cell (mm x concentration).
    double CoverWaterOverCell(int r, int c, double f) const;
    double CoverTracerOverCell(int r, int c, int t, double f) const;
    // The tracers of the ordinary cover of own cell (r, c) after the yearly evaluation changed
    // the cover (the snow moved onto the glacier, the change of the share from f0 to f1:
    // KeepSnowAcrossAreaChange). water0 and amount0[t - 1] are the cover's water and tracers
    // over the cell before (CoverWaterOverCell and CoverTracerOverCell at f0). One rule for
    // every kind: the water the cover gave the ice takes its share of the tracer along, booked
    // in the tracer's run sum into the ice; the rest of the tracer stays over the cell (water
    // that joined the cover, the glacier snow of ground the glacier left, brings none).
    void SnowTracersIntoIce(int r, int c, double f0, double f1, double water0,
                            const double* amount0);
    // The water (mm over the cell) the stores held per unglacierized area of own cell (r, c)
    // gain (+) or lose (-) when its glacier share changes from f0 (the share those stores stood
    // for) to f1; the glaciers' ice pays or takes it (glacier_annual.cpp). handed: what the
    // other sub-models' stores held there before the change (mm, the glacierAreaChange_ link).
    double ColumnWaterExchange(const ColumnStores& stores, int r, int c, double f0, double f1,
                               double handed) const;
    // The snow that passes between the ordinary cover and the glacier (its mass balance) when
    // the share of own cell (r, c) changes from f0 to f1 (mm over the cell, + to the cover).
    double SnowCoverExchange(int r, int c, double f0, double f1) const;
    // The per-cell exchange grid (rows of the snow model's glacier grids; whole on the first
    // process), set by the yearly evaluation on own cells; its rows hold no cells outside it.
    Grid ColumnExchange() { return columnExchangeRows_.data(); }
    Stack FirnLevels() const { return firnStack_; }
    int FirnLevelCount() const { return firnLevels_; }
    double LastGlacierRunoff(int subbasin) const
    {
        return glacierRunoff_[static_cast<std::size_t>(subbasin)];
    }

  private:
    int glacierMethod_ = 0;
    glacier::GlacierIndexParameters glacierParams_;
    double Aice_min_ = 0, Aice_max_ = 0, Asnow_min_ = 0, Asnow_max_ = 0;
    double kice_els_ = 0, kfirn_els_ = 0, ksnow_els_ = 0;
    Grid glacierFraction_ = nullptr, debris_ = nullptr, glacierRadiation_ = nullptr;
    std::vector<double> Qice_els_, Qfirn_els_, Qsnow_els_, iceInflow_, firnInflow_, snowInflow_;
    std::vector<double> glacierRunoff_; // the step's runoff per sub-basin, mm per step
    // Per sub-basin (1..count) the sums of the glaciers that vanished at the last evaluation,
    // mm over one cell summed over the sub-basin's cells, until the next step books them:
    // the mass balance they took out of its statistic and the water of the ground they left
    // that their last ice lacked (less what the glacier runoff storages pay, at the evaluation
    // when they drain, in that step otherwise: the water beyond their ice).
    std::vector<double> vanishedBalance_, beyondIce_;
    // The yearly evaluation's exchange between the stores held per unglacierized area and the
    // ice, mm over the cell: rows snowFirstRow_..snowLastRow_ of columnExchangeCells_ (owned),
    // held during the evaluation only (HoldEvaluationGrids).
    std::vector<double> columnExchangeCells_;
    std::vector<double*> columnExchangeRows_;
    // 1 on the lake cells of the lake model, where no glacier may form or grow (their water is
    // the lake's), else 0; rows as columnExchangeRows_, whole on the first process at the
    // evaluation (MarkLakeCells), where the glacier list reads it.
    std::vector<double> lakeCellCells_;
    std::vector<double*> lakeCellRows_;
    std::vector<GlacierShare> glacierShares_;
    // Sub-basins: the soil model's ranked zones.
    Grid subbasinGrid_ = nullptr;
    std::vector<ZoneRecord> subbasinRecords_;
    std::vector<int> subbasinIndex_;
    int subbasinCount_ = 0, subbasinMaxCode_ = 0;
    // Per sub-basin and step: melt sums (ice, firn, snow on ice) weighted by fraction and cell
    // area, cell count and area sum; summed exactly over all processes at step end.
    std::vector<double> glacierSums_;
    // The step's glacier statistics per row: keyed by sub-basin, three sums for each statistic
    // of kGlacierStatIds (glacier.cpp); keyed by zone position, those of kStatSnowWithoutGlaciers.
    RowPartialSums glacierStatSums_, glacierZoneSums_;
    // The melt sums' terms (fraction x melt x cell area) of a row's cells with a term other than
    // 0, in column order; added exactly into glacierSums_ (the left-out terms are zeros).
    struct GlacierMeltTerms
    {
        int subbasin;
        double ice, firn, snow;
    };
    struct alignas(64) GlacierMeltRow
    {
        std::vector<GlacierMeltTerms> cells;
    };
    std::vector<GlacierMeltRow> glacierMeltRows_;
    // Per sub-basin: cell count and area sum of the process's cells (SumGlacierCellAreas).
    std::vector<ExactSum> glacierCellSums_;
    // The zone statistics' sums of the step end per row (AddStatistics), keyed by zone position,
    // and the statistics that take cells this step, in their order in the rows' sums.
    RowPartialSums statisticSums_;
    std::vector<StatId> statisticIds_;

    // Dynamic glaciers (methods 11 to 13).
    Grid glacierCodes_ = nullptr; // "GlacierCodes", borrowed
    // Firn levels 0..firnLevels_ (mm), owned: over the band once the list is built (over the
    // snow rows while it is set up); firnWhole_ the first process's whole copy during a yearly
    // evaluation (none otherwise and with one process).
    Stack firnStack_ = nullptr;
    Stack firnWhole_ = nullptr;
    // The list grids (HoldListGridsWhole) hold the band alone on the first process.
    bool listGridsCut_ = false;
    // A configuration's glacier grid that the first process holds over its band and halo
    // between yearly evaluations (HoldShareGridsWhole): its pool entry (0: held whole), and the
    // values of its cells beyond those rows that no other process owns (outside the zone grid),
    // which no gather brings back, as runs (cell count, value) in row order.
    struct HeldShareGrid
    {
        int entry = 0;
        bool cut = false;
        std::vector<std::pair<std::int64_t, double>> kept;
    };
    std::array<HeldShareGrid, 2> shareGrids_{};
    int firnLevels_ = 0;
    double firnBase_ = 0, deltaFirn_ = 0; // m; mm per m of elevation above the base
    int readGlacierGrids_ = 0;
    int GMBEvalDay_ = 0, GMBEvalMonth_ = 0;
    glacier::GlacierListParameters listParams_;
    double maxSnowPackToCreateGlacier_ = 1000; // mm
    glacier::GlacierList glacierList_;         // first process only
    std::function<void(int)> glacierZoneMarker_;
    std::function<double(int, int, double, double)> glacierAreaChange_;
    std::function<double(int, int)> glacierGroundHeld_;
    // The ice of every glacier through the year (glacier_ice.cpp), the same on every process:
    // the codes of the glacier list in ascending order and, per code, its ice at the last
    // evaluation as water (mm over one cell summed over cells: the list's volume times the ice
    // density over the cell's area). Shared from the first process at the first step end (after
    // a state was read) and after every evaluation.
    std::vector<int> iceCodes_;
    std::vector<double> iceAtEvaluation_;
    bool iceShared_ = false;
    // Per glacier of iceCodes_, from the step's LimitIceMelt (mm over one cell summed over its
    // cells): the water the stores held per unglacierized area hold under its glacierized part
    // (what it pays when it leaves its cells) and its ice left beyond that after the step.
    std::vector<double> groundUnderIce_, iceLeft_;
    // The step's factor on the ice melt of each glacier's cells (1: all it melts, 0: no ice left).
    std::vector<double> iceMeltFactor_;
    // The terms of a row's glacier cells (LimitIceMelt): the glacier (index into iceCodes_), its
    // mass balance since the evaluation without the step's ice melt, that melt, and its ground's
    // water, each times the cell's glacier share (mm over the cell).
    struct IceTerms
    {
        int glacier;
        double balance, melt, ground;
    };
    struct alignas(64) IceTermRow
    {
        std::vector<IceTerms> cells;
    };
    std::vector<IceTermRow> iceTermRows_;

    // Parameters.
    snow::SnowParameters params_;
    double transzone_ = 0, T0R_ = 0, T0_ = 0, CWH_ = 0, CRFR_ = 0;
    std::array<double, 14> monthlyDDF_{}, monthlyMeltC0_{}, monthlyMeltC1_{};
    double z0_ = 0, RMFMIN_ = 0, RMFMAX_ = 0, ALBsnow_min_ = 0, ALBsnow_max_ = 0;
    int readStorageGrids_ = 0;
    double maxDepositionSlope_ = 55, maxDepositionFactor_ = 1, minSlideSlope_ = 30;
    double slideMassFrac_ = 0.01;
    double rmfMean_ = 0, rmfAmplitude_ = 0;
    double asnowMean_ = 0, asnowAmplitude_ = 0, aiceMean_ = 0, aiceAmplitude_ = 0;
    double RMF_ = 0, Asnow_ = 0, Aice_ = 0;

    std::array<SnowGrid, kGridCount> grids_{};
    std::array<SnowStatistic, kStatCount> stats_{};
    int nextEntry_ = 0;

    // Borrowed input grids.
    Grid elevation_ = nullptr;
    Grid albedo_ = nullptr;
    Grid snowEvaporation_ = nullptr;
    std::vector<Grid> landuseLayers_; // entries 1..vegetationLayers_
    // The land use's albedo of each band cell as LanduseAlbedo took it last (row r - firstRow,
    // column c at (r - firstRow) (ncols + 1) + c), with what it follows from: the date, the
    // cell's land use (its bits) and elevation. Taken once a day, and again when the land use
    // or the elevation changes; an entry whose albedo reads the cell's dynamic phenology is
    // asked every time. Sized with the input grids; each cell written by its row's thread only.
    struct CellAlbedo
    {
        std::int64_t date = -1; // -1: none taken
        std::uint64_t landuse = 0;
        std::uint64_t elevation = 0;
        double albedo = 0;
    };
    mutable std::vector<CellAlbedo> cellAlbedo_;
    int vegetationLayers_ = 1;
    Grid radiationCorrection_ = nullptr;
    double** qg_ = nullptr;
    Grid vaporPressure_ = nullptr, temperatureNight_ = nullptr;
    std::array<Grid, 5> slideFraction_{}; // 1..4
    Grid slopeAngle_ = nullptr, depositionIndex_ = nullptr;
    Grid cloudiness_ = nullptr, surfaceTemperature_ = nullptr;
    Grid waterInput_ = nullptr, temperature_ = nullptr, wind_ = nullptr, humidity_ = nullptr;
    Grid radiation_ = nullptr, canopyUnload_ = nullptr, canopyIR_ = nullptr;
    Grid hruGrid_ = nullptr, masterHruGrid_ = nullptr;
    const std::vector<HruRecord>* hruList_ = nullptr;
    bool inputGridsLinked_ = false;
    bool interceptionFirst_ = false;

    // Lakes.
    int lakeFlowControl_ = 0;
    Grid lakeCodes_ = nullptr, pondingStorage_ = nullptr;

    // Permafrost.
    bool permafrost_ = false;
    int permafrostMethod_ = 0;
    double minSnowAgeRefreeze_ = 0, maxSweSnowFree_ = 0, reducedKsat_ = 0;
    Grid thawCoefficient_ = nullptr, thawDepth_ = nullptr, rootDepth1_ = nullptr;

    // Rows of the grids worked on across the domain on the first process: the slide grids and
    // the glacier list's grids (mass balances, firn, the old shares and codes). The band, or
    // all rows on the first process with the slide methods or dynamic glaciers.
    int snowFirstRow_ = 0, snowLastRow_ = 0;
    bool wholeGridOnRank0_ = false;
    // Rows of the snow storages (the ordinary cover's and the glacier part's) and of their
    // temperatures and energy balance: all rows on the first process only with the slide
    // methods, whose pass gathers the storages there; the band otherwise, the first process's
    // included (dynamic glaciers work on them cell by cell).
    int packFirstRow_ = 0, packLastRow_ = 0;
    bool packWholeOnFirst_ = false;
    bool heatTransferActive_ = false;

    // Layered snow stack and snow dump files (snowmod_stack.cpp, snowmod_dump.cpp).
  public:
    // One dump event of the cell loop: the cell and the failed checks' layers (0: passed).
    struct SnowDumpEvent
    {
        int row = 0, col = 0;
        int solidLayer = 0, liquidLayer = 0;
    };
    // The stack's number of snow layers (0 while it is off).
    int SnowLayerCount() const { return layeredSnowActive_ ? snowLayers_ : 0; }
    long DumpFileCount() const { return dumpFileCount_; }
    // The dump file name of an event at the date (no directory).
    std::string SnowDumpFileName(const SnowDumpEvent& e, const ModelDate& d) const;
    // The bytes of the cell's dump file (little-endian, no padding).
    std::string SnowDumpBytes(int r, int c, const ModelDate& d) const;

  private:
    bool layeredSnowActive_ = false;
    const SoilEntry* snowLayerTable_ = nullptr; // borrowed from the soil model
    double dTOffsetFreshSnow_ = 0;              // degC
    int snowLayers_ = 0;                        // n, layers 1..n
    // Borrowed from the soil model, levels 0..n over the process band.
    Stack stackSolid_ = nullptr, stackLiquid_ = nullptr, stackThickness_ = nullptr;
    Stack stackDensity_ = nullptr, stackTemperature_ = nullptr;
    Grid upperIndexSnow_ = nullptr;
    // The pack's tracer stacks, 1..tracer count (borrowed from the soil model; empty without
    // tracers or the layered stack), and per row of the band room for one cell's layers' water
    // and liquid before a change (each row is one thread's).
    std::vector<Stack> packTracers_;
    std::vector<double> stackBefore_;
    // Removes the melt M' applied to the ordinary cover from the stack and adds it to the
    // liquid stack's level 0 (the water the stack releases in this step).
    void StackMelt(int r, int c, double melt, double T);
    // Start of a computed cell: level 0 of the liquid stack emptied, the evapotranspiration's
    // snow evaporation taken from the stack.
    void StackCellStart(int r, int c, double T);
    // After the slides: every own cell's stack follows "snowstorage_solid" again.
    void ResyncSnowStacks();
    // Own cell (r, c)'s pack emptied: no level holds snow or tracer (level 0, the step's
    // release, stays).
    void EmptySnowStack(int r, int c);
    // The temperature of the middle of the pack (level floor((U + n) / 2)) with heat transfer
    // and a pack, else fallback.
    double StackMiddleTemperature(int r, int c, double fallback) const;

    bool dumpMode_ = false, closeAfterDump_ = false, repairAfterDump_ = false;
    long maxDumpFiles_ = 0;
    long dumpFileCount_ = 0; // dump events of this process so far
    bool dumpWriteWarned_ = false;
    // Events found in the cell loop, per row (each row is one thread's), handled after it.
    std::vector<std::vector<SnowDumpEvent>> dumpEvents_;
    void CheckSnowDump(int r, int c);
    void HandleSnowDumpEvents(const ModelDate& d);
    void HandleSnowDumpEvent(const SnowDumpEvent& e, const ModelDate& d);
    void WriteSnowDumpFile(const SnowDumpEvent& e, const ModelDate& d);
    int spinUp_ = 0;
    // Per-day daylight fractions of long steps (copied before the cell loop).
    double dayFraction_ = 1, nightFraction_ = 0;
    std::string stateFileName_;
    StatisticRegistry* registry_ = nullptr; // borrowed from the driver
    DiagnosticsLog* cellLog_ = nullptr;     // for the land-use queries inside the cell loop
};
