// SP_class: the lake operations, converting between volume, level and the ponding water of the
// lake's cells. The cell loops run on ForEachRow over the lake's bounding box; per-row partial sums
// are added in row order, so results do not depend on the thread count.

#include "routing/reservoir.h"

#include "core/process/parallel.h"

#include <algorithm>
#include <cmath>

namespace
{
// Per-row partial sums of a lake loop: rows first..last, `width` values each.
class RowSums
{
  public:
    RowSums(int first, int last, std::size_t width)
        : first_(first), width_(width),
          values_(static_cast<std::size_t>(std::max(0, last - first + 1)) * width, 0.0)
    {
    }
    double* Row(int r) { return values_.data() + static_cast<std::size_t>(r - first_) * width_; }
    // Column j summed in row order.
    double Total(std::size_t j) const
    {
        double sum = 0;
        for (std::size_t at = j; at < values_.size(); at += width_)
            sum += values_[at];
        return sum;
    }

  private:
    int first_;
    std::size_t width_;
    std::vector<double> values_;
};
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

double SP_class::SumLakeCells(std::vector<double>& sums) const
{
    std::fill(sums.begin(), sums.end(), 0.0);
    if (!IsLake() || !lake_.codes)
        return 0;
    const int nt = ctx_.tracerCount;
    const double cs2 = ctx_.cellsize * ctx_.cellsize;
    const auto width = static_cast<std::size_t>(nt) + 2; // volume, tracers, count
    RowSums rows(lake_.firstRow, lake_.lastRow, width);
    ForEachRow(lake_.firstRow, lake_.lastRow,
               [&](int r)
               {
                   double* s = rows.Row(r);
                   for (int c = lake_.firstCol; c <= lake_.lastCol; ++c)
                   {
                       const double p = lake_.ponding[r][c];
                       if (static_cast<int>(lake_.codes[r][c]) != code_ || !(p > 0))
                           continue;
                       const double v = p / 1000.0 * cs2;
                       s[0] += v;
                       for (int k = 1; k <= nt; ++k)
                           s[k] += v * lake_.tracer[static_cast<std::size_t>(k)][r][c];
                       s[nt + 1] += 1;
                   }
               });
    sums[0] = rows.Total(0);
    for (int k = 1; k <= nt; ++k)
        sums[static_cast<std::size_t>(k)] =
            sums[0] > 0 ? rows.Total(static_cast<std::size_t>(k)) / sums[0] : 0.0;
    return rows.Total(static_cast<std::size_t>(nt) + 1);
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
    RowSums rows(lake_.firstRow, lake_.lastRow, 1);
    ForEachRow(lake_.firstRow, lake_.lastRow,
               [&](int r)
               {
                   for (int c = lake_.firstCol; c <= lake_.lastCol; ++c)
                   {
                       if (static_cast<int>(lake_.codes[r][c]) != code_)
                           continue;
                       const double z = lake_.elevation[r][c];
                       const bool wet = level_ > z;
                       lake_.ponding[r][c] = wet ? (level_ - z) * 1000.0 : 0.0;
                       for (int k = 1; k <= nt; ++k)
                           lake_.tracer[static_cast<std::size_t>(k)][r][c] =
                               wet ? storage_[static_cast<std::size_t>(k)] : 0.0;
                       if (wet)
                           rows.Row(r)[0] += 1;
                   }
               });
    return rows.Total(0);
}

void SP_class::AddLakeTerms(double dtMinutes, bool dated)
{
    const double cs2 = ctx_.cellsize * ctx_.cellsize;
    const double seconds = 60.0 * dtMinutes;
    const bool groundwater = lake_.qDownExt && lake_.baseflow;
    if (lake_.codes)
    {
        RowSums rows(lake_.firstRow, lake_.lastRow, 3); // ETR, QGW, PREC
        ForEachRow(lake_.firstRow, lake_.lastRow,
                   [&](int r)
                   {
                       double* s = rows.Row(r);
                       for (int c = lake_.firstCol; c <= lake_.lastCol; ++c)
                       {
                           // The cells wet now or wet at the step's start (the level
                           // spread last): a cell whose pond seeped away or evaporated in
                           // the step lost lake water through these terms.
                           if (static_cast<int>(lake_.codes[r][c]) != code_ ||
                               !(lake_.ponding[r][c] > 0 || level_ > lake_.elevation[r][c]))
                               continue;
                           if (lake_.transpiration)
                               s[0] += cs2 * lake_.transpiration[r][c] / 1000.0;
                           // "q_downext": the mean rate over the step at which the soil
                           // column gave water to the cell's ponding (m/s, negative: the lake
                           // lost water into the ground), what the aquifer pushed up included.
                           // A zero is a zero: the aquifer's rate in "baseflow" is the one for
                           // the next step, already part of "q_downext" where it reached the
                           // pond.
                           if (groundwater)
                               s[1] += cs2 * lake_.qDownExt[r][c] * seconds;
                           if (lake_.precOnLakes)
                               s[2] += cs2 * lake_.precOnLakes[r][c] / 1000.0;
                       }
                   });
        etr_.m3 = rows.Total(0);
        qgw_.m3 = rows.Total(1);
        prec_.m3 = rows.Total(2);
    }
    const double wet = SumLakeCells(lakeSums_);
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
    // processes hold the set-up's ponding already and would not see a respread of it.
    const double flooded = dated ? ApplyLakeVolume(lakeSums_[0]) : wet;
    area_ = cs2 * flooded;
    previous_ = storage_;
    storage_ = lakeSums_;
}
