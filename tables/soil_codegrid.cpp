/*
 * Turns the table codes in a grid into table positions. The codes are sorted for a binary search
 * that refuses unknown cells, and a refusal ends the work before a cell is changed. The
 * replacements are then gathered as sorted pairs and looked up once per cell, and the closing halo
 * exchange passes the new values on to neighbouring processes.
 */
#include "tables/soil_codegrid.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/model/gridpool.h"
#include "core/model/modelobject.h"
#include "core/process/exchange.h"
#include "tables/codegrid_cells.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <sstream>
#include <utility>

namespace
{
// Whether value is an integer code among the sorted codes.
bool Known(double value, const std::vector<int>& sortedCodes)
{
    // The negated comparison also turns away not-a-number, and the limits come before the cast
    // because converting a double outside the range of int is undefined. 3.5 fails because its
    // truncation is 3.
    if (!(value == std::trunc(value)) || value < INT_MIN || value > INT_MAX)
        return false;
    return std::binary_search(sortedCodes.begin(), sortedCodes.end(), static_cast<int>(value));
}
} // namespace

namespace
{
// The failure entry for refused cell (r, c), named with the first process's grid (which holds
// every cell with its value as read).
std::string RefusedCellText(const GridPoolEntry& e, int r, int c, const CodeGridCheck& check)
{
    std::ostringstream text;
    text << "\n-----------------------------------------------------------------------\n"
         << check.missingBefore << e.grid[r][c] << " in grid " << e.fileName.value_or("") << " ("
         << e.identifier.value_or("") << check.missingAfter
         << "-----------------------------------------------------------------------\n\n";
    return text.str();
}
} // namespace

void CheckAndReplaceCodes(modelobject& config, int entry, const std::vector<int>& codes,
                          const CodeGridCheck& check)
{
    DiagnosticsLog* log = config.Log();
    const bool first = config.ProcessNumber() == 0;
    GridPool& pool = *config.Pool();
    const int last = static_cast<int>(codes.size()) - 1;
    const OwnCodeCells cells(config);

    if (first && log)
        *log << check.checkingText << kEndEntry;
    // Element 0 is no code and is left out; the test for an empty list keeps the iterator from
    // passing the end.
    std::vector<int> sorted(codes.begin() + (codes.empty() ? 0 : 1), codes.end());
    std::sort(sorted.begin(), sorted.end());
    // With onlyPositive, a cell of 0 or below passes unchecked; without it even 0 has to be a
    // code.
    const OwnCodeCells::CellIndex refused =
        cells.FirstRefused(pool[entry].grid, [&](double v)
                           { return !(check.onlyPositive && !(v > 0)) && !Known(v, sorted); });
    // Every process leaves with the same code.
    if (refused.row > 0)
        Fail(log, check.missingCode,
             first ? RefusedCellText(pool[entry], refused.row, refused.column, check) : "");

    if (first && log)
        *log << check.replacingText << pool[entry].fileName.value_or("") << kEndEntry;
    // code -> position; a later entry with the same code wins, as replacing entry by entry
    // against the unreplaced grid would give.
    std::vector<std::pair<double, int>> replace;
    for (int i = 1; i <= last; ++i)
    {
        const int code = codes[static_cast<std::size_t>(i)];
        if (code == i)
            continue;
        if (first && log)
            *log << code << " replaced by " << i << " ..." << kEndEntry;
        replace.emplace_back(code, i);
    }
    // The sort must be stable: pairs with an equal code stay in entry order, so the look-up below
    // lands on the last of them.
    std::stable_sort(replace.begin(), replace.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    if (!replace.empty())
        cells.ReplaceEach(pool[entry].grid,
                          [&](double v)
                          {
                              // The pair before the first code above v is the only candidate. With
                              // the pairs (2, 1) and (7, 3), a cell of 7 becomes 3, while 5 lands
                              // on (2, 1), differs from 2 and stays 5.
                              auto hit = std::upper_bound(replace.begin(), replace.end(), v,
                                                          [](double x, const auto& p)
                                                          { return x < p.first; });
                              return hit != replace.begin() && (hit - 1)->first == v
                                         ? static_cast<double>((hit - 1)->second)
                                         : v;
                          });
    MPIExchangeGrid(config, entry);
}
