#pragma once
// The configuration's services that the driver calls during the run, gathered in one place.
//
// Each forwards to the defaultini operation of the same name, with the date taken apart.

#include "core/model/modelobject.h"
#include "core/model/zonalstat.h"

#include <string>
#include <vector>

class defaultini;
class DiagnosticsLog;
struct HruRecord; // config/defltuzr.h

// "[SpinUp]": the switch, the temperature pre-spin-up flag, the repetition count and the
// hydrologic-response-unit list of this process (record 0 empty). The list is owned by the
// configuration and lives as long as it; readers only borrow it.
struct SpinUpSettings
{
    int spinUp = 0;
    int doTemperaturePreSpinUp = 0;
    int repeatCnt = 0;
    const std::vector<HruRecord>* hruList = nullptr;
};

class ConfigurationServices
{
  public:
    ConfigurationServices(defaultini& config, DiagnosticsLog* log) : config_(config), log_(log) {}

    void CreateGridStatistics();
    SpinUpSettings ReadSpinUp();
    int ReadSubsteps();
    double GetMaxElevation();
    void UpdateVariableGrids(const ModelDate& date, int stepMinutes);
    void UpdateLanduseParameterGrids(const ModelDate& date, int stepMinutes);
    void OutputStandardGrids(const ModelDate& date);
    void OutputVariableGrids(const ModelDate& date);
    void ResetGridStatistics();
    void AddGridStatistics();
    void ReduceGridStatistics(const ModelDate& date);
    void WriteGridStatistics();
    void BindExternalGrids(StatisticRegistry& registry, int capacity);

    // "[ExternalCoupling]".
    bool IsCoupled();
    char GetGridCouplingMode();
    std::string GetSemaphoreFile();
    int GetWaitInterval(); // milliseconds
    std::string GetInformSemaphoreFile();
    std::string GetInformSemaphoreContent();
    void ExchangeExternalGrids(const ModelDate& date);
    bool HasGWTableExtern();
    int GetExternalTimestep(); // minutes
    void AccumulateExternalStats();
    void WriteExternalStats(const ModelDate& date, bool hourChanged, bool dayChanged,
                            bool monthChanged, bool yearChanged);

  private:
    defaultini& config_;
    [[maybe_unused]] DiagnosticsLog* log_; // not written to yet
};
