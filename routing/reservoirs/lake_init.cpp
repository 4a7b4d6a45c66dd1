// SP_class: the set-up of a lake. The cells of lake_codes that hold the reservoir's code form
// the lake; they must share one top (elevation plus maximum ponding, within 0.01 m) and lie in
// the element's sub-basin. Their bounding box bounds every later lake loop; their bottoms give
// the level-volume table (routing/reservoirs/lake_table.h), which is written to
// "W_V_Table_<code>.dat".

#include "routing/reservoirs/reservoir.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/log/fileuse.h"
#include "core/process/parallel.h"
#include "routing/reservoirs/lake_table.h"
#include "tables/parameter_range.h"
#include "tables/value_ranges.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <sstream>
#include <vector>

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

// What one row of the elevation model holds of the lake: the cells of the row's extent with a
// zone and the lake's code, as the set-up checks them.
struct SP_class::LakeRowScan
{
    int first = 0;                  // column of the row's first lake cell (0: none)
    int firstCol = 0, lastCol = -1; // the columns of its first and last lake cell
    // The least and greatest top (elevation plus maximum ponding) of the row's cells; a cell
    // whose top is not a number compares with nothing, there as in the check of each cell.
    double lowTop = std::numeric_limits<double>::infinity();
    double highTop = -std::numeric_limits<double>::infinity();
    bool outside = false; // a cell outside the element's sub-basin
    int negative = 0;     // column of the row's first cell with a negative maximum ponding
};

bool SP_class::IsLakeSetUpCell(int r, int c) const
{
    const LakeGrids& g = lake_;
    return !(g.zones[r][c] == ctx_.nodata || static_cast<int>(g.codes[r][c]) != code_ ||
             g.codes[r][c] == ctx_.nodata);
}

SP_class::LakeRowScan SP_class::ScanLakeRow(int r, int own) const
{
    const LakeGrids& g = lake_;
    LakeRowScan s;
    const RowExtent& e = g.extents[r];
    if (e.first <= 0 || !g.codes[r])
        return s;
    for (int c = e.first; c <= e.last; ++c)
    {
        if (!IsLakeSetUpCell(r, c))
            continue;
        const double F = g.maxPonding[r][c] / 1000.0 + g.elevation[r][c];
        if (s.first == 0)
            s.first = s.firstCol = c;
        s.lastCol = c;
        if (F < s.lowTop)
            s.lowTop = F;
        if (F > s.highTop)
            s.highTop = F;
        if (ZoneIndexOf(g, g.zones[r][c]) != own || own == 0)
            s.outside = true;
        if (!(g.maxPonding[r][c] >= 0) && s.negative == 0)
            s.negative = c;
    }
    return s;
}

void SP_class::CheckLakeRow(int r, int own, double F0) const
{
    const LakeGrids& g = lake_;
    const RowExtent& e = g.extents[r];
    for (int c = e.first; c <= e.last; ++c)
    {
        if (!IsLakeSetUpCell(r, c))
            continue;
        const double F = g.maxPonding[r][c] / 1000.0 + g.elevation[r][c];
        if (std::fabs(F0 - F) > 0.01)
            FailLakeLevel();
        if (ZoneIndexOf(g, g.zones[r][c]) != own || own == 0)
            Fatal(errc::LakeOutsideSubBasin, " error in routing description or LAKE grid:\n Lake " +
                                                 std::to_string(code_) +
                                                 " must be located completely within subbasin " +
                                                 std::to_string(ctx_.tgCode) + ".");
    }
}

void SP_class::FailLakeLevel() const
{
    // The lake's top is the median of its cells' tops, so that one cell raised or lowered is the
    // one named, whether or not it comes first in row order. Only on the way to the error: the
    // cells are gathered here and nowhere else.
    const LakeGrids& g = lake_;
    struct Cell
    {
        int r, c;
        double top;
    };
    std::vector<Cell> cells;
    for (int r = 1; r <= g.nrows; ++r)
    {
        const RowExtent& e = g.extents[r];
        for (int c = e.first; e.first > 0 && g.codes[r] && c <= e.last; ++c)
            if (IsLakeSetUpCell(r, c))
                cells.push_back({r, c, g.maxPonding[r][c] / 1000.0 + g.elevation[r][c]});
    }
    std::vector<double> tops;
    for (const Cell& cell : cells)
        tops.push_back(cell.top);
    std::nth_element(tops.begin(), tops.begin() + static_cast<std::ptrdiff_t>(tops.size() / 2),
                     tops.end());
    const double median = tops[tops.size() / 2];
    // The first cell at the median's top, and the first (in row order) that differs from it.
    const Cell* same = nullptr;
    const Cell* differs = nullptr;
    for (const Cell& cell : cells)
    {
        if (!same && cell.top == median)
            same = &cell;
        if (!differs && std::fabs(cell.top - median) > 0.01)
            differs = &cell;
    }
    // Tops spread in small steps may each lie within 0.01 m of the median: the lowest and the
    // highest then disagree.
    if (!differs)
    {
        auto [low, high] = std::minmax_element(
            cells.begin(), cells.end(), [](const Cell& a, const Cell& b) { return a.top < b.top; });
        same = &*low;
        differs = &*high;
    }
    auto describe = [&](const Cell& cell)
    {
        return "row " + std::to_string(cell.r) + ", col " + std::to_string(cell.c) + ": " +
               Text(cell.top) + " m (elevation " + Text(g.elevation[cell.r][cell.c]) +
               " m + maximum ponding " + Text(g.maxPonding[cell.r][cell.c]) + " mm)";
    };
    Fatal(errc::LakeLevelMismatch,
          "\n============== ERROR ====================\nError in initialization for lake " +
              std::to_string(code_) +
              ".All Cells for a lake must have the same Altitude value for DEM + MAXPOND (within "
              "0.01 m)\nValue at " +
              describe(*differs) + "\nbut the lake's top (the median of its cells) is at " +
              describe(*same) + "\n\n\n=======================================\n");
}

void SP_class::InitLake()
{
    if (!IsLake())
        return;
    LakeGrids& g = lake_;
    g.firstRow = g.nrows + 1;
    g.firstCol = g.ncols + 1;
    g.lastRow = g.lastCol = 0;
    lakeRows_ = LakeRows{};
    if (!g.codes || !g.zones || !g.elevation || !g.maxPonding || !g.extents)
        return;
    const int own = ZoneIndexOf(g, ctx_.tgCode);
    // The rows on the threads; then, in row order, the first lake cell's top is the reference of
    // the others. A row whose tops all lie within 0.01 m of it and whose cells all lie in the
    // sub-basin passes; the first row that does not is checked cell by cell for its message.
    std::vector<LakeRowScan> rows(static_cast<std::size_t>(std::max(g.nrows, 0)) + 1);
    ForEachRow(1, g.nrows, [&](int r) { rows[static_cast<std::size_t>(r)] = ScanLakeRow(r, own); });
    double F0 = 0;
    bool first = true;
    for (int r = 1; r <= g.nrows; ++r)
    {
        const LakeRowScan& s = rows[static_cast<std::size_t>(r)];
        if (s.first == 0)
            continue;
        // A bowl of negative depth would put the lake's floor above its surface: no area, no
        // evaporation, a level above the terrain.
        if (s.negative != 0)
            CheckParameterRange(ctx_.log,
                                "the lake of reservoir " + std::to_string(code_) +
                                    " (lake_codes), row " + std::to_string(r) + ", column " +
                                    std::to_string(s.negative),
                                ValueRangeOf("[standard_grids]", "grid max_ponding_storage").range,
                                g.maxPonding[r][s.negative]);
        if (first)
            F0 = g.maxPonding[r][s.first] / 1000.0 + g.elevation[r][s.first];
        first = false;
        // |F0 - F| grows with the distance of F from F0 on either side (the rounded difference
        // is monotonic), so the row's extreme tops bound every cell's.
        if (std::fabs(F0 - s.lowTop) > 0.01 || std::fabs(F0 - s.highTop) > 0.01 || s.outside)
            CheckLakeRow(r, own, F0);
        g.firstRow = std::min(g.firstRow, r);
        g.lastRow = std::max(g.lastRow, r);
        g.firstCol = std::min(g.firstCol, s.firstCol);
        g.lastCol = std::max(g.lastCol, s.lastCol);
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
    // The lake's cells of the bounding box in row order: their bottoms, the lowest bottom t and
    // the highest top o. Each row keeps the first of its least and greatest values as a loop
    // over its cells would; taken in row order, the rows give the loop's t and o over all cells.
    lakeRows_ = FindLakeRows(g.codes, code_, g.firstRow, g.lastRow, g.firstCol, g.lastCol);
    // Not filled here: the threads first touch the pages where they write the bottoms.
    const std::unique_ptr<double[]> bottoms(new double[lakeRows_.Count()]);
    const auto count = static_cast<std::size_t>(g.lastRow - g.firstRow + 1);
    std::vector<double> lows(count, 9999), highs(count, 0);
    ForEachRow(g.firstRow, g.lastRow,
               [&](int r)
               {
                   const RowExtent& e = lakeRows_.Columns(r);
                   double* z = bottoms.get() + lakeRows_.Before(r);
                   double t = 9999;
                   double o = 0;
                   for (int c = e.first; c <= e.last; ++c)
                   {
                       if (static_cast<int>(g.codes[r][c]) != code_)
                           continue;
                       *z++ = g.elevation[r][c];
                       t = std::min(t, g.elevation[r][c]);
                       o = std::max(o, g.elevation[r][c] + g.maxPonding[r][c] / 1000.0);
                   }
                   lows[static_cast<std::size_t>(r - g.firstRow)] = t;
                   highs[static_cast<std::size_t>(r - g.firstRow)] = o;
               });
    double t = 9999;
    double o = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        t = std::min(t, lows[i]);
        o = std::max(o, highs[i]);
    }
    std::vector<double> levels = LakeTableLevels(o, t);
    std::vector<double> volumes =
        LakeTableVolumes(levels, bottoms.get(), lakeRows_.Count(), ctx_.cellsize * ctx_.cellsize);
    const std::string name = LakeTableFileName(code_);
    const std::string clash = fileuse::ClaimOutput(
        name, "the level-volume table of lake " + std::to_string(code_), &lakeRows_);
    if (!clash.empty())
        Fatal(fileuse::InputReader(name).empty() ? errc::OutputSameFile : errc::OutputOverInput,
              clash);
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

void SP_class::CheckStartVolume() const
{
    // V0 beyond the bowl's table would put the start level above the lake's rim, extrapolated
    // from the table's last levels.
    if (!IsLake() || lakeVolumes_.empty())
        return;
    const double bowl = *std::max_element(lakeVolumes_.begin(), lakeVolumes_.end());
    if (storage_[0] > bowl)
        Fatal(errc::ReservoirDescription,
              "for reservoir " + std::to_string(code_) + ": the start volume V0 = " +
                  Text(storage_[0]) + " m3 is more than the lake's bowl holds (" + Text(bowl) +
                  " m3 up to its rim, " + LakeTableFileName(code_) +
                  "; from max_ponding_storage on its cells of lake_codes)");
    if (storage_[0] < 0)
        Fatal(errc::ReservoirDescription, "for reservoir " + std::to_string(code_) +
                                              ": the start volume V0 = " + Text(storage_[0]) +
                                              " m3 is below 0");
}
