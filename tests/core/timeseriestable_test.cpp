/*
 * Checks a reader that goes through a table of dated records in blocks limited by a byte budget,
 * with one current record at a time. The helpers generate tables whose dates and values follow
 * from the record number, so a lost or shifted record shows. Opening already makes the first
 * record current; Next steps on and loads another block when the buffer is used up, so the reading
 * loops look at a record before they call Next. The status tells whether more blocks follow, the
 * last one is loaded, no record is left or reading failed.
 */
#include "core/errors.h"
#include "core/gridio/timeseriestable.h"
#include "tests/support/console_text.h"
#include "tests/support/test_support.h"

#include <cstdio>
#include <fstream>

namespace
{
struct Date
{
    int year, month, day, hour, minute;
    // EXPECT_EQ on whole dates needs this comparison.
    bool operator==(const Date& o) const
    {
        return year == o.year && month == o.month && day == o.day && hour == o.hour &&
               minute == o.minute;
    }
};

// GetDate hands the fields back through its arguments. In a table without a minute column the
// minute is expected to be 0.
Date DateOf(const TimeSeriesTable& t)
{
    Date d{};
    t.GetDate(d.year, d.month, d.day, d.hour, d.minute);
    return d;
}

// Record k (from 0) of the generated tables: hourly from 1 January 2000, three values.
std::string RecordLine(int k)
{
    char line[128];
    // A month has 25 days here, so it changes every 25 x 24 = 600 records: record 50 is day 1 + 2
    // = 3, hour 2. The minus sign is part of the format, so record 0 gets -0.25 too. Halves and
    // quarters are exact in binary, which lets the tests compare with EXPECT_EQ.
    std::snprintf(line, sizeof line, "2000 %d %d %d\t%d.5 %d -%d.25\n", 1 + k / 600,
                  1 + (k / 24) % 25, k % 24, k, 2 * k, k);
    return line;
}

// Two header lines come first, so record k stands on line k + 3; the line numbers in the expected
// log entries rest on this.
std::string Table(int records)
{
    std::string text = "observed discharge at three gauges\nYY MM DD HH  Q1 Q2 Q3\n";
    for (int k = 0; k < records; ++k)
        text += RecordLine(k);
    return text;
}

// Steps through the table and returns the size of every block read, checking each record.
std::vector<std::int64_t> ReadAll(TimeSeriesTable& t, int expectedRecords)
{
    // Needs a freshly opened table with record 0 current: the size of the first block is taken
    // here, before any step.
    std::vector<std::int64_t> blocks = {t.RecordsInBuffer()};
    int k = 0;
    do
    {
        EXPECT_EQ(t.GetValue(0), k + 0.5) << "record " << k;
        EXPECT_EQ(t.GetValue(2), -(k + 0.25)) << "record " << k;
        EXPECT_EQ(DateOf(t), (Date{2000, 1 + k / 600, 1 + (k / 24) % 25, k % 24, 0}));
        ++k;
        if (!t.Next())
            break;
        // The current record is counted within the buffer, so 0 after a step means that a new
        // block was loaded.
        if (t.CurrentRecord() == 0)
            blocks.push_back(t.RecordsInBuffer());
    } while (k <= expectedRecords);
    EXPECT_EQ(k, expectedRecords);
    return blocks;
}
} // namespace

TEST(TimeSeriesTable, HeaderForms)
{
    TempDir dir;
    struct Case
    {
        const char* name;
        std::string text;
        // The answer expected from Open, which is the number of header lines when it succeeds.
        int headerLines;
        bool minuteColumn;
        std::int64_t valueColumns;
        Date first;
        double value0;
    };
    // A minute column counts only if the labels begin the line and white space other than the
    // line's end follows mm. Otherwise the fifth number is the first value: "2000 1 1 0 5" gives
    // minute 0 and value 5. Hour 24 is delivered as it is written.
    const Case cases[] = {
        {"minute column",
         "Gauges\nYY MM DD HH mm Q1 Q2\n2000 1 1 0 30 1.5 2.5\n",
         2,
         true,
         2,
         {2000, 1, 1, 0, 30},
         1.5},
        {"no minute column",
         "YY\tMM\tDD\tHH\tQ\n2000 1 1 24 1.5\n",
         1,
         false,
         1,
         {2000, 1, 1, 24, 0},
         1.5},
        {"no header", "2001 2 3 4 -7 8 9 10\n", 0, false, 4, {2001, 2, 3, 4, 0}, -7},
        {"mm without blank after it",
         "YY MM DD HH mm\n2000 1 1 0 5\n",
         1,
         false,
         1,
         {2000, 1, 1, 0, 0},
         5},
        {"labels not first on the line",
         "x YY MM DD HH mm Q\n2000 1 1 0 5\n",
         1,
         false,
         1,
         {2000, 1, 1, 0, 0},
         5},
        {"windows line ends",
         "YY MM DD HH mm Q\r\n2000 1 1 0 15 3.5\r\n",
         1,
         true,
         1,
         {2000, 1, 1, 0, 15},
         3.5},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        WriteFile(dir.File("t.txt"), k.text);
        TimeSeriesTable t;
        EXPECT_EQ(t.Open(dir.File("t.txt"), 7, 1000), k.headerLines);
        EXPECT_EQ(t.MinuteColumn(), k.minuteColumn);
        EXPECT_EQ(t.ValueColumns(), k.valueColumns);
        EXPECT_EQ(DateOf(t), k.first);
        EXPECT_EQ(t.GetValue(0), k.value0);
        // An index outside 0 to ValueColumns() - 1 answers -9999 on both sides.
        EXPECT_EQ(t.GetValue(-1), -9999);
        EXPECT_EQ(t.GetValue(static_cast<int>(k.valueColumns)), -9999);
        EXPECT_EQ(t.KeptSetting(), 7);
        // A second Open on the same object answers 0. A table without header lines answers 0 as
        // well, so that number alone does not tell the two apart.
        EXPECT_EQ(t.Open(dir.File("t.txt"), 7, 1000), 0) << "opened before";
        EXPECT_FALSE(t.Next());
        EXPECT_EQ(t.Status(), TimeSeriesTable::kNoRecordLeft);
    }
}

// 1000 bytes for three value columns: 25 records per block.
TEST(TimeSeriesTable, ReadsInBlocksWithinItsBudget)
{
    TempDir dir;
    struct Case
    {
        int records;
        std::vector<std::int64_t> blocks;
    };
    // 50 records fill two blocks exactly, and no empty third block may follow.
    const Case cases[] = {{60, {25, 25, 10}}, {50, {25, 25}}, {1, {1}}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.records);
        WriteFile(dir.File("q.txt"), Table(k.records));
        TimeSeriesTable t(dir.File("q.txt"), 0, 1000);
        // Both capacities expected in these tests fit a record of 16 bytes plus 8 per value: 1000
        // / 40 = 25 for three values, and 4096 / 32 = 128 for the two of the large table.
        EXPECT_EQ(t.BlockCapacity(), 25);
        EXPECT_LE(t.RecordBytes(), 1000u);
        EXPECT_EQ(t.Status(),
                  k.records > 25 ? TimeSeriesTable::kMoreBlocks : TimeSeriesTable::kAllRead);
        EXPECT_EQ(ReadAll(t, k.records), k.blocks);
        EXPECT_EQ(t.Status(), TimeSeriesTable::kNoRecordLeft);
        EXPECT_FALSE(t.Next());
        EXPECT_EQ(t.Status(), TimeSeriesTable::kNoRecordLeft);
    }
}

TEST(TimeSeriesTable, LastBlockSetsAllRead)
{
    TempDir dir;
    WriteFile(dir.File("q.txt"), Table(60));
    TimeSeriesTable t(dir.File("q.txt"), 0, 1000);
    // Record 0 is current already, so 50 steps lead to record 50, the first of the third block.
    // kAllRead is set although the 10 records of that block are still to be delivered;
    // kNoRecordLeft comes only after them.
    for (int k = 0; k < 50; ++k)
        ASSERT_TRUE(t.Next());
    EXPECT_EQ(t.RecordsInBuffer(), 10);
    EXPECT_EQ(t.Status(), TimeSeriesTable::kAllRead);
    EXPECT_EQ(DateOf(t), (Date{2000, 1, 3, 2, 0})); // record 50
}

TEST(TimeSeriesTable, SetAndMoveStayInsideTheBuffer)
{
    TempDir dir;
    WriteFile(dir.File("q.txt"), Table(30));
    TimeSeriesTable t(dir.File("q.txt"), 0, 1000);
    // -1 is the one position outside the records that is accepted: it stands before the first, so
    // the next step leads to record 0.
    t.SetRecord(-1);
    EXPECT_EQ(t.GetValue(0), -9999) << "no record is current before the first";
    ASSERT_TRUE(t.Next());
    EXPECT_EQ(t.GetValue(0), 0.5);
    t.SetRecord(24);
    EXPECT_EQ(t.GetValue(0), 24.5);
    t.MoveRecord(1); // beyond the buffer: ignored
    EXPECT_EQ(t.GetValue(0), 24.5);
    t.MoveRecord(-1);
    EXPECT_EQ(t.GetValue(0), 23.5);
    // 25 is one past the last record of the block and -2 lies below the lowest position, so both
    // calls are ignored and record 23 stays current.
    t.SetRecord(25);
    t.SetRecord(-2);
    EXPECT_EQ(t.CurrentRecord(), 23);
    t.SetRecord(24);
    // Positions start again at 0 in the new block: its first record is record 25 of the table,
    // hence 25.5.
    ASSERT_TRUE(t.Next()); // the next block
    EXPECT_EQ(t.GetValue(0), 25.5);
    t.MoveRecord(-1); // steps back before the first record of the block
    ASSERT_TRUE(t.Next());
    EXPECT_EQ(t.GetValue(0), 25.5);
}

// A malformed record in the middle never looks like the end of the table: the records before it
// are delivered, then status 5 stays and an ERROR entry names the file and the line.
TEST(TimeSeriesTable, MalformedRecordStaysAnError)
{
    TempDir dir;
    struct Case
    {
        const char* name;
        std::string bad;
    };
    // Each replaces record 40. As records may wrap, a short one takes numbers from the next line:
    // with a value missing, the 2000 of record 41 becomes the third value, and the rest of that
    // line shows the error.
    const Case cases[] = {
        {"word for a value", "2000 1 2 16 40.5 abc 3\n"},
        {"value missing", "2000 1 2 16 40.5 81\n"},
        {"value too many", "2000 1 2 16 40.5 81 -40.25 7\n"},
        {"date cut short", "2000 1 2\n"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        std::string text = Table(40) + k.bad + RecordLine(41) + RecordLine(42);
        WriteFile(dir.File("bad.txt"), text);
        // Declared before the table and so destroyed after it. The bad record lies in the second
        // block, which is read only in Next, long after the log was passed in.
        CapturedLog c;
        TimeSeriesTable t(dir.File("bad.txt"), 0, 1000, &c.Log());
        // Starts at 1 because the constructor has already delivered record 0. Records 25 to 39
        // share a block with the bad one and must still arrive.
        int delivered = 1;
        while (t.Next())
            ++delivered;
        EXPECT_EQ(delivered, 40);
        EXPECT_EQ(t.Status(), TimeSeriesTable::kFormatError);
        EXPECT_FALSE(t.Next());
        EXPECT_EQ(t.Status(), TimeSeriesTable::kFormatError);
        EXPECT_EQ(c.Console(), ConsoleEntry("time-series table " + dir.File("bad.txt") +
                                            ": line 43 is not a record of 4 date columns and 3 "
                                            "values"));
    }
}

// Values are separated by any white space: a record wrapped over lines is one record, and the
// table goes on after it. A wrapped record that leaves something after its last value is still
// an error, reported at the line the record begins on.
TEST(TimeSeriesTable, RecordWrappedOverLines)
{
    TempDir dir;
    struct Case
    {
        const char* name;
        std::string record2; // record 2 of the generated table, written some other way
    };
    const Case cases[] = {
        {"values on the next line", "2000 1 1 2\n2.5 4 -2.25\n"},
        {"one value per line", "2000 1 1 2 2.5\n  4\n\t-2.25\n"},
        {"date wrapped too", "2000 1\n1 2 2.5 4\n-2.25\n"},
        {"blank line inside", "2000 1 1 2 2.5 4\n\n-2.25\n"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        // Records 0 and 1, the wrapped record 2 and records 3 to 29 make 30, hence blocks of 25
        // and 5.
        std::string text = Table(2) + k.record2;
        for (int r = 3; r < 30; ++r)
            text += RecordLine(r);
        WriteFile(dir.File("w.txt"), text);
        CapturedLog c;
        TimeSeriesTable t(dir.File("w.txt"), 0, 1000, &c.Log());
        EXPECT_EQ(t.ValueColumns(), 3);
        EXPECT_EQ(ReadAll(t, 30), (std::vector<std::int64_t>{25, 5}));
        EXPECT_EQ(t.Status(), TimeSeriesTable::kNoRecordLeft);
        EXPECT_EQ(c.Console(), "");
    }

    WriteFile(dir.File("x.txt"), Table(2) + "2000 1 1 2\n2.5 4 -2.25 9\n" + RecordLine(3));
    CapturedLog c;
    TimeSeriesTable t(dir.File("x.txt"), 0, 1000, &c.Log());
    // This step reaches record 1 and the next one fails. The error lies in the first block, yet
    // opening succeeds because good records come before it.
    EXPECT_TRUE(t.Next());
    EXPECT_FALSE(t.Next());
    EXPECT_EQ(t.Status(), TimeSeriesTable::kFormatError);
    EXPECT_EQ(c.Console(), ConsoleEntry("time-series table " + dir.File("x.txt") +
                                        ": line 5 is not a record of 4 date columns and 3 values"));
}

TEST(TimeSeriesTable, TrailingWhiteSpaceEndsTheTable)
{
    TempDir dir;
    WriteFile(dir.File("q.txt"), Table(3) + "\n\n   \n\t\n\n\n\n\n\n\n");
    CapturedLog c;
    TimeSeriesTable t(dir.File("q.txt"), 0, 1000, &c.Log());
    EXPECT_EQ(ReadAll(t, 3), (std::vector<std::int64_t>{3}));
    EXPECT_EQ(t.Status(), TimeSeriesTable::kNoRecordLeft);
    // Blank lines between records are skipped.
    WriteFile(dir.File("r.txt"), Table(2) + "\n\n" + RecordLine(2));
    TimeSeriesTable r(dir.File("r.txt"), 0, 1000, &c.Log());
    EXPECT_EQ(ReadAll(r, 3), (std::vector<std::int64_t>{3}));
    // Both tables wrote to this log, so neither the blank lines at the end nor those between
    // records may leave an entry.
    EXPECT_EQ(c.Console(), "");
}

TEST(TimeSeriesTable, OpenFailures)
{
    TempDir dir;
    CapturedLog c;
    TimeSeriesTable missing;
    // On failure Open answers 3 or 5 instead of a number of header lines, so a caller should look
    // at Status() as well.
    EXPECT_EQ(missing.Open(dir.File("none.txt"), 0, 1000, &c.Log()), 3);
    EXPECT_EQ(missing.Status(), TimeSeriesTable::kCannotOpen);
    EXPECT_FALSE(missing.Next());

    WriteFile(dir.File("header.txt"), "YY MM DD HH Q\n");
    TimeSeriesTable headerOnly;
    EXPECT_EQ(headerOnly.Open(dir.File("header.txt"), 0, 1000, &c.Log()), 5);
    EXPECT_EQ(headerOnly.Status(), TimeSeriesTable::kFormatError);

    // A header line may have 4096 characters; one more is refused.
    WriteFile(dir.File("long.txt"), std::string(4097, 'h') + "\n2000 1 1 0 1\n");
    TimeSeriesTable longHeader;
    EXPECT_EQ(longHeader.Open(dir.File("long.txt"), 0, 1000, &c.Log()), 5);
    WriteFile(dir.File("long.txt"), std::string(4096, 'h') + "\n2000 1 1 0 1\n");
    TimeSeriesTable longestHeader;
    EXPECT_EQ(longestHeader.Open(dir.File("long.txt"), 0, 1000, &c.Log()), 1);

    WriteFile(dir.File("first.txt"), "YY MM DD HH Q\n2000 x 1 0 1\n");
    // Here the constructor itself fails with an error code, so there is no table left to ask for a
    // status.
    EXPECT_CODE(errc::TimeSeriesFirstRecord,
                TimeSeriesTable(dir.File("first.txt"), 0, 1000, &c.Log()));
    // The entries stand in the order of the attempts. The file that does not exist leaves none.
    EXPECT_EQ(c.Console(),
              ConsoleEntries(
                  {"time-series table " + dir.File("header.txt") + " ends in its header (line 2)",
                   "header line 1 of time-series table " + dir.File("long.txt") +
                       " is longer than 4096 characters",
                   "cannot read the first record (line 2) of time-series table " +
                       dir.File("first.txt")}));
}

// A budget too small for one record still reads one record per block.
TEST(TimeSeriesTable, TinyBudgetReadsOneRecordPerBlock)
{
    TempDir dir;
    WriteFile(dir.File("q.txt"), Table(4));
    TimeSeriesTable t(dir.File("q.txt"), 0, 10);
    EXPECT_EQ(t.BlockCapacity(), 1);
    // Every step loads a new block here, so ReadAll notes a size of 1 for each record.
    EXPECT_EQ(ReadAll(t, 4), (std::vector<std::int64_t>{1, 1, 1, 1}));
}

// 100,000 records through a 4 KB budget: every record arrives, in order, with its values.
TEST(TimeSeriesTable, LargeTableThroughSmallBudget)
{
    TempDir dir;
    const std::string path = dir.File("large.txt");
    const int records = 100000;
    double dateSum = 0, valueSum = 0;
    {
        // The inner block closes the file, so all its lines are written out before the table opens
        // it.
        std::ofstream out(path, std::ios::binary);
        out << "YY MM DD HH mm A B\n";
        char line[96];
        for (int k = 0; k < records; ++k)
        {
            const int year = 1990 + k / 8760, day = 1 + (k / 24) % 28, hour = k % 24,
                      minute = (k * 7) % 60;
            const int month = 1 + (k / 672) % 12;
            // Quarters and halves are exact in binary and are printed in full by %.2f and %.1f, so
            // reading gives back the same numbers.
            const double a = (k % 1000) * 0.25, b = -(k % 77) * 0.5;
            std::snprintf(line, sizeof line, "%d %d %d %d %d %.2f %.1f\n", year, month, day, hour,
                          minute, a, b);
            out << line;
            // The date fields have different weights and b counts three times, so values that
            // change columns alter the sums.
            dateSum += year * 1e6 + month * 1e4 + day * 100 + hour + minute * 1e-2;
            valueSum += a + 3 * b;
        }
    }
    TimeSeriesTable t(path, 0, 4096);
    // 128 records per block make 782 blocks, the last with 100000 - 781 x 128 = 32 records.
    EXPECT_EQ(t.BlockCapacity(), 4096 / 32);
    EXPECT_LE(t.RecordBytes(), 4096u);
    double readDates = 0, readValues = 0;
    int count = 0;
    do
    {
        Date d = DateOf(t);
        readDates += d.year * 1e6 + d.month * 1e4 + d.day * 100 + d.hour + d.minute * 1e-2;
        readValues += t.GetValue(0) + 3 * t.GetValue(1);
        ++count;
    } while (t.Next());
    EXPECT_EQ(count, records);
    EXPECT_EQ(t.Status(), TimeSeriesTable::kNoRecordLeft);
    // The minutes' hundredths do not add up exactly. The sums are still equal because both loops
    // add the same terms in the same order; keep the two expressions alike.
    EXPECT_EQ(readDates, dateSum);
    EXPECT_EQ(readValues, valueSum);
}
