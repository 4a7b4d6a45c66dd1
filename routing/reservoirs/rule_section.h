#pragma once
// Reading the rule sections of reservoirs ("[abstraction_rule_reservoir_<code>]") and abstractions
// ("[abstraction_rule_abstraction_<number>]") from the control file: a first line with the row
// count and the start day of each day column (period), the rows of the table, then key lines
// "TargetCap", "WeekDays", "start_hour", "stop_hour" (one value per column) and "TableIndex"
// (Flow or not) until an empty line, a line with "[" or the end of the file. Lines are read up to
// 2400 characters; numbers run up to the first item that is none, the rest is a comment.
// Failures: code 34 for a missing section, 29 for a malformed table (FATAL naming section and
// line).

#include "routing/reservoirs/reservoir_physics.h"

#include <cstdio>
#include <string>

class DiagnosticsLog;

// One line without its line end; false at the end of the file.
bool ReadRuleLine(std::FILE* file, std::string& line);
// Rewinds file and positions it after the line whose first word is section; code 34 when none.
void FindRuleSection(std::FILE* file, const std::string& section, DiagnosticsLog* log);
// The table whose first line (row count and start days) is first, the rows and key lines read
// from file. A first line of up to oneColumnUpTo numbers gives one column starting on day 1
// (1 for reservoirs; 2 for abstractions, whose single start day is not used). Code 29 for no
// row count, a row count below 1, start days not increasing, rows short of numbers, rows whose
// first values do not ascend and values of the day columns below 0. Logs one
// WARNING per column with WeekDays but no hours, or hours but no WeekDays.
RuleTable ReadRuleTable(std::FILE* file, const std::string& section, const std::string& first,
                        int oneColumnUpTo, DiagnosticsLog* log);
