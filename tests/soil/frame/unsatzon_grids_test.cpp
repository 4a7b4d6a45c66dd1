// The soil model's grids and stacks: what it registers under which names, codes, rows and level
// counts, the conditional grids, and the start state (computed, partly read, read from files).
// The fixture: 2 x 4 cells, zone codes 1..8, loam in columns 1 and 2, sand in 3 and 4, five
// layers of 0.2 m, surface elevation 500 + 10 r + c m.

#include "core/errors.h"
#include "soil/frame/unsatzon.h"
#include "tables/irrigation.h"
#include "tests/soil/frame/soil_fixture.h"

#include <cmath>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace
{
// error starts at -1, so a constructor that left it untouched would not pass for a success, which
// is 0.
struct Built
{
    int error = -1;
    std::unique_ptr<unsatzonmodellklasse> model;
};

// Writes the control file and builds the model from it; extra is put behind the soil section. The
// model is handed pointers to the log and to the irrigation table, so callers declare these before
// the result and they outlive it. A failure stays in error for the caller to judge.
Built Build(CapturedLog& log, SoilDomain& domain, const TempDir& dir, const SoilSection& section,
            IrrigationEntry* irrigation = nullptr, const std::string& extra = "")
{
    const std::string path = dir.File("control.txt");
    WriteFile(path, section.Text() + extra);
    Built b;
    // Both directories are the test's temporary one. Grid files that are to be read therefore have
    // to be written there before Build is called.
    b.model = std::make_unique<unsatzonmodellklasse>(
        b.error, &log.Log(), domain.Settings(path, dir.Path() + "/", dir.Path() + "/"), irrigation,
        nullptr, 1);
    return b;
}

// Identifier -> pool entry of every registered entry.
std::map<std::string, int> Registered(GridPool& pool)
{
    std::map<std::string, int> m;
    // Positions count from 1, and the first entry without a file name ends the walk, so entries
    // behind a gap would not be seen. A name met twice keeps its later position.
    for (int i = 1; i < GridPool::kFullPosition && pool[i].fileName; ++i)
        if (pool[i].identifier)
            m[*pool[i].identifier] = i;
    return m;
}

// Closed-form van Genuchten (1980) water content of the fixture's loam (Carsel and Parrish
// 1988): theta_r 0.078, theta_s 0.43, alpha 3.6 1/m, n 1.56, m = 1 - 1/n; suction in m.
double LoamTheta(double suction)
{
    const double n = 1.56;
    const double m = 1 - 1 / n;
    // At suction 0 this gives theta_s = 0.43. At 0.6 m, 3.6 x 0.6 = 2.16 and 2.16 to the power n
    // is about 3.32; 4.32 to the power -0.359 is about 0.591, so theta is about 0.078 + 0.352 x
    // 0.591 = 0.286.
    return 0.078 + (0.43 - 0.078) * std::pow(1 + std::pow(3.6 * suction, n), -m);
}

// The order counts: RegistrationsOfAPlainModel compares this list with the pool position by
// position. A new unconditional grid has to be put in at the place where the model registers it.
const std::vector<std::string> kAlways = {"groundwater_distance",
                                          "geodetic_heads",
                                          "theta",
                                          "hydraulic_heads",
                                          "baseflow",
                                          "groundwater_level",
                                          "Theta_in_GWLEVEL",
                                          "q_down",
                                          "q_downext",
                                          "SB_1_grid",
                                          "MeanThetaInRootZone",
                                          "GWTableExtern",
                                          "Balance",
                                          "tangens_beta",
                                          "SB_2_grid",
                                          "macropore_infiltration",
                                          "ROOTgrid",
                                          "groundwater_recharge",
                                          "Capillar_Uprise",
                                          "Percolation",
                                          "directflow",
                                          "interflow",
                                          "infiltration_excess",
                                          "total_infiltration",
                                          "infiltration_saturation"};
} // namespace

// Checks a model without ponds, drainage, heat, irrigation or aquifer grids: first the order of
// its pool entries, then file name, level count, kind and rows of selected ones, and last some
// start values.
TEST(SoilGrids, RegistrationsOfAPlainModel)
{
    TempDir dir;
    CapturedLog log;
    SoilDomain domain(log.Log());
    // This has to be read before the model is built. The domain has put its own grids into the
    // pool already, and the model's entries begin at this position.
    const int before = domain.Pool().FirstFreeEntry();
    Built b = Build(log, domain, dir, SoilSection());
    ASSERT_EQ(b.error, 0) << log.Console();
    GridPool& pool = domain.Pool();
    // In the order of the table, one entry after the other.
    for (std::size_t i = 0; i < kAlways.size(); ++i)
    {
        SCOPED_TRACE(kAlways[i]);
        // The identifier is dereferenced in the next statement, so a missing one has to end the
        // test here.
        ASSERT_TRUE(pool[before + static_cast<int>(i)].identifier);
        EXPECT_EQ(*pool[before + static_cast<int>(i)].identifier, kAlways[i]);
    }
    // The entry right behind the last expected one is still free, which shows that no further grid
    // was registered.
    EXPECT_FALSE(pool[before + static_cast<int>(kAlways.size())].fileName);
    struct Case
    {
        const char* identifier;
        const char* fileName;
        int levels;
        bool stack;
        bool wholeOnFirst;
    };
    // Identifier and file name are separate: groundwater_distance goes with grid8, while
    // tangens_beta uses one name for both. Five levels do not imply a stack either, since
    // q_downext has five levels and no stack pointer.
    const Case cases[] = {
        {"groundwater_distance", "grid8", 1, false, true},
        {"geodetic_heads", "grid6", 5, true, false},
        {"theta", "grid4", 5, true, false},
        {"hydraulic_heads", "grid5", 5, true, false},
        {"baseflow", "grid17", 1, false, true},
        {"q_down", "grid7", 5, true, false},
        {"q_downext", "q_downext", 5, false, true},
        {"SB_1_grid", "grid1", 1, false, false},
        {"tangens_beta", "tangens_beta", 1, false, false},
        {"infiltration_saturation", "grid13", 1, false, false},
    };
    const std::map<std::string, int> at = Registered(pool);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.identifier);
        // at() throws for an identifier that is not registered, so a missing grid fails the test
        // before the pool is read at a wrong position.
        const GridPoolEntry& e = pool[at.at(c.identifier)];
        EXPECT_EQ(*e.fileName, c.fileName);
        EXPECT_EQ(e.levelCount, c.levels);
        EXPECT_EQ(e.stack != nullptr, c.stack);
        // The rows are compared only for entries marked as whole and only on the first process;
        // for the others this test says nothing about them.
        if (c.wholeOnFirst && FirstProcess())
        {
            EXPECT_EQ(e.firstRow, 1);
            EXPECT_EQ(e.lastRow, SoilDomain::kRows);
        }
    }
    EXPECT_EQ(pool[at.at("directflow")].digit1, 0);
    EXPECT_EQ(b.model->Layers(), 5);
    EXPECT_EQ(domain.Soil(0).LayerCount, 5);
    // Own cells 0, the slope in radians.
    const SoilGridEntry& tan = b.model->GridOf(SoilGrid::TangensBeta);
    // Despite its name the grid holds the angle itself: a slope of 30 degrees is stored as 0.5236,
    // not as its tangent 0.577.
    EXPECT_DOUBLE_EQ(tan.grid[1][1], 30 * std::numbers::pi / 180);
    EXPECT_EQ(b.model->GridOf(SoilGrid::Directflow).grid[2][4], 0.0);
    EXPECT_EQ(b.model->GridOf(SoilGrid::QDown).stack[1][2][5], 0.0);
}

// Switches one option on at a time and looks for the grids that come with it. The present and
// absent lists are not complete; a grid named in neither is not checked.
TEST(SoilGrids, ConditionalGrids)
{
    struct Case
    {
        const char* name;
        bool pond, drainage, heat, irrigation, aquifer;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const std::vector<std::string> heatGrids = {
        "T_Lower_Boundary_Condition", "Soil_Temperature_Stack", "Soil_SE_Stack", "ThawDepthTMod"};
    const std::vector<std::string> irrigationGrids = {"irrigation_amounts", "Max_Pumping",
                                                      "SBLOW_grid", "SBHIGH_grid", "ETR2ETP"};
    const Case cases[] = {
        {"none",
         false,
         false,
         false,
         false,
         false,
         {},
         {"ponding_storage", "drainage_flow", "drainage_level", "T_Lower_Boundary_Condition",
          "Soil_Temperature_Stack", "Soil_SE_Stack", "ThawDepthTMod", "frozenSoilInGroundwater",
          "irrigation_amounts", "SBLOW_grid", "ETR2ETP", "number_of_substeps"}},
        {"pond", true, false, false, false, false, {"ponding_storage"}, {"drainage_flow"}},
        {"drainage", false, true, false, false, false, {"drainage_flow", "drainage_level"}, {}},
        {"heat", false, false, true, false, false, heatGrids, {"frozenSoilInGroundwater"}},
        {"heat with aquifer grids",
         false,
         false,
         true,
         false,
         true,
         {"frozenSoilInGroundwater"},
         {}},
        {"irrigation", false, false, false, true, false, irrigationGrids, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Directory, log and domain are new in each pass, so a grid registered for one case cannot
        // turn up in the next.
        TempDir dir;
        CapturedLog log;
        SoilDomain domain(log.Log());
        SoilSection section;
        section.pond = c.pond ? "1" : "0";
        section.drainage = c.drainage ? "1" : "0";
        std::string extra;
        if (c.pond)
            domain.Add("max_ponding_storage", 0.05);
        if (c.drainage)
        {
            domain.Add("drainage_depth", 0.51);
            domain.Add("drainage_distance", 10);
        }
        // Three of the constants below come back in the checks: 12 and -0.007 in the temperature
        // at the lower boundary, and 1500 in the dry density.
        if (c.heat)
        {
            domain.Add("temperature", 5);
            // The nineteen constants at their defaults.
            extra = "[heat_transfer]\n1\n1\n0\n0\n12\n-0.007\n800\n1500\n0.58\n1e-10\n0.5562\n"
                    "2.33\n4187\n1940\n2090\n334000\n1000\n1.22\n0.5\n60\n1800\n1\n1\n";
            extra += "t.txt\nt.sta 0\ntemper 0\n0\nthaw\n0\nse\n0\n";
        }
        // Heat transfer alone does not bring frozenSoilInGroundwater. These two conductivity grids
        // have to be there as well, as the two heat cases show together.
        if (c.aquifer)
        {
            domain.Add("gw_k_x_1", 1e-4);
            domain.Add("gw_k_y_1", 1e-4);
        }
        std::vector<IrrigationEntry> irrigation(2);
        // Cells with code 1 use entry 1 of the table: the bounds checked below come from its
        // psi_dry and psi_wet, while entry 0 is given only the code.
        irrigation[0].code = 1;
        irrigation[1].method = 3;
        irrigation[1].psi_dry = 6.9;
        irrigation[1].psi_wet = 0.3;
        if (c.irrigation)
            domain.Add("irrigation_codes", 1);
        // The table exists in every pass, but the model gets it only in the irrigation case and a
        // null pointer otherwise. It is declared before the model and so outlives it.
        Built b =
            Build(log, domain, dir, section, c.irrigation ? irrigation.data() : nullptr, extra);
        ASSERT_EQ(b.error, 0) << log.Console();
        const std::map<std::string, int> at = Registered(domain.Pool());
        for (const std::string& p : c.present)
            EXPECT_EQ(at.count(p), 1u) << p;
        for (const std::string& a : c.absent)
            EXPECT_EQ(at.count(a), 0u) << a;
        const unsatzonmodellklasse& m = *b.model;
        // m to mm on the first process (the fixture has no partition to scatter it by).
        if (c.pond && FirstProcess())
        {
            // The grid was added as 0.05 m, which makes 50 mm.
            EXPECT_DOUBLE_EQ(m.Inputs().maxPonding[1][1], 50.0);
        }
        // The layers end at 0.2, 0.4, 0.6, 0.8 and 1.0 m, so 0.5 m falls into the third.
        if (c.drainage)
        {
            // 0.51 - 0.01 m: the first layer whose bottom lies at or below 0.5 m is layer 3.
            EXPECT_EQ(m.GridOf(SoilGrid::DrainageLevel).grid[2][3], 3.0);
        }
        // Cell (1, 2) lies at 512 m, so its lower boundary is -3.584 + 12 = 8.416.
        if (c.heat)
        {
            // dTModLapseRate x elevation + dTModLowBoundBase; the soil's missing dry density
            // (-1) becomes dTModRhoDrySoil.
            EXPECT_NEAR(m.GridOf(SoilGrid::TLowerBoundary).grid[1][2], -0.007 * 512 + 12.0, 1e-12);
            EXPECT_TRUE(m.SetsStartTemperatures());
            // The set-up writes this density into the domain's own soil table, so the change is
            // visible outside the model.
            EXPECT_DOUBLE_EQ(domain.Soil(1).DryDensity[1], 1500.0);
        }
        if (c.irrigation)
        {
            // The ratio starts at 1 when the model registers the grid itself; the next test covers
            // a grid that was there before.
            EXPECT_DOUBLE_EQ(m.GridOf(SoilGrid::ETR2ETP).grid[1][1], 1.0);
            // The larger suction belongs to the drier soil, so psi_dry gives the lower bound and
            // psi_wet the upper one. Both are taken from the curve of layer 2.
            EXPECT_DOUBLE_EQ(m.GridOf(SoilGrid::SBLow).grid[1][1],
                             domain.Soil(1).WaterContentAtSuction(2, 6.9));
            EXPECT_DOUBLE_EQ(m.GridOf(SoilGrid::SBHigh).grid[1][1],
                             domain.Soil(1).WaterContentAtSuction(2, 0.3));
            // Root depth 1 m: the water of layers 1 to 5 over 1 m.
            const double* th = m.GridOf(SoilGrid::Theta).stack[1][1];
            EXPECT_NEAR(m.GridOf(SoilGrid::SB1).grid[1][1],
                        (th[1] + th[2] + th[3] + th[4] + th[5]) * 0.2, 1e-12);
        }
    }
}

// If a grid named ETR2ETP is in the pool before the set-up, the model has to work on that grid and
// must not reset its values to 1.
TEST(SoilGrids, EvapotranspirationRatioOfAnotherModuleIsKept)
{
    TempDir dir;
    CapturedLog log;
    SoilDomain domain(log.Log());
    domain.Add("irrigation_codes", 1);
    Grid ratio = domain.Add("ETR2ETP", 0.7);
    std::vector<IrrigationEntry> irrigation(2);
    irrigation[0].code = 1;
    irrigation[1].method = 3;
    Built b = Build(log, domain, dir, SoilSection(), irrigation.data());
    ASSERT_EQ(b.error, 0) << log.Console();
    // Compares the pointers, so a copy with equal values would not pass.
    EXPECT_EQ(b.model->GridOf(SoilGrid::ETR2ETP).grid, ratio);
    // The negative index goes with a grid that the model found in the pool and did not register
    // itself.
    EXPECT_LT(b.model->GridOf(SoilGrid::ETR2ETP).index, 0);
    EXPECT_DOUBLE_EQ(ratio[2][2], 0.7);
    EXPECT_EQ(Registered(domain.Pool()).count("ETR2ETP"), 1u);
}

// Follows one loam column through the computed start state: layer boundaries, water contents,
// heads and the groundwater position have to fit together. Cell (1, 1) has its surface at 511 m.
TEST(SoilGrids, ComputedStartState)
{
    TempDir dir;
    CapturedLog log;
    SoilDomain domain(log.Log());
    Built b = Build(log, domain, dir, SoilSection()); // ini_gw_level 2
    ASSERT_EQ(b.error, 0) << log.Console();
    const unsatzonmodellklasse& m = *b.model;
    const double* h = m.GridOf(SoilGrid::GeodeticHeads).stack[1][1];
    const double* th = m.GridOf(SoilGrid::Theta).stack[1][1];
    const double* hh = m.GridOf(SoilGrid::HydraulicHeads).stack[1][1];
    // Index 0 is the surface and index k the bottom of layer k, so the six values run from 511 m
    // down to 510 m.
    for (int k = 0; k <= 5; ++k)
        EXPECT_NEAR(h[k], 511 - 0.2 * k, 1e-12) << k;
    // k = int(floor(4 / 2) + 1.4999) = 3: layers 4 and 5 saturated, 1 to 3 in equilibrium with
    // the middle of layer 4 (0.7 m deep): suctions 0.6, 0.4 and 0.2 m.
    EXPECT_DOUBLE_EQ(th[0], 0.43);
    EXPECT_DOUBLE_EQ(th[4], 0.43);
    EXPECT_DOUBLE_EQ(th[5], 0.43);
    const SoilEntry& loam = domain.Soil(1);
    for (int l = 1; l <= 3; ++l)
    {
        SCOPED_TRACE(l);
        // The layer's middle lies at 0.1, 0.3 or 0.5 m, and its suction is its height above 0.7 m:
        // 0.6, 0.4 and 0.2 m.
        const double suction = 0.7 - (0.1 + 0.2 * (l - 1));
        // The first check compares with the soil table's own curve and is tight. The second uses
        // the closed form, which does not depend on that table, and needs the wider tolerance.
        EXPECT_NEAR(th[l], loam.WaterContentAtSuction(l, suction), 1e-12);
        EXPECT_NEAR(th[l], LoamTheta(suction), 0.006);
        // Hydrostatic: the hydraulic head of every layer is that of the middle of layer 4.
        EXPECT_NEAR(hh[l], 511 - 0.7, 0.02);
    }
    // In the saturated layer 5 the expected head is the elevation of the layer's own middle, 0.9 m
    // deep: 510.1 m.
    EXPECT_NEAR(hh[5], 511 - 0.9, 1e-9);
    // The level is the number of the first saturated layer. The distance is the depth of that
    // layer's top with a minus sign, here 3 x 0.2 = 0.6 m.
    EXPECT_EQ(m.GridOf(SoilGrid::GroundwaterLevel).grid[1][1], 4.0);
    EXPECT_NEAR(m.GridOf(SoilGrid::GroundwaterDistance).grid[1][1], -0.6, 1e-12);
    // The water content kept for the groundwater level is that of layer 3, the one above the first
    // saturated layer.
    EXPECT_DOUBLE_EQ(m.GridOf(SoilGrid::ThetaInGwLevel).grid[1][1], th[3]);
    // The sand column of cell (2, 4) lies 11 m higher and is in equilibrium as well.
    EXPECT_NEAR(m.GridOf(SoilGrid::HydraulicHeads).stack[2][4][1], 524 - 0.7, 0.03);
    EXPECT_EQ(m.GridOf(SoilGrid::Baseflow).grid[2][4], 0.0);
}

// Varies ini_gw_level and the number of layers. A larger value puts the groundwater higher, and
// small, zero or negative ones still leave the lowest layer saturated.
TEST(SoilGrids, GroundwaterLayerOfTheStartState)
{
    struct Case
    {
        const char* g;
        int layers;
        int saturatedFrom; // first layer at theta_sat
        double level;
        double distance;
    };
    // The cases with positive g agree with k = int(floor((L - 1) / g) + 1.4999), held at L - 1 at
    // most, and saturation from layer k + 1. For g = 4 and L = 5 this is int(1 + 1.4999) = 2, so
    // layers 3 to 5 are saturated and the distance is -2 x 0.2 = -0.4.
    const Case cases[] = {
        {"2", 5, 4, 4, -0.6},   {"1", 5, 5, 5, -0.8}, {"0", 5, 5, 5, -0.8}, {"-1", 5, 5, 5, -0.8},
        {"0.5", 5, 5, 5, -0.8}, {"4", 5, 3, 3, -0.4}, {"2", 1, 1, 1, 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string("g = ") + c.g + ", L = " + std::to_string(c.layers));
        TempDir dir;
        CapturedLog log;
        SoilDomain domain(log.Log(), c.layers);
        SoilSection section;
        section.iniGwLevel = c.g;
        Built b = Build(log, domain, dir, section);
        ASSERT_EQ(b.error, 0) << log.Console();
        const double* th = b.model->GridOf(SoilGrid::Theta).stack[1][2];
        for (int l = 1; l <= c.layers; ++l)
        {
            // Saturated layers have to hold 0.43 itself. The others must stay below 0.43 x 0.9995
            // = 0.429785, so a layer that is merely almost saturated does not pass.
            if (l >= c.saturatedFrom)
            {
                EXPECT_DOUBLE_EQ(th[l], 0.43) << l;
            }
            else
            {
                EXPECT_LT(th[l], 0.43 * 0.9995) << l;
            }
        }
        EXPECT_EQ(b.model->GridOf(SoilGrid::GroundwaterLevel).grid[1][2], c.level);
        EXPECT_NEAR(b.model->GridOf(SoilGrid::GroundwaterDistance).grid[1][2], c.distance, 1e-12);
        // Index 0 is included. With a single layer no unsaturated layer is left above the
        // groundwater, and the heads have to be finite there too.
        for (int l = 0; l <= c.layers; ++l)
            EXPECT_TRUE(std::isfinite(b.model->GridOf(SoilGrid::HydraulicHeads).stack[1][2][l]));
    }
}

// Both read modes have to take water contents, hydraulic heads, groundwater position and baseflow
// from the files as they are, and refuse a stack with a wrong number of levels.
TEST(SoilGrids, StartStateFromFiles)
{
    // The files are read by every process; the fixture's partition is that of one process.
    if (transport::Size() > 1)
        GTEST_SKIP() << "file input on one process";
    for (const char* mode : {"1", "3"})
    {
        SCOPED_TRACE(std::string("read mode ") + mode);
        TempDir dir;
        CapturedLog log;
        SoilDomain domain(log.Log());
        // Each file gets a value of its own, so a grid filled from the wrong file shows in the
        // checks.
        WriteFile(dir.File("grid4"), TextStack(0.3, 5));
        // 999 is deliberately far from any elevation of the fixture. If it were kept, the check of
        // the geodetic heads, which expects 522.2 m, would fail.
        WriteFile(dir.File("grid6"), TextStack(999, 5));
        WriteFile(dir.File("grid5"), TextStack(510, 5));
        WriteFile(dir.File("grid8"), AsciiGrid(-0.4));
        WriteFile(dir.File("grid11"), AsciiGrid(3));
        WriteFile(dir.File("grid9"), AsciiGrid(0.35));
        WriteFile(dir.File("grid17"), AsciiGrid(0.25));
        SoilSection section;
        section.readMode = mode;
        Built b = Build(log, domain, dir, section);
        ASSERT_EQ(b.error, 0) << log.Console();
        const unsatzonmodellklasse& m = *b.model;
        EXPECT_DOUBLE_EQ(m.GridOf(SoilGrid::Theta).stack[2][3][4], 0.3);
        EXPECT_DOUBLE_EQ(m.GridOf(SoilGrid::HydraulicHeads).stack[2][3][4], 510);
        // Geodetic heads are recomputed from the surface and the layers.
        EXPECT_NEAR(m.GridOf(SoilGrid::GeodeticHeads).stack[2][3][4], 523 - 0.8, 1e-12);
        EXPECT_DOUBLE_EQ(m.GridOf(SoilGrid::GroundwaterDistance).grid[1][1], -0.4);
        EXPECT_DOUBLE_EQ(m.GridOf(SoilGrid::GroundwaterLevel).grid[1][1], 3);
        EXPECT_DOUBLE_EQ(m.GridOf(SoilGrid::ThetaInGwLevel).grid[1][1], 0.35);
        EXPECT_DOUBLE_EQ(m.GridOf(SoilGrid::Baseflow).grid[1][1], 0.25);
        // Read mode 1 reads the state section too, at the second set-up step: no refusal.
        EXPECT_EQ(log.Console().find("the reading of its state section"), std::string::npos);
    }
    {
        SCOPED_TRACE("a stack of L + 1 levels");
        TempDir dir;
        CapturedLog log;
        SoilDomain domain(log.Log());
        // The water content is the only state file written here, because its six levels already
        // end the set-up.
        WriteFile(dir.File("grid4"), TextStack(0.3, 6));
        SoilSection section;
        section.readMode = "1";
        Built b = Build(log, domain, dir, section);
        EXPECT_EQ(b.error, errc::SoilStackLevels);
        EXPECT_NE(log.Console().find("wrong number of levels in stack grid4 (there are 6 level, "
                                     "it must be 5"),
                  std::string::npos)
            << log.Console();
    }
}

// A water content of the state stack below 0 or above the soil's saturated content (the
// fixture's loam: 0.43) ends the set-up naming the value, the cell, the layer and the file; one
// at the saturated content within rounding is taken, and so is one below the residual content
// (0.078), which a frozen layer holds.
TEST(SoilGrids, StateWaterContentsOutsideTheSoilsRange)
{
    // The state comes from files, which this fixture can offer to a single process only.
    if (transport::Size() > 1)
        GTEST_SKIP() << "file input on one process";
    struct Case
    {
        // The value fills every cell and layer of the state stack; code is the expected end of the
        // set-up and value the number as the message prints it.
        double theta;
        int code;
        const char* value;
    };
    // The message shows numbers with 17 significant digits. That is why -0.2 appears as
    // -0.20000000000000001 and the upper limit 0.43 as 0.42999999999999999.
    const Case cases[] = {{-0.2, errc::StateValueOutOfRange, "-0.20000000000000001"},
                          {5.0, errc::StateValueOutOfRange, "5"},
                          {0.43 + 1e-12, 0, ""},
                          {0.01, 0, ""}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.theta);
        TempDir dir;
        CapturedLog log;
        SoilDomain domain(log.Log());
        WriteFile(dir.File("grid4"), TextStack(c.theta, 5));
        WriteFile(dir.File("grid6"), TextStack(999, 5));
        WriteFile(dir.File("grid5"), TextStack(510, 5));
        WriteFile(dir.File("grid8"), AsciiGrid(-0.4));
        WriteFile(dir.File("grid11"), AsciiGrid(3));
        WriteFile(dir.File("grid9"), AsciiGrid(0.35));
        WriteFile(dir.File("grid17"), AsciiGrid(0.25));
        SoilSection section;
        section.readMode = "1";
        Built b = Build(log, domain, dir, section);
        EXPECT_EQ(b.error, c.code) << log.Console();
        // Accepted values give no message, so the two searches below apply to the refused ones
        // only.
        if (c.code == 0)
            continue;
        EXPECT_NE(log.Console().find(std::string("the water content theta = ") + c.value +
                                     " lies outside 0 .. 0.42999999999999999"),
                  std::string::npos)
            << log.Console();
        // All cells hold the same value, so the one named is the first in order: row 1, column 1,
        // layer 1.
        EXPECT_NE(log.Console().find("(row 1, column 1, layer 1 of the state stack grid4): a "
                                     "state value outside its physical range"),
                  std::string::npos)
            << log.Console();
    }
}

// Water contents and heads have no files here, so the set-up has to succeed without them and
// compute them from the groundwater distance it has read.
TEST(SoilGrids, ReadMode2ReadsDistanceAndPondingOnly)
{
    if (transport::Size() > 1)
        GTEST_SKIP() << "file input on one process";
    TempDir dir;
    CapturedLog log;
    SoilDomain domain(log.Log());
    domain.Add("max_ponding_storage", 0.01);
    WriteFile(dir.File("grid8"), AsciiGrid(-0.5));
    WriteFile(dir.File("grid20"), AsciiGrid(7));
    SoilSection section;
    section.readMode = "2";
    section.pond = "1";
    Built b = Build(log, domain, dir, section);
    ASSERT_EQ(b.error, 0) << log.Console();
    const unsatzonmodellklasse& m = *b.model;
    // The stored ponds are taken over unchanged, unlike the largest pond depth, which the set-up
    // converts from m to mm.
    EXPECT_DOUBLE_EQ(m.GridOf(SoilGrid::PondingStorage).grid[1][1], 7);
    // Layers 1 and 2 end above 0.5 m: k = 2, layers 3 to 5 saturated; the read distance stands.
    const double* th = m.GridOf(SoilGrid::Theta).stack[1][1];
    EXPECT_LT(th[2], 0.43 * 0.9995);
    EXPECT_DOUBLE_EQ(th[3], 0.43);
    EXPECT_EQ(m.GridOf(SoilGrid::GroundwaterLevel).grid[1][1], 3.0);
    // In a computed start state level 3 goes with a distance of -0.4, the top of that layer. Here
    // the value from the file has to survive.
    EXPECT_DOUBLE_EQ(m.GridOf(SoilGrid::GroundwaterDistance).grid[1][1], -0.5);
}

// Each case takes away one thing the set-up needs and expects both its error code and a message
// that names what is missing.
TEST(SoilGrids, FailuresOfTheInputs)
{
    struct Case
    {
        const char* name;
        bool badSoil;
        SoilSection section;
        int code;
        std::string message;
    };
    // The switch asks for ponds, but max_ponding_storage is not added to the domain.
    SoilSection pond;
    pond.pond = "1";
    const Case cases[] = {
        {"a soil type missing at an own cell", true, SoilSection(), errc::SoilCodeMissing,
         "cell (2, 3) of zonegrid_soilmodel holds no soil type"},
        {"pond without its grid", false, pond, errc::RequiredGridMissing,
         "max_ponding_storage not found in memory"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        CapturedLog log;
        SoilDomain domain(log.Log());
        // The soil type has to be removed before Build, since the set-up itself looks at the
        // cells.
        if (c.badSoil)
        {
            const int entry = domain.Pool().Find("soil_types", false);
            domain.Pool()[entry].grid[2][3] = -9999;
        }
        Built b = Build(log, domain, dir, c.section);
        EXPECT_EQ(b.error, c.code);
        EXPECT_TRUE(Logged(log, c.message)) << log.Console();
    }
}

// Two processes of one row each: every grid lives over the band (widened by the halo rows where
// the table says so), the first process's too (without lake cells it holds no row of the other
// band), and the start state of a cell does not depend on the process that computes it.
TEST(SoilGrids, BandsOfTwoProcesses)
{
    if (transport::Size() != 2)
        GTEST_SKIP() << "two processes";
    TempDir dir;
    CapturedLog log;
    SoilDomain domain(log.Log());
    // The split has to come before Build, because the model sizes its grids by the partition it
    // finds.
    domain.SplitByRows();
    Built b = Build(log, domain, dir, SoilSection());
    ASSERT_EQ(b.error, 0) << log.Console();
    const unsatzonmodellklasse& m = *b.model;
    const int rank = transport::Rank();
    struct Case
    {
        // first and last are indexed by the process number. {1, 2} in both means that each process
        // holds just its own row.
        SoilGrid grid;
        int first[2]; // rows on process 0, 1
        int last[2];
    };
    // Only the groundwater distance spans both rows on both processes: a band of one row is
    // widened there by its neighbour's row.
    const Case cases[] = {
        {SoilGrid::GroundwaterDistance, {1, 1}, {2, 2}},
        {SoilGrid::Baseflow, {1, 2}, {1, 2}},
        {SoilGrid::QDownExt, {1, 2}, {1, 2}},
        {SoilGrid::Theta, {1, 2}, {1, 2}},
        {SoilGrid::GroundwaterLevel, {1, 2}, {1, 2}},
        {SoilGrid::Directflow, {1, 2}, {1, 2}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.grid));
        EXPECT_EQ(m.GridOf(c.grid).firstRow, c.first[rank]);
        EXPECT_EQ(m.GridOf(c.grid).lastRow, c.last[rank]);
    }
    // Process 0 owns row 1 and process 1 row 2; other is the row of the opposite process.
    const int own = rank + 1;
    const int other = 2 - rank;
    EXPECT_EQ(m.GridOf(SoilGrid::Baseflow).grid[own][1], 0.0);
    // Rows outside the band have a null row pointer, so code that uses such a grid must keep to
    // its own rows.
    for (SoilGrid g : {SoilGrid::Baseflow, SoilGrid::QDownExt})
        EXPECT_EQ(m.GridOf(g).grid[other], nullptr) << static_cast<int>(g);
    // Column 1 is loam in both rows, so both processes have to reach the same numbers: layer 4
    // saturated and layer 1 at a suction of 0.6 m, as in ComputedStartState.
    const double* th = m.GridOf(SoilGrid::Theta).stack[own][1];
    EXPECT_DOUBLE_EQ(th[4], 0.43);
    EXPECT_NEAR(th[1], domain.Soil(1).WaterContentAtSuction(1, 0.6), 1e-12);
    EXPECT_EQ(m.GridOf(SoilGrid::GroundwaterLevel).grid[own][1], 4.0);
    EXPECT_NEAR(m.GridOf(SoilGrid::GroundwaterDistance).grid[own][1], -0.6, 1e-12);
}
