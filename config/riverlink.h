#pragma once
// River links: the chains of grid cells that carry one river reach each, as the input grid
// "river_links" marks them (the cell value truncated toward zero is the link's code). The soil
// model's re-infiltration computes the cells of one link in order from the highest to the lowest
// cell on one process, while the cells themselves may lie in the bands of other processes.
//
// The first process collects the link cells of the valid cells (CollectLinkCells), groups them
// into links (BuildLinks), and after the cell partition has assigned every link to a process and
// every cell to its owner completes the cells (CompleteLinkCells). BroadcastLinks gives every
// process an equal copy of the link vector; BuildPartnerCellLists then tells every process which
// link-cell states it must hand to which process and receive from which.

#include "core/grid.h"

#include <cstdint>
#include <memory>
#include <vector>

class DiagnosticsLog;

// One cell of a link; plain record, copied by value.
struct RiverLinkCell
{
    std::int32_t row = 0;         // grid row 1..nrows
    std::int32_t column = 0;      // grid column 1..ncols
    std::int32_t linkCode = 0;    // the "river_links" value truncated toward zero
    std::int32_t cellProcess = 0; // owner of the cell's location ("MPIRegions")
    std::int32_t linkProcess = 0; // process that computes the whole link
    double elevation = 0;         // elevation-model value of the cell
    std::int32_t position = 0;    // 0-based position in its link, highest cell 0
};

// One link: its code, its process and its cells, highest first.
class RiverLink final
{
  public:
    explicit RiverLink(std::int32_t code = 0) : linkCode(code) {}
    RiverLink(const RiverLink&) = delete;
    RiverLink& operator=(const RiverLink&) = delete;

    // Takes the new cell array (the old one is freed); the cell count is not changed.
    virtual void SetCells(std::unique_ptr<std::vector<RiverLinkCell>> cells);
    // All cells, highest first.
    virtual std::vector<RiverLinkCell>& GetCells();
    // The last (lowest) cell; the link must have a cell.
    virtual RiverLinkCell& LastCell();
    // Appends a copy of cell and counts it.
    virtual void AppendCell(const RiverLinkCell& cell);

    std::int32_t linkCode = 0;
    std::int32_t process = 0; // 0 until the partition assigns the link
    std::int32_t cellCount = 0;

  private:
    std::unique_ptr<std::vector<RiverLinkCell>> cells_ =
        std::make_unique<std::vector<RiverLinkCell>>();
};

// The link vector: owns the links, longest link first (equal lengths in ascending code order).
using RiverLinkVector = std::vector<std::unique_ptr<RiverLink>>;
// Link cells per process number.
using LinkCellLists = std::vector<std::vector<RiverLinkCell>>;

// Valid cells of the zone grid split into regular and river cells.
struct LinkCellCounts
{
    std::int64_t regular = 0;
    std::int64_t river = 0;
};

// First process, rows 1..nrows of geometry: a valid cell (zone value above the nodata value)
// whose "river_links" value is above 0 is a river cell and is appended to cells (scan order, row
// by row); every other valid cell is regular. Without riverLinks every valid cell is regular.
LinkCellCounts CollectLinkCells(const GridGeometry& geometry, Grid zone, Grid riverLinks,
                                Grid elevation, std::vector<RiverLinkCell>& cells);

// Groups the collected cells into links (code ascending; in a link the higher cell first, equal
// elevations in scan order) and orders the links by cell count, longest first (stable). The
// links are appended to links.
void BuildLinks(std::vector<RiverLinkCell> cells, RiverLinkVector& links);

// After the partition scan: every cell's owner from "MPIRegions" and its position in its link.
void CompleteLinkCells(RiverLinkVector& links, Grid regions);

// Collective: the first process's link vector to every other process (which must hold none),
// as a count and then per link its cell count and its cells in 32-byte records. Logs the link
// count; ends with a barrier.
void BroadcastLinks(RiverLinkVector& links, DiagnosticsLog* log, int processNumber);

// The two partner lists of process self among processCount processes:
// ownByLinkProcess[p]: the cells in this process's band of links computed by p (the list grows
// only as far as the highest such p); byCellProcess[q] (processCount lists): the cells of links
// computed by this process that lie in q's band. Both include this process's own cells.
void BuildPartnerCellLists(const RiverLinkVector& links, int self, int processCount,
                           LinkCellLists& ownByLinkProcess, LinkCellLists& byCellProcess);

// Wire form of one cell: row, column, linkCode, cellProcess, linkProcess, position (int32 each)
// and elevation (float64), 32 bytes in the byte order of the processes.
inline constexpr std::size_t kLinkCellRecordBytes = 32;
void PackLinkCell(const RiverLinkCell& cell, unsigned char* record);
RiverLinkCell UnpackLinkCell(const unsigned char* record);
