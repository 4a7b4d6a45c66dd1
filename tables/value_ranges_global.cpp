#include "tables/value_ranges_parts.h"

#include <algorithm>
#include <string>

// The global sections: the model's time, outputs, sub-steps, substances, spin-up and the
// assimilation of observations.
void AddGlobalRanges(std::vector<ValueRange>& t)
{
    using namespace value_ranges;
    // Codes and counts are whole numbers (a word with a decimal point is refused before its
    // range is checked). A sub-model's time step is in minutes, at most a day: the data give at
    // most daily values.
    const std::vector<ValueRange> entries = {
        // The progress lines, the interpolation's warnings, the measure of routed discharge and
        // the shift of the data's hour to the end of the step.
        V("[output_interval]", "line 1", {"hours between progress lines", 0, true, kInf, false},
          "h", "no progress lines", ""),
        V("[output_interval]", "line 2", {"warnings of the interpolation", 0, true, 1, true}, "",
          "no per-cell warnings", ""),
        V("[output_interval]", "line 3", {"measure of routed discharge", 0, true, 1, true}, "",
          "mm per step", ""),
        V("[output_interval]", "line 4", {"min_to_int_end", 0, true, 1440, true}, "minutes",
          "the data's hour marks the end of the step", ""),
        V("[output_interval]", "key WriteAsciiGrids", {"WriteAsciiGrids", 0, true, 1, true}, "",
          "no text grids", ""),
        V("[output_interval]", "key WriteDoubleGrids", {"WriteDoubleGrids", 0, true, 1, true}, "",
          "binary grids of 4-byte floats", ""),
        V("[output_interval]", "key WriteNetcdfGrids", {"WriteNetcdfGrids", 0, true, 1, true}, "",
          "no netCDF grids", ""),
        // The sub-basins whose statistics are listed: their count, then their zone codes.
        V("[output_list]", "line 1", {"number of sub-basins", 0, true, kInf, false}, "", "no list",
          ""),
        V("[output_list]", "line 2 and the lines below", {"sub-basin code", 1, true, kInf, false},
          "", "", ""),
        V("[meteo_data_count]", "line 1", {"number of meteorological inputs", 0, true, kInf, false},
          "", "no meteorological input", ""),
        // Start and end of the run: hour 24 is the end of a day (0 its start); a year of two
        // digits is completed (calendar::FullYear).
        V("[model_time]", "line 1", {"start hour", 0, true, 24, true}, "h", "", ""),
        V("[model_time]", "line 2", {"start day", 1, true, 31, true}, "", "", ""),
        V("[model_time]", "line 3", {"start month", 1, true, 12, true}, "", "", ""),
        V("[model_time]", "line 4", {"start year", 0, true, 9999, true}, "",
          "0 to 99: a year of two digits", ""),
        V("[model_time]", "line 5", {"end hour", 0, true, 24, true}, "h", "", ""),
        V("[model_time]", "line 6", {"end day", 1, true, 31, true}, "", "", ""),
        V("[model_time]", "line 7", {"end month", 1, true, 12, true}, "", "", ""),
        V("[model_time]", "line 8", {"end year", 0, true, 9999, true}, "",
          "0 to 99: a year of two digits", ""),
        V("[variable_grids]", "line 1", {"number of variable grids", 0, true, kInf, false}, "",
          "none", ""),
        // Dissolved tracers: at most nine at a time (code 58 beyond).
        V("[substance_transport]", "line 1", {"number of tracers", 0, true, 9, true}, "",
          "no tracers", ""),
        // The spin-up: its switch; with it on, the temperature pre-spin-up, the repetitions and
        // the number of class grids.
        V("[SpinUp]", "line 1", {"spin-up switch", 0, true, 2, true},
          "1 on with its repetitions, 2 on for one run of the period", "off", ""),
        V("[SpinUp]", "line 2, word 1 (switch on)", {"doTemperaturePreSpinUp", 0, true, 1, true},
          "", "off", ""),
        V("[SpinUp]", "line 2, word 2 (switch on)", {"repeatCnt", 0, true, kInf, false}, "", "",
          ""),
        V("[SpinUp]", "line 3 (switch on)", {"number of class grids", 0, true, kInf, false}, "",
          "the grid HydrologicResponseUnits gives the classes", ""),
        V("[RegionalSuperposition]", "line 1", {"switch", 0, true, 1, true}, "", "off", ""),
        V("[RegionalSuperposition]", "line 2", {"time step", 0, false, 1440, true}, "minutes", "",
          ""),
        V("[special_output]", "line 1", {"switch", 0, true, 1, true}, "", "off", ""),
        V("[special_output]", "line 2", {"time step", 0, false, 1440, true}, "minutes", "", ""),
        // The number of file blocks, and per entity its points: their coordinates lie within the
        // zone grid's extent (the reader narrows the range to it), a stack's level from 0 up to
        // its levels (a level above them writes -9999).
        V("[special_output]", "item numfiles", {"numfiles", 0, true, kInf, false}, "",
          "no special output", ""),
        V("[special_output]", "item Xcoords",
          {"x coordinate (within the zone grid's extent)", -kInf, false, kInf, false},
          "the zone grid's unit (m)", "", ""),
        V("[special_output]", "item Ycoords",
          {"y coordinate (within the zone grid's extent)", -kInf, false, kInf, false},
          "the zone grid's unit (m)", "", ""),
        V("[special_output]", "item Level", {"level", 0, true, kInf, false}, "layer of a stack", "",
          ""),
        V("[data_assimilation]", "line 1", {"switch", 0, true, 1, true}, "", "off", ""),
        V("[data_assimilation]", "line 2", {"time step", 0, false, 1440, true}, "minutes", "", ""),
    };
    t.insert(t.end(), entries.begin(), entries.end());

    // The numbers of a tracer line of "[substance_transport]" (one line per tracer after the
    // count, each value after its keyword "K ="), beside the count: the half-life of a
    // radioactive tracer (code 56 below 0), the concentrations in the tracer's unit (below 0: a
    // delta in per mil against a standard), the codes of its statistics and grids.
    constexpr const char* kTracers = "[substance_transport]";
    const std::vector<ValueRange> tracerLines = {
        V(kTracers, "tracer lines, after half_time =", {"half_time", 0, true, kInf, false}, "days",
          "decays at once", ""),
        V(kTracers, "tracer lines, after min_conc =", {"min_conc", -kInf, false, kInf, false},
          "the tracer's unit", "", "a delta: the tracer's values may lie below 0"),
        V(kTracers, "tracer lines, after max_conc =", {"max_conc", 0, true, kInf, false},
          "the tracer's unit (mg/l, g/l or kg/kg after it)", "no upper limit", ""),
        V(kTracers, "tracer lines, after soilini =", {"soilini", -kInf, false, kInf, false},
          "the tracer's unit", "", "a delta (with min_conc below 0)"),
        V(kTracers, "tracer lines, after gwini =", {"gwini", -kInf, false, kInf, false},
          "the tracer's unit", "", "a delta (with min_conc below 0)"),
        V(kTracers, "tracer lines, after statcode =", {"statcode", 0, true, 6999, true},
          "1000 x mode (1 to 6) + steps per line", "no file (as every code up to 1000)", ""),
        V(kTracers, "tracer lines, after gridcode =", {"gridcode", 0, true, 9999, true},
          "digits, docs/outputs.md", "never written", ""),
    };
    const auto count =
        std::find_if(t.begin(), t.end(),
                     [&](const ValueRange& e) { return std::string(e.section) == kTracers; });
    t.insert(count == t.end() ? count : count + 1, tracerLines.begin(), tracerLines.end());
}
