#include "tables/value_ranges_parts.h"

// The land-use, soil and irrigation tables and the sub-models of the land surface.
void AddLandRanges(std::vector<ValueRange>& t)
{
    using namespace value_ranges;
    const std::vector<ValueRange> entries = {
        // The land-use table.
        V("[landuse_table]", "key IntercepCap", {"IntercepCap", 0, true, kInf, false},
          "mm per unit LAI", "no interception", "", NAN, NAN, ""),
        // The irrigation table: suctions at which irrigation starts (the drier, larger one) and
        // ends; method 4's ratio of real to potential evapotranspiration; amounts are water
        // added; the months of method 2's schedules.
        V("[irrigation_table]", "type line, word 5 (method 3)",
          {"psi_dry, the suction at which irrigation starts", 0, true, kInf, false}, "m", "", ""),
        V("[irrigation_table]", "type line, word 6 (method 3)",
          {"psi_wet, the suction at which irrigation ends", 0, true, kInf, false},
          "m (at most psi_dry)", "", ""),
        V("[irrigation_table]", "type line, word 5 (method 4)", {"min(ETR/ETP)", 0, true, 1, true},
          "ratio", "", ""),
        V("[irrigation_table]", "type line, amounts (methods 1, 2)",
          {"amount", 0, true, kInf, false}, "mm per day", "no irrigation", ""),
        V("[irrigation_table]", "type line, months of the rules (method 2)",
          {"month", 1, true, 12, true}, "month of the year", "", ""),
        V("[irrigation_table]", "grid Max_Pumping", {"Max_Pumping", 0, true, kInf, false}, "mm",
          "nothing pumped", ""),
    };
    t.insert(t.end(), entries.begin(), entries.end());
}
