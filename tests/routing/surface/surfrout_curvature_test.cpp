// Plan curvature of the surface routing: exact on quadratic surfaces (central differences are
// exact there), close to -b/r on a cone, and the filling of holes in row and column order.

#include "core/memory_handling.h"
#include "core/model/modelobject.h"
#include "core/process/transport.h"
#include "routing/surface/surfrout_curvature.h"
#include "tests/support/test_support.h"
#include "tests/support/tiny_domain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace surfrout;

namespace
{
constexpr double kNd = -9999;

// A grid of n x n cells of size c from z(x, y), x eastwards and y northwards (m) from the centre.
struct Surface
{
    Surface(int size, double cell, const std::function<double(double, double)>& z)
        : n(size), c(cell), owner(nullptr)
    {
        elevation = owner.matrix(1, n, n, n);
        curvature = owner.matrix(1, n, n, n);
        for (int r = 1; r <= n; ++r)
            for (int col = 1; col <= n; ++col)
                elevation[r][col] = z(X(col), Y(r));
    }
    ~Surface()
    {
        owner.FreeMatrix(elevation, 1, n, n);
        owner.FreeMatrix(curvature, 1, n, n);
    }
    double X(int col) const { return (col - (n + 1) / 2.0) * c; }
    double Y(int r) const { return ((n + 1) / 2.0 - r) * c; }
    void Compute() { ComputePlanCurvature(curvature, elevation, nullptr, 1, n, n, n, c, kNd); }
    int n;
    double c;
    memory_handling owner;
    Grid elevation = nullptr;
    Grid curvature = nullptr;
};
} // namespace

TEST(PlanCurvature, QuadraticSurfacesAreExact)
{
    struct Case
    {
        const char* name;
        double a, b, e, p, q;
    };
    for (const Case& k : {Case{"tilted elliptic paraboloid", 0.002, 0.0005, 0.0007, 0.3, -0.2},
                          Case{"saddle with cross term", -0.001, 0.0015, -0.0012, -0.05, 0.4},
                          Case{"tilted plane", 0, 0, 0, 0.1, 0.25}})
    {
        SCOPED_TRACE(k.name);
        Surface s(21, 5.0,
                  [&](double x, double y)
                  { return 100 + k.a * x * x + k.b * y * y + k.e * x * y + k.p * x + k.q * y; });
        s.Compute();
        for (int r = 2; r < s.n; ++r)
            for (int c = 2; c < s.n; ++c)
            {
                const double x = s.X(c), y = s.Y(r);
                const double zx = 2 * k.a * x + k.e * y + k.p;
                const double zy = 2 * k.b * y + k.e * x + k.q;
                const double expected =
                    (2 * k.a * zy * zy - 2 * k.e * zx * zy + 2 * k.b * zx * zx) /
                    (zx * zx + zy * zy);
                EXPECT_NEAR(s.curvature[r][c], expected, 1e-9 * std::fabs(expected) + 1e-15)
                    << r << "," << c;
            }
    }
}

TEST(PlanCurvature, ConeAndFilledBorder)
{
    const double b = 0.3;
    Surface s(61, 2.0, [&](double x, double y) { return 500 - b * std::hypot(x, y); });
    s.Compute();
    for (int r = 2; r < s.n; ++r)
        for (int c = 2; c < s.n; ++c)
        {
            const double rad = std::hypot(s.X(c), s.Y(r));
            if (rad < 10 * s.c)
                continue;
            EXPECT_NEAR(s.curvature[r][c], -b / rad, 0.01 * b / rad) << r << "," << c;
        }
    // The border is filled from the cells inside: a corner takes its one inner neighbour, and
    // the next border cell the mean of its inner neighbours and the filled corner.
    EXPECT_EQ(s.curvature[1][1], s.curvature[2][2]);
    EXPECT_DOUBLE_EQ(s.curvature[1][2],
                     (s.curvature[2][3] + s.curvature[2][2] + s.curvature[1][1]) / 3);
}

TEST(PlanCurvature, HolesAndMeanOfValidNeighbours)
{
    memory_handling owner(nullptr);
    Grid g = owner.matrix(1, 3, 3, 3);
    const double values[3][3] = {{kNd, 1, kNd}, {2, kNd, 4}, {kNd, 8, kNd}};
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c)
            g[r][c] = values[r - 1][c - 1];
    MeanOfValidNeighbours(g, 2, 2, 3, 3, kNd);
    EXPECT_EQ(g[2][2], (1 + 4 + 8 + 2) / 4.0);
    MeanOfValidNeighbours(g, 1, 1, 3, 3, kNd); // east 1, south-east 3.75, south 2
    EXPECT_EQ(g[1][1], (1 + 3.75 + 2) / 3);
    g[2][2] = g[1][2] = g[2][1] = kNd;
    MeanOfValidNeighbours(g, 1, 1, 3, 3, kNd);
    EXPECT_EQ(g[1][1], (1 + 3.75 + 2) / 3); // no valid neighbour: unchanged
    owner.FreeMatrix(g, 1, 3, 3);

    // A nodata elevation: its own curvature stays nodata, the cells around it are filled.
    Surface s(7, 10.0, [](double x, double y) { return 50 + 0.01 * x * x + 0.002 * x * y + y; });
    s.elevation[4][4] = kNd;
    s.Compute();
    EXPECT_EQ(s.curvature[4][4], kNd);
    for (int r = 3; r <= 5; ++r)
        for (int c = 3; c <= 5; ++c)
        {
            if (r != 4 || c != 4)
            {
                EXPECT_NE(s.curvature[r][c], kNd) << r << "," << c;
            }
        }
    // (3, 3) is filled first from (2, 2), (2, 3), (2, 4), (3, 2), (4, 2) (the others are holes).
    Surface t(7, 10.0, [](double x, double y) { return 50 + 0.01 * x * x + 0.002 * x * y + y; });
    t.Compute();
    EXPECT_DOUBLE_EQ(s.curvature[3][3], (t.curvature[2][4] + t.curvature[2][3] + t.curvature[2][2] +
                                         t.curvature[3][2] + t.curvature[4][2]) /
                                            5);
}

// The curvature over the real partition of the tiny domain at 1 to 4 processes: the first
// process computes every cell from the whole elevation model, the owners take their cells and
// the halo rows are exchanged, so every process holds what one process computes alone, also
// for the holes next to a band edge (the cells around the nodata elevation at (1, 1) and the
// nodata zone cell (4, 4)).
TEST(PlanCurvature, SameOnEveryPartition)
{
    CapturedLog log;
    TinyDomain d(&log.Log());
    if (!d.Fits())
        GTEST_SKIP() << "layouts for at most 4 processes";
    const int n = d.Rows();
    auto elevation = [](int r, int c)
    { return r == 1 && c == 1 ? kNd : 10 + 0.3 * c * c + 0.2 * r * r - 0.1 * r * c + 0.05 * r; };
    memory_handling owner(nullptr);
    Grid whole = owner.matrix(1, n, n, n);
    Grid wholeZones = owner.matrix(1, n, n, n);
    Grid expected = owner.matrix(1, n, n, n);
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c)
        {
            whole[r][c] = elevation(r, c);
            wholeZones[r][c] = d.Owner(r, c) >= 0 ? 1 : kNd;
        }
    ComputePlanCurvature(expected, whole, wholeZones, 1, n, n, n, 100, kNd);

    const bool first = transport::Rank() == 0;
    Grid g = owner.matrix(d.HeldFirst(), d.HeldLast(), n, n);
    for (int r = d.HeldFirst(); r <= d.HeldLast(); ++r)
        for (int c = 1; c <= n; ++c)
            g[r][c] = kNd;
    if (first)
        ComputePlanCurvature(g, whole, d.ZoneGrid(), 1, n, n, n, 100, kNd);
    const int entry = d.Pool().FirstFreeEntry();
    d.Object().RegisterGrid(entry, "", g, nullptr, 1, "Plancurvature", 0, d.HeldFirst(),
                            d.HeldLast());
    MPIScatterGrid(d.Object(), entry);
    MPIExchangeGrid(d.Object(), entry);
    for (int r = d.HeldFirst(); r <= d.HeldLast(); ++r)
        for (int c = 1; c <= n; ++c)
            if (d.Owner(r, c) == transport::Rank() || (d.Owner(r, c) >= 0 && d.InHalo(r, c)))
            {
                EXPECT_EQ(g[r][c], expected[r][c]) << r << "," << c;
            }
    EXPECT_NE(expected[2][2], kNd); // filled next to the hole
    d.Object().ReleaseGrid(entry);
    for (Grid x : {whole, wholeZones, expected, g})
        owner.FreeMatrix(x, 0, 0, 0);
}
