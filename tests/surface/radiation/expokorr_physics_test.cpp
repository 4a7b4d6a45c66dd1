#include "surface/radiation/expokorr_physics.h"

#include "submodel/teilmod_sun.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace expokorr;

TEST(RadiationPhysics, NightPartOfSubIntervals)
{
    struct Case
    {
        const char* name;
        double rise, set, x, y;
        double w, b, q;
    };
    const std::vector<Case> cases = {
        {"full day", 5, 20, 12, 13, 0, 0, 0},
        {"sunrise inside", 5.25, 20, 5, 6, 0.25, 0, 0.25},
        {"sunset inside", 5, 19.5, 19, 20, 0, 0.5, 0.5},
        {"before sunrise", 5, 20, 2, 3, 0, 1, 1},
        {"after sunset", 5, 20, 21, 22, 0, 1, 1},
        // A sunset past midnight of the clock (polar summer with a clock shift): m < u.
        {"sunset after midnight, evening", 3, 0.5, 22, 23, 0, 0, 0},
        {"sunset after midnight, inside", 3, 0.5, 0, 1, 0, 0.5, 0.5},
        {"sunset after midnight, night", 3, 0.5, 1, 2, 0, 1, 1},
        // A negative sunrise (clock shift) is taken modulo 24.
        {"negative sunrise", -1, 12, 22.5, 23.5, 0.5, 0, 0.5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const NightPart p = SubIntervalNight(c.rise, c.set, c.x, c.y, c.y - c.x);
        EXPECT_DOUBLE_EQ(p.beforeSunrise, c.w);
        EXPECT_DOUBLE_EQ(p.afterSunset, c.b);
        EXPECT_DOUBLE_EQ(p.fraction, c.q);
    }
}

TEST(RadiationPhysics, DirectRadiation)
{
    // Sun in the zenith for an hour: 1367 0.86^0.9.
    EXPECT_NEAR(DirectRadiation(kPi / 2, 1.0, 0.0), 1367 * std::pow(0.86, 0.9), 1e-6);
    // 30 degrees elevation, half the sub-interval at night: air mass 2.
    const double e30 = 30 * kPi / 180;
    EXPECT_NEAR(DirectRadiation(e30, 1.0, 0.5), 1367 * std::pow(0.86, 0.9 / std::sin(e30)) * 0.5,
                1e-6);
    EXPECT_EQ(DirectRadiation(0.017, 1.0, 0.0), 0);
    EXPECT_EQ(DirectRadiation(-0.3, 1.0, 0.0), 0);
}

TEST(RadiationPhysics, SlopeContributionCases)
{
    const double nodata = -9999;
    const double zenith = 60 * kPi / 180; // cos Z = 0.5
    const double south = kPi;             // sun azimuth
    struct Case
    {
        const char* name;
        SlopeCell cell;
        bool day;
        double expected; // per unit R
    };
    const std::vector<Case> cases = {
        {"flat", {0, 0, false, false}, true, 0.5},
        // 30 degrees facing the sun: cos(60 - 30).
        {"facing the sun", {180, 30, false, false}, true, std::cos(30 * kPi / 180)},
        // 30 degrees facing away: cos(90) = 0.
        {"facing away", {0, 30, false, false}, true, 0},
        {"steeper than the sun, away", {0, 45, false, false}, true, 0},
        {"shaded", {180, 30, true, false}, true, 0},
        {"night", {180, 30, false, false}, false, 0},
        {"overcast, sun-facing: horizontal", {180, 30, false, true}, true, 0.5},
        {"overcast, facing away: still 0", {0, 45, false, true}, true, 0},
        {"nodata aspect: horizontal", {nodata, 30, false, false}, true, 0.5},
        {"nodata slope: horizontal", {180, nodata, false, false}, true, 0.5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // 1e-6: the angles are converted with pi as 3.141592653.
        EXPECT_NEAR(SlopeContribution(c.cell, nodata, c.day, south, zenith, 100), 100 * c.expected,
                    1e-6);
    }
    // Low sun (elevation 2 degrees) on a 60 degree slope facing it: c = cos(28 degrees) is capped
    // at 5 cos Z.
    const double low = (90 - 2) * kPi / 180;
    const SlopeCell steep{180, 60, false, false};
    EXPECT_NEAR(SlopeContribution(steep, nodata, true, south, low, 1), 5 * std::cos(low), 1e-12);
}

// The contribution from a slope's tilt taken once for the run and the sun's once per
// sub-interval is the number the cosines and sines taken in every sub-interval give, to the bit:
// generated slopes (all aspects, flat to steep, nodata either way), suns from the horizon to
// high, shade and overcast.
TEST(RadiationPhysics, SlopeContributionFromPreparedAnglesToTheBit)
{
    const double nodata = -9999;
    const auto direct =
        [&](const SlopeCell& cell, bool day, double azimuth, double zenith, double R)
    {
        if (!day || cell.shaded)
            return 0.0;
        const double cosZ = std::cos(zenith);
        double c = cosZ;
        if (cell.aspectDegrees != nodata && cell.slopeDegrees != nodata)
            c = sun::IncidenceCosine(cell.aspectDegrees * kPi / 180.0,
                                     cell.slopeDegrees * kPi / 180.0, azimuth, zenith);
        if (c <= 0)
            return 0.0;
        return std::min(cell.overcast ? cosZ : c, 5.0 * cosZ) * R;
    };
    int lit = 0, cases = 0;
    for (double aspect : {nodata, 0.0, 37.5, 90.0, 161.2, 180.0, 233.3, 301.9, 359.0})
        for (double slope : {nodata, 0.0, 0.7, 12.3, 29.9, 45.0, 63.4, 81.0})
        {
            const Tilt tilt = SlopeTilt(slope);
            for (int k = 0; k < 24; ++k)
            {
                SlopeCell cell{aspect, slope, k % 7 == 3, k % 5 == 1};
                const double azimuth = 0.27 * k;
                const double zenith = 0.02 + 0.066 * k;
                const bool day = k % 11 != 10;
                const double R = 100 + 13 * k;
                const double expected = direct(cell, day, azimuth, zenith, R);
                const double got =
                    SlopeContribution(cell, tilt, nodata, PrepareSun(day, azimuth, zenith, R));
                const double wrapped = SlopeContribution(cell, nodata, day, azimuth, zenith, R);
                ASSERT_EQ(std::memcmp(&got, &expected, sizeof got), 0)
                    << aspect << " " << slope << " " << k << ": " << got << " " << expected;
                ASSERT_EQ(std::memcmp(&wrapped, &expected, sizeof got), 0);
                lit += got > 0;
                ++cases;
            }
        }
    EXPECT_GT(lit, cases / 4);
}

TEST(RadiationPhysics, CorrectedTemperature)
{
    EXPECT_DOUBLE_EQ(CorrectedTemperature(10, 2, 0.5, 1.0, 100), 10);
    EXPECT_DOUBLE_EQ(CorrectedTemperature(10, 2, 0.5, 2.0, 100), 10 + std::log(2.0));
    // Below 0.2 the factor's logarithm stays at ln 0.2 = -1.6094.
    EXPECT_DOUBLE_EQ(CorrectedTemperature(10, 2, 0.5, 0.0, 100), 10 - 1.6094);
    // Night (no horizontal sum): the air temperature.
    EXPECT_DOUBLE_EQ(CorrectedTemperature(10, 2, 0.5, 0.0, 0), 10);
}

namespace
{
// A 9 x 9 flat plain of 10 m cells at 0 m with a 25 m tower at row 5, column 5 (row 1 north).
struct Plain
{
    static constexpr int n = 9;
    std::vector<std::vector<double>> z, zone, shadow;
    std::vector<const double*> zRows, zoneRows;
    std::vector<double*> shadowRows;

    Plain()
        : z(n + 1, std::vector<double>(n + 1, 0.0)), zone(n + 1, std::vector<double>(n + 1, 1.0)),
          shadow(n + 1, std::vector<double>(n + 1, -1.0))
    {
        z[5][5] = 25;
        for (int r = 0; r <= n; ++r)
        {
            zRows.push_back(z[r].data());
            zoneRows.push_back(zone[r].data());
            shadowRows.push_back(shadow[r].data());
        }
    }
    ShadingGrids Grids()
    {
        return ShadingGrids{zRows.data(), zoneRows.data(), shadowRows.data(), n, n, 10.0, -9999};
    }
};
} // namespace

TEST(RadiationPhysics, ShadowsOfATowerByHand)
{
    // Sun 45 degrees high: the shadow falls 10 m per cell, so the 25 m tower shades the two
    // cells behind it (15 m and 5 m of shadow above the plain) and not the third.
    struct Case
    {
        double azimuthDegrees;
        std::set<std::pair<int, int>> shaded;
    };
    const std::vector<Case> cases = {
        {90, {{5, 4}, {5, 3}}},  // east: shadow to the west
        {180, {{4, 5}, {3, 5}}}, // south: to the north
        {120, {{4, 4}, {4, 3}}}, // east-south-east: west-north-west
        {270, {{5, 6}, {5, 7}}}, // west: to the east
        {300, {{6, 6}, {6, 7}}}, // west-north-west: east-south-east
    };
    std::vector<ShadowCell> scratch;
    for (const Case& c : cases)
        for (bool packed : {false, true})
        {
            SCOPED_TRACE(std::to_string(c.azimuthDegrees) + (packed ? ", packed" : ""));
            Plain p;
            const ShadingGrids g = p.Grids();
            TraceShadows(g, c.azimuthDegrees * 3.141592653589793 / 180,
                         45 * 3.141592653589793 / 180, packed ? &scratch : nullptr);
            for (int r = 1; r <= Plain::n; ++r)
                for (int col = 1; col <= Plain::n; ++col)
                {
                    const double expected = c.shaded.count({r, col}) ? 1.0 : 0.0;
                    // Start cells on the edges facing the sun are set by no trace (-1): lit, as the
                    // step resets the grid to 0 before tracing.
                    const double got = p.shadow[r][col] < 0 ? 0.0 : p.shadow[r][col];
                    EXPECT_EQ(got, expected) << "cell " << r << ", " << col;
                }
        }
}

TEST(RadiationPhysics, ShadowTracesSkipCellsOutsideTheZone)
{
    // The tower's shadow passes over a cell outside the model without losing height there.
    Plain p;
    p.zone[5][4] = -9999;
    TraceShadows(p.Grids(), 90 * 3.141592653589793 / 180, 45 * 3.141592653589793 / 180);
    EXPECT_EQ(p.shadow[5][4], -1.0); // untouched
    EXPECT_EQ(p.shadow[5][3], 1.0);
    EXPECT_EQ(p.shadow[5][2], 0.0);
}

TEST(RadiationPhysics, ShadowWalkVisitsEveryCellOnceAlongAnAxis)
{
    // Sun in the east: one trace per row from the east edge (8 rows) plus one per column of row
    // 1, each running west to the edge: 8 x 8 cells and 0 + 1 + ... + 8 along row 1.
    Plain p;
    EXPECT_EQ(TraceShadows(p.Grids(), 90 * 3.141592653589793 / 180, 0.5), 8 * 8 + 36);
}

TEST(RadiationPhysics, PackedWalkGivesTheSameShadows)
{
    // Rough terrain with cells outside the zone: the packed walk writes the same shadow grid as
    // the walk on the grids, at azimuths in all four quadrants and on the axes.
    const int n = 37;
    std::vector<std::vector<double>> z(n + 1, std::vector<double>(n + 1)), zone = z;
    for (int r = 0; r <= n; ++r)
        for (int c = 0; c <= n; ++c)
        {
            z[r][c] = 100 * std::sin(r * 0.7) * std::cos(c * 0.4) + 3.0 * ((r * 13 + c * 7) % 11);
            zone[r][c] = (r * 5 + c * 3) % 17 == 0 ? -9999 : 1;
        }
    std::vector<ShadowCell> scratch;
    for (double azimuth : {30.0, 90.0, 135.0, 180.0, 200.0, 270.0, 300.0, 359.0})
    {
        SCOPED_TRACE(azimuth);
        std::vector<std::vector<double>> a(n + 1, std::vector<double>(n + 1, -1.0)), b = a;
        std::vector<const double*> zr, zoner;
        std::vector<double*> ar, br;
        for (int r = 0; r <= n; ++r)
        {
            zr.push_back(z[r].data());
            zoner.push_back(zone[r].data());
            ar.push_back(a[r].data());
            br.push_back(b[r].data());
        }
        const double az = azimuth * 3.141592653589793 / 180;
        const std::int64_t va =
            TraceShadows({zr.data(), zoner.data(), ar.data(), n, n, 10.0, -9999}, az, 0.3);
        const std::int64_t vb = TraceShadows(
            {zr.data(), zoner.data(), br.data(), n, n, 10.0, -9999}, az, 0.3, &scratch);
        EXPECT_EQ(va, vb);
        EXPECT_EQ(a, b);
    }
}

TEST(RadiationPhysics, ShadowTracesOnThreadsGiveTheWalksShadows)
{
    // Rough terrain of 500 x 420 cells with cells outside the zone (enough traces for a team of
    // threads): at 1 and 8 threads the traces on the threads write the shadow grid and count the
    // visits of the walk on one thread, at azimuths in all four quadrants, on the axes and on
    // both sides of the diagonals, and so do the traces in slices. Cells that several traces
    // visit take the last trace's shadow.
    const int rows = 500, cols = 420;
    std::vector<std::vector<double>> z(rows + 1, std::vector<double>(cols + 1)), zone = z;
    for (int r = 0; r <= rows; ++r)
        for (int c = 0; c <= cols; ++c)
        {
            z[r][c] = 100 * std::sin(r * 0.07) * std::cos(c * 0.04) + 3.0 * ((r * 13 + c * 7) % 11);
            zone[r][c] = (r * 5 + c * 3) % 17 == 0 ? -9999 : 1;
        }
    std::vector<const double*> zr, zoner;
    for (int r = 0; r <= rows; ++r)
    {
        zr.push_back(z[r].data());
        zoner.push_back(zone[r].data());
    }
    auto shadows = [&](std::vector<std::vector<double>>& grid)
    {
        grid.assign(rows + 1, std::vector<double>(cols + 1, -1.0));
        std::vector<double*> p;
        for (int r = 0; r <= rows; ++r)
            p.push_back(grid[r].data());
        return p;
    };
    std::vector<ShadowStamp> scratch;
    const int saved = omp_get_max_threads();
    for (double azimuth : {0.0, 30.0, 44.0, 46.0, 90.0, 135.0, 180.0, 200.0, 270.0, 300.0, 359.0})
    {
        SCOPED_TRACE(azimuth);
        const double az = azimuth * 3.141592653589793 / 180;
        std::vector<std::vector<double>> one;
        std::vector<double*> oneRows = shadows(one);
        const std::int64_t visits = TraceShadows(
            {zr.data(), zoner.data(), oneRows.data(), rows, cols, 10.0, -9999}, az, 0.2);
        for (int threads : {1, 8})
        {
            SCOPED_TRACE(threads);
            omp_set_num_threads(threads);
            std::vector<std::vector<double>> many;
            std::vector<double*> manyRows = shadows(many);
            EXPECT_EQ(TraceShadowsOnThreads(
                          {zr.data(), zoner.data(), manyRows.data(), rows, cols, 10.0, -9999}, az,
                          0.2, scratch),
                      visits);
            EXPECT_TRUE(many == one);
        }
        // In slices of 97 traces, the last slice first, as waits may run them.
        std::vector<std::vector<double>> sliced;
        std::vector<double*> slicedRows = shadows(sliced);
        ShadowTraceParts parts(
            {zr.data(), zoner.data(), slicedRows.data(), rows, cols, 10.0, -9999}, az, 0.2,
            scratch);
        for (int last = parts.Traces() - 1; last >= 0; last -= 97)
            parts.Trace(std::max(0, last - 96), last);
        EXPECT_EQ(parts.End(), visits);
        EXPECT_TRUE(sliced == one);
        // The same traces ended into a byte per cell: 1 or 0 where the grid holds 1 or 0, the
        // byte left as it was (7) where no trace went.
        ShadowTraceParts byteParts({zr.data(), zoner.data(), nullptr, rows, cols, 10.0, -9999}, az,
                                   0.2, scratch);
        byteParts.Trace(0, byteParts.Traces() - 1);
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(rows + 1) * (cols + 1), 7);
        EXPECT_EQ(byteParts.End(bytes.data()), visits);
        int differ = 0;
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c)
            {
                const std::uint8_t b = bytes[static_cast<std::size_t>(r) * (cols + 1) + c];
                differ += one[r][c] == -1.0 ? b != 7 : b != one[r][c];
            }
        EXPECT_EQ(differ, 0);
    }
    omp_set_num_threads(saved);
}
