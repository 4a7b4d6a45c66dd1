#pragma once
// The ranges of the land-use table's parameters (the table of value ranges, tables/
// value_ranges_land.cpp), checked once after an entry is read.

#include <string>
#include <vector>

class DiagnosticsLog;
class LanduseEntry;

// At every fix point 1..FixPointCount: LAI at least 0 (m2/m2), VCF in [0, 1]; the fix-point days
// ascending; IntercepCap, where given, at least 0 (mm). Code errc::ParameterRange naming the
// land use, the fix point (where there is one), the parameter, its value and its range.
void CheckLanduseRanges(DiagnosticsLog& log, const LanduseEntry& e);
// The fix-point list values[1..] of key of land use code (name), checked as the entry reads it:
// each in the range of its key in the table of value ranges (a key without one passes).
// Code errc::ParameterRange naming the land use, the fix point, the key, the value and its range.
void CheckLanduseFixPointList(DiagnosticsLog& log, int code, const std::string& name,
                              const char* key, const std::vector<double>& values);
