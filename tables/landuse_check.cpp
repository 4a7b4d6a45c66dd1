// The land-use code check and the replacement of codes by table positions.

#include "tables/landuse_check.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/model/gridpool.h"
#include "core/model/modelobject.h"
#include "core/process/exchange.h"
#include "core/process/parallel.h"
#include "core/process/transport.h"
#include "tables/landuse.h"
#include "tables/multilayer.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <unordered_map>

namespace
{
const char* const kRule = "-----------------------------------------------------------------------";

// The whole-number code of a cell value; false for fractions, infinities and NaN.
bool WholeCode(double value, int& code)
{
    if (!(std::fabs(value) <= std::numeric_limits<int>::max()) || value != std::trunc(value))
        return false;
    code = static_cast<int>(value);
    return true;
}

// The codes of a table in table order: code -> position that replaces it (the last row whose
// code differs from its position wins, as replacing row after row would give), and the set of
// known codes.
struct CodeMap
{
    std::unordered_map<int, int> known;   // code -> any position
    std::unordered_map<int, int> replace; // code -> new value
};

// Step 1 on the first process: the first bad valid cell, row by row; a message and its code.
int CheckCells(const modelobject& object, const GridPoolEntry& entry, const CodeMap& codes,
               bool multilayer, std::string& message)
{
    const ModelDomain& domain = object.Domain();
    const Grid grid = entry.grid;
    const Grid zone = (*object.Pool())[1].grid;
    std::vector<int> firstBad(static_cast<std::size_t>(domain.nrows) + 1, 0);
    ForEachRow(1, domain.nrows,
               [&](int r)
               {
                   for (int c = 1; c <= domain.ncols; ++c)
                   {
                       int code = 0;
                       if (!(zone[r][c] > domain.nodata))
                           continue;
                       if (!WholeCode(grid[r][c], code) || !codes.known.count(code))
                       {
                           firstBad[static_cast<std::size_t>(r)] = c;
                           return;
                       }
                   }
               });
    for (int r = 1; r <= domain.nrows; ++r)
    {
        const int c = firstBad[static_cast<std::size_t>(r)];
        if (c == 0)
            continue;
        const double value = grid[r][c];
        int code = 0;
        std::ostringstream text;
        text << "\n"
             << kRule << "\nland use " << value << " in grid " << entry.fileName.value_or("")
             << " (" << entry.identifier.value_or("") << ")";
        if (!WholeCode(value, code))
            text << " at row " << r << ", column " << c
                 << "\nis not a whole number: land-use codes are integers \n";
        else if (multilayer)
            text << "\nis not present in the multilayer-landuse-table in the control file \n";
        else
            text << "\nis not present in the land use table in the control file \n";
        text << kRule << "\n\n";
        message = text.str();
        return multilayer ? errc::MultilayerCodeMissing : errc::LanduseCodeMissing;
    }
    return 0;
}

// Steps 7 and 8: the layer codes of the multi-layer table against the land-use table.
void CheckLayerCodes(DiagnosticsLog& log, double nodata, const std::vector<LanduseEntry>& landuse,
                     std::vector<MultilayerLanduseEntry>& multilayer)
{
    std::unordered_map<int, int> known;
    for (std::size_t k = 1; k < landuse.size(); ++k)
        known.emplace(landuse[k].GetCode(), static_cast<int>(k));
    for (std::size_t l = 1; l < multilayer.size(); ++l)
    {
        const MultilayerLanduseEntry& m = multilayer[l];
        const int firstCode = m.LayerCount >= 1 ? m.Landuse_Layers[1] : -9999;
        if (!(firstCode > nodata))
            Fail(log, errc::MultilayerLayerCode,
                 "\n\n" + std::string(kRule) +
                     "\nError: the first Layer code of each MultiLayer-Landuse Entry \nmust be a "
                     "valid entry (not 9999 or larger):\nHere, line " +
                     std::to_string(l) + " contains " + std::to_string(firstCode) +
                     " as first layer code.\n" + kRule + "\n\n");
        for (int i = 1; i <= m.LayerCount; ++i)
        {
            const int code = m.Landuse_Layers[static_cast<std::size_t>(i)];
            if (code > nodata && !known.count(code))
                Fail(log, errc::MultilayerLayerCode,
                     "\n" + std::string(kRule) + "\nError: not all layer codes from landuse " +
                         std::to_string(m.Code) +
                         " from MultiLayer_Landuse-Table\nare present in the landuse-table in "
                         "the control file: Here, code " +
                         std::to_string(code) + " is missing.\n" + kRule + "\n\n");
        }
    }
    for (std::size_t k = 1; k < landuse.size(); ++k)
    {
        const int code = landuse[k].GetCode();
        if (code == static_cast<int>(k))
            continue;
        for (std::size_t w = 1; w < multilayer.size(); ++w)
        {
            MultilayerLanduseEntry& m = multilayer[w];
            for (int i = 1; i <= m.LayerCount; ++i)
                if (m.LayerCodesAsRead[static_cast<std::size_t>(i)] == code)
                {
                    m.Landuse_Layers[static_cast<std::size_t>(i)] = static_cast<int>(k);
                    log << "Code replacement in MultiLayer-Landuse " << static_cast<int>(w)
                        << ": changed Layer-Code #" << i << " from " << code << " to "
                        << static_cast<int>(k) << kEndEntry;
                }
        }
    }
}
} // namespace

void CheckLanduseGrid(modelobject& object, DiagnosticsLog& log, int position,
                      const std::vector<LanduseEntry>& landuse,
                      std::vector<MultilayerLanduseEntry>& multilayer)
{
    if (position == 0)
        return;
    const bool useMultilayer = !multilayer.empty();
    CodeMap codes;
    const std::size_t count = useMultilayer ? multilayer.size() : landuse.size();
    for (std::size_t j = 1; j < count; ++j)
    {
        const int code = useMultilayer ? multilayer[j].Code : landuse[j].GetCode();
        codes.known.emplace(code, static_cast<int>(j));
        if (code != static_cast<int>(j))
            codes.replace[code] = static_cast<int>(j);
    }

    GridPoolEntry& entry = (*object.Pool())[position];
    const ModelDomain& domain = object.Domain();
    int failure = 0;
    std::string message;
    if (object.ProcessNumber() == 0)
    {
        log << "1.: checking codes in land use grid" << kEndEntry;
        failure = CheckCells(object, entry, codes, useMultilayer, message);
    }
    // Every process learns the outcome, so none is left waiting in the scatter.
    transport::Broadcast(&failure, sizeof failure, 0);
    if (failure != 0)
        Fail(log, failure, message);

    if (object.ProcessNumber() == 0)
    {
        log << "2.:replacing codes in land use grid " << entry.fileName.value_or("") << kEndEntry;
        for (std::size_t j = 1; j < count; ++j)
        {
            const int code = useMultilayer ? multilayer[j].Code : landuse[j].GetCode();
            if (code != static_cast<int>(j))
                log << code << " replaced by " << static_cast<int>(j) << " ..." << kEndEntry;
        }
        // Every cell, valid or not, that holds a code gets its position. Each cell is read
        // before it is written, so a replaced value is never taken for another code.
        const Grid grid = entry.grid;
        ForEachRow(1, domain.nrows,
                   [&](int r)
                   {
                       for (int c = 1; c <= domain.ncols; ++c)
                       {
                           int code = 0;
                           if (!WholeCode(grid[r][c], code))
                               continue;
                           const auto found = codes.replace.find(code);
                           if (found != codes.replace.end())
                               grid[r][c] = found->second;
                       }
                   });
    }
    if (useMultilayer)
        CheckLayerCodes(log, domain.nodata, landuse, multilayer);

    MPIScatterGrid(object, position);
    MPIExchangeGrid(object, position);
}
