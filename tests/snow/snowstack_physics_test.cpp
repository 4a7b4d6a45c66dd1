// The layered snow stack of one cell: adding and removing by hand-worked cases, and the two dump
// checks.

#include "snow/snowstack_physics.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace
{

constexpr double E = snow::kEmptySnowLevel;

// A 3-layer stack with its own storage; every layer type 0.1 m at 100 kg/m3 (10 mm per layer).
struct Stack3
{
    std::array<double, 4> S{0, 0, 0, 0}, L{0, 0, 0, 0}, H{0, E, E, E}, D{0, E, E, E};
    std::array<double, 4> T{0, E, E, E};
    double U = 3;
    std::array<double, 4> thickness{0, 0.1, 0.1, 0.1}, density{0, 100, 100, 100};

    snow::SnowStackCell Cell(bool heat = true)
    {
        return {S.data(), L.data(), H.data(), D.data(), heat ? T.data() : nullptr, &U, 3};
    }
    snow::SnowLayerType Type() const { return {thickness.data(), density.data()}; }
    void Layer(int k, double s, double l, double h, double t)
    {
        const auto i = static_cast<std::size_t>(k);
        S[i] = s;
        L[i] = l;
        H[i] = h;
        D[i] = (s + l) / (h * 1000);
        T[i] = t;
        S[0] += s;
    }
};

TEST(SnowStackPhysics, AddingFillsFromTheBottomUp)
{
    struct Case
    {
        std::string name;
        double add;
        std::array<double, 4> S, H;
        double U;
    };
    // Capacities: (0.1 m - H) x 100 kg/m3 = 10 mm per empty layer below the top.
    const Case cases[] = {
        {"10 mm fill the bottom layer exactly", 10, {10, 0, 0, 10}, {0, E, E, 0.1}, 3},
        {"15 mm: 10 on layer 3, 5 on layer 2", 15, {15, 0, 5, 10}, {0, E, 0.05, 0.1}, 2},
        {"25 mm: 10 + 10 and the rest on layer 1", 25, {25, 5, 10, 10}, {0, 0.05, 0.1, 0.1}, 1},
        {"35 mm: the top layer takes what is left", 35, {35, 15, 10, 10}, {0, 0.15, 0.1, 0.1}, 1},
        {"nothing", 0, {0, 0, 0, 0}, {0, E, E, E}, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Stack3 s;
        snow::AddToSnowStack(s.Cell(false), s.Type(), c.add, -1);
        for (int k = 0; k <= 3; ++k)
        {
            EXPECT_NEAR(s.S[k], c.S[k], 1e-12) << k;
            if (k > 0)
            {
                EXPECT_NEAR(s.H[k], c.H[k], 1e-12) << k;
                // A filled layer has the type's density, 100 kg/m3 = 0.1 of water.
                EXPECT_NEAR(s.D[k], c.S[k] > 0 ? 0.1 : E, 1e-12) << k;
            }
        }
        EXPECT_EQ(s.U, c.U);
    }
}

TEST(SnowStackPhysics, NewSnowMixesTheLayerTemperature)
{
    struct Case
    {
        std::string name;
        double airT, offset, layerT;
    };
    // Layer 3 holds 5 mm at -4 degC in 0.05 m; 4 mm arrive (all fit: 5 mm of room).
    const Case cases[] = {
        // Tn = 1 - 1.5 = -0.5: (5 x -4 + 4 x -0.5) / 9
        {"fresh snow below 0", 1.0, -1.5, (5 * -4.0 + 4 * -0.5) / 9},
        // Tn = 3 - 1.5 = 1.5 is capped at 0: (5 x -4) / 9
        {"fresh snow capped at 0", 3.0, -1.5, -20.0 / 9},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Stack3 s;
        s.Layer(3, 5, 0, 0.05, -4);
        snow::AddToSnowStack(s.Cell(), s.Type(), 4, snow::FreshSnowTemperature(c.airT, c.offset));
        EXPECT_NEAR(s.T[3], c.layerT, 1e-12);
        EXPECT_NEAR(s.S[3], 9, 1e-12);
        EXPECT_NEAR(s.H[3], 0.09, 1e-12);
        EXPECT_EQ(s.T[2], E);
        EXPECT_EQ(s.U, 3);
    }
}

TEST(SnowStackPhysics, RemovingEmptiesLayersFromTheTop)
{
    struct Case
    {
        std::string name;
        double remove;
        std::array<double, 4> S, L, H;
        double U;
    };
    // Layer 2: 10 mm solid, 1.5 mm liquid in 0.1 m (D 0.115); layer 3: 10 mm, 2 mm in 0.1 m.
    const Case cases[] = {
        {"part of the top layer", 4, {16, 0, 6, 10}, {0, 0, 1.5, 2}, {0, E, 7.5 / 115, 0.1}, 2},
        {"exactly the top layer: its liquid to level 0",
         10,
         {10, 0, 0, 10},
         {1.5, 0, 0, 2},
         {0, E, E, 0.1},
         3},
        {"more than all: every layer empty, the excess dropped",
         50,
         {0, 0, 0, 0},
         {3.5, 0, 0, 0},
         {0, E, E, E},
         4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Stack3 s;
        s.Layer(2, 10, 1.5, 0.1, -3);
        s.Layer(3, 10, 2, 0.1, -1);
        s.U = 2;
        snow::RemoveFromSnowStack(s.Cell(), c.remove);
        for (int k = 0; k <= 3; ++k)
        {
            EXPECT_NEAR(s.S[k], c.S[k], 1e-12) << k;
            EXPECT_NEAR(s.L[k], c.L[k], 1e-12) << k;
            if (k > 0)
            {
                EXPECT_NEAR(s.H[k], c.H[k], 1e-12) << k;
                const bool empty = c.H[k] == E;
                EXPECT_EQ(s.D[k] == E, empty) << k;
                EXPECT_EQ(s.T[k] == E, empty) << k;
            }
        }
        EXPECT_EQ(s.U, c.U);
    }
}

// One tracer's amounts moved with a change of the stack: layer 2 holds 8 mm of ice and 2 of
// liquid at concentration 3 (amount 30), layer 3 10 mm of ice at 1 (amount 10); layer 2 is full,
// so new snow lands on layer 1. Hand-worked: melt of 4 mm takes 4 / 10 of layer 2's amount;
// 9 mm empty layer 2 (its 2 mm of liquid go to the release too) and take 1 of layer 3's 10.
TEST(SnowStackPhysics, TracerMovesWithTheWater)
{
    using W = snow::StackWater;
    struct Case
    {
        std::string name;
        double change; // mm: > 0 added, < 0 removed
        W water;
        bool evaporating;
        std::array<double, 4> m; // levels 0..3 after (level 0 the release's)
        double intake, vapour;
    };
    const Case cases[] = {
        {"new snow brings the precipitation's tracer",
         5,
         W::Precipitation,
         false,
         {0, 10, 30, 10},
         10,
         0},
        {"refrozen water brings none", 5, W::Plain, true, {0, 0, 30, 10}, 0, 0},
        {"melt takes the layer's concentration", -4, W::Melt, false, {12, 0, 18, 10}, 0, 0},
        {"melt emptying a layer takes its whole amount", -9, W::Melt, true, {31, 0, 0, 9}, 0, 0},
        {"an evaporating tracer leaves with the vapour",
         -4,
         W::Vapour,
         true,
         {0, 0, 18, 10},
         0,
         12},
        {"an amount stays behind the vapour", -4, W::Vapour, false, {0, 0, 30, 10}, 0, 0},
        {"an emptied layer's liquid takes its share to the release, the layer below the rest",
         -8,
         W::Vapour,
         false,
         {6, 0, 0, 34},
         0,
         0},
        {"a pack sublimated whole leaves the amount to the release",
         -20,
         W::Vapour,
         false,
         {40, 0, 0, 0},
         0,
         0},
        {"a plain removal emptying a layer passes its amount down",
         -8,
         W::Plain,
         true,
         {6, 0, 0, 34},
         0,
         0},
        {"the rest of an evaporating tracer leaves with the vapour",
         -8,
         W::Vapour,
         true,
         {6, 0, 0, 10},
         0,
         24},
        {"slides' snow takes none", -4, W::Plain, true, {0, 0, 30, 10}, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Stack3 s;
        s.Layer(2, 8, 2, 0.1, -1);
        s.Layer(3, 10, 0, 0.1, -1);
        s.U = 2;
        const std::array<double, 4> water{0, 0, 10, 10}, liquid{0, 0, 2, 0};
        std::array<double, 4> m{0, 0, 30, 10};
        if (c.change > 0)
            snow::AddToSnowStack(s.Cell(), s.Type(), c.change, -1);
        else
            snow::RemoveFromSnowStack(s.Cell(), -c.change);
        const snow::StackTracerFlows f = snow::MoveStackTracer(
            s.Cell(), water.data(), liquid.data(), c.water, 2.0, c.evaporating, m.data());
        for (std::size_t k = 0; k < 4; ++k)
            EXPECT_NEAR(m[k], c.m[k], 1e-12) << "level " << k;
        EXPECT_NEAR(f.intake, c.intake, 1e-12);
        EXPECT_NEAR(f.vapour, c.vapour, 1e-12);
        // Nothing made or lost on the way, and no tracer left in a layer without water (the
        // soil model would hand it on without water, which the flow-time zones lose).
        EXPECT_NEAR(m[0] + m[1] + m[2] + m[3] + f.vapour - f.intake, 40, 1e-12);
        for (std::size_t k = 1; k < 4; ++k)
            if (!(s.S[k] + s.L[k] > 0))
            {
                EXPECT_EQ(m[k], 0) << "layer " << k << " holds no water but an amount";
            }
    }
}

TEST(SnowStackPhysics, DumpChecks)
{
    struct Case
    {
        std::string name;
        std::array<double, 4> S, L;
        int solid, liquid;
    };
    const Case cases[] = {
        {"layers 1 and 3 filled, 2 empty", {20, 10, 0, 10}, {0, 0, 0, 0}, 1, 0},
        {"liquid in an empty layer 2", {10, 0, 0, 10}, {0, 0, 0.5, 0}, 0, 2},
        {"liquid in the empty bottom layer is not tested", {0, 0, 0, 0}, {0, 0, 0, 1}, 0, 0},
        {"a pack from the bottom up", {20, 0, 10, 10}, {0, 0, 1, 1}, 0, 0},
        {"both", {10, 10, 0, 0}, {0, 0, 0.2, 0}, 1, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(snow::FilledAboveEmptyLayer(c.S.data(), 3), c.solid);
        EXPECT_EQ(snow::LiquidWithoutSnowLayer(c.S.data(), c.L.data(), 3), c.liquid);
    }
}

} // namespace
