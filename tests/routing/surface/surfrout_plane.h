#pragma once
// A tilted plane for the tests of the surface routing's time step: rows x columns cells of 10 m
// falling eastwards with a slope S towards a river column (the last column; "river_width" and
// "river_depth" 1 m there, nodata on the land), one land use (Strickler coefficient k, no
// crop or residue roughness), cut among the processes of the run in scan order like the
// configuration's partition (a cut may fall inside a row). A soil stand-in sets "directflow" to
// the rain of a sub-step plus the water left on the surface, as the soil model does.

#include "config/tracer.h"
#include "core/model/gridpool.h"
#include "core/model/modelobject.h"
#include "core/process/transport.h"
#include "core/process/zonerecord.h"
#include "routing/surface/surfrout.h"
#include "tables/landuse.h"
#include "tests/support/control_file.h"
#include "tests/support/partition.h"
#include "tests/support/test_support.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct PlaneShape
{
    int rows = 20;
    int cols = 40;
    double slope = 0.02;
    double strickler = 10;
    // Zone code of a cell (two sub-basins for the flow-control cases); 1 everywhere by default.
    std::function<int(int, int)> zone;
    // Travel time of a cell in steps; no "flow_times" grid when empty.
    std::function<double(int, int)> flowTime;
    // The partition: false, the cells cut evenly in scan order; true, every process but the
    // first owns one of the first cells and the first process all the others.
    bool lopsided = false;
};

class PlaneDomain
{
  public:
    static constexpr double kCell = 10;

    PlaneDomain(CapturedLog& log, const PlaneShape& shape) : log_(log), shape_(shape)
    {
        pool_ = GridPool::Create(log.Log());
        host_.SetPool(pool_.get());
        ModelDomain d;
        d.ncols = shape.cols;
        d.nrows = shape.rows;
        d.firstRow = 1;
        d.lastRow = shape.rows;
        d.cellsize = kCell;
        d.nodata = kNodata;
        host_.SetDomain(d);
        zone_ = Full(1.0);
        codes_.assign(1, 0);
        for (int r = 1; r <= shape.rows; ++r)
            for (int c = 1; c <= shape.cols; ++c)
            {
                const int code = shape.zone ? shape.zone(r, c) : 1;
                zone_[r][c] = code;
                if (std::find(codes_.begin(), codes_.end(), code) == codes_.end())
                    codes_.push_back(code);
            }
        std::sort(codes_.begin() + 1, codes_.end());
        host_.RegisterGrid(1, "zones", zone_, nullptr, 1, "zonegrid_soilmodel", 0, 1, shape.rows);
        elevation_ = Full(0.0);
        for (int r = 1; r <= shape.rows; ++r)
            for (int c = 1; c <= shape.cols; ++c)
                elevation_[r][c] = 100 + (shape.cols - c) * kCell * shape.slope;
        host_.RegisterGrid(2, "dem", elevation_, nullptr, 1, "[elevation_model]", 0, 1, shape.rows);
        partition_ = std::make_unique<HandPartition>(host_, Layout());
        Add("landuse1", 1);
        Add("vegetation_coverage_degree1", 0);
        Add("soil_types", 1);
        Add("SurfStorSiltingUp", 0);
        Add("directflow", 0);
        Add("interflow", 0);
        for (const char* id : {"river_depth", "river_width"})
        {
            Grid g = Add(id, kNodata);
            for (int r = 1; r <= shape.rows; ++r)
                g[r][shape.cols] = 1;
        }
        Add("river_links", 0);
        if (shape.flowTime)
        {
            Grid g = Add("flow_times", 0);
            for (int r = 1; r <= shape.rows; ++r)
                for (int c = 1; c <= shape.cols; ++c)
                    g[r][c] = shape.flowTime(r, c);
        }
        const int n = static_cast<int>(codes_.size()) - 1;
        records_.assign(static_cast<std::size_t>(n) + 1, ZoneRecord{});
        records_[0] = ZoneRecord{0, 0, 1, shape.rows * shape.cols * kCell * kCell / 1e6, 0};
        rank_.assign(static_cast<std::size_t>(codes_.back()) + 1, 0);
        for (int j = 1; j <= n; ++j)
        {
            rank_[static_cast<std::size_t>(codes_[static_cast<std::size_t>(j)])] = j;
            records_[static_cast<std::size_t>(j)] = ZoneRecord{
                0, 0, static_cast<double>(codes_[static_cast<std::size_t>(j)]), 1.0 / n, 0};
        }
        ReadTable();
    }
    ~PlaneDomain()
    {
        for (int i = GridPool::kLastEntry; i >= 1; --i)
            if (i != partition_->RegionsEntry() && i != partition_->HelperEntry())
                host_.ReleaseGrid(i);
        partition_.reset();
        for (Grid g : grids_)
            host_.FreeMatrix(g, 1, shape_.rows, shape_.cols);
    }
    PlaneDomain(const PlaneDomain&) = delete;
    PlaneDomain& operator=(const PlaneDomain&) = delete;

    Grid Full(double value)
    {
        Grid g = host_.matrix(1, shape_.rows, shape_.cols, shape_.rows);
        for (int r = 1; r <= shape_.rows; ++r)
            for (int c = 0; c <= shape_.cols; ++c)
                g[r][c] = value;
        grids_.push_back(g);
        return g;
    }
    Grid Add(const std::string& id, double value)
    {
        Grid g = Full(value);
        host_.RegisterGrid(pool_->FirstFreeEntry(), id, g, nullptr, 1, id, 0, 1, shape_.rows);
        named_[id] = g;
        return g;
    }
    Grid Get(const std::string& id) { return named_.at(id); }
    int Rows() const { return shape_.rows; }
    int Cols() const { return shape_.cols; }
    int ZoneCount() const { return static_cast<int>(codes_.size()) - 1; }
    int Owner(int r, int c) const { return partition_->Owner(r, c); }
    bool Own(int r, int c) const { return Owner(r, c) == transport::Rank(); }
    bool River(int c) const { return c == shape_.cols; }
    GridPool& Pool() { return *pool_; }
    Grid Elevation() { return elevation_; }

    SubmodelSettings Settings(const std::string& controlFile, const std::string& outDir)
    {
        SubmodelSettings s;
        s.sectionName = "SurfaceRoutingModel";
        s.cellsize = kCell;
        s.nodata = kNodata;
        s.controlFileName = controlFile;
        s.reportInterval = 0;
        s.outputCodes = {};
        s.pool = pool_.get();
        s.zoneRank = rank_.data();
        s.zoneRecords = records_.data();
        s.rowExtents = host_.RowExtents();
        s.zoneCount = ZoneCount();
        s.maxZoneCode = codes_.back();
        s.ncols = shape_.cols;
        s.nrows = shape_.rows;
        s.firstRow = host_.Domain().firstRow;
        s.lastRow = host_.Domain().lastRow;
        s.end = ModelDate{0, 24, 31, 12, 2001};
        s.landuseTable = landuseTable_.data();
        s.outputDirectory = outDir;
        s.cellCounts = host_.CellCounts();
        s.sendStrips = &partition_->SendStrips();
        s.receiveStrips = &partition_->ReceiveStrips();
        return s;
    }

  private:
    std::vector<std::string> Layout() const
    {
        const int p = transport::Size();
        const int cells = shape_.rows * shape_.cols;
        std::vector<std::string> layout(static_cast<std::size_t>(shape_.rows),
                                        std::string(static_cast<std::size_t>(shape_.cols), '0'));
        for (int i = 0; i < cells; ++i)
        {
            // The highest process takes the first cells.
            const int owner =
                shape_.lopsided ? std::max(0, p - 1 - i) : p - 1 - std::min(p - 1, i * p / cells);
            layout[static_cast<std::size_t>(i / shape_.cols)]
                  [static_cast<std::size_t>(i % shape_.cols)] = static_cast<char>('0' + owner);
        }
        return layout;
    }
    void ReadTable()
    {
        char k[64];
        std::snprintf(k, sizeof k, "SR_K_ST = %g;", shape_.strickler);
        std::string text = "[landuse_table]\n1 land uses\n1 plane method = VariableDayCount {\n"
                           "  RootDist = 1; TReduWet = 0.9; HReduDry = 3;\n  " +
                           std::string(k) + "\n  JulDays = 100 200;";
        for (const char* key : {"rsc", "LAI", "Z0", "RootDepth"})
            text += " " + std::string(key) + " = 1 2;";
        text += " Albedo = 0.1 0.2; VCF = 1 1;";
        text += " AltDep = 0 0; }\n";
        const std::string path = dir_.File("landuse.txt");
        WriteFile(path, text);
        std::FILE* f = std::fopen(path.c_str(), "r");
        char line[256];
        if (!f || !std::fgets(line, sizeof line, f))
            ADD_FAILURE() << "cannot read " << path;
        landuseTable_ = ReadLanduseTable(log_.Log(), f, 1);
        if (f)
            std::fclose(f);
    }

    CapturedLog& log_;
    PlaneShape shape_;
    modelobject host_;
    std::unique_ptr<GridPool> pool_;
    Grid zone_ = nullptr;
    Grid elevation_ = nullptr;
    std::unique_ptr<HandPartition> partition_;
    std::vector<Grid> grids_;
    std::map<std::string, Grid> named_;
    std::vector<int> codes_;
    std::vector<ZoneRecord> records_;
    std::vector<int> rank_;
    std::vector<LanduseEntry> landuseTable_;
    TempDir dir_;
};

// The section of a plane run.
struct PlaneSection
{
    int flowControl = 1;
    int stepMinutes = 60;
    int method = 1;
    double minStep = 1;
    double maxStep = 60;
    double levelError = 1e-12; // m/s line, the level iteration of method 6
    int levelSteps = 2000;
    std::string Text() const
    {
        char buffer[1024];
        std::snprintf(buffer, sizeof buffer,
                      "[SurfaceRoutingModel]\n%d  # switch\n%d # minutes\n%d # method\n"
                      "qdsr.stat 1001\nqisr.stat 1001\nqbsr.stat 1001\nqgsr.stat 1001\n"
                      "velocity.stack\n0\nfluxes.stack\n0\n0.0001 # A_NL error\n20\n"
                      "%.17g # velocity error\n%d\n%.17g # minimum\n%.17g # maximum\n"
                      "0.01 # crop depth\n1.0 # concentration factor\n0 # read flag\n"
                      "storage.stat 1001\n",
                      flowControl, stepMinutes, method, levelError, levelSteps, minStep, maxStep);
        return buffer;
    }
};

// A surface routing on a plane, set up as the driver does, with the soil stand-in.
class PlaneRun
{
  public:
    // tracers: entries 1..nt of a tracer table (their files go to the run's folder; the plane
    // must hold the soil's hand-over grids "_CONC_QD_<t>_" and "_CONC_QI_<t>_"), or none.
    PlaneRun(PlaneDomain& plane, const PlaneSection& section, int subSteps,
             std::vector<TracerEntry>* tracers = nullptr)
        : plane_(plane), subSteps_(subSteps)
    {
        const std::string file = dir_.File("control.txt");
        WriteFile(file, section.Text());
        int status = 0;
        model = std::make_unique<surfaceroutingclass>(
            status, &log.Log(), plane.Settings(file, dir_.Path() + "/"), subSteps);
        EXPECT_EQ(status, 0) << log.Console();
        int error = 0;
        const int nt = tracers ? static_cast<int>(tracers->size()) - 1 : 0;
        if (tracers)
            for (TracerEntry& e : *tracers)
                e.path = dir_.Path() + "/";
        model->InitTracerGrids(error, nt, tracers ? tracers->data() : nullptr, registry_,
                               kStatisticRegistryCapacity);
        EXPECT_EQ(error, 0);
        const int n = plane.ZoneCount();
        kelsqd_.assign(static_cast<std::size_t>(n) + 1, 0.0);
        kelsqi_.assign(static_cast<std::size_t>(n) + 1, 0.0);
        qbb_.assign(static_cast<std::size_t>(n) + 1, 0.0);
        // The baseflow's tracers: none (its water is Baseflow()).
        qbbTracers_.assign(static_cast<std::size_t>(n) + 1, 0.0);
        qbbRows_ = {qbb_.data()};
        for (int t = 1; t <= nt; ++t)
            qbbRows_.push_back(qbbTracers_.data());
        model->SetQBb(qbbRows_.data());
        model->SetKelsqd(kelsqd_.data());
        model->SetKelsqi(kelsqi_.data());
    }
    ~PlaneRun()
    {
        if (model)
            model->FinishModel(false);
    }
    PlaneRun(const PlaneRun&) = delete;
    PlaneRun& operator=(const PlaneRun&) = delete;

    // One step: every sub-step puts rain (mm) and interflow (mm) on every own cell.
    void Step(double rain, double interflow = 0)
    {
        date_.hour += 1;
        model->StepStart(date_);
        for (int i = 1; i <= subSteps_; ++i)
        {
            SoilStandIn(rain, interflow);
            model->SubStep(date_);
        }
        model->StepEnd(date_);
    }
    void SoilStandIn(double rain, double interflow)
    {
        Grid qd = plane_.Get("directflow"), qi = plane_.Get("interflow"),
             s = plane_.Get("SurfStorSiltingUp");
        for (int r = 1; r <= plane_.Rows(); ++r)
            for (int c = 1; c <= plane_.Cols(); ++c)
                if (plane_.Own(r, c))
                {
                    qd[r][c] = rain + s[r][c];
                    qi[r][c] = interflow;
                }
    }
    // Sums over the own cells of a grid, over the processes (exact enough for the balance).
    double Sum(const std::string& id, bool riversOnly = false)
    {
        Grid g = plane_.Get(id);
        double sum = 0;
        for (int r = 1; r <= plane_.Rows(); ++r)
            for (int c = 1; c <= plane_.Cols(); ++c)
                if (plane_.Own(r, c) && (!riversOnly || plane_.River(c)))
                    sum += g[r][c];
        transport::AllReduceSum(&sum, 1);
        return sum;
    }
    std::vector<double>& Kelsqd() { return kelsqd_; }
    std::vector<double>& Kelsqi() { return kelsqi_; }
    std::vector<double>& Baseflow() { return qbb_; }

    CapturedLog log;
    std::unique_ptr<surfaceroutingclass> model;

  private:
    PlaneDomain& plane_;
    int subSteps_;
    TempDir dir_;
    StatisticRegistry registry_ = CreateStatisticRegistry();
    ModelDate date_{0, 0, 1, 7, 2001};
    std::vector<double> kelsqd_, kelsqi_, qbb_, qbbTracers_;
    std::vector<double*> qbbRows_;
};
