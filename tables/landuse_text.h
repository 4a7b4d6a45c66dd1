#pragma once
// Text scanning shared by the readers of "[landuse_table]" and "[multilayer_landuse]": whole
// control-file lines, "key = value;" pairs of table blocks, and numbers that must be whole words.

#include <cstdio>
#include <string>
#include <vector>

class DiagnosticsLog;

namespace landuse_text
{
// Reads one whole line of stream into line (line break removed). False at the end of the file
// when nothing was read.
bool ReadLine(std::FILE* stream, std::string& line);

// Skips to the start of the next line.
void SkipRestOfLine(std::FILE* stream);

// The value of key in text: the text between the "=" that follows the key and the next ";".
// A key matches only as a whole key: not preceded by a letter, digit, "_", "-" or "*", and
// followed by optional blanks and "=" (so "LAI" never matches "LAI_scale", nor "DP1_T_Bf" inside
// "DP2_T_Bf"). The first such occurrence counts.
enum class KeyState
{
    Absent,       // no such key
    Value,        // value holds the text between "=" and ";"
    Unterminated, // the key has no ";" after it
};
KeyState FindKeyValue(const std::string& text, const std::string& key, std::string& value);

// Splits text into words at blanks, tabs, line breaks and commas (and ";" with semicolons).
std::vector<std::string> Words(const std::string& text, bool semicolons = false);

// A word that is wholly an integer (decimal, optional sign) / a floating-point number.
bool ParseInt(const std::string& word, int& value);
bool ParseDouble(const std::string& word, double& value);
// The first word of text as such a number.
bool ParseFirstInt(const std::string& text, int& value);
bool ParseFirstDouble(const std::string& text, double& value);

// One FATAL entry written under the log's named critical section, then throw code: for failures
// inside parallel cell loops (the log is not thread-safe; the code leaves the loop through
// ForEachRow).
[[noreturn]] void FailInLoop(DiagnosticsLog& log, int code, const std::string& message);
} // namespace landuse_text
