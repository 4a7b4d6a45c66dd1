#pragma once
// Per-row partial sums for the soil model's zone and statistics accumulation: a parallel cell
// loop adds each cell's contributions into the entry of its key (a sub-basin, or a sub-basin and
// zone) in the partial sums of its own row; afterwards one thread adds the rows' entries in row
// order and, within a row, in the order the keys first appeared. The sums are thus the same at
// every thread count, bit for bit.
//
// Each row's storage grows to the number of keys the row meets and keeps its capacity, so after
// the first step nothing is allocated.

#include <algorithm>
#include <cstddef>
#include <vector>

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

class RowPartialSums
{
  public:
    // Rows first..last with width doubles per key; clears every row. Allocates only when the
    // layout changes.
    void Prepare(int first, int last, int width)
    {
        const std::size_t rows = last >= first ? static_cast<std::size_t>(last - first + 1) : 0;
        if (first != first_ || width != width_ || rows != rows_.size())
        {
            rows_.assign(rows, Row{});
            first_ = first;
            width_ = width;
        }
        for (Row& row : rows_)
            row.used = 0;
    }
    int Width() const { return width_; }

    // The width doubles of key in row r, zeroed at their first use in this pass. Called by the
    // thread that owns row r only.
    double* At(int r, int key)
    {
        Row& row = rows_[static_cast<std::size_t>(r - first_)];
        if (row.last < row.used && row.keys[row.last] == key)
            return &row.values[row.last * static_cast<std::size_t>(width_)];
        for (std::size_t i = 0; i < row.used; ++i)
            if (row.keys[i] == key)
            {
                row.last = i;
                return &row.values[i * static_cast<std::size_t>(width_)];
            }
        if (row.used == row.keys.size())
        {
            row.keys.push_back(key);
            row.values.resize(row.values.size() + static_cast<std::size_t>(width_));
        }
        row.keys[row.used] = key;
        double* v = &row.values[row.used * static_cast<std::size_t>(width_)];
        std::fill(v, v + width_, 0.0);
        row.last = row.used++;
        return v;
    }

    // Calls add(key, values) for every entry, rows ascending, keys in order of appearance.
    template <class Add> void Merge(Add&& add) const
    {
        for (const Row& row : rows_)
            for (std::size_t i = 0; i < row.used; ++i)
                add(row.keys[i], &row.values[i * static_cast<std::size_t>(width_)]);
    }

  private:
    // One cache line or more per row: the threads write their rows side by side.
    struct alignas(64) Row
    {
        std::vector<int> keys;
        std::vector<double> values;
        std::size_t used = 0;
        std::size_t last = 0; // the entry found last
    };
    std::vector<Row> rows_;
    int first_ = 0;
    int width_ = 0;
};
