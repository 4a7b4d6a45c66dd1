#include "config/defltuzr.h"
#include "config/partition_build.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/process/transport.h"

#include <cstdio>
#include <iterator>

defaultini::defaultini(int& error, DiagnosticsLog* log, const std::string& controlFileName,
                       StatisticRegistry* registry, int registryCapacity, int variant,
                       GridPool* pool)
    : modelobject(log, controlFileName, GridWriteOptions{}, "", "", nullptr, nullptr, nullptr)
{
    error = 0;
    try
    {
        if (log_)
            *log_ << "file "
                  << "defltuzr"
                  << ", compiled at " << __DATE__ << ", " << __TIME__ << kEndEntry;
        SetName("defaults");
        variant_ = variant;
        registry_ = registry;
        registryCapacity_ = registryCapacity;
        SetPool(pool);
        internName_.reserve(kMaxPathLength + 1);
        stage_ = 0;
        subSteps_ = 1;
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

defaultini::~defaultini()
{
    parameterGrids_.reset();
    landuseLayers_.reset();
    if (controlFile_)
        std::fclose(controlFile_);
    for (Grid grid : ownedGrids_)
        FreeMatrix(grid, 0, 0, 0);
}

void defaultini::LogStep(const char* message) const
{
    if (log_)
        *log_ << message << kEndEntry;
}

void defaultini::OpenControlFile()
{
    controlFile_ = std::fopen(controlFileName_.c_str(), "rt");
    if (!controlFile_)
        Fatal(errc::ControlFileOpen, "error opening " + controlFileName_);
}

void defaultini::CloseControlFile()
{
    if (!controlFile_)
        return;
    const int closed = std::fclose(controlFile_);
    controlFile_ = nullptr;
    if (closed != 0)
        Fatal(errc::ControlFileClose, "error closing " + controlFileName_);
}

int defaultini::InitStep(bool& done)
{
    // The stages in their order: the step message logged before and "...ok" after (none: not
    // logged), and what the stage does.
    struct Stage
    {
        const char* message;
        void (defaultini::*run)();
    };
    static const Stage stages[] = {
        {nullptr, &defaultini::PrepareControlFile},                       // 0
        {nullptr, &defaultini::OpenAndReadStandardGrids},                 // 1
        {nullptr, &defaultini::ReadModelTimeAndEnd},                      // 2
        {nullptr, &defaultini::ReadLanduseTables},                        // 3
        {nullptr, &defaultini::ReadSoilTables},                           // 4
        {nullptr, &defaultini::ReadIrrigationAndRadiation},               // 5
        {nullptr, &defaultini::SetUpGridAndPartition},                    // 6
        {nullptr, &defaultini::RankAndDistribute},                        // 7
        {nullptr, &defaultini::ReadStandardAndVariableGrids},             // 8
        {nullptr, &defaultini::FindRelativeCellArea},                     // 9
        {nullptr, &defaultini::MakeCellSizeGrids},                        // 10
        {nullptr, &defaultini::MakeCoordinateGrids},                      // 11
        {nullptr, &defaultini::FindMaximumElevation},                     // 12
        {nullptr, &defaultini::CheckLanduseCodes},                        // 13
        {nullptr, &defaultini::MakeLanduseParameterGrids},                // 14
        {nullptr, &defaultini::CheckIrrigationCodes},                     // 15
        {"check_SOIL_Codes...", &defaultini::CheckSoilCodes},             // 16
        {nullptr, nullptr},                                               // 17
        {"make_Slope_and_Aspect...", &defaultini::make_Slope_and_Aspect}, // 18
        {"check_ice_firn_grid...", &defaultini::check_ice_firn_grid},     // 19
        {"MakeRegionWeightGrids...", &defaultini::MakeRegionWeightGrids}, // 20
        {nullptr, nullptr},                                               // 21
        {"GetCouplingParameters...", &defaultini::GetCouplingParameters}, // 22
    };
    done = false;
    if (stage_ < 0 || stage_ >= static_cast<int>(std::size(stages)))
    {
        CloseControlFile();
        SetReportInterval(1);
        done = true;
        return stage_;
    }
    const Stage& stage = stages[stage_];
    if (stage.message)
        LogStep(stage.message);
    if (stage.run)
        (this->*stage.run)();
    if (stage.message)
        LogStep("...ok");
    ++stage_;
    return stage_;
}

void defaultini::PrepareControlFile()
{
    // The first process writes the ".intern" copy; the others only take its name. Its outcome is
    // shared, so that a faulty control file fails on every process alike instead of leaving the
    // others waiting for a copy that never comes.
    internName_ = controlFileName_;
    int status = 0;
    try
    {
        if (processNumber_ == 0)
        {
            CompileSymbols(internName_, controlFileName_);
            CheckSectionsOnce(internName_);
        }
        else
        {
            CheckLength(controlFileName_ + ".intern", kMaxPathLength,
                        "name of the control-file copy");
            controlFileName_ += ".intern";
        }
    }
    catch (int code)
    {
        status = code;
    }
    transport::Barrier();
    transport::Broadcast(&status, sizeof status, 0);
    if (status != 0)
        throw status;
    internName_ = controlFileName_;
    ReadOutputControl(controlFileName_);
    SetShiftMinutes(min_to_int_end_);
}

void defaultini::CheckSectionsOnce(const std::string& source)
{
    // Every reader finds a section's first header only: the values under a second one would be
    // ignored without a word. The lines are those of the file as written (before the copy drops
    // its comment lines).
    const ControlFileScanner::RepeatedSection twice =
        ControlFileScanner::FirstRepeatedSection(source);
    if (!twice.name.empty())
        Fatal(errc::SectionTwice, "the control file " + source + " holds the section " +
                                      twice.name + " twice, in line " +
                                      std::to_string(twice.firstLine) + " and in line " +
                                      std::to_string(twice.secondLine) +
                                      ": a section may appear only once (merge the two)");
}

void defaultini::OpenAndReadStandardGrids()
{
    OpenControlFile();
    ReadStandardGrids();
}

void defaultini::ReadModelTimeAndEnd()
{
    ReadModelTime();
    SetEndTime(end_.year, end_.month, end_.day, end_.hour, end_.minute);
}

void defaultini::ReadIrrigationAndRadiation()
{
    irrigationSwitch_ = 0;
    ReadIrrigationTables();
    ReadRadiationCorrection();
    CloseControlFile();
}

void defaultini::SetUpGridAndPartition()
{
    SetUpModelGrid();
    // The cells are divided by the processes' speeds; one process owns every cell, and the owner
    // grid "MPIRegions" exists then too (the interpolation and the outputs look it up).
    MakeMpiPartition();
}

void defaultini::RankAndDistribute()
{
    RankZones(pool_, nullptr, domain_.ncols, domain_.nrows, domain_.nodata);
    CheckRiverLinkCodes();
    // The owner of every cell, for a look at the partition (distributed builds only): its file
    // is claimed now and written at the end of the set-up (WriteRegionsFile).
    if (transport::IsDistributed())
        ClaimRegionsFile();
    DistributeModelGrids();
}

void defaultini::ReadStandardAndVariableGrids()
{
    ReadOrCreateStandardGrids();
    ReadVariableGrids();
}

void defaultini::FindRelativeCellArea()
{
    const int position = pool_ ? FindGrid("RelCellArea", false) : 0;
    relCellArea_ = position > 0 ? (*pool_)[position].grid : nullptr;
}

void defaultini::FindMaximumElevation()
{
    maxElevation_ = GetGridMaximum(2);
}

void defaultini::MakeLanduseParameterGrids()
{
    // Only when stage 13 found a land-use grid, with one layer as with several.
    if (!landuseLayers_ || landuseLayers_->LayerCount() <= 0)
        return;
    LogStep("generateMultiLayerParameterGrids...");
    generateMultiLayerParameterGrids(landuseLayers_->LayerCount());
    LogStep("...ok");
}

void defaultini::CheckIrrigationCodes()
{
    if (irrigationSwitch_ == 0)
    {
        irrigationTable_ = nullptr;
        return;
    }
    LogStep("check_irrig_Codes");
    check_irrig_Codes(FindGrid("irrigation_codes", false));
    LogStep("...ok");
}

void defaultini::CheckSoilCodes()
{
    check_SOIL_Codes(FindGrid("soil_types", false));
}

void defaultini::HandOutSettings(ConfigurationSettings& out)
{
    out.controlFileName = internName_;
    out.reportInterval = outputInterval1_;
    out.valueWarning = outputInterval2_;
    out.thirdValue = outputInterval3_;
    out.min_to_int_end = min_to_int_end_;
    out.timestep = timestepKey_;
    out.meteoCount = meteoCount_;
    out.latitude = latitude_;
    out.longitude = longitude_;
    out.referenceMeridian = referenceMeridian_;
    out.timeShift = timeShift_;
    out.meteoNames = &meteoNames_;
    out.outputListCount = outputListCount_;
    out.outputList = outputList_.empty() ? nullptr : outputList_.data();
    out.gridCount = gridCount_;
    out.zoneRank = zoneRank_;
    out.zoneRecords = zoneRecords_;
    out.rowExtents = rowExtents_;
    out.zoneCount = zoneCount_;
    out.maxZoneCode = maxZoneCode_;
    out.regionRecords = regionRecords_;
    out.regionCount = regionCount_;
    out.maxRegionCode = maxRegionCode_;
    out.regionRank = regionRank_;
    out.domain = domain_;
    out.start = start_;
    out.end = end_;
    out.landuseTable = landuseTable_;
    out.soilTable = soilTable_;
    out.irrigationTable = variant_ == 2 ? irrigationTable_ : nullptr;
    out.multilayerTable = multilayerTable_;
    out.writeAsciiGrids = writeAsciiGrids_;
    out.writeDoubleGrids = writeDoubleGrids_;
    out.writeNetcdfGrids = writeNetcdfGrids_;
    out.inputDirectory = inputDirectory_;
    out.outputDirectory = outputDirectory_;
    out.cellCounts = cellCounts_;
    out.sendStrips = sendStrips_;
    out.receiveStrips = receiveStrips_;
    // The intern-name buffer is freed and cleared: the driver holds its own copy now.
    internName_ = std::string();
}

void defaultini::DeleteModule()
{
    if (controlFile_)
        std::fclose(controlFile_);
    controlFile_ = nullptr;
    meteoNames_ = std::vector<std::string>();
    meteoCount_ = 0;
    outputList_ = std::vector<int>();
    outputListCount_ = 0;
    inputDirectory_ = std::string();
    outputDirectory_ = std::string();
    internName_ = std::string();
    for (GridStatistic& g : gridStatistics_)
        g.statistic->Finish();
    gridStatistics_.clear();
    ReleasePartition();
    // The parameter grids and the layer grids before the grids they were made from.
    parameterGrids_.reset();
    landuseLayers_.reset();
    // The entries (their companion grids), then the grids they pointed at.
    for (auto e = registeredEntries_.rbegin(); e != registeredEntries_.rend(); ++e)
        ReleaseGrid(*e);
    registeredEntries_.clear();
    for (Grid grid : ownedGrids_)
        FreeMatrix(grid, 0, 0, 0);
    ownedGrids_.clear();
    modelobject::DeleteModule();
}

void defaultini::RegisterGrid(int index, const std::string& fileName, Grid grid, Stack stack,
                              int levelCount, const std::string& identifier, int writeCode,
                              int firstRow, int lastRow)
{
    modelobject::RegisterGrid(index, fileName, grid, stack, levelCount, identifier, writeCode,
                              firstRow, lastRow);
    registeredEntries_.push_back(index);
}
