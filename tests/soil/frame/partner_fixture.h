#pragma once
// A 6 x 8 basin for the river-link tests of the soil model: the rows are cut into one band per
// process (6 rows over 1 to 4 processes), the west half (columns 1 to 4) is sub-basin code 1 and
// the east half code 2, and one river link of code 1 runs as drawn below, highest cell first
// (the digits give the order 0..9 of its cells; elevations fall along it):
//
//     row 1   . 0 . . . . . .
//     row 2   . 1 . . . . . .
//     row 3   . 2 3 . . . . .        bands at 3 processes: rows 1-2, 3-4, 5-6
//     row 4   . . 4 . . . . .
//     row 5   . . 5 6 7 . . .
//     row 6   . . . . 8 9 . .
//
// The link is computed by the process linkProcess (the last one unless told otherwise). With
// whole set, this process owns every cell and the link (the threaded run's view, kept beside
// the distributed one on every process). The link list and the two partner lists come from the
// cell partition's own functions (config/riverlink.h).

#include "config/riverlink.h"
#include "config/tracer.h"
#include "core/memory_handling.h"
#include "core/model/gridpool.h"
#include "core/model/zonalstat.h"
#include "core/process/transport.h"
#include "core/process/zonerecord.h"
#include "soil/frame/unsatzon.h"
#include "tables/landuse.h"
#include "tables/soil.h"
#include "tests/soil/frame/soil_fixture.h"
#include "tests/support/test_support.h"

#include <array>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

struct LinkBasin
{
    static constexpr int kRows = 6;
    static constexpr int kCols = 8;
    // The link cells in link order.
    static constexpr std::array<std::pair<int, int>, 10> kLink = {
        {{1, 2}, {2, 2}, {3, 2}, {3, 3}, {4, 3}, {5, 3}, {5, 4}, {5, 5}, {6, 5}, {6, 6}}};

    // First and last row of process p among processCount (rows split as evenly as they go, the
    // first processes taking the larger share).
    static std::pair<int, int> Band(int p, int processCount)
    {
        const int base = kRows / processCount, extra = kRows % processCount;
        const int first = 1 + p * base + std::min(p, extra);
        return {first, first + base - 1 + (p < extra ? 1 : 0)};
    }
    static int RowOwner(int r, int processCount)
    {
        for (int p = 0; p < processCount; ++p)
            if (r <= Band(p, processCount).second)
                return p;
        return processCount - 1;
    }

    // section: "[unsatzon_model]"; before: runs after the grids are made, before construction;
    // tracers: a tracer table (entry 0 unused; empty: none).
    // prepare: whether the set-up ends with prepareMPIReinfiltration (as the driver's does);
    // subStepCount: the soil model's sub-steps per step.
    LinkBasin(const SoilSection& section, bool whole, int linkProcess = -1,
              std::vector<TracerEntry> tracers = {}, bool prepare = true, int subStepCount = 1)
        : landuse(2), table(std::move(tracers)), subSteps(subStepCount)
    {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd))
            previous = cwd;
        if (chdir(work.Path().c_str()) != 0)
            ADD_FAILURE() << "cannot enter " << work.Path();
        self = transport::Rank();
        processes = transport::Size();
        soils.emplace_back(2);
        for (int t = 1; t <= 2; ++t)
            soils.emplace_back(t).ReadBlock(&log.Log(), kStepBlocks[t - 1]);
        MakeGrids(whole);
        MakeLinks(whole, linkProcess < 0 ? processes - 1 : linkProcess);
        const std::string path = dir.File("control.txt");
        WriteFile(path, section.Text());
        Build(path, prepare);
    }
    // The driver's last set-up call; a failure code goes into error.
    void Prepare()
    {
        try
        {
            valueCount = model->prepareMPIReinfiltration();
        }
        catch (int code)
        {
            error = code;
        }
    }
    ~LinkBasin()
    {
        model.reset();
        for (Grid g : grids)
            owner.FreeMatrix(g, 1, kRows, kCols);
        if (!previous.empty() && chdir(previous.c_str()) != 0)
            ADD_FAILURE() << "cannot return to " << previous;
    }

    Grid Add(const std::string& identifier, double value)
    {
        Grid g = owner.matrix(1, kRows, kCols, kRows);
        grids.push_back(g);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c)
                g[r][c] = value;
        GridPoolEntry& e = pool[pool.FirstFreeEntry()];
        e.grid = g;
        e.fileName = identifier + ".asc";
        e.identifier = identifier;
        e.firstRow = 1;
        e.lastRow = kRows;
        byName[identifier] = g;
        return g;
    }
    Grid G(const std::string& name)
    {
        const int e = model->FindGrid(name, false);
        return e > 0 ? pool[e].grid : nullptr;
    }
    bool Own(int r, int c) const { return static_cast<int>(regions[r][c]) == self; }
    // Every record's discharge (m3/s) and velocity (m/s), as the channel routing leaves them
    // after its step (water taken 0); the river's water level is discharge / velocity / width.
    void SetDischarge(double discharge, double velocity = 1)
    {
        RiverExchangeRecord* rec = model->GetRiverExchangeRecords();
        for (int i = 1; i <= model->SoilZoneCount(); ++i)
        {
            rec[i].discharge = discharge;
            rec[i].velocity = velocity;
            rec[i].taken = rec[i].takenHere = 0;
        }
    }
    void SubStep(int hour)
    {
        const ModelDate d{0, hour % 24, 1 + hour / 24, 6, 2001};
        model->StepStart(d);
        model->SubStep(d);
    }

    TempDir work, dir;
    std::string previous;
    CapturedLog log;
    memory_handling owner;
    std::vector<Grid> grids;
    std::map<std::string, Grid> byName;
    GridPool pool;
    std::vector<SoilEntry> soils;
    std::vector<LanduseEntry> landuse;
    std::vector<TracerEntry> table;
    std::array<int, 2> configRank = {0, 1};
    std::array<ZoneRecord, 2> zoneRecords{};
    std::array<RowExtent, kRows + 1> extents{};
    Grid regions = nullptr, precipitation = nullptr;
    int self = 0, processes = 1, first = 1, last = kRows;
    RiverLinkVector links;
    LinkCellLists sendLists, receiveLists;
    StatisticRegistry registry = CreateStatisticRegistry();
    int error = -1;
    int valueCount = -1; // prepareMPIReinfiltration's answer
    int subSteps = 1;
    std::unique_ptr<unsatzonmodellklasse> model;

  private:
    // Loam in the west half, sand in the east (Carsel and Parrish 1988, table 3; ksat in m/s).
    static constexpr const char* kStepBlocks[] = {
        "1 loam method = MultipleHorizons; { layers = 5; thickness = 0.2; ksat = 2.89e-6; "
        "theta_sat = 0.43; theta_res = 0.078; alpha = 3.6; Par_n = 1.56; }\n",
        "2 sand method = MultipleHorizons; { layers = 5; thickness = 0.2; ksat = 8.25e-5; "
        "theta_sat = 0.43; theta_res = 0.045; alpha = 14.5; Par_n = 2.68; }\n"};

    void MakeGrids(bool whole)
    {
        extents[0] = RowExtent{0, -1};
        for (int r = 1; r <= kRows; ++r)
            extents[static_cast<std::size_t>(r)] = RowExtent{1, kCols};
        Grid zone = Add("zonegrid_soilmodel", 0);
        Grid elevation = Add("elevation", 0);
        Grid soil = Add("soil_types", 1);
        regions = Add("MPIRegions", 0);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c)
            {
                zone[r][c] = c <= 4 ? 1 : 2;
                elevation[r][c] = 600 - 10 * r - c;
                soil[r][c] = c <= 4 ? 1 : 2;
                regions[r][c] = whole ? self : RowOwner(r, processes);
            }
        for (const char* name :
             {"landuse1", "root_depth1", "vegetation_coverage_degree1", "leaf_area_index1",
              "SurfaceCanopyResistance1", "SurfaceIntercepResistance1", "RoughnessLength1",
              "pot_transpiration0", "pot_transpiration1", "real_transpiration0",
              "real_transpiration1", "SurfaceEvaporationResistance", "albedo",
              "potential_evaporation", "real_evaporation"})
            Add(name, 1);
        Add("slope_angle", 30);
        precipitation = Add("precipitation", 0);
        Add("temperature", 10);
        Grid depth = Add("river_depth", 0);
        Add("river_width", 5);
        Add("kolmation", 1e-6);
        Grid link = Add("river_links", -9999);
        Add("aquifer_thickness_1", 10);
        Add("gw_storage_coeff_1", 0.1);
        for (std::size_t t = 1; t < table.size(); ++t)
        {
            Add("concflux_tracer_" + std::to_string(t) + "_input", 0);
            Add("concstor_tracer_" + std::to_string(t) + "_layer_1_groundwater_flow", 0);
            if (t == 1)
                Add("gw_tracer_water_1", 1000);
            table[t].path = dir.Path() + "/";
        }
        for (const auto& [r, c] : kLink)
        {
            link[r][c] = 1;
            depth[r][c] = 0.2;
        }
        if (!whole)
            std::tie(first, last) = Band(self, processes);
        zoneRecords[0] = ZoneRecord{0, 0, 1, 0.008, 0};
        zoneRecords[1] = ZoneRecord{0, 0, 1, 1.0, 0};
    }

    void MakeLinks(bool whole, int linkProcess)
    {
        std::vector<RiverLinkCell> cells;
        Grid zone = G0("zonegrid_soilmodel");
        CollectLinkCells(GridGeometry{kCols, kRows, 0, 0, 1000, -9999}, zone, G0("river_links"),
                         G0("elevation"), cells);
        BuildLinks(std::move(cells), links);
        for (auto& l : links)
        {
            l->process = whole ? self : linkProcess;
            for (RiverLinkCell& cell : l->GetCells())
                cell.linkProcess = l->process;
        }
        CompleteLinkCells(links, regions);
        BuildPartnerCellLists(links, self, processes, sendLists, receiveLists);
    }
    Grid G0(const std::string& name) { return byName[name]; }

    void Build(const std::string& path, bool prepare)
    {
        SubmodelSettings s;
        s.sectionName = "unsatzon_model";
        s.cellsize = 1000;
        s.nodata = -9999;
        s.controlFileName = path;
        s.pool = &pool;
        s.zoneRank = configRank.data();
        s.zoneRecords = zoneRecords.data();
        s.rowExtents = extents.data();
        s.zoneCount = 1;
        s.maxZoneCode = 1;
        s.ncols = kCols;
        s.nrows = kRows;
        s.firstRow = first;
        s.lastRow = last;
        s.end = ModelDate{0, 24, 31, 12, 2000};
        s.inputDirectory = dir.Path() + "/";
        s.outputDirectory = dir.Path() + "/";
        s.soilTable = soils.data();
        s.landuseTable = landuse.data();
        s.registry = &registry;
        const RiverLinkLists lists{&links, &sendLists, &receiveLists};
        model =
            std::make_unique<unsatzonmodellklasse>(error, &log.Log(), s, nullptr, &lists, subSteps);
        if (error != 0)
            return;
        model->SetGroundwaterFlowActive(1);
        const SoilGridEntry& base = model->GridOf(SoilGrid::Baseflow);
        for (int r = base.firstRow; r <= base.lastRow; ++r)
            for (int c = 1; c <= kCols; ++c)
                base.grid[r][c] = 0;
        const int nt = table.empty() ? 0 : static_cast<int>(table.size()) - 1;
        model->InitTracerGrids(error, nt, nt > 0 ? table.data() : nullptr, registry,
                               kStatisticRegistryCapacity);
        if (error != 0)
            return;
        model->SelectWaterInputGrid(false);
        if (prepare)
            Prepare();
    }
};
