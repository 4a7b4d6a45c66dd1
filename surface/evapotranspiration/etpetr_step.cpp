// verdunstungsmodellklasse::CalcPotentialEvapotranspiration: the sun of the step, the cell loop
// (radiation preparation and the methods of Hamon, Wendling and Haude), the response-unit copies
// with the statistics, and the output.

#include "config/defltuzr.h" // HruRecord
#include "core/calendar/calendar.h"
#include "core/errors.h"
#include "core/process/parallel.h"
#include "surface/evapotranspiration/etpetr.h"
#include "tables/landuse.h"

#include <algorithm>
#include <bit>
#include <cmath>

// Tells whether this process calculates the cell itself. In a spin-up run a cell without a value
// in masterGrid_ is refused too, because CopyAndSum fills it from its unit's master cell later.
// masterGrid_ is read only when spinUp_ is set.
bool verdunstungsmodellklasse::Computed(int r, int c) const
{
    const double nodata = domain_.nodata;
    if (zoneGrid_[r][c] == nodata)
        return false;
    if (ownerGrid_ && ownerGrid_[r][c] != processNumber_)
        return false;
    return !(spinUp_ && masterGrid_[r][c] == nodata);
}

// Samples the sun's height over the daylight part of the step into cosZ_[1..sunCount_], once for
// all cells. Without daylight, for methods 2 and 4, or when both radiation and sunshine are given,
// sunCount_ stays 0 and cosZ_ and tau_ keep old values, so PrepareCellRadiation must not read them
// then.
void verdunstungsmodellklasse::PrepareSun(const ModelDate& d)
{
    night_ = nightFlag_ != 0 || method_ == 2 || method_ == 4;
    sunCount_ = 0;
    if (night_ || ((inputs_ & kRadiation) && (inputs_ & kSunshine)))
        return;
    const int day = static_cast<int>(d.day);
    const int month = static_cast<int>(d.month);
    const double F = timeStep_ / 60.0 * dayShare_; // daylight hours of the step
    // One sample per started daylight hour. 1440 minutes with a day share of 0.5 give F = 12 and
    // 12 samples of one hour; F = 10.5 gives 11 samples of about 0.95 hours. The 0.001 keeps a
    // rounding error just above 12 from making 13, and the lower bound 1 avoids a division by zero
    // below.
    sunCount_ = std::clamp(static_cast<int>(std::ceil(F - 0.001)), 1, 24);
    sunLength_ = F / sunCount_;
    for (int i = 1; i <= sunCount_; ++i)
    {
        // The step's clock time in hours: hour and minute (quarter-hours of one hour differ).
        const double t = d.hour + d.minute / 60.0 + min_to_int_end_ / 60.0 - timeStep_ / 60.0 +
                         nightBeforeSunrise_ + (i - 0.5) * sunLength_;
        double azimuth = 0;
        double elevation = 0;
        SunPosition(day, month, azimuth, elevation, latitude_, longitude_, t);
        cosZ_[i] = std::cos(3.14159265359 / 2.0 - elevation);
    }
    // The cosine is 1 around 20 December (335.5 + 10 + 19.5 = 365), where tau_ is tauA_ + tauB_,
    // and -1 half a year away, where it is tauA_ - tauB_.
    tau_ = tauA_ + tauB_ * std::cos((30.5 * (month - 1) + 10 + day) * 2 * 3.14159265359 / 365);
}

// Must run once per step before the cell loop, since PrepareCellRadiation adds the step's sunshine
// to the grid afterwards. While the day lasts the grid holds a sum, and the first step without
// daylight turns it into the mean.
void verdunstungsmodellklasse::UpdateSunshineMemory()
{
    // "SSDTemp" keeps the mean relative sunshine of the last daylight period for the night.
    const double nodata = domain_.nodata;
    // Applies f to the process's own cells within the row extents. The masterGrid_ test of
    // Computed is left out, so cells filled from a master are reset and divided as well.
    auto onValidCells = [&](auto&& f)
    {
        ForEachRow(domain_.firstRow, domain_.lastRow,
                   [&](int r)
                   {
                       const RowExtent e = rowExtents_[r];
                       for (int c = e.first; c <= e.last; ++c)
                           if (zoneGrid_[r][c] != nodata &&
                               !(ownerGrid_ && ownerGrid_[r][c] != processNumber_))
                               f(ssdTemp_[r][c]);
                   });
    };
    if (dayShare_ > 0.05)
    {
        if (daylightFlag_)
            ++daylightCounter_;
        else
        {
            // The first daylight step clears last night's mean before the new sum starts. The
            // count begins at 1 because this step's sunshine is added right after, in the cell
            // loop.
            onValidCells([](double& v) { v = 0.0; });
            daylightFlag_ = 1;
            daylightCounter_ = 1;
        }
    }
    else if (daylightFlag_)
    {
        const int n = daylightCounter_;
        // Ten daylight steps summing to 6.0 leave 0.6 for the night. A count below 1 falls back to
        // 0.5 instead of dividing by zero. Clearing the flag below keeps later night steps from
        // dividing again.
        onValidCells([n](double& v) { v = n < 1 ? 0.5 : v / n; });
        daylightFlag_ = 0;
    }
}

// Takes the pressure from the grid if there is one, otherwise derives it from elevation and
// temperature. Each row remembers its last two results, so neighbouring cells with equal inputs
// skip the calculation.
double verdunstungsmodellklasse::AirPressure(int r, int c, double T)
{
    if (airPressure_)
        return airPressure_[r][c];
    const double z = elevation_[r][c];
    const std::size_t row = static_cast<std::size_t>(r - domain_.firstRow);
    // A row above firstRow wraps to a huge unsigned index, so this one test catches rows on both
    // sides of the memo and calculates them directly.
    if (row >= rowPressure_.size())
        return etp::BarometricPressure(z, T);
    PressureMemo& m = rowPressure_[row];
    // Keys are compared bit by bit, so a hit returns exactly what the calculation would give; 0.0
    // and -0.0 count as different.
    const std::uint64_t t = std::bit_cast<std::uint64_t>(T);
    const std::uint64_t e = std::bit_cast<std::uint64_t>(z);
    for (int k = 0; k < 2; ++k)
        if (m.taken[k] && m.temperature[k] == t && m.elevation[k] == e)
            return m.pressure[k];
    // The two slots are replaced in turn: inputs A, B, A, B are calculated twice in all, while a
    // third pair C overwrites A.
    const int k = m.next;
    m.next = 1 - k;
    m.temperature[k] = t;
    m.elevation[k] = e;
    m.pressure[k] = etp::BarometricPressure(z, T);
    m.taken[k] = true;
    return m.pressure[k];
}

verdunstungsmodellklasse::CellRadiation
verdunstungsmodellklasse::PrepareCellRadiation(int r, int c, bool openWater)
{
    CellRadiation out;
    out.sunshine = ssdTemp_[r][c]; // the night's relative sunshine: the last day's mean
    if (night_)
    {
        cloudiness_[r][c] = 0.5;
        return out;
    }
    double O = 0;
    // The first test mirrors the early return of PrepareSun, where cosZ_ is not filled. The second
    // looks at the middle sample, index 7 of 12 or 1 of 1; with the sun lower than about one
    // degree there, the clear-sky radiation stays 0.
    if (!((inputs_ & kRadiation) && (inputs_ & kSunshine)) && cosZ_[sunCount_ / 2 + 1] > 0.017)
    {
        const double p = AirPressure(r, c, temperature_[r][c]);
        O = etp::ClearSkyRadiation(cosZ_, sunCount_, sunLength_, tau_, p);
    }
    etp::RadiationInput in;
    in.haveSunshine = sunshine_ != nullptr;
    in.haveRadiation = radiation_ != nullptr;
    in.sunshine = sunshine_ ? sunshine_[r][c] : 0;
    in.radiation = radiation_ ? radiation_[r][c] : 0;
    in.clearSky = O;
    in.haveCorrection = correction_ != nullptr;
    in.correction = correction_ ? correction_[r][c] : 1;
    in.a = a_;
    in.cs = cs_;
    in.x0 = x0_;
    const etp::RadiationResult res = etp::PrepareRadiation(in);
    if (radiation_)
        radiation_[r][c] = res.global; // the unlimited value, for the sub-models after
    // Feeds the sum that UpdateSunshineMemory later divides. The night branch returns earlier, so
    // the night's value is never added to itself.
    ssdTemp_[r][c] += res.sunshine;
    out.sunshine = res.sunshine;
    out.relative = res.relative;
    // The cap follows the daylight in the step: 60 minutes with a day share of 0.5 allow at most
    // 630. Only the evapotranspiration methods and correctedRadiation_ see the limited value.
    out.G = std::min(res.global, 1260.0 * timeStep_ / 60.0 * dayShare_);
    out.albedo = openWater ? openWaterAlbedo_ : (albedo_ ? albedo_[r][c] : 0);
    cloudiness_[r][c] = etp::Cloudiness(res.relative);
    return out;
}

void verdunstungsmodellklasse::ComputeCell(int r, int c, double pec, double fh)
{
    const double nodata = domain_.nodata;
    if (!Computed(r, c))
    {
        // Cells filled from a master also get nodata here, which CopyFromMaster replaces once all
        // rows are done.
        for (Layer& L : layer_)
            L.pot[r][c] = L.intercept[r][c] = nodata;
        potEvap_[r][c] = nodata;
        return;
    }
    const double T = temperature_[r][c];
    const bool openWater = lakeCodes_ && pond_ && lakeCodes_[r][c] > 0 && pond_[r][c] > 0;
    const CellRadiation rad = PrepareCellRadiation(r, c, openWater);
    correctedRadiation_[r][c] = rad.G;
    potEvap_[r][c] = realEvap_[r][c] = snowEvap_[r][c] = 0.0;
    if (method_ == 1)
    {
        ComputePenmanCell(r, c, rad.sunshine, (1.0 - rad.albedo) * rad.G, rad.relative);
        return;
    }
    const double G = rad.G;
    const double albedo = rad.albedo;

    const Layer& L1 = layer_[1];
    double P0 = 0;
    if (method_ == 2)
    {
        P0 = etp::HamonPotential(pec, dayShare_, SaturationVapourPressure(T), T, timeStep_);
        // Entry 0 of the table carries the number of land uses in its code. A land use outside
        // 1..count, nodata included, gets the factor 1.
        const int count = landuseTable_ ? landuseTable_[0].GetCode() : 0;
        const double u = L1.landuse[r][c];
        const double h =
            u >= 1 && u <= count ? landuseTable_[static_cast<int>(u)].GetETPHamonFactor() : 1.0;
        // A land-use factor other than 1 takes precedence; the open-water factor applies only to
        // lake cells with a pond above 5 whose land use leaves the value unchanged.
        if (h != 1.0)
            P0 *= h;
        else if (lakeFlowControl_ != 0 && pond_ && lakeCodes_ && pond_[r][c] > 5 &&
                 lakeCodes_[r][c] != nodata)
            P0 *= hamonOpenWater_;
    }
    else if (method_ == 3)
        P0 = etp::WendlingPotential(G, albedo, fk_, T, timeStep_);
    else
    {
        const double es = etp::HaudeSaturation(T);
        const double g =
            etp::HaudeHumidityFactor(humidity_ != nullptr, humidity_ ? humidity_[r][c] : 0,
                                     vapourPressure_ ? vapourPressure_[r][c] : 0, es);
        P0 = etp::HaudePotential(es, fh, g, timeStep_);
    }
    // Clamped before the soil share is taken: Wendling is negative below -22 degC, and a
    // negative potential evaporation would add water to the soil.
    P0 = std::max(P0, 0.0);
    // Only the soil's share goes here, while the layers below take the full P0: with vcf 0.7 and
    // P0 3.0 the soil gets 0.9.
    potEvap_[r][c] = (1.0 - L1.vcf[r][c]) * P0;
    layer_[0].pot[r][c] = P0;
    layer_[0].intercept[r][c] = P0;
    layer_[0].real[r][c] = 0.0;
    layer_[1].real[r][c] = 0.0;
    layer_[1].pot[r][c] = P0;
    layer_[1].intercept[r][c] = P0;
}

void verdunstungsmodellklasse::ComputeRow(int r, int day, int month)
{
    const double pec = etp::HamonMonthValue(pec_, day, month, monthDays_[month]);
    const double fh = fh_.v[month];
    const RowExtent e = rowExtents_[r];
    for (int c = e.first; c <= e.last; ++c)
        ComputeCell(r, c, pec, fh);
}

// Overwrites a cell with the results of its unit's master cell, which may lie in another row, so
// the master must be finished first. The snow flag selects the snow grids in place of radiation
// and cloudiness.
bool verdunstungsmodellklasse::CopyFromMaster(int r, int c, bool snow)
{
    const double unit = hruGrid_[r][c];
    const int units = hruList_ ? static_cast<int>(hruList_->size()) : 0;
    // Valid units run from 1 to size - 1. A bad one is only noted, the first per row, and
    // FailOnBadUnit ends the run after the loop.
    if (!(unit >= 1 && unit < units))
    {
        std::size_t i = static_cast<std::size_t>(r - domain_.firstRow);
        if (rowBadUnit_[i] == 0)
            rowBadUnit_[i] = c;
        return false;
    }
    const HruRecord& m = (*hruList_)[static_cast<std::size_t>(unit)];
    for (Layer& L : layer_)
    {
        L.pot[r][c] = L.pot[m.row][m.column];
        L.intercept[r][c] = L.intercept[m.row][m.column];
    }
    potEvap_[r][c] = potEvap_[m.row][m.column];
    if (snow)
    {
        snowEvap_[r][c] = snowEvap_[m.row][m.column];
        solidSnow_[r][c] = solidSnow_[m.row][m.column];
        if (snowEvapGlacier_ && solidSnowGlacier_)
        {
            snowEvapGlacier_[r][c] = snowEvapGlacier_[m.row][m.column];
            solidSnowGlacier_[r][c] = solidSnowGlacier_[m.row][m.column];
        }
        return true;
    }
    correctedRadiation_[r][c] = correctedRadiation_[m.row][m.column];
    cloudiness_[r][c] = cloudiness_[m.row][m.column];
    return true;
}

void verdunstungsmodellklasse::FailOnBadUnit()
{
    // Searching in row order makes the message name the lowest bad row, whatever order the rows
    // were worked in.
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
    {
        const int c = rowBadUnit_[static_cast<std::size_t>(r - domain_.firstRow)];
        if (c != 0)
            Fatal(errc::EvapotranspirationHruRecord,
                  "the hydrologic response unit of cell (row " + std::to_string(r) + ", column " +
                      std::to_string(c) + ") is not in the unit list of " + name_);
    }
}

void verdunstungsmodellklasse::CopyAndSum()
{
    const double nodata = domain_.nodata;
    SumByRows(cellStatistics_,
              [&](int r, int c, const Accumulator& acc)
              {
                  if (spinUp_ && masterGrid_[r][c] == nodata && !CopyFromMaster(r, c, false))
                      return;
                  AddCellStatistics(r, c, acc);
              });
    FailOnBadUnit();
}

void verdunstungsmodellklasse::AddCellStatistics(int r, int c, const Accumulator& acc) const
{
    for (int k = 0; k < statisticCount_; ++k)
        acc(k, CellStatisticValue(k, r, c), 1.0);
}

void verdunstungsmodellklasse::StoreAndWrite(const ModelDate& d)
{
    for (Layer& L : layer_)
    {
        L.potStat.writer->StoreStep(d.year, d.month, d.day, d.hour, d.minute, 1);
        L.interceptStat.writer->StoreStep(d.year, d.month, d.day, d.hour, d.minute, 1);
        OutputGrid(L.potEntry, true, false);
        OutputGrid(L.interceptEntry, true, false);
    }
    potEvapStat_.writer->StoreStep(d.year, d.month, d.day, d.hour, d.minute, 1);
    OutputGrid(potEvapEntry_, true, false);
    radiationStat_.writer->StoreStep(d.year, d.month, d.day, d.hour, d.minute, 1);
    cloudStat_.writer->StoreStep(d.year, d.month, d.day, d.hour, d.minute, 1);
}

void verdunstungsmodellklasse::CalcPotentialEvapotranspiration(const ModelDate& d)
{
    CalcPotentialEvapotranspiration(d, nullptr);
}

// The alongside function is called for a row just before that row's potential values are
// calculated. If the model is inactive it is not called at all, so work that must always happen
// cannot depend on it.
void verdunstungsmodellklasse::CalcPotentialEvapotranspiration(
    const ModelDate& d, const std::function<void(int)>& alongside)
{
    if (!StartPotential(d))
        return;
    ForEachRow(domain_.firstRow, domain_.lastRow,
               [&](int r)
               {
                   if (alongside)
                       alongside(r);
                   PotentialRow(r);
               });
    EndPotential(d);
}

// Sets up everything the rows share. The order of calls is StartPotential, PotentialRow for the
// rows, then EndPotential; after false the other two must be skipped.
bool verdunstungsmodellklasse::StartPotential(const ModelDate& d)
{
    if (IsActive() <= 0)
        return false;
    WriteTimeStamp(d.minute, d.hour, d.day, d.month, d.year, "pot. evaptranspir.", nullptr);
    SetCurrentDate(d);
    const int day = static_cast<int>(d.day);
    const int month = static_cast<int>(d.month);
    potentialDay_ = day;
    potentialMonth_ = month;
    dayOfYear_ = calendar::DayOfYear(month, day, monthDays_.data());
    for (Layer& L : layer_)
    {
        L.potStat.writer->ResetSums();
        L.interceptStat.writer->ResetSums();
    }
    potEvapStat_.writer->ResetSums();
    radiationStat_.writer->ResetSums();
    cloudStat_.writer->ResetSums();

    DaylightFraction();
    PrepareSun(d);
    // Has to precede the first PotentialRow, or a new day's first sunshine would be erased and the
    // night's mean would miss its division.
    if (timeStep_ < 720)
        UpdateSunshineMemory();
    if (method_ == 1 && timeStep_ > 720)
    {
        // Daily amplitude of the temperature between the middles of the months.
        const etp::MonthTable& a = amplitude_;
        // On 10 May the value lies between a.v[4] at -15.5 and a.v[5] at 15. Early January reads
        // a.v[0] and late December a.v[13], so the table needs these two border entries.
        amplitudeToday_ = day <= 15 ? InterpolateLinear(-15.5, a.v[month - 1], 15, a.v[month], day)
                                    : InterpolateLinear(16, a.v[month], monthDays_[month] + 15,
                                                        a.v[month + 1], day);
        seasonal_ = std::cos(dayOfYear_ / 365.0 * 2 * 3.14159265359) * fDayVariability_;
    }
    // Without response-unit copies (which read master cells of other rows) a row's statistics
    // are summed right after its cells, in the same loop.
    // So are the companions of the output grids, final when their row is done.
    rowOutputs_.clear();
    // With copies a row is not final until EndPotential, so rowOutputs_ stays empty and no
    // companions are taken row by row.
    if (!spinUp_)
    {
        for (const Layer& L : layer_)
            for (int entry : {L.potEntry, L.interceptEntry})
                if (TakeCompanionsInRows(entry, domain_.firstRow, domain_.lastRow))
                    rowOutputs_.push_back(entry);
        if (TakeCompanionsInRows(potEvapEntry_, domain_.firstRow, domain_.lastRow))
            rowOutputs_.push_back(potEvapEntry_);
    }
    return true;
}

void verdunstungsmodellklasse::PotentialRow(int r)
{
    ComputeRow(r, potentialDay_, potentialMonth_);
    if (!spinUp_)
        SumRow(r, cellStatistics_.size() * 3,
               [&](int row, int c, const Accumulator& acc) { AddCellStatistics(row, c, acc); });
    for (int entry : rowOutputs_)
        CompanionsRow(entry, r);
}

// Call after the last row: the copies need finished master cells, and the writers need the
// complete sums before they store the step.
void verdunstungsmodellklasse::EndPotential(const ModelDate& d)
{
    if (spinUp_)
        CopyAndSum();
    else
        MergeRowSums(cellStatistics_);
    StoreAndWrite(d);
}

// Answers for the current step only after StartPotential has filled rowOutputs_. One grid that
// still needs work after its rows makes the whole answer false.
bool verdunstungsmodellklasse::PotentialGridsFinalInRows() const
{
    auto isFinal = [&](int entry)
    {
        // A grid without a pool entry has nothing to write and counts as final; an entry without a
        // pool cannot be checked and does not.
        if (entry <= 0 || !pool_)
            return entry <= 0;
        const GridPoolEntry& e = (*pool_)[entry];
        if (e.digit1 == 0 && e.digit2 == 0 && e.digit4 == 0 && e.minimumFlag == 0 &&
            e.maximumFlag == 0)
            return true; // no output at all
        return e.digit1 == 0 && e.digit4 == 0 &&
               std::find(rowOutputs_.begin(), rowOutputs_.end(), entry) != rowOutputs_.end();
    };
    for (const Layer& L : layer_)
        if (!isFinal(L.potEntry) || !isFinal(L.interceptEntry))
            return false;
    return isFinal(potEvapEntry_);
}
