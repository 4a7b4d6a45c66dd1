// Cells of the soil model's time step on the fixture's 2 x 4 cells: a cell outside the
// sub-basins (nodata zone) keeps all its values but still copies its surface flux, and a river
// cell books the river water it takes into its river's record through the model step.

#include "core/errors.h"
#include "soil/frame/unsatzon.h"
#include "tests/soil/step/step_fixture.h"

#include <string>
#include <vector>

namespace
{
// The fixture's loam with ksat 5e-4 m/s: with rain every layer counts with 0.2 m / 5e-4 m/s =
// 400 s, so the dynamic method with a shortest water sub-step of 900 s cuts the hour into 4.
constexpr const char* kFastLoam[] = {
    "1 loam method = MultipleHorizons; { layers = 5; thickness = 0.2; ksat = 5e-4; "
    "theta_sat = 0.43; theta_res = 0.078; alpha = 3.6; Par_n = 1.56; }\n",
    kStepSoilBlocks[1]};

Grid PoolGrid(SoilDomain& d, const std::string& identifier)
{
    const int e = d.Pool().FindIdentifier(identifier);
    return e > 0 ? d.Pool()[e].grid : nullptr;
}
// The cell (1, 1) on a river of link 3 over a one-layer aquifer.
void AddRiverCell(SoilDomain& d)
{
    d.Add("river_depth", 0)[1][1] = 0.2;
    d.Add("river_width", 5);
    d.Add("kolmation", 1e-6);
    d.Add("river_links", -9999)[1][1] = 3;
    d.Add("aquifer_thickness_1", 10);
    d.Add("gw_storage_coeff_1", 0.1);
}

// Groundwater flow on, with no baseflow handed to the columns.
void GroundwaterFlowWithoutBaseflow(unsatzonmodellklasse& model)
{
    model.SetGroundwaterFlowActive(1);
    Grid base = model.GridOf(SoilGrid::Baseflow).grid;
    for (int r = 1; r <= SoilDomain::kRows; ++r)
        for (int c = 1; c <= SoilDomain::kCols; ++c)
            base[r][c] = 0;
}
} // namespace

TEST(SoilStepCells, NodataZoneCellStaysUnchanged)
{
    SoilSection section;
    section.method = "3";
    section.codeLine = "1 7"; // code 8 is outside the sub-basins now
    SoilStepModel m(section, {},
                    [](SoilDomain& d)
                    {
                        Grid zone = PoolGrid(d, "zonegrid_soilmodel");
                        ASSERT_NE(zone, nullptr);
                        zone[2][4] = -9999;
                    });
    ASSERT_EQ(m.error, 0) << m.log.Console();
    unsatzonmodellklasse& model = *m.model;
    // The first step marks the cell's column stacks nodata (as a distributed run's gathered
    // stacks have them); from then on nothing of the cell changes.
    m.Step(0);
    // Values the step would change in a computed cell.
    const char* grids[] = {"directflow",
                           "interflow",
                           "baseflow",
                           "groundwater_recharge",
                           "groundwater_distance",
                           "groundwater_level",
                           "Theta_in_GWLEVEL",
                           "SB_2_grid",
                           "real_transpiration0",
                           "macropore_infiltration"};
    for (const char* g : grids)
    {
        ASSERT_NE(m.G(g), nullptr) << g;
        m.G(g)[2][4] = 123.25;
    }
    const SoilGrid stacks[] = {SoilGrid::Theta, SoilGrid::HydraulicHeads, SoilGrid::GeodeticHeads,
                               SoilGrid::QDown};
    for (SoilGrid s : stacks)
        for (int l = 1; l <= 5; ++l)
            model.GridOf(s).stack[2][4][l] = 0.25 + 0.01 * l;
    model.GridOf(SoilGrid::QDown).stack[2][4][0] = -3.5e-7;
    for (int h = 1; h < 4; ++h)
    {
        for (int r = 1; r <= SoilDomain::kRows; ++r)
            for (int c = 1; c <= SoilDomain::kCols; ++c)
                m.precipitation[r][c] = 20;
        m.Step(h);
    }
    for (const char* g : grids)
        EXPECT_EQ(m.G(g)[2][4], 123.25) << g;
    for (SoilGrid s : stacks)
        for (int l = 1; l <= 5; ++l)
            EXPECT_EQ(model.GridOf(s).stack[2][4][l], 0.25 + 0.01 * l) << l;
    // Its surface flux into its grid; it gave the surface no water.
    EXPECT_EQ(m.G("q_downext")[2][4], 0.0);
    EXPECT_EQ(model.GridOf(SoilGrid::QDown).grid[2][4], -3.5e-7);
    // Its neighbour in the zone grid was computed.
    EXPECT_NE(m.G("directflow")[2][3], 123.25);
}

TEST(SoilStepCells, RiverCellBooksTheWaterItTakesIntoItsRecord)
{
    // Cell (1,1) holds a river of sub-basin code 3 (0.2 m deep, 5 m wide, leakage 1e-6 1/s)
    // above the groundwater table: it infiltrates, and after the step the record of its
    // sub-basin holds the water taken on this process, cellsize^2 x the infiltration rate (m3/s),
    // which is "river_infiltration" (mm per step of 3600 s) x 1e6 m2 / 1000 / 3600. Other records
    // stay 0.
    SoilSection section;
    section.surfaceWater = "2";
    SoilStepModel m(section, {}, AddRiverCell, GroundwaterFlowWithoutBaseflow);
    ASSERT_EQ(m.error, 0) << m.log.Console();
    RiverExchangeRecord* records = m.model->GetRiverExchangeRecords();
    ASSERT_NE(records, nullptr);
    const int n = m.model->SoilZoneCount();
    const int linked = m.model->SoilZoneIndex()[3];
    ASSERT_GE(linked, 1);
    for (int i = 1; i <= n; ++i)
    {
        records[i].discharge = 10;
        records[i].velocity = 1;
    }
    const ModelDate d{0, 0, 1, 6, 2001};
    m.model->StepStart(d);
    m.model->SubStep(d);
    const double infiltration = m.G("river_infiltration")[1][1];
    ASSERT_GT(infiltration, 0) << m.log.Console();
    const double expected = infiltration * 1e6 / 1000 / 3600;
    EXPECT_NEAR(records[linked].takenHere, expected, 1e-12);
    for (int i = 1; i <= n; ++i)
    {
        if (i != linked)
        {
            EXPECT_EQ(records[i].takenHere, 0) << i;
        }
    }
    // At step end the first process's record holds the sum over the processes (each computes
    // the cell here), the others keep their own.
    m.model->ComputeMaxPumping();
    m.model->StepEnd(d);
    EXPECT_NEAR(records[linked].taken, (FirstProcess() ? transport::Size() : 1) * expected, 1e-12);
    for (int r = 1; r <= SoilDomain::kRows; ++r)
        for (int c = 1; c <= SoilDomain::kCols; ++c)
        {
            if (r != 1 || c != 1)
            {
                EXPECT_EQ(m.G("river_infiltration")[r][c], 0) << r << "," << c;
            }
        }
}

TEST(SoilStepCells, RiverWaterTakenOverWaterSubStepsIsWhatTheColumnGained)
{
    // The river cell (1,1) of the test above on the fast loam, in 4 water sub-steps. The
    // column's own balance gives what it gained from the
    // river: storage change + evapotranspiration + runoff - rain (mm on 1e6 m2). The record
    // must hold that water as a mean rate over the step (m3/s x 3600 s = mm x 1000), with
    // plenty of river and with a river at the same level that carries a quarter of it (then
    // all of it is taken).
    double plenty = 0; // m3/s taken from a river of 10 m3/s
    for (const bool shortRiver : {false, true})
    {
        SCOPED_TRACE(shortRiver ? "short river" : "plenty of river");
        SoilSection section;
        section.surfaceWater = "2";
        section.method = "3";
        section.method3[0] = "900";
        SoilStepModel m(section, {}, AddRiverCell, GroundwaterFlowWithoutBaseflow, kFastLoam);
        ASSERT_EQ(m.error, 0) << m.log.Console();
        RiverExchangeRecord* records = m.model->GetRiverExchangeRecords();
        ASSERT_NE(records, nullptr);
        const int linked = m.model->SoilZoneIndex()[3];
        ASSERT_GE(linked, 1);
        // The same water level (discharge / velocity / width = 2 m) both times.
        const double discharge = shortRiver ? plenty / 4 : 10;
        for (int i = 1; i <= m.model->SoilZoneCount(); ++i)
        {
            records[i].discharge = discharge;
            records[i].velocity = discharge / 10;
        }
        for (int r = 1; r <= SoilDomain::kRows; ++r)
            for (int c = 1; c <= SoilDomain::kCols; ++c)
                m.precipitation[r][c] = 2;
        Stack theta = m.model->GridOf(SoilGrid::Theta).stack;
        const auto column = [&]()
        {
            double w = 0;
            for (int l = 1; l <= 5; ++l)
                w += 1000 * theta[1][1][l] * 0.2;
            return w;
        };
        const double before = column();
        const double etBefore = m.G("real_transpiration0")[1][1];
        const ModelDate d{0, 0, 1, 6, 2001};
        m.model->StepStart(d);
        m.model->SubStep(d);
        ASSERT_EQ(m.G("number_of_substeps")[1][1], 4);
        const double out = m.G("real_transpiration0")[1][1] - etBefore + m.G("directflow")[1][1] +
                           m.G("interflow")[1][1] + m.G("baseflow")[1][1] +
                           m.G("river_exfiltration")[1][1];
        const double gained = column() - before + out - 2; // mm
        ASSERT_GT(gained, 1e-3) << m.log.Console();
        EXPECT_NEAR(m.G("river_infiltration")[1][1], gained, 1e-9);
        const double taken = records[linked].takenHere; // m3/s on this process
        EXPECT_NEAR(taken * 3600, gained * 1000, 1e-9 * gained * 1000);
        if (shortRiver)
            EXPECT_NEAR(taken, discharge, 1e-12 * discharge);
        else
            plenty = taken;
    }
}

TEST(SoilStepCells, CoupledBaseflowBooksWhatTheColumnGaveOverWaterSubSteps)
{
    // The groundwater flow model asks cell (1,1) (fast loam, 4 water sub-steps of 900 s) for a
    // baseflow rate; the larger rates empty the column's drainable water within the step, after
    // which the column gives the rest from its water below field capacity. The largest (360 mm
    // over the hour, more than the 1 m column holds above its residual water content) runs out
    // of that too, and the rest stays undrawn. The cell's "baseflow" must be the water the
    // column gave: its balance rain = ET + runoff + baseflow + storage change closes.
    struct Case
    {
        double rate; // m/s
        bool runsOut;
    };
    const Case cases[] = {{1e-7, false}, {3e-5, false}, {1e-4, true}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE("rate " + std::to_string(k.rate));
        SoilSection section;
        section.method = "3";
        section.method3[0] = "900";
        SoilStepModel m(
            section, {},
            [](SoilDomain& d)
            {
                d.Add("aquifer_thickness_1", 10);
                d.Add("gw_storage_coeff_1", 0.1);
            },
            [&](unsatzonmodellklasse& model)
            {
                model.SetGroundwaterFlowActive(1);
                Grid base = model.GridOf(SoilGrid::Baseflow).grid;
                for (int r = 1; r <= SoilDomain::kRows; ++r)
                    for (int c = 1; c <= SoilDomain::kCols; ++c)
                        base[r][c] = 0;
                base[1][1] = k.rate;
            },
            kFastLoam);
        ASSERT_EQ(m.error, 0) << m.log.Console();
        for (int r = 1; r <= SoilDomain::kRows; ++r)
            for (int c = 1; c <= SoilDomain::kCols; ++c)
                m.precipitation[r][c] = 0.5;
        Stack theta = m.model->GridOf(SoilGrid::Theta).stack;
        const auto column = [&]()
        {
            double w = 0;
            for (int l = 1; l <= 5; ++l)
                w += 1000 * theta[1][1][l] * 0.2;
            return w;
        };
        const double before = column();
        const double etBefore = m.G("real_transpiration0")[1][1];
        const ModelDate d{0, 0, 1, 6, 2001};
        m.model->StepStart(d);
        m.model->SubStep(d);
        ASSERT_EQ(m.G("number_of_substeps")[1][1], 4);
        const double base = m.G("baseflow")[1][1];
        const double out = m.G("real_transpiration0")[1][1] - etBefore + m.G("directflow")[1][1] +
                           m.G("interflow")[1][1] + base;
        EXPECT_NEAR(column() - before, 0.5 - out, 1e-9);
        const double asked = k.rate * 3.6e6; // mm
        if (k.runsOut)
            EXPECT_LT(base, asked * (1 - 1e-6));
        else
            EXPECT_NEAR(base, asked, 1e-9 * asked);
    }
}
