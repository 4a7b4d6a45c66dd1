#pragma once
// Tracer statistics summed independently of the cell partition. Each cell's contributions to a
// zone's three sums (weight, weighted value, second weight: the fields 0, 1 and 4 of its
// ZoneRecord) are split into a part on a coarse grid (multiples of 2^-20) and a rest on a fine
// grid (multiples of 2^-51). Sums of such parts are exact, whatever the order, while the coarse
// sums stay below 2^33 in magnitude and fewer than 2^23 cells add (each rest is below 2^-21), so
// rows, threads and processes may group them in any way and give the same bits. The zone records
// receive coarse + fine once, after the sum over the processes (Publish): two runs of the same
// command, and threads against processes, write the same statistics. Values below about 4e-16
// in magnitude count as 0.

#include "core/process/zonerecord.h"

#include <cstddef>
#include <vector>

class TracerZoneSums
{
  public:
    static constexpr int kWidth = 6; // per zone: the three sums, each as coarse and fine part

    // Adds x to s[0] (coarse part) and s[1] (fine part).
    static void AddTwoParts(double* s, double x)
    {
        constexpr double coarseShift = 0x1.8p32; // rounds to multiples of 2^-20
        constexpr double fineShift = 0x1.8p1;    // rounds to multiples of 2^-51
        const double coarse = (x + coarseShift) - coarseShift;
        s[0] += coarse;
        s[1] += ((x - coarse) + fineShift) - fineShift;
    }
    // Adds one cell's weight, weighted value and second weight to the kWidth doubles s (a
    // row's partial sums or a zone's).
    static void AddCell(double* s, double weight, double value, double second)
    {
        AddTwoParts(s, weight);
        AddTwoParts(s + 2, value);
        AddTwoParts(s + 4, second);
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

    // Collective (every process, same order): sums the parts over the processes and sets the
    // fields 0, 1 and 4 of zones[0..] from them on the first process and to 0 on the others, so
    // that the statistic's own reduction over the processes adds only zeros.
    void Publish(std::vector<ZoneRecord>& zones);

  private:
    std::vector<double> sums_;
};
