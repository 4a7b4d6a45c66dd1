// expokorrklasse::RunStep: the sub-intervals of the step, the shading on the first process and
// the cell loop (the sum of the direct radiation on the slope, the factor of the step).

#include "core/process/exchange.h"
#include "core/process/idlework.h"
#include "core/process/parallel.h"
#include "core/process/transport.h"
#include "surface/radiation/expokorr.h"
#include "surface/radiation/expokorr_physics.h"

#include <algorithm>
#include <bit>
#include <cmath>

bool expokorrklasse::OwnCell(int r, int c) const
{
    const double nodata = domain_.nodata;
    if (zoneGrid_[r][c] == nodata)
        return false;
    if (ownerGrid_ && ownerGrid_[r][c] != processNumber_)
        return false;
    return !(spinUp_ && masterGrid_ && masterGrid_[r][c] == nodata);
}

void expokorrklasse::CopyNightTemperature()
{
    ForEachRow(domain_.firstRow, domain_.lastRow,
               [&](int r)
               {
                   const RowExtent e = rowExtents_[r];
                   for (int c = e.first; c <= e.last; ++c)
                       if (OwnCell(r, c))
                           temperatureNight_[r][c] = temperature_[r][c];
               });
}

expokorrklasse::SubInterval expokorrklasse::SunOfSubInterval(int day, int month, double midpoint,
                                                             double length)
{
    SubInterval sub;
    const expokorr::NightPart night = expokorr::SubIntervalNight(
        Sunrise(), Sunset(), midpoint - length / 2.0, midpoint + length / 2.0, length);
    const double q = night.fraction;
    if (q > 0.95 || 1.0 - q < 0.05)
        return sub; // night: R = 0, azimuth 0, cos Z = 1
    double azimuth = 0;
    double elevation = 0;
    // The middle of the sunlit part of the sub-interval.
    SunPosition(day, month, azimuth, elevation, latitude_, longitude_,
                midpoint - q * length / 2.0 + night.beforeSunrise);
    sub.day = true;
    sub.azimuth = azimuth;
    sub.zenith = expokorr::kPi / 2.0 - elevation;
    sub.R = expokorr::DirectRadiation(elevation, length, q);
    return sub;
}

double expokorrklasse::StepEnd(std::int64_t hour, std::int64_t minute) const
{
    return hour + minute / 60.0 + min_to_int_end_ / 60.0 + timeShift_;
}

void expokorrklasse::SubIntervalMidpoints(double T, std::vector<double>& midpoints) const
{
    const double stepHours = timeStep_ / 60.0;
    const double end = T + 0.01;
    midpoints.clear();
    for (double M = T - (1.0 - 0.5 / splits_) * stepHours; end > M;
         M += stepHours * (1.0 / splits_))
        midpoints.push_back(M);
}

void expokorrklasse::ResetShadow()
{
    if (shadowClear_)
        return;
    const double nodata = domain_.nodata;
    ForEachRow(shadowFirst_, shadowLast_,
               [&](int r)
               {
                   const bool band = r >= domain_.firstRow && r <= domain_.lastRow;
                   for (int c = 1; c <= domain_.ncols; ++c)
                   {
                       if (zoneGrid_[r][c] == nodata)
                           continue;
                       if (!shadowWhole_ && ownerGrid_ && ownerGrid_[r][c] != processNumber_)
                           continue;
                       if (spinUp_ && masterGrid_ && (!band || masterGrid_[r][c] == nodata))
                           continue;
                       shadow_[r][c] = 0.0;
                   }
               });
    shadowClear_ = true;
}

void expokorrklasse::Shade(const SubInterval& sub)
{
    shadowClear_ = false;
    const expokorr::ShadingGrids g{elevation_,    zoneGrid_,        shadow_,       domain_.nrows,
                                   domain_.ncols, domain_.cellsize, domain_.nodata};
    const double elevation = expokorr::kPi / 2.0 - sub.zenith;
    if (shadowInBytes_)
    {
        const std::vector<std::uint8_t>* traced = TracedAheadFor(sub);
        if (!traced)
        {
            expokorr::ShadingGrids bytes = g;
            bytes.shadow = nullptr;
            expokorr::ShadowTraceParts parts(bytes, sub.azimuth, elevation, shadowScratch_);
            parts.Trace(0, parts.Traces() - 1);
            // A zone cell no trace visits is lit, as ResetShadow leaves it.
            tracedShadow_.assign((static_cast<std::size_t>(domain_.nrows) + 1) *
                                     (static_cast<std::size_t>(domain_.ncols) + 1),
                                 std::uint8_t{0});
            shadowCellsVisited_ = parts.End(tracedShadow_.data());
            traced = &tracedShadow_;
        }
        TakeOwnShadows(traced->data());
        MPIScatterGridBytes(*this, shadowEntry_, traced->data());
        return;
    }
    // The first process holds all rows and traces; so does a process without a partition.
    const bool allRows = shadowFirst_ == 1 && shadowLast_ == domain_.nrows;
    if (processNumber_ == 0 || (!ownerGrid_ && allRows))
        shadowCellsVisited_ =
            expokorr::TraceShadowsOnThreads(g, sub.azimuth, elevation, shadowScratch_);
    MPIScatterGrid(*this, shadowEntry_);
}

void expokorrklasse::TakeOwnShadows(const std::uint8_t* shadow)
{
    const double nodata = domain_.nodata;
    const std::size_t columns = static_cast<std::size_t>(domain_.ncols) + 1;
    ForEachRow(domain_.firstRow, domain_.lastRow,
               [&](int r)
               {
                   const std::uint8_t* from = shadow + static_cast<std::size_t>(r) * columns;
                   for (int c = 1; c <= domain_.ncols; ++c)
                       if (zoneGrid_[r][c] != nodata && ownerGrid_[r][c] == processNumber_)
                           shadow_[r][c] = from[c];
               });
}

// The shading depends only on the sun's position and the elevation model, so the first process,
// which traces every shadow alone while the others wait for it, traces the next computed step's
// ahead while it waits for the others (idlework). Only a step of the same day is foreseen (the
// same sunrise and sunset); the night needs no trace.
void expokorrklasse::OfferNextShading(const ModelDate& d, int day, int month)
{
    aheadCount_ = 0;
    if (processNumber_ != 0 || !ownerGrid_ || transport::Size() < 2)
        return;
    const double ahead = static_cast<double>(d.minute) + interval_ * timeStep_; // minutes
    if (!(ahead >= 0 && ahead < 24 * 60) || ahead != std::floor(ahead))
        return;
    const auto minutes = static_cast<std::int64_t>(ahead);
    const std::int64_t hour = d.hour + minutes / 60;
    if (hour >= 24)
        return;
    SubIntervalMidpoints(StepEnd(hour, minutes % 60), midpoints_);
    const double stepHours = timeStep_ / 60.0;
    const double length = stepHours / splits_;
    for (double M : midpoints_)
    {
        const SubInterval sub = SunOfSubInterval(day, month, M, length);
        if (!sub.day)
            continue;
        if (ahead_.size() <= aheadCount_)
            ahead_.emplace_back();
        TracedAhead& a = ahead_[aheadCount_++];
        a.azimuth = sub.azimuth;
        a.elevation = expokorr::kPi / 2.0 - sub.zenith;
        a.traced = false;
    }
    if (aheadCount_ == 0)
        return;
    idlework::Offer([this] { return TraceAhead(); });
    aheadOffered_ = true;
}

// One part of the offer, on the next shading not yet traced: the marking of the cells, a slice
// of the traces, or the shadows written into the entry's bytes over all rows (the zone cells lit
// first, as ResetShadow leaves them). True while parts remain.
bool expokorrklasse::TraceAhead()
{
    std::size_t i = 0;
    while (i < aheadCount_ && ahead_[i].traced)
        ++i;
    if (i == aheadCount_)
        return false;
    TracedAhead& a = ahead_[i];
    const int nrows = domain_.nrows;
    const int ncols = domain_.ncols;
    if (!aheadParts_)
    {
        const std::size_t columns = static_cast<std::size_t>(ncols) + 1;
        a.shadow.resize((static_cast<std::size_t>(nrows) + 1) * columns);
        const expokorr::ShadingGrids g{elevation_, zoneGrid_,        nullptr,       nrows,
                                       ncols,      domain_.cellsize, domain_.nodata};
        aheadParts_.emplace(g, a.azimuth, a.elevation, shadowScratch_);
        aheadNext_ = 0;
        return true;
    }
    // About 250 traces of up to 1000 cells on the large basin.
    const int traces = aheadParts_->Traces();
    const int slice = std::max(1, traces / 8);
    if (aheadNext_ < traces)
    {
        const int last = std::min(traces, aheadNext_ + slice) - 1;
        aheadParts_->Trace(aheadNext_, last);
        aheadNext_ = last + 1;
        return true;
    }
    std::fill(a.shadow.begin(), a.shadow.end(), std::uint8_t{0});
    a.visited = aheadParts_->End(a.shadow.data());
    a.traced = true;
    aheadParts_.reset();
    return i + 1 < aheadCount_;
}

// The shading traced ahead for the sub-interval's sun, if there is one.
const std::vector<std::uint8_t>* expokorrklasse::TracedAheadFor(const SubInterval& sub)
{
    const double elevation = expokorr::kPi / 2.0 - sub.zenith;
    for (std::size_t i = 0; i < aheadCount_; ++i)
    {
        const TracedAhead& a = ahead_[i];
        if (!a.traced || a.azimuth != sub.azimuth || a.elevation != elevation)
            continue;
        shadowCellsVisited_ = a.visited;
        ++tracesTakenAhead_;
        return &a.shadow;
    }
    return nullptr;
}

void expokorrklasse::WithdrawShading()
{
    aheadParts_.reset(); // the step's own traces use the scratch: a trace under way starts anew
    if (aheadOffered_)
        idlework::Withdraw();
    aheadOffered_ = false;
}

void expokorrklasse::ReleaseShadingWork()
{
    WithdrawShading();
    aheadCount_ = 0;
    std::vector<TracedAhead>().swap(ahead_);
    std::vector<expokorr::ShadowStamp>().swap(shadowScratch_);
    std::vector<std::uint8_t>().swap(tracedShadow_);
}

// The shading of every sub-interval but the last is kept apart, since "Shadow" holds only the
// sub-interval shaded last when the cells take their sums.
void expokorrklasse::KeepShadow(std::size_t sub)
{
    const std::size_t columns = static_cast<std::size_t>(domain_.ncols) + 1;
    const std::size_t rows = static_cast<std::size_t>(domain_.lastRow - domain_.firstRow + 1);
    if (keptShadows_.size() < (sub + 1) * rows * columns)
        keptShadows_.resize((sub + 1) * rows * columns);
    ForEachRow(domain_.firstRow, domain_.lastRow,
               [&](int r)
               {
                   const RowExtent e = rowExtents_[r];
                   double* kept = KeptShadowRow(sub, r);
                   for (int c = e.first; c <= e.last; ++c)
                       kept[c] = shadow_[r][c];
               });
}

double* expokorrklasse::KeptShadowRow(std::size_t sub, int r)
{
    const std::size_t columns = static_cast<std::size_t>(domain_.ncols) + 1;
    const std::size_t rows = static_cast<std::size_t>(domain_.lastRow - domain_.firstRow + 1);
    return keptShadows_.data() +
           (sub * rows + static_cast<std::size_t>(r - domain_.firstRow)) * columns;
}

void expokorrklasse::TakeSlopeTilts()
{
    const std::size_t columns = static_cast<std::size_t>(domain_.ncols) + 1;
    const int rows = domain_.lastRow - domain_.firstRow + 1;
    cellSlopes_.assign(rows > 0 ? static_cast<std::size_t>(rows) * columns : 0, CellSlope{});
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
        for (int c = 1; c <= domain_.ncols; ++c)
        {
            CellSlope& s = cellSlopes_[static_cast<std::size_t>(r - domain_.firstRow) * columns +
                                       static_cast<std::size_t>(c)];
            s.slopeBits = std::bit_cast<std::uint64_t>(slope_[r][c]);
            s.tilt = expokorr::SlopeTilt(slope_[r][c]);
        }
}

const expokorr::Tilt& expokorrklasse::SlopeTiltOf(int r, int c)
{
    const std::size_t columns = static_cast<std::size_t>(domain_.ncols) + 1;
    CellSlope& s = cellSlopes_[static_cast<std::size_t>(r - domain_.firstRow) * columns +
                               static_cast<std::size_t>(c)];
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(slope_[r][c]);
    if (s.slopeBits != bits)
    {
        s.slopeBits = bits;
        s.tilt = expokorr::SlopeTilt(slope_[r][c]);
    }
    return s.tilt;
}

void expokorrklasse::CellRow(int r)
{
    const double nodata = domain_.nodata;
    const bool temperature = correctedTemperature_ && temperature_;
    const double h = horizontalSum_;
    // A sub-interval of night adds nothing: a step of night alone leaves its cells' sums zero
    // without reading the slopes and the shadows.
    const bool day = std::any_of(subIntervals_.begin(), subIntervals_.end(),
                                 [](const SubInterval& sub) { return sub.day; });
    const std::size_t subs = day ? subIntervals_.size() : 0;
    const RowExtent e = rowExtents_[r];
    for (int c = e.first; c <= e.last; ++c)
    {
        const bool own = OwnCell(r, c);
        if (correctedTemperature_)
            correctedTemperature_[r][c] = own ? temperature_[r][c] : nodata;
        if (!own)
            continue;
        // The direct radiation on the slope summed over the sub-intervals, in their order.
        double sum = 0.0;
        const expokorr::Tilt tilt = subs > 0 ? SlopeTiltOf(r, c) : expokorr::Tilt{};
        for (std::size_t k = 0; k < subs; ++k)
        {
            const SubInterval& sub = subIntervals_[k];
            expokorr::SlopeCell cell;
            cell.aspectDegrees = aspect_[r][c];
            cell.slopeDegrees = slope_[r][c];
            // A night's sub-interval has no shadow kept (nor the slot for it, at the run's start).
            const double shade = !sub.day       ? 0.0
                                 : k + 1 < subs ? KeptShadowRow(k, r)[c]
                                                : shadow_[r][c];
            cell.shaded = !(shade < 0.5);
            cell.overcast = sunshine_ && sunshine_[r][c] < 0.1;
            sum += expokorr::SlopeContribution(cell, tilt, nodata, sub.prepared);
        }
        ieff_[r][c] = sum;
        const double f = h > 0 ? sum / h : 0.0;
        correction_[r][c] = f;
        if (temperature)
            correctedTemperature_[r][c] = expokorr::CorrectedTemperature(
                temperature_[r][c], scaleH_, sunshine_ ? sunshine_[r][c] : 0.5, f, h);
    }
    for (int entry : rowOutputs_)
        CompanionsRow(entry, r);
}

bool expokorrklasse::StartStep(const ModelDate& d)
{
    if (timeStep_ > 720 && temperatureNight_)
        CopyNightTemperature();
    if (flowControl_ <= 0)
        return false;
    if (counter_ < interval_)
    {
        ++counter_;
        return false;
    }
    counter_ = 1;

    WriteTimeStamp(d.minute, d.hour, d.day, d.month, d.year, nullptr, nullptr);
    SetCurrentDate(d);
    horizontalSum_ = 0;
    double rise = 0;
    double set = 0;
    const int day = static_cast<int>(d.day);
    const int month = static_cast<int>(d.month);
    SunriseSunset(day, month, rise, set, latitude_, longitude_);
    sunrise_ = rise;
    sunset_ = set;

    // The window of the step in clock hours (not wrapped into 0..24). Each sub-interval's sun
    // and shading come first; the cells then take all sub-intervals in one pass (CellRow).
    WithdrawShading();
    const double length = timeStep_ / 60.0 / splits_;
    const bool shading = (method_ == 1 || method_ == 2) && !spinUp_;
    SubIntervalMidpoints(StepEnd(d.hour, d.minute), midpoints_);
    subIntervals_.clear();
    for (std::size_t k = 0; k < midpoints_.size(); ++k)
    {
        // A night's sub-interval takes no shading: its kept shadow is never read.
        if (k > 0 && subIntervals_[k - 1].day)
            KeepShadow(k - 1);
        SubInterval sub = SunOfSubInterval(day, month, midpoints_[k], length);
        sub.prepared = expokorr::PrepareSun(sub.day, sub.azimuth, sub.zenith, sub.R);
        if (sub.R > 0)
            horizontalSum_ += sub.R * std::cos(sub.zenith);
        subIntervals_.push_back(sub);
        ResetShadow();
        if (sub.day && shading)
            Shade(sub);
        OutputGrid(shadowEntry_, true, k + 1 < midpoints_.size());
    }
    if (shading)
        OfferNextShading(d, day, month);
    // The factor and the corrected temperature are final when their row is done.
    rowOutputs_.clear();
    for (int entry : {correctionEntry_, correctedTemperature_ ? correctedTemperatureEntry_ : 0})
        if (entry > 0 && TakeCompanionsInRows(entry, domain_.firstRow, domain_.lastRow))
            rowOutputs_.push_back(entry);
    return true;
}

void expokorrklasse::CellRows()
{
    ForEachRow(domain_.firstRow, domain_.lastRow, [&](int r) { CellRow(r); });
}

void expokorrklasse::EndStep()
{
    OutputGrid(correctionEntry_, true, false);
    if (correctedTemperature_)
        OutputGrid(correctedTemperatureEntry_, true, false);
}

void expokorrklasse::RunStep(const ModelDate& d)
{
    if (!StartStep(d))
        return;
    CellRows();
    EndStep();
}
