/*
 * Builds the routing part of the value-range table: a local list of entries for the TG, OL, SP and
 * AL lines of [routing_model], appended in one go to the vector the caller passes in. Each entry
 * ties a place in the control file to an interval, a unit and texts for zero and negative values.
 * Nothing is read or checked here, and no state is kept between calls.
 */
#include "tables/value_ranges_parts.h"

// The channel routing, its reservoirs, lakes and abstractions, and the surface routing.
void AddRoutingRanges(std::vector<ValueRange>& t)
{
    using namespace value_ranges;
    // The flag after each bound says whether the bound itself belongs to the range: a flood plain
    // width of 0 is accepted and means no flood plain, while a channel width must be above 0. C0
    // is open on both sides because its limits depend on the tracer, so they stand in the unit
    // text. No entry passes an odd interval, so those bounds stay NAN.
    const std::vector<ValueRange> entries = {
        // The channel routing.
        V("[routing_model]", "TG line, word 4", {"the area (km2)", 0, false, kInf, false}, "km2",
          "", ""),
        V("[routing_model]", "OL line, word 4",
          {"the storage constant of the channel (h)", 0, true, kInf, false}, "h", "no retention",
          ""),
        V("[routing_model]", "OL line, word 6",
          {"the storage constant of the flood plain (h)", 0, true, kInf, false}, "h",
          "no retention", ""),
        V("[routing_model]", "OL line, word 8",
          {"the width of the channel (m)", 0, false, kInf, false}, "m", "", ""),
        V("[routing_model]", "OL line, word 10",
          {"the width of the flood plains (m)", 0, true, kInf, false}, "m", "no flood plain", ""),
        V("[routing_model]", "OL line, word 12", {"the bankfull depth (m)", 0, false, kInf, false},
          "m", "", ""),
        V("[routing_model]", "OL line, word 14",
          {"the Strickler coefficient of the channel", 0, false, kInf, false}, "m^(1/3)/s", "", ""),
        V("[routing_model]", "OL line, word 16",
          {"the Strickler coefficient of the flood plain", 0, false, kInf, false}, "m^(1/3)/s", "",
          ""),
        V("[routing_model]", "OL line, word 18", {"the slope", 0, false, kInf, false}, "m/m", "",
          ""),
        V("[routing_model]", "OL line, word 20", {"the channel length (m)", 0, false, kInf, false},
          "m", "", ""),
        V("[routing_model]", "OL line, word 22",
          {"the catchment area of the channel (km2)", 0, false, kInf, false}, "km2", "", ""),
        V("[routing_model]", "SP line, after V0 =", {"the start volume V0", 0, true, kInf, false},
          "m3", "an empty reservoir", ""),
        V("[routing_model]",
          "SP line, after C0 =", {"the initial concentration C0", -kInf, false, kInf, false},
          "the tracer's unit; from 0 (its min_conc where that is below 0) to its max_conc (none "
          "where that is 0)",
          "", ""),
        V("[routing_model]",
          "SP line, after dTmin =", {"the sub-step dTmin", 0, false, kInf, false}, "s", "", ""),
        V("[routing_model]", "AL line, word 6", {"the least flow left", 0, true, kInf, false},
          "m3/s with the word m3/s after the largest abstraction, else mm per step", "", ""),
        V("[routing_model]", "AL line, word 7", {"the share of the excess", 0, true, 1, true},
          "share", "nothing taken", ""),
        V("[routing_model]", "AL line, word 8", {"the largest abstraction", 0, true, kInf, false},
          "as the least flow left", "nothing taken", ""),
    };
    // Appending keeps the parts already in t and the order of the entries; a second call on the
    // same vector would list them twice.
    t.insert(t.end(), entries.begin(), entries.end());
}
