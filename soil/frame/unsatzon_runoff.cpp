// The soil model's second set-up step: per tracer its statistics, concentration stack and
// point file; with groundwater flow the river grids, the re-infiltration and exfiltration
// statistics and the river exchange records; the runoff arrays and their start from the
// initial baseflow.

#include "config/tracer.h"
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/log/fileuse.h"
#include "core/log/textutil.h"
#include "core/process/exactsum.h"
#include "core/process/parallel.h"
#include "core/process/transport.h"
#include "soil/column/unsatzon_physics.h"
#include "soil/frame/statefile.h"
#include "soil/frame/unsatzon.h"
#include "tables/parameter_range.h"
#include "tables/soil.h"
#include "tables/value_ranges.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <utility>

namespace
{
// Positions in SoilModelSettings::statistics and ::gridOutputs.
constexpr std::size_t kGWINStat = 12, kGWEXStat = 13;
constexpr std::size_t kGWINGrid = 17, kGWEXGrid = 18;

// path, the first three characters of the short name, then middle, "." and the extension.
std::string TracerFile(const TracerEntry& e, const std::string& middle, const std::string& ext)
{
    return e.path + e.shortName.substr(0, 3) + middle + "." + ext;
}
} // namespace

void RunoffArray::Allocate(int tracers, int subBasins)
{
    rows_.assign(static_cast<std::size_t>(tracers) + 1,
                 std::vector<double>(static_cast<std::size_t>(subBasins) + 1, 0.0));
    pointers_.resize(rows_.size());
    for (std::size_t t = 0; t < rows_.size(); ++t)
        pointers_[t] = rows_[t].data();
}

void RunoffArray::Release()
{
    rows_.clear();
    pointers_.clear();
}

void unsatzonmodellklasse::InitTracerGrids(int& error, int tracerCount, TracerEntry* table,
                                           StatisticRegistry& registry, int /*capacity*/)
{
    error = 0;
    if (IsActive() <= 0)
        return;
    registry_ = &registry;
    try
    {
        SetUpRunoff(tracerCount, table);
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

void unsatzonmodellklasse::SetUpRunoff(int tracerCount, TracerEntry* table)
{
    const int nt = table ? std::max(0, tracerCount) : 0;
    tracerCount_ = nt;
    ComputeFlowTravelTimeZones();
    if (nt >= 1)
    {
        tracerTable_ = table;
        soilTracers_.resize(static_cast<std::size_t>(nt) + 1);
        for (int t = 1; t <= nt; ++t)
            SetUpTracer(t, table[t]);
        SetUpSnowTracers();
    }
    if (groundwaterFlowActive_)
        SetUpGroundwaterFlow();
    for (RunoffArray* a : {&qg_, &qbb_, &qd_, &qdd_, &qi_, &qii_})
        a->Allocate(nt, soilZoneCount_);
    for (int i = 0; i <= soilZoneCount_; ++i)
    {
        ZoneRecord& z = soilZoneRecords_[static_cast<std::size_t>(i)];
        z.weightSum = z.valueSum = z.secondWeightSum = 0;
        for (int t = 1; t <= nt; ++t)
        {
            ZoneRecord& c =
                soilTracers_[static_cast<std::size_t>(t)].zones[static_cast<std::size_t>(i)];
            c.weightSum = c.valueSum = c.secondWeightSum = 0;
        }
    }
    if (nt >= 1)
        TracerConcentrationsAtTable();
    InitialBaseflow();
    BuildStatSlots();
    if (readMode_ == 1)
        ReadStorageContent();
    // The pumped water's concentrations from the tracers' start values (and "Max_Pumping" again).
    if (nt >= 1)
        ComputeMaxPumping();
    runoffSetUp_ = true;
}

// --- tracers -------------------------------------------------------------------------------------

void unsatzonmodellklasse::SetUpTracer(int t, const TracerEntry& entry)
{
    // The start values fill the tracer's stores at a cold start (the soil, the aquifer, the
    // linear storages): the ranges a restart applies to those stores apply to them, with the
    // restart's message, so that a run that starts also continues from its state.
    for (const auto& [value, key] : {std::pair{entry.soilIni, "soilini"}, {entry.gwIni, "gwini"}})
        if (!WithinStateRange(value, TracerStateFloor(entry.minConc), HUGE_VAL))
            FailStateRange(log_,
                           "the line of tracer " + std::to_string(t) +
                               " in [substance_transport], whose min_conc is " +
                               FormatText("%.17g", entry.minConc),
                           "the start value " + std::string(key) + " of tracer " +
                               std::to_string(t) + " (" + entry.shortName + ")",
                           value, TracerStateFloor(entry.minConc), HUGE_VAL);
    SoilTracer& tr = soilTracers_[static_cast<std::size_t>(t)];
    // First-order decay over one soil sub-step of dt days: exp(-dt ln 2 / half-life).
    if (entry.radioactive == 1)
        tr.decayFactor = std::exp(-(timeStep_ / std::max(1, subSteps_) / 60.0 / 24.0) *
                                  std::numbers::ln2 / entry.halfTime);
    MakeTracerStatistic(tr, t, entry);
    const std::string id = "concflux_tracer_" + std::to_string(t) + "_";
    // The concentration of the water input: of the last model above the soil, the snow model
    // where the interception model comes first (a canopy above the snow).
    tr.input = (*pool_)[interceptionFirst_
                            ? RequireOneOf4Grids(id + "snow_model", id + "interception_model",
                                                 id + "irrigation", id + "input")
                            : RequireOneOf4Grids(id + "interception_model", id + "snow_model",
                                                 id + "irrigation", id + "input")]
                   .grid;
    // The precipitation's concentration, which rain and new snow carry into a layered pack.
    for (const char* source : {"irrigation", "input"})
    {
        const int e = FindGrid(id + source, false);
        if (e > 0 && !tr.precipitation)
            tr.precipitation = (*pool_)[e].grid;
    }
    MakeTracerPointFile(tr, entry);
    MakeTracerStack(tr, t, entry);
    const int silting = FindGrid("concflux_tracer_" + std::to_string(t) + "_SiltingUpModel", false);
    tr.siltingFlux = silting > 0 ? (*pool_)[silting].grid : nullptr;
    MakeTracerSinks(tr, t, entry);
}

// The tracer's statistic per soil zone, with its header.
void unsatzonmodellklasse::MakeTracerStatistic(SoilTracer& tr, int t, const TracerEntry& entry)
{
    tr.zones.assign(static_cast<std::size_t>(soilZoneCount_) + 1, ZoneRecord{});
    tr.baseflowSums.Reset(soilZoneCount_);
    for (int z = 0; z <= soilZoneCount_; ++z)
    {
        tr.zones[static_cast<std::size_t>(z)].code =
            soilZoneRecords_[static_cast<std::size_t>(z)].code;
        tr.zones[static_cast<std::size_t>(z)].areaShare =
            soilZoneRecords_[static_cast<std::size_t>(z)].areaShare;
    }
    tr.statisticFile = TracerFile(entry, Name().substr(0, 5), entry.statExt);
    std::uint32_t status = 0;
    const int listed = outputList_.empty() ? 0 : outputList_[0];
    tr.statistic = std::make_unique<zonalstatistic>(
        status, *log_, relCellArea_, domain_.nrows, domain_.ncols, tr.zones.data(), soilZoneCount_,
        entry.statCode, 99, tr.statisticFile, outputDirectory_, listed,
        outputList_.empty() ? nullptr : outputList_.data(), timeStep_ < 60);
    if (status != 0)
        throw static_cast<int>(status);
    const std::string title =
        "tracer concentration for tracer " + std::to_string(t) + " (" + entry.shortName + ") ";
    if (registry_)
        tr.statistic->WriteHeader(title, Name(), *registry_, kStatisticRegistryCapacity);
}

// The tracer's run sums and the grids the soil hands on, and the zones' budget file claimed.
void unsatzonmodellklasse::MakeTracerSinks(SoilTracer& tr, int t, const TracerEntry& entry)
{
    // The zones' budget file is written when the model is released, after the tracer table
    // may be gone: its names are kept here.
    tr.shortName = entry.shortName;
    tr.zoneBudgetFile = entry.shortName.substr(0, 3) + "zbudget." + entry.statExt;
    // Written by the first process at the run's end: claimed now, before anything is written.
    if (std::string budget = tr.zoneBudgetFile;
        processNumber_ == 0 && MakeAbsolutePath(outputDirectory_, budget))
        fileuse::ClaimOutputOrFail(log_, budget,
                                   "the zones' budget file of tracer " + std::to_string(t) + " (" +
                                       entry.shortName + ") of " + Name(),
                                   &tr.zoneBudgetFile);
    tr.concQD = MakeTracerGrid("_CONC_QD_" + std::to_string(t) + "_", 0);
    tr.concQI = MakeTracerGrid("_CONC_QI_" + std::to_string(t) + "_", 0);
    tr.concQB = MakeTracerGrid("_CONC_QB_" + std::to_string(t) + "_", 0);
    if (irrigation_)
    {
        tr.pumped = MakeTracerGrid("concpump_tracer_" + std::to_string(t) + "_" + Name(), 0);
        tr.pumpedSink = MakeTracerGrid("tracer_pumped_" + std::to_string(t) + "_" + Name(),
                                       entry.gridCode, TracerFile(entry, "sopu", entry.gridExt));
    }
    if (groundwaterFlowActive_)
        tr.aquiferExchange =
            MakeTracerGrid("aquifer_exchange_tracer_" + std::to_string(t), entry.gridCode,
                           TracerFile(entry, "aqex", entry.gridExt));
    if (entry.evaporating == 1)
        tr.etSink = MakeTracerGrid("tracer_sink_" + std::to_string(t) + "_" + Name(),
                                   entry.gridCode, TracerFile(entry, "soet", entry.gridExt));
    tr.handedOn = MakeTracerGrid("tracer_runoff_" + std::to_string(t) + "_" + Name(),
                                 entry.gridCode, TracerFile(entry, "soro", entry.gridExt));
    if (entry.radioactive == 1)
        tr.decayed = MakeTracerGrid("tracer_decay_" + std::to_string(t) + "_" + Name(),
                                    entry.gridCode, TracerFile(entry, "sodc", entry.gridExt));
    // Sums over the run: no state (GridPoolEntry::runSum).
    for (const SoilGridEntry* e :
         {&tr.pumpedSink, &tr.aquiferExchange, &tr.etSink, &tr.handedOn, &tr.decayed})
        if (e->index > 0)
            (*pool_)[e->index].runSum = true;
}

void unsatzonmodellklasse::MakeTracerPointFile(SoilTracer& tr, const TracerEntry& entry)
{
    if (settings_.controlRow < 1 || settings_.controlColumn < 1)
        return;
    const int t = static_cast<int>(&tr - soilTracers_.data());
    const std::string name = TracerFile(entry, "point", entry.statExt);
    ClaimOutputOnEveryProcess(name,
                              "the point file of tracer " + std::to_string(t) + " (" +
                                  entry.shortName + ") of " + Name(),
                              &tr);
    if (!OwnsControlCell())
        return;
    auto p = std::make_unique<SoilPointFile>();
    p->name = name;
    p->valuesPerRow = layers_ + 1;
    p->rowCapacity = std::max(1, 2097152 / ((layers_ + 1) * 8 + 32));
    p->completeRows = -1; // no step marked yet: a full buffer writes every row
    p->rows.resize(static_cast<std::size_t>(p->rowCapacity) + 1);
    for (std::size_t i = 1; i < p->rows.size(); ++i)
        p->rows[i].values.assign(static_cast<std::size_t>(p->valuesPerRow), 0.0);
    char head[512];
    std::snprintf(
        head, sizeof head, "YY\tMM\tDD\tHH\t%s[%d][%d]",
        ("tracer concentration for tracer " + std::to_string(t) + " (" + entry.shortName + ") ")
            .c_str(),
        settings_.controlRow, settings_.controlColumn);
    std::string header = head;
    for (int k = 1; k <= layers_; ++k)
        header += "[" + std::to_string(k) + "]\t";
    header += "\n";
    std::FILE* f = std::fopen(p->name.c_str(), "wt");
    const bool written = f && std::fputs(header.c_str(), f) >= 0;
    if (!(f && std::fclose(f) == 0 && written))
        Fatal(errc::SoilTracerPointFileOpen, "error opening tracer concentration file " + p->name);
    tr.point = std::move(p);
}

void unsatzonmodellklasse::MakeTracerStack(SoilTracer& tr, int t, const TracerEntry& entry)
{
    if (pool_->FirstFreeEntry() >= GridPool::kFullPosition)
        Fatal(errc::NoFreeGrid, "no free grid left. please contact the author to set the number "
                                "of grids to a larger value " +
                                    std::to_string(GridPool::kFullPosition));
    tr.stackFile = TracerFile(entry, Name().substr(0, 5), entry.gridExt);
    SoilGridEntry& e = tr.stack;
    RowRange(Rows::Held, e.firstRow, e.lastRow);
    if (readMode_ == 1)
    {
        const int levels = ReadStack(tr.stackFile, e.stack, false);
        e.owned = true;
        if (levels != layers_)
            Fatal(errc::SoilStackLevels, "wrong number of levels in stack " + tr.stackFile +
                                             " (there are " + std::to_string(levels) +
                                             " levels, it must be " + std::to_string(layers_));
    }
    else
    {
        e.stack = AllocMatrix3D(e.firstRow, e.lastRow, 1, domain_.ncols, layers_, domain_.nrows);
        e.owned = true;
        const Stack stack = e.stack;
        const Grid level = GridOf(SoilGrid::GroundwaterLevel).grid;
        const Stack theta = GridOf(SoilGrid::Theta).stack;
        // A column under a cell that is all glacier holds no tracer at the start: the tracer
        // of such a column is the cell's (ColumnTracerBasis), and the ground a glacier leaves
        // whole starts without tracer, as its water comes from the ice.
        const int glacierEntry = FindGrid("GlacierizedCells", false);
        const Grid glacier = glacierEntry > 0 ? (*pool_)[glacierEntry].grid : nullptr;
        ForEachRow(e.firstRow, e.lastRow,
                   [&](int r)
                   {
                       for (int c = 1; c <= domain_.ncols; ++c)
                       {
                           const bool own = IsOwnCell(r, c);
                           const SoilEntry* soil = own ? &SoilOf(r, c) : nullptr;
                           const int g = own ? static_cast<int>(level[r][c]) : 0;
                           const bool covered = own && glacier && glacier[r][c] >= 1.0;
                           // Level 0: the tracer of the water at the surface, none at the start.
                           stack[r][c][0] = own ? 0.0 : domain_.nodata;
                           for (int k = 1; k <= layers_; ++k)
                           {
                               if (!own)
                               {
                                   stack[r][c][k] = domain_.nodata;
                                   continue;
                               }
                               const double v =
                                   covered ? 0.0 : (k < g ? entry.soilIni : entry.gwIni);
                               stack[r][c][k] =
                                   entry.evaporating == 1
                                       ? v
                                       : 1000 * theta[r][c][k] *
                                             soil->thickness[static_cast<std::size_t>(k)] * v;
                           }
                       }
                   });
    }
    e.grid = matrix(e.firstRow, e.lastRow, domain_.ncols, domain_.nrows);
    RegisterEntry(e, "concstor_tracer_" + std::to_string(t) + "_" + Name(), tr.stackFile,
                  entry.gridCode, layers_);
}

SoilGridEntry unsatzonmodellklasse::MakeTracerGrid(const std::string& identifier, int writeCode,
                                                   const std::string& fileName)
{
    SoilGridEntry e;
    RowRange(Rows::Held, e.firstRow, e.lastRow);
    e.grid = matrix(e.firstRow, e.lastRow, domain_.ncols, domain_.nrows);
    e.owned = true;
    const Grid grid = e.grid;
    ForEachRow(e.firstRow, e.lastRow,
               [&](int r)
               {
                   for (int c = 1; c <= domain_.ncols; ++c)
                       grid[r][c] = IsOwnCell(r, c) ? 0.0 : domain_.nodata;
               });
    RegisterEntry(e, identifier, fileName.empty() ? identifier : fileName, writeCode, 1);
    return e;
}

// --- groundwater flow -------------------------------------------------------------------------

namespace
{
// "kolmation" on the river cells in [0, 1] 1/s (errc::ParameterRange naming the file and the
// cell); own(r, c): whether the cell is this process's. Collective.
template <class Own>
void CheckRiverBedLeakage(DiagnosticsLog* log, const ModelDomain& d, const Own& own, Grid depth,
                          Grid width, Grid leakage, const std::string& file)
{
    // The leakage coefficient of the bed (1/s) is read on the river cells (depth and width above
    // 0) alone. Below 0 it would turn the exchange against the head difference; 1/s already
    // moves a metre of head difference per second, far beyond any river bed (a sand bed of
    // 1e-3 m/s through 1 cm is 0.1/s). Each process looks at its own cells; the first failing
    // cell in row order over all processes (a minimum reduction, collective) is reported alike
    // at every process count.
    static const ParameterRange kLeakage = ValueRangeOf("[standard_grids]", "grid kolmation").range;
    const double none = std::numeric_limits<double>::infinity();
    double first[2] = {none, none}; // cell index (r * (ncols + 1) + c), its value
    for (int r = d.firstRow; r <= d.lastRow && first[0] == none; ++r)
        for (int c = 1; c <= d.ncols; ++c)
            if (own(r, c) && depth[r][c] > 0 && width[r][c] > 0 && !kLeakage.Holds(leakage[r][c]))
            {
                first[0] = static_cast<double>(r) * (d.ncols + 1) + c;
                break;
            }
    transport::AllReduceMin(first, 1);
    if (first[0] == none)
        return;
    const long index = static_cast<long>(first[0]);
    const int r = static_cast<int>(index / (d.ncols + 1));
    const int c = static_cast<int>(index % (d.ncols + 1));
    const bool here = r >= d.firstRow && r <= d.lastRow && own(r, c);
    // Not-a-number does not survive a minimum: it is sent as infinity.
    const double v = here ? leakage[r][c] : none;
    first[1] = here && std::isnan(v) ? none : v;
    transport::AllReduceMin(first + 1, 1);
    FailParameterRange(log,
                       "the river-bed leakage of grid kolmation (" + file +
                           "), river cell in row " + std::to_string(r) + ", column " +
                           std::to_string(c),
                       kLeakage, first[1]);
}
} // namespace

void unsatzonmodellklasse::SetUpGroundwaterFlow()
{
    GridPool& pool = *pool_;
    if (settings_.surfaceWaterInteraction != 0)
    {
        riverDepth_ = pool[RequireGrid("river_depth")].grid;
        riverWidth_ = pool[RequireGrid("river_width")].grid;
        riverLinkGrid_ = pool[RequireGrid("river_links")].grid;
        kolmationGrid_ = pool[RequireGrid("kolmation")].grid;
        CheckRiverBedLeakage(
            log_, domain_, [this](int r, int c) { return IsOwnCell(r, c); }, riverDepth_,
            riverWidth_, kolmationGrid_,
            pool[FindGrid("kolmation", false)].fileName.value_or("kolmation"));
    }
    CreateStatistic(SoilStat::GWIN, settings_.statistics[kGWINStat],
                    "re-infiltration from rivers [mm per Zone]", 7);
    CreateStatistic(
        SoilStat::GWEX, settings_.statistics[kGWEXStat],
        "base flow (exfiltration into rivers, only with gw-module active) [mm per Zone]", 7);
    const auto& out = settings_.gridOutputs;
    MakeGrid(SoilGrid::RiverInfiltration, "river_infiltration", out[kGWINGrid].name,
             out[kGWINGrid].code, Rows::Held, true);
    MakeGrid(SoilGrid::RiverExfiltration, "river_exfiltration", out[kGWEXGrid].name,
             out[kGWEXGrid].code, Rows::Held, true);
    // Read by the groundwater flow model, which hands no cell more baseflow than this.
    MakeGrid(SoilGrid::DrainableWater, "drainable_water", "drainable_water", 0, Rows::Held, true);
    for (int t = 1; t <= tracerCount_; ++t)
        soilTracers_[static_cast<std::size_t>(t)].groundwater =
            pool[RequireGrid("concstor_tracer_" + std::to_string(t) + "_layer_1_groundwater_flow")]
                .grid;
    if (tracerCount_ > 0)
        aquiferTracerWater_ = pool[RequireGrid("gw_tracer_water_1")].grid;
    aquiferThickness_ = pool[RequireGrid("aquifer_thickness_1")].grid;
    riverRecords_.assign(static_cast<std::size_t>(soilZoneCount_) + 1, RiverExchangeRecord{});
    gwStorageCoeffGrid_ = pool[RequireGrid("gw_storage_coeff_1")].grid;
}

// --- start values ------------------------------------------------------------------------------

// The concentration of each tracer at the groundwater table, into the grid beside its stack and
// with groundwater flow into the groundwater model's grid.
void unsatzonmodellklasse::TracerConcentrationsAtTable()
{
    const Grid level = GridOf(SoilGrid::GroundwaterLevel).grid;
    const Stack theta = GridOf(SoilGrid::Theta).stack;
    for (int t = 1; t <= tracerCount_; ++t)
    {
        SoilTracer& tr = soilTracers_[static_cast<std::size_t>(t)];
        const TracerEntry& entry = tracerTable_[t];
        for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
            for (int c = 1; c <= domain_.ncols; ++c)
            {
                if (!IsOwnCell(r, c))
                    continue;
                const int g = std::clamp(static_cast<int>(level[r][c]), 1, layers_);
                double conc = tr.stack.stack[r][c][g];
                if (entry.evaporating != 1)
                {
                    const double water =
                        1000 * theta[r][c][g] * SoilOf(r, c).thickness[static_cast<std::size_t>(g)];
                    conc = water > 0 ? conc / water : 0.0;
                    if (entry.maxConc > 0)
                        conc = std::min(conc, entry.maxConc);
                }
                tr.stack.grid[r][c] = conc;
                // A read state keeps the aquifer's own tracer (read by the groundwater model).
                if (groundwaterFlowActive_ && tr.groundwater && readMode_ != 1 && readMode_ != 3)
                    tr.groundwater[r][c] = conc;
            }
    }
}

// Initial baseflow per cell and its mean per sub-basin as the first Qg. The sums are merged over
// all processes, so that a sub-basin lying on other processes starts from its whole area too.
// They are exact sums (core/process/exactsum.h): the first Qg, which the channel routing's
// start-up spreads through the channels, has the same bits at every partition of the cells.
void unsatzonmodellklasse::InitialBaseflow()
{
    const Grid baseflow = GridOf(SoilGrid::Baseflow).grid;
    const Grid distance = GridOf(SoilGrid::GroundwaterDistance).grid;
    const int n = soilZoneCount_;
    const int nt = tracerCount_;
    // Per sub-basin and per tracer 0..nt: count, weighted sum, weight (fields 0, 1, 4).
    const std::size_t stride = 3 * (static_cast<std::size_t>(nt) + 1);
    std::vector<ExactSum> sums((static_cast<std::size_t>(n) + 1) * stride);
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
        for (int c = 1; c <= domain_.ncols; ++c)
        {
            if (!IsOwnCell(r, c))
                continue;
            const int code = static_cast<int>(soilZoneGrid_[r][c]);
            if (code < 0 || code > soilMaxZoneCode_ || soilZoneIndex_[code] <= 0)
                continue;
            const std::size_t i = static_cast<std::size_t>(soilZoneIndex_[code]);
            double b = baseflow[r][c];
            if (!groundwaterFlowActive_)
            {
                b = subBasins_.maxBaseflow[i] *
                    BaseflowStorageFactor(subBasins_.kelsqlat[i], distance[r][c]);
                baseflow[r][c] = b;
            }
            const double w = relCellArea_ ? relCellArea_[r][c] : 1.0;
            ExactSum* s = &sums[i * stride];
            s[0] += 1;
            s[1] += b * w;
            s[2] += w;
            for (int t = 1; t <= nt; ++t)
            {
                const double conc = soilTracers_[static_cast<std::size_t>(t)].stack.grid[r][c];
                ExactSum* st = s + 3 * t;
                st[0] += b;
                st[1] += conc * b * w;
                st[2] += b * w;
            }
        }
    ExactSum::AllReduce(sums.data(), sums.size());
    double** qg = qg_.Data();
    for (std::size_t i = 1; i <= static_cast<std::size_t>(n); ++i)
        for (int t = 0; t <= nt; ++t)
        {
            const ExactSum* s = &sums[i * stride + 3 * static_cast<std::size_t>(t)];
            const double weight = s[2].Value();
            qg[t][i] = weight > 0 ? s[1].Value() / weight : 0.0;
        }
}

// --- getters and release -----------------------------------------------------------------------

double** unsatzonmodellklasse::RunoffGetter(RunoffArray& a, const char* name)
{
    if (IsActive() <= 0)
        return nullptr;
    double** rows = a.Data();
    const std::string tail = " not initialized (may be, tracer module not linked? -> programmers "
                             "error!)";
    if (!rows)
        Fatal(errc::SoilRunoffArrayMissing, name + tail);
    if (!rows[0])
        Fatal(errc::SoilRunoffArrayMissing, std::string(name) + "[0]" + tail);
    return rows;
}

double** unsatzonmodellklasse::GetQg()
{
    return RunoffGetter(qg_, "Qg");
}

double** unsatzonmodellklasse::GetQD()
{
    return RunoffGetter(qd_, "QD");
}

double** unsatzonmodellklasse::GetQI()
{
    return RunoffGetter(qi_, "QI");
}

double** unsatzonmodellklasse::GetQBb()
{
    return RunoffGetter(qbb_, "QBb");
}

RiverExchangeRecord* unsatzonmodellklasse::GetRiverExchangeRecords()
{
    return IsActive() > 0 && !riverRecords_.empty() ? riverRecords_.data() : nullptr;
}

void unsatzonmodellklasse::SetSurfaceRoutingActive(int active)
{
    surfaceRoutingActive_ = active;
    // The surface routing keeps the water it leaves on the land in "SurfStorSiltingUp", which
    // the next sub-step takes back to the surface: its tracer comes back with it, at the
    // concentration the surface routing holds for that water.
    const bool landWater = active != 0 && inputs_.siltingUp && inputs_.siltingUpFlag == 1;
    for (int t = 1; t <= tracerCount_; ++t)
    {
        SoilTracer& tr = soilTracers_[static_cast<std::size_t>(t)];
        const int e =
            landWater ? FindGrid("concstor_tracer_" + std::to_string(t) + "_SiltingUpModel", false)
                      : 0;
        tr.landStorage = e > 0 ? (*pool_)[e].grid : nullptr;
    }
}

void unsatzonmodellklasse::ReleaseTracerGrids()
{
    if (runoffSetUp_ && qdd_.Data())
        WriteZoneTracerBudgets();
    for (SoilTracer& tr : soilTracers_)
    {
        if (tr.statistic)
            tr.statistic->Finish();
        tr.statistic.reset();
        if (tr.point && FinalOutput() == 1)
            WriteStatisticBuffer(*tr.point, 1, 0);
        tr.point.reset();
    }
    for (SoilTracer& tr : soilTracers_)
        for (SoilGridEntry* e :
             {&tr.stack, &tr.concQD, &tr.concQI, &tr.concQB, &tr.pumped, &tr.snowStack,
              &tr.aquiferExchange, &tr.etSink, &tr.handedOn, &tr.decayed, &tr.pumpedSink})
            if (e->owned)
            {
                if (e->index > 0)
                    ReleaseGrid(e->index);
                FreeMatrix3D(e->stack, e->firstRow, e->lastRow);
                FreeMatrix(e->grid, e->firstRow, e->lastRow, domain_.ncols);
                *e = SoilGridEntry();
            }
    soilTracers_.clear();
    for (RunoffArray* a : {&qg_, &qbb_, &qd_, &qdd_, &qi_, &qii_})
        a->Release();
    riverRecords_.clear();
    teilmodellklasse::ReleaseTracerGrids();
}
