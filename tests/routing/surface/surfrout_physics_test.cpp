// The per-cell physics of the surface routing: flow direction, weights, outflow and roughness,
// checked against hand-worked shares, the closed form of the Manning-Strickler outflow, an
// independent numpy reference (tests/routing/data/surfrout_reference.py) and gdaldem.

#include "routing/surface/surfrout_physics.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <vector>

using namespace surfrout;

namespace
{
constexpr double kCell = 10.0; // m

// The window of an interior cell on the surface z(dr, dc) (dr southwards, dc eastwards), every
// neighbour inside the zones, heads 0.
CellWindow WindowOf(const std::function<double(int, int)>& z, bool interior = true)
{
    CellWindow w;
    w.z = z(0, 0);
    w.level = w.z;
    w.interior = interior;
    for (std::size_t x = 1; x <= 8; ++x)
    {
        w.zn[x] = z(kRowOffset[x], kColumnOffset[x]);
        w.inDomain[x] = w.zonePositive[x] = w.zoneValid[x] = true;
    }
    return w;
}

// Every neighbour lower than the cell (a cone around a peak): no weight is removed as uphill.
CellWindow Peak()
{
    return WindowOf([](int dr, int dc) { return dr == 0 && dc == 0 ? 10.0 : 9.0; });
}
} // namespace

TEST(SurfaceRoutingDirection, HandWorkedCells)
{
    {
        SCOPED_TRACE("flat plane: the azimuth from the zero gradient, slope 0, no outflow");
        CellWindow w = WindowOf([](int, int) { return 5.0; });
        const FlowDirection d = ComputeDirection(w, kCell);
        EXPECT_EQ(d.cellClass, kInteriorCell);
        EXPECT_EQ(d.slope, 0.0);
        EXPECT_EQ(d.azimuth, 0.0);
        int cls = d.cellClass;
        Neighbours weights{};
        EXPECT_EQ(ComputeWeights(w, 1, -1, cls, d.slope, d.azimuth, weights), 0);
        for (double v : weights)
            EXPECT_EQ(v, 0.0);
    }
    {
        SCOPED_TRACE("first row of a plane falling north: never drains northwards");
        CellWindow w = WindowOf([](int dr, int) { return 100 + 0.5 * dr; }, false);
        for (std::size_t x : {1, 2, 8})
            w.inDomain[x] = w.zonePositive[x] = w.zoneValid[x] = false;
        const FlowDirection d = ComputeDirection(w, kCell);
        EXPECT_EQ(d.cellClass, kOtherCell);
        // East and west tie at 0: the gradient with the mirrored northern level, 0.05 m/m.
        EXPECT_NEAR(d.slope, std::atan(0.05) * kDegreesPerRadian, 1e-12);
        EXPECT_EQ(d.azimuth, 0.0);
        int cls = d.cellClass;
        Neighbours weights{};
        EXPECT_EQ(ComputeWeights(w, 1, -1, cls, d.slope, d.azimuth, weights), 0);
        for (double v : weights)
            EXPECT_EQ(v, 0.0);
    }
    {
        SCOPED_TRACE("river cell");
        CellWindow w = Peak();
        w.river = true;
        EXPECT_EQ(ComputeDirection(w, kCell).cellClass, kRiverCell);
    }
}

TEST(SurfaceRoutingWeights, SharesOfTheMainDirection)
{
    struct Case
    {
        const char* name;
        int method;
        double azimuth;
        double curvature;
        int raised; // neighbour raised above the cell (0: none)
        int code;
        Neighbours expected;
    };
    const double r2 = 1 / (1 + std::sqrt(2.0));
    const double side = (1 - r2) / 2;
    // 10 degrees: m = cos 10, p = cos 35 m, q = sin 35 m over their sum (hand-worked).
    const double m = std::cos(10 * kRadiansPerDegree);
    const double p = std::cos(35 * kRadiansPerDegree) * m;
    const double q = std::sin(35 * kRadiansPerDegree) * m;
    const std::vector<Case> cases = {
        {"45 degrees", 1, 45, 0, 0, 2, {0, side, r2, side, 0, 0, 0, 0, 0}},
        {"45 degrees, positive curvature", 1, 45, 0.01, 0, 2, {0, 0, 1, 0, 0, 0, 0, 0, 0}},
        {"10 degrees", 1, 10, -0.01, 0, 1, {0, 0.4179, 0.2397, 0, 0, 0, 0, 0, 0.3424}},
        {"350 degrees", 1, 350, 0, 0, 1, {0, 0.4179, 0.3424, 0, 0, 0, 0, 0, 0.2397}},
        {"10 degrees, method 3", 3, 10, 0, 0, 1, {0, 0.4179, 0.2397, 0, 0, 0, 0, 0, 0.3424}},
        {"north-west uphill removed",
         1,
         10,
         0,
         8,
         1,
         {0, m / (m + q), q / (m + q), 0, 0, 0, 0, 0, 0}},
        {"method 2 single", 2, 10, 0, 0, 1, {0, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"method 4 single", 4, 100, 0, 0, 3, {0, 0, 0, 1, 0, 0, 0, 0, 0}},
        {"method 5 single", 5, 350, 0, 0, 1, {0, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"method 6 single", 6, 200, 0, 0, 5, {0, 0, 0, 0, 0, 1, 0, 0, 0}},
    };
    (void)p;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CellWindow w = Peak();
        if (c.raised)
            w.zn[static_cast<std::size_t>(c.raised)] = 11;
        int cls = kInteriorCell;
        Neighbours weights{};
        EXPECT_EQ(ComputeWeights(w, c.method, c.curvature, cls, 0.1, c.azimuth, weights), c.code);
        EXPECT_EQ(cls, kInteriorCell);
        for (std::size_t x = 1; x <= 8; ++x)
            EXPECT_NEAR(weights[x], c.expected[x], 5e-5) << "direction " << x;
    }
}

TEST(SurfaceRoutingWeights, PitAndDropShares)
{
    {
        SCOPED_TRACE("pit: no outflow");
        CellWindow w = WindowOf([](int dr, int dc) { return dr == 0 && dc == 0 ? 1.0 : 2.0; });
        const FlowDirection d = ComputeDirection(w, kCell);
        EXPECT_LT(d.slope, 0);
        int cls = d.cellClass;
        Neighbours weights{};
        EXPECT_EQ(ComputeWeights(w, 1, 0, cls, d.slope, d.azimuth, weights), 0);
        EXPECT_EQ(cls, kOtherCell);
        for (double v : weights)
            EXPECT_EQ(v, 0.0);
        Neighbours v{}, q{};
        OutflowSettings s;
        s.cellsize = kCell;
        EXPECT_EQ(ComputeOutflow(w, 0.05, cls, weights, 0.9, s, RoughnessParameters{}, v, q), 0);
    }
    // Class 3: east drops 1 m, south-east 2 m (2 / 1.4142135 by distance), north 0.5 m.
    CellWindow w = WindowOf(
        [](int dr, int dc)
        {
            if (dr == 0 && dc == 0)
                return 10.0;
            if (dr == 0 && dc == 1)
                return 9.0;
            if (dr == 1 && dc == 1)
                return 8.0;
            if (dr == -1 && dc == 0)
                return 9.5;
            return 10.0;
        },
        false);
    const double se = 2 / kDiagonal;
    const double sum = 1 + se + 0.5;
    struct Case
    {
        int method;
        Neighbours expected;
    };
    for (const Case& c : {Case{1, {0, 0.5 / sum, 0, 1 / sum, se / sum, 0, 0, 0, 0}},
                          Case{2, {0, 0, 0, 0, 1, 0, 0, 0, 0}}})
    {
        SCOPED_TRACE(c.method);
        int cls = kOtherCell;
        Neighbours weights{};
        EXPECT_EQ(ComputeWeights(w, c.method, 0, cls, 0.2, 90, weights), 4);
        for (std::size_t x = 1; x <= 8; ++x)
            EXPECT_NEAR(weights[x], c.expected[x], 1e-12) << "direction " << x;
    }
    Neighbours a{}, b{};
    a = {0, 0.5, 0.5, 0, 0, 0, 0, 0, 0};
    b = {0, 0.505, 0.48, 0.015, 0, 0, 0, 0, 0};
    EXPECT_EQ(UnchangedWeights(a, b), 6);
}

namespace
{
// A Manning-Strickler case: one direction (east or south-east) with weight 1, type 3.
struct OutflowCase
{
    const char* name;
    int direction;
    double head;
    double drop; // ground drop to the neighbour, m
};

OutflowSettings Settings(int method)
{
    OutflowSettings s;
    s.method = method;
    s.cellsize = kCell;
    s.maxSubStep = 60;
    s.minSubStep = 1;
    s.velocitySteps = 200;
    s.velocityError = 1e-9;
    return s;
}
} // namespace

TEST(SurfaceRoutingOutflow, ManningStricklerBranches)
{
    const std::vector<OutflowCase> cases = {
        {"friction-bound, shallow", 3, 0.002, 0.5},
        {"volume-bound", 3, 0.05, 1.0},
        {"drop-bound (neighbour ground above)", 3, 0.05, -0.035},
        {"friction-bound, gentle", 3, 0.01, 0.05},
        {"diagonal", 4, 0.02, 0.3},
        {"too shallow: no flow", 3, 1e-5, 0.5}};
    RoughnessParameters p; // type 3, k_ST 10
    for (const OutflowCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CellWindow w = WindowOf([&](int, int) { return 100.0; }, false);
        w.zn[static_cast<std::size_t>(c.direction)] = 100 - c.drop;
        Neighbours weights{};
        weights[static_cast<std::size_t>(c.direction)] = 1;
        Neighbours v{}, q{};
        const OutflowSettings s = Settings(2);
        const double total = ComputeOutflow(w, c.head, kOtherCell, weights, 0.9, s, p, v, q);
        const double u = c.direction % 2 == 0 ? kDiagonal * kCell : kCell;
        const double f = c.head + c.drop;
        const double area = kCell * kCell;
        const double qv = area * c.head / s.maxSubStep;
        const double qf = 2 * area * f / s.maxSubStep;
        const double friction = p.kST * std::pow(c.head, 5.0 / 3) * std::sqrt(f / u) * u;
        // Below 0.1 mm of flow depth nothing flows.
        const double expected = c.head < 1e-4 ? 0.0 : std::min({qv, qf, friction});
        EXPECT_NEAR(q[static_cast<std::size_t>(c.direction)], expected, 1e-4 * expected + 1e-12);
        EXPECT_EQ(total, q[static_cast<std::size_t>(c.direction)]);
    }
}

TEST(SurfaceRoutingOutflow, VolumeLimitAndMethods)
{
    // Two directions sharing the water of a cell: rho scales both to the level-difference bound
    // Q_F of the last direction (south, whose ground lies 8 mm above the cell's).
    CellWindow w = WindowOf([](int, int) { return 100.0; }, false);
    w.zn[3] = 99.999;  // east
    w.zn[5] = 100.008; // south
    Neighbours weights{0, 0, 0, 0.5, 0, 0.5, 0, 0, 0};
    const OutflowSettings s = Settings(1);
    const double h = 0.01;
    Neighbours v{}, q{};
    RoughnessParameters p;
    p.kST = 1000; // a smooth surface: both directions at their volume bound c^2 w h / dt
    const double total = ComputeOutflow(w, h, kOtherCell, weights, 0.9, s, p, v, q);
    const double eachVolume = kCell * kCell * 0.5 * h / s.maxSubStep;
    const double qfSouth = 2 * kCell * kCell * 0.5 * (h - 0.008) / s.maxSubStep;
    const double qfEast = 2 * kCell * kCell * 0.5 * (0.001 + h) / s.maxSubStep;
    const double east = std::min(eachVolume, qfEast);
    const double south = std::min(eachVolume, qfSouth);
    const double rho = std::min(qfSouth, kCell * kCell * h / s.maxSubStep) / (east + south);
    ASSERT_LT(rho, 1.0);
    // Within the convergence of the velocity iteration.
    EXPECT_NEAR(q[3], east * rho, 1e-6 * east);
    EXPECT_NEAR(q[5], south * rho, 1e-6 * south);
    EXPECT_NEAR(total, qfSouth, 1e-6 * qfSouth);

    // Method 5: v = min(u / (20 dt_min), 10 h^0.66667 sqrt(S)), q = v u h.
    OutflowSettings s5 = Settings(5);
    Neighbours v5{}, q5{};
    Neighbours one{0, 0, 0, 0, 0, 1, 0, 0, 0};
    CellWindow w5 = WindowOf([](int, int) { return 100.0; }, false);
    w5.zn[5] = 90.0;
    ComputeOutflow(w5, h, kOtherCell, one, 0.9, s5, p, v5, q5);
    const double v5expected = std::min(kCell / (20 * s5.minSubStep),
                                       10 * std::pow(h, 0.66667) * std::sqrt((10 + h) / kCell));
    EXPECT_NEAR(v5[5], v5expected, 1e-12);
    EXPECT_NEAR(q5[5], v5expected * kCell * h, 1e-12);

    // A concentration factor of 2 above the critical shear stress: the depth of the narrowed
    // flow is Q / v / u x 2 and the outflow v u d / 2; with the velocity at its fixed point
    // v = d^0.66667 k r the outflow is Q while the narrowed depth stays below 2 h.
    OutflowSettings sc = Settings(2);
    sc.concentrationFactor = 2;
    Neighbours vc{}, qc{};
    RoughnessParameters pc; // k_ST 10
    CellWindow wc = WindowOf([](int, int) { return 100.0; }, false);
    wc.zn[5] = 99.0;
    const double hc = 0.05;
    ComputeOutflow(wc, hc, kOtherCell, one, 0.0, sc, pc, vc, qc);
    const double flow = kCell * kCell * hc / sc.maxSubStep; // volume-bound
    const double r = std::sqrt((1 + hc) / kCell);
    // Fixed point: v = (2 Q / (v u))^0.66667 k r.
    double vfix = 1;
    for (int n = 0; n < 500; ++n)
        vfix = std::pow(2 * flow / vfix / kCell, 0.66667) * 10 * r;
    EXPECT_NEAR(vc[5], vfix, 1e-6);
    EXPECT_NEAR(qc[5], flow, 1e-6 * flow);
}

TEST(SurfaceRoutingRoughness, TypesAgainstReference)
{
    RoughnessParameters p;
    p.type = 3;
    p.kST = 17.5;
    EXPECT_NEAR(Roughness(p, 0.3, 0.02, 0.1), 17.5, 1e-12);
    p.type = 2;
    p.stemDiameter = 0.0009; // thinner than 1 mm: no stems
    EXPECT_NEAR(Roughness(p, 0.3, 0.02, 0.1), 17.5, 1e-12);
    p.stemDiameter = 0.004;
    p.minDepth = 0.05; // shallower than the crop depth: no stems
    EXPECT_NEAR(Roughness(p, 0.3, 0.02, 0.1), 17.5, 1e-12);

    // Types 1 and 2 over a table of flows, against the numpy reference.
    struct Case
    {
        int type;
        double v, d, dp, ax, ay;
    };
    std::vector<Case> cases;
    for (double v : {0.02, 0.15, 0.6})
        for (double d : {0.003, 0.02, 0.12})
        {
            cases.push_back({1, v, d, 0, 0.3, 0.3});
            for (double dp : {0.002, 0.008})
                for (double ax : {0.125, 0.4})
                    cases.push_back({2, v, d, dp, ax, ax * 0.75});
        }
    TempDir dir;
    std::ostringstream text;
    text.precision(17);
    std::vector<RoughnessParameters> params;
    for (const Case& c : cases)
    {
        RoughnessParameters q;
        q.type = c.type;
        q.kST = 12;
        q.coeff1 = {3.5, 0.8, 0.3};
        q.coeff2 = {2.0, 0.5, 0.35};
        q.residualCover = 0.4;
        q.stemDiameter = c.dp;
        q.cropDistX = c.ax;
        q.cropDistY = c.ay;
        q.cWR = 1.1;
        q.minDepth = 0.001;
        q.errorA = 1e-4;
        q.stepsA = 30;
        params.push_back(q);
        text << q.type << ' ' << c.v << ' ' << c.d << ' ' << c.dp << ' ' << c.ax << ' ' << c.ay
             << ' ' << q.kST << " 3.5 0.8 0.3 2.0 0.5 0.35 " << q.residualCover << ' ' << 0.2 << ' '
             << q.cWR << ' ' << q.minDepth << ' ' << q.errorA << ' ' << q.stepsA << '\n';
    }
    WriteFile(dir.File("cases.txt"), text.str());
    std::istringstream reference(Capture("/usr/bin/python3 " TALVO_TEST_DATA
                                         "/routing/data/surfrout_reference.py roughness " +
                                         dir.File("cases.txt")));
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        double k = 0;
        ASSERT_TRUE(reference >> k) << "reference output ends at case " << i;
        SCOPED_TRACE(i);
        EXPECT_NEAR(Roughness(params[i], cases[i].v, cases[i].d, 0.2), k, 1e-9 * std::fabs(k));
    }
}

namespace
{
// A 200 x 200 terrain: noisy hills in the west half, a plateau and a ridge symmetric about its
// crest in the east half. Values on a 1/64 m grid so that the symmetric drops tie exactly.
std::vector<double> Terrain(int n)
{
    std::vector<double> z(static_cast<std::size_t>(n * n));
    unsigned state = 12345;
    auto noise = [&]()
    {
        state = state * 1103515245u + 12345u;
        return static_cast<double>((state >> 16) % 64) / 64.0;
    };
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
        {
            double v = 0;
            if (c < n / 2)
                v = 200 + 30 * std::sin(r / 9.0) * std::cos(c / 13.0) + 0.5 * noise();
            else if (r < n / 3)
                v = 250; // plateau
            else
                v = 300 - 0.75 * std::abs(c - 3 * n / 4) - 0.25 * r; // ridge along a column
            z[static_cast<std::size_t>(r * n + c)] = std::round(v * 64) / 64;
        }
    return z;
}
} // namespace

TEST(SurfaceRoutingDirection, GeneratedTerrainAgainstNumpyAndGdaldem)
{
    const int n = 200;
    const double cs = 25;
    const std::vector<double> z = Terrain(n);
    auto at = [&](int r, int c) { return z[static_cast<std::size_t>((r - 1) * n + (c - 1))]; };
    TempDir dir;
    {
        std::ofstream dem(dir.File("dem.txt"));
        std::ofstream asc(dir.File("dem.asc"));
        dem.precision(17);
        asc.precision(17);
        dem << n << ' ' << n << '\n';
        asc << "ncols " << n << "\nnrows " << n << "\nxllcorner 0\nyllcorner 0\ncellsize " << cs
            << "\nNODATA_value -9999\n";
        for (int r = 1; r <= n; ++r)
        {
            for (int c = 1; c <= n; ++c)
            {
                dem << at(r, c) << ' ';
                asc << at(r, c) << ' ';
            }
            dem << '\n';
            asc << '\n';
        }
    }
    std::istringstream reference(Capture("/usr/bin/python3 " TALVO_TEST_DATA
                                         "/routing/data/surfrout_reference.py direction " +
                                         dir.File("dem.txt") + " 25"));
    const std::string gdal = Capture("gdaldem aspect -alg ZevenbergenThorne -zero_for_flat -of "
                                     "AAIGrid -co SIGNIFICANT_DIGITS=17 -q " +
                                     dir.File("dem.asc") + " " + dir.File("aspect.asc") +
                                     " && cat " + dir.File("aspect.asc"));
    std::istringstream aspectText(gdal);
    // The header: keyword-value pairs up to the first number.
    while (aspectText >> std::ws && std::isalpha(aspectText.peek()))
    {
        std::string key, value;
        aspectText >> key >> value;
    }
    std::vector<double> aspect(static_cast<std::size_t>(n * n), -9999);
    for (double& a : aspect)
        aspectText >> a;
    ASSERT_TRUE(aspectText) << "gdaldem output unreadable";
    int ties = 0, mismatches = 0;
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c)
        {
            int rr = 0, cc = 0, cls = 0, code = 0;
            double s = 0, a = 0;
            ASSERT_TRUE(reference >> rr >> cc >> cls >> code >> s >> a);
            CellWindow w;
            w.z = w.level = at(r, c);
            w.interior = r > 1 && r < n && c > 1 && c < n;
            for (std::size_t x = 1; x <= 8; ++x)
            {
                const int nr = r + kRowOffset[x], nc = c + kColumnOffset[x];
                if (nr < 1 || nr > n || nc < 1 || nc > n)
                    continue;
                w.inDomain[x] = w.zonePositive[x] = w.zoneValid[x] = true;
                w.zn[x] = at(nr, nc);
            }
            const FlowDirection d = ComputeDirection(w, cs);
            int myClass = d.cellClass;
            Neighbours weights{};
            const int myCode = ComputeWeights(w, 1, -1, myClass, d.slope, d.azimuth, weights);
            const bool same = myClass == cls && myCode == code && std::fabs(d.slope - s) <= 1e-12 &&
                              std::fabs(d.azimuth - a) <= 1e-9;
            if (!same && ++mismatches <= 5)
                ADD_FAILURE() << "cell " << r << "," << c << ": class " << myClass << "/" << cls
                              << " code " << myCode << "/" << code << " S " << d.slope << "/" << s
                              << " A " << d.azimuth << "/" << a;
            // Tie cells of class 2 take the azimuth from the gradient, as gdaldem does.
            int top = 0;
            double best = -1e300;
            for (std::size_t x = 1; x <= 8; ++x)
            {
                const double sx = (w.level - w.zn[x]) / ((x % 2 == 0) ? 1.414 * cs : cs);
                if (sx > best)
                {
                    best = sx;
                    top = 0;
                }
                if (sx == best)
                    ++top;
            }
            if (d.cellClass == kInteriorCell && top >= 2)
            {
                ++ties;
                const double g = aspect[static_cast<std::size_t>((r - 1) * n + (c - 1))];
                double diff = std::fabs(d.azimuth - g);
                diff = std::min(diff, 360 - diff);
                EXPECT_LE(diff, 1e-4) << "tie cell " << r << "," << c;
            }
        }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(ties, 1000); // plateau and ridge crest
}

// Water is never created: whatever the weights (towards lower neighbours, as the weights give
// them), heads, drops and roughness, the outflows of a cell over the longest sub time step never
// exceed the water on it (methods 1 to 4), and the total is the sum of the directions.
TEST(SurfaceRoutingOutflow, NeverMoreThanTheCellHolds)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int n = 0; n < 400; ++n)
    {
        CellWindow w = WindowOf([&](int, int) { return 100 + unit(random) - 0.5; }, n % 2 == 0);
        Neighbours weights{};
        double sum = 0;
        for (std::size_t x = 1; x <= 8; ++x)
            if (w.zn[x] < w.z) // the weights share only to lower neighbours
                sum += weights[x] = unit(random) < 0.5 ? unit(random) : 0;
        if (sum == 0)
            continue;
        for (std::size_t x = 1; x <= 8; ++x)
            weights[x] /= sum;
        const double head = 0.2 * unit(random) * unit(random);
        OutflowSettings s = Settings(1 + n % 4);
        s.velocitySteps = 1 + n % 20;
        RoughnessParameters p;
        p.type = 1 + n % 3;
        p.kST = 5 + 40 * unit(random);
        p.stemDiameter = 0.01 * unit(random);
        p.stepsA = n % 10;
        p.errorA = 1e-4;
        Neighbours v{}, q{};
        const double total = ComputeOutflow(w, head, n % 2 == 0 ? kInteriorCell : kOtherCell,
                                            weights, 0.9, s, p, v, q);
        double directions = 0;
        for (std::size_t x = 1; x <= 8; ++x)
        {
            EXPECT_GE(q[x], 0.0);
            directions += q[x];
        }
        EXPECT_NEAR(total, directions, 1e-12 * (1 + total));
        EXPECT_LE(total * s.maxSubStep, kCell * kCell * head * (1 + 1e-12)) << "case " << n;
    }
}
