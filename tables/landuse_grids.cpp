// Land-use parameter grids: set-up at the model start date and the day-end update.

#include "tables/landuse_grids.h"

#include "core/calendar/calendar.h"
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/model/gridpool.h"
#include "core/process/exchange.h"
#include "core/process/parallel.h"
#include "core/process/transport.h"
#include "tables/landuse.h"
#include "tables/multilayer.h"

#include <algorithm>
#include <atomic>
#include <iomanip>
#include <memory>

// Sets and refreshes the per-layer grids of land-use parameters for the cells each process owns.
// Generate scans the table, registers the grids in the model's pool, fills them for the start date
// and exchanges the halo rows. Update runs per step: it gathers temperatures for dynamic phenology
// and, in the step that ends at midnight, closes the temperature day, runs the phenology,
// evaluates the table again and exchanges the halos. A layer cell holds a 1-based table position.
// The table, the layer grids and the log are kept by pointer after Generate, so they must outlive
// the use of this object.
const std::array<const char*, LanduseParameterGrids::kParameterCount>
    LanduseParameterGrids::kBaseNames = {"root_depth",
                                         "vegetation_coverage_degree",
                                         "leaf_area_index",
                                         "SurfaceCanopyResistance",
                                         "SurfaceIntercepResistance",
                                         "RoughnessLength",
                                         "VegetationStart",
                                         "VegetationStop",
                                         "VegetationDuration"};

namespace
{
// useInternalParameters bits: which grid the table writes for a land use.
constexpr int kFlagZ0 = 128;
constexpr int kFlagRootDepth = 64;
constexpr int kFlagVcf = 32;
constexpr int kFlagLai = 16;
constexpr int kFlagRsInterception = 8;
constexpr int kFlagRsc = 4;
constexpr int kFlagRsEvaporation = 2;
constexpr int kFlagAlbedo = 1;

// ScanTable and Generate share this test, so a land use that causes the phenology grids to be
// registered is also one that is handed their addresses.
bool IsDynamic(int method)
{
    return method >= 3 && method <= 6;
}
// Method 5 is dynamic but has no start phase: FillLayer does not start its sums, and neither
// ScanTable nor EndStartPhases touches its flag.
bool HasStartPhase(int method)
{
    return method == 3 || method == 4 || method == 6;
}

// The land-use position of a layer cell, or 0 when it holds none (nodata, an empty layer).
int PositionOf(double value, int count)
{
    // The range is tested before the cast, so NaN and huge values give 0 instead of an undefined
    // conversion. A fraction is cut: with 5 land uses, 3.7 gives 3 and 5.5 gives 0. The result 0
    // is free to mean none because table entry 0 is the table-wide head, not a land use.
    return value >= 1 && value <= count ? static_cast<int>(value) : 0;
}
} // namespace

// Every process, the first included, holds its band and one halo row each side: a cell outside
// it is never valued here (only own cells are computed, the halo comes by exchange), and the
// readers of other rows (the gathered output copies, the vegetation-period output) test for a
// missing row.
int LanduseParameterGrids::HeldFirst() const
{
    // Clamped at the model's edge, where there is no neighbour: a process with rows 11 to 20 of 20
    // holds rows 10 to 20, one with rows 1 to 10 holds rows 1 to 11.
    return std::max(1, owner_.Domain().firstRow - 1);
}

int LanduseParameterGrids::HeldLast() const
{
    const ModelDomain& d = owner_.Domain();
    return std::min(d.nrows, d.lastRow + 1);
}

// Built anew on each call from the model's current domain and grids. It carries grid handles, not
// copies of the cells, so writes through the pool show up in it.
OwnCells LanduseParameterGrids::Cells() const
{
    const ModelDomain& d = owner_.Domain();
    OwnCells cells;
    cells.firstRow = d.firstRow;
    cells.lastRow = d.lastRow;
    cells.ncols = d.ncols;
    cells.extents = owner_.RowExtents();
    cells.zone = (*owner_.Pool())[1].grid;
    cells.owner = owner_.OwnerGrid();
    cells.nodata = d.nodata;
    cells.process = owner_.ProcessNumber();
    return cells;
}

// A full pool is signalled by a position of its own, which must not be used as an entry. Nothing
// here reserves the position found, so the callers register their grid under it before they ask
// for another.
int LanduseParameterGrids::FreeEntry(DiagnosticsLog& log) const
{
    const int position = owner_.Pool()->FirstFreeEntry();
    if (position == GridPool::kFullPosition)
        Fail(log, errc::NoFreeGrid,
             "no free grid found in memory (at position " +
                 std::to_string(GridPool::kFullPosition) + ")\n");
    return position;
}

// The grid has memory for the held rows alone but is indexed with the model's row numbers.
// OwnedGrid keeps the memory until Release hands it over to madeGrids_, the list that Release() of
// this class frees.
Grid LanduseParameterGrids::MakeGrid()
{
    const ModelDomain& d = owner_.Domain();
    OwnedGrid grid(owner_);
    grid.Allocate(HeldFirst(), HeldLast(), d.ncols, d.nrows);
    madeGrids_.push_back(grid.Release());
    return madeGrids_.back();
}

// The rows are passed in because the two uses differ: the stack of daily temperatures covers the
// held rows, the fix-point stack covers rows 1 to nrows.
Stack LanduseParameterGrids::MakeStack(int first, int last, int levels)
{
    const ModelDomain& d = owner_.Domain();
    OwnedStack stack(owner_);
    stack.Allocate(first, last, d.ncols, levels, d.nrows);
    madeStacks_.push_back(stack.Release());
    return madeStacks_.back();
}

// A grid already in the pool, for instance one read from a file, is taken as it is: its values
// stay, the stack and write code passed here are ignored, and it is not entered in madeGrids_. The
// position is set in both cases, so that the caller can exchange or look up the entry later.
Grid LanduseParameterGrids::FindOrRegister(DiagnosticsLog& log, const std::string& identifier,
                                           int& position, int writeCode, Stack stack, int levels)
{
    position = owner_.FindGrid(identifier, false);
    if (position > 0)
        return (*owner_.Pool())[position].grid;
    position = FreeEntry(log);
    const Grid grid = MakeGrid();
    owner_.RegisterGrid(position, identifier, grid, stack, levels, identifier, writeCode,
                        HeldFirst(), HeldLast());
    return grid;
}

// Frees what MakeGrid and MakeStack recorded and nothing else. Grids that were found in the pool
// or belong to other parts of the model, such as the albedo, merely lose their handle here.
void LanduseParameterGrids::Release()
{
    for (Grid g : madeGrids_)
        owner_.FreeMatrix(g, 0, 0, 0);
    for (Stack s : madeStacks_)
        owner_.FreeMatrix3D(s, 0, 0);
    madeGrids_.clear();
    madeStacks_.clear();
    for (auto& v : grids_)
        v.clear();
    for (auto& v : positions_)
        v.clear();
    phenology_ = PhenologyGrids();
    albedo_ = nullptr;
    evaporationResistance_ = nullptr;
    layerCount_ = 0;
    // ScanTable raises these two flags but does not lower them, so a second Generate with a table
    // without dynamic land uses depends on this reset.
    dynamicPhenologyUsed_ = false;
    multipleStartTimesUsed_ = false;
}

// --- set-up ------------------------------------------------------------------------------------

void LanduseParameterGrids::Generate(DiagnosticsLog& log, std::vector<LanduseEntry>& table,
                                     const LanduseLayerGrids& layers, const ModelDate& start,
                                     const std::array<int, 13>& monthDays)
{
    // Done before the layer count is looked at, so a call without layers leaves the object empty
    // instead of holding the grids of an earlier set-up.
    Release();
    const int n = layers.LayerCount();
    if (n < 1)
        return;
    log_ = &log;
    table_ = &table;
    layers_ = &layers;
    monthDays_ = monthDays;
    start_ = start;
    parametersDay_ = ModelDate{0, 0, start.day, start.month, start.year};

    // One slot more than there are layers, so that the layer number 1 to n is the index; slot 0
    // stays null.
    for (auto& v : grids_)
        v.assign(static_cast<std::size_t>(n) + 1, nullptr);
    for (auto& v : positions_)
        v.assign(static_cast<std::size_t>(n) + 1, 0);
    // Has to come first: it decides which phenology grids are registered at all, and its largest
    // fix-point count sets the depth of the MultipleStartTimes stacks.
    ScanTable(table);
    if (dynamicPhenologyUsed_)
    {
        const auto layersPlusOne = static_cast<std::size_t>(n) + 1;
        phenology_.sumOfForcingUnits.assign(layersPlusOne, nullptr);
        phenology_.phenoStart.assign(layersPlusOne, nullptr);
        phenology_.sumOfChillingUnits.assign(layersPlusOne, nullptr);
        phenology_.fStar.assign(layersPlusOne, nullptr);
        if (multipleStartTimesUsed_)
            phenology_.multipleStartTimes.assign(layersPlusOne, nullptr);
    }
    RegisterShared(log);
    layerCount_ = n;
    for (int k = 1; k <= n; ++k)
    {
        RegisterLayer(log, k);
        // The entries get the addresses of the per-layer arrays, not of single grids, so one pass
        // at layer 1 serves all layers: slots 2 to n are filled in the same arrays as their layers
        // are registered. This requires that the arrays, sized above, are not resized afterwards.
        // It comes before FillLayer, whose parameter queries go to these entries.
        if (k == 1 && dynamicPhenologyUsed_)
            for (std::size_t i = 1; i < table.size(); ++i)
            {
                LanduseEntry& e = table[i];
                if (!IsDynamic(e.GetMethod()))
                    continue;
                e.SetMultipleStartTimes(
                    multipleStartTimesUsed_ ? phenology_.multipleStartTimes.data() : nullptr,
                    phenology_.maxFixPoints);
                e.SetPhenoStart(phenology_.phenoStart.data());
                e.SetFStarForcingThreshold(phenology_.fStar.data());
                e.SetSumOfForcingUnits(phenology_.sumOfForcingUnits.data());
            }
        // FillLayer also visits the halo rows, but writes nodata to cells that another process
        // owns. The exchange must follow it to put the neighbour's values there.
        FillLayer(log, k);
        ExchangeLayer(k);
    }
}

// Largest fix-point count, which methods occur, and the start phase of dynamic land uses.
void LanduseParameterGrids::ScanTable(std::vector<LanduseEntry>& table)
{
    int feb = 28;
    const int startDay =
        LanduseEntry::DayOfYear(static_cast<int>(start_.day), static_cast<int>(start_.month),
                                static_cast<int>(start_.year), feb);
    phenology_.maxFixPoints = 0;
    for (std::size_t i = 1; i < table.size(); ++i)
    {
        LanduseEntry& e = table[i];
        // Taken over all entries, so that one stack depth fits every cell. Cells of land uses with
        // fewer fix points get nodata in the surplus levels.
        phenology_.maxFixPoints = std::max(phenology_.maxFixPoints, e.GetFixPointCount());
        if (IsDynamic(e.GetMethod()))
            dynamicPhenologyUsed_ = true;
        if (e.GetMethod() == 5 || e.GetMethod() == 6)
            multipleStartTimesUsed_ = true;
        if (!HasStartPhase(e.GetMethod()))
            continue;
        e.SetStartPhase(true);
        // A start after the latest start day needs a default start of the phenology, the
        // difference of two days of the year. With a latest start day of 150 and day 110 for the
        // fix point after the dynamic one, a run starting on day 200 gets 40; one starting on day
        // 100 keeps the entry's default.
        if (startDay > e.GetMaxStartJDforDP1())
            e.SetDefaultPhenoStart(e.GetMaxStartJDforDP1() -
                                   e.GetJulDay(e.GetDynamicFixPoint() + 1));
    }
}

// "albedo", "SurfaceEvaporationResistance" and the three shared grids of dynamic phenology.
void LanduseParameterGrids::RegisterShared(DiagnosticsLog& log)
{
    albedoPosition_ = owner_.FindGrid("albedo", false);
    // Unlike the other grids registered here, the albedo is not created when it is missing, so the
    // set-up stops.
    if (albedoPosition_ == 0)
        Fail(log, errc::NoFreeGrid,
             "Albedo Grid not found for use within Landuse-Table.\n This grid must be read in as "
             "standard or variable grid (there, it can be created automatically)");
    albedo_ = (*owner_.Pool())[albedoPosition_].grid;
    evaporationResistance_ =
        FindOrRegister(log, "SurfaceEvaporationResistance", evaporationPosition_);
    if (!dynamicPhenologyUsed_)
        return;
    phenology_.temperatureAvg = FindOrRegister(log, "TemperatureAVG", temperatureAvgPosition_);
    // The position is needed just to make the call; later code reaches this grid through
    // phenology_.
    int leafFallPosition = 0;
    phenology_.startDayOfLeaveFall = FindOrRegister(log, "StartDayOfLeaveFall", leafFallPosition);

    const ModelDomain& d = owner_.Domain();
    const Grid zone = (*owner_.Pool())[1].grid;
    // FindOrRegister is not enough for this grid, because it needs a stack of daily values next to
    // the mean. Three cases follow: found with its stack, which goes on being used; found without
    // one; and not found, where grid and stack are both made and started at 0.
    movAvgPosition_ = owner_.FindGrid("TemperatureMOVAVG7", false);
    GridPool& pool = *owner_.Pool();
    Stack stack = movAvgPosition_ > 0 ? pool[movAvgPosition_].stack : nullptr;
    if (movAvgPosition_ > 0)
        phenology_.temperatureMovAvg7 = pool[movAvgPosition_].grid;
    else
    {
        stack = MakeStack(HeldFirst(), HeldLast(), 7);
        movAvgPosition_ = FreeEntry(log);
        phenology_.temperatureMovAvg7 = MakeGrid();
        // The write code is copied from the entry of TemperatureAVG, which therefore has to be
        // registered before this point.
        owner_.RegisterGrid(movAvgPosition_, "TemperatureMOVAVG7", phenology_.temperatureMovAvg7,
                            stack, 7, "TemperatureMOVAVG7", pool[temperatureAvgPosition_].digit1,
                            HeldFirst(), HeldLast());
        for (int r = HeldFirst(); r <= HeldLast(); ++r)
            for (int c = 1; c <= d.ncols; ++c)
            {
                // Cells of the zone start at 0, the others keep nodata in the mean and in all
                // eight levels. The level index runs from 0 to 7, so level 0 is set as well and no
                // value is left undefined.
                const double v = zone[r][c] != d.nodata ? 0 : d.nodata;
                phenology_.temperatureMovAvg7[r][c] = v;
                for (int l = 0; l <= 7; ++l)
                    stack[r][c][l] = v;
            }
    }
    if (!stack)
    {
        // A grid read from a file has no stack of daily means: the mean starts afresh.
        stack = MakeStack(HeldFirst(), HeldLast(), 7);
        // The daily values alone are reset here; the mean read with the grid stays as it was read.
        for (int r = HeldFirst(); r <= HeldLast(); ++r)
            for (int c = 1; c <= d.ncols; ++c)
                for (int l = 0; l <= 7; ++l)
                    stack[r][c][l] = zone[r][c] != d.nodata ? 0 : d.nodata;
    }
    // Kept here because a stack made for a grid that was already in the pool is not attached to
    // its pool entry; phenology_ is then the way to reach it.
    phenology_.movAvgStack = stack;
}

// Must run before FillLayer of the same layer, which takes its grids from grids_ and phenology_.
// The layer number is appended to the base name, so layer 2 has "root_depth2".
void LanduseParameterGrids::RegisterLayer(DiagnosticsLog& log, int k)
{
    const auto uk = static_cast<std::size_t>(k);
    const std::string number = std::to_string(k);
    for (int p = 0; p < kParameterCount; ++p)
        grids_[static_cast<std::size_t>(p)][uk] =
            FindOrRegister(log, kBaseNames[static_cast<std::size_t>(p)] + number,
                           positions_[static_cast<std::size_t>(p)][uk]);
    if (!dynamicPhenologyUsed_)
        return;
    // One throwaway variable serves all phenology grids, since ExchangeLayer needs the positions
    // of the parameter grids but not of these.
    int position = 0;
    phenology_.sumOfForcingUnits[uk] = FindOrRegister(log, "SumOfForcingUnits" + number, position);
    phenology_.phenoStart[uk] = FindOrRegister(log, "Pheno_start" + number, position);
    phenology_.sumOfChillingUnits[uk] =
        FindOrRegister(log, "SumOfChillingUnits" + number, position);
    phenology_.fStar[uk] = FindOrRegister(log, "FStar_ForcingThreshold" + number, position);
    if (!multipleStartTimesUsed_)
        return;
    const std::string identifier = "MultipleStartTimes" + number;
    const int levels = phenology_.maxFixPoints;
    // Found and usable are separate questions: an entry may exist without a stack, so the stack
    // decides whether new fix points are made and the position decides whether an entry is
    // registered.
    const int found = owner_.FindGrid(identifier, false);
    Stack stack = found > 0 ? (*owner_.Pool())[found].stack : nullptr;
    if (!stack)
    {
        // Registered here, or read as a plain grid without the cell's fix points: made afresh.
        stack = MakeStack(1, owner_.Domain().nrows, levels);
        // Filled before it is registered, so the pool entry does not point to unset fix points.
        FillMultipleStartTimes(stack, k);
        // With no such entry FindOrRegister makes a plain grid and ties the new stack to it. An
        // entry that was found without a stack is left alone, and the new stack is reached through
        // phenology_.multipleStartTimes.
        if (found == 0)
            FindOrRegister(log, identifier, position, 3, stack, levels);
    }
    phenology_.multipleStartTimes[uk] = stack;
}

// The cell's own fix-point days from the land use's days, shifted for the cell's altitude.
void LanduseParameterGrids::FillMultipleStartTimes(Stack stack, int k)
{
    const ModelDomain& d = owner_.Domain();
    const std::vector<LanduseEntry>& table = *table_;
    const int count = static_cast<int>(table.size()) - 1;
    const Grid zone = (*owner_.Pool())[1].grid;
    const Grid elevation = (*owner_.Pool())[2].grid;
    const Grid layer = layers_->Layer(k);
    const Grid owner = owner_.OwnerGrid();
    const int me = owner_.ProcessNumber();
    const int first = HeldFirst();
    const int last = HeldLast();
    const int maxFixPoints = phenology_.maxFixPoints;
    // The day of the year in the start date's own year, as the parameter queries count it.
    int feb = 28;
    const int d0 =
        LanduseEntry::DayOfYear(static_cast<int>(start_.day), static_cast<int>(start_.month),
                                static_cast<int>(start_.year), feb);
    ForEachRow(
        1, d.nrows,
        [&](int r)
        {
            for (int c = 1; c <= d.ncols; ++c)
            {
                // The levels of one cell: 1 to maxFixPoints hold the days of the fix points, level
                // 0 holds the forcing threshold of the latest fix point already passed, or 0 if
                // there is none.
                double* L = stack[r][c];
                // This stack spans all rows of the model, but the zone and layer grids are read at
                // held rows alone. The test therefore has to stand first in both expressions
                // below, where it keeps the other operands from being evaluated.
                const bool held = r >= first && r <= last;
                const int p = held ? PositionOf(layer[r][c], count) : 0;
                if (!held || zone[r][c] == d.nodata || p == 0 || (owner && owner[r][c] != me))
                {
                    for (int m = 1; m <= maxFixPoints; ++m)
                        L[m] = d.nodata;
                    continue;
                }
                const LanduseEntry& e = table[static_cast<std::size_t>(p)];
                L[0] = 0;
                for (int m = 1; m <= maxFixPoints; ++m)
                {
                    if (m > e.GetFixPointCount())
                    {
                        L[m] = d.nodata;
                        continue;
                    }
                    const int day = e.GetJulDay(m);
                    const double threshold = e.GetForcingThresholdAt(m);
                    // The day is shifted by the height above 400 times the altitude factor, cut
                    // towards zero: at height 650 and factor 0.04, day 120 becomes 130; at height
                    // 437 the shift of 1.48 counts as 1. For method 5 a fix point with a threshold
                    // of 0 or more that lies after the start day gets -1 instead of a date: with
                    // start day 100, day 120 gives -1, while day 90 keeps its shifted date.
                    if (e.GetMethod() != 5 || threshold < 0 || d0 >= day)
                        L[m] = day + static_cast<int>((elevation[r][c] - 400) * e.GetAltDepAt(m));
                    else
                        L[m] = -1;
                    // As m rises, a later fix point overwrites an earlier one. With start day 100
                    // and thresholds 40 on day 60, 90 on day 95 and 150 on day 130, level 0 ends
                    // as 90. The comparison uses the table's day, not the day shifted for
                    // altitude.
                    if (e.GetMethod() == 5 && d0 >= day && threshold > 0)
                        L[0] = threshold;
                }
            }
        });
}

// The grids of one layer k that FillLayer sets, with the layer-1 grids of evaporation
// resistance and albedo, and the dynamic-phenology grids when dp.
struct LayerCells
{
    int k = 1;
    bool dp = false;
    Grid root, vcf, lai, rsc, rsi, z0, vStart, vStop, vDuration;
    // Null unless dp is set, so code that uses these four must test dp first.
    Grid forcing, pheno, chilling, fStar;
    Grid evaporation, albedo;
};

namespace
{

// A cell without a land use of the table (or not this process's): nodata in every grid, the
// albedo only at valid cells.
void ClearLayerCell(const LayerCells& g, int r, int c, bool valid, double nodata)
{
    g.root[r][c] = g.lai[r][c] = g.vcf[r][c] = g.rsc[r][c] = g.rsi[r][c] = nodata;
    // Evaporation resistance and albedo exist once for all layers. Without the test for layer 1,
    // an empty cell in a deeper layer would wipe out the value that layer 1 has just set.
    if (g.k == 1)
        g.evaporation[r][c] = nodata;
    // Here valid means an own cell of the zone that has no land use. At other cells the albedo,
    // which this class did not make, keeps the value it had.
    if (g.k == 1 && valid)
        g.albedo[r][c] = nodata;
    g.z0[r][c] = g.vStart[r][c] = g.vStop[r][c] = g.vDuration[r][c] = nodata;
    if (g.dp)
        g.forcing[r][c] = g.pheno[r][c] = g.chilling[r][c] = g.fStar[r][c] = nodata;
}

// The dynamic-phenology sums of a cell of an entry with a start phase, started where they are
// missing. Returns true when the cell's chilling sum is already running, which ends the
// entry's start phase.
bool StartPhenologyCell(const LayerCells& g, const LanduseEntry& e, int r, int c)
{
    bool ends = false;
    // In these four grids a negative value counts as not started. Values of 0 and above, such as
    // those of a saved state, are kept.
    if (g.forcing[r][c] < 0)
        g.forcing[r][c] = 0;
    if (g.pheno[r][c] < 0)
        g.pheno[r][c] = e.GetDefaultPhenoStart();
    // The chilling sum alone decides about the start phase. A cell with a forcing sum of 35 and a
    // negative chilling sum keeps the 35, starts its chilling at 0 and does not end the phase.
    if (g.chilling[r][c] < 0)
        g.chilling[r][c] = 0;
    else
        ends = true;
    if (g.fStar[r][c] < 0)
        g.fStar[r][c] = e.GetFStar();
    return ends;
}

// The parameters of entry e at the start date (day, month, year; d its day of the year) for the
// cell (r, c) at elevation h, where the entry takes its own values, then limited to their
// ranges.
void FillLayerCell(DiagnosticsLog& log, const LayerCells& g, const LanduseEntry& e, int r, int c,
                   double h, const int date[4])
{
    const int day = date[0], month = date[1], year = date[2], d = date[3];
    const int k = g.k;
    // Where the land use does not take a parameter from the table, the grid keeps the value it
    // already holds. This goes for each flag tested below.
    if (k == 1 && e.TestUseInternalParameters(kFlagAlbedo))
        g.albedo[r][c] = e.GetAlbedo(log, day, month, year, 1, h, r, c);
    if (k == 1 && e.TestUseInternalParameters(kFlagRsEvaporation))
        g.evaporation[r][c] = e.GetRsEvaporation(log, day, month, year, 1, h, r, c);
    if (e.TestUseInternalParameters(kFlagRootDepth))
        g.root[r][c] = e.GetRootDepth(log, day, month, year, k, h, r, c);
    if (e.TestUseInternalParameters(kFlagLai))
        g.lai[r][c] = e.GetLAI(log, day, month, year, k, h, r, c);
    if (e.TestUseInternalParameters(kFlagVcf))
        g.vcf[r][c] = e.GetVCF(log, day, month, year, k, h, r, c);
    if (e.TestUseInternalParameters(kFlagRsc))
        g.rsc[r][c] = e.GetRsc(log, day, month, year, k, h, r, c);
    if (e.TestUseInternalParameters(kFlagRsInterception))
        g.rsi[r][c] = e.GetRsInterception(log, day, month, year, k, h, r, c);
    if (e.TestUseInternalParameters(kFlagZ0))
        g.z0[r][c] = e.GetZ0(log, day, month, year, k, h, r, c);
    // A start day that is already positive, for instance from a grid read in, is kept.
    if (g.vStart[r][c] <= 0)
        g.vStart[r][c] = e.GetVegetationStartForBalanceByDay(log, d, k, r, c, h);
    // Duration 0 and stop -1 describe a period that has not ended; CountVegetationDuration counts
    // as long as the stop is not positive.
    g.vDuration[r][c] = 0;
    g.vStop[r][c] = -1;
    // The limits apply to whatever the grids now hold, including values that did not come from the
    // table: a root depth of 0 becomes 0.01 and a coverage of 1.3 becomes 1. The albedo is not
    // limited.
    g.root[r][c] = std::max(g.root[r][c], 0.01);
    g.vcf[r][c] = std::clamp(g.vcf[r][c], 0.0, 1.0);
    g.lai[r][c] = std::max(g.lai[r][c], 0.0);
    g.rsc[r][c] = std::max(g.rsc[r][c], 0.0);
    g.rsi[r][c] = std::max(g.rsi[r][c], 0.0);
    if (k == 1)
        g.evaporation[r][c] = std::max(g.evaporation[r][c], 0.0);
    if (g.z0[r][c] < 0.01)
        g.z0[r][c] = 0.01;
}
} // namespace

// Works out each held cell from its land use's entry at the start date. RegisterLayer must have
// set the grids of layer k. With dynamic phenology the call is collective, since it ends in a
// reduction over all processes.
void LanduseParameterGrids::FillLayer(DiagnosticsLog& log, int k)
{
    const ModelDomain& dom = owner_.Domain();
    std::vector<LanduseEntry>& table = *table_;
    const int count = static_cast<int>(table.size()) - 1;
    const Grid zone = (*owner_.Pool())[1].grid;
    const Grid elevation = (*owner_.Pool())[2].grid;
    const Grid layer = layers_->Layer(k);
    const Grid owner = owner_.OwnerGrid();
    const int me = owner_.ProcessNumber();
    const double nodata = dom.nodata;
    const LayerCells g = LayerGridsOf(k);
    const int day = static_cast<int>(start_.day);
    const int month = static_cast<int>(start_.month);
    const int year = static_cast<int>(start_.year);
    int feb = 28;
    const int date[4] = {day, month, year, LanduseEntry::DayOfYear(day, month, year, feb)};
    // Entries whose start phase a cell's chilling sum ends (set after the loop: the flag is
    // shared by all cells of the entry).
    std::unique_ptr<std::atomic<int>[]> endPhase(new std::atomic<int>[table.size()]);
    // Before C++20 a default-constructed atomic has no defined value, so the flags are set to 0
    // explicitly.
    for (std::size_t i = 0; i < table.size(); ++i)
        endPhase[i] = 0;

    ForEachRow(HeldFirst(), HeldLast(),
               [&](int r)
               {
                   for (int c = 1; c <= dom.ncols; ++c)
                   {
                       // A halo cell fails the owner test and is cleared like a cell without land
                       // use; ExchangeLayer supplies its value afterwards. Without an owner grid,
                       // the zone alone decides.
                       const bool valid = zone[r][c] > nodata && (!owner || owner[r][c] == me);
                       const int p = valid ? PositionOf(layer[r][c], count) : 0;
                       if (p == 0)
                       {
                           ClearLayerCell(g, r, c, valid, nodata);
                           continue;
                       }
                       const LanduseEntry& e = table[static_cast<std::size_t>(p)];
                       // The sums are started before the parameters are evaluated, because dynamic
                       // entries hold the addresses of these phenology grids.
                       if (g.dp && HasStartPhase(e.GetMethod()) && StartPhenologyCell(g, e, r, c))
                           endPhase[static_cast<std::size_t>(p)] = 1;
                       FillLayerCell(log, g, e, r, c, elevation[r][c], date);
                   }
               });
    // Called even if no own cell raised a flag. Whether dp is set follows from the table, not from
    // the cells, so the processes enter the reduction together; a process that skipped it would
    // leave the others waiting.
    if (g.dp)
        EndStartPhases(endPhase.get());
}

LayerCells LanduseParameterGrids::LayerGridsOf(int k) const
{
    const auto uk = static_cast<std::size_t>(k);
    auto G = [&](Parameter p) { return grids_[p][uk]; };
    const bool dp = dynamicPhenologyUsed_;
    LayerCells g;
    g.k = k;
    g.dp = dp;
    g.root = G(RootDepth);
    g.vcf = G(VegetationCoverage);
    g.lai = G(LeafAreaIndex);
    g.rsc = G(CanopyResistance);
    g.rsi = G(InterceptionResistance);
    g.z0 = G(RoughnessLength);
    g.vStart = G(VegetationStart);
    g.vStop = G(VegetationStop);
    g.vDuration = G(VegetationDuration);
    // The per-layer phenology arrays are empty when no land use is dynamic, so they must not be
    // indexed without this test.
    g.forcing = dp ? phenology_.sumOfForcingUnits[uk] : nullptr;
    g.pheno = dp ? phenology_.phenoStart[uk] : nullptr;
    g.chilling = dp ? phenology_.sumOfChillingUnits[uk] : nullptr;
    g.fStar = dp ? phenology_.fStar[uk] : nullptr;
    g.evaporation = evaporationResistance_;
    g.albedo = albedo_;
    return g;
}

void LanduseParameterGrids::EndStartPhases(const std::atomic<int>* endPhase)
{
    // One flag per land use for all its cells: every process ends the start phase of an entry
    // when any process found such a cell, so the result does not depend on the process count.
    std::vector<LanduseEntry>& table = *table_;
    std::vector<double> ended(table.size());
    for (std::size_t i = 0; i < table.size(); ++i)
        ended[i] = endPhase[i];
    // The maximum over flags of 0 and 1 acts as a logical or: if one process holds 1 for an entry
    // and the rest hold 0, all of them receive 1 and end that start phase.
    transport::AllReduceMax(ended.data(), ended.size());
    for (std::size_t i = 1; i < table.size(); ++i)
        if (ended[i] > 0 && HasStartPhase(table[i].GetMethod()))
            table[i].SetStartPhase(false);
}

// The halo rows of the parameter grids of layer k (and of the two layer-1 grids).
void LanduseParameterGrids::ExchangeLayer(int k)
{
    // Six of the nine parameters are exchanged. The vegetation start, stop and duration and the
    // phenology grids get no halo values here, so a reader of neighbouring cells cannot rely on
    // them.
    const auto uk = static_cast<std::size_t>(k);
    for (Parameter p : {RootDepth, VegetationCoverage, LeafAreaIndex, CanopyResistance,
                        InterceptionResistance, RoughnessLength})
    {
        MPIExchangeGrid(owner_, positions_[p][uk], grids_[p][uk]);
        // The two shared grids are sent once, along with layer 1. The sequence of exchanges has to
        // be the same on every process, so that the messages pair up.
        if (p == InterceptionResistance && k == 1)
        {
            MPIExchangeGrid(owner_, evaporationPosition_, evaporationResistance_);
            MPIExchangeGrid(owner_, albedoPosition_, albedo_);
        }
    }
}

// --- per step ----------------------------------------------------------------------------------

void LanduseParameterGrids::Update(int minute, int hour, int day, int month, int year,
                                   int stepMinutes, double stepHours)
{
    // Without land-use layers nothing is set up: no parameters, no progress line.
    DiagnosticsLog* log = log_ ? log_ : owner_.Log();
    const OwnCells cells = Cells();
    if (IsSetUp() && dynamicPhenologyUsed_)
    {
        // Looked up in the first step that needs it, then kept. Release clears phenology_, so a
        // new set-up searches again.
        if (!phenology_.temperature)
        {
            const int t = owner_.FindGrid("temperature", false);
            if (t == 0)
                Fail(log, errc::RequiredGridMissing,
                     "could not find grid with label \"temperature\". \nThis grid must be "
                     "present (either by interpolating or by reading or as standard grid) for "
                     "using dynamic phenology");
            phenology_.temperature = (*owner_.Pool())[t].grid;
            // This grid is optional: null stands for a model without it, whereas a missing
            // temperature grid stops the run.
            const int theta = owner_.FindGrid("MeanThetaInRootZone", false);
            phenology_.meanTheta = theta > 0 ? (*owner_.Pool())[theta].grid : nullptr;
        }
        // Runs in every step and ahead of the midnight test, so the last step of the day still
        // enters the daily mean that CloseTemperatureDay finishes.
        phenology::AccumulateDailyTemperature(phenology_, cells, stepMinutes);
    }

    // The minute of the day at which this step ends. An hourly step from 23:00 gives 60 + 1380 =
    // 1440, and a daily step from 0:00 gives 1440 as well; an hourly step from 22:00 gives 1380
    // and skips the update. The comparison is exact, so a step has to end precisely at midnight.
    const int dayMinutes = static_cast<int>(minute + 60 * stepHours) + 60 * hour;
    if (dayMinutes == 1440)
    {
        if (IsSetUp())
        {
            ProgressLine(minute, hour, day, month, year, stepMinutes);
            if (dynamicPhenologyUsed_)
            {
                // The order from here on matters: the day's temperature is closed, the phenology
                // uses it, and the parameters are then evaluated from the new phenology state.
                phenology::CloseTemperatureDay(phenology_, cells);
                owner_.OutputGrid(movAvgPosition_, true, false);
            }
            lastUpdate_.hour = hour;
            lastUpdate_.day = day;
            lastUpdate_.month = month;
            lastUpdate_.year = year;
            // The day of the year of the date's own year (not of the configuration's month
            // table, whose February is that of the end year).
            int feb = 28;
            RunDynamicPhenology(LanduseEntry::DayOfYear(day, month, year, feb));
            UpdateParameters(*log, day, month, year);
            parametersDay_ = ModelDate{0, 0, day, month, year};
            if (dynamicPhenologyUsed_)
                ForEachRow(cells.firstRow, cells.lastRow,
                           [&](int r)
                           {
                               // The daily mean is cleared once the phenology is done with it, so
                               // that the next day's steps start from 0 instead of adding to the
                               // old sum.
                               for (int c = cells.First(r); c <= cells.Last(r); ++c)
                                   if (cells.Valid(r, c))
                                       phenology_.temperatureAvg[r][c] = 0;
                           });
            RaiseVegetationFlags(day, month, year);
            // The day-end update writes own cells alone, so the halo rows still hold yesterday's
            // values until this exchange.
            for (int k = 1; k <= layerCount_; ++k)
                ExchangeLayer(k);
        }
    }
    // Comes after the day-end update, so a period that opened or closed in this step is already
    // taken into account.
    if (IsSetUp())
        CountVegetationDuration();
}

void LanduseParameterGrids::RunDynamicPhenology(int d)
{
    if (IsSetUp() && dynamicPhenologyUsed_)
        DynamicPhenology(*table_, *layers_, phenology_, Cells(), d);
}

void LanduseParameterGrids::ProgressLine(int minute, int hour, int day, int month, int year,
                                         int stepMinutes)
{
    // A report interval of 0 hours or less asks for no progress lines.
    const int interval = owner_.GetReportInterval();
    // The interval is in hours and must divide the day: 6 gives 1440 % 360 = 0 and prints, 5 gives
    // 1440 % 300 = 240 and does not. Testing for 0 or less first also prevents a division by zero.
    // Daily steps, which start at hour 0, print no line.
    if (interval <= 0 || 1440 % (60 * interval) != 0 || hour == 0)
        return;
    DiagnosticsLog* target = log_ ? log_ : owner_.Log();
    if (!target)
        return;
    DiagnosticsLog& log = *target;
    // Minutes appear in the time when the step is shorter than an hour, as whole hours would not
    // tell such steps apart.
    const bool withMinute = stepMinutes >= 1 && stepMinutes <= 59;
    log << "INFO: " << std::setw(20) << "actual parameters"
        << " " << calendar::DottedHourText({minute, hour, day, month, year}, withMinute) << " ";
    log << "(time of meteo data)" << kEndEntry;
}

// The table's parameters of layer k's land use e at cell (r, c) for the date, on the grids the
// land use takes from the table.
void LanduseParameterGrids::SetCellParameters(DiagnosticsLog& log, const LanduseEntry& e, int k,
                                              int r, int c, int day, int month, int year,
                                              bool albedo)
{
    const auto uk = static_cast<std::size_t>(k);
    auto G = [&](Parameter p) -> double& { return grids_[p][uk][r][c]; };
    const double h = (*owner_.Pool())[2].grid[r][c];
    // The caller can switch the albedo off: StartWithDayBefore does so when the albedo grid is
    // among the kept ones, whose values are not to be overwritten.
    if (albedo && k == 1 && e.TestUseInternalParameters(kFlagAlbedo))
        albedo_[r][c] = e.GetAlbedo(log, day, month, year, 1, h, r, c);
    if (k == 1 && e.TestUseInternalParameters(kFlagRsEvaporation))
        evaporationResistance_[r][c] = e.GetRsEvaporation(log, day, month, year, 1, h, r, c);
    if (e.TestUseInternalParameters(kFlagRootDepth))
        G(RootDepth) = e.GetRootDepth(log, day, month, year, k, h, r, c);
    if (e.TestUseInternalParameters(kFlagLai))
        G(LeafAreaIndex) = e.GetLAI(log, day, month, year, k, h, r, c);
    if (e.TestUseInternalParameters(kFlagVcf))
        G(VegetationCoverage) = e.GetVCF(log, day, month, year, k, h, r, c);
    if (e.TestUseInternalParameters(kFlagRsc))
        G(CanopyResistance) = e.GetRsc(log, day, month, year, k, h, r, c);
    if (e.TestUseInternalParameters(kFlagRsInterception))
        G(InterceptionResistance) = e.GetRsInterception(log, day, month, year, k, h, r, c);
    if (e.TestUseInternalParameters(kFlagZ0))
        G(RoughnessLength) = e.GetZ0(log, day, month, year, k, h, r, c);
}

// A run that continues an earlier one holds, on its first day, the parameters the earlier run's
// last day-end update set: those of the day before the start.
void LanduseParameterGrids::StartWithDayBefore(const std::vector<Grid>& kept, const ModelDate* held)
{
    if (!IsSetUp())
        return;
    // The kept grids are compared by handle, so the albedo counts as kept only if the very grid
    // used here is in the list.
    const bool keepAlbedo = albedo_ && std::find(kept.begin(), kept.end(), albedo_) != kept.end();
    int day = static_cast<int>(start_.day) - 1;
    int month = static_cast<int>(start_.month);
    int year = static_cast<int>(start_.year);
    // Only a day that is this run's start day stands in for the day before: a state used for
    // another period holds the parameters of a day long past.
    if (held && held->year == start_.year && held->month == start_.month && held->day == start_.day)
    {
        day = static_cast<int>(held->day);
        month = static_cast<int>(held->month);
        year = static_cast<int>(held->year);
    }
    else if (day < 1)
    {
        // Reached when the run starts on the first of a month, where the day is now 0. A start on
        // 1 March 2024 gives 29 February 2024; one on 1 January 2023 gives month 0 and so 31
        // December 2022. The month is settled before its length is asked for.
        if (--month < 1)
        {
            month = 12;
            --year;
        }
        day = calendar::DaysInMonth(year, month);
    }
    // Replaces the start date that Generate recorded, because the grids now describe this earlier
    // day.
    parametersDay_ = ModelDate{0, 0, day, month, year};
    DiagnosticsLog& log = log_ ? *log_ : *owner_.Log();
    const std::vector<LanduseEntry>& table = *table_;
    const int count = static_cast<int>(table.size()) - 1;
    const OwnCells cells = Cells();
    ForEachRow(cells.firstRow, cells.lastRow,
               [&](int r)
               {
                   for (int c = cells.First(r); c <= cells.Last(r); ++c)
                   {
                       if (!cells.Valid(r, c))
                           continue;
                       for (int k = 1; k <= layerCount_; ++k)
                       {
                           // Cells without a land use are passed over and keep what Generate left
                           // there. The vegetation start, stop and duration are not changed by
                           // this method either.
                           const int p = PositionOf(layers_->Layer(k)[r][c], count);
                           if (p > 0)
                               SetCellParameters(log, table[static_cast<std::size_t>(p)], k, r, c,
                                                 day, month, year, !keepAlbedo);
                       }
                   }
               });
    // The loop above set own cells alone. The exchange involves the neighbouring processes too, so
    // this method has to be called on all of them.
    for (int k = 1; k <= layerCount_; ++k)
        ExchangeLayer(k);
}

// Evaluates every layer of the own cells for the given day, then carries the vegetation period
// forward and limits the values. Dynamic phenology for the same day must have run before, and the
// caller exchanges the halos afterwards.
void LanduseParameterGrids::UpdateParameters(DiagnosticsLog& log, int day, int month, int year)
{
    int feb = 28;
    const int d = LanduseEntry::DayOfYear(day, month, year, feb);
    const std::vector<LanduseEntry>& table = *table_;
    const int count = static_cast<int>(table.size()) - 1;
    const OwnCells cells = Cells();
    const Grid elevation = (*owner_.Pool())[2].grid;
    const double nodata = cells.nodata;
    ForEachRow(cells.firstRow, cells.lastRow,
               [&](int r)
               {
                   for (int c = cells.First(r); c <= cells.Last(r); ++c)
                   {
                       if (!cells.Valid(r, c))
                           continue;
                       for (int k = 1; k <= layerCount_; ++k)
                       {
                           const auto uk = static_cast<std::size_t>(k);
                           auto G = [&](Parameter p) -> double& { return grids_[p][uk][r][c]; };
                           const int p = PositionOf(layers_->Layer(k)[r][c], count);
                           if (p == 0)
                           {
                               // Done for layer 1 alone, because deeper layers share these two
                               // grids and would erase its values.
                               if (k == 1)
                                   albedo_[r][c] = evaporationResistance_[r][c] = nodata;
                               G(RootDepth) = G(LeafAreaIndex) = G(VegetationCoverage) =
                                   G(InterceptionResistance) = G(CanopyResistance) =
                                       G(RoughnessLength) = G(VegetationStart) = G(VegetationStop) =
                                           nodata;
                               continue;
                           }
                           const LanduseEntry& e = table[static_cast<std::size_t>(p)];
                           const double h = elevation[r][c];
                           SetCellParameters(log, e, k, r, c, day, month, year);
                           // On the land use's reset day the old period is dropped before the two
                           // queries below, so a new start or stop can be found on the same day.
                           if (d == e.GetJDVegetationResetForBalance())
                           {
                               G(VegetationStart) = -1;
                               G(VegetationStop) = -1;
                               G(VegetationDuration) = 0;
                           }
                           // The start is asked for again each day until a positive day is found,
                           // and then stays until the reset: a start of 105 found on day 105 is
                           // still 105 on day 106. The stop works alike, with a negative value
                           // meaning that it is still open.
                           if (G(VegetationStart) <= 0)
                               G(VegetationStart) =
                                   e.GetVegetationStartForBalanceByDay(log, d, k, r, c, h);
                           if (G(VegetationStop) < 0)
                               G(VegetationStop) =
                                   e.GetVegetationEndForBalanceByDay(log, d, k, r, c, h);
                           // The limits come after SetCellParameters because they must also hold
                           // for parameters the table does not supply.
                           G(RootDepth) = std::max(G(RootDepth), 0.01);
                           G(VegetationCoverage) = std::clamp(G(VegetationCoverage), 0.0, 1.0);
                           G(LeafAreaIndex) = std::max(G(LeafAreaIndex), 0.0);
                           G(InterceptionResistance) = std::max(G(InterceptionResistance), 0.0);
                           if (G(RoughnessLength) <= 0)
                               G(RoughnessLength) = 0.01;
                       }
                   }
               });
}

// The table-wide reset and write days of the vegetation period of the balance: the flags of
// every pool entry, consumed by the periodic output.
void LanduseParameterGrids::RaiseVegetationFlags(int day, int month, int year)
{
    // Entry 0 is no land use: it holds the days that apply to the table as a whole, while
    // UpdateParameters uses the reset day of each land use.
    const LanduseEntry& head = (*table_)[0];
    int feb = 28;
    const int d0 = LanduseEntry::DayOfYear(day, month, year, feb);
    const bool reset = d0 == head.GetJDVegetationResetForBalance();
    const bool write = d0 == head.GetJDVegetationWriteForBalance();
    if (!reset && !write)
        return;
    GridPool& pool = *owner_.Pool();
    // Stops at the first entry without an identifier, so it relies on the pool being filled
    // without gaps. Reset and write may fall on the same day, and both flags are then raised.
    for (int i = GridPool::kFirstEntry; i <= GridPool::kLastEntry && pool[i].identifier; ++i)
    {
        if (reset)
            pool[i].vegetationResetFlag = 1;
        if (write)
            pool[i].vegetationWriteFlag = 1;
    }
}

// Steps spent inside the vegetation period of the balance.
void LanduseParameterGrids::CountVegetationDuration()
{
    const OwnCells cells = Cells();
    ForEachRow(cells.firstRow, cells.lastRow,
               [&](int r)
               {
                   for (int c = cells.First(r); c <= cells.Last(r); ++c)
                   {
                       // Tests for ownership, not validity, so that own cells outside the zone are
                       // reached too and get nodata below.
                       if (!cells.Owned(r, c))
                           continue;
                       for (int k = 1; k <= layerCount_; ++k)
                       {
                           const auto uk = static_cast<std::size_t>(k);
                           // Counts steps, not days: with hourly steps, a full day inside the
                           // period adds 24. A cell counts while its start is 0 or more and its
                           // stop is not yet positive.
                           double& duration = grids_[VegetationDuration][uk][r][c];
                           // Written as a negated comparison so that a zone value of NaN also
                           // counts as outside.
                           if (!(cells.zone[r][c] > cells.nodata))
                               duration = cells.nodata;
                           else if (grids_[VegetationStart][uk][r][c] >= 0 &&
                                    grids_[VegetationStop][uk][r][c] <= 0)
                               duration += 1;
                       }
                   }
               });
}
