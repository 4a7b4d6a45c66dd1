#include "config/defltuzr.h"
#include "config/partition_build.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/process/transport.h"

#include <cstdio>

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
    done = false;
    switch (stage_)
    {
    case 0:
    {
        // The first process writes the ".intern" copy; the others only take its name. Its
        // outcome is shared, so that a faulty control file fails on every process alike
        // instead of leaving the others waiting for a copy that never comes.
        internName_ = controlFileName_;
        int status = 0;
        try
        {
            if (processNumber_ == 0)
                CompileSymbols(internName_, controlFileName_);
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
        break;
    }
    case 1:
        OpenControlFile();
        ReadStandardGrids();
        break;
    case 2:
        ReadModelTime();
        SetEndTime(end_.year, end_.month, end_.day, end_.hour, end_.minute);
        break;
    case 3:
        ReadLanduseTables();
        break;
    case 4:
        ReadSoilTables();
        break;
    case 5:
        irrigationSwitch_ = 0;
        ReadIrrigationTables();
        ReadRadiationCorrection();
        CloseControlFile();
        break;
    case 6:
        SetUpModelGrid();
        // The cells are divided by the processes' speeds; one process owns every cell, and the
        // owner grid "MPIRegions" exists then too (the interpolation and the outputs look it up).
        MakeMpiPartition();
        break;
    case 7:
        RankZones(pool_, nullptr, domain_.ncols, domain_.nrows, domain_.nodata);
        // The owner of every cell, for a look at the partition (distributed builds only).
        if (transport::IsDistributed())
            WriteRegionsFile();
        DistributeModelGrids();
        break;
    case 8:
        ReadOrCreateStandardGrids();
        ReadVariableGrids();
        break;
    case 9:
    {
        const int position = pool_ ? FindGrid("RelCellArea", false) : 0;
        relCellArea_ = position > 0 ? (*pool_)[position].grid : nullptr;
        break;
    }
    case 10:
        MakeCellSizeGrids();
        break;
    case 11:
        MakeCoordinateGrids();
        break;
    case 12:
        maxElevation_ = GetGridMaximum(2);
        break;
    case 13:
        CheckLanduseCodes();
        break;
    case 14:
        // Only when stage 13 found a land-use grid, with one layer as with several.
        if (landuseLayers_ && landuseLayers_->LayerCount() > 0)
        {
            LogStep("generateMultiLayerParameterGrids...");
            generateMultiLayerParameterGrids(landuseLayers_->LayerCount());
            LogStep("...ok");
        }
        break;
    case 15:
        if (irrigationSwitch_ != 0)
        {
            LogStep("check_irrig_Codes");
            check_irrig_Codes(FindGrid("irrigation_codes", false));
            LogStep("...ok");
        }
        else
            irrigationTable_ = nullptr;
        break;
    case 16:
        LogStep("check_SOIL_Codes...");
        check_SOIL_Codes(FindGrid("soil_types", false));
        LogStep("...ok");
        break;
    case 17:
        break;
    case 18:
        LogStep("make_Slope_and_Aspect...");
        make_Slope_and_Aspect();
        LogStep("...ok");
        break;
    case 19:
        LogStep("check_ice_firn_grid...");
        check_ice_firn_grid();
        LogStep("...ok");
        break;
    case 20:
        LogStep("MakeRegionWeightGrids...");
        MakeRegionWeightGrids();
        LogStep("...ok");
        break;
    case 21:
        break;
    case 22:
        LogStep("GetCouplingParameters...");
        GetCouplingParameters();
        LogStep("...ok");
        break;
    default:
        CloseControlFile();
        SetReportInterval(1);
        done = true;
        return stage_;
    }
    ++stage_;
    return stage_;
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
