// abflussmodellklasse: the routed-discharge statistic, the tracer-concentration statistics and
// the observed discharge (ObservedDischargeFile) with its window of 21 records around the
// current step.

#include "routing/channel/abfluss.h"

#include "config/tracer.h"
#include "core/calendar/calendar.h"
#include "core/errors.h"
#include "core/gridio/timeseriestable.h"
#include "core/log/diaglog.h"
#include "core/log/fileuse.h"
#include "routing/channel/routelem.h"

#include <cmath>
#include <string>

namespace
{
// The observed-discharge table is read in blocks of this many bytes.
constexpr std::int64_t kObservedBufferBytes = 1000000;
// Rows of the observed window; row kWindowCentre holds the current record.
constexpr int kWindowRows = 21;
constexpr int kWindowCentre = 10;
// The end count that marks a table without records for the run (or none at all).
constexpr int kEndCountClosed = 10;

// Decay over dtMinutes of a tracer of half-life halfTime days: exp(-dt / (1.442695041111 T)),
// dt in days (first-order decay; 1.442695041111 = 1 / ln 2). 0 without a positive half-life.
double Decay(double dtMinutes, double halfTime)
{
    if (!(halfTime > 0))
        return 0;
    return std::exp(-(dtMinutes / 60.0 / 24.0) / (halfTime * 1.442695041111));
}
} // namespace

int abflussmodellklasse::ReadRoutedMeasure()
{
    FindSection("[output_interval]", true);
    std::string skipped;
    ControlFileScanner::SkipRestOfLine(controlFile_, skipped);
    ControlFileScanner::SkipRestOfLine(controlFile_, skipped);
    int measure = 0;
    if (std::fscanf(controlFile_, "%d", &measure) != 1)
        measure = 0;
    ControlFileScanner::SkipRestOfLine(controlFile_, skipped);
    return measure;
}

void abflussmodellklasse::CreateRoutedStatistic()
{
    // The name as given: the statistic completes it with the output directory in place.
    const std::string given = statisticFile_;
    statZones_.assign(zones_.records, zones_.records + zones_.count + 1);
    std::uint32_t status = 0;
    const int listed = outputList_.empty() ? 0 : outputList_[0];
    routedStatistic_ = std::make_unique<routstatistic>(
        status, *log_, nullptr, 1, 1, statZones_.data(), abfrel_[0].data(), zones_.count,
        statisticCode_, 5, statisticFile_, outputDirectory_, listed,
        outputList_.empty() ? nullptr : outputList_.data(), timeStep_ < 60);
    routedMeasure_ = ReadRoutedMeasure();
    if (status != 0)
        throw static_cast<int>(status);
    const char* title = routedMeasure_ == 0   ? "routed discharge [mm per subbasin] "
                        : routedMeasure_ == 1 ? "routed discharge [ m3 per sec ] "
                                              : "routed discharge (unknown measure)";
    registryIndex_ = routedStatistic_->WriteHeader(title, Name(), *registry_, registryCapacity_);
    CreateChannelStatistic(given);
    // The water budget file is written by the first process at the model's end: claimed now.
    if (ProcessNumber() == 0)
        fileuse::ClaimOutputOrFail(log_, WaterBudgetFileName(),
                                   "the water budget file of " + Name(), &statZones_);
}

void abflussmodellklasse::CreateChannelStatistic(const std::string& routedFile)
{
    const std::size_t dot = routedFile.find_last_of('.');
    if (dot == std::string::npos)
        return;
    channelFile_ = routedFile.substr(0, dot) + "_channels" + routedFile.substr(dot);
    channelZones_.assign(zones_.records, zones_.records + zones_.count + 1);
    std::uint32_t status = 0;
    const int listed = outputList_.empty() ? 0 : outputList_[0];
    channelStatistic_ = std::make_unique<zonalstatistic>(
        status, *log_, nullptr, 1, 1, channelZones_.data(), zones_.count, statisticCode_, 99,
        channelFile_, outputDirectory_, listed, outputList_.empty() ? nullptr : outputList_.data(),
        timeStep_ < 60);
    if (status != 0)
        throw static_cast<int>(status);
    channelStatisticOn_ = DecodeStatisticCode(statisticCode_).mode > 0;
    channelStatistic_->WriteHeader("water in the channels [mm per subbasin] ", Name(), *registry_,
                                   registryCapacity_);
}

void abflussmodellklasse::OpenObservedDischarge()
{
    observed_ = std::make_unique<TimeSeriesTable>();
    observed_->Open(observedFile_, 0, kObservedBufferBytes, log_);
    const int status = observed_->Status();
    if (status == TimeSeriesTable::kCannotOpen)
    {
        // Column descriptors ask for the comparison: a file that cannot be opened (a name
        // misspelt) then loses every score, which a WARNING says.
        if (log_)
            *log_ << (descriptorCount_ > 0 ? "WARNING: " : "INFO: ") << "error opening "
                  << observedFile_
                  << (descriptorCount_ > 0
                          ? " (the observed discharge of " + std::to_string(descriptorCount_) +
                                " column descriptors of " + Name() + ")"
                          : std::string())
                  << "\nRouting will be done without comparison to observed discharge data!"
                  << kEndEntry;
        observedEndCount_ = kEndCountClosed;
        observed_.reset();
        return;
    }
    if (status == TimeSeriesTable::kFormatError)
        Fatal(errc::ObservedDischargeFormat,
              "error analysing or reading " + observedFile_ + " at row " +
                  std::to_string(observed_->CurrentRecord()) +
                  " or before \n(e.g. due to wrong formatting or wrong number of columns or start "
                  "date not found)");
    CheckObservedRecords();
    if (log_)
        *log_ << "INFO: looking for starting date in " << observedFile_;
    observedColumns_ = static_cast<int>(observed_->ValueColumns());
    // A column beyond the file's would leave its sub-basin without observed discharge (every
    // score -9999) without a word.
    for (std::size_t r = 1; r < observedColumn_.size(); ++r)
        if (observedColumn_[r] > observedColumns_)
            Fatal(errc::ObservedDischargeFormat,
                  "the column descriptor of sub-basin " +
                      std::to_string(static_cast<long>(zones_.records[r].code)) + " in " + Name() +
                      " names column " + std::to_string(observedColumn_[r]) +
                      " of the observed discharge file " + observedFile_ + ", which holds " +
                      std::to_string(observedColumns_) + " value columns after its date");
    observedWindow_.assign(
        kWindowRows, std::vector<double>(static_cast<std::size_t>(observedColumns_) + 1, 0.0));
    FindObservedStart();
    FillObservedWindow();
}

namespace
{
// The value of a step without an observation (no record of its date): the model's nodata value,
// which the efficiencies and the replacement of routed discharge leave out.
constexpr double kMissingObservation = -9999;
} // namespace

std::int64_t abflussmodellklasse::ObservedRecordMinutes()
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    observed_->GetDate(year, month, day, hour, minute);
    observedDate_ = ModelDate{minute, hour, day, month, calendar::FullYear(year)};
    observedLine_ = observed_->CurrentLine();
    const std::int64_t m = calendar::MinutesSinceEpoch(observedDate_);
    const std::int64_t step = static_cast<std::int64_t>(timeStep_);
    const std::int64_t start = calendar::MinutesSinceEpoch(start_);
    const std::int64_t interval =
        observedLastRead_ >= 0 && m > observedLastRead_ ? m - observedLastRead_ : 0;
    observedLastRead_ = m;
    if (step > 0 && m >= start && (m - start) % step != 0)
        Fatal(errc::ObservedDischargeFormat,
              "the observed discharge file " + observedFile_ + ", line " +
                  std::to_string(observedLine_) + ", holds the record of " +
                  calendar::DateText(observedDate_, 4) +
                  ", which lies between the model's steps of " + std::to_string(step) +
                  " minutes from " + calendar::DateText(start_, 4) +
                  (interval > 0 && interval != step
                       ? " (it comes " + std::to_string(interval) +
                             " minutes after the record before it: the file holds records at "
                             "another interval than the model's time step of " +
                             std::to_string(step) + " minutes)"
                       : std::string(" (a shifted record, or records at another interval than the "
                                     "model's)")));
    return m;
}

bool abflussmodellklasse::AdvanceObservedRecord()
{
    const std::int64_t previous = observedRecord_;
    const std::int64_t previousLine = observedLine_;
    const ModelDate previousDate = observedDate_;
    if (!observed_->Next())
    {
        observedHave_ = false;
        return false;
    }
    const std::int64_t m = ObservedRecordMinutes();
    if (m <= previous)
        Fatal(errc::ObservedDischargeFormat,
              "the observed discharge file " + observedFile_ + ", line " +
                  std::to_string(observedLine_) + ", holds the record of " +
                  calendar::DateText(observedDate_, 4) + ", which does not follow the record of " +
                  calendar::DateText(previousDate, 4) + " (line " + std::to_string(previousLine) +
                  "): a repeated or earlier date (the records must follow the model's steps in "
                  "time order)");
    observedRecord_ = m;
    observedHave_ = true;
    return true;
}

void abflussmodellklasse::FindObservedStart()
{
    observedEndCount_ = 0;
    observedHave_ = false;
    observedLastRead_ = -1;
    observed_->SetRecord(-1);
    const std::int64_t start = calendar::MinutesSinceEpoch(start_);
    observedTarget_ = start;
    int lastDay = 0;
    while (true)
    {
        observed_->Next();
        if (observed_->Status() == TimeSeriesTable::kFormatError)
        {
            if (log_)
                *log_ << kEndEntry;
            Fatal(errc::ObservedDischargeFormat,
                  "error analysing or reading " + observedFile_ + " at row " +
                      std::to_string(observed_->CurrentRecord()) +
                      " or before \n(e.g. due to wrong formatting or wrong number of columns or "
                      "start date not found)");
        }
        if (observed_->Status() == TimeSeriesTable::kNoRecordLeft)
        {
            ++observedEndCount_;
            break;
        }
        // The first record at or after the model's start (a record before a gap at the start
        // counts as missing steps).
        const std::int64_t m = ObservedRecordMinutes();
        if (m >= start)
        {
            observedRecord_ = m;
            observedHave_ = true;
            break;
        }
        // One dot per month passed.
        if (observedDate_.day < lastDay && log_)
        {
            *log_ << ".";
            log_->Flush();
        }
        lastDay = static_cast<int>(observedDate_.day);
    }
    if (log_)
        *log_ << kEndEntry;
}

void abflussmodellklasse::TakeObservedRow(std::vector<double>& row)
{
    const std::int64_t target = observedTarget_;
    observedTarget_ += static_cast<std::int64_t>(timeStep_);
    if (observedHave_ && observedRecord_ == target)
    {
        for (int k = 1; k <= observedColumns_; ++k)
            row[static_cast<std::size_t>(k)] = observed_->GetValue(k - 1);
        AdvanceObservedRecord();
        return;
    }
    // No record of this step's date: a gap, or the end of the file.
    for (int k = 1; k <= observedColumns_; ++k)
        row[static_cast<std::size_t>(k)] = kMissingObservation;
    if (!observedHave_)
    {
        if (log_)
            *log_ << "INFO: end of discharge file reached!" << kEndEntry;
        ++observedEndCount_;
    }
}

void abflussmodellklasse::FillObservedWindow()
{
    for (int row = kWindowCentre; row < kWindowRows; ++row)
        TakeObservedRow(observedWindow_[static_cast<std::size_t>(row)]);
    for (int row = 0; row < kWindowCentre; ++row)
        observedWindow_[static_cast<std::size_t>(row)] = observedWindow_[kWindowCentre];
}

void abflussmodellklasse::CheckObservedRecords()
{
    // A second reader walks the records of the model's time (and the ten steps the window looks
    // ahead) once, so that a record out of order or off the steps ends the set-up, not the run
    // at its date. The run's reader is kept aside meanwhile.
    std::unique_ptr<TimeSeriesTable> run = std::move(observed_);
    observed_ = std::make_unique<TimeSeriesTable>();
    observed_->Open(observedFile_, 0, kObservedBufferBytes, nullptr);
    if (observed_->Status() != TimeSeriesTable::kCannotOpen &&
        observed_->Status() != TimeSeriesTable::kFormatError)
    {
        DiagnosticsLog* log = log_;
        log_ = nullptr; // the run's reader logs its search
        FindObservedStart();
        log_ = log;
        const std::int64_t last =
            calendar::MinutesSinceEpoch(end_) +
            (kWindowRows - kWindowCentre) * static_cast<std::int64_t>(timeStep_);
        while (observedHave_ && observedRecord_ <= last)
            AdvanceObservedRecord();
    }
    observed_ = std::move(run);
}

void abflussmodellklasse::InitTracerGrids(int& error, int tracerCount, TracerEntry* table,
                                          StatisticRegistry& registry, int capacity)
{
    error = 0;
    if (IsActive() <= 0)
        return;
    try
    {
        SetUpTracerStatistics(tracerCount, table, registry, capacity);
    }
    catch (int code)
    {
        error = code;
    }
    catch (...)
    {
        error = errc::ConstructionFailed;
    }
}

void abflussmodellklasse::SetUpTracerStatistics(int count, TracerEntry* table,
                                                StatisticRegistry& registry, int capacity)
{
    tracerCount_ = count;
    routingTracers_.clear();
    if (count <= 0 || !table)
        return;
    tracerTable_ = table;
    routingTracers_.resize(static_cast<std::size_t>(count) + 1);
    const std::string module = Name().substr(0, 5);
    for (int i = 1; i <= count; ++i)
    {
        const TracerEntry& entry = table[i];
        RoutingTracer& t = routingTracers_[static_cast<std::size_t>(i)];
        // The decay of the routing's own step and sub-interval; the tracer table is shared by
        // every sub-model and keeps what they wrote.
        if (entry.radioactive == 1)
        {
            t.decayPerStep = Decay(timeStep_, entry.halfTime);
            t.decayPerSubInterval = Decay(timeStep_ / subIntervals_, entry.halfTime);
        }
        t.zones.assign(static_cast<std::size_t>(zones_.count) + 1, ZoneRecord{0, 0, 0, 0, 0});
        for (int z = 0; z <= zones_.count; ++z)
        {
            ZoneRecord& r = t.zones[static_cast<std::size_t>(z)];
            r.code = zones_.records[z].code;
            r.areaShare = zones_.records[z].areaShare;
            r.secondWeightSum = zones_.records[z].secondWeightSum;
        }
        t.fileName = entry.path + entry.shortName.substr(0, 3) + module + "." + entry.statExt;
        CheckLength(t.fileName, kMaxPathLength, "tracer statistics file name");
        std::uint32_t status = 0;
        const int listed = outputList_.empty() ? 0 : outputList_[0];
        t.statistic = std::make_unique<zonalstatistic>(
            status, *log_, nullptr, 1, 1, t.zones.data(), zones_.count, entry.statCode, 99,
            t.fileName, outputDirectory_, listed,
            outputList_.empty() ? nullptr : outputList_.data(), timeStep_ < 60);
        if (status != 0)
            throw static_cast<int>(status);
        t.statistic->WriteHeader("tracer concentration for tracer " + std::to_string(i) + " (" +
                                     entry.shortName + ") ",
                                 Name(), registry, capacity);
        // The budget file is written by the first process at the model's end: claimed now.
        if (ProcessNumber() == 0)
            fileuse::ClaimOutputOrFail(log_, TracerBudgetFileName(i),
                                       "the budget file of tracer " + std::to_string(i) + " (" +
                                           entry.shortName + ") of " + Name(),
                                       &t);
    }
}

std::string abflussmodellklasse::TracerBudgetFileName(int t) const
{
    const TracerEntry& entry = tracerTable_[t];
    return SP_class::CompletePath(outputDirectory_,
                                  entry.shortName.substr(0, 3) + "rbudget." + entry.statExt);
}

// Per tracer "<tra>rbudget.<ext>" in the output folder: per routing element (the TG code of its
// outlet) the run sums of the tracer handed on by the soil model as the outlet's own runoff,
// received by its channels, leaving its outlet and abstracted or irrigated there, and the tracer
// its channels and reservoirs hold at the run's end, all water x concentration in m3 x
// concentration with 17 significant digits (a budget of the channel routing closes with them).
void abflussmodellklasse::WriteTracerBudgets()
{
    for (int t = 1; t <= tracerCount_ && tracerTable_; ++t)
    {
        const TracerEntry& entry = tracerTable_[t];
        const std::string name = TracerBudgetFileName(t);
        std::FILE* f = std::fopen(name.c_str(), "wt");
        if (!f)
        {
            if (log_)
                *log_ << "WARNING: the tracer budget file " << name << " cannot be written"
                      << kEndEntry;
            continue;
        }
        std::fprintf(f,
                     "TG\town_runoff\tchannels_in\toutflow\ttaken\tin_channels\t"
                     "in_reservoirs\tdecayed (m3 x concentration of tracer %d, %s)\n",
                     t, entry.shortName.c_str());
        for (std::size_t e = 1; e < elements_.size(); ++e)
        {
            const routingclass& r = *elements_[e];
            const routingclass::TracerBudget& b = r.TracerSums(t);
            std::fprintf(f, "%d\t%.17g\t%.17g\t%.17g\t%.17g\t%.17g\t%.17g\t%.17g\n", r.TgCode(),
                         b.ownRunoff, b.channelIn, b.outflow, b.taken, r.ChannelTracerM3(t),
                         r.ReservoirTracerM3(t), b.decayed);
        }
        if (std::fclose(f) != 0 && log_)
            *log_ << "WARNING: the tracer budget file " << name << " cannot be written"
                  << kEndEntry;
    }
}

// "h2orbudget.sta" in the output folder: the water's columns of the tracers' budget files, in m3
// since the run's start (nothing decays), so that a budget of each sub-basin closes without the
// rounding of the statistics.
std::string abflussmodellklasse::WaterBudgetFileName() const
{
    return SP_class::CompletePath(outputDirectory_, "h2orbudget.sta");
}

void abflussmodellklasse::WriteWaterBudget()
{
    const std::string name = WaterBudgetFileName();
    std::FILE* f = std::fopen(name.c_str(), "wt");
    if (!f)
    {
        if (log_)
            *log_ << "WARNING: the water budget file " << name << " cannot be written" << kEndEntry;
        return;
    }
    std::fprintf(f, "TG\town_runoff\tchannels_in\toutflow\ttaken\tin_channels\t"
                    "in_reservoirs (m3 of water)\n");
    for (std::size_t e = 1; e < elements_.size(); ++e)
    {
        const routingclass& r = *elements_[e];
        const routingclass::TracerBudget& b = r.TracerSums(0);
        std::fprintf(f, "%d\t%.17g\t%.17g\t%.17g\t%.17g\t%.17g\t%.17g\n", r.TgCode(), b.ownRunoff,
                     b.channelIn, b.outflow, b.taken, r.ChannelWaterM3(), r.ReservoirWaterM3());
    }
    if (std::fclose(f) != 0 && log_)
        *log_ << "WARNING: the water budget file " << name << " cannot be written" << kEndEntry;
}

void abflussmodellklasse::ReleaseTracerGrids()
{
    if (IsActive() <= 0)
        return;
    if (ProcessNumber() == 0)
    {
        WriteWaterBudget();
        WriteTracerBudgets();
    }
    for (std::size_t t = 1; t < routingTracers_.size(); ++t)
    {
        RoutingTracer& r = routingTracers_[t];
        if (r.statistic)
            r.statistic->Finish();
        r.statistic.reset();
        r.fileName.clear();
        r.zones.clear();
    }
    routingTracers_.clear();
}
