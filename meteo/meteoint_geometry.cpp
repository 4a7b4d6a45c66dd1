// Station geometry of a meteorological input, made once at construction: the direction of the
// station mesh (bilinear methods), rotated station and cell coordinates for the anisotropic
// weighting, the mean station spacing and the four stations around every own cell.

#include "meteo/meteoint.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/log/textutil.h"
#include "core/process/parallel.h"
#include "core/process/transport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

namespace
{
constexpr double kPi = 3.14159265359;
constexpr double kHalfPi = 1.570796326795;

// 1, 2. The nearest neighbour nn[i] of each of the n stations and its distance d[i] (-9999: none);
// a mutual pair is avoided unless the alternative is more than 1 % farther in squared distance.
void NearestNeighbours(const std::vector<double>& x, const std::vector<double>& y, int n,
                       std::vector<int>& nn, std::vector<double>& d)
{
    nn.assign(static_cast<std::size_t>(n) + 1, -9999);
    d.assign(static_cast<std::size_t>(n) + 1, -9999);
    for (int i = 1; i <= n; ++i)
    {
        const std::size_t ui = static_cast<std::size_t>(i);
        int c = 0;
        double a = 0;
        for (int j = 1; j <= n; ++j)
        {
            if (j == i)
                continue;
            const std::size_t uj = static_cast<std::size_t>(j);
            const double s = (x[uj] - x[ui]) * (x[uj] - x[ui]) + (y[uj] - y[ui]) * (y[uj] - y[ui]);
            if (d[ui] < 0 || d[ui] > s)
            {
                c = j;
                a = s;
                if (nn[uj] != i)
                {
                    d[ui] = s;
                    nn[ui] = j;
                }
            }
        }
        if (d[ui] > 0)
        {
            if (d[ui] > 1.01 * a)
            {
                d[ui] = a;
                nn[ui] = c;
            }
            d[ui] = std::sqrt(d[ui]);
        }
    }
}
} // namespace

void meteointerpol::EstimateMeshOrientation()
{
    if (s_.method < 5 || s_.method > 8)
        return;
    const StationTable& t = stations_[0];
    const int n = t.StationCount();
    const std::vector<double>& x = t.X();
    const std::vector<double>& y = t.Y();
    std::vector<int> nn;
    std::vector<double> d;
    NearestNeighbours(x, y, n, nn, d);
    // 3, 4. Axial directions in 10-degree bins.
    std::vector<double> delta(static_cast<std::size_t>(n) + 1, 0);
    std::vector<int> bin(static_cast<std::size_t>(n) + 1, -1);
    int count[36] = {};
    for (int i = 1; i <= n; ++i)
    {
        const std::size_t ui = static_cast<std::size_t>(i);
        if (nn[ui] < 1) // a station without neighbour has no direction
            continue;
        const std::size_t uj = static_cast<std::size_t>(nn[ui]);
        double phi = std::atan2(y[uj] - y[ui], x[uj] - x[ui]);
        if (phi > kHalfPi)
            phi -= kPi;
        if (phi < -kHalfPi)
            phi += kPi;
        delta[ui] = phi * 180 / kPi;
        bin[ui] = static_cast<int>(std::fmod(std::trunc(std::fmod(delta[ui] + 365, 360) / 10), 18));
        ++count[bin[ui]];
    }
    int k = 0;
    for (int b = 1; b < 36; ++b)
        if (count[b] > count[k])
            k = b;
    // 5, 6. Mean direction of the main bin.
    double sum = 0;
    int m = 0;
    for (int i = 1; i <= n; ++i)
    {
        const std::size_t ui = static_cast<std::size_t>(i);
        if (bin[ui] != k)
            continue;
        double f = std::fmod(delta[ui] + 360, 180);
        if (k == 0 && f > 5)
            f -= 180;
        if (10 * k - 5 <= f && f <= 10 * k + 5)
        {
            sum += f;
            ++m;
        }
    }
    double mean = m > 0 ? sum / m : 0;
    if (mean > 45)
        mean -= 90;
    if (m > 0 && std::fabs(mean) > 0.001)
    {
        s_.anisotropySlope = mean * 0.017453292519944444; // radians
        s_.anisotropyRatio = 0.995;
    }
    else
    {
        s_.anisotropySlope = 0;
        s_.anisotropyRatio = 1;
    }
}

void meteointerpol::MakeRotatedCoordinateGrids()
{
    if (!(s_.anisotropyRatio < 1) || !IsStationMethod())
        return;
    // The two entries are taken one after the other from the free ones of the pool.
    auto freeEntry = [&]
    {
        const int i = pool_->FirstFreeEntry();
        if (i <= 0 || i >= GridPool::kFullPosition)
            Fail(log_, errc::NoFreeGrid, "no more free grids in memeory, (max. 1000)!");
        return i;
    };
    const int first = domain_.firstRow, last = domain_.lastRow, ncols = domain_.ncols;
    rotatedXGrid_ = matrix(first, last, ncols, domain_.nrows);
    rotatedYGrid_ = matrix(first, last, ncols, domain_.nrows);
    for (int r = first; r <= last; ++r)
        for (int c = 1; c <= ncols; ++c)
        {
            if (coordXGrid_[r][c] == domain_.nodata)
            {
                rotatedXGrid_[r][c] = rotatedYGrid_[r][c] = domain_.nodata;
                continue;
            }
            interp::RotatePoint(coordXGrid_[r][c], coordYGrid_[r][c], domain_.xllcorner,
                                domain_.yllcorner, s_.anisotropySlope, rotatedXGrid_[r][c],
                                rotatedYGrid_[r][c]);
        }
    const std::string xName = "CoordXRot_" + name_, yName = "CoordYRot_" + name_;
    rotatedXPoolIndex_ = freeEntry();
    RegisterGrid(rotatedXPoolIndex_, xName, rotatedXGrid_, nullptr, 0, xName, 0, first, last);
    rotatedYPoolIndex_ = freeEntry();
    RegisterGrid(rotatedYPoolIndex_, yName, rotatedYGrid_, nullptr, 0, yName, 0, first, last);
    coordXGrid_ = rotatedXGrid_;
    coordYGrid_ = rotatedYGrid_;
}

void meteointerpol::RotateStationCoordinates()
{
    idw_ = interp::IdwSettings{s_.idwWeight, interp::IdwMode(s_.idwWeight), s_.maxDistance};
    if (!IsStationMethod())
        return;
    // The slope and the ratio were checked against their ranges when the section was read
    // (meteoint_section.cpp): the slope lies within -90..90 degrees, the ratio in (0, 1].
    for (int f = 0; f < s_.stationFileCount; ++f)
    {
        const std::size_t uf = static_cast<std::size_t>(f);
        StationTable& t = stations_[uf];
        const std::size_t size = static_cast<std::size_t>(t.StationCount()) + 1;
        rotatedX_[uf].clear();
        rotatedY_[uf].clear();
        if (!(s_.anisotropyRatio < 1))
            continue;
        rotatedX_[uf].assign(size, 0);
        rotatedY_[uf].assign(size, 0);
        t.OriginDistance().assign(size, 0);
        for (std::size_t k = 1; k < size; ++k)
            interp::RotatePoint(t.X()[k], t.Y()[k], domain_.xllcorner, domain_.yllcorner,
                                s_.anisotropySlope, rotatedX_[uf][k], rotatedY_[uf][k],
                                &t.OriginDistance()[k]);
    }
}

void meteointerpol::CalcStationSpacing()
{
    windowTolerance_ = 0.25;
    if (log_)
        *log_ << "calculating average horizontal and vertical distance to the next station..."
              << kEndEntry;
    const interp::Stations s = StationSet(0, true);
    double sumEast = 0, sumNorth = 0;
    int nEast = 0, nNorth = 0;
    for (int i = 1; i <= s.n; ++i)
    {
        double east = -9999, north = -9999;
        for (int j = 1; j <= s.n; ++j)
        {
            if (j == i)
                continue;
            const double dx = s.x[j] - s.x[i], dy = s.y[j] - s.y[i];
            const double d = std::sqrt(dx * dx + dy * dy);
            if (std::fabs(dy) > std::fabs(dx))
            {
                if (dy > 0 && (d < north || north < -1000))
                    north = d;
            }
            else if (dx > 0 && (d < east || east < -1000))
                east = d;
        }
        if (east > -1000)
        {
            sumEast += east;
            ++nEast;
        }
        if (north > -1000)
        {
            sumNorth += north;
            ++nNorth;
        }
    }
    meanSpacingX_ = nEast > 0 ? sumEast / nEast : -9999;
    meanSpacingY_ = nNorth > 0 ? sumNorth / nNorth : -9999;
    if (log_)
    {
        *log_ << "avg. horizontal distance: " << meanSpacingX_ << " m" << kEndEntry;
        *log_ << "avg. vertical   distance: " << meanSpacingY_ << " m" << kEndEntry;
    }
}

int meteointerpol::FindStationInWindow(double px, double py, double dx1, double dx2, double dy1,
                                       double dy2) const
{
    const interp::Stations s = StationSet(0, true);
    for (int k = 1; k <= s.n; ++k)
        if (px + dx1 < s.x[k] && s.x[k] < px + dx2 && py + dy1 < s.y[k] && s.y[k] < py + dy2)
            return k;
    return 0;
}

namespace
{
// The station nearest to the point (px, py), the first of equals; 0 without stations.
int NearestStation(const interp::Stations& s, double px, double py)
{
    int p = 0;
    double best = 0;
    for (int k = 1; k <= s.n; ++k)
    {
        const double d = (s.x[k] - px) * (s.x[k] - px) + (s.y[k] - py) * (s.y[k] - py);
        if (p == 0 || d < best)
        {
            p = k;
            best = d;
        }
    }
    return p;
}

// The window of one direction: a step of -1, 0 or 1 mean spacings, widened by the tolerance.
void WindowOf(int step, double spacing, double tolerance, double& low, double& high)
{
    const double c = tolerance;
    if (step < 0)
    {
        low = -(1 + c) * spacing;
        high = -(1 - c) * spacing;
    }
    else if (step > 0)
    {
        low = (1 - c) * spacing;
        high = (1 + c) * spacing;
    }
    else
    {
        low = -c * spacing;
        high = c * spacing;
    }
}
} // namespace

void meteointerpol::ChooseLookUpStations(int fileCount)
{
    // Both files list the same stations: the corners of the first serve both.
    if (s_.method != 5 && s_.method != 6)
        return;
    const int i = FindGrid("MPIRegions", false);
    mpiRegions_ = i > 0 ? (*pool_)[i].grid : nullptr;
    const int first = domain_.firstRow, last = domain_.lastRow;
    corners_.assign(static_cast<std::size_t>(last - first + 1) *
                        static_cast<std::size_t>(domain_.ncols),
                    std::array<int, 5>{0, 0, 0, 0, 0});
    const interp::Stations s = StationSet(0, true);
    // The progress: a dot per row of the band, one entry per station file (the corners are
    // chosen once, in the pass of the first file).
    if (log_)
        *log_ << "choosing look-up-stations...";
    for (int f = 0; f < std::max(fileCount, 1); ++f)
    {
        for (int r = first; r <= last; ++r)
        {
            if (f == 0)
                ChooseRowCorners(s, r);
            if (log_)
                *log_ << ".";
        }
        if (log_)
            *log_ << kEndEntry;
    }
}

void meteointerpol::ChooseRowCorners(const interp::Stations& s, int r)
{
    const RowExtent& e = rowExtents_[r];
    for (int col = std::max(e.first, 1); col <= e.last; ++col)
    {
        if (zoneGrid_[r][col] == domain_.nodata)
            continue;
        if (mpiRegions_ && mpiRegions_[r][col] != processNumber_)
            continue;
        const double px = coordXGrid_[r][col], py = coordYGrid_[r][col];
        const int p = NearestStation(s, px, py);
        if (p != 0)
            ChooseCorners(s, p, px, py, corners_[CellIndex(r, col)]);
    }
}

int meteointerpol::MeshNeighbour(const interp::Stations& s, int k, int stepX, int stepY) const
{
    if (k == 0)
        return 0;
    double dx1, dx2, dy1, dy2;
    WindowOf(stepX, meanSpacingX_, windowTolerance_, dx1, dx2);
    WindowOf(stepY, meanSpacingY_, windowTolerance_, dy1, dy2);
    return FindStationInWindow(s.x[k], s.y[k], dx1, dx2, dy1, dy2);
}

void meteointerpol::ChooseCorners(const interp::Stations& s, int p, double px, double py,
                                  std::array<int, 5>& q) const
{
    auto west = [&](int k) { return MeshNeighbour(s, k, -1, 0); };
    auto east = [&](int k) { return MeshNeighbour(s, k, 1, 0); };
    auto north = [&](int k) { return MeshNeighbour(s, k, 0, 1); };
    auto south = [&](int k) { return MeshNeighbour(s, k, 0, -1); };
    const double dx = s.x[p] - px, dy = s.y[p] - py;
    if (dx > 0 && dy > 0)
    {
        q[1] = p;
        q[2] = west(p);
        q[3] = south(q[2]);
        q[4] = south(p);
    }
    else if (dy > 0)
    {
        q[2] = p;
        q[3] = south(p);
        q[4] = east(q[3]);
        q[1] = east(p);
    }
    else if (dx > 0)
    {
        q[4] = p;
        q[3] = west(p);
        q[2] = north(q[3]);
        q[1] = north(p);
    }
    else
    {
        q[3] = p;
        q[2] = north(p);
        q[1] = east(q[2]);
        q[4] = east(p);
    }
}

double meteointerpol::SearchRadius() const
{
    // The section's distance (stored squared with the weight 2).
    return s_.idwWeight == 2.0 ? std::sqrt(s_.maxDistance) : s_.maxDistance;
}

// Collective. totals: the basin cells beyond the search radius of every station, the basin
// cells, and the first cell out of reach in row order (row x (ncols + 1) + column), over all
// processes.
void meteointerpol::CountCellsOutOfReach(double totals[3])
{
    // The geometry alone: every station taken as valid.
    const StationTable& t = stations_[0];
    const bool anisotropic = s_.anisotropyRatio < 1;
    std::vector<double> valid(static_cast<std::size_t>(t.StationCount()) + 1, 1.0);
    interp::Stations stations = StationSet(0, anisotropic);
    stations.v = valid.data();
    // The owner grid of the partition (without one, as in a test domain, every cell is own).
    const int ownerEntry = FindGrid("MPIRegions", false);
    const Grid owners = ownerEntry > 0 ? (*pool_)[ownerEntry].grid : nullptr;
    const std::size_t rows = static_cast<std::size_t>(domain_.lastRow - domain_.firstRow + 1);
    std::vector<double> outside(rows, 0.0), firstColumn(rows, 0.0), cells(rows, 0.0);
    ForEachRow(
        domain_.firstRow, domain_.lastRow,
        [&](int r)
        {
            const std::size_t i = static_cast<std::size_t>(r - domain_.firstRow);
            std::vector<double> w(valid.size(), 0.0);
            const RowExtent& e = rowExtents_[r];
            for (int c = std::max(e.first, 1); c <= e.last; ++c)
            {
                if (zoneGrid_[r][c] == domain_.nodata || (owners && owners[r][c] != processNumber_))
                    continue;
                cells[i] += 1;
                const double x = coordXGrid_[r][c], y = coordYGrid_[r][c];
                const double value =
                    anisotropic ? interp::AnisotropicIdwAtPoint(stations, idw_, s_.anisotropyRatio,
                                                                w.data(), x, y)
                                : interp::IdwAtPoint(stations, idw_, w.data(), x, y);
                if (value >= -s_.stationNodata)
                    continue;
                if (outside[i] == 0)
                    firstColumn[i] = c;
                outside[i] += 1;
            }
        });
    // Over all processes: the count, the basin cells and the first cell in row order
    // (row x (ncols + 1) + column), summed in row order.
    totals[0] = 0;
    totals[1] = 0;
    totals[2] = std::numeric_limits<double>::max();
    for (std::size_t i = 0; i < rows; ++i)
    {
        totals[1] += cells[i];
        if (outside[i] > 0)
        {
            totals[2] = std::min(totals[2],
                                 static_cast<double>(domain_.firstRow + i) * (domain_.ncols + 1) +
                                     firstColumn[i]);
            totals[0] += outside[i];
        }
    }
    transport::AllReduceSum(&totals[0], 2);
    transport::AllReduceMin(&totals[2], 1);
}

void meteointerpol::CheckStationsInReach()
{
    // Method 1 weighs the stations within the search radius only: a basin cell beyond the
    // radius of every station gets no value from them, in any step, and takes what the limit
    // lines put in place of the missing value. That is a setting (a radius that leaves remote
    // cells to the replacement); an input that leaves every basin cell out of reach is useless
    // (the x and y lines swapped, coordinates in another system) and ends the set-up. (Methods 3
    // and 11 take the regression alone there.) The irrigation amounts are given where
    // irrigation happens and may leave cells out on purpose (their warning is switched off as
    // well).
    if (s_.method != 1 || name_.find("irrigation_amounts") != std::string::npos)
        return;
    const StationTable& t = stations_[0];
    double totals[3];
    CountCellsOutOfReach(totals);
    if (totals[0] == 0)
        return;
    const std::int64_t first = static_cast<std::int64_t>(totals[2]);
    const std::int64_t row = first / (domain_.ncols + 1), column = first % (domain_.ncols + 1);
    const std::int64_t count = static_cast<std::int64_t>(totals[0]);
    std::ostringstream text;
    if (totals[0] >= totals[1])
    {
        text << "the input " << name_ << ": " << count
             << " basin cells lie beyond the search radius of " << SearchRadius()
             << " m of every station of " << t.FileName() << ", the first in row " << row
             << ", column " << column
             << ": no basin cell has a station in reach, so no cell would ever get a value (check "
                "the x and y lines of the station file, and the radius)";
        Fail(log_, errc::MeteoStationsOutOfReach, text.str());
    }
    text << "WARNING: the input " << name_ << ": " << count << " of the "
         << static_cast<std::int64_t>(totals[1]) << " basin cells lie beyond the search radius of "
         << SearchRadius() << " m of every station of " << t.FileName() << ", the first in row "
         << row << ", column " << column << ": " << OutOfReachValueText()
         << " (when every station reports the same value, they take that value)";
    if (log_)
        *log_ << text.str() << kEndEntry;
}

void meteointerpol::CheckStationPlaces()
{
    // The grid's extent and diagonal (m).
    const double west = domain_.xllcorner, south = domain_.yllcorner;
    const double east = west + domain_.ncols * domain_.cellsize;
    const double north = south + domain_.nrows * domain_.cellsize;
    const double diagonal = std::hypot(east - west, north - south);
    for (const StationTable& t : stations_)
    {
        const int n = t.StationCount();
        if (n <= 0)
            continue;
        const std::vector<double>&x = t.X(), &y = t.Y(), &z = t.Altitude();
        const int heads = 4 + (t.HasMinuteColumn() ? 1 : 0) + t.AdditionalColumns();
        // The same station twice would weigh twice in every step.
        for (int i = 2; i <= n; ++i)
            for (int k = 1; k < i; ++k)
                if (x[i] == x[k] && y[i] == y[k] && z[i] == z[k])
                {
                    std::ostringstream text;
                    text.precision(12);
                    text << "the input " << name_ << ": the station file " << t.FileName()
                         << " holds the same station twice: stations " << k << " and " << i
                         << " (columns " << heads + k << " and " << heads + i << ") stand at x "
                         << x[i] << ", y " << y[i] << ", altitude " << z[i]
                         << " m, and would count twice in every interpolation";
                    Fail(log_, errc::MeteoFileOpen, text.str());
                }
        int far = 0, nearest = 0;
        double nearestDistance = 0;
        std::vector<std::string> warnings;
        for (int i = 1; i <= n; ++i)
        {
            const double dx = std::max({west - x[i], 0.0, x[i] - east});
            const double dy = std::max({south - y[i], 0.0, y[i] - north});
            const double d = std::hypot(dx, dy);
            if (nearest == 0 || d < nearestDistance)
            {
                nearest = i;
                nearestDistance = d;
            }
            if (!(d > diagonal))
                continue;
            ++far;
            std::ostringstream text;
            text.precision(12);
            text << "WARNING: the input " << name_ << ": station " << i << " (column " << heads + i
                 << ") of " << t.FileName() << " at x " << x[i] << ", y " << y[i] << " lies "
                 << std::round(d) << " m outside the grid, more than the grid's diagonal of "
                 << std::round(diagonal) << " m (a digit too many or too few?)";
            warnings.push_back(text.str());
        }
        if (far == n)
        {
            std::ostringstream text;
            text.precision(12);
            text << "the input " << name_ << ": every station of " << t.FileName()
                 << " lies farther from the grid (x " << west << " to " << east << ", y " << south
                 << " to " << north << ") than the grid's diagonal of " << std::round(diagonal)
                 << " m, the nearest, station " << nearest << " at x " << x[nearest] << ", y "
                 << y[nearest] << ", " << std::round(nearestDistance)
                 << " m: are its coordinates in another system (degrees?) than the grids'?";
            Fail(log_, errc::MeteoStationsOutOfReach, text.str());
        }
        for (const std::string& warning : warnings)
            if (log_)
                *log_ << warning << kEndEntry;
    }
}

void meteointerpol::CheckStationAltitudes()
{
    if (!elevationGrid_ || !zoneGrid_)
        return;
    const double huge = std::numeric_limits<double>::max();
    // The basin's lowest and highest elevation (over the rows of every process).
    double low = huge, high = -huge;
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
        for (int c = 1; c <= domain_.ncols; ++c)
        {
            const double z = elevationGrid_[r][c];
            if (zoneGrid_[r][c] == domain_.nodata || z == domain_.nodata || !std::isfinite(z))
                continue;
            low = std::min(low, z);
            high = std::max(high, z);
        }
    transport::AllReduceMin(&low, 1);
    transport::AllReduceMax(&high, 1);
    if (low > high)
        return; // no basin cell: reported elsewhere
    for (const StationTable& t : stations_)
    {
        const int n = t.StationCount();
        if (n <= 0)
            continue;
        const std::vector<double>&x = t.X(), &y = t.Y(), &z = t.Altitude();
        const int heads = 4 + (t.HasMinuteColumn() ? 1 : 0) + t.AdditionalColumns();
        // The elevation of each station's cell (-huge outside the grid or the basin), from the
        // process whose rows hold it.
        std::vector<double> cell(static_cast<std::size_t>(n) + 1, -huge);
        for (int i = 1; i <= n; ++i)
        {
            const double col = std::floor((x[i] - domain_.xllcorner) / domain_.cellsize) + 1;
            const double row =
                domain_.nrows - std::floor((y[i] - domain_.yllcorner) / domain_.cellsize);
            if (!(col >= 1 && col <= domain_.ncols && row >= domain_.firstRow &&
                  row <= domain_.lastRow))
                continue;
            const int r = static_cast<int>(row), c = static_cast<int>(col);
            if (zoneGrid_[r][c] != domain_.nodata && elevationGrid_[r][c] != domain_.nodata)
                cell[static_cast<std::size_t>(i)] = elevationGrid_[r][c];
        }
        transport::AllReduceMax(cell.data(), cell.size());
        for (int i = 1; i <= n; ++i)
        {
            const double here = cell[static_cast<std::size_t>(i)];
            std::ostringstream text;
            text.precision(12);
            text << "the input " << name_ << ": station " << i << " (column " << heads + i
                 << ") of " << t.FileName() << " at x " << x[i] << ", y " << y[i]
                 << " has the altitude " << z[i] << " m";
            if (!(z[i] >= -500 && z[i] <= 9000))
            {
                text << ", beyond the elevations of the Earth's land (-500 to 9000 m); the "
                        "elevation model's basin cells lie at "
                     << low << " to " << high << " m";
                Fail(log_, errc::MeteoFileOpen, text.str());
            }
            const bool onBasin = here > -huge;
            const bool farFromCell = onBasin && std::abs(z[i] - here) > kAltitudeTolerance;
            const bool outOfRange =
                z[i] < low - kAltitudeTolerance || z[i] > high + kAltitudeTolerance;
            if (!farFromCell && !outOfRange)
                continue;
            if (farFromCell)
                text << ", where the elevation model gives its cell " << here << " m";
            else
                text << ", outside the elevations of the basin's cells, " << low << " to " << high
                     << " m";
            text << " (more than " << kAltitudeTolerance
                 << " m apart: an altitude in another unit, feet say, or of another station?)";
            if (log_)
                *log_ << "WARNING: " << text.str() << kEndEntry;
        }
    }
}

std::string meteointerpol::OutOfReachValueText() const
{
    // A cell without a station in reach holds -nodata - 1 before the post-processing, which the
    // scaling and the limit lines turn into the value the cell keeps.
    const double raw = (-s_.stationNodata - 1) * s_.scalingFactor;
    std::ostringstream text;
    if (raw < s_.lowerLimit)
        text << "in every step they take the lower replacement " << s_.lowerReplacement
             << " of the limit lines (their missing value " << raw << " lies below the lower limit "
             << s_.lowerLimit << ")";
    else if (raw > s_.upperLimit)
        text << "in every step they take the upper replacement " << s_.upperReplacement
             << " of the limit lines (their missing value " << raw << " lies above the upper limit "
             << s_.upperLimit << ")";
    else
        text << "in every step they keep the missing value " << raw
             << ", which the limit lines let pass";
    return text.str();
}
