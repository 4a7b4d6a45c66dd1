// The exchange of re-infiltration partner cells between the processes (see unsatzon_partner.h):
// the packing of one cell's values, the rows 0 and the two exchanges around the cell loop.

#include "soil/frame/unsatzon_partner.h"
#include "core/errors.h"
#include "core/process/idlework.h"
#include "core/process/transport.h"

#include <algorithm>
#include <cstring>
#include <string>

int CellValueCount(const std::vector<PartnerArray>& arrays)
{
    int v = 0;
    for (const PartnerArray& a : arrays)
        v += a.stack ? a.levels + 1 : (a.grid ? 1 : 0);
    return v;
}

std::size_t PackCellValues(const std::vector<PartnerArray>& arrays, int r, int c, double* buffer,
                           std::size_t position)
{
    for (const PartnerArray& a : arrays)
        if (a.stack)
        {
            const std::size_t n = static_cast<std::size_t>(a.levels + 1);
            std::memcpy(buffer + position, a.stack[r][c], n * sizeof(double));
            position += n;
        }
        else if (a.grid)
            buffer[position++] = a.grid[r][c];
    return position;
}

std::size_t UnpackCellValues(const std::vector<PartnerArray>& arrays, int r, int c,
                             const double* buffer, std::size_t position)
{
    for (const PartnerArray& a : arrays)
        if (a.stack)
        {
            const std::size_t n = static_cast<std::size_t>(a.levels + 1);
            std::memcpy(a.stack[r][c], buffer + position, n * sizeof(double));
            position += n;
        }
        else if (a.grid)
            a.grid[r][c] = buffer[position++];
    return position;
}

namespace
{
// Moves the values of cells between the arrays and buffer, array by array; toBuffer: packs.
template <bool toBuffer>
std::size_t MoveCells(const std::vector<PartnerArray>& arrays, const std::vector<CellAt>& cells,
                      double* buffer)
{
    std::size_t position = 0;
    for (const PartnerArray& a : arrays)
        if (a.stack)
        {
            const std::size_t n = static_cast<std::size_t>(a.levels + 1);
            for (const CellAt& x : cells)
            {
                double* cell = a.stack[x.row][x.column];
                if constexpr (toBuffer)
                    std::memcpy(buffer + position, cell, n * sizeof(double));
                else
                    std::memcpy(cell, buffer + position, n * sizeof(double));
                position += n;
            }
        }
        else if (a.grid)
            for (const CellAt& x : cells)
            {
                if constexpr (toBuffer)
                    buffer[position] = a.grid[x.row][x.column];
                else
                    a.grid[x.row][x.column] = buffer[position];
                ++position;
            }
    return position;
}

// Copies the values of cells `from` to the cells `to` (the same count), array by array.
void CopyCells(const std::vector<PartnerArray>& arrays, const std::vector<CellAt>& from,
               const std::vector<CellAt>& to)
{
    const std::size_t cells = std::min(from.size(), to.size());
    for (const PartnerArray& a : arrays)
        if (a.stack)
        {
            const std::size_t n = static_cast<std::size_t>(a.levels + 1);
            for (std::size_t k = 0; k < cells; ++k)
                std::memcpy(a.stack[to[k].row][to[k].column], a.stack[from[k].row][from[k].column],
                            n * sizeof(double));
        }
        else if (a.grid)
            for (std::size_t k = 0; k < cells; ++k)
                a.grid[to[k].row][to[k].column] = a.grid[from[k].row][from[k].column];
}
} // namespace

std::size_t PackCells(const std::vector<PartnerArray>& arrays, const std::vector<CellAt>& cells,
                      double* buffer)
{
    return MoveCells<true>(arrays, cells, buffer);
}

std::size_t UnpackCells(const std::vector<PartnerArray>& arrays, const std::vector<CellAt>& cells,
                        const double* buffer)
{
    return MoveCells<false>(arrays, cells, const_cast<double*>(buffer));
}

int AllocateZeroed(Grid grid, int count, RowZeroStorage& blocks, DiagnosticsLog* log)
{
    if (!grid)
        return 0;
    void* row = std::calloc(static_cast<std::size_t>(count) + 1, sizeof(double));
    if (!row)
        Fail(log, errc::Memory, "memory allocation error in AllocateZeroed()");
    blocks.emplace_back(row);
    grid[0] = static_cast<double*>(row);
    return 1;
}

int allocateStackElementsInRow0(Stack stack, int count, int levels, RowZeroStorage& blocks,
                                DiagnosticsLog* log)
{
    if (!stack)
        return 0;
    const std::size_t cells = static_cast<std::size_t>(count) + 1;
    void* pointers = std::calloc(cells, sizeof(double*));
    if (!pointers)
        Fail(log, errc::Memory, "memory allocation error (2) in allocateStackElementsInRow0()");
    blocks.emplace_back(pointers);
    // A block beyond a terabyte is a corrupt count, not a request to the allocator.
    constexpr std::size_t kLargestBlock = std::size_t{1} << 40;
    const std::size_t perCell = static_cast<std::size_t>(std::max(levels, 1));
    void* values = nullptr;
    if (cells <= kLargestBlock / sizeof(double) / perCell)
        values = std::calloc(cells * perCell, sizeof(double));
    if (!values)
        Fail(log, errc::Memory, "memory allocation error (3) in allocateStackElementsInRow0()");
    blocks.emplace_back(values);
    double** row = static_cast<double**>(pointers);
    for (std::size_t j = 0; j < cells; ++j)
        row[j] = static_cast<double*>(values) + j * perCell;
    stack[0] = row;
    return levels;
}

// --- the exchange ------------------------------------------------------------------------------

PartnerCellExchange::PartnerCellExchange(const RiverLinkLists& lists, int self, int processCount,
                                         std::vector<PartnerArray> arrays)
    : self_(self), processCount_(std::max(processCount, 1))
{
    // The same array twice (a grid looked up under two names) gets one row 0 and one slot.
    for (const PartnerArray& a : arrays)
    {
        if (!a.grid && !a.stack)
            continue;
        const bool seen = std::any_of(arrays_.begin(), arrays_.end(),
                                      [&](const PartnerArray& b)
                                      { return a.stack ? b.stack == a.stack : b.grid == a.grid; });
        if (!seen)
            arrays_.push_back(a);
    }
    valueCount_ = CellValueCount(arrays_);
    const std::size_t n = static_cast<std::size_t>(processCount_);
    send_.assign(n, {});
    receive_.assign(n, {});
    if (lists.sendLists)
        for (std::size_t p = 0; p < std::min(n, lists.sendLists->size()); ++p)
            send_[p] = (*lists.sendLists)[p];
    if (lists.receiveLists)
        for (std::size_t p = 0; p < std::min(n, lists.receiveLists->size()); ++p)
            receive_[p] = (*lists.receiveLists)[p];
    if (lists.links)
        for (const auto& link : *lists.links)
        {
            linkCells_ += link->cellCount;
            if (link->process == self_)
                for (const RiverLinkCell& cell : link->GetCells())
                    cells_.push_back(cell);
        }
    sendCells_.assign(n, {});
    rowZeroCells_.assign(n, {});
    for (std::size_t p = 0; p < n; ++p)
        for (const RiverLinkCell& cell : send_[p])
            sendCells_[p].push_back(CellAt{cell.row, cell.column});
    for (int j = 1; j <= PartnerCount(); ++j)
        rowZeroCells_[static_cast<std::size_t>(Cell(j).cellProcess)].push_back(CellAt{0, j});
}

void PartnerCellExchange::Allocate(DiagnosticsLog* log)
{
    const int m = PartnerCount();
    if (m > 0)
        for (const PartnerArray& a : arrays_)
        {
            if (a.stack)
                allocateStackElementsInRow0(a.stack, m, a.levels + 1, rowBlocks_, log);
            else
                AllocateZeroed(a.grid, m, rowBlocks_, log);
        }
    const std::size_t v = static_cast<std::size_t>(valueCount_);
    sendBuffers_.assign(send_.size(), {});
    receiveBuffers_.assign(receive_.size(), {});
    // This process's own share moves cell to cell (CopyCells): no buffers for it.
    for (std::size_t p = 0; p < send_.size(); ++p)
        if (p != static_cast<std::size_t>(self_))
            sendBuffers_[p].assign(send_[p].size() * v, 0.0);
    for (std::size_t p = 0; p < receive_.size(); ++p)
        if (p != static_cast<std::size_t>(self_))
            receiveBuffers_[p].assign(receive_[p].size() * v, 0.0);
    savedGridRows_.assign(arrays_.size(), nullptr);
    savedStackRows_.assign(arrays_.size(), nullptr);
}

void PartnerCellExchange::FillBuffers(double a, double b)
{
    for (auto& s : sendBuffers_)
        std::fill(s.begin(), s.end(), a);
    for (auto& s : receiveBuffers_)
        std::fill(s.begin(), s.end(), b);
}

// One message per partner process and direction (doubles, tag 0), all posted before one wait;
// this process's own share takes no buffer. With idle set, the wait first does offered work
// (idlework) while the messages are still out.
void PartnerCellExchange::Post(std::vector<std::vector<double>>& out,
                               std::vector<std::vector<double>>& in, const LinkCellLists& outLists,
                               const LinkCellLists& inLists, bool idle)
{
    transport::RequestList requests;
    for (int p = 0; p < processCount_; ++p)
    {
        const std::size_t k = static_cast<std::size_t>(p);
        if (p == self_)
            continue; // moved cell to cell by the caller
        if (!inLists[k].empty())
            transport::Irecv(in[k].data(), in[k].size() * sizeof(double), p, 0, requests);
        if (!outLists[k].empty())
            transport::Isend(out[k].data(), out[k].size() * sizeof(double), p, 0, requests);
    }
    if (idle)
        idlework::WaitAllOrWork(requests);
    else
        transport::WaitAll(requests);
}

// The receive list from process s holds the cells of s in link order, which is the order of
// s's send list to this process: both sides go through the same cells array by array.
// This process's own cells of its own links (send list and receive list of itself, both in link
// order) go straight between their rows and row 0: in a run of one process that is all of them.
void PartnerCellExchange::Before(int r, RowExtent* extents)
{
    const std::size_t self = static_cast<std::size_t>(self_);
    for (std::size_t p = 0; p < send_.size(); ++p)
        if (p != self)
            PackCells(arrays_, sendCells_[p], sendBuffers_[p].data());
    // The link processes need these cells for the first row of their loop: no work before them.
    Post(sendBuffers_, receiveBuffers_, send_, receive_, false);
    for (std::size_t s = 0; s < receive_.size(); ++s)
        if (s != self)
            UnpackCells(arrays_, rowZeroCells_[s], receiveBuffers_[s].data());
    if (self < sendCells_.size())
        CopyCells(arrays_, sendCells_[self], rowZeroCells_[self]);
    MapRow(r, extents);
}

void PartnerCellExchange::After()
{
    RestoreRow();
    const std::size_t self = static_cast<std::size_t>(self_);
    for (std::size_t s = 0; s < receive_.size(); ++s)
        if (s != self)
            PackCells(arrays_, rowZeroCells_[s], receiveBuffers_[s].data());
    // A process whose band is done before the link process's loop waits here.
    Post(receiveBuffers_, sendBuffers_, receive_, send_, true);
    for (std::size_t p = 0; p < send_.size(); ++p)
        if (p != self)
            UnpackCells(arrays_, sendCells_[p], sendBuffers_[p].data());
    if (self < sendCells_.size())
        CopyCells(arrays_, rowZeroCells_[self], sendCells_[self]);
}

// Row r of every array refers to row 0 (pointers swapped, no cell data copied).
void PartnerCellExchange::MapRow(int r, RowExtent* extents)
{
    if (PartnerCount() == 0 || r < 0)
        return;
    mappedRow_ = r;
    for (std::size_t i = 0; i < arrays_.size(); ++i)
    {
        const PartnerArray& a = arrays_[i];
        if (a.stack)
        {
            savedStackRows_[i] = a.stack[r];
            a.stack[r] = a.stack[0];
        }
        else
        {
            savedGridRows_[i] = a.grid[r];
            a.grid[r] = a.grid[0];
        }
    }
    extents_ = extents;
    if (extents_)
    {
        savedExtent_ = extents_[r];
        extents_[r] = RowExtent{1, PartnerCount()};
    }
}

void PartnerCellExchange::RestoreRow()
{
    if (mappedRow_ < 0)
        return;
    const int r = mappedRow_;
    for (std::size_t i = 0; i < arrays_.size(); ++i)
    {
        const PartnerArray& a = arrays_[i];
        if (a.stack)
            a.stack[r] = savedStackRows_[i];
        else
            a.grid[r] = savedGridRows_[i];
    }
    if (extents_)
        extents_[r] = savedExtent_;
    mappedRow_ = -1;
}
