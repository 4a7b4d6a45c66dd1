#include "meteo/stationtable.h"

#include "core/errors.h"
#include "core/process/transport.h"
#include "tests/meteo/meteo_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace
{
// A station file with the given line 2 (lines 3 and 4 repeat it) and rows.
std::string HeaderFile(const std::string& line2,
                       const std::vector<std::string>& rows = {"2000 1 1 0 1 2 3 4 5 6"})
{
    std::string text = "free first line\n" + line2 + "\n" + line2 + "\n" + line2 + "\nnames\n";
    for (const std::string& r : rows)
        text += r + "\n";
    return text;
}

// The file's table positioned at start, with the given records per block.
void Open(StationTable& t, const std::string& path, int additional, const StationDate& start,
          std::int64_t capacity = 0)
{
    t.AnalyzeHeader(nullptr, "temperature", path, additional, 9999);
    t.FindStartRecord(start);
    t.SetCapacity(capacity);
}

// Hourly rows of two stations from 1.1.2000 00:00 to 31.12.2019 23:00 (175,320 rows).
std::vector<std::string> TwentyYearsOfHours()
{
    std::vector<std::string> rows;
    for (int year = 2000; year < 2020; ++year)
        for (int month = 1; month <= 12; ++month)
        {
            const bool thirty = month == 4 || month == 6 || month == 9 || month == 11;
            const int days = month == 2 ? (year % 4 == 0 ? 29 : 28) : thirty ? 30 : 31;
            for (int day = 1; day <= days; ++day)
                for (int hour = 0; hour < 24; ++hour)
                    rows.push_back(std::to_string(year) + " " + std::to_string(month) + " " +
                                   std::to_string(day) + " " + std::to_string(hour) + " 1 2");
        }
    return rows;
}
} // namespace

// Station counts, the minute column and the heads as line 2 decides them.
TEST(StationTable, HeaderLayouts)
{
    struct Case
    {
        const char* name;
        const char* line2;
        int additional;
        int stations;
        bool minute;
        double firstAltitude;
    };
    const Case cases[] = {
        {"date heads and three numbers", "YY MM DD HH 410 520 630", 0, 3, false, 410},
        {"minute column", "YYYY MM DD HH mm 410 520", 0, 2, true, 410},
        {"one additional column", "YY MM DD HH extra 410 520", 1, 2, false, 410},
        {"tabs between heads", "YY\tMM\tDD\tHH\t410\t520", 0, 2, false, 410},
        {"DOS line ends", "YY MM DD HH 410 520\r", 0, 2, false, 410},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.File("stations.txt");
        WriteFile(path, HeaderFile(c.line2));
        StationTable t;
        t.AnalyzeHeader(nullptr, "temperature", path, c.additional, 9999);
        EXPECT_EQ(t.StationCount(), c.stations);
        EXPECT_EQ(t.HasMinuteColumn(), c.minute);
        EXPECT_DOUBLE_EQ(t.Altitude()[1], c.firstAltitude);
    }
}

// Header rows that do not give one whole number per station end with code 49 naming the file,
// the line and the word: a short row would shift the stations' coordinates.
TEST(StationTable, HeaderRowsMustMatchTheStations)
{
    struct Case
    {
        const char* name;
        std::string lines; // lines 2 to 4
        std::string entry;
    };
    const std::string two = "YY MM DD HH 410 520\n";
    const Case cases[] = {
        {"four of five altitudes",
         "YY MM DD HH 1 2 3 4\nYY MM DD HH 1 2 3 4 5\nYY MM DD HH 1 2 3 4 5\n",
         "line 3 (x coordinates): 5 values after the 4 leading heads, where line 2 names 4 "
         "stations"},
        {"short y row", two + two + "YY MM DD HH 7\n",
         "line 4 (y coordinates): 1 values after the 4 leading heads, where line 2 names 2"},
        {"a word where a coordinate belongs", two + "YY MM DD HH 410 52O\n" + two,
         "line 3 (x coordinates), column 6: the word \"52O\" is not a number"},
        {"mmm is no minute head and no number", "YY MM DD HH mmm 410 520\n" + two + two,
         "line 2 (altitudes), column 5: the word \"mmm\" is not a number"},
        // The blanks stand for the first head, so HH is counted as a station.
        {"leading blanks shift the heads", "   YY MM DD HH 410 520\n" + two + two,
         "line 2 (altitudes): 2 values after the 4 leading heads, where line 2 names 3"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.File("stations.txt");
        WriteFile(path, "first line\n" + c.lines + "names\n2000 1 1 0 1 2\n");
        CapturedLog log;
        StationTable t;
        EXPECT_CODE(errc::MeteoFileOpen, t.AnalyzeHeader(&log.Log(), "t", path, 0, 9999));
        if (transport::Rank() == 0) // the console of the first process
        {
            EXPECT_NE(log.Console().find(path + ", " + c.entry), std::string::npos)
                << log.Console();
        }
    }
}

// Record rows are read row by row with whole numbers: a short row, a word where a number
// belongs, an invalid date or a date not after the one before end with code 49 naming the file,
// the line and the column, never with shifted values.
TEST(StationTable, RecordRowFaultsNameTheLine)
{
    struct Case
    {
        const char* name;
        std::string row; // the third record row, line 8
        std::string entry;
    };
    const Case cases[] = {
        {"short row", "2000 1 1 2 5", "line 8, column 6: the row ends after 5 of its 6 columns"},
        {"decimal comma", "2000 1 1 2 5 12,5", "line 8, column 6: the word \"12,5\" is not"},
        {"letter O in the year", "2O00 1 1 2 5 6", "line 8, column 1: the word \"2O00\""},
        {"hour 25", "2000 1 1 25 5 6", "line 8: the date 2000 1 1 25 is not a valid date"},
        {"a value more than stations", "2000 1 1 2 5 6 7",
         "line 8, column 7: the number \"7\" follows the value of the last of the 2 stations"},
        {"hour repeated", "2000 1 1 1 5 6",
         "line 8: the date 2000 1 1 1 does not follow the date of the row before it (2000 1 1 1)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (bool atStart : {false, true})
        {
            SCOPED_TRACE(atStart ? "while searching the start" : "in a block");
            TempDir dir;
            const std::string path = dir.File("stations.txt");
            WriteFile(path,
                      HeaderFile("YYYY MM DD HH 1 2", {"2000 1 1 0 1 2", "2000 1 1 1 3 4", c.row,
                                                       "2000 1 1 3 7 8", "2000 1 1 4 9 10"}));
            CapturedLog log;
            StationTable t;
            t.AnalyzeHeader(&log.Log(), "t", path, 0, 9999);
            if (atStart)
                EXPECT_CODE(errc::MeteoFileOpen, t.FindStartRecord(StationDate{2000, 1, 1, 4, 0}));
            else
            {
                t.FindStartRecord(StationDate{2000, 1, 1, 0, 0});
                t.SetCapacity(10);
                bool atEnd = false;
                EXPECT_CODE(errc::MeteoFileOpen,
                            t.Advance(StationDate{2001, 1, 1, 0, 0}.Index(), atEnd));
            }
            if (transport::Rank() == 0)
            {
                EXPECT_NE(log.Console().find("station file " + path + ", " + c.entry),
                          std::string::npos)
                    << log.Console();
            }
        }
    }
}

// Header items beyond their limits are refused with code 49, never miscounted.
TEST(StationTable, OverlongHeaderItemsRefused)
{
    TempDir dir;
    const std::string longLine = dir.File("long.txt");
    std::string line2 = "YY MM DD HH";
    while (line2.size() <= StationTable::kMaxHeaderLine)
        line2 += " 123.5";
    WriteFile(longLine, HeaderFile(line2));
    StationTable t;
    EXPECT_CODE(errc::MeteoFileOpen, t.AnalyzeHeader(nullptr, "t", longLine, 0, 9999));

    const std::string longWord = dir.File("word.txt");
    WriteFile(longWord, HeaderFile("YY MM DD HH " + std::string(50, '1')));
    StationTable u;
    EXPECT_CODE(errc::MeteoFileOpen, u.AnalyzeHeader(nullptr, "t", longWord, 0, 9999));

    StationTable missing;
    EXPECT_CODE(errc::MeteoFileOpen,
                missing.AnalyzeHeader(nullptr, "t", dir.File("none.txt"), 0, 9999));
    const std::string oneLine = dir.File("one.txt");
    WriteFile(oneLine, "only a first line\n");
    StationTable shortFile;
    EXPECT_CODE(errc::ConstructionFailed, shortFile.AnalyzeHeader(nullptr, "t", oneLine, 0, 9999));
}

// Missing values with nodata 9999, the year mapping, the end marker and the uniform flag.
TEST(StationTable, ValuesYearsAndEndOfData)
{
    TempDir dir;
    const std::string path = dir.File("stations.txt");
    WriteFile(path, HeaderFile("YY MM DD HH 1 2 3 4",
                               {"0 3 1 3 1 1 1 1", "5 1 1 2 0 1 2 3",
                                "97 1 1 0 9999 10000 -9999 -10000.5", "97 1 1 1 0 0 -10000 nan",
                                "0 0 0 0", "98 1 1 5 1 2 3 4"}));
    StationTable t;
    Open(t, path, 0, StationDate{1900, 3, 1, 3, 0});
    EXPECT_EQ(t.Values(), (std::vector<double>{-10000, 1, 1, 1, 1}));
    // The start record is flagged as it is when a run reaches it by advancing (a restart there
    // interpolates it as the unbroken run does).
    EXPECT_EQ(t.UniformRecord(), 1);
    for (const auto& [start, uniform] :
         {std::pair{StationDate{1905, 1, 1, 2, 0}, 0}, std::pair{StationDate{1997, 1, 1, 1, 0}, 1}})
    {
        StationTable u;
        Open(u, path, 0, start);
        EXPECT_EQ(u.UniformRecord(), uniform) << start.year;
    }

    struct Step
    {
        StationDate date;
        bool atEnd;
        int uniform;
    };
    const Step steps[] = {
        {{1905, 1, 1, 2, 0}, false, 0}, {{1997, 1, 1, 0, 0}, false, 0},
        {{1997, 1, 1, 1, 0}, false, 1}, // all valid values 0, one missing and one "nan"
        {{0, 0, 0, 0, 0}, true, 1},     // the end of the data, a row without values
        {{0, 0, 0, 0, 0}, true, 1},     // nothing changes afterwards
    };
    bool atEnd = false;
    const std::int64_t endIndex = StationDate{2100, 1, 1, 0, 0}.Index();
    for (const Step& s : steps)
    {
        t.Advance(endIndex, atEnd);
        EXPECT_EQ(t.Date(), s.date) << t.Date().year << "-" << t.Date().hour;
        EXPECT_EQ(atEnd, s.atEnd);
        EXPECT_EQ(t.UniformRecord(), s.uniform);
        if (s.date.year == 1997 && s.date.hour == 0)
        {
            EXPECT_EQ(t.Values(), (std::vector<double>{-10000, 9999, -10000, -9999, -10000}));
        }
    }
}

// A record's values are the doubles nearest to their words, to the last bit, in every notation
// a row may use: plain decimals of a few digits (where a product with the reciprocal of the
// power of ten is a bit off), of more digits than a double holds exactly, with a sign, a
// negative zero, an exponent, and more digits than any whole number type holds.
TEST(StationTable, ValuesReadToTheLastBit)
{
    const std::vector<std::string> words = {"25.4",
                                            "0.8442",
                                            "9.28586",
                                            "-0.0",
                                            "0.30000000000000004",
                                            "85.3393909416066482",
                                            "198072488.63287763",
                                            "9007199254740993",
                                            "-7434082162.0178025",
                                            "+3.25",
                                            "-12",
                                            "1e-3",
                                            "1.5E2",
                                            "007.50",
                                            "123456789012345678901234.5",
                                            "0.0000000000000000000000012"};
    std::string line2 = "YYYY MM DD HH", row = "2000 01 1 +0";
    for (const std::string& w : words)
    {
        line2 += " 1";
        row += " " + w;
    }
    TempDir dir;
    const std::string path = dir.File("stations.txt");
    WriteFile(path, HeaderFile(line2, {row}));
    StationTable t;
    t.AnalyzeHeader(nullptr, "temperature", path, 0, 1e300);
    t.FindStartRecord(StationDate{2000, 1, 1, 0, 0});
    ASSERT_EQ(t.Values().size(), words.size() + 1);
    for (std::size_t k = 0; k < words.size(); ++k)
    {
        const double expected = std::strtod(words[k].c_str(), nullptr);
        const double read = t.Values()[k + 1];
        EXPECT_EQ(std::memcmp(&read, &expected, sizeof read), 0)
            << words[k] << ": read " << read << ", nearest " << expected;
    }
}

// The start record, block refills of two records, the end date and the rewind.
TEST(StationTable, CursorThroughBlocksAndRewind)
{
    TempDir dir;
    const std::string path = dir.File("stations.txt");
    // 31.12.1999 20:00 to 1.1.2000 07:00; the start 31.12.1999 23:00.
    std::vector<std::string> rows = HourlyRows(1999, 12, 31, 20, 4, 2);
    for (const std::string& r : HourlyRows(2000, 1, 1, 0, 8, 2))
        rows.push_back(r);
    WriteFile(path, HeaderFile("YYYY MM DD HH 1 2", rows));
    StationTable t;
    const StationDate start{1999, 12, 31, 23, 0};
    Open(t, path, 0, start, 2);
    EXPECT_EQ(t.Date(), start);
    EXPECT_EQ(t.Values()[1], 31);

    const std::int64_t endIndex = StationDate{2000, 1, 1, 5, 0}.Index();
    for (int pass = 0; pass < 2; ++pass)
    {
        SCOPED_TRACE(pass);
        bool atEnd = false;
        std::vector<std::int64_t> hours;
        for (int guard = 0; guard < 20 && !atEnd; ++guard)
        {
            t.Advance(endIndex, atEnd);
            if (!atEnd)
                hours.push_back(t.Date().hour);
        }
        // After a rewind the first advance makes the start record current again.
        std::vector<std::int64_t> expected = {0, 1, 2, 3, 4, 5};
        if (pass == 1)
            expected.insert(expected.begin(), 23);
        EXPECT_EQ(hours, expected);
        EXPECT_EQ(t.Date(), (StationDate{2000, 1, 1, 5, 0})); // the end-date record is the last
        EXPECT_EQ(t.Values()[2], 52);
        t.Rewind(start);
    }
}

// A file without the start date: code 51.
TEST(StationTable, StartDateMissing)
{
    TempDir dir;
    const std::string path = dir.File("stations.txt");
    WriteFile(path, HeaderFile("YYYY MM DD HH 1", HourlyRows(2000, 1, 1, 0, 3, 1)));
    StationTable t;
    t.AnalyzeHeader(nullptr, "t", path, 0, 9999);
    EXPECT_CODE(errc::MeteoStartDateMissing, t.FindStartRecord(StationDate{2001, 1, 1, 0, 0}));

    const std::string bad = dir.File("bad.txt");
    WriteFile(bad, HeaderFile("YYYY MM DD HH 1", {"2000 1 x 0 1"}));
    StationTable u;
    u.AnalyzeHeader(nullptr, "t", bad, 0, 9999);
    EXPECT_CODE(errc::MeteoFileOpen, u.FindStartRecord(StationDate{2001, 1, 1, 0, 0}));
}

// A file whose records come at another interval than the model's step, without the start
// date: the message names both intervals (the model's only when known and another).
TEST(StationTable, StartMissingNamesTheModelStep)
{
    struct Case
    {
        const char* name;
        std::int64_t modelStep;
        const char* from;
        std::string ending; // of the message
    };
    const std::string records = "(its records run from 2000-01-01 24:00 to 2000-01-03 24:00, "
                                "one every 1440 minutes";
    const Case cases[] = {
        {"daily records, hourly model", 60, "the time step of [snow_model]",
         records + "; the model steps by 60 minutes (the time step of [snow_model]), and every "
                   "input holds one record per step)"},
        {"the model's step not known", 0, "", records + ")"},
        {"the model's step that of the file", 1440, "\"timestep = 1440\" in [output_interval]",
         records + ")"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.File("stations.txt");
        WriteFile(path, HeaderFile("YYYY MM DD HH 1",
                                   {"2000 1 1 24 1", "2000 1 2 24 2", "2000 1 3 24 3"}));
        CapturedLog log;
        StationTable t;
        t.AnalyzeHeader(&log.Log(), "temperature", path, 0, 9999);
        t.SetModelStep(c.modelStep, c.from);
        EXPECT_CODE(errc::MeteoStartDateMissing, t.FindStartRecord(StationDate{2000, 1, 2, 1, 0}));
        if (transport::Rank() == 0)
        {
            EXPECT_NE(log.Console().find("does not contain the date  2. 1.2000,  1: 0(feof)! " +
                                         c.ending + "\n"),
                      std::string::npos)
                << log.Console();
        }
    }
}

// Minute columns, additional columns and rows ending without a line end.
TEST(StationTable, MinuteAndAdditionalColumns)
{
    TempDir dir;
    const std::string path = dir.File("stations.txt");
    std::string text = HeaderFile("YYYY MM DD HH mm a b 1 2",
                                  {"2000 1 1 0 0 x y 1 2", "2000 1 1 0 30 x y 3 4 comment"});
    text += "2000 1 1 1 0 x y 5 6"; // no final line end
    WriteFile(path, text);
    StationTable t;
    Open(t, path, 2, StationDate{2000, 1, 1, 0, 0}, 1);
    bool atEnd = false;
    const std::int64_t endIndex = StationDate{2000, 2, 1, 0, 0}.Index();
    t.Advance(endIndex, atEnd);
    EXPECT_EQ(t.Date(), (StationDate{2000, 1, 1, 0, 30}));
    EXPECT_EQ(t.Values()[2], 4);
    t.Advance(endIndex, atEnd);
    EXPECT_EQ(t.Date(), (StationDate{2000, 1, 1, 1, 0}));
    EXPECT_EQ(t.Values()[1], 5);
    EXPECT_FALSE(atEnd);
    t.Advance(endIndex, atEnd);
    EXPECT_TRUE(atEnd);
}

// The record interval at the start: to the next record, else from the one before; across a
// month end and hour 24; 0 for a file of one record.
TEST(StationTable, RecordIntervalAtTheStart)
{
    struct Case
    {
        const char* name;
        std::string line2;
        std::vector<std::string> rows;
        StationDate start;
        std::int64_t minutes;
    };
    const std::vector<Case> cases = {
        {"hourly", "YYYY MM DD HH 1", {"2001 9 28 1 5", "2001 9 28 2 6"}, {2001, 9, 28, 1, 0}, 60},
        {"daily across the month end, hour 24",
         "YYYY MM DD HH 1",
         {"2001 2 28 24 5", "2001 3 1 24 6"},
         {2001, 2, 28, 24, 0},
         1440},
        {"15 minutes",
         "YYYY MM DD HH mm 1",
         {"2001 6 21 4 30 5", "2001 6 21 4 45 6"},
         {2001, 6, 21, 4, 30},
         15},
        {"start is the last record",
         "YYYY MM DD HH 1",
         {"2001 1 1 0 5", "2001 1 1 3 6"},
         {2001, 1, 1, 3, 0},
         180},
        {"one record", "YYYY MM DD HH 1", {"2001 1 1 0 5"}, {2001, 1, 1, 0, 0}, 0},
        {"end marker after the start",
         "YYYY MM DD HH 1",
         {"2001 1 1 0 5", "0 0 0 0 0"},
         {2001, 1, 1, 0, 0},
         0},
    };
    TempDir dir;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("stations.txt");
        WriteFile(path, HeaderFile(c.line2, c.rows));
        StationTable t;
        Open(t, path, 0, c.start);
        EXPECT_EQ(t.IntervalMinutes(), c.minutes);
    }
}

// Before the first step every record of the model's time is checked: record k must be dated
// start + k steps, hold a station value, and the data must reach the model's end. Each fault
// names the input, the file, the line and the date the step needs.
TEST(StationTable, RecordsOfTheModelTime)
{
    struct Case
    {
        const char* name;
        std::string line2;
        std::vector<std::string> rows; // from line 6
        StationDate start, end;
        std::int64_t step; // minutes
        int code;
        std::string entry;
    };
    const std::string two = "YYYY MM DD HH 410 520";
    // Twenty years of hourly rows are checked in one pass, and a fault in the last row names
    // its line, counted across the file's read chunks.
    std::vector<std::string> missingLast = TwentyYearsOfHours();
    std::vector<std::string> midnightLast = missingLast;
    const std::string lastLine = std::to_string(6 + missingLast.size());
    missingLast.push_back("2020 1 1 0 -10000 -10000");
    midnightLast.push_back("2019 12 31 24 1 2");
    const std::vector<Case> cases = {
        {"every step there",
         two,
         {"2003 3 5 11 1 2", "2003 3 5 12 1 2", "2003 3 5 13 1 2"},
         {2003, 3, 5, 11, 0},
         {2003, 3, 5, 13, 0},
         60,
         0,
         ""},
        {"data beyond the end are not read",
         two,
         {"2003 3 5 11 1 2", "2003 3 5 12 1 2", "2003 3 5 14 1 2"},
         {2003, 3, 5, 11, 0},
         {2003, 3, 5, 12, 0},
         60,
         0,
         ""},
        {"days marked at hour 24 across a month end",
         two,
         {"2003 2 27 24 1 2", "2003 2 28 24 1 2", "2003 3 1 24 1 2"},
         {2003, 2, 27, 24, 0},
         {2003, 3, 1, 24, 0},
         1440,
         0,
         ""},
        {"one station missing",
         two,
         {"2003 3 5 11 1 2", "2003 3 5 12 -10000 2"},
         {2003, 3, 5, 11, 0},
         {2003, 3, 5, 12, 0},
         60,
         0,
         ""},
        {"an hour missing",
         two,
         {"2003 3 5 11 1 2", "2003 3 5 13 1 2", "2003 3 5 14 1 2"},
         {2003, 3, 5, 11, 0},
         {2003, 3, 5, 14, 0},
         60,
         errc::MeteoDateMismatch,
         "the input temperature: the station file %, line 7, holds the record of 2003-03-05 "
         "13:00 where the model's step of 2003-03-05 12:00 belongs"},
        {"a missing day shown at hour 24",
         two,
         {"2003 2 27 24 1 2", "2003 3 1 24 1 2"},
         {2003, 2, 27, 24, 0},
         {2003, 3, 1, 24, 0},
         1440,
         errc::MeteoDateMismatch,
         "holds the record of 2003-03-01 24:00 where the model's step of 2003-02-28 24:00 "
         "belongs"},
        {"a clock change",
         two,
         {"2003 3 30 1 1 2", "2003 3 30 2 1 2", "2003 3 30 4 1 2"},
         {2003, 3, 30, 1, 0},
         {2003, 3, 30, 5, 0},
         60,
         errc::MeteoDateMismatch,
         "line 8, holds the record of 2003-03-30 04:00 where the model's step of 2003-03-30 "
         "03:00 belongs"},
        {"a repeated hour",
         two,
         {"2003 3 5 11 1 2", "2003 3 5 11 1 2"},
         {2003, 3, 5, 11, 0},
         {2003, 3, 5, 12, 0},
         60,
         errc::MeteoFileOpen,
         "line 7: the date 2003 3 5 11 does not follow the date of the row before it"},
        {"data end before the model",
         two,
         {"2003 3 5 11 1 2", "2003 3 5 12 1 2"},
         {2003, 3, 5, 11, 0},
         {2003, 3, 15, 24, 0},
         60,
         errc::MeteoInputEnded,
         "the input temperature ends before the model's end: the station file % ends with the "
         "record of 2003-03-05 12:00 (line 7), the model ends on 2003-03-15 24:00"},
        {"an end marker before the model's end",
         two,
         {"2003 3 5 11 1 2", "0 0 0 0", "2003 3 5 12 1 2"},
         {2003, 3, 5, 11, 0},
         {2003, 3, 5, 12, 0},
         60,
         errc::MeteoInputEnded,
         "the station file %, line 7, holds a row dated 0 0 0, which ends its records (an end "
         "mark), after the record of 2003-03-05 11:00 (line 6); the model ends on 2003-03-05 "
         "12:00 (a row of zeros among the records?)"},
        {"midnight written as hour 24 and as hour 0",
         two,
         {"2003 3 5 24 1 2", "2003 3 7 0 1 2"},
         {2003, 3, 5, 24, 0},
         {2003, 3, 7, 0, 0},
         1440,
         errc::MeteoDateMismatch,
         "the station file %, line 7, writes midnight as hour 0 (2003-03-07 00:00), where line 6 "
         "writes it as hour 24: one form for the whole file"},
        {"every station missing",
         two,
         {"2003 3 5 11 1 2", "2003 3 5 12 -10000 nan"},
         {2003, 3, 5, 11, 0},
         {2003, 3, 5, 12, 0},
         60,
         errc::MeteoAllStationsMissing,
         "the input temperature: the station file %, line 7, 2003-03-05 12:00: the value of "
         "every station is missing (beyond +-9999)"},
        {"every station missing in the last of twenty years of rows",
         two,
         missingLast,
         {2000, 1, 1, 0, 0},
         {2020, 1, 1, 0, 0},
         60,
         errc::MeteoAllStationsMissing,
         "line " + lastLine + ", 2020-01-01 00:00: the value of every station is missing"},
        {"midnight as hour 24 in the last of twenty years of rows, as hour 0 in the first",
         two,
         midnightLast,
         {2000, 1, 1, 0, 0},
         {2020, 1, 1, 0, 0},
         60,
         errc::MeteoDateMismatch,
         "line " + lastLine +
             ", writes midnight as hour 24 (2019-12-31 24:00), where line 6 writes it as hour 0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.File("stations.txt");
        WriteFile(path, HeaderFile(c.line2, c.rows));
        CapturedLog log;
        StationTable t;
        t.AnalyzeHeader(&log.Log(), "temperature", path, 0, 9999);
        t.FindStartRecord(c.start);
        const std::int64_t endIndex = c.end.Index();
        if (c.code == 0)
        {
            t.CheckModelTime(c.step, endIndex, c.end);
            // The cursor is where the start put it: the run reads from the start record on.
            t.SetCapacity();
            bool atEnd = false;
            t.Advance(endIndex, atEnd);
            EXPECT_FALSE(atEnd);
            continue;
        }
        EXPECT_CODE(c.code, t.CheckModelTime(c.step, endIndex, c.end));
        std::string entry = c.entry;
        const std::size_t at = entry.find('%');
        if (at != std::string::npos)
            entry.replace(at, 1, path);
        if (transport::Rank() == 0)
        {
            EXPECT_NE(log.Console().find(entry), std::string::npos) << log.Console();
        }
    }
}

// Several processes parse a station file once: the first process searches the start, checks the
// model time and reads the blocks, and the others take its records; a fault in its file ends
// every process with its code and message. Each process reads a file of its own here, and the
// other processes' files hold no readable record after the header, so a process that parsed
// its own file would fail, and one that stopped without the first process's message would not
// show it. At one process the first process's file is read as always.
TEST(StationTable, FirstProcessParsesForEveryProcess)
{
    const bool first = transport::Rank() == 0;
    // 1.1.2000 00:00 to 09:00 (rows 0 to 9), station k's value at hour i 10 i + k; the run
    // from 01:00 to 08:00 in blocks of three records.
    const std::vector<std::string> rows = HourlyRows(2000, 1, 1, 0, 10, 2);
    const StationDate start{2000, 1, 1, 1, 0}, end{2000, 1, 1, 8, 0};
    const std::string bad = "2000 1 1 x 5 12,5";
    struct Case
    {
        const char* name;
        int faultyRow; // the row of the first process's file replaced by bad (-1: none)
        int stage;     // where the fault shows: 0 the start search, 1 the model time, 2 a block
    };
    const Case cases[] = {
        {"no fault", -1, 0},
        {"a fault before the start", 0, 0},
        {"a fault within the model time", 4, 1},
        {"a fault beyond the model time, read by a block", 9, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> mine = rows;
        if (!first)
            mine.assign(rows.size(), "this is no record");
        else if (c.faultyRow >= 0)
            mine[static_cast<std::size_t>(c.faultyRow)] = bad;
        TempDir dir;
        const std::string path = dir.File("stations.txt");
        WriteFile(path, HeaderFile("YYYY MM DD HH 1 2", mine));
        CapturedLog log;
        StationTable t;
        t.AnalyzeHeader(&log.Log(), "temperature", path, 0, 9999);
        const std::int64_t endIndex = end.Index();
        bool atEnd = false;
        std::vector<double> seen; // hour x 100 + station 2's value of every record advanced to
        auto run = [&]
        {
            t.FindStartRecord(start);
            t.CheckModelTime(60, endIndex, end);
            t.SetCapacity(3);
            for (int guard = 0; guard < 20 && !atEnd; ++guard)
            {
                t.Advance(endIndex, atEnd);
                if (!atEnd)
                    seen.push_back(100 * static_cast<double>(t.Date().hour) + t.Values()[2]);
            }
        };
        if (c.faultyRow < 0)
        {
            run();
            EXPECT_EQ(seen, (std::vector<double>{222, 332, 442, 552, 662, 772, 882}));
            EXPECT_EQ(t.IntervalMinutes(), 60);
            continue;
        }
        // Blocks of three after the start record (rows 2 to 4, 5 to 7, 8 to 9): the fault in
        // row 9 is found when the third block is read, after the six records before it.
        EXPECT_CODE(errc::MeteoFileOpen, run());
        const std::size_t used = c.stage == 2 ? 6 : 0;
        EXPECT_EQ(seen.size(), used);
        const std::string entry = "line " + std::to_string(6 + c.faultyRow) +
                                  ", column 4: the word \"x\" is not a number";
        // The message every process ends with (the first process's log holds it as well).
        EXPECT_NE(log.Log().LastFatal().find(entry), std::string::npos) << log.Log().LastFatal();
        if (first)
        {
            EXPECT_NE(log.Console().find(entry), std::string::npos) << log.Console();
        }
    }
}
