#pragma once
// The exchange of grid and stack values between processes, written once over the process layer
// (core/process/transport.h).
//
// With message passing every process computes its own cells (the cell partition of the
// configuration). These operations move values between processes: scatter a grid or stack that
// the first process holds whole to the owners of its cells; gather the owners' cells back to the
// first process, in place or into a new whole grid for writing; exchange the halo strips of
// neighbouring processes; gather or scatter the values of a sparse set of masked cells (lake and
// reservoir cells). They read the Partition (core/process/partition.h): the domain and the band of
// rows of this process, the RowExtent array, the rows of "MPIRegions" (owner of every valid
// cell, the nodata value elsewhere) and "MPIHelper" (the run lists of the rows), and the send
// and receive strip lists; the pool (PoolEntries, core/process/poolentries.h: the model's
// GridPool) gives the grid or stack of an entry (it may be null when every call gives its grid
// or stack and no stack entry is named); failures go to the log.
// The model object's forms of these operations, which pass the object's partition, pool and log,
// live with the model object (core/model/modelobject.h).
//
// "MPIHelper" rows, values truncated to integers:
// - first process, every row 1..nrows: entry 0 is the length of the run of nodata cells the row
//   begins with; then pairs (owner, length) of the runs of equal "MPIRegions" values from the
//   row's first valid column on. An owner of 0 is the first process, a negative owner (the
//   nodata value) a run of cells outside the zone grid.
// - every other process, every row of its band: pairs (first column, length) of its own runs.
// A list ends at a length (first form) or first column (second form) of 0 or less, or with the
// run that reaches the row's last column (the row may then have no room for a terminating pair). A list that needs an entry
// beyond column ncols, or a run that leaves the row, fails with code 120.
//
// Every operation is collective: all processes call it in the same order, with the same entry
// and the same partition. Scatters and gathers move the runs of each process in row order,
// packed into blocking messages of up to 1 MiB (tag: the row of the message's first run), a
// stack run carrying all levels of its cells (the levels of neighbouring cells lie next to each
// other); halo strips of one exchange are all in flight at once. Call them on the main thread of
// each process, outside parallel regions.
//
// "entry" is a GridPool position; where a grid or stack argument is none, the entry's grid or
// stack is used. On the first process the grids and stacks cover rows 1..nrows, on every other
// process at least its band (its band widened by one row on each side for halo exchanges).
//
// With one process (the build without message passing, or a distributed build run on one
// process) nothing moves: the scatters and gathers return at once, MPIGatherGridCopy and
// MPIGatherStackCopy return none, and only MPIGatherMaskedCells copies the masked cells into its
// target grid. The scatters and gathers also return at once when the partition has no owner grid
// or no strip-list grid.

#include "core/grid.h"
#include "core/process/partition.h"
#include "core/process/poolentries.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class DiagnosticsLog;

// Sends the run values of the first process's grid to the owners of the runs, which receive them
// into their rows. Code 120 for a run list that does not fit its row.
void MPIScatterGrid(const Partition& partition, const PoolEntries* pool, DiagnosticsLog* log,
                    int entry, Grid grid = nullptr);

// As MPIScatterGrid with the first process's values as one byte per cell, bytes[r * (ncols + 1) +
// c] over rows 1..nrows, each sent as the double of its value: the owners receive into the entry's
// grid (or grid) what MPIScatterGrid sends from a grid of those values. For a grid of small whole
// numbers (a shading's 0 and 1) that the first process need not hold whole as doubles; the other
// processes pass no bytes.
void MPIScatterGridBytes(const Partition& partition, const PoolEntries* pool, DiagnosticsLog* log,
                         int entry, const std::uint8_t* bytes, Grid grid = nullptr);

// Every other process sends its own runs to the first process, which receives them into its
// grid in place. The first process's own cells and cells outside the zone grid stay as they are.
// Code 120 for a run list that does not fit its row.
void MPIGatherGrid(const Partition& partition, const PoolEntries* pool, DiagnosticsLog* log,
                   int entry, Grid grid = nullptr);

// The same gather into a new grid over rows 1..nrows (made by memory_handling::matrix),
// returned on the first process; every other process returns none. Cells of the first process
// take the values of its grid, cells of other processes the values they send, every other cell
// the nodata value. The caller frees the grid with FreeMatrix. Codes 120, and 1 when the grid
// cannot be allocated.
Grid MPIGatherGridCopy(const Partition& partition, const PoolEntries* pool, DiagnosticsLog* log,
                       int entry, Grid grid = nullptr);

// The same gather into copy, a grid over rows 1..nrows the first process holds (the other
// processes pass none), so that a caller gathering grid after grid fills one copy again instead
// of fresh memory each time. False where MPIGatherGridCopy returns none without a gather.
bool MPIGatherGridInto(const Partition& partition, const PoolEntries* pool, DiagnosticsLog* log,
                       int entry, Grid grid, Grid copy);

// As MPIScatterGrid for a stack: every run carries runLength x (levels + 1) values. The level
// count (highest level index) comes from the entry when entry > 0 (with the entry
// "re-distributing stack <identifier> for mpi-rank <process>"), else from levelCount, which must
// then be above 0 (code 1010).
void MPIScatterStack(const Partition& partition, const PoolEntries* pool, DiagnosticsLog* log,
                     int entry, Stack stack = nullptr, int levelCount = 0);

// As MPIGatherGrid for a stack; the level count comes from the entry (entry > 0), with the entry
// "synchronising stack <identifier> for mpi-rank <process>".
void MPIGatherStack(const Partition& partition, const PoolEntries* pool, DiagnosticsLog* log,
                    int entry, Stack stack = nullptr);

// As MPIGatherGridCopy for a stack: a new stack (memory_handling::AllocMatrix3D, rows 1..nrows,
// columns 1..ncols, levels 0..level count of the entry) on the first process, none elsewhere.
// All levels of a cell outside every process's cells hold the nodata value.
Stack MPIGatherStackCopy(const Partition& partition, const PoolEntries* pool, DiagnosticsLog* log,
                         int entry, Stack stack = nullptr);

// Halo exchange of one grid: every strip of the receive list is received into the grid's row at
// its first column, every strip of the send list sent from there (tag: the row number), all
// non-blocking, then one wait, which runs parts of offered work (core/process/idlework.h) while
// strips are still out. Only cells of other processes change. Nothing for a negative entry; with
// one process both lists are empty and nothing moves.
void MPIExchangeGrid(const Partition& partition, const PoolEntries* pool, DiagnosticsLog* log,
                     int entry, Grid grid = nullptr);

// Halo exchange of one stack (entry >= 1 gives the level count): the strips of the send list are
// posted first, then those of the receive list, each with all levels of its cells, tag 0; strips
// between the same two processes are matched in list order. Nothing for a negative entry.
void MPIExchangeStack(const Partition& partition, const PoolEntries* pool, DiagnosticsLog* log,
                      int entry, Stack stack = nullptr);

// A cell of the masked-cell exchanges below and the process that owns it.
struct MaskedCell
{
    int row;
    int column;
    int owner;
};

// The cells the masked-cell exchanges move, listed once from a mask grid, so that the exchanges
// of every step need not scan it and the first process may give up its rows beyond the band once
// the list is made. A masked cell is a cell inside its row's RowExtent whose value in mask is
// above the nodata value and that a process owns ("MPIRegions"). The first process lists those
// of every row (it must hold the mask over all rows), every other process its own in the rows
// of its band; row order, columns left to right. With one process every cell of the mask inside
// the row extents is the first process's; with several and no owner grid the list is empty (the
// exchanges then move nothing). Not collective.
std::vector<MaskedCell> ListMaskedCells(const Partition& partition, Grid mask);

// Collects on the first process the values of the masked cells of every process, as cells (of
// ListMaskedCells) lists them; counts[p] is the number of masked cells owned by process p
// (computed by the caller). The first process writes the values of the other processes' masked
// cells into target when it is given, else into the value entry's grid, and copies its own
// masked cells into target when it is given. With one process only that copy happens. Code 122
// when a process lists another number of masked cells than counts gives (after the messages, so
// no process is left waiting). A process to which counts gives no masked cell exchanges no
// message: it does not wait for the first process, nor the first process for it.
void MPIGatherMaskedCells(const Partition& partition, const PoolEntries* pool, DiagnosticsLog* log,
                          int valueEntry, const std::vector<MaskedCell>& cells,
                          const std::int64_t* counts, Grid target = nullptr);

// The reverse: the first process sends the values of the target entry's grid at the masked cells
// of every other process to their owner, which writes them into its own grid of that entry.
// Nothing with one process. Code 122 as for the gather.
void MPIScatterMaskedCells(const Partition& partition, const PoolEntries* pool, DiagnosticsLog* log,
                           int targetEntry, const std::vector<MaskedCell>& cells,
                           const std::int64_t* counts);

// Hands the first process the text of every process in process order (its own first) through
// append(data, bytes); the others send theirs in pieces of at most pieceBytes (tag), so that the
// first process holds one piece of another's text at a time, however long the texts are. A text
// of any length (also none) from any process; append is called on the first process only, never
// with 0 bytes. Collective; with one process only the own text is appended.
void GatherTextInPieces(std::string text, std::size_t pieceBytes, int tag,
                        const std::function<void(const char*, std::size_t)>& append);

// Message tags are row numbers (and process numbers): fails with code 121 when largestTag
// exceeds the largest tag the message-passing library accepts (tagLimit, from
// transport::MaxTag()). The operations above run this check themselves, on first use and again
// whenever a larger grid comes along; it gives the same answer on every process.
void CheckMessageTags(DiagnosticsLog* log, long largestTag, long tagLimit);
