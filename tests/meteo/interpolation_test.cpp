#include "meteo/interpolation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace interp;

namespace
{
// Four stations at the centres of the corner cells of a 4 x 4 grid of 100 m cells with its
// lower left corner at (0, 0): cell centres at 50, 150, 250, 350.
//   S1 (50, 350) upper left     S2 (350, 350) upper right
//   S3 (50, 50)  lower left     S4 (350, 50)  lower right
struct Fixture
{
    std::vector<double> x{0, 50, 350, 50, 350};
    std::vector<double> y{0, 350, 350, 50, 50};
    std::vector<double> z{0, 500, 500, 500, 500};
    std::vector<double> v{0, 10, 20, 30, 40};
    std::vector<double> w = std::vector<double>(5, 0.0);

    Stations Set(double nodata = 9999) const
    {
        return Stations{4, x.data(), y.data(), z.data(), v.data(), nodata};
    }
};

IdwSettings Idw(double weight, double maxDistance)
{
    return IdwSettings{weight, IdwMode(weight), maxDistance};
}

constexpr double kMissing = -10000; // -nodata - 1 with nodata 9999

struct PointCase
{
    std::string what;
    double expected;
    double (*method)(Fixture&);
};

TEST(PointMethods, HandWorkedValuesOnTheFourByFourFixture)
{
    const std::vector<PointCase> cases = {
        // Weight 2 (squared distances, maxDistance stored squared): S1 lies on the point and
        // weighs 1; S2 and S3 at 300 m weigh 1/90000, S4 at 300 sqrt 2 m 1/180000.
        {"idw 2, station on the cell", 1800140.0 / 180005.0,
         [](Fixture& f) { return IdwAtPoint(f.Set(), Idw(2, 1e12), f.w.data(), 50, 350); }},
        {"idw 2, grid centre (all equidistant)", 25.0,
         [](Fixture& f) { return IdwAtPoint(f.Set(), Idw(2, 1e12), f.w.data(), 200, 200); }},
        // Weight 1 on the upper row at x = 150: S1 at 100 m, S2 at 200 m, S3 at
        // sqrt(100^2 + 300^2), S4 at sqrt(200^2 + 300^2); maxDistance 250 m excludes S3, S4.
        {"idw 1, distance limit in metres", (10.0 / 100 + 20.0 / 200) / (1.0 / 100 + 1.0 / 200),
         [](Fixture& f) { return IdwAtPoint(f.Set(), Idw(1, 250), f.w.data(), 150, 350); }},
        // Weight 1.5 compares the unsquared distance: 250 m keeps S1 (100) and S2 (200).
        {"idw 1.5",
         (10.0 * std::pow(100, -1.5) + 20.0 * std::pow(200, -1.5)) /
             (std::pow(100, -1.5) + std::pow(200, -1.5)),
         [](Fixture& f) { return IdwAtPoint(f.Set(), Idw(1.5, 250), f.w.data(), 150, 350); }},
        {"idw, every station beyond the limit", kMissing,
         [](Fixture& f) { return IdwAtPoint(f.Set(), Idw(2, 99.0 * 99.0), f.w.data(), 200, 200); }},
        {"idw, station on the point outside a limit below 1 (weight 2)", kMissing,
         [](Fixture& f) { return IdwAtPoint(f.Set(), Idw(2, 0.5), f.w.data(), 50, 350); }},
        {"idw, missing stations take no part", 20.0,
         [](Fixture& f)
         {
             f.v[1] = f.v[3] = f.v[4] = -10000;
             return IdwAtPoint(f.Set(), Idw(2, 1e12), f.w.data(), 50, 50);
         }},
        // On the plane shrunk by 0.5 along x, from (200, 350): S1, S2 at 75 m, S3, S4 at
        // sqrt(75^2 + 300^2): squared distances 5625 and 95625, the upper row weighs 17 times
        // more than the lower row (isotropic: 5 times).
        {"anisotropic idw, ratio 0.5", (17.0 * (10 + 20) + 1.0 * (30 + 40)) / (2 * 17.0 + 2),
         [](Fixture& f)
         { return AnisotropicIdwAtPoint(f.Set(), Idw(2, 1e12), 0.5, f.w.data(), 200, 350); }},
        {"thiessen, nearest", 30.0,
         [](Fixture& f) { return ThiessenAtPoint(f.Set(), f.w.data(), 150, 150); }},
        {"thiessen, two at equal distance: the later wins", 20.0,
         [](Fixture& f) { return ThiessenAtPoint(f.Set(), f.w.data(), 200, 350); }},
        {"thiessen, four at equal distance: the last wins", 40.0,
         [](Fixture& f) { return ThiessenAtPoint(f.Set(), f.w.data(), 200, 200); }},
        {"thiessen, no valid station", kMissing,
         [](Fixture& f)
         {
             f.v = {0, -10000, -10000, -10000, -10000};
             return ThiessenAtPoint(f.Set(), f.w.data(), 200, 200);
         }},
        {"thiessen lapse, equal distance: the first wins", 10.0 + 500 * -0.0065,
         [](Fixture& f)
         { return ThiessenLapseAtPoint(f.Set(), 200, 350, 1000, -0.0065, -9999, -9999, false); }},
        // Station at 500 m with 10, point at 1500 m, inversion at 1000 m.
        {"thiessen lapse, through the inversion", 7.75,
         [](Fixture& f)
         { return ThiessenLapseAtPoint(f.Set(), 60, 340, 1500, -0.0065, 1000, 0.002, false); }},
        {"thiessen lapse, station above, point below the inversion",
         10.0 + (1000 - 1500) * 0.002 + (800 - 1000) * -0.0065,
         [](Fixture& f)
         {
             f.z[1] = 1500;
             return ThiessenLapseAtPoint(f.Set(), 60, 340, 800, -0.0065, 1000, 0.002, false);
         }},
        {"thiessen lapse, both above the inversion", 10.0 + 300 * 0.002,
         [](Fixture& f)
         {
             f.z[1] = 1200;
             return ThiessenLapseAtPoint(f.Set(), 60, 340, 1500, -0.0065, 1000, 0.002, false);
         }},
        {"thiessen lapse, precipitation 0 stays 0", 0.0,
         [](Fixture& f)
         {
             f.v[1] = 0;
             return ThiessenLapseAtPoint(f.Set(), 60, 340, 1500, -0.0065, 1000, 0.002, true);
         }},
        {"bilinear, four corners the same station", 20.0,
         [](Fixture& f)
         {
             const int c[5] = {0, 2, 2, 2, 2};
             return BilinearAtPoint(f.Set(), c, Idw(2, 1e12), 1, f.w.data(), 50, 50);
         }},
        // S4 missing: corner 4 counts as not found; the idw of S1..S3, all three at the
        // same distance from the centre.
        {"bilinear, an invalid corner falls back to the idw", 20.0,
         [](Fixture& f)
         {
             f.v[4] = -10000;
             const int c[5] = {0, 2, 1, 3, 4};
             return BilinearAtPoint(f.Set(), c, Idw(2, 1e12), 1, f.w.data(), 200, 200);
         }},
    };
    for (const PointCase& c : cases)
    {
        Fixture f;
        EXPECT_NEAR(c.method(f), c.expected, 1e-9) << c.what;
    }
}

TEST(PointMethods, BilinearReproducesAPlaneOverEveryCell)
{
    Fixture f;
    auto plane = [](double x, double y) { return 1 + 0.01 * x + 0.02 * y; };
    for (int k = 1; k <= 4; ++k)
        f.v[static_cast<std::size_t>(k)] =
            plane(f.x[static_cast<std::size_t>(k)], f.y[static_cast<std::size_t>(k)]);
    const int corners[5] = {0, 2, 1, 3, 4};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
        {
            const double x = 50 + 100 * c, y = 50 + 100 * r;
            EXPECT_NEAR(BilinearAtPoint(f.Set(), corners, Idw(2, 1e12), 1, f.w.data(), x, y),
                        plane(x, y), 1e-12)
                << x << " " << y;
        }
}

TEST(PointMethods, RegressionRangesAndTrend)
{
    Regression g;
    g.a[1] = 11, g.a[2] = 12, g.a[3] = 20;
    g.b[1] = -0.005, g.b[2] = -0.006, g.b[3] = -0.01;
    g.lower = 400, g.upper = 1500;
    g.trendIntercept = -10000; // no trend
    EXPECT_DOUBLE_EQ(RegressionAtPoint(g, 9999, -9999, 0, 0, 300), 11 - 1.5);
    EXPECT_DOUBLE_EQ(RegressionAtPoint(g, 9999, -9999, 0, 0, 400), 12 - 2.4); // at L: middle
    EXPECT_DOUBLE_EQ(RegressionAtPoint(g, 9999, -9999, 0, 0, 1500), 12 - 9);  // at U: middle
    EXPECT_DOUBLE_EQ(RegressionAtPoint(g, 9999, -9999, 0, 0, 2000), 20 - 20);
    // Trend T = 5 + 0.001 x + 0.002 y carries the lowest range's intercept.
    g.trendIntercept = 5, g.trendX = 0.001, g.trendY = 0.002;
    const double t = 5 + 0.001 * 1000 + 0.002 * 2000;
    EXPECT_DOUBLE_EQ(RegressionAtPoint(g, 9999, -9999, 1000, 2000, 300), t - 1.5);
    EXPECT_DOUBLE_EQ(RegressionAtPoint(g, 9999, -9999, 1000, 2000, 1000), t - 11 + 12 - 6);
    EXPECT_DOUBLE_EQ(RegressionAtPoint(g, 9999, -9999, 1000, 2000, 2000), t - 11 + 20 - 20);
    // A point without coordinates (model nodata) gets the elevation lines alone.
    EXPECT_DOUBLE_EQ(RegressionAtPoint(g, 9999, -9999, -9999, -9999, 2000), 0.0);
    g.a[1] = -10000;
    EXPECT_DOUBLE_EQ(RegressionAtPoint(g, 9999, -9999, 0, 0, 300), kMissing);
}

// Stations for the regression: altitudes z, values v, spread over a plane.
struct RegressionCase
{
    std::vector<double> x, y, z, v;
    Stations Set() const
    {
        return Stations{
            static_cast<int>(z.size()) - 1, x.data(), y.data(), z.data(), v.data(), 9999};
    }
};

RegressionCase FourStations(double v4)
{
    return RegressionCase{
        {0, 0, 1000, 0, 1000}, {0, 0, 0, 1000, 1000}, {0, 200, 400, 1200, 1600}, {0, 10, 9, 4, v4}};
}

TEST(StationRegression, ParallelLinesBreakAtTheLowerInversion)
{
    const RegressionSettings rs{800, 1500, 100, 0, 50, -9999};
    const Regression g = CalcStationRegression(FourStations(2).Set(), rs);
    EXPECT_DOUBLE_EQ(g.upper, 800);
    EXPECT_DOUBLE_EQ(g.lower, 0);
    EXPECT_NEAR(g.a[1], 11, 1e-12);
    EXPECT_NEAR(g.b[1], 0, 1e-12);
    EXPECT_NEAR(g.a[2], 11, 1e-12);
    EXPECT_NEAR(g.b[2], -0.005, 1e-12);
    EXPECT_NEAR(g.a[3], 10, 1e-12);
    EXPECT_NEAR(g.b[3], -0.005, 1e-12);
}

TEST(StationRegression, CrossingLinesBreakWhereTheyMeet)
{
    const RegressionSettings rs{800, 1500, 100, 0, 50, -9999};
    const Regression g = CalcStationRegression(FourStations(0).Set(), rs);
    EXPECT_NEAR(g.upper, 1000, 1e-9);
    EXPECT_DOUBLE_EQ(g.lower, 0);
    EXPECT_NEAR(g.a[3], 16, 1e-9);
    EXPECT_NEAR(g.b[3], -0.01, 1e-12);
    EXPECT_NEAR(g.a[2], 11, 1e-12);
    EXPECT_NEAR(g.b[2], -0.005, 1e-12);
    // With a fixed lapse rate above the break the profile keeps its value at the break.
    const RegressionSettings fixed{800, 1500, 100, 0, 50, -0.0065};
    const Regression h = CalcStationRegression(FourStations(0).Set(), fixed);
    const double atBreak = 16 - 0.01 * 1000;
    EXPECT_NEAR(h.a[3] + h.b[3] * 1000, atBreak, 1e-9);
    EXPECT_NEAR(RegressionAtPoint(h, 9999, -9999, -9999, -9999, 1400), atBreak - 0.0065 * 400,
                1e-9);
}

TEST(StationRegression, TwoStationsAcrossTheInversionShareBothGroups)
{
    RegressionCase c{{0, 0, 100}, {0, 0, 0}, {0, 790, 810}, {0, 6, 4}};
    // Within the cluster range both collapse to the mean: a constant profile.
    Regression g = CalcStationRegression(c.Set(), RegressionSettings{800, 1500, 100, 0, 50, -9999});
    for (double z : {0.0, 800.0, 3000.0})
        EXPECT_NEAR(RegressionAtPoint(g, 9999, -9999, -9999, -9999, z), 5, 1e-12) << z;
    // A narrower cluster range: the line through both stations.
    g = CalcStationRegression(c.Set(), RegressionSettings{800, 1500, 100, 0, 10, -9999});
    for (double z : {0.0, 790.0, 810.0, 1200.0})
        EXPECT_NEAR(RegressionAtPoint(g, 9999, -9999, -9999, -9999, z), 6 - (z - 790) * 0.1, 1e-9)
            << z;
}

TEST(StationRegression, TrendOfTheResidualsAndItsDegenerateCases)
{
    // Five stations at one side of the break, values 20 - 0.01 z + 0.003 x - 0.002 y: the
    // elevation line takes the altitude part, the trend the plane.
    // The altitudes are uncorrelated with x and y, so the line and the trend separate exactly.
    RegressionCase c{
        {0, 0, 1000, 0, 1000, 500}, {0, 0, 0, 1000, 1000, 500}, {0, 100, 100, 100, 100, 300}, {0}};
    for (std::size_t k = 1; k < c.z.size(); ++k)
        c.v.push_back(20 - 0.01 * c.z[k] + 0.003 * c.x[k] - 0.002 * c.y[k]);
    const Regression g =
        CalcStationRegression(c.Set(), RegressionSettings{800, 1500, 100, 0, 0, -9999});
    ASSERT_GT(g.trendIntercept, -9999);
    for (std::size_t k = 1; k < c.z.size(); ++k)
        EXPECT_NEAR(RegressionAtPoint(g, 9999, -9999, c.x[k], c.y[k], c.z[k]), c.v[k], 1e-6) << k;

    // Four stations on one straight line: singular normal equations, no trend (not NaN).
    RegressionCase line{
        {0, 0, 100, 200, 300}, {0, 0, 100, 200, 300}, {0, 100, 300, 200, 400}, {0, 5, 3, 6, 1}};
    const Regression h =
        CalcStationRegression(line.Set(), RegressionSettings{800, 1500, 100, 0, 0, -9999});
    EXPECT_DOUBLE_EQ(h.trendIntercept, kMissing);
    EXPECT_TRUE(std::isfinite(RegressionAtPoint(h, 9999, -9999, 50, 50, 150)));

    // Three valid stations: no trend. No valid station: no result anywhere.
    line.v[4] = -10000;
    EXPECT_DOUBLE_EQ(
        CalcStationRegression(line.Set(), RegressionSettings{800, 1500, 100, 0, 0, -9999})
            .trendIntercept,
        kMissing);
    line.v = {0, -10000, -10000, -10000, -10000};
    const Regression none =
        CalcStationRegression(line.Set(), RegressionSettings{800, 1500, 100, 0, 0, -9999});
    EXPECT_DOUBLE_EQ(RegressionAtPoint(none, 9999, -9999, 0, 0, 100), kMissing);
}

TEST(StationGeometry, RotationAboutTheOrigin)
{
    double xr = 0, yr = 0, rho = 0;
    RotatePoint(1001, 2001, 1000, 2000, std::atan(1.0), xr, yr, &rho);
    EXPECT_NEAR(xr, 1000 + std::sqrt(2.0), 1e-9);
    EXPECT_NEAR(yr, 2000, 1e-9);
    EXPECT_NEAR(rho, std::sqrt(2.0), 1e-12);
    const double p[4] = {0, 2, 0, 1}, q[4] = {0, 1, 3, 2}, s[4] = {0, 1, 1, 1};
    EXPECT_DOUBLE_EQ(Determinant3(p, q, s), 2 * (3 - 2) - 0 + 1 * (1 - 3));
}
} // namespace
