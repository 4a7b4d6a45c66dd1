/*
 * Checks the numbers in the text of table blocks and one-line rows before their readers see it.
 * WordsIn cuts the text at blanks and BrokenNumber picks out words that start like a number but
 * are not one as a whole. CheckBlockNumbers applies this first to the head of an entry and then to
 * each "key = value" item, and compares the numbers that parse with the range KeyEntry finds for
 * the key. CheckRowWords does the first part only, since a row has no keys. Messages place a word
 * by counting the line ends before it.
 */
#include "tables/block_ranges.h"

#include "core/errors.h"
#include "core/log/textutil.h"
#include "core/model/controlfile.h"
#include "tables/value_ranges.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

namespace
{
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A word that a number reader would take a leading part of: it begins with a digit, or with a
// sign or point before a digit ("0,25", "600s", "-1,5", ".5mm").
bool BeginsAsNumber(const std::string& word)
{
    // Each step tests the length first, so an empty word, "-" or "." ends in false, while "-.5mm"
    // passes sign and point and is true at the 5.
    std::size_t i = 0;
    if (i < word.size() && (word[i] == '+' || word[i] == '-'))
        ++i;
    if (i < word.size() && word[i] == '.')
        ++i;
    return i < word.size() && word[i] >= '0' && word[i] <= '9';
}

// "0,25" and "600s" are broken; "0.25" is not, and neither is a plain word such as "constant",
// which does not begin as a number.
bool BrokenNumber(const std::string& word)
{
    double v = 0;
    return BeginsAsNumber(word) && !ParseWholeNumber(word, v);
}

// A comma in the word decides the hint: "0,25" gets the one on the decimal separator, "600s" the
// one on units.
std::string WhyNotANumber(const std::string& word)
{
    return "the word \"" + word + "\" is no number" +
           (word.find(',') != std::string::npos ? " (the decimal separator is \".\")"
                                                : " (a number stands alone, without a unit)");
}

// The entry "key K" of section, or null.
const ValueRange* KeyEntry(const std::string& section, const std::string& key)
{
    const std::string where = "key " + key;
    // The section and the whole text "key K" must match, so the same key can have different ranges
    // in different sections. Null means that no range is known, not that the key is wrong.
    for (const ValueRange& e : ValueRanges())
        if (section == e.section && where == e.where)
            return &e;
    return nullptr;
}

// What one value of a list of key is, where it is not listItem.
std::string ItemOf(const std::string& key, const char* listItem)
{
    static const std::map<std::string, std::string> own = {
        {"GrainSizeDist", "fraction"}, {"SoilTillage", "tillage"},   {"Landuse_Layers", "layer"},
        {"layers", "horizon"},         {"SR_rough_coeff1", "value"}, {"SR_rough_coeff2", "value"}};
    const auto it = own.find(key);
    return it == own.end() ? listItem : it->second;
}

// at is the byte in the whole block, not in the part that was searched, so that the line of the
// word can be counted from it.
struct Word
{
    std::string text;
    std::size_t at;
};

// The blank-separated words of block[begin, end) with their places.
std::vector<Word> WordsIn(const std::string& block, std::size_t begin, std::size_t end)
{
    std::vector<Word> words;
    std::size_t p = begin;
    while (p < end)
    {
        while (p < end && IsBlank(block[p]))
            ++p;
        const std::size_t first = p;
        while (p < end && !IsBlank(block[p]))
            ++p;
        // A comma that ends a word separates list items ("layers = 2, 3;"); one inside a
        // word is a decimal comma.
        std::size_t last = p;
        // "2, 3" gives "2" and "3", but "2,3" without a blank stays one word and is later refused
        // as a broken number. A comma standing alone leaves nothing and is dropped.
        while (last > first && block[last - 1] == ',')
            --last;
        if (last > first)
            words.push_back({block.substr(first, last - first), first});
    }
    return words;
}
} // namespace

std::string FirstBrokenNumber(const std::string& text)
{
    for (const Word& w : WordsIn(text, 0, text.size()))
        if (BrokenNumber(w.text))
            return w.text;
    return std::string();
}

namespace
{
std::string LineText(const std::string& file, long line)
{
    return (file.empty() ? std::string() : file + ", ") + "line " + std::to_string(line);
}
} // namespace

std::string LinePlace(const std::string& file, std::FILE* stream, long offset)
{
    // A negative offset, such as ftell returns on failure, is taken as the start of the stream.
    return LineText(file, ControlFileScanner::PlaceOf(stream, std::max(0L, offset)).line);
}

void CheckBlockNumbers(DiagnosticsLog* log, const std::string& section, const char* entry,
                       const char* listItem, const std::string& file, long firstLine,
                       const std::string& block)
{
    auto lineAt = [&](std::size_t at)
    { return LineText(file, firstLine + std::count(block.begin(), block.begin() + at, '\n')); };
    // Without "{" (a multi-layer entry may leave it out) only the code is checked here.
    const std::size_t brace = std::min(block.find('{'), block.size());
    // The head ends at the "{" or the first "=", whichever comes first, so values are not taken
    // for the code or the name.
    const std::vector<Word> head = WordsIn(block, 0, std::min(brace, block.find('=')));
    if (head.empty())
        return; // the reader names a block without code
    std::string who = section + ", " + entry + " " + head[0].text;
    if (head.size() >= 2)
        who += " (" + head[1].text + ")";
    if (BrokenNumber(head[0].text))
        Fail(log, errc::ControlFileEntry,
             "error in control file, " + lineAt(0) + ", " + section + ", " + entry +
                 " code: " + WhyNotANumber(head[0].text));
    double code = 0;
    // A code that is no number at all passes here without a range check; one that only begins as a
    // number was refused just above.
    if (ParseWholeNumber(head[0].text, code))
        CheckValue(log, lineAt(0) + ", " + section + ", " + entry + " " + head[0].text,
                   ValueRangeOf(section, "entry head, word 1"), code);

    const std::size_t close = std::min(block.find('}', brace), block.size());
    // Without a "{" brace is the length of the block, so begin lies past close and the loop does
    // not run.
    std::size_t begin = brace + 1;
    while (begin < close)
    {
        const std::size_t end = std::min(block.find(';', begin), close);
        const std::size_t equals = block.find('=', begin);
        // An item without "=" has no value to check and is passed over.
        if (equals < end)
        {
            std::size_t last = equals;
            while (last > begin && IsBlank(block[last - 1]))
                --last;
            std::size_t first = last;
            while (first > begin && !IsBlank(block[first - 1]) && block[first - 1] != '{')
                --first;
            const std::string key = block.substr(first, last - first);
            const ValueRange* range = KeyEntry(section, key);
            const std::vector<Word> values = WordsIn(block, equals + 1, end);
            for (std::size_t i = 0; i < values.size(); ++i)
            {
                const Word& w = values[i];
                // Tested before the range lookup matters, so broken numbers are refused even for
                // keys that have no range.
                if (BrokenNumber(w.text))
                    Fail(log, errc::ControlFileEntry,
                         "error in control file, " + lineAt(w.at) + ", " + who + ", key " + key +
                             ": " + WhyNotANumber(w.text));
                double v = 0;
                if (!range || !ParseWholeNumber(w.text, v))
                    continue; // a word of another kind: the reader knows it
                std::string place = lineAt(w.at) + ", " + who;
                // Only a list names the position, counted from 1: the second value of
                // GrainSizeDist adds ", fraction 2", while a single value adds nothing.
                if (values.size() > 1)
                    place += ", " + ItemOf(key, listItem) + " " + std::to_string(i + 1);
                CheckValue(log, place, *range, v);
            }
        }
        begin = end + 1;
    }
}

// Reports just the first broken word of the row. Whole numbers are not compared with any range
// here.
void CheckRowWords(DiagnosticsLog* log, const std::string& section, const std::string& file,
                   long line, const std::string& row)
{
    const std::string broken = FirstBrokenNumber(row);
    if (!broken.empty())
        Fail(log, errc::ControlFileEntry,
             "error in control file, " + LineText(file, line) + ", " + section + ": " +
                 WhyNotANumber(broken));
}
