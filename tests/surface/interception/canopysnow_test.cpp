// Canopy snow model of one cell: hand-computed steps of loading, sublimation and unloading, the
// water of a step, the open-field climate of a sparse canopy and the energy-balance solver.

#include "surface/interception/canopysnow.h"
#include "surface/interception/snowphys.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using canopy::CanopySnowState;

// A record as the interception step fills it (one hour, LAI 4, a 10 m canopy).
CanopySnowState Record(double Tc, double rh, double snow, double rain, double SW, double wind,
                       double cloud, double albedo, double load, double age, double Tmean)
{
    CanopySnowState s;
    s.Tair = 273.16 + Tc;
    s.TdayMean = 273.16 + Tmean;
    s.dTcanopy = std::fmax(-2, std::fmin(2, Tmean / 3));
    s.relHumidity = rh;
    s.precipStep = snow + rain;
    s.snowOut = snow;
    s.rainOut = rain;
    s.shortwave = SW;
    s.windSpeed = wind;
    s.cloudCover = cloud;
    s.dtSeconds = 3600;
    s.lai = 4;
    s.snowAlbedo = albedo;
    s.loadOld = load;
    s.snowAge = age;
    return s;
}

double Closure(const CanopySnowState& s)
{
    return s.precipStep - (s.snowOut + s.rainOut + s.sublimation + s.load - s.loadOld);
}

TEST(CanopySnow, HandComputedSteps)
{
    // Expected values from an independent transcription of the equations (Hedstrom and
    // Pomeroy 1998; Pomeroy et al. 1998) in Python, checked by hand for the loading step.
    struct Case
    {
        const char* name;
        CanopySnowState in;
        double T, rh, SW, LW, wind, load, sub, snow, rain, albedo, age;
    };
    const Case cases[] = {
        {"cold snowfall: loading and sublimation", Record(-5, 80, 2, 0, 200, 2, 0.7, 0.5, 3, 2, -3),
         -3.6671644893853568, 87.61620291779815, 38.796008458178385, 290.1296839575692,
         0.4738555173642434, 4.0612096532679365, 0.03659747961835323, 0.90219286711371, 0, 0.8,
         0.041666666666666664},
        {"warm rain: sublimation and melt unloading",
         Record(4, 60, 0, 1, 400, 3, 0.3, 0.6, 5, 1, 2), 2.984506277626906, 100, 77.59201691635677,
         330.34688816685446, 0.7107832760463652, 4.071891241150277, 0.1618278053052577,
         0.5340746039855365, 1.232206349558929, 0.5937889002469408, 1.0416666666666667},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CanopySnowState s = c.in;
        canopy::CanopySnowStep(s);
        EXPECT_NEAR(s.Tair - 273.16, c.T, 1e-9);
        EXPECT_NEAR(s.relHumidity, c.rh, 1e-9);
        EXPECT_NEAR(s.shortwave, c.SW, 1e-9);
        EXPECT_NEAR(s.longwave, c.LW, 1e-9);
        EXPECT_NEAR(s.windSpeed, c.wind, 1e-12);
        EXPECT_NEAR(s.load, c.load, 1e-12);
        EXPECT_NEAR(s.sublimation, c.sub, 1e-12);
        EXPECT_NEAR(s.snowOut, c.snow, 1e-12);
        EXPECT_NEAR(s.rainOut, c.rain, 1e-12);
        EXPECT_NEAR(s.snowAlbedo, c.albedo, 1e-12);
        EXPECT_NEAR(s.snowAge, c.age, 1e-12);
        EXPECT_NEAR(Closure(s), 0, 1e-12);
        EXPECT_DOUBLE_EQ(s.TairAbove, c.in.Tair);
        EXPECT_DOUBLE_EQ(s.windAbove, c.in.windSpeed);
    }
    // In the warm case all precipitation is rain: nothing is caught, the load only shrinks.
    CanopySnowState s = cases[1].in;
    canopy::CanopySnowStep(s);
    EXPECT_LT(s.load, s.loadOld);
}

TEST(CanopySnow, LoadGoneResetsAlbedoAndAge)
{
    // A small load in warm sun melts off completely.
    CanopySnowState s = Record(8, 50, 0, 0, 800, 1, 0, 0.5, 0.01, 3, 8);
    canopy::CanopySnowStep(s);
    EXPECT_EQ(s.load, 0.0);
    EXPECT_EQ(s.snowAlbedo, 0.1);
    EXPECT_EQ(s.snowAge, 0.0);
    EXPECT_NEAR(Closure(s), 0, 1e-12);
}

TEST(CanopySnow, SparseOrLeaflessCanopy)
{
    // Below LAI e^(-0.55/0.29) the closure is 0: temperature and humidity as in the open.
    for (double lai : {0.1, 0.0, -1.0})
    {
        SCOPED_TRACE(lai);
        CanopySnowState s = Record(-2, 70, 1, 0, 100, 2, 0.5, 0.5, lai > 0 ? 0.2 : 0.5, 1, 0);
        s.lai = lai;
        canopy::CanopySnowStep(s);
        EXPECT_EQ(canopy::CanopyClosure(lai), 0.0);
        EXPECT_DOUBLE_EQ(s.Tair, s.TairAbove);
        EXPECT_DOUBLE_EQ(s.relHumidity, 70);
        EXPECT_TRUE(std::isfinite(s.load));
        EXPECT_NEAR(Closure(s), 0, 1e-12);
        if (lai <= 0)
        {
            EXPECT_EQ(s.load, s.loadOld); // no catch, no sublimation
            EXPECT_EQ(s.sublimation, 0.0);
            EXPECT_EQ(s.snowOut, 1.0);
        }
    }
}

TEST(CanopySnow, EnergyBalanceSolver)
{
    CanopySnowState s = Record(-5, 80, 0, 0, 300, 2, 0.4, 0.6, 2, 1, -4);
    canopy::CanopySnowStep(s);
    s.canopyAlbedo = 0.6;
    s.groundAlbedo = 0.8;
    s.snowSurfaceT = 268;
    s.shortwaveAbove = 300;
    s.TcanopyOld = s.Tair + 0.5;
    canopy::SolveCanopySnowTemperature(s);
    EXPECT_LT(std::fabs(s.energyResidual), 1.0);
    EXPECT_GT(s.Tcanopy, 240);
    EXPECT_LT(s.Tcanopy, 350);
    EXPECT_DOUBLE_EQ(s.TcanopyMinusTair, s.Tcanopy - s.TairAbove);
    // The residual at the solution, evaluated again, is the stored one.
    CanopySnowState t = s;
    EXPECT_NEAR(canopy::CanopyEnergyResidual(t), s.energyResidual, 1e-9);
    // Final long-wave: f_c = 0.35 + 0.29 ln 4 of the canopy's emission on the sky's.
    const double fc = 0.35 + 0.29 * std::log(4.0);
    EXPECT_NEAR(s.longwave, (1 - fc) * t.longwave + fc * 5.5566e-8 * std::pow(s.Tcanopy, 4), 1e-9);

    // No sign change between 240 and 350 K: 666 and the air temperature below the canopy.
    CanopySnowState u = s;
    u.shortwaveAbove = 1e6;
    canopy::SolveCanopySnowTemperature(u);
    EXPECT_EQ(u.energyResidual, 666.0);
    EXPECT_DOUBLE_EQ(u.Tcanopy, u.Tair);
}

} // namespace
