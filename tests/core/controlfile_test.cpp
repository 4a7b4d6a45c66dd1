#include "core/model/controlfile.h"

#include "core/errors.h"
#include "tests/support/console_text.h"
#include "tests/support/control_file.h"
#include "tests/support/test_support.h"

#include <cstdio>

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
