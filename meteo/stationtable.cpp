#include "meteo/stationtable.h"

#include "core/errors.h"
#include "core/log/diaglog.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <limits>
#include <sstream>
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

// Outcome of reading one item from the bytes in memory.
enum class Scan
{
    Ok,    // the item was read
    Short, // the bytes ran out before the item ended, and the file has more
    End,   // the file ended before the item began
    Bad,   // the item is there but is no number (or a word too long)
};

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
    // The leading number of the next word (an optional "+" allowed), as a formatted read
    // takes it; a real out of range counts as huge, an integer out of range is bad.
    template <class T> Scan Number(T& value)
    {
        Scan s = SkipSpace();
        if (s != Scan::Ok)
            return s;
        const char* q;
        if ((s = WordEnd(q)) != Scan::Ok)
            return s;
        const char* d = p;
        if (d < q && *d == '+')
            ++d;
        const std::from_chars_result r = std::from_chars(d, q, value);
        if constexpr (std::is_floating_point_v<T>)
        {
            if (r.ec == std::errc::result_out_of_range)
                value = std::numeric_limits<T>::max();
            else if (r.ec != std::errc())
                return Scan::Bad;
        }
        else if (r.ec != std::errc())
            return Scan::Bad;
        p = r.ptr;
        return Scan::Ok;
    }
    // An integer as a formatted read takes it: optional sign and digits, the leading part of
    // the word.
    Scan Integer(std::int64_t& value) { return Number(value); }
    // A real number, the leading numeric part of the word; out of range counts as huge.
    Scan Real(double& value) { return Number(value); }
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

std::string TwoDigits(std::int64_t value)
{
    std::ostringstream out;
    out << std::setw(2) << value;
    return out.str();
}

std::string Text(std::int64_t value)
{
    return std::to_string(value);
}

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

void StationTable::Fail(int code, const std::string& message) const
{
    ::Fail(log_, code, message);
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

    // Line 1 (any length), then line 2 whole.
    text.More(0);
    std::size_t pos = 0;
    std::size_t line2 = std::string::npos, line2End = std::string::npos;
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
    std::string rest(text.Data() + line2, length);

    // Four date heads of the letters Y, M, D and H, each with the blanks behind it. A line that
    // begins with blanks lets them stand for the first head.
    std::size_t i = 0;
    for (int head = 0; head < 4; ++head)
    {
        while (i < rest.size() && std::strchr("YMDH", rest[i]) && rest[i] != '\0')
            ++i;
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
    const double missing = Missing();
    altitude_.assign(n + 1, 0.0);
    x_.assign(n + 1, 0.0);
    y_.assign(n + 1, 0.0);
    originDistance_.assign(n + 1, 0.0);
    values_.assign(n + 1, missing);
    if (log_)
        *log_ << " (" << n << ") Stationen " << kEndEntry;

    // Lines 2 to 4 word by word, across line ends: the leading heads, then one number per
    // station into altitude, x and y.
    Cursor c{text.Data() + line2, text.Data() + text.Size(), text.Ended()};
    const int heads = 4 + (hasMinuteColumn_ ? 1 : 0) + additionalColumns_;
    std::vector<double>* rows[3] = {&altitude_, &x_, &y_};
    std::string word;
    for (std::vector<double>* row : rows)
    {
        for (int k = 1; k <= heads + n; ++k)
        {
            Scan s;
            for (;;)
            {
                const std::size_t at = static_cast<std::size_t>(c.p - text.Data());
                s = c.Word(kMaxWord, &word);
                if (s != Scan::Short)
                    break;
                text.More(0);
                c = Cursor{text.Data() + at, text.Data() + text.Size(), text.Ended()};
            }
            if (s == Scan::End)
                Fail(errc::MeteoFileOpen, "error reading the header of the station file " +
                                              fileName_ + ": it ends within its first four lines");
            if (s == Scan::Bad)
                Fail(errc::MeteoFileOpen, "error reading the header of the station file " +
                                              fileName_ + ": a word longer than " +
                                              std::to_string(kMaxWord) + " characters");
            if (k > heads)
                (*row)[k - heads] = std::strtod(word.c_str(), nullptr);
        }
    }
    closer.file = nullptr;
    if (std::fclose(file) != 0)
        Fail(errc::MeteoFileClose, "error closing " + fileName_);
}

void StationTable::FindStartRecord(const StationDate& start)
{
    if (log_)
        *log_ << "looking for starting date " << TwoDigits(start.day) << "."
              << TwoDigits(start.month) << "." << Text(start.year) << " " << TwoDigits(start.hour)
              << ":" << TwoDigits(start.minute) << " for " << inputName_ << " in " << fileName_
              << kEndEntry;

    std::FILE* file = std::fopen(fileName_.c_str(), "rb");
    if (!file)
        Fail(errc::MeteoFileOpen, "\nerror opening file " + fileName_);
    FileCloser closer{file};
    FileText text(file, 0);
    text.More(0);
    std::fill(values_.begin(), values_.end(), Missing());

    bool marks = false; // a progress entry was begun
    auto endMarks = [&]()
    {
        if (marks && log_)
            *log_ << kEndEntry;
        marks = false;
    };
    auto notFound = [&]()
    {
        endMarks();
        Fail(errc::MeteoStartDateMissing,
             "\nfile " + fileName_ + " dosnt contain date " + TwoDigits(start.day) + "." +
                 TwoDigits(start.month) + "." + Text(start.year) + ", " + TwoDigits(start.hour) +
                 ":" + TwoDigits(start.minute) + "(feof)!");
    };
    auto bad = [&](std::size_t at)
    {
        endMarks();
        Fail(errc::MeteoFileOpen, "error reading station file " + fileName_ +
                                      ": no number where a date or value belongs (byte " +
                                      std::to_string(text.Offset(at)) + ")");
    };

    // Lines 1 to 4, then line 5 as the rest of the first "row".
    std::size_t pos = 0;
    for (int line = 0; line < 4; ++line)
    {
        for (;;)
        {
            Cursor c{text.Data() + pos, text.Data() + text.Size(), text.Ended()};
            if (c.p == c.end && c.final)
                notFound();
            if (c.RestOfLine() == Scan::Ok)
            {
                pos = static_cast<std::size_t>(c.p - text.Data());
                break;
            }
            text.More(pos);
            pos = 0;
        }
    }

    date_ = StationDate{};
    const std::int64_t marker = -static_cast<std::int64_t>(nodata_) - 1;
    date_.year = date_.month = date_.day = date_.hour = date_.minute = marker;
    std::size_t candidate = 0;
    std::int64_t candidateOffset = 0;
    for (;;)
    {
        if (date_ == start)
            break;
        // The rest of the current row, the offset of the next row, its date and additional
        // columns. A row that runs beyond the bytes read is read again after reading on.
        std::int64_t fields[5] = {0, 0, 0, 0, 0};
        Scan s;
        for (;;)
        {
            Cursor c{text.Data() + pos, text.Data() + text.Size(), text.Ended()};
            s = c.RestOfLine();
            if (s == Scan::Ok)
            {
                candidate = static_cast<std::size_t>(c.p - text.Data());
                const int count = hasMinuteColumn_ ? 5 : 4;
                for (int k = 0; k < count && s == Scan::Ok; ++k)
                    s = c.Integer(fields[k]);
                for (int k = 0; k < additionalColumns_ && s == Scan::Ok; ++k)
                    s = c.Word(kMaxWord);
            }
            if (s != Scan::Short)
            {
                if (s == Scan::Ok)
                    pos = static_cast<std::size_t>(c.p - text.Data());
                break;
            }
            text.More(pos);
            pos = 0;
        }
        if (s == Scan::End)
            notFound();
        if (s == Scan::Bad)
            bad(candidate);
        candidateOffset = text.Offset(candidate);
        date_.year = fields[0] <= 99 ? fields[0] + 1900 : fields[0];
        date_.month = fields[1];
        date_.day = fields[2];
        date_.hour = fields[3];
        date_.minute = hasMinuteColumn_ ? fields[4] : 0;
        if (date_.day == 1 && ((date_.hour == 0 && date_.minute == 0) || date_.hour > 23))
        {
            if (log_)
                *log_ << ".";
            marks = true;
        }
    }

    // The start record's values and the rest of its row.
    for (;;)
    {
        Cursor c{text.Data() + pos, text.Data() + text.Size(), text.Ended()};
        Scan s = Scan::Ok;
        for (int k = 1; k <= stationCount_ && s == Scan::Ok; ++k)
        {
            double v = 0;
            s = c.Real(v);
            if (s == Scan::Ok)
                values_[k] = Stored(v);
        }
        if (s == Scan::Ok || s == Scan::End)
            s = c.RestOfLine();
        if (s == Scan::Short)
        {
            text.More(pos);
            pos = 0;
            continue;
        }
        if (s == Scan::Bad)
            bad(pos);
        pos = static_cast<std::size_t>(c.p - text.Data());
        break;
    }
    uniformRecord_ = 0;
    endMarks();
    readPosition_ = text.Offset(pos);
    startPosition_ = candidateOffset;
    rowBytes_ = readPosition_ - startPosition_; // bytes of the start record's row
    closer.file = nullptr;
    if (std::fclose(file) != 0)
        Fail(errc::MeteoFileClose, "error closing " + fileName_);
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
    const double missing = Missing();
    std::size_t pos = 0;
    std::int64_t index = 0;
    while (index < capacity_)
    {
        Cursor c{text.Data() + pos, text.Data() + text.Size(), text.Ended()};
        StationDate d;
        std::int64_t* fields[5] = {&d.year, &d.month, &d.day, &d.hour, &d.minute};
        const int count = hasMinuteColumn_ ? 5 : 4;
        Scan s = Scan::Ok;
        for (int k = 0; k < count && s == Scan::Ok; ++k)
            s = c.Integer(*fields[k]);
        if (s == Scan::End)
        {
            // The file has ended where a date belongs: the end marker of the data.
            ++index;
            blockDates_[static_cast<std::size_t>(index)] = StationDate{};
            pos = text.Size();
            break;
        }
        for (int k = 0; k < additionalColumns_ && s == Scan::Ok; ++k)
            s = c.Word(kMaxWord);
        double* values = blockValues_.data() + static_cast<std::size_t>(index + 1) * stride;
        int k = 1;
        for (; k <= stationCount_ && s == Scan::Ok; ++k)
        {
            double v = 0;
            s = c.Real(v);
            if (s == Scan::Ok)
                values[k] = Stored(v);
        }
        if (s == Scan::End)
        {
            // The last row lacks values: they are missing.
            for (--k; k <= stationCount_; ++k)
                values[k] = missing;
            s = Scan::Ok;
        }
        if (s == Scan::Ok)
            s = c.RestOfLine();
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
            Fail(errc::MeteoFileOpen, "error reading station file " + fileName_ +
                                          ": no number where a date or value belongs (byte " +
                                          std::to_string(text.Offset(pos)) + ")");
        if (!hasMinuteColumn_)
            d.minute = 0;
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
