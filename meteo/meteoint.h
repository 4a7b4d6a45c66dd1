#pragma once
// meteointerpol: one meteorological input of the model (one per item of "[meteo_names]", in list
// order). It reads the control-file section named after its item, opens its station files,
// registers its result grid in the GridPool under the item's name ("temperature",
// "precipitation", ...; other objects find the inputs only by these names) and writes a
// statistics file of the interpolated values. The current record of the first input is the
// model date.
//
// Files: meteoint.cpp (construction, small per-step operations, release), meteoint_section.cpp
// (the control-file section), meteoint_cursor.cpp (station files and the record cursor),
// stationtable.{h,cpp} (one station file).
//
// The input derives modelobject directly: its section has no switch and no time step, and it is
// always active. Its virtual operations follow modelobject's in this fixed order:
//   SetValueWarning, SetTimeStepHours, GetCurrentDate, RunStep, AdvanceRecord, IsAtEnd,
//   SetEndToCurrentRecord, FlushOutput, RewindInput, ReadStationBlock, AdvanceStationFile,
//   ReadInterpolatorSection, AnalyzeStationFile, FindStartRecord, WriteStepOutput.
// The operations of regression files, grid lists, station geometry, splines and the point
// methods take their places between these as they are built.
//
// Use by the driver, per run:
//   meteointerpol* in = new meteointerpol(status, log, settings, name, timeStep, entry, start);
//   in->SetValueWarning(w); in->SetTimeStepHours(min_to_int_end / 60);
//   per step: in->GetCurrentDate(...) (first input), in->RunStep(date), in->WriteStepOutput(),
//             in->AdvanceRecord(), in->IsAtEnd();
//   spin-up: in->RewindInput(); in->AdvanceRecord();
//   end: in->DeleteModule(); delete in;
//
// Objects are used by the main thread of their process, outside parallel regions.

#include "app/teilmod.h" // SubmodelSettings
#include "core/model/modelobject.h"
#include "core/model/zonalstat.h"
#include "meteo/stationtable.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class DiagnosticsLog;

class meteointerpol : public modelobject
{
  public:
    // Highest interpolation method.
    static constexpr int kMethodCount = 12;
    // Longest line of a section, of a station-file line and of a file name, in characters.
    static constexpr std::size_t kMaxLine = 2400;

    // Creates the input named name (at most 100 characters) from the driver's common block of
    // settings (settings.sectionName is not used; the name is the section), the model time step
    // in minutes, the pool entry resultPoolIndex the driver found free for the result grid, and
    // the model's start date. status is 0 on success; on failure it holds the error code, which
    // is also thrown (103 for a failure that is no integer code).
    meteointerpol(int& status, DiagnosticsLog* log, const SubmodelSettings& settings,
                  const std::string& name, int timeStepMinutes, int resultPoolIndex,
                  const ModelDate& start);
    ~meteointerpol() override;

    // --- virtual operations, in slot order --------------------------------------------------

    // Whether the cell loop logs a warning for a cell without station in reach.
    virtual void SetValueWarning(int on);
    // The shift of the data's hour to the step's end, in hours (min_to_int_end / 60).
    virtual void SetTimeStepHours(double hours);
    // The date of the current record.
    virtual void GetCurrentDate(std::int64_t& minute, std::int64_t& hour, std::int64_t& day,
                                std::int64_t& month, std::int64_t& year);
    // One step of the input for the date given (which must be the current record's date, else
    // code 52). Returns 0.
    virtual int RunStep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                        std::int64_t month, std::int64_t year);
    // Makes the next record current; sets the end flag at the model's end date or the end of
    // the data. Code 73 when the station files of methods 6 and 8 lose step.
    virtual void AdvanceRecord();
    // Nonzero when the input has reached its end.
    virtual int IsAtEnd();
    // The current date becomes the end date, so that the next AdvanceRecord ends the input.
    virtual void SetEndToCurrentRecord();
    // Writes the buffered lines of the statistics file.
    virtual void FlushOutput();
    // Returns to the start record; the next AdvanceRecord makes it current again.
    virtual void RewindInput();
    // Refills the record block of station file f (0 or 1).
    virtual void ReadStationBlock(int f);
    // Makes the next record of station file f current.
    virtual void AdvanceStationFile(int f);
    // Reads the input's section of the control file (once, from the constructor).
    virtual void ReadInterpolatorSection();
    // Reads the header of station file f.
    virtual void AnalyzeStationFile(int f);
    // Finds and loads the start record of station file f.
    virtual void FindStartRecord(int f);
    // Writes the result grid as its WriteCode asks (collective).
    virtual void WriteStepOutput();
    // Release: frees grids, pool entries, the statistics writer, blocks and buffers.
    void DeleteModule() override;

    // --- read access (tests, the interpolation and the precipitation correction) ------------

    int Method() const { return s_.method; }
    int StationFileCount() const { return s_.stationFileCount; }
    const StationTable& Station(int f) const { return stations_[f]; }
    StationTable& Station(int f) { return stations_[f]; }
    const std::string& Banner() const { return banner_; }
    Grid ResultGrid() const { return resultGrid_; }
    int ResultPoolIndex() const { return resultPoolIndex_; }
    double StationNodata() const { return s_.stationNodata; }
    const ModelDate& CurrentDate() const { return current_; }
    int ValueWarning() const { return valueWarning_; }

    // The settings of the section (filled by ReadInterpolatorSection).
    struct SectionSettings
    {
        int method = 0;
        int stationFileCount = 1;
        std::array<std::string, 2> stationFileNames;
        std::array<std::string, 2> stationFileLines;
        std::array<int, 2> additionalColumns = {0, 0};
        int regressionFileCount = 1;
        std::vector<std::string> regressionFileNames; // 1..regressionFileCount (0 unused)
        double lowerInversion = 0, upperInversion = 0, regressionTolerance = 0;
        int regressionOverlap = 0;
        double clusterRange = 0, lapseRate = 0, fixedUpperLapseRate = 0;
        bool pType = false;
        std::string resultGridName;
        int resultWriteCode = 0;
        double scalingFactor = 1;
        std::string statisticFileName;
        int statisticCode = 0;
        double stationNodata = 9999;
        double idwWeight = 2;
        double idwFraction = 0;
        double maxDistance = 0; // squared when idwWeight is exactly 2
        double anisotropySlope = 0;
        double anisotropyRatio = 1;
        double lowerLimit = 0, lowerReplacement = 0, upperLimit = 0, upperReplacement = 0;
        int scenarioUse = 0;
        int scenarioMethod = 0;
        int scenarioCount = 0;
        // Rows 1..scenarioCount of 15 columns (index 0 unused in both).
        std::vector<std::array<double, 16>> scenarioTable;
        std::array<std::string, 13> scenarioGridFiles; // 1..12, January to December
    };
    const SectionSettings& Settings() const { return s_; }
    // Whether the input's method reads station files (1, 3 to 8, 10 to 12).
    bool IsStationMethod() const
    {
        return s_.method == 1 || (s_.method >= 3 && s_.method <= 8) ||
               (s_.method >= 10 && s_.method <= 12);
    }

  protected:
    // Construction steps after the section (meteoint.cpp).
    void Construct(const SubmodelSettings& settings, const std::string& name, int timeStepMinutes,
                   const ModelDate& start);
    void RegisterResultGrid();
    void ReadScenarioGrid();
    void OpenStationFiles();
    void CompareStationFiles();
    void FormatBanner();
    void CreateStatistics();
    // The section's method line of methods 9 to 12 (meteoint_section.cpp).
    void ReadMethodParameters(std::FILE* file);
    void ReadScenarios(std::FILE* file);
    // The date check of AdvanceRecord (methods 6 and 8).
    void CheckFileDates();
    // The progress line of RunStep.
    void WriteProgressLine(std::int64_t minute, std::int64_t hour, std::int64_t day,
                           std::int64_t month, std::int64_t year);
    // Frees the grids the object owns and releases their pool entries (also after a failed
    // construction), closes a control file left open and drops the statistics writer.
    void ReleaseOwned();

    SectionSettings s_;

    int valueWarning_ = 0;
    bool atEnd_ = false;
    std::array<StationTable, 2> stations_;

    Grid resultGrid_ = nullptr; // owned; the band of rows (all rows for method 9 on process 0)
    int resultPoolIndex_ = 0;
    int resultFirstRow_ = 0;
    int resultLastRow_ = 0;
    bool resultRegistered_ = false;
    Grid scenarioGrid_ = nullptr; // owned (scenario methods 5 and 6)
    int scenarioMonth_ = 0;
    int scenarioPoolIndex_ = 0;
    Grid scalingGrid_ = nullptr; // borrowed "ScalingGrid_<name>", or none
    Grid coordXGrid_ = nullptr;  // borrowed "CoordX" (or a rotated grid)
    Grid coordYGrid_ = nullptr;
    int rotatedXPoolIndex_ = -1;
    int rotatedYPoolIndex_ = -1;
    Grid zoneGrid_ = nullptr;      // pool entry 1
    Grid elevationGrid_ = nullptr; // pool entry 2
    Grid hruGrid_ = nullptr;       // "HydrologicResponseUnits" (spin-up)
    Grid masterHruGrid_ = nullptr; // "MasterHydrologicResponseUnits" (spin-up)
    void* hruList_ = nullptr;
    int spinUp_ = 0;
    Grid mpiRegions_ = nullptr; // looked up at the first RunStep

    std::string banner_; // the description line of the input
    std::unique_ptr<zonalstatistic> statistic_;
    StatisticRegistry* registry_ = nullptr;
    StatisticRegistry ownRegistry_; // used when the driver hands in none
    std::vector<int> outputList_;   // count, then the sub-basin codes 1..count
    int endedByData_ = -1;          // the station file whose data ended first, or -1
    bool endWarned_ = false;        // the warning on that file was written
    int timeStepMinutesModel_ = 0;  // the model time step, minutes
    bool released_ = false;
};
