/*
 * Sums per-process river withdrawals element by element, accumulating in place.
 */
#include "soil/column/river_exchange.h"

void SumRiverExchangeRecords(const RiverExchangeRecord* in, RiverExchangeRecord* inout,
                             std::size_t count)
{
    // A zero count leaves inout untouched.
    for (std::size_t i = 0; i < count; ++i)
        inout[i].taken += in[i].taken;
}
