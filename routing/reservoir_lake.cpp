// SP_class: the lake operations, converting between volume, level and the ponding water of the
// lake's cells. The cell loops run on ForEachRow over the lake's bounding box; per-row partial sums
// are added in row order, so results do not depend on the thread count.

#include "routing/reservoir.h"

#include "core/process/parallel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{
// Per-row partial sums of a lake loop over rows first..last, `width` values each, in a buffer the
// reservoir keeps from step to step. Each row's values start a cache line of their own, so the
// threads adding up neighbouring rows do not write to one line.
class RowSums
{
  public:
    RowSums(std::vector<double>& buffer, int first, int last, std::size_t width)
        : first_(first), rows_(static_cast<std::size_t>(std::max(0, last - first + 1))),
          stride_((width + kLine - 1) / kLine * kLine)
    {
        buffer.assign(rows_ * stride_ + kLine, 0.0);
        const auto at = reinterpret_cast<std::uintptr_t>(buffer.data()) / sizeof(double);
        values_ = buffer.data() + (kLine - at % kLine) % kLine;
    }
    double* Row(int r) { return values_ + static_cast<std::size_t>(r - first_) * stride_; }
    // Column j summed in row order.
    double Total(std::size_t j) const
    {
        double sum = 0;
        for (std::size_t i = 0; i < rows_; ++i)
            sum += values_[i * stride_ + j];
        return sum;
    }

  private:
    static constexpr std::size_t kLine = 64 / sizeof(double);
    int first_;
    std::size_t rows_, stride_;
    double* values_ = nullptr;
};

// The lake cells below level W among bottoms, in blocks on the threads.
double CountBelow(const std::vector<double>& bottoms, double W, std::vector<double>& buffer)
{
    constexpr std::size_t kBlock = 16384;
    const int blocks = static_cast<int>((bottoms.size() + kBlock - 1) / kBlock);
    RowSums rows(buffer, 0, blocks - 1, 1);
    ForEachRow(0, blocks - 1,
               [&](int b)
               {
                   const std::size_t begin = static_cast<std::size_t>(b) * kBlock;
                   const std::size_t end = std::min(bottoms.size(), begin + kBlock);
                   double n = 0;
                   for (std::size_t k = begin; k < end; ++k)
                       n += W > bottoms[k] ? 1.0 : 0.0;
                   rows.Row(b)[0] = n;
               });
    return rows.Total(0);
}
} // namespace

void SP_class::SetLevelVolumeTable(std::vector<double> levels, std::vector<double> volumes)
{
    lakeLevels_ = std::move(levels);
    lakeVolumes_ = std::move(volumes);
}

double SP_class::VolumeToLevel(double V) const
{
    return IsLake() ? InterpolateFalling(lakeVolumes_, lakeLevels_, V) : 0.0;
}

double SP_class::LevelToVolume(double W) const
{
    return IsLake() ? InterpolateFalling(lakeLevels_, lakeVolumes_, W) : 0.0;
}

RowExtent SP_class::LakeColumns(int r) const
{
    if (!lakeRows_.Empty() && r >= lakeRows_.firstRow && r <= lakeRows_.lastRow)
        return lakeRows_.Columns(r);
    return RowExtent{lake_.firstCol, lake_.lastCol};
}

double SP_class::SumLakeCells(std::vector<double>& sums) const
{
    std::fill(sums.begin(), sums.end(), 0.0);
    if (!IsLake() || !lake_.codes)
        return 0;
    const int nt = ctx_.tracerCount;
    const double cs2 = ctx_.cellsize * ctx_.cellsize;
    const auto width = static_cast<std::size_t>(nt) + 2; // volume, tracers, count
    RowSums rows(lakeRowSums_, lake_.firstRow, lake_.lastRow, width);
    ForEachRow(lake_.firstRow, lake_.lastRow,
               [&](int r) { AddPondingOfRow(r, rows.Row(r), LakeColumns(r), cs2); });
    sums[0] = rows.Total(0);
    for (int k = 1; k <= nt; ++k)
        sums[static_cast<std::size_t>(k)] =
            sums[0] > 0 ? rows.Total(static_cast<std::size_t>(k)) / sums[0] : 0.0;
    return rows.Total(static_cast<std::size_t>(nt) + 1);
}

void SP_class::AddPondingOfRow(int r, double* s, RowExtent columns, double cs2) const
{
    const int nt = ctx_.tracerCount;
    double volume = 0, count = 0;
    for (int c = columns.first; c <= columns.last; ++c)
    {
        const double p = lake_.ponding[r][c];
        if (static_cast<int>(lake_.codes[r][c]) != code_ || !(p > 0))
            continue;
        const double v = p / 1000.0 * cs2;
        volume += v;
        for (int k = 1; k <= nt; ++k)
            s[k] += v * lake_.tracer[static_cast<std::size_t>(k)][r][c];
        count += 1;
    }
    s[0] = volume;
    s[nt + 1] = count;
}

void SP_class::VolumeFromPonding()
{
    if (!IsLake())
        return;
    SumLakeCells(lakeSums_);
    storage_ = lakeSums_;
}

void SP_class::NoteRestoredVolume()
{
    if (!IsLake())
        return;
    std::vector<double> sums(static_cast<std::size_t>(ctx_.tracerCount) + 1, 0.0);
    SumLakeCells(sums);
    restoredDifference_ = storage_[0] - sums[0];
    restored_ = true;
}

double SP_class::ApplyLakeVolume(double V)
{
    if (!IsLake())
        return 0;
    restored_ = false; // the cells hold the volume from now on
    level_ = VolumeToLevel(V);
    if (!lake_.codes)
        return 0;
    const int nt = ctx_.tracerCount;
    RowSums rows(lakeRowSums_, lake_.firstRow, lake_.lastRow, 1);
    ForEachRow(lake_.firstRow, lake_.lastRow,
               [&](int r)
               {
                   const RowExtent columns = LakeColumns(r);
                   double flooded = 0;
                   for (int c = columns.first; c <= columns.last; ++c)
                   {
                       if (static_cast<int>(lake_.codes[r][c]) != code_)
                           continue;
                       const double z = lake_.elevation[r][c];
                       const bool wet = level_ > z;
                       lake_.ponding[r][c] = wet ? (level_ - z) * 1000.0 : 0.0;
                       for (int k = 1; k <= nt; ++k)
                           lake_.tracer[static_cast<std::size_t>(k)][r][c] =
                               wet ? storage_[static_cast<std::size_t>(k)] : 0.0;
                       flooded += wet ? 1.0 : 0.0;
                   }
                   rows.Row(r)[0] = flooded;
               });
    return rows.Total(0);
}

double SP_class::FloodedCells(double W) const
{
    if (!lake_.codes)
        return 0;
    // The set-up's bottoms are the same cells in the same grids as the loops'.
    if (!lakeRows_.Empty())
        return CountBelow(lakeBottoms_, W, lakeRowSums_);
    RowSums rows(lakeRowSums_, lake_.firstRow, lake_.lastRow, 1);
    ForEachRow(lake_.firstRow, lake_.lastRow,
               [&](int r)
               {
                   double flooded = 0;
                   for (int c = lake_.firstCol; c <= lake_.lastCol; ++c)
                       if (static_cast<int>(lake_.codes[r][c]) == code_ &&
                           W > lake_.elevation[r][c])
                           flooded += 1;
                   rows.Row(r)[0] = flooded;
               });
    return rows.Total(0);
}

void SP_class::AddTermsOfRow(int r, double* s, RowExtent columns, double seconds, double cs2) const
{
    const bool groundwater = lake_.qDownExt && lake_.baseflow;
    double etr = 0, qgw = 0, prec = 0;
    for (int c = columns.first; c <= columns.last; ++c)
    {
        // The cells wet now or wet at the step's start (the level spread last): a cell whose
        // pond seeped away or evaporated in the step lost lake water through these terms.
        if (static_cast<int>(lake_.codes[r][c]) != code_ ||
            !(lake_.ponding[r][c] > 0 || level_ > lake_.elevation[r][c]))
            continue;
        if (lake_.transpiration)
            etr += cs2 * lake_.transpiration[r][c] / 1000.0;
        // "q_downext": the mean rate over the step at which the soil column gave water to the
        // cell's ponding (m/s, negative: the lake lost water into the ground), what the aquifer
        // pushed up included. A zero is a zero: the aquifer's rate in "baseflow" is the one for
        // the next step, already part of "q_downext" where it reached the pond.
        if (groundwater)
            qgw += cs2 * lake_.qDownExt[r][c] * seconds;
        if (lake_.precOnLakes)
            prec += cs2 * lake_.precOnLakes[r][c] / 1000.0;
    }
    s[0] = etr;
    s[1] = qgw;
    s[2] = prec;
}

void SP_class::AddLakeTerms(double dtMinutes, bool dated)
{
    const double cs2 = ctx_.cellsize * ctx_.cellsize;
    const double seconds = 60.0 * dtMinutes;
    const int nt = ctx_.tracerCount;
    double wet = 0;
    std::fill(lakeSums_.begin(), lakeSums_.end(), 0.0);
    if (lake_.codes)
    {
        // One pass over the cells: the balance terms (ETR, QGW, PREC) and the ponding's volume,
        // tracers and wet cells, each row's sums apart and all added in row order.
        constexpr std::size_t kTerms = 3;
        RowSums rows(lakeRowSums_, lake_.firstRow, lake_.lastRow, kTerms + nt + 2);
        ForEachRow(lake_.firstRow, lake_.lastRow,
                   [&](int r)
                   {
                       const RowExtent columns = LakeColumns(r);
                       double* s = rows.Row(r);
                       AddTermsOfRow(r, s, columns, seconds, cs2);
                       AddPondingOfRow(r, s + kTerms, columns, cs2);
                   });
        etr_.m3 = rows.Total(0);
        qgw_.m3 = rows.Total(1);
        prec_.m3 = rows.Total(2);
        lakeSums_[0] = rows.Total(kTerms);
        for (int k = 1; k <= nt; ++k)
            lakeSums_[static_cast<std::size_t>(k)] =
                lakeSums_[0] > 0 ? rows.Total(kTerms + static_cast<std::size_t>(k)) / lakeSums_[0]
                                 : 0.0;
        wet = rows.Total(kTerms + static_cast<std::size_t>(nt) + 1);
    }
    // A run continued from a state: the soil wrote the lake cells' ponding at the end of its
    // last step, before the routing of that step moved the lake's water, and the routing's state
    // section holds the volume after it. The first step puts the difference back into the lake
    // (it is spread over the cells below, which reaches their owners at the step's end).
    if (dated && restored_)
    {
        lakeSums_[0] += restoredDifference_;
        restored_ = false;
    }
    // The start-up routing does not respread the lake: the owners of its cells on other
    // processes hold the set-up's ponding already and would not see a respread of it. A dated
    // step takes the level of the volume and its flooded cells here; RunStep spreads the level
    // of the step's end over the cells, which holds every cell this spread would have written.
    double flooded = wet;
    if (dated)
    {
        restored_ = false;
        level_ = VolumeToLevel(lakeSums_[0]);
        flooded = FloodedCells(level_);
    }
    area_ = cs2 * flooded;
    previous_ = storage_;
    storage_ = lakeSums_;
}
