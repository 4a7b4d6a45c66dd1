// abflussmodellklasse: routing-only mode. The channel routing runs alone on the total-runoff
// statistic that the soil model wrote in an earlier run; every step routes one record of it and
// takes that record's date.
//
// Sequence: the first step routes the start record; after each step IsRoutingModeFinished reads
// the next record ahead (so that an input ending before the end date ends the run after its last
// record, never routing a record twice) and ReadRoutingModeRow makes it the current one.

#include "routing/channel/abfluss.h"

#include "core/calendar/calendar.h"
#include "core/errors.h"
#include "core/gridio/timeseriestable.h"
#include "core/log/diaglog.h"
#include "core/log/textutil.h"
#include "core/process/transport.h"

#include <cstdio>

namespace
{
// The input is read in blocks of this many bytes.
constexpr std::int64_t kInputBufferBytes = 1000000;
// Lines of "[unsatzon_model]" before the one that names the total-runoff statistic.
constexpr int kLinesBeforeQgStatistic = 20;
const char* const kSeparateRoutingText =
    "\nseparate routing with -mode:routing can only be done with valid input data as result of a "
    "former model run (total runoff for each subbasin)!";

bool SameDate(const ModelDate& a, const ModelDate& b)
{
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute;
}
} // namespace

void abflussmodellklasse::FailRoutingMode(int code, const std::string& message)
{
    if (log_)
        *log_ << "ERROR: " << message << kEndEntry;
    throw code;
}

ModelDate abflussmodellklasse::RoutingModeRecordDate() const
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    routingMode_->GetDate(year, month, day, hour, minute);
    return ModelDate{minute, hour, day, month, calendar::FullYear(year)};
}

void abflussmodellklasse::InitRoutingMode()
{
    const auto tracers = static_cast<std::size_t>(tracerCount_) + 1;
    routingModeRunoff_.assign(tracers,
                              std::vector<double>(static_cast<std::size_t>(zones_.count) + 1, 0.0));
    routingModeRunoffView_.assign(tracers, nullptr);
    for (std::size_t t = 0; t < tracers; ++t)
        routingModeRunoffView_[t] = routingModeRunoff_[t].data();
    runoff_ = routingModeRunoffView_.data();
    routingModeAhead_ = 0;

    ReadRoutingModeFileName();
    routingMode_ = std::make_unique<TimeSeriesTable>();
    routingMode_->Open(routingModeFile_, 0, kInputBufferBytes, log_);
    const int status = routingMode_->Status();
    if (status == TimeSeriesTable::kCannotOpen || status == TimeSeriesTable::kFormatError)
        FailRoutingMode(errc::RoutingModeInput,
                        "error opening " + routingModeFile_ + kSeparateRoutingText);
    if (log_)
        *log_ << "INFO: looking for starting date in " << routingModeFile_;
    if (routingMode_->ValueColumns() != zones_.count + 1)
    {
        if (log_)
            *log_ << kEndEntry;
        FailRoutingMode(errc::RoutingModeColumns,
                        "error: number of expected columns in " + routingModeFile_ +
                            " doesn't match the number of subbasins defined in the control file!");
    }
    FindRoutingModeStart();
    CopyRoutingModeRecord();
}

// The 21st line of "[unsatzon_model]" ("%s%d", the code is not used), completed with the default
// output directory, where the earlier run wrote it.
void abflussmodellklasse::ReadRoutingModeFileName()
{
    controlFile_ = std::fopen(controlFileName_.c_str(), "r");
    if (!controlFile_)
        Fatal(errc::ControlFileOpen,
              "error opening " + controlFileName_ + " (in initialize routingmode)");
    try
    {
        FindSection("[unsatzon_model]", true);
        std::string skipped;
        for (int i = 0; i < kLinesBeforeQgStatistic; ++i)
            ControlFileScanner::SkipRestOfLine(controlFile_, skipped);
        int unused = 0;
        ReadControlValuePair(controlFile_, "%s%d", &routingModeFile_, &unused,
                             "name of the Qgstatfiles in ", lineBuffer_);
    }
    catch (...)
    {
        std::fclose(controlFile_);
        controlFile_ = nullptr;
        throw;
    }
    const int closed = std::fclose(controlFile_);
    controlFile_ = nullptr;
    if (!MakeAbsolutePath(outputDirectory_, routingModeFile_))
        Fatal(errc::NameTooLong, "name of the Qgstatfiles in " + Name() + ": " + routingModeFile_ +
                                     " with its directory is longer than " +
                                     std::to_string(kMaxCompletedPathLength) + " characters");
    if (closed != 0)
        Fatal(errc::ControlFileClose, "control file \"" + controlFileName_ +
                                          "\" cannot be closed (in initialize routingmode)");
}

// Steps through the records up to the start date; one dot per month passed closes the open
// INFO entry's line. Ends at the table's end (end count 1) or on a format error (code 1400).
void abflussmodellklasse::FindRoutingModeStart()
{
    routingModeEndCount_ = 0;
    routingMode_->SetRecord(-1);
    ModelDate reached;
    std::int64_t lastDay = 0;
    while (!SameDate(reached, start_))
    {
        routingMode_->Next();
        if (routingMode_->Status() == TimeSeriesTable::kFormatError)
        {
            if (log_)
                *log_ << kEndEntry;
            FailRoutingMode(errc::RoutingModeInput,
                            "error opening " + routingModeFile_ + kSeparateRoutingText);
        }
        if (routingMode_->Status() == TimeSeriesTable::kNoRecordLeft)
        {
            ++routingModeEndCount_;
            break;
        }
        reached = RoutingModeRecordDate();
        if (reached.day < lastDay && log_)
        {
            *log_ << ".";
            log_->Flush();
        }
        lastDay = reached.day;
    }
    if (log_)
        *log_ << kEndEntry;
    if (!SameDate(reached, start_))
        FailRoutingMode(errc::RoutingModeStartDate,
                        "error looking for start date " + calendar::DateText(start_, 4) +
                            " (run into error at actual position: " +
                            calendar::DateText(reached, 2) + ") in " + routingModeFile_);
    routingModeDate_ = reached;
}

// Value column k-1 is the runoff of zone index k (mm per step); the last column, the total, is
// not read.
void abflussmodellklasse::CopyRoutingModeRecord()
{
    double* water = routingModeRunoffView_[0];
    for (int k = 1; k <= zones_.count; ++k)
        water[k] = routingMode_->GetValue(k - 1);
}

ModelDate abflussmodellklasse::GetRoutingModeDate()
{
    ModelDate date = IsActive() > 0 && routingMode_ ? routingModeDate_ : start_;
    transport::Broadcast(&date, sizeof date, 0);
    return date;
}

bool abflussmodellklasse::IsRoutingModeFinished()
{
    int finished = 1;
    if (IsActive() > 0 && routingMode_)
    {
        if (DateIndex(routingModeDate_) >= EndIndex())
            finished = 1;
        else
        {
            if (routingModeAhead_ == 0)
                routingModeAhead_ = routingMode_->Next() ? 1 : -1;
            if (routingMode_->Status() == TimeSeriesTable::kFormatError)
                FailRoutingMode(errc::RoutingModeInput,
                                "error opening " + routingModeFile_ + kSeparateRoutingText);
            finished = routingModeAhead_ < 0 ? 1 : 0;
            if (finished && log_)
                *log_ << "WARNING: " << routingModeFile_ << " ends with the record of "
                      << calendar::DateText(routingModeDate_, 4) << ", before the end date "
                      << calendar::DateText(EndDate(), 4) << " of the run; the run ends here"
                      << kEndEntry;
        }
    }
    transport::Broadcast(&finished, sizeof finished, 0);
    return finished != 0;
}

void abflussmodellklasse::ReadRoutingModeRow()
{
    if (IsActive() <= 0 || !routingMode_)
        return;
    if (routingModeAhead_ == 0)
        routingModeAhead_ = routingMode_->Next() ? 1 : -1;
    if (routingModeAhead_ > 0)
    {
        routingModeDate_ = RoutingModeRecordDate();
        CopyRoutingModeRecord();
        routingModeAhead_ = 0;
    }
}
