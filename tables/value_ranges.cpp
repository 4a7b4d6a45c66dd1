#include "tables/value_ranges.h"

#include "core/errors.h"
#include "core/log/diaglog.h"

#include <sstream>
#include <stdexcept>

namespace
{
constexpr double kInf = kNoUpperBound;
// The smallest number above 1: "more than 1" as an odd interval, whose ends are included.
constexpr double kAboveOne = 1.0000001;

const char* const kMeteo = "[<meteo name>]";

ValueRange V(const char* section, const char* where, ParameterRange range, const char* unit,
             const char* zero, const char* negative, double oddLow = NAN, double oddHigh = NAN,
             const char* oddText = "")
{
    return ValueRange{section, where, range, unit, zero, negative, oddLow, oddHigh, oddText};
}

std::vector<ValueRange> MakeTable()
{
    std::vector<ValueRange> t = {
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
    return t;
}

std::string Number(double v)
{
    if (std::isinf(v))
        return v > 0 ? "inf" : "-inf";
    std::ostringstream out;
    out << v;
    return out.str();
}

std::string OddText(const ValueRange& e)
{
    if (!*e.oddText)
        return "";
    if (e.oddLow == e.oddHigh)
        return Number(e.oddLow) + " " + e.oddText;
    if (std::isinf(e.oddHigh))
        return "above " + Number(e.oddLow == kAboveOne ? 1 : e.oddLow) + " " + e.oddText;
    return Number(e.oddLow) + " to " + Number(e.oddHigh) + " " + e.oddText;
}
} // namespace

const std::vector<ValueRange>& ValueRanges()
{
    static const std::vector<ValueRange> table = MakeTable();
    return table;
}

const ValueRange& ValueRangeOf(const std::string& section, const std::string& where)
{
    for (const ValueRange& e : ValueRanges())
        if (section == e.section && where == e.where)
            return e;
    throw std::logic_error("no value range for " + section + ", " + where);
}

void CheckValue(DiagnosticsLog* log, const std::string& place, const ValueRange& entry, double v)
{
    if (!entry.range.Holds(v))
        Fail(log, errc::ParameterRange,
             place + ": " + entry.range.name + " = " + Number(v) + " is outside its range " +
                 entry.range.Text() + (*entry.unit ? std::string(" (") + entry.unit + ")" : ""));
    if (entry.IsOdd(v) && log)
        *log << "WARNING: " << place << ": " << entry.range.name << " = " << Number(v) << " "
             << entry.oddText << kEndEntry;
}

std::string ValueRangesMarkdown()
{
    std::string out;
    std::string section;
    for (const ValueRange& e : ValueRanges())
    {
        if (section != e.section)
        {
            section = e.section;
            out += std::string(out.empty() ? "" : "\n") + "### " + section + "\n\n" +
                   "| where | value | unit | range | 0 means | below 0 | odd, with a WARNING |\n" +
                   "|---|---|---|---|---|---|---|\n";
        }
        out += std::string("| ") + e.where + " | " + e.range.name + " | " + e.unit + " | " +
               e.range.Text() + " | " + e.zero + " | " + e.negative + " | " + OddText(e) + " |\n";
    }
    return out;
}

std::string ValueRangesTsv()
{
    std::string out;
    for (const ValueRange& e : ValueRanges())
        out += std::string(e.section) + "\t" + e.where + "\t" + e.range.name + "\t" + e.unit +
               "\t" + Number(e.range.low) + "\t" + (e.range.lowIncluded ? "1" : "0") + "\t" +
               Number(e.range.high) + "\t" + (e.range.highIncluded ? "1" : "0") + "\t" +
               (*e.oddText ? Number(e.oddLow) : "") + "\t" + (*e.oddText ? Number(e.oddHigh) : "") +
               "\n";
    return out;
}
