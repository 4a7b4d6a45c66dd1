#pragma once
// Bilinear resampling of a grid onto a grid of another origin and cell size.
//
// Both grids are arrays of row pointers indexed from 1 (core/grid.h), rows counted from the
// north. Origins are lower left corners in m, cell sizes in m. A target cell is sampled at its
// centre (x = targetX + (c - firstColumn + 0.5) cs, y = targetY + (lastRow - r + 0.5) cs), the
// point whose value a model cell stands for, between the four source cell centres around it; between the outer cell centres and the
// source's edge the outer cells are taken. A sample point outside the source's extent is -9999:
// a grid that does not cover a model cell gives it nodata, never an edge value. A sample touching
// a value of -9999 or less is -9999; where a mask (rows like the target) is -9999 or less the
// target takes the mask value.
//
// BilinearSampling holds where every target row and column samples the source, so that a reader
// can fill a target row as soon as the two source rows it needs have arrived, without holding the
// whole source grid (the GIF input does so). Built with nearest set, it samples instead the one
// source cell that holds the centre of each target cell (code grids: ResampleNearest).

#include "core/grid.h"

#include <cmath>
#include <string>
#include <vector>

// Whether resampling a source of cols x rows cells with lower left corner (x, y) onto the model
// grid copies cell for cell: the same counts, the same cell size (to a relative 1e-9) and
// corner (to a millionth of a cell), so that every model cell's sample point (its centre) is a
// source cell's centre.
bool IsCellCopy(long cols, long rows, double x, double y, double cellSize, double modelX,
                double modelY, double modelCellSize, long modelCols, long modelRows);

// The text of the WARNING entry for an input grid read with another geometry than the model's
// (its corner, cell size and size beside the model's), which the readers log once per grid read
// after the text insert "WARNING: " (a string insert cannot carry the level).
std::string ResampledGridWarning(const std::string& path, double x, double y, double cellSize,
                                 long cols, long rows, double modelX, double modelY,
                                 double modelCellSize, long modelCols, long modelRows);

class BilinearSampling
{
  public:
    BilinearSampling(int sourceFirstColumn, int sourceLastColumn, int sourceFirstRow,
                     int sourceLastRow, double sourceX, double sourceY, double sourceCellSize,
                     double targetX, double targetY, double targetCellSize, int targetFirstColumn,
                     int targetLastColumn, int targetFirstRow, int targetLastRow,
                     bool nearest = false);

    int FirstRow() const { return firstRow_; }
    int LastRow() const { return lastRow_; }
    // The source row south of target row r's sample point and the one north of it (the same row
    // where the point lies beyond the source's first or last row centre).
    int LowerRow(int r) const { return rows_[r - firstRow_].lower; }
    int UpperRow(int r) const { return rows_[r - firstRow_].upper; }

    // Fills out[firstColumn..lastColumn] of target row r from the source rows LowerRow(r) and
    // UpperRow(r); a source row is anything that gives a double for a column index (double*, or
    // a view that maps stored codes to values). maskRow: row r of the mask, or null.
    template <class Row>
    void FillRow(int r, const Row& lower, const Row& upper, const double* maskRow,
                 double* out) const;

  private:
    struct RowSample
    {
        int lower;
        int upper;
        double fy;    // weight of the upper row, 0 <= fy < 1
        bool outside; // the sample point lies north or south of the source
    };

    int firstColumn_;
    int firstRow_;
    int lastRow_;
    // Per target column: the source columns left and right of the sample point and the weight of
    // the right one (0 <= fx < 1; where both are clamped to one column it has no effect).
    std::vector<int> left_, right_;
    std::vector<double> fx_;
    std::vector<char> outsideColumn_; // the sample point lies west or east of the source
    std::vector<RowSample> rows_;     // per target row from firstRow_
};

template <class Row>
void BilinearSampling::FillRow(int r, const Row& lower, const Row& upper, const double* maskRow,
                               double* out) const
{
    const double fy = rows_[r - firstRow_].fy;
    const bool outsideRow = rows_[r - firstRow_].outside;
    const int columns = static_cast<int>(fx_.size());
    for (int i = 0; i < columns; ++i)
    {
        const int c = firstColumn_ + i;
        if (maskRow && maskRow[c] <= kNodata)
        {
            out[c] = maskRow[c];
            continue;
        }
        if (outsideRow || outsideColumn_[i])
        {
            out[c] = kNodata;
            continue;
        }
        const double ll = lower[left_[i]], lr = lower[right_[i]];
        const double ul = upper[left_[i]], ur = upper[right_[i]];
        if (ll <= kNodata || lr <= kNodata || ul <= kNodata || ur <= kNodata)
        {
            out[c] = kNodata;
            continue;
        }
        const double w = fx_[i];
        out[c] = (1 - w) * (1 - fy) * ll + w * (1 - fy) * lr + (1 - w) * fy * ul + w * fy * ur;
    }
}

// Fills target rows and columns from the source cell that holds the centre of each target cell,
// -9999 where no source cell holds it (and the mask value where the mask is -9999 or less):
// code grids (land use, soil types, zones) keep their codes instead of getting interpolated
// ones.
void ResampleNearest(Grid source, int sourceFirstColumn, int sourceLastColumn, int sourceFirstRow,
                     int sourceLastRow, double sourceX, double sourceY, double sourceCellSize,
                     double targetX, double targetY, double targetCellSize, Grid target,
                     int targetFirstColumn, int targetLastColumn, int targetFirstRow,
                     int targetLastRow, Grid mask);

// Fills target[targetFirstRow..targetLastRow][targetFirstColumn..targetLastColumn] from
// source[sourceFirstRow..sourceLastRow][sourceFirstColumn..sourceLastColumn] as described above.
// mask: rows like the target, or null.
void ResampleBilinear(Grid source, int sourceFirstColumn, int sourceLastColumn, int sourceFirstRow,
                      int sourceLastRow, double sourceX, double sourceY, double sourceCellSize,
                      double targetX, double targetY, double targetCellSize, Grid target,
                      int targetFirstColumn, int targetLastColumn, int targetFirstRow,
                      int targetLastRow, Grid mask);
