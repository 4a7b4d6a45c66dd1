#pragma once
// The ranges of the values that the control file and its tables give, in one table: for each
// value its section, where it stands, its unit, its admissible interval, what 0 and values below
// 0 mean, and an interval of values that are possible but odd (a precipitation scaled by 0, a
// humidity in percent). The readers take a value's range from here (ValueRangeOf) and check it
// through CheckValue, which ends the set-up with errc::ParameterRange or writes a WARNING; the
// reference docs/control-file.md shows each section's part of the table under that section
// (printed by the test tool value_ranges_print and compared by the test control_value_ranges),
// and tests/example/ranges_check.py tries every value of the shipped control files beyond its
// range and counts the numbers of those files that no entry places.
//
// Where a value stands ("where"), read by ranges_check.py as well:
//   "line N", "line N, word W"     the N-th value line of the section (its W-th word)
//   "XX line, word W"              the W-th word of the section's lines that begin with "XX"
//   "XX line, after K ="           the word after "K =" on those lines
//   "type line, word W"            the W-th word of a type of a table read word by word
//   "key K"                        the value of "K = value" (a key line or a block item)
//   "grid ID"                      every cell of the grid with identifier ID

#include "tables/parameter_range.h"

#include <cmath>
#include <string>
#include <vector>

class DiagnosticsLog;

struct ValueRange
{
    const char* section;  // "[routing_model]"; "[<meteo name>]" for every meteorological input
    const char* where;    // see above
    ParameterRange range; // range.name: the value's name in the messages
    const char* unit;     // "" for a number without unit
    const char* zero;     // what 0 means; "" when 0 is an ordinary value or refused
    const char* negative; // what a value below 0 means; "" when refused or ordinary
    // Values inside the range that are possible but odd: a WARNING names them. oddText empty:
    // none.
    double oddLow = NAN;
    double oddHigh = NAN;
    const char* oddText = "";

    bool IsOdd(double v) const { return *oddText && v >= oddLow && v <= oddHigh; }
};

// Every entry, in the order of the reference.
const std::vector<ValueRange>& ValueRanges();

// The entry of section and where; a missing entry is a programming error (std::logic_error).
const ValueRange& ValueRangeOf(const std::string& section, const std::string& where);

// The value v read at place (the file, the section or entry, the line): outside its range the
// set-up ends with errc::ParameterRange, "<place>: <name> = <v> is outside its range <range>
// <unit>"; an odd value writes "WARNING: <place>: <name> = <v> <odd text>" to log and returns.
void CheckValue(DiagnosticsLog* log, const std::string& place, const ValueRange& entry, double v);

// The table as the reference shows it: one markdown table per section.
std::string ValueRangesMarkdown();
// The table for scripts: one tab-separated line per entry (section, where, name, unit, low,
// low included, high, high included, odd low, odd high).
std::string ValueRangesTsv();
