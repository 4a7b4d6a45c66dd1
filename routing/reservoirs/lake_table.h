#pragma once
// The level-volume table of a lake as free functions on plain numbers: the levels below the
// lake's top in three tiers of steps, the stored volume at each level over the lake's cells, and
// the table's text file "W_V_Table_<code>.dat".
//
// Units: levels and elevations in m a.s.l., depths in m, volumes in m3, cell area in m2.

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// Entries of the three tiers below the top o of a lake of depth range e = o - t: c1 entries
// 0.01 m apart over the first d1 m, then c2 entries 0.02 m apart over the next d2 m, then c3
// entries 0.05 m apart; the table has c1 + c2 + c3 + 1 entries (the last one the bottom t).
//   e < 4:       c1 = integer part of e / 0.01 (at least 1), d1 = e, c2 = c3 = 0;
//   4 <= e < 14: c1 = 400, d1 = 4, c2 = integer part of (e - 4) / 0.02, c3 = 0;
//   e >= 14:     c1 = 400, d1 = 4, c2 = 500, d2 = 10, c3 = (e - 14) / 0.05 rounded up.
// The counts are taken from the computed quotients (0.29 m gives 28 entries of tier 1).
struct LakeTiers
{
    int c1 = 1, c2 = 0, c3 = 0;
    double d1 = 0, d2 = 0;
    int Entries() const { return c1 + c2 + c3 + 1; }
};
LakeTiers LakeTierCounts(double depthRange);

// The levels of the table, falling from entry 0 (the top o) to the last entry (the bottom t):
// o - 0.01 i (tier 1), o - d1 - 0.02 i (tier 2), o - d1 - d2 - 0.05 i (tier 3), then t.
std::vector<double> LakeTableLevels(double top, double bottom);

// Volume at each level but the last: the sum over the lake's cells with bottom z below the level
// of cellArea (level - z), the cells taken in the order given (row by row); the last entry is 0.
// The levels are shared among the threads, each sum runs over the cells in their order alone, so
// the table does not depend on the thread count.
std::vector<double> LakeTableVolumes(const std::vector<double>& levels,
                                     const std::vector<double>& cellBottoms, double cellArea);
// The same over n bottoms at cellBottoms.
std::vector<double> LakeTableVolumes(const std::vector<double>& levels, const double* cellBottoms,
                                     std::size_t n, double cellArea);

// "W_V_Table_%02d.dat" with the lake's code.
std::string LakeTableFileName(int code);

// The file's text: the title line, the column line, then one line per entry with level, a tab
// and volume, both as a text stream writes a double by default (six significant digits).
std::string LakeTableText(int code, const std::vector<double>& levels,
                          const std::vector<double>& volumes);
