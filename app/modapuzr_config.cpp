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
    Lacks("CreateGridStatistics");
}
SpinUpSettings ConfigurationServices::ReadSpinUp()
{
    Lacks("ReadSpinUp");
}
int ConfigurationServices::ReadSubsteps()
{
    return config_.ReadSubsteps();
}
double ConfigurationServices::GetMaxElevation()
{
    Lacks("GetMaxElevation");
}
void ConfigurationServices::UpdateVariableGrids(const ModelDate&, int)
{
    Lacks("UpdateVariableGrids");
}
void ConfigurationServices::UpdateLanduseParameterGrids(const ModelDate&, int)
{
    Lacks("UpdateLanduseParameterGrids");
}
void ConfigurationServices::OutputStandardGrids(const ModelDate&)
{
    Lacks("OutputStandardGrids");
}
void ConfigurationServices::OutputVariableGrids(const ModelDate&)
{
    Lacks("OutputVariableGrids");
}
void ConfigurationServices::ResetGridStatistics()
{
    Lacks("ResetGridStatistics");
}
void ConfigurationServices::AddGridStatistics()
{
    Lacks("AddGridStatistics");
}
void ConfigurationServices::ReduceGridStatistics(const ModelDate&)
{
    Lacks("ReduceGridStatistics");
}
void ConfigurationServices::WriteGridStatistics()
{
    Lacks("WriteGridStatistics");
}
void ConfigurationServices::BindExternalGrids(StatisticRegistry&, int)
{
    Lacks("BindExternalGrids");
}
bool ConfigurationServices::IsCoupled()
{
    Lacks("IsCoupled");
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
