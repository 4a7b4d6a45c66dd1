#include "tables/value_ranges_parts.h"

// The coordinates, the meteorological inputs and the sub-models that work on them.
void AddMeteoRanges(std::vector<ValueRange>& t)
{
    using namespace value_ranges;
    const std::vector<ValueRange> entries = {
        // The coordinates of the basin: the sun's position and the local time.
        V("[coordinates]", "line 1", {"latitude", -90, true, 90, true}, "degrees", "", "south"),
        V("[coordinates]", "line 2", {"longitude", -180, true, 180, true}, "degrees", "", "west"),
        V("[coordinates]", "line 3", {"reference meridian", -180, true, 180, true}, "degrees", "",
          "west"),
        V("[coordinates]", "line 4", {"time shift in hours", -24, true, 24, true}, "h",
          "data in local time", "data ahead of local time"),
        // Every meteorological input. The scaling multiplies every result; the inverse-distance
        // weight is the power of the distance a station's weight falls with; station values
        // beyond plus or minus the nodata value are missing (at 0 or below every value would
        // count as missing).
        V(kMeteo, "line 6", {"scaling factor", 0, true, kInf, false}, "", "every result 0", ""),
        V(kMeteo, "line 8", {"nodata value", 0, false, kInf, false},
          "same unit as the station values", "", ""),
        V(kMeteo, "line 9", {"idw-weight", 0, true, kInf, false}, "", "every station alike", ""),
        V(kMeteo, "line 10 (method 3)", {"idw fraction", 0, true, 1, true}, "share", "", ""),
        V(kMeteo, "line 11 (methods 1, 3, 5 to 8, 11)",
          {"maximum distance in m", 0, false, kInf, false}, "m", "", ""),
        V(kMeteo, "line 12", {"anisotropy slope in degrees", -360, true, 360, true}, "degrees", "",
          "clockwise"),
        V(kMeteo, "line 13", {"anisotropy ratio", 0, false, kInf, false}, "", "", ""),
        // A precipitation scaled by 0 runs without rain; a relative humidity must be a fraction,
        // and a scaling or an upper limit above 1 looks like one in percent.
        V(kMeteo, "line 6 of the input precipitation", {"scaling factor", 0, true, kInf, false}, "",
          "no precipitation", "", 0, 0, "gives no precipitation at all: is that meant?"),
        V(kMeteo, "line 6 of the input air_humidity", {"scaling factor", 0, true, kInf, false}, "",
          "humidity 0", "", kAboveOne, kInf,
          "makes the relative humidity (a fraction, 0 to 1) larger than 1: is it given in "
          "percent?"),
        V(kMeteo, "line 16 of the input air_humidity",
          {"upper limit of results", -kInf, false, kInf, false}, "fraction", "", "", kAboveOne,
          kInf,
          "lets the relative humidity (a fraction, 0 to 1) exceed 1: is it given in percent?"),
    };
    t.insert(t.end(), entries.begin(), entries.end());
}
