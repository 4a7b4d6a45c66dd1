// The global sections of the control file: output control, output list, coordinates,
// meteorological names, model time, sub-steps and the radiation-correction switch.

#include "config/controlline.h"
#include "config/defltuzr.h"
#include "core/calendar/calendar.h"
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/log/textutil.h"
#include "core/model/controlfile.h"
#include "tables/value_check.h"
#include "tables/value_ranges.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace
{
const char* const kModelTime = "[model_time]";

// Skips the rest of the current line.
void SkipLine(std::FILE* stream)
{
    int c;
    while ((c = std::getc(stream)) != EOF && c != '\n')
    {
    }
}

// The text after the first "=" of line, or none.
bool TextAfterEquals(const std::string& line, std::string& value)
{
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos)
        return false;
    value = line.substr(eq + 1);
    return true;
}

// The first word of text as a whole number.
bool ScanInt(const std::string& text, int& value)
{
    std::size_t p = 0;
    return ParseWholeNumber(NextWord(text, p), value);
}

bool ScanLong(const std::string& text, std::int64_t& value)
{
    std::size_t p = 0;
    long long v = 0;
    if (!ParseWholeNumber(NextWord(text, p), v))
        return false;
    value = v;
    return true;
}

// The first white-space separated word of text; false when there is none.
bool FirstWord(const std::string& text, std::string& word)
{
    std::size_t p = 0;
    word = NextWord(text, p);
    return !word.empty();
}

// Reads the next word of stream (white space, line ends included, skipped first) and skips the
// rest of its line. False when the file ends first or the word is longer than limit.
bool ReadWord(std::FILE* stream, std::string& word, std::size_t limit)
{
    word.clear();
    int c;
    do
        c = std::getc(stream);
    while (c != EOF && std::isspace(c));
    bool fits = true;
    for (; c != EOF && !std::isspace(c); c = std::getc(stream))
    {
        if (word.size() < limit)
            word.push_back(static_cast<char>(c));
        else
            fits = false;
    }
    if (c != EOF && c != '\n')
        SkipLine(stream);
    return fits && !word.empty();
}
} // namespace

void defaultini::CheckLineValue(const char* section, const char* where, double value)
{
    CheckControlValue(log_, controlFileName_, controlFile_, section, where, value);
}

void defaultini::ReadInt(int& value, const std::string& description)
{
    ControlFileScanner::ReadNumber(log_, controlFile_, value, description, "");
    SkipLine(controlFile_);
}

void defaultini::ReadDouble(double& value, const std::string& description)
{
    ControlFileScanner::ReadNumber(log_, controlFile_, value, description, "");
    SkipLine(controlFile_);
}

void defaultini::ReadOutputControl(const std::string& controlFileName)
{
    controlFile_ = std::fopen(controlFileName.c_str(), "rt");
    if (!controlFile_)
        Fatal(errc::ControlFileOpen, "Error opening " + controlFileName);

    // "[output_interval]": four positional values, then the key lines.
    FindSection("[output_interval]", true);
    ReadInt(outputInterval1_, "output control");
    CheckLineValue("[output_interval]", "line 1", outputInterval1_);
    ReadInt(outputInterval2_, "output control (second value)");
    CheckLineValue("[output_interval]", "line 2", outputInterval2_);
    ReadInt(outputInterval3_, "output control (third value)");
    CheckLineValue("[output_interval]", "line 3", outputInterval3_);
    ReadDouble(min_to_int_end_, "output control (fourth value)");
    CheckLineValue("[output_interval]", "line 4", min_to_int_end_);
    ReadOutputKeys();
    ReadOutputList();
    ReadCoordinates();
    ReadMeteoNames();

    const int closed = std::fclose(controlFile_);
    controlFile_ = nullptr;
    if (closed != 0)
        Fatal(errc::ControlFileClose, "error closing " + controlFileName);
}

void defaultini::ReadOutputList()
{
    // "[output_list]": codes strictly ascending.
    FindSection("[output_list]", true);
    ReadInt(outputListCount_, "number of subbasins in output list");
    CheckLineValue("[output_list]", "line 1", outputListCount_);
    outputList_.clear();
    if (outputListCount_ > 0)
    {
        outputList_.assign(static_cast<std::size_t>(outputListCount_) + 1, 0);
        for (int i = 1; i <= outputListCount_; ++i)
        {
            ReadInt(outputList_[static_cast<std::size_t>(i)], "codes in output-list");
            CheckLineValue("[output_list]", "line 2 and the lines below",
                           outputList_[static_cast<std::size_t>(i)]);
        }
        for (int i = 1; i < outputListCount_; ++i)
            if (outputList_[static_cast<std::size_t>(i)] >=
                outputList_[static_cast<std::size_t>(i) + 1])
                Fatal(errc::OutputListOrder,
                      "\nError in control file: order of subbasin codes in output_list!\nif output "
                      "should be written for a specified set of subbasins,\n(specified by a "
                      "statcode of 5 for averaging in time or 6 for summing in time)\nthan the "
                      "codes has to be arranged in ascendend order\n.look in [output_list]\n");
    }
    // A code after the counted ones would get no statistics column without a word.
    {
        const long listEnd = std::ftell(controlFile_);
        std::vector<std::string> words;
        const std::string line = NextContentLine(words);
        double code = 0;
        if (!words.empty() && words[0][0] != '[' && ParseWholeNumber(words[0], code))
            Fatal(errc::ControlFileEntry,
                  "[output_list] counts " + std::to_string(std::max(0, outputListCount_)) +
                      " sub-basins, but the line \"" + line +
                      "\" follows its last code: raise the count to include it, or remove it");
        std::fseek(controlFile_, listEnd, SEEK_SET);
    }
}

void defaultini::ReadCoordinates()
{
    FindSection("[coordinates]", true);
    // The sun's course is computed from the latitude: a latitude beyond the poles has none. The
    // solar time is taken from the longitude against the time zone's meridian (degrees east, on
    // the circle) and the shift of the data's clock (hours, within a day either way).
    const std::pair<double*, const char*> lines[] = {
        {&latitude_, "geographic latitude"},
        {&longitude_, "geographic longitude"},
        {&referenceMeridian_, "reference meridian"},
        {&timeShift_, "time shift of data time to lokal time"}};
    for (int i = 0; i < 4; ++i)
    {
        ReadDouble(*lines[i].first, lines[i].second);
        const long line =
            ControlFileScanner::PlaceOf(controlFile_, std::ftell(controlFile_) - 1).line;
        CheckValue(log_, internName_ + ", line " + std::to_string(line) + ", [coordinates]",
                   ValueRangeOf("[coordinates]", "line " + std::to_string(i + 1)), *lines[i].first);
    }
}

void defaultini::ReadMeteoNames()
{
    FindSection("[meteo_data_count]", true);
    ReadInt(meteoCount_, "number of meteorological variables");
    CheckLineValue("[meteo_data_count]", "line 1", meteoCount_);

    FindSection("[meteo_names]", true);
    meteoNames_.assign(static_cast<std::size_t>(meteoCount_ > 0 ? meteoCount_ : 0) + 1,
                       std::string());
    for (int i = 1; i <= meteoCount_; ++i)
    {
        std::string& name = meteoNames_[static_cast<std::size_t>(i)];
        if (!ReadWord(controlFile_, name, kMaxMeteoName))
            ReportControlFileError("name of meteorological variable " + std::to_string(i) +
                                       " in [meteo_names] (one word of at most " +
                                       std::to_string(kMaxMeteoName) + " characters)",
                                   "");
        // The next section's header where a name belongs: the count is larger than the list.
        if (!name.empty() && name[0] == '[')
            Fatal(errc::ControlFileEntry,
                  "[meteo_data_count] counts " + std::to_string(meteoCount_) +
                      " meteorological inputs, but [meteo_names] lists " + std::to_string(i - 1) +
                      " before the section " + name + ": set the count to the number of names");
    }
    // A name after the counted ones would be left out without a word.
    const long listEnd = std::ftell(controlFile_);
    std::string after;
    if (meteoCount_ >= 0 && ReadWord(controlFile_, after, kMaxMeteoName) && !after.empty() &&
        after[0] != '[')
        Fatal(errc::ControlFileEntry, "[meteo_data_count] counts " + std::to_string(meteoCount_) +
                                          " meteorological inputs, but [meteo_names] lists \"" +
                                          after +
                                          "\" after them: raise the count to include it, or "
                                          "remove the name");
    std::fseek(controlFile_, listEnd, SEEK_SET);
}

void defaultini::ReadOutputKeys()
{
    // Key lines up to the first empty line; a read that reaches the end of the file ends them
    // too, and its text is not used. The first key contained in a line decides.
    static const char* const kKeys[] = {"WriteAsciiGrids",        "WriteDoubleGrids",
                                        "WriteNetcdfGrids",       "InitialStateDirectory",
                                        "DefaultOutputDirectory", "timestep"};
    std::string line;
    bool tooLong = false;
    bool lineEnd = false;
    while (ReadControlLine(controlFile_, line, kMaxSourceLine, tooLong, lineEnd) && lineEnd)
    {
        if (tooLong)
            ReportControlFileError("[output_interval]: a key line longer than " +
                                       std::to_string(kMaxSourceLine) + " characters",
                                   "");
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos)
        {
            FailOnKeyLineAfterEnd("[output_interval]");
            break;
        }
        if (line[first] == '#')
            continue; // a comment line
        int key = 0;
        while (key < 6 && line.find(kKeys[key]) == std::string::npos)
            ++key;
        if (key == 6)
            Fatal(errc::UnknownKey,
                  OutputKeyPlace() +
                      "no key of the section (its keys: WriteAsciiGrids, WriteDoubleGrids, "
                      "WriteNetcdfGrids, InitialStateDirectory, DefaultOutputDirectory, "
                      "timestep; the key lines end at the first empty line)");
        std::string value;
        const bool hasValue = TextAfterEquals(line, value);
        if (key < 3)
            ReadOutputSwitch(kKeys[key], hasValue, value,
                             key == 0   ? writeAsciiGrids_
                             : key == 1 ? writeDoubleGrids_
                                        : writeNetcdfGrids_);
        else if (key < 5)
            ReadOutputDirectory(kKeys[key], hasValue, value,
                                key == 3 ? inputDirectory_ : outputDirectory_);
        else
            ReadTimestepKey(line, hasValue, value);
    }
}

void defaultini::FailOnKeyLineAfterEnd(const std::string& section)
{
    const ControlFileScanner::Place stray = ControlFileScanner::KeyLineAfterEnd(controlFile_);
    if (stray.line > 0)
        Fatal(errc::UnknownKey,
              ControlFileScanner::KeyLineAfterEndText(
                  "error in control file " + controlFileName_ + ", " + section, stray));
}

std::string defaultini::OutputKeyPlace() const
{
    const ControlFileScanner::Place at =
        ControlFileScanner::PlaceOf(controlFile_, std::ftell(controlFile_) - 1);
    return "error in control file " + controlFileName_ + ", [output_interval], line " +
           std::to_string(at.line) + " \"" + at.text + "\": ";
}

void defaultini::ReadOutputSwitch(const char* key, bool hasValue, const std::string& value,
                                  bool& target)
{
    // A switch: 0 or 1, nothing else ("yes" would be read as off). A word that begins like a
    // number but is none ("1,0", "1x") is refused as every such number is (code 17); a number
    // outside the switch's range keeps the key's own code.
    std::string word;
    const bool read = hasValue && FirstWord(value, word);
    double number = 0;
    if (read && !ParseWholeNumber(word, number) && std::strchr("0123456789+-.", word[0]))
        Fatal(errc::ControlFileEntry,
              OutputKeyPlace() + "the value \"" + word + "\" of " + key + " is not a whole number");
    if (!read || !ParseWholeNumber(word, number))
        Fatal(errc::UnknownKey, OutputKeyPlace() + "the switch " + key + " takes 0 or 1" +
                                    (read ? ", not \"" + word + "\"" : std::string()));
    std::string place = OutputKeyPlace();
    place.resize(place.size() - 2); // without its ": "
    CheckValueWithCode(log_, errc::UnknownKey, place,
                       ValueRangeOf("[output_interval]", std::string("key ") + key), number);
    target = number == 1;
}

void defaultini::ReadOutputDirectory(const char* key, bool hasValue, const std::string& value,
                                     std::string& target)
{
    std::string directory;
    if (!hasValue || !FirstWord(value, directory))
        ReportControlFileError(std::string(key) + " = <directory> in [output_interval]", "");
    // A value ends at the first blank: a path with a blank in it would be cut.
    std::size_t p = 0;
    NextWord(value, p);
    const std::string rest = NextWord(value, p);
    if (!rest.empty())
        Fatal(errc::UnknownKey, OutputKeyPlace() + key + " = " + directory + " is followed by \"" +
                                    rest + "\": a directory name holds no blank");
    // The directory is put before file names as it is: without its "/" at the end the
    // names would begin with the directory's name instead of lying in it.
    if (directory.back() != '/')
        Fatal(errc::UnknownKey, OutputKeyPlace() + key + " = " + directory +
                                    ": a directory ends with \"/\" (" + directory + "/)");
    target = directory;
}

void defaultini::ReadTimestepKey(const std::string& line, bool hasValue, const std::string& value)
{
    if (!hasValue || !ScanInt(value, timestepKey_))
        ReportControlFileError("timestep = <minutes> in [output_interval]", "");
    if (timestepKey_ <= 0)
        Fatal(errc::TimeStepInvalid, "error in control file " + controlFileName_ +
                                         " in [output_interval]: \"" + line + "\": the time step " +
                                         std::to_string(timestepKey_) + " minutes is not above 0");
    timeStepMinutes_ = timestepKey_;
}

void defaultini::ReadModelTime()
{
    FindSection(kModelTime, true);
    start_ = ModelDate();
    end_ = ModelDate();
    for (long& place : modelTimePlaces_)
        place = -1;
    if (timestepKey_ != 0)
        ReadModelTimeKeys();
    else
    {
        // Positional form: start hour, day, month, year, end hour, day, month, year. The place
        // of each value is kept for the date checks below.
        std::int64_t* const parts[8] = {&start_.hour, &start_.day, &start_.month, &start_.year,
                                        &end_.hour,   &end_.day,   &end_.month,   &end_.year};
        static const int kSlots[8] = {1, 2, 3, 4, 6, 7, 8, 9};
        static const char* const kWhat[8] = {
            "starting hour in ", "starting day in ", "starting month in ", "starting year in ",
            "end hour in ",      "and day in ",      "end month in ",      "end year in "};
        for (int k = 0; k < 8; ++k)
        {
            ReadControlValue(controlFile_, "%ld", parts[k], kWhat[k], lineBuffer_);
            const long after = std::ftell(controlFile_);
            modelTimePlaces_[kSlots[k]] = after > 0 ? after - 1 : 0;
        }
    }
    CompleteModelTime();
}

void defaultini::ReadModelTimeKeys()
{
    static const char* const kKeys[10] = {"startminute", "starthour", "startday", "startmonth",
                                          "startyear",   "endminute", "endhour",  "endday",
                                          "endmonth",    "endyear"};
    std::int64_t* const parts[10] = {&start_.minute, &start_.hour, &start_.day, &start_.month,
                                     &start_.year,   &end_.minute, &end_.hour,  &end_.day,
                                     &end_.month,    &end_.year};
    bool found[10] = {};
    end_ = ModelDate();
    std::string line;
    bool tooLong = false;
    bool lineEnd = false;
    while (ReadControlLine(controlFile_, line, kMaxSourceLine, tooLong, lineEnd) && lineEnd)
    {
        if (tooLong)
            ReportControlFileError(std::string(kModelTime) + ": a line longer than " +
                                       std::to_string(kMaxSourceLine) + " characters",
                                   "");
        const std::size_t first = line.find_first_not_of(" \t\r\n");
        if (first == std::string::npos)
        {
            FailOnKeyLineAfterEnd(kModelTime);
            break; // an empty line ends the key lines
        }
        if (line[first] == '[')
            break; // the next section
        if (line[first] == '#')
            continue; // a comment line
        std::string value;
        const long after = std::ftell(controlFile_);
        bool known = false;
        for (int k = 0; k < 10; ++k)
            if (line.find(kKeys[k]) != std::string::npos)
            {
                known = true;
                if (!TextAfterEquals(line, value) || !ScanLong(value, *parts[k]))
                    continue;
                found[k] = true;
                // Slots: start minute, hour, day, month, year, then the same of the end.
                modelTimePlaces_[k] = after > 0 ? after - 1 : 0;
            }
        // A misspelt key would be skipped without a word.
        if (!known)
        {
            const ControlFileScanner::Place at =
                ControlFileScanner::PlaceOf(controlFile_, std::ftell(controlFile_) - 1);
            Fatal(errc::UnknownKey,
                  "error in control file " + controlFileName_ + ", " + kModelTime + ", line " +
                      std::to_string(at.line) + " \"" + at.text +
                      "\": no key of the section (its keys: startminute, starthour, startday, "
                      "startmonth, startyear, endminute, endhour, endday, endmonth, endyear; the "
                      "key lines end at the first empty line)");
        }
    }
    for (bool f : found)
    {
        if (f)
            continue;
        if (log_)
        {
            *log_ << "ERROR: one or more values of start and end time couldn't be read in section ["
                  << kModelTime << "]\n"
                  << "when using the optional parameter timestep in section [output_interval], "
                     "the start and end date/time must be provided in the new format of key = "
                     "value pairs like this:\n"
                  << kModelTime << "\n";
            for (const char* k : kKeys)
                *log_ << k << " = $" << k << "\n";
            *log_ << "\n(or, of course, by using the actual values without using variables)"
                  << kEndEntry;
        }
        throw errc::ModelTimeKeys;
    }
}

void defaultini::CompleteModelTime()
{
    // Each value in its range of the table of value ranges (lines 1 to 8 of the positional
    // form, the same values of the key form), with the section's own code.
    const ModelDate* parts[2] = {&start_, &end_};
    for (int which = 0; which < 2; ++which)
    {
        const std::int64_t values[4] = {parts[which]->hour, parts[which]->day, parts[which]->month,
                                        parts[which]->year};
        for (int k = 0; k < 4; ++k)
        {
            const ValueRange& entry =
                ValueRangeOf(kModelTime, "line " + std::to_string(4 * which + k + 1));
            const double v = static_cast<double>(values[k]);
            if (!entry.range.Holds(v))
                FailModelTime(which * 5 + k + 1, std::string(entry.range.name) + " = " +
                                                     std::to_string(values[k]) +
                                                     " is outside its range " + entry.range.Text());
        }
    }
    for (ModelDate* d : {&start_, &end_})
        d->year = calendar::FullYear(d->year);
    // Every value must be part of a date: a month 13 or 29 February 2001 would otherwise run
    // on a date the data do not hold (or another one). Slots 0..4 start, 5..9 end, each minute,
    // hour, day, month, year.
    const ModelDate* dates[2] = {&start_, &end_};
    for (int which = 0; which < 2; ++which)
    {
        const ModelDate& d = *dates[which];
        const char* const name = which == 0 ? "start" : "end";
        const int slot = which * 5;
        if (d.month < 1 || d.month > 12)
            FailModelTime(slot + 3, std::string("the ") + name + " month " +
                                        std::to_string(d.month) + " is no month (1 to 12)");
        const int days = calendar::DaysInMonth(d.year, d.month);
        if (d.day < 1 || d.day > days)
            FailModelTime(slot + 2, std::string("the ") + name + " day " + std::to_string(d.day) +
                                        " is no day of " + std::to_string(d.month) + "/" +
                                        std::to_string(d.year) + " (1 to " + std::to_string(days) +
                                        ")");
        if (d.hour < 0 || d.hour > 24)
            FailModelTime(slot + 1, std::string("the ") + name + " hour " + std::to_string(d.hour) +
                                        " is no hour (0 to 24)");
        if (d.minute < 0 || d.minute > 59)
            FailModelTime(slot, std::string("the ") + name + " minute " + std::to_string(d.minute) +
                                    " is no minute (0 to 59)");
    }
    if (calendar::MinutesSinceEpoch(end_) < calendar::MinutesSinceEpoch(start_))
        FailModelTime(9, "the end " + calendar::DottedDateText(end_) + " lies before the start " +
                             calendar::DottedDateText(start_));
    // The month table's February follows the end year.
    monthDays_[2] = calendar::DaysInMonth(end_.year, 2);
}

void defaultini::FailModelTime(int slot, const std::string& what)
{
    std::string where = std::string("in ") + kModelTime;
    const long place = slot >= 0 && slot < 10 ? modelTimePlaces_[slot] : -1;
    if (place >= 0 && controlFile_)
    {
        const ControlFileScanner::Place p = ControlFileScanner::PlaceOf(controlFile_, place);
        where += ", line " + std::to_string(p.line) + " \"" + p.text + "\"";
    }
    Fatal(errc::ModelTimeInvalid,
          "error in control file " + controlFileName_ + " " + where + ": " + what);
}

int defaultini::ReadSubsteps()
{
    // Opens the copy for itself; a control file the caller holds open is kept.
    std::FILE* held = controlFile_;
    controlFile_ = std::fopen(controlFileName_.c_str(), "rt");
    if (!controlFile_)
    {
        controlFile_ = held;
        Fatal(errc::ControlFileOpen, "Error opening " + controlFileName_);
    }
    int count = 1;
    long line = 0; // the counter's line in the file, 0 without the section
    try
    {
        if (FindSection("[soil_surface_groundwater_substeps]", false))
        {
            ReadInt(count, "sub step counter from [soil_surface_groundwater_substeps] not found");
            line = ControlFileScanner::PlaceOf(controlFile_, std::ftell(controlFile_) - 1).line;
        }
    }
    catch (...)
    {
        std::fclose(controlFile_);
        controlFile_ = held;
        throw;
    }
    const int closed = std::fclose(controlFile_);
    controlFile_ = held;
    if (closed != 0)
        Fatal(errc::ControlFileClose, "error closing " + controlFileName_);
    // No sub-step would run the soil, surface routing and groundwater models: their water would
    // stand still while the rest of the model goes on. The range is the table's; the code the
    // one this check has always had.
    const ValueRange& entry = ValueRangeOf("[soil_surface_groundwater_substeps]", "line 1");
    if (!entry.range.Holds(count))
        Fatal(errc::ControlFileEntry,
              "error in control file, " + internName_ + ", line " + std::to_string(line) +
                  ", [soil_surface_groundwater_substeps]: " + entry.range.name + " = " +
                  std::to_string(count) + " is outside its range " + entry.range.Text() + " (" +
                  entry.unit + ")");
    subSteps_ = count;
    return count;
}

int defaultini::ReadRadiationCorrection()
{
    FindSection("[radiation_correction]", true);
    ReadInt(radiationCorrection_, "radiation correction switch in [radiation_correction]");
    return 1;
}
