// interzeptionsmodellklasse: construction, section, grids and statistics, tracers and release.
// The step is in interzep_step.cpp.

#include "surface/interception/interzep.h"

#include "config/tracer.h"
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/model/controlfile.h"
#include "core/process/parallel.h"
#include "soil/frame/statefile.h"
#include "surface/evapotranspiration/etpetr_physics.h" // etp::LayerName
#include "tables/multilayer.h"
#include "tables/value_check.h"
#include "tables/value_ranges.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// --- GridStack -------------------------------------------------------------------------------

GridStack::GridStack(int depth, int firstRow, int lastRow, int nrows, int ncols)
    : depth_(depth), first_(firstRow), last_(lastRow), nrows_(nrows), ncols_(ncols)
{
}

// Frees what is still held: a grid handed to Push belongs to the stack from then on.
GridStack::~GridStack()
{
    for (Grid g : grids_)
        FreeMatrix(g, first_, last_, ncols_);
}

// Adds the newest grid at the back and frees from the front until at most depth_ grids remain, so
// the stack slides over the latest pushes. A pointer to a grid that has dropped out must not be
// used again. With a depth of 0 even the new grid would be freed at once.
void GridStack::Push(Grid grid)
{
    grids_.push_back(grid);
    while (static_cast<int>(grids_.size()) > depth_)
    {
        FreeMatrix(grids_.front(), first_, last_, ncols_);
        grids_.pop_front();
    }
}

// Divides by the number of grids actually held, so before the stack is full the mean covers only
// the steps so far: 3 grids in a stack of depth 24 are divided by 3. An empty stack gives 0.
double GridStack::CellMean(int row, int column) const
{
    if (grids_.empty())
        return 0;
    double sum = 0;
    for (Grid g : grids_)
        sum += g[row][column];
    return sum / static_cast<double>(grids_.size());
}

// --- construction ----------------------------------------------------------------------------

namespace
{
// The index is the family number used in this class: 0 throughfall, 1 evaporation, 2 storage. The
// name, stat, grid and entry members of a layer and writeCode_ follow the same order, so they have
// to change together.
const char* kFamily[3] = {"throughfall", "interception_evaporation", "interception_storage"};
const char* kQuantity[3] = {"throughfall_in_mm_layer_", "interception_evaporation_in_mm_layer_",
                            "interception_storage_in_mm_layer_"};

// One row per canopy grid with its fixed texts and start value. The row number must equal the
// grid's index, since ReadCanopySection and RegisterCanopy use the same k for kCanopy and
// canopyGrid_.
struct CanopyText
{
    const char* identifier;
    const char* quantity; // statistic quantity name; null: none
    const char* what;     // the section's descriptions: "name <what> grid for " ...
    const char* statWhat; // "name <statWhat> statistics file for "
    double initial;
};
// In pool order (interzeptionsmodellklasse::CanopyGrid).
const CanopyText kCanopy[] = {
    {"Snow_canopy_load", "SCN_LOAD_in_mm", "snow canopy load", "snow canopy load", 0},
    {"Snow_canopy_albedo", "SCN_ALBEDO_Dimensionless", "snow canopy load", "snow canopy load", 0.2},
    {"Snow_canopy_age", "SCN_AGE_Number_of_time_steps_per_day", "snow canopy load",
     "snow canopy load", 0},
    {"Snow_canopy_sublim", "SCN_SUBLIMATION_mm_per_time_step", "snow canopy load",
     "snow canopy load", 0},
    {"Snow_canopy_unload_solid", "SCN_SNOW_Throughfall_mm_per_time_step",
     "snow canopy unload (snow)", "snow canopy unload (snow)", 0},
    {"Snow_canopy_unload_liquid", "SCN_Output_rain_mm_per_time_step",
     "snow canopy liquid water output", "snow canopy liquid water output", 0},
    {"Snow_canopy_temperature", "SCN_sub-canopy_temperature", "sub-canopy temperature",
     "sub-canopy temperature", 0},
    {"Snow_canopy_rh", "SCN_sub-canopy_relative_humidity", "sub-canopy relative humidity",
     "sub-canopy relative humidity", 0},
    {"Snow_canopy_rad", "SCN_sub-canopy_shortwave_radiation", "sub-canopy shortwave radiation",
     "sub-canopy shortwave radiation", 0},
    {"Snow_canopy_wind", "SCN_sub-canopy_windspeed", "sub-canopy windspeed", "sub-canopy windspeed",
     0},
    {"Snow_canopy_IR_radiation", nullptr, "", "", 0},
    {"Canopy_Energy_balance", "CEB_canopy_energy_balance", "canopy energy balance",
     "canopy energy balance output", 0},
    {"CEB_Canopy_Temperature", "CEB_canopy_temperature", "canopy energy balance",
     "canopy energy balance output", 0},
    {"CEB_Canopy_Temperature_Old", "CEB_canopy_temperature_old", "canopy energy balance",
     "canopy energy balance output", 0},
    {"CEB_DUMMY", "CEB_dummy", "canopy energy balance", "canopy energy balance output", 0},
};
using IC = interzeptionsmodellklasse;
// Order of the section's canopy triples and of the statistics' creation.
const int kSectionOrder[] = {IC::kTemperature, IC::kHumidity, IC::kRadiation, IC::kWind,
                             IC::kLoad,        IC::kAge,      IC::kAlbedo,    IC::kSublimation,
                             IC::kSolid,       IC::kLiquid};
// kLongwave is left out because its quantity is null and OpenStatistic takes a string, which
// cannot be built from null. The last four are the energy balance grids, which RegisterCanopy
// skips when that balance is off.
const int kStatisticOrder[] = {IC::kLoad,       IC::kAge,    IC::kAlbedo,      IC::kSublimation,
                               IC::kSolid,      IC::kLiquid, IC::kTemperature, IC::kHumidity,
                               IC::kRadiation,  IC::kWind,   IC::kEnergy,      IC::kCanopyT,
                               IC::kCanopyTOld, IC::kDummy};
} // namespace

// Leaves the work to Construct, so that a failure at any point is handled in one place. The
// destructor does not run for an object whose constructor throws, so the grids and pool entries
// taken so far are given back here. Codes thrown as int pass on unchanged; other exceptions are
// reported as errc::ConstructionFailed.
interzeptionsmodellklasse::interzeptionsmodellklasse(DiagnosticsLog* log,
                                                     const SubmodelSettings& settings)
    : teilmodellklasse(log, settings, 1, true)
{
    tracerStorageAmounts_ = true;
    try
    {
        Construct(settings);
    }
    catch (int)
    {
        FreeAll();
        throw;
    }
    catch (...)
    {
        FreeAll();
        Fatal(errc::ConstructionFailed, "set-up of " + Name() + " failed");
    }
}

interzeptionsmodellklasse::~interzeptionsmodellklasse()
{
    FreeAll();
}

// The order matters: the layer count fixes the size of layer_, ReadSection fills the names and
// codes that registration uses, and FindInputs picks up the input grids before this sub-model adds
// its own to the pool.
void interzeptionsmodellklasse::Construct(const SubmodelSettings& settings)
{
    if (!pool_ || !settings.zoneRank)
        return;
    if (!SwitchedOnOutsideRoutingOnly())
        return;
    if (log_)
        *log_ << "file interzep, compiled at " << __DATE__ << ", " << __TIME__ << kEndEntry;
    BindPartitionGrids();
    registry_ = settings.registry;
    layers_ = 1;
    // The layer count comes from record 1, and only if record 0 has a code above 0. Otherwise, or
    // with a count below 1, there is one layer.
    if (multilayerTable_ && multilayerTable_[0].Code > 0)
        layers_ = std::max(1, multilayerTable_[1].LayerCount);
    // One element more than there are layers, so that layers 1 to layers_ index directly; element
    // 0 carries the names read from the section.
    layer_.resize(static_cast<std::size_t>(layers_) + 1);
    ReadSection();
    FindInputs();
    if (settings.spinUp)
    {
        hruGrid_ = (*pool_)[RequireGrid("HydrologicResponseUnits")].grid;
        masterGrid_ = (*pool_)[RequireGrid("MasterHydrologicResponseUnits")].grid;
    }
    for (int l = 0; l <= layers_; ++l)
        RegisterLayer(l);
    if (canopy_)
        RegisterCanopy();
    BuildRowZones();
}

void interzeptionsmodellklasse::ReadSection()
{
    const std::string& s = name_;
    std::string& line = lineBuffer_;
    ReadControlValue(controlFile_, "%d", &method_, " method for " + s, line);
    const int m = method_;
    // A method outside the range of the known ones, and one between them that is none, keep
    // the code of an unknown method.
    CheckLineValue("line 3", m, 0, errc::InterceptionMethod);
    if (m != 1 && m != 2 && m != 11 && m != 12 && m != 21 && m != 22 && m != 31 && m != 32)
    {
        // The method's line ends before the stream's position.
        const ControlFileScanner::Place p =
            ControlFileScanner::PlaceOf(controlFile_, std::max(0L, std::ftell(controlFile_) - 1));
        Fatal(errc::InterceptionMethod,
              "[" + s + "], line " + std::to_string(p.line) + " \"" + p.text + "\": method " +
                  std::to_string(m) +
                  " is not supported in interception model (use one of 1, 2, 11, 12, 21, 22, "
                  "31, 32)");
    }
    // Methods 21, 22, 31 and 32 run the canopy snow model, and 31 and 32 the energy balance as
    // well, so energyBalance_ implies canopy_.
    canopy_ = m > 20;
    energyBalance_ = m > 30;
    // The daily mean of the canopy model needs at least one grid of a day in the GridStack.
    if (canopy_ && timeStep_ > 1440)
        Fatal(errc::InterceptionMethod,
              "method " + std::to_string(m) + " of " + s +
                  " (canopy snow model) needs a time step of at most 1440 minutes, not " +
                  std::to_string(timeStepMinutes_));
    Layer& L0 = layer_[0];
    const char* what[3][3] = {{"name outflow grid for ", "write code outflow grid for ",
                               "name outflow statistics file for "},
                              {"name potential interception evaporation grid for ",
                               "write code potential interception evaporation grid for ",
                               "name potential interception statistics file for "},
                              {"name interception storage grid for ",
                               "write code interception storage grid for ",
                               "name interception storage statistics file for "}};
    for (int f = 0; f < 3; ++f)
    {
        ReadControlValue(controlFile_, "%s", &L0.name[f], what[f][0] + s, line);
        ReadControlValue(controlFile_, "%d", &writeCode_[f], what[f][1] + s, line);
        CheckLineValue("write code lines", writeCode_[f]);
        ReadControlValuePair(controlFile_, "%s%d", &L0.statName[f], &L0.stat[f].code,
                             what[f][2] + s, line);
        CheckLineValue("statistic lines, word 2", L0.stat[f].code);
    }
    ReadControlValue(controlFile_, "%lf", &maxWaterLayer_,
                     "parameter interception storage maximum water layer thickness for " + s, line);
    // The bucket's capacity per unit of leaf area (mm): a capacity below 0 would spill more
    // than the bucket holds.
    CheckLineValue("line 13", maxWaterLayer_);
    // A value of 1 makes RegisterLayer and RegisterCanopy read their state grids from files;
    // otherwise these grids start from fixed initial values.
    ReadControlValue(controlFile_, "%d", &readMode_, "readgrid parameter for " + s, line);
    CheckLineValue("line 14", readMode_);
    if (canopy_)
        ReadCanopySection();
    T0R_ = 0;
    transzone_ = 0;
    // Layers from 1 on get names derived from those of element 0 and share its statistic codes.
    // Write codes are kept once per family in writeCode_, so they need no copy.
    for (int l = 1; l <= layers_; ++l)
    {
        Layer& L = layer_[static_cast<std::size_t>(l)];
        for (int f = 0; f < 3; ++f)
        {
            L.name[f] = etp::LayerName(L0.name[f], l);
            L.statName[f] = etp::LayerName(L0.statName[f], l);
            L.stat[f].code = L0.stat[f].code;
        }
    }
    // The member is cleared before fclose, because the stream is unusable afterwards even if
    // closing fails and must not be closed a second time.
    std::FILE* file = controlFile_;
    controlFile_ = nullptr;
    if (std::fclose(file) != 0)
        Fatal(errc::ControlFileClose, "error closing " + controlFileName_);
}

void interzeptionsmodellklasse::CheckLineValue(const char* where, double value, int back, int code)
{
    // The value's line: back lines before the one whose end the stream has passed last.
    const ControlFileScanner::Place p =
        ControlFileScanner::PlaceOf(controlFile_, std::max(0L, std::ftell(controlFile_) - 1));
    const std::string place =
        controlFileName_ + ", line " + std::to_string(p.line - back) + ", [" + name_ + "]";
    const ValueRange& entry = ValueRangeOf("[interception_model]", where);
    if (code != 0)
        CheckValueWithCode(log_, code, place, entry, value);
    else
        CheckValue(log_, place, entry, value);
}

void interzeptionsmodellklasse::ReadCanopySection()
{
    const std::string& s = name_;
    std::string& line = lineBuffer_;
    // Lines that run out name this section, not a line of the section after it.
    const std::string who = "interception method " + std::to_string(method_);
    auto value = [&](const char* format, ControlTarget target, const std::string& what)
    {
        RequireSectionLine(errc::ControlFileEntry, who, what);
        ReadControlValue(controlFile_, format, target, what, line);
    };
    auto triple = [&](int k)
    {
        Canopy& g = canopyGrid_[static_cast<std::size_t>(k)];
        const CanopyText& t = kCanopy[k];
        value("%s", &g.name, "name " + std::string(t.what) + " grid for " + s);
        value("%d", &g.writeCode, "write code " + std::string(t.what) + " grid for " + s);
        CheckLineValue("write code lines", g.writeCode);
        const std::string stat = "name " + std::string(t.statWhat) + " statistics file for " + s;
        RequireSectionLine(errc::ControlFileEntry, who, stat);
        ReadControlValuePair(controlFile_, "%s%d", &g.statName, &g.stat.code, stat, line);
        CheckLineValue("statistic lines, word 2", g.stat.code);
    };
    for (int k : kSectionOrder)
        triple(k);
    value("%lf", &minCanopyLai_,
          "minimum LAI value above which the snow canopy model will be started for" + s);
    value("%lf", &minCanopyZ0_,
          "minimum z0 value above which the snow canopy model will be started for" + s);
    value("%lf", &laiScaling_, "LAI scaling factor for the snow canopy model for" + s);
    // An LAI sum and a roughness length: a negative threshold would take every cell, bare land
    // too, for a canopy. The values stand on the three lines before the stream's position.
    const char* const canopyLines[3] = {"line 45 (methods 21 to 32 of line 3)",
                                        "line 46 (methods 21 to 32 of line 3)",
                                        "line 47 (methods 21 to 32 of line 3)"};
    const double canopyValues[3] = {minCanopyLai_, minCanopyZ0_, laiScaling_};
    // All three values are read before the first is checked, so the first lies two lines back, the
    // second one line and the third none.
    for (int k = 0; k < 3; ++k)
        CheckLineValue(canopyLines[k], canopyValues[k], 2 - k);
    if (energyBalance_)
        for (int k : {kEnergy, kCanopyT, kCanopyTOld, kDummy})
            triple(k);
    canopyGrid_[kLongwave].name = "SCN_IR";
    canopyGrid_[kLongwave].writeCode = 0;
}

// Grids fetched through RequireGrid have to be in the pool already, so the sub-models that supply
// them must be constructed before this one. The pointers are kept without taking ownership:
// FreeAll does not release them.
void interzeptionsmodellklasse::FindInputs()
{
    GridPool& pool = *pool_;
    // A missing grid gives null here, which lets the energy balance report its own message and the
    // glacier grid fall back to a second name.
    auto find = [&](const char* id) -> Grid
    {
        const int e = FindGrid(id, false);
        return e > 0 ? pool[e].grid : nullptr;
    };
    for (int l = 1; l <= layers_; ++l)
    {
        Layer& L = layer_[static_cast<std::size_t>(l)];
        const std::string n = std::to_string(l);
        L.landuse = pool[RequireGrid("landuse" + n)].grid;
        L.lai = pool[RequireGrid("leaf_area_index" + n)].grid;
        L.vcf = pool[RequireGrid("vegetation_coverage_degree" + n)].grid;
        L.z0 = pool[RequireGrid("RoughnessLength" + n)].grid;
        L.rsc = pool[RequireGrid("SurfaceCanopyResistance" + n)].grid;
        L.rsi = pool[RequireGrid("SurfaceIntercepResistance" + n)].grid;
    }
    for (int l = 0; l <= layers_; ++l)
    {
        Layer& L = layer_[static_cast<std::size_t>(l)];
        const std::string n = std::to_string(l);
        L.pot = pool[RequireGrid("pot_transpiration" + n)].grid;
        L.potIntercept = pool[RequireGrid("potential_InterceptionEvap" + n)].grid;
        L.real = pool[RequireGrid("real_transpiration" + n)].grid;
    }
    // Methods 1 and 2 accept the snow cover's outflow or the precipitation, the higher ones only
    // the precipitation. inputFromSnowCover_ records which one was found, and InitTracerGrids
    // later picks the matching concentrations by it.
    if (method_ <= 2)
    {
        const int entry =
            RequireOneOf3Grids("snowcover_outflow", "precipitation", "ungueltiger_Name");
        input_ = pool[entry].grid;
        inputFromSnowCover_ = pool[entry].identifier == "snowcover_outflow";
    }
    else
        input_ = pool[RequireGrid("precipitation")].grid;
    if (canopy_)
    {
        airT_ = pool[RequireOneOf3Grids("corr_temperature", "temperature", "temperature_14")].grid;
        radiation_ = pool[RequireGrid("AspectCorrectedGlobalRadiation")].grid;
        wind_ = pool[RequireGrid("wind_speed")].grid;
        humidity_ = pool[RequireGrid("air_humidity")].grid;
        cloud_ = pool[RequireGrid("cloudiness")].grid;
        // The stack holds one day of steps: 60 minutes give 24 grids, 1440 give 1. The quotient is
        // cut to a whole number, so 420 minutes give 3. A step above 1440 would give a depth of 0,
        // which ReadSection rules out.
        stack_ = std::make_unique<GridStack>(static_cast<int>(1440 / timeStep_), domain_.firstRow,
                                             domain_.lastRow, domain_.nrows, domain_.ncols);
    }
    if (energyBalance_)
    {
        const char* text = " not available in advanced snow interception model with canopy "
                           "energy balance ";
        groundAlbedo_ = find("albedo");
        if (!groundAlbedo_)
            Fatal(errc::InterceptionSnowGrids,
                  std::string("Albedo") + text +
                      "(should be available when an extended snow model is used)");
        snowTotal_ = find("snow_storage_total");
        if (!snowTotal_)
            Fatal(errc::InterceptionSnowGrids,
                  std::string("total snow storage") + text +
                      "(use any snow model to have this grid been created for you)");
        surfT_ = find("surftemp");
        if (!surfT_)
            Fatal(errc::InterceptionSnowGrids,
                  std::string("snow surface temperatur") + text +
                      "(in snow model, an energy balance approach should be used)");
    }
    elevation_ = pool[RequireGrid("[elevation_model]")].grid;
    glacier_ = find("GlacierizedCells");
    if (!glacier_)
        glacier_ = find("ice_firn");
}

// --- registration ----------------------------------------------------------------------------

int interzeptionsmodellklasse::TakeEntry()
{
    const int e = pool_->FirstFreeEntry();
    if (e == GridPool::kFullPosition)
        Fatal(errc::NoFreeGrid, "no free grid left" + std::to_string(GridPool::kFullPosition));
    return e;
}

// Allocates a grid over the rows of the domain and sets valid where the zone grid has data and
// nodata elsewhere, so zoneGrid_ must be bound first. The caller owns the result; stored in a
// layer or canopy record, it is released by FreeAll.
Grid interzeptionsmodellklasse::NewGrid(double valid)
{
    const int first = domain_.firstRow;
    Grid g = matrix(first, domain_.lastRow, domain_.ncols, domain_.nrows);
    const double nodata = domain_.nodata;
    ForEachRow(first, domain_.lastRow,
               [&](int r)
               {
                   for (int c = 1; c <= domain_.ncols; ++c)
                       g[r][c] = zoneGrid_[r][c] != nodata ? valid : nodata;
               });
    return g;
}

// Sets up one statistic: the zone records, then the switch, then the writer with its header. The
// caller has to fill fileName and code beforehand, since both go into the writer.
void interzeptionsmodellklasse::OpenStatistic(Statistic& s, const std::string& quantity)
{
    s.zones.assign(static_cast<std::size_t>(zoneCount_) + 1, ZoneRecord{0, 0, 0, 0, 0});
    for (int z = 0; z <= zoneCount_ && zoneRecords_; ++z)
    {
        ZoneRecord& r = s.zones[static_cast<std::size_t>(z)];
        r.code = zoneRecords_[z].code;
        r.areaShare = zoneRecords_[z].areaShare;
        r.secondWeightSum = zoneRecords_[z].secondWeightSum;
    }
    s.on = DecodeStatisticCode(s.code).mode > 0;
    if (!log_ || !registry_)
        Fatal(errc::StatisticFileOpen, "the statistics of " + name_ + " need a log and registry");
    std::uint32_t status = 0;
    s.writer = std::make_unique<zonalstatistic>(
        status, *log_, relCellArea_, domain_.nrows, domain_.ncols, s.zones.data(), zoneCount_,
        s.code, 5, s.fileName, outputDirectory_, outputList_.empty() ? 0 : outputList_[0],
        outputList_.empty() ? nullptr : outputList_.data(), timeStep_ < 60);
    // The writer's constructor reports failure through status. Throwing the number as an int lets
    // it reach the int handler of this class's constructor, which keeps the code.
    if (status != 0)
        throw static_cast<int>(status);
    s.writer->WriteHeader(quantity, name_, *registry_, kStatisticRegistryCapacity);
}

// Makes the three grids of one layer and opens their statistics. Each grid first takes its pool
// entry, is then created or read, and is registered last; the statistics follow once the three
// grids exist.
void interzeptionsmodellklasse::RegisterLayer(int l)
{
    Layer& L = layer_[static_cast<std::size_t>(l)];
    const std::string n = std::to_string(l);
    const int first = domain_.firstRow;
    const int last = domain_.lastRow;
    // Storage, evaporation, throughfall: each takes the first free entry when registered.
    for (int f : {2, 1, 0})
    {
        L.entry[f] = TakeEntry();
        // Only the storage can be read from a file; the two fluxes start at 0 whatever the read
        // mode.
        if (f == 2 && readMode_ == 1)
        {
            ReadGrid(L.name[f], L.grid[f], GridReadOptions{});
            CheckStateGrid(log_, L.name[f], "the interception storage (mm)", L.grid[f], first, last,
                           domain_.ncols, domain_.nodata, 0.0, kStateWaterLimitMm);
        }
        else
            L.grid[f] = NewGrid(0.0);
        // The identifier joins family and layer number, for example throughfall1 for layer 1,
        // while L.name is the name configured in the section.
        RegisterGrid(L.entry[f], L.name[f], L.grid[f], nullptr, 1, kFamily[f] + n, writeCode_[f],
                     first, last);
    }
    for (int f : {1, 2, 0})
    {
        L.stat[f].fileName = L.statName[f];
        OpenStatistic(L.stat[f], kQuantity[f] + n + "_");
    }
}

void interzeptionsmodellklasse::RegisterCanopy()
{
    // kEnergy is the index of the first energy balance grid and so also the number of grids before
    // it: methods 21 and 22 register 11 grids, while 31 and 32 add the four of the energy balance.
    const int count = energyBalance_ ? kCanopyGridCount : kEnergy;
    for (int k = 0; k < count; ++k)
    {
        Canopy& g = canopyGrid_[static_cast<std::size_t>(k)];
        g.entry = TakeEntry();
        // Only these four are read as state; the other canopy grids begin at the initial value
        // given in kCanopy.
        const bool read =
            readMode_ == 1 && (k == kLoad || k == kAlbedo || k == kAge || k == kCanopyTOld);
        if (read)
        {
            ReadGrid(g.name, g.grid, GridReadOptions{});
            // The snow on the canopy (mm) and its age (days) are not negative, its albedo a
            // share; the canopy's temperature (K) is not checked.
            if (k == kLoad || k == kAge || k == kAlbedo)
                CheckStateGrid(log_, g.name, "the canopy's " + std::string(kCanopy[k].quantity),
                               g.grid, domain_.firstRow, domain_.lastRow, domain_.ncols,
                               domain_.nodata, 0.0,
                               k == kAlbedo ? 1.0
                               : k == kLoad ? kStateWaterLimitMm
                                            : HUGE_VAL);
        }
        else
            g.grid = NewGrid(kCanopy[k].initial);
        RegisterGrid(g.entry, g.name, g.grid, nullptr, 1, kCanopy[k].identifier, g.writeCode,
                     domain_.firstRow, domain_.lastRow);
    }
    for (int k : kStatisticOrder)
    {
        // Without the energy balance, the indices from kEnergy on have no grid, so no statistic is
        // opened for them and their writers stay null.
        if (k >= count)
            continue;
        Canopy& g = canopyGrid_[static_cast<std::size_t>(k)];
        g.stat.fileName = g.statName;
        OpenStatistic(g.stat, kCanopy[k].quantity);
    }
}

// Lists for each row the distinct zone positions that occur in it, packed into one vector. Row r
// owns the elements of rowZones_ from rowZoneStart_[r - first] up to, but not including, the next
// start. Three rows with positions {1, 2}, {2} and none give the starts 0, 2, 3, 3 and the zones
// 1, 2, 2.
void interzeptionsmodellklasse::BuildRowZones()
{
    const int first = domain_.firstRow;
    const int last = domain_.lastRow;
    rowZoneStart_.assign(static_cast<std::size_t>(last - first + 2), 0);
    rowZones_.clear();
    for (int r = first; r <= last; ++r)
    {
        const std::size_t begin = rowZones_.size();
        rowZoneStart_[static_cast<std::size_t>(r - first)] = static_cast<int>(begin);
        const RowExtent e = rowExtents_[r];
        for (int c = e.first; c <= e.last; ++c)
        {
            if (zoneGrid_[r][c] == domain_.nodata ||
                (ownerGrid_ && ownerGrid_[r][c] != processNumber_))
                continue;
            const int code = static_cast<int>(zoneGrid_[r][c]);
            // A code outside 0 to maxZoneCode_ has no element in zoneRank_, so it is counted under
            // position 0.
            const int position = code >= 0 && code <= maxZoneCode_ ? zoneRank_[code] : 0;
            // The search begins at this row's first element, so a zone is listed once per row but
            // can appear again in the next row.
            if (std::find(rowZones_.begin() + static_cast<std::ptrdiff_t>(begin), rowZones_.end(),
                          position) == rowZones_.end())
                rowZones_.push_back(position);
        }
    }
    rowZoneStart_[static_cast<std::size_t>(last - first + 1)] = static_cast<int>(rowZones_.size());
    rowBad_.assign(static_cast<std::size_t>(last - first + 1), 0);
}

const std::string& interzeptionsmodellklasse::OutputName(int family, int layer) const
{
    return layer_.at(static_cast<std::size_t>(layer)).name.at(static_cast<std::size_t>(family));
}

const std::string& interzeptionsmodellklasse::StatisticName(int family, int layer) const
{
    return layer_.at(static_cast<std::size_t>(layer)).statName.at(static_cast<std::size_t>(family));
}

// --- tracers ---------------------------------------------------------------------------------

void interzeptionsmodellklasse::InitTracerGrids(int& error, int tracerCount, TracerEntry* table,
                                                StatisticRegistry& registry, int capacity)
{
    // Failures are reported through error: the handlers below store a thrown int as it is and turn
    // other exceptions into errc::ConstructionFailed. A sub-model that is off returns with 0.
    error = 0;
    if (IsActive() <= 0)
        return;
    teilmodellklasse::InitTracerGrids(error, tracerCount, table, registry, capacity);
    if (error != 0)
        return;
    try
    {
        // The concentration of the input water: the snow model's outflow, or (interception
        // first, a canopy above the snow, or no snow model) the precipitation's, with irrigation
        // where it runs.
        for (int t = 1; t <= tracerCount_; ++t)
        {
            const std::string id = "concflux_tracer_" + std::to_string(t) + "_";
            // For tracer 1 the name is concflux_tracer_1_snow_model, or else
            // concflux_tracer_1_irrigation or concflux_tracer_1_input. The flag set in FindInputs
            // decides, so that water and concentration come from the same source.
            Tracer(t).incoming =
                (*pool_)[inputFromSnowCover_ ? RequireGrid(id + "snow_model")
                                             : RequireOneOf3Grids(id + "irrigation", id + "input",
                                                                  "!!_no_entry_!!")]
                    .grid;
        }
        // The tracer's budget: the evaporating water's tracer out and, when the input is the
        // precipitation, its tracer in; with the dynamic glaciers what the stores give their
        // ice at the yearly change of area.
        MakeTracerRunSums("in", !inputFromSnowCover_, FindGrid("GlacierizedCells", false) > 0);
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

void interzeptionsmodellklasse::ReleaseTracerGrids()
{
    if (IsActive() > 0)
        teilmodellklasse::ReleaseTracerGrids();
}

// --- flush and release -----------------------------------------------------------------------

void interzeptionsmodellklasse::FlushOutput()
{
    if (IsActive() <= 0)
        return;
    for (Layer& L : layer_)
        for (int f : {1, 2, 0})
            if (L.stat[f].writer)
                L.stat[f].writer->FlushLines();
    for (int t = 1; t <= tracerCount_; ++t)
        if (Tracer(t).statistic)
            Tracer(t).statistic->FlushLines();
    // kSectionOrder and the four energy balance indices together reach the canopy statistics.
    // Writers stay null where the method does not use them, so the tests let one routine serve all
    // methods.
    for (int k : kSectionOrder)
        if (canopyGrid_[static_cast<std::size_t>(k)].stat.writer)
            canopyGrid_[static_cast<std::size_t>(k)].stat.writer->FlushLines();
    for (int k : {kEnergy, kCanopyT, kCanopyTOld, kDummy})
        if (canopyGrid_[static_cast<std::size_t>(k)].stat.writer)
            canopyGrid_[static_cast<std::size_t>(k)].stat.writer->FlushLines();
}

// Releases the canopy and layer resources in the order writer, grid, pool entry, and clears each
// handle. It therefore copes with a half-built object and with repeated calls: the constructor's
// handlers, DeleteModule and the destructor all use it.
void interzeptionsmodellklasse::FreeAll()
{
    stack_.reset();
    for (Canopy& g : canopyGrid_)
    {
        g.stat.writer.reset();
        if (g.grid)
            FreeMatrix(g.grid, 0, 0, 0);
        g.grid = nullptr;
        if (g.entry > 0)
            ReleaseGrid(g.entry);
        g.entry = 0;
    }
    for (Layer& L : layer_)
        for (int f = 0; f < 3; ++f)
        {
            L.stat[f].writer.reset();
            if (L.grid[f])
                FreeMatrix(L.grid[f], 0, 0, 0);
            L.grid[f] = nullptr;
            if (L.entry[f] > 0)
                ReleaseGrid(L.entry[f]);
            L.entry[f] = 0;
        }
}

// Finish has to run before FreeAll, which destroys the writers. The null tests skip statistics
// that the method does not open.
void interzeptionsmodellklasse::DeleteModule()
{
    if (IsActive() > 0)
    {
        // Finish writes the remaining lines and closes each statistics file.
        for (int k : kStatisticOrder)
            if (canopyGrid_[static_cast<std::size_t>(k)].stat.writer)
                canopyGrid_[static_cast<std::size_t>(k)].stat.writer->Finish();
        for (Layer& L : layer_)
            for (int f : {0, 1, 2})
                if (L.stat[f].writer)
                    L.stat[f].writer->Finish();
    }
    FreeAll();
    modelobject::DeleteModule();
}
