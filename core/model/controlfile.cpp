#include "core/model/controlfile.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/log/textutil.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <type_traits>
#include <utility>
#include <vector>

namespace
{
// Longest token written to the log after a value that does not convert.
constexpr int kMaxReportedToken = 999;
// ScanSegment's answer for a target that does not fit its conversion.
constexpr int kMisfit = -2;

bool IsSpace(int c)
{
    return c != EOF && std::isspace(static_cast<unsigned char>(c));
}
} // namespace

ControlFileScanner::ControlFileScanner(DiagnosticsLog* log, std::string owner)
    : log_(log), owner_(std::move(owner))
{
}

ControlFileScanner::ControlFileScanner(DiagnosticsLog* log, std::string owner, std::FILE* stream)
    : log_(log), owner_(std::move(owner)), stream_(stream)
{
}

ControlFileScanner::~ControlFileScanner()
{
    Close();
}

bool ControlFileScanner::Open(const std::string& path)
{
    Close();
    stream_ = std::fopen(path.c_str(), "r");
    ownsStream_ = stream_ != nullptr;
    return stream_ != nullptr;
}

void ControlFileScanner::Close()
{
    if (stream_ && ownsStream_)
        std::fclose(stream_);
    stream_ = nullptr;
    ownsStream_ = false;
}

std::string ControlFileScanner::NotFoundText(const std::string& a, const std::string& b)
{
    // A description that ends in a blank ("nodata value in ") names its owner's section right
    // after it: "nodata value in [temperature] not found!". Otherwise the description and the
    // owner are joined by "; ", with a blank before "not found!" after an owner's name; after
    // "(EOF)" or an empty owner "not found!" follows at once.
    const std::size_t last = a.find_last_not_of(' ');
    const bool open =
        !a.empty() && a.back() == ' ' && !b.empty() && b != "(EOF)" && last != std::string::npos;
    if (open)
        return "error in control file, " + a.substr(0, last + 1) + " " +
               (b.front() == '[' ? b : "[" + b + "]") + " not found!";
    const bool blank = !b.empty() && b != "(EOF)" && b.back() != ' ';
    return "error in control file, " + a + "; " + b + (blank ? " " : "") + "not found!";
}

void ControlFileScanner::ReportNotFound(const std::string& a, const std::string& b) const
{
    // A word that is no whole number is named with its place.
    Fail(log_, errc::ControlFileEntry, NotFoundText(a, b) + badPlace_);
}

namespace
{
std::set<std::string>& LookedUp()
{
    static std::set<std::string> sections;
    return sections;
}
} // namespace

void ControlFileScanner::ForgetLookedUpSections()
{
    LookedUp().clear();
}

void ControlFileScanner::NoteLookedUpSection(const std::string& section)
{
    LookedUp().insert(section);
}

const std::set<std::string>& ControlFileScanner::LookedUpSections()
{
    return LookedUp();
}

namespace
{
// Calls header(name, line) for every line of path whose first token begins with "[" and ends
// with "]" (lines from 1), until it returns false. False when the file cannot be read.
template <class Header> bool ForEachSectionHeader(const std::string& path, Header&& header)
{
    std::FILE* stream = std::fopen(path.c_str(), "r");
    if (!stream)
        return false;
    std::string line;
    // A read error (the path is a directory, say) never sets the end of the file.
    for (long number = 1; !std::feof(stream) && !std::ferror(stream); ++number)
    {
        ControlFileScanner::SkipRestOfLine(stream, line);
        std::size_t p = 0;
        const std::string first = NextWord(line, p);
        if (first.size() > 2 && first.front() == '[' && first.back() == ']' &&
            !header(first, number))
            break;
    }
    std::fclose(stream);
    return true;
}
} // namespace

std::vector<std::string> ControlFileScanner::SectionsOf(const std::string& path)
{
    std::vector<std::string> sections;
    ForEachSectionHeader(path,
                         [&](const std::string& name, long)
                         {
                             if (std::find(sections.begin(), sections.end(), name) ==
                                 sections.end())
                                 sections.push_back(name);
                             return true;
                         });
    return sections;
}

ControlFileScanner::RepeatedSection
ControlFileScanner::FirstRepeatedSection(const std::string& path)
{
    RepeatedSection repeated;
    std::map<std::string, long> firstLines;
    ForEachSectionHeader(path,
                         [&](const std::string& name, long line)
                         {
                             const auto [at, isNew] = firstLines.emplace(name, line);
                             if (isNew)
                                 return true;
                             repeated = RepeatedSection{name, at->second, line};
                             return false;
                         });
    return repeated;
}

bool ControlFileScanner::FindSection(const std::string& section, bool fatal)
{
    LookedUp().insert(section);
    std::FILE* stream = stream_;
    bool found = false;
    if (stream)
    {
        std::rewind(stream);
        // Every look-up reads the file from its start, character by character: the stream is
        // locked once for the scan rather than once per character.
        struct Lock
        {
            std::FILE* file;
            explicit Lock(std::FILE* f) : file(f) { flockfile(file); }
            ~Lock() { funlockfile(file); }
            Lock(const Lock&) = delete;
            Lock& operator=(const Lock&) = delete;
        } lock(stream);
        std::string token;
        while (!found)
        {
            // One whitespace-delimited token (this skips blank lines) ...
            int c;
            do
                c = getc_unlocked(stream);
            while (IsSpace(c));
            if (c == EOF)
                break;
            token.clear();
            bool tooLong = false;
            for (; c != EOF && !IsSpace(c); c = getc_unlocked(stream))
            {
                if (token.size() < kMaxLineLength)
                    token.push_back(static_cast<char>(c));
                else
                    tooLong = true;
            }
            // ... then the rest of its line, whatever its length.
            while (c != EOF && c != '\n')
                c = getc_unlocked(stream);
            found = !tooLong && token == section;
        }
        // A header on the last line of a file without a final line break is not found.
        if (std::feof(stream))
            found = false;
    }
    if (!found && fatal)
        ReportNotFound(section, "(EOF)");
    return found;
}

void ControlFileScanner::SkipRestOfLine(std::FILE* stream, std::string& line)
{
    line.clear();
    int c;
    while ((c = std::getc(stream)) != EOF && c != '\n')
        if (line.size() < kMaxLineLength)
            line.push_back(static_cast<char>(c));
}

ControlFileScanner::Place ControlFileScanner::PlaceOf(std::FILE* stream, long offset)
{
    // The readers ask for the place of every value they check, so the file is read in blocks
    // and its lines are found with memchr; a line is copied only when it may open a section or
    // is the one asked for.
    Place place;
    const long kept = std::ftell(stream);
    std::rewind(stream);
    std::vector<char> text;
    // The bytes up to the end of the line that holds offset (or the end of the file).
    constexpr std::size_t kBlock = 1 << 16;
    const std::size_t need = offset < 0 ? 0 : static_cast<std::size_t>(offset);
    std::size_t searched = 0;
    for (;;)
    {
        const std::size_t had = text.size();
        text.resize(had + kBlock);
        const std::size_t got = std::fread(text.data() + had, 1, kBlock, stream);
        text.resize(had + got);
        const std::size_t from = std::max(searched, need);
        if (got == 0 ||
            (from < text.size() && std::memchr(text.data() + from, '\n', text.size() - from)))
            break;
        searched = text.size();
    }
    const char* const data = text.data();
    const std::size_t size = text.size();
    std::size_t start = 0, length = 0, next = 0;
    long at = 0;
    bool end = false;
    while (!end && at <= offset)
    {
        ++place.line;
        start = next;
        const void* lineEnd =
            start < size ? std::memchr(data + start, '\n', size - start) : nullptr;
        end = lineEnd == nullptr;
        length = (end ? data + size : static_cast<const char*>(lineEnd)) - (data + start);
        next = start + length + 1;
        at += static_cast<long>(length) + 1; // the line end
        const std::size_t shown = std::min(length, kMaxLineLength);
        if (at <= offset && shown > 0 && std::memchr(data + start, '[', shown) != nullptr)
        {
            std::size_t p = 0;
            const std::string first = NextWord(std::string(data + start, shown), p);
            if (!first.empty() && first[0] == '[')
                place.section = first;
        }
    }
    if (place.line > 0)
        place.text.assign(data + start, std::min(length, kMaxLineLength));
    if (!place.text.empty() && place.text.back() == '\r')
        place.text.pop_back();
    std::fseek(stream, kept, SEEK_SET);
    return place;
}

ControlFileScanner::Place ControlFileScanner::KeyLineAfterEnd(std::FILE* stream)
{
    Place found;
    const long kept = std::ftell(stream);
    std::string line;
    while (!std::feof(stream) && !std::ferror(stream))
    {
        const long start = std::ftell(stream);
        SkipRestOfLine(stream, line);
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos)
            continue;
        if (line[first] == '[')
            break; // the next section
        if (line[first] != '#' && line.find('=') != std::string::npos)
        {
            found = PlaceOf(stream, start);
            break;
        }
    }
    std::clearerr(stream);
    std::fseek(stream, kept, SEEK_SET);
    return found;
}

std::string ControlFileScanner::KeyLineAfterEndText(const std::string& where, const Place& line)
{
    return where + ", line " + std::to_string(line.line) + " \"" + line.text +
           "\": a key line after the empty line that ends the section's key lines, which would "
           "be ignored (remove the empty line above it)";
}

std::string ControlFileScanner::BadNumberAt(std::FILE* stream, const std::string& word, bool whole)
{
    // The word ends at the stream's position; its last character locates the line.
    const long end = std::ftell(stream);
    const Place p = PlaceOf(stream, end > 0 ? end - 1 : 0);
    return " (in " + (p.section.empty() ? std::string("the control file") : p.section) + ", line " +
           std::to_string(p.line) + " \"" + p.text + "\": the word \"" + word + "\" is not a " +
           (whole ? "whole number" : "number") +
           (!whole && word.find(',') != std::string::npos ? " (the decimal separator is \".\")"
                                                          : "") +
           ")";
}

template <class T>
void ControlFileScanner::ReadNumber(DiagnosticsLog* log, std::FILE* stream, T& value,
                                    const std::string& description, const std::string& owner)
{
    std::string word;
    if (stream && ReadNumberWord(stream, value, word))
        return;
    Fail(log, errc::ControlFileEntry,
         NotFoundText(description, owner) +
             (word.empty() ? std::string() : BadNumberAt(stream, word, std::is_integral_v<T>)));
}
template void ControlFileScanner::ReadNumber(DiagnosticsLog*, std::FILE*, int&, const std::string&,
                                             const std::string&);
template void ControlFileScanner::ReadNumber(DiagnosticsLog*, std::FILE*, long&, const std::string&,
                                             const std::string&);
template void ControlFileScanner::ReadNumber(DiagnosticsLog*, std::FILE*, double&,
                                             const std::string&, const std::string&);

int ControlFileScanner::ScanNumber(const std::string& prefix, const ControlTarget& target,
                                   bool cBase)
{
    std::FILE* stream = stream_;
    if (!prefix.empty())
    {
        // Literal text before the conversion is matched as fscanf matches it.
        int consumed = -1;
        const int r = std::fscanf(stream, (prefix + "%n").c_str(), &consumed);
        if (r == EOF || consumed < 0)
            return r == EOF ? EOF : 0;
    }
    std::string word;
    bool whole = false;
    bool integral = true;
    std::visit(
        [&](auto* t)
        {
            using T = std::remove_pointer_t<decltype(t)>;
            if constexpr (std::is_same_v<T, std::string>)
                whole = false;
            else if constexpr (std::is_integral_v<T>)
            {
                // "%i" reads hexadecimal and octal numbers too.
                long v = 0;
                whole = cBase ? ReadNumberWord(stream, v, word, 99, true)
                              : ReadNumberWord(stream, v, word);
                whole = whole && v >= std::numeric_limits<T>::min() &&
                        v <= std::numeric_limits<T>::max();
                if (whole)
                    *t = static_cast<T>(v);
            }
            else
            {
                integral = false;
                whole = ReadNumberWord(stream, *t, word);
            }
        },
        target);
    if (whole)
        return 1;
    if (word.empty())
        return EOF;
    // Not converted: the caller reports it, with this word and its place.
    badWord_ = word;
    badPlace_ = BadNumberAt(stream, word, integral);
    return 0;
}

int ControlFileScanner::ScanSegment(std::string segment, char conversion, bool isLong,
                                    const std::string& width, const ControlTarget& target,
                                    const std::string& description)
{
    std::FILE* stream = stream_;
    // The literal text before the conversion ("%", a width and "l" are 1 + width + isLong
    // characters before the conversion letter).
    const std::string prefix =
        segment.substr(0, segment.size() - 2 - width.size() - (isLong ? 1 : 0));
    if (conversion == 'd' || conversion == 'i')
    {
        if (!isLong && std::holds_alternative<int*>(target))
            return ScanNumber(prefix, target, conversion == 'i');
        if (isLong && std::holds_alternative<long*>(target))
            return ScanNumber(prefix, target, conversion == 'i');
        return kMisfit;
    }
    if (conversion != 's')
    {
        if (!isLong && std::holds_alternative<float*>(target))
            return ScanNumber(prefix, target, false);
        if (isLong && std::holds_alternative<double*>(target))
            return ScanNumber(prefix, target, false);
        return kMisfit;
    }
    if (isLong || !std::holds_alternative<std::string*>(target))
        return kMisfit;
    std::size_t limit = kMaxLineLength;
    if (!width.empty())
        limit = std::min<std::size_t>(limit, std::stoul(width));
    // The segment again, with the conversion bounded by the buffer.
    segment =
        segment.substr(0, segment.size() - 2 - width.size()) + "%" + std::to_string(limit) + "s";
    std::vector<char> text(limit + 1, '\0');
    const int result = std::fscanf(stream, segment.c_str(), text.data());
    if (result != 1)
        return result;
    if (std::strlen(text.data()) == kMaxLineLength)
    {
        const int next = std::getc(stream);
        if (next != EOF)
            std::ungetc(next, stream);
        if (next != EOF && !IsSpace(next))
            Fail(log_, errc::ControlFileEntry,
                 "error in control file, " + description + "; a value longer than " +
                     std::to_string(kMaxLineLength) + " characters in " + owner_);
    }
    *std::get<std::string*>(target) = text.data();
    return result;
}

int ControlFileScanner::ScanItems(const char* format, const ControlTarget* targets, int targetCount,
                                  const std::string& description)
{
    const std::string fmt = format ? format : "";
    auto misfit = [&]()
    {
        Fail(log_, errc::ControlFileEntry,
             "scan format \"" + fmt + "\" does not fit its targets for " + description);
    };
    int converted = 0;
    int used = 0;
    std::size_t segmentStart = 0;
    std::size_t i = 0;
    // Each segment is the literal text before one conversion plus the conversion; it is scanned
    // with its own correctly typed target.
    while (i < fmt.size())
    {
        if (fmt[i] != '%')
        {
            ++i;
            continue;
        }
        if (i + 1 < fmt.size() && fmt[i + 1] == '%')
        {
            i += 2;
            continue;
        }
        std::size_t j = i + 1;
        const bool suppressed = j < fmt.size() && fmt[j] == '*';
        if (suppressed)
            ++j;
        const std::size_t widthStart = j;
        while (j < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[j])))
            ++j;
        const std::string width = fmt.substr(widthStart, j - widthStart);
        const bool isLong = j < fmt.size() && fmt[j] == 'l';
        if (isLong)
            ++j;
        if (j >= fmt.size() || std::strchr("difeEgGs", fmt[j]) == nullptr)
            misfit();
        const char conversion = fmt[j];
        i = j + 1;
        if (suppressed)
            continue; // consumes input but no target: stays inside the current segment
        if (used >= targetCount)
            misfit();
        const std::string segment = fmt.substr(segmentStart, i - segmentStart);
        segmentStart = i;
        const int result =
            ScanSegment(segment, conversion, isLong, width, targets[used++], description);
        if (result == kMisfit)
            misfit();
        if (result != 1)
            return converted;
        ++converted;
    }
    if (used != targetCount)
        misfit();
    if (segmentStart < fmt.size())
    {
        // Literal text after the last conversion is matched as the whole format would.
        int consumed = 0;
        (void)std::fscanf(stream_, (fmt.substr(segmentStart) + "%n").c_str(), &consumed);
    }
    return converted;
}

int ControlFileScanner::ReadValue(const char* format, ControlTarget target,
                                  const std::string& description)
{
    const int converted = stream_ ? ScanItems(format, &target, 1, description) : 0;
    if (converted != 1)
    {
        char token[kMaxReportedToken + 1] = {};
        if (!badWord_.empty())
            std::snprintf(token, sizeof token, "%s", badWord_.c_str());
        else if (stream_ && std::fscanf(stream_, "%999s", token) != 1)
            token[0] = '\0';
        if (log_)
        {
            *log_ << "--> In .\n  Next line in Talvo control file: " << kEndEntry;
            *log_ << std::string(token) << kEndEntry;
        }
        ReportNotFound(description, owner_);
    }
    SkipRestOfLine(stream_, lastLine_);
    return converted;
}

int ControlFileScanner::ReadValuePair(const char* format, ControlTarget first, ControlTarget second,
                                      const std::string& description)
{
    const ControlTarget targets[2] = {first, second};
    const int converted = stream_ ? ScanItems(format, targets, 2, description) : 0;
    if (converted != 2)
        ReportNotFound(description, owner_);
    SkipRestOfLine(stream_, lastLine_);
    return converted;
}
