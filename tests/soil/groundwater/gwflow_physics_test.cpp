// Per-cell formulas of the groundwater flow model, against hand-worked values.

#include "soil/groundwater/gwflow_physics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace gwflow;

TEST(GwflowPhysics, LeakageClampsTheHeadDifferenceAndFallsFreelyIntoADryLayer)
{
    struct Case
    {
        const char* name;
        double hUpper, hLower, topLower, expected;
    } cases[] = {
        {"lower higher, limited to 1 m", 10, 12, 11, 1e-6},
        {"lower higher by 0.5 m", 10, 10.5, 11, 5e-7},
        {"lower below its top and the upper head above the top", 10, 8, 11, 0},
        {"lower below its top, the upper head 1 m above the top", 10, 8, 9, -1e-6},
        {"lower saturated, 0.5 m below", 10, 9.5, 9, -5e-7},
        {"lower far below, limited to -1 m", 10, 5, 4, -1e-6},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(Leakage(c.hUpper, c.hLower, c.topLower, 1e-6), c.expected, 1e-20);
    }
}

TEST(GwflowPhysics, SaturatedThicknessAndInterfaceTransmissivity)
{
    EXPECT_DOUBLE_EQ(EffectiveThickness(3, 0.4, 2.5), 2.0);
    EXPECT_DOUBLE_EQ(EffectiveThickness(3, 2, 2), 0.0);
    // At exactly 0.01 m above the top the column direction (strict) is still unconfined.
    EXPECT_DOUBLE_EQ(SaturatedThickness(0.01, 0, 3, 2.5, false), 3.0);
    EXPECT_DOUBLE_EQ(SaturatedThickness(0.01, 0, 3, 2.5, true), 2.51);
    EXPECT_DOUBLE_EQ(SaturatedThickness(-1, 0, 3, 3, true), 2.0);

    struct Case
    {
        const char* name;
        InterfaceSide cell, neighbour;
        bool inDomain;
        double expected;
    } cases[] = {
        {"harmonic mean", {1, 5, 1e-4, 0}, {3, 5, 1e-4, 0}, true, 1.5},
        {"dry cell fed by a higher neighbour", {0, 4, 1e-4, 0}, {2, 5, 1e-4, 0}, true, 2},
        {"dry cell below a lower neighbour", {0, 6, 1e-4, 0}, {2, 5, 1e-4, 0}, true, 0},
        {"dry cell under glacier", {0, 4, 1e-4, 0.5}, {2, 5, 1e-4, 0}, true, 0},
        {"dry neighbour fed by the cell", {2, 6, 1e-4, 0}, {0, 5, 1e-4, 0}, true, 2},
        {"dry neighbour without conductivity", {2, 6, 1e-4, 0}, {0, 5, 0, 0}, true, 0},
        {"neighbour outside the domain", {2, 6, 1e-4, 0}, {0, 5, 1e-4, 0}, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(InterfaceTransmissivity(c.cell, c.neighbour, c.inDomain), c.expected);
    }
}

// The relaxed head closes the cell's time-weighted balance.
TEST(GwflowPhysics, RelaxedHeadClosesTheTimeWeightedBalance)
{
    for (double alpha : {1.0, 0.6, 0.0})
    {
        SCOPED_TRACE(alpha);
        RelaxationCell x{};
        x.cN = 1e-3;
        x.cE = 2e-3;
        x.cS = 0.5e-3;
        x.cW = 0;
        const double hN = 10, hE = 12, hS = 8, hW = 100; // hW without conductance
        const double oldN = 9.5, oldE = 11, oldS = 8.5, oldW = 100;
        x.hN = alpha * hN + (1 - alpha) * oldN;
        x.hE = alpha * hE + (1 - alpha) * oldE;
        x.hS = alpha * hS + (1 - alpha) * oldS;
        x.hW = alpha * hW + (1 - alpha) * oldW;
        x.headOld = 9;
        x.storage = 1e-4;
        x.area = 1e4;
        x.dt = 3600;
        const double q = 2e-8, leak = -1e-8;
        x.source = q + x.storage * x.headOld / x.dt + leak;
        x.alpha = alpha;
        const double h = RelaxedHead(x);
        const double hw = alpha * h + (1 - alpha) * x.headOld;
        const double flows = x.cN * (x.hN - hw) + x.cE * (x.hE - hw) + x.cS * (x.hS - hw);
        EXPECT_NEAR(x.storage * x.area * (h - x.headOld) / x.dt, flows + x.area * (q + leak),
                    1e-15);
    }
}

TEST(GwflowPhysics, AdaptiveFactorLiesInZeroToTwo)
{
    struct Case
    {
        double head, previous, change, expected;
    } cases[] = {{10, 10, 0.3, 1}, {10, 9, 0.5, 1.5}, {10, 9, -2, 1},
                 {10, 9, -1, 1},   {10, 9, 3, 2},     {10, 11, 0.5, 0.5}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(AdaptiveFactor(c.head, c.previous, c.change), c.expected);
}

// Lines a control-point buffer holds: (6 n + 1) x 8 + 32 bytes each, at least one.
TEST(GwflowPhysics, ControlPointCapacity)
{
    struct Case
    {
        int bytes, layers, expected;
    } cases[] = {{2097152, 2, 15420}, {2097152, 1, 23831}, {272, 2, 2},
                 {271, 2, 1},         {100, 2, 1},         {0, 3, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(ControlPointCapacity(c.bytes, c.layers), c.expected)
            << c.bytes << " bytes, " << c.layers << " layers";
}

// Thomas elimination and back substitution of a 4 x 4 system; solution by Gaussian elimination
// (numpy.linalg.solve): -81/166, -158/166, -377/166, -347/166.
TEST(GwflowPhysics, EliminationSolvesATridiagonalSystem)
{
    const double a[] = {0, 1, 2, 1}, b[] = {-4, -5, -4, -3}, c[] = {1, 1, 2, 0}, d[] = {1, 2, 3, 4};
    double cp[4], dp[4];
    EliminateRow(0, b[0], c[0], d[0], 0, 0, cp[0], dp[0]);
    for (int k = 1; k < 4; ++k)
        EliminateRow(a[k], b[k], c[k], d[k], cp[k - 1], dp[k - 1], cp[k], dp[k]);
    double x[4];
    x[3] = dp[3];
    for (int k = 2; k >= 0; --k)
        x[k] = dp[k] - cp[k] * x[k + 1];
    const double expected[] = {-81, -158, -377, -347};
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(x[k], expected[k] / 166, 1e-14);
}

TEST(GwflowPhysics, FluxesBaseflowAndBalance)
{
    EXPECT_DOUBLE_EQ(DarcyFlux(10, 9, 1e-4, 100), 1e-6);
    EXPECT_NEAR(Baseflow(10, 9.9, 0.2, 600), 0.02 / 600, 1e-18);
    // 0.1 m rise of a storage 0.2 is 20 mm; 1 m3 of inflow on 100 m2 is 10 mm.
    EXPECT_NEAR(BalanceClosure(10, 10.1, 0.2, 1, 100), 10, 1e-9);
}

// A release beyond the column's water D caps a cell only when the head fell by more than its
// rounding (16 eps |h_old|: 16 to 32 units in the last place): at 1515 m one unit is 2.3e-13 m.
TEST(GwflowPhysics, ReleaseExceedsOnlyBeyondTheHeadsRounding)
{
    const double h = 1515, ulp = std::nextafter(h, 2e3) - h;
    struct Case
    {
        const char* name;
        double fall; // m
        double storage, drainable;
        bool exceeds;
    };
    for (const Case k : {Case{"one unit, no water", ulp, 0.2, 0, false},
                         Case{"three units, no water", 3 * ulp, 0.2, 0, false},
                         Case{"64 units, no water", 64 * ulp, 0.2, 0, true},
                         Case{"1 cm, 2.1 mm of water", 0.01, 0.2, 0.0021, false},
                         Case{"1 cm, 1.9 mm of water", 0.01, 0.2, 0.0019, true},
                         Case{"a rise", -0.01, 0.2, 0, false}})
    {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(ReleaseExceeds(h, h - k.fall, k.storage, k.drainable, 3600), k.exceeds);
    }
}

// Over one half-life of sub-steps the decay factors multiply to one half: 2^(-t/T).
TEST(GwflowPhysics, DecayOverOneHalfLifeHalves)
{
    const double halfLife = 2.0; // days
    const int steps = 48 * 24;   // sub-steps of 2.5 minutes
    const double f = DecayFactor(halfLife / steps, halfLife);
    double product = 1;
    for (int i = 0; i < steps; ++i)
        product *= f;
    EXPECT_NEAR(product, 0.5, 1e-12);
    EXPECT_NEAR(DecayFactor(1, 1), 0.5, 1e-12);
}

TEST(GwflowPhysics, UpwindMixing)
{
    double denominator = 0;
    // 100 m3 at 2, 10 m3 in at 5, 20 m3 out at the cell's own 2: (200 + 50 - 40) / 90.
    const double in[] = {10, -20, 0}, conc[] = {5, 2, 7};
    EXPECT_DOUBLE_EQ(UpwindMix(100, 2, in, conc, 3, denominator), 210.0 / 90);
    EXPECT_DOUBLE_EQ(denominator, 90);
    // Still water keeps its concentration; a drained cell gets 0.
    const double none[] = {0, 0, 0};
    EXPECT_DOUBLE_EQ(UpwindMix(100, 3.5, none, conc, 3, denominator), 3.5);
    const double drain[] = {-60, -50, 0};
    EXPECT_DOUBLE_EQ(UpwindMix(100, 3.5, drain, conc, 3, denominator), 0);
}

TEST(GwflowPhysics, SectionTexts)
{
    struct Case
    {
        const char* name;
        const char* expected;
    } names[] = {{"heads", "heads_old"},
                 {"h.asc", "h_old.asc"},
                 {"./out/heads", "./out/heads_old"},
                 {"out.d/h.2.asc", "out.d/h.2_old.asc"}};
    for (const Case& c : names)
        EXPECT_EQ(SuffixedName(c.name, "_old"), c.expected);

    EXPECT_EQ(TrimTuningLine(" \tfrozenDepthScaling = 0.5\r\n"), "frozenDepthScaling = 0.5");
    double v = 1;
    EXPECT_TRUE(ParseTuningValue("frozenDepthScaling =  0.25 # comment", v));
    EXPECT_DOUBLE_EQ(v, 0.25);
    // A whole word: a glued unit or a decimal comma is no number (they were read as 0.2 and 1).
    EXPECT_FALSE(ParseTuningValue("frozenDepthScaling = 2e-1x", v));
    EXPECT_FALSE(ParseTuningValue("frozenDepthScaling = 1,5", v));
    EXPECT_FALSE(ParseTuningValue("frozenDepthScaling = much", v));
    EXPECT_FALSE(ParseTuningValue("frozenDepthScaling 3", v));
    EXPECT_DOUBLE_EQ(v, 0.25);

    EXPECT_TRUE(ProgressDue(1, 0, 0, 0));
    EXPECT_FALSE(ProgressDue(6, 0, 0, 0));
    EXPECT_TRUE(ProgressDue(6, 0, 12, 0));
    EXPECT_FALSE(ProgressDue(6, 0, 7, 0));
    EXPECT_TRUE(ProgressDue(6, 1, 5, 0)); // the date marks the start of the interval
    EXPECT_FALSE(ProgressDue(0, 0, 12, 0));
}
