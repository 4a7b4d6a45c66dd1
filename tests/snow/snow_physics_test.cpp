// Cell physics of the snow model on plain numbers. Expected values are worked by hand from the
// formulas, or (energy balance) by an independent Python transcription of them: the dew point
// solved by bisection, the wet-bulb and surface searches written out again.

#include "snow/snow_physics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace
{
using namespace snow;

constexpr double kTol = 1e-9;

SnowParameters DegreeDay(double ddf, double spd)
{
    SnowParameters p;
    p.method = 1;
    p.DDF = ddf;
    p.spd = spd;
    p.dt = 1440 / spd;
    return p;
}

TEST(SnowPhysics, SnowShareOfTheTransitionZone)
{
    struct Case
    {
        double T, T0R, transzone, expected;
    };
    const Case cases[] = {
        {0.5, 0, 1, 0.25}, {-1, 0, 1, 1.0}, {1, 0, 1, 0.0},     {1.01, 0, 1, 0.0},
        {-3, 0, 1, 1.0},   {0, 0, 0, 1.0},  {0.001, 0, 0, 0.0}, {2, 1, 2, 0.25},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("T " + std::to_string(c.T) + " T0R " + std::to_string(c.T0R) + " zone " +
                     std::to_string(c.transzone));
        EXPECT_NEAR(SnowShare(c.T, c.T0R, c.transzone), c.expected, kTol);
    }
}

TEST(SnowPhysics, MonthlyAndSeasonalValues)
{
    // December of the year before 1, then January..December 10..120 in steps of 10, January after
    // 10 again (the table read from a line of twelve values).
    double t[14];
    for (int m = 1; m <= 12; ++m)
        t[m] = 10.0 * m;
    t[0] = t[12];
    t[13] = t[1];
    EXPECT_NEAR(MonthlyValue(t, 15, 3, 31), 30, kTol);
    EXPECT_NEAR(MonthlyValue(t, 16, 3, 31), 30, kTol);
    // 5 January: x = 5 between December (-15) and January (15): 120 x 10/30 + 10 x 20/30.
    EXPECT_NEAR(MonthlyValue(t, 5, 1, 31), 120.0 * 10 / 30 + 10.0 * 20 / 30, kTol);
    // 31 March: between March (16) and April (47): 30 + 10 x 15/31.
    EXPECT_NEAR(MonthlyValue(t, 31, 3, 31), 30 + 10.0 * 15 / 31, kTol);

    EXPECT_EQ(SeasonalDayNumber(10, 3, 31), 72);
    EXPECT_EQ(SeasonalDayNumber(31, 1, 31), 31);
    EXPECT_EQ(SeasonalDayNumber(1, 2, 28), 29); // steps back from 31 January
    // Mean 3, amplitude 1: on day 80 the sine is 0, on day 80 + 365/4 about 1.
    EXPECT_NEAR(SeasonalValue(3, 1, 80), 3, kTol);
    EXPECT_NEAR(SeasonalValue(3, 1, 171), 3 + std::sin(91 * 0.017214206), kTol);
}

TEST(SnowPhysics, DegreeDayMeltAndRelease)
{
    struct Case
    {
        const char* name;
        double ddf, spd, w, T, solid, expectedMelt, expectedTaken;
    };
    const Case cases[] = {
        {"DDF 4, T 5, daily", 4, 1, 1, 5, 100, 20, 20},
        {"DDF 4, T 5, 12 hours", 4, 2, 1, 5, 100, 10, 10},
        {"DDF 4, T 5, daily, w 0.3", 4, 1, 0.3, 5, 100, 6, 6},
        {"DDF 3, T 5 on 100 mm", 3, 1, 1, 5, 100, 15, 15},
        {"DDF 3, T 5 on 10 mm", 3, 1, 1, 5, 10, 15, 10},
        {"DDF 3, T -2", 3, 1, 1, -2, 100, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const SnowParameters p = DegreeDay(c.ddf, c.spd);
        SnowCellInput in;
        in.T = c.T;
        in.w = c.w;
        SnowCellState s;
        s.solid = c.solid;
        const SnowCellResult r = ComputeSnowCell(p, in, s);
        EXPECT_NEAR(r.melt, c.expectedMelt, kTol);
        double out = 0, meltOut = 0;
        EXPECT_NEAR(ReleaseMelt(r.melt, 0, s.solid, s.liquid, out, meltOut), c.expectedTaken, kTol);
        EXPECT_NEAR(s.solid, c.solid - c.expectedTaken, kTol);
        EXPECT_NEAR(out, c.expectedTaken, kTol);
    }
    // CWH 0.1, solid 100, potential melt 20: solid 80, liquid 8, outflow 12, melt-only 12.
    double solid = 100, liquid = 0, out = 0, meltOut = 0;
    ReleaseMelt(20, 0.1, solid, liquid, out, meltOut);
    EXPECT_NEAR(solid, 80, kTol);
    EXPECT_NEAR(liquid, 8, kTol);
    EXPECT_NEAR(out, 12, kTol);
    EXPECT_NEAR(meltOut, 12, kTol);
    // Rain through a ripe pack without melt: outflow, but no melt-only outflow.
    solid = 100, liquid = 15;
    ReleaseMelt(0, 0.1, solid, liquid, out, meltOut);
    EXPECT_NEAR(out, 5, kTol);
    EXPECT_NEAR(meltOut, 0, kTol);
}

TEST(SnowPhysics, SharesLakeCellsAndDeposition)
{
    SnowParameters p = DegreeDay(3, 24);
    p.T0R = 0;
    p.transzone = 1;
    SnowCellInput in;
    in.T = 0.5;
    in.P = 4;
    SnowCellState s;
    SnowCellResult r = ComputeSnowCell(p, in, s);
    EXPECT_NEAR(r.snow, 1, kTol);
    EXPECT_NEAR(r.rain, 3, kTol);
    EXPECT_NEAR(s.solid, 1, kTol);
    EXPECT_NEAR(s.liquid, 3, kTol);
    // A lake cell with ponded water: rain only, even in frost.
    in.T = -10;
    in.lakeCell = true;
    s = SnowCellState{};
    r = ComputeSnowCell(p, in, s);
    EXPECT_NEAR(r.snow, 0, kTol);
    EXPECT_NEAR(s.liquid, 4, kTol);
    // Method 10 (deposition index 0.5) with canopy unload 1: snow 4 x 1.5 + 1, the water input
    // gains 2, rain unchanged.
    p.method = 10;
    in.lakeCell = false;
    in.depositionIndex = 0.5;
    in.extra = 1;
    s = SnowCellState{};
    r = ComputeSnowCell(p, in, s);
    EXPECT_NEAR(r.snow, 7, kTol);
    EXPECT_NEAR(r.deposition, 2, kTol);
    EXPECT_NEAR(s.solid, 7, kTol);
}

TEST(SnowPhysics, CombinationMethodsAndRefreezing)
{
    SnowParameters p;
    p.method = 3;
    p.spd = 24;
    p.dt = 60;
    p.meltC0 = 2;
    p.meltC1 = 0.5;
    p.RMF = 0.6;
    p.CRFR = 2;
    SnowCellInput in;
    in.T = 2;
    in.u = 2;
    SnowCellState s;
    s.solid = 50;
    // P = 2.4 / spd exactly: the radiation branch, rf = 1 without radiation correction.
    in.P = 2.4 / 24;
    SnowCellState copy = s;
    EXPECT_NEAR(ComputeSnowCell(p, in, copy).melt, 0.6 * 2 / 24, kTol);
    // With a radiation correction r = 0.5 the factor is 0.75.
    in.hasRadiationCorrection = true;
    in.radiationCorrection = 0.5;
    copy = s;
    EXPECT_NEAR(ComputeSnowCell(p, in, copy).melt, 0.75 * 0.6 * 2 / 24, kTol);
    // P = 1 mm: the rain branch with c1 = 3 (Python: 0.51649699629666).
    in.P = 1;
    copy = s;
    EXPECT_NEAR(ComputeSnowCell(p, in, copy).melt, 0.51649699629666, 1e-12);
    // Below T0: R = |2 x 0.6 x (-3) / 24| = 0.15; with 0.1 mm liquid only 0.1 refreezes.
    in.T = -3;
    in.P = 0;
    s.liquid = 0.1;
    SnowCellResult r = ComputeSnowCell(p, in, s);
    EXPECT_NEAR(r.refrozen, 0.1, kTol);
    EXPECT_NEAR(s.liquid, 0, kTol);
    EXPECT_NEAR(s.solid, 50.1, kTol);
    s.liquid = 1;
    r = ComputeSnowCell(p, in, s);
    EXPECT_NEAR(r.refrozen, 0.15, kTol);
    EXPECT_NEAR(s.liquid, 0.85, kTol);
}

TEST(SnowPhysics, VapourPressuresAndDewPoint)
{
    // The ice formula against WMO-No. 8, 6.112 exp(22.46 t / (272.62 + t)), over -40..0 degC.
    for (double t = -40; t <= 0; t += 0.5)
    {
        const double wmo = 6.112 * std::exp(22.46 * t / (272.62 + t));
        EXPECT_NEAR(SaturationVapourPressure(t) / wmo, 1.0, 0.002) << t;
    }
    EXPECT_NEAR(SaturationVapourPressure(0), 6.1071, 1e-12);
    EXPECT_NEAR(SaturationVapourPressure(-10), 2.5968, 1e-4); // not 1.53 hPa
    EXPECT_NEAR(MagnusIce(0), 6.1078, 1e-12);
    for (double e : {0.5, 2.0, 6.1, 12.0})
    {
        const double Td = DewPoint(e, AirPressure(1500));
        EXPECT_NEAR(6.112 * std::exp(22.46 * Td / (272.62 + Td)), e, 1e-9) << e;
    }
    EXPECT_NEAR(AirPressure(0), 1013.25, 1e-12);
}

SnowParameters EnergyParameters()
{
    SnowParameters p;
    p.method = 5;
    p.dt = 60;
    p.spd = 24;
    return p;
}

SnowCellInput EnergyInput(double T, double RH)
{
    SnowCellInput in;
    in.T = T;
    in.RH = RH;
    in.u = 2;
    in.Rg = 400;
    in.albedo = 0.6;
    in.cloud = 0.3;
    in.z = 1500;
    return in;
}

TEST(SnowPhysics, EnergyBalanceAboveTheThreshold)
{
    const SnowParameters p = EnergyParameters();
    struct Case
    {
        const char* name;
        double RH, melt, E, solid, sublimation;
    };
    // T 3 degC, 100 mm solid and 2 mm liquid, hourly; values of the Python transcription.
    const Case cases[] = {
        // wet bulb above 0 and e above 6.1071: melt, no sublimation applied
        {"RH 0.95", 0.95, 1.3259863686156221, 129.2599926120131, 100.0, 0.0},
        // wet bulb above 0, e below 6.1071: melt and a small sublimation loss
        {"RH 0.8", 0.8, 1.144090189857929, 111.52836332918483, 99.99933491688074,
         0.0006650831192587248},
        // wet bulb below 0: the energy goes into sublimation, no melt
        {"RH 0.3", 0.3, 0.0, 0.0, 99.87802651904528, 0.12197348095472194},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SnowCellState s;
        s.solid = 100;
        s.liquid = 2;
        s.packTemp = -9999;
        s.surfTemp = -9999;
        const SnowCellResult r = ComputeSnowCell(p, EnergyInput(3, c.RH), s);
        EXPECT_NEAR(r.melt, c.melt, 1e-9);
        EXPECT_NEAR(s.energyBalance, c.E, 1e-9);
        EXPECT_NEAR(s.solid, c.solid, 1e-9);
        EXPECT_NEAR(-r.sublimationChange, c.sublimation, 1e-9);
        EXPECT_NEAR(s.surfTemp, 273.16, 1e-12);
        EXPECT_NEAR(s.packTemp, 273.16, 1e-12);
    }
}

TEST(SnowPhysics, EnergyBalanceBelowTheThreshold)
{
    const SnowParameters p = EnergyParameters();
    // Dry cold pack: the surface search (5 passes) and conduction, deposition from the air.
    SnowCellInput in = EnergyInput(-5, 0.8);
    in.Rg = 100;
    in.albedo = 0.8;
    SnowCellState s;
    s.solid = 100;
    s.packTemp = 270;
    s.surfTemp = -9999;
    SnowCellResult r = ComputeSnowCell(p, in, s);
    EXPECT_EQ(r.melt, 0);
    EXPECT_NEAR(s.surfTemp, 263.1782699242436, 1e-9);
    EXPECT_NEAR(s.packTemp, 269.7895009005195, 1e-9);
    EXPECT_NEAR(s.sublimation, -0.00956353198979798, 1e-12);
    EXPECT_NEAR(s.solid, 100.0095635319898, 1e-9);
    EXPECT_EQ(s.energyBalance, 0);

    // A wet pack at night: surface at the melting point, sublimation loss and refreezing.
    in = EnergyInput(-1, 1.0);
    in.Rg = 0;
    in.albedo = 0.8;
    in.cloud = 0.8;
    in.u = 1;
    in.z = 500;
    s = SnowCellState{};
    s.solid = 50;
    s.liquid = 3;
    s.packTemp = 272;
    r = ComputeSnowCell(p, in, s);
    EXPECT_NEAR(s.surfTemp, 273.16, 1e-12);
    EXPECT_NEAR(s.packTemp, 272.1274271474343, 1e-9);
    EXPECT_NEAR(s.sublimation, 0.005613919116584043, 1e-12);
    EXPECT_NEAR(s.solid, 50.72708435710012, 1e-9);
    EXPECT_NEAR(s.liquid, 2.2673017237833006, 1e-9);

    // No solid storage: both temperatures nodata, nothing melts.
    for (double T : {-4.0, 4.0})
    {
        s = SnowCellState{};
        s.liquid = 1;
        r = ComputeSnowCell(p, EnergyInput(T, 0.8), s);
        EXPECT_EQ(r.melt, 0);
        EXPECT_EQ(s.packTemp, -9999);
        EXPECT_EQ(s.surfTemp, -9999);
    }
}

// The water of one cell over a winter of hourly steps: everything that falls is either still in
// the storages, has left as outflow, or has sublimated (net of deposition from the air).
TEST(SnowPhysics, WaterBalanceOverAWinter)
{
    for (int method : {1, 3, 5})
    {
        SCOPED_TRACE("method " + std::to_string(method));
        SnowParameters p = EnergyParameters();
        p.method = method;
        p.DDF = 3;
        p.meltC0 = 2;
        p.meltC1 = 0.3;
        p.RMF = 0.5;
        p.CRFR = 1;
        p.transzone = 1;
        SnowCellState s;
        s.packTemp = s.surfTemp = -9999;
        double input = 0, outflow = 0, sublimation = 0;
        for (int h = 0; h < 24 * 120; ++h)
        {
            SnowCellInput in = EnergyInput(-8 + 0.1 * (h / 24) + 6 * std::sin(h * 0.2618), 0.85);
            in.P = (h % 37) < 6 ? 0.8 : 0.0;
            in.Rg = std::max(0.0, 600 * std::sin((h % 24 - 6) * 0.2618));
            const double before = s.solid + s.liquid;
            const SnowCellResult r = ComputeSnowCell(p, in, s);
            double out = 0, meltOut = 0;
            ReleaseMelt(r.melt, 0.1, s.solid, s.liquid, out, meltOut);
            input += in.P + r.deposition;
            outflow += out;
            sublimation -= r.sublimationChange;
            EXPECT_NEAR(in.P + r.deposition,
                        s.solid + s.liquid - before + out - r.sublimationChange, 1e-9)
                << "hour " << h;
        }
        EXPECT_GT(outflow, 0);
        EXPECT_NEAR(input, s.solid + s.liquid + outflow + sublimation, 1e-9);
    }
}

TEST(SnowPhysics, AgeCoverDaysAndPermafrost)
{
    EXPECT_EQ(SnowCoverDay(5.0, 24), 0);
    EXPECT_NEAR(SnowCoverDay(5.01, 24), 1.0 / 24, kTol);
    // Fresh snow of exactly 1 mm does not reset the age; 1.1 mm on 6 mm at T0R does.
    EXPECT_NEAR(NextSnowAge(3, 0, 1.0, 10, 0, 1, 24), 3 + 1.0 / 24, kTol);
    EXPECT_EQ(NextSnowAge(3, 1, 1.1, 6, 0, 1, 24), 0);
    EXPECT_NEAR(NextSnowAge(3, 1.1, 5, 6, 0, 1, 24), 3 + 1.0 / 24, kTol);
    EXPECT_NEAR(SnowAlbedo(0.4, 0.9, 0, -1), 0.9, kTol);
    EXPECT_NEAR(SnowAlbedo(0.4, 0.9, 10, -1), 0.4 + 0.5 * std::exp(-1.2), kTol);
    EXPECT_NEAR(SnowAlbedo(0.4, 0.9, 10, 1), 0.4 + 0.5 * std::exp(-0.5), kTol);

    // Snow-free: the counter grows a day per day and the thaw depth follows 0.1 sqrt(t); the
    // root depth is cut to the thaw depth.
    PermafrostCell cell{0, 3, 0, 0.5};
    UpdatePermafrost(cell, 0, 0.1, 10, 2, 1);
    EXPECT_NEAR(cell.freeDays, 4, kTol);
    EXPECT_NEAR(cell.thawDepth, 0.2, kTol);
    EXPECT_NEAR(cell.rootDepth, 0.2, kTol);
    // Two days of snow cover reach Min_Snow_Age_Refreeze 2: the ground refreezes.
    UpdatePermafrost(cell, 50, 0.1, 10, 2, 1);
    EXPECT_NEAR(cell.thawDepth, 0.2, kTol);
    UpdatePermafrost(cell, 50, 0.1, 10, 2, 1);
    EXPECT_EQ(cell.freeDays, 0);
    EXPECT_EQ(cell.thawDepth, 0);
}

} // namespace
