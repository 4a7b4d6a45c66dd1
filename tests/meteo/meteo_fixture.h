#pragma once
// A small domain for the tests of the meteorological inputs: a pool whose entry 1 holds a zone
// grid of 3 x 4 cells (file "zones.asc", one zone 7), entry 2 an elevation model, and the grids
// the configuration would have made ("RelCellArea", "CoordX", "CoordY"), the common block of
// settings, and writers of station files and of an input's section.

#include "core/process/transport.h"
#include "core/process/zonerecord.h"
#include "meteo/meteoint.h"
#include "submodel/teilmod.h"
#include "tests/support/control_file.h"
#include "tests/support/test_support.h"

#include <array>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

class MeteoDomain
{
  public:
    static constexpr int kRows = 3;
    static constexpr int kCols = 4;

    // withRelCellArea false leaves "RelCellArea" out of the pool.
    explicit MeteoDomain(DiagnosticsLog& log, bool withRelCellArea = true) : owner_(&log)
    {
        Add(1, "zones.asc", "zone_grid", 7);
        Add(2, "dem.asc", "elevation", 500);
        int entry = 3;
        if (withRelCellArea)
            Add(entry++, "rca.asc", "RelCellArea", 1);
        Grid x = Add(entry++, "x.asc", "CoordX", 0);
        Grid y = Add(entry++, "y.asc", "CoordY", 0);
        // Owner of every cell: the rows dealt out to the processes in turn.
        owner_grid_ = Add(entry++, "mpiregions.asc", "MPIRegions", 0);
        for (int r = 1; r <= kRows; ++r)
        {
            extents_[static_cast<std::size_t>(r)] = RowExtent{1, kCols};
            for (int c = 1; c <= kCols; ++c)
            {
                x[r][c] = 1000 + 100 * (c - 0.5);
                y[r][c] = 2000 + 100 * (kRows - r + 0.5);
                owner_grid_[r][c] = (r - 1) % transport::Size();
            }
        }
        records_[0] = ZoneRecord{0, 0, 1, 0.12, 0};
        records_[1] = ZoneRecord{0, 0, 7, 1.0, 0};
    }
    ~MeteoDomain()
    {
        for (Grid g : grids_)
            owner_.FreeMatrix(g, 1, kRows, kCols);
    }

    SubmodelSettings Settings(const std::string& controlFile, const std::string& outputDirectory,
                              const ModelDate& end)
    {
        SubmodelSettings s;
        s.registry = &registry_;
        s.cellsize = 100;
        s.xllcorner = 1000;
        s.yllcorner = 2000;
        s.nodata = -9999;
        s.controlFileName = controlFile;
        s.reportInterval = 24;
        s.outputCodes = {7};
        s.pool = &pool_;
        s.zoneRank = rank_.data();
        s.zoneRecords = records_.data();
        s.rowExtents = extents_.data();
        s.zoneCount = 1;
        s.maxZoneCode = 7;
        s.ncols = kCols;
        s.nrows = kRows;
        s.firstRow = 1;
        s.lastRow = kRows;
        s.end = end;
        s.outputDirectory = outputDirectory;
        return s;
    }
    GridPool& Pool() { return pool_; }
    // Process that owns cell (r, c).
    int Owner(int r, int c) const { return static_cast<int>(owner_grid_[r][c]); }
    // The grid of a pool entry by its identifier.
    Grid Find(const std::string& id)
    {
        for (int i = 1; i < 999; ++i)
            if (pool_[i].identifier && *pool_[i].identifier == id)
                return pool_[i].grid;
        return nullptr;
    }

    // A grid of value everywhere, registered at the first free entry as id.
    const StatisticRegistry& Registry() const { return registry_; }
    Grid AddGrid(const std::string& id, double value)
    {
        return Add(pool_.FirstFreeEntry(), id + ".asc", id, value);
    }

  private:
    Grid Add(int entry, const std::string& file, const std::string& id, double value)
    {
        Grid g = owner_.matrix(1, kRows, kCols, kRows);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c)
                g[r][c] = value;
        pool_[entry].grid = g;
        pool_[entry].fileName = file;
        pool_[entry].identifier = id;
        pool_[entry].firstRow = 1;
        pool_[entry].lastRow = kRows;
        grids_.push_back(g);
        return g;
    }

    memory_handling owner_;
    Grid owner_grid_ = nullptr;
    std::vector<Grid> grids_;
    GridPool pool_;
    StatisticRegistry registry_ = CreateStatisticRegistry();
    std::array<int, 8> rank_ = {0, 0, 0, 0, 0, 0, 0, 1};
    std::array<ZoneRecord, 2> records_{};
    std::array<RowExtent, kRows + 1> extents_{};
};

// A station file: free line 1, the heads with altitude, x and y per station, free line 5, then
// the rows as given.
inline std::string StationFile(const std::string& heads, const std::vector<double>& altitude,
                               const std::vector<double>& x, const std::vector<double>& y,
                               const std::vector<std::string>& rows)
{
    auto line = [&](const std::vector<double>& values)
    {
        std::string text = heads;
        for (double v : values)
            text += " " + std::to_string(v);
        return text + "\n";
    };
    std::string text =
        "station data of the tests\n" + line(altitude) + line(x) + line(y) + "YY MM DD HH names\n";
    for (const std::string& r : rows)
        text += r + "\n";
    return text;
}

// Rows of 1 January 2000 carried on to lastHour: the last row's values repeat at every
// following hour, so that each step of a model time ending at lastHour has its record (the
// set-up refuses data that end before the model). Other rows are returned as they are.
inline std::vector<std::string> ThroughHour(std::vector<std::string> rows, int lastHour)
{
    if (rows.empty() || rows.back().rfind("2000 1 1 ", 0) != 0)
        return rows;
    std::istringstream words(rows.back());
    int year = 0, month = 0, day = 0, hour = 0;
    words >> year >> month >> day >> hour;
    std::string rest;
    std::getline(words, rest);
    for (int h = hour + 1; h <= lastHour; ++h)
        rows.push_back("2000 1 1 " + std::to_string(h) + rest);
    return rows;
}

// Hourly rows "YYYY MM DD HH v1 v2 ..." from a start hour of one day on, count rows; the value
// of station k in row i is 10 i + k.
inline std::vector<std::string> HourlyRows(int year, int month, int day, int firstHour, int count,
                                           int stations)
{
    std::vector<std::string> rows;
    for (int i = 0; i < count; ++i)
    {
        const int hours = firstHour + i;
        std::string r = std::to_string(year) + " " + std::to_string(month) + " " +
                        std::to_string(day + hours / 24) + " " + std::to_string(hours % 24);
        for (int k = 1; k <= stations; ++k)
            r += " " + std::to_string(10 * i + k);
        rows.push_back(r);
    }
    return rows;
}

// The section of an input after its method and station-file lines.
inline ControlFileBuilder& SectionTail(ControlFileBuilder& b, const std::string& extra = "")
{
    if (!extra.empty())
        b.Line(extra);
    return b.Line("temperature.grid   # result grid")
        .Line("0                  # write code")
        .Line("1.0                # scaling")
        .Line("temperature.stat 2001 # statistics file and code")
        .Line("9999               # nodata")
        .Line("2                  # idw weight")
        .Line("0.5                # idw fraction")
        .Line("50000              # maximum distance")
        .Line("30                 # anisotropy slope")
        .Line("1                  # anisotropy b/a")
        .Line("-100               # lower limit")
        .Line("-50                # lower replacement")
        .Line("100                # upper limit")
        .Line("50                 # upper replacement")
        .Line("0                  # scenarios");
}
