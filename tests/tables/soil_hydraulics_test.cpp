#include "tables/soil.h"

#include "tests/support/test_support.h"

#include <cmath>
#include <string>
#include <vector>

namespace
{
// Carsel & Parrish (1988), Water Resour. Res. 24(5), table 3: mean van Genuchten parameters of
// the USDA texture class loam: theta_r 0.078, theta_s 0.43, alpha 0.036 1/cm = 3.6 1/m,
// n 1.56, Ks 24.96 cm/d = 0.2496 m/d; m = 1 - 1/n and the Mualem tortuosity 0.5.
constexpr double kThetaR = 0.078;
constexpr double kThetaS = 0.43;
constexpr double kAlpha = 3.6;
constexpr double kN = 1.56;
constexpr double kM = 1 - 1 / kN;

const char* const kLoamBlock =
    "1 loam method = MultipleHorizons; { layers = 1; thickness = 0.5; ksat = 0.2496; "
    "theta_sat = 0.43; theta_res = 0.078; alpha = 3.6; Par_n = 1.56; DryHeatCapacity = 800; "
    "DryDensity = 1500; }\n";

// Closed-form van Genuchten (1980) - Mualem (1976), written out independently of the tables.
double Se(double suctionM)
{
    return std::pow(1 + std::pow(kAlpha * suctionM, kN), -kM);
}
double Theta(double suctionM)
{
    return kThetaR + (kThetaS - kThetaR) * Se(suctionM);
}
double Kr(double suctionM)
{
    const double se = Se(suctionM);
    return std::sqrt(se) * std::pow(1 - std::pow(1 - std::pow(se, 1 / kM), kM), 2);
}
// d Se / d|h| of the closed form, 1/m.
double Capacity(double suctionM)
{
    const double z = kAlpha * suctionM;
    return kN * kM * kAlpha * std::pow(z, kN - 1) * std::pow(1 + std::pow(z, kN), -kM - 1);
}

const std::vector<double> kGrid = {0,    0.0005, 0.001, 0.002, 0.005, 0.007, 0.01, 0.02, 0.03, 0.05,
                                   0.07, 0.1,    0.15,  0.2,   0.3,   0.4,   0.6,  0.8,  1.2,  1.6,
                                   2.6,  3.45,   6.9,   20,    35,    50,    75,   100,  125,  150};

class LoamTest : public ::testing::Test
{
  protected:
    LoamTest() { loam_.ReadBlock(&log_.Log(), kLoamBlock); }
    CapturedLog log_;
    SoilEntry loam_{1};
};

TEST_F(LoamTest, TablesHoldTheClosedFormAtEveryGridSuctionFromSaturationTo125m)
{
    ASSERT_EQ(loam_.LayerCount, 1);
    for (int layer = 0; layer <= 1; ++layer)
        for (std::size_t i = 0; i + 1 < kGrid.size(); ++i)
        {
            const double s = kGrid[i];
            SCOPED_TRACE("layer " + std::to_string(layer) + " suction " + std::to_string(s));
            // In the first millimetre the wetter grid point's value is returned (1.3e-5 off).
            EXPECT_NEAR(loam_.WaterContentAtSuction(layer, s), Theta(s),
                        s > 0 && s <= 0.001 ? 1.3e-5 : 1e-12);
            EXPECT_NEAR(loam_.RelativeConductivity(layer, Theta(s), kThetaS), Kr(s),
                        1e-12 + 1e-9 * Kr(s));
            EXPECT_NEAR(loam_.SuctionAtWaterContent(layer, Theta(s)), s, 1e-9 * s);
        }
}

// Between grid points the tables interpolate linearly; for this loam the largest deviations
// from the closed form from 1 mm to 125 m are 0.0053 m3/m3 in water content, 0.0113 in relative
// conductivity and 24 % in suction (the grid's wide steps). The stated tolerances: 0.006, 0.012
// and 25 %.
TEST_F(LoamTest, BetweenGridPointsTheTablesStayWithinTheStatedTolerance)
{
    for (std::size_t i = 2; i + 2 < kGrid.size(); ++i)
        for (double f : {0.1, 0.25, 0.5, 0.75, 0.9})
        {
            const double s = kGrid[i] + f * (kGrid[i + 1] - kGrid[i]);
            SCOPED_TRACE("suction " + std::to_string(s));
            EXPECT_NEAR(loam_.WaterContentAtSuction(1, s), Theta(s), 0.006);
            EXPECT_NEAR(loam_.RelativeConductivity(1, Theta(s), 1.0), Kr(s), 0.012);
            EXPECT_NEAR(loam_.SuctionAtWaterContent(1, Theta(s)), s, 0.25 * s);
        }
}

// The last table element is theta_r with conductivity 0, not the closed form at 150 m
// (0.0884 for this loam): from 125 m to the wilting point the tables run to theta_r.
TEST_F(LoamTest, DryEndAndWetEndOfTheTables)
{
    struct Case
    {
        const char* name;
        double suction;
        double theta;
    };
    const Case cases[] = {
        {"wilting point 150 m", 150, kThetaR},
        {"beyond 150 m", 1e4, kThetaR},
        {"saturation", 0, kThetaS},
        {"positive pressure", -0.2, kThetaS},
        {"first interval takes the wetter point", 0.0003, kThetaS},
        {"second interval takes the wetter point", 0.0009, Theta(0.0005)},
        {"3.45 m exactly", 3.45, Theta(3.45)},
        {"halfway 125 to 150 m", 137.5, 0.5 * (Theta(125) + kThetaR)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(loam_.WaterContentAtSuction(1, c.suction), c.theta);
    }
    EXPECT_EQ(loam_.WaterContentAtSuction(1, 3.45), Theta(3.45));
    EXPECT_EQ(loam_.SuctionAtWaterContent(1, kThetaS), 0);
    EXPECT_EQ(loam_.SuctionAtWaterContent(1, 0.5), 0);
    EXPECT_EQ(loam_.SuctionAtWaterContent(1, kThetaR), 150);
    EXPECT_EQ(loam_.SuctionAtWaterContent(1, 0.01), 150);
    EXPECT_EQ(loam_.RelativeConductivity(1, kThetaS, 0.5), 1);
    EXPECT_EQ(loam_.RelativeConductivity(1, 0.3, kThetaR - 0.001), 0);
    // The smaller water content rules.
    EXPECT_EQ(loam_.RelativeConductivity(1, Theta(1.2), kThetaS),
              loam_.RelativeConductivity(1, kThetaS, Theta(1.2)));
}

TEST_F(LoamTest, SaturationFromHeadFollowsTheClosedFormAndItsLimits)
{
    loam_.BuildHeadTables(1, 1.0);
    // Offset 2: the column's layer 1 is element 3.
    struct Case
    {
        const char* name;
        double head;
        double theta;
        double se;
        double cap;
        double tolerance;
    };
    const Case cases[] = {
        {"positive head", 0.3, 0.2, 1, 0, 0},
        {"at the table limit", -10, kThetaS, 0, 0, 0},
        {"below the table limit", -25, kThetaS, 0, 0, 0},
        // At saturation the head is not shifted: linear interpolation in 1 cm steps.
        {"-0.5 m", -0.5, kThetaS, Se(0.5), Capacity(0.5), 2e-4},
        {"-1.234 m", -1.234, kThetaS, Se(1.234), Capacity(1.234), 2e-4},
        {"-7.5 m", -7.5, kThetaS, Se(7.5), Capacity(7.5), 2e-4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        double se[4] = {-1, -1, -1, -1};
        double cap[4] = {-1, -1, -1, -1};
        const double heads[4] = {0, 0, 0, c.head};
        const double theta[4] = {0, 0, 0, c.theta};
        loam_.SaturationFromHead(2, se, cap, heads, theta);
        EXPECT_NEAR(se[3], c.se, c.tolerance);
        EXPECT_NEAR(cap[3], c.cap, c.tolerance * 10);
        EXPECT_EQ(se[2], -1); // elements of other layers stay
    }
    // Without heads nothing happens.
    double se[2] = {-1, -1};
    double cap[2] = {-1, -1};
    loam_.SaturationFromHead(0, se, cap, nullptr, nullptr);
    EXPECT_EQ(se[1], -1);
    // A drier layer has its head shifted towards saturation.
    double seDry[2] = {0, 0}, capDry[2] = {0, 0};
    const double heads[2] = {0, -3};
    const double dry[2] = {0, 0.2};
    loam_.SaturationFromHead(0, seDry, capDry, heads, dry);
    EXPECT_GT(seDry[1], Se(3));
    EXPECT_LE(seDry[1], 1);
}

TEST_F(LoamTest, HeadShiftRunsFromTheOuterPieceAtTheLimitToZeroAtThePeak)
{
    loam_.BuildHeadTables(1, 1.0);
    const std::vector<double>& shift = loam_.HeadShiftTable[1];
    ASSERT_EQ(shift.size(), 1001u);
    // The capacity of the closed form peaks at alpha |h| = m^(1/n); the table finds the peak to
    // its 1 cm step. Capacity fraction 1 lies at the peak (no shift), fraction 0 at the table
    // limit, on the outer piece y - 1.15 hpeak.
    const double headPeak = -std::pow(kM, 1 / kN) / kAlpha;
    EXPECT_EQ(shift[1000], 0);
    EXPECT_NEAR(shift[0], -10 - 1.15 * headPeak, 1.15 * 0.01);
    for (std::size_t k = 1; k < shift.size(); ++k)
        EXPECT_GE(shift[k], shift[k - 1]) << "step " << k;
}

TEST_F(LoamTest, LayerHeatCapacityBlendsTheNonSharePartBetween0AndMinus20Celsius)
{
    // out = DryDensity x DryHeatCapacity + (l c + (1 - l) h(T)) b theta + addend
    const double l = 0.25, addend = 7, b = 1000, c = 4180, d = 4000, e = 2000;
    struct Case
    {
        double t;
        double h;
    };
    for (const Case& k :
         {Case{5, d}, Case{0, d}, Case{-10, 0.5 * (d + e)}, Case{-20, e}, Case{-30, e}})
    {
        SCOPED_TRACE(k.t);
        const double temps[3] = {0, 0, k.t};
        const double theta[3] = {0, 0, 0.3};
        double out[3] = {0, 0, 0};
        loam_.LayerHeatCapacity(1, temps, out, l, addend, b, c, d, e, theta);
        EXPECT_DOUBLE_EQ(out[2], 1500 * 800 + (l * c + (1 - l) * k.h) * b * 0.3 + addend);
    }
}
} // namespace
