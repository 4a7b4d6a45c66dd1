#pragma once
// The model's calendar: the proleptic Gregorian calendar of whole minutes, without time zones or
// daylight saving. A date is year, month 1..12, day, hour and minute; hour 24 of one day is
// hour 0 of the next. Every count of days or minutes between dates, every leap year, month length
// and day of the year, the completion of a year written with fewer digits and the text of a date
// in the model's messages and file names is computed here, so that a rule of the calendar lives
// in one place.
//
// Days and minutes count from 1 January 1970, 00:00 (day and minute 0); earlier dates count
// negative. A shift of the clock (the assimilation's hours between its files' time and the
// model's) is applied by the caller to these counts.

#include <array>
#include <cstdint>
#include <string>

namespace calendar
{
constexpr std::int64_t kMinutesPerDay = 1440;

// A date of the model time. The members' order is that of the model's date arguments (minute
// first): ModelDate{minute, hour, day, month, year}.
struct Date
{
    std::int64_t minute = 0;
    std::int64_t hour = 0;
    std::int64_t day = 0;
    std::int64_t month = 0;
    std::int64_t year = 0;
};

// Gregorian leap year: every fourth, except the centuries not divisible by 400.
constexpr bool IsLeapYear(std::int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Days of month 1..12 of year (February 29 in leap years); 0 outside 1..12.
constexpr int DaysInMonth(std::int64_t year, std::int64_t month)
{
    constexpr int kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month];
}

// A year without a leap day, for rules that count every February with 28 days.
constexpr std::int64_t kCommonYear = 2001;

// The lengths of months 1..12 of year at indices 1..12 (index 0 holds 0).
constexpr std::array<int, 13> MonthLengths(std::int64_t year)
{
    std::array<int, 13> lengths{};
    for (int m = 1; m <= 12; ++m)
        lengths[static_cast<std::size_t>(m)] = DaysInMonth(year, m);
    return lengths;
}

// Day of the year: day plus the lengths of the months before month, taken from monthLengths
// (indices 1..11 read; months beyond 12 count as December, months below 1 add nothing).
int DayOfYear(std::int64_t month, std::int64_t day, const int* monthLengths);
// Day of the year 1..366 of a date of year (months beyond 12 count as December, months below 1
// add nothing, as above). Inline: the land-use queries ask for it per cell and step.
constexpr int DayOfYear(std::int64_t year, std::int64_t month, std::int64_t day)
{
    // Days of a common year before month 1..12.
    constexpr int kBefore[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const std::int64_t m = month < 1 ? 1 : month > 12 ? 12 : month;
    return static_cast<int>(day + kBefore[m] + (m > 2 && IsLeapYear(year) ? 1 : 0));
}

// Days from 1 January 1970 to the date. A month outside 1..12 rolls over into the neighbouring
// years (month 13 is January of the next year, month 0 December of the last) and a day outside
// the month counts on from its first day (day 0 is the last day of the month before).
std::int64_t DaysSinceEpoch(std::int64_t year, std::int64_t month, std::int64_t day);
// Minutes from 1 January 1970, 00:00 to the date (hour 24 equals hour 0 of the next day).
std::int64_t MinutesSinceEpoch(std::int64_t year, std::int64_t month, std::int64_t day,
                               std::int64_t hour, std::int64_t minute);
std::int64_t MinutesSinceEpoch(const Date& d);
// The date of a minute count (hour 0..23), the inverse of MinutesSinceEpoch.
Date DateOfMinute(std::int64_t minutes);
// The day count of DaysSinceEpoch that holds a minute count.
std::int64_t DayOfMinute(std::int64_t minutes);
// Week day 1 (Monday) .. 7 (Sunday) of a day count of DaysSinceEpoch.
int WeekDay(std::int64_t days);

// A year written with fewer digits: a year up to 999 is one of the 1900s (98 is 1998).
constexpr std::int64_t FullYear(std::int64_t year)
{
    return year <= 999 ? year + 1900 : year;
}

// Texts of a date. yearDigits: the year zero-filled to at least that many digits; the other
// fields as said.
// "YYYY-MM-DD hh:mm", month, day, hour and minute of two digits.
std::string DateText(const Date& d, int yearDigits = 1);
// "YYYY-MM-DD".
std::string DayText(const Date& d, int yearDigits = 1);
// "YYYYMMDD" and "YYYYMMDDhh", for file names.
std::string DayStamp(const Date& d, int yearDigits = 1);
std::string HourStamp(const Date& d, int yearDigits = 1);
// "d.m.YYYY h:mm": day, month and hour without zero, the minute of two digits.
std::string DottedDateText(const Date& d);
// "YYYY.m.d, h:min h": no field zero-filled (the records of the routing's input files).
std::string RecordDateText(const Date& d);
// "d.m.YYYY": no field zero-filled.
std::string DottedDayText(const Date& d);
// "d.m.YYYY h:mi h" withMinute, else "d.m.YYYY h. h": no field zero-filled; between separates
// the year from the hour.
std::string DottedHourText(const Date& d, bool withMinute, const std::string& between = " ");
// "d.m.YYYY hh": the hour with its unit, no field zero-filled; between as above.
std::string DottedWholeHourText(const Date& d, const std::string& between = " ");
// "dd.mm.YYYY hh:mi": day, month, hour and minute right-aligned to two characters with spaces;
// between as above.
std::string AlignedDottedDateText(const Date& d, const std::string& between = " ");
// "dd.mm., hh h": day, month and hour right-aligned to two characters with spaces, no year.
std::string AlignedDayHourText(const Date& d);
// "YYYY-m-d h h": no field zero-filled.
std::string DashedHourText(const Date& d);
// The first fields (1..5) of year, month, day, hour and minute, separated by single spaces:
// "YYYY m d h mi" of 5 fields, "YYYY m d" of 3.
std::string DateNumbers(const Date& d, int fields);
// Stamps of file names with the year's last two digits (the year modulo 100): "YY00" (month 00:
// the whole year) and "YYMM.DD", the fields of two digits zero-filled.
std::string ShortYearStamp(const Date& d);
std::string ShortDayStamp(const Date& d);
// The year modulo 100, zero-filled to at least digits digits.
std::string ShortYearText(const Date& d, int digits);
// The time of day behind a day stamp in file names: ".hhmm" (hour and minute of two digits)
// and ".hhh" (the hour of three digits).
std::string ClockStamp(const Date& d);
std::string HourOfDayStamp(const Date& d);
// "YYYYMM", the month of two digits.
std::string MonthStamp(const Date& d, int yearDigits = 1);
// The date columns of the statistics and point files: year, month, day, hour and, withMinute,
// the minute, separated by tabs, each right-aligned to at least width characters.
std::string DateColumns(const Date& d, int width, bool withMinute);
} // namespace calendar
