#include "core/log/textutil.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

std::int64_t SplitLine(const std::string& line, const std::string& delimiters,
                       std::vector<std::string>& tokens, bool trailingEmpty)
{
    const std::size_t npos = std::string::npos;
    std::size_t p = line.find_first_not_of(delimiters);
    if (p == npos)
    {
        if (!trailingEmpty)
            return static_cast<std::int64_t>(tokens.size());
        p = line.find_first_of(delimiters);
    }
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

int FindSubstring(const std::string& text, const std::string& pattern)
{
    const std::size_t position = text.find(pattern);
    return position == std::string::npos ? 0 : static_cast<int>(position);
}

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
    if (kept > size - start)
        kept = size - start;
    std::memmove(buffer, buffer + start, kept);
    buffer[kept] = '\0';
    return buffer;
}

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
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}
