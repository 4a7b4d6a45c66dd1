// The column relations of the soil model's start state on hand-worked columns: five layers of
// 0.2 m below a surface at 100 m (bottoms at 99.8, 99.6, 99.4, 99.2 and 99.0 m).

#include "soil/column/unsatzon_physics.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
// Index 0 is the surface and index j the bottom of layer j, so layers count from 1 and entry 0 of
// the per-layer arrays belongs to no layer.
const double kHgeo[] = {100, 99.8, 99.6, 99.4, 99.2, 99.0};
const double kThickness[] = {0.2, 0.2, 0.2, 0.2, 0.2, 0.2};
} // namespace

TEST(SoilColumn, GroundwaterLayer)
{
    struct Case
    {
        int layers;
        double g;
        int k;
    };
    // With five layers the result stays within 1 to 4: g of 1 or less, zero and negatives
    // included, gives 4, and an infinite g gives 1. A single layer gives 0.
    const Case cases[] = {
        {5, 2, 3},   {5, 1, 4}, {5, 0, 4},
        {5, -1, 4},  {5, 4, 2}, {5, 1e-300, 4},
        {2, 100, 1}, {1, 2, 0}, {5, std::numeric_limits<double>::infinity(), 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.layers) + " layers, g = " + std::to_string(c.g));
        EXPECT_EQ(GroundwaterLayer(c.layers, c.g), c.k);
    }
}

TEST(SoilColumn, GroundwaterLayerOfAReadDistance)
{
    struct Case
    {
        double distance; // m, negative below the surface
        int k;
    };
    // Layers 1 and 2 end above 0.5 m; a table at the surface or below the profile is limited.
    for (const Case c : {Case{-0.5, 2}, Case{-0.4, 1}, Case{-0.41, 2}, Case{0.0, 1}, Case{-3.0, 4}})
    {
        SCOPED_TRACE(c.distance);
        // A table exactly on a layer's bottom does not count that layer: 0.4 m gives 1, 0.41 m
        // gives 2.
        EXPECT_EQ(GroundwaterLayerFromDistance(kHgeo, 5, c.distance), c.k);
    }
    // With one layer the upper limit, layers - 1 = 0, wins over the lower limit of 1.
    EXPECT_EQ(GroundwaterLayerFromDistance(kHgeo, 1, -0.5), 0);
}

TEST(SoilColumn, DrainageLayer)
{
    struct Case
    {
        double depth; // m below the surface
        int layer;
    };
    // Here a depth on a boundary belongs to the layer above it, so 0.4 m gives 2. Depths beyond
    // the column give the bottom layer, and zero or less gives 0, no layer.
    for (const Case c : {Case{0.5, 3}, Case{0.4, 2}, Case{0.01, 1}, Case{1.0, 5}, Case{2.0, 5},
                         Case{0.0, 0}, Case{-1.0, 0}})
    {
        SCOPED_TRACE(c.depth);
        EXPECT_EQ(DrainageLayer(kHgeo, 5, c.depth), c.layer);
    }
}

TEST(SoilColumn, WaterBetweenTwoDepths)
{
    const double theta[] = {0.0, 0.1, 0.2, 0.3, 0.4, 0.5};
    struct Case
    {
        double upper, lower, water; // m, m, m of water
    };
    // Layers cut by a limit count in part: from 0.3 m, layer 2 adds its lower 0.1 m, and a lower
    // limit of 2.0 m ends at the column bottom.
    for (const Case c : {Case{0, 0.5, 0.1 * 0.2 + 0.2 * 0.2 + 0.3 * 0.1},
                         Case{0.3, 2.0, 0.2 * 0.1 + (0.3 + 0.4 + 0.5) * 0.2},
                         Case{0, 1.0, (0.1 + 0.2 + 0.3 + 0.4 + 0.5) * 0.2}, Case{0.5, 0.5, 0.0}})
    {
        SCOPED_TRACE(std::to_string(c.upper) + " to " + std::to_string(c.lower));
        EXPECT_NEAR(ColumnWater(kThickness, theta, 5, c.upper, c.lower), c.water, 1e-15);
    }
}

TEST(SoilColumn, GroundwaterTableSearch)
{
    const double sat[] = {0.4, 0.4, 0.4, 0.4, 0.4, 0.4};
    struct Case
    {
        const char* name;
        double theta[6];
        bool keep;
        int level;
        double thetaAbove, distance;
    };
    // The level is the top of the saturated block that reaches the bottom layer, and the distance
    // is that layer's upper edge: level 4 gives 99.4 - 100 = -0.6. With an unsaturated bottom
    // layer the level is 0, the distance is the column bottom and thetaAbove comes from layer 1.
    const Case cases[] = {
        {"layers 4 and 5 saturated", {0.4, 0.2, 0.25, 0.3, 0.4, 0.4}, false, 4, 0.3, -0.6},
        {"3 to 5 saturated", {0.4, 0.2, 0.25, 0.4, 0.4, 0.4}, false, 3, 0.25, -0.4},
        {"a read distance stands", {0.4, 0.2, 0.25, 0.4, 0.4, 0.4}, true, 3, 0.25, -0.45},
        {"only the bottom layer", {0.4, 0.2, 0.25, 0.3, 0.35, 0.4}, false, 5, 0.35, -0.8},
        {"every layer saturated", {0.4, 0.4, 0.4, 0.4, 0.4, 0.4}, false, 1, 0.4, 0.0},
        {"the bottom layer not saturated", {0.4, 0.2, 0.4, 0.4, 0.4, 0.3}, false, 0, 0.2, -1.0},
        {"a saturated layer above a dry one", {0.4, 0.4, 0.2, 0.2, 0.2, 0.3}, false, 0, 0.4, -1.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The passed -0.45 is returned only when keep is set; level and thetaAbove are still
        // searched.
        const GroundwaterTable t = SearchGroundwaterTable(c.theta, sat, kHgeo, 5, c.keep, -0.45);
        EXPECT_EQ(t.level, c.level);
        EXPECT_DOUBLE_EQ(t.thetaAbove, c.thetaAbove);
        // Subtracting heights near 100 leaves rounding errors around 1e-14, too large for an exact
        // comparison.
        EXPECT_NEAR(t.distance, c.distance, 1e-12);
    }
}
