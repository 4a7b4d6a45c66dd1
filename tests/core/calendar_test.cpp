// The calendar against day counts and week days of an independent computation (Python's
// datetime, proleptic Gregorian): year ends, the leap days of 1900, 2000, 2004 and 2100, steps
// of a day and of an hour over them, a clock shift over a year end, the completion of short years
// and the texts of a date.

#include "core/calendar/calendar.h"

#include <gtest/gtest.h>

#include <string>

using namespace calendar;

TEST(Calendar, DaysLeapYearsAndWeekDays)
{
    struct Case
    {
        std::int64_t year, month, day;
        std::int64_t days; // since 1 January 1970
        int weekDay;       // 1 Monday .. 7 Sunday
        int dayOfYear;
    };
    const Case cases[] = {
        {1970, 1, 1, 0, 4, 1},       {1969, 12, 31, -1, 3, 365},    {1900, 2, 28, -25509, 3, 59},
        {1900, 3, 1, -25508, 4, 60}, {2000, 2, 29, 11016, 2, 60},   {2000, 3, 1, 11017, 3, 61},
        {2004, 2, 29, 12477, 7, 60}, {2100, 2, 28, 47540, 7, 59},   {2100, 3, 1, 47541, 1, 60},
        {2001, 1, 1, 11323, 1, 1},   {2000, 12, 31, 11322, 7, 366}, {1600, 3, 1, -135080, 3, 61},
        {1, 1, 1, -719162, 1, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(DayText({0, 0, c.day, c.month, c.year}));
        EXPECT_EQ(DaysSinceEpoch(c.year, c.month, c.day), c.days);
        EXPECT_EQ(WeekDay(c.days), c.weekDay);
        EXPECT_EQ(DayOfYear(c.year, c.month, c.day), c.dayOfYear);
        const Date d = DateOfMinute(c.days * 1440 + 7 * 60 + 30);
        EXPECT_EQ(DateText(d, 4), DateText({30, 7, c.day, c.month, c.year}, 4));
    }
    struct Year
    {
        std::int64_t year;
        bool leap;
    };
    for (const Year& y : {Year{1900, false}, Year{2000, true}, Year{2004, true}, Year{2100, false},
                          Year{2001, false}})
    {
        SCOPED_TRACE(y.year);
        EXPECT_EQ(IsLeapYear(y.year), y.leap);
        EXPECT_EQ(DaysInMonth(y.year, 2), y.leap ? 29 : 28);
        EXPECT_EQ(DaysSinceEpoch(y.year + 1, 1, 1) - DaysSinceEpoch(y.year, 1, 1),
                  y.leap ? 366 : 365);
        EXPECT_EQ(MonthLengths(y.year)[2], DaysInMonth(y.year, 2));
    }
    EXPECT_EQ(DaysInMonth(2001, 4), 30);
    EXPECT_EQ(DaysInMonth(2001, 0), 0);
    EXPECT_EQ(DaysInMonth(2001, 13), 0);
    // Months beyond the year and days beyond the month roll over.
    EXPECT_EQ(DaysSinceEpoch(2000, 13, 1), DaysSinceEpoch(2001, 1, 1));
    EXPECT_EQ(DaysSinceEpoch(2001, 0, 31), DaysSinceEpoch(2000, 12, 31));
    EXPECT_EQ(DaysSinceEpoch(2000, 3, 0), DaysSinceEpoch(2000, 2, 29));
    EXPECT_EQ(DaysSinceEpoch(2001, -11, 1), DaysSinceEpoch(2000, 1, 1));
    // Rules that know no leap day count each February with 28 days.
    const std::array<int, 13> common = MonthLengths(kCommonYear);
    EXPECT_EQ(DayOfYear(3, 1, common.data()), 60);
    EXPECT_EQ(DayOfYear(12, 31, common.data()), 365);
    // The date form counts as the form over a year's month lengths, months out of range too.
    for (const std::int64_t year : {1900, 2000, 2001, 2004})
        for (std::int64_t month = -1; month <= 14; ++month)
        {
            SCOPED_TRACE(std::to_string(year) + "-" + std::to_string(month));
            EXPECT_EQ(DayOfYear(year, month, 5), DayOfYear(month, 5, MonthLengths(year).data()));
        }
}

TEST(Calendar, StepsOfADayAndAnHour)
{
    // Hour 24 is hour 0 of the next day; a step's end is its start plus the step's minutes.
    struct Case
    {
        Date start;
        std::int64_t stepMinutes;
        const char* next;
    };
    const Case cases[] = {
        {{0, 0, 28, 2, 1900}, 1440, "1900-03-01 00:00"},
        {{0, 0, 28, 2, 2000}, 1440, "2000-02-29 00:00"},
        {{0, 0, 29, 2, 2004}, 1440, "2004-03-01 00:00"},
        {{0, 24, 28, 2, 2100}, 1440, "2100-03-02 00:00"},
        {{0, 23, 31, 12, 2004}, 60, "2005-01-01 00:00"},
        {{0, 24, 31, 12, 1999}, 60, "2000-01-01 01:00"},
        {{45, 23, 29, 2, 2000}, 15, "2000-03-01 00:00"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.next);
        EXPECT_EQ(DateText(DateOfMinute(MinutesSinceEpoch(c.start) + c.stepMinutes), 4), c.next);
    }
    EXPECT_EQ(MinutesSinceEpoch(2000, 2, 28, 24, 0), MinutesSinceEpoch(2000, 2, 29, 0, 0));
    EXPECT_EQ(MinutesSinceEpoch(1970, 1, 1, 0, 0), 0);
    EXPECT_EQ(MinutesSinceEpoch(1969, 12, 31, 23, 59), -1);
    EXPECT_EQ(DayOfMinute(-1), -1);
    EXPECT_EQ(DayOfMinute(1439), 0);
    // A clock two hours behind the model's: its 1 January 2001 01:00 is 31 December 23:00.
    const std::int64_t shiftHours = 2;
    EXPECT_EQ(DateText(DateOfMinute(MinutesSinceEpoch(2001, 1, 1, 1, 0) - shiftHours * 60)),
              "2000-12-31 23:00");
}

TEST(Calendar, ShortYearsAndTexts)
{
    // Years read with fewer digits: up to 999 they are years of the 1900s.
    struct Year
    {
        std::int64_t read, full;
    };
    for (const Year& y : {Year{0, 1900}, Year{98, 1998}, Year{101, 2001}, Year{999, 2899},
                          Year{1000, 1000}, Year{2001, 2001}})
        EXPECT_EQ(FullYear(y.read), y.full) << y.read;
    // A date is one when its month lies in 1..12 and its day in the month's length.
    struct Valid
    {
        std::int64_t year, month, day;
        bool valid;
    };
    for (const Valid& v :
         {Valid{2000, 2, 29, true}, Valid{1900, 2, 29, false}, Valid{2004, 2, 29, true},
          Valid{2100, 2, 29, false}, Valid{2001, 4, 31, false}, Valid{2001, 13, 1, false},
          Valid{2001, 1, 0, false}, Valid{2001, 12, 31, true}})
        EXPECT_EQ(v.day >= 1 && v.day <= DaysInMonth(v.year, v.month), v.valid)
            << v.year << "-" << v.month << "-" << v.day;

    struct Text
    {
        std::string text, expected;
    };
    const Date d{7, 5, 3, 2, 2001}, early{0, 24, 9, 11, 98};
    const Text texts[] = {
        {DateText(d), "2001-02-03 05:07"},
        {DateText(early), "98-11-09 24:00"},
        {DateText(early, 2), "98-11-09 24:00"},
        {DateText(early, 4), "0098-11-09 24:00"},
        {DayText(d, 4), "2001-02-03"},
        {DayStamp(early, 4), "00981109"},
        {HourStamp(d), "2001020305"},
        {ClockStamp(d), ".0507"},
        {ClockStamp(early), ".2400"},
        {HourOfDayStamp(d), ".005"},
        {HourOfDayStamp(early), ".024"},
        {HourStamp(early, 4), "0098110924"},
        {DottedDateText(d), "3.2.2001 5:07"},
        {RecordDateText(d), "2001.2.3, 5:7 h"},
        {DateColumns(d, 2, true), "2001\t 2\t 3\t 5\t 7"},
        {DateColumns(d, 1, false), "2001\t2\t3\t5"},
        {DottedDayText(d), "3.2.2001"},
        {DottedHourText(d, true), "3.2.2001 5:7 h"},
        {DottedHourText(d, false, ", "), "3.2.2001, 5. h"},
        {DottedWholeHourText(d), "3.2.2001 5h"},
        {DottedWholeHourText(early, ", "), "9.11.98, 24h"},
        {AlignedDottedDateText(d), " 3. 2.2001  5: 7"},
        {AlignedDottedDateText(early, ", "), " 9.11.98, 24: 0"},
        {AlignedDayHourText(d), " 3. 2.,  5 h"},
        {DashedHourText(d), "2001-2-3 5 h"},
        {DateNumbers(d, 5), "2001 2 3 5 7"},
        {DateNumbers(d, 4), "2001 2 3 5"},
        {DateNumbers(d, 3), "2001 2 3"},
        {ShortYearStamp(d), "0100"},
        {ShortYearStamp(early), "9800"},
        {ShortDayStamp(d), "0102.03"},
        {ShortYearText(d, 4), "0001"},
        {MonthStamp(d, 4), "200102"},
        {MonthStamp(early, 4), "009811"},
    };
    for (const Text& t : texts)
        EXPECT_EQ(t.text, t.expected);
}
