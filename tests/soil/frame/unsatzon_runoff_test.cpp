// The soil model's second set-up step: runoff arrays and their start from the initial baseflow,
// their getters, one tracer's stack, grids and point file, and with groundwater flow the river
// grids and exchange records. Fixture of soil_fixture.h (2 x 4 cells, sub-basins 1..8).

#include "config/tracer.h"
#include "core/errors.h"
#include "soil/column/unsatzon_physics.h"
#include "soil/frame/unsatzon.h"
#include "tests/soil/frame/runoff_fixture.h"
#include "tests/soil/frame/soil_fixture.h"

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
struct Set
{
    std::unique_ptr<StatisticRegistry> registry =
        std::make_unique<StatisticRegistry>(CreateStatisticRegistry());
    int error = -1;
    std::unique_ptr<unsatzonmodellklasse> model;
};

Set Build(CapturedLog& log, SoilDomain& domain, const TempDir& dir,
          const SoilSection& section = SoilSection())
{
    const std::string path = dir.File("control.txt");
    WriteFile(path, section.Text());
    SubmodelSettings s = domain.Settings(path, dir.Path() + "/", dir.Path() + "/");
    Set b;
    s.registry = b.registry.get();
    b.model = std::make_unique<unsatzonmodellklasse>(b.error, &log.Log(), s, nullptr, nullptr, 1);
    return b;
}

// One nitrate-like tracer, not evaporating: soil start 1, groundwater start 2; radioactive with
// a half-life of one day.
std::vector<TracerEntry> OneTracer(const std::string& dir)
{
    std::vector<TracerEntry> t(2);
    TracerEntry& e = t[1];
    e.shortName = "no3";
    e.radioactive = 1;
    e.halfTime = 1;
    e.soilIni = 1;
    e.gwIni = 2;
    e.path = dir + "/";
    e.statExt = "sta";
    e.gridExt = "asc";
    return t;
}

std::string Text(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
} // namespace

TEST(SoilRunoff, InitialBaseflowStartsQg)
{
    TempDir dir;
    CapturedLog log;
    SoilDomain domain(log.Log());
    Set b = Build(log, domain, dir);
    ASSERT_EQ(b.error, 0) << log.Console();
    unsatzonmodellklasse& m = *b.model;
    // Before the second set-up step the arrays are missing.
    for (const auto& [name, get] :
         std::vector<std::pair<std::string, double** (unsatzonmodellklasse::*)()>>{
             {"Qg", &unsatzonmodellklasse::GetQg},
             {"QD", &unsatzonmodellklasse::GetQD},
             {"QI", &unsatzonmodellklasse::GetQI},
             {"QBb", &unsatzonmodellklasse::GetQBb}})
    {
        SCOPED_TRACE(name);
        int code = 0;
        try
        {
            (m.*get)();
        }
        catch (int c)
        {
            code = c;
        }
        EXPECT_EQ(code, errc::SoilRunoffArrayMissing);
        EXPECT_TRUE(Logged(log, name + " not initialized (may be, tracer module not linked? -> "
                                       "programmers error!)"));
    }
    int error = -1;
    m.InitTracerGrids(error, 0, nullptr, *b.registry, kStatisticRegistryCapacity);
    ASSERT_EQ(error, 0) << log.Console();
    double** qg = m.GetQg();
    ASSERT_NE(qg, nullptr);
    ASSERT_NE(m.GetQD(), nullptr);
    ASSERT_NE(m.GetQI(), nullptr);
    ASSERT_NE(m.GetQBb(), nullptr);
    // Without groundwater flow no exchange records and no river grids.
    EXPECT_EQ(m.GetRiverExchangeRecords(), nullptr);
    EXPECT_EQ(m.GridOf(SoilGrid::RiverInfiltration).grid, nullptr);
    // One cell per sub-basin: Qg = maximum baseflow x exp(distance x inverse kelsqlat), the
    // distance -0.6 m of the computed start state (groundwater layer 3 of 5 x 0.2 m).
    const SubBasinTable& sb = m.SubBasins();
    for (int i = 1; i <= 8; ++i)
    {
        SCOPED_TRACE(i);
        const double expected = sb.maxBaseflow[static_cast<std::size_t>(i)] *
                                (sb.kelsqlat[static_cast<std::size_t>(i)] == kBaseflowAtSurfaceOnly
                                     ? 0.0
                                     : std::exp(-0.6 * sb.kelsqlat[static_cast<std::size_t>(i)]));
        EXPECT_NEAR(qg[0][i], expected, 1e-12);
        EXPECT_EQ(m.GetQD()[0][i], 0.0);
    }
}

TEST(SoilRunoff, MaximumBaseflowAtTheSurface)
{
    // Maximum baseflow 2 and a groundwater distance of 0 everywhere: Qg = 2.
    TempDir dir;
    CapturedLog log;
    SoilDomain domain(log.Log());
    SoilSection section;
    section.rows[4] = "2 2"; // maximum baseflow, mm per step
    Set b = Build(log, domain, dir, section);
    ASSERT_EQ(b.error, 0) << log.Console();
    unsatzonmodellklasse& m = *b.model;
    const SoilGridEntry& d = m.GridOf(SoilGrid::GroundwaterDistance);
    for (int r = d.firstRow; r <= d.lastRow; ++r)
        for (int c = 1; c <= 4; ++c)
            d.grid[r][c] = 0;
    int error = -1;
    m.InitTracerGrids(error, 0, nullptr, *b.registry, kStatisticRegistryCapacity);
    ASSERT_EQ(error, 0) << log.Console();
    for (int i = 1; i <= 8; ++i)
    {
        EXPECT_EQ(m.SubBasins().maxBaseflow[static_cast<std::size_t>(i)], 2.0) << i;
        EXPECT_DOUBLE_EQ(m.GetQg()[0][i], 2.0) << i;
    }
}

TEST(SoilRunoff, TheFirstQgIsTheSameAtEveryPartition)
{
    // Sub-basin 1 (columns 1 and 2 of both rows; inverse recession 0.25 /m, maximum baseflow
    // 2 mm) starts from the mean baseflow 2 exp(0.25 d) of its four cells at the distances d
    // below. Added in row order the four values round to 6.592418303723518, by columns (the
    // processes of the fixture's partition) to 6.59241830372352, while their sum rounded once is
    // 6.592418303723519: the first Qg must be that sum over 4, whatever the partition.
    CapturedLog log;
    SoilDomain domain(log.Log());
    TwoSubBasins(domain);
    RunoffModel m;
    BuildRunoff(m, log, domain, TwoSubBasinSection(), {}, 1, false);
    ASSERT_EQ(m.error, 0) << log.Console();
    const double d[2][2] = {{-0.89, -0.72}, {-0.67, -0.82}};
    const SoilGridEntry& distance = m.model->GridOf(SoilGrid::GroundwaterDistance);
    for (int r = distance.firstRow; r <= distance.lastRow; ++r)
        for (int c = 1; c <= 2; ++c)
            distance.grid[r][c] = d[r - 1][c - 1];
    const double k = m.model->SubBasins().kelsqlat[1], most = m.model->SubBasins().maxBaseflow[1];
    double inRowOrder = 0;
    long double sum = 0;
    for (const auto& row : d)
        for (double x : row)
        {
            inRowOrder += most * BaseflowStorageFactor(k, x);
            sum += most * BaseflowStorageFactor(k, x);
        }
    const double once = static_cast<double>(sum);
    ASSERT_NE(inRowOrder, once) << "the case no longer tells the orders apart";
    m.model->InitTracerGrids(m.error, 0, nullptr, *m.registry, kStatisticRegistryCapacity);
    ASSERT_EQ(m.error, 0) << log.Console();
    EXPECT_EQ(m.model->GetQg()[0][1], once / 4);
}

TEST(SoilRunoff, OneTracer)
{
    TempDir dir;
    CapturedLog log;
    SoilDomain domain(log.Log());
    domain.Add("concflux_tracer_1_input", 0);
    SoilSection section;
    section.controlCell = "1 2";
    Set b = Build(log, domain, dir, section);
    ASSERT_EQ(b.error, 0) << log.Console();
    unsatzonmodellklasse& m = *b.model;
    std::vector<TracerEntry> table = OneTracer(dir.Path());
    int error = -1;
    m.InitTracerGrids(error, 1, table.data(), *b.registry, kStatisticRegistryCapacity);
    ASSERT_EQ(error, 0) << log.Console();
    const SoilTracer& tr = m.SoilTracers()[1];
    // Stack: 1000 x theta x dz x start value; soil above the groundwater layer (4 for
    // ini_gw_level 2), groundwater from it down.
    const Stack theta = m.GridOf(SoilGrid::Theta).stack;
    ASSERT_EQ(m.GridOf(SoilGrid::GroundwaterLevel).grid[1][1], 4);
    for (int k = 1; k <= 5; ++k)
        EXPECT_NEAR(tr.stack.stack[1][1][k], 1000 * theta[1][1][k] * 0.2 * (k < 4 ? 1 : 2), 1e-9)
            << k;
    // The concentration at the table is the groundwater start value, and Qg of the tracer too.
    EXPECT_NEAR(tr.stack.grid[1][1], 2.0, 1e-12);
    EXPECT_NEAR(m.GetQg()[1][1], 2.0, 1e-12);
    GridPool& pool = domain.Pool();
    for (const std::string id : {"concstor_tracer_1_unsatzon_model", "_CONC_QD_1_", "_CONC_QI_1_"})
        EXPECT_GT(m.FindGrid(id, false), 0) << id;
    EXPECT_EQ(pool[tr.stack.index].levelCount, 5);
    EXPECT_EQ(tr.stackFile, dir.Path() + "/no3unsat.asc");
    EXPECT_EQ(tr.statisticFile, dir.Path() + "/no3unsat.sta");
    // The decay over one half-life of sub-steps (24 steps of 60 minutes) halves.
    EXPECT_NEAR(std::pow(tr.decayFactor, 24), 0.5, 1e-12);
    ASSERT_TRUE(tr.point);
    EXPECT_EQ(Text(dir.Path() + "/no3point.sta"),
              "YY\tMM\tDD\tHH\ttracer concentration for tracer 1 (no3) [1][2][1]\t[2]\t[3]\t[4]\t"
              "[5]\t\n");
    EXPECT_EQ(tr.point->valuesPerRow, 6);
    EXPECT_EQ(tr.point->rowCapacity, 2097152 / (6 * 8 + 32));
}

TEST(SoilRunoff, TracerFailures)
{
    struct Case
    {
        const char* name;
        bool input;
        bool badPath;
        int code;
        const char* text;
    };
    const Case cases[] = {{"no input concentration", false, false, errc::RequiredGridMissing,
                           "concflux_tracer_1_input"},
                          {"point file", true, true, errc::SoilTracerPointFileOpen,
                           "error opening tracer concentration file "}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        CapturedLog log;
        SoilDomain domain(log.Log());
        if (c.input)
            domain.Add("concflux_tracer_1_input", 0);
        SoilSection section;
        section.controlCell = "1 2";
        Set b = Build(log, domain, dir, section);
        ASSERT_EQ(b.error, 0) << log.Console();
        std::vector<TracerEntry> table = OneTracer(dir.Path());
        if (c.badPath)
            table[1].path = dir.Path() + "/missing/";
        int error = -1;
        b.model->InitTracerGrids(error, 1, table.data(), *b.registry, kStatisticRegistryCapacity);
        EXPECT_EQ(error, c.code);
        EXPECT_TRUE(Logged(log, c.text));
    }
}

// A tracer's start values fill its stores at a cold start: set-up refuses those that a restart
// would refuse in the stores (below 0, or below min_conc when that lies below 0), with the
// restart's code and form of message; an isotope's delta below 0 with min_conc below it starts.
TEST(SoilRunoff, TracerStartValuesWithinTheRestartsRange)
{
    struct Case
    {
        const char* name;
        double soilIni, gwIni, minConc;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"soilini -11.5, min_conc 0", -11.5, 2, 0, errc::StateValueOutOfRange,
         "the start value soilini of tracer 1 (no3) = -11.5 is below 0 (the line of tracer 1 in "
         "[substance_transport], whose min_conc is 0): a state value outside its physical range"},
        {"gwini -60, min_conc -50", -11.5, -60, -50, errc::StateValueOutOfRange,
         "the start value gwini of tracer 1 (no3) = -60 is below -50 (the line of tracer 1 in "
         "[substance_transport], whose min_conc is -50)"},
        {"soilini -11.5, min_conc -50", -11.5, -20, -50, 0, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        CapturedLog log;
        SoilDomain domain(log.Log());
        domain.Add("concflux_tracer_1_input", 0);
        Set b = Build(log, domain, dir);
        ASSERT_EQ(b.error, 0) << log.Console();
        std::vector<TracerEntry> table = OneTracer(dir.Path());
        table[1].soilIni = c.soilIni;
        table[1].gwIni = c.gwIni;
        table[1].minConc = c.minConc;
        int error = -1;
        b.model->InitTracerGrids(error, 1, table.data(), *b.registry, kStatisticRegistryCapacity);
        EXPECT_EQ(error, c.code) << log.Console();
        if (c.code != 0)
        {
            EXPECT_TRUE(Logged(log, c.text)) << log.Console();
        }
    }
}

TEST(SoilRunoff, TracerStackReadWithTheState)
{
    // The files are read by every process; the fixture's partition is that of one process.
    if (transport::Size() > 1)
        GTEST_SKIP() << "file input on one process";
    for (int levels : {5, 4})
    {
        SCOPED_TRACE(levels);
        TempDir dir;
        CapturedLog log;
        SoilDomain domain(log.Log());
        domain.Add("concflux_tracer_1_input", 0);
        WriteFile(dir.File("grid4"), TextStack(0.3, 5));
        WriteFile(dir.File("grid6"), TextStack(999, 5));
        WriteFile(dir.File("grid5"), TextStack(510, 5));
        WriteFile(dir.File("grid8"), AsciiGrid(-0.4));
        WriteFile(dir.File("grid11"), AsciiGrid(3));
        WriteFile(dir.File("grid9"), AsciiGrid(0.35));
        WriteFile(dir.File("grid17"), AsciiGrid(0.25));
        WriteFile(dir.File("no3unsat.asc"), TextStack(60, levels));
        // Under groundwater flow the aquifer's tracer (read by the groundwater model) stays.
        const Grid aquifer = domain.Add("concstor_tracer_1_layer_1_groundwater_flow", 7);
        domain.Add("aquifer_thickness_1", 2);
        domain.Add("gw_storage_coeff_1", 0.1);
        domain.Add("gw_tracer_water_1", 200);
        SoilSection section;
        section.readMode = "1";
        Set b = Build(log, domain, dir, section);
        ASSERT_EQ(b.error, 0) << log.Console();
        b.model->SetGroundwaterFlowActive(1);
        std::vector<TracerEntry> table = OneTracer(dir.Path());
        int error = -1;
        b.model->InitTracerGrids(error, 1, table.data(), *b.registry, kStatisticRegistryCapacity);
        if (levels == 4)
        {
            EXPECT_EQ(error, errc::SoilStackLevels);
            EXPECT_TRUE(Logged(log, "wrong number of levels in stack " + dir.Path() +
                                        "/no3unsat.asc (there are 4 levels, it must be 5"));
            continue;
        }
        // Read mode 1 reads the state section last; there is no state file here.
        ASSERT_EQ(error, errc::StateFileOpen) << log.Console();
        EXPECT_TRUE(Logged(log, "error opening storage content file " + dir.Path() + "/state_0"));
        const SoilTracer& tr = b.model->SoilTracers()[1];
        EXPECT_DOUBLE_EQ(tr.stack.stack[2][3][2], 60);
        // At the table (layer 3): 60 / (1000 x 0.3 x 0.2) = 1.
        EXPECT_NEAR(tr.stack.grid[2][3], 1.0, 1e-12);
        // Level 0, the tracer of the water at the surface (the pond's), comes with the state.
        EXPECT_DOUBLE_EQ(tr.stack.stack[2][3][0], 60);
        EXPECT_DOUBLE_EQ(aquifer[2][3], 7);
    }
}

TEST(SoilRunoff, GroundwaterFlowRiversAndRecords)
{
    for (bool riverDepth : {false, true})
    {
        SCOPED_TRACE(riverDepth);
        TempDir dir;
        CapturedLog log;
        SoilDomain domain(log.Log());
        if (riverDepth)
            domain.Add("river_depth", 1);
        for (const char* g : {"river_width", "river_links", "kolmation", "aquifer_thickness_1",
                              "gw_storage_coeff_1"})
            domain.Add(g, 1);
        SoilSection section;
        section.surfaceWater = "1";
        Set b = Build(log, domain, dir, section);
        ASSERT_EQ(b.error, 0) << log.Console();
        unsatzonmodellklasse& m = *b.model;
        m.SetGroundwaterFlowActive(1);
        const Grid baseflowIn = m.GridOf(SoilGrid::Baseflow).grid;
        for (int r = m.GridOf(SoilGrid::Baseflow).firstRow;
             r <= m.GridOf(SoilGrid::Baseflow).lastRow; ++r)
            for (int c = 1; c <= 4; ++c)
                baseflowIn[r][c] = r * 10 + c;
        int error = -1;
        m.InitTracerGrids(error, 0, nullptr, *b.registry, kStatisticRegistryCapacity);
        if (!riverDepth)
        {
            EXPECT_EQ(error, errc::RequiredGridMissing);
            EXPECT_TRUE(Logged(log, "river_depth"));
            continue;
        }
        ASSERT_EQ(error, 0) << log.Console();
        ASSERT_NE(m.GetRiverExchangeRecords(), nullptr);
        EXPECT_NE(m.GridOf(SoilGrid::RiverInfiltration).grid, nullptr);
        EXPECT_NE(m.GridOf(SoilGrid::RiverExfiltration).grid, nullptr);
        EXPECT_NE(m.Statistic(SoilStat::GWIN), nullptr);
        EXPECT_NE(m.Statistic(SoilStat::GWEX), nullptr);
        // With groundwater flow the baseflow grid is taken as it is.
        EXPECT_DOUBLE_EQ(m.GetQg()[0][7], 23.0);
    }
}

TEST(SoilRunoff, SumOfExchangeRecordsAddsTakenOnly)
{
    RiverExchangeRecord in[2], inout[2];
    for (int i = 0; i < 2; ++i)
    {
        in[i].flow[0] = 1;
        in[i].discharge = 2;
        in[i].taken = 3 + i;
        in[i].takenHere = 4;
        in[i].element = 5;
        inout[i].taken = 10;
        inout[i].discharge = 7;
    }
    SumRiverExchangeRecords(in, inout, 2);
    EXPECT_EQ(inout[0].taken, 13);
    EXPECT_EQ(inout[1].taken, 14);
    EXPECT_EQ(inout[0].discharge, 7);
    EXPECT_EQ(inout[0].flow[0], 0);
    EXPECT_EQ(inout[0].takenHere, 0);
    EXPECT_EQ(inout[0].element, 0);
}

TEST(SoilRunoff, SubBasinsOnAnotherProcess)
{
    // Process 0 holds row 1 (sub-basins 1..4), process 1 row 2 (5..8): Qg, the glacier flags
    // and the start report are those of the whole basin on both.
    if (transport::Size() != 2)
        GTEST_SKIP() << "two processes";
    TempDir dir;
    CapturedLog log;
    SoilDomain domain(log.Log());
    domain.Add("ice_firn", 0)[2][3] = 1; // zone 7, on process 1
    domain.SplitByRows();
    Set b = Build(log, domain, dir);
    ASSERT_EQ(b.error, 0) << log.Console();
    unsatzonmodellklasse& m = *b.model;
    int error = -1;
    m.InitTracerGrids(error, 0, nullptr, *b.registry, kStatisticRegistryCapacity);
    ASSERT_EQ(error, 0) << log.Console();
    const SubBasinTable& sb = m.SubBasins();
    for (int i = 1; i <= 8; ++i)
    {
        SCOPED_TRACE(i);
        const double k = sb.kelsqlat[static_cast<std::size_t>(i)];
        const double expected = sb.maxBaseflow[static_cast<std::size_t>(i)] *
                                (k == kBaseflowAtSurfaceOnly ? 0.0 : std::exp(-0.6 * k));
        EXPECT_NEAR(m.GetQg()[0][i], expected, 1e-12);
        EXPECT_EQ(m.GlacierZones()[static_cast<std::size_t>(i)].glacier, i == 7 ? 1 : 0);
    }
    if (!FirstProcess())
        return;
    // The columns of row 2 equal those of row 1 (same soils, heights relative to the surface).
    double row = 0;
    for (int c = 1; c <= 4; ++c)
        for (int k = 1; k <= 5; ++k)
            row += m.GridOf(SoilGrid::Theta).stack[1][c][k] * 0.2;
    double third = 0;
    for (int k = 1; k <= 5; ++k)
        third += m.GridOf(SoilGrid::Theta).stack[1][3][k] * 0.2;
    const double A = 2 * row - third, B = 0.43;
    EXPECT_NEAR(m.StartReport().unglacierized, A / 7, 1e-12);
    EXPECT_NEAR(m.StartReport().glacierized, B, 1e-12);
    EXPECT_NEAR(m.StartReport().all, (A + B) / 8, 1e-12);
}
