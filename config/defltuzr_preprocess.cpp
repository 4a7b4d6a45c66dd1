// The ".intern" copy of the control file: symbols of "$set" lines substituted into every other
// line, "//" deleted after substitution, comments dropped. Only the first process writes it.
//
// Rules of the copy:
// - A line whose first character is "#" is a comment and is left out.
// - In any other line the first "#" ends the content: the character just before it becomes the
//   line end ("3 # note" -> "3", "3#" -> an empty line).
// - "$set $name = value" defines a symbol (four words; the third is not examined; words after
//   the fourth get a WARNING, a path with a blank). A value may use symbols of earlier lines.
//   "$set" lines that begin in column 1 are left out.
// - Every other word beginning with "$" (ended by white space, "//" or ";") is replaced by the
//   value of the symbol of that name; then every "//" is deleted ("$dir//x.asc" -> "/data/x.asc").
// - Two symbols with the same non-numeric value are reported (INFO), since one may have been
//   meant to differ.

#include "config/controlline.h"
#include "config/defltuzr.h"
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/log/fileuse.h"
#include "core/log/textutil.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace
{
const std::string kDashes(59, '-');
// Longest first and third word of a "$set" line.
constexpr std::size_t kMaxSetWord = 99;

// Closes a file on every path out of a scope unless it was closed on purpose.
class OpenFile
{
  public:
    explicit OpenFile(std::FILE* file) : file_(file) {}
    ~OpenFile()
    {
        if (file_)
            std::fclose(file_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    std::FILE* Get() const { return file_; }
    // Closes the file; false when closing failed.
    bool Close()
    {
        std::FILE* f = file_;
        file_ = nullptr;
        return std::fclose(f) == 0;
    }

  private:
    std::FILE* file_;
};

// The first four white-space separated words of text (missing words stay empty).
void FirstFourWords(const std::string& text, std::string words[4])
{
    std::size_t p = 0;
    for (int w = 0; w < 4; ++w)
        words[w] = NextWord(text, p);
}

// A value that reads completely as a number ("12", "1e-3") is not compared with the others;
// neither is one holding one of the texts of infinity or not-a-number.
bool ComparableValue(const std::string& value)
{
    for (const char* special : {"inf", "nan", "INF", "NAN", "Inf", "Nan"})
        if (value.find(special) != std::string::npos)
            return false;
    char* end = nullptr;
    std::strtod(value.c_str(), &end);
    return *end != '\0';
}

std::size_t CountOf(const std::string& text, char c)
{
    std::size_t n = 0;
    for (char t : text)
        n += t == c;
    return n;
}

// The number of white-space separated words of text.
std::size_t CountWords(const std::string& text)
{
    std::size_t wordCount = 0;
    for (std::size_t i = 0; i < text.size();)
    {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        if (i < text.size())
            ++wordCount;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
    }
    return wordCount;
}
} // namespace

void defaultini::CompileSymbols(const std::string& source, std::string& controlFileName)
{
    if (log_)
        *log_ << "compiling symbols in control file " << source << kEndEntry;
    const std::string copy = source + ".intern";
    CheckLength(copy, kMaxPathLength, "name of the control-file copy");
    controlFileName = copy;

    OpenFile in(std::fopen(source.c_str(), "rt"));
    if (!in.Get())
        Fatal(errc::ControlFileOpen, "error opening " + source);

    // First pass: the symbol table (slot 0 empty).
    std::vector<std::string> names(1);
    std::vector<std::string> values(1);
    const int count = ReadSymbolTable(in.Get(), source, names, values);

    if (std::fseek(in.Get(), 0, SEEK_SET) != 0)
        Fatal(errc::ControlFileOpen, "error rewinding " + source);
    const std::string clash =
        fileuse::ClaimOutput(copy, "the control file's copy with its symbols replaced", this);
    if (!clash.empty())
        Fatal(fileuse::InputReader(copy).empty() ? errc::OutputSameFile : errc::OutputOverInput,
              clash);
    OpenFile out(std::fopen(copy.c_str(), "wt"));
    if (!out.Get())
        Fatal(errc::ControlFileOpen, "error opening " + copy);

    // Second pass: every line substituted; lines that begin with "$" after it are left out.
    std::string content;
    std::string text;
    bool tooLong = false;
    bool lineEnd = false;
    for (int line = 1; ReadControlLine(in.Get(), content, kMaxSourceLine, tooLong, lineEnd); ++line)
    {
        text = " " + content;
        if (lineEnd)
            text.push_back('\n');
        SubstituteSymbols(text, line, names, values, count);
        if (text.size() > 1 && text[1] == '$')
            continue;
        if (text.size() > 1 && std::fputs(text.c_str() + 1, out.Get()) == EOF)
            ReportWriteError(copy, 1);
    }

    if (!in.Close())
        Fatal(errc::ControlFileClose, "error closing " + source);
    if (!out.Close())
        Fatal(errc::ControlFileClose, "error closing " + copy);
}

int defaultini::ReadSymbolTable(std::FILE* in, const std::string& source,
                                std::vector<std::string>& names, std::vector<std::string>& values)
{
    auto tooLongLine = [&](int line, std::size_t limit, const std::string& what)
    {
        Fatal(errc::ControlFileEntry, "error in control file " + source + ", line " +
                                          std::to_string(line) + ": " + what + " longer than " +
                                          std::to_string(limit) + " characters");
    };

    std::vector<int> lines(1); // where each symbol is set
    int count = 0;
    std::string content;
    std::string words[4];
    bool tooLong = false;
    bool lineEnd = false;
    for (int line = 1; ReadControlLine(in, content, kMaxSourceLine, tooLong, lineEnd); ++line)
    {
        if (tooLong)
            tooLongLine(line, kMaxSourceLine, "line");
        if ((!content.empty() && content[0] == '#') || content.find("$set") == std::string::npos)
            continue;
        if (count >= kMaxSymbols)
            Fatal(errc::ControlFileEntry, "error in control file " + source + ", line " +
                                              std::to_string(line) + ": more than " +
                                              std::to_string(kMaxSymbols) + " symbols");
        FirstFourWords(" " + content, words);
        // A value ends at the first blank: a fifth word is most likely the rest of a path with a
        // blank in it, which would be cut without a word.
        if (CountWords(content) > 4 && log_)
            *log_ << "WARNING: control file " << source << ", line " << line << " \"" << content
                  << "\": the value of " << words[1] << " is \"" << words[3]
                  << "\" (a value ends at the first blank; the words after it are ignored: a "
                     "path with a blank in it?)"
                  << kEndEntry;
        if (words[0].size() > kMaxSetWord || words[2].size() > kMaxSetWord)
            tooLongLine(line, kMaxSetWord, "a word of the \"$set\" line");
        if (words[1].size() > kMaxSymbolText)
            tooLongLine(line, kMaxSymbolText, "symbol name");
        if (words[3].size() > kMaxSymbolText)
            tooLongLine(line, kMaxSymbolText, "symbol value");
        // A symbol set twice would keep its first value for every line: the second is an error.
        const auto earlier = std::find(names.begin() + 1, names.end(), words[1]);
        if (earlier != names.end())
            Fatal(errc::SymbolSetTwice,
                  "error in control file " + source + ", line " + std::to_string(line) + " \"" +
                      content + "\": the symbol " + words[1] +
                      " is set a second time (first in line " +
                      std::to_string(lines[static_cast<std::size_t>(earlier - names.begin())]) +
                      ", value " + values[static_cast<std::size_t>(earlier - names.begin())] +
                      "); a symbol has one value for the whole file: remove one of the lines or "
                      "give the symbol another name");
        const int n = count + 1;
        names.push_back(words[1]);
        lines.push_back(line);
        values.push_back(words[3]);
        // The value may use the symbols of earlier lines (the new one is in the table already:
        // a value that uses it is reported as recursive).
        std::string value = values[n];
        SubstituteSymbols(value, line, names, values, n);
        if (value.size() > kMaxSymbolText)
            tooLongLine(line, kMaxSymbolText, "symbol value after substitution");
        values[n] = value;
        if (n > 1 && ComparableValue(values[n]) && log_)
            ReportSameSymbolValue(names, values, n);
        count = n;
    }
    return count;
}

void defaultini::ReportSameSymbolValue(const std::vector<std::string>& names,
                                       const std::vector<std::string>& values, int n)
{
    for (int j = 1; j < n; ++j)
        if (values[j] == values[n])
            *log_ << "INFO: \n------------------------ WARNING --------------------------"
                  << "\npossible error in control file!\n"
                  << "content of symbol " << names[j] << " is the same as symbol " << names[n]
                  << ", \n (which is: " << values[j] << ").\n"
                  << "this may lead to collusions!"
                  << "\n"
                  << kDashes << "\n"
                  << kEndEntry;
}

std::string& defaultini::SubstituteSymbols(std::string& text, int line,
                                           const std::vector<std::string>& names,
                                           const std::vector<std::string>& values, int count)
{
    // Comment: the first "#" ends the content; the character before it becomes the line end.
    const std::size_t hash = text.find('#');
    if (hash != std::string::npos && hash > 0)
    {
        text[hash - 1] = '\n';
        text.resize(hash);
    }
    if (text.find("$set") != std::string::npos)
        return text;

    // Every value substituted so far is free of "$" (values are substituted when they are
    // defined), so each substitution removes one "$": more substitutions than the text had "$"
    // means a symbol whose value uses itself, which would never end.
    const std::size_t allowed = CountOf(text, '$');
    std::size_t done = 0;
    for (std::size_t d = text.find('$'); d != std::string::npos; d = text.find('$'))
    {
        std::size_t e = d;
        while (e < text.size() && !std::isspace(static_cast<unsigned char>(text[e])))
            ++e;
        std::string word = text.substr(d, e - d);
        word = word.substr(0, word.find("//"));
        word = word.substr(0, word.find(';'));

        int k = 1;
        while (k <= count && names[static_cast<std::size_t>(k)] != word)
            ++k;
        if (k > count)
            Fatal(errc::ControlFileEntry, "\n" + kDashes + "\npossible error in control file!\n" +
                                              "undefined symbol at line " + std::to_string(line) +
                                              ":\n" + text + "\n\n" + kDashes + "\n");
        if (++done > allowed)
            Fatal(errc::ControlFileEntry, "\n" + kDashes + "\npossible error in control file!\n" +
                                              "recursive symbol " + word + " at line " +
                                              std::to_string(line) + " (its value uses itself):\n" +
                                              text + "\n\n" + kDashes + "\n");
        // The name begins with "$" and no "$" stands before d: its first occurrence is at d.
        text.replace(d, word.size(), values[static_cast<std::size_t>(k)]);
        if (text.size() > kMaxSubstitutedLine)
            Fatal(errc::ControlFileEntry,
                  "error in control file, line " + std::to_string(line) + ": longer than " +
                      std::to_string(kMaxSubstitutedLine) + " characters after substitution");
    }

    for (std::size_t d = text.find("//"); d != std::string::npos; d = text.find("//"))
        text.erase(d, 2);
    return text;
}
