// Shares on the grid of exact sums: a sub-basin's sum of its cells' shares has the same bits in
// any order of addition and any split of the cells into partial sums (threads and processes),
// and each share lies within 2^-31 of the value it stands for.

#include "soil/frame/unsatzon_rowsums.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

TEST(SumGrid, SharesCloseToTheirValues)
{
    for (double x : {0.0, 0.1, 1.0 / 3, -2.5e-7, 4.6e-10, 1e5 + 0.1, 2097151.7, -1234.56789})
    {
        SCOPED_TRACE(x);
        EXPECT_LE(std::fabs(OnSumGrid(x) - x), 0x1p-31);
        EXPECT_EQ(std::fmod(OnSumGrid(x) * 0x1p30, 1.0), 0.0) << "a multiple of 2^-30";
    }
}

TEST(SumGrid, SumsIndependentOfOrderAndSplit)
{
    std::mt19937_64 random(20011);
    std::uniform_real_distribution<double> runoff(0.0, 50.0);
    std::vector<double> values(20000);
    for (double& v : values)
        v = runoff(random) * runoff(random) / 7.0;
    // Scan order; reverse order; three processes' partial sums (cuts inside the order) added.
    const auto sums = [&](bool onGrid)
    {
        const auto share = [&](double v) { return onGrid ? OnSumGrid(v) : v; };
        double forward = 0, backward = 0, a = 0, b = 0, c = 0;
        for (double v : values)
            forward += share(v);
        for (auto it = values.rbegin(); it != values.rend(); ++it)
            backward += share(*it);
        for (std::size_t i = 0; i < values.size(); ++i)
            (i < 6173 ? a : (i < 13009 ? b : c)) += share(values[i]);
        return std::vector<double>{forward, backward, (c + b) + a};
    };
    const std::vector<double> grid = sums(true);
    EXPECT_EQ(grid[0], grid[1]);
    EXPECT_EQ(grid[0], grid[2]);
    const std::vector<double> plain = sums(false);
    EXPECT_TRUE(plain[0] != plain[1] || plain[0] != plain[2])
        << "plain sums of these values depend on the order";
    EXPECT_NEAR(grid[0], plain[0], 1e-9 * plain[0]);
}
