#pragma once
// modelobject: the base of the configuration (defaultini), the tracer table, the meteorological
// inputs, the precipitation correction and every sub-model (teilmodellklasse).
//
// It holds what all of them share: name, log, control file, model domain, dates, process number
// and count, the cell partition and the GridPool; and the operations all of them use: control-file
// scanning, the standard failure reports, a running statistic of values, linear interpolation,
// the end date, notes in the model log file, final-output switching and release. Grid-pool
// operations are in modelobject_pool.cpp; the grid and stack files, periodic output and the
// exchange between processes live in their own files.
//
// Virtual operations continue the order of memory_handling (slots 0..6) in this fixed order:
//   7 AppendModelLog, 8 SetEndTime, 9 SetReportInterval, 10 GetReportInterval,
//   11 GetTimeStepHours, 12 FindGrid, 13 RequireGrid, 14 RequireOneOf3Grids,
//   15 RequireOneOf4Grids, 16 ReportControlFileError, 17 ReportWriteError, 18 ReportReadError,
//   19 ReadControlValue, 20 ReadControlValuePair, 21 FindSection, 22 ResetStatistics,
//   23 AddToStatistics, 24 GetStatistics, 25 ReadStack, 26 ReadGrid, 27 WriteStack,
//   28 WriteGrid, 29 WriteMaskedGrid, 30 OutputStack, 31 OutputGrid, 32 RegisterGrid,
//   33 ReleaseGrid, 34 InterpolateLinear, 35 SetFinalOutput, 36 DeleteModule.
// New operations are appended. Only DeleteModule is overridden: every subclass that owns
// resources writes its final outputs (when the final-output flag is 1), frees what it owns and
// calls the base version last.
//
// Model objects are used by the main thread of their process, outside parallel regions; none of
// these operations takes a lock, and the running statistic and scratch buffers are per object.

#include "core/calendar/calendar.h"
#include "core/grid.h"
#include "core/gridio/gridreader.h"
#include "core/gridio/gridwrite.h"
#include "core/memory_handling.h"
#include "core/model/controlfile.h"
#include "core/model/gridpool.h"
#include "core/model/runningstatistic.h"
#include "core/process/exchange.h"
#include "core/process/partition.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

class DiagnosticsLog;
struct GridStatistics;
struct OutputMoments;
struct ZoneRecord;            // five float64 per zone (zonal statistics)
struct RegionRecord;          // one ranked region of the regional superposition (configuration)
class LanduseEntry;           // land-use table row
class SoilEntry;              // soil table row
class IrrigationEntry;        // irrigation table row
class MultilayerLanduseEntry; // multi-layer land-use table row
class NetcdfWriter;
class NetcdfReaderCache;

// ModelDomain (core/grid.h): the geometry of every grid of the run plus the band of rows this
// process holds. ControlTarget: core/model/controlfile.h.

// The form of a grid file written by modelobject::WriteGrid and WriteMaskedGrid: netcdf wins
// over text, text over the binary forms; doubleValues chooses 8-byte values in the binary and
// netCDF forms, else 4-byte ones. An object's own forms ("WriteAsciiGrids", "WriteDoubleGrids",
// "WriteNetcdfGrids") are modelobject::OutputForms().
struct GridWriteOptions
{
    bool text = false;
    bool doubleValues = false;
    bool netcdf = false;
};

// A date of the model time (the calendar's date: minute, hour, day, month, year). Dates are
// passed to SetEndTime as year, month, day, hour, minute.
using ModelDate = calendar::Date;

class modelobject : public memory_handling
{
  public:
    // Longest control-file line that the control-file readers take, in characters.
    static constexpr std::size_t kMaxLineLength = ControlFileScanner::kMaxLineLength;
    // Longest path (control-file name, directories, file names), in characters.
    static constexpr std::size_t kMaxPathLength = ::kMaxPathLength;

    // Minimal constructor: for objects that borrow no log and read no control file.
    modelobject();
    // Full constructor. Stores the log, the control-file name (a copy; at most 2400 characters),
    // the three output-form flags ("WriteAsciiGrids", "WriteDoubleGrids", "WriteNetcdfGrids"),
    // the input and output directories ("InitialStateDirectory", "DefaultOutputDirectory") and
    // the borrowed partition lists, and asks the process layer for the process number and
    // count. The two subclass settings are accepted for the callers that pass them and not kept
    // until a subclass reads them. The subclass sets the name, domain, dates, pool and partition
    // grids afterwards.
    modelobject(DiagnosticsLog* log, const std::string& controlFileName, bool textOutput,
                bool doubleOutput, bool netcdfOutput, const std::string& inputDirectory,
                const std::string& outputDirectory, const std::int64_t* cellCounts,
                const std::vector<ExchangeStrip>* sendStrips,
                const std::vector<ExchangeStrip>* receiveStrips, int subclassSetting,
                void* subclassPointer);
    // The same with the three output forms as one struct and no subclass settings.
    modelobject(DiagnosticsLog* log, const std::string& controlFileName,
                const GridWriteOptions& forms, const std::string& inputDirectory,
                const std::string& outputDirectory, const std::int64_t* cellCounts,
                const std::vector<ExchangeStrip>* sendStrips,
                const std::vector<ExchangeStrip>* receiveStrips)
        : modelobject(log, controlFileName, forms.text, forms.doubleValues, forms.netcdf,
                      inputDirectory, outputDirectory, cellCounts, sendStrips, receiveStrips, 0,
                      nullptr)
    {
    }
    ~modelobject() override;

    // --- slots 7..36 -------------------------------------------------------------------------

    // Appends one note to "modell_<process>.log" in the working directory: the local time as
    // the 24-character calendar text, a line break, ": ", the message and a line break. Only
    // the first process writes; a file that cannot be opened is silently skipped.
    virtual void AppendModelLog(const std::string& message);
    // Stores the end date and its minute index year x 535680 + month x 44640 + day x 1440 +
    // hour x 60 + minute (nominal years of 12 x 31 days).
    virtual void SetEndTime(std::int64_t year, std::int64_t month, std::int64_t day,
                            std::int64_t hour, std::int64_t minute);
    // Hours between progress lines of a sub-model; 1 means every step.
    virtual void SetReportInterval(int hours);
    virtual int GetReportInterval();
    // min_to_int_end in hours.
    virtual double GetTimeStepHours();

    // Grid pool look-ups (modelobject_pool.cpp). FindGrid: position 1..999 of the first entry
    // with the identifier, 0 when none; the scan ends at the first entry without a file name
    // and, unless includeEmpty, at the first entry without a grid. The Require forms scan until
    // the first entry without an identifier and fail with code 33 when nothing is found; the
    // alternatives are searched one after the other, so an earlier one always wins.
    virtual int FindGrid(const std::string& identifier, bool includeEmpty);
    virtual int RequireGrid(const std::string& identifier);
    virtual int RequireOneOf3Grids(const std::string& first, const std::string& second,
                                   const std::string& third);
    virtual int RequireOneOf4Grids(const std::string& first, const std::string& second,
                                   const std::string& third, const std::string& fourth);

    // "FATAL: error in control file, <a>; <b>not found!", code 17.
    [[noreturn]] virtual void ReportControlFileError(const std::string& a, const std::string& b);
    // "FATAL: write error <name> ! (<number>)", code 18; number identifies the call site.
    [[noreturn]] virtual void ReportWriteError(const std::string& name, int number);
    // "FATAL: read error <name> ! (<number>)", code 19.
    [[noreturn]] virtual void ReportReadError(const std::string& name, int number);

    // Control-file scanning: thin forwarders to ControlFileScanner (core/model/controlfile.h)
    // with the object's log and name; FindSection scans the object's control file.
    // Scans one item with format from the current position of stream, then skips the rest of
    // that line (its first kMaxLineLength characters are kept in lineBuffer), so the value is
    // the first item of its line and the rest is a free comment. Returns 1. When the item does
    // not convert: the entries "--> In .\n  Next line in Talvo control file: " and the next
    // token, then ReportControlFileError(description, name): code 17.
    virtual int ReadControlValue(std::FILE* stream, const char* format, ControlTarget target,
                                 const std::string& description, std::string& lineBuffer);
    // The same for a two-item format; both must convert (no diagnostic entries). Returns 2.
    virtual int ReadControlValuePair(std::FILE* stream, const char* format, ControlTarget first,
                                     ControlTarget second, const std::string& description,
                                     std::string& lineBuffer);
    // Positions the control file on the line after the line whose first token equals section
    // (given with its brackets, "[snow_model]"); case-sensitive, first occurrence. A header on
    // the last line of a file without a final line break is not found. Not found: with fatal,
    // ReportControlFileError(section, "(EOF)"), else false.
    virtual bool FindSection(const std::string& section, bool fatal);

    // Running statistic of the values a grid writer writes. Values count only when above
    // threshold + 1; the count is a sum of weights.
    virtual void ResetStatistics(double threshold);
    virtual void AddToStatistics(double value, double weight);
    // mean = sum / count (-9999 when count is 0); deviation = sqrt of the sample variance when
    // count > 2 (0 when rounding makes the variance negative), else -9999.
    virtual void GetStatistics(double& count, double& minimum, double& maximum, double& sum,
                               double& mean, double& deviation);

    // Grid and stack files and periodic output (their own files).
    // Reads a stack file (text, binary double or single, netCDF; name completed with the input
    // directory) into a new stack over this process's band (rows 1..nrows on the first process
    // with wholeOnFirst), owned by the caller (FreeMatrix3D). Returns the highest level index n
    // (levels 0..n). Collective (modelobject_stackread.cpp).
    virtual int ReadStack(const std::string& name, Stack& stack, bool wholeOnFirst);
    // Reads a grid file (text, binary double or single, netCDF "file<variable>step", GIF; name
    // completed with the input directory) into grid over the rows this process keeps: its band
    // (widened by one row each side with halo), all rows on the first process with
    // wholeOnFirst. With allocate a new grid (filled with nodata first, owned by the caller) is
    // returned in grid; without it the caller's grid is filled in place and stays the caller's.
    // fillCode 1 or 2 fills nodata holes of the zone grid (defaultValue, strict; holefill.h).
    // logFill logs the read. Collective unless local, with which the calling process reads
    // alone and keeps all rows (modelobject_read.cpp; the reader is core/gridio/gridreader.h).
    virtual void ReadGrid(const std::string& name, Grid& grid, int fillCode, bool allocate,
                          bool logFill, double defaultValue, bool strict, bool wholeOnFirst,
                          bool local, bool halo);
    // The same with named options: o.ReadGrid(name, g, {.fillCode = 1, .strict = true}).
    void ReadGrid(const std::string& name, Grid& grid, const GridReadOptions& options);
    // Grid and stack writers (modelobject_write.cpp, formats in core/gridio/gridwrite.h). The name is
    // completed with the output directory. netcdf wins over text, text over the binary forms;
    // doubleValues chooses 8-byte values in the binary and netCDF forms, else 4-byte ones.
    // SIGINT is ignored while they work and the driver's handler is re-armed after a success.
    // Failures: "error creating <path> for writing in text mode." / "... binary mode." (code
    // 26), "write error <path> ! (18)" (18), "error closing <path>" (27), the netCDF writer's
    // own failures (26); a completed path of more than 2400 characters (1402).
    //
    // WriteStack: levels is n, the highest level index. The text and netCDF forms are written by
    // the first process from the whole stack (callers gather first; the other processes return
    // at once); the binary form is collective: every process passes its band (row array over
    // rows 0..nrows) and writes its part of the file (StackFile::WriteBinary). Opening fails
    // with "error opening <path>" (26); a partition whose processes' cells are not one run each
    // in row order with code 18.
    virtual void WriteStack(const std::string& name, Stack stack, int levels, bool text,
                            bool doubleValues, bool netcdf);
    // WriteGrid: the grid (rows 1..nrows, missing rows as nodata) as it stands, written by the
    // first process only (callers gather first; the others return at once). Binary grids carry in header values 7..12 the running
    // statistic (threshold nodata) of the valid columns of each present row, each cell weighted
    // by "RelCellArea" when the object holds it (all columns with weight 1 in rows without
    // valid cells). A binary grid with a nodata value other than -9999 is written with a
    // WARNING entry: the grid reader will not recognise it.
    // Rows the grid does not hold (null row pointers, as outside the band of a process that
    // holds only its band) are written as missing rows.
    virtual void WriteGrid(const std::string& name, Grid grid, bool text, bool doubleValues,
                           bool netcdf);
    // WriteMaskedGrid: the same, but the cells of every present row outside its valid columns
    // are first set to nodata in the caller's grid, in every form (on every process, for the
    // rows it holds), so that one process writes the nodata a grid gathered from several holds.
    virtual void WriteMaskedGrid(const std::string& name, Grid grid, bool text, bool doubleValues,
                                 bool netcdf);
    // Periodic output (modelobject_output.cpp). Collective: every process calls them for the
    // same entry at the same step, after the grid's cells are computed.
    // OutputStack: writes the entry's stack as digit 1 of its WriteCode asks (1 every call,
    // 2 every call date-stamped, 3 at run end, 4 every day end, 5 every day end date-stamped;
    // 2 and 5 again under the file name at run end; other values never). Names are made from the
    // file name (GridOutputNames::StackStamped). The two flags are not used.
    virtual void OutputStack(int entry, bool distributed, bool holdBack);
    // OutputGrid: updates the entry's companions (sum or mean, minimum, maximum, vegetation
    // period) from the grid's valid cells and writes what falls due at the current date: the
    // grid itself by digit 1, the accumulated grid by digit 2, the extremes at run end, the
    // vegetation period when its write flag is up (see modelobject_output.cpp). distributed:
    // gather to the first process before writing and count only this process's cells (every
    // caller passes true); holdBack: accumulate, but write and reset no companion. An entry
    // outside 1..1000, without grid or with a WriteCode of only zeros does nothing. Fails with
    // code 33 when a vegetation start, stop or duration grid is missing; write failures are the
    // writers'.
    virtual void OutputGrid(int entry, bool distributed, bool holdBack);
    // For a grid whose value at the step's output is only part of what it took in the step (the
    // last of several sub-steps): adds to the companions that accumulate it over steps, its sum
    // or mean (digit 2) and its vegetation-period accumulation (digit 4, the cells inside the
    // period, as OutputGrid takes them), the rest of the step, extra(r, c), for every cell of
    // this process's rows that holds a value. Called before the step's OutputGrid, so that a
    // period ending with the step holds all of it. Minimum and maximum keep the grid's values.
    // Fails as OutputGrid does when a vegetation grid is missing.
    void AddWithinStep(int entry, const std::function<double(int r, int c)>& extra);
    // The files the periodic output of the entry writes under names without a date, completed
    // with the output directory: a grid's output name (digit 1 of 1..8), its ".filled" copy
    // (digit 1 of 8), its sum or mean over the run (digit 2 of 1 or 5), minimum and maximum; a
    // stack's file name (digit 1 of 1..5). Empty for a free entry or one that writes nothing.
    std::vector<std::string> UndatedOutputPaths(int entry) const;
    // The companions of OutputGrid (stack mirror, sum, extremes) taken row by row in the owner's
    // own loop over the rows first..last, for a grid whose rows are final when the loop leaves
    // them: TakeCompanionsInRows on the calling thread before the loop returns true when the
    // entry has companions and its band is first..last; then CompanionsRow(entry, r) for every
    // row (on any thread), and the step's OutputGrid(entry, true, ...) skips the pass of its own.
    // The same arithmetic per cell as that pass; distributed as every caller of OutputGrid.
    bool TakeCompanionsInRows(int entry, int first, int last);
    void CompanionsRow(int entry, int r) const;
    // The companions of the entries of the model's band (the first `count` of `entries`, up to
    // kMostTogether; entries <= 0 skipped) in one loop over the rows, for an owner that outputs
    // several grids in a row, final before the first of its OutputGrid calls: each entry's pass
    // alone holds too little work for the threads, their passes together do. The entries'
    // OutputGrid(entry, true, ...) then skip their own pass; an entry of another band keeps it.
    static constexpr int kMostTogether = 32;
    void TakeCompanionsTogether(const int* entries, int count);

    // Enters a grid and/or stack into pool position index (1..999), with its WriteCode and the
    // band of rows it covers; allocates the companion grids the code asks for (over the band,
    // the model's ncols). File names longer than 2400 and identifiers longer than 100
    // characters fail with code 1402; index 1000 with code 12. Digit 1 = 8 writes the grid at
    // once (OutputGrid(index, true, false)).
    // Registering an entry again starts it over as a fresh registration (GridPool::Register).
    virtual void RegisterGrid(int index, const std::string& fileName, Grid grid, Stack stack,
                              int levelCount, const std::string& identifier, int writeCode,
                              int firstRow, int lastRow);
    // Frees what the entry owns and marks it free. Positions outside 1..1000 and a second
    // release do nothing. The producer's grid and stack are not freed.
    virtual void ReleaseGrid(int index);

    // y1 when x2 = x1, else the straight line through (x1, y1) and (x2, y2) at x (extrapolates).
    virtual double InterpolateLinear(double x1, double y1, double x2, double y2, double x);
    // 1: DeleteModule overrides write their final outputs; 0: they do not.
    virtual void SetFinalOutput(int flag);
    // Base release: "DEBUG: deleting module <name>", frees the name and scratch texts and the
    // netCDF writer and reader cache. Overrides call it last.
    virtual void DeleteModule();

    // --- plain operations ---------------------------------------------------------------------

    // The named-field forms of WriteGrid, WriteMaskedGrid and RegisterGrid; they call the
    // virtual operations above.
    void WriteGrid(const std::string& name, Grid grid, const GridWriteOptions& options);
    void WriteMaskedGrid(const std::string& name, Grid grid, const GridWriteOptions& options);
    void RegisterGrid(const GridRegistration& registration);
    // The object's own output forms (doubles while a state is written, exactWrite_).
    GridWriteOptions OutputForms() const;
    // The significant digits of text grids and stacks: 17 while a state is written.
    int TextDigits() const { return exactWrite_ ? kExactTextDigits : kTextDigits; }

    // The source geometry of input grids of another geometry (meteorological input grids):
    // origin, cell size (9999: not set) and a borrowed resampling grid.
    void SetSourceGeometry(Grid grid, double xOrigin, double yOrigin, double cellSize);
    // The grid and stack reader: source geometry, GIF conversion, header of the last file read.
    const GridReader& Reader() const { return gridReader_; }

    // Minute index of a date in nominal years of 12 x 31 days and months of 31 days: minute +
    // 60 hour + 1440 day + 44640 month + 535680 year (the measure of the end index).
    static std::int64_t DateIndex(const ModelDate& date);

    const ModelDomain& Domain() const { return domain_; }
    void SetDomain(const ModelDomain& domain) { domain_ = domain; }
    GridPool* Pool() const { return pool_; }
    void SetPool(GridPool* pool) { pool_ = pool; }
    const RowExtent* RowExtents() const { return rowExtents_; }
    void SetRowExtents(const RowExtent* rowExtents) { rowExtents_ = rowExtents; }
    void SetShiftMinutes(double minutes);
    int FinalOutput() const { return finalOutput_; }
    std::int64_t EndIndex() const { return endIndex_; }
    const ModelDate& EndDate() const { return end_; }
    const std::string& ControlFileName() const { return controlFileName_; }

    // The cell partition (borrowed from the configuration). One process: no owner or
    // strip-list grid, empty strip lists.
    int ProcessNumber() const { return processNumber_; }
    int ProcessCount() const { return processCount_; }
    Grid OwnerGrid() const { return ownerGrid_; }         // rows of "MPIRegions"
    Grid StripListGrid() const { return stripListGrid_; } // rows of "MPIHelper"
    const std::int64_t* CellCounts() const { return cellCounts_; }
    const std::vector<ExchangeStrip>& SendStrips() const;
    const std::vector<ExchangeStrip>& ReceiveStrips() const;
    void SetOwnerGrid(Grid rows) { ownerGrid_ = rows; }
    void SetStripListGrid(Grid rows) { stripListGrid_ = rows; }
    // Binds the partition's grids from the pool where they are not bound yet: "MPIRegions" (the
    // process of every cell) and "MPIHelper" (the strip lists). Without them (one process, no
    // partition) they stay null and every valid cell is the object's own.
    void BindPartitionGrids();
    void SetCellCounts(const std::int64_t* counts) { cellCounts_ = counts; }
    void SetStrips(const std::vector<ExchangeStrip>* send,
                   const std::vector<ExchangeStrip>* receive);
    // The object's partition as the exchange reads it (refers to the borrowed grids and lists).
    Partition GetPartition() const;

    NetcdfWriter* Writer() const { return netcdfWriter_; }
    NetcdfReaderCache* ReaderCache() const { return netcdfReaderCache_; }

  protected:
    // Fails with code 1402 when text is longer than limit characters; what names the text.
    void CheckLength(const std::string& text, std::size_t limit, const std::string& what) const;
    // With more than one process, the text form of a distributed grid (stack null; masked as
    // WriteGathered's copy is) or stack (levels 0..levels) written by every process from its
    // own cells, byte for byte the file the first process writes from a gathered copy.
    // Collective; false (nothing written) with one process, without the owner grid or when the
    // partition does not give every process one run of cells.
    bool WriteTextByProcesses(const std::string& name, Grid grid, Stack stack, int levels,
                              bool masked);
    // The file a grid or stack of final path path is written under: while a state is written
    // (exactWrite_), the end state's temporary name (core/gridio/endstate.h), else path.
    std::string StateTarget(const std::string& path) const;
    // After the file of StateTarget(path) is complete and closed.
    void StateWritten(const std::string& path) const;

    int finalOutput_ = 0;
    double min_to_int_end_ = 0;       // shift of the step's date to its interval end, minutes
    double min_to_int_end_hours_ = 0; // the same in hours (GetTimeStepHours)
    // Days per month 1..12 (index 0 unused); February is set by the configuration's model time.
    std::array<int, 13> monthDays_ = calendar::MonthLengths(calendar::kCommonYear);
    std::string lineBuffer_;           // scratch line for reading the control file
    std::string controlFileName_;      // later the name of the ".intern" copy
    std::FILE* controlFile_ = nullptr; // opened and closed by the subclasses

    // Running statistic of the binary grid writer (ResetStatistics, AddToStatistics,
    // GetStatistics forward to it).
    RunningStatistic statistic_;

    ModelDomain domain_;
    Grid relCellArea_ = nullptr; // borrowed rows of "RelCellArea", or none

    // Grid and stack input: the source geometry of input grids of another geometry
    // (SetSourceGeometry; 9999 means not set), the GIF conversion coefficients and the header
    // buffer of the last grid or stack read (values 1..12).
    GridReader gridReader_;

    const RowExtent* rowExtents_ = nullptr; // rows 0..nrows: first and last valid column
    // Zone ranking (borrowed from the configuration, or the soil model's own).
    const int* zoneRank_ = nullptr;     // rank per zone code 0..maxZoneCode_
    ZoneRecord* zoneRecords_ = nullptr; // records 0..zoneCount_
    int zoneCount_ = 0;
    int maxZoneCode_ = 0;
    // Region ranking (borrowed from the configuration).
    const int* regionRank_ = nullptr;
    const RegionRecord* regionRecords_ = nullptr;
    int regionCount_ = 0;
    int maxRegionCode_ = 0;

    ModelDate current_; // date of the step in progress, set by the subclasses each step
    ModelDate end_;     // set by SetEndTime
    ModelDate start_;   // first date of the model time
    // Minutes of a nominal year (12 x 31 days), a nominal month (31 days), a day, an hour, a minute.
    static constexpr std::array<std::int64_t, 5> kDateWeights = {535680, 44640, 1440, 60, 1};
    std::int64_t endIndex_ = 0;

    // Grid output forms.
    bool writeAsciiGrids_ = false;
    bool writeDoubleGrids_ = false;
    bool writeNetcdfGrids_ = false;
    // Set while a grid or stack is written at the run end for a later run to continue from
    // (write code digit 1 of 3, or the run end's copy under the plain name): every digit is kept
    // whatever the forms ask (17 significant digits as text, doubles as binary or netCDF).
    bool exactWrite_ = false;
    // The pool entry whose grid or stack is written at the run end for a later run (digit 1 of
    // 3; 0: none): the end state's list names the file by its identifier
    // (core/gridio/statelist.h).
    int stateEntry_ = 0;
    std::string outputDirectory_; // "DefaultOutputDirectory"; a copy
    std::string inputDirectory_;  // "InitialStateDirectory"; a copy

    GridPool* pool_ = nullptr; // borrowed
    int timeStepMinutes_ = 0;  // the sub-model's time step in whole minutes

    // Parameter tables of the configuration (borrowed).
    LanduseEntry* landuseTable_ = nullptr;
    SoilEntry* soilTable_ = nullptr;
    IrrigationEntry* irrigationTable_ = nullptr;
    MultilayerLanduseEntry* multilayerTable_ = nullptr;

    // Cell partition (borrowed from the configuration).
    Grid ownerGrid_ = nullptr;     // rows of "MPIRegions": owner process of every valid cell
    Grid stripListGrid_ = nullptr; // rows of "MPIHelper": run lists of the rows
    int processNumber_ = 0;
    int processCount_ = 1;
    const std::int64_t* cellCounts_ = nullptr; // valid cells of each process 0..count-1
    const std::vector<ExchangeStrip>* sendStrips_ = nullptr;
    const std::vector<ExchangeStrip>* receiveStrips_ = nullptr;

    int reportInterval_ = 0;

    NetcdfWriter* netcdfWriter_ = nullptr;           // owned
    NetcdfReaderCache* netcdfReaderCache_ = nullptr; // owned

  private:
    void ReleaseNetcdf();
    // Grid and stack writers (modelobject_write.cpp). OutputPath: name completed with the
    // output directory; longer than kMaxPathLength characters fails with code 1402.
    std::string OutputPath(const std::string& name) const;
    // What the grid and stack reader borrows of this object for one read (modelobject_read.cpp).
    GridReadContext ReadContext(GridReadExchange* exchange);
    // What WriteGrid and WriteMaskedGrid do: the rows the grid holds, the others as missing.
    void WriteGridForm(const std::string& name, Grid grid, const GridWriteOptions& options,
                       bool masked);
    // The running statistic of a binary grid's cells (header values 7..12): the valid columns
    // of every present row, weighted by "RelCellArea" when the object holds it; all columns
    // with weight 1 in a row without valid columns.
    GridStatistics TakeWriteStatistics(Grid grid, const GridGeometry& geometry);
    // Pool forwarders' common steps (modelobject_pool.cpp).
    int RequireFromPool(const std::vector<std::string>& alternatives) const;
    void RegisterInPool(const GridRegistration& registration);
    // Periodic output helpers (modelobject_output.cpp).
    // Writes grid (the process's own rows) under name, and under again when given, on the
    // first process, gathered there first when distributed and more than one process runs;
    // masked: WriteMaskedGrid, else WriteGrid. Collective when gathering.
    void WriteGathered(int entry, const std::string& name, Grid grid, bool distributed, bool masked,
                       const std::string* again = nullptr);
    // Finishes, writes and resets the sum grid of an entry (digit 2).
    void WriteSum(int entry, const std::string& name, bool mean, bool distributed);
    void OutputVegetationPeriod(int entry, bool distributed);
    // The steps of OutputVegetationPeriod: the start, stop and duration grids of the entry's
    // land-use layer, looked up once; the write of the sum or mean at the write flag.
    void FindVegetationGrids(GridPoolEntry& entry);
    void WriteVegetationPeriod(int entry, bool distributed);
    // The steps of OutputGrid: one pass adding the step to the companions (stack mirror, sum,
    // extremes); the grid itself by digit 1; the accumulated grid by digit 2.
    void AccumulateCompanions(GridPoolEntry& entry, bool distributed);
    void AccumulateCompanionsRow(const GridPoolEntry& entry, int r, bool distributed) const;
    void WriteGridByDigit1(int entry, bool distributed, const OutputMoments& moments);
    void WriteAccumulated(int entry, bool distributed, const OutputMoments& moments);
};

// The exchange operations of core/process/exchange.h on a model object: each passes the object's
// partition, pool and log (GetPartition(), Pool(), Log()) and is collective as its other form.
void MPIScatterGrid(modelobject& object, int entry, Grid grid = nullptr);
void MPIScatterGridBytes(modelobject& object, int entry, const std::uint8_t* bytes,
                         Grid grid = nullptr);
void MPIGatherGrid(modelobject& object, int entry, Grid grid = nullptr);
Grid MPIGatherGridCopy(modelobject& object, int entry, Grid grid = nullptr);
bool MPIGatherGridInto(modelobject& object, int entry, Grid grid, Grid copy);
void MPIScatterStack(modelobject& object, int entry, Stack stack = nullptr, int levelCount = 0);
void MPIGatherStack(modelobject& object, int entry, Stack stack = nullptr);
Stack MPIGatherStackCopy(modelobject& object, int entry, Stack stack = nullptr);
void MPIExchangeGrid(modelobject& object, int entry, Grid grid = nullptr);
void MPIExchangeStack(modelobject& object, int entry, Stack stack = nullptr);
void MPIGatherMaskedCells(modelobject& object, int valueEntry, const std::vector<MaskedCell>& cells,
                          const std::int64_t* counts, Grid target = nullptr);
void MPIScatterMaskedCells(modelobject& object, int targetEntry,
                           const std::vector<MaskedCell>& cells, const std::int64_t* counts);
