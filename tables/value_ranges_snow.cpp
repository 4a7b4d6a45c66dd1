#include "tables/value_ranges_parts.h"

// The snow, glacier and permafrost sub-models.
void AddSnowRanges(std::vector<ValueRange>& t)
{
    (void)t;
}
