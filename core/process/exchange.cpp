#include "core/process/exchange.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/memory_handling.h"
#include "core/process/idlework.h"
#include "core/process/parallel.h"
#include "core/process/transport.h"

#include <algorithm>
#include <string>
#include <vector>

namespace
{
constexpr int kFirstProcess = 0;

// What one exchange operation reads: the partition, the pool (for entries given without a grid
// or stack) and the log (failures and stack notes), with an allocator for the gathered copies.
class Scope
{
  public:
    Scope(const Partition& partition, const PoolEntries* pool, DiagnosticsLog* log)
        : partition_(partition), pool_(pool), allocator_(log)
    {
    }
    DiagnosticsLog* Log() const { return allocator_.Log(); }
    int ProcessNumber() const { return partition_.processNumber; }
    int ProcessCount() const { return partition_.processCount; }
    const ModelDomain& Domain() const { return partition_.domain; }
    const RowExtent* RowExtents() const { return partition_.rowExtents; }
    Grid OwnerGrid() const { return partition_.ownerGrid; }
    Grid StripListGrid() const { return partition_.stripListGrid; }
    const std::vector<ExchangeStrip>& SendStrips() const { return partition_.SendStrips(); }
    const std::vector<ExchangeStrip>& ReceiveStrips() const { return partition_.ReceiveStrips(); }
    // The entry at position, as the pool gives it.
    PoolEntryView Entry(int position) const { return pool_->EntryView(position); }
    // Grids and stacks made here are freed by the caller with FreeMatrix / FreeMatrix3D of any
    // memory_handling: they carry their own blocks.
    memory_handling& Allocator() const { return allocator_; }

  private:
    const Partition& partition_;
    const PoolEntries* pool_;
    mutable memory_handling allocator_;
};

// A grid or a stack seen as rows of cells of cellValues doubles each; the cells of a row lie
// next to each other, so a run of cells is one contiguous block.
struct Field
{
    Grid grid = nullptr;
    Stack stack = nullptr;
    // Or, on the first process of a scatter only: one byte per cell, bytes[r * byteStride + c],
    // packed as doubles.
    const std::uint8_t* bytes = nullptr;
    std::size_t byteStride = 0;
    std::size_t cellValues = 1; // doubles per cell: 1 for a grid, levels + 1 for a stack

    double* At(int row, int column) const { return grid ? grid[row] + column : stack[row][column]; }
    std::size_t Bytes(int cells) const
    {
        return static_cast<std::size_t>(cells) * cellValues * sizeof(double);
    }
};

Field GridField(Grid grid)
{
    Field f;
    f.grid = grid;
    return f;
}

Field ByteField(const std::uint8_t* bytes, int ncols)
{
    Field f;
    f.bytes = bytes;
    f.byteStride = static_cast<std::size_t>(ncols) + 1;
    return f;
}

Field StackField(Stack stack, int levelCount)
{
    Field f;
    f.stack = stack;
    f.cellValues = static_cast<std::size_t>(levelCount) + 1;
    return f;
}

// The two texts of code 120: the stack gathers put the row in parentheses.
enum class OverflowText
{
    Plain,
    Parenthesised
};

[[noreturn]] void StripListOverflow(const Scope& object, int row, OverflowText text)
{
    const std::string r = std::to_string(row);
    Fail(object.Log(), errc::StripListOverflow,
         text == OverflowText::Plain
             ? "MPI-Regions: to much strips to be stored in a grid row in row " + r
             : "MPI-Regions: to much strips to be stored in a grid row (in row " + r + ")");
}

// Nothing moves with one process or without the partition grids.
bool Inactive(const Scope& object)
{
    return object.ProcessCount() <= 1 || !object.OwnerGrid() || !object.StripListGrid();
}

// Tags are row numbers (and process numbers for the masked cells). Checked on first use and
// again only when a larger grid comes along; every process finds the same answer, so a failure
// leaves nobody waiting.
void CheckTags(const Scope& object)
{
    static long checked = -1; // largest tag found to fit so far (main thread only)
    const long largest =
        std::max<long>(object.Domain().nrows, static_cast<long>(object.ProcessCount()) - 1);
    if (largest <= checked)
        return;
    CheckMessageTags(object.Log(), largest, transport::MaxTag());
    checked = largest;
}

// First row of this process's band (a process without cells has none).
int FirstBandRow(const Scope& object)
{
    return std::max(1, object.Domain().firstRow);
}

// Walks the run list of row r on the first process: visit(owner, firstColumn, length) for every
// run from the row's first valid column on. A row without valid cells has no runs.
template <class Visit>
void WalkRunsOfRow(const Scope& object, int r, OverflowText text, Visit&& visit)
{
    const int ncols = object.Domain().ncols;
    int column = object.RowExtents()[r].first;
    if (column <= 0)
        return;
    const double* list = object.StripListGrid()[r];
    // The runs cover the row up to its last column; a length of 0 or less ends a shorter list.
    for (int i = 1; column <= ncols; i += 2)
    {
        if (i + 1 > ncols)
            StripListOverflow(object, r, text);
        const int length = static_cast<int>(list[i + 1]);
        if (length <= 0)
            return;
        if (length > ncols - column + 1)
            StripListOverflow(object, r, text);
        visit(static_cast<int>(list[i]), column, length);
        column += length;
    }
}

// Walks the own runs of row r on every other process: visit(firstColumn, length).
template <class Visit>
void WalkOwnRuns(const Scope& object, int r, OverflowText text, Visit&& visit)
{
    const int ncols = object.Domain().ncols;
    const double* list = object.StripListGrid()[r];
    for (int i = 1;; i += 2)
    {
        if (i > ncols)
            StripListOverflow(object, r, text);
        const int first = static_cast<int>(list[i]);
        if (first <= 0)
            return;
        if (i + 1 > ncols)
            StripListOverflow(object, r, text);
        const int length = static_cast<int>(list[i + 1]);
        if (length <= 0 || length > ncols - first + 1)
            StripListOverflow(object, r, text);
        visit(first, length);
        // A run that reaches the row's last column ends the list: no further run can follow,
        // and its row may have no room left for the terminating pair.
        if (first + length - 1 == ncols)
            return;
    }
}

// A row's whole list is checked before any of its runs moves, so that a list that does not fit
// fails before the row's first message (the second walk repeats a few comparisons).
template <class Visit>
void ForEachRunOfRow(const Scope& object, int r, OverflowText text, Visit&& visit)
{
    WalkRunsOfRow(object, r, text, [](int, int, int) {});
    WalkRunsOfRow(object, r, text, visit);
}

template <class Visit>
void ForEachOwnRun(const Scope& object, int r, OverflowText text, Visit&& visit)
{
    WalkOwnRuns(object, r, text, [](int, int) {});
    WalkOwnRuns(object, r, text, visit);
}

// Which way values move between the first process and the owners of the cells.
enum class Direction
{
    ToOwners, // scatters: the first process sends, the owners receive
    ToFirst,  // gathers: the owners send, the first process receives
};

// One run of cells of a process: its row, first column and number of cells.
struct Run
{
    int row;
    int column;
    int length;
};

// The runs of the scatters and gathers, kept between calls so that they allocate only while
// they grow: per process its runs in row order (the first process lists those of every other
// process, the others their own), and the bytes of one message. Main thread only.
struct RunScratch
{
    std::vector<std::vector<Run>> runs;
    std::vector<double> buffer;
};

RunScratch& Runs()
{
    static RunScratch scratch;
    return scratch;
}

// Bytes above which the runs of a process go in a further message. A message of many runs costs
// one hand-shake instead of one per run (a row's run is often beyond the eager limit of the
// shared-memory transport, so that every run waited for its receiver to be scheduled); the bound
// keeps the buffer of the first process small however large the grid or stack.
constexpr std::size_t kMessageBytes = std::size_t(1) << 20;

// Runs messages of the runs of one process: each message takes whole runs in their order, as
// many as fit kMessageBytes (a longer run goes alone); move(runs, count, bytes) moves one. Both
// ends walk the same runs, so they cut the same messages.
template <class Move>
void ForEachMessage(const Field& field, const std::vector<Run>& runs, Move&& move)
{
    std::size_t i = 0;
    while (i < runs.size())
    {
        std::size_t bytes = field.Bytes(runs[i].length);
        std::size_t j = i + 1;
        while (j < runs.size() && bytes + field.Bytes(runs[j].length) <= kMessageBytes)
            bytes += field.Bytes(runs[j++].length);
        move(&runs[i], j - i, bytes);
        i = j;
    }
}

// Copies the cells of count runs of field into buffer (pack) or back (unpack).
void Pack(const Field& field, const Run* runs, std::size_t count, double* buffer)
{
    for (std::size_t k = 0; k < count; ++k)
    {
        const std::size_t values = field.Bytes(runs[k].length) / sizeof(double);
        if (field.bytes)
            std::copy_n(field.bytes + static_cast<std::size_t>(runs[k].row) * field.byteStride +
                            static_cast<std::size_t>(runs[k].column),
                        values, buffer);
        else
            std::copy_n(field.At(runs[k].row, runs[k].column), values, buffer);
        buffer += values;
    }
}

void Unpack(const Field& field, const Run* runs, std::size_t count, const double* buffer)
{
    for (std::size_t k = 0; k < count; ++k)
    {
        const std::size_t values = field.Bytes(runs[k].length) / sizeof(double);
        std::copy_n(buffer, values, field.At(runs[k].row, runs[k].column));
        buffer += values;
    }
}

// Moves every run of another process between the first process's field (first) and the owner's
// field (own). The runs of one process travel in row order, many to a message (ForEachMessage),
// each message tagged with the row of its first run; the first process serves the processes one
// after the other. Every run list is checked before the first message, so that a list that does
// not fit fails with nothing in flight.
void MoveRuns(const Scope& object, const Field& first, const Field& own, Direction direction,
              OverflowText text)
{
    const ModelDomain& d = object.Domain();
    const bool toOwners = direction == Direction::ToOwners;
    RunScratch& s = Runs();
    s.runs.resize(static_cast<std::size_t>(object.ProcessCount()));
    for (std::vector<Run>& runs : s.runs)
        runs.clear();
    std::vector<double>& buffer = s.buffer;
    auto reserve = [&](std::size_t bytes)
    {
        if (buffer.size() * sizeof(double) < bytes)
            buffer.resize(bytes / sizeof(double));
    };
    if (object.ProcessNumber() == kFirstProcess)
    {
        for (int r = 1; r <= d.nrows; ++r)
            ForEachRunOfRow(
                object, r, text,
                [&](int owner, int column, int length)
                {
                    if (owner > kFirstProcess && owner < object.ProcessCount())
                        s.runs[static_cast<std::size_t>(owner)].push_back(Run{r, column, length});
                });
        for (int owner = kFirstProcess + 1; owner < object.ProcessCount(); ++owner)
            ForEachMessage(first, s.runs[static_cast<std::size_t>(owner)],
                           [&](const Run* runs, std::size_t count, std::size_t bytes)
                           {
                               reserve(bytes);
                               if (toOwners)
                               {
                                   Pack(first, runs, count, buffer.data());
                                   transport::Send(buffer.data(), bytes, owner, runs->row);
                               }
                               else
                               {
                                   transport::Recv(buffer.data(), bytes, owner, runs->row);
                                   Unpack(first, runs, count, buffer.data());
                               }
                           });
        return;
    }
    std::vector<Run>& mine = s.runs[static_cast<std::size_t>(object.ProcessNumber())];
    for (int r = FirstBandRow(object); r <= d.lastRow; ++r)
        ForEachOwnRun(object, r, text,
                      [&](int column, int length) {
                          mine.push_back(Run{r, column, length});
                      });
    ForEachMessage(own, mine,
                   [&](const Run* runs, std::size_t count, std::size_t bytes)
                   {
                       reserve(bytes);
                       if (toOwners)
                       {
                           transport::Recv(buffer.data(), bytes, kFirstProcess, runs->row);
                           Unpack(own, runs, count, buffer.data());
                       }
                       else
                       {
                           Pack(own, runs, count, buffer.data());
                           transport::Send(buffer.data(), bytes, kFirstProcess, runs->row);
                       }
                   });
}

Grid GridOf(const Scope& object, int entry, Grid grid)
{
    return grid ? grid : object.Entry(entry).grid;
}

Stack StackOf(const Scope& object, int entry, Stack stack)
{
    return stack ? stack : object.Entry(entry).stack;
}

// Writes "<what> stack <identifier> for mpi-rank <process>" (no level prefix).
void LogStack(const Scope& object, const char* what, int entry)
{
    if (!object.Log())
        return;
    const PoolEntryView e = object.Entry(entry);
    *object.Log() << what << " stack " << (e.identifier ? *e.identifier : std::string())
                  << " for mpi-rank " << object.ProcessNumber() << kEndEntry;
}

// The requests of one halo exchange; kept between calls so that their storage is reused.
transport::RequestList& HaloRequests()
{
    static transport::RequestList requests;
    return requests;
}

// --- masked cells -----------------------------------------------------------------------------

// Buffers of the masked-cell operations, kept between calls (they are called every step with the
// same cells), so that they allocate only while they grow. Main thread only.
struct MaskedScratch
{
    std::vector<std::int64_t> rowCounts; // masked cells per row (ListMaskedCells)
    std::vector<std::int64_t> rowSlots;  // the first slot of each row's cells (ListMaskedCells)
    std::vector<MaskedCell> cells;       // the masked cells in row order (ListMaskedCells)
    std::vector<double> values;          // message values of all processes, one after the other
    std::vector<std::int64_t> start;     // per process: its first value in values
    std::vector<std::int64_t> found;     // per process: masked cells found, then the running slot
};

MaskedScratch& Masked()
{
    static MaskedScratch scratch;
    return scratch;
}

// Collects the masked cells of rows first..last (inside each row's extent, mask above the nodata
// value, owned by a process) in row order and columns left to right; with onlyOwner >= 0 only
// the cells of that process. Two passes of ForEachRow: count per row, then fill the rows that
// hold masked cells (a lake's few rows: the first process scans every row of the grid, and the
// second pass would read them all again for nothing).
const std::vector<MaskedCell>& CollectMaskedCells(const Scope& object, Grid mask, int first,
                                                  int last, int onlyOwner)
{
    MaskedScratch& s = Masked();
    s.cells.clear();
    if (last < first)
        return s.cells;
    const RowExtent* extents = object.RowExtents();
    const Grid owners = object.OwnerGrid();
    const double nodata = object.Domain().nodata;
    auto ownerOf = [&](int r, int c) { return static_cast<int>(owners[r][c]); };
    // Cells outside the zone grid have a negative owner (the nodata value).
    auto isMasked = [&](int r, int c)
    {
        if (!(mask[r][c] > nodata))
            return false;
        return onlyOwner < 0 ? ownerOf(r, c) >= 0 : ownerOf(r, c) == onlyOwner;
    };
    const std::size_t rows = static_cast<std::size_t>(last - first + 1);
    s.rowCounts.assign(rows, 0);
    ForEachRow(first, last,
               [&](int r)
               {
                   const RowExtent& e = extents[r];
                   if (e.first <= 0)
                       return;
                   std::int64_t n = 0;
                   for (int c = e.first; c <= e.last; ++c)
                       n += isMasked(r, c) ? 1 : 0;
                   s.rowCounts[static_cast<std::size_t>(r - first)] = n;
               });
    std::int64_t total = 0;
    s.rowSlots.resize(rows);
    for (std::size_t k = 0; k < rows; ++k)
    {
        s.rowSlots[k] = total;
        total += s.rowCounts[k];
    }
    s.cells.resize(static_cast<std::size_t>(total));
    ForEachRow(first, last,
               [&](int r)
               {
                   const std::size_t k = static_cast<std::size_t>(r - first);
                   const RowExtent& e = extents[r];
                   if (e.first <= 0 || s.rowCounts[k] == 0)
                       return;
                   std::size_t slot = static_cast<std::size_t>(s.rowSlots[k]);
                   for (int c = e.first; c <= e.last; ++c)
                       if (isMasked(r, c))
                           s.cells[slot++] = MaskedCell{r, c, ownerOf(r, c)};
               });
    return s.cells;
}

// Number of values process p exchanges (counts[p], none when negative).
std::size_t CountOf(const std::int64_t* counts, int p)
{
    return counts[p] > 0 ? static_cast<std::size_t>(counts[p]) : 0;
}

// First process: lays the message values of processes 1..count-1 out one after the other, and
// counts the masked cells of each process in cells. Returns the first process whose count differs
// from counts, or 0 when all agree.
int LayOutMaskedValues(const Scope& object, const std::vector<MaskedCell>& cells,
                       const std::int64_t* counts)
{
    MaskedScratch& s = Masked();
    const int processes = object.ProcessCount();
    s.start.assign(static_cast<std::size_t>(processes) + 1, 0);
    s.found.assign(static_cast<std::size_t>(processes), 0);
    for (int p = 1; p < processes; ++p)
        s.start[static_cast<std::size_t>(p) + 1] =
            s.start[static_cast<std::size_t>(p)] + static_cast<std::int64_t>(CountOf(counts, p));
    // One spare value, so that the buffer exists even when nobody has masked cells.
    s.values.resize(static_cast<std::size_t>(s.start[static_cast<std::size_t>(processes)]) + 1);
    for (const MaskedCell& cell : cells)
        if (cell.owner < processes)
            ++s.found[static_cast<std::size_t>(cell.owner)];
    int mismatch = 0;
    for (int p = processes - 1; p >= 1; --p)
        if (s.found[static_cast<std::size_t>(p)] != counts[p])
            mismatch = p;
    for (int p = 1; p < processes; ++p)
        s.found[static_cast<std::size_t>(p)] = s.start[static_cast<std::size_t>(p)];
    return mismatch;
}

// First process: one message per other process p with masked cells, its values as laid out by
// LayOutMaskedValues (tag: p), all received (ToFirst) or all sent (ToOwners) at once, then one
// wait. A process without masked cells (by counts, which every process holds alike) takes part
// in no message, so that it does not wait for the first process (nor the first for it).
void TransferMaskedValues(const Scope& object, const std::int64_t* counts, Direction direction)
{
    MaskedScratch& s = Masked();
    transport::RequestList& requests = HaloRequests();
    for (int p = 1; p < object.ProcessCount(); ++p)
    {
        double* values = s.values.data() + s.start[static_cast<std::size_t>(p)];
        const std::size_t bytes = CountOf(counts, p) * sizeof(double);
        if (bytes == 0)
            continue;
        if (direction == Direction::ToFirst)
            transport::Irecv(values, bytes, p, p, requests);
        else
            transport::Isend(values, bytes, p, p, requests);
    }
    transport::WaitAll(requests);
}

// Code 122 unless the cells of process p among cells (all masked cells on the first process,
// the own ones on every other) are as many as counts[p] gives.
void CheckMaskedCount(const Scope& object, const char* operation, int p,
                      const std::vector<MaskedCell>& cells, const std::int64_t* counts)
{
    const std::int64_t found = std::count_if(cells.begin(), cells.end(),
                                             [p](const MaskedCell& c) { return c.owner == p; });
    if (found != counts[p])
        Fail(object.Log(), errc::MaskedCellCount,
             std::string(operation) + ": process " + std::to_string(p) + " owns " +
                 std::to_string(found) + " masked cells, but the counts give " +
                 std::to_string(counts[p]));
}
} // namespace

void CheckMessageTags(DiagnosticsLog* log, long largestTag, long tagLimit)
{
    if (largestTag <= tagLimit)
        return;
    const std::string message =
        "the exchange between processes tags its messages with row and process numbers up to " +
        std::to_string(largestTag) + ", but the message-passing library accepts tags only up to " +
        std::to_string(tagLimit);
    Fail(log, errc::MessageTagLimit, message);
}

void MPIScatterGrid(const Partition& partition, const PoolEntries* pool, DiagnosticsLog* log,
                    int entry, Grid grid)
{
    const Scope object(partition, pool, log);
    if (Inactive(object))
        return;
    CheckTags(object);
    const Field field = GridField(GridOf(object, entry, grid));
    MoveRuns(object, field, field, Direction::ToOwners, OverflowText::Plain);
}

void MPIScatterGridBytes(const Partition& partition, const PoolEntries* pool, DiagnosticsLog* log,
                         int entry, const std::uint8_t* bytes, Grid grid)
{
    const Scope object(partition, pool, log);
    if (Inactive(object))
        return;
    CheckTags(object);
    const bool first = object.ProcessNumber() == kFirstProcess;
    const Field field =
        first ? ByteField(bytes, object.Domain().ncols) : GridField(GridOf(object, entry, grid));
    MoveRuns(object, field, field, Direction::ToOwners, OverflowText::Plain);
}

void MPIGatherGrid(const Partition& partition, const PoolEntries* pool, DiagnosticsLog* log,
                   int entry, Grid grid)
{
    const Scope object(partition, pool, log);
    if (Inactive(object))
        return;
    CheckTags(object);
    const Field field = GridField(GridOf(object, entry, grid));
    MoveRuns(object, field, field, Direction::ToFirst, OverflowText::Plain);
}

namespace
{
// The gather of MPIGatherGridCopy into copy (the first process's; none elsewhere).
void GatherIntoCopy(const Scope& object, int entry, Grid grid, Grid copy)
{
    CheckTags(object);
    grid = GridOf(object, entry, grid);
    const ModelDomain& d = object.Domain();
    if (object.ProcessNumber() == kFirstProcess)
    {
        const Grid owners = object.OwnerGrid();
        ForEachRow(1, d.nrows,
                   [&](int r)
                   {
                       for (int c = 1; c <= d.ncols; ++c)
                           copy[r][c] = owners[r][c] == kFirstProcess ? grid[r][c] : d.nodata;
                   });
    }
    MoveRuns(object, GridField(copy), GridField(grid), Direction::ToFirst, OverflowText::Plain);
}
} // namespace

Grid MPIGatherGridCopy(const Partition& partition, const PoolEntries* pool, DiagnosticsLog* log,
                       int entry, Grid grid)
{
    const Scope object(partition, pool, log);
    if (Inactive(object))
        return nullptr;
    const ModelDomain& d = object.Domain();
    OwnedGrid owned(object.Allocator()); // freed if the gather fails
    if (object.ProcessNumber() == kFirstProcess)
        owned.Allocate(1, d.nrows, d.ncols, d.nrows);
    GatherIntoCopy(object, entry, grid, owned.Get());
    return owned.Release();
}

bool MPIGatherGridInto(const Partition& partition, const PoolEntries* pool, DiagnosticsLog* log,
                       int entry, Grid grid, Grid copy)
{
    const Scope object(partition, pool, log);
    if (Inactive(object))
        return false;
    GatherIntoCopy(object, entry, grid, copy);
    return true;
}

void MPIScatterStack(const Partition& partition, const PoolEntries* pool, DiagnosticsLog* log,
                     int entry, Stack stack, int levelCount)
{
    const Scope object(partition, pool, log);
    if (Inactive(object))
        return;
    if (entry > 0)
    {
        levelCount = object.Entry(entry).levelCount;
        LogStack(object, "re-distributing", entry);
    }
    else if (levelCount <= 0)
    {
        Fail(object.Log(), errc::StackScatterNoLevels,
             "no level-count given as (optional) parameter to MPIScatterStack. Please report to "
             "the author.");
    }
    CheckTags(object);
    const Field field = StackField(StackOf(object, entry, stack), levelCount);
    MoveRuns(object, field, field, Direction::ToOwners, OverflowText::Plain);
}

void MPIGatherStack(const Partition& partition, const PoolEntries* pool, DiagnosticsLog* log,
                    int entry, Stack stack)
{
    const Scope object(partition, pool, log);
    if (Inactive(object))
        return;
    CheckTags(object);
    const int levelCount = object.Entry(entry).levelCount;
    LogStack(object, "synchronising", entry);
    const Field field = StackField(StackOf(object, entry, stack), levelCount);
    MoveRuns(object, field, field, Direction::ToFirst, OverflowText::Parenthesised);
}

Stack MPIGatherStackCopy(const Partition& partition, const PoolEntries* pool, DiagnosticsLog* log,
                         int entry, Stack stack)
{
    const Scope object(partition, pool, log);
    if (Inactive(object))
        return nullptr;
    CheckTags(object);
    const int levelCount = object.Entry(entry).levelCount;
    LogStack(object, "synchronising", entry);
    stack = StackOf(object, entry, stack);
    const ModelDomain& d = object.Domain();
    OwnedStack owned(object.Allocator()); // freed if the gather fails
    if (object.ProcessNumber() == kFirstProcess)
    {
        const Stack copy = owned.Allocate(1, d.nrows, d.ncols, levelCount, d.nrows);
        const Grid owners = object.OwnerGrid();
        ForEachRow(1, d.nrows,
                   [&](int r)
                   {
                       for (int c = 1; c <= d.ncols; ++c)
                       {
                           const bool own = owners[r][c] == kFirstProcess;
                           for (int l = 0; l <= levelCount; ++l)
                               copy[r][c][l] = own ? stack[r][c][l] : d.nodata;
                       }
                   });
    }
    MoveRuns(object, StackField(owned.Get(), levelCount), StackField(stack, levelCount),
             Direction::ToFirst, OverflowText::Parenthesised);
    return owned.Release();
}

void MPIExchangeGrid(const Partition& partition, const PoolEntries* pool, DiagnosticsLog* log,
                     int entry, Grid grid)
{
    const Scope object(partition, pool, log);
    if (entry < 0)
        return;
    const std::vector<ExchangeStrip>& receive = object.ReceiveStrips();
    const std::vector<ExchangeStrip>& send = object.SendStrips();
    if (receive.empty() && send.empty())
        return;
    CheckTags(object);
    const Field field = GridField(GridOf(object, entry, grid));
    transport::RequestList& requests = HaloRequests();
    for (const ExchangeStrip& s : receive)
        transport::Irecv(field.At(s.row, s.firstColumn), field.Bytes(s.columnCount), s.partner,
                         s.row, requests);
    for (const ExchangeStrip& s : send)
        transport::Isend(field.At(s.row, s.firstColumn), field.Bytes(s.columnCount), s.partner,
                         s.row, requests);
    // A process whose neighbours are still computing does offered work meanwhile: the first
    // process traces the next step's shading here while a slower neighbour ends its soil band.
    idlework::WaitAllOrWork(requests);
}

void MPIExchangeStack(const Partition& partition, const PoolEntries* pool, DiagnosticsLog* log,
                      int entry, Stack stack)
{
    const Scope object(partition, pool, log);
    if (entry < 0)
        return;
    const std::vector<ExchangeStrip>& receive = object.ReceiveStrips();
    const std::vector<ExchangeStrip>& send = object.SendStrips();
    if (receive.empty() && send.empty())
        return;
    const Field field = StackField(StackOf(object, entry, stack), object.Entry(entry).levelCount);
    transport::RequestList& requests = HaloRequests();
    // One tag for all strips: strips between the same two processes match in list order.
    for (const ExchangeStrip& s : send)
        transport::Isend(field.At(s.row, s.firstColumn), field.Bytes(s.columnCount), s.partner, 0,
                         requests);
    for (const ExchangeStrip& s : receive)
        transport::Irecv(field.At(s.row, s.firstColumn), field.Bytes(s.columnCount), s.partner, 0,
                         requests);
    transport::WaitAll(requests);
}

std::vector<MaskedCell> ListMaskedCells(const Partition& partition, Grid mask)
{
    const Scope object(partition, nullptr, nullptr);
    const ModelDomain& d = object.Domain();
    std::vector<MaskedCell> cells;
    if (!mask)
        return cells;
    if (object.ProcessCount() <= 1)
    {
        // Every cell inside the row extents is the first process's.
        const RowExtent* extents = object.RowExtents();
        for (int r = 1; r <= d.nrows; ++r)
        {
            const RowExtent& e = extents[r];
            for (int c = e.first; e.first > 0 && c <= e.last; ++c)
                if (mask[r][c] > d.nodata)
                    cells.push_back(MaskedCell{r, c, kFirstProcess});
        }
        return cells;
    }
    if (!object.OwnerGrid())
        return cells;
    const int self = object.ProcessNumber();
    if (self == kFirstProcess)
        cells = CollectMaskedCells(object, mask, 1, d.nrows, -1);
    else
        cells = CollectMaskedCells(object, mask, FirstBandRow(object), d.lastRow, self);
    return cells;
}

void MPIGatherMaskedCells(const Partition& partition, const PoolEntries* pool, DiagnosticsLog* log,
                          int valueEntry, const std::vector<MaskedCell>& cells,
                          const std::int64_t* counts, Grid target)
{
    const Scope object(partition, pool, log);
    const Grid values = object.Entry(valueEntry).grid;
    const ModelDomain& d = object.Domain();

    if (object.ProcessCount() <= 1)
    {
        // Every masked cell is the first process's: only the copy into the target remains.
        if (target)
            for (const MaskedCell& cell : cells)
                target[cell.row][cell.column] = values[cell.row][cell.column];
        return;
    }
    if (!object.OwnerGrid())
        return;
    CheckTags(object);
    const char* operation = "MPIGatherMaskedCells";
    const int self = object.ProcessNumber();
    MaskedScratch& s = Masked();

    if (self != kFirstProcess)
    {
        const std::size_t n = CountOf(counts, self);
        s.values.resize(n + 1);
        const bool agree = static_cast<std::int64_t>(cells.size()) == counts[self];
        for (std::size_t i = 0; i < n; ++i)
            s.values[i] = agree ? values[cells[i].row][cells[i].column] : d.nodata;
        // The message goes out even when the counts disagree: the first process waits for it
        // (none when counts gives this process no masked cells, as the first process expects).
        if (n > 0)
            transport::Send(s.values.data(), n * sizeof(double), kFirstProcess, self);
        CheckMaskedCount(object, operation, self, cells, counts);
        return;
    }

    const int mismatch = LayOutMaskedValues(object, cells, counts);
    TransferMaskedValues(object, counts, Direction::ToFirst);
    if (mismatch > 0)
        CheckMaskedCount(object, operation, mismatch, cells, counts);
    const Grid into = target ? target : values;
    for (const MaskedCell& cell : cells)
    {
        if (cell.owner == kFirstProcess)
        {
            if (target)
                target[cell.row][cell.column] = values[cell.row][cell.column];
        }
        else if (cell.owner < object.ProcessCount())
        {
            const std::int64_t slot = s.found[static_cast<std::size_t>(cell.owner)]++;
            into[cell.row][cell.column] = s.values[static_cast<std::size_t>(slot)];
        }
    }
}

void MPIScatterMaskedCells(const Partition& partition, const PoolEntries* pool, DiagnosticsLog* log,
                           int targetEntry, const std::vector<MaskedCell>& cells,
                           const std::int64_t* counts)
{
    const Scope object(partition, pool, log);
    if (object.ProcessCount() <= 1 || !object.OwnerGrid())
        return;
    CheckTags(object);
    const Grid grid = object.Entry(targetEntry).grid;
    const ModelDomain& d = object.Domain();
    const char* operation = "MPIScatterMaskedCells";
    const int self = object.ProcessNumber();
    MaskedScratch& s = Masked();

    if (self != kFirstProcess)
    {
        const std::size_t n = CountOf(counts, self);
        s.values.resize(n + 1);
        if (n > 0)
            transport::Recv(s.values.data(), n * sizeof(double), kFirstProcess, self);
        CheckMaskedCount(object, operation, self, cells, counts);
        for (std::size_t i = 0; i < n; ++i)
            grid[cells[i].row][cells[i].column] = s.values[i];
        return;
    }

    const int mismatch = LayOutMaskedValues(object, cells, counts);
    if (mismatch > 0)
        std::fill(s.values.begin(), s.values.end(), d.nodata);
    else
        for (const MaskedCell& cell : cells)
            if (cell.owner > kFirstProcess && cell.owner < object.ProcessCount())
            {
                const std::int64_t slot = s.found[static_cast<std::size_t>(cell.owner)]++;
                s.values[static_cast<std::size_t>(slot)] = grid[cell.row][cell.column];
            }
    // The messages go out even when the counts disagree: every owner waits for its message.
    TransferMaskedValues(object, counts, Direction::ToOwners);
    if (mismatch > 0)
        CheckMaskedCount(object, operation, mismatch, cells, counts);
}

void GatherTextInPieces(std::string text, std::size_t pieceBytes, int tag,
                        const std::function<void(const char*, std::size_t)>& append)
{
    const int rank = transport::Rank(), size = transport::Size();
    const std::size_t piece = std::max<std::size_t>(pieceBytes, 1);
    if (rank != kFirstProcess)
    {
        const std::uint64_t bytes = text.size();
        transport::Send(&bytes, sizeof bytes, kFirstProcess, tag);
        for (std::size_t at = 0; at < text.size(); at += piece)
            transport::Send(text.data() + at, std::min(piece, text.size() - at), kFirstProcess,
                            tag);
        return;
    }
    if (!text.empty())
        append(text.data(), text.size());
    std::string().swap(text); // not held while the others' pieces come
    // Every length first, then the pieces of one process after another's.
    std::vector<std::uint64_t> bytes(static_cast<std::size_t>(size), 0);
    for (int p = 1; p < size; ++p)
        transport::Recv(&bytes[static_cast<std::size_t>(p)], sizeof(std::uint64_t), p, tag);
    std::vector<char> buffer;
    for (int p = 1; p < size; ++p)
    {
        const std::size_t n = static_cast<std::size_t>(bytes[static_cast<std::size_t>(p)]);
        buffer.resize(std::max(buffer.size(), std::min(n, piece)));
        for (std::size_t at = 0; at < n; at += piece)
        {
            const std::size_t length = std::min(piece, n - at);
            transport::Recv(buffer.data(), length, p, tag);
            append(buffer.data(), length);
        }
    }
}
