// Snow physics functions against published values (WMO 2008 vapour pressures, saturation
// vapour density over ice) and independent hand computations of each formula.

#include "surface/interception/canopysnow.h"
#include "surface/interception/snowphys.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace snowphys;

TEST(SnowPhysics, ConstantsAndPublishedValues)
{
    EXPECT_DOUBLE_EQ(kSigma, 5.67e-8);
    EXPECT_DOUBLE_EQ(kVonKarman, 0.4);
    struct Case
    {
        const char* name;
        double value, published, relative;
    };
    const Case cases[] = {
        // WMO (2008) Guide No. 8, Annex 4.B: 6.112 hPa at 0 C, 2.60 hPa over ice at -10 C,
        // 23.39 hPa over water at 20 C.
        {"water at 0 C", VapourPressure(273.15, 100), 6.112, 1e-12},
        {"ice at -10 C", VapourPressure(263.15, 100), 2.60, 0.005},
        {"water at 20 C", VapourPressure(293.15, 100), 23.39, 0.005},
        {"half humidity", VapourPressure(293.15, 50), 23.39 / 2, 0.005},
        // Saturation vapour density over ice at -10 C: 2.14 g/m3 (List, 1951, Smithsonian tables).
        {"ice vapour density", canopy::IceVapourDensity(263.15) * 1000, 2.14, 0.005},
        // Latent heat of sublimation at 0 C: 2.834 MJ/kg.
        {"L_s", canopy::kLatentSublimationMolar / 0.01801, 2.834e6, 0.001},
        {"L_s in the particle", canopy::kLatentSublimation, 2.834e6, 0.001},
        // h = 10 m: d = 6.7 m, z0 = 1.23 m, ln(8.3 / 1.23)^2 / 0.16 at 1 m/s.
        {"aerodynamic resistance 1 m/s", AerodynamicResistance(10, 1), 22.7825, 1e-5},
        {"aerodynamic resistance calm", AerodynamicResistance(10, 0), 2278.25, 1e-5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.value, c.published, c.relative * c.published);
    }
}

TEST(SnowPhysics, SplitRainSnow)
{
    struct Case
    {
        double T, T0R, zone, snow;
    };
    // P = 4 mm: all rain above the zone, linear inside, all snow at or below its lower edge.
    const Case cases[] = {{3.0, 1, 2, 0},  {2.5, 1, 2, 0.5}, {1.0, 1, 2, 2}, {-1.0, 1, 2, 4},
                          {-5.0, 1, 2, 4}, {0.1, 0, 0, 0},   {0.0, 0, 0, 4}, {-0.1, 0, 0, 4}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.T);
        double snow = -1, rain = -1;
        SplitRainSnow(snow, rain, c.T, c.T0R, c.zone, 4.0);
        EXPECT_DOUBLE_EQ(snow, c.snow);
        EXPECT_DOUBLE_EQ(rain, 4.0 - c.snow);
    }
}

TEST(SnowPhysics, AgeAlbedo)
{
    struct Case
    {
        const char* name;
        double albedo, age, snowfall, T, dt, albedoOut, ageOut;
    };
    const Case cases[] = {
        // 0.51 mm in an hour is above 0.0001389 mm/s, 0.5 mm is not.
        {"fresh snow", 0.4, 3, 0.51, 270, 3600, 0.8, 1.0 / 24},
        {"0.5 mm is old snow", 0.4, 3, 0.5, 270, 3600, 0.1 + 0.3 * std::exp(-0.1 / 24),
         3 + 1.0 / 24},
        {"age 0 keeps the albedo", 0.6, 0, 0, 280, 3600, 0.6, 1.0 / 24},
        {"warm decay", 0.8, 1, 0, 273.16, 86400, 0.1 + 0.7 * std::exp(-0.3), 2},
        {"cold decay", 0.8, 1, 0, 273.15, 86400, 0.1 + 0.7 * std::exp(-0.1), 2},
        {"at the minimum", 0.1, 1, 0, 280, 86400, 0.1, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        double albedo = c.albedo, age = c.age;
        const double r = AgeAlbedo(albedo, age, 0.1, 0.7, 0.3, 0.1, c.snowfall, c.T, c.dt);
        EXPECT_NEAR(albedo, c.albedoOut, 1e-12);
        EXPECT_DOUBLE_EQ(r, albedo);
        EXPECT_NEAR(age, c.ageOut, 1e-12);
    }
}

TEST(SnowPhysics, LongwaveAndCanopyTerms)
{
    // Clear sky at -10 C and 80 %: (0.61 + 0.05 sqrt(e)) sigma T^4 = 185.456 W/m2.
    const double clear = IncomingLongwave(263.15, 80, 0, 0);
    EXPECT_NEAR(clear, 185.4558, 1e-3);
    struct Case
    {
        double P, c, k;
    };
    const Case cases[] = {{0.1, 0.1, 0.24}, {0.1, 0.5, 0.24}, {0.1, 0.9, 0.24}, {0, 0.6, 0.2},
                          {0, 0.2, 0.08},   {0, 0.4, 0.17},   {0, 1.0, 0.2}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.c);
        EXPECT_NEAR(IncomingLongwave(263.15, 80, c.P, c.c), clear * (1 + c.k * c.c * c.c), 1e-9);
    }
    // Hand computations of the formulas (2 K above melting, 300 W/m2 at albedo 0.6, an hour;
    // LAI 3 under 500 W/m2 with canopy albedo 0.1 over ground albedo 0.8; 270 K ground, 265 K
    // canopy, 250 W/m2 sky; 2 K warming in an hour of a 10 m canopy).
    EXPECT_NEAR(CanopyMeltRate(3600, 275.16, 0.6, 300, 0, 0.025, 0.005), 0.65, 1e-12);
    EXPECT_NEAR(CanopyMeltRate(3600, 275.16, 0.6, 200, 100, 0.025, 0.005), 0.65, 1e-12);
    EXPECT_NEAR(CanopyShortwaveAbsorbed(3, 500, 0.1, 0.8), 397.40628, 1e-5);
    EXPECT_NEAR(CanopyLongwaveNet(3, 270, 265, 250), -5.5985275, 1e-6);
    EXPECT_NEAR(CanopyHeatStorage(270, 268, 3, 10, 3600), 25.2, 1e-12);
}

} // namespace
