#pragma once
// The soil model's zone and statistics accumulation: per-row partial sums (RowPartialSums), merged
// in row order, and the exact sums on a fixed grid of the sub-basins' runoff and area shares.

#include "core/model/rowpartialsums.h"

// x rounded to a multiple of 2^-30 (within 5e-10 of x for |x| < 2^21). The cells' shares of a
// sub-basin's runoff and area are added as such values: their sums stay exact below 2^23, so they
// come out the same in whatever order the threads and processes add them, at every partition of
// the cells.
inline double OnSumGrid(double x)
{
    constexpr double shift = 0x1.8p22;
    return (x + shift) - shift;
}

// x added to the sums sum[0] and sum[1] as its part on the grid of OnSumGrid and the rest
// rounded to a multiple of 2^-60 (the rest is below 2^-31, and up to 2^22 of them sum exactly):
// both sums exact in any order, together within 2^-61 of x per value.
inline void AddOnSumGrids(double* sum, double x)
{
    constexpr double fineShift = 0x1.8p-8;
    const double coarse = OnSumGrid(x);
    sum[0] += coarse;
    sum[1] += ((x - coarse) + fineShift) - fineShift;
}
