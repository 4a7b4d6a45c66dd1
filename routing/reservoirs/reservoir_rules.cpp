// SP_class: the reservoir's rule section "[abstraction_rule_reservoir_<code>]", an operating-rule
// table with its key lines or a hydraulic connection to another reservoir.

#include "routing/reservoirs/reservoir.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "routing/reservoirs/rule_section.h"

#include <cstdlib>
#include <cstring>

namespace
{
// The text between the first "=" after key and the next ";" (or the end), as a number.
bool ConnectionValue(const std::string& text, const char* key, double& value)
{
    const std::size_t hit = text.find(key);
    if (hit == std::string::npos)
        return false;
    const std::size_t eq = text.find('=', hit);
    if (eq == std::string::npos)
        return false;
    std::size_t stop = text.find_first_of(";\n", eq + 1);
    if (stop == std::string::npos)
        stop = text.size();
    const std::string field = text.substr(eq + 1, stop - eq - 1);
    char* end = nullptr;
    value = std::strtod(field.c_str(), &end);
    if (end == field.c_str())
        return false;
    while (*end == ' ' || *end == '\t')
        ++end;
    return *end == '\0';
}
} // namespace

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
    const std::vector<double> numbers = have ? LeadingNumbers(first) : std::vector<double>{};
    if (numbers.empty())
        Fatal(errc::ReservoirRuleSection,
              "reading " + section + ": no row count on the line after the header:\n" + first);
    if (static_cast<int>(numbers[0]) < 1)
        ReadConnection(controlFile, section);
    else
    {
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
        if (!ReadRuleLine(file, line) || line.find('[') != std::string::npos)
            Fatal(errc::ReservoirRuleSection,
                  "reading " + section +
                      ": the \"HydraulicConnection\" block ends without \"}\":\n" + text);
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
    c.target = static_cast<int>(target);
    c.present = true;
}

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
