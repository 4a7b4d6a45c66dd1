// Sun geometry against the values of its own tables and against textbook formulas.
//
// Reference formulas: Spencer, J.W. (1971), Fourier series representation of the position of the
// sun, Search 2(5), 172: declination and equation of time from the day angle g = 2 pi (n - 1) /
// 365. Sunrise hour angle w0 from cos w0 = -tan(lat) tan(decl) (geometric, no refraction), as in
// the NOAA solar calculator's formulas without the refraction term.

#include "submodel/teilmod_sun.h"

#include "core/calendar/calendar.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
const int kMonthDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
const double kRad = M_PI / 180.0;

double SpencerDayAngle(int n)
{
    return 2 * M_PI * (n - 1) / 365.0;
}
// Degrees.
double SpencerDeclination(int n)
{
    const double g = SpencerDayAngle(n);
    return (0.006918 - 0.399912 * std::cos(g) + 0.070257 * std::sin(g) -
            0.006758 * std::cos(2 * g) + 0.000907 * std::sin(2 * g) - 0.002697 * std::cos(3 * g) +
            0.00148 * std::sin(3 * g)) /
           kRad;
}
// Minutes.
double SpencerEquationOfTime(int n)
{
    const double g = SpencerDayAngle(n);
    return 229.18 * (0.000075 + 0.001868 * std::cos(g) - 0.032077 * std::sin(g) -
                     0.014615 * std::cos(2 * g) - 0.040849 * std::sin(2 * g));
}
} // namespace

TEST(SunGeometry, TableValues)
{
    EXPECT_DOUBLE_EQ(sun::EquationOfTime(1, 1, kMonthDays), -3.2 / 60);
    EXPECT_DOUBLE_EQ(sun::EquationOfTime(1, 12, kMonthDays), 11.3 / 60);
    EXPECT_DOUBLE_EQ(sun::EquationOfTime(31, 12, kMonthDays),
                     11.3 / 60 * 1 / 31 + -3.2 / 60 * 30 / 31);
    EXPECT_DOUBLE_EQ(sun::SolarDeclination(1, 1, kMonthDays), -23.4 * std::cos(11 / 58.09155423));
    EXPECT_NEAR(sun::SolarDeclination(1, 1, kMonthDays), -22.98, 0.005);
}

// The cosine declination is symmetric about the solstices; the real declination is not (the
// orbit's eccentricity), so near the equinoxes it is off by up to 1.2 degrees.
TEST(SunGeometry, DeclinationAgainstSpencer)
{
    struct Case
    {
        const char* name;
        int day, month;
        double tolerance; // degrees
    };
    const Case cases[] = {
        {"June solstice", 21, 6, 0.1}, {"December solstice", 21, 12, 0.1},
        {"March equinox", 21, 3, 0.5}, {"September equinox", 23, 9, 1.2},
        {"1 January", 1, 1, 0.1},      {"1 May", 1, 5, 0.6},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int n = calendar::DayOfYear(c.month, c.day, kMonthDays);
        EXPECT_NEAR(sun::SolarDeclination(c.day, c.month, kMonthDays), SpencerDeclination(n),
                    c.tolerance);
    }
    EXPECT_NEAR(sun::SolarDeclination(21, 6, kMonthDays), 23.4, 0.01);
    EXPECT_NEAR(sun::SolarDeclination(21, 12, kMonthDays), -23.4, 0.01);
}

// The monthly table against Spencer's series on the first of each month: within 0.6 minutes.
TEST(SunGeometry, EquationOfTimeAgainstSpencer)
{
    for (int m = 1; m <= 12; ++m)
    {
        SCOPED_TRACE(m);
        const int n = calendar::DayOfYear(m, 1, kMonthDays);
        EXPECT_NEAR(sun::EquationOfTime(1, m, kMonthDays) * 60, SpencerEquationOfTime(n), 0.6);
    }
}

TEST(SunGeometry, SunriseAndSunset)
{
    double rise = 0, set = 0;
    // Equator: 12 hours of day, sunrise at 6 h local mean solar time minus the equation of time.
    for (int m = 1; m <= 12; ++m)
    {
        SCOPED_TRACE(m);
        const double decl = sun::SolarDeclination(15, m, kMonthDays);
        const double eot = sun::EquationOfTime(15, m, kMonthDays);
        sun::SunriseSunset(decl, eot, 0, 15, 15, rise, set);
        EXPECT_NEAR(rise, 6 - eot, 1e-6);
        EXPECT_NEAR(set, 18 - eot, 1e-6);
        // 7.5 degrees west of the reference meridian: half an hour later on the clock.
        sun::SunriseSunset(decl, eot, 0, 7.5, 15, rise, set);
        EXPECT_NEAR(rise, 6.5 - eot, 1e-6);
    }

    // 47 N, 8.5 E, clock of 15 E on 21 June, against Spencer's declination and equation of time
    // with cos w0 = -tan(lat) tan(decl): within 3 minutes.
    const int n = calendar::DayOfYear(6, 21, kMonthDays);
    const double w0 = std::acos(-std::tan(47 * kRad) * std::tan(SpencerDeclination(n) * kRad));
    const double shift = (15 - 8.5) / 15 - SpencerEquationOfTime(n) / 60;
    sun::SunriseSunset(sun::SolarDeclination(21, 6, kMonthDays),
                       sun::EquationOfTime(21, 6, kMonthDays), 47, 8.5, 15, rise, set);
    EXPECT_NEAR(rise, 12 - w0 / kRad / 15 + shift, 0.05);
    EXPECT_NEAR(set, 12 + w0 / kRad / 15 + shift, 0.05);

    // Latitude 80: polar day in June, polar night in December; 24 and 0 without clock shift.
    struct Polar
    {
        int month;
        int state;
        double dayShare, nightShare;
        int nightFlag;
    };
    for (const Polar& p : {Polar{6, 1, 1, 0, 0}, Polar{12, -1, 0, 1, 1}})
    {
        SCOPED_TRACE(p.month);
        const double decl = sun::SolarDeclination(21, p.month, kMonthDays);
        sun::SunriseSunset(decl, 0.1, 80, 8.5, 15, rise, set);
        EXPECT_EQ(rise, 24);
        EXPECT_EQ(set, 0);
        EXPECT_EQ(sun::PolarState(decl, 80), p.state);
        EXPECT_EQ(sun::PolarState(decl, -80), -p.state); // the other hemisphere
        for (double step : {60.0, 1440.0})
        {
            const sun::Daylight d = sun::DaylightFraction(rise, set, p.state, 12, 0, step);
            EXPECT_EQ(d.dayShare, p.dayShare);
            EXPECT_EQ(d.nightShare, p.nightShare);
            EXPECT_EQ(d.nightFlag, p.nightFlag);
        }
    }
    EXPECT_EQ(sun::PolarState(sun::SolarDeclination(21, 6, kMonthDays), 47), 0);
}

TEST(SunGeometry, DaylightFractionOfSteps)
{
    // Sunset 20.3 h.
    struct Case
    {
        const char* name;
        double sunrise, hour, shift, step;
        double nightShare;
        int nightFlag;
    };
    const Case cases[] = {
        {"daily step ending at 24", 4.6, 24, 0, 1440, (4.6 + 24 - 20.3) / 24, 0},
        {"daily step ending at 0, shift 24 h", 4.6, 0, 24, 1440, (4.6 + 24 - 20.3) / 24, 0},
        {"hour with sunrise", 4.6, 5, 0, 60, 0.6, 0},
        {"hour at noon", 4.6, 12, 0, 60, 0, 0},
        {"hour with sunset", 4.6, 21, 0, 60, 0.7, 0},
        {"night hour", 4.6, 2, 0, 60, 1, 1},
        {"hour after a one-hour shift", 4.6, 4, 1, 60, 0.6, 0},
        {"15 minutes before sunrise", 4.6, 4.5, 0, 15, 1, 1},
        {"97 % night becomes all night", 4.97, 5, 0, 60, 1, 1},
        {"90 % night", 4.9, 5, 0, 60, 0.9, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const sun::Daylight d = sun::DaylightFraction(c.sunrise, 20.3, 0, c.hour, c.shift, c.step);
        EXPECT_NEAR(d.nightShare, c.nightShare, 1e-12);
        EXPECT_NEAR(d.dayShare, 1 - d.nightShare, 1e-12);
        EXPECT_EQ(d.nightFlag, c.nightFlag);
    }
    // Equator, daily step ending at 24 h: half the day is night, whatever the clock shift.
    double rise = 0, set = 0;
    sun::SunriseSunset(sun::SolarDeclination(21, 3, kMonthDays),
                       sun::EquationOfTime(21, 3, kMonthDays), 0, 9, 15, rise, set);
    const sun::Daylight d = sun::DaylightFraction(rise, set, 0, 24, 0, 1440);
    EXPECT_NEAR(d.nightShare, 0.5, 1e-12);
}

TEST(SunGeometry, ElevationAzimuthAndIncidence)
{
    const double decl = sun::SolarDeclination(21, 6, kMonthDays);
    const double eot = sun::EquationOfTime(21, 6, kMonthDays);
    // Solar noon on the reference meridian: elevation 90 - |lat - decl|, sun due south.
    const double noon = 12 - eot;
    EXPECT_NEAR(sun::SolarElevation(decl, eot, 47, 15, 15, noon), 90 - (47 - decl), 1e-6);
    double azimuth = 0, elevation = 0;
    sun::SunPosition(decl, eot, 47, 15, 15, noon, azimuth, elevation);
    EXPECT_NEAR(elevation / kRad, 90 - (47 - decl), 1e-6);
    EXPECT_NEAR(azimuth, M_PI, 1e-4);
    // Morning sun in the east half, afternoon sun in the west half.
    sun::SunPosition(decl, eot, 47, 15, 15, noon - 3, azimuth, elevation);
    EXPECT_GT(azimuth, 0);
    EXPECT_LT(azimuth, M_PI);
    sun::SunPosition(decl, eot, 47, 15, 15, noon + 3, azimuth, elevation);
    EXPECT_GT(azimuth, M_PI);
    // Equator at an equinox-like declination of 0: due east at 6 h solar time (textbook).
    sun::SunPosition(0, 0, 0, 15, 15, 6.5, azimuth, elevation);
    EXPECT_NEAR(azimuth, M_PI / 2, 1e-6);
    EXPECT_NEAR(elevation / kRad, 7.5, 1e-6);

    // One hour after sunset: the elevation operation gives the depth as a positive number,
    // the position the signed elevation.
    double rise = 0, set = 0;
    sun::SunriseSunset(decl, eot, 47, 15, 15, rise, set);
    const double depth = sun::SolarElevation(decl, eot, 47, 15, 15, set + 1);
    sun::SunPosition(decl, eot, 47, 15, 15, set + 1, azimuth, elevation);
    EXPECT_GT(depth, 0);
    EXPECT_LT(elevation, 0);
    EXPECT_NEAR(depth, -elevation / kRad, 1e-6);
    EXPECT_NEAR(sun::SolarElevation(decl, eot, 47, 15, 15, set), 0, 1e-6);

    // Horizontal surface: the cosine of the zenith angle; a slope facing the sun at the sun's
    // zenith angle: 1; facing away at right angles: 0.
    const double zenith = M_PI / 2 - 0.6;
    EXPECT_NEAR(sun::IncidenceCosine(1.0, 0, 2.5, zenith), std::cos(zenith), 1e-12);
    EXPECT_NEAR(sun::IncidenceCosine(2.5, zenith, 2.5, zenith), 1, 1e-12);
    EXPECT_NEAR(sun::IncidenceCosine(2.5 + M_PI, M_PI / 2 - zenith, 2.5, zenith), 0, 1e-12);
}
