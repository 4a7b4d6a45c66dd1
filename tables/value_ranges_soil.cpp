#include "tables/value_ranges_parts.h"

// The soil column, its heat, and the groundwater.
void AddSoilRanges(std::vector<ValueRange>& t)
{
    (void)t;
}
