// The end state put in place as a whole: staged files renamed by Commit wherever they live (a
// sub-folder, an absolute name), a rename that fails (the journal kept, code 64, completed by the
// next start), a staging list cut short, a journal whose files are partly renamed, a missing
// temporary file without the evidence of its final file's size.

#include "core/errors.h"
#include "core/gridio/endstate.h"
#include "core/process/transport.h"
#include "tests/support/test_support.h"

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// Writes text as the end state's file final (under the name the staging gives it).
void Stage(const std::string& final, const std::string& text)
{
    WriteFile(endstate::Target(final), text);
    endstate::Written(final);
}

// The files of folder (and its sub-folders) whose names end in suffix.
std::vector<std::string> Ending(const std::string& folder, const std::string& suffix)
{
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(folder))
    {
        const std::string name = e.path().filename().string();
        if (name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            found.push_back(e.path().string());
    }
    return found;
}

std::vector<std::string> LeftOver(const std::string& folder)
{
    std::vector<std::string> left;
    for (const char* s : {".partial", ".staged", ".journal"})
        for (const std::string& f : Ending(folder, s))
            left.push_back(f);
    return left;
}
} // namespace

// Every process stages its state file in a sub-folder and a grid under an absolute name in
// another folder; the journal's copies go beside both and into the output folder. Commit puts
// every file in place, over the earlier ones, and leaves nothing behind.
TEST(EndState, CommitPutsFilesInPlaceInEveryFolder)
{
    TempDir dir(true);
    CapturedLog c;
    const std::string states = dir.File("states"), grids = dir.File("grids");
    const std::string rank = std::to_string(transport::Rank());
    if (transport::Rank() == 0)
    {
        fs::create_directories(states);
        fs::create_directories(grids);
        WriteFile(states + "/soil_state_0", "earlier");
    }
    transport::Barrier();
    endstate::Begin(&c.Log(), {states, dir.Path()});
    Stage(states + "/soil_state_" + rank, "new " + rank);
    Stage(fs::absolute(grids + "/albedo_" + rank).string(), "grid " + rank);
    EXPECT_TRUE(endstate::Commit(true));
    EXPECT_FALSE(endstate::Staging());
    EXPECT_EQ(ReadFile(states + "/soil_state_" + rank), "new " + rank);
    EXPECT_EQ(ReadFile(grids + "/albedo_" + rank), "grid " + rank);
    transport::Barrier();
    EXPECT_EQ(LeftOver(dir.Path()), std::vector<std::string>());
    transport::Barrier();
}

// A rename that fails (the second target is a folder that is not empty): the run ends with 64,
// the journal is kept beside the state and in the other folders, the first file is new and the
// second still staged. The next start, looking at the output folder only, completes the journal.
TEST(EndState, RenameThatFailsKeepsTheJournalForTheNextStart)
{
    if (transport::Size() > 1)
        GTEST_SKIP() << "the first process fails alone: the others would wait for it";
    TempDir dir;
    CapturedLog c;
    const std::string states = dir.File("states"), out = dir.File("out");
    fs::create_directories(states);
    fs::create_directories(out);
    const std::string a = states + "/a_0", b = out + "/b.grd";
    WriteFile(a, "old a");
    fs::create_directories(b + "/inside");
    endstate::Begin(&c.Log(), {states, out});
    Stage(a, "new a");
    Stage(b, "new b");
    EXPECT_CODE(errc::StateFileLost, endstate::Commit(true));
    endstate::Abandon(); // as the driver does on a failure: the journal's files stay
    EXPECT_NE(c.Console().find("cannot be renamed onto " + fs::absolute(b).string()),
              std::string::npos)
        << c.Console();
    EXPECT_EQ(ReadFile(a), "new a");
    EXPECT_EQ(ReadFile(b + ".partial"), "new b");
    EXPECT_TRUE(fs::exists(states + "/end_state.journal"));
    EXPECT_TRUE(fs::exists(out + "/end_state.journal"));

    fs::remove_all(b);
    CapturedLog next;
    EXPECT_TRUE(endstate::Recover(&next.Log(), {out}));
    EXPECT_EQ(ReadFile(b), "new b");
    EXPECT_EQ(ReadFile(a), "new a");
    EXPECT_NE(next.Console().find("the remaining 1 of its 2 files are renamed into place now"),
              std::string::npos)
        << next.Console();
    EXPECT_EQ(LeftOver(dir.Path()), std::vector<std::string>());
}

// Journals written by a run killed while renaming, checked file by file at the next start: a
// temporary file that is gone counts as renamed only when its final file has the size noted.
TEST(EndState, JournalPartlyRenamed)
{
    if (transport::Size() > 1)
        GTEST_SKIP() << "the first process fails alone: the others would wait for it";
    struct Case
    {
        const char* name;
        const char* finalOfFirst; // the first file's final name holds this ("": missing)
        bool completes;
    };
    const Case cases[] = {
        {"the first renamed before (5 bytes, as noted)", "new a", true},
        {"the first lost: its final file has other bytes", "old", false},
        {"the first lost: neither file is there", "", false},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        TempDir dir;
        CapturedLog c;
        const std::string a = dir.File("a"), b = dir.File("sub/b");
        fs::create_directories(dir.File("sub"));
        if (*k.finalOfFirst)
            WriteFile(a, k.finalOfFirst);
        WriteFile(b, "old b");
        WriteFile(b + ".partial", "new b!");
        const std::string journal = dir.File("end_state.journal");
        WriteFile(journal, "talvo end state journal\ncopy\t" + journal + "\nhome\t" + dir.Path() +
                               "\n" + a + ".partial\t" + a + "\t5\n" + b + ".partial\t" + b +
                               "\t6\nend\n");
        WriteFile(dir.File("end_state_0.staged"), a + ".partial\t" + a + "\n");
        if (k.completes)
        {
            EXPECT_TRUE(endstate::Recover(&c.Log(), {dir.Path()}));
            EXPECT_EQ(ReadFile(b), "new b!");
            EXPECT_EQ(LeftOver(dir.Path()), std::vector<std::string>());
        }
        else
        {
            EXPECT_CODE(errc::StateFileLost, endstate::Recover(&c.Log(), {dir.Path()}));
            EXPECT_NE(c.Console().find("a file of the end state is lost"), std::string::npos)
                << c.Console();
            EXPECT_TRUE(fs::exists(journal));
            EXPECT_EQ(ReadFile(b), "old b");
        }
    }
}

// A staging list cut short by a kill (its last line without its line break names a file that
// was never created): the start removes the temporary files of its whole lines and the list,
// and the earlier state stays; the folder named twice (in two spellings) is looked at once.
TEST(EndState, ListCutShortWithoutJournal)
{
    if (transport::Size() > 1)
        GTEST_SKIP() << "the test's folder is this process's";
    TempDir dir;
    CapturedLog c;
    const std::string a = dir.File("a"), b = dir.File("b");
    WriteFile(a, "earlier a");
    WriteFile(a + ".partial", "half of a new");
    WriteFile(dir.File("end_state_1.staged"), a + ".partial\t" + a + "\n" + b + ".par");
    EXPECT_FALSE(endstate::Recover(&c.Log(), {dir.Path(), dir.Path() + "/."}));
    EXPECT_EQ(ReadFile(a), "earlier a");
    EXPECT_FALSE(fs::exists(b));
    EXPECT_EQ(LeftOver(dir.Path()), std::vector<std::string>());
    EXPECT_NE(c.Console().find("its 1 temporary file(s) (" + a + ".partial) are removed"),
              std::string::npos)
        << c.Console();
}
