#include "meteo/meteoint.h"

#include "core/errors.h"
#include "core/log/diaglog.h"

namespace
{
[[noreturn]] void NotBuilt(DiagnosticsLog* log, const char* what)
{
    Fail(log, errc::MeteoMethodNotBuilt,
         std::string("meteorological input: ") + what + " not built yet");
}
} // namespace

meteointerpol::meteointerpol(int& status, DiagnosticsLog* log, const SubmodelSettings& settings,
                             const std::string&, int, int, const ModelDate&)
    : modelobject(log, settings.controlFileName, settings.writeAsciiGrids,
                  settings.writeDoubleGrids, settings.writeNetcdfGrids, settings.inputDirectory,
                  settings.outputDirectory, settings.cellCounts, settings.sendStrips,
                  settings.receiveStrips, settings.spinUp, settings.hruList)
{
    status = errc::MeteoMethodNotBuilt;
    NotBuilt(log, "construction");
}

meteointerpol::~meteointerpol() = default;

void meteointerpol::SetValueWarning(int on)
{
    valueWarning_ = on;
}
void meteointerpol::SetTimeStepHours(double hours)
{
    min_to_int_end_hours_ = hours;
}
void meteointerpol::GetCurrentDate(std::int64_t& minute, std::int64_t& hour, std::int64_t& day,
                                   std::int64_t& month, std::int64_t& year)
{
    minute = current_.minute;
    hour = current_.hour;
    day = current_.day;
    month = current_.month;
    year = current_.year;
}
int meteointerpol::RunStep(std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t)
{
    NotBuilt(log_, "RunStep");
}
void meteointerpol::AdvanceRecord()
{
    NotBuilt(log_, "AdvanceRecord");
}
int meteointerpol::IsAtEnd()
{
    return atEnd_ ? 1 : 0;
}
void meteointerpol::SetEndToCurrentRecord()
{
    NotBuilt(log_, "SetEndToCurrentRecord");
}
void meteointerpol::FlushOutput() {}
void meteointerpol::RewindInput()
{
    NotBuilt(log_, "RewindInput");
}
void meteointerpol::ReadStationBlock(int)
{
    NotBuilt(log_, "ReadStationBlock");
}
void meteointerpol::AdvanceStationFile(int)
{
    NotBuilt(log_, "AdvanceStationFile");
}
void meteointerpol::ReadInterpolatorSection()
{
    NotBuilt(log_, "ReadInterpolatorSection");
}
void meteointerpol::AnalyzeStationFile(int)
{
    NotBuilt(log_, "AnalyzeStationFile");
}
void meteointerpol::FindStartRecord(int)
{
    NotBuilt(log_, "FindStartRecord");
}
void meteointerpol::WriteStepOutput()
{
    NotBuilt(log_, "WriteStepOutput");
}
void meteointerpol::DeleteModule()
{
    modelobject::DeleteModule();
}
void meteointerpol::Construct(const SubmodelSettings&, const std::string&, int, const ModelDate&) {}
void meteointerpol::RegisterResultGrid() {}
void meteointerpol::ReadScenarioGrid() {}
void meteointerpol::OpenStationFiles() {}
void meteointerpol::CompareStationFiles() {}
void meteointerpol::FormatBanner() {}
void meteointerpol::CreateStatistics() {}
void meteointerpol::ReadMethodParameters(std::FILE*) {}
void meteointerpol::ReadScenarios(std::FILE*) {}
void meteointerpol::CheckFileDates() {}
