#include "core/model/controlfile.h"

#include "core/errors.h"
#include "core/log/textutil.h"
#include "tests/support/console_text.h"
#include "tests/support/control_file.h"
#include "tests/support/test_support.h"

#include <cstdio>
#include <string>
#include <vector>

// The scanner on its own, as the configuration and the sub-models use it: sections in any order,
// values with comments, the owner's name in the failure entry. The scanning rules themselves are
// covered through modelobject's forwarders (modelobject_test.cpp).
TEST(ControlFileScanner, ReadsSectionsAndValuesOfAFile)
{
    TempDir dir;
    CapturedLog c;
    const std::string path = ControlFileBuilder()
                                 .Section("[snow_model]")
                                 .Line("12   # time step in minutes")
                                 .Line("0.5 0.75 melt factors")
                                 .Section("[soil_model]")
                                 .Line("out/soil.grd  name of the output")
                                 .Line("abc")
                                 .WriteTo(dir.File("control.txt"));
    ControlFileScanner scan(&c.Log(), "soil_model");
    ASSERT_TRUE(scan.Open(path));

    std::string name;
    EXPECT_TRUE(scan.FindSection("[soil_model]", true));
    EXPECT_EQ(scan.ReadValue("%s", &name, "output name "), 1);
    EXPECT_EQ(name, "out/soil.grd");
    EXPECT_EQ(scan.LastLine(), "  name of the output");

    int step = 0;
    double a = 0, b = 0;
    EXPECT_TRUE(scan.FindSection("[snow_model]", true));
    EXPECT_EQ(scan.ReadValue("%d", &step, "time step "), 1);
    EXPECT_EQ(step, 12);
    EXPECT_EQ(scan.ReadValuePair("%lf%lf", &a, &b, "melt factors "), 2);
    EXPECT_EQ(a, 0.5);
    EXPECT_EQ(b, 0.75);
    EXPECT_EQ(scan.LastLine(), " melt factors");
    EXPECT_EQ(c.Console(), "");

    EXPECT_TRUE(scan.FindSection("[soil_model]", true));
    EXPECT_EQ(scan.ReadValue("%s", &name, "output name "), 1);
    EXPECT_CODE(errc::ControlFileEntry, scan.ReadValue("%d", &step, "layer count "));
    EXPECT_EQ(c.Console(),
              ConsoleEntries({"--> In .\n  Next line in Talvo control file: ", "abc",
                              "error in control file, layer count [soil_model] not found! (in "
                              "[soil_model], line 6 \"abc\": the word \"abc\" is not a whole "
                              "number)"}));
}

TEST(ControlFileScanner, OpenCloseAndBorrowedStreams)
{
    TempDir dir;
    CapturedLog c;
    ControlFileScanner scan(&c.Log(), "defaults");
    EXPECT_FALSE(scan.Open(dir.File("missing.txt")));
    EXPECT_EQ(scan.Stream(), nullptr);
    EXPECT_FALSE(scan.FindSection("[a]", false));
    EXPECT_CODE(errc::ControlFileEntry, scan.FindSection("[a]", true));
    EXPECT_EQ(c.Console(), ConsoleEntry("error in control file, [a]; (EOF)not found!"));

    // A stream opened elsewhere stays open when the scanner lets it go.
    const std::string path =
        ControlFileBuilder().Section("[a]").Line("1").Raw("[b]").WriteTo(dir.File("c.txt"));
    std::FILE* f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    {
        ControlFileScanner borrowed(&c.Log(), "defaults", f);
        EXPECT_TRUE(borrowed.FindSection("[a]", false));
        EXPECT_FALSE(borrowed.FindSection("[b]", false)) << "header without a final line break";
    }
    EXPECT_EQ(std::fseek(f, 0, SEEK_SET), 0) << "the borrowed stream is still open";
    std::fclose(f);
}

// Every section asked for is noted, found or not, so that the driver can name the sections of a
// control file that nobody read ("[Spinup]" for "[SpinUp]").
TEST(ControlFileScanner, SectionsLookedUpAndSectionsOfAFile)
{
    TempDir dir;
    const std::string path = ControlFileBuilder()
                                 .Section("[model_time]")
                                 .Line("1")
                                 .Section("[Spinup]")
                                 .Line("0")
                                 .Line("  [indented] header: the first word counts")
                                 .Line("x [no] header")
                                 .Section("[model_time]")
                                 .WriteTo(dir.File("control.txt"));
    EXPECT_EQ(ControlFileScanner::SectionsOf(path),
              (std::vector<std::string>{"[model_time]", "[Spinup]", "[indented]"}));
    EXPECT_TRUE(ControlFileScanner::SectionsOf(dir.File("none.txt")).empty());
    // The header given twice, with both lines; the "[indented]" one counts like any other.
    const ControlFileScanner::RepeatedSection twice =
        ControlFileScanner::FirstRepeatedSection(path);
    EXPECT_EQ(twice.name, "[model_time]");
    EXPECT_EQ(twice.firstLine, 1);
    EXPECT_EQ(twice.secondLine, 7);
    const std::string once = ControlFileBuilder()
                                 .Section("[a]")
                                 .Line("[a]x not the same header")
                                 .Line("# [a] a comment")
                                 .Section("[b]")
                                 .WriteTo(dir.File("once.txt"));
    EXPECT_TRUE(ControlFileScanner::FirstRepeatedSection(once).name.empty());
    EXPECT_TRUE(ControlFileScanner::FirstRepeatedSection(dir.File("none.txt")).name.empty());

    ControlFileScanner::ForgetLookedUpSections();
    ControlFileScanner scan(nullptr, "defaults");
    ASSERT_TRUE(scan.Open(path));
    EXPECT_TRUE(scan.FindSection("[model_time]", false));
    EXPECT_FALSE(scan.FindSection("[SpinUp]", false));
    EXPECT_EQ(ControlFileScanner::LookedUpSections(),
              (std::set<std::string>{"[SpinUp]", "[model_time]"}));
    ControlFileScanner::ForgetLookedUpSections();
    EXPECT_TRUE(ControlFileScanner::LookedUpSections().empty());
}

namespace
{
// The place of an offset as the scanner found it before it read in blocks: character by
// character from the start, every line copied. PlaceOf must give the same for every offset.
ControlFileScanner::Place PlaceByCharacters(std::FILE* stream, long offset)
{
    ControlFileScanner::Place place;
    const long kept = std::ftell(stream);
    std::rewind(stream);
    std::string line;
    long at = 0;
    int c = 0;
    while (c != EOF && at <= offset)
    {
        line.clear();
        ++place.line;
        while ((c = std::getc(stream)) != EOF && c != '\n')
        {
            ++at;
            if (line.size() < ControlFileScanner::kMaxLineLength)
                line.push_back(static_cast<char>(c));
        }
        ++at;
        std::size_t p = 0;
        const std::string first = NextWord(line, p);
        if (!first.empty() && first[0] == '[' && at <= offset)
            place.section = first;
        place.text = line;
    }
    if (!place.text.empty() && place.text.back() == '\r')
        place.text.pop_back();
    std::fseek(stream, kept, SEEK_SET);
    return place;
}
} // namespace

// Line, section and text of every offset (and of offsets before and past the end) against the
// character-by-character reading, in files whose lines end where a block of the reading ends,
// with and without a last line break, with CR line ends, headers after blanks, a "[" that is
// not the first word, and lines longer than the kept length.
TEST(ControlFileScanner, PlaceOfEveryOffsetAsReadCharacterByCharacter)
{
    TempDir dir;
    const std::string longLine(ControlFileScanner::kMaxLineLength + 5, 'x');
    const std::string blanks(ControlFileScanner::kMaxLineLength + 1, ' ');
    std::string big;
    for (int i = 0; big.size() < 3 * 65536; ++i)
        big += (i % 97 == 0 ? "[s" + std::to_string(i) + "]" : "  v " + std::to_string(i)) +
               (i % 5 == 0 ? " # [not a header]\n" : "\n");
    std::string atBlockEnd(65535, 'a');
    atBlockEnd += "\n[b]\n1\n";
    const struct
    {
        const char* name;
        std::string text;
        long step; // offsets looked at: every step-th, and in short files those next to a line end
    } cases[] = {
        {"empty", "", 1},
        {"one line", "[a]", 1},
        {"line breaks", "[a]\n1 2\n\n  [b] x\n3\n", 1},
        {"no last break", "[a]\n1\n[b]", 1},
        {"cr", "[a]\r\n1\r\n[b]\r\n\r\n", 1},
        {"not first word", "x [a]\n[b]c d\n\t[c]\n", 1},
        {"long lines", "[a]\n" + longLine + "\n" + blanks + "[b]\n" + longLine + "[c]\n2\n", 7},
        {"blocks", big, 613},
        {"block end", atBlockEnd, 4099},
    };
    for (const auto& c : cases)
    {
        const std::string path = dir.File(std::string(c.name) + ".txt");
        {
            std::FILE* w = std::fopen(path.c_str(), "wb");
            ASSERT_NE(w, nullptr);
            std::fwrite(c.text.data(), 1, c.text.size(), w);
            std::fclose(w);
        }
        std::FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        const long size = static_cast<long>(c.text.size());
        std::vector<long> offsets = {-2, -1, size - 1, size, size + 1, size + 5};
        for (long o = 0; o < size; o += c.step)
            offsets.push_back(o);
        for (long o = 0; o < size; ++o)
            if (c.text[o] == '\n' && size < 10000)
                for (long d = -1; d <= 1; ++d)
                    offsets.push_back(o + d);
        for (long o = 65530; o < size && o < 65542; ++o) // where the first block ends
            offsets.push_back(o);
        std::fseek(f, 3, SEEK_SET);
        for (const long o : offsets)
        {
            const ControlFileScanner::Place want = PlaceByCharacters(f, o);
            const ControlFileScanner::Place got = ControlFileScanner::PlaceOf(f, o);
            ASSERT_EQ(got.line, want.line) << c.name << ", offset " << o;
            ASSERT_EQ(got.section, want.section) << c.name << ", offset " << o;
            ASSERT_EQ(got.text, want.text) << c.name << ", offset " << o;
            ASSERT_EQ(std::ftell(f), 3) << "the stream's position is kept";
        }
        std::fclose(f);
    }
}
