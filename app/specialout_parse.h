#pragma once
// The small grammar of the "[special_output]" and "[data_assimilation]" sections: blocks of
// control-file lines, groups in braces inside a block, and items "key = value;".
//
// Description texts hold control-file lines as read (each with its line end), joined in file
// order. Keys are found by a plain substring search (a key also matches inside a longer word),
// scalar items take the first occurrence and list items the last one; stored control files rely
// on these rules, so they stay as they are.

#include <cstdio>
#include <string>
#include <vector>

// Cuts the next brace group off text: group is the text after the first "{" up to and including
// the first "}" at or after it (to the end of the text when there is none); text becomes what
// follows the first "}" of the whole text (empty when it holds none). False, with text and group
// untouched, when text holds no "{".
bool SplitBraceGroups(std::string& text, std::string& group);

// The value text of the first occurrence of key in text: from the first "=" after the key to the
// first ";" after the key (to the end of the text without ";"); empty when no "=" comes before
// that ";". False when the key does not occur.
bool KeyValueText(const std::string& text, const std::string& key, std::string& value);

// Scalar forms: the first whitespace-separated word of the value text. An empty or blank value
// leaves target as it was; a number that cannot be read gives 0. False when the key does not
// occur (callers fail with their own code).
bool ParseKeyValue(const std::string& text, const std::string& key, std::string& word);
bool ParseKeyValue(const std::string& text, const std::string& key, int& value);
bool ParseKeyValue(const std::string& text, const std::string& key, double& value);

// List forms: the value text of the last occurrence of key, split at tabs, blanks, ";" and ",";
// every token that is not empty (nor only line ends) is read as a number (0 when unreadable) and
// appended. Returns the size of the list; an absent key leaves it empty.
int ParseKeyValue(const std::string& text, const std::string& key, std::vector<double>& list);
int ParseKeyValue(const std::string& text, const std::string& key, std::vector<int>& list);

// Whole-word forms of the numbers, for values the user gives: the words of the value text (a
// scalar its first word; a list its words split at blanks, tabs, line ends and ";", a "," that
// ends or begins a word separating values too), each parsed whole (ParseWholeNumber). A comma
// inside a word ("614000,5") is no separator: that word is no number. The first word that is no
// number goes into bad (else bad is empty) and stops the reading. False, or 0, when the key
// does not occur; a scalar's empty value leaves value as it was.
bool ParseKeyNumber(const std::string& text, const std::string& key, int& value, std::string& bad);
int ParseKeyNumbers(const std::string& text, const std::string& key, std::vector<double>& list,
                    std::string& bad);
int ParseKeyNumbers(const std::string& text, const std::string& key, std::vector<int>& list,
                    std::string& bad);

// The first key of text's items "key = value;" (the last word before an item's "=") that holds
// none of keys (by the substring rule above: "Levels" holds "Level"); empty when every key
// holds one.
std::string KeyHoldingNone(const std::string& text, const std::vector<std::string>& keys);

// Reads the lines of a section from an open control file with the line limit of these sections:
// a line of more than kMaxPiece characters is read in pieces, each counted as one line.
class SectionLineReader
{
  public:
    static constexpr int kMaxPiece = 2399;
    explicit SectionLineReader(std::FILE* file) : file_(file) {}
    // The next line (or piece) with its line end; false at the end of the file.
    bool ReadLine(std::string& line);
    // One block: a first line that counts as one open brace, then lines until the depth (+1 for
    // a line holding "{", -1 for one holding "}", each at most once per line) is 0 or less and the
    // block holds a "}". At least one line after the first is read. False when the file ends
    // inside the block.
    bool ReadBlock(std::string& block);

  private:
    std::FILE* file_;
};
