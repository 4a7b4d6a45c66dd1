#pragma once
// ParameterRange: the admissible interval of one table parameter. Every table collects the
// ranges of its parameters in one list beside its reader (tables/soil_ranges.cpp,
// tables/landuse_ranges.cpp), so that a reader of the code sees every range at once; the
// checks run once at set-up, before any value is used.

#include <limits>
#include <string>

class DiagnosticsLog;

struct ParameterRange
{
    const char* name; // the parameter's key in the table
    double low;
    bool lowIncluded;
    double high; // infinity: no upper bound
    bool highIncluded;

    // Not-a-number lies in no range.
    bool Holds(double v) const
    {
        const bool aboveLow = lowIncluded ? v >= low : v > low;
        const bool belowHigh = highIncluded ? v <= high : v < high;
        return aboveLow && belowHigh;
    }
    // "(0, inf)", "[0, 1]".
    std::string Text() const;
};

inline constexpr double kNoUpperBound = std::numeric_limits<double>::infinity();

// Code errc::ParameterRange: "<where>: <name> = <value> is outside its range <range>".
[[noreturn]] void FailParameterRange(DiagnosticsLog* log, const std::string& where,
                                     const ParameterRange& range, double value);
// The same check: passes when range holds value.
inline void CheckParameterRange(DiagnosticsLog* log, const std::string& where,
                                const ParameterRange& range, double value)
{
    if (!range.Holds(value))
        FailParameterRange(log, where, range, value);
}
