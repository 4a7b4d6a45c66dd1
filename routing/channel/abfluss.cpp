// abflussmodellklasse: construction, the section's values, the arrays for irrigation, the links
// and the release. The network of the descriptions is abfluss_network.cpp, the statistics and
// the observed discharge abfluss_observed.cpp.

#include "routing/channel/abfluss.h"

#include "config/tracer.h"

#include "core/errors.h"
#include "core/gridio/timeseriestable.h"
#include "core/log/diaglog.h"
#include "core/log/fileuse.h"
#include "routing/channel/routdesc.h"
#include "tables/value_ranges.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <sstream>

namespace
{
// Default stream formatting keeps six significant digits and drops trailing zeros, so 0.1 reads
// "0.1" in a message where std::to_string would give "0.100000".
std::string Text(double value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}
} // namespace

// What Construct throws does not leave the constructor: it becomes status, 0 meaning success, and
// the caller must test it before using the object. The object exists even after a failure, so its
// destructor still frees what was allocated. Exceptions of the base class or of
// CreateStatisticRegistry arise outside the try block and do propagate.
abflussmodellklasse::abflussmodellklasse(int& status, DiagnosticsLog* log,
                                         const SubmodelSettings& settings, const ModelDate& start,
                                         int tracerCount, TracerEntry* tracerTable, int readMode)
    : teilmodellklasse(log, settings, 1, true)
{
    status = 0;
    start_ = start;
    spinUp_ = settings.spinUp;
    registry_ = settings.registry;
    if (!registry_)
    {
        // A caller without a registry (a test of the set-up alone): the statistics enter one of
        // their own.
        ownRegistry_ = CreateStatisticRegistry();
        // registry_ now points at a member of this very object, so copying or moving the object
        // would leave the pointer on the old one.
        registry_ = &ownRegistry_;
    }
    try
    {
        // Runs after spinUp_ and registry_ are set, because the steps inside use them:
        // ReadLakeModelSection tests spinUp_ and InitTracerGrids receives *registry_.
        Construct(tracerCount, tracerTable, readMode);
    }
    catch (int code)
    {
        status = code;
    }
    catch (const std::bad_alloc&)
    {
        if (log_)
            *log_ << "FATAL: routing: memory allocation error 0 " << kEndEntry;
        status = errc::Memory;
    }
    catch (...)
    {
        status = errc::ConstructionFailed;
    }
}

// DeleteModule frees the arrays itself and then sets deleted_, so they are not released again
// here. The destructor alone writes no efficiency and finishes no statistic; for that DeleteModule
// has to be called first.
abflussmodellklasse::~abflussmodellklasse()
{
    if (!deleted_)
        FreeArrays();
}

// The result is kept in zones_, which sizes the network arrays and bounds the descriptor codes, so
// Construct takes it before AllocateNetworkArrays and ReadSectionValues.
abflussmodellklasse::SubBasins abflussmodellklasse::TakeSubBasins() const
{
    // The soil model's zone table as the driver hands it over (SoilZoneBlock): record 0 holds the
    // total area in km2, records 1..n the sub-basins' area shares.
    return SubBasins{zoneRank_, zoneRecords_, zoneCount_, maxZoneCode_};
}

// The order of the steps is binding. AllocateNetworkArrays must precede ReadSectionValues, whose
// descriptors are written into observedColumn_, and AllocateIrrigationArrays empties elements_, so
// it must come before anything is added there. Processes other than the first, and a first process
// with the switch at 0 or below, return before the section's values are read.
void abflussmodellklasse::Construct(int tracerCount, TracerEntry* tracerTable, int readMode)
{
    readMode_ = readMode;
    // Another switch would run as 1 without a word.
    CheckValue(log_, "[routing_model], line 1", ValueRangeOf("[routing_model]", "line 1"),
               flowControl_);
    // A negative count is taken as 0. With two tracers levelZeroAmount_ has slots 0 to 2: slot 0
    // stays 0, slots 1 and 2 become 1 unless the tracer's evaporating field is 1. Without a table
    // all slots stay 0. This stands before the process test so that every process has it.
    lakeTracers_ = std::max(0, tracerCount);
    levelZeroAmount_.assign(static_cast<std::size_t>(lakeTracers_) + 1, 0);
    for (int k = 1; k <= lakeTracers_ && tracerTable; ++k)
        levelZeroAmount_[static_cast<std::size_t>(k)] = tracerTable[k].evaporating != 1;
    if (ProcessNumber() != 0)
    {
        // The other processes take part only in the lake set-up.
        lakeSetupSwitch_ = flowControl_;
        // The switch was saved in lakeSetupSwitch_ just before; with the two lines swapped the
        // lake set-up would see 0.
        flowControl_ = 0;
        if (controlFile_)
            std::fclose(controlFile_);
        controlFile_ = nullptr;
        return;
    }
    lakeSetupSwitch_ = 1;
    if (flowControl_ <= 0)
        return;

    if (log_)
        *log_ << "file abfluss, compiled at " << __DATE__ << ", " << __TIME__ << kEndEntry;
    // Only switch 2 sets the flag; switch 1 leaves it at 0.
    observedFlag_ = flowControl_ == 2 ? 1 : 0;
    memberList_.assign(10, 0);
    zones_ = TakeSubBasins();
    AllocateNetworkArrays();
    ReadSectionValues();
    FirstPass();

    int error = 0;
    // InitTracerGrids reports through error instead of throwing. Thrown on as an int, the code
    // reaches the constructor's catch and becomes status.
    InitTracerGrids(error, tracerCount, tracerTable, *registry_, registryCapacity_);
    if (error != 0)
        throw error;
    AllocateIrrigationArrays();
    // This call can put lakesOn_ back to 0 (spin-up, routing-only mode), so the test before
    // BindLakeGrids is valid only after it. The precipitation grid is registered with or without
    // lakes.
    ReadLakeModelSection("[lake_model]");
    RegisterPrecOnLakes();
    if (lakesOn_ > 0)
        BindLakeGrids();
    SecondPass();
    CompleteElements();
    CreateRoutedStatistic();
    AllocateWorkArrays();
    OpenObservedDischarge();

    stepCounter_ = 0;
    // The member is cleared before the close is tested: a stream may not be used again after
    // fclose, even a failed one, and Fatal must not leave a stale pointer behind.
    std::FILE* file = controlFile_;
    controlFile_ = nullptr;
    if (file && std::fclose(file) != 0)
        Fatal(errc::ControlFileClose, "error closing " + controlFileName_);
}

// The arrays are indexed by sub-basin rank 1..n, hence n + 1 slots. Slot 0 of abfrel_[0] receives
// the total area of record 0, not a share, so a sum over the shares has to start at 1. abfrel_[1]
// keeps its 1.0 throughout this method.
void abflussmodellklasse::AllocateNetworkArrays()
{
    const auto n = static_cast<std::size_t>(zones_.count);
    for (int k = 0; k < 2; ++k)
    {
        abfrel_[k].assign(n + 1, k == 0 ? 0.0 : 1.0);
        // The view holds raw pointers into the vectors; resizing abfrel_ later would leave them
        // dangling unless the view is set again.
        abfrelView_[k] = abfrel_[k].data();
    }
    // Without zone records the loop does not run and the shares stay 0.
    for (std::size_t i = 0; i <= n && zones_.records; ++i)
        abfrel_[0][i] = zones_.records[i].areaShare;
    // With 5 sub-basins this array has 11 slots and the other two have 6 each.
    routingTargets_[0].assign(2 * n + 1, 0);
    routingTargets_[1].assign(n + 1, 0);
    routingTargets_[2].assign(n + 1, 0);
    for (int k = 0; k < 3; ++k)
        routingTargetsView_[k] = routingTargets_[k].data();
    observedColumn_.assign(n + 1, 0);
}

// Each read continues where the one before stopped in the control file, so the calls must keep the
// order of the section's lines; moving or dropping one shifts every value after it.
void abflussmodellklasse::ReadSectionValues()
{
    ReadTableSettings();
    const std::string section = Name();
    ReadControlValuePair(controlFile_, "%s%d", &statisticFile_, &statisticCode_,
                         "name of the Qstatfiles for " + section, lineBuffer_);
    ReadControlValue(controlFile_, "%s", &observedFile_,
                     "name of specific discharge files for " + section, lineBuffer_);
    // Claimed as soon as it is named: the statistics written before it is read must not be
    // written into it.
    {
        // A non-empty text from either call ends the set-up, first for a file that cannot be read,
        // then for a clash with another use of it. Both tests run whatever the switch, so the file
        // named must pass them even when observedFlag_ is 0.
        const std::string fault = fileuse::NotReadableReason(observedFile_);
        if (!fault.empty())
            Fatal(errc::NotAFile,
                  "the observed discharge file " + observedFile_ + " of " + section + " " + fault);
        const std::string clash =
            fileuse::ClaimInput(observedFile_, "the observed discharge of " + section);
        if (!clash.empty())
            Fatal(errc::OutputOverInput, clash);
    }
    ReadControlValue(controlFile_, "%d", &descriptorCount_,
                     "number column descriptors for" + section, lineBuffer_);
    ReadColumnDescriptors();
    ReadControlValue(controlFile_, "%d", &rSquareOffset_,
                     "Zeitoffset fuer Beginn der R-square-Berechnung fuer " + section, lineBuffer_);
    CheckValue(log_, "[routing_model], line " + std::to_string(7 + descriptorCount_),
               ValueRangeOf("[routing_model]", "line 7+k"), rSquareOffset_);
}

void abflussmodellklasse::ReadTableSettings()
{
    // Four whole words: "1,5" or "30min" would be read up to the comma or the unit.
    const std::string description =
        "values for min/max specific discharge and/or discharge and time interval splitting in";
    ControlFileScanner::ReadNumber(log_, controlFile_, qMin_, description, Name());
    ControlFileScanner::ReadNumber(log_, controlFile_, qMax_, description, Name());
    ControlFileScanner::ReadNumber(log_, controlFile_, intervals_, description, Name());
    ControlFileScanner::ReadNumber(log_, controlFile_, subIntervals_, description, Name());
    // Text after the fourth word is dropped, which leaves the file at the start of the next line
    // for the statistic file's name.
    ControlFileScanner::SkipRestOfLine(controlFile_, lineBuffer_);
    // Checked at once, before AllocateWorkArrays sizes an array by subIntervals_.
    CheckTableSettings();
}

// The channel tables run in equal logarithmic steps from the smallest to the largest specific
// discharge (both finite, the smallest above 0; equal ones give a table of one discharge), in a
// whole number of rows; a step is split into sub-intervals of at least one second. Each value
// outside its range ended in a signal, a table without a finite step, or a failed allocation
// that named no value. The ranges are the table's (tables/value_ranges_routing.cpp); the
// largest discharge and the sub-intervals narrowed by the smallest and the time step.
void abflussmodellklasse::CheckTableSettings() const
{
    const std::string where = "[routing_model], line 3";
    // The lambda returns each entry by value, so the bounds narrowed below change a local copy and
    // not the shared table of ranges.
    auto entry = [](int word)
    { return ValueRangeOf("[routing_model]", "line 3, word " + std::to_string(word)); };
    CheckValue(log_, where, entry(1), qMin_);
    ValueRange largest = entry(2);
    // qMin_ has passed its own check by now and can serve as the lower bound. It is included: a
    // smallest and largest discharge of 0.5 each are accepted, 0.4 after 0.5 is refused.
    largest.range.low = qMin_;
    largest.range.lowIncluded = true;
    CheckValue(log_, where + " (smallest specific discharge " + Text(qMin_) + ")", largest, qMax_);
    const ValueRange& rows = entry(3);
    CheckValue(log_, where, rows, intervals_);
    // A fraction can lie inside the range and still be no row count: floor(20.5) is 20, so 20.5 is
    // refused, while 20 passes.
    if (intervals_ != std::floor(intervals_))
        Fail(log_, errc::ParameterRange,
             where + ": " + rows.range.name + " = " + Text(intervals_) +
                 " is no whole number (the tables' rows are counted)");
    ValueRange sub = entry(4);
    // timeStep_ is in minutes, so the product is the step's length in seconds: a step of 60
    // minutes allows at most 3600 sub-intervals.
    sub.range.high = timeStep_ * 60;
    sub.range.highIncluded = true;
    CheckValue(log_, where + " (time step " + Text(timeStep_) + " minutes)", sub, subIntervals_);
}

// Stores the columns by sub-basin rank, not by code. A sub-basin without a descriptor keeps the 0
// set in AllocateNetworkArrays; for a code named twice the later column replaces the earlier one.
void abflussmodellklasse::ReadColumnDescriptors()
{
    const int n = zones_.count;
    // At most one descriptor per sub-basin.
    ValueRange count = ValueRangeOf("[routing_model]", "line 6");
    // count is a copy of the table's entry, so this limit holds for the present number of
    // sub-basins only.
    count.range.high = n;
    count.range.highIncluded = true;
    CheckValue(log_, "[routing_model], line 6 (" + std::to_string(n) + " sub-basins)", count,
               descriptorCount_);
    const ValueRange& codeRange = ValueRangeOf("[routing_model]", "line 7 to 6+k, word 1");
    const ValueRange& columnRange = ValueRangeOf("[routing_model]", "line 7 to 6+k, word 2");
    for (int j = 1; j <= descriptorCount_; ++j)
    {
        const std::string place = "[routing_model], line " + std::to_string(6 + j) +
                                  " (column descriptor " + std::to_string(j) + ")";
        int code = 0;
        int column = 0;
        // Whole words: "1,5" would be read as 1 and the rest as the column.
        ControlFileScanner::ReadNumber(log_, controlFile_, code,
                                       "a subbasin index for column indexing in", Name());
        CheckValue(log_, place, codeRange, code);
        // The comparison with maxCode has to come first, as it keeps rank from being read past its
        // end. A rank below 1 marks a code that no sub-basin has.
        if (code > zones_.maxCode || zones_.rank[code] < 1)
            Fatal(errc::ControlFileEntry,
                  "error reading a subbasin index for column indexing in routing model (no "
                  "subbasin with code " +
                      std::to_string(code) + ")");
        ControlFileScanner::ReadNumber(log_, controlFile_, column,
                                       "a column number for column indexing in", Name());
        CheckValue(log_, place, columnRange, column);
        observedColumn_[static_cast<std::size_t>(zones_.rank[code])] = column;
    }
    // With no descriptors the file already stands at the line of rSquareOffset_, and a skip would
    // lose that value.
    if (descriptorCount_ > 0)
        ControlFileScanner::SkipRestOfLine(controlFile_, lineBuffer_);
}

// The limits are indexed [tracer][sub-basin], both from 0, and start at 0.0. Depends on
// tracerCount_, zones_ and elementTotal_ having their final values.
void abflussmodellklasse::AllocateIrrigationArrays()
{
    const auto n = static_cast<std::size_t>(zones_.count);
    const auto tracers = static_cast<std::size_t>(tracerCount_) + 1;
    maxIrrig_.assign(tracers, std::vector<double>(n + 1, 0.0));
    maxIrrigFromReservoirs_.assign(tracers, std::vector<double>(n + 1, 0.0));
    maxIrrigView_.assign(tracers, nullptr);
    maxIrrigFromReservoirsView_.assign(tracers, nullptr);
    irrigationHandled_.assign(n + 1, 0);
    for (std::size_t t = 0; t < tracers; ++t)
    {
        // Callers receive double**, so each row needs its pointer in a separate array. The outer
        // vectors have their full size already, so the rows no longer move.
        maxIrrigView_[t] = maxIrrig_[t].data();
        maxIrrigFromReservoirsView_[t] = maxIrrigFromReservoirs_[t].data();
    }
    irrigationDemand_ = nullptr;
    irrigationBalance_.assign(n + 1, 0.0);
    elements_.clear();
    elements_.reserve(static_cast<std::size_t>(elementTotal_) + 1);
    // The empty slot 0 makes the elements count from 1. The loops over elements_ therefore start
    // at 1; starting at 0 would dereference null.
    elements_.emplace_back(nullptr);
}

// A full pool is refused before the grid is allocated, so that failure leaves nothing to undo.
void abflussmodellklasse::RegisterPrecOnLakes()
{
    const int entry = pool_->FirstFreeEntry();
    if (entry >= GridPool::kFullPosition)
        Fatal(errc::NoFreeGrid, "no more free grids in memory, (max. " +
                                    std::to_string(GridPool::kFullPosition) + ")!");
    const int nrows = domain_.nrows;
    precOnLakes_ = LakeCellGrid();
    RegisterGrid(entry, "PrecOnLakes", precOnLakes_, nullptr, 0, "PrecOnLakes", 0, 1, nrows);
    // Noted only once RegisterGrid has returned: FreeArrays releases a pool entry only if this is
    // above 0, so after a throw it frees the matrix alone.
    precOnLakesEntry_ = entry;
}

// One flow slot per sub-basin and per unit of zlTotal_, plus the unused-by-count slot 0: 10
// sub-basins and zlTotal_ 4 give 15. subInterval_ is indexed [tracer][sub-interval][flow] and
// grows with the product; for tracer index 0 alone, 3600 sub-intervals make 3601 x 15 = 54015
// doubles.
void abflussmodellklasse::AllocateWorkArrays()
{
    const auto tracers = static_cast<std::size_t>(tracerCount_) + 1;
    const auto flows = static_cast<std::size_t>(zones_.count + zlTotal_) + 1;
    // Holds pointers only; FreeArrays clears them without deleting, so the buffers they are set to
    // must be owned elsewhere.
    translation_.assign(tracers, std::vector<double*>(flows, nullptr));
    subInterval_.assign(
        tracers, std::vector<std::vector<double>>(static_cast<std::size_t>(subIntervals_) + 1,
                                                  std::vector<double>(flows, 0.0)));
    progressText_.clear();
    lastProgressDay_ = -1;
}

int abflussmodellklasse::CountPattern(const std::string& text, const std::string& pattern)
{
    // The leading :: selects the free function; without it the member would call itself without
    // end.
    return ::CountPattern(text, pattern);
}

void abflussmodellklasse::ConnectDischarges(double** qg)
{
    if (IsActive() <= 0)
        return;
    // The pointer is kept and nothing is copied, so the caller's arrays must stay valid as long as
    // the routing reads them.
    runoff_ = qg;
    const auto tracers = static_cast<std::size_t>(tracerCount_) + 1;
    // Three slots more than the three counts together: 10 sub-basins, zlTotal_ 4 and alTotal_ 2
    // give 19.
    working_.assign(
        tracers,
        std::vector<double>(static_cast<std::size_t>(zones_.count + zlTotal_ + alTotal_) + 3, 0.0));
    // Routing-only mode: no sub-model hands runoff over; the earlier run's statistic does.
    if (routingOnly_ && !qg)
        InitRoutingMode();
    // Tests runoff_ and not qg, because in routing-only mode qg may be null and InitRoutingMode
    // supplies the discharges.
    if (!runoff_)
        Fatal(errc::RoutingWithoutRunoff,
              "No valid discharges for discharge routing!\nYou have to run the model including at "
              "least precipitation interpolation and soil model\nif discharges are wished.");
}

// Callers must be ready for null from a switched-off sub-model. The inner pointers lead into
// vectors that FreeArrays clears, so they must not be used after DeleteModule.
int** abflussmodellklasse::GetRoutingTargets()
{
    return IsActive() > 0 ? routingTargetsView_ : nullptr;
}

double** abflussmodellklasse::GetAbfrel()
{
    return IsActive() > 0 ? abfrelView_ : nullptr;
}

void abflussmodellklasse::SetRoutedDischargeMeasure(int measure)
{
    if (IsActive() > 0)
        routedMeasure_ = measure;
}

void abflussmodellklasse::SetIrrigationDemand(double* records)
{
    if (IsActive() <= 0)
        return;
    // The records are borrowed, here and in the call to each element. An element added after this
    // call would not receive them, so the elements must exist first.
    irrigationDemand_ = records;
    for (std::size_t e = 1; e < elements_.size(); ++e)
        elements_[e]->SetIrrigationDemand(records);
}

double** abflussmodellklasse::GetMaxIrrigation()
{
    // The view is empty before AllocateIrrigationArrays and after FreeArrays; the test turns that
    // into a plain null, since data() of an empty vector need not be null.
    return IsActive() > 0 && !maxIrrigView_.empty() ? maxIrrigView_.data() : nullptr;
}

double** abflussmodellklasse::GetMaxIrrigationFromReservoirs()
{
    return IsActive() > 0 && !maxIrrigFromReservoirsView_.empty()
               ? maxIrrigFromReservoirsView_.data()
               : nullptr;
}

// Needs no test of the switch: without elements the loop does not run. The list is appended to,
// not cleared, so a second call enters the reservoirs twice.
void abflussmodellklasse::CollectReservoirs(std::vector<SP_class*>& list)
{
    for (std::size_t e = 1; e < elements_.size(); ++e)
        elements_[e]->CollectReservoirs(list);
}

// Leaves lakesOn_ and readMode_ as they are when there is no lake_codes grid, and sets both to 0
// when lakes are switched off, in spin-up and in routing-only mode. Only otherwise does the
// section's read mode replace the one given to the constructor.
void abflussmodellklasse::ReadLakeModelSection(const std::string& section)
{
    if (FindGrid("lake_codes", false) == 0)
    {
        if (log_)
            *log_ << "INFO: no LAKE-grid was found in " << Name() << "\n"
                  << "Lake modelling is switched off for " << Name() << ".\n"
                  << kEndEntry;
        return;
    }
    FindSection(section, true);
    ReadControlValue(controlFile_, "%d", &lakesOn_, "flow control parameter for " + section,
                     lineBuffer_);
    if (spinUp_ != 0 || routingOnly_ != 0)
    {
        lakesOn_ = 0;
        readMode_ = 0;
        return;
    }
    if (lakesOn_ <= 0)
    {
        // A negative switch becomes 0 too, so later code sees either 0 or a positive value.
        lakesOn_ = 0;
        readMode_ = 0;
        return;
    }
    // The initialization method, Albedo_OpenWater and z0_OpenWater belong to other sub-models.
    for (int skip = 0; skip < 3; ++skip)
        ControlFileScanner::SkipRestOfLine(controlFile_, lineBuffer_);
    ReadControlValue(controlFile_, "%d", &readMode_, "readgrids for " + section, lineBuffer_);
    CheckValue(log_, section + ", line 5", ValueRangeOf("[lake_model]", "line 5"), readMode_);
}

// Construct has closed the control file by then, so it is opened again by name. A stream still
// open in controlFile_ would be overwritten and lost, so this may be called only after that close.
void abflussmodellklasse::ReadLakeSectionAgain(const std::string& section)
{
    controlFile_ = std::fopen(controlFileName_.c_str(), "r");
    if (!controlFile_)
        Fatal(errc::ControlFileOpen, "error opening " + controlFileName_);
    try
    {
        ReadLakeModelSection(section);
    }
    catch (...)
    {
        // A failed read must close the file as well; the exception then goes on unchanged, with
        // controlFile_ null.
        std::fclose(controlFile_);
        controlFile_ = nullptr;
        throw;
    }
    std::fclose(controlFile_);
    controlFile_ = nullptr;
}

void abflussmodellklasse::FlushOutput()
{
    if (IsActive() <= 0)
        return;
    if (routedStatistic_)
        routedStatistic_->FlushLines();
    if (channelStatistic_)
        channelStatistic_->FlushLines();
    for (std::size_t t = 1; t < routingTracers_.size(); ++t)
        if (routingTracers_[t].statistic)
            routingTracers_[t].statistic->FlushLines();
    for (std::size_t e = 1; e < elements_.size(); ++e)
        elements_[e]->FlushElementFiles();
}

void abflussmodellklasse::MarkStepComplete()
{
    if (IsActive() <= 0)
        return;
    for (std::size_t e = 1; e < elements_.size(); ++e)
        elements_[e]->MarkCompleteRows();
}

void abflussmodellklasse::KeepCompleteRows()
{
    if (IsActive() <= 0)
        return;
    for (std::size_t e = 1; e < elements_.size(); ++e)
        elements_[e]->KeepCompleteRows();
}

// The order matters: the efficiency is written while the observed data and the routed statistic
// exist, each statistic is finished before its pointer is dropped, and the elements close down
// before FreeArrays removes them. The base class comes last.
void abflussmodellklasse::DeleteModule()
{
    if (IsActive() > 0)
    {
        // The state section and the inflow, abstraction and reservoir files come with the
        // routing's time step; nothing of them exists yet.
        ReleaseTracerGrids();
        // WriteEfficiency reads through efficiencyView_, which FreeArrays empties, so it has to
        // run before that call and before Finish.
        if (finalOutput_ == 1 && observed_ && observedWindow_.size() == 21 && routedStatistic_ &&
            ProcessNumber() == 0)
            routedStatistic_->WriteEfficiency(efficiencyView_[0].data(), efficiencyView_[1].data());
        observed_.reset();
        if (routedStatistic_)
            routedStatistic_->Finish();
        routedStatistic_.reset();
        if (channelStatistic_)
            channelStatistic_->Finish();
        channelStatistic_.reset();
        for (std::size_t e = 1; e < elements_.size(); ++e)
            elements_[e]->DeleteModule();
    }
    FreeArrays();
    deleted_ = true;
    modelobject::DeleteModule();
}

// Reached from DeleteModule or from the destructor. A repeated call does no harm, as containers
// are left empty and freed grids are set to null.
void abflussmodellklasse::FreeArrays()
{
    elements_.clear();
    reservoirDirectory_.clear();
    connectionFlags_.clear();
    subInterval_.clear();
    working_.clear();
    translation_.clear();
    for (int k = 0; k < 2; ++k)
    {
        efficiency_[k].clear();
        efficiencyView_[k].clear();
        abfrel_[k].clear();
        abfrelView_[k] = nullptr;
    }
    observedWindow_.clear();
    observedColumn_.clear();
    for (int k = 0; k < 3; ++k)
    {
        routingTargets_[k].clear();
        // GetRoutingTargets hands out the view itself, so a late caller finds null entries here
        // instead of pointers into freed memory.
        routingTargetsView_[k] = nullptr;
    }
    memberList_.clear();
    maxIrrig_.clear();
    maxIrrigFromReservoirs_.clear();
    maxIrrigView_.clear();
    maxIrrigFromReservoirsView_.clear();
    irrigationHandled_.clear();
    irrigationBalance_.clear();
    progressText_.clear();
    // Clearing the vector would not free the matrices behind its entries, so they are freed one by
    // one first, with the row bounds kept for them.
    for (Grid& g : tracerCopies_)
        if (g)
            FreeMatrix(g, tracerCopyFirst_, tracerCopyLast_, domain_.ncols);
    tracerCopies_.clear();
    lakeCells_.clear();
    lakeGrids_ = LakeGrids{};
    if (precOnLakes_)
    {
        // The pool gives up its entry before the matrix is freed, so it does not refer to freed
        // memory in between.
        if (precOnLakesEntry_ > 0)
            ReleaseGrid(precOnLakesEntry_);
        FreeMatrix(precOnLakes_, 1, domain_.nrows, domain_.ncols);
        precOnLakes_ = nullptr;
        precOnLakesEntry_ = 0;
    }
    // The loop runs over the addresses of the members so that the members themselves become null
    // and not copies of them.
    for (Grid* g : {&transpirationOnLakes_, &snowEvapOnLakes_, &interceptionEvapOnLakes_})
        if (*g)
        {
            FreeMatrix(*g, 1, domain_.nrows, domain_.ncols);
            *g = nullptr;
        }
}
