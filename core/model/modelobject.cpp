/*
 * Holds the services that model objects share: the netCDF helpers, the run's end time and step
 * shift, the process partition, and short forwards to the control-file scanner, the grid reader
 * and the running statistic. The constructor copies the texts and flags but keeps the cell counts
 * and strip lists as pointers, so their owner must keep them alive while the object is in use.
 * SetEndTime and DateIndex weigh dates in the same way, which makes their results comparable.
 * DeleteModule may run before the destructor, as both release the netCDF helpers through
 * ReleaseNetcdf.
 */
#include "core/model/modelobject.h"

#include "core/errors.h"
#include "core/gridio/netcdf_reader.h"
#include "core/gridio/netcdf_writer.h"
#include "core/log/diaglog.h"
#include "core/model/controlfile.h"
#include "core/process/transport.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <ctime>

namespace
{
// Lets SendStrips and ReceiveStrips return a reference even when no list was given, so callers can
// loop without a null test.
const std::vector<ExchangeStrip> kNoStrips;
} // namespace

modelobject::modelobject() = default;

modelobject::modelobject(DiagnosticsLog* log, const std::string& controlFileName, bool textOutput,
                         bool doubleOutput, bool netcdfOutput, const std::string& inputDirectory,
                         const std::string& outputDirectory, const std::int64_t* cellCounts,
                         const std::vector<ExchangeStrip>* sendStrips,
                         const std::vector<ExchangeStrip>* receiveStrips, int /*subclassSetting*/,
                         void* /*subclassPointer*/)
    : memory_handling(log)
{
    // The lengths are checked before the netCDF helpers are created: C++ does not run the
    // destructor of an object whose constructor throws, so nothing would delete them.
    CheckLength(controlFileName, kMaxPathLength, "control-file name");
    CheckLength(inputDirectory, kMaxPathLength, "input directory");
    CheckLength(outputDirectory, kMaxPathLength, "output directory");
    lineBuffer_.reserve(kMaxLineLength + 1);
    writeAsciiGrids_ = textOutput;
    writeDoubleGrids_ = doubleOutput;
    writeNetcdfGrids_ = netcdfOutput;
    inputDirectory_ = inputDirectory;
    outputDirectory_ = outputDirectory;
    cellCounts_ = cellCounts;
    sendStrips_ = sendStrips;
    receiveStrips_ = receiveStrips;
    processNumber_ = transport::Rank();
    processCount_ = transport::Size();
    controlFileName_ = controlFileName;
    // Both helpers are owned through raw pointers, which ReleaseNetcdf deletes.
    netcdfWriter_ = new NetcdfWriter(log_);
    netcdfReaderCache_ = new NetcdfReaderCache(log_);
}

modelobject::~modelobject()
{
    ReleaseNetcdf();
}

// Reached from DeleteModule and again from the destructor. Setting the pointers to null makes the
// second call harmless, since deleting null does nothing.
void modelobject::ReleaseNetcdf()
{
    // Deleting the reader cache closes the netCDF files it holds open.
    delete netcdfWriter_;
    delete netcdfReaderCache_;
    netcdfWriter_ = nullptr;
    netcdfReaderCache_ = nullptr;
}

void modelobject::CheckLength(const std::string& text, std::size_t limit,
                              const std::string& what) const
{
    // A text of exactly limit characters passes. The message quotes only the first 100 characters,
    // which keeps the log entry short.
    if (text.size() > limit)
        Fatal(errc::NameTooLong, what + " longer than " + std::to_string(limit) +
                                     " characters: " + text.substr(0, 100) + "...");
}

void modelobject::DeleteModule()
{
    // The entry quotes name_, so it has to be written before the name is cleared below.
    if (log_)
        *log_ << "DEBUG: deleting module " << name_ << kEndEntry;
    name_ = std::string();
    controlFileName_ = std::string();
    lineBuffer_ = std::string();
    // From here on the object has no netCDF writer or reader cache, so netCDF input and output
    // must be finished before this call.
    ReleaseNetcdf();
}

void modelobject::SetFinalOutput(int flag)
{
    finalOutput_ = flag;
}

void modelobject::SetReportInterval(int hours)
{
    reportInterval_ = hours;
}

int modelobject::GetReportInterval()
{
    return reportInterval_;
}

double modelobject::GetTimeStepHours()
{
    // This is the shift stored by SetShiftMinutes, in hours: 90 minutes give 1.5.
    return min_to_int_end_hours_;
}

void modelobject::SetShiftMinutes(double minutes)
{
    // The shift is kept in minutes and in hours; both have to be set together or the two would
    // disagree.
    min_to_int_end_ = minutes;
    min_to_int_end_hours_ = minutes / 60.0;
}

void modelobject::SetEndTime(std::int64_t year, std::int64_t month, std::int64_t day,
                             std::int64_t hour, std::int64_t minute)
{
    end_.year = year;
    end_.month = month;
    end_.day = day;
    end_.hour = hour;
    end_.minute = minute;
    // The sum must stay the same as in DateIndex, because OutputMomentsAt compares a step's
    // DateIndex with the end index it is given.
    endIndex_ = year * kDateWeights[0] + month * kDateWeights[1] + day * kDateWeights[2] +
                hour * kDateWeights[3] + minute * kDateWeights[4];
}

// Meant for comparing dates, not for measuring time. As each month counts 31 days, 30 April 23:59
// and 1 May 00:00 lie 1441 apart, not 1, but the order of dates is kept.
std::int64_t modelobject::DateIndex(const ModelDate& date)
{
    return date.year * kDateWeights[0] + date.month * kDateWeights[1] + date.day * kDateWeights[2] +
           date.hour * kDateWeights[3] + date.minute * kDateWeights[4];
}

double modelobject::InterpolateLinear(double x1, double y1, double x2, double y2, double x)
{
    // Equal x values would divide by zero below, so y1 is returned whatever y2 is.
    if (x2 == x1)
        return y1;
    // Each y is weighted by the distance of x from the other point: from (0, 10) to (4, 20), x = 1
    // gives 0.75 * 10 + 0.25 * 20 = 12.5. An x outside the two points is extrapolated, not
    // clamped.
    return (x2 - x) / (x2 - x1) * y1 + (x - x1) / (x2 - x1) * y2;
}

void modelobject::SetSourceGeometry(Grid grid, double xOrigin, double yOrigin, double cellSize)
{
    gridReader_.SetSourceGeometry(grid, xOrigin, yOrigin, cellSize);
}

const std::vector<ExchangeStrip>& modelobject::SendStrips() const
{
    return sendStrips_ ? *sendStrips_ : kNoStrips;
}

const std::vector<ExchangeStrip>& modelobject::ReceiveStrips() const
{
    return receiveStrips_ ? *receiveStrips_ : kNoStrips;
}

// The result is a snapshot: a Partition taken before SetStrips does not see the new lists. The
// strip pointers are handed on as stored, so they can be null here, unlike the results of
// SendStrips and ReceiveStrips.
Partition modelobject::GetPartition() const
{
    Partition p;
    p.domain = domain_;
    p.processNumber = processNumber_;
    p.processCount = processCount_;
    p.rowExtents = rowExtents_;
    p.ownerGrid = ownerGrid_;
    p.stripListGrid = stripListGrid_;
    p.cellCounts = cellCounts_;
    p.sendStrips = sendStrips_;
    p.receiveStrips = receiveStrips_;
    return p;
}

void modelobject::SetStrips(const std::vector<ExchangeStrip>* send,
                            const std::vector<ExchangeStrip>* receive)
{
    // Only the pointers are replaced; the earlier lists are not freed, and the new ones must
    // outlive their use here.
    sendStrips_ = send;
    receiveStrips_ = receive;
}

// --- failure reports --------------------------------------------------------------------------

void modelobject::ReportControlFileError(const std::string& a, const std::string& b)
{
    // The same text as the control-file scanner's.
    Fatal(errc::ControlFileEntry, ControlFileScanner::NotFoundText(a, b));
}

void modelobject::ReportWriteError(const std::string& name, int number)
{
    Fatal(errc::WriteFailed, "write error " + name + " ! (" + std::to_string(number) + ")");
}

void modelobject::ReportReadError(const std::string& name, int number)
{
    Fatal(errc::ReadFailed, "read error " + name + " ! (" + std::to_string(number) + ")");
}

// --- control-file scanning --------------------------------------------------------------------

bool modelobject::FindSection(const std::string& section, bool fatal)
{
    // The scanner lives for this call only, so a reading position that is to last until the next
    // call has to be in the stream.
    ControlFileScanner scanner(log_, name_, controlFile_);
    return scanner.FindSection(section, fatal);
}

int modelobject::ReadControlValue(std::FILE* stream, const char* format, ControlTarget target,
                                  const std::string& description, std::string& lineBuffer)
{
    ControlFileScanner scanner(log_, name_, stream);
    const int converted = scanner.ReadValue(format, target, description);
    // The line can be fetched only after the read and before the local scanner is gone, so it is
    // copied out whatever the number of converted values.
    lineBuffer = scanner.LastLine();
    return converted;
}

int modelobject::ReadControlValuePair(std::FILE* stream, const char* format, ControlTarget first,
                                      ControlTarget second, const std::string& description,
                                      std::string& lineBuffer)
{
    ControlFileScanner scanner(log_, name_, stream);
    const int converted = scanner.ReadValuePair(format, first, second, description);
    lineBuffer = scanner.LastLine();
    return converted;
}

// --- running statistic ------------------------------------------------------------------------

void modelobject::ResetStatistics(double threshold)
{
    statistic_.Reset(threshold);
}

void modelobject::AddToStatistics(double value, double weight)
{
    statistic_.Add(value, weight);
}

void modelobject::GetStatistics(double& count, double& minimum, double& maximum, double& sum,
                                double& mean, double& deviation)
{
    // One summary is taken and then split up, so all six results describe the same state of the
    // statistic.
    const RunningStatistic::Summary s = statistic_.Get();
    count = s.count;
    minimum = s.minimum;
    maximum = s.maximum;
    sum = s.sum;
    mean = s.mean;
    deviation = s.deviation;
}

// --- model log file ---------------------------------------------------------------------------

void modelobject::AppendModelLog(const std::string& message)
{
    // Only process 0 gets past this test, so processes do not write into each other's text and the
    // file name comes out as "modell_0.log".
    if (processNumber_ != 0)
        return;
    const std::string fileName = "modell_" + std::to_string(processNumber_) + ".log";
    // Append mode keeps earlier messages. A file that cannot be opened is passed over silently, so
    // a missing log does not stop the run.
    std::FILE* file = std::fopen(fileName.c_str(), "a");
    if (!file)
        return;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the local structure, where localtime would use a shared static one.
    localtime_r(&now, &local);
    char stamp[64];
    // The standard calendar text: "Wed Jun 30 21:49:08 1993", 24 characters.
    std::strftime(stamp, sizeof stamp, "%a %b %e %H:%M:%S %Y", &local);
    // Each message takes two lines, the time and then the text after ": ". The file is closed
    // after each one, so messages already written do not depend on how the run ends.
    std::fprintf(file, "%s\n: %s\n", stamp, message.c_str());
    std::fflush(file);
    std::fclose(file);
}
