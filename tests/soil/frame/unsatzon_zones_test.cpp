// Flow-travel-time zones of the soil model: their set-up from "flow_times" (zones, shares and
// the notes-file lines, codes 6 and 61), the way runoff of zone z reaches the outlet z - 1 steps
// later, and surface routing passing the storages through. Fixture of runoff_fixture.h.

#include "core/errors.h"
#include "core/process/transport.h"
#include "soil/frame/unsatzon.h"
#include "tests/soil/frame/runoff_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Travel times in seconds at a 60-minute step: sub-basin 1 (cells 1, 2, 5, 6) zones 1, 2, 3, 1;
// sub-basin 2 (cells 3, 4, 7, 8) zones 1 (-5 s), 1 (nodata), 3, 1.
const CellValues kFlowTimes = {3600, 7200, -5, -9999, 7201, 0, 10800, 3600};

void SetOwn(Grid g, const CellValues& v)
{
    for (int r = 1; r <= SoilDomain::kRows; ++r)
        for (int c = 1; c <= SoilDomain::kCols; ++c)
            if (OwnColumn(c))
                g[r][c] = v[static_cast<std::size_t>((r - 1) * SoilDomain::kCols + c - 1)];
}

// One step of the model with the cells' direct runoff and interflow of every sub-step.
void Step(unsatzonmodellklasse& s, const CellValues& qd, const CellValues& qi)
{
    s.AdvanceFlowTimeZones();
    s.ResetStepStatistics();
    SetOwn(s.GridOf(SoilGrid::Directflow).grid, qd);
    SetOwn(s.GridOf(SoilGrid::Interflow).grid, qi);
    s.AccumulateSubStep();
    s.StepEnd(ModelDate{0, 12, 1, 6, 2001});
}
} // namespace

TEST(SoilZones, SetUpFromFlowTimes)
{
    CapturedLog log;
    SoilDomain domain(log.Log());
    TwoSubBasins(domain);
    SetCells(domain.Add("flow_times", 0), kFlowTimes);
    RunoffModel m;
    BuildRunoff(m, log, domain, TwoSubBasinSection(), {}, 1);
    ASSERT_EQ(m.error, 0) << log.Console();
    unsatzonmodellklasse& s = *m.model;
    EXPECT_EQ(s.MaxZeit(), (std::vector<double>{0, 3, 3}));
    // The grid holds whole steps now: exactly one step is zone 1, one second more zone 3.
    const Grid ft = s.Inputs().flowTimes;
    const double zones[] = {1, 2, 1, 1, 3, 1, 3, 1};
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c)
            if (OwnColumn(c))
            {
                EXPECT_EQ(ft[r][c], zones[(r - 1) * 4 + c - 1]) << r << " " << c;
            }
    // Shares per zone; areas summed from the far end (zone z: zones z..maxzeit), held once over
    // the processes (on the first); the direct-runoff counts start at 0.
    const double rel[3][4] = {{}, {0, 0.5, 0.25, 0.25}, {0, 0.75, 0, 0.25}};
    const double from[3][4] = {{}, {0, 4, 2, 1}, {0, 4, 1, 1}};
    for (int i = 1; i <= 2; ++i)
        for (int z = 1; z <= 3; ++z)
        {
            SCOPED_TRACE("sub-basin " + std::to_string(i) + " zone " + std::to_string(z));
            const FlowTimeZoneRecord& d = s.FlowTimeZones(false, 0, i)[static_cast<std::size_t>(z)];
            const FlowTimeZoneRecord& q = s.FlowTimeZones(true, 0, i)[static_cast<std::size_t>(z)];
            EXPECT_DOUBLE_EQ(d.rel, rel[i][z]);
            EXPECT_EQ(q.zonenwert, z);
            EXPECT_EQ(d.n, 0);
            EXPECT_EQ(d.sx, 0);
            EXPECT_EQ(q.n, FirstProcess() ? from[i][z] : 0);
            EXPECT_EQ(d.RelCellSum, FirstProcess() ? from[i][z] : 0);
        }
    if (transport::Size() == 1)
    {
        EXPECT_NE(log.Console().find("3 cells of flow_times hold a flow travel time of 0 s "
                                     "or below (or nodata)"),
                  std::string::npos);
    }
    if (FirstProcess())
    {
        const std::string notes = ReadFile(domain.WorkDirectory() + "/modell_0.log");
        EXPECT_NE(
            notes.find("flow time distribution:\nTG\t   1\t(  3\tZonen):\t0.500\t0.250\t0.250\n"
                       "TG\t   2\t(  3\tZonen):\t0.750\t0.000\t0.250\n"),
            std::string::npos)
            << notes;
    }
}

TEST(SoilZones, WithoutFlowTimesOneZone)
{
    CapturedLog log;
    SoilDomain domain(log.Log());
    TwoSubBasins(domain);
    RunoffModel m;
    BuildRunoff(m, log, domain, TwoSubBasinSection(), {}, 1);
    ASSERT_EQ(m.error, 0) << log.Console();
    EXPECT_EQ(m.model->MaxZeit(), (std::vector<double>{0, 1, 1}));
    EXPECT_EQ(m.model->FlowTimeZones(true, 0, 2)[1].rel, 1);
    if (FirstProcess())
    {
        EXPECT_NE(ReadFile(domain.WorkDirectory() + "/modell_0.log")
                      .find("flow time distribution will not be calculated since no flow time "
                            "grid was provided\n"),
                  std::string::npos);
    }
    // The whole step's runoff enters the storages at once: QD = the area mean of the cells.
    Step(*m.model, {1, 2, 3, 4, 5, 6, 7, 8}, {0, 0, 0, 0, 0, 0, 0, 0});
    if (FirstProcess())
    {
        EXPECT_DOUBLE_EQ(m.model->GetQD()[0][1], (1 + 2 + 5 + 6) / 4.0);
        EXPECT_DOUBLE_EQ(m.model->GetQD()[0][2], (3 + 4 + 7 + 8) / 4.0);
    }
}

TEST(SoilZones, SetUpFailures)
{
    struct Case
    {
        const char* name;
        CellValues flowTimes;
        CellValues area; // "RelCellArea"
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"no weight in sub-basin 2",
         kFlowTimes,
         {1, 1, 0, 0, 1, 1, 0, 0},
         errc::FlowTimesNodata,
         "all cells in flow_times.asc, subbasin 2 are NODATA!"},
        {"first zone of sub-basin 2 empty",
         {3600, 3600, 7200, 7200, 3600, 3600, 7200, 10800},
         {1, 1, 1, 1, 1, 1, 1, 1},
         errc::FlowTimesFirstZoneEmpty,
         "in flow-travel-time grid: the first time zone of subbasin 2 has no cells! "
         "(flow_times.asc gives none of its cells a travel time within the first step; its times "
         "begin in zone 2 of 3: a sub-basin drains through its own outlet, whose cells have the "
         "shortest times. Is zone 2 of the zone grid meant?)"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        SoilDomain domain(log.Log());
        TwoSubBasins(domain);
        SetCells(domain.Add("flow_times", 0), c.flowTimes);
        SetCells(domain.Add("RelCellArea", 0), c.area);
        RunoffModel m;
        BuildRunoff(m, log, domain, TwoSubBasinSection(), {}, 1);
        EXPECT_EQ(m.error, c.code);
        EXPECT_TRUE(Logged(log, c.text)) << log.Console();
    }
}

// Runoff of zone 3 arrives two steps later; the first step's zone-1 runoff at once.
TEST(SoilZones, ZoneArrivesLater)
{
    CapturedLog log;
    SoilDomain domain(log.Log());
    TwoSubBasins(domain);
    SetCells(domain.Add("flow_times", 0), kFlowTimes);
    RunoffModel m;
    BuildRunoff(m, log, domain, TwoSubBasinSection(), {}, 1);
    ASSERT_EQ(m.error, 0) << log.Console();
    unsatzonmodellklasse& s = *m.model;
    // 4 mm of direct runoff in cell 5 (sub-basin 1, zone 3) in step 1 only; 2 mm of interflow in
    // cell 1 (zone 1) in every step.
    const CellValues none(8, 0.0);
    const CellValues qd = {0, 0, 0, 0, 4, 0, 0, 0};
    const CellValues qi = {2, 0, 0, 0, 0, 0, 0, 0};
    const double expectedQD[] = {0, 0, 4.0 / 4.0, 0};
    for (int step = 1; step <= 4; ++step)
    {
        SCOPED_TRACE("step " + std::to_string(step));
        Step(s, step == 1 ? qd : none, qi);
        if (!FirstProcess())
            continue;
        // Zone 1 holds the areas of the set-up (2 after the first advance) and of its cells.
        EXPECT_DOUBLE_EQ(s.GetQD()[0][1], expectedQD[step - 1]);
        EXPECT_GT(s.GetQI()[0][1], 0);
    }
}

// Surface routing: the zone is always 1 and the storages pass their inflow through.
TEST(SoilZones, SurfaceRoutingPassesThrough)
{
    CapturedLog log;
    SoilDomain domain(log.Log());
    TwoSubBasins(domain);
    SetCells(domain.Add("flow_times", 0), kFlowTimes);
    RunoffModel m;
    BuildRunoff(m, log, domain, TwoSubBasinSection(), {}, 1);
    ASSERT_EQ(m.error, 0) << log.Console();
    unsatzonmodellklasse& s = *m.model;
    s.SetSurfaceRoutingActive(1);
    Step(s, {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1});
    Step(s, {2, 2, 2, 2, 2, 2, 2, 2}, {1, 1, 1, 1, 1, 1, 1, 1});
    if (!FirstProcess())
        return;
    for (int i = 1; i <= 2; ++i)
    {
        EXPECT_GT(s.GetQD()[0][i], 0);
        EXPECT_EQ(s.GetQDd()[0][i], s.GetQD()[0][i]);
        EXPECT_EQ(s.GetQIi()[0][i], s.GetQI()[0][i]);
    }
}
