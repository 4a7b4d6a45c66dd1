#pragma once
// A small domain for the soil model's constructor: 2 rows x 4 columns whose cells carry the zone
// codes 1..8 (row 1: 1 2 3 4, row 2: 5 6 7 8) in "zonegrid_soilmodel" (all rows on every
// process, as the ranking reads them on the first), and a writer of "[unsatzon_model]" whose
// lines a test can change one by one.

#include "core/memory_handling.h"
#include "core/model/gridpool.h"
#include "core/model/modelobject.h"
#include "core/process/transport.h"
#include "core/process/zonerecord.h"
#include "soil/frame/unsatzon.h"
#include "tables/soil.h"
#include "tests/support/partition.h"
#include "tests/support/test_support.h"

#include <array>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

// Entries are written only by the first process; texts are checked there.
inline bool FirstProcess()
{
    return transport::Rank() == 0;
}

// Whether the console holds text; true on the other processes, which write no entries.
inline bool Logged(CapturedLog& log, const std::string& text)
{
    return !FirstProcess() || log.Console().find(text) != std::string::npos;
}

// The lines of "[unsatzon_model]" (after its header) of a valid method-2 model. Fields hold the
// lines a test may change.
struct SoilSection
{
    std::string timeStep = "60"; // minutes
    std::string method = "2";
    std::string surfaceWater = "0";
    std::string pointPrefix; // before the point-file names
    std::string pond = "0";
    std::string drainage = "0";
    std::string iniGwLevel = "2.0";
    std::string controlCell = "0 0";
    std::string codeLine = "1 8";
    std::vector<std::string> rows = {"2 3", "1 1", "0.5 0.6", "4 -1", "2 2.5", "0.1 0.2"};
    std::string readMode = "0";
    std::string stateName = "state";
    std::vector<std::string> method3 = {"30.5", "substeps.sta 1001", "substeps", "3"};
    std::map<int, std::string> gridCodes; // write codes of grid outputs 1.. (others 0, 24: 24)
    std::map<int, std::string> statCodes; // codes of statistics 1.. (others 1000 + i)

    std::string Text() const
    {
        std::string t = "[unsatzon_model]\n1    # switch\n" + timeStep + "   # time step\n";
        t += method + "    # method\n" + surfaceWater + "\n" + pond + "\n" + drainage +
             "\n0\n1e-6\n" + iniGwLevel + "\n";
        for (int i = 1; i <= SoilModelSettings::kStatistics; ++i)
        {
            const auto code = statCodes.find(i);
            t += "stat" + std::to_string(i) + ".sta " +
                 (code != statCodes.end() ? code->second : std::to_string(1000 + i)) + "  # stat\n";
        }
        for (int i = 1; i <= SoilModelSettings::kGridOutputs; ++i)
        {
            const auto code = gridCodes.find(i);
            t += "grid" + std::to_string(i) + "  # name\n" +
                 (code != gridCodes.end() ? code->second
                  : i == 24               ? "24"
                                          : "0") +
                 "  # code\n";
        }
        t += controlCell + "  # control cell\n";
        for (const char* p : {"qbottom", "theta", "hhyd", "other", "etr", "interflow"})
            t += pointPrefix + p + ".txt\n";
        t += codeLine + "  # codes\n";
        for (const std::string& r : rows)
            t += r + "  # row\n";
        t += readMode + "   # read mode\n" + stateName + "   # state\n";
        if (method == "3")
            for (const std::string& l : method3)
                t += l + "\n";
        return t;
    }
};

// Two soil types of 5 layers of 0.2 m (loam and sand, Carsel and Parrish 1988, table 3); the
// table as the configuration keeps it (entry 0 holds the count).
inline constexpr const char* kSoilBlocks[] = {
    "1 loam method = MultipleHorizons; { layers = 5; thickness = 0.2; ksat = 0.2496; "
    "theta_sat = 0.43; theta_res = 0.078; alpha = 3.6; Par_n = 1.56; }\n",
    "2 sand method = MultipleHorizons; { layers = 5; thickness = 0.2; ksat = 7.128; "
    "theta_sat = 0.43; theta_res = 0.045; alpha = 14.5; Par_n = 2.68; }\n"};

class SoilDomain
{
  public:
    static constexpr int kRows = 2;
    static constexpr int kCols = 4;

    // layers: of both soil types (a one-layer column with 1).
    // blocks: the two soil blocks (the fixture's loam and sand by default).
    explicit SoilDomain(DiagnosticsLog& log, int layers = 5,
                        const char* const* blocks = kSoilBlocks)
        : owner_(&log)
    {
        // The notes files "modell_<process>.log" go into the working directory: a scratch one.
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd))
            previous_ = cwd;
        if (chdir(work_.Path().c_str()) != 0)
            ADD_FAILURE() << "cannot enter " << work_.Path();
        soils_.emplace_back(2);
        for (int t = 1; t <= 2; ++t)
        {
            std::string block = blocks[t - 1];
            if (layers != 5)
                block.replace(block.find("layers = 5"), 10, "layers = " + std::to_string(layers));
            soils_.emplace_back(t).ReadBlock(&log, block);
        }
        extents_[0] = RowExtent{0, -1};
        for (int r = 1; r <= kRows; ++r)
            extents_[static_cast<std::size_t>(r)] = RowExtent{1, kCols};
        zone_ = Add("zone_grid", 0);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c)
                zone_[r][c] = (r - 1) * kCols + c;
        elevation_ = Add("elevation", 0);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c)
                elevation_[r][c] = 500 + 10 * r + c;
        Enter("zonegrid_soilmodel", zone_);
        for (const char* name :
             {"landuse1", "root_depth1", "vegetation_coverage_degree1", "leaf_area_index1",
              "SurfaceCanopyResistance1", "SurfaceIntercepResistance1", "RoughnessLength1",
              "pot_transpiration0", "pot_transpiration1", "real_transpiration0",
              "real_transpiration1", "SurfaceEvaporationResistance", "albedo",
              "potential_evaporation", "real_evaporation"})
            Add(name, 1);
        Add("slope_angle", 30);
        Grid soil = Add("soil_types", 1);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 3; c <= kCols; ++c)
                soil[r][c] = 2;
        records_[0] = ZoneRecord{0, 0, 1, 0.008, 0};
        records_[1] = ZoneRecord{0, 0, 1, 1.0, 0};
    }
    ~SoilDomain()
    {
        partition_.reset();
        host_.reset();
        for (Grid g : grids_)
            owner_.FreeMatrix(g, 1, kRows, kCols);
        if (!previous_.empty() && chdir(previous_.c_str()) != 0)
            ADD_FAILURE() << "cannot return to " << previous_;
    }
    // The working directory during the fixture's life.
    const std::string& WorkDirectory() const { return work_.Path(); }

    // A grid (all rows) of the value, entered at the first free pool entry.
    Grid Add(const std::string& identifier, double value)
    {
        Grid g = owner_.matrix(1, kRows, kCols, kRows);
        grids_.push_back(g);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c)
                g[r][c] = value;
        Enter(identifier, g);
        return g;
    }
    // Enters grid (all rows) under identifier at the first free pool entry.
    void Enter(const std::string& identifier, Grid grid)
    {
        GridPoolEntry& e = pool_[pool_.FirstFreeEntry()];
        e.grid = grid;
        e.fileName = identifier + ".asc";
        e.identifier = identifier;
        e.firstRow = 1;
        e.lastRow = kRows;
    }

    // Two processes, each owning one row ("MPIRegions": the row's process), process p the band
    // of row p + 1. Call before Settings; every grid of the fixture still holds all rows.
    void SplitByRows()
    {
        banded_ = true;
        Grid owner = Add("MPIRegions", 0);
        for (int c = 1; c <= kCols; ++c)
            owner[2][c] = 1;
    }

    // A partition of the cells as the configuration makes it (tests/support/partition.h): one
    // text per row, the owner process of each cell; registers "MPIRegions" and "MPIHelper".
    // Call before Settings, which hands it to the model; every grid still holds all rows.
    void Partition(const std::vector<std::string>& layout)
    {
        host_ = std::make_unique<modelobject>();
        host_->SetPool(&pool_);
        ModelDomain d;
        d.ncols = kCols;
        d.nrows = kRows;
        d.firstRow = 1;
        d.lastRow = kRows;
        d.cellsize = 1000;
        d.nodata = -9999;
        host_->SetDomain(d);
        partition_ = std::make_unique<HandPartition>(*host_, layout);
    }

    SubmodelSettings Settings(const std::string& controlFile, const std::string& outputDir = "",
                              const std::string& inputDir = "")
    {
        SubmodelSettings s;
        s.sectionName = "unsatzon_model";
        s.cellsize = 1000;
        s.nodata = -9999;
        s.controlFileName = controlFile;
        s.pool = &pool_;
        s.zoneRank = configRank_.data();
        s.zoneRecords = records_.data();
        s.rowExtents = extents_.data();
        s.zoneCount = 1;
        s.maxZoneCode = 1;
        s.ncols = kCols;
        s.nrows = kRows;
        s.firstRow = banded_ ? transport::Rank() + 1 : 1;
        s.lastRow = banded_ ? transport::Rank() + 1 : kRows;
        s.end = ModelDate{0, 24, 31, 12, 2000};
        s.inputDirectory = inputDir;
        s.outputDirectory = outputDir;
        s.soilTable = soils_.data();
        if (partition_)
        {
            s.rowExtents = host_->RowExtents();
            s.firstRow = host_->Domain().firstRow;
            s.lastRow = host_->Domain().lastRow;
            s.cellCounts = host_->CellCounts();
            s.sendStrips = &partition_->SendStrips();
            s.receiveStrips = &partition_->ReceiveStrips();
        }
        return s;
    }
    GridPool& Pool() { return pool_; }
    const SoilEntry& Soil(int t) const { return soils_[static_cast<std::size_t>(t)]; }
    Grid Elevation() const { return elevation_; }

  private:
    TempDir work_;
    std::string previous_;
    memory_handling owner_;
    std::vector<Grid> grids_;
    Grid zone_ = nullptr;
    Grid elevation_ = nullptr;
    bool banded_ = false;
    GridPool pool_;
    std::vector<SoilEntry> soils_;
    std::array<int, 2> configRank_ = {0, 1};
    std::array<ZoneRecord, 2> records_{};
    std::array<RowExtent, kRows + 1> extents_{};
    // A real partition (Partition), destroyed before the pool it registers in.
    std::unique_ptr<modelobject> host_;
    std::unique_ptr<HandPartition> partition_;
};

// An ASCII grid of the fixture's domain with one value.
inline std::string AsciiGrid(double value)
{
    std::string t =
        "ncols 4\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1000\nNODATA_value -9999\n";
    for (int r = 1; r <= SoilDomain::kRows; ++r)
    {
        for (int c = 1; c <= SoilDomain::kCols; ++c)
            t += std::to_string(value) + " ";
        t += "\n";
    }
    return t;
}

// A text stack over the fixture's domain with the highest level index levels.
inline std::string TextStack(double value, int levels)
{
    std::string t = "stack_ncols\t4\nnrows\t2\nxll\t0\nyll\t0\ncs\t1000\nnodata\t-9999\ncnt\t0\n"
                    "min\t0\nmax\t0\nsum\t0\naverage\t0\nnumlevels\t" +
                    std::to_string(levels) + "\n";
    for (int cell = 0; cell < SoilDomain::kRows * SoilDomain::kCols; ++cell)
        for (int l = 0; l <= levels; ++l)
            t += std::to_string(value) + "\n";
    return t;
}
