// The yearly area change of the glaciers (see glacier_list.h): each glacier's volume changes by
// its mass balance of the past year, its area follows from the volume-area relation
// V = c A^g (Bahr et al. 1997, eq. 1; c and g of the configuration), and the change of area is
// laid on the fractions of the cells of its elevation bands, the lowest band changing most.

#include "core/log/diaglog.h"
#include "snow/glacier_list.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace glacier
{
namespace
{
constexpr double kTolerance = 1e-5; // cells, and cell fractions
constexpr int kMaxPasses = 31;      // per glacier
constexpr int kMaxBandPasses = 5;   // per band change
constexpr double kNoFirn = 1e-4;    // mm: a neighbour with less firn counts as bare
// The ice a glacier keeps beyond its ground's water after the melt stopped at it is 0 up to the
// rounding of the sums (about 1e-15 of its volume); this much of its last volume counts as none.
constexpr double kIceRounding = 1e-9;
// Neighbours up, right, down, left.
constexpr int kNr[4] = {-1, 0, 1, 0};
constexpr int kNc[4] = {0, 1, 0, -1};
} // namespace

void GlacierList::ResetRecord(GlacierRecord& g) const
{
    g.cellCount = 0;
    g.area = 0;
    g.minElevation = 10000;
    g.maxElevation = -10000;
}

// Counts a glacier again from the grids and lays out its bands over the elevations of its
// cells. The recount extends the elevation range by every cell: after the reset the first cell
// alone would set it, and every band but the lowest would be empty.
void GlacierList::RebuildOne(GlacierRecord& g)
{
    const int code = g.glacierCode;
    RebuildGlacierList(code, true);
    SetUpElevationBands(*Find(code));
}

void GlacierList::BalanceGlaciers()
{
    for (GlacierRecord& g : list_)
    {
        ResetRecord(g);
        g.volume = g.oldVolume;
        g.vanished = false;
        g.iceDeficit = 0;
    }
    // The range of every glacier from all its cells (see RebuildOne).
    RebuildGlacierList(-1, true);
    for (std::size_t i = 0; i < list_.size(); ++i)
        SetUpElevationBands(list_[i]);
    AssignChangeableCells(-1);
    BalanceVolumes();
    if (log_)
        *log_ << "DEBUG: Glacierbalance\n" << kEndEntry;
    for (std::size_t i = 0; i < list_.size(); ++i)
        BalanceOne(static_cast<int>(i));
}

// The mass balance of the past year (mm water equivalent) as ice: volume change per glacier.
void GlacierList::BalanceVolumes()
{
    const double ca = CellArea();
    for (int r = 1; r <= g_.nrows; ++r)
        for (int c = FirstColumn(r); c <= g_.extents[r].last; ++c)
        {
            const double f = g_.fraction[r][c], h = g_.codes[r][c];
            if (!Valid(g_.rankedZone[r][c]) || !(f >= 0) || !(h >= 0))
                continue;
            GlacierRecord* g = Find(static_cast<int>(h));
            if (g)
                g->volume += (g_.massBalance[r][c] - g_.oldMassBalance[r][c]) / p_.iceDensity * f /
                             1000 * ca;
        }
}

// Growing (D > 0): full cells may not grow; shrinking (D < 0): empty cells may not shrink.
void GlacierList::FreezeBands(GlacierRecord& g, double D)
{
    for (ElevationBand& b : g.bands)
        for (std::size_t j = 0; j < b.fractionRefs.size(); ++j)
        {
            const double f = *b.fractionRefs[j];
            if ((D > 0 && f >= 1) || (D < 0 && f <= 0))
                b.frozen[j] = 1;
        }
}

void GlacierList::BalanceOne(int i)
{
    GlacierRecord& g = list_[static_cast<std::size_t>(i)];
    const double c = g.VAscaling, e = g.VAexponent;
    // A glacier without cells is one that vanished in an earlier year: it holds nothing, and
    // it is no new glacier that would take its volume from the relation.
    if (g.cellCount == 0)
    {
        g.volume = g.oldVolume = g.area = g.oldArea = 0;
        return;
    }
    if (g.volume == 0)
    {
        const double A0 = g.area > 0 ? g.area : kMinArea;
        g.oldArea = g.area;
        g.volume = g.oldVolume = c * std::pow(A0, e);
    }
    // The year's melt took all the ice the glacier had beyond what the ground under it takes
    // when it leaves (the melt stops there; a relative kIceRounding of it is rounding): it
    // vanishes, and pays the ground with what it has left.
    if (!(g.volume - g.groundIce > kIceRounding * std::max(g.oldVolume, g.groundIce)))
    {
        Vanish(g);
        return;
    }
    // A glacier never shrinks below the smallest area; there its ice keeps following its mass
    // balance (the volume the relation gives the smallest area would be ice no balance laid
    // down), and the relation holds again once the volume exceeds that of the smallest area.
    const double Vmin = c * std::pow(kMinArea, e);
    if (Vmin >= g.volume)
        g.area = kMinArea;
    else
        g.area = std::pow(std::max(g.volume, 0.0) / c, 1 / e);
    const double target = g.area;
    g.remainder = 0;
    double D = (g.area - g.oldArea) * 1e6 / (g.cellSize * g.cellSize);
    g.cellsToAdd = D;
    FreezeBands(g, D);
    if (log_)
        *log_ << "DEBUG: Glacier:\t" << i << "\nOld Volume:\t" << g.oldVolume << "\nNew Volume:\t"
              << g.volume << "\nOld Area:\t" << g.oldArea << "\nNew Area:\t" << g.area << "\n"
              << kEndEntry;
    int pass = 0;
    // A pass may append records (new glaciers): the record is taken by its index each time.
    for (; pass < kMaxPasses && std::fabs(D) > kTolerance; ++pass)
        D = BalancePass(list_[static_cast<std::size_t>(i)], D);
    GlacierRecord& done = list_[static_cast<std::size_t>(i)];
    if (std::fabs(D) > kTolerance && log_)
        *log_ << "WARNING: \n----------- WARNING: ----------\nThere were too many iterations when "
                 "trying to remove or add glacier areas for glacier"
              << i << "\n-----------------------------\n"
              << kEndEntry;
    if (log_)
        *log_ << "DEBUG: ---------------------------------\n\n" << kEndEntry;
    // A pass that grew or shrank the glacier counted it again before its last change; once the
    // change is complete the glacier has the area of its volume.
    if (std::fabs(D) <= kTolerance)
        done.area = target;
    done.oldArea = done.area;
    done.oldVolume = done.volume;
}

// Every cell of the glacier is given up as a band cell emptied by the change is (fraction 0,
// code -9999), whatever band it lies in; the volume the year's melt took beyond the ice is kept
// as the deficit, and the glacier holds no ice and no area from now on.
void GlacierList::Vanish(GlacierRecord& g)
{
    g.vanished = true;
    g.iceDeficit = -g.volume;
    if (log_)
        *log_ << "DEBUG: Glacier " << g.glacierCode << " has no ice left (volume " << g.volume
              << "): its cells are given up" << kEndEntry;
    for (int r = 1; r <= g_.nrows; ++r)
        for (int c = FirstColumn(r); c <= g_.extents[r].last; ++c)
            if (Valid(g_.rankedZone[r][c]) && g_.codes[r][c] == g.glacierCode)
            {
                g_.fraction[r][c] = 0;
                g_.codes[r][c] = -9999;
            }
    ResetRecord(g);
    g.bands.clear();
    g.changeableCells = 0;
    g.cellsToAdd = g.remainder = 0;
    g.volume = g.oldVolume = g.area = g.oldArea = 0;
}

// One pass: the cells still to change (D) spread over the free cells of the bands, band k
// weighted n - k (band 0 more by its extra weight); then the glacier is counted again, after
// taking over neighbours when it grows. Returns what is left to change.
double GlacierList::BalancePass(GlacierRecord& g, double D)
{
    const int n = g.numElevBands;
    std::vector<long> N(g.bands.size(), 0);
    long total = 0;
    for (std::size_t k = 0; k < g.bands.size(); ++k)
    {
        ElevationBand& b = g.bands[k];
        for (std::size_t j = 0; j < b.fractionRefs.size(); ++j)
        {
            const double f = *b.fractionRefs[j];
            if ((D < 0 && f > 0) || (D > 0 && f < 1))
                N[k] += 1;
            else
                b.frozen[j] = 1;
        }
        total += N[k];
    }
    if (total > 0)
    {
        double W = 0;
        for (int k = 0; k < n; ++k)
            W += static_cast<double>(n - k) * static_cast<double>(N[static_cast<std::size_t>(k)]);
        W += static_cast<double>(g.extraWeightFactorBand0) * n * static_cast<double>(N[0]);
        const double s = D / W;
        if (log_)
            *log_ << "DEBUG: number of cells to add: \t" << D << "\nnumber of changeable cells: \t"
                  << total << "\nfraction of cells to add per iteration: \t" << s << kEndEntry;
        if (n < 1)
            return 0;
        double R = 0;
        for (int e = 1; e <= n; ++e)
        {
            g.remainder = 0;
            for (int k = 0; k < e; ++k)
            {
                ElevationBand& b = g.bands[static_cast<std::size_t>(k)];
                g.remainder += ChangeBandCells(b, s);
                if (k == 0)
                    for (int x = 0; x < g.extraWeightFactorBand0; ++x)
                        g.remainder += ChangeBandCells(b, s);
            }
            R += g.remainder;
        }
        D = R;
        if (std::fabs(D) <= kTolerance)
            return D;
    }
    const int code = g.glacierCode;
    ResetRecord(g);
    if (D > 0)
    {
        if (log_)
            *log_ << "DEBUG: growing the glacier..." << kEndEntry;
        GrowGlacier(code);
    }
    else if (log_)
        *log_ << "DEBUG: shrinking the glacier..." << kEndEntry;
    // New records may be appended: g is looked up again by its code.
    RebuildOne(*Find(code));
    AssignChangeableCells(code);
    return D;
}

double GlacierList::ChangeBandCells(ElevationBand& b, double x)
{
    long m = 0;
    for (int f : b.frozen)
        m += f == 0 ? 1 : 0;
    double T = x * static_cast<double>(m);
    double R = T;
    for (int pass = 0; pass < kMaxBandPasses; ++pass)
    {
        const double c = m < 1 ? 0.0 : T / static_cast<double>(m);
        R = T;
        long free = 0;
        for (std::size_t j = 0; j < b.fractionRefs.size(); ++j)
        {
            if (b.frozen[j] != 0 || *b.codeRefs[j] < 0)
                continue;
            double& phi = *b.fractionRefs[j];
            const double d = phi + c;
            if (d < 0)
            {
                phi = 0;
                *b.codeRefs[j] = -9999;
                R -= c - d;
            }
            else if (d > 1)
            {
                phi = 1;
                R -= c - (d - 1);
            }
            else
            {
                phi = d;
                free += 1;
                R -= c;
            }
        }
        if (std::fabs(R) <= kTolerance || std::fabs(T - R) <= kTolerance)
            return R;
        T = R;
        m = free;
    }
    std::cerr << "error: could not remove or add the required number of cells for the glacier"
              << std::endl;
    return R;
}

// A neighbour of the glacier: inside the grid, in the same sub-basin, fully covered, code a.
bool GlacierList::Qualifies(int r, int c, int code, double zone) const
{
    return r >= 1 && r <= g_.nrows && c >= 1 && c <= g_.ncols && g_.rankedZone[r][c] == zone &&
           g_.fraction[r][c] == 1 && g_.codes[r][c] == code;
}

// One pass of GrowGlacier; returns the number of cells joined. noFirn: pass 1 and 3 (code below
// 0, a neighbour without firn); else any code and any neighbour. belowZero: fractions up to 0
// instead of exactly 0. A cell joins with fraction 0, so it starts without firn: firn given to it
// (a neighbour's copied) would be water no store paid for.
int GlacierList::GrowPass(int code, GlacierRecord& g, bool anyCode, bool belowZero, bool noFirn)
{
    int joined = 0;
    const int n = g_.firnCount;
    for (int r = 1; r <= g_.nrows; ++r)
        for (int c = FirstColumn(r); c <= g_.extents[r].last; ++c)
        {
            const double z = g_.rankedZone[r][c];
            const double f = g_.fraction[r][c];
            if (!Valid(z) || !(belowZero ? f <= 0 : f == 0) || (!anyCode && !(g_.codes[r][c] < 0)))
                continue;
            if (g_.closed && g_.closed[r][c] > 0)
                continue;
            int from = -1;
            for (int k = 0; k < 4 && from < 0; ++k)
            {
                const int rr = r + kNr[k], cc = c + kNc[k];
                if (Qualifies(rr, cc, code, z) && (!noFirn || g_.firnWE[rr][cc] < kNoFirn))
                    from = k;
            }
            if (from < 0)
                continue;
            g_.fraction[r][c] = 0;
            g_.codes[r][c] = code;
            AddCellToBand(g, &g_.fraction[r][c], &g_.codes[r][c], g_.elevation[r][c]);
            joined += 1;
            g_.firnWE[r][c] = 0;
            if (!g_.firnLevels)
                continue;
            for (int l = 0; l <= n; ++l)
                g_.firnLevels[r][c][l] = 0;
        }
    return joined;
}

void GlacierList::GrowGlacier(int code)
{
    GlacierRecord* g = Find(code);
    if (!g)
        return;
    for (ElevationBand& b : g->bands)
    {
        b.cellCount = 0;
        b.fractionRefs.clear();
        b.codeRefs.clear();
        b.frozen.clear();
    }
    g->changeableCells = 0;
    if (GrowPass(code, *g, false, false, true) > 0)
        return;
    if (GrowPass(code, *g, true, false, false) > 0)
        return;
    if (GrowPass(code, *g, false, true, true) > 0)
        return;
    GrowPass(code, *g, true, true, false);
}

void GlacierList::SpreadMassBalance(int code)
{
    if (!g_.fraction)
        return;
    auto concerned = [&](double h) -> GlacierRecord*
    {
        if (!(h >= 0) || (code != -1 && static_cast<int>(h) != code))
            return nullptr;
        return Find(static_cast<int>(h));
    };
    for (GlacierRecord& g : list_)
        if (code == -1 || g.glacierCode == code)
            g.lostBalance = g.oldFractionSum = g.newFractionSum = 0;
    for (int r = 1; r <= g_.nrows; ++r)
        for (int c = FirstColumn(r); c <= g_.extents[r].last; ++c)
        {
            if (!Valid(g_.rankedZone[r][c]))
                continue;
            // A cell that started a glacier this year (old code -1) belongs to the code the
            // list gave it: its mass balance is held per glacierized area like every other's.
            const double old = g_.codesOld[r][c] == -1 ? g_.codes[r][c] : g_.codesOld[r][c];
            if (GlacierRecord* g = concerned(old))
            {
                const double phiOld = g_.fractionOld[r][c], phi = g_.fraction[r][c];
                const double B = g_.massBalance[r][c];
                g->lostBalance += g_.codes[r][c] == old ? (phiOld - phi) * B : phiOld * B;
                g->oldFractionSum += phiOld;
            }
            if (GlacierRecord* g = concerned(g_.codes[r][c]))
                g->newFractionSum += g_.fraction[r][c];
        }
    for (GlacierRecord& g : list_)
        if (code == -1 || g.glacierCode == code)
            g.balanceShare = g.newFractionSum > 0 ? g.lostBalance / g.newFractionSum : 0.0;
    for (int r = 1; r <= g_.nrows; ++r)
        for (int c = FirstColumn(r); c <= g_.extents[r].last; ++c)
            if (Valid(g_.rankedZone[r][c]))
                if (GlacierRecord* g = concerned(g_.codes[r][c]))
                    g_.massBalance[r][c] += g->balanceShare;
}

void GlacierList::TakeColumnWater(Grid exchange)
{
    for (GlacierRecord& g : list_)
        g.columnWater = 0;
    // Sums in row and column order over the whole grid: the same at any process count.
    for (int r = 1; r <= g_.nrows; ++r)
        for (int c = FirstColumn(r); c <= g_.extents[r].last; ++c)
        {
            const double x = exchange[r][c];
            if (!Valid(g_.rankedZone[r][c]) || x == 0 || !Valid(x))
                continue;
            const double h = x > 0 ? g_.codesOld[r][c] : g_.codes[r][c];
            if (GlacierRecord* g = h >= 0 ? Find(static_cast<int>(h)) : nullptr)
                g->columnWater += x;
        }
    const double ca = CellArea();
    for (GlacierRecord& g : list_)
    {
        // mm over one cell as ice: m, times the cell's area in km2, is million m3 of water.
        const double ice = g.columnWater / p_.iceDensity / 1000 * ca;
        if (g.vanished)
        {
            g.iceDeficit += ice;
            g.balanceShare = 0;
            continue;
        }
        g.volume -= ice;
        g.oldVolume -= ice;
        g.balanceShare = g.newFractionSum > 0 ? g.columnWater / g.newFractionSum : 0.0;
    }
    for (int r = 1; r <= g_.nrows; ++r)
        for (int c = FirstColumn(r); c <= g_.extents[r].last; ++c)
        {
            const double h = g_.codes[r][c];
            if (!Valid(g_.rankedZone[r][c]) || !(h >= 0))
                continue;
            if (GlacierRecord* g = Find(static_cast<int>(h)))
                g_.massBalance[r][c] -= g->balanceShare;
        }
}
} // namespace glacier
