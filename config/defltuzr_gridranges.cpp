// The values of the input grids: every basin cell of a grid of a physical quantity that the table
// of value ranges names ("grid <identifier>") is checked where the standard or variable grid is
// read or made from its default value, and again where a periodic grid is read anew (never per
// step); the river links name sub-basins of the zone grid.

#include "config/defltuzr.h"

#include "core/errors.h"
#include "core/process/transport.h"
#include "tables/value_ranges.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>

namespace
{
// The table's entry of the grid with identifier id, or none. A layer's number at the end of an
// identifier ("gw_k_x_2") stands as "<layer>" in the table.
const ValueRange* GridRangeOf(const std::string& id)
{
    std::string where = "grid " + id;
    std::size_t digits = id.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(id[digits - 1])))
        --digits;
    const std::string layered = digits < id.size() && digits > 0 && id[digits - 1] == '_'
                                    ? "grid " + id.substr(0, digits) + "<layer>"
                                    : where;
    for (const ValueRange& e : ValueRanges())
        if (where == e.where || layered == e.where)
            return &e;
    return nullptr;
}

std::string Shown(double v)
{
    std::ostringstream out;
    out.precision(12);
    out << v;
    return out.str();
}
} // namespace

void defaultini::CheckGridRange(int position, const std::string& source)
{
    const GridPoolEntry& entry = (*pool_)[position];
    const std::string id = entry.identifier.value_or(std::string());
    const ValueRange* range = GridRangeOf(id);
    if (!range)
        return;
    // Row and column of the first basin cell outside the range and of the first odd one (0: none),
    // the lowest and highest value of the basin's cells.
    double found[4] = {0, 0, 0, 0};
    double values[4] = {0, 0, 0, 0}; // the first's value, the odd one's, lowest, highest
    if (processNumber_ == 0)
    {
        const Grid zones = (*pool_)[1].grid;
        const Grid grid = entry.grid;
        bool any = false;
        for (int r = 1; r <= domain_.nrows; ++r)
            for (int c = 1; c <= domain_.ncols; ++c)
            {
                const double v = grid[r][c];
                if (zones[r][c] == domain_.nodata || v == domain_.nodata)
                    continue;
                values[2] = any ? std::min(values[2], v) : v;
                values[3] = any ? std::max(values[3], v) : v;
                any = true;
                if (found[0] == 0 && !range->range.Holds(v))
                {
                    found[0] = r;
                    found[1] = c;
                    values[0] = v;
                }
                if (found[2] == 0 && range->IsOdd(v))
                {
                    found[2] = r;
                    found[3] = c;
                    values[1] = v;
                }
            }
    }
    if (processCount_ > 1)
    {
        transport::Broadcast(found, sizeof found, 0);
        transport::Broadcast(values, sizeof values, 0);
    }
    // The control file as the user wrote it, not its ".intern" copy.
    std::string file = controlFileName_;
    if (file.size() > 7 && file.compare(file.size() - 7, 7, ".intern") == 0)
        file.resize(file.size() - 7);
    auto place = [&](double r, double c)
    {
        std::string text = file + ", " + range->section + ", grid " + id + " (" + source +
                           "), row " + Shown(r) + ", column " + Shown(c) +
                           " (its basin cells hold " + Shown(values[2]) + " to " +
                           Shown(values[3]) + ")";
        if (position == 2)
            text += "; is the elevation model in another unit (decimetres, centimetres)?";
        return text;
    };
    // A layer's grid named with its number.
    ValueRange named = *range;
    if (std::string(range->where).find("<layer>") != std::string::npos)
        named.range.name = id.c_str();
    if (found[0] != 0)
        CheckValue(log_, place(found[0], found[1]), named, values[0]);
    if (found[2] != 0 && processNumber_ == 0)
        CheckValue(log_, place(found[2], found[3]), named, values[1]);
}

void defaultini::CheckStandardGridDefault(const std::string& place, const std::string& identifier,
                                          double v)
{
    if (v == kNodata)
        return;
    const ValueRange* range = GridRangeOf(identifier);
    ValueRange named =
        range ? *range
              : ValueRangeOf("[standard_grids]",
                             "every grid line, defaultValue of a grid without a range below");
    named.range.name = identifier.c_str();
    CheckValue(log_, place + ", defaultValue", named, v);
}

void defaultini::CheckRiverLinkCodes()
{
    // A river link names the sub-basin whose channel the cell's river feeds: a code that is no
    // zone of the zone grid has no river record, and the river water of its cells would be
    // booked nowhere (found only when the soil model first books it, and not at all without
    // exchange with the rivers). Process 0 holds both grids whole; every process fails together.
    const int position = FindGrid("river_links", true);
    if (position <= 0)
        return;
    double found[3] = {0, 0, 0}; // row, column and code of the first such cell
    if (processNumber_ == 0)
    {
        const Grid zones = (*pool_)[1].grid;
        const Grid links = (*pool_)[position].grid;
        for (int r = 1; r <= domain_.nrows && found[0] == 0; ++r)
            for (int c = 1; c <= domain_.ncols; ++c)
            {
                const double v = links[r][c];
                if (zones[r][c] == domain_.nodata || v == domain_.nodata || !(v >= 1))
                    continue;
                const double code = std::trunc(v);
                if (code <= maxZoneCode_ && zoneRank_[static_cast<int>(code)] >= 1)
                    continue;
                found[0] = r;
                found[1] = c;
                found[2] = code;
                break;
            }
    }
    if (processCount_ > 1)
        transport::Broadcast(found, sizeof found, 0);
    if (found[0] == 0)
        return;
    std::string zones;
    for (int k = 1; k <= zoneCount_ && k <= 20; ++k)
        zones += (k > 1 ? ", " : "") + Shown(zoneRecords_[k].code);
    if (zoneCount_ > 20)
        zones += ", ...";
    Fatal(errc::SoilRiverLinkInvalid,
          "the river_links grid " + (*pool_)[position].fileName.value_or(std::string()) +
              " holds the code " + Shown(found[2]) + " in row " + Shown(found[0]) + ", column " +
              Shown(found[1]) + ", which is no sub-basin of the zone grid " +
              (*pool_)[1].fileName.value_or(std::string()) + " (its sub-basins: " + zones +
              "): a river link is the code of the sub-basin whose channel the river feeds "
              "(nodata or 0 off the rivers)");
}
