#include "tables/landuse_ranges.h"

#include "tables/landuse.h"
#include "tables/parameter_range.h"

#include <string>
#include <utility>

namespace
{
// Every checked parameter of "[landuse_table]" with its range: the leaf-area index (m2/m2) and
// the vegetation cover (fraction of the cell), at every fix point.
const ParameterRange kLai{"LAI", 0, true, kNoUpperBound, false};
const ParameterRange kVcf{"VCF", 0, true, 1, true};
} // namespace

void CheckLanduseRanges(DiagnosticsLog& log, const LanduseEntry& e)
{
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
