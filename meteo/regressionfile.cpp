/*
 * Walks through a dated parameter file one time step at a time. FindStart detects the text or
 * binary form, scans for the start record and notes two byte offsets: where that record begins,
 * for Rewind, and where the next one begins, for ReadBlock. Advance serves records from block_ and
 * calls ReadBlock when the block is used up; ReadRecord hides the difference between the two
 * forms. FindStart must come first, because it sets the file name, the form and the offsets the
 * other calls rely on.
 */
#include "meteo/regressionfile.h"

#include "core/calendar/calendar.h"
#include "core/errors.h"
#include "core/log/diaglog.h"

#include <cstdio>
#include <cstring>

namespace
{
constexpr int kLine = 2401; // longest text line, with its terminator

// Reads one line into buffer and skips what does not fit; false at the end of the file.
bool ReadLine(std::FILE* file, char* buffer)
{
    if (!std::fgets(buffer, kLine, file))
        return false;
    const std::size_t n = std::strlen(buffer);
    // No newline means the line was longer than the buffer or is the file's last one. Reading on
    // to the newline keeps the tail of a long line from being taken for the next record.
    if (n > 0 && buffer[n - 1] != '\n')
        for (int ch = std::fgetc(file); ch != EOF && ch != '\n'; ch = std::fgetc(file))
        {
        }
    return true;
}

std::int64_t FullYear(std::int64_t year)
{
    // 97 becomes 1997, while 2003 stays as it is.
    return year <= 999 ? year + 1900 : year;
}

bool IsEndMarker(const StationDate& d)
{
    return d.year == 0 && d.month == 0 && d.day == 0;
}
} // namespace

void RegressionFile::Fail(int code, const std::string& message) const
{
    ::Fail(log_, code, message);
}

RegressionFile::ReadResult RegressionFile::ReadRecord(std::FILE* file, Record& r) const
{
    r.date = StationDate{};
    r.values.fill(0);
    if (text_)
    {
        // Blank lines between records are skipped.
        char line[kLine];
        do
        {
            if (!ReadLine(file, line))
                return ReadResult::End;
        } while (line[std::strspn(line, " \t\r\n")] == '\0');
        // A title line leaves these at 0, which looks like an end marker; the test for at least 3
        // items below tells the two apart.
        long y = 0, m = 0, d = 0, h = 0;
        double* v = r.values.data();
        // 15 items are the 4 date fields plus the 11 values, stored from v + 1 because slot 0 is
        // unused.
        const int items = std::sscanf(line, "%ld%ld%ld%ld%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf", &y, &m,
                                      &d, &h, v + 1, v + 2, v + 3, v + 4, v + 5, v + 6, v + 7,
                                      v + 8, v + 9, v + 10, v + 11);
        r.date = StationDate{y, m, d, h, 0};
        if (items == 15)
            return ReadResult::Record;
        // An end marker needs no values; any other line is no record.
        return items >= 3 && IsEndMarker(r.date) ? ReadResult::Record : ReadResult::NoRecord;
    }
    std::int64_t date[4];
    if (std::fread(date, sizeof date, 1, file) != 1)
        return ReadResult::End;
    // 32 bytes of date and 88 bytes of values make up the 120-byte record. A record cut short
    // counts as the end of the data.
    if (std::fread(r.values.data() + 1, sizeof(double), 11, file) != 11)
        return ReadResult::End;
    r.date = StationDate{date[0], date[1], date[2], date[3], 0};
    return ReadResult::Record;
}

void RegressionFile::FindStart(DiagnosticsLog* log, const std::string& inputName,
                               const std::string& fileName, const StationDate& start)
{
    log_ = log;
    inputName_ = inputName;
    fileName_ = fileName;
    if (log_)
        *log_ << "looking for starting date "
              << calendar::DottedDayText({0, 0, start.day, start.month, start.year}) << " for "
              << inputName_ << " in " << fileName_ << kEndEntry;
    // Binary mode serves the text form too, so that ftell and fseek work with plain byte offsets.
    std::FILE* file = std::fopen(fileName_.c_str(), "rb");
    if (!file)
        Fail(errc::MeteoFileOpen, "\nerror opening file " + fileName_);
    char head[5] = {};
    const std::size_t got = std::fread(head, 1, 5, file);
    text_ = got == 5 && head[0] == 'j' && head[1] == 'r' && head[3] == 'm' && head[4] == 'o';
    if (text_)
    {
        char rest[kLine];
        if (!(head[4] == '\n'))
            ReadLine(file, rest);
    }
    else
    {
        std::fseek(file, 0, SEEK_END);
        const long size = std::ftell(file);
        // 240 bytes pass as two records, 250 are refused. An empty file passes here and fails
        // later, when the start date is not found.
        if (size < 0 || size % kRecordBytes != 0)
        {
            std::fclose(file);
            Fail(errc::MeteoFileOpen, "\nerror opening file " + fileName_ +
                                          ": not a whole number of regression records of 120 "
                                          "bytes");
        }
        std::fseek(file, 0, SEEK_SET);
    }
    Record r;
    bool found = false;
    for (;;)
    {
        // Taken before the read, so that a match leaves the offset of the start record itself for
        // Rewind.
        const long position = std::ftell(file);
        const ReadResult read = ReadRecord(file, r);
        if (read == ReadResult::End)
            break;
        if (read == ReadResult::NoRecord)
            continue; // a title or comment line before the start record
        // The file's year is completed before the comparison, so start.year has to be the full
        // year.
        r.date.year = FullYear(r.date.year);
        if (log_ && r.date.day == 1 && (r.date.hour == 0 || r.date.hour > 23))
            *log_ << ".";
        if (r.date.year == start.year && r.date.month == start.month && r.date.day == start.day &&
            r.date.hour == start.hour)
        {
            found = true;
            startPosition_ = position;
            readPosition_ = std::ftell(file);
            break;
        }
    }
    if (log_)
        *log_ << kEndEntry;
    if (std::fclose(file) != 0)
        Fail(errc::MeteoFileClose, "error closing " + fileName_);
    if (!found)
        Fail(errc::MeteoStartDateMissing,
             "\nEOF reached: " + fileName_ + ", date " +
                 calendar::DottedHourText({0, start.hour, start.day, start.month, start.year},
                                          false, ", ") +
                 " not found!");
    current_ = r;
    current_.date.minute = start.minute;
    startDate_ = current_.date;
    capacity_ = fullCapacity_;
    // An index past the block makes the first Advance call ReadBlock, which continues with the
    // record after the start.
    blockIndex_ = capacity_ + 1;
}

void RegressionFile::ReadBlock()
{
    std::FILE* file = std::fopen(fileName_.c_str(), "rb");
    if (!file)
    {
        if (text_)
            Fail(errc::MeteoFileOpen, "\nerror opening file " + fileName_);
        Fail(errc::MeteoFileOpen, "error opening regression file " + fileName_ + " in binary mode");
    }
    std::fseek(file, static_cast<long>(readPosition_), SEEK_SET);
    block_.resize(static_cast<std::size_t>(capacity_) + 1);
    unreadableLine_ = false;
    std::int64_t index = 0;
    while (index < capacity_)
    {
        ++index;
        Record& r = block_[static_cast<std::size_t>(index)];
        const ReadResult got = ReadRecord(file, r);
        if (got != ReadResult::Record)
        {
            r.date = StationDate{}; // the end marker
            unreadableLine_ = got == ReadResult::NoRecord;
            // The marker takes a slot of its own and the block shrinks to it: with three records
            // left, capacity_ becomes 4 and the fourth Advance meets the marker. Rewind restores
            // the full capacity.
            capacity_ = index;
            break;
        }
    }
    readPosition_ = std::ftell(file);
    blockIndex_ = capacity_ > 0 ? 1 : 0;
    if (std::fclose(file) != 0)
        Fail(errc::MeteoFileClose, "error closing " + fileName_);
}

void RegressionFile::Advance(std::int64_t endIndex, std::int64_t endMinute, bool endsInput,
                             bool& atEnd)
{
    // The end minute replaces the record's own, so that minutes do not decide the comparison with
    // endIndex.
    const StationDate now{current_.date.year, current_.date.month, current_.date.day,
                          current_.date.hour, endMinute};
    if (endsInput && now.Index() >= endIndex)
    {
        atEnd = true;
        return;
    }
    if (atEnd)
        return;
    if (blockIndex_ > capacity_)
        ReadBlock();
    // The data end before the model's end date (method 2), or before the station file's
    // (method 3, whose end stops the advance before this): the run cannot go on, and must not
    // end as if it had reached its end.
    if (blockIndex_ < 1 || IsEndMarker(block_[static_cast<std::size_t>(blockIndex_)].date))
        Fail(errc::MeteoInputEnded,
             "the input " + inputName_ + " ends before the model's end date: " + fileName_ +
                 (unreadableLine_ ? " holds a line that is no record after "
                                  : " has no record after ") +
                 calendar::DottedDayText(
                     {0, 0, current_.date.day, current_.date.month, current_.date.year}) +
                 ", hour " + std::to_string(current_.date.hour));
    current_ = block_[static_cast<std::size_t>(blockIndex_)];
    current_.date.minute = 0;
    // The year is completed only here, after the marker test, since 1900 in place of 0 would hide
    // an end marker.
    current_.date.year = FullYear(current_.date.year);
    ++blockIndex_;
}

void RegressionFile::Rewind()
{
    // The start record's date becomes current again, so that the end test of the next advance
    // passes (an input rewound at the model's end date would otherwise stay at its end).
    current_.date = startDate_;
    // The values stay those of the last record until the next Advance. The atEnd flag belongs to
    // the caller, who must clear it, or Advance returns without loading anything.
    readPosition_ = startPosition_;
    capacity_ = fullCapacity_;
    blockIndex_ = capacity_ + 1;
}

interp::Regression RegressionFile::AsRegression() const
{
    const std::array<double, 12>& v = current_.values;
    interp::Regression g;
    g.a[1] = v[1];
    g.b[1] = v[2];
    g.lower = v[3];
    g.a[2] = v[4];
    g.b[2] = v[5];
    g.upper = v[6];
    g.a[3] = v[7];
    g.b[3] = v[8];
    g.trendIntercept = v[9];
    g.trendX = v[10];
    g.trendY = v[11];
    return g;
}
