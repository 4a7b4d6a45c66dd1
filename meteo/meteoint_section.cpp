// The control-file section of a meteorological input: positional values, each the first item
// of its line (the rest a free comment), and a few lines scanned whole.

#include "meteo/meteoint.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/log/fileuse.h"
#include "core/log/textutil.h"
#include "core/model/controlfile.h"
#include "tables/parameter_range.h"
#include "tables/value_check.h"
#include "tables/value_ranges.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace
{
// The next line of file (without its line end), at most meteointerpol::kMaxLine characters
// kept; the rest of a longer line is skipped. False at the end of the file.
bool ReadLine(std::FILE* file, std::string& line)
{
    line.clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(file)) != EOF)
    {
        any = true;
        if (c == '\n')
            break;
        if (line.size() < meteointerpol::kMaxLine)
            line += static_cast<char>(c);
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return any;
}

// The first word of a line, or empty.
std::string FirstWord(const std::string& line)
{
    const std::size_t b = line.find_first_not_of(" \t\r\n\v\f");
    if (b == std::string::npos)
        return std::string();
    const std::size_t e = line.find_first_of(" \t\r\n\v\f", b);
    return line.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

// The leading words of a parameter line that are numbers, joined by blanks; after: the position
// behind the last of them. The comment that follows begins with a word that does not begin like a
// number; a word that begins like one but is no whole number ("-0.0065K", "2,5") is bad.
std::string LeadingNumbers(const std::string& line, std::size_t& after, std::string& bad)
{
    std::string numbers;
    std::size_t p = 0;
    after = 0;
    for (;;)
    {
        const std::string word = NextWord(line, p);
        if (word.empty() || !std::strchr("0123456789+-.", word[0]))
            return numbers;
        double value = 0;
        if (!ParseWholeNumber(word, value))
        {
            bad = word;
            return numbers;
        }
        numbers += (numbers.empty() ? "" : " ") + word;
        after = p;
    }
}

// The control-file line (from 1) of the value that the last ReadControlValue read.
long LineRead(std::FILE* file)
{
    return ControlFileScanner::PlaceOf(file, std::ftell(file) - 1).line;
}

// A section's numbers in their ranges (tables/value_ranges.cpp; errc::ParameterRange naming the
// file, the line and the section), and a WARNING for a value that is possible but odd there (a
// precipitation scaled by 0, a humidity in percent).
void CheckSectionRanges(DiagnosticsLog* log, const std::string& file, const std::string& name,
                        const meteointerpol::SectionSettings& s)
{
    const std::string section = "[" + name + "]";
    // line: the value's line of the section; condition: the methods the table's entry names.
    auto check = [&](int line, double value, const char* condition = "")
    {
        const std::string at =
            "line " + std::to_string(line) + (line == 7 ? ", word 2" : "") + condition;
        const std::string place = file + ", line " +
                                  std::to_string(s.controlLine[static_cast<std::size_t>(line)]) +
                                  ", " + section;
        // The entry of this input ("line 6 of the input precipitation"), else of every input
        // (the upper limit has an entry of the humidity's alone).
        const std::string own = at + " of the input " + name;
        const ValueRange* entry = nullptr;
        for (const ValueRange& e : ValueRanges())
        {
            if (own == e.where)
            {
                entry = &e;
                break;
            }
            if (at == e.where && std::string(e.section) == "[<meteo name>]")
                entry = &e;
        }
        if (entry)
            CheckValue(log, place, *entry, value);
    };
    check(5, s.resultWriteCode);
    check(6, s.scalingFactor);
    check(7, s.statisticCode);
    check(9, s.idwWeight);
    check(8, s.stationNodata);
    // The share of inverse distances counts in method 3 only.
    check(10, s.idwFraction, s.method == 3 ? " (method 3)" : " (methods 1, 2, 4 to 12)");
    // The stations an inverse-distance weighting takes lie within the maximum distance (m):
    // at 0 or below none is in reach. Methods 1, 3 and 11 weigh by it, and 5 to 8 where they
    // fall back on the weighting.
    const int m = s.method;
    if (m == 1 || m == 3 || (m >= 5 && m <= 8) || m == 11)
        check(11, s.maxDistance, " (methods 1, 3, 5 to 8, 11)");
    else
        check(11, s.maxDistance, " (methods 2, 4, 9, 10, 12)");
    // The anisotropy ellipse of the methods that weigh stations by distance keeps its own
    // code: its main axis's slope (degrees) and the ratio of its short axis to its long one,
    // which shortens the distances along the rotated x axis; a ratio above 1 would lengthen
    // them, and the stations would not be rotated (the rotation is made for ratios below 1).
    if (m == 2 || m == 9)
    {
        check(12, s.anisotropySlope, " (methods 2, 9)");
        check(13, s.anisotropyRatio, " (methods 2, 9)");
    }
    else
        for (int line = 12; line <= 13; ++line)
            CheckValueWithCode(log, errc::MeteoAnisotropy,
                               file + ", line " +
                                   std::to_string(s.controlLine[static_cast<std::size_t>(line)]) +
                                   ", " + section,
                               ValueRangeOf("[<meteo name>]", "line " + std::to_string(line) +
                                                                  " (methods 1, 3 to 8, 10 to 12)"),
                               line == 12 ? s.anisotropySlope : s.anisotropyRatio);
    for (int line = 14; line <= 18; ++line)
    {
        const double values[] = {s.lowerLimit, s.lowerReplacement, s.upperLimit, s.upperReplacement,
                                 static_cast<double>(s.scenarioUse)};
        check(line, values[line - 14]);
    }
}

} // namespace

std::vector<std::string> meteointerpol::StationFilesOf(const std::string& controlFile,
                                                       const std::string& name)
{
    std::vector<std::string> files;
    std::FILE* f = std::fopen(controlFile.c_str(), "rb");
    if (!f)
        return files;
    std::string line;
    const std::string header = "[" + name + "]";
    bool found = false;
    while (!found && ReadLine(f, line))
    {
        std::size_t p = 0;
        found = NextWord(line, p) == header;
    }
    if (found && ReadLine(f, line))
    {
        const int method = std::atoi(FirstWord(line).c_str());
        for (int k = 0; k < ((method == 6 || method == 8) ? 2 : 1) && ReadLine(f, line); ++k)
            if (!FirstWord(line).empty())
                files.push_back(FirstWord(line));
    }
    std::fclose(f);
    return files;
}

void meteointerpol::ClaimStationFile(const std::string& file)
{
    const std::string fault = fileuse::NotReadableReason(file);
    if (!fault.empty())
        Fail(log_, errc::NotAFile, "the station file " + file + " of [" + name_ + "] " + fault);
    const std::string who = "[" + name_ + "]";
    const std::string earlier = fileuse::InputReader(file);
    if (!earlier.empty() && earlier != who && log_)
        *log_ << "WARNING: the station file " << file << " of " << who << " is read by " << earlier
              << " too: one file for two inputs (a file name copied without its "
              << "change?)" << kEndEntry;
    const std::string clash = fileuse::ClaimInput(file, who);
    if (!clash.empty())
        Fail(log_, errc::OutputOverInput, clash);
}

void meteointerpol::ReadInterpolatorSection()
{
    controlFile_ = std::fopen(controlFileName_.c_str(), "rb");
    if (!controlFile_)
        Fail(log_, errc::ControlFileOpen, "error opening " + controlFileName_);
    std::FILE* file = controlFile_;
    FindSection("[" + name_ + "]", true);

    // 1. Method and the number of station files.
    ReadControlValue(file, "%d", &s_.method,
                     "1 [idw], 2 [regress], [3] [idw+regr], 4 [thiessen] 5 [bilinear] 6 [BIGRES] "
                     "7 [bicubic spline] 8 [SPLINERES] 9 [ReadGrid] 10 [EDR from station data] 11 "
                     "[IDW + EDR from station data] 12 [Thiessen combines with elevation "
                     "gradient] for ",
                     lineBuffer_);
    // An unknown method ends the set-up before its station files are looked at (its own code).
    CheckValueWithCode(log_, errc::MeteoMethodRange,
                       controlFileName_ + ", line " + std::to_string(LineRead(file)) + ", [" +
                           name_ + "]",
                       ValueRangeOf("[<meteo name>]", "line 1"), s_.method);
    s_.stationFileCount = (s_.method == 6 || s_.method == 8) ? 2 : 1;

    // 2. The station file lines.
    ReadStationFileLines(file);

    // 3. The method's parameters or the regression file names.
    s_.regressionFileCount = 1;
    s_.regressionFileNames.assign(2, std::string());
    if (s_.method >= 9 && s_.method <= 12)
        ReadMethodParameters(file);
    else
        for (int r = 1; r <= s_.regressionFileCount; ++r)
            ReadControlValue(file, "%s", &s_.regressionFileNames[static_cast<std::size_t>(r)],
                             "name of the regression file in ", lineBuffer_);

    // 4 to 19. Result grid, statistics, nodata, IDW, anisotropy, limits, scenario switch.
    ReadResultSettings(file);
    ReadResultLimits(file);
    ReadControlValue(file, "%d", &s_.scenarioUse, "SzenUse in ", lineBuffer_);
    s_.controlLine[18] = LineRead(file);
    CheckSectionRanges(log_, controlFileName_, name_, s_);
    if (s_.scenarioUse == 1)
    {
        ReadControlValue(file, "%d", &s_.scenarioMethod, "SzenMeth in ", lineBuffer_);
        // An unknown method would run as a factor: refused before its lines are read.
        CheckValue(log_, ScenarioPlace(file),
                   ValueRangeOf("[<meteo name>]", "line 19 (scenarios on)"), s_.scenarioMethod);
        ReadScenarios(file);
    }
    else
    {
        // Without scenarios the table has no rows.
        s_.scenarioCount = 0;
    }

    if (s_.idwWeight == 2.0)
        s_.maxDistance *= s_.maxDistance;

    controlFile_ = nullptr;
    if (std::fclose(file) != 0)
        Fail(log_, errc::ControlFileClose, "error closing " + controlFileName_);
}

void meteointerpol::ReadStationFileLines(std::FILE* file)
{
    std::string line;
    for (int f = 0; f < s_.stationFileCount; ++f)
    {
        ReadLine(file, line);
        const std::string word = FirstWord(line);
        if (word.empty())
            Fail(log_, errc::MeteoFileOpen,
                 "error reading station data file name nr. " + std::to_string(f) +
                     " for interpolation of " + name_);
        s_.stationFileNames[static_cast<std::size_t>(f)] = word;
        s_.stationFileLines[static_cast<std::size_t>(f)] = line;
        int columns = 0;
        const std::size_t at = line.find("AdditionalColumns=");
        std::size_t p = at + std::strlen("AdditionalColumns=");
        const std::string count = at == std::string::npos ? "" : NextWord(line, p);
        if (at != std::string::npos && !ParseWholeNumber(count, columns))
            Fail(log_, errc::MeteoFileOpen,
                 "error in control file, section [" + name_ + "], the station file line \"" + line +
                     "\": AdditionalColumns=" + count + " is not a whole number");
        s_.additionalColumns[static_cast<std::size_t>(f)] = columns;
        ClaimStationFile(word);
    }
}

void meteointerpol::ReadResultSettings(std::FILE* file)
{
    ReadControlValue(file, "%s", &s_.resultGridName, "name of the result grid in ", lineBuffer_);
    ReadControlValue(file, "%d", &s_.resultWriteCode, "grid write code for result grid in ",
                     lineBuffer_);
    s_.controlLine[5] = LineRead(file);
    ReadControlValue(file, "%lf", &s_.scalingFactor, "scaling factor for ", lineBuffer_);
    s_.controlLine[6] = LineRead(file);
    ReadControlValuePair(file, "%s%d", &s_.statisticFileName, &s_.statisticCode,
                         "name of the statistic result file in ", lineBuffer_);
    s_.controlLine[7] = LineRead(file);
    ReadControlValue(file, "%lf", &s_.stationNodata, "nodata value in ", lineBuffer_);
    s_.controlLine[8] = LineRead(file);
    ReadControlValue(file, "%lf", &s_.idwWeight, "idw-weight in ", lineBuffer_);
    s_.controlLine[9] = LineRead(file);
    ReadControlValue(file, "%lf", &s_.idwFraction,
                     "fraction of idw on weighted interpolation (method 3)", lineBuffer_);
    s_.controlLine[10] = LineRead(file);
    ReadControlValue(file, "%lf", &s_.maxDistance, "maximum distance in ", lineBuffer_);
    s_.controlLine[11] = LineRead(file);
    // The line of a value just read ends before the stream's position.
    auto placeOfLast = [&]()
    {
        const ControlFileScanner::Place p =
            ControlFileScanner::PlaceOf(file, std::max(0L, std::ftell(file) - 1));
        return "[" + name_ + "], line " + std::to_string(p.line) + " \"" + p.text + "\"";
    };
    ReadControlValue(file, "%lf", &s_.anisotropySlope,
                     "slope of the main axis of the anisotropy ellipse in ", lineBuffer_);
    s_.controlLine[12] = LineRead(file);
    s_.anisotropySlopePlace = placeOfLast();
    ReadControlValue(file, "%lf", &s_.anisotropyRatio, "anisotropy b/a in ", lineBuffer_);
    s_.controlLine[13] = LineRead(file);
    s_.anisotropyRatioPlace = placeOfLast();
}

void meteointerpol::ReadResultLimits(std::FILE* file)
{
    // The four limit lines hold, in this order, the lower limit, its replacement, the upper
    // limit and its replacement; their texts only name them in the read-error message.
    ReadControlValue(file, "%lf", &s_.lowerLimit, "lower limit of results in ", lineBuffer_);
    s_.controlLine[14] = LineRead(file);
    ReadControlValue(file, "%lf", &s_.lowerReplacement, "upper limit of results in ", lineBuffer_);
    s_.controlLine[15] = LineRead(file);
    ReadControlValue(file, "%lf", &s_.upperLimit,
                     "lower replacement for limit-exceeding results in ", lineBuffer_);
    s_.controlLine[16] = LineRead(file);
    ReadControlValue(file, "%lf", &s_.upperReplacement,
                     "upper replacement for limit-exceeding results in ", lineBuffer_);
    s_.controlLine[17] = LineRead(file);
    // Limits swapped would replace every value by one of the replacements.
    if (s_.lowerLimit > s_.upperLimit)
    {
        std::ostringstream text;
        text << "[" << name_ << "]: the lower limit of results " << s_.lowerLimit
             << " lies above the upper limit " << s_.upperLimit
             << " (the four limit lines hold the lower limit, its replacement, the upper limit "
                "and its replacement, in this order)";
        Fail(log_, errc::ParameterRange, text.str());
    }
}

void meteointerpol::ReadMethodParameters(std::FILE* file)
{
    std::string line;
    ReadLine(file, line);
    // The numbers are whole words: scanned from the leading numbers alone, so that "-0.0065K"
    // is refused instead of read as -0.0065.
    std::size_t after = 0;
    std::string bad;
    const std::string numbers = LeadingNumbers(line, after, bad);
    if (!bad.empty())
        Fail(log_, errc::MeteoFileOpen,
             "error in control file, section [" + name_ + "], the parameter line \"" + line +
                 "\": the word \"" + bad + "\" is not a number" +
                 (bad.find(',') != std::string::npos ? " (the decimal separator is \".\")" : ""));
    const char* text = numbers.c_str();
    if (s_.method == 9)
    {
        GifConversion& gif = gridReader_.Gif();
        if (std::sscanf(text, "%lf%lf%d%lf%lf", &gif.f1, &gif.x1, &gif.threshold, &gif.f2,
                        &gif.x2) < 5)
            Fail(log_, errc::MeteoFileOpen,
                 "error reading the required 5 GIF-Mapping parameters f1 (default=8.916787e-5), "
                 "x1 (0.0767528404), threshold (127), f2 (default=6.00e-006), x2 (0.098) for "
                 "interpolation of " +
                     name_);
    }
    else if (s_.method == 12)
    {
        // The flag word follows the three numbers.
        int items = std::sscanf(text, "%lf%lf%lf", &s_.lapseRate, &s_.upperInversion,
                                &s_.fixedUpperLapseRate);
        const std::string word = NextWord(line, after);
        if (items == 3 && !word.empty())
            items = 4;
        if (items <= 0 || items == 2)
            Fail(log_, errc::MeteoFileOpen,
                 "error reading the required parameter \"lapse rate\" and/or optional parameters "
                 "inversion_hight and fix upper lapse rate for interpolation of " +
                     name_);
        if (items == 1)
        {
            s_.upperInversion = -9999;
            s_.fixedUpperLapseRate = -9999;
        }
        s_.pType = items >= 4 && word.find("P-type") != std::string::npos;
    }
    else
    {
        const int items = std::sscanf(text, "%lf%lf%lf%d%lf%lf", &s_.lowerInversion,
                                      &s_.upperInversion, &s_.regressionTolerance,
                                      &s_.regressionOverlap, &s_.clusterRange, &s_.lapseRate);
        if (items < 5)
            Fail(log_, errc::MeteoFileOpen,
                 "error reading the required 5 or 6 regression parameters <lower inversion> "
                 "<upper inversion> <tolerance> <overlap> <clusterrange> [<lapse rate above "
                 "upper inversion>] for interpolation of " +
                     name_);
        if (items == 5)
            s_.lapseRate = -9999;
    }
}

void meteointerpol::ReadScenarios(std::FILE* file)
{
    if (s_.scenarioMethod == 5 || s_.scenarioMethod == 6)
    {
        std::string line;
        for (int month = 1; month <= 12; ++month)
        {
            ReadLine(file, line);
            const std::string word = FirstWord(line);
            if (word.empty())
                Fail(log_, errc::ControlFileEntry,
                     "error in control file: scenario grid for month " + std::to_string(month) +
                         " in " + name_ +
                         " not found!\nThere have to be exactly 12 filenames after the sceario "
                         "application mode\nreferring to each of the 12 months if using "
                         "scenario method 5.\nHowever, if methods 0..4 are used, NO FILENAMES "
                         "are allowed there\n (for backwards compatibility reasons)");
            s_.scenarioGridFiles[static_cast<std::size_t>(month)] = word;
        }
        return;
    }
    ReadControlValue(file, "%d", &s_.scenarioCount, "SzenNum in ", lineBuffer_);
    CheckValue(log_, ScenarioPlace(file),
               ValueRangeOf("[<meteo name>]", "line 20 (scenario methods 1 to 4)"),
               s_.scenarioCount);
    const ValueRange& coordinate =
        ValueRangeOf("[<meteo name>]", "scenario rows, words 1 and 2 (scenario methods 1 to 4)");
    const char* monthly = s_.scenarioMethod == 1   ? "(scenario method 1)"
                          : s_.scenarioMethod == 3 ? "(scenario method 3)"
                                                   : "(scenario methods 2, 4)";
    const ValueRange& month =
        ValueRangeOf("[<meteo name>]", std::string("scenario rows, words 3 to 14 ") + monthly);
    s_.scenarioTable.assign(static_cast<std::size_t>(s_.scenarioCount) + 1, {});
    for (int row = 1; row <= s_.scenarioCount; ++row)
    {
        std::array<double, 16>& r = s_.scenarioTable[static_cast<std::size_t>(row)];
        for (int column = 1; column <= 14; ++column)
        {
            // Whole words: "1,5" or "2mm" is no number (not 1 or 2).
            double& v = r[static_cast<std::size_t>(column)];
            std::string word;
            if (!ReadNumberWord(file, v, word))
                Fail(log_, errc::MeteoScenarioRow,
                     "error! scenario-data row " + std::to_string(row) + ", column " +
                         std::to_string(column) + " in " + name_ + ": read error!" +
                         (word.empty() ? std::string()
                                       : ControlFileScanner::BadNumberAt(file, word, false)));
            CheckValue(log_,
                       ScenarioPlace(file) + ", row " + std::to_string(row) + ", word " +
                           std::to_string(column),
                       column <= 2 ? coordinate : month, v);
            if (s_.scenarioMethod == 3 && column >= 3)
                v = v / 100.0 + 1.0;
        }
        ControlFileScanner::SkipRestOfLine(file, lineBuffer_);
    }
}

std::string meteointerpol::ScenarioPlace(std::FILE* file) const
{
    return controlFileName_ + ", line " + std::to_string(LineRead(file)) + ", [" + name_ + "]";
}
