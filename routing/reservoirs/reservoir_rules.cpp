// SP_class: the reservoir's rule section "[abstraction_rule_reservoir_<code>]", an operating-rule
// table with its key lines or a hydraulic connection to another reservoir.

#include "routing/reservoirs/reservoir.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "routing/reservoirs/rule_section.h"
#include "tables/value_ranges.h"

#include <cstdlib>
#include <cstring>

namespace
{
// The text between the first "=" after key and the next ";" (or the end), as a number.
bool ConnectionValue(const std::string& text, const char* key, double& value)
{
    // The search starts at the beginning of the text for each key, so the keys may stand in any
    // order. The first occurrence counts, even inside a longer word.
    const std::size_t hit = text.find(key);
    if (hit == std::string::npos)
        return false;
    const std::size_t eq = text.find('=', hit);
    if (eq == std::string::npos)
        return false;
    // A line end stops the value as well, so a missing ";" does not pull the next line into the
    // number.
    std::size_t stop = text.find_first_of(";\n", eq + 1);
    if (stop == std::string::npos)
        stop = text.size();
    const std::string field = text.substr(eq + 1, stop - eq - 1);
    char* end = nullptr;
    value = std::strtod(field.c_str(), &end);
    // strtod leaves end at the start when it finds no number. Otherwise only blanks may follow: "
    // 12.5 " passes, while "12,5" and "12.5 m" are refused, although value has been written by
    // then.
    if (end == field.c_str())
        return false;
    while (*end == ' ' || *end == '\t')
        ++end;
    return *end == '\0';
}
} // namespace

// The member hides the free function of the same name, hence the "::". The search rewinds the
// file, so sections can be read in any order, and it leaves the file just behind the header.
void SP_class::FindRuleSection(std::FILE* file, const std::string& section)
{
    ::FindRuleSection(file, section, ctx_.log);
}

void SP_class::ReadReservoirRules(std::FILE* controlFile)
{
    const std::string section = "[abstraction_rule_reservoir_" + std::to_string(code_) + "]";
    FindRuleSection(controlFile, section);
    std::string first;
    const bool have = ReadRuleLine(controlFile, first);
    std::string bad;
    const std::vector<double> numbers = have ? LeadingNumbers(first, &bad) : std::vector<double>{};
    // This test comes before the one for an empty list: a line "0,5" gives no numbers at all, and
    // only here is the faulty word named.
    if (!bad.empty())
        Fatal(errc::ControlFileEntry,
              "error in control file, " + section + ", line 1: the word \"" + bad +
                  "\" is not a number (numbers are whole words):\n" + first);
    if (numbers.empty())
        Fatal(errc::ReservoirRuleSection,
              "reading " + section + ": no row count on the line after the header:\n" + first);
    // The count is cut to a whole number first, so 0, -1 and 0.9 lead to the connection and 1 or
    // more to a table.
    if (static_cast<int>(numbers[0]) < 1)
        ReadConnection(controlFile, section);
    else
    {
        // The count line is already consumed and is therefore handed on. With the limit 1, "5"
        // means five rows and one column; "5 1 120 240" means five rows and three columns starting
        // on days 1, 120 and 240.
        rules_ = ReadRuleTable(controlFile, section, first, 1, ctx_.log);
        haveRule_ = true;
    }
}

void SP_class::ReadConnection(std::FILE* file, const std::string& section)
{
    std::string text;
    if (!ReadRuleLine(file, text) || text.find("HydraulicConnection") == std::string::npos)
        Fatal(errc::ReservoirRuleSection,
              "reading " + section +
                  ": a row count below 1 needs a \"HydraulicConnection\" "
                  "block on the next line; found:\n" +
                  text);
    std::string line;
    while (text.find('}') == std::string::npos)
    {
        // A "[" is taken as the next section's header, so an unclosed block cannot collect that
        // section's lines.
        if (!ReadRuleLine(file, line) || line.find('[') != std::string::npos)
            Fatal(errc::ReservoirRuleSection,
                  "reading " + section +
                      ": the \"HydraulicConnection\" block ends without \"}\":\n" + text);
        // The line break is kept because ConnectionValue ends a value there.
        text += "\n" + line;
    }
    double target = 0;
    Connection& c = connection_;
    if (!ConnectionValue(text, "TargetReservoir", target) ||
        !ConnectionValue(text, "ChannelWidth", c.width) ||
        !ConnectionValue(text, "ChannelBottom", c.bottom) ||
        !ConnectionValue(text, "ChannelLength", c.length) ||
        !ConnectionValue(text, "RoughnessCoeff", c.roughness))
        Fatal(errc::ReservoirRuleSection, "reading HydraulicConnection parameters for SP " +
                                              std::to_string(code_) +
                                              ": some values could not be read\n" + text);
    // The channel between both reservoirs: its width, length and roughness above 0 (the flow
    // formula divides by them), its bottom an elevation.
    const std::pair<const char*, double> values[] = {{"ChannelWidth", c.width},
                                                     {"ChannelBottom", c.bottom},
                                                     {"ChannelLength", c.length},
                                                     {"RoughnessCoeff", c.roughness},
                                                     {"TargetReservoir", target}};
    for (const auto& [key, value] : values)
        CheckValue(ctx_.log, section + ", HydraulicConnection",
                   ValueRangeOf("[abstraction_rule_reservoir_<code>]", std::string("key ") + key),
                   value);
    // The target is range-checked as a double before this conversion, which drops any fraction.
    // The present flag follows last, as ReservoirTimeStep prefers a connection over a rule table
    // once it is set.
    c.target = static_cast<int>(target);
    c.present = true;
}

// Needs the directory of reservoirs to be set: with a connection present, a null directory is an
// error too. ConnectionOutflow would otherwise reckon with a target level of 0 for an unknown
// code.
void SP_class::CheckConnectionTarget() const
{
    if (!connection_.present)
        return;
    if (!directory_ || directory_->find(connection_.target) == directory_->end())
        Fatal(errc::ReservoirRuleSection, "reading [abstraction_rule_reservoir_" +
                                              std::to_string(code_) + "]: TargetReservoir " +
                                              std::to_string(connection_.target) +
                                              " names no reservoir of the channel routing");
}
