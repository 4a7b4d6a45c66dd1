// Reservoir arithmetic of the channel routing (see reservoir_physics.h).

#include "routing/reservoirs/reservoir_physics.h"

#include "core/calendar/calendar.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
std::size_t At(int k)
{
    return static_cast<std::size_t>(k);
}
} // namespace

// A month outside 1..12 hands the day back unchanged: (0, 200) gives 200. Otherwise the lengths of
// a common year apply, so a date keeps its number in leap years too.
int DayOfYearNoLeap(int month, int day)
{
    if (month < 1 || month > 12)
        return day;
    static constexpr std::array<int, 13> kLengths = calendar::MonthLengths(calendar::kCommonYear);
    return calendar::DayOfYear(month, day, kLengths.data());
}

int RuleWeekDay(int year, int month, int day, int hour, int minute, double dtMinutes)
{
    // The weekday is taken the step's whole hours earlier: with 1440 minutes, midnight opening a
    // Tuesday gives Monday. A step under an hour goes back nothing and keeps its minute.
    const auto wholeHours = static_cast<std::int64_t>(std::floor(dtMinutes / 60.0));
    const std::int64_t minutes =
        calendar::MinutesSinceEpoch(year, month, day, hour, dtMinutes < 60 ? minute : 0) -
        wholeHours * 60;
    return calendar::WeekDay(calendar::DayOfMinute(minutes));
}

bool RuleColumnActive(std::int64_t weekDays, int startHour, int stopHour, int weekDay, int hour)
{
    // This comes before the hours are looked at, so the hours of such a column have no effect.
    if (weekDays == -1)
        return true;
    // Each decimal digit is one weekday: 135 is active on days 1, 3 and 5.
    const std::string digits = std::to_string(weekDays);
    if (digits.find(static_cast<char>('0' + weekDay)) == std::string::npos)
        return false;
    if (startHour <= stopHour)
        return startHour <= hour && hour <= stopHour;
    // The window runs over midnight: from 22 to 6, hours 23 and 3 are inside and 12 is not. Both
    // end hours count.
    return hour <= stopHour || hour >= startHour;
}

// Points and columns count from 1, hence the extra element in each vector. Earlier contents are
// lost, and the defaults leave every column active at all times.
void ResizeRuleTable(RuleTable& t, int n, int v)
{
    t.n = n;
    t.v = v;
    t.x.assign(At(n) + 1, 0.0);
    t.y.assign(At(v) + 1, std::vector<double>(At(n) + 1, 0.0));
    t.slope.assign(At(v) + 1, std::vector<double>(At(n) + 1, 0.0));
    t.day.assign(At(v) + 1, 1);
    t.weekDays.assign(At(v) + 1, -1);
    t.startHour.assign(At(v) + 1, -1);
    t.stopHour.assign(At(v) + 1, -1);
    t.targetCap.assign(At(v) + 1, -1.0);
}

// Must run again after x, y or flowIndex change, since RuleTableOutflow reads the stored slopes.
// With flowIndex the flow stands in x, so the slope is dx/dy; a segment of no extent gets 0.
void ComputeRuleSlopes(RuleTable& t)
{
    for (int i = 1; i <= t.v; ++i)
    {
        const std::vector<double>& y = t.y[At(i)];
        std::vector<double>& s = t.slope[At(i)];
        for (int k = 1; k < t.n; ++k)
        {
            const double dx = t.x[At(k + 1)] - t.x[At(k)];
            const double dy = y[At(k + 1)] - y[At(k)];
            const double num = t.flowIndex ? dx : dy;
            const double den = t.flowIndex ? dy : dx;
            s[At(k)] = den != 0 ? num / den : 0.0;
        }
        if (t.n >= 1)
            s[At(t.n)] = 0;
    }
}

ColumnBlend BlendForDay(const RuleTable& t, int d)
{
    ColumnBlend b;
    if (t.v <= 1 || d <= t.day[1])
        return b;
    b.i = t.v;
    for (int i = 2; i <= t.v; ++i)
        if (d <= t.day[At(i)])
        {
            b.i = i;
            break;
        }
    // Column i weighs w and the one before it 1 - w: with days 1, 100 and 200, day 125 gives i = 3
    // and w = 0.25. Held as a double, the span keeps the division fractional.
    const double span = t.day[At(b.i)] - t.day[At(b.i - 1)];
    b.w = span != 0 ? (d - t.day[At(b.i - 1)]) / span : 1.0;
    return b;
}

double Blended(const std::vector<std::vector<double>>& a, const ColumnBlend& b, int k)
{
    if (b.i <= 1)
        return a[1][At(k)];
    return b.w * a[At(b.i)][At(k)] + (1 - b.w) * a[At(b.i - 1)][At(k)];
}

double RuleTableOutflow(const RuleTable& t, const ColumnBlend& b, double x, bool active)
{
    if (!active || t.n < 2)
        return 0;
    // Searching from the top finds the highest segment starting below x. With x points 10, 12, 15
    // and flows 0, 4, 13, an x of 13 gives 4 + 3 * 1 = 7. Beyond the last point the last segment
    // is extended; at or below the first the result is 0.
    for (int k = t.n - 1; k >= 1; --k)
    {
        if (!t.flowIndex)
        {
            if (t.x[At(k)] < x)
                return Blended(t.y, b, k) + Blended(t.slope, b, k) * (x - t.x[At(k)]);
        }
        else
        {
            const double yk = Blended(t.y, b, k);
            if (yk < x)
                return t.x[At(k)] + Blended(t.slope, b, k) * (x - yk);
        }
    }
    return 0;
}

// Manning's formula for a rectangular section, positive from h towards wt. The higher side sets
// the depth; if only one side stands above the bottom, the drop is measured to the bottom. With h
// 12, wt 11, bottom 10, length 100 and width 6, S is 0.01, d is 2 and R is 12 / 10.
double ConnectionFlow(double h, double wt, double bottom, double length, double width, double k)
{
    double S = 0;
    double d = 0;
    if (h > bottom && wt > bottom)
    {
        S = (h - wt) / length;
        d = S > 0 ? h - bottom : wt - bottom;
    }
    else if (h > bottom)
    {
        d = h - bottom;
        S = d / length;
    }
    else if (wt > bottom)
    {
        S = (bottom - wt) / length;
        d = wt - bottom;
    }
    if (S == 0 || !(d > 0))
        return 0;
    const double a = width * d;
    const double R = a / (2 * d + width);
    const double q = k * a * std::pow(R, 2.0 / 3.0) * std::sqrt(std::fabs(S));
    // The root took the slope's size, so the direction is put back here.
    return S > 0 ? q : -q;
}

// Needs `from` in falling order. Values outside the table extend its first or last segment: from
// {100, 50, 0} to {12, 11, 9}, 20 gives 9.8 and 120 gives 12.4.
double InterpolateFalling(const std::vector<double>& from, const std::vector<double>& to, double x)
{
    const int m = static_cast<int>(std::min(from.size(), to.size()));
    if (m == 0)
        return 0;
    if (m == 1)
        return to[0];
    int k = 1;
    if (x < from[1] && m > 2)
    {
        k = m - 1;
        for (int j = 2; j <= m - 1; ++j)
            if (from[At(j)] <= x)
            {
                k = j;
                break;
            }
    }
    // Two equal entries would divide by zero, so the later one's value is taken.
    const double den = from[At(k - 1)] - from[At(k)];
    if (den == 0)
        return to[At(k)];
    return (to[At(k)] * (from[At(k - 1)] - x) + to[At(k - 1)] * (x - from[At(k)])) / den;
}

double RoutingDecayPerStep(double dtMinutes, int radioactive, double halfTime)
{
    if (radioactive != 1)
        return 1;
    // Written as a negation so that a NaN half-time also ends here.
    if (!(halfTime > 0))
        return 0;
    // halfTime is in days: a step of 1440 minutes with halfTime 1 gives about 0.5.
    return std::exp(-(dtMinutes / 60.0 / 24.0) / (halfTime * 1.442695041111));
}

// Reading stops at the first word that is not wholly a number, keeping those before it: "12 3.5 m"
// gives 12 and 3.5. `bad` is written only for a number-like word, so the caller must clear it
// beforehand.
std::vector<double> LeadingNumbers(const std::string& line, std::string* bad)
{
    std::vector<double> numbers;
    std::size_t pos = 0;
    while (true)
    {
        while (pos < line.size() && std::isspace(static_cast<unsigned char>(line[pos])))
            ++pos;
        if (pos >= line.size())
            break;
        const char* begin = line.c_str() + pos;
        char* end = nullptr;
        const double value = std::strtod(begin, &end);
        const std::size_t next = pos + static_cast<std::size_t>(end - begin);
        if (end == begin ||
            (next < line.size() && !std::isspace(static_cast<unsigned char>(line[next]))))
        {
            // A word that begins like a number but goes on ("0,5", "50m3/s") is no comment.
            const auto digit = [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)); };
            // strchr also finds the terminating null, hence the separate test for it.
            const bool numberLike =
                digit(begin[0]) || (std::strchr("+-.", begin[0]) && begin[0] != '\0' &&
                                    (digit(begin[1]) || (begin[1] == '.' && digit(begin[2]))));
            if (bad && numberLike)
            {
                std::size_t last = pos;
                while (last < line.size() && !std::isspace(static_cast<unsigned char>(line[last])))
                    ++last;
                *bad = line.substr(pos, last - pos);
            }
            break;
        }
        numbers.push_back(value);
        pos = next;
    }
    return numbers;
}
