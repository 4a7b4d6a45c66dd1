#pragma once
// Per-cell rules of the grid data assimilation, on plain numbers.

#include "core/grid.h"

#include <cstdint>

// Hours since 1 January 1970, 00:00 UTC, of year, month, day and hour - shiftHours, by the
// proleptic Gregorian calendar (Hinnant 2013, "days_from_civil"). Hours, days and months outside
// their ranges roll over into the neighbouring ones (hour 24 is 0 of the next day), with no time
// zone and no daylight saving.
std::int64_t AssimilationHour(std::int64_t year, std::int64_t month, std::int64_t day,
                              std::int64_t hour, std::int64_t shiftHours);

// The snow storages of one cell (mm of water) that an assimilated total snow storage is split
// into.
struct SnowCell
{
    double liquid = 0;        // "snowstorage_liquid"
    double solid = 0;         // "snowstorage_solid"
    double glacierTotal = 0;  // "TotalSnowStorage_onGlacier"
    double glacierLiquid = 0; // "LiquidSnowStorage_onGlacier"
    double glacierSolid = 0;  // "SolidSnowStorage_onGlacier"
    double glacierized = 0;   // "GlacierizedCells": glacierized fraction of the cell, 0..1
};

// Divides total between liquid and solid in proportion to their old contents (liquid share
// Q / (S + Q) when the old solid S is above 0), else by liquidPercent (percent liquid).
// Written without branches (both shares are formed, one is kept) for the vectorised cell loop.
inline void SplitSnowTotal(double total, double liquidPercent, double& liquid, double& solid)
{
    const bool byOld = solid > 0;
    const double a = liquid / (byOld ? solid + liquid : 1.0);
    const double l = byOld ? a * total : liquidPercent / 100 * total;
    const double s = byOld ? (1 - a) * total : (100 - liquidPercent) / 100 * total;
    liquid = l;
    solid = s;
}

// The assimilated total T of one cell: off the glacier split by SplitSnowTotal; with glacier on
// the glacier storages are split the same way and their total set to T, then a fully
// glacierized cell (fraction >= 1) keeps no snow off the glacier and an unglacierized one
// (fraction <= 0) none on it; a partly glacierized cell keeps T on and off the glacier.
void AssimilateSnowTotal(double total, double liquidPercent, bool glacier, SnowCell& cell);

// The grids of a split over rows (rows of the process's band; borrowed). glacierTotal and the
// other glacier grids are null without the glacier weighting; owner is null with one process.
struct SnowGrids
{
    Grid total = nullptr; // the assimilated total, mm
    Grid read = nullptr;  // the values the file gave (nodata: the cell kept its old total)
    Grid zones = nullptr; // zone grid: nodata outside the basin
    Grid owner = nullptr; // "MPIRegions"
    int process = 0;      // this process's number
    double nodata = -9999;
    Grid liquid = nullptr;
    Grid solid = nullptr;
    Grid glacierTotal = nullptr;
    Grid glacierLiquid = nullptr;
    Grid glacierSolid = nullptr;
    Grid glacierized = nullptr;
};

// AssimilateSnowTotal over the basin cells of rows first..last that this process owns and the
// file gave a value, on the threads (each cell is its own: the result does not depend on them).
void SplitSnowGrids(const SnowGrids& g, double liquidPercent, int first, int last,
                    const RowExtent* extents);
