/*
 * Computes the sun's position, sunrise and sunset, and the day and night shares of a time step
 * from closed formulas. Declination and equation of time depend on the date alone, so a caller
 * gets them first and passes them on to the position and sunrise functions. SunriseSunset and
 * PolarState share one term, which keeps their limits for polar day and night in agreement, and
 * DaylightFraction takes the results of both. Nothing is stored between calls.
 */
#include "submodel/teilmod_sun.h"

#include "core/calendar/calendar.h"

#include <cmath>

namespace sun
{

double SolarDeclination(int day, int month, const int* monthDays)
{
    const int n = calendar::DayOfYear(month, day, monthDays);
    // Day 355 completes a full turn (365 / 58.09 = 2 pi) and gives -23.4; day 172 is about half a
    // turn and gives +23.4.
    return -23.4 * std::cos((n + 10) / 58.09155423);
}

double EquationOfTime(int day, int month, const int* monthDays)
{
    const double length = monthDays[month];
    // The two weights add up to 1. For 16 April, 15/30 of -4.2 and 15/30 of 2.8 give -0.7 minutes,
    // about -0.012 hours. December reads entry 13.
    return kEquationOfTimeTable[month] / 60.0 * (length - day + 1) / length +
           kEquationOfTimeTable[month + 1] / 60.0 * (day - 1) / length;
}

double SolarElevation(double declination, double equationOfTime, double latitude, double longitude,
                      double referenceMeridian, double hour)
{
    const double toRad = kPi / 180.0;
    const double solarTime = hour - (referenceMeridian - longitude) / 15.0 + equationOfTime;
    const double phi = latitude * toRad;
    const double delta = declination * toRad;
    const double x = std::sin(phi) * std::sin(delta) +
                     std::cos(phi) * std::cos(delta) * std::cos((12.0 - solarTime) * 15.0 * toRad);
    const double a = std::acos(x) * 180.0 / kPi;
    // x = 0.5 gives a = 60 and returns 30; x = -0.5 gives a = 120 and returns 30 as well.
    return x >= 0 ? 90.0 - a : a - 90.0;
}

double SunPosition(double declination, double equationOfTime, double latitude, double longitude,
                   double referenceMeridian, double hour, double& azimuth, double& elevation)
{
    const double phi = std::fmod(latitude, 360.0) / kDegreesPerRadian;
    const double lambda = std::fmod(longitude, 360.0);
    const double delta = declination / kDegreesPerRadian;
    // The wrap into 0..24 matters for the afternoon test below; the cosine is periodic and would
    // not need it.
    const double solarTime =
        std::fmod(hour - (referenceMeridian - lambda) / 15.0 + equationOfTime + 24.0, 24.0);
    const double c = std::cos((12.0 - solarTime) / 12.0 * kPi);
    const double cosZenith = std::sin(phi) * std::sin(delta) + std::cos(phi) * std::cos(delta) * c;
    const double zenith = std::acos(cosZenith);
    elevation = kPi / 2.0 - zenith;
    const double w = std::sin(delta) * std::cos(phi) - std::sin(phi) * std::cos(delta) * c;
    const double s = std::sqrt(1.0 - cosZenith * cosZenith);
    const double ratio = w / s;
    // A ratio outside the open interval, or a NaN from s = 0, takes pi, so acos stays within its
    // domain. Latitude 50 and declination 0 at noon give -1, due south.
    azimuth = (ratio > -1.0 && ratio < 1.0) ? std::acos(ratio) : 3.14159265359;
    if (solarTime > 12.0)
        azimuth = 6.28318530718 - azimuth;
    return azimuth;
}

double IncidenceCosine(double a1, double t1, double a2, double t2)
{
    return std::cos(t1) * std::cos(t2) + std::sin(t1) * std::sin(t2) * std::cos(a2 - a1);
}

namespace
{
// tan(latitude) tan(declination), written with sines and cosines as the formula has always been.
double SunsetCosineTerm(double declination, double latitude)
{
    const double phi = std::fmod(latitude, 360.0) / kDegreesPerRadian;
    const double delta = declination / kDegreesPerRadian;
    return std::sin(phi) / std::cos(phi) * std::sin(delta) / std::cos(delta);
}
} // namespace

void SunriseSunset(double declination, double equationOfTime, double latitude, double longitude,
                   double referenceMeridian, double& sunrise, double& sunset)
{
    const double x = SunsetCosineTerm(declination, latitude);
    // Negated so that a NaN lands here too.
    if (!(std::fabs(x) <= 1.0))
    {
        sunrise = 24.0;
        sunset = 0.0;
        return;
    }
    // With the shortened kPi the general formula would give slightly more than 6 here.
    if (x == 0.0)
    {
        sunrise = 6.0;
        sunset = 18.0;
    }
    else
    {
        // Hour angle of sunset: cos(w0) = -tan(phi) tan(delta); sunrise = 12 - w0 / 15 degrees.
        sunrise = 12.0 / kPi * std::acos(x);
        // The day is symmetric about solar noon: latitude 50 and declination 23.4 give x = 0.516,
        // sunrise 3.93 and sunset 20.07.
        sunset = 24.0 - sunrise;
    }
    // Turns solar time back into clock time. The results are not wrapped and may leave 0..24;
    // DaylightFraction wraps them itself.
    const double shift = (referenceMeridian - std::fmod(longitude, 360.0)) / 15.0 - equationOfTime;
    sunrise += shift;
    sunset += shift;
}

int PolarState(double declination, double latitude)
{
    const double x = SunsetCosineTerm(declination, latitude);
    if (x > 1.0)
        return 1; // latitude and declination on the same side: the sun stays up
    if (x < -1.0)
        return -1;
    return 0;
}

Daylight DaylightFraction(double sunrise, double sunset, int polar, double hour, double shiftHours,
                          double stepMinutes)
{
    Daylight d;
    const double r = std::fmod(24.0 + sunrise, 24.0);
    const double u = std::fmod(24.0 + sunset, 24.0);
    d.sunrise = r;
    d.sunset = u;
    const double h = hour + shiftHours;                                       // end of the step
    const double l = stepMinutes <= 1440 ? h - stepMinutes / 60.0 : h - 24.0; // its start
    const double length = stepMinutes / 60.0;

    if (polar != 0)
    {
        // The crossing tests below cannot tell a sun that never sets from one that never rises.
        d.nightShare = polar > 0 ? 0.0 : 1.0;
        d.dayShare = 1.0 - d.nightShare;
        d.nightFlag = polar > 0 ? 0 : 1;
        return d;
    }

    d.nightBeforeSunrise = (l <= r && r < h) ? r - l : 0.0;
    // Usual order within the clock day. A daily step ending at 24 with r = 6 and u = 18 has 6
    // night hours on each side, a share of 0.5.
    if (u > r)
    {
        if (r < h && h < u)
            d.nightAfterSunset = 0.0;
        else if (l < u && u < h)
            d.nightAfterSunset = h - u;
        else
            d.nightAfterSunset = length;
    }
    else
    {
        if (h < u)
            d.nightAfterSunset = 0.0;
        else if (l < u)
            d.nightAfterSunset = h - u;
        else
            d.nightAfterSunset = h < r ? length : 0.0;
    }
    d.nightShare =
        (d.nightBeforeSunrise + d.nightAfterSunset) / (stepMinutes > 1440 ? 24.0 : length);
    // When sunset falls after midnight, a daily step counts both parts across the whole day: u =
    // 1, r = 5, h = 24 give 5 + 23 = 28 hours, 1.167, and less 1 the true 4/24.
    if (d.nightShare > 1.0)
        d.nightShare -= 1.0;
    if (d.nightShare > 0.95)
    {
        d.nightShare = 1.0;
        d.dayShare = 0.0;
        d.nightFlag = 1;
    }
    else
    {
        d.dayShare = 1.0 - d.nightShare;
        d.nightFlag = d.dayShare < 0.05 ? 1 : 0;
    }
    return d;
}

} // namespace sun
