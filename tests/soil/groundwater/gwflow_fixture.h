#pragma once
// A small aquifer for the tests of the groundwater flow model: a grid of rows x columns cut
// among the processes of the run in scan order (the highest process takes the first cells, so a
// cut may fall inside a row), the soil model's grids the model binds, per layer the input grids,
// and a writer of "[groundwater_flow]" whose lines a test can change. Every input grid covers
// rows 1..nrows on every process.

#include "core/model/gridpool.h"
#include "core/model/modelobject.h"
#include "core/process/transport.h"
#include "core/process/zonerecord.h"
#include "soil/groundwater/gwflow.h"
#include "tables/soil.h"
#include "tests/support/control_file.h"
#include "tests/support/partition.h"
#include "tests/support/test_support.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The lines of "[groundwater_flow]" after its header.
struct GwSection
{
    std::string flowControl = "1";
    std::string timeStep = "60";
    std::string method = "1";
    std::string maxIter = "5000";
    std::string maxError = "1e-10";
    std::string alpha = "1";
    std::string sor = "1.5";
    std::string gridRead = "0";
    int layers = 2;
    std::string control = "0 0";
    std::string controlFile = "cp.txt";
    std::string pondLine; // none when empty
    std::string headName = "heads.asc";
    std::string extra; // appended after the section (other sections)

    std::string Text() const
    {
        std::string t = "[groundwater_flow]\n" + flowControl + "  # switch\n" + timeStep +
                        "  # minutes\n" + method + "  # method\n" + maxIter + "\n" + maxError +
                        "\n" + alpha + "\n" + sor + "\n" + gridRead + "\n" +
                        std::to_string(layers) + "  # layers\n" + control + "  # control\n" +
                        controlFile + "\n";
        if (!pondLine.empty())
            t += pondLine + "\n";
        for (int l = 1; l <= layers; ++l)
        {
            const std::string n = std::to_string(l);
            t += (l == 1 ? headName : "heads" + n + ".asc") + "\n0\nfx" + n + ".asc\n0\nfy" + n +
                 ".asc\n0\nbal" + n + ".asc\n0\n";
        }
        return t + extra;
    }
};

// One process's view of the aquifer grid.
class GwDomain
{
  public:
    // cuts: the process count's cut positions in scan order are spread evenly unless given
    // (cells counted from 1; the highest process takes cells 1..cuts[0]). outside: the cells
    // (row, column) that lie outside the zone grid (none when empty).
    GwDomain(CapturedLog& log, int rows, int cols, int layers, double cellSize = 100,
             std::vector<int> cuts = {}, std::function<bool(int, int)> outside = {})
        : rows_(rows), cols_(cols), outside_(std::move(outside)), host_()
    {
        pool_ = GridPool::Create(log.Log());
        host_.SetPool(pool_.get());
        ModelDomain d;
        d.ncols = cols;
        d.nrows = rows;
        d.firstRow = 1;
        d.lastRow = rows;
        d.cellsize = cellSize;
        d.nodata = kNodata;
        host_.SetDomain(d);
        zone_ = Full(1.0);
        for (int r = 1; r <= rows && outside_; ++r)
            for (int c = 1; c <= cols; ++c)
                if (outside_(r, c))
                    zone_[r][c] = kNodata;
        host_.RegisterGrid(1, "zones", zone_, nullptr, 1, "zone_grid", 0, 1, rows);
        elevation_ = Full(0.0);
        host_.RegisterGrid(2, "dem", elevation_, nullptr, 1, "[elevation_model]", 0, 1, rows);
        partition_ = std::make_unique<HandPartition>(host_, Layout(cuts));
        soils_.emplace_back(1);
        soils_.emplace_back(1);
        soils_[1].TotalThickness = 2;
        for (const char* id : {"groundwater_recharge", "groundwater_distance", "baseflow"})
            Add(id, 0.0);
        Add("soil_types", 1.0);
        for (int l = 1; l <= layers; ++l)
        {
            const std::string n = std::to_string(l);
            Add("aquifer_thickness_" + n, 1.0);
            Add("gw_k_x_" + n, 0.0);
            Add("gw_k_y_" + n, 0.0);
            Add("gw_storage_coeff_" + n, 1e-4);
            Add("gw_boundary_fix_h_" + n, kNodata);
            Add("gw_boundary_fix_q_" + n, kNodata);
            if (l < layers)
                Add("gw_kolmation_" + n, 0.0);
        }
        records_.assign(2, ZoneRecord{});
        records_[0] = ZoneRecord{0, 0, 1, 1.0, 0};
        records_[1] = ZoneRecord{0, 0, 1, 1.0, 0};
        rank_ = {0, 1};
    }
    ~GwDomain()
    {
        for (int i = GridPool::kLastEntry; i >= 1; --i)
            if (i != partition_->RegionsEntry() && i != partition_->HelperEntry())
                host_.ReleaseGrid(i);
        partition_.reset();
        for (Grid g : grids_)
            host_.FreeMatrix(g, 1, rows_, cols_);
    }

    // A grid over all rows filled with value.
    Grid Full(double value)
    {
        Grid g = host_.matrix(1, rows_, cols_, rows_);
        for (int r = 1; r <= rows_; ++r)
            for (int c = 0; c <= cols_; ++c)
                g[r][c] = value;
        grids_.push_back(g);
        return g;
    }
    // Registers a full grid under id (first free entry).
    Grid Add(const std::string& id, double value)
    {
        Grid g = Full(value);
        host_.RegisterGrid(pool_->FirstFreeEntry(), id, g, nullptr, 1, id, 0, 1, rows_);
        named_[id] = g;
        return g;
    }
    Grid Get(const std::string& id) { return named_.at(id); }
    // Sets every cell of a layer's input grid.
    void Set(const std::string& id, double value)
    {
        Grid g = Get(id);
        for (int r = 1; r <= rows_; ++r)
            for (int c = 1; c <= cols_; ++c)
                g[r][c] = value;
    }
    Grid Elevation() { return elevation_; }
    Grid Zone() { return zone_; }
    SoilEntry& Soil() { return soils_[1]; }

    SubmodelSettings Settings(const std::string& controlFile, const std::string& outDir)
    {
        SubmodelSettings s;
        s.sectionName = "groundwater_flow";
        s.cellsize = host_.Domain().cellsize;
        s.nodata = kNodata;
        s.controlFileName = controlFile;
        s.reportInterval = 0;
        s.outputCodes = {};
        s.pool = pool_.get();
        s.zoneRank = rank_.data();
        s.zoneRecords = records_.data();
        s.rowExtents = host_.RowExtents();
        s.zoneCount = 1;
        s.maxZoneCode = 1;
        s.ncols = cols_;
        s.nrows = rows_;
        s.firstRow = host_.Domain().firstRow;
        s.lastRow = host_.Domain().lastRow;
        s.end = ModelDate{0, 24, 31, 12, 2000};
        s.soilTable = soils_.data();
        s.outputDirectory = outDir;
        s.cellCounts = host_.CellCounts();
        s.sendStrips = &partition_->SendStrips();
        s.receiveStrips = &partition_->ReceiveStrips();
        return s;
    }
    GridPool& Pool() { return *pool_; }
    modelobject& Host() { return host_; }
    const HandPartition& Partition() const { return *partition_; }
    int FirstRow() const { return host_.Domain().firstRow; }
    int LastRow() const { return host_.Domain().lastRow; }
    bool Own(int r, int c) const { return partition_->Owner(r, c) == transport::Rank(); }

  private:
    std::vector<std::string> Layout(std::vector<int> cuts) const
    {
        const int p = transport::Size();
        const int cells = rows_ * cols_;
        if (cuts.empty())
            for (int k = 1; k < p; ++k)
                cuts.push_back(cells * k / p);
        std::vector<std::string> layout(static_cast<std::size_t>(rows_),
                                        std::string(static_cast<std::size_t>(cols_), '0'));
        for (int i = 0; i < cells; ++i)
        {
            int owner = p - 1;
            for (int cut : cuts)
                if (i >= cut)
                    --owner;
            const bool out = outside_ && outside_(i / cols_ + 1, i % cols_ + 1);
            layout[static_cast<std::size_t>(i / cols_)][static_cast<std::size_t>(i % cols_)] =
                out ? '.' : static_cast<char>('0' + std::max(owner, 0));
        }
        return layout;
    }

    int rows_, cols_;
    std::function<bool(int, int)> outside_;
    modelobject host_;
    std::unique_ptr<GridPool> pool_;
    Grid zone_ = nullptr;
    Grid elevation_ = nullptr;
    std::unique_ptr<HandPartition> partition_;
    std::vector<SoilEntry> soils_;
    std::vector<Grid> grids_;
    std::map<std::string, Grid> named_;
    std::vector<ZoneRecord> records_;
    std::vector<int> rank_;
};

// Builds the model of section on domain (control file and outputs in dir); status as the
// constructor leaves it.
inline std::unique_ptr<gwflowclass>
MakeGwModel(GwDomain& domain, CapturedLog& log, const GwSection& section, const TempDir& dir,
            int& status, int subSteps = 1,
            int controlBufferBytes = gwflowclass::kControlBufferBytes)
{
    const std::string file = dir.File("control.txt");
    WriteFile(file, section.Text());
    return std::make_unique<gwflowclass>(status, &log.Log(),
                                         domain.Settings(file, dir.Path() + "/"), nullptr, subSteps,
                                         controlBufferBytes);
}

// The values of the pool grid id over the whole grid, row after row, on the first process
// (gathered there); empty on the others.
inline std::vector<double> GatheredGrid(gwflowclass& model, const std::string& id)
{
    GridPool& pool = *model.Pool();
    const int entry = pool.FindIdentifier(id);
    const ModelDomain& d = model.Domain();
    Grid whole = MPIGatherGridCopy(model, entry);
    Grid g = whole ? whole : pool[entry].grid;
    std::vector<double> values;
    if (transport::Rank() == 0)
        for (int r = 1; r <= d.nrows; ++r)
            for (int c = 1; c <= d.ncols; ++c)
                values.push_back(g[r][c]);
    if (whole)
        model.FreeMatrix(whole, 1, d.nrows, d.ncols);
    return values;
}
