/*
 * Checks the text helpers against tables of inputs with hand-worked answers: splitting, searching,
 * walking through words, cutting, completing paths and reading numbers. Several helpers write
 * through a reference argument, so the tests look at that argument as well as at the returned
 * value; for MakeAbsolutePath and ParseWholeNumber they also check that a refusal leaves it alone.
 * The cases of a table share the same lines of code, so SCOPED_TRACE puts the case at hand into a
 * failure message. The tests share no state and touch no files; the paths are only text.
 */
#include "core/log/textutil.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(TextUtil, SplitLine)
{
    struct Case
    {
        const char* name;
        std::string line;
        std::string delimiters;
        // Decides what delimiters at the end give: "a,b," ends with an empty token only when this
        // is set, and ",," gives two empty tokens with it and none without.
        bool trailingEmpty;
        std::vector<std::string> tokens;
    };
    // Without the C++ escapes, the escaped-quote line is a "b\" c" d: the backslash keeps the
    // quoted token open. In "x\\" y the two backslashes pair up, so the quote after them closes.
    const std::vector<Case> cases = {
        {"runs of delimiters", "a,,b", ",", false, {"a", "b"}},
        {"trailing delimiter with trailing empty", "a,b,", ",", true, {"a", "b", ""}},
        {"trailing delimiter without trailing empty", "a,b,", ",", false, {"a", "b"}},
        {"quoted token kept whole", "x \"y z\" w", " ", false, {"x", "\"y z\"", "w"}},
        {"escaped quote does not close", "a \"b\\\" c\" d", " ", false, {"a", "\"b\\\" c\"", "d"}},
        {"two backslashes do close", "\"x\\\\\" y", " ", false, {"\"x\\\\\"", "y"}},
        {"character after the closing quote is skipped",
         "\"a b\"c d",
         " ",
         false,
         {"\"a b\"", "d"}},
        {"unterminated quote runs to the end", "a \"b c", " ", false, {"a", "\"b c"}},
        {"quote as delimiter splits", "a\"b", "\"", false, {"a", "b"}},
        {"leading delimiters", "  a b", " ", false, {"a", "b"}},
        {"tabs and blanks", "a\t b", " \t", false, {"a", "b"}},
        {"empty line", "", " ", false, {}},
        {"empty line with trailing empty", "", " ", true, {""}},
        {"only delimiters", ",,", ",", false, {}},
        {"only delimiters with trailing empty", ",,", ",", true, {"", ""}},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        // SplitLine appends, so each case needs a list of its own for the count to match.
        std::vector<std::string> tokens;
        EXPECT_EQ(SplitLine(k.line, k.delimiters, tokens, k.trailingEmpty),
                  static_cast<std::int64_t>(k.tokens.size()));
        EXPECT_EQ(tokens, k.tokens);
    }
    // Tokens are appended; the count includes those the list held.
    std::vector<std::string> tokens = {"old"};
    EXPECT_EQ(SplitLine("p q", " ", tokens, false), 3);
    EXPECT_EQ(tokens, (std::vector<std::string>{"old", "p", "q"}));
}

TEST(TextUtil, FindSubstringAnswersZeroForAbsent)
{
    EXPECT_EQ(FindSubstring("abc", "bc"), 1);
    EXPECT_EQ(FindSubstring("abc", "x"), 0);
    EXPECT_EQ(FindSubstring("abc", "ab"), 0); // a match at 0 looks like no match
    // Positions count from 0: "out/etr" fills places 0 to 6, so the match starts at 7.
    EXPECT_EQ(FindSubstring("out/etr_Layer_2.grd", "_Layer_"), 7);
    EXPECT_EQ(FindSubstring("abcabc", "c"), 2);
    EXPECT_EQ(FindSubstring("", "a"), 0);
}

TEST(TextUtil, NextWordWalksThroughTheWords)
{
    // p is input and output: the search starts there and leaves it just behind the word. Here "ab"
    // fills places 2 and 3, so p becomes 4.
    std::size_t p = 0;
    const std::string text = " \tab  c\nd ";
    EXPECT_EQ(NextWord(text, p), "ab");
    EXPECT_EQ(p, 4u);
    EXPECT_EQ(NextWord(text, p), "c");
    EXPECT_EQ(NextWord(text, p), "d");
    EXPECT_EQ(NextWord(text, p), ""); // only white space left
    EXPECT_EQ(p, text.size());
    p = 99; // past the end
    EXPECT_EQ(NextWord(text, p), "");
    EXPECT_EQ(p, text.size());
}

TEST(TextUtil, CutSubstring)
{
    struct Case
    {
        std::string text;
        // length is one less than the number of characters kept: position 2 with length 1 keeps
        // places 2 and 3, "cd". A range past the end is cut there, and a negative position or
        // length leaves the text whole.
        int position, length;
        std::string kept;
    };
    const Case cases[] = {
        {"abcdef", 2, 1, "cd"},      {"abcdef", 0, 0, "a"},      {"abcdef", 4, 10, "ef"},
        {"abcdef", 6, 0, ""},        {"abcdef", 50, 2, ""},      {"abcdef", -1, 2, "abcdef"},
        {"abcdef", 2, -1, "abcdef"}, {"abcdef", 0, 5, "abcdef"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.text + " " + std::to_string(k.position) + " " + std::to_string(k.length));
        std::string text = k.text;
        EXPECT_EQ(&CutSubstring(text, k.position, k.length), &text);
        EXPECT_EQ(text, k.kept);
        // Holds the longest text of the table, 6 characters and the terminator; strcpy does not
        // check, so a longer case needs a larger buffer.
        char buffer[16];
        std::strcpy(buffer, k.text.c_str());
        EXPECT_EQ(CutSubstring(buffer, k.position, k.length), buffer);
        EXPECT_STREQ(buffer, k.kept.c_str());
    }
}

TEST(TextUtil, MakeAbsolutePath)
{
    struct Case
    {
        std::string directory, name, result;
    };
    // A leading / or ~ marks the name as complete; a ~ further in does not.
    const Case cases[] = {
        {"/data/", "out/et.asc", "/data/out/et.asc"},
        {"/data/", "/tmp/x", "/tmp/x"},
        {"/data/", "~x", "~x"},
        {"/data", "out/et.asc", "/dataout/et.asc"}, // no separator is inserted
        {"/data/", "a~b", "/data/a~b"},
        {"", "out/et.asc", "out/et.asc"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.directory + " + " + k.name);
        std::string name = k.name;
        EXPECT_TRUE(MakeAbsolutePath(k.directory, name));
        EXPECT_EQ(name, k.result);
    }
    // A completed path may have 2400 characters, not more; a refused name stays as it was.
    std::string name(2394, 'n');
    // 6 + 2394 = 2400 characters, the longest path accepted.
    EXPECT_TRUE(MakeAbsolutePath("/data/", name));
    EXPECT_EQ(name.size(), 2400u);
    name = std::string(2395, 'n');
    EXPECT_FALSE(MakeAbsolutePath("/data/", name));
    EXPECT_EQ(name, std::string(2395, 'n'));
}

// Numbers are whole words: a leading number followed by anything else is refused, where a
// formatted read would take its leading part ("2O01" as 2).
TEST(TextUtil, ParseWholeNumber)
{
    struct Case
    {
        const char* word;
        bool isInt;
        int intValue;
        bool isReal;
        double realValue;
    };
    // 99999999999 does not fit a 32-bit int, so it is refused as an integer yet read as a real
    // number. strtod would accept inf, nan and 0x10; here both overloads must refuse them.
    const Case cases[] = {
        {"2001", true, 2001, true, 2001},
        {"-7", true, -7, true, -7},
        {"+7", true, 7, true, 7},
        {"2O01", false, 0, false, 0},
        {"12abc", false, 0, false, 0},
        {"1.5", false, 0, true, 1.5},
        {"-0.0065", false, 0, true, -0.0065},
        {"1e3", false, 0, true, 1000},
        {".5", false, 0, true, 0.5},
        {"12,5", false, 0, false, 0},
        {"inf", false, 0, false, 0},
        {"nan", false, 0, false, 0},
        {"0x10", false, 0, false, 0},
        {"+-1", false, 0, false, 0},
        {"", false, 0, false, 0},
        {"99999999999", false, 0, true, 99999999999.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.word);
        // No accepted case has the value -1, so a refused word that still wrote to its target
        // would show.
        int i = -1;
        double d = -1;
        EXPECT_EQ(ParseWholeNumber(c.word, i), c.isInt);
        EXPECT_EQ(i, c.isInt ? c.intValue : -1); // unchanged when refused
        EXPECT_EQ(ParseWholeNumber(c.word, d), c.isReal);
        EXPECT_EQ(d, c.isReal ? c.realValue : -1);
    }
    // "%i" notation: hexadecimal and octal.
    long l = 0;
    // The prefix picks the base: 0x1F is 16 + 15 = 31, and the leading 0 makes -010 octal, hence
    // -8. For the same reason 09 is refused, as 9 is no octal digit.
    EXPECT_TRUE(ParseWholeInteger("0x1F", l));
    EXPECT_EQ(l, 31);
    EXPECT_TRUE(ParseWholeInteger("-010", l));
    EXPECT_EQ(l, -8);
    EXPECT_FALSE(ParseWholeInteger("0x1G", l));
    EXPECT_FALSE(ParseWholeInteger("09", l));
}
