/*
 * Sets irrigation up, ties it to the soil and routing data it borrows, and takes it down again.
 * Construction reads the statistic lines, looks up the grids and copies the zone table; the
 * setters then store pointers that RunStep reads and writes through. SetMaxIrrigation and
 * SetRoutingTargets therefore have to be called before the first step, and LinkTracerStorage
 * before a step with tracers. When switched off or under the spin-up, construction stops early, so
 * the statistics stay null and the vectors empty, and the other methods check for this before
 * using them.
 */
#include "surface/irrigation/irrigate.h"

#include "config/tracer.h"
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "tables/irrigation.h"
#include "tables/value_check.h"

#include <cstdio>

irrigationclass::irrigationclass(DiagnosticsLog* log, const SubmodelSettings& settings,
                                 IrrigationEntry* irrigationTable)
    : teilmodellklasse(log, settings, 1, true), table_(irrigationTable), spinUp_(settings.spinUp)
{
    if (!SwitchedOnOutsideRoutingOnly())
        return;
    // Under the response-unit spin-up irrigation does nothing and reads nothing further.
    if (spinUp_ == 1)
    {
        // The member is cleared before the file is closed, so no stale handle stays in the object
        // if Fatal leaves the constructor.
        std::FILE* file = controlFile_;
        controlFile_ = nullptr;
        if (file && std::fclose(file) != 0)
            Fatal(errc::ControlFileClose, "error closing " + controlFileName_);
        return;
    }
    if (log_)
        *log_ << "file irrigate, compiled at " << __DATE__ << ", " << __TIME__ << kEndEntry;
    // The routing's availability arrays and the demand they answer live on the first process.
    if (processCount_ > 1)
        Fatal(errc::IrrigationNeedsRouting,
              "irrigation runs with one process only (the channel routing's arrays of available "
              "water live on the first process); this run has " +
                  std::to_string(processCount_) + " processes");
    BindPartitionGrids();
    // Has to run while the control file is open and before CreateStatistics, which uses the file
    // names and codes filled in here.
    ReadSection();
    std::FILE* file = controlFile_;
    controlFile_ = nullptr;
    if (std::fclose(file) != 0)
        Fatal(errc::ControlFileClose, "error closing " + controlFileName_);
    FindGrids();
    CreateStatistics(settings);
    const int entries = EntryCount();
    // One slot per table position, with slot 0 unused: three entries give four slots. CellAmounts
    // writes by position and never resizes.
    scheduleAmount_.assign(static_cast<std::size_t>(entries) + 1, 0.0);
}

irrigationclass::~irrigationclass()
{
    // May be the second call after DeleteModule; by then the statistic pointers are null and the
    // vectors empty, so nothing is finished twice.
    Release();
}

void irrigationclass::ReadSection()
{
    const std::string text = "Name des GWSTANDstatfiles fuer ";
    // The statistic codes in their range of the table of value ranges, named by the file, the
    // line and the section.
    auto checked = [&](std::string& name, int& code)
    {
        ReadControlValuePair(controlFile_, "%s%d", &name, &code, text, lineBuffer_);
        CheckControlValue(log_, controlFileName_, controlFile_, "[irrigation]",
                          "statistic lines, word 2", code);
    };
    // Each call consumes one line of the section, so the order of the two calls decides which line
    // belongs to which statistic.
    checked(groundwaterStatName_, groundwaterStatCode_);
    checked(surfaceStatName_, surfaceStatCode_);
}

void irrigationclass::FindGrids()
{
    // The grids stay owned by the pool; only their pointers are kept, so that the cell loops need
    // no lookup by name.
    auto grid = [&](const std::string& id) { return (*pool_)[RequireGrid(id)].grid; };
    g_.precipitationEntry = RequireGrid("precipitation");
    g_.precipitation = (*pool_)[g_.precipitationEntry].grid;
    g_.codes = grid("irrigation_codes");
    g_.maxPumping = grid("Max_Pumping");
    // The entry number is kept beside the pointer because StoreAndWrite passes the entry, not the
    // grid, to OutputGrid.
    g_.amountsEntry = RequireGrid("irrigation_amounts");
    g_.amounts = (*pool_)[g_.amountsEntry].grid;
    g_.sb1 = grid("SB_1_grid");
    g_.sbLow = grid("SBLOW_grid");
    g_.sbHigh = grid("SBHIGH_grid");
    g_.ratio = grid("ETR2ETP");
    g_.rootDepth = grid("root_depth" + std::to_string(1));
}

void irrigationclass::CreateStatistics(const SubmodelSettings& settings)
{
    // Copies of the soil model's zone table: code and area share kept, sums 0.
    auto copy = [&](std::vector<ZoneRecord>& zones)
    {
        // Record 0 is included because its area share holds the total area, from which
        // BalanceAndRestrict derives each sub-basin's km2.
        zones.assign(static_cast<std::size_t>(zoneCount_) + 1, ZoneRecord{0, 0, 0, 0, 0});
        // Without a zone table the loop ends at once and the records stay zero.
        for (int z = 0; z <= zoneCount_ && zoneRecords_; ++z)
        {
            zones[static_cast<std::size_t>(z)].code = zoneRecords_[z].code;
            zones[static_cast<std::size_t>(z)].areaShare = zoneRecords_[z].areaShare;
        }
    };
    copy(groundwaterZones_);
    copy(surfaceZones_);
    copy(demand_);
    StatisticRegistry* registry = settings.registry;
    if (!registry)
    {
        ownRegistry_ = CreateStatisticRegistry();
        registry = &ownRegistry_;
    }
    // Only two of the three zone copies get a statistic; demand_ is summed by AddSurfaceValue and
    // zeroed by hand in the step.
    groundwaterStatistic_ =
        CreateZoneStatistic(groundwaterZones_, groundwaterStatCode_, groundwaterStatName_,
                            "irrigation water amount from groundwater [mm]", *registry);
    surfaceStatistic_ =
        CreateZoneStatistic(surfaceZones_, surfaceStatCode_, surfaceStatName_,
                            "irrigation water amount from  surface water [mm]", *registry);
}

void irrigationclass::SetQg(double** qg)
{
    if (IsActive() > 0)
        qg_ = qg;
}

double* irrigationclass::GetIrrigationDemand()
{
    if (IsActive() <= 0 || spinUp_ == 1 || demand_.empty())
        return nullptr;
    // The caller sees the records as one run of doubles starting at record 0, so sub-basin 3
    // begins at element 15. The address holds until Release, because demand_ is sized only in the
    // constructor.
    return &demand_[0].weightSum;
}

void irrigationclass::SetRiverExchangeRecords(RiverExchangeRecord* records)
{
    // Null is accepted here, unlike in the routing setters below: the balance then leaves out the
    // lowering of river discharges.
    if (IsActive() > 0)
        riverRecords_ = records;
}

void irrigationclass::FailNoRouting(const std::string& text)
{
    Fatal(errc::IrrigationNeedsRouting, text);
}

void irrigationclass::SetMaxIrrigation(double** maxirrig, double** fromReservoirs)
{
    if (IsActive() <= 0)
        return;
    if (!maxirrig || !fromReservoirs)
        FailNoRouting(std::string("if irrigation is modelled, also routing has to be modelled!") +
                      (!maxirrig ? "\n(Adress of array maxirrig[] is NULL\n"
                                 : "\n(Adress of array maxirrigFromReservoirs[] is NULL\n"));
    // Both arrays stay with the routing, but the step writes to their row 0: BalanceSubbasins
    // leaves the supply fractions in the first and the reservoir withdrawals in the second. The
    // available water must therefore be entered anew before each step.
    maxirrig_ = maxirrig;
    fromReservoirs_ = fromReservoirs;
}

void irrigationclass::SetRoutingTargets(int** targets)
{
    if (IsActive() <= 0)
        return;
    if (!targets)
        FailNoRouting("if irrigation is modelled, also routing has to be modelled! "
                      "\n(Adress of array routing-target is NULL)\n");
    // Row 1 is read again in each step, so changes the routing makes to its targets take effect
    // without another call.
    routingTargets_ = targets;
}

void irrigationclass::SetAbfrel(double** abfrel)
{
    if (IsActive() <= 0)
        return;
    if (!abfrel)
        FailNoRouting("if irrigation is modelled, also routing has to be modelled! \n(Adress of "
                      "array abfrel is NULL)\n");
    abfrel_ = abfrel;
}

void irrigationclass::LinkTracerStorage()
{
    if (IsActive() <= 0 || spinUp_ == 1 || tracerCount_ <= 0)
        return;
    // Slot 0 stays null because tracers count from 1, as in the loop below.
    tracerStorage_.assign(static_cast<std::size_t>(tracerCount_) + 1, nullptr);
    // Water pumped from groundwater carries the concentration of the layers it is drawn from,
    // which the soil model works out with "Max_Pumping"; the soil's concentration grid beside
    // its tracer stack stands in where the soil model gives none.
    for (int i = 1; i <= tracerCount_; ++i)
    {
        const std::string t = std::to_string(i);
        // The second grid is required only when the first is not found, so a missing fallback does
        // no harm while the pumped concentration exists.
        const int pumped = FindGrid("concpump_tracer_" + t + "_unsatzon_model", false);
        tracerStorage_[static_cast<std::size_t>(i)] =
            (*pool_)[pumped > 0 ? pumped : RequireGrid("concstor_tracer_" + t + "_unsatzon_model")]
                .grid;
    }
}

void irrigationclass::InitTracerGrids(int& error, int tracerCount, TracerEntry* table,
                                      StatisticRegistry& registry, int capacity)
{
    // Set before the early return, so a caller of an inactive object reads success.
    error = 0;
    if (IsActive() <= 0 || spinUp_ == 1)
        return;
    teilmodellklasse::InitTracerGrids(error, tracerCount, table, registry, capacity);
    // An error code from the base becomes an exception here, before the loop below uses tracer
    // entries that may not be set up.
    if (error != 0)
        throw error;
    for (int i = 1; i <= tracerCount_; ++i)
        Tracer(i).incoming =
            (*pool_)[RequireGrid("concflux_tracer_" + std::to_string(i) + "_input")].grid;
}

void irrigationclass::ReleaseTracerGrids()
{
    if (IsActive() <= 0 || spinUp_ == 1)
        return;
    teilmodellklasse::ReleaseTracerGrids();
    // Drops only the borrowed pointers; LinkTracerStorage has to run again before another step
    // with tracers.
    tracerStorage_.clear();
}

void irrigationclass::FlushOutput()
{
    if (IsActive() <= 0 || spinUp_ == 1)
        return;
    for (zonalstatistic* s : {groundwaterStatistic_.get(), surfaceStatistic_.get()})
        if (s)
            s->FlushLines();
    // A tracer may have no statistic, so each pointer is tested.
    for (int i = 1; i <= tracerCount_; ++i)
        if (Tracer(i).statistic)
            Tracer(i).statistic->FlushLines();
}

void irrigationclass::Release()
{
    // Each statistic is finished and destroyed before the zone records it was created on are
    // cleared below. Resetting the pointer is what makes a repeated call harmless.
    for (std::unique_ptr<zonalstatistic>* s : {&groundwaterStatistic_, &surfaceStatistic_})
        if (*s)
        {
            (*s)->Finish();
            s->reset();
        }
    groundwaterZones_.clear();
    surfaceZones_.clear();
    demand_.clear();
    scheduleAmount_.clear();
}

void irrigationclass::DeleteModule()
{
    if (spinUp_ == 1)
        return;
    // Own statistics are finished before the base class takes down its part.
    if (IsActive() > 0)
        Release();
    modelobject::DeleteModule();
}
