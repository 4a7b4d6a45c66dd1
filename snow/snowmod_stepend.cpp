// The snow model's step end: the state of hydrologic-response-unit master cells, the snow slides
// on the first process, the zone statistics and the grid output.

#include "snow/snowmod.h"

#include "config/defltuzr.h"
#include "config/tracer.h"
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/process/exchange.h"
#include "core/process/parallel.h"
#include "snow/snow_slides.h"

#include <algorithm>
#include <initializer_list>
#include <sstream>

void schneemodellklasse::StepEnd(const ModelDate& d)
{
    WriteTimeStamp(d.minute, d.hour, d.day, d.month, d.year, nullptr, nullptr);
    if (flowControl_ <= 0)
        return;
    if (spinUp_)
        CopyMasterCellState();
    else if (IsSlide(method_))
        RunSlides();
    const bool companions = !GlacierGridsChangeAtStepEnd(d);
    // The glaciers' ice melt cut to the ice they have, before the statistics and the mass
    // balance take it.
    LimitIceMelt();
    StepEndRows(companions);
    StoreStatistics(d);
    GlacierStepEnd(d);
    OutputGrids(companions);
}

// --- master cells --------------------------------------------------------------------------------

void schneemodellklasse::CopyMasterCellState()
{
    if (!hruGrid_ || !masterHruGrid_)
        return;
    const std::size_t units = hruList_ ? hruList_->size() : 0;
    auto copies = [&](int r, int c)
    { return OwnCell(r, c) && masterHruGrid_[r][c] == domain_.nodata; };
    // The unit of every copying cell must name a master cell of this process's rows; checked
    // before the parallel loop so that the failure is reported outside it.
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
        for (int c = std::max(rowExtents_[r].first, 1); c <= rowExtents_[r].last; ++c)
        {
            if (!copies(r, c))
                continue;
            const double unit = hruGrid_[r][c];
            bool ok = unit >= 1 && unit < static_cast<double>(units);
            if (ok)
            {
                const HruRecord& m = (*hruList_)[static_cast<std::size_t>(unit)];
                ok = m.row >= domain_.firstRow && m.row <= domain_.lastRow && m.column >= 1 &&
                     m.column <= domain_.ncols;
            }
            if (!ok)
            {
                std::ostringstream text;
                text << "snow model " << name_ << ": the cell at row " << r << ", column " << c
                     << " has the hydrologic response unit value " << unit
                     << " in HydrologicResponseUnits, which indexes no master cell of process "
                     << processNumber_;
                Fail(log_, errc::SnowHruRecord, text.str());
            }
        }
    std::vector<Grid> copied;
    for (GridId id : {kTotal,
                      kSolid,
                      kLiquid,
                      kDaysSnow,
                      kSnowAge,
                      kSnowFraction,
                      kRainFraction,
                      kOutflow,
                      kMeltOutflow,
                      kSnowTemp,
                      kSurfTemp,
                      kInputMass,
                      kMobileMass,
                      kDeposition,
                      kMeltFirn,
                      kMeltIce,
                      kMassBalance,
                      kOldMassBalance,
                      kSolidOnGlacier,
                      kLiquidOnGlacier,
                      kTotalOnGlacier,
                      kSnowMeltOnGlacier,
                      kSurfTempOnGlacier,
                      kSnowTempOnGlacier,
                      kSnowEvaporationOnGlacier})
        if (grids_[id].rows)
            copied.push_back(grids_[id].rows);
    copied.push_back(albedo_);
    ForEachRow(domain_.firstRow, domain_.lastRow,
               [&](int r)
               {
                   for (int c = std::max(rowExtents_[r].first, 1); c <= rowExtents_[r].last; ++c)
                   {
                       if (!copies(r, c))
                           continue;
                       const HruRecord& m = (*hruList_)[static_cast<std::size_t>(hruGrid_[r][c])];
                       for (Grid g : copied)
                           g[r][c] = g[m.row][m.column];
                       // The firn levels, not their sum grid.
                       if (firnStack_)
                           std::copy(firnStack_[m.row][m.column],
                                     firnStack_[m.row][m.column] + firnLevels_ + 1,
                                     firnStack_[r][c]);
                   }
               });
}

// --- slides --------------------------------------------------------------------------------------

void schneemodellklasse::RunSlides()
{
    // Collective: every process gathers and scatters the same grids in the same order.
    const bool glaciers = glacierMethod_ > 10;
    for (GridId id : {kTotal, kLiquid, kSolid})
        MPIGatherGrid(*this, grids_[id].entry, grids_[id].rows);
    if (glaciers)
        for (GridId id : {kTotalOnGlacier, kLiquidOnGlacier, kSolidOnGlacier})
            MPIGatherGrid(*this, grids_[id].entry, grids_[id].rows);
    if (processNumber_ == 0)
    {
        snow::SlideGrids g;
        g.nrows = domain_.nrows;
        g.ncols = domain_.ncols;
        g.nodata = domain_.nodata;
        g.zone = zoneGrid_;
        g.orderRow = grids_[kElevOrderRow].rows;
        g.orderCol = grids_[kElevOrderCol].rows;
        g.slope = slopeAngle_;
        for (int k = 1; k <= 4; ++k)
            g.fraction[k] = slideFraction_[static_cast<std::size_t>(k)];
        g.maxDeposition = grids_[kMaxDeposition].rows;
        g.total = grids_[kTotal].rows;
        g.liquid = grids_[kLiquid].rows;
        g.solid = grids_[kSolid].rows;
        g.inputMass = grids_[kInputMass].rows;
        g.mobileMass = grids_[kMobileMass].rows;
        g.deposition = grids_[kDeposition].rows;
        if (glaciers)
        {
            g.glacierFraction = glacierFraction_;
            g.glacierTotal = grids_[kTotalOnGlacier].rows;
            g.glacierLiquid = grids_[kLiquidOnGlacier].rows;
            g.glacierSolid = grids_[kSolidOnGlacier].rows;
        }
        snow::RunSlidePass(g, minSlideSlope_, slideMassFrac_);
    }
    for (GridId id : {kTotal, kLiquid, kSolid})
        MPIScatterGrid(*this, grids_[id].entry, grids_[id].rows);
    if (glaciers)
        for (GridId id : {kTotalOnGlacier, kLiquidOnGlacier, kSolidOnGlacier})
            MPIScatterGrid(*this, grids_[id].entry, grids_[id].rows);
    for (GridId id : {kInputMass, kMobileMass, kDeposition})
        MPIScatterGrid(*this, grids_[id].entry, grids_[id].rows);
    ResyncSnowStacks();
}

// --- statistics and output -----------------------------------------------------------------------

// One loop over the rows for the step end's passes over the cells: each alone is too light to be
// worth the threads on a small basin, and on a large one they read the same grids. The outputs'
// grids are final here (the glacier row adds the step to the mass balance of its own cells
// before their companions are taken), except on a step whose glacier evaluation changes them.
void schneemodellklasse::StepEndRows(bool companions)
{
    PrepareStatisticRows();
    const bool glaciers = glacierFraction_ != nullptr;
    if (glaciers)
        PrepareGlacierRows();
    int entries[kMostTogether];
    int taken[kMostTogether];
    int n = 0;
    const int count = companions ? OutputEntries(entries) : 0;
    for (int k = 0; k < count; ++k)
        // An entry listed twice takes its companions once.
        if (entries[k] > 0 && std::find(taken, taken + n, entries[k]) == taken + n &&
            TakeCompanionsInRows(entries[k], domain_.firstRow, domain_.lastRow))
            taken[n++] = entries[k];
    const bool pack = !packTracers_.empty();
    ForEachRow(domain_.firstRow, domain_.lastRow,
               [&](int r)
               {
                   if (pack)
                       PackTracerStoreRow(r);
                   StatisticsRow(r);
                   if (glaciers)
                       GlacierStatisticsRow(r);
                   for (int k = 0; k < n; ++k)
                       CompanionsRow(taken[k], r);
               });
    MergeStatisticRows();
}

// Each row's cells are summed per zone on the threads; the rows' sums then go to the zone records
// in row order, so the statistics are the same at every thread count.
void schneemodellklasse::PrepareStatisticRows()
{
    statisticIds_.assign({kStatStorage, kStatOutflow, kStatMeltOnly, kStatSnowDays, kStatSnowAge,
                          kStatSnow, kStatRain, kStatAlbedo});
    if (IsEnergyBalance(method_))
        statisticIds_.insert(statisticIds_.end(), {kStatSnowTemp, kStatSurfTemp});
    if (IsSlide(method_))
        statisticIds_.insert(statisticIds_.end(),
                             {kStatInputMass, kStatMobileMass, kStatDeposition});
    if (permafrost_)
        statisticIds_.push_back(kStatThawDepth);
    const int statistics = static_cast<int>(statisticIds_.size());
    statisticSums_.Prepare(domain_.firstRow, domain_.lastRow,
                           3 * statistics + TracerZoneSums::kWidth * tracerCount_);
}

void schneemodellklasse::MergeStatisticRows()
{
    const int statistics = static_cast<int>(statisticIds_.size());
    statisticSums_.Merge(
        [&](int z, const double* sums)
        {
            for (int k = 0; k < statistics; ++k)
                stats_[statisticIds_[static_cast<std::size_t>(k)]].stat->AddZoneSums(z,
                                                                                     sums + 3 * k);
            for (int i = 1; i <= tracerCount_; ++i)
            {
                TracerGrids& t = tracers_[static_cast<std::size_t>(i)];
                if (t.zones.empty())
                    continue;
                t.exactSums.AddSums(z, sums + 3 * statistics + TracerZoneSums::kWidth * (i - 1));
            }
        });
}

void schneemodellklasse::StatisticsRow(int r)
{
    const double above = domain_.nodata + 1;
    const int statistics = static_cast<int>(statisticIds_.size());
    // Neighbouring cells mostly share their zone: its sums are looked up when the zone changes.
    int lastCode = -1;
    double* sums = nullptr;
    for (int c = std::max(rowExtents_[r].first, 1); c <= rowExtents_[r].last; ++c)
    {
        if (!OwnCell(r, c))
            continue;
        const int code = static_cast<int>(zoneGrid_[r][c]);
        if (code < 0 || code > maxZoneCode_)
            continue;
        if (code != lastCode)
        {
            sums = statisticSums_.At(r, zoneRank_[code]);
            lastCode = code;
        }
        auto cell = [&](GridId id) { return grids_[id].rows[r][c]; };
        for (int k = 0; k < statistics; ++k)
        {
            const StatId id = statisticIds_[static_cast<std::size_t>(k)];
            double v = 0;
            switch (id)
            {
            case kStatStorage:
                v = cell(kSolid) + cell(kLiquid);
                break;
            case kStatOutflow:
                v = cell(kOutflow);
                break;
            case kStatMeltOnly:
                v = cell(kMeltOutflow);
                break;
            case kStatSnowDays:
                v = cell(kDaysSnow);
                break;
            case kStatSnowAge:
                v = cell(kSnowAge);
                break;
            case kStatSnow:
                v = cell(kSnowFraction);
                break;
            case kStatRain:
                v = cell(kRainFraction);
                break;
            case kStatAlbedo:
                v = albedo_[r][c];
                break;
            case kStatSnowTemp:
            case kStatSurfTemp:
                // Only cells with snow and a temperature of the pack or its surface (in K).
                v = cell(id == kStatSnowTemp ? kSnowTemp : kSurfTemp);
                if (!(v > above) || !(cell(kSolid) + cell(kLiquid) > 0))
                    continue;
                break;
            case kStatInputMass:
                v = cell(kInputMass);
                break;
            case kStatMobileMass:
                v = cell(kMobileMass);
                break;
            case kStatDeposition:
                v = cell(kDeposition);
                break;
            case kStatThawDepth:
                v = thawDepth_[r][c];
                break;
            default:
                continue;
            }
            stats_[id].stat->AddCellToSums(sums + 3 * k, r, c, v, 1.0);
        }
        for (int i = 1; i <= tracerCount_; ++i)
        {
            TracerGrids& t = tracers_[static_cast<std::size_t>(i)];
            if (t.zones.empty())
                continue;
            const double a = relCellArea_ ? relCellArea_[r][c] : 1.0;
            const double W = tracerTable_[i].evaporating ? cell(kSolid) + cell(kLiquid) : 1.0;
            TracerZoneSums::AddCell(sums + 3 * statistics + TracerZoneSums::kWidth * (i - 1), W,
                                    t.storage[r][c] * a * W, W * a);
        }
    }
}

void schneemodellklasse::StoreStatistics(const ModelDate& d)
{
    for (StatId id : {kStatStorage, kStatOutflow, kStatMeltOnly, kStatSnowDays, kStatSnowAge,
                      kStatSnow, kStatRain, kStatAlbedo, kStatSnowTemp, kStatSurfTemp,
                      kStatInputMass, kStatMobileMass, kStatDeposition, kStatThawDepth})
        if (stats_[id].stat)
            stats_[id].stat->StoreStep(d.year, d.month, d.day, d.hour, d.minute, 1);
}

namespace
{
using Snow = schneemodellklasse;
// The grids of OutputGrids, in its two lists (the firn stack's output between them).
constexpr Snow::GridId kOutputFirst[] = {
    Snow::kTotal,       Snow::kSolid,        Snow::kLiquid,       Snow::kDaysSnow,
    Snow::kSnowAge,     Snow::kSnowFraction, Snow::kRainFraction, Snow::kOutflow,
    Snow::kMeltOutflow, Snow::kInputMass,    Snow::kMobileMass,   Snow::kDeposition,
    Snow::kSnowTemp,    Snow::kSurfTemp,     Snow::kMeltFirn,     Snow::kMeltIce};
constexpr Snow::GridId kOutputSecond[] = {
    Snow::kMassBalance,       Snow::kOldMassBalance,    Snow::kSolidOnGlacier,
    Snow::kLiquidOnGlacier,   Snow::kTotalOnGlacier,    Snow::kSnowMeltOnGlacier,
    Snow::kSurfTempOnGlacier, Snow::kSnowTempOnGlacier, Snow::kSnowEvaporationOnGlacier};
} // namespace

int schneemodellklasse::OutputEntries(int* entries) const
{
    int count = 0;
    for (GridId id : kOutputFirst)
        if (count < kMostTogether)
            entries[count++] = grids_[id].entry;
    for (GridId id : kOutputSecond)
        if (count < kMostTogether)
            entries[count++] = grids_[id].entry;
    return count;
}

void schneemodellklasse::OutputGrids(bool companionsTaken)
{
    // The grids of each list are final here: unless StepEndRows took them, the companions of a
    // list are taken in one loop over the rows (before the firn stack's output, for the first
    // list).
    auto output = [&](const auto& ids)
    {
        if (!companionsTaken)
        {
            int entries[kMostTogether];
            int count = 0;
            for (GridId id : ids)
                if (count < kMostTogether)
                    entries[count++] = grids_[id].entry;
            TakeCompanionsTogether(entries, count);
        }
        for (GridId id : ids)
            if (grids_[id].entry > 0)
                OutputGrid(grids_[id].entry, true, false);
    };
    output(kOutputFirst);
    if (firnStack_)
        OutputStack(grids_[kFirnWE].entry, true, false);
    output(kOutputSecond);
    const ModelDate& d = current_;
    for (int i = 1; i <= tracerCount_; ++i)
    {
        TracerGrids& t = tracers_[static_cast<std::size_t>(i)];
        if (t.statistic)
        {
            t.exactSums.Publish(t.zones);
            t.statistic->StoreStep(d.year, d.month, d.day, d.hour, d.minute, 1);
        }
        if (t.storageEntry > 0)
            OutputGrid(t.storageEntry, true, false);
    }
    OutputTracerRunSums();
}
