// The interpolation step of an input over the 3 x 4 test domain (cell centres x 1050..1350,
// y 2050..2250, elevation 500 m): every process checks the cells it owns against the point
// methods and the others for the nodata value, so the same test at 1 to 4 processes shows that
// the grids do not depend on the number of processes.

#include "meteo/interpolation.h"
#include "meteo/meteoint.h"

#include "core/errors.h"
#include "core/process/transport.h"
#include "tests/meteo/meteo_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
const ModelDate kStart{0, 0, 1, 1, 2000};
const ModelDate kEnd{0, 3, 1, 1, 2000};

// The section's numbers after the method and file lines.
struct Tail
{
    std::string weight = "2";
    std::string maxDistance = "50000";
    std::string slope = "0";
    std::string ratio = "1";
    std::string scaling = "1.0";
    std::string limits[4] = {"-100", "-50", "100", "50"};
    std::vector<std::string> scenarios = {"0"};
};

struct StepInput
{
    TempDir dir;
    CapturedLog log;
    std::unique_ptr<MeteoDomain> domain;
    std::unique_ptr<meteointerpol> input;

    // Builds the input; returns the code it failed with, 0 on success.
    int Build(const std::string& method, const std::vector<std::string>& stationRows,
              const std::string& parameters, const Tail& t,
              const std::vector<double>& altitude = {400, 600, 900},
              const std::vector<double>& x = {1150, 1350, 1050},
              const std::vector<double>& y = {2150, 2250, 2050}, int files = 1)
    {
        domain = std::make_unique<MeteoDomain>(log.Log());
        ControlFileBuilder b;
        b.Section("[meteo_names]").Line("temperature").Section("[temperature]").Line(method);
        for (int f = 0; f < files; ++f)
        {
            const std::string file = dir.File("stations" + std::to_string(f) + ".txt");
            WriteFile(file, StationFile("YYYY MM DD HH", altitude, x, y,
                                        ThroughHour(stationRows, kEnd.hour)));
            b.Line(file);
        }
        // Methods 1 to 8 name a regression file here (read only by methods 2 and 3).
        b.Line(parameters.empty() ? "regression.txt" : parameters);
        b.Line("temperature.grid").Line("0").Line(t.scaling).Line("temperature.stat 2001");
        b.Line("9999").Line(t.weight).Line("0.5").Line(t.maxDistance).Line(t.slope).Line(t.ratio);
        for (const std::string& l : t.limits)
            b.Line(l);
        for (const std::string& l : t.scenarios)
            b.Line(l);
        const std::string control = b.WriteTo(dir.File("run.intern"));
        int status = 0;
        try
        {
            input = std::make_unique<meteointerpol>(
                status, &log.Log(), domain->Settings(control, dir.Path() + "/", kEnd),
                "temperature", 60, domain->Pool().FirstFreeEntry(), kStart);
        }
        catch (int code)
        {
            return code;
        }
        return 0;
    }
    void Step()
    {
        std::int64_t mi, h, d, mo, y;
        input->GetCurrentDate(mi, h, d, mo, y);
        if (input->Method() == 10 || input->Method() == 11)
            input->CalcStationRegression(0);
        input->RunStep(mi, h, d, mo, y);
    }
    ~StepInput()
    {
        if (input)
            input->DeleteModule();
    }
};

double CellX(int c)
{
    return 1000 + 100 * (c - 0.5);
}
double CellY(int r)
{
    return 2000 + 100 * (MeteoDomain::kRows - r + 0.5);
}

// Expects every own cell to hold expected(x, y) and every other cell the nodata value.
void ExpectGrid(StepInput& in, const std::function<double(double, double)>& expected)
{
    Grid g = in.input->ResultGrid();
    for (int r = 1; r <= MeteoDomain::kRows; ++r)
        for (int c = 1; c <= MeteoDomain::kCols; ++c)
        {
            if (in.domain->Owner(r, c) == transport::Rank())
                EXPECT_NEAR(g[r][c], expected(CellX(c), CellY(r)), 1e-9) << r << " " << c;
            else
                EXPECT_EQ(g[r][c], -9999) << r << " " << c;
        }
}

const std::vector<double> kX{0, 1150, 1350, 1050}, kY{0, 2150, 2250, 2050}, kZ{0, 400, 600, 900},
    kV{0, 4, 9, 1};

interp::Stations Set(const std::vector<double>& v = kV)
{
    return interp::Stations{3, kX.data(), kY.data(), kZ.data(), v.data(), 9999};
}

TEST(MeteoStep, GridsEqualThePointMethodsOnTheOwnCells)
{
    const std::vector<std::string> rows = {"2000 1 1 0 4 9 1", "2000 1 1 1 5 99999 5",
                                           "2000 1 1 2 0 0 0"};
    std::vector<double> w(4);
    struct Case
    {
        std::string what, method, parameters;
        Tail tail;
        std::function<double(double, double)> first;   // the first record's grid
        std::function<double(double, double)> uniform; // the second record's (5, missing, 5)
    };
    Tail weight15;
    weight15.weight = "1.5";
    Tail scaled;
    scaled.scaling = "20";
    const std::vector<double> five{0, 5, 5, 5};
    const std::vector<Case> cases = {
        {"idw 2", "1", "", Tail{},
         [&](double x, double y) {
             return interp::IdwAtPoint(Set(), {2, 2000, 50000.0 * 50000}, w.data(), x, y);
         },
         [](double, double) { return 5.0; }},
        {"idw 1.5", "1", "", weight15,
         [&](double x, double y) {
             return interp::IdwAtPoint(Set(), {1.5, 1500, 50000}, w.data(), x, y);
         },
         [](double, double) { return 5.0; }},
        // Scaling 20 and the limits: 20 x 4 = 80 stays, 20 x 9 = 180 becomes 50, 20 x 1 = 20.
        {"thiessen, scaled and limited", "4", "", scaled,
         [&](double x, double y)
         {
             const double v = 20 * interp::ThiessenAtPoint(Set(), w.data(), x, y);
             return v > 100 ? 50 : v;
         },
         [](double, double) { return 100.0; }},
        // The uniform record: every station takes part with the value 5.
        {"thiessen with lapse rate", "12", "-0.0065", Tail{},
         [&](double x, double y)
         { return interp::ThiessenLapseAtPoint(Set(), x, y, 500, -0.0065, -9999, -9999, false); },
         [&](double x, double y) {
             return interp::ThiessenLapseAtPoint(Set(five), x, y, 500, -0.0065, -9999, -9999,
                                                 false);
         }},
        // Regression fitted from the step's stations; the uniform shortcut does not apply.
        {"regression from the stations", "10", "800 1500 100 0 50", Tail{},
         [&](double x, double y)
         {
             const interp::Regression g =
                 interp::CalcStationRegression(Set(), {800, 1500, 100, 0, 50, -9999});
             return interp::RegressionAtPoint(g, 9999, -9999, x, y, 500);
         },
         [&](double x, double y)
         {
             const std::vector<double> v{0, 5, -10000, 5};
             const interp::Regression g =
                 interp::CalcStationRegression(Set(v), {800, 1500, 100, 0, 50, -9999});
             return interp::RegressionAtPoint(g, 9999, -9999, x, y, 500);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        StepInput in;
        ASSERT_EQ(in.Build(c.method, rows, c.parameters, c.tail), 0);
        in.Step();
        ExpectGrid(in, c.first);
        in.input->AdvanceRecord();
        in.Step();
        ExpectGrid(in, c.uniform);
    }
}

TEST(MeteoStep, StationsOutOfReach)
{
    // Weight 2, maximum distance 10 m (stored squared): only the three cells under the stations
    // have a station in reach. The nine others are a setting, not a failure: one WARNING at
    // set-up names their count, the radius, the first cell in row order and the value they
    // take, the same at any process count; in the step they take the lower replacement.
    Tail t;
    t.maxDistance = "10";
    StepInput in;
    ASSERT_EQ(in.Build("1", {"2000 1 1 0 4 9 1", "2000 1 1 1 4 9 1"}, "", t), 0);
    if (transport::Rank() == 0)
    {
        const std::string warning =
            "the input temperature: 9 of the 12 basin cells lie beyond the search radius of 10 m "
            "of every station of ";
        const std::string console = in.log.Console();
        const std::size_t at = console.find(warning);
        EXPECT_NE(at, std::string::npos) << console;
        EXPECT_NE(console.find(", the first in row 1, column 1: in every step they take the lower "
                               "replacement -50 of the limit lines (their missing value -10000 "
                               "lies below the lower limit -100)"),
                  std::string::npos)
            << console;
        EXPECT_EQ(console.find("beyond the search radius", at + warning.size()), std::string::npos);
    }
    in.Step();
    if (in.domain->Owner(1, 1) == transport::Rank())
    {
        EXPECT_EQ(in.input->ResultGrid()[1][1], -50.0);
    }
    if (in.domain->Owner(2, 2) == transport::Rank())
    {
        EXPECT_EQ(in.input->ResultGrid()[2][2], 4.0);
    }
    // The missing values of those cells are no values beyond the limits.
    if (transport::Rank() == 0)
    {
        EXPECT_EQ(in.log.Console().find("the limit lines replaced"), std::string::npos);
    }

    // Every basin cell out of reach (the stations 250 to 450 m east, within the grid's diagonal
    // of 500 m): the input is useless, the set-up ends with the count and the first cell.
    StepInput none;
    EXPECT_EQ(none.Build("1", {"2000 1 1 0 4 9 1", "2000 1 1 1 4 9 1"}, "", t, {400, 600, 900},
                         {1650, 1850, 1750}),
              errc::MeteoStationsOutOfReach);
    if (transport::Rank() == 0)
    {
        EXPECT_NE(none.log.Console().find("the input temperature: 12 basin cells lie beyond the "
                                          "search radius of 10 m of every station of "),
                  std::string::npos)
            << none.log.Console();
        EXPECT_NE(none.log.Console().find("the first in row 1, column 1: no basin cell has a "
                                          "station in reach"),
                  std::string::npos);
    }

    // Stations west, centre and east on the middle row (y 2150), radius 160 m: every cell has one
    // in reach. In the step where the west station is missing, the cells (1050, 2050) and
    // (1050, 2250) are 180 m from the centre one: they take the lower replacement, and the step
    // logs one warning with their count (over all processes), not one per cell.
    Tail near;
    near.maxDistance = "160";
    StepInput gap;
    ASSERT_EQ(gap.Build("1", {"2000 1 1 0 -10000 9 4", "2000 1 1 1 1 9 4"}, "", near,
                        {500, 500, 500}, {1050, 1350, 1200}, {2150, 2150, 2150}),
              0);
    gap.input->SetValueWarning(1);
    gap.Step();
    for (const int r : {1, 3})
    {
        if (gap.domain->Owner(r, 1) == transport::Rank())
        {
            EXPECT_EQ(gap.input->ResultGrid()[r][1], -50.0) << r;
        }
    }
    if (gap.domain->Owner(2, 1) == transport::Rank())
    {
        EXPECT_EQ(gap.input->ResultGrid()[2][1], 4.0);
    }
    if (transport::Rank() == 0)
    {
        const std::string console = gap.log.Console();
        // (The console shows the entry without its level.)
        const std::string warning = "temperature 1.1.2000 0:0 h: 2 cells with no station within "
                                    "the specified search radius!";
        const std::size_t at = console.find(warning);
        EXPECT_NE(at, std::string::npos) << console;
        EXPECT_EQ(console.find("no station within", at + warning.size()), std::string::npos);
    }

    // The full reach: station 1 weighs 1, station 2 (200, 100 m away) 1/50000, station 3
    // (100, 100 m away) 1/20000.
    StepInput all;
    ASSERT_EQ(all.Build("1", {"2000 1 1 0 4 9 1"}, "", Tail{}), 0);
    all.Step();
    if (all.domain->Owner(2, 2) == transport::Rank())
    {
        EXPECT_NEAR(all.input->ResultGrid()[2][2],
                    (4 + 9.0 / 50000 + 1.0 / 20000) / (1 + 1.0 / 50000 + 1.0 / 20000), 1e-12);
    }
}

// The limit lines replace values beyond them; the run says so: one WARNING at the first step with
// replaced values (the input, its file, the count, the most extreme value, the limit, the
// replacement and the stations beyond the limits), a further one at the first step in which most
// values were replaced (suspect the units), and the count at the run's end. Never one per cell.
TEST(MeteoStep, LimitReplacementsAreReported)
{
    // Inverse distances of weight 2 at a cell centre, worked out apart from the code.
    auto idw = [](const std::vector<double>& v, double x, double y)
    {
        double s = 0, w = 0;
        for (std::size_t k = 1; k <= 3; ++k)
        {
            const double d2 = (x - kX[k]) * (x - kX[k]) + (y - kY[k]) * (y - kY[k]);
            if (d2 == 0)
                return v[k];
            s += v[k] / d2;
            w += 1 / d2;
        }
        return s / w;
    };
    auto below = [&](const std::vector<double>& v, double limit)
    {
        int n = 0;
        for (int r = 1; r <= MeteoDomain::kRows; ++r)
            for (int c = 1; c <= MeteoDomain::kCols; ++c)
                n += idw(v, CellX(c), CellY(r)) < limit ? 1 : 0;
        return n;
    };
    const int marker = below({0, 4, -99, 1}, 0);
    ASSERT_GT(marker, 0);
    const bool most = marker > 6; // of the 12 cells
    struct Case
    {
        const char* what;
        std::vector<std::string> rows;
        std::vector<std::string> limits;
        std::vector<std::string> texts; // in this order in the console
        std::vector<std::string> absent;
    } cases[] = {
        // (The most extreme value is that of a cell centre on a station, which the inverse
        // distances give to within 1e-5 of the station's value.)
        {"relative humidity in percent",
         {"2000 1 1 0 82.9 85 90", "2000 1 1 1 82.9 85 90", "2000 1 1 2 82.9 85 90"},
         {"0", "0", "1", "1"},
         {"): on 2000-01-01 00:00 the limit lines replaced 12 of the 12 basin cells' values: 12 "
          "above the upper limit 1 (up to 89.99",
          ") by 1; the station values beyond the limits: station 1 (x 1150, y 2150) 82.9, "
          "station 2 (x 1350, y 2250) 85, station 3 (x 1050, y 2050) 90. Most of the input's "
          "values lie beyond its limits: suspect the units of ",
          "the limit lines replaced 36 values in 3 steps of the run, 36 above the upper limit 1 "
          "(up to 89.99",
          ") by 1; in 3 steps most of the values: suspect the units"},
         {"on 2000-01-01 01:00"}},
        {"a logger's -99 at one station in the second step",
         {"2000 1 1 0 4 9 1", "2000 1 1 1 4 -99 1", "2000 1 1 2 4 9 1"},
         {"0", "0", "100", "100"},
         {"): on 2000-01-01 01:00 the limit lines replaced " + std::to_string(marker) +
              " of the 12 basin cells' values: " + std::to_string(marker) +
              " below the lower limit 0 (down to -98.99",
          ") by 0; the station values beyond the limits: station 2 (x 1350, y 2250) -99",
          "the limit lines replaced " + std::to_string(marker) + " values in 1 steps of the run, " +
              std::to_string(marker) + " below the lower limit 0 (down to -98.99"},
         {most ? "on 2000-01-01 00:00 the limit" : "suspect the units",
          "on 2000-01-01 00:00 the limit"}},
        {"every value within the limits",
         {"2000 1 1 0 4 9 1", "2000 1 1 1 4 9 1", "2000 1 1 2 4 9 1"},
         {"0", "0", "100", "100"},
         {},
         {"the limit lines replaced"}},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        Tail t;
        for (int i = 0; i < 4; ++i)
            t.limits[i] = k.limits[static_cast<std::size_t>(i)];
        StepInput in;
        ASSERT_EQ(in.Build("1", k.rows, "", t), 0);
        for (int step = 0; step < 3; ++step)
        {
            in.Step();
            in.input->AdvanceRecord();
        }
        in.input->DeleteModule();
        const std::string console = in.log.Console();
        if (transport::Rank() != 0)
            continue;
        std::size_t at = 0;
        for (const std::string& text : k.texts)
        {
            at = console.find(text, at);
            EXPECT_NE(at, std::string::npos) << text << "\n" << console;
            if (at == std::string::npos)
                break;
        }
        for (const std::string& text : k.absent)
            EXPECT_EQ(console.find(text), std::string::npos) << text << "\n" << console;
        // One WARNING at the first step (the units suspected there already): never a second.
        const std::size_t first = console.find("basin cells' values");
        if (first != std::string::npos)
        {
            EXPECT_EQ(console.find("basin cells' values", first + 1), std::string::npos) << console;
        }
    }
}

// Method 11 (regression with the weighted residuals) where no station is in reach (maximum
// distance 10 m): the cell takes the regression value without the residual correction, never
// the missing-value code (which the lower limit turned into -50); under a station the two are
// mixed half and half.
TEST(MeteoStep, RegressionWithResidualsOutOfReachTakesTheRegression)
{
    Tail t;
    t.maxDistance = "10";
    StepInput in;
    ASSERT_EQ(in.Build("11", {"2000 1 1 0 4 9 1", "2000 1 1 1 4 9 1"}, "800 1500 100 0 50", t), 0);
    in.Step();
    const interp::Regression g =
        interp::CalcStationRegression(Set(), {800, 1500, 100, 0, 50, -9999});
    ExpectGrid(in,
               [&](double x, double y)
               {
                   const double reg = interp::RegressionAtPoint(g, 9999, -9999, x, y, 500);
                   for (std::size_t k = 1; k <= 3; ++k)
                       if (x == kX[k] && y == kY[k])
                           return 0.5 * kV[k] + 0.5 * reg;
                   return reg;
               });
}

TEST(MeteoStep, BilinearMeshReproducesAPlane)
{
    // Four stations on an axis-parallel mesh around the domain.
    auto plane = [](double x, double y) { return 0.01 * (x - 1000) + 0.02 * (y - 2000); };
    const std::vector<double> x{1000, 1400, 1000, 1400}, y{2000, 2000, 2300, 2300};
    std::string row = "2000 1 1 0";
    for (std::size_t k = 0; k < 4; ++k)
        row += " " + std::to_string(plane(x[k], y[k]));
    StepInput in;
    ASSERT_EQ(in.Build("5", {row}, "", Tail{}, {500, 500, 500, 500}, x, y), 0);
    EXPECT_DOUBLE_EQ(in.input->MeanSpacingX(), 400);
    EXPECT_DOUBLE_EQ(in.input->MeanSpacingY(), 300);
    EXPECT_EQ(in.input->Settings().anisotropyRatio, 1);
    // The search for the look-up stations shows its progress: a dot per row of the band.
    if (transport::Size() == 1)
    {
        EXPECT_NE(in.log.Console().find("choosing look-up-stations..." +
                                        std::string(MeteoDomain::kRows, '.') + "\n"),
                  std::string::npos)
            << in.log.Console();
    }
    in.Step();
    ExpectGrid(in, plane);
}

TEST(MeteoStep, MethodAndGeometryFailuresAtConstruction)
{
    struct Case
    {
        std::string what, method, slope, ratio;
        int files;
        int code;
        std::string message;
        std::size_t stations = 3;
    };
    const Case cases[] = {
        {"spline mesh of one station", "7", "0", "1", 1, errc::MeteoMeshStations,
         "(bicubic splines in the station mesh) needs at least two stations", 1},
        // The anisotropy ellipse's range comes from the table of value ranges and keeps its code;
        // the message names the file, the line and the section.
        {"slope beyond 90 degrees", "1", "95", "1", 1, errc::MeteoAnisotropy,
         ", line 15, [temperature]: anisotropy slope in degrees = 95 is outside its range "
         "[-90, 90] (degrees)"},
        {"ratio above 1", "1", "0", "1.2", 1, errc::MeteoAnisotropy,
         ", line 16, [temperature]: anisotropy ratio = 1.2 is outside its range (0, 1]"},
        {"ratio 0", "1", "0", "0", 1, errc::MeteoAnisotropy,
         ", line 16, [temperature]: anisotropy ratio = 0 is outside its range (0, 1]"},
        {"bilinear mesh of one station", "5", "0", "1", 1, errc::MeteoMeshStations,
         "(bilinear interpolation in the station mesh) needs at least two stations", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Tail t;
        t.slope = c.slope;
        t.ratio = c.ratio;
        StepInput in;
        const std::vector<double> altitude{400, 600, 900}, x{1150, 1350, 1050}, y{2150, 2250, 2050};
        auto first = [&](const std::vector<double>& v)
        { return std::vector<double>(v.begin(), v.begin() + static_cast<long>(c.stations)); };
        const std::string row = c.stations == 3 ? "2000 1 1 0 4 9 1" : "2000 1 1 0 4";
        EXPECT_EQ(in.Build(c.method, {row}, "", t, first(altitude), first(x), first(y), c.files),
                  c.code);
        if (transport::Rank() == 0)
        {
            EXPECT_NE(in.log.Console().find(c.message), std::string::npos) << in.log.Console();
        }
    }
}

TEST(MeteoStep, AnisotropicWeightingOnRotatedCells)
{
    // Slope 30 degrees, b/a 0.5: the cells' rotated coordinates are registered and the values
    // are the anisotropic IDW at the rotated cell centre.
    Tail t;
    t.slope = "30";
    t.ratio = "0.5";
    StepInput in;
    ASSERT_EQ(in.Build("1", {"2000 1 1 0 4 9 1"}, "", t), 0);
    ASSERT_NE(in.domain->Find("CoordXRot_temperature"), nullptr);
    in.Step();
    const double slope = 30 * 0.017453292519944444;
    std::vector<double> rx(4), ry(4), w(4);
    for (std::size_t k = 1; k <= 3; ++k)
        interp::RotatePoint(kX[k], kY[k], 1000, 2000, slope, rx[k], ry[k]);
    const interp::Stations s{3, rx.data(), ry.data(), kZ.data(), kV.data(), 9999};
    ExpectGrid(in,
               [&](double x, double y)
               {
                   double xr, yr;
                   interp::RotatePoint(x, y, 1000, 2000, slope, xr, yr);
                   return interp::AnisotropicIdwAtPoint(s, {2, 2000, 50000.0 * 50000}, 0.5,
                                                        w.data(), xr, yr);
               });
}
} // namespace

namespace
{
// Regression records: date, then intercept and slope below L, L, between, U, above, trend.
struct RegRow
{
    std::int64_t year, month, day, hour;
    std::array<double, 11> v;
};

std::string TextRegression(const std::vector<RegRow>& rows)
{
    std::string text = "jr mo regression parameters\n";
    for (const RegRow& r : rows)
    {
        text += std::to_string(r.year) + " " + std::to_string(r.month) + " " +
                std::to_string(r.day) + " " + std::to_string(r.hour);
        for (double v : r.v)
            text += " " + std::to_string(v);
        text += "  comment\n";
    }
    return text;
}

std::string BinaryRegression(const std::vector<RegRow>& rows)
{
    std::string bytes;
    for (const RegRow& r : rows)
    {
        bytes += Bytes(std::vector<std::int64_t>{r.year, r.month, r.day, r.hour});
        bytes += Bytes(std::vector<double>(r.v.begin(), r.v.end()));
    }
    return bytes;
}

// At 500 m (between L = 400 and U = 1000) the value is a2 + 500 b2: 10, then 12; no trend.
const std::vector<RegRow> kRegRows = {
    {2000, 1, 1, 0, {9, -0.001, 400, 12, -0.004, 1000, 20, -0.01, -10000, 0, 0}},
    {2000, 1, 1, 1, {9, -0.001, 400, 14, -0.004, 1000, 20, -0.01, -10000, 0, 0}},
    {2000, 1, 1, 2, {9, -0.001, 400, 16, -0.004, 1000, 20, -0.01, -10000, 0, 0}},
    {2000, 1, 1, 3, {9, -0.001, 400, 18, -0.004, 1000, 20, -0.01, -10000, 0, 0}},
};

TEST(MeteoStep, RegressionFilesInTextAndBinaryForm)
{
    for (bool binary : {false, true})
    {
        SCOPED_TRACE(binary ? "binary" : "text");
        StepInput in;
        const std::string file = in.dir.File("regression.dat");
        std::vector<RegRow> rows = kRegRows;
        if (binary)
            for (RegRow& r : rows)
                r.year = 100; // up to 999: 1900 is added
        WriteFile(file, binary ? BinaryRegression(rows) : TextRegression(rows));
        ASSERT_EQ(in.Build("2", {"2000 1 1 0 4 9 1"}, file, Tail{}), 0);
        for (double expected : {10.0, 12.0, 14.0})
        {
            in.Step();
            ExpectGrid(in, [&](double, double) { return expected; });
            in.input->AdvanceRecord();
        }
        // The end date is hour 3: its record is the last, then the input ends.
        EXPECT_FALSE(in.input->IsAtEnd());
        in.input->AdvanceRecord();
        EXPECT_TRUE(in.input->IsAtEnd());
        // Rewound, the start record is current again.
        in.input->RewindInput();
        in.input->AdvanceRecord();
        in.Step();
        ExpectGrid(in, [](double, double) { return 10.0; });
    }
}

TEST(MeteoStep, RegressionFileFailures)
{
    {
        SCOPED_TRACE("binary file cut inside a record");
        StepInput in;
        const std::string file = in.dir.File("regression.dat");
        WriteFile(file, BinaryRegression(kRegRows).substr(0, 239));
        EXPECT_EQ(in.Build("2", {"2000 1 1 0 4 9 1"}, file, Tail{}), errc::MeteoFileOpen);
    }
    {
        SCOPED_TRACE("method 3 with a regression file that skips an hour");
        StepInput in;
        const std::string file = in.dir.File("regression.txt");
        WriteFile(file, TextRegression({kRegRows[0], kRegRows[2], kRegRows[3]}));
        ASSERT_EQ(in.Build("3", {"2000 1 1 0 4 9 1", "2000 1 1 1 4 9 1", "2000 1 1 2 4 9 1"}, file,
                           Tail{}),
                  0);
        in.Step();
        // Half the idw and half the regression (idw fraction 0.5).
        std::vector<double> w(4);
        ExpectGrid(in,
                   [&](double x, double y) {
                       return 0.5 * interp::IdwAtPoint(Set(), {2, 2000, 50000.0 * 50000}, w.data(),
                                                       x, y) +
                              0.5 * 10;
                   });
        EXPECT_CODE(errc::MeteoDateMismatch, in.input->AdvanceRecord());
    }
}

// Text regression files: a title line before the start record and blank lines between records
// are passed over; data that end before the model's end date (hour 3) end the run with a FATAL
// entry naming the input, its file and the last date read, never as if the run were complete.
TEST(MeteoStep, RegressionFileLinesAndEarlyEnd)
{
    const std::string header = "jr mo regression parameters\n";
    auto row = [](std::size_t k) { return TextRegression({kRegRows[k]}).substr(28); };
    struct Case
    {
        const char* name;
        std::string text;
        int endsAfterHour; // -1: reaches the model's end
        const char* failure;
    };
    const Case cases[] = {
        {"a title line and blank lines",
         header + "Station regression, winter 2000\n\n" + row(0) + "\n   \n" + row(1) + row(2) +
             "\r\n" + row(3),
         -1, ""},
        {"the file ends early", header + row(0) + row(1), 1,
         " has no record after 1.1.2000, hour 1"},
        {"an end marker", header + row(0) + "0 0 0 0\n" + row(1), 0,
         " has no record after 1.1.2000, hour 0"},
        {"a line that is no record", header + row(0) + row(1) + "end of data\n" + row(2), 1,
         " holds a line that is no record after 1.1.2000, hour 1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        StepInput in;
        const std::string file = in.dir.File("regression.txt");
        WriteFile(file, c.text);
        ASSERT_EQ(in.Build("2", {"2000 1 1 0 4 9 1"}, file, Tail{}), 0);
        const int last = c.endsAfterHour < 0 ? 3 : c.endsAfterHour;
        for (int hour = 1; hour <= last; ++hour)
        {
            in.input->AdvanceRecord();
            EXPECT_EQ(in.input->CurrentDate().hour, hour);
        }
        if (c.endsAfterHour < 0)
        {
            in.input->AdvanceRecord();
            EXPECT_TRUE(in.input->IsAtEnd());
            continue;
        }
        EXPECT_CODE(errc::MeteoInputEnded, in.input->AdvanceRecord());
        if (transport::Rank() == 0)
        {
            EXPECT_NE(in.log.Console().find("the input temperature ends before the model's end "
                                            "date: " +
                                            file + c.failure),
                      std::string::npos)
                << in.log.Console();
        }
    }
}
} // namespace

namespace
{
TEST(MeteoStep, MeshOrientationFromTheNearestNeighbours)
{
    // A 3 x 3 station mesh whose rows run in the direction given (spacing 200 m along the rows,
    // 300 m across), around the domain's origin.
    struct Case
    {
        double direction, slope, ratio;
    };
    const Case cases[] = {{30, 30, 0.995}, {60, -30, 0.995}, {0, 0, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.direction);
        const double a = c.direction * 3.14159265359 / 180;
        std::vector<double> x, y, z;
        std::string row = "2000 1 1 0";
        for (int i = -1; i <= 1; ++i)
            for (int j = -1; j <= 1; ++j)
            {
                x.push_back(1200 + 200 * i * std::cos(a) - 300 * j * std::sin(a));
                y.push_back(2150 + 200 * i * std::sin(a) + 300 * j * std::cos(a));
                z.push_back(500);
                row += " 5";
            }
        StepInput in;
        ASSERT_EQ(in.Build("5", {row}, "", Tail{}, z, x, y), 0);
        EXPECT_NEAR(in.input->Settings().anisotropySlope, c.slope * 0.017453292519944444, 1e-9);
        EXPECT_EQ(in.input->Settings().anisotropyRatio, c.ratio);
        EXPECT_EQ(in.domain->Find("CoordXRot_temperature") != nullptr, c.ratio < 1);
        in.Step(); // a uniform record: 5 in every own cell
        ExpectGrid(in, [](double, double) { return 5.0; });
    }
}

TEST(MeteoStep, ValuesAtPointsAndRegressionExchange)
{
    std::vector<double> w(4);
    {
        SCOPED_TRACE("thiessen, scaled and limited");
        Tail scaled;
        scaled.scaling = "20";
        StepInput in;
        ASSERT_EQ(in.Build("4", {"2000 1 1 0 4 9 1"}, "", scaled), 0);
        EXPECT_DOUBLE_EQ(in.input->ValueAtPoint(w.data(), 1160, 2140, 0), 80);
        EXPECT_DOUBLE_EQ(in.input->ValueAtPoint(w.data(), 1340, 2240, 0), 50); // 180: limit
        // Method 4 has no regression: every output is missing.
        double lower, upper, a[4], b[4];
        in.input->GetRegressionParameters(1, lower, upper, a, b);
        EXPECT_EQ(lower, -10000);
        EXPECT_EQ(a[1], -10000);
        EXPECT_EQ(b[3], -10000);
    }
    {
        SCOPED_TRACE("regression from the stations");
        StepInput in;
        ASSERT_EQ(in.Build("10", {"2000 1 1 0 4 9 1"}, "800 1500 100 0 50", Tail{}), 0);
        in.input->CalcStationRegression(0);
        const interp::Regression g =
            interp::CalcStationRegression(Set(), {800, 1500, 100, 0, 50, -9999});
        // Without coordinates (the precipitation correction's call): the elevation lines.
        EXPECT_NEAR(in.input->ValueAtPoint(w.data(), -9999, -9999, 700),
                    interp::RegressionAtPoint(g, 9999, -9999, -9999, -9999, 700), 1e-12);
        double lower, upper, a[4], b[4];
        in.input->GetRegressionParameters(1, lower, upper, a, b);
        EXPECT_EQ(upper, g.upper);
        for (int i = 1; i <= 3; ++i)
            a[i] += 1; // replaced parameters are used from then on
        in.input->SetRegressionParameters(1, a, b, upper);
        EXPECT_NEAR(in.input->ValueAtPoint(w.data(), -9999, -9999, 700),
                    interp::RegressionAtPoint(g, 9999, -9999, -9999, -9999, 700) + 1, 1e-12);
    }
}
} // namespace

namespace
{
// A text grid of the domain's geometry with the value base + 10 r + c in cell (r, c).
std::string DomainGrid(double base)
{
    std::string text = "ncols 4\nnrows 3\nxllcorner 1000\nyllcorner 2000\ncellsize 100\n"
                       "NODATA_value -9999\n";
    for (int r = 1; r <= MeteoDomain::kRows; ++r)
    {
        for (int c = 1; c <= MeteoDomain::kCols; ++c)
            text += std::to_string(base + 10 * r + c) + " ";
        text += "\n";
    }
    return text;
}

TEST(MeteoStep, GridListWithRepeats)
{
    Tail t;
    t.limits[2] = "1000"; // upper limit above the grids' values
    {
        SCOPED_TRACE("a grid, a repeat, the next grid");
        StepInput in;
        const std::string g1 = in.dir.File("g1.asc"), g2 = in.dir.File("g2.asc");
        WriteFile(g1, DomainGrid(0));
        WriteFile(g2, DomainGrid(100));
        // The list's header: the source geometry not set (9999).
        // The list reaches the model's end (hour 3 of the first day).
        ASSERT_EQ(in.Build("9",
                           {"2000 1 1 0 " + g1 + " rest", "2000 1 1 1 -9999", "2000 1 1 2 " + g2,
                            "2000 1 1 3 " + g2},
                           "8.916787e-5 0.0767528404 127 6.00e-006 0.098", t, {9999}, {9999},
                           {9999}),
                  0);
        for (double base : {0.0, 0.0, 100.0})
        {
            SCOPED_TRACE(base);
            in.Step();
            Grid g = in.input->ResultGrid();
            for (int r = 1; r <= MeteoDomain::kRows; ++r)
                for (int c = 1; c <= MeteoDomain::kCols; ++c)
                    // The first process reads the grid; the cells of the others reach them
                    // through the reader's scatter over the model's partition, which this
                    // fixture does not build, so only the first process's cells are checked.
                    if (transport::Rank() == 0 && in.domain->Owner(r, c) == 0)
                    {
                        EXPECT_DOUBLE_EQ(g[r][c], base + 10 * r + c) << r << " " << c;
                    }
            in.input->AdvanceRecord();
        }
        EXPECT_FALSE(in.input->IsAtEnd());
        in.input->AdvanceRecord();
        EXPECT_TRUE(in.input->IsAtEnd());
    }
    {
        SCOPED_TRACE("progress marks of a list stamped with hour 24");
        StepInput in;
        const std::string g1 = in.dir.File("g1.asc");
        WriteFile(g1, DomainGrid(0));
        ASSERT_EQ(in.Build("9",
                           {"1999 11 30 24 " + g1, "1999 12 1 24 " + g1, "1999 12 2 24 " + g1,
                            "2000 1 1 0 " + g1, "2000 1 1 1 " + g1, "2000 1 1 2 " + g1,
                            "2000 1 1 3 " + g1},
                           "8.916787e-5 0.0767528404 127 6.00e-006 0.098", t, {9999}, {9999},
                           {9999}),
                  0);
        // One mark for 1 December (hour 24) and one for the start row on 1 January, hour 0.
        if (transport::Rank() == 0)
        {
            // The entry after the search's own (distributed builds put the process in front).
            const std::string console = in.log.Console();
            const std::string search = "for temperature in " + in.dir.File("stations0.txt") + "\n";
            std::size_t at = console.find(search);
            ASSERT_NE(at, std::string::npos) << console;
            at += search.size();
            const std::string marks = console.substr(at, console.find('\n', at) - at);
            EXPECT_TRUE(marks == ".." || marks == "(mpi-rank  0) ..") << marks;
        }
    }
    for (const bool blank : {true, false})
    {
        // A blank row between records is skipped; a list that ends before the model's end
        // (hour 3 of the first day) ends the set-up with a FATAL entry naming the input, its
        // file, its last date and the model's end.
        SCOPED_TRACE(blank ? "a blank row" : "a list that ends early");
        StepInput in;
        const std::string g1 = in.dir.File("g1.asc");
        WriteFile(g1, DomainGrid(0));
        std::vector<std::string> rows = {"2000 1 1 0 " + g1, "", "2000 1 1 1 " + g1,
                                         "2000 1 1 2 " + g1, "2000 1 1 3 " + g1};
        if (!blank)
        {
            // (The blank last row keeps the fixture from carrying the list on to the end.)
            rows = {"2000 1 1 0 " + g1, "2000 1 1 1 " + g1, ""};
            EXPECT_EQ(in.Build("9", rows, "8.916787e-5 0.0767528404 127 6.00e-006 0.098", t, {9999},
                               {9999}, {9999}),
                      errc::MeteoInputEnded);
            if (transport::Rank() == 0)
            {
                EXPECT_NE(in.log.Console().find(
                              "the input temperature ends before the model's end: the grid list " +
                              in.dir.File("stations0.txt") +
                              " ends with the record of 2000-01-01 01:00 (line 7), the model "
                              "ends on 2000-01-01 03:00"),
                          std::string::npos)
                    << in.log.Console();
            }
            continue;
        }
        ASSERT_EQ(in.Build("9", rows, "8.916787e-5 0.0767528404 127 6.00e-006 0.098", t, {9999},
                           {9999}, {9999}),
                  0);
        in.Step();
        in.input->AdvanceRecord();
        EXPECT_FALSE(in.input->IsAtEnd());
        EXPECT_EQ(in.input->CurrentDate().hour, 1);
        in.input->AdvanceRecord();
        EXPECT_EQ(in.input->CurrentDate().hour, 2);
        in.input->AdvanceRecord();
        EXPECT_EQ(in.input->CurrentDate().hour, 3);
        in.input->AdvanceRecord();
        EXPECT_TRUE(in.input->IsAtEnd());
    }
    {
        SCOPED_TRACE("a list that starts with -9999");
        StepInput in;
        ASSERT_EQ(in.Build("9", {"2000 1 1 0 -9999"},
                           "8.916787e-5 0.0767528404 127 6.00e-006 0.098", t, {9999}, {9999},
                           {9999}),
                  0);
        EXPECT_CODE(errc::MeteoGridListEmpty, in.Step());
    }
}
} // namespace

namespace
{
TEST(MeteoStep, ScenarioValuesOfTheDayAddedAtTheNearestRow)
{
    // Scenario method 1 (add), two rows: (1000, 2000) with January 3 and December 1.5, and
    // (1400, 2300) with January 10 and December 0. On 1 January the day's value is
    // 16/31 January + 15/31 December (December has 31 days).
    Tail t;
    t.scenarios = {"1", "1", "2", "1000 2000 3 0 0 0 0 0 0 0 0 0 0 1.5",
                   "1400 2300 10 0 0 0 0 0 0 0 0 0 0 0"};
    StepInput in;
    ASSERT_EQ(in.Build("4", {"2000 1 1 0 4 9 1"}, "", t), 0);
    in.Step();
    std::vector<double> w(4);
    ExpectGrid(in,
               [&](double x, double y)
               {
                   const double d1 = (x - 1000) * (x - 1000) + (y - 2000) * (y - 2000);
                   const double d2 = (x - 1400) * (x - 1400) + (y - 2300) * (y - 2300);
                   const double scenario =
                       d2 <= d1 ? 16.0 / 31 * 10 : 16.0 / 31 * 3 + 15.0 / 31 * 1.5;
                   return interp::ThiessenAtPoint(Set(), w.data(), x, y) + scenario;
               });
}
} // namespace

namespace
{
// Methods 5 and 6 and a scenario grid need the data of the point's cell, which only the cell's
// owner holds (the fixture deals the rows out to the processes in turn): every process asks for
// the value at every cell centre, in the same order, and gets the owner's value. The four
// stations span a plane, which the bilinear mesh reproduces; method 6 adds the second file's
// plane (the same values) times the cell's elevation (500 m); the scenario grid (method 6 of
// the scenarios: added) holds 10 r + c in cell (r, c).
TEST(MeteoStep, ValueAtPointIsTheOwnersAtAnyProcessCount)
{
    auto plane = [](double x, double y) { return 0.01 * (x - 1000) + 0.02 * (y - 2000); };
    const std::vector<double> x{1000, 1400, 1000, 1400}, y{2000, 2000, 2300, 2300};
    std::string row = "2000 1 1 0";
    for (std::size_t k = 0; k < 4; ++k)
        row += " " + std::to_string(plane(x[k], y[k]));
    struct Case
    {
        const char* method;
        int files;
        double elevationFactor; // value = plane (1 + factor) + scenario
    };
    for (const Case& c : {Case{"5", 1, 0}, Case{"6", 2, 500}})
    {
        SCOPED_TRACE(c.method);
        StepInput in;
        const std::string grid = in.dir.File("scenario.asc");
        WriteFile(grid, DomainGrid(0));
        Tail t;
        t.limits[2] = t.limits[3] = "1e6";
        t.scenarios = {"1", "6"};
        for (int month = 1; month <= 12; ++month)
            t.scenarios.push_back(grid);
        ASSERT_EQ(in.Build(c.method, {row}, "", t, {500, 500, 500, 500}, x, y, c.files), 0);
        in.Step();
        // The first process reads the scenario grid; the model's partition would scatter it to
        // the owners, which this fixture does not build: its values are put in place here.
        Grid scenario = in.domain->Pool()[in.input->ResultPoolIndex() + 1].grid;
        ASSERT_NE(scenario, nullptr);
        for (int r = 1; r <= MeteoDomain::kRows; ++r)
            for (int col = 1; col <= MeteoDomain::kCols; ++col)
                scenario[r][col] = 10 * r + col;
        std::vector<double> w(5);
        for (int r = 1; r <= MeteoDomain::kRows; ++r)
            for (int col = 1; col <= MeteoDomain::kCols; ++col)
            {
                const double px = CellX(col), py = CellY(r);
                const double value = in.input->ValueAtPoint(w.data(), px, py, 0);
                EXPECT_NEAR(value, plane(px, py) * (1 + c.elevationFactor) + 10 * r + col, 1e-9)
                    << "cell " << r << " " << col << " at process " << transport::Rank();
            }
    }
}
} // namespace
