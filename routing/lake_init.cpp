// SP_class: the set-up of a lake. The cells of lake_codes that hold the reservoir's code form
// the lake; they must share one top (elevation plus maximum ponding, within 0.01 m) and lie in
// the element's sub-basin. Their bounding box bounds every later lake loop; their bottoms give
// the level-volume table (routing/lake_table.h), which is written to "W_V_Table_<code>.dat".

#include "routing/reservoir.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "routing/lake_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace
{
std::string Text(double value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

// The sub-basin index of a zone code, 0 for a code outside the map.
int ZoneIndexOf(const LakeGrids& g, double code)
{
    const int c = static_cast<int>(code);
    return c >= 0 && c <= g.maxZoneCode && g.zoneRank ? g.zoneRank[c] : 0;
}
} // namespace

void SP_class::InitLake()
{
    if (!IsLake())
        return;
    LakeGrids& g = lake_;
    g.firstRow = g.nrows + 1;
    g.firstCol = g.ncols + 1;
    g.lastRow = g.lastCol = 0;
    if (!g.codes || !g.zones || !g.elevation || !g.maxPonding || !g.extents)
        return;
    const int own = ZoneIndexOf(g, ctx_.tgCode);
    bool first = true;
    double F0 = 0;
    // Row by row: the first lake cell's top is the reference of the others.
    for (int r = 1; r <= g.nrows; ++r)
    {
        const RowExtent& e = g.extents[r];
        if (e.first <= 0)
            continue;
        for (int c = e.first; c <= e.last; ++c)
        {
            if (g.zones[r][c] == ctx_.nodata || static_cast<int>(g.codes[r][c]) != code_ ||
                g.codes[r][c] == ctx_.nodata)
                continue;
            const double F = g.maxPonding[r][c] / 1000.0 + g.elevation[r][c];
            if (first)
                F0 = F;
            first = false;
            if (std::fabs(F0 - F) > 0.01)
                Fatal(errc::LakeLevelMismatch,
                      "\n============== ERROR ====================\nError in initialization for "
                      "lake " +
                          std::to_string(code_) +
                          ".All Cells for a lake must have the same Altitude value for DEM + "
                          "MAXPOND\nValue at row " +
                          std::to_string(r) + ", col " + std::to_string(c) + " is " +
                          Text(g.elevation[r][c]) + "\nbut first value of dhm for this lake was " +
                          Text(F0) + "\n\n\n=======================================\n");
            if (ZoneIndexOf(g, g.zones[r][c]) != own || own == 0)
                Fatal(errc::LakeOutsideSubBasin,
                      " error in routing description or LAKE grid:\n Lake " +
                          std::to_string(code_) + " must be located completely within subbasin " +
                          std::to_string(ctx_.tgCode) + ".");
            g.firstRow = std::min(g.firstRow, r);
            g.lastRow = std::max(g.lastRow, r);
            g.firstCol = std::min(g.firstCol, c);
            g.lastCol = std::max(g.lastCol, c);
        }
    }
    if (first)
    {
        // No cell holds the code: the reservoir stays a plain storage without level or area.
        if (ctx_.log)
            *ctx_.log << "WARNING: reservoir " << code_
                      << ": no cell of lake_codes holds its code; it is routed as a plain "
                         "storage without level and area"
                      << kEndEntry;
        ctx_.lakeFlag = 0;
        g.firstRow = 1;
        g.lastRow = 0;
        return;
    }
    BuildLevelVolumeTable();
}

void SP_class::BuildLevelVolumeTable()
{
    const LakeGrids& g = lake_;
    // The lake's cells in row order: their bottoms, the lowest bottom t and the highest top o.
    std::vector<double> bottoms;
    double t = 9999;
    double o = 0;
    for (int r = g.firstRow; r <= g.lastRow; ++r)
        for (int c = g.firstCol; c <= g.lastCol; ++c)
        {
            if (static_cast<int>(g.codes[r][c]) != code_)
                continue;
            const double z = g.elevation[r][c];
            bottoms.push_back(z);
            t = std::min(t, z);
            o = std::max(o, z + g.maxPonding[r][c] / 1000.0);
        }
    std::vector<double> levels = LakeTableLevels(o, t);
    std::vector<double> volumes = LakeTableVolumes(levels, bottoms, ctx_.cellsize * ctx_.cellsize);
    const std::string name = LakeTableFileName(code_);
    std::FILE* file = std::fopen(name.c_str(), "w");
    const std::string text = LakeTableText(code_, levels, volumes);
    const bool written = file && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (file && std::fclose(file) != 0)
        file = nullptr;
    if (!file || !written)
        Fatal(errc::LakeTableFile,
              "error opening " + name + " for writing the waterlevel-volume-relation to disk.");
    SetLevelVolumeTable(std::move(levels), std::move(volumes));
}
