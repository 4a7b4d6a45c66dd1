#pragma once
// Zonal statistics files: time series of zone means of one quantity, one line per output
// interval, with the mean of every zone (usually the sub-basins) and of the whole basin.
//
// Each step the owner calls ResetSums, adds every valid cell of its process with AddCellValue
// and ends the step with StoreStep, which sums the zone records over the processes into the
// first process, forms the means and, after the configured number of steps, appends one line to
// a buffer of about 2 MiB. The buffer goes to the file when it is full, when the owner flushes
// its output (FlushLines) and at the end (Finish). The file is open only while a header, a flush
// or the end is written.
//
// The header (WriteHeader) also enters the statistic into the StatisticRegistry, through which
// the external coupling finds the current zone values by name.
//
// File layout (tab-separated):
//   1  "YY" "MM" "DD" "HH" ["mm"], the zone codes in double quotes, "tot_average"
//   2  quantity "_submodel:" module
//   3  "--" four (five) times, the area share of each zone column (7 decimals), "1.0000"
//   4.. date ("%2ld" each), the zone means, the basin mean ("%.6g" for precision above 98,
//      else that many decimals)

#include "core/grid.h"
#include "core/process/zonerecord.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class DiagnosticsLog;

// ---------------------------------------------------------------------------------------------
// StatisticCode: an int given with each statistic. A code of 1000 or less means no statistic;
// otherwise mode = code div 1000 and steps per line = code mod 1000:
//   1 total only, averaged over the steps of a line    2 every zone and the total, averaged
//   3 total only, summed over the steps of a line      4 every zone and the total, summed
//   5 the listed zones and the total, averaged         6 the listed zones and the total, summed
// Modes above 6 write the total only and sum in time.
struct StatisticMode
{
    int mode;         // -1 for no statistic
    int stepsPerLine; // 0 when no line is ever due
};
StatisticMode DecodeStatisticCode(int statisticCode);

// ---------------------------------------------------------------------------------------------
// StatisticRegistry: the records through which the external coupling finds the statistics. The
// driver creates it (CreateStatisticRegistry) and hands it with kStatisticRegistryCapacity to
// every sub-model; WriteHeader fills the first free record. A record is free while its current
// values are null; the first free record ends the used ones. The arrays belong to the statistic
// and are indexed from 1 (1..valueCount - 1; 1 for a statistic of totals only); its Finish (or
// its destruction) clears the record again, so the registry must outlive the statistics.
struct StatisticRecord
{
    std::int64_t year, month, day, hour, minute; // last date of the statistic at its header
    std::int64_t valueCount;                     // n + 1 for n columns; 2 for totals only
    double* currentValues;                       // values of the last stored line, total last
    double* couplingSums;                        // added to by the external coupling
    double* areaShares;                          // area share per column; 1.0 for the total
    char* name;                                  // quantity "_submodel:" module
    std::int64_t* zoneCodes;                     // zone code per column; 0 for the total
};
static_assert(sizeof(StatisticRecord) == 11 * 8, "a registry record is eleven 8-byte words");

using StatisticRegistry = std::vector<StatisticRecord>;
inline constexpr int kStatisticRegistryCapacity = 200;
// kStatisticRegistryCapacity + 1 zeroed records: the last always stays free and ends the list.
StatisticRegistry CreateStatisticRegistry();

// ---------------------------------------------------------------------------------------------
// The writer of one statistics file.
//
// Virtual operations in their fixed order (subclasses append theirs): OpenFile, CloseFile,
// FlushLines, AddCellValue, ResetSums, StoreStep, WriteHeader, Finish.
//
// Calling order: construct; WriteHeader once; per step ResetSums, AddCellValue for every valid
// cell of the process, StoreStep; FlushLines whenever the owner flushes its output; Finish at
// the end, then delete. ResetSums, AddCellValue and StoreStep are called by the main thread
// outside parallel regions (the writer takes no lock). StoreStep with reduce > 0 is collective.
class zonalstatistic
{
  public:
    // status: 0 on success, 1 when a listed code has no zone or memory is short (the object is
    // then unusable; its owner ends the run with a code of its own).
    // weightGrid: optional second weighting of cells (rows 1..weightRows, columns
    // 1..weightColumns, of which the rows of the cells added must exist; cells at or below -9999
    // do not weight). Borrowed.
    // zones: the owner's ZoneRecord table, records 0..zoneCount. Borrowed; fields 0, 1 and 4 are
    // zeroed here.
    // fileName: the owner's file name; when outputDirectory is not empty and the name does not
    // begin with "/" or "~" it is completed in place to outputDirectory + fileName.
    // listedCodes: the output list, entries 1..listedCount, in ascending code order (used in
    // modes 5 and 6; the count is capped at zoneCount). Copied.
    // minuteColumn: the lines carry a fifth date column (minute).
    zonalstatistic(std::uint32_t& status, DiagnosticsLog& log, const double* const* weightGrid,
                   int weightRows, int weightColumns, ZoneRecord* zones, int zoneCount,
                   int statisticCode, int precision, std::string& fileName,
                   const std::string& outputDirectory, int listedCount, const int* listedCodes,
                   bool minuteColumn);
    virtual ~zonalstatistic();
    zonalstatistic(const zonalstatistic&) = delete;
    zonalstatistic& operator=(const zonalstatistic&) = delete;

    // Opens the file with mode "wt" (create anew) or "a+" (append); code 15 on failure.
    virtual void OpenFile(const char* mode);
    // Claims the file as this statistic's output before it is created: code
    // errc::OutputOverInput when the run reads it as input, errc::OutputSameFile when another
    // output is written into it (both named).
    void ClaimFile(const std::string& quantity, const std::string& module);
    // Closes the file; code 16 when a write or the close failed.
    virtual void CloseFile();
    // Appends the buffered lines to the file and empties the buffer (first process; the others
    // hold no lines). On failure the buffer keeps its lines.
    virtual void FlushLines();
    // The value written for a zone, and the basin, without weight in a line: 0 unless set. A
    // mean of what only some cells have (the snow's temperature: none without snow) writes the
    // missing value there, which no mean of real values can be taken for.
    void SetEmptyValue(double value) { emptyValue_ = value; }
    // Adds one cell of the process: zonePosition is the record index 1..zone count of the cell's
    // zone; weight is the cell's weight (e.g. its relative area).
    virtual void AddCellValue(int row, int column, int zonePosition, double value, double weight);
    // The same cell added to sums[0..2] (weight, weighted value, second weight) instead of its
    // zone record, with the same arithmetic: for sums taken per row on the threads, which
    // AddZoneSums then adds to the records in a fixed order. Any thread may call it.
    void AddCellToSums(double* sums, int row, int column, double value, double weight) const
    {
        sums[0] += weight;
        if (weightGrid_ && row >= 1 && row <= weightRows_ && column >= 1 &&
            column <= weightColumns_ && weightGrid_[row][column] > weightThreshold_)
        {
            const double g = weightGrid_[row][column];
            sums[1] += weight * value * g;
            sums[2] += weight * g;
        }
        else
        {
            sums[1] += weight * value;
            sums[2] += weight;
        }
    }
    // Adds sums[0..2] of AddCellToSums to the record of zonePosition (nothing when the statistic
    // writes nothing, as AddCellValue). Main thread, as AddCellValue.
    void AddZoneSums(int zonePosition, const double* sums)
    {
        if (!Writing())
            return;
        ZoneRecord& r = zones_[zonePosition];
        r.weightSum += sums[0];
        r.valueSum += sums[1];
        r.secondWeightSum += sums[2];
    }
    // Start of a step: zeroes the sums.
    virtual void ResetSums();
    // End of a step, with the date of its end. reduce > 0 sums the records over the processes
    // first (collective). Lines are formed and buffered on the first process only.
    virtual void StoreStep(std::int64_t year, std::int64_t month, std::int64_t day,
                           std::int64_t hour, std::int64_t minute, int reduce);
    // Creates the file with its three header lines (first process only) and enters the
    // statistic into the first free registry record among the first capacity ones. Returns that
    // record's position, -1 when nothing was entered.
    virtual int WriteHeader(const std::string& quantity, const std::string& module,
                            StatisticRegistry& registry, int capacity);
    // Writes the remaining lines, frees the buffers and clears the registry records of the
    // statistic. Nothing works afterwards.
    virtual void Finish();

    const std::string& FileName() const { return fileName_; }

    // A run that fails in a step keeps the lines of its complete steps only. The driver marks
    // the end of every complete step (MarkStepComplete); from the first mark on, a full buffer
    // writes only the lines buffered up to the last mark, and DropIncompleteLines drops the
    // lines buffered after it. Counting lines, not comparing dates: a spin-up repeats the
    // period's dates in the buffer. Main thread only.
    void MarkStepComplete();
    void DropIncompleteLines();
    // The statistics of this process that exist now, in the order they were made: a run that
    // fails writes their lines (ModellApplication). Main thread only.
    static std::vector<zonalstatistic*> Existing();

    // A line of more than one step that a run ends within: the steps of the line so far and the
    // sums carried over them. A later run from the run's state continues it, so that a split
    // neither drops the line nor writes one of another window. Only the first process forms
    // lines: elsewhere there are none.
    struct OpenWindow
    {
        std::string key; // the file name without the output directory
        int stepsPerLine = 0;
        int steps = 0;            // steps of the line so far (1 .. stepsPerLine - 1)
        std::vector<double> sums; // per record 0..zone count: value, weight, second weight
    };
    // The open windows of the existing statistics, in their order. Main thread only.
    static std::vector<OpenWindow> OpenWindows();
    // The state-file lines of windows (after the section line) and their reader: the windows of
    // the file at its position; fails with errc::StateContentMismatch naming path and the line
    // when they cannot be read.
    static void WriteWindows(std::FILE* file, const std::vector<OpenWindow>& windows);
    static std::vector<OpenWindow> ReadWindows(DiagnosticsLog& log, std::FILE* file,
                                               const std::string& path);
    // Continues w in the existing statistic of its key with the same steps per line and zone
    // count: false when there is none. Main thread only.
    static bool ContinueWindow(const OpenWindow& w);

  protected:
    struct LineDate
    {
        std::int64_t year, month, day, hour, minute;
    };

    // Writing: a statistic that is on and completely built (and not finished).
    bool Writing() const { return mode_ > 0 && activeFlag_ == 1; }
    bool AllZoneColumns() const { return mode_ == 2 || mode_ == 4; }
    bool ListedColumns() const { return mode_ == 5 || mode_ == 6; }
    bool AveragedInTime() const { return mode_ == 1 || mode_ == 2 || mode_ == 5; }
    // Number of entries of one line's value array (index 0 unused).
    int ValueArrayLength() const;
    // The buffered line being formed: starts a new line with the date.
    void BeginLine(const LineDate& date);
    // Appends the first count buffered lines to the file and removes them from the buffer.
    void WriteLines(std::size_t count);
    // At the end of a line: a full buffer writes its lines (those of complete steps once the
    // driver marks them).
    void FlushWhenFull();
    void AppendValue(double value);
    // Carried sums of multi-step lines: added to records first..zone count at a step's end
    // (all three fields when averaged in time, the value sum only when summed).
    void AddCarriedSums(int first);
    void TakeCarriedSums();
    void ClearCarriedSums();
    // Registry records of this statistic: entered by the header (with the statistic's last
    // date), cleared at the end.
    void Register(StatisticRecord& record, const LineDate& date, std::int64_t valueCount,
                  double* current, double* coupling, double* areas, char* name,
                  std::int64_t* codes);
    void ClearRegistryRecords();
    void ReleaseBuffers();
    // Record indices of the zone columns: every zone in modes 2 and 4, the listed zones (in list
    // order) in modes 5 and 6, none otherwise.
    std::vector<int> ZoneColumns() const;
    // The date columns of header lines 1 and 3 ("YY\tMM\tDD\tHH" or "--\t--\t--\t--", with the
    // minute column one more).
    void WriteHeaderDateColumns(bool names);
    // Header lines 1 to 3 with the given zone columns (record indices), lines 1 and 3 ended by
    // codeLineEnd and shareLineEnd: line 1 the date column names and the zone codes in double
    // quotes, line 2 quantity "_submodel:" module (also the statistic's name), line 3 the
    // empty date columns and the area shares (7 decimals) from shares (indexed by record), or
    // from the zone records when shares is null. Sets the code and the area share of every zone
    // column and zeroes its current value.
    void WriteZoneHeaderLines(const std::string& quantity, const std::string& module,
                              const std::vector<int>& columns, const double* shares,
                              const char* codeLineEnd, const char* shareLineEnd);

    std::uint32_t activeFlag_ = 0;
    bool minuteColumn_ = false;
    DiagnosticsLog& log_;
    ZoneRecord* zones_ = nullptr; // borrowed, records 0..zoneCount_

    // Line buffer: up to lineCapacity_ lines, each of ValueArrayLength() - 1 values.
    std::vector<LineDate> lineDates_;
    std::vector<double> lineValues_;
    LineDate lastDate_{};
    std::int64_t valueCount_ = 0;
    std::vector<double> currentValues_;   // 1-based, total last
    std::vector<double> couplingSums_;    // 1-based
    std::vector<double> areaShares_;      // 1-based
    std::vector<char> name_;              // 2400 bytes
    std::vector<std::int64_t> zoneCodes_; // 1-based
    std::int64_t lineCapacity_ = 0;
    // Buffered lines of complete steps (MarkStepComplete); -1 while no step was marked.
    std::int64_t completeLines_ = -1;
    std::int64_t valuesInLine_ = 0;

    const double* const* weightGrid_ = nullptr; // borrowed
    int weightRows_ = 0;
    int weightColumns_ = 0;
    double weightThreshold_ = kNodata;

    int zoneCount_ = 0;
    int precision_ = 0;
    int mode_ = 0;
    int stepsPerLine_ = 0;
    double emptyValue_ = 0.0;
    int listedCount_ = 0;
    std::vector<int> listedCodes_;     // 1-based
    std::vector<int> listedPositions_; // 1-based: record index of each listed code

    std::string fileName_;
    std::string outputDirectory_;
    std::FILE* file_ = nullptr;
    int stepCounter_ = 0; // steps since the last line

    // Sums carried between the steps of one line (records 0..zoneCount_), only with more than
    // one step per line.
    std::vector<double> carriedValueSums_;
    std::vector<double> carriedWeightSums_;
    std::vector<double> carriedSecondWeightSums_;

    StatisticRecord* registeredRecords_[2] = {nullptr, nullptr};

  private:
    // Construction steps, in the order the constructor takes them.
    // Copies the output list (entries 1..listedCount_).
    void CopyListedCodes(const int* listedCodes);
    // Puts the output directory before a relative file name, in fileName_ and in fileName.
    void CompleteFileName(std::string& fileName);
    // Finds the record of every listed code; logs the error and throws when a code has none.
    void LocateListedCodes();
    // Line capacity, values per line and the reserved line buffer.
    void SizeLineBuffer();
    // The zeroed value, coupling, area-share and code arrays, the name and the last date.
    void AllocateValueArrays();
    // Zeroes the sums of zone records 0..zoneCount_.
    void ZeroZoneSums();
    // The carried sums of lines of more than one step.
    void AllocateCarriedSums();
};

// Size of the line buffer of every statistic, in bytes.
inline constexpr std::int64_t kStatisticBufferBytes = 2097152;
