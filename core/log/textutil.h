#pragma once
// Small text utilities used throughout the model.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// Appends the tokens of line to tokens and returns the list's size (earlier tokens included).
// Tokens are separated by runs of the delimiter characters. A token that begins with a double
// quote (when the quote is no delimiter) runs to the next double quote not preceded by a
// backslash (one preceded by two backslashes does close it) and keeps its quotes and
// backslashes; the character after the closing quote is skipped; an unterminated quote runs to
// the end of the line. With trailingEmpty, an empty line or a line ending in a delimiter adds
// an empty token at the end.
std::int64_t SplitLine(const std::string& line, const std::string& delimiters,
                       std::vector<std::string>& tokens, bool trailingEmpty);

// The white-space separated word of text that starts at or after position (empty when none
// is left); position moves to the character after it.
std::string NextWord(const std::string& text, std::size_t& position);

// Zero-based position of the first occurrence of pattern in text, 0 when absent: a match at
// position 0 looks the same as no match, and callers rely on that.
int FindSubstring(const std::string& text, const std::string& pattern);

// Keeps, in place, the length + 1 characters that start at position (fewer when the text ends
// before); a position past the end leaves an empty text. Negative arguments leave the text
// unchanged. Returns the text.
std::string& CutSubstring(std::string& text, int position, int length);
// The same on a NUL-terminated buffer.
char* CutSubstring(char* buffer, int position, int length);

// Longest path that MakeAbsolutePath produces, in characters.
inline constexpr std::size_t kMaxCompletedPathLength = 2400;

// Completes a file name with a default directory: when name begins with neither "/" nor "~"
// and a directory is given (not empty), name becomes directory followed directly by name (no
// separator is inserted: a directory must end with "/"); "~" is not expanded. Returns false,
// leaving name unchanged, when the completed name would be longer than kMaxCompletedPathLength
// characters; the caller reports that.
[[nodiscard]] bool MakeAbsolutePath(const std::string& directory, std::string& name);

// printf-style formatting into a string of the length the text needs (no fixed buffer to
// overflow or cut: file names can make a text of any length).
[[gnu::format(printf, 1, 2)]] std::string FormatText(const char* format, ...);

// Numbers in the control file, station-file headers and parameter tables are whole words: the
// word must parse completely as a decimal number of the target's type (an optional sign, digits;
// reals also a decimal point and an exponent), and reals must be finite. "2O01", "12abc", "1.5"
// for an integer, "1e3" for an integer, "inf" and an integer out of range are refused (false,
// value unchanged), where a formatted read would take a leading part or give a wrong value.
bool ParseWholeNumber(std::string_view word, int& value);
bool ParseWholeNumber(std::string_view word, long& value);
bool ParseWholeNumber(std::string_view word, long long& value);
bool ParseWholeNumber(std::string_view word, double& value);
bool ParseWholeNumber(std::string_view word, float& value);
// An integer in the notation of a scanf "%i": "0x" starts a hexadecimal number, a leading "0"
// an octal one (after an optional sign); the whole word must parse.
bool ParseWholeInteger(std::string_view word, long& value);

// Reads the next white-space separated word of stream (line ends included in the white space)
// into word, at most maxLength characters (longer words are read whole but kept cut), and
// parses it with ParseWholeNumber. False when the stream ends before a word (word empty) or the
// word is no whole number (word holds it). The stream stands after the word.
// cBase (long only): ParseWholeInteger instead.
template <class T>
bool ReadNumberWord(std::FILE* stream, T& value, std::string& word, std::size_t maxLength = 99,
                    bool cBase = false);
extern template bool ReadNumberWord(std::FILE*, int&, std::string&, std::size_t, bool);
extern template bool ReadNumberWord(std::FILE*, long&, std::string&, std::size_t, bool);
extern template bool ReadNumberWord(std::FILE*, long long&, std::string&, std::size_t, bool);
extern template bool ReadNumberWord(std::FILE*, double&, std::string&, std::size_t, bool);
extern template bool ReadNumberWord(std::FILE*, float&, std::string&, std::size_t, bool);
