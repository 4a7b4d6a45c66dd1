#pragma once
// The table of value ranges in parts, one per group of sections; ValueRanges() joins them in the
// order of the reference. Only the table's own files include this.

#include "tables/value_ranges.h"

namespace value_ranges
{
constexpr double kInf = kNoUpperBound;
// The smallest number above 1: "more than 1" as an odd interval, whose ends are included.
constexpr double kAboveOne = 1.0000001;

constexpr const char* kMeteo = "[<meteo name>]";

inline ValueRange V(const char* section, const char* where, ParameterRange range, const char* unit,
                    const char* zero, const char* negative, double oddLow = NAN,
                    double oddHigh = NAN, const char* oddText = "")
{
    return ValueRange{section, where, range, unit, zero, negative, oddLow, oddHigh, oddText};
}
} // namespace value_ranges

void AddGlobalRanges(std::vector<ValueRange>& t);
void AddMeteoRanges(std::vector<ValueRange>& t);
void AddLandRanges(std::vector<ValueRange>& t);
void AddSnowRanges(std::vector<ValueRange>& t);
void AddSoilRanges(std::vector<ValueRange>& t);
void AddRoutingRanges(std::vector<ValueRange>& t);
void AddGridRanges(std::vector<ValueRange>& t);
