// Flow-path method 6 of the surface routing: an implicit scheme on water levels. Each sub time
// step computes the conductance of every cell face from the water depths (harmonic mean of the
// two cells' Strickler coefficient x depth), solves the implicit water-level equations by level
// sweeps (each sweep reads the levels the previous one left, kept in a copy, so the result does
// not depend on the thread schedule), and derives the face fluxes and velocities from the new
// levels. River cells are sinks whose level stays at the ground.
//
// In dump mode a level that is not finite writes a binary dump file of the cell's neighbourhood
// (55 doubles) after the sweep, in row and column order, and with -closeAfterDump ends the run
// with errc::SurfaceRoutingDumpAbort.

#include "routing/surface/surfrout.h"

#include "core/calendar/calendar.h"
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/log/fileuse.h"
#include "core/process/parallel.h"
#include "routing/surface/surfrout_stepphysics.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>

namespace
{
constexpr double kOutside = -9999; // dump file: a neighbour outside the grid

// A NaN fails every ordered comparison, so it needs a test of its own; the magnitude test then
// catches both infinities, while DBL_MAX itself still counts as finite.
bool NotFinite(double h)
{
    return std::isnan(h) || std::fabs(h) > DBL_MAX;
}
} // namespace

// Tells whether water may cross from cell (row, column) to cell (r2, c2). The range test has to
// come first because the zone grid is then indexed with r2 and c2. The first cell is not tested
// here, so the caller checks it beforehand, as ComputeFaceConductances does with ValidOwnCell.
// With flowControl_ 3 a zone border is closed: a cell of zone 1 is not usable from a cell of zone
// 2.
bool surfaceroutingclass::Usable(int row, int column, int r2, int c2) const
{
    if (r2 < 1 || r2 > domain_.nrows || c2 < 1 || c2 > domain_.ncols)
        return false;
    if (zoneGrid_[r2][c2] == domain_.nodata)
        return false;
    return flowControl_ != 3 || zoneGrid_[r2][c2] == zoneGrid_[row][column];
}

// A cell stores two of its four faces: rx[r][c] is the face to column c + 1 and ry[r][c] the face
// to row r + 1. Its west and north faces are rx[r][c - 1] and ry[r - 1][c]. Each row therefore
// writes nothing but its own entries and the rows can run in parallel, but the levels of the row
// below the last one must be current before the call.
void surfaceroutingclass::ComputeFaceConductances()
{
    Grid head = grids_[kHead];
    Grid manning = grids_[kManning];
    Grid rx = grids_[kRoughnessX];
    Grid ry = grids_[kRoughnessY];
    // The conductance a neighbour offers: K on a river cell, else K x depth.
    auto offered = [&](int r, int c)
    { return RiverCell(r, c) ? manning[r][c] : manning[r][c] * (head[r][c] - elevation_[r][c]); };
    ForEachRow(
        domain_.firstRow, domain_.lastRow,
        [&](int r)
        {
            for (int c = 1; c <= domain_.ncols; ++c)
            {
                // The faces are set to 0 and not just skipped, because the sweep and the flux pass
                // take any conductance above 0 as an open face; a value left from an earlier call
                // would keep it open.
                if (!ValidOwnCell(r, c))
                {
                    rx[r][c] = 0;
                    ry[r][c] = 0;
                    continue;
                }
                const double k = manning[r][c];
                double kc = offered(r, c);
                const bool east = Usable(r, c, r, c + 1);
                const bool south = Usable(r, c, r + 1, c);
                double kE = east ? offered(r, c + 1) : 0.0;
                double kS = south ? offered(r + 1, c) : 0.0;
                // A harmonic mean with a zero partner is zero, so a dry cell could not be wetted
                // through the face. It takes over the east neighbour's value when the level there
                // is higher, provided its own coefficient is positive.
                if (kc <= 0)
                    kc = kE > 0 && head[r][c + 1] > head[r][c] && k > 0 ? kE : 0.0;
                // The reverse case: water running onto a dry neighbour. With a coefficient of 20
                // and a depth of 0.1 m the cell offers 2; a dry neighbour with a lower level
                // offers 0 and is given 2 instead, so the face gets 2 and not 0. Without a level
                // difference in that direction the face stays closed.
                if (kE <= 0)
                    kE = east && kc > 0 && head[r][c] > head[r][c + 1] && manning[r][c + 1] > 0
                             ? kc
                             : 0.0;
                if (kS <= 0)
                    kS = south && kc > 0 && head[r][c] > head[r + 1][c] && manning[r + 1][c] > 0
                             ? kc
                             : 0.0;
                rx[r][c] = surfrout::FaceConductance(kc, kE);
                ry[r][c] = surfrout::FaceConductance(kc, kS);
            }
        });
}

namespace
{
// The implicit update of one cell: inputs and the terms of its equation (also the dump's slots).
struct LevelTerms
{
    std::array<double, 4> level{}; // effective levels N, E, S, W
    std::array<double, 4> c{};     // face conductances N, E, S, W
    double sum = 0, num = 0, den = 0, area = 0;
};
} // namespace

// Runs one sweep over the own rows and returns the largest level change in them, the measure of
// how far the levels still move. The old level in headOld enters the equation as the state before
// the step and is not advanced here, except that river cells are reset in it. The iteration number
// serves only to label dump files.
double surfaceroutingclass::UpdateHeads(int iteration, double dt)
{
    Grid head = grids_[kHead];
    Grid headOld = grids_[kHeadOld];
    Grid copy = headCopy_;
    Grid rx = grids_[kRoughnessX];
    Grid ry = grids_[kRoughnessY];
    const int nrows = domain_.nrows, ncols = domain_.ncols;
    const double nodata = domain_.nodata;
    const double cs = domain_.cellsize;
    // The copy has to reach one row beyond the own rows on each side where such a row exists,
    // because the sweep reads the levels of rows r - 1 and r + 1.
    ForEachRow(heldFirst_, heldLast_,
               [&](int r)
               {
                   for (int c = 1; c <= ncols; ++c)
                       copy[r][c] = head[r][c];
               });
    // Events are kept in one list per row, indexed by the row number itself. A row appends to its
    // own list alone, so the parallel loop needs no lock, and reading the lists afterwards gives
    // row and column order.
    for (std::vector<int>& events : dumpEvents_)
        events.clear();
    dumpEvents_.resize(static_cast<std::size_t>(nrows) + 2);
    std::vector<double> rowMax(static_cast<std::size_t>(nrows) + 2, 0.0);
    ForEachRow(
        domain_.firstRow, domain_.lastRow,
        [&](int r)
        {
            double largest = -std::numeric_limits<double>::infinity();
            for (int c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c)
            {
                if (!(zoneGrid_[r][c] > nodata) || !ValidOwnCell(r, c))
                    continue;
                const double z = elevation_[r][c];
                // Cells with both river width and depth are not solved here. Where RiverCell
                // holds, the level and the old level both return to the ground, so water that
                // reached the cell does not build up and drive flow back.
                if (riverWidth_[r][c] != nodata && riverDepth_[r][c] != nodata)
                {
                    if (RiverCell(r, c))
                        head[r][c] = headOld[r][c] = z;
                    continue;
                }
                // The west and north faces belong to the neighbouring cells' entries. A cell with
                // four closed faces keeps its level and adds nothing to the largest change.
                const bool west = c > 1 && rx[r][c - 1] > 0, east = c < ncols && rx[r][c] > 0;
                const bool north = r > 1 && ry[r - 1][c] > 0, south = r < nrows && ry[r][c] > 0;
                if (!west && !east && !north && !south)
                    continue;
                const double h = copy[r][c];
                const double d = cellSizeX_ ? cellSizeX_[r][c] : cs;
                const double m = cellSizeY_ ? cellSizeY_[r][c] : cs;
                // Outside the grid the cell's own level is used, so the domain edge contributes no
                // level difference.
                auto level = [&](int r2, int c2)
                {
                    const bool outside = r2 < 1 || r2 > nrows || c2 < 1 || c2 > ncols;
                    if (outside)
                        return h;
                    return surfrout::EffectiveLevel(h, z, copy[r2][c2], elevation_[r2][c2], false,
                                                    RiverCell(r2, c2));
                };
                const double levels[4] = {level(r - 1, c), level(r, c + 1), level(r + 1, c),
                                          level(r, c - 1)};
                // Each conductance is scaled by face width over the distance between centres. For
                // d = 10 and m = 5 the north and south faces get the factor 2 and the east and
                // west faces 0.5. Row 1 and column 1 have no face entry before them, so the cell's
                // own entry stands in, paired with the cell's own level. WriteDumpFile repeats
                // these terms and must be changed together with them.
                const double cond[4] = {r == 1 ? ry[r][c] : d / m * ry[r - 1][c], m / d * rx[r][c],
                                        d / m * ry[r][c], c == 1 ? rx[r][c] : m / d * rx[r][c - 1]};
                const double hNew =
                    surfrout::ImplicitLevel(headOld[r][c], z, d * m, dt, cond, levels);
                head[r][c] = hNew;
                // The level is stored even when it is not finite. Dump files are left until the
                // parallel loop has ended; outside dump mode a counter per row is enough.
                if (NotFinite(hNew))
                {
                    if (dumpMode_)
                        dumpEvents_[static_cast<std::size_t>(r)].push_back(c);
                    else
                        ++nonFiniteLevels_[static_cast<std::size_t>(r)];
                }
                // A NaN change is left out of the maximum, but an infinite one counts and makes
                // the returned change infinite.
                const double change = std::fabs(hNew - h);
                if (!std::isnan(change))
                    largest = std::max(largest, change);
            }
            // A row in which no cell was updated still holds minus infinity here and must report
            // 0.
            rowMax[static_cast<std::size_t>(r)] = std::max(0.0, largest);
        });
    // This has to follow the loop and precede the next sweep: the dump reads the copy, which still
    // holds the levels this sweep started from.
    if (dumpMode_)
        HandleNonFiniteLevels(iteration, dt);
    double result = 0;
    for (double v : rowMax)
        result = std::max(result, v);
    return result;
}

void surfaceroutingclass::HandleNonFiniteLevels(int iteration, double dt)
{
    for (std::size_t r = 0; r < dumpEvents_.size(); ++r)
        for (int c : dumpEvents_[r])
        {
            const int row = static_cast<int>(r);
            const double h = grids_[kHead][row][c];
            // A limit of 0 means no limit. The counter rises for each event, written or not: with
            // a limit of 2 and five events, two files are written and the counter ends at 5.
            if (maxDumpFiles_ == 0 || dumpCount_ < maxDumpFiles_)
            {
                std::cout << "NaN or Inf found for HEAD[" << row << "][" << c << "] (value: " << h
                          << ") in rank " << processNumber_ << std::endl;
                std::cout << "writing dump file..." << std::endl;
                WriteDumpFile(row, c, iteration, dt, h);
            }
            ++dumpCount_;
            if (closeAfterDump_)
                Fail(log_, errc::SurfaceRoutingDumpAbort,
                     "\n\n -------- command line option -closeAfterDump active! "
                     "---------------------------------------------\n\n"
                     " a dumpfile has been written and Talvo aborts now.\n"
                     "-------------------------------------------------------------\n\n");
        }
}

void surfaceroutingclass::WriteDumpFile(int row, int column, int iteration, double dt,
                                        double newLevel)
{
    const int nrows = domain_.nrows, ncols = domain_.ncols;
    const double cs = domain_.cellsize;
    // Cell, N, E, S, W.
    const int rows[5] = {row, row - 1, row, row + 1, row};
    const int cols[5] = {column, column, column + 1, column, column - 1};
    auto five = [&](Grid g, double* slot)
    {
        for (int k = 0; k < 5; ++k)
        {
            const bool outside = rows[k] < 1 || rows[k] > nrows || cols[k] < 1 || cols[k] > ncols;
            slot[k] = outside ? kOutside : g[rows[k]][cols[k]];
        }
    };
    // The array starts at zero, and slots 32, 37, 42, 53 and 54 are never assigned, so they are
    // written as 0. A reader of the file depends on these positions, so a new value must not shift
    // the others.
    std::array<double, 55> s{};
    s[0] = dt;
    five(elevation_, &s[1]);
    five(grids_[kRoughnessX], &s[6]);
    five(grids_[kRoughnessY], &s[11]);
    five(riverDepth_, &s[16]);
    five(riverWidth_, &s[21]);
    five(headCopy_, &s[26]);
    s[31] = newLevel;
    // This is the level before the sweep, taken from the copy; the new one is already in slot 31.
    const double h = headCopy_[row][column];
    const double z = elevation_[row][column];
    const double d = cellSizeX_ ? cellSizeX_[row][column] : cs;
    const double m = cellSizeY_ ? cellSizeY_[row][column] : cs;
    Grid rx = grids_[kRoughnessX];
    Grid ry = grids_[kRoughnessY];
    const double c4[4] = {row == 1 ? ry[row][column] : d / m * ry[row - 1][column],
                          m / d * rx[row][column], d / m * ry[row][column],
                          column == 1 ? rx[row][column] : m / d * rx[row][column - 1]};
    double sum = 0, num = 0;
    for (int k = 0; k < 4; ++k)
    {
        const int r2 = rows[k + 1], c2 = cols[k + 1];
        const bool outside = r2 < 1 || r2 > nrows || c2 < 1 || c2 > ncols;
        const double level =
            outside ? h
                    : surfrout::EffectiveLevel(h, z, headCopy_[r2][c2], elevation_[r2][c2], false,
                                               RiverCell(r2, c2));
        s[33 + static_cast<std::size_t>(k)] = level;
        s[38 + static_cast<std::size_t>(k)] = c4[k];
        s[43 + static_cast<std::size_t>(k)] = c4[k] * level;
        sum += c4[k];
        num += c4[k] * level;
    }
    s[47] = d;
    s[48] = m;
    s[49] = h;
    s[50] = sum;
    s[51] = num;
    s[52] = d * m / dt + sum;
    const std::string name = "surfrout_dump_row_" + std::to_string(row) + "_col_" +
                             std::to_string(column) + "_iteration_" + std::to_string(iteration) +
                             "_" + calendar::HourStamp(current_) + ".dmp";
    // Never over a file the run reads, nor another output.
    fileuse::ClaimOutputOrFail(log_, name, "a surface routing dump file", this);
    // A file that cannot be opened costs only a warning, as the dump is a diagnostic and the run
    // can go on without it.
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (!f)
    {
        if (log_)
            *log_ << "WARNING: the dump file " << name << " cannot be written" << kEndEntry;
        return;
    }
    const bool written = std::fwrite(s.data(), sizeof(double), s.size(), f) == s.size();
    // The close is the left operand, so it runs even after a short write. Its result matters too,
    // because buffered data may fail to reach the disk only at that point.
    if (std::fclose(f) != 0 || !written)
        if (log_)
            *log_ << "WARNING: the dump file " << name << " is incomplete" << kEndEntry;
}

// The order is binding. River cells take their values from the finished faces of their neighbours,
// so all ordinary rows must be done first, and the exchange must have brought in the rows that
// other processes computed.
void surfaceroutingclass::ComputeFaceFluxes()
{
    ForEachRow(domain_.firstRow, domain_.lastRow, [&](int r) { FaceFluxRow(r); });
    MPIExchangeStack(*this, entries_[kFluxes]);
    MPIExchangeStack(*this, entries_[kVelocity]);
    ForEachRow(domain_.firstRow, domain_.lastRow, [&](int r) { RiverFaceRow(r); });
}

namespace
{
// The level difference that drives the flow through one face, and the neighbour's depth, which is
// averaged with the cell's own depth to get the flow area.
struct Face
{
    double difference = 0; // m, positive eastwards and southwards
    double depth = 0;      // m
};
} // namespace

// Fills the stacks of the ordinary cells of one row. Slots 1, 3, 5 and 7 hold the north, east,
// south and west faces, slot 0 the magnitude, and the diagonal slots stay 0. Signs follow the axes
// and not the cell: a north neighbour at 11 m above a cell at 10 m gives +1, a flow southwards
// into the cell.
void surfaceroutingclass::FaceFluxRow(int r)
{
    const int nrows = domain_.nrows, ncols = domain_.ncols;
    const double nodata = domain_.nodata, cs = domain_.cellsize;
    Grid head = grids_[kHead];
    Grid rx = grids_[kRoughnessX];
    Grid ry = grids_[kRoughnessY];
    for (int c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c)
    {
        if (!(zoneGrid_[r][c] > nodata) || !ValidOwnCell(r, c))
            continue;
        if (!(riverWidth_[r][c] == nodata || riverDepth_[r][c] == nodata))
            continue;
        double* q = stacks_[kFluxes][r][c];
        double* v = stacks_[kVelocity][r][c];
        const bool west = c > 1 && rx[r][c - 1] > 0, east = c < ncols && rx[r][c] > 0;
        const bool north = r > 1 && ry[r - 1][c] > 0, south = r < nrows && ry[r][c] > 0;
        // A cell without an open face is cleared explicitly, since the stacks would otherwise keep
        // the values of an earlier step.
        if (!west && !east && !north && !south)
        {
            for (int l = 0; l <= 8; ++l)
                q[l] = v[l] = 0;
            grids_[kFluxes][r][c] = grids_[kVelocity][r][c] = 0;
            continue;
        }
        const double h = head[r][c], z = elevation_[r][c], d = h - z;
        const double dx = cellSizeX_ ? cellSizeX_[r][c] : cs;
        const double my = cellSizeY_ ? cellSizeY_[r][c] : cs;
        // sign +1: east and south (from the cell to the neighbour), -1: west and north.
        auto face = [&](int r2, int c2, double sign)
        {
            if (r2 < 1 || r2 > nrows || c2 < 1 || c2 > ncols)
                return Face{0.0, d};
            if (RiverCell(r2, c2))
                return Face{sign * d, 0.0};
            const double hn = head[r2][c2], zn = elevation_[r2][c2];
            // When the neighbour's ground lies above this cell's level, only the neighbour's own
            // depth drives the flow. With h = 10, ground 12 and level 12.3 to the east the
            // difference is -0.3 and not -2.3. The next case mirrors this for a cell perched above
            // its neighbour.
            if (zn > h)
                return Face{-sign * (hn - zn), hn - zn};
            if (z > hn)
                return Face{sign * d, 0.0};
            return Face{sign * (h - hn), hn - zn};
        };
        const Face fN = face(r - 1, c, -1), fE = face(r, c + 1, 1), fS = face(r + 1, c, 1),
                   fW = face(r, c - 1, -1);
        const double kE = my / dx * rx[r][c];
        const double kS = dx / my * ry[r][c];
        const double kW = c == 1 ? rx[r][c] : my / dx * rx[r][c - 1];
        const double kN = r == 1 ? ry[r][c] : dx / my * ry[r - 1][c];
        for (int l = 0; l <= 8; ++l)
            q[l] = v[l] = 0;
        q[1] = kN * dx * fN.difference / my;
        q[3] = kE * my * fE.difference / dx;
        q[5] = kS * dx * fS.difference / my;
        q[7] = kW * my * fW.difference / dx;
        // Divides the flux by mean depth times width. Depths of 0.2 and 0.1 m give 0.15 m, so 0.03
        // m3/s over 10 m is 0.02 m/s. Domain edges, closed faces and a zero mean depth give 0,
        // which also avoids the division by zero.
        auto velocity = [&](double flux, const Face& f, double width, bool inside, double k)
        {
            const double a = (d + f.depth) / 2;
            return inside && k != 0 && a != 0 ? flux / (a * width) : 0.0;
        };
        v[1] = velocity(q[1], fN, dx, r > 1, kN);
        v[3] = velocity(q[3], fE, my, c < ncols, kE);
        v[5] = velocity(q[5], fS, dx, r < nrows, kS);
        v[7] = velocity(q[7], fW, my, c > 1, kW);
        // Opposite faces are averaged before the two axes are combined: 0.3 and 0.5 give 0.4, 0.2
        // and 0.4 give 0.3, and the magnitude is 0.5.
        auto magnitude = [](const double* x)
        {
            const double a = (std::fabs(x[1]) + std::fabs(x[5])) / 2;
            const double b = (std::fabs(x[3]) + std::fabs(x[7])) / 2;
            const double s = a * a + b * b;
            return s > 0 ? std::sqrt(s) : 0.0;
        };
        q[0] = grids_[kFluxes][r][c] = magnitude(q);
        v[0] = grids_[kVelocity][r][c] = magnitude(v);
    }
}

// Gives a river cell the values its neighbours computed for the shared faces: the north
// neighbour's south slot 5 becomes slot 1 here, the east neighbour's west slot 7 becomes slot 3,
// and so on. It writes river cells and reads values of other cells only, so the rows can run in
// parallel.
void surfaceroutingclass::RiverFaceRow(int r)
{
    const int nrows = domain_.nrows, ncols = domain_.ncols;
    const double nodata = domain_.nodata;
    Stack fluxes = stacks_[kFluxes];
    Stack velocities = stacks_[kVelocity];
    for (int c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c)
    {
        if (!(zoneGrid_[r][c] > nodata) || !ValidOwnCell(r, c))
            continue;
        if (riverWidth_[r][c] == nodata || riverDepth_[r][c] == nodata)
            continue;
        double* q = fluxes[r][c];
        double* v = velocities[r][c];
        // The face value from the neighbour across it; a neighbour that is itself in the river
        // grids passes nothing (the river sweep writes its levels at the same time).
        auto take = [&](int r2, int c2, int level, Stack s)
        {
            if (r2 < 1 || r2 > nrows || c2 < 1 || c2 > ncols || zoneGrid_[r2][c2] == nodata)
                return 0.0;
            if (flowControl_ == 3 && zoneGrid_[r2][c2] != zoneGrid_[r][c])
                return 0.0;
            if (riverWidth_[r2][c2] != nodata && riverDepth_[r2][c2] != nodata)
                return 0.0;
            const double x = s[r2][c2][level];
            return x == nodata ? 0.0 : x;
        };
        for (Stack s : {fluxes, velocities})
        {
            double* x = s[r][c];
            const double f1 = take(r - 1, c, 5, s), f3 = take(r, c + 1, 7, s),
                         f5 = take(r + 1, c, 1, s), f7 = take(r, c - 1, 3, s);
            for (int l = 0; l <= 8; ++l)
                x[l] = 0;
            x[1] = f1;
            x[3] = f3;
            x[5] = f5;
            x[7] = f7;
            // Here opposite faces are added, not averaged as in FaceFluxRow: 0.3 from the north
            // and -0.1 from the south give 0.4, and with 0.3 across the other axis the magnitude
            // is 0.5.
            const double a = std::fabs(f1) + std::fabs(f5), b = std::fabs(f3) + std::fabs(f7);
            const double sq = a * a + b * b;
            x[0] = sq > 0 ? std::sqrt(sq) : 0.0;
        }
        grids_[kFluxes][r][c] = q[0];
        grids_[kVelocity][r][c] = v[0];
    }
}
