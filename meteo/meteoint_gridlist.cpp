// The grid list of interpolation method 9: a station-file header (lines 1 to 5; the first
// station column gives the cell size and the x and y of the origin of the listed grids, 9999
// meaning not set), then one row per step: year, month, day, hour, the minute when the header
// has "mm", the additional columns (skipped) and one grid file name; "-9999" repeats the last
// grid. The list file stays open from one step to the next.

#include "meteo/meteoint.h"

#include "core/calendar/calendar.h"
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/process/interrupt.h"

#include <cstdio>
#include <cstring>
#include <sstream>

namespace
{
constexpr int kLine = 2401; // longest row, with its terminator

// Reads one row and skips what does not fit; false at the end of the file.
bool ReadRow(std::FILE* file, std::string& row)
{
    char buffer[kLine];
    if (!std::fgets(buffer, kLine, file))
        return false;
    row = buffer;
    if (!row.empty() && row.back() != '\n')
        for (int ch = std::fgetc(file); ch != EOF && ch != '\n'; ch = std::fgetc(file))
        {
        }
    return true;
}

// Parses a row into its date and grid name; false when the date cannot be read.
bool ParseRow(const std::string& row, bool minuteColumn, int additionalColumns, StationDate& d,
              std::string& name)
{
    std::istringstream in(row);
    d = StationDate{};
    if (!(in >> d.year >> d.month >> d.day >> d.hour))
        return false;
    if (minuteColumn && !(in >> d.minute))
        return false;
    if (d.year <= 99)
        d.year += 1900;
    std::string word;
    for (int i = 0; i < additionalColumns; ++i)
        in >> word;
    name.clear();
    in >> name;
    return true;
}
} // namespace

void meteointerpol::OpenGridList()
{
    AnalyzeStationFile(0);
    const StationTable& t = stations_[0];
    SetSourceGeometry(nullptr, t.X()[1], t.Y()[1], t.Altitude()[1]);
    SeekStartDate();
    CheckGridListRecords();
}

void meteointerpol::CheckGridListRecords()
{
    // The model's step (the list's own interval when the model has none); a list whose interval
    // at the start differs from it is reported by the driver as such.
    const std::int64_t step =
        timeStepMinutesModel_ > 0 ? timeStepMinutesModel_ : recordIntervalMinutes_;
    if (recordIntervalMinutes_ > 0 && recordIntervalMinutes_ != step)
        return;
    const std::string& file = s_.stationFileNames[0];
    std::FILE* list = std::fopen(file.c_str(), "rb");
    if (!list)
        Fail(log_, errc::MeteoFileOpen, "\nerror opening file " + file);
    // The line of the start row, for the messages.
    std::string row;
    long line = 0;
    while (std::ftell(list) < listStartPosition_ && ReadRow(list, row))
        ++line;
    const bool minute = stations_[0].HasMinuteColumn();
    const int columns = s_.additionalColumns[0];
    const std::int64_t first = StationTable::MinuteOf(listDate_);
    bool dayEndAs24 = listDate_.hour == 24;
    StationDate last = listDate_;
    long lastLine = line + 1;
    std::string failure;
    int code = 0;
    for (std::int64_t k = 0;; ++k)
    {
        // Blank rows between records are skipped, as the run skips them.
        bool read = ReadRow(list, row);
        ++line;
        while (read && row.find_first_not_of(" \t\r\n") == std::string::npos)
        {
            read = ReadRow(list, row);
            ++line;
        }
        StationDate d;
        std::string name;
        if (!read || !ParseRow(row, minute, columns, d, name) ||
            (d.year == 1900 && d.month == 0 && d.day == 0))
        {
            code = errc::MeteoInputEnded;
            failure = "the input " + name_ + " ends before the model's end: the grid list " + file +
                      " ends with the record of " + StationTable::DateText(last) + " (line " +
                      std::to_string(lastLine) + "), the model ends on " +
                      StationTable::DateText(
                          StationDate{end_.year, end_.month, end_.day, end_.hour, end_.minute}) +
                      " (the run needs a record for every step)";
            break;
        }
        dayEndAs24 = dayEndAs24 || d.hour == 24;
        const std::int64_t expected = first + k * step;
        if (StationTable::MinuteOf(d) != expected)
        {
            code = errc::MeteoDateMismatch;
            failure = "the input " + name_ + ": the grid list " + file + ", line " +
                      std::to_string(line) + ", holds the record of " + StationTable::DateText(d) +
                      " where the model's step of " +
                      StationTable::MinuteText(expected, dayEndAs24) +
                      " belongs (a record missing, repeated or shifted, a clock change: every "
                      "step of " +
                      std::to_string(step) + " minutes needs the record of its own date)";
            break;
        }
        last = d;
        lastLine = line;
        if (d.Index() >= endIndex_)
            break;
    }
    if (std::fclose(list) != 0)
        Fail(log_, errc::MeteoFileClose, "error closing " + file);
    if (code != 0)
        Fail(log_, code, failure);
}

void meteointerpol::SeekStartDate()
{
    const std::string& file = s_.stationFileNames[0];
    const StationDate start{start_.year, start_.month, start_.day, start_.hour, start_.minute};
    if (log_)
        *log_ << "looking for starting date "
              << calendar::DottedDayText({0, 0, start.day, start.month, start.year}) << " for "
              << name_ << " in " << file << kEndEntry;
    std::FILE* list = std::fopen(file.c_str(), "rb");
    if (!list)
        Fail(log_, errc::MeteoFileOpen, "\nerror opening file " + file);
    std::string row;
    bool found = false;
    bool header = true;
    for (int i = 0; i < 5 && header; ++i)
        header = ReadRow(list, row);
    const bool minute = stations_[0].HasMinuteColumn();
    const int columns = s_.additionalColumns[0];
    StationDate before;
    bool hasBefore = false;
    recordIntervalMinutes_ = 0;
    for (long position = std::ftell(list); header && ReadRow(list, row);
         position = std::ftell(list))
    {
        StationDate d;
        std::string name;
        if (!ParseRow(row, minute, columns, d, name))
            continue;
        if (found)
        {
            // The row after the start row gives the record interval.
            if (!(d.year == 1900 && d.month == 0 && d.day == 0))
                recordIntervalMinutes_ =
                    StationTable::MinuteOf(d) - StationTable::MinuteOf(listDate_);
            break;
        }
        // One progress mark per month, also for lists stamped with hour 24.
        if (log_ && d.day == 1 && ((d.hour == 0 && d.minute == 0) || d.hour > 23))
            *log_ << ".";
        if (d == start)
        {
            found = true;
            gridFileName_ = name;
            listDate_ = d;
            listStartPosition_ = position;
            listReadPosition_ = std::ftell(list);
            if (hasBefore)
                recordIntervalMinutes_ = StationTable::MinuteOf(d) - StationTable::MinuteOf(before);
            continue;
        }
        before = d;
        hasBefore = true;
    }
    if (log_)
        *log_ << kEndEntry;
    if (std::fclose(list) != 0)
        Fail(log_, errc::MeteoFileClose, "error closing " + file);
    if (!found)
        Fail(log_, errc::MeteoStartDateMissing,
             "\nfile " + file + " does not contain the date " +
                 calendar::DottedDayText({0, 0, start.day, start.month, start.year}) + ", hour " +
                 std::to_string(start.hour) + "(feof)!");
    current_ =
        ModelDate{listDate_.minute, listDate_.hour, listDate_.day, listDate_.month, listDate_.year};
}

void meteointerpol::CloseGridList()
{
    if (listFile_)
    {
        std::fclose(listFile_);
        listFile_ = nullptr;
    }
}

void meteointerpol::AdvanceGridList()
{
    if (listDate_.Index() >= endIndex_)
    {
        atEnd_ = true;
        CloseGridList();
        return;
    }
    if (atEnd_)
        return;
    const std::string& file = s_.stationFileNames[0];
    if (!listFile_)
    {
        listFile_ = std::fopen(file.c_str(), "rb");
        if (!listFile_)
            Fail(log_, errc::MeteoFileOpen, "\nerror opening file " + file);
        std::fseek(listFile_, listReadPosition_, SEEK_SET);
    }
    std::string row, name;
    StationDate d;
    // Blank rows between records are skipped.
    bool read = ReadRow(listFile_, row);
    while (read && row.find_first_not_of(" \t\r\n") == std::string::npos)
        read = ReadRow(listFile_, row);
    if (!read || !ParseRow(row, stations_[0].HasMinuteColumn(), s_.additionalColumns[0], d, name))
    {
        // The list ends before the model's end: the run cannot go on, and must not end as if
        // it had reached its end.
        CloseGridList();
        Fail(log_, errc::MeteoInputEnded,
             "the input " + name_ + " ends before the model's end date: " + file +
                 " has no record after " +
                 calendar::DottedDayText({0, 0, listDate_.day, listDate_.month, listDate_.year}) +
                 ", hour " + std::to_string(listDate_.hour));
    }
    listReadPosition_ = std::ftell(listFile_);
    listDate_ = d;
    gridFileName_ = name;
}

void meteointerpol::ReadStepGrid()
{
    DisarmInterruptHandler();
    if (gridFileName_ != "-9999")
        lastGridFileName_ = gridFileName_;
    else if (lastGridFileName_.empty())
    {
        ArmInterruptHandler();
        Fail(log_, errc::MeteoGridListEmpty,
             "interpolation method 9 (read from grid) no valid grid name was found (-9999 as "
             "input) and no last valid grid name present (i.e., simulation starts, when input "
             "list file contains -9999 only)");
    }
    // Holes of the zone grid are filled from their neighbours; a hole too big to fill ends the
    // run with code 25 naming the file (never 0 as data). The first process keeps all rows.
    try
    {
        ReadGrid(lastGridFileName_, resultGrid_,
                 GridReadOptions{
                     .fillCode = 1, .allocate = false, .strict = true, .wholeOnFirst = true});
    }
    catch (...)
    {
        ArmInterruptHandler();
        throw;
    }
    ArmInterruptHandler();
}
