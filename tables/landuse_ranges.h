#pragma once
// The ranges of the land-use table's parameters, checked once after an entry is read.

class DiagnosticsLog;
class LanduseEntry;

// At every fix point 1..FixPointCount: LAI at least 0 (m2/m2). Code errc::ParameterRange naming the land use, the fix point, the parameter and
// its range.
void CheckLanduseRanges(DiagnosticsLog& log, const LanduseEntry& e);
