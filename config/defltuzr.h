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
// (the ".intern" copy), defltuzr_output.cpp (the global sections).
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
// ReadRadiationCorrection, ReadModelTime, ReadSubsteps. The table readers, grid set-up, partition
// and coupling operations are still to come and take their places between and after these.
//
// Every process runs every stage in the same order (they hold collective operations). Used by
// the main thread only.

#include "core/model/modelobject.h"
#include "core/model/zonalstat.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

    // Releases everything the configuration owns, then the modelobject part.
    void DeleteModule() override;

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
    // Stage 7, process 0: writes "MPIRegions" to "MPIRegions_0" with the configured output forms.
    void WriteRegionsFile();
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

  protected:
    // Opens the copy as the object's control file ("error opening ", code 28).
    void OpenControlFile();
    // Closes the object's control file ("error closing ", code 11); nothing when none is open.
    void CloseControlFile();

  private:
    // One stage whose operation this build does not have: a FATAL entry and code 1410.
    [[noreturn]] void NotBuilt(const char* operation) const;

    // Positional values of the global sections: the first item of the current line, the rest
    // of the line skipped. A value that cannot be read: "error in control file, <description>;
    // not found!", code 17.
    void ReadInt(int& value, const std::string& description);
    void ReadDouble(double& value, const std::string& description);
    // The key lines of "[output_interval]" and "[model_time]".
    void ReadOutputKeys();
    void ReadModelTimeKeys();
    void CompleteModelTime();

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

    std::unique_ptr<CellPartition> partition_;
    int regionsEntry_ = 0;
    int helperEntry_ = 0;
    int haloEntry_ = 0;
};
