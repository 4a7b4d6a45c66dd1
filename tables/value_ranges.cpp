/*
 * Assembles the table of value ranges once and serves it to lookups, checks and two text dumps.
 * MakeTable collects the entries part by part, ValueRanges keeps the result, and the other
 * functions walk that one vector in its order. A reader fetches an entry with ValueRangeOf and
 * hands it to CheckValue.
 */
#include "tables/value_ranges.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "tables/value_ranges_parts.h"

#include <sstream>
#include <stdexcept>

namespace
{
using value_ranges::kAboveOne;

// The order of these calls is the order of the printed reference. A section's entries must stay
// together, since ValueRangesMarkdown opens a new heading whenever the section changes.
std::vector<ValueRange> MakeTable()
{
    std::vector<ValueRange> t;
    AddGlobalRanges(t);
    AddMeteoRanges(t);
    AddLandRanges(t);
    AddSnowRanges(t);
    AddSoilRanges(t);
    AddRoutingRanges(t);
    AddGridRanges(t);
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
    // A lower end of kAboveOne is printed as 1, so the text reads "above 1"; other lower ends
    // print as they are.
    if (std::isinf(e.oddHigh))
        return "above " + Number(e.oddLow == kAboveOne ? 1 : e.oddLow) + " " + e.oddText;
    return Number(e.oddLow) + " to " + Number(e.oddHigh) + " " + e.oddText;
}
} // namespace

const std::vector<ValueRange>& ValueRanges()
{
    // Built on the first call and constant afterwards, so the references and pointers that the
    // lookups return stay valid for the rest of the run.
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
    // With a null log the warning is dropped and the odd value still passes.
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
    // An entry without oddText leaves its last two cells empty but keeps their tab, so each line
    // has ten columns.
    std::string out;
    for (const ValueRange& e : ValueRanges())
        out += std::string(e.section) + "\t" + e.where + "\t" + e.range.name + "\t" + e.unit +
               "\t" + Number(e.range.low) + "\t" + (e.range.lowIncluded ? "1" : "0") + "\t" +
               Number(e.range.high) + "\t" + (e.range.highIncluded ? "1" : "0") + "\t" +
               (*e.oddText ? Number(e.oddLow) : "") + "\t" + (*e.oddText ? Number(e.oddHigh) : "") +
               "\n";
    return out;
}
