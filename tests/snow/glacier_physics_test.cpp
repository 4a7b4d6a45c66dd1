// Glacier cell physics on plain numbers: index melt of the two snow covers, firn and ice melt,
// the firn walk, the linear storages, and the water balance of a glacier cell over many steps.
// Expected values are worked by hand from the rules.

#include "snow/glacier_physics.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace glacier;

constexpr double kNodata = -9999;

FirnIceParameters DailyMethod(int method)
{
    FirnIceParameters p;
    p.method = method;
    p.DDFice = 8;
    p.DDFfirn = 5;
    p.MF = 2;
    p.Asnow = 0.5;
    p.Aice = 1.0;
    p.debrisScaling = 1;
    p.T0 = 0;
    p.spd = 1;
    return p;
}

TEST(GlacierPhysics, FirnAndIceMeltByMethodAndSurface)
{
    struct Case
    {
        const char* name;
        int method;
        double I, d, surfaceClass, firnTotal, M2;
        double ice, firn;
    };
    // T = T0 + 2 K throughout.
    const Case cases[] = {
        // Degree-day ice melt 8 x 2 less the 3 mm spent on glacier snow.
        {"method 11 ice", 11, 0, 1, 0, 0, 3, 13, 0},
        {"method 11 firn", 11, 0, 1, 0, 4, 3, 0, 7},
        {"method 11 melt spent on snow", 11, 0, 1, 0, 0, 20, 0, 0},
        {"method 11 debris halves ice", 11, 0, 0.5, 0, 0, 0, 8, 0},
        {"method 1 ice class", 1, 0, 1, 1.0, 0, 1, 15, 0},
        {"method 1 firn class", 1, 0, 0.5, 2.0, 0, 1, 0, 9},
        {"method 1 other class", 1, 0, 1, 3.0, 0, 0, 0, 0},
        // (MF + Aice I) d (T - T0) = (2 + 1 x 4) x 0.5 x 2 = 6 for ice; firn takes Asnow and
        // no debris: (2 + 0.5 x 4) x 2 = 8.
        {"method 2 ice with debris", 2, 4, 0.5, 1.0, 0, 0, 6, 0},
        {"method 2 firn without debris", 2, 4, 0.5, 2.0, 0, 0, 0, 8},
        {"method 12 firn", 12, 4, 0.5, 0, 10, 0, 0, 8},
        {"method 13 ice", 13, 4, 1, 0, 0, 2, 10, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const FirnIceMelt m = PotentialFirnIceMelt(DailyMethod(c.method), 2, c.I, c.d,
                                                   c.surfaceClass, c.firnTotal, c.M2);
        EXPECT_NEAR(m.ice, c.ice, 1e-12);
        EXPECT_NEAR(m.firn, c.firn, 1e-12);
    }
    // Hourly steps divide the day rates: 8 x 2 / 24.
    FirnIceParameters hourly = DailyMethod(11);
    hourly.spd = 24;
    EXPECT_NEAR(PotentialFirnIceMelt(hourly, 2, 0, 1, 0, 0, 0).ice, 16.0 / 24, 1e-12);
}

TEST(GlacierPhysics, DebrisFactor)
{
    EXPECT_EQ(DebrisFactor(false, 0.3, kNodata), 1.0);
    EXPECT_EQ(DebrisFactor(true, kNodata + 1, kNodata), 1.0);
    EXPECT_EQ(DebrisFactor(true, kNodata, kNodata), 1.0);
    EXPECT_EQ(DebrisFactor(true, 0.3, kNodata), 0.3);
}

TEST(GlacierPhysics, FirnWalk)
{
    struct Case
    {
        const char* name;
        double levels[4]; // 0..3
        double F;
        double after[4];
        double rest;
    };
    const Case cases[] = {
        {"top level empties", {15, 5, 10, 0}, 7, {8, 0, 8, 0}, 0},
        {"within the top level", {15, 5, 10, 0}, 2, {13, 3, 10, 0}, 0},
        {"nodata counts as 0", {10, kNodata, 10, 0}, 4, {6, 0, 6, 0}, 0},
        {"beyond the firn", {6, 1, 2, 3}, 10, {0, 0, 0, 0}, 4},
        {"nothing to take", {6, 1, 2, 3}, 0, {6, 1, 2, 3}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        double levels[4] = {c.levels[0], c.levels[1], c.levels[2], c.levels[3]};
        EXPECT_NEAR(TakeFromFirn(levels, 3, c.F, kNodata), c.rest, 1e-12);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(levels[k], c.after[k], 1e-12) << "level " << k;
    }
}

TEST(GlacierPhysics, LinearStorage)
{
    // h = k keeps e^-1 of the content.
    EXPECT_NEAR(LinearStorageStep(1, 5, 5, 0, 1), std::exp(-1.0), 1e-15);
    // k = 10 h at 1 h steps: e^-0.1 = 0.904837418.
    EXPECT_NEAR(LinearStorageStep(1, 1, 10, 0, 1), 0.904837418, 1e-9);
    // The content is the outflow rate over the glacierized part: the sub-basin runoff of a step
    // is content x S. After a melt pulse over a glacierized share S the runoff summed until
    // drained equals the pulse.
    const double S = 0.25, pulse = 12, h = 1, k = 7;
    double X = LinearStorageStep(0, h, k, pulse, S);
    double out = 0;
    for (int step = 0; step < 2000; ++step)
    {
        out += X * S;
        X = LinearStorageStep(X, h, k, 0, S);
    }
    EXPECT_NEAR(out, pulse, 1e-9 * pulse);
    // A steady inflow gives a steady runoff equal to it.
    X = 0;
    for (int step = 0; step < 2000; ++step)
        X = LinearStorageStep(X, h, k, 3, S);
    EXPECT_NEAR(X * S, 3, 1e-12);
}

GlacierIndexParameters IndexParameters(int method)
{
    GlacierIndexParameters p;
    p.melt = DailyMethod(method);
    p.melt.spd = 4;
    p.DDFsnow = 4;
    p.T0R = 1;
    p.transzone = 1;
    p.CWH = 0.1;
    p.nodata = kNodata;
    return p;
}

TEST(GlacierPhysics, IndexRuleCellMeltsIceOnlyWhenTheGlacierSnowIsGone)
{
    GlacierIndexParameters p = IndexParameters(11);
    p.melt.spd = 1;
    double levels[3] = {0, 0, 0};
    GlacierCellState s;
    s.hasSurface = true;
    s.firnLevels = levels;
    s.firnCount = 2;
    // 3 mm of glacier snow, 2 K, DDFsnow 4 melts all 3 of it (potential 8): ice 8 x 2 - 3.
    s.gSolid = s.gTotal = 3;
    GlacierCellResult r = IndexRuleCell(p, 2, 0, 0, 1, s, 0);
    EXPECT_NEAR(r.ice, 13, 1e-12);
    EXPECT_NEAR(r.snowMeltOnGlacier, 3, 1e-12);
    // With more snow than the melt: snow is left, no ice melt.
    s.gSolid = s.gTotal = 30;
    s.gLiquid = 0;
    r = IndexRuleCell(p, 2, 0, 0, 1, s, 0);
    EXPECT_EQ(r.ice, 0);
    EXPECT_NEAR(s.gSolid, 22, 1e-12);
}

TEST(GlacierPhysics, StaticMethodsUseTheOrdinaryCoverAsGlacierSnow)
{
    GlacierIndexParameters p = IndexParameters(1);
    p.melt.spd = 1;
    GlacierCellState s;
    s.surfaceClass = 1.0;
    s.solid = s.total = 5;
    // The ordinary cover releases 5 (potential 8): ice 16 - 5.
    GlacierCellResult r = IndexRuleCell(p, 2, 0, 0, 1, s, 0);
    EXPECT_NEAR(r.taken, 5, 1e-12);
    EXPECT_NEAR(r.ice, 11, 1e-12);
    EXPECT_EQ(r.snowMeltOnGlacier, 0);
    // Snow left on the cell: nothing of the ice.
    s.solid = s.total = 50;
    s.liquid = 0;
    r = IndexRuleCell(p, 2, 0, 0, 1, s, 0);
    EXPECT_EQ(r.ice, 0);
}

// Water balance of one glacier cell with fraction g over a season of steps: the input equals the
// change of snow (both covers, by area), firn and ice plus everything that left. Ice and the firn
// class of the static methods are unlimited stores: their loss is their melt.
TEST(GlacierPhysics, WaterBalanceOfAGlacierCellCloses)
{
    struct Case
    {
        const char* name;
        int method;
        double g; // the static methods' cells are wholly glacier
    };
    const Case cases[] = {
        {"method 11", 11, 0.4}, {"method 12", 12, 0.7}, {"method 1", 1, 1.0}, {"method 2", 2, 1.0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const GlacierIndexParameters p = IndexParameters(c.method);
        const bool dynamic = c.method >= 11;
        double levels[4] = {35, 20, 10, 5};
        GlacierCellState s;
        s.hasSurface = dynamic;
        s.firnLevels = dynamic ? levels : nullptr;
        s.firnCount = 3;
        s.surfaceClass = c.method == 1 ? 1.0 : 2.0;
        s.solid = s.total = 12;
        s.gSolid = s.gTotal = 8;
        const auto stored = [&]()
        {
            if (!dynamic)
                return s.solid + s.liquid;
            return (1 - c.g) * (s.solid + s.liquid) + c.g * (s.gSolid + s.gLiquid + levels[0]);
        };
        const double start = stored();
        double input = 0, out = 0, unlimitedLoss = 0;
        for (int step = 0; step < 400; ++step)
        {
            const double T = -6 + 14 * std::sin(step * 0.05) + (step % 7) * 0.3;
            const double P = (step % 5) * 1.7;
            const GlacierCellResult r = IndexRuleCell(p, T, P, 3 + step % 4, 0.8, s, 0);
            input += P;
            if (dynamic)
            {
                out += (1 - c.g) * r.outflow + c.g * (r.snowMeltOnGlacier + r.firn + r.ice);
                unlimitedLoss += c.g * r.ice; // the firn levels carry the firn melt
            }
            else
            {
                out += r.outflow + r.firn + r.ice;
                unlimitedLoss += r.firn + r.ice;
            }
        }
        const double change = stored() - start - unlimitedLoss;
        EXPECT_NEAR(input, change + out, 1e-9 * input);
        EXPECT_GT(unlimitedLoss, 0);
        if (dynamic)
        {
            EXPECT_LT(levels[0], 35); // the firn was melted into
        }
    }
}
} // namespace
