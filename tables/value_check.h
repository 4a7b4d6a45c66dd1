#pragma once
// Checks of control-file values against their entries of the table of value ranges
// (tables/value_ranges.h) for the readers that read a section value by value from a stream:
// the place of a message (the file, the line and the section) is taken from where the stream
// stands after the value's line.

#include "tables/value_ranges.h"

#include <cstdio>
#include <string>

// The entry of section and where, or null when the table has none.
const ValueRange* FindValueRange(const std::string& section, const std::string& where);

// "<file>, line N, <section>": the place of the value that the last read of stream took (the
// stream stands at most one character behind the value's line).
std::string ControlValuePlace(const std::string& file, std::FILE* stream,
                              const std::string& section);

// Checks v, just read from stream, against the entry of section and where (CheckValue: code
// errc::ParameterRange, or a WARNING for an odd value). The entry must exist.
void CheckControlValue(DiagnosticsLog* log, const std::string& file, std::FILE* stream,
                       const std::string& section, const std::string& where, double v);

// A control cell's row or column v against the entry of section and where, its upper end
// narrowed to last (the grid's rows or columns): "" inside, else "\n<place>: <name> = <v> is
// outside its range <range> (0 0: no control point)" for the reader's own message.
std::string ControlCellOutside(const std::string& place, const std::string& section,
                               const std::string& where, int v, int last);

// The same check with a code of the reader's own (older than the table): the message is
// CheckValue's, the code is code.
void CheckValueWithCode(DiagnosticsLog* log, int code, const std::string& place,
                        const ValueRange& entry, double v);
