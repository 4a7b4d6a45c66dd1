/*
 * Sets snow in motion on steep cells and settles it again further on, over whole grids.
 * FillMaxDeposition and FillElevationOrder prepare grids that RunSlidePass reads, so they must
 * have run on the same zone grid before the first pass. A pass clears the three result grids, then
 * MoveCell visits the cells from high to low, takes snow out of their storages and hands it to
 * neighbours through deposition and mobileMass. The storages receive it in a separate last sweep,
 * through Land.
 */
#include "snow/snow_slides.h"

#include <algorithm>
#include <vector>

namespace snow
{

namespace
{
bool Valid(const SlideGrids& g, int r, int c)
{
    return g.zone[r][c] != g.nodata;
}

// Scales the storages of a cell to a new total, the liquid part keeping its share.
void Scale(Grid total, Grid liquid, Grid solid, int r, int c, double newTotal)
{
    // Divides by the old total, so callers must make sure it is above 0. With total 50 and liquid
    // 10, a new total of 60 gives liquid 12 and solid 48.
    const double T = total[r][c];
    const double l = newTotal * liquid[r][c] / T;
    liquid[r][c] = l;
    solid[r][c] = newTotal - l;
    total[r][c] = newTotal;
}

void ScaleStorage(const SlideGrids& g, int r, int c, double newTotal)
{
    Scale(g.total, g.liquid, g.solid, r, c, newTotal);
}

// Adds D to a cover: in its liquid-to-total proportion, or all solid when it is empty.
void Land(Grid total, Grid liquid, Grid solid, int r, int c, double D)
{
    if (total[r][c] > 0)
        Scale(total, liquid, solid, r, c, total[r][c] + D);
    else
    {
        liquid[r][c] = 0;
        total[r][c] = solid[r][c] = D;
    }
}

// The glacier share of a cell, 0..1 (0 without glaciers).
double GlacierShare(const SlideGrids& g, int r, int c)
{
    if (!g.glacierFraction || !g.glacierTotal)
        return 0;
    return std::clamp(g.glacierFraction[r][c], 0.0, 1.0);
}

// The weights towards the four neighbours of (r, c) that lie in the grid and in the same zone,
// normalised to a sum of 1; returns the sum before normalising.
double NeighbourWeights(const SlideGrids& g, int r, int c, double w[5])
{
    // Offsets for k = 1..4: above, left, right, below, the order of g.fraction; entry 0 is unused.
    // MoveCell repeats the same table, and the two must agree.
    const int dr[5] = {0, -1, 0, 0, 1};
    const int dc[5] = {0, 0, -1, 1, 0};
    double sum = 0;
    for (int k = 1; k <= 4; ++k)
    {
        const int nr = r + dr[k], nc = c + dc[k];
        w[k] = 0;
        if (nr >= 1 && nr <= g.nrows && nc >= 1 && nc <= g.ncols && Valid(g, nr, nc) &&
            g.zone[nr][nc] == g.zone[r][c])
            w[k] = g.fraction[k][r][c];
        sum += w[k];
    }
    // A neighbour left out passes its share to the others: fractions 0.5 and 0.3, with 0.2
    // pointing into another zone, become 0.625 and 0.375.
    if (sum > 0)
        for (int k = 1; k <= 4; ++k)
            w[k] /= sum;
    return sum;
}

// Sets snow of the cell in motion and passes everything moving there on to its neighbours.
void MoveCell(const SlideGrids& g, int r, int c, double minSlideSlope, double slideMassFrac)
{
    double w[5];
    const double sum = NeighbourWeights(g, r, c, w);
    g.inputMass[r][c] = 0;
    const double T = g.total[r][c];
    const double share = GlacierShare(g, r, c);
    const double Tg = g.glacierTotal ? g.glacierTotal[r][c] : 0.0;
    if (g.slope[r][c] >= minSlideSlope && (T > 0 || Tg > 0))
    {
        if (share < 1 && T > 0)
        {
            // The ordinary storage covers only the part of the cell without glacier, so the moved
            // amount is scaled to a cell mean. With 100 mm, a slide fraction of 0.1 and a glacier
            // share of 0.25, the storage drops to 90 and 7.5 mm start moving.
            g.inputMass[r][c] = T * slideMassFrac * (1 - share);
            ScaleStorage(g, r, c, T * (1 - slideMassFrac));
        }
        if (g.glacierTotal && Tg > 0 && share > 0)
        {
            g.inputMass[r][c] += Tg * slideMassFrac * share;
            Scale(g.glacierTotal, g.glacierLiquid, g.glacierSolid, r, c, Tg * (1 - slideMassFrac));
        }
    }
    const double m = g.inputMass[r][c] + g.mobileMass[r][c];
    // Without a weighted neighbour the snow has nowhere to go. It stays in mobileMass, which the
    // landing sweep adds to the deposition of this cell.
    if (!(sum > 0))
    {
        g.mobileMass[r][c] = m;
        return;
    }
    // Everything mobile is handed on below, so it must be cleared here or the landing would count
    // it twice. Snow already in deposition stays put.
    g.mobileMass[r][c] = 0;
    const int dr[5] = {0, -1, 0, 0, 1};
    const int dc[5] = {0, 0, -1, 1, 0};
    for (int k = 1; k <= 4; ++k)
    {
        const double part = w[k] * m;
        if (!(part > 0))
            continue;
        const int nr = r + dr[k], nc = c + dc[k];
        g.deposition[nr][nc] += part;
        if (g.deposition[nr][nc] > g.maxDeposition[nr][nc])
        {
            // Only the excess over the maximum deposition stays mobile. It travels on when the
            // neighbour's own turn comes, and lands there if that turn has passed.
            g.mobileMass[nr][nc] += g.deposition[nr][nc] - g.maxDeposition[nr][nc];
            g.deposition[nr][nc] = g.maxDeposition[nr][nc];
        }
    }
}
} // namespace

double MaxDeposition(double slope, double maxSlope, double factor)
{
    // Returning here also keeps a maxSlope of 0 out of the division for slopes from 0 up. Slope 15
    // with maxSlope 60 and factor 2 gives 1.5.
    if (slope >= maxSlope)
        return 0;
    return std::max(0.0, (1 - slope / maxSlope) * factor);
}

void FillMaxDeposition(Grid maxDeposition, Grid zone, Grid slope, int nrows, int ncols,
                       double nodata, double maxSlope, double factor)
{
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
            maxDeposition[r][c] =
                zone[r][c] == nodata ? nodata : MaxDeposition(slope[r][c], maxSlope, factor);
}

void FillElevationOrder(Grid orderRow, Grid orderCol, Grid zone, Grid elevation, int nrows,
                        int ncols, double nodata)
{
    struct Cell
    {
        int row, col;
        double z;
    };
    std::vector<Cell> cells;
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (zone[r][c] != nodata)
                cells.push_back({r, c, elevation[r][c]});
    std::stable_sort(cells.begin(), cells.end(),
                     [](const Cell& a, const Cell& b) { return a.z > b.z; });
    std::size_t k = 0;
    // Walks the grid exactly as the collecting loop did, so k meets one entry per valid cell and
    // never runs past the list.
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
        {
            if (zone[r][c] == nodata)
            {
                orderRow[r][c] = orderCol[r][c] = nodata;
                continue;
            }
            orderRow[r][c] = cells[k].row;
            orderCol[r][c] = cells[k].col;
            ++k;
        }
}

void RunSlidePass(const SlideGrids& g, double minSlideSlope, double slideMassFrac)
{
    for (int r = 1; r <= g.nrows; ++r)
        for (int c = 1; c <= g.ncols; ++c)
        {
            const double v = Valid(g, r, c) ? 0.0 : g.nodata;
            g.inputMass[r][c] = g.mobileMass[r][c] = g.deposition[r][c] = v;
        }
    // The order grids serve as a list: position (r, c) only says whose turn it is, and the cell
    // moved is the one stored there.
    for (int r = 1; r <= g.nrows; ++r)
        for (int c = 1; c <= g.ncols; ++c)
            if (Valid(g, r, c))
                MoveCell(g, static_cast<int>(g.orderRow[r][c]), static_cast<int>(g.orderCol[r][c]),
                         minSlideSlope, slideMassFrac);
    for (int r = 1; r <= g.nrows; ++r)
        for (int c = 1; c <= g.ncols; ++c)
        {
            if (!Valid(g, r, c))
                continue;
            // Landing waits until all cells have moved; otherwise snow that had just arrived would
            // count as storage of a lower cell and be set in motion again.
            const double D = g.deposition[r][c] + g.mobileMass[r][c];
            const bool glaciers = g.glacierFraction && g.glacierTotal;
            const double f = glaciers ? g.glacierFraction[r][c] : 0.0;
            // Both parts get the full depth D, which keeps the cell mean: D x (1 - f) + D x f = D.
            // A fully glaciated cell has no ordinary part to land on.
            if (!(glaciers && f >= 1))
                Land(g.total, g.liquid, g.solid, r, c, D);
            if (glaciers && f > 0)
                Land(g.glacierTotal, g.glacierLiquid, g.glacierSolid, r, c, D);
        }
}

} // namespace snow
