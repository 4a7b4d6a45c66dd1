#pragma once
// The parts of the "[SiltingUpModel]" section that are more than one value per line: the list
// of sub-basin codes with their minimum rain pauses, and the block of crust expressions of
// method 3. Both read from a stream positioned at their first line and fail through Fail (one
// FATAL entry when a log is given, then the code).

#include <cstdio>
#include <string>
#include <vector>

class DiagnosticsLog;

namespace silting
{

// The zones of the zone grid as the sub-basin list sees them.
struct ZoneCodes
{
    const int* rank = nullptr; // zone position per code 0..maxCode; 0: no zone
    int maxCode = 0;           // largest zone code
    int count = 0;             // n, the number of zones
    int smallestCode = 0;      // code of zone position 1
};

// Sub-basin codes (whitespace-separated across line ends, ending with the largest zone code),
// then one value per listed code; zones between listed codes take the value of the zone before,
// zones before the first listed code the first value. Out: codes and values per zone position
// 0..n (position 0 unused). Code 10 with the help text for a code that cannot be read, lies
// outside 1..maxCode or is no zone code, and for a value that cannot be read.
void ReadSubbasinValueList(std::FILE* stream, DiagnosticsLog* log, const ZoneCodes& zones,
                           const std::string& controlFileName, const std::string& moduleName,
                           std::vector<int>& codes, std::vector<double>& values);

// Searches the lines from the stream's position for a line starting with
// "SiltingUpExpressions" followed by "{ expression; expression; ... }" (over any number of
// lines) and returns the expressions with blanks, tabs and line ends removed. A block without
// ";" is passed over. Codes: 402 when the search meets the end of the file, an empty line or a
// last line without line feed before a block; 400 without "{"; 401 without "}".
std::vector<std::string> ReadExpressionBlock(std::FILE* stream, DiagnosticsLog* log,
                                             const std::string& controlFileName);

// The expressions of a block body (the text between "{" and "}"): up to each ";", from its
// first character that is no blank, tab, CR or LF, with those characters removed; the text
// after the last ";" is dropped.
std::vector<std::string> SplitExpressions(const std::string& body);

} // namespace silting
