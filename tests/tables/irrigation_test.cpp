/*
 * Checks how irrigation rules, the irrigation table of a control file and the grid of irrigation
 * codes are read, with valid and refused input. The tests follow the data's path: rule text
 * becomes dated events, control text becomes a table whose types start at entry 1, and grid codes
 * become positions in that table. Refused input is expected to fail with an error code and a log
 * text, so these cases compare both. Log texts are looked for on the first process alone, while
 * values and error codes are compared on every process that runs the tests.
 */
#include "tables/irrigation.h"

#include "core/errors.h"
#include "core/process/transport.h"
#include "tests/support/test_support.h"
#include "tests/tables/soil_irrigation_host.h"

#include <array>
#include <string>
#include <vector>

namespace
{
// Month lengths indexed by month number, so slot 0 is a placeholder. The rule parser carries dates
// over month ends with the array it is given, which makes the expected dates depend on the choice
// between this one and kLeapYear.
constexpr std::array<int, 13> kYear = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr std::array<int, 13> kLeapYear = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Looks for text as a substring, so a case may give just the telling part of a message. Processes
// other than the first skip the check, because the console shows the first process's entries;
// without the rank test a distributed run would fail there.
void ExpectLogged(const CapturedLog& log, const std::string& text)
{
    if (transport::Rank() == 0)
    {
        // The whole console goes into the failure message, since a changed wording is otherwise
        // hard to tell from an entry that was not written.
        EXPECT_NE(log.Console().find(text), std::string::npos)
            << "missing: " << text << "\nconsole:\n"
            << log.Console();
    }
}

// One expected irrigation date with its amount in mm. Lists of these count from 0, whereas the
// vectors of IrrigationEntry count from 1.
struct Event
{
    std::int64_t month;
    std::int64_t day;
    double amount;
};

// Compares the event vectors of an entry with a list of expected events, in order. Event i of the
// list belongs to slot i + 1 of the entry, as slot 0 is unused.
void ExpectEvents(const IrrigationEntry& e, const std::vector<Event>& events)
{
    // Both ASSERT lines guard the indexing below: on a wrong count they leave this helper before
    // the loop can read past the end of month. They return from the helper only, so the calling
    // test goes on.
    ASSERT_EQ(e.tabcnt, static_cast<int>(events.size()));
    // One slot more than there are events: two events need a size of 3, with slots 1 and 2 in use.
    ASSERT_EQ(e.month.size(), events.size() + 1);
    for (std::size_t i = 0; i < events.size(); ++i)
    {
        SCOPED_TRACE("event " + std::to_string(i + 1));
        EXPECT_EQ(e.month[i + 1], events[i].month);
        EXPECT_EQ(e.day[i + 1], events[i].day);
        // Dates must match exactly, but interpolated amounts such as 10 + 10.0 / 3 may differ in
        // their last digits with the order of the arithmetic, hence the tolerance.
        EXPECT_NEAR(e.amount[i + 1], events[i].amount, 1e-12);
    }
}

// Runs the parser by itself, without the checks that the table reader adds. Here a date outside
// the calendar is moved to the nearest valid one (4 31 gives 4 30, month 14 gives 12), while
// ReadIrrigationTable refuses a rule whose month is outside 1 to 12.
TEST(IrrigationRules, SchedulesGiveTheirEvents)
{
    struct Case
    {
        const char* name;
        const char* rules;
        // Decides where a date lands after a month end. Two steps of 5 days from 2 20 reach day 30
        // of February: less 29 days that is 3 1, less 28 days it is 3 2. A long step may cross
        // several months: 1 15 plus 70 days is day 85, less 31 and 28 gives 3 26.
        std::array<int, 13> months;
        std::vector<Event> events;
    };
    // Form A spreads the amounts evenly over the events, not over the days. From 5 1 to 5 31 every
    // 10 days there are four events, so each step adds (20 - 10) / 3 mm. The last event gets the
    // full end amount even when it falls before the end date: 4 4 gets 8 mm though the schedule
    // runs to 4 5. A single event, as in the case from 5 20 to 5 10, gets the end amount of 20.
    // Form B gives the same amount at each event.
    const Case cases[] = {
        {"form A through May",
         "starting from 5 1 with 10 mm to 5 31 with 20 mm every 10 day",
         kYear,
         {{5, 1, 10}, {5, 11, 10 + 10.0 / 3}, {5, 21, 20 - 10.0 / 3}, {5, 31, 20}}},
        {"form A stops before passing the end date",
         "starting from 03 25 with 5 mm to 04 05 with 8 mm every 10 day",
         kYear,
         {{3, 25, 5}, {4, 4, 8}}},
        {"form A starting in the end month after the end day",
         "starting from 5 20 with 10 mm to 5 10 with 20 mm every 5 day",
         kYear,
         {{5, 20, 20}}},
        {"form A across the year end",
         "starting from 12 20 with 10 mm to 1 10 with 30 mm every 10 day",
         kYear,
         {{12, 20, 10}, {12, 30, 20}, {1, 9, 30}}},
        {"form A interval longer than a month",
         "starting from 1 1 with 1 mm to 3 1 with 3 mm every 40 day",
         kYear,
         {{1, 1, 1}, {2, 10, 3}}},
        {"form B across the year end",
         "starting from 12 28 with 6 mm 3 times every 5 days",
         kYear,
         {{12, 28, 6}, {1, 2, 6}, {1, 7, 6}}},
        {"form B through February of a leap year",
         "starting from 2 20 with 4 mm 3 times every 5 days",
         kLeapYear,
         {{2, 20, 4}, {2, 25, 4}, {3, 1, 4}}},
        {"form B through February of another year",
         "starting from 2 20 with 4 mm 3 times every 5 days",
         kYear,
         {{2, 20, 4}, {2, 25, 4}, {3, 2, 4}}},
        {"form B carrying over two months",
         "starting from 1 15 with 1 mm 2 times every 70 days",
         kYear,
         {{1, 15, 1}, {3, 26, 1}}},
        {"two schemes follow each other",
         "starting from 4 1 with 5 mm 2 times every 7 days; starting from 6 1 with 8 mm 2 times "
         "every 7 days",
         kYear,
         {{4, 1, 5}, {4, 8, 5}, {6, 1, 8}, {6, 8, 8}}},
        {"day 31 of April becomes 30",
         "starting from 4 31 with 5 mm 1 times every 1 days",
         kYear,
         {{4, 30, 5}}},
        {"month 14 becomes 12",
         "starting from 14 3 with 5 mm 1 times every 1 days",
         kYear,
         {{12, 3, 5}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        // A new entry for each case, so that no events of the case before can count towards this
        // one.
        IrrigationEntry e;
        // The second argument is the type's number for messages; the expected events do not depend
        // on it.
        ParseIrrigationRules(&log.Log(), 1, c.rules, c.months, e);
        ExpectEvents(e, c.events);
    }
}

// Every unreadable rule ends in the same way: one error code, and the help on how rules are
// written. Counts and intervals of 0 or below are refused too, as they could not move a schedule
// forward or give it an event.
TEST(IrrigationRules, WrongRulesFailWithTheHelp)
{
    struct Case
    {
        const char* name;
        const char* rules;
        const char* extra; // a further entry before the help, or ""
    };
    // In the last case "times" is present but stands before "with". The expected entry says that
    // no keyword was found, so a keyword counts only after the first amount.
    const Case cases[] = {
        {"no start", "from 5 1 with 10 mm 3 times every 5 days", ""},
        {"no with", "starting from 5 1 10 mm 3 times every 5 days", ""},
        {"month unreadable", "starting from May 1 with 10 mm 3 times every 5 days", ""},
        {"no every", "starting from 5 1 with 10 mm 3 times", ""},
        {"form A interval 0", "starting from 5 1 with 10 mm to 5 31 with 20 mm every 0 day", ""},
        {"form B count 0", "starting from 5 1 with 10 mm 0 times every 5 days", ""},
        {"form B interval negative", "starting from 5 1 with 10 mm 3 times every -5 days", ""},
        {"keyword before with", "starting from 5 1 times with 10 mm every 5 days",
         "none of the keywords \"to\" or \"times\" could be found!\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        IrrigationEntry e;
        // Type number 3 is passed here so that the check below can find it again in the help text.
        EXPECT_CODE(errc::IrrigationEntryUnreadable,
                    ParseIrrigationRules(&log.Log(), 3, c.rules, kYear, e));
        ExpectLogged(log, std::string(c.extra));
        // The opening of the help and, in the next check, a line about the ratio of method 4 are
        // both looked for, so that a help text cut short after the schedule variants is noticed.
        ExpectLogged(log, "irrigation description for irrigation type 3 is wrong there are 4 "
                          "possible ways to define irrigation rules:\ntwo schedule variants:\n");
        ExpectLogged(log, "ratio between ETR and ETP for irrigation start must be provided\n");
    }
}

// With the switch at 0 the control text needs no [irrigation_table] section, and words after the
// switch are ignored. The table then has no entries at all, not even entry 0, unlike a table that
// is read with a count of 0.
TEST(IrrigationTableReading, SwitchOffReadsNoTable)
{
    CapturedLog log;
    TableHost host(log.Log(), "[irrigation]\n0 no irrigation\n");
    const IrrigationTable t = ReadIrrigationTable(host, host.Stream(), kYear);
    EXPECT_EQ(t.irrigationSwitch, 0);
    EXPECT_TRUE(t.entries.empty());
}

// Reads one type of each method from one table, so that a method which takes too many or too few
// values from the stream would also spoil the rows after it.
TEST(IrrigationTableReading, AllMethods)
{
    // Every row starts with code, name, method and origin; what follows depends on the method.
    // Method 1 has two suctions, an event count and the events, which may run over several lines
    // and be followed by a blank one. Method 2 has two suctions and the rule text, method 3 the
    // suctions alone, and method 4 just the ratio.
    const std::string control =
        "[irrigation]\n1\n[irrigation_table]\n4\n"
        "11 listed 1 2 20 3.45\n 2\n 6 1 5.5\n 7 15 6\n"
        "\n"
        "12 rules 2 1 25 4 starting from 5 1 with 10 mm 2 times every 3 days\n"
        "13 suction 3 1 30 5\n"
        "14 a_name_of_exactly_fifty_characters_for_the_test_xy 4 2 0.6\n";
    CapturedLog log;
    TableHost host(log.Log(), control);
    IrrigationTable t;
    // Failures arrive as thrown int codes. Catching them here adds the console to the report,
    // which tells which row was refused.
    try
    {
        t = ReadIrrigationTable(host, host.Stream(), kYear);
    }
    catch (int code)
    {
        FAIL() << "code " << code << "\n" << log.Console();
    }
    EXPECT_EQ(t.irrigationSwitch, 1);
    // Four types give five entries, because the types start at 1. The check must stop the test on
    // a wrong size, since the lines below index up to entry 4.
    ASSERT_EQ(t.entries.size(), 5u);
    // Entry 0 is no irrigation type: its code holds the number of types. CodeTable builds its
    // tables in the same way.
    EXPECT_EQ(t.entries[0].code, 4);
    const IrrigationEntry& listed = t.entries[1];
    EXPECT_EQ(listed.code, 11);
    EXPECT_EQ(listed.name, "listed");
    EXPECT_EQ(listed.origin, 2);
    EXPECT_EQ(listed.psi_dry, 20);
    EXPECT_EQ(listed.psi_wet, 3.45);
    ExpectEvents(listed, {{6, 1, 5.5}, {7, 15, 6}});
    ExpectEvents(t.entries[2], {{5, 1, 10}, {5, 4, 10}});
    EXPECT_EQ(t.entries[2].psi_dry, 25);
    const IrrigationEntry& suction = t.entries[3];
    EXPECT_EQ(suction.method, 3);
    EXPECT_EQ(suction.tabcnt, 0);
    // Without dated events the vectors stay empty, without even the unused slot 0, so code that
    // reads them must look at tabcnt or the method first.
    EXPECT_TRUE(suction.month.empty());
    const IrrigationEntry& ratio = t.entries[4];
    EXPECT_EQ(ratio.name, "a_name_of_exactly_fifty_characters_for_the_test_xy");
    // Guards the length of the name itself, so that an edit to the control text cannot quietly
    // turn this into a test of a shorter name.
    EXPECT_EQ(ratio.name.size(), 50u);
    EXPECT_EQ(ratio.method, 4);
    EXPECT_EQ(ratio.origin, 2);
    EXPECT_EQ(ratio.minRatioETRtoETP, 0.6);
    // The row of method 4 gives no suctions, yet the entry holds 20 and 3.45. They are not carried
    // over from the row before, which has 30 and 5.
    EXPECT_EQ(ratio.psi_dry, 20);
    EXPECT_EQ(ratio.psi_wet, 3.45);
    EXPECT_TRUE(ratio.amount.empty());
}

// Each case breaks one thing and expects the error code together with the text that leads a user
// to the place. Range errors of values mostly give ParameterRange, while faults in the structure
// of the table give IrrigationEntryUnreadable, so a change of code in the reader shows up here.
TEST(IrrigationTableReading, BadTablesFailWithTheirCodeAndText)
{
    const std::string head = "[irrigation]\n1\n[irrigation_table]\n";
    struct Case
    {
        const char* name;
        std::string control;
        int code;
        // Part of the expected entry, not the whole of it. It must be copied to the letter,
        // including the quoted input line.
        std::string logged;
    };
    // Columns in the messages count words, not characters: in "11 a 1 2 20 5 3 6 1 5 7 1 5 6 1 8"
    // the third event starts at column 14. "irrigation type 11" names the code from the row, but
    // "irrigation code 1" in the messages on unreadable values is the position in the list. Values
    // are read across line ends, so in "a row a value short" the 12 of the next row becomes
    // psi_wet and "b" is then met where a code should be.
    const Case cases[] = {
        {"switch section missing", "[other]\n", errc::ControlFileEntry,
         "error in control file, [irrigation]; (EOF)not found!"},
        {"switch unreadable", "[irrigation]\nyes\n", errc::ControlFileEntry,
         "error in control file, [irrigation]; irrigation switch not found!"},
        // Another switch than 0 read the table; -1 then left the sub-model off without a word.
        {"switch -1", "[irrigation]\n-1\n", errc::ParameterRange,
         "[irrigation], line 2 \"-1\", column 1: switch = -1 is outside its range [0, 1]"},
        {"switch 2", "[irrigation]\n2 on\n", errc::ParameterRange,
         "[irrigation], line 2 \"2 on\", column 1: switch = 2 is outside its range [0, 1]"},
        {"table section missing", "[irrigation]\n1\n", errc::ControlFileEntry,
         "error in control file, [irrigation_table]; (EOF)not found!"},
        {"count unreadable", head + "some\n", errc::ControlFileEntry,
         "error in control file, [irrigation_table]; number of irrigation types not found!"},
        {"leading items", head + "2\n11 a 3 1 20 5\n12 b x 1 20 5\n",
         errc::IrrigationEntryUnreadable,
         "for irrigation code 2: code, name, method, or origin could not be read correctly\n"},
        {"section too short", head + "2\n11 a 3 1 20 5\n", errc::IrrigationEntryUnreadable,
         "[irrigation_table] counts 2 irrigation types, but its list ends after 1, at the end of "
         "the control file: set the count to the number of types"},
        {"count beyond the list", head + "3\n11 a 3 1 20 5\n12 b 3 1 20 5\n[other]\n1\n",
         errc::IrrigationEntryUnreadable,
         "[irrigation_table] counts 3 irrigation types, but its list ends after 2, at the line "
         "\"[other]\": set the count to the number of types"},
        {"a type after the counted ones", head + "1\n11 a 3 1 20 5\n12 b 3 1 20 5\n[other]\n",
         errc::IrrigationEntryUnreadable,
         "[irrigation_table] counts 1 irrigation types, but the line \"12 b 3 1 20 5\" follows "
         "the last of them: raise the count to include it, or remove the line"},
        {"count below 0", head + "-1\n", errc::IrrigationEntryUnreadable,
         "[irrigation_table], line 4 \"-1\", column 1: the number of irrigation types -1 is "
         "below 0"},
        {"a row a value short", head + "2\n11 a 3 1 20\n12 b 3 1 20 5\n",
         errc::IrrigationEntryUnreadable,
         "the word \"b\" is not a whole number) (type 2 begins in column 2 of line 6 \"12 b 3 1 "
         "20 5\", after the values of type 1 (a): does that row hold a value too many or too "
         "few?)"},
        {"origin 3", head + "1\n11 a 3 3 20 5\n", errc::IrrigationEntryUnreadable,
         "[irrigation_table], irrigation type 11 (a), line 5 \"11 a 3 3 20 5\", column 4: the "
         "origin 3 is no source of water: it must be 1 (groundwater) or 2 (surface water)"},
        {"origin 0 of dated events", head + "2\n11 a 3 1 20 5\n12 b 1 0 20 5 0\n",
         errc::IrrigationEntryUnreadable,
         "[irrigation_table], irrigation type 12 (b), line 6 \"12 b 1 0 20 5 0\", column 4: the "
         "origin 0 is no source of water"},
        {"method 7", head + "1\n11 a 7 2 20 5\n", errc::IrrigationEntryUnreadable,
         "[irrigation_table], irrigation type 11 (a), line 5 \"11 a 7 2 20 5\", column 3: the "
         "method 7 is no irrigation method: it must be 1 (dated events), 2 (rules in words), 3 "
         "(by suction) or 4 (by the ratio of real to potential evapotranspiration), or 0 for a "
         "type that is not irrigated"},
        // A method below 0 was taken for "not irrigated" without a word.
        {"method below 0", head + "1\n11 a -1 2 20 5\n", errc::IrrigationEntryUnreadable,
         "column 3: the method -1 is no irrigation method: it must be 1 (dated events), 2 (rules "
         "in words), 3 (by suction) or 4 (by the ratio of real to potential evapotranspiration), "
         "or 0 for a type that is not irrigated (the method = -1 is outside its range [0, 4])"},
        {"event count below 0", head + "1\n11 a 1 2 20 5 -2\n", errc::IrrigationEntryUnreadable,
         "[irrigation_table], irrigation type 11 (a), line 5 \"11 a 1 2 20 5 -2\", column 7: the "
         "number of events -2 is below 0 (the number of events = -2 is outside its range "
         "[0, inf))"},
        {"method 1 with a suction below 0", head + "1\n11 a 1 2 -20 5 0\n", errc::ParameterRange,
         "[irrigation_table], irrigation type 11 (a), line 5 \"11 a 1 2 -20 5 0\", column 6: "
         "psi_dry, the suction at which irrigation starts = -20 is outside its range [0, inf)"},
        {"type code 0", head + "1\n0 a 3 2 20 5\n", errc::IrrigationEntryUnreadable,
         "[irrigation_table], irrigation type 0 (a), line 5 \"0 a 3 2 20 5\", column 1: the code "
         "0 irrigates no cell (cells of irrigation_codes of 0 and below are not irrigated): the "
         "code must be above 0"},
        {"type code twice", head + "2\n11 a 3 1 20 5\n11 b 3 2 20 5\n",
         errc::IrrigationEntryUnreadable,
         "[irrigation_table]: the irrigation type code 11 is given twice, by entry 1 (a) and "
         "entry 2 (b)"},
        {"ratio in percent", head + "1\n11 a 4 2 60\n", errc::ParameterRange,
         "[irrigation_table], irrigation type 11 (a), line 5 \"11 a 4 2 60\", column 5: "
         "min(ETR/ETP) = 60 is outside its range [0, 1]"},
        {"event month 13", head + "1\n11 a 1 2 20 5 2\n6 1 5\n13 1 5\n",
         errc::IrrigationEntryUnreadable,
         "[irrigation_table], irrigation type 11 (a), event 2, line 7 \"13 1 5\", column 1: "
         "month 13, day 1 is no date of a year (month 1 to 12, day 1 to the month's length)"},
        {"event on 30 February", head + "1\n11 a 1 2 20 5 1 2 30 5\n",
         errc::IrrigationEntryUnreadable,
         "event 1, line 5 \"11 a 1 2 20 5 1 2 30 5\", column 8: month 2, day 30 is no date"},
        {"event date twice", head + "1\n11 a 1 2 20 5 3 6 1 5 7 1 5 6 1 8\n",
         errc::IrrigationEntryUnreadable,
         "event 3, line 5 \"11 a 1 2 20 5 3 6 1 5 7 1 5 6 1 8\", column 14: month 6, day 1 is "
         "the date of event 1 already: only the first would be used"},
        {"event amount below 0", head + "1\n11 a 1 2 20 5 1\n6 1 -5\n", errc::ParameterRange,
         "[irrigation_table], irrigation type 11 (a), event 1, line 6 \"6 1 -5\", column 3: "
         "amount = -5 is outside its range [0, inf)"},
        {"rule amount below 0",
         head + "1\n11 a 2 2 20 5 starting from 5 1 with -10 mm 2 times every 3 days\n",
         errc::ParameterRange,
         "[irrigation_table], irrigation type 11 (a), line 5 \"11 a 2 2 20 5 starting from 5 1 "
         "with -10 mm 2 times every 3 days\", event 1 of its rules (month 5, day 1): amount = "
         "-10 is outside its range [0, inf)"},
        // Method 3 fills the soil from the content at psi_dry up to that at psi_wet: the end
        // at the wetter (smaller) suction, else it irrigated negative amounts.
        {"method 3 ending at a suction above its start", head + "1\n11 a 3 1 0.1 0.5\n",
         errc::ParameterRange,
         "[irrigation_table], irrigation type 11 (a), line 5 \"11 a 3 1 0.1 0.5\", column 6 "
         "(psi_dry 0.1): psi_wet, the suction at which irrigation ends = 0.5 is outside its range "
         "[0, 0.1]"},
        {"method 3 starting at a suction below 0", head + "1\n11 a 3 1 -1 -2\n",
         errc::ParameterRange,
         "column 6: psi_dry, the suction at which irrigation starts = -1 is outside its range "
         "[0, inf)"},
        // A month of the rules outside 1..12 was taken as the nearest (13 as December).
        {"rules from month 13",
         head + "1\n11 a 2 2 20 5 starting from 13 01 with 10 mm 2 times every 3 days\n",
         errc::ParameterRange,
         "[irrigation_table], irrigation type 11 (a), line 5 \"11 a 2 2 20 5 starting from 13 01 "
         "with 10 mm 2 times every 3 days\", the month after \"from\": month = 13 is outside its "
         "range [1, 12]"},
        {"rules to month 0",
         head + "1\n11 a 2 2 20 5 starting from 5 1 with 10 mm to 0 5 with 5 mm every 3 day\n",
         errc::ParameterRange, "the month after \"to\": month = 0 is outside its range [1, 12]"},
        {"ratio", head + "1\n11 a 4 1 x\n", errc::IrrigationEntryUnreadable,
         "for irrigation code 1: min(ETR/ETP) could not be read correctly\n"},
        {"suctions", head + "1\n11 a 3 1 20\n", errc::IrrigationEntryUnreadable,
         "for irrigation code 1: psi_dry or psi_wet could not be read correctly\n"},
        {"event count", head + "1\n11 a 1 1 20 5 many\n", errc::IrrigationEntryUnreadable,
         "for irrigation code 1: tabcnt could not be read correctly\n"},
        {"event", head + "1\n11 a 1 1 20 5 2 6 1 5 7 x 6\n", errc::IrrigationEntryUnreadable,
         "for irrigation code 1 month[2] or day[2] or amount[2] could not be read\n"},
        {"rules on the next line",
         head + "1\n11 a 2 1 20 5\nstarting from 5 1 with 10 mm 2 times every 3 days\n",
         errc::IrrigationEntryUnreadable,
         "irrigation description for irrigation type 1 is wrong there are 4"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        TableHost host(log.Log(), c.control);
        // The table itself is of no interest here; the call has to fail with the code of the case.
        // The log is read afterwards, when the entry has been written.
        EXPECT_CODE(c.code, ReadIrrigationTable(host, host.Stream(), kYear));
        ExpectLogged(log, c.logged);
    }
}

// A schedule of method 2 that ends before it starts in the year runs over the year end: read
// as such, with a WARNING, since swapped dates give it too; one within the year has none.
TEST(IrrigationTableReading, ScheduleOverTheYearEndIsNamed)
{
    const std::string head = "[irrigation]\n1\n[irrigation_table]\n1\n11 a 2 2 20 5 ";
    const struct
    {
        const char* rules;
        // The third case lies within one month: the end day 10 comes before the start day 20, so
        // comparing months alone would miss it.
        bool warned;
    } cases[] = {
        {"starting from 08 31 with 10 mm to 06 01 with 5 mm every 10 day", true},
        {"starting from 06 01 with 10 mm to 08 31 with 5 mm every 10 day", false},
        {"starting from 5 20 with 10 mm to 5 10 with 20 mm every 5 day", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rules);
        CapturedLog log;
        TableHost host(log.Log(), head + c.rules + "\n");
        // Must succeed in all three cases, as a schedule over the year end is valid; only the
        // warning differs.
        ReadIrrigationTable(host, host.Stream(), kYear);
        const std::string warning = "[irrigation_table], irrigation type 11 (a), line 5 \"11 a 2 "
                                    "2 20 5 " +
                                    std::string(c.rules) + "\": the schedule \"" + c.rules +
                                    "\" ends before it starts in the year";
        // The console shows the first process's entries.
        if (transport::Rank() == 0)
        {
            // Compares presence with the expectation, so an unwanted warning fails as well as a
            // missing one. ExpectLogged can check presence only.
            EXPECT_EQ(log.Console().find(warning) != std::string::npos, c.warned) << log.Console();
        }
    }
}

// The counterpart of the refused tables: unusual input that the checks must let through, so that
// tightening one of them does not turn away usable control files.
TEST(IrrigationTableReading, TablesThatStayValid)
{
    const std::string head = "[irrigation]\n1\n[irrigation_table]\n";
    struct Case
    {
        const char* name;
        std::string control;
        // Number of types the table must hold, without entry 0.
        int types;
    };
    // The list of events accepts 29 February although kYear gives that month 28 days, and an
    // amount of 0 is allowed. In "rows across lines" the second type starts in the middle of a
    // line, right after the suctions 20 and 5 of the first.
    const Case cases[] = {
        // A type that does not irrigate (method 0) needs no origin and no code above 0.
        {"no irrigation of code 0, origin 0", head + "2\n0 none 0 0 0 0\n12 b 3 2 20 5\n", 2},
        {"no count", head + "0\n[other]\n", 0},
        {"words after the last row on its line", head + "1\n11 a 3 1 20 5 pumped\n[other]\n", 1},
        {"rows across lines", head + "2\n11 a 3 1\n20 5 12 b 4 2\n0.6\n", 2},
        {"events on 29 February and 31 December", head + "1\n11 a 1 2 20 5 2 2 29 5 12 31 0\n", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        TableHost host(log.Log(), c.control);
        try
        {
            const IrrigationTable t = ReadIrrigationTable(host, host.Stream(), kYear);
            // One more than the types because of entry 0, which is there even when the count is 0.
            EXPECT_EQ(t.entries.size(), static_cast<std::size_t>(c.types) + 1);
        }
        catch (int code)
        {
            ADD_FAILURE() << "code " << code << "\n" << log.Console();
        }
    }
}

// Owners for up to four processes.
const std::vector<std::string> kOwners = {".000111", "0011222", "2223333", "33333.."};

// Builds the least table the grid check needs: the number of types in entry 0 and the codes from
// entry 1 on. CodeTable({5, 7}) puts 5 at position 1 and 7 at position 2, the values the grid must
// hold afterwards.
std::vector<IrrigationEntry> CodeTable(std::vector<int> codes)
{
    std::vector<IrrigationEntry> table(codes.size() + 1);
    table[0].code = static_cast<int>(codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i)
        table[i + 1].code = codes[i];
    return table;
}

// Covers the step from codes to positions: a cell with a code of the table gets the position of
// that code, and cells of 0 and below keep their value.
TEST(IrrigationGrid, CodesBecomeTablePositionsAndZeroMeansNone)
{
    CapturedLog log;
    TableHost host(log.Log(), "");
    std::unique_ptr<GridPool> pool = GridPool::Create(log.Log());
    // Since 7 leaves a remainder of 1 when divided by 6, the index moves on by one with each row
    // and each column, so the values lie shifted from row to row and the codes are spread over the
    // areas of several processes.
    const double cycle[] = {0, -1, 5, 7, 0, 7};
    auto code = [&](int r, int c) { return cycle[(r * 7 + c) % 6]; };
    CodeGridFixture grid(host, *pool, kOwners, code, "irrig.asc", "irrigation_codes");
    CheckIrrigationGrid(host, grid.Entry(), CodeTable({5, 7}));
    // The expected values are worked out anew from code(), because the check has overwritten the
    // codes in the grid: 5 becomes 1, 7 becomes 2, and 0 and -1 stay.
    grid.Expect(
        [&](int r, int c)
        {
            const double v = code(r, c);
            return v == 5 ? 1.0 : (v == 7 ? 2.0 : v);
        });
    ExpectLogged(log, "1.: checking codes in irrigation grid");
    ExpectLogged(log, "2.:replacing codes in irrigation grid irrig.asc");
    ExpectLogged(log, "5 replaced by 1 ...");
    ExpectLogged(log, "7 replaced by 2 ...");

    // With an empty table only cells of 0 and below pass.
    CapturedLog log2;
    TableHost host2(log2.Log(), "");
    std::unique_ptr<GridPool> pool2 = GridPool::Create(log2.Log());
    CodeGridFixture none(
        host2, *pool2, kOwners, [](int r, int) { return r % 2 == 0 ? 0.0 : -3.0; }, "irrig.asc",
        "irrigation_codes");
    // CodeTable({}) still has entry 0 with a count of 0, so the check gets a table without types
    // rather than an empty vector.
    CheckIrrigationGrid(host2, none.Entry(), CodeTable({}));
    none.Expect([](int r, int) { return r % 2 == 0 ? 0.0 : -3.0; });
}

// A single cell is wrong, yet the error code is expected on every process, including those that do
// not own the cell. If only the owner failed, the others would carry on without it.
TEST(IrrigationGrid, CodeMissingOrNotIntegerFailsOnEveryProcess)
{
    // 6 is a whole number that the table lacks. 5.5 must not be cut to 5, which the table does
    // hold.
    for (double bad : {6.0, 5.5})
    {
        SCOPED_TRACE(bad);
        CapturedLog log;
        TableHost host(log.Log(), "");
        std::unique_ptr<GridPool> pool = GridPool::Create(log.Log());
        CodeGridFixture grid(
            host, *pool, kOwners, [&](int r, int c) { return r == 2 && c == 7 ? bad : 5.0; },
            "irrig.asc", "irrigation_codes");
        EXPECT_CODE(errc::IrrigationCodeMissing,
                    CheckIrrigationGrid(host, grid.Entry(), CodeTable({5})));
        // The message has to show the value as it stands in the grid, 6 without decimals and 5.5
        // with its fraction, so that a user can search the grid for it.
        ExpectLogged(log,
                     "\n-----------------------------------------------------------------------"
                     "\nirrigation type " +
                         std::string(bad == 6 ? "6" : "5.5") +
                         " in grid irrig.asc (irrigation_codes)\nis not present in the "
                         "irrigation table in the control file \n-------------------------"
                         "----------------------------------------------\n\n");
    }
}
} // namespace
