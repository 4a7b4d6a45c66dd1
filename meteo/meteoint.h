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
// Then the station geometry (EstimateMeshOrientation, MakeRotatedCoordinateGrids,
// RotateStationCoordinates, CalcStationSpacing, ChooseLookUpStations, FindStationInWindow), the
// station regression (CalcStationRegression, Determinant3), Get/SetRegressionParameters and
// ScenarioValueAtPoint. The point methods are free functions (meteo/interpolation.h), called
// directly from the cell loop without virtual dispatch per cell. Files also: meteoint_step.cpp
// (the step), meteoint_geometry.cpp, meteoint_gridlist.cpp (method 9), regressionfile.{h,cpp}
// (methods 2 and 3).
//
// Use by the driver, per run:
//   meteointerpol* in = new meteointerpol(status, log, settings, name, timeStep, entry, start);
//   in->SetValueWarning(w); in->SetTimeStepHours(min_to_int_end / 60);
//   per step: in->GetCurrentDate(...) (first input), in->RunStep(date) (or
//             meteointerpol::RunSteps(all inputs, date)), in->WriteStepOutput(),
//             in->AdvanceRecord(), in->IsAtEnd();
//   spin-up: in->RewindInput(); in->AdvanceRecord();
//   end: in->DeleteModule(); delete in;
//
// Objects are used by the main thread of their process, outside parallel regions.

#include "core/model/modelobject.h"
#include "core/model/rowpartialsums.h"
#include "core/model/zonalstat.h"
#include "meteo/interpolation.h"
#include "meteo/regressionfile.h"
#include "meteo/stationtable.h"
#include "submodel/teilmod.h" // SubmodelSettings

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class DiagnosticsLog;
struct HruRecord;   // config/defltuzr.h
struct StationMesh; // meteo/splines.h
class TSplines;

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
    // modelStep (minutes, 0 when not known) and modelStepFrom name the model's step in the
    // failure of a station file whose records miss the start (named by modelStepFrom: a key, a
    // section, another input's records).
    meteointerpol(int& status, DiagnosticsLog* log, const SubmodelSettings& settings,
                  const std::string& name, int timeStepMinutes, int resultPoolIndex,
                  const ModelDate& start, std::int64_t modelStep = 0,
                  const std::string& modelStepFrom = std::string());
    ~meteointerpol() override;

    // --- virtual operations, in slot order --------------------------------------------------

    // Whether every step logs one warning with the count of cells without a station in reach.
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
    // One step of several inputs for the date given, as RunStep of each in turn, with the cells
    // of all inputs in one loop over the rows. The inputs' grids must not depend on each other.
    // The progress lines of all inputs come before the warnings of the first one's cells.
    static void RunSteps(const std::vector<meteointerpol*>& inputs, std::int64_t minute,
                         std::int64_t hour, std::int64_t day, std::int64_t month,
                         std::int64_t year);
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
    // The station files that the section [name] of controlFile names, read ahead of the input
    // (whatever cannot be read is left out: the input's own reading reports it).
    static std::vector<std::string> StationFilesOf(const std::string& controlFile,
                                                   const std::string& name);
    // Claims a station file as this input's: code errc::NotAFile when it is a directory or
    // cannot be read, errc::OutputOverInput when an output is written into it; a WARNING when
    // another input reads it too.
    void ClaimStationFile(const std::string& file);
    // Reads the header of station file f.
    virtual void AnalyzeStationFile(int f);
    // Finds and loads the start record of station file f.
    virtual void FindStartRecord(int f);
    // Writes the result grid as its WriteCode asks (collective).
    virtual void WriteStepOutput();
    // WriteStepOutput of each input in turn, with the output companions (sums, extremes) of all
    // inputs' result grids taken in one loop over the rows first: each input's pass alone holds
    // too little work for the threads. The grids must be final (collective).
    static void WriteStepOutputs(const std::vector<meteointerpol*>& inputs);
    // Release: frees grids, pool entries, the statistics writer, blocks and buffers.
    void DeleteModule() override;

    // The file whose records give this input's dates (the first station file, the regression
    // file of method 2, the grid list of method 9).
    std::string DateFileName() const;
    // Minutes between the input's records at the model start (the station file's, or the grid
    // list's for method 9); 0 when unknown (a file of one record, regression files alone).
    std::int64_t RecordIntervalMinutes() const;
    // The input whose dates the driver hands to RunStep and its file, named when the dates
    // disagree (the driver sets them on every input but the first).
    void SetDateSource(const std::string& input, const std::string& file)
    {
        dateSourceInput_ = input;
        dateSourceFile_ = file;
    }

    // --- station geometry (meteoint_geometry.cpp), called once by the constructor -----------

    // Methods 5 and 6: the direction of the station mesh from the nearest-neighbour directions
    // of the first station file; sets anisotropySlope (radians) and anisotropyRatio (0.995 for
    // a turned mesh, else 1).
    virtual void EstimateMeshOrientation();
    // With anisotropyRatio below 1: the rotated cell coordinates "CoordXRot_<name>" and
    // "CoordYRot_<name>" over the process's band (code 12 without free pool entries).
    virtual void MakeRotatedCoordinateGrids();
    // Sets the IDW mode, checks slope and ratio (code 54) and rotates the stations.
    virtual void RotateStationCoordinates();
    // Mean distance from a station to its nearest neighbour east of it and north of it.
    virtual void CalcStationSpacing();
    // Methods 5 and 6: the four stations around every own cell.
    virtual void ChooseLookUpStations(int fileCount);
    // First station k of the first file strictly inside the window around (px, py), or 0.
    virtual int FindStationInWindow(double px, double py, double dx1, double dx2, double dy1,
                                    double dy2) const;
    // Methods 7 and 8: arranges the stations of file f into the station mesh and builds the
    // splines (meteoint_splines.cpp; code 70 for a mesh that is not regular or smaller than
    // 2 x 2).
    virtual void StationMeshToGrid(int f);

    // --- station regression and values at points (meteoint_step.cpp) ------------------------

    // Methods 10 and 11: fits regression 1 from the current values of station file f (0).
    virtual void CalcStationRegression(int f);
    // Determinant of the 3 x 3 matrix with rows p, q, r (elements 1..3).
    virtual double Determinant3(const double p[4], const double q[4], const double r[4]) const;
    // The input's post-processed value at (x, y) and altitude z (x, y may be the model's nodata
    // value: no trend, the corner cell). w holds at least n + 1 doubles. No result (below
    // -stationNodata) is returned as it is.
    // Collective for methods 5, 6 and 9 and scenario grids (NeedsCellData): the owner of the
    // point's cell computes the value and every process returns it, so it is the same at any
    // number of processes. A point outside the basin's cells takes the nearest station
    // (methods 5, 6), no value (9), and no scenario change.
    double ValueAtPoint(double* w, double x, double y, double z);
    // Whether a value at a point needs the data of its cell (methods 5, 6, 9, scenario grids).
    bool NeedsCellData() const;
    // Regression r (1): breaks, intercepts and slopes [1..3]; all missing for an input whose
    // method is not 2, 3, 10 or 11.
    virtual void GetRegressionParameters(int r, double& lower, double& upper, double a[4],
                                         double b[4]) const;
    // Replaces the intercepts, slopes and upper break of regression r (1).
    virtual void SetRegressionParameters(int r, const double a[4], const double b[4], double upper);
    // The scenario value that applies at cell (row, column) / point (x, y).
    virtual double ScenarioValueAtPoint(int row, int column, double x, double y) const;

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
    const interp::Regression& Regression() const { return regression_; }
    double MeanSpacingX() const { return meanSpacingX_; }
    double MeanSpacingY() const { return meanSpacingY_; }
    // Corner stations 1..4 of own cell (row, column) (methods 5 and 6; 0 not found).
    const int* Corners(int row, int column) const
    {
        return corners_[CellIndex(row, column)].data();
    }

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
        // Where both were read: "[section], line N "text"" of the control file's copy.
        std::string anisotropySlopePlace, anisotropyRatioPlace;
        double lowerLimit = 0, lowerReplacement = 0, upperLimit = 0, upperReplacement = 0;
        // The control-file line (from 1) of each value line of the section that the range
        // checks name (index: the line of the section, 4 to 17; 0 where not read).
        std::array<long, 19> controlLine{};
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
    // Per row of the band, per step: the cells without a station in reach, and the cells whose
    // values the limit lines replaced, with the most extreme value replaced (counted in the cell
    // loop, reported after it).
    struct RowCounts
    {
        std::int64_t outOfReach = 0;
        std::int64_t counted = 0; // cells whose value went through the limit lines
        std::int64_t below = 0, above = 0;
        double lowest = 0, highest = 0; // of the values below / above the limits
    };

    // Construction steps after the section (meteoint.cpp).
    void Construct(const SubmodelSettings& settings, const std::string& name, int timeStepMinutes,
                   const ModelDate& start);
    // The steps of Construct: the settings handed out by the configuration; the cell weight and
    // coordinate grids; the station files, regression files and grid list opened; the method
    // checked; the station geometry and the first regression.
    void TakeSettings(const SubmodelSettings& settings, int timeStepMinutes,
                      const ModelDate& start);
    void FindCellGrids();
    void OpenInputFiles(int timeStepMinutes);
    void CheckMethod();
    void PrepareStationsAndRegression();
    void RegisterResultGrid();
    void ReadScenarioGrid();
    void OpenStationFiles();
    // Station file f: every record of the model's time there, in step, with a station value
    // (StationTable::CheckModelTime), before the first step.
    void CheckStationRecords(int f);
    void CompareStationFiles();
    // Method 1, bound by the search radius: code 1417 when every basin cell lies beyond the
    // radius of every station; when some do, one WARNING with their count, the radius, the first
    // cell and the value they take (collective; the count and first cell over all processes).
    void CheckStationsInReach();
    void CountCellsOutOfReach(double totals[3]);
    // The stations' places in each station file: the same station twice (equal x, y and
    // altitude) ends the set-up with code 49; a station farther from the grid than the grid's
    // diagonal gets one WARNING, and when every station of a file is that far, the set-up ends
    // with code 1417 (coordinates in another system). The same on every process.
    void CheckStationPlaces();
    // The stations' altitudes against the elevation model: an altitude outside the Earth's land
    // (-500 to 9000 m) ends the set-up with code 49 (no reading in metres can be meant); one
    // more than kAltitudeTolerance m outside the range of the basin's elevations, or that far from
    // the elevation of the station's cell, gets one WARNING naming the station and both heights
    // (an altitude in feet, say). Collective: the basin's range and the cells' elevations over
    // all processes.
    void CheckStationAltitudes();
    static constexpr double kAltitudeTolerance = 500.0; // m
    // What a cell without a station in reach holds after the scaling and the limit lines.
    std::string OutOfReachValueText() const;
    // The search radius in m, as the section gives it.
    double SearchRadius() const;
    void FormatBanner();
    struct BannerParts;
    BannerParts BannerNames() const;
    std::string StationMethodBanner() const;  // methods 1 to 5
    std::string CombinedMethodBanner() const; // methods 6 to 12
    void CreateStatistics();
    // The steps of ReadInterpolatorSection (meteoint_section.cpp), in their order: the station
    // file lines (first word the file, "AdditionalColumns=" a whole number, the file claimed);
    // the result grid, statistics, nodata, IDW and anisotropy values; the four limit lines (the
    // lower limit above the upper: errc::ParameterRange).
    void ReadStationFileLines(std::FILE* file);
    void ReadResultSettings(std::FILE* file);
    void ReadResultLimits(std::FILE* file);
    // The section's method line of methods 9 to 12 (meteoint_section.cpp).
    void ReadMethodParameters(std::FILE* file);
    void ReadScenarios(std::FILE* file);
    // "<control file>, line N, [<name>]": the place of the value ReadControlValue or a row word
    // read last.
    std::string ScenarioPlace(std::FILE* file) const;
    // The regression file of methods 2 and 3: start record, advance with its date check.
    void OpenRegressionFile();
    void AdvanceRegressionFile();
    // The grid list of method 9 (meteoint_gridlist.cpp): header and start row at
    // construction, one row per advance, the return to the start row.
    void OpenGridList();
    // Method 9: every row of the list from the start to the model's end there and in step
    // (codes 52 and 1415 naming the list, the line and the date), before the first step.
    void CheckGridListRecords();
    void SeekStartDate();
    void AdvanceGridList();
    void CloseGridList();
    // Method 9 in RunStep: reads the step's grid (or the last one again for "-9999").
    void ReadStepGrid();
    // The date check of AdvanceRecord (methods 6 and 8).
    void CheckFileDates();
    // RunStep in three parts: everything before the cell loop (the date check, the progress
    // line, what the cells read), the cell loop, and everything after it (the warnings of the
    // cells, master cells, statistics).
    void StartStep(std::int64_t minute, std::int64_t hour, std::int64_t day, std::int64_t month,
                   std::int64_t year);
    void EndStep(std::int64_t minute, std::int64_t hour, std::int64_t day, std::int64_t month,
                 std::int64_t year);
    // The cell loop of RunStep over the process's band of rows (threads over rows).
    void InterpolateCells();
    // The cells of row r: w is a scratch array of at least ScratchLength() values (reused across
    // rows and inputs); counts the row's cells without a station in reach (ends with
    // StatisticsRow(r)).
    void InterpolateRow(int r, std::vector<double>& w);
    // The own cells of row r (the others get nodata): cellValue(c, value, noStation) sets a
    // cell's value (value holds its last one) and returns whether the cell is written; a written
    // value is post-processed and scaled, and counts records the cells.
    template <class Valuer> void InterpolateRowCells(int r, RowCounts& counts, Valuer&& cellValue);
    // The statistic's sums of the own cells of row r, per zone, into statisticSums_ (any thread;
    // EndStep adds the rows' sums to the zone records in row order).
    void StatisticsRow(int r);
    // Length of the scratch array of the point methods: the larger station count plus one.
    std::size_t ScratchLength() const;
    // With hydrologic response units: every own cell that is not a master cell takes the result
    // of its unit's master cell (calling thread, after the cell loop). A cell whose unit value
    // indexes no record of the list fails with code MeteoHruRecord.
    void CopyMasterValues();
    // Value of one own cell before post-processing; returns false when the cell is not
    // written. outOfReach: methods 1, 3, 11 found no station within the search radius.
    bool CellValue(int r, int c, double* w, double& value, bool& outOfReach) const;
    // Methods 3 and 11: the distance weighting idwValue at (x, y, z) weighed with the
    // regression (the regression alone where no station is in reach, idwValue without a
    // regression); outOfReach: no station in reach.
    double IdwWithRegression(double idwValue, double x, double y, double z, bool& outOfReach) const;
    // Scaling, limits and scenario (the scaling grid is the cell loop's).
    // cellHeld: the scenario grid's value at (row, column) is held here (else no change).
    // counts: the cell's row counts when the value is a result (not a missing one), so that a
    // replacement by the limit lines is counted.
    double PostProcess(double value, int row, int column, double x, double y, bool cellHeld = true,
                       RowCounts* counts = nullptr) const;
    // After the cell loop: the step's counts of the limit lines over the rows (in row order) and
    // the processes; the WARNING of the first step with replaced values, and of the first in
    // which most values were replaced (collective).
    void ReportLimitReplacements(double outOfReach, const RowCounts& step, std::int64_t day,
                                 std::int64_t month, std::int64_t year, std::int64_t hour,
                                 std::int64_t minute);
    // The stations of file 1 whose current values lie beyond the limit lines (scaled), at most
    // a few named.
    std::string StationsBeyondLimits() const;
    // At the run's end: the count of the values the limit lines replaced, if any.
    void ReportLimitTotals();
    // ValueAtPoint at this process alone. ownCell: the point's cell is used only when it is a
    // basin cell of this process, otherwise the lowest double is returned; without ownCell
    // the value needs no cell data.
    double LocalValueAtPoint(double* w, double x, double y, double z, bool ownCell);
    // Column 15 of every scenario row for the current day.
    void ScenarioDayValues();
    // Loads the scenario grid of the step's month (scenario methods 5 and 6).
    void ScenarioMonthGrid(int month);
    // The uniform-record value of the step (before the cell loop).
    void PrepareUniformRecord();
    // Methods 7 and 8: the step's spline values into the result grid and, for method 8, the
    // second file's into secondSplineGrid_ (before the cell loop); their release.
    void EvaluateSplines();
    void ReleaseSplines();
    // Value of own cell (r, c) of methods 7 and 8 from its spline value: where the splines give
    // none, the IDW of file 1 (method 8: plus the IDW of file 2 x elevation); method 8 adds
    // the second spline x elevation.
    double SplineCellValue(int r, int c, double* w, double spline) const;
    // ValueAtPoint of methods 7 and 8: the nearest station of file 1 (method 8: plus the
    // nearest of file 2 x z), searched by unrotated coordinates.
    double SplineValueAtPoint(double* w, double x, double y, double z) const;
    // The stations of file f at the current record, with rotated coordinates when rotated.
    interp::Stations StationSet(int f, bool rotated) const;
    // The steps of ChooseLookUpStations: the station next to station k in the mesh, a step of
    // -1, 0 or 1 mean spacings in x and y away (FindStationInWindow; 0 when none or k is 0); the
    // four corner stations q[1..4] of a cell whose nearest station is p.
    int MeshNeighbour(const interp::Stations& s, int k, int stepX, int stepY) const;
    void ChooseCorners(const interp::Stations& s, int p, double px, double py,
                       std::array<int, 5>& q) const;
    // The corners of the own valid cells of row r.
    void ChooseRowCorners(const interp::Stations& s, int r);
    std::size_t CellIndex(int row, int column) const
    {
        return static_cast<std::size_t>(row - domain_.firstRow) *
                   static_cast<std::size_t>(domain_.ncols) +
               static_cast<std::size_t>(column - 1);
    }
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
    Grid cellXGrid_ = nullptr; // borrowed "CoordX" and "CoordY", never rotated
    Grid cellYGrid_ = nullptr;
    int rotatedXPoolIndex_ = -1;
    int rotatedYPoolIndex_ = -1;
    Grid zoneGrid_ = nullptr;      // pool entry 1
    Grid elevationGrid_ = nullptr; // pool entry 2
    Grid hruGrid_ = nullptr;       // "HydrologicResponseUnits" (spin-up)
    Grid masterHruGrid_ = nullptr; // "MasterHydrologicResponseUnits" (spin-up)
    // This process's HRU records (spin-up; record 0 empty), borrowed from the configuration:
    // the master cell of unit n is (row, column) of record n.
    const std::vector<HruRecord>* hruList_ = nullptr;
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
    std::int64_t modelStep_ = 0;    // the constructor's modelStep, for messages
    std::string modelStepFrom_;
    std::int64_t recordIntervalMinutes_ = 0; // grid list (method 9): minutes between records
    bool released_ = false;

    // Interpolation state.
    interp::Regression regression_; // regression 1 (methods 2, 3, 10, 11)
    RegressionFile regressionFile_; // methods 2 and 3
    // The grid list of method 9: the current row's grid name, the last name that was not
    // "-9999", the list's current date, the open list file and its positions.
    std::string gridFileName_, lastGridFileName_;
    std::string dateSourceInput_, dateSourceFile_; // see SetDateSource
    StationDate listDate_;
    std::FILE* listFile_ = nullptr;
    long listReadPosition_ = 0, listStartPosition_ = 0;
    interp::IdwSettings idw_; // weight, mode and limit of the distance methods
    std::array<std::vector<double>, 2> rotatedX_, rotatedY_; // empty: the unrotated arrays
    double meanSpacingX_ = -9999, meanSpacingY_ = -9999;
    double windowTolerance_ = 0.25;
    std::vector<std::array<int, 5>> corners_; // per cell of the band (methods 5 and 6)
    Grid rotatedXGrid_ = nullptr;             // owned when the cell coordinates are rotated
    Grid rotatedYGrid_ = nullptr;
    std::vector<RowCounts> rowCounts_;
    // The limit lines' replacements over the run (every process holds the sums over all).
    struct LimitRecord
    {
        double below = 0, above = 0;    // values replaced
        double steps = 0;               // steps with a replaced value
        double mostSteps = 0;           // steps in which most of the values were replaced
        double lowest = 0, highest = 0; // the most extreme values replaced
        bool warned = false;            // the WARNING of the first step was written
        bool unitsWarned = false;       // a WARNING suspecting the units was written
    };
    LimitRecord limits_;
    RowPartialSums statisticSums_; // per row of the band, per zone position: 3 sums, per step
    // The uniform record of a step: its value (the first valid one) and the stations with
    // every missing value replaced by it (method 12 shifts it by the lapse rate).
    bool uniformValid_ = false;
    double uniformValue_ = 0;
    std::vector<double> uniformValues_;
    interp::Stations uniformStations_;
    // Methods 7 and 8: the station mesh, its splines and (method 8) the second file's spline
    // over the band of rows (owned).
    std::unique_ptr<StationMesh> mesh_;
    std::unique_ptr<TSplines> splines_;
    Grid secondSplineGrid_ = nullptr;
};
