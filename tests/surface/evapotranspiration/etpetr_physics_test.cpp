#include "surface/evapotranspiration/etpetr_physics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace etp;

namespace
{
// Lu et al. (2005), eq. 2, with their saturation vapour pressure 6.108 exp(17.26939 T / (T +
// 237.3)) hPa: PET = 0.1651 Ld rho_sat KPEC, rho_sat = 216.7 es / (T + 273.3), Ld in 12 h.
double LuHamon(double T, double Ld, double kpec)
{
    const double es = 6.108 * std::exp(17.26939 * T / (T + 237.3));
    return 0.1651 * Ld * 216.7 * es / (T + 273.3) * kpec;
}
} // namespace

TEST(EtPhysics, HamonDailyAtTheEquatorAgreesWithLuEtAl)
{
    // Latitude 0: day share 0.5, so Ld = 1; PEC 1, daily step. The published form and ours
    // differ only in the constants of es (6.108 / 17.26939 against 6.1078 / 17.269): 1e-4.
    struct Case
    {
        double T, expected;
    };
    for (const Case& c : {Case{0, 0.7996}, Case{20, 2.8520}, Case{30, 5.0044}})
    {
        SCOPED_TRACE(c.T);
        const double p = HamonPotential(1.0, 0.5, SaturationVapourPressure(c.T), c.T, 1440);
        EXPECT_NEAR(p, c.expected, 1e-4);
        EXPECT_NEAR(p, LuHamon(c.T, 1.0, 1.0), 1e-4 * p);
    }
    // An hourly step is 1/24 of the daily value at the same day share.
    EXPECT_NEAR(HamonPotential(1.0, 0.5, SaturationVapourPressure(20), 20, 60), 2.8520 / 24, 1e-5);
    // pyet 1.4's hamon is not compared: its method 2 writes 273.3 for 237.3 in the exponent,
    // its method 3 uses 0.14 (DL / 12)^2; neither is Lu et al.'s form.
}

TEST(EtPhysics, HamonPecOfTheDayBetweenMonthMiddles)
{
    MonthTable t;
    const double pec[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    t.Set(pec);
    EXPECT_EQ(t.v[0], 12);
    EXPECT_EQ(t.v[13], 1);
    // The 15th and the 16th both give the month's value.
    EXPECT_DOUBLE_EQ(HamonMonthValue(t, 15, 3, 31), 3.0);
    EXPECT_DOUBLE_EQ(HamonMonthValue(t, 16, 3, 31), 3.0);
    // The 1st lies 16/30 of the way from the month before (at -15) to the month (at 15).
    EXPECT_DOUBLE_EQ(HamonMonthValue(t, 1, 3, 31), 2.0 + 16.0 / 30.0);
    // January 1st from December, December 31st towards January.
    EXPECT_DOUBLE_EQ(HamonMonthValue(t, 1, 1, 31), 12.0 + (1.0 - 12.0) * 16.0 / 30.0);
    EXPECT_DOUBLE_EQ(HamonMonthValue(t, 31, 12, 31), 12.0 + (1.0 - 12.0) * 15.0 / 31.0);
}

TEST(EtPhysics, HaudeAgainstItsConstantsAndFao56)
{
    // 20 degC, RH 0.5, fh 0.37: es = 6.11 exp(17.62 20 / 263.12) = 23.3183 hPa -> 4.3139 mm.
    const double es = HaudeSaturation(20);
    EXPECT_NEAR(es * 0.37 * 0.5, 4.3139, 1e-4);
    EXPECT_NEAR(HaudePotential(es, 0.37, HaudeHumidityFactor(true, 0.5, 0, es), 1440), 4.3139,
                1e-4);
    // pyet 1.4's haude gives 4.3258 with FAO-56's es (Allen et al. 1998, eq. 11); the two differ
    // only by the ratio of the saturation curves.
    const double fao = 6.108 * std::exp(17.27 * 20 / (20 + 237.3));
    EXPECT_NEAR(es / fao, 0.99724, 1e-5);
    EXPECT_NEAR(fao * 0.37 * 0.5, 4.3258, 1e-4);
    // Below 0 degC over ice: -5 degC gives 4.0151 hPa (not the 4.21 over water).
    EXPECT_NEAR(HaudeSaturation(-5), 4.0151, 1e-4);
    // 35 degC, RH 0.2, fh 0.39: 17.5 mm capped at 7.
    EXPECT_DOUBLE_EQ(HaudePotential(HaudeSaturation(35), 0.39, 0.8, 1440), 7.0);
    EXPECT_DOUBLE_EQ(HaudePotential(HaudeSaturation(35), 0.39, 0.8, 720), 3.5);
}

TEST(EtPhysics, HaudeHumidityFactorFromVapourPressure)
{
    struct Case
    {
        const char* name;
        double e, expected;
    };
    for (const Case& c : {Case{"q 1.2 -> 0", 12, 0}, Case{"q 0.25", 2.5, 0.75},
                          Case{"q below 0 -> 1", -1, 1}, Case{"q 1 -> 0", 10, 0}})
    {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(HaudeHumidityFactor(false, 0.3, c.e, 10.0), c.expected);
    }
    EXPECT_DOUBLE_EQ(HaudePotential(20, 0.3, HaudeHumidityFactor(false, 0, 24, 20), 1440), 0.0);
}

TEST(EtPhysics, Wendling)
{
    // ((1.1 - 0.2) 0.36 5000 + 93) (15 + 22) / (150 (15 + 123)) = 1713 37 / 20700.
    EXPECT_NEAR(WendlingPotential(5000, 0.2, 1, 15, 1440), 3.0619, 1e-4);
    EXPECT_DOUBLE_EQ(WendlingPotential(5000, 0.2, 1, 15, 1440), 1713.0 * 37.0 / 20700.0);
    EXPECT_DOUBLE_EQ(WendlingPotential(0, 0.2, 0, 15, 1440), 0.0);
    // Night (G = 0): only the coast term.
    EXPECT_DOUBLE_EQ(WendlingPotential(0, 0.2, 1, 15, 1440), 93.0 * 37.0 / 20700.0);
}

TEST(EtPhysics, SolveQuadraticRootsAndNone)
{
    double x1 = 9, x2 = 9;
    EXPECT_EQ(SolveQuadratic(x1, x2, -3, 2), 2); // (x - 1)(x - 2)
    EXPECT_DOUBLE_EQ(x1, 1);
    EXPECT_DOUBLE_EQ(x2, 2);
    EXPECT_EQ(SolveQuadratic(x1, x2, -2, 1), 1);
    EXPECT_DOUBLE_EQ(x1, 1);
    EXPECT_DOUBLE_EQ(x2, 1);
    EXPECT_EQ(SolveQuadratic(x1, x2, 0, 1), 0);
    EXPECT_EQ(x1, 0);
    EXPECT_EQ(x2, 0);
    EXPECT_EQ(SolveQuadratic(x1, x2, std::nan(""), 1), 0);
}

TEST(EtPhysics, SunshineThresholdCases)
{
    struct Case
    {
        const char* name;
        double cs[4];
        int status;
        double x0;
    };
    const std::vector<Case> cases = {
        // Turning points of the cubic at 0.24310 and 4.6355 (outside [0, 1]): the smaller.
        {"example coefficients", {0.072, -0.808, 1.749, -0.239}, 0, 0.24310},
        {"line", {-0.5, 1, 0, 0}, 0, 0.5},
        // Roots of 2 x^2 - 3 x + 1 at 0.5 and 1: the larger in [0, 1].
        {"quadratic", {1, -3, 2, 0}, 0, 1.0},
        {"no relationship", {0, 0, 0, 0}, 1, 0},
        {"line outside", {-2, 1, 0, 0}, 2, 0},
        {"no real root", {1, 0, 1, 0}, 2, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        double x0 = -1;
        EXPECT_EQ(SunshineThreshold(c.cs, x0), c.status);
        if (c.status == 0)
        {
            EXPECT_NEAR(x0, c.x0, 5e-6);
        }
    }
}

TEST(EtPhysics, RadiationPreparation)
{
    const double a[4] = {0.25, 0.5, 0.25, 0.0}; // sum 1
    const double cs[4] = {0.072, -0.808, 1.749, -0.239};
    RadiationInput in;
    in.a = a;
    in.cs = cs;
    in.x0 = 0.2431;

    // Sunshine 1: x = a0 + a1 + a2 + a3; sunshine 0: x = a0 and cloudiness at a0.
    in.haveSunshine = true;
    in.sunshine = 1;
    in.clearSky = 1000;
    EXPECT_DOUBLE_EQ(PrepareRadiation(in).relative, 1.0);
    in.sunshine = 0;
    RadiationResult r = PrepareRadiation(in);
    EXPECT_DOUBLE_EQ(r.relative, 0.25);
    EXPECT_DOUBLE_EQ(r.global, 0.25 * 1000);       // without radiation input: x O
    EXPECT_DOUBLE_EQ(Cloudiness(r.relative), 1.0); // 1.0210 capped
    EXPECT_DOUBLE_EQ(Cloudiness(0.5), 0.997 + 0.4473 * 0.5 - 1.4059 * 0.25);

    // Radiation without sunshine: RG / O at or below x0 gives s = 0; above it the cubic.
    in.haveSunshine = false;
    in.haveRadiation = true;
    in.radiation = 200;
    r = PrepareRadiation(in);
    EXPECT_DOUBLE_EQ(r.relative, 0.2);
    EXPECT_EQ(r.sunshine, 0);
    EXPECT_EQ(r.global, 200);
    in.radiation = 700;
    r = PrepareRadiation(in);
    EXPECT_NEAR(r.sunshine, 0.072 - 0.808 * 0.7 + 1.749 * 0.49 - 0.239 * 0.343, 1e-12);
    // With a correction factor of 2 the direct share (1 - a0) s of RG is doubled.
    in.haveCorrection = true;
    in.correction = 2;
    EXPECT_NEAR(PrepareRadiation(in).global, 700 * (1 + 0.75 * r.sunshine), 1e-9);
    // RG above O is taken as x = 1.
    in.radiation = 1500;
    EXPECT_DOUBLE_EQ(PrepareRadiation(in).relative, 1.0);
    // Without O (low sun) and without sunshine: s = x = 0, G = RG.
    in.clearSky = 0;
    in.haveCorrection = false;
    r = PrepareRadiation(in);
    EXPECT_EQ(r.relative, 0);
    EXPECT_EQ(r.sunshine, 0);
    EXPECT_EQ(r.global, 1500);
    // Corrected sunshine-only radiation: (a0 + (x - a0) cf) O.
    in.haveRadiation = false;
    in.haveSunshine = true;
    in.sunshine = 1;
    in.clearSky = 1000;
    in.haveCorrection = true;
    in.correction = 0.5;
    EXPECT_DOUBLE_EQ(PrepareRadiation(in).global, (0.25 + 0.75 * 0.5) * 1000);
}

TEST(EtPhysics, CloudinessAndClearSky)
{
    EXPECT_EQ(Cloudiness(1.01), 0);
    EXPECT_DOUBLE_EQ(Cloudiness(0), 0.997);
    EXPECT_DOUBLE_EQ(Cloudiness(0.1), 1.0); // capped
    // One sub-interval of one hour with the sun in the zenith at sea-level pressure: 1367 tau.
    const double zenith[2] = {0, 1.0};
    EXPECT_DOUBLE_EQ(ClearSkyRadiation(zenith, 1, 1.0, 0.75, 1013), 1367 * 0.75);
    // At 60 degrees the air mass doubles: 1367 0.5 tau^2 per hour.
    const double sixty[3] = {0, 0.5, 0.5};
    EXPECT_NEAR(ClearSkyRadiation(sixty, 2, 0.5, 0.75, 1013), 1367 * 0.5 * 0.5625, 1e-9);
    EXPECT_NEAR(BarometricPressure(0, 10), 1013, 1e-12);
    EXPECT_NEAR(BarometricPressure(1000, 0), 1013 * std::exp(-1000 / 7991.0), 1e-9);
}

TEST(EtPhysics, LayerNames)
{
    struct Case
    {
        std::string name;
        int layer;
        std::string expected;
    };
    for (const Case& c : {Case{"etp.asc", 1, "etp_Layer_1.asc"},
                          Case{"out/etp.stat.txt", 3, "out/etp.stat_Layer_3.txt"},
                          Case{"out.d/etp", 2, "out.d/etp_Layer_2"}, Case{"etp", 2, "etp_Layer_2"}})
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LayerName(c.name, c.layer), c.expected);
    }
}
