// verdunstungsmodellklasse: construction, input grids, registration of the outputs and their
// statistics, links, lakes and release. The section is read in etpetr_section.cpp, the step is
// in etpetr_step.cpp.

#include "surface/evapotranspiration/etpetr.h"

#include "config/defltuzr.h" // HruRecord
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/process/parallel.h"
#include "tables/multilayer.h"
#include "tables/value_ranges.h"

#include <algorithm>
#include <cstdio>

// The base class is set up first, then Construct does the fallible work inside the try block. An
// int thrown there leaves unchanged, so a caller sees the original error code; anything else, such
// as std::bad_alloc, is reported as ConstructionFailed.
verdunstungsmodellklasse::verdunstungsmodellklasse(DiagnosticsLog* log,
                                                   const SubmodelSettings& settings)
    : teilmodellklasse(log, settings, 1, true)
{
    try
    {
        Construct(settings);
    }
    catch (int)
    {
        // The destructor does not run for an object whose constructor throws, so whatever
        // Construct had built up to the failure has to be released here.
        FreeAll();
        throw;
    }
    catch (...)
    {
        FreeAll();
        Fatal(errc::ConstructionFailed, "set-up of " + Name() + " failed");
    }
}

// After DeleteModule this is the second FreeAll, which finds null grids and empty writers and does
// nothing.
verdunstungsmodellklasse::~verdunstungsmodellklasse()
{
    FreeAll();
}

// Sets the sub-model up in dependency order: partition and layer count, then the control file's
// section, then input grids, then output grids and statistics, then the row and zone lists. An
// early return leaves a valid object with no outputs registered.
void verdunstungsmodellklasse::Construct(const SubmodelSettings& settings)
{
    if (!pool_ || !settings.zoneRank)
        return;
    if (!SwitchedOnOutsideRoutingOnly())
        return;
    if (log_)
        *log_ << "file etpetr, compiled at " << __DATE__ << ", " << __TIME__ << kEndEntry;
    BindPartitionGrids();
    registry_ = settings.registry;
    spinUp_ = settings.spinUp;
    hruList_ = settings.hruList;
    layers_ = 1;
    // Record 0 with a positive code turns the multi-layer mode on, and record 1 gives the number
    // of layers, raised to 1 if it is smaller. Without the table, or with a code of 0 or less,
    // there is one layer.
    if (multilayerTable_ && multilayerTable_[0].Code > 0)
        layers_ = std::max(1, multilayerTable_[1].LayerCount);
    // Element 0 stands for the totals and elements 1 to layers_ for the single layers, so 3 layers
    // need 4 elements.
    layer_.resize(static_cast<std::size_t>(layers_) + 1);

    // The order matters: FindInputs and RegisterLayer branch on method_, and RegisterLayer needs
    // the names and statistic codes of layer 0, so the reading comes before both.
    ReadMethod();
    ReadMonthTables();
    ReadNamesAndCodes();
    ReadRadiationParameters();
    ReadClosingLines();
    CheckParameters();
    FindInputs();
    // Stefan-Boltzmann constant in W/(m^2 K^4) times the step length in hours, which gives Wh/m^2
    // per step like the radiation inputs. A step of 1440 minutes gives 24 * 5.67e-8 = 1.3608e-6.
    sigmaDt_ = timeStep_ / 60.0 * 5.67e-8;
    RegisterOutputs();
    BuildRowZones();
}

// Looks up the grids the chosen method needs and records the optional ones found as bits in
// inputs_. Optional grids go through the find lambda and may stay null; mandatory ones go through
// RequireGrid or Require, whose result indexes the pool without a further test.
void verdunstungsmodellklasse::FindInputs()
{
    GridPool& pool = *pool_;
    // An entry of 0 or less means that no such grid exists and becomes null, which the tests below
    // rely on.
    auto find = [&](const char* id) -> Grid
    {
        const int e = FindGrid(id, false);
        return e > 0 ? pool[e].grid : nullptr;
    };
    // Penman/Monteith (1) and Wendling (3) are the methods that work from radiation or sunshine.
    const bool radiationMethod = method_ == 1 || method_ == 3;
    if (method_ == 4)
    {
        // Method 4 (Haude) takes its humidity, vapour pressure and temperature from the grids with
        // the suffix _14, not from those of the current step.
        humidity_ = find("air_humidity_14");
        vapourPressure_ = find("vapor_pressure_14");
    }
    if (method_ == 1)
    {
        humidity_ = find("air_humidity");
        vapourPressure_ = find("vapor_pressure");
        airPressure_ = find("air_pressure");
        wind_ = find("wind_speed");
    }
    if (radiationMethod)
    {
        // Net radiation takes precedence. Global radiation is looked up just when net radiation is
        // absent, and netRadiation_ records which of the two radiation_ points to, since the
        // kRadiation bit is the same for both.
        radiation_ = find("net_radiation");
        netRadiation_ = radiation_ ? 1 : 0;
        if (!radiation_)
            radiation_ = find("global_radiation");
        sunshine_ = find("sunshine_duration");
    }
    // One bit per optional input, so that the checks below can test combinations: radiation
    // without sunshine sets kRadiation alone and still passes the first check.
    inputs_ = (humidity_ ? kHumidity : 0) | (vapourPressure_ ? kVapourPressure : 0) |
              (radiation_ ? kRadiation : 0) | (sunshine_ ? kSunshine : 0) | (wind_ ? kWind : 0) |
              (airPressure_ ? kAirPressure : 0);
    if (radiationMethod && !(inputs_ & (kRadiation | kSunshine)))
        Fatal(errc::EvapotranspirationInput,
              "--------------------------- ERROR ----------------------------------------\n"
              "Evapotranspiration requires at least one of the following entities\n"
              "erlative sunshine duration (SSD, in 1/1)  or global radiation  (RG, in "
              "Wh/m^2).\nor net radiation (RN, in Wh/m^2) (either RG or RN!)\n"
              "-------------------------------------------------------------------\n");
    // Either humidity or vapour pressure is enough; the error comes when both are missing.
    if ((method_ == 1 || method_ == 4) && !(inputs_ & (kHumidity | kVapourPressure)))
        Fatal(errc::EvapotranspirationInput,
              "---------------------------- ERROR ---------------------------------------\n"
              "Evapotranspiration requires at least one of the following entities\n"
              "vapor pressure (e, in mbar) or relative air humidity (RLF, in 1/1).\n"
              "-------------------------------------------------------------------\n");
    // The sun-angle table holds 24 daylight sub-intervals: a step of more than a day could
    // need more wherever the clear-sky radiation is computed.
    if (radiationMethod && timeStep_ > 1440 && !((inputs_ & kRadiation) && (inputs_ & kSunshine)))
        Fatal(errc::EvapotranspirationInput,
              "method " + std::to_string(method_) + " of " + name_ + " with a time step of " +
                  std::to_string(timeStepMinutes_) +
                  " minutes: the clear-sky radiation is summed over at most 24 daylight hours "
                  "per step; give both radiation and sunshine duration, or a step of at most "
                  "1440 minutes");

    if (method_ == 4)
        temperature_ = pool[RequireGrid("temperature_14")].grid;
    else
        temperature_ = pool[pool.Require({"corr_temperature", "temperature"}, log_, name_)].grid;
    // Set without a test because temperature is mandatory and was fetched through a required
    // lookup just above.
    inputs_ |= kTemperature;
    elevation_ = pool[RequireGrid("[elevation_model]")].grid;
    // One memo for each row of this process's band. The lower bound of 0 matters for an empty
    // band: rows 5 to 3 would give -1, which the cast to size_t would turn into a huge size.
    rowPressure_.assign(
        static_cast<std::size_t>(std::max(0, domain_.lastRow - domain_.firstRow + 1)),
        PressureMemo{});
    if (radiationMethod)
        albedo_ = pool[RequireGrid("albedo")].grid;
    FindLayerGrids();
    if (method_ == 1)
        FindPenmanInputs();
    // Glaciers are optional under either name. If both are missing, glacier_ stays null and
    // RegisterCellGrids opens no glacier statistic.
    glacier_ = find("GlacierizedCells");
    if (!glacier_)
        glacier_ = find("ice_firn");
    if (spinUp_)
    {
        hruGrid_ = pool[RequireGrid("HydrologicResponseUnits")].grid;
        masterGrid_ = pool[RequireGrid("MasterHydrologicResponseUnits")].grid;
    }
}

// Every layer needs its full set of seven grids. The unnumbered land use grid belongs to element 0
// and is required just when there is more than one layer.
void verdunstungsmodellklasse::FindLayerGrids()
{
    GridPool& pool = *pool_;
    if (layers_ > 1)
        layer_[0].landuse = pool[RequireGrid("landuse")].grid;
    for (int l = 1; l <= layers_; ++l)
    {
        Layer& L = layer_[static_cast<std::size_t>(l)];
        // Identifiers end in the layer number even with a single layer, so layer 1 reads
        // "landuse1" and "leaf_area_index1".
        const std::string n = std::to_string(l);
        L.landuse = pool[RequireGrid("landuse" + n)].grid;
        L.lai = pool[RequireGrid("leaf_area_index" + n)].grid;
        L.rootDepth = pool[RequireGrid("root_depth" + n)].grid;
        L.vcf = pool[RequireGrid("vegetation_coverage_degree" + n)].grid;
        L.rsc = pool[RequireGrid("SurfaceCanopyResistance" + n)].grid;
        L.rsi = pool[RequireGrid("SurfaceIntercepResistance" + n)].grid;
        L.z0 = pool[RequireGrid("RoughnessLength" + n)].grid;
    }
}

// --- registration ----------------------------------------------------------------------------

int verdunstungsmodellklasse::TakeEntry(const std::string& message)
{
    // kFullPosition is the pool's answer when no entry is free, so it must never be used as an
    // index. The entry is just looked up here; callers fill it through RegisterGrid.
    const int e = pool_->FirstFreeEntry();
    if (e == GridPool::kFullPosition)
        Fatal(errc::NoFreeGrid, message);
    return e;
}

// Allocates rows first to last and sets this process's own cells to valid, the others to nodata.
// Without an owner grid the zone grid alone decides. The result belongs to the caller, and
// FreeGrid releases it.
Grid verdunstungsmodellklasse::NewGrid(int first, int last, double valid)
{
    Grid g = matrix(first, last, domain_.ncols, domain_.nrows);
    const double nodata = domain_.nodata;
    // Each row writes its own cells and reads shared grids without changing them, so the rows may
    // be worked in any order.
    ForEachRow(first, last,
               [&](int r)
               {
                   for (int c = 1; c <= domain_.ncols; ++c)
                   {
                       // The row range is tested before ownerGrid_ is read, so the owner grid is
                       // not accessed for rows outside this process's band.
                       const bool own =
                           zoneGrid_[r][c] != nodata &&
                           (!ownerGrid_ || (r >= domain_.firstRow && r <= domain_.lastRow &&
                                            ownerGrid_[r][c] == processNumber_));
                       g[r][c] = own ? valid : nodata;
                   }
               });
    return g;
}

// Prepares the zone records, creates the writer and writes the file header. The caller must have
// set s.code and s.fileName before, because the writer is built from both.
void verdunstungsmodellklasse::OpenStatistic(Statistic& s, const std::string& quantity,
                                             const std::string& module, int precision)
{
    // Sized before zones.data() goes to the writer: resizing the vector later could move the
    // storage and leave that pointer dangling. Positions run from 0 to zoneCount_, hence the extra
    // element.
    s.zones.assign(static_cast<std::size_t>(zoneCount_) + 1, ZoneRecord{0, 0, 0, 0, 0});
    // Without zone records the loop ends at once and the entries keep their zeros.
    for (int z = 0; z <= zoneCount_ && zoneRecords_; ++z)
    {
        ZoneRecord& r = s.zones[static_cast<std::size_t>(z)];
        r.code = zoneRecords_[z].code;
        r.areaShare = zoneRecords_[z].areaShare;
        r.secondWeightSum = zoneRecords_[z].secondWeightSum;
    }
    s.on = DecodeStatisticCode(s.code).mode > 0;
    // The writer is handed *log_, so a missing log has to stop the set-up before that dereference.
    if (!log_)
        Fatal(errc::StatisticFileOpen, "the statistics of " + name_ + " need a log");
    std::uint32_t status = 0;
    s.writer = std::make_unique<zonalstatistic>(
        status, *log_, relCellArea_, domain_.nrows, domain_.ncols, s.zones.data(), zoneCount_,
        s.code, precision, s.fileName, outputDirectory_, outputList_.empty() ? 0 : outputList_[0],
        outputList_.empty() ? nullptr : outputList_.data(), timeStep_ < 60);
    // Thrown as an int so that the constructor's first handler passes the writer's own code on
    // instead of replacing it with ConstructionFailed.
    if (status != 0)
        throw static_cast<int>(status);
    if (!registry_)
        Fatal(errc::StatisticFileOpen, "the statistics of " + name_ + " need a registry");
    s.writer->WriteHeader(quantity, module, *registry_, kStatisticRegistryCapacity);
}

namespace
{
// Suffix for the quantity name of the potential transpiration statistics. Every value other than 1
// to 3 gets the Haude text, which is the name for method 4.
const char* MethodText(int method)
{
    switch (method)
    {
    case 1:
        return "(Penman/Monteith)_";
    case 2:
        return "(HAMON)_";
    case 3:
        return "(WENDLING)_";
    default:
        return "(HAUDE)_";
    }
}
} // namespace

// Creates and registers the potential, real and interception grids of layer l with their
// statistics. Layer 0, the total, has to be registered with its names already read, since the
// other layers derive their names and codes from it.
void verdunstungsmodellklasse::RegisterLayer(int l)
{
    Layer& L = layer_[static_cast<std::size_t>(l)];
    if (l > 0)
    {
        const LayerNames& n0 = layer_[0].names;
        // The statistic names derive from layer 0's names, not from its potStat.fileName and the
        // like: opening a statistic completes fileName with the output folder, which must not
        // enter the derived name.
        L.names =
            LayerNames{etp::LayerName(n0.potName, l),       etp::LayerName(n0.realName, l),
                       etp::LayerName(n0.interceptName, l), etp::LayerName(n0.potStat, l),
                       etp::LayerName(n0.realStat, l),      etp::LayerName(n0.interceptStat, l)};
        // The layers share the total's statistic codes, so a statistic switched on for the total
        // is on for each layer as well.
        L.potStat.code = layer_[0].potStat.code;
        L.realStat.code = layer_[0].realStat.code;
        L.interceptStat.code = layer_[0].interceptStat.code;
    }
    const std::string n = std::to_string(l);
    const std::string full = std::to_string(GridPool::kFullPosition);
    const int first = domain_.firstRow;
    const int last = domain_.lastRow;

    // The entry is secured before the grid is allocated, so a full pool fails without a matrix
    // left to clean up.
    L.potEntry = TakeEntry("no free grid left" + full);
    L.pot = NewGrid(first, last, 0.0);
    RegisterGrid(L.potEntry, L.names.potName, L.pot, nullptr, 1, "pot_transpiration" + n,
                 potWriteCode_, first, last);
    L.potStat.fileName = L.names.potStat;
    OpenStatistic(L.potStat, "pot_transpiration" + n + MethodText(method_), name_, 5);

    // Real transpiration: the band, as every grid here (the lakes take their cells' values
    // into a copy of their own on the first process).
    L.realEntry = TakeEntry("no free grid left of " + full + "!\n");
    L.real = NewGrid(first, last, 0.0);
    RegisterGrid(L.realEntry, L.names.realName, L.real, nullptr, 1, "real_transpiration" + n,
                 realWriteCode_, first, last);
    L.realStat.fileName = L.names.realStat;
    OpenStatistic(L.realStat,
                  l == 0 ? "total_Evapotranspiration_as_sum_of_ETR1..n_EI1..n_EVAR_and_EVRS_"
                         : "real_transpiration" + n,
                  name_, 5);

    L.interceptEntry = TakeEntry("no free ghrid left of " + full + "!\n");
    L.intercept = NewGrid(first, last, 0.0);
    RegisterGrid(L.interceptEntry, L.names.interceptName, L.intercept, nullptr, 1,
                 "potential_InterceptionEvap" + n, interceptWriteCode_, first, last);
    L.interceptStat.fileName = L.names.interceptStat;
    OpenStatistic(L.interceptStat, "potential_InterceptionEvap" + n, name_, 5);
}

// Registers the grids that exist once per cell rather than per layer, and then opens their
// statistics.
void verdunstungsmodellklasse::RegisterCellGrids()
{
    const int first = domain_.firstRow;
    const int last = domain_.lastRow;
    const std::string full = "no free grid left" + std::to_string(GridPool::kFullPosition);
    struct Item
    {
        Grid* grid;
        int* entry;
        const std::string* fileName;
        const char* identifier;
        int writeCode;
        double valid;
    };
    // Named strings instead of literals in the table, because each item holds a pointer to its
    // file name and that string has to live until the loop ends.
    const std::string radiationFile = "correctedradiation";
    const std::string cloudFile = "cloudiness";
    const std::string ssdFile = "SSDTemp";
    // The items point at the member variables, so the loop fills grid and entry in place. The last
    // number is the start value of own cells: SSDTemp begins at 0.5, a middle value for relative
    // sunshine, the others at 0. The last three have no configurable name and write code 0.
    const Item items[] = {
        {&potEvap_, &potEvapEntry_, &potEvapName_, "potential_evaporation", potEvapWriteCode_, 0},
        {&realEvap_, &realEvapEntry_, &realEvapName_, "real_evaporation", realEvapWriteCode_, 0},
        {&snowEvap_, &snowEvapEntry_, &snowEvapName_, "snow_evaporation", snowEvapWriteCode_, 0},
        {&correctedRadiation_, &correctedRadiationEntry_, &radiationFile,
         "AspectCorrectedGlobalRadiation", 0, 0},
        {&cloudiness_, &cloudinessEntry_, &cloudFile, "cloudiness", 0, 0},
        {&ssdTemp_, &ssdTempEntry_, &ssdFile, "SSDTemp", 0, 0.5},
    };
    for (const Item& it : items)
    {
        *it.entry = TakeEntry(full);
        *it.grid = NewGrid(first, last, it.valid);
        RegisterGrid(*it.entry, *it.fileName, *it.grid, nullptr, 1, it.identifier, it.writeCode,
                     first, last);
    }
    OpenStatistic(potEvapStat_, "potential_evaporation", "", 5);
    OpenStatistic(realEvapStat_, "real_evaporation", "", 5);
    // The glacier snow's statistic takes its name before the snow evaporation statistic
    // completes its own with the output folder.
    if (glacier_)
    {
        const std::string& name = snowEvapStat_.fileName;
        const std::size_t dot = name.rfind('.');
        // The suffix goes before the last dot: "snow.sub.dat" becomes "snow.sub_glacier.dat",
        // while a name without a dot gets it at the end.
        snowEvapGlacierStat_.fileName = dot == std::string::npos
                                            ? name + "_glacier"
                                            : name.substr(0, dot) + "_glacier" + name.substr(dot);
        snowEvapGlacierStat_.code = snowEvapStat_.code;
    }
    OpenStatistic(snowEvapStat_, "snow_evaporation", "", 5);
    if (glacier_)
        OpenStatistic(snowEvapGlacierStat_, "snow_evaporation_on_glaciers_[mm_Subbasin]", "", 5);
    OpenStatistic(radiationStat_, "Global_Radiation_corrected_by_Exposition_", name_, 2);
    OpenStatistic(cloudStat_, "cloudiness", name_, 2);
}

// Layer 0 comes first because the layers above it copy its codes and build their names from its
// names.
void verdunstungsmodellklasse::RegisterOutputs()
{
    for (int l = 0; l <= layers_; ++l)
        RegisterLayer(l);
    RegisterCellGrids();
}

// Lists for each row of the band the zone positions its own cells belong to, packed into one
// array. Row r owns the elements of rowZones_ from rowZoneStart_[r - first] up to, but not
// including, rowZoneStart_[r - first + 1].
void verdunstungsmodellklasse::BuildRowZones()
{
    const int first = domain_.firstRow;
    const int last = domain_.lastRow;
    // One start per row plus a closing one: rows 5 to 7 need 4 elements.
    rowZoneStart_.assign(static_cast<std::size_t>(last - first + 2), 0);
    rowZones_.clear();
    for (int r = first; r <= last; ++r)
    {
        const std::size_t begin = rowZones_.size();
        rowZoneStart_[static_cast<std::size_t>(r - first)] = static_cast<int>(begin);
        const RowExtent e = rowExtents_[r];
        // A row whose first column exceeds its last skips this loop, so its start equals the next
        // row's start and its list is empty.
        for (int c = e.first; c <= e.last; ++c)
        {
            if (zoneGrid_[r][c] == domain_.nodata ||
                (ownerGrid_ && ownerGrid_[r][c] != processNumber_))
                continue;
            const int code = static_cast<int>(zoneGrid_[r][c]);
            // The code is range-checked before it indexes zoneRank_; codes outside 0 to
            // maxZoneCode_ are counted at position 0.
            const int position = code >= 0 && code <= maxZoneCode_ ? zoneRank_[code] : 0;
            // The search starts at this row's first element, so a position appears once per row
            // but may recur in other rows. Cells at positions 2, 2, 5, 2 give the list 2, 5.
            if (std::find(rowZones_.begin() + static_cast<std::ptrdiff_t>(begin), rowZones_.end(),
                          position) == rowZones_.end())
                rowZones_.push_back(position);
        }
    }
    // The closing element gives the last row an end, so readers need no special case for it.
    rowZoneStart_[static_cast<std::size_t>(last - first + 1)] = static_cast<int>(rowZones_.size());
    ListCellStatistics();
    const int targets = std::max(statisticCount_, layers_ + 2);
    // Three sums for each listed row and zone pair and each target. With 10 pairs, one layer and 2
    // statistics, targets is max(2, 3) = 3 and the array holds 90 doubles.
    rowSums_.assign(rowZones_.size() * static_cast<std::size_t>(targets) * 3, 0.0);
    rowBadUnit_.assign(static_cast<std::size_t>(last - first + 1), 0);
}

// --- links, lakes --------------------------------------------------------------------------

int verdunstungsmodellklasse::SolveQuadratic(double& x1, double& x2, double a, double b)
{
    return etp::SolveQuadratic(x1, x2, a, b);
}

double verdunstungsmodellklasse::SaturationVapourPressure(double T)
{
    return etp::SaturationVapourPressure(T);
}

// Keeps the pointer, not a copy: the grid stays its owner's, FreeAll does not release it, and it
// must outlive its use here. A switched-off sub-model ignores the call.
void verdunstungsmodellklasse::SetSolidSnowStorage(Grid storage)
{
    if (IsActive() > 0)
        solidSnow_ = storage;
}

void verdunstungsmodellklasse::SetRadiationCorrection(Grid factor)
{
    if (IsActive() > 0)
        correction_ = factor;
}

// Stored whether or not the sub-model is active, unlike the two grid setters above.
void verdunstungsmodellklasse::SetSnowMethod(int method)
{
    snowMethod_ = method;
}

// Returns the name of the layer's potential transpiration grid, with 0 for the total. The checked
// access throws std::out_of_range for a layer that does not exist; a negative number wraps to a
// huge index and throws too.
const std::string& verdunstungsmodellklasse::OutputName(int layer) const
{
    return layer_.at(static_cast<std::size_t>(layer)).names.potName;
}

// Reads the lake settings from the given section and binds the lake and ponding grids. The values
// are read in sequence (flow control, initialization method, albedo, roughness length), so the
// order of the calls must match the order of the lines.
void verdunstungsmodellklasse::InitLakes(const std::string& section)
{
    if (IsActive() <= 0)
        return;
    const int lakes = FindGrid("lake_codes", false);
    // Missing lakes are no error: the sub-model runs on without them and leaves the section
    // unread.
    if (lakes <= 0)
    {
        if (log_)
            *log_ << "INFO: no LAKE-grid was found in " << name_ << "\n"
                  << "Lake modelling is switched off for " << name_ << ".\n"
                  << kEndEntry;
        return;
    }
    controlFile_ = std::fopen(controlFileName_.c_str(), "r");
    if (!controlFile_)
        Fatal(errc::ControlFileOpen, "error opening " + controlFileName_);
    FindSection(section, true);
    ReadControlValue(controlFile_, "%d", &lakeFlowControl_, "flow control parameter for " + section,
                     lineBuffer_);
    // A spin-up run overrides the value just read, so the rest of the section is skipped and the
    // lake and ponding grids stay unbound.
    if (spinUp_)
        lakeFlowControl_ = 0;
    if (lakeFlowControl_ != 0)
    {
        ReadControlValue(controlFile_, "%d", &lakeInitMethod_,
                         "initialization method for " + section, lineBuffer_);
        ReadControlValue(controlFile_, "%lf", &openWaterAlbedo_, "Albedo_OpenWater for " + section,
                         lineBuffer_);
        ReadControlValue(controlFile_, "%lf", &openWaterZ0_, "z0_OpenWater for " + section,
                         lineBuffer_);
        // The open water's albedo is a share of the radiation, its roughness length (m) above 0
        // (the wind profile takes its logarithm).
        CheckValue(log_, section + ", line 3", ValueRangeOf("[lake_model]", "line 3"),
                   openWaterAlbedo_);
        CheckValue(log_, section + ", line 4", ValueRangeOf("[lake_model]", "line 4"),
                   openWaterZ0_);
        lakeCodes_ = (*pool_)[lakes].grid;
        // The ponding grid may come under either identifier; the second is tried just when the
        // first is missing. With lake flow control on, lacking both is fatal.
        int pond = FindGrid("ponding_storage", false);
        if (pond <= 0)
            pond = FindGrid("ponding_storage_top", false);
        if (pond <= 0)
            Fatal(errc::LakePondMissing,
                  std::string("\n=======================================\n!!!! ERROR !!!! \n\n"
                              "\nLAKE-grid was found, but no POND-Grid. For using lakes,"
                              "\nboth grids as well as the MAXPOND grid must be present."
                              "\n\n=======================================\n") +
                      kPondFromSoilModel);
        pond_ = (*pool_)[pond].grid;
        if (lakeInitMethod_ != 1 && lakeInitMethod_ != 2)
            Fatal(errc::LakeInitialisationMethod,
                  "\n=======================================\n!!!! ERROR !!!! \n\n "
                  "Error in initialization method for " +
                      section +
                      ".\nAllowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, "
                      "DRAIN).\nIn either case, theta_soil will be set to saturated, if the cell "
                      "is marked as lake and POND is > "
                      "0.\n\n=======================================\n");
    }
    // The member is cleared before the close, so that it does not keep pointing to a closed stream
    // if fclose reports an error and Fatal is called.
    std::FILE* file = controlFile_;
    controlFile_ = nullptr;
    if (std::fclose(file) != 0)
        Fatal(errc::ControlFileClose, "error closing " + controlFileName_ +
                                          "after reading initialization method for " + section);
}

// --- release ---------------------------------------------------------------------------------

void verdunstungsmodellklasse::FlushOutput()
{
    if (IsActive() <= 0)
        return;
    for (Layer& L : layer_)
        for (Statistic* s : {&L.potStat, &L.interceptStat, &L.realStat})
            if (s->writer)
                s->writer->FlushLines();
    // A statistic that was not opened has no writer, as with the glacier statistic when there is
    // no glacier grid; hence the test.
    for (Statistic* s : {&radiationStat_, &cloudStat_, &realEvapStat_, &potEvapStat_,
                         &snowEvapStat_, &snowEvapGlacierStat_})
        if (s->writer)
            s->writer->FlushLines();
}

// Frees the matrix and gives its pool entry back. The pointer is taken by reference and cleared,
// so a second call for the same grid returns at the top.
void verdunstungsmodellklasse::FreeGrid(Grid& grid, int entry)
{
    if (!grid)
        return;
    FreeMatrix(grid, 0, 0, 0);
    grid = nullptr;
    if (entry > 0)
        ReleaseGrid(entry);
}

// Releases what this object created and can run on a partly built one, since null grids and empty
// writers are skipped. Input grids found in the pool are left alone. The writers go while the zone
// records they were given still exist.
void verdunstungsmodellklasse::FreeAll()
{
    for (Statistic* s : {&radiationStat_, &cloudStat_, &potEvapStat_, &realEvapStat_,
                         &snowEvapStat_, &snowEvapGlacierStat_})
        s->writer.reset();
    for (Layer& L : layer_)
    {
        L.potStat.writer.reset();
        L.realStat.writer.reset();
        L.interceptStat.writer.reset();
        FreeGrid(L.pot, L.potEntry);
        FreeGrid(L.real, L.realEntry);
        FreeGrid(L.intercept, L.interceptEntry);
    }
    FreeGrid(potEvap_, potEvapEntry_);
    FreeGrid(realEvap_, realEvapEntry_);
    FreeGrid(snowEvap_, snowEvapEntry_);
    FreeGrid(correctedRadiation_, correctedRadiationEntry_);
    FreeGrid(cloudiness_, cloudinessEntry_);
    FreeGrid(ssdTemp_, ssdTempEntry_);
}

// The regular end of the sub-model: finish the statistics, release everything, then let
// modelobject do its part. Finish has to come before FreeAll, which destroys the writers and does
// not call Finish itself.
void verdunstungsmodellklasse::DeleteModule()
{
    if (IsActive() > 0)
    {
        // Finish writes the remaining lines and closes each statistics file.
        for (Statistic* s : {&radiationStat_, &cloudStat_, &potEvapStat_, &realEvapStat_,
                             &snowEvapStat_, &snowEvapGlacierStat_})
            if (s->writer)
                s->writer->Finish();
        for (Layer& L : layer_)
            for (Statistic* s : {&L.potStat, &L.interceptStat, &L.realStat})
                if (s->writer)
                    s->writer->Finish();
    }
    FreeAll();
    modelobject::DeleteModule();
}
