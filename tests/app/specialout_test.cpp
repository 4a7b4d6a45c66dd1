// Special output: the section grammar, the file header and lines, point geometry and its
// failures, sums over sub-steps, the buffer capacity and the flush failures.

#include "app/specialout.h"
#include "app/specialout_parse.h"
#include "core/errors.h"
#include "tests/app/point_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace
{
std::vector<std::string> Section(const std::vector<std::string>& rest)
{
    std::vector<std::string> lines = {"1", "60"};
    lines.insert(lines.end(), rest.begin(), rest.end());
    return lines;
}

// Returns the text from line number from, counted from 1, to the end of the file. Each pass moves
// p behind one more line end: from = 4 skips three lines, the length of the header that every
// output file here carries. The file must hold at least from - 1 line ends.
std::string Lines(const std::string& path, int from)
{
    std::string text = ReadFile(path), out;
    std::size_t p = 0;
    for (int i = 1; i < from; ++i)
        p = text.find('\n', p) + 1;
    return text.substr(p);
}

// One file "big.txt" of 2000 points, all at one cell, of the grid "t": each line holds 2000
// values, so the buffer holds few lines.
std::vector<std::string> BigFileSection()
{
    // All points share one cell because only the number of values matters: 2000 values of 8 bytes
    // and 40 bytes more make 16040 bytes for each line in the buffer.
    std::string xs, ys;
    for (int i = 0; i < 2000; ++i)
    {
        xs += " 1150";
        ys += " 2150";
    }
    return Section({"numfiles = 1;", "file { filename = big.txt; header = h;",
                    "entity { ID = t; Symbol = T; Xcoords =" + xs + "; Ycoords =" + ys + "; }",
                    "}"});
}
} // namespace

// These calls test the readers alone, without a control file. The readers accept more than the
// constructor of SpecialOutputClass does: "numfiles = abc" is read as 0 here, while the
// constructor refuses it.
TEST(SpecialOutputGrammar, ItemsGroupsAndTheirQuirks)
{
    // Scalars take the first occurrence, lists the last; keys match inside longer words.
    std::string word = "unset";
    // A text value ends at the first blank, so "b" is dropped.
    EXPECT_TRUE(ParseKeyValue(" Symbol = a b; ", "Symbol", word));
    EXPECT_EQ(word, "a");
    std::vector<double> xs;
    // Comma, blank and tab separate values and the semicolon ends the item, so 4 is not read. The
    // result is the number of values.
    EXPECT_EQ(ParseKeyValue("Xcoords = 1,2 \t3;4", "Xcoords", xs), 3);
    EXPECT_EQ(xs, (std::vector<double>{1, 2, 3}));
    // Emptied so that the next check does not depend on whether the reader appends to the list or
    // replaces it.
    xs.clear();
    EXPECT_EQ(ParseKeyValue("Xcoords = 1 2; Xcoords = 7;", "Xcoords", xs), 1);
    EXPECT_EQ(xs, std::vector<double>{7});
    std::string id;
    EXPECT_TRUE(ParseKeyValue("{ID = 3; ID = 4;", "ID", id));
    EXPECT_EQ(id, "3");
    // A Symbol holding "ID" before the ID item: the key is found in the symbol, whose item has
    // no "=" after it: the ID stays empty (and names no grid).
    id = "";
    EXPECT_TRUE(ParseKeyValue("Symbol = xID; ID = temperature;", "ID", id));
    EXPECT_EQ(id, "");
    std::vector<int> levels;
    // A missing list key gives the count 0 and no error; Level may be left out of an entity.
    EXPECT_EQ(ParseKeyValue("ID = a;", "Level", levels), 0);
    int n = 5;
    // For a single value the result tells whether the key was found, not whether its value could
    // be read: "count = 3" gives false, "abc" gives true and the number 0.
    EXPECT_FALSE(ParseKeyValue("count = 3;", "numfiles", n));
    EXPECT_TRUE(ParseKeyValue("numfiles = abc;", "numfiles", n));
    EXPECT_EQ(n, 0);
    // Set back to 5 so that a number left untouched can be told from one that was read as 0.
    n = 5;
    EXPECT_TRUE(ParseKeyValue("numfiles ;", "numfiles", n)); // no "=": an empty value
    EXPECT_EQ(n, 5);

    std::string text = "a } x { b = 1; } rest", group;
    // The group starts behind the first "{" and runs through the next "}", which it includes. The
    // "}" after "a" stands before the "{" and so ends no group, yet the remaining text is cut
    // right behind it and still contains the group just returned.
    ASSERT_TRUE(SplitBraceGroups(text, group));
    EXPECT_EQ(group, " b = 1; }");
    EXPECT_EQ(text, " x { b = 1; } rest"); // the text goes on after the first "}" of all
    text = "no braces";
    EXPECT_FALSE(SplitBraceGroups(text, group));
}

// The constructor reads the whole section, so a refusal shows as the code it fails with and an
// accepted section as the number of files it built.
TEST(SpecialOutputGrammar, FileCountsAndBlocks)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> lines;
        int code;  // -1: built
        int files; // when built
    };
    // A "}" on the line that opens a file block does not end the block; reading goes on with the
    // lines after it. With numfiles = 1, a.txt therefore takes in the line of b.txt, which becomes
    // no file of its own. With numfiles = 2, too little is left for a second block and the section
    // is refused.
    const Case cases[] = {
        {"numfiles 0", {"numfiles = 0;"}, -1, 0},
        // The count is a whole word within its range (its messages: NumbersAreWholeWords).
        {"numfiles not a number", {"numfiles = abc;"}, errc::ControlFileEntry, 0},
        {"numfiles with a decimal comma", {"numfiles = 1,5;"}, errc::ControlFileEntry, 0},
        {"numfiles below 0", {"numfiles = -1;"}, errc::ParameterRange, 0},
        {"a count without numfiles", {"2"}, errc::SpecialOutputSection, 0},
        {"block open at the end",
         {"numfiles = 1;", "file { filename = a.txt; header = h;"},
         errc::SpecialOutputSection,
         0},
        {"one-line block takes the next line",
         {"numfiles = 1;", "file { filename = a.txt; header = h; }",
          "file { filename = b.txt; header = h; }", "}"},
         -1,
         1},
        {"so a second block finds the end of the file",
         {"numfiles = 2;", "file { filename = a.txt; header = h; }",
          "file { filename = b.txt; header = h; }", "}"},
         errc::SpecialOutputSection,
         0},
    };
    // Log and scene are made anew for each case, so no file or message of an earlier case can
    // satisfy a check.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        PointScene scene(&log.Log());
        if (c.code >= 0)
        {
            EXPECT_CODE(c.code,
                        SpecialOutputClass(&log.Log(),
                                           scene.Settings("special_output", Section(c.lines)), 1));
            continue;
        }
        SpecialOutputClass so(&log.Log(), scene.Settings("special_output", Section(c.lines)), 1);
        // A section with numfiles = 0 is active too, since its switch is 1.
        EXPECT_EQ(so.IsActive(), 1);
        ASSERT_EQ(static_cast<int>(so.Files().size()), c.files);
        if (c.files == 1)
        {
            EXPECT_EQ(so.Files()[0]->FileName(), scene.Dir().File("a.txt"));
            // The constructor creates the output files, so the absence of b.txt shows that its
            // line was not read as a block.
            EXPECT_FALSE(std::ifstream(scene.Dir().File("b.txt")).good());
        }
        EXPECT_NE(log.Console().find("file teilmod, compiled at "), std::string::npos);
    }
}

TEST(SpecialOutputFile, HeaderAndOneLinePerStep)
{
    CapturedLog log;
    PointScene scene(&log.Log());
    // The values carry their position, so a wrong cell shows in the number. Rows count from the
    // top: the point (1150, 2350) lies in column 2, row 1 and gives 10 x 1 + 2 + 0.5 = 12.5. In
    // the stack below, level 2 at row 2, column 2 gives 222.
    scene.AddGrid("temperature", [](int r, int c) { return 10 * r + c + 0.5; });
    scene.AddStack("S", 2, [](int r, int c, int l) { return 100 * l + 10 * r + c; });
    const std::vector<std::string> block = {
        "numfiles = 1;",
        "file { filename = points.txt; header = probe;",
        "  entity { ID = temperature; Symbol = T; Xcoords = 1150 1250; Ycoords = 2350 2150; }",
        "  entity { ID = S; Symbol = S; Xcoords = 1150, 1150 1150; Ycoords = 2250 2250 2250;",
        "           Level = 0 2 3; }",
        "  entity { ID = nothing; Symbol = N; Xcoords = 1350; Ycoords = 2050; }",
        "}"};
    SpecialOutputClass so(&log.Log(), scene.Settings("special_output", Section(block)), 1);
    const std::string path = scene.Dir().File("points.txt");
    // The header is in the file before any value is collected. The column comes before the row, so
    // "T/2/1" is column 2, row 1. A level above the stack and an ID without a grid keep their
    // columns, so that header and lines have the same number of entries.
    EXPECT_EQ(ReadFile(path), "YY\tMM\tDD\tHH\tT/2/1\tT/3/3\tS/2/2/0\tS/2/2/2\tS/2/2/3\tN/4/4\n"
                              "probe\n"
                              "YY\tMM\tDD\tHH\tT/1150/2350\tT/1250/2150\tS/1150/2250/0"
                              "\tS/1150/2250/2\tS/1150/2250/3\tN/1350/2050\n");
    // ModelDate lists minute, hour, day, month and year. The call with 1, 1 belongs to a sub-step
    // and adds no line; a call with 0, 0 ends a step and adds one. The three calls thus give two
    // lines, and the 30 minutes of the last date are not written.
    so.CollectValues(ModelDate{0, 1, 29, 9, 2001}, 1, 1);
    so.CollectValues(ModelDate{0, 1, 29, 9, 2001}, 0, 0);
    so.CollectValues(ModelDate{30, 2, 29, 9, 2001}, 0, 0);
    // Collected lines wait in the buffer, so they must be flushed before the file is read.
    so.FlushOutput();
    // Level 3 lies above the stack's levels, "nothing" names no grid.
    EXPECT_EQ(Lines(path, 4), "2001\t9\t29\t1\t12.5\t33.5\t22\t222\t-9999\t-9999\n"
                              "2001\t9\t29\t2\t12.5\t33.5\t22\t222\t-9999\t-9999\n");
    EXPECT_NE(log.Console().find("write " + path), std::string::npos);
}

TEST(SpecialOutputFile, PointsOnTheGridEdges)
{
    struct Case
    {
        const char* name;
        const char* items;
        int code;   // -1: built
        int column; // when built
        int row;
    };
    // The grid includes its right and lower edges but not its left and upper ones: x = 1000 and y
    // = 2400 are outside, while x = 1100 still belongs to column 1 and y = 2000 to row 4. Levels
    // are either left out or given once for each point, so two points with one level are refused.
    const Case cases[] = {
        {"x on the left edge", "Xcoords = 1000; Ycoords = 2150;", errc::SpecialOutputOutside, 0, 0},
        {"x one cell in", "Xcoords = 1100; Ycoords = 2150;", -1, 1, 3},
        {"y on the lower edge", "Xcoords = 1150; Ycoords = 2000;", -1, 2, 4},
        {"y on the upper edge", "Xcoords = 1150; Ycoords = 2400;", errc::SpecialOutputOutside, 0,
         0},
        {"x without y", "Xcoords = 1150;", errc::SpecialOutputCoordinates, 0, 0},
        {"two points, one level", "Xcoords = 1150 1250; Ycoords = 2150 2150; Level = 1;",
         errc::SpecialOutputLevels, 0, 0},
        {"two points, no level", "Xcoords = 1150 1250; Ycoords = 2150 2150;", -1, 2, 3},
        {"no points", "", -1, 0, 0},
        // A misspelt key would leave the entity without points; a key holding one is read.
        {"Xcoord misspelt", "Xcoord = 1150; Ycoords = 2150;", errc::UnknownKey, 0, 0},
        {"Levels holds Level", "Xcoords = 1150; Ycoords = 2150; Levels = 1;", -1, 2, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        PointScene scene(&log.Log());
        // No grid "t" is registered in this scene. Points are checked from their coordinates alone
        // and an ID that names no grid is accepted, so a refusal comes from the items under test.
        const auto lines =
            Section({"numfiles = 1;", "file { filename = e.txt; header = h;",
                     std::string("entity { ID = t; Symbol = T; ") + c.items + " }", "}"});
        if (c.code >= 0)
        {
            EXPECT_CODE(c.code,
                        SpecialOutputClass(&log.Log(), scene.Settings("special_output", lines), 1));
            EXPECT_NE(log.Console().find("Error in section [special_output]: "), std::string::npos);
            continue;
        }
        SpecialOutputClass so(&log.Log(), scene.Settings("special_output", lines), 1);
        // The four date names and their tabs take 11 characters, so the six characters from
        // position 11 are the first point's entry, such as "\tT/2/3". The fixed length holds
        // because columns and rows have one digit on this grid.
        const std::string head = ReadFile(scene.Dir().File("e.txt"));
        // Column 0 marks the case without points, where both name lines hold the date columns
        // alone.
        if (c.column == 0)
        {
            EXPECT_EQ(head, "YY\tMM\tDD\tHH\nh\nYY\tMM\tDD\tHH\n");
        }
        else
            EXPECT_EQ(head.substr(0, head.find('\n')).substr(11, 6),
                      "\tT/" + std::to_string(c.column) + "/" + std::to_string(c.row));
    }
}

// The numbers of the section are whole words within their ranges; each refusal names the control
// file's line, the section, the file block and entity, and the word or the point. The control
// file's lines: 1 the header, 2 the switch, 3 the time step, 4 numfiles, 5 the file block, 6 and
// 7 the entity.
TEST(SpecialOutputFile, NumbersAreWholeWordsAndPointsLieOnTheGrid)
{
    // A comma inside a word, as in "1150,5", is refused, although the plain list reader would
    // split it into two values. A comma with a blank on either side, as in "1150, 1250" or "2150
    // ,2150", is a separator.
    struct Case
    {
        const char* name;
        std::string count; // the numfiles line
        const char* items; // of the entity, its second line
        int code;          // 0: built
        const char* text;
    } cases[] = {
        {"numfiles with a unit", "numfiles = 1files;", "Xcoords = 1150; Ycoords = 2150;",
         errc::ControlFileEntry,
         "line 4, [special_output]: the word \"1files\" of numfiles is not a whole number"},
        {"numfiles below 0", "numfiles = -1;", "", errc::ParameterRange,
         "line 4, [special_output]: numfiles = -1 is outside its range [0, inf)"},
        {"a decimal comma in a coordinate", "numfiles = 1;", "Xcoords = 1150,5; Ycoords = 2150;",
         errc::ControlFileEntry,
         "line 7, [special_output], file e.txt, entity t: the word \"1150,5\" of Xcoords is not a "
         "number (write a decimal point, not a comma"},
        {"a unit glued to a coordinate", "numfiles = 1;", "Xcoords = 1150; Ycoords = 2150m;",
         errc::ControlFileEntry, "the word \"2150m\" of Ycoords is not a number"},
        {"a level with a decimal point", "numfiles = 1;",
         "Xcoords = 1150; Ycoords = 2150; Level = 1.5;", errc::ControlFileEntry,
         "the word \"1.5\" of Level is not a whole number"},
        {"a level below 0", "numfiles = 1;", "Xcoords = 1150; Ycoords = 2150; Level = -1;",
         errc::ParameterRange, "entity t: level = -1 is outside its range [0, inf)"},
        {"a comma and a blank between two values", "numfiles = 1;",
         "Xcoords = 1150, 1250; Ycoords = 2150 ,2150;", 0, ""},
        {"the second point east of the grid", "numfiles = 1;",
         "Xcoords = 1150 1450; Ycoords = 2150 2150;", errc::SpecialOutputOutside,
         "line 7, [special_output], file e.txt, entity t, point 2 (x = 1450, y = 2150): x lies "
         "outside the grid's extent x in (1000, 1400], y in [2000, 2400)"},
        {"a point north of the grid", "numfiles = 1;", "Xcoords = 1150; Ycoords = 2400;",
         errc::SpecialOutputOutside, "point 1 (x = 1150, y = 2400): y lies outside"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        PointScene scene(&log.Log());
        const auto lines =
            Section({c.count, "file { filename = e.txt; header = h;",
                     "entity { ID = t; Symbol = T;", std::string(c.items) + " }", "}"});
        if (c.code == 0)
        {
            SpecialOutputClass so(&log.Log(), scene.Settings("special_output", lines), 1);
            // Two values show that both points were read and that neither comma produced an empty
            // one.
            EXPECT_EQ(so.Files()[0]->Values(), 2);
            continue;
        }
        EXPECT_CODE(c.code,
                    SpecialOutputClass(&log.Log(), scene.Settings("special_output", lines), 1));
        EXPECT_NE(log.Console().find(c.text), std::string::npos) << log.Console();
    }
}

TEST(SpecialOutputFile, SubStepFluxesAreSummed)
{
    // With four sub-steps the cells take the values 1, 2, 3 and 4: the flux column gets the sum
    // 10, the temperature column the last value 4. With one sub-step both columns get 1.
    for (int subSteps : {4, 1})
    {
        SCOPED_TRACE(subSteps);
        CapturedLog log;
        PointScene scene(&log.Log());
        Grid flux = scene.AddGrid("directflow_layer1", [](int, int) { return 0.0; });
        Grid plain = scene.AddGrid("temperature", [](int, int) { return 0.0; });
        const auto lines = Section(
            {"numfiles = 1;", "file { filename = f.txt; header = h;",
             "entity { ID = directflow_layer1; Symbol = D; Xcoords = 1150; Ycoords = 2250; }",
             "entity { ID = temperature; Symbol = T; Xcoords = 1150; Ycoords = 2250; }", "}"});
        SpecialOutputClass so(&log.Log(), scene.Settings("special_output", lines), subSteps);
        const ModelDate d{0, 1, 1, 1, 2001};
        for (int i = 1; i <= subSteps; ++i)
        {
            // Both grids get the same value in the cell of the point (1150, 2250), so a difference
            // in the output can only come from how the two IDs are treated.
            flux[2][2] = plain[2][2] = i;
            so.CollectValues(d, 1, i);
        }
        // This call ends the step and produces the line. It must not add the flux once more, or
        // the sums would be 14 instead of 10 and 2 instead of 1.
        so.CollectValues(d, 0, 0);
        so.FlushOutput();
        EXPECT_EQ(Lines(scene.Dir().File("f.txt"), 4),
                  subSteps == 4 ? "2001\t1\t1\t1\t10\t4\n" : "2001\t1\t1\t1\t1\t1\n");
    }
}

TEST(SpecialOutputFile, CapacityAndBufferReport)
{
    CapturedLog log;
    PointScene scene(&log.Log());
    scene.AddGrid("t", [](int r, int c) { return r * c; });
    // The first file names two of its points twice; a repeated point keeps a value of its own, so
    // there are ten values. The second file has no entity at all.
    const auto lines = Section(
        {"numfiles = 2;", "file { filename = ten.txt; header = h;",
         "entity { ID = t; Symbol = T; Xcoords = 1150 1150 1150 1150 1150 1250 1250 1250 1250 "
         "1250;",
         "  Ycoords = 2050 2150 2250 2350 2050 2050 2150 2250 2350 2050; }", "}",
         "file { filename = none.txt; header = h;", "}"});
    SpecialOutputClass so(&log.Log(), scene.Settings("special_output", lines), 1);
    ASSERT_EQ(so.Files().size(), 2u);
    EXPECT_EQ(so.Files()[0]->Capacity(), 17476); // floor(2097152 / (11 * 8 + 32))
    EXPECT_EQ(so.Files()[1]->Capacity(), 52428); // floor(2097152 / 40)
    for (int h = 1; h <= 3; ++h)
        so.CollectValues(ModelDate{0, h, 1, 1, 2001}, 0, 0);
    so.FlushOutput();
    // 336 is 3 x (10 x 8 + 32), three lines of ten values. That is 8 bytes less for each line than
    // the divisor of the capacity above.
    EXPECT_NE(log.Console().find("(336 of 2097152 buffer-bytes)"), std::string::npos);
    // A file without points still gets one line for each step, holding the date alone.
    EXPECT_EQ(Lines(scene.Dir().File("none.txt"), 4),
              "2001\t1\t1\t1\n2001\t1\t1\t2\n2001\t1\t1\t3\n");
}

TEST(SpecialOutputFile, FullBufferIsWrittenAtTheEndOfItsStep)
{
    CapturedLog log;
    PointScene scene(&log.Log());
    scene.AddGrid("t", [](int, int) { return 1.0; });
    const auto lines = BigFileSection();
    SpecialOutputClass so(&log.Log(), scene.Settings("special_output", lines), 1);
    // The coordinate lines (10000 characters) are read in pieces of 2399: none of the 2000
    // points is lost, so n = 2000 and L = floor(2097152 / 16040) = 130.
    ASSERT_EQ(so.Files()[0]->Values(), 2000);
    const int capacity = so.Files()[0]->Capacity();
    ASSERT_EQ(capacity, 130);
    // The hour runs from 0 to 23 and the day goes up with every 24 steps: h = 130 is hour 10 of
    // day 6.
    for (int h = 1; h <= capacity; ++h)
        so.CollectValues(ModelDate{0, h % 24, 1 + h / 24, 1, 2001}, 0, 0);
    // MarkStepComplete is not called in this test, so no line is held back: the step that fills
    // the buffer writes all its lines and leaves it empty.
    EXPECT_EQ(so.Files()[0]->Lines(), 0);
    const std::string text = ReadFile(scene.Dir().File("big.txt"));
    // FlushOutput was not called either, so everything behind the three header lines came from the
    // full buffer.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + capacity);
}

// Under the driver, which marks a step complete when every process has ended it (at the start
// of the next), a buffer that fills in a step writes the lines of the complete steps and keeps
// the line of the step just ended; the next full buffer writes it with its successors.
TEST(SpecialOutputFile, FullBufferKeepsTheStepNotYetComplete)
{
    CapturedLog log;
    PointScene scene(&log.Log());
    scene.AddGrid("t", [](int, int) { return 1.0; });
    const auto lines = BigFileSection();
    SpecialOutputClass so(&log.Log(), scene.Settings("special_output", lines), 1);
    const int capacity = so.Files()[0]->Capacity();
    ASSERT_EQ(capacity, 130);
    // Reads the file anew at each call and leaves the three header lines out of the count.
    const auto written = [&]
    {
        const std::string text = ReadFile(scene.Dir().File("big.txt"));
        return static_cast<int>(std::count(text.begin(), text.end(), '\n')) - 3;
    };
    for (int h = 1; h <= 2 * capacity; ++h)
    {
        // The mark concerns the step before this one, so the first pass has nothing to mark.
        if (h > 1)
            so.MarkStepComplete();
        so.CollectValues(ModelDate{0, h % 24, 1 + h / 24, 1, 2001}, 0, 0);
        if (h == capacity)
        {
            EXPECT_EQ(written(), capacity - 1);
            EXPECT_EQ(so.Files()[0]->Lines(), 1);
        }
    }
    EXPECT_EQ(written(), 2 * capacity - 2);
    EXPECT_EQ(so.Files()[0]->Lines(), 2);
    so.KeepCompleteLines(); // a failure in the next step: the last step is complete
    EXPECT_EQ(written(), 2 * capacity - 1);
}

TEST(SpecialOutputFile, FlushFailures)
{
    // The output file lies in a subfolder that the scene does not create. By making and removing
    // that folder the test chooses the moment at which opening the file fails.
    const auto lines =
        Section({"numfiles = 1;", "file { filename = gone/p.txt; header = h;",
                 "entity { ID = t; Symbol = T; Xcoords = 1150; Ycoords = 2150; }", "}"});
    {
        SCOPED_TRACE("the file cannot be created");
        CapturedLog log;
        PointScene scene(&log.Log());
        scene.AddGrid("t", [](int, int) { return 1.0; });
        // The constructor already needs the file for its header, so without the folder no object
        // comes into being.
        EXPECT_CODE(errc::SpecialOutputFileCreate,
                    SpecialOutputClass(&log.Log(), scene.Settings("special_output", lines), 1));
        EXPECT_NE(log.Console().find("error opening file for special output of file\n"),
                  std::string::npos);
    }
    // The same failure on two paths: in the run FlushOutput raises the code, while at release
    // DeleteModule stores it in the target and carries on.
    for (bool release : {false, true})
    {
        SCOPED_TRACE(release ? "at release" : "in the run");
        CapturedLog log;
        PointScene scene(&log.Log());
        scene.AddGrid("t", [](int, int) { return 1.0; });
        ASSERT_EQ(0, std::system(("mkdir " + scene.Dir().File("gone")).c_str()));
        SpecialOutputClass so(&log.Log(), scene.Settings("special_output", lines), 1);
        int code = 0;
        so.SetReleaseFailureTarget(&code);
        // Leaves one line in the buffer, which can no longer be written once the folder is
        // removed.
        so.CollectValues(ModelDate{0, 1, 1, 1, 2001}, 0, 0);
        ASSERT_EQ(0, std::system(("rm -r " + scene.Dir().File("gone")).c_str()));
        if (!release)
        {
            EXPECT_CODE(errc::SpecialOutputFileOpen, so.FlushOutput());
            EXPECT_NE(log.Console().find("\nerror opening file " + scene.Dir().File("gone/p.txt")),
                      std::string::npos);
            continue;
        }
        so.DeleteModule();
        EXPECT_EQ(code, errc::SpecialOutputFileOpen);
        EXPECT_NE(log.Console().find("\nerror opening file " + scene.Dir().File("gone/p.txt")),
                  std::string::npos);
        // The file objects are released even though their last line could not be written.
        EXPECT_TRUE(so.Files().empty());
    }
}

TEST(SpecialOutputFile, StackWithoutLevelsAndAbsentSection)
{
    CapturedLog log;
    PointScene scene(&log.Log());
    // The stack is registered without a grid and its entity gives no Level, so there is no layer
    // to read. The constructor logs this and goes on, and the column gets -9999.
    scene.AddStack("S", 1, [](int, int, int) { return 5.0; });
    scene.AddGrid("after", [](int, int) { return 7.0; });
    const auto lines =
        Section({"numfiles = 1;", "file { filename = s.txt; header = h;",
                 "entity { ID = S; Symbol = S; Xcoords = 1150; Ycoords = 2150; }",
                 "entity { ID = after; Symbol = A; Xcoords = 1150; Ycoords = 2150; }", "}"});
    SpecialOutputClass so(&log.Log(), scene.Settings("special_output", lines), 1);
    EXPECT_NE(log.Console().find("special output: entity S names a stack"), std::string::npos);
    so.CollectValues(ModelDate{0, 1, 1, 1, 2001}, 0, 0);
    so.FlushOutput();
    // The grid after the stack-only entry is still found.
    EXPECT_EQ(Lines(scene.Dir().File("s.txt"), 4), "2001\t1\t1\t1\t-9999\t7\n");

    CapturedLog quiet;
    PointScene other(&quiet.Log());
    // The control file is written with the section [other] only. The name is changed afterwards,
    // so the class looks for a section that the file does not have.
    SubmodelSettings s = other.Settings("other", {"1"});
    s.sectionName = "special_output";
    SpecialOutputClass off(&quiet.Log(), s, 1);
    // A missing section counts as switched off, not as an error, and the calls that follow must
    // then pass without failing.
    EXPECT_EQ(off.IsActive(), 0);
    off.CollectValues(ModelDate{0, 1, 1, 1, 2001}, 0, 0);
    off.FlushOutput();
}
