// The model grid of the configuration: the standard-grid list of the control file, the header of
// the zone grid that defines the domain, the zone ranking, the standard grids read or created in
// stage 8, and the helpers the derived grids share (held rows, names, free pool entries, the
// single write of a derived grid).

#include "config/defltuzr.h"
#include "config/ranking_share.h"

#include "core/errors.h"
#include "core/gridio/gridread.h"
#include "core/gridio/gridreader.h"
#include "core/log/diaglog.h"
#include "core/log/textutil.h"
#include "core/model/controlfile.h"
#include "core/process/exchange.h"
#include "core/process/interrupt.h"
#include "core/process/parallel.h"
#include "core/process/transport.h"
#include "tables/value_check.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <type_traits>

namespace
{
// Grids whose values are codes (land use, soil types, zones, river links, response units,
// codes of every kind): resampled by the nearest cell, never interpolated.
bool IsCodeGrid(const std::string& identifier)
{
    std::string id = identifier;
    for (char& ch : id)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (const char* word :
         {"code", "zone", "landuse", "soil_types", "river_links", "hydrologicresponseunits"})
        if (id.find(word) != std::string::npos)
            return true;
    return false;
}
} // namespace

namespace
{
// Whitespace-separated words of a line.
std::vector<std::string> Words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// The words after the first "=" that follows key in text; none when the key does not occur.
bool KeyWords(const std::string& text, const char* key, std::vector<std::string>& words)
{
    const std::size_t at = text.find(key);
    if (at == std::string::npos)
        return false;
    const std::size_t equals = text.find('=', at + std::strlen(key));
    words =
        equals == std::string::npos ? std::vector<std::string>() : Words(text.substr(equals + 1));
    return true;
}

bool ToInt(const std::string& word, int& value)
{
    return ParseWholeNumber(word, value);
}

constexpr const char* kStandardGrids = "[standard_grids]";

// A write code's digits without a meaning (the range of the table bounds the thousands): ""
// when every digit has one, else what is wrong with it.
std::string WriteCodeDigitFault(int code)
{
    const int tens = code / 10 % 10;
    const int hundreds = code / 100 % 10;
    if (tens == 9)
        return "its tens digit 9 means nothing (tens: 0 none, 1 to 4 sums, 5 to 8 means)";
    if (hundreds > 3)
        return "its hundreds digit " + std::to_string(hundreds) +
               " means nothing (hundreds: 0 none, 1 the minimum, 2 the maximum, 3 both)";
    return std::string();
}
} // namespace

void defaultini::ReadStandardGrids()
{
    const struct
    {
        const char* section;
        int position;
    } fixed[] = {{"[zone_grid]", 1}, {"[elevation_model]", 2}};
    for (const auto& f : fixed)
    {
        FindSection(f.section, true);
        if (!pool_)
            Fatal(errc::NoFreeGrid, "no grid pool given to " + Name());
        std::string name;
        ReadControlValue(controlFile_, "%s", &name, " Name for ", lineBuffer_);
        CheckLength(name, GridPoolEntry::kMaxFileNameLength,
                    std::string("file name of ") + f.section);
        GridPoolEntry& entry = (*pool_)[f.position];
        entry.fileName = name;
        entry.identifier = f.section;
    }

    FindSection("[standard_grids]", true);
    ReadControlValue(controlFile_, "%d", &gridCount_, "counter/number of grids ", lineBuffer_);
    const long countEnd = std::ftell(controlFile_);
    // The pool's own code for more grids than it holds (and for a count below 0).
    CheckValueWithCode(log_, errc::NoFreeGrid,
                       ControlValuePlace(controlFileName_, controlFile_, kStandardGrids),
                       ValueRangeOf(kStandardGrids, "line 1"), gridCount_);
    standardWriteCodes_.assign(static_cast<std::size_t>(gridCount_) + 3, 0);
    for (int i = 1; i <= gridCount_; ++i)
        ReadStandardGridLine(i, countEnd);
    CheckStandardGridListEnd(countEnd);
}

std::string defaultini::StandardGridCountPlace(long countEnd) const
{
    const ControlFileScanner::Place count =
        ControlFileScanner::PlaceOf(controlFile_, countEnd > 0 ? countEnd - 1 : 0);
    return "the section [standard_grids] of " + controlFileName_ + " counts " +
           std::to_string(gridCount_) + " grids (line " + std::to_string(count.line) + " \"" +
           count.text + "\")";
}

void defaultini::CheckStandardGridListEnd(long countEnd)
{
    // The list ends with its count: a grid line after it would be left out without a word (its
    // grid never read, its output never written). Blank lines and comments may follow.
    const long kept = std::ftell(controlFile_);
    std::vector<std::string> words;
    NextContentLine(words);
    const long end = std::ftell(controlFile_);
    if (!words.empty() && words[0][0] != '[')
    {
        const ControlFileScanner::Place p =
            ControlFileScanner::PlaceOf(controlFile_, end > 0 ? end - 1 : 0);
        Fatal(errc::ControlFileEntry,
              StandardGridCountPlace(countEnd) + ", but line " + std::to_string(p.line) + " \"" +
                  p.text +
                  "\" follows its last grid line: raise the count to include it, or "
                  "remove the line");
    }
    std::fseek(controlFile_, kept, SEEK_SET);
}

std::string defaultini::NextContentLine(std::vector<std::string>& words)
{
    std::string line;
    words.clear();
    while (words.empty())
    {
        line.clear();
        int ch = 0;
        bool any = false;
        while ((ch = std::fgetc(controlFile_)) != EOF && ch != '\n')
        {
            any = true;
            if (line.size() < kMaxSubstitutedLine)
                line.push_back(static_cast<char>(ch));
        }
        words = Words(line);
        if (!any && ch == EOF)
            break;
    }
    return line;
}

template <class T>
void defaultini::StandardGridNumber(int i, const std::string& line, const std::string& word,
                                    T& value)
{
    if (ParseWholeNumber(word, value))
        return;
    // The stream stands after the grid line.
    const bool real = std::is_floating_point_v<T>;
    Fatal(
        errc::ControlFileEntry,
        "error in control file " +
            ControlValuePlace(controlFileName_, controlFile_, kStandardGrids) + ", grid " +
            std::to_string(i) + " (\"" + line + "\": the word \"" + word + "\" is not a " +
            (real ? "number" : "whole number") +
            (word.find(',') != std::string::npos ? ": write a decimal point, not a comma)" : ")"));
}

std::string defaultini::StandardGridPlace(const std::string& identifier) const
{
    return ControlValuePlace(controlFileName_, controlFile_, kStandardGrids) + ", grid " +
           identifier;
}

void defaultini::ReadStandardGridLine(int i, long countEnd)
{
    std::vector<std::string> words;
    const std::string line = NextContentLine(words);
    // The next section or the end of the file before the count is reached: the count is wrong
    // (or grid lines are missing).
    if (words.empty() || words[0][0] == '[')
    {
        const long end = std::ftell(controlFile_);
        const ControlFileScanner::Place p =
            ControlFileScanner::PlaceOf(controlFile_, end > 0 ? end - 1 : 0);
        Fatal(errc::ControlFileEntry,
              StandardGridCountPlace(countEnd) + ", but its list ends after " +
                  std::to_string(i - 1) + " grid lines, " +
                  (words.empty() ? std::string("at the end of the file")
                                 : "at line " + std::to_string(p.line) + " \"" + p.text + "\"") +
                  ": set the count to the number of grid lines");
    }
    char text[160];
    std::snprintf(text, sizeof text, "\nerror reading a grid name or identifier %d in\n", i);
    if (words.size() < 2)
        ReportControlFileError(text, Name());
    CheckLength(words[0], GridPoolEntry::kMaxFileNameLength,
                "file name of standard grid " + std::to_string(i));
    CheckLength(words[1], kMaxIdentifier, "identifier of standard grid " + std::to_string(i));

    const int position = i + 2;
    // An identifier listed twice: the pool would find the first grid only, and the second
    // line's file would be read for nothing.
    for (int k = 3; k < position; ++k)
        if ((*pool_)[k].identifier && *(*pool_)[k].identifier == words[1])
            Fatal(errc::ControlFileEntry,
                  "the section [standard_grids] lists the grid " + words[1] + " twice, as grid " +
                      std::to_string(k - 2) + " (file " +
                      (*pool_)[k].fileName.value_or(std::string()) + ") and as grid " +
                      std::to_string(i) + " (\"" + line + "\"): only the first would be used");
    GridPoolEntry& entry = (*pool_)[position];
    StandardGridSettings& s = entry.standard;
    s = StandardGridSettings();
    entry.fileName = words[0];
    entry.identifier = words[1];

    // Old style: the third word is the fill code; the keys follow in the rest of the row.
    int fill = 0;
    const bool oldStyle = words.size() >= 3 && ToInt(words[2], fill);
    std::size_t restAt =
        line.find(words[1], line.find(words[0]) + words[0].size()) + words[1].size();
    if (oldStyle)
        restAt = line.find(words[2], restAt) + words[2].size();
    const std::string rest = line.substr(std::min(restAt, line.size()));

    std::vector<std::string> v;
    if (oldStyle)
        s.fillCode = fill;
    if (KeyWords(rest, "fillcode", v) && !v.empty())
    {
        StandardGridNumber(i, line, v[0], fill);
        s.fillCode = fill;
    }
    else if (!oldStyle)
    {
        std::snprintf(text, sizeof text,
                      "\nerror reading the fillcode for standard grid %d (found neither in old "
                      "nor in new style standard grid definition) in\n",
                      i);
        ReportControlFileError(text, Name());
    }
    // A fill code without a meaning would leave the holes unfilled without a word.
    CheckValue(log_, StandardGridPlace(words[1]),
               ValueRangeOf(kStandardGrids, "every grid line, fillcode"), s.fillCode);
    ReadStandardGridKeys(i, line, rest, words[0], words[1]);
    NoteCoordinateGrid(i, words[1]);
}

void defaultini::CheckStandardGridKeyNames(int i, const std::string& line, const std::string& rest)
{
    // Every word before an "=" is a key of the row: a misspelt one (outnam, defaultvalue) would
    // be skipped and leave its default (an output written under the input's name) without a
    // word.
    static const char* const kKeys[] = {"fillcode",  "readcode",    "defaultValue",
                                        "writecode", "outname",     "statfile",
                                        "statcode",  "periodicity", "persistent"};
    for (std::size_t equals = rest.find('='); equals != std::string::npos;
         equals = rest.find('=', equals + 1))
    {
        const std::size_t end = rest.find_last_not_of(" \t", equals == 0 ? 0 : equals - 1);
        if (end == std::string::npos || equals == 0)
            continue;
        const std::size_t begin = rest.find_last_of(" \t", end);
        const std::string key = rest.substr(begin == std::string::npos ? 0 : begin + 1,
                                            end - (begin == std::string::npos ? 0 : begin + 1) + 1);
        if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys))
            Fatal(errc::UnknownKey,
                  "error in control file " + controlFileName_ + ", [standard_grids], grid " +
                      std::to_string(i) + " \"" + line + "\": \"" + key +
                      "\" is no key of a grid line (its keys: fillcode, readcode, defaultValue, "
                      "writecode, outname, statfile, statcode, periodicity, persistent)");
    }
}

void defaultini::ReadStandardGridKeys(int i, const std::string& line, const std::string& rest,
                                      const std::string& fileName, const std::string& identifier)
{
    const int position = i + 2;
    CheckStandardGridKeyNames(i, line, rest);
    // A keyed value that is not a whole number ends the run (code 17).
    auto number = [&](const std::string& word, auto& value)
    { StandardGridNumber(i, line, word, value); };
    GridPoolEntry& entry = (*pool_)[position];
    StandardGridSettings& s = entry.standard;
    // Each code against its range in the table, at the file's line.
    const std::string place = StandardGridPlace(identifier);
    auto code = [&](const char* where, double value)
    { CheckValue(log_, place, ValueRangeOf(kStandardGrids, where), value); };
    std::vector<std::string> v;
    if (KeyWords(rest, "readcode", v) && !v.empty())
    {
        number(v[0], s.readCode);
        code("every grid line, after readcode =", s.readCode);
    }
    if (KeyWords(rest, "defaultValue", v) && !v.empty())
    {
        number(v[0], s.defaultValue);
        CheckStandardGridDefault(place, identifier, s.defaultValue);
    }
    int writeCode = 0;
    if (KeyWords(rest, "writecode", v) && !v.empty())
    {
        number(v[0], writeCode);
        code("every grid line, after writecode =", writeCode);
        const std::string fault = WriteCodeDigitFault(writeCode);
        if (!fault.empty())
            Fatal(errc::ParameterRange, place + ": writecode = " + std::to_string(writeCode) +
                                            ": " + fault + " (docs/outputs.md)");
    }
    standardWriteCodes_[static_cast<std::size_t>(position)] = writeCode;
    if (KeyWords(rest, "outname", v) && !v.empty())
    {
        CheckLength(v[0], GridPoolEntry::kMaxFileNameLength, "output name of " + identifier);
        entry.outputName = v[0];
    }
    else
        entry.outputName = fileName;
    if (KeyWords(rest, "statfile", v) && !v.empty())
    {
        CheckLength(v[0], GridPoolEntry::kMaxFileNameLength, "statistic file of " + identifier);
        s.statisticFileName = v[0];
    }
    if (KeyWords(rest, "statcode", v) && !v.empty())
    {
        number(v[0], s.statisticCode);
        code("every grid line, after statcode =", s.statisticCode);
    }
    if (KeyWords(rest, "periodicity", v))
        ReadStandardGridPeriod(i, line, rest, v, identifier, s);
    s.periodCounter = 0;
    s.offsetCounter = 0;
    s.lastDatePart = 9999;
    s.spare = 9999;
    s.resetPending = false;
}

void defaultini::ReadStandardGridPeriod(int i, const std::string& line, const std::string& rest,
                                        std::vector<std::string> v, const std::string& identifier,
                                        StandardGridSettings& s)
{
    auto number = [&](const std::string& word, auto& value)
    { StandardGridNumber(i, line, word, value); };
    if (!v.empty())
        number(v[0], s.periodCount);
    if (v.size() > 1)
    {
        CheckLength(v[1], kMaxPeriodLetters, "period letters of " + identifier);
        s.periodLetters = v[1];
    }
    if (v.size() > 2)
        number(v[2], s.periodOffset);
    s.periodicFileName = std::string();
    if (KeyWords(rest, "persistent", v))
    {
        int flag = 1;
        if (!v.empty())
        {
            number(v[0], flag);
            s.persistent = flag != 0;
        }
        if (v.size() > 1)
            number(v[1], s.persistenceSteps);
    }
}

void defaultini::NoteCoordinateGrid(int i, const std::string& identifier)
{
    GridPoolEntry& zone = (*pool_)[1];
    if (identifier == "latitude")
    {
        if (log_)
            *log_ << "found latitude grid on position: " << i << kEndEntry;
        zone.hasLatitude = true;
        zone.latitudePosition = i + 2;
    }
    else if (identifier == "longitude")
    {
        if (log_)
            *log_ << "found longitude grid on position: " << i << kEndEntry;
        zone.hasLongitude = true;
        zone.longitudePosition = i + 2;
    }
}

namespace
{
// The 12 header values of a binary zone grid f (double, told by its nodata value as the sixth,
// else single precision) into header[1..12], the bytes a cell takes and the bytes after the
// header; the failure's message, or empty.
std::string ReadBinaryZoneHeader(std::FILE* f, const std::string& name, double (&header)[13],
                                 long double& cellBytes, std::uint64_t& dataBytes)
{
    std::rewind(f);
    double d[12] = {};
    const std::size_t doubles = std::fread(d, sizeof(double), 12, f);
    if (doubles >= 6 && d[5] == kNodata)
    {
        if (doubles < 12)
            return "error reading double value from the header of " + name;
        for (int k = 1; k <= 12; ++k)
            header[k] = d[k - 1];
        cellBytes = sizeof(double);
        const std::uint64_t size = FileSize(f);
        dataBytes = size > 12 * sizeof(double) ? size - 12 * sizeof(double) : 0;
        return "";
    }
    std::rewind(f);
    float v[6] = {};
    const std::size_t floats = std::fread(v, sizeof(float), 6, f);
    if (floats < 6 || v[5] != static_cast<float>(kNodata))
        return "could not recognise file format (ascii, float or double) for " + name +
               UnknownGridFormText(f);
    std::rewind(f);
    for (int k = 1; k <= 12; ++k)
    {
        float value = 0;
        if (std::fread(&value, sizeof value, 1, f) != 1)
            return "error reading double value #" + std::to_string(k) + " from the header of " +
                   name;
        header[k] = value;
    }
    cellBytes = sizeof(float);
    const std::uint64_t size = FileSize(f);
    dataBytes = size > 12 * sizeof(float) ? size - 12 * sizeof(float) : 0;
    return "";
}
} // namespace

void defaultini::ReadGridHeader(int& ncols, int& nrows, double& xllcorner, double& yllcorner,
                                double& cellsize, double& nodata)
{
    // The name is completed with "InitialStateDirectory" as every grid read completes it, so
    // that the header is read from the file the zone grid itself is read from.
    std::string name = pool_ && (*pool_)[1].fileName ? *(*pool_)[1].fileName : "";
    if (!MakeAbsolutePath(inputDirectory_, name))
        Fatal(errc::NameTooLong, "zone grid path longer than " +
                                     std::to_string(kMaxCompletedPathLength) +
                                     " characters: " + name.substr(0, 100) + "...");
    InterruptScope quiet(DisarmInterruptHandler);
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (!f)
        Fatal(errc::GridFileOpen, "error opening " + name);
    double header[13] = {};
    auto failWith = [&](const std::string& message)
    {
        std::fclose(f);
        Fatal(errc::GridFileFormat, message);
    };
    char start[4] = {};
    const std::size_t got = std::fread(start, 1, 4, f);
    // Bytes the cells need at least: a text value takes one character and one separator.
    long double cellBytes = 2;
    std::uint64_t dataBytes = 0;
    if (got == 4 && std::memcmp(start, "ncol", 4) == 0)
    {
        std::rewind(f);
        TextNumberReader text(f);
        ReadHeader values{};
        std::string word;
        if (const int bad = ReadTextGridHeader(text, values, &word))
            failWith("error reading ascii value #" + std::to_string(bad) + " from " + name +
                     (word.empty() ? std::string()
                                   : ": the header word \"" + word + "\" where \"" +
                                         TextGridHeaderWord(bad) + "\" belongs"));
        for (int k = 1; k <= 6; ++k)
            header[k] = values[static_cast<std::size_t>(k)];
        dataBytes = text.RemainingBytes() + 1;
    }
    else
    {
        const std::string failure = ReadBinaryZoneHeader(f, name, header, cellBytes, dataBytes);
        if (!failure.empty())
            failWith(failure);
    }
    // The zone grid sets the model's size: a damaged header must be named here, before the
    // grids of that size are allocated.
    ReadHeader checked{};
    for (int k = 1; k <= 6; ++k)
        checked[static_cast<std::size_t>(k)] = header[k];
    if (const int bad = CheckGridHeaderValues(checked))
        failWith("the zone grid " + name + ": header value #" + std::to_string(bad) + " (" +
                 TextGridHeaderWord(bad) + ") cannot describe a grid");
    const long double cells = std::floor(static_cast<long double>(header[1])) *
                              std::floor(static_cast<long double>(header[2]));
    if (cells * cellBytes > static_cast<long double>(dataBytes))
        failWith("the zone grid " + name + " declares " +
                 std::to_string(static_cast<long long>(header[1])) + " x " +
                 std::to_string(static_cast<long long>(header[2])) +
                 " cells, more than the file can hold (" + std::to_string(dataBytes) +
                 " bytes after the header)");
    if (std::fclose(f) != 0)
        Fatal(errc::GridReadClose, "error closing grid " + name);
    ncols = static_cast<int>(std::floor(header[1]));
    nrows = static_cast<int>(std::floor(header[2]));
    xllcorner = header[3];
    yllcorner = header[4];
    cellsize = header[5];
    nodata = header[6];
}

namespace
{
// Ranks in ascending code order (the codes are distinct, so the order is total): records[1..]
// sorted by code, rank[code] their positions.
void RankInCodeOrder(std::vector<int>& rank, std::vector<ZoneRecord>& records)
{
    std::sort(records.begin() + 1, records.end(),
              [](const ZoneRecord& a, const ZoneRecord& b) { return a.code < b.code; });
    for (std::size_t k = 1; k < records.size(); ++k)
        rank[static_cast<std::size_t>(records[k].code)] = static_cast<int>(k);
}

// Each zone's cell count and area weights (relCellArea, or 1 per cell) summed in row order into
// its record (records[rank[code]]); returns the weights' total over the zones in rank order.
double SumZoneCells(Grid zones, Grid relCellArea, int nrows, int ncols, double nodata,
                    const std::vector<int>& rank, std::vector<ZoneRecord>& records)
{
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
        {
            const double v = zones[r][c];
            if (v == nodata)
                continue;
            ZoneRecord& z = records[static_cast<std::size_t>(rank[static_cast<std::size_t>(v)])];
            const double w = relCellArea ? relCellArea[r][c] : 1.0;
            z.valueSum += 1;
            z.weightSum += w;
            z.secondWeightSum += w;
        }
    double total = 0;
    for (std::size_t k = 1; k < records.size(); ++k)
        total += records[k].weightSum;
    return total;
}
} // namespace

int defaultini::ScanZoneGrid(Grid zones, int ncols, int nrows, double nodata,
                             const std::string& name, std::vector<int>& rank,
                             std::vector<ZoneRecord>& records)
{
    int maxCode = 0;
    for (int r = 1; r <= nrows; ++r)
    {
        RowExtent& e = rowExtentTable_[static_cast<std::size_t>(r)];
        e = RowExtent{0, -1};
        for (int c = 1; c <= ncols; ++c)
        {
            const double v = zones[r][c];
            if (v == nodata)
                continue;
            if (e.first == 0)
                e.first = c;
            e.last = c;
            if (!(v > -1 && v < kMaxZoneCode + 1.0))
            {
                // The value and its cell, and the nodata value the header gave: a grid
                // whose cells outside the basin hold another nodata value than its
                // header names has them all out of range.
                std::ostringstream text;
                text.precision(12);
                text << "invalid zone code in " << name << "!\n (codes has to be between 0 "
                     << "and " << kMaxZoneCode << ")! The zone grid holds " << v << " in row " << r
                     << ", column " << c << "; its header names the nodata value " << nodata;
                Fatal(errc::ZoneCodeRange, text.str());
            }
            const int code = static_cast<int>(v);
            if (rank[static_cast<std::size_t>(code)] == 0)
            {
                if (static_cast<int>(records.size()) > kMaxZones)
                    Fatal(errc::TooManyZones, "too much zones in " + name + ", (max. " +
                                                  std::to_string(kMaxZones) + ")!");
                rank[static_cast<std::size_t>(code)] = static_cast<int>(records.size());
                records.push_back(ZoneRecord{0, 0, v, 0, 0});
                maxCode = std::max(maxCode, code);
            }
        }
    }
    return maxCode;
}

void defaultini::RankZones(GridPool* pool, Grid relCellArea, int ncols, int nrows, double nodata)
{
    const std::string name = pool && (*pool)[1].fileName ? *(*pool)[1].fileName : "";
    rowExtentTable_.assign(static_cast<std::size_t>(nrows) + 1, RowExtent{0, -1});
    int status = 0;
    if (processNumber_ == 0)
    {
        try
        {
            if (log_)
                *log_ << "ranking zones from " << name << " for " << Name() << kEndEntry;
            Grid zones = (*pool)[1].grid;
            std::vector<int> rank(static_cast<std::size_t>(kMaxZoneCode) + 1, 0);
            std::vector<ZoneRecord> records(1, ZoneRecord{0, 0, 0, 0, 0});
            const int maxCode = ScanZoneGrid(zones, ncols, nrows, nodata, name, rank, records);
            RankInCodeOrder(rank, records);
            const int count = static_cast<int>(records.size()) - 1;
            const double total =
                SumZoneCells(zones, relCellArea, nrows, ncols, nodata, rank, records);
            if (count == 0 || total == 0)
                Fatal(errc::NoValidZoneCell, "all cells in the zone grid " + name + " are NODATA!");
            for (int k = 1; k <= count; ++k)
                records[static_cast<std::size_t>(k)].areaShare =
                    records[static_cast<std::size_t>(k)].weightSum / total;
            records[0].areaShare = domain_.cellsize * total * domain_.cellsize / 1000000.0;
            rank.resize(static_cast<std::size_t>(maxCode) + 1);
            zoneRankTable_ = std::move(rank);
            zoneTable_ = std::move(records);
            zoneCount_ = count;
            maxZoneCode_ = maxCode;
        }
        catch (int code)
        {
            status = code;
        }
    }
    ShareRanking(processCount_, status, zoneCount_, maxZoneCode_, zoneRankTable_, zoneTable_);
    if (processCount_ > 1)
    {
        transport::Broadcast(rowExtentTable_.data(), rowExtentTable_.size() * sizeof(RowExtent), 0);
        if (processNumber_ != 0)
            for (int r = 0; r <= nrows; ++r)
                if (r < domain_.firstRow || r > domain_.lastRow)
                    rowExtentTable_[static_cast<std::size_t>(r)] = RowExtent{0, -1};
    }
    zoneRank_ = zoneRankTable_.data();
    zoneRecords_ = zoneTable_.data();
    rowExtents_ = rowExtentTable_.data();
    CheckOutputListZones();
}

void defaultini::CheckOutputListZones()
{
    // A code of "[output_list]" that no cell of the zone grid holds has no statistics column:
    // the statistics would fail to be set up without naming it. Every process holds the ranking.
    for (std::size_t i = 1; i < outputList_.size(); ++i)
    {
        const int code = outputList_[i];
        if (code >= 0 && code <= maxZoneCode_ && zoneRank_[code] >= 1)
            continue;
        std::string zones;
        for (int k = 1; k <= zoneCount_ && k <= 20; ++k)
            zones += (k > 1 ? ", " : "") + std::to_string(static_cast<long>(zoneRecords_[k].code));
        if (zoneCount_ > 20)
            zones += ", ...";
        Fatal(errc::OutputListZone, "[output_list]: code " + std::to_string(i) + ", " +
                                        std::to_string(code) + ", is no zone of the zone grid " +
                                        (*pool_)[1].fileName.value_or(std::string()) +
                                        " (its zones: " + zones + ")");
    }
}

void defaultini::FillFromNeighbours(int row, int column, Grid grid)
{
    double sum = 0;
    int count = 0;
    for (int r = row - 1; r <= row + 1; ++r)
        for (int c = column - 1; c <= column + 1; ++c)
        {
            if ((r == row && c == column) || r < 1 || r > domain_.nrows || c < 1 ||
                c > domain_.ncols || !grid[r])
                continue;
            if (grid[r][c] == domain_.nodata)
                continue;
            sum += grid[r][c];
            ++count;
        }
    if (count > 0)
        grid[row][column] = sum / count;
}

double defaultini::GetMaxElevation()
{
    return maxElevation_;
}

// --- stage 6, 7 and 8 ----------------------------------------------------------------------

void defaultini::SetUpModelGrid()
{
    ModelDomain d = domain_;
    int status = 0;
    if (processNumber_ == 0)
    {
        try
        {
            ReadGridHeader(d.ncols, d.nrows, d.xllcorner, d.yllcorner, d.cellsize, d.nodata);
        }
        catch (int code)
        {
            status = code;
        }
    }
    if (processCount_ > 1)
    {
        transport::Broadcast(&status, sizeof status, 0);
        if (status != 0)
            throw status;
        transport::Broadcast(&d.ncols, sizeof d.ncols, 0);
        transport::Broadcast(&d.nrows, sizeof d.nrows, 0);
        transport::Broadcast(&d.xllcorner, sizeof d.xllcorner, 0);
        transport::Broadcast(&d.yllcorner, sizeof d.yllcorner, 0);
        transport::Broadcast(&d.cellsize, sizeof d.cellsize, 0);
        transport::Broadcast(&d.nodata, sizeof d.nodata, 0);
    }
    else if (status != 0)
        throw status;
    d.firstRow = 1;
    d.lastRow = d.nrows;
    domain_ = d;
    relCellArea_ = nullptr;
    const int riverLinks = FindGrid("river_links", true);
    for (int position : {1, 2, riverLinks})
    {
        if (position <= 0)
            continue;
        GridPoolEntry& entry = (*pool_)[position];
        Grid grid = nullptr;
        // The first process keeps the grid whole (the partition is made from it); the others
        // help to read a text grid and receive their bands at stage 7.
        ReadGrid(*entry.fileName, grid,
                 GridReadOptions{.logFill = true,
                                 .defaultValue = entry.standard.defaultValue,
                                 .strict = position != 1,
                                 .wholeOnFirst = true,
                                 .firstOnly = true,
                                 .codes = position != 2});
        if (processNumber_ != 0)
            continue;
        ownedGrids_.push_back(grid);
        const int writeCode = position < static_cast<int>(standardWriteCodes_.size())
                                  ? standardWriteCodes_[static_cast<std::size_t>(position)]
                                  : 0;
        RegisterGrid(position, *entry.fileName, grid, nullptr, 1, *entry.identifier, writeCode, 1,
                     domain_.nrows);
    }
    CheckElevationCoversBasin();
    CheckGridRange(2, *(*pool_)[2].fileName);
    CheckWholeCodes(1, "[zone_grid]");
    if (riverLinks > 0)
        CheckWholeCodes(riverLinks, "river_links");
}

void defaultini::CheckElevationCoversBasin()
{
    // A cell of the basin without elevation would enter the lapse rates, slopes and sun
    // geometry as -9999 m (an elevation model of another extent is resampled, and the cells it
    // does not cover get nodata).
    CheckCoversBasin(2, errc::ElevationNodata, "the elevation model ",
                     " (does it cover the basin? see the warning on its geometry, if any)");
}

void defaultini::CheckCoversBasin(int position, int code, const std::string& what,
                                  const std::string& hint)
{
    // Counted on process 0, which holds both grids whole; every process fails together.
    long found[3] = {0, 0, 0}; // count, row and column of the first
    double zone = 0;           // the zone code of the first
    if (processNumber_ == 0)
    {
        const Grid zones = (*pool_)[1].grid;
        const Grid grid = (*pool_)[position].grid;
        for (int r = 1; r <= domain_.nrows; ++r)
            for (int c = 1; c <= domain_.ncols; ++c)
                if (zones[r][c] != domain_.nodata &&
                    (grid[r][c] == domain_.nodata || grid[r][c] <= kNodata) && found[0]++ == 0)
                {
                    found[1] = r;
                    found[2] = c;
                    zone = zones[r][c];
                }
    }
    if (processCount_ > 1)
        transport::Broadcast(found, sizeof found, 0);
    if (processCount_ > 1)
        transport::Broadcast(&zone, sizeof zone, 0);
    if (found[0] == 0)
        return;
    std::ostringstream text;
    text.precision(12);
    text << what << *(*pool_)[position].fileName << " holds no value for " << found[0]
         << " cells of the zone grid " << *(*pool_)[1].fileName << ", the first in row " << found[1]
         << ", column " << found[2] << " (zone " << zone << ")" << hint;
    // Zone 0 or -9999 where the zone grid's nodata value is another: the cells outside the
    // basin may hold a value that the grid's header does not name as its nodata value.
    if ((zone == 0 || zone == kNodata) && domain_.nodata != zone)
        text << "; the zone grid's header gives the nodata value " << domain_.nodata
             << ": do its cells outside the basin hold " << zone << " instead?";
    Fatal(code, text.str());
}

void defaultini::CheckExtentMeetsBasin(int position, const std::string& identifier,
                                       const std::string& file)
{
    // A grid of another geometry is resampled, and the model cells outside its extent get
    // nodata. Where that extent holds no basin cell at all (a corner typed wrong, a grid of
    // another region), the grid cannot be meant: every cell would take its nodata, for most
    // grids without any further word. Decided on process 0, which read the file.
    long inside = 1;
    ResampledGridExtent e;
    if (processNumber_ == 0 && LastResampledGrid().set)
    {
        e = LastResampledGrid();
        const Grid zones = (*pool_)[1].grid;
        const double eps = 1e-6 * e.cellSize;
        const double west = e.x - eps, east = e.x + e.cols * e.cellSize + eps;
        const double south = e.y - eps, north = e.y + e.rows * e.cellSize + eps;
        inside = 0;
        for (int r = 1; r <= domain_.nrows && inside == 0; ++r)
        {
            const double y = domain_.yllcorner + (domain_.nrows - r + 0.5) * domain_.cellsize;
            if (y < south || y > north)
                continue;
            for (int c = 1; c <= domain_.ncols; ++c)
            {
                const double x = domain_.xllcorner + (c - 0.5) * domain_.cellsize;
                if (zones[r][c] != domain_.nodata && x >= west && x <= east)
                {
                    inside = 1;
                    break;
                }
            }
        }
    }
    if (processCount_ > 1)
        transport::Broadcast(&inside, sizeof inside, 0);
    if (inside > 0)
        return;
    std::ostringstream text;
    text.precision(12);
    text << "the " << identifier << " grid "
         << (file.empty() ? (*pool_)[position].fileName.value_or(std::string()) : file)
         << " (corner " << e.x << ", " << e.y << ", cell size " << e.cellSize << ", " << e.cols
         << " x " << e.rows << " cells) covers no cell of the basin of the zone grid "
         << *(*pool_)[1].fileName << " (corner " << domain_.xllcorner << ", " << domain_.yllcorner
         << ", cell size " << domain_.cellsize << ", " << domain_.ncols << " x " << domain_.nrows
         << " cells): is its corner or cell size wrong?";
    Fatal(errc::RequiredGridNodata, text.str());
}

bool defaultini::HoldsWholeCodes(const std::string& identifier)
{
    // The codes that index tables, zones and regions: a value between two codes (a grid averaged
    // or resampled bilinearly in a GIS) would be truncated by some sub-models and rounded by
    // others, so that they disagree about the cell.
    return IsCodeGrid(identifier) || identifier == "ice_firn" || identifier == "regression_regions";
}

void defaultini::CheckWholeCodes(int position, const std::string& identifier)
{
    // Counted on process 0, which holds both grids whole; every process fails together.
    long found[3] = {0, 0, 0}; // count, row and column of the first
    double value = 0;
    if (processNumber_ == 0)
    {
        const Grid zones = (*pool_)[1].grid;
        const Grid grid = (*pool_)[position].grid;
        for (int r = 1; r <= domain_.nrows; ++r)
            for (int c = 1; c <= domain_.ncols; ++c)
            {
                const double v = grid[r][c];
                if (zones[r][c] == domain_.nodata || v == domain_.nodata || v == std::floor(v))
                    continue;
                if (found[0]++ == 0)
                {
                    found[1] = r;
                    found[2] = c;
                    value = v;
                }
            }
    }
    if (processCount_ > 1)
    {
        transport::Broadcast(found, sizeof found, 0);
        transport::Broadcast(&value, sizeof value, 0);
    }
    if (found[0] == 0)
        return;
    const GridPoolEntry& entry = (*pool_)[position];
    std::ostringstream text;
    text << "the code grid " << identifier << " ("
         << (entry.standard.readCode <= 0 && position > 2 ? "made from its defaultValue"
                                                          : entry.fileName.value_or(std::string()))
         << ") holds the value " << value << ", which is not a whole number, in row " << found[1]
         << ", column " << found[2] << " (" << found[0]
         << " basin cells hold such values): codes must be whole numbers (was the grid averaged "
            "or resampled bilinearly?)";
    Fatal(errc::CodeGridNotWhole, text.str());
}

bool defaultini::RequiredAtEveryBasinCell(const std::string& identifier, bool groundwaterFlow)
{
    // The codes that index the tables; the flow travel times (a cell without one would send its
    // runoff to the outlet at once); where the groundwater flow model runs, the aquifer's
    // thickness, conductivities and storage coefficients of every layer (a nodata value would
    // enter the transmissivities as -9999). Other grids hold nodata on purpose: river links and
    // river geometry, fixed heads and fluxes, lake and glacier codes, glacier shares (nodata:
    // no glacier).
    if (identifier == "landuse" || identifier == "soil_types" || identifier == "flow_times")
        return true;
    if (!groundwaterFlow)
        return false;
    for (const char* prefix : {"aquifer_thickness_", "gw_k_x_", "gw_k_y_", "gw_storage_coeff_"})
    {
        const std::size_t n = std::strlen(prefix);
        if (identifier.size() > n && identifier.compare(0, n, prefix) == 0 &&
            std::all_of(identifier.begin() + static_cast<std::ptrdiff_t>(n), identifier.end(),
                        [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)) != 0; }))
            return true;
    }
    return false;
}

bool defaultini::GroundwaterFlowSwitchedOn() const
{
    ControlFileScanner scanner(nullptr, "[groundwater_flow]");
    if (!scanner.Open(controlFileName_) || !scanner.FindSection("[groundwater_flow]", false))
        return false;
    int on = 0;
    std::string word;
    return ReadNumberWord(scanner.Stream(), on, word) && on > 0;
}

void defaultini::DistributeModelGrids()
{
    const int riverLinks = FindGrid("river_links", true);
    if (processNumber_ != 0)
    {
        const int first = HeldFirstRow();
        const int last = HeldLastRow();
        for (int position : {1, 2, riverLinks})
        {
            if (position <= 0)
                continue;
            GridPoolEntry& entry = (*pool_)[position];
            Grid grid = OwnedGrid(first, last);
            const int writeCode = position < static_cast<int>(standardWriteCodes_.size())
                                      ? standardWriteCodes_[static_cast<std::size_t>(position)]
                                      : 0;
            RegisterGrid(position, *entry.fileName, grid, nullptr, 1, *entry.identifier, writeCode,
                         first, last);
        }
    }
    for (int position : {1, 2, riverLinks})
    {
        if (position <= 0)
            continue;
        MPIScatterGrid(*this, position);
        MPIExchangeGrid(*this, position);
    }
}

void defaultini::ReadOrCreateStandardGrids()
{
    transport::Barrier();
    const int first = HeldFirstRow();
    const int last = HeldLastRow();
    Grid zones = (*pool_)[1].grid;
    const bool groundwaterFlow = GroundwaterFlowSwitchedOn();
    for (int position = 3; position <= gridCount_ + 2; ++position)
    {
        GridPoolEntry& entry = (*pool_)[position];
        if (entry.grid || (entry.identifier && *entry.identifier == "river_links"))
            continue;
        StandardGridSettings& s = entry.standard;
        const int writeCode = standardWriteCodes_[static_cast<std::size_t>(position)];
        const std::string fileName = *entry.fileName;
        const std::string identifier = *entry.identifier;
        Grid grid = nullptr;
        if (s.readCode <= 0)
        {
            grid = OwnedGrid(first, last, false); // every held cell is set below
            ForEachRow(first, last,
                       [&](int r)
                       {
                           for (int c = 1; c <= domain_.ncols; ++c)
                               grid[r][c] =
                                   zones[r][c] == domain_.nodata ? domain_.nodata : s.defaultValue;
                       });
            RegisterGrid(position, fileName, grid, nullptr, 1, identifier, writeCode, first, last);
            MPIExchangeGrid(*this, position);
            if (HoldsWholeCodes(identifier))
                CheckWholeCodes(position, identifier);
            CheckGridRange(position, "made from its defaultValue");
        }
        else
        {
            ForgetLastResampledGrid();
            ReadGrid(fileName, grid,
                     GridReadOptions{.fillCode = s.fillCode,
                                     .logFill = true,
                                     .defaultValue = s.defaultValue,
                                     .strict = true,
                                     .wholeOnFirst = true,
                                     .halo = true,
                                     .codes = IsCodeGrid(identifier)});
            ownedGrids_.push_back(grid);
            RegisterGrid(position, fileName, grid, nullptr, 1, identifier, writeCode, first, last);
            CheckExtentMeetsBasin(position, identifier);
            // A cell left without a value after the read (and its hole filling, if any) ends
            // here, naming the file, instead of failing later as a missing table code or
            // running on with -9999.
            if (RequiredAtEveryBasinCell(identifier, groundwaterFlow))
                CheckCoversBasin(position, errc::RequiredGridNodata, "the " + identifier + " grid ",
                                 " (does it cover the basin? see the warning on its geometry, "
                                 "if any)");
            if (HoldsWholeCodes(identifier))
                CheckWholeCodes(position, identifier);
            CheckGridRange(position, fileName);
        }
        if (!s.persistent)
        {
            s.initialValues = OwnedGrid(first, last, false); // a copy of every held cell
            Grid initial = s.initialValues;
            ForEachRow(first, last,
                       [&](int r)
                       {
                           for (int c = 1; c <= domain_.ncols; ++c)
                               initial[r][c] = grid[r][c];
                       });
        }
    }
    if (log_)
        *log_ << "before reading variable grids" << processNumber_ << kEndEntry;
    transport::Barrier();
}

// --- helpers of the derived grids --------------------------------------------------------------

int defaultini::HeldFirstRow() const
{
    if (processNumber_ == 0 && !bandOnly_)
        return 1;
    return std::max(1, domain_.firstRow - 1);
}

int defaultini::HeldLastRow() const
{
    if (processNumber_ == 0 && !bandOnly_)
        return domain_.nrows;
    return std::min(domain_.nrows, domain_.lastRow + 1);
}

std::string defaultini::DerivedName(const std::string& source, const std::string& ending) const
{
    const std::size_t dot = source.rfind('.');
    const std::string name = (dot == std::string::npos ? source : source.substr(0, dot)) + ending;
    CheckLength(name, GridPoolEntry::kMaxFileNameLength, "file name " + name.substr(0, 100));
    return name;
}

int defaultini::TakeFreeEntry(const std::string& message)
{
    const int position = pool_ ? pool_->FirstFreeEntry() : GridPool::kFullPosition;
    if (position == GridPool::kFullPosition)
        Fatal(errc::NoFreeGrid, message);
    return position;
}

Grid defaultini::OwnedGrid(int first, int last, bool nodataFirst)
{
    Grid grid = matrix(first, last, domain_.ncols, domain_.nrows);
    ownedGrids_.push_back(grid);
    if (nodataFirst)
        ForEachRow(first, last,
                   [&](int r)
                   {
                       for (int c = 1; c <= domain_.ncols; ++c)
                           grid[r][c] = domain_.nodata;
                   });
    return grid;
}

Grid defaultini::ComputedHeldGrid()
{
    // The page window of the partition comes back also when the allocation fails.
    const LargePageRowsWithin pages(*this, HeldFirstRow(), HeldLastRow());
    return OwnedGrid(HeldFirstRow(), HeldLastRow(), false);
}

void defaultini::WriteOnce(int entry)
{
    GridPoolEntry& e = (*pool_)[entry];
    e.digit1 = 1;
    try
    {
        OutputGrid(entry, true, false);
    }
    catch (...)
    {
        e.digit1 = 0;
        throw;
    }
    e.digit1 = 0;
}

bool defaultini::KeptWholeOnFirst(int position)
{
    // The sub-models that read these over all rows on process 0 during the run: the shading,
    // the snow slides and the glaciers' yearly shares (zones, elevation), the grid writer's header statistics ("RelCellArea", unless the pool
    // holds it as runs of equal weights), the glaciers' yearly shares ("zonegrid_soilmodel"),
    // the snow slides ("max_deposition"), the glaciers' yearly gather in place
    // ("GlacierizedCells", "GlacierCodes": the snow model with dynamic glaciers cuts them to the
    // band and halo itself once its glacier list is built, and holds them whole again for each
    // yearly evaluation); the grids read again are checked over the whole basin there.
    const GridPoolEntry& entry = (*pool_)[position];
    const std::string identifier = entry.identifier.value_or(std::string());
    return position == 1 || position == 2 ||
           (identifier == "RelCellArea" && !pool_->CellAreaRuns()) ||
           identifier == "zonegrid_soilmodel" || identifier == "max_deposition" ||
           identifier == "GlacierizedCells" || identifier == "GlacierCodes" ||
           entry.standard.periodCount > 0;
}

void defaultini::HoldBandOnlyExcept(const std::vector<std::string>& stillRead)
{
    CutToBand(&stillRead);
}

void defaultini::HoldBandOnly()
{
    CutToBand(nullptr);
}

void defaultini::CutToBand(const std::vector<std::string>* stillRead)
{
    if (processNumber_ != 0 || processCount_ < 2 || !partition_ || setUpCut_)
        return;
    bandOnly_ = true;
    setUpCut_ = !stillRead;
    const int first = HeldFirstRow();
    const int last = HeldLastRow();
    const std::set<Grid> owned(ownedGrids_.begin(), ownedGrids_.end());
    for (int position : registeredEntries_)
    {
        GridPoolEntry& entry = (*pool_)[position];
        // Only the configuration's own grids over all rows: the partition's grids describe
        // every row on process 0 (the exchanges read them there).
        if (!entry.grid || owned.count(entry.grid) == 0 || entry.firstRow != 1 ||
            entry.lastRow != domain_.nrows || KeptWholeOnFirst(position) ||
            (stillRead && entry.identifier &&
             std::find(stillRead->begin(), stillRead->end(), *entry.identifier) !=
                 stillRead->end()))
            continue;
        for (Grid grid : {entry.grid, entry.sumGrid, entry.sumCount, entry.minimumGrid,
                          entry.maximumGrid, entry.vegetationGrid, entry.standard.initialValues})
            KeepRows(grid, first, last, domain_.ncols);
        entry.firstRow = first;
        entry.lastRow = last;
    }
}
