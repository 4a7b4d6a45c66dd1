/*
 * Builds output file names by string work alone and decides from a model date which periodic
 * outputs are due. Apart from Filled, which extends the whole name, each name builder forms a
 * suffix, using the calendar's stamp functions for dated names, and lets Compose join it to the
 * directory and stem of the source. AdvanceStamp has to run before Stamped or StackStamped,
 * because it returns the counter they put into the name. No state is kept here: the counter and
 * last stamp belong to the caller.
 */
#include "core/model/gridoutputnames.h"

#include "core/calendar/calendar.h"

#include <cinttypes>
#include <cstdio>

namespace
{
// Longest suffix that follows a stem (the stamped names with a counter are the longest).
constexpr std::size_t kSuffixBuffer = 128;

// The directory part of source followed by the stem of its base (at most maxStem characters)
// and suffix.
std::string Compose(const std::string& source, const char* suffix,
                    std::size_t maxStem = std::string::npos)
{
    // For "out/tsoil.grd" the slash is at 3, the base starts at 4, the first dot is at 9 and the
    // stem has 5 characters. The dot is searched from baseStart on, so a dot in a directory name
    // does not cut the path.
    const std::size_t slash = source.rfind('/');
    const std::size_t baseStart = slash == std::string::npos ? 0 : slash + 1;
    std::size_t stemLength = source.find('.', baseStart);
    stemLength =
        stemLength == std::string::npos ? source.size() - baseStart : stemLength - baseStart;
    if (stemLength > maxStem)
        stemLength = maxStem;
    std::string name;
    name.reserve(baseStart + stemLength + std::char_traits<char>::length(suffix));
    name.append(source, 0, baseStart);
    name.append(source, baseStart, stemLength);
    name.append(suffix);
    return name;
}

template <class... Args> std::string Suffix(const char* format, Args... args)
{
    char buffer[kSuffixBuffer];
    // snprintf is bounded by the buffer, so a text of more than 127 characters would be cut, not
    // written past the end.
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

// "%ld" needs a long, which need not be the type behind std::int64_t; where long has 32 bits the
// value is narrowed.
long L(std::int64_t value)
{
    return static_cast<long>(value);
}
} // namespace

namespace GridOutputNames
{
std::string Stamped(const std::string& source, const ModelDate& date, std::int64_t counter)
{
    // The counter has at least three digits: 1 gives "_001" and 1000 gives "_1000".
    const std::string stamp = "_" + calendar::DayStamp(date, 4) + calendar::ClockStamp(date) +
                              (counter == 0 ? "" : Suffix("_%.03ld", L(counter)));
    return Compose(source, stamp.c_str());
}

std::string Filled(const std::string& outputName)
{
    return outputName + ".filled";
}

std::string RunSum(const std::string& source, bool mean)
{
    return Compose(source, mean ? ".mit" : ".sum");
}

std::string YearSum(const std::string& source, std::int64_t year, bool mean)
{
    // The date is filled by position, with day, month and year after two zeros. A new member order
    // in ModelDate would change these names without a compile error.
    const std::string suffix =
        "_" + calendar::ShortYearStamp({0, 0, 1, 1, year}) + (mean ? ".mit" : ".sum");
    return Compose(source, suffix.c_str());
}

std::string MonthSum(const std::string& source, std::int64_t year, std::int64_t month, bool mean)
{
    const std::string suffix =
        "_" + calendar::MonthStamp({0, 0, 1, month, year}, 4) + (mean ? ".mit" : ".sum");
    return Compose(source, suffix.c_str());
}

std::string DaySum(const std::string& source, std::int64_t year, std::int64_t month,
                   std::int64_t day, bool mean)
{
    const std::string suffix =
        "_" + calendar::ShortDayStamp({0, 0, day, month, year}) + (mean ? "m" : "s");
    return Compose(source, suffix.c_str());
}

std::string Minimum(const std::string& source)
{
    return Compose(source, ".min");
}

std::string Maximum(const std::string& source)
{
    return Compose(source, ".max");
}

std::string VegetationPeriod(const std::string& source, std::int64_t year, bool mean)
{
    const std::string suffix = "_" + calendar::ShortYearText({0, 0, 1, 1, year}, 4) +
                               (mean ? "_vegper.mit" : "_vegper.sum");
    return Compose(source, suffix.c_str());
}

std::string StackStamped(const std::string& source, const ModelDate& date, std::int64_t counter)
{
    // "out/tsoil.grd" is cut to "out/tsoi", so stacks in one directory must differ within their
    // first 4 characters to get different names for the same hour and counter.
    constexpr std::size_t kStackStem = 4;
    const std::string stamp = "_" + calendar::DayStamp(date, 4) + calendar::HourOfDayStamp(date) +
                              (counter == 0 ? "" : Suffix("_%.03ld", L(counter)));
    return Compose(source, stamp.c_str(), kStackStem);
}
} // namespace GridOutputNames

std::int64_t AdvanceStamp(std::int64_t& counter, std::array<std::int64_t, 5>& lastStamp,
                          const ModelDate& date)
{
    const std::array<std::int64_t, 5> stamp = {date.year, date.month, date.day, date.hour,
                                               date.minute};
    // Three calls at 14:30 return 0, 1 and 2, and the next at 14:31 returns 0. The comparison has
    // to come before lastStamp is overwritten.
    counter = stamp == lastStamp ? counter + 1 : 0;
    lastStamp = stamp;
    return counter;
}

OutputMoments OutputMomentsAt(const ModelDate& date, std::int64_t endIndex, double shiftHours)
{
    OutputMoments m;
    // A step that jumps past the end date still counts as the run end, hence >= and not equality.
    m.runEnd = modelobject::DateIndex(date) >= endIndex;
    // Truncation toward zero after the floating sum.
    const auto shifted =
        static_cast<std::int64_t>(static_cast<double>(date.minute) + shiftHours * 60.0);
    // Only an exact hit counts: 23:30 with a shift of half an hour gives 1380 + 60 = 1440, while
    // 23:30 with a full hour gives 1470 and ends no day.
    m.dayEnd = date.hour * 60 + shifted == 1440;
    m.monthEnd = m.dayEnd && date.day == calendar::DaysInMonth(date.year, date.month);
    m.yearEnd = m.dayEnd && date.day == 31 && date.month == 12;
    return m;
}
