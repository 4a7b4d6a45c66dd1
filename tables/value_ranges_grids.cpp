#include "tables/value_ranges_parts.h"

// The input grids of physical quantities: every cell.
void AddGridRanges(std::vector<ValueRange>& t)
{
    (void)t;
}
