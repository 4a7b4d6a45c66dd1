/*
 * Turns list times into whole hours and divides an assimilated total snow storage between liquid
 * and solid snow. SplitSnowGrids picks its path by whether the glacier grids are bound: without
 * them SplitRow handles each row, otherwise each taken cell is copied into a SnowCell, run through
 * AssimilateSnowTotal and written back. Both paths let Takes decide which cells change, and both
 * need the old liquid and solid contents, since these set the new proportions.
 */
#include "app/dataassim_physics.h"

#include "core/calendar/calendar.h"
#include "core/process/parallel.h"

std::int64_t AssimilationHour(std::int64_t year, std::int64_t month, std::int64_t day,
                              std::int64_t hour, std::int64_t shiftHours)
{
    // For 2 January 1970, hour 6, a shift of 24 gives 24 + 6 - 24 = 6.
    return calendar::DaysSinceEpoch(year, month, day) * 24 + hour - shiftHours;
}

void AssimilateSnowTotal(double total, double liquidPercent, bool glacier, SnowCell& cell)
{
    // Old liquid 10 and solid 30 with a total of 80 give 20 and 60; with no old solid and 5
    // percent liquid, the same total gives 4 and 76.
    SplitSnowTotal(total, liquidPercent, cell.liquid, cell.solid);
    if (!glacier)
        return;
    SplitSnowTotal(total, liquidPercent, cell.glacierLiquid, cell.glacierSolid);
    cell.glacierTotal = total;
    // Storages zeroed here have no old solid, so unless something refills them the next split
    // falls back to liquidPercent.
    if (cell.glacierized >= 1)
        cell.liquid = cell.solid = 0;
    else if (cell.glacierized <= 0)
        cell.glacierTotal = cell.glacierLiquid = cell.glacierSolid = 0;
}

namespace
{
// Whether the split takes cell (r, c): a basin cell of this process that the file gave a value.
inline bool Takes(const SnowGrids& g, int r, int c)
{
    return g.zones[r][c] != g.nodata && g.read[r][c] != g.nodata &&
           (!g.owner || static_cast<int>(g.owner[r][c]) == g.process);
}

// The split without glacier weighting over one row: every cell is computed and only the taken
// ones are stored, so the loop has no branch to mispredict and the compiler can vectorise it.
void SplitRow(const SnowGrids& g, double liquidPercent, int r, int first, int last)
{
    double* liquid = g.liquid[r];
    double* solid = g.solid[r];
    const double* total = g.total[r];
    for (int c = first; c <= last; ++c)
    {
        // The split works on copies, so that a cell not taken gets its old value written back.
        double l = liquid[c];
        double s = solid[c];
        SplitSnowTotal(total[c], liquidPercent, l, s);
        const bool take = Takes(g, r, c);
        liquid[c] = take ? l : liquid[c];
        solid[c] = take ? s : solid[c];
    }
}
} // namespace

void SplitSnowGrids(const SnowGrids& g, double liquidPercent, int first, int last,
                    const RowExtent* extents)
{
    if (!g.glacierTotal)
    {
        ForEachRow(first, last,
                   [&](int r)
                   { SplitRow(g, liquidPercent, r, extents[r].first, extents[r].last); });
        return;
    }
    ForEachRow(first, last,
               [&](int r)
               {
                   for (int c = extents[r].first; c <= extents[r].last; ++c)
                   {
                       if (!Takes(g, r, c))
                           continue;
                       // The glacierized fraction is input only; the five storages are written
                       // back.
                       SnowCell cell;
                       cell.liquid = g.liquid[r][c];
                       cell.solid = g.solid[r][c];
                       cell.glacierTotal = g.glacierTotal[r][c];
                       cell.glacierLiquid = g.glacierLiquid[r][c];
                       cell.glacierSolid = g.glacierSolid[r][c];
                       cell.glacierized = g.glacierized[r][c];
                       AssimilateSnowTotal(g.total[r][c], liquidPercent, true, cell);
                       g.liquid[r][c] = cell.liquid;
                       g.solid[r][c] = cell.solid;
                       g.glacierTotal[r][c] = cell.glacierTotal;
                       g.glacierLiquid[r][c] = cell.glacierLiquid;
                       g.glacierSolid[r][c] = cell.glacierSolid;
                   }
               });
}
