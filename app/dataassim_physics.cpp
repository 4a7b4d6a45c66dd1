#include "app/dataassim_physics.h"

#include "core/process/parallel.h"

namespace
{
// Days since 1970-01-01 of a date of the proleptic Gregorian calendar (Hinnant 2013); month
// outside 1..12 rolls over into the neighbouring years.
std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d)
{
    const std::int64_t m0 = m - 1;
    y += m0 >= 0 ? m0 / 12 : -((11 - m0) / 12);
    m = m0 - 12 * (m0 >= 0 ? m0 / 12 : -((11 - m0) / 12)) + 1;
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}
} // namespace

std::int64_t AssimilationHour(std::int64_t year, std::int64_t month, std::int64_t day,
                              std::int64_t hour, std::int64_t shiftHours)
{
    return DaysFromCivil(year, month, day) * 24 + hour - shiftHours;
}

void SplitSnowTotal(double total, double liquidPercent, double& liquid, double& solid)
{
    if (solid > 0)
    {
        const double a = liquid / (solid + liquid);
        liquid = a * total;
        solid = (1 - a) * total;
    }
    else
    {
        liquid = liquidPercent / 100 * total;
        solid = (100 - liquidPercent) / 100 * total;
    }
}

void AssimilateSnowTotal(double total, double liquidPercent, bool glacier, SnowCell& cell)
{
    SplitSnowTotal(total, liquidPercent, cell.liquid, cell.solid);
    if (!glacier)
        return;
    SplitSnowTotal(total, liquidPercent, cell.glacierLiquid, cell.glacierSolid);
    cell.glacierTotal = total;
    if (cell.glacierized >= 1)
        cell.liquid = cell.solid = 0;
    else if (cell.glacierized <= 0)
        cell.glacierTotal = cell.glacierLiquid = cell.glacierSolid = 0;
}

void SplitSnowGrids(const SnowGrids& g, double liquidPercent, int first, int last,
                    const RowExtent* extents)
{
    const bool glacier = g.glacierTotal != nullptr;
    ForEachRow(first, last,
               [&](int r)
               {
                   for (int c = extents[r].first; c <= extents[r].last; ++c)
                   {
                       if (g.zones[r][c] == g.nodata || g.read[r][c] == g.nodata ||
                           (g.owner && static_cast<int>(g.owner[r][c]) != g.process))
                           continue;
                       SnowCell cell;
                       cell.liquid = g.liquid[r][c];
                       cell.solid = g.solid[r][c];
                       if (glacier)
                       {
                           cell.glacierTotal = g.glacierTotal[r][c];
                           cell.glacierLiquid = g.glacierLiquid[r][c];
                           cell.glacierSolid = g.glacierSolid[r][c];
                           cell.glacierized = g.glacierized[r][c];
                       }
                       AssimilateSnowTotal(g.total[r][c], liquidPercent, glacier, cell);
                       g.liquid[r][c] = cell.liquid;
                       g.solid[r][c] = cell.solid;
                       if (glacier)
                       {
                           g.glacierTotal[r][c] = cell.glacierTotal;
                           g.glacierLiquid[r][c] = cell.glacierLiquid;
                           g.glacierSolid[r][c] = cell.glacierSolid;
                       }
                   }
               });
}
