// The surface routing's state section and its dump file: write, read and write again, the
// documented example, the read modes, missing file or section, a changed travel-time set-up, a
// restart against the unbroken run; the dump of a non-finite level of the implicit scheme.

#include "core/errors.h"
#include "core/process/transport.h"
#include "tests/routing/surface/surfrout_plane.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

namespace
{
// Travel times 1..3 steps by column (three zones).
PlaneShape ZonedPlane(int zones = 3)
{
    PlaneShape shape;
    shape.rows = 4;
    shape.cols = 12;
    shape.flowTime = [zones](int, int c) { return 1.0 + (zones * (12 - c)) / 12; };
    return shape;
}

// The record a state file of this version ends with.
const std::string kRecord = "[state_file]\n1 (processes)\n0 (process)\n2001 9 30 24 0 (year "
                            "month day hour minute of the last step)\n";

std::string WriteSection(surfaceroutingclass& model, const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "w");
    EXPECT_NE(f, nullptr);
    model.WriteStorageContent(f);
    std::fclose(f);
    return ReadFile(path);
}

class InDirectory
{
  public:
    InDirectory()
    {
        char buffer[4096];
        previous_ = getcwd(buffer, sizeof buffer) ? buffer : ".";
        EXPECT_EQ(chdir(dir_.Path().c_str()), 0);
    }
    ~InDirectory() { EXPECT_EQ(chdir(previous_.c_str()), 0); }
    const TempDir& Dir() const { return dir_; }

  private:
    TempDir dir_;
    std::string previous_;
};
} // namespace

TEST(SurfaceRoutingState, WriteReadWriteAndRestart)
{
    TempDir dir;
    const std::string state = dir.File("state_" + std::to_string(transport::Rank()));
    CapturedLog log;
    PlaneDomain plane(log, ZonedPlane());
    PlaneSection section;
    section.stepMinutes = 10;
    section.method = 2;
    // The unbroken run: 8 steps; its state after 4, the water on the land and the velocities
    // among it.
    std::vector<double> unbroken;
    std::string written;
    {
        PlaneRun run(plane, section, 2);
        run.Kelsqd()[1] = 30;
        run.Kelsqi()[1] = 20;
        for (int s = 1; s <= 8; ++s)
        {
            run.Step(s <= 5 ? 4.0 : 0.0, 0.3);
            unbroken.push_back(run.model->RoutedDirectRunoff(0, 1) +
                               run.model->RoutedInterflow(0, 1));
            if (s == 4)
                written = WriteSection(*run.model, state);
        }
    }
    EXPECT_NE(written.find("[SurfaceRoutingModel]\n1 (number of subasins)\n0 (number of "
                           "tracers)\n0 (0=runoff, 1...9 = tracers)\n1 3 (zone 1 and maxzeit)\n"),
              std::string::npos);
    EXPECT_NE(written.find("\nland "), std::string::npos);
    // Read it into a fresh model over a dry land and write again: the same bytes.
    Grid g = plane.Get("SurfStorSiltingUp");
    for (int r = 1; r <= plane.Rows(); ++r)
        for (int c = 1; c <= plane.Cols(); ++c)
            if (plane.Own(r, c))
                g[r][c] = 0;
    PlaneRun restart(plane, section, 2);
    restart.Kelsqd()[1] = 30;
    restart.Kelsqi()[1] = 20;
    restart.model->ReadStorageContent(state.c_str(), 1);
    EXPECT_EQ(WriteSection(*restart.model, dir.File("again")), written);
    EXPECT_TRUE(restart.model->WritesStorageContent());
    // The restart continues the unbroken run exactly.
    for (int s = 5; s <= 8; ++s)
    {
        restart.Step(s <= 5 ? 4.0 : 0.0, 0.3);
        if (transport::Rank() == 0)
        {
            const double q =
                restart.model->RoutedDirectRunoff(0, 1) + restart.model->RoutedInterflow(0, 1);
            EXPECT_EQ(q, unbroken[static_cast<std::size_t>(s - 1)]) << "step " << s;
        }
    }
}

TEST(SurfaceRoutingState, ExampleModesWarningsAndMismatch)
{
    TempDir dir;
    CapturedLog log;
    PlaneShape shape = ZonedPlane(2);
    PlaneDomain plane(log, shape);
    PlaneSection section;
    const std::string example = dir.File("example");
    WriteFile(example, "[unsatzon_model_v2]\nsomething\n[SurfaceRoutingModel]\n"
                       "1 (number of subasins)\n0 (number of tracers)\n"
                       "0 (0=runoff, 1...9 = tracers)\n1 2 (zone 1 and maxzeit)\n"
                       "0 0 1 0.5 2 (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
                       "2 0 1 0.5 2 (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
                       "0 0 2 0.5 1 (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
                       "1 0 2 0.5 1 (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
                       "0.25 (QDd[0][1])\n0.125 (QIi[0][1])\n\n");
    {
        PlaneRun run(plane, section, 1);
        run.model->ReadStorageContent(example.c_str(), 1);
        EXPECT_EQ(run.model->RoutedDirectRunoff(0, 1), 0.25);
        EXPECT_EQ(run.model->RoutedInterflow(0, 1), 0.125);
        const TravelTimeRecord& qi = run.model->InterflowZones(0, 1)[1];
        EXPECT_EQ(qi.n, 2);
        EXPECT_EQ(qi.RelCellSum, 2);
        EXPECT_EQ(run.model->DirectRunoffZones(0, 1)[2].zonenwert, 2);
        EXPECT_EQ(run.model->InterflowZones(0, 1)[2].RelCellSum, 1);
    }
    {
        // Mode 2: the name is kept, nothing is read.
        PlaneRun run(plane, section, 1);
        run.model->ReadStorageContent(example.c_str(), 2);
        EXPECT_EQ(run.model->RoutedDirectRunoff(0, 1), 0.0);
        EXPECT_TRUE(run.model->WritesStorageContent());
    }
    struct Case
    {
        const char* name;
        std::string text; // empty: no file
        std::string warning;
    };
    const Case warnings[] = {
        {"no file", "", "WARNING: error opening storage content file "},
        {"no section", "[unsatzon_model_v2]\n1\n",
         "WARNING: error locking for the section "
         "[SurfaceRoutingModel] in "},
    };
    for (const Case& c : warnings)
    {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(std::string("w_") + c.name);
        if (!c.text.empty())
            WriteFile(path, c.text);
        PlaneRun run(plane, section, 1);
        run.model->ReadStorageContent(path.c_str(), 1);
        if (transport::Rank() == 0)
        {
            EXPECT_NE(run.log.Console().find(c.warning.substr(9)), std::string::npos)
                << run.log.Console();
            EXPECT_NE(run.log.Console().find("will not initialize the flow travel time zones"),
                      std::string::npos);
        }
        EXPECT_EQ(run.model->RoutedDirectRunoff(0, 1), 0.0);
    }
    // A file of this version holds every section its run wrote: the section missing (deleted,
    // or its header changed) ends the restart naming the file, the section and the record.
    {
        const std::string path = dir.File("current_" + std::to_string(transport::Rank()));
        WriteFile(path, "[unsatzon_model_v2]\n1\n[SurfaceRoutingModl]\n1\n" + kRecord);
        PlaneRun run(plane, section, 1);
        EXPECT_CODE(errc::StateSectionMissing, run.model->ReadStorageContent(path.c_str(), 1));
        if (transport::Rank() == 0)
        {
            EXPECT_NE(run.log.Console().find(
                          "the storage content file " + path +
                          " holds no section [SurfaceRoutingModel], which the surface routing "
                          "reads at this restart, though it is a file of this version (its "
                          "record [state_file] in line 5)"),
                      std::string::npos)
                << run.log.Console();
        }
    }
    // A state file written with other travel times: 71, giving the stored maxzeit.
    CapturedLog log3;
    PlaneDomain three(log3, ZonedPlane(3));
    PlaneRun run(three, section, 1);
    EXPECT_CODE(errc::SurfaceRoutingStateMismatch,
                run.model->ReadStorageContent(example.c_str(), 1));
    if (transport::Rank() == 0)
    {
        EXPECT_NE(run.log.Console().find("error in storage file content reading maxzeit of actual "
                                         "subbasin:\nvalue in actual control is:   3\nbut value in "
                                         "storage file is: 2\nTalvo throws..."),
                  std::string::npos)
            << run.log.Console();
    }
    // An unreadable QDd: 71 as well.
    WriteFile(dir.File("bad"),
              "[SurfaceRoutingModel]\n1\n0\n0\n1 3\n" + std::string(6, 'x') + "\n");
    PlaneRun run2(three, section, 1);
    EXPECT_CODE(errc::SurfaceRoutingStateMismatch,
                run2.model->ReadStorageContent(dir.File("bad").c_str(), 1));
}

TEST(SurfaceRoutingState, LandBlock)
{
    TempDir dir;
    CapturedLog log;
    PlaneDomain plane(log, ZonedPlane(2));
    PlaneSection section;
    // The zones of one sub-basin with two travel-time zones, no tracer.
    const std::string zones = "[SurfaceRoutingModel]\n1 (number of subasins)\n0 (number of "
                              "tracers)\n0 (0=runoff, 1...9 = tracers)\n1 2 (zone 1 and maxzeit)\n"
                              "0 0 1 0.5 2 (zoneFZT_QD)\n2 0 1 0.5 2 (zoneFZT_QI)\n"
                              "0 0 2 0.5 1 (zoneFZT_QD)\n1 0 2 0.5 1 (zoneFZT_QI)\n"
                              "0.25 (QDd[0][1])\n0.125 (QIi[0][1])\n";
    const std::string velocities = " 0 0 0.5 0 0 0 0 0\n";
    // The first own cell of this process: each process reads its own file.
    int row = 0, col = 0;
    for (int r = 1; r <= plane.Rows() && row == 0; ++r)
        for (int c = 1; c <= plane.Cols() && row == 0; ++c)
            if (plane.Own(r, c))
                row = r, col = c;
    ASSERT_GT(row, 0);
    const std::string cell = std::to_string(row) + " " + std::to_string(col);
    struct Case
    {
        const char* name;
        std::string land; // after the zones
        int code;         // 0: read
        std::string text; // in the log
    };
    const Case cases[] = {
        {"an older version: a dry land", "\n", 0,
         "holds no water on the land (a state file of an older version)"},
        {"read", "land 1 (cells)\n" + cell + " 2.5" + velocities, 0, ""},
        {"negative water", "land 1 (cells)\n" + cell + " -2.5" + velocities,
         errc::StateValueOutOfRange,
         "the water on the land of row " + std::to_string(row) + ", column " + std::to_string(col) +
             " is -2.5 mm, below 0 in line 13 of"},
        {"not finite", "land 1 (cells)\n" + cell + " 2.5 0 nan 0 0 0 0 0 0\n",
         errc::StateValueNotFinite, "not a finite number in line 13 of"},
        {"no cell of the grid", "land 1 (cells)\n9 2 2.5" + velocities, errc::StateValueOutOfRange,
         "row 9, column 2 is no cell of the grid"},
        {"a value missing", "land 1 (cells)\n" + cell + " 2.5 0 0\n",
         errc::SurfaceRoutingStateMismatch, "number of values in a line of the land block"},
        {"a line missing", "land 2 (cells)\n" + cell + " 2.5" + velocities,
         errc::SurfaceRoutingStateMismatch, "number of cells of the land block"},
        {"a thousand km of water", "land 1 (cells)\n" + cell + " 1e9" + velocities,
         errc::StateValueOutOfRange,
         "the water on the land of row " + std::to_string(row) + ", column " + std::to_string(col) +
             " is 1e+09 mm, above 1e+06 (no state a run writes) in line 13 of"},
        // Checked before it becomes an index (a conversion of 1e300 to int is undefined).
        {"a row beyond any integer", "land 1 (cells)\n1e300 2 2.5" + velocities,
         errc::StateValueOutOfRange, "row 1e+300, column 2 is no cell of the grid"},
        {"a column of a fraction",
         "land 1 (cells)\n" + std::to_string(row) + " 1.5 2.5" + velocities,
         errc::StateValueOutOfRange, "column 1.5 is no cell of the grid"},
        // A file of this version (its record "[state_file]" at its end) always holds the land
        // block: a header with a byte changed is damage, not an older file.
        {"the land header damaged in a file of this version",
         "lend 1 (cells)\n" + cell + " 2.5" + velocities + kRecord, errc::StateContentMismatch,
         "the land block of section [SurfaceRoutingModel] in line 12 of the storage content file "},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        const std::string path = dir.File("land_" + std::to_string(&k - cases) + "_" +
                                          std::to_string(transport::Rank()));
        WriteFile(path, zones + k.land);
        Grid g = plane.Get("SurfStorSiltingUp");
        g[row][col] = 0;
        PlaneRun run(plane, section, 1);
        if (k.code != 0)
        {
            EXPECT_CODE(k.code, run.model->ReadStorageContent(path.c_str(), 1));
        }
        else
        {
            run.model->ReadStorageContent(path.c_str(), 1);
            const bool read = k.land.size() > 1;
            EXPECT_EQ(g[row][col], read ? 2.5 : 0.0);
            EXPECT_EQ(run.model->OwnStack(surfaceroutingclass::kVelocity)[row][col][3],
                      read ? 0.5 : 0.0);
        }
        // The log is the first process's.
        if (transport::Rank() == 0)
        {
            EXPECT_NE(run.log.Console().find(k.text), std::string::npos) << run.log.Console();
        }
    }
}

// A state whose writers were cut at other rows (the same count): every file holds the cells of
// the next process, as if the bands had moved by one. Each process takes its cells' water from
// the other files and passes over those of its own file that are not its own.
TEST(SurfaceRoutingState, LandOfAnotherCut)
{
    const int size = transport::Size();
    if (size < 2)
        GTEST_SKIP() << "one process holds every cell";
    TempDir dir;
    CapturedLog log;
    PlaneDomain plane(log, ZonedPlane(2));
    PlaneSection section;
    const std::string zones = "[SurfaceRoutingModel]\n1 (number of subasins)\n0 (number of "
                              "tracers)\n0 (0=runoff, 1...9 = tracers)\n1 2 (zone 1 and maxzeit)\n"
                              "0 0 1 0.5 2 (zoneFZT_QD)\n2 0 1 0.5 2 (zoneFZT_QI)\n"
                              "0 0 2 0.5 1 (zoneFZT_QD)\n1 0 2 0.5 1 (zoneFZT_QI)\n"
                              "0.25 (QDd[0][1])\n0.125 (QIi[0][1])\n";
    const int rank = transport::Rank();
    std::vector<std::string> paths;
    for (int p = 0; p < size; ++p)
        paths.push_back(dir.File("cut_" + std::to_string(p)));
    // File p holds the cells of process p + 1 (each cell's water its row + 0.5); every process
    // writes the whole set into its own folder.
    for (int p = 0; p < size; ++p)
    {
        std::string land;
        int cells = 0;
        for (int r = 1; r <= plane.Rows(); ++r)
            for (int c = 1; c <= plane.Cols(); ++c)
                if (plane.Owner(r, c) == (p + 1) % size)
                {
                    land += std::to_string(r) + " " + std::to_string(c) + " " + std::to_string(r) +
                            ".5 0 0 0.5 0 0 0 0 0\n";
                    ++cells;
                }
        ASSERT_GT(cells, 0);
        WriteFile(paths[static_cast<std::size_t>(p)],
                  zones + "land " + std::to_string(cells) + " (cells)\n" + land);
    }
    Grid g = plane.Get("SurfStorSiltingUp");
    PlaneRun run(plane, section, 1);
    run.model->ReadStorageContent(paths[static_cast<std::size_t>(rank)].c_str(), 1, paths);
    int own = 0, read = 0;
    for (int r = 1; r <= plane.Rows(); ++r)
        for (int c = 1; c <= plane.Cols(); ++c)
            if (plane.Own(r, c))
            {
                ++own;
                read += g[r][c] == r + 0.5 &&
                        run.model->OwnStack(surfaceroutingclass::kVelocity)[r][c][3] == 0.5;
            }
    EXPECT_GT(own, 0);
    EXPECT_EQ(read, own);
}

TEST(SurfaceRoutingDump, NonFiniteLevel)
{
    if (transport::Size() > 1)
        GTEST_SKIP() << "one process stops alone; the others would wait in the reduction";
    struct Case
    {
        const char* name;
        bool dumpMode;
        bool closeAfter;
        long maxFiles;
        int code;
        std::size_t files;
    };
    const Case cases[] = {
        {"maximum 1", true, false, 1, 0, 1},
        {"close after dump", true, true, 0, errc::SurfaceRoutingDumpAbort, 1},
        {"no dump mode", false, false, 0, 0, 0},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        InDirectory here;
        CapturedLog log;
        PlaneShape shape;
        shape.rows = 3;
        shape.cols = 6;
        PlaneDomain plane(log, shape);
        PlaneSection section;
        section.method = 6;
        section.stepMinutes = 1;
        section.levelSteps = 3;
        PlaneRun run(plane, section, 1);
        run.model->SetDumpOptions(k.dumpMode, k.closeAfter, false, k.maxFiles);
        run.SoilStandIn(1, 0);
        // Two deep neighbours: their face conductance overflows, the level becomes NaN.
        plane.Get("directflow")[2][3] = 1e308;
        plane.Get("directflow")[2][4] = 1e308;
        int code = 0;
        try
        {
            run.model->SubStep(ModelDate{0, 6, 15, 7, 1998});
        }
        catch (int c)
        {
            code = c;
        }
        EXPECT_EQ(code, k.code);
        std::vector<std::string> dumps;
        for (const auto& e : std::filesystem::directory_iterator(here.Dir().Path()))
            if (e.path().extension() == ".dmp")
                dumps.push_back(e.path().filename().string());
        ASSERT_EQ(dumps.size(), k.files);
        if (k.dumpMode && !k.closeAfter)
        {
            EXPECT_GE(run.model->DumpCount(), 2);
        }
        if (!k.dumpMode)
        {
            EXPECT_NE(run.log.Console().find("water levels of the sub-step are not finite"),
                      std::string::npos);
            continue;
        }
        EXPECT_EQ(dumps[0], "surfrout_dump_row_2_col_3_iteration_1_1998071506.dmp");
        const std::string bytes = ReadFile(here.Dir().File(dumps[0]));
        ASSERT_EQ(bytes.size(), 440u);
        double s[55];
        std::memcpy(s, bytes.data(), sizeof s);
        EXPECT_EQ(s[0], 1.0);                     // the first sub time step: the minimum
        EXPECT_EQ(s[1], plane.Elevation()[2][3]); // elevation of the cell
        EXPECT_EQ(s[4], plane.Elevation()[3][3]); // ... of its south neighbour
        EXPECT_EQ(s[16], kNodata);                // river depth of a land cell
        EXPECT_EQ(s[25], kNodata);                // river width of the west neighbour
        EXPECT_DOUBLE_EQ(s[26], 1e305 + plane.Elevation()[2][3]); // level before the update
        EXPECT_FALSE(std::isfinite(s[31]));
        EXPECT_EQ(s[32], 0.0);
        EXPECT_EQ(s[47], 10.0);
        EXPECT_EQ(s[48], 10.0);
        if (k.closeAfter)
        {
            EXPECT_NE(run.log.Console().find(
                          "-------- command line option -closeAfterDump active! "
                          "---------------------------------------------\n\n a dumpfile has "
                          "been written and Talvo aborts now.\n"),
                      std::string::npos)
                << run.log.Console();
        }
    }
}
