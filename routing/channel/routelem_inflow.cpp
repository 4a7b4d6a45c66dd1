// routingclass: the inflows ("ZL") of an element: constant values, internal inflows fed by
// abstractions, and "extern" inflow files (InflowFile, a time-series table with one record per
// routing step: value column 0 the discharge in m3/s, columns 1..nt the tracer concentrations;
// values of -9998 and below count as 0).

#include "routing/channel/routelem.h"

#include "core/calendar/calendar.h"
#include "core/errors.h"
#include "core/gridio/timeseriestable.h"

#include <string>

namespace
{
// Inflow tables are read in blocks of this many bytes.
constexpr std::int64_t kInflowBufferBytes = 100000;
// Values at or below this mark a missing value.
constexpr double kMissingValue = -9998;

double ValueOrZero(double v)
{
    return v <= kMissingValue ? 0.0 : v;
}

// A year read with fewer digits completed.
int FullYear(int year)
{
    return static_cast<int>(calendar::FullYear(year));
}
} // namespace

void routingclass::SetInflowModus(int i, const InflowSetting& inflow)
{
    const auto k = static_cast<std::size_t>(i - ol_ - sumtrib_);
    inflows_[k] = inflow;
    if (inflow.mode != 4)
    {
        inflowValues_[0][k] = inflow.constant;
        return;
    }
    OpenInflowFile(static_cast<int>(k));
}

void routingclass::OpenInflowFile(int k)
{
    const InflowSetting& in = inflows_[static_cast<std::size_t>(k)];
    auto table = std::make_unique<TimeSeriesTable>();
    const int lines = table->Open(in.fileName, 0, kInflowBufferBytes, log_);
    if (table->Status() == TimeSeriesTable::kCannotOpen)
        Fatal(errc::InflowFileOpen,
              "error opening " + in.fileName + " for inflow " + std::to_string(k));
    // Records before the start row.
    long counter = lines;
    while (counter < in.startRow - 1)
    {
        const bool more = table->Next();
        ++counter;
        if (!more)
            Fatal(errc::InflowFileSearch,
                  "error searching in " + in.fileName + " for row " + std::to_string(in.startRow) +
                      "\nactual reached row: " + std::to_string(counter - 1));
    }
    // The record of the start date.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    table->MoveRecord(-1);
    const ModelDate& s = in.start;
    while (year != s.year || month != s.month || day != s.day || hour != s.hour ||
           minute != s.minute)
    {
        if (!table->Next())
            Fatal(errc::InflowFileSearch, "starting date " +
                                              calendar::DottedHourText(s, true, ", ") + " in " +
                                              in.fileName + " not found (search started at row " +
                                              std::to_string(in.startRow) + ")");
        table->GetDate(year, month, day, hour, minute);
        year = FullYear(year);
    }
    if (table->ValueColumns() < in.column + tracerCount_ - 4)
        Fatal(errc::InflowFileSearch,
              "there is not the required number of columns in " + in.fileName + " for reading ZL[" +
                  std::to_string(k) + "] and the follwoing " + std::to_string(tracerCount_) +
                  " tracer values starting from column " + std::to_string(in.column));
    // The start record's values; a missing value is no water.
    for (int t = 0; t <= tracerCount_; ++t)
        inflowValues_[static_cast<std::size_t>(t)][static_cast<std::size_t>(k)] =
            ValueOrZero(table->GetValue(t));
    inflowTables_[static_cast<std::size_t>(k)] = std::move(table);
}

void routingclass::ReadInflowStep(double** working, const ModelDate& date)
{
    for (int k = 1; k <= zl_; ++k)
    {
        const auto ks = static_cast<std::size_t>(k);
        const InflowSetting& in = inflows_[ks];
        if (in.mode != 4)
            continue;
        TimeSeriesTable& table = *inflowTables_[ks];
        // A format error in the file ends it as well (the table's ERROR entry names the line).
        if (table.Status() == TimeSeriesTable::kNoRecordLeft ||
            table.Status() == TimeSeriesTable::kFormatError)
            Fatal(errc::InflowFileEnd, "error reading from " + in.fileName +
                                           " (or from its buffer) for inflow " +
                                           std::to_string(in.number) + "\nreached end of file!");
        int year = 0, month = 0, day = 0, hour = 0, minute = 0;
        table.GetDate(year, month, day, hour, minute);
        year = FullYear(year);
        if (year != date.year || month != date.month || day != date.day || hour != date.hour ||
            minute != date.minute)
            Fatal(errc::InflowFileDate,
                  "error comparing dates in " + in.fileName + ":\n     read: " +
                      calendar::RecordDateText({minute, hour, day, month, year}) +
                      ",\nshould be: " + calendar::RecordDateText(date) + ".\n");
        const int x = zoneCount_ + in.number;
        const RoutingChannel& c = channels_[static_cast<std::size_t>(ol_ + sumtrib_ + k)];
        for (int t = 0; t <= tracerCount_; ++t)
            inflowValues_[static_cast<std::size_t>(t)][ks] = ValueOrZero(table.GetValue(t));
        working[0][x] = M3sToMm(inflowValues_[0][ks], c.params.area, dtMinutes_);
        for (int t = 1; t <= tracerCount_; ++t)
            working[t][x] = inflowValues_[static_cast<std::size_t>(t)][ks];
        table.Next();
    }
}

double routingclass::InflowValue(int k, int t) const
{
    return inflowValues_[static_cast<std::size_t>(t)][static_cast<std::size_t>(k)];
}
