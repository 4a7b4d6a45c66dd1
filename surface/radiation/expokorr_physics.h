#pragma once
// Radiation correction by slope, exposition and terrain shading on plain numbers: the night part
// of a sub-interval, the direct radiation of the sun, a cell's contribution on its slope, the
// temperature corrected by exposition, and the shadow traces over a whole grid.
//
// Angles in radians unless a name says degrees; hours of the local clock; radiation in W/m2
// times hours (Wh/m2).

#include <cstdint>
#include <vector>

namespace expokorr
{

// pi as the radiation correction has always written it (zenith angle, degrees to radians).
inline constexpr double kPi = 3.141592653;
// Elevation below which the sun adds no direct radiation (about 1 degree), radians.
inline constexpr double kLowSun = 0.017;

// The night part of the sub-interval [x, y] of length L, from sunrise and sunset (clock hours,
// taken modulo 24): before sunrise w, after sunset b, and the night fraction q = (w + b) / L
// (less 1 when above 1).
struct NightPart
{
    double beforeSunrise = 0; // w, hours
    double afterSunset = 0;   // b, hours
    double fraction = 0;      // q
};
NightPart SubIntervalNight(double sunrise, double sunset, double x, double y, double L);

// Direct radiation of a sub-interval on a plane normal to the sun, Wh/m2: 1367 0.86^(0.9 / cos Z)
// L (1 - q), a clear-sky transmissivity of 0.86 per air mass of 0.9; 0 when the sun's elevation
// is not above kLowSun.
double DirectRadiation(double elevation, double L, double nightFraction);

// A cell's contribution to the radiation on its slope in one sub-interval: c R with c the cosine
// of the angle of incidence of the sun on the slope (aspect and slope in degrees, the sun's
// azimuth and zenith angle in radians), capped at 5 cos Z; 0 at night, in shade or when the
// slope faces away (c <= 0). A cell whose aspect or slope is nodata counts as horizontal (c =
// cos Z), and so does a lit, sun-facing cell under overcast sky (relative sunshine below 0.1).
struct SlopeCell
{
    double aspectDegrees = 0;
    double slopeDegrees = 0;
    bool shaded = false;
    bool overcast = false;
};
double SlopeContribution(const SlopeCell& cell, double nodata, bool day, double azimuth,
                         double zenith, double R);
// An angle from the vertical (radians) as its cosine and sine, taken once where the angle stays
// (a cell's slope for the run, the sun's zenith angle for a sub-interval).
struct Tilt
{
    double cosine = 1;
    double sine = 0;
};
Tilt TiltOf(double t);
// The same from the slope's and the sun's angles taken beforehand (the sines and cosines of a
// cell's fixed slope once for the run, the sun's once per sub-interval): the same number.
// slopeTilt is read only when the cell is not horizontal (aspect and slope not nodata).
struct PreparedSun
{
    bool day = false;
    double azimuth = 0;
    Tilt zenith; // of the zenith angle
    double R = 0;
};
PreparedSun PrepareSun(bool day, double azimuth, double zenith, double R);
double SlopeContribution(const SlopeCell& cell, const Tilt& slopeTilt, double nodata,
                         const PreparedSun& sun);
// The tilt of a slope of slopeDegrees (SlopeContribution's conversion to radians).
Tilt SlopeTilt(double slopeDegrees);

// Temperature corrected by exposition from the air temperature Ta, the scaling factor H, the
// relative sunshine s and the step's correction factor f: Ta + H s ln f when f > 0.2,
// Ta - 1.6094 H s (ln 0.2) when f <= 0.2 and the horizontal sum is above 0, Ta at night.
double CorrectedTemperature(double Ta, double H, double s, double f, double horizontalSum);

// The grids a shadow trace reads and writes: rows 1..nrows, columns 1..ncols (row 1 north).
struct ShadingGrids
{
    const double* const* elevation = nullptr; // m
    const double* const* zone = nullptr;      // nodata outside the model
    double** shadow = nullptr;                // written: 1 shaded, 0 lit
    int nrows = 0;
    int ncols = 0;
    double cellsize = 0; // m
    double nodata = -9999;
};
// Traces shadows from every cell of the two grid edges facing the sun (azimuth from north
// through east, elevation, radians) by integer line walks (Bresenham 1965): the shadow height
// falls by cellsize tan(elevation) per cell length; a zone cell below it is shaded, one above it
// lit and raises the shadow to its height. Later traces overwrite earlier ones; the start cells
// are not set by their own trace. Returns the number of cells visited.
// With scratch the elevation and the shadow are first packed into one record per cell (a walk
// across the rows then touches one cache line per step instead of three), walked and written
// back; the result is the same. scratch is resized as needed and may be kept between calls.
struct ShadowCell
{
    double elevation;
    double shadow; // NaN outside the zone
};
std::int64_t TraceShadows(const ShadingGrids& g, double azimuth, double elevation,
                          std::vector<ShadowCell>* scratch = nullptr);

// The same shadows with the traces on the threads. A trace reads only the elevation and which
// cells lie inside the zone, so the traces may run at the same time in any order; what decides a
// cell's shadow is which trace visits it last in TraceShadows' order. Each visit therefore leaves
// a stamp, 2 (i + 1) for trace i in that order plus 1 when shaded, and a cell keeps the largest
// stamp it was given: the last trace's, with its shadow. The stamps lie in scratch, 4 bytes per
// cell beside the elevation grid, which the traces read in place (a whole grid of packed
// elevations and stamps would cost the process that traces four times as much); scratch is
// resized as needed and may be kept between calls. The shadow grid and the count of visited
// cells are those of TraceShadows, bit for bit.
// A stamp fits 32 bits for up to 2^31 - 2 traces (nrows - 1 + ncols).
using ShadowStamp = std::uint32_t; // 0 not visited, kOutsideStamp outside the zone
inline constexpr ShadowStamp kOutsideStamp = ~ShadowStamp{0};
std::int64_t TraceShadowsOnThreads(const ShadingGrids& g, double azimuth, double elevation,
                                   std::vector<ShadowStamp>& scratch);

// TraceShadowsOnThreads a little at a time, for work fitted into waits: the constructor marks the
// cells outside the zone, Trace runs traces first..last of 0..Traces() - 1 (the traces in any
// split and order, each once), End writes the shadows and returns the cells visited. Between them
// the grids and scratch stay untouched (the traces read the elevation grid in place). The shadows
// and the count are TraceShadowsOnThreads', bit for bit.
class ShadowTraceParts
{
  public:
    ShadowTraceParts(const ShadingGrids& g, double azimuth, double elevation,
                     std::vector<ShadowStamp>& scratch);
    int Traces() const { return traces_; }
    void Trace(int first, int last);
    std::int64_t End();
    // End with the shadows written into one byte per cell instead, shadow[r * (ncols + 1) + c]
    // (1 shaded, 0 lit; a cell no trace visited keeps its byte): for shadings kept apart, an
    // eighth of a grid of doubles. The grids' shadow is not read or written then.
    std::int64_t End(std::uint8_t* shadow);

  private:
    ShadingGrids g_;
    double azimuth_;
    double elevation_;
    ShadowStamp* stamps_;
    int traces_;
    std::int64_t visited_ = 0;
};

} // namespace expokorr
