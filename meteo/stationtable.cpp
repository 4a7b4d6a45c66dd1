#include "meteo/stationtable.h"

#include "core/calendar/calendar.h"
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/log/textutil.h"
#include "core/process/transport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <tuple>
#include <type_traits>

namespace
{
// Bytes of the first read from a file when nothing better is known.
constexpr std::size_t kFirstChunk = 1 << 16;
// Largest read of one block, bytes.
constexpr std::int64_t kMaxBlockRead = std::int64_t{64} << 20;

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsBlankOrTab(char c)
{
    return c == ' ' || c == '\t';
}
} // namespace

// The readers' tools, named so that the table's step functions can take them.
namespace stationtext
{

// Outcome of reading one item from the bytes in memory.
enum class Scan
{
    Ok,     // the item was read
    Short,  // the bytes ran out before the item ended, and the file has more
    End,    // the file ended before the item began
    Bad,    // the item is there but is no number (or a word too long)
    RowEnd, // the row ended before the item
};

// The plain decimal words of most record rows ("-12", "3.25", "0.0"): an optional "-" or "+",
// digits and an optional point followed by digits, read without from_chars. An integer of at
// most 2^53 and a power of ten of at most 10^22 are both exact doubles, so their quotient, one
// correctly rounded division, is the double nearest to the word's value: the number
// ParseWholeNumber gives (the classic fast path of decimal conversion). False, value
// unchanged, for any other word (an exponent, more digits, "1.", ".5", "nan"): ParseWholeNumber
// decides those.
inline bool PlainDecimal(std::string_view word, double& value)
{
    static constexpr double kPowersOfTen[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char* p = word.data();
    const char* const end = p + word.size();
    const bool negative = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+'))
        ++p;
    // The digits before the point, then those after it; a sum of more than 19 digits may have
    // wrapped, and is refused below.
    std::uint64_t m = 0;
    const char* const whole = p;
    for (; p < end && static_cast<unsigned char>(*p - '0') <= 9; ++p)
        m = m * 10 + static_cast<std::uint64_t>(*p - '0');
    const std::ptrdiff_t wholeDigits = p - whole;
    std::ptrdiff_t decimals = 0;
    if (p < end && *p == '.')
    {
        const char* const fraction = ++p;
        for (; p < end && static_cast<unsigned char>(*p - '0') <= 9; ++p)
            m = m * 10 + static_cast<std::uint64_t>(*p - '0');
        decimals = p - fraction;
        if (decimals == 0)
            return false;
    }
    if (p != end || wholeDigits == 0 || wholeDigits + decimals > 19 || decimals > 22 ||
        m > (std::uint64_t{1} << 53))
        return false;
    const double v =
        decimals > 0 ? static_cast<double>(m) / kPowersOfTen[decimals] : static_cast<double>(m);
    value = negative ? -v : v;
    return true;
}

// The same for a whole number of at most 18 digits (a date field).
inline bool PlainDecimal(std::string_view word, std::int64_t& value)
{
    const char* p = word.data();
    const char* const end = p + word.size();
    const bool negative = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+'))
        ++p;
    if (p == end || end - p > 18)
        return false;
    std::int64_t m = 0;
    for (; p < end; ++p)
    {
        const unsigned digit = static_cast<unsigned char>(*p - '0');
        if (digit > 9)
            return false;
        m = m * 10 + digit;
    }
    value = negative ? -m : m;
    return true;
}

// "nan", "inf", "-inf" and the like, which a whole-number read refuses, as the value they name.
bool NonFinite(std::string_view word, double& value)
{
    const std::string text(word);
    char* stop = nullptr;
    const double v = std::strtod(text.c_str(), &stop);
    if (stop != text.c_str() + text.size() || std::isfinite(v))
        return false;
    value = v;
    return true;
}

// The bytes of a file from a given offset, read in large pieces into one buffer. Items are read
// from a cursor into the buffer; an item that runs into the end of the bytes read so far is
// reported Short unless the file has ended, and the caller reads on (More) and tries again.
class FileText
{
  public:
    FileText(std::FILE* file, std::int64_t offset) : file_(file), base_(offset) {}

    // Reads up to bytes more (at least kFirstChunk); bytes before keep (an offset into the
    // buffer) are dropped first. False when the file had no more bytes.
    bool More(std::size_t keep, std::size_t bytes = kFirstChunk)
    {
        if (eof_)
            return false;
        if (keep > 0)
        {
            std::memmove(buffer_.data(), buffer_.data() + keep, tail_ - keep);
            tail_ -= keep;
            base_ += static_cast<std::int64_t>(keep);
        }
        bytes = std::max(bytes, kFirstChunk);
        if (buffer_.size() < tail_ + bytes)
            buffer_.resize(tail_ + bytes);
        const std::size_t got = std::fread(buffer_.data() + tail_, 1, bytes, file_);
        tail_ += got;
        if (got < bytes)
            eof_ = true;
        return got > 0;
    }

    const char* Data() const { return buffer_.data(); }
    std::size_t Size() const { return tail_; }
    bool Ended() const { return eof_; }
    // File offset of buffer position pos.
    std::int64_t Offset(std::size_t pos) const { return base_ + static_cast<std::int64_t>(pos); }

  private:
    std::FILE* file_;
    std::vector<char> buffer_;
    std::size_t tail_ = 0;
    std::int64_t base_;
    bool eof_ = false;
};

// A cursor over the bytes read so far; final: the file has no more bytes.
struct Cursor
{
    const char* p;
    const char* end;
    bool final;

    // Skips white space; End when nothing but white space is left in a file that has ended.
    Scan SkipSpace()
    {
        while (p < end && IsSpace(*p))
            ++p;
        if (p < end)
            return Scan::Ok;
        return final ? Scan::End : Scan::Short;
    }
    // The end of the word at p; Short when it may go on beyond the bytes read.
    Scan WordEnd(const char*& q) const
    {
        q = p;
        while (q < end && !IsSpace(*q))
            ++q;
        return (q == end && !final) ? Scan::Short : Scan::Ok;
    }
    // A word of at most maxLength characters (Bad when longer).
    Scan Word(std::size_t maxLength, std::string* word = nullptr)
    {
        Scan s = SkipSpace();
        if (s != Scan::Ok)
            return s;
        const char* q;
        if ((s = WordEnd(q)) != Scan::Ok)
            return s;
        if (static_cast<std::size_t>(q - p) > maxLength)
            return Scan::Bad;
        if (word)
            word->assign(p, q);
        p = q;
        return Scan::Ok;
    }
    // Skips blanks inside the row: RowEnd at its line end (not consumed), End when the file
    // has ended.
    Scan InRow()
    {
        while (p < end && *p != '\n' && IsSpace(*p))
            ++p;
        if (p < end)
            return *p == '\n' ? Scan::RowEnd : Scan::Ok;
        return final ? Scan::End : Scan::Short;
    }
    // The next word of the row (Bad when longer than maxLength).
    Scan RowWord(std::size_t maxLength)
    {
        const Scan s = InRow();
        return s == Scan::Ok ? Word(maxLength) : s;
    }
    // The next word of the row as a whole number (ParseWholeNumber); word: where it begins.
    // A real that is not finite ("nan", "inf") is taken as such; it is stored as missing.
    template <class T> Scan RowNumber(T& value, const char*& word)
    {
        Scan s = InRow();
        if (s != Scan::Ok)
            return s;
        const char* q;
        if ((s = WordEnd(q)) != Scan::Ok)
            return s;
        word = p;
        const std::string_view text(p, static_cast<std::size_t>(q - p));
        if (!PlainDecimal(text, value) && !ParseWholeNumber(text, value))
        {
            if constexpr (!std::is_floating_point_v<T>)
                return Scan::Bad;
            else if (!NonFinite(text, value))
                return Scan::Bad;
        }
        p = q;
        return Scan::Ok;
    }
    // Skips to just after the next line end (to the end of a file without a last line end).
    Scan RestOfLine()
    {
        const void* nl =
            p < end ? std::memchr(p, '\n', static_cast<std::size_t>(end - p)) : nullptr;
        if (nl)
        {
            p = static_cast<const char*>(nl) + 1;
            return Scan::Ok;
        }
        if (!final)
            return Scan::Short;
        p = end;
        return Scan::Ok;
    }
};

// The columns of a record row: date fields (4, or 5 with a minute column), additional columns
// and one value per station.
struct RowLayout
{
    int dateFields;
    int additional;
    int stations;
};

// Where a record row failed: the column of the row (from 1) and where that item begins.
struct RowFault
{
    enum Kind
    {
        NotNumber,
        LongWord,
        Short, // the row ended before the column
        Long,  // a number follows the last station's value
    };
    Kind kind = NotNumber;
    int column = 0;
    const char* at = nullptr;
};

// One record row at c, blank lines before it skipped: its date as read (minute 0 without a
// minute column) and values[1..stations] as read (not yet stored). The end-of-data row (year,
// month and day 0) is taken without its values (all NaN), and so are the values a last row
// without a line end lacks. Ok: c stands after the row's line end; End: the file ended where a
// row would begin; Short: the bytes ran out (read on and call again); Bad: fault says where.
// Every item of the row lies on the row's line: a short row never takes the next row's items.
Scan ReadRow(Cursor& c, const RowLayout& layout, StationDate& d, double* values, RowFault& fault,
             const char*& rowStart)
{
    Scan s = c.SkipSpace();
    if (s != Scan::Ok)
        return s;
    rowStart = c.p;
    int column = 0;
    const char* at = c.p;
    auto failed = [&](Scan r, RowFault::Kind bad)
    {
        if (r == Scan::Short)
            return r;
        fault.kind = r == Scan::Bad ? bad : RowFault::Short;
        fault.column = column;
        fault.at = r == Scan::Bad ? at : c.p;
        return Scan::Bad;
    };
    std::int64_t* fields[5] = {&d.year, &d.month, &d.day, &d.hour, &d.minute};
    d.minute = 0;
    for (int k = 0; k < layout.dateFields; ++k)
    {
        ++column;
        if ((s = c.RowNumber(*fields[k], at)) != Scan::Ok)
            return failed(s, RowFault::NotNumber);
    }
    std::fill(values + 1, values + layout.stations + 1, std::numeric_limits<double>::quiet_NaN());
    if (d.year == 0 && d.month == 0 && d.day == 0)
        return c.RestOfLine();
    for (int k = 0; k < layout.additional; ++k)
    {
        ++column;
        at = c.p;
        if ((s = c.RowWord(StationTable::kMaxWord)) != Scan::Ok)
            return failed(s, RowFault::LongWord);
    }
    for (int k = 1; k <= layout.stations; ++k)
    {
        ++column;
        s = c.RowNumber(values[k], at);
        if (s == Scan::End)
            break; // the last row lacks values: they are missing
        if (s != Scan::Ok)
            return failed(s, RowFault::NotNumber);
    }
    // A comment may follow the values, a number may not: a value more than there are stations
    // (an additional column the input's section does not name) would shift every value.
    if (s == Scan::Ok && (s = c.InRow()) == Scan::Ok)
    {
        const char* q;
        if ((s = c.WordEnd(q)) != Scan::Ok)
            return s;
        double extra = 0;
        if (ParseWholeNumber(std::string_view(c.p, static_cast<std::size_t>(q - c.p)), extra))
        {
            fault.kind = RowFault::Long;
            fault.column = column + 1;
            fault.at = c.p;
            return Scan::Bad;
        }
    }
    else if (s == Scan::Short)
        return s;
    return c.RestOfLine();
}

// ReadRow at buffer position pos of text, reading on while the bytes run out (Short never comes
// back). Ok: pos stands after the row; otherwise pos is where the row was looked for.
Scan ReadRowAt(FileText& text, std::size_t& pos, const RowLayout& layout, StationDate& d,
               double* values, RowFault& fault, const char*& rowStart)
{
    for (;;)
    {
        Cursor c{text.Data() + pos, text.Data() + text.Size(), text.Ended()};
        const Scan s = ReadRow(c, layout, d, values, fault, rowStart);
        if (s == Scan::Short)
        {
            text.More(pos);
            pos = 0;
            continue;
        }
        if (s == Scan::Ok)
            pos = static_cast<std::size_t>(c.p - text.Data());
        return s;
    }
}
} // namespace stationtext

using namespace stationtext;

namespace
{
calendar::Date CalendarDate(const StationDate& d)
{
    return {d.minute, d.hour, d.day, d.month, d.year};
}

std::string Number(double value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

// The cursor of a table as the first process passes it to the others.
struct SharedCursor
{
    StationDate date;
    StationDate previous;
    std::int64_t readPosition;
    std::int64_t startPosition;
    std::int64_t rowBytes;
    std::int64_t intervalMinutes;
    std::int64_t filled;
    std::int64_t blockIndex;
    std::int64_t hasPrevious;
    std::int64_t uniformRecord;
};
static_assert(std::is_trivially_copyable_v<StationDate>, "records are broadcast as bytes");

// Closes a file that a failure left open.
struct FileCloser
{
    std::FILE* file;
    ~FileCloser()
    {
        if (file)
            std::fclose(file);
    }
};
} // namespace

void StationTable::Fail(int code, const std::string& message)
{
    failure_ = message;
    ::Fail(log_, code, message);
}

bool StationTable::Shared()
{
    return transport::Size() > 1;
}

template <class Read> void StationTable::OnFirstProcess(Read&& read)
{
    // The first process's outcome: its code (0: the read succeeded) and the length of its
    // message.
    std::int64_t outcome[2] = {0, 0};
    const bool first = transport::Rank() == 0;
    if (first)
    {
        failure_.clear();
        try
        {
            read();
        }
        catch (int code)
        {
            outcome[0] = code;
            outcome[1] = static_cast<std::int64_t>(failure_.size());
        }
    }
    transport::Broadcast(outcome, sizeof outcome, 0);
    if (outcome[0] == 0)
        return;
    const int code = static_cast<int>(outcome[0]);
    std::string message = first ? failure_ : std::string(static_cast<std::size_t>(outcome[1]), ' ');
    transport::Broadcast(message.data(), message.size(), 0);
    if (first)
        throw code; // its entry is in the log already
    Fail(code, message);
}

void StationTable::ShareCursor()
{
    SharedCursor c{
        date_,   previous_,   readPosition_,        startPosition_, rowBytes_, intervalMinutes_,
        filled_, blockIndex_, hasPrevious_ ? 1 : 0, uniformRecord_};
    transport::Broadcast(&c, sizeof c, 0);
    date_ = c.date;
    previous_ = c.previous;
    readPosition_ = c.readPosition;
    startPosition_ = c.startPosition;
    rowBytes_ = c.rowBytes;
    intervalMinutes_ = c.intervalMinutes;
    filled_ = c.filled;
    blockIndex_ = c.blockIndex;
    hasPrevious_ = c.hasPrevious != 0;
    uniformRecord_ = static_cast<std::int16_t>(c.uniformRecord);
}

std::size_t StationTable::RowLimit() const
{
    return std::max<std::size_t>(2400, 20 * static_cast<std::size_t>(stationCount_));
}

StationRecord StationTable::Record(std::int64_t i) const
{
    StationRecord r;
    r.date = blockDates_[static_cast<std::size_t>(i)];
    r.values = blockValues_.data() + static_cast<std::size_t>(i) * (stationCount_ + 1);
    return r;
}

void StationTable::AnalyzeHeader(DiagnosticsLog* log, const std::string& inputName,
                                 const std::string& fileName, int additionalColumns, double nodata)
{
    log_ = log;
    inputName_ = inputName;
    fileName_ = fileName;
    additionalColumns_ = std::max(additionalColumns, 0);
    nodata_ = nodata;
    if (log_)
        *log_ << "analyzing station data for interpolator " << inputName_ << " from " << fileName_
              << " ..." << kEndEntry;

    std::FILE* file = std::fopen(fileName_.c_str(), "rb");
    if (!file)
        Fail(errc::MeteoFileOpen, "\nerror opening " + fileName_);
    FileCloser closer{file};
    FileText text(file, 0);
    std::size_t line2 = 0;
    CountStations(SecondLine(text, line2));
    ReadHeaderRows(text, line2);
    closer.file = nullptr;
    if (std::fclose(file) != 0)
        Fail(errc::MeteoFileClose, "error closing " + fileName_);
}

std::string StationTable::SecondLine(FileText& text, std::size_t& line2)
{
    // Line 1 (any length), then line 2 whole.
    text.More(0);
    std::size_t pos = 0;
    line2 = std::string::npos;
    std::size_t line2End = std::string::npos;
    for (;;)
    {
        const char* data = text.Data();
        if (line2 == std::string::npos)
        {
            const void* nl = std::memchr(data + pos, '\n', text.Size() - pos);
            if (nl)
                line2 = static_cast<std::size_t>(static_cast<const char*>(nl) - data) + 1;
            else
                pos = text.Size();
        }
        if (line2 != std::string::npos)
        {
            const void* nl = std::memchr(data + line2, '\n', text.Size() - line2);
            if (nl)
            {
                line2End = static_cast<std::size_t>(static_cast<const char*>(nl) - data);
                break;
            }
            if (text.Size() - line2 > kMaxHeaderLine + 1)
                break; // too long whatever follows
        }
        if (!text.More(0))
        {
            if (line2 == std::string::npos || line2 == text.Size())
                Fail(errc::ConstructionFailed,
                     "station file " + fileName_ + " ends before its second line");
            line2End = text.Size();
            break;
        }
    }
    std::size_t length = line2End == std::string::npos ? text.Size() - line2 : line2End - line2;
    if (length > 0 && line2End != std::string::npos && text.Data()[line2 + length - 1] == '\r')
        --length; // the carriage return of a DOS line end belongs to the line end
    if (length > kMaxHeaderLine)
        Fail(errc::MeteoFileOpen, "the second line of the station file " + fileName_ +
                                      " is longer than " + std::to_string(kMaxHeaderLine) +
                                      " characters");
    return std::string(text.Data() + line2, length);
}

void StationTable::CountStations(std::string rest)
{
    // Four date heads of the letters Y, M, D and H, each with the blanks behind it. A line that
    // begins with blanks lets them stand for the first head.
    std::size_t i = 0;
    for (int head = 0; head < 4; ++head)
    {
        while (i < rest.size() && std::strchr("YMDH", rest[i]) && rest[i] != '\0')
            ++i;
        // A head of other letters ("Year") would be counted as a station.
        if (i < rest.size() && !IsSpace(rest[i]))
        {
            std::vector<std::string> words;
            SplitLine(rest, " \t\r\v\f", words, false);
            std::string heads;
            for (std::size_t w = 0; w < std::min<std::size_t>(4, words.size()); ++w)
                heads += (w ? " " : "") + words[w];
            Fail(errc::MeteoFileOpen,
                 "error reading the header of the station file " + fileName_ +
                     ", line 2: its first four words \"" + heads +
                     "\" are no date heads, which are written with the letters Y, M, D and H "
                     "alone (\"YY MM DD HH\", then \"mm\" for a minute column)");
        }
        while (i < rest.size() && IsBlankOrTab(rest[i]))
            ++i;
    }
    hasMinuteColumn_ = false;
    if (rest.compare(i, 2, "mm") == 0 && i + 2 < rest.size() && IsBlankOrTab(rest[i + 2]))
    {
        hasMinuteColumn_ = true;
        while (i < rest.size() && (rest[i] == 'm' || IsBlankOrTab(rest[i])))
            ++i;
    }
    for (int k = 0; k < additionalColumns_; ++k)
    {
        while (i < rest.size() && !IsBlankOrTab(rest[i]))
            ++i;
        while (i < rest.size() && IsBlankOrTab(rest[i]))
            ++i;
    }
    // The station count: the words up to the line end.
    rest += '\t';
    int n = 0;
    while (i < rest.size() && !IsSpace(rest[i]))
    {
        ++n;
        while (!IsBlankOrTab(rest[i]))
            ++i;
        while (i < rest.size() && IsBlankOrTab(rest[i]))
            ++i;
    }
    stationCount_ = n;
    altitude_.assign(n + 1, 0.0);
    x_.assign(n + 1, 0.0);
    y_.assign(n + 1, 0.0);
    originDistance_.assign(n + 1, 0.0);
    values_.assign(n + 1, Missing());
    if (log_)
        *log_ << " (" << n << ") Stationen " << kEndEntry;
}

void StationTable::ReadHeaderRows(FileText& text, std::size_t line2)
{
    // Lines 2 to 4 row by row: the leading heads, then one whole number per station into
    // altitude, x and y. Every row must hold as many numbers as line 2 names stations: a short
    // row would otherwise shift the stations' coordinates.
    const std::size_t heads = 4 + (hasMinuteColumn_ ? 1 : 0) + additionalColumns_;
    const std::size_t n = static_cast<std::size_t>(stationCount_);
    const char* titles[3] = {"altitudes", "x coordinates", "y coordinates"};
    std::vector<double>* rows[3] = {&altitude_, &x_, &y_};
    std::size_t pos = line2;
    for (int row = 0; row < 3; ++row)
    {
        const int line = row + 2;
        const void* nl = nullptr;
        while (!(nl = std::memchr(text.Data() + pos, '\n', text.Size() - pos)) && text.More(0))
        {
        }
        if (!nl && pos >= text.Size())
            Fail(errc::MeteoFileOpen, "error reading the header of the station file " + fileName_ +
                                          ": it ends within its first four lines");
        const std::size_t lineEnd =
            nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.Data()) : text.Size();
        std::vector<std::string> words;
        SplitLine(std::string(text.Data() + pos, lineEnd - pos), " \t\r\v\f", words, false);
        const std::string place = "error reading the header of the station file " + fileName_ +
                                  ", line " + std::to_string(line) + " (" + titles[row] + ")";
        if (words.size() != heads + n)
            Fail(errc::MeteoFileOpen,
                 place + ": " + std::to_string(words.size() > heads ? words.size() - heads : 0) +
                     " values after the " + std::to_string(heads) +
                     " leading heads, where line 2 names " + std::to_string(n) +
                     " stations (one value per station)");
        for (std::size_t k = heads; k < words.size(); ++k)
        {
            const std::string where = place + ", column " + std::to_string(k + 1) + ": ";
            if (words[k].size() > kMaxWord)
                Fail(errc::MeteoFileOpen,
                     where + "a word longer than " + std::to_string(kMaxWord) + " characters");
            if (!ParseWholeNumber(words[k], (*rows[row])[k - heads + 1]))
                Fail(errc::MeteoFileOpen, where + "the word \"" + words[k] + "\" is not a number");
        }
        pos = lineEnd + 1;
    }
}

std::int64_t StationTable::LineOf(std::int64_t offset) const
{
    std::FILE* file = std::fopen(fileName_.c_str(), "rb");
    if (!file)
        return 0;
    FileCloser closer{file};
    std::int64_t line = 1;
    std::vector<char> chunk(kFirstChunk);
    for (std::int64_t at = 0; at < offset;)
    {
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(chunk.size()), offset - at));
        const std::size_t got = std::fread(chunk.data(), 1, want, file);
        if (got == 0)
            break;
        line += std::count(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got), '\n');
        at += static_cast<std::int64_t>(got);
    }
    return line;
}

void StationTable::FailRow(const FileText& text, const RowFault& fault)
{
    const std::size_t at = static_cast<std::size_t>(fault.at - text.Data());
    std::string where = "error reading station file " + fileName_ + ", line " +
                        std::to_string(LineOf(text.Offset(at))) + ", column " +
                        std::to_string(fault.column) + ": ";
    if (fault.kind == RowFault::Short)
    {
        const int columns = (hasMinuteColumn_ ? 5 : 4) + additionalColumns_ + stationCount_;
        Fail(errc::MeteoFileOpen,
             where + "the row ends after " + std::to_string(fault.column - 1) + " of its " +
                 std::to_string(columns) + " columns (the date" +
                 (additionalColumns_ > 0
                      ? ", " + std::to_string(additionalColumns_) + " additional columns"
                      : std::string()) +
                 " and one value for each of the " + std::to_string(stationCount_) + " stations)");
    }
    const char* end = fault.at;
    while (end < text.Data() + text.Size() && !IsSpace(*end) && end - fault.at < 60)
        ++end;
    const std::string word(fault.at, end);
    if (fault.kind == RowFault::Long)
        Fail(errc::MeteoFileOpen,
             where + "the number \"" + word + "\" follows the value of the last of the " +
                 std::to_string(stationCount_) +
                 " stations (an additional column that the input's section does not name?)");
    if (fault.kind == RowFault::LongWord)
        Fail(errc::MeteoFileOpen,
             where + "a word longer than " + std::to_string(kMaxWord) + " characters");
    Fail(errc::MeteoFileOpen,
         where + "the word \"" + word + "\" is not a number where a date or value belongs");
}

void StationTable::CheckRowDate(const StationDate& read, const FileText& text, const char* rowStart)
{
    if (read.year == 0 && read.month == 0 && read.day == 0)
        return; // the end of the data
    StationDate d = read;
    if (d.year <= 99)
        d.year += 1900;
    const bool valid = d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= 31 && d.hour >= 0 &&
                       d.hour <= 24 && d.minute >= 0 && d.minute <= 59;
    const bool later = !hasPrevious_ || std::tie(d.year, d.month, d.day, d.hour, d.minute) >
                                            std::tie(previous_.year, previous_.month, previous_.day,
                                                     previous_.hour, previous_.minute);
    if (valid && later)
    {
        previous_ = d;
        hasPrevious_ = true;
        return;
    }
    auto date = [&](const StationDate& x)
    { return calendar::DateNumbers(CalendarDate(x), hasMinuteColumn_ ? 5 : 4); };
    const std::int64_t offset = text.Offset(static_cast<std::size_t>(rowStart - text.Data()));
    Fail(errc::MeteoFileOpen,
         "error reading station file " + fileName_ + ", line " + std::to_string(LineOf(offset)) +
             ": the date " + date(d) +
             (valid ? " does not follow the date of the row before it (" + date(previous_) + ")"
                    : " is not a valid date (month 1-12, day 1-31, hour 0-24, minute 0-59)"));
}

void StationTable::FindStartRecord(const StationDate& start)
{
    if (log_)
        *log_ << "looking for starting date "
              << calendar::AlignedDottedDateText(CalendarDate(start)) << " for " << inputName_
              << " in " << fileName_ << kEndEntry;
    if (!Shared())
    {
        FindStartRecordInFile(start);
        return;
    }
    OnFirstProcess([&] { FindStartRecordInFile(start); });
    ShareCursor();
    transport::Broadcast(values_.data(), values_.size() * sizeof(double), 0);
}

void StationTable::FindStartRecordInFile(const StationDate& start)
{
    std::FILE* file = std::fopen(fileName_.c_str(), "rb");
    if (!file)
        Fail(errc::MeteoFileOpen, "\nerror opening file " + fileName_);
    FileCloser closer{file};
    FileText text(file, 0);
    text.More(0);
    std::fill(values_.begin(), values_.end(), Missing());
    hasPrevious_ = false;
    std::size_t pos = SkipHeaderLines(text, start);
    StationDate before;
    bool hasBefore = false;
    pos = FindStartRow(text, pos, start, before, hasBefore);
    // The record interval: from the start record to the next one, else from the one before.
    intervalMinutes_ = 0;
    StationDate after;
    if (PeekNextDate(text, pos, after))
        intervalMinutes_ = MinuteOf(after) - MinuteOf(date_);
    else if (hasBefore)
        intervalMinutes_ = MinuteOf(date_) - MinuteOf(before);
    // The start record is the first step's, flagged as every record loaded after it: a run that
    // starts there (a restart) interpolates it as the run through that date does.
    RefreshUniformRecord();
    readPosition_ = text.Offset(pos);
    rowBytes_ = readPosition_ - startPosition_; // bytes of the start record's row
    closer.file = nullptr;
    if (std::fclose(file) != 0)
        Fail(errc::MeteoFileClose, "error closing " + fileName_);
}

bool StationTable::PeekNextDate(FileText& text, std::size_t& pos, StationDate& next)
{
    const RowLayout layout{hasMinuteColumn_ ? 5 : 4, additionalColumns_, stationCount_};
    std::vector<double> scratch(values_.size(), 0.0);
    for (;;)
    {
        Cursor c{text.Data() + pos, text.Data() + text.Size(), text.Ended()};
        RowFault fault;
        const char* rowStart = nullptr;
        const Scan s = ReadRow(c, layout, next, scratch.data(), fault, rowStart);
        if (s == Scan::Short)
        {
            text.More(pos);
            pos = 0;
            continue;
        }
        // A faulty row is reported when it is read as a record.
        if (s != Scan::Ok || (next.year == 0 && next.month == 0 && next.day == 0))
            return false;
        if (next.year <= 99)
            next.year += 1900;
        return true;
    }
}

std::int64_t StationTable::MinuteOf(const StationDate& d)
{
    return calendar::MinutesSinceEpoch(d.year, d.month, d.day, d.hour, d.minute);
}

StationDate StationTable::DateOfMinute(std::int64_t minute)
{
    const calendar::Date c = calendar::DateOfMinute(minute);
    StationDate d;
    d.year = c.year;
    d.month = c.month;
    d.day = c.day;
    d.hour = c.hour;
    d.minute = c.minute;
    return d;
}

std::string StationTable::DateText(const StationDate& d)
{
    return calendar::DateText(CalendarDate(d));
}

std::string StationTable::MinuteText(std::int64_t minute, bool dayEndAs24)
{
    if (!dayEndAs24 || minute % 1440 != 0)
        return DateText(DateOfMinute(minute));
    StationDate d = DateOfMinute(minute - 1440);
    d.hour = 24;
    return DateText(d);
}

void StationTable::CheckModelTime(std::int64_t stepMinutes, std::int64_t endIndex,
                                  const StationDate& end)
{
    if (Shared())
        OnFirstProcess([&] { CheckModelTimeInFile(stepMinutes, endIndex, end); });
    else
        CheckModelTimeInFile(stepMinutes, endIndex, end);
}

void StationTable::CheckModelTimeInFile(std::int64_t stepMinutes, std::int64_t endIndex,
                                        const StationDate& end)
{
    std::FILE* file = std::fopen(fileName_.c_str(), "rb");
    if (!file)
        Fail(errc::MeteoFileOpen, "\nerror opening file " + fileName_);
    FileCloser closer{file};
    if (std::fseek(file, static_cast<long>(startPosition_), SEEK_SET) != 0)
        Fail(errc::MeteoFileOpen, "\nerror opening file " + fileName_);
    FileText text(file, startPosition_);
    text.More(0);
    // The row checks of the run's reads keep their own record of the row before.
    const StationDate keptPrevious = previous_;
    const bool keptHasPrevious = hasPrevious_;
    hasPrevious_ = false;

    const RowLayout layout{hasMinuteColumn_ ? 5 : 4, additionalColumns_, stationCount_};
    std::vector<double> values(values_.size(), 0.0);
    const std::int64_t first = MinuteOf(date_);
    // Files that mark a day's end as hour 24 are told the date they lack in the same way.
    bool dayEndAs24 = date_.hour == 24;
    StationDate last = date_; // the last record read
    std::int64_t lastOffset = startPosition_;
    std::size_t pos = 0;
    std::int64_t midnightOffset = -1; // the first row of a midnight, and its form
    bool midnightAs24 = false;
    for (std::int64_t k = 0;; ++k)
    {
        StationDate d;
        RowFault fault;
        const char* rowStart = nullptr;
        const Scan s = ReadRowAt(text, pos, layout, d, values.data(), fault, rowStart);
        if (s == Scan::Bad)
            FailRow(text, fault);
        if (s == Scan::End)
            Fail(errc::MeteoInputEnded,
                 "the input " + inputName_ + " ends before the model's end: the station file " +
                     fileName_ + " ends with the record of " + DateText(last) + " (line " +
                     std::to_string(LineOf(lastOffset)) + "), the model ends on " + DateText(end) +
                     " (the run needs a record for every step)");
        // Rows are told by their offset; a line is counted only for a message.
        const std::int64_t rowOffset =
            text.Offset(static_cast<std::size_t>(rowStart - text.Data()));
        // A row dated 0 0 0 ends the records, whatever follows it.
        if (d.year == 0 && d.month == 0 && d.day == 0)
            Fail(errc::MeteoInputEnded,
                 "the input " + inputName_ + " ends before the model's end: the station file " +
                     fileName_ + ", line " + std::to_string(LineOf(rowOffset)) +
                     ", holds a row dated 0 0 0, which ends its records (an end mark), after the "
                     "record of " +
                     DateText(last) + " (line " + std::to_string(LineOf(lastOffset)) +
                     "); the model ends on " + DateText(end) +
                     " (a row of zeros among the records?)");
        CheckRowDate(d, text, rowStart);
        if (d.year <= 99)
            d.year += 1900;
        CheckMidnightForm(d, rowOffset, midnightOffset, midnightAs24);
        dayEndAs24 = dayEndAs24 || d.hour == 24;
        const std::int64_t expected = first + k * stepMinutes;
        if (MinuteOf(d) != expected)
            Fail(errc::MeteoDateMismatch,
                 "the input " + inputName_ + ": the station file " + fileName_ + ", line " +
                     std::to_string(LineOf(rowOffset)) + ", holds the record of " + DateText(d) +
                     " where the model's step of " + MinuteText(expected, dayEndAs24) +
                     " belongs (a record missing, repeated or shifted, a clock change: every "
                     "step of " +
                     std::to_string(stepMinutes) + " minutes needs the record of its own date)");
        CheckAnyStationValue(values, d, rowOffset);
        last = d;
        lastOffset = rowOffset;
        if (d.Index() >= endIndex)
            break;
    }
    previous_ = keptPrevious;
    hasPrevious_ = keptHasPrevious;
    closer.file = nullptr;
    if (std::fclose(file) != 0)
        Fail(errc::MeteoFileClose, "error closing " + fileName_);
}

void StationTable::CheckMidnightForm(const StationDate& d, std::int64_t rowOffset,
                                     std::int64_t& midnightOffset, bool& midnightAs24)
{
    // Midnight is written one way in a file: hour 24 of the day before or hour 0; a row of the
    // other form would be taken at set-up and refused by the run's reads.
    if ((d.hour == 24 || (d.hour == 0 && d.minute == 0)) && midnightOffset < 0)
    {
        midnightOffset = rowOffset;
        midnightAs24 = d.hour == 24;
    }
    else if ((midnightAs24 && d.hour == 0 && d.minute == 0) || (!midnightAs24 && d.hour == 24))
        Fail(errc::MeteoDateMismatch,
             "the input " + inputName_ + ": the station file " + fileName_ + ", line " +
                 std::to_string(LineOf(rowOffset)) + ", writes midnight as hour " +
                 (midnightAs24 ? "0" : "24") + " (" + DateText(d) + "), where line " +
                 std::to_string(LineOf(midnightOffset)) + " writes it as hour " +
                 (midnightAs24 ? "24" : "0") + ": one form for the whole file");
}

void StationTable::CheckAnyStationValue(const std::vector<double>& values, const StationDate& d,
                                        std::int64_t rowOffset)
{
    for (int m = 1; m <= stationCount_; ++m)
        if (Stored(values[static_cast<std::size_t>(m)]) >= -nodata_)
            return;
    Fail(errc::MeteoAllStationsMissing,
         "the input " + inputName_ + ": the station file " + fileName_ + ", line " +
             std::to_string(LineOf(rowOffset)) + ", " + DateText(d) +
             ": the value of every station is missing (beyond +-" + Number(nodata_) +
             "), so the input has no value in this step (gaps are not filled)");
}

void StationTable::FailStartMissing(const StationDate& start, const std::string& records)
{
    Fail(errc::MeteoStartDateMissing,
         "\nfile " + fileName_ + " does not contain the date " +
             calendar::AlignedDottedDateText(CalendarDate(start), ", ") + "(feof)!" + records);
}

std::size_t StationTable::SkipHeaderLines(FileText& text, const StationDate& start)
{
    // Lines 1 to 5.
    std::size_t pos = 0;
    for (int line = 0; line < 5; ++line)
    {
        for (;;)
        {
            Cursor c{text.Data() + pos, text.Data() + text.Size(), text.Ended()};
            if (c.p == c.end && c.final)
                FailStartMissing(start);
            if (c.RestOfLine() == Scan::Ok)
            {
                pos = static_cast<std::size_t>(c.p - text.Data());
                break;
            }
            text.More(pos);
            pos = 0;
        }
    }
    return pos;
}

std::size_t StationTable::FindStartRow(FileText& text, std::size_t pos, const StationDate& start,
                                       StationDate& before, bool& hasBefore)
{
    bool marks = false; // a progress entry was begun
    auto endMarks = [&]()
    {
        if (marks && log_)
            *log_ << kEndEntry;
        marks = false;
    };
    const RowLayout layout{hasMinuteColumn_ ? 5 : 4, additionalColumns_, stationCount_};
    // What the records passed hold, for the message when the start is not among them: their
    // first and last date, the interval of the first two, and whether a year had two digits.
    std::int64_t rows = 0, firstInterval = 0;
    StationDate first, last;
    bool twoDigitYears = false;
    for (;;)
    {
        StationDate d;
        RowFault fault;
        const char* rowStart = nullptr;
        const Scan s = ReadRowAt(text, pos, layout, d, values_.data(), fault, rowStart);
        // A file without the start date: the failure continues the entry of progress marks.
        if (s == Scan::End)
        {
            std::string records;
            if (rows > 0)
                records =
                    " (its records run from " + DateText(first) + " to " + DateText(last) +
                    (firstInterval > 0 ? ", one every " + std::to_string(firstInterval) + " minutes"
                                       : std::string()) +
                    (firstInterval > 0 && modelStep_ > 0 && firstInterval != modelStep_
                         ? "; the model steps by " + std::to_string(modelStep_) + " minutes (" +
                               modelStepFrom_ + "), and every input holds one record per step"
                         : std::string()) +
                    (twoDigitYears ? "; their years have two digits, read as 19xx: write "
                                     "the years with four digits"
                                   : std::string()) +
                    ")";
            FailStartMissing(start, records);
        }
        if (s == Scan::Bad)
        {
            endMarks();
            FailRow(text, fault);
        }
        hasBefore = hasPrevious_;
        before = previous_;
        CheckRowDate(d, text, rowStart);
        date_ = d;
        twoDigitYears = twoDigitYears || date_.year <= 99;
        if (date_.year <= 99)
            date_.year += 1900;
        if (rows == 0)
            first = date_;
        else if (rows == 1)
            firstInterval = MinuteOf(date_) - MinuteOf(first);
        last = date_;
        ++rows;
        if (date_ == start)
        {
            for (double& v : values_)
                v = Stored(v);
            startPosition_ = text.Offset(static_cast<std::size_t>(rowStart - text.Data()));
            endMarks();
            return pos;
        }
        if (date_.day == 1 && ((date_.hour == 0 && date_.minute == 0) || date_.hour > 23))
        {
            if (log_)
                *log_ << ".";
            marks = true;
        }
    }
}

void StationTable::SetCapacity(std::int64_t capacity)
{
    if (capacity <= 0)
        capacity = std::max<std::int64_t>(1, kBlockBytes / ((stationCount_ + 1) * 8 + 40));
    capacity_ = capacity;
    blockDates_.assign(static_cast<std::size_t>(capacity_ + 1), StationDate{});
    blockValues_.assign(static_cast<std::size_t>((capacity_ + 1) * (stationCount_ + 1)), 0.0);
    filled_ = 0;
    blockIndex_ = capacity_ + 1;
}

void StationTable::ReadBlock()
{
    if (!Shared())
    {
        ReadBlockFromFile();
        return;
    }
    OnFirstProcess([&] { ReadBlockFromFile(); });
    ShareCursor();
    const std::size_t stride = static_cast<std::size_t>(stationCount_) + 1;
    const std::size_t records = static_cast<std::size_t>(filled_);
    transport::Broadcast(blockDates_.data() + 1, records * sizeof(StationDate), 0);
    transport::Broadcast(blockValues_.data() + stride, records * stride * sizeof(double), 0);
}

void StationTable::ReadBlockFromFile()
{
    std::FILE* file = std::fopen(fileName_.c_str(), "rb");
    if (!file)
        Fail(errc::MeteoFileOpen, "\nerror opening file " + fileName_);
    FileCloser closer{file};
    if (std::fseek(file, 0, SEEK_END) != 0)
        Fail(errc::MeteoFileOpen, "\nerror opening file " + fileName_);
    const std::int64_t size = std::ftell(file);
    if (size < 0 || std::fseek(file, static_cast<long>(readPosition_), SEEK_SET) != 0)
        Fail(errc::MeteoFileOpen, "\nerror opening file " + fileName_);

    // One read for the whole block: the rows are taken to be about as long as the longest row
    // seen so far, with a margin.
    const std::int64_t rowBytes = std::max<std::int64_t>(rowBytes_, 16);
    const std::int64_t remaining = std::max<std::int64_t>(size - readPosition_, 0);
    // Bounded, so that one very long row cannot ask for a huge buffer; a block whose rows do
    // not all fit into the read ends early and the next block begins where it ended.
    const std::int64_t wanted =
        std::min<std::int64_t>(capacity_ * (rowBytes + rowBytes / 4 + 8) + 64, kMaxBlockRead);
    FileText text(file, readPosition_);
    text.More(0, static_cast<std::size_t>(std::min(remaining + 1, wanted)));

    const std::size_t stride = static_cast<std::size_t>(stationCount_) + 1;
    const RowLayout layout{hasMinuteColumn_ ? 5 : 4, additionalColumns_, stationCount_};
    std::size_t pos = 0;
    std::int64_t index = 0;
    while (index < capacity_)
    {
        Cursor c{text.Data() + pos, text.Data() + text.Size(), text.Ended()};
        StationDate d;
        RowFault fault;
        const char* rowStart = nullptr;
        double* values = blockValues_.data() + static_cast<std::size_t>(index + 1) * stride;
        const Scan s = ReadRow(c, layout, d, values, fault, rowStart);
        if (s == Scan::End)
        {
            // The file has ended where a date belongs: the end marker of the data.
            ++index;
            blockDates_[static_cast<std::size_t>(index)] = StationDate{};
            pos = text.Size();
            break;
        }
        if (s == Scan::Short)
        {
            if (index > 0)
                break; // the block ends before this row; the next block begins with it
            // A first row longer than the margin: read on.
            text.More(pos, static_cast<std::size_t>(text.Size() - pos) * 2);
            pos = 0;
            continue;
        }
        if (s == Scan::Bad)
            FailRow(text, fault);
        CheckRowDate(d, text, rowStart);
        for (std::size_t k = 1; k < stride; ++k)
            values[k] = Stored(values[k]);
        const std::size_t next = static_cast<std::size_t>(c.p - text.Data());
        rowBytes_ = std::max<std::int64_t>(rowBytes_, static_cast<std::int64_t>(next - pos));
        pos = next;
        ++index;
        blockDates_[static_cast<std::size_t>(index)] = d;
    }
    filled_ = index;
    blockIndex_ = filled_ > 0 ? 1 : 0;
    readPosition_ = text.Offset(pos);
    closer.file = nullptr;
    if (std::fclose(file) != 0)
        Fail(errc::MeteoFileClose, "error closing " + fileName_);
}

void StationTable::Advance(std::int64_t endIndex, bool& atEnd)
{
    if (date_.Index() >= endIndex)
    {
        atEnd = true;
        return;
    }
    if (blockIndex_ > filled_)
        ReadBlock();
    if (atEnd)
        return;
    LoadCurrent(blockIndex_, atEnd);
}

void StationTable::LoadCurrent(std::int64_t index, bool& atEnd)
{
    StationDate d = blockDates_[static_cast<std::size_t>(index)];
    if (d.year == 0 && d.month == 0 && d.day == 0)
    {
        date_ = StationDate{};
        atEnd = true;
        return;
    }
    if (d.year <= 99)
        d.year += 1900;
    date_ = d;
    const std::size_t stride = static_cast<std::size_t>(stationCount_) + 1;
    const double* values = blockValues_.data() + static_cast<std::size_t>(index) * stride;
    std::copy(values + 1, values + stride, values_.begin() + 1);

    const double lowest = -nodata_;
    double smallest = std::numeric_limits<double>::max();
    double largest = std::numeric_limits<double>::lowest();
    for (std::size_t k = 1; k < stride; ++k)
    {
        const double v = values[k];
        if (v >= lowest)
        {
            smallest = std::min(smallest, v);
            largest = std::max(largest, v);
        }
    }
    uniformRecord_ = (smallest < largest) ? 0 : 1;
    ++blockIndex_;
}

void StationTable::Rewind(const StationDate& start)
{
    hasPrevious_ = false;
    readPosition_ = startPosition_;
    filled_ = 0;
    blockIndex_ = capacity_ + 1;
    date_ = start;
}

void StationTable::Clear()
{
    for (std::vector<double>* v : {&altitude_, &x_, &y_, &originDistance_, &values_, &blockValues_})
    {
        v->clear();
        v->shrink_to_fit();
    }
    blockDates_.clear();
    blockDates_.shrink_to_fit();
    capacity_ = filled_ = blockIndex_ = 0;
    stationCount_ = 0;
}
