// The routing descriptions as the channel routing reads them from its section: every failure
// with its text and code, and the readings that are easy to get wrong.

#include "core/errors.h"
#include "routing/channel/routdesc.h"
#include "tests/routing/channel/routing_fixture.h"

#include <gtest/gtest.h>

namespace
{
// Composes small control-file sections from text lines, has the routing built from them, and
// compares the status, the console text and the resulting elements. Two tables hold the
// descriptions expected to fail, and one loop runs them; the remaining routing tests use sections
// that sit on an edge of the format. In each of these the section is written into the basin before
// Make runs, and elements are read only once the status is known to be 0. Plain appends the shared
// channel values to an item such as "OL 1", so a case spells out only the part it is about.
std::string Plain(const std::string& item)
{
    return item + kPlainValues;
}

// A description line padded with blanks to exactly length characters.
std::string Padded(const std::string& line, std::size_t length)
{
    // The comparison comes before the subtraction because both lengths are unsigned: a line longer
    // than the target would otherwise wrap to a huge count of blanks. Such a line comes back
    // unchanged, neither cut nor padded.
    return line + std::string(length > line.size() ? length - line.size() : 0, ' ');
}
} // namespace

TEST(RoutingDescriptions, CountPattern)
{
    EXPECT_EQ(CountPattern("&&&", "&"), 3);
    // Matches may overlap: "OLO" is found at positions 0 and 2 of "OLOLOL", although the two share
    // a letter. A search that went on after the end of a match would give 1.
    EXPECT_EQ(CountPattern("OLOLOL", "OLO"), 2);
    // The hit is inside the word TOTAL, so a keyword counts wherever its letters occur, even in a
    // remark in brackets.
    EXPECT_EQ(CountPattern("SUMTRIB 1&2 (TOTAL)", "AL"), 1);
    // Case matters: lower-case text holds no keyword, so remarks written in small letters do not
    // disturb the count.
    EXPECT_EQ(CountPattern("tg ol", "TG"), 0);
    EXPECT_EQ(CountPattern("", "TG"), 0);
}

namespace
{
// One section that must be refused, with the status and message expected of it.
struct FailureCase
{
    const char* name;
    std::vector<std::string> lines;
    int code;
    // Searched for within the whole console output, so a distinctive fragment of the message is
    // enough.
    std::string text;
    // When false, the text is cut before "[special_output]", so that the file ends while the
    // description is still being read.
    bool lastLine = true; // a section follows the block
};
const std::string tg3 = "TG 3 = 150 = 1.0";

// The outlet and the channels.
std::vector<FailureCase> ChannelFailures()
{
    // Several rows sit right at a limit. The padded line has 2400 characters and is already
    // refused, while SUMTRIB 1 with ten "&2" is one above the nine allowed. In the row where OL
    // equals the outlet, a valid OL 1 comes first, so the message must name tributary 2 with code
    // 3, which keeps position and code apart. The rows with "&" repeat the checks of zone, sign
    // and outlet for the further codes, as a check of the first code alone would miss them.
    return {
        {"end of file in the first pass",
         {tg3, Plain("OL 1")},
         errc::RoutingDescriptionEnd,
         "error reading a routing description from control file! (eof reached).",
         false},
        {"line too long",
         {tg3, Padded(Plain("OL 1"), 2400)},
         errc::RoutingDescriptionLength,
         "string is too long (max. 2400 chars):\nOL 1"},
        {"OL before the first TG",
         {"OL 1 = 0.1", tg3},
         errc::RoutingNetwork,
         "[routing_model]: the routing descriptions begin with the line \"OL 1 = 0.1\", which "
         "names no outlet (\"TG <code>\"): each description begins with its line \"TG <code> = "
         "<area> = <factor>\", and its OL, SUMTRIB, ZL, AL and SP lines follow it"},
        {"outlet without zone",
         {"TG 9 = 150 = 1.0"},
         errc::RoutingNetwork,
         "there is no subbasin with code 9"},
        {"outlet negative",
         {"TG -1 = 150 = 1.0"},
         errc::RoutingNetwork,
         "there is no subbasin with code -1"},
        {"second TG value 0",
         {"TG 3 = 150 = 0"},
         errc::RoutingNetwork,
         "subbasin 3: the second value of TG must be above 0"},
        {"OL without zone",
         {tg3, Plain("OL 7")},
         errc::RoutingNetwork,
         "there cant be a tributary with code 7 for no subbasin (according to zones)\n"},
        {"OL negative",
         {tg3, Plain("OL -2")},
         errc::RoutingNetwork,
         "there cant be a tributary with code -2 for no subbasin (according to zones) "
         "([routing_model], routing description 1 (TG 3), OL -2: the tributary's code = -2 is "
         "outside its range [0, inf))"},
        {"OL equal to the outlet",
         {tg3, Plain("OL 1"), Plain("OL 3")},
         errc::RoutingNetwork,
         "subbasin 3: code of tributary 2 (3) is equal to subbasin code!\nIt is not allowed to "
         "rout the outflow of a subbasin back into \nthe same subbasin. Use a reservoir "
         "instead.\n"},
        {"SUMTRIB without zone",
         {tg3, Plain("SUMTRIB 8&1")},
         errc::RoutingNetwork,
         "there cant be a tributary with code 8 for no subbasin (according to zones)"},
        {"SUMTRIB equal to the outlet",
         {tg3, Plain("SUMTRIB 3&1")},
         errc::RoutingNetwork,
         "subbasin 3: code of tributary 1 (3) is equal to subbasin code!\nIt is not allowed to "
         "rout the outflow of a subbasin back into \nthe same subbasin. Use a reservoir "
         "instead."},
        {"& without zone",
         {tg3, Plain("SUMTRIB 1&9")},
         errc::RoutingNetwork,
         "there cant be a tributary with code 9 for no subbasin (according to zones)"},
        {"& negative",
         {tg3, Plain("SUMTRIB 1&-4")},
         errc::RoutingNetwork,
         "there cant be a tributary with code -4"},
        {"& equal to the outlet",
         {tg3, Plain("SUMTRIB 1&3")},
         errc::RoutingNetwork,
         "(3) is equal to subbasin code!"},
        {"blanks around &",
         {tg3, Plain("SUMTRIB 1 & 2")},
         errc::RoutingNetwork,
         "subbasin 3: write the further subbasins of SUMTRIB 1 without blanks around \"&\" (as "
         "in 5&6)"},
        {"more than nine &",
         {tg3, Plain("SUMTRIB 1&2&2&2&2&2&2&2&2&2&2")},
         errc::RoutingNetwork,
         "subbasin 3: SUMTRIB 1 names more than 9 further subbasins"},
    };
}

// Inflows, values and the network the descriptions form.
std::vector<FailureCase> NetworkFailures()
{
    // ZL 2 stands alone here, so one inflow is counted and number 2 lies above it; next to a ZL 1
    // the same number is accepted further down. "(OLd gauge)" contains the letters OL, so a code
    // is looked for at "d" and not found. The last row has seven OL lines against a limit of 2 x 3
    // = 6; repeated codes count each time. The row before it fixes the order: a sub-basin's own
    // description has to precede the one it flows into.
    return {
        {"inflow above z",
         {tg3, Plain("ZL 2 = constant 1")},
         errc::RoutingInflow,
         "there is/are only 1 inflow(s) for the entire basin,\n but the codes ranges from 1 to at "
         "least 2! in routing_model"},
        {"inflow 0",
         {tg3, Plain("ZL 0 = constant 1")},
         errc::RoutingInflow,
         "inflow number 0 of subbasin 3 is below 1"},
        {"inflow mode",
         {tg3, Plain("ZL 1 = weird 1")},
         errc::RoutingInflow,
         "the modus \"weird\" is not supported for inflow 1"},
        {"inflow mode longer than 19",
         {tg3, Plain("ZL 1 = constantconstantconstant 1")},
         errc::RoutingInflow,
         "the modus \"constantconstantconstant\" is not supported"},
        {"unreadable value",
         {tg3, "OL 1 = 0.1 = x"},
         errc::ControlFileEntry,
         "error reading routing description 1 (TG 3): no readable value for OL 1, channel value "
         "2"},
        {"keyword in free text",
         {"TG 3 = 150 = 1.0 (OLd gauge)"},
         errc::ControlFileEntry,
         "error reading routing description 1 (TG 3): no readable value for the code after OL"},
        {"outlet twice",
         {"TG 2 = 82.7 = 1", Plain("OL 1"), "TG 2 = 37.5 = 1"},
         errc::RoutingNetwork,
         "subbasin 2 is the outlet (TG) of routing description 1 and of routing description 2"},
        {"outlet after its downstream description",
         {tg3, Plain("OL 2"), "TG 2 = 82.7 = 1", Plain("OL 1")},
         errc::RoutingNetwork,
         "subbasin 2 is a tributary in routing description 1 but the outlet (TG) of the later "
         "routing description 2"},
        {"more than 2n tributaries",
         {tg3, Plain("OL 1"), Plain("OL 1"), Plain("OL 1"), Plain("OL 2"), Plain("OL 2"),
          Plain("OL 2"), Plain("OL 2")},
         errc::RoutingNetwork,
         "more tributaries in the routing descriptions than twice the number of subbasins (6)"},
    };
}

} // namespace

TEST(RoutingDescriptions, Failures)
{
    // GTEST_SKIP returns from the test body, so nothing below it runs on the other processes.
    if (!FirstProcess())
        GTEST_SKIP() << "the routing is built on the first process";
    std::vector<FailureCase> cases = ChannelFailures();
    for (const FailureCase& c : NetworkFailures())
        cases.push_back(c);
    for (const FailureCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new basin and section for each case keep the console text and the file of one failure
        // from satisfying the next.
        RoutingBasin basin;
        RoutingSection s;
        for (const std::string& line : c.lines)
            s.Line(line);
        std::string text = s.Text();
        // If the marker were not in the text, find would give npos and substr would keep
        // everything, so this case depends on Text() writing that section name.
        if (!c.lastLine)
            text = text.substr(0, text.find("[special_output]"));
        basin.Write(text);
        // Starts at a value that is neither success nor an expected code, so a Make that leaves
        // the status alone cannot pass.
        int status = -1;
        auto r = basin.Make(status);
        EXPECT_EQ(status, c.code);
        EXPECT_TRUE(Contains(basin.Console(), c.text)) << basin.Console();
    }
}

TEST(RoutingDescriptions, JoinedLinesAndBlockStart)
{
    if (!FirstProcess())
        GTEST_SKIP() << "the routing is built on the first process";
    {
        SCOPED_TRACE("a line ending in a digit joins a line starting with one");
        RoutingBasin basin;
        // The first line ends in "4" and the second starts with "5.2", which together must read as
        // the area 45.2, the tenth value of OL 1. The second description item, OL 2, starts in the
        // middle of a line after a remark, so items are not tied to line starts.
        basin.Write(RoutingSection()
                        .Line("TG 3 = 150 = 1.0 OL 1 = 1 = 1 = 5 = 10 = 1 = 25 = 15 = 0.01 = "
                              "1000 = 4")
                        .Line("5.2 (area) OL 2" + std::string(kPlainValues))
                        .Text());
        int status = -1;
        auto r = basin.Make(status);
        // ASSERT rather than EXPECT, because r is dereferenced next and a failed build must end
        // the test first.
        ASSERT_EQ(status, 0) << basin.Console();
        EXPECT_EQ(r->Element(1).Channel(1).params.area, 45.2);
        EXPECT_EQ(r->Element(1).Channel(2).source, 2);
    }
}

TEST(RoutingDescriptions, CombinedChannelsInflowsAndLength)
{
    if (!FirstProcess())
        GTEST_SKIP() << "the routing is built on the first process";
    {
        SCOPED_TRACE("combined channel, inflows up to z, one tributary in two descriptions");
        RoutingBasin basin;
        // Sub-basin 1 is a tributary of outlet 2 by OL and of outlet 3 through "2&1". The
        // description of outlet 2 comes first because 2 flows into 3.
        basin.Write(RoutingSection()
                        .Line("TG 2 = 82.7 = 1")
                        .Line(Plain("OL 1"))
                        .Line(Plain("ZL 1 = extern inflow.txt 3 2"))
                        .Line("TG 3 = 150 = 1")
                        .Line(Plain("SUMTRIB 2&1"))
                        .Line(Plain("ZL 2 = intern"))
                        .Text());
        // The inflow file is opened at the set-up: its record of the start date (row 3).
        WriteFile(basin.File("inflow.txt"),
                  "YY MM DD HH Q\n2001 1 2 0 1.0\n2001 1 2 1 2.0\n2001 1 2 2 3.0\n");
        int status = -1;
        auto r = basin.Make(status);
        ASSERT_EQ(status, 0) << basin.Console();
        // Rows are counted with the heading: row 1 is the heading, row 2 holds 1.0 and row 3 holds
        // 2.0, the value expected for the first step.
        EXPECT_EQ(r->Element(1).InflowValue(1, 0), 2.0);
        const InflowSetting& in = r->Element(1).Inflow(1);
        EXPECT_EQ(in.mode, 4);
        EXPECT_EQ(in.fileName, "inflow.txt");
        EXPECT_EQ(in.startRow, 3);
        EXPECT_EQ(in.column, 2);
        EXPECT_EQ(in.start.day, 2);
        // Inflow(1) is the position within the element, while number is the code after ZL; here
        // the element's first inflow carries number 2.
        EXPECT_EQ(r->Element(2).Inflow(1).number, 2);
        EXPECT_EQ(r->Element(2).Inflow(1).mode, 3);
        const RoutingChannel& sum = r->Element(2).Channel(1);
        EXPECT_EQ(sum.source, 2);
        EXPECT_EQ(sum.members, (std::vector<int>{1, 1}));
        // Tributary list 1, 2, 1; the later description's outlet is 1's downstream sub-basin.
        int** t = r->GetRoutingTargets();
        EXPECT_EQ(t[0][1], 1);
        EXPECT_EQ(t[0][2], 2);
        EXPECT_EQ(t[0][3], 1);
        // The entry after the last tributary is 0.
        EXPECT_EQ(t[0][4], 0);
        // Would be 2 if the first description naming sub-basin 1 decided its downstream neighbour.
        EXPECT_EQ(t[1][1], 3);
        EXPECT_EQ(t[1][2], 3);
        // The list has three entries, but sub-basin 1 is in it twice; the number printed is 2.
        EXPECT_TRUE(Contains(basin.Console(), " - flowing into another at the start : 2\n"));
    }
    {
        SCOPED_TRACE("a description of 24000 characters is taken, one more is not");
        for (const std::size_t extra : {std::size_t{0}, std::size_t{1}})
        {
            RoutingBasin basin;
            RoutingSection s;
            // Eleven lines: the outlet, five tributaries and five inflows, 2000 + 10 x 2200.
            s.Line(Padded("TG 3 = 150 = 1", 2000 + extra));
            // Alternates OL 1 and OL 2. Five tributaries stay within the limit of six, and 2200
            // characters stay below the limit for a single line, so only the total length can
            // cause the failure.
            for (int k = 1; k <= 5; ++k)
                s.Line(Padded(Plain(k % 2 ? "OL 1" : "OL 2"), 2200));
            // The numbers run from 1 to 5 without a gap, so none exceeds the count of inflows.
            for (int k = 1; k <= 5; ++k)
                s.Line(Padded(Plain("ZL " + std::to_string(k) + " = constant 1"), 2200));
            basin.Write(s.Text());
            int status = -1;
            auto r = basin.Make(status);
            if (extra == 0)
            {
                ASSERT_EQ(status, 0) << basin.Console();
                // Inflows take up channels as well: five tributaries and five inflows give 10.
                EXPECT_EQ(r->Element(1).ChannelCount(), 10);
            }
            else
            {
                EXPECT_EQ(status, errc::RoutingDescriptionLength);
                EXPECT_TRUE(Contains(basin.Console(),
                                     "routing description 1 is too long (max. 24000 chars)"));
            }
        }
    }
}
