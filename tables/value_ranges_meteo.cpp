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
        V(kMeteo, "line 1", {"interpolation method", 1, true, 12, true}, "", "", ""),
        // Method 12's lapse rate (per m of elevation: K/m for a temperature), the height of an
        // inversion and the lapse rate above it (-9999 or left out: none).
        V(kMeteo, "line 3, word 1 (method 12)", {"lapse rate", -kInf, false, kInf, false},
          "unit of the values per m", "no change with elevation", "values fall with elevation"),
        V(kMeteo, "line 3, word 2 (method 12)", {"inversion height", -kInf, false, kInf, false},
          "m", "", "-9999: no inversion"),
        V(kMeteo, "line 3, word 3 (method 12)",
          {"lapse rate above the inversion", -kInf, false, kInf, false}, "unit of the values per m",
          "no change with elevation", "values fall with elevation"),
        // A write code's digits from the right: the grid itself (0 to 9), a sum or mean (0 to
        // 8), the run's minimum and maximum (0 to 3), the vegetation-period sum (0 to 2).
        V(kMeteo, "line 5", {"write code", 0, true, 2389, true}, "", "not written", ""),
        V(kMeteo, "line 6", {"scaling factor", 0, true, kInf, false}, "", "every result 0", ""),
        // 1000 x mode (1 to 6) + steps per line; 1000 or less writes no statistics.
        V(kMeteo, "line 7, word 2", {"statistic code", 0, true, 6999, true}, "",
          "no statistics file", ""),
        V(kMeteo, "line 8", {"nodata value", 0, false, kInf, false},
          "same unit as the station values", "", ""),
        V(kMeteo, "line 9", {"idw-weight", 0, true, kInf, false}, "", "every station alike", ""),
        V(kMeteo, "line 10 (method 3)", {"idw fraction", 0, true, 1, true}, "share", "", ""),
        V(kMeteo, "line 10 (methods 1, 2, 4 to 12)", {"idw fraction", -kInf, false, kInf, false},
          "share", "not used", "not used"),
        V(kMeteo, "line 11 (methods 1, 3, 5 to 8, 11)",
          {"maximum distance in m", 0, false, kInf, false}, "m", "", ""),
        V(kMeteo, "line 11 (methods 2, 4, 9, 10, 12)",
          {"maximum distance in m", -kInf, false, kInf, false}, "m", "not used", "not used"),
        // The anisotropy ellipse of the methods that weigh stations by distance: the direction
        // of its main axis from the x axis (an axis, so -90 to 90 degrees hold every one) and
        // its short axis over its long one, which scales the distances along the rotated x axis
        // (1 isotropic; above 1 the main axis would be the short one). Code 54 outside.
        V(kMeteo, "line 12 (methods 1, 3 to 8, 10 to 12)",
          {"anisotropy slope in degrees", -90, true, 90, true}, "degrees", "along the x axis",
          "clockwise"),
        V(kMeteo, "line 13 (methods 1, 3 to 8, 10 to 12)", {"anisotropy ratio", 0, false, 1, true},
          "", "", ""),
        V(kMeteo, "line 12 (methods 2, 9)",
          {"anisotropy slope in degrees", -kInf, false, kInf, false}, "degrees", "not used",
          "not used"),
        V(kMeteo, "line 13 (methods 2, 9)", {"anisotropy ratio", -kInf, false, kInf, false}, "",
          "not used", "not used"),
        // The limits of the results and the values put in place of results beyond them, in the
        // unit of the input (the lower limit not above the upper, else code 1524).
        V(kMeteo, "line 14", {"lower limit of results", -kInf, false, kInf, false},
          "unit of the values", "", ""),
        V(kMeteo, "line 15", {"value put in place of results below it", -kInf, false, kInf, false},
          "unit of the values", "", ""),
        V(kMeteo, "line 16", {"upper limit of results", -kInf, false, kInf, false},
          "unit of the values", "", ""),
        V(kMeteo, "line 17", {"value put in place of results above it", -kInf, false, kInf, false},
          "unit of the values", "", ""),
        V(kMeteo, "line 18", {"scenario switch", 0, true, 1, true}, "", "no scenarios", ""),
        // With scenarios on, the scenario method: a table of points with twelve monthly values
        // each, added (1), multiplied (2) or changes in percent (3); monthly grids multiplied
        // (5) or added (6). Method 4 has no meaning of its own and multiplies like 2.
        V(kMeteo, "line 19 (scenarios on)", {"scenario method", 1, true, 6, true}, "", "", "", 4, 4,
          "has no meaning of its own and multiplies like method 2: is 2, 3 or 5 meant?"),
        // The table methods' number of rows (points); at least one, else a multiplying method
        // would set every value to 0. Each row: the point's x and y, then January to December;
        // each cell takes the row of its nearest point.
        V(kMeteo, "line 20 (scenario methods 1 to 4)",
          {"number of scenario rows", 1, true, kInf, false}, "", "", ""),
        V(kMeteo, "scenario rows, words 1 and 2 (scenario methods 1 to 4)",
          {"scenario point coordinate", -kInf, false, kInf, false}, "m", "", ""),
        V(kMeteo, "scenario rows, words 3 to 14 (scenario method 1)",
          {"monthly scenario addend", -kInf, false, kInf, false}, "unit of the values", "no change",
          "values lowered"),
        V(kMeteo, "scenario rows, words 3 to 14 (scenario methods 2, 4)",
          {"monthly scenario factor", 0, true, kInf, false}, "", "every value 0", ""),
        V(kMeteo, "scenario rows, words 3 to 14 (scenario method 3)",
          {"monthly scenario change in percent", -100, true, kInf, false}, "%", "no change",
          "values lowered (-100: every value 0)"),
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
        // The catch correction of the gauges, P' = (a u + b) P with the wind speed u at the
        // station: rain above the threshold temperature T0, snow below. Neither part may lower
        // the measured precipitation below 0 (checked when switched on).
        V("[precipitation_correction]", "line 1", {"switch", 0, true, 1, true}, "", "off", ""),
        V("[precipitation_correction]", "line 2", {"threshold temperature T0", -10, true, 10, true},
          "degC", "", ""),
        V("[precipitation_correction]", "line 3", {"rain: constant b", 0, true, kInf, false}, "",
          "", ""),
        V("[precipitation_correction]", "line 4", {"rain: slope a", 0, true, kInf, false}, "s/m",
          "no change with the wind", ""),
        V("[precipitation_correction]", "line 5", {"snow: constant b", 0, true, kInf, false}, "",
          "", ""),
        V("[precipitation_correction]", "line 6", {"snow: slope a", 0, true, kInf, false}, "s/m",
          "no change with the wind", ""),
        // The radiation correction by slope, exposition and shading; switched on with 2 it
        // computes its grids but hands the correction to no other sub-model.
        V("[radiation_correction]", "line 1", {"switch", 0, true, 2, true}, "", "off", ""),
        V("[radiation_correction]", "line 2", {"time step", 0, false, 1440, true}, "minutes", "",
          ""),
        V("[radiation_correction]", "line 3", {"method", 1, true, 4, true}, "", "", ""),
        V("[radiation_correction]", "line 5", {"write code", 0, true, 2389, true}, "",
          "not written", ""),
        // T + H s ln(f): H below 0 would cool the sunlit slopes.
        V("[radiation_correction]", "line 6",
          {"scaling factor H of the temperature correction", 0, true, kInf, false}, "K",
          "no temperature correction", ""),
        V("[radiation_correction]", "line 8", {"write code", 0, true, 2389, true}, "",
          "not written", ""),
        V("[radiation_correction]", "line 10", {"write code", 0, true, 2389, true}, "",
          "not written", ""),
        V("[radiation_correction]", "line 11", {"steps between computations", 1, true, kInf, false},
          "", "", ""),
        // Code 17 below 1 (older than the table).
        V("[radiation_correction]", "line 12", {"number of splittings", 1, true, kInf, false}, "",
          "", ""),
        // The potential evapotranspiration.
        V("[evapotranspiration]", "line 1", {"switch", 0, true, 1, true}, "", "off", ""),
        V("[evapotranspiration]", "line 2", {"time step", 0, false, 1440, true}, "minutes", "", ""),
        // Code 46 outside (older than the table).
        V("[evapotranspiration]", "line 3", {"evapotranspiration method", 1, true, 4, true}, "", "",
          ""),
        // Hamon's and Haude's monthly factors (read with every method).
        V("[evapotranspiration]", "line 4, words 1 to 12",
          {"Hamon factor PEC", 0, true, kInf, false}, "", "no evapotranspiration (Hamon)", ""),
        V("[evapotranspiration]", "line 5, words 1 to 12",
          {"Haude factor fh", 0, true, kInf, false}, "", "no evapotranspiration (Haude)", ""),
        V("[evapotranspiration]", "line 6", {"coast factor fk", 0, true, kInf, false}, "", "", ""),
        V("[evapotranspiration]", "lines 8, 11, 14, 17, 20, 23",
          {"write code", 0, true, 2389, true}, "", "not written", ""),
        V("[evapotranspiration]", "lines 9, 12, 15, 18, 21, 24, 25, 32, word 2",
          {"statistic code", 0, true, 6999, true}, "", "no statistics file", ""),
        // Relative global radiation from relative sunshine, a0 + a1 s + a2 s^2 + a3 s^3: a0 the
        // diffuse share under a full cover (code 10 outside), the four summing to 1 (code 10).
        V("[evapotranspiration]", "line 26, word 1",
          {"diffuse share of the radiation a0", 0.05, true, 0.5, true}, "share", "", ""),
        V("[evapotranspiration]", "line 26, words 2 to 4", {"a1 to a3", -kInf, false, kInf, false},
          "", "", ""),
        // Relative sunshine from relative radiation, a polynomial with a root between 0 and 1
        // (code 10 without).
        V("[evapotranspiration]", "line 27, words 1 to 4",
          {"CS0 to CS3", -kInf, false, kInf, false}, "", "", ""),
        // The day's clear-sky transmissivity tauA + tauB cos(day), a share of the radiation at
        // the top of the atmosphere: tauB no larger than keeps it within [0, 1] (the range of
        // tauB is narrowed by tauA).
        V("[evapotranspiration]", "line 28, word 1",
          {"clear-sky transmissivity tauA", 0, true, 1, true}, "share", "", ""),
        V("[evapotranspiration]", "line 28, word 2",
          {"clear-sky transmissivity tauB", -1, true, 1, true}, "share", "no annual swing",
          "lower in summer"),
        // The daily temperature amplitude falls with altitude as exp(-z / H0).
        V("[evapotranspiration]", "line 29",
          {"altitude scale of the temperature amplitude H0 (m)", 0, false, kInf, false}, "m", "",
          ""),
        V("[evapotranspiration]", "line 30, words 1 to 12",
          {"daily temperature amplitude (K)", 0, true, kInf, false}, "K", "no daily swing", ""),
        // Code 10 outside (older than the table).
        V("[evapotranspiration]", "line 31, word 1",
          {"share of the amplitude by day", 0, true, 1, true}, "share", "", ""),
        // Its annual swing, fDay + v cos(day): no larger than keeps the share within [0, 1]
        // (narrowed by the share).
        V("[evapotranspiration]", "line 31, word 2",
          {"annual variability of the day share", -1, true, 1, true}, "share", "no annual swing",
          "larger in winter"),
    };
    t.insert(t.end(), entries.begin(), entries.end());
}
