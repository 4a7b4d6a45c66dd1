// The land-use code check and the replacement of codes by table positions.

#include "tables/landuse_check.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/model/gridpool.h"
#include "core/model/modelobject.h"
#include "core/process/exchange.h"
#include "tables/codegrid_cells.h"
#include "tables/landuse.h"
#include "tables/multilayer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <unordered_map>
#include <vector>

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

// The codes of a table, sorted, each with the position that replaces it (the last row whose code
// differs from its position wins, as replacing row after row would give; 0: kept). Sorted
// vectors because the cell loops look up a code per cell and tables hold few codes.
class CodeMap
{
  public:
    // Row j (1..) of the table has code.
    void Add(int code, int j)
    {
        const auto at = std::lower_bound(codes_.begin(), codes_.end(), code);
        const auto i = at - codes_.begin();
        if (at == codes_.end() || *at != code)
        {
            codes_.insert(at, code);
            positions_.insert(positions_.begin() + i, 0);
        }
        if (code != j)
        {
            positions_[static_cast<std::size_t>(i)] = j;
            replaces_ = true;
        }
    }
    bool Known(int code) const { return std::binary_search(codes_.begin(), codes_.end(), code); }
    bool Replaces() const { return replaces_; }
    // The position that replaces code, 0 when it stays.
    int Replacement(int code) const
    {
        const auto at = std::lower_bound(codes_.begin(), codes_.end(), code);
        return at != codes_.end() && *at == code
                   ? positions_[static_cast<std::size_t>(at - codes_.begin())]
                   : 0;
    }

  private:
    std::vector<int> codes_;
    std::vector<int> positions_;
    bool replaces_ = false;
};

// The failure entry for refused cell (r, c) of the first process's grid, which holds every cell
// with its value as read.
std::string RefusedCellText(const GridPoolEntry& entry, int r, int c, bool multilayer)
{
    const double value = entry.grid[r][c];
    int code = 0;
    std::ostringstream text;
    text << "\n"
         << kRule << "\nland use " << value << " in grid " << entry.fileName.value_or("") << " ("
         << entry.identifier.value_or("") << ")";
    if (!WholeCode(value, code))
        text << " at row " << r << ", column " << c
             << "\nis not a whole number: land-use codes are integers \n";
    else if (multilayer)
        text << "\nis not present in the multilayer-landuse-table in the control file \n";
    else
        text << "\nis not present in the land use table in the control file \n";
    text << kRule << "\n\n";
    return text.str();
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
        codes.Add(code, static_cast<int>(j));
    }

    GridPoolEntry& entry = (*object.Pool())[position];
    const bool first = object.ProcessNumber() == 0;
    const OwnCodeCells cells(object);
    if (first)
        log << "1.: checking codes in land use grid" << kEndEntry;
    const OwnCodeCells::CellIndex refused =
        cells.FirstRefused(entry.grid,
                           [&](double value)
                           {
                               int code = 0;
                               return !WholeCode(value, code) || !codes.Known(code);
                           });
    // Every process leaves with the same code.
    if (refused.row > 0)
        Fail(log, useMultilayer ? errc::MultilayerCodeMissing : errc::LanduseCodeMissing,
             first ? RefusedCellText(entry, refused.row, refused.column, useMultilayer) : "");

    if (first)
    {
        log << "2.:replacing codes in land use grid " << entry.fileName.value_or("") << kEndEntry;
        for (std::size_t j = 1; j < count; ++j)
        {
            const int code = useMultilayer ? multilayer[j].Code : landuse[j].GetCode();
            if (code != static_cast<int>(j))
                log << code << " replaced by " << static_cast<int>(j) << " ..." << kEndEntry;
        }
    }
    // Every cell, valid or not, that holds a code gets its position. Each cell is read before it
    // is written, so a replaced value is never taken for another code.
    if (codes.Replaces())
        cells.ReplaceEach(entry.grid,
                          [&](double value)
                          {
                              int code = 0;
                              if (!WholeCode(value, code))
                                  return value;
                              const int replacement = codes.Replacement(code);
                              return replacement != 0 ? static_cast<double>(replacement) : value;
                          });
    if (useMultilayer)
        CheckLayerCodes(log, object.Domain().nodata, landuse, multilayer);

    MPIExchangeGrid(object, position);
}
