#include "core/gridio/gridread.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/model/modelobject.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace
{
// Buffer of the text reader, and the longest number it scans (longer runs of non-blank
// characters are cut there, as no number that long is written by anyone).
constexpr std::size_t kTextBufferBytes = 1 << 16;
constexpr std::size_t kLongestNumber = 512;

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
                 << " ms... (retriesleft = " << retriesLeft << ")"
                 << "[end-entry]";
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
    if (std::fread(doubles, sizeof(double), 12, file) >= 6 && doubles[5] == -9999.0)
        return GridFileForm::BinaryDouble;
    float floats[6];
    std::rewind(file);
    if (std::fread(floats, sizeof(float), 6, file) == 6 && floats[5] == -9999.0f)
        return GridFileForm::BinarySingle;
    if (std::memcmp(first, "GIF8", 4) == 0)
        return GridFileForm::Gif;
    return GridFileForm::Unknown;
}

// --- text reader ------------------------------------------------------------------------------

TextNumberReader::TextNumberReader(std::FILE* file) : file_(file), buffer_(kTextBufferBytes) {}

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
        while (begin_ < end_ && IsBlank(buffer_[begin_]))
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
        while (begin_ < end_ && !IsBlank(buffer_[begin_]))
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
    Fill(kLongestNumber);
    std::size_t length = 0;
    while (begin_ + length < end_ && length < kLongestNumber && !IsBlank(buffer_[begin_ + length]))
        ++length;
    if (length == 0)
        return false;
    // The common case, a plain decimal number that ends the token, through from_chars; signs,
    // hexadecimal numbers, numbers out of range and tokens with a tail through strtod, which
    // scans as "%lf" does.
    const char* start = buffer_.data() + begin_;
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

std::uint64_t TextNumberReader::RemainingBytes()
{
    const long position = std::ftell(file_);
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

// --- header -----------------------------------------------------------------------------------

int ReadTextGridHeader(TextNumberReader& text, ReadHeader& header)
{
    for (int i = 1; i <= 6; ++i)
        if (!text.SkipWord() || !text.NextNumber(header[static_cast<std::size_t>(i)]))
            return i;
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
    for (int i = 3; i <= 4; ++i)
        if (!std::isfinite(header[static_cast<std::size_t>(i)]))
            return i;
    if (!(header[5] > 0.0 && std::isfinite(header[5])))
        return 5;
    return 0;
}

bool IsRegularGrid(const ReadHeader& header, const ModelDomain& domain)
{
    return std::floor(header[1]) == domain.ncols && std::floor(header[2]) == domain.nrows &&
           std::floor(domain.xllcorner) == std::floor(header[3]) &&
           std::floor(domain.yllcorner) == std::floor(header[4]) && header[5] == domain.cellsize &&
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
