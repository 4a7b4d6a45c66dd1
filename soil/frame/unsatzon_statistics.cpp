// The soil model's statistics per step: the sums reset at step start, the cells entered after
// every sub-step (together with the flow-travel-time zones of the sub-basin runoff), the lines
// stored at step end; the control cell's rows after every sub-step; the tracers' concentration
// grids and statistics at step end.

#include "config/tracer.h"
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/process/exchange_zones.h"
#include "core/process/parallel.h"
#include "core/process/transport.h"
#include "soil/column/unsatzon_tracer_physics.h"
#include "soil/frame/unsatzon.h"
#include "tables/irrigation.h"
#include "tables/soil.h"

#include <algorithm>
#include <array>

namespace
{
// The quantities a statistic takes from a cell (value and weight: see FillCellRow).
enum Quantity : int
{
    kSB1,
    kSB2,
    kIMMO,
    kROOT,
    kINFEX,
    kGWN,
    kMACRO,
    kSUBSTEPS,
    kINFILT,
    kGWSTAND,
    kQB,
    kGWIN,
    kGWEX,
    kPOND,
    kQDRAIN,
    kTEMPER
};

// A cell's value of grid, 0 without the grid.
inline double At(Grid g, int r, int c)
{
    return g ? g[r][c] : 0.0;
}

// Adds a cell's value with its weight to three sums (weight, weighted value, second weight) the
// way zonalstatistic::AddCellValue does with the cell weight a.
inline void AddEntry(double* s, double value, double weight, double a)
{
    s[0] += weight;
    s[1] += weight * value * a;
    s[2] += weight * a;
}

// AddEntry with its three shares on that grid.
inline void AddEntryOnSumGrid(double* s, double value, double weight, double a)
{
    s[0] += OnSumGrid(weight);
    s[1] += OnSumGrid(weight * value * a);
    s[2] += OnSumGrid(weight * a);
}

// The grid each quantity reads (null when absent or when the quantity has no grid of its own).
using QuantityGrids = std::array<Grid, kTEMPER + 1>;

// Quantities that are rates per sub-step: their statistics sum them over the step.
bool SummedOverSubSteps(int q)
{
    return q == kINFEX || q == kGWN || q == kMACRO || q == kINFILT || q == kGWIN || q == kGWEX ||
           q == kQDRAIN;
}
} // namespace

int unsatzonmodellklasse::SubBasinOf(int r, int c) const
{
    if (!IsOwnCell(r, c))
        return 0;
    const int code = static_cast<int>(soilZoneGrid_[r][c]);
    if (code < 0 || code > soilMaxZoneCode_)
        return 0;
    return soilZoneIndex_[static_cast<std::size_t>(code)];
}

double unsatzonmodellklasse::CellWeight(int r, int c) const
{
    return relCellArea_ && relCellArea_[r] && relCellArea_[r][c] > kNodata ? relCellArea_[r][c]
                                                                           : 1.0;
}

// The statistics that take cells, in the order of their entries; the QB statistic's cells go to
// the baseflow records, from which StepEnd forms QBb and the QB line (also when no QB file is
// written). A statistic that writes no file takes no cells: nothing reads its records.
void unsatzonmodellklasse::BuildStatSlots()
{
    statSlots_.clear();
    const auto add = [&](SoilStat s, int q)
    {
        SoilStatistic& st = statistics_[static_cast<std::size_t>(s)];
        if (!st.zones.empty() && st.written)
            statSlots_.push_back(StatSlot{&st.zones, q});
    };
    add(SoilStat::SB1, kSB1);
    add(SoilStat::SB2, kSB2);
    add(SoilStat::IMMO, kIMMO);
    add(SoilStat::ROOT, kROOT);
    add(SoilStat::INFEX, kINFEX);
    add(SoilStat::GWN, kGWN);
    add(SoilStat::MACRO, kMACRO);
    add(SoilStat::SUBSTEPS, kSUBSTEPS);
    add(SoilStat::INFILT, kINFILT);
    add(SoilStat::GWSTAND, kGWSTAND);
    baseflowZones_.assign(static_cast<std::size_t>(soilZoneCount_) + 1, ZoneRecord{});
    statSlots_.push_back(StatSlot{&baseflowZones_, kQB});
    if (groundwaterFlowActive_)
    {
        add(SoilStat::GWIN, kGWIN);
        add(SoilStat::GWEX, kGWEX);
    }
    add(SoilStat::POND, kPOND);
    add(SoilStat::QDRAIN, kQDRAIN);
    if (heat_.active > 0)
        add(SoilStat::THAW, kTEMPER);
}

void unsatzonmodellklasse::ResetStepStatistics()
{
    const auto reset = [&](SoilStat s)
    {
        if (zonalstatistic* w = Statistic(s))
            w->ResetSums();
    };
    for (SoilStat s : {SoilStat::GWSTAND, SoilStat::GWN, SoilStat::MACRO, SoilStat::SUBSTEPS,
                       SoilStat::INFILT, SoilStat::SB1, SoilStat::SB2, SoilStat::IMMO,
                       SoilStat::ROOT, SoilStat::INFEX, SoilStat::QD, SoilStat::QI, SoilStat::QB})
        reset(s);
    if (groundwaterFlowActive_)
    {
        reset(SoilStat::GWIN);
        reset(SoilStat::GWEX);
    }
    reset(SoilStat::Qg);
    reset(SoilStat::QDRAIN);
    reset(SoilStat::POND);
    for (int t = 1; t <= tracerCount_; ++t)
        if (soilTracers_[static_cast<std::size_t>(t)].statistic)
            soilTracers_[static_cast<std::size_t>(t)].statistic->ResetSums();
    reset(SoilStat::THAW);
    subStepsSummed_ = 0;
    // The sums of statistics without a file are the model's own (baseflow, tracers): cleared
    // here in any case.
    if (statSlots_.empty())
        BuildStatSlots();
    const auto clear = [](std::vector<ZoneRecord>& zones)
    {
        for (ZoneRecord& z : zones)
            z.weightSum = z.valueSum = z.secondWeightSum = 0;
    };
    for (StatSlot& s : statSlots_)
        clear(*s.zones);
    for (int t = 1; t <= tracerCount_; ++t)
    {
        SoilTracer& tr = soilTracers_[static_cast<std::size_t>(t)];
        clear(tr.zones);
        tr.baseflowSums.Reset(soilZoneCount_);
    }
}

// The soil column of a cell stands for its unglacierized part 1 - g. When the glaciers change
// their area (once a year, at the snow model's step end), the column's water per area stays, so
// the ground a retreating glacier leaves joins the column with the column's water (from the ice)
// and the ground a growing glacier covers takes its share of the column's water into the ice:
// (g before - g now) x the column's water ("SB_2_grid" as the step's sub-steps left it, also where
// the cell was all glacier), mm over the cell. Under the groundwater flow model the aquifer has
// already moved on the rate of the next sub-step, computed for the share before: the ground the
// ice covers gives its part of that rate out of the water the ice takes (PendingAquiferDraw),
// the column beside the ice the rest in the next sub-step. It is booked in the step of the
// change, after the snow model's step end: a run that ends with the evaluation holds it, and a
// restart from that run's state has nothing left to book. The ice's water carries no tracer:
// the column's tracers keep their amount over the cell (GlacierAreaTracerFactor), held under the
// ice while the cell is all glacier.
void unsatzonmodellklasse::NoteGlacierShares()
{
    if (!glacierGrid_ || !glacierShareSeen_.empty() ||
        (StatisticZones(SoilStat::IMMO).empty() && TracerCount() <= 0))
        return;
    const std::size_t width = static_cast<std::size_t>(domain_.ncols + 1);
    glacierShareSeen_.assign(
        static_cast<std::size_t>(std::max(0, domain_.lastRow - domain_.firstRow + 1)) * width, 0.0);
    ForEachRow(domain_.firstRow, domain_.lastRow,
               [&](int r)
               {
                   const std::size_t row = static_cast<std::size_t>(r - domain_.firstRow) * width;
                   for (int c = 1; c <= domain_.ncols; ++c)
                       if (SubBasinOf(r, c) > 0)
                           glacierShareSeen_[row + static_cast<std::size_t>(c)] =
                               std::clamp(glacierGrid_[r][c], 0.0, 1.0);
               });
}

double unsatzonmodellklasse::PendingAquiferDraw(int r, int c) const
{
    const Grid rate = GridOf(SoilGrid::Baseflow).grid; // m/s
    if (!groundwaterFlowActive_ || !rate || !(rate[r][c] > domain_.nodata))
        return 0.0;
    // The rate holds over a sub-step of the soil model: m/s x ms is mm.
    return rate[r][c] * (TimeStepMinutes() * 60000.0 / std::max(1, subSteps_));
}

void unsatzonmodellklasse::BookGlacierResizing()
{
    if (glacierShareSeen_.empty())
        return;
    const bool immoOn = !StatisticZones(SoilStat::IMMO).empty();
    const std::size_t width = static_cast<std::size_t>(domain_.ncols + 1);
    const Grid water = GridOf(SoilGrid::SB2).grid;
    resizingSums_.Prepare(domain_.firstRow, domain_.lastRow, 1);
    ForEachRow(domain_.firstRow, domain_.lastRow,
               [&](int r)
               {
                   const std::size_t row = static_cast<std::size_t>(r - domain_.firstRow) * width;
                   for (int c = 1; c <= domain_.ncols; ++c)
                   {
                       const int b = SubBasinOf(r, c);
                       if (b <= 0)
                           continue;
                       double& seen = glacierShareSeen_[row + static_cast<std::size_t>(c)];
                       const double now = std::clamp(glacierGrid_[r][c], 0.0, 1.0);
                       const double before = seen;
                       seen = now;
                       if (before == now)
                           continue;
                       if (IsOwnCell(r, c))
                           ScaleColumnTracers(r, c, GlacierAreaTracerFactor(before, now));
                       if (!immoOn)
                           continue;
                       // The cell's value in its two entries of the statistic, the glacier
                       // part with weight g and the rest with 1 - g, as the sub-steps added
                       // their weights (AddCellStatistics).
                       const double immo =
                           (before - now) * (At(water, r, c) - PendingAquiferDraw(r, c));
                       const double w = CellWeight(r, c);
                       double* v = resizingSums_.At(r, b);
                       if (now > 0)
                           v[0] += now * immo * w;
                       if (now < 1)
                           v[0] += (1.0 - now) * immo * w;
                   }
               });
    if (!immoOn)
        return;
    // Every sub-step of the step added the cells' weights to the statistic (with a value of 0),
    // and the zone's value is the weighted mean over the sub-steps. The resizing is the value of
    // one sub-step as much as of another: it is added once for each, and the mean is the
    // resizing itself. Each addition takes the rows' sums in row order, as a sub-step's does.
    std::vector<ZoneRecord>& zones = StatisticZones(SoilStat::IMMO);
    const auto addRowSum = [&](int b, const double* v)
    { zones[static_cast<std::size_t>(b)].valueSum += v[0]; };
    const int subSteps = std::max(1, subStepsSummed_);
    for (int subStep = 1; subStep <= subSteps; ++subStep)
        resizingSums_.Merge(addRowSum);
}

// Every tracer value of the column of cell (r, c), its layers and its surface water, times
// factor.
void unsatzonmodellklasse::ScaleColumnTracers(int r, int c, double factor)
{
    if (factor == 1.0)
        return;
    for (int t = 1; t <= TracerCount(); ++t)
    {
        const Stack stack = soilTracers_[static_cast<std::size_t>(t)].stack.stack;
        if (!stack || !stack[r] || !stack[r][c])
            continue;
        for (int j = 0; j <= layers_; ++j)
            if (stack[r][c][j] != domain_.nodata)
                stack[r][c][j] *= factor;
    }
}

void unsatzonmodellklasse::AccumulateSubStep()
{
    PrepareSubStepSums();
    ForEachRow(domain_.firstRow, domain_.lastRow,
               [&](int r) { FillCellRow(r, zoneSums_, statSums_); });
    MergeSubStepSums();
}

void unsatzonmodellklasse::PrepareSubStepSums()
{
    if (statSlots_.empty())
        BuildStatSlots();
    const int nt = tracerCount_;
    zoneSums_.Prepare(domain_.firstRow, domain_.lastRow, 6 * (nt + 1) + 8 * nt);
    statSums_.Prepare(domain_.firstRow, domain_.lastRow,
                      3 * static_cast<int>(statSlots_.size()) + TracerZoneSums::kWidth * nt);
}

void unsatzonmodellklasse::MergeSubStepSums()
{
    ++subStepsSummed_;
    const int nt = tracerCount_;
    int stride = 1;
    for (double m : maxzeit_)
        stride = std::max(stride, static_cast<int>(m) + 1);
    zoneSums_.Merge(
        [&](int key, const double* v)
        {
            const std::size_t b = static_cast<std::size_t>(key / stride);
            const std::size_t z = static_cast<std::size_t>(key % stride);
            for (int t = 0; t <= nt; ++t)
            {
                const double* p = v + 6 * t;
                FlowTimeZoneRecord& d = zoneQD_[static_cast<std::size_t>(t)][b][z];
                FlowTimeZoneRecord& i = zoneQI_[static_cast<std::size_t>(t)][b][z];
                d.n += p[0];
                i.n += p[3];
                if (t == 0)
                {
                    d.sx += p[1];
                    d.RelCellSum += p[2];
                    i.sx += p[4];
                    i.RelCellSum += p[5];
                    continue;
                }
                // A tracer's sums in their exact parts (AddCellRunoff).
                const double* f = v + 6 * (nt + 1) + 8 * (t - 1);
                d.sx += f[0];
                d.sxFine += f[1];
                d.RelCellSum += f[2];
                d.RelCellSumFine += f[3];
                i.sx += f[4];
                i.sxFine += f[5];
                i.RelCellSum += f[6];
                i.RelCellSumFine += f[7];
            }
        });
    const std::size_t slots = statSlots_.size();
    statSums_.Merge(
        [&](int b, const double* v)
        {
            const std::size_t i = static_cast<std::size_t>(b);
            for (std::size_t s = 0; s < slots; ++s)
            {
                ZoneRecord& z = (*statSlots_[s].zones)[i];
                z.weightSum += v[3 * s];
                z.valueSum += v[3 * s + 1];
                z.secondWeightSum += v[3 * s + 2];
            }
            for (int t = 1; t <= nt; ++t)
                soilTracers_[static_cast<std::size_t>(t)].baseflowSums.AddSums(
                    b, v + 3 * slots + TracerZoneSums::kWidth * static_cast<std::size_t>(t - 1));
        });
}

// How a statistic's slot takes its value from a cell.
enum class SlotKind : int
{
    Value,       // factor x the cell's value of grid
    Immo,        // the cell's glacier resizing
    Baseflow,    // the baseflow (or river exfiltration), on the grid of exact sums
    Temperature, // the thaw depth, of the cell's part without glacier only
};

// A statistic's slot as a row reads it: its kind, grid and factor (the sub-step count for the
// rates summed over the sub-steps, else 1).
struct StatRowSlot
{
    SlotKind kind = SlotKind::Value;
    Grid grid = nullptr;
    double factor = 1;
};

// The grids and constants of one row of the sub-step accumulation.
struct unsatzonmodellklasse::StatRow
{
    double F = 1;
    int nt = 0;
    int stride = 1;
    Grid ft = nullptr, qd = nullptr, qi = nullptr;
    QuantityGrids grids{};
    Grid baseflow = nullptr, level = nullptr;
    std::size_t slots = 0;
    // Each quantity has at most one slot.
    std::array<StatRowSlot, kTEMPER + 1> slot{};
};

// One row of the sub-step accumulation: the cells' runoff into their flow-travel-time zones and
// their values into the statistics, as partial sums of the row.
void unsatzonmodellklasse::FillCellRow(int r, RowPartialSums& zones, RowPartialSums& stats)
{
    StatRow s;
    s.F = std::max(1, subSteps_);
    s.nt = tracerCount_;
    for (double m : maxzeit_)
        s.stride = std::max(s.stride, static_cast<int>(m) + 1);
    s.ft = surfaceRoutingActive_ ? nullptr : inputs_.flowTimes;
    s.qd = GridOf(SoilGrid::Directflow).grid;
    s.qi = GridOf(SoilGrid::Interflow).grid;
    const auto bind = [&](Quantity q, SoilGrid g) { s.grids[q] = GridOf(g).grid; };
    bind(kSB1, SoilGrid::SB1);
    bind(kSB2, SoilGrid::SB2);
    bind(kROOT, SoilGrid::Root);
    bind(kINFEX, SoilGrid::InfiltrationExcess);
    bind(kGWN, SoilGrid::GroundwaterRecharge);
    bind(kMACRO, SoilGrid::MacroporeInfiltration);
    bind(kSUBSTEPS, SoilGrid::NumberOfSubsteps);
    bind(kINFILT, SoilGrid::TotalInfiltration);
    bind(kGWSTAND, SoilGrid::GroundwaterDistance);
    bind(kGWIN, SoilGrid::RiverInfiltration);
    bind(kGWEX, SoilGrid::RiverExfiltration);
    bind(kPOND, SoilGrid::PondingStorage);
    bind(kQDRAIN, SoilGrid::DrainageFlow);
    bind(kTEMPER, SoilGrid::ThawDepthTMod);
    s.baseflow = GridOf(SoilGrid::Baseflow).grid;
    s.level = GridOf(SoilGrid::GroundwaterLevel).grid;
    s.slots = statSlots_.size();
    for (std::size_t k = 0; k < s.slots; ++k)
    {
        const int q = statSlots_[k].quantity;
        StatRowSlot& slot = s.slot[k];
        slot.kind = q == kTEMPER ? SlotKind::Temperature
                    : q == kQB   ? SlotKind::Baseflow
                    : q == kIMMO ? SlotKind::Immo
                                 : SlotKind::Value;
        slot.grid = s.grids[q];
        slot.factor = SummedOverSubSteps(q) ? s.F : 1.0;
    }
    for (int c = 1; c <= domain_.ncols; ++c)
    {
        const int b = SubBasinOf(r, c);
        if (b <= 0)
            continue;
        const double g = glacierGrid_ ? std::clamp(glacierGrid_[r][c], 0.0, 1.0) : 0.0;
        const double w = CellWeight(r, c);
        const int z = s.ft ? static_cast<int>(s.ft[r][c]) : 1;
        AddCellRunoff(s, r, c, g, w, zones.At(r, b * s.stride + z));
        double* sp = stats.At(r, b);
        AddCellStatistics(s, r, c, g, w, sp);
        if (g < 1)
            AddCellBaseflowTracers(s, r, c, 1.0 - g, w, sp + 3 * s.slots);
    }
}

// A cell's direct runoff and interflow (and their tracers) into its flow-travel-time zone; its
// glacier part counts in the cell numbers and weights only.
void unsatzonmodellklasse::AddCellRunoff(const StatRow& s, int r, int c, double g, double w,
                                         double* zp) const
{
    const double F = s.F;
    const double E = 1.0 - g;
    const double qd = At(s.qd, r, c), qi = At(s.qi, r, c);
    if (g < 1)
    {
        zp[0] += OnSumGrid(E);
        zp[1] += OnSumGrid(F * E * w * qd);
        zp[2] += OnSumGrid(E * w);
        zp[3] += OnSumGrid(E);
        zp[4] += OnSumGrid(F * E * w * qi);
        zp[5] += OnSumGrid(E * w);
        for (int t = 1; t <= s.nt; ++t)
        {
            const SoilTracer& tr = soilTracers_[static_cast<std::size_t>(t)];
            const bool evap = tracerTable_[t].evaporating == 1;
            double* p = zp + 6 * t;
            const double cd = At(tr.concQD.grid, r, c), ci = At(tr.concQI.grid, r, c);
            // The tracer over the water of the same sub-steps: a concentration, without the
            // sub-step count that turns the water's sub-step amounts into the step's. Exact sums
            // (in two parts each behind the zones' entries): the same at every partition of the cells.
            double* fine = zp + 6 * (s.nt + 1) + 8 * (t - 1);
            p[0] += E * qd;
            AddOnSumGrids(fine, E * w * (evap ? qd : 1.0) * cd);
            AddOnSumGrids(fine + 2, E * w * qd);
            p[3] += E * qi;
            AddOnSumGrids(fine + 4, E * w * (evap ? qi : 1.0) * ci);
            AddOnSumGrids(fine + 6, E * w * qi);
        }
    }
    if (g > 0)
    {
        zp[0] += OnSumGrid(g);
        zp[2] += OnSumGrid(g * w);
        zp[3] += OnSumGrid(g);
        zp[5] += OnSumGrid(g * w);
    }
}

// A cell's values into the statistics' entries of its sub-basin.
void unsatzonmodellklasse::AddCellStatistics(const StatRow& s, int r, int c, double g, double w,
                                             double* sp) const
{
    const double F = s.F;
    const double E = 1.0 - g;
    // Per slot: the glacier part (value 0; for IMMO the weights only) with weight g, then the
    // rest with weight 1 - g.
    for (std::size_t k = 0; k < s.slots; ++k)
    {
        const StatRowSlot& slot = s.slot[k];
        double* e = sp + 3 * k;
        switch (slot.kind)
        {
        case SlotKind::Temperature:
            if (g < 1)
                AddEntry(e, At(slot.grid, r, c), 1.0, w);
            break;
        case SlotKind::Baseflow:
            // The baseflow goes into the sub-basins' runoff: its shares on the grid of exact
            // sums.
            if (g > 0)
                AddEntryOnSumGrid(e, 0.0, g, w);
            if (g < 1)
                AddEntryOnSumGrid(e,
                                  groundwaterFlowActive_ ? F * At(s.grids[kGWEX], r, c)
                                                         : F * At(s.baseflow, r, c),
                                  E, w);
            break;
        case SlotKind::Immo:
            // The weights only: the value is booked at the step end (BookGlacierResizing).
            if (g > 0)
                AddEntry(e, 0.0, g, w);
            if (g < 1)
                AddEntry(e, 0.0, E, w);
            break;
        case SlotKind::Value:
            if (g > 0)
                AddEntry(e, 0.0, g, w);
            if (g < 1)
                AddEntry(e, slot.factor * At(slot.grid, r, c), E, w);
            break;
        }
    }
}

// The tracers leaving a cell with its baseflow into the tracers' entries, weighted by the
// baseflow's water for both kinds of tracer: the tracer the baseflow drew out of the column in the
// sub-step (with groundwater flow the river exfiltration's, which it carried out of the layers),
// so that the sub-basin's baseflow concentration times its water is what the cells handed on.
void unsatzonmodellklasse::AddCellBaseflowTracers(const StatRow& s, int r, int c, double E,
                                                  double w, double* tracerEntries) const
{
    const double q = groundwaterFlowActive_ ? At(s.grids[kGWEX], r, c) : At(s.baseflow, r, c);
    if (groundwaterFlowActive_ && !(q > 0))
        return;
    for (int t = 1; t <= s.nt; ++t)
    {
        const SoilTracer& tr = soilTracers_[static_cast<std::size_t>(t)];
        // mm x concentration over the water's mm: a concentration over the weights of the same
        // sub-steps (no sub-step count). Exact sums: the same at every partition of the cells.
        TracerZoneSums::AddCell(tracerEntries +
                                    TracerZoneSums::kWidth * static_cast<std::size_t>(t - 1),
                                E * q, E * w * At(tr.concQB.grid, r, c), E * w * q);
    }
}

// --- control cell ---------------------------------------------------------------------------------

namespace
{
// Positions in the point files of the control cell, in the order of their creation.
enum PointFile : std::size_t
{
    kHhyd,
    kOtherdata,
    kTheta,
    kQbottom,
    kEtr,
    kInterflow,
    kTemperature
};

SoilPointFile::Row& NewRow(SoilPointFile& p, const ModelDate& d)
{
    SoilPointFile::Row& row = p.rows[static_cast<std::size_t>(++p.rowsUsed)];
    row.date[0] = d.year;
    row.date[1] = d.month;
    row.date[2] = d.day;
    row.date[3] = d.hour;
    return row;
}
} // namespace

void unsatzonmodellklasse::AppendControlPointRows(const ModelDate& date)
{
    if (settings_.controlRow <= 0 || !OwnsControlCell() || pointFiles_.size() < kTemperature)
        return;
    // Once the driver marks complete steps, a full buffer writes the rows of complete steps only
    // and keeps the others, of the step in progress, at its front; it grows when it holds no
    // complete row.
    const auto writeWhenFull = [this](SoilPointFile& p, int first, int last)
    {
        if (p.rowsUsed < p.rowCapacity)
            return;
        const int complete = p.completeRows < 0 ? p.rowsUsed : std::min(p.completeRows, p.rowsUsed);
        if (complete > 0)
        {
            int count = complete;
            WriteBufferToFile(p.name, count, p.rows, first, last);
            // The rows keep their storage: they trade places.
            for (int i = complete + 1; i <= p.rowsUsed; ++i)
                std::swap(p.rows[static_cast<std::size_t>(i - complete)],
                          p.rows[static_cast<std::size_t>(i)]);
            p.rowsUsed -= complete;
            if (p.completeRows > 0)
                p.completeRows = 0;
        }
        if (static_cast<std::size_t>(p.rowsUsed) + 1 >= p.rows.size())
            p.rows.push_back(p.rows.back());
    };
    const int r = settings_.controlRow, c = settings_.controlColumn;
    const auto copy = [&](std::size_t file, Stack s)
    {
        SoilPointFile::Row& row = NewRow(pointFiles_[file], date);
        for (int k = 1; k <= layers_; ++k)
            row.values[static_cast<std::size_t>(k)] = s ? s[r][c][k] : 0.0;
    };
    copy(kQbottom, GridOf(SoilGrid::QDown).stack);
    copy(kTheta, GridOf(SoilGrid::Theta).stack);
    copy(kHhyd, GridOf(SoilGrid::HydraulicHeads).stack);
    const bool temperature =
        heat_.active > 0 && heat_.method > 0 && pointFiles_.size() > kTemperature;
    if (temperature)
        copy(kTemperature, GridOf(SoilGrid::SoilTemperature).stack);
    const int otherLast = 6 * vegetationLayers_ + 18;
    const struct
    {
        std::size_t file;
        int first, last;
    } order[] = {
        {kQbottom, 1, 0},           {kTheta, 1, 0}, {kHhyd, 1, 0},     {kTemperature, 1, 0},
        {kOtherdata, 1, otherLast}, {kEtr, 0, 0},   {kInterflow, 1, 0}};
    for (const auto& o : order)
    {
        if (o.file == kTemperature && !temperature)
            continue;
        SoilPointFile& p = pointFiles_[o.file];
        writeWhenFull(p, o.first, o.last);
    }
    const Stack theta = GridOf(SoilGrid::Theta).stack;
    for (int t = 1; t <= tracerCount_; ++t)
    {
        SoilTracer& tr = soilTracers_[static_cast<std::size_t>(t)];
        if (!tr.point)
            continue;
        SoilPointFile::Row& row = NewRow(*tr.point, date);
        const SoilEntry& soil = SoilOf(r, c);
        for (int k = 1; k <= layers_; ++k)
        {
            const double s = tr.stack.stack[r][c][k];
            const double th = theta[r][c][k];
            const double d = soil.thickness[static_cast<std::size_t>(k)];
            row.values[static_cast<std::size_t>(k)] = tracerTable_[t].evaporating == 1 ? s
                                                      : th > 1e-5 ? s / (1000 * d * th)
                                                                  : 1e9;
        }
        writeWhenFull(*tr.point, 1, 0);
    }
}

// --- step end -------------------------------------------------------------------------------------

void unsatzonmodellklasse::StoreStepStatistics(const ModelDate& d)
{
    const auto store = [&](SoilStat s, int reduce)
    {
        if (zonalstatistic* w = Statistic(s))
            w->StoreStep(d.year, d.month, d.day, d.hour, d.minute, reduce);
    };
    for (SoilStat s :
         {SoilStat::GWSTAND, SoilStat::GWN, SoilStat::INFILT, SoilStat::MACRO, SoilStat::SUBSTEPS,
          SoilStat::SB1, SoilStat::SB2, SoilStat::IMMO, SoilStat::ROOT, SoilStat::INFEX})
        store(s, 1);
    for (SoilStat s : {SoilStat::QD, SoilStat::QI, SoilStat::QB})
        store(s, 0);
    if (groundwaterFlowActive_)
    {
        store(SoilStat::GWIN, 1);
        store(SoilStat::GWEX, 1);
    }
    store(SoilStat::Qg, 0);
    store(SoilStat::QDRAIN, 1);
    store(SoilStat::POND, 1);
    if (heat_.active > 0 && heat_.method > 0)
        store(SoilStat::THAW, 1);
}

// The tracers at step end: each tracer's concentration grid of the top layer, its output, the
// tracer's Qg from the storages' outflows on the first process, and its statistics line. The
// concentration handed to the routing is the tracer of the soil's runoff over all of the
// sub-basin's runoff Qg: the glacier runoff that Qg holds in a glacier sub-basin carries none, so
// that Qg x its concentration is the tracer the storages gave.
void unsatzonmodellklasse::TracerStepEnd(const ModelDate& d)
{
    const Stack theta = GridOf(SoilGrid::Theta).stack;
    double** qg = qg_.Data();
    double** qbb = qbb_.Data();
    double** qdd = qdd_.Data();
    double** qii = qii_.Data();
    for (int t = 1; t <= tracerCount_; ++t)
    {
        SoilTracer& tr = soilTracers_[static_cast<std::size_t>(t)];
        const bool evap = tracerTable_[t].evaporating == 1;
        const Grid grid = tr.stack.grid;
        const Stack stack = tr.stack.stack;
        ForEachRow(domain_.firstRow, domain_.lastRow,
                   [&](int r)
                   {
                       for (int c = 1; c <= domain_.ncols; ++c)
                       {
                           if (!IsOwnCell(r, c))
                               continue;
                           const double s = stack[r][c][1];
                           const double th = theta[r][c][1];
                           const double dz = SoilOf(r, c).thickness[1];
                           grid[r][c] = evap ? s : th > 1e-4 ? s / (th * 1000 * dz) : 99999.0;
                       }
                   });
        if (tr.stack.index > 0)
            OutputStack(tr.stack.index, true, false);
        if (tr.snowStack.index > 0)
            OutputStack(tr.snowStack.index, true, false);
        for (const SoilGridEntry* e :
             {&tr.aquiferExchange, &tr.etSink, &tr.handedOn, &tr.decayed, &tr.pumpedSink})
            if (e->index > 0)
                OutputGrid(e->index, true, false);
        // The tracer's cell sums of all processes, combined on the first process with the water
        // of the storages, which only the first process holds. The baseflow's exact sums reach
        // the first process's records; the others hand over 0.
        tr.baseflowSums.Publish(tr.zones);
        MPIReduceZoneRecords(tr.zones.data(), soilZoneCount_, true);
        if (processNumber_ == 0)
            for (int j = 1; j <= soilZoneCount_; ++j)
            {
                ZoneRecord& R = tr.zones[static_cast<std::size_t>(j)];
                qbb[t][j] = R.secondWeightSum > 0 ? R.valueSum / R.secondWeightSum : 0.0;
                const double L = qbb[0][j], M = qii[0][j], N = qdd[0][j];
                const double all = qg[0][j];
                qg[t][j] = all > 0 ? (N * qdd[t][j] + L * qbb[t][j] + M * qii[t][j]) / all : 0.0;
                R.valueSum = qg[t][j];
                R.weightSum = R.secondWeightSum = 1;
            }
        if (tr.statistic)
            tr.statistic->StoreStep(d.year, d.month, d.day, d.hour, d.minute, 0);
    }
}
