// Land-use parameters by date: day of the year, the monthly resistances of one-line rows, the
// fix points shifted by a cell's altitude, linear interpolation between fix points and across the
// turn of the year, the per-cell fix points of dynamic phenology, the vegetation period of the
// balance and the n-factor.
//
// Every query is const and works on its arguments and locals only: the entry is shared by the
// parallel cell loops of several sub-models. Shifted fix-point days are computed when needed
// (ShiftedDay) instead of being kept in a buffer, so a query allocates nothing.

#include "tables/landuse.h"

#include "core/calendar/calendar.h"
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "tables/landuse_text.h"

#include <array>
#include <cmath>
#include <sstream>
#include <string>

namespace
{
// Days of month m (0 = December, 1..12) with the February of the year.
int MonthLength(int m, int febDays)
{
    return m == 2 ? febDays : calendar::DaysInMonth(calendar::kCommonYear, m == 0 ? 12 : m);
}
// The straight line through (a, va) and (b, vb) at d; va when the two days are equal.
double Between(double a, double b, double va, double vb, double d)
{
    if (b == a)
        return va;
    return (b - d) / (b - a) * va + (d - a) / (b - a) * vb;
}
} // namespace

// --- days ------------------------------------------------------------------------------------

int LanduseEntry::DayOfYear(int day, int month, int year, int& febDays)
{
    febDays = calendar::DaysInMonth(year, 2);
    const int d = calendar::DayOfYear(year, month, day);
    if (d < 0 || d > 366)
        throw errc::LanduseDate;
    return d;
}

double LanduseEntry::MonthlyValue(const std::vector<double>& v, int day, int month, int febDays)
{
    if (month < 1 || month > 12)
        throw errc::LanduseMonth;
    // Each month's value holds on its 15th and changes linearly to the next month's value on the
    // next 15th; p is the day counted in month k. Before the 15th, p = day + length - 1, so the
    // last day of a month and the first of the next share one value.
    int k = month;
    int p = day;
    if (day <= 14)
    {
        k = month - 1;
        p = day + MonthLength(k, febDays) - 1;
    }
    const double length = MonthLength(k, febDays);
    return (length + 15 - p) / length * v[static_cast<std::size_t>(k)] +
           (p - 15) / length * v[static_cast<std::size_t>(k) + 1];
}

int LanduseEntry::CellStart(int layer, int row, int col) const
{
    if ((Method == 3 || Method == 4 || Method == 6) && Pheno_start)
        return static_cast<int>(Pheno_start[layer][row][col]);
    return -1;
}

const double* LanduseEntry::CellFixPoints(int layer, int row, int col) const
{
    if ((Method == 5 || Method == 6) && MultipleStartTimes)
        return MultipleStartTimes[layer][row][col];
    return nullptr;
}

int LanduseEntry::ShiftedDay(int i, int cellStart, double altitude) const
{
    const bool dynamic = (Method == 3 || Method == 4 || Method == 6) && DynamicFixPoint >= 1;
    if (dynamic && i == DynamicFixPoint)
        return cellStart;
    // The day of the fix point after the dynamic one counts days after the dynamic day.
    if (dynamic && i == DynamicFixPoint + 1)
        return cellStart + JulDays[static_cast<std::size_t>(i)];
    return JulDays[static_cast<std::size_t>(i)] +
           static_cast<int>(std::trunc((altitude - 400) * AltDep[static_cast<std::size_t>(i)]));
}

LanduseEntry::FixPointInterval LanduseEntry::CorrectFixPoint(DiagnosticsLog& log, int d,
                                                             int cellStart, double altitude) const
{
    // Fix point 0 is the last fix point of the year before, unshifted.
    int previous = JulDays[static_cast<std::size_t>(FixPointCount)] - 366;
    FixPointInterval interval{FixPointCount + 1, 0, 0};
    // One pass: every shifted day is checked, and the first one at or after d (or negative, a
    // dynamic day not yet known) ends the interval.
    for (int i = 1; i <= FixPointCount; ++i)
    {
        const int shifted = ShiftedDay(i, cellStart, altitude);
        if (shifted < -1 || shifted > 366)
            landuse_text::FailInLoop(
                log, errc::LanduseFixPointDay,
                "\n---ERROR--\naltitude correction resulted in a Julian day of " +
                    std::to_string(shifted) + " for fix point " + std::to_string(i) +
                    " (JD should be between 1 and 366)");
        if (interval.end > FixPointCount && (shifted >= d || shifted < 0))
            interval = {i, previous, shifted};
        previous = shifted;
    }
    if (interval.end > FixPointCount)
        interval.before = previous;
    return interval;
}

int LanduseEntry::CellInterval(const double* q, int d) const
{
    // No wrap to the next year: after the last fix point the last interval is extended.
    if (d < q[1] || FixPointCount <= 1 || q[1] <= 0)
        return 1;
    for (int e = 2; e <= FixPointCount; ++e)
        if (d < q[e] || q[e] <= 0)
            return e;
    return FixPointCount;
}

// --- values by day ---------------------------------------------------------------------------

double LanduseEntry::ValueByDay(DiagnosticsLog& log, const std::vector<double>& v, Held held, int d,
                                int layer, int row, int col, double altitude) const
{
    if (const double* q = CellFixPoints(layer, row, col))
    {
        const int e = CellInterval(q, d);
        const std::size_t ue = static_cast<std::size_t>(e);
        if (Method == 5 && e <= FixPointCount && ForcingThreshold[ue] > 0)
        {
            // The interval is crossed by accumulated forcing units, not by days.
            const double f = ForcingThreshold[ue];
            const double r = q[0];
            const double t = SumOfForcingUnits ? SumOfForcingUnits[layer][row][col] : r;
            return Between(r, f, v[ue - 1], v[ue], t);
        }
        // The cell's days already hold the altitude shift.
        return Between(q[e - 1], q[e], v[ue - 1], v[ue], d);
    }

    const int cellStart = CellStart(layer, row, col);
    FixPointInterval interval = CorrectFixPoint(log, d, cellStart, altitude);
    if (interval.end > FixPointCount)
    {
        // After the last fix point: the interval from fix point 0 (the last one of the year
        // before) to fix point 1, with the day counted from the next turn of the year.
        interval = {1, JulDays[static_cast<std::size_t>(FixPointCount)] - 366,
                    ShiftedDay(1, cellStart, altitude)};
        d -= 366;
    }
    const int e = interval.end;
    const std::size_t ue = static_cast<std::size_t>(e);
    const bool holds = Method == 3 || Method == 4 || (held == Held::Methods346 && Method == 6);
    // The value before the dynamic fix point holds until the dynamic day is reached.
    if (holds && e == DynamicFixPoint)
        return v[ue - 1];
    return Between(interval.before, interval.at, v[ue - 1], v[ue], d);
}

double LanduseEntry::ResistanceByDay(DiagnosticsLog& log, const std::vector<double>& v, Held held,
                                     int d, int febDays, int layer, int row, int col,
                                     double altitude) const
{
    if (Method != 1)
        return ValueByDay(log, v, held, d, layer, row, col, altitude);
    // The day of the year as day and month, then the monthly path.
    if (d > 365)
        d %= 365;
    int day = 1;
    int month = 1;
    if (d != 0)
    {
        int before = 0;
        month = 1;
        while (month <= 12 && before + MonthLength(month, febDays) < d)
            before += MonthLength(month++, febDays);
        day = d - before;
    }
    if (month < 1 || month > 12 || day < 1 || day > MonthLength(month, febDays))
        throw errc::LanduseDayOfMonth;
    return MonthlyValue(v, day, month, febDays);
}

// The parameter family: the date form turns the date into a day of the year (code 150) and calls
// the day form. The resistances of one-line rows take their monthly path straight from the date.
#define TALVO_LANDUSE_VALUE(Name, array, held)                                                     \
    double LanduseEntry::Get##Name##ByDay(DiagnosticsLog& log, int d, int layer, int row, int col, \
                                          double altitude) const                                   \
    {                                                                                              \
        return ValueByDay(log, array, held, d, layer, row, col, altitude);                         \
    }                                                                                              \
    double LanduseEntry::Get##Name(DiagnosticsLog& log, int day, int month, int year, int layer,   \
                                   double altitude, int row, int col) const                        \
    {                                                                                              \
        int febDays = 28;                                                                          \
        const int d = DayOfYear(day, month, year, febDays);                                        \
        return Get##Name##ByDay(log, d, layer, row, col, altitude);                                \
    }
#define TALVO_LANDUSE_RESISTANCE(Name, array, held)                                                \
    double LanduseEntry::Get##Name##ByDay(DiagnosticsLog& log, int d, int febDays, int layer,      \
                                          int row, int col, double altitude) const                 \
    {                                                                                              \
        return ResistanceByDay(log, array, held, d, febDays, layer, row, col, altitude);           \
    }                                                                                              \
    double LanduseEntry::Get##Name(DiagnosticsLog& log, int day, int month, int year, int layer,   \
                                   double altitude, int row, int col) const                        \
    {                                                                                              \
        int febDays = calendar::DaysInMonth(year, 2);                                              \
        if (Method == 1)                                                                           \
            return MonthlyValue(array, day, month, febDays);                                       \
        const int d = DayOfYear(day, month, year, febDays);                                        \
        return Get##Name##ByDay(log, d, febDays, layer, row, col, altitude);                       \
    }

TALVO_LANDUSE_RESISTANCE(Rsc, rsc, Held::Methods34)
TALVO_LANDUSE_RESISTANCE(RsInterception, rs_interception, Held::Methods346)
TALVO_LANDUSE_RESISTANCE(RsEvaporation, rs_evaporation, Held::Methods346)
TALVO_LANDUSE_VALUE(Z0, Z0, Held::Methods346)
TALVO_LANDUSE_VALUE(LAI, LAI, Held::Methods346)
TALVO_LANDUSE_VALUE(VCF, VCF, Held::Methods346)
TALVO_LANDUSE_VALUE(Albedo, Albedo, Held::Methods346)
TALVO_LANDUSE_VALUE(SRStemDiameter, SR_StemDiameter, Held::Methods346)
TALVO_LANDUSE_VALUE(SRResidCovrg, SR_ResidCovrg, Held::Methods346)
#undef TALVO_LANDUSE_VALUE
#undef TALVO_LANDUSE_RESISTANCE

double LanduseEntry::GetRootDepthByDay(DiagnosticsLog& log, int d, int layer, int row, int col,
                                       double altitude) const
{
    try
    {
        return ValueByDay(log, RootDepth, Held::Methods346, d, layer, row, col, altitude);
    }
    catch (int code)
    {
        if (code != errc::LanduseFixPointDay)
            throw;
        // Name the cell whose altitude shifts a fix point out of the year.
        std::ostringstream message;
        message << "Coordinates: i=" << row << ", j=" << col << "\nLayer=" << layer
                << "\nAltitude=" << altitude << "m\nJulday=" << d << "\nLanduse Code=" << Code
                << "\nTStart=" << DefaultPhenoStart;
        landuse_text::FailInLoop(log, code, message.str());
    }
}

double LanduseEntry::GetRootDepth(DiagnosticsLog& log, int day, int month, int year, int layer,
                                  double altitude, int row, int col) const
{
    int febDays = 28;
    const int d = DayOfYear(day, month, year, febDays);
    return GetRootDepthByDay(log, d, layer, row, col, altitude);
}

// --- vegetation period of the balance --------------------------------------------------------

double LanduseEntry::GetVegetationStartForBalanceByDay(DiagnosticsLog& log, int d, int layer,
                                                       int row, int col, double altitude) const
{
    const int start = StartVegetationPeriodForBalance;
    const int stop = StopVegetationPeriodForBalance;
    if (start == 0)
        return 0;
    if (const double* q = CellFixPoints(layer, row, col))
    {
        const int c = CellInterval(q, d) - 1;
        return c >= start && (c < stop || stop < start) && d >= q[c] ? d : -1;
    }
    FixPointInterval interval = CorrectFixPoint(log, d, CellStart(layer, row, col), altitude);
    if (interval.end > FixPointCount)
        return -1; // after the last fix point: no fix-point day
    const int e = interval.end;
    return e >= start && (e < stop || stop < start) && interval.at <= d && interval.at > 0 ? d : -1;
}

double LanduseEntry::GetVegetationEndForBalanceByDay(DiagnosticsLog& log, int d, int layer, int row,
                                                     int col, double altitude) const
{
    const int stop = StopVegetationPeriodForBalance;
    if (stop == 0)
        return 0;
    if (const double* q = CellFixPoints(layer, row, col))
    {
        if (d < q[1] || FixPointCount <= 1 || q[1] <= 0)
            return -1;
        int c = 1;
        while (c < FixPointCount - 1 && q[c + 1] > 0 && q[c + 1] <= d)
            ++c;
        return c == stop && d == q[stop] ? d : -1;
    }
    const FixPointInterval interval = CorrectFixPoint(log, d, CellStart(layer, row, col), altitude);
    if (interval.end > FixPointCount)
        return -1;
    return interval.end == stop && d == interval.at ? d : -1;
}

double LanduseEntry::GetVegetationStartForBalance(DiagnosticsLog& log, int day, int month, int year,
                                                  int layer, double altitude, int row,
                                                  int col) const
{
    int febDays = 28;
    const int d = DayOfYear(day, month, year, febDays);
    return GetVegetationStartForBalanceByDay(log, d, layer, row, col, altitude);
}

double LanduseEntry::GetVegetationEndForBalance(DiagnosticsLog& log, int day, int month, int year,
                                                int layer, double altitude, int row, int col) const
{
    int febDays = 28;
    const int d = DayOfYear(day, month, year, febDays);
    return GetVegetationEndForBalanceByDay(log, d, layer, row, col, altitude);
}

// --- n-factor --------------------------------------------------------------------------------

double LanduseEntry::GetNFactorByDay(DiagnosticsLog& /*log*/, int d) const
{
    // On the unshifted fix-point days, without cell start; no value is held.
    int e = FixPointCount + 1;
    for (int i = 1; i <= FixPointCount; ++i)
        if (JulDays[static_cast<std::size_t>(i)] >= d || JulDays[static_cast<std::size_t>(i)] < 0)
        {
            e = i;
            break;
        }
    if (e > FixPointCount)
    {
        e = 1;
        d -= 366;
    }
    const std::size_t ue = static_cast<std::size_t>(e);
    return Between(JulDays[ue - 1], JulDays[ue], nFactor[ue - 1], nFactor[ue], d);
}

double LanduseEntry::GetNFactor(DiagnosticsLog& log, int day, int month, int year) const
{
    int febDays = 28;
    const int d = DayOfYear(day, month, year, febDays);
    return GetNFactorByDay(log, d);
}
