#include "tables/soil.h"

#include "tests/support/test_support.h"

#include <cmath>
#include <limits>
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

// The head shift's search for the capacity fraction goes on from where the last one ended: the
// table must be the one the search from the top of the capacity table gives for every fraction,
// to the last bit, for soils from a sand with a steep curve to a clay with a flat one and
// several head scales.
TEST(SoilHeadTables, ShiftEqualsTheSearchFromTheTopToTheLastBit)
{
    CapturedLog log;
    const char* const blocks[] = {
        "1 loam method = MultipleHorizons; { layers = 1; thickness = 0.2; ksat = 2.89e-6; "
        "theta_sat = 0.43; theta_res = 0.078; alpha = 3.6; Par_n = 1.56; }\n",
        "2 sand method = MultipleHorizons; { layers = 1; thickness = 0.2; ksat = 8.25e-5; "
        "theta_sat = 0.43; theta_res = 0.045; alpha = 14.5; Par_n = 2.68; }\n",
        "3 clay method = MultipleHorizons; { layers = 1; thickness = 0.2; ksat = 5.56e-7; "
        "theta_sat = 0.38; theta_res = 0.068; alpha = 0.8; Par_n = 1.09; }\n",
        "4 steep method = MultipleHorizons; { layers = 1; thickness = 0.2; ksat = 1e-4; "
        "theta_sat = 0.35; theta_res = 0.0; alpha = 20; Par_n = 8; }\n",
    };
    int searched = 0;
    for (const char* block : blocks)
        for (double scale : {0.1, 1.0, 3.0})
        {
            SoilEntry e(1);
            e.ReadBlock(&log.Log(), block);
            e.BuildHeadTables(1, scale);
            SCOPED_TRACE(e.Name + " scale " + std::to_string(scale));
            const std::vector<double>& cap = e.CapacityByHead[1];
            const std::vector<double>& shift = e.HeadShiftTable[1];
            const int steps = e.HeadTableLength;
            const double b = e.HeadTableLimit / steps;
            double capMax = -1, headPeak = 0;
            for (int i = 1; i <= steps; ++i)
                if (cap[std::size_t(i)] > capMax)
                {
                    capMax = cap[std::size_t(i)];
                    headPeak = i * b;
                }
            for (int k = 0; k <= steps; ++k)
            {
                const double ck = static_cast<double>(k) / steps * capMax;
                if (!(cap[std::size_t(steps)] < ck))
                    continue;
                int j = steps - 1;
                while (j >= 1 && cap[std::size_t(j)] < ck)
                    --j;
                if (j < 1)
                    j = 0;
                const double d = cap[std::size_t(j)] - cap[std::size_t(j + 1)];
                const double w = d != 0 ? (ck - cap[std::size_t(j + 1)]) / d : 0.0;
                const double y = b * (w * j + (1 - w) * (j + 1));
                // The three pieces of the shift around the capacity peak's head.
                double want = y - 1.15 * headPeak;
                if (y >= headPeak)
                    want = 0;
                else if (y >= 1.2999999999999998 * headPeak)
                    want = y - headPeak * (1 + (y - headPeak) * 0.1499999999999999 /
                                                   (0.2999999999999998 * headPeak));
                ASSERT_EQ(shift[std::size_t(k)], want) << "fraction " << k;
                ++searched;
            }
        }
    EXPECT_GT(searched, 1000);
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

// The look-ups of the tables, written out as the plain search over the whole table: the interval
// k of a falling table with t[k] > x >= t[k+1] (a rising one: g[k] < s <= g[k+1]), by bisection.
int SearchFalling(const std::vector<double>& t, int last, double x)
{
    int lo = 1, hi = last;
    while (hi - lo > 1)
    {
        const int mid = (lo + hi) / 2;
        (t[std::size_t(mid)] > x ? lo : hi) = mid;
    }
    return lo;
}
double SuctionBySearch(const SoilEntry& e, int layer, double theta)
{
    const std::vector<double>& t = e.ThetaForSuction[std::size_t(layer)];
    const std::vector<double>& g = e.SuctionGrid[std::size_t(layer)];
    if (theta <= t[30])
        return g[30];
    if (theta >= t[1])
        return 0;
    const std::size_t k = std::size_t(SearchFalling(t, 30, theta));
    const double w = (theta - t[k + 1]) / (t[k] - t[k + 1]);
    return w * g[k] + (1 - w) * g[k + 1];
}
double ConductivityBySearch(const SoilEntry& e, int layer, double theta)
{
    const std::vector<double>& t = e.ThetaForConductivity[std::size_t(layer)];
    const std::vector<double>& r = e.RelativeConductivityTable[std::size_t(layer)];
    if (t[30] > theta)
        return r[30];
    if (theta >= t[1])
        return 1;
    const std::size_t k = std::size_t(SearchFalling(t, 30, theta));
    const double w = (theta - t[k + 1]) / (t[k] - t[k + 1]);
    return w * r[k] + (1 - w) * r[k + 1];
}
double WaterContentBySearch(const SoilEntry& e, int layer, double s)
{
    const std::vector<double>& t = e.ThetaForSuction[std::size_t(layer)];
    const std::vector<double>& g = e.SuctionGrid[std::size_t(layer)];
    if (s >= g[30])
        return t[30];
    if (s <= 0)
        return e.theta_sat[std::size_t(layer)];
    int lo = 1, hi = 30;
    while (hi - lo > 1)
    {
        const int mid = (lo + hi) / 2;
        (g[std::size_t(mid)] < s ? lo : hi) = mid;
    }
    const std::size_t k = std::size_t(lo);
    const double width = g[k + 1] - g[k];
    if (width < 0.001)
        return t[k];
    const double w = (s - g[k]) / width;
    return (1 - w) * t[k] + w * t[k + 1];
}

// The queries index the tables instead of searching them; they must give the search's values to
// the last bit: at every table value, the doubles next to it, and dense sweeps between, for soils
// from a sand with a steep curve to a clay with a flat one and a curve whose dry end runs into a
// plateau (n = 8: elements 20 to 29 hold theta_r to the last bit).
TEST(SoilLookUps, EqualTheSearchOfTheTablesToTheLastBit)
{
    CapturedLog log;
    const char* const blocks[] = {
        "1 loam method = MultipleHorizons; { layers = 2; thickness = 0.2; ksat = 2.89e-6; "
        "theta_sat = 0.43; theta_res = 0.078; alpha = 3.6; Par_n = 1.56; }\n",
        "2 sand method = MultipleHorizons; { layers = 1; thickness = 0.2; ksat = 8.25e-5; "
        "theta_sat = 0.43; theta_res = 0.045; alpha = 14.5; Par_n = 2.68; }\n",
        "3 clay method = MultipleHorizons; { layers = 1; thickness = 0.2; ksat = 5.56e-7; "
        "theta_sat = 0.38; theta_res = 0.068; alpha = 0.8; Par_n = 1.09; }\n",
        "4 steep method = MultipleHorizons; { layers = 1; thickness = 0.2; ksat = 1e-4; "
        "theta_sat = 0.35; theta_res = 0.0; alpha = 20; Par_n = 8; }\n",
    };
    for (const char* block : blocks)
    {
        SoilEntry e(1);
        e.ReadBlock(&log.Log(), block);
        SCOPED_TRACE(e.Name);
        for (int layer = 0; layer <= e.LayerCount; ++layer)
        {
            const std::vector<double>& t = e.ThetaForSuction[std::size_t(layer)];
            std::vector<double> thetas = {-1, 0, 1, 2, std::numeric_limits<double>::infinity()};
            for (double v : t)
                for (double x : {v, std::nextafter(v, 0.0), std::nextafter(v, 1.0)})
                    thetas.push_back(x);
            for (int i = 0; i <= 20000; ++i)
                thetas.push_back(t[30] + (t[1] - t[30]) * i / 20000.0);
            // The suction look-up that tries a table segment first: from the segment the last
            // water content took (as in a sweep) and from the first, a middle and the last one.
            const SoilEntry::LayerLookup lookup = e.LookupOf(layer);
            int carried = 1;
            for (double x : thetas)
            {
                const double suction = SuctionBySearch(e, layer, x);
                const double conductivity = ConductivityBySearch(e, layer, x);
                ASSERT_EQ(e.SuctionAtWaterContent(layer, x), suction) << "theta " << x;
                ASSERT_EQ(e.RelativeConductivity(layer, x, 1.0), conductivity) << "theta " << x;
                ASSERT_EQ(lookup.SuctionAt(x, carried), suction) << "theta " << x;
                for (int start : {1, 15, 29})
                {
                    int segment = start;
                    ASSERT_EQ(lookup.SuctionAt(x, segment), suction) << "theta " << x;
                    ASSERT_TRUE(segment >= 1 && segment <= 29) << segment;
                }
            }
            std::vector<double> suctions = {-1, 0, 1e-300, 150, 1e6};
            for (double g : kGrid)
                for (double s : {g, std::nextafter(g, 0.0), std::nextafter(g, 1e9)})
                    suctions.push_back(s);
            for (int i = 0; i <= 20000; ++i)
                suctions.push_back(1e-5 * std::pow(10.0, 7.2 * i / 20000.0));
            for (double s : suctions)
                ASSERT_EQ(e.WaterContentAtSuction(layer, s), WaterContentBySearch(e, layer, s))
                    << "suction " << s;
            EXPECT_EQ(e.FieldCapacity(layer), WaterContentBySearch(e, layer, 3.45));
            // The bound of the limiter's margin: the suction at the last point.
            ASSERT_TRUE(e.SuctionFallsWithWaterContent(layer));
            EXPECT_EQ(lookup.LastSuction(), std::fabs(e.SuctionGrid[std::size_t(layer)].back()));
        }
    }
    // Without an index (no table, or one that does not fall throughout) nothing bounds it.
    EXPECT_EQ(SoilEntry::LayerLookup().LastSuction(), std::numeric_limits<double>::infinity());
    // Not a number stays not a number.
    SoilEntry loam(1);
    loam.ReadBlock(&log.Log(), blocks[0]);
    EXPECT_TRUE(std::isnan(loam.SuctionAtWaterContent(1, std::nan(""))));
    EXPECT_TRUE(std::isnan(loam.RelativeConductivity(1, std::nan(""), std::nan(""))));
    int segment = 7;
    EXPECT_TRUE(std::isnan(loam.LookupOf(1).SuctionAt(std::nan(""), segment)));
}
} // namespace
