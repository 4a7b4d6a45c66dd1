/*
 * Words the failure of a range check, giving the interval in bracket notation and the value that
 * lies outside it.
 */
#include "tables/parameter_range.h"

#include "core/errors.h"

#include <cmath>
#include <sstream>

namespace
{
std::string Bound(double v)
{
    if (std::isinf(v))
        return v > 0 ? "inf" : "-inf";
    std::ostringstream out;
    out << v;
    return out.str();
}
} // namespace

std::string ParameterRange::Text() const
{
    return std::string(lowIncluded ? "[" : "(") + Bound(low) + ", " + Bound(high) +
           (highIncluded ? "]" : ")");
}

void FailParameterRange(DiagnosticsLog* log, const std::string& where, const ParameterRange& range,
                        double value)
{
    std::ostringstream v;
    // Default stream formatting keeps six significant digits, so 1.0000001 against an upper bound
    // of 1 is reported as 1.
    v << value;
    Fail(log, errc::ParameterRange,
         where + ": " + range.name + " = " + v.str() + " is outside its range " + range.Text());
}
