/*
 * Turns control-file text into lines, key values, words and numbers for the table readers. A
 * reader takes whole lines from the stream, lets FindKeyValue cut the raw text of one key out of a
 * block, splits that text with Words and converts the words. Failures in these steps come back as
 * return values for the caller to report; FailInLoop alone logs and throws.
 */
#include "tables/landuse_text.h"

#include "core/log/diaglog.h"
#include "core/log/textutil.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace landuse_text
{
bool ReadLine(std::FILE* stream, std::string& line)
{
    line.clear();
    int ch = 0;
    bool any = false;
    while ((ch = std::fgetc(stream)) != EOF)
    {
        any = true;
        if (ch == '\n')
            break;
        line.push_back(static_cast<char>(ch));
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // An empty line gives true with an empty string, which tells it from the end of the file.
    return any;
}

void SkipRestOfLine(std::FILE* stream)
{
    int ch = 0;
    while ((ch = std::fgetc(stream)) != EOF && ch != '\n')
    {
    }
}

namespace
{
bool IsKeyCharacter(char ch)
{
    // The cast matters because isalnum is undefined for negative char values.
    return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '-' || ch == '*';
}
} // namespace

KeyState FindKeyValue(const std::string& text, const std::string& key, std::string& value)
{
    // A rejected hit moves the search on by one character: with key "LAI", the text "LAI_scale =
    // 10; LAI = 3;" fails at the first "LAI" because "_" follows, and the second gives " 3",
    // leading blank included.
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
    {
        if (at > 0 && IsKeyCharacter(text[at - 1]))
            continue;
        std::size_t p = at + key.size();
        while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\n'))
            ++p;
        if (p >= text.size() || text[p] != '=')
            continue;
        const std::size_t end = text.find(';', p + 1);
        if (end == std::string::npos)
            return KeyState::Unterminated;
        value = text.substr(p + 1, end - p - 1);
        return KeyState::Value;
    }
    return KeyState::Absent;
}

std::vector<std::string> Words(const std::string& text, bool semicolons)
{
    std::vector<std::string> words;
    std::string word;
    for (char ch : text)
    {
        const bool separator = ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == ',' ||
                               (semicolons && ch == ';');
        if (separator)
        {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        }
        else
            word.push_back(ch);
    }
    if (!word.empty())
        words.push_back(word);
    return words;
}

bool ParseInt(const std::string& word, int& value)
{
    return ParseWholeNumber(word, value);
}

bool ParseDouble(const std::string& word, double& value)
{
    return ParseWholeNumber(word, value);
}

bool ParseFirstInt(const std::string& text, int& value)
{
    const std::vector<std::string> words = Words(text);
    return !words.empty() && ParseInt(words[0], value);
}

bool ParseFirstDouble(const std::string& text, double& value)
{
    const std::vector<std::string> words = Words(text);
    return !words.empty() && ParseDouble(words[0], value);
}

void FailInLoop(DiagnosticsLog& log, int code, const std::string& message)
{
#pragma omp critical(talvo_log)
    {
        log << "FATAL: " << message << kEndEntry;
    }
    // Thrown after the critical section has closed, since an exception must not leave an OpenMP
    // block.
    throw code;
}
} // namespace landuse_text
