/*
 * Sets up and tears down the silting-up submodel; the computation for each time step is not here.
 * The constructor runs one fixed chain: it looks up the input grids in the shared pool, reads the
 * control file section, then creates the two zone statistics and the five grids of its own from
 * what the section gave. The water input grid and the tracer grids are bound later by separate
 * calls. An inactive object leaves the constructor early and holds none of this, so the public
 * entry points test IsActive() before they touch grids or statistics. Release undoes the set-up
 * and may run more than once.
 */
#include "surface/siltingup/siltingup.h"

#include "config/defltuzr.h" // HruRecord
#include "config/tracer.h"
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/log/textutil.h"
#include "core/model/controlfile.h"
#include "core/process/parallel.h"
#include "surface/siltingup/siltingup_section.h"
#include "tables/multilayer.h"
#include "tables/value_ranges.h"

#include <cstdio>
#include <cstring>

namespace
{
// Whether an integer stands at the start of line (after blanks); its value in method. word:
// the first word when it begins as a number but is no whole one ("1,5", "2mm"), else empty.
bool LeadingInteger(const std::string& line, int& method, std::string& word)
{
    std::size_t at = 0;
    const std::string first = NextWord(line, at);
    if (ParseWholeNumber(first, method))
        return true;
    // The first character alone decides. "2mm" goes into word and the caller refuses it, while
    // "SDISP" leaves word empty and is then read as a statistics name. A statistics name standing
    // on this line therefore cannot begin with a digit, a sign or a point.
    if (!first.empty() && std::strchr("0123456789+-.", first[0]))
        word = first;
    return false;
}
} // namespace

// The order of the steps matters: ReadSection needs the zone data, CreateStatistics needs the
// names and codes read there, and RegisterOwnGrids needs the file names, write codes and read
// flag. The control file stays open until the section is read and is closed here in both the
// active and the inactive case.
siltingupclass::siltingupclass(DiagnosticsLog* log, const SubmodelSettings& settings)
    : teilmodellklasse(log, settings, 1, true)
{
    method_ = 0;
    if (routingOnly_)
        flowControl_ = 0;
    if (IsActive() <= 0)
    {
        // An inactive submodel reads nothing from its section but still has to close the control
        // file. Everything set further down keeps its initial state.
        if (controlFile_)
        {
            std::fclose(controlFile_);
            controlFile_ = nullptr;
        }
        return;
    }
    spinUp_ = settings.spinUp;
    hruList_ = settings.hruList;
    if (log_)
        *log_ << "file siltingup, compiled at " << __DATE__ << ", " << __TIME__ << kEndEntry;
    BindPartitionGrids();
    CheckGlacierGrids();
    FindInputGrids();
    ReadSection();
    // The member is cleared before fclose, so it never holds a closed handle, not even when
    // closing fails and Fatal is called.
    std::FILE* file = controlFile_;
    controlFile_ = nullptr;
    if (std::fclose(file) != 0)
        Fatal(errc::ControlFileClose, "error closing control file \"" + controlFileName_ + "\"");
    CreateStatistics(settings);
    // Only a read flag of exactly 1 loads the stored grids; otherwise they start at zero.
    RegisterOwnGrids(readFlag_ == 1);
    if (spinUp_)
    {
        hruGrid_ = (*pool_)[RequireGrid("HydrologicResponseUnits")].grid;
        masterHruGrid_ = (*pool_)[RequireGrid("MasterHydrologicResponseUnits")].grid;
    }
    SetFinalOutput(1);
}

siltingupclass::~siltingupclass()
{
    Release();
}

void siltingupclass::CheckGlacierGrids()
{
    if (FindGrid("GlacierizedCells", false) > 0 || FindGrid("GlacierCodes", false) > 0)
        Fatal(errc::SiltingUpGlacier,
              "error: Silting-Up module cannot be used when glacier model is active. Remove "
              "grids for glacier codes and glaciated cell fractions from the grid list");
}

void siltingupclass::FindInputGrids()
{
    // Elevation is taken from the fixed pool entry 2, not looked up by name like the other inputs.
    elevation_ = (*pool_)[2].grid;
    // Without a multilayer table there is one layer, and a table giving a count below 1 is raised
    // to 1. So at least "landuse1" and "vegetation_coverage_degree1" are required.
    layerCount_ = multilayerTable_ ? std::max(1, multilayerTable_[1].LayerCount) : 1;
    // Layers count from 1 as in the grid names; element 0 stays null and is unused.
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

// Accepts two layouts. Either the first line starts with the method number and the next line holds
// the statistics name and code, or the first line itself holds name and code and method 1 applies.
void siltingupclass::ReadMethodAndStatisticsLine()
{
    std::FILE* f = controlFile_;
    const std::string dispositionText = "name of the statistics for silting disposition SDISP ";
    std::string line;
    char buffer[2400];
    // The start of the line is kept because the messages below must quote this line after the file
    // position has moved past it.
    const long lineStart = std::ftell(f);
    if (std::fgets(buffer, sizeof buffer, f))
        line = buffer;
    // No newline at the end means that the line was longer than the buffer or is the last of the
    // file. The remainder must be skipped, or the next read would take it for a new line.
    if (!line.empty() && line.back() != '\n')
        ControlFileScanner::SkipRestOfLine(f, lineBuffer_);
    int method = 0;
    std::string broken;
    const bool numbered = LeadingInteger(line, method, broken);
    if (!broken.empty())
    {
        // "2,5" or "2mm" was read as method 2.
        const ControlFileScanner::Place place = ControlFileScanner::PlaceOf(f, lineStart);
        Fatal(errc::ControlFileEntry,
              "error in control file, [" + name_ + "], line " + std::to_string(place.line) + " \"" +
                  place.text + "\": the method \"" + broken + "\" is not a whole number");
    }
    if (numbered)
    {
        // Another method would run as method 1 without a word.
        if (method < 1 || method > 3)
        {
            const ControlFileScanner::Place place = ControlFileScanner::PlaceOf(f, lineStart);
            Fatal(errc::SiltingUpMethod,
                  "[" + name_ + "], line " + std::to_string(place.line) + " \"" + place.text +
                      "\": the method " + std::to_string(method) +
                      " is no silting-up method: it must be 1 (the built-in parameters), 2 (the "
                      "parameters A to H after the read flag) or 3 (the expressions of "
                      "SiltingUpExpressions)");
        }
        method_ = method;
        ReadControlValuePair(f, "%s%d", &dispositionStatName_, &dispositionStatCode_,
                             dispositionText, lineBuffer_);
        return;
    }
    method_ = 1;
    // As long as the whole line plus the terminating zero, so the unbounded %s cannot write past
    // the end.
    std::vector<char> name(line.size() + 1, '\0');
    // Both name and code are required; an empty line or the end of the file also fails this test.
    if (std::sscanf(line.c_str(), "%s%d", name.data(), &dispositionStatCode_) != 2)
        ReportControlFileError(dispositionText, name_);
    dispositionStatName_ = name.data();
}

// Reads strictly in the order of the lines in the section, so moving a read shifts every value
// after it. The parameters and the expressions are read only for methods 2 and 3, at the end.
void siltingupclass::ReadSection()
{
    std::FILE* f = controlFile_;
    ReadMethodAndStatisticsLine();
    ReadControlValuePair(f, "%s%d", &directRunoffStatName_, &directRunoffStatCode_,
                         "name of the statistics for direct runoff from silting up model (QDSU) ",
                         lineBuffer_);
    static constexpr std::array<const char*, 5> kShort = {
        "silting-up-disposition-grid", "RAINPAUSE-grid", "EKIN-grid", "TSBB-grid", "QDSU-grid"};
    for (std::size_t k = 0; k < 5; ++k)
    {
        ReadControlValue(f, "%s", &gridFileNames_[k],
                         std::string("name of the ") + kShort[k] + ", ", lineBuffer_);
        ReadControlValue(f, "%d", &writeCodes_[k], std::string("Writegrid for ") + kShort[k] + ", ",
                         lineBuffer_);
    }
    silting::ZoneCodes zones;
    zones.rank = zoneRank_;
    zones.maxCode = maxZoneCode_;
    zones.count = zoneCount_;
    // Zone records count from 1, so the first code is read from record 1, and only when there is a
    // zone at all.
    zones.smallestCode = zoneCount_ > 0 ? static_cast<int>(zoneRecords_[1].code) : 0;
    silting::ReadSubbasinValueList(f, log_, zones, controlFileName_, name_, subbasinCode_,
                                   rainPauseMin_);
    // A rain pause is a number of days: a dry spell of at least it starts the energy sum afresh.
    // The place of the value lines read last, for the messages.
    auto lineBefore = [&](int back)
    {
        const ControlFileScanner::Place p =
            ControlFileScanner::PlaceOf(f, std::max(0L, std::ftell(f) - 1));
        return controlFileName_ + ", line " + std::to_string(p.line - back) + ", [" + name_ + "]";
    };
    const ValueRange& rainPause =
        ValueRangeOf("[SiltingUpModel]", "sub-basin values line, every word");
    for (int i = 1; i <= zoneCount_; ++i)
        CheckValue(log_,
                   lineBefore(0) + ", sub-basin " +
                       std::to_string(static_cast<int>(zoneRecords_[i].code)),
                   rainPause, rainPauseMin_[static_cast<std::size_t>(i)]);
    ReadControlValue(f, "%d", &readFlag_, "read control parameter for storage grids for ",
                     lineBuffer_);
    CheckValue(log_, lineBefore(0), ValueRangeOf("[SiltingUpModel]", "read flag line"), readFlag_);
    if (method_ == 2)
    {
        static constexpr std::array<const char*, 8> kTexts = {
            "parameter A for method 2 (I_0) ",   "parameter B for method 2 (I_inf) ",
            "parameter C for method 2 (I_inf) ", "parameter D for method 2 (I_inf) ",
            "parameter E for method 2 (C_v) ",   "parameter F for method 2 (C_v) ",
            "parameter G for method 2 (C_v) ",   "parameter H for method 2 (C_v) "};
        silting::CrustParameters& q = parameters_;
        // Must stay in the order of kTexts, since the same index picks the prompt and the target.
        double* const targets[8] = {&q.A, &q.B, &q.C, &q.D, &q.E, &q.F, &q.G, &q.H};
        for (std::size_t k = 0; k < 8; ++k)
            ReadControlValue(f, "%lf", targets[k], kTexts[k], lineBuffer_);
        // The initial infiltration capacity I_0 (mm/h) and the factors of the final capacity
        // and of the disposition are not below 0; C, D, F, G and H are exponents.
        // A stands 7 lines before the last one read, B 6, E 3.
        const std::pair<const char*, int> checked[] = {{"A", 7}, {"B", 6}, {"E", 3}};
        const double* const values[3] = {&q.A, &q.B, &q.E};
        for (int k = 0; k < 3; ++k)
            CheckValue(
                log_, lineBefore(checked[k].second) + ", method 2",
                ValueRangeOf("[SiltingUpModel]", std::string("method 2, ") + checked[k].first),
                *values[k]);
    }
    if (method_ == 3)
    {
        expressions_ = silting::ReadExpressionBlock(f, log_, controlFileName_);
        // The second pass starts at the first expression that assigns V (as written).
        secondPassStart_ = expressions_.size();
        for (std::size_t k = 0; k < expressions_.size(); ++k)
            if (expressions_[k].find("V=") != std::string::npos)
            {
                secondPassStart_ = k;
                break;
            }
    }
}

void siltingupclass::CreateStatistics(const SubmodelSettings& settings)
{
    // Each statistic gets its own copy of the zone records, with code, area share and weight sum
    // taken over and the other fields at 0. Index 0 is copied too, so the numbering matches
    // zoneRecords_.
    auto zoneCopy = [&](std::vector<ZoneRecord>& zones)
    {
        zones.assign(static_cast<std::size_t>(zoneCount_) + 1, ZoneRecord{0, 0, 0, 0, 0});
        for (int z = 0; z <= zoneCount_; ++z)
        {
            ZoneRecord& r = zones[static_cast<std::size_t>(z)];
            r.code = zoneRecords_[z].code;
            r.areaShare = zoneRecords_[z].areaShare;
            r.secondWeightSum = zoneRecords_[z].secondWeightSum;
        }
    };
    zoneCopy(dispositionZones_);
    zoneCopy(directRunoffZones_);
    StatisticRegistry* registry = settings.registry;
    // Without a registry from the caller, both statistics share one kept as a member, so it lives
    // on after this method returns.
    if (!registry)
    {
        ownRegistry_ = CreateStatisticRegistry();
        registry = &ownRegistry_;
    }
    dispositionStatistic_ =
        CreateZoneStatistic(dispositionZones_, dispositionStatCode_, dispositionStatName_,
                            "Silting_up_disposition_", *registry);
    directRunoffStatistic_ =
        CreateZoneStatistic(directRunoffZones_, directRunoffStatCode_, directRunoffStatName_,
                            "Direct_Discharge_Silting_Up", *registry);
}

void siltingupclass::RegisterOwnGrids(bool readStates)
{
    const int first = domain_.firstRow;
    const int last = domain_.lastRow;
    const double nodata = domain_.nodata;
    for (std::size_t k = 0; k < 5; ++k)
    {
        // Asked for anew in each turn, after the previous grid has been registered. A result at or
        // above kFullPosition means the pool is full.
        const int entry = pool_->FirstFreeEntry();
        if (entry >= GridPool::kFullPosition)
            Fatal(errc::NoFreeGrid,
                  "no free grid left, allowed number of grids is (contact the author)" +
                      std::to_string(GridPool::kFullPosition) + "!");
        Grid g = nullptr;
        // Direct runoff is never read back, even when the states are; it starts at zero in each
        // run.
        if (readStates && k != kDirectRunoff)
            ReadGrid(gridFileNames_[k], g, GridReadOptions{});
        else
        {
            g = matrix(first, last, domain_.ncols, domain_.nrows);
            const Grid zones = zoneGrid_;
            ForEachRow(first, last,
                       [&](int r)
                       {
                           // Cells outside the zones keep nodata and all others start at 0. Each
                           // call writes only its own row r, so the rows do not depend on each
                           // other.
                           for (int c = 1; c <= domain_.ncols; ++c)
                               g[r][c] = zones[r][c] == nodata ? nodata : 0.0;
                       });
        }
        grids_[k] = g;
        poolIndex_[k] = entry;
        RegisterGrid(entry, gridFileNames_[k], g, nullptr, 1, kGridIds[k], writeCodes_[k], first,
                     last);
    }
    // The names are no longer needed once the grids are registered. Swapping with an empty string
    // also gives up the buffer, which clear() need not do.
    for (std::string& s : gridFileNames_)
        std::string().swap(s);
}

// Only the first call on an active object picks the grid; later calls just store the flag. The
// argument swaps the first two candidates, while precipitation stays last in both orders.
void siltingupclass::SelectWaterInputGrid(bool interceptionFirst)
{
    if (IsActive() <= 0)
        return;
    interceptionFirst_ = interceptionFirst;
    if (waterInputChosen_)
        return;
    const std::string throughfall = "throughfall0";
    const int entry = interceptionFirst
                          ? RequireOneOf3Grids("snowcover_outflow", throughfall, "precipitation")
                          : RequireOneOf3Grids(throughfall, "snowcover_outflow", "precipitation");
    waterInput_ = (*pool_)[entry].grid;
    waterInputChosen_ = true;
}

void siltingupclass::InitTracerGrids(int& error, int tracerCount, TracerEntry* table,
                                     StatisticRegistry& registry, int capacity)
{
    error = 0;
    if (IsActive() <= 0)
        return;
    teilmodellklasse::InitTracerGrids(error, tracerCount, table, registry, capacity);
    // A failure reaches the caller twice, in the reference argument and as a thrown int, so a
    // handler must catch int.
    if (error != 0)
        throw error;
    static constexpr std::array<const char*, 4> kSources = {"interception_model", "snow_model",
                                                            "irrigation", "input"};
    for (int i = 1; i <= tracerCount_; ++i)
    {
        std::array<std::string, 4> names;
        for (std::size_t k = 0; k < 4; ++k)
            names[k] = "concflux_tracer_" + std::to_string(i) + "_" + kSources[k];
        // For tracer 2 the candidates are "concflux_tracer_2_interception_model", then those
        // ending in "_snow_model", "_irrigation" and "_input". One of the four must exist.
        const int entry = RequireOneOf4Grids(names[0], names[1], names[2], names[3]);
        Tracer(i).incoming = (*pool_)[entry].grid;
    }
}

void siltingupclass::ReleaseTracerGrids()
{
    if (IsActive() > 0)
        teilmodellklasse::ReleaseTracerGrids();
}

void siltingupclass::FlushOutput()
{
    if (IsActive() <= 0)
        return;
    dispositionStatistic_->FlushLines();
    directRunoffStatistic_->FlushLines();
    // A tracer may have no statistic, hence the test here. The two statistics above are created by
    // the constructor of an active object and are used without one.
    for (int i = 1; i <= tracerCount_; ++i)
        if (Tracer(i).statistic)
            Tracer(i).statistic->FlushLines();
}

// Called by both DeleteModule and the destructor. Each pointer is reset and each pool index set to
// 0, so a second call, or one on an inactive object, finds nothing to free. The statistics are
// finished before the zone records they were created with are cleared.
void siltingupclass::Release()
{
    for (std::unique_ptr<zonalstatistic>* s : {&dispositionStatistic_, &directRunoffStatistic_})
        if (*s)
        {
            (*s)->Finish();
            s->reset();
        }
    // Disposition, rain pause, direct runoff, kinetic energy, time since tillage.
    for (int k : {kDisposition, kRainPause, kDirectRunoff, kKineticEnergy, kTimeSinceTillage})
    {
        const auto i = static_cast<std::size_t>(k);
        if (!grids_[i])
            continue;
        // The pool entry is given up before the memory is freed, so that the pool does not keep a
        // grid that is already gone. Index 0 means that no entry is held.
        if (poolIndex_[i] > 0)
            ReleaseGrid(poolIndex_[i]);
        poolIndex_[i] = 0;
        FreeMatrix(grids_[i], domain_.firstRow, domain_.lastRow, domain_.ncols);
        grids_[i] = nullptr;
    }
    rainPauseMin_.clear();
    dispositionZones_.clear();
    directRunoffZones_.clear();
    expressions_.clear();
}

void siltingupclass::DeleteModule()
{
    if (IsActive() > 0)
        Release();
    modelobject::DeleteModule();
}
