/*
 * Reads the two multi-line parts of the section straight from the control file stream. The
 * sub-basin reader first collects codes up to the largest zone code, marking each zone position as
 * listed or inheriting, and then reads one value per listed position. The expression reader
 * searches forward for its keyword, gathers pieces until both braces are found and hands the text
 * between them to the splitter. Both leave the stream behind what they consumed, so they must be
 * called in the order of the section, and both report bad input through Fail, which does not
 * return.
 */
#include "surface/siltingup/siltingup_section.h"

#include "core/errors.h"
#include "core/log/textutil.h"
#include "core/model/controlfile.h"
#include "tables/value_check.h"

#include <cstring>
#include <string>

namespace
{
constexpr const char* kKeyword = "SiltingUpExpressions";
// Longest piece of a line read at once, in characters.
constexpr int kPiece = 2400;

const char* const kHelpText =
    "\npossible error by using the same parameters\nfor groups of subbasins:\nat least the first "
    "AND the last subbasin code have\nto be specified with all their parameters like this:\n(if "
    "the smallest code is 1 and the largest code is 8)\n1\t8\n3\t3\n8\t8\n14\t14\n0.4\t0.4\n0.01"
    "\t0.01\n0.1\t0.1\n..\t..\nThen, to all subcatchments with zone-codes ranging from 1 to 7 "
    "the \nparameters of subbasin 1 will be assigned!";

const char* const kErrorHead = "\n-----------------error------------\n";

void SkipRestOfLine(std::FILE* stream)
{
    // An int holds every character value as well as EOF, so a byte of 255 does not end the loop
    // early.
    int ch = 0;
    while ((ch = std::fgetc(stream)) != EOF && ch != '\n')
    {
    }
}

// One piece of a line (through its line feed, at most kPiece - 1 characters); false at the end.
bool ReadPiece(std::FILE* stream, std::string& piece)
{
    // A line longer than the buffer arrives as several pieces, and only the last of them ends in a
    // line feed. Callers must not take a missing line feed alone for the end of the file.
    char buffer[kPiece];
    if (!std::fgets(buffer, kPiece, stream))
        return false;
    piece.assign(buffer);
    return true;
}

bool OnlyBlanks(const std::string& s)
{
    return s.find_first_not_of(" \t\r\n") == std::string::npos;
}

std::string Quoted(const std::string& s)
{
    return "\"" + s + "\"";
}

// Being noreturn, it lets the block reader use the bracket positions after the check without
// testing for npos again.
[[noreturn]] void BracketMissing(DiagnosticsLog* log, int code, const char* which,
                                 const char* brace, const std::string& controlFileName)
{
    Fail(log, code,
         std::string("error looking for ") + which + " bracket " + Quoted(brace) + " after " +
             Quoted(kKeyword) + " in control file " + Quoted(controlFileName));
}
} // namespace

namespace silting
{

void ReadSubbasinValueList(std::FILE* stream, DiagnosticsLog* log, const ZoneCodes& zones,
                           const std::string& controlFileName, const std::string& moduleName,
                           std::vector<int>& codes, std::vector<double>& values)
{
    const int n = zones.count;
    codes.assign(static_cast<std::size_t>(n) + 1, 0);
    values.assign(static_cast<std::size_t>(n) + 1, 0.0);
    // Does no bounds check of its own, so a code read from the file must pass the range test
    // before it is looked up.
    auto position = [&](int code) { return zones.rank[code]; };
    // Starting from the smallest code puts the first gap test at position 1, as if that code had
    // just been read.
    int prev = zones.smallestCode;
    int lastRead = 0; // shown when not even the first code can be read
    std::string read; // the codes read so far, for the message
    while (true)
    {
        int c = 0;
        // A code is a whole word: "1,2" or "2mm" is refused, not read as 1 or 2.
        std::string word;
        if (!ReadNumberWord(stream, c, word))
        {
            // The word where the next code belongs, and the code the list must reach.
            const bool any = !word.empty();
            Fail(log, errc::SubbasinList,
                 std::string(kErrorHead) + "error reading code[" + std::to_string(lastRead) +
                     "] for " + moduleName + " (the sub-basin codes of [" + moduleName +
                     "]: " + (read.empty() ? std::string() : "after the codes \"" + read + "\" ") +
                     (any ? "the word \"" + word + "\" is no code" : std::string("the file ends")) +
                     "; the list runs up to the largest zone code, " +
                     std::to_string(zones.maxCode) + ", of the zone grid)" +
                     (any ? ControlFileScanner::BadNumberAt(stream, word) : std::string()) +
                     kHelpText);
        }
        read += (read.empty() ? "" : " ") + std::to_string(c);
        lastRead = c;
        // Below 1 no sub-basin has the code (the reader's own code, the table's message).
        CheckValueWithCode(log, errc::SubbasinList,
                           ControlValuePlace(controlFileName, stream, "[" + moduleName + "]"),
                           ValueRangeOf("[SiltingUpModel]", "sub-basin code line, every word"), c);
        // The order of the tests matters: the range is checked first, so that rank is never
        // indexed outside 0..maxCode.
        if (c < 1 || c > zones.maxCode || position(c) < 1)
            Fail(log, errc::SubbasinList,
                 std::string(kErrorHead) + "error! there is no code " + std::to_string(c) +
                     " (from " + controlFileName + ") for a subbasin in " + moduleName + kHelpText);
        const int pc = position(c);
        const int pp = position(prev);
        codes[static_cast<std::size_t>(pc)] = c;
        // Positions were skipped between the previous code and this one. They get -1, which the
        // value loop takes as "inherit". With zones 1 to 8 and the list "1 8", positions 2 to 7
        // become -1 and only two values are expected.
        if (pc > pp + 1)
        {
            if (prev > zones.smallestCode || codes[1] > 0)
                for (int p = pp + 1; p < pc; ++p)
                    codes[static_cast<std::size_t>(p)] = -1;
            else
            {
                // The first code read is not the smallest: its value applies from position 1.
                codes[static_cast<std::size_t>(pp)] = zones.smallestCode;
                // The range includes pc, whose own code is overwritten, because position 1 now
                // stands for the code just read and a single value must serve both. With zones 1,
                // 3, 5 and the list "5", the codes become 1, -1, -1 and one value fills all three
                // positions.
                for (int p = pp + 1; p <= pc; ++p)
                    codes[static_cast<std::size_t>(p)] = -1;
            }
        }
        prev = c;
        // The largest zone code is the only regular end of the list; line ends do not count, so
        // the codes may spread over several lines.
        if (c == zones.maxCode)
            break;
    }
    SkipRestOfLine(stream);
    // Values are consumed by rising zone position, not in the order the codes were listed, so the
    // codes have to be listed in rising position for each value to meet its own code. Going
    // upwards also means values[i - 1] is already final when a position inherits it: the list "1
    // 8" with values "2 5" gives 2 to positions 1 to 7 and 5 to position 8.
    for (int p = 1; p <= n; ++p)
    {
        const auto i = static_cast<std::size_t>(p);
        if (codes[i] < 1)
        {
            values[i] = values[i - 1];
            continue;
        }
        // A whole word: "2,5" as the last value would otherwise be read as 2.
        std::string word;
        if (!ReadNumberWord(stream, values[i], word))
            Fail(log, errc::SubbasinList,
                 std::string(kErrorHead) + "error reading RainPause[" + std::to_string(codes[i]) +
                     "] for " + moduleName + " (minimum rainpause)" +
                     (word.empty() ? std::string()
                                   : ControlFileScanner::BadNumberAt(stream, word, false)) +
                     kHelpText);
    }
    SkipRestOfLine(stream);
}

std::vector<std::string> SplitExpressions(const std::string& body)
{
    std::vector<std::string> out;
    std::string rest = body + " ";
    std::size_t semicolon = 0;
    // Each semicolon closes one expression, even an empty one: " X = 1 ; ; Y=2" yields "X=1" and
    // "", while "Y=2" is dropped for want of a semicolon.
    while ((semicolon = rest.find(';')) != std::string::npos)
    {
        std::size_t start = rest.find_first_not_of(" \n\r\t");
        if (start > semicolon)
            start = semicolon;
        std::string expression;
        for (std::size_t i = start; i < semicolon; ++i)
        {
            const char ch = rest[i];
            if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r')
                expression += ch;
        }
        out.push_back(expression);
        rest.erase(0, semicolon + 1);
    }
    return out;
}

std::vector<std::string> ReadExpressionBlock(std::FILE* stream, DiagnosticsLog* log,
                                             const std::string& controlFileName)
{
    const std::size_t keywordLength = std::strlen(kKeyword);
    std::string piece;
    while (true)
    {
        const bool read = ReadPiece(stream, piece);
        // Tested before the end-of-search conditions below, so a block that sits on the last line
        // without a line feed is still accepted. The keyword must start the piece; a leading blank
        // hides it.
        if (read && piece.compare(0, keywordLength, kKeyword) == 0)
        {
            // The opening brace, on the keyword line or after lines of blanks only.
            std::string collected = piece;
            std::string newest = piece.substr(keywordLength);
            // Only the newest piece is tested for blanks, since the collected text starts with the
            // keyword. The first piece holding other text but no brace ends the search and leads
            // to the opening bracket error.
            while (collected.find('{') == std::string::npos && OnlyBlanks(newest) &&
                   ReadPiece(stream, newest))
                collected += newest;
            const std::size_t open = collected.find('{');
            if (open == std::string::npos)
                BracketMissing(log, errc::SiltingUpOpeningBracket, "opening", "{", controlFileName);
            // The closing brace, over as many lines as it takes.
            while (collected.find('}', open) == std::string::npos && ReadPiece(stream, newest))
                collected += newest;
            // Searching from the opening brace ignores a closing one that stands before it, which
            // keeps the length passed to substr from going negative.
            const std::size_t close = collected.find('}', open);
            if (close == std::string::npos)
                BracketMissing(log, errc::SiltingUpClosingBracket, "closing", "}", controlFileName);
            const std::string body = collected.substr(open + 1, close - open - 1);
            if (body.find(';') != std::string::npos)
                return SplitExpressions(body);
            continue; // a block without ";" counts as none
        }
        // The empty test guards the access to the first and last character. A missing line feed
        // ends the search only together with the end of the file, because a piece cut from a long
        // line lacks one too. A line holding blanks before its line feed is not empty here and is
        // passed over.
        if (!read || piece.empty() || piece[0] == '\n' ||
            (piece.back() != '\n' && std::feof(stream)))
            Fail(log, errc::SiltingUpNoExpressions,
                 "no SiltingUpExpressios found (at least X, Y and Z must be initialized) in "
                 "control file " +
                     Quoted(controlFileName));
    }
}

} // namespace silting
