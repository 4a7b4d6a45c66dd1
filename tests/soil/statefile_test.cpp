// The state file as a whole: name and place, the read-mode table, the soil model's section
// search, and the assembly at model end (writer order, open modes, temporary file and rename).

#include "core/errors.h"
#include "core/log/textutil.h"
#include "soil/statefile.h"
#include "tests/soil/soil_fixture.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

// The state file's name is the base plus "_" and the process rank. Its path puts the directory in
// front, unless the name is absolute or starts with "~/"; such names come back unchanged, the "~"
// unexpanded.
TEST(StateFile, NameAndPlace)
{
    CapturedLog log;
    // The expectation is built from Rank() so that it holds in whichever process runs the test;
    // the next call passes a fixed rank instead.
    EXPECT_EQ(StateFileName("state", transport::Rank()),
              "state_" + std::to_string(transport::Rank()));
    EXPECT_EQ(StateFileName("run/state", 3), "run/state_3");
    struct Case
    {
        const char* name;
        const char* directory;
        const char* path;
    };
    // Directory and name are joined as they stand, so the directory has to bring its own trailing
    // slash, and an empty one leaves the bare name.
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
    // The limit is inclusive: "/a/" adds 3 characters and gives exactly kMaxCompletedPathLength,
    // which passes, while "/ab/" adds 4 and is one too long, which throws. The logged text quotes
    // the name without the directory.
    const std::string longName(kMaxCompletedPathLength - 3, 'n');
    EXPECT_EQ(StateFilePath(&log.Log(), "/a/", longName).size(), kMaxCompletedPathLength);
    EXPECT_CODE(errc::NameTooLong, StateFilePath(&log.Log(), "/ab/", longName));
    EXPECT_TRUE(Logged(log, "name of the storage content file " + longName)) << log.Console();
}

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
    // Modes 1 and 3 differ only in whether the soil model also reads its section. Modes 0 and 4
    // read nothing and differ only in snowKeepsName. Modes 5 and -1 stand for values outside 0 to
    // 4: the soil model reads nothing, but the other sub-models still read their sections.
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
        // One table column serves both routing fields, so the two must agree in each listed mode.
        EXPECT_EQ(p.routingReadsSection, c.others);
        EXPECT_EQ(p.surfaceRoutingReadsSection, c.others);
        EXPECT_EQ(p.snowReadsSection, c.snow);
        EXPECT_EQ(p.snowKeepsName, c.snowKeepsName);
    }
}

namespace
{
// Reads from the current position, not from the start, so the result shows exactly where the
// section search left the stream.
std::string RestOfFile(std::FILE* f)
{
    std::string text;
    // An int, because fgetc returns EOF outside the range of byte values; a char could confuse a
    // byte of 255 with the end of the file.
    int c = 0;
    while ((c = std::fgetc(f)) != EOF)
        text.push_back(static_cast<char>(c));
    return text;
}
} // namespace

TEST(StateFile, SoilSectionSearch)
{
    TempDir dir;
    {
        CapturedLog log;
        const std::string path = dir.File("v2");
        // The header counts although it is indented and followed by other text. The search must
        // stop right after that line, so 3.5 is read next and the older header further down stays
        // unread in the remainder.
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
        // With no v2 header, the search falls back to the older one and reports that through
        // olderForm and an INFORMATION entry. The "\r" before the line end must neither prevent
        // the match nor remain in front of 4.25.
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
        // Sections of other sub-models do not satisfy the search. A readable file without either
        // soil header gives StateSectionMissing, whereas the absent file in the next block gives
        // StateFileOpen.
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
    // The first active sub-model in writer order truncates and the later ones append. With only
    // the soil model active it gets "w" and surface routing "a"; with neither active surface
    // routing gets "w". Snow appends in all four cases.
    const Case cases[] = {
        {"routing and soil", true, true, "a", "a"},
        {"routing only", true, false, "a", "a"},
        {"soil only", false, true, "w", "a"},
        {"neither", false, false, "w", "w"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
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
    // Only the activity flags are set and the output flags keep their defaults. The open mode
    // follows activity alone, while StateWriterWrites also needs the final output switched on.
    f.routingActive = true;
    f.soilActive = true;
    EXPECT_FALSE(StateWriterWrites(W::ChannelRouting, f));
    EXPECT_FALSE(StateWriterWrites(W::SoilModel, f));
}

namespace
{
// Runs the four writers in their order, each writing its section name and one value line.
void WriteAll(StateFileAssembly& a)
{
    // The returned lambda copies the pointer, since the outer parameter no longer exists when
    // Write calls it.
    const auto section = [](const char* name)
    { return [name](std::FILE* f) { std::fprintf(f, "%s\n1.5\n", name); }; };
    a.Write(StateWriter::ChannelRouting, section(kRoutingStateSection));
    a.Write(StateWriter::SoilModel, section(kSoilStateSection));
    a.Write(StateWriter::SurfaceRouting, section(kSurfaceRoutingStateSection));
    a.Write(StateWriter::Snow, section(kSnowStateSection));
    a.Finish();
}
} // namespace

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
    // The flags are positional: routing active, routing output, soil active, soil output, then the
    // two for surface routing and snow. In the third case the soil model's mode is "a" although
    // routing wrote nothing, so the result must hold the soil section alone, without the leftover
    // text planted below.
    const Case cases[] = {
        {"routing creates, the others append",
         {true, true, true, true, true, true},
         "[routing_model_v2]\n1.5\n[unsatzon_model_v2]\n1.5\n[SurfaceRoutingModel]\n1.5\n"
         "[snow_model]\n1.5\n"},
        {"routing off: the soil model creates",
         {false, false, true, true, true, true},
         "[unsatzon_model_v2]\n1.5\n[SurfaceRoutingModel]\n1.5\n[snow_model]\n1.5\n"},
        {"routing active with its final output off",
         {true, false, true, true, false, false},
         "[unsatzon_model_v2]\n1.5\n"},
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
            // The inner block destroys the assembly before the files are examined, so its
            // destructor's effects are covered too.
            StateFileAssembly a(&log.Log(), path, c.flags);
            WriteAll(a);
            EXPECT_FALSE(a.Lost());
        }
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
    StateFileAssembly writer(&log.Log(), path, {true, true, false, false, false, false});
    writer.Write(StateWriter::ChannelRouting,
                 [](std::FILE* f) { std::fputs("[routing_model_v2]\n1.5\n", f); });
    {
        // Created while the writer is unfinished and on the same path, hence with the same
        // temporary name. Neither its Finish nor its destructor may remove or rename that file,
        // and having nothing to write does not count as lost.
        StateFileAssembly other(&log.Log(), path, {false, false, false, false, false, false});
        WriteAll(other);
        EXPECT_FALSE(other.Lost());
    }
    writer.Finish();
    EXPECT_FALSE(writer.Lost()) << log.Console();
    EXPECT_EQ(ReadFile(path), "[routing_model_v2]\n1.5\n");
}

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
        // The blocking directory must go, or the next block could not create its temporary file
        // either.
        std::filesystem::remove_all(path + ".partial");
    }
    {
        SCOPED_TRACE("a writer fails");
        CapturedLog log;
        WriteFile(path, earlier);
        {
            StateFileAssembly a(&log.Log(), path, all);
            bool snowRan = false;
            a.Write(StateWriter::ChannelRouting, [](std::FILE* f) { std::fputs("[r]\n", f); });
            // The routing section is already written when this throws. Write has to absorb the
            // exception, mark the state as lost and skip later writers, so the snow callback never
            // runs.
            a.Write(StateWriter::SoilModel, [](std::FILE*) { throw errc::WriteFailed; });
            a.Write(StateWriter::Snow, [&](std::FILE*) { snowRan = true; });
            a.Finish();
            EXPECT_TRUE(a.Lost());
            EXPECT_FALSE(snowRan);
        }
        // The half-written temporary file is discarded instead of renamed, which leaves the
        // earlier state intact.
        EXPECT_EQ(ReadFile(path), earlier);
        EXPECT_FALSE(std::filesystem::exists(path + ".partial"));
    }
    {
        SCOPED_TRACE("the directory does not exist");
        CapturedLog log;
        // Missing parent directories are not created. The failure shows only in Lost and the log,
        // and WriteAll still runs through to Finish without an exception.
        StateFileAssembly a(&log.Log(), dir.File("no/such/dir/state_0"), all);
        WriteAll(a);
        EXPECT_TRUE(a.Lost());
        EXPECT_TRUE(Logged(log, "error opening (")) << log.Console();
    }
}
