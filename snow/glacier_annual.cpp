// Dynamic glaciers at step end: the cumulative mass balance of every glacier cell, and once a
// year the evaluation: snow beyond the largest pack moves onto the glacier part, the snow on
// the glacier becomes the newest firn level, deep snow packs start new glaciers, and on the first
// process every glacier changes its area by its mass balance (glacier_list.h).
//
// The evaluation is collective: every process makes the same gathers, scatters, barrier and
// broadcast in the same order, also one that holds no glacier cell.

#include "snow/snowmod.h"

#include "config/tracer.h"
#include "core/log/diaglog.h"
#include "core/process/exchange.h"
#include "core/process/transport.h"

#include <algorithm>
#include <cmath>
#include <vector>

// The mass balance of the step on the glacier part of a cell (mm) and its statistics' sums.
void schneemodellklasse::AddMassBalance(int r, int c, double f, double* sums)
{
    auto cell = [&](GridId id) -> double& { return grids_[id].rows[r][c]; };
    auto add = [&](int k, StatId id, double v, double w)
    { stats_[id].stat->AddCellToSums(sums + 3 * k, r, c, v, w); };
    if (f > 0)
    {
        double& B = cell(kMassBalance);
        B += cell(kSnowFraction) + cell(kRainFraction) - cell(kSnowMeltOnGlacier) -
             cell(kMeltFirn) - cell(kMeltIce);
        if (grids_[kDeposition].rows)
            B += cell(kMobileMass) + cell(kDeposition) - cell(kInputMass);
        B -= cell(kSnowEvaporationOnGlacier);
        add(0, kStatFirnWE, cell(kFirnWE), f);
        add(1, kStatMassBalanceSubbasin, B, f);
        add(2, kStatMassBalanceGlacierPart, B, f);
        add(0, kStatFirnWE, 0.0, 1 - f);
        add(1, kStatMassBalanceSubbasin, 0.0, 1 - f);
        return;
    }
    add(0, kStatFirnWE, 0.0, 1);
    add(1, kStatMassBalanceSubbasin, 0.0, 1);
}

double schneemodellklasse::StepMassBalance(int r, int c) const
{
    auto cell = [&](GridId id) { return grids_[id].rows[r][c]; };
    double dB = cell(kSnowFraction) + cell(kRainFraction) - cell(kSnowMeltOnGlacier) -
                cell(kMeltFirn) - cell(kMeltIce);
    if (grids_[kDeposition].rows)
        dB += cell(kMobileMass) + cell(kDeposition) - cell(kInputMass);
    return dB - cell(kSnowEvaporationOnGlacier);
}

// The step that ends at 24:00 of the evaluation day (date hour and minute plus the shift from
// the date to the end of the step).
bool schneemodellklasse::IsEvaluationStep(const ModelDate& d) const
{
    if (d.month != GMBEvalMonth_ || d.day != GMBEvalDay_)
        return false;
    const double end =
        static_cast<double>(d.hour) + static_cast<double>(d.minute) / 60 + min_to_int_end_hours_;
    return std::fabs(end - 24) < 1e-6;
}

template <class Body> void schneemodellklasse::ForOwnCells(Body&& body)
{
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
        for (int c = std::max(rowExtents_[r].first, 1); c <= rowExtents_[r].last; ++c)
            if (OwnCell(r, c))
                body(r, c);
}

void schneemodellklasse::AnnualGlacierEvaluation()
{
    HoldEvaluationGrids(true);
    // The shares the stores held per unglacierized area stand for until now, before new glacier
    // cells start, in the order of the loops below.
    std::vector<double> columnShare;
    // The ordinary cover's water and tracers over the cell before the evaluation changes it.
    const std::size_t n = tracerCount_ > 0 ? static_cast<std::size_t>(tracerCount_) : 0;
    std::vector<double> coverWater, coverTracer;
    ForOwnCells(
        [&](int r, int c)
        {
            const double f = std::clamp(glacierFraction_[r][c], 0.0, 1.0);
            columnShare.push_back(f);
            if (n == 0)
                return;
            coverWater.push_back(CoverWaterOverCell(r, c, f));
            for (int t = 1; t <= tracerCount_; ++t)
                coverTracer.push_back(CoverTracerOverCell(r, c, t, f));
        });
    ForOwnCells([&](int r, int c) { NewYearCell(r, c); });
    MarkLakeCells();
    // The own cells' shares before the change of area.
    std::vector<double> before;
    ForOwnCells([&](int r, int c) { before.push_back(glacierFraction_[r][c]); });
    GatherGlacierGrids();
    if (processNumber_ == 0)
    {
        // The water the ground under each glacier takes when it leaves, as this step's ice
        // limit found it (million m3 of ice): a glacier with no ice beyond it vanishes.
        const double cell = domain_.cellsize * domain_.cellsize; // m2
        for (glacier::GlacierRecord& g : glacierList_.Records())
        {
            const int i = GlacierIceIndex(g.glacierCode);
            g.groundIce = i >= 0 && static_cast<std::size_t>(i) < groundUnderIce_.size()
                              ? groundUnderIce_[static_cast<std::size_t>(i)] / 1000 /
                                    listParams_.iceDensity * cell / 1e6
                              : 0.0;
        }
        glacierList_.BalanceGlaciers();
        glacierList_.SpreadMassBalance(-1);
    }
    ScatterGlacierGrids();
    const ColumnStores stores = FindColumnStores();
    Grid exchange = columnExchangeRows_.data();
    std::size_t at = 0;
    ForOwnCells(
        [&](int r, int c)
        {
            const double f1 = glacierFraction_[r][c];
            // The interception model's stores follow the change in the same step and say what
            // they held.
            const double share = std::clamp(f1, 0.0, 1.0);
            const double handed = glacierAreaChange_ && share != columnShare[at]
                                      ? glacierAreaChange_(r, c, columnShare[at], share)
                                      : 0.0;
            exchange[r][c] = ColumnWaterExchange(stores, r, c, columnShare[at], f1, handed) +
                             SnowCoverExchange(r, c, before[at], f1);
            KeepSnowAcrossAreaChange(r, c, before[at], f1);
            if (n > 0)
                SnowTracersIntoIce(r, c, columnShare[at], f1, coverWater[at],
                                   coverTracer.data() + at * n);
            KeepFirnAcrossAreaChange(r, c, before[at], f1);
            ++at;
        });
    TakeColumnWaterIntoIce();
    // What the glaciers that vanished owe the ground, before a sub-basin left without glacier
    // drains its runoff storages (which pay it first).
    SumVanishedGlaciers();
    if (log_)
        *log_ << "DEBUG: glaciers changed, updating glaicerlist now..." << kEndEntry;
    RecomputeGlacierShares();
    ResetOldMassBalance();
    // The new year's ice starts from the volumes after the change.
    ShareGlacierIce();
    HoldEvaluationGrids(false);
    ReleaseWholeFirn();
    HoldListGridsWhole(false);
    HoldShareGridsWhole(false);
}

// The soil column's stores held per unglacierized area of a cell (mm there): its water
// ("SB_2_grid") and the ponding water. Looked up at the evaluation, when every sub-model exists;
// absent ones hold nothing.
schneemodellklasse::ColumnStores schneemodellklasse::FindColumnStores()
{
    return ColumnStores{OptionalRows("SB_2_grid"), OptionalRows("ponding_storage")};
}

// The water (mm over the cell) the stores held per unglacierized area gain (+) when the
// glacier's share of the cell falls from f0 to f1, or lose (-) when it rises: they keep their
// content per area, so their water over the cell changes by (f0 - f1) x content, which the ice
// pays or takes (glacier::GlacierList::TakeColumnWater). So at every share, 1 included: the soil
// column of a cell that is all glacier keeps its layers' water ("SB_2_grid" holds it), which
// the ice paid for. The interception model's stores (handed, what they held) follow the same
// rule; the interception model empties those of a cell that becomes all glacier, whose water
// so goes into the ice whole (interzeptionsmodellklasse::GlacierAreaChanged).
double schneemodellklasse::ColumnWaterExchange(const ColumnStores& s, int r, int c, double f0,
                                               double f1, double handed) const
{
    f1 = std::clamp(f1, 0.0, 1.0);
    if (f0 == f1)
        return 0.0;
    auto content = [&](Grid g) { return g && g[r][c] > domain_.nodata ? g[r][c] : 0.0; };
    const double column = content(s.soil) + content(s.ponding);
    return (f0 - f1) * (column + handed);
}

// The snow covers keep the cell's snow (KeepSnowAcrossAreaChange), but the glacier-surface snow
// belongs to the glacier's mass balance and the ordinary cover does not: the ordinary cover of a
// cell the glacier now covers whole joins the glacier (-), the glacier-surface snow of a cell it
// left becomes ordinary cover (+). mm over the cell, f0 and f1 the shares before and after.
double schneemodellklasse::SnowCoverExchange(int r, int c, double f0, double f1) const
{
    f0 = std::clamp(f0, 0.0, 1.0);
    f1 = std::clamp(f1, 0.0, 1.0);
    if (f0 == f1)
        return 0.0;
    if (f1 >= 1)
        return -(1 - f0) * grids_[kTotal].rows[r][c];
    if (f1 <= 0)
        return f0 * grids_[kTotalOnGlacier].rows[r][c];
    return 0.0;
}

double schneemodellklasse::CoverWaterOverCell(int r, int c, double f) const
{
    return f < 1 ? grids_[kTotal].rows[r][c] * (1 - f) : 0.0;
}

// An evaporating tracer is held as the cover's concentration, any other as its amount per area
// of the unglacierized part.
double schneemodellklasse::CoverTracerOverCell(int r, int c, int t, double f) const
{
    const double x = tracers_[static_cast<std::size_t>(t)].storage[r][c];
    if (x == domain_.nodata || !(f < 1))
        return 0.0;
    return tracerTable_[t].evaporating ? x * grids_[kTotal].rows[r][c] * (1 - f) : x * (1 - f);
}

// The sum into the ice is per area of the unglacierized part before the evaluation, as the
// cover's other run sums of the year were. Where nothing changed the values stay as they are.
void schneemodellklasse::SnowTracersIntoIce(int r, int c, double f0, double f1, double water0,
                                            const double* amount0)
{
    f0 = std::clamp(f0, 0.0, 1.0);
    f1 = std::clamp(f1, 0.0, 1.0);
    const double water1 = CoverWaterOverCell(r, c, f1);
    if (f0 == f1 && water1 == water0)
        return;
    // The share of the cover's water that went into the ice.
    const double gone = water0 > 0 && water1 < water0 ? (water0 - water1) / water0 : 0.0;
    for (int t = 1; t <= tracerCount_; ++t)
    {
        TracerGrids& g = tracers_[static_cast<std::size_t>(t)];
        double& x = g.storage[r][c];
        if (x == domain_.nodata)
            continue;
        const double moved = amount0[t - 1] * gone;
        if (g.iceSum && moved != 0 && f0 < 1)
            g.iceSum[r][c] += moved / (1 - f0);
        if (tracerTable_[t].evaporating)
        {
            // The water that left took its concentration along; water that joined brought none.
            if (water1 > water0 && water1 > 0)
                x = amount0[t - 1] / water1;
            continue;
        }
        if (!(f1 < 1))
        {
            x = 0;
            continue;
        }
        x *= (1 - f0) / (1 - f1);
        if (gone > 0)
            x *= 1 - gone;
    }
}

// The firn levels hold their water per glacierized area: rescaled by f0 / f1 so that the cell's
// firn stays when the glacier's share changes. A cell the glacier left keeps no firn: that water
// was counted into the glacier's volume with the mass balance that laid it down.
void schneemodellklasse::KeepFirnAcrossAreaChange(int r, int c, double f0, double f1)
{
    f0 = std::clamp(f0, 0.0, 1.0);
    f1 = std::clamp(f1, 0.0, 1.0);
    if (f0 == f1 || !firnStack_)
        return;
    double* level = firnStack_[r][c];
    const double scale = f1 > 0 ? f0 / f1 : 0.0;
    for (int k = 0; k <= firnLevels_; ++k)
        level[k] = level[k] == domain_.nodata ? 0.0 : level[k] * scale;
    grids_[kFirnWE].rows[r][c] = level[0];
}

// The per-cell exchange gathered on the first process, booked on the glaciers' ice there, and
// their mass balance handed back to the owners.
void schneemodellklasse::TakeColumnWaterIntoIce()
{
    Grid exchange = columnExchangeRows_.data();
    MPIGatherGrid(*this, 0, exchange);
    if (processNumber_ == 0)
        glacierList_.TakeColumnWater(exchange);
    MPIScatterGrid(*this, grids_[kMassBalance].entry, grids_[kMassBalance].rows);
}

// Snow beyond maxSnowPackToCreateGlacier on the ordinary cover of a cell whose glacier covers f
// moves onto the glacier part (the same water over the other area: E over 1 - f is E (1 - f) / f
// over f, which the glacier snow and the mass balance of the glacier part both gain).
void schneemodellklasse::MoveExcessOntoGlacier(int r, int c, double f, double stackT)
{
    auto cell = [&](GridId id) -> double& { return grids_[id].rows[r][c]; };
    const double T = cell(kTotal);
    const double E = T - maxSnowPackToCreateGlacier_;
    const double El = E * cell(kLiquid) / T, Es = E * cell(kSolid) / T;
    const double k = (1 - f) / f;
    cell(kTotalOnGlacier) += E * k;
    cell(kSolidOnGlacier) += Es * k;
    cell(kLiquidOnGlacier) += El * k;
    cell(kTotal) -= E;
    cell(kSolid) -= Es;
    cell(kLiquid) -= El;
    cell(kMassBalance) += E * k;
    if (layeredSnowActive_)
        UpdateSnowStack(r, c, false, 1.0, -E, stackT, snow::StackWater::Plain);
}

// The ordinary cover is held per unglacierized area 1 - f, the glacier-surface snow per
// glacierized area f. When the glacier's share of the cell changes from f0 to f1 both are
// rescaled so that the cell's snow water, cover x (1 - f) + glacier snow x f, stays; a part
// whose area vanishes hands its water to the other part.
void schneemodellklasse::KeepSnowAcrossAreaChange(int r, int c, double f0, double f1)
{
    f0 = std::clamp(f0, 0.0, 1.0);
    f1 = std::clamp(f1, 0.0, 1.0);
    if (f0 == f1)
        return;
    auto cell = [&](GridId id) -> double& { return grids_[id].rows[r][c]; };
    const double oldTotal = cell(kTotal);
    const GridId ordinary[3] = {kTotal, kSolid, kLiquid};
    const GridId glacier[3] = {kTotalOnGlacier, kSolidOnGlacier, kLiquidOnGlacier};
    for (int k = 0; k < 3; ++k)
    {
        double& o = cell(ordinary[k]);
        double& g = cell(glacier[k]);
        // A part of zero area holds no water, whatever its grid reads.
        const double ow = f0 < 1 ? o * (1 - f0) : 0.0;
        const double gw = f0 > 0 ? g * f0 : 0.0;
        if (f1 >= 1)
        {
            g = ow + gw;
            o = 0;
        }
        else if (f1 <= 0)
        {
            o = ow + gw;
            g = 0;
        }
        else
        {
            o = ow / (1 - f1);
            g = gw / f1;
        }
    }
    if (!layeredSnowActive_)
        return;
    // The layered pack is the ordinary cover: it must hold what the cover holds now. A cover
    // that had no area (f0 = 1: the pack went on through the steps under the whole glacier, its
    // grids cleared at the evaluation) or has none now (f1 = 1) holds nothing of the pack's
    // levels, which would else come back as cover of the ground the glacier frees; the pack
    // starts again from the new cover.
    const double T = StackMiddleTemperature(r, c, 0.0);
    if (f0 >= 1 || f1 >= 1)
    {
        EmptySnowStack(r, c);
        if (cell(kTotal) > 0)
            UpdateSnowStack(r, c, false, 1.0, cell(kTotal), T, snow::StackWater::Plain);
    }
    else if (cell(kTotal) != oldTotal)
        UpdateSnowStack(r, c, false, 1.0, cell(kTotal) - oldTotal, T, snow::StackWater::Plain);
}

// The snow on the glacier becomes the newest firn level; the deepest level leaves the firn (it
// turns into ice). fresh: a new glacier cell, whose firn starts with this one level.
void schneemodellklasse::AgeFirn(int r, int c, bool fresh)
{
    auto cell = [&](GridId id) -> double& { return grids_[id].rows[r][c]; };
    double* level = firnStack_[r][c];
    const int n = firnLevels_;
    double& sum = cell(kFirnWE);
    sum = 0;
    for (int k = n; k >= 2; --k)
    {
        level[k] = fresh || level[k - 1] == domain_.nodata ? 0.0 : level[k - 1];
        sum += level[k];
    }
    double& W = cell(kTotalOnGlacier);
    if (n >= 1)
        level[1] = W;
    sum += W;
    level[0] = sum;
    W = 0;
    cell(kSolidOnGlacier) = 0;
    cell(kLiquidOnGlacier) = 0;
}

void schneemodellklasse::NewYearCell(int r, int c)
{
    auto cell = [&](GridId id) -> double& { return grids_[id].rows[r][c]; };
    double& f = glacierFraction_[r][c];
    const double Tmax = maxSnowPackToCreateGlacier_;
    if (f > 0)
    {
        if (f < 1 && cell(kTotal) > Tmax)
            MoveExcessOntoGlacier(r, c, f, 0.0);
        if (f >= 1)
            cell(kTotal) = cell(kLiquid) = cell(kSolid) = 0;
        cell(kCodesOld) = glacierCodes_[r][c];
        AgeFirn(r, c, false);
        return;
    }
    if (!(cell(kTotal) > Tmax) || IsLakeCell(r, c))
        return;
    // A new glacier cell: numbered when the list is rebuilt (its old code -1 too, so that the
    // spread of the mass balance books its change of area under the code it gets), or rejoining
    // its old glacier.
    if (glacierCodes_[r][c] < 0)
        glacierCodes_[r][c] = cell(kCodesOld) = -1;
    else
        cell(kCodesOld) = glacierCodes_[r][c];
    const double rel = listParams_.relSizeNewGlacier;
    f = rel;
    cell(kFractionOld) = rel;
    cell(kTotalOnGlacier) = cell(kTotal);
    cell(kLiquidOnGlacier) = cell(kLiquid);
    cell(kSolidOnGlacier) = cell(kSolid);
    MoveExcessOntoGlacier(r, c, rel, layeredSnowActive_ ? StackMiddleTemperature(r, c, 0.0) : 0.0);
    AgeFirn(r, c, true);
    cell(kMassBalance) = cell(kOldMassBalance) = cell(kFirnWE);
}

// A lake's water is its cells' ponding water, which the lake model books through the lake's
// volume and no glacier share: a lake cell starts no glacier, and no glacier grows onto it (the
// set-up refuses glacier shares there, RefuseGlacierOnLakes).
bool schneemodellklasse::IsLakeCell(int r, int c) const
{
    return lakeFlowControl_ != 0 && lakeCodes_ && lakeCodes_[r][c] > 0;
}

// The lake cells of every process onto the first, where the glacier list reads them. Collective
// when the lake model is on (the same on every process); nothing to mark otherwise.
void schneemodellklasse::MarkLakeCells()
{
    if (lakeFlowControl_ == 0 || !lakeCodes_)
        return;
    Grid lake = lakeCellRows_.data();
    ForOwnCells([&](int r, int c) { lake[r][c] = IsLakeCell(r, c) ? 1.0 : 0.0; });
    MPIGatherGrid(*this, 0, lake);
}

void schneemodellklasse::GatherGlacierGrids()
{
    // The shares and codes first: the list grids' cells of no process take their values
    // (ListGridStartValue).
    HoldShareGridsWhole(true);
    HoldListGridsWhole(true);
    for (GridId id : {kFractionOld, kCodesOld, kMassBalance, kOldMassBalance, kFirnWE})
        MPIGatherGrid(*this, grids_[id].entry, grids_[id].rows);
    // The first process holds the firn levels of its band only: the list works on a whole copy
    // (none with one process, whose stack is whole), given back at the evaluation's end.
    firnWhole_ = MPIGatherStackCopy(*this, grids_[kFirnWE].entry, firnStack_);
    if (processNumber_ == 0)
        glacierList_.Bind(log_, WholeGlacierGrids(), listParams_);
    MPIGatherGrid(*this, FindGrid("GlacierizedCells", false), glacierFraction_);
    MPIGatherGrid(*this, FindGrid("GlacierCodes", false), glacierCodes_);
}

void schneemodellklasse::ScatterGlacierGrids()
{
    const int shares = FindGrid("GlacierizedCells", false);
    MPIScatterGrid(*this, shares, glacierFraction_);
    // The scatter reaches the owners only: the cells of other processes beside the band keep
    // the shares of before the evaluation, while the first process holds every new one. The
    // groundwater flow reads the neighbours' shares across the band's edges, so they must be
    // the new ones on every process alike.
    MPIExchangeGrid(*this, shares, glacierFraction_);
    MPIScatterGrid(*this, FindGrid("GlacierCodes", false), glacierCodes_);
    MPIScatterGrid(*this, grids_[kMassBalance].entry, grids_[kMassBalance].rows);
    MPIScatterGrid(*this, grids_[kOldMassBalance].entry, grids_[kOldMassBalance].rows);
    MPIScatterStack(*this, grids_[kFirnWE].entry, firnWhole_ ? firnWhole_ : firnStack_);
    // The first process's own cells from its whole copy; the firn sum travels as level 0, and
    // the owners' sum grid follows it.
    Grid sum = grids_[kFirnWE].rows;
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
        for (int c = std::max(rowExtents_[r].first, 1); c <= rowExtents_[r].last; ++c)
            if (OwnCell(r, c))
            {
                if (firnWhole_)
                    std::copy(firnWhole_[r][c], firnWhole_[r][c] + firnLevels_ + 1,
                              firnStack_[r][c]);
                sum[r][c] = firnStack_[r][c][0];
            }
}

// The glacierized and unglacierized area of every sub-basin after the change, on the first
// process, then handed to every process. A sub-basin whose first glacier formed this year starts
// its three storages empty.
void schneemodellklasse::RecomputeGlacierShares()
{
    const std::size_t count = static_cast<std::size_t>(subbasinCount_) + 1;
    std::vector<bool> had(count);
    std::vector<double> before(count);
    for (std::size_t k = 0; k < count; ++k)
    {
        had[k] = glacierShares_[k].hasGlacier;
        before[k] = glacierShares_[k].Share();
    }
    if (processNumber_ == 0)
    {
        for (GlacierShare& s : glacierShares_)
            s.glacierizedArea = s.unglacierizedArea = 0;
        for (int r = 1; r <= domain_.nrows; ++r)
            for (int c = std::max(rowExtents_[r].first, 1); c <= rowExtents_[r].last; ++c)
            {
                const double code = subbasinGrid_[r][c];
                // A cell without sub-basin has no share to go to.
                if (zoneGrid_[r][c] == domain_.nodata || !(code > domain_.nodata) || code < 0 ||
                    code > subbasinMaxCode_)
                    continue;
                const int k = subbasinIndex_[static_cast<std::size_t>(code)];
                if (k < 1 || k > subbasinCount_)
                    continue;
                GlacierShare& s = glacierShares_[static_cast<std::size_t>(k)];
                const double f = glacierFraction_[r][c];
                if (f > 1)
                    s.glacierizedArea += 1;
                else if (f < 0)
                    s.unglacierizedArea += 1;
                else
                {
                    s.glacierizedArea += f;
                    s.unglacierizedArea += 1 - f;
                }
            }
        for (std::size_t k = 1; k < count; ++k)
            if (glacierShares_[k].glacierizedArea > 0)
                glacierShares_[k].hasGlacier = true;
    }
    transport::Barrier();
    transport::Broadcast(glacierShares_.data(), count * sizeof(GlacierShare), 0);
    // Every process marks the soil model's zone, so that it adds its runoff to the glacier
    // runoff there instead of overwriting it.
    for (std::size_t k = 1; k < count; ++k)
    {
        if (glacierShares_[k].hasGlacier && !had[k])
        {
            Qice_els_[k] = Qfirn_els_[k] = Qsnow_els_[k] = 0;
            if (glacierZoneMarker_)
                glacierZoneMarker_(static_cast<int>(k));
            // The soil adds its runoff of this step to the sub-basin's Qg from now on: Qg must
            // hold this step's glacier runoff (none; its storages start empty), not the runoff
            // of the step before, which the step's glacier runoff left there for a sub-basin
            // without glacier.
            if (processNumber_ == 0)
                HandGlacierRunoffToQg(static_cast<int>(k), glacierRunoff_[k]);
            continue;
        }
        // The three linear storages hold their water per glacierized area (their outflow is
        // X x share of the sub-basin): rescaled so that the water they hold over the sub-basin
        // stays when the share changes. Without glacier area left they can hold nothing: their
        // water leaves as glacier runoff of this step.
        const double now = glacierShares_[k].Share();
        if (had[k] && !(now > 0) && before[k] > 0)
            DrainGlacierStorages(static_cast<int>(k), before[k]);
        else if (had[k] && now > 0 && now != before[k])
        {
            const double scale = before[k] / now;
            Qice_els_[k] *= scale;
            Qfirn_els_[k] *= scale;
            Qsnow_els_[k] *= scale;
        }
    }
}

// The new reference of the mass balance: the glacier cells keep theirs, all others start at 0.
void schneemodellklasse::ResetOldMassBalance()
{
    Grid B = grids_[kMassBalance].rows, old = grids_[kOldMassBalance].rows;
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
        for (int c = std::max(rowExtents_[r].first, 1); c <= rowExtents_[r].last; ++c)
        {
            if (subbasinGrid_[r][c] != domain_.nodata && glacierFraction_[r][c] > 0)
                old[r][c] = B[r][c];
            else
                old[r][c] = B[r][c] = 0;
        }
}
