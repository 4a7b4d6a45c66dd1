// Cells of the soil model's time step on the fixture's 2 x 4 cells: a cell outside the
// sub-basins (nodata zone) keeps all its values but still copies its surface flux, and a river
// cell books the river water it takes into its river's record through the model step.

#include "core/errors.h"
#include "soil/unsatzon.h"
#include "tests/soil/step_fixture.h"

#include <string>
#include <vector>

namespace
{
Grid PoolGrid(SoilDomain& d, const std::string& identifier)
{
    const int e = d.Pool().FindIdentifier(identifier);
    return e > 0 ? d.Pool()[e].grid : nullptr;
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
    SoilStepModel m(
        section, {},
        [](SoilDomain& d)
        {
            d.Add("river_depth", 0)[1][1] = 0.2;
            d.Add("river_width", 5);
            d.Add("kolmation", 1e-6);
            d.Add("river_links", -9999)[1][1] = 3;
            d.Add("aquifer_thickness_1", 10);
            d.Add("gw_storage_coeff_1", 0.1);
        },
        [](unsatzonmodellklasse& model)
        {
            model.SetGroundwaterFlowActive(1);
            Grid base = model.GridOf(SoilGrid::Baseflow).grid;
            for (int r = 1; r <= SoilDomain::kRows; ++r)
                for (int c = 1; c <= SoilDomain::kCols; ++c)
                    base[r][c] = 0;
        });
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
