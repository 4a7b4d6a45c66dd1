#include "core/model/modelobject.h"

#include "core/errors.h"
#include "core/gridio/netcdf_reader.h"
#include "core/gridio/netcdf_writer.h"
#include "core/log/diaglog.h"
#include "core/process/transport.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <ctime>

namespace
{
// Longest token written to the log after a value that does not convert.
constexpr int kMaxReportedToken = 999;

const std::vector<ExchangeStrip> kNoStrips;

bool IsSpace(int c)
{
    return c != EOF && std::isspace(static_cast<unsigned char>(c));
}
} // namespace

modelobject::modelobject() = default;

modelobject::modelobject(DiagnosticsLog* log, const std::string& controlFileName, bool textOutput,
                         bool doubleOutput, bool netcdfOutput, const std::string& inputDirectory,
                         const std::string& outputDirectory, const std::int64_t* cellCounts,
                         const std::vector<ExchangeStrip>* sendStrips,
                         const std::vector<ExchangeStrip>* receiveStrips, int subclassSetting,
                         void* subclassPointer)
    : memory_handling(log)
{
    CheckLength(controlFileName, kMaxPathLength, "control-file name");
    CheckLength(inputDirectory, kMaxPathLength, "input directory");
    CheckLength(outputDirectory, kMaxPathLength, "output directory");
    lineBuffer_.reserve(kMaxLineLength + 1);
    textBuffer_.reserve(kMaxLineLength + 1);
    writeAsciiGrids_ = textOutput;
    writeDoubleGrids_ = doubleOutput;
    writeNetcdfGrids_ = netcdfOutput;
    inputDirectory_ = inputDirectory;
    outputDirectory_ = outputDirectory;
    cellCounts_ = cellCounts;
    sendStrips_ = sendStrips;
    receiveStrips_ = receiveStrips;
    subclassSetting_ = subclassSetting;
    subclassPointer_ = subclassPointer;
    processNumber_ = transport::Rank();
    processCount_ = transport::Size();
    controlFileName_ = controlFileName;
    netcdfWriter_ = new NetcdfWriter(log_);
    netcdfReaderCache_ = new NetcdfReaderCache(log_);
}

modelobject::~modelobject()
{
    ReleaseNetcdf();
}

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
    if (text.size() > limit)
        Fatal(errc::NameTooLong, what + " longer than " + std::to_string(limit) +
                                     " characters: " + text.substr(0, 100) + "...");
}

void modelobject::DeleteModule()
{
    if (log_)
        *log_ << "DEBUG: deleting module " << name_ << "[end-entry]";
    name_ = std::string();
    controlFileName_ = std::string();
    lineBuffer_ = std::string();
    textBuffer_ = std::string();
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
    return min_to_int_end_hours_;
}

void modelobject::SetShiftMinutes(double minutes)
{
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
    endIndex_ = year * kDateWeights[0] + month * kDateWeights[1] + day * kDateWeights[2] +
                hour * kDateWeights[3] + minute * kDateWeights[4];
}

std::int64_t modelobject::DateIndex(const ModelDate& date)
{
    return date.year * kDateWeights[0] + date.month * kDateWeights[1] + date.day * kDateWeights[2] +
           date.hour * kDateWeights[3] + date.minute * kDateWeights[4];
}

double modelobject::InterpolateLinear(double x1, double y1, double x2, double y2, double x)
{
    if (x2 == x1)
        return y1;
    return (x2 - x) / (x2 - x1) * y1 + (x - x1) / (x2 - x1) * y2;
}

void modelobject::SetSourceGeometry(Grid grid, double xOrigin, double yOrigin, double cellSize)
{
    sourceGrid_ = grid;
    sourceX_ = xOrigin;
    sourceY_ = yOrigin;
    sourceCellSize_ = cellSize;
}

const std::vector<ExchangeStrip>& modelobject::SendStrips() const
{
    return sendStrips_ ? *sendStrips_ : kNoStrips;
}

const std::vector<ExchangeStrip>& modelobject::ReceiveStrips() const
{
    return receiveStrips_ ? *receiveStrips_ : kNoStrips;
}

void modelobject::SetStrips(const std::vector<ExchangeStrip>* send,
                            const std::vector<ExchangeStrip>* receive)
{
    sendStrips_ = send;
    receiveStrips_ = receive;
}

// --- failure reports --------------------------------------------------------------------------

void modelobject::ReportControlFileError(const std::string& a, const std::string& b)
{
    // No blank before "not found!": callers that want one put it into b.
    Fatal(errc::ControlFileEntry, "error in control file, " + a + "; " + b + "not found!");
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
    std::FILE* stream = controlFile_;
    bool found = false;
    if (stream)
    {
        std::rewind(stream);
        std::string token;
        while (!found)
        {
            // One whitespace-delimited token (this skips blank lines) ...
            int c;
            do
                c = std::getc(stream);
            while (IsSpace(c));
            if (c == EOF)
                break;
            token.clear();
            bool tooLong = false;
            for (; c != EOF && !IsSpace(c); c = std::getc(stream))
            {
                if (token.size() < kMaxLineLength)
                    token.push_back(static_cast<char>(c));
                else
                    tooLong = true;
            }
            // ... then the rest of its line, whatever its length.
            while (c != EOF && c != '\n')
                c = std::getc(stream);
            found = !tooLong && token == section;
        }
        // A header on the last line of a file without a final line break is not found.
        if (std::feof(stream))
            found = false;
    }
    if (!found && fatal)
        ReportControlFileError(section, "(EOF)");
    return found;
}

void modelobject::SkipRestOfLine(std::FILE* stream, std::string& lineBuffer)
{
    lineBuffer.clear();
    int c;
    while ((c = std::getc(stream)) != EOF && c != '\n')
        if (lineBuffer.size() < kMaxLineLength)
            lineBuffer.push_back(static_cast<char>(c));
}

int modelobject::ScanItems(std::FILE* stream, const char* format, const ControlTarget* targets,
                           int targetCount, const std::string& description)
{
    const std::string fmt = format ? format : "";
    auto misfit = [&]()
    {
        Fatal(errc::ControlFileEntry,
              "scan format \"" + fmt + "\" does not fit its targets for " + description);
    };
    int converted = 0;
    int used = 0;
    std::size_t segmentStart = 0;
    std::size_t i = 0;
    // Each segment is the literal text before one conversion plus the conversion; it is scanned
    // with its own correctly typed target.
    while (i < fmt.size())
    {
        if (fmt[i] != '%')
        {
            ++i;
            continue;
        }
        if (i + 1 < fmt.size() && fmt[i + 1] == '%')
        {
            i += 2;
            continue;
        }
        std::size_t j = i + 1;
        const bool suppressed = j < fmt.size() && fmt[j] == '*';
        if (suppressed)
            ++j;
        std::size_t widthStart = j;
        while (j < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[j])))
            ++j;
        const std::string width = fmt.substr(widthStart, j - widthStart);
        const bool isLong = j < fmt.size() && fmt[j] == 'l';
        if (isLong)
            ++j;
        if (j >= fmt.size())
            misfit();
        const char conversion = fmt[j];
        if (std::strchr("difeEgGs", conversion) == nullptr)
            misfit();
        i = j + 1;
        if (suppressed)
            continue; // consumes input but no target: stays inside the current segment
        if (used >= targetCount)
            misfit();
        const ControlTarget& target = targets[used++];
        std::string segment = fmt.substr(segmentStart, i - segmentStart);
        segmentStart = i;

        int result = 0;
        if (conversion == 'd' || conversion == 'i')
        {
            if (!isLong && std::holds_alternative<int*>(target))
                result = std::fscanf(stream, segment.c_str(), std::get<int*>(target));
            else if (isLong && std::holds_alternative<long*>(target))
                result = std::fscanf(stream, segment.c_str(), std::get<long*>(target));
            else
                misfit();
        }
        else if (conversion == 's')
        {
            if (isLong || !std::holds_alternative<std::string*>(target))
                misfit();
            std::size_t limit = kMaxLineLength;
            if (!width.empty())
                limit = std::min<std::size_t>(limit, std::stoul(width));
            // The segment again, with the conversion bounded by the buffer.
            segment = segment.substr(0, segment.size() - 2 - width.size()) + "%" +
                      std::to_string(limit) + "s";
            std::vector<char> text(limit + 1, '\0');
            result = std::fscanf(stream, segment.c_str(), text.data());
            if (result == 1)
            {
                if (std::strlen(text.data()) == kMaxLineLength)
                {
                    const int next = std::getc(stream);
                    if (next != EOF)
                        std::ungetc(next, stream);
                    if (next != EOF && !IsSpace(next))
                        Fatal(errc::ControlFileEntry,
                              "error in control file, " + description + "; a value longer than " +
                                  std::to_string(kMaxLineLength) + " characters in " + name_);
                }
                *std::get<std::string*>(target) = text.data();
            }
        }
        else
        {
            if (!isLong && std::holds_alternative<float*>(target))
                result = std::fscanf(stream, segment.c_str(), std::get<float*>(target));
            else if (isLong && std::holds_alternative<double*>(target))
                result = std::fscanf(stream, segment.c_str(), std::get<double*>(target));
            else
                misfit();
        }
        if (result != 1)
            return converted;
        ++converted;
    }
    if (used != targetCount)
        misfit();
    if (segmentStart < fmt.size())
    {
        // Literal text after the last conversion is matched as the whole format would.
        int consumed = 0;
        (void)std::fscanf(stream, (fmt.substr(segmentStart) + "%n").c_str(), &consumed);
    }
    return converted;
}

int modelobject::ReadControlValue(std::FILE* stream, const char* format, ControlTarget target,
                                  const std::string& description, std::string& lineBuffer)
{
    int converted = stream ? ScanItems(stream, format, &target, 1, description) : 0;
    if (converted != 1)
    {
        char token[kMaxReportedToken + 1] = {};
        if (stream && std::fscanf(stream, "%999s", token) != 1)
            token[0] = '\0';
        if (log_)
        {
            *log_ << "--> In .\n  Next line in Talvo control file: "
                  << "[end-entry]";
            *log_ << std::string(token) << "[end-entry]";
        }
        ReportControlFileError(description, name_);
    }
    SkipRestOfLine(stream, lineBuffer);
    return converted;
}

int modelobject::ReadControlValuePair(std::FILE* stream, const char* format, ControlTarget first,
                                      ControlTarget second, const std::string& description,
                                      std::string& lineBuffer)
{
    const ControlTarget targets[2] = {first, second};
    int converted = stream ? ScanItems(stream, format, targets, 2, description) : 0;
    if (converted != 2)
        ReportControlFileError(description, name_);
    SkipRestOfLine(stream, lineBuffer);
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
    if (processNumber_ != 0)
        return;
    const std::string fileName = "modell_" + std::to_string(processNumber_) + ".log";
    std::FILE* file = std::fopen(fileName.c_str(), "a");
    if (!file)
        return;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[64];
    // The standard calendar text: "Wed Jun 30 21:49:08 1993", 24 characters.
    std::strftime(stamp, sizeof stamp, "%a %b %e %H:%M:%S %Y", &local);
    std::fprintf(file, "%s\n: %s\n", stamp, message.c_str());
    std::fflush(file);
    std::fclose(file);
}
