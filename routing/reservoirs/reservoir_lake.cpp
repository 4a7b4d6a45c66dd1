// SP_class: the lake operations, converting between volume, level and the ponding water of the
// lake's cells. The cell loops run on ForEachRow over the rows of the lake's bounding box, each
// from its first to its last lake cell; per-row partial sums are added in row order, so results
// do not depend on the thread count.

#include "routing/reservoirs/reservoir.h"

#include "core/process/parallel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{
// Two doubles side by side in one register (the vector extension of GCC and Clang).
using Pair = double __attribute__((vector_size(16)));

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

// The level over columns first..last of a row that are all lake cells, two cells at a time:
// the ponding (level - z) 1000 mm where the level lies above the bottom z, else 0; counts the
// cells below the level and those below `below`.
void SpreadWholeRow(const double* z, double* pond, int first, int last, double level, double below,
                    long& flooded, long& under)
{
    const Pair top = {level, level}, low = {below, below}, thousand = {1000.0, 1000.0},
               zero = {0.0, 0.0};
    int c = first;
    for (; c < last; c += 2)
    {
        const Pair bottom = {z[c], z[c + 1]};
        const auto wet = top > bottom; // lanes -1 (true) or 0
        const auto beneath = low > bottom;
        const Pair p = wet ? (top - bottom) * thousand : zero;
        pond[c] = p[0];
        pond[c + 1] = p[1];
        flooded -= wet[0] + wet[1];
        under -= beneath[0] + beneath[1];
    }
    if (c == last)
    {
        const bool wet = level > z[c];
        pond[c] = wet ? (level - z[c]) * 1000.0 : 0.0;
        flooded += wet ? 1 : 0;
        under += below > z[c] ? 1 : 0;
    }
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

LakeSpan SP_class::LakeColumns(int r) const
{
    if (!lakeRows_.Empty() && r >= lakeRows_.firstRow && r <= lakeRows_.lastRow)
        return lakeRows_.Span(r);
    return LakeSpan{lake_.firstCol, lake_.lastCol, false};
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

void SP_class::AddPondingOfRow(int r, double* s, LakeSpan columns, double cs2) const
{
    // Two cells at a time share the divisions (a register of two lanes); their amounts are
    // added one by one in the cells' order, a dry or foreign cell adding nothing.
    const int nt = ctx_.tracerCount;
    const double* code = lake_.codes[r];
    const double* pond = lake_.ponding[r];
    const int own = code_;
    const bool whole = columns.whole;
    const auto wet = [&](int c)
    { return (whole || static_cast<int>(code[c]) == own) && pond[c] > 0; };
    const Pair thousand = {1000.0, 1000.0}, area = {cs2, cs2};
    double volume = 0;
    long count = 0;
    const auto add = [&](int c, double v)
    {
        volume += v;
        for (int k = 1; k <= nt; ++k)
            s[k] += v * lake_.tracer[static_cast<std::size_t>(k)][r][c];
        ++count;
    };
    int c = columns.first;
    for (; c < columns.last; c += 2)
    {
        const bool a = wet(c), b = wet(c + 1);
        if (!a && !b)
            continue;
        const Pair v = Pair{pond[c], pond[c + 1]} / thousand * area;
        if (a)
            add(c, v[0]);
        if (b)
            add(c + 1, v[1]);
    }
    if (c == columns.last && wet(c))
        add(c, pond[c] / 1000.0 * cs2);
    s[0] = volume;
    s[nt + 1] = static_cast<double>(count);
}

void SP_class::VolumeFromPonding()
{
    if (!IsLake())
        return;
    SumLakeCells(lakeSums_);
    storage_ = lakeSums_;
}

void SP_class::SpreadRestoredStorage()
{
    if (IsLake())
        ApplyLakeVolume(storage_[0]);
}

double SP_class::ApplyLakeVolume(double V)
{
    if (!IsLake())
        return 0;
    level_ = VolumeToLevel(V);
    // The flooded area a step's terms left to this spread: the lake cells below that level.
    const bool area = areaPending_;
    areaPending_ = false;
    if (!lake_.codes)
        return 0;
    const int nt = ctx_.tracerCount;
    RowSums rows(lakeRowSums_, lake_.firstRow, lake_.lastRow, 2);
    const double level = level_;
    const double below = areaLevel_;
    ForEachRow(lake_.firstRow, lake_.lastRow,
               [&](int r)
               {
                   const LakeSpan columns = LakeColumns(r);
                   const double* code = lake_.codes[r];
                   const double* z = lake_.elevation[r];
                   double* pond = lake_.ponding[r];
                   long flooded = 0, under = 0;
                   if (columns.whole && nt == 0)
                       SpreadWholeRow(z, pond, columns.first, columns.last, level, below, flooded,
                                      under);
                   else
                       for (int c = columns.first; c <= columns.last; ++c)
                       {
                           if (!columns.whole && static_cast<int>(code[c]) != code_)
                               continue;
                           const bool wet = level > z[c];
                           pond[c] = wet ? (level - z[c]) * 1000.0 : 0.0;
                           for (int k = 1; k <= nt; ++k)
                               lake_.tracer[static_cast<std::size_t>(k)][r][c] =
                                   wet ? storage_[static_cast<std::size_t>(k)] : 0.0;
                           flooded += wet ? 1 : 0;
                           under += below > z[c] ? 1 : 0;
                       }
                   rows.Row(r)[0] = static_cast<double>(flooded);
                   rows.Row(r)[1] = static_cast<double>(under);
               });
    if (area)
        area_ = ctx_.cellsize * ctx_.cellsize * rows.Total(1);
    return rows.Total(0);
}

double SP_class::FloodedCells(double W) const
{
    if (!lake_.codes)
        return 0;
    RowSums rows(lakeRowSums_, lake_.firstRow, lake_.lastRow, 1);
    ForEachRow(lake_.firstRow, lake_.lastRow,
               [&](int r)
               {
                   const LakeSpan columns = LakeColumns(r);
                   long flooded = 0;
                   for (int c = columns.first; c <= columns.last; ++c)
                       if ((columns.whole || static_cast<int>(lake_.codes[r][c]) == code_) &&
                           W > lake_.elevation[r][c])
                           ++flooded;
                   rows.Row(r)[0] = static_cast<double>(flooded);
               });
    return rows.Total(0);
}

namespace
{
// The balance terms of one row of a lake: ETR, QGW and PREC of its cells, added in the cells'
// order. The cells wet at the step's start (the level spread last) count with all their terms:
// a cell whose pond seeped away or evaporated in the step lost lake water through them. A cell
// the lake reached in the step (dry at the start, wet now) holds its input and what its column
// gave the surface; its own evaporation (soil, snow) was not the lake's.
class LakeRowTerms
{
  public:
    enum Kind
    {
        kNone,
        kReached,
        kWet
    };

    LakeRowTerms(const LakeGrids& g, int r, int code, bool whole, double level, double seconds,
                 double cs2)
        : code_(g.codes[r]), pond_(g.ponding[r]), z_(g.elevation[r]),
          et_(g.transpiration ? g.transpiration[r] : nullptr),
          snow_(g.snowEvaporation ? g.snowEvaporation[r] : nullptr),
          canopy_(g.interceptionEvaporation ? g.interceptionEvaporation[r] : nullptr),
          // "q_downext": the mean rate over the step at which the soil column gave water to
          // the cell's ponding (m/s, negative: the lake lost water into the ground), what the
          // aquifer pushed up and the surface water left on the cell included. A zero is a zero: the aquifer's rate in "baseflow" is
          // the one for the next step, already part of "q_downext" where it reached the pond.
          qd_(g.qDownExt && g.baseflow ? g.qDownExt[r] : nullptr),
          pr_(g.precOnLakes ? g.precOnLakes[r] : nullptr), own_(code), whole_(whole), level_(level),
          seconds_(seconds), cs2_(cs2)
    {
    }

    Kind KindOf(int c) const
    {
        if (!whole_ && static_cast<int>(code_[c]) != own_)
            return kNone;
        if (level_ > z_[c])
            return kWet;
        return pond_[c] > 0 ? kReached : kNone;
    }

    // One cell's terms.
    void AddCell(int c, Kind k)
    {
        if (k == kNone)
            return;
        const double p = pr_ ? pr_[c] : 0.0;
        if (k == kWet && et_)
            sum_[0] += cs2_ * Evaporation(c) / 1000.0;
        if (k == kWet && qd_)
            sum_[1] += cs2_ * qd_[c] * seconds_;
        if (k == kReached && qd_)
            sum_[1] += cs2_ * (pond_[c] - p) / 1000.0;
        if (pr_)
            sum_[2] += cs2_ * p / 1000.0;
    }

    // Two cells wet at the start: they share the divisions (a register of two lanes), their
    // amounts added one by one in the cells' order.
    void AddWetPair(int c)
    {
        const Pair thousand = {1000.0, 1000.0}, area = {cs2_, cs2_}, step = {seconds_, seconds_};
        if (et_)
            Add(0, area * Pair{Evaporation(c), Evaporation(c + 1)} / thousand);
        if (qd_)
            Add(1, area * Pair{qd_[c], qd_[c + 1]} * step);
        if (pr_)
            Add(2, area * Pair{pr_[c], pr_[c + 1]} / thousand);
    }

    void Store(double* s) const
    {
        s[0] = sum_[0];
        s[1] = sum_[1];
        s[2] = sum_[2];
    }

  private:
    // The cell's evapotranspiration less what evaporated from its snow and its canopy: the
    // water the pond and its column lost.
    double Evaporation(int c) const
    {
        double e = et_[c];
        if (snow_)
            e -= snow_[c];
        if (canopy_)
            e -= canopy_[c];
        return e;
    }
    void Add(int k, Pair v)
    {
        sum_[k] += v[0];
        sum_[k] += v[1];
    }

    const double *code_, *pond_, *z_, *et_, *snow_, *canopy_, *qd_, *pr_;
    int own_;
    bool whole_;
    double level_, seconds_, cs2_;
    double sum_[3] = {0, 0, 0}; // ETR, QGW, PREC
};
} // namespace

void SP_class::AddTermsOfRow(int r, double* s, LakeSpan columns, double seconds, double cs2) const
{
    LakeRowTerms row(lake_, r, code_, columns.whole, level_, seconds, cs2);
    int c = columns.first;
    for (; c < columns.last; c += 2)
    {
        const LakeRowTerms::Kind a = row.KindOf(c), b = row.KindOf(c + 1);
        if (a == LakeRowTerms::kWet && b == LakeRowTerms::kWet)
            row.AddWetPair(c);
        else
        {
            row.AddCell(c, a);
            row.AddCell(c + 1, b);
        }
    }
    if (c == columns.last)
        row.AddCell(c, row.KindOf(c));
    row.Store(s);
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
                       const LakeSpan columns = LakeColumns(r);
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
    // The start-up routing does not respread the lake: the owners of its cells on other
    // processes hold the set-up's ponding already and would not see a respread of it. A dated
    // step takes the level of the volume here, and the lake cells below it give the flooded
    // area. The cells are not spread here: RunStep spreads the level of the step's end over all
    // of them. A lake without a hydraulic connection, whose outflow does not ask for its area,
    // counts the flooded cells in that spread.
    if (dated)
    {
        level_ = VolumeToLevel(lakeSums_[0]);
        areaLevel_ = level_;
        areaPending_ = !connection_.present && lake_.codes != nullptr;
        if (!areaPending_)
            area_ = cs2 * FloodedCells(level_);
    }
    else
        area_ = cs2 * wet;
    previous_ = storage_;
    storage_ = lakeSums_;
}
