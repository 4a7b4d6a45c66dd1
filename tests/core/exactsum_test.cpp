// Exact sums: the same bits in any order and grouping, over threads and processes.

#include "core/process/exactsum.h"
#include "core/process/transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
// The fixed-point value of a double, worked out with floating-point operations: the integer part,
// and the fraction scaled by 2^64 (exact) and rounded to the nearest integer, ties to even.
unsigned __int128 FixedPointByArithmetic(double value)
{
    const double magnitude = std::fabs(value);
    const double whole = std::floor(magnitude);
    if (!(whole < 0x1p64))
        return 0;
    const double fraction = std::nearbyint((magnitude - whole) * 0x1p64);
    unsigned __int128 bits = static_cast<unsigned __int128>(static_cast<std::uint64_t>(whole))
                             << 64;
    bits += fraction >= 0x1p64
                ? static_cast<unsigned __int128>(1) << 64
                : static_cast<unsigned __int128>(static_cast<std::uint64_t>(fraction));
    return value < 0 ? static_cast<unsigned __int128>(0) - bits : bits;
}
} // namespace

TEST(ExactSum, FixedPointOfEveryExponent)
{
    // Ties at 2^-65 round to even, values below it to 0; subnormals, zeros of both signs, the
    // range's edges, infinities and NaN.
    const double cases[] = {0.0,
                            -0.0,
                            0x1p-65,
                            0x3p-65,
                            0x5p-65,
                            -0x3p-65,
                            0x1p-66,
                            0x1.8p-65,
                            0x1p-64,
                            1e-300,
                            4.9e-324,
                            0.1,
                            -0.1,
                            1.0,
                            0x1.fffffffffffffp63,
                            -0x1.fffffffffffffp63,
                            0x1p64,
                            0x1.fffffffffffffp51 + 0.5,
                            1e300,
                            std::numeric_limits<double>::infinity(),
                            std::nan("")};
    for (double v : cases)
        EXPECT_TRUE(ExactSum::FromDouble(v) == FixedPointByArithmetic(v)) << v;
    // Random bit patterns over every exponent and sign.
    std::mt19937_64 random(11);
    for (int i = 0; i < 200000; ++i)
    {
        std::uint64_t raw = random();
        double v = 0;
        std::memcpy(&v, &raw, sizeof v);
        // Mostly the exponents that give a non-zero fixed-point number.
        if (i % 2 == 0)
        {
            int exponent = 0;
            v = std::ldexp(std::fabs(std::frexp(v, &exponent)) * (raw % 3 ? 1 : -1),
                           static_cast<int>(raw >> 56) % 130 - 66);
        }
        ASSERT_TRUE(ExactSum::FromDouble(v) == FixedPointByArithmetic(v)) << v;
    }
}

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
    // Values that no fixed-point number holds are not lost: the sum shows them (an overflowing
    // level, an infinity or NaN reaches the result instead of leaving it looking sound).
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        double value, expected;
    } outside[] = {{1e305, 1e305},         {-1e305, -1e305}, {0x1p64, 0x1p64 + 2.0},
                   {0x1p63, 0x1p63 + 2.0}, {inf, inf},       {-inf, -inf}};
    for (const auto& c : outside)
    {
        ExactSum s(2.0);
        s += c.value;
        EXPECT_EQ(s.Value(), c.expected) << c.value;
        EXPECT_FALSE(s == ExactSum(2.0)) << c.value;
        EXPECT_FALSE(s.IsZero()) << c.value;
    }
    ExactSum undefined(2.0);
    undefined += std::nan("");
    EXPECT_TRUE(std::isnan(undefined.Value()));
    EXPECT_TRUE(undefined == undefined);
    ExactSum regrouped;
    regrouped += undefined;
    EXPECT_TRUE(std::isnan(regrouped.Value()));
    // Just inside the range the value stays exact.
    EXPECT_EQ(ExactSum(0x1p62).Value(), 0x1p62);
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
    // A value outside the range on the last process reaches every process's total.
    ExactSum overflow(1.0);
    if (rank == size - 1)
        overflow += std::numeric_limits<double>::infinity();
    ExactSum::AllReduce(&overflow, 1);
    EXPECT_EQ(overflow.Value(), std::numeric_limits<double>::infinity());
}
