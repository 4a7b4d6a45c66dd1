// Region ranking and the weight grids of the regional superposition, under 1..4 processes:
// process 0 checks the written grids, every process its own cells.

#include "core/errors.h"
#include "tests/config/grid_fixture.h"

#include <cmath>

namespace
{
// Rows and columns are counted from 1 throughout. A border between columns 5 and 6 splits the 60
// cells into two halves of 30.
constexpr int kRows = 6;
constexpr int kColumns = 10;

double One(int, int)
{
    return 1;
}

// Checks the grid of identifier on this process's own cells and, on process 0, in the written
// file, against expected(r, c).
void ExpectRegionGrid(GridFixture& f, const std::string& identifier, const std::string& file,
                      const std::function<double(int, int)>& expected)
{
    Grid rows = f.Rows(identifier);
    // A fatal assertion leaves only this helper; the calling test carries on with its next check.
    ASSERT_NE(rows, nullptr) << identifier;
    // The rows held may contain cells of other processes, so each cell is tested with Own before
    // it is compared.
    for (int r = f.First(); r <= f.Last(); ++r)
        for (int c = 1; c <= kColumns; ++c)
            if (f.Own(r, c))
            {
                EXPECT_NEAR(rows[r][c], expected(r, c), 1e-12)
                    << identifier << " row " << r << " column " << c;
            }
    if (transport::Rank() != 0)
        return;
    // The file is held to 1e-6, against 1e-12 for the grids in memory, which leaves room for the
    // rounding of printed digits.
    const TextGrid g = f.Written(file);
    // Checked as a fatal assertion so that a file with a wrong row count is not indexed below.
    ASSERT_EQ(g.nrows, kRows) << file;
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kColumns; ++c)
            EXPECT_NEAR(g.At(r, c), expected(r, c), 1e-6)
                << file << " row " << r << " column " << c;
}

// The text after the number has to be skipped when the entry is read: the first test expects a
// transition distance of exactly 400.
const std::string kDistance4 = "[region_transition_distance]\n400   # m, 4 cells\n";
} // namespace

// Two regions meeting along the straight border between columns 5 and 6, transition distance 4
// cells: the own weight is d / (2 R) + 0.5 at d cells from the nearest cell of the other region,
// 0.625, 0.75, 0.875 at d = 1, 2, 3 and 1 from d = 4 on.
TEST(RegionWeights, TwoRegionsBlendLinearlyNearTheirBorder)
{
    const auto layout = BandLayout(kRows, kColumns, {});
    if (layout.empty())
        GTEST_SKIP() << "more processes than rows";
    GridFixture f(layout, One, One, kDistance4);
    f.Rank();
    // The codes 3 and 8 have a gap between them and do not start at 1, so a mix-up of code and
    // rank shows up in the checks below.
    f.Supply("regression_regions", [](int, int c) { return c <= 5 ? 3 : 8; });
    f.Config().MakeRegionWeightGrids();

    ConfigurationSettings out;
    f.Config().HandOutSettings(out);
    ASSERT_EQ(out.regionCount, 2);
    // The largest code, not the number of regions. regionRank is indexed by code, regionRecords by
    // the rank found there: code 8 has rank 2, so its record is regionRecords[2].
    EXPECT_EQ(out.maxRegionCode, 8);
    EXPECT_EQ(out.regionRank[3], 1);
    EXPECT_EQ(out.regionRank[8], 2);
    // 6 rows of 5 columns. The mean column of region 1 is (1 + ... + 5) / 5 = 3, that of region 2
    // (6 + ... + 10) / 5 = 8.
    EXPECT_EQ(out.regionRecords[1].cellCount, 30);
    EXPECT_EQ(out.regionRecords[1].meanColumn, 3);
    EXPECT_EQ(out.regionRecords[2].meanColumnExact, 8);
    EXPECT_EQ(out.regionRecords[2].meanRow, 3); // 3.5 truncated
    EXPECT_EQ(out.regionRecords[2].meanRowExact, 3.5);
    EXPECT_EQ(f.Config().TransitionDistance(), 400);

    // Distance to the other region in whole cells.
    auto d = [](int c) { return c <= 5 ? 6 - c : c - 5; };
    // The two branches meet at d = 4, where 4 / 8 + 0.5 is 1 as well.
    auto w1 = [&](int, int c) { return d(c) >= 4 ? 1.0 : d(c) / 8.0 + 0.5; };
    ExpectRegionGrid(f, "regression_weights1", "regression_regions.intern.w1", w1);
    // In columns 2 and 9 (d = 4) this weight is already 0, while the check below still expects the
    // other region to be named there: the distance limit includes 4 itself.
    ExpectRegionGrid(f, "regression_weights2", "regression_regions.intern.w2",
                     [&](int r, int c) { return 1 - w1(r, c); });
    // The other region is named wherever one of its cells lies within the distance.
    ExpectRegionGrid(f, "regression_regions2", "regression_regions.intern.r2",
                     [&](int, int c) { return d(c) > 4 ? 0.0 : (c <= 5 ? 8 : 3); });
    // Two regions leave nothing to put in a third grid, so none may be listed under that name.
    EXPECT_EQ(f.Config().FindGrid("regression_regions3", false), 0);
    ExpectLogged(f.Captured(), "ranking regions from ");
}

// Nothing is supplied as regression_regions, so MakeRegionWeightGrids has to provide that grid
// itself, with the single code 1.
TEST(RegionWeights, WithoutARegionGridOneRegionCoversTheDomain)
{
    // The two listed cells are holes in opposite corners; the lambda valid below must name the
    // same two.
    const auto layout = BandLayout(kRows, kColumns, {{1, 1}, {6, 10}});
    if (layout.empty())
        GTEST_SKIP() << "more processes than rows";
    // A transition distance of 0 is taken as 0.01 m.
    GridFixture f(layout, One, One, "[region_transition_distance]\n0\n");
    f.Rank();
    f.Config().MakeRegionWeightGrids();
    auto valid = [](int r, int c) { return !((r == 1 && c == 1) || (r == 6 && c == 10)); };
    Grid regions = f.Rows("regression_regions");
    ASSERT_NE(regions, nullptr);
    // There is no Own test here: the region grid has to be filled on the whole of the held rows,
    // including cells that belong to another process.
    for (int r = f.First(); r <= f.Last(); ++r)
        for (int c = 1; c <= kColumns; ++c)
            EXPECT_EQ(regions[r][c], valid(r, c) ? 1 : kNodata);
    // The file name starts from zones instead of regression_regions and carries .intern twice,
    // where a supplied region grid gives it once.
    ExpectRegionGrid(f, "regression_weights1", "zones.intern.intern.w1",
                     [&](int r, int c) { return valid(r, c) ? 1.0 : kNodata; });
    EXPECT_EQ(f.Config().FindGrid("regression_regions2", false), 0);
}

// Checks properties that hold for any blend of three regions rather than exact values; those are
// compared with ReferenceWeights in the last test.
TEST(RegionWeights, ThreeRegionsShareTheWeightsOfACorner)
{
    const auto layout = BandLayout(kRows, kColumns, {});
    if (layout.empty())
        GTEST_SKIP() << "more processes than rows";
    GridFixture f(layout, One, One, kDistance4);
    f.Rank();
    // Region 1 fills the left half, 2 the upper right and 3 the lower right, so all three meet
    // between rows 3 and 4 at columns 5 and 6.
    f.Supply("regression_regions", [](int r, int c) { return c <= 5 ? 1 : (r <= 3 ? 2 : 3); });
    f.Config().MakeRegionWeightGrids();
    Grid w1 = f.Rows("regression_weights1"), w2 = f.Rows("regression_weights2"),
         w3 = f.Rows("regression_weights3"), r3 = f.Rows("regression_regions3");
    ASSERT_NE(w3, nullptr);
    for (int r = f.First(); r <= f.Last(); ++r)
        for (int c = 1; c <= kColumns; ++c)
            if (f.Own(r, c))
            {
                SCOPED_TRACE(testing::Message() << "row " << r << " column " << c);
                EXPECT_NEAR(w1[r][c] + w2[r][c] + w3[r][c], 1, 1e-12);
                EXPECT_GE(w1[r][c], 0);
                EXPECT_GE(w2[r][c], 0);
                EXPECT_GE(w3[r][c], 0);
                // Code 0 means that no third region lies within the distance; a weight above 0
                // there would belong to no region.
                if (r3[r][c] == 0)
                {
                    EXPECT_EQ(w3[r][c], 0);
                }
            }
    // Far from every border the own region has all the weight.
    if (f.Own(6, 1))
    {
        // The nearest cell of another region is (6,6), 5 cells away and so outside the distance of
        // 4. The weight has to be exactly 1, without a tolerance.
        EXPECT_EQ(w1[6][1], 1);
    }
}

TEST(RegionWeights, BadRegionGridsFail)
{
    const auto layout = BandLayout(kRows, kColumns, {});
    if (layout.empty())
        GTEST_SKIP() << "more processes than rows";
    // In the first two cases a single cell is bad, so only one process owns it, yet every process
    // has to fail with the same code. The third numbers the cells 1 to 60 and passes the limit of
    // 30 codes at cell (4,1).
    struct Case
    {
        const char* what;
        std::function<double(int, int)> regions;
        int code;
        const char* text;
    } cases[] = {
        {"code 0", [](int r, int c) { return r == 2 && c == 2 ? 0 : 1; }, errc::ZoneCodeRange,
         "!\n (codes has to be between 1 and 32767)!"},
        {"code 40000", [](int r, int c) { return r == 5 && c == 9 ? 40000 : 1; },
         errc::ZoneCodeRange, "invalid region code in "},
        {"31 regions", [](int r, int c) { return (r - 1) * kColumns + c; }, errc::TooManyZones,
         ", (max. 30)!"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        // A new fixture for each case gives it a configuration that has not failed before.
        GridFixture f(layout, One, One, kDistance4);
        f.Rank();
        f.Supply("regression_regions", k.regions);
        EXPECT_CODE(k.code, f.Config().MakeRegionWeightGrids());
        ExpectLogged(f.Captured(), k.text);
    }
}

namespace
{
// The weights of one cell, worked out from the rules of the regional superposition over the
// whole grid, written here plainly (every cell of the circle in row order), independently of
// the configuration's search.
struct CellWeights
{
    // w1 is the weight of the cell's own region; r2 and r3 are the codes of the second and third
    // region, 0 for none, and w2 and w3 their weights.
    double w1 = 0, r2 = 0, w2 = 0, r3 = 0, w3 = 0;
};

// Scans the circle of radius R (in cells) around row i, column j for the nearest cells of up to
// two other regions, then turns the distances into weights. G is indexed from 1, count is the
// number of regions in the whole grid, and the centre cell must be valid, because its value
// decides which cells count as foreign.
CellWeights ReferenceWeights(const std::vector<std::vector<double>>& G, int rows, int columns,
                             double R, int count, int i, int j)
{
    const int reach = static_cast<int>(std::floor(R));
    // During the scan w1, w2 and w3 are distances in cells, not weights. Starting them at R makes
    // a cell without a foreign neighbour end with R / (2 R) + 0.5 = 1.
    double w1 = R, w2 = R, w3 = R, region2 = 0, region3 = 0;
    int n2r = i, n2c = j, n3r = i, n3c = j;
    for (int i2 = std::max(i - reach, 1); i2 <= std::min(i + reach, rows); ++i2)
    {
        const int di = i - i2;
        // Half the width of the circle in this row. For R = 3.5 it is 3 in the centre row and
        // floor(sqrt(12.25 - 9)) = 1 three rows away. Since |di| is at most floor(R), the root is
        // never taken of a negative number.
        const int dj = static_cast<int>(std::floor(std::sqrt(R * R - di * di)));
        for (int j2 = std::max(j - dj, 1); j2 <= std::min(j + dj, columns); ++j2)
        {
            const double v = G[std::size_t(i2)][std::size_t(j2)];
            // Raw values are compared, not whole codes, so 3.2 and 3.7 count as foreign to each
            // other.
            if (v == G[std::size_t(i)][std::size_t(j)] || !(v > kNodata))
                continue;
            // Cut to whole cells, so a diagonal neighbour at 1.41 ties with a direct one at 1.
            const double d = std::floor(std::sqrt(double((j - j2) * (j - j2) + di * di)));
            if (region2 == 0)
                region2 = v;
            if (v == region2)
            {
                // With >= the last of several tied cells in scan order is kept. This matters
                // because the three-region formula uses the uncut distance to that cell: in the
                // corner test, cell (3,6) keeps (4,5) at 1.41 rather than (3,5) at 1. A plain >
                // would change the weights.
                if (w1 >= d)
                {
                    w1 = w2 = d;
                    n2r = i2, n2c = j2;
                }
                continue;
            }
            // With at most two regions any further value is passed over; region3 stays 0 and the
            // two-region formula applies.
            if (count <= 2)
                continue;
            if (region3 == 0)
                region3 = v;
            if (v == region3)
            {
                if (w3 >= d)
                    w3 = d, n3r = i2, n3c = j2;
            }
            else if (w3 > w2)
            {
                // A value that is neither region2 nor region3 replaces the farther of the two, and
                // only if it is strictly nearer. With w2 = 1 and w3 = 3, a new region at distance
                // 2 takes the third place; when w3 is not above w2, the second place is the one
                // contested.
                if (w3 > d)
                    region3 = v, w3 = d, n3r = i2, n3c = j2;
            }
            else if (w2 > d)
                region2 = v, w2 = d, n2r = i2, n2c = j2;
        }
    }
    CellWeights out;
    if (count == 1)
    {
        out.w1 = 1;
        return out;
    }
    // The linear two-region blend: one cell from the border with R = 3.5 gives 1 / 7 + 0.5 =
    // 0.643. It is replaced below if a third region was found.
    out.w1 = std::min(1.0, std::max(0.5, w1 / (2 * R) + 0.5));
    out.r2 = region2;
    out.r3 = region3;
    if (count > 2 && region3 > 0)
    {
        const double d2 = std::sqrt(double((i - n2r) * (i - n2r) + (j - n2c) * (j - n2c)));
        const double d3 = std::sqrt(double((i - n3r) * (i - n3r) + (j - n3c) * (j - n3c)));
        // A small p means a large weight. The own region's p shrinks as the nearest foreign cell
        // moves away and reaches 0 at distance R; the loop below then sets it to 1, as 1 / p would
        // divide by zero.
        double p[3] = {R - std::min(d2, d3), R + d2, R + d3};
        for (double& x : p)
            x = x <= 0 ? 1 : x;
        // For R = 4 and d2 = d3 = 1, p is {3, 5, 5} and f about 0.709, which gives a = {0.245,
        // 0.111, 0.111} and weights of about 0.523, 0.238 and 0.238.
        const double f = 0.9 - 0.5 * std::cos(1.5707963 * std::min({p[0], p[1], p[2]}) / R);
        double a[3];
        for (int k = 0; k < 3; ++k)
            a[k] = std::max(0.0, 1 / p[k] - f / (2 * R));
        out.w1 = a[0] / (a[0] + a[1] + a[2]);
        out.w2 = a[1] / (a[0] + a[1] + a[2]);
        // Guards against rounding: w3 is the remainder, so a sum above 1 would make it negative.
        if (out.w1 + out.w2 > 1)
            out.w2 = 1 - out.w1;
        out.w3 = 1 - (out.w1 + out.w2);
    }
    else
        out.w2 = region2 > 0 ? 1 - out.w1 : 0;
    return out;
}

// A 24 x 20 grid with a cut corner and scattered holes, dealt out to the processes in scan
// order so that rows are split between processes mid-row (the highest process first).
constexpr int kWideRows = 24;
constexpr int kWideColumns = 20;
// Depends on the position alone, so every process derives the same layout and the same whole grid.
// Besides the corner, (2,3) is a hole, for example: 14 + 9 = 23.
bool WideValid(int r, int c)
{
    return r + c > 4 && (r * 7 + c * 3) % 23 != 0;
}
std::vector<std::string> WideLayout()
{
    const int processes = transport::Size();
    int total = 0;
    for (int r = 1; r <= kWideRows; ++r)
        for (int c = 1; c <= kWideColumns; ++c)
            total += WideValid(r, c);
    std::vector<std::string> layout;
    int k = 0;
    for (int r = 1; r <= kWideRows; ++r)
    {
        std::string line;
        // k advances on valid cells only, since the other branch does not evaluate it. It stays
        // below total, so the quotient runs from 0 to processes - 1: with 4 processes the first
        // quarter of the valid cells gets '3', the last '0'. One digit per cell limits this to 10
        // processes.
        for (int c = 1; c <= kWideColumns; ++c)
            line += WideValid(r, c)
                        ? static_cast<char>('0' + processes - 1 - (k++ * processes) / total)
                        : '.';
        layout.push_back(line);
    }
    return layout;
}
} // namespace

// Irregular borders, two to four regions, whole and fractional transition distances: the grids
// of every process's own cells and the written whole grids equal the weights worked out over the
// whole grid, at every process count (rows split mid-row between processes).
TEST(RegionWeights, EveryProcessCountGivesTheWeightsOfTheWholeGrid)
{
    // count is the number of regions the configuration must find. In the third case it is 2
    // although the grid has three distinct values, as 3.2 and 3.7 share code 3.
    struct Case
    {
        const char* name;
        const char* distance; // m, cells of 100 m
        std::function<double(int, int)> region;
        int count;
    } cases[] = {
        {"two regions, wavy border, 3.5 cells", "350",
         [](int r, int c) { return c + (r * r) % 5 < 11 ? 3 : 8; }, 2},
        {"two regions, islands of one in the other, 6 cells", "600",
         [](int r, int c) { return (r / 4 + c / 4) % 3 == 0 ? 8 : 3; }, 2},
        {"two codes, one of them as 3.2 and 3.7 (distinct values to the search), 2.9 cells", "290",
         [](int, int c) { return c <= 6 ? 3.2 : (c <= 12 ? 3.7 : 8); }, 2},
        {"three regions, 4 cells", "400",
         [](int r, int c) { return c <= 8 ? 2 : (r + c % 3 <= 12 ? 5 : 9); }, 3},
        {"four regions meeting near the centre, 5.2 cells", "520",
         [](int r, int c)
         { return r + (c % 4) <= 12 ? (c <= 10 ? 1 : 2) : (c + r % 3 <= 9 ? 7 : 4); },
         4},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        GridFixture f(WideLayout(), One, One,
                      std::string("[region_transition_distance]\n") + k.distance + "\n");
        f.Rank();
        f.Supply("regression_regions",
                 [&](int r, int c) { return WideValid(r, c) ? k.region(r, c) : kNodata; });
        f.Config().MakeRegionWeightGrids();
        ConfigurationSettings settings;
        f.Config().HandOutSettings(settings);
        // Fatal, because k.count also steers ReferenceWeights and the number of grids compared.
        ASSERT_EQ(settings.regionCount, k.count);

        // Each process builds the whole grid from the formula, not from its own share, so the
        // expected weights do not depend on how the cells are dealt out.
        std::vector<std::vector<double>> G(kWideRows + 1,
                                           std::vector<double>(kWideColumns + 1, kNodata));
        for (int r = 1; r <= kWideRows; ++r)
            for (int c = 1; c <= kWideColumns; ++c)
                if (WideValid(r, c))
                    G[std::size_t(r)][std::size_t(c)] = k.region(r, c);
        const double R = std::atof(k.distance) / 100.0;
        auto expected = [&](int r, int c)
        { return ReferenceWeights(G, kWideRows, kWideColumns, R, k.count, r, c); };

        // ids, files and the array in value share one order. The third region's two grids stand
        // last, so that two regions need only the first three entries.
        const char* ids[5] = {"regression_weights1", "regression_regions2", "regression_weights2",
                              "regression_regions3", "regression_weights3"};
        const char* files[5] = {"regression_regions.intern.w1", "regression_regions.intern.r2",
                                "regression_regions.intern.w2", "regression_regions.intern.r3",
                                "regression_regions.intern.w3"};
        auto value = [](const CellWeights& w, int g)
        {
            const double v[5] = {w.w1, w.r2, w.w2, w.r3, w.w3};
            return v[g];
        };
        const int grids = k.count > 2 ? 5 : 3;
        const bool first = transport::Rank() == 0;
        for (int g = 0; g < grids; ++g)
        {
            Grid rows = f.Rows(ids[g]);
            ASSERT_NE(rows, nullptr) << ids[g];
            const TextGrid written = f.Written(files[g]);
            for (int r = 1; r <= kWideRows; ++r)
                for (int c = 1; c <= kWideColumns; ++c)
                {
                    // Holes must hold nodata in memory and in the file. ReferenceWeights is not
                    // called for them: from a nodata centre every valid cell would look foreign.
                    const double want = WideValid(r, c) ? value(expected(r, c), g) : kNodata;
                    // The loops cover the whole grid, so Own has to be asked before rows is
                    // indexed.
                    if (f.Own(r, c))
                    {
                        EXPECT_NEAR(rows[r][c], want, 1e-12)
                            << ids[g] << " row " << r << " column " << c;
                    }
                    if (first)
                    {
                        EXPECT_NEAR(written.At(r, c), want, 1e-6)
                            << files[g] << " row " << r << " column " << c;
                    }
                }
        }
    }
}
