// Dynamic phenology: the daily temperature means and the daily advance of the per-cell state.

#include "tables/phenology.h"

#include "core/process/parallel.h"
#include "tables/landuse.h"
#include "tables/multilayer.h"

#include <algorithm>
#include <cmath>

namespace phenology
{
double ForcingUnit(double t, double tb)
{
    if (!(t > tb))
        return 0;
    // A logistic curve with upper limit 28.4, of which half, 14.2, is reached 18.4 degrees above
    // tb. It does not start from zero: just above tb the unit is already about 0.91.
    return 28.4 / (1 + std::exp(-0.185 * (t - tb - 18.4)));
}

double ChillingUnit(double t, double bc, double offset1, double offset2)
{
    if (t <= offset1 || t >= offset2)
        return 0;
    // A triangle that is 0 at both offsets and 1 at bc: with offsets -4 and 12 and bc 4, both t =
    // 0 and t = 8 give 0.5. If bc equals one of the offsets, the branch that would divide by zero
    // is not reached.
    if (t <= bc)
        return (t - offset1) / (bc - offset1);
    return (t - offset2) / (bc - offset2);
}

double StressFraction(const double* theta, double hReduDry)
{
    // A missing theta, a value below hReduDry and not-a-number all mean no stress. From there the
    // fraction rises linearly and is 1 at 150: with hReduDry 50, a theta of 100 gives 0.5.
    if (!theta || !(*theta >= hReduDry))
        return 0;
    return (*theta - hReduDry) / (150 - hReduDry);
}

double Stressed(double x, double factor, double o)
{
    // A factor of 0 or less switches the stress effect off. Otherwise x = 10, factor 0.2 and o =
    // 0.5 give 11.
    return factor > 0 ? x * (1 + factor * o) : x;
}

int CurrentFixPoint(const double* L, int d, int maxFixPoints, double nodata)
{
    int m = 1;
    // Moves on while point m has been reached before today and the next slot is in use. With
    // nodata -9999, days {1, 100, -1} from L[1] on and d = 120, the result is 3, the point still
    // waited for. The bound is tested first, which keeps L[m + 1] inside the array.
    while (m < maxFixPoints && L[m] > 0 && d > L[m] && L[m + 1] > nodata + 1)
        ++m;
    return m;
}

void RestartAt(double* L, int m, int d, const LanduseEntry& e)
{
    L[m] = d;
    // The table day of the next point counts here as days after the restart: a restart on day 95
    // with a table day of 30 puts it on day 125.
    if (m < e.GetFixPointCount())
        L[m + 1] = d + e.GetJulDay(m + 1);
}

void ResetFixPoints(double* L, int d, const LanduseEntry& e)
{
    for (int i = 1; i <= e.GetFixPointCount(); ++i)
    {
        const int day = e.GetJulDay(i);
        // The -1 marks a point that still waits for forcing. It is set only for method 5, where
        // the point has a threshold and its table day lies ahead; in the other cases the table day
        // applies at once.
        L[i] = e.GetMethod() != 5 || e.GetForcingThresholdAt(i) < 0 || d >= day ? day : -1;
    }
}

void AccumulateDailyTemperature(PhenologyGrids& g, const OwnCells& cells, int stepMinutes)
{
    // Each step adds its part of the day, 1/24 for a step of 60 minutes, so a full day sums to the
    // mean. This holds only if temperatureAvg starts the day at zero, which is not done here.
    const double share = stepMinutes / 1440.0;
    ForEachRow(cells.firstRow, cells.lastRow,
               [&](int r)
               {
                   for (int c = cells.First(r); c <= cells.Last(r); ++c)
                       if (cells.Valid(r, c))
                           g.temperatureAvg[r][c] += share * g.temperature[r][c];
               });
}

void CloseTemperatureDay(PhenologyGrids& g, const OwnCells& cells)
{
    // Counted once per call, outside the cell loop, and held at 7 when the window is full.
    g.daysAveraged = std::min(g.daysAveraged + 1, 7);
    const double days = g.daysAveraged;
    ForEachRow(cells.firstRow, cells.lastRow,
               [&](int r)
               {
                   for (int c = cells.First(r); c <= cells.Last(r); ++c)
                   {
                       if (!cells.Valid(r, c))
                           continue;
                       double* level = g.movAvgStack[r][c];
                       // Runs from the oldest level down so that each value is copied before it is
                       // overwritten. Level 0 is left alone, as it holds the count of cold days
                       // used by LeafFall.
                       for (int i = 7; i >= 2; --i)
                           level[i] = level[i - 1];
                       level[1] = g.temperatureAvg[r][c];
                       double sum = 0;
                       // All seven levels are summed but divided by the days seen so far, so
                       // unfilled levels must be 0: after two days of 6 and 8 the mean is 14 / 2 =
                       // 7.
                       for (int i = 1; i <= 7; ++i)
                           sum += level[i];
                       g.temperatureMovAvg7[r][c] = sum / days;
                   }
               });
}
} // namespace phenology

namespace
{
using namespace phenology;

// One cell and layer on day d: its state and the land use's constants.
struct CellDay
{
    // The reference members refer to the state grids, so the functions below change the cell in
    // place.
    const LanduseEntry& e;
    int d;
    double t;      // the day's mean temperature, degC
    double stress; // stress fraction o
    double& forcing;
    double& start;
    double& chilling;
    double& threshold;
    double& leafFall;
    double* L; // the cell's fix-point days, or none
    const double* movAvg7;
    double* coldDays;  // level 0 of the moving-mean stack
    bool& coldCounted; // the cell's cold day is counted today (one count per cell, not layer)
    int maxFixPoints;
    double nodata;

    // Applied to forcing units; chilling is added without it.
    double S(double x) const { return Stressed(x, e.GetStressFactorDynPhen(), stress); }
};

// The reset day: forcing, start and leaf fall begin again, and so do the fix points.
void ResetSeason(CellDay& c)
{
    c.forcing = 0;
    // A negative start means "not started" and lets forcing accumulate again. Chilling and
    // threshold are kept, because they follow the dormancy days instead.
    c.start = -1;
    c.leafFall = 0;
    if (c.L)
        ResetFixPoints(c.L, c.d, c.e);
}

// Method 3, and methods 4 and 6 while their start phase lasts.
void StartPhaseDay(CellDay& c)
{
    const LanduseEntry& e = c.e;
    if (c.start < 0 && c.d >= e.GetDP1_t1_dorm())
    {
        c.forcing += c.S(ForcingUnit(c.t, e.GetDP1_T_Bf()));
        if (e.GetFStar() < c.forcing)
        {
            c.start = c.d;
            // The fix points are shifted so that the current one falls on the start day found by
            // forcing.
            if (e.GetMethod() == 6 && c.L)
                RestartAt(c.L, CurrentFixPoint(c.L, c.d, c.maxFixPoints, c.nodata), c.d, e);
        }
    }
    // Comes last, so a start found on the reset day itself is discarded.
    if (c.d == e.GetJDReset_TStart())
        ResetSeason(c);
}

// Method 4 after its start phase: forcing from the chilling-dependent threshold.
void Method4Day(CellDay& c)
{
    const LanduseEntry& e = c.e;
    if (c.start < 0 && c.d >= e.GetDP2_t1_dorm())
    {
        c.forcing += c.S(ForcingUnit(c.t, e.GetDP2_T_Bf()));
        if (c.forcing > c.threshold)
            c.start = c.d;
    }
    // The chilling period runs across the turn of the year: with t0 = 305 and t1 = 32 it covers
    // day 305 to the year's end and days 1 to 31.
    if (c.d >= e.GetDP2_t0_dorm() || c.d < e.GetDP2_t1_dorm())
        c.chilling += ChillingUnit(c.t, e.GetDP2_T_Bc(), e.GetDP2_Offset_1(), e.GetDP2_Offset_2());
    if (c.d == e.GetJDReset_TStart())
    {
        c.forcing = 0;
        c.start = -1;
    }
    // Cleared on the eve of the period, after today's unit was added, so the sum starts from 0 on
    // t0 itself.
    if (e.GetDP2_t0_dorm() == c.d + 1)
        c.chilling = 0;
    // Fixed on the last chilling day, with that day's unit included, so the threshold is ready
    // when forcing starts on t1.
    if (e.GetDP2_t1_dorm() == c.d + 1)
        c.threshold = e.GetDP2_Par_a() * std::exp(e.GetDP2_Par_b() * c.chilling);
}

// Method 5: every fix point with a forcing threshold is reached by forcing, at the latest on
// its own day.
void Method5Day(CellDay& c)
{
    const LanduseEntry& e = c.e;
    double* L = c.L;
    if (!L)
        return;
    const int n = e.GetFixPointCount();
    const int m = CurrentFixPoint(L, c.d, c.maxFixPoints, c.nodata);
    // The point's own day has come, so it counts as reached whatever the forcing sum. L[0] keeps
    // the threshold of the point reached last.
    if (m <= n && c.d >= e.GetJulDay(m) && e.GetForcingThresholdAt(m) > 0)
    {
        L[m] = e.GetJulDay(m);
        L[0] = e.GetForcingThresholdAt(m);
    }
    // Plain degrees above the base temperature, not the logistic unit. The sum is not cleared when
    // a point is reached, so the thresholds count from the start of the year.
    c.forcing += c.S(c.t > e.GetDP1_T_Bf() ? c.t - e.GetDP1_T_Bf() : 0);
    if (L[m] < 0 && (m > n || e.GetForcingThresholdAt(m) <= c.forcing))
    {
        L[m] = c.d;
        L[0] = m > n ? -1 : e.GetForcingThresholdAt(m);
    }
    // Day 1 overrides what was done above. Points without a threshold, or with a table day below
    // 2, get their day at once, and the others wait with -1.
    if (c.d == 1)
    {
        c.forcing = 0;
        L[0] = 0;
        for (int i = 1; i <= n; ++i)
            L[i] = e.GetForcingThresholdAt(i) < 0 || e.GetJulDay(i) < 2 ? e.GetJulDay(i) : -1;
    }
}

// Method 6, leaf fall: begins after five cold days in a row, or on the day of fix point
// DP4_SPSLF; the fix point moves to that day.
void LeafFall(CellDay& c)
{
    const LanduseEntry& e = c.e;
    // The layers of a cell share one counter, so the first layer to get here today decides with
    // its own temperature limit. One day that is not cold sets the count back to 0.
    if (!c.coldCounted)
        *c.coldDays = *c.movAvg7 < e.GetDP4_T_xylstop() ? *c.coldDays + 1 : 0;
    c.coldCounted = true;
    const int s = e.GetDP4_SPSLF();
    const bool inRange = s >= 0 && s <= e.GetFixPointCount();
    // An index outside 0 to the number of fix points gives no day to wait for, and leaf fall then
    // begins at once.
    if (!(*c.coldDays >= 5 || (inRange && c.d >= e.GetJulDay(s)) || !inRange))
        return;
    double* L = c.L;
    if (L && inRange && s < c.maxFixPoints)
    {
        // Must run before L[s] is overwritten: with L[s] = 280, L[s + 1] = 310 and d = 270, the
        // next point moves to 300.
        L[s + 1] = c.d + L[s + 1] - L[s]; // the interval to the next fix point is kept
        L[s] = c.d;
        // Earlier points that lie after today, were not reached or are out of order are set to
        // yesterday, so that they precede the leaf fall.
        for (int i = 1; i <= s - 1; ++i)
            if (L[i] > c.d || L[i] < 0 || L[i] < L[i - 1])
                L[i] = c.d - 1;
    }
    // A value above 0 keeps Method6Day from calling this again before the reset. It is stored per
    // cell, so it holds for the other layers too.
    c.leafFall = c.d;
}

// Method 6 after its start phase.
void Method6Day(CellDay& c)
{
    const LanduseEntry& e = c.e;
    if (c.start < 0 && c.d >= e.GetDP4_t1_dorm())
    {
        const int m = c.L ? CurrentFixPoint(c.L, c.d, c.maxFixPoints, c.nodata) : 1;
        c.forcing += c.S(c.t >= e.GetDP4_T1() ? c.t - e.GetDP4_T1() : 0);
        if (c.forcing > c.threshold)
        {
            c.start = c.d;
            if (c.L)
                RestartAt(c.L, m, c.d, e);
        }
    }
    // Counts whole cold days, not fractional units, from t0 on and also for as long as the season
    // has not started.
    if ((c.d >= e.GetDP4_t0_dorm() || c.start < 0) && c.t <= e.GetDP4_T0())
        c.chilling += 1;
    if (c.d == e.GetJDReset_TStart())
        ResetSeason(c);
    if (e.GetDP4_t0_dorm() == c.d + 1)
        c.chilling = 0;
    // Recomputed daily until the start, because chilling may still grow; today's forcing was
    // therefore compared with the threshold of the day before. With a = 300, b = -50 and 20
    // chilling days it is about 150. The test avoids the logarithm of 0.
    if (c.d >= e.GetDP4_t1_dorm() - 1 && c.start < 0)
        c.threshold = c.chilling > 0 ? e.GetDP4_Par_a() + e.GetDP4_Par_b() * std::log(c.chilling)
                                     : e.GetDP4_Par_a();
    if (c.d >= e.GetDP4_t_xs1() && c.leafFall <= 0 && c.start > 0)
        LeafFall(c);
}
} // namespace

void DynamicPhenology(std::vector<LanduseEntry>& table, const LanduseLayerGrids& layers,
                      PhenologyGrids& g, const OwnCells& cells, int d)
{
    for (std::size_t i = 1; i < table.size(); ++i)
    {
        LanduseEntry& e = table[i];
        // Done before the row loop, because the entries are shared by all cells and are only read
        // inside it.
        if ((e.GetMethod() == 4 && d == e.GetDP2_t0_dorm()) ||
            (e.GetMethod() == 6 && d == e.GetDP4_t0_dorm()))
            e.SetStartPhase(false);
    }
    const int n = layers.LayerCount();
    const int count = static_cast<int>(table.size()) - 1;
    ForEachRow(cells.firstRow, cells.lastRow,
               [&](int r)
               {
                   for (int col = cells.First(r); col <= cells.Last(r); ++col)
                   {
                       if (!cells.Valid(r, col))
                           continue;
                       // Declared outside the layer loop so that the cell's cold day is counted
                       // once however many layers reach LeafFall.
                       bool coldCounted = false;
                       for (int k = 1; k <= n; ++k)
                       {
                           const double p = layers.Layer(k)[r][col];
                           // Positions outside the table (nodata, or the -9999 of an empty layer) carry
                           // no land use.
                           if (!(p >= 1 && p <= count))
                               continue;
                           const LanduseEntry& e = table[static_cast<std::size_t>(p)];
                           const int method = e.GetMethod();
                           if (method < 3 || method > 6)
                               continue;
                           const double* theta = g.meanTheta ? &g.meanTheta[r][col] : nullptr;
                           double* L =
                               g.multipleStartTimes.empty()
                                   ? nullptr
                                   : g.multipleStartTimes[static_cast<std::size_t>(k)][r][col];
                           // The values follow the declaration order of CellDay. Several
                           // neighbours are plain double references, so a swapped pair would
                           // compile and silently mix up two state grids.
                           CellDay c{e,
                                     d,
                                     g.temperatureAvg[r][col],
                                     StressFraction(theta, e.GetHReduDry()),
                                     g.sumOfForcingUnits[static_cast<std::size_t>(k)][r][col],
                                     g.phenoStart[static_cast<std::size_t>(k)][r][col],
                                     g.sumOfChillingUnits[static_cast<std::size_t>(k)][r][col],
                                     g.fStar[static_cast<std::size_t>(k)][r][col],
                                     g.startDayOfLeaveFall[r][col],
                                     L,
                                     &g.temperatureMovAvg7[r][col],
                                     &g.movAvgStack[r][col][0],
                                     coldCounted,
                                     g.maxFixPoints,
                                     cells.nodata};
                           // Methods 4 and 6 use the simple forcing rule until the loop at the top
                           // ends their start phase on t0.
                           if (method == 3 || ((method == 4 || method == 6) && e.GetStartPhase()))
                               StartPhaseDay(c);
                           else if (method == 4)
                               Method4Day(c);
                           else if (method == 5)
                               Method5Day(c);
                           else
                               Method6Day(c);
                       }
                   }
               });
}
