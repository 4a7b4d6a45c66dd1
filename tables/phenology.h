#pragma once
// Dynamic phenology: land uses of the methods 3 to 6 ("DynamicPhenology_1" to
// "DynamicPhenology_4") start their growing season from the temperature, cell by cell.
//
// Each cell accumulates temperature-driven forcing units (and, for methods 4 and 6, chilling
// units during dormancy); the day on which the forcing sum passes the cell's threshold becomes
// its phenological start ("Pheno_start"), and the fix points of the land use's parameter curves
// move with it (the land-use queries read the per-cell start days and fix points through the
// references the land-use parameter grids give each entry). The daily mean temperature that
// drives it is accumulated step by step into "TemperatureAVG" and averaged over up to seven days
// into "TemperatureMOVAVG7".
//
// The grids are registered and given their starting values by the land-use parameter grids
// (tables/landuse_grids.h), which own them; this unit only advances them. Everything here works
// on the cells this process owns (the daily means exist only there), runs on the main thread of
// each process outside parallel regions and moves nothing between processes.
//
// Temperatures in degC; day numbers are days of the year (1..366).

#include "core/grid.h"

#include <vector>

class LanduseEntry;
class LanduseLayerGrids;

// The cells a process computes: the valid cells (zone value above nodata) of its band that it
// owns, within each row's RowExtent.
struct OwnCells
{
    int firstRow = 1; // band of rows of this process
    int lastRow = 0;
    int ncols = 0;
    const RowExtent* extents = nullptr; // rows 0..nrows; none: every column
    Grid zone = nullptr;                // rows of the zone grid (pool entry 1)
    Grid owner = nullptr;               // rows of "MPIRegions"; none: every cell is ours
    double nodata = kNodata;
    int process = 0;

    int First(int r) const { return extents ? (extents[r].first < 1 ? 1 : extents[r].first) : 1; }
    int Last(int r) const
    {
        return extents ? (extents[r].last > ncols ? ncols : extents[r].last) : ncols;
    }
    bool Owned(int r, int c) const { return !owner || owner[r][c] == process; }
    bool Valid(int r, int c) const { return zone[r][c] > nodata && Owned(r, c); }
};

// The state grids of dynamic phenology. Per-layer arrays are indexed by the land-use layer
// (element 0 unused); the land-use entries borrow the data of the first four. Rows: those the
// land-use parameter grids hold (all on the first process, the band widened by one row each side
// elsewhere); "MultipleStartTimes" stacks over all rows. The grids are borrowed from their owner.
struct PhenologyGrids
{
    std::vector<Grid> sumOfForcingUnits;   // "SumOfForcingUnits" k
    std::vector<Grid> phenoStart;          // "Pheno_start" k: day of the start, -1 not started
    std::vector<Grid> sumOfChillingUnits;  // "SumOfChillingUnits" k (methods 4, 6)
    std::vector<Grid> fStar;               // "FStar_ForcingThreshold" k (methods 4, 6)
    std::vector<Stack> multipleStartTimes; // "MultipleStartTimes" k; empty without methods 5, 6
    Grid temperatureAvg = nullptr;         // "TemperatureAVG": the day's mean so far, degC
    Grid startDayOfLeaveFall = nullptr;    // "StartDayOfLeaveFall": day, 0 not begun
    Grid temperatureMovAvg7 = nullptr;     // "TemperatureMOVAVG7", degC
    Stack movAvgStack = nullptr;           // its 8 levels: 0 cold-day counter, 1..7 daily means
    int maxFixPoints = 0;                  // largest FixPointCount of the table
    int daysAveraged = 0;                  // days in the moving mean so far, at most 7
    Grid temperature = nullptr;            // rows of "temperature", degC; bound on first use
    Grid meanTheta = nullptr;              // rows of "MeanThetaInRootZone" (suction, m), or none
};

namespace phenology
{
// Logistic forcing unit of a daily mean temperature T above the base temperature tb:
// 28.4 / (1 + exp(-0.185 (T - tb - 18.4))) when T > tb, else 0.
double ForcingUnit(double t, double tb);
// Chilling unit of method 4: 0 at or outside the offsets, rising linearly from offset1 to 1 at
// the chilling base bc and falling to 0 at offset2.
double ChillingUnit(double t, double bc, double offset1, double offset2);
// The stress fraction o of a cell: (theta - hReduDry) / (150 - hReduDry) when a soil moisture
// suction theta (m) is given and at least hReduDry, else 0.
double StressFraction(const double* theta, double hReduDry);
// A forcing increment x weighted by the stress: x (1 + factor o) when factor > 0, else x.
double Stressed(double x, double factor, double o);
// The current fix point of a cell's fix-point days L (levels 0..maxFixPoints): the first not
// yet passed on day d, or the last of the land use.
int CurrentFixPoint(const double* L, int d, int maxFixPoints, double nodata);
// The cell's fix points begin again on day d: L[m] = d and, when m < FixPointCount, the next
// one JulDays[m + 1] days later.
void RestartAt(double* L, int m, int d, const LanduseEntry& e);
// The cell's fix points back to the land use's days (method 5: those with a forcing threshold
// and not yet reached on day d become -1).
void ResetFixPoints(double* L, int d, const LanduseEntry& e);

// Adds this step's share stepMinutes / 1440 x temperature to "TemperatureAVG" of every cell.
void AccumulateDailyTemperature(PhenologyGrids& g, const OwnCells& cells, int stepMinutes);
// At a day end: one more day averaged (at most 7), the daily means move down the stack (level 7
// dropped), "TemperatureAVG" becomes level 1 and "TemperatureMOVAVG7" the mean of levels 1..7.
void CloseTemperatureDay(PhenologyGrids& g, const OwnCells& cells);
} // namespace phenology

// Advances the state of every owned cell and land-use layer for the day of the year d (at a day
// end, before the parameter grids are updated): the forcing and chilling sums, the start days,
// the thresholds, the fix points and leaf fall, by each land use's method (3 to 6; methods 1 and
// 2 are not touched). table: the land-use table (count + 1 entries); StartPhase of methods 4 and
// 6 ends on their dormancy start day. Cells whose layer holds no land-use position are skipped.
void DynamicPhenology(std::vector<LanduseEntry>& table, const LanduseLayerGrids& layers,
                      PhenologyGrids& g, const OwnCells& cells, int d);
