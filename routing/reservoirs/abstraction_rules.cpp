// AL_class: the rule section of modes 6 to 8 and its two evaluations, over the river discharge
// (RuleAmount, modes 6 and 7) and over a reservoir's volume with week days and hours
// (EvaluateAbstractionRule, mode 8, from the reservoir's sub-steps).

#include "routing/reservoirs/abstraction.h"

#include "core/log/diaglog.h"
#include "routing/channel/routelem_physics.h"
#include "routing/reservoirs/rule_section.h"

#include <algorithm>

void AL_class::ReadAbstractionRules(std::FILE* controlFile)
{
    if (mode_ != kInternRule && mode_ != kExternRule && mode_ != kReservoirRule)
        return;
    const std::string section = "[abstraction_rule_abstraction_" + std::to_string(number_) + "]";
    FindRuleSection(controlFile, section, ctx_.log);
    std::string first;
    ReadRuleLine(controlFile, first);
    // The section's first line is read ahead and handed to the table reader, which continues from
    // the same file position.
    rules_ = ReadRuleTable(controlFile, section, first, 2, ctx_.log);
}

double AL_class::LookUp(const ModelDate& date, double Q, ColumnBlend& blend) const
{
    const RuleTable& t = rules_;
    // Set before the empty-table return, because callers use blend.i afterwards to pick the
    // period's cap, week days and hours.
    blend =
        BlendForDay(t, DayOfYearNoLeap(static_cast<int>(date.month), static_cast<int>(date.day)));
    if (t.n < 1)
        return 0;
    // Above the index column the period's last value, unblended.
    if (!t.flowIndex && Q > t.x[static_cast<std::size_t>(t.n)])
        return t.y[static_cast<std::size_t>(blend.i)][static_cast<std::size_t>(t.n)];
    return RuleTableOutflow(t, blend, Q, true);
}

// Limits h so that it and the water already at the receiving inflow (source, m3/s) stay within the
// period's target. With cap 5 and source 4, h = 3 becomes 1; with source 6 it becomes 0.
double AL_class::Cap(double h, int period, double source) const
{
    const double cap = rules_.targetCap[static_cast<std::size_t>(period)];
    // A cap of zero or below means no limit, and so does a missing pairing or tributary source.
    if (!(cap > 0) || pairing_.zone <= 0 || pairing_.firstSource <= 0)
        return h;
    return h + source > cap ? std::max(cap - source, 0.0) : h;
}

double AL_class::RuleAmount(double** working, const ModelDate& date, double Q)
{
    ColumnBlend b;
    double h = LookUp(date, Q, b);
    // The source discharge is in mm over the receiving element, so its area converts it, while the
    // result goes back to mm over this element.
    if (pairing_.zone > 0 && pairing_.firstSource > 0 && working)
        h = Cap(h, b.i,
                MmPerStepToM3s(working[0][pairing_.firstSource],
                               pairing_.area / pairing_.areaFactor, ctx_.dtMinutes));
    return M3sToMm(h);
}

double AL_class::EvaluateAbstractionRule(double*** translation, const ModelDate& date, double Q)
{
    // Also keeps the period lookups below off an empty rule table.
    if (date.month < 1 || rules_.n < 1)
        return 0;
    ColumnBlend b;
    const double h0 = LookUp(date, Q, b);
    const auto i = static_cast<std::size_t>(b.i);
    const int weekDay = RuleWeekDay(static_cast<int>(date.year), static_cast<int>(date.month),
                                    static_cast<int>(date.day), static_cast<int>(date.hour),
                                    static_cast<int>(date.minute), ctx_.dtMinutes);
    // Period b.i alone decides whether the rule is active, even where the amount is blended
    // between periods.
    if (!RuleColumnActive(rules_.weekDays[i], rules_.startHour[i], rules_.stopHour[i], weekDay,
                          static_cast<int>(date.hour)))
        return 0;
    const double* buffer = (translation && pairing_.zone > 0 && pairing_.firstSource > 0)
                               ? translation[0][pairing_.firstSource]
                               : nullptr;
    if (!buffer)
        return h0;
    // The result stays in m3/s, unlike RuleAmount's.
    return Cap(h0, b.i,
               MmPerStepToM3s(buffer[1], pairing_.area / pairing_.areaFactor, ctx_.dtMinutes));
}
