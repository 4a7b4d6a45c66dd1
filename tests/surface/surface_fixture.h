#pragma once
// A small domain for the tests of the surface sub-models: a pool whose entry 1 holds a zone grid
// of rows x columns cells (one zone, code 1), entry 2 an elevation model, any further grid a test
// adds under its identifier, a statistics registry and the common block of settings (47 N, 8 E,
// reference meridian 15 E, min_to_int_end 0). Every process of a distributed test run holds the
// whole domain itself (no owner grid: every valid cell is its own).

#include "core/memory_handling.h"
#include "core/model/gridpool.h"
#include "core/model/zonalstat.h"
#include "core/process/transport.h"
#include "core/process/zonerecord.h"
#include "submodel/teilmod.h"
#include "tables/landuse.h"
#include "tests/support/test_support.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// Whether the log's console holds text. Only the first process writes entries, so on the
// others every text counts as found.
inline bool Logged(CapturedLog& log, const std::string& text)
{
    return transport::Rank() != 0 || log.Console().find(text) != std::string::npos;
}

// The seasonal lines that close a land-use entry of the surface tests (four dates, the same
// vegetation values at each in every test).
inline const char* const kLanduseSeasons =
    "    JulDays = 110 170 250 300;\n"
    "    Albedo = 0.2 0.2 0.2 0.2; rsc = 80 55 60 80; LAI = 1 4 3.5 1.5;\n"
    "    Z0 = 0.02 0.1 0.08 0.03; VCF = 0.6 0.95 0.9 0.7;\n"
    "    RootDepth = 0.2 0.4 0.4 0.3; AltDep = 0 0 0 0; }\n";

// The land-use table of a text, written to "landuse.txt" in dir and read as the set-up reads it;
// a refused table fails the test and gives an empty vector.
inline std::vector<LanduseEntry> ReadLanduseText(CapturedLog& captured, const TempDir& dir,
                                                 const std::string& text)
{
    std::vector<LanduseEntry> table;
    const std::string path = dir.File("landuse.txt");
    WriteFile(path, text);
    std::FILE* f = std::fopen(path.c_str(), "r");
    try
    {
        table = ReadLanduseTable(captured.Log(), f, 1);
    }
    catch (int code)
    {
        ADD_FAILURE() << "land-use table: " << code << captured.Console();
    }
    std::fclose(f);
    return table;
}

class SurfaceDomain
{
  public:
    SurfaceDomain(DiagnosticsLog& log, int rows, int cols, double cellsize = 10.0)
        : owner_(&log), rows_(rows), cols_(cols), cellsize_(cellsize),
          registry_(CreateStatisticRegistry()), extents_(static_cast<std::size_t>(rows) + 1)
    {
        Add("zones.asc", "zone_grid", 1);
        Add("dem.asc", "[elevation_model]", 0);
        for (int r = 1; r <= rows; ++r)
            extents_[static_cast<std::size_t>(r)] = RowExtent{1, cols};
        records_[0] = ZoneRecord{0, 0, 1, 1.0, 0};
        records_[1] = ZoneRecord{0, 0, 1, 1.0, 0};
    }
    ~SurfaceDomain()
    {
        for (Grid g : grids_)
            owner_.FreeMatrix(g, 0, 0, 0);
    }
    SurfaceDomain(const SurfaceDomain&) = delete;
    SurfaceDomain& operator=(const SurfaceDomain&) = delete;

    // Registers a grid of value in every cell (nodata where the zone grid is nodata) in the first
    // free entry; returns its rows.
    Grid Add(const std::string& fileName, const std::string& identifier, double value)
    {
        const int entry = pool_.FirstFreeEntry();
        Grid g = owner_.matrix(1, rows_, cols_, rows_);
        for (int r = 1; r <= rows_; ++r)
            for (int c = 1; c <= cols_; ++c)
                g[r][c] = value;
        grids_.push_back(g);
        GridPoolEntry& e = pool_[entry];
        e.grid = g;
        e.fileName = fileName;
        e.identifier = identifier;
        e.firstRow = 1;
        e.lastRow = rows_;
        return g;
    }
    Grid Grid_(const std::string& identifier)
    {
        const int entry = pool_.Find(identifier, false);
        return entry > 0 ? pool_[entry].grid : nullptr;
    }
    // Marks a cell as outside the model.
    void SetOutside(int r, int c) { pool_[1].grid[r][c] = -9999; }

    SubmodelSettings Settings(const std::string& section, const std::string& controlFile,
                              const std::string& outputDirectory = "")
    {
        SubmodelSettings s;
        s.registry = &registry_;
        s.sectionName = section;
        s.latitude = 47;
        s.longitude = 8;
        s.referenceMeridian = 15;
        s.cellsize = cellsize_;
        s.nodata = -9999;
        s.controlFileName = controlFile;
        s.reportInterval = 0;
        s.outputCodes = {1};
        s.pool = &pool_;
        s.zoneRank = rank_;
        s.zoneRecords = records_;
        s.rowExtents = extents_.data();
        s.zoneCount = 1;
        s.maxZoneCode = 1;
        s.ncols = cols_;
        s.nrows = rows_;
        s.firstRow = 1;
        s.lastRow = rows_;
        s.end = ModelDate{0, 24, 31, 12, 2001};
        s.outputDirectory = outputDirectory;
        return s;
    }
    GridPool& Pool() { return pool_; }
    const StatisticRegistry& Registry() const { return registry_; }
    int Rows() const { return rows_; }
    int Cols() const { return cols_; }

  private:
    memory_handling owner_;
    int rows_;
    int cols_;
    double cellsize_;
    GridPool pool_;
    StatisticRegistry registry_;
    std::vector<RowExtent> extents_;
    std::vector<Grid> grids_;
    int rank_[2] = {0, 1};
    ZoneRecord records_[2] = {};
};
