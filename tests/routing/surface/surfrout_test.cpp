// The surface routing's set-up on the small basin of surfrout_fixture.h: the section and its
// sub time steps, the grid and stack table, the pool running full, the per-cell operations on
// the grids, and the flow travel-time zones with their summary. Runs at 1 to 4 processes; every
// process checks the cells it owns and the same zone records.

#include "config/tracer.h"
#include "core/errors.h"
#include "tests/routing/surface/surfrout_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <unistd.h>

namespace
{
// Runs the test body in a scratch folder (the notes file "modell_0.log" lies in the working
// directory).
class InFolder
{
  public:
    // The current folder is noted before the change, because afterwards getcwd would only name the
    // scratch folder. If getcwd fails, for instance because the path does not fit the buffer,
    // previous_ becomes "." and the destructor then has nowhere else to return to.
    InFolder()
    {
        char buffer[4096];
        previous_ = getcwd(buffer, sizeof buffer) ? buffer : ".";
        EXPECT_EQ(chdir(dir_.Path().c_str()), 0);
    }
    // Runs before the members are destroyed, so the process has left the scratch folder by the
    // time dir_ goes. A failed ASSERT returns from the test body normally, so this also restores
    // the folder on a failing test.
    ~InFolder() { EXPECT_EQ(chdir(previous_.c_str()), 0); }
    // Reads through the full path of dir_, so it does not depend on the current folder, but the
    // object must still be alive.
    std::string Notes() const { return ReadFile(dir_.File("modell_0.log")); }

  private:
    TempDir dir_;
    std::string previous_;
};

bool Contains(const std::string& text, const std::string& part)
{
    // An empty part is found at position 0, so a case with an empty expected text accepts whatever
    // the log holds.
    return text.find(part) != std::string::npos;
}
} // namespace

// Each row builds a fresh basin, lets adjust change the basin or the run's settings, and
// constructs the model. A bad section value or grid is expected back as a status with the model
// object still present, which is why the model can be asked for IsActive in failing rows too.
TEST(SurfaceRoutingSetUp, SectionAndSubTimeSteps)
{
    struct Case
    {
        const char* name;
        SurfaceSectionValues values;
        // Reaches what the section text cannot express: grids in the basin's pool, and switches
        // such as spinUp or routingOnly in the settings.
        std::function<void(SurfaceBasin&, SubmodelSettings&)> adjust;
        int status;
        int thrown;
        bool active;
        double maxStep;
        double minStep;
        const char* logText;
    };
    auto none = [](SurfaceBasin&, SubmodelSettings&) {};
    // The limits are passed as text because they go into the control file as written, and the log
    // messages are expected to quote them in that form.
    auto withValues = [](const std::string& minStep, const std::string& maxStep)
    {
        SurfaceSectionValues v;
        v.minStep = minStep;
        v.maxStep = maxStep;
        return v;
    };
    SurfaceSectionValues method7;
    method7.method = 7;
    // The sub-step in these rows lasts 3600 s, and the longest sub time step must divide it
    // evenly. For 7 s, 3600 / 7 = 514.29; the expected result uses 514 whole steps, so the limit
    // becomes 3600 / 514 = 7.004 s, slightly longer than asked. Limits above 3600 s are cut to
    // 3600 s, the minimum as well as the maximum.
    const std::vector<Case> cases = {
        {"maximum 7 s", withValues("1", "7"), none, 0, 0, true, 3600.0 / 514, 1,
         "longest allowed subtimestep changed from 7 to "},
        {"maximum 7200 s", withValues("1", "7200"), none, 0, 0, true, 3600, 1,
         "longest allowed subtimestep changed from 7200 to 3600"},
        {"minimum 5000 s", withValues("5000", "7200"), none, 0, 0, true, 3600, 3600,
         "shortest allowed subtimestep changed from 5000 to 3600"},
        {"maximum below the minimum", withValues("60", "10"), none, errc::ParameterRange, 0, true,
         0, 0,
         "[SurfaceRoutingModel], line 17 (shortest sub time step 60): longest sub time step (s) "
         "= 10 is outside its range [60, inf)"},
        {"minimum 0 s", withValues("0", "60"), none, errc::ParameterRange, 0, true, 0, 0,
         "[SurfaceRoutingModel], line 16: shortest sub time step (s) = 0 is outside its range "
         "(0, inf)"},
        {"maximum -60 s", withValues("10", "-60"), none, errc::ParameterRange, 0, true, 0, 0,
         "[SurfaceRoutingModel], line 17: longest sub time step (s) = -60 is outside its range "
         "(0, inf)"},
        {"method 7", method7, none, errc::SurfaceRoutingMethod, 0, true, 0, 0,
         "[SurfaceRoutingModel], line 3: invalid method (7): the method = 7 is outside its range "
         "[1, 6]"},
        {"glacier grid", SurfaceSectionValues{},
         [](SurfaceBasin& b, SubmodelSettings&) { b.Add("g.asc", "GlacierCodes", 1); },
         errc::SurfaceRoutingGlacier, 0, true, 0, 0,
         "Surface routing module cannot be used when glacier model is active"},
        {"no SurfStorSiltingUp", SurfaceSectionValues{},
         [](SurfaceBasin& b, SubmodelSettings&) { b.Pool()[7].identifier = "SurfStor"; },
         errc::RequiredGridMissing, 0, true, 0, 0, "SurfStorSiltingUp"},
        {"spin-up", SurfaceSectionValues{},
         [](SurfaceBasin&, SubmodelSettings& s) { s.spinUp = 1; }, 0, 0, false, 0, 0,
         "file surfrout, compiled at "},
        {"routing only", SurfaceSectionValues{},
         [](SurfaceBasin&, SubmodelSettings& s) { s.routingOnly = 1; }, 0, 0, false, 0, 0, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        SurfaceBasin basin(log.Log());
        SurfaceRun run(basin, SurfaceSection(c.values), 1,
                       [&](SubmodelSettings& s) { c.adjust(basin, s); });
        ASSERT_TRUE(run.model);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.model->IsActive() > 0, c.active);
        // Only an active model without an error has its limits compared; the zeros given for the
        // steps in the other rows are not looked at.
        if (c.status == 0 && c.active)
        {
            EXPECT_NEAR(run.model->MaxSubStep(), c.maxStep, 1e-9);
            EXPECT_NEAR(run.model->MinSubStep(), c.minStep, 1e-9);
        }
        if (transport::Rank() == 0) // the other processes' consoles are quiet
        {
            EXPECT_TRUE(Contains(run.log.Console(), c.logText)) << run.log.Console();
        }
    }
    {
        // The two faults arrive by different routes. A section that stops after its fourth line
        // gives the error as the run's status, while a control file without the section gives the
        // same code through thrown.
        SCOPED_TRACE("a value missing, the section missing");
        CapturedLog log;
        SurfaceBasin basin(log.Log());
        ControlFileBuilder cut;
        cut.Section("[SurfaceRoutingModel]").Line("1").Line("60").Line("1").Line("qdsr.stat");
        SurfaceRun run(basin, cut);
        EXPECT_EQ(run.status, errc::ControlFileEntry);
        SurfaceRun missing(basin, ControlFileBuilder().Section("[other]").Line("1"));
        EXPECT_EQ(missing.thrown, errc::ControlFileEntry);
    }
}

// The storage line of the section is optional. With it, statistic 4 has a name and code 1001 and
// its file exists; without it, the code is 0 and no file may appear.
TEST(SurfaceRoutingSetUp, StatisticsFiles)
{
    for (bool storageLine : {true, false})
    {
        SCOPED_TRACE(storageLine ? "storage line" : "no storage line");
        CapturedLog log;
        SurfaceBasin basin(log.Log());
        SurfaceSectionValues v;
        if (!storageLine)
            v.storageLine.clear();
        {
            // The run lives in its own block, so the model is gone before the files on disk are
            // examined.
            SurfaceRun run(basin, SurfaceSection(v));
            ASSERT_EQ(run.status, 0);
            EXPECT_EQ(Contains(run.model->StatisticName(4), "storage.stat"), storageLine);
            EXPECT_EQ(run.model->StatisticCode(4), storageLine ? 1001 : 0);
        }
        if (transport::Rank() == 0)
        {
            EXPECT_TRUE(
                Contains(ReadFile(basin.Dir() + "/qgsr.stat"), "Total_Runoff_Surface_Routing"));
            // F_OK asks only whether the file exists. Comparing that with storageLine also catches
            // a file created when the line was left out.
            EXPECT_EQ(access((basin.Dir() + "/storage.stat").c_str(), F_OK) == 0, storageLine);
        }
    }
}

// Follows the model's grids through their life in the pool: which entries they take, what their
// cells hold after the set-up inside and outside the process's own area, and which entries are
// given back at the end.
TEST(SurfaceRoutingSetUp, GridAndStackTable)
{
    CapturedLog log;
    SurfaceBasin basin(log.Log());
    // Added before the first free entry is read, so this grid sits at first - 1 and the model's
    // own table starts right behind it. Swapping these two lines would shift the expected entries.
    Grid listed = basin.Add("css.asc", "CriticalShearStress", 2.5);
    const int first = basin.Pool().FirstFreeEntry();
    SurfaceRun run(basin, SurfaceSection());
    ASSERT_EQ(run.status, 0) << run.log.Console();
    surfaceroutingclass& m = *run.model;
    using G = surfaceroutingclass;
    // Table order from the first free entry; the listed grid keeps its entry, negated.
    for (int k = G::kVelocity; k <= G::kQOut; ++k)
    {
        const auto g = static_cast<G::OwnGrid>(k);
        SCOPED_TRACE(G::kOwnGridIds[static_cast<std::size_t>(k)]);
        EXPECT_EQ(m.PoolEntry(g), first + k);
        const GridPoolEntry& e = basin.Pool()[first + k];
        EXPECT_EQ(*e.identifier, G::kOwnGridIds[static_cast<std::size_t>(k)]);
        EXPECT_EQ(e.firstRow, 1);
        EXPECT_EQ(e.lastRow, SurfaceBasin::kRows);
        // The table lists the stacks first, up to kWeights, and plain grids after them, so the
        // position alone decides whether an entry must have a stack.
        EXPECT_EQ(e.stack != nullptr, k <= G::kWeights);
        if (k <= G::kWeights)
        {
            // The level count is the highest level index, not the number of levels: the loop over
            // the cells below reads levels 0 to 9, which are ten.
            EXPECT_EQ(e.levelCount, 9);
        }
    }
    EXPECT_EQ(m.PoolEntry(G::kCriticalShear), -(first - 1));
    // The model must work on the listed grid itself; the cell loop below also checks that its 2.5
    // survives the set-up in every cell, owned or not.
    EXPECT_EQ(m.OwnGridRows(G::kCriticalShear), listed);
    EXPECT_EQ(*basin.Pool()[first + G::kVelocity].fileName, "velocity.stack");

    // Becomes 1 only on the process that owns cell (5, 6), the one valid cell without land use.
    long ownWithoutLanduse = 0;
    for (int r = 1; r <= SurfaceBasin::kRows; ++r)
        for (int c = 1; c <= SurfaceBasin::kCols; ++c)
        {
            SCOPED_TRACE("cell " + std::to_string(r) + "," + std::to_string(c));
            const bool own = basin.Own(r, c);
            const double nd = kNodata;
            for (int l = 0; l <= 9; ++l)
            {
                EXPECT_EQ(m.OwnStack(G::kVelocity)[r][c][l], own ? 0 : nd);
                EXPECT_EQ(m.OwnStack(G::kFluxes)[r][c][l], own ? 0 : nd);
                // The condition groups as (own || l > 7): levels 8 and 9 of the weights are 0 even
                // in cells the process does not own, where levels 0 to 7 hold nodata.
                EXPECT_EQ(m.OwnStack(G::kWeights)[r][c][l], own || l > 7 ? 0 : nd);
            }
            EXPECT_EQ(m.OwnGridRows(G::kHead)[r][c], own ? 0 : nd);
            EXPECT_EQ(m.OwnGridRows(G::kRoughnessX)[r][c], own ? 10 : 0);
            EXPECT_EQ(m.OwnGridRows(G::kQOut)[r][c], own ? 0 : nd);
            EXPECT_EQ(listed[r][c], 2.5);
            // Columns 1 to 3 have a land use with 15 and the columns beyond have one with 25. Cell
            // (5, 6) has none and falls back to 10. Outside the own cells this grid and the
            // roughness grid hold 0 rather than nodata.
            const double strickler = r == 5 && c == 6 ? 10 : c <= 3 ? 15 : 25;
            EXPECT_EQ(m.OwnGridRows(G::kManning)[r][c], own ? strickler : 0);
            ownWithoutLanduse += own && r == 5 && c == 6 ? 1 : 0;
        }
    if (transport::Rank() == 0)
    {
        // The message counts the process's own cells. If another process owns (5, 6), the first
        // process's console must not contain it, so the test compares for equality instead of
        // expecting the text each time.
        EXPECT_EQ(Contains(run.log.Console(), "1 valid cells of the surface routing have no "
                                              "land use"),
                  ownWithoutLanduse == 1);
    }

    // Must empty the entries the model made but leave the listed grid's entry alone, as that one
    // belongs to the basin.
    m.FinishModel(false);
    for (int k = G::kVelocity; k <= G::kQOut; ++k)
        EXPECT_FALSE(basin.Pool()[first + k].fileName) << "entry " << first + k;
    EXPECT_EQ(*basin.Pool()[first - 1].identifier, "CriticalShearStress");
    // From here on m refers to a destroyed object and must not be used. Resetting explicitly also
    // runs the destructor after FinishModel has already given the entries back.
    run.model.reset();
}

TEST(SurfaceRoutingSetUp, PoolRunsFull)
{
    CapturedLog log;
    SurfaceBasin basin(log.Log());
    // Leave three free entries: the fourth grid finds none.
    for (int e = basin.Pool().FirstFreeEntry(); e < GridPool::kFullPosition - 3; ++e)
    {
        // The fillers share the elevation rows, since an entry only has to look taken. Their
        // identifiers are numbered so that no two are alike.
        basin.Pool()[e].fileName = "filler";
        basin.Pool()[e].identifier = "filler" + std::to_string(e);
        basin.Pool()[e].grid = basin.Elevation();
    }
    SurfaceRun run(basin, SurfaceSection());
    EXPECT_EQ(run.status, errc::NoFreeGrid);
    if (transport::Rank() == 0)
    {
        EXPECT_TRUE(
            Contains(run.log.Console(), "no free grid anymore, allowed number of grids is 1000!"));
    }
    // The three grids made before the failure keep their entries: running out of room ends the
    // set-up but does not undo what was already entered.
    for (int e = GridPool::kFullPosition - 3; e < GridPool::kFullPosition; ++e)
        EXPECT_TRUE(basin.Pool()[e].fileName) << e;
}

// Runs the per-cell operations in the order the model needs: direction, then weights, then
// outflow. Each cell is checked right after its own calls, and only by the process that owns it.
TEST(SurfaceRoutingCells, DirectionWeightsAndOutflowOnTheGrids)
{
    CapturedLog log;
    SurfaceBasin basin(log.Log());
    SurfaceSectionValues v;
    v.maxStep = "60";
    SurfaceRun run(basin, SurfaceSection(v));
    ASSERT_EQ(run.status, 0);
    surfaceroutingclass& m = *run.model;
    using G = surfaceroutingclass;
    Grid z = basin.Elevation();
    Grid storage = basin.Pool()[7].grid; // "SurfStorSiltingUp", mm
    // A storage equal to the column number gives each column its own depth, so a water level taken
    // from the wrong column shows up in the check of level 9.
    for (int r = 1; r <= SurfaceBasin::kRows; ++r)
        for (int c = 1; c <= SurfaceBasin::kCols; ++c)
            storage[r][c] = c;
    for (int r = 1; r <= SurfaceBasin::kRows; ++r)
        for (int c = 1; c <= SurfaceBasin::kCols; ++c)
        {
            if (!basin.Own(r, c))
                continue;
            SCOPED_TRACE("cell " + std::to_string(r) + "," + std::to_string(c));
            double s = 0, a = 0;
            int cls = 0;
            // Fills slope s, direction a and class cls through references. The weights need all
            // three and the outflow needs the class, so this call has to come first.
            m.ComputeFlowDirection(r, c, s, a, cls);
            // Interior cells next to the hole at (3, 4) and the border are class 3.
            const bool interior =
                r > 1 && r < 5 && c > 1 && c < 6 && !(std::abs(r - 3) <= 1 && std::abs(c - 4) <= 1);
            // Of the inner cells, rows 2 to 4 and columns 2 to 5, those in columns 3 to 5 touch
            // the hole. For example, (2, 3) is one row and one column away from it and is class 3,
            // while (2, 2) is two columns away and stays class 2. Only (2, 2), (3, 2) and (4, 2)
            // are class 2.
            EXPECT_EQ(cls, interior ? 2 : 3);
            m.ComputeFlowWeights(r, c, cls, 1, s, a);
            Stack w = m.OwnStack(G::kWeights);
            Stack vel = m.OwnStack(G::kVelocity);
            double sum = 0;
            for (int x = 1; x <= 8; ++x)
                sum += w[r][c][x];
            const int code = static_cast<int>(vel[r][c][0]);
            // Level 0 of the stack and the entry's data grid must carry the same direction code.
            EXPECT_EQ(vel[r][c][0], m.OwnGridRows(G::kVelocity)[r][c]);
            // A cell with a direction code hands on exactly all of its outflow, so its weights add
            // up to 1; a cell with code 0 has no receiver and its weights stay 0.
            EXPECT_NEAR(sum, code > 0 ? 1.0 : 0.0, 1e-12);
            // Level 9 is the water level in metres: ground plus storage, with mm turned into m. In
            // column 4 that is the ground height plus 0.004.
            EXPECT_DOUBLE_EQ(vel[r][c][9], z[r][c] + 0.001 * c); // c mm of silting-up storage
            // From all-zero old weights, the unchanged count is the number of zero weights.
            int zeros = 0;
            // Weights up to 0.01 count as zero here. A cell that sheds to two neighbours with
            // larger weights leaves six such directions, so level 0 must hold 6.
            for (int x = 1; x <= 8; ++x)
                zeros += w[r][c][x] <= 0.01 ? 1 : 0;
            EXPECT_EQ(w[r][c][0], zeros);
            // A dry cell has no outflow; level 0 and the data grid hold the flow in direction d.
            m.ComputeCellOutflow(r, c, 0, 5, cls);
            for (int x = 0; x <= 8; ++x)
                EXPECT_EQ(m.OwnStack(G::kFluxes)[r][c][x], 0.0);
        }
    // The pit of the bowl (3, 3) sheds nothing: code 0.
    if (basin.Own(3, 3))
    {
        EXPECT_EQ(m.OwnStack(G::kVelocity)[3][3][0], 0.0);
    }
}

namespace
{
// One layout of travel times and areas with the zones expected from it. The outer vectors run over
// the two sub-basins and the inner ones over zones from 1, both stored from index 0.
struct ZoneCase
{
    const char* name;
    std::function<double(int, int)> flowTime; // null: no "flow_times" grid
    std::function<double(int, int)> area;     // null: no "RelCellArea"
    int subSteps;
    // Expected result of SetUp, not of the constructor, which succeeds in every case.
    int code;
    // Left empty for cases that end in an error; the loop then skips the zone checks.
    std::vector<double> maxzeit;                // sub-basins 1, 2
    // Share of the sub-basin's area that lies in each zone; the shares of one sub-basin add up to
    // 1.
    std::vector<std::vector<double>> rel;       // per sub-basin, zones 1..maxzeit
    // n is the area, in cells, of this zone and all farther ones, times the sub-steps. With 6, 6
    // and 3 cells in zones 1 to 3 and two sub-steps, that gives 15 x 2 = 30, 9 x 2 = 18 and 3 x 2
    // = 6.
    std::vector<std::vector<double>> interflow; // n per zone on the first process
    std::string summary;
};
} // namespace

TEST(SurfaceRoutingZones, TravelTimeZones)
{
    const double nd = kNodata;
    // Columns 1 to 3 form the first sub-basin with 15 cells, and columns 4 to 6 the second with
    // 14, as (3, 4) is a hole. In the case with area 0.5, row 1 of the first sub-basin is zone 2
    // with 0.5 + 1 + 1 = 2.5 cells, and the other 12 cells are zone 1, so the shares are taken of
    // 14.5. The last two cases must fail: one sub-basin has no area at all, the other has no cell
    // in zone 1.
    const std::vector<ZoneCase> cases = {
        {"no grid",
         nullptr,
         nullptr,
         1,
         0,
         {1, 1},
         {{1}, {1}},
         {{0}, {0}},
         "flow time distribution will not be calculated (no flow time grid provided)\n"},
        {"all in [1, 2)",
         [](int, int) { return 1.5; },
         nullptr,
         1,
         0,
         {1, 1},
         {{1}, {1}},
         {{15}, {14}},
         "Flow time distribution:\nTG\t  11\t(  1\tZonen):\t1.000\nTG\t  12\t(  "
         "1\tZonen):\t1.000\n"},
        {"0.5, -3 and nodata count in zone 1",
         [nd](int r, int c)
         {
             // The five cells of column 1 all end up in zone 1: 0.5 because it is below 1, and -3
             // and nodata because they are invalid. The other ten cells, at 2.2, are zone 2, hence
             // 5 / 15 and 10 / 15.
             if (c == 1)
                 return r == 1 ? 0.5 : r == 2 ? -3.0 : nd;
             return c > 3 ? 1.2 : 2.2;
         },
         nullptr,
         1,
         0,
         {2, 1},
         {{5.0 / 15, 10.0 / 15}, {1}},
         {{15, 10}, {14}},
         ""},
        {"zones 1, 2, 3 with two sub-steps",
         [](int r, int c) {
             // 2.7 is cut to zone 2, not rounded to 3, while exactly 3.0 opens zone 3.
             return c > 3 ? 1.9 : r <= 2 ? 1.2 : r <= 4 ? 2.7 : 3.0;
         },
         nullptr,
         2,
         0,
         {3, 1},
         {{0.4, 0.4, 0.2}, {1}},
         {{30, 18, 6}, {28}},
         "Flow time distribution:\nTG\t  11\t(  3\tZonen):\t0.400\t0.400\t0.200\n"
         "TG\t  12\t(  1\tZonen):\t1.000\n"},
        {"area 0.5 counts half",
         [](int r, int) { return r == 1 ? 2.0 : 1.0; },
         [](int r, int c) { return r == 1 && c == 1 ? 0.5 : 1.0; },
         1,
         0,
         {2, 2},
         {{12 / 14.5, 2.5 / 14.5}, {11.0 / 14, 3.0 / 14}},
         {{14.5, 2.5}, {14, 3}},
         ""},
        {"no area in sub-basin 12",
         [](int, int) { return 1.0; },
         [](int, int c) { return c > 3 ? 0.0 : 1.0; },
         1,
         errc::TravelTimeZonesEmpty,
         {},
         {},
         {},
         ""},
        {"zones 2 and 3 only",
         [](int r, int c) { return c > 3 ? (r < 3 ? 2.0 : 3.0) : 1.0; },
         nullptr,
         1,
         errc::TravelTimeFirstZoneEmpty,
         {},
         {},
         {},
         ""},
    };
    for (const ZoneCase& z : cases)
    {
        SCOPED_TRACE(z.name);
        // Declared first, so the basin and the run are created inside the scratch folder and
        // destroyed before the folder is left. A new folder for each case keeps notes of earlier
        // cases out of the file.
        InFolder folder;
        CapturedLog log;
        SurfaceBasin basin(log.Log());
        if (z.flowTime)
        {
            Grid g = basin.Add("flowtimes.asc", "flow_times", 0);
            for (int r = 1; r <= SurfaceBasin::kRows; ++r)
                for (int c = 1; c <= SurfaceBasin::kCols; ++c)
                    g[r][c] = z.flowTime(r, c);
        }
        if (z.area)
        {
            Grid g = basin.Add("rel.asc", "RelCellArea", 0);
            for (int r = 1; r <= SurfaceBasin::kRows; ++r)
                for (int c = 1; c <= SurfaceBasin::kCols; ++c)
                    g[r][c] = z.area(r, c);
            basin.Add("cx.asc", "CellSizeX", 10);
            basin.Add("cy.asc", "CellSizeY", 10);
        }
        SurfaceRun run(basin, SurfaceSection(), z.subSteps);
        ASSERT_EQ(run.status, 0) << run.log.Console();
        // The zones are built in SetUp, so the constructor's status has to be 0 before this result
        // means anything.
        EXPECT_EQ(run.SetUp(), z.code) << run.log.Console();
        if (!z.summary.empty() && transport::Rank() == 0)
        {
            // Compares the whole file, so the summary must be the only thing written to it.
            EXPECT_EQ(folder.Notes(), z.summary);
        }
        if (z.maxzeit.empty())
            continue;
        const surfaceroutingclass& m = *run.model;
        for (int j = 1; j <= 2; ++j)
        {
            const auto jj = static_cast<std::size_t>(j - 1);
            EXPECT_EQ(m.MaxTravelTime(j), z.maxzeit[jj]);
            for (int k = 1; k <= static_cast<int>(z.maxzeit[jj]); ++k)
            {
                const auto kk = static_cast<std::size_t>(k - 1);
                SCOPED_TRACE("sub-basin " + std::to_string(j) + ", zone " + std::to_string(k));
                EXPECT_NEAR(m.InterflowZones(0, j)[static_cast<std::size_t>(k)].rel, z.rel[jj][kk],
                            1e-15);
                EXPECT_NEAR(m.DirectRunoffZones(0, j)[static_cast<std::size_t>(k)].rel,
                            z.rel[jj][kk], 1e-15);
                // Only the first process holds the storage contents n; the others must have 0. The
                // shares rel and the zone numbers are the same on every process.
                const double n = transport::Rank() == 0 ? z.interflow[jj][kk] : 0.0;
                EXPECT_EQ(m.InterflowZones(0, j)[static_cast<std::size_t>(k)].n, n);
                // The direct runoff zones share the interflow's layout but start empty.
                EXPECT_EQ(m.DirectRunoffZones(0, j)[static_cast<std::size_t>(k)].n, 0.0);
                // Without a travel-time grid the single zone carries the value 0 instead of its
                // number.
                EXPECT_EQ(m.InterflowZones(0, j)[static_cast<std::size_t>(k)].zonenwert,
                          z.flowTime ? k : 0);
            }
        }
    }
}

// A travel time is cut to whole steps and the result is at least zone 1. Times from 0 up to 1 are
// valid members of zone 1, whereas negative values, nodata, NaN and infinity are put there too but
// counted as invalid.
TEST(SurfaceRoutingZones, WholeStepsAndBrokenValues)
{
    struct Case
    {
        double value;
        int zone;
        long invalid;
    };
    const double nan = std::nan("");
    for (const Case& c :
         {Case{0.0, 1, 0}, Case{0.99, 1, 0}, Case{1.0, 1, 0}, Case{2.999, 2, 0}, Case{17.5, 17, 0},
          Case{-3, 1, 1}, Case{kNodata, 1, 1}, Case{nan, 1, 1}, Case{HUGE_VAL, 1, 1}})
    {
        SCOPED_TRACE(c.value);
        // Starts at 0 for each value because TravelTimeZone is expected to add to the counter only
        // for a broken value.
        long invalid = 0;
        EXPECT_EQ(surfaceroutingclass::TravelTimeZone(c.value, kNodata, &invalid), c.zone);
        EXPECT_EQ(invalid, c.invalid);
    }
}

// Checks that tracers are refused or accepted in SetUp, after a constructor that succeeds in each
// case, and that an accepted tracer gets a storage grid that is released again by FinishModel.
TEST(SurfaceRoutingSetUp, TracerHandOverGrids)
{
    // Tracers are numbered from 1, so element 0 only fills the place and the count passed to SetUp
    // is 1, not the table's size.
    std::vector<TracerEntry> table(2);
    table[1].shortName = "chl";
    table[1].maxConc = 0.01;
    table[1].statExt = "txt";
    table[1].gridExt = "asc";
    table[1].gridCode = 0;
    // The implicit method 6 moves no tracer with its water: tracers end the set-up, naming
    // the method and the tracer.
    struct Case
    {
        int method;
        bool soilGrids;
        int code;
        const char* console;
    } cases[] = {
        {1, false, errc::RequiredGridMissing, "_CONC_QD_1_"},
        {6, true, errc::SurfaceRoutingTracerMethod,
         "the flow-path method 6 (implicit) moves no tracer with the water, so the tracer(s) "
         "\"chl\" of [substance_transport] cannot run with it"},
        {1, true, 0, ""},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE("method " + std::to_string(k.method) +
                     (k.soilGrids ? ", soil model's grids" : ", no soil grids"));
        InFolder folder;
        CapturedLog log;
        SurfaceBasin basin(log.Log());
        // Set inside the loop because each case has a new basin with its own folder.
        table[1].path = basin.Dir() + "/";
        // Without these grids the set-up must stop and name the first one it misses. The method 6
        // case has them, so its error can only come from the method.
        if (k.soilGrids)
        {
            basin.Add("cqd.asc", "_CONC_QD_1_", 0.3);
            basin.Add("cqi.asc", "_CONC_QI_1_", 0.4);
        }
        SurfaceSectionValues v;
        v.method = k.method;
        SurfaceRun run(basin, SurfaceSection(v));
        ASSERT_EQ(run.status, 0);
        // Read before SetUp, so an entry at or above it shows that the storage grid was made there
        // and was not found in the pool.
        const int next = basin.Pool().FirstFreeEntry();
        EXPECT_EQ(run.SetUp(1, table.data()), k.code);
        // The console is the first process's.
        if (transport::Rank() == 0)
        {
            EXPECT_NE(run.log.Console().find(k.console), std::string::npos) << run.log.Console();
        }
        if (k.code != 0)
            continue;
        // The silting-up model made no storage grid: this model makes it and hands it on.
        const int entry = run.model->HandOverEntry(1);
        EXPECT_GE(entry, next);
        EXPECT_EQ(*basin.Pool()[entry].identifier, "concstor_tracer_1_SiltingUpModel");
        EXPECT_EQ(run.model->HandOverFlag(), 0);
        EXPECT_NE(run.model->GetQg(), nullptr);
        // The storage starts without tracer in the own cells, and cells of other processes or
        // outside the basin hold nodata.
        for (int r = 1; r <= SurfaceBasin::kRows; ++r)
            for (int c = 1; c <= SurfaceBasin::kCols; ++c)
                EXPECT_EQ(basin.Pool()[entry].grid[r][c], basin.Own(r, c) ? 0.0 : kNodata);
        run.model->FinishModel(false);
        // The model made this grid, so it must also free the entry when it finishes.
        EXPECT_FALSE(basin.Pool()[entry].fileName);
        run.model.reset();
    }
}
