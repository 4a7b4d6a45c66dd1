#pragma once
// The domain of the surface sub-model benchmarks: a square grid of n x n cells of 25 m with one
// zone, its pool (entry 1 the zone grid, entry 2 a hilly elevation model), slope and aspect
// computed from it, and the common block of settings at 47 N 8 E (reference meridian 15 E).
// Every grid covers all rows (one process).

#include "core/memory_handling.h"
#include "core/model/gridpool.h"
#include "core/model/zonalstat.h"
#include "core/process/zonerecord.h"
#include "submodel/teilmod.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

class SurfaceBenchDomain
{
  public:
    SurfaceBenchDomain(DiagnosticsLog& log, int n)
        : owner_(&log), n_(n), registry_(CreateStatisticRegistry()),
          extents_(static_cast<std::size_t>(n) + 1, RowExtent{1, n})
    {
        Add("zones", "zone_grid", 1);
        Grid z = Add("dem", "[elevation_model]", 0);
        // Hills of 300 m and a wavelength of 2.5 km over a plane rising to the north.
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c)
                z[r][c] = 1000 + 0.05 * (n - r) * kCell +
                          150 * std::sin(r * kCell / 400.0) * std::cos(c * kCell / 300.0);
        Grid slope = Add("slope", "slope_angle", 0);
        Grid aspect = Add("aspect", "slope_aspect", 0);
        const double degrees = 57.29577951307855;
        for (int r = 2; r < n; ++r)
            for (int c = 2; c < n; ++c)
            {
                const double gx = (z[r][c + 1] - z[r][c - 1]) / (2 * kCell);
                const double gy = (z[r - 1][c] - z[r + 1][c]) / (2 * kCell);
                slope[r][c] = std::atan(std::sqrt(gx * gx + gy * gy)) * degrees;
                aspect[r][c] = gx == 0
                                   ? (gy > 0 ? 180 : 0)
                                   : 180 - std::atan(gy / gx) * degrees + 90 * (gx > 0 ? 1 : -1);
            }
        for (int i = 1; i <= n; ++i)
            for (Grid g : {slope, aspect})
                g[1][i] = g[n][i] = g[i][1] = g[i][n] = -9999;
        records_[0] = ZoneRecord{0, 0, 1, 1.0, 0};
        records_[1] = ZoneRecord{0, 0, 1, 1.0, 0};
    }
    ~SurfaceBenchDomain()
    {
        for (Grid g : grids_)
            owner_.FreeMatrix(g, 0, 0, 0);
    }
    SurfaceBenchDomain(const SurfaceBenchDomain&) = delete;
    SurfaceBenchDomain& operator=(const SurfaceBenchDomain&) = delete;

    // A grid of value in every cell, registered under identifier in the first free entry.
    Grid Add(const std::string& fileName, const std::string& identifier, double value)
    {
        const int entry = pool_.FirstFreeEntry();
        Grid g = owner_.matrix(1, n_, n_, n_);
        for (int r = 1; r <= n_; ++r)
            for (int c = 1; c <= n_; ++c)
                g[r][c] = value;
        grids_.push_back(g);
        GridPoolEntry& e = pool_[entry];
        e.grid = g;
        e.fileName = fileName;
        e.identifier = identifier;
        e.firstRow = 1;
        e.lastRow = n_;
        return g;
    }
    Grid Find(const std::string& identifier) { return pool_[pool_.Find(identifier, false)].grid; }

    SubmodelSettings Settings(const std::string& section, const std::string& controlFile)
    {
        SubmodelSettings s;
        s.registry = &registry_;
        s.sectionName = section;
        s.latitude = 47;
        s.longitude = 8;
        s.referenceMeridian = 15;
        s.cellsize = kCell;
        s.nodata = -9999;
        s.controlFileName = controlFile;
        s.outputCodes = {1};
        s.pool = &pool_;
        s.zoneRank = rank_;
        s.zoneRecords = records_;
        s.rowExtents = extents_.data();
        s.zoneCount = 1;
        s.maxZoneCode = 1;
        s.ncols = n_;
        s.nrows = n_;
        s.firstRow = 1;
        s.lastRow = n_;
        s.end = ModelDate{0, 24, 31, 12, 2001};
        return s;
    }
    int Size() const { return n_; }
    static constexpr double kCell = 25.0;

  private:
    memory_handling owner_;
    int n_;
    GridPool pool_;
    StatisticRegistry registry_;
    std::vector<RowExtent> extents_;
    std::vector<Grid> grids_;
    int rank_[2] = {0, 1};
    ZoneRecord records_[2] = {};
};

// Whether two grids of n x n cells hold the same bytes.
inline bool SameGrid(Grid a, Grid b, int n)
{
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c)
            if (std::memcmp(&a[r][c], &b[r][c], sizeof(double)) != 0)
                return false;
    return true;
}
