#pragma once
// A small basin for the tests of the silting-up model: 3 rows x 4 columns, zone code 1 in
// columns 1 and 2 and code 2 in columns 3 and 4, cell (2, 3) outside; a process owns
// cell (r, c) by ((r - 1) x 4 + c - 1) mod process count ("MPIRegions"), so that every process
// of a run of 1 to 4 owns cells, and holds all rows. Pool entries: 1 the zone grid,
// 2 the elevation (500 m), then "MPIRegions", "landuse1", "vegetation_coverage_degree1",
// "soil_types", "SurfStorSiltingUp" and "throughfall0"; the module takes the entries after them.
//
// Land uses: 1 "arable" with soil tillage on days 100 and 250 and no residue cover, 2 "meadow"
// without tillage. Soil type 1: sand 0.5, silt 0.3, clay 0.2, SU_PAR01..10 = 1..10.

#include "core/process/transport.h"
#include "core/process/zonerecord.h"
#include "surface/siltingup/siltingup.h"
#include "tables/landuse.h"
#include "tables/soil.h"
#include "tests/support/control_file.h"
#include "tests/support/test_support.h"

#include <array>
#include <cstdio>
#include <string>
#include <vector>

class SiltingDomain
{
  public:
    static constexpr int kRows = 3;
    static constexpr int kCols = 4;

    explicit SiltingDomain(DiagnosticsLog& log) : log_(log), owner_(&log)
    {
        Grid zone = Add("zones.asc", "zonegrid_soilmodel", 0);
        Add("dem.asc", "elevation", 500);
        ownerGrid_ = Add("regions.asc", "MPIRegions", 0);
        landuse_ = Add("landuse.asc", "landuse1", 1);
        cover_ = Add("vcf.asc", "vegetation_coverage_degree1", 0.2);
        Add("soil.asc", "soil_types", 1);
        storage_ = Add("surfstor.asc", "SurfStorSiltingUp", 0);
        water_ = Add("throughfall0.asc", "throughfall0", 0);
        for (int r = 1; r <= kRows; ++r)
        {
            extents_[static_cast<std::size_t>(r)] = RowExtent{1, kCols};
            for (int c = 1; c <= kCols; ++c)
            {
                zone[r][c] = c <= 2 ? 1 : 2;
                ownerGrid_[r][c] = ((r - 1) * kCols + c - 1) % transport::Size();
            }
        }
        zone[2][3] = kNodata;
        records_[0] = ZoneRecord{0, 0, 1, 0.11, 0};
        records_[1] = ZoneRecord{0, 0, 1, 6.0 / 11, 0};
        records_[2] = ZoneRecord{0, 0, 2, 5.0 / 11, 0};
        ReadTables();
    }
    ~SiltingDomain()
    {
        for (Grid g : grids_)
            owner_.FreeMatrix(g, 1, kRows, kCols);
    }
    SiltingDomain(const SiltingDomain&) = delete;
    SiltingDomain& operator=(const SiltingDomain&) = delete;

    SubmodelSettings Settings(const std::string& controlFile)
    {
        SubmodelSettings s;
        s.registry = &registry_;
        s.sectionName = "SiltingUpModel";
        s.cellsize = 100;
        s.xllcorner = 1000;
        s.yllcorner = 2000;
        s.nodata = kNodata;
        s.controlFileName = controlFile;
        s.reportInterval = 0;
        s.outputCodes = {1, 2};
        s.pool = &pool_;
        s.zoneRank = rank_.data();
        s.zoneRecords = records_.data();
        s.rowExtents = extents_.data();
        s.zoneCount = 2;
        s.maxZoneCode = 2;
        s.ncols = kCols;
        s.nrows = kRows;
        s.firstRow = 1;
        s.lastRow = kRows;
        s.end = ModelDate{0, 24, 31, 12, 2001};
        s.landuseTable = landuseTable_.data();
        s.soilTable = soilTable_.data();
        s.outputDirectory = dir_.Path() + "/";
        return s;
    }

    // A grid of value everywhere, registered at the first free entry as id.
    Grid Add(const std::string& file, const std::string& id, double value)
    {
        const int entry = pool_.FirstFreeEntry();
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

    // Whether this process computes cell (r, c).
    bool Own(int r, int c) const
    {
        return !(r == 2 && c == 3) && static_cast<int>(ownerGrid_[r][c]) == transport::Rank();
    }

    GridPool& Pool() { return pool_; }
    Grid Landuse() { return landuse_; }
    Grid Cover() { return cover_; }
    Grid Storage() { return storage_; }
    Grid Water() { return water_; }
    SoilEntry& Soil() { return soilTable_[1]; }
    const std::string& Dir() const { return dir_.Path(); }
    StatisticRegistry& Registry() { return registry_; }

  private:
    void ReadTables()
    {
        std::string text = "[landuse_table]\n2 land uses\n";
        text += Block(1, "arable", "SoilTillage = 100 250; SR_ResidCovrg = 0 0;");
        text += Block(2, "meadow", "");
        const std::string path = dir_.File("landuse.txt");
        WriteFile(path, text);
        std::FILE* f = std::fopen(path.c_str(), "r");
        char line[256];
        if (!f || !std::fgets(line, sizeof line, f)) // the section name
            ADD_FAILURE() << "cannot read " << path;
        landuseTable_ = ReadLanduseTable(log_, f, 2);
        if (f)
            std::fclose(f);
        soilTable_.resize(2);
        soilTable_[1].GrainSizeDist = {0.5, 0.3, 0.2, 0, 0, 0, 0};
        for (std::size_t k = 1; k <= 10; ++k)
            soilTable_[1].SU_PAR[k] = static_cast<double>(k);
    }
    static std::string Block(int code, const std::string& name, const std::string& extra)
    {
        std::string text = std::to_string(code) + " " + name +
                           " method = VariableDayCount {\n  RootDist = 1; TReduWet = 0.9; "
                           "HReduDry = 3;\n  " +
                           extra + "\n  JulDays = 100 200;";
        for (const char* key : {"rsc", "LAI", "Z0", "RootDepth"})
            text += " " + std::string(key) + " = 1 2;";
        text += " Albedo = 0.1 0.2; VCF = 1 1;";
        return text + " AltDep = 0 0; }\n";
    }

    DiagnosticsLog& log_;
    memory_handling owner_;
    TempDir dir_;
    std::vector<Grid> grids_;
    Grid ownerGrid_ = nullptr;
    Grid landuse_ = nullptr;
    Grid cover_ = nullptr;
    Grid storage_ = nullptr;
    Grid water_ = nullptr;
    GridPool pool_;
    StatisticRegistry registry_ = CreateStatisticRegistry();
    std::array<int, 3> rank_ = {0, 1, 2};
    std::array<ZoneRecord, 3> records_{};
    std::array<RowExtent, kRows + 1> extents_{};
    std::vector<LanduseEntry> landuseTable_;
    std::vector<SoilEntry> soilTable_;
};

// The section "[SiltingUpModel]" up to the read flag: switch 1, step dt, the method line (none
// when empty), statistics and grids without output, the sub-basin list "1 2" with the minimum
// rain pauses.
inline ControlFileBuilder SiltingSection(const std::string& methodLine, double rainPause1 = 2,
                                         double rainPause2 = 2, int dt = 60)
{
    ControlFileBuilder b;
    b.Section("[SiltingUpModel]").Line("1  # switch").Line(std::to_string(dt) + " # minutes");
    if (!methodLine.empty())
        b.Line(methodLine);
    b.Line("dispo.stat 0").Line("qdsu.stat 0");
    for (const char* name : {"sdisp", "rainpause", "ekin", "tsbb", "qdsu"})
        b.Line(std::string(name) + ".grid").Line("0");
    return b.Line("1 2   # sub-basin codes")
        .Line(std::to_string(rainPause1) + " " + std::to_string(rainPause2) + " # rain pauses")
        .Line("0   # read flag");
}
