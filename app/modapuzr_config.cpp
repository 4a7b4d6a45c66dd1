/*
 * Passes the driver's requests on to the configuration object, which is held by reference and must
 * outlive this one. No results are kept here, so whatever state the calls build up lives in that
 * object. In a coupled step, CouplingWait exchanges the external grids once the semaphore file has
 * come, and CouplingInform later either accumulates the statistics or writes them before it
 * informs the other model.
 */
#include "app/modapuzr_config.h"

#include "config/defltuzr.h"
#include "core/errors.h"

void ConfigurationServices::CreateGridStatistics()
{
    config_.CreateGridStatistics();
}
SpinUpSettings ConfigurationServices::ReadSpinUp()
{
    SpinUpSettings s;
    // A local pointer to a non-const list, because the member of SpinUpSettings points to const.
    // It starts as null, so hruList stays null if the call sets no list.
    std::vector<HruRecord>* list = nullptr;
    config_.ReadSpinUp(s.spinUp, s.doTemperaturePreSpinUp, s.repeatCnt, list);
    s.hruList = list;
    return s;
}
int ConfigurationServices::ReadSubsteps()
{
    return config_.ReadSubsteps();
}
double ConfigurationServices::GetMaxElevation()
{
    return config_.GetMaxElevation();
}
void ConfigurationServices::UpdateVariableGrids(const ModelDate& d, int stepMinutes)
{
    config_.UpdateVariableGrids(d.minute, d.hour, d.day, d.month, d.year, stepMinutes);
}
void ConfigurationServices::UpdateLanduseParameterGrids(const ModelDate& d, int stepMinutes)
{
    config_.UpdateLanduseParameterGrids(d.minute, d.hour, d.day, d.month, d.year, stepMinutes);
}
void ConfigurationServices::OutputStandardGrids(const ModelDate& d)
{
    config_.OutputStandardGrids(d.minute, d.hour, d.day, d.month, d.year);
}
void ConfigurationServices::OutputVariableGrids(const ModelDate& d)
{
    config_.OutputVariableGrids(d.minute, d.hour, d.day, d.month, d.year);
}
void ConfigurationServices::ResetGridStatistics()
{
    config_.ResetGridStatistics();
}
void ConfigurationServices::AddGridStatistics()
{
    config_.AddGridStatistics();
}
void ConfigurationServices::ReduceGridStatistics(const ModelDate& d)
{
    config_.ReduceGridStatistics(d.minute, d.hour, d.day, d.month, d.year);
}
void ConfigurationServices::WriteGridStatistics()
{
    config_.WriteGridStatistics();
}
void ConfigurationServices::BindExternalGrids(StatisticRegistry& registry, int capacity)
{
    config_.BindExternalGrids(&registry, capacity);
}
bool ConfigurationServices::IsCoupled()
{
    return config_.IsCoupled();
}
// CouplingUnitChanged knows I, H, D, M and Y; with another letter CouplingWait returns at once and
// CouplingInform writes only at the end of the run.
char ConfigurationServices::GetGridCouplingMode()
{
    return config_.GetGridCouplingMode();
}
std::string ConfigurationServices::GetSemaphoreFile()
{
    return config_.GetSemaphoreFile();
}
int ConfigurationServices::GetWaitInterval()
{
    return static_cast<int>(config_.GetWaitInterval());
}
std::string ConfigurationServices::GetInformSemaphoreFile()
{
    return config_.GetInformSemaphoreFile();
}
std::string ConfigurationServices::GetInformSemaphoreContent()
{
    return config_.GetInformSemaphoreContent();
}
void ConfigurationServices::ExchangeExternalGrids(const ModelDate& d)
{
    // The year comes first here, the reverse of the minute-first calls above, and no minute is
    // passed.
    config_.ExchangeExternalGrids(static_cast<int>(d.year), static_cast<int>(d.month),
                                  static_cast<int>(d.day), static_cast<int>(d.hour));
}
bool ConfigurationServices::HasGWTableExtern()
{
    return config_.HasGWTableExtern();
}
int ConfigurationServices::GetExternalTimestep()
{
    return config_.GetExternalTimestep();
}
void ConfigurationServices::AccumulateExternalStats()
{
    config_.AccumulateExternalStats();
}
void ConfigurationServices::WriteExternalStats(const ModelDate& d, bool hourChanged,
                                               bool dayChanged, bool monthChanged, bool yearChanged)
{
    // The date is that of the step just computed, while the flags look ahead: after a last wait at
    // hour 23 of day 4, a next record at hour 0 of day 5 sets hourChanged and dayChanged, yet d
    // still says day 4.
    config_.WriteExternalStats(static_cast<int>(d.hour), static_cast<int>(d.day),
                               static_cast<int>(d.month), static_cast<int>(d.year), hourChanged,
                               dayChanged, monthChanged, yearChanged);
}
