#include "tables/landuse_ranges.h"

#include "tables/landuse.h"
#include "tables/parameter_range.h"

#include <string>

namespace
{
// Every checked parameter of "[landuse_table]" with its range.
const ParameterRange kLai{"LAI", 0, true, kNoUpperBound, false};
} // namespace

void CheckLanduseRanges(DiagnosticsLog& log, const LanduseEntry& e)
{
    const std::vector<double>& lai = e.GetLAIValues();
    for (std::size_t i = 1; i < lai.size(); ++i)
    {
        const std::string where = "[landuse_table], land use " + std::to_string(e.GetCode()) +
                                  " (" + e.GetName() + "), fix point " + std::to_string(i);
        CheckParameterRange(&log, where, kLai, lai[i]);
    }
}
