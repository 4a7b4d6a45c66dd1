/*
 * Turns marked grid cells into ordered chains, gives the processes equal copies of them and sorts
 * their cells by partner process. On the first process the cells pass through collection, grouping
 * and, once the owner grid exists, completion. The broadcast must come after that, because the
 * partner lists are built from the process numbers carried in its records. From then on each
 * process works on its own copy without further messages.
 */
#include "config/riverlink.h"

#include "core/log/diaglog.h"
#include "core/process/transport.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The array must not be null, since the other methods dereference it unchecked; cellCount is left
// for the caller to set.
void RiverLink::SetCells(std::unique_ptr<std::vector<RiverLinkCell>> cells)
{
    cells_ = std::move(cells);
}

// Hands out the array itself, so adding or removing cells through the reference leaves cellCount
// behind.
std::vector<RiverLinkCell>& RiverLink::GetCells()
{
    return *cells_;
}

RiverLinkCell& RiverLink::LastCell()
{
    return cells_->back();
}

void RiverLink::AppendCell(const RiverLinkCell& cell)
{
    cells_->push_back(cell);
    ++cellCount;
}

LinkCellCounts CollectLinkCells(const GridGeometry& geometry, Grid zone, Grid riverLinks,
                                Grid elevation, std::vector<RiverLinkCell>& cells)
{
    LinkCellCounts counts;
    for (int r = 1; r <= geometry.nrows; ++r)
        for (int c = 1; c <= geometry.ncols; ++c)
        {
            // Written as a negated comparison so that a NaN zone value is skipped too.
            if (!(zone[r][c] > geometry.nodata))
                continue;
            if (riverLinks && riverLinks[r][c] > 0.0)
            {
                RiverLinkCell cell;
                cell.row = r;
                cell.column = c;
                // A value of 12.9 gives code 12; 0.4 still counts as a river cell, with code 0.
                cell.linkCode = static_cast<std::int32_t>(std::trunc(riverLinks[r][c]));
                cell.elevation = elevation ? elevation[r][c] : 0.0;
                cells.push_back(cell);
                ++counts.river;
            }
            else
                ++counts.regular;
        }
    return counts;
}

void BuildLinks(std::vector<RiverLinkCell> cells, RiverLinkVector& links)
{
    // Sorting by code makes the cells of a link adjacent, which the grouping loop relies on;
    // stability keeps scan order among equal elevations.
    std::stable_sort(cells.begin(), cells.end(),
                     [](const RiverLinkCell& a, const RiverLinkCell& b)
                     {
                         if (a.linkCode != b.linkCode)
                             return a.linkCode < b.linkCode;
                         return a.elevation > b.elevation;
                     });
    RiverLinkVector built;
    for (const RiverLinkCell& cell : cells)
    {
        if (built.empty() || built.back()->linkCode != cell.linkCode)
            built.push_back(std::make_unique<RiverLink>(cell.linkCode));
        built.back()->AppendCell(cell);
    }
    // Links with codes 3, 7, 9 and 2, 5, 2 cells end up as 7, 3, 9: stability keeps 3 before 9.
    std::stable_sort(built.begin(), built.end(),
                     [](const std::unique_ptr<RiverLink>& a, const std::unique_ptr<RiverLink>& b)
                     { return a->cellCount > b->cellCount; });
    for (auto& link : built)
        links.push_back(std::move(link));
}

// Positions are simply the current array order, so the cells must already be sorted; regions must
// cover the row of each link cell.
void CompleteLinkCells(RiverLinkVector& links, Grid regions)
{
    for (auto& link : links)
    {
        std::int32_t k = 0;
        for (RiverLinkCell& cell : link->GetCells())
        {
            cell.cellProcess = static_cast<std::int32_t>(regions[cell.row][cell.column]);
            cell.position = k++;
        }
    }
}

void PackLinkCell(const RiverLinkCell& cell, unsigned char* record)
{
    // Six 4-byte integers fill bytes 0 to 23 and the elevation bytes 24 to 31. The order must
    // match UnpackLinkCell; position goes before elevation here, unlike in the struct.
    const std::int32_t ints[6] = {cell.row,         cell.column,      cell.linkCode,
                                  cell.cellProcess, cell.linkProcess, cell.position};
    std::memcpy(record, ints, sizeof ints);
    std::memcpy(record + 24, &cell.elevation, sizeof cell.elevation);
}

RiverLinkCell UnpackLinkCell(const unsigned char* record)
{
    std::int32_t ints[6];
    std::memcpy(ints, record, sizeof ints);
    RiverLinkCell cell;
    cell.row = ints[0];
    cell.column = ints[1];
    cell.linkCode = ints[2];
    cell.cellProcess = ints[3];
    cell.linkProcess = ints[4];
    cell.position = ints[5];
    std::memcpy(&cell.elevation, record + 24, sizeof cell.elevation);
    return cell;
}

// Every process must run the same sequence of broadcasts, so the link count goes first and each
// cell count precedes its records, letting receivers size their buffer.
void BroadcastLinks(RiverLinkVector& links, DiagnosticsLog* log, int processNumber)
{
    int count = processNumber == 0 ? static_cast<int>(links.size()) : 0;
    transport::Broadcast(&count, sizeof count, 0);
    if (log)
        *log << "After broadcasting numLinks: " << count << " for instance: " << processNumber
             << kEndEntry;
    std::vector<unsigned char> buffer;
    for (int i = 0; i < count; ++i)
    {
        // This count sizes the buffer while the packing loop runs over the array, so cellCount
        // must equal the array's size.
        int cells = processNumber == 0 ? links[static_cast<std::size_t>(i)]->cellCount : 0;
        transport::Broadcast(&cells, sizeof cells, 0);
        buffer.assign(static_cast<std::size_t>(cells) * kLinkCellRecordBytes, 0);
        if (processNumber == 0)
        {
            const auto& array = links[static_cast<std::size_t>(i)]->GetCells();
            for (std::size_t k = 0; k < array.size(); ++k)
                PackLinkCell(array[k], buffer.data() + k * kLinkCellRecordBytes);
        }
        transport::Broadcast(buffer.data(), buffer.size(), 0);
        if (processNumber == 0)
            continue;
        auto link = std::make_unique<RiverLink>();
        for (int k = 0; k < cells; ++k)
        {
            const RiverLinkCell cell =
                UnpackLinkCell(buffer.data() + static_cast<std::size_t>(k) * kLinkCellRecordBytes);
            link->AppendCell(cell);
            if (k == 0)
            {
                link->linkCode = cell.linkCode;
                // The link's process is not sent separately; it is recovered from the first cell,
                // so linkProcess must be set in the cells before the broadcast.
                link->process = cell.linkProcess;
            }
        }
        link->cellCount = cells;
        links.push_back(std::move(link));
    }
    transport::Barrier();
}

// Both lists follow the order of the link vector. With equal vectors everywhere, the list process
// 1 keeps for link process 3 therefore matches, cell by cell, the one process 3 keeps for cell
// process 1.
void BuildPartnerCellLists(const RiverLinkVector& links, int self, int processCount,
                           LinkCellLists& ownByLinkProcess, LinkCellLists& byCellProcess)
{
    ownByLinkProcess.clear();
    for (const auto& link : links)
        for (const RiverLinkCell& cell : link->GetCells())
        {
            if (cell.cellProcess != self)
                continue;
            const auto p = static_cast<std::size_t>(link->process);
            // A first link process of 3 creates lists 0 to 3, the unused ones empty; readers must
            // check the size before indexing a higher process.
            if (ownByLinkProcess.size() <= p)
                ownByLinkProcess.resize(p + 1);
            ownByLinkProcess[p].push_back(cell);
        }
    byCellProcess.assign(static_cast<std::size_t>(processCount), {});
    for (const auto& link : links)
        for (const RiverLinkCell& cell : link->GetCells())
            if (cell.linkProcess == self)
                byCellProcess[static_cast<std::size_t>(cell.cellProcess)].push_back(cell);
}
