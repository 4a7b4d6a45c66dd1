#include "core/gridio/gridread.h"

#include "core/errors.h"
#include "core/grid.h"
#include "core/log/diaglog.h"
#include "core/process/parallel.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>

namespace
{
bool IsBinary(GridFileForm form)
{
    return form == GridFileForm::BinaryDouble || form == GridFileForm::BinarySingle;
}

std::uint64_t ElementBytes(GridFileForm form)
{
    return form == GridFileForm::BinarySingle ? 4 : 8;
}

// The header of netCDF and GIF files: the model domain.
void DomainHeader(const ModelDomain& d, ReadHeader& header)
{
    header[1] = d.ncols;
    header[2] = d.nrows;
    header[3] = d.xllcorner;
    header[4] = d.yllcorner;
    header[5] = d.cellsize;
    header[6] = d.nodata;
}

// Buffer of the text reader.
constexpr std::size_t kTextBufferBytes = 1 << 16;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Largest ncols or nrows a header may give: the model's counts are 32-bit.
constexpr double kMaxGridDimension = 2147483647.0;
} // namespace

FileHandle OpenGridFileWithRetries(DiagnosticsLog* log, const std::string& path, int waitMs)
{
    for (int retriesLeft = kGridOpenRetries;; --retriesLeft)
    {
        if (std::FILE* file = std::fopen(path.c_str(), "rb"))
            return FileHandle(file);
        if (retriesLeft == 0)
            Fail(log, errc::GridFileOpen, "still error opening " + path + " - no retry.");
        // The notice carries the FATAL prefix although the read goes on.
        if (log)
            *log << "FATAL: error opening " << path << ". Will try again in " << waitMs
                 << " ms... (retriesleft = " << retriesLeft << ")" << kEndEntry;
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    }
}

bool HasNetcdfSignature(const char* firstBytes)
{
    return std::strlen(firstBytes) >= 3 &&
           (std::strncmp(firstBytes + 1, "HDF", 3) == 0 || std::strncmp(firstBytes, "CDF", 3) == 0);
}

GridFileForm RecogniseGridFile(std::FILE* file)
{
    char first[5] = {};
    std::rewind(file);
    if (std::fread(first, 1, 4, file) != 4)
    {
        // Shorter than four bytes: only the netCDF test could apply, and it needs three.
        return HasNetcdfSignature(first) ? GridFileForm::Netcdf : GridFileForm::Unknown;
    }
    if (HasNetcdfSignature(first))
        return GridFileForm::Netcdf;
    if (std::memcmp(first, "ncol", 4) == 0 || std::memcmp(first, "NCOL", 4) == 0)
        return GridFileForm::Text;

    double doubles[12];
    std::rewind(file);
    if (std::fread(doubles, sizeof(double), 12, file) >= 6 && doubles[5] == kNodata)
        return GridFileForm::BinaryDouble;
    float floats[6];
    std::rewind(file);
    if (std::fread(floats, sizeof(float), 6, file) == 6 && floats[5] == static_cast<float>(kNodata))
        return GridFileForm::BinarySingle;
    if (std::memcmp(first, "GIF8", 4) == 0)
        return GridFileForm::Gif;
    return GridFileForm::Unknown;
}

std::string UnknownGridFormText(std::FILE* file)
{
    unsigned char first[24] = {};
    std::rewind(file);
    const std::size_t n = std::fread(first, 1, sizeof first, file);
    std::rewind(file);
    if (n >= 3 && first[0] == 0xEF && first[1] == 0xBB && first[2] == 0xBF)
        return " (it begins with a UTF-8 byte-order mark before its text: save the text grid "
               "without one)";
    std::string shown;
    for (std::size_t i = 0; i < n; ++i)
        shown += first[i] == '\n'                   ? std::string("\\n")
                 : first[i] >= 32 && first[i] < 127 ? std::string(1, static_cast<char>(first[i]))
                                                    : std::string("?");
    return " (its first bytes: \"" + shown + "\"; a text grid begins with \"ncols\")";
}

// --- text reader ------------------------------------------------------------------------------

TextNumberReader::TextNumberReader(std::FILE* file)
    : file_(file), buffer_(kTextBufferBytes), data_(buffer_.data())
{
}

TextNumberReader::TextNumberReader(const char* bytes, std::size_t size)
    : data_(bytes), end_(size), eof_(true)
{
}

void TextNumberReader::Fill(std::size_t wanted)
{
    if (end_ - begin_ >= wanted || eof_)
        return;
    // Move the unconsumed bytes to the front, then read behind them.
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    while (end_ < wanted && !eof_)
    {
        const std::size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
        end_ += got;
        if (got == 0)
            eof_ = true;
    }
}

void TextNumberReader::SkipSpace()
{
    for (;;)
    {
        while (begin_ < end_ && IsBlank(data_[begin_]))
            ++begin_;
        if (begin_ < end_ || eof_)
            return;
        Fill(1);
    }
}

bool TextNumberReader::SkipWord()
{
    SkipSpace();
    if (begin_ == end_)
        return false;
    for (;;)
    {
        while (begin_ < end_ && !IsBlank(data_[begin_]))
            ++begin_;
        if (begin_ < end_ || eof_)
            return true;
        Fill(1);
        if (begin_ == end_)
            return true;
    }
}

bool TextNumberReader::NextNumber(double& value)
{
    SkipSpace();
    // One character more than the longest number tells a number from a run that is too long.
    Fill(kLongestNumber + 1);
    std::size_t length = 0;
    while (begin_ + length < end_ && length <= kLongestNumber && !IsBlank(data_[begin_ + length]))
        ++length;
    if (length == 0 || length > kLongestNumber)
        return false;
    // The common case, a plain decimal number that ends the token, through from_chars; signs,
    // hexadecimal numbers, numbers out of range and tokens with a tail through strtod, which
    // scans as "%lf" does.
    const char* start = data_ + begin_;
    const std::from_chars_result quick = std::from_chars(start, start + length, value);
    if (quick.ec == std::errc() && quick.ptr == start + length)
    {
        begin_ += length;
        return true;
    }
    char token[kLongestNumber + 1];
    std::memcpy(token, start, length);
    token[length] = '\0';
    char* stop = nullptr;
    value = std::strtod(token, &stop);
    if (stop == token)
        return false;
    begin_ += static_cast<std::size_t>(stop - token);
    return true;
}

bool TextNumberReader::NextWord(std::string& word)
{
    word.clear();
    SkipSpace();
    for (;;)
    {
        while (begin_ < end_ && !IsBlank(data_[begin_]))
        {
            if (word.size() < kLongestNumber)
                word.push_back(data_[begin_]);
            ++begin_;
        }
        if (begin_ < end_ || eof_)
            return !word.empty();
        Fill(1);
        if (begin_ == end_)
            return !word.empty();
    }
}

bool TextNumberReader::AtLineEnd()
{
    for (;;)
    {
        while (begin_ < end_ &&
               (data_[begin_] == ' ' || data_[begin_] == '\t' || data_[begin_] == '\r'))
            ++begin_;
        if (begin_ < end_)
            return data_[begin_] == '\n';
        if (eof_)
            return true;
        Fill(1);
    }
}

bool TextNumberReader::AtFileEnd()
{
    SkipSpace();
    return begin_ == end_;
}

std::size_t TextNumberReader::ReadLineValues(double* values, std::size_t count, bool& stopped)
{
    stopped = false;
    SkipSpace(); // blank lines before the row
    std::size_t found = 0;
    bool glued = false; // the number before ended inside its word ("715,5" read up to the comma)
    while (!AtLineEnd())
    {
        double v = 0;
        if (!NextNumber(v))
        {
            stopped = true;
            // The word that is no number began with the number before it: the count ends
            // before that word, so that its column is the one named.
            return glued ? found - 1 : found;
        }
        glued = begin_ < end_ && !IsBlank(data_[begin_]);
        if (found < count)
            values[found] = v;
        ++found;
    }
    return found;
}

void TextNumberReader::ReadRest(std::vector<char>& bytes)
{
    // Room for the last read's whole request too, so that the bytes are never moved.
    if (file_ && !eof_)
        bytes.reserve(bytes.size() + RemainingBytes() + kTextBufferBytes);
    bytes.insert(bytes.end(), data_ + begin_, data_ + end_);
    begin_ = end_;
    while (!eof_)
    {
        const std::size_t held = bytes.size();
        bytes.resize(held + kTextBufferBytes);
        const std::size_t got = std::fread(bytes.data() + held, 1, kTextBufferBytes, file_);
        bytes.resize(held + got);
        if (got == 0)
            eof_ = true;
    }
}

std::uint64_t TextNumberReader::Offset() const
{
    if (!file_)
        return begin_;
    const long position = std::ftell(file_);
    return position < 0 ? 0 : static_cast<std::uint64_t>(position) - (end_ - begin_);
}

std::uint64_t TextNumberReader::RemainingBytes()
{
    const long position = file_ ? std::ftell(file_) : -1;
    std::uint64_t after = 0;
    if (position >= 0 && std::fseek(file_, 0, SEEK_END) == 0)
    {
        const long size = std::ftell(file_);
        if (size > position)
            after = static_cast<std::uint64_t>(size - position);
        std::fseek(file_, position, SEEK_SET);
    }
    return after + (end_ - begin_);
}

// --- text grid rows ---------------------------------------------------------------------------

namespace
{
// Where the row that begins at begin (a byte that is not blank, or size) ends when read by
// ReadLineValues: at the first line end that AtLineEnd stops at, that is one whose blanks back to
// the row's last word are spaces, tabs and carriage returns only, else at size. A line end
// after a vertical tab or form feed does not end the row: the next number is sought past it.
std::size_t TextRowEnd(const char* data, std::size_t size, std::size_t begin)
{
    std::size_t from = begin;
    while (from < size)
    {
        const void* hit = std::memchr(data + from, '\n', size - from);
        if (!hit)
            return size;
        const std::size_t lineEnd = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
        std::size_t q = lineEnd;
        while (q > begin && (data[q - 1] == ' ' || data[q - 1] == '\t' || data[q - 1] == '\r'))
            --q;
        if (q > begin && !IsBlank(data[q - 1]))
            return lineEnd;
        from = lineEnd + 1;
    }
    return size;
}
} // namespace

std::vector<char>& TextBytesBuffer()
{
    thread_local std::vector<char> bytes;
    bytes.clear();
    return bytes;
}

TextRowSpans FindTextRows(const char* data, std::size_t size, int rows)
{
    // Blank lines before each row skipped: one pass that looks only at line ends and the blanks
    // before them.
    TextRowSpans spans;
    const std::size_t count = static_cast<std::size_t>(std::max(rows, 0)) + 1;
    spans.begin.assign(count, size);
    spans.end.assign(count, size);
    std::size_t at = 0;
    for (int r = 1; r <= rows; ++r)
    {
        while (at < size && IsBlank(data[at]))
            ++at;
        spans.begin[static_cast<std::size_t>(r)] = at;
        at = TextRowEnd(data, size, at);
        spans.end[static_cast<std::size_t>(r)] = at;
    }
    spans.rest = at;
    return spans;
}

TextRowsRead ScanTextRows(const char* data, const TextRowSpans& spans, int first, int last,
                          const std::vector<double*>& rowStart, std::size_t rowValues)
{
    // Each row scanned on its own, as the reader would scan it after the rows before it.
    const std::size_t count = static_cast<std::size_t>(std::max(last, 0)) + 1;
    std::vector<std::size_t> found(count, 0);
    std::vector<unsigned char> stopped(count, 0);
    ForEachRow(first, last,
               [&](int r)
               {
                   const std::size_t i = static_cast<std::size_t>(r);
                   TextNumberReader row(data + spans.begin[i], spans.end[i] - spans.begin[i]);
                   bool rowStopped = false;
                   found[i] = row.ReadLineValues(rowStart[i], rowValues, rowStopped);
                   stopped[i] = rowStopped;
               });
    TextRowsRead out;
    for (int r = first; r <= last; ++r)
    {
        const std::size_t i = static_cast<std::size_t>(r);
        if (stopped[i] || found[i] != rowValues)
        {
            out.failedRow = r;
            out.stopped = stopped[i] != 0;
            out.found = found[i];
            break;
        }
    }
    return out;
}

bool ReadFileBytes(const std::string& path, std::uint64_t begin, std::uint64_t end,
                   std::vector<char>& bytes)
{
    bytes.clear();
    if (end <= begin)
        return true;
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file || fseeko(file.get(), static_cast<off_t>(begin), SEEK_SET) != 0)
        return false;
    bytes.resize(static_cast<std::size_t>(end - begin));
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file.get());
    bytes.resize(got);
    return got == end - begin;
}

void CheckTextAfterRows(const char* data, std::size_t size, const TextRowSpans& spans,
                        TextRowsRead& read)
{
    TextNumberReader rest(data + spans.rest, size - spans.rest);
    if (!rest.AtFileEnd())
    {
        double first[1];
        read.moreRows = true;
        read.moreFound = rest.ReadLineValues(first, 1, read.moreStopped);
    }
}

TextRowsRead ReadTextRows(TextNumberReader& text, const std::vector<double*>& rowStart, int rows,
                          std::size_t rowValues)
{
    std::vector<char>& bytes = TextBytesBuffer();
    text.ReadRest(bytes);
    const TextRowSpans spans = FindTextRows(bytes.data(), bytes.size(), rows);
    TextRowsRead out = ScanTextRows(bytes.data(), spans, 1, rows, rowStart, rowValues);
    if (out.failedRow == 0)
        CheckTextAfterRows(bytes.data(), bytes.size(), spans, out);
    return out;
}

// --- header -----------------------------------------------------------------------------------

const char* TextGridHeaderWord(int position)
{
    static const char* const kWords[7] = {"",          "ncols",    "nrows",       "xllcorner",
                                          "yllcorner", "cellsize", "nodata_value"};
    return position >= 1 && position <= 6 ? kWords[position] : "";
}

int ReadTextGridHeader(TextNumberReader& text, ReadHeader& header, std::string* badWord)
{
    std::string word;
    for (int i = 1; i <= 6; ++i)
    {
        if (!text.NextWord(word))
            return i;
        std::string lower = word;
        for (char& ch : lower)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (lower != TextGridHeaderWord(i))
        {
            if (badWord)
                *badWord = word;
            return i;
        }
        if (!text.NextNumber(header[static_cast<std::size_t>(i)]))
            return i;
    }
    return 0;
}

int CheckGridHeaderValues(const ReadHeader& header)
{
    for (int i = 1; i <= 2; ++i)
    {
        const double v = header[static_cast<std::size_t>(i)];
        if (!(v >= 1.0 && std::floor(v) <= kMaxGridDimension))
            return i;
    }
    return CheckHeaderGeometry(header);
}

int CheckHeaderGeometry(const ReadHeader& header)
{
    for (int i = 3; i <= 4; ++i)
        if (!std::isfinite(header[static_cast<std::size_t>(i)]))
            return i;
    if (!(header[5] > 0.0 && std::isnormal(header[5])))
        return 5;
    if (!std::isfinite(header[6]))
        return 6;
    return 0;
}

bool HasFiniteExtent(const ReadHeader& header, const ModelDomain& domain)
{
    const double cs = header[5];
    const double east = header[3] + std::floor(header[1]) * cs;
    const double north = header[4] + std::floor(header[2]) * cs;
    // The model's outer corners counted in file cells from the file's cell centres, as the
    // bilinear resampling counts them.
    const double modelEast = domain.xllcorner + domain.ncols * domain.cellsize;
    const double modelNorth = domain.yllcorner + domain.nrows * domain.cellsize;
    const double centreX = header[3] + cs / 2;
    const double centreY = header[4] + cs / 2;
    for (double v : {east, north, centreX, centreY, (domain.xllcorner - centreX) / cs,
                     (modelEast - centreX) / cs, (domain.yllcorner - centreY) / cs,
                     (modelNorth - centreY) / cs})
        if (!std::isfinite(v))
            return false;
    return true;
}

bool IsRegularGrid(const ReadHeader& header, const ModelDomain& domain)
{
    // The cell size equal within the rounding of its digits (250.00000000000003 is 250).
    return std::floor(header[1]) == domain.ncols && std::floor(header[2]) == domain.nrows &&
           std::floor(domain.xllcorner) == std::floor(header[3]) &&
           std::floor(domain.yllcorner) == std::floor(header[4]) &&
           std::fabs(header[5] - domain.cellsize) <= 1e-9 * std::fabs(domain.cellsize) &&
           !(header[6] > domain.nodata);
}

bool ValuesFit(std::uint64_t available, long double count, std::uint64_t elementBytes)
{
    return count >= 0 && count <= static_cast<long double>(available / elementBytes);
}

std::uint64_t FileSize(std::FILE* file)
{
    const long position = std::ftell(file);
    if (position < 0 || std::fseek(file, 0, SEEK_END) != 0)
        return 0;
    const long size = std::ftell(file);
    std::fseek(file, position, SEEK_SET);
    return size > 0 ? static_cast<std::uint64_t>(size) : 0;
}

std::string LastCharacters(const std::string& text, std::size_t count)
{
    return text.size() > count ? text.substr(text.size() - count) : text;
}

// --- binary rows ------------------------------------------------------------------------------

namespace
{
// Bytes read per call. The batches of a band are read on the threads, each checked by its
// thread right after its read, while its rows are still in that core's cache.
constexpr std::size_t kBatchBytes = std::size_t(1) << 20;

// Replaces fileNodata by modelNodata in rows first..last and finds the first value that is not
// finite; for one batch, on the thread that read it.
CellPosition CheckBatch(const std::vector<double*>& rowStart, int first, int last,
                        std::size_t rowValues, double fileNodata, double modelNodata)
{
    const bool replace = fileNodata != modelNodata;
    constexpr std::uint64_t kExponent = 0x7ff0000000000000ull; // all ones: NaN or infinity
    for (int r = first; r <= last; ++r)
    {
        double* cells = rowStart[static_cast<std::size_t>(r)];
        // Branch-free loops that the compiler vectorises; the position is sought only when a
        // row holds a value that is not finite.
        if (replace)
            for (std::size_t i = 0; i < rowValues; ++i)
                cells[i] = cells[i] == fileNodata ? modelNodata : cells[i];
        unsigned nonFinite = 0;
        for (std::size_t i = 0; i < rowValues; ++i)
        {
            std::uint64_t bits;
            std::memcpy(&bits, cells + i, sizeof bits);
            nonFinite |= (bits & kExponent) == kExponent;
        }
        if (nonFinite)
            for (std::size_t i = 0; i < rowValues; ++i)
                if (!std::isfinite(cells[i]))
                    return CellPosition{r, i};
    }
    return CellPosition{};
}

// Reads rows first..last of doubles straight into place with preadv (one call for the batch
// unless the system returns less). Returns 0 or the first row not read whole.
int ReadDoubleBatch(int fd, std::uint64_t offset, const std::vector<double*>& rowStart, int first,
                    int last, std::size_t rowBytes)
{
    std::array<iovec, 1024> pieces;
    int row = first;      // first row not yet complete
    std::size_t done = 0; // bytes of that row already read
    while (row <= last)
    {
        int count = 0;
        for (int r = row; r <= last && count < static_cast<int>(pieces.size()); ++r, ++count)
        {
            const std::size_t skip = r == row ? done : 0;
            pieces[static_cast<std::size_t>(count)].iov_base =
                reinterpret_cast<char*>(rowStart[static_cast<std::size_t>(r)]) + skip;
            pieces[static_cast<std::size_t>(count)].iov_len = rowBytes - skip;
        }
        const ssize_t got = preadv(fd, pieces.data(), count, static_cast<off_t>(offset));
        if (got <= 0)
            return row;
        offset += static_cast<std::uint64_t>(got);
        std::size_t left = static_cast<std::size_t>(got) + done;
        while (row <= last && left >= rowBytes)
        {
            left -= rowBytes;
            ++row;
        }
        done = left;
    }
    return 0;
}

// Reads rows first..last of floats through the thread's buffer and widens them into place.
// Returns 0 or the first row not read whole.
int ReadFloatBatch(int fd, std::uint64_t offset, const std::vector<double*>& rowStart, int first,
                   int last, std::size_t rowValues)
{
    // One buffer per thread, kept for later reads: no allocation per batch.
    thread_local std::vector<float> buffer;
    const std::size_t want = static_cast<std::size_t>(last - first + 1) * rowValues;
    if (buffer.size() < want)
        buffer.resize(want);
    std::size_t got = 0;
    const std::size_t wantBytes = want * sizeof(float);
    while (got < wantBytes)
    {
        const ssize_t n = pread(fd, reinterpret_cast<char*>(buffer.data()) + got, wantBytes - got,
                                static_cast<off_t>(offset + got));
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    const int whole = static_cast<int>(got / (rowValues * sizeof(float)));
    for (int k = 0; k < whole; ++k)
    {
        const float* in = buffer.data() + static_cast<std::size_t>(k) * rowValues;
        double* out = rowStart[static_cast<std::size_t>(first + k)];
        for (std::size_t i = 0; i < rowValues; ++i)
            out[i] = in[i];
    }
    return first + whole <= last ? first + whole : 0;
}

// The band in batches of about kBatchBytes of file on the threads; the outcome of the earliest
// batch that failed.
BinaryRowsRead ReadDescriptorRows(int fd, std::uint64_t offset,
                                  const std::vector<double*>& rowStart, int first, int last,
                                  std::size_t rowValues, bool single, double fileNodata,
                                  double modelNodata)
{
    const std::size_t rowBytes = rowValues * (single ? sizeof(float) : sizeof(double));
    const int perBatch = static_cast<int>(std::clamp<std::size_t>(kBatchBytes / rowBytes, 1, 1024));
    const int batches = (last - first) / perBatch + 1;
    std::vector<BinaryRowsRead> outcome(static_cast<std::size_t>(batches));
    ForEachRow(0, batches - 1,
               [&](int b)
               {
                   const int r0 = first + b * perBatch;
                   const int r1 = std::min(last, r0 + perBatch - 1);
                   const std::uint64_t at =
                       offset + static_cast<std::uint64_t>(r0 - first) * rowBytes;
                   BinaryRowsRead& out = outcome[static_cast<std::size_t>(b)];
                   out.shortRow = single ? ReadFloatBatch(fd, at, rowStart, r0, r1, rowValues)
                                         : ReadDoubleBatch(fd, at, rowStart, r0, r1, rowBytes);
                   const int checked = out.shortRow ? out.shortRow - 1 : r1;
                   out.nonFinite =
                       CheckBatch(rowStart, r0, checked, rowValues, fileNodata, modelNodata);
               });
    for (const BinaryRowsRead& out : outcome)
        if (out.shortRow != 0 || out.nonFinite.row != 0)
            return out;
    return BinaryRowsRead{};
}

// A stream without a descriptor (a file in memory): row by row through the stream.
BinaryRowsRead ReadStreamRows(std::FILE* file, std::uint64_t offset,
                              const std::vector<double*>& rowStart, int first, int last,
                              std::size_t rowValues, bool single, double fileNodata,
                              double modelNodata)
{
    BinaryRowsRead result;
    if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0)
    {
        result.shortRow = first;
        return result;
    }
    std::vector<float> floats(single ? rowValues : 0);
    for (int r = first; r <= last; ++r)
    {
        double* out = rowStart[static_cast<std::size_t>(r)];
        if (single ? std::fread(floats.data(), sizeof(float), rowValues, file) != rowValues
                   : std::fread(out, sizeof(double), rowValues, file) != rowValues)
        {
            result.shortRow = r;
            return result;
        }
        for (std::size_t i = 0; single && i < rowValues; ++i)
            out[i] = floats[i];
        result.nonFinite = CheckBatch(rowStart, r, r, rowValues, fileNodata, modelNodata);
        if (result.nonFinite.row != 0)
            return result;
    }
    return result;
}
} // namespace

BinaryRowsRead ReadBinaryRows(std::FILE* file, std::uint64_t offset,
                              const std::vector<double*>& rowStart, int first, int last,
                              std::size_t rowValues, bool single, double fileNodata,
                              double modelNodata)
{
    if (first > last || rowValues == 0)
        return BinaryRowsRead{};
    const int fd = fileno(file);
    if (fd < 0)
        return ReadStreamRows(file, offset, rowStart, first, last, rowValues, single, fileNodata,
                              modelNodata);
    return ReadDescriptorRows(fd, offset, rowStart, first, last, rowValues, single, fileNodata,
                              modelNodata);
}

CellPosition ReplaceAndFindNonFinite(const std::vector<double*>& rowStart, int first, int last,
                                     std::size_t rowValues, double from, double to)
{
    // Per row the index of its first value that is not finite (rowValues for none).
    if (first > last)
        return CellPosition{};
    std::vector<std::size_t> bad(static_cast<std::size_t>(last - first + 1), rowValues);
    const bool replace = from != to;
    ForEachRow(first, last,
               [&](int r)
               {
                   double* cells = rowStart[static_cast<std::size_t>(r)];
                   std::size_t firstBad = rowValues;
                   for (std::size_t i = 0; i < rowValues; ++i)
                   {
                       const double v = cells[i];
                       if (replace && v == from)
                           cells[i] = to;
                       if (!std::isfinite(v) && firstBad == rowValues)
                           firstBad = i;
                   }
                   bad[static_cast<std::size_t>(r - first)] = firstBad;
               });
    for (int r = first; r <= last; ++r)
        if (bad[static_cast<std::size_t>(r - first)] != rowValues)
            return CellPosition{r, bad[static_cast<std::size_t>(r - first)]};
    return CellPosition{};
}

// --- grid and stack headers -------------------------------------------------------------------

namespace
{
void ReadHeaderValues(DiagnosticsLog* log, std::FILE* file, GridFileForm form,
                      const std::string& path, const ModelDomain& domain, ReadHeader& header,
                      std::unique_ptr<TextNumberReader>& text)
{
    switch (form)
    {
    case GridFileForm::Text:
    {
        text = std::make_unique<TextNumberReader>(file);
        std::string word;
        if (int bad = ReadTextGridHeader(*text, header, &word))
            Fail(log, errc::GridFileFormat,
                 "error reading ascii value #" + std::to_string(bad) + " from " + path +
                     (word.empty() ? std::string()
                                   : ": the header word \"" + word + "\" where \"" +
                                         TextGridHeaderWord(bad) + "\" belongs"));
        break;
    }
    case GridFileForm::BinaryDouble:
        if (std::fread(&header[1], sizeof(double), 12, file) != 12)
            Fail(log, errc::GridFileFormat,
                 "error reading double value from the header of " + path);
        break;
    case GridFileForm::BinarySingle:
        for (int i = 1; i <= 12; ++i)
        {
            float value;
            if (std::fread(&value, sizeof(float), 1, file) != 1)
                Fail(log, errc::GridFileFormat,
                     "error reading double value #" + std::to_string(i) + " from the header of " +
                         path);
            header[static_cast<std::size_t>(i)] = value;
        }
        break;
    default: // netCDF and GIF take the model domain as their header
        DomainHeader(domain, header);
        break;
    }
}

// A damaged header must neither allocate nor read more than the file holds, nor give a grid
// whose geometry is not finite.
void CheckHeaderValues(DiagnosticsLog* log, std::FILE* file, GridFileForm form, bool regular,
                       const std::string& path, const ModelDomain& domain, const ReadHeader& header,
                       TextNumberReader* text)
{
    const bool binary = IsBinary(form);
    if (int bad = CheckGridHeaderValues(header))
        Fail(log, errc::GridFileFormat,
             binary ? "error reading double value #" + std::to_string(bad) +
                          " from the header of " + path
                    : "error reading ascii value #" + std::to_string(bad) + " from " + path);
    if (!HasFiniteExtent(header, domain))
        Fail(log, errc::GridFileFormat,
             "the header of " + path +
                 " gives a grid whose extent is not finite (corner, cell size and cell counts)");
    const long double fileCols = std::floor(header[1]);
    const long double cells = fileCols * std::floor(header[2]);
    if (binary)
    {
        const std::uint64_t element = ElementBytes(form);
        const std::uint64_t size = FileSize(file);
        const std::uint64_t headerBytes = 12 * element;
        if (!ValuesFit(size > headerBytes ? size - headerBytes : 0, cells, element))
            Fail(log, errc::GridFileFormat,
                 regular ? "error reading double grid " + path
                         : "error reading (irregular) float  grid " + path);
        return;
    }
    // Every text value takes at least one character and one separator. A file too short for
    // its header is refused before the source grid is allocated, at the first value missing.
    if (cells > (text->RemainingBytes() + 1) / 2)
    {
        long double found = 0;
        double ignored;
        while (text->NextNumber(ignored))
            ++found;
        const long double row = std::floor(found / fileCols);
        Fail(log, errc::GridFileFormat,
             "error reading ascii grid " + path + " in ASCII-Format in row " +
                 std::to_string(static_cast<long long>(row) + 1) + ", col " +
                 std::to_string(static_cast<long long>(found - row * fileCols) + 1));
    }
}

} // namespace

bool ReadGridFileHeader(DiagnosticsLog* log, std::FILE* file, GridFileForm form,
                        const std::string& path, const ModelDomain& domain, ReadHeader& header,
                        std::unique_ptr<TextNumberReader>& text)
{
    std::rewind(file);
    ReadHeaderValues(log, file, form, path, domain, header, text);
    header[3] = std::floor(header[3]);
    header[4] = std::floor(header[4]);
    const bool regular = IsRegularGrid(header, domain);
    if (form == GridFileForm::Text || IsBinary(form))
        CheckHeaderValues(log, file, form, regular, path, domain, header, text.get());
    return regular;
}

GridFileForm ReadStackFileHeader(DiagnosticsLog* log, std::FILE* file, const std::string& path,
                                 const ModelDomain& domain, ReadHeader& header,
                                 std::unique_ptr<TextNumberReader>& text)
{
    char first[6] = {};
    // A file shorter than 5 bytes fails every test below but the netCDF one.
    [[maybe_unused]] const std::size_t got = std::fread(first, 1, 5, file);
    if (HasNetcdfSignature(first))
    {
        DomainHeader(domain, header);
        return GridFileForm::Netcdf;
    }
    std::rewind(file);
    if (std::memcmp(first, "stack", 5) == 0)
    {
        text = std::make_unique<TextNumberReader>(file);
        // The text stack's header: twelve lines of a word and a number.
        for (int i = 1; i <= 12; ++i)
        {
            std::string word;
            if (!text->NextWord(word) || !text->NextNumber(header[static_cast<std::size_t>(i)]))
                Fail(log, errc::GridFileFormat,
                     "error reading from " + path + ": line " + std::to_string(i) +
                         " of the stack header" +
                         (word.empty() ? std::string(" is missing")
                                       : " (\"" + word + "\") holds no number after its word"));
        }
        return GridFileForm::Text;
    }
    double doubles[12];
    const std::size_t gotDoubles = std::fread(doubles, sizeof(double), 12, file);
    if (gotDoubles == 12 && doubles[5] == kNodata)
    {
        std::copy(doubles, doubles + 12, header.begin() + 1);
        return GridFileForm::BinaryDouble;
    }
    // A single stack of fewer than 12 cell values is shorter than 12 doubles: the float test
    // is made all the same.
    float floats[12];
    std::rewind(file);
    if (std::fread(floats, sizeof(float), 12, file) == 12 &&
        floats[5] == static_cast<float>(kNodata))
    {
        std::copy(floats, floats + 12, header.begin() + 1);
        return GridFileForm::BinarySingle;
    }
    if (gotDoubles < 12)
        Fail(log, errc::GridFileFormat, "error reading from " + path);
    Fail(log, errc::GridFileFormat,
         "Error: could not recognize file format (ascii, single float or double float) for "
         "stack " +
             path);
}
