// Exact tracer zone sums: every finite double kept, the same bits in any order and grouping, over
// rows, threads and processes; non-finite values reach the result.

#include "core/process/transport.h"
#include "submodel/tracer_zonesums.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
using Sums = TracerZoneSums;

double SumOf(const std::vector<double>& values)
{
    std::vector<double> s(Sums::kSumWidth, 0.0);
    for (double v : values)
        Sums::AddExact(s.data(), v);
    return Sums::Value(s.data());
}

// The sum of the values added in reverse order, in groups of 7 whose sums are then added.
double GroupedSumOf(const std::vector<double>& values)
{
    std::vector<double> total(Sums::kSumWidth, 0.0);
    for (std::size_t end = values.size(); end > 0;)
    {
        const std::size_t begin = end >= 7 ? end - 7 : 0;
        std::vector<double> part(Sums::kSumWidth, 0.0);
        for (std::size_t i = end; i > begin; --i)
            Sums::AddExact(part.data(), values[i - 1]);
        for (int k = 0; k < Sums::kSumWidth; ++k)
            total[static_cast<std::size_t>(k)] += part[static_cast<std::size_t>(k)];
        end = begin;
    }
    return Sums::Value(total.data());
}

bool SameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}
} // namespace

TEST(TracerZoneSums, ExactOverTheWholeRangeOfDoubles)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double tiny = std::numeric_limits<double>::denorm_min();
    const double largest = std::numeric_limits<double>::max();
    struct Case
    {
        const char* name;
        std::vector<double> values;
        double expected; // the exact sum rounded once (worked by hand)
    };
    const std::vector<Case> cases = {
        {"one value of 1e-12 (a fixed grid of 2^-51 kept 8.9e-5 relative error)", {1e-12}, 1e-12},
        {"one value of 1e-16 (became 0 on the grid)", {1e-16}, 1e-16},
        {"ten snow waters of 7e-16 mm", std::vector<double>(10, 7e-16), 7e-15},
        {"the smallest subnormal, three times", {tiny, tiny, tiny}, 3 * tiny},
        {"a subnormal sum of normal values", {0x1p-1020, -0x1.fffp-1021}, 0x1p-1033},
        {"huge values", {0x1p1000, 0x1p1000, -0x1p999}, 0x1.8p1000},
        {"the largest double and back", {largest, largest, -largest}, largest},
        {"twice the largest double overflows", {largest, largest}, inf},
        {"mixed signs cancelling exactly", {1e20, 1.0, -1e20}, 1.0},
        {"0.1 + 0.2 - 0.3 as doubles", {0.1, 0.2, -0.3}, 0x1p-55},
        {"1 + 1e-20 - 1", {1.0, 1e-20, -1.0}, 1e-20},
        {"a negative sum", {-3.5, 1e-30, 1.25}, -2.25},
        {"ties round to even: 2^53 + 1", {0x1p53, 1.0}, 0x1p53},
        {"just above the tie: 2^53 + 1 + 2^-60", {0x1p53, 1.0, 0x1p-60}, 0x1p53 + 2.0},
        {"zeros of both signs", {0.0, -0.0}, 0.0},
        {"infinity stays infinite", {1.0, inf, 2.0}, inf},
        {"minus infinity", {-inf, 5.0}, -inf},
        {"infinities of both signs", {inf, 1.0, -inf}, nan},
        {"NaN", {1.0, nan}, nan},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const double forward = SumOf(c.values);
        EXPECT_TRUE(SameBits(forward, c.expected)) << forward << " against " << c.expected;
        EXPECT_TRUE(SameBits(GroupedSumOf(c.values), forward));
    }
}

TEST(TracerZoneSums, SameBitsInAnyOrder)
{
    // Values over the whole range of exponents and both signs: every order and grouping gives
    // the same bits; adding each value's negation as well leaves exactly the one value kept apart.
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> significand(1.0, 2.0);
    std::uniform_int_distribution<int> exponent(-1070, 1000);
    std::vector<double> values;
    for (int i = 0; i < 3000; ++i)
        values.push_back(std::ldexp(significand(random), exponent(random)) *
                         (random() % 3 == 0 ? -1 : 1));
    const double sum = SumOf(values);
    EXPECT_TRUE(SameBits(GroupedSumOf(values), sum));
    std::vector<double> cancelled = values;
    cancelled.push_back(3e-310);
    for (auto it = values.rbegin(); it != values.rend(); ++it)
        cancelled.push_back(-*it);
    EXPECT_EQ(SumOf(cancelled), 3e-310);
    EXPECT_EQ(GroupedSumOf(cancelled), 3e-310);

    // Sums above 2^33 (an aquifer's weights in m3: 20,000 cells of 1e6 to 5e6 m3) with all the
    // digits of their values: exact, so the same in every order. The values are multiples of
    // 2^-30, whose exact sum a 128-bit integer holds (and converts rounded to the nearest).
    std::vector<double> volumes;
    unsigned __int128 units = 0;
    for (int i = 0; i < 20000; ++i)
    {
        const std::uint64_t v =
            (std::uint64_t{1000000} << 30) + random() % (std::uint64_t{4000000} << 30);
        volumes.push_back(std::ldexp(static_cast<double>(v), -30));
        units += v;
    }
    const double exact = std::ldexp(static_cast<double>(units), -30);
    EXPECT_EQ(SumOf(volumes), exact);
    EXPECT_EQ(GroupedSumOf(volumes), exact);
}

TEST(TracerZoneSums, MeansOfTinyAmounts)
{
    // A zone's mean concentration from its three sums: ten cells of 7e-16 mm snow water at
    // concentration 2 give 2 (a grid of 2^-51 gave 1.5), and a cell whose weight is infinite
    // gives an infinite weight, not NaN.
    // The cells lie on the processes in turn.
    const int size = transport::Size();
    const int rank = transport::Rank();
    Sums zones;
    zones.Reset(1);
    for (int i = 0; i < 10; ++i)
        if (i % size == rank)
            Sums::AddCell(zones.Zone(1), 7e-16, 2 * 7e-16, 7e-16);
    if (rank == size - 1)
        Sums::AddCell(zones.Zone(0), std::numeric_limits<double>::infinity(), 1.0, 1.0);
    std::vector<ZoneRecord> records(2);
    zones.Publish(records);
    if (rank != 0)
        return;
    EXPECT_EQ(records[1].valueSum / records[1].secondWeightSum, 2.0);
    EXPECT_EQ(records[1].weightSum, 7e-15);
    EXPECT_EQ(records[0].weightSum, std::numeric_limits<double>::infinity());
    EXPECT_EQ(records[0].valueSum, 1.0);
}

TEST(TracerZoneSums, PublishOverProcesses)
{
    // Every process adds its own cells; the first process's records hold the sum over all
    // processes' cells (the same bits as one process adding them all), the others 0.
    const int size = transport::Size();
    const int rank = transport::Rank();
    auto weight = [](int p, int i) { return std::ldexp(1.0 + 0.1 * i, 3 * p - 40 * i); };
    auto value = [](int p, int i) { return (i % 2 ? -1e300 : 1e300) * (p + 1) + 1e-300 * i; };
    Sums zones;
    zones.Reset(2);
    for (int z = 0; z <= 2; ++z)
        for (int i = 0; i < 5; ++i)
            Sums::AddCell(zones.Zone(z), weight(rank, i + z), value(rank, i), 1.0 / (rank + 3));
    std::vector<ZoneRecord> records(3);
    zones.Publish(records);
    for (int z = 0; z <= 2; ++z)
    {
        SCOPED_TRACE(z);
        std::vector<double> w, v, second;
        for (int p = size - 1; p >= 0; --p)
            for (int i = 4; i >= 0; --i)
            {
                w.push_back(weight(p, i + z));
                v.push_back(value(p, i));
                second.push_back(1.0 / (p + 3));
            }
        const ZoneRecord& r = records[static_cast<std::size_t>(z)];
        EXPECT_EQ(r.weightSum, rank == 0 ? SumOf(w) : 0.0);
        EXPECT_EQ(r.valueSum, rank == 0 ? SumOf(v) : 0.0);
        EXPECT_EQ(r.secondWeightSum, rank == 0 ? SumOf(second) : 0.0);
    }
}
