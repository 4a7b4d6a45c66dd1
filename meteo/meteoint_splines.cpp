// The spline methods 7 and 8 of a meteorological input: the station mesh, built once at
// construction, and the spline grids of a step (meteo/splines.h does the fitting).

#include "meteo/meteoint.h"
#include "meteo/splines.h"

#include "core/errors.h"

#include <algorithm>
#include <deque>

// Lays the stations out as a mesh of rows and columns and gives each step's cells their values
// from splines through it. The mesh and the splines are built once; after that EvaluateSplines
// must run in each step before the cell loop, because it leaves the spline values in the result
// grid, where SplineCellValue picks them up. Cells the splines leave at nodata fall back to
// inverse distances, and single points take the nearest station instead. Method 8 does this for
// two station files and joins them as first + second * elevation.
void meteointerpol::StationMeshToGrid(int f)
{
    if (s_.method != 7 && s_.method != 8)
        return;
    // The neighbour windows search the first file's stations (the second lists the same).
    (void)f;
    // Rotated coordinates where the input has them, so rows and columns follow the turned axes.
    // Stations count from 1, which leaves 0 free to mean that no neighbour was found.
    const interp::Stations s = StationSet(0, true);
    const double H = meanSpacingX_, V = meanSpacingY_, c = windowTolerance_;
    // With H = 800, V = 1000 and c = 0.25 the northern neighbour may lie 750 to 1250 away in y and
    // up to 200 to either side in x.
    auto north = [&](int k)
    { return FindStationInWindow(s.x[k], s.y[k], -c * H, c * H, (1 - c) * V, (1 + c) * V); };
    auto south = [&](int k)
    { return FindStationInWindow(s.x[k], s.y[k], -c * H, c * H, -(1 + c) * V, -(1 - c) * V); };

    // 1, 2. Columns from the west: each starts at the westernmost unplaced station and grows
    // south, then north, as long as the neighbours are unplaced.
    std::vector<char> placed(static_cast<std::size_t>(s.n) + 1, 0);
    // Deques, because a column grows at both ends: southern stations go to the back and northern
    // ones to the front, so index 0 ends up northernmost.
    std::vector<std::deque<int>> columns;
    auto unplaced = [&]()
    { return std::find(placed.begin() + 1, placed.end(), 0) != placed.end(); };
    // Each pass places at least its start station, so the loop ends.
    while (unplaced())
    {
        int start = 0;
        for (int k = 1; k <= s.n; ++k)
            if (!placed[static_cast<std::size_t>(k)] && (start == 0 || s.x[k] < s.x[start]))
                start = k;
        std::deque<int> column;
        // The test on placed keeps a station out of a second column.
        for (int k = start; k != 0 && !placed[static_cast<std::size_t>(k)]; k = south(k))
        {
            column.push_back(k);
            placed[static_cast<std::size_t>(k)] = 1;
        }
        // Begins one station further north, since start itself is already placed and would end the
        // loop at once.
        for (int k = north(start); k != 0 && !placed[static_cast<std::size_t>(k)]; k = north(k))
        {
            column.push_front(k);
            placed[static_cast<std::size_t>(k)] = 1;
        }
        columns.push_back(std::move(column));
    }
    // 3. Every column as long as the first, and a mesh of at least 2 x 2.
    for (const std::deque<int>& column : columns)
        if (column.size() != columns.front().size())
            Fail(log_, errc::MeteoStationMesh,
                 "Error converting the station coordinates into a grid:\nThe actual version of "
                 "Talvo-ORV accepts only station meshs\nwith an equal number of more or less "
                 "equally spaced stations\nin each column, whereas the total number of both, rows "
                 "\nand columns, are each virtually unlimited\n");
    const int rows = static_cast<int>(columns.front().size());
    const int cols = static_cast<int>(columns.size());
    if (rows < 2 || cols < 2)
        Fail(log_, errc::MeteoStationMesh,
             "Error converting the station coordinates into a grid: the stations of " +
                 stations_[0].FileName() + " form a mesh of " + std::to_string(rows) + " rows x " +
                 std::to_string(cols) +
                 " columns; the spline methods need at least 2 rows and 2 columns\n");

    // 4. The mesh: column c in creation order, row r from the north.
    mesh_ = std::make_unique<StationMesh>();
    StationMesh& m = *mesh_;
    m.meshRows = rows;
    m.meshColumns = cols;
    const std::size_t size = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    m.meshStationIndex.assign(size, 0);
    m.meshX.assign(size, 0);
    m.meshY.assign(size, 0);
    m.meshValues.assign(size, 0);
    m.meshSecondDerivatives.assign(size, 0);
    for (int col = 1; col <= cols; ++col)
        for (int r = 1; r <= rows; ++r)
        {
            // The deques count from 0, the mesh from 1.
            const int k =
                columns[static_cast<std::size_t>(col - 1)][static_cast<std::size_t>(r - 1)];
            m.meshStationIndex[m.At(r, col)] = k;
            m.meshX[m.At(r, col)] = s.x[k];
            m.meshY[m.At(r, col)] = s.y[k];
        }

    // 5. Method 8: the grid of the second file's spline over the band.
    if (s_.method == 8)
        secondSplineGrid_ = matrix(domain_.firstRow, domain_.lastRow, domain_.ncols, domain_.nrows);

    // 6. The splines over the band's cells.
    SplineGeometry g;
    // Borrowed, not owned: mesh_ keeps the ownership.
    g.mesh = mesh_.get();
    g.coordXGrid = coordXGrid_;
    g.coordYGrid = coordYGrid_;
    g.zoneGrid = zoneGrid_;
    g.nrows = domain_.nrows;
    g.ncols = domain_.ncols;
    g.firstRow = domain_.firstRow;
    g.lastRow = domain_.lastRow;
    g.xllcorner = domain_.xllcorner;
    g.yllcorner = domain_.yllcorner;
    g.cellsize = domain_.cellsize;
    g.nodata = domain_.nodata;
    g.meanSpacingX = meanSpacingX_;
    g.meanSpacingY = meanSpacingY_;
    g.anisotropySlope = s_.anisotropySlope;
    splines_ = std::make_unique<TSplines>(g);
}

// Does nothing for the other methods, which never get a mesh.
void meteointerpol::EvaluateSplines()
{
    if (!mesh_ || !splines_)
        return;
    // A uniform record fills every cell of method 7 without the splines.
    if (s_.method == 7 && stations_[0].UniformRecord())
        return;
    StationMesh& m = *mesh_;
    // Both passes of method 8 use the same mesh buffers, so the first file's grid has to be
    // evaluated before the second file's values overwrite them.
    for (int f = 0; f < (s_.method == 8 ? 2 : 1); ++f)
    {
        // The mesh holds the first file's station numbers, which index the second file's values
        // too: station k must be the same place in both.
        const std::vector<double>& v = stations_[static_cast<std::size_t>(f)].Values();
        for (std::size_t i = 0; i < m.meshStationIndex.size(); ++i)
        {
            // Missing values (below -nodata) become the splines' invalid value.
            const double value = v[static_cast<std::size_t>(m.meshStationIndex[i])];
            // With a station nodata of 9999, -9999 itself still passes as a value, while -9999.5
            // becomes -10000.
            m.meshValues[i] = value < -s_.stationNodata ? -9999 - 1 : value;
        }
        splines_->FitColumns(m.meshValues, m.meshSecondDerivatives);
        splines_->EvaluateGrid(m.meshValues, m.meshSecondDerivatives,
                               f == 0 ? resultGrid_ : secondSplineGrid_);
    }
}

void meteointerpol::ReleaseSplines()
{
    // The splines go first, as they were set up with a pointer to the mesh.
    splines_.reset();
    mesh_.reset();
    if (secondSplineGrid_)
    {
        FreeMatrix(secondSplineGrid_, domain_.firstRow, domain_.lastRow, domain_.ncols);
        secondSplineGrid_ = nullptr;
    }
}

// The argument spline is what EvaluateSplines left in the result grid for this cell.
double meteointerpol::SplineCellValue(int r, int c, double* w, double spline) const
{
    // One below the lowest valid value, so the cell loop does not count it among the values beyond
    // the limits.
    const double missing = -s_.stationNodata - 1;
    const double z = elevationGrid_[r][c];
    const double xr = coordXGrid_[r][c], yr = coordYGrid_[r][c];
    auto idw = [&](int f)
    {
        return s_.anisotropyRatio < 1 ? interp::AnisotropicIdwAtPoint(StationSet(f, true), idw_,
                                                                      s_.anisotropyRatio, w, xr, yr)
                                      : interp::IdwAtPoint(StationSet(f, false), idw_, w, xr, yr);
    };
    const double nodata = domain_.nodata;
    if (s_.method == 7)
        return spline != nodata ? spline : idw(0);
    // Both terms must come from the splines; if either is nodata, both are taken from inverse
    // distances, so the two methods are not mixed within a cell.
    if (spline != nodata && secondSplineGrid_[r][c] != nodata)
        return spline + secondSplineGrid_[r][c] * z;
    const double first = idw(0), second = idw(1);
    if (first < -s_.stationNodata || second < -s_.stationNodata)
        return missing;
    return first + second * z;
}

// Reads no per-cell grid, so it also works for points outside the rows this process holds.
double meteointerpol::SplineValueAtPoint(double* w, double x, double y, double z) const
{
    const double first = interp::ThiessenAtPoint(StationSet(0, false), w, x, y);
    // A missing first value is returned unchanged; the caller recognises it and skips the
    // post-processing.
    if (s_.method == 7 || first < -s_.stationNodata)
        return first;
    const double second = interp::ThiessenAtPoint(StationSet(1, false), w, x, y);
    if (second < -s_.stationNodata)
        return -s_.stationNodata - 1;
    // For example 8 + (-0.0065) * 1000 = 1.5.
    return first + second * z;
}
