/*
 * Splits text into tokens and words, cuts strings, completes paths, formats text and parses
 * numbers strictly. The functions share no state; results come back as return values or through
 * the caller's arguments. Number reading is layered: ReadNumberWord takes one word from a stream
 * and hands it to a ParseWholeNumber overload, which goes through ParseWhole, or to
 * ParseWholeInteger for C-style bases. A parser accepts a word only as a whole and leaves the
 * caller's value unchanged when it returns false.
 */
#include "core/log/textutil.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <type_traits>

// Appends to tokens without clearing it, so the returned count includes tokens already there. Runs
// of delimiters count as one: with ",", "a,,b" gives "a" and "b".
std::int64_t SplitLine(const std::string& line, const std::string& delimiters,
                       std::vector<std::string>& tokens, bool trailingEmpty)
{
    const std::size_t npos = std::string::npos;
    std::size_t p = line.find_first_not_of(delimiters);
    if (p == npos)
    {
        if (!trailingEmpty)
            return static_cast<std::int64_t>(tokens.size());
        // With trailingEmpty, a line of delimiters only starts at its first one: "," gives an
        // empty token here and another after the loop. An empty line yields npos, skips the loop
        // and gets just the latter.
        p = line.find_first_of(delimiters);
    }
    // Quotes group text only when the quote is not itself a delimiter; the token keeps its quotes.
    const bool quotesGroup = delimiters.find('"') == npos;
    while (p < line.size())
    {
        std::size_t e;
        if (line[p] == '"' && quotesGroup)
        {
            e = line.size(); // unterminated: the token runs to the end of the line
            for (std::size_t q = p + 1; q < line.size(); ++q)
            {
                if (line[q] != '"')
                    continue;
                // A quote after a single backslash does not close the token, but one after two
                // backslashes does, since the pair stands for a backslash.
                const bool escaped = line[q - 1] == '\\' && !(q >= 2 && line[q - 2] == '\\');
                if (!escaped)
                {
                    e = q + 1;
                    break;
                }
            }
        }
        else
        {
            e = line.find_first_of(delimiters, p);
            if (e == npos)
                e = line.size();
        }
        tokens.push_back(line.substr(p, e - p));
        p = e + 1 < line.size() ? line.find_first_not_of(delimiters, e + 1) : npos;
    }
    if (trailingEmpty && (line.empty() || delimiters.find(line.back()) != npos))
        tokens.emplace_back();
    return static_cast<std::int64_t>(tokens.size());
}

// Call repeatedly with the same position to walk through the words; an empty result means none is
// left. A position past the end is clamped.
std::string NextWord(const std::string& text, std::size_t& position)
{
    auto space = [&](std::size_t i) { return std::isspace(static_cast<unsigned char>(text[i])); };
    std::size_t b = std::min(position, text.size());
    while (b < text.size() && space(b))
        ++b;
    std::size_t e = b;
    while (e < text.size() && !space(e))
        ++e;
    position = e;
    return text.substr(b, e - b);
}

// Returns 0 both for a match at the start and for no match.
int FindSubstring(const std::string& text, const std::string& pattern)
{
    const std::size_t position = text.find(pattern);
    return position == std::string::npos ? 0 : static_cast<int>(position);
}

// Keeps length + 1 characters, so length is the offset of the last one kept: "abcdef" with 1 and 2
// becomes "bcd". A negative argument leaves the text as it is.
std::string& CutSubstring(std::string& text, int position, int length)
{
    if (position < 0 || length < 0)
        return text;
    const std::size_t start = static_cast<std::size_t>(position);
    if (start >= text.size())
        text.clear();
    else
        text = text.substr(start, static_cast<std::size_t>(length) + 1);
    return text;
}

char* CutSubstring(char* buffer, int position, int length)
{
    if (!buffer || position < 0 || length < 0)
        return buffer;
    const std::size_t size = std::strlen(buffer);
    const std::size_t start = static_cast<std::size_t>(position);
    if (start >= size)
    {
        buffer[0] = '\0';
        return buffer;
    }
    std::size_t kept = static_cast<std::size_t>(length) + 1;
    // Clamping to the remaining text keeps both the move and the terminator within the old string.
    if (kept > size - start)
        kept = size - start;
    // Source and destination may overlap, which memcpy does not allow.
    std::memmove(buffer, buffer + start, kept);
    buffer[kept] = '\0';
    return buffer;
}

// Puts directory before name without adding a separator, so directory must bring its own. Names
// starting with "/" or "~" stay as they are. False means the result would exceed the limit, and
// name is unchanged.
bool MakeAbsolutePath(const std::string& directory, std::string& name)
{
    if (name.find_first_of("/~") == 0 || directory.empty())
        return name.size() <= kMaxCompletedPathLength;
    if (directory.size() + name.size() > kMaxCompletedPathLength)
        return false;
    name = directory + name;
    return true;
}

std::string FormatText(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring call uses up args, so the second pass needs its own copy.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

namespace
{
// from_chars over the whole word, after an optional "+" (from_chars takes only "-").
template <class T> bool ParseWhole(std::string_view word, T& value)
{
    const char* b = word.data();
    const char* e = b + word.size();
    if (b < e && *b == '+')
    {
        ++b;
        // Without this test "+-5" would pass as -5.
        if (b < e && *b == '-')
            return false;
    }
    if (b == e)
        return false;
    T v{};
    const std::from_chars_result r = std::from_chars(b, e, v);
    if (r.ec != std::errc() || r.ptr != e)
        return false;
    // from_chars accepts "inf" and "nan"; these are refused here.
    if constexpr (std::is_floating_point_v<T>)
        if (!std::isfinite(v))
            return false;
    value = v;
    return true;
}
} // namespace

bool ParseWholeNumber(std::string_view word, int& value)
{
    return ParseWhole(word, value);
}
bool ParseWholeNumber(std::string_view word, long& value)
{
    return ParseWhole(word, value);
}
bool ParseWholeNumber(std::string_view word, long long& value)
{
    return ParseWhole(word, value);
}
bool ParseWholeNumber(std::string_view word, double& value)
{
    return ParseWhole(word, value);
}
bool ParseWholeNumber(std::string_view word, float& value)
{
    return ParseWhole(word, value);
}

// Takes the base from the prefix as C does: "0x1F" is 31, "010" is 8, and a lone "0" stays
// decimal.
bool ParseWholeInteger(std::string_view word, long& value)
{
    std::string_view digits = word;
    const bool negative = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+'))
        digits.remove_prefix(1);
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
    {
        base = 16;
        digits.remove_prefix(2);
    }
    else if (digits.size() > 1 && digits[0] == '0')
    {
        base = 8;
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits[0] == '-' || digits[0] == '+')
        return false;
    unsigned long magnitude = 0;
    const std::from_chars_result r =
        std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size())
        return false;
    const unsigned long limit = static_cast<unsigned long>(std::numeric_limits<long>::max());
    // A negative number may have a magnitude one larger, so that the smallest long is accepted.
    if (magnitude > limit + (negative ? 1 : 0))
        return false;
    // Negating as unsigned avoids the signed overflow that the smallest long would cause.
    value = negative ? static_cast<long>(0 - magnitude) : static_cast<long>(magnitude);
    return true;
}

template <class T>
bool ReadNumberWord(std::FILE* stream, T& value, std::string& word, std::size_t maxLength,
                    bool cBase)
{
    word.clear();
    int c;
    do
        c = std::getc(stream);
    while (c != EOF && std::isspace(c));
    bool cut = false;
    // An overlong word is read to its end, so the next call starts at a new word, but only
    // maxLength characters are kept. It then fails instead of passing as a shortened number.
    for (; c != EOF && !std::isspace(c); c = std::getc(stream))
    {
        if (word.size() < maxLength)
            word.push_back(static_cast<char>(c));
        else
            cut = true;
    }
    if (c != EOF)
        std::ungetc(c, stream);
    if (word.empty() || cut)
        return false;
    if constexpr (std::is_same_v<T, long>)
        if (cBase)
            return ParseWholeInteger(word, value);
    return ParseWholeNumber(word, value);
}
// The template body is visible only here, so each type used elsewhere needs its own instantiation.
template bool ReadNumberWord(std::FILE*, int&, std::string&, std::size_t, bool);
template bool ReadNumberWord(std::FILE*, long&, std::string&, std::size_t, bool);
template bool ReadNumberWord(std::FILE*, long long&, std::string&, std::size_t, bool);
template bool ReadNumberWord(std::FILE*, double&, std::string&, std::size_t, bool);
template bool ReadNumberWord(std::FILE*, float&, std::string&, std::size_t, bool);
