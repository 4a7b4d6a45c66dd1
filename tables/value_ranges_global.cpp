#include "tables/value_ranges_parts.h"

// The global sections: the model's time, outputs, sub-steps, substances, spin-up and the
// assimilation of observations.
void AddGlobalRanges(std::vector<ValueRange>& t)
{
    (void)t;
}
