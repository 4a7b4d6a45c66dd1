// Gauge-catch correction of precipitation: the factor and the regression refit on plain
// numbers, the grid correction on the 3 x 4 test domain (each process checks its own cells),
// and the station correction of three stations worked by hand.

#include "meteo/precicorr.h"
#include "meteo/precicorr_physics.h"

#include "core/errors.h"
#include "meteo/meteoint.h"
#include "tests/meteo/meteo_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Every station file written below holds records for hours 0 to 3 of 1 January 2000, so this start
// and the end on the next line stay inside the data.
const ModelDate kStart{0, 0, 1, 1, 2000};
const ModelDate kEnd{0, 3, 1, 1, 2000};
// Order: threshold temperature T0, rain constant, rain slope, snow constant, snow slope. Section()
// writes the same five numbers to the control file, and the grid and station tests repeat them as
// literals, so a change here has to be made in all of these places.
const precicorr::Coefficients kK{1.0, 1.02, 0.03, 1.10, 0.15};

// Builds the control file section that the correction's constructor reads. doIt becomes the first
// value, "1" for on and "0" for off, followed by the five coefficients in the order of kK.
std::string Section(const std::string& doIt)
{
    return "[precipitation_correction]\n" + doIt +
           "  switch\n1.0  T0\n1.02 rain constant\n0.03 rain slope\n1.10 snow constant\n"
           "0.15 snow slope\n";
}

// The factor is constant + slope * wind, and the phase picks the pair. At wind 2 rain gives 1.02 +
// 0.06 = 1.08 and snow 1.10 + 0.30 = 1.40, so a tie at T0 decided the wrong way shows clearly.
TEST(PrecipitationCorrectionFactor, RainAboveThresholdSnowAtAndBelow)
{
    struct Case
    {
        const char* name;
        double t, u;
        // When set, t must be ignored: the last case passes -5, which would give the snow factor
        // 1.55, yet expects the rain factor 1.11.
        bool noTemperature;
        double factor;
    };
    const Case cases[] = {
        {"T = T0 is snow", 1.0, 2.0, false, 1.10 + 0.15 * 2.0},
        {"T above T0 is rain", 1.0001, 2.0, false, 1.02 + 0.03 * 2.0},
        {"cold, no wind", -5, 0, false, 1.10},
        {"no temperature: rain", -5, 3, true, 1.02 + 0.03 * 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(precicorr::CorrectionFactor(kK, c.t, c.u, c.noTemperature), c.factor);
    }
}

// Corrected value of the refit for rain without wind: b_r P.
double RainOnly(double, double p)
{
    // The elevation is ignored, so a straight line in z stays straight and the refit must return
    // the input coefficients times 1.02, apart from rounding.
    return 1.02 * p;
}

TEST(PrecipitationRefit, AllRainScalesEverySectionByTheRainConstant)
{
    // L1 <= 0: sections 2 and 3 are refitted, L2 moves to where they meet.
    precicorr::RegressionSections g{0, 1500, {0, 0, 2.0, 0.5}, {0, 0, 0.004, 0.002}};
    // Lower is 0, so section 1 plays no part and its coefficients stay unchecked. The upper break
    // of 1500 passed in is replaced, because the two refitted lines do not meet there.
    precicorr::RefitRegression(g, 3000, RainOnly);
    EXPECT_NEAR(g.s[2], 1.02 * 2.0, 1e-12);
    EXPECT_NEAR(g.r[2], 1.02 * 0.004, 1e-15);
    EXPECT_NEAR(g.s[3], 1.02 * 0.5, 1e-12);
    EXPECT_NEAR(g.r[3], 1.02 * 0.002, 1e-15);
    // The lines 2 + 0.004 z and 0.5 + 0.002 z meet at -750 m; scaling keeps the crossing.
    EXPECT_NEAR(g.upper, -750, 1e-9);
    EXPECT_EQ(g.lower, 0);
}

TEST(PrecipitationRefit, MiddleSectionJoinsTheOuterOnes)
{
    // Snow above 1000 m: T(z) falls with z, so sections 1 and 3 are corrected differently.
    precicorr::RegressionSections g{400, 1200, {0, 1.0, 1.5, 0.2}, {0, 0.003, 0.002, 0.004}};
    auto corrected = [](double z, double p)
    {
        // Gives 6.1 at 400 m, passes T0 = 1.0 near 923 m and reaches -1.7 at 1200 m. Section 1
        // thus sees only rain (1.08 at wind 2) and section 3 only snow (1.40), while the change of
        // phase falls inside section 2.
        const double t = 10 - 0.0065 * z * 1.5;
        return precicorr::CorrectionFactor(kK, t, 2.0, false) * p;
    };
    precicorr::RefitRegression(g, 2500, corrected);
    // Section 1 (all rain at z <= 400): scaled by 1.08.
    EXPECT_NEAR(g.s[1], 1.08 * 1.0, 1e-12);
    EXPECT_NEAR(g.r[1], 1.08 * 0.003, 1e-15);
    // At each break both neighbouring lines must give the same value. The coefficients of section
    // 3 are not checked on their own, only through the joint at 1200 m.
    EXPECT_NEAR(g.s[2] + g.r[2] * 400, g.s[1] + g.r[1] * 400, 1e-12);
    EXPECT_NEAR(g.s[2] + g.r[2] * 1200, g.s[3] + g.r[3] * 1200, 1e-12);
    // Unlike the case with L1 <= 0, the breaks are kept here and the middle line adapts to them.
    EXPECT_EQ(g.upper, 1200);
}

// Breaks that coincide, lie below zero or nearly touch the top elevation leave sections with no or
// almost no height. A slope computed over such a height could divide by zero, so the test asks for
// finite results and not for particular values.
TEST(PrecipitationRefit, DegenerateBreaksStayFinite)
{
    struct Case
    {
        const char* name;
        double lower, upper, maxElevation;
    };
    const Case cases[] = {
        {"L2 < 0", 0, -200, 2000},
        {"L2 = 0", 0, 0, 2000},
        {"L2 = L1 > 0", 800, 800, 2000},
        {"maxElevation just above L2", 0, 1500, 1500 + 1e-6},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        precicorr::RegressionSections g{
            c.lower, c.upper, {0, 1.0, 2.0, 0.5}, {0, 0.003, 0.004, 0.002}};
        // Counts the calls of the correction function, so that the check below can bound the work
        // even when a section's height is tiny or negative.
        int samples = 0;
        precicorr::RefitRegression(g, c.maxElevation,
                                   [&](double z, double p)
                                   {
                                       ++samples;
                                       return RainOnly(z, p);
                                   });
        // Sections are numbered from 1; element 0 of s and r is only a filler.
        for (int k = 1; k <= 3; ++k)
        {
            EXPECT_TRUE(std::isfinite(g.s[k])) << k;
            EXPECT_TRUE(std::isfinite(g.r[k])) << k;
        }
        EXPECT_TRUE(std::isfinite(g.upper));
        EXPECT_LE(samples, 2 * precicorr::kMaxRefitSamples);
    }
}

// The test domain with a precipitation grid and optional temperature and wind grids.
struct GridFixture
{
    TempDir dir;
    CapturedLog log;
    // Built from log, so it must be declared after it. Members are destroyed in reverse order,
    // which also lets correction go before the domain and the log it was given.
    MeteoDomain domain{log.Log()};
    std::unique_ptr<precicorrclass> correction;

    // Creates the correction and returns 0, or the error code if the constructor throws one. Grids
    // have to be added to the domain before the call, because a missing precipitation grid is
    // already reported during construction.
    int Build(const std::string& doIt, bool withTemperature, bool withWind, int routingOnly = 0)
    {
        const std::string file =
            ControlFileBuilder().Raw(Section(doIt)).WriteTo(dir.File("run.intern"));
        SubmodelSettings s = domain.Settings(file, dir.Path() + "/", kEnd);
        s.routingOnly = routingOnly;
        int status = 0;
        try
        {
            // The list of inputs holds one null pointer: inputs count from index 1, so this means
            // no station inputs at all, and the correction works on grids.
            correction = std::make_unique<precicorrclass>(status, &log.Log(), s,
                                                          std::vector<meteointerpol*>(1));
        }
        catch (int code)
        {
            // The constructor reports a failure twice, through status and through the thrown code,
            // and both must agree. After a throw correction stays empty.
            EXPECT_EQ(status, code);
            return code;
        }
        (void)withTemperature;
        (void)withWind;
        return 0;
    }
};

TEST(PrecipitationCorrectionGrid, CorrectsOwnValidCellsByTemperatureAndWind)
{
    GridFixture f;
    // The handles are kept because the correction changes the grid in place: p is read again after
    // the run. Rows and columns count from 1.
    Grid p = f.domain.AddGrid("precipitation", 10);
    Grid t = f.domain.AddGrid("temperature", 5);
    Grid u = f.domain.AddGrid("wind_speed", 2);
    // Row 1: T = T0 (snow); row 2: rain; row 3: a missing value and calm wind.
    for (int c = 1; c <= MeteoDomain::kCols; ++c)
    {
        // Only row 1 is set to T0; the other rows keep 5 and count as rain.
        t[1][c] = 1.0;
        u[3][c] = 0;
    }
    p[3][2] = -10000; // missing for the nodata value 9999
    ASSERT_EQ(f.Build("1", true, true), 0);
    EXPECT_TRUE(f.correction->gridCorrectionOnly); // no input "precipitation"
    f.correction->CorrectStationPrecipitation();   // does nothing in grid mode
    f.correction->CorrectPrecipitationGrid();
    for (int r = 1; r <= MeteoDomain::kRows; ++r)
        for (int c = 1; c <= MeteoDomain::kCols; ++c)
        {
            SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
            // Row 1 becomes 1.40 * 10 = 14, row 2 1.08 * 10 = 10.8 and row 3, without wind, 1.02 *
            // 10 = 10.2.
            double expected = r == 1 ? (1.10 + 0.15 * 2) * 10 : (1.02 + 0.03 * u[r][c]) * 10;
            if (r == 3 && c == 2)
                expected = -10000;
            // Comes last so that it overrides both earlier values: a cell of another process keeps
            // its raw 10, or -10000 where it is missing. This lets the test run with any number of
            // processes.
            if (f.domain.Owner(r, c) != transport::Rank())
                expected = r == 3 && c == 2 ? -10000 : 10; // other processes' cells stay
            EXPECT_NEAR(p[r][c], expected, 1e-12);
        }
}

// A missing wind grid leaves only the constant, so snow at -3 gives 1.10 * 10 = 11. A missing
// temperature grid means rain, so wind 4 gives 1.14 * 10 = 11.4.
TEST(PrecipitationCorrectionGrid, WithoutTemperatureOrWindGrids)
{
    struct Case
    {
        const char* name;
        bool temperature, wind;
        double factor;
    };
    const Case cases[] = {
        {"no wind: constants only", true, false, 1.10},
        {"no temperature: rain", false, true, 1.02 + 0.03 * 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GridFixture f;
        Grid p = f.domain.AddGrid("precipitation", 10);
        if (c.temperature)
            f.domain.AddGrid("temperature", -3);
        if (c.wind)
            f.domain.AddGrid("wind_speed", 4);
        ASSERT_EQ(f.Build("1", c.temperature, c.wind), 0);
        EXPECT_EQ(f.correction->NoTemperature(), !c.temperature);
        EXPECT_EQ(f.correction->NoWind(), !c.wind);
        f.correction->CorrectPrecipitationGrid();
        // The grids are uniform, so one column is enough to check each row.
        for (int r = 1; r <= MeteoDomain::kRows; ++r)
        {
            const double expected = f.domain.Owner(r, 1) == transport::Rank() ? c.factor * 10 : 10;
            EXPECT_NEAR(p[r][1], expected, 1e-12);
        }
    }
}

// The precipitation grid is required only when the correction is really going to run: switched off
// or in routing-only mode its absence is no error and the object reports itself inactive.
TEST(PrecipitationCorrectionGrid, SwitchedOffMissingGridAndSection)
{
    struct Case
    {
        const char* name;
        std::string doIt;
        int routingOnly;
        bool grid;
        int code;
    };
    const Case cases[] = {
        {"off", "0", 0, false, 0},
        {"on in routing-only mode", "1", 1, false, 0},
        {"on without grid precipitation", "1", 0, false, errc::RequiredGridMissing},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GridFixture f;
        EXPECT_EQ(f.Build(c.doIt, false, false, c.routingOnly), c.code);
        if (c.code == 0)
        {
            EXPECT_EQ(f.correction->IsActive(), 0);
        }
    }
    TempDir dir;
    CapturedLog log;
    MeteoDomain domain(log.Log());
    // A control file without the section is an error, not a silent "off".
    const std::string file = ControlFileBuilder().Raw("[other]\n1\n").WriteTo(dir.File("c.txt"));
    int status = 0;
    EXPECT_CODE(errc::ControlFileEntry,
                precicorrclass(status, &log.Log(), domain.Settings(file, "", kEnd),
                               std::vector<meteointerpol*>(1)));
    // The section ends after the switch and T0, so the rain constant cannot be read.
    const std::string shortFile =
        ControlFileBuilder().Raw("[precipitation_correction]\n1\n0.5\n").WriteTo(dir.File("s.txt"));
    EXPECT_CODE(errc::ControlFileEntry,
                precicorrclass(status, &log.Log(), domain.Settings(shortFile, "", kEnd),
                               std::vector<meteointerpol*>(1)));
}

// Three inputs with method 1 on three stations (cell centres of the domain).
struct StationFixture
{
    TempDir dir;
    CapturedLog log;
    MeteoDomain domain{log.Log()};
    // Owns the inputs, while correction receives raw pointers to them. It is declared first so
    // that the inputs outlive the correction.
    std::vector<std::unique_ptr<meteointerpol>> inputs;
    std::unique_ptr<precicorrclass> correction;

    // Each pair is an input name and the text of its three station values. Precipitation must come
    // first, since the tests read it as inputs[0].
    void Build(const std::vector<std::pair<std::string, std::string>>& values)
    {
        ControlFileBuilder b;
        b.Raw(Section("1")).Section("[meteo_names]");
        for (const auto& v : values)
            b.Line(v.first);
        for (const auto& v : values)
        {
            const std::string file = dir.File(v.first + ".txt");
            // The same values are repeated for all four hours, so the result does not depend on
            // which record is current. The station coordinates must match those in IdwAtStation.
            WriteFile(file, StationFile("YYYY MM DD HH", {400, 600, 900}, {1050, 1250, 1350},
                                        {2250, 2150, 2050},
                                        {"2000 1 1 0 " + v.second, "2000 1 1 1 " + v.second,
                                         "2000 1 1 2 " + v.second, "2000 1 1 3 " + v.second}));
            b.Section("[" + v.first + "]").Line("1").Line(file).Line("regression.txt");
            b.Line(v.first + ".grid").Line("0").Line("1.0").Line(v.first + ".stat 2001");
            b.Line("9999").Line("2").Line("0.5").Line("50000").Line("0").Line("1");
            b.Line("-1000").Line("-1000").Line("1000").Line("1000").Line("0");
        }
        const std::string control = b.WriteTo(dir.File("run.intern"));
        // Slot 0 stays null because the correction counts its inputs from 1; the real ones are
        // appended behind it.
        std::vector<meteointerpol*> raw(1, nullptr);
        for (const auto& v : values)
        {
            int status = 0;
            inputs.push_back(std::make_unique<meteointerpol>(
                status, &log.Log(), domain.Settings(control, dir.Path() + "/", kEnd), v.first, 60,
                domain.Pool().FirstFreeEntry(), kStart));
            raw.push_back(inputs.back().get());
        }
        int status = 0;
        correction = std::make_unique<precicorrclass>(
            status, &log.Log(), domain.Settings(control, dir.Path() + "/", kEnd), raw);
    }
    ~StationFixture()
    {
        // The correction is shut down before the inputs it points to. It is empty if Build was not
        // run or failed earlier, hence the check.
        if (correction)
            correction->DeleteModule();
        for (auto& in : inputs)
            in->DeleteModule();
    }
};

// Inverse-distance weighted value (power 2) at station i of the fixture's stations; a station
// on the point counts as 1 m away, missing values (nullopt) are left out.
double IdwAtStation(int i, const std::vector<double>& v)
{
    const double x[] = {1050, 1250, 1350}, y[] = {2250, 2150, 2050};
    double sum = 0, weights = 0;
    for (int k = 0; k < 3; ++k)
    {
        // Drops the -10000 used as the missing value. At least one value must remain, otherwise
        // the division at the end is 0 / 0.
        if (v[static_cast<std::size_t>(k)] < -9999)
            continue;
        double d2 = std::pow(x[k] - x[i], 2) + std::pow(y[k] - y[i], 2);
        // Keeps the station's own weight finite at 1. Station 2 is 50000 square metres from
        // station 1, so its weight there is only 0.00002 and the station's own value dominates.
        d2 = d2 == 0 ? 1 : d2;
        sum += v[static_cast<std::size_t>(k)] / d2;
        weights += 1 / d2;
    }
    return sum / weights;
}

TEST(PrecipitationCorrectionStations, ThreeStationsWorkedByHand)
{
    // Temperature 2 and 1.0 with station 3 missing: the IDW at stations 1 and 3 lies above T0
    // (rain), at station 2 it is about 1.00 + a little of station 1 (rain too); so station 2 is
    // set to T0 exactly by giving station 1 the same value in the second case. Wind 2, 4 and
    // missing: the IDW of the two valid stations.
    struct Case
    {
        const char* name;
        std::vector<double> t, u;
    };
    // In the first case the values 1.0 average to exactly 1.0, so the tie at T0 gives snow. In the
    // second, station 2 gets 1.00031 / 1.00007, about 1.00024, which is just above T0 and already
    // rain.
    const Case cases[] = {
        {"snow everywhere (T = T0)", {1.0, 1.0, -10000}, {2, 4, -10000}},
        {"rain at warm stations", {3.0, 1.0, 5.0}, {2, 4, -10000}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Six decimals are enough here: 1.0 is written as 1.000000 and read back exactly, which
        // the tie at T0 depends on.
        auto text = [](const std::vector<double>& v)
        { return std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]); };
        StationFixture f;
        f.Build(
            {{"precipitation", "10 10 10"}, {"temperature", text(c.t)}, {"wind_speed", text(c.u)}});
        ASSERT_FALSE(f.correction->gridCorrectionOnly);
        f.correction->CorrectStationPrecipitation();
        const std::vector<double>& p = f.inputs[0]->Station(0).Values();
        for (int i = 0; i < 3; ++i)
        {
            // Station 3 has no wind of its own and takes it from the others: (2 * 2 + 4 * 13) /
            // 15, about 3.73. Its snow factor is then 1.66 and its rain factor 1.132.
            const double t = IdwAtStation(i, c.t), u = IdwAtStation(i, c.u);
            const double factor = t > 1.0 ? 1.02 + 0.03 * u : 1.10 + 0.15 * u;
            EXPECT_NEAR(p[static_cast<std::size_t>(i + 1)], factor * 10, 1e-12) << i;
        }
        // Equal raw values corrected by different factors differ now.
        EXPECT_EQ(f.inputs[0]->Station(0).UniformRecord(), 0);
    }
}

TEST(PrecipitationCorrectionStations, MissingPrecipitationStaysAndGridInputsForceGridMode)
{
    StationFixture f;
    // At 6 degrees and without wind the factor is 1.02. Station 1 becomes 5.1, the zero stays
    // zero, and the missing value must not be scaled to -10200.
    f.Build({{"precipitation", "5 -10000 0"}, {"temperature", "6 6 6"}});
    ASSERT_FALSE(f.correction->gridCorrectionOnly);
    EXPECT_TRUE(f.correction->NoWind());
    f.correction->CorrectStationPrecipitation();
    const std::vector<double>& p = f.inputs[0]->Station(0).Values();
    EXPECT_NEAR(p[1], 1.02 * 5, 1e-12);
    EXPECT_EQ(p[2], -10000);
    EXPECT_EQ(p[3], 0);

    // Equal values corrected by one factor stay a uniform record.
    StationFixture h;
    h.Build({{"precipitation", "10 10 10"}, {"temperature", "6 6 6"}});
    EXPECT_EQ(h.inputs[0]->Station(0).UniformRecord(), 1);
    h.correction->CorrectStationPrecipitation();
    EXPECT_EQ(h.inputs[0]->Station(0).UniformRecord(), 1);
    EXPECT_NEAR(h.inputs[0]->Station(0).Values()[2], 10.2, 1e-12);

    // A temperature that exists only as a grid forces the grid correction.
    StationFixture g;
    // Added before Build, because the constructor decides between station and grid correction. No
    // temperature input is listed, so this grid is the only source.
    g.domain.AddGrid("temperature", 3);
    g.Build({{"precipitation", "5 5 5"}});
    EXPECT_TRUE(g.correction->gridCorrectionOnly);
    g.correction->CorrectStationPrecipitation();
    // The raw value must survive: the station correction does nothing in grid mode, so
    // precipitation is not corrected twice.
    EXPECT_EQ(g.inputs[0]->Station(0).Values()[1], 5);
}

} // namespace
