// The soil model over the groundwater flow model on a tilted strip of 1 x 20 cells of 100 m: the
// surface falls by 2 m per cell towards column 20, where the head of the aquifer is held at the
// start table. Each hour the soil model steps first, then the heads are solved under it; the
// fall of the top layer's head comes back as "baseflow", which the soil column gives up in the
// next sub-step. Checked per cell: the aquifer's storage change equals the lateral inflow of the
// hour (Darcy fluxes worked out here from the heads and transmissivities), and the column's water
// falls by exactly the baseflow drawn (plus its runoff and evapotranspiration).
// One process: the strip is not cut among processes (the exchanges are tested with the solver).

#include "core/memory_handling.h"
#include "core/model/gridpool.h"
#include "core/process/transport.h"
#include "core/process/zonerecord.h"
#include "soil/frame/unsatzon.h"
#include "soil/groundwater/gwflow.h"
#include "tables/landuse.h"
#include "tables/soil.h"
#include "tests/support/test_support.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int kCols = 20;
constexpr double kCell = 100;       // m
constexpr double kSlope = 2;        // m fall per cell
constexpr double kTableDepth = 0.5; // m, the soil model's start table
constexpr double kK = 1e-3;         // m/s, aquifer conductivity
constexpr double kDt = 3600;        // s

// A loam of five layers of 0.2 m (Carsel and Parrish 1988, table 3: ksat = 2.89e-6 m/s).
std::string LoamBlock(const std::string& ksat)
{
    return "1 loam method = MultipleHorizons; { layers = 5; thickness = 0.2; ksat = " + ksat +
           "; theta_sat = 0.43; theta_res = 0.078; alpha = 3.6; Par_n = 1.56; }\n";
}

// method 2: one water sub-step per sub-step; method 3: as many as the conductivity of the
// column asks for (no shorter than 60 s).
std::string SoilSectionText(int method, int baseflowCode = 0)
{
    std::string t = "[unsatzon_model]\n1\n60\n" + std::to_string(method) +
                    "  # method\n0  # swi\n0\n0\n0\n1e-6\n" + std::to_string(kTableDepth) +
                    "  # initial table\n";
    for (int i = 1; i <= SoilModelSettings::kStatistics; ++i)
        t += "stat" + std::to_string(i) + ".sta 0\n";
    for (int i = 1; i <= SoilModelSettings::kGridOutputs; ++i)
        t += "grid" + std::to_string(i) + "\n" + std::to_string(i == 17 ? baseflowCode : 0) + "\n";
    t += "0 0\n";
    for (const char* p : {"qbottom", "theta", "hhyd", "other", "etr", "interflow"})
        t += std::string(p) + ".txt\n";
    // One sub-basin: kelsqd, kelsqi, drainage density, kelsqlat, maximum baseflow, snow share.
    t += "1\n2\n1\n0.5\n4\n2\n0.1\n0   # read mode\nstate\n";
    if (method == 3)
        t += "60  # shortest water sub-step, s\nsubsteps.sta 0\nsubsteps\n0\n";
    return t;
}

std::string GroundwaterSectionText(int method)
{
    return "[groundwater_flow]\n1\n60\n" + std::to_string(method) +
           "  # method\n5000\n1e-10\n1  # alpha\n1.5\n0\n1  # layers\n"
           "0 0\ncp.txt\n0\nheads\n0\nfx\n0\nfy\n0\nbal\n0\n";
}

// The strip's shape: its length, whether the lowest cell holds the aquifer's head at the start
// table (else no water enters or leaves the aquifer), the head solver's method, and the soil
// model's method and the loam's ksat.
struct StripShape
{
    int cols = kCols;
    bool heldEnd = true;
    int method = 1;
    double conductivity = kK; // m/s
    int soilMethod = 2;
    std::string ksat = "2.89e-6"; // m/s
    int subSteps = 1;             // soil and groundwater sub-steps per hour
    int baseflowCode = 0;         // write code of the baseflow grid ("grid17")
};

class StripModel
{
  public:
    explicit StripModel(StripShape shape = {}) : cols_(shape.cols), owner_(&log.Log())
    {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd))
            previous_ = cwd;
        if (chdir(dir.Path().c_str()) != 0)
            ADD_FAILURE() << "cannot enter " << dir.Path();
        soils_.emplace_back(1);
        soils_.emplace_back(1).ReadBlock(&log.Log(), LoamBlock(shape.ksat));
        extents_.assign(2, RowExtent{1, cols_});
        extents_[0] = RowExtent{0, -1};
        Grid zone = Add("zone_grid", 1);
        Grid elevation = Add("elevation", 0);
        for (int c = 1; c <= cols_; ++c)
            elevation[1][c] = 100 - kSlope * c;
        Enter("[elevation_model]", elevation);
        Enter("zonegrid_soilmodel", zone);
        for (const char* name :
             {"landuse1", "root_depth1", "vegetation_coverage_degree1", "leaf_area_index1",
              "SurfaceCanopyResistance1", "SurfaceIntercepResistance1", "RoughnessLength1",
              "SurfaceEvaporationResistance", "albedo"})
            Add(name, 1);
        // No evapotranspiration unless a test sets "pot_transpiration1" (mm per hour): the
        // column changes by its runoff and baseflow alone.
        for (const char* name :
             {"pot_transpiration0", "pot_transpiration1", "real_transpiration0",
              "real_transpiration1", "potential_evaporation", "real_evaporation"})
            Add(name, 0);
        Add("slope_angle", 1);
        Add("soil_types", 1);
        Add("precipitation", 0);
        Add("temperature", 10);
        Add("aquifer_thickness_1", 20);
        Add("gw_k_x_1", shape.conductivity);
        Add("gw_k_y_1", shape.conductivity);
        Add("gw_storage_coeff_1", 0.1);
        Grid fixed = Add("gw_boundary_fix_h_1", kNodata);
        if (shape.heldEnd)
            fixed[1][cols_] = elevation[1][cols_] - kTableDepth;
        Add("gw_boundary_fix_q_1", kNodata);
        // Every cell inside its vegetation period (started, not stopped), for a grid's sum over
        // the period (write code digit 4).
        Add("VegetationStart1", 1);
        Add("VegetationStop1", -1);
        Add("VegetationDuration1", 1);
        records_[0] = ZoneRecord{0, 0, 1, 0.2, 0};
        records_[1] = ZoneRecord{0, 0, 1, 1.0, 0};

        const std::string control = dir.File("control.txt");
        WriteFile(control, SoilSectionText(shape.soilMethod, shape.baseflowCode) +
                               GroundwaterSectionText(shape.method));
        SubmodelSettings s = Settings(control, "unsatzon_model");
        s.landuseTable = landuse_.data();
        s.registry = &registry_;
        soil = std::make_unique<unsatzonmodellklasse>(error, &log.Log(), s, nullptr, nullptr,
                                                      shape.subSteps);
        if (error != 0)
            return;
        soil->SelectWaterInputGrid(false);
        gw = std::make_unique<gwflowclass>(error, &log.Log(), Settings(control, "groundwater_flow"),
                                           nullptr, shape.subSteps);
        if (error != 0)
            return;
        soil->SetGroundwaterFlowActive(gw->IsActive() > 0 ? 1 : 0);
        gw->InitTracerGrids(error, 0, nullptr, registry_, kStatisticRegistryCapacity);
        if (error == 0)
            soil->InitTracerGrids(error, 0, nullptr, registry_, kStatisticRegistryCapacity);
    }
    ~StripModel()
    {
        if (gw)
            gw->DeleteModule();
        gw.reset();
        soil.reset();
        for (Grid g : grids_)
            owner_.FreeMatrix(g, 1, 1, cols_);
        if (!previous_.empty() && chdir(previous_.c_str()) != 0)
            ADD_FAILURE() << "cannot return to " << previous_;
    }

    Grid G(const char* name)
    {
        const int e = pool_.FindIdentifier(name);
        return e > 0 ? pool_[e].grid : nullptr;
    }
    // The sum of a grid over the steps so far (its write code's second digit), or none.
    Grid Sum(const char* name)
    {
        const int e = pool_.FindIdentifier(name);
        return e > 0 ? pool_[e].sumGrid : nullptr;
    }
    // The sum of a grid over its cells' vegetation period so far (its write code's fourth
    // digit), or none.
    Grid VegetationSum(const char* name)
    {
        const int e = pool_.FindIdentifier(name);
        return e > 0 ? pool_[e].vegetationGrid : nullptr;
    }
    // Water of the soil column, mm.
    double ColumnWater(int c) const
    {
        Stack theta = soil->GridOf(SoilGrid::Theta).stack;
        double w = 0;
        for (int l = 1; l <= soil->Layers(); ++l)
            w += 1000 * theta[1][c][l] * 0.2;
        return w;
    }
    void SoilHalf(const ModelDate& d)
    {
        soil->StepStart(d);
        gw->StepStart(d);
        soil->SubStep(d);
    }
    void GroundwaterHalf(const ModelDate& d)
    {
        gw->SubStep();
        soil->ComputeMaxPumping();
        soil->StepEnd(d);
        gw->StepEnd(d);
    }

    TempDir dir;
    CapturedLog log;
    int error = -1;
    std::unique_ptr<unsatzonmodellklasse> soil;
    std::unique_ptr<gwflowclass> gw;

  private:
    Grid Add(const std::string& id, double value)
    {
        Grid g = owner_.matrix(1, 1, cols_, 1);
        grids_.push_back(g);
        for (int c = 0; c <= cols_; ++c)
            g[1][c] = value;
        Enter(id, g);
        return g;
    }
    void Enter(const std::string& id, Grid g)
    {
        GridPoolEntry& e = pool_[pool_.FirstFreeEntry()];
        e.grid = g;
        e.fileName = id + ".asc";
        e.identifier = id;
        e.firstRow = 1;
        e.lastRow = 1;
    }
    SubmodelSettings Settings(const std::string& control, const std::string& section)
    {
        SubmodelSettings s;
        s.sectionName = section;
        s.cellsize = kCell;
        s.nodata = kNodata;
        s.controlFileName = control;
        s.pool = &pool_;
        s.zoneRank = rank_.data();
        s.zoneRecords = records_.data();
        s.rowExtents = extents_.data();
        s.zoneCount = 1;
        s.maxZoneCode = 1;
        s.ncols = cols_;
        s.nrows = 1;
        s.firstRow = 1;
        s.lastRow = 1;
        s.end = ModelDate{0, 24, 31, 12, 2001};
        s.inputDirectory = dir.Path() + "/";
        s.outputDirectory = dir.Path() + "/";
        s.soilTable = soils_.data();
        return s;
    }

    int cols_;
    std::string previous_;
    memory_handling owner_;
    std::vector<Grid> grids_;
    GridPool pool_;
    std::vector<SoilEntry> soils_;
    std::vector<LanduseEntry> landuse_ = std::vector<LanduseEntry>(2);
    std::vector<int> rank_ = {0, 1};
    std::vector<ZoneRecord> records_ = std::vector<ZoneRecord>(2);
    std::vector<RowExtent> extents_;
    StatisticRegistry registry_ = CreateStatisticRegistry();
};
} // namespace

TEST(GroundwaterCoupled, TiltedStripGivesBaseflowWhereTheHeadFallsAndTheColumnsGiveItUp)
{
    if (transport::Size() > 1)
        GTEST_SKIP() << "the strip runs on one process";
    StripModel m;
    ASSERT_EQ(m.error, 0) << m.log.Console();
    Grid head = m.G("gw_head_1"), headOld = m.G("gw_head_old_1"), base = m.G("baseflow");
    Grid tx = m.G("gw_transmissivity_x_1"), storage = m.G("gw_storage_coeff_1");
    Grid direct = m.G("directflow"), inter = m.G("interflow");
    ASSERT_TRUE(head && headOld && base && tx && storage && direct && inter);
    for (int hour = 1; hour <= 6; ++hour)
    {
        SCOPED_TRACE("hour " + std::to_string(hour));
        const ModelDate d{0, hour, 1, 6, 2001};
        // The rate the aquifer handed over in the past hour (m/s), and the columns before the
        // soil sub-step that draws it.
        std::vector<double> rate(kCols + 1), before(kCols + 1);
        for (int c = 1; c <= kCols; ++c)
        {
            rate[c] = base[1][c];
            before[c] = m.ColumnWater(c);
        }
        m.SoilHalf(d);
        double drawnTotal = 0;
        for (int c = 1; c <= kCols; ++c)
        {
            SCOPED_TRACE("column " + std::to_string(c));
            // The column gives up the rate over the hour (mm; where the head rose it takes the
            // aquifer's water in), as long as it holds drainable water (the strip's columns
            // do), and loses nothing else but its runoff.
            const double drawn = base[1][c];
            if (hour > 1)
            {
                EXPECT_NEAR(drawn, rate[c] * kDt * 1000, 1e-9);
            }
            EXPECT_NEAR(before[c] - m.ColumnWater(c), drawn + direct[1][c] + inter[1][c], 1e-9);
            drawnTotal += drawn;
        }
        if (hour > 1)
        {
            EXPECT_GT(drawnTotal, 0);
        }
        m.GroundwaterHalf(d);
        // The aquifer under the columns: the storage change of every free cell equals its
        // lateral inflow over the hour (implicit, converged), and the rate handed to the soil is
        // the fall of the head times the storage coefficient.
        int falling = 0;
        for (int c = 1; c <= kCols; ++c)
        {
            SCOPED_TRACE("cell " + std::to_string(c));
            const double fall = headOld[1][c] - head[1][c];
            if (c == kCols)
            {
                EXPECT_EQ(head[1][c], 100 - kSlope * kCols - kTableDepth) << "held";
                continue;
            }
            EXPECT_NEAR(base[1][c], fall * storage[1][c] / kDt, 1e-15);
            EXPECT_EQ(base[1][c] > 0, fall > 0);
            falling += fall > 0;
            double inflow = 0; // m3 over the hour
            if (c > 1)
                inflow += (head[1][c - 1] - head[1][c]) / kCell * tx[1][c - 1] * kCell * kDt;
            inflow += (head[1][c + 1] - head[1][c]) / kCell * tx[1][c] * kCell * kDt;
            EXPECT_NEAR(-fall * storage[1][c] * kCell * kCell, inflow, 1e-6 * kCell * kCell)
                << "storage change against the lateral inflow";
        }
        // The upper end only gives water; the head falls there.
        EXPECT_GT(headOld[1][1] - head[1][1], 0);
        EXPECT_GT(base[1][1], 0);
        EXPECT_GT(falling, 0);
    }
}

// A closed strip of five cells (no held head, one aquifer layer): the aquifer under the columns
// holds no water of its own, since its head is taken from the columns' tables every sub-step.
// All it can do is pass water from the columns where the head falls to those where it rises.
// The upper columns drain to field capacity within the first day while their heads stay above
// those below (the surface falls by 2 m per cell, the columns are 1 m deep, k = 0.3 m/s); from
// then on they have nothing left to give, and the aquifer must hand on no more than they gave.
// Each hour the water of the five columns falls by exactly their runoff and evapotranspiration,
// and every column gives exactly the rate it was handed. With transpiration the water above
// field capacity that bounds the aquifer's release (measured at the end of a sub-step) is partly
// gone by the next sub-step's draw, and the column gives the rest from below field capacity.
// Transpiration runs from the first hour, when the start state's table (only the bottom layer
// is saturated) sets the groundwater layer. Soil method 3 with the faster loam takes several
// water sub-steps per hour in the draining columns.
// The line solve solves the row's heads exactly; the relaxation stops when no head moves by more
// than eps = 1e-10 m in a sweep, which leaves each cell's balance open by about its conductances
// times eps: 2 T eps dt / A = 2 x 0.3 m2/s x 1e-10 m x 3600 s / 1e4 m2 = 2e-8 mm at most per
// cell and hour (T = k x the 1 m column), 1e-7 mm for the strip.
TEST(GroundwaterCoupled, ClosedStripHandsOnOnlyTheWaterTheColumnsGave)
{
    if (transport::Size() > 1)
        GTEST_SKIP() << "the strip runs on one process";
    constexpr int cols = 5;
    struct Solver
    {
        int method;
        double tolerance; // mm per hour, relative to the water moved with the line solve
    };
    struct Column
    {
        int method;
        const char* ksat;     // m/s
        double transpiration; // mm per hour
    };
    for (const Solver k : {Solver{2, 1e-9}, Solver{1, 1e-7}})
        for (const Column soil :
             {Column{2, "2.89e-6", 0}, Column{2, "2e-2", 0.3}, Column{2, "2e-2", 1.0},
              Column{3, "2e-2", 0.3}, Column{3, "2e-2", 1.0}})
        {
            SCOPED_TRACE("method " + std::to_string(k.method) + ", soil method " +
                         std::to_string(soil.method) + ", ksat " + soil.ksat + ", transpiration " +
                         std::to_string(soil.transpiration));
            StripModel m(StripShape{cols, false, k.method, 0.3, soil.method, soil.ksat});
            ASSERT_EQ(m.error, 0) << m.log.Console();
            Grid base = m.G("baseflow"), direct = m.G("directflow"), inter = m.G("interflow");
            Grid potential = m.G("pot_transpiration1"), et = m.G("real_transpiration0");
            Grid substeps = m.G("number_of_substeps");
            ASSERT_TRUE(base && direct && inter && potential && et);
            ASSERT_TRUE(soil.method < 3 || substeps);
            for (int c = 1; c <= cols; ++c)
                potential[1][c] = soil.transpiration;
            int cappedHours = 0;
            double moved = 0, transpired = 0, mostSubsteps = 1;
            for (int hour = 1; hour <= 48; ++hour)
            {
                SCOPED_TRACE("hour " + std::to_string(hour));
                const ModelDate d{0, (hour - 1) % 24 + 1, 1 + (hour - 1) / 24, 6, 2001};
                double before = 0, asked = 0;
                std::vector<double> rate(cols + 1), etBefore(cols + 1);
                for (int c = 1; c <= cols; ++c)
                {
                    before += m.ColumnWater(c);
                    rate[c] = base[1][c];
                    etBefore[c] = et[1][c];
                    asked += std::fabs(rate[c]) * kDt * 1000;
                }
                m.SoilHalf(d);
                double after = 0, out = 0;
                for (int c = 1; c <= cols; ++c)
                {
                    after += m.ColumnWater(c);
                    out += direct[1][c] + inter[1][c] + et[1][c] - etBefore[c];
                    transpired += et[1][c] - etBefore[c];
                    if (substeps)
                        mostSubsteps = std::max(mostSubsteps, substeps[1][c]);
                    if (hour > 1)
                    {
                        EXPECT_NEAR(base[1][c], rate[c] * kDt * 1000, 1e-9)
                            << "column " << c << " gives what it was handed (mm)";
                    }
                }
                moved += asked / 2;
                EXPECT_NEAR(before - after, out,
                            k.method == 2 ? k.tolerance * std::max(1.0, asked) : k.tolerance)
                    << "water of the strip's columns against their runoff and "
                       "evapotranspiration";
                m.GroundwaterHalf(d);
                cappedHours += m.gw->CapPasses() > 0;
            }
            EXPECT_GT(cappedHours, 0) << "no column's water bounded its baseflow: the case is "
                                         "not reached";
            EXPECT_GT(moved, 1.0) << "the aquifer passed (mm)";
            EXPECT_EQ(transpired > 0, soil.transpiration > 0) << transpired << " mm";
            EXPECT_EQ(mostSubsteps > 1, soil.method == 3) << "water sub-steps";
        }
}

// The water the columns give the aquifer, read as the budgets read it: the baseflow grid's sum
// over the steps less the grid at the end plus the grid at the start (the grid holds the rate,
// m/s, the aquifer computed in a step's last sub-step and the columns give in the next step's
// first). With F sub-steps the columns give a rate computed in the sub-step before over each
// hour / F; the rates of the sub-steps within the hour change as the heads fall towards the
// held end, so a sum of the step-end rates alone misses what the earlier sub-steps gave. Per
// column over six hours: the fall of its water equals its runoff (summed over the sub-steps)
// and what it gave the aquifer, to 1e-9 mm. The sum over the vegetation period (every cell
// inside it from the start) books the same.
TEST(GroundwaterCoupled, BaseflowSumBooksWhatTheColumnsGaveOverEverySubStep)
{
    if (transport::Size() > 1)
        GTEST_SKIP() << "the strip runs on one process";
    for (const int F : {1, 2, 3})
    {
        SCOPED_TRACE(std::to_string(F) + " sub-steps");
        StripShape shape;
        shape.subSteps = F;
        // The sums over the run and over the vegetation period, the grid itself not written.
        shape.baseflowCode = 1010;
        StripModel m(shape);
        ASSERT_EQ(m.error, 0) << m.log.Console();
        Grid base = m.G("baseflow"), direct = m.G("directflow"), inter = m.G("interflow");
        Grid sum = m.Sum("baseflow"), vegetation = m.VegetationSum("baseflow");
        ASSERT_TRUE(base && direct && inter && sum && vegetation);
        std::vector<double> start(kCols + 1), runoff(kCols + 1), water(kCols + 1);
        for (int c = 1; c <= kCols; ++c)
        {
            start[c] = base[1][c];
            water[c] = m.ColumnWater(c);
        }
        double changed = 0; // how much the rates changed between the sub-steps, m/s
        for (int hour = 1; hour <= 6; ++hour)
        {
            const ModelDate d{0, hour, 1, 6, 2001};
            m.soil->StepStart(d);
            m.gw->StepStart(d);
            for (int k = 1; k <= F; ++k)
            {
                std::vector<double> rate(kCols + 1);
                for (int c = 1; c <= kCols; ++c)
                    rate[c] = base[1][c];
                m.soil->SubStep(d);
                for (int c = 1; c <= kCols; ++c)
                    runoff[c] += direct[1][c] + inter[1][c];
                m.gw->SubStep();
                if (k > 1)
                    for (int c = 1; c < kCols; ++c)
                        changed = std::max(changed, std::fabs(base[1][c] - rate[c]));
            }
            m.soil->ComputeMaxPumping();
            m.soil->StepEnd(d);
            m.gw->StepEnd(d);
        }
        if (F > 1)
        {
            EXPECT_GT(changed * kDt * 1000, 1e-6)
                << "the rates within an hour did not change (mm an hour): the case is not reached";
        }
        double gaveTotal = 0;
        for (int c = 1; c <= kCols; ++c)
        {
            SCOPED_TRACE("column " + std::to_string(c));
            const double gave = (sum[1][c] - base[1][c] + start[c]) * kDt * 1000; // mm
            gaveTotal += gave;
            EXPECT_NEAR(water[c] - m.ColumnWater(c), runoff[c] + gave, 1e-9)
                << "fall of the column's water against its runoff and what the baseflow sum "
                   "says it gave";
            EXPECT_NEAR(vegetation[1][c], sum[1][c], 1e-12 * std::fabs(sum[1][c]))
                << "the vegetation period's sum against the run's";
        }
        EXPECT_GT(gaveTotal, 1.0) << "mm the columns gave the aquifer";
    }
}
