// Snow slides on small hand-drawn grids: what moves where, and that the pass only moves snow.

#include "core/memory_handling.h"
#include "snow/snow_slides.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace snow;

constexpr double kNo = -9999;

// Whole grids of rows x cols with the slide layers; the caller fills them.
class SlideFixture
{
  public:
    SlideFixture(int rows, int cols) : rows_(rows), cols_(cols)
    {
        g_.nrows = rows;
        g_.ncols = cols;
        g_.nodata = kNo;
        g_.zone = Make(1);
        g_.orderRow = Make(0);
        g_.orderCol = Make(0);
        g_.slope = Make(40);
        for (int k = 1; k <= 4; ++k)
            g_.fraction[k] = Make(k == 4 ? 1 : 0); // everything slides downwards (row + 1)
        g_.maxDeposition = Make(1e9);
        g_.total = Make(100);
        g_.liquid = Make(0);
        g_.solid = Make(100);
        g_.inputMass = Make(0);
        g_.mobileMass = Make(0);
        g_.deposition = Make(0);
        elevation_ = Make(0);
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c)
                elevation_[r][c] = 1000 - 10 * r;
    }
    ~SlideFixture()
    {
        for (Grid g : grids_)
            alloc_.FreeMatrix(g, 1, rows_, cols_);
    }
    SlideGrids& G() { return g_; }
    Grid Elevation() { return elevation_; }
    void Order()
    {
        FillElevationOrder(g_.orderRow, g_.orderCol, g_.zone, elevation_, rows_, cols_, kNo);
    }
    double Sum() const
    {
        double s = 0;
        for (int r = 1; r <= rows_; ++r)
            for (int c = 1; c <= cols_; ++c)
                if (g_.zone[r][c] != kNo)
                    s += g_.total[r][c];
        return s;
    }

    // Glacier parts of the cells: fraction and the three storages of the glacier snow.
    void Glaciers(double fraction, double snow)
    {
        g_.glacierFraction = Make(fraction);
        g_.glacierTotal = Make(snow);
        g_.glacierLiquid = Make(0);
        g_.glacierSolid = Make(snow);
    }
    // The snow of the grid as cell means over both parts.
    double CellMeanSum() const
    {
        double s = 0;
        for (int r = 1; r <= rows_; ++r)
            for (int c = 1; c <= cols_; ++c)
            {
                const double f = g_.glacierFraction[r][c];
                s += (1 - f) * g_.total[r][c] + f * g_.glacierTotal[r][c];
            }
        return s;
    }

  private:
    Grid Make(double v)
    {
        Grid g = alloc_.matrix(1, rows_, cols_, rows_);
        for (int r = 1; r <= rows_; ++r)
            for (int c = 0; c <= cols_; ++c)
                g[r][c] = v;
        grids_.push_back(g);
        return g;
    }
    int rows_, cols_;
    memory_handling alloc_;
    std::vector<Grid> grids_;
    SlideGrids g_;
    Grid elevation_ = nullptr;
};

TEST(SnowSlides, MaxDepositionFromTheSlope)
{
    EXPECT_DOUBLE_EQ(MaxDeposition(27.5, 55, 1), 0.5);
    EXPECT_EQ(MaxDeposition(55, 55, 1), 0);
    EXPECT_EQ(MaxDeposition(70, 55, 1), 0);
    EXPECT_DOUBLE_EQ(MaxDeposition(0, 55, 2), 2);
}

TEST(SnowSlides, ElevationOrderIsStable)
{
    // A flat 2 x 3 area with one cell outside: the order is the row order of the valid cells.
    SlideFixture f(2, 3);
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c)
            f.Elevation()[r][c] = 500;
    f.G().zone[1][2] = kNo;
    f.Order();
    const int expected[2][3][2] = {{{1, 1}, {0, 0}, {1, 3}}, {{2, 1}, {2, 2}, {2, 3}}};
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c)
        {
            SCOPED_TRACE("cell " + std::to_string(r) + "," + std::to_string(c));
            if (r == 1 && c == 2)
            {
                EXPECT_EQ(f.G().orderRow[r][c], kNo);
                continue;
            }
            EXPECT_EQ(f.G().orderRow[r][c], expected[r - 1][c - 1][0]);
            EXPECT_EQ(f.G().orderCol[r][c], expected[r - 1][c - 1][1]);
        }
    // Highest first: a peak at (2, 3) comes first in the order.
    f.Elevation()[2][3] = 900;
    f.Order();
    EXPECT_EQ(f.G().orderRow[1][1], 2);
    EXPECT_EQ(f.G().orderCol[1][1], 3);
    EXPECT_EQ(f.G().orderCol[1][3], 1);
}

TEST(SnowSlides, SnowRunsDownAColumn)
{
    struct Case
    {
        const char* name;
        double middleSlope;   // slope of row 2
        double middleMaxDep;  // max_deposition of row 2
        double bottomZone;    // zone of row 3
        double expected[4];   // totals of rows 1..3 after the pass
        double inputMass[4];  // input_mass of rows 1..3
        double mobileMass[4]; // mobile_mass of rows 1..3
    };
    const Case cases[] = {
        // 10 mm leave each cell; rows 2 and 3 receive 10; row 3 has no lower neighbour and keeps
        // its moving snow, which lands on it.
        {"chain", 40, 1e9, 1, {0, 90, 100, 110}, {0, 10, 10, 10}, {0, 0, 0, 10}},
        // Row 2 below minSlideSlope sets nothing in motion, holds 4 and passes 6 on.
        {"flat middle", 10, 4, 1, {0, 90, 104, 106}, {0, 10, 0, 10}, {0, 0, 0, 10}},
        // Row 3 in another zone: row 2 has no neighbour to pass to.
        {"zone border", 40, 1e9, 2, {0, 90, 110, 100}, {0, 10, 10, 10}, {0, 0, 10, 10}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SlideFixture f(3, 1);
        f.G().slope[2][1] = c.middleSlope;
        f.G().maxDeposition[2][1] = c.middleMaxDep;
        f.G().zone[3][1] = c.bottomZone;
        f.G().liquid[3][1] = 10; // 10 of the 100 mm liquid: the shares stay
        f.G().solid[3][1] = 90;
        f.Order();
        const double before = f.Sum();
        RunSlidePass(f.G(), 30, 0.1);
        EXPECT_NEAR(f.Sum(), before, 1e-9);
        for (int r = 1; r <= 3; ++r)
        {
            EXPECT_NEAR(f.G().total[r][1], c.expected[r], 1e-9) << "row " << r;
            EXPECT_NEAR(f.G().inputMass[r][1], c.inputMass[r], 1e-9) << "row " << r;
            EXPECT_NEAR(f.G().mobileMass[r][1], c.mobileMass[r], 1e-9) << "row " << r;
            EXPECT_NEAR(f.G().solid[r][1] + f.G().liquid[r][1], f.G().total[r][1], 1e-9);
        }
        EXPECT_NEAR(f.G().liquid[3][1] / f.G().total[3][1], 0.1, 1e-12);
    }
}

// A column of three cells sliding down: the glacier part of a cell sets its own snow in motion,
// the ordinary part its own, both by the cell's share; snow coming to rest lands on both parts,
// or on the glacier part alone where the cell is all glacier.
TEST(SnowSlides, GlacierPartsMoveAndReceiveTheirShare)
{
    SlideFixture f(3, 1);
    f.Glaciers(0.5, 200);
    f.G().glacierFraction[3][1] = 1;
    f.Order();
    const double before = f.CellMeanSum();
    RunSlidePass(f.G(), 30, 0.1);
    // Top cell: 100 x 0.1 x 0.5 + 200 x 0.1 x 0.5 = 15 set in motion.
    EXPECT_NEAR(f.G().inputMass[1][1], 15, 1e-12);
    EXPECT_NEAR(f.G().total[1][1], 90, 1e-12);
    EXPECT_NEAR(f.G().glacierTotal[1][1], 180, 1e-12);
    // The full glacier cell at the bottom sets only glacier snow in motion (200 x 0.1 x 1); its
    // ordinary cover neither moves nor receives snow.
    EXPECT_NEAR(f.G().inputMass[3][1], 20, 1e-12);
    EXPECT_EQ(f.G().total[3][1], 100);
    EXPECT_NEAR(f.CellMeanSum(), before, 1e-9);
}
} // namespace
