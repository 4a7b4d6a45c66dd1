#pragma once
// The grid pool: the shared medium through which all sub-models exchange grids.
//
// A producer allocates a grid over its band of rows, enters it once under a fixed identifier
// (modelobject::RegisterGrid) and overwrites its cells in place every step; consumers find it by
// identifier (modelobject::FindGrid, RequireGrid, RequireOneOf3Grids, RequireOneOf4Grids) and
// keep the entry's grid rows for the run. The identifier, not the file name, is the contract
// between subsystems. The look-ups, the registration and the release are operations of the pool
// (Find, Require, Register, Release); the model object's operations forward to them.
//
// Positions: entry 0 is never used; entries 1..999 hold grids; position 1000 reports a full
// pool. Entry 1 holds the zone grid, entry 2 the elevation model. Every look-up stops at the
// first free entry, so producers take the first free entry (FirstFreeEntry) and entries are
// released only at the end of the run.
//
// The pool is not locked: all registrations and look-ups happen on the main thread of each
// process, in the same order on every process, so an identifier has the same position
// everywhere. The driver creates the pool once per run and frees it after every object is gone.

#include "core/grid.h"
#include "core/model/cellweightruns.h"
#include "core/process/poolentries.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class DiagnosticsLog;
class memory_handling;

// The settings the configuration keeps for its standard grids in their pool entries. Their
// meaning and how they are read belong to the configuration; the pool only gives the defaults.
struct StandardGridSettings
{
    int readCode = 1; // 0 or below: the grid is created with defaultValue instead of read
    int fillCode = 0; // nodata treatment when read: 0 none, 1 from neighbours, 2 default
    double defaultValue = 0;
    int statisticCode = 0;
    std::optional<std::string> statisticFileName;
    int periodCount = -1; // -1: no periodic reading
    std::optional<std::string> periodLetters;
    int periodOffset = -1;
    std::optional<std::string> periodicFileName;
    bool persistent = true;
    int persistenceSteps = 0;
    int periodCounter = -1;
    int offsetCounter = 0;
    int lastDatePart = 9999;
    int spare = 9999;
    bool resetPending = false;
    Grid initialValues = nullptr; // owned by the configuration: copy for non-persistent grids
    int persistenceCounter = 0;
};

// One position of the pool. Texts marked "none" are std::nullopt. Grids marked borrowed belong to
// their producer; the companion grids (sum, minimum, maximum, vegetation) are owned by the entry:
// RegisterGrid allocates them with the registering object's matrix() and ReleaseGrid frees them.
// All grids cover rows firstRow..lastRow of this process, columns 1..ncols.
struct GridPoolEntry
{
    // Longest file name and output name, in characters.
    static constexpr std::size_t kMaxFileNameLength = 2400;
    // Longest identifier, in characters.
    static constexpr std::size_t kMaxIdentifierLength = 100;

    Grid grid = nullptr;        // borrowed; none for an entry that holds only a stack
    Grid sumGrid = nullptr;     // owned; accumulated sum or mean (WriteCode digit 2)
    Grid sumCount = nullptr;    // owned, with sumGrid; per cell the number of values summed
    Grid minimumGrid = nullptr; // owned; run minimum (digit 3)
    Grid maximumGrid = nullptr; // owned; run maximum (digit 3)
    Stack stack = nullptr;      // borrowed; a registered stack, or none
    int levelCount = 1;         // highest level index of the stack (levels 0..levelCount)

    std::optional<std::string> fileName; // the entry is free while it has none
    std::string sumName;                 // copies of the file name, one per companion grid
    std::string minimumName;
    std::string maximumName;
    std::optional<std::string> identifier; // the look-up key, case-sensitive

    int digit1 = 0;           // WriteCode mod 10: when the grid itself is written
    int digit2 = 0;           // (WriteCode mod 100) div 10: accumulated grid
    int minimumFlag = 0;      // from digit 3: 1 when the run minimum is kept
    int maximumFlag = 0;      // from digit 3: 1 when the run maximum is kept
    int extremesStarted = 0;  // 0 after registration; set by the first periodic output
    int companionsTaken = 0;  // 1: the owner's loop took this step's companions row by row
    int stackMirrorOff = 0;   // 0 lets the periodic output mirror level 1 of the stack
    double stepCounter = 1.0; // output calls since the last reset of the sum grid
    // The last output call's form: true when every process wrote its own cells (the sums are
    // then gathered to carry them into the state), false when the first process wrote its grid.
    bool outputDistributed = false;
    int digit4 = 0; // (WriteCode mod 10000) div 1000: vegetation-period statistic
    // A sum over the run (a tracer's budget grids, the aquifer's boundary sums) that its owner
    // writes with its grid code: no state, it starts afresh with every run, so the end state's
    // list leaves it out (core/gridio/statelist.h). Set by the owner after registering.
    bool runSum = false;

    Grid vegetationGrid = nullptr; // owned; vegetation-period accumulation (digit 4)
    std::string vegetationName;    // a copy of the file name
    int vegetationWriteFlag = 0;   // raised by the configuration, lowered by the periodic output
    int vegetationResetFlag = 0;
    Grid vegetationStart = nullptr;    // borrowed; looked up by the periodic output
    Grid vegetationStop = nullptr;     // borrowed
    Grid vegetationDuration = nullptr; // borrowed

    StandardGridSettings standard; // used only for the standard grids of the configuration

    std::optional<std::string> outputName; // names the grid's own output files
    int ownsOutputName = 0;                // 1 when RegisterGrid made the output name

    std::int64_t stampCounter = 0;              // further writes with the same date stamp
    std::array<std::int64_t, 5> lastStamp = {}; // year, month, day, hour, minute

    std::int64_t firstRow = 0; // band of rows the grid covers on this process
    std::int64_t lastRow = 0;

    // Used in entry 1 only: whether a standard grid "latitude" / "longitude" exists and where.
    bool hasLatitude = false;
    int latitudePosition = 0;
    bool hasLongitude = false;
    int longitudePosition = 0;
};

// What a registration enters into a pool entry (modelobject::RegisterGrid, GridPool::Register).
struct GridRegistration
{
    int index = 0;          // pool position 1..999; 1000 reports a full pool (code 12)
    std::string fileName;   // at most 2400 characters; also the output name of a new entry
    Grid grid = nullptr;    // borrowed; none for a stack-only entry
    Stack stack = nullptr;  // borrowed, or none
    int levelCount = 1;     // highest level index of the stack
    std::string identifier; // the look-up key, at most 100 characters
    // Digit 1 (mod 10): when the grid itself is written; digit 2: accumulated grid; digit 3:
    // 1 minimum, 2 maximum, 3 both; digit 4: vegetation-period sum (1) or mean (2).
    int writeCode = 0;
    int firstRow = 0; // band of rows the grid covers on this process
    int lastRow = 0;
};

class GridPool : public PoolEntries
{
  public:
    static constexpr int kFirstEntry = 1;
    static constexpr int kLastEntry = 999;
    // The position that reports a full pool.
    static constexpr int kFullPosition = 1000;

    // Entries 0..1000 with their defaults (level count 1, step counter 1.0, the defaults of the
    // standard-grid settings, everything else zero or none).
    GridPool();
    // The driver's way to make the pool: "FATAL: no free memory for creating grids ", code 1,
    // when it cannot be allocated.
    static std::unique_ptr<GridPool> Create(DiagnosticsLog& log);

    GridPoolEntry& operator[](int position) { return entries_[static_cast<std::size_t>(position)]; }
    const GridPoolEntry& operator[](int position) const
    {
        return entries_[static_cast<std::size_t>(position)];
    }
    // The first entry 1..999 without a file name, or kFullPosition when there is none; callers
    // that get kFullPosition fail with their own message.
    int FirstFreeEntry() const;
    // The entry as the exchange and the grid reader see it.
    PoolEntryView EntryView(int position) const override;

    // Optional look-up: position 1..999 of the first entry with the identifier, 0 when none.
    // Entry 1 is compared first; the scan ends at the first entry without a file name and,
    // unless includeEmpty, at the first entry without a grid.
    int Find(const std::string& identifier, bool includeEmpty) const;
    // The look-up of a required grid: the scan ends only at the first entry without an
    // identifier (an entry without a grid does not end it); 0 when none.
    int FindIdentifier(const std::string& identifier) const;
    // The position of the first of the alternatives that FindIdentifier finds, each searched
    // through the whole pool before the next, so an earlier one always wins. None found: one
    // FATAL entry naming them and requester (the object that needs them), code 33.
    int Require(const std::vector<std::string>& alternatives, DiagnosticsLog* log,
                const std::string& requester) const;
    // The failure of Require (also for an object without a pool).
    [[noreturn]] static void FailRequired(const std::vector<std::string>& alternatives,
                                          DiagnosticsLog* log, const std::string& requester);

    // Enters a grid and/or stack at registration.index as a fresh registration: names,
    // digits, band and the counters of the periodic output (step counter, extremes, date
    // stamps, vegetation look-ups) start over; companion grids that the WriteCode asks for are
    // allocated with allocator.matrix() over the band and ncols columns (those of an earlier
    // registration of the entry are freed first). The output name is set to the file name when
    // the entry has none. Failures (entry in log, then the code): position 1000 or another
    // position outside 1..999 (12), an entry that holds another grid or stack (12), a file name
    // or identifier over its limit (1402); requester
    // names the registering object in the messages.
    void Register(const GridRegistration& registration, memory_handling& allocator, int ncols,
                  int nrows, DiagnosticsLog* log, const std::string& requester);
    // Frees what the entry owns (companions with allocator.FreeMatrix, names, the output name
    // when Register made it) and marks it free. Positions outside 1..1000 and a second release
    // do nothing; the producer's grid and stack are not freed.
    void Release(int index, memory_handling& allocator, int ncols);

    // "RelCellArea" over every row as runs of equal weights, which the first process of a
    // distributed run keeps when it holds the grid itself over its band only (the
    // configuration sets it); the binary grid writer weighs the rows the grid does not hold
    // with it. None otherwise.
    void SetCellAreaRuns(std::unique_ptr<const CellWeightRuns> runs)
    {
        areaRuns_ = std::move(runs);
    }
    const CellWeightRuns* CellAreaRuns() const { return areaRuns_.get(); }

  private:
    void FreeCompanions(GridPoolEntry& entry, memory_handling& allocator, int ncols);

    std::vector<GridPoolEntry> entries_;
    std::unique_ptr<const CellWeightRuns> areaRuns_;
};
