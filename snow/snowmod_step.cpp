// The snow model's time step: day values, the parallel cell loop, the per-cell bookkeeping around
// the cell computation (snow_physics.h), and the set-up services LinkInputGrids, InitLakes and
// FlushOutput.

#include "snow/snowmod.h"

#include "config/tracer.h"
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/process/parallel.h"
#include "core/process/transport.h"
#include "tables/landuse.h"

#include <algorithm>
#include <bit>
#include <limits>

// --- set-up services -----------------------------------------------------------------------------

void schneemodellklasse::LinkInputGrids(bool interceptionFirst)
{
    if (flowControl_ <= 0)
        return;
    interceptionFirst_ = interceptionFirst;
    if (inputGridsLinked_)
        return;
    auto rows = [&](int entry) { return (*pool_)[entry].grid; };
    const std::string none = "ungueltiger_Name";
    waterInput_ = interceptionFirst
                      ? rows(RequireOneOf3Grids("throughfall0", "precipitation", none))
                      : rows(RequireGrid("precipitation"));
    canopyUnload_ = OptionalRows("Snow_canopy_unload_solid");
    canopyIR_ = OptionalRows("Snow_canopy_IR_radiation");
    if (method_ != 1 && method_ != 8 && method_ != 9 && method_ != 10)
        wind_ = rows(RequireOneOf3Grids("Snow_canopy_wind", "wind_speed", none));
    if (IsEnergyBalance(method_))
    {
        humidity_ = rows(RequireOneOf3Grids("Snow_canopy_rh", "air_humidity", none));
        radiation_ =
            rows(RequireOneOf3Grids("Snow_canopy_rad", "AspectCorrectedGlobalRadiation", none));
    }
    temperature_ = rows(RequireOneOf4Grids("Snow_canopy_temperature", "corr_temperature",
                                           "temperature", "temperature_14"));
    if (timeStep_ <= 720)
        temperatureNight_ = temperature_;
    inputGridsLinked_ = true;
}

void schneemodellklasse::InitLakes(const std::string& section)
{
    if (flowControl_ <= 0)
        return;
    if (FindGrid("lake_codes", false) <= 0)
    {
        if (log_)
            *log_ << "INFO: no LAKE-grid was found in " << name_ << "\n"
                  << "Lake modelling is switched off for " << name_ << "." << kEndEntry;
        return;
    }
    controlFile_ = std::fopen(controlFileName_.c_str(), "r");
    if (!controlFile_)
        Fatal(errc::ControlFileOpen, "error opening " + controlFileName_);
    FindSection(section, true);
    ReadControlValue(controlFile_, "%d", &lakeFlowControl_, "flow control parameter for " + section,
                     lineBuffer_);
    if (spinUp_)
        lakeFlowControl_ = 0;
    else if (lakeFlowControl_ != 0)
    {
        lakeCodes_ = OptionalRows("lake_codes");
        pondingStorage_ = OptionalRows("ponding_storage");
        if (!pondingStorage_)
            pondingStorage_ = OptionalRows("ponding_storage_top");
        if (!pondingStorage_)
            Fatal(errc::ControlFileOpen,
                  std::string("\n\n=======================================\n!!!! ERROR !!!! \n\n"
                              "\nLAKE-grid was found, but no POND-Grid. For using lakes,"
                              "\nboth grids as well as the MAXPOND grid must be present."
                              "\n\n=======================================\n") +
                      kPondFromSoilModel);
    }
    const int failed = std::fclose(controlFile_);
    controlFile_ = nullptr;
    if (failed != 0)
        Fatal(errc::ControlFileClose, "error closing " + controlFileName_ +
                                          "after reading initialization method for " + section);
    RefuseGlacierOnLakes();
}

// A lake's water is the ponding water of its cells, which the lake model books through the
// lake's volume; the glacier part of a cell melts into the glacier runoff and pays the ground
// it leaves from its ice. Nothing in the lake's books reads glacier shares, so a lake cell with
// one would make water and lose it: the set-up ends naming the first such cell (row by row over
// the whole grid, the same at any process count). Collective.
void schneemodellklasse::RefuseGlacierOnLakes()
{
    const bool lakes = lakeFlowControl_ != 0 && lakeCodes_;
    double first = std::numeric_limits<double>::max();
    if (lakes && glacierFraction_)
        for (int r = domain_.firstRow;
             r <= domain_.lastRow && first == std::numeric_limits<double>::max(); ++r)
            for (int c = std::max(rowExtents_[r].first, 1); c <= rowExtents_[r].last; ++c)
                if (OwnCell(r, c) && lakeCodes_[r][c] > 0 && glacierFraction_[r][c] > 0 &&
                    glacierFraction_[r][c] != domain_.nodata)
                {
                    first = static_cast<double>(r) * (domain_.ncols + 1) + c;
                    break;
                }
    // Every process takes part, also one without lakes.
    transport::AllReduceMin(&first, 1);
    if (first == std::numeric_limits<double>::max())
        return;
    const long at = static_cast<long>(first);
    const int r = static_cast<int>(at / (domain_.ncols + 1));
    const int c = static_cast<int>(at % (domain_.ncols + 1));
    auto named = [&](const char* id)
    {
        const int entry = FindGrid(id, false);
        const std::string file = entry > 0 ? (*pool_)[entry].fileName.value_or("") : "";
        return std::string("\"") + id + "\"" + (file.empty() ? "" : " (" + file + ")");
    };
    const char* share = FindGrid("GlacierizedCells", false) > 0 ? "GlacierizedCells" : "ice_firn";
    Fatal(errc::GlacierOnLake,
          "the glacier grid " + named(share) + " gives lake cells of " + named("lake_codes") +
              " a glacier share, the first in row " + std::to_string(r) + ", column " +
              std::to_string(c) +
              ": the lake model books a lake's water through its volume and "
              "reads no glacier share. Set the glacier share of the lake cells to 0");
}

void schneemodellklasse::FlushOutput()
{
    if (flowControl_ <= 0)
        return;
    for (SnowStatistic& st : stats_)
        if (st.stat)
            st.stat->FlushLines();
}

// --- the step ------------------------------------------------------------------------------------

void schneemodellklasse::SetDayValues(const ModelDate& date)
{
    const int day = static_cast<int>(date.day);
    const int month = static_cast<int>(date.month);
    const int length = monthDays_[static_cast<std::size_t>(month)];
    params_.DDF = snow::MonthlyValue(monthlyDDF_.data(), day, month, length);
    params_.meltC0 = snow::MonthlyValue(monthlyMeltC0_.data(), day, month, length);
    params_.meltC1 = snow::MonthlyValue(monthlyMeltC1_.data(), day, month, length);
    RMF_ = SeasonalRMF(day, month);
    Asnow_ = SeasonalAsnow(day, month);
    Aice_ = SeasonalAice(day, month);
    params_.RMF = RMF_;
    params_.layeredHeat = heatTransferActive_ && layeredSnowActive_;
}

void schneemodellklasse::ResetStepStatistics()
{
    for (SnowStatistic& st : stats_)
        if (st.stat)
            st.stat->ResetSums();
    for (int i = 1; i <= tracerCount_; ++i)
    {
        TracerGrids& t = tracers_[static_cast<std::size_t>(i)];
        if (t.statistic)
            t.statistic->ResetSums();
        t.exactSums.Reset(static_cast<int>(t.zones.size()) - 1);
    }
}

void schneemodellklasse::RunStep(const ModelDate& d)
{
    RunStep(d, nullptr, nullptr);
}

bool schneemodellklasse::RunStep(const ModelDate& d, const std::function<bool()>& start,
                                 const std::function<void(int)>& row,
                                 const std::function<void(int)>& before)
{
    if (!StartCells(d))
        return false;
    const bool together = start && start();
    SnowCellLoop(d, before, together ? row : nullptr);
    EndCells(d);
    return true;
}

bool schneemodellklasse::StartCells(const ModelDate& d)
{
    WriteTimeStamp(d.minute, d.hour, d.day, d.month, d.year, nullptr, nullptr);
    if (flowControl_ <= 0)
        return false;
    SetDayValues(d);
    DaylightFraction();
    dayFraction_ = DayShare();
    nightFraction_ = NightShare();
    ResetStepStatistics();
    transport::Barrier();
    return true;
}

void schneemodellklasse::CellsRow(int r, const ModelDate& d)
{
    const RowExtent& e = rowExtents_[r];
    for (int c = std::max(e.first, 1); c <= e.last; ++c)
    {
        if (!OwnCell(r, c))
            continue;
        if (spinUp_ && masterHruGrid_ && masterHruGrid_[r][c] == domain_.nodata)
            continue;
        ComputeCell(r, c, d);
    }
}

void schneemodellklasse::EndCells(const ModelDate& d)
{
    HandleSnowDumpEvents(d);
}

bool schneemodellklasse::OwnCell(int r, int c) const
{
    if (zoneGrid_[r][c] == domain_.nodata)
        return false;
    return !ownerGrid_ || ownerGrid_[r][c] == processNumber_;
}

void schneemodellklasse::SnowCellLoop(const ModelDate& date, const std::function<void(int)>& before,
                                      const std::function<void(int)>& alongside)
{
    ForEachRow(domain_.firstRow, domain_.lastRow,
               [&](int r)
               {
                   if (before)
                       before(r);
                   CellsRow(r, date);
                   if (alongside)
                       alongside(r);
               });
}

double schneemodellklasse::LanduseAlbedo(int r, int c, const ModelDate& d) const
{
    // A cell without a land-use entry (entry 0 of the table holds the count) keeps the albedo
    // of the albedo grid.
    const double value = landuseLayers_[1][r][c];
    if (!(value >= 1 && value <= landuseTable_[0].GetCode()))
        return albedo_[r][c];
    const LanduseEntry& e = landuseTable_[static_cast<int>(value)];
    const auto take = [&]
    {
        return e.GetAlbedo(*cellLog_, static_cast<int>(d.day), static_cast<int>(d.month),
                           static_cast<int>(d.year), 1, elevation_[r][c], r, c);
    };
    const std::size_t k = static_cast<std::size_t>(r - domain_.firstRow) *
                              (static_cast<std::size_t>(domain_.ncols) + 1) +
                          static_cast<std::size_t>(c);
    // Dynamic phenology (methods 3 to 6) reads the cell's start day, fix points and forcing
    // units; without it the albedo is a function of the date, the land use and the elevation,
    // taken again only when one of them changes.
    const bool phenology = e.GetMethod() >= 3 && e.GetMethod() <= 6;
    if (phenology || r < domain_.firstRow || k >= cellAlbedo_.size())
        return take();
    CellAlbedo& m = cellAlbedo_[k];
    const std::int64_t date = (d.year * 16 + d.month) * 32 + d.day;
    const std::uint64_t landuse = std::bit_cast<std::uint64_t>(value);
    const std::uint64_t elevation = std::bit_cast<std::uint64_t>(elevation_[r][c]);
    if (m.date != date || m.landuse != landuse || m.elevation != elevation)
    {
        m.albedo = take();
        m.date = date;
        m.landuse = landuse;
        m.elevation = elevation;
    }
    return m.albedo;
}

void schneemodellklasse::ComputeCell(int r, int c, const ModelDate& date)
{
    const double P = waterInput_[r][c];
    const double T = temperature_[r][c];
    StackCellStart(r, c, T);
    grids_[kOutflow].rows[r][c] = 0;
    grids_[kMeltOutflow].rows[r][c] = 0;
    // The albedo before the step feeds only the energy balance; for the other methods the tail
    // overwrites it before anything reads it.
    if (IsEnergyBalance(method_))
    {
        const double storage = grids_[kSolid].rows[r][c] + grids_[kLiquid].rows[r][c];
        albedo_[r][c] = storage <= 2.5 ? LanduseAlbedo(r, c, date)
                                       : snow::SnowAlbedo(ALBsnow_min_, ALBsnow_max_,
                                                          grids_[kSnowAge].rows[r][c], T);
    }
    if (glacierFraction_)
    {
        grids_[kMeltFirn].rows[r][c] = 0;
        grids_[kMeltIce].rows[r][c] = 0;
        if (glacierMethod_ > 10)
        {
            grids_[kSnowMeltOnGlacier].rows[r][c] = 0;
            grids_[kFractionOld].rows[r][c] = glacierFraction_[r][c];
        }
        const double g = std::clamp(glacierFraction_[r][c], 0.0, 1.0);
        if (g > 0)
        {
            const double canopySnow = CanopySnow(r, c, g);
            if (tracerCount_ > 0)
                GlacierTracersIn(r, c, P, canopySnow);
            double vapour = 0, deposition = 0;
            if (glacierMethod_ > 10)
                vapour = DynamicGlacierCell(r, c, T, P, canopySnow, deposition);
            else
                GlacierCell(r, c, T, P, canopySnow);
            if (tracerCount_ > 0)
                GlacierTracersOut(r, c, vapour, deposition);
            CellTail(r, c, T, P, date);
            CheckSnowDump(r, c);
            return;
        }
    }
    CellSnow(r, c, T, P);
    // A cell without glacier has no snow on a glacier part.
    if (glacierMethod_ > 10)
        grids_[kSolidOnGlacier].rows[r][c] = grids_[kLiquidOnGlacier].rows[r][c] =
            grids_[kTotalOnGlacier].rows[r][c] = 0;
    CellTail(r, c, T, P, date);
    CheckSnowDump(r, c);
}

// The snow a forest canopy passes on or drops ("Snow_canopy_unload_solid", mm over the part of
// the cell the canopy stands on) as a mean over the cell of glacier share g: the canopy grows on
// the unglacierized part 1 - g; on a cell that is all glacier the grid holds the load the
// canopy dropped over the whole cell.
double schneemodellklasse::CanopySnow(int r, int c, double g) const
{
    if (!canopyUnload_)
        return 0.0;
    const double unload = canopyUnload_[r][c];
    return g >= 1 ? unload : (1 - g) * unload;
}

// The snow of a cell without glacier: tracers in, the cell computation (once, or for the night
// and the day part of a long step), the release of melt water, tracers out.
void schneemodellklasse::CellSnow(int r, int c, double T, double P)
{
    Grid solid = grids_[kSolid].rows, liquid = grids_[kLiquid].rows;
    const double extra = CanopySnow(r, c, 0.0);
    // With the layered pack its tracer stacks are the snow's store (UpdateSnowStack).
    const bool pack = !packTracers_.empty();
    if (tracerCount_ > 0 && !pack)
        TracersIn(r, c, P, solid[r][c] + liquid[r][c], extra);
    const bool energy = IsEnergyBalance(method_);
    snow::SnowCellState s;
    s.solid = solid[r][c];
    s.liquid = liquid[r][c];
    if (energy)
    {
        s.packTemp = grids_[kSnowTemp].rows[r][c];
        s.surfTemp = grids_[kSurfTemp].rows[r][c];
        if (heatTransferActive_ && grids_[kEnergyBalance].rows)
            s.energyBalance = grids_[kEnergyBalance].rows[r][c];
    }
    double deposition = 0, sublimation = 0, M = 0;
    if (timeStep_ <= 720)
        M = ComputeSnowCell(r, c, T, 1.0, extra, P, s, false, deposition, sublimation);
    else
    {
        M = ComputeSnowCell(r, c, temperatureNight_[r][c], nightFraction_, extra, P, s, false,
                            deposition, sublimation);
        const double nightSnow = grids_[kSnowFraction].rows[r][c];
        const double nightRain = grids_[kRainFraction].rows[r][c];
        M += ComputeSnowCell(r, c, T, dayFraction_, extra, P, s, false, deposition, sublimation);
        WeighStepSplit(r, c, nightSnow, nightRain);
    }
    double outflow = 0, meltOutflow = 0;
    const double taken = snow::ReleaseMelt(M, CWH_, s.solid, s.liquid, outflow, meltOutflow);
    StackMelt(r, c, taken, T);
    solid[r][c] = s.solid;
    liquid[r][c] = s.liquid;
    grids_[kOutflow].rows[r][c] = outflow;
    grids_[kMeltOutflow].rows[r][c] = meltOutflow;
    if (deposition != 0)
        waterInput_[r][c] = P + deposition;
    if (energy)
    {
        grids_[kSnowTemp].rows[r][c] = s.packTemp;
        grids_[kSurfTemp].rows[r][c] = s.surfTemp;
        WriteSnowEvaporation(r, c, sublimation);
        if (heatTransferActive_ && grids_[kEnergyBalance].rows)
            grids_[kEnergyBalance].rows[r][c] = s.energyBalance;
    }
    if (pack)
        PackTracersOut(r, c, true);
    else if (tracerCount_ > 0)
        TracersOut(r, c, outflow, s.solid + s.liquid, -sublimation, deposition);
}

// The snow and rain grids after the night and the day part of a long step. Each part's call
// leaves there its own split of the step's whole input, unweighted (the glacier surface of the
// same part reads it so, and weights it itself); the step keeps the sum of the parts, each with
// its weight: what the storages and the layered pack took, and what the soil column under the
// layered pack takes as the step's rain beside the pack's release.
void schneemodellklasse::WeighStepSplit(int r, int c, double nightSnow, double nightRain)
{
    double& snow = grids_[kSnowFraction].rows[r][c];
    double& rain = grids_[kRainFraction].rows[r][c];
    snow = nightFraction_ * nightSnow + dayFraction_ * snow;
    rain = nightFraction_ * nightRain + dayFraction_ * rain;
}

// "snow_evaporation" of the energy-balance methods: the step's own loss by sublimation (negative
// for deposition from the air), summed over the night and the day part of a long step; change is
// the change of the solid storage by vapour exchange over the step. A step that exchanged
// nothing writes 0.
void schneemodellklasse::WriteSnowEvaporation(int r, int c, double change)
{
    if (snowEvaporation_)
        snowEvaporation_[r][c] = change != 0 ? -change : 0.0;
}

double schneemodellklasse::ComputeSnowCell(int r, int c, double T, double w, double extra, double P,
                                           snow::SnowCellState& state, bool glacierSurface,
                                           double& deposition, double& sublimation)
{
    snow::SnowCellInput in;
    in.T = T;
    in.w = w;
    in.P = P;
    in.extra = extra;
    in.u = wind_ ? wind_[r][c] : 0.0;
    in.RH = humidity_ ? humidity_[r][c] : 0.0;
    in.Rg = radiation_ ? radiation_[r][c] : 0.0;
    // Albedo and elevation feed only the energy balance.
    if (IsEnergyBalance(method_))
    {
        in.albedo = albedo_[r][c];
        in.z = elevation_[r][c];
    }
    in.cloud = cloudiness_ ? cloudiness_[r][c] : 0.0;
    in.eObs = vaporPressure_ ? vaporPressure_[r][c] : 0.0;
    in.hasRadiationCorrection = radiationCorrection_ != nullptr;
    in.radiationCorrection = radiationCorrection_ ? radiationCorrection_[r][c] : 1.0;
    in.depositionIndex = depositionIndex_ ? depositionIndex_[r][c] : 0.0;
    in.hasSurfaceTemperature = surfaceTemperature_ != nullptr;
    in.surfaceTemperature = surfaceTemperature_ ? surfaceTemperature_[r][c] : 0.0;
    in.hasCanopyIR = canopyIR_ != nullptr;
    in.canopyIR = canopyIR_ ? canopyIR_[r][c] : 0.0;
    in.lakeCell =
        lakeFlowControl_ != 0 && lakeCodes_ && lakeCodes_[r][c] > 0 && pondingStorage_[r][c] > 0;
    in.glacierSurface = glacierSurface;
    if (glacierSurface)
    {
        in.glacierSnow = grids_[kSnowFraction].rows[r][c];
        in.glacierRain = grids_[kRainFraction].rows[r][c];
    }
    // The glacier surface never leaves its pack temperature to the soil column.
    snow::SnowCellResult result;
    if (glacierSurface && params_.layeredHeat)
    {
        snow::SnowParameters glacier = params_;
        glacier.layeredHeat = false;
        result = snow::ComputeSnowCell(glacier, in, state);
    }
    else
        result = snow::ComputeSnowCell(params_, in, state);
    if (!glacierSurface)
    {
        grids_[kSnowFraction].rows[r][c] = result.snow;
        grids_[kRainFraction].rows[r][c] = result.rain;
        if (layeredSnowActive_ && result.snow > 0)
        {
            // The precipitation's part of the new snow: not the deposition index's or the
            // canopy's.
            const double own = result.snow - extra - (w > 0 ? result.deposition / w : 0.0);
            UpdateSnowStack(r, c, false, w, result.snow, T, snow::StackWater::Precipitation,
                            own / result.snow);
        }
    }
    // Sublimation, deposition and refreezing hold their weight already. The refreezing of the
    // combination methods reaches the stack also with heat transfer on (which the layered model
    // always has), so that the stack keeps every change of the solid storage; the energy-balance
    // methods refreeze nothing then.
    if (layeredSnowActive_ && result.sublimationChange != 0)
        UpdateSnowStack(r, c, glacierSurface, 1.0, result.sublimationChange, T,
                        result.sublimationChange < 0 ? snow::StackWater::Vapour
                                                     : snow::StackWater::Plain);
    if (layeredSnowActive_ && result.refrozen != 0)
        UpdateSnowStack(r, c, glacierSurface, 1.0, result.refrozen, T, snow::StackWater::Plain);
    deposition += result.deposition;
    sublimation += result.sublimationChange;
    return result.melt;
}

// Snow-cover day, snow age, albedo after the step, total storage and the permafrost counters.
void schneemodellklasse::CellTail(int r, int c, double T, double P, const ModelDate& date)
{
    const double spd = stepsPerDay_;
    const double storage = grids_[kSolid].rows[r][c] + grids_[kLiquid].rows[r][c];
    grids_[kDaysSnow].rows[r][c] = snow::SnowCoverDay(storage, spd);
    double& age = grids_[kSnowAge].rows[r][c];
    age = snow::NextSnowAge(age, T, P, storage, T0R_, transzone_, spd);
    albedo_[r][c] = storage <= 5 ? LanduseAlbedo(r, c, date)
                                 : snow::SnowAlbedo(ALBsnow_min_, ALBsnow_max_, age, T);
    grids_[kTotal].rows[r][c] = storage;
    if (!permafrost_)
        return;
    snow::PermafrostCell pc{grids_[kSnowCoverDays].rows[r][c], grids_[kSnowFreeDays].rows[r][c],
                            thawDepth_[r][c], rootDepth1_[r][c]};
    snow::UpdatePermafrost(pc, storage, thawCoefficient_[r][c], maxSweSnowFree_,
                           minSnowAgeRefreeze_, spd);
    grids_[kSnowCoverDays].rows[r][c] = pc.coverDays;
    grids_[kSnowFreeDays].rows[r][c] = pc.freeDays;
    thawDepth_[r][c] = pc.thawDepth;
    rootDepth1_[r][c] = pc.rootDepth;
}

// --- tracers -------------------------------------------------------------------------------------

void schneemodellklasse::TracersIn(int r, int c, double P, double storage, double extra,
                                   double cover)
{
    for (int i = 1; i <= tracerCount_; ++i)
    {
        TracerGrids& t = tracers_[static_cast<std::size_t>(i)];
        const TracerEntry& e = tracerTable_[i];
        double& conc = t.storage[r][c];
        // The snow evaporation the evapotranspiration model took from the pack before this step
        // (the energy-balance methods book their own sublimation in TracersOut) left with the
        // pack's concentration.
        if (e.evaporating && t.sinkSum && !IsEnergyBalance(method_) && snowEvaporation_)
            t.sinkSum[r][c] += conc * snowEvaporation_[r][c];
        if (e.radioactive)
        {
            if (t.decaySum)
                t.decaySum[r][c] += (e.evaporating ? storage : 1.0) * conc * (1 - t.decayFactor);
            conc *= t.decayFactor;
        }
        if (P > 0)
        {
            const double cin = t.incoming ? t.incoming[r][c] / cover : 0.0;
            if (t.inputSum)
                t.inputSum[r][c] += cin * P;
            conc = e.evaporating ? MixConcentrations(conc, cin, storage, P) : conc + cin * P;
        }
        // The canopy's snow (the canopy holds no tracer) dilutes an evaporating tracer.
        if (e.evaporating && extra > 0)
            conc = MixConcentrations(conc, 0.0, storage + std::max(0.0, P), extra);
    }
}

// The ordinary cover of a glacier cell. Under the dynamic methods it is the snow of the cell's
// unglacierized part, per area of that part: its tracers follow the rules of a cell without
// glacier, and its run sums are booked per area of that part, as interception and the soil
// column below it book theirs. The snow on the glacier part, the firn and the ice carry no
// tracer: what falls on the glacier part brings none in. Under the static methods the ordinary
// cover is the glacier's own snow: it takes no tracer in and its outflow carries none, but what
// it holds still decays.
void schneemodellklasse::GlacierTracersIn(int r, int c, double P, double canopySnow)
{
    if (!packTracers_.empty())
        return;
    const double storage = grids_[kSolid].rows[r][c] + grids_[kLiquid].rows[r][c];
    // Below a canopy of the interception model the input is its throughfall over the whole
    // cell, whose tracer is all the unglacierized part's (its concentration counts the glacier
    // part's water, which brings none).
    const double f = std::clamp(glacierFraction_[r][c], 0.0, 1.0);
    const double cover = interceptionFirst_ && f > 0 && f < 1 ? 1 - f : 1.0;
    if (glacierMethod_ > 10)
        TracersIn(r, c, P, storage, canopySnow, cover);
    else
        TracersIn(r, c, 0.0, storage, 0.0);
}

// vapour: the ordinary cover's loss to the air in the step (negative for deposition from the
// air); deposition: the snow the deposition index added to it.
void schneemodellklasse::GlacierTracersOut(int r, int c, double vapour, double deposition)
{
    if (!packTracers_.empty())
    {
        PackTracersOut(r, c, glacierMethod_ > 10);
        return;
    }
    if (glacierMethod_ > 10)
    {
        TracersOut(r, c, grids_[kOutflow].rows[r][c],
                   grids_[kSolid].rows[r][c] + grids_[kLiquid].rows[r][c], vapour, deposition);
        return;
    }
    for (int i = 1; i <= tracerCount_; ++i)
        tracers_[static_cast<std::size_t>(i)].flux[r][c] = 0.0;
}

void schneemodellklasse::TracersOut(int r, int c, double outflow, double storage, double vapour,
                                    double deposition)
{
    for (int i = 1; i <= tracerCount_; ++i)
    {
        TracerGrids& t = tracers_[static_cast<std::size_t>(i)];
        const TracerEntry& e = tracerTable_[i];
        double& conc = t.storage[r][c];
        if (e.evaporating)
        {
            // The snow the deposition index added to the pack (or took from it) joined at the
            // pack's concentration: its tracer is booked with the input. An amount-held tracer
            // keeps its amount: that snow brings none and takes none.
            if (t.inputSum && deposition != 0)
                t.inputSum[r][c] += conc * deposition;
            // The water lost to the air takes the pack's concentration with it.
            if (t.sinkSum)
                t.sinkSum[r][c] += conc * vapour;
            t.flux[r][c] = conc;
            continue;
        }
        const double W = outflow + storage;
        const double moved = W > 0 ? std::min(outflow * e.maxConc, conc * outflow / W)
                                   : std::min(outflow * e.maxConc, 0.0);
        conc -= moved;
        t.flux[r][c] = outflow > 0 ? moved / outflow : 0.0;
    }
}
