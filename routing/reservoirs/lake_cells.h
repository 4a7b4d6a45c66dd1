#pragma once
// The cells of one lake inside its bounding box, found once at the lake's set-up so that the
// cell loops of the set-up and of every step visit only the columns between a row's first and
// last lake cell, and the lake's cells can be numbered in row order.

#include "core/grid.h"

#include <cstddef>
#include <vector>

// The columns of one row a lake loop visits; whole: every one of them is a lake cell.
struct LakeSpan
{
    int first = 1, last = 0;
    bool whole = false;
};

struct LakeRows
{
    int firstRow = 1, lastRow = 0;
    // Rows firstRow..lastRow: the first and last column of the row's lake cells (first > last:
    // none in the row).
    std::vector<RowExtent> columns;
    // Rows firstRow..lastRow + 1: the number of lake cells in the rows above the row (the last
    // entry: all of them); the row's cells are numbered from there on in column order.
    std::vector<std::size_t> before;

    bool Empty() const { return columns.empty(); }
    const RowExtent& Columns(int r) const
    {
        return columns[static_cast<std::size_t>(r - firstRow)];
    }
    std::size_t Before(int r) const { return before[static_cast<std::size_t>(r - firstRow)]; }
    std::size_t Count() const { return before.empty() ? 0 : before.back(); }
    LakeSpan Span(int r) const
    {
        const RowExtent& e = Columns(r);
        const std::size_t cells = Before(r + 1) - Before(r);
        return LakeSpan{e.first, e.last,
                        e.last >= e.first &&
                            cells == static_cast<std::size_t>(e.last - e.first + 1)};
    }
};

// The lake's cells of the box rows firstRow..lastRow, columns firstCol..lastCol: the cells whose
// code grid holds code (its integer part, as the lake loops compare it); a null row holds none.
LakeRows FindLakeRows(Grid codes, int code, int firstRow, int lastRow, int firstCol, int lastCol);
