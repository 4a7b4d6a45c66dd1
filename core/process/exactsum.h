#pragma once
// Exact sums of doubles that do not depend on the order of the additions: every value is
// rounded once to a 128-bit fixed-point number with 64 fractional bits and the fixed-point
// numbers are added as integers (wrapping modulo 2^128, which is exact while the true sum lies
// within +-2^63). Sums over rows, threads and processes can thus be grouped in any way and
// give the same bits; a sum is turned into a double once, at the end.
//
// Range: |value| < 2^63; values below 2^-64 in magnitude count as 0. A value outside the range
// (also an infinity or NaN) is kept apart in a plain double sum that the result adds at the end,
// so a sum that met an overflowing or undefined value shows it instead of hiding it.

#include <cstddef>
#include <cstdint>
#include <cstring>

class ExactSum
{
  public:
    ExactSum() = default;
    explicit ExactSum(double value) { Add(value); }

    void Add(double value)
    {
        if (InRange(value))
            bits_ += FromDouble(value);
        else
            outside_ += value;
    }
    void Add(const ExactSum& other)
    {
        bits_ += other.bits_;
        outside_ += other.outside_;
    }
    ExactSum& operator+=(double value)
    {
        Add(value);
        return *this;
    }
    ExactSum& operator+=(const ExactSum& other)
    {
        Add(other);
        return *this;
    }
    bool operator==(const ExactSum& other) const
    {
        return bits_ == other.bits_ && (outside_ == other.outside_ ||
                                        (outside_ != outside_ && other.outside_ != other.outside_));
    }

    // The sum as a double (rounded once).
    double Value() const;
    bool IsZero() const { return bits_ == 0 && outside_ == 0; }

    // Whether a value is held exactly by the fixed-point sum (|value| < 2^63; false for NaN).
    static bool InRange(double value) { return value < 0x1p63 && value > -0x1p63; }

    // The fixed-point value of one double (rounded to the nearest multiple of 2^-64, ties to
    // even); a value of 2^64 or more in magnitude (also an infinity or NaN) gives 0.
    static unsigned __int128 FromDouble(double value);

    // Collective: replaces every sum of the array by its sum over all processes (exact; the same
    // bits on every process). Serial build: nothing changes.
    static void AllReduce(ExactSum* sums, std::size_t count);

  private:
    unsigned __int128 bits_ = 0; // two's complement, 64 fractional bits
    double outside_ = 0;         // plain sum of the values outside the range
};

// Every cell's statistics pass through here, so the conversion works on the double's bits
// (mantissa and exponent) with integer operations only: value = mantissa x 2^(exponent - 1075),
// so its fixed-point number is mantissa x 2^(exponent - 1011).
inline unsigned __int128 ExactSum::FromDouble(double value)
{
    std::uint64_t raw = 0;
    std::memcpy(&raw, &value, sizeof raw);
    const int exponent = static_cast<int>((raw >> 52) & 0x7ff);
    std::uint64_t mantissa = raw & ((std::uint64_t{1} << 52) - 1);
    if (exponent != 0)
        mantissa |= std::uint64_t{1} << 52;
    // Subnormals share the smallest normal exponent.
    const int shift = (exponent == 0 ? 1 : exponent) - 1011;
    unsigned __int128 bits = 0;
    if (shift >= 0)
    {
        // 2^64 or more (also infinities and NaN): no 64-bit integer part holds it.
        if (shift > 75)
            return 0;
        bits = static_cast<unsigned __int128>(mantissa) << shift;
    }
    else
    {
        // Below half of 2^-64 (the mantissa is under 2^53): rounds to 0.
        const int down = -shift;
        if (down > 53)
            return 0;
        std::uint64_t whole = mantissa >> down;
        const std::uint64_t rest = mantissa & ((std::uint64_t{1} << down) - 1);
        const std::uint64_t half = std::uint64_t{1} << (down - 1);
        if (rest > half || (rest == half && (whole & 1) != 0))
            ++whole;
        bits = whole;
    }
    return (raw >> 63) != 0 ? static_cast<unsigned __int128>(0) - bits : bits;
}
