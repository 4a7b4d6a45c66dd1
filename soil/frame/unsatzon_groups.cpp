#include "soil/frame/unsatzon_groups.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/log/textutil.h"
#include "core/model/controlfile.h"
#include "soil/column/unsatzon_physics.h"
#include "tables/parameter_range.h"

#include <algorithm>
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
    ParameterRange range;
    double (*keep)(double);
    std::vector<double> SubBasinTable::*values;
};

double Same(double v)
{
    return v;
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
        CheckParameterRange(c.log,
                            "[" + c.name + "], sub-basin " + Code((*c.zones)[k].code) + " (in " +
                                c.controlFileName + ")",
                            row.range, v);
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
        if (std::fscanf(stream, "%d", &code) != 1)
        {
            // The word where the next code belongs, and what the line must reach: a zone of the
            // zone grid above the codes given has no parameters.
            char word[64] = "";
            const bool any = std::fscanf(stream, "%63s", word) == 1;
            Fail(c.log, errc::SoilSubBasinParameter,
                 std::string(kErrorHead) + "error reading code[" + std::to_string(lastRead) +
                     "] for " + c.name + " (the sub-basin code line of [" + c.name +
                     "]: " + (read.empty() ? std::string() : "after the codes \"" + read + "\" ") +
                     (any ? "the word \"" + std::string(word) + "\" is no code"
                          : std::string("the file ends")) +
                     "; the line lists sub-basin codes up to the largest zone code, " +
                     std::to_string(c.maxZoneCode) + ", of the zone grid)" + kSubBasinGroupHelp);
        }
        read += (read.empty() ? "" : " ") + std::to_string(code);
        lastRead = code;
        if (code < 1 || code > c.maxZoneCode || index[static_cast<std::size_t>(code)] == 0)
            Fail(c.log, errc::SoilSubBasinParameter,
                 std::string(kErrorHead) + "error! there is no code " + std::to_string(code) +
                     " (from " + c.controlFileName + ") for a subbasin in " + c.name +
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
    // The ranges from the meaning of each row: the recession constants are storage times (h; 0
    // and anything below 0.001 h keep the shortest constant), the drainage density scales the
    // interflow and the maximum baseflow is a flux out of the column (mm per step): none of them
    // below 0. SR_Anteil is the share of the water input that runs off over a snow cover. The
    // baseflow's recession depth kelsqlat takes any number: 0 gives baseflow only while the
    // table stands at the surface, a value below 0 a baseflow that does not fall with depth.
    constexpr double kAny = kNoUpperBound;
    static const RowLayout rows[] = {
        {"error reading kelsqd[",
         {"kelsqd", 0, true, kAny, false},
         KeptRecessionMinutes,
         &SubBasinTable::kelsqd},
        {"error reading kelsqi[",
         {"kelsqi", 0, true, kAny, false},
         KeptRecessionMinutes,
         &SubBasinTable::kelsqi},
        {"error reading channel network density[",
         {"drainage density", 0, true, kAny, false},
         Same,
         &SubBasinTable::flussdichte},
        {"error reading kelsqlat[",
         {"kelsqlat", -kAny, false, kAny, false},
         KeptInverseRecession,
         &SubBasinTable::kelsqlat},
        {"error reading QB-Red.Faktor[",
         {"maximum baseflow", 0, true, kAny, false},
         Same,
         &SubBasinTable::maxBaseflow},
        {"error reading SnowRunoff_fraction[",
         {"SR_Anteil", 0, true, 1, true},
         Same,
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

void ReadSolverTuning(std::FILE* stream, DiagnosticsLog* log, SolverTuning& tuning)
{
    std::string line;
    while (ReadTuningLine(stream, line))
    {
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
            tuning.maxError = TuningValue(line, "max_error", log);
        else if (line.find("max_iterations") != std::string::npos)
            tuning.maxIterations = TuningValue(line, "max_iterations", log);
        else
            // A misspelt key would leave the default without a word.
            Fail(log, errc::UnknownKey,
                 "error in control file, [unsatzon_tuning]: the line \"" + line +
                     "\" holds no key of the section (its keys: max_error, max_iterations; the "
                     "section ends at the first empty line)");
    }
}
