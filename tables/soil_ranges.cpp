#include "tables/soil_ranges.h"

#include "tables/soil.h"
#include "tables/value_ranges.h"

#include <sstream>
#include <string>

namespace
{
// The range of a key of "[soil_table]" in the table of value ranges (tables/
// value_ranges_land.cpp). van Genuchten (1980): the retention curve needs alpha > 0 and n > 1
// (m = 1 - 1/n in (0, 1)); the water contents are volume fractions with the residual below
// saturation.
const ValueRange& Range(const char* key)
{
    return ValueRangeOf("[soil_table]", std::string("key ") + key);
}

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
        CheckValue(log, Where(e, l), Range("theta_res"), e.theta_res[i]);
        CheckValue(log, Where(e, l), Range("theta_sat"), e.theta_sat[i]);
        // theta_sat above theta_res: the range of theta_sat narrowed to this layer.
        ValueRange aboveRes = Range("theta_sat");
        aboveRes.range.low = e.theta_res[i];
        aboveRes.range.lowIncluded = false;
        CheckValue(log, Where(e, l) + " (theta_res " + Short(e.theta_res[i]) + ")", aboveRes,
                   e.theta_sat[i]);
        CheckValue(log, Where(e, l), Range("alpha"), e.alpha[i]);
        CheckValue(log, Where(e, l), Range("Par_n"), e.Par_n[i]);
    }
}

void CheckSoilLayerRanges(DiagnosticsLog* log, const SoilEntry& e)
{
    for (int l = 1; l <= e.LayerCount; ++l)
    {
        const std::size_t i = static_cast<std::size_t>(l);
        CheckValue(log, Where(e, l), Range("ksat"), e.ksat[i]);
        CheckValue(log, Where(e, l), Range("thickness"), e.thickness[i]);
    }
}

void CheckSoilRowRanges(DiagnosticsLog* log, const SoilEntry& e, double layerThickness)
{
    CheckValue(log, Where(e, 0), Range("ksat_topmodel"), e.ksat_topmodel);
    CheckValue(log, Where(e, 0), Range("thickness"), layerThickness);
}
