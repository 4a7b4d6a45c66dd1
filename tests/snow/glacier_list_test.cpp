// The glacier list and the yearly area change on an 8 x 8 grid of 100 m cells (0.01 km2 each),
// worked by hand: sub-basin 1 in columns 1 to 4, sub-basin 2 in columns 5 to 8, elevation
// 3000 - 100 x row. Glacier 1 covers rows 1 to 6 of columns 1 to 3 to half (18 cells, 0.09 km2),
// glacier 2 rows 2 to 4 of columns 6 and 7 fully (6 cells, 0.06 km2); every other cell has
// fraction 0 and code nodata. V = 28.5 A^1.36.

#include "core/errors.h"
#include "core/process/transport.h"
#include "snow/glacier_list.h"
#include "tests/support/test_support.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr int kN = 8;
constexpr double c = 28.5, g = 1.36;

double Volume(double a)
{
    return c * std::pow(a, g);
}

struct Plane
{
    std::vector<double> data = std::vector<double>((kN + 1) * (kN + 1), 0.0);
    std::vector<double*> rows = std::vector<double*>(kN + 1, nullptr);
    Plane()
    {
        for (int r = 1; r <= kN; ++r)
            rows[static_cast<std::size_t>(r)] = &data[static_cast<std::size_t>(r * (kN + 1))];
    }
    Grid G() { return rows.data(); }
    double& operator()(int r, int col) { return rows[static_cast<std::size_t>(r)][col]; }
};

class GlacierListTest : public ::testing::Test
{
  protected:
    GlacierListTest()
    {
        extents_.assign(kN + 1, RowExtent{1, kN});
        for (int r = 1; r <= kN; ++r)
            for (int k = 1; k <= kN; ++k)
            {
                zone_(r, k) = k <= 4 ? 1 : 2;
                elevation_(r, k) = 3000 - 100 * r;
                codes_(r, k) = kNodata;
                if (k <= 3 && r <= 6)
                    Set(r, k, 0.5, 1);
                if (k >= 6 && k <= 7 && r >= 2 && r <= 4)
                    Set(r, k, 1.0, 2);
            }
        levels_.assign(kN + 1, std::vector<double*>(kN + 1, nullptr));
        levelData_.assign((kN + 1) * (kN + 1) * 3, 0.0);
        for (int r = 0; r <= kN; ++r)
        {
            levelRows_.push_back(levels_[static_cast<std::size_t>(r)].data());
            for (int k = 0; k <= kN; ++k)
                levels_[static_cast<std::size_t>(r)][static_cast<std::size_t>(k)] =
                    &levelData_[static_cast<std::size_t>((r * (kN + 1) + k) * 3)];
        }
    }
    void Set(int r, int k, double f, double code)
    {
        fraction_(r, k) = fractionOld_(r, k) = f;
        codes_(r, k) = codesOld_(r, k) = code;
    }
    void Bind(int bands = 3, int extra = 0)
    {
        glacier::GlacierGrids gr;
        gr.nrows = gr.ncols = kN;
        gr.cellSize = 100;
        gr.extents = extents_.data();
        gr.rankedZone = zone_.G();
        gr.fraction = fraction_.G();
        gr.codes = codes_.G();
        gr.codesOld = codesOld_.G();
        gr.fractionOld = fractionOld_.G();
        gr.elevation = elevation_.G();
        gr.firnWE = firn_.G();
        gr.firnLevels = levelRows_.data();
        gr.firnCount = 2;
        gr.massBalance = mb_.G();
        gr.oldMassBalance = oldMb_.G();
        gr.closed = closed_.G();
        glacier::GlacierListParameters p;
        p.numElevBands = bands;
        p.extraWeightFactorBand0 = extra;
        list_.Bind(&log_.Log(), gr, p);
    }
    // Mass balance (mm) on the cells of a glacier that changes its area from a0 to a1 (km2)
    // over cells of fraction f: (V1 - V0) = cells x B / 0.85 x f / 1000 x 0.01.
    void Balance(int code, int cells, double f, double a0, double a1)
    {
        const double B = (Volume(a1) - Volume(a0)) * 0.85 * 1000 / (f * 0.01 * cells);
        for (int r = 1; r <= kN; ++r)
            for (int k = 1; k <= kN; ++k)
                if (codes_(r, k) == code)
                    mb_(r, k) = B;
    }

    CapturedLog log_;
    std::vector<RowExtent> extents_;
    Plane zone_, elevation_, fraction_, codes_, codesOld_, fractionOld_, firn_, mb_, oldMb_,
        closed_;
    std::vector<std::vector<double*>> levels_;
    std::vector<double**> levelRows_;
    std::vector<double> levelData_;
    glacier::GlacierList list_;
};

TEST_F(GlacierListTest, BuildsRecordsBandsAndInitialVolumes)
{
    Bind();
    list_.CheckGlacierSubbasins();
    ASSERT_EQ(list_.Records().size(), 2u);
    const glacier::GlacierRecord& one = list_.Records()[0];
    EXPECT_EQ(one.glacierCode, 1);
    EXPECT_EQ(one.subbasinCode, 1);
    EXPECT_EQ(one.cellCount, 18);
    EXPECT_NEAR(one.area, 0.09, 1e-12);
    EXPECT_EQ(one.minElevation, 2400);
    EXPECT_EQ(one.maxElevation, 2900);
    EXPECT_EQ(list_.Map().at(2), 1);
    list_.SetInitialVolumes();
    EXPECT_NEAR(one.volume, Volume(0.09), 1e-12);
    EXPECT_NEAR(one.oldArea, 0.09, 1e-12);
    // Three bands of 166.7 m: rows 5 and 6, rows 3 and 4, rows 1 and 2; every half cell is a
    // border cell.
    ASSERT_EQ(one.bands.size(), 3u);
    for (const glacier::ElevationBand& b : one.bands)
        EXPECT_EQ(b.cellCount, 6);
    // Glacier 2 is full: all its cells have a neighbour of another code.
    EXPECT_EQ(list_.Records()[1].changeableCells, 6);
}

TEST_F(GlacierListTest, SmallGlaciersStartAtTheMinimumArea)
{
    // A glacier of fraction 0 starts with 0.01 km2; its old reference is the minimum glacier.
    for (int r = 2; r <= 4; ++r)
        for (int k = 6; k <= 7; ++k)
            fraction_(r, k) = 0;
    Bind();
    list_.CheckGlacierSubbasins();
    list_.SetInitialVolumes();
    const glacier::GlacierRecord& two = list_.Records()[1];
    EXPECT_DOUBLE_EQ(two.area, 0.01);
    EXPECT_NEAR(two.volume, c * std::pow(0.01, g), 1e-12);
    EXPECT_NEAR(two.oldVolume, c * std::pow(0.0543, g), 1e-12);
    EXPECT_DOUBLE_EQ(two.oldArea, 0.0543);
}

TEST_F(GlacierListTest, GlacierInTwoSubbasinsFails)
{
    Set(7, 5, 1.0, 1); // glacier 1 reaches into sub-basin 2 at row 7, column 5
    Bind();
    int code = 0;
    try
    {
        list_.CheckGlacierSubbasins();
    }
    catch (int e)
    {
        code = e;
    }
    EXPECT_EQ(code, errc::GlacierSubbasins);
    // Only the first process writes the log.
    if (transport::Rank() == 0)
    {
        EXPECT_NE(
            log_.Console().find("glacier 1 is located in more than one subbasin:\nFirst cell was "
                                "found in subbasin 1,\nwhereas the cell in row 7 and col 5 "
                                "belongs to subbasin 2.\nPlease make sure"),
            std::string::npos)
            << log_.Console();
    }
}

TEST_F(GlacierListTest, ChangeBandCellsEmptiesAndCaps)
{
    // Share -0.3 over 0.5, 0.2, 1.0: the second cell can give only 0.2 and is given up; the
    // 0.1 left goes to the two others in a second pass (0.05 each).
    double f[3] = {0.5, 0.2, 1.0}, code[3] = {1, 1, 1};
    glacier::ElevationBand b;
    for (int i = 0; i < 3; ++i)
    {
        b.fractionRefs.push_back(&f[i]);
        b.codeRefs.push_back(&code[i]);
        b.frozen.push_back(0);
    }
    glacier::GlacierList list;
    EXPECT_NEAR(list.ChangeBandCells(b, -0.3), 0.0, 1e-12);
    EXPECT_NEAR(f[0], 0.15, 1e-12);
    EXPECT_EQ(f[1], 0.0);
    EXPECT_EQ(code[1], -9999);
    EXPECT_NEAR(f[2], 0.65, 1e-12);
    // Growing past 1: the cell is capped and the rest is returned when nothing can take it.
    double one = 0.9, oneCode = 1;
    glacier::ElevationBand single;
    single.fractionRefs.push_back(&one);
    single.codeRefs.push_back(&oneCode);
    single.frozen.push_back(0);
    EXPECT_NEAR(list.ChangeBandCells(single, 0.3), 0.2, 1e-12);
    EXPECT_EQ(one, 1.0);
}

TEST_F(GlacierListTest, ShrinkingGlacierLosesThreeToTwoToOneAndSpreadsItsBalance)
{
    Bind();
    list_.CheckGlacierSubbasins();
    list_.SetInitialVolumes();
    // 0.09 -> 0.06 km2: 3 cells less, W = 3 x 6 + 2 x 6 + 1 x 6 = 36, share 1/12 per change.
    Balance(1, 18, 0.5, 0.09, 0.06);
    const double B = mb_(1, 1);
    list_.BalanceGlaciers();
    const glacier::GlacierRecord& one = list_.Records()[0];
    EXPECT_NEAR(one.area, 0.06, 1e-9);
    EXPECT_NEAR(one.volume, Volume(0.06), 1e-9);
    EXPECT_NEAR(one.cellsToAdd, -3, 1e-6);
    for (int r = 1; r <= 6; ++r)
    {
        SCOPED_TRACE(r);
        const double expected = r >= 5 ? 0.5 - 3.0 / 12 : r >= 3 ? 0.5 - 2.0 / 12 : 0.5 - 1.0 / 12;
        for (int k = 1; k <= 3; ++k)
            EXPECT_NEAR(fraction_(r, k), expected, 1e-9);
    }
    // Glacier 2 had no balance: unchanged.
    EXPECT_EQ(fraction_(3, 6), 1.0);
    if (transport::Rank() == 0)
    {
        EXPECT_NE(log_.Console().find("Glacierbalance\n"), std::string::npos);
        EXPECT_NE(log_.Console().find("Glacier:\t0\nOld Volume:\t"), std::string::npos);
    }
    // Lost: sum of (0.5 - f) B = 3 B over the remaining 6 cell fractions: B / 2 more per cell.
    list_.SpreadMassBalance(-1);
    EXPECT_NEAR(mb_(1, 1), 1.5 * B, 1e-9 * std::fabs(B));
    EXPECT_NEAR(mb_(6, 3), 1.5 * B, 1e-9 * std::fabs(B));
    EXPECT_EQ(mb_(3, 6), 0.0);
}

// At the smallest area (0.0543 km2) the glacier stops shrinking, but its ice still follows its
// mass balance: two years that would take glacier 2 (0.06 km2) to 0.05 and then 0.045 km2 of the
// relation leave it at the smallest area with the volumes of those balances, below the relation's
// volume there, and a later gain past that volume brings the relation back.
TEST_F(GlacierListTest, IceAtTheSmallestAreaFollowsTheMassBalance)
{
    Bind();
    list_.CheckGlacierSubbasins();
    list_.SetInitialVolumes();
    const double Vmin = Volume(glacier::kMinArea);
    struct Year
    {
        double from, to; // km2 of the relation the year's balance moves between
        double volume, area;
    };
    const Year years[] = {
        {0.06, 0.05, Volume(0.05), glacier::kMinArea},
        {0.05, 0.045, Volume(0.045), glacier::kMinArea},
        {0.045, 0.058, Volume(0.058), 0.058},
    };
    for (const Year& y : years)
    {
        SCOPED_TRACE(y.to);
        // The balance of the year over the glacier's cells (their fractions as they are now).
        double cells = 0;
        for (int r = 1; r <= kN; ++r)
            for (int k = 1; k <= kN; ++k)
                if (codes_(r, k) == 2)
                    cells += fraction_(r, k);
        const double B = (Volume(y.to) - Volume(y.from)) * 0.85 * 1000 / (0.01 * cells);
        for (int r = 1; r <= kN; ++r)
            for (int k = 1; k <= kN; ++k)
            {
                fractionOld_(r, k) = fraction_(r, k);
                oldMb_(r, k) = mb_(r, k);
                if (codes_(r, k) == 2)
                    mb_(r, k) += B;
            }
        list_.BalanceGlaciers();
        list_.SpreadMassBalance(-1);
        const glacier::GlacierRecord& two = list_.Records()[1];
        EXPECT_NEAR(two.volume, y.volume, 1e-9);
        EXPECT_NEAR(two.oldVolume, y.volume, 1e-9);
        EXPECT_NEAR(two.area, y.area, 1e-6);
        if (y.area == glacier::kMinArea)
        {
            EXPECT_LT(two.volume, Vmin) << "no ice is made at the smallest area";
        }
    }
}

// Glacier 2 (0.06 km2) through years whose mass balance leaves it a volume above, at and below
// that of the smallest area, then past zero, then a gain: no year leaves a negative volume or an
// area without ice. Past zero the glacier vanishes: every cell given up, volume and area 0, the
// melt beyond its ice and the water of the ground it left kept as its deficit; a later balance
// makes no ice for it.
TEST_F(GlacierListTest, VolumesAboveAtAndBelowTheSmallestAndPastZero)
{
    Bind();
    list_.CheckGlacierSubbasins();
    list_.SetInitialVolumes();
    const double Vmin = Volume(glacier::kMinArea);
    struct Year
    {
        const char* name;
        double to;     // volume the year's balance leads to, million m3
        double volume; // after the change
        double area;   // km2
        bool vanished;
    };
    const Year years[] = {
        {"above", Volume(0.058), Volume(0.058), 0.058, false},
        {"at", Vmin, Vmin, glacier::kMinArea, false},
        {"below", 0.5 * Vmin, 0.5 * Vmin, glacier::kMinArea, false},
        {"past zero", -0.3 * Vmin, 0, 0, true},
        {"a gain after", 0.2 * Vmin, 0, 0, false},
    };
    for (const Year& y : years)
    {
        SCOPED_TRACE(y.name);
        double cells = 0;
        for (int r = 1; r <= kN; ++r)
            for (int k = 1; k <= kN; ++k)
                if (codes_(r, k) == 2)
                    cells += fraction_(r, k);
        const double from = list_.Records()[1].oldVolume;
        // A year without cells books a balance on the cells the glacier once had.
        const double B = (y.to - from) * 0.85 * 1000 / (0.01 * (cells > 0 ? cells : 1));
        for (int r = 1; r <= kN; ++r)
            for (int k = 1; k <= kN; ++k)
            {
                fractionOld_(r, k) = fraction_(r, k);
                codesOld_(r, k) = codes_(r, k);
                oldMb_(r, k) = mb_(r, k);
                if (codes_(r, k) == 2)
                    mb_(r, k) += B;
            }
        list_.BalanceGlaciers();
        list_.SpreadMassBalance(-1);
        // 10 mm over each of the glacier's old cells that the change left: paid from its ice.
        Plane exchange;
        double freed = 0;
        for (int r = 1; r <= kN; ++r)
            for (int k = 1; k <= kN; ++k)
                if (codesOld_(r, k) == 2 && fraction_(r, k) < fractionOld_(r, k))
                {
                    exchange(r, k) = 10 * (fractionOld_(r, k) - fraction_(r, k));
                    freed += exchange(r, k);
                }
        const double paid = freed / 0.85 / 1000 * 0.01;
        list_.TakeColumnWater(exchange.G());
        const glacier::GlacierRecord& two = list_.Records()[1];
        EXPECT_EQ(two.vanished, y.vanished);
        EXPECT_NEAR(two.volume, y.vanished || y.volume == 0 ? 0.0 : y.volume - paid, 1e-9);
        EXPECT_EQ(two.volume, two.oldVolume);
        EXPECT_NEAR(two.area, y.area, 1e-6);
        double area = 0;
        for (int r = 1; r <= kN; ++r)
            for (int k = 1; k <= kN; ++k)
                if (codes_(r, k) == 2)
                    area += fraction_(r, k) * 0.01;
        EXPECT_NEAR(area, y.area, 1e-6);
        for (const glacier::GlacierRecord& record : list_.Records())
        {
            EXPECT_GE(record.volume, 0.0) << "glacier " << record.glacierCode;
            if (record.area > 0)
            {
                EXPECT_GT(record.volume, 0.0)
                    << "glacier " << record.glacierCode << " has area, no ice";
            }
        }
        if (y.vanished)
        {
            EXPECT_NEAR(two.iceDeficit, 0.3 * Vmin + paid, 1e-9);
            EXPECT_GT(freed, 0.0);
            for (int r = 2; r <= 4; ++r)
                for (int k = 6; k <= 7; ++k)
                {
                    EXPECT_EQ(fraction_(r, k), 0.0);
                    EXPECT_EQ(codes_(r, k), -9999);
                }
        }
        else
            EXPECT_EQ(two.iceDeficit, 0.0);
    }
}

// Glacier 2 (6 cells, 0.06 km2) at an evaluation whose year left it the volume `to`, its ground
// taking `ground` (groundIce) when it leaves: the melt stops at the ground's water, so a glacier
// with no ice beyond it, or a rounding's worth, vanishes, and what it has left (its last ice)
// pays the ground; with ice beyond it the glacier stays at the smallest area.
TEST_F(GlacierListTest, VanishesWithNoIceBeyondItsGround)
{
    const double Vmin = Volume(glacier::kMinArea);
    const double G = 0.4 * Vmin;
    struct Case
    {
        const char* name;
        double to, ground;
        bool vanished;
    };
    const Case cases[] = {
        {"ice down to its ground", G, G, true},
        {"a rounding above its ground", G * (1 + 1e-12), G, true},
        {"ice beyond its ground", G + 0.01 * Vmin, G, false},
        {"no ground, no ice", 0.0, 0.0, true},
        {"no ground, a little ice", 0.01 * Vmin, 0.0, false},
    };
    Plane* planes[] = {&fraction_, &codes_, &codesOld_, &fractionOld_, &mb_, &oldMb_};
    std::vector<std::vector<double>> start;
    for (Plane* p : planes)
        start.push_back(p->data);
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        for (std::size_t i = 0; i < start.size(); ++i)
            std::copy(start[i].begin(), start[i].end(), planes[i]->data.begin());
        Bind();
        list_.CheckGlacierSubbasins();
        list_.SetInitialVolumes();
        const double B = (k.to - list_.Find(2)->oldVolume) * 0.85 * 1000 / (0.01 * 6);
        for (int r = 1; r <= kN; ++r)
            for (int col = 1; col <= kN; ++col)
                if (codes_(r, col) == 2)
                    mb_(r, col) += B;
        list_.Find(2)->groundIce = k.ground;
        list_.BalanceGlaciers();
        const glacier::GlacierRecord& two = *list_.Find(2);
        EXPECT_EQ(two.vanished, k.vanished);
        if (k.vanished)
        {
            EXPECT_EQ(two.volume, 0.0);
            EXPECT_EQ(two.area, 0.0);
            EXPECT_NEAR(-two.iceDeficit, k.to, 1e-12) << "its last ice pays the ground";
        }
        else
        {
            EXPECT_NEAR(two.volume, k.to, 1e-12);
            EXPECT_NEAR(two.area, glacier::kMinArea, 1e-12);
        }
    }
}

TEST_F(GlacierListTest, BandWeightsFollowTheExtraWeightOfBandZero)
{
    // One extra weight: band 0 changes 3 x 2 = 6 times, W = 6 x 6 + 2 x 6 + 6 = 54.
    Bind(3, 1);
    list_.CheckGlacierSubbasins();
    list_.SetInitialVolumes();
    Balance(1, 18, 0.5, 0.09, 0.06);
    list_.BalanceGlaciers();
    EXPECT_NEAR(fraction_(6, 1), 0.5 - 6.0 * 3 / 54, 1e-9);
    EXPECT_NEAR(fraction_(3, 1), 0.5 - 2.0 * 3 / 54, 1e-9);
    EXPECT_NEAR(fraction_(1, 1), 0.5 - 1.0 * 3 / 54, 1e-9);
}

TEST_F(GlacierListTest, FullGlacierGrowsIntoItsSubbasinNeighbours)
{
    Bind();
    list_.CheckGlacierSubbasins();
    list_.SetInitialVolumes();
    // 0.06 -> 0.08 km2: 2 cells more. Every band cell is full, so the glacier takes over its ten
    // neighbours of sub-basin 2 (rows 1 and 5 of columns 6 and 7, rows 2 to 4 of columns 5 and
    // 8) and grows them by bands over 2500 to 2900 m: rows 4 and 5 (4 cells, weight 3), row 3
    // (2 cells, weight 2), rows 1 and 2 (4 cells, weight 1): W = 20, share 0.1.
    Balance(2, 6, 1.0, 0.06, 0.08);
    list_.BalanceGlaciers();
    const glacier::GlacierRecord& two = list_.Records()[1];
    EXPECT_NEAR(two.area, 0.08, 1e-9);
    EXPECT_NEAR(two.oldArea, 0.08, 1e-9);
    const int cells[10][2] = {{1, 6}, {1, 7}, {5, 6}, {5, 7}, {2, 5},
                              {3, 5}, {4, 5}, {2, 8}, {3, 8}, {4, 8}};
    for (const auto& cell : cells)
    {
        SCOPED_TRACE(cell[0] * 10 + cell[1]);
        const double expected = cell[0] >= 4 ? 0.3 : cell[0] == 3 ? 0.2 : 0.1;
        EXPECT_NEAR(fraction_(cell[0], cell[1]), expected, 1e-9);
        EXPECT_EQ(codes_(cell[0], cell[1]), 2);
    }
    // Sub-basin 1 (column 4) is never taken; the diagonal corner stays outside.
    EXPECT_EQ(codes_(3, 4), kNodata);
    EXPECT_EQ(fraction_(1, 5), 0.0);
    if (transport::Rank() == 0)
    {
        EXPECT_NE(log_.Console().find("growing the glacier..."), std::string::npos);
    }
}

// The same growth with four of the ten neighbours closed (lake cells): the glacier takes the
// other six and reaches its area on them; the closed cells stay without glacier.
TEST_F(GlacierListTest, GrowingGlacierLeavesClosedCells)
{
    const int closed[4][2] = {{2, 5}, {3, 5}, {4, 5}, {1, 6}};
    for (const auto& cell : closed)
        closed_(cell[0], cell[1]) = 1;
    Bind();
    list_.CheckGlacierSubbasins();
    list_.SetInitialVolumes();
    Balance(2, 6, 1.0, 0.06, 0.08);
    list_.BalanceGlaciers();
    EXPECT_NEAR(list_.Records()[1].area, 0.08, 1e-9);
    double area = 0;
    for (int r = 1; r <= kN; ++r)
        for (int k = 1; k <= kN; ++k)
            if (codes_(r, k) == 2)
                area += fraction_(r, k) * 0.01;
    EXPECT_NEAR(area, 0.08, 1e-9);
    for (const auto& cell : closed)
    {
        SCOPED_TRACE(cell[0] * 10 + cell[1]);
        EXPECT_EQ(fraction_(cell[0], cell[1]), 0.0);
        EXPECT_EQ(codes_(cell[0], cell[1]), kNodata);
    }
    EXPECT_EQ(codes_(1, 7), 2);
    EXPECT_GT(fraction_(1, 7), 0.0);
}

TEST_F(GlacierListTest, RebuildNumbersNewGlaciers)
{
    Bind();
    list_.CheckGlacierSubbasins();
    list_.SetInitialVolumes();
    // Next to glacier 1 (right of row 1, column 3) and alone in sub-basin 2 at row 8: the first
    // joins glacier 1, the second starts glacier 3, the largest code + 1.
    codes_(1, 4) = -1;
    codes_(8, 8) = -1;
    fraction_(1, 4) = fraction_(8, 8) = 0;
    list_.RebuildGlacierList(-1, false);
    EXPECT_EQ(codes_(1, 4), 1);
    EXPECT_EQ(fraction_(1, 4), 0.25);
    EXPECT_EQ(codes_(8, 8), 3);
    EXPECT_EQ(codesOld_(8, 8), 3);
    ASSERT_EQ(list_.Records().size(), 3u);
    EXPECT_EQ(list_.Records()[2].subbasinCode, 2);
    EXPECT_EQ(list_.Records()[2].cellCount, 1);
    // Glacier 1 gains a quarter cell of area and the matching volume of the relation.
    const glacier::GlacierRecord& one = list_.Records()[0];
    EXPECT_NEAR(one.oldArea, 0.0925, 1e-12);
    EXPECT_NEAR(one.volume, Volume(0.0925), 1e-9);
}
} // namespace
