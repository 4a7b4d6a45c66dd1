#include "submodel/tracer_zonesums.h"

#include "core/process/transport.h"

#include <algorithm>

namespace
{
constexpr int kBits = TracerZoneSums::kLimbBits;
constexpr int kLimbs = TracerZoneSums::kLimbs;
constexpr double kBase = 0x1p26; // 2^kBits
static_assert(kBits == 26, "kBase is 2^kLimbBits");

// Carries every limb's whole multiples of 2^kBits into the next one: limbs 0..kLimbs-2 in
// [0, 2^kBits), the last one signed (negative for a negative sum). Exact: every limb is a whole
// number below 2^53 in magnitude.
void Normalize(double* l)
{
    for (int k = 0; k + 1 < kLimbs; ++k)
    {
        const double carry = std::floor(l[k] / kBase);
        l[k] -= carry * kBase;
        l[k + 1] += carry;
    }
}
} // namespace

double TracerZoneSums::Value(const double* s)
{
    if (s[kLimbs] != 0) // an infinity or NaN was added (NaN compares unequal to 0)
        return s[kLimbs];
    double l[kLimbs];
    std::copy(s, s + kLimbs, l);
    Normalize(l);
    const bool negative = l[kLimbs - 1] < 0;
    if (negative)
    {
        for (double& v : l)
            v = -v;
        Normalize(l);
    }
    int top = kLimbs - 1;
    while (top >= 0 && l[top] == 0)
        --top;
    if (top < 0)
        return 0.0;
    // The four limbs from the highest non-zero one down (at most 26 + 78 bits) as one integer,
    // and whether any limb below them holds a bit.
    const int bottom = std::max(0, top - 3);
    unsigned __int128 w = 0;
    for (int k = top; k >= bottom; --k)
        w = (w << kBits) | static_cast<std::uint64_t>(l[k]);
    bool sticky = false;
    for (int k = 0; k < bottom; ++k)
        sticky = sticky || l[k] != 0;
    int length = 0;
    for (unsigned __int128 v = w; v != 0; v >>= 1)
        ++length;
    // Round to 53 bits, to the nearest, ties to even.
    int exponent = kBits * bottom;
    if (length > 53)
    {
        const int drop = length - 53;
        const unsigned __int128 rest = w & ((static_cast<unsigned __int128>(1) << drop) - 1);
        const unsigned __int128 half = static_cast<unsigned __int128>(1) << (drop - 1);
        w >>= drop;
        exponent += drop;
        if (rest > half || (rest == half && (sticky || (w & 1) != 0)))
            ++w;
    }
    // At most 2^53 with its last bit at 2^-1074 or above: exact unless it overflows to infinity.
    const double magnitude =
        std::ldexp(static_cast<double>(static_cast<std::uint64_t>(w)), exponent - 1074);
    return negative ? -magnitude : magnitude;
}

void TracerZoneSums::Publish(std::vector<ZoneRecord>& zones)
{
    // Every limb is a whole number below 2^53: the reduction adds them exactly in whatever order
    // the processes meet; so does it the non-finite values.
    transport::AllReduceSum(sums_.data(), sums_.size());
    const bool first = transport::Rank() == 0;
    const std::size_t count = std::min(zones.size(), sums_.size() / kWidth);
    for (std::size_t z = 0; z < count; ++z)
    {
        const double* s = sums_.data() + z * kWidth;
        ZoneRecord& r = zones[z];
        r.weightSum = first ? Value(s) : 0.0;
        r.valueSum = first ? Value(s + kSumWidth) : 0.0;
        r.secondWeightSum = first ? Value(s + 2 * kSumWidth) : 0.0;
    }
}
