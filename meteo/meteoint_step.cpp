// One interpolation step of a meteorological input: the date check, the progress line, the
// scenario values of the day, the cell loop over the process's rows (threads over rows), the
// zonal statistics; and the values at single points, the station regression and the exchange
// of the regression with the precipitation correction.

#include "meteo/meteoint.h"

#include "config/defltuzr.h" // HruRecord
#include "core/calendar/calendar.h"
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/process/parallel.h"
#include "core/process/transport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <tuple>

namespace
{
// The scenario's months, each February of 28 days.
constexpr std::array<int, 13> kMonthLength = calendar::MonthLengths(calendar::kCommonYear);

} // namespace

std::string meteointerpol::DateFileName() const
{
    if (IsStationMethod() && !stations_.empty())
        return stations_[0].FileName();
    if (s_.method == 2)
        return regressionFile_.FileName();
    return s_.stationFileNames[0];
}

std::int64_t meteointerpol::RecordIntervalMinutes() const
{
    if (IsStationMethod() && !stations_.empty())
        return stations_[0].IntervalMinutes();
    if (s_.method == 9)
        return recordIntervalMinutes_;
    return 0;
}

interp::Stations meteointerpol::StationSet(int f, bool rotated) const
{
    const std::size_t uf = static_cast<std::size_t>(f);
    const StationTable& t = stations_[uf];
    interp::Stations s;
    s.n = t.StationCount();
    const bool turned = rotated && !rotatedX_[uf].empty();
    s.x = turned ? rotatedX_[uf].data() : t.X().data();
    s.y = turned ? rotatedY_[uf].data() : t.Y().data();
    s.z = t.Altitude().data();
    s.v = t.Values().data();
    s.nodata = s_.stationNodata;
    return s;
}

int meteointerpol::RunStep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                           std::int64_t month, std::int64_t year)
{
    StartStep(minute, hour, day, month, year);
    InterpolateCells();
    EndStep(minute, hour, day, month, year);
    return 0;
}

void meteointerpol::StartStep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                              std::int64_t month, std::int64_t year)
{
    // The driver steps on only while some input has data left: an input whose data ended is not
    // the last to end, and the steps that follow cannot match its date. Say which file ran out.
    if (atEnd_ && endedByData_ >= 0 && !endWarned_)
    {
        endWarned_ = true;
        if (log_)
            *log_ << "WARNING: the data of the station file "
                  << stations_[static_cast<std::size_t>(endedByData_)].FileName()
                  << " of the input " << name_ << " end before the end of the model time"
                  << kEndEntry;
    }
    // 1. The date.
    if (minute != current_.minute || hour != current_.hour || day != current_.day ||
        month != current_.month || year != current_.year)
    {
        // The file that is ahead has most likely lost a record (or the other holds one more).
        const bool behind = std::tie(current_.year, current_.month, current_.day, current_.hour,
                                     current_.minute) < std::tie(year, month, day, hour, minute);
        const std::string source =
            dateSourceFile_.empty() ? std::string("the first input's file") : dateSourceFile_;
        const std::string own = DateFileName();
        const ModelDate asked{minute, hour, day, month, year};
        Fail(log_, errc::MeteoDateMismatch,
             "-----------------------------------------------------------------------------\n"
             "error in date columns of " +
                 name_ + "\n\nfirst Meteo data set (this is the set from which data is get:\n" +
                 (dateSourceInput_.empty() ? std::string()
                                           : dateSourceInput_ + ", " + dateSourceFile_ + "\n") +
                 calendar::DottedHourText(asked, true) + "\n\nbut in " + name_ + " (" + own +
                 "):\n" + calendar::DottedHourText(current_, true) + "\n\n" +
                 (behind ? source : own) + " lacks the record of " +
                 calendar::DottedHourText(behind ? current_ : asked, true) + ", or " +
                 (behind ? own : source) +
                 " holds a record the other file has not"
                 "\n-----------------------------------------------------------------------"
                 "------\n");
    }
    // 2. The owner grid.
    if (!mpiRegions_)
        mpiRegions_ = (*pool_)[RequireGrid("MPIRegions")].grid;
    // 3. Progress line.
    WriteProgressLine(minute, hour, day, month, year);
    // 4. Scenario values of the day or the month's grid.
    if (s_.scenarioUse == 1)
    {
        if (s_.scenarioMethod == 5 || s_.scenarioMethod == 6)
            ScenarioMonthGrid(static_cast<int>(month));
        else
            ScenarioDayValues();
    }
    // 7. Method 9: the step's grid.
    if (s_.method == 9)
        ReadStepGrid();
    // 8, 9. What the cell loop reads.
    PrepareUniformRecord();
    EvaluateSplines();
    rowCounts_.assign(static_cast<std::size_t>(domain_.lastRow - domain_.firstRow + 1),
                      RowCounts());
    statisticSums_.Prepare(domain_.firstRow, domain_.lastRow, 3);
}

void meteointerpol::EndStep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                            std::int64_t month, std::int64_t year)
{
    // The rows' counts in row order: cells without a station in reach and the values the
    // limit lines replaced.
    RowCounts step;
    double outOfReach = 0;
    for (const RowCounts& n : rowCounts_)
    {
        outOfReach += static_cast<double>(n.outOfReach);
        if (n.below > 0)
            step.lowest = step.below > 0 ? std::min(step.lowest, n.lowest) : n.lowest;
        if (n.above > 0)
            step.highest = step.above > 0 ? std::max(step.highest, n.highest) : n.highest;
        step.counted += n.counted;
        step.below += n.below;
        step.above += n.above;
    }
    // 10. Master values into the other cells of their units, then the statistics of the own
    // cells, summed over the processes. The rows' sums were taken in the cell loop; the master
    // values change cells after it, so with them the rows are summed again. The inputs'
    // statistics may share their zone records, so each input sums and stores its own before the
    // next one starts. The report of the replaced values (collective) comes after the master
    // values, whose check may stop the run on one process only.
    if (spinUp_)
    {
        CopyMasterValues();
        statisticSums_.Prepare(domain_.firstRow, domain_.lastRow, 3);
        ForEachRow(domain_.firstRow, domain_.lastRow, [&](int r) { StatisticsRow(r); });
    }
    ReportLimitReplacements(outOfReach, step, day, month, year, hour, minute);
    statistic_->ResetSums();
    statisticSums_.Merge([&](int z, const double* sums) { statistic_->AddZoneSums(z, sums); });
    statistic_->StoreStep(year, month, day, hour, minute, 1);
}

void meteointerpol::ReportLimitReplacements(double outOfReach, const RowCounts& step,
                                            std::int64_t day, std::int64_t month, std::int64_t year,
                                            std::int64_t hour, std::int64_t minute)
{
    // Over all processes (collective): one sum of the counts per step; the extremes only in a
    // step with replaced values, which every process knows from the sums.
    double sums[4] = {outOfReach, static_cast<double>(step.counted),
                      static_cast<double>(step.below), static_cast<double>(step.above)};
    transport::AllReduceSum(sums, 4);
    // Cells without a station in reach: one warning for the step with their count, when on.
    if (valueWarning_ && sums[0] > 0 && log_)
        *log_ << "WARNING: " << name_ << " "
              << calendar::DottedHourText({minute, hour, day, month, year}, true) << ": "
              << static_cast<std::int64_t>(sums[0])
              << " cells with no station within the specified search radius!" << kEndEntry;
    const double replaced = sums[2] + sums[3];
    if (replaced == 0)
        return;
    // Most of the step's values beyond the limits: a unit or a missing-value marker the section
    // does not expect, rather than the odd value of an interpolation.
    const bool most = replaced > 0.5 * sums[1];
    const bool warn = !limits_.warned || (most && !limits_.unitsWarned);
    double extremes[2] = {step.below > 0 ? -step.lowest : -std::numeric_limits<double>::max(),
                          step.above > 0 ? step.highest : -std::numeric_limits<double>::max()};
    transport::AllReduceMax(extremes, 2);
    const bool first = limits_.steps == 0;
    limits_.steps += 1;
    limits_.mostSteps += most ? 1 : 0;
    if (sums[2] > 0)
        limits_.lowest = limits_.below > 0 ? std::min(limits_.lowest, -extremes[0]) : -extremes[0];
    if (sums[3] > 0)
        limits_.highest = limits_.above > 0 ? std::max(limits_.highest, extremes[1]) : extremes[1];
    limits_.below += sums[2];
    limits_.above += sums[3];
    if (!warn)
        return;
    limits_.warned = true;
    limits_.unitsWarned = limits_.unitsWarned || most;
    if (!log_)
        return;
    const std::string when = calendar::DateText({minute, hour, day, month, year}, 4);
    std::ostringstream text;
    text << "WARNING: the input " << name_ << " (" << DateFileName() << "): on " << when
         << " the limit lines replaced " << static_cast<std::int64_t>(replaced) << " of the "
         << static_cast<std::int64_t>(sums[1]) << " basin cells' values"
         << (first ? "" : " (the first step with most values replaced)") << ":";
    if (sums[2] > 0)
        text << " " << static_cast<std::int64_t>(sums[2]) << " below the lower limit "
             << s_.lowerLimit << " (down to " << -extremes[0] << ") by " << s_.lowerReplacement
             << (sums[3] > 0 ? ";" : "");
    if (sums[3] > 0)
        text << " " << static_cast<std::int64_t>(sums[3]) << " above the upper limit "
             << s_.upperLimit << " (up to " << extremes[1] << ") by " << s_.upperReplacement;
    text << StationsBeyondLimits();
    if (most)
        text << ". Most of the input's values lie beyond its limits: suspect the units of "
             << DateFileName()
             << " (percent where the section wants a fraction, kelvin where it wants degC) or a "
                "missing-value marker that the section's nodata value "
             << s_.stationNodata << " does not cover";
    text << " (further steps are counted and reported at the run's end)";
    *log_ << text.str() << kEndEntry;
}

std::string meteointerpol::StationsBeyondLimits() const
{
    if (!IsStationMethod())
        return std::string();
    const StationTable& t = stations_[0];
    const std::vector<double>& v = t.Values();
    constexpr int kNamed = 5;
    std::ostringstream text;
    int beyond = 0;
    for (int k = 1; k <= t.StationCount(); ++k)
    {
        const double raw = v[static_cast<std::size_t>(k)];
        if (raw < -s_.stationNodata)
            continue; // missing
        const double scaled = raw * s_.scalingFactor;
        if (scaled >= s_.lowerLimit && scaled <= s_.upperLimit)
            continue;
        if (beyond < kNamed)
            text << (beyond == 0 ? "; the station values beyond the limits: " : ", ") << "station "
                 << k << " (x " << t.X()[static_cast<std::size_t>(k)] << ", y "
                 << t.Y()[static_cast<std::size_t>(k)] << ") " << raw;
        ++beyond;
    }
    if (beyond > kNamed)
        text << " and " << beyond - kNamed << " more";
    return text.str();
}

void meteointerpol::ReportLimitTotals()
{
    if (limits_.steps == 0 || !log_)
        return;
    std::ostringstream text;
    text << "WARNING: the input " << name_ << " (" << DateFileName()
         << "): the limit lines replaced "
         << static_cast<std::int64_t>(limits_.below + limits_.above) << " values in "
         << static_cast<std::int64_t>(limits_.steps) << " steps of the run";
    if (limits_.below > 0)
        text << ", " << static_cast<std::int64_t>(limits_.below) << " below the lower limit "
             << s_.lowerLimit << " (down to " << limits_.lowest << ") by " << s_.lowerReplacement;
    if (limits_.above > 0)
        text << ", " << static_cast<std::int64_t>(limits_.above) << " above the upper limit "
             << s_.upperLimit << " (up to " << limits_.highest << ") by " << s_.upperReplacement;
    if (limits_.mostSteps > 0)
        text << "; in " << static_cast<std::int64_t>(limits_.mostSteps)
             << " steps most of the values: suspect the units or a missing-value marker";
    *log_ << text.str() << kEndEntry;
}

void meteointerpol::StatisticsRow(int r)
{
    const RowExtent& e = rowExtents_[r];
    // The row's grids and the settings in locals: the sums' stores could otherwise change them
    // for all the compiler knows, and it would load them again for every cell.
    const double nodata = domain_.nodata;
    const double process = processNumber_;
    const int maxZone = maxZoneCode_;
    const int* rank = zoneRank_;
    const double* zone = zoneGrid_[r];
    const double* owner = mpiRegions_[r];
    const double* result = resultGrid_[r];
    const zonalstatistic& statistic = *statistic_;
    // Neighbouring cells mostly share their zone: its sums are looked up when the zone changes.
    int lastCode = -1;
    double* sums = nullptr;
    for (int c = std::max(e.first, 1); c <= e.last; ++c)
    {
        if (zone[c] == nodata || owner[c] != process)
            continue;
        const int code = static_cast<int>(zone[c]);
        if (code < 0 || code > maxZone)
            continue;
        if (code != lastCode)
        {
            sums = statisticSums_.At(r, rank[code]);
            lastCode = code;
        }
        statistic.AddCellToSums(sums, r, c, result[c], 1.0);
    }
}

void meteointerpol::RunSteps(const std::vector<meteointerpol*>& inputs, std::int64_t minute,
                             std::int64_t hour, std::int64_t day, std::int64_t month,
                             std::int64_t year)
{
    if (inputs.empty())
        return;
    for (meteointerpol* in : inputs)
        in->StartStep(minute, hour, day, month, year);
    // One loop over the rows for all inputs: each input's cells are light (a few station
    // weights), so one loop holds enough work for the threads where one per input would not.
    int first = inputs[0]->domain_.firstRow;
    int last = inputs[0]->domain_.lastRow;
    std::size_t scratch = 0;
    for (const meteointerpol* in : inputs)
    {
        first = std::min(first, in->domain_.firstRow);
        last = std::max(last, in->domain_.lastRow);
        scratch = std::max(scratch, in->ScratchLength());
    }
    ForEachRow(first, last,
               [&](int r)
               {
                   std::vector<double> w(scratch); // one scratch array per row
                   for (meteointerpol* in : inputs)
                       if (r >= in->domain_.firstRow && r <= in->domain_.lastRow)
                           in->InterpolateRow(r, w);
               });
    for (meteointerpol* in : inputs)
        in->EndStep(minute, hour, day, month, year);
}

void meteointerpol::PrepareUniformRecord()
{
    uniformValid_ = false;
    if (!IsStationMethod() || !stations_[0].UniformRecord())
        return;
    const interp::Stations s = StationSet(0, false);
    for (int k = 1; k <= s.n && !uniformValid_; ++k)
        if (s.Valid(k))
        {
            uniformValid_ = true;
            uniformValue_ = s.v[k];
        }
    if (!uniformValid_)
        return;
    uniformValues_.assign(s.v, s.v + s.n + 1);
    for (int k = 1; k <= s.n; ++k)
        if (!s.Valid(k))
            uniformValues_[static_cast<std::size_t>(k)] = uniformValue_;
    uniformStations_ = s;
    uniformStations_.v = uniformValues_.data();
}

std::size_t meteointerpol::ScratchLength() const
{
    return static_cast<std::size_t>(
               std::max(stations_[0].StationCount(), stations_[1].StationCount())) +
           1;
}

void meteointerpol::InterpolateCells()
{
    const std::size_t scratch = ScratchLength();
    ForEachRow(domain_.firstRow, domain_.lastRow,
               [&](int r)
               {
                   std::vector<double> w(scratch); // one scratch array per row
                   InterpolateRow(r, w);
               });
}

// The row's grids and the step's settings in locals: the stores of the loop could otherwise
// change them for all the compiler knows, and it would load them again for every cell.
template <class Valuer>
void meteointerpol::InterpolateRowCells(int r, RowCounts& counts, Valuer&& cellValue)
{
    const RowExtent& e = rowExtents_[r];
    const double lowest = -s_.stationNodata; // the lowest valid value
    const double nodata = domain_.nodata;
    const double process = processNumber_;
    const double* zone = zoneGrid_[r];
    const double* owner = mpiRegions_[r];
    const double* master = spinUp_ ? masterHruGrid_[r] : nullptr;
    const double* scaling = scalingGrid_ ? scalingGrid_[r] : nullptr;
    const double* x = cellXGrid_[r];
    const double* y = cellYGrid_[r];
    double* result = resultGrid_[r];
    for (int c = std::max(e.first, 1); c <= e.last; ++c)
    {
        if (zone[c] == nodata || owner[c] != process || (master && master[c] == nodata))
        {
            result[c] = nodata;
            continue;
        }
        double value = result[c];
        bool noStation = false;
        const bool written = cellValue(c, value, noStation);
        counts.outOfReach += noStation ? 1 : 0;
        if (!written)
            continue;
        // A missing value (no station in reach, no regression) is no value beyond the limits:
        // the set-up and the warning above say where it is replaced.
        const bool counted = !noStation && value >= lowest;
        value = PostProcess(value, r, c, x[c], y[c], true, counted ? &counts : nullptr);
        if (scaling)
            value *= scaling[c];
        result[c] = value;
    }
}

void meteointerpol::InterpolateRow(int r, std::vector<double>& w)
{
    RowCounts& counts = rowCounts_[static_cast<std::size_t>(r - domain_.firstRow)];
    counts = RowCounts();
    // The point methods start from a zeroed scratch array.
    std::fill(w.begin(), w.end(), 0.0);
    const double lowest = -s_.stationNodata;
    const double* x = cellXGrid_[r];
    const double* y = cellYGrid_[r];
    // The usual methods, inverse distances on the plane (1) and the nearest station with the
    // lapse rate (12), for a record whose stations differ, take their point values straight;
    // CellValue would take the same method's value with the same numbers.
    const int m = s_.method;
    const bool usual =
        ((m == 1 && !(s_.anisotropyRatio < 1)) || m == 12) && !stations_[0].UniformRecord();
    if (usual && m == 1)
    {
        const interp::Stations stations = StationSet(0, false);
        const interp::IdwSettings idw = idw_;
        const double* xr = coordXGrid_[r];
        const double* yr = coordYGrid_[r];
        InterpolateRowCells(r, counts,
                            [&](int c, double& value, bool& noStation)
                            {
                                value = interp::IdwAtPoint(stations, idw, w.data(), xr[c], yr[c]);
                                noStation = value < lowest;
                                return true;
                            });
    }
    else if (usual)
    {
        const interp::Stations stations = StationSet(0, false);
        const bool upper = s_.fixedUpperLapseRate > -9998;
        const double h = upper ? s_.upperInversion : -9999;
        const double upperGamma = upper ? s_.fixedUpperLapseRate : -9999;
        const double gamma = s_.lapseRate;
        const bool pType = s_.pType;
        const double* z = elevationGrid_[r];
        InterpolateRowCells(r, counts,
                            [&](int c, double& value, bool&)
                            {
                                value = interp::ThiessenLapseAtPoint(stations, x[c], y[c], z[c],
                                                                     gamma, h, upperGamma, pType);
                                return true;
                            });
    }
    else
        InterpolateRowCells(r, counts,
                            [&](int c, double& value, bool& noStation)
                            { return CellValue(r, c, w.data(), value, noStation); });
    StatisticsRow(r);
}

void meteointerpol::CopyMasterValues()
{
    const std::size_t units = hruList_ ? hruList_->size() : 0;
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
    {
        const RowExtent& e = rowExtents_[r];
        for (int c = std::max(e.first, 1); c <= e.last; ++c)
        {
            if (zoneGrid_[r][c] == domain_.nodata || mpiRegions_[r][c] != processNumber_ ||
                masterHruGrid_[r][c] != domain_.nodata)
                continue;
            // The unit number, truncated; record 0 is no unit, and the nodata value, a negative
            // number or one past the list (a grid of another process or run) index none. The
            // comparison is written so that NaN fails it too.
            const double unit = hruGrid_[r][c];
            if (!(unit >= 1 && unit < static_cast<double>(units)))
            {
                std::ostringstream text;
                text << "meteorological input " << name_ << ": the cell at row " << r << ", column "
                     << c << " has the hydrologic response unit value " << unit
                     << " in HydrologicResponseUnits, which indexes none of the "
                     << (units > 0 ? units - 1 : 0) << " units of process " << processNumber_;
                Fail(log_, errc::MeteoHruRecord, text.str());
            }
            const HruRecord& master = (*hruList_)[static_cast<std::size_t>(unit)];
            // The configuration makes only own cells master cells; a list that says otherwise
            // belongs to another layout and would read outside the rows this process holds.
            if (master.row < domain_.firstRow || master.row > domain_.lastRow ||
                master.column < 1 || master.column > domain_.ncols)
                Fail(log_, errc::MeteoHruRecord,
                     "meteorological input " + name_ + ": the master cell (row " +
                         std::to_string(master.row) + ", column " + std::to_string(master.column) +
                         ") of hydrologic response unit " + std::to_string(master.number) +
                         " lies outside the rows " + std::to_string(domain_.firstRow) + " to " +
                         std::to_string(domain_.lastRow) + " of process " +
                         std::to_string(processNumber_));
            resultGrid_[r][c] = resultGrid_[master.row][master.column];
        }
    }
}

double meteointerpol::IdwWithRegression(double idwValue, double x, double y, double z,
                                        bool& outOfReach) const
{
    const bool inReach = idwValue >= -s_.stationNodata;
    outOfReach = !inReach;
    if (!(regression_.a[1] >= -s_.stationNodata))
        return idwValue;
    const double reg =
        interp::RegressionAtPoint(regression_, s_.stationNodata, domain_.nodata, x, y, z);
    // Without a station in reach there is no residual to weigh in: the regression alone.
    return inReach ? s_.idwFraction * idwValue + (1 - s_.idwFraction) * reg : reg;
}

bool meteointerpol::CellValue(int r, int c, double* w, double& value, bool& outOfReach) const
{
    const int m = s_.method;
    const double x = cellXGrid_[r][c], y = cellYGrid_[r][c], z = elevationGrid_[r][c];
    const double xr = coordXGrid_[r][c], yr = coordYGrid_[r][c]; // rotated where that applies
    const bool anisotropic = s_.anisotropyRatio < 1;
    auto idw = [&]()
    {
        return anisotropic ? interp::AnisotropicIdwAtPoint(StationSet(0, true), idw_,
                                                           s_.anisotropyRatio, w, xr, yr)
                           : interp::IdwAtPoint(StationSet(0, false), idw_, w, xr, yr);
    };
    auto lapse = [&](const interp::Stations& s)
    {
        if (s_.fixedUpperLapseRate > -9998)
            return interp::ThiessenLapseAtPoint(s, x, y, z, s_.lapseRate, s_.upperInversion,
                                                s_.fixedUpperLapseRate, s_.pType);
        return interp::ThiessenLapseAtPoint(s, x, y, z, s_.lapseRate, -9999, -9999, s_.pType);
    };
    // 2. Regression alone.
    if (m == 2 || m == 10)
    {
        if (regression_.a[1] < -s_.stationNodata)
            return false;
        value = interp::RegressionAtPoint(regression_, s_.stationNodata, domain_.nodata, x, y, z);
        return true;
    }
    // 3. All stations report the same value (or none is valid): that value, without the
    // method, where it gives the same result (not where elevation or regression terms count).
    if (m != 3 && m != 6 && m != 8 && m != 9 && m != 11 && stations_[0].UniformRecord())
    {
        if (!uniformValid_)
            return false;
        if (m == 12)
        {
            value = lapse(uniformStations_);
            return true;
        }
        value = uniformValue_;
        return true;
    }
    switch (m)
    {
    case 1:
        value = idw();
        outOfReach = value < -s_.stationNodata;
        return true;
    case 3:
    case 11:
        value = IdwWithRegression(idw(), x, y, z, outOfReach);
        return true;
    case 4:
        value = interp::ThiessenAtPoint(StationSet(0, false), w, x, y);
        return true;
    case 5:
        value = interp::BilinearAtPoint(StationSet(0, true), Corners(r, c), idw_,
                                        s_.anisotropyRatio, w, xr, yr);
        return true;
    case 6:
        value = interp::BilinearAtPoint(StationSet(0, true), Corners(r, c), idw_,
                                        s_.anisotropyRatio, w, xr, yr) +
                z * interp::BilinearAtPoint(StationSet(1, true), Corners(r, c), idw_,
                                            s_.anisotropyRatio, w, xr, yr);
        return true;
    case 7:
    case 8:
        value = SplineCellValue(r, c, w, value);
        return true;
    case 12:
        value = lapse(StationSet(0, false));
        return true;
    default: // 9: the grid read for the step goes through the post-processing
        return true;
    }
}

double meteointerpol::PostProcess(double value, int row, int column, double x, double y,
                                  bool cellHeld, RowCounts* counts) const
{
    value *= s_.scalingFactor;
    if (counts)
        counts->counted += 1;
    if (value < s_.lowerLimit)
    {
        if (counts)
        {
            counts->lowest = counts->below > 0 ? std::min(counts->lowest, value) : value;
            counts->below += 1;
        }
        value = s_.lowerReplacement;
    }
    else if (value > s_.upperLimit)
    {
        if (counts)
        {
            counts->highest = counts->above > 0 ? std::max(counts->highest, value) : value;
            counts->above += 1;
        }
        value = s_.upperReplacement;
    }
    if (s_.scenarioUse == 1)
    {
        // A scenario grid outside the cells this process holds changes nothing (a factor 1
        // for method 5, an addend 0 for method 6).
        const bool grid = s_.scenarioMethod == 5 || s_.scenarioMethod == 6;
        const double scenario = grid && !cellHeld ? (s_.scenarioMethod == 5 ? 1.0 : 0.0)
                                                  : ScenarioValueAtPoint(row, column, x, y);
        if (s_.scenarioMethod == 1 || s_.scenarioMethod == 6)
            value += scenario;
        else
            value *= scenario;
    }
    return value;
}

void meteointerpol::ScenarioDayValues()
{
    const int m = static_cast<int>(current_.month);
    const int d = static_cast<int>(current_.day);
    if (m < 1 || m > 12)
        return;
    for (std::size_t i = 1; i < s_.scenarioTable.size(); ++i)
    {
        std::array<double, 16>& row = s_.scenarioTable[i];
        auto V = [&](int k) { return row[static_cast<std::size_t>(k + 2)]; };
        if (d <= 15)
        {
            const int p = m == 1 ? 12 : m - 1;
            const double L = kMonthLength[p];
            row[15] = (L - 16 + d) / L * V(m) + (16 - d) / L * V(p);
        }
        else
        {
            const int n = m == 12 ? 1 : m + 1;
            const double L = kMonthLength[m];
            row[15] = (L + 15 - d) / L * V(m) + (d - 15) / L * V(n);
        }
    }
}

void meteointerpol::ScenarioMonthGrid(int month)
{
    if (month == scenarioMonth_)
        return;
    scenarioMonth_ = month;
    if (scenarioGrid_)
    {
        ReleaseGrid(scenarioPoolIndex_);
        FreeMatrix(scenarioGrid_, domain_.firstRow, domain_.lastRow, domain_.ncols);
        scenarioGrid_ = nullptr;
    }
    const std::string& file = s_.scenarioGridFiles[static_cast<std::size_t>(month)];
    // The read scatters the grid from the first process to the owners of the cells: it needs
    // the partition's owner and strip-list grids.
    BindPartitionGrids();
    ReadGrid(file, scenarioGrid_, GridReadOptions{.fillCode = 1, .logFill = true, .strict = true});
    RegisterGrid(scenarioPoolIndex_, file, scenarioGrid_, nullptr, 0, "scenariogrid_" + name_, 0,
                 domain_.firstRow, domain_.lastRow);
}

double meteointerpol::ScenarioValueAtPoint(int row, int column, double x, double y) const
{
    if (s_.scenarioMethod == 5 || s_.scenarioMethod == 6)
        return scenarioGrid_ ? scenarioGrid_[row][column] : 0;
    double best = 1e15, value = 0;
    for (std::size_t i = 1; i < s_.scenarioTable.size(); ++i)
    {
        const std::array<double, 16>& t = s_.scenarioTable[i];
        const double d = (t[1] - x) * (t[1] - x) + (t[2] - y) * (t[2] - y);
        if (d <= best)
        {
            best = d;
            value = t[15];
        }
    }
    return value;
}

void meteointerpol::CalcStationRegression(int f)
{
    interp::RegressionSettings rs;
    rs.lowerInversion = s_.lowerInversion;
    rs.upperInversion = s_.upperInversion;
    rs.tolerance = s_.regressionTolerance;
    rs.overlap = s_.regressionOverlap;
    rs.clusterRange = s_.clusterRange;
    rs.lapseRate = s_.lapseRate;
    if (f == 0)
        regression_ = interp::CalcStationRegression(StationSet(0, false), rs);
}

double meteointerpol::Determinant3(const double p[4], const double q[4], const double r[4]) const
{
    return interp::Determinant3(p, q, r);
}

void meteointerpol::GetRegressionParameters(int r, double& lower, double& upper, double a[4],
                                            double b[4]) const
{
    const double missing = -s_.stationNodata - 1;
    const int m = s_.method;
    const bool has = r == 1 && (m == 2 || m == 3 || m == 10 || m == 11);
    lower = has ? regression_.lower : missing;
    upper = has ? regression_.upper : missing;
    for (int i = 0; i < 4; ++i)
    {
        a[i] = has ? regression_.a[i] : missing;
        b[i] = has ? regression_.b[i] : missing;
    }
}

void meteointerpol::SetRegressionParameters(int r, const double a[4], const double b[4],
                                            double upper)
{
    if (r != 1)
        return;
    for (int i = 1; i <= 3; ++i)
    {
        regression_.a[i] = a[i];
        regression_.b[i] = b[i];
    }
    regression_.upper = upper;
}

bool meteointerpol::NeedsCellData() const
{
    return s_.method == 5 || s_.method == 6 || s_.method == 9 ||
           (s_.scenarioUse == 1 && (s_.scenarioMethod == 5 || s_.scenarioMethod == 6));
}

double meteointerpol::ValueAtPoint(double* w, double x, double y, double z)
{
    if (!NeedsCellData())
        return LocalValueAtPoint(w, x, y, z, false);
    // The cell's data (corners, grid values, scenario grid) are held by the cell's owner only:
    // the owner computes, every other process gives the lowest double, and the maximum over the
    // processes is the owner's value at every process. A point in no basin cell has no owner at
    // any process count: it takes the value that needs no cell data.
    if (!mpiRegions_)
    {
        const int i = FindGrid("MPIRegions", false);
        mpiRegions_ = i > 0 ? (*pool_)[i].grid : nullptr;
    }
    const double none = std::numeric_limits<double>::lowest();
    double value = LocalValueAtPoint(w, x, y, z, true);
    transport::AllReduceMax(&value, 1);
    return value == none ? LocalValueAtPoint(w, x, y, z, false) : value;
}

double meteointerpol::LocalValueAtPoint(double* w, double x, double y, double z, bool ownCell)
{
    if (s_.scenarioUse == 1 && s_.scenarioMethod != 5 && s_.scenarioMethod != 6)
        ScenarioDayValues();
    const bool anisotropic = s_.anisotropyRatio < 1;
    double xr = x, yr = y;
    if (anisotropic && x != domain_.nodata && y != domain_.nodata)
        interp::RotatePoint(x, y, domain_.xllcorner, domain_.yllcorner, s_.anisotropySlope, xr, yr);
    int row = domain_.nrows - static_cast<int>((y - domain_.yllcorner) / domain_.cellsize);
    int column = static_cast<int>((x - domain_.xllcorner) / domain_.cellsize) + 1;
    row = std::min(std::max(row, 1), domain_.nrows);
    column = std::min(std::max(column, 1), domain_.ncols);
    if (ownCell && (row < domain_.firstRow || row > domain_.lastRow || !mpiRegions_ ||
                    mpiRegions_[row][column] != processNumber_))
        return std::numeric_limits<double>::lowest();
    auto idw = [&]()
    {
        return anisotropic ? interp::AnisotropicIdwAtPoint(StationSet(0, true), idw_,
                                                           s_.anisotropyRatio, w, xr, yr)
                           : interp::IdwAtPoint(StationSet(0, false), idw_, w, x, y);
    };
    const double nodata = s_.stationNodata;
    double value = -nodata - 1;
    switch (s_.method)
    {
    case 1:
        value = idw();
        break;
    case 2:
    case 10:
        value = interp::RegressionAtPoint(regression_, nodata, domain_.nodata, x, y, z);
        break;
    case 3:
    case 11:
    {
        const double i = idw();
        const double r = interp::RegressionAtPoint(regression_, nodata, domain_.nodata, x, y, z);
        if (i >= -nodata)
            value = r >= -nodata ? s_.idwFraction * i + (1 - s_.idwFraction) * r : i;
        else
            value = r >= -nodata ? r : i;
        break;
    }
    case 4:
        value = interp::ThiessenAtPoint(StationSet(0, false), w, x, y);
        break;
    case 7:
    case 8:
        value = SplineValueAtPoint(w, x, y, z);
        break;
    case 12:
        value =
            s_.fixedUpperLapseRate > -9998
                ? interp::ThiessenLapseAtPoint(StationSet(0, false), x, y, z, s_.lapseRate,
                                               s_.upperInversion, s_.fixedUpperLapseRate, s_.pType)
                : interp::ThiessenLapseAtPoint(StationSet(0, false), x, y, z, s_.lapseRate, -9999,
                                               -9999, s_.pType);
        break;
    default:
        // Methods 5, 6 and 9 read per-cell data: only in a basin cell of this process
        // (ownCell). Elsewhere methods 5 and 6 take the nearest station, which every process
        // holds, and method 9 has no value.
        if (!ownCell || corners_.empty())
        {
            if (ownCell && s_.method == 9)
                value = resultGrid_[row][column];
            else if (s_.method != 9)
                value = interp::ThiessenAtPoint(StationSet(0, false), w, x, y);
            break;
        }
        value = interp::BilinearAtPoint(StationSet(0, true), Corners(row, column), idw_,
                                        s_.anisotropyRatio, w, xr, yr);
        if (s_.method == 6)
            value += elevationGrid_[row][column] *
                     interp::BilinearAtPoint(StationSet(1, true), Corners(row, column), idw_,
                                             s_.anisotropyRatio, w, xr, yr);
        break;
    }
    if (value < -nodata)
        return value;
    return PostProcess(value, row, column, x, y, ownCell);
}
