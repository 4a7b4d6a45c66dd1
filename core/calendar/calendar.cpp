/*
 * Converts between calendar dates and running counts of days or minutes, and formats dates for
 * messages, table columns and file names. On the way to a count, a month, day, hour or minute
 * beyond its range is carried by the arithmetic; on the way back, DateOfMinute yields fields
 * within their normal ranges. The text functions carry nothing, so hour 24 is printed as 24 unless
 * the date first goes through MinutesSinceEpoch and DateOfMinute. No state is kept between calls.
 */
#include "core/calendar/calendar.h"

#include <algorithm>
#include <cstdio>

namespace calendar
{
namespace
{
// The floor of a / b for b > 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    // C++ division truncates toward zero, so a negative a is negated, rounded up and negated back:
    // -1 over 12 gives -(12 / 12) = -1, not 0.
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Days from 1 March of year 0 to 1 January 1970.
constexpr std::int64_t kEpochShift = 719468;

// "%0*lld" of value with at least digits digits.
std::string Padded(std::int64_t value, int digits)
{
    // The width includes a minus sign, and snprintf cuts the text at 31 characters.
    char text[32];
    std::snprintf(text, sizeof text, "%0*lld", digits, static_cast<long long>(value));
    return text;
}
} // namespace

int DayOfYear(std::int64_t month, std::int64_t day, const int* monthLengths)
{
    std::int64_t n = day;
    // The stop at 11 keeps index 12 from being read, so month 13 gives the same sum as December.
    // With lengths 31 and 28, 1 March gives 1 + 31 + 28 = 60.
    for (std::int64_t m = 1; m < month && m <= 11; ++m)
        n += monthLengths[m];
    return static_cast<int>(n);
}

std::int64_t DaysSinceEpoch(std::int64_t year, std::int64_t month, std::int64_t day)
{
    // Hinnant (2013), "chrono-Compatible Low-Level Date Algorithms", days_from_civil: the year
    // counted from 1 March, so that the leap day ends it, in eras of 400 years (146097 days).
    const std::int64_t months = FloorDiv(month - 1, 12);
    // Month 13 gives months = 1 and becomes month 1 of the next year; month 0 gives -1 and becomes
    // month 12 of the year before.
    year += months;
    month -= 12 * months;
    year -= month <= 2 ? 1 : 0;
    // Rounding down keeps yoe in 0..399 for negative years too: year -1 is era -1, yoe 399.
    const std::int64_t era = FloorDiv(year, 400);
    const std::int64_t yoe = year - era * 400;
    // March counts as month 0, and (153 * m + 2) / 5 gives the days before month m: 0 for March,
    // 31 for April, 61 for May. The day is simply added, which is why one outside the month rolls
    // over.
    const std::int64_t doy = (153 * ((month + 9) % 12) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - kEpochShift;
}

std::int64_t MinutesSinceEpoch(std::int64_t year, std::int64_t month, std::int64_t day,
                               std::int64_t hour, std::int64_t minute)
{
    return DaysSinceEpoch(year, month, day) * kMinutesPerDay + hour * 60 + minute;
}

std::int64_t MinutesSinceEpoch(const Date& d)
{
    return MinutesSinceEpoch(d.year, d.month, d.day, d.hour, d.minute);
}

Date DateOfMinute(std::int64_t minutes)
{
    // Hinnant (2013), civil_from_days, the inverse of DaysSinceEpoch.
    const std::int64_t days = DayOfMinute(minutes);
    // Not negative even before 1970, because the day was rounded down: minute -1 is day -1 with
    // rest 1439, hence 23:59 on 31 December 1969.
    const std::int64_t rest = minutes - days * kMinutesPerDay;
    const std::int64_t shifted = days + kEpochShift;
    const std::int64_t era = FloorDiv(shifted, 146097);
    const std::int64_t doe = shifted - era * 146097;
    // Takes the leap days out before dividing by 365. The last term matters on the final day of an
    // era: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Inverts the month formula of DaysSinceEpoch: day 30 gives 152 / 153 = 0 (March), day 31
    // gives 157 / 153 = 1 (April).
    const std::int64_t mp = (5 * doy + 2) / 153;
    Date d;
    d.day = doy - (153 * mp + 2) / 5 + 1;
    d.month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the year counted from March, so they belong to the next calendar
    // year.
    d.year = yoe + era * 400 + (d.month <= 2 ? 1 : 0);
    d.hour = rest / 60;
    d.minute = rest % 60;
    return d;
}

std::int64_t DayOfMinute(std::int64_t minutes)
{
    // Plain division would put minute -1 into day 0 instead of day -1.
    return FloorDiv(minutes, kMinutesPerDay);
}

// Rounding down keeps the result in 1..7 before 1970: day -4 gives -1 + 7 + 1 = 7, a Sunday.
int WeekDay(std::int64_t days)
{
    // 1 January 1970 was a Thursday (4).
    return static_cast<int>((days + 3) - 7 * FloorDiv(days + 3, 7)) + 1;
}

std::string DateText(const Date& d, int yearDigits)
{
    return DayText(d, yearDigits) + " " + Padded(d.hour, 2) + ":" + Padded(d.minute, 2);
}

std::string DayText(const Date& d, int yearDigits)
{
    return Padded(d.year, yearDigits) + "-" + Padded(d.month, 2) + "-" + Padded(d.day, 2);
}

std::string DayStamp(const Date& d, int yearDigits)
{
    return Padded(d.year, yearDigits) + Padded(d.month, 2) + Padded(d.day, 2);
}

std::string ClockStamp(const Date& d)
{
    return "." + Padded(d.hour, 2) + Padded(d.minute, 2);
}

std::string HourOfDayStamp(const Date& d)
{
    return "." + Padded(d.hour, 3);
}

std::string HourStamp(const Date& d, int yearDigits)
{
    return DayStamp(d, yearDigits) + Padded(d.hour, 2);
}

std::string DottedDateText(const Date& d)
{
    return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year) +
           " " + std::to_string(d.hour) + ":" + Padded(d.minute, 2);
}

std::string DateColumns(const Date& d, int width, bool withMinute)
{
    // Text beyond 127 characters is cut, so a large width loses the last columns.
    char text[128];
    if (withMinute)
        std::snprintf(text, sizeof text, "%*lld\t%*lld\t%*lld\t%*lld\t%*lld", width,
                      static_cast<long long>(d.year), width, static_cast<long long>(d.month), width,
                      static_cast<long long>(d.day), width, static_cast<long long>(d.hour), width,
                      static_cast<long long>(d.minute));
    else
        std::snprintf(text, sizeof text, "%*lld\t%*lld\t%*lld\t%*lld", width,
                      static_cast<long long>(d.year), width, static_cast<long long>(d.month), width,
                      static_cast<long long>(d.day), width, static_cast<long long>(d.hour));
    return text;
}

std::string RecordDateText(const Date& d)
{
    return std::to_string(d.year) + "." + std::to_string(d.month) + "." + std::to_string(d.day) +
           ", " + std::to_string(d.hour) + ":" + std::to_string(d.minute) + " h";
}

std::string DottedDayText(const Date& d)
{
    return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year);
}

std::string DottedHourText(const Date& d, bool withMinute, const std::string& between)
{
    // The parentheses are needed because + binds tighter than ?:. At 7:05 the ending is "7:5 h"
    // with the minute and "7. h" without.
    return DottedDayText(d) + between + std::to_string(d.hour) +
           (withMinute ? ":" + std::to_string(d.minute) + " h" : ". h");
}

std::string DottedWholeHourText(const Date& d, const std::string& between)
{
    return DottedDayText(d) + between + std::to_string(d.hour) + "h";
}

std::string AlignedDottedDateText(const Date& d, const std::string& between)
{
    // A long between can push the time out of the buffer; the text is then cut at 127 characters.
    char text[128];
    std::snprintf(text, sizeof text, "%2lld.%2lld.%lld%s%2lld:%2lld", static_cast<long long>(d.day),
                  static_cast<long long>(d.month), static_cast<long long>(d.year), between.c_str(),
                  static_cast<long long>(d.hour), static_cast<long long>(d.minute));
    return text;
}

std::string AlignedDayHourText(const Date& d)
{
    char text[96];
    std::snprintf(text, sizeof text, "%2lld.%2lld., %2lld h", static_cast<long long>(d.day),
                  static_cast<long long>(d.month), static_cast<long long>(d.hour));
    return text;
}

std::string DashedHourText(const Date& d)
{
    return std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day) +
           " " + std::to_string(d.hour) + " h";
}

std::string DateNumbers(const Date& d, int fields)
{
    const std::int64_t numbers[5] = {d.year, d.month, d.day, d.hour, d.minute};
    std::string text = std::to_string(numbers[0]);
    // The year is written even when fields is below 1, and values above 5 act like 5.
    for (int i = 1; i < fields && i < 5; ++i)
        text += " " + std::to_string(numbers[i]);
    return text;
}

std::string ShortYearStamp(const Date& d)
{
    return ShortYearText(d, 2) + "00";
}

std::string ShortDayStamp(const Date& d)
{
    return ShortYearText(d, 2) + Padded(d.month, 2) + "." + Padded(d.day, 2);
}

std::string ShortYearText(const Date& d, int digits)
{
    // The century is lost: 1905 and 2005 both give "05" with two digits.
    return Padded(d.year % 100, digits);
}

std::string MonthStamp(const Date& d, int yearDigits)
{
    return Padded(d.year, yearDigits) + Padded(d.month, 2);
}
} // namespace calendar
