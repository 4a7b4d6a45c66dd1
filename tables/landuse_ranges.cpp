#include "tables/landuse_ranges.h"

#include "core/errors.h"
#include "tables/landuse.h"
#include "tables/parameter_range.h"
#include "tables/value_ranges.h"

#include <algorithm>
#include <string>
#include <utility>

namespace
{
// Every checked parameter of "[landuse_table]" with its range, at every fix point: the leaf-area
// index (m2/m2), the vegetation cover (fraction of the cell), the albedo (a share of the
// radiation), the roughness length (m; the wind profile's logarithm needs it above 0), the
// canopy resistance (s/m) and the root depth (m).
const ParameterRange kLai{"LAI", 0, true, kNoUpperBound, false};
const ParameterRange kVcf{"VCF", 0, true, 1, true};
const ParameterRange kAlbedo{"Albedo", 0, true, 1, true};
const ParameterRange kZ0{"Z0", 0, false, kNoUpperBound, false};
const ParameterRange kRsc{"rsc", 0, true, kNoUpperBound, false};
const ParameterRange kRootDepth{"RootDepth", 0, true, kNoUpperBound, false};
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
    const std::pair<const ParameterRange*, const std::vector<double>*> checked[] = {
        {&kLai, &e.GetLAIValues()}, {&kVcf, &e.GetVCFValues()}};
    for (const auto& [range, values] : checked)
        for (std::size_t i = 1; i < values->size(); ++i)
        {
            const std::string where = "[landuse_table], land use " + std::to_string(e.GetCode()) +
                                      " (" + e.GetName() + "), fix point " + std::to_string(i);
            CheckParameterRange(&log, where, *range, (*values)[i]);
        }
}

void CheckLanduseFixPointList(DiagnosticsLog& log, int code, const std::string& name,
                              const char* key, const std::vector<double>& values)
{
    for (const ParameterRange* range : {&kAlbedo, &kZ0, &kRsc, &kRootDepth})
    {
        if (std::string(range->name) != key)
            continue;
        for (std::size_t i = 1; i < values.size(); ++i)
            CheckParameterRange(&log,
                                "[landuse_table], land use " + std::to_string(code) + " (" + name +
                                    "), fix point " + std::to_string(i),
                                *range, values[i]);
    }
}
