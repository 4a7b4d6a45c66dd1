// The state file as a whole: name and place, the read-mode table, the soil model's section
// search, and the assembly at model end (writer order, open modes, temporary file and rename).

#include "core/errors.h"
#include "core/log/textutil.h"
#include "soil/frame/statefile.h"
#include "tests/soil/frame/soil_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

// Checks how the configured name becomes a path in two steps. StateFileName appends an underscore
// and the process number, so "run/state" of process 3 gives "run/state_3". StateFilePath then puts
// the directory in front, unless the name starts with "/" or "~", in which case the name is
// returned as it is.
TEST(StateFile, NameAndPlace)
{
    CapturedLog log;
    EXPECT_EQ(StateFileName("state", transport::Rank()),
              "state_" + std::to_string(transport::Rank()));
    EXPECT_EQ(StateFileName("run/state", 3), "run/state_3");
    struct Case
    {
        const char* name;
        const char* directory;
        const char* path;
    };
    // The directories end with their own slash. The last row shows that an empty directory leaves
    // a relative name relative; no slash is put in front of it, which would turn it into a path
    // from the root.
    const Case cases[] = {
        {"state_0", "/data/in/", "/data/in/state_0"},
        {"/keep/state_1", "/data/out/", "/keep/state_1"},
        {"~/state_2", "/data/out/", "~/state_2"},
        {"state_0", "", "state_0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StateFilePath(&log.Log(), c.directory, c.name), c.path);
    }
    // The limit counts directory and name together. "/a/" has 3 characters, so a name of
    // kMaxCompletedPathLength - 3 just fills the limit and is accepted; "/ab/" makes the same name
    // one character too long and the call throws. The logged text carries the configured name, not
    // the joined path.
    const std::string longName(kMaxCompletedPathLength - 3, 'n');
    EXPECT_EQ(StateFilePath(&log.Log(), "/a/", longName).size(), kMaxCompletedPathLength);
    EXPECT_CODE(errc::NameTooLong, StateFilePath(&log.Log(), "/ab/", longName));
    EXPECT_TRUE(Logged(log, "name of the storage content file " + longName)) << log.Console();
}

// Fixes what each read mode of the control file makes the sub-models read from the state. Modes 1
// and 3 differ in the soil model alone: both read stacks and grids, but mode 1 also reads the soil
// section. Modes 2 and 4 likewise differ in the soil part alone.
TEST(StateFile, ReadModeTable)
{
    using S = SoilStateRead;
    struct Case
    {
        int mode;
        S soil;
        bool others; // channel routing and surface routing read their sections
        bool snow;
        bool snowKeepsName;
    };
    // Mode 0 and mode 4 both read nothing, yet they are not the same plan: the snow model keeps
    // its name in mode 0 and not in mode 4. The value -1, outside the numbered modes, gives the
    // same plan as mode 5, where the soil model starts without a state while the others read
    // theirs.
    const Case cases[] = {
        {0, S::Nothing, false, false, true},
        {1, S::StacksGridsAndSection, true, true, true},
        {2, S::DistanceAndPonding, false, false, false},
        {3, S::StacksAndGrids, true, true, true},
        {4, S::Nothing, false, false, false},
        {5, S::Nothing, true, true, true},
        {-1, S::Nothing, true, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        const StateReadPlan p = StateReadPlanFor(c.mode);
        EXPECT_EQ(p.soil, c.soil);
        EXPECT_EQ(p.routingReadsSection, c.others);
        EXPECT_EQ(p.surfaceRoutingReadsSection, c.others);
        EXPECT_EQ(p.snowReadsSection, c.snow);
        EXPECT_EQ(p.snowKeepsName, c.snowKeepsName);
    }
}

namespace
{
// Returns what lies between the current read position and the end of the file, which shows exactly
// where a section search has left the stream. The character is held in an int so that EOF stays
// distinct from each possible byte.
std::string RestOfFile(std::FILE* f)
{
    std::string text;
    int c = 0;
    while ((c = std::fgetc(f)) != EOF)
        text.push_back(static_cast<char>(c));
    return text;
}
} // namespace

// The search prefers the header with "_v2", falls back to the one without it, and fails with
// different codes for a file without either section and for a file that cannot be opened. On
// success the stream stands at the first line after the header, ready for the reader of the
// values.
TEST(StateFile, SoilSectionSearch)
{
    TempDir dir;
    {
        CapturedLog log;
        const std::string path = dir.File("v2");
        // The wanted header is indented and has text behind it, and another model's section comes
        // first; it must still be found, and the whole header line be consumed. The
        // "[unsatzon_model]" further down stays part of the unread rest, so with both forms
        // present the newer one wins and no fallback is logged.
        WriteFile(path, "[routing_model_v2]\n1 2\n  [unsatzon_model_v2] written by run 7\n3.5\n"
                        "[unsatzon_model]\n9\n");
        SoilStateSection s = OpenSoilStateSection(&log.Log(), path);
        EXPECT_FALSE(s.olderForm);
        EXPECT_EQ(RestOfFile(s.file.get()), "3.5\n[unsatzon_model]\n9\n");
        EXPECT_EQ(log.Console().find("INFORMATION"), std::string::npos);
    }
    {
        CapturedLog log;
        const std::string path = dir.File("old");
        // The header ends with a carriage return and a newline, as in a text file from Windows. It
        // must match all the same, and the carriage return must not remain in front of "4.25". The
        // olderForm flag tells the caller which layout follows.
        WriteFile(path, "[routing_model]\n1\n[unsatzon_model]\r\n4.25\n");
        SoilStateSection s = OpenSoilStateSection(&log.Log(), path);
        EXPECT_TRUE(s.olderForm);
        EXPECT_EQ(RestOfFile(s.file.get()), "4.25\n");
        EXPECT_TRUE(Logged(log, "INFORMATION: couldn't find section [unsatzon_model_v2], "
                                "looking now for [unsatzon_model] in " +
                                    path))
            << log.Console();
    }
    {
        CapturedLog log;
        const std::string path = dir.File("neither");
        WriteFile(path, "[routing_model_v2]\n1\n[snow_model]\n");
        EXPECT_CODE(errc::StateSectionMissing, OpenSoilStateSection(&log.Log(), path));
        EXPECT_TRUE(Logged(log, "error locking for the section [unsatzon_model_v2] or "
                                "[unsatzon_model] in " +
                                    path))
            << log.Console();
    }
    {
        CapturedLog log;
        const std::string path = dir.File("missing");
        EXPECT_CODE(errc::StateFileOpen, OpenSoilStateSection(&log.Log(), path));
        EXPECT_TRUE(Logged(log, "error opening storage content file " + path)) << log.Console();
    }
}

// The four writers share one file, so the first active one has to create it and the later ones
// append. Channel routing comes first and opens with "wt" in all cases; the soil model creates the
// file when routing is inactive, and surface routing when both are inactive. Snow comes last and
// appends.
TEST(StateFile, OpenModesOfTheWriters)
{
    using W = StateWriter;
    struct Case
    {
        const char* name;
        bool routing;
        bool soil;
        const char* soilMode;
        const char* surfaceMode;
    };
    const Case cases[] = {
        {"routing and soil", true, true, "a", "a"},
        {"routing only", true, false, "a", "a"},
        {"soil only", false, true, "w", "a"},
        {"neither", false, false, "w", "w"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Only the two "active" flags are set: the open mode depends on them and not on whether a
        // final output is switched on. The assembly test below has a case where this difference
        // matters.
        StateWriterFlags f;
        f.routingActive = c.routing;
        f.soilActive = c.soil;
        EXPECT_STREQ(StateOpenMode(W::ChannelRouting, f), "wt");
        EXPECT_STREQ(StateOpenMode(W::SoilModel, f), c.soilMode);
        EXPECT_STREQ(StateOpenMode(W::SurfaceRouting, f), c.surfaceMode);
        EXPECT_STREQ(StateOpenMode(W::Snow, f), "a");
    }
    // An active sub-model whose final output is off writes nothing.
    StateWriterFlags f;
    f.routingActive = true;
    f.soilActive = true;
    // The final-output flags still have their defaults here. Being active is thus not enough for
    // StateWriterWrites, although the same flags already decide the open modes of the later
    // writers.
    EXPECT_FALSE(StateWriterWrites(W::ChannelRouting, f));
    EXPECT_FALSE(StateWriterWrites(W::SoilModel, f));
}

namespace
{
// The record a default StateFileRecord writes as the last section.
const std::string kRecord =
    "[state_file]\n1 (processes of the run that wrote the state, one file each)\n0 (process "
    "that wrote this file)\n0 0 0 0 0 (year month day hour minute of the last step)\n";

// Runs the four writers in their order, each writing its section name and one value line.
void WriteAll(StateFileAssembly& a)
{
    // Makes a writer callback for one section. The inner lambda copies the name pointer, so it
    // stays usable after this helper has returned.
    const auto section = [](const char* name)
    { return [name](std::FILE* f) { std::fprintf(f, "%s\n1.5\n", name); }; };
    // All four calls are made whatever the flags say; leaving out a writer that has nothing to
    // write is the task of the assembly. The order of the calls is the order of the sections in
    // the file and has to match the order on which the open modes are built.
    a.Write(StateWriter::ChannelRouting, section(kRoutingStateSection));
    a.Write(StateWriter::SoilModel, section(kSoilStateSection));
    a.Write(StateWriter::SurfaceRouting, section(kSurfaceRoutingStateSection));
    a.Write(StateWriter::Snow, section(kSnowStateSection));
    // Adds the record as the last section and puts the temporary file in the place of the state
    // file. Until this call the file of an earlier run is still the valid one.
    a.Finish();
}
} // namespace

// Runs the whole assembly for several sets of flags and compares the resulting file character by
// character, so that the order of the sections, the record at the end and the replacement of the
// earlier file are checked together.
TEST(StateFile, AssemblyInWriterOrder)
{
    TempDir dir;
    const std::string path = dir.File("state_0");
    struct Case
    {
        const char* name;
        StateWriterFlags flags;
        std::string expected; // "" : no file is written
    };
    // The flags are given in pairs for channel routing and the soil model, first active and then
    // final output, followed by one flag each for surface routing and snow. In the third case
    // routing is active but writes nothing, so the soil model's mode is "a" and no writer
    // truncates the file. The leftover temporary file must therefore be gone before the first
    // write, or "left over" would stand in front of the soil section.
    const Case cases[] = {
        {"routing creates, the others append",
         {true, true, true, true, true, true},
         "[routing_model_v2]\n1.5\n[unsatzon_model_v2]\n1.5\n[SurfaceRoutingModel]\n1.5\n"
         "[snow_model]\n1.5\n" +
             kRecord},
        {"routing off: the soil model creates",
         {false, false, true, true, true, true},
         "[unsatzon_model_v2]\n1.5\n[SurfaceRoutingModel]\n1.5\n[snow_model]\n1.5\n" + kRecord},
        {"routing active with its final output off",
         {true, false, true, true, false, false},
         "[unsatzon_model_v2]\n1.5\n" + kRecord},
        {"aborted start: final outputs off", {true, false, true, false, false, false}, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        WriteFile(path, "[unsatzon_model_v2]\nstate of an earlier run\n");
        // A temporary file left by a run that died before its rename must not be appended to.
        WriteFile(path + ".partial", "[routing_model_v2]\nleft over\n");
        {
            // The inner scope ends the life of the assembly before the files are looked at, so the
            // checks below also cover what its destructor does.
            StateFileAssembly a(&log.Log(), path, c.flags);
            WriteAll(a);
            EXPECT_FALSE(a.Lost());
        }
        // With sections to write, the new content replaces the earlier state completely. In the
        // aborted start the earlier state survives, so a run that fails at its beginning does not
        // destroy the state it could be restarted from.
        EXPECT_EQ(ReadFile(path), c.expected.empty()
                                      ? "[unsatzon_model_v2]\nstate of an earlier run\n"
                                      : c.expected);
        // Without a section to write the assembly touches nothing.
        EXPECT_EQ(std::filesystem::exists(path + ".partial"), c.expected.empty());
        std::filesystem::remove(path + ".partial");
    }
}

// A run without the soil model: every process assembles the same file name, only the first
// writes. Another process ending its run while the first writes leaves the file alone.
TEST(StateFile, ProcessesWithoutSectionsLeaveTheWritersFile)
{
    TempDir dir;
    const std::string path = dir.File("storage.ftz");
    CapturedLog log;
    // This assembly has written its section but is not finished, so its content still waits in the
    // temporary file while the second assembly goes through its whole life on the same path.
    StateFileAssembly writer(&log.Log(), path, {true, true, false, false, false, false});
    writer.Write(StateWriter::ChannelRouting,
                 [](std::FILE* f) { std::fputs("[routing_model_v2]\n1.5\n", f); });
    {
        // All flags are off, so its calls of Write and Finish and its destructor must leave the
        // shared temporary file alone. If one of them removed or renamed it, the writer's Finish
        // below would have nothing complete to put in place. Having nothing to write does not
        // count as a lost state either.
        StateFileAssembly other(&log.Log(), path, {false, false, false, false, false, false});
        WriteAll(other);
        EXPECT_FALSE(other.Lost());
    }
    writer.Finish();
    EXPECT_FALSE(writer.Lost()) << log.Console();
    EXPECT_EQ(ReadFile(path), "[routing_model_v2]\n1.5\n" + kRecord);
}

// Three ways in which a state cannot be written: the temporary file cannot be created, a writer
// throws, the directory is missing. Each time Lost() reports it and no exception reaches the
// caller; where an earlier state exists, it stays unchanged.
TEST(StateFile, LostStateKeepsTheEarlierFile)
{
    TempDir dir;
    const std::string path = dir.File("state_0");
    const std::string earlier = "[unsatzon_model_v2]\nstate of an earlier run\n";
    const StateWriterFlags all{true, true, true, true, true, true};
    {
        SCOPED_TRACE("the temporary file cannot be created");
        CapturedLog log;
        WriteFile(path, earlier);
        // A non-empty directory in its place: it can be neither removed nor opened as a file.
        std::filesystem::create_directories(path + ".partial/sub");
        StateFileAssembly a(&log.Log(), path, all);
        WriteAll(a);
        EXPECT_TRUE(a.Lost());
        EXPECT_EQ(ReadFile(path), earlier);
        EXPECT_TRUE(Logged(log, "storage content file " + path)) << log.Console();
        // The directory has to go before the next block, which uses the same path and needs to
        // create its temporary file there.
        std::filesystem::remove_all(path + ".partial");
    }
    {
        SCOPED_TRACE("a writer fails");
        CapturedLog log;
        WriteFile(path, earlier);
        {
            // The first section is written successfully before the second fails, so the temporary
            // file already holds part of a state. Such a part must not replace the earlier file.
            StateFileAssembly a(&log.Log(), path, all);
            bool snowRan = false;
            a.Write(StateWriter::ChannelRouting, [](std::FILE* f) { std::fputs("[r]\n", f); });
            // Write catches the thrown code itself and marks the state as lost. The calls after it
            // can then be made as usual, but the snow writer is not run although its flag is on,
            // and Finish does not rename.
            a.Write(StateWriter::SoilModel, [](std::FILE*) { throw errc::WriteFailed; });
            a.Write(StateWriter::Snow, [&](std::FILE*) { snowRan = true; });
            a.Finish();
            EXPECT_TRUE(a.Lost());
            EXPECT_FALSE(snowRan);
        }
        EXPECT_EQ(ReadFile(path), earlier);
        // A failed assembly cleans up after itself: the partly written temporary file is removed.
        EXPECT_FALSE(std::filesystem::exists(path + ".partial"));
    }
    {
        SCOPED_TRACE("the directory does not exist");
        CapturedLog log;
        StateFileAssembly a(&log.Log(), dir.File("no/such/dir/state_0"), all);
        WriteAll(a);
        EXPECT_TRUE(a.Lost());
        EXPECT_TRUE(Logged(log, "error opening (")) << log.Console();
    }
}

// The record of the run that wrote a state: written last by the assembly, read back; the set of
// files a restart reads is exactly that run's, whatever else lies in the folder.
TEST(StateFile, RecordAndTheSetOfFiles)
{
    TempDir dir;
    const auto file = [&](int p) { return dir.File("state_" + std::to_string(p)); };
    // Lays the file that process p of a run of the given number of processes would leave, with the
    // last step on the given day of September 2001 at 24:00. The day serves to tell runs apart:
    // write(0, 2, 5) and write(1, 2, 4) agree in the number of processes but come from different
    // runs.
    const auto write = [&](int p, int processes, std::int64_t day)
    {
        StateFileRecord r;
        r.processes = processes;
        r.process = p;
        const std::int64_t date[5] = {2001, 9, day, 24, 0};
        std::copy(date, date + 5, r.lastStep);
        CapturedLog log;
        // Only the soil model is active and writes, so the file consists of one section header and
        // the record r.
        StateFileAssembly a(&log.Log(), file(p), {false, false, true, true, false, false}, r);
        a.Write(StateWriter::SoilModel,
                [](std::FILE* f) { std::fputs("[unsatzon_model_v2]\n", f); });
        a.Finish();
        // ASSERT_FALSE returns from the function it stands in, which must return void; here that
        // is the lambda. A failure ends this call but not the test around it.
        ASSERT_FALSE(a.Lost()) << log.Console();
    };
    const auto clear = [&]
    {
        // Process 3 is the highest number for which a case lays a file, so this loop removes
        // whatever the cases can leave.
        for (int p = 0; p < 4; ++p)
            std::filesystem::remove(file(p));
    };
    {
        SCOPED_TRACE("written and read back");
        write(1, 3, 5);
        EXPECT_EQ(ReadFile(file(1)),
                  "[unsatzon_model_v2]\n[state_file]\n3 (processes of the run that wrote the "
                  "state, one file each)\n1 (process that wrote this file)\n2001 9 5 24 0 "
                  "(year month day hour minute of the last step)\n");
        CapturedLog log;
        StateFileRecord r;
        ASSERT_TRUE(ReadStateFileRecord(&log.Log(), file(1), r));
        EXPECT_EQ(r.processes, 3);
        EXPECT_EQ(r.process, 1);
        EXPECT_EQ(r.lastStep[2], 5);
        // A missing file is an ordinary answer, false, and not an error. A record that is there
        // but cannot be read is treated differently: the cases below expect the code StateFileSet
        // for it.
        EXPECT_FALSE(ReadStateFileRecord(&log.Log(), file(2), r)) << "no such file";
        clear();
    }
    struct Case
    {
        const char* name;
        std::function<void()> lay;
        int processes;    // of the run that reads
        int code;         // 0: the set is found
        int writtenBy;    // of the set found
        bool recorded;    // whether the files record it
        const char* text; // logged
    };
    // The record of process 0 decides how many files belong to the set; the number of processes
    // that read is used only when file 0 has no record or does not exist. Three readers of a state
    // of two thus get writtenBy 2 and two paths, while two readers of a file without a record get
    // writtenBy 2 and recorded false.
    const Case cases[] = {
        {"one process, a stale file of another run of two beside it",
         [&]
         {
             // File 0 records a run of one process, so the set is complete with it alone. File 1
             // is then merely named in the log as not read, instead of being taken for a second
             // part of the state.
             write(0, 1, 5);
             write(1, 2, 4);
         },
         1, 0, 1, true, "state_1 is not read: it is no file of the state of 1 process(es)"},
        {"two processes read by three",
         [&]
         {
             write(0, 2, 5);
             write(1, 2, 5);
         },
         3, 0, 2, true, ""},
        {"three read by two, a file beyond them",
         [&]
         {
             // Files 0 to 2 agree on three processes and the same day, so all three are read
             // although only two processes ask for them. File 3 lies beyond the set and is
             // reported, not refused.
             write(0, 3, 5);
             write(1, 3, 5);
             write(2, 3, 5);
             write(3, 4, 5);
         },
         2, 0, 3, true, "state_3 is not read: it is no file of the state of 3 process(es)"},
        {"an older file without the record: read as the own processes' files",
         [&] { WriteFile(file(0), "[unsatzon_model_v2]\n"); }, 2, 0, 2, false,
         "holds no [state_file] section (a file of an older version)"},
        {"no file at all: the readers say what is missing", [] {}, 1, 0, 1, false, ""},
        {"the file of process 1 missing", [&] { write(0, 2, 5); }, 1, errc::StateFileSet, 0, false,
         "lacks the file of process 1: "},
        {"the file of process 1 of another run",
         [&]
         {
             // Both files record two processes, but file 0 ends on day 5 and file 1 on day 4.
             // Equal numbers are not enough: the last step must agree too, and the message gives
             // the date of file 0 as the expected one.
             write(0, 2, 5);
             write(1, 2, 4);
         },
         2, errc::StateFileSet, 0, false,
         "state_1 is no file of the state of 2 process(es) written at 2001-09-05 24:00"},
        {"the file of process 1 without a record",
         [&]
         {
             // A file without a record is accepted as process 0's, where it marks an older state,
             // but not here: file 0 records a run of two, and a file that does not say where it
             // comes from cannot be shown to belong to it.
             write(0, 2, 5);
             WriteFile(file(1), "[unsatzon_model_v2]\n");
         },
         2, errc::StateFileSet, 0, false, "records no section [state_file]"},
        {"a record that cannot be read",
         [&] { WriteFile(file(0), "[state_file]\n2 (processes)\nzero (process)\n"); }, 1,
         errc::StateFileSet, 0, false, "the section [state_file] of the storage content file "},
        {"a record that ends early", [&] { WriteFile(file(0), "[state_file]\n2 (processes)\n"); },
         1, errc::StateFileSet, 0, false, "the section ends before the process"},
        {"process 0 of no processes",
         [&] { WriteFile(file(0), "[state_file]\n0 (p)\n0 (p)\n2001 9 5 24 0 (d)\n"); }, 1,
         errc::StateFileSet, 0, false, "is no process of such a run"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The folder is emptied before each case, as a file left by the one before would join the
        // set. Building the table has only stored the lay functions; the files appear when lay is
        // called here.
        clear();
        c.lay();
        CapturedLog log;
        if (c.code != 0)
        {
            EXPECT_CODE(c.code,
                        FindStateFileSet(&log.Log(), dir.Path() + "/", "state", c.processes));
        }
        else
        {
            const StateFileSet set =
                FindStateFileSet(&log.Log(), dir.Path() + "/", "state", c.processes);
            EXPECT_EQ(set.writtenBy, c.writtenBy);
            EXPECT_EQ(set.recorded, c.recorded);
            // Has to stop the test on a mismatch, because the loop below uses the paths up to
            // writtenBy. The position in the list is the process number, so the order is checked
            // as well.
            ASSERT_EQ(set.paths.size(), static_cast<std::size_t>(c.writtenBy));
            for (int p = 0; p < c.writtenBy; ++p)
                EXPECT_EQ(set.paths[static_cast<std::size_t>(p)], file(p));
        }
        EXPECT_TRUE(Logged(log, c.text)) << log.Console();
    }
    clear();
}

TEST(StateFile, NonFiniteValueNamesTheFileAndTheLine)
{
    TempDir dir;
    const std::string path = dir.File("state_0");
    WriteFile(path, "[unsatzon_model_v2]\n2 (number of subasins)\n1 nan 3\n");
    StateFileHandle f(std::fopen(path.c_str(), "rt"));
    ASSERT_TRUE(f);
    double v[3] = {0, 0, 0};
    int n = 0;
    ASSERT_TRUE(FindStateSection(f.get(), kSoilStateSection));
    // Reads the count and skips the remark behind it. The suppressed "%*" conversion does not
    // count, so the result is 1. The newline stays unread and is skipped as white space by the
    // next "%lf".
    ASSERT_EQ(std::fscanf(f.get(), "%d%*[^\n]", &n), 1);
    // fscanf accepts "nan" as a number and reports two successful conversions, so its result alone
    // does not reveal the bad value; a reader has to test the value itself.
    ASSERT_EQ(std::fscanf(f.get(), "%lf %lf", &v[0], &v[1]), 2);
    EXPECT_TRUE(std::isnan(v[1]));
    CapturedLog log;
    EXPECT_CODE(errc::StateValueNotFinite,
                FailNonFiniteState(&log.Log(), path, f.get(), "a zone record"));
    EXPECT_TRUE(Logged(log, "a zone record is not a finite number in line 3 of the storage "
                            "content file " +
                                path))
        << log.Console();
}

// The start of a restart in the log: the files read and their recorded last step, and a WARNING
// naming both dates when the run does not start with the step after it (hour 24 is the next
// day's 00:00; a step of a day; across a month and a year).
TEST(StateFile, StartOfARestartInTheLog)
{
    // The console of the other processes stays silent: what is absent is seen on the first.
    if (!FirstProcess())
        GTEST_SKIP() << "the first process's console";
    // The set is filled by hand, since the report needs only its fields and no files on disk.
    StateFileSet set;
    set.paths = {"out/state_0", "out/state_1"};
    set.writtenBy = 2;
    set.recorded = true;
    struct Case
    {
        const char* name;
        std::int64_t last[5];  // the recorded last step
        std::int64_t first[5]; // the run's first step
        double stepMinutes;
        bool warns;
    };
    // The expected first step is the last step plus the step length. For "the next day",
    // 2001-02-28 24:00 is 03-01 00:00; 1440 minutes later is 03-02 00:00, which is written 03-01
    // 24:00 and gives no warning. For "one hour skipped", 09-05 24:00 plus 60 minutes is 09-06
    // 01:00, but the run starts at 02:00. Starting too early warns just as starting too late does.
    const Case cases[] = {
        {"the next hour", {2001, 9, 5, 24, 0}, {2001, 9, 6, 1, 0}, 60, false},
        {"the next day", {2001, 2, 28, 24, 0}, {2001, 3, 1, 24, 0}, 1440, false},
        {"across the year", {2001, 12, 31, 23, 0}, {2001, 12, 31, 24, 0}, 60, false},
        {"in daylight", {2001, 2, 20, 12, 0}, {2001, 2, 20, 13, 0}, 60, false},
        {"a day later", {2001, 9, 5, 24, 0}, {2001, 9, 7, 1, 0}, 60, true},
        {"the state's own day again", {2001, 9, 5, 24, 0}, {2001, 9, 5, 1, 0}, 60, true},
        {"one hour skipped", {2001, 9, 5, 24, 0}, {2001, 9, 6, 2, 0}, 60, true},
        {"a month earlier", {2001, 9, 5, 24, 0}, {2001, 8, 1, 1, 0}, 60, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::copy(c.last, c.last + 5, set.lastStep);
        CapturedLog log;
        ReportStateStart(&log.Log(), set, c.first, c.stepMinutes);
        char last[40], first[40];
        // Builds the date as the log shows it, with hour 24 kept as recorded and not turned into
        // the next day. The casts are needed because std::int64_t is not long long on every
        // platform, while "%lld" demands that type.
        std::snprintf(last, sizeof last, "%lld-%02lld-%02lld %02lld:%02lld",
                      static_cast<long long>(c.last[0]), static_cast<long long>(c.last[1]),
                      static_cast<long long>(c.last[2]), static_cast<long long>(c.last[3]),
                      static_cast<long long>(c.last[4]));
        std::snprintf(first, sizeof first, "%lld-%02lld-%02lld %02lld:%02lld",
                      static_cast<long long>(c.first[0]), static_cast<long long>(c.first[1]),
                      static_cast<long long>(c.first[2]), static_cast<long long>(c.first[3]),
                      static_cast<long long>(c.first[4]));
        EXPECT_TRUE(Logged(log, std::string("INFORMATION: the run continues from the state files "
                                            "out/state_0, out/state_1 (2 process(es); last step ") +
                                    last + ")"))
            << log.Console();
        // The console shows a WARNING entry's text without its level.
        EXPECT_EQ(Logged(log, std::string("the run's first step is ") + first +
                                  ", but the state it continues from (out/state_0) was written "
                                  "at its last step " +
                                  last),
                  c.warns)
            << log.Console();
    }
    // A state of an older version records no last step: named, nothing compared.
    set.recorded = false;
    CapturedLog log;
    const std::int64_t first[5] = {2001, 1, 1, 1, 0};
    ReportStateStart(&log.Log(), set, first, 60);
    EXPECT_TRUE(Logged(log, "(2 process(es); no recorded last step: a file of an older version)"))
        << log.Console();
    EXPECT_FALSE(Logged(log, "first step is")) << log.Console();
}

// A value outside its range, beyond the rounding the bound allows, names the file, the line and
// the value.
TEST(StateFile, ValueOutsideItsRangeNamesTheFileTheLineAndTheValue)
{
    TempDir dir;
    const std::string path = dir.File("state_0");
    WriteFile(path, "[x]\n-3.8 (QIi)\n");
    StateFileHandle f(std::fopen(path.c_str(), "rt"));
    ASSERT_TRUE(f);
    ASSERT_TRUE(FindStateSection(f.get(), "[x]"));
    double v = 0;
    ASSERT_EQ(std::fscanf(f.get(), "%lf", &v), 1);
    CapturedLog log;
    EXPECT_CODE(errc::StateValueOutOfRange,
                CheckStateRange(&log.Log(), path, f.get(), "the storage", v, 0.0, HUGE_VAL));
    // The value is printed with 17 significant digits, so the double nearest to -3.8 appears as
    // -3.7999999999999998. This identifies the stored value exactly, not just its rounded form.
    EXPECT_TRUE(Logged(log, "the storage = -3.7999999999999998 is below 0 (line 2 of the storage "
                            "content file " +
                                path + "): a state value outside its physical range"))
        << log.Console();
    struct Case
    {
        double value, lowest, highest;
        bool within;
    };
    // The slack at a bound grows with its size. At 2.5e6 an excess of 1e-4 passes, a relative
    // 4e-11, whereas -1e-8 at the bound 0 is already refused. At 0.45 an excess of 4e-10 counts as
    // rounding and 0.01 does not.
    const Case cases[] = {{-1e-12, 0, HUGE_VAL, true},      {-1e-8, 0, HUGE_VAL, false},
                          {0.45 + 4e-10, 0.05, 0.45, true}, {0.46, 0.05, 0.45, false},
                          {0.04, 0.05, 0.45, false},        {1e300, 0, 2.5e6, false},
                          {2.5e6 + 1e-4, 0, 2.5e6, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(WithinStateRange(c.value, c.lowest, c.highest), c.within);
    }
}

// The per-cell rows of a state section (the evapotranspiration's, the canopy's): a row's number
// and columns are checked as read, whole numbers within the grid, before they become indices (a
// damaged 1e300 has no int).
TEST(StateFile, CellRowsCheckedBeforeTheyBecomeIndices)
{
    TempDir dir;
    struct Case
    {
        const char* name;
        const char* text;
        bool read;
    };
    // A row is its number, its first and last column, then the values of these columns. In the
    // valid row "2 2 3 1.5 2.5" the columns 2 to 3 take one value each. The others are damaged in
    // one of the three leading numbers, which are read as doubles so that 1e300 or 1.5 can be
    // recognised and refused.
    const Case cases[] = {
        {"row 2, columns 2 to 3", "2 2 3 1.5 2.5\n", true},
        {"a row beyond any integer", "1e300 2 3 1.5 2.5\n", false},
        {"a row of a fraction", "1.5 2 3 1.5 2.5\n", false},
        {"columns reversed", "2 3 2 1.5 2.5\n", false},
        {"a column beyond the grid", "2 2 9 1.5 2.5\n", false},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        const std::string path = dir.File("cells_" + std::to_string(&k - cases) + "_" +
                                          std::to_string(transport::Rank()));
        WriteFile(path, k.text);
        CapturedLog log;
        StateFileHandle file(std::fopen(path.c_str(), "rt"));
        ASSERT_TRUE(file);
        // Wrapped in a lambda so that the refused and the valid cases share one call. It reads on
        // from the stream's position, so it can be used once per opened file.
        const auto read = [&]
        { return ReadStateCellRows(&log.Log(), path, file.get(), "[x]", 1, 1, 4, 5, "a value"); };
        if (!k.read)
        {
            EXPECT_CODE(errc::StateContentMismatch, read());
            continue;
        }
        const std::vector<StateCellRow> rows = read();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].r, 2);
        EXPECT_EQ(rows[0].first, 2);
        EXPECT_EQ(rows[0].values, (std::vector<double>{1.5, 2.5}));
    }
}

// The cell rows are written as printf's " %.17g" writes them (the reader and older files rely on
// the characters, not only on the values): every kind of double, the other process's cells as
// nodata, a row without cells left out; whole numbers on both sides of 10^15.
TEST(StateFile, CellRowsWrittenAsPrintfWritesThem)
{
    TempDir dir;
    // The values lie around the places where "%.17g" changes its form: it uses an exponent from
    // 10^17 on and below 10^-4, so 1e16 is written out and 1e-5 is not. 9007199254740993 is 2^53 +
    // 1, which no double holds; it is stored as 9007199254740992. 5e-324 is the smallest subnormal
    // and 2.2250738585072014e-308 the smallest normal number.
    const double values[] = {0.1,
                             -0.0,
                             1.0 / 3.0,
                             -2.5e-7,
                             123456789012345678.0,
                             1e16,
                             9007199254740993.0,
                             5e-324,
                             2.2250738585072014e-308,
                             -1.7976931348623157e308,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(),
                             -std::numeric_limits<double>::quiet_NaN(),
                             100,
                             24,
                             -3,
                             0,
                             999999999999999,
                             1e15,
                             1e-5,
                             0.00012345678901234567,
                             -9999};
    const int n = static_cast<int>(std::size(values));
    // Row 1 holds every value as the first of two per cell (the second: its negative); row 2
    // has no cells; row 3 holds two cells of another process (column 2 own).
    const RowExtent extents[] = {{1, 0}, {1, n}, {1, 0}, {1, 3}};
    const auto own = [](int r, int c) { return r != 3 || c == 2; };
    const auto value = [&](int r, int c, int k)
    {
        const double v = r == 1 ? values[c - 1] : 0.75 * c;
        return k == 0 ? v : -v;
    };
    // The expected text is made with snprintf itself, independently of the writer. Row 3 becomes
    // "3 1 3 -9999 -9999 1.5 -1.5 -9999 -9999": two values per cell, of which only column 2 is
    // own, with 0.75 * 2 and its negative.
    std::string expected;
    char text[64];
    for (int r = 1; r <= 3; ++r)
    {
        if (r == 2)
            continue;
        std::snprintf(text, sizeof text, "%d %d %d", r, extents[r].first, extents[r].last);
        expected += text;
        for (int c = extents[r].first; c <= extents[r].last; ++c)
            for (int k = 0; k < 2; ++k)
            {
                std::snprintf(text, sizeof text, " %.17g", own(r, c) ? value(r, c, k) : -9999.0);
                expected += text;
            }
        expected += '\n';
    }
    const std::string path = dir.File("rows_" + std::to_string(transport::Rank()));
    {
        // The handle lives in a scope of its own so that the file is closed, and its buffered text
        // written out, before it is read back below.
        StateFileHandle file(std::fopen(path.c_str(), "wt"));
        ASSERT_TRUE(file);
        WriteStateCellRows(file.get(), extents, 1, 3, 2, -9999, own, value);
    }
    EXPECT_EQ(ReadFile(path), expected);
}

// The cell rows carry every value as printf's "%.17g" writes it: the bits of random doubles over
// every exponent, subnormals, signed zeros, the infinities, not-a-number, whole numbers and the
// shortest decimals, a cell of another process as nodata.
TEST(StateFile, CellRowsOfRandomBitsWrittenAsPrintfWritesThem)
{
    TempDir dir;
    std::vector<double> values = {0.0,
                                  -0.0,
                                  1.0,
                                  -9999.0,
                                  0.1,
                                  1e16,
                                  123456789012345678.0,
                                  1e-5,
                                  0.0001,
                                  1e17,
                                  9.9999999999999995e-7,
                                  std::numeric_limits<double>::denorm_min(),
                                  std::numeric_limits<double>::min(),
                                  std::numeric_limits<double>::max(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN()};
    // A fixed seed gives the same sequence in each run, so a failure can be repeated.
    std::mt19937_64 bits(115);
    while (values.size() < 20000)
    {
        const std::uint64_t b = bits();
        double v;
        // Copies the 64 bits into a double unchanged. A conversion would yield only whole numbers,
        // and reading the integer through a double pointer is undefined behaviour.
        std::memcpy(&v, &b, sizeof v);
        values.push_back(v);
    }
    const int perCell = 4, columns = 5;
    // 20000 values at 4 per cell and 5 columns give exactly 1000 rows, with nothing left over. Row
    // 1 takes the first 20 values and so holds all the fixed ones.
    const int rows = static_cast<int>(values.size()) / (perCell * columns);
    std::vector<RowExtent> extents(static_cast<std::size_t>(rows) + 2, RowExtent{1, columns});
    // The values keep their places in the list: entries 20 to 39 belong to row 2 and are simply
    // not written, and row 3 still starts at entry 40. The expected text below leaves out the same
    // row.
    extents[2] = RowExtent{1, 0}; // a row without cells
    const std::string path = dir.File("printed_" + std::to_string(transport::Rank()));
    {
        StateFileHandle file(std::fopen(path.c_str(), "wt"));
        ASSERT_TRUE(file);
        WriteStateCellRows(
            file.get(), extents.data(), 1, rows, perCell, -9999.0,
            [](int r, int c) { return !(r == 3 && c == 2); },
            [&](int r, int c, int k) {
                // The list is laid out by row, column and place in the cell. Row 1000, column 5,
                // place 3 gives (999 * 5 + 4) * 4 + 3 = 19999, the last entry.
                return values[static_cast<std::size_t>(((r - 1) * columns + c - 1) * perCell + k)];
            });
    }
    std::string expected;
    char text[64];
    for (int r = 1; r <= rows; ++r)
    {
        if (r == 2)
            continue;
        std::snprintf(text, sizeof text, "%d %d %d", r, 1, columns);
        expected += text;
        for (int c = 1; c <= columns; ++c)
            for (int k = 0; k < perCell; ++k)
            {
                // Repeats the ownership rule given to the writer: column 2 of row 3 belongs to
                // another process, so its four places all hold nodata, whatever the list has
                // there. The two conditions have to be changed together.
                const double v = r == 3 && c == 2 ? -9999.0
                                                  : values[static_cast<std::size_t>(
                                                        ((r - 1) * columns + c - 1) * perCell + k)];
                std::snprintf(text, sizeof text, " %.17g", v);
                expected += text;
            }
        expected += '\n';
    }
    EXPECT_EQ(ReadFile(path), expected);
}
