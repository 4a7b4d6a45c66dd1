#pragma once
// Two-stage natural cubic splines on a regular station mesh (interpolation methods 7 and 8).
//
// The stations form a mesh of meshRows x meshColumns nodes, axis-parallel in the rotated frame
// of the input's anisotropy set-up (row 1 the northernmost, column 1 the westernmost). Each step
// TSplines fits a one-dimensional natural cubic spline along every mesh column (in y), evaluates
// the columns on the rows of an internal raster with the model's cell size, fits a spline along
// every raster row (in x) through the columns' values and evaluates it at the raster nodes that
// hold model cells, then copies those node values into the target grid. Runs of valid values
// are fitted separately; nodes outside every run, and cells outside the mesh, get the model's
// nodata value (the cell loop then takes the inverse-distance value there).
//
// Processes: the raster covers the cells of the process's band of rows only; the node values do
// not depend on that range, so every process fills its cells as the whole-grid build would.
// Threads: EvaluateGrid runs the raster rows in parallel (work arrays and search indices per
// row); the other operations run on the calling thread. One object per input.
//
// The one-dimensional spline: Press et al. (1992), Numerical Recipes in C, 2nd ed., section 3.3
// (routines spline and splint), with the natural end condition (second derivative 0 at both
// ends).

#include "core/memory_handling.h"

#include <vector>

namespace spline
{
// End slope that asks for the natural end condition (any value above 9.9e29).
inline constexpr double kNatural = 1e30;

// Second derivatives y2[lo..hi] of the cubic spline through (x[i], y[i]), i = lo..hi, with the
// end slopes yp1, ypn (kNatural: natural end). x may ascend or descend but must not repeat
// (code 82 with the console message). One node gets 0. u holds at least hi + 1 doubles.
void SecondDerivatives(const double* x, const double* y, int lo, int hi, double* y2, double yp1,
                       double ypn, double* u);
// The spline through nodes 1..n (x ascending) at t. klo and khi are the interval found by the
// last call, the start of the search (any value is accepted). fill when t lies outside
// [x[1], x[n]] or a value or second derivative of the interval's ends is below g + 0.01 (no
// extrapolation). Equal x at the interval's ends: code 82 with the console message.
double Evaluate(const double* x, const double* y, int& klo, int& khi, const double* y2, double t,
                double g, double fill, int n);
} // namespace spline

// The station mesh of an input (rows 1..meshRows, columns 1..meshColumns, stored row by row).
struct StationMesh
{
    int meshRows = 0;
    int meshColumns = 0;
    std::vector<int> meshStationIndex;         // station of file 1 at each node
    std::vector<double> meshX, meshY;          // rotated station coordinates, m
    std::vector<double> meshValues;            // the step's station values
    std::vector<double> meshSecondDerivatives; // of the column splines
    std::size_t At(int r, int c) const
    {
        return static_cast<std::size_t>(r - 1) * static_cast<std::size_t>(meshColumns) +
               static_cast<std::size_t>(c - 1);
    }
};

// Geometry handed to TSplines.
struct SplineGeometry
{
    const StationMesh* mesh = nullptr; // borrowed; x, y and the shape
    Grid coordXGrid = nullptr;         // cell coordinates in the mesh's frame, the band's rows
    Grid coordYGrid = nullptr;
    Grid zoneGrid = nullptr; // the band's rows; null: the coordinates decide
    int nrows = 0, ncols = 0;
    int firstRow = 1, lastRow = 0; // band of rows the grids hold
    double xllcorner = 0, yllcorner = 0, cellsize = 1, nodata = -9999;
    double meanSpacingX = 0, meanSpacingY = 0; // m
    double anisotropySlope = 0;                // radians
    double refinement = 1;                     // raster steps per cell
};

class TSplines : public memory_handling
{
  public:
    // Sets the edges and the raster, finds the used range over the band's cells and marks the
    // raster nodes that hold a cell.
    explicit TSplines(const SplineGeometry& g);

    // Rotates (x, y) about the grid origin by -angle (radians); returns the new x.
    virtual double RotatePoint(double& x, double& y, double angle) const;
    virtual void SecondDerivatives(const double* x, const double* y, int lo, int hi, double* y2,
                                   double yp1, double ypn);
    virtual double Evaluate(const double* x, const double* y, int& klo, int& khi, const double* y2,
                            double t, double g, double fill, int n) const;
    // Second derivatives of the column splines (values and y2 stored as the mesh, row by row).
    virtual void FitColumns(const std::vector<double>& values, std::vector<double>& y2);
    // Fills the target grid's band from the mesh values (ends with CopyToGrid).
    virtual void EvaluateGrid(const std::vector<double>& values, const std::vector<double>& y2,
                              Grid target);
    virtual void FindCellRange();
    virtual void CopyToGrid(Grid target) const;
    virtual void MarkCells();

    // Raster shape and edges (tests).
    int RasterRows() const { return nr_; }
    int RasterColumns() const { return nc_; }
    double West() const { return west_; }
    double South() const { return south_; }

  private:
    // Raster node (r, k) of a cell of the band; false when the cell is not used.
    bool CellNode(int row, int column, int& r, int& k) const;
    void ColumnsToRasterRows(const std::vector<double>& values, const std::vector<double>& y2);
    void RowToNodes(int r, std::vector<double>& x, std::vector<double>& v, std::vector<double>& y2,
                    std::vector<double>& u);
    double& Result(int r, int k)
    {
        return result_[static_cast<std::size_t>(r - r1_ + 1) * static_cast<std::size_t>(width_) +
                       static_cast<std::size_t>(k - k1_ + 1)];
    }
    double ResultAt(int r, int k) const
    {
        return result_[static_cast<std::size_t>(r - r1_ + 1) * static_cast<std::size_t>(width_) +
                       static_cast<std::size_t>(k - k1_ + 1)];
    }
    std::size_t ColumnCell(int r, int c) const
    {
        return static_cast<std::size_t>(r) * static_cast<std::size_t>(meshColumns_ + 2) +
               static_cast<std::size_t>(c);
    }
    bool Valid(double v) const { return v >= invalid_ + 0.01 && v != g_.nodata; }

    SplineGeometry g_;
    int meshRows_ = 0, meshColumns_ = 0;
    double invalid_ = -9999; // values below invalid + 0.01 are invalid
    double west_ = 0, east_ = 0, south_ = 0, north_ = 0;
    double y0_ = 0; // y of the south-west node turned by -anisotropySlope
    double step_ = 1;
    int nr_ = 0, nc_ = 0;                                 // raster rows and columns
    int r1_ = 1, r2_ = 0, k1_ = 1, k2_ = 0;               // used range
    int width_ = 0;                                       // k2 - k1 + 3
    std::vector<double> columnValue_, columnX_, columnY_; // (Nr + 2) x (mesh columns + 2)
    std::vector<double> result_;                          // used range with a margin
    std::vector<unsigned char> flags_;                    // 1: a cell lies at the node
    std::vector<double> work_, workX_, workY2_, workU_;   // one mesh column
};
