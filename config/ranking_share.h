#pragma once
// Handing a ranking (zones or regions) that the first process computed to every process.

#include "core/process/transport.h"

#include <cstddef>
#include <vector>

// Collective over processCount processes. Process 0 passes the status of its ranking (0, or the code it failed with), its
// count and highest code and the two tables; the others receive them (the tables sized count + 1
// and highest code + 1). A failure on process 0 is thrown on every process, so that none waits
// for tables that never come. With one process only the failure is thrown.
template <class Record>
void ShareRanking(int processCount, int status, int& count, int& maxCode, std::vector<int>& rank,
                  std::vector<Record>& records)
{
    if (processCount > 1)
        transport::Broadcast(&status, sizeof status, 0);
    if (status != 0)
        throw status;
    if (processCount <= 1)
        return;
    transport::Broadcast(&count, sizeof count, 0);
    transport::Broadcast(&maxCode, sizeof maxCode, 0);
    rank.resize(static_cast<std::size_t>(maxCode) + 1);
    records.resize(static_cast<std::size_t>(count) + 1);
    transport::Broadcast(rank.data(), rank.size() * sizeof(int), 0);
    transport::Broadcast(records.data(), records.size() * sizeof(Record), 0);
}
