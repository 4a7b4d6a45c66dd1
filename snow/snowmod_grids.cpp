// Grids, statistics files, permafrost set-up, tracer grids and release of the snow model.

#include "snow/snowmod.h"

#include "config/tracer.h"
#include "core/errors.h"
#include "core/gridio/netcdf_writer.h"
#include "core/gridio/statelist.h"
#include "core/log/diaglog.h"
#include "core/log/textutil.h"
#include "core/model/controlfile.h"
#include "core/process/parallel.h"
#include "snow/snow_slides.h"
#include "soil/frame/statefile.h"
#include "tables/value_ranges.h"

#include <filesystem>

namespace
{
// Binds, creates and releases the grids and statistics files that the snow model's time step works
// on. SetUpGrids passes each storage through SetUpStorageGrid, which takes it from the shared
// pool, reads it from the earlier run's file or creates it through TakeOrCreate and CreateGrid.
// The result lands in grids_, whose owned flag later tells ReleaseSnowResources what may be freed.
// RequireInputGrids has to come before SetUpGrides slide part, because the maximum deposition is
// computed from the slope angle bound there. Permafrost and tracers are optional additions that
// use the same pool, statistics and control file.
struct StatisticLabel
{
    // Passed to WriteHeader when CreateStatistic has a registry to write to.
    const char* quantity;
    int precision;
};
// Quantity labels of the statistics files, in the order of schneemodellklasse::StatId.
constexpr StatisticLabel kLabels[] = {
    {"snow_melt_(effective_outflow_from_snow_cover)___", 4},
    {"snow_melt_only(effective_outflow_from_snow_cover)___", 4},
    {"snow_storage_in_mm___", 3},
    {"snow_days____", 3},
    {"snow_age____", 3},
    {"p_snow____", 3},
    {"p_rain____", 3},
    {"albedo____", 3},
    {"snowtemp____", 3},
    {"surftemp____", 3},
    {"input_mass____", 3},
    {"mobile_mass____", 3},
    {"deposition____", 3},
    {"thaw_depth_in_m_", 4},
    {"glacier_melt_from_firn_areas__", 5},
    {"glacier_melt_from_ice_areas__", 5},
    {"snow_melt_from_ice_areas__", 5},
    {"glacier_melt_total(firn+ice)__", 5},
    {"snow_storage_in_mm_WITHOUT_GLACIERS_", 3},
    {"WE_in_firn_[mm_per_subbasin]", 4},
    {"glacier_mass_balance_[mm_per_subbasin]", 5},
    {"glacier_mass_balance_[mm_GlacierPartOfSubbasin]", 5},
    {"glacier_volume_as_water_[mm_per_subbasin]", 5},
    {"mass_balance_of_vanished_glaciers_[mm_per_subbasin]", 5},
    {"water_vanished_glaciers_gave_beyond_their_ice_[mm_per_subbasin]", 5},
};
} // namespace

// --- pool look-ups -----------------------------------------------------------------------------

int schneemodellklasse::Require(const std::string& identifier)
{
    return RequireGrid(identifier);
}

// Returns the pool's own row pointers, so the grid stays the property of its producer and must not
// be freed through this result.
Grid schneemodellklasse::RequireRows(const std::string& identifier)
{
    return (*pool_)[RequireGrid(identifier)].grid;
}

// A missing grid comes back as null, and the users of optional grids test the pointer before they
// read a cell. Only entries above 0 count as found.
Grid schneemodellklasse::OptionalRows(const std::string& identifier)
{
    const int entry = FindGrid(identifier, false);
    return entry > 0 ? (*pool_)[entry].grid : nullptr;
}

// Finds an entry but registers nothing: CreateGrid and SetUpStorageGrid call RegisterGrid with it
// straight afterwards, before another entry is asked for.
int schneemodellklasse::NextFreeEntry()
{
    const int entry = pool_->FirstFreeEntry();
    if (entry >= GridPool::kFullPosition)
        Fatal(errc::NoFreeGrid, "no free grid left. Please contact the author to set the number of "
                                "available grids to a larger number " +
                                    std::to_string(GridPool::kFullPosition));
    return entry;
}

// --- statistics ----------------------------------------------------------------------------------

void schneemodellklasse::CreateStatistic(StatId id, bool subbasins)
{
    // The label table and stats_ are both indexed by id, so a new StatId needs its label at the
    // same position.
    SnowStatistic& st = stats_[id];
    const int count = subbasins ? subbasinCount_ : zoneCount_;
    // Records run from 0 to count, hence the extra element: 12 zones give 13 records, and the loop
    // below copies 0 to 12.
    st.zones.assign(static_cast<std::size_t>(count) + 1, ZoneRecord{});
    for (int z = 0; z <= count; ++z)
    {
        const ZoneRecord& from =
            subbasins ? subbasinRecords_[static_cast<std::size_t>(z)] : zoneRecords_[z];
        ZoneRecord& to = st.zones[static_cast<std::size_t>(z)];
        // Only the code and the two area weights are taken over. The other members keep their
        // defaults, so this statistic accumulates in records of its own.
        to.code = from.code;
        to.areaShare = from.areaShare;
        to.secondWeightSum = from.secondWeightSum;
    }
    std::uint32_t status = 0;
    // The statistic is given a raw pointer to st.zones, so that vector must not be resized or
    // cleared while st.stat exists.
    st.stat = std::make_unique<zonalstatistic>(status, *log_, relCellArea_, domain_.nrows,
                                               domain_.ncols, st.zones.data(), count, st.code,
                                               kLabels[id].precision, st.fileName, outputDirectory_,
                                               outputList_[0], outputList_.data(), timeStep_ < 60);
    // The status leaves as a plain int, so a handler for std::exception does not see it.
    if (status != 0)
        throw static_cast<int>(status);
    if (registry_)
        st.stat->WriteHeader(kLabels[id].quantity, name_, *registry_, kStatisticRegistryCapacity);
}

// Both bounds are included, and first greater than last creates nothing. Each id must be a valid
// index of stats_ and kLabels.
void schneemodellklasse::CreateStatistics(int first, int last)
{
    for (int id = first; id <= last; ++id)
        CreateStatistic(static_cast<StatId>(id));
}

// --- grids ---------------------------------------------------------------------------------------

void schneemodellklasse::RequireInputGrids()
{
    // Not a pure input: the time step writes the new albedo back into this pool grid.
    albedo_ = RequireRows("albedo");
    snowEvaporation_ = OptionalRows("snow_evaporation");
    // Layers count from 1 to match the grid names, so landuse1 sits at index 1 and index 0 stays
    // null.
    landuseLayers_.assign(static_cast<std::size_t>(vegetationLayers_) + 1, nullptr);
    for (int k = 1; k <= vegetationLayers_; ++k)
        landuseLayers_[static_cast<std::size_t>(k)] = RequireRows("landuse" + std::to_string(k));
    const int bandRows = domain_.lastRow - domain_.firstRow + 1;
    // One record per cell of the band, column 0 included, addressed as (r - firstRow) * (ncols +
    // 1) + c in LanduseAlbedo. With firstRow 5 and 10 columns, row 6 column 3 is record 1 * 11 + 3
    // = 14. An empty band leaves the vector empty, and the size check there then goes straight to
    // the land-use table.
    cellAlbedo_.assign(bandRows > 0 ? static_cast<std::size_t>(bandRows) *
                                          (static_cast<std::size_t>(domain_.ncols) + 1)
                                    : 0,
                       CellAlbedo{});
    SetUpGlacier();
    if (method_ == 4)
        vaporPressure_ = RequireRows("vapor_pressure");
    // Steps longer than 720 are computed as a night and a day part and need a night temperature of
    // their own. For shorter steps LinkInputGrids points temperatureNight_ at the ordinary
    // temperature.
    if (timeStep_ > 720)
        temperatureNight_ = RequireRows("temperature_night");
    // The returned entry is not used; the call ends the set-up here if the pool is already full.
    NextFreeEntry();
    if (IsSlide(method_))
    {
        for (int k = 1; k <= 4; ++k)
            slideFraction_[static_cast<std::size_t>(k)] =
                RequireRows("slidefraction" + std::to_string(k));
        // SetUpSlideGrids hands this grid to FillMaxDeposition, so it must be bound by then.
        slopeAngle_ = RequireRows("slope_angle");
    }
    if (IsDeposition(method_))
        depositionIndex_ = RequireRows("deposition_index");
    if (IsEnergyBalance(method_))
    {
        cloudiness_ = RequireRows("cloudiness");
        // May stay null: ComputeSnowCell derives hasSurfaceTemperature from the pointer and passes
        // 0 as the value.
        surfaceTemperature_ = OptionalRows("surfacetemperature");
    }
}

// Gives every cell inside a zone the value and every other cell nodata. Needs zoneGrid_ to cover
// the rows first to last.
void schneemodellklasse::FillZoneValues(Grid g, int first, int last, double value)
{
    // On the threads: the first touch of a new grid's pages (zeroed by the system) is part of
    // the work.
    ForEachRow(first, last,
               [&](int r)
               {
                   // Columns count from 1; column 0 is not written.
                   for (int c = 1; c <= domain_.ncols; ++c)
                       g[r][c] = zoneGrid_[r][c] == domain_.nodata ? domain_.nodata : value;
               });
}

// Allocates the rows, fills them and registers them in the pool under the identifier. The file
// name and write code must already be in grids_[id], because the registration takes them from
// there.
void schneemodellklasse::CreateGrid(GridId id, const std::string& identifier, int first, int last,
                                    double initial)
{
    SnowGrid& g = grids_[id];
    g.rows = matrix(first, last, domain_.ncols, domain_.nrows);
    // Marks the memory as this object's to free. The row bounds are kept beside it because
    // FreeMatrix must get the same bounds as the allocation.
    g.owned = true;
    g.firstRow = first;
    g.lastRow = last;
    // With nodata as the start value the zone test would give nodata in both cases, so the zone
    // grid need not be read.
    if (initial == domain_.nodata)
        ForEachRow(first, last,
                   [&](int r)
                   {
                       for (int c = 1; c <= domain_.ncols; ++c)
                           g.rows[r][c] = domain_.nodata;
                   });
    else
        FillZoneValues(g.rows, first, last, initial);
    g.entry = NextFreeEntry();
    // Only the energy balance grid falls back to its identifier when it has no file name; other
    // grids are registered with the empty name.
    const std::string file = g.fileName.empty() && id == kEnergyBalance ? identifier : g.fileName;
    RegisterGrid(g.entry, file, g.rows, nullptr, 1, identifier, g.writeCode, first, last);
}

// A grid already in the pool is used with the values it holds, and the initial value is then
// ignored. It is not marked as owned, so the release leaves it to its producer.
void schneemodellklasse::TakeOrCreate(GridId id, const std::string& identifier, int first, int last,
                                      double initial)
{
    const int entry = FindGrid(identifier, false);
    if (entry > 0)
    {
        grids_[id].entry = RequireGrid(identifier);
        grids_[id].rows = (*pool_)[grids_[id].entry].grid;
        return;
    }
    CreateGrid(id, identifier, first, last, initial);
}

// A pool grid wins over a file, and a file is read only when the read switch is exactly 1. On a
// read the arguments first and last are not used: the row range then follows from whole and
// packWholeOnFirst_.
void schneemodellklasse::SetUpStorageGrid(GridId id, const std::string& identifier, int first,
                                          int last, bool whole, bool kelvin)
{
    if (FindGrid(identifier, false) > 0 || readStorageGrids_ != 1)
    {
        // A cold start gives temperatures nodata, the mark of a cell without snow, and water, days
        // and age 0.
        TakeOrCreate(id, identifier, first, last, kelvin ? domain_.nodata : 0.0);
        return;
    }
    SnowGrid& g = grids_[id];
    GridReadOptions o;
    // The pack and surface temperatures hold nodata where a cell has no snow (the step starts
    // them from the air then): a state keeps those cells as the unbroken run held them.
    o.fillCode = kelvin ? 0 : 1;
    o.strict = !kelvin;
    // Both conditions are needed: the caller must want the whole pack range and this process must
    // be the one set to hold it.
    o.wholeOnFirst = whole && packWholeOnFirst_;
    ReadGrid(g.fileName, g.rows, o);
    g.owned = true;
    // Must describe the rows ReadGrid allocated, since registration, the range check and the later
    // FreeMatrix all go by these bounds.
    g.firstRow = o.wholeOnFirst ? packFirstRow_ : domain_.firstRow;
    g.lastRow = o.wholeOnFirst ? packLastRow_ : domain_.lastRow;
    g.entry = NextFreeEntry();
    RegisterGrid(g.entry, g.fileName, g.rows, nullptr, 1, identifier, g.writeCode, g.firstRow,
                 g.lastRow);
    // The snow's water (mm) is not negative and within what a store can hold.
    if (id == kSolid || id == kLiquid || id == kTotal)
        CheckStateGrid(log_, g.fileName, "the snow's water " + identifier + " (mm)", g.rows,
                       g.firstRow, g.lastRow, domain_.ncols, domain_.nodata, 0.0,
                       kStateWaterLimitMm);
}

void schneemodellklasse::SetUpGrids()
{
    // Two row ranges are in play: the pack range for grids that slides or glaciers may take across
    // the domain, and the process's own band for grids used cell by cell.
    const int sf = packFirstRow_, sl = packLastRow_;
    const int bf = domain_.firstRow, bl = domain_.lastRow;
    SetUpStorageGrid(kSolid, "snowstorage_solid", sf, sl, true, false);
    SetUpStorageGrid(kLiquid, "snowstorage_liquid", sf, sl, true, false);
    SetUpStorageGrid(kTotal, "snow_storage_total", sf, sl, true, false);
    // Snow days and snow age are read and written cell by cell only (no slide or glacier pass
    // takes them across the domain): every process, the first included, holds its band, as a
    // read of them gives.
    SetUpStorageGrid(kDaysSnow, "days_snow", bf, bl, false, false);
    SetUpStorageGrid(kSnowAge, "snow_age", bf, bl, false, false);
    if (IsEnergyBalance(method_))
    {
        // Created temperatures cover the pack range, while temperatures read from a state cover
        // only the band, as whole is false.
        SetUpStorageGrid(kSnowTemp, "snowtemp", sf, sl, false, true);
        SetUpStorageGrid(kSurfTemp, "surftemp", sf, sl, false, true);
        const int entry = FindGrid("EnergyBalance", false);
        if (entry > 0)
        {
            // Taken over without the owned flag, so the release does not free it.
            grids_[kEnergyBalance].entry = entry;
            grids_[kEnergyBalance].rows = (*pool_)[entry].grid;
        }
        else
        {
            CreateGrid(kEnergyBalance, "EnergyBalance", sf, sl, 0.0);
            // CreateGrid has put nodata outside the zones; this pass replaces it, so that the grid
            // holds 0 in every column from 1 on.
            for (int r = sf; r <= sl; ++r)
                for (int c = 1; c <= domain_.ncols; ++c)
                    grids_[kEnergyBalance].rows[r][c] = 0;
        }
    }
    if (IsSlide(method_))
        SetUpSlideGrids();
    CreateGrid(kSnowFraction, "snow_fraction", bf, bl, 0.0);
    CreateGrid(kRainFraction, "rain_fraction", bf, bl, 0.0);
    CreateGrid(kOutflow, "snowcover_outflow", bf, bl, 0.0);
    CreateGrid(kMeltOutflow, "melt_from_snowcover", bf, bl, 0.0);
}

void schneemodellklasse::SetUpSlideGrids()
{
    const int n = domain_.nrows, m = domain_.ncols;
    const double nodata = domain_.nodata;
    // The whole-domain grids, rows 1 to n, exist on process 0 only. On other processes their
    // entries in grids_ have no rows, so they must not be read there.
    if (processNumber_ == 0)
    {
        if (FindGrid("max_deposition", false) > 0)
        {
            grids_[kMaxDeposition].entry = RequireGrid("max_deposition");
            grids_[kMaxDeposition].rows = (*pool_)[grids_[kMaxDeposition].entry].grid;
        }
        else
        {
            // Without a file name the grid is registered under its identifier alone. The same is
            // done for the two order grids below.
            grids_[kMaxDeposition].fileName.clear();
            CreateGrid(kMaxDeposition, "max_deposition", 1, n, 0.0);
            // Runs after CreateGrid because it writes into the rows allocated there, replacing the
            // 0 they start with.
            snow::FillMaxDeposition(grids_[kMaxDeposition].rows, zoneGrid_, slopeAngle_, n, m,
                                    nodata, maxDepositionSlope_, maxDepositionFactor_);
        }
        grids_[kElevOrderRow].fileName.clear();
        grids_[kElevOrderCol].fileName.clear();
        CreateGrid(kElevOrderRow, "elev_order_row", 1, n, 0.0);
        CreateGrid(kElevOrderCol, "elev_order_col", 1, n, 0.0);
        snow::FillElevationOrder(grids_[kElevOrderRow].rows, grids_[kElevOrderCol].rows, zoneGrid_,
                                 elevation_, n, m, nodata);
    }
    // Outside the branch above: every process holds its own part of the three mass grids.
    CreateGrid(kInputMass, "input_mass", snowFirstRow_, snowLastRow_, 0.0);
    CreateGrid(kMobileMass, "mobile_mass", snowFirstRow_, snowLastRow_, 0.0);
    CreateGrid(kDeposition, "deposition", snowFirstRow_, snowLastRow_, 0.0);
}

// Permafrost is switched on by the presence of both grids in the pool; with either one absent the
// method returns before it opens the control file.
void schneemodellklasse::SetUpPermafrost()
{
    if (FindGrid("ThawCoeffPermaFrost", false) <= 0 || FindGrid("PermafrostThawDepth", false) <= 0)
        return;
    const int bf = domain_.firstRow, bl = domain_.lastRow;
    grids_[kSnowFreeDays].fileName.clear();
    grids_[kSnowCoverDays].fileName.clear();
    TakeOrCreate(kSnowFreeDays, "SnowFreeDaysGrid", bf, bl, 0.0);
    TakeOrCreate(kSnowCoverDays, "SnowCoverDaysGrid", bf, bl, 0.0);
    // These three pool grids are bound here, and CellTail writes the thaw depth and the root depth
    // back into them in each step.
    thawCoefficient_ = RequireRows("ThawCoeffPermaFrost");
    thawDepth_ = RequireRows("PermafrostThawDepth");
    rootDepth1_ = RequireRows("root_depth1");
    controlFile_ = std::fopen(controlFileName_.c_str(), "r");
    if (!controlFile_)
        Fatal(errc::ControlFileOpen, "error opening " + controlFileName_);
    // From here the section is read by position: the order of the reads below is the order of the
    // lines in the control file.
    FindSection("[permafrost]", true);
    std::string& b = lineBuffer_;
    // Each number in its range of the table of value ranges (tables/value_ranges_snow.cpp);
    // another method than 1 keeps its own code.
    const std::string section = "[permafrost]";
    auto check = [&](const char* where, double v, int code = 0)
    { CheckRead(PlaceRead(section), ValueRangeOf(section, where), v, code); };
    ReadControlValue(controlFile_, "%d", &permafrostMethod_, "Permafrost-Method for " + name_, b);
    check("line 1", permafrostMethod_, errc::SnowPermafrostMethod);
    ReadControlValue(controlFile_, "%lf", &minSnowAgeRefreeze_,
                     "Min_Snow_Age_Refreeze for " + name_, b);
    check("line 2", minSnowAgeRefreeze_);
    ReadControlValue(controlFile_, "%lf", &maxSweSnowFree_, "Max_SWE_SnowFree for " + name_, b);
    check("line 3", maxSweSnowFree_);
    SnowStatistic& st = stats_[kStatThawDepth];
    // Must come before CreateStatistic, which passes this file name and code on to the statistic's
    // constructor.
    ReadControlValuePair(controlFile_, "%s%d", &st.fileName, &st.code,
                         "name of thaw depth statistics file " + name_, b);
    check("statistic lines, word 2", st.code);
    ReadControlValue(controlFile_, "%lf", &reducedKsat_, "reduced k_sat (in m/s)", b);
    check("line 5", reducedKsat_);
    CreateStatistic(kStatThawDepth);
    CloseSection();
    // Set last, because CellTail uses the counters, grids and parameters above as soon as it finds
    // this flag.
    permafrost_ = true;
}

// --- tracers -------------------------------------------------------------------------------------

void schneemodellklasse::InitTracerGrids(int& error, int tracerCount, TracerEntry* table,
                                         StatisticRegistry& registry, int capacity)
{
    // Failures reach the caller through error: the base class sets it directly, and int codes
    // thrown by the look-ups below are turned into it. Exceptions of other types pass through.
    error = 0;
    if (flowControl_ <= 0)
        return;
    teilmodellklasse::InitTracerGrids(error, tracerCount, table, registry, capacity);
    if (error != 0)
        return;
    try
    {
        // The concentration of the input water: the precipitation's (with irrigation where it
        // runs), or under a canopy (the interception model first) the interception's throughfall.
        for (int i = 1; i <= tracerCount_; ++i)
        {
            const std::string id = "concflux_tracer_" + std::to_string(i) + "_";
            // Example for tracer 2: with the interception model first the entry is
            // concflux_tracer_2_interception_model, otherwise concflux_tracer_2_irrigation or
            // concflux_tracer_2_input.
            const int entry =
                interceptionFirst_
                    ? RequireGrid(id + "interception_model")
                    : RequireOneOf3Grids(id + "irrigation", id + "input", "!!_no_entry_!!");
            tracers_[static_cast<std::size_t>(i)].incoming = (*pool_)[entry].grid;
        }
        // The tracer's budget: the evaporating water's tracer out and, when the input is the
        // precipitation (the interception model is not first), its tracer in; with the dynamic
        // glaciers what the cover gives their ice at the yearly evaluation.
        MakeTracerRunSums("sn", !interceptionFirst_, glacierMethod_ > 10);
    }
    catch (int code)
    {
        error = code;
    }
}

// The tracer storages are state like the snow storages: with the storages' read line at 1 they
// continue from the grid files the earlier run wrote at its end. A state written without a
// tracer's file starts that tracer at 0, as a cold start does.
bool schneemodellklasse::ReadsTracerStorage(const std::string& fileName) const
{
    // Works on a copy, since MakeAbsolutePath turns its argument into the full path while the
    // messages still need the configured name.
    std::string stored = fileName;
    if (readStorageGrids_ != 1 || !MakeAbsolutePath(inputDirectory_, stored))
        return false;
    // Called whether or not the file is there; the return value alone decides between reading and
    // starting at 0.
    statelist::Expect(fileName, stored,
                      "the tracer's snow storage starts at 0, as at a cold start");
    return GridFileExists(stored);
}

void schneemodellklasse::ReleaseTracerGrids()
{
    // Same condition as in InitTracerGrids, so an inactive model does not release what it did not
    // set up.
    if (flowControl_ > 0)
        teilmodellklasse::ReleaseTracerGrids();
}

// --- release -------------------------------------------------------------------------------------

void schneemodellklasse::DeleteModule()
{
    if (flowControl_ > 0)
    {
        // The storages must be written before ReleaseSnowResources, which frees the grids they are
        // written from.
        if (finalOutput_ == 1)
            WriteStorageContent(1);
        ReleaseSnowResources();
    }
    // Runs for an inactive model too.
    modelobject::DeleteModule();
}

void schneemodellklasse::ReleaseSnowResources()
{
    for (SnowStatistic& st : stats_)
        if (st.stat)
        {
            // Finish and reset come before the zones are cleared, because the statistic still
            // points into them.
            st.stat->Finish();
            st.stat.reset();
            st.zones.clear();
        }
    // Only the grids this object created are freed and released: a grid taken from the pool
    // belongs to its producer.
    for (SnowGrid& g : grids_)
        if (g.owned && g.rows)
        {
            // The pool entry goes first, so the pool does not keep a pointer to rows that are
            // already freed.
            if (g.entry > 0)
                ReleaseGrid(g.entry);
            FreeMatrix(g.rows, g.firstRow, g.lastRow, domain_.ncols);
            // Clears the row pointer with the rest of the record, so a second call skips this
            // grid.
            g = SnowGrid{};
        }
    ReleaseDynamicGlacier();
}
