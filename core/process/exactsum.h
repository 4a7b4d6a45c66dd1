#pragma once
// Exact sums of doubles that do not depend on the order of the additions: every value is
// rounded once to a 128-bit fixed-point number with 64 fractional bits and the fixed-point
// numbers are added as integers (wrapping modulo 2^128, which is exact while the true sum lies
// within +-2^63). Sums over rows, threads and processes can thus be grouped in any way and
// give the same bits; a sum is turned into a double once, at the end.
//
// Range: |value| < 2^63; values below 2^-64 in magnitude count as 0, and so do values of 2^64
// and more, infinities and NaN (no fixed-point number holds them).

#include <cstddef>
#include <cstdint>

class ExactSum
{
  public:
    ExactSum() = default;
    explicit ExactSum(double value) { Add(value); }

    void Add(double value) { bits_ += FromDouble(value); }
    void Add(const ExactSum& other) { bits_ += other.bits_; }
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
    bool operator==(const ExactSum& other) const { return bits_ == other.bits_; }

    // The sum as a double (rounded once).
    double Value() const;
    bool IsZero() const { return bits_ == 0; }

    // The fixed-point value of one double (rounded to the nearest multiple of 2^-64).
    static unsigned __int128 FromDouble(double value);

    // Collective: replaces every sum of the array by its sum over all processes (exact; the same
    // bits on every process). Serial build: nothing changes.
    static void AllReduce(ExactSum* sums, std::size_t count);

  private:
    unsigned __int128 bits_ = 0; // two's complement, 64 fractional bits
};
