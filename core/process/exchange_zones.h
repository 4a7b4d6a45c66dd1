#pragma once
// Reduction and broadcast of ZoneRecord tables between processes.
//
// Every function here is collective: all processes call it in the same order with the same last
// index. With one process (and in the build without message passing) the records stay as they
// are.

#include "core/process/zonerecord.h"

#include <cstddef>

// The user reduction of zone records: adds fields 0, 1 and 4 of each of the count input records
// to the matching in-out record; fields 2 (code) and 3 (area share) are left alone. Commutative.
void SumZoneRecordFields(const ZoneRecord* in, ZoneRecord* inout, std::size_t count);

// Sums records 0..lastIndex over all processes into the first process with SumZoneRecordFields.
// On the first process fields 0 and 1 end summed, field 4 summed only when sumField4 is set
// (else as before the call), fields 2 and 3 unchanged. The other processes' records are
// unchanged.
void MPIReduceZoneRecords(ZoneRecord* records, int lastIndex, bool sumField4);

// Copies fields 0, 1 and 4 of records 0..lastIndex from the first process to all; fields 2 and 3
// stay as they were on each process.
void MPIBroadcastZoneRecords(ZoneRecord* records, int lastIndex);
