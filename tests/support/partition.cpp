#include "tests/support/partition.h"

#include "config/partition_build.h"
#include "tests/support/test_support.h"

#include "core/model/gridpool.h"
#include "core/model/modelobject.h"
#include "core/process/transport.h"

#include <cstdio>
#include <stdexcept>

HandPartition::HandPartition(modelobject& object, const std::vector<std::string>& layout,
                             double nodata)
    : object_(object), nrows_(static_cast<int>(layout.size())),
      ncols_(layout.empty() ? 0 : static_cast<int>(layout[0].size())),
      processes_(transport::Size()), self_(transport::Rank()), nodata_(nodata)
{
    ReadLayout(layout);
    const int first = bandFirst_[static_cast<std::size_t>(self_)];
    const int last = bandLast_[static_cast<std::size_t>(self_)];
    BuildBandAndGrids(first, last);
    if (ScanOrdered())
        TakeRealPartition();
    else
        BuildHandStrips();
    Register();
}

// The real partition builds exactly the layouts whose owners, in scan order (rows downward,
// columns left to right), never increase: the highest process takes the first cells.
bool HandPartition::ScanOrdered() const
{
    int previous = processes_ - 1;
    for (int r = 1; r <= nrows_; ++r)
        for (int c = 1; c <= ncols_; ++c)
        {
            const int q = Owner(r, c);
            if (q < 0)
                continue;
            if (q > previous)
                return false;
            previous = q;
        }
    return true;
}

// Builds the layout with the configuration's cell partition (time values that make every
// process's budget its cell count) and takes its run lists, halo and strip lists. Collective.
void HandPartition::TakeRealPartition()
{
    std::int64_t total = 0;
    for (std::int64_t n : cellCounts_)
        total += n;
    TempDir folder;
    PartitionInput input;
    input.geometry.ncols = ncols_;
    input.geometry.nrows = nrows_;
    input.geometry.nodata = nodata_;
    input.speedFile = folder.File("MpiSpeedFactor.dat");
    char time[64];
    std::snprintf(time, sizeof time, "%.17g\n",
                  static_cast<double>(total) /
                      static_cast<double>(cellCounts_[static_cast<std::size_t>(self_)]));
    WriteFile(input.speedFile, time);
    if (self_ == 0)
        input.zone = input.elevation = regions_; // owners on valid cells, nodata elsewhere
    CellPartition real(object_);
    real.Build(input, nullptr);

    bool same = real.HeldFirst() == heldFirst_ && real.HeldLast() == heldLast_ &&
                real.CellCounts() == cellCounts_;
    for (int r = heldFirst_; same && r <= heldLast_; ++r)
        for (int c = 1; c <= ncols_; ++c)
            same = same && real.Regions()[r][c] == regions_[r][c];
    if (!same)
        throw std::logic_error("the cell partition does not build the layout");

    halo_.assign(owner_.size(), false);
    for (int r = heldFirst_; r <= heldLast_; ++r)
        for (int i = 0; i <= ncols_; ++i)
            helper_[r][i] = real.Helper()[r][i];
    // "MPIHalo" covers the widened band only, on the first process too.
    for (int r = real.HaloFirst(); r <= real.HaloLast(); ++r)
        for (int c = 1; c <= ncols_; ++c)
            halo_[Index(r, c)] = real.Halo()[r][c] >= 0;
    receive_ = real.ReceiveStrips();
    send_ = real.SendStrips();
    ModelDomain domain = object_.Domain();
    domain.firstRow = real.FirstRow();
    domain.lastRow = real.LastRow();
    object_.SetDomain(domain);
}

// Owners, cell counts, bands and row extents from the layout; checks that it fits this run.
void HandPartition::ReadLayout(const std::vector<std::string>& layout)
{
    owner_.assign(Index(nrows_ + 1, 0), -1);
    cellCounts_.assign(static_cast<std::size_t>(processes_), 0);
    bandFirst_.assign(static_cast<std::size_t>(processes_), -1);
    bandLast_.assign(static_cast<std::size_t>(processes_), -1);
    // Row extents: (0, -1) for a row without valid cells, on every process for the rows outside
    // its band too.
    extents_.assign(static_cast<std::size_t>(nrows_) + 1, RowExtent{0, -1});
    for (int r = 1; r <= nrows_; ++r)
    {
        if (static_cast<int>(layout[static_cast<std::size_t>(r - 1)].size()) != ncols_)
            throw std::logic_error("layout rows differ in length");
        for (int c = 1; c <= ncols_; ++c)
        {
            const char ch =
                layout[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)];
            if (ch == '.')
                continue;
            const int q = ch - '0';
            if (q < 0 || q >= processes_)
                throw std::logic_error("layout names a process that does not run");
            owner_[Index(r, c)] = q;
            ++cellCounts_[static_cast<std::size_t>(q)];
            if (bandFirst_[static_cast<std::size_t>(q)] < 0)
                bandFirst_[static_cast<std::size_t>(q)] = r;
            bandLast_[static_cast<std::size_t>(q)] = r;
            RowExtent& e = extents_[static_cast<std::size_t>(r)];
            if (e.first == 0)
                e.first = c;
            e.last = c;
        }
    }
    // Every process knows the whole layout, so every process finds a layout that does not fit
    // this run and throws alike: none is left waiting in a collective call of the test.
    for (int q = 0; q < processes_; ++q)
    {
        if (bandFirst_[static_cast<std::size_t>(q)] < 0)
            throw std::logic_error("layout gives process " + std::to_string(q) + " no cell");
        // Run-list entries beyond ncols do not exist.
        for (int r = 1; r <= nrows_; ++r)
            if (static_cast<int>(RunList(q, r).size()) > ncols_ + 1)
                throw std::logic_error("run list of layout row " + std::to_string(r) +
                                       " does not fit its row on process " + std::to_string(q));
    }
}

// The rows this process holds, the object's domain, and the "MPIRegions" and "MPIHelper" grids.
void HandPartition::BuildBandAndGrids(int first, int last)
{
    modelobject& object = object_;
    const double nodata = nodata_;
    if (self_ == 0)
    {
        heldFirst_ = 1;
        heldLast_ = nrows_;
    }
    else
    {
        heldFirst_ = first > 1 ? first - 1 : first;
        heldLast_ = last < nrows_ ? last + 1 : last;
        for (int r = 0; r <= nrows_; ++r)
            if (r < first || r > last)
                extents_[static_cast<std::size_t>(r)] = RowExtent{0, -1};
    }

    ModelDomain domain = object.Domain();
    domain.ncols = ncols_;
    domain.nrows = nrows_;
    domain.firstRow = first;
    domain.lastRow = last;
    domain.nodata = nodata;
    object.SetDomain(domain);

    regions_ = object.matrix(heldFirst_, heldLast_, ncols_, nrows_);
    helper_ = object.matrix(heldFirst_, heldLast_, ncols_, nrows_);
    for (int r = heldFirst_; r <= heldLast_; ++r)
        for (int c = 1; c <= ncols_; ++c)
            regions_[r][c] = Owner(r, c) >= 0 ? Owner(r, c) : nodata;
    // Run lists: every row on the first process, the rows of the band elsewhere.
    for (int r = self_ == 0 ? 1 : first; r <= (self_ == 0 ? nrows_ : last); ++r)
    {
        const std::vector<double> list = RunList(self_, r);
        for (std::size_t i = 0; i < list.size(); ++i)
            helper_[r][i] = list[i];
    }
}

// The halo marks and strip lists of a layout the real partition cannot build.
void HandPartition::BuildHandStrips()
{
    halo_ = HaloOf(self_);
    receive_ = ReceiveListOf(self_);
    // The send list: the strips every partner receives from this process, partners in ascending
    // order, each in the order of the partner's receive list.
    for (int p = 0; p < processes_; ++p)
    {
        if (p == self_ || bandFirst_[static_cast<std::size_t>(p)] < 0)
            continue;
        for (ExchangeStrip s : ReceiveListOf(p))
            if (s.partner == self_)
            {
                s.partner = p;
                send_.push_back(s);
            }
    }
}

// Registers the two grids and hands everything to the object.
void HandPartition::Register()
{
    modelobject& object = object_;
    GridPool& pool = *object.Pool();
    regionsEntry_ = pool.FirstFreeEntry();
    object.RegisterGrid(regionsEntry_, "", regions_, nullptr, 1, "MPIRegions", 0, heldFirst_,
                        heldLast_);
    helperEntry_ = pool.FirstFreeEntry();
    object.RegisterGrid(helperEntry_, "", helper_, nullptr, 1, "MPIHelper", 0, heldFirst_,
                        heldLast_);
    object.SetRowExtents(extents_.data());
    object.SetOwnerGrid(regions_);
    object.SetStripListGrid(helper_);
    object.SetCellCounts(cellCounts_.data());
    object.SetStrips(&send_, &receive_);
}

HandPartition::~HandPartition()
{
    object_.SetOwnerGrid(nullptr);
    object_.SetStripListGrid(nullptr);
    object_.SetCellCounts(nullptr);
    object_.SetStrips(nullptr, nullptr);
    object_.SetRowExtents(nullptr);
    object_.ReleaseGrid(helperEntry_);
    object_.ReleaseGrid(regionsEntry_);
    object_.FreeMatrix(helper_, heldFirst_, heldLast_, ncols_);
    object_.FreeMatrix(regions_, heldFirst_, heldLast_, ncols_);
}

std::vector<double> HandPartition::RunList(int q, int r) const
{
    std::vector<double> list(1, 0.0);
    auto put = [&](int i, double value, bool add)
    {
        const auto at = static_cast<std::size_t>(i);
        if (list.size() <= at)
            list.resize(at + 1, 0.0);
        list[at] = add ? list[at] + value : value;
    };
    double previous = nodata_;
    int k = 0;
    for (int c = 1; c <= ncols_; ++c)
    {
        const double v = Owner(r, c) >= 0 ? Owner(r, c) : nodata_;
        if (q == 0)
        {
            // Runs of equal "MPIRegions" values; entry 0 counts the leading nodata run.
            if (v == previous)
                put(2 * k, 1, true);
            else
            {
                put(2 * k + 1, v, false);
                put(2 * k + 2, 1, true);
                ++k;
            }
        }
        else if (v == q)
        {
            // Own runs: first column and length.
            if (previous != v)
            {
                put(2 * k + 1, c, false);
                put(2 * k + 2, 1, true);
                ++k;
            }
            else
                put(2 * k, 1, true);
        }
        previous = v;
    }
    return list;
}

std::vector<bool> HandPartition::HaloOf(int q) const
{
    static const int dr[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
    static const int dc[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
    std::vector<bool> halo(owner_.size(), false);
    for (int r = 1; r <= nrows_; ++r)
        for (int c = 1; c <= ncols_; ++c)
        {
            if (Owner(r, c) != q)
                continue;
            for (int n = 0; n < 8; ++n)
            {
                const int rr = r + dr[n];
                const int cc = c + dc[n];
                if (rr >= 1 && rr <= nrows_ && cc >= 1 && cc <= ncols_ && Owner(rr, cc) >= 0 &&
                    Owner(rr, cc) != q)
                    halo[Index(rr, cc)] = true;
            }
        }
    return halo;
}

std::vector<ExchangeStrip> HandPartition::ReceiveListOf(int q) const
{
    const std::vector<bool> halo = HaloOf(q);
    const int first = bandFirst_[static_cast<std::size_t>(q)];
    const int last = bandLast_[static_cast<std::size_t>(q)];
    const int lower = first > 1 ? first - 1 : first;
    const int upper = last < nrows_ ? last + 1 : last;
    std::vector<ExchangeStrip> list;
    for (int m = lower; m <= upper; ++m)
    {
        int previousOwner = -1;
        int previousHalo = -1;
        for (int c = 1; c <= ncols_; ++c)
        {
            const int h = halo[Index(m, c)] ? Owner(m, c) : -1;
            if (h < 0)
            {
                previousOwner = -1;
                previousHalo = -1;
                continue;
            }
            if (previousOwner == Owner(m, c) && previousHalo == h)
                ++list.back().columnCount;
            else if (!list.empty() && list.back().partner == h && list.back().row == m)
                // The strip also covers the cells between: nodata cells or the partner's.
                list.back().columnCount = c - list.back().firstColumn + 1;
            else
                list.push_back(ExchangeStrip{m, c, 1, h});
            previousOwner = Owner(m, c);
            previousHalo = h;
        }
    }
    return list;
}
