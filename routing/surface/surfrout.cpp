/*
 * Sets up the surface routing and takes it down again. The constructor works through the
 * control-file section in file order, binds the pool's grids, registers its own and creates six
 * zonal statistics and the zone tables; a failure on that path becomes its status instead of an
 * exception. The setters for the soil model's arrays, FlushOutput and RequireSameZones do nothing
 * while the sub-model is switched off. At the model's end FinishModel writes the tracer budgets
 * before Release gives back statistics, grids and stacks; when the destructor calls Release again,
 * it finds nothing left to free.
 */
#include "routing/surface/surfrout.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/log/textutil.h"
#include "core/model/controlfile.h"
#include "tables/multilayer.h"
#include "tables/value_ranges.h"

#include <cstdio>
#include <cstring>
#include <sstream>

namespace
{
// Status for an exception that is not an int code, such as a failed allocation.
constexpr int kInternalFailure = 103;
// The section's name in the table of value ranges.
constexpr const char* kSection = "[SurfaceRoutingModel]";

const ValueRange& Entry(int line)
{
    return ValueRangeOf(kSection, "line " + std::to_string(line) + " (switched on)");
}
} // namespace

surfaceroutingclass::surfaceroutingclass(int& status, DiagnosticsLog* log,
                                         const SubmodelSettings& settings, int subSteps)
    : teilmodellklasse(log, settings, subSteps, true)
{
    // From the try block on, failures end up in status and the object counts as constructed, so
    // its destructor runs and releases whatever a half-finished set-up had already taken. An
    // exception from the base or from BindPartitionGrids still leaves the constructor.
    status = 0;
    concentrationFactor_ = 1.0;
    BindPartitionGrids();
    try
    {
        // Another switch would run as 1 without a word.
        CheckValue(log_, "[" + name_ + "], line 1", ValueRangeOf(kSection, "line 1"), flowControl_);
        // Returns with status 0: a switched-off routing is no failure, but nothing of Construct
        // has run, so the grid pointers and statistics stay empty.
        if (!SwitchedOnOutsideRoutingOnly())
            return;
        Construct(settings);
    }
    catch (int code)
    {
        status = code;
    }
    catch (...)
    {
        status = kInternalFailure;
    }
}

surfaceroutingclass::~surfaceroutingclass()
{
    Release();
}

void surfaceroutingclass::Construct(const SubmodelSettings& settings)
{
    if (log_)
        *log_ << "file surfrout, compiled at " << __DATE__ << ", " << __TIME__ << kEndEntry;
    if (settings.spinUp)
    {
        // No hydrologic-response-unit support: spin-up runs without the surface routing.
        flowControl_ = 0;
        // The early return skips CloseControlFileChecked, so the file is closed here and the
        // pointer cleared so that it is not closed a second time.
        if (controlFile_)
            std::fclose(controlFile_);
        controlFile_ = nullptr;
        return;
    }
    CheckGlacierGrids();
    BindInputGrids();
    ReadSection();
    SnapSubSteps();
    ReadControlValue(controlFile_, "%d", &storageReadFlag_,
                     "read control parameter for storage grids for ", lineBuffer_);
    CheckValue(log_, "[" + name_ + "], line 20", Entry(20), storageReadFlag_);
    ReadStorageStatisticLine();
    CloseControlFileChecked();
    RegisterOwnGrids();
    CreateStatistics(settings);
    BindRunoffGrids();
    CreateZoneTables();
    velocityName_.clear();
    fluxesName_.clear();
    SetFinalOutput(1);
}

void surfaceroutingclass::CheckGlacierGrids()
{
    // An index above 0 means the pool holds the grid; one of the two is enough to refuse the
    // set-up.
    if (FindGrid("GlacierizedCells", false) > 0 || FindGrid("GlacierCodes", false) > 0)
        Fatal(errc::SurfaceRoutingGlacier,
              "error: Surface routing module cannot be used when glacier model is active. Remove "
              "grids for glacier codes and glaciated cell fractions from the grid list");
}

void surfaceroutingclass::BindInputGrids()
{
    elevation_ = (*pool_)[2].grid;
    // Without a multilayer table, or with a layer count below 1, one layer is used, so "landuse1"
    // and "vegetation_coverage_degree1" are required in any case.
    layerCount_ = multilayerTable_ ? std::max(1, multilayerTable_[1].LayerCount) : 1;
    // One element more than there are layers, so that layer l sits at index l; index 0 stays null.
    landuseLayers_.assign(static_cast<std::size_t>(layerCount_) + 1, nullptr);
    vegetationCover_.assign(static_cast<std::size_t>(layerCount_) + 1, nullptr);
    for (int l = 1; l <= layerCount_; ++l)
    {
        const auto i = static_cast<std::size_t>(l);
        landuseLayers_[i] = (*pool_)[RequireGrid("landuse" + std::to_string(l))].grid;
        vegetationCover_[i] =
            (*pool_)[RequireGrid("vegetation_coverage_degree" + std::to_string(l))].grid;
    }
    soilTypes_ = (*pool_)[RequireGrid("soil_types")].grid;
    surfaceStorage_ = (*pool_)[RequireGrid("SurfStorSiltingUp")].grid;
}

void surfaceroutingclass::ReadSection()
{
    std::FILE* f = controlFile_;
    ReadControlValue(f, "%d", &method_, "method for flowpath-calculation ", lineBuffer_);
    // An unknown method keeps its own code.
    const ValueRange& method = Entry(3);
    // Tested here and not through CheckValue, so that the failure carries SurfaceRoutingMethod
    // rather than the general range code.
    if (!method.range.Holds(method_))
        Fatal(errc::SurfaceRoutingMethod,
              "[" + name_ + "], line 3: invalid method (" + std::to_string(method_) +
                  "): " + method.range.name + " = " + std::to_string(method_) +
                  " is outside its range " + method.range.Text() + " (" + method.unit + ")");
    // The order fixes the positions 0 to 3 in statNames_ and statCodes_, which CreateStatistics
    // pairs with its quantities by index. Positions 4 and 5 come from ReadStorageStatisticLine.
    static constexpr std::array<const char*, 4> kStatTexts = {
        "name of the statistics for direct runoff from surface routing (QDSR) ",
        "name of the statistics for interflow from surface routing (QISR) ",
        "name of the statistics for baseflow from surface routing (QBSR) ",
        "name of the statistics for total runoff from surface routing (QGSR) "};
    for (std::size_t k = 0; k < 4; ++k)
        ReadControlValuePair(f, "%s%d", &statNames_[k], &statCodes_[k], kStatTexts[k], lineBuffer_);
    ReadControlValue(f, "%s", &velocityName_, "name of the surface-routing-velocity-stack, ",
                     lineBuffer_);
    ReadControlValue(f, "%d", &velocityWriteCode_, "Writegrid for surface-routing-velocity-stack, ",
                     lineBuffer_);
    ReadControlValue(f, "%s", &fluxesName_, "name of the surface-routing-fluxes-stack, ",
                     lineBuffer_);
    ReadControlValue(f, "%d", &fluxesWriteCode_, "Writegrid for surface-routing-fluxes-stack, ",
                     lineBuffer_);
    ReadControlValue(f, "%lf", &errorA_, "maximum iteration error for A_NL [m] in ", lineBuffer_);
    ReadControlValue(f, "%d", &stepsA_, "maximum iteration steps for A_NL in ", lineBuffer_);
    ReadControlValue(f, "%lf", &errorVelocity_, "maximum iteration error [m/s] for velocity in ",
                     lineBuffer_);
    ReadControlValue(f, "%d", &stepsVelocity_, "maximum iteration steps for velocity in ",
                     lineBuffer_);
    const char* minText = "minimum sub time step [s] in ";
    const char* maxText = "maximum sub time step [s] in ";
    ReadControlValue(f, "%lf", &minSubStep_, minText, lineBuffer_);
    ReadControlValue(f, "%lf", &maxSubStep_, maxText, lineBuffer_);
    ReadControlValue(f, "%lf", &minCropDepth_,
                     "minimum flow depth to take into account the roughness of the crops [m] in ",
                     lineBuffer_);
    ReadControlValue(f, "%lf", &concentrationFactor_, "Concentration factor [1/1] in ",
                     lineBuffer_);
    CheckSectionRanges();
}

void surfaceroutingclass::CheckSectionRanges() const
{
    // The ranges are the table's (tables/value_ranges_routing.cpp): the tolerances of both
    // iterations are changes of a length (m) and of a velocity (m/s), 0 or above; the iteration
    // of the velocity runs at least once, the roughness iteration of the crops may run none (its
    // fallback then holds); a sub time step limit of 0 or below would never let a step end, and
    // the sub time step lies between both limits; the depth from which the crops' roughness
    // counts is a depth; the concentration factor is the ratio of the cell's width to the width
    // the flow gathers in: at least 1 (a smaller factor would spread the flow wider than the
    // cell).
    const std::string where = "[" + name_ + "], line ";
    const std::pair<int, double> checked[] = {
        {9, velocityWriteCode_}, {11, fluxesWriteCode_},
        {12, errorA_},           {13, static_cast<double>(stepsA_)},
        {14, errorVelocity_},    {15, static_cast<double>(stepsVelocity_)},
        {16, minSubStep_},       {17, maxSubStep_}};
    for (const auto& [line, value] : checked)
        CheckValue(log_, where + std::to_string(line), Entry(line), value);
    ValueRange longest = Entry(17);
    longest.range.low = minSubStep_;
    longest.range.lowIncluded = true;
    CheckValue(log_,
               FormatText("[%s], line 17 (shortest sub time step %g)", name_.c_str(), minSubStep_),
               longest, maxSubStep_);
    CheckValue(log_, where + "18", Entry(18), minCropDepth_);
    CheckValue(log_, where + "19", Entry(19), concentrationFactor_);
}

void surfaceroutingclass::SnapSubSteps()
{
    // Both limits become whole fractions of one inner sub-step T (s); a limit above T becomes T.
    const double t = (timeStep_ / subSteps_) * 60;
    auto snap = [t](double limit)
    {
        // The cast cuts the quotient down, so a limit up to T is kept or lengthened. With T = 600
        // s, 250 s gives k = 2 and 300 s, 45 s gives k = 13 and about 46.15 s, and 900 s gives k =
        // 0 and thus 600 s. A longer limit never gets a larger k, so the shortest step stays at or
        // below the longest. The limit must be above 0, which CheckSectionRanges has seen to.
        const int k = static_cast<int>(t / limit);
        return k >= 1 ? t / k : t;
    };
    const double oldMax = maxSubStep_;
    maxSubStep_ = snap(maxSubStep_);
    if (maxSubStep_ != oldMax && log_)
        *log_ << "INFO: longest allowed subtimestep changed from " << oldMax << " to "
              << maxSubStep_ << ". Must be integer fraction of time step in seconds." << kEndEntry;
    const double oldMin = minSubStep_;
    minSubStep_ = snap(minSubStep_);
    if (minSubStep_ != oldMin && log_)
        *log_ << "WARNING: shortest allowed subtimestep changed from " << oldMin << " to "
              << minSubStep_ << ". Must be integer fraction of time step in seconds." << kEndEntry;
}

void surfaceroutingclass::ReadStorageStatisticLine()
{
    // The last lines, each optional: file name and StatisticCode of the storage statistic, then
    // of the water moved between sub-basins (read only after a storage statistic). A line that
    // does not give both: no statistic, and no line after it is read.
    // The code is a whole word: "2001,5" or "2001mm" ends the set-up with code 17.
    char buffer[2401];
    for (std::size_t k : {4, 5})
    {
        // Remembered before reading, so that an error message can name the line's number and text.
        const long offset = std::ftell(controlFile_);
        if (!std::fgets(buffer, sizeof buffer, controlFile_))
            return;
        std::istringstream words(buffer);
        std::string name, word;
        int code = 0;
        // An empty line or one with a single word, such as the next section's head, ends the
        // reading without an error.
        if (!(words >> name >> word))
            return;
        if (!ParseWholeNumber(word, code))
        {
            // Only a word starting with a digit or a sign counts as a mistyped code. "storage.txt
            // none" therefore means no statistic, while "storage.txt 20x1" is fatal.
            if (word.find_first_of("0123456789") != 0 && word.find_first_of("+-") != 0)
                return;
            const ControlFileScanner::Place p = ControlFileScanner::PlaceOf(controlFile_, offset);
            Fatal(errc::ControlFileEntry,
                  "error in control file, [" + name_ + "], line " + std::to_string(p.line) + " \"" +
                      p.text + "\": the word \"" + word +
                      "\" after the statistic's name is no whole number (its statistic code)");
        }
        // Stored only after both words have been accepted; otherwise the name stays empty and the
        // code 0.
        statNames_[k] = name;
        statCodes_[k] = code;
    }
}

void surfaceroutingclass::CloseControlFileChecked()
{
    std::FILE* file = controlFile_;
    // Cleared before fclose, since the stream is gone even when closing fails and must not be
    // closed again after the error.
    controlFile_ = nullptr;
    if (file && std::fclose(file) != 0)
        Fatal(errc::ControlFileClose, "error closing control file \"" + controlFileName_ + "\"");
}

void surfaceroutingclass::CreateStatistics(const SubmodelSettings& settings)
{
    // The statistics take the log by reference below, so a null log has to end the set-up here.
    if (!log_)
        Fail(log_, errc::StatisticFileOpen, "the statistics of " + name_ + " need a log");
    StatisticRegistry* registry = settings.registry;
    if (!registry)
    {
        // Without a registry in the settings, the object's own one takes its place, and all six
        // statistics share it.
        ownRegistry_ = CreateStatisticRegistry();
        registry = &ownRegistry_;
    }
    static constexpr std::array<const char*, 6> kQuantities = {
        "Direct_Discharge_Surface_Routing",
        "Interflow_Surface_Routing",
        "Baseflow_Surface_Routing",
        "Total_Runoff_Surface_Routing",
        "Surface_Storage_in_SurfaceRouting_Module",
        "Surface_Water_from_other_Subbasins"};
    for (std::size_t k = 0; k < 6; ++k)
    {
        std::vector<ZoneRecord>& zones = statZones_[k];
        // Each statistic gets its own records for zones 0 to n, with only code, area share and
        // second weight sum copied from the base's table, so that values of different quantities
        // do not mix.
        zones.assign(static_cast<std::size_t>(zoneCount_) + 1, ZoneRecord{0, 0, 0, 0, 0});
        for (int z = 0; z <= zoneCount_; ++z)
        {
            zones[static_cast<std::size_t>(z)].code = zoneRecords_[z].code;
            zones[static_cast<std::size_t>(z)].areaShare = zoneRecords_[z].areaShare;
            zones[static_cast<std::size_t>(z)].secondWeightSum = zoneRecords_[z].secondWeightSum;
        }
        std::uint32_t status = 0;
        // The kind argument is 5 for the three runoff components, 6 for total runoff and storage,
        // and 9 for the water from other sub-basins. An empty output list is passed as 0 and null,
        // because its first element must not be read then.
        statistics_[k] = std::make_unique<zonalstatistic>(
            status, *log_, relCellArea_, domain_.nrows, domain_.ncols, zones.data(), zoneCount_,
            statCodes_[k],
            k < 3   ? 5
            : k < 5 ? 6
                    : 9,
            statNames_[k], outputDirectory_, outputList_.empty() ? 0 : outputList_[0],
            outputList_.empty() ? nullptr : outputList_.data(), timeStep_ < 60);
        // Thrown as an int so that the constructor's first handler passes the statistic's own code
        // on as status.
        if (status != 0)
            throw static_cast<int>(status);
        statistics_[k]->WriteHeader(kQuantities[k], name_, *registry, kStatisticRegistryCapacity);
    }
}

void surfaceroutingclass::BindRunoffGrids()
{
    directflow_ = (*pool_)[RequireGrid("directflow")].grid;
    interflow_ = (*pool_)[RequireGrid("interflow")].grid;
    riverDepth_ = (*pool_)[RequireGrid("river_depth")].grid;
    riverWidth_ = (*pool_)[RequireGrid("river_width")].grid;
    riverLinks_ = (*pool_)[RequireGrid("river_links")].grid;
    const int flowTimes = FindGrid("flow_times", false);
    // "flow_times" is optional; null tells later code that the pool has none.
    flowTimes_ = flowTimes > 0 ? (*pool_)[flowTimes].grid : nullptr;
    // The cell sizes are required only with relative cell areas; otherwise both pointers stay
    // null.
    if (relCellArea_)
    {
        cellSizeX_ = (*pool_)[RequireGrid("CellSizeX")].grid;
        cellSizeY_ = (*pool_)[RequireGrid("CellSizeY")].grid;
    }
}

void surfaceroutingclass::CreateZoneTables()
{
    // The same layout as the statistics' records, indexed by zone number from 0 to n, but for the
    // storage at start and end and the river inflow.
    for (std::vector<ZoneRecord>* zones : {&zoneStorageStart_, &zoneStorageEnd_, &zoneRiverInflow_})
    {
        zones->assign(static_cast<std::size_t>(zoneCount_) + 1, ZoneRecord{0, 0, 0, 0, 0});
        for (int z = 0; z <= zoneCount_; ++z)
        {
            ZoneRecord& r = (*zones)[static_cast<std::size_t>(z)];
            r.code = zoneRecords_[z].code;
            r.areaShare = zoneRecords_[z].areaShare;
            r.secondWeightSum = zoneRecords_[z].secondWeightSum;
        }
    }
    zoneStorageLoss_.assign(static_cast<std::size_t>(zoneCount_) + 1, 0.0);
}

void surfaceroutingclass::SetSubSteps(int subSteps)
{
    teilmodellklasse::SetSubSteps(subSteps);
}

// Keeps the caller's pointer without copying, so the array must outlive its use here. The four
// setters that follow work the same way.
void surfaceroutingclass::SetQBb(double** q)
{
    if (IsActive() > 0)
        QBb_ = q;
}

void surfaceroutingclass::SetQD(double** q)
{
    if (IsActive() > 0)
        QDexternal_ = q;
}

void surfaceroutingclass::SetQI(double** q)
{
    if (IsActive() > 0)
        QIexternal_ = q;
}

void surfaceroutingclass::SetKelsqd(double* k)
{
    if (IsActive() > 0)
        kelsqd_ = k;
}

void surfaceroutingclass::SetKelsqi(double* k)
{
    if (IsActive() > 0)
        kelsqi_ = k;
}

void surfaceroutingclass::SetDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump,
                                         long maxDumpFiles)
{
    dumpMode_ = dumpMode;
    closeAfterDump_ = closeAfterDump;
    repairAfterDump_ = repairAfterDump;
    maxDumpFiles_ = maxDumpFiles;
}

void surfaceroutingclass::RequireSameZones(int soilZoneCount, const ZoneRecord* soilZones)
{
    if (IsActive() <= 0)
        return;
    // The codes must agree position by position, because zones are addressed by index: the same
    // codes in another order count as a mismatch. A null table fails before the loop reads it.
    bool same = soilZoneCount == zoneCount_ && soilZones != nullptr;
    for (int z = 1; same && z <= zoneCount_; ++z)
        same = soilZones[z].code == zoneRecords_[z].code;
    if (same)
        return;
    auto codes = [](int count, const ZoneRecord* zones)
    {
        // Also copes with a null table: it then gives the count and no codes.
        std::string text = std::to_string(count) + " sub-basins (codes";
        for (int z = 1; zones && z <= count; ++z)
            text += " " + std::to_string(static_cast<long>(zones[z].code));
        return text + ")";
    };
    Fatal(errc::SurfaceRoutingZoneMismatch,
          "the soil model routes " + codes(soilZoneCount, soilZones) + ", the surface routing " +
              codes(zoneCount_, zoneRecords_) + ": both must route the same sub-basins");
}

void surfaceroutingclass::FlushOutput()
{
    if (IsActive() <= 0)
        return;
    // A statistic may be missing when the set-up ended early, hence the test.
    for (std::unique_ptr<zonalstatistic>& s : statistics_)
        if (s)
            s->FlushLines();
    for (int i = 1; i <= tracerCount_; ++i)
        if (Tracer(i).statistic)
            Tracer(i).statistic->FlushLines();
}

void surfaceroutingclass::FinishModel(bool /*written*/)
{
    if (IsActive() > 0)
    {
        // The budgets come first, while the tracer grids still exist.
        WriteTracerBudgets();
        ReleaseTracerGrids();
        Release();
    }
    // Runs for a switched-off sub-model too, and comes last: nothing here touches the object
    // afterwards.
    DeleteModule();
}

// Can run more than once and after a partial set-up: each part is tested before it is freed and
// marked as gone afterwards.
void surfaceroutingclass::Release()
{
    for (std::unique_ptr<zonalstatistic>& s : statistics_)
        if (s)
        {
            // Finish has to come before the object is destroyed, and both before the zone records
            // handed to it are dropped below.
            s->Finish();
            s.reset();
        }
    for (std::vector<ZoneRecord>& z : statZones_)
        std::vector<ZoneRecord>().swap(z);
    zoneStorageStart_.clear();
    zoneStorageEnd_.clear();
    zoneRiverInflow_.clear();
    zoneStorageLoss_.clear();
    maxzeit_.clear();
    zoneFZT_QD_.clear();
    zoneFZT_QI_.clear();
    for (std::size_t k = 0; k < kOwnGridCount; ++k)
    {
        // Only entries above 0 were registered here. A negative entry marks a grid found in the
        // pool, which stays there. The pool entry goes before the memory, so the pool never lists
        // a freed grid.
        if (entries_[k] > 0)
            ReleaseGrid(entries_[k]);
        entries_[k] = 0;
        if (!owned_[k])
            continue;
        // The row bounds must still be those used for the allocation, so heldFirst_ and heldLast_
        // may not change in between.
        if (stacks_[k])
            FreeMatrix3D(stacks_[k], heldFirst_, heldLast_);
        if (grids_[k])
            FreeMatrix(grids_[k], heldFirst_, heldLast_, domain_.ncols);
        stacks_[k] = nullptr;
        grids_[k] = nullptr;
        owned_[k] = false;
    }
    // These grids are borrowed from the pool; only the pointers are dropped.
    landuseLayers_.clear();
    vegetationCover_.clear();
}
