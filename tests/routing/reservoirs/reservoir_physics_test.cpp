// Reservoir arithmetic: calendar of the rules, the seasonal blend and table outflow, the hydraulic
// connection (checked against Manning-Strickler computed by hand in python) and the level-volume
// interpolation.

#include "routing/reservoirs/reservoir_physics.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace
{
// The two-season rule of the reservoir tests: days 1 and 182, volumes 0, 5e6, 1e7 m3.
RuleTable TwoSeasons()
{
    // Rows and columns count from 1, so element 0 of each list is a filler. The slopes are derived
    // from x and y and must be computed after the last change to either.
    RuleTable t;
    ResizeRuleTable(t, 3, 2);
    t.day = {0, 1, 182};
    t.x = {0, 0, 5e6, 1e7};
    t.y[1] = {0, 0, 2, 20};
    t.y[2] = {0, 0, 4, 30};
    ComputeRuleSlopes(t);
    return t;
}
} // namespace

TEST(ReservoirCalendar, DayOfYearAndWeekDay)
{
    // February counts 28 days, so 1 April is 31 + 28 + 31 + 1 = 91 in leap years too and a
    // column's start day keeps its date.
    EXPECT_EQ(DayOfYearNoLeap(1, 1), 1);
    EXPECT_EQ(DayOfYearNoLeap(4, 1), 91);
    EXPECT_EQ(DayOfYearNoLeap(7, 1), 182);
    EXPECT_EQ(DayOfYearNoLeap(12, 31), 365);
    // Week days by python's datetime.isoweekday(); the rule time is one step's whole hours back.
    struct Case
    {
        const char* name;
        int y, m, d, h, mi;
        // Step in minutes. Its whole hours are taken off before the week day is found: 60 takes
        // off 1 hour and 1440 takes off 24, while 15 takes off none, so 00:15 stays on its own
        // day.
        double dt;
        int expected;
    } cases[] = {
        {"Monday 1 July 2024 10:00, hourly", 2024, 7, 1, 10, 0, 60, 1},
        {"Monday 1 July 2024 00:00, hourly: Sunday 23:00", 2024, 7, 1, 0, 0, 60, 7},
        {"Saturday 6 July 2024 10:00", 2024, 7, 6, 10, 0, 60, 6},
        {"1 January 2025 00:00, daily: Tuesday 31 December", 2025, 1, 1, 0, 0, 1440, 2},
        {"1 January 2025 00:15, 15 min: Wednesday", 2025, 1, 1, 0, 15, 15, 3},
        {"1 March 1900 (no leap day 1900)", 1900, 3, 1, 12, 0, 60, 4},
        {"29 February 2000", 2000, 2, 29, 12, 0, 60, 2},
        {"31 December 1969", 1969, 12, 31, 12, 0, 60, 3},
    };
    // One zone ahead of UTC and one behind it: a week day that went through local time would shift
    // in the cases near midnight.
    for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York"})
    {
        SCOPED_TRACE(zone);
        setenv("TZ", zone, 1);
        // The C library reads a changed TZ here; setenv alone need not reach its time functions.
        tzset();
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(RuleWeekDay(c.y, c.m, c.d, c.h, c.mi, c.dt), c.expected);
        }
    }
    // TZ is process-wide, so the last zone would otherwise carry over into later tests.
    unsetenv("TZ");
    tzset();
}

TEST(ReservoirCalendar, ColumnActivity)
{
    struct Case
    {
        const char* name;
        // Each decimal digit is one active day, 1 for Monday to 7 for Sunday; -1 means that no
        // days are given.
        long long weekDays;
        // Both hours belong to the window. A start above the stop runs over midnight: 22..6 is
        // still active at 6 and closed at 7.
        int start, stop, weekDay, hour;
        bool active;
    } cases[] = {
        {"no WeekDays: every day and hour", -1, -1, -1, 6, 3, true},
        {"no WeekDays, hours ignored", -1, 8, 17, 6, 3, true},
        {"Monday 10 in 12345 8..17", 12345, 8, 17, 1, 10, true},
        {"Saturday 10 in 12345", 12345, 8, 17, 6, 10, false},
        {"Monday 18 after the window", 12345, 8, 17, 1, 18, false},
        {"over midnight 22..6 at 23", 1234567, 22, 6, 3, 23, true},
        {"over midnight 22..6 at 0", 1234567, 22, 6, 3, 0, true},
        {"over midnight 22..6 at 6", 1234567, 22, 6, 3, 6, true},
        {"over midnight 22..6 at 7", 1234567, 22, 6, 3, 7, false},
        {"WeekDays without hours never", 1234567, -1, -1, 1, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RuleColumnActive(c.weekDays, c.start, c.stop, c.weekDay, c.hour), c.active);
    }
}

TEST(ReservoirRule, BlendAndTableOutflow)
{
    const RuleTable t = TwoSeasons();
    {
        SCOPED_TRACE("1 July: day 182 is column 2 alone");
        // w = (182 - 1) / (182 - 1) = 1, so column 1 has no share left.
        const ColumnBlend b = BlendForDay(t, 182);
        EXPECT_EQ(b.i, 2);
        EXPECT_DOUBLE_EQ(b.w, 1.0);
        // Halfway between 5e6 and 1e7 m3, column 2 gives 4 + (30 - 4) / 2 = 17.
        EXPECT_DOUBLE_EQ(RuleTableOutflow(t, b, 7.5e6, true), 17.0);
        EXPECT_DOUBLE_EQ(RuleTableOutflow(t, b, 7.5e6, false), 0.0);
        EXPECT_DOUBLE_EQ(RuleTableOutflow(t, b, 0.0, true), 0.0); // at or below X[1]
    }
    {
        SCOPED_TRACE("1 April: day 91 blends with w = 90/181");
        const ColumnBlend b = BlendForDay(t, 91);
        EXPECT_EQ(b.i, 2);
        EXPECT_DOUBLE_EQ(b.w, 90.0 / 181.0);
        // Column 1 gives 11, column 2 gives 17 at 7.5e6 m3.
        EXPECT_NEAR(RuleTableOutflow(t, b, 7.5e6, true), 11.0 + 6.0 * 90.0 / 181.0, 1e-12);
    }
    {
        SCOPED_TRACE("day 1 and past the last column");
        EXPECT_EQ(BlendForDay(t, 1).i, 1);
        // No column starts after day 182, so the last pair is kept and w = (365 - 1) / (182 - 1)
        // grows to about 2.01; the blend does not turn back towards column 1.
        const ColumnBlend late = BlendForDay(t, 365);
        EXPECT_EQ(late.i, 2);
        EXPECT_DOUBLE_EQ(late.w, 364.0 / 181.0); // above 1: extrapolation
    }
    {
        SCOPED_TRACE("flow-indexed: outflow column, volume per day column");
        RuleTable f;
        ResizeRuleTable(f, 3, 1);
        // Must be set before the slopes are computed, because it swaps the roles: x is now the
        // flow and y the volume, so the slope is (20 - 10) / (1e7 - 5e6) = 2e-6.
        f.flowIndex = true;
        f.x = {0, 0, 10, 20};
        f.y[1] = {0, 0, 5e6, 1e7};
        ComputeRuleSlopes(f);
        EXPECT_DOUBLE_EQ(f.slope[1][2], 2e-6);
        // 10 + 2e-6 * 2.5e6 = 15.
        EXPECT_DOUBLE_EQ(RuleTableOutflow(f, BlendForDay(f, 100), 7.5e6, true), 15.0);
    }
    {
        SCOPED_TRACE("equal neighbours give slope 0, the last row too; one row has none");
        RuleTable e;
        ResizeRuleTable(e, 3, 1);
        // Rows 2 and 3 share one volume, so rise over run would divide by zero; the slope is
        // expected to be 0 instead.
        e.x = {0, 0, 5e6, 5e6};
        e.y[1] = {0, 1, 2, 3};
        ComputeRuleSlopes(e);
        EXPECT_DOUBLE_EQ(e.slope[1][2], 0.0);
        EXPECT_DOUBLE_EQ(e.slope[1][3], 0.0);
        RuleTable one;
        ResizeRuleTable(one, 1, 1);
        one.x = {0, 5e6};
        one.y[1] = {0, 7};
        ComputeRuleSlopes(one);
        EXPECT_DOUBLE_EQ(one.slope[1][1], 0.0);
        EXPECT_DOUBLE_EQ(RuleTableOutflow(one, BlendForDay(one, 1), 4e6, true), 0.0);
    }
}

TEST(ReservoirConnection, ManningStricklerCases)
{
    // Channel 20 m wide, bottom 401.5 m, 800 m long, Strickler 30; reference values from
    // q = k (w d) (w d / (2 d + w))^(2/3) sqrt|S| evaluated in python.
    struct Case
    {
        const char* name;
        // Own level, target level and flow. A positive flow leaves this reservoir for the target.
        double h, wt, q;
    } cases[] = {
        {"both above, this one higher", 403, 402, 37.98625346327795},
        {"both above, target higher (negative)", 402, 403, -37.98625346327795},
        {"target at or below the bottom", 403, 401, 46.52346911253065},
        {"this one below, target above", 401, 403, -46.52346911253065},
        {"both below the bottom", 401, 401.2, 0.0},
        {"equal levels", 402, 402, 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The depth is the higher level above the bottom, 403 - 401.5 = 1.5 m. The fall is the
        // level difference, but ends at the bottom when the lower level lies beneath it: 1 / 800
        // in the first case, 1.5 / 800 in the third.
        EXPECT_NEAR(ConnectionFlow(c.h, c.wt, 401.5, 800, 20, 30), c.q, 1e-10);
    }
}

TEST(ReservoirLakeTable, InterpolationBothWays)
{
    // Both lists fall from the top of the lake; swapping the first two arguments inverts the
    // lookup.
    const std::vector<double> level = {410, 405, 402, 400};
    const std::vector<double> volume = {9e6, 4e6, 1e6, 0};
    EXPECT_DOUBLE_EQ(InterpolateFalling(volume, level, 2.5e6), 403.5);
    EXPECT_DOUBLE_EQ(InterpolateFalling(volume, level, 0.0), 400.0);
    EXPECT_DOUBLE_EQ(InterpolateFalling(volume, level, 9e6), 410.0);
    // The top segment rises 5 m over 5e6 m3, so 5e6 m3 above the table adds another 5 m.
    EXPECT_DOUBLE_EQ(InterpolateFalling(volume, level, 1.4e7), 415.0); // top segment extended
    EXPECT_DOUBLE_EQ(InterpolateFalling(level, volume, 403.5), 2.5e6);
    EXPECT_DOUBLE_EQ(InterpolateFalling(level, volume, 399.0), -5e5); // bottom segment extended
    // Equal entries take the lower one.
    const std::vector<double> flat = {9e6, 4e6, 4e6, 0};
    // 4e6 m3 stands at both 405 and 402 m; the upper level is returned and the segment of zero
    // width is never divided by.
    EXPECT_DOUBLE_EQ(InterpolateFalling(flat, level, 4e6), 405.0);
    // A single entry has no segment, so its value holds for every argument.
    EXPECT_DOUBLE_EQ(InterpolateFalling(std::vector<double>{5.0}, std::vector<double>{7.0}, 3.0),
                     7.0);
}

TEST(ReservoirRuleText, LeadingNumbersStopAtAComment)
{
    EXPECT_EQ(LeadingNumbers("3 1 182   rows, start days"), (std::vector<double>{3, 1, 182}));
    EXPECT_EQ(LeadingNumbers("\t5e6 2 4\r"), (std::vector<double>{5e6, 2, 4}));
    // A word counts when it is a number as a whole; "12abc" ends the list before the 4 is reached.
    EXPECT_EQ(LeadingNumbers("12abc 4"), std::vector<double>{});
    EXPECT_EQ(LeadingNumbers("  "), std::vector<double>{});
    // A second argument of 0 means no decay, factor 1; with 1 and 1, a step of 1440 minutes halves
    // the amount.
    EXPECT_DOUBLE_EQ(RoutingDecayPerStep(60, 0, 5), 1.0);
    EXPECT_NEAR(RoutingDecayPerStep(1440, 1, 1), 0.5, 1e-9);
}
