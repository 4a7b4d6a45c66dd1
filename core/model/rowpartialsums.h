#pragma once
// Per-row partial sums: a parallel cell loop adds each cell's contributions into the entry of its
// key (a zone, or a zone and something more) in the partial sums of its own row; afterwards one
// thread adds the rows' entries in row order and, within a row, in the order the keys first
// appeared. The sums are thus the same at every thread count, bit for bit.
//
// Each row's storage grows to the number of keys the row meets and keeps its capacity, so after
// the first step nothing is allocated.

#include <algorithm>
#include <cstddef>
#include <vector>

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
