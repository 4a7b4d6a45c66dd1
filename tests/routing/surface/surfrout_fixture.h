/*
 * Builds a small basin in memory and runs a surface routing model's construction and second set-up
 * on it. The basin allocates its grids, registers them in a pool, and writes and parses a land-use
 * table; its settings then point straight at these members, so the basin has to outlive them.
 * Control-file text is composed separately from a struct of defaults, and the run object writes it
 * to the basin's folder, constructs the model and keeps an integer exception as a plain value for
 * the test to inspect.
 */
#pragma once
// A small basin for the tests of the surface routing: 5 rows x 6 columns, zone code 11 in
// columns 1..3 and code 12 in columns 4..6, cell (3, 4) outside the zones. A process owns
// cell (r, c) by ((r - 1) x 6 + c - 1) mod process count ("MPIRegions") and holds all rows.
// Elevation: a bowl z = 100 + 0.5 (c - 3.5)^2 + 0.25 (r - 3)^2 + 0.1 (r - 3)(c - 3.5) (m), cells
// of 10 m. Land uses: 1 "field" (SR_K_ST 15, nonconserving), 2 "meadow" (SR_K_ST 25), in
// columns 1..3 and 4..6; cell (5, 6) has no land use in its layer. Pool entries: 1 zones,
// 2 elevation, "MPIRegions", "landuse1", "vegetation_coverage_degree1", "soil_types",
// "SurfStorSiltingUp", "directflow", "interflow", "river_depth", "river_width", "river_links";
// tests add more before constructing the model.

#include "core/process/transport.h"
#include "core/process/zonerecord.h"
#include "routing/surface/surfrout.h"
#include "tables/landuse.h"
#include "tests/support/control_file.h"
#include "tests/support/test_support.h"

#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class SurfaceBasin
{
  public:
    static constexpr int kRows = 5;
    static constexpr int kCols = 6;
    static constexpr double kCell = 10;

    explicit SurfaceBasin(DiagnosticsLog& log) : log_(log), owner_(&log)
    {
        // Zones and elevation have to be added first and in this order, because Add takes the
        // first free pool entry and these two are expected at entries 1 and 2.
        zones_ = Add("zones.asc", "zonegrid_soilmodel", 0);
        elevation_ = Add("dem.asc", "elevation", 0);
        ownerGrid_ = Add("regions.asc", "MPIRegions", 0);
        landuse_ = Add("landuse.asc", "landuse1", 1);
        Add("vcf.asc", "vegetation_coverage_degree1", 0.2);
        Add("soil.asc", "soil_types", 1);
        Add("surfstor.asc", "SurfStorSiltingUp", 0);
        Add("qd.asc", "directflow", 0);
        Add("qi.asc", "interflow", 0);
        Add("rd.asc", "river_depth", 0);
        Add("rw.asc", "river_width", 0);
        Add("rl.asc", "river_links", 0);
        for (int r = 1; r <= kRows; ++r)
        {
            // Extents are indexed by row number from 1, so element 0 stays at its default. Each
            // row spans all columns, including the cell outside the zones.
            extents_[static_cast<std::size_t>(r)] = RowExtent{1, kCols};
            for (int c = 1; c <= kCols; ++c)
            {
                zones_[r][c] = c <= 3 ? 11 : 12;
                // With 4 processes, cell (2, 3) has scan index 6 + 2 = 8 and goes to process 0.
                // With two or more processes, neighbours within a row always have different
                // owners.
                ownerGrid_[r][c] = ((r - 1) * kCols + c - 1) % transport::Size();
                landuse_[r][c] = c <= 3 ? 1 : 2;
                const double x = c - 3.5, y = r - 3;
                // Cell (1, 1) has x = -2.5 and y = -2, giving 100 + 3.125 + 1 + 0.5 = 104.625 m.
                // Cells (3, 3) and (3, 4) tie as the lowest at 100.125 m, and only the first of
                // them lies in a zone.
                elevation_[r][c] = 100 + 0.5 * x * x + 0.25 * y * y + 0.1 * x * y;
            }
        }
        // The exceptions follow the loop, which would otherwise overwrite them. The elevation of
        // (3, 4) stays a normal value.
        zones_[3][4] = kNodata;
        ownerGrid_[3][4] = kNodata;
        landuse_[5][6] = -9999;
        // Maps a zone code to its index in records_; codes that are not in use stay at 0.
        rank_.fill(0);
        rank_[11] = 1;
        rank_[12] = 2;
        // Record 0 stands for the whole basin: 29 valid cells of 100 m2 are 0.0029 km2. The two
        // zones hold 15 and 14 of those cells, hence the shares below; changing the valid cells
        // means changing all three records.
        records_[0] = ZoneRecord{0, 0, 1, 0.0029, 0};
        records_[1] = ZoneRecord{0, 0, 11, 15.0 / 29, 0};
        records_[2] = ZoneRecord{0, 0, 12, 14.0 / 29, 0};
        ReadTable();
    }
    ~SurfaceBasin()
    {
        // Add lists each grid it allocates, so each one is released exactly once, with the bounds
        // it was allocated with.
        for (Grid g : grids_)
            owner_.FreeMatrix(g, 1, kRows, kCols);
    }
    // A copy would hold the same grid pointers, and both destructors would free them.
    SurfaceBasin(const SurfaceBasin&) = delete;
    SurfaceBasin& operator=(const SurfaceBasin&) = delete;

    // Returns a fresh struct on each call, so a test may alter its own copy, but the pointers in
    // it still lead to the basin's own data.
    SubmodelSettings Settings(const std::string& controlFile)
    {
        SubmodelSettings s;
        s.registry = &registry_;
        s.sectionName = "SurfaceRoutingModel";
        s.cellsize = kCell;
        s.nodata = kNodata;
        s.controlFileName = controlFile;
        s.outputCodes = {11, 12};
        s.pool = &pool_;
        s.zoneRank = rank_.data();
        s.zoneRecords = records_.data();
        s.rowExtents = extents_.data();
        s.zoneCount = 2;
        // Has to equal the last index of rank_, which is sized for codes 0 to 12.
        s.maxZoneCode = 12;
        s.ncols = kCols;
        s.nrows = kRows;
        s.firstRow = 1;
        s.lastRow = kRows;
        s.end = ModelDate{0, 24, 31, 12, 2001};
        s.landuseTable = landuseTable_.data();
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

    // Repeats the position of the nodata cell set in the constructor; the two must change
    // together.
    bool Valid(int r, int c) const { return !(r == 3 && c == 4); }
    bool Own(int r, int c) const
    {
        // Valid is tested first so that the nodata owner is not compared with a rank. Each valid
        // cell is owned by exactly one process.
        return Valid(r, c) && static_cast<int>(ownerGrid_[r][c]) == transport::Rank();
    }
    GridPool& Pool() { return pool_; }
    Grid Elevation() { return elevation_; }
    Grid Zones() { return zones_; }
    const std::string& Dir() const { return dir_.Path(); }
    StatisticRegistry& Registry() { return registry_; }

  private:
    void ReadTable()
    {
        std::string text = "[landuse_table]\n2 land uses\n";
        text += Block(1, "field",
                      "SR_K_ST = 15; SR_cultivation = nonconserving; SR_StemDiameter = 0.004 "
                      "0.004; SR_ResidCovrg = 0.3 0.3;");
        text += Block(2, "meadow", "SR_K_ST = 25;");
        const std::string path = dir_.File("landuse.txt");
        WriteFile(path, text);
        std::FILE* f = std::fopen(path.c_str(), "r");
        // Consumes the section header, so that the table reader starts at the line with the number
        // of land uses.
        char line[256];
        if (!f || !std::fgets(line, sizeof line, f))
            ADD_FAILURE() << "cannot read " << path;
        // The count has to agree with the "2 land uses" line and the number of blocks written
        // above.
        landuseTable_ = ReadLanduseTable(log_, f, 2);
        if (f)
            std::fclose(f);
    }
    static std::string Block(int code, const std::string& name, const std::string& extra)
    {
        std::string text = std::to_string(code) + " " + name +
                           " method = VariableDayCount {\n  RootDist = 1; TReduWet = 0.9; "
                           "HReduDry = 3;\n  " +
                           extra + "\n  JulDays = 100 200;";
        // Each key gets two values, matching the two days in JulDays.
        for (const char* key : {"rsc", "LAI", "Z0", "RootDepth"})
            text += " " + std::string(key) + " = 1 2;";
        text += " Albedo = 0.1 0.2; VCF = 1 1;";
        return text + " AltDep = 0 0; }\n";
    }

    DiagnosticsLog& log_;
    memory_handling owner_;
    TempDir dir_;
    std::vector<Grid> grids_;
    Grid zones_ = nullptr;
    Grid elevation_ = nullptr;
    Grid ownerGrid_ = nullptr;
    Grid landuse_ = nullptr;
    GridPool pool_;
    StatisticRegistry registry_ = CreateStatisticRegistry();
    std::array<int, 13> rank_{};
    std::array<ZoneRecord, 3> records_{};
    std::array<RowExtent, kRows + 1> extents_{};
    std::vector<LanduseEntry> landuseTable_;
};

// The section "[SurfaceRoutingModel]": the lines after the switch and time step, with the
// minimum and maximum sub time steps and method given; storageLine empty: no storage line.
struct SurfaceSectionValues
{
    int stepMinutes = 60;
    int method = 1;
    std::string minStep = "1";
    std::string maxStep = "7";
    std::string storageLine = "storage.stat 1001";
    // Used for the four flux statistics only; storageLine carries its own code, so changing one
    // leaves the other as it was.
    int statCode = 1001;
};

// The lines carry no keys, only trailing remarks, so their order is what gives each value its
// meaning.
inline ControlFileBuilder SurfaceSection(const SurfaceSectionValues& v = SurfaceSectionValues{})
{
    ControlFileBuilder b;
    const std::string code = " " + std::to_string(v.statCode);
    b.Section("[SurfaceRoutingModel]")
        .Line("1  # switch")
        .Line(std::to_string(v.stepMinutes) + " # minutes")
        .Line(std::to_string(v.method) + " # method")
        .Line("qdsr.stat" + code)
        .Line("qisr.stat" + code)
        .Line("qbsr.stat" + code)
        .Line("qgsr.stat" + code)
        .Line("velocity.stack")
        .Line("0")
        .Line("fluxes.stack")
        .Line("0")
        .Line("0.0001 # A_NL error")
        .Line("20")
        .Line("0.0001 # velocity error")
        .Line("20")
        .Line(v.minStep + " # minimum sub time step")
        .Line(v.maxStep + " # maximum sub time step")
        .Line("0.01 # minimum crop depth")
        .Line("1.0 # concentration factor")
        .Line("0 # read flag");
    // Being last, the storage line can be left out without shifting any other.
    if (!v.storageLine.empty())
        b.Line(v.storageLine);
    return b;
}

// A surface routing built from a control-file text in the basin's folder.
struct SurfaceRun
{
    SurfaceRun(SurfaceBasin& basin, const ControlFileBuilder& file, int subSteps = 1,
               const std::function<void(SubmodelSettings&)>& adjust = nullptr)
    {
        // The file name is fixed, so a second run on the same basin overwrites the control file of
        // the first.
        const std::string path = file.WriteTo(basin.Dir() + "/control.txt");
        SubmodelSettings s = basin.Settings(path);
        // Applied after the basin's defaults and before construction, so the model sees the
        // changed settings.
        if (adjust)
            adjust(s);
        try
        {
            model = std::make_unique<surfaceroutingclass>(status, &log.Log(), s, subSteps);
        }
        catch (int code)
        {
            // Here model stays null, so SetUp must not be called; a test checks thrown first.
            // Exceptions of other types pass through to the test.
            thrown = code;
        }
    }
    ~SurfaceRun()
    {
        // Skipped when construction threw, since there is no model to finish.
        if (model)
            model->FinishModel(false);
    }
    // The second set-up step; it ends with the code of the missing time step.
    int SetUp(int tracerCount = 0, TracerEntry* table = nullptr)
    {
        int error = 0;
        try
        {
            // Passes the run's own registry, not the basin's one that the settings point to. A
            // failure may arrive through error or as a thrown integer; both come back as the
            // return value.
            model->InitTracerGrids(error, tracerCount, table, registry, kStatisticRegistryCapacity);
        }
        catch (int code)
        {
            return code;
        }
        return error;
    }
    // The log and registry are declared before model, so they are destroyed after it and the
    // pointers handed to it stay valid until it is gone.
    CapturedLog log;
    StatisticRegistry registry = CreateStatisticRegistry();
    std::unique_ptr<surfaceroutingclass> model;
    // Starts at -1 so that a status the constructor never set differs from 0.
    int status = -1;
    int thrown = 0;
};
