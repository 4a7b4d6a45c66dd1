#include "core/process/exactsum.h"

#include "core/process/transport.h"

#include <vector>

namespace
{
constexpr double kTwo64 = 18446744073709551616.0; // 2^64
constexpr std::size_t kLimbs = 4;                 // 32-bit limbs of a 128-bit number
} // namespace

double ExactSum::Value() const
{
    const bool negative = (bits_ >> 127) != 0;
    const unsigned __int128 magnitude =
        negative ? static_cast<unsigned __int128>(0) - bits_ : bits_;
    const auto high = static_cast<std::uint64_t>(magnitude >> 64);
    const auto low = static_cast<std::uint64_t>(magnitude);
    // high is exact up to 2^53; the low part adds the fraction. Above 2^53 the one rounding is
    // in the integer part, which is the same on every process.
    const double value = static_cast<double>(high) + static_cast<double>(low) / kTwo64;
    const double exact = negative ? -value : value;
    return outside_ == 0 ? exact : exact + outside_;
}

void ExactSum::AllReduce(ExactSum* sums, std::size_t count)
{
    if (transport::Size() <= 1 || count == 0)
        return;
    // Each 32-bit limb is summed as a double: exact while fewer than 2^21 processes add. The
    // values outside the range follow the limbs as plain doubles.
    std::vector<double> limbs(count * (kLimbs + 1));
    for (std::size_t i = 0; i < count; ++i)
    {
        for (std::size_t k = 0; k < kLimbs; ++k)
            limbs[i * kLimbs + k] =
                static_cast<double>(static_cast<std::uint32_t>(sums[i].bits_ >> (32 * k)));
        limbs[count * kLimbs + i] = sums[i].outside_;
    }
    transport::AllReduceSum(limbs.data(), limbs.size());
    for (std::size_t i = 0; i < count; ++i)
    {
        unsigned __int128 total = 0;
        for (std::size_t k = 0; k < kLimbs; ++k)
            total +=
                static_cast<unsigned __int128>(static_cast<std::uint64_t>(limbs[i * kLimbs + k]))
                << (32 * k);
        sums[i].bits_ = total;
        sums[i].outside_ = limbs[count * kLimbs + i];
    }
}
