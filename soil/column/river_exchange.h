#pragma once
// The soil model's side of the river exchange records (submodel/river_exchange.h): their
// reduction over the processes.

#include "submodel/river_exchange.h"

#include <cstddef>

// The reduction of exchange records over the processes: adds the field taken of each input
// record to the in-out record; every other field of the in-out record stays. Commutative.
void SumRiverExchangeRecords(const RiverExchangeRecord* in, RiverExchangeRecord* inout,
                             std::size_t count);
