// Regions of the regional superposition of the meteorological interpolation: the region grid
// "regression_regions", the ranking of its codes with each region's mean cell, and for every
// cell up to three regions with their weights, which fall off over the transition distance from
// "[region_transition_distance]" near the borders between regions.

#include "config/defltuzr.h"
#include "config/ranking_share.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/model/controlfile.h"
#include "core/process/exchange.h"
#include "core/process/parallel.h"
#include "core/process/transport.h"
#include "tables/value_ranges.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace
{
// Grids of the superposition, in the order of the positions kept by the configuration.
constexpr const char* kRegionIdentifiers[6] = {"regression_regions",  "regression_weights1",
                                               "regression_regions2", "regression_weights2",
                                               "regression_regions3", "regression_weights3"};

// What the search for the neighbouring regions of a cell reads: the region grid, the transition
// distance R in cells and its whole part, the grid size and the number of regions.
struct RegionSearch
{
    Grid regions = nullptr;
    double R = 0;
    int reach = 0;
    int nrows = 0;
    int ncols = 0;
    double nodata = 0;
    int count = 0;
    const RowExtent* extents = nullptr;         // rows 0..nrows
    const struct TwoRegionIndex* two = nullptr; // the search of two regions, when it applies
};

// The second and third region within the transition distance of a cell, their distances (in
// whole cells; R when none) and nearest cells, and the weights made of them.
struct NearRegions
{
    double w1, w2, w3;
    double region2 = 0, region3 = 0;
    int near2r, near2c, near3r, near3c;
};

// Searches the cells within R of cell (i, j) for other regions than its own: the nearest one
// becomes region 2 and, with more than two regions, the next one region 3.
NearRegions FindNearRegions(const RegionSearch& s, int i, int j)
{
    const Grid G = s.regions;
    const double R = s.R;
    NearRegions n{R, R, R, 0, 0, i, j, i, j};
    for (int i2 = std::max(i - s.reach, 1); i2 <= std::min(i + s.reach, s.nrows); ++i2)
    {
        const int di = i - i2;
        const int dj = static_cast<int>(std::floor(std::sqrt(R * R - di * di)));
        for (int j2 = std::max(j - dj, 1); j2 <= std::min(j + dj, s.ncols); ++j2)
        {
            const double v = G[i2][j2];
            if (v == G[i][j] || !(v > s.nodata))
                continue;
            const double d = std::floor(std::sqrt(double((j - j2) * (j - j2) + di * di)));
            if (n.region2 == 0)
                n.region2 = v;
            if (v == n.region2)
            {
                if (n.w1 >= d)
                {
                    n.w1 = d;
                    n.w2 = d;
                    n.near2r = i2;
                    n.near2c = j2;
                }
            }
            else if (s.count > 2)
            {
                if (n.region3 == 0)
                    n.region3 = v;
                if (v == n.region3)
                {
                    if (n.w3 >= d)
                    {
                        n.w3 = d;
                        n.near3r = i2;
                        n.near3c = j2;
                    }
                }
                else if (n.w3 > n.w2)
                {
                    if (n.w3 > d)
                    {
                        n.region3 = v;
                        n.w3 = d;
                        n.near3r = i2;
                        n.near3c = j2;
                    }
                }
                else if (n.w2 > d)
                {
                    n.region2 = v;
                    n.w2 = d;
                    n.near2r = i2;
                    n.near2c = j2;
                }
            }
        }
    }
    return n;
}

// With exactly two regions whose codes are whole numbers, the other region of a cell is the one
// other value of the region grid, and the search of the circle reduces to its nearest cell in
// each row of the circle: region 2 is that value wherever one of its cells lies in the circle,
// and w1 = w2 = the least whole-cell distance to one, as the search over every cell gives it.
// The index holds, for the rows first..last and each of the two codes, the nearest column at or
// left of each column (0: none) and at or right of it (ncols + 1: none) with that code.
struct TwoRegionIndex
{
    double codes[2] = {0, 0};
    int first = 1, last = 0, width = 0; // rows first..last, columns 0..ncols + 1
    std::vector<int> left[2], right[2];

    int At(const std::vector<int>& v, int r, int c) const
    {
        return v[static_cast<std::size_t>(r - first) * static_cast<std::size_t>(width) +
                 static_cast<std::size_t>(c)];
    }
};

// Builds the index over rows first..last of G; false (no index) when a value above nodata in
// them is not one of the two codes.
bool BuildTwoRegionIndex(TwoRegionIndex& x, Grid G, int first, int last, int ncols, double nodata,
                         double codeA, double codeB)
{
    x.codes[0] = codeA;
    x.codes[1] = codeB;
    x.first = first;
    x.last = last;
    x.width = ncols + 2;
    if (last < first)
        return true;
    const std::size_t size =
        static_cast<std::size_t>(last - first + 1) * static_cast<std::size_t>(x.width);
    for (int k = 0; k < 2; ++k)
    {
        x.left[k].assign(size, 0);
        x.right[k].assign(size, ncols + 1);
    }
    std::vector<char> other(static_cast<std::size_t>(last - first + 1), 0);
    ForEachRow(first, last,
               [&](int r)
               {
                   const std::size_t base =
                       static_cast<std::size_t>(r - first) * static_cast<std::size_t>(x.width);
                   for (int k = 0; k < 2; ++k)
                   {
                       int* left = x.left[k].data() + base;
                       int* right = x.right[k].data() + base;
                       for (int c = 1; c <= ncols; ++c)
                           left[c] = G[r][c] == x.codes[k] ? c : left[c - 1];
                       for (int c = ncols; c >= 1; --c)
                           right[c] = G[r][c] == x.codes[k] ? c : right[c + 1];
                   }
                   for (int c = 1; c <= ncols; ++c)
                       if (G[r][c] > nodata && G[r][c] != codeA && G[r][c] != codeB)
                           other[static_cast<std::size_t>(r - first)] = 1;
               });
    return std::find(other.begin(), other.end(), 1) == other.end();
}

// The second region of cell (i, j) and its distance, from the index (two regions only; the
// nearest cell, which only three regions need, is not kept).
NearRegions FindOtherOfTwo(const RegionSearch& s, int i, int j)
{
    const TwoRegionIndex& x = *s.two;
    const double R = s.R;
    NearRegions n{R, R, R, 0, 0, i, j, i, j};
    const double own = s.regions[i][j];
    const int k = own == x.codes[0] ? 1 : 0; // the other code's index
    long best = -1;                          // least squared distance in cells, -1 none
    for (int i2 = std::max(i - s.reach, 1); i2 <= std::min(i + s.reach, s.nrows); ++i2)
    {
        const int di = i - i2;
        const int dj = static_cast<int>(std::floor(std::sqrt(R * R - di * di)));
        const int left = x.At(x.left[k], i2, j);
        const int right = x.At(x.right[k], i2, j);
        int near = -1;
        if (left >= 1 && j - left <= dj)
            near = j - left;
        if (right <= s.ncols && right - j <= dj && (near < 0 || right - j < near))
            near = right - j;
        if (near < 0)
            continue;
        const long d2 = long(near) * near + long(di) * di;
        if (best < 0 || d2 < best)
            best = d2;
    }
    if (best >= 0)
    {
        n.region2 = x.codes[k];
        n.w1 = n.w2 = std::floor(std::sqrt(double(best)));
    }
    return n;
}

// Turns the distances found by FindNearRegions into the weights of the cell's own region and of
// regions 2 and 3, which fall off over the transition distance.
void WeighRegions(const RegionSearch& s, int i, int j, NearRegions& n)
{
    const double R = s.R;
    if (s.count <= 1)
    {
        n.w1 = 1;
        return;
    }
    n.w1 = std::min(1.0, std::max(0.5, n.w1 / (2 * R) + 0.5));
    if (s.count == 2)
        n.w2 = 1 - n.w1;
    else if (n.region3 > 0)
    {
        const double d2 = std::hypot(i - n.near2r, j - n.near2c);
        const double d3 = std::hypot(i - n.near3r, j - n.near3c);
        const double dmin = std::min(d2, d3);
        double p[3] = {R - dmin, R + d2, R + d3};
        for (double& x : p)
            if (x <= 0)
                x = 1;
        const double m = std::min({p[0], p[1], p[2]});
        const double f = 0.9 - 0.5 * std::cos(1.5707963 * m / R);
        double a[3];
        for (int k = 0; k < 3; ++k)
            a[k] = std::max(0.0, 1 / p[k] - f / (2 * R));
        const double sum = a[0] + a[1] + a[2];
        n.w1 = a[0] / sum;
        n.w2 = a[1] / sum;
        if (n.w1 + n.w2 > 1)
            n.w2 = 1 - n.w1;
        n.w3 = 1 - (n.w1 + n.w2);
    }
    else
    {
        n.w3 = 0;
        n.w2 = n.region2 > 0 ? 1 - n.w1 : 0;
    }
}

// The grids the weights go to (none where fewer regions leave them out).
struct RegionGrids
{
    Grid W1, R2, W2, R3, W3;
};

// Weighs the cells of row i (search: the cells within the distance are looked at) or only marks
// its cells outside the zone grid nodata (search false).
void WeighRow(const RegionSearch& s, Grid zones, const RegionGrids& out, int i, bool search)
{
    const RowExtent e = s.extents[i];
    for (int j = e.first; j >= 1 && j <= e.last; ++j)
    {
        if (zones[i][j] <= s.nodata)
        {
            for (Grid g : {out.W1, out.R2, out.W2, out.R3, out.W3})
                if (g)
                    g[i][j] = s.nodata;
            continue;
        }
        if (!search)
            continue;
        // With one region there is no other to look for: the own region weighs 1.
        NearRegions n{s.R, s.R, s.R, 0, 0, i, j, i, j};
        if (s.two)
            n = FindOtherOfTwo(s, i, j);
        else if (s.count > 1)
            n = FindNearRegions(s, i, j);
        WeighRegions(s, i, j, n);
        out.W1[i][j] = n.w1;
        if (s.count > 1)
        {
            out.R2[i][j] = n.region2;
            out.W2[i][j] = n.w2;
        }
        if (s.count > 2)
        {
            out.R3[i][j] = n.region3;
            out.W3[i][j] = n.w3;
        }
    }
}

// The region codes a process searches: the rows of its band and those within the transition
// distance of it (reach rows on each side, within 1..nrows). The first process holds the whole
// region grid and searches it in place; it sends every other process its rows once, one message
// each, and those processes keep them here. Collective: all processes construct it together.
class BandRegionCodes
{
  public:
    BandRegionCodes(Grid whole, const ModelDomain& d, int process, int processes, int reach)
    {
        first_ = std::max(1, d.firstRow - reach);
        last_ = d.lastRow >= d.firstRow ? std::min(d.nrows, d.lastRow + reach) : first_ - 1;
        if (process == 0 || processes <= 1)
        {
            rows_ = whole;
            if (processes > 1)
                SendBands(whole, d, processes, reach);
            return;
        }
        std::vector<double> bands = Bands(d, process, processes, reach);
        const int first = static_cast<int>(bands[2 * static_cast<std::size_t>(process)]);
        const int last = static_cast<int>(bands[2 * static_cast<std::size_t>(process) + 1]);
        rowPointers_.assign(static_cast<std::size_t>(d.nrows) + 1, nullptr);
        rows_ = rowPointers_.data();
        if (last < first)
            return;
        const std::size_t width = static_cast<std::size_t>(d.ncols) + 1;
        values_.resize(width * static_cast<std::size_t>(last - first + 1));
        transport::Recv(values_.data(), values_.size() * sizeof(double), 0, 0);
        for (int r = first; r <= last; ++r)
            rowPointers_[static_cast<std::size_t>(r)] =
                values_.data() + width * static_cast<std::size_t>(r - first);
    }
    Grid Rows() const { return rows_; }
    // The rows searched: the band and reach rows on each side, within 1..nrows.
    int FirstRow() const { return first_; }
    int LastRow() const { return last_; }

  private:
    // Collective: the first and last row every process searches (last < first: none), as
    // pairs by process number, on every process.
    static std::vector<double> Bands(const ModelDomain& d, int process, int processes, int reach)
    {
        std::vector<double> bands(2 * static_cast<std::size_t>(processes), 0.0);
        if (d.lastRow >= d.firstRow)
        {
            bands[2 * static_cast<std::size_t>(process)] = std::max(1, d.firstRow - reach);
            bands[2 * static_cast<std::size_t>(process) + 1] = std::min(d.nrows, d.lastRow + reach);
        }
        transport::AllReduceSum(bands.data(), bands.size());
        return bands;
    }
    // The first process: sends every other process its rows, columns 0..ncols of each.
    static void SendBands(Grid whole, const ModelDomain& d, int processes, int reach)
    {
        const std::vector<double> bands = Bands(d, 0, processes, reach);
        const std::size_t width = static_cast<std::size_t>(d.ncols) + 1;
        std::vector<double> buffer;
        for (int p = 1; p < processes; ++p)
        {
            const int first = static_cast<int>(bands[2 * static_cast<std::size_t>(p)]);
            const int last = static_cast<int>(bands[2 * static_cast<std::size_t>(p) + 1]);
            if (last < first)
                continue;
            buffer.resize(width * static_cast<std::size_t>(last - first + 1));
            for (int r = first; r <= last; ++r)
                std::copy(whole[r], whole[r] + width,
                          buffer.begin() + static_cast<std::ptrdiff_t>(
                                               width * static_cast<std::size_t>(r - first)));
            transport::Send(buffer.data(), buffer.size() * sizeof(double), p, 0);
        }
    }

    Grid rows_ = nullptr;
    int first_ = 1, last_ = 0;
    std::vector<double*> rowPointers_; // rows 0..nrows, the received ones set
    std::vector<double> values_;       // the received rows, one after the other
};
} // namespace

void defaultini::MakeRegionWeightGrids()
{
    regionRankTable_.clear();
    regionTable_.clear();
    regionCount_ = 0;
    maxRegionCode_ = 0;
    for (int& p : regionPositions_)
        p = 0;

    const int first = HeldFirstRow();
    const int last = HeldLastRow();
    Grid zones = (*pool_)[1].grid;
    const double nodata = domain_.nodata;

    int regions = FindGrid("regression_regions", false);
    if (regions <= 0)
    {
        regions = pool_->FirstFreeEntry();
        if (regions == GridPool::kFullPosition)
            Fatal(errc::NoFreeGrid,
                  "no free grid found in memory (at position " + std::to_string(regions) + ")\n");
        Grid grid = OwnedGrid(first, last, false); // every held cell set below
        for (int r = first; r <= last; ++r)
            for (int c = 1; c <= domain_.ncols; ++c)
                grid[r][c] = zones[r][c] != nodata ? 1.0 : nodata;
        RegisterGrid(regions, DerivedName(*(*pool_)[1].fileName, ".intern.r1"), grid, nullptr, 1,
                     kRegionIdentifiers[0], 0, first, last);
    }
    regionPositions_[0] = regions;

    OpenControlFile();
    FindSection("[region_transition_distance]", true);
    ReadControlValue(controlFile_, "%lf", &transitionDistance_,
                     "transition distance (if or if not using a region grid) ", lineBuffer_);
    CheckValue(log_,
               internName_ + ", line " +
                   std::to_string(ControlFileScanner::PlaceOf(
                                      controlFile_, std::max(0L, std::ftell(controlFile_) - 1))
                                      .line) +
                   ", [region_transition_distance]",
               ValueRangeOf("[region_transition_distance]", "line 1"), transitionDistance_);
    CloseControlFile();

    RankRegions(regions);

    // Names from the region grid's file; the weights of the own region end in ".intern.rw1"
    // when that name has no ".".
    const std::string& regionFile = *(*pool_)[regions].fileName;
    const bool hasDot = regionFile.rfind('.') != std::string::npos;
    const char* endings[6] = {"",           hasDot ? ".intern.w1" : ".intern.rw1",
                              ".intern.r2", ".intern.w2",
                              ".intern.r3", ".intern.w3"};
    const int grids = regionCount_ > 2 ? 5 : regionCount_ > 1 ? 3 : 1;
    const std::string full = "no free grid found in memory (at position " +
                             std::to_string(GridPool::kFullPosition) + ")";
    for (int k = 1; k <= grids; ++k)
    {
        const int position = TakeFreeEntry(full);
        Grid grid = OwnedGrid(first, last);
        RegisterGrid(position, DerivedName(regionFile, endings[k]), grid, nullptr, 1,
                     kRegionIdentifiers[k], 0, first, last);
        regionPositions_[k] = position;
    }

    GenerateRegionWeightGrids();

    for (int k = 1; k <= grids; ++k)
    {
        MPIGatherGrid(*this, regionPositions_[k]);
        MPIExchangeGrid(*this, regionPositions_[k]);
        WriteOnce(regionPositions_[k]);
    }
}

void defaultini::RankRegions(int position)
{
    const std::string& name = *(*pool_)[position].fileName;
    int status = 0;
    if (processNumber_ == 0)
    {
        try
        {
            if (log_)
                *log_ << "ranking regions from " << name << " for " << Name() << kEndEntry;
            Grid zones = (*pool_)[1].grid;
            Grid regions = (*pool_)[position].grid;
            const double nodata = domain_.nodata;
            std::vector<int> codes;
            for (int r = 1; r <= domain_.nrows; ++r)
                for (int c = 1; c <= domain_.ncols; ++c)
                {
                    if (zones[r][c] == nodata)
                        continue;
                    const double v = regions[r][c];
                    if (!(v >= 1 && v < kMaxZoneCode + 1.0))
                        Fatal(errc::ZoneCodeRange, "invalid region code in " + name +
                                                       "!\n (codes has to be between 1 and " +
                                                       std::to_string(kMaxZoneCode) + ")!\n");
                    const int code = static_cast<int>(v);
                    if (std::find(codes.begin(), codes.end(), code) == codes.end())
                    {
                        if (static_cast<int>(codes.size()) >= kMaxRegions)
                            Fatal(errc::TooManyZones, "too much zones in " + name + ", (max. " +
                                                          std::to_string(kMaxRegions) + ")!\n");
                        codes.push_back(code);
                    }
                }
            std::sort(codes.begin(), codes.end());
            regionCount_ = static_cast<int>(codes.size());
            maxRegionCode_ = codes.empty() ? 0 : codes.back();
            regionRankTable_.assign(static_cast<std::size_t>(maxRegionCode_) + 1, 0);
            for (int k = 0; k < regionCount_; ++k)
                regionRankTable_[static_cast<std::size_t>(codes[static_cast<std::size_t>(k)])] =
                    k + 1;
            regionTable_.assign(static_cast<std::size_t>(regionCount_) + 1, RegionRecord());
            std::vector<long long> rowSum(regionTable_.size(), 0),
                columnSum(regionTable_.size(), 0);
            for (int r = 1; r <= domain_.nrows; ++r)
                for (int c = 1; c <= domain_.ncols; ++c)
                {
                    if (zones[r][c] == nodata || regions[r][c] == nodata)
                        continue;
                    const std::size_t k = static_cast<std::size_t>(
                        regionRankTable_[static_cast<std::size_t>(regions[r][c])]);
                    rowSum[k] += r;
                    columnSum[k] += c;
                    regionTable_[k].cellCount += 1;
                }
            for (std::size_t k = 1; k < regionTable_.size(); ++k)
            {
                RegionRecord& rec = regionTable_[k];
                const long long n = static_cast<long long>(rec.cellCount);
                rec.meanRow = static_cast<std::int32_t>(rowSum[k] / n);
                rec.meanColumn = static_cast<std::int32_t>(columnSum[k] / n);
                rec.meanRowExact = static_cast<double>(rowSum[k]) / rec.cellCount;
                rec.meanColumnExact = static_cast<double>(columnSum[k]) / rec.cellCount;
            }
        }
        catch (int code)
        {
            status = code;
        }
    }
    ShareRanking(processCount_, status, regionCount_, maxRegionCode_, regionRankTable_,
                 regionTable_);
    regionRank_ = regionRankTable_.data();
    regionRecords_ = regionTable_.data();
}

void defaultini::GenerateRegionWeightGrids()
{
    if (processNumber_ == 0 && log_)
        *log_ << "generating region weight grids";
    const double t = transitionDistance_ <= 0 ? 0.01 : transitionDistance_;
    RegionSearch search;
    search.R = t / domain_.cellsize;
    search.reach = static_cast<int>(std::floor(search.R));
    search.nrows = domain_.nrows;
    search.ncols = domain_.ncols;
    search.nodata = domain_.nodata;
    search.count = regionCount_;
    search.extents = rowExtents_;
    const int nrows = domain_.nrows;
    const double nodata = domain_.nodata;
    Grid zones = (*pool_)[1].grid;
    Grid G = (*pool_)[regionPositions_[0]].grid;
    auto grid = [&](int k)
    { return regionPositions_[k] > 0 ? (*pool_)[regionPositions_[k]].grid : nullptr; };
    const RegionGrids out{grid(1), grid(2), grid(3), grid(4), grid(5)};

    // The region grid outside the zone grid is nodata, on every row this process holds.
    ForEachRow(HeldFirstRow(), HeldLastRow(),
               [&](int r)
               {
                   for (int c = 1; c <= domain_.ncols; ++c)
                       if (zones[r][c] <= nodata)
                           G[r][c] = nodata;
               });

    // Every process weighs the cells of its own band from the region codes within the
    // transition distance of it; the first process also marks the cells outside the zone grid
    // on its other rows, so that it holds whole grids once the owners' cells are gathered.
    const BandRegionCodes codes(G, domain_, processNumber_, processCount_, search.reach);
    search.regions = codes.Rows();
    TwoRegionIndex two;
    if (regionCount_ == 2)
    {
        double found[2] = {0, 0};
        int k = 0;
        for (std::size_t code = 1; code < regionRankTable_.size(); ++code)
            if (regionRankTable_[code] > 0 && k < 2)
                found[k++] = static_cast<double>(code);
        if (BuildTwoRegionIndex(two, search.regions, codes.FirstRow(), codes.LastRow(),
                                domain_.ncols, nodata, found[0], found[1]))
            search.two = &two;
    }
    const int bandFirst = domain_.firstRow;
    const int bandLast = domain_.lastRow;
    ForEachRow(processNumber_ == 0 ? 1 : bandFirst, processNumber_ == 0 ? nrows : bandLast,
               [&](int i)
               {
                   const bool inBand = i >= bandFirst && i <= bandLast;
                   WeighRow(search, zones, out, i, inBand);
               });
    // One dot per row, as the progress of a long search shows it.
    if (processNumber_ == 0 && log_)
        *log_ << std::string(static_cast<std::size_t>(nrows), '.') << kEndEntry;
}
