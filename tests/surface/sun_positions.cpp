// Prints the sun's position as the radiation correction computes it (teilmodellklasse's sun
// geometry: declination, equation of time, SunPosition) half-hourly over a year of 365 days at
// one place, for sun_ephem_check.py to compare with an ephemeris:
//   sun_positions <latitude> <longitude> <reference meridian>
// One line per time: month day clock-hour elevation azimuth (degrees).

#include "submodel/teilmod_sun.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: sun_positions <latitude> <longitude> <meridian>\n");
        return 2;
    }
    const double latitude = std::atof(argv[1]);
    const double longitude = std::atof(argv[2]);
    const double meridian = std::atof(argv[3]);
    const int monthDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int month = 1; month <= 12; ++month)
        for (int day = 1; day <= monthDays[month]; ++day)
        {
            const double declination = sun::SolarDeclination(day, month, monthDays);
            const double equation = sun::EquationOfTime(day, month, monthDays);
            for (int half = 0; half < 48; ++half)
            {
                const double hour = half / 2.0;
                double azimuth = 0;
                double elevation = 0;
                sun::SunPosition(declination, equation, latitude, longitude, meridian, hour,
                                 azimuth, elevation);
                std::printf("%d %d %.1f %.6f %.6f\n", month, day, hour,
                            elevation * sun::kDegreesPerRadian, azimuth * sun::kDegreesPerRadian);
            }
        }
    return 0;
}
