// abflussmodellklasse: lakes on the grid. The set-up binds the lake grids the reservoirs work on
// (first process, at construction), counts and lists the lake cells of every process and hands
// the ponding water the reservoirs set at construction to the owners of the lake cells
// (InitLakeModel, every process). Every step the lake cells' values of all processes are
// gathered to the first process before the routing and the ponding water (with level 0 of every
// tracer's storage stack) is scattered back to the owners after it. From the end of the set-up on
// nothing here reads "lake_codes" beyond the band: the reservoirs read the routing's copy of its
// rows that hold lake cells, the exchanges and the copies of the tracers' level 0 the list of the
// lake cells, so that the first process may hold the grid over its band alone.
//
// Identity: the lake arithmetic runs on the first process on whole-grid rows in the bounding
// box's row order, and the exchange moves the owners' doubles unchanged, so the lakes give the
// same bits at any process count.

#include "routing/channel/abfluss.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/process/exchange.h"
#include "core/process/parallel.h"
#include "core/process/transport.h"

#include <algorithm>
#include <cstdint>

namespace
{
// The exchange reads its grids from pool entries: this one offers a tracer copy as entry 1.
class TracerCopyEntries : public PoolEntries
{
  public:
    explicit TracerCopyEntries(Grid values) : values_(values) {}
    PoolEntryView EntryView(int position) const override
    {
        PoolEntryView view;
        view.grid = position == 1 ? values_ : nullptr;
        return view;
    }

  private:
    Grid values_;
};

// The concentration of the ponding water (mm) that holds amount (mm x concentration); a cell
// without water has none (its amount stays with the cell, abflussmodellklasse::lakeResidues_).
double LakeConcentration(double amount, double pond)
{
    return pond > 0 ? amount / pond : 0.0;
}

std::string TracerStackName(int k)
{
    return "concstor_tracer_" + std::to_string(k) + "_unsatzon_model";
}
} // namespace

void abflussmodellklasse::BindLakeGrids()
{
    GridPool& pool = *pool_;
    LakeGrids g;
    g.codes = CopyLakeCodeRows(pool[RequireGrid("lake_codes")].grid);
    const int ponding = FindGrid("ponding_storage", false);
    g.ponding = pool[ponding > 0 ? ponding : RequireGrid("ponding_storage_top")].grid;
    g.maxPonding = pool[RequireGrid("max_ponding_storage")].grid;
    g.zones = pool[RequireGrid("zonegrid_soilmodel")].grid;
    g.elevation = pool[RequireGrid("[elevation_model]")].grid;
    RequireGrid("real_transpiration0");
    const int qDownExt = FindGrid("q_downext", false);
    const int baseflow = FindGrid("baseflow", false);
    g.qDownExt = qDownExt > 0 ? pool[qDownExt].grid : nullptr;
    g.baseflow = baseflow > 0 ? pool[baseflow].grid : nullptr;
    g.precOnLakes = precOnLakes_;
    AllocateEvaporationCopies();
    g.transpiration = transpirationOnLakes_;
    g.snowEvaporation = snowEvapOnLakes_;
    g.interceptionEvaporation = interceptionEvapOnLakes_;
    // The tracers' concentrations start at 0 on the copies: the concentrations of a lake read
    // from the state come with the routing's state section.
    AllocateTracerCopies(1, domain_.nrows);
    g.tracer.assign(static_cast<std::size_t>(lakeTracers_) + 1, nullptr);
    for (int k = 1; k <= lakeTracers_; ++k)
        g.tracer[static_cast<std::size_t>(k)] = tracerCopies_[static_cast<std::size_t>(k)];
    g.zoneRank = zones_.rank;
    g.maxZoneCode = zones_.maxCode;
    g.extents = rowExtents_;
    g.nrows = domain_.nrows;
    g.ncols = domain_.ncols;
    lakeGrids_ = g;
    // Before the reservoirs spread their lake over the ponding water.
    RecordStartPond(g.ponding);
}

Grid abflussmodellklasse::CopyLakeCodeRows(Grid codes)
{
    const std::size_t width = static_cast<std::size_t>(domain_.ncols) + 1;
    std::vector<int> rows;
    for (int r = 1; r <= domain_.nrows; ++r)
        for (int c = 1; c <= domain_.ncols; ++c)
            if (codes[r][c] != domain_.nodata)
            {
                rows.push_back(r);
                break;
            }
    lakeCodeBlock_.assign(rows.size() * width, 0.0);
    lakeCodeRows_.assign(static_cast<std::size_t>(domain_.nrows) + 1, nullptr);
    for (std::size_t i = 0; i < rows.size(); ++i)
    {
        double* row = lakeCodeBlock_.data() + i * width;
        std::copy(codes[rows[i]], codes[rows[i]] + width, row);
        lakeCodeRows_[static_cast<std::size_t>(rows[i])] = row;
    }
    return lakeCodeRows_.data();
}

// The soil's ponding water of the own lake cells as it started (read with its state: the pond
// before the earlier run's last routing), before any lake of this run spread over it; the first
// record stays.
void abflussmodellklasse::RecordStartPond(Grid pond)
{
    if (!startPond_.empty() || !pond)
        return;
    const int first = std::max(1, domain_.firstRow);
    const std::size_t cols = static_cast<std::size_t>(domain_.ncols) + 1;
    startPond_.assign(static_cast<std::size_t>(std::max(0, domain_.lastRow - first + 1)) * cols,
                      0.0);
    for (int r = first; r <= domain_.lastRow; ++r)
        for (int c = 1; c <= domain_.ncols; ++c)
            startPond_[static_cast<std::size_t>(r - first) * cols + static_cast<std::size_t>(c)] =
                pond[r][c];
}

// The real evapotranspiration, snow and interception evaporation of the lake cells reach the
// first process's copies with the lake exchange (the sub-models hold only their own rows there).
void abflussmodellklasse::AllocateEvaporationCopies()
{
    if (!transpirationOnLakes_)
        transpirationOnLakes_ = LakeCellGrid();
    if (FindGrid("snow_evaporation", false) > 0 && !snowEvapOnLakes_)
        snowEvapOnLakes_ = LakeCellGrid();
    if (FindGrid("interception_evaporation0", false) > 0 && !interceptionEvapOnLakes_)
        interceptionEvapOnLakes_ = LakeCellGrid();
}

// matrix() gives the grid zeroed, and its pages take memory only once written. It stays on
// 4 KiB pages throughout: under the 2 MiB page advice a single lake cell would fault in the
// 2 MiB around it (some 260 rows of a 1000-column grid).
Grid abflussmodellklasse::LakeCellGrid()
{
    const LargePageRowsWithin pages(*this, 1, 0);
    return matrix(1, domain_.nrows, domain_.ncols, domain_.nrows);
}

void abflussmodellklasse::AllocateTracerCopies(int first, int last)
{
    if (!tracerCopies_.empty())
        return;
    tracerCopyFirst_ = first;
    tracerCopyLast_ = last;
    tracerCopies_.assign(static_cast<std::size_t>(lakeTracers_) + 1, nullptr);
    for (int k = 1; k <= lakeTracers_; ++k)
    {
        Grid copy = matrix(first, last, domain_.ncols, domain_.nrows);
        ForEachRow(first, last,
                   [&](int r)
                   {
                       for (int c = 1; c <= domain_.ncols; ++c)
                           copy[r][c] = 0.0;
                   });
        tracerCopies_[static_cast<std::size_t>(k)] = copy;
    }
}

void abflussmodellklasse::InitLakeModel(bool interceptionFirst)
{
    interceptionFirst_ = interceptionFirst ? 1 : 0;
    if (lakeSetupSwitch_ < 1)
        return;
    if (ProcessNumber() != 0)
        ReadLakeSectionAgain("[lake_model]");
    if (lakesOn_ <= 0)
        return;
    lakeCells_.assign(static_cast<std::size_t>(ProcessCount()) + 1, 0);
    lakeCodesEntry_ = FindGrid("lake_codes", false);
    if (lakeCodesEntry_ <= 0)
    {
        lakeCodesEntry_ = 0;
        return;
    }
    FindLakeEntries();
    RecordStartPond((*pool_)[pondingEntry_].grid);
    BindPartitionGrids();
    CountLakeCells();
    lakeCellList_ = ListMaskedCells(GetPartition(), (*pool_)[lakeCodesEntry_].grid);
    AllocateTracerCopies(std::max(1, domain_.firstRow), domain_.lastRow);
    const int rows = domain_.lastRow - std::max(1, domain_.firstRow) + 1;
    lakeResidues_.assign(static_cast<std::size_t>(lakeTracers_ + 1) *
                             static_cast<std::size_t>(std::max(0, rows)) *
                             (static_cast<std::size_t>(domain_.ncols) + 1),
                         0.0);
    // The ponding water the reservoirs set at construction reaches the owners of the cells.
    ScatterLakeWater(true);
}

void abflussmodellklasse::FindLakeEntries()
{
    pondingEntry_ = RequireGrid("ponding_storage");
    transpirationEntry_ = RequireGrid("real_transpiration0");
    qDownExtEntry_ = std::max(0, FindGrid("q_downext", false));
    baseflowEntry_ = std::max(0, FindGrid("baseflow", false));
    snowEvapEntry_ = std::max(0, FindGrid("snow_evaporation", false));
    interceptionEvapEntry_ = std::max(0, FindGrid("interception_evaporation0", false));
    waterInputEntry_ =
        interceptionFirst_
            ? RequireOneOf3Grids("snowcover_outflow", "throughfall0", "precipitation")
            : RequireOneOf3Grids("throughfall0", "snowcover_outflow", "precipitation");
    tracerStackEntries_.assign(static_cast<std::size_t>(lakeTracers_) + 1, 0);
    for (int k = 1; k <= lakeTracers_; ++k)
        tracerStackEntries_[static_cast<std::size_t>(k)] = RequireGrid(TracerStackName(k));
}

void abflussmodellklasse::CountLakeCells()
{
    const Grid mask = (*pool_)[lakeCodesEntry_].grid;
    const Grid owners = OwnerGrid();
    const int self = ProcessNumber();
    const double nodata = domain_.nodata;
    const int first = std::max(1, domain_.firstRow);
    const int last = domain_.lastRow;
    std::vector<std::int64_t> perRow(static_cast<std::size_t>(std::max(0, last - first + 1)), 0);
    ForEachRow(first, last,
               [&](int r)
               {
                   const RowExtent& e = rowExtents_[r];
                   std::int64_t n = 0;
                   for (int c = e.first; e.first > 0 && c <= e.last; ++c)
                       if (zoneGrid_[r][c] != nodata &&
                           (!owners || static_cast<int>(owners[r][c]) == self) &&
                           mask[r][c] > nodata)
                           ++n;
                   perRow[static_cast<std::size_t>(r - first)] = n;
               });
    // Counts are whole numbers far below 2^53: summed exactly as doubles.
    std::vector<double> counts(static_cast<std::size_t>(ProcessCount()), 0.0);
    for (std::int64_t n : perRow)
        counts[static_cast<std::size_t>(self)] += static_cast<double>(n);
    if (ProcessCount() > 1)
    {
        transport::ReduceSum(counts.data(), counts.size(), 0);
        transport::Broadcast(counts.data(), counts.size() * sizeof(double), 0);
    }
    for (int r = 0; r < ProcessCount(); ++r)
    {
        lakeCells_[static_cast<std::size_t>(r)] =
            static_cast<std::int64_t>(counts[static_cast<std::size_t>(r)]);
        if (log_)
            *log_ << "DEBUG: lakeCellsPerMPIRank[" << r << "] "
                  << lakeCells_[static_cast<std::size_t>(r)] << kEndEntry;
    }
}

std::vector<int> abflussmodellklasse::RoutedLakeCodes()
{
    std::vector<int> codes;
    if (ProcessNumber() == 0 && flowControl_ > 0 && LakeExchangeOn())
    {
        std::vector<SP_class*> list;
        CollectReservoirs(list);
        for (const SP_class* sp : list)
            if (sp->IsLake())
                codes.push_back(sp->Code());
    }
    if (ProcessCount() > 1)
    {
        std::int64_t n = static_cast<std::int64_t>(codes.size());
        transport::Broadcast(&n, sizeof n, 0);
        codes.resize(static_cast<std::size_t>(n));
        if (n > 0)
            transport::Broadcast(codes.data(), codes.size() * sizeof(int), 0);
    }
    return codes;
}

void abflussmodellklasse::CheckLakeCodesRouted(const std::vector<int>& codes)
{
    // A cell whose lake code no reservoir has would be handled as a lake cell by the soil model
    // (its terrain lowered by the bowl, its soil saturated) while no lake ever takes its water:
    // the lake would grow by cells that belong to none. Counted on process 0, which holds both
    // grids whole during the set-up; every process fails together.
    long found[4] = {0, 0, 0, 0}; // count, row, column and code of the first
    if (ProcessNumber() == 0 && lakesOn_ > 0 && lakeCodesEntry_ > 0 && flowControl_ > 0 &&
        LakeExchangeOn())
    {
        const Grid lakes = (*pool_)[lakeCodesEntry_].grid;
        const double nodata = domain_.nodata;
        for (int r = 1; r <= domain_.nrows; ++r)
            for (int c = 1; c <= domain_.ncols; ++c)
            {
                const double v = lakes[r][c];
                if (zoneGrid_[r][c] == nodata || v == nodata || v <= kNodata)
                    continue;
                if (std::find(codes.begin(), codes.end(), static_cast<int>(v)) != codes.end())
                    continue;
                if (found[0]++ == 0)
                {
                    found[1] = r;
                    found[2] = c;
                    found[3] = static_cast<long>(v);
                }
            }
    }
    if (ProcessCount() > 1)
        transport::Broadcast(found, sizeof found, 0);
    if (found[0] == 0)
        return;
    std::string lakes;
    for (int code : codes)
        lakes += (lakes.empty() ? "" : ", ") + std::to_string(code);
    const std::optional<std::string>& file = (*pool_)[lakeCodesEntry_].fileName;
    Fatal(errc::LakeCodeWithoutReservoir,
          "the lake_codes grid " + file.value_or(std::string()) + " holds the code " +
              std::to_string(found[3]) + " in row " + std::to_string(found[1]) + ", column " +
              std::to_string(found[2]) + " (" + std::to_string(found[0]) +
              " basin cells hold codes of no lake), which no reservoir of [routing_model] has "
              "(its lakes: " +
              (lakes.empty() ? std::string("none") : lakes) +
              "): a lake code is the code of the reservoir (\"SP <code>\") whose lake the cell "
              "is");
}

void abflussmodellklasse::CopyTracerLevel0(bool intoCopy)
{
    if (lakeTracers_ <= 0)
        return;
    // The soil's ponding water at the time of the copy: the pond the gathered amounts lie in,
    // and after the scatter the pond the lake's level left.
    const Grid pond = (*pool_)[pondingEntry_].grid;
    for (int k = 1; k <= lakeTracers_; ++k)
    {
        const Stack stack = (*pool_)[tracerStackEntries_[static_cast<std::size_t>(k)]].stack;
        const Grid copy = tracerCopies_[static_cast<std::size_t>(k)];
        if (!stack || !copy)
            continue;
        const bool amount = levelZeroAmount_[static_cast<std::size_t>(k)] != 0;
        ForOwnLakeCells(
            [&](int r, int c)
            {
                if (!amount)
                {
                    if (intoCopy)
                        copy[r][c] = stack[r][c][0];
                    else
                        stack[r][c][0] = copy[r][c];
                }
                else if (intoCopy)
                {
                    copy[r][c] = LakeConcentration(stack[r][c][0], pond[r][c]);
                    *LakeResidue(k, r, c) = pond[r][c] > 0 ? 0.0 : stack[r][c][0];
                }
                else
                    stack[r][c][0] = copy[r][c] * std::max(0.0, pond[r][c]) + *LakeResidue(k, r, c);
            });
    }
}

void abflussmodellklasse::GatherLakeCells()
{
    const std::int64_t* counts = lakeCells_.data();
    MPIGatherMaskedCells(*this, pondingEntry_, lakeCellList_, counts);
    MPIGatherMaskedCells(*this, transpirationEntry_, lakeCellList_, counts,
                         ProcessNumber() == 0 ? transpirationOnLakes_ : nullptr);
    if (qDownExtEntry_ > 0)
        MPIGatherMaskedCells(*this, qDownExtEntry_, lakeCellList_, counts);
    if (baseflowEntry_ > 0)
        MPIGatherMaskedCells(*this, baseflowEntry_, lakeCellList_, counts);
    MPIGatherMaskedCells(*this, waterInputEntry_, lakeCellList_, counts,
                         ProcessNumber() == 0 ? precOnLakes_ : nullptr);
    if (snowEvapEntry_ > 0)
        MPIGatherMaskedCells(*this, snowEvapEntry_, lakeCellList_, counts,
                             ProcessNumber() == 0 ? snowEvapOnLakes_ : nullptr);
    if (interceptionEvapEntry_ > 0)
        MPIGatherMaskedCells(*this, interceptionEvapEntry_, lakeCellList_, counts,
                             ProcessNumber() == 0 ? interceptionEvapOnLakes_ : nullptr);
    CopyTracerLevel0(true);
    for (int k = 1; k <= lakeTracers_; ++k)
    {
        const TracerCopyEntries entries(tracerCopies_[static_cast<std::size_t>(k)]);
        MPIGatherMaskedCells(GetPartition(), &entries, log_, 1, lakeCellList_, counts);
    }
}

void abflussmodellklasse::ScatterLakeWater(bool atStart)
{
    const std::int64_t* counts = lakeCells_.data();
    MPIScatterMaskedCells(*this, pondingEntry_, lakeCellList_, counts);
    for (int k = 1; k <= lakeTracers_; ++k)
    {
        const TracerCopyEntries entries(tracerCopies_[static_cast<std::size_t>(k)]);
        MPIScatterMaskedCells(GetPartition(), &entries, log_, 1, lakeCellList_, counts);
    }
    if (atStart)
        KeepAmountsOfDryCells();
    CopyTracerLevel0(false);
}

// At the start no gather has taken the residues yet. The soil's state holds the ponding water and
// level 0 from before the earlier run's last routing, whose gather took the residues from them:
// a lake cell whose pond started dry keeps the amount its level 0 holds (the tracer its pond left
// behind), one whose pond started wet gave it to the lake, whose restored concentration holds it.
// At a cold start level 0 is 0.
void abflussmodellklasse::KeepAmountsOfDryCells()
{
    for (int k = 1; k <= lakeTracers_; ++k)
    {
        const Stack stack = (*pool_)[tracerStackEntries_[static_cast<std::size_t>(k)]].stack;
        if (!stack || levelZeroAmount_[static_cast<std::size_t>(k)] == 0)
            continue;
        ForOwnLakeCells([&](int r, int c)
                        { *LakeResidue(k, r, c) = StartPond(r, c) > 0 ? 0.0 : stack[r][c][0]; });
    }
}
