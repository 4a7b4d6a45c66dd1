// The glacier list: building it from the grids, rebuilding it after the yearly change, the
// elevation bands and the cells that may change (see glacier_list.h).

#include "snow/glacier_list.h"

#include "core/errors.h"
#include "core/log/diaglog.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>

namespace glacier
{
namespace
{
// Neighbours up, right, down, left, then the diagonals up-right, down-right, down-left, up-left.
constexpr int kDr[8] = {-1, 0, 1, 0, -1, 1, 1, -1};
// Read together with kDr by the same index k, so both tables must keep the same order.
// NewGlacierCode stops at its first match, so a neighbour sharing an edge wins over a diagonal
// one.
constexpr int kDc[8] = {0, 1, 0, -1, 1, 1, -1, -1};
// Neighbours up, left, down, right (the border test).
constexpr int kBr[4] = {-1, 0, 1, 0};
constexpr int kBc[4] = {0, -1, 0, 1};
} // namespace

// Has to run before anything else here, because the scans read the row extents and grids through
// g_. An existing list is left as it is, with band pointers into the grids bound before, so it has
// to be built anew after binding other grids.
void GlacierList::Bind(DiagnosticsLog* log, const GlacierGrids& grids,
                       const GlacierListParameters& p)
{
    log_ = log;
    g_ = grids;
    p_ = p;
}

int GlacierList::FirstColumn(int r) const
{
    // Columns count from 1, so a smaller first column is raised to 1. A row whose last column is 0
    // then gives the loops nothing to visit.
    return std::max(g_.extents[r].first, 1);
}

// The pointer leads into list_, so a later NewRecord can invalidate it by moving the vector's
// storage.
GlacierRecord* GlacierList::Find(int code)
{
    const auto it = map_.find(code);
    return it == map_.end() ? nullptr : &list_[static_cast<std::size_t>(it->second)];
}

// The caller must have found no record for the code. A second call with the same code would
// redirect the map and leave the earlier record in the list unreachable by Find.
GlacierRecord& GlacierList::NewRecord(int code, int subbasin)
{
    // The size before the push is the index the new record will get.
    map_[code] = static_cast<int>(list_.size());
    GlacierRecord g;
    g.glacierCode = code;
    g.cellSize = g_.cellSize;
    g.VAscaling = p_.VAscaling;
    g.VAexponent = p_.VAexponent;
    g.numElevBands = p_.numElevBands;
    g.extraWeightFactorBand0 = p_.extraWeightFactorBand0;
    g.subbasinCode = subbasin;
    list_.push_back(std::move(g));
    return list_.back();
}

// The first cell counted sets both ends of the range; later cells extend it when extend is set.
void GlacierList::ExtendRange(GlacierRecord& g, double e, bool extend) const
{
    // Callers raise cellCount before the call, so a count of 1 marks the first cell. It replaces
    // the inverted start values 10000 and -10000, even when extend is false.
    if (g.cellCount == 1)
    {
        g.minElevation = g.maxElevation = e;
        return;
    }
    if (!extend)
        return;
    if (e > g.maxElevation)
        g.maxElevation = e;
    else if (e < g.minElevation)
        g.minElevation = e;
}

// A cell that receives the fraction f changes the volume by the volume-area relation.
void GlacierList::AddVolumeArea(GlacierRecord& g, double f) const
{
    // A record just made by NewRecord still has volume 0 and is left alone; SetInitialVolumes
    // derives a volume from the area.
    if (!(g.volume > 0))
        return;
    // In km2: with 100 m cells and f = 0.25 the gain is 0.01 x 0.25 = 0.0025.
    const double a = f * CellArea();
    const double V = g.VAscaling * std::pow(std::max(g.oldArea + a, 0.0), g.VAexponent);
    const double d = V - g.oldVolume;
    g.oldVolume = V;
    g.oldArea += a;
    // Only the step between two points of the relation is added, so any distance of the volume
    // from the curve is kept.
    g.volume += d;
}

void GlacierList::CheckGlacierSubbasins()
{
    list_.clear();
    map_.clear();
    // The lists are cleared before this test, so without a fraction grid the result is an empty
    // list and not a stale one.
    if (!g_.fraction)
        return;
    const double ca = CellArea();
    for (int r = 1; r <= g_.nrows; ++r)
        for (int c = FirstColumn(r); c <= g_.extents[r].last; ++c)
        {
            const double z = g_.rankedZone[r][c];
            const double h = g_.codes[r][c];
            if (!Valid(z) || !(h > 0))
                continue;
            const int code = static_cast<int>(h);
            GlacierRecord* g = Find(code);
            // The first cell met in row order fixes the glacier's sub-basin; the cells after it
            // are checked against that one.
            if (!g)
                g = &NewRecord(code, static_cast<int>(z));
            if (g->subbasinCode != z)
            {
                std::ostringstream text;
                text << "\n\n=======================================\n!!!! ERROR !!!! \n\nglacier "
                     << code << " is located in more than one subbasin:\n"
                     << "First cell was found in subbasin " << g->subbasinCode << ",\n"
                     << "whereas the cell in row " << r << " and col " << c
                     << " belongs to subbasin " << z
                     << ".\nPlease make sure that each single glacier belongs to one specific "
                        "subbasin only.";
                Fail(log_, errc::GlacierSubbasins, text.str());
            }
            // A coded cell without fraction counts with none.
            const double f = Valid(g_.fraction[r][c]) ? g_.fraction[r][c] : 0.0;
            // Must come before ExtendRange, which recognises the first cell by a count of 1. Only
            // cells with firn of exactly 0 widen the range after that.
            g->cellCount += 1;
            g->area += ca * f;
            ExtendRange(*g, g_.elevation[r][c], g_.firnWE[r][c] == 0);
            // Balances are in mm, so / 1000 times km2 gives million m3, and a loss since the last
            // evaluation counts as positive. Old -200, now -700 and f = 1 on a 100 m cell add 0.5
            // x 0.01 = 0.005.
            g->oldVolume += (g_.oldMassBalance[r][c] - g_.massBalance[r][c]) * f / 1000 * ca;
        }
}

// Needs the areas and elevation ranges of an already built list. Bands are set up per record
// first, because the filing of changeable cells at the end puts cells into them.
void GlacierList::SetInitialVolumes()
{
    for (GlacierRecord& g : list_)
    {
        const double c = g.VAscaling, e = g.VAexponent;
        // Keeps the base of the power above 0 for glaciers whose cells carry no fraction.
        if (g.area <= 0.01)
            g.area = 0.01;
        g.volume = c * std::pow(g.area, e);
        g.oldVolume = g.volume;
        const double Vmin = c * std::pow(kMinArea, e);
        if (g.volume == 0)
            g.oldVolume = c * std::pow(std::max(g.oldArea, 0.0), e);
        // Only the old pair is lifted to the minimum; volume and area stay. With the default
        // scaling, 0.02 km2 gives a volume of about 0.14, while oldVolume becomes about 0.54 and
        // oldArea 0.0543.
        if (g.oldVolume <= Vmin)
        {
            g.oldVolume = Vmin;
            g.oldArea = kMinArea;
        }
        else
            g.oldArea = std::pow(std::max(g.oldVolume, 0.0) / c, 1 / e);
        SetUpElevationBands(g);
    }
    AssignChangeableCells(-1);
}

// The code a cell turned into glacier takes: that of its first neighbour of the same sub-basin
// with a code above 0, else a new one (1 with an empty list).
int GlacierList::NewGlacierCode(int r, int c) const
{
    const double z = g_.rankedZone[r][c];
    for (int k = 0; k < 8; ++k)
    {
        const int rr = r + kDr[k], cc = c + kDc[k];
        if (rr < 1 || rr > g_.nrows || cc < 1 || cc > g_.ncols)
            continue;
        // Codes given earlier in the same scan count as well. Of two adjoining cells with code -1
        // in one sub-basin, the first may open a new glacier and the second then joins it.
        if (g_.codes[rr][cc] > 0 && g_.rankedZone[rr][cc] == z)
            return static_cast<int>(g_.codes[rr][cc]);
    }
    // The map is sorted by code, so its last key is the highest: codes 3 and 7 lead to 8.
    return map_.empty() ? 1 : map_.rbegin()->first + 1;
}

// Adds to the record's count and area without clearing them, so these have to be reset before a
// recount or cells are counted twice.
void GlacierList::RebuildCell(int r, int c, int code, bool updateRange)
{
    const double z = g_.rankedZone[r][c];
    int cv = static_cast<int>(g_.codes[r][c]);
    const double ca = CellArea();
    const double f = p_.relSizeNewGlacier;
    // Reached for cells still to be given a code and for codes without a record, whichever glacier
    // the caller asked for.
    if (map_.find(cv) == map_.end())
    {
        if (cv == -1)
        {
            cv = NewGlacierCode(r, c);
            g_.codes[r][c] = cv;
        }
        // With the old code equal to the new one, the cell does not look as if it had been taken
        // from another glacier.
        g_.codesOld[r][c] = cv;
        g_.fraction[r][c] = f;
        GlacierRecord* g = Find(cv);
        if (!g)
            g = &NewRecord(cv, static_cast<int>(z));
        AddVolumeArea(*g, f);
        g->cellCount += 1;
        g->area += ca * f;
        ExtendRange(*g, g_.elevation[r][c], g_.firnWE[r][c] == 0);
        return;
    }
    if (code != -1 && code != cv)
        return;
    GlacierRecord& g = *Find(cv);
    // A cell that already has a fraction is only recounted; its ice is part of the volume already.
    if (Valid(g_.fraction[r][c]))
    {
        g.cellCount += 1;
        g.area += ca * g_.fraction[r][c];
        ExtendRange(g, g_.elevation[r][c], updateRange);
        return;
    }
    // A coded cell without a fraction starts with that of new glacier cells, and here the volume
    // has to grow with the area.
    g_.codesOld[r][c] = cv;
    g_.fraction[r][c] = f;
    g.cellCount += 1;
    g.area += ca * f;
    ExtendRange(g, g_.elevation[r][c], updateRange);
    AddVolumeArea(g, f);
}

void GlacierList::RebuildGlacierList(int code, bool updateRange)
{
    if (!g_.fraction)
        return;
    for (int r = 1; r <= g_.nrows; ++r)
        for (int c = FirstColumn(r); c <= g_.extents[r].last; ++c)
            if (Valid(g_.rankedZone[r][c]) && g_.codes[r][c] >= -1)
                RebuildCell(r, c, code, updateRange);
}

void GlacierList::SetUpElevationBands(GlacierRecord& g)
{
    // Drops the filed cells along with the bands, so AssignChangeableCells has to follow. For 2000
    // to 2600 m and 3 bands, w is 200 and the limits are 2000, 2200, 2400 and 2600.
    g.bands.clear();
    const double w = (g.maxElevation - g.minElevation) / g.numElevBands;
    for (int i = 0; i < g.numElevBands; ++i)
    {
        ElevationBand b;
        b.lower = g.minElevation + i * w;
        b.upper = g.minElevation + (i + 1) * w;
        b.width = w;
        g.bands.push_back(std::move(b));
    }
}

void GlacierList::AddCellToBand(GlacierRecord& g, double* fraction, double* code, double e)
{
    // Without bands this wraps round to a huge value, but the loop then does not run and the cell
    // is not filed.
    const std::size_t last = g.bands.size() - 1;
    for (std::size_t i = 0; i < g.bands.size(); ++i)
    {
        ElevationBand& b = g.bands[i];
        // Bands include their lower limit only, so in bands of 2000, 2200, 2400 and 2600 m a cell
        // at 2400 goes to the third. The end bands also take cells at or beyond the range, such as
        // firn cells that did not widen it.
        if ((b.lower <= e && e < b.upper) || (e >= g.maxElevation && i == last) ||
            (e <= g.minElevation && i == 0))
        {
            b.cellCount += 1;
            // The three vectors and cellCount grow together, since one index describes one cell in
            // all of them.
            b.fractionRefs.push_back(fraction);
            b.codeRefs.push_back(code);
            b.frozen.push_back(0);
            g.changeableCells += 1;
            return;
        }
    }
}

// A cell whose fraction is below 1 or one of whose neighbours (up, left, down, right, inside the
// grid) carries another code.
bool GlacierList::IsBorder(int r, int c, double code) const
{
    if (g_.fraction[r][c] < 1)
        return true;
    for (int k = 0; k < 4; ++k)
    {
        const int rr = r + kBr[k], cc = c + kBc[k];
        // Neighbours outside the grid are skipped, so the grid edge alone does not make a border.
        if (rr >= 1 && rr <= g_.nrows && cc >= 1 && cc <= g_.ncols && g_.codes[rr][cc] != code)
            return true;
    }
    return false;
}

void GlacierList::FileBorderCells(int code)
{
    for (int r = 1; r <= g_.nrows; ++r)
        for (int c = FirstColumn(r); c <= g_.extents[r].last; ++c)
        {
            const double f = g_.fraction[r][c], h = g_.codes[r][c];
            // A cell the glacier took over while growing (fraction 0) is filed too, so that it
            // can grow in the next pass.
            if (!Valid(g_.rankedZone[r][c]) || !(f >= 0) || !(h > 0) || !(g_.firnWE[r][c] <= 0))
                continue;
            if (code >= 0 && static_cast<int>(h) != code)
                continue;
            GlacierRecord* g = Find(static_cast<int>(h));
            // Addresses of the grid cells are filed, so a change made through a band lands
            // directly in the grids.
            if (g && IsBorder(r, c, h))
                AddCellToBand(*g, &g_.fraction[r][c], &g_.codes[r][c], g_.elevation[r][c]);
        }
}

// Glaciers that got no cell from the border pass (all their cells under firn): every cell with
// a neighbour of another code or a fraction below 1.
void GlacierList::FileBareGlaciers(int code)
{
    // Collected before the scan because filing raises changeableCells; testing the count during
    // the scan would stop after a glacier's first cell.
    std::set<int> bare;
    for (const GlacierRecord& g : list_)
        if (g.changeableCells == 0 && (code < 0 || g.glacierCode == code))
            bare.insert(g.glacierCode);
    if (bare.empty())
        return;
    for (int r = 1; r <= g_.nrows; ++r)
        for (int c = FirstColumn(r); c <= g_.extents[r].last; ++c)
        {
            const double h = g_.codes[r][c];
            if (!Valid(g_.rankedZone[r][c]) || !(h > 0) || !bare.count(static_cast<int>(h)))
                continue;
            const double f = g_.fraction[r][c];
            // Firn is deliberately not tested here, unlike in FileBorderCells.
            bool file = f >= 0 && f < 1;
            for (int k = 0; k < 4 && !file; ++k)
            {
                const int rr = r + kBr[k], cc = c + kBc[k];
                file =
                    rr >= 1 && rr <= g_.nrows && cc >= 1 && cc <= g_.ncols && g_.codes[rr][cc] != h;
            }
            if (file)
                AddCellToBand(*Find(static_cast<int>(h)), &g_.fraction[r][c], &g_.codes[r][c],
                              g_.elevation[r][c]);
        }
}

void GlacierList::AssignChangeableCells(int code)
{
    for (GlacierRecord& g : list_)
    {
        if (code >= 0 && g.glacierCode != code)
            continue;
        // The bands and their limits stay; only their cells are cleared, so that repeated calls do
        // not file a cell twice.
        for (ElevationBand& b : g.bands)
        {
            b.cellCount = 0;
            b.fractionRefs.clear();
            b.codeRefs.clear();
            b.frozen.clear();
        }
        g.changeableCells = 0;
    }
    // This order matters: the second pass picks the glaciers for which the first left
    // changeableCells at 0.
    FileBorderCells(code);
    FileBareGlaciers(code);
}
} // namespace glacier
