/*
 * Checks values just read from a control file against the shared range table and words the
 * messages for those outside. Callers name an entry by its section and where texts, which must
 * match exactly. The stream only supplies the line number, so a check belongs before the next read
 * moves it.
 */
#include "tables/value_check.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/model/controlfile.h"

#include <algorithm>
#include <sstream>

const ValueRange* FindValueRange(const std::string& section, const std::string& where)
{
    for (const ValueRange& e : ValueRanges())
        if (section == e.section && where == e.where)
            return &e;
    return nullptr;
}

std::string ControlValuePlace(const std::string& file, std::FILE* stream,
                              const std::string& section)
{
    // After a whole line the stream stands on the next one: with the newline at offset 40, ftell
    // gives 41, and 40 is still on the value's line. The maximum also catches ftell's -1 on
    // failure.
    const long at = std::max(0L, std::ftell(stream) - 1);
    return file + ", line " + std::to_string(ControlFileScanner::PlaceOf(stream, at).line) + ", " +
           section;
}

void CheckControlValue(DiagnosticsLog* log, const std::string& file, std::FILE* stream,
                       const std::string& section, const std::string& where, double v)
{
    CheckValue(log, ControlValuePlace(file, stream, section), ValueRangeOf(section, where), v);
}

void CheckValueWithCode(DiagnosticsLog* log, int code, const std::string& place,
                        const ValueRange& entry, double v)
{
    if (entry.range.Holds(v))
    {
        CheckValue(log, place, entry, v); // the WARNING of an odd value
        return;
    }
    std::ostringstream value;
    value << v;
    Fail(log, code,
         place + ": " + entry.range.name + " = " + value.str() + " is outside its range " +
             entry.range.Text() + (*entry.unit ? std::string(" (") + entry.unit + ")" : ""));
}

std::string ControlCellOutside(const std::string& place, const std::string& section,
                               const std::string& where, int v, int last)
{
    // A copy, so narrowing it leaves the shared table unchanged; with last = 50, 50 is still
    // within the upper end and 51 is not.
    ParameterRange range = ValueRangeOf(section, where).range;
    range.high = last;
    range.highIncluded = true;
    if (range.Holds(v))
        return std::string();
    return "\n" + place + ": " + range.name + " = " + std::to_string(v) + " is outside its range " +
           range.Text() + " (0 0: no control point)";
}
