// Method 2 of the groundwater head solver: one pass of implicit line solves along the rows, the
// row direction (north, south) explicit in the heads at the start of the sub-step. A run of
// cells that may exchange water along a row is one tridiagonal system, solved by the Thomas
// algorithm (gwflow::EliminateRow, then back substitution).
//
// Rows are independent of each other, so the rows without a process boundary run on the threads.
// A run cut by a process boundary is solved as one system, as one process would solve it: the
// owner of each part eliminates its cells and hands the last eliminated row (and whether the run
// goes on) to the owner of the next part; the back substitution returns the boundary head the
// same way. These rows are done on the main thread, forward passes in ascending row order, then
// back passes in ascending row order; a process waits only for a row it has reached, and the row
// awaited is always lower than its own, so no process waits in a circle.

#include "soil/groundwater/gwflow.h"

#include "core/process/parallel.h"
#include "core/process/transport.h"
#include "soil/groundwater/gwflow_physics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <limits>

namespace
{
constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();
int ForwardTag(int r)
{
    return 2 * r;
}
int BackTag(int r)
{
    return 2 * r + 1;
}
} // namespace

// Rows of the band in which a cell of this process lies next to a valid cell of another one.
void gwflowclass::FindBoundaryRows()
{
    const auto rows = static_cast<std::size_t>(domain_.nrows) + 1;
    rowChange_.assign(rows, kMinusInfinity);
    rowFactorSum_.assign(rows, 0.0);
    rowFactorCount_.assign(rows, 0.0);
    isBoundaryRow_.assign(rows, 0);
    boundaryRows_.clear();
    if (!ownerGrid_)
        return;
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
    {
        RowWork work;
        work.row = r;
        const int first = std::max(1, rowExtents_[r].first);
        for (int c = first; c <= rowExtents_[r].last; ++c)
        {
            if (!IsOwn(r, c))
                continue;
            if (work.segments.empty() || work.segments.back().last != c - 1)
            {
                RowSegment s;
                s.first = c;
                s.leftBoundary = c > 1 && InDomain(r, c - 1);
                work.segments.push_back(s);
            }
            work.segments.back().last = c;
            work.segments.back().rightBoundary =
                c < domain_.ncols && InDomain(r, c + 1) && !IsOwn(r, c + 1);
        }
        bool boundary = false;
        for (const RowSegment& s : work.segments)
            boundary = boundary || s.leftBoundary || s.rightBoundary;
        if (!boundary)
            continue;
        isBoundaryRow_[static_cast<std::size_t>(r)] = 1;
        work.cp.assign(static_cast<std::size_t>(domain_.ncols) + 2, 0.0);
        work.dp.assign(static_cast<std::size_t>(domain_.ncols) + 2, 0.0);
        boundaryRows_.push_back(std::move(work));
    }
}

bool gwflowclass::HasOpenInterface(int l, int r, int c) const
{
    const AquiferLayer& a = Layer(l);
    return a.tx[r][c] > 0 || a.ty[r][c] > 0 || (c > 1 && a.tx[r][c - 1] > 0) ||
           (r > 1 && a.ty[r - 1][c] > 0);
}

// Whether the cell may be part of a run (its owner aside).
bool gwflowclass::CanStart(int l, int r, int c) const
{
    return InDomain(r, c) && Glacier(r, c) < 1.0 && Layer(l).fixedHead[r][c] == domain_.nodata &&
           HasOpenInterface(l, r, c);
}

// Whether water passes between the cell and its neighbour in the line equations.
bool gwflowclass::Coupled(int r, int c, int rn, int cn) const
{
    if (rn < 1 || rn > domain_.nrows || cn < 1 || cn > domain_.ncols || !InDomain(rn, cn))
        return false;
    if (Glacier(rn, cn) == 1.0)
        return false;
    return !(flowControl_ == 3 && zoneGrid_[rn][cn] != zoneGrid_[r][c]);
}

// Row of the tridiagonal system for the run cell (r, t): sub-diagonal a, diagonal b,
// super-diagonal c, right-hand side d (m2/s and m3/s per m).
void gwflowclass::RowEquation(int l, int r, int t, double& a, double& b, double& c, double& d) const
{
    const AquiferLayer& g = Layer(l);
    const double nodata = domain_.nodata;
    const double dt = SubStepSeconds();
    const double dx = CellDx(r, t);
    const double w = Coupled(r, t, r, t - 1) ? g.tx[r][t - 1] / CellDx(r, t - 1) : 0.0;
    const double e = Coupled(r, t, r, t + 1) ? g.tx[r][t] / CellDx(r, t + 1) : 0.0;
    double n = 0, o = 0;
    RowExplicitTerms(l, r, t, n, o);
    const double s = g.storage[r][t];
    const double q = g.fixedInflow[r][t] != nodata ? g.fixedInflow[r][t] : 0.0;
    a = w;
    c = e;
    if (l == 1 && Capped(r, t))
    {
        // The store gives the column's drainable water D over the sub-step, whatever the head.
        b = -w - e;
        d = (-drainable_[r][t] / dt - o + n - q) * dx;
    }
    else
    {
        b = -dx * s / dt - w - e;
        d = (-s * g.head[r][t] / dt - o + n - q) * dx;
    }
    // A fixed head next to the run is a known value (the west one is already set in this pass).
    if (t > 1 && InDomain(r, t - 1) && g.fixedHead[r][t - 1] != nodata)
    {
        d -= w * g.fixedHead[r][t - 1];
        a = 0;
    }
    if (t < domain_.ncols && InDomain(r, t + 1) && g.fixedHead[r][t + 1] != nodata)
    {
        d -= e * g.head[r][t + 1];
        c = 0;
    }
}

void gwflowclass::RowExplicitTerms(int l, int r, int t, double& n, double& o) const
{
    const AquiferLayer& g = Layer(l);
    const double dy = CellDy(r, t);
    n = Coupled(r, t, r - 1, t)
            ? g.ty[r - 1][t] / dy * (g.headOld[r][t] - g.headOld[r - 1][t]) / CellDy(r - 1, t)
            : 0.0;
    o = Coupled(r, t, r + 1, t)
            ? g.ty[r][t] / dy * (g.headOld[r + 1][t] - g.headOld[r][t]) / CellDy(r + 1, t)
            : 0.0;
}

// A cell outside every run: a fixed head is set; an isolated cell takes its fixed inflow.
void gwflowclass::IsolatedCell(int l, int r, int c)
{
    AquiferLayer& g = Layer(l);
    const double nodata = domain_.nodata;
    if (!IsActiveCell(r, c))
        return;
    if (g.fixedHead[r][c] != nodata)
        g.head[r][c] = g.fixedHead[r][c];
    if (g.fixedInflow[r][c] != nodata && !HasOpenInterface(l, r, c))
        g.head[r][c] += SubStepSeconds() * g.fixedInflow[r][c] / g.storage[r][c];
}

// Solves cells from..to (descending, to <= from) of a run: x_from from xNext (the solution of the
// next cell) when hasNext, else x_from = dp; writes the heads and the largest change.
void gwflowclass::BackSubstitute(int l, int r, int from, int to, double xNext, bool hasNext,
                                 const double* cp, const double* dp, double& change)
{
    Grid h = Layer(l).head;
    double x = hasNext ? dp[from] - cp[from] * xNext : dp[from];
    for (int t = from;; --t)
    {
        change = std::max(change, std::fabs(x - h[r][t]));
        h[r][t] = x;
        if (t == to)
            break;
        x = dp[t - 1] - cp[t - 1] * x;
    }
}

void gwflowclass::ScanRow(int l, int r, double* cp, double* dp, RowWork* work, double& change)
{
    const int first = std::max(1, rowExtents_[r].first);
    const int last = rowExtents_[r].last;
    std::size_t segment = 0;
    bool open = false;
    int start = 0;
    double zone = 0;
    std::deque<std::array<double, 4>> sent;
    transport::RequestList requests;
    for (int t = first; t <= last; ++t)
    {
        if (!IsOwn(r, t))
        {
            if (open)
                BackSubstitute(l, r, t - 1, start, 0, false, cp, dp, change);
            open = false;
            continue;
        }
        RowSegment* seg = nullptr;
        if (work)
        {
            while (work->segments[segment].last < t)
                ++segment;
            seg = &work->segments[segment];
        }
        RunState left;
        if (seg && t == seg->first && seg->leftBoundary)
        {
            std::array<double, 4> m{};
            transport::Recv(m.data(), sizeof m, static_cast<int>(ownerGrid_[r][t - 1]),
                            ForwardTag(r));
            left = RunState{m[0] != 0, m[1], m[2], m[3]};
        }
        double a = 0, b = 0, c = 0, d = 0;
        const bool joinsLeft =
            left.open && CanStart(l, r, t) && !(flowControl_ == 3 && zoneGrid_[r][t] != left.zone);
        const bool joins =
            open && CanStart(l, r, t) && !(flowControl_ == 3 && zoneGrid_[r][t] != zone);
        if (joinsLeft)
        {
            RowEquation(l, r, t, a, b, c, d);
            gwflow::EliminateRow(a, b, c, d, left.cp, left.dp, cp[t], dp[t]);
            open = true;
            start = t;
            zone = left.zone;
            seg->leftJoined = true;
        }
        else if (joins)
        {
            RowEquation(l, r, t, a, b, c, d);
            gwflow::EliminateRow(a, b, c, d, cp[t - 1], dp[t - 1], cp[t], dp[t]);
        }
        else
        {
            if (open)
                BackSubstitute(l, r, t - 1, start, 0, false, cp, dp, change);
            open = false;
            if (CanStart(l, r, t))
            {
                RowEquation(l, r, t, a, b, c, d);
                gwflow::EliminateRow(0, b, c, d, 0, 0, cp[t], dp[t]);
                open = true;
                start = t;
                zone = zoneGrid_[r][t];
            }
            else
                IsolatedCell(l, r, t);
        }
        if (seg && t == seg->last && seg->rightBoundary)
        {
            seg->openAtRight = open;
            seg->openStart = start;
            sent.push_back({open ? 1.0 : 0.0, zone, open ? cp[t] : 0.0, open ? dp[t] : 0.0});
            transport::Isend(sent.back().data(), sizeof(sent.back()),
                             static_cast<int>(ownerGrid_[r][t + 1]), ForwardTag(r), requests);
            open = false; // finished by the back pass
        }
    }
    if (open)
        BackSubstitute(l, r, last, start, 0, false, cp, dp, change);
    transport::WaitAll(requests);
}

// The back pass of a cut row: its segments right to left, each taking the head of the cell after
// it from the process on the right and handing its first head to the process on the left.
void gwflowclass::BackPassRow(int l, RowWork& work, double& change)
{
    const int r = work.row;
    Grid h = Layer(l).head;
    std::deque<std::array<double, 2>> sent;
    transport::RequestList requests;
    for (auto s = work.segments.rbegin(); s != work.segments.rend(); ++s)
    {
        if (s->rightBoundary)
        {
            std::array<double, 2> m{};
            transport::Recv(m.data(), sizeof m, static_cast<int>(ownerGrid_[r][s->last + 1]),
                            BackTag(r));
            if (s->openAtRight)
                BackSubstitute(l, r, s->last, s->openStart, m[1], m[0] != 0, work.cp.data(),
                               work.dp.data(), change);
        }
        if (s->leftBoundary)
        {
            sent.push_back({s->leftJoined ? 1.0 : 0.0, h[r][s->first]});
            transport::Isend(sent.back().data(), sizeof(sent.back()),
                             static_cast<int>(ownerGrid_[r][s->first - 1]), BackTag(r), requests);
        }
        s->leftJoined = false;
        s->openAtRight = false;
    }
    transport::WaitAll(requests);
}

double gwflowclass::SingleSweep(int l)
{
    const int ncols = domain_.ncols;
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
        rowChange_[static_cast<std::size_t>(r)] = kMinusInfinity;
    ForEachRow(domain_.firstRow, domain_.lastRow,
               [&](int r)
               {
                   if (isBoundaryRow_[static_cast<std::size_t>(r)])
                       return;
                   // Work rows of this thread, kept between rows and sweeps.
                   thread_local std::vector<double> cp, dp;
                   cp.resize(static_cast<std::size_t>(ncols) + 2);
                   dp.resize(static_cast<std::size_t>(ncols) + 2);
                   ScanRow(l, r, cp.data(), dp.data(), nullptr,
                           rowChange_[static_cast<std::size_t>(r)]);
               });
    for (RowWork& w : boundaryRows_)
        ScanRow(l, w.row, w.cp.data(), w.dp.data(), &w,
                rowChange_[static_cast<std::size_t>(w.row)]);
    for (RowWork& w : boundaryRows_)
        BackPassRow(l, w, rowChange_[static_cast<std::size_t>(w.row)]);
    double change = kMinusInfinity;
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
        change = std::max(change, rowChange_[static_cast<std::size_t>(r)]);
    return change;
}
