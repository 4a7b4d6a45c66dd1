#!/usr/bin/python3
"""The sun positions of the radiation correction against PyEphem (Debian python3-ephem).

sun_positions prints, half-hourly over 2001, the elevation and azimuth that the sub-models'
sun geometry gives at a place on the local clock of the reference meridian 15 E (UTC + 1).
PyEphem computes the apparent position for the same instant with the pressure set to 0 (no
refraction, as the model has none). Where the sun stands above 5 degrees both angles must agree
within 1.1 degrees: the model's declination is a cosine through the solstices and its equation
of time a monthly table, which together stay within about 1 degree of the ephemeris.

    sun_ephem_check.py <path of sun_positions>
"""

import datetime
import subprocess
import sys

import ephem

LIMIT_DEGREES = 1.1
PLACES = [(47.0, 8.0), (60.0, 10.0)]


def angle_difference(a, b):
    d = abs(a - b) % 360.0
    return min(d, 360.0 - d)


def check_place(program, latitude, longitude):
    out = subprocess.run([program, str(latitude), str(longitude), "15"], check=True,
                         capture_output=True, text=True).stdout
    observer = ephem.Observer()
    observer.lat = str(latitude)
    observer.lon = str(longitude)
    observer.elevation = 0
    observer.pressure = 0
    sun = ephem.Sun()
    worst_elevation = worst_azimuth = 0.0
    count = 0
    for line in out.splitlines():
        month, day, hour, elevation, azimuth = line.split()
        clock = datetime.datetime(2001, int(month), int(day)) + \
            datetime.timedelta(hours=float(hour))
        observer.date = ephem.Date(clock - datetime.timedelta(hours=1))  # CET to UTC
        sun.compute(observer)
        reference_elevation = float(sun.alt) * 180.0 / ephem.pi
        if reference_elevation <= 5.0:
            continue
        count += 1
        worst_elevation = max(worst_elevation,
                              abs(float(elevation) - reference_elevation))
        worst_azimuth = max(worst_azimuth,
                            angle_difference(float(azimuth), float(sun.az) * 180.0 / ephem.pi))
    print(f"{latitude} N {longitude} E: {count} times with the sun above 5 degrees, largest "
          f"difference elevation {worst_elevation:.3f}, azimuth {worst_azimuth:.3f} degrees")
    return count > 4000 and worst_elevation <= LIMIT_DEGREES and worst_azimuth <= LIMIT_DEGREES


def main():
    ok = all([check_place(sys.argv[1], lat, lon) for lat, lon in PLACES])
    print("sun positions agree with PyEphem" if ok else "FAIL: sun positions differ")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
