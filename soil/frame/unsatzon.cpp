/*
 * Brings up the soil-water model and hands its recession constants and state-file name to other
 * sub-models. The constructor runs SetUp and turns whatever it throws into a status code, so a
 * failed object still exists and is destroyed normally. SetUp is strictly sequential, and for a
 * switched-off model it stops before the zone tables and grids are made.
 */
#include "soil/frame/unsatzon.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "tables/multilayer.h"

unsatzonmodellklasse::unsatzonmodellklasse(int& error, DiagnosticsLog* log,
                                           const SubmodelSettings& settings,
                                           IrrigationEntry* irrigationTable,
                                           const RiverLinkLists* riverLinks, int subSteps)
    : teilmodellklasse(log, settings, subSteps, true), irrigation_(irrigationTable),
      riverLinks_(riverLinks ? *riverLinks : RiverLinkLists())
{
    error = 0;
    floatingPointError_ = 0;
    try
    {
        SetUp(settings);
    }
    catch (int code)
    {
        error = code;
    }
    catch (...)
    {
        error = errc::ConstructionFailed;
    }
    // A throw can leave SetUp with the control file still open; the null keeps later code from
    // closing it twice.
    if (error != 0 && controlFile_)
    {
        std::fclose(controlFile_);
        controlFile_ = nullptr;
    }
}

void unsatzonmodellklasse::SetUp(const SubmodelSettings& s)
{
    if (routingOnly_)
        flowControl_ = 0;
    if (IsActive() <= 0)
    {
        SwitchOff();
        return;
    }
    if (log_)
        *log_ << "file unsatzon, compiled at " << __DATE__ << ", " << __TIME__ << kEndEntry;
    BindPartitionGrids();
    // Entry 0 of the multi-layer table holds the entry count; all entries share one layer count.
    const MultilayerLanduseEntry* multilayer = s.multilayerTable;
    // With a count of 3 in entry 0 and LayerCount 2 in entry 1 this gives 2; without a table, or
    // with a count below 1, entry 1 is not read and one layer stands.
    vegetationLayers_ = multilayer && multilayer[0].Code >= 1 ? multilayer[1].LayerCount : 1;
    registry_ = s.registry;
    spinUp_ = s.spinUp;
    hruList_ = s.hruList;
    RankZones();
    ReadModelSection();
    ReadOptionalSections();
    BuildGrids();
    if (ReadLayeredSnowModel() > 0)
    {
        ReadLayeredSnowProperties();
        CreateLayeredSnowStacks();
    }
    CreatePointFiles();
    BuildConfigTag();
    SetUpGlaciers();
    WriteStartReport();
    BindHydrologicResponseUnits();

    InitLakes("[lake_model]");
}

void unsatzonmodellklasse::SwitchOff()
{
    flowControl_ = 0;
    if (controlFile_)
        CloseControl();
}

void unsatzonmodellklasse::RankZones()
{
    RankSoilModelZones(soilZoneGrid_, soilZoneRecords_, soilZoneIndex_, soilZoneCount_,
                       soilMaxZoneCode_);
    // These point into the vectors' own storage, so resizing either vector later would leave them
    // dangling.
    zoneRank_ = soilZoneIndex_.data();
    zoneRecords_ = soilZoneRecords_.data();
    zoneCount_ = soilZoneCount_;
    maxZoneCode_ = soilMaxZoneCode_;
}

// The pointer is borrowed from the sub-basin table and holds only while that vector is not
// reallocated.
double* unsatzonmodellklasse::GetKelsqd()
{
    return IsActive() > 0 && !subBasins_.kelsqd.empty() ? subBasins_.kelsqd.data() : nullptr;
}

double* unsatzonmodellklasse::GetKelsqi()
{
    return IsActive() > 0 && !subBasins_.kelsqi.empty() ? subBasins_.kelsqi.data() : nullptr;
}

const char* unsatzonmodellklasse::GetStorageFileName()
{
    return IsActive() > 0 && !stateFileName_.empty() ? stateFileName_.c_str() : nullptr;
}
