#pragma once
// Partition: how the cells of the model domain are divided among the processes, as this process
// sees it. The configuration builds it once (one process: every valid cell on process 0, band
// rows 1..nrows, no owner or strip-list grid needed, empty strip lists); the exchange between
// processes (core/process/exchange.h) reads it; model objects hand theirs out through
// modelobject::GetPartition().
//
// A Partition is a small value that refers to storage its builder owns (the configuration, or a
// test's hand-made partition): the RowExtent array, the rows of "MPIRegions" and "MPIHelper"
// (pool grids), the cell counts and the two strip lists. Copying it copies no grid or list; the
// builder keeps them alive and unchanged while any copy is used.

#include "core/grid.h"

#include <cstdint>
#include <vector>

struct Partition
{
    // Geometry of every grid of the run; firstRow..lastRow is the band of rows this process
    // holds cells in (a process without cells has lastRow < firstRow).
    ModelDomain domain;
    int processNumber = 0;
    int processCount = 1;
    // Per row 0..nrows the first and last valid column (first 0: no valid cell in the row).
    const RowExtent* rowExtents = nullptr;
    // Rows of "MPIRegions": the owner process of every valid cell, the nodata value elsewhere.
    // Rows 1..nrows on process 0, at least the band elsewhere.
    Grid ownerGrid = nullptr;
    // Rows of "MPIHelper": the run lists of the rows (see core/process/exchange.h).
    Grid stripListGrid = nullptr;
    // Valid cells of each process 0..processCount-1.
    const std::int64_t* cellCounts = nullptr;
    // Halo strips this process sends and receives, in the order the partition builds them.
    const std::vector<ExchangeStrip>* sendStrips = nullptr;
    const std::vector<ExchangeStrip>* receiveStrips = nullptr;

    // The strip lists, empty when none are given.
    const std::vector<ExchangeStrip>& SendStrips() const
    {
        return sendStrips ? *sendStrips : None();
    }
    const std::vector<ExchangeStrip>& ReceiveStrips() const
    {
        return receiveStrips ? *receiveStrips : None();
    }
    // Scatters and gathers move nothing with one process or without the two partition grids.
    bool MovesRuns() const { return processCount > 1 && ownerGrid && stripListGrid; }

  private:
    static const std::vector<ExchangeStrip>& None()
    {
        static const std::vector<ExchangeStrip> none;
        return none;
    }
};
