#pragma once
// Sun geometry of the sub-models as free functions on plain numbers.
//
// Angles are in degrees unless a name says radians; hours are decimal hours of the local clock
// of the meteorological data. Dates are day and month of a year of fixed month lengths (the
// caller's table, index 1..12, February with 28 days), so the results repeat every year.
//
// The sub-model base class (teilmodellklasse) offers the same operations as virtual members
// that call these functions; see submodel/teilmod.h.

namespace sun
{

// pi as the sun geometry has always used it (not the full double precision), and 180 / pi
// computed from it. Results depend on it in the ninth digit.
inline constexpr double kPi = 3.141592653;
inline constexpr double kDegreesPerRadian = 57.29577952383886;

// Equation of time in minutes on the first day of each month 1..12; entry 0 repeats December
// and entry 13 January, so a month and its successor are always at hand.
inline constexpr double kEquationOfTimeTable[14] = {11.3, -3.2, -13.6, -12.6, -4.2, 2.8,  2.5,
                                                    -3.5, -6.3, -0.3,  10.0,  16.4, 11.3, -3.2};

// Declination of the sun in degrees: -23.4 cos((n + 10) / 58.09155423), n the day of the year
// (58.09... = 365 / 2 pi): a cosine through the winter solstice on 21 December.
double SolarDeclination(int day, int month, const int* monthDays);

// Equation of time (apparent minus mean solar time) in hours, interpolated linearly between
// the table values of the first day of this month and of the next.
double EquationOfTime(int day, int month, const int* monthDays);

// Elevation of the sun in degrees from declination and equation of time (hours) at a place
// (latitude, longitude, reference meridian of the clock, degrees) and clock hour. Below the
// horizon the depth of the sun below it is returned as a POSITIVE number (the absolute
// elevation); SunPosition gives the signed value.
double SolarElevation(double declination, double equationOfTime, double latitude, double longitude,
                      double referenceMeridian, double hour);

// Azimuth (radians from north through east, 0..2 pi) and signed elevation (radians) of the sun.
// Returns the azimuth.
double SunPosition(double declination, double equationOfTime, double latitude, double longitude,
                   double referenceMeridian, double hour, double& azimuth, double& elevation);

// Cosine of the angle between two directions, each an azimuth a and an angle t from the
// vertical (radians): with a slope's aspect and angle and the sun's azimuth and zenith angle,
// the cosine of the sun's angle of incidence on the slope.
double IncidenceCosine(double a1, double t1, double a2, double t2);

// Sunrise and sunset in clock hours (geometric, centre of the sun on the horizon, no
// refraction). In polar day and polar night (and for any input that gives no number) sunrise is
// 24 and sunset 0, without the clock shift; PolarState tells the two apart.
void SunriseSunset(double declination, double equationOfTime, double latitude, double longitude,
                   double referenceMeridian, double& sunrise, double& sunset);

// +1 polar day (the sun never sets), -1 polar night (it never rises), 0 otherwise.
int PolarState(double declination, double latitude);

// Day and night shares of one time step.
struct Daylight
{
    double dayShare = 0;
    double nightShare = 0;
    double nightBeforeSunrise = 0; // hours of the step before sunrise
    double nightAfterSunset = 0;   // hours of the step after sunset
    int nightFlag = 0;             // 1 when (almost) the whole step is night
    double sunrise = 0;            // clock hours 0..24
    double sunset = 0;
};

// The shares of the step that ends at hour + shiftHours (shiftHours = min_to_int_end in hours)
// and lasts stepMinutes (steps longer than a day count as one day), from sunrise and sunset as
// SunriseSunset gives them. polar (PolarState) overrides: polar day is all day, polar night all
// night. A night share above 0.95 becomes 1 (night flag set); a day share below 0.05 sets the
// night flag.
Daylight DaylightFraction(double sunrise, double sunset, int polar, double hour, double shiftHours,
                          double stepMinutes);

} // namespace sun
