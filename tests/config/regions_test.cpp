// Region ranking and the weight grids of the regional superposition, under 1..4 processes:
// process 0 checks the written grids, every process its own cells.

#include "core/errors.h"
#include "tests/config/grid_fixture.h"

#include <cmath>

namespace
{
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
    ASSERT_NE(rows, nullptr) << identifier;
    for (int r = f.First(); r <= f.Last(); ++r)
        for (int c = 1; c <= kColumns; ++c)
            if (f.Own(r, c))
            {
                EXPECT_NEAR(rows[r][c], expected(r, c), 1e-12)
                    << identifier << " row " << r << " column " << c;
            }
    if (transport::Rank() != 0)
        return;
    const TextGrid g = f.Written(file);
    ASSERT_EQ(g.nrows, kRows) << file;
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kColumns; ++c)
            EXPECT_NEAR(g.At(r, c), expected(r, c), 1e-6)
                << file << " row " << r << " column " << c;
}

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
    f.Supply("regression_regions", [](int, int c) { return c <= 5 ? 3 : 8; });
    f.Config().MakeRegionWeightGrids();

    ConfigurationSettings out;
    f.Config().HandOutSettings(out);
    ASSERT_EQ(out.regionCount, 2);
    EXPECT_EQ(out.maxRegionCode, 8);
    EXPECT_EQ(out.regionRank[3], 1);
    EXPECT_EQ(out.regionRank[8], 2);
    EXPECT_EQ(out.regionRecords[1].cellCount, 30);
    EXPECT_EQ(out.regionRecords[1].meanColumn, 3);
    EXPECT_EQ(out.regionRecords[2].meanColumnExact, 8);
    EXPECT_EQ(out.regionRecords[2].meanRow, 3); // 3.5 truncated
    EXPECT_EQ(out.regionRecords[2].meanRowExact, 3.5);
    EXPECT_EQ(f.Config().TransitionDistance(), 400);

    // Distance to the other region in whole cells.
    auto d = [](int c) { return c <= 5 ? 6 - c : c - 5; };
    auto w1 = [&](int, int c) { return d(c) >= 4 ? 1.0 : d(c) / 8.0 + 0.5; };
    ExpectRegionGrid(f, "regression_weights1", "regression_regions.intern.w1", w1);
    ExpectRegionGrid(f, "regression_weights2", "regression_regions.intern.w2",
                     [&](int r, int c) { return 1 - w1(r, c); });
    // The other region is named wherever one of its cells lies within the distance.
    ExpectRegionGrid(f, "regression_regions2", "regression_regions.intern.r2",
                     [&](int, int c) { return d(c) > 4 ? 0.0 : (c <= 5 ? 8 : 3); });
    EXPECT_EQ(f.Config().FindGrid("regression_regions3", false), 0);
    ExpectLogged(f.Captured(), "ranking regions from ");
}

TEST(RegionWeights, WithoutARegionGridOneRegionCoversTheDomain)
{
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
    for (int r = f.First(); r <= f.Last(); ++r)
        for (int c = 1; c <= kColumns; ++c)
            EXPECT_EQ(regions[r][c], valid(r, c) ? 1 : kNodata);
    ExpectRegionGrid(f, "regression_weights1", "zones.intern.intern.w1",
                     [&](int r, int c) { return valid(r, c) ? 1.0 : kNodata; });
    EXPECT_EQ(f.Config().FindGrid("regression_regions2", false), 0);
}

TEST(RegionWeights, ThreeRegionsShareTheWeightsOfACorner)
{
    const auto layout = BandLayout(kRows, kColumns, {});
    if (layout.empty())
        GTEST_SKIP() << "more processes than rows";
    GridFixture f(layout, One, One, kDistance4);
    f.Rank();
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
                if (r3[r][c] == 0)
                {
                    EXPECT_EQ(w3[r][c], 0);
                }
            }
    // Far from every border the own region has all the weight.
    if (f.Own(6, 1))
    {
        EXPECT_EQ(w1[6][1], 1);
    }
}

TEST(RegionWeights, BadRegionGridsFail)
{
    const auto layout = BandLayout(kRows, kColumns, {});
    if (layout.empty())
        GTEST_SKIP() << "more processes than rows";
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
        GridFixture f(layout, One, One, kDistance4);
        f.Rank();
        f.Supply("regression_regions", k.regions);
        EXPECT_CODE(k.code, f.Config().MakeRegionWeightGrids());
        ExpectLogged(f.Captured(), k.text);
    }
}
