#include "core/gridio/timeseriestable.h"

#include "core/errors.h"
#include "core/grid.h"
#include "core/log/diaglog.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

namespace
{
// The data end when fewer than this many bytes remain after a record.
constexpr std::int64_t kEndSlack = 10;
// Reads from the file are at least and at most this large (a long line grows the buffer).
constexpr std::size_t kMinChunk = 4096;
constexpr std::size_t kMaxChunk = 1 << 16;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

bool IsDigit(int c)
{
    return c >= '0' && c <= '9';
}

// Sequential reader of a file from a start offset through one growing buffer: a few large
// reads, lines handed out as pointer ranges into the buffer.
class LineReader
{
  public:
    LineReader(std::FILE* file, std::int64_t start, std::size_t chunk)
        : file_(file), base_(start), chunk_(chunk)
    {
    }

    // The next line without its line break; false when the file has no more bytes.
    bool NextLine(const char*& begin, const char*& end)
    {
        for (;;)
        {
            const char* data = buffer_.data();
            const void* nl =
                tail_ > head_ ? std::memchr(data + head_, '\n', tail_ - head_) : nullptr;
            if (nl)
            {
                begin = data + head_;
                end = static_cast<const char*>(nl);
                head_ = static_cast<std::size_t>(end - data) + 1;
                return true;
            }
            if (eof_ || !Fill())
            {
                if (head_ == tail_)
                    return false;
                begin = buffer_.data() + head_;
                end = buffer_.data() + tail_;
                head_ = tail_;
                return true;
            }
        }
    }

    // The next byte without consuming it, or EOF.
    int Peek()
    {
        if (head_ == tail_ && (eof_ || !Fill()))
            return EOF;
        return static_cast<unsigned char>(buffer_[head_]);
    }

    // Offset in the file of the next byte not handed out.
    std::int64_t Position() const { return base_ + static_cast<std::int64_t>(head_); }

  private:
    bool Fill()
    {
        if (head_ > 0)
        {
            std::memmove(buffer_.data(), buffer_.data() + head_, tail_ - head_);
            tail_ -= head_;
            base_ += static_cast<std::int64_t>(head_);
            head_ = 0;
        }
        if (buffer_.size() < tail_ + chunk_)
            buffer_.resize(tail_ + chunk_);
        const std::size_t got = std::fread(buffer_.data() + tail_, 1, chunk_, file_);
        tail_ += got;
        if (got < chunk_)
            eof_ = true;
        return got > 0;
    }

    std::FILE* file_;
    std::vector<char> buffer_;
    std::size_t head_ = 0; // first byte not handed out
    std::size_t tail_ = 0; // end of the bytes read
    std::int64_t base_;    // file offset of buffer_[0]
    std::size_t chunk_;
    bool eof_ = false;
};

const char* SkipBlanks(const char* p, const char* end)
{
    while (p < end && IsBlank(*p))
        ++p;
    return p;
}

// An integer as a stream extraction reads it: optional sign, digits.
bool ParseInteger(const char*& p, const char* end, std::int64_t& value)
{
    const char* q = SkipBlanks(p, end);
    if (q < end && *q == '+' && q + 1 < end && IsDigit(q[1]))
        ++q;
    const std::from_chars_result r = std::from_chars(q, end, value);
    if (r.ec != std::errc())
        return false;
    p = r.ptr;
    return true;
}

// A decimal number (sign, digits, point, exponent); "inf" and "nan" are not numbers here.
bool ParseNumber(const char*& p, const char* end, double& value)
{
    const char* q = SkipBlanks(p, end);
    if (q < end && *q == '+')
        ++q;
    const char* d = q < end && *q == '-' ? q + 1 : q;
    if (d >= end || !(IsDigit(*d) || *d == '.'))
        return false;
    const std::from_chars_result r = std::from_chars(q, end, value);
    if (r.ec != std::errc())
        return false;
    p = r.ptr;
    return true;
}

// Reads the date columns of a record line into date[0..4] (year, month, day, hour, minute).
bool ParseDate(const char*& p, const char* end, bool minuteColumn, std::int64_t date[5])
{
    date[4] = 0;
    const int count = minuteColumn ? 5 : 4;
    for (int i = 0; i < count; ++i)
        if (!ParseInteger(p, end, date[i]))
            return false;
    return true;
}

// The items of one record, read across line breaks: a record may be wrapped over several lines,
// but the line that holds its last value holds nothing else.
class RecordCursor
{
  public:
    RecordCursor(LineReader& reader, const char* begin, const char* end, std::int64_t& line)
        : reader_(reader), p_(begin), end_(end), line_(line)
    {
    }

    // Parses the next item with parse(p, end, value), moving on to the following lines while the
    // current one holds only blanks; false at a bad item or at the end of the file.
    template <class T, class Parse> bool Item(T& value, Parse parse)
    {
        for (p_ = SkipBlanks(p_, end_); p_ == end_; p_ = SkipBlanks(p_, end_))
        {
            if (!reader_.NextLine(p_, end_))
                return false;
            ++line_;
        }
        return parse(p_, end_, value);
    }
    // True when the rest of the current line is blank.
    bool LineDone() const { return SkipBlanks(p_, end_) == end_; }

  private:
    LineReader& reader_;
    const char* p_;
    const char* end_;
    std::int64_t& line_; // number of the current line
};

// Reads one record from the line begin..end on: the date columns into date[0..4] (year, month,
// day, hour, minute; minute 0 without its column), then columns values.
bool ParseRecord(RecordCursor& cursor, bool minuteColumn, std::int64_t date[5], double* values,
                 std::size_t columns)
{
    date[4] = 0;
    const int dateColumns = minuteColumn ? 5 : 4;
    for (int i = 0; i < dateColumns; ++i)
        if (!cursor.Item(date[i], ParseInteger))
            return false;
    if (date[0] < std::numeric_limits<std::int32_t>::min() ||
        date[0] > std::numeric_limits<std::int32_t>::max())
        return false;
    for (int k = 1; k < 5; ++k)
        if (date[k] < std::numeric_limits<std::int16_t>::min() ||
            date[k] > std::numeric_limits<std::int16_t>::max())
            return false;
    for (std::size_t k = 0; k < columns; ++k)
        if (!cursor.Item(values[k], ParseNumber))
            return false;
    // Anything after the last value on its line is a malformed record, never the start of the
    // next one.
    return cursor.LineDone();
}

// Strips the leading run of the label letters Y, M, D, H and then the leading blanks and tabs.
void StripLabel(std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && std::strchr("YMDH", text[i]) && text[i] != '\0')
        ++i;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    text.erase(0, i);
}
// Reads the header lines: lines as long as the next line does not begin with a digit. The line
// holding the labels YY, MM, DD and HH tells whether a minute column follows them. Returns the
// number of header lines (the last one kept in headerText), or -1 with the reason in error.
int ReadHeader(LineReader& reader, const std::string& fileName, std::string& headerText,
               bool& minuteColumn, std::string& error)
{
    int headerLines = 0;
    minuteColumn = false;
    if (IsDigit(reader.Peek()))
        return 0;
    for (;;)
    {
        const char* begin;
        const char* end;
        if (!reader.NextLine(begin, end))
        {
            error = "time-series table " + fileName + " ends in its header (line " +
                    std::to_string(headerLines + 1) + ")";
            return -1;
        }
        ++headerLines;
        if (static_cast<std::size_t>(end - begin) > TimeSeriesTable::kMaxHeaderLine)
        {
            error = "header line " + std::to_string(headerLines) + " of time-series table " +
                    fileName + " is longer than " +
                    std::to_string(TimeSeriesTable::kMaxHeaderLine) + " characters";
            return -1;
        }
        headerText.assign(begin, end);
        const std::string& h = headerText;
        if (h.find("YY") != std::string::npos && h.find("MM") != std::string::npos &&
            h.find("DD") != std::string::npos && h.find("HH") != std::string::npos)
        {
            std::string rest = h;
            for (int k = 0; k < 4; ++k)
                StripLabel(rest);
            if (rest.compare(0, 2, "mm") == 0 && rest.find_first_of(" \t") == 2)
                minuteColumn = true;
        }
        if (IsDigit(reader.Peek()))
            return headerLines;
    }
}
} // namespace

TimeSeriesTable::TimeSeriesTable(const std::string& fileName, int keptSetting,
                                 std::int64_t bufferBytes, DiagnosticsLog* log)
{
    fileName_ = fileName;
    keptSetting_ = keptSetting;
    bufferBytes_ = bufferBytes;
    log_ = log;
    Open(fileName, keptSetting, bufferBytes, log);
}

void TimeSeriesTable::LogError(const std::string& message) const
{
    if (log_)
        *log_ << "ERROR: " << message << kEndEntry;
}

std::size_t TimeSeriesTable::RecordBytes() const
{
    return dates_.capacity() * sizeof(RecordDate) + values_.capacity() * sizeof(double);
}

int TimeSeriesTable::Open(const std::string& fileName, int keptSetting, std::int64_t bufferBytes,
                          DiagnosticsLog* log)
{
    if (status_ != kNotOpened)
        return 0;
    fileName_ = fileName;
    keptSetting_ = keptSetting;
    bufferBytes_ = bufferBytes;
    log_ = log;

    std::FILE* file = std::fopen(fileName_.c_str(), "rb");
    if (!file)
    {
        status_ = kCannotOpen;
        return kCannotOpen;
    }
    std::setvbuf(file, nullptr, _IONBF, 0); // LineReader does the buffering
    struct Closer
    {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{file};

    LineReader reader(file, 0, kMinChunk);
    std::string error;
    const int headerLines = ReadHeader(reader, fileName_, headerText_, minuteColumn_, error);
    if (headerLines < 0)
    {
        LogError(error);
        status_ = kFormatError;
        return kFormatError;
    }

    // The first record line: its date columns, then as many numbers as it holds.
    dataPosition_ = reader.Position();
    dataLine_ = headerLines + 1;
    const char* begin;
    const char* end;
    std::int64_t date[5];
    if (!reader.NextLine(begin, end) || !ParseDate(begin, end, minuteColumn_, date))
    {
        const std::string message = "cannot read the first record (line " +
                                    std::to_string(dataLine_) + ") of time-series table " +
                                    fileName_;
        Fail(log_, errc::TimeSeriesFirstRecord, message);
    }
    const std::size_t firstLineBytes = static_cast<std::size_t>(end - begin) + 1;
    valueColumns_ = 0;
    double value;
    while (ParseNumber(begin, end, value))
        ++valueColumns_;

    if (std::fseek(file, 0, SEEK_END) != 0 || (fileEnd_ = std::ftell(file)) < 0)
    {
        const std::string message = "cannot take the size of time-series table " + fileName_;
        Fail(log_, errc::TimeSeriesPosition, message);
    }

    const std::int64_t recordBytes = valueColumns_ * 8 + 16;
    capacity_ = std::max<std::int64_t>(1, bufferBytes_ / recordBytes);
    dates_.assign(static_cast<std::size_t>(capacity_), RecordDate{});
    values_.assign(static_cast<std::size_t>(capacity_ * valueColumns_), 0.0);
    SizeChunk(static_cast<double>(firstLineBytes));
    recordsInBuffer_ = capacity_;
    currentRecord_ = -1;

    status_ = kMoreBlocks;
    ReadBlockFromFile();
    return headerLines;
}

void TimeSeriesTable::SizeChunk(double bytesPerRecord)
{
    // One block's text in one read where it fits, with a little to spare.
    const double blockText = static_cast<double>(capacity_) * bytesPerRecord * 1.125 + 256;
    chunkBytes_ = static_cast<std::size_t>(
        std::clamp(blockText, static_cast<double>(kMinChunk), static_cast<double>(kMaxChunk)));
}

void TimeSeriesTable::ReadBlock()
{
    if (status_ == kMoreBlocks)
        ReadBlockFromFile();
}

std::FILE* TimeSeriesTable::OpenAtDataPosition()
{
    std::FILE* file = std::fopen(fileName_.c_str(), "rb");
    if (!file)
    {
        LogError("time-series table " + fileName_ + " cannot be opened again");
        status_ = kCannotOpen;
    }
    else
    {
        std::setvbuf(file, nullptr, _IONBF, 0); // LineReader does the buffering
        if (std::fseek(file, static_cast<long>(dataPosition_), SEEK_SET) != 0)
        {
            LogError("time-series table " + fileName_ + " cannot be positioned at byte " +
                     std::to_string(dataPosition_));
            status_ = kFormatError;
            std::fclose(file);
            file = nullptr;
        }
    }
    if (!file)
    {
        recordsInBuffer_ = 0;
        currentRecord_ = -1;
    }
    return file;
}

void TimeSeriesTable::ReadBlockFromFile()
{
    if (status_ != kMoreBlocks)
        return;
    std::FILE* file = OpenAtDataPosition();
    if (!file)
        return;
    struct Closer
    {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{file};

    LineReader reader(file, dataPosition_, chunkBytes_);
    std::int64_t count = 0;
    std::int64_t line = dataLine_;
    blockLine_ = dataLine_;
    const std::size_t columns = static_cast<std::size_t>(valueColumns_);
    while (count < capacity_)
    {
        if (fileEnd_ - reader.Position() < kEndSlack)
        {
            status_ = kAllRead;
            break;
        }
        const char* begin;
        const char* end;
        if (!reader.NextLine(begin, end))
        {
            status_ = kAllRead;
            break;
        }
        const char* p = SkipBlanks(begin, end);
        if (p == end)
        {
            ++line; // a blank line
            continue;
        }
        std::int64_t date[5];
        double* values = values_.data() + static_cast<std::size_t>(count) * columns;
        const std::int64_t recordLine = line;
        RecordCursor cursor(reader, p, end, line);
        if (!ParseRecord(cursor, minuteColumn_, date, values, columns))
        {
            LogError("time-series table " + fileName_ + ": line " + std::to_string(recordLine) +
                     " is not a record of " + std::to_string(minuteColumn_ ? 5 : 4) +
                     " date columns and " + std::to_string(valueColumns_) + " values");
            status_ = kFormatError;
            dataPosition_ = reader.Position();
            dataLine_ = line + 1;
            break;
        }
        dates_[static_cast<std::size_t>(count)] = RecordDate{
            static_cast<std::int32_t>(date[0]), static_cast<std::int16_t>(date[1]),
            static_cast<std::int16_t>(date[2]), static_cast<std::int16_t>(date[3]),
            static_cast<std::int16_t>(date[4]), static_cast<std::int32_t>(recordLine - blockLine_)};
        ++count;
        ++line;
    }
    if (status_ != kFormatError)
    {
        if (count > 0)
            SizeChunk(static_cast<double>(reader.Position() - dataPosition_) /
                      static_cast<double>(count));
        dataPosition_ = reader.Position();
        dataLine_ = line;
    }
    recordsInBuffer_ = count;
    currentRecord_ = count > 0 ? 0 : -1;
}

bool TimeSeriesTable::Next()
{
    if (currentRecord_ + 1 < recordsInBuffer_)
    {
        ++currentRecord_;
        return true;
    }
    if (status_ == kMoreBlocks)
    {
        ReadBlockFromFile();
        if (recordsInBuffer_ > 0)
            return true;
    }
    // An error stays visible; only a table read to its end reports that no record is left.
    if (status_ == kAllRead || status_ == kMoreBlocks)
        status_ = kNoRecordLeft;
    return false;
}

void TimeSeriesTable::SetRecord(std::int64_t index)
{
    if (index >= -1 && index < recordsInBuffer_)
        currentRecord_ = index;
}

void TimeSeriesTable::MoveRecord(std::int64_t delta)
{
    SetRecord(currentRecord_ + delta);
}

void TimeSeriesTable::GetDate(int& year, int& month, int& day, int& hour, int& minute) const
{
    if (currentRecord_ < 0 || currentRecord_ >= recordsInBuffer_)
    {
        year = month = day = hour = minute = 0;
        return;
    }
    const RecordDate& d = dates_[static_cast<std::size_t>(currentRecord_)];
    year = d.year;
    month = d.month;
    day = d.day;
    hour = d.hour;
    minute = d.minute;
}

std::int64_t TimeSeriesTable::CurrentLine() const
{
    if (currentRecord_ < 0 || currentRecord_ >= recordsInBuffer_)
        return 0;
    return blockLine_ + dates_[static_cast<std::size_t>(currentRecord_)].lineInBlock;
}

double TimeSeriesTable::GetValue(int column) const
{
    if (column < 0 || column >= valueColumns_ || currentRecord_ < 0 ||
        currentRecord_ >= recordsInBuffer_)
        return kNodata;
    return values_[static_cast<std::size_t>(currentRecord_ * valueColumns_ + column)];
}

void TimeSeriesTable::Clear()
{
    headerText_ = std::string();
    dates_ = std::vector<RecordDate>();
    values_ = std::vector<double>();
    recordsInBuffer_ = 0;
    currentRecord_ = -1;
    capacity_ = 0;
    valueColumns_ = 0;
    minuteColumn_ = false;
    status_ = kNotOpened;
}
