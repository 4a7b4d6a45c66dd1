#include "soil/frame/unsatzon_groups.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/log/textutil.h"
#include "core/model/controlfile.h"
#include "soil/column/unsatzon_physics.h"
#include "tables/parameter_range.h"
#include "tables/value_ranges.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

const char* const kSubBasinGroupHelp =
    "\npossible error by using the same parameters\nfor groups of subbasins:\nat least the first "
    "AND the last subbasin code have\nto be specified with all their parameters like this:\n(if "
    "the smallest code is 1 and the largest code is "
    "8)\n1\t8\n3\t3\n8\t8\n14\t14\n0.4\t0.4\n0.01\t0."
    "01\n0.1\t0.1\n..\t..\nThen, to all subcatchments with zone-codes ranging from 1 to 7 the "
    "\nparameters of subbasin 1 will be assigned!";

namespace
{
constexpr const char* kErrorHead = "\n-----------------error------------\n";

void SkipLine(std::FILE* stream)
{
    int c = 0;
    while ((c = std::fgetc(stream)) != EOF && c != '\n')
    {
    }
}

std::string Code(double code)
{
    return std::to_string(static_cast<long>(code));
}

// One of the six rows: its failure text, the range of a value read (its name is the row's key)
// and how a read value is kept.
struct RowLayout
{
    const char* failureText;
    const char* where; // the row's entry in the table of value ranges
    double (*keep)(double);
    std::vector<double> SubBasinTable::*values;
};

double Same(double v)
{
    return v;
}

// The line (from 1) of the word that ends at stream's position.
long LineOfWord(std::FILE* stream)
{
    const long end = std::ftell(stream);
    return ControlFileScanner::PlaceOf(stream, end > 0 ? end - 1 : 0).line;
}

// "<control file>, line N, [section]": the place of the word that ends at stream's position.
std::string PlaceOfWord(std::FILE* stream, const SubBasinContext& c)
{
    return c.controlFileName + ", line " + std::to_string(LineOfWord(stream)) + ", [" + c.name +
           "]";
}

void ReadRow(std::FILE* stream, const SubBasinContext& c, const std::vector<bool>& given,
             const RowLayout& row, SubBasinTable& table)
{
    std::vector<double>& values = table.*row.values;
    values.assign(static_cast<std::size_t>(c.zoneCount) + 1, 0.0);
    for (int i = 1; i <= c.zoneCount; ++i)
    {
        const auto k = static_cast<std::size_t>(i);
        if (!given[k])
        {
            values[k] = values[k - 1];
            continue;
        }
        // A whole word: "0,2" read as 0 and a value short (a comment word where it belongs)
        // would otherwise fail rows later, at a value that is there.
        double v = 0;
        std::string word;
        bool read = ReadNumberWord(stream, v, word);
        // "nan" and "inf" are read, and the range check names them.
        if (!read && (word == "nan" || word == "inf" || word == "-inf"))
        {
            v = std::strtod(word.c_str(), nullptr);
            read = true;
        }
        if (!read)
            Fail(c.log, errc::SoilSubBasinParameter,
                 std::string(kErrorHead) + row.failureText + Code((*c.zones)[k].code) + "] for " +
                     c.name +
                     (word.empty() ? std::string(" (the control file ends)")
                                   : ControlFileScanner::BadNumberAt(stream, word, false)) +
                     ": the row holds " +
                     std::to_string(std::count(given.begin(), given.end(), true)) +
                     " values, one for each code of the sub-basin code line, before its comment");
        CheckValue(c.log, PlaceOfWord(stream, c) + ", sub-basin " + Code((*c.zones)[k].code),
                   ValueRangeOf("[" + c.name + "]", row.where), v);
        values[k] = row.keep(v);
    }
    SkipLine(stream);
}
} // namespace

double KeptRecessionMinutes(double hours)
{
    return hours >= 0.001 ? hours * 60.0 : 0.06;
}

std::vector<bool> ReadSubBasinCodeLine(std::FILE* stream, const SubBasinContext& c)
{
    const std::vector<int>& index = *c.index;
    std::vector<bool> given(static_cast<std::size_t>(c.zoneCount) + 1, false);
    const int smallest = static_cast<int>((*c.zones)[1].code);
    int previous = smallest;
    int lastRead = 0;
    int code = 0;
    std::string read; // the codes read so far, for the message
    do
    {
        // A whole word: "1,2" would be read as 1 and its rest as the next code.
        std::string word;
        if (!ReadNumberWord(stream, code, word))
        {
            // The word where the next code belongs, and what the line must reach: a zone of the
            // zone grid above the codes given has no parameters.
            const bool any = !word.empty();
            Fail(c.log, errc::SoilSubBasinParameter,
                 std::string(kErrorHead) + "error reading code[" + std::to_string(lastRead) +
                     "] for " + c.name + " (the sub-basin code line of [" + c.name + "]" +
                     (any ? ", line " + std::to_string(LineOfWord(stream)) : "") + ": " +
                     (read.empty() ? std::string() : "after the codes \"" + read + "\" ") +
                     (any ? "the word \"" + word + "\" is no code" : std::string("the file ends")) +
                     "; the line lists sub-basin codes up to the largest zone code, " +
                     std::to_string(c.maxZoneCode) + ", of the zone grid)" + kSubBasinGroupHelp);
        }
        read += (read.empty() ? "" : " ") + std::to_string(code);
        lastRead = code;
        // The table's range, narrowed to the zone grid's codes.
        ParameterRange range =
            ValueRangeOf("[" + c.name + "]", "line 81, one word per sub-basin").range;
        range.high = c.maxZoneCode;
        range.highIncluded = true;
        if (!range.Holds(code) || index[static_cast<std::size_t>(code)] == 0)
            Fail(c.log, errc::SoilSubBasinParameter,
                 std::string(kErrorHead) + "error! there is no code " + std::to_string(code) +
                     " (from " + c.controlFileName + ") for a subbasin in " + c.name +
                     (range.Holds(code) ? std::string()
                                        : " (" + PlaceOfWord(stream, c) + ": " + range.name +
                                              " = " + std::to_string(code) +
                                              " is outside its range " + range.Text() + ")") +
                     kSubBasinGroupHelp);
        const int i = index[static_cast<std::size_t>(code)];
        given[static_cast<std::size_t>(i)] = true;
        const int p = index[static_cast<std::size_t>(previous)];
        if (i > p + 1 && !(previous > smallest || given[1]))
        {
            // The first code read is not the smallest: its column belongs to the first
            // sub-basin and serves every sub-basin up to the one named.
            given[static_cast<std::size_t>(p)] = true;
            given[static_cast<std::size_t>(i)] = false;
        }
        // Otherwise the sub-basins between p and i are copies: they stay unmarked.
        previous = code;
    } while (code < c.maxZoneCode);
    return given;
}

SubBasinTable ReadSubBasinParameters(std::FILE* stream, const SubBasinContext& c)
{
    const std::vector<bool> given = ReadSubBasinCodeLine(stream, c);
    SkipLine(stream);
    // The rows' ranges: tables/value_ranges_soil.cpp. The recession constants keep at least
    // the shortest constant, the baseflow's recession depth is kept as its inverse.
    static const RowLayout rows[] = {
        {"error reading kelsqd[", "line 82, one word per sub-basin", KeptRecessionMinutes,
         &SubBasinTable::kelsqd},
        {"error reading kelsqi[", "line 83, one word per sub-basin", KeptRecessionMinutes,
         &SubBasinTable::kelsqi},
        {"error reading channel network density[", "line 84, one word per sub-basin", Same,
         &SubBasinTable::flussdichte},
        {"error reading kelsqlat[", "line 85, one word per sub-basin", KeptInverseRecession,
         &SubBasinTable::kelsqlat},
        {"error reading QB-Red.Faktor[", "line 86, one word per sub-basin", Same,
         &SubBasinTable::maxBaseflow},
        {"error reading SnowRunoff_fraction[", "line 87, one word per sub-basin", Same,
         &SubBasinTable::SR_Anteil},
    };
    SubBasinTable table;
    for (const RowLayout& row : rows)
        ReadRow(stream, c, given, row, table);
    table.codes.assign(static_cast<std::size_t>(c.zoneCount) + 1, 0.0);
    for (int i = 1; i <= c.zoneCount; ++i)
        table.codes[static_cast<std::size_t>(i)] = (*c.zones)[static_cast<std::size_t>(i)].code;
    return table;
}

namespace
{
// One line of any length without its line break (LF or CRLF); false at the end of the file when
// nothing was read.
bool ReadTuningLine(std::FILE* stream, std::string& line)
{
    line.clear();
    int c = 0;
    bool any = false;
    while ((c = std::fgetc(stream)) != EOF)
    {
        any = true;
        if (c == '\n')
            break;
        line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return any;
}

double TuningValue(const std::string& line, const std::string& key, DiagnosticsLog* log)
{
    const std::size_t equals = line.find('=');
    const std::size_t start =
        equals != std::string::npos ? equals + 1 : line.find(key) + key.size();
    // The value is a whole word: "1,5e-5" or "1e-5x" would be read as 1 or 1e-5 without a word
    // ("nan" and "inf" are read, and the range check names them).
    std::size_t at = std::min(start, line.size());
    const std::string word = NextWord(line, at);
    char* end = nullptr;
    const double value = std::strtod(word.c_str(), &end);
    if (word.empty() || end != word.c_str() + word.size())
        Fail(log, errc::ControlFileEntry,
             "error in control file, [unsatzon_tuning]: the value of " + key +
                 " is no number in the line \"" + line + "\"");
    return value;
}
} // namespace

void ReadSolverTuning(std::FILE* stream, DiagnosticsLog* log, SolverTuning& tuning,
                      const std::string& file)
{
    std::string line;
    // The place of a key line: its line in the file, counted from the section's start.
    const long start = std::ftell(stream);
    const long firstLine = ControlFileScanner::PlaceOf(stream, start > 0 ? start - 1 : 0).line;
    long lineNumber = firstLine;
    auto check = [&](const char* key, double value)
    {
        const std::string place =
            file + ", line " + std::to_string(lineNumber) + ", [unsatzon_tuning]";
        CheckValue(log, place, ValueRangeOf("[unsatzon_tuning]", std::string("key ") + key), value);
        return place;
    };
    while (ReadTuningLine(stream, line))
    {
        ++lineNumber;
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos)
        {
            const ControlFileScanner::Place stray = ControlFileScanner::KeyLineAfterEnd(stream);
            if (stray.line > 0)
                Fail(log, errc::UnknownKey,
                     ControlFileScanner::KeyLineAfterEndText(
                         "error in control file, [unsatzon_tuning]", stray));
            return;
        }
        if (line[first] == '[')
            return;
        line.erase(0, first);
        if (line[0] == '#')
            continue; // a comment line
        if (line.find("max_error") != std::string::npos)
        {
            tuning.maxError = TuningValue(line, "max_error", log);
            check("max_error", tuning.maxError);
        }
        else if (line.find("max_iterations") != std::string::npos)
        {
            tuning.maxIterations = TuningValue(line, "max_iterations", log);
            const std::string place = check("max_iterations", tuning.maxIterations);
            // A count: 2.5 would run as 3 iterations without a word.
            if (tuning.maxIterations != std::floor(tuning.maxIterations))
                Fail(log, errc::ParameterRange,
                     place + FormatText(": max_iterations = %g is no whole number of iterations",
                                        tuning.maxIterations));
        }
        else
            // A misspelt key would leave the default without a word.
            Fail(log, errc::UnknownKey,
                 "error in control file, [unsatzon_tuning]: the line \"" + line +
                     "\" holds no key of the section (its keys: max_error, max_iterations; the "
                     "section ends at the first empty line)");
    }
}
