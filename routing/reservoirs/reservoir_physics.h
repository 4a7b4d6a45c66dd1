#pragma once
// Reservoir arithmetic of the channel routing as free functions on plain numbers: the calendar of
// the operating rules (day of year without leap day, week day of a step), the seasonal blend of
// the rule's day columns, the rule's outflow per sub-step, the flow of a hydraulic connection
// between two reservoirs (Manning-Strickler) and the interpolation of a level-volume table.
//
// Units: volumes in m3, flows in m3/s, levels in m a.s.l., lengths in m, time in s unless named.

#include <cstdint>
#include <string>
#include <vector>

// --- calendar ------------------------------------------------------------------------------------

// Day of the year 1..365 with February always 28 days (the rules know no leap day).
int DayOfYearNoLeap(int month, int day);

// Week day 1 (Monday) .. 7 (Sunday) of the step's rule time: the date less one time step's whole
// hours, plus the minute when the step is sub-hourly. Calendar arithmetic only (no time zone, no
// daylight saving): 1 January 00:00 at dt 24 h gives 31 December's week day.
int RuleWeekDay(int year, int month, int day, int hour, int minute, double dtMinutes);

// Whether a rule column applies: weekDays -1 (not given) applies every day and hour; otherwise the
// decimal digits of weekDays must hold weekDay and hour must lie in the window start..stop (over
// midnight when stop < start). With weekDays given and no hours (-1, -1) the column never applies.
bool RuleColumnActive(std::int64_t weekDays, int startHour, int stopHour, int weekDay, int hour);

// --- operating-rule table ----------------------------------------------------------------------

// The table of an operating rule (a reservoir's or an abstraction's): n rows of an index column x
// and v day columns (seasons) starting on day[i], with per column a cap and its activity window.
// Arrays are indexed from 1 like the control-file rows; entry 0 is not used.
struct RuleTable
{
    int n = 0;             // rows
    int v = 0;             // day columns (seasons)
    std::vector<double> x; // 1..n: first column (volume m3, or outflow with flow index)
    std::vector<std::vector<double>> y;     // 1..v of 1..n: day column values
    std::vector<std::vector<double>> slope; // 1..v of 1..n: slope to the next row, 0 at n
    std::vector<int> day;                   // 1..v: day of year the column starts
    std::vector<std::int64_t> weekDays;     // 1..v, -1 when not given
    std::vector<int> startHour, stopHour;   // 1..v, -1 when not given
    std::vector<double> targetCap;          // 1..v, m3/s; -1 when not given
    bool flowIndex = false;                 // "TableIndex" holds "Flow"
};

// Sizes the table for n rows and v columns with the defaults of a column (-1 everywhere).
void ResizeRuleTable(RuleTable& t, int n, int v);
// Slopes of every column: (y[k+1]-y[k]) / (x[k+1]-x[k]), or the inverse with the flow index; a
// zero denominator and the last row give 0.
void ComputeRuleSlopes(RuleTable& t);

// Column i and weight w of day of year d: i = 1, w = 1 on or before the first start day or with one
// column; otherwise the first column 2..v starting on or after d (v when none) and
// w = (d - day[i-1]) / (day[i] - day[i-1]), above 1 past the last column (extrapolation).
struct ColumnBlend
{
    int i = 1;
    double w = 1;
};
ColumnBlend BlendForDay(const RuleTable& t, int d);
// w * a[i][k] + (1 - w) * a[i-1][k] (a[1][k] when i is 1).
double Blended(const std::vector<std::vector<double>>& a, const ColumnBlend& b, int k);

// Outflow G (m3/s) of a reservoir's rule inside the table's range for the index value x (the
// volume, or its running average): a volume-indexed table interpolates the largest row k < n with
// x[k] < x; a flow-indexed table the largest row whose blended volume lies below x. 0 below the
// table, with fewer than two rows, or when the rule is not active.
double RuleTableOutflow(const RuleTable& t, const ColumnBlend& b, double x, bool active);

// --- hydraulic connection ----------------------------------------------------------------------

// Flow (m3/s) through a rectangular channel of width and length between a reservoir at level h and
// its target at level wt over a channel bottom (all m a.s.l.), Manning-Strickler with Strickler
// coefficient k (m^(1/3)/s): q = k a R^(2/3) sqrt|S|, a = width d, R = a / (2 d + width). Positive
// from this reservoir to the target, negative the other way; 0 when neither level is above the
// bottom.
double ConnectionFlow(double h, double wt, double bottom, double length, double width, double k);

// --- level-volume table -----------------------------------------------------------------------

// Linear interpolation in a table of m entries whose two columns both fall from entry 0 to m-1:
// the value of column `to` at x of column `from`. The end segments are extended; between two
// equal entries of `from` the lower entry's value is taken; fewer than two entries give to[0] (0
// when empty).
double InterpolateFalling(const std::vector<double>& from, const std::vector<double>& to, double x);

// --- tracers -----------------------------------------------------------------------------------

// The routing's decay factor of a tracer over dtMinutes: exp(-dt / (1.442695041111 T)) with dt in
// days and the half-life T in days for a radioactive tracer with T > 0; 0 for a radioactive one
// without positive half-life; 1 for every other tracer (first-order decay, 1.442695041111 = 1/ln 2).
double RoutingDecayPerStep(double dtMinutes, int radioactive, double halfTime);

// --- rule text -----------------------------------------------------------------------------------

// The numbers a rule line begins with, separated by blanks or tabs, up to the first item that is
// no number (the rest of the line is a comment). bad (when given) receives that item where it
// begins like a number but is none ("0,5", "50m3/s"): a number that is no whole word.
std::vector<double> LeadingNumbers(const std::string& line, std::string* bad = nullptr);
