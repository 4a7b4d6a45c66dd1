// The channel routing's set-up: the section's values, the summary, the arrays for irrigation,
// the routed statistic's header, the observed discharge, the tracers, the other processes and
// the parts that end the run with code 1440.

#include "config/tracer.h"
#include "core/errors.h"
#include "tests/routing/channel/routing_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace
{
// Sub-basin 1 into 2, 2 and an inflow into 3 (area factor 2).
RoutingSection Chain()
{
    // The lines are ordered: a channel line belongs to the TG line before it. OL 1 thus lies in
    // the element of TG 2, and OL 2 together with ZL 1 in the element of TG 3, which is why the
    // tests find two elements and two channels in the second.
    RoutingSection s;
    // The first number of a TG line is the area drained at that outlet, the second its area
    // factor. 82.7 is sub-basin 1 with 45.2 plus sub-basin 2 with 37.5, and 150 is the whole
    // basin; the area shares expected further down are quotients of these numbers.
    s.Line("TG 2 = 82.7 = 1.0")
        .Line(std::string("OL 1") + kPlainValues)
        .Line("TG 3 = 150 = 2.0")
        .Line(std::string("OL 2") + kPlainValues)
        .Line(std::string("ZL 1 = constant 1.5") + kPlainValues);
    return s;
}

// The first lines of a file.
std::string Head(const std::string& path, int lines)
{
    // A file that is missing or cannot be opened gives an empty string, so a comparison with the
    // expected header fails with a readable difference instead of stopping the test.
    std::ifstream in(path);
    std::string out, line;
    // The count is tested before the read, and a file shorter than the wanted lines ends the loop
    // early. A line break is put after each line read, even where the file's last line has none.
    for (int i = 0; i < lines && std::getline(in, line); ++i)
        out += line + "\n";
    return out;
}

// An observed-discharge table with two value columns, one record per hour from first (hours
// after 1 January 2001 0 h) for count hours; the values are the hour and 10 x the hour.
std::string Observed(int first, int count, bool twoDigitYears = false)
{
    // This header is 18 characters long with its line break. Tests that join two tables cut the
    // second header off with substr(18), so a change of this text has to be carried over to those
    // calls.
    std::string text = "YY MM DD HH Q1 Q2\n";
    for (int h = first; h < first + count; ++h)
    {
        // Hour 25 becomes day 2, hour 1. The month is written as a fixed 1, so the dates stay
        // valid up to hour 743, the last one of January.
        const int day = 1 + h / 24;
        const int hour = h % 24;
        // With two-digit years the year is written as 84, so such a table fits a run that starts
        // in 1984 and not the usual start in 2001.
        text += std::to_string(twoDigitYears ? 84 : 2001) + " 1 " + std::to_string(day) + " " +
                std::to_string(hour) + " " + std::to_string(h) + " " + std::to_string(10 * h) +
                "\n";
    }
    return text;
}
} // namespace

// A zone whose runoff no description takes in, neither at its own outlet (TG) nor by a channel
// (OL, SUMTRIB), would reach no outlet: the run's set-up refuses it, naming the zone.
TEST(ChannelRouting, EveryZoneMustBeRouted)
{
    // GTEST_SKIP returns from the function it stands in, so this check has to be in the test body
    // itself; inside a helper it would leave the helper and the test would run on.
    if (!FirstProcess())
        GTEST_SKIP() << "the routing is built on the first process";
    struct Case
    {
        const char* name;
        RoutingSection section;
        // The code of the zone expected in the message. A case that leaves out several zones would
        // need more than this one field.
        int unrouted; // -1: every zone taken in
    };
    // A zone counts as taken in by its own TG line or as the source of an OL or SUMTRIB line. In
    // the first case zones 1 and 2 enter by channels and zone 3 by its outlet; in the last, zone 3
    // has neither, although both descriptions given are valid in themselves.
    const std::vector<Case> cases = {
        {"1 into 2, 2 into 3", Chain(), -1},
        {"1 into 3, zone 2 left out", RoutingSection().Line(kSampleOutlet).Line(kSampleChannel), 2},
        {"1 and 2 into 3 as one channel",
         RoutingSection().Line(kSampleOutlet).Line(std::string("SUMTRIB 1&2") + kPlainValues), -1},
        {"the outlets of 1 and 2 alone, zone 3 left out",
         RoutingSection().Line("TG 1 = 45.2 = 1.0").Line("TG 2 = 37.5 = 1.0"), 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RoutingBasin basin;
        basin.Write(c.section.Text());
        // The start value -1 is none of the expected codes, so a Make that left the status unset
        // would be noticed.
        int status = -1;
        auto r = basin.Make(status);
        // A section that leaves a zone out still passes the set-up with status 0. The refusal
        // comes from the separate call of CheckEveryZoneRouted, so a caller that omits that call
        // gets no message about the zone.
        ASSERT_EQ(status, 0) << basin.Console();
        if (c.unrouted < 0)
        {
            // A complete section has to let this call return normally; there is no result to
            // compare.
            r->CheckEveryZoneRouted();
            continue;
        }
        EXPECT_CODE(errc::RoutingZoneUnrouted, r->CheckEveryZoneRouted());
        // The code stands twice in the message, once for the zone and once in the TG line that
        // would describe it, so both places are built from the same string.
        const std::string code = std::to_string(c.unrouted);
        EXPECT_TRUE(Contains(basin.Console(), "zone " + code +
                                                  " of the zone grid has no routing description "
                                                  "in [routing_model]: neither \"TG " +
                                                  code + "\" nor a channel"))
            << basin.Console();
    }
}

TEST(ChannelRouting, SummaryNetworkAndStatisticHeader)
{
    if (!FirstProcess())
        GTEST_SKIP() << "the routing is built on the first process";
    RoutingBasin basin;
    basin.Write(Chain().Text());
    int status = -1;
    auto r = basin.Make(status);
    ASSERT_EQ(status, 0) << basin.Console();
    // Just the fixed beginning is compared, because the text after it depends on the build.
    EXPECT_TRUE(Contains(basin.Console(), "file abfluss, compiled at "));
    // The total of routing channels counts the tributaries at the end and at the start, here 2 +
    // 0. The inflow has its own line and is not part of that total.
    EXPECT_TRUE(Contains(basin.Console(), "number inbetween areas (routings)    : 2\n"
                                          "number tributaries  total      (OL)  : 2\n"
                                          " - flowing into another at the end   : 2\n"
                                          " - flowing into another at the start : 0\n"
                                          "so the total of routingchannels is   : 2\n"
                                          "number of inflows              (ZL)  : 1\n"
                                          "number of abstractions         (AL)  : 0\n"
                                          "number reservoirs              (SP)  : 0\n"));
    EXPECT_TRUE(Contains(basin.Console(), "reading routing description 1\n"
                                          "reading routing description 2\n"));
    // An assertion, not an expectation: the next lines access element 2, which has to exist.
    // Elements are counted from 1.
    ASSERT_EQ(r->ElementCount(), 2);
    // Here the inflow does count as a channel: OL 2 and ZL 1 make two, unlike in the summary's
    // total of routing channels.
    EXPECT_EQ(r->Element(2).ChannelCount(), 2);
    EXPECT_EQ(r->Element(2).Inflow(1).constant, 1.5);

    // By hand: 1 flows into 2, 2 into 3; 2 is the outlet of element 1, 3 of element 2.
    int** targets = r->GetRoutingTargets();
    ASSERT_NE(targets, nullptr);
    // Row 0 lists the sub-basins that flow into another one, in the order of their channels from
    // index 1 on, and is filled up with zeros. Sub-basin 3 is missing from it because it drains
    // nowhere further.
    const int list[] = {0, 1, 2, 0, 0, 0, 0};
    for (int i = 0; i <= 6; ++i)
        EXPECT_EQ(targets[0][i], list[i]) << i;
    // Rows 1 and 2 are indexed by sub-basin, with index 0 unused. A zero in row 1 means no
    // sub-basin downstream, as for 3; a zero in row 2 means that the sub-basin is no element's
    // outlet, as for 1.
    const int down[] = {0, 2, 3, 0};
    const int element[] = {0, 0, 1, 2};
    for (int i = 0; i <= 3; ++i)
    {
        EXPECT_EQ(targets[1][i], down[i]) << i;
        EXPECT_EQ(targets[2][i], element[i]) << i;
    }
    // Area shares: 1 its own, 2 with 1, 3 the whole basin; the area factor of 3's element.
    double** abfrel = r->GetAbfrel();
    ASSERT_NE(abfrel, nullptr);
    // Index 0 of the first row holds the total area itself, not a share; the shares start at index
    // 1 and are relative to this value.
    EXPECT_EQ(abfrel[0][0], 150.0);
    EXPECT_NEAR(abfrel[0][1], 45.2 / 150, 1e-12);
    // The share covers everything that drains through the sub-basin: (45.2 + 37.5) / 150 =
    // 0.5513333. Its own area alone would give 0.25, the value expected when the section has no
    // description.
    EXPECT_NEAR(abfrel[0][2], 82.7 / 150, 1e-12);
    EXPECT_NEAR(abfrel[0][3], 1.0, 1e-12);
    // Sub-basin 1 has no TG line and therefore no factor of its own; it gets the neutral 1.0. The
    // 2.0 of sub-basin 3 comes from its TG line.
    EXPECT_EQ(abfrel[1][1], 1.0);
    EXPECT_EQ(abfrel[1][2], 1.0);
    EXPECT_EQ(abfrel[1][3], 2.0);
    EXPECT_NE(r->GetMaxIrrigation(), nullptr);
    EXPECT_NE(r->GetMaxIrrigationFromReservoirs(), nullptr);
    // The largest buffer over all elements decides, so a loop over storage elements sized by this
    // number covers the longest channel of either element.
    EXPECT_EQ(r->LargestStorageElements(),
              std::max(r->Element(1).MaxBufferLength(0), r->Element(2).MaxBufferLength(0)));
    EXPECT_EQ(r->GetMaxIrrigation()[0][3], 0.0);

    // The statistic's header: the zone codes, the title, the area shares of abfrel.
    EXPECT_EQ(r->RoutedMeasure(), 0);
    // The third line repeats the shares of abfrel with seven decimals, 45.2 / 150 = 0.3013333,
    // under the zone codes; the four date columns are filled with dashes so that the columns stay
    // aligned.
    EXPECT_EQ(Head(basin.File("routed.stat"), 3),
              "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\t\"3\"\n"
              "routed discharge [mm per subbasin] _submodel:routing_model\n"
              "--\t--\t--\t--\t0.3013333\t0.5513333\t1.0000000\n");
    EXPECT_GT(r->RegistryIndex(), 0);
    // The table files of the three channels (the inflow's by its number).
    for (const char* name : {"wq_table.001", "wq_table.002", "wq_tabZL.001"})
        EXPECT_TRUE(std::ifstream(basin.File(name)).good()) << name;
    // "PrecOnLakes" over every row, never written; released at the end.
    const int entry = r->PrecOnLakesEntry();
    // Entry 1 holds the fixture's own grid, so a new entry has to lie behind it. This is an
    // assertion because the number is used as an index into the pool straight away.
    ASSERT_GT(entry, 1);
    EXPECT_EQ(basin.Pool()[entry].identifier.value_or(""), "PrecOnLakes");
    EXPECT_EQ(basin.Pool()[entry].firstRow, 1);
    EXPECT_EQ(basin.Pool()[entry].lastRow, RoutingBasin::kRows);
    EXPECT_EQ(basin.Pool()[entry].digit1, 0);
    // The pool belongs to the basin and not to the routing, so the entry can still be looked at
    // after this call. Its cleared identifier shows that it was given back.
    r->DeleteModule();
    EXPECT_FALSE(basin.Pool()[entry].identifier.has_value());
    // The message describes the element of TG 3: one tributary, coming from sub-basin 2, and one
    // inflow.
    EXPECT_TRUE(Contains(basin.Console(), " free memory TG 3, OL 1 (Subb. 2), (only ZL's), --> "
                                          "ZLs... 1, Rest..."));
}

// The section's lines 3 to 7+k and their failures (code 17; values out of range 1524).
TEST(ChannelRouting, SectionValues)
{
    if (!FirstProcess())
        GTEST_SKIP() << "the routing is built on the first process";
    struct Case
    {
        const char* name;
        const char* table;
        const char* descriptors;
        int code;
        const char* text;
    };
    const char* notFound = "values for min/max specific discharge and/or discharge and time "
                           "interval splitting in; routing_model not found! (in [routing_model], "
                           "line 9 \"1 1000 x 4   qmin qmax intervals sub-intervals\": the word "
                           "\"x\" is not a number)";
    // Reading comes before the ranges: a word that is no number gives 17, a number outside its
    // range 1524. Code 9 is a valid number but names no zone, hence 17, while -1 fails the range
    // first. The limit of 3600 sub-intervals follows from the 60-minute step: 3600 s / 3600 is one
    // second, and 3601 would go below it. The smallest discharges 1e-12 and 1e-300 satisfy their
    // own range and are refused when a channel's travel times are compared.
    const Case cases[] = {
        {"valid", "1 1000 30 4", "0", 0, ""},
        // Line 3 out of its ranges (1524), each value named with its range.
        {"smallest 0", "0 1000 30 4", "0", 1524,
         "[routing_model], line 3: smallest specific discharge of the channel tables (l/s/km2) = "
         "0 is outside its range (0, inf)"},
        // Numbers are whole, finite words (17 naming the line and the word).
        {"smallest not a number", "nan 1000 30 4", "0", 17,
         "(in [routing_model], line 9 \"nan 1000 30 4   qmin qmax intervals sub-intervals\": the "
         "word \"nan\" is not a number)"},
        {"smallest with a decimal comma", "0,5 1000 30 4", "0", 17,
         "the word \"0,5\" is not a number (the decimal separator is \".\")"},
        {"sub-intervals with a unit", "1 1000 30 4min", "0", 17,
         "the word \"4min\" is not a whole number"},
        {"largest below smallest", "10 5 30 4", "0", 1524,
         "[routing_model], line 3 (smallest specific discharge 10): largest specific discharge "
         "of the channel tables (l/s/km2) = 5 is outside its range [10, inf)"},
        {"qmin = qmax", "50 50 30 4", "0", 0, ""},
        {"intervals 2.5", "1 1000 2.5 4", "0", 1524,
         "[routing_model], line 3: intervals of the channel tables = 2.5 is no whole number"},
        {"intervals 0", "1 1000 0 4", "0", 1524,
         "[routing_model], line 3: intervals of the channel tables = 0 is outside its range "
         "[1, 1e+06]"},
        {"intervals 1e7", "1 1000 1e7 4", "0", 1524,
         "intervals of the channel tables = 1e+07 is outside its range [1, 1e+06]"},
        {"sub-intervals 0", "1 1000 30 0", "0", 1524,
         "[routing_model], line 3 (time step 60 minutes): routing sub-intervals per step = 0 is "
         "outside its range [1, 3600]"},
        {"sub-intervals of a second", "1 1000 30 3600", "0", 0, ""},
        // Travel times at the smallest discharge far beyond those at the largest: the table's
        // sub-channels are bounded (the count overflowed, or every step took seconds).
        {"smallest far below any river's", "1e-12 1000 30 4", "0", 1524,
         "[routing_model], line 3 (smallest specific discharge 1e-12 l/s/km2, largest 1000), for "
         "TG 2, channel 1 (from sub-basin 1, "},
        {"smallest 1e-300", "1e-300 1000 30 4", "0", 1524,
         " steps of 60 minutes apart, which the table would need as sub-channels"},
        {"sub-intervals shorter than a second", "1 1000 30 3601", "0", 1524,
         "routing sub-intervals per step = 3601 is outside its range [1, 3600]"},
        {"unreadable", "1 1000 x 4", "0", 17, notFound},
        {"descriptor with a decimal comma", "1 1000 30 4", "1\n1,5 1", 17,
         "(in [routing_model], line 13 \"1,5 1\": the word \"1,5\" is not a whole number)"},
        {"too many descriptors", "1 1000 30 4", "4\n1 1\n2 1\n3 1\n1 2", 1524,
         "[routing_model], line 6 (3 sub-basins): the number of column descriptors = 4 is "
         "outside its range [0, 3]"},
        {"descriptor code unreadable", "1 1000 30 4", "1\nx 1", 17,
         "error in control file, a subbasin index for column indexing in; routing_model not "
         "found! (in [routing_model], line 13 \"x 1\": the word \"x\" is not a whole number)"},
        {"descriptor code without zone", "1 1000 30 4", "1\n9 1", 17,
         "error reading a subbasin index for column indexing in routing model (no subbasin "
         "with code 9)"},
        {"descriptor code negative", "1 1000 30 4", "1\n-1 1", 1524,
         "[routing_model], line 7 (column descriptor 1): the sub-basin code of a column "
         "descriptor = -1 is outside its range [0, inf)"},
        {"descriptor column unreadable", "1 1000 30 4", "1\n1 x", 17,
         "error in control file, a column number for column indexing in; routing_model not "
         "found! (in [routing_model], line 13 \"1 x\": the word \"x\" is not a whole number)"},
        {"descriptor column negative", "1 1000 30 4", "1\n1 -2", 1524,
         "[routing_model], line 7 (column descriptor 1): the column of the observed discharge = "
         "-2 is outside its range [0, inf)"},
        {"descriptor count negative", "1 1000 30 4", "-1", 1524,
         "[routing_model], line 6 (3 sub-basins): the number of column descriptors = -1 is "
         "outside its range [0, 3]"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new basin for each case keeps the console text of one failure from satisfying the
        // check of the next.
        RoutingBasin basin;
        basin.Write(Chain().Table(c.table).Descriptors(c.descriptors).Text());
        int status = -1;
        auto r = basin.Make(status);
        // An expectation lets the console check below still run when the code is wrong, which
        // shows the message that was given instead.
        EXPECT_EQ(status, c.code);
        EXPECT_TRUE(Contains(basin.Console(), c.text)) << basin.Console();
    }
}

TEST(ChannelRouting, SwitchMeasureAndEmptyNetwork)
{
    if (!FirstProcess())
        GTEST_SKIP() << "the routing is built on the first process";
    {
        SCOPED_TRACE("switch 0: only the base set-up, lake set-up switch 1");
        RoutingBasin basin;
        basin.Write(Chain().Switch("0").Text());
        int status = -1;
        auto r = basin.Make(status);
        EXPECT_EQ(status, 0);
        // With the switch at 0 the set-up stops before the summary and before any array is made,
        // so the getters return null and callers have to test for it.
        EXPECT_EQ(r->IsActive(), 0);
        EXPECT_EQ(r->LakeSwitch(), 1);
        EXPECT_FALSE(Contains(basin.Console(), "file abfluss"));
        EXPECT_EQ(r->GetAbfrel(), nullptr);
        // The same call on an active routing ends with RoutingWithoutRunoff; being switched off is
        // what makes a null pointer acceptable here.
        r->ConnectDischarges(nullptr); // ignored
        // Releasing has to work as well when nothing was built.
        r->DeleteModule();
    }
    {
        SCOPED_TRACE("switch 2: observed flag in every channel");
        RoutingBasin basin;
        basin.Write(Chain().Switch("2").Text());
        int status = -1;
        auto r = basin.Make(status);
        ASSERT_EQ(status, 0);
        // The routing turns the switch value 2 into a flag of 1 and hands it on to its elements,
        // which do not see the switch itself.
        EXPECT_EQ(r->ObservedFlag(), 1);
        EXPECT_EQ(r->Element(1).ObservedFlag(), 1);
        EXPECT_EQ(r->Element(2).ObservedFlag(), 1);
    }
    struct Case
    {
        int measure;
        const char* title;
    };
    // A measure that is not known does not end the set-up: 5 is kept as it is and just changes the
    // title of the statistic.
    for (const Case c : {Case{1, "routed discharge [ m3 per sec ] _submodel:routing_model"},
                         Case{5, "routed discharge (unknown measure)_submodel:routing_model"}})
    {
        SCOPED_TRACE(c.measure);
        RoutingBasin basin;
        basin.Write(Chain().Text(c.measure));
        int status = -1;
        auto r = basin.Make(status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(r->RoutedMeasure(), c.measure);
        EXPECT_TRUE(Contains(Head(basin.File("routed.stat"), 2), c.title));
        // The measure can still be changed after the set-up; the setter replaces the number read
        // from the section.
        r->SetRoutedDischargeMeasure(0);
        EXPECT_EQ(r->RoutedMeasure(), 0);
    }
    {
        SCOPED_TRACE("no description");
        RoutingBasin basin;
        // A section without any description is valid for the set-up. It gives zero elements, but
        // the arrays are still made, so code that reads them needs no special case.
        basin.Write(RoutingSection().Text());
        int status = -1;
        auto r = basin.Make(status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(r->ElementCount(), 0);
        EXPECT_TRUE(Contains(basin.Console(), "number inbetween areas (routings)    : 0\n"
                                              "number tributaries  total      (OL)  : 0\n"));
        EXPECT_NE(r->GetAbfrel(), nullptr);
        EXPECT_NE(r->GetRoutingTargets(), nullptr);
        EXPECT_NE(r->GetMaxIrrigation(), nullptr);
        // Without a TG line nothing drains into sub-basin 2, so its share is its own area alone,
        // 37.5 / 150 = 0.25.
        EXPECT_EQ(r->GetAbfrel()[0][2], 37.5 / 150);
    }
}

TEST(ChannelRouting, ObservedDischargeWindow)
{
    if (!FirstProcess())
        GTEST_SKIP() << "the routing is built on the first process";
    // Start 2 January 2001 1 h = hour 25 of the table.
    {
        SCOPED_TRACE("window around the start; the later descriptor wins");
        RoutingBasin basin;
        // Hours 0 to 59 reach from before the start at hour 25 to well past the window's last
        // hour, 35, so the end of the file plays no part here.
        WriteFile(basin.File("observed.txt"), Observed(0, 60));
        // Column 5 does not exist in this table of two value columns. It does no harm because the
        // second line for sub-basin 3 replaces it before the columns are compared with the file;
        // as the final choice it would end the set-up.
        basin.Write(Chain().Descriptors("3\n1 1\n3 5\n3 2").Text());
        int status = -1;
        auto r = basin.Make(status);
        ASSERT_EQ(status, 0) << basin.Console();
        EXPECT_TRUE(Contains(basin.Console(), "looking for starting date in observed.txt"));
        EXPECT_EQ(r->ObservedColumn(1), 1);
        // Sub-basin 2 has no descriptor; column 0 stands for no observation.
        EXPECT_EQ(r->ObservedColumn(2), 0);
        EXPECT_EQ(r->ObservedColumn(3), 2);
        EXPECT_EQ(r->ObservedEndCount(), 0);
        const auto* w = r->ObservedWindow();
        ASSERT_NE(w, nullptr);
        // The 21 rows are centred on row 10, which belongs to the start of the run.
        ASSERT_EQ(w->size(), 21u);
        for (int row = 0; row <= 20; ++row)
        {
            // Rows 0 to 10 all hold the record of the start, since nothing earlier is kept; after
            // it each row moves on by one hour. Row 4 gives 25, row 11 gives 26 and row 20 gives
            // 35.
            const int hour = 25 + std::max(0, row - 10);
            EXPECT_EQ((*w)[static_cast<std::size_t>(row)][1], hour) << row;
            EXPECT_EQ((*w)[static_cast<std::size_t>(row)][2], 10 * hour) << row;
        }
        // The current record: the one after the window's last row (hour 36).
        const ModelDate d = r->ObservedDate();
        EXPECT_EQ(d.year, 2001);
        EXPECT_EQ(d.day, 2);
        EXPECT_EQ(d.hour, 12);
    }
    {
        SCOPED_TRACE("a dot for each month passed in the search for the start");
        RoutingBasin basin;
        std::string text = "YY MM DD HH Q\n";
        for (int month = 1; month <= 4; ++month)
            for (int day = 1; day <= 28; ++day)
                text += "2001 " + std::to_string(month) + " " + std::to_string(day) + " 1 " +
                        std::to_string(month) + "\n";
        // The values are the month numbers, so the value found in the window tells which month the
        // search stopped in.
        WriteFile(basin.File("observed.txt"), text);
        basin.Write(Chain().Text());
        int status = -1;
        // The fields are minute, hour, day, month and year: 2 March 2001, 1 h. The search passes
        // January and February, hence two dots.
        auto r = basin.Make(status, ModelDate{0, 1, 2, 3, 2001});
        ASSERT_EQ(status, 0);
        EXPECT_TRUE(Contains(basin.Console(), "looking for starting date in observed.txt..\n"));
        EXPECT_EQ((*r->ObservedWindow())[10][1], 3);
    }
    {
        // Every score of the sub-basin would be -9999 without a word.
        SCOPED_TRACE("column beyond the file: the set-up ends naming the sub-basin and column");
        RoutingBasin basin;
        WriteFile(basin.File("observed.txt"), Observed(0, 60));
        // One descriptor that sends sub-basin 2 to column 3, one beyond the two value columns of
        // the table.
        basin.Write(Chain().Descriptors("1\n2 3").Text());
        int status = -1;
        basin.Make(status);
        EXPECT_EQ(status, errc::ObservedDischargeFormat);
        EXPECT_TRUE(Contains(basin.Console(), "the column descriptor of sub-basin 2 in "))
            << basin.Console();
        EXPECT_TRUE(Contains(basin.Console(), " names column 3 of the observed discharge file "))
            << basin.Console();
        EXPECT_TRUE(Contains(basin.Console(), ", which holds 2 value columns after its date"))
            << basin.Console();
    }
}

TEST(ChannelRouting, ObservedDischargeFileStates)
{
    if (!FirstProcess())
        GTEST_SKIP() << "the routing is built on the first process";
    {
        SCOPED_TRACE("missing file");
        RoutingBasin basin;
        basin.Write(Chain().Text());
        int status = -1;
        auto r = basin.Make(status);
        ASSERT_EQ(status, 0);
        EXPECT_TRUE(Contains(basin.Console(), "error opening observed.txt\nRouting will be done "
                                              "without comparison to observed discharge data!"));
        // A missing file is no error. The count is set to 10 and no window is made, so the window
        // pointer has to be tested before use.
        EXPECT_EQ(r->ObservedEndCount(), 10);
        EXPECT_EQ(r->ObservedWindow(), nullptr);
    }
    {
        SCOPED_TRACE("the table ends before the start: no observation, the end met");
        RoutingBasin basin;
        // The last record is hour 19, six hours before the start, so the search runs into the end
        // of the file.
        WriteFile(basin.File("observed.txt"), Observed(0, 20));
        basin.Write(Chain().Text());
        int status = -1;
        auto r = basin.Make(status);
        ASSERT_EQ(status, 0);
        // Unlike with a missing file the window exists, filled with missing values; the count
        // reaches at least the same 10.
        EXPECT_GE(r->ObservedEndCount(), 10);
        EXPECT_EQ((*r->ObservedWindow())[10][1], -9999);
        EXPECT_EQ((*r->ObservedWindow())[20][1], -9999);
    }
    {
        SCOPED_TRACE("the table ends within the window");
        RoutingBasin basin;
        // The last record is hour 29, four hours after the start, so the first half of the forward
        // rows is filled and the rest is not.
        WriteFile(basin.File("observed.txt"), Observed(0, 30));
        basin.Write(Chain().Text());
        int status = -1;
        auto r = basin.Make(status);
        ASSERT_EQ(status, 0);
        // Records 25..29 fill rows 10..14; rows 15..20 have no record (missing values), and
        // each of them meets the end once more.
        EXPECT_EQ((*r->ObservedWindow())[14][1], 29);
        EXPECT_EQ((*r->ObservedWindow())[15][1], -9999);
        EXPECT_EQ((*r->ObservedWindow())[20][1], -9999);
        EXPECT_EQ(r->ObservedEndCount(), 6);
    }
    {
        SCOPED_TRACE("two-digit years");
        RoutingBasin basin;
        WriteFile(basin.File("observed.txt"), Observed(0, 60, true));
        basin.Write(Chain().Text());
        int status = -1;
        // The start has to lie in 1984, because the year 84 in the file is read as 1984.
        auto r = basin.Make(status, ModelDate{0, 1, 2, 1, 1984});
        ASSERT_EQ(status, 0);
        EXPECT_EQ(r->ObservedEndCount(), 0);
        EXPECT_EQ(r->ObservedDate().year, 1984);
        EXPECT_EQ((*r->ObservedWindow())[10][1], 25);
    }
    {
        SCOPED_TRACE("format error before the start: 203");
        RoutingBasin basin;
        std::string text = Observed(0, 10);
        text += "2001 1 1 10 5\n"; // one value short
        // The table goes on correctly after the short record, so the error can come from that
        // record alone. It lies at hour 10, before the start at 25, which shows that records are
        // checked even while they are being skipped.
        text += Observed(11, 40).substr(18);
        WriteFile(basin.File("observed.txt"), text);
        basin.Write(Chain().Text());
        int status = -1;
        basin.Make(status);
        EXPECT_EQ(status, errc::ObservedDischargeFormat);
        EXPECT_TRUE(Contains(basin.Console(), "error analysing or reading observed.txt at row "));
    }
}

// The observed discharge is matched to the steps by date: hours missing from the file are missing
// values in their rows (not the next records slid into them); a record that repeats or goes back
// in time, or lies between the steps, ends the set-up naming the file and its line.
TEST(ChannelRouting, ObservedDischargeMatchedByDate)
{
    if (!FirstProcess())
        GTEST_SKIP() << "the routing is built on the first process";
    {
        SCOPED_TRACE("six hours missing after the start");
        RoutingBasin basin;
        // Hours 0..29 and 36..59 (the start is hour 25).
        WriteFile(basin.File("observed.txt"), Observed(0, 30) + Observed(36, 24).substr(18));
        // Without descriptors the window still holds the file's value columns; the checks below
        // read column 1 directly.
        basin.Write(Chain().Text());
        int status = -1;
        auto r = basin.Make(status);
        ASSERT_EQ(status, 0) << basin.Console();
        // A gap is not the end of the file: the missing hours leave the count at 0, although they
        // give the same -9999 in the rows.
        EXPECT_EQ(r->ObservedEndCount(), 0);
        const auto& w = *r->ObservedWindow();
        for (int row = 10; row <= 20; ++row)
        {
            const int hour = 25 + row - 10;
            // Hours 25 to 29 fill rows 10 to 14, and the gap from 30 to 35 covers rows 15 to 20
            // exactly. Filling by position instead of by date would put hour 36 into row 15.
            EXPECT_EQ(w[static_cast<std::size_t>(row)][1], hour < 30 ? hour : -9999) << row;
        }
        // The record after the gap is the current one.
        EXPECT_EQ(r->ObservedDate().day, 2);
        // Hour 36 of the table is 12 h on 2 January. The record has been read but belongs to no
        // row yet, so it has to be kept for the step that reaches its date.
        EXPECT_EQ(r->ObservedDate().hour, 12);
    }
    struct Case
    {
        const char* what;
        std::string text;
        std::string message;
    } cases[] = {
        {"an hour repeated", Observed(0, 28) + Observed(27, 33).substr(18),
         "the observed discharge file observed.txt, line 30, holds the record of 2001-01-02 "
         "03:00, which does not follow the record of 2001-01-02 03:00 (line 29): a repeated or "
         "earlier date"},
        {"an hour written before the one it follows",
         Observed(0, 28) + Observed(26, 1).substr(18) + Observed(28, 30).substr(18),
         "line 30, holds the record of 2001-01-02 02:00, which does not follow the record of "
         "2001-01-02 03:00 (line 29)"},
        {"a record half an hour off the steps",
         "YY MM DD HH mm Q1 Q2\n2001 1 2 1 0 1 1\n2001 1 2 2 30 2 2\n2001 1 2 3 0 3 3\n",
         "the observed discharge file observed.txt, line 3, holds the record of 2001-01-02 02:30, "
         "which lies between the model's steps of 60 minutes from 2001-01-02 01:00"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        RoutingBasin basin;
        WriteFile(basin.File("observed.txt"), k.text);
        basin.Write(Chain().Text());
        int status = -1;
        basin.Make(status);
        EXPECT_EQ(status, errc::ObservedDischargeFormat);
        EXPECT_TRUE(Contains(basin.Console(), k.message)) << basin.Console();
    }
}

TEST(ChannelRouting, TracerStatistics)
{
    if (!FirstProcess())
        GTEST_SKIP() << "the routing is built on the first process";
    RoutingBasin basin;
    basin.Write(Chain().Text());
    // Tracers are counted from 1. Entry 0 stays unused, and Make is given the number 2 for an
    // array of three.
    TracerEntry tracers[3];
    tracers[1].shortName = "no3";
    tracers[1].statExt = "sta";
    tracers[1].statCode = 2001;
    tracers[2].shortName = "h3_";
    tracers[2].radioactive = 1;
    // The half-life is in days, so 1/24 equals one step of the model.
    tracers[2].halfTime = 1.0 / 24; // one hour
    tracers[2].statExt = "stx";
    tracers[2].statCode = 2001;
    // A value that fits neither decay expected below; it is there to show whether the routing
    // overwrites the caller's entry.
    tracers[2].decayFactor = 0.25;
    int status = -1;
    // The start is the usual one and is written out just to reach the two tracer arguments behind
    // it.
    auto r = basin.Make(status, RoutingBasin::kStart, 2, tracers);
    ASSERT_EQ(status, 0) << basin.Console();
    // The file name is made of the short name, "routi." and the extension of the tracer. The
    // header has a tot_average column that the discharge statistic lacks.
    EXPECT_EQ(Head(basin.File("no3routi.sta"), 2),
              "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\t\"3\"\ttot_average\n"
              "tracer concentration for tracer 1 (no3) _submodel:routing_model\n");
    EXPECT_TRUE(Contains(Head(basin.File("h3_routi.stx"), 2),
                         "tracer concentration for tracer 2 (h3_) _submodel:routing_model"));
    // Half the tracer decays in a step of one hour, 0.5^(1/4) in each of its four sub-intervals;
    // the routing keeps these factors to itself.
    EXPECT_NEAR(r->TracerDecay(2, false), 0.5, 1e-10);
    // 0.5^(1/4) is about 0.8409, and four sub-intervals of it multiply back to the 0.5 of the full
    // step. Using the step's factor in every sub-interval would leave 0.5^4 = 0.0625.
    EXPECT_NEAR(r->TracerDecay(2, true), std::pow(0.5, 0.25), 1e-10);
    // A tracer that is not radioactive gets the neutral factor 1.
    EXPECT_EQ(r->TracerDecay(1, false), 1.0);
    EXPECT_EQ(tracers[2].decayFactor, 0.25);
    r->DeleteModule();
}

// The other processes keep only the lake set-up switch; on the first the routing is built.
TEST(ChannelRouting, OtherProcessesAreInactive)
{
    // This test does not skip on any process, since the difference between the first and the
    // others is what it checks.
    for (const char* sw : {"0", "1", "2"})
    {
        SCOPED_TRACE(sw);
        RoutingBasin basin;
        basin.Write(Chain().Switch(sw).Text());
        int status = -1;
        auto r = basin.Make(status);
        EXPECT_EQ(status, 0);
        if (FirstProcess())
        {
            // On the first process the lake switch is 1 whatever the routing switch says, and the
            // routing switch itself is found in IsActive. On the others it is the reverse:
            // inactive, with the section's value kept as the lake switch.
            EXPECT_EQ(r->LakeSwitch(), 1);
            EXPECT_EQ(r->IsActive(), std::stoi(sw));
            continue;
        }
        EXPECT_EQ(r->IsActive(), 0);
        EXPECT_EQ(r->LakeSwitch(), std::stoi(sw));
        EXPECT_EQ(r->GetAbfrel(), nullptr);
        EXPECT_EQ(r->GetRoutingTargets(), nullptr);
        EXPECT_EQ(r->GetMaxIrrigation(), nullptr);
        EXPECT_EQ(r->GetMaxIrrigationFromReservoirs(), nullptr);
        std::vector<SP_class*> reservoirs;
        // The list has to stay as it was, so a caller can collect on every process without asking
        // which one it is on.
        r->CollectReservoirs(reservoirs);
        EXPECT_TRUE(reservoirs.empty());
        r->InitLakeModel(false); // no lake grid: nothing
        // -1 tells a routing that was never built from an active one without descriptions, which
        // has 0 elements.
        EXPECT_EQ(r->ElementCount(), -1);
        r->DeleteModule();
    }
}

// Lakes switched on need their grids: the first process fails in its constructor, the others in
// the lake set-up.
TEST(ChannelRouting, LakesWithoutTheirGridsFailOnEveryProcess)
{
    RoutingBasin basin;
    Grid lakes = basin.Pool()[1].grid; // any grid stands for "lake_codes"
    // The grid alone is not enough: the entry also gets a file name, which marks it as taken, and
    // the identifier by which the grid is found.
    basin.Pool()[2].grid = lakes;
    basin.Pool()[2].fileName = "lakes.asc";
    basin.Pool()[2].identifier = "lake_codes";
    // The first value of the lake section switches the lakes on. Because "lake_codes" is in the
    // pool, the grid missed first is "ponding_storage_top".
    basin.Write(Chain().Text() + "[lake_model]\n1\n1\n0.08\n0.001\n1 readgrids\n");
    int status = -1;
    auto r = basin.Make(status);
    // The first process binds the reservoirs' lake grids at construction, every other one
    // looks up the exchanged grids in InitLakeModel, before any collective call.
    if (FirstProcess())
    {
        EXPECT_EQ(status, errc::RequiredGridMissing);
        EXPECT_TRUE(Contains(basin.Console(), "ponding_storage_top"));
    }
    else
    {
        // The constructor succeeds here, so a caller on these processes learns of the missing grid
        // no earlier than in InitLakeModel.
        EXPECT_EQ(status, 0);
        EXPECT_CODE(errc::RequiredGridMissing, r->InitLakeModel(false));
    }
    // The borrowed grid is taken out of the pool again before the basin is destroyed.
    basin.Pool()[2] = GridPoolEntry{};
}

// What this build does not have ends the run with its code and one FATAL entry naming it.
TEST(ChannelRouting, NotBuiltPartsAndMissingRunoff)
{
    if (!FirstProcess())
        GTEST_SKIP() << "the routing is built on the first process";
    {
        SCOPED_TRACE("runoff missing");
        RoutingBasin basin;
        basin.Write(Chain().Text());
        int status = -1;
        auto r = basin.Make(status);
        ASSERT_EQ(status, 0);
        // The refused call leaves the routing usable: the same object accepts a valid array below.
        EXPECT_CODE(errc::RoutingWithoutRunoff, r->ConnectDischarges(nullptr));
        EXPECT_TRUE(Contains(basin.Console(), "No valid discharges for discharge routing!"));
        // One value for each of the three sub-basins from index 1 on; index 0 is unused.
        double water[4] = {0, 1, 2, 3};
        double* qg[1] = {water};
        // The discharges are connected before InitRouting is called, which has to return normally
        // once they are there.
        r->ConnectDischarges(qg);
        r->InitRouting();
    }
    {
        SCOPED_TRACE("lakes");
        RoutingBasin basin;
        Grid lakes = basin.Pool()[1].grid; // any grid stands for "lake_codes"
        basin.Pool()[2].grid = lakes;
        basin.Pool()[2].fileName = "lakes.asc";
        basin.Pool()[2].identifier = "lake_codes";
        const std::string routing = Chain().Text();
        for (const char* sw : {"0", "1"})
        {
            SCOPED_TRACE(sw);
            // The basin is used for both switch values; writing again gives the control file the
            // other lake switch, while the grid stays in the pool.
            basin.Write(routing + "[lake_model]\n" + sw + "\n1\n0.08\n0.001\n1 readgrids\n");
            int status = -1;
            auto r = basin.Make(status);
            // With the switch at 0 the lake grids are not asked for, even though "lake_codes" is
            // present; with 1 the set-up ends at the first one missing.
            EXPECT_EQ(status, std::string(sw) == "1" ? errc::RequiredGridMissing : 0);
            if (status == 0)
                EXPECT_EQ(r->LakesOn(), 0);
            else
                EXPECT_TRUE(Contains(basin.Console(), "ponding_storage_top"));
        }
        basin.Pool()[2] = GridPoolEntry{};
    }
}

// "PrecOnLakes" needs a free pool entry.
TEST(ChannelRouting, FullPool)
{
    if (!FirstProcess())
        GTEST_SKIP() << "the routing is built on the first process";
    RoutingBasin basin;
    // Entry 1 is taken by the fixture, so filling from 2 to the last leaves none free. A file name
    // is enough to make an entry count as taken; no grid has to be loaded.
    for (int e = 2; e <= GridPool::kLastEntry; ++e)
        basin.Pool()[e].fileName = "taken.asc";
    basin.Write(Chain().Text());
    int status = -1;
    auto r = basin.Make(status);
    // The routing does not go on without this grid: a full pool ends the set-up even though the
    // section itself is valid.
    EXPECT_EQ(status, errc::NoFreeGrid);
    EXPECT_TRUE(Contains(basin.Console(), "no more free grids in memory, (max. 1000)!"));
}
