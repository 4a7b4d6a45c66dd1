// Slope and aspect of the terrain from the elevation model, by central differences of the four
// direct neighbours of each cell:
//   gx = (E(east) - E(west)) / (2 cs),  gy = (E(north) - E(south)) / (2 cs)
//   slope  = atan(sqrt(gx^2 + gy^2)) in degrees
//   aspect = 180 - atan(gy / gx) + 90 sign(gx) in degrees, clockwise from north, the direction
//            the slope faces (downhill); 180 or 0 for gx = 0, 0 on flat cells.

#include "config/defltuzr.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/process/exchange.h"
#include "core/process/parallel.h"
#include "core/process/transport.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr double kDegrees = 57.29577951307855;

// Slope and aspect of the cells of rows first..last of an nrows x ncols grid of elevations E
// (rows first - 1..last + 1 held) into angle and aspect (either may be null), except the cells
// for which skip(r, c) holds, which are left as they are: nodata on the grid's edge, outside the
// zone grid and beside a cell without elevation.
template <class Skip>
void SlopeAndAspect(Grid E, Grid zones, int nrows, int ncols, double cs, double nodata, Grid angle,
                    Grid aspect, int first, int last, Skip&& skip)
{
    ForEachRow(first, last,
               [&](int r)
               {
                   for (int c = 1; c <= ncols; ++c)
                   {
                       if (skip(r, c))
                           continue;
                       double slope = nodata;
                       double facing = nodata;
                       const bool inner =
                           r > 1 && r < nrows && c > 1 && c < ncols && zones[r][c] != nodata;
                       if (inner && E[r - 1][c] != nodata && E[r + 1][c] != nodata &&
                           E[r][c - 1] != nodata && E[r][c + 1] != nodata)
                       {
                           const double gx = (E[r][c + 1] - E[r][c - 1]) / (2 * cs);
                           const double gy = (E[r - 1][c] - E[r + 1][c]) / (2 * cs);
                           slope = (gx == 0 && gy == 0)
                                       ? 0
                                       : std::atan(std::sqrt(gx * gx + gy * gy)) * kDegrees;
                           if (gx == 0)
                               facing = gy > 0 ? 180 : 0;
                           else
                               facing =
                                   180 - std::atan(gy / gx) * kDegrees + 90 * (gx / std::fabs(gx));
                       }
                       if (angle)
                           angle[r][c] = slope;
                       if (aspect)
                           aspect[r][c] = facing;
                   }
               });
}

// The elevation rows first..last as the first process holds them (the whole file, also outside
// the zone grid), on this process: rows points into values. The first process sends every
// other process its widened band, one message a row (tag: the row), all in flight at once.
// Collective.
std::vector<double*> ElevationRows(Grid elevation, const std::vector<int>& firsts,
                                   const std::vector<int>& lasts, int self, int ncols,
                                   std::vector<double>& values)
{
    const std::size_t width = static_cast<std::size_t>(ncols) + 1;
    const std::size_t rowBytes = static_cast<std::size_t>(ncols) * sizeof(double);
    transport::RequestList requests;
    std::vector<double*> rows;
    if (self == 0)
    {
        for (std::size_t q = 1; q < firsts.size(); ++q)
            for (int r = firsts[q]; r <= lasts[q]; ++r)
                transport::Isend(&elevation[r][1], rowBytes, static_cast<int>(q), r, requests);
    }
    else
    {
        const int first = firsts[static_cast<std::size_t>(self)];
        const int last = lasts[static_cast<std::size_t>(self)];
        values.assign(static_cast<std::size_t>(last - first + 1) * width, 0.0);
        rows.assign(static_cast<std::size_t>(last) + 1, nullptr);
        for (int r = first; r <= last; ++r)
        {
            rows[static_cast<std::size_t>(r)] =
                values.data() + static_cast<std::size_t>(r - first) * width;
            transport::Irecv(&rows[static_cast<std::size_t>(r)][1], rowBytes, 0, r, requests);
        }
    }
    transport::WaitAll(requests);
    return rows;
}
} // namespace

void defaultini::make_Slope_and_Aspect()
{
    const int elevationPosition = FindGrid("[elevation_model]", false);
    if (elevationPosition <= 0)
        return;
    int aspectPosition = FindGrid("slope_aspect", false);
    int anglePosition = FindGrid("slope_angle", false);
    if (aspectPosition > 0 && anglePosition > 0)
        return;

    const int first = HeldFirstRow();
    const int last = HeldLastRow();
    // Process 0 sets every cell of its rows (all of them) below; the others receive only their
    // own cells and keep nodata elsewhere.
    const bool nodataFirst = processNumber_ != 0;
    const std::string& elevationName = *(*pool_)[elevationPosition].fileName;
    Grid angle = nullptr;
    Grid aspect = nullptr;
    if (anglePosition <= 0)
    {
        anglePosition = TakeFreeEntry("no free grid found in memeory (at position " +
                                      std::to_string(GridPool::kFullPosition) + ")");
        angle = OwnedGrid(first, last, nodataFirst);
        RegisterGrid(anglePosition, DerivedName(elevationName, ".intern.sl"), angle, nullptr, 1,
                     "slope_angle", 0, first, last);
    }
    if (aspectPosition <= 0)
    {
        aspectPosition = TakeFreeEntry("no free grid left (at position " +
                                       std::to_string(GridPool::kFullPosition) + ")\n");
        aspect = OwnedGrid(first, last, nodataFirst);
        RegisterGrid(aspectPosition, DerivedName(elevationName, ".intern.ex"), aspect, nullptr, 1,
                     "slope_aspect", 0, first, last);
    }
    if (log_)
        *log_ << "calculating the lokal topography (aspect, slope ...).. " << kEndEntry;

    ComputeSlopeAndAspect(elevationPosition, angle, aspect);
    for (int position : {anglePosition, aspectPosition})
    {
        if ((position == anglePosition && !angle) || (position == aspectPosition && !aspect))
            continue;
        MPIGatherGrid(*this, position);
        MPIExchangeGrid(*this, position);
        WriteOnce(position);
    }
}

void defaultini::ComputeSlopeAndAspect(int elevationPosition, Grid angle, Grid aspect)
{
    // Process 0 holds the elevation model of the whole domain, also outside the zone grid, where
    // the other processes hold no values: it sends every process the rows of its widened band,
    // every process computes its own cells from them, and process 0 its own and every cell
    // outside the zone grid (nodata, as a grid gathered from several processes has it there);
    // the gather then completes process 0's grids. Every cell is computed from the same
    // elevations by the same code, so the grids do not depend on the number of processes.
    const Grid owner = OwnerGrid();
    const double nodata = domain_.nodata;
    const double self = processNumber_;
    Grid elevation = (*pool_)[elevationPosition].grid;
    std::vector<double> values;
    std::vector<double*> rows;
    if (processCount_ > 1)
    {
        // Every process's widened band, each set by its process.
        std::vector<double> bands(2 * static_cast<std::size_t>(processCount_), 0.0);
        const std::size_t mine = 2 * static_cast<std::size_t>(processNumber_);
        bands[mine] = std::max(1, domain_.firstRow - 1);
        bands[mine + 1] = std::min(domain_.nrows, domain_.lastRow + 1);
        transport::AllReduceMax(bands.data(), bands.size());
        std::vector<int> firsts(static_cast<std::size_t>(processCount_));
        std::vector<int> lasts(firsts.size());
        for (std::size_t q = 0; q < firsts.size(); ++q)
        {
            firsts[q] = static_cast<int>(bands[2 * q]);
            lasts[q] = static_cast<int>(bands[2 * q + 1]);
        }
        rows = ElevationRows(elevation, firsts, lasts, processNumber_, domain_.ncols, values);
        if (processNumber_ != 0)
            elevation = rows.data();
    }
    // Process 0 leaves the cells of the others to the gather; the others compute their own cells.
    auto skip = [&](int r, int c)
    {
        if (!owner)
            return false;
        const double o = owner[r][c];
        return processNumber_ == 0 ? o > nodata && o != self : o != self;
    };
    const int first = processNumber_ == 0 ? 1 : domain_.firstRow;
    const int last = processNumber_ == 0 ? domain_.nrows : domain_.lastRow;
    SlopeAndAspect(elevation, (*pool_)[1].grid, domain_.nrows, domain_.ncols, domain_.cellsize,
                   nodata, angle, aspect, first, last, skip);
}
