// The level-volume table of a lake: tiers of levels, volumes over the lake's cells and the text
// of the table's file.

#include "routing/reservoirs/lake_table.h"

#include "core/process/parallel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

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

namespace
{
// Two doubles side by side in one register (the vector extension of GCC and Clang): a group's
// levels take two lanes each.
using Pair = double __attribute__((vector_size(16)));
constexpr int kPairs = 4; // a group of 8 levels
constexpr int kGroup = 2 * kPairs;
constexpr std::size_t kBlock = 128; // cells per block of the lowest bottoms
constexpr int kLead = 16;           // the lowest groups, run first
const double kNone = -std::numeric_limits<double>::infinity();

// The sums of up to kGroup levels (at[0] the highest; kNone: no level) over the cells, in their
// order: a cell below a level adds cellArea (level - z), a cell at or above it adds +0, which
// leaves a sum of non-negative terms bit for bit as it was. Blocks whose lowest bottom is not
// below the highest level add nothing to any level and are passed over.
void GroupSums(const double* at, const double* z, std::size_t n, const double* lowest,
               double cellArea, double* out)
{
    Pair level[kPairs], sum[kPairs];
    for (int p = 0; p < kPairs; ++p)
    {
        level[p] = Pair{at[2 * p], at[2 * p + 1]};
        sum[p] = Pair{0.0, 0.0};
    }
    const Pair area = {cellArea, cellArea};
    const Pair zero = {0.0, 0.0};
    for (std::size_t begin = 0, b = 0; begin < n; begin += kBlock, ++b)
    {
        if (!(lowest[b] < at[0]))
            continue;
        const std::size_t end = std::min(n, begin + kBlock);
        for (std::size_t k = begin; k < end; ++k)
        {
            const Pair zk = {z[k], z[k]};
#pragma GCC unroll 4
            for (int p = 0; p < kPairs; ++p)
                sum[p] += zk < level[p] ? area * (level[p] - zk) : zero;
        }
    }
    for (int j = 0; j < kGroup; ++j)
        out[j] = sum[j / 2][j % 2];
}
} // namespace

std::vector<double> LakeTableVolumes(const std::vector<double>& levels,
                                     const std::vector<double>& cellBottoms, double cellArea)
{
    return LakeTableVolumes(levels, cellBottoms.data(), cellBottoms.size(), cellArea);
}

std::vector<double> LakeTableVolumes(const std::vector<double>& levels, const double* z,
                                     std::size_t n, double cellArea)
{
    // The levels in groups of kGroup: one pass over the cells serves all levels of a group, so
    // the cells are read once per group instead of once per level, and the group's sums are
    // independent chains the processor adds side by side. Each level's sum still takes its
    // cells one by one in their order, so every volume equals the plain sum over the cells
    // below its level in their order, at any thread count.
    std::vector<double> volumes(levels.size(), 0.0);
    const int count = static_cast<int>(levels.size()) - 1; // the bottom entry stays 0
    // The lowest bottom of each block of cells (a bottom that is not a number is below no level).
    std::vector<double> lowest((n + kBlock - 1) / kBlock);
    ForEachRow(0, static_cast<int>(lowest.size()) - 1,
               [&](int b)
               {
                   const std::size_t begin = static_cast<std::size_t>(b) * kBlock;
                   double low = std::numeric_limits<double>::infinity();
                   for (std::size_t k = begin; k < std::min(n, begin + kBlock); ++k)
                       low = z[k] < low ? z[k] : low;
                   lowest[static_cast<std::size_t>(b)] = low;
               });
    // The lowest groups first: they pass over most blocks, so the loop's first rows, which it
    // runs alone before the threads take over, are light; then the others from the highest
    // (the heaviest) down, so that the threads end together.
    const int groups = (count + kGroup - 1) / kGroup;
    const int lead = std::min(groups, kLead);
    ForEachRow(0, groups - 1,
               [&](int row)
               {
                   const int group = row < lead ? groups - 1 - row : row - lead;
                   const int first = group * kGroup;
                   const int size = std::min(kGroup, count - first);
                   double at[kGroup], out[kGroup];
                   for (int j = 0; j < kGroup; ++j)
                       at[j] = j < size ? levels[static_cast<std::size_t>(first + j)] : kNone;
                   GroupSums(at, z, n, lowest.data(), cellArea, out);
                   for (int j = 0; j < size; ++j)
                       volumes[static_cast<std::size_t>(first + j)] = out[j];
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
