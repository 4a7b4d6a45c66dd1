#pragma once
// ZoneRecord: the per-zone sums of the zonal statistics. A table holds records 0..zone count:
// record 0 is the basin total, records 1..zone count the zones in ascending code order. The
// configuration builds the table and fills the code and the area share; the statistic writers
// accumulate the two weight sums and the weighted value sum. Between processes a table travels
// as an array of five contiguous doubles per record, in the field order below.

#include <type_traits>

struct ZoneRecord
{
    double weightSum;       // (0) sum of the cell weights
    double valueSum;        // (1) sum of weight x value (x the weight-grid value, when given)
    double code;            // (2) zone code
    double areaShare;       // (3) share of the zone in the basin area
    double secondWeightSum; // (4) sum of weight (x the weight-grid value, when given)
};

static_assert(sizeof(ZoneRecord) == 5 * sizeof(double) && std::is_standard_layout_v<ZoneRecord>,
              "a ZoneRecord travels as five contiguous doubles");
