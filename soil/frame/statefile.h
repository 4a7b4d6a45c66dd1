#pragma once
// The state file (StorageContentFile): one text file per process in which the channel routing,
// the soil model, the surface routing and the snow model keep their state at the end of a run,
// so that a later run can start from it.
//
// The soil model owns the file's name and the read mode (both from "[unsatzon_model]") and
// hands them to the other readers; this unit holds what the whole file needs:
//   - the name of a process's file ("<name>_<process>", process 0 in the threaded build) and
//     its completion with the input directory for reading, the output directory for writing;
//   - the read-mode table: what each reader takes from the file at the start of a run;
//   - the section search of the soil model ("[unsatzon_model_v2]", then the older
//     "[unsatzon_model]");
//   - the assembly at model end: the sections are written, in the writers' order and open
//     modes, into a temporary file beside the state file, which is renamed onto the state file
//     after the last writer (with the rest of the run's end state, core/gridio/endstate.h). A writer that fails leaves the earlier state file untouched and the
//     run ends with errc::StateFileLost once everything else is released;
//   - the record of the run that wrote the state, the last section "[state_file]" of every
//     file: the process count of that run (its files are "<name>_0" .. "<name>_<count - 1>"),
//     the process that wrote the file and the date of the run's last step. A restart reads
//     exactly the files of that run (FindStateFileSet), whatever else lies in the folder;
//   - the check of the numbers read: a state value that is not finite ends the restart with
//     the file and the line (FailNonFiniteState).
//   - the per-cell rows that the sections of the canopy snow model and the evapotranspiration
//     hold (WriteStateCellRows, ReadStateCellRows).
//
// Every process writes only its own file and reads the files it needs itself; nothing here
// exchanges between processes.

#include "core/grid.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class DiagnosticsLog;

// An open state file, closed when let go.
struct StateFileCloser
{
    void operator()(std::FILE* file) const
    {
        if (file)
            std::fclose(file);
    }
};
using StateFileHandle = std::unique_ptr<std::FILE, StateFileCloser>;

// Section names of the state file, in the order a run writes them.
inline constexpr const char* kRoutingStateSection = "[routing_model_v2]";
inline constexpr const char* kSoilStateSection = "[unsatzon_model_v2]";
inline constexpr const char* kSoilStateSectionOld = "[unsatzon_model]";
inline constexpr const char* kSurfaceRoutingStateSection = "[SurfaceRoutingModel]";
inline constexpr const char* kSnowStateSection = "[snow_model]";
// The statistics' lines of more than one step that the run ended within (their steps so far and
// sums), on the first process when it has any (zonalstatistic::WriteWindows); the other
// processes' files hold none.
inline constexpr const char* kStatisticsStateSection = "[statistics]";
// The file the channel routing writes to when the soil model gives no name (soil model off).
inline constexpr const char* kRoutingOnlyStateFile = "storage.ftz";
// The record of the run that wrote the file: its last section.
inline constexpr const char* kStateFileRecordSection = "[state_file]";

// What the section "[state_file]" records:
//   [state_file]
//   <processes> (processes of the run that wrote the state, one file each)
//   <process> (process that wrote this file)
//   <year> <month> <day> <hour> <minute> (date of the last step)
//   <year> <month> <day> (day of the land-use parameters)       when the run had them
// The last line: the day whose land-use parameters the run held at its end (those of its last
// day-end update, or of its start day when it ended before its first day-end); a file without it
// (an older version) holds those of the day before the next run's start.
struct StateFileRecord
{
    int processes = 1;
    int process = 0;
    std::int64_t lastStep[5] = {0, 0, 0, 0, 0}; // year, month, day, hour, minute
    std::int64_t landuseDay[3] = {0, 0, 0};     // year, month, day; 0 when not recorded
};
void WriteStateFileRecord(std::FILE* file, const StateFileRecord& record);
// The record of the file at path: false when the file cannot be opened or holds no
// "[state_file]" (a file of an older version). A section that cannot be read fails with
// errc::StateFileSet naming the file and the section.
bool ReadStateFileRecord(DiagnosticsLog* log, const std::string& path, StateFileRecord& record);

// The files a restart reads: those of the run that wrote the state.
struct StateFileSet
{
    std::vector<std::string> paths; // paths[p]: the file of that run's process p
    int writtenBy = 0;              // that run's process count (paths.size())
    bool recorded = false;          // false: no record, taken as the restart's own count
    std::int64_t lastStep[5] = {0, 0, 0, 0, 0}; // the recorded last step (year .. minute)
    std::int64_t landuseDay[3] = {0, 0, 0};     // the recorded day of the land-use parameters
};
// The state files "<name>_<p>" in directory: the count of processes recorded in "<name>_0" and
// that many files, each recording the same count and last step and its own process number.
// Without a file "<name>_0", or with one of an older version that records nothing, the set is
// the restart's own processes' files (what each reader did before the record). A file of the
// recorded count that is missing, or one whose record disagrees, fails with errc::StateFileSet
// naming the files. Files beyond the recorded count are not read (an INFORMATION entry names
// the first of them).
StateFileSet FindStateFileSet(DiagnosticsLog* log, const std::string& directory,
                              const std::string& name, int processes);

// The log entries of a restart's start: an INFORMATION entry naming the state files read and
// the date of the last step they record, and a WARNING naming both dates when firstStep (the
// date of the run's first step: year, month, day, hour, minute) is not the step after it,
// stepMinutes later (a state used for another period: allowed, but rarely meant). A set without
// a record is named with "no recorded last step".
void ReportStateStart(DiagnosticsLog* log, const StateFileSet& set, const std::int64_t* firstStep,
                      double stepMinutes);

// The line (from 1) of the file's current position; the position stays.
long StateFileLine(std::FILE* file);
// Fails with errc::StateValueNotFinite: what, read in the line of the file's current position
// of the state file at path, is not a finite number.
[[noreturn]] void FailNonFiniteState(DiagnosticsLog* log, const std::string& path, std::FILE* file,
                                     const std::string& what);

// The rounding a state value may lie outside its range by: the arithmetic of a step leaves a
// store that ran empty at -1e-12 or so, which a restart takes as it is.
inline constexpr double kStateRangeRounding = 1e-9;
// The deepest water a state may give a store (mm of water over its cell or sub-basin, also per
// step for the linear storages' outflows): 1000 m, beyond any snow pack, bucket, pond or storage
// a run can build up. A larger value is no state a run wrote but a damaged file.
inline constexpr double kStateWaterLimitMm = 1e6;
// The soil temperatures a state may give (degC): from the coldest air ever measured to the
// boiling point.
inline constexpr double kStateSoilTemperatureLowest = -90;
inline constexpr double kStateSoilTemperatureHighest = 100;
// The lowest value a state may give a tracer whose stores start at 0 (a cold start) and take
// the concentrations of the tracer's inputs: 0, or the tracer table's min_conc when that lies
// below 0 (an isotope's delta, a temperature).
inline double TracerStateFloor(double minConc)
{
    return minConc < 0 ? minConc : 0.0;
}
// Fails with errc::StateValueOutOfRange when value (what, read in the line before the file's
// current position of the state file at path; lineOffset moves that line) lies below lowest or
// above highest by more than kStateRangeRounding (relative to the bound's size above 1).
void CheckStateRange(DiagnosticsLog* log, const std::string& path, std::FILE* file,
                     const std::string& what, double value, double lowest, double highest,
                     long lineOffset = 0);
// Fails with errc::StateValueOutOfRange: what (value) at where lies outside lowest..highest.
[[noreturn]] void FailStateRange(DiagnosticsLog* log, const std::string& where,
                                 const std::string& what, double value, double lowest,
                                 double highest);
// Whether value lies within lowest..highest, give or take kStateRangeRounding.
bool WithinStateRange(double value, double lowest, double highest);
// A state grid or stack read from file: fails with errc::StateValueOutOfRange when a value of
// rows firstRow..lastRow, columns 1..ncols (levels firstLevel..lastLevel of a stack) lies
// outside lowest..highest, naming what, the first such cell in row order (and its level) and
// the file. Cells holding nodata are skipped (no cell of the basin, or of another process).
void CheckStateGrid(DiagnosticsLog* log, const std::string& file, const std::string& what,
                    const double* const* grid, int firstRow, int lastRow, int ncols, double nodata,
                    double lowest, double highest);
void CheckStateStack(DiagnosticsLog* log, const std::string& file, const std::string& what,
                     const double* const* const* stack, int firstRow, int lastRow, int ncols,
                     int firstLevel, int lastLevel, double nodata, double lowest, double highest);

// The name of a process's state file: the name read under "name of the storage content file ",
// "_" and the process number.
std::string StateFileName(const std::string& name, int process);

// The state file's path in directory (the input directory for reading, the output directory for
// writing): a name beginning with "/" or "~" stays unchanged. A path longer than
// kMaxCompletedPathLength fails with errc::NameTooLong naming the name.
std::string StateFilePath(DiagnosticsLog* log, const std::string& directory,
                          const std::string& name);

// What the soil model reads at its start.
enum class SoilStateRead
{
    Nothing,               // start values are computed
    StacksGridsAndSection, // state stacks, grids, tracer stacks and its state section
    DistanceAndPonding,    // only the groundwater-distance and ponding-storage grids
    StacksAndGrids,        // state stacks and grids, not its section
};

// The read-mode table: what each reader of the state file takes at the start of a run.
struct StateReadPlan
{
    SoilStateRead soil = SoilStateRead::Nothing;
    bool routingReadsSection = false;        // channel routing
    bool surfaceRoutingReadsSection = false; // surface routing
    bool snowReadsSection = false;           // only when its glacier state exists, too
    bool evapotranspirationReadsSection = false;
    // Whether the run continues an earlier one (modes 1 and 3): the land-use parameter grids
    // then start with the values of the day before the start, as the earlier run held them.
    bool continuesRun = false;
    bool snowKeepsName = true; // without a name the snow model writes no section
};
// Modes 0 and 4 read nothing, 1 everything, 2 only the soil model's two grids, 3 the soil
// model's stacks and grids and the others' sections; any other mode reads as 0 for the soil
// model and the others' sections.
StateReadPlan StateReadPlanFor(int readMode);

// Positions file on the line after the first line (from the file's current position) that
// contains section anywhere; false at the end of the file. Lines of any length.
bool FindStateSection(std::FILE* file, const std::string& section);

// The line (from 1) of "[state_file]" in the state file at path: the record that a file of this
// version ends with. 0 for a file of an older version (none) or one that cannot be opened.
long StateFileRecordLine(const std::string& path);
// A file of this version holds every section its run wrote: when the state file at path has its
// record but no line holding section (deleted, or its header damaged), fails with
// errc::StateSectionMissing naming the file, the section, the record's line and reader (the
// sub-model that reads the section). A file of an older version passes: its readers start what
// it lacks afresh, as before.
void RequireStateSection(DiagnosticsLog* log, const std::string& path, const std::string& section,
                         const std::string& reader);

// Fails with errc::StateContentMismatch: what, of section, cannot be read in the line of the
// file's current position of the state file at path.
[[noreturn]] void FailMalformedStateSection(DiagnosticsLog* log, const std::string& path,
                                            std::FILE* file, const std::string& section,
                                            const std::string& what);

// The per-cell part of a sub-model's section: per row "<row> <first> <last>" followed by
// perCell values for every cell first..last (full precision, nodata where a cell is not the
// writing process's own), so that a reader can take every process's file and find each cell's
// values in its owner's alone.
struct StateCellRow
{
    int r = 0, first = 0;
    std::vector<double> values; // perCell values per cell, cell after cell
};
// The rows of extents[firstRow..lastRow] that hold cells.
int CountStateCellRows(const RowExtent* extents, int firstRow, int lastRow);
// Writes those rows: value(r, c, k) is value k of a cell own(r, c) holds.
void WriteStateCellRows(std::FILE* file, const RowExtent* extents, int firstRow, int lastRow,
                        int perCell, double nodata, const std::function<bool(int, int)>& own,
                        const std::function<double(int, int, int)>& value);
// The same rows appended to text, character for character as WriteStateCellRows writes them.
void AppendStateCellRows(std::string& text, const RowExtent* extents, int firstRow, int lastRow,
                         int perCell, double nodata, const std::function<bool(int, int)>& own,
                         const std::function<double(int, int, int)>& value);
// Reads rows such rows of a grid of nrows x ncols. A row number or columns outside the grid
// fail naming "a row's number and columns", a missing value naming valueName (both
// FailMalformedStateSection); a value not finite fails with FailNonFiniteState ("<valueName>
// in section <section>"). check(r, c, v), when given, sees each value as it is read, while the
// file stands in its line.
std::vector<StateCellRow>
ReadStateCellRows(DiagnosticsLog* log, const std::string& path, std::FILE* file,
                  const std::string& section, int rows, int perCell, int nrows, int ncols,
                  const std::string& valueName,
                  const std::function<void(int, int, double)>& check = {});

// The soil model's section of the state file at path: the file opened for reading ("rt") and
// standing after "[unsatzon_model_v2]", or after "[unsatzon_model]" of an older file (INFORMATION
// entry first). Failures: the file cannot be opened, errc::StateFileOpen; neither section,
// errc::StateSectionMissing; both with the path.
struct SoilStateSection
{
    StateFileHandle file;
    bool olderForm = false;
};
SoilStateSection OpenSoilStateSection(DiagnosticsLog* log, const std::string& path);

// The writers of the state file at model end, in their order.
enum class StateWriter
{
    ChannelRouting,
    SoilModel,
    SurfaceRouting,
    Interception, // the canopy snow model's day of air temperatures
    Snow,
    Evapotranspiration, // the night-time sunshine memory; older files lack it
    Statistics,         // the statistics' open lines; older files lack them
    Contents,           // the list of what the state holds (first process); older files lack it
};
// Who writes at model end: a writer writes when its sub-model is active, its final output is on
// (and, for the snow model, when it kept a name). The channel routing is active only on the
// process that runs it.
struct StateWriterFlags
{
    bool routingActive = false;
    bool routingWrites = false;
    bool soilActive = false;
    bool soilWrites = false;
    bool surfaceRoutingWrites = false;
    bool snowWrites = false;
    bool evapotranspirationWrites = false;
    bool interceptionWrites = false;
    bool statisticsWrites = false;
    bool contentsWrites = false; // only into a file an earlier writer created
};
// Whether writer writes, and its open mode: the channel routing creates ("wt"); the soil model
// appends ("a") behind an active channel routing and creates ("w") otherwise; the surface
// routing appends behind an active channel routing or soil model; the interception, the snow
// model, the evapotranspiration, the statistics and the list of contents append.
bool StateWriterWrites(StateWriter writer, const StateWriterFlags& flags);
const char* StateOpenMode(StateWriter writer, const StateWriterFlags& flags);

// The assembly of one process's state file at model end. Not copyable; the temporary file is
// removed by the destructor when Finish was not reached.
class StateFileAssembly
{
  public:
    // The state file at path; a temporary file left by an earlier run that ended before its
    // rename is removed by the first section written. Finish appends record as the last
    // section.
    StateFileAssembly(DiagnosticsLog* log, std::string path, const StateWriterFlags& flags,
                      const StateFileRecord& record = StateFileRecord());
    ~StateFileAssembly();
    StateFileAssembly(const StateFileAssembly&) = delete;
    StateFileAssembly& operator=(const StateFileAssembly&) = delete;

    // Lets writer put its section into the temporary file, opened in the writer's mode, when the
    // flags say it writes and no earlier writer failed. A file that cannot be opened, written or
    // closed, or a writer that throws an error code, logs one FATAL entry with the path and loses
    // the state: no later writer runs.
    void Write(StateWriter writer, const std::function<void(std::FILE*)>& section);
    // After the last writer: appends the record and renames the temporary file onto the state
    // file (FATAL and a lost state when that fails); while the end state is staged
    // (core/gridio/endstate.h) the file stays under its temporary name, the staging's commit
    // puts it in place with the rest of the end state. A lost state removes the temporary file and
    // keeps an earlier state file as it was. Nothing written: nothing happens.
    void Finish();
    // Whether a writer or the rename failed.
    bool Lost() const { return lost_; }
    const std::string& Path() const { return path_; }
    const std::string& TemporaryPath() const { return temporary_; }

  private:
    void Lose(const std::string& what);

    DiagnosticsLog* log_ = nullptr; // borrowed
    std::string path_;
    std::string temporary_;
    StateWriterFlags flags_;
    StateFileRecord record_;
    bool started_ = false;  // the temporary file exists
    bool finished_ = false; // Finish ran
    bool lost_ = false;
};
