#pragma once
// The river state of one sub-basin as the channel routing hands it to the soil model, and back
// the water the soil takes from the river. One record per sub-basin 1..n (record 0 unused),
// owned by the soil model and present only with the groundwater flow model. Irrigation lowers
// the discharge of a sub-basin's record by the water it withdraws from the river. Between processes
// the record travels as one record type in field order, with no gaps: the first process
// broadcasts the array at step start, and the field taken is summed into the first process at
// step end (SumRiverExchangeRecords).

#include <cstddef>

struct RiverExchangeRecord
{
    // Flow of the sub-basin's channel: value 0 water in mm per time step, values 1..9 the tracer
    // concentrations (values above the tracer count unused).
    double flow[10] = {};
    double discharge = 0; // m3/s
    double velocity = 0;  // m/s, mean velocity at that discharge (water-level/discharge table)
    double area = 0;      // km2, catchment area of the channel
    double taken = 0;     // water taken by the soil in the last step, summed over the processes
    double takenHere = 0; // water taken by the soil on this process during the current step
    int element = 0;      // routing element
    int channel = 0;      // channel within the element
};

// The record has no padding between its blocks: 15 doubles then two ints.
static_assert(offsetof(RiverExchangeRecord, element) == 15 * sizeof(double));
static_assert(sizeof(RiverExchangeRecord) == 15 * sizeof(double) + 2 * sizeof(int));
