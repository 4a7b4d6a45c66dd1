#pragma once
// Tracer statistics summed exactly and independently of the cell partition. Each cell's
// contributions to a zone's three sums (weight, weighted value, second weight: the fields 0, 1
// and 4 of its ZoneRecord) are added to wide fixed-point numbers that hold every finite double
// exactly: kLimbs limbs of kLimbBits bits, limb k worth 2^(kLimbBits k - 1074), so that limb 0
// counts the smallest subnormal and the limbs above the largest finite double take the carries.
// Each limb is a double that holds a whole number; a value adds its 53-bit significand to three
// neighbouring limbs, and limbs are added limb by limb. Whole numbers below 2^53 add exactly in
// any order, so rows, threads and processes may group the sums in any way and give the same
// bits, while fewer than 2^26 values (67 million cells) are added to one sum. A sum becomes a
// double once, after the sum over the processes (Publish), rounded to the nearest: two runs of
// the same command, and threads against processes, write the same statistics, and a sum of
// values of any size keeps them (1e-300 as well as 1e300, and 1 + 1e-20 - 1).
//
// A value that is not finite (an infinity or NaN) is kept apart in a plain sum beside the limbs
// (inf + inf = inf, inf - inf = NaN, in any order), which the result then is: a statistic that
// met such a value shows it instead of a number.

#include "core/process/zonerecord.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

class TracerZoneSums
{
  public:
    static constexpr int kLimbBits = 26;
    // Limbs 0..80 hold the significand of any finite double; limb 81 takes the carries of a
    // sum beyond the largest double.
    static constexpr int kLimbs = 82;
    static constexpr int kSumWidth = kLimbs + 1; // the limbs, then the sum of non-finite values
    static constexpr int kWidth = 3 * kSumWidth; // per zone: the three sums

    // Adds x to the exact sum s (kSumWidth doubles).
    static void AddExact(double* s, double x)
    {
        if (!std::isfinite(x))
        {
            s[kLimbs] += x;
            return;
        }
        std::uint64_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        const auto exponent = static_cast<int>((bits >> 52) & 0x7ff);
        std::uint64_t significand = bits & ((std::uint64_t{1} << 52) - 1);
        if (significand == 0 && exponent == 0)
            return; // +-0
        // x = significand 2^(position - 1074), position 0 for the subnormals.
        int position = 0;
        if (exponent > 0)
        {
            significand |= std::uint64_t{1} << 52;
            position = exponent - 1;
        }
        const int limb = position / kLimbBits;
        const auto shifted = static_cast<unsigned __int128>(significand) << (position % kLimbBits);
        constexpr std::uint64_t mask = (std::uint64_t{1} << kLimbBits) - 1;
        const auto low = static_cast<double>(static_cast<std::uint64_t>(shifted) & mask);
        const auto middle =
            static_cast<double>(static_cast<std::uint64_t>(shifted >> kLimbBits) & mask);
        const auto high =
            static_cast<double>(static_cast<std::uint64_t>(shifted >> (2 * kLimbBits)));
        double* l = s + limb;
        if (bits >> 63)
        {
            l[0] -= low;
            l[1] -= middle;
            l[2] -= high;
        }
        else
        {
            l[0] += low;
            l[1] += middle;
            l[2] += high;
        }
    }
    // The exact sum s (kSumWidth doubles) as the nearest double.
    static double Value(const double* s);

    // Adds one cell's weight, weighted value and second weight to the kWidth doubles s (a
    // row's partial sums or a zone's).
    static void AddCell(double* s, double weight, double value, double second)
    {
        AddExact(s, weight);
        AddExact(s + kSumWidth, value);
        AddExact(s + 2 * kSumWidth, second);
    }

    // Zones 0..zoneCount, all sums 0.
    void Reset(int zoneCount)
    {
        sums_.assign(static_cast<std::size_t>(zoneCount + 1) * kWidth, 0.0);
    }
    // The kWidth sums of the zone at position.
    double* Zone(int position)
    {
        return sums_.data() + static_cast<std::size_t>(position) * kWidth;
    }
    // Adds kWidth partial sums of AddCell to the zone at position (exact).
    void AddSums(int position, const double* s)
    {
        double* z = Zone(position);
        for (int k = 0; k < kWidth; ++k)
            z[k] += s[k];
    }

    // Collective (every process, same order): sums the limbs over the processes and sets the
    // fields 0, 1 and 4 of zones[0..] from them on the first process and to 0 on the others, so
    // that the statistic's own reduction over the processes adds only zeros.
    void Publish(std::vector<ZoneRecord>& zones);

  private:
    std::vector<double> sums_;
};
