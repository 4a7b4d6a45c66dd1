// The level-volume table of a lake: tiers of levels, volumes over the lake's cells and the text
// of the table's file.

#include "routing/lake_table.h"

#include "core/process/parallel.h"

#include <algorithm>
#include <cmath>
#include <sstream>

// Builds the table that relates a lake's water level to its volume. The height between the lake's
// top and its lowest bottom decides how many levels each tier gets, with steps of 0.01, 0.02 and
// 0.05 widening downwards. LakeTableLevels lists them falling from the top and ends with the
// bottom, and LakeTableVolumes fills a volume at the same index, which LakeTableText relies on to
// pair them.
LakeTiers LakeTierCounts(double e)
{
    LakeTiers t;
    if (e < 4)
    {
        t.c1 = std::max(1, static_cast<int>(e / 0.01));
        t.d1 = e;
        return t;
    }
    t.c1 = 400;
    t.d1 = 4;
    if (e < 14)
    {
        t.c2 = static_cast<int>((e - 4) / 0.02);
        return t;
    }
    t.c2 = 500;
    t.d2 = 10;
    // Rounding up keeps the last part step: a height of 15.02 gives 1.02 / 0.05 = 20.4, so 21
    // levels, the lowest 15.00 below the top and still above the bottom entry.
    t.c3 = static_cast<int>(std::ceil((e - 14) / 0.05));
    return t;
}

std::vector<double> LakeTableLevels(double top, double bottom)
{
    const LakeTiers t = LakeTierCounts(top - bottom);
    std::vector<double> levels;
    levels.reserve(static_cast<std::size_t>(t.Entries()));
    for (int i = 0; i < t.c1; ++i)
        levels.push_back(top - 0.01 * i);
    for (int i = 0; i < t.c2; ++i)
        levels.push_back(top - t.d1 - 0.02 * i);
    for (int i = 0; i < t.c3; ++i)
        levels.push_back(top - t.d1 - t.d2 - 0.05 * i);
    levels.push_back(bottom);
    return levels;
}

std::vector<double> LakeTableVolumes(const std::vector<double>& levels,
                                     const std::vector<double>& cellBottoms, double cellArea)
{
    std::vector<double> volumes(levels.size(), 0.0);
    const int last = static_cast<int>(levels.size()) - 2; // the bottom entry stays 0
    const double* z = cellBottoms.data();
    const std::size_t n = cellBottoms.size();
    // Each index writes its own entry, so the threads share no sum and their order does not change
    // the table.
    ForEachRow(0, last,
               [&](int i)
               {
                   const double level = levels[static_cast<std::size_t>(i)];
                   double sum = 0;
                   for (std::size_t k = 0; k < n; ++k)
                       if (z[k] < level)
                           sum += cellArea * (level - z[k]);
                   volumes[static_cast<std::size_t>(i)] = sum;
               });
    return volumes;
}

std::string LakeTableFileName(int code)
{
    char name[64];
    std::snprintf(name, sizeof name, "W_V_Table_%02d.dat", code);
    return name;
}

std::string LakeTableText(int code, const std::vector<double>& levels,
                          const std::vector<double>& volumes)
{
    std::ostringstream out;
    out << "waterlevel-volume-table lake " << code << "\n";
    out << "Level[m a.s.l.]\tVolume[m^3]\n";
    for (std::size_t i = 0; i < levels.size() && i < volumes.size(); ++i)
        out << levels[i] << "\t" << volumes[i] << "\n";
    return out.str();
}
