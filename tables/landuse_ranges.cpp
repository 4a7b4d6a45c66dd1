#include "tables/landuse_ranges.h"

#include "core/errors.h"
#include "tables/landuse.h"
#include "tables/value_ranges.h"

#include <algorithm>
#include <string>

namespace
{
// The entry of a key of "[landuse_table]" in the table of value ranges (tables/
// value_ranges_land.cpp), or null for a key without one.
const ValueRange* KeyRange(const std::string& key)
{
    const std::string where = "key " + key;
    for (const ValueRange& e : ValueRanges())
        if (std::string(e.section) == "[landuse_table]" && where == e.where)
            return &e;
    return nullptr;
}

// Every value of a fix-point list values[1..] in the range of key.
void CheckList(DiagnosticsLog& log, int code, const std::string& name, const std::string& key,
               const std::vector<double>& values)
{
    const ValueRange* range = KeyRange(key);
    if (!range)
        return;
    for (std::size_t i = 1; i < values.size(); ++i)
        CheckValue(&log,
                   "[landuse_table], land use " + std::to_string(code) + " (" + name +
                       "), fix point " + std::to_string(i),
                   *range, values[i]);
}
} // namespace

void CheckLanduseRanges(DiagnosticsLog& log, const LanduseEntry& e)
{
    // The values between the fix points are interpolated from day to day in the order of the
    // days: days out of order would put a fix point's values at another season. A day of -1
    // (a fix point that the dynamic phenologies place themselves) is skipped.
    const std::vector<int>& days = e.GetJulDays();
    const std::size_t fixPoints = static_cast<std::size_t>(std::max(0, e.GetFixPointCount()));
    std::size_t previous = 0; // the last fix point with a day of its own
    for (std::size_t i = 1; i <= fixPoints && i < days.size(); ++i)
    {
        if (days[i] < 0)
            continue;
        if (previous > 0 && days[i] <= days[previous])
        {
            std::string list;
            for (std::size_t k = 1; k <= fixPoints && k < days.size(); ++k)
                list += (k > 1 ? " " : "") + std::to_string(days[k]);
            Fail(log, errc::ParameterRange,
                 "[landuse_table], land use " + std::to_string(e.GetCode()) + " (" + e.GetName() +
                     "): the fix-point days JulDays = " + list + " do not ascend: fix point " +
                     std::to_string(i) + ", day " + std::to_string(days[i]) + ", follows day " +
                     std::to_string(days[previous]));
        }
        previous = i;
    }
    // The interception capacity per unit of leaf area (mm): where the table gives it, at least 0
    // (-1 stands for "not given", where the interception model's own value holds).
    if (e.IntercepCapGiven())
        CheckValue(&log,
                   "[landuse_table], land use " + std::to_string(e.GetCode()) + " (" + e.GetName() +
                       ")",
                   ValueRangeOf("[landuse_table]", "key IntercepCap"), e.GetIntercepCap());
    // The leaf-area index and the vegetation cover at every fix point (a block's numbers are
    // checked as they stand before it is read, tables/block_ranges.cpp; these are a one-line
    // row's).
    CheckList(log, e.GetCode(), e.GetName(), "LAI", e.GetLAIValues());
    CheckList(log, e.GetCode(), e.GetName(), "VCF", e.GetVCFValues());
}

void CheckLanduseFixPointList(DiagnosticsLog& log, int code, const std::string& name,
                              const char* key, const std::vector<double>& values)
{
    CheckList(log, code, name, key, values);
}
