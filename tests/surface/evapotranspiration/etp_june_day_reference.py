#!/usr/bin/python3
"""Reference values of potential evapotranspiration over 21 June 2001 in 15-minute steps at
47 N, 8 E (clock of the meridian 15 E, UTC + 1), for the test
Evapotranspiration.QuarterHoursOfAJuneDayFollowTheSun (etpetr_test.cpp).

Computed independently of the model's code:
- The sun from PyEphem (Debian python3-ephem): the position of the sun's centre without
  refraction (pressure 0), every 10 seconds; a step's daylight share is the share of its
  samples with the sun above the horizon.
- Clear-sky radiation of a step: the integral over its daylight of 1367 tau^(p / (1013 cos Z))
  cos Z (Wh/m2), with the day's transmissivity tau = 0.75 + 0.05 cos((30.5 (6 - 1) + 10 + 21)
  2 pi / 365) and p = 1013 hPa. Global radiation G = x O, x = 0.25 + 0.5 s + 0.25 s^2 for the
  relative sunshine s = 0.6 (x = 0.64).
- Wendling (1975): ((1.1 - albedo) 0.36 G_d + 93 fk) (T + 22) / (150 (T + 123)) mm per day for
  the day's radiation G_d (Wh/m2 per day, 0.36 converts to J/cm2); a step of dt minutes is the
  share dt / 1440 of the day at the step's rate G_d = G 1440 / dt, so that the steps of a day
  add up to the daily formula.
- Penman-Monteith after FAO-56 (Allen et al. 1998): eq. 3 with Delta (eq. 13), gamma (eq. 8,
  P in kPa), lambda 2.45 MJ/kg, rho_a from the ideal gas law (Box 6: P / (1.01 (T + 273) 0.287))
  and c_p 1.013e-3 MJ/(kg K), over FAO-56's reference grass: r_s = 70 s/m, r_a = 208 / u2. Each
  step is split into its day and night parts, each with the duration of its share. The net
  radiation of a part is the model's own form: 0.9 (R_s - B) by day and -B at night, with
  R_s = (1 - albedo) G and B = (0.25 + 0.75 s) (0.48 - 0.065 sqrt(e_a [hPa])) sigma T_K^4 per
  hour of the part (Brunt's net longwave radiation with the sunshine factor).
Temperature 20 degC, relative humidity 0.5, wind 2 m/s, 1013 hPa, albedo 0.2, fk 1.

Writes the C++ header etp_june_day_reference.h to standard output:
    etp_june_day_reference.py > etp_june_day_reference.h
"""

import datetime
import math

import ephem

LATITUDE, LONGITUDE = 47.0, 8.0
STEP_MINUTES = 15
T = 20.0  # degC
RH = 0.5
WIND = 2.0  # m/s
PRESSURE = 1013.0  # hPa
ALBEDO = 0.2
FK = 1.0
SUNSHINE = 0.6
X = 0.25 + 0.5 * SUNSHINE + 0.25 * SUNSHINE ** 2
TAU = 0.75 + 0.05 * math.cos((30.5 * 5 + 10 + 21) * 2 * 3.14159265359 / 365)
SAMPLE_SECONDS = 10


def sun_cosines(observer, sun, start):
    """cos Z at the middle of every sample of the step that starts at start (UTC)."""
    n = STEP_MINUTES * 60 // SAMPLE_SECONDS
    out = []
    for i in range(n):
        observer.date = ephem.Date(start + datetime.timedelta(seconds=(i + 0.5) * SAMPLE_SECONDS))
        sun.compute(observer)
        out.append(math.sin(float(sun.alt)))
    return out


def wendling(g_step):
    g_day = g_step * 1440.0 / STEP_MINUTES
    return ((1.1 - ALBEDO) * 0.36 * g_day + 93.0 * FK) * (T + 22.0) / (150.0 * (T + 123.0)) * \
        STEP_MINUTES / 1440.0


def penman_part(rn_wh, hours):
    """FAO-56 eq. 3 for a part of hours with net radiation rn_wh (Wh/m2 over the part)."""
    p_kpa = PRESSURE / 10.0
    es = 0.6108 * math.exp(17.27 * T / (T + 237.3))
    ea = RH * es
    delta = 4098.0 * es / (T + 237.3) ** 2
    gamma = 0.665e-3 * p_kpa
    lam = 2.45
    rho_a = p_kpa / (1.01 * (T + 273.0) * 0.287)
    cp = 1.013e-3
    ra = 208.0 / WIND
    rs = 70.0
    rn = rn_wh * 3600.0 / 1e6  # MJ/m2
    seconds = hours * 3600.0
    return (delta * rn + rho_a * cp * (es - ea) / ra * seconds) / \
        (lam * (delta + gamma * (1.0 + rs / ra)))


def longwave(hours):
    ea_hpa = RH * 6.108 * math.exp(17.27 * T / (T + 237.3))
    tk = T + 273.15
    return (0.25 + 0.75 * SUNSHINE) * (0.48 - 0.065 * math.sqrt(ea_hpa)) * 5.67e-8 * tk ** 4 * hours


def main():
    observer = ephem.Observer()
    observer.lat, observer.lon = str(LATITUDE), str(LONGITUDE)
    observer.elevation = 0
    observer.pressure = 0
    sun = ephem.Sun()
    midnight_utc = datetime.datetime(2001, 6, 21) - datetime.timedelta(hours=1)
    rows = []
    for k in range(1, 24 * 60 // STEP_MINUTES + 1):
        start = midnight_utc + datetime.timedelta(minutes=(k - 1) * STEP_MINUTES)
        cosines = sun_cosines(observer, sun, start)
        day = [c for c in cosines if c > 0]
        share = len(day) / len(cosines)
        sample_hours = SAMPLE_SECONDS / 3600.0
        clear = sum(1367.0 * TAU ** (PRESSURE / (1013.0 * c)) * c for c in day) * sample_hours
        g = X * clear
        hours = STEP_MINUTES / 60.0
        pm = 0.0
        if share >= 0.01:
            rs = (1 - ALBEDO) * g
            pm += penman_part(0.9 * (rs - longwave(share * hours)), share * hours)
        if 1 - share >= 0.01:
            pm += penman_part(-longwave((1 - share) * hours), (1 - share) * hours)
        end = k * STEP_MINUTES
        rows.append((end // 60, end % 60, share, g, wendling(g), max(pm, 0.0)))
    print("#pragma once")
    print("// Written by etp_june_day_reference.py (see there): 21 June 2001 at 47 N, 8 E in")
    print("// 15-minute steps. Per step: its end (hour, minute on the clock of 15 E), daylight")
    print("// share, global radiation G (Wh/m2), Wendling and Penman-Monteith (mm per step).")
    print("")
    print("struct JuneDayStep")
    print("{")
    print("    int hour, minute;")
    print("    double dayShare, G, wendling, penman;")
    print("};")
    print("")
    print("// clang-format off")
    print("inline constexpr JuneDayStep kJuneDay[] = {")
    for h, m, share, g, w, pm in rows:
        print(f"    {{{h}, {m}, {share:.4f}, {g:.4f}, {w:.6f}, {pm:.6f}}},")
    print("};")
    print("// clang-format on")
    print("")
    print(f"// The day: G {sum(r[3] for r in rows):.3f} Wh/m2, Wendling {sum(r[4] for r in rows):.5f}"
          f" mm, Penman-Monteith {sum(r[5] for r in rows):.5f} mm.")


if __name__ == "__main__":
    main()
