/*
 * Interpolates station values onto the model grid with cubic splines, first along the mesh columns
 * in y and then along raster rows in x. The constructor fixes the raster, the range of nodes in
 * use and the flags of nodes that hold cells. For each set of values, FitColumns must run first,
 * and its second derivatives go to EvaluateGrid with the same values. EvaluateGrid fills the
 * shared column arrays on the calling thread, lets threads turn them into result_ row by row, and
 * copies result_ to the target. Missing values split a line of nodes into separately fitted runs.
 */
#include "meteo/splines.h"

#include "core/errors.h"
#include "core/process/parallel.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>

namespace spline
{

namespace
{
// The console message of two nodes at the same coordinate, then code 82.
[[noreturn]] void EqualNodes(double xlo, int klo, double xhi, int khi)
{
    std::ostringstream text;
    text << "The two input coordinates " << xlo << " (index " << klo << ") \n"
         << "and " << xhi << " (index " << khi << ") for the 1-D-Splineevaluation are the same!";
    std::cout << text.str() << std::endl;
    // Fail has to leave by itself: control reaching the end of a [[noreturn]] function is
    // undefined behaviour.
    Fail(nullptr, errc::SplineEqualNodes, text.str());
}
} // namespace

// Solves the tridiagonal system for the second derivatives in two sweeps: elimination from lo to
// hi, then back substitution. Between them y2 and u hold intermediate factors, so u must not
// overlap the other arrays. An empty range leaves y2 untouched.
void SecondDerivatives(const double* x, const double* y, int lo, int hi, double* y2, double yp1,
                       double ypn, double* u)
{
    if (hi < lo)
        return;
    if (hi == lo)
    {
        y2[lo] = 0; // one node: a constant, no curvature
        return;
    }
    // Runs before the first division by a spacing. It compares neighbours only, so the caller must
    // supply nodes in strictly ascending or descending order.
    for (int i = lo; i < hi; ++i)
        if (x[i + 1] == x[i])
            EqualNodes(x[i], i, x[i + 1], i + 1);
    if (yp1 > 9.9e29)
        y2[lo] = u[lo] = 0;
    else
    {
        y2[lo] = -0.5;
        u[lo] = (3 / (x[lo + 1] - x[lo])) * ((y[lo + 1] - y[lo]) / (x[lo + 1] - x[lo]) - yp1);
    }
    for (int i = lo + 1; i <= hi - 1; ++i)
    {
        const double sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
        // For ordered nodes sig lies between 0 and 1 and the previous y2 factor is above -1 and at
        // most 0, so p stays above 1 and the divisions below cannot hit zero.
        const double p = sig * y2[i - 1] + 2;
        y2[i] = (sig - 1) / p;
        u[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
        u[i] = (6 * u[i] / (x[i + 1] - x[i - 1]) - sig * u[i - 1]) / p;
    }
    double qn = 0, un = 0;
    if (!(ypn > 9.9e29))
    {
        qn = 0.5;
        un = (3 / (x[hi] - x[hi - 1])) * (ypn - (y[hi] - y[hi - 1]) / (x[hi] - x[hi - 1]));
    }
    // With a natural end qn and un are 0, which makes this 0. A run of two nodes thus gets no
    // curvature and becomes a straight line.
    y2[hi] = (un - qn * u[hi - 1]) / (qn * y2[hi - 1] + 1);
    // Must go downwards, since y2[k] needs the finished y2[k + 1]. Example: x = 0, 1, 2 and y = 0,
    // 1, 0 with natural ends give the factor -0.25 and u = -3 at the middle node, so y2 becomes 0,
    // -3, 0.
    for (int k = hi - 1; k >= lo; --k)
        y2[k] = y2[k] * y2[k + 1] + u[k];
}

double Evaluate(const double* x, const double* y, int& klo, int& khi, const double* y2, double t,
                double g, double fill, int n)
{
    // The negated test also sends a NaN t to fill.
    if (n < 2 || !(t >= x[1] && t <= x[n]))
        return fill;
    // A leftover klo from another line of nodes may be out of range. Resetting it keeps klo + 1 a
    // valid node.
    if (klo < 1 || klo > n - 1)
        klo = 1;
    // Hunt from the last interval: klo is the last node at or below t (at most n - 1).
    while (klo < n - 1 && x[klo + 1] <= t)
        ++klo;
    while (klo > 1 && x[klo] > t)
        --klo;
    khi = klo + 1;
    const double limit = g + 0.01;
    // Both ends of the interval must be usable, so a valid node standing alone between two missing
    // ones yields no value, even at its own coordinate.
    if (y[klo] < limit || y[khi] < limit || y2[klo] < limit || y2[khi] < limit)
        return fill;
    const double h = x[khi] - x[klo];
    if (h == 0)
        EqualNodes(x[klo], klo, x[khi], khi);
    const double a = (x[khi] - t) / h, b = (t - x[klo]) / h;
    // At a node one weight is 1 and the other 0, the cubic terms vanish and the node's value is
    // returned. For y = 0, 1, 0 at x = 0, 1, 2, t = 0.5 gives 0.5 + (-0.375 * -3) / 6 = 0.6875.
    return a * y[klo] + b * y[khi] +
           ((a * a * a - a) * y2[klo] + (b * b * b - b) * y2[khi]) * h * h / 6;
}

} // namespace spline

// The geometry is copied but its mesh and grids are borrowed, and later calls read them again, so
// they must outlive this object. The mesh needs at least one row and one column.
TSplines::TSplines(const SplineGeometry& g) : memory_handling(nullptr), g_(g)
{
    const StationMesh& m = *g.mesh;
    meshRows_ = m.meshRows;
    meshColumns_ = m.meshColumns;
    west_ = east_ = m.meshX[m.At(1, 1)];
    south_ = north_ = m.meshY[m.At(meshRows_, 1)];
    for (int r = 1; r <= meshRows_; ++r)
    {
        west_ = std::min(west_, m.meshX[m.At(r, 1)]);
        east_ = r == 1 ? m.meshX[m.At(r, meshColumns_)]
                       : std::max(east_, m.meshX[m.At(r, meshColumns_)]);
    }
    north_ = m.meshY[m.At(1, 1)];
    for (int c = 1; c <= meshColumns_; ++c)
    {
        south_ = std::min(south_, m.meshY[m.At(meshRows_, c)]);
        north_ = std::max(north_, m.meshY[m.At(1, c)]);
    }
    double x0 = m.meshX[m.At(meshRows_, 1)], y0 = m.meshY[m.At(meshRows_, 1)];
    RotatePoint(x0, y0, g.anisotropySlope);
    y0_ = y0;
    step_ = g.cellsize / g.refinement;
    // Rounds the extent to the nearest number of steps, an exact half going down, and adds the
    // first node. With a step of 50, an extent of 1030 gives 21 + 1 = 22 rows and 1025 gives 20 +
    // 1 = 21.
    nr_ = static_cast<int>(std::trunc((north_ - south_) / step_ + 0.49999)) + 1;
    nc_ = static_cast<int>(std::trunc((east_ - west_) / step_ + 0.49999)) + 1;
    // Needs the edges, step_, nr_ and nc_ from above, and sets the range that sizes the arrays
    // below. MarkCells in turn needs width_ and flags_. Called from a constructor, both virtual
    // functions run this class's version, not an override.
    FindCellRange();
    width_ = k2_ - k1_ + 3;
    const std::size_t cells =
        static_cast<std::size_t>(r2_ - r1_ + 3) * static_cast<std::size_t>(width_);
    result_.assign(cells, g.nodata);
    flags_.assign(cells, 0);
    MarkCells();
    const std::size_t columns =
        static_cast<std::size_t>(nr_ + 2) * static_cast<std::size_t>(meshColumns_ + 2);
    columnValue_.assign(columns, g.nodata);
    columnX_.assign(columns, 0);
    columnY_.assign(columns, 0);
    const std::size_t column = static_cast<std::size_t>(meshRows_) + 2;
    work_.assign(column, 0);
    workX_.assign(column, 0);
    workY2_.assign(column, 0);
    workU_.assign(column, 0);
}

double TSplines::RotatePoint(double& x, double& y, double angle) const
{
    const double dx = x - g_.xllcorner, dy = y - g_.yllcorner;
    const double c = std::cos(angle), s = std::sin(angle);
    x = g_.xllcorner + dx * c + dy * s;
    y = g_.yllcorner - dx * s + dy * c;
    return x;
}

void TSplines::SecondDerivatives(const double* x, const double* y, int lo, int hi, double* y2,
                                 double yp1, double ypn)
{
    // workU_ is shared by the whole object, so this member must not run on several threads at
    // once. The threaded row stage calls the free function with its own u instead.
    if (workU_.size() < static_cast<std::size_t>(hi) + 1)
        workU_.resize(static_cast<std::size_t>(hi) + 1);
    spline::SecondDerivatives(x, y, lo, hi, y2, yp1, ypn, workU_.data());
}

double TSplines::Evaluate(const double* x, const double* y, int& klo, int& khi, const double* y2,
                          double t, double g, double fill, int n) const
{
    return spline::Evaluate(x, y, klo, khi, y2, t, g, fill, n);
}

// Maps a cell to a raster node. Constructor and CopyToGrid both rely on it, so marking and copying
// agree on the node. r and k are left unset when it returns false.
bool TSplines::CellNode(int row, int column, int& r, int& k) const
{
    const double nodata = g_.nodata;
    if (g_.zoneGrid && !(g_.zoneGrid[row][column] > nodata + 0.01))
        return false;
    const double X = g_.coordXGrid[row][column], Y = g_.coordYGrid[row][column];
    if (!(X > nodata + 0.01) || !(Y > nodata + 0.01))
        return false;
    // Rounded down, not towards zero: a point south or west of the mesh lies outside it (a
    // cast would put points up to a step beyond the edge onto the edge's nodes).
    const double dr = nr_ - std::floor((Y - south_) / step_ + 0.4999);
    // Y goes to the nearest raster row, while X goes to the node at or west of it. With a step of
    // 50, a cell 140 m north and 140 m east of the south and west edges gets r = nr_ - 3 and k =
    // 3.
    const double dk = std::floor((X - west_) / step_) + 1;
    // Tested while still double: converting a NaN or a value too large for int would be undefined.
    if (!(dr >= 1 && dr <= nr_ && dk >= 1 && dk <= nc_))
        return false;
    r = static_cast<int>(dr);
    k = static_cast<int>(dk);
    return true;
}

void TSplines::FindCellRange()
{
    // Starts with an inverted range so that the first accepted cell sets all four limits. r2_
    // still 0 afterwards means that none was found.
    r1_ = nr_ + 1;
    r2_ = 0;
    k1_ = nc_ + 1;
    k2_ = 0;
    for (int row = g_.firstRow; row <= g_.lastRow; ++row)
        for (int column = 1; column <= g_.ncols; ++column)
        {
            int r, k;
            if (!CellNode(row, column, r, k))
                continue;
            r1_ = std::min(r1_, r);
            r2_ = std::max(r2_, r);
            k1_ = std::min(k1_, k);
            k2_ = std::max(k2_, k);
        }
    if (r2_ == 0) // no cell of the band lies on the raster
    {
        // The range 1..0 makes the loops over raster rows and columns run zero times.
        r1_ = k1_ = 1;
        r2_ = k2_ = 0;
        return;
    }
    // Widens the range by one node on each side, stopping at the raster's edge: rows 5 to 9 of 20
    // become 4 to 10.
    if (r1_ > 1)
        --r1_;
    if (k1_ > 1)
        --k1_;
    if (r2_ < nr_)
        ++r2_;
    if (k2_ < nc_)
        ++k2_;
}

void TSplines::MarkCells()
{
    for (int row = g_.firstRow; row <= g_.lastRow; ++row)
        for (int column = 1; column <= g_.ncols; ++column)
        {
            int r, k;
            // CellNode has to come first, as r and k hold nothing until it succeeds. The + 1
            // offsets skip the margin: with width_ 10, node (r1_, k1_) has index 11.
            if (CellNode(row, column, r, k) && r >= r1_ && r <= r2_ && k >= k1_ && k <= k2_)
                flags_[static_cast<std::size_t>(r - r1_ + 1) * static_cast<std::size_t>(width_) +
                       static_cast<std::size_t>(k - k1_ + 1)] = 1;
        }
}

void TSplines::FitColumns(const std::vector<double>& values, std::vector<double>& y2)
{
    const StationMesh& m = *g_.mesh;
    y2.assign(values.size(), g_.nodata);
    for (int c = 1; c <= meshColumns_; ++c)
    {
        // North to south: y descends.
        for (int r = 1; r <= meshRows_; ++r)
        {
            workX_[static_cast<std::size_t>(r)] = m.meshY[m.At(r, c)];
            work_[static_cast<std::size_t>(r)] = values[m.At(r, c)];
        }
        int r = 1;
        while (r <= meshRows_)
        {
            if (!Valid(work_[static_cast<std::size_t>(r)]))
            {
                ++r;
                continue;
            }
            int end = r;
            while (end < meshRows_ && Valid(work_[static_cast<std::size_t>(end + 1)]))
                ++end;
            // Fits one unbroken run. Values valid, valid, missing, valid give the runs 1-2 and
            // 4-4, and second derivatives 0, 0, nodata, 0.
            SecondDerivatives(workX_.data(), work_.data(), r, end, workY2_.data(), spline::kNatural,
                              spline::kNatural);
            for (int i = r; i <= end; ++i)
                y2[m.At(i, c)] = workY2_[static_cast<std::size_t>(i)];
            r = end + 1;
        }
    }
}

void TSplines::ColumnsToRasterRows(const std::vector<double>& values, const std::vector<double>& y2)
{
    const StationMesh& m = *g_.mesh;
    const int n = meshRows_;
    std::vector<double> yy(static_cast<std::size_t>(n) + 2), vv(yy.size()), cc(yy.size()),
        xx(yy.size());
    for (int c = 1; c <= meshColumns_; ++c)
    {
        // South to north: node j is mesh row n - j + 1.
        for (int j = 1; j <= n; ++j)
        {
            // Reversing the order is needed because Evaluate wants ascending coordinates. The
            // second derivatives from FitColumns stay correct, as they do not depend on the
            // direction of the nodes.
            const std::size_t i = m.At(n - j + 1, c), uj = static_cast<std::size_t>(j);
            yy[uj] = m.meshY[i] > -9999 ? m.meshY[i] : y0_ + (j - 1) * g_.meanSpacingY;
            vv[uj] = values[i];
            cc[uj] = y2[i];
            xx[uj] = m.meshX[i];
        }
        int klo = 1, khi = 2, lower = 1;
        for (int r = 1; r <= nr_; ++r)
        {
            const double y = south_ + step_ * (nr_ - r);
            // The column's x: linear between the nodes around y, extrapolated at its ends.
            while (lower < n - 1 && yy[static_cast<std::size_t>(lower + 1)] <= y)
                ++lower;
            while (lower > 1 && yy[static_cast<std::size_t>(lower)] > y)
                --lower;
            const std::size_t a = static_cast<std::size_t>(lower), b = a + 1;
            // Each column needs an x even where its value is missing, because the row stage
            // searches across all columns. Nodes at y = 0, x = 10 and y = 100, x = 14 give x = 11
            // at y = 25 and 16 at y = 150. With a single mesh row, b = 2 still lies inside the
            // arrays.
            const double x =
                yy[b] == yy[a] ? xx[a] : xx[a] + (xx[b] - xx[a]) * (y - yy[a]) / (yy[b] - yy[a]);
            const std::size_t cell = ColumnCell(r, c);
            columnX_[cell] = x;
            columnY_[cell] = y;
            columnValue_[cell] =
                Evaluate(yy.data(), vv.data(), klo, khi, cc.data(), y, invalid_, g_.nodata, n);
        }
    }
}

// Uses the free spline functions, so overriding the virtual SecondDerivatives or Evaluate changes
// the column stage but not this one. It writes just row r of result_, which keeps threads apart.
void TSplines::RowToNodes(int r, std::vector<double>& x, std::vector<double>& v,
                          std::vector<double>& y2, std::vector<double>& u)
{
    const int n = meshColumns_;
    for (int c = 1; c <= n; ++c)
    {
        x[static_cast<std::size_t>(c)] = columnX_[ColumnCell(r, c)];
        v[static_cast<std::size_t>(c)] = columnValue_[ColumnCell(r, c)];
        y2[static_cast<std::size_t>(c)] = g_.nodata;
    }
    for (int c = 1; c <= n;)
    {
        if (!Valid(v[static_cast<std::size_t>(c)]))
        {
            ++c;
            continue;
        }
        int end = c;
        while (end < n && Valid(v[static_cast<std::size_t>(end + 1)]))
            ++end;
        spline::SecondDerivatives(x.data(), v.data(), c, end, y2.data(), spline::kNatural,
                                  spline::kNatural, u.data());
        c = end + 1;
    }
    // Kept across the loop: x grows with k, so each search resumes at the last interval found.
    int klo = 1, khi = 2;
    for (int k = k1_; k <= k2_; ++k)
    {
        const std::size_t i =
            static_cast<std::size_t>(r - r1_ + 1) * static_cast<std::size_t>(width_) +
            static_cast<std::size_t>(k - k1_ + 1);
        result_[i] = flags_[i] ? spline::Evaluate(x.data(), v.data(), klo, khi, y2.data(),
                                                  west_ + step_ * (k - 1), invalid_, g_.nodata, n)
                               : g_.nodata;
    }
}

void TSplines::EvaluateGrid(const std::vector<double>& values, const std::vector<double>& y2,
                            Grid target)
{
    // Must finish before the threads start, since they read the column arrays it fills.
    ColumnsToRasterRows(values, y2);
    const std::size_t size = static_cast<std::size_t>(meshColumns_) + 2;
    ForEachRow(r1_, r2_,
               [&](int r)
               {
                   // Work arrays of the row: each thread its own.
                   std::vector<double> x(size), v(size), c(size), u(size);
                   RowToNodes(r, x, v, c, u);
               });
    CopyToGrid(target);
}

void TSplines::CopyToGrid(Grid target) const
{
    // Each row writes only its own cells of the target: threads over rows.
    ForEachRow(g_.firstRow, g_.lastRow,
               [&](int row)
               {
                   for (int column = 1; column <= g_.ncols; ++column)
                   {
                       int r, k;
                       // The order of the tests matters: r and k are read only after CellNode has
                       // set them. Cells without a node are overwritten with nodata rather than
                       // left as they were.
                       target[row][column] = CellNode(row, column, r, k) && r >= r1_ && r <= r2_ &&
                                                     k >= k1_ && k <= k2_
                                                 ? ResultAt(r, k)
                                                 : g_.nodata;
                   }
               });
}
