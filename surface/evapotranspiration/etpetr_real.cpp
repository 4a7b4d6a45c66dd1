// verdunstungsmodellklasse: the snow evaporation before the snow model, and the real
// evapotranspiration totals after the soil model's sub-steps, with their statistics.

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "surface/evapotranspiration/etpetr.h"

#include <algorithm>
#include <vector>

namespace
{
// Snow methods whose snow cover stops the transpiration and soil evaporation of the cell.
bool CoverStopsDemand(int snowMethod)
{
    return snowMethod == 5 || snowMethod == 6 || snowMethod == 7 || snowMethod == 11;
}
} // namespace

void verdunstungsmodellklasse::SnowCell(int r, int c)
{
    const double nodata = domain_.nodata;
    double S = solidSnow_[r][c];
    if (CoverStopsDemand(snowMethod_))
    {
        if (S > 0)
        {
            for (int l = 1; l <= layers_; ++l)
                if (layer_[static_cast<std::size_t>(l)].landuse[r][c] > nodata)
                    layer_[static_cast<std::size_t>(l)].pot[r][c] = 0.0;
            potEvap_[r][c] = 0.0;
        }
        return;
    }
    const double g = GlacierShare(r, c);
    double V = 0;
    const bool glacier = snowEvapGlacier_ && solidSnowGlacier_;
    if (glacier)
        snowEvapGlacier_[r][c] = 0.0;
    if (g < 1 && S > 0)
    {
        // The unglaciated part: the layers' demand first, then the soil's, written back.
        for (int l = 1; l <= layers_; ++l)
        {
            Layer& L = layer_[static_cast<std::size_t>(l)];
            if (L.landuse[r][c] > nodata)
                V += etp::TakeFromSnow(S, L.pot[r][c]);
        }
        V += etp::TakeFromSnow(S, potEvap_[r][c]);
        solidSnow_[r][c] = S;
    }
    snowEvap_[r][c] = V;
    if (glacier && g > 0)
    {
        // The glaciated part takes copies of the demand left over; the grids keep theirs.
        double Sg = solidSnowGlacier_[r][c];
        double Vg = 0;
        for (int l = 1; l <= layers_; ++l)
        {
            Layer& L = layer_[static_cast<std::size_t>(l)];
            if (L.landuse[r][c] <= nodata)
                continue;
            double demand = L.pot[r][c];
            Vg += etp::TakeFromSnow(Sg, demand);
        }
        double soil = potEvap_[r][c];
        Vg += etp::TakeFromSnow(Sg, soil);
        solidSnowGlacier_[r][c] = Sg;
        snowEvapGlacier_[r][c] = Vg;
    }
}

void verdunstungsmodellklasse::CalcSnowEvaporation(const ModelDate& d)
{
    if (IsActive() <= 0 || !solidSnow_)
        return;
    if (!spinUp_)
    {
        // A row's sums read only the row's own cells, final once the row is done: one loop.
        StartSnowEvaporation(d);
        ForEachRow(domain_.firstRow, domain_.lastRow, [&](int r) { SnowEvaporationRow(r); });
        EndSnowEvaporation(d);
        return;
    }
    BeginSnowEvaporation(d);
    // A unit's cells copy their master cell, which may lie in another row: all rows first.
    ForEachRow(domain_.firstRow, domain_.lastRow, [&](int r) { SnowEvaporationCells(r); });
    const double nodata = domain_.nodata;
    const bool later = CoverStopsDemand(snowMethod_);
    std::vector<Statistic*> targets;
    if (!later)
        targets = SnowEvaporationStatistics();
    SumByRows(targets,
              [&](int r, int c, const Accumulator& acc)
              {
                  if (masterGrid_[r][c] == nodata && !CopyFromMaster(r, c, true))
                      return;
                  if (!later)
                      AddCoverEvaporation(acc, r, c, GlacierShare(r, c));
              });
    FinishSnowEvaporation(d, targets);
}

bool verdunstungsmodellklasse::SnowEvaporationInRows()
{
    return IsActive() > 0 && solidSnow_ && !spinUp_;
}

void verdunstungsmodellklasse::BeginSnowEvaporation(const ModelDate& d)
{
    WriteTimeStamp(d.minute, d.hour, d.day, d.month, d.year, "snow_evaporation", nullptr);
    SetCurrentDate(d);
    if (firstSnowCall_)
    {
        if (FindGrid("SnowEvaporation_onGlacier", false) > 0 &&
            FindGrid("TotalSnowStorage_onGlacier", false) > 0)
        {
            snowEvapGlacier_ = (*pool_)[RequireGrid("SnowEvaporation_onGlacier")].grid;
            solidSnowGlacier_ = (*pool_)[RequireGrid("SolidSnowStorage_onGlacier")].grid;
        }
        firstSnowCall_ = false;
    }
    // Under the energy-balance methods the snow model writes the grid in its step (its own
    // sublimation and deposition); its statistic and the grid follow at the step's end.
    if (!CoverStopsDemand(snowMethod_))
        for (Statistic* s : SnowEvaporationStatistics())
            s->writer->ResetSums();
}

void verdunstungsmodellklasse::SnowEvaporationCells(int r)
{
    const RowExtent e = rowExtents_[r];
    for (int c = e.first; c <= e.last; ++c)
        if (Computed(r, c))
            SnowCell(r, c);
}

void verdunstungsmodellklasse::StartSnowEvaporation(const ModelDate& d)
{
    BeginSnowEvaporation(d);
    snowEvapTargets_.clear();
    if (!CoverStopsDemand(snowMethod_))
        snowEvapTargets_ = SnowEvaporationStatistics();
    // Its own partial sums: the potential step's may be summed in the same loop.
    snowEvapRowSums_.resize(rowZones_.size() * 3 *
                            std::max<std::size_t>(1, snowEvapTargets_.size()));
}

void verdunstungsmodellklasse::SnowEvaporationRow(int r)
{
    SnowEvaporationCells(r);
    const bool later = snowEvapTargets_.empty();
    SumRowInto(snowEvapRowSums_.data(), r, snowEvapTargets_.size() * 3,
               [&](int row, int c, const Accumulator& acc)
               {
                   if (!later)
                       AddCoverEvaporation(acc, row, c, GlacierShare(row, c));
               });
}

// The snow model keeps the ordinary cover per area over the whole cell, but its water is that of
// the unglacierized part 1 - g (the glacier part's snow is the glacier's): its evaporation counts
// over that part, the glacier part with 0, so that the statistic is the cover's water lost over
// the sub-basin. The glacier part's snow loses its own evaporation (which the glacier's mass
// balance books): the glacier statistic counts it over g and the unglacierized part with 0, so
// that the two statistics add up to the snow part the total real evapotranspiration books.
void verdunstungsmodellklasse::AddCoverEvaporation(const Accumulator& acc, int r, int c,
                                                   double g) const
{
    if (g < 1)
        acc(0, snowEvap_[r][c], 1 - g);
    if (g > 0)
        acc(0, 0.0, g);
    if (!snowEvapGlacierStat_.writer)
        return;
    if (g > 0)
        acc(1, GlacierSnowEvaporation(r, c), g);
    if (g < 1)
        acc(1, 0.0, 1 - g);
}

std::vector<verdunstungsmodellklasse::Statistic*>
verdunstungsmodellklasse::SnowEvaporationStatistics()
{
    if (snowEvapGlacierStat_.writer)
        return {&snowEvapStat_, &snowEvapGlacierStat_};
    return {&snowEvapStat_};
}

double verdunstungsmodellklasse::GlacierSnowEvaporation(int r, int c) const
{
    return snowEvapGlacier_ ? snowEvapGlacier_[r][c] : snowEvap_[r][c];
}

void verdunstungsmodellklasse::EndSnowEvaporation(const ModelDate& d)
{
    MergeRowSumsFrom(snowEvapRowSums_.data(), snowEvapTargets_);
    FinishSnowEvaporation(d, snowEvapTargets_);
}

void verdunstungsmodellklasse::FinishSnowEvaporation(const ModelDate& d,
                                                     const std::vector<Statistic*>& targets)
{
    FailOnBadUnit();
    if (targets.empty())
        return;
    for (Statistic* s : targets)
        s->writer->StoreStep(d.year, d.month, d.day, d.hour, d.minute, 1);
    OutputGrid(snowEvapEntry_, true, false);
}

// The snow evaporation as the snow model left it (energy-balance methods): statistics and grid.
void verdunstungsmodellklasse::StoreSnowEvaporationOfTheSnowModel(const ModelDate& d)
{
    const std::vector<Statistic*> targets = SnowEvaporationStatistics();
    for (Statistic* s : targets)
        s->writer->ResetSums();
    SumByRows(targets, [&](int r, int c, const Accumulator& acc)
              { AddCoverEvaporation(acc, r, c, StepGlacierShare(r, c)); });
    for (Statistic* s : targets)
        s->writer->StoreStep(d.year, d.month, d.day, d.hour, d.minute, 1);
    OutputGrid(snowEvapEntry_, true, false);
}

void verdunstungsmodellklasse::StepStart(const ModelDate& d)
{
    if (IsActive() <= 0)
        return;
    WriteTimeStamp(d.minute, d.hour, d.day, d.month, d.year, "real evapotranspir.", nullptr);
    if (!interception0_)
    {
        const int e = FindGrid("interception_evaporation0", false);
        if (e > 0)
            interception0_ = (*pool_)[e].grid;
    }
    for (Layer& L : layer_)
        L.realStat.writer->ResetSums();
    realEvapStat_.writer->ResetSums();
    NoteStepGlacierShares();
}

void verdunstungsmodellklasse::NoteStepGlacierShares()
{
    if (!glacier_)
        return;
    const std::size_t width = static_cast<std::size_t>(domain_.ncols) + 1;
    stepGlacierShare_.resize(
        static_cast<std::size_t>(std::max(0, domain_.lastRow - domain_.firstRow + 1)) * width);
    ForEachRow(domain_.firstRow, domain_.lastRow,
               [&](int r)
               {
                   double* row = stepGlacierShare_.data() +
                                 static_cast<std::size_t>(r - domain_.firstRow) * width;
                   for (int c = 1; c <= domain_.ncols; ++c)
                       row[c] = GlacierShare(r, c);
               });
}

double verdunstungsmodellklasse::StepGlacierShare(int r, int c) const
{
    if (stepGlacierShare_.empty())
        return GlacierShare(r, c);
    return stepGlacierShare_[static_cast<std::size_t>(r - domain_.firstRow) *
                                 (static_cast<std::size_t>(domain_.ncols) + 1) +
                             static_cast<std::size_t>(c)];
}

void verdunstungsmodellklasse::StepEnd(const ModelDate& d)
{
    if (IsActive() <= 0)
        return;
    SetCurrentDate(d);
    const double nodata = domain_.nodata;
    std::vector<Statistic*> targets;
    for (int l = 1; l <= layers_; ++l)
        targets.push_back(&layer_[static_cast<std::size_t>(l)].realStat);
    targets.push_back(&layer_[0].realStat);
    targets.push_back(&realEvapStat_);
    const int n = layers_;
    auto add = [&](int r, int c, const Accumulator& acc)
    {
        const double g = StepGlacierShare(r, c);
        const double free = 1.0 - g;
        double transpiration = 0;
        for (int l = 1; l <= n; ++l)
        {
            const Layer& L = layer_[static_cast<std::size_t>(l)];
            const double real = L.landuse[r][c] > nodata ? L.real[r][c] : 0.0;
            acc(l - 1, real, free);
            acc(l - 1, 0.0, g);
            transpiration += L.real[r][c];
        }
        const double V = snowEvap_[r][c];
        double& R0 = layer_[0].real[r][c];
        if (!interception0_)
            R0 += V;
        else
            R0 = V + interception0_[r][c] + realEvap_[r][c] + transpiration;
        acc(n, free * R0 + g * GlacierSnowEvaporation(r, c), 1.0);
        acc(n + 1, realEvap_[r][c], free);
        acc(n + 1, 0.0, g);
    };
    // The real evapotranspiration grids are final when their row's sums are taken, so the
    // companions of their outputs are taken in the same loop over the rows.
    rowOutputs_.clear();
    auto take = [&](int entry)
    {
        if (std::find(rowOutputs_.begin(), rowOutputs_.end(), entry) == rowOutputs_.end() &&
            TakeCompanionsInRows(entry, domain_.firstRow, domain_.lastRow))
            rowOutputs_.push_back(entry);
    };
    for (const Layer& L : layer_)
        take(L.realEntry);
    take(realEvapEntry_);
    const std::size_t width = targets.size() * 3;
    ForEachRow(domain_.firstRow, domain_.lastRow,
               [&](int r)
               {
                   SumRow(r, width, add);
                   for (int entry : rowOutputs_)
                       CompanionsRow(entry, r);
               });
    MergeRowSums(targets);
    for (Layer& L : layer_)
    {
        L.realStat.writer->StoreStep(d.year, d.month, d.day, d.hour, d.minute, 1);
        OutputGrid(L.realEntry, true, false);
    }
    realEvapStat_.writer->StoreStep(d.year, d.month, d.day, d.hour, d.minute, 1);
    OutputGrid(realEvapEntry_, true, false);
    if (solidSnow_ && CoverStopsDemand(snowMethod_))
        StoreSnowEvaporationOfTheSnowModel(d);
}
