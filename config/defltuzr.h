#pragma once
// defaultini: the model configuration, the first object the driver creates for a control file.
//
// It turns the control file into its ".intern" copy (symbols substituted, comments dropped; the
// first process writes it, every reader opens only the copy), reads the global sections (output
// control, output list, coordinates, meteorological names, model time, sub-steps, radiation
// correction), and later the parameter tables and the model grid, in 23 stages that the driver
// runs one per InitStep call. When the stages are done the driver takes the settings with
// HandOutSettings and passes them on to every object it creates.
//
// Files: defltuzr.cpp (construction, stages, hand-out, release), defltuzr_preprocess.cpp
// (the ".intern" copy), defltuzr_output.cpp (the global sections), defltuzr_grids.cpp (the
// standard-grid list, the zone-grid header, the zone ranking, the standard grids of stage 8),
// defltuzr_vargrids.cpp (variable grids, periodic re-reading, grid output and statistics),
// defltuzr_geometry.cpp (cell sizes, coordinates, grid maximum, glacier grid check),
// defltuzr_slope.cpp (slope and aspect), defltuzr_regions.cpp (region ranking and weights),
// defltuzr_partition.cpp (cell partition), defltuzr_tables.cpp (parameter tables, code checks,
// land-use layer and parameter grids), defltuzr_spinup.cpp ("[SpinUp]" and the hydrologic
// response units), defltuzr_coupling.cpp ("[ExternalCoupling]" and the exchange with an
// external model).
//
// Grids derived here ("CellSizeX", "CellSizeY", "RelCellArea", "CoordX", "CoordY",
// "slope_angle", "slope_aspect", the region and weight grids) are registered with WriteCode 0
// and written once, right after they are filled, to the file of their source grid cut at its
// last "." and followed by ".intern." and a short ending. A grid the control file supplies under
// the same identifier is used instead of a derived one. Rows held: all rows on process 0, the
// band widened by one row on each side on every other process.
//
// Control-file sections read here:
//   "[output_interval]"  four positional values (report interval in hours, value warning 0/1,
//                        third value 0/1, min_to_int_end in minutes), then optional key lines
//                        "WriteAsciiGrids", "WriteDoubleGrids", "WriteNetcdfGrids" (0/1),
//                        "InitialStateDirectory", "DefaultOutputDirectory" (a word),
//                        "timestep" (minutes) up to the first empty line
//   "[output_list]"      count, then one sub-basin code per line, strictly ascending
//   "[coordinates]"      latitude, longitude, reference meridian, time shift of data time to
//                        local time (degrees, hours)
//   "[meteo_data_count]", "[meteo_names]"   count, then one name per line
//   "[model_time]"       eight positional values (start hour, day, month, year, end hour, day,
//                        month, year), or with "timestep" the ten keys "startminute" ..
//                        "endyear" as "key = value" lines
//   "[soil_surface_groundwater_substeps]"   optional sub-step count (1)
//   "[radiation_correction]"                the radiation-correction switch
//
// Ownership: the configuration owns everything it hands out (the meteorological names, the
// output list, the directories, the tables, the zone and region rankings, the partition); the
// driver and the sub-models borrow it until DeleteModule.
//
// Virtual operations continue the order of modelobject; slot 36 DeleteModule is overridden and
// the own ones follow in this fixed order: CompileSymbols, ReadOutputControl, SubstituteSymbols,
// ReadRadiationCorrection, ReadModelTime, ReadSubsteps, then those of the grid, table, spin-up and
// coupling parts in the order of their declaration below.
//
// Every process runs every stage in the same order (they hold collective operations). Used by
// the main thread only.

#include "core/model/modelobject.h"
#include "core/model/zonalstat.h"
#include "tables/irrigation.h"
#include "tables/landuse.h"
#include "tables/landuse_grids.h"
#include "tables/multilayer.h"
#include "tables/soil.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One ranked region of the regional superposition: the mean row and column of its cells (as
// truncated integers and as plain means) and its cell count. Travels between processes as two
// int32 followed by three float64.
struct RegionRecord
{
    std::int32_t meanRow = 0;
    std::int32_t meanColumn = 0;
    double meanRowExact = 0;
    double meanColumnExact = 0;
    double cellCount = 0;
};

// The settings the configuration hands to the driver, which passes them on to every object.
// Pointers are borrowed from the configuration and stay valid until its DeleteModule.
struct ConfigurationSettings
{
    std::string controlFileName; // the ".intern" copy: every reader opens only this file

    // "[output_interval]"
    int reportInterval = 0;    // value 1: hours between progress lines
    int valueWarning = 0;      // value 2: 0 or 1
    int thirdValue = 0;        // value 3: 0 or 1
    double min_to_int_end = 0; // value 4: minutes from a step's date to its interval end
    int timestep = 0;          // key "timestep", minutes; 0 when absent
    bool writeAsciiGrids = false;
    bool writeDoubleGrids = false;
    bool writeNetcdfGrids = false;
    std::string inputDirectory;  // "InitialStateDirectory"; empty when absent
    std::string outputDirectory; // "DefaultOutputDirectory"; empty when absent

    // "[meteo_data_count]", "[meteo_names]": names 1..meteoCount (entry 0 empty)
    int meteoCount = 0;
    const std::vector<std::string>* meteoNames = nullptr;

    // "[coordinates]"
    double latitude = 0;          // degrees
    double longitude = 0;         // degrees
    double referenceMeridian = 0; // degrees
    double timeShift = 0;         // hours from data time to local time

    // "[output_list]": codes 1..outputListCount; null when the count is not positive
    int outputListCount = 0;
    const int* outputList = nullptr;

    // Standard grids of the grid list (pool positions 3..gridCount + 2).
    int gridCount = 0;

    // Zone ranking: rank per zone code 0..maxZoneCode, records 0..zoneCount, row extents.
    const int* zoneRank = nullptr;
    ZoneRecord* zoneRecords = nullptr;
    const RowExtent* rowExtents = nullptr;
    int zoneCount = 0;
    int maxZoneCode = 0;
    // Region ranking.
    const RegionRecord* regionRecords = nullptr;
    int regionCount = 0;
    int maxRegionCode = 0;
    const int* regionRank = nullptr;

    ModelDomain domain; // ncols, nrows, band of rows, corner, cell size, nodata
    ModelDate start;    // "[model_time]"
    ModelDate end;

    // Parameter tables (entries 1..count); the irrigation table only with variant 2.
    LanduseEntry* landuseTable = nullptr;
    SoilEntry* soilTable = nullptr;
    IrrigationEntry* irrigationTable = nullptr;
    MultilayerLanduseEntry* multilayerTable = nullptr;

    // Cell partition.
    const std::int64_t* cellCounts = nullptr;
    const std::vector<ExchangeStrip>* sendStrips = nullptr;
    const std::vector<ExchangeStrip>* receiveStrips = nullptr;
};

class CellPartition;

// One hydrologic response unit of this process: its number (1..n in order of first appearance;
// record 0 of a list is empty), its class key and the row and column of its master cell, the
// first cell of the unit in row order, which the sub-models compute for the whole unit.
struct HruRecord
{
    std::uint64_t number = 0;
    std::string key;
    int row = 0;
    int column = 0;
};

class CoordinateRows; // the row-by-row arithmetic of the coordinate grids

class defaultini : public modelobject
{
  public:
    // Stages of the initialisation; InitStep reports completion at the last one.
    static constexpr int kLastStage = 23;
    // Symbol table of the preprocessing: at most 1999 symbols, names and values of at most 299
    // characters; control-file lines of at most 2399 characters, 4800 after substitution.
    static constexpr int kMaxSymbols = 1999;
    static constexpr std::size_t kMaxSymbolText = 299;
    static constexpr std::size_t kMaxSourceLine = 2399;
    static constexpr std::size_t kMaxSubstitutedLine = 4800;
    // Longest meteorological name.
    static constexpr std::size_t kMaxMeteoName = 200;

    // Never throws: error is 0 on success, else the failure's code (103 for a failure that is no
    // error code); the driver checks it before the first InitStep. registry and pool are
    // borrowed; variant is 2 in every run (the irrigation table is read and handed out).
    defaultini(int& error, DiagnosticsLog* log, const std::string& controlFileName,
               StatisticRegistry* registry, int registryCapacity, int variant, GridPool* pool);
    ~defaultini() override;

    // Performs the next stage and returns the new stage number; done becomes true after the
    // last. A failing stage throws its code and stays the next stage. Collective.
    int InitStep(bool& done);

    // Copies the settings into out and frees the intern-name buffer; the driver's copy of the
    // ".intern" name stays valid.
    void HandOutSettings(ConfigurationSettings& out);
    // "InitialStateDirectory" and "DefaultOutputDirectory" as read (empty when absent): known
    // after the first stage, before any grid is read.
    const std::string& InitialStateDirectory() const { return inputDirectory_; }
    const std::string& DefaultOutputDirectory() const { return outputDirectory_; }

    // Releases everything the configuration owns, then the modelobject part.
    void DeleteModule() override;
    // Records every pool entry the configuration registers, so that DeleteModule releases
    // exactly those (with their companion grids), then enters the grid as the base does.
    void RegisterGrid(int index, const std::string& fileName, Grid grid, Stack stack,
                      int levelCount, const std::string& identifier, int writeCode, int firstRow,
                      int lastRow) override;

    // --- own virtual operations, in their fixed order ------------------------------------------

    // Process 0 only: writes the ".intern" copy of source and sets controlFileName to its name
    // (source + ".intern"). Codes 28 (open, rewind), 11 (close), 17 (an undefined or recursive
    // symbol, a line, name or value too long, too many symbols), 1402 (copy name too long).
    virtual void CompileSymbols(const std::string& source, std::string& controlFileName);
    // Reads the output sections from the copy controlFileName (opened and closed here).
    virtual void ReadOutputControl(const std::string& controlFileName);
    // Treats one line (text) of the control file: the comment rule, then, unless the line holds
    // "$set", every "$" word is replaced by the value of the symbol of that name among names and
    // values 1..count, and every "//" is deleted. Code 17 for an undefined symbol, a symbol whose
    // value uses itself, or a text over 4800 characters. Returns text.
    virtual std::string& SubstituteSymbols(std::string& text, int line,
                                           const std::vector<std::string>& names,
                                           const std::vector<std::string>& values, int count);
    // "[radiation_correction]" from the open control file; returns the number of items read.
    virtual int ReadRadiationCorrection();
    // "[model_time]" from the open control file into the start and end date; sets February of
    // the month table from the end year.
    virtual void ReadModelTime();
    // "[soil_surface_groundwater_substeps]" (opens and closes the copy itself); 1 when absent.
    virtual int ReadSubsteps();

    // --- model grid, standard grids and zone ranking (defltuzr_grids.cpp) ----------------------

    // Stage 1: enters "[zone_grid]" (position 1), "[elevation_model]" (2) and the rows of
    // "[standard_grids]" (3..count + 2) with their settings into the pool, from the open control
    // file. Rows: "file identifier fillcode [key = value ...]" (old style) or "file identifier
    // key = value ..." (new style, "fillcode" required); keys "fillcode", "readcode",
    // "defaultValue", "writecode", "outname", "statfile", "statcode", "periodicity" (count,
    // letters, offset) and, with "periodicity", "persistent" (flag, steps). Code 17 for a
    // missing section, count, name, identifier or fill code; 1402 for a name or identifier too
    // long for its field.
    virtual void ReadStandardGrids();
    // Reads the header of the zone grid file (position 1): text ("ncols" ...), binary double or
    // binary float (recognised by -9999 in the sixth header value). Codes 21 (open), 22
    // (unreadable header, unknown format), 23 (close).
    virtual void ReadGridHeader(int& ncols, int& nrows, double& xllcorner, double& yllcorner,
                                double& cellsize, double& nodata);
    // Numbers the zones of the zone grid (pool position 1) in ascending code order, sums their
    // cells (or relative cell areas when relCellArea is given) into the ZoneRecord table with
    // area shares and the basin area in km2 (record 0), and finds the valid column range of
    // every row. Computed on process 0, broadcast to all; every other process then clears the
    // row extents outside its band. Codes 3 (code outside 0..32767), 4 (more than 16000
    // zones), 7 (no valid cell). Collective.
    virtual void RankZones(GridPool* pool, Grid relCellArea, int ncols, int nrows, double nodata);
    // Sets cell (row, column) of grid to the mean of its valid neighbours inside the domain
    // (eight neighbours, weight 1 each); unchanged when none is valid.
    virtual void FillFromNeighbours(int row, int column, Grid grid);
    // The maximum of the elevation model over the domain (stage 12).
    virtual double GetMaxElevation();

    // --- variable grids, periodic re-reading, output, statistics (defltuzr_vargrids.cpp) -------

    // End of stage 8: the grids of "[variable_grids]" (count, then per grid the line "file
    // identifier fillcode defaultvalue", the write code and the read flag) at the positions after
    // the standard grids, read (flag 1) or created with the default value on valid cells. Opens
    // and closes the control file. Codes 28, 17, 12 and those of the grid reader.
    virtual void ReadVariableGrids();
    // Per step: re-reads the standard grids whose period has come round from their dated files
    // ("<file>_YYYYMMDDHH") and restores non-persistent grids to their initial values after
    // their persistence steps. Collective.
    virtual void UpdateVariableGrids(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                     std::int64_t month, std::int64_t year, double timeStep);
    // Per step, at its end, in this order: the periodic output of the elevation model and the
    // standard grids, then of the variable grids. Collective.
    virtual void OutputStandardGrids(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                     std::int64_t month, std::int64_t year);
    virtual void OutputVariableGrids(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                     std::int64_t month, std::int64_t year);
    // Once after the stages: one zone statistic per standard grid that names a statistic file.
    virtual void CreateGridStatistics();
    // Per step in this order; WriteGridStatistics also when the driver flushes its output.
    virtual void ResetGridStatistics();
    virtual void AddGridStatistics();
    virtual void ReduceGridStatistics(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                      std::int64_t month, std::int64_t year);
    virtual void WriteGridStatistics();
    // After a periodic re-read of a grid of table codes ("landuse", "landuse1", "soil_types",
    // "irrigation_codes"): turns the codes back into table positions (and refreshes the land-use
    // layer grids). Collective.
    virtual void ReplaceTableCodes(int position);

    // --- parameter tables and their code grids (defltuzr_tables.cpp) ---------------------------

    // Stage 3: "[multilayer_landuse]" (optional) and "[landuse_table]" from the open control file.
    void ReadLanduseTables();
    // Stage 4: "[soil_table]" from the open control file.
    void ReadSoilTables();
    // Stage 5: "[irrigation]" and, when its switch is on, "[irrigation_table]".
    void ReadIrrigationTables();
    // Stage 13: the code check of "landuse" and the land-use layer grids (none without
    // "landuse"). Collective.
    void CheckLanduseCodes();
    // Stage 14: the land-use parameter grids of the layers. Collective.
    void generateMultiLayerParameterGrids(int layerCount);
    // Stages 15, 16: the code checks of "irrigation_codes" and "soil_types" (0: no grid).
    // Collective.
    void check_irrig_Codes(int position);
    void check_SOIL_Codes(int position);
    // A run that continues an earlier one from its state: the land-use parameter grids of the
    // day before the start (see LanduseParameterGrids::StartWithDayBefore), except the grids
    // that hold a sub-model's state and were read from a file in the grid list: those are the
    // earlier run's and stay as read. Collective.
    // heldDay (year, month, day; null or year 0: none): the day whose parameters the earlier
    // run held at its end, as its state records it. stateGrids: the identifiers of the grids
    // the active sub-models name as their state.
    void StartLanduseParametersWithDayBefore(const std::int64_t* heldDay = nullptr,
                                             const std::vector<std::string>& stateGrids = {});
    // The day (year, month, day) whose land-use parameters the grids hold now; false without
    // land-use parameter grids.
    bool LanduseParametersDay(std::int64_t* day) const;
    // Per step after UpdateVariableGrids: the land-use parameter grids, recomputed at the step
    // that ends a day. stepMinutes: the evapotranspiration step (1440 without it). Collective.
    virtual void UpdateLanduseParameterGrids(std::int64_t minute, std::int64_t hour,
                                             std::int64_t day, std::int64_t month,
                                             std::int64_t year, int stepMinutes);
    // The land-use layers after stage 13 (count 0 without "landuse") and the parameter grids.
    const LanduseLayerGrids& LanduseLayers() const { return *landuseLayers_; }
    const LanduseParameterGrids& ParameterGrids() const { return *parameterGrids_; }
    int IrrigationSwitch() const { return irrigationSwitch_; }
    const std::vector<LanduseEntry>& LanduseTable() const { return landuse_; }
    const std::vector<MultilayerLanduseEntry>& MultilayerTable() const { return multilayer_; }
    const std::vector<SoilEntry>& SoilTable() const { return soil_; }
    const IrrigationTable& Irrigation() const { return irrigation_; }

    // --- spin-up and hydrologic response units (defltuzr_spinup.cpp) ---------------------------

    // "[SpinUp]": the switch, the temperature pre-spin-up flag, the repetition count and, with
    // the switch on, the HRU grids "HydrologicResponseUnits" and "MasterHydrologicResponseUnits"
    // and the HRU list of this process (owned by the configuration; numbers are per process).
    // Section lines: the switch (0 ends the section); doTemperaturePreSpinUp and repeatCnt;
    // numGrids; numGrids lines "identifier classwidth method" ("sqrt" in the method word
    // classifies the square root of the absolute value). numGrids 0 renumbers the control
    // file's grid "HydrologicResponseUnits". Both grids are written under "<file>_<process, 3
    // digits>" before the gather (the grid writer writes on the first process only, so only
    // "_000" appears) and, gathered, by the first process under their file names.
    // Codes 28, 11, 17, 12, 1030 (no "HydrologicResponseUnits" with numGrids 0), 1031 (a class
    // above 9999 or a class width of 0 or below). Collective with the switch on.
    virtual void ReadSpinUp(int& spinUp, int& doTemperaturePreSpinUp, int& repeatCnt,
                            std::vector<HruRecord>*& hruList);

    // --- external coupling (defltuzr_coupling.cpp) -----------------------------------------------

    // Stage 22: "[ExternalCoupling]" (opens the control file and leaves it open): coupling mode
    // (0 or a missing section: not coupled, nothing more is read), semaphore file, wait
    // interval, the letter of the wait (I, H, D, M, Y: every step, new hour, day, month, year),
    // the external time step in minutes, then the counted lists of grids to read ("external
    // internal fillcode renamecode"), grids to write ("file internal writecode") and statistics
    // to write ("file entity writecode"), the file written to inform the external model and its
    // content. Codes 14 (open), 17 (a value), 10 (a wrong letter, an incomplete list entry).
    virtual void GetCouplingParameters();
    virtual bool IsCoupled() const { return couplingMode_ == 1; }
    const std::string& GetSemaphoreFile() const { return semaphoreFile_; }
    const std::string& GetInformSemaphoreFile() const { return informSemaphoreFile_; }
    const std::string& GetInformSemaphoreContent() const { return informContent_; }
    long GetWaitInterval() const { return waitInterval_; }
    char GetGridCouplingMode() const { return gridCouplingMode_; }
    int GetExternalTimestep() const { return externalTimeStep_; }
    // True when a grid read from the external model is the internal "GWTableExtern".
    bool HasGWTableExtern() const;
    // End of the driver's initialisation: binds the named grids to the pool's grids (codes 1003,
    // 1004) and, on the first process, the statistics to the first registry record whose name,
    // blanks as "_", holds the entity (code 1005).
    virtual void BindExternalGrids(StatisticRegistry* registry, int registryCount);
    // After each wait for the semaphore file, on every process: reads the external grids into
    // their internal grids (1001 when one cannot be read); the first process renames (rename
    // code 1, "<name>_YYYY_MM_DD_HH_<clock>") or deletes (0) each file (1002) and deletes the
    // semaphore file (1001). Returns 0 on the first process, the process number elsewhere.
    virtual int ExchangeExternalGrids(int year, int month, int day, int hour);
    // Every step that does not end the coupling interval: adds the "Sum", "Mean" and "SumTotal"
    // grids and statistics. Every process.
    virtual void AccumulateExternalStats();
    // The step that ends the interval: the grids gathered and written by the first process
    // ("Sum" the interval's sum, "Mean" its mean, "SumTotal..." the run's sum with dated copies
    // "SumTotal_EndOf_Day/Month/Year_..." at those ends, others the current grid), and the
    // statistics files (date, hour, name and zone count, one line per zone, the area-weighted
    // average). A statistics file that cannot be written fails with 14. Collective.
    virtual void WriteExternalStats(int hour, int day, int month, int year, bool hourEnds,
                                    bool dayEnds, bool monthEnds, bool yearEnds);

    // --- cell geometry (defltuzr_geometry.cpp) ------------------------------------------------

    // Stage 10: "CellSizeX", "CellSizeY" and "RelCellArea" from those the control file supplies
    // (any of them, or none: nominal cells). Code 66 for a supplied size of 0 at a valid cell or
    // supplied grids that disagree by more than 1e-5; 12 when the pool is full.
    virtual void MakeCellSizeGrids();
    // Stage 11: "CoordX", "CoordY": the lower-left corner of every cell (the cell in row nrows,
    // column 1 has CoordX = xllcorner, CoordY = yllcorner), not its centre, accumulated over the
    // true cell sizes of the whole domain (column 1 of "CoordY" keeps the nominal value). The
    // meteorological interpolation uses them as they are: stored results and calibrations rely
    // on the corner. Collective.
    virtual void MakeCoordinateGrids();
    // The maximum of the pool grid at position over the valid cells of the whole domain (the
    // nodata value when it holds none). Collective.
    virtual double GetGridMaximum(int position);
    // Stage 19: an INFO entry when the pool holds no "ice_firn" grid.
    virtual void check_ice_firn_grid();

    // --- slope and aspect (defltuzr_slope.cpp) ------------------------------------------------

    // Stage 18: "slope_angle" and "slope_aspect" (degrees; aspect clockwise from north, the
    // direction the slope faces) from the elevation model, for those the control file does not
    // supply. Code 12 when the pool is full. Collective.
    virtual void make_Slope_and_Aspect();

    // --- regions (defltuzr_regions.cpp) -------------------------------------------------------

    // Stage 20: "regression_regions" (supplied, or one region 1 on every valid cell), the
    // ranking of its codes, and the region and weight grids of the regional superposition with
    // the transition distance of "[region_transition_distance]". Collective.
    virtual void MakeRegionWeightGrids();
    // Ranks the region codes of the pool grid at position (process 0, then broadcast). Codes 3
    // (a code outside 1..32767 at a valid zone cell), 4 (more than 30 regions). Collective.
    virtual void RankRegions(int position);
    // Fills the region and weight grids on process 0 (the others return at once).
    virtual void GenerateRegionWeightGrids();
    // --- cell partition (defltuzr_partition.cpp) ----------------------------------------------

    // Process 0: the "river_links" entry when river links are used ("[unsatzon_model]" exists,
    // its fourth value, the re-infiltration switch, is 2 or more, and a "river_links" grid is
    // listed), else 0. Opens and closes the copy itself: codes 28, 11; a short value list 17.
    int ReadReinfiltrationSwitch();
    // Stage 6, collective, after the domain header is known on every process and process 0
    // holds the zone grid (entry 1), the elevation model (entry 2) and "river_links": divides
    // the valid cells among the processes by the speed in "MpiSpeedFactor.dat" (or a measured
    // one), builds the river links, registers "MPIRegions", "MPIHelper" and "MPIHalo" at the
    // first free entries, and sets the object's band, owner and strip-list rows, cell counts
    // and strip lists. Codes 12 (no free entries), 120, 123 and those of the switch, on every
    // process alike.
    void MakeMpiPartition();
    // Stage 7: the file "MPIRegions_0" in the output directory (with the configured output
    // forms) claimed as an output (collective): code 1540 or 1561 on every process when the
    // first process reads it as input or another output claimed it.
    void ClaimRegionsFile();
    // "MPIRegions" written to that file (collective). Called in distributed builds by the
    // driver at the end of the set-up, once every input of the set-up is claimed, so that a
    // grid read after stage 7 under that name ends the run before the file is written.
    void WriteRegionsFile();
    // Called by the driver once every sub-model is set up, before the first step. Until then
    // process 0 of a distributed run holds the grids the configuration reads or makes over all
    // rows: the partition is computed from them, they are checked over the whole basin and
    // written once. From here on it holds only its band widened by one row on each side, as
    // every other process does (their companion grids and start copies too). Kept whole: the
    // zone grid and the elevation model (the sun's shading is traced over the whole domain on
    // process 0), "RelCellArea" (it weighs the header statistics of every binary grid process 0
    // writes after a gather; cut too when the pool holds it as runs of equal weights,
    // KeepCellAreaRuns), "zonegrid_soilmodel" and "max_deposition" (the glaciers' yearly
    // shares and the snow slides take them over all rows there), and the grids read again
    // during the run (their checks run over the whole basin on process 0). "lake_codes" is cut
    // here: the lakes' set-up took the rows and the list of their cells from it. Nothing on the
    // other processes or with one process.
    void HoldBandOnly();
    // The pool positions whose grid is kept whole on process 0 by HoldBandOnly.
    bool KeptWholeOnFirst(int position);
    // Called by the driver during the set-up, once the configuration's grids have been checked,
    // written and used for the partition (and the spin-up's units numbered and gathered): the
    // cut of HoldBandOnly for every grid but those whose identifiers stillRead names, which a
    // part of the set-up still to come reads over all rows on process 0; a later call or
    // HoldBandOnly cuts them. From the first cut on, the grids the configuration makes over its
    // held rows cover the band alone. Nothing on the other processes or with one process.
    void HoldBandOnlyExcept(const std::vector<std::string>& stillRead);

    // The partition with its river links and partner lists; none before MakeMpiPartition.
    const CellPartition* GetCellPartition() const;
    // Frees the partition and its pool entries; the object's partition fields become none.
    void ReleasePartition();

    // --- read access ---------------------------------------------------------------------------
    int Stage() const { return stage_; }
    int RadiationCorrection() const { return radiationCorrection_; }
    int SubStepCount() const { return subSteps_; }
    const ModelDate& StartDate() const { return start_; }
    int FebruaryDays() const { return monthDays_[2]; }
    // The intern-name buffer: the ".intern" name after stage 0, empty after HandOutSettings.
    const std::string& InternName() const { return internName_; }
    int GridCount() const { return gridCount_; }
    double TransitionDistance() const { return transitionDistance_; }
    int VariableGridCount() const { return variableCount_; }
    int FirstVariablePosition() const { return firstVariablePosition_; }
    Grid SoilStorage() const { return soilStorage_; }

    // Zone and region limits.
    static constexpr int kMaxZoneCode = 32767;
    static constexpr int kMaxZones = 16000;
    static constexpr int kMaxRegions = 30;
    // Longest standard-grid identifier and period letters, in characters.
    static constexpr std::size_t kMaxIdentifier = 100;
    static constexpr std::size_t kMaxPeriodLetters = 99;

  protected:
    // Opens the copy as the object's control file ("error opening ", code 28).
    void OpenControlFile();
    // Closes the object's control file ("error closing ", code 11); nothing when none is open.
    void CloseControlFile();

    // Stage 6 (grid part): the domain header from process 0 to all, the zone grid, the
    // elevation model and "river_links" read whole by process 0. Stage 7 (after RankZones): the
    // held rows of those grids on the other processes, scattered and halo-exchanged. Stage 8:
    // the standard grids 3..count + 2 read or created.
    void SetUpModelGrid();
    // After stage 6's reads (collective): every cell of the zone grid has an elevation, else
    // code 1480 on every process, naming the file, the count of such cells and the first.
    void CheckElevationCoversBasin();
    // The grid at position, read from source (its file, or "made from its defaultValue"), has
    // an entry "grid <identifier>" in the table of value ranges: every basin cell that holds a
    // value lies in its range, else code 1524 on every process naming the file, the grid, the
    // first such cell (row order) and the range; the first cell of the entry's odd values, if
    // any, writes a WARNING. Process 0 holds both grids whole. Collective.
    void CheckGridRange(int position, const std::string& source);
    // After the ranking of the zones: every basin cell of "river_links" that holds a link (a
    // value of 1 or more) names a zone of the zone grid, else code 199 naming the file, the
    // first such cell, its code and the zones. Collective.
    void CheckRiverLinkCodes();
    // Every basin cell (zone grid) holds a value in the grid at position (process 0 holds both
    // whole): otherwise code, "<what><file> holds no value for <n> cells of the zone grid
    // <zone file>, the first in row r, column c (zone z)<hint>", and for zone 0 or -9999 a hint
    // on the zone grid's nodata value. Collective.
    void CheckCoversBasin(int position, int code, const std::string& what, const std::string& hint);
    // Stage 18: slope and aspect (either grid may be null) of the cells of this process from the
    // elevation model at position, and of every cell on process 0 after the gather that
    // follows. Collective.
    void ComputeSlopeAndAspect(int elevationPosition, Grid angle, Grid aspect);
    // A grid of codes (zones, land use, soil types, glacier, lake and region codes) at position
    // holds whole numbers in every basin cell (nodata aside; process 0 holds both grids whole):
    // otherwise code CodeGridNotWhole on every process, naming the grid, its file, the first
    // such value and its cell and the count. Collective.
    void CheckWholeCodes(int position, const std::string& identifier);
    // A read grid resampled from a file whose extent holds no basin cell: code 1481, naming the
    // grid, its file (file, else the entry's) and the file's geometry and the model's. The
    // last read of this process tells (LastResampledGrid). Collective.
    void CheckExtentMeetsBasin(int position, const std::string& identifier,
                               const std::string& file = std::string());
    // After the ranking of the zones: every code of "[output_list]" is a zone code, else code 97
    // naming the code and the zones. The same on every process.
    void CheckOutputListZones();
    // Whether the grid identifier holds codes that must be whole numbers.
    static bool HoldsWholeCodes(const std::string& identifier);
    // Whether a standard grid read from a file must hold a value at every basin cell (see
    // defltuzr_grids.cpp); groundwaterFlow: "[groundwater_flow]" is switched on.
    static bool RequiredAtEveryBasinCell(const std::string& identifier, bool groundwaterFlow);
    // Whether the control file's section "[groundwater_flow]" exists and its first value (the
    // switch) is above 0.
    bool GroundwaterFlowSwitchedOn() const;
    void DistributeModelGrids();
    void ReadOrCreateStandardGrids();
    // Rows this process holds derived grids for: 1..nrows on process 0 until the first cut to
    // its band (HoldBandOnlyExcept or HoldBandOnly), the
    // band widened by one row on each side (within the domain) elsewhere and after it.
    int HeldFirstRow() const;
    int HeldLastRow() const;
    // The name of a derived grid: source cut at its last "." followed by ending ("name" +
    // ending when it has none). 1402 when the result is too long.
    std::string DerivedName(const std::string& source, const std::string& ending) const;
    // The first free pool entry; none: the FATAL entry message and code 12.
    int TakeFreeEntry(const std::string& message);
    // Allocates a grid over the held rows (owned by the configuration until DeleteModule),
    // filled with nodata unless nodataFirst is false: for a grid whose every held cell the
    // caller writes next, where the fill would be a second pass over the whole grid.
    Grid OwnedGrid(int first, int last, bool nodataFirst = true);
    // OwnedGrid(HeldFirstRow(), HeldLastRow(), false) for a grid whose every held cell the
    // caller computes next, on the first process too: there all its rows get the 2 MiB page
    // advice, not only its band's (the rows it holds beyond its band are otherwise filled by
    // gathers, for which small pages are quicker; rows it fills itself are quicker on large ones).
    Grid ComputedHeldGrid();
    // Writes the grid of entry once as its periodic output with digit 1 = 1 would. Collective.
    void WriteOnce(int entry);
    // The cut of HoldBandOnly (stillRead none) or of HoldBandOnlyExcept.
    void CutToBand(const std::vector<std::string>* stillRead);

  private:
    // The stages of InitStep that are more than one call (stages 0, 1, 2, 5 to 9, 12, 14 to 16).
    void PrepareControlFile();
    // Code 1403 when a section header of the control file source is there twice, naming the
    // section and both lines.
    void CheckSectionsOnce(const std::string& source);
    // The first pass of CompileSymbols over the open control file in (named source): the
    // symbols of its "$set" lines appended to names and values (slot 0 left empty), each value
    // substituted with the symbols before it. Returns the number of symbols. Code 17 for a line,
    // word, name or value too long, or too many symbols; errc::SymbolSetTwice for a symbol set
    // a second time.
    int ReadSymbolTable(std::FILE* in, const std::string& source, std::vector<std::string>& names,
                        std::vector<std::string>& values);
    // The INFO entry for every earlier symbol 1..n-1 whose value is that of symbol n.
    void ReportSameSymbolValue(const std::vector<std::string>& names,
                               const std::vector<std::string>& values, int n);
    void OpenAndReadStandardGrids();
    void ReadModelTimeAndEnd();
    void ReadIrrigationAndRadiation();
    void SetUpGridAndPartition();
    void RankAndDistribute();
    void ReadStandardAndVariableGrids();
    void FindRelativeCellArea();
    void FindMaximumElevation();
    void MakeLanduseParameterGrids();
    void CheckIrrigationCodes();
    void CheckSoilCodes();
    // The steps of ReadSpinUp: the switches of "[SpinUp]" (false when the section is missing or
    // switched off; the control file is then closed); the units from class grids ("Creating
    // HRUs") or numbered from the "HydrologicResponseUnits" grid; the grids written per process
    // and gathered. Collective.
    bool ReadSpinUpSwitches(int& spinUp, int& doTemperaturePreSpinUp, int& repeatCnt,
                            int& numGrids);
    void ClassifyHrus(int numGrids, int& hruPosition, int& masterPosition);
    void NumberHruGrid(int& hruPosition, int& masterPosition);
    void WriteHruGrids(int hruPosition, int masterPosition);
    // The steps of MakeCellSizeGrids: the cell-size and relative-area grids found or
    // registered; their cells completed from each other and checked (code 66). Collective.
    void RegisterCellSizeGrids();
    void CompleteCellSizes();
    // Process 0 of a distributed run: "RelCellArea" as runs of equal weights into the pool
    // (GridPool::SetCellAreaRuns) when they take half the grid's memory or less and the grid
    // is not read again during the run, so that HoldBandOnly can cut the grid to the band.
    void KeepCellAreaRuns();
    // Process 0's pass of RankZones over the whole zone grid: each row's first and last zone
    // cell into rowExtentTable_, and every zone code a record (rank[code], records in the order
    // the codes are met). Code 3 for a code outside 0..kMaxZoneCode (naming its cell and the
    // header's nodata value), 4 for more than kMaxZones zones. Returns the largest code.
    int ScanZoneGrid(Grid zones, int ncols, int nrows, double nodata, const std::string& name,
                     std::vector<int>& rank, std::vector<ZoneRecord>& records);
    // The steps of ReadStandardGrids: the next line of the control file with words in it (its
    // words in words); one standard grid line i (entry i + 2): names and fill code, then the
    // keys of the rest of the line; the latitude and longitude grids noted at the zone entry.
    std::string NextContentLine(std::vector<std::string>& words);
    // countEnd: the offset after the count's line. A list that ends (a section header, the end
    // of the file) before line i, and a grid line after the last counted one, end with code 17
    // naming the section, the count and the line.
    void ReadStandardGridLine(int i, long countEnd);
    void CheckStandardGridListEnd(long countEnd);
    // "the section [standard_grids] of <file> counts <n> grids (line L "<text>")".
    std::string StandardGridCountPlace(long countEnd) const;
    // The keys of a grid line: every word before an "=" must be one of its keys (code
    // errc::UnknownKey naming the line), then the keyed values read into entry i + 2.
    void CheckStandardGridKeyNames(int i, const std::string& line, const std::string& rest);
    void ReadStandardGridKeys(int i, const std::string& line, const std::string& rest,
                              const std::string& fileName, const std::string& identifier);
    // The words v of the key "periodicity" (count, letters, offset) and the optional key
    // "persistent" (flag, steps) of that line into its settings s.
    void ReadStandardGridPeriod(int i, const std::string& line, const std::string& rest,
                                std::vector<std::string> v, const std::string& identifier,
                                StandardGridSettings& s);
    // A number of standard grid line i that is not a whole word ends the run (code 17).
    template <class T>
    void StandardGridNumber(int i, const std::string& line, const std::string& word, T& value);
    // "<file>, line N, [standard_grids], grid <identifier>": the place of a value of the grid
    // line just read (the stream stands after it).
    std::string StandardGridPlace(const std::string& identifier) const;
    // A defaultValue v of the grid identifier given at place: against the range of the grid's
    // entry "grid <identifier>" in the table of value ranges, or, for a grid without one,
    // the entry of a defaultValue of any grid; -9999 (nodata) is not checked. Code 1524.
    void CheckStandardGridDefault(const std::string& place, const std::string& identifier,
                                  double v);
    void NoteCoordinateGrid(int i, const std::string& identifier);
    // One variable grid line j of "[variable_grids]" with its write and read lines: the grid
    // read or made with its default value, and registered.
    void ReadVariableGrid(int j);
    // The coordinates of MakeCoordinateGrids into the registered "CoordX" and "CoordY" of
    // this process's band (every process its own rows, from the y values of its band's lowest
    // row that process 0 hands out). Collective.
    void FillCoordinateGrids();
    // Process 0's part of it: y summed from the lowest row up to the highest row any band
    // starts from (lowest: every process's lowest band row, 0 for none), each band's lowest row
    // sent to its process when passed, process 0's own rows filled on the way.
    void SumCoordinatesUpwards(CoordinateRows& rows, const std::vector<double>& lowest);
    // The log the table readers write into (code 103 without one).
    DiagnosticsLog& TableLog() const;
    // A step message of the stages: an entry without a level prefix.
    void LogStep(const char* message) const;

    // Positional values of the global sections: the first item of the current line, the rest
    // of the line skipped. A value that cannot be read: "error in control file, <description>;
    // not found!", code 17.
    // Checks value, just read from the control file, against the entry of section and where of
    // the table of value ranges (code errc::ParameterRange naming the file, line and section).
    void CheckLineValue(const char* section, const char* where, double value);
    void ReadInt(int& value, const std::string& description);
    void ReadDouble(double& value, const std::string& description);
    // The sections ReadOutputControl reads after "[output_interval]", in their order:
    // "[output_list]" (codes strictly ascending, else errc::OutputListOrder; a code after the
    // counted ones: errc::ControlFileEntry), "[coordinates]" (latitude, longitude, reference
    // meridian, time shift, each in its range), "[meteo_data_count]" and "[meteo_names]" (as
    // many names as counted, else errc::ControlFileEntry).
    void ReadOutputList();
    void ReadCoordinates();
    void ReadMeteoNames();
    // The key lines of "[output_interval]" and "[model_time]".
    void ReadOutputKeys();
    void ReadModelTimeKeys();
    // The place of the key line just read, for its messages: "error in control file <file>,
    // [output_interval], line L "<text>": ".
    std::string OutputKeyPlace() const;
    // At the empty line that ends the key lines of section: a key line below it, before the next
    // section, ends the run with errc::UnknownKey (it would be ignored).
    void FailOnKeyLineAfterEnd(const std::string& section);
    // One key line of "[output_interval]" by its kind of key, value the text after its "="
    // (hasValue: there is one): a switch (0 or 1) into target; a directory (one word ending in
    // "/") into target; "timestep" (minutes above 0) into timestepKey_ and timeStepMinutes_.
    void ReadOutputSwitch(const char* key, bool hasValue, const std::string& value, bool& target);
    void ReadOutputDirectory(const char* key, bool hasValue, const std::string& value,
                             std::string& target);
    void ReadTimestepKey(const std::string& line, bool hasValue, const std::string& value);
    // Completes two-digit years and checks both dates (a month, a day of that month, hour
    // 0..24, minute 0..59) and that the end does not lie before the start; code
    // errc::ModelTimeInvalid naming the section, the line and the value.
    void CompleteModelTime();
    [[noreturn]] void FailModelTime(int slot, const std::string& what);
    // Byte offsets (inside the value's line) of the "[model_time]" values: minute, hour, day,
    // month, year of the start, then of the end; -1 when not read from a line.
    long modelTimePlaces_[10] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

    int variant_ = 2;
    StatisticRegistry* registry_ = nullptr; // borrowed
    int registryCapacity_ = 0;
    std::string internName_; // the ".intern" name until HandOutSettings
    int stage_ = 0;

    int subSteps_ = 1;
    int outputInterval1_ = 0; // report interval, hours
    int outputInterval2_ = 0; // value warning, 0 or 1
    int outputInterval3_ = 0; // 0 or 1
    int timestepKey_ = 0;     // "timestep", minutes; 0 when absent
    int meteoCount_ = 0;
    std::vector<std::string> meteoNames_; // 1..meteoCount_ (entry 0 empty)
    double latitude_ = 0;
    double longitude_ = 0;
    double referenceMeridian_ = 0;
    double timeShift_ = 0;
    int outputListCount_ = 0;
    std::vector<int> outputList_; // 1..count (entry 0 unused); empty when the count is not positive
    int radiationCorrection_ = 0;
    int irrigationSwitch_ = 0;
    int gridCount_ = 0;

    // Parameter tables (entry 0 holds the count) and the grids built from them; the raw table
    // pointers of the modelobject part point into these for the hand-out.
    std::vector<LanduseEntry> landuse_;
    std::vector<MultilayerLanduseEntry> multilayer_;
    std::vector<SoilEntry> soil_;
    IrrigationTable irrigation_;
    std::unique_ptr<LanduseLayerGrids> landuseLayers_;
    std::unique_ptr<LanduseParameterGrids> parameterGrids_;
    std::vector<HruRecord> hrus_; // this process's HRUs, record 0 empty
    // "[ExternalCoupling]".
    struct ExternalReadGrid
    {
        std::string externalName, internalName;
        Grid bound = nullptr;
        int position = 0; // its GridPool entry: the rows the grid holds on this process
        int fillCode = 0;
        int renameCode = 0;
    };
    struct ExternalWriteGrid
    {
        std::string fileName, internalName, writeCode;
        Grid bound = nullptr;
        Grid accumulation = nullptr; // "Sum", "Mean", "SumTotal...": rows 1..nrows, owned
    };
    struct ExternalStatistic
    {
        std::string fileName, entity, writeCode;
        StatisticRecord bound = {}; // a copy of the registry record
        // Zone sums of this statistic alone (entries 1..n): two statistics of one entity with
        // different write codes must not add into one shared array.
        std::vector<double> sums;
    };
    int couplingMode_ = 0;
    std::string semaphoreFile_, informSemaphoreFile_, informContent_;
    long waitInterval_ = 100;
    char gridCouplingMode_ = 'I';
    int externalTimeStep_ = 0;
    std::vector<ExternalReadGrid> readGrids_;
    std::vector<ExternalWriteGrid> writeGrids_;
    std::vector<ExternalStatistic> statistics_;
    int stepCounter_ = 0;
    StatisticRegistry* couplingRegistry_ = nullptr;
    int couplingRegistryCount_ = 0;
    // The accumulation grids: 0 at own valid cells of the band (nodata elsewhere); a grid added
    // over the band's valid columns.
    void ResetAccumulation(Grid accumulation);
    void AddToAccumulation(Grid grid, Grid accumulation);
    // Gathers grid (of pool position) to the first process, which writes it under name.
    void WriteExternalGrid(const std::string& name, int position, Grid grid);
    void WriteExternalStatistic(ExternalStatistic& s, int hour, int day, int month, int year);
    // The three lists of "[ExternalCoupling]", in their order (GetCouplingParameters).
    void ReadExternalReadGrids();
    void ReadExternalWriteGrids();
    void ReadExternalStatistics();
    // First process, at the end of stage 22 of a coupled run: the semaphore file waited for as
    // an input, and every file written for the external model (grids, statistics, the inform
    // file and its "_Done" copy) as an output (codes 1540, 1561).
    void ClaimCouplingFiles();
    // Claims one file written for the external model, unless it is a grid the external model
    // writes for this one (read at the wait, before this model writes it back).
    void ClaimCouplingOutput(const std::string& path, const std::string& who, const void* writer);
    bool IsExternalReadGrid(const std::string& path) const;
    // A grid's file name completed with "DefaultOutputDirectory", as the grid writer writes it.
    std::string CouplingOutputPath(const std::string& name) const;

    std::vector<int> standardWriteCodes_; // per pool position 0..gridCount_ + 2

    // Zone ranking (handed out to every object).
    std::vector<int> zoneRankTable_;        // 0..maxZoneCode_
    std::vector<ZoneRecord> zoneTable_;     // 0..zoneCount_
    std::vector<RowExtent> rowExtentTable_; // 0..nrows

    // Grids the configuration allocates (zone grid, elevation, derived grids), freed at
    // DeleteModule.
    std::vector<Grid> ownedGrids_;
    // Pool entries registered by the configuration, released at DeleteModule.
    std::vector<int> registeredEntries_;

    // Cell geometry.
    Grid cellSizeX_ = nullptr;
    Grid cellSizeY_ = nullptr;
    Grid relativeArea_ = nullptr;
    int cellSizeXPosition_ = 0, cellSizeYPosition_ = 0, relativeAreaPosition_ = 0;
    bool cellSizeXRead_ = false, cellSizeYRead_ = false, relativeAreaRead_ = false;
    Grid coordX_ = nullptr; // lower-left corner of each cell (not its centre), m
    Grid coordY_ = nullptr;
    int coordXPosition_ = 0, coordYPosition_ = 0;
    double maxElevation_ = kNodata;

    // Variable grids and grid statistics.
    int variableCount_ = 0;
    int firstVariablePosition_ = 0;
    std::vector<int> readFlags_; // 1..variableCount_
    Grid soilStorage_ = nullptr; // rows of "soil_storage"
    struct GridStatistic
    {
        int position = 0;
        std::vector<ZoneRecord> zones; // 0..zoneCount_
        std::string fileName;
        std::unique_ptr<zonalstatistic> statistic;
    };
    std::vector<GridStatistic> gridStatistics_;
    StatisticRegistry ownRegistry_; // used when the driver gives none

    // Regions.
    std::vector<int> regionRankTable_;      // 0..maxRegionCode_
    std::vector<RegionRecord> regionTable_; // 1..regionCount_ (entry 0 unused)
    double transitionDistance_ = 0;         // in the unit of the cell size
    int regionPositions_[6] = {0, 0, 0, 0,
                               0, 0}; // regions, weights1, regions2, weights2, regions3, weights3
    std::unique_ptr<CellPartition> partition_;
    // HoldBandOnlyExcept or HoldBandOnly has run: process 0 holds its widened band.
    bool bandOnly_ = false;
    bool setUpCut_ = false; // HoldBandOnly has run
    int regionsEntry_ = 0;
    int helperEntry_ = 0;
    int haloEntry_ = 0;
};
