#include "app/modapuzr_config.h"

#include "config/defltuzr.h"
#include "core/errors.h"

void ConfigurationServices::Lacks(const char* operation) const
{
    Fail(log_, errc::StageNotBuilt,
         std::string("the configuration's ") + operation + " is not built in this version");
}

void ConfigurationServices::CreateGridStatistics()
{
    config_.CreateGridStatistics();
}
SpinUpSettings ConfigurationServices::ReadSpinUp()
{
    SpinUpSettings s;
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
char ConfigurationServices::GetGridCouplingMode()
{
    Lacks("GetGridCouplingMode");
}
std::string ConfigurationServices::GetSemaphoreFile()
{
    Lacks("GetSemaphoreFile");
}
int ConfigurationServices::GetWaitInterval()
{
    Lacks("GetWaitInterval");
}
std::string ConfigurationServices::GetInformSemaphoreFile()
{
    Lacks("GetInformSemaphoreFile");
}
std::string ConfigurationServices::GetInformSemaphoreContent()
{
    Lacks("GetInformSemaphoreContent");
}
void ConfigurationServices::ExchangeExternalGrids(const ModelDate&)
{
    Lacks("ExchangeExternalGrids");
}
bool ConfigurationServices::HasGWTableExtern()
{
    Lacks("HasGWTableExtern");
}
int ConfigurationServices::GetExternalTimestep()
{
    Lacks("GetExternalTimestep");
}
void ConfigurationServices::AccumulateExternalStats()
{
    Lacks("AccumulateExternalStats");
}
void ConfigurationServices::WriteExternalStats(const ModelDate&, bool, bool, bool, bool)
{
    Lacks("WriteExternalStats");
}
