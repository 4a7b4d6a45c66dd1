// The cells of one lake inside its bounding box: per row the columns of its first and last lake
// cell and the count of lake cells above it.

#include "routing/reservoirs/lake_cells.h"

#include "core/process/parallel.h"

LakeRows FindLakeRows(Grid codes, int code, int firstRow, int lastRow, int firstCol, int lastCol)
{
    LakeRows rows;
    if (!codes || lastRow < firstRow)
        return rows;
    rows.firstRow = firstRow;
    rows.lastRow = lastRow;
    const auto count = static_cast<std::size_t>(lastRow - firstRow + 1);
    rows.columns.assign(count, RowExtent{1, 0});
    std::vector<std::size_t> inRow(count, 0);
    ForEachRow(firstRow, lastRow,
               [&](int r)
               {
                   RowExtent e{1, 0};
                   std::size_t n = 0;
                   for (int c = firstCol; codes[r] && c <= lastCol; ++c)
                   {
                       if (static_cast<int>(codes[r][c]) != code)
                           continue;
                       if (n == 0)
                           e.first = c;
                       e.last = c;
                       ++n;
                   }
                   const auto i = static_cast<std::size_t>(r - firstRow);
                   rows.columns[i] = e;
                   inRow[i] = n;
               });
    rows.before.assign(count + 1, 0);
    for (std::size_t i = 0; i < count; ++i)
        rows.before[i + 1] = rows.before[i] + inRow[i];
    return rows;
}
