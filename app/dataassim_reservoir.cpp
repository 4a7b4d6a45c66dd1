// data_assimilation_reservoir_entity: a reservoir rule, setting the level of a reservoir of the
// channel routing at listed times (and, for a lake, its volume and the ponding water of its
// cells); and FixedColumnList, the list file of the second ("bafu") form.

#include "app/dataassim.h"

#include "app/dataassim_physics.h"
#include "app/specialout_parse.h"
#include "core/calendar/calendar.h"
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "routing/reservoirs/reservoir.h"

#include <cctype>
#include <cstdlib>

namespace
{
const char* const kHead =
    "\n---------------------- error in data assimilation model ------------------- \n";
const char* const kLine =
    "\n-----------------------------------------------------------------------\n";

// A required item of a reservoir rule: missing, the rule cannot be built (1299).
template <class T>
void Required(DiagnosticsLog* log, const std::string& text, const char* key, T& value)
{
    if (!ParseKeyValue(text, key, value))
        Fail(log, errc::AssimilationEntity,
             std::string("data assimilation: a reservoir rule without its item \"") + key + "\"");
}

// Decimal digits of line from column first on (leading blanks skipped, up to the first other
// character), at most `width` characters; false when there is no digit.
bool FieldInt(const std::string& line, std::size_t first, std::size_t width, int& value)
{
    // Blanks count against the width, so in two columns " 7" and "7 " both give 7. A start column
    // beyond the line gives no digit and false, with value already set to 0.
    std::size_t at = first;
    const std::size_t end = std::min(line.size(), first + width);
    while (at < end && line[at] == ' ')
        ++at;
    const std::size_t digits = at;
    value = 0;
    while (at < end && std::isdigit(static_cast<unsigned char>(line[at])))
        value = value * 10 + (line[at++] - '0');
    return at > digits;
}

// The number in characters first..first+width-1 of line; false when the line ends before them
// or they hold no number.
bool FieldReal(const std::string& line, std::size_t first, std::size_t width, double& value)
{
    // substr throws when its start lies beyond the end of the line, so short lines must leave
    // here.
    if (line.size() <= first)
        return false;
    const std::string field = line.substr(first, width);
    char* end = nullptr;
    value = std::strtod(field.c_str(), &end);
    // strtod leaves end at the start when it converts nothing. Text behind a number is ignored:
    // "433.20 m" gives 433.2.
    return end != field.c_str();
}
} // namespace

// --- the second list form -------------------------------------------------------------------

void FixedColumnList::Open(DiagnosticsLog* log, const std::string& fileName, int lakeCode,
                           std::int64_t startHour, std::int64_t shiftHours, int skipRows)
{
    log_ = log;
    fileName_ = fileName;
    shiftHours_ = shiftHours;
    skipRows_ = skipRows;
    const std::string who =
        " for reservoir-type data assimilation for reservoir " + std::to_string(lakeCode);
    in_.open(fileName);
    if (!in_)
        Fail(log, errc::AssimilationListOpen,
             kHead + std::string("error opening input list file ") + fileName + who + kLine);
    std::string line;
    // Three heading lines are passed over unread; lineNumber_ counts them so that later messages
    // name the line as an editor shows it.
    for (int k = 0; k < 3; ++k, ++lineNumber_)
        std::getline(in_, line);
    // False comes back only for a faulty line of 35 or more characters; a shorter one already
    // fails inside ReadRecord. A list that ends after its heading counts as read: hasRecord_ stays
    // false and no level is ever due.
    if (!ReadRecord(false))
        Fail(log, errc::AssimilationDateFormat,
             kHead + std::string("error reading datetime format in ") + fileName + who + kLine);
    int month = month_;
    bool dots = false;
    // Records before the start are read one by one, without skipRows_, so the first record used is
    // the first one at or after the start. A dot is logged at each change of month: hourly records
    // from January and a start on 1 April give three.
    while (hasRecord_ && next_ < startHour)
    {
        // A faulty line of full length met here does not stop the set-up: ReadRecord has cleared
        // hasRecord_, so the run starts with a list that has ended.
        if (!ReadRecord(false))
            break;
        if (month_ != month)
        {
            if (log_)
                *log_ << ".";
            dots = true;
            month = month_;
        }
    }
    if (dots && log_)
        *log_ << kEndEntry;
}

// Reads the next line into year_ to hour_, level_ and next_. Whether a record is held is told by
// hasRecord_, not by the result: the end of the list also returns true. False means a faulty line
// during the set-up; in a run such a line ends the list with a warning.
bool FixedColumnList::ReadRecord(bool inRun)
{
    hasRecord_ = false;
    std::string line;
    if (!std::getline(in_, line))
        return true; // the list has ended
    ++lineNumber_;
    // A carriage return left by Windows line ends would count as a character in the length checks
    // below.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // Columns count from 0: year 22-25, month 27-28, day 30-31, hour 33-34. A line must therefore
    // hold at least 35 characters before its date is tried.
    const bool date = line.size() >= 35 && FieldInt(line, 22, 4, year_) &&
                      FieldInt(line, 27, 2, month_) && FieldInt(line, 30, 2, day_) &&
                      FieldInt(line, 33, 2, hour_);
    const bool level = date && FieldReal(line, 39, 10, level_);
    if (!date || !level)
    {
        const std::string text = "data assimilation: line " + std::to_string(lineNumber_) +
                                 " of list file " + fileName_ + " holds no " +
                                 (date ? "level (characters 39-48)" : "date (characters 22-34)");
        if (!inRun && line.size() < 35)
            Fail(log_, errc::AssimilationEntity, text);
        if (log_)
            *log_ << "WARNING: " << text << "; the list ends there" << kEndEntry;
        return inRun;
    }
    hasRecord_ = true;
    next_ = AssimilationHour(year_, month_, day_, hour_, shiftHours_);
    return true;
}

// Gives the level listed for the hour of date and moves on to the next record to use. Minutes do
// not enter the comparison, and a record still ahead stays held for a later call.
bool FixedColumnList::Due(const ModelDate& date, double& level)
{
    if (!hasRecord_)
        return false;
    const std::int64_t now =
        AssimilationHour(date.year, date.month, date.day, date.hour, shiftHours_);
    // Steps may be longer than the spacing of the list, so records left behind are dropped with a
    // warning until one is at or after now. ReadRecord clears hasRecord_ at the end of the list,
    // which also ends this loop.
    while (hasRecord_ && next_ < now)
    {
        if (log_)
            *log_ << "WARNING: data assimilation: list file " << fileName_
                  << ": no step met record "
                  << calendar::DashedHourText({0, hour_, day_, month_, year_})
                  << "; skipped at the step of " << calendar::DashedHourText(date) << kEndEntry;
        ReadRecord(true);
    }
    if (!hasRecord_ || next_ != now)
        return false;
    // The level is copied out first because the ReadRecord below overwrites level_. With skipRows_
    // = 2 and lines A, B, C, D, a match on A passes over B and C and holds D next.
    level = level_;
    std::string skipped;
    for (int k = 0; k < skipRows_ && std::getline(in_, skipped); ++k)
        ++lineNumber_;
    ReadRecord(true);
    return true;
}

// --- the entity -----------------------------------------------------------------------------

data_assimilation_reservoir_entity::data_assimilation_reservoir_entity(
    const data_assimilation& module, DiagnosticsLog* log, const std::string& rule,
    const ModelDate& start, const std::vector<SP_class*>& reservoirs)
    : log_(log)
{
    type_ = "reservoir";
    nodata_ = module.Domain().nodata;
    std::string text = rule;
    std::string group;
    if (!SplitBraceGroups(text, group))
        Fail(log, errc::AssimilationEntity,
             "data assimilation: a reservoir rule without its items in braces");
    // A misspelt optional key would be skipped without a word.
    const std::string unknown = KeyHoldingNone(
        group, {"lake-ID", "AverageWaterTable", "listfilename", "format", "skiprows"});
    if (!unknown.empty())
        Fail(log, errc::UnknownKey,
             "data assimilation: \"" + unknown +
                 "\" is no key of a reservoir rule (its keys: lake-ID, AverageWaterTable, "
                 "listfilename, and in its options format, skiprows)");
    Required(log, group, "lake-ID", lakeCode_);
    // The first reservoir with the code is taken. reservoir_ points at the routing's own object,
    // so Apply changes the state the routing works with.
    for (SP_class* r : reservoirs)
        if (r && r->Code() == lakeCode_)
        {
            reservoir_ = r;
            break;
        }
    if (!reservoir_)
        Fail(log, errc::AssimilationReservoirMissing,
             kHead + std::string("reservoir ") + std::to_string(lakeCode_) +
                 " as defined for data assimilation not found in the actual model "
                 "configuration" +
                 kLine);
    Required(log, group, "AverageWaterTable", averageWaterTable_);
    std::string listFile;
    Required(log, group, "listfilename", listFile);
    const std::size_t options = group.find("options");
    // Options may be left out as a whole, but once given they must hold both format and skiprows.
    if (options != std::string::npos)
    {
        std::string rest = group.substr(options);
        std::string items;
        if (!SplitBraceGroups(rest, items))
            Fail(log, errc::AssimilationEntity,
                 "data assimilation: the options of reservoir rule " + std::to_string(lakeCode_) +
                     " without braces");
        format_ = "talvo";
        Required(log, items, "format", format_);
        // The name only has to contain one of the two words; if it contains both, "bafu" decides
        // below.
        if (format_.find("talvo") == std::string::npos && format_.find("bafu") == std::string::npos)
            Fail(log, errc::AssimilationReservoirMissing,
                 kHead + std::string("for reservoir ") + std::to_string(lakeCode_) + ": format " +
                     format_ + "not defined " + kLine);
        Required(log, items, "skiprows", skipRows_);
    }
    if (!reservoir_->IsLake() && log_)
        *log_ << "WARNING: data assimilation: reservoir " << lakeCode_
              << " is no lake: the listed levels set its level (as a hydraulic connection "
                 "reads it), its volume is kept"
              << kEndEntry;
    const std::int64_t shift = module.ShiftHours();
    const std::int64_t startHour =
        AssimilationHour(start.year, start.month, start.day, start.hour, shift);
    // fixed_ also tells Assimilate which of the two lists to ask. The list is opened last, so a
    // rule with a wrong key, lake or format fails before its file is opened.
    fixed_ = format_.find("bafu") != std::string::npos;
    if (fixed_)
        fixedList_.Open(log, listFile, lakeCode_, startHour, shift, skipRows_);
    else
    {
        list_.SetSkipRows(skipRows_);
        list_.Open(log, listFile, "reservoir " + std::to_string(lakeCode_), startHour, shift);
    }
}

void data_assimilation_reservoir_entity::Assimilate(const ModelDate& date)
{
    double level = 0;
    if (fixed_)
    {
        if (!fixedList_.Due(date, level))
            return;
    }
    else
    {
        const std::string text = list_.Due(date);
        if (text.empty())
            return;
        char* end = nullptr;
        level = std::strtod(text.c_str(), &end);
        // An entry that does not begin with a number leaves the reservoir as it is, without a
        // message.
        if (end == text.c_str())
            return;
    }
    Apply(level);
}

void data_assimilation_reservoir_entity::Apply(double level)
{
    // Written as a negated comparison so that NaN is turned away too. With a nodata of -9999, a
    // listed -9999 leaves the reservoir unchanged for this step.
    if (!(level > nodata_))
        return;
    SP_class& r = *reservoir_;
    if (!r.IsLake())
    {
        // A plain reservoir has no level-volume table: its volume stays.
        r.SetLevel(level);
        return;
    }
    // ApplyLakeVolume is given the new volume while the reservoir still holds its old one;
    // SetVolume follows. The level is set last, to the listed value itself.
    const double volume = r.LevelToVolume(level);
    r.ApplyLakeVolume(volume);
    r.SetVolume(volume);
    r.SetLevel(level);
}
