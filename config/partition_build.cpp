#include "config/partition_build.h"

#include "config/rowwork.h"
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/log/fileuse.h"
#include "core/memory_handling.h"
#include "core/process/exchange.h"
#include "core/process/parallel.h"
#include "core/process/transport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <numeric>
#include <sstream>
#include <vector>

namespace
{
constexpr int kSpeedRuns = 30;
constexpr int kSpeedSize = 1000;
} // namespace

CellPartition::CellPartition(memory_handling& allocator) : allocator_(allocator) {}

CellPartition::~CellPartition()
{
    FreeGrids();
}

void CellPartition::FreeGrids()
{
    allocator_.FreeMatrix(regions_, heldFirst_, heldLast_, ncols_);
    allocator_.FreeMatrix(helper_, heldFirst_, heldLast_, ncols_);
    allocator_.FreeMatrix(halo_, haloFirst_, haloLast_, ncols_);
    regions_ = helper_ = halo_ = nullptr;
}

void CellPartition::ReleaseGrids()
{
    regions_ = helper_ = halo_ = nullptr;
}

void CellPartition::AllocateGrids(int first, int last, double nodata)
{
    heldFirst_ = first;
    heldLast_ = last;
    regions_ = allocator_.matrix(first, last, ncols_, nrows_);
    helper_ = allocator_.matrix(first, last, ncols_, nrows_);
    for (int r = first; r <= last; ++r)
        for (int c = 1; c <= ncols_; ++c)
            regions_[r][c] = nodata;
}

Partition CellPartition::View(ModelDomain domain, const RowExtent* rowExtents) const
{
    Partition p;
    domain.firstRow = firstRow_;
    domain.lastRow = lastRow_;
    p.domain = domain;
    p.processNumber = self_;
    p.processCount = count_;
    p.rowExtents = rowExtents;
    p.ownerGrid = regions_;
    p.stripListGrid = helper_;
    p.cellCounts = cellCounts_.data();
    p.sendStrips = &send_;
    p.receiveStrips = &receive_;
    return p;
}

double CellPartition::MeasureSpeed(Grid a, Grid b, Grid c)
{
    const double start = transport::WallTime();
    ForEachRow(1, kSpeedSize,
               [&](int i)
               {
                   for (int j = 1; j <= kSpeedSize; ++j)
                   {
                       const double s = std::sin(static_cast<double>(i + j));
                       const double co = std::cos(static_cast<double>(i + j));
                       a[i][j] = co;
                       b[i][j] = s;
                       c[i][j] = std::atan(s * co);
                   }
               });
    return transport::WallTime() - start;
}

// The time value of this process: the first number of the speed file, else 30 timing runs.
double CellPartition::TimeValue(const std::string& speedFile, DiagnosticsLog* log)
{
    std::ifstream file(speedFile);
    if (file.is_open())
    {
        // An output of the run of this name is refused (the registry names both).
        if (const std::string clash = fileuse::ClaimInput(speedFile, "the process's speed factor");
            !clash.empty())
            Fail(log, errc::OutputOverInput, clash);
        double t = 0;
        if (!(file >> t))
            t = 0;
        return t;
    }
    Grid a = allocator_.matrix(1, kSpeedSize, kSpeedSize, kSpeedSize);
    Grid b = allocator_.matrix(1, kSpeedSize, kSpeedSize, kSpeedSize);
    Grid c = allocator_.matrix(1, kSpeedSize, kSpeedSize, kSpeedSize);
    double t = 0;
    for (int run = 0; run < kSpeedRuns; ++run)
        t += MeasureSpeed(a, b, c);
    allocator_.FreeMatrix(c, 1, kSpeedSize, kSpeedSize);
    allocator_.FreeMatrix(b, 1, kSpeedSize, kSpeedSize);
    allocator_.FreeMatrix(a, 1, kSpeedSize, kSpeedSize);
    if (log)
        *log << "MPI wtime: " << t << "for instance: " << self_ << kEndEntry;
    return t;
}

// The weights a test sets ("TALVO_PROCESS_WEIGHTS", one positive number a process, process 0
// first, over their sum), else none. Read by every process alike, before any message, so that all
// skip the timing together or fail together (code 2: not one positive weight a process).
std::vector<double> CellPartition::ForcedWeights(DiagnosticsLog* log) const
{
    const char* text = std::getenv(kForcedWeightsVariable);
    if (!text)
        return {};
    std::string list(text);
    std::replace(list.begin(), list.end(), ',', ' ');
    std::istringstream in(list);
    std::vector<double> weights;
    double sum = 0;
    for (double w = 0; in >> w;)
    {
        weights.push_back(w);
        sum += w;
    }
    const bool positive =
        std::all_of(weights.begin(), weights.end(), [](double w) { return w > 0; });
    if (!in.eof() || static_cast<int>(weights.size()) != count_ || !positive || !(sum > 0))
        Fail(log, errc::Usage,
             std::string(kForcedWeightsVariable) + " = \"" + text + "\": give " +
                 std::to_string(count_) + " positive weights, one a process");
    for (double& w : weights)
        w /= sum;
    if (log && self_ == 0)
        for (int i = 0; i < count_; ++i)
            *log << "MPI performance weight (" << kForcedWeightsVariable
                 << "): " << weights[static_cast<std::size_t>(i)] << " for instance: " << i
                 << kEndEntry;
    return weights;
}

// The time values go to the first process, which turns them into weights (1/t, 1 for t <= 0,
// over their sum). Other processes return an empty vector.
std::vector<double> CellPartition::Weights(double ownTime, DiagnosticsLog* log)
{
    if (self_ != 0)
    {
        transport::Send(&ownTime, sizeof ownTime, 0, self_);
        return {};
    }
    std::vector<double> times(static_cast<std::size_t>(count_), 0.0);
    times[0] = ownTime;
    for (int i = 1; i < count_; ++i)
        transport::Recv(&times[static_cast<std::size_t>(i)], sizeof(double), i, i);
    for (int i = 0; i < count_; ++i)
        if (log)
            *log << "received MPI wtime: " << times[static_cast<std::size_t>(i)]
                 << " for instance: " << i << kEndEntry;
    std::vector<double> weights(times.size());
    double sum = 0;
    for (std::size_t i = 0; i < times.size(); ++i)
    {
        weights[i] = times[i] > 0 ? 1.0 / times[i] : 1.0;
        sum += weights[i];
    }
    for (int i = 0; i < count_; ++i)
    {
        weights[static_cast<std::size_t>(i)] /= sum;
        if (log)
            *log << "MPI performance weight: " << weights[static_cast<std::size_t>(i)]
                 << " for instance: " << i << kEndEntry;
    }
    return weights;
}

// First process: the speed weights turned into shares of the cells that carry those shares of
// the soil work the last run counted per row (config/rowwork.h), when its file fits the zone
// grid: the same rows, the same valid cells in each. Else the weights stay as they are.
void CellPartition::WeighByRowWork(const PartitionInput& input, std::vector<double>& weights,
                                   DiagnosticsLog* log)
{
    RowWorkCounts counts;
    std::string fault = ReadRowWork(input.rowWorkFile, counts);
    if (fault == "cannot be opened")
        return;
    std::vector<std::int64_t> rowCells(static_cast<std::size_t>(nrows_) + 1, 0);
    for (int r = 1; r <= nrows_; ++r)
        for (int c = 1; c <= ncols_; ++c)
            if (input.zone[r][c] > input.geometry.nodata)
                ++rowCells[static_cast<std::size_t>(r)];
    if (fault.empty() && counts.Rows() != nrows_)
        fault = "holds " + std::to_string(counts.Rows()) + " rows, the zone grid " +
                std::to_string(nrows_);
    for (int r = 1; fault.empty() && r <= nrows_; ++r)
        if (counts.validCells[static_cast<std::size_t>(r)] !=
            static_cast<double>(rowCells[static_cast<std::size_t>(r)]))
            fault = "row " + std::to_string(r) + " holds other valid cells than the zone grid";
    std::vector<double> work(rowCells.size(), 0.0);
    for (int r = 1; fault.empty() && r <= nrows_; ++r)
        work[static_cast<std::size_t>(r)] = RowWorkUnits(counts, r);
    std::vector<std::int64_t> cells;
    if (fault.empty())
    {
        cells = WorkCutCells(work, rowCells, weights, kFirstProcessExtraWork);
        if (cells.empty())
            fault = "leaves a process without cells or holds no work";
    }
    if (!fault.empty())
    {
        if (log)
            *log << "MPI row work: " << input.rowWorkFile << " " << fault
                 << "; the bands are cut by cells" << kEndEntry;
        return;
    }
    // The scan takes a river cell without spending its owner's budget, and the budgets give up
    // the cells of the links their process computes: a budget is the band's cells but its river
    // cells, and the first process, which takes the links, gets their cells on top.
    std::vector<std::int64_t> budget = cells;
    if (input.riverLinks)
    {
        int q = count_ - 1;
        std::int64_t left = cells[static_cast<std::size_t>(q)];
        for (int r = 1; r <= nrows_; ++r)
            for (int c = 1; c <= ncols_; ++c)
            {
                if (!(input.zone[r][c] > input.geometry.nodata))
                    continue;
                while (left == 0 && q > 0)
                    left = cells[static_cast<std::size_t>(--q)];
                if (input.riverLinks[r][c] > 0.0)
                    --budget[static_cast<std::size_t>(q)];
                --left;
            }
        for (const auto& link : links_)
            budget[0] += link->cellCount;
    }
    const double total =
        static_cast<double>(std::accumulate(rowCells.begin(), rowCells.end(), std::int64_t{0}));
    for (int q = 0; q < count_; ++q)
        weights[static_cast<std::size_t>(q)] =
            static_cast<double>(budget[static_cast<std::size_t>(q)]) / total;
    if (log)
        for (int i = 0; i < count_; ++i)
            *log << "MPI work weight (" << input.rowWorkFile
                 << "): " << weights[static_cast<std::size_t>(i)] << " for instance: " << i
                 << kEndEntry;
}

// First process: the cell budget of every process, with the river links handed out whole in
// link-vector order; every process takes at least the next link while links remain.
void CellPartition::Budgets(const std::vector<double>& weights, std::int64_t total,
                            DiagnosticsLog* log)
{
    std::size_t cursor = 0;
    std::int64_t finalSum = 0;
    std::int64_t linkCells = 0;
    for (int p = 0; p < count_; ++p)
    {
        std::int64_t budget =
            p < count_ - 1
                ? static_cast<std::int64_t>(std::fma(static_cast<double>(total),
                                                     weights[static_cast<std::size_t>(p)], 0.4999))
                : total - finalSum - linkCells;
        if (cursor < links_.size())
        {
            do
            {
                RiverLink& link = *links_[cursor];
                linkCells += link.cellCount;
                budget -= link.cellCount;
                link.process = p;
                for (RiverLinkCell& cell : link.GetCells())
                    cell.linkProcess = p;
                if (budget <= 0)
                    budget = 1;
                ++cursor;
            } while (cursor < links_.size() && budget - links_[cursor]->cellCount > 0);
        }
        finalSum += budget;
        cellCounts_[static_cast<std::size_t>(p)] = budget;
        if (!log)
            continue;
        *log << "MPI num cells: " << static_cast<long>(budget) << " for instance: " << p
             << kEndEntry;
        std::int32_t withLinks = static_cast<std::int32_t>(budget);
        for (std::size_t i = 0; i < cursor; ++i)
            if (links_[i]->process == p)
            {
                *log << " + link cells: " << links_[i]->cellCount << " for river link "
                     << links_[i]->linkCode << kEndEntry;
                withLinks += links_[i]->cellCount;
            }
        if (withLinks > budget)
            *log << "        total: " << withLinks << " for instance " << p << kEndEntry;
    }
}

// First process: owners in scan order, the highest process first. A cell's owner band ends at
// the row of its last cell (a river cell does not use up a budget, so the owner can take cells
// after its budget is spent; the band must still hold them).
void CellPartition::Scan(const PartitionInput& input, bool withLinks)
{
    std::vector<std::int64_t> budget = cellCounts_;
    int q = count_ - 1;
    for (int r = 1; r <= nrows_; ++r)
        for (int c = 1; c <= ncols_; ++c)
        {
            if (!(input.zone[r][c] > input.geometry.nodata))
                continue;
            auto& first = firstRows_[static_cast<std::size_t>(q)];
            if (first < 0)
                first = r;
            lastRows_[static_cast<std::size_t>(q)] = r;
            regions_[r][c] = q;
            if (!(withLinks && input.riverLinks[r][c] > 0.0))
                --budget[static_cast<std::size_t>(q)];
            if (budget[static_cast<std::size_t>(q)] == 0)
                q = std::max(q - 1, 0);
        }
    // The bands close up over the rows without cells between them: a band after such rows
    // starts right after the band before. The first band starts one row above its first row of
    // cells and the last band ends one row below its last (within the grid), so the rows a
    // cell's neighbourhood reads are rows of the band, held and filled as in the single band of
    // one process (a band that started after empty rows, with an empty halo row, gave other
    // groundwater heads and soil water in its first row of cells). The rows further out, above
    // and below the basin, belong to no band: no process allocates them.
    int above = 0; // last row of the band before; 0 before the first band
    int lowest = -1;
    for (int p = count_ - 1; p >= 0; --p)
    {
        const auto i = static_cast<std::size_t>(p);
        if (firstRows_[i] < 0)
            continue;
        firstRows_[i] =
            above == 0 ? std::max(1, firstRows_[i] - 1) : std::min(firstRows_[i], above + 1);
        above = lastRows_[i];
        lowest = p;
    }
    if (lowest >= 0)
    {
        int& last = lastRows_[static_cast<std::size_t>(lowest)];
        last = std::min(nrows_, last + 1);
    }
}

// Every process learns every band; a process without a cell fails the partition on all.
void CellPartition::ShareBands(std::int64_t total, DiagnosticsLog* log)
{
    if (distributed_)
    {
        transport::Broadcast(firstRows_.data(), firstRows_.size() * sizeof(int), 0);
        transport::Broadcast(lastRows_.data(), lastRows_.size() * sizeof(int), 0);
        transport::Broadcast(&total, sizeof total, 0);
    }
    if (count_ > 1)
        for (int q = 0; q < count_; ++q)
            if (firstRows_[static_cast<std::size_t>(q)] < 0)
                Fail(log, errc::ProcessWithoutCells,
                     "MPI partition: process " + std::to_string(q) + " of " +
                         std::to_string(count_) + " gets no cell of the " + std::to_string(total) +
                         " valid cells; run with fewer processes or change the speed weights");
    if (count_ == 1)
    {
        // One process holds every row in both builds.
        firstRow_ = 1;
        lastRow_ = nrows_;
        return;
    }
    firstRow_ = firstRows_[static_cast<std::size_t>(self_)];
    lastRow_ = lastRows_[static_cast<std::size_t>(self_)];
}

// Every other process receives the rows of "MPIRegions" over its widened band straight into
// its rows, one message a row (tag: the row), all in flight at once: the first process serves
// the processes together instead of one after the other.
void CellPartition::DistributeRegions(double nodata)
{
    const std::size_t rowBytes = static_cast<std::size_t>(ncols_) * sizeof(double);
    auto widened = [&](int q, int& lower, int& upper)
    {
        const int first = firstRows_[static_cast<std::size_t>(q)];
        const int last = lastRows_[static_cast<std::size_t>(q)];
        lower = first > 1 ? first - 1 : first;
        upper = last < nrows_ ? last + 1 : last;
    };
    transport::RequestList requests;
    if (self_ == 0)
        for (int q = 1; q < count_; ++q)
        {
            int lower = 0, upper = 0;
            widened(q, lower, upper);
            for (int r = lower; r <= upper; ++r)
                transport::Isend(&regions_[r][1], rowBytes, q, r, requests);
        }
    else
    {
        int lower = 0, upper = 0;
        widened(self_, lower, upper);
        AllocateGrids(lower, upper, nodata);
        for (int r = lower; r <= upper; ++r)
            transport::Irecv(&regions_[r][1], rowBytes, 0, r, requests);
    }
    transport::WaitAll(requests);
}

// Every process counts its own cells, which lie in its band; the counts are summed (exactly:
// they are whole numbers far below 2^53).
void CellPartition::CountCells()
{
    std::vector<double> counts(static_cast<std::size_t>(count_), 0.0);
    const double self = self_;
    double own = 0;
    for (int r = firstRow_; r <= lastRow_; ++r)
        for (int c = 1; c <= ncols_; ++c)
            if (regions_[r][c] == self)
                ++own;
    counts[static_cast<std::size_t>(self_)] = own;
    if (distributed_)
        transport::AllReduceSum(counts.data(), counts.size());
    for (std::size_t q = 0; q < counts.size(); ++q)
        cellCounts_[q] = static_cast<std::int64_t>(counts[q]);
}

// "MPIHelper": the first process's form on the first process (all rows), the own runs elsewhere
// (rows of the band). A row whose list does not fit its ncols + 1 entries is not written past
// its end; the partition then fails with code 120 on every process.
void CellPartition::BuildHelperRows(double nodata, DiagnosticsLog* log)
{
    int overflowRow = 0;
    const int first = self_ == 0 ? 1 : firstRow_;
    const int last = self_ == 0 ? nrows_ : lastRow_;
    for (int r = first; r <= last && overflowRow == 0; ++r)
    {
        double* row = helper_[r];
        double previous = nodata;
        int k = 0;
        for (int c = 1; c <= ncols_; ++c)
        {
            const double v = regions_[r][c];
            if (self_ == 0)
            {
                if (v == previous)
                    row[2 * k] += 1;
                else if (2 * k + 2 > ncols_)
                {
                    overflowRow = r;
                    break;
                }
                else
                {
                    row[2 * k + 1] = v;
                    row[2 * k + 2] += 1;
                    ++k;
                }
            }
            else if (v == self_)
            {
                if (previous == v)
                    row[2 * k] += 1;
                else if (2 * k + 2 > ncols_)
                {
                    overflowRow = r;
                    break;
                }
                else
                {
                    row[2 * k + 1] = c;
                    row[2 * k + 2] += 1;
                    ++k;
                }
            }
            previous = v;
        }
    }
    const int worst = transport::MaxReduceBroadcast(overflowRow);
    if (worst > 0)
        Fail(log, errc::StripListOverflow,
             "MPI-Regions: to much strips to be stored in a grid row in row " +
                 std::to_string(overflowRow > 0 ? overflowRow : worst));
}

// The own cells lie in the band, so their neighbours lie in the band widened by one row on each
// side: the grid covers those rows only, on the first process too (which holds the other two
// over all rows).
void CellPartition::BuildHalo(double nodata)
{
    haloFirst_ = firstRow_ > 1 ? firstRow_ - 1 : firstRow_;
    haloLast_ = lastRow_ < nrows_ ? lastRow_ + 1 : lastRow_;
    halo_ = allocator_.matrix(haloFirst_, haloLast_, ncols_, nrows_);
    for (int r = haloFirst_; r <= haloLast_; ++r)
        for (int c = 1; c <= ncols_; ++c)
            halo_[r][c] = nodata;
    static const int dr[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
    static const int dc[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
    for (int r = firstRow_; r <= lastRow_; ++r)
        for (int c = 1; c <= ncols_; ++c)
        {
            const double v = regions_[r][c];
            if (v != self_)
                continue;
            for (int n = 0; n < 8; ++n)
            {
                const int rr = r + dr[n];
                const int cc = c + dc[n];
                if (rr < 1 || rr > nrows_ || cc < 1 || cc > ncols_)
                    continue;
                const double w = regions_[rr][cc];
                if (w != v && w != nodata)
                    halo_[rr][cc] = w;
            }
        }
}

// Receive list from the halo of the widened band, then the hand-shake that tells every partner
// which strips it sends (the send list).
void CellPartition::BuildStripLists()
{
    SendStripLists(BuildReceiveStrips());
}

// The receive strips of the widened band's halo; returns the number of strips per partner.
std::map<int, int> CellPartition::BuildReceiveStrips()
{
    const int lower = firstRow_ > 1 ? firstRow_ - 1 : firstRow_;
    const int upper = lastRow_ < nrows_ ? lastRow_ + 1 : lastRow_;
    std::map<int, int> stripsFrom;
    for (int m = lower; m <= upper; ++m)
    {
        double previousOwner = -1;
        double previousHalo = -1;
        for (int c = 1; c <= ncols_; ++c)
        {
            const double h = halo_[m][c];
            if (h < 0)
            {
                previousOwner = -1;
                previousHalo = -1;
                continue;
            }
            const int partner = static_cast<int>(h);
            if (previousOwner == regions_[m][c] && previousHalo == h)
                ++receive_.back().columnCount;
            else if (!receive_.empty() && receive_.back().partner == partner &&
                     receive_.back().row == m)
                // The strip also covers the cells between: nodata cells or the partner's.
                receive_.back().columnCount = c - receive_.back().firstColumn + 1;
            else
            {
                receive_.push_back(ExchangeStrip{m, c, 1, partner});
                ++stripsFrom[partner];
            }
            previousOwner = regions_[m][c];
            previousHalo = h;
        }
    }
    return stripsFrom;
}

// The hand-shake with every partner of stripsFrom: the strips this process receives go to their
// partners, and the strips each partner receives from this process come back as the send list.
void CellPartition::SendStripLists(const std::map<int, int>& stripsFrom)
{
    // Strip counts: {partner, strips received from it} to each partner; the answer's second
    // value is the number of strips the partner receives from this process.
    std::vector<std::int32_t> out, in(2 * stripsFrom.size(), 0);
    out.reserve(2 * stripsFrom.size());
    for (const auto& [partner, n] : stripsFrom)
    {
        out.push_back(partner);
        out.push_back(n);
    }
    transport::RequestList requests;
    std::size_t i = 0;
    for (const auto& entry : stripsFrom)
    {
        transport::Isend(&out[2 * i], 2 * sizeof(std::int32_t), entry.first, 0, requests);
        transport::Irecv(&in[2 * i], 2 * sizeof(std::int32_t), entry.first, 0, requests);
        ++i;
    }
    transport::WaitAll(requests);

    // Strips: this process's receive strips to their partners; the partners' strips back.
    std::vector<std::int32_t> mine;
    mine.reserve(4 * receive_.size());
    for (const ExchangeStrip& s : receive_)
    {
        mine.push_back(s.row);
        mine.push_back(s.firstColumn);
        mine.push_back(s.columnCount);
        mine.push_back(self_);
    }
    std::size_t slots = 0;
    for (i = 0; i < stripsFrom.size(); ++i)
        slots += static_cast<std::size_t>(std::max(in[2 * i + 1], 0));
    std::vector<std::int32_t> theirs(4 * slots, 0);
    for (std::size_t s = 0; s < receive_.size(); ++s)
        transport::Isend(&mine[4 * s], 4 * sizeof(std::int32_t), receive_[s].partner, 0, requests);
    std::size_t slot = 0;
    i = 0;
    for (const auto& entry : stripsFrom)
    {
        for (int n = 0; n < in[2 * i + 1]; ++n, ++slot)
            transport::Irecv(&theirs[4 * slot], 4 * sizeof(std::int32_t), entry.first, 0, requests);
        ++i;
    }
    transport::WaitAll(requests);
    for (std::size_t s = 0; s < slots; ++s)
        send_.push_back(
            ExchangeStrip{theirs[4 * s], theirs[4 * s + 1], theirs[4 * s + 2], theirs[4 * s + 3]});
}

void CellPartition::Build(const PartitionInput& input, DiagnosticsLog* log)
{
    FreeGrids();
    send_.clear();
    receive_.clear();
    links_.clear();
    self_ = transport::Rank();
    count_ = transport::Size();
    distributed_ = transport::IsDistributed();
    ncols_ = input.geometry.ncols;
    nrows_ = input.geometry.nrows;
    const double nodata = input.geometry.nodata;
    const auto n = static_cast<std::size_t>(count_);
    firstRows_.assign(n, -1);
    lastRows_.assign(n, -1);
    cellCounts_.assign(n, 0);

    if (distributed_)
        // Rows of "MPIRegions" travel with their row number as the tag.
        CheckMessageTags(log, nrows_, transport::MaxTag());
    if (self_ == 0)
        AllocateGrids(1, nrows_, nodata);
    // A single process takes every cell whatever its speed: it neither measures nor reads one
    // (the measurement costs seconds of every run's set-up).
    std::vector<double> weights(1, 1.0);
    bool forced = false;
    if (distributed_ && count_ > 1)
    {
        weights = ForcedWeights(log);
        forced = !weights.empty();
        if (!forced)
            weights = Weights(TimeValue(input.speedFile, log), log);
    }

    std::int64_t total = 0;
    const bool withLinks = input.riverLinks != nullptr;
    if (self_ == 0)
    {
        std::vector<RiverLinkCell> cells;
        const LinkCellCounts counts =
            CollectLinkCells(input.geometry, input.zone, withLinks ? input.riverLinks : nullptr,
                             input.elevation, cells);
        BuildLinks(std::move(cells), links_);
        total = counts.regular + counts.river;
        if (log)
            *log << "MPI regular cells: " << static_cast<long>(counts.regular)
                 << "\nMPI river cells: " << static_cast<long>(counts.river) << kEndEntry;
        // Forced weights fix the cut in cells, as a test sets it.
        if (distributed_ && count_ > 1 && !forced)
            WeighByRowWork(input, weights, log);
        Budgets(weights, total, log);
        Scan(input, withLinks);
        CompleteLinkCells(links_, regions_);
    }
    if (distributed_)
        BroadcastLinks(links_, log, self_);
    BuildPartnerCellLists(links_, self_, count_, ownByLinkProcess_, byCellProcess_);
    if (distributed_)
        transport::Barrier();

    ShareBands(total, log);
    if (count_ > 1)
        DistributeRegions(nodata);
    CountCells();
    BuildHelperRows(nodata, log);
    BuildHalo(nodata);
    if (count_ > 1)
        BuildStripLists();
}
