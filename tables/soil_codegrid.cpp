#include "tables/soil_codegrid.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/model/gridpool.h"
#include "core/model/modelobject.h"
#include "core/process/exchange.h"
#include "core/process/parallel.h"
#include "core/process/transport.h"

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
    if (!(value == std::trunc(value)) || value < INT_MIN || value > INT_MAX)
        return false;
    return std::binary_search(sortedCodes.begin(), sortedCodes.end(), static_cast<int>(value));
}
} // namespace

void CheckAndReplaceCodes(modelobject& config, int entry, const std::vector<int>& codes,
                          const CodeGridCheck& check)
{
    DiagnosticsLog* log = config.Log();
    const bool first = config.ProcessNumber() == 0;
    const ModelDomain& domain = config.Domain();
    GridPool& pool = *config.Pool();
    const int last = static_cast<int>(codes.size()) - 1;

    int status = 0;
    std::string message;
    if (first)
    {
        if (log)
            *log << check.checkingText << kEndEntry;
        Grid grid = pool[entry].grid;
        Grid zone = pool[GridPool::kFirstEntry].grid;
        std::vector<int> sorted(codes.begin() + (codes.empty() ? 0 : 1), codes.end());
        std::sort(sorted.begin(), sorted.end());
        // The first refused column of every row (0: none), so that the report names the first
        // refused cell in row order whatever the threads do.
        std::vector<int> refused(static_cast<std::size_t>(domain.nrows) + 1, 0);
        ForEachRow(1, domain.nrows,
                   [&](int r)
                   {
                       for (int c = 1; c <= domain.ncols; ++c)
                       {
                           if (!(zone[r][c] > domain.nodata))
                               continue;
                           const double v = grid[r][c];
                           if (check.onlyPositive && !(v > 0))
                               continue;
                           if (!Known(v, sorted))
                           {
                               refused[static_cast<std::size_t>(r)] = c;
                               return;
                           }
                       }
                   });
        for (int r = 1; r <= domain.nrows && status == 0; ++r)
        {
            const int c = refused[static_cast<std::size_t>(r)];
            if (c == 0)
                continue;
            std::ostringstream text;
            const GridPoolEntry& e = pool[entry];
            text << "\n-----------------------------------------------------------------------\n"
                 << check.missingBefore << grid[r][c] << " in grid " << e.fileName.value_or("")
                 << " (" << e.identifier.value_or("") << check.missingAfter
                 << "-----------------------------------------------------------------------\n\n";
            message = text.str();
            status = check.missingCode;
        }
    }
    // Every process leaves with the same code, none is left waiting in the scatter.
    status = transport::MaxReduceBroadcast(status);
    if (status != 0)
        Fail(log, status, message);

    if (first)
    {
        Grid grid = pool[entry].grid;
        if (log)
            *log << check.replacingText << pool[entry].fileName.value_or("") << kEndEntry;
        // code -> position; a later entry with the same code wins, as replacing entry by entry
        // against the unreplaced grid would give.
        std::vector<std::pair<double, int>> replace;
        for (int i = 1; i <= last; ++i)
        {
            const int code = codes[static_cast<std::size_t>(i)];
            if (code == i)
                continue;
            if (log)
                *log << code << " replaced by " << i << " ..." << kEndEntry;
            replace.emplace_back(code, i);
        }
        std::stable_sort(replace.begin(), replace.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        if (!replace.empty())
            ForEachRow(1, domain.nrows,
                       [&](int r)
                       {
                           for (int c = 1; c <= domain.ncols; ++c)
                           {
                               const double v = grid[r][c];
                               auto hit = std::upper_bound(replace.begin(), replace.end(), v,
                                                           [](double x, const auto& p)
                                                           { return x < p.first; });
                               if (hit != replace.begin() && (hit - 1)->first == v)
                                   grid[r][c] = (hit - 1)->second;
                           }
                       });
    }
    MPIScatterGrid(config, entry);
    MPIExchangeGrid(config, entry);
}
