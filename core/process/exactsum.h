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

    // The fixed-point value of one double (rounded to the nearest multiple of 2^-64); a value
    // outside the range gives 0.
    static unsigned __int128 FromDouble(double value);

    // Collective: replaces every sum of the array by its sum over all processes (exact; the same
    // bits on every process). Serial build: nothing changes.
    static void AllReduce(ExactSum* sums, std::size_t count);

  private:
    unsigned __int128 bits_ = 0; // two's complement, 64 fractional bits
    double outside_ = 0;         // plain sum of the values outside the range
};
