#pragma once
// Small text utilities used throughout the model.

#include <cstdint>
#include <string>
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
