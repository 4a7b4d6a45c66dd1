// Reading of the reservoirs' and abstractions' rule sections (see rule_section.h).

#include "routing/reservoirs/rule_section.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/model/controlfile.h"
#include "tables/value_ranges.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr int kMaxLine = 2400;

std::size_t At(int k)
{
    return static_cast<std::size_t>(k);
}

std::string Number(double v)
{
    std::ostringstream out;
    out << v;
    return out.str();
}

// The section's entry in the table of value ranges: the rule sections stand there with their
// placeholder.
const ValueRange& Entry(const std::string& section, const std::string& where)
{
    const bool reservoir = section.rfind("[abstraction_rule_reservoir_", 0) == 0;
    return ValueRangeOf(reservoir ? "[abstraction_rule_reservoir_<code>]"
                                  : "[abstraction_rule_abstraction_<n>]",
                        where);
}

// The table's range check, ending with the reader's own code (code 29 of a malformed rule).
void CheckValueCode(DiagnosticsLog* log, int code, const std::string& place, const ValueRange& e,
                    double v)
{
    if (!e.range.Holds(v))
        Fail(log, code,
             place + ": " + e.range.name + " = " + Number(v) + " is outside its range " +
                 e.range.Text() + " (" + e.unit + ")");
}

// The numbers a rule line begins with; a number that is no whole word ("0,5", "50m3/s") ends the
// set-up with code 17 naming the section, the line and the word.
std::vector<double> NumbersOf(const std::string& line, const std::string& place,
                              DiagnosticsLog* log)
{
    std::string bad;
    std::vector<double> numbers = LeadingNumbers(line, &bad);
    if (!bad.empty())
        Fail(log, errc::ControlFileEntry,
             "error in control file, " + place + ": the word \"" + bad + "\" is not a number" +
                 (bad.find(',') != std::string::npos ? " (the decimal separator is \".\")"
                                                     : " (write the number alone)") +
                 ":\n" + line);
    return numbers;
}

// The week days of a column are digits 1 (Monday) to 7 (Sunday); its hours lie in 0..24 (the
// data mark each hour at its end, so hour 24 is the last of a day). A digit or hour outside
// would never match a step and leave the rule off without a word. -1 is a column's "not given"
// (its default, also written out).
void CheckWhen(const std::string& section, int column, int key, double x, DiagnosticsLog* log)
{
    static const char* const kKeys[] = {"", "TargetCap", "WeekDays", "start_hour", "stop_hour"};
    const std::string where =
        section + ", the " + kKeys[key] + " line, day column " + std::to_string(column);
    CheckValue(log, where, Entry(section, std::string("key ") + kKeys[key]), x);
    if (key != 2 || x == -1)
        return;
    const bool whole = x >= 1 && x < 1e8 && x == std::floor(x);
    const std::string digits = whole ? std::to_string(static_cast<long long>(x)) : Number(x);
    if (!whole || digits.find_first_not_of("1234567") != std::string::npos)
        Fail(log, errc::ParameterRange,
             where + ": WeekDays = " + digits +
                 " is no list of week days (the digits 1 for Monday to 7 for Sunday)");
}

// The key a line holds before its "=": the first, in the order TargetCap, WeekDays,
// start_hour, stop_hour, TableIndex, that is a whole word there (words around it are free
// text); 1 to 5, 0 for none. A longer word that begins with a key ("TargetCapp") is no key:
// read as the key, a misspelling would pass unseen.
int KeyOfLine(const std::string& keyPart)
{
    static const char* const kNames[] = {"TargetCap", "WeekDays", "start_hour", "stop_hour",
                                         "TableIndex"};
    const auto inWord = [](char c)
    { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
    std::vector<std::string> words;
    for (std::size_t i = 0; i < keyPart.size();)
    {
        if (!inWord(keyPart[i]))
        {
            ++i;
            continue;
        }
        const std::size_t begin = i;
        while (i < keyPart.size() && inWord(keyPart[i]))
            ++i;
        words.push_back(keyPart.substr(begin, i - begin));
    }
    for (int j = 0; j < 5; ++j)
        if (std::find(words.begin(), words.end(), kNames[j]) != words.end())
            return j + 1;
    return 0;
}

void ReadKeys(std::FILE* file, RuleTable& t, const std::string& section, DiagnosticsLog* log)
{
    std::string line;
    while (ReadRuleLine(file, line))
    {
        if (line.empty())
        {
            const ControlFileScanner::Place stray = ControlFileScanner::KeyLineAfterEnd(file);
            if (stray.line > 0)
                Fail(log, errc::UnknownKey,
                     ControlFileScanner::KeyLineAfterEndText("error in control file, " + section,
                                                             stray));
            break;
        }
        if (line.find('[') != std::string::npos)
            break;
        const std::size_t eq = line.find('=');
        const std::string rest = eq == std::string::npos ? std::string() : line.substr(eq + 1);
        const int key = KeyOfLine(line.substr(0, eq));
        const std::vector<double> values =
            key >= 1 && key <= 4 ? NumbersOf(rest, section + ", the line \"" + line + "\"", log)
                                 : LeadingNumbers(rest);
        const auto count = std::min(values.size(), At(t.v));
        // A misspelt key (or a table row beyond the count) would be skipped without a word and
        // leave the rule's default; blank and comment lines are no key lines.
        const std::size_t first = line.find_first_not_of(" \t");
        if (key == 0 && first != std::string::npos && line[first] != '#')
            Fail(log, errc::UnknownKey,
                 "error in control file, " + section + ": the line \"" + line +
                     "\" holds no key of the section (its keys after the table's rows: "
                     "TargetCap, WeekDays, start_hour, stop_hour, TableIndex; the key lines end "
                     "at an empty line or the next section)");
        if (key == 5)
            t.flowIndex = rest.find("Flow") != std::string::npos;
        for (std::size_t i = 1; i <= count && key >= 1 && key <= 4; ++i)
        {
            const double x = values[i - 1];
            CheckWhen(section, static_cast<int>(i), key, x, log);
            if (key == 1)
                t.targetCap[i] = x;
            else if (key == 2)
                t.weekDays[i] = static_cast<std::int64_t>(x);
            else if (key == 3)
                t.startHour[i] = static_cast<int>(x);
            else
                t.stopHour[i] = static_cast<int>(x);
        }
    }
}

void WarnInactiveColumns(const RuleTable& t, const std::string& section, DiagnosticsLog* log)
{
    for (int i = 1; i <= t.v && log; ++i)
    {
        const bool days = t.weekDays[At(i)] != -1;
        const bool hours = t.startHour[At(i)] != -1 || t.stopHour[At(i)] != -1;
        if (days == hours)
            continue;
        *log << "WARNING: " << section << ", day column " << i
             << (days ? ": \"WeekDays\" without \"start_hour\" and \"stop_hour\": the column's "
                        "rule never applies"
                      : ": \"start_hour\"/\"stop_hour\" without \"WeekDays\" are ignored: the "
                        "column's rule applies every day and hour")
             << kEndEntry;
    }
}
} // namespace

bool ReadRuleLine(std::FILE* file, std::string& line)
{
    char buffer[kMaxLine + 2];
    if (!std::fgets(buffer, sizeof buffer, file))
        return false;
    line = buffer;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return true;
}

void FindRuleSection(std::FILE* file, const std::string& section, DiagnosticsLog* log)
{
    ControlFileScanner::NoteLookedUpSection(section);
    std::rewind(file);
    std::string line;
    while (ReadRuleLine(file, line))
    {
        const std::size_t begin = line.find_first_not_of(" \t");
        if (begin == std::string::npos)
            continue;
        const std::size_t end = line.find_first_of(" \t", begin);
        if (line.substr(begin, end == std::string::npos ? end : end - begin) == section)
            return;
    }
    Fail(log, errc::RuleSectionMissing, "section " + section + " not found in control file");
}

RuleTable ReadRuleTable(std::FILE* file, const std::string& section, const std::string& first,
                        int oneColumnUpTo, DiagnosticsLog* log)
{
    const std::vector<double> head = NumbersOf(first, section + ", line 1", log);
    if (head.empty())
        Fail(log, errc::ReservoirRuleSection,
             "reading " + section + ": no row count on the line after the header:\n" + first);
    const int n = static_cast<int>(head[0]);
    CheckValueCode(log, errc::ReservoirRuleSection, "reading " + section + ", line 1",
                   Entry(section, "line 1, word 1"), head[0]);
    const int count = static_cast<int>(head.size());
    const int v = count <= oneColumnUpTo ? 1 : count - 1;
    RuleTable t;
    ResizeRuleTable(t, n, v);
    for (int i = 1; i <= v && count > oneColumnUpTo; ++i)
    {
        // A season starts on a day of the year; a day beyond the year would never come.
        CheckValue(log, section + ", line 1, day column " + std::to_string(i),
                   Entry(section, "line 1, words 2 on"), head[At(i)]);
        t.day[At(i)] = static_cast<int>(head[At(i)]);
        if (i > 1 && t.day[At(i)] <= t.day[At(i - 1)])
            Fail(log, errc::ReservoirRuleSection,
                 "reading " + section + ": the start days of the day columns must increase:\n" +
                     first);
    }
    std::string line;
    for (int k = 1; k <= n; ++k)
    {
        line.clear();
        const bool have = ReadRuleLine(file, line);
        const std::string rowPlace = section + ", table row " + std::to_string(k);
        const std::vector<double> row =
            have ? NumbersOf(line, rowPlace, log) : std::vector<double>{};
        if (static_cast<int>(row.size()) < v + 1)
            Fail(log, errc::ReservoirRuleSection,
                 "reading " + section + ", table row " + std::to_string(k) + ": " +
                     std::to_string(v + 1) + " numbers expected, " + std::to_string(row.size()) +
                     " found:\n" + line);
        CheckValue(log, rowPlace, Entry(section, "table rows, word 1"), row[0]);
        t.x[At(k)] = row[0];
        for (int i = 1; i <= v; ++i)
            t.y[At(i)][At(k)] = row[At(i)];
        // The rule is interpolated linearly between rows sorted by their first value; rows out
        // of order would give another rule without a word, and a negative outflow would
        // take water into the reservoir from nowhere.
        if (k > 1 && !(t.x[At(k)] > t.x[At(k - 1)]))
            Fail(log, errc::ReservoirRuleSection,
                 "reading " + section + ", table row " + std::to_string(k) + ": its first value " +
                     Number(t.x[At(k)]) + " is not above that of row " + std::to_string(k - 1) +
                     ", " + Number(t.x[At(k - 1)]) +
                     ": the rows must be sorted by their first value, ascending:\n" + line);
        const ValueRange& outflow = Entry(section, "table rows, words 2 on");
        for (int i = 1; i <= v; ++i)
            CheckValueCode(log, errc::ReservoirRuleSection,
                           "reading " + rowPlace + ", column " + std::to_string(i + 1) +
                               " (an outflow or amount in m3/s: \"" + line + "\")",
                           outflow, t.y[At(i)][At(k)]);
    }
    ReadKeys(file, t, section, log);
    ComputeRuleSlopes(t);
    WarnInactiveColumns(t, section, log);
    return t;
}
