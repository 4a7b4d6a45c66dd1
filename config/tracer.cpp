#include "config/tracer.h"

#include "config/controlline.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/log/textutil.h"
#include "tables/value_check.h"

#include <cctype>
#include <cstdio>
#include <utility>

namespace
{
const char kQuote = '"';
const char* const kSection = "[substance_transport]";

// The text after the first "=" at or behind position from, or npos when there is none.
std::size_t AfterEquals(const std::string& line, std::size_t from)
{
    const std::size_t eq = line.find('=', from);
    return eq == std::string::npos ? eq : eq + 1;
}

// The first word of text (leading white space skipped) as a whole number.
bool ScanNumber(const std::string& text, double& value)
{
    std::size_t p = 0;
    return ParseWholeNumber(NextWord(text, p), value);
}

// A number followed by a word (at most 300 characters; a longer one does not count).
// Returns the number of items read: 0, 1 (number only) or 2.
int ScanNumberAndWord(const std::string& text, double& value, std::string& word)
{
    std::size_t p = 0;
    if (!ParseWholeNumber(NextWord(text, p), value))
        return 0;
    const std::string next = NextWord(text, p);
    if (next.empty() || next.size() > 300)
        return 1;
    word = next;
    return 2;
}

// The keywords of a tracer line. A word after the max_conc number that is one of them starts the
// next value and is no unit, so "max_conc = 5 soilini = 0" has no unit (kg/kg).
bool IsKeyword(const std::string& word)
{
    static const char* const kKeywords[] = {
        "radioactive", "non_radioactive", "half_time", "evaporating", "non_evaporating", "min_conc",
        "max_conc",    "soilini",         "gwini",     "statcode",    "gridcode",        "path",
        "statext",     "gridext"};
    for (const char* k : kKeywords)
        if (word == k)
            return true;
    return false;
}

// "<file>, line N, [substance_transport], tracer i": the place of tracer i's values (the stream
// stands after its line).
std::string TracerPlace(const std::string& file, std::FILE* stream, int i)
{
    return ControlValuePlace(file, stream, kSection) + ", tracer " + std::to_string(i);
}

// The first word of text (leading white space skipped); false when there is none or it is
// longer than limit characters.
bool ScanWord(const std::string& text, std::size_t limit, std::string& word)
{
    std::size_t p = 0;
    std::string w = NextWord(text, p);
    if (w.empty() || w.size() > limit)
        return false;
    word = std::move(w);
    return true;
}
} // namespace

std::string TracerShortName(const std::string& line)
{
    std::size_t p = 0;
    std::string name = NextWord(line, p).substr(0, 3);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    name.resize(3, '_');
    return name;
}

tracer_ini_class::tracer_ini_class(
    int& error, DiagnosticsLog* log, const std::string& controlFileName, int& tracerCount,
    TracerEntry*& table, bool textOutput, bool doubleOutput, bool netcdfOutput,
    const std::string& inputDirectory, const std::string& outputDirectory,
    const std::int64_t* cellCounts, const std::vector<ExchangeStrip>* sendStrips,
    const std::vector<ExchangeStrip>* receiveStrips, int spinUp, void* responseUnits)
    : modelobject(log, controlFileName, textOutput, doubleOutput, netcdfOutput, inputDirectory,
                  outputDirectory, cellCounts, sendStrips, receiveStrips, spinUp, responseUnits)
{
    error = 0;
    tracerCount = 0;
    table = nullptr;
    try
    {
        SetName("tracer_ini");
        Read();
        tracerCount = count_;
        table = Table();
    }
    catch (int code)
    {
        error = code;
    }
    catch (...)
    {
        error = errc::ConstructionFailed;
    }
    if (error != 0)
    {
        // A failed table is never handed out; the file is not left open.
        if (controlFile_)
            std::fclose(controlFile_);
        controlFile_ = nullptr;
        count_ = 0;
        table_.clear();
    }
}

tracer_ini_class::~tracer_ini_class()
{
    if (controlFile_)
        std::fclose(controlFile_);
}

void tracer_ini_class::Read()
{
    controlFile_ = std::fopen(controlFileName_.c_str(), "rt");
    if (!controlFile_)
        Fatal(errc::ControlFileOpen, "error opening " + controlFileName_);
    FindSection(kSection, true);
    int count = 0;
    ReadControlValue(controlFile_, "%i", &count, " number of tracers in ", lineBuffer_);
    // At most kMaxTracers (each needs a set of grids in every sub-model); the count keeps its
    // own code.
    static_assert(kMaxTracers == 9, "the table of value ranges gives at most 9 tracers");
    CheckValueWithCode(log_, errc::TooManyTracers,
                       ControlValuePlace(controlFileName_, controlFile_, kSection),
                       ValueRangeOf(kSection, "line 1"), count);
    count_ = count;
    if (count_ > 0)
        table_.assign(static_cast<std::size_t>(count_) + 1, TracerEntry());

    std::string line;
    for (int i = 1; i <= count_; ++i)
    {
        if (log_)
            *log_ << "reading parameters for tracer " << i << " ..." << kEndEntry;
        bool tooLong = false;
        bool lineEnd = false;
        if (!ReadControlLine(controlFile_, line, kMaxLineLength, tooLong, lineEnd))
            line.clear(); // a missing line has no keywords: the first check reports it
        if (tooLong)
            Fatal(errc::TracerLine, "error reading parameters for tracer " + std::to_string(i) +
                                        ": line longer than " + std::to_string(kMaxLineLength) +
                                        " characters");
        ReadTracer(i, line);
        if (log_)
            *log_ << "done." << kEndEntry;
    }

    const int closed = std::fclose(controlFile_);
    controlFile_ = nullptr;
    if (closed != 0)
        Fatal(errc::ControlFileClose, "error closing " + controlFileName_);
}

void tracer_ini_class::ReadTracer(int i, const std::string& line)
{
    CheckTracerName(i, line);
    ReadTracerKinds(i, line);
    ReadTracerValues(i, line);
    ReadTracerOutput(i, line);
    // The numbers in their ranges of the table of value ranges.
    const TracerEntry& t = table_[static_cast<std::size_t>(i)];
    const std::pair<const char*, double> values[] = {
        {"min_conc", t.minConc}, {"max_conc", t.maxConc},  {"soilini", t.soilIni},
        {"gwini", t.gwIni},      {"statcode", t.statCode}, {"gridcode", t.gridCode}};
    const std::string place = TracerPlace(controlFileName_, controlFile_, i);
    for (const auto& [key, value] : values)
        CheckValue(log_, place,
                   ValueRangeOf(kSection, "tracer lines, after " + std::string(key) + " ="), value);
}

void tracer_ini_class::CheckTracerName(int i, const std::string& line)
{
    TracerEntry& t = table_[static_cast<std::size_t>(i)];
    const std::string n = std::to_string(i);
    // Short name, unique among the tracers.
    t.shortName = TracerShortName(line);
    for (int k = 1; k < i; ++k)
    {
        const TracerEntry& other = table_[static_cast<std::size_t>(k)];
        if (other.shortName == t.shortName)
            Fatal(errc::TracerValue,
                  "\n----------- ERROR in substance_transport ---------\n\nsubstance #" + n +
                      " and substance #" + std::to_string(k) +
                      " have the same\nfirst 3 chars (lowercase) in its name (" + t.shortName +
                      " <-> " + other.shortName +
                      ")\n\n--------------------------------------------------\n");
    }
}

void tracer_ini_class::ReadTracerKinds(int i, const std::string& line)
{
    TracerEntry& t = table_[static_cast<std::size_t>(i)];
    const std::string n = std::to_string(i);
    const std::string q(1, kQuote);
    auto fail = [&](const std::string& message) { Fatal(errc::TracerLine, message); };
    auto has = [&](const char* keyword) { return line.find(keyword) != std::string::npos; };
    // Radioactivity and half-life (days).
    if (has("non_radioactive"))
    {
        t.radioactive = 0;
        t.halfTime = -9999;
    }
    else if (has("radioactive"))
    {
        t.radioactive = 1;
        const std::size_t at = line.find("half_time");
        if (at == std::string::npos)
            fail("error in tracer_info_table tracer " + n + ": need a " + q + "half_time" +
                 " = xxxx d" + q + " sequence!");
        const std::size_t value = AfterEquals(line, at);
        if (value == std::string::npos)
            fail("error reading half_time for tracer " + n + ": no " + q + "half_time" + " =" + q +
                 " found!");
        std::string unit;
        if (ScanNumberAndWord(line.substr(value), t.halfTime, unit) != 2)
            fail("error reading half_time for tracer " + n);
        if (unit != "d")
            fail("error reading half_time for tracer " + n + ": no " + q + "d" + q +
                 " for measure found!");
        // Below 0 keeps its own code.
        CheckValueWithCode(log_, errc::TracerLine, TracerPlace(controlFileName_, controlFile_, i),
                           ValueRangeOf(kSection, "tracer lines, after half_time ="), t.halfTime);
    }
    else
        fail("error reading parameters for tracer " + n + ":\n need a key word " + q +
             "radioactive" + q + " or " + q + "non_radioactive" + q +
             "\n(may be, the number of tracers (" + std::to_string(count_) + ") is wrong?\n");

    // Evaporation.
    if (has("non_evaporating"))
        t.evaporating = 0;
    else if (has("evaporating"))
        t.evaporating = 1;
    else
        fail("error reading parameters for tracer " + n + ":\n need a key word " + q +
             "evaporating" + q + " or " + q + "non_evaporating" + q +
             "\n(may be, the number of tracers (" + std::to_string(count_) + ") is wrong?");
}

void tracer_ini_class::ReadTracerValues(int i, const std::string& line)
{
    TracerEntry& t = table_[static_cast<std::size_t>(i)];
    const std::string n = std::to_string(i);
    const std::string q(1, kQuote);
    auto fail = [&](const std::string& message) { Fatal(errc::TracerLine, message); };
    // Position of the value after "keyword ... =", with the messages of a missing keyword or "=".
    auto valueOf = [&](const char* keyword) -> std::string
    {
        const std::size_t at = line.find(keyword);
        if (at == std::string::npos)
            fail("error reading parameters for tracer " + n + ":\nneed a key word " + q + keyword +
                 " = xxxx" + q);
        const std::size_t value = AfterEquals(line, at);
        if (value == std::string::npos)
            fail("error reading " + std::string(keyword) + " for tracer " + n + ": no " + q +
                 keyword + " =" + q + " found!");
        return line.substr(value);
    };

    if (!ScanNumber(valueOf("min_conc"), t.minConc))
        fail("error reading min_conc for tracer " + n);

    // max_conc: a number and optionally its unit (not stored; kg/kg when none).
    {
        std::string unit;
        int items = ScanNumberAndWord(valueOf("max_conc"), t.maxConc, unit);
        if (items <= 0) // nothing, or no number, after "max_conc ="
        {
            t.maxConc = 0;
            Fatal(errc::TracerValue, "error reading max_conc for tracer " + n + "!");
        }
        if (items == 2 && IsKeyword(unit))
            items = 1; // the next keyword, not a unit
        if (items == 2 && unit != "mg/l" && unit != "g/l" && unit != "kg/kg" && unit != "Kg/Kg")
            fail("error reading max_conc for tracer " + n +
                 ":\nwrong measure (only mg/l, g/l or kg/kg resp. no measure are allowed!)\nread "
                 "here: " +
                 unit);
    }

    if (!ScanNumber(valueOf("soilini"), t.soilIni))
        fail("error reading soilini for tracer " + n + "!");
    if (!ScanNumber(valueOf("gwini"), t.gwIni))
        fail("error reading gwini for tracer " + n + "!");
}

void tracer_ini_class::ReadTracerOutput(int i, const std::string& line)
{
    TracerEntry& t = table_[static_cast<std::size_t>(i)];
    const std::string n = std::to_string(i);
    const std::string q(1, kQuote);
    auto fail = [&](const std::string& message) { Fatal(errc::TracerLine, message); };
    // Output settings: the value follows "keyword =" directly (one blank before "=").
    auto textAfter = [&](const char* keyword) -> std::string
    {
        const std::string key = std::string(keyword) + " =";
        const std::size_t at = line.find(key);
        if (at == std::string::npos)
            fail("error reading " + std::string(keyword) + " for tracer " + n +
                 ":\nneed a key word " + q + keyword + " = xxxx" + q);
        return line.substr(at + key.size());
    };
    auto intAfter = [&](const char* keyword, int& value)
    {
        std::size_t p = 0;
        if (!ParseWholeNumber(NextWord(textAfter(keyword), p), value))
            fail("error reading " + std::string(keyword) + " for tracer " + n + "!");
    };
    auto wordAfter = [&](const char* keyword, std::string& value)
    {
        if (!ScanWord(textAfter(keyword), TracerEntry::kMaxTextLength, value))
            fail("error reading " + std::string(keyword) + " for tracer " + n + "!");
    };
    intAfter("statcode", t.statCode);
    intAfter("gridcode", t.gridCode);
    wordAfter("path", t.path);
    wordAfter("statext", t.statExt);
    wordAfter("gridext", t.gridExt);
}

void tracer_ini_class::DeleteModule()
{
    table_.clear();
    table_.shrink_to_fit();
    count_ = 0;
    if (controlFile_)
        std::fclose(controlFile_);
    controlFile_ = nullptr;
    modelobject::DeleteModule();
}
