#include "surface/radiation/expokorr_physics.h"

#include "core/process/parallel.h"
#include "submodel/teilmod_sun.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace expokorr
{

NightPart SubIntervalNight(double sunrise, double sunset, double x, double y, double L)
{
    const double u = std::fmod(24.0 + sunrise, 24.0);
    const double m = std::fmod(24.0 + sunset, 24.0);
    NightPart p;
    p.beforeSunrise = (x <= u && u < y) ? u - x : 0.0;
    if (m > u)
    {
        if (u < y && y < m)
            p.afterSunset = 0.0;
        else if (x < m && m < y)
            p.afterSunset = y - m;
        else
            p.afterSunset = L;
    }
    else
    {
        if (m > y)
            p.afterSunset = 0.0;
        else if (m > x)
            p.afterSunset = y - m;
        else
            p.afterSunset = y < u ? L : 0.0;
    }
    p.fraction = (p.beforeSunrise + p.afterSunset) / L;
    if (p.fraction > 1.0)
        p.fraction -= 1.0;
    return p;
}

double DirectRadiation(double elevation, double L, double nightFraction)
{
    if (!(elevation > kLowSun))
        return 0.0;
    const double cosZ = std::cos(kPi / 2.0 - elevation);
    return 1367.0 * std::pow(0.86, 0.9 / cosZ) * L * (1.0 - nightFraction);
}

double SlopeContribution(const SlopeCell& cell, double nodata, bool day, double azimuth,
                         double zenith, double R)
{
    return SlopeContribution(cell, SlopeTilt(cell.slopeDegrees), nodata,
                             PrepareSun(day, azimuth, zenith, R));
}

Tilt TiltOf(double t)
{
    return {std::cos(t), std::sin(t)};
}

PreparedSun PrepareSun(bool day, double azimuth, double zenith, double R)
{
    return {day, azimuth, TiltOf(zenith), R};
}

Tilt SlopeTilt(double slopeDegrees)
{
    return TiltOf(slopeDegrees * kPi / 180.0);
}

double SlopeContribution(const SlopeCell& cell, const Tilt& slopeTilt, double nodata,
                         const PreparedSun& sun)
{
    if (!sun.day || cell.shaded)
        return 0.0;
    const double cosZ = sun.zenith.cosine;
    double c = cosZ; // horizontal
    if (cell.aspectDegrees != nodata && cell.slopeDegrees != nodata)
    {
        // sun::IncidenceCosine with the cosines and sines of both tilts taken beforehand.
        const double a1 = cell.aspectDegrees * kPi / 180.0;
        c = slopeTilt.cosine * sun.zenith.cosine +
            slopeTilt.sine * sun.zenith.sine * std::cos(sun.azimuth - a1);
    }
    if (c <= 0)
        return 0.0;
    if (cell.overcast)
        c = cosZ;
    return std::min(c, 5.0 * cosZ) * sun.R;
}

double CorrectedTemperature(double Ta, double H, double s, double f, double horizontalSum)
{
    if (f > 0.2)
        return Ta + H * s * std::log(f);
    if (horizontalSum > 0)
        return Ta - 1.6094 * H * s;
    return Ta;
}

namespace
{
// One trace: from (r, c) with steps dr, dc; column-major when the walk moves one column per
// step. Returns the cells visited.
struct Walk
{
    bool columnMajor;
    int n;    // length of the major axis
    int k;    // error increment
    double d; // drop of the shadow height per step, m
    int dr;   // row step, +1 or -1
    int dc;   // column step
};

// The cells a trace reads and writes: the grids themselves, or the packed copy that keeps the
// elevation and the shadow of a cell in one 16-byte record, so that a step of a walk across the
// rows touches one cache line instead of three.
struct GridCells
{
    const ShadingGrids& g;
    double Elevation(int r, int c) const { return g.elevation[r][c]; }
    bool Inside(int r, int c) const { return g.zone[r][c] != g.nodata; }
    void Set(int r, int c, double v) const { g.shadow[r][c] = v; }
};

struct PackedCells
{
    ShadowCell* cells;
    int stride;
    ShadowCell& At(int r, int c) const { return cells[static_cast<std::size_t>(r) * stride + c]; }
    double Elevation(int r, int c) const { return At(r, c).elevation; }
    bool Inside(int r, int c) const { return !std::isnan(At(r, c).shadow); }
    void Set(int r, int c, double v) const { At(r, c).shadow = v; }
};

template <class Cells>
std::int64_t TraceOne(const ShadingGrids& g, const Cells& cells, const Walk& w, int r, int c)
{
    double h = cells.Elevation(r, c);
    int error = -(w.n / 2);
    std::int64_t visited = 0;
    for (;;)
    {
        if (!w.columnMajor || h > g.nodata)
            h -= w.d;
        if (w.columnMajor)
            c += w.dc;
        else
            r += w.dr;
        error += w.k;
        if (error >= 0)
        {
            if (w.columnMajor)
                r += w.dr;
            else
                c += w.dc;
            error -= w.n;
        }
        if (r < 1 || r > g.nrows || c < 1 || c > g.ncols)
            return visited;
        ++visited;
        if (!cells.Inside(r, c))
            continue;
        const double z = cells.Elevation(r, c);
        if (h > z)
            cells.Set(r, c, 1.0);
        else
        {
            cells.Set(r, c, 0.0);
            h = z;
        }
    }
}

// The walk of every trace at a sun position (the steps dr, dc are set by the quadrant).
Walk WalkOfSun(const ShadingGrids& g, double azimuth, double elevation)
{
    const double sinA = std::sin(azimuth);
    const double cosA = std::cos(azimuth);
    Walk w{};
    w.columnMajor = std::fabs(cosA) <= 0.707106781;
    if (w.columnMajor)
    {
        w.n = g.ncols;
        w.k = static_cast<int>(std::fabs(g.ncols * cosA / sinA));
        w.d = std::fabs(g.cellsize / sinA) * std::tan(elevation);
    }
    else
    {
        w.n = g.nrows;
        w.k = static_cast<int>(std::fabs(g.nrows * sinA / cosA));
        w.d = std::fabs(g.cellsize / cosA) * std::tan(elevation);
    }
    return w;
}

template <class Cells>
std::int64_t TraceAll(const ShadingGrids& g, const Cells& cells, double azimuth, double elevation)
{
    Walk w = WalkOfSun(g, azimuth, elevation);

    // The quadrant of the sun chooses the edges the traces start from and their direction
    // (away from the sun). The bounds are the products as they have always been written.
    const int nr = g.nrows;
    const int nc = g.ncols;
    std::int64_t visited = 0;
    if (azimuth <= 1.570796326795)
    {
        w.dr = 1, w.dc = -1;
        for (int r = nr; r >= 2; --r)
            visited += TraceOne(g, cells, w, r, nc);
        for (int c = 1; c <= nc; ++c)
            visited += TraceOne(g, cells, w, 1, c);
    }
    else if (azimuth <= 3.14159265359)
    {
        w.dr = -1, w.dc = -1;
        for (int r = 1; r <= nr - 1; ++r)
            visited += TraceOne(g, cells, w, r, nc);
        for (int c = 1; c <= nc; ++c)
            visited += TraceOne(g, cells, w, nr, c);
    }
    else if (azimuth <= 3.0 * 1.570796326795)
    {
        w.dr = -1, w.dc = 1;
        for (int r = 1; r <= nr - 1; ++r)
            visited += TraceOne(g, cells, w, r, 1);
        for (int c = nc; c >= 1; --c)
            visited += TraceOne(g, cells, w, nr, c);
    }
    else
    {
        w.dr = 1, w.dc = 1;
        for (int r = nr; r >= 2; --r)
            visited += TraceOne(g, cells, w, r, 1);
        for (int c = nc; c >= 1; --c)
            visited += TraceOne(g, cells, w, 1, c);
    }
    return visited;
}
// Trace i of TraceAll's order at a sun position: its start cell and its steps. The first
// nrows - 1 traces start on the column edge, the next ncols on the row edge.
struct TraceStart
{
    int r, c;
};
TraceStart StartOfTrace(const ShadingGrids& g, double azimuth, int i, Walk& w)
{
    const int nr = g.nrows;
    const int nc = g.ncols;
    const bool side = i < nr - 1;
    const int j = i - (nr - 1);
    if (azimuth <= 1.570796326795)
    {
        w.dr = 1, w.dc = -1;
        return side ? TraceStart{nr - i, nc} : TraceStart{1, 1 + j};
    }
    if (azimuth <= 3.14159265359)
    {
        w.dr = -1, w.dc = -1;
        return side ? TraceStart{1 + i, nc} : TraceStart{nr, 1 + j};
    }
    if (azimuth <= 3.0 * 1.570796326795)
    {
        w.dr = -1, w.dc = 1;
        return side ? TraceStart{1 + i, 1} : TraceStart{nr, nc - j};
    }
    w.dr = 1, w.dc = 1;
    return side ? TraceStart{nr - i, 1} : TraceStart{1, nc - j};
}

// The cells of one trace on the threads: the elevation read from its grid, and the stamps. A
// visit leaves the trace's stamp unless the cell holds a larger one (a later trace's).
struct StampedCells
{
    const double* const* elevation;
    ShadowStamp* stamps;
    int stride;
    ShadowStamp stamp; // 2 (i + 1) for trace i
    ShadowStamp& At(int r, int c) const { return stamps[static_cast<std::size_t>(r) * stride + c]; }
    double Elevation(int r, int c) const { return elevation[r][c]; }
    bool Inside(int r, int c) const
    {
        return std::atomic_ref<ShadowStamp>(At(r, c)).load(std::memory_order_relaxed) !=
               kOutsideStamp;
    }
    void Set(int r, int c, double v) const
    {
        std::atomic_ref<ShadowStamp> held(At(r, c));
        const ShadowStamp mine = stamp + (v > 0.5 ? 1 : 0);
        ShadowStamp old = held.load(std::memory_order_relaxed);
        while (old < mine && !held.compare_exchange_weak(old, mine, std::memory_order_relaxed))
        {
        }
    }
};
} // namespace

ShadowTraceParts::ShadowTraceParts(const ShadingGrids& g, double azimuth, double elevation,
                                   std::vector<ShadowStamp>& scratch)
    : g_(g), azimuth_(azimuth), elevation_(elevation), traces_(std::max(g.nrows - 1, 0) + g.ncols)
{
    const int stride = g.ncols + 1;
    scratch.resize(static_cast<std::size_t>(g.nrows + 1) * static_cast<std::size_t>(stride));
    stamps_ = scratch.data();
    ShadowStamp* stamps = stamps_;
    ForEachRow(1, g.nrows,
               [&](int r)
               {
                   ShadowStamp* row = stamps + static_cast<std::size_t>(r) * stride;
                   for (int c = 1; c <= g.ncols; ++c)
                       row[c] = g.zone[r][c] == g.nodata ? kOutsideStamp : 0;
               });
}

void ShadowTraceParts::Trace(int first, int last)
{
    const Walk walk = WalkOfSun(g_, azimuth_, elevation_);
    const int stride = g_.ncols + 1;
    std::atomic<std::int64_t> visited{0};
    ForEachRow(first, last,
               [&](int i)
               {
                   Walk w = walk;
                   const TraceStart s = StartOfTrace(g_, azimuth_, i, w);
                   const StampedCells stamped{g_.elevation, stamps_, stride,
                                              2 * (static_cast<ShadowStamp>(i) + 1)};
                   visited.fetch_add(TraceOne(g_, stamped, w, s.r, s.c), std::memory_order_relaxed);
               });
    visited_ += visited.load();
}

namespace
{
// Writes the shadow of every cell a trace visited, 1 shaded or 0 lit, by set(r, c, shaded).
template <class Set> void WriteStamps(const ShadowStamp* stamps, int nrows, int ncols, Set set)
{
    const int stride = ncols + 1;
    ForEachRow(1, nrows,
               [&](int r)
               {
                   const ShadowStamp* row = stamps + static_cast<std::size_t>(r) * stride;
                   for (int c = 1; c <= ncols; ++c)
                   {
                       const ShadowStamp stamp = row[c];
                       if (stamp != kOutsideStamp && stamp != 0)
                           set(r, c, (stamp & 1) != 0);
                   }
               });
}
} // namespace

std::int64_t ShadowTraceParts::End()
{
    // A cell no trace visited keeps its shadow.
    double** shadow = g_.shadow;
    WriteStamps(stamps_, g_.nrows, g_.ncols,
                [shadow](int r, int c, bool shaded) { shadow[r][c] = shaded ? 1.0 : 0.0; });
    return visited_;
}

std::int64_t ShadowTraceParts::End(std::uint8_t* shadow)
{
    const std::size_t stride = static_cast<std::size_t>(g_.ncols) + 1;
    WriteStamps(stamps_, g_.nrows, g_.ncols,
                [shadow, stride](int r, int c, bool shaded)
                { shadow[static_cast<std::size_t>(r) * stride + c] = shaded ? 1 : 0; });
    return visited_;
}

std::int64_t TraceShadowsOnThreads(const ShadingGrids& g, double azimuth, double elevation,
                                   std::vector<ShadowStamp>& scratch)
{
    ShadowTraceParts parts(g, azimuth, elevation, scratch);
    parts.Trace(0, parts.Traces() - 1);
    return parts.End();
}

std::int64_t TraceShadows(const ShadingGrids& g, double azimuth, double elevation,
                          std::vector<ShadowCell>* scratch)
{
    if (!scratch)
        return TraceAll(g, GridCells{g}, azimuth, elevation);
    // Pack, walk, unpack: cells outside the zone carry NaN in place of their shadow.
    const int stride = g.ncols + 1;
    scratch->resize(static_cast<std::size_t>(g.nrows + 1) * static_cast<std::size_t>(stride));
    const PackedCells cells{scratch->data(), stride};
    const double outside = std::numeric_limits<double>::quiet_NaN();
    for (int r = 1; r <= g.nrows; ++r)
        for (int c = 1; c <= g.ncols; ++c)
            cells.At(r, c) =
                ShadowCell{g.elevation[r][c], g.zone[r][c] == g.nodata ? outside : g.shadow[r][c]};
    const std::int64_t visited = TraceAll(g, cells, azimuth, elevation);
    for (int r = 1; r <= g.nrows; ++r)
        for (int c = 1; c <= g.ncols; ++c)
            if (g.zone[r][c] != g.nodata)
                g.shadow[r][c] = cells.At(r, c).shadow;
    return visited;
}

} // namespace expokorr
