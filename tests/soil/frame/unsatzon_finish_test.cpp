// The soil model's river exchange records across processes, its end of run (the notes-file
// lines worked by hand, the control cell's buffered rows, code 65) and lakes as ponds. Fixture
// of runoff_fixture.h.

#include "core/errors.h"
#include "core/process/transport.h"
#include "soil/frame/unsatzon.h"
#include "tests/soil/frame/runoff_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace
{
// Eight cells. The per-cell lists hold them row by row, so the fourth value belongs to cell (1, 4)
// and the fifth to cell (2, 1).
constexpr int kCells = SoilDomain::kRows * SoilDomain::kCols;

// Turns a one-based row and column into the zero-based place in a per-cell list: (1, 1) gives 0,
// and (2, 3) gives 4 + 3 - 1 = 6, the seventh cell.
int Index(int r, int c)
{
    return (r - 1) * SoilDomain::kCols + c - 1;
}

// A per-cell text grid of the fixture's domain.
std::string CellGrid(const CellValues& v)
{
    // The 4 columns and 2 rows of the header are written out and not taken from SoilDomain, so
    // they have to change together with kRows and kCols.
    std::string t =
        "ncols 4\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1000\nNODATA_value -9999\n";
    for (int r = 1; r <= SoilDomain::kRows; ++r)
    {
        for (int c = 1; c <= SoilDomain::kCols; ++c)
            t += std::to_string(v[static_cast<std::size_t>(Index(r, c))]) + " ";
        t += "\n";
    }
    return t;
}

// The first line of a file that begins with head, from head's end.
std::string After(const std::string& text, const std::string& head)
{
    const std::size_t at = text.find(head);
    // A missing head gives an empty string. std::stod throws on it, so a caller that wants a
    // number fails there and does not go on with a 0.
    if (at == std::string::npos)
        return std::string();
    const std::size_t from = at + head.size();
    // If no newline follows, find returns npos. The length npos - from is then still larger than
    // what is left, and substr stops at the end of the text.
    return text.substr(from, text.find('\n', from) - from);
}
} // namespace

// Follows the amounts taken from rivers through two sub-steps. Each process adds to taken,
// ResetZonalAccumulators closes the sub-step, and ReduceRiverExchangeRecords leaves on the first
// process the sum over the processes of their means over the sub-steps.
TEST(SoilRiverRecords, StepTotalsSummedOnFirst)
{
    CapturedLog log;
    SoilDomain domain(log.Log());
    TwoSubBasins(domain);
    domain.Add("aquifer_thickness_1", 10);
    domain.Add("gw_storage_coeff_1", 0.1);
    RunoffModel m;
    BuildRunoff(m, log, domain, TwoSubBasinSection(), {}, 2, false);
    ASSERT_EQ(m.error, 0) << log.Console();
    unsatzonmodellklasse& s = *m.model;
    // Without groundwater flow there is no array: nothing is exchanged, so a call on the first
    // process alone returns.
    {
        // A log and a domain of its own keep the grids of this second model out of the pool that
        // the model under test uses.
        CapturedLog other;
        SoilDomain plain(other.Log());
        TwoSubBasins(plain);
        RunoffModel n;
        BuildRunoff(n, other, plain, TwoSubBasinSection(), {}, 1);
        ASSERT_EQ(n.error, 0);
        EXPECT_EQ(n.model->GetRiverExchangeRecords(), nullptr);
        // The other processes do not enter these calls. If one of the calls waited for them, a run
        // with two or more processes would hang here.
        if (FirstProcess())
        {
            n.model->BroadcastRiverExchangeRecords();
            n.model->ReduceRiverExchangeRecords();
        }
    }
    // The flag is set before InitTracerGrids, and the array is asked for only after both calls.
    // The model above, whose flag was not set, had none.
    s.SetGroundwaterFlowActive(1);
    s.InitTracerGrids(m.error, 0, nullptr, *m.registry, kStatisticRegistryCapacity);
    ASSERT_EQ(m.error, 0) << log.Console();
    RiverExchangeRecord* rec = s.GetRiverExchangeRecords();
    ASSERT_NE(rec, nullptr);
    // The values are set on the first process alone, so the other processes can pass the checks
    // below only with what the broadcast brought them.
    if (FirstProcess())
    {
        rec[1].discharge = 5;
        rec[1].velocity = 0.7;
        rec[2].element = 3;
    }
    s.BroadcastRiverExchangeRecords();
    EXPECT_EQ(rec[1].discharge, 5);
    EXPECT_EQ(rec[1].velocity, 0.7);
    EXPECT_EQ(rec[2].element, 3);
    // Process p takes p + 1 units from river 1 in each of the two sub-steps (and 2 in the
    // second sub-step from river 2 on the first process only).
    const int p = transport::Rank();
    for (int sub = 1; sub <= 2; ++sub)
    {
        rec[1].taken += p + 1;
        if (sub == 2 && p == 0)
            rec[2].taken += 2;
        // The amounts have to be added before this call, because it zeroes taken. They are not
        // lost: the totals checked after the reduction are made of them.
        s.ResetZonalAccumulators();
        EXPECT_EQ(rec[1].taken, 0);
    }
    s.ReduceRiverExchangeRecords();
    EXPECT_EQ(rec[1].takenHere, 0);
    if (FirstProcess())
    {
        // Over both sub-steps process p adds 2 (p + 1), a mean of p + 1, and the sum over p = 0 ..
        // P - 1 is P (P + 1) / 2. River 2 gets 2 units in one of the two sub-steps, a mean of 1.
        const int P = transport::Size();
        EXPECT_EQ(rec[1].taken, P * (P + 1) / 2.0); // 1 + 2 = 3 at two processes
        EXPECT_EQ(rec[2].taken, 1.0);               // the mean over the sub-steps
        EXPECT_EQ(rec[1].discharge, 5);
    }
}

// The notes-file lines at model end, worked from the cells' water: with "RelCellArea" and a
// glacier, and without either.
TEST(SoilFinish, EndOfRunLines)
{
    for (const bool weighted : {true, false})
    {
        SCOPED_TRACE(weighted ? "RelCellArea and glacier" : "plain");
        CapturedLog log;
        SoilDomain domain(log.Log());
        TwoSubBasins(domain);
        // The areas add up to 8. Ice covers half of cell (1, 2) and all of cell (2, 4), so the
        // glacierized area is 0.5 x 1.5 + 1 x 1.5 = 2.25 and the rest is 5.75.
        const CellValues area = {0.5, 1.5, 1.0, 1.0, 1.0, 1.0, 0.5, 1.5};
        const CellValues glacier = {0, 0.5, 0, 0, 0, 0, 0, 1};
        if (weighted)
        {
            SetCells(domain.Add("RelCellArea", 0), area);
            SetCells(domain.Add("ice_firn", 0), glacier);
        }
        SoilSection section = TwoSubBasinSection();
        section.controlCell = "1 2";
        RunoffModel m;
        BuildRunoff(m, log, domain, section, {}, 1);
        ASSERT_EQ(m.error, 0) << log.Console();
        unsatzonmodellklasse& s = *m.model;
        // theta of layer k in cell i: 0.2 + 0.01 k + 0.001 i; 5 layers of 0.2 m, saturated 0.43.
        const Stack theta = s.GridOf(SoilGrid::Theta).stack;
        // S and G add up the water of the ice-free and of the glacierized parts, in m times area;
        // W1 and W2 add up the areas themselves.
        double S = 0, G = 0, W1 = 0, W2 = 0;
        // Every process sums over all eight cells, though it fills theta only in its own columns,
        // because the notes file gives means over the whole domain.
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 4; ++c)
            {
                const int i = Index(r, c);
                double water = 0;
                for (int k = 1; k <= 5; ++k)
                {
                    const double v = 0.2 + 0.01 * k + 0.001 * i;
                    if (OwnColumn(c))
                        theta[r][c][k] = v;
                    water += v * 0.2;
                }
                // In the plain run each cell has weight 1 and no ice. The mean is then 0.2 x (5 x
                // 0.2035 + 0.15) = 0.2335 m.
                const double g = weighted ? glacier[static_cast<std::size_t>(i)] : 0.0;
                const double a = weighted ? area[static_cast<std::size_t>(i)] : 1.0;
                S += (1 - g) * a * water;
                // A glacierized part counts as a saturated column of 5 x 0.2 = 1.0 m, whatever
                // theta its cell holds.
                G += g * a * 0.43 * 1.0;
                W1 += (1 - g) * a;
                W2 += g * a;
            }
        s.SetFinalOutput(1);
        s.FinishModel();
        const std::string dir = domain.WorkDirectory() + "/";
        // The line of the control point stands in the log of the process that owns its column,
        // which need not be modell_0.log.
        if (OwnColumn(2))
        {
            const std::string own =
                ReadFile(dir + "modell_" + std::to_string(transport::Rank()) + ".log");
            // Cell (1, 2), i = 1: 1000 x 0.2 x (5 x 0.201 + 0.15) mm.
            EXPECT_NE(own.find("(mpi_rank " + std::to_string(transport::Rank()) +
                               ") soil water content (control point r=1 c=2) at model-end: "
                               "231.000000 mm\n"),
                      std::string::npos)
                << own;
        }
        // This is continue and not return, because the other processes still have to build and
        // finish the second model together with the first one.
        if (!FirstProcess())
            continue;
        const std::string notes = ReadFile(dir + "modell_0.log");
        const double all =
            std::stod(After(notes, "mean soil water content for all cells at model-end: "));
        const double unglacierized = std::stod(After(
            notes, "mean soil water content for unglacierized or only partly unglacierized cells "
                   "at model-end: "));
        const double glacierized = std::stod(
            After(notes, "mean soil water content for partly or completely glacierized cells at "
                         "model-end: "));
        EXPECT_NEAR(all, (S + G) / (W1 + W2), 1e-6);
        EXPECT_NEAR(unglacierized, S / W1, 1e-6);
        // Without ice W2 is 0. The line is then expected to say 0, not the result of 0 / 0.
        EXPECT_NEAR(glacierized, W2 > 0 ? G / W2 : 0.0, 1e-6);
        if (!weighted)
        {
            // With G and W2 both 0 the two means are the same quotient, so the numbers read back
            // have to agree exactly.
            EXPECT_EQ(all, unglacierized);
        }
    }
}

// The control cell's rows: buffered per sub-step, written by the flush; a file that cannot be
// opened any more ends with code 65.
TEST(SoilFinish, ControlCellRows)
{
    CapturedLog log;
    SoilDomain domain(log.Log());
    TwoSubBasins(domain);
    SoilSection section = TwoSubBasinSection();
    section.controlCell = "2 3";
    RunoffModel m;
    BuildRunoff(m, log, domain, section, {}, 1);
    ASSERT_EQ(m.error, 0) << log.Console();
    unsatzonmodellklasse& s = *m.model;
    // The expected row begins with the date's last four fields in reverse order, year first. The
    // 30 does not appear in it.
    s.AppendControlPointRows(ModelDate{30, 7, 14, 6, 2001});
    s.FlushOutput();
    // Only the process that owns column 3 has point files. The others leave here, so the second
    // flush below runs on the owner alone.
    if (!OwnColumn(3))
    {
        EXPECT_TRUE(s.PointFiles().empty());
        return;
    }
    const std::string thetaFile = s.PointFiles()[2].name;
    const std::string text = ReadFile(thetaFile);
    const Stack theta = s.GridOf(SoilGrid::Theta).stack;
    char row[256];
    std::snprintf(row, sizeof row, "2001\t6\t14\t7\t%g\t%g\t%g\t%g\t%g\n", theta[2][3][1],
                  theta[2][3][2], theta[2][3][3], theta[2][3][4], theta[2][3][5]);
    EXPECT_NE(text.find(row), std::string::npos) << text;
    // The buffer size is 2 x 1024 x 1024 bytes. The 72 counts buffered text, so another row format
    // can change it.
    EXPECT_TRUE(Logged(log, "(72 of 2097152 buffer-bytes)")) << log.Console();
    // A directory under the file's name makes opening for writing fail even for a user whom file
    // permissions would not stop. This works because the flush opens the file by its name again.
    std::filesystem::remove(thetaFile);
    std::filesystem::create_directory(thetaFile);
    s.AppendControlPointRows(ModelDate{30, 8, 14, 6, 2001});
    int code = 0;
    // The flush reports its failure by throwing an int. If nothing is thrown, code stays 0 and the
    // comparison below fails.
    try
    {
        s.FlushOutput();
    }
    catch (int c)
    {
        code = c;
    }
    EXPECT_EQ(code, errc::SoilPointFileWrite);
    EXPECT_TRUE(Logged(log, "\nerror opening file " + thetaFile));
}

namespace
{
// Members are destroyed in reverse order, so the model goes before the domain and the log it was
// given. Lakes returns the struct by pointer, which leaves all three at their addresses.
struct LakeRun
{
    CapturedLog log;
    SoilDomain domain{log.Log()};
    RunoffModel m;
};

// Lake codes: cells 2 and 7 are lakes (codes 0 and 3), cell 3 not (-1); largest ponds 0.1 m.
std::unique_ptr<LakeRun> Lakes(const std::string& lakeSection, const std::string& readMode,
                               const std::string& pond = "1",
                               const CellValues& storedPonds = CellValues(kCells, 0))
{
    auto run = std::make_unique<LakeRun>();
    TwoSubBasins(run->domain);
    SetCells(run->domain.Add("lake_codes", -1), {-1, 0, -1, -1, -1, -1, 3, -1});
    run->domain.Add("max_ponding_storage", 0.1);
    SoilSection section = TwoSubBasinSection();
    section.pond = pond;
    section.readMode = readMode;
    // Read mode 2 takes the groundwater distance from grid8 and the stored ponds from grid20. They
    // lie in the directory that is passed on in the settings below.
    WriteFile(run->m.out.File("grid8"), CellGrid(CellValues(kCells, -0.6)));
    WriteFile(run->m.out.File("grid20"), CellGrid(storedPonds));
    std::string text = SectionText(section, {}) + lakeSection;
    const std::string path = run->m.out.File("control.txt");
    WriteFile(path, text);
    SubmodelSettings s =
        run->domain.Settings(path, run->m.out.Path() + "/", run->m.out.Path() + "/");
    s.registry = run->m.registry.get();
    // A failed set-up is not checked here but left in error, since LakeCellsAsPonds needs 0 and
    // Failures expects a code.
    run->m.model = std::make_unique<unsatzonmodellklasse>(run->m.error, &run->log.Log(), s, nullptr,
                                                          nullptr, 1);
    return run;
}
} // namespace

// Compares the two lake cells with cell 3, which is no lake. A cell acted on has its groundwater
// at the surface (distance 0, level 1) and saturated upper layers. The lowered elevation is a
// separate expectation: with stored ponds and method 2, cell 2 is lowered without being saturated.
TEST(SoilLakes, LakeCellsAsPonds)
{
    struct Case
    {
        const char* name;
        const char* section;
        const char* readMode;
        CellValues stored;   // ponding storage read with mode 2
        bool acted2, acted7; // whether cells 2 and 7 are saturated
        bool lowered;
    };
    const CellValues stored = {0, 0.2, 0, 0, 0, 0, 0.5, 0};
    // The lines under [lake_model] are the switch and the method; with the switch at 0 no method
    // follows.
    const Case cases[] = {
        {"cold start, method 1", "[lake_model]\n1\n1\n", "0", CellValues(kCells, 0), true, true,
         false},
        {"cold start, method 2", "[lake_model]\n1\n2\n", "0", CellValues(kCells, 0), true, true,
         true},
        {"stored ponds, method 2", "[lake_model]\n1\n2\n", "2", stored, false, true, true},
        {"stored ponds, method 1", "[lake_model]\n1\n1\n", "2", stored, false, false, false},
        {"lakes off", "[lake_model]\n0\n", "0", CellValues(kCells, 0), false, false, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh domain, because method 2 changes the domain's elevation in
        // place.
        auto run = Lakes(c.section, c.readMode, "1", c.stored);
        ASSERT_EQ(run->m.error, 0) << run->log.Console();
        const unsatzonmodellklasse& s = *run->m.model;
        const Stack theta = s.GridOf(SoilGrid::Theta).stack;
        const Grid distance = s.GridOf(SoilGrid::GroundwaterDistance).grid;
        const Grid elevation = run->domain.Elevation();
        for (const auto& [r, col, acted] :
             {std::tuple{1, 2, c.acted2}, std::tuple{2, 3, c.acted7}, std::tuple{1, 3, false}})
        {
            // Stored ponds are read on the first process and scattered along the partition,
            // which this fixture has not: the other processes see none.
            if (!OwnColumn(col) || (std::string(c.readMode) == "2" && !FirstProcess()))
                continue;
            SCOPED_TRACE("cell " + std::to_string(r) + " " + std::to_string(col));
            // Comparing with acted tests both directions: a cell acted on has to be at 0, and one
            // left alone must not be.
            EXPECT_EQ(distance[r][col] == 0, acted);
            EXPECT_EQ(s.GridOf(SoilGrid::GroundwaterLevel).grid[r][col] == 1, acted);
            // Layers 1 and 2 lie above the start state's groundwater (layers 3 to 5 saturated).
            for (int k = 1; k <= 2; ++k)
                EXPECT_EQ(theta[r][col][k] == 0.43, acted) << "layer " << k;
            // The largest pond depth in mm is that of the first process (the model converts it
            // there and scatters it along the partition, which this fixture has not).
            const bool lake = !(r == 1 && col == 3);
            // This is the fixture's surface, 523 m for cell (2, 3). Method 2 lowers it by the
            // largest pond of 0.1 m to 522.9 m.
            const double base = 500 + 10 * r + col;
            if (FirstProcess())
            {
                EXPECT_NEAR(elevation[r][col], c.lowered && lake ? base - 0.1 : base, 1e-12);
            }
        }
    }
}

// A missing lake grid only switches the lakes off, and the set-up still ends with 0. A lake
// section without ponds or with an unknown method ends it with SoilLakeSetUp.
TEST(SoilLakes, Failures)
{
    {
        SCOPED_TRACE("no lake grid");
        CapturedLog log;
        SoilDomain domain(log.Log());
        TwoSubBasins(domain);
        RunoffModel m;
        BuildRunoff(m, log, domain, TwoSubBasinSection(), {}, 1, false);
        EXPECT_EQ(m.error, 0);
        EXPECT_TRUE(Logged(log, "no LAKE-grid was found in unsatzon_model\nLake modelling is "
                                "switched off for unsatzon_model."));
    }
    {
        SCOPED_TRACE("without ponds");
        // Only the pond switch is 0. The lake codes and the largest ponds are in memory, so the
        // refusal comes from the switch and not from a missing grid.
        auto run = Lakes("[lake_model]\n1\n1\n", "0", "0");
        EXPECT_EQ(run->m.error, errc::SoilLakeSetUp);
        EXPECT_TRUE(Logged(run->log,
                           "ERROR:\n\n=======================================\n!!!! "
                           "ERROR !!!! \n\nError in initialization method for "
                           "[lake_model].\npond_use must be set in unsatzon_model\nfor "
                           "using the [lake_model]\n\n======================================="
                           "\n"))
            << run->log.Console();
    }
    {
        SCOPED_TRACE("method 3");
        auto run = Lakes("[lake_model]\n1\n3\n", "0");
        EXPECT_EQ(run->m.error, errc::SoilLakeSetUp);
        EXPECT_TRUE(Logged(run->log, "Allowed values are 1 (no change of grids) or 2 (adjust DEM, "
                                     "SLOPE, DRAIN).\nIn either case, theta_soil will be set to "
                                     "saturation,\nif the cell is marked as lake and POND is > 0. "
                                     "Also, the groudwater level\nwill be set to 0."))
            << run->log.Console();
    }
}
