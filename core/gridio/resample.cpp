/*
 * Compares a grid's geometry with the model's and fills a target grid from a source grid of
 * another geometry, by blending neighbouring cells or by taking the nearest one. Both resampling
 * functions pass through one shared routine and differ only in a flag. It first builds a sampling
 * table of source indices, weights and outside flags per target column and row, then fills the
 * target rows in parallel from it. The table is complete and const before the first row starts, so
 * the rows share it without locks.
 */
#include "core/gridio/resample.h"

#include "core/process/parallel.h"

#include <sstream>

// A NaN in a corner or cell size makes its comparison false, so such a grid does not count as a
// copy.
bool IsCellCopy(long cols, long rows, double x, double y, double cellSize, double modelX,
                double modelY, double modelCellSize, long modelCols, long modelRows)
{
    // Equal within the rounding of the digits a header was written with (a cell size of
    // 250.00000000000003 is 250): the cell size relative to itself, the corner to a millionth
    // of a cell, as the sampling counts the extents.
    const double cellTolerance = 1e-9 * std::fabs(modelCellSize);
    // With 250 m model cells the corner may be off by 0.00025 m, the cell size only by 0.00000025
    // m. A cell size error adds up along the grid: 1e-9 of a cell over 1000 columns moves the far
    // edge by a millionth of a cell.
    const double cornerTolerance = 1e-6 * std::fabs(modelCellSize);
    return cols == modelCols && rows == modelRows &&
           std::fabs(cellSize - modelCellSize) <= cellTolerance &&
           std::fabs(x - modelX) <= cornerTolerance && std::fabs(y - modelY) <= cornerTolerance;
}

std::string ResampledGridWarning(const std::string& path, double x, double y, double cellSize,
                                 long cols, long rows, double modelX, double modelY,
                                 double modelCellSize, long modelCols, long modelRows)
{
    std::ostringstream text;
    // The default of 6 significant digits would print a corner of 3456789.5 as 3.45679e+06, hiding
    // small differences from the model's corner.
    text.precision(12);
    text << "the grid " << path << " (corner " << x << ", " << y << ", cell size " << cellSize
         << ", " << cols << " x " << rows << " cells) does not have the model's geometry (corner "
         << modelX << ", " << modelY << ", cell size " << modelCellSize << ", " << modelCols
         << " x " << modelRows
         << " cells): it is resampled (bilinearly; code grids by the nearest cell), and model "
            "cells it does not cover get nodata";
    return text.str();
}

namespace
{
// Index of a source row or column from its unrounded position, clamped to first..last. Clamping
// happens before the conversion to int, so that far-away or non-finite positions stay defined.
int ClampIndex(double position, int first, int last)
{
    // Written as a negation so that NaN, which fails every ordering comparison, also ends at
    // first.
    if (!(position > first))
        return first;
    if (position > last)
        return last;
    return static_cast<int>(position);
}
} // namespace

BilinearSampling::BilinearSampling(int sourceFirstColumn, int sourceLastColumn, int sourceFirstRow,
                                   int sourceLastRow, double sourceX, double sourceY,
                                   double sourceCellSize, double targetX, double targetY,
                                   double targetCellSize, int targetFirstColumn,
                                   int targetLastColumn, int targetFirstRow, int targetLastRow,
                                   bool nearest)
    : firstColumn_(targetFirstColumn), firstRow_(targetFirstRow), lastRow_(targetLastRow)
{
    // An inverted column range gives zero or less; the column arrays then stay empty and the
    // column loops do not run.
    const int columns = targetLastColumn - targetFirstColumn + 1;
    if (columns > 0)
    {
        left_.resize(columns);
        right_.resize(columns);
        fx_.resize(columns);
    }
    // The source's extent; a sample point a millionth of a cell inside an edge counts as
    // outside it (rounding of equal extents).
    const double eps = 1e-6 * sourceCellSize;
    // Both bounds of an axis move down by eps and the range is half-open. A source from 0 with
    // three cells of 10 accepts centres from -0.00001 up to, but not including, 29.99999.
    const double west = sourceX - eps;
    const double east = sourceX + (sourceLastColumn - sourceFirstColumn + 1) * sourceCellSize - eps;
    const double south = sourceY - eps;
    const double north = sourceY + (sourceLastRow - sourceFirstRow + 1) * sourceCellSize - eps;
    if (columns > 0)
        outsideColumn_.assign(static_cast<std::size_t>(columns), 0);
    if (nearest)
    {
        // The source cell holding the target cell's centre, taken whole (weights 0); rows count
        // from the north.
        for (int i = 0; i < columns; ++i)
        {
            const double x = targetX + (i + 0.5) * targetCellSize;
            // With sourceX 0, cells of 10 and first column 1, a centre at x = 12 gives floor(1.2)
            // + 1 = column 2.
            const double a = std::floor((x - sourceX) / sourceCellSize) + sourceFirstColumn;
            // Tested on the unclamped index, since after clamping every index looks valid. The
            // negated form also marks NaN as outside.
            outsideColumn_[static_cast<std::size_t>(i)] =
                !(a >= sourceFirstColumn && a <= sourceLastColumn);
            left_[i] = right_[i] = ClampIndex(a, sourceFirstColumn, sourceLastColumn);
            fx_[i] = 0;
        }
        for (int r = targetFirstRow; r <= targetLastRow; ++r)
        {
            const double y = targetY + (targetLastRow - r + 0.5) * targetCellSize;
            // Rows count southwards while y grows northwards, hence the subtraction: with rows 1
            // to 3, cells of 10 and sourceY 0, y = 25 gives 3 - 2 = row 1.
            const double b = sourceLastRow - std::floor((y - sourceY) / sourceCellSize);
            const int row = ClampIndex(b, sourceFirstRow, sourceLastRow);
            // Rows are appended in ascending r, so the entry of target row r is at r -
            // targetFirstRow.
            rows_.push_back({row, row, 0.0, !(b >= sourceFirstRow && b <= sourceLastRow)});
        }
        return;
    }
    // Sample points are the target cells' centres.
    for (int i = 0; i < columns; ++i)
    {
        const double x = targetX + (i + 0.5) * targetCellSize;
        outsideColumn_[static_cast<std::size_t>(i)] = !(x >= west && x < east);
        // Distance in cells from the centre of the first source column. With sourceX 0 and cells
        // of 10, x = 12 gives t = 0.7: columns 1 and 2, with fx 0.7 as the fraction of the way to
        // the right one.
        const double t = (x - (sourceX + sourceCellSize / 2)) / sourceCellSize;
        const double a = sourceFirstColumn + std::floor(t);
        left_[i] = ClampIndex(a, sourceFirstColumn, sourceLastColumn);
        // In the outer half cell both indices clamp to the same column, so the edge value is kept
        // whatever the weight: x = 2 gives t = -0.3, a = 0, and left and right are both 1.
        right_[i] = ClampIndex(a + 1, sourceFirstColumn, sourceLastColumn);
        fx_[i] = t - std::floor(t);
    }
    for (int r = targetFirstRow; r <= targetLastRow; ++r)
    {
        const double y = targetY + (targetLastRow - r + 0.5) * targetCellSize;
        const double t = (y - (sourceY + sourceCellSize / 2)) / sourceCellSize;
        // The row at or south of the centre; u - 1 is its northern neighbour. With rows 1 to 3,
        // cells of 10 and sourceY 0, y = 12 gives t = 0.7, rows 3 and 2, weight 0.7 towards the
        // north.
        const double u = sourceLastRow - std::floor(t);
        rows_.push_back({ClampIndex(u, sourceFirstRow, sourceLastRow),
                         ClampIndex(u - 1, sourceFirstRow, sourceLastRow), t - std::floor(t),
                         !(y >= south && y < north)});
    }
}

namespace
{
// Both resamplings: the sampling's rows of the source per target row, filled in parallel rows.
// The nearest cell takes one source row; the bilinear value the two around the target's centre.
void Resample(Grid source, int sourceFirstColumn, int sourceLastColumn, int sourceFirstRow,
              int sourceLastRow, double sourceX, double sourceY, double sourceCellSize,
              double targetX, double targetY, double targetCellSize, Grid target,
              int targetFirstColumn, int targetLastColumn, int targetFirstRow, int targetLastRow,
              Grid mask, bool nearest)
{
    // An empty target ends here, before any source row is looked up.
    if (targetLastColumn < targetFirstColumn || targetLastRow < targetFirstRow)
        return;
    const BilinearSampling sampling(sourceFirstColumn, sourceLastColumn, sourceFirstRow,
                                    sourceLastRow, sourceX, sourceY, sourceCellSize, targetX,
                                    targetY, targetCellSize, targetFirstColumn, targetLastColumn,
                                    targetFirstRow, targetLastRow, nearest);
    // Each call is handed its own target row but reads source rows that other calls may read too,
    // so source and target must not share storage.
    ForEachRow(targetFirstRow, targetLastRow,
               [&](int r)
               {
                   const double* lower = source[sampling.LowerRow(r)];
                   // The nearest sampling stores the same row twice with weight 0, so one lookup
                   // serves for both.
                   const double* upper = nearest ? lower : source[sampling.UpperRow(r)];
                   sampling.FillRow(r, lower, upper, mask ? mask[r] : nullptr, target[r]);
               });
}
} // namespace

// Blending can produce values no source cell holds, such as 2 midway between 1 and 3, so it suits
// continuous quantities and not class codes.
void ResampleBilinear(Grid source, int sourceFirstColumn, int sourceLastColumn, int sourceFirstRow,
                      int sourceLastRow, double sourceX, double sourceY, double sourceCellSize,
                      double targetX, double targetY, double targetCellSize, Grid target,
                      int targetFirstColumn, int targetLastColumn, int targetFirstRow,
                      int targetLastRow, Grid mask)
{
    Resample(source, sourceFirstColumn, sourceLastColumn, sourceFirstRow, sourceLastRow, sourceX,
             sourceY, sourceCellSize, targetX, targetY, targetCellSize, target, targetFirstColumn,
             targetLastColumn, targetFirstRow, targetLastRow, mask, false);
}

// Each covered target cell takes one source cell's value unblended, which keeps codes intact. The
// mask may be null here as in the bilinear form; otherwise it is indexed by target row.
void ResampleNearest(Grid source, int sourceFirstColumn, int sourceLastColumn, int sourceFirstRow,
                     int sourceLastRow, double sourceX, double sourceY, double sourceCellSize,
                     double targetX, double targetY, double targetCellSize, Grid target,
                     int targetFirstColumn, int targetLastColumn, int targetFirstRow,
                     int targetLastRow, Grid mask)
{
    Resample(source, sourceFirstColumn, sourceLastColumn, sourceFirstRow, sourceLastRow, sourceX,
             sourceY, sourceCellSize, targetX, targetY, targetCellSize, target, targetFirstColumn,
             targetLastColumn, targetFirstRow, targetLastRow, mask, true);
}
