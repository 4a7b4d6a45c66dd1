#pragma once
// Re-infiltration partner cells: the cells of every river link are computed by the process that
// owns the link, in link order (highest cell first), so that the water each cell may take from
// its sub-basin's river record does not depend on the cell partition or the thread count.
//
// The link's process keeps the state of its link cells in an extra row 0 of every per-cell grid
// and stack of the soil model, the link cells in columns 1..m (m: the cells of the links it
// owns, its own cells included). Before each sub-step every process packs the state of its own
// link cells per link process and sends it there (its own share is copied, no message); the
// link process unpacks it into row 0, maps the row above its band onto row 0 and computes it as
// the first row of its cell loop. After the sub-step it packs row 0 back per cell process, and
// the owners take the results over; the row above the band gets its own rows back.
//
// The lists are the cell partition's (config/partition_build.h): the links, each process's own
// link cells by link process (send lists) and the cells of its links by cell process (receive
// lists), all in link order. Every function that exchanges is collective in effect: every
// process calls it in the same sub-steps, with empty lists too. Nothing here runs inside a
// parallel region.

#include "config/riverlink.h"
#include "core/grid.h"

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <vector>

class DiagnosticsLog;

// The three lists of the cell partition, borrowed for the run (null: no river links).
struct RiverLinkLists
{
    const RiverLinkVector* links = nullptr;
    const LinkCellLists* sendLists = nullptr;    // own link cells, by the link's process
    const LinkCellLists* receiveLists = nullptr; // cells of own links, by the cell's process
};

// One per-cell array of the packing order: a grid (one value per cell) or a stack (levels
// 0..levels per cell). Borrowed; the exchange only gives it a row 0.
struct PartnerArray
{
    Grid grid = nullptr;
    Stack stack = nullptr;
    int levels = 0; // stacks: highest level index
};

// The values of one cell over arrays (V): 1 per grid, levels + 1 per stack.
int CellValueCount(const std::vector<PartnerArray>& arrays);
// Appends the values of cell (r, c) of every array in order to buffer from position; returns
// the position after them. UnpackCellValues is the inverse.
std::size_t PackCellValues(const std::vector<PartnerArray>& arrays, int r, int c, double* buffer,
                           std::size_t position);
std::size_t UnpackCellValues(const std::vector<PartnerArray>& arrays, int r, int c,
                             const double* buffer, std::size_t position);

// The blocks of the rows 0, owned by the exchange for the run (freed with std::free).
struct RowZeroBlock
{
    void operator()(void* p) const { std::free(p); }
};
using RowZeroStorage = std::vector<std::unique_ptr<void, RowZeroBlock>>;
// The values of several cells, array by array (every cell's value of the first array, then of
// the second, ...: each array is read along its rows), from buffer's start; returns the values
// written (cells x V). UnpackCells is the inverse. The exchange moves whole lists this way.
struct CellAt
{
    int row = 0;
    int column = 0;
};
std::size_t PackCells(const std::vector<PartnerArray>& arrays, const std::vector<CellAt>& cells,
                      double* buffer);
std::size_t UnpackCells(const std::vector<PartnerArray>& arrays, const std::vector<CellAt>& cells,
                        const double* buffer);

// Row 0 of grid as count + 1 zeroed doubles (column 0 unused); the block is kept in blocks.
// Returns 1 when the grid exists, 0 for a missing grid. Failure: code 1 with "memory allocation
// error in AllocateZeroed()".
int AllocateZeroed(Grid grid, int count, RowZeroStorage& blocks, DiagnosticsLog* log);
// Row 0 of stack as count + 1 cell pointers into one zeroed block of levels doubles per cell.
// Returns levels when the stack exists, 0 for a missing one. Allocation failures: code 1 with
// "memory allocation error (2) in allocateStackElementsInRow0()" (pointer array) or "(3)"
// (value block; also a size that does not fit memory).
int allocateStackElementsInRow0(Stack stack, int count, int levels, RowZeroStorage& blocks,
                                DiagnosticsLog* log);

// The exchange of partner cells of one process.
class PartnerCellExchange
{
  public:
    // self among processCount processes; arrays in packing order (duplicates are dropped).
    PartnerCellExchange(const RiverLinkLists& lists, int self, int processCount,
                        std::vector<PartnerArray> arrays);
    PartnerCellExchange(const PartnerCellExchange&) = delete;
    PartnerCellExchange& operator=(const PartnerCellExchange&) = delete;

    // m: the cells of the links this process owns; V: the values of one cell.
    int PartnerCount() const { return static_cast<int>(cells_.size()); }
    int ValueCount() const { return valueCount_; }
    // Every link cell of every link (the same on every process).
    long LinkCellCount() const { return linkCells_; }
    // Row 0 of every array (when m > 0) and the buffers; code 1 on an allocation failure.
    void Allocate(DiagnosticsLog* log);
    // Grid row and column of the partner cell in column j (1..m).
    const RiverLinkCell& Cell(int j) const { return cells_[static_cast<std::size_t>(j - 1)]; }
    const std::vector<PartnerArray>& Arrays() const { return arrays_; }

    // Before the cell loop: own link cells to their link processes, the partner cells into row
    // 0, then row r (the row above the band) mapped onto row 0 with extents[r] = (1, m).
    void Before(int r, RowExtent* extents);
    // After the cell loop: row r and extents[r] restored, the partner cells back to their owners.
    void After();
    // Fills the send buffers with a and the receive buffers with b (the preparation's check that
    // the exchange there and back moves values, not buffers).
    void FillBuffers(double a, double b);

  private:
    void Post(std::vector<std::vector<double>>& out, std::vector<std::vector<double>>& in,
              const LinkCellLists& outLists, const LinkCellLists& inLists, bool idle);
    void MapRow(int r, RowExtent* extents);
    void RestoreRow();

    int self_ = 0;
    int processCount_ = 1;
    std::vector<PartnerArray> arrays_;
    LinkCellLists send_;               // per process (processCount lists)
    LinkCellLists receive_;            // per process
    std::vector<RiverLinkCell> cells_; // column j - 1: the j-th cell of own links, link order
    // Per process: the cells of the send list, and the row-0 cells of the receive list.
    std::vector<std::vector<CellAt>> sendCells_, rowZeroCells_;
    long linkCells_ = 0;
    int valueCount_ = 0;
    std::vector<std::vector<double>> sendBuffers_, receiveBuffers_;
    RowZeroStorage rowBlocks_;
    // The mapping of the row above the band: saved row pointers and extent.
    int mappedRow_ = -1;
    RowExtent* extents_ = nullptr;
    RowExtent savedExtent_{0, -1};
    std::vector<double*> savedGridRows_;
    std::vector<double**> savedStackRows_;
};
