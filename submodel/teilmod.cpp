/*
 * Gives the sub-models their shared start-up, clock, sun geometry and output helpers. The
 * constructor copies the driver's settings and then reads the switch and the time step from the
 * sub-model's section; the control file stays open at the next line only while the switch is above
 * 0, so that a derived constructor can read on. During the run WriteTimeStamp stores the date that
 * DaylightFraction later turns into day and night shares, so the date has to be set first. Further
 * helpers mix tracer concentrations, build zone statistics and let all processes agree on output
 * names before writing.
 */
#include "submodel/teilmod.h"

#include "core/calendar/calendar.h"
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/log/fileuse.h"
#include "core/model/controlfile.h"
#include "core/process/transport.h"
#include "submodel/teilmod_sun.h"
#include "tables/value_ranges.h"

#include <cstdio>
#include <iomanip>
#include <omp.h>
#include <sstream>

namespace
{
// Longest text of a progress line, in characters.
constexpr std::size_t kMaxStampText = 199;

// Stream formatting keeps messages short: 1440.0 becomes "1440" and 0.5 becomes "0.5", where
// std::to_string would add six decimals.
std::string Number(double value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

// The range table's entry of a section's value line ("line 1"), null where it has none.
const ValueRange* EntryOf(const std::string& section, const std::string& where)
{
    // The section is compared with its brackets, as the caller passes the header text "[name]".
    // The first matching entry wins.
    for (const ValueRange& e : ValueRanges())
        if (section == e.section && where == e.where)
            return &e;
    return nullptr;
}
} // namespace

teilmodellklasse::teilmodellklasse(DiagnosticsLog* log, const SubmodelSettings& s, int subSteps,
                                   bool mandatory)
    : modelobject(log, s.controlFileName, s.writeAsciiGrids, s.writeDoubleGrids, s.writeNetcdfGrids,
                  s.inputDirectory, s.outputDirectory, s.cellCounts, s.sendStrips, s.receiveStrips,
                  s.spinUp, nullptr)
{
    // Set before the early return below, so that a sub-model without zone tables still answers
    // GetSubSteps; its flowControl_ stays 0 and IsActive reports it as off.
    routingOnly_ = s.routingOnly;
    subSteps_ = subSteps;
    // Without zone tables the sub-model stays off and reads nothing.
    if (!s.zoneRank)
        return;

    reportInterval_ = s.reportInterval;
    SetShiftMinutes(s.minToIntEnd);
    outputList_.reserve(s.outputCodes.size() + 1);
    // Count first, then the codes: output codes 3 and 7 give {2, 3, 7}. CreateZoneStatistic relies
    // on this layout when it passes element 0 as the count.
    outputList_.push_back(static_cast<int>(s.outputCodes.size()));
    outputList_.insert(outputList_.end(), s.outputCodes.begin(), s.outputCodes.end());
    pool_ = s.pool;
    // A pool that is handed in must already hold the zone grid as entry 1. Without a pool,
    // zoneGrid_ and relCellArea_ are not set here.
    if (pool_)
        zoneGrid_ = (*pool_)[1].grid;
    zoneRank_ = s.zoneRank;
    zoneRecords_ = s.zoneRecords;
    rowExtents_ = s.rowExtents;
    zoneCount_ = s.zoneCount;
    maxZoneCode_ = s.maxZoneCode;
    domain_ = s.Domain();
    SetEndTime(s.end.year, s.end.month, s.end.day, s.end.hour, s.end.minute);
    timeShift_ = s.timeShift;
    landuseTable_ = s.landuseTable;
    soilTable_ = s.soilTable;
    multilayerTable_ = s.multilayerTable;
    latitude_ = s.latitude;
    longitude_ = s.longitude;
    referenceMeridian_ = s.referenceMeridian;

    if (pool_)
    {
        // An entry number of 0 or below counts as not found; relCellArea_ is then null and is
        // passed on as null to the statistics writer.
        const int entry = FindGrid("RelCellArea", false);
        relCellArea_ = entry > 0 ? (*pool_)[entry].grid : nullptr;
    }

    SetName(s.sectionName);
    if (log_)
        *log_ << "DEBUG: initializing module " << name_ << kEndEntry;
    // The read can throw after the file is open, and C++ does not run ~teilmodellklasse for an
    // object whose constructor did not finish, so the cleanup has to happen here.
    try
    {
        ReadSwitchAndTimeStep(s.sectionName, mandatory);
    }
    catch (...)
    {
        // The base destructor does not close the file; a failed constructor must not leak it.
        if (controlFile_)
        {
            std::fclose(controlFile_);
            controlFile_ = nullptr;
        }
        throw;
    }
}

teilmodellklasse::~teilmodellklasse()
{
    // A sub-model that closes the file itself must also set controlFile_ to null, or the file
    // would be closed a second time here.
    if (controlFile_)
        std::fclose(controlFile_);
    controlFile_ = nullptr;
    // The derived part is already gone at this point, so the virtual call runs this class's
    // ReleaseTracerGrids and not a sub-model's override.
    ReleaseTracerGrids();
}

// Leaves one of three states: the file open behind the time step (switch above 0), the file closed
// (switch 0 or below, or an optional section missing), or an exception. The time step is read and
// checked even when the switch is 0, so a switched-off section still needs a valid one.
void teilmodellklasse::ReadSwitchAndTimeStep(const std::string& section, bool mandatory)
{
    const std::string& fileName = controlFileName_;
    controlFile_ = std::fopen(fileName.c_str(), "r");
    if (!controlFile_)
        Fatal(errc::ControlFileOpen, "error opening " + fileName);

    const std::string header = "[" + section + "]";
    if (!FindSection(header, mandatory))
    {
        // An optional sub-model without section: the run goes on without it. This is no error,
        // so the entry must not be FATAL.
        if (log_)
            *log_ << "INFO: section " << header << " not found in " << fileName << ", module "
                  << name_ << " switched off" << kEndEntry;
        flowControl_ = 0;
        CloseControlFile();
        return;
    }

    // The switch and the time step in their ranges, where the table gives the section's (the
    // place: the file, the line, the section).
    auto check = [&](const char* where, double value)
    {
        // A section without an entry in the range table is not range-checked; the hard limits on
        // the time step further down apply regardless.
        const ValueRange* entry = EntryOf(header, where);
        if (!entry)
            return;
        // One byte back from the read position keeps the reported place on the line just read,
        // even if its newline has already been consumed. The guard turns a failed ftell (-1) into
        // position 0.
        const long after = std::ftell(controlFile_);
        const ControlFileScanner::Place p =
            ControlFileScanner::PlaceOf(controlFile_, after > 0 ? after - 1 : 0);
        CheckValue(log_, fileName + ", line " + std::to_string(p.line) + ", " + header, *entry,
                   value);
    };
    ReadControlValue(controlFile_, "%d", &flowControl_, "flow control parameter for " + section,
                     lineBuffer_);
    check("line 1", flowControl_);
    ReadControlValue(controlFile_, "%lf", &timeStep_, "time interval for " + section, lineBuffer_);
    check("line 2", timeStep_);
    // Written as a negation so that a NaN, which "%lf" can read, is refused as well; timeStep_ <=
    // 0 would let it through.
    if (!(timeStep_ > 0))
    {
        // A step of 0 or below would divide the day by zero or run backwards.
        const long after = std::ftell(controlFile_);
        const ControlFileScanner::Place p =
            ControlFileScanner::PlaceOf(controlFile_, after > 0 ? after - 1 : 0);
        Fatal(errc::TimeStepInvalid, "error in control file " + fileName + " in " + header +
                                         ", line " + std::to_string(p.line) + " \"" + p.text +
                                         "\": the time step " + Number(timeStep_) +
                                         " minutes is not above 0");
    }
    // Cuts off the fraction: 7.5 minutes gives 7 here, while timeStep_ keeps 7.5 for the
    // calculations.
    timeStepMinutes_ = static_cast<int>(timeStep_);
    // The shift in hours serves ProgressLineDue and DaylightFraction. A shift equal to the step
    // passes the check below: with both at 60 minutes, 1.0 is not above 1.00001, while a shift of
    // 61 minutes fails.
    min_to_int_end_hours_ = min_to_int_end_ / 60.0;

    // The tolerance is 0.00001 hours (0.0006 minutes).
    if (min_to_int_end_ / 60.0 > timeStep_ / 60.0 + 0.00001)
        Fatal(errc::TimeStepBelowShift,
              "\n-------- error --------\n\nthe time step " + Number(timeStep_) +
                  " minutes as given in the section for the module " + section +
                  " \nis shorter than the parameter min_to_int_end with " +
                  Number(min_to_int_end_) +
                  " minutes.\nmin_to_int_end (the fourth value of the section [program_output])"
                  " is the shift from the hour\nwritten in the meteorological data to the end of"
                  " the time step: 0 when the hour\nmarks the end of the step (\"1984 01 01 24\""
                  " for daily steps), the time step\nwhen it marks its start (\"1984 01 01 00\")."
                  " No module may have a shorter time step.\n\n-------- error --------");

    // Need not be whole: 60 minutes gives 24, 1440 gives 1 and 100 gives 14.4.
    stepsPerDay_ = 1440.0 / timeStep_;
    if (flowControl_ <= 0)
        CloseControlFile();
}

void teilmodellklasse::CloseControlFile()
{
    // The member is cleared before fclose because the stream is gone even when fclose fails. If
    // Fatal then throws inside the constructor, the handler there finds null and does not close it
    // again.
    std::FILE* file = controlFile_;
    controlFile_ = nullptr;
    if (file && std::fclose(file) != 0)
        Fatal(errc::ControlFileClose, "error closing " + controlFileName_);
}

int teilmodellklasse::IsActive()
{
    return flowControl_ > 0 ? flowControl_ : 0;
}

int teilmodellklasse::GetTimeStepMinutes()
{
    return timeStepMinutes_;
}

int teilmodellklasse::GetSubSteps()
{
    return subSteps_;
}

void teilmodellklasse::SetSubSteps(int subSteps)
{
    subSteps_ = subSteps;
}

void teilmodellklasse::ReportFloatingPointError(int i1, int i2, int i3, int i4, double a1,
                                                double a2, double a3, double a4, double a5)
{
    // One error gives one entry: the first call after it reports and moves 1 to 2, the next call
    // finds 2 and clears it to 0. The flag moves on even when there is no log.
    if (floatingPointError_ == 1)
    {
        if (log_)
            *log_ << "INFO: fpe in i1: " << i1 << ", i2: " << i2 << ", i3: " << i3 << ", i4: " << i4
                  << "\na1: " << a1 << " a2: " << a2 << " a3: " << a3 << " a4: " << a4
                  << " a5: " << a5 << " " << kEndEntry;
        floatingPointError_ = 2;
    }
    else
        floatingPointError_ = 0;
}

// Decides on the end of the step, meaning the data time plus the shift, and not on the time
// written in the data.
bool teilmodellklasse::ProgressLineDue(std::int64_t minute, std::int64_t hour) const
{
    const int r = reportInterval_;
    // A report interval of 0 or below means no progress lines (and no division by it).
    if (r <= 0)
        return false;
    if (r == 1)
        return true;
    const double shiftHours = min_to_int_end_hours_;
    if (timeStep_ > 0 && timeStep_ < 60)
    {
        // Below hourly steps the test runs in minutes. With an interval of 6 hours and a shift of
        // 30 minutes, 5:30 gives 300 + 60 = 360 and is due, while 6:00 gives 390 and is not. Hour
        // 0 is excluded, so midnight yields a line only when it is written as hour 24.
        const std::int64_t minutes =
            hour * 60 + static_cast<std::int64_t>(shiftHours * 60 + static_cast<double>(minute));
        return minutes % (static_cast<std::int64_t>(r) * 60) == 0 && hour != 0;
    }
    // For hourly and longer steps the minute plays no part and the shift is cut to whole hours.
    // Daily data stamped hour 0 with a shift of 24 hours and an interval of 24 gives 24 % 24 = 0,
    // so it is due.
    return (static_cast<std::int64_t>(shiftHours) + hour) % r == 0;
}

void teilmodellklasse::WriteTimeStamp(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                      std::int64_t month, std::int64_t year, const char* text,
                                      const char* extra)
{
    if (IsActive() <= 0)
        return;
    // The date is stored before the tests for a progress line, so it moves on even when no line is
    // due, no log exists or the call comes from a parallel region. An inactive sub-model keeps its
    // old date.
    current_.minute = minute;
    current_.hour = hour;
    current_.day = day;
    current_.month = month;
    current_.year = year;
    if (omp_in_parallel() || !log_ || !ProgressLineDue(minute, hour))
        return;
    const std::string label = std::string(text ? text : name_.c_str()).substr(0, kMaxStampText);
    const std::string more = std::string(extra ? extra : "").substr(0, kMaxStampText);
    DiagnosticsLog& log = *log_;
    const bool withMinute = timeStep_ > 0 && timeStep_ < 60;
    log << std::setw(20) << label << " "
        << calendar::DottedHourText({minute, hour, day, month, year}, withMinute) << " ";
    log << "(time of meteo data)" << more << kEndEntry;
}

// --- sun geometry: the free functions of teilmod_sun.h, with the domain's place and calendar --

double teilmodellklasse::SolarDeclination(int day, int month)
{
    return sun::SolarDeclination(day, month, monthDays_.data());
}

double teilmodellklasse::EquationOfTime(int day, int month)
{
    return sun::EquationOfTime(day, month, monthDays_.data());
}

double teilmodellklasse::SolarElevation(int day, int month, double latitude, double longitude,
                                        double hour)
{
    return sun::SolarElevation(SolarDeclination(day, month), EquationOfTime(day, month), latitude,
                               longitude, referenceMeridian_, hour);
}

double teilmodellklasse::SunPosition(int day, int month, double& azimuth, double& elevation,
                                     double latitude, double longitude, double hour)
{
    return sun::SunPosition(SolarDeclination(day, month), EquationOfTime(day, month), latitude,
                            longitude, referenceMeridian_, hour, azimuth, elevation);
}

double teilmodellklasse::IncidenceCosine(double a1, double t1, double a2, double t2)
{
    return sun::IncidenceCosine(a1, t1, a2, t2);
}

void teilmodellklasse::SunriseSunset(int day, int month, double& sunrise, double& sunset,
                                     double latitude, double longitude)
{
    sun::SunriseSunset(SolarDeclination(day, month), EquationOfTime(day, month), latitude,
                       longitude, referenceMeridian_, sunrise, sunset);
}

// Works from current_ and the domain's one latitude and longitude, not from a single cell, so the
// date must be set before the call.
void teilmodellklasse::DaylightFraction()
{
    const int day = static_cast<int>(current_.day);
    const int month = static_cast<int>(current_.month);
    double rise = 0;
    double set = 0;
    SunriseSunset(day, month, rise, set, latitude_, longitude_);
    const int polar = sun::PolarState(SolarDeclination(day, month), latitude_);
    // The time goes in as decimal hours, so 5:30 becomes 5.5. The stored sunrise_ and sunset_ come
    // from this result and not from rise and set above.
    const sun::Daylight d = sun::DaylightFraction(
        rise, set, polar, static_cast<double>(current_.hour) + current_.minute / 60.0,
        min_to_int_end_hours_, timeStep_);
    dayShare_ = d.dayShare;
    nightShare_ = d.nightShare;
    nightBeforeSunrise_ = d.nightBeforeSunrise;
    nightAfterSunset_ = d.nightAfterSunset;
    nightFlag_ = d.nightFlag;
    sunrise_ = d.sunrise;
    sunset_ = d.sunset;
}

// --- concentration helpers ----------------------------------------------------------------------

double teilmodellklasse::TracerMass(double c, double q)
{
    return c * q;
}

double teilmodellklasse::MixConcentrations(double c1, double c2, double q1, double q2)
{
    // Volume-weighted mean: concentrations 10 and 4 in volumes 2 and 1 give (20 + 4) / 3 = 8. The
    // test also covers volumes of opposite sign that cancel, not just two empty ones.
    return q1 + q2 == 0 ? 0.0 : (c1 * q1 + c2 * q2) / (q1 + q2);
}

double teilmodellklasse::EnrichConcentration(double c, double q, double e)
{
    // The tracer mass stays while the volume shrinks: concentration 5 in volume 10 after losing 2
    // gives 50 / 8 = 6.25.
    return q == e ? 0.0 : c * q / (q - e);
}

// Looks ahead to the next character that is not blank and fails if it opens a section or the file
// has ended. Call it directly before reading the entry, as it moves past blank lines.
void teilmodellklasse::RequireSectionLine(int code, const std::string& who, const std::string& what)
{
    std::FILE* f = controlFile_;
    if (!f)
        return;
    int c = std::getc(f);
    while (c == ' ' || c == '\t' || c == '\n' || c == '\r')
        c = std::getc(f);
    if (c != EOF && c != '[')
    {
        // Puts the entry's first character back, so the following read sees the whole value; the
        // skipped white space stays consumed.
        std::ungetc(c, f);
        return;
    }
    std::string next = "the end of the file";
    if (c == '[')
    {
        // The "[" has already been read, so the rest of the line holds only the name onwards; the
        // bracket is put back in the message.
        std::string line;
        ControlFileScanner::SkipRestOfLine(f, line);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        next = "the next section \"[" + line + "\"";
    }
    Fatal(code, "error in control file " + controlFileName_ + ": the section [" + name_ +
                    "] ends before \"" + what + "\" (" + next + " follows); " + who +
                    " needs more lines in [" + name_ + "]");
}

bool teilmodellklasse::SwitchedOnOutsideRoutingOnly()
{
    // After a false result the file is closed and controlFile_ is null, so the calling constructor
    // must not read on. Clearing the pointer also keeps the destructor from closing the file
    // again.
    if (routingOnly_ && flowControl_ > 0)
    {
        flowControl_ = 0;
        if (controlFile_)
            std::fclose(controlFile_);
        controlFile_ = nullptr;
    }
    return flowControl_ > 0;
}

std::unique_ptr<zonalstatistic>
teilmodellklasse::CreateZoneStatistic(std::vector<ZoneRecord>& zones, int code,
                                      std::string& fileName, const std::string& quantity,
                                      StatisticRegistry& registry, int precision)
{
    // The writer takes the log by reference, so a missing log has to be caught before it is
    // dereferenced below.
    if (!log_)
        Fail(log_, errc::StatisticFileOpen, "the statistics of " + name_ + " need a log");
    std::uint32_t status = 0;
    auto statistic = std::make_unique<zonalstatistic>(
        status, *log_, relCellArea_, domain_.nrows, domain_.ncols, zones.data(), zoneCount_, code,
        precision, fileName, outputDirectory_, outputList_.empty() ? 0 : outputList_[0],
        outputList_.empty() ? nullptr : outputList_.data(), timeStep_ < 60);
    // The failure leaves as a plain int, so a handler for std::exception does not catch it. The
    // unique_ptr frees the writer on the way out, and no header is written.
    if (status != 0)
        throw static_cast<int>(status);
    statistic->WriteHeader(quantity, name_, registry, kStatisticRegistryCapacity);
    return statistic;
}

// Collective: every process has to make this call with the same output, because the reduction
// below waits for all of them.
void teilmodellklasse::ClaimOutputOnEveryProcess(const std::string& name, const std::string& who,
                                                 const void* writer)
{
    const std::string clash = fileuse::ClaimOutput(name, who, writer);
    // A clash with a name that has a registered input reader counts as writing over an input; any
    // other clash is two outputs sharing one file.
    int code = clash.empty()                        ? 0
               : fileuse::InputReader(name).empty() ? errc::OutputSameFile
                                                    : errc::OutputOverInput;
    // The largest code of all processes becomes everyone's code, so a clash seen by one process
    // stops them all together. A process without a clash of its own has no text to show and points
    // to the first process instead.
    code = transport::MaxReduceBroadcast(code);
    if (code != 0)
        Fatal(code, clash.empty() ? "an output would be written over an input or another output "
                                    "(see the first process)"
                                  : clash);
}
