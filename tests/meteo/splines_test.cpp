// Cubic splines on station meshes: the one-dimensional spline against SciPy's natural cubic
// spline, the two-stage raster on axis-parallel and turned meshes (a linear field must come out
// exactly), bands of rows as processes hold them, gaps, and methods 7 and 8 of an input.

#include "meteo/splines.h"

#include "core/errors.h"
#include "core/process/transport.h"
#include "meteo/meteoint.h"
#include "tests/meteo/meteo_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>

namespace
{

// Nodes 1..6 (index 0 unused), uneven spacing.
const std::vector<double> kX{0, 0.0, 1.3, 2.0, 4.5, 5.1, 8.0};
const std::vector<double> kY{0, 1.0, -0.5, 2.2, 3.1, 0.4, 1.7};
const std::vector<double> kT{0.0, 0.7, 1.3, 3.3, 5.0, 7.9, 8.0};

// SciPy's natural CubicSpline through the nodes: second derivatives at the nodes, then the
// values at kT. Empty when python3-scipy is missing.
std::vector<double> SciPy()
{
    const std::string script = "import numpy as np\nfrom scipy.interpolate import CubicSpline\n"
                               "x = np.array([0.0, 1.3, 2.0, 4.5, 5.1, 8.0])\n"
                               "y = np.array([1.0, -0.5, 2.2, 3.1, 0.4, 1.7])\n"
                               "s = CubicSpline(x, y, bc_type='natural')\n"
                               "t = np.array([0.0, 0.7, 1.3, 3.3, 5.0, 7.9, 8.0])\n"
                               "print(' '.join('%.17g' % v for v in list(s(x, 2)) + list(s(t))))\n";
    const std::string out = Capture("/usr/bin/python3 -c \"" + script + "\" 2>/dev/null");
    std::istringstream in(out);
    std::vector<double> v;
    for (double d; in >> d;)
        v.push_back(d);
    return v;
}

TEST(Spline1D, EqualsSciPyNaturalCubicSplineAscendingAndDescending)
{
    const std::vector<double> ref = SciPy();
    if (ref.size() != 13)
        GTEST_SKIP() << "python3-scipy is not installed";
    std::vector<double> y2(8), u(8);
    spline::SecondDerivatives(kX.data(), kY.data(), 1, 6, y2.data(), spline::kNatural,
                              spline::kNatural, u.data());
    for (int i = 1; i <= 6; ++i)
        EXPECT_NEAR(y2[static_cast<std::size_t>(i)], ref[static_cast<std::size_t>(i - 1)], 1e-12)
            << i;
    int klo = 4, khi = 5; // any start: the search hunts from there
    for (std::size_t j = 0; j < kT.size(); ++j)
        EXPECT_NEAR(
            spline::Evaluate(kX.data(), kY.data(), klo, khi, y2.data(), kT[j], -9999, -9999, 6),
            ref[6 + j], 1e-12)
            << kT[j];
    // The same nodes in descending order (a mesh column from north to south).
    std::vector<double> xd(8), yd(8), y2d(8);
    for (int i = 1; i <= 6; ++i)
    {
        xd[static_cast<std::size_t>(i)] = kX[static_cast<std::size_t>(7 - i)];
        yd[static_cast<std::size_t>(i)] = kY[static_cast<std::size_t>(7 - i)];
    }
    spline::SecondDerivatives(xd.data(), yd.data(), 1, 6, y2d.data(), spline::kNatural,
                              spline::kNatural, u.data());
    for (int i = 1; i <= 6; ++i)
        EXPECT_NEAR(y2d[static_cast<std::size_t>(i)], ref[static_cast<std::size_t>(6 - i)], 1e-12)
            << i;
}

TEST(Spline1D, EndsGapsOneNodeAndEqualNodes)
{
    std::vector<double> y2(8), u(8);
    spline::SecondDerivatives(kX.data(), kY.data(), 1, 6, y2.data(), spline::kNatural,
                              spline::kNatural, u.data());
    int klo = 1, khi = 2;
    // No extrapolation beyond the ends.
    EXPECT_EQ(spline::Evaluate(kX.data(), kY.data(), klo, khi, y2.data(), -0.1, -9999, -77, 6),
              -77);
    EXPECT_EQ(spline::Evaluate(kX.data(), kY.data(), klo, khi, y2.data(), 8.1, -9999, -77, 6), -77);
    // An invalid value at one end of the interval.
    std::vector<double> y = kY;
    y[4] = -9999;
    EXPECT_EQ(spline::Evaluate(kX.data(), y.data(), klo, khi, y2.data(), 4.0, -9999, -77, 6), -77);
    EXPECT_NE(spline::Evaluate(kX.data(), y.data(), klo, khi, y2.data(), 1.0, -9999, -77, 6), -77);
    // One node: no curvature.
    y2[3] = 5;
    spline::SecondDerivatives(kX.data(), kY.data(), 3, 3, y2.data(), spline::kNatural,
                              spline::kNatural, u.data());
    EXPECT_EQ(y2[3], 0);
    // Two nodes at the same coordinate: the console message and code 82.
    std::vector<double> x = kX;
    x[3] = x[2];
    testing::internal::CaptureStdout();
    EXPECT_CODE(errc::SplineEqualNodes,
                spline::SecondDerivatives(x.data(), kY.data(), 1, 6, y2.data(), spline::kNatural,
                                          spline::kNatural, u.data()));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("The two input coordinates 1.3 (index 2) \nand 1.3 (index 3) for the "
                       "1-D-Splineevaluation are the same!\n"),
              std::string::npos)
        << out;
}

// A domain of n x n cells of 1 km with the origin at (0, 0); cell (r, c) lies at its lower-left
// corner ((c - 1) km, (n - r) km) turned by angle about the origin (the frame of the mesh).
struct Raster
{
    static constexpr int kN = 26;
    memory_handling owner{nullptr};
    Grid x = owner.matrix(1, kN, kN, kN);
    Grid y = owner.matrix(1, kN, kN, kN);
    Grid zone = owner.matrix(1, kN, kN, kN);
    StationMesh mesh;

    explicit Raster(double angle)
    {
        for (int r = 1; r <= kN; ++r)
            for (int c = 1; c <= kN; ++c)
            {
                const double px = 1000.0 * (c - 1), py = 1000.0 * (kN - r);
                x[r][c] = px * std::cos(angle) + py * std::sin(angle);
                y[r][c] = -px * std::sin(angle) + py * std::cos(angle);
                zone[r][c] = 1;
            }
        zone[1][1] = -9999;
    }
    ~Raster()
    {
        for (Grid g : {x, y, zone})
            owner.FreeMatrix(g, 1, kN, kN);
    }
    // An n x n mesh spacing m apart in the mesh frame (3 x 3, 10 km by default), south-west node
    // at (x0, y0); value(x, y) at the nodes.
    void Mesh(double x0, double y0, const std::function<double(double, double)>& value, int n = 3,
              double spacing = 10000)
    {
        mesh.meshRows = mesh.meshColumns = n;
        const std::size_t size = static_cast<std::size_t>(n * n);
        mesh.meshX.assign(size, 0);
        mesh.meshY.assign(size, 0);
        mesh.meshValues.assign(size, 0);
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c)
            {
                const std::size_t i = mesh.At(r, c);
                mesh.meshX[i] = x0 + spacing * (c - 1);
                mesh.meshY[i] = y0 + spacing * (n - r);
                mesh.meshValues[i] = value(mesh.meshX[i], mesh.meshY[i]);
            }
    }
    // The splines over rows first..last into a fresh grid (nodata elsewhere).
    std::vector<double> Run(int first, int last)
    {
        SplineGeometry g;
        g.mesh = &mesh;
        g.coordXGrid = x;
        g.coordYGrid = y;
        g.zoneGrid = zone;
        g.nrows = g.ncols = kN;
        g.firstRow = first;
        g.lastRow = last;
        g.cellsize = 1000;
        g.meanSpacingX = g.meanSpacingY = 10000;
        TSplines s(g);
        std::vector<double> y2;
        s.FitColumns(mesh.meshValues, y2);
        Grid target = owner.matrix(1, kN, kN, kN);
        for (int r = 1; r <= kN; ++r)
            for (int c = 1; c <= kN; ++c)
                target[r][c] = -1;
        s.EvaluateGrid(mesh.meshValues, y2, target);
        std::vector<double> out;
        for (int r = 1; r <= kN; ++r)
            for (int c = 1; c <= kN; ++c)
                out.push_back(target[r][c]);
        owner.FreeMatrix(target, 1, kN, kN);
        return out;
    }
    static double At(const std::vector<double>& v, int r, int c)
    {
        return v[static_cast<std::size_t>((r - 1) * kN + c - 1)];
    }
};

TEST(TSplines, LinearFieldOnAnAxisParallelMeshAndBandsOfRows)
{
    Raster raster(0);
    raster.Mesh(2000, 2000, [](double x, double) { return 1 + (x - 2000) / 10000; });
    const std::vector<double> all = raster.Run(1, Raster::kN);
    for (int r = 1; r <= Raster::kN; ++r)
        for (int c = 1; c <= Raster::kN; ++c)
        {
            const double x = 1000.0 * (c - 1), y = 1000.0 * (Raster::kN - r);
            const bool inside = x >= 2000 && x <= 22000 && y >= 2000 && y <= 22000;
            const double expected = inside ? 1 + (x - 2000) / 10000 : -9999;
            EXPECT_NEAR(Raster::At(all, r, c), expected, 1e-12) << r << " " << c;
        }
    // Bands of rows (as processes hold them) give the same cells.
    for (int split : {5, 13, 20})
    {
        const std::vector<double> upper = raster.Run(1, split),
                                  lower = raster.Run(split + 1, Raster::kN);
        for (int r = 1; r <= Raster::kN; ++r)
            for (int c = 1; c <= Raster::kN; ++c)
                EXPECT_EQ(Raster::At(r <= split ? upper : lower, r, c), Raster::At(all, r, c))
                    << split << ": " << r << " " << c;
    }
}

TEST(TSplines, TurnedMeshHoldsTheFieldAtTheRasterNodes)
{
    const double angle = 30 * std::acos(-1.0) / 180;
    Raster raster(angle);
    // A field linear in the unturned frame; in the mesh frame (x', y') it is linear as well.
    auto field = [](double x, double y) { return 3 + 0.0002 * x - 0.0001 * y; };
    auto unturn = [&](double xr, double yr, double& x, double& y)
    {
        x = xr * std::cos(angle) - yr * std::sin(angle);
        y = xr * std::sin(angle) + yr * std::cos(angle);
    };
    raster.Mesh(4000, 1000,
                [&](double xr, double yr)
                {
                    double x, y;
                    unturn(xr, yr, x, y);
                    return field(x, y);
                });
    const std::vector<double> v = raster.Run(1, Raster::kN);
    int inside = 0;
    for (int r = 1; r <= Raster::kN; ++r)
        for (int c = 1; c <= Raster::kN; ++c)
        {
            if (r == 1 && c == 1)
            {
                EXPECT_EQ(Raster::At(v, r, c), -9999); // no zone
                continue;
            }
            // The raster node of the cell: rows rounded to the nearest, columns down.
            const double xr = raster.x[r][c], yr = raster.y[r][c];
            const double nodeX = 4000 + 1000 * std::floor((xr - 4000) / 1000);
            const double nodeY = 1000 + 1000 * std::floor((yr - 1000) / 1000 + 0.4999);
            const bool in = nodeX >= 4000 && nodeX <= 24000 && nodeY >= 1000 && nodeY <= 21000;
            double x, y;
            unturn(nodeX, nodeY, x, y);
            if (in)
            {
                ++inside;
                EXPECT_NEAR(Raster::At(v, r, c), field(x, y), 1e-9) << r << " " << c;
            }
            else
                EXPECT_EQ(Raster::At(v, r, c), -9999) << r << " " << c;
        }
    EXPECT_GT(inside, 200);
}

TEST(TSplines, MissingMidColumnValueLeavesAGap)
{
    // 5 x 5 mesh 5 km apart from (2, 2) km; the centre station is missing. Its column splits into
    // a northern and a southern run: between them (7 km < y < 17 km) the column has no value,
    // and the row splines there join only the two western and the two eastern columns.
    Raster raster(0);
    auto field = [](double x, double y) { return 1 + (x - 2000) / 10000 + y / 50000; };
    raster.Mesh(2000, 2000, field, 5, 5000);
    raster.mesh.meshValues[raster.mesh.At(3, 3)] = -10000;
    const std::vector<double> v = raster.Run(1, Raster::kN);
    int gaps = 0;
    for (int r = 1; r <= Raster::kN; ++r)
        for (int c = 1; c <= Raster::kN; ++c)
        {
            const double x = 1000.0 * (c - 1), y = 1000.0 * (Raster::kN - r);
            if (x < 2000 || x > 22000 || y < 2000 || y > 22000 || y == 7000)
                continue;
            const bool gap = y > 7000 && y < 17000 && x >= 7000 && x < 17000;
            gaps += gap;
            EXPECT_NEAR(Raster::At(v, r, c), gap ? -9999 : field(x, y), 1e-12) << r << " " << c;
        }
    EXPECT_EQ(gaps, 9 * 10);
}

// An input of methods 7 and 8 on the 3 x 4 test domain (cell points x 1050..1350, y 2050..2250,
// elevation 500 m).
struct SplineInput
{
    TempDir dir;
    CapturedLog log;
    std::unique_ptr<MeteoDomain> domain;
    std::unique_ptr<meteointerpol> input;

    int Build(const std::string& method, const std::vector<double>& x, const std::vector<double>& y,
              const std::string& row1, const std::string& row2 = "")
    {
        domain = std::make_unique<MeteoDomain>(log.Log());
        ControlFileBuilder b;
        b.Section("[meteo_names]").Line("temperature").Section("[temperature]").Line(method);
        const std::vector<double> z(x.size(), 500);
        for (const std::string& row : {row1, row2})
        {
            if (row.empty())
                continue;
            const std::string file = dir.File("s" + std::to_string(row.size()) + ".txt");
            WriteFile(file,
                      StationFile("YYYY MM DD HH", z, x, y, ThroughHour({"2000 1 1 0 " + row}, 3)));
            b.Line(file);
        }
        b.Line("regression.txt");
        SectionTail(b);
        const std::string control = b.WriteTo(dir.File("run.intern"));
        int status = 0;
        try
        {
            input = std::make_unique<meteointerpol>(
                status, &log.Log(),
                domain->Settings(control, dir.Path() + "/", ModelDate{0, 3, 1, 1, 2000}),
                "temperature", 60, domain->Pool().FirstFreeEntry(), ModelDate{0, 0, 1, 1, 2000});
        }
        catch (int code)
        {
            return code;
        }
        return 0;
    }
    void Step()
    {
        std::int64_t mi, h, d, mo, yr;
        input->GetCurrentDate(mi, h, d, mo, yr);
        input->RunStep(mi, h, d, mo, yr);
    }
    ~SplineInput()
    {
        if (input)
            input->DeleteModule();
    }
};

// The 3 x 3 mesh on the cell points of columns 1 to 3, values 1, 2, 3 west to east (the rows
// differ by 0.5 so that the record is not uniform... in a linear way along y).
const std::vector<double> kMeshX{1050, 1150, 1250, 1050, 1150, 1250, 1050, 1150, 1250};
const std::vector<double> kMeshY{2250, 2250, 2250, 2150, 2150, 2150, 2050, 2050, 2050};
const char* kMeshValues = "1 2 3 1.5 2.5 3.5 2 3 4";

double Field(double x, double y)
{
    return 1 + (x - 1050) / 100 + (2250 - y) / 200;
}

// IDW (power 2) of the mesh's values at (px, py).
double MeshIdw(double px, double py, const std::function<double(int)>& value)
{
    double s = 0, w = 0;
    for (std::size_t k = 0; k < kMeshX.size(); ++k)
    {
        const double d2 = std::pow(kMeshX[k] - px, 2) + std::pow(kMeshY[k] - py, 2);
        s += value(static_cast<int>(k)) / d2;
        w += 1 / d2;
    }
    return s / w;
}

TEST(SplineMethods, Method7InsideTheMeshAndIdwOutside)
{
    SplineInput in;
    ASSERT_EQ(in.Build("7", kMeshX, kMeshY, kMeshValues), 0);
    in.Step();
    Grid g = in.input->ResultGrid();
    for (int r = 1; r <= MeteoDomain::kRows; ++r)
        for (int c = 1; c <= MeteoDomain::kCols; ++c)
        {
            const double x = 1000 + 100 * (c - 0.5),
                         y = 2000 + 100 * (MeteoDomain::kRows - r + 0.5);
            double expected =
                c <= 3 ? Field(x, y)
                       : MeshIdw(x, y, [&](int k) { return Field(kMeshX[k], kMeshY[k]); });
            if (in.domain->Owner(r, c) != transport::Rank())
                expected = -9999;
            EXPECT_NEAR(g[r][c], expected, 1e-12) << r << " " << c;
        }
}

TEST(SplineMethods, Method8AddsTheSecondSplineTimesElevation)
{
    SplineInput in;
    ASSERT_EQ(in.Build("8", kMeshX, kMeshY, kMeshValues,
                       "0.005 0.005 0.005 0.005 0.005 0.005 0.005 0.005 0.005"),
              0);
    in.Step();
    Grid g = in.input->ResultGrid();
    for (int r = 1; r <= MeteoDomain::kRows; ++r)
        for (int c = 1; c <= MeteoDomain::kCols; ++c)
        {
            const double x = 1000 + 100 * (c - 0.5),
                         y = 2000 + 100 * (MeteoDomain::kRows - r + 0.5);
            double expected =
                (c <= 3 ? Field(x, y)
                        : MeshIdw(x, y, [&](int k) { return Field(kMeshX[k], kMeshY[k]); })) +
                0.005 * 500;
            if (in.domain->Owner(r, c) != transport::Rank())
                expected = -9999;
            EXPECT_NEAR(g[r][c], expected, 1e-12) << r << " " << c;
        }
}

TEST(SplineMethods, MeshesThatAreNotRegular)
{
    struct Case
    {
        const char* name;
        std::vector<double> x, y;
        std::string row;
        int code;
        std::string text;
    };
    const Case cases[] = {
        {"short column",
         {1050, 1050, 1050, 1150, 1150},
         {2050, 2150, 2250, 2050, 2150},
         "1 2 3 4 5",
         errc::MeteoStationMesh,
         "Error converting the station coordinates into a grid:\nThe actual version of "
         "Talvo-ORV accepts only station meshs\nwith an equal number of more or less equally "
         "spaced stations\nin each column, whereas the total number of both, rows \nand columns, "
         "are each virtually unlimited\n"},
        {"one row",
         {1050, 1150, 1250},
         {2150, 2150, 2150},
         "1 2 3",
         errc::MeteoStationMesh,
         "form a mesh of 1 rows x 3 columns; the spline methods need at least 2 rows and 2 "
         "columns"},
        {"one station",
         {1050},
         {2150},
         "1",
         errc::MeteoMeshStations,
         "interpolation method 7 of temperature (bicubic splines in the station mesh) needs at "
         "least two stations"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SplineInput in;
        EXPECT_EQ(in.Build("7", c.x, c.y, c.row), c.code);
        if (transport::Rank() == 0)
        {
            EXPECT_NE(in.log.Console().find(c.text), std::string::npos) << in.log.Console();
        }
    }
}

} // namespace
