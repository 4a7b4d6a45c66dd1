/*
 * Turns the text of a control-file section into values in three layers. SectionLineReader gathers
 * the lines of a block, SplitBraceGroups cuts brace groups off it one call at a time, and the key
 * functions look up items inside a group. Every lookup ends in ValueAt, which cuts out the text
 * between "=" and ";"; scalars then take its first word and lists split it up. The ParseKeyValue
 * forms read numbers leniently, while ParseKeyNumber and ParseKeyNumbers hand back the first word
 * that is no number. Apart from the reader's file position no state is kept, so lookups may come
 * in any order.
 */
#include "app/specialout_parse.h"

#include "core/log/textutil.h"

#include <algorithm>
#include <cstdlib>

bool SplitBraceGroups(std::string& text, std::string& group)
{
    const std::size_t open = text.find('{');
    if (open == std::string::npos)
        return false;
    const std::size_t close = text.find('}', open);
    // The length close - open takes the "}" in: "a { b; } c" gives the group " b; }" and leaves "
    // c" as text.
    group =
        close == std::string::npos ? text.substr(open + 1) : text.substr(open + 1, close - open);
    // The rest starts after the first "}" of the whole text, which may lie before the "{".
    const std::size_t first = text.find('}');
    text = first == std::string::npos ? std::string() : text.substr(first + 1);
    return true;
}

namespace
{
bool ValueAt(const std::string& text, std::size_t p, std::string& value)
{
    value.clear();
    const std::size_t equal = text.find('=', p);
    const std::size_t semicolon = text.find(';', p);
    // Without this test an item lacking "=" would take the value of the next one: in "header;
    // filename = a.txt;" the key "header" gets an empty value, not "a.txt".
    if (equal == std::string::npos || (semicolon != std::string::npos && equal > semicolon))
        return true; // no "=" in the item: an empty value
    value = semicolon == std::string::npos ? text.substr(equal + 1)
                                           : text.substr(equal + 1, semicolon - equal - 1);
    return true;
}

// The first whitespace-separated word of the value of key; false when the key is absent.
bool FirstWord(const std::string& text, const std::string& key, std::string& word)
{
    std::string value;
    if (!KeyValueText(text, key, value))
        return false;
    std::size_t position = 0;
    word = NextWord(value, position);
    return true;
}

template <class T, class Convert>
int ParseList(const std::string& text, const std::string& key, std::vector<T>& list,
              Convert convert)
{
    const std::size_t p = text.rfind(key);
    // An empty key would be found in any text, so it is refused separately. The returned size
    // counts what the list held before the call, because nothing here clears it.
    if (key.empty() || p == std::string::npos)
        return static_cast<int>(list.size());
    std::string value;
    ValueAt(text, p, value);
    std::vector<std::string> tokens;
    SplitLine(value, "\t ;,", tokens, false);
    // Line ends are no separators here, so a token may consist of them alone; converted, it would
    // add a false 0 to the list.
    for (const std::string& token : tokens)
        if (token.find_first_not_of("\r\n") != std::string::npos)
            list.push_back(convert(token));
    return static_cast<int>(list.size());
}
} // namespace

namespace
{
template <class T>
int ParseNumberList(const std::string& text, const std::string& key, std::vector<T>& list,
                    std::string& bad)
{
    bad.clear();
    const std::size_t p = text.rfind(key);
    if (key.empty() || p == std::string::npos)
        return static_cast<int>(list.size());
    std::string value;
    ValueAt(text, p, value);
    std::vector<std::string> words;
    SplitLine(value, "\t ;\r\n", words, false);
    for (std::string word : words)
    {
        // A comma between two values ("1150, 1150") separates them.
        const std::size_t first = word.find_first_not_of(',');
        if (first == std::string::npos)
            continue;
        // Only commas at the ends are cut: ",1150," becomes "1150", while "614000,5" keeps its
        // comma and fails the parse below.
        word = word.substr(first, word.find_last_not_of(',') - first + 1);
        T number{};
        if (!ParseWholeNumber(word, number))
        {
            // Numbers before the bad word stay in the list, so the returned count alone does not
            // show a failure; callers have to look at bad.
            bad = word;
            break;
        }
        list.push_back(number);
    }
    return static_cast<int>(list.size());
}
} // namespace

bool ParseKeyNumber(const std::string& text, const std::string& key, int& value, std::string& bad)
{
    bad.clear();
    std::string first;
    if (!FirstWord(text, key, first))
        return false;
    // The result only says that the key occurs: it is true for a blank value and for an unreadable
    // one too, the latter showing in bad.
    if (!first.empty() && !ParseWholeNumber(first, value))
        bad = first;
    return true;
}

int ParseKeyNumbers(const std::string& text, const std::string& key, std::vector<double>& list,
                    std::string& bad)
{
    return ParseNumberList(text, key, list, bad);
}

int ParseKeyNumbers(const std::string& text, const std::string& key, std::vector<int>& list,
                    std::string& bad)
{
    return ParseNumberList(text, key, list, bad);
}

bool KeyValueText(const std::string& text, const std::string& key, std::string& value)
{
    const std::size_t p = text.find(key);
    if (key.empty() || p == std::string::npos)
        return false;
    return ValueAt(text, p, value);
}

std::string KeyHoldingNone(const std::string& text, const std::vector<std::string>& keys)
{
    std::size_t item = 0;
    while (item < text.size())
    {
        const std::size_t end = std::min(text.find(';', item), text.size());
        const std::size_t equals = text.find('=', item);
        // Also false when no "=" follows at all, since npos is larger than any end.
        if (equals < end)
        {
            // Walks back from the "=" over blanks and braces to the end of the key, so "entity {
            // ID = t;" yields "ID". A position before item means that nothing stands before this
            // "=" in its own item.
            const std::size_t last = text.find_last_not_of(" \t\r\n{", equals - 1);
            if (last != std::string::npos && last >= item)
            {
                const std::size_t before = text.find_last_of(" \t\r\n{", last);
                const std::size_t first =
                    before == std::string::npos || before < item ? item : before + 1;
                const std::string key = text.substr(first, last - first + 1);
                bool held = false;
                for (const std::string& k : keys)
                    held = held || key.find(k) != std::string::npos;
                if (!held)
                    return key;
            }
        }
        item = end + 1;
    }
    return std::string();
}

bool ParseKeyValue(const std::string& text, const std::string& key, std::string& word)
{
    std::string first;
    if (!FirstWord(text, key, first))
        return false;
    // Going through first keeps the caller's default in word when the value is blank.
    if (!first.empty())
        word = first;
    return true;
}

bool ParseKeyValue(const std::string& text, const std::string& key, int& value)
{
    std::string first;
    if (!FirstWord(text, key, first))
        return false;
    // strtol stops at the first character that does not fit: "12.7" gives 12 and "abc" gives 0,
    // without any sign to the caller.
    if (!first.empty())
        value = static_cast<int>(std::strtol(first.c_str(), nullptr, 10));
    return true;
}

bool ParseKeyValue(const std::string& text, const std::string& key, double& value)
{
    std::string first;
    if (!FirstWord(text, key, first))
        return false;
    if (!first.empty())
        value = std::strtod(first.c_str(), nullptr);
    return true;
}

int ParseKeyValue(const std::string& text, const std::string& key, std::vector<double>& list)
{
    return ParseList(text, key, list,
                     [](const std::string& t) { return std::strtod(t.c_str(), nullptr); });
}

int ParseKeyValue(const std::string& text, const std::string& key, std::vector<int>& list)
{
    return ParseList(text, key, list,
                     [](const std::string& t)
                     { return static_cast<int>(std::strtol(t.c_str(), nullptr, 10)); });
}

bool SectionLineReader::ReadLine(std::string& line)
{
    char buffer[kMaxPiece + 1];
    // fgets stores at most kMaxPiece characters and the closing zero: a line of 5000 characters,
    // line end included, arrives as pieces of 2399, 2399 and 202.
    if (!file_ || !std::fgets(buffer, sizeof buffer, file_))
        return false;
    line = buffer;
    return true;
}

bool SectionLineReader::ReadBlock(std::string& block)
{
    std::string line;
    if (!ReadLine(line))
        return false;
    block = line;
    // The first line counts as the open brace whatever it holds. After "file {", the line "entity
    // { ID = a; }" takes the depth from 1 to 2 and back to 1, and a line "}" brings it to 0 and
    // ends the block.
    int depth = 1;
    do
    {
        if (!ReadLine(line))
            return false;
        block += line;
        if (line.find('{') != std::string::npos)
            ++depth;
        if (line.find('}') != std::string::npos)
            --depth;
    } while (depth > 0 || block.find('}') == std::string::npos);
    return true;
}
