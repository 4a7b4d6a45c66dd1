#include "tables/soil_ranges.h"

#include "tables/parameter_range.h"
#include "tables/soil.h"

#include <sstream>
#include <string>

namespace
{
// Every checked parameter of "[soil_table]" with its range. van Genuchten (1980): the retention
// curve needs alpha > 0 and n > 1 (m = 1 - 1/n in (0, 1)); the water contents are volume
// fractions with the residual below saturation.
const ParameterRange kThetaRes{"theta_res", 0, true, 1, false};
const ParameterRange kThetaSat{"theta_sat", 0, false, 1, true};
const ParameterRange kAlpha{"alpha", 0, false, kNoUpperBound, false};
const ParameterRange kParN{"Par_n", 1, false, kNoUpperBound, false};
const ParameterRange kKsat{"ksat", 0, false, kNoUpperBound, false};
const ParameterRange kThickness{"thickness", 0, false, kNoUpperBound, false};
const ParameterRange kKsatTopmodel{"ksat_topmodel", 0, false, kNoUpperBound, false};

std::string Short(double v)
{
    std::ostringstream out;
    out << v;
    return out.str();
}

std::string Where(const SoilEntry& e, int layer)
{
    std::string w = "[soil_table], soil type " + std::to_string(e.Code) + " (" + e.Name + ")";
    if (layer > 0)
        w += ", layer " + std::to_string(layer);
    return w;
}
} // namespace

void CheckSoilHydraulicRanges(DiagnosticsLog* log, const SoilEntry& e)
{
    for (int l = 1; l <= e.LayerCount; ++l)
    {
        const std::size_t i = static_cast<std::size_t>(l);
        CheckParameterRange(log, Where(e, l), kThetaRes, e.theta_res[i]);
        CheckParameterRange(log, Where(e, l), kThetaSat, e.theta_sat[i]);
        // theta_sat above theta_res: the range of theta_sat narrowed to this layer.
        const ParameterRange aboveRes{"theta_sat", e.theta_res[i], false, 1, true};
        CheckParameterRange(log, Where(e, l) + " (theta_res " + Short(e.theta_res[i]) + ")",
                            aboveRes, e.theta_sat[i]);
        CheckParameterRange(log, Where(e, l), kAlpha, e.alpha[i]);
        CheckParameterRange(log, Where(e, l), kParN, e.Par_n[i]);
    }
}

void CheckSoilLayerRanges(DiagnosticsLog* log, const SoilEntry& e)
{
    for (int l = 1; l <= e.LayerCount; ++l)
    {
        const std::size_t i = static_cast<std::size_t>(l);
        CheckParameterRange(log, Where(e, l), kKsat, e.ksat[i]);
        CheckParameterRange(log, Where(e, l), kThickness, e.thickness[i]);
    }
}

void CheckSoilRowRanges(DiagnosticsLog* log, const SoilEntry& e, double layerThickness)
{
    CheckParameterRange(log, Where(e, 0), kKsatTopmodel, e.ksat_topmodel);
    CheckParameterRange(log, Where(e, 0), kThickness, layerThickness);
}
