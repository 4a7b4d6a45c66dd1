// The list of what a state holds: the checksum of a file's bytes (the published FNV-1a test
// values), the names relative to the state file's folder, and a list read back from a state file
// whole or, damaged, refused naming its line.

#include "core/errors.h"
#include "core/gridio/statelist.h"
#include "tests/support/test_support.h"

#include <cstdio>
#include <string>
#include <vector>

namespace
{
TEST(StateList, ChecksumIsFnv1aOfTheBytes)
{
    // Fowler, Noll and Vo's test values of FNV-1a, 64 bits.
    struct Case
    {
        const char* bytes;
        std::uint64_t checksum;
    };
    const Case cases[] = {
        {"", 0xcbf29ce484222325ULL},
        {"a", 0xaf63dc4c8601ec8cULL},
        {"foobar", 0x85944171f73967e8ULL},
    };
    TempDir dir;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.bytes);
        WriteFile(dir.File("grid"), c.bytes);
        long long bytes = -1;
        std::uint64_t checksum = 0;
        ASSERT_TRUE(statelist::Measure(dir.File("grid"), bytes, checksum));
        EXPECT_EQ(bytes, static_cast<long long>(std::string(c.bytes).size()));
        EXPECT_EQ(checksum, c.checksum);
    }
    long long bytes = -1;
    std::uint64_t checksum = 0;
    EXPECT_FALSE(statelist::Measure(dir.File("missing"), bytes, checksum));
}

TEST(StateList, NamesFilesFromTheStateFolder)
{
    TempDir dir;
    const std::string out = dir.File("out");
    std::filesystem::create_directory(out);
    EXPECT_EQ(statelist::RelativeName(dir.Path(), out + "/../theta"), "theta");
    EXPECT_EQ(statelist::RelativeName(out + "/..", dir.File("theta")), "theta");
    EXPECT_EQ(statelist::RelativeName(dir.Path(), out + "/gwhead"), "out/gwhead");
    EXPECT_EQ(statelist::RelativeName(out, dir.File("albedo.grd")), "../albedo.grd");
    // Names relative to the working folder, of files that are not there (yet, or any more).
    const WorkingDirectory here(dir.Path());
    EXPECT_EQ(statelist::RelativeName("", "sb05"), "sb05");
    EXPECT_EQ(statelist::RelativeName("out/..", "out/../missing/x.grd"), "missing/x.grd");
}

// A state file with a list: the record's sections around it, one entry with a blank in its file
// name.
std::string StateText(const std::string& listLines)
{
    return "[unsatzon_model_v2]\n1 2 3\n[open_sums]\n0\n" + listLines +
           "[state_file]\n1 (processes of the run that wrote the state, one file each)\n";
}

const char* const kList = "[state_list]\n"
                          "2 (sections of this file)\n"
                          "unsatzon_model_v2\n"
                          "open_sums\n"
                          "1 (grids and stacks)\n"
                          "19296 00f0a0b0c0d0e0f1\ttheta\tstates/the theta\n";

TEST(StateList, ReadsTheListItWrites)
{
    TempDir dir;
    const std::string path = dir.File("soil_state_0");
    WriteFile(path, StateText(kList));
    CapturedLog log;
    const statelist::Contents c = statelist::ReadSection(&log.Log(), path);
    ASSERT_TRUE(c.present);
    EXPECT_EQ(c.line, 5);
    EXPECT_EQ(c.sections, (std::vector<std::string>{"[unsatzon_model_v2]", "[open_sums]"}));
    ASSERT_EQ(c.entries.size(), 1u);
    EXPECT_EQ(c.entries[0].bytes, 19296);
    EXPECT_EQ(c.entries[0].checksum, 0x00f0a0b0c0d0e0f1ULL);
    EXPECT_EQ(c.entries[0].identifier, "theta");
    EXPECT_EQ(c.entries[0].file, "states/the theta");
    // The sections a file holds, the list's own and the record's among them.
    EXPECT_EQ(statelist::SectionsOf(path),
              (std::vector<std::string>{"[unsatzon_model_v2]", "[open_sums]", "[state_list]",
                                        "[state_file]"}));

    // What WriteSection writes reads back the same.
    std::FILE* f = std::fopen(dir.File("written").c_str(), "w");
    ASSERT_NE(f, nullptr);
    statelist::WriteSection(f, c.sections, c.entries);
    std::fclose(f);
    const statelist::Contents again = statelist::ReadSection(&log.Log(), dir.File("written"));
    EXPECT_EQ(again.sections, c.sections);
    ASSERT_EQ(again.entries.size(), 1u);
    EXPECT_EQ(again.entries[0].checksum, c.entries[0].checksum);
    EXPECT_EQ(again.entries[0].file, c.entries[0].file);

    // A file of an older version holds none.
    WriteFile(path, StateText(""));
    EXPECT_FALSE(statelist::ReadSection(&log.Log(), path).present);
}

TEST(StateList, RefusesADamagedList)
{
    struct Case
    {
        const char* name;
        const char* list;
        const char* where; // the text of the message naming the place
    };
    const Case cases[] = {
        {"no section count", "[state_list]\nsections\n", "the number of sections"},
        {"a section named with its brackets", "[state_list]\n1 (sections)\n[open_sums]\n",
         "a section's name"},
        {"fewer sections than counted", "[state_list]\n2 (sections)\nopen_sums\n",
         "a section's name"},
        {"fewer grids than counted", "[state_list]\n0 (sections)\n2 (grids)\n1 0a\tx\tx\n",
         "a grid's line"},
        {"a checksum that is no number", "[state_list]\n0 (sections)\n1 (grids)\n1 zz\tx\tx\n",
         "a grid's line (bytes, checksum, identifier, file)"},
        {"no file", "[state_list]\n0 (sections)\n1 (grids)\n1 0a\tx\n",
         "a grid's line (bytes, checksum, identifier, file)"},
        {"negative bytes", "[state_list]\n0 (sections)\n1 (grids)\n-1 0a\tx\tx\n",
         "a grid's line (bytes, checksum, identifier, file)"},
    };
    TempDir dir;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Nothing after the list: a list cut short meets the end of the file.
        WriteFile(dir.File("soil_state_0"), std::string("[open_sums]\n0\n") + c.list);
        CapturedLog log;
        EXPECT_CODE(errc::StateContentMismatch,
                    statelist::ReadSection(&log.Log(), dir.File("soil_state_0")));
        // The failure's text on every process (the console shows it on the first only).
        EXPECT_NE(log.Log().LastFatal().find(std::string("reading ") + c.where +
                                             " of section [state_list] in line "),
                  std::string::npos)
            << log.Log().LastFatal();
    }
}
} // namespace
