// The root zone's grids of a cell after the sub-step: "SB1" the water over the root depth (per
// m), "SB2" the profile's water (mm), the root depth (mm) and the suction at the root zone's
// mean saturation; without roots "SB1" is the first layer's water content and the suction
// nodata. Written out here from the column's water contents at the sub-step's end, for cells
// whose sub-step took several water sub-steps, at 1 and 8 threads.

#include "soil/frame/unsatzon.h"
#include "tests/soil/step/step_fixture.h"

#include <algorithm>
#include <cstring>
#include <string>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace
{
// The sums over depth of the five layers of 0.2 m: water (m) over [0, depth] (depth beyond the
// profile: the profile less 1e-8 m), and the mean saturation, layer by layer from the top.
struct DepthSums
{
    double water = 0, saturation = 0;
};
DepthSums Over(const double* theta, double thetaSat, double depth)
{
    double total = 0;
    for (int j = 1; j <= 5; ++j)
        total += 0.2;
    total -= 1e-8;
    const double g = depth <= total ? depth : total;
    DepthSums s;
    double top = 0;
    for (int j = 1; j <= 5; ++j)
    {
        const double bottom = top + 0.2;
        const double l = std::min(g, bottom) - top;
        top = bottom;
        if (l <= 1e-8)
            continue;
        s.water += theta[j] * l;
        s.saturation += theta[j] / thetaSat * l / g;
    }
    return s;
}
bool Same(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}
} // namespace

TEST(SoilRootZoneGrids, AreThoseOfTheColumnAtTheSubStepsEnd)
{
    const double roots[2][4] = {{1.0, 0.3, 0.0, 0.45}, {0.7, 0.0, 1.5, 0.2}};
    for (int threads : {1, 8})
    {
        SCOPED_TRACE(std::to_string(threads) + " threads");
#ifdef _OPENMP
        const int keep = omp_get_max_threads();
        omp_set_num_threads(threads);
#endif
        SoilSection section;
        section.method = "3";
        SoilStepModel m(section);
        ASSERT_EQ(m.error, 0) << m.log.Console();
        Grid root = m.G("root_depth1");
        ASSERT_NE(root, nullptr);
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 4; ++c)
            {
                root[r][c] = roots[r - 1][c - 1];
                m.precipitation[r][c] = 6.0 * r + 5.0 * c;
            }
        m.Step(0);
        const Grid sb1 = m.model->GridOf(SoilGrid::SB1).grid;
        const Grid sb2 = m.model->GridOf(SoilGrid::SB2).grid;
        const Grid depth = m.model->GridOf(SoilGrid::Root).grid;
        const Grid suction = m.model->GridOf(SoilGrid::MeanThetaInRootZone).grid;
        const Grid steps = m.model->GridOf(SoilGrid::NumberOfSubsteps).grid;
        const Stack theta = m.model->GridOf(SoilGrid::Theta).stack;
        ASSERT_TRUE(sb1 && sb2 && depth && suction && steps && theta);
        int several = 0;
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 4; ++c)
            {
                SCOPED_TRACE("cell " + std::to_string(r) + "," + std::to_string(c));
                several += steps[r][c] > 1;
                const SoilEntry& soil = m.domain.Soil(c <= 2 ? 1 : 2);
                const double* th = theta[r][c];
                const double rd = roots[r - 1][c - 1];
                const DepthSums profile = Over(th, soil.theta_sat[1], 9999);
                EXPECT_TRUE(Same(sb2[r][c], profile.water * 1000)) << sb2[r][c];
                EXPECT_TRUE(Same(depth[r][c], rd * 1000));
                if (rd > 0)
                {
                    const DepthSums zone = Over(th, soil.theta_sat[1], rd);
                    EXPECT_TRUE(Same(sb1[r][c], zone.water / rd)) << sb1[r][c];
                    EXPECT_TRUE(
                        Same(suction[r][c], soil.SuctionAtWaterContent(1, zone.saturation)));
                }
                else
                {
                    EXPECT_TRUE(Same(sb1[r][c], th[1]));
                    EXPECT_EQ(suction[r][c], -9999);
                }
            }
        // The rain makes the sand columns take several water sub-steps.
        EXPECT_GE(several, 2);
#ifdef _OPENMP
        omp_set_num_threads(keep);
#endif
    }
}
