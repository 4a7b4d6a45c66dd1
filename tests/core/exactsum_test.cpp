// Exact sums: the same bits in any order and grouping, over threads and processes.

#include "core/process/exactsum.h"
#include "core/process/transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

TEST(ExactSum, OrderAndGroupingFree)
{
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> share(0.0, 1.0);
    std::vector<double> values(5000);
    for (double& v : values)
        v = share(random) * (random() % 2 ? 1 : 1e-7) * (random() % 5 ? 1 : -1);
    ExactSum forward, backward, grouped;
    long double reference = 0;
    for (double v : values)
    {
        forward += v;
        reference += v;
    }
    for (auto it = values.rbegin(); it != values.rend(); ++it)
        backward += *it;
    for (std::size_t start = 0; start < values.size(); start += 37)
    {
        ExactSum part;
        for (std::size_t i = start; i < std::min(values.size(), start + 37); ++i)
            part += values[i];
        grouped += part;
    }
    EXPECT_TRUE(forward == backward);
    EXPECT_TRUE(forward == grouped);
    EXPECT_NEAR(forward.Value(), static_cast<double>(reference), 1e-12);
    // Exact where doubles are not: 1 + 1e-16 - 1.
    ExactSum tiny(1.0);
    tiny += 1e-16;
    tiny += -1.0;
    EXPECT_NEAR(tiny.Value(), 1e-16, 1e-19);
    EXPECT_EQ(ExactSum(-2.5).Value(), -2.5);
    // Values that no fixed-point number holds count as 0: the sum keeps its bits.
    const double inf = std::numeric_limits<double>::infinity();
    for (const double outside : {1e305, -1e305, 0x1p64, inf, -inf, std::nan("")})
    {
        ExactSum s(2.0);
        s += outside;
        EXPECT_TRUE(s == ExactSum(2.0)) << outside;
    }
}

TEST(ExactSum, AllReduceOverProcesses)
{
    // Every process adds the values of its rank; the total is the same on every process and
    // equals the serial sum of all ranks' values.
    const int size = transport::Size();
    const int rank = transport::Rank();
    auto value = [](int p, int i) { return 0.1 * (p + 1) + 1e-9 * i - (i % 3 == 0 ? 0.7 : 0); };
    std::vector<ExactSum> sums(3);
    for (int i = 0; i < 3; ++i)
        sums[static_cast<std::size_t>(i)] += value(rank, i);
    ExactSum::AllReduce(sums.data(), sums.size());
    for (int i = 0; i < 3; ++i)
    {
        ExactSum serial;
        for (int p = size - 1; p >= 0; --p)
            serial += value(p, i);
        EXPECT_TRUE(sums[static_cast<std::size_t>(i)] == serial) << i;
    }
}
