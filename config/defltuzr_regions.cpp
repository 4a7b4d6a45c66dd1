// Regions of the regional superposition of the meteorological interpolation: the region grid
// "regression_regions", the ranking of its codes with each region's mean cell, and for every
// cell up to three regions with their weights, which fall off over the transition distance from
// "[region_transition_distance]" near the borders between regions.

#include "config/defltuzr.h"
#include "config/ranking_share.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/process/exchange.h"
#include "core/process/parallel.h"
#include "core/process/transport.h"

#include <algorithm>
#include <cmath>

namespace
{
// Grids of the superposition, in the order of the positions kept by the configuration.
constexpr const char* kRegionIdentifiers[6] = {"regression_regions",  "regression_weights1",
                                               "regression_regions2", "regression_weights2",
                                               "regression_regions3", "regression_weights3"};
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
        Grid grid = OwnedGrid(first, last);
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
        MPIScatterGrid(*this, regionPositions_[k]);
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
    if (processNumber_ != 0)
        return;
    if (log_)
        *log_ << "generating region weight grids";
    const double t = transitionDistance_ <= 0 ? 0.01 : transitionDistance_;
    const double R = t / domain_.cellsize;
    const int reach = static_cast<int>(std::floor(R));
    const int nrows = domain_.nrows;
    const int ncols = domain_.ncols;
    const double nodata = domain_.nodata;
    Grid zones = (*pool_)[1].grid;
    Grid G = (*pool_)[regionPositions_[0]].grid;
    auto grid = [&](int k)
    { return regionPositions_[k] > 0 ? (*pool_)[regionPositions_[k]].grid : nullptr; };
    Grid W1 = grid(1), R2 = grid(2), W2 = grid(3), R3 = grid(4), W3 = grid(5);
    const int count = regionCount_;

    ForEachRow(1, nrows,
               [&](int r)
               {
                   for (int c = 1; c <= ncols; ++c)
                       if (zones[r][c] <= nodata)
                           G[r][c] = nodata;
               });

    // Each cell reads the region grid only, so the rows are independent.
    ForEachRow(1, nrows,
               [&](int i)
               {
                   for (int j = rowExtents_[i].first; j >= 1 && j <= rowExtents_[i].last; ++j)
                   {
                       if (zones[i][j] <= nodata)
                       {
                           for (Grid g : {W1, R2, W2, R3, W3})
                               if (g)
                                   g[i][j] = nodata;
                           continue;
                       }
                       double w1 = R, w2 = R, w3 = R;
                       double region2 = 0, region3 = 0;
                       int near2r = i, near2c = j, near3r = i, near3c = j;
                       for (int i2 = std::max(i - reach, 1); i2 <= std::min(i + reach, nrows); ++i2)
                       {
                           const int di = i - i2;
                           const int dj = static_cast<int>(std::floor(std::sqrt(R * R - di * di)));
                           for (int j2 = std::max(j - dj, 1); j2 <= std::min(j + dj, ncols); ++j2)
                           {
                               const double v = G[i2][j2];
                               if (v == G[i][j] || !(v > nodata))
                                   continue;
                               const double d =
                                   std::floor(std::sqrt(double((j - j2) * (j - j2) + di * di)));
                               if (region2 == 0)
                                   region2 = v;
                               if (v == region2)
                               {
                                   if (w1 >= d)
                                   {
                                       w1 = d;
                                       w2 = d;
                                       near2r = i2;
                                       near2c = j2;
                                   }
                               }
                               else if (count > 2)
                               {
                                   if (region3 == 0)
                                       region3 = v;
                                   if (v == region3)
                                   {
                                       if (w3 >= d)
                                       {
                                           w3 = d;
                                           near3r = i2;
                                           near3c = j2;
                                       }
                                   }
                                   else if (w3 > w2)
                                   {
                                       if (w3 > d)
                                       {
                                           region3 = v;
                                           w3 = d;
                                           near3r = i2;
                                           near3c = j2;
                                       }
                                   }
                                   else if (w2 > d)
                                   {
                                       region2 = v;
                                       w2 = d;
                                       near2r = i2;
                                       near2c = j2;
                                   }
                               }
                           }
                       }
                       if (count <= 1)
                           w1 = 1;
                       else
                       {
                           w1 = std::min(1.0, std::max(0.5, w1 / (2 * R) + 0.5));
                           if (count == 2)
                               w2 = 1 - w1;
                           else if (region3 > 0)
                           {
                               const double d2 = std::hypot(i - near2r, j - near2c);
                               const double d3 = std::hypot(i - near3r, j - near3c);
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
                               w1 = a[0] / sum;
                               w2 = a[1] / sum;
                               if (w1 + w2 > 1)
                                   w2 = 1 - w1;
                               w3 = 1 - (w1 + w2);
                           }
                           else
                           {
                               w3 = 0;
                               w2 = region2 > 0 ? 1 - w1 : 0;
                           }
                       }
                       W1[i][j] = w1;
                       if (count > 1)
                       {
                           R2[i][j] = region2;
                           W2[i][j] = w2;
                       }
                       if (count > 2)
                       {
                           R3[i][j] = region3;
                           W3[i][j] = w3;
                       }
                   }
               });
    // One dot per row, as the progress of a long search shows it.
    if (log_)
        *log_ << std::string(static_cast<std::size_t>(nrows), '.') << kEndEntry;
}
