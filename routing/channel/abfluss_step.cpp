// abflussmodellklasse: the time step of the channel routing (runoff and inflows into the
// routing sub-intervals, the elements in description order, the irrigation bookkeeping, the
// statistics), the soil model's river exchange records and the routing's part of the state
// file.

#include "routing/channel/abfluss.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "soil/column/river_exchange.h"
#include "soil/frame/statefile.h"

#include <algorithm>
#include <cstdio>

void abflussmodellklasse::BindFlowViews()
{
    const auto tracers = static_cast<std::size_t>(tracerCount_) + 1;
    workingView_.assign(tracers, nullptr);
    subIntervalRows_.assign(tracers, {});
    subIntervalView_.assign(tracers, nullptr);
    translationView_.assign(tracers, nullptr);
    for (std::size_t t = 0; t < tracers; ++t)
    {
        workingView_[t] = working_[t].data();
        for (std::vector<double>& k : subInterval_[t])
            subIntervalRows_[t].push_back(k.data());
        subIntervalView_[t] = subIntervalRows_[t].data();
        translationView_[t] = translation_[t].data();
    }
}

void abflussmodellklasse::CopyWorkingToSubIntervals()
{
    const int flows = zones_.count + zlTotal_;
    for (int t = 0; t <= tracerCount_; ++t)
        for (int k = 1; k <= subIntervals_; ++k)
        {
            double* f = subIntervalView_[static_cast<std::size_t>(t)][k];
            const double* w = workingView_[static_cast<std::size_t>(t)];
            for (int i = 1; i <= flows; ++i)
                f[i] = w[i];
        }
}

void abflussmodellklasse::RunStep(const ModelDate& date)
{
    currentDate_ = date;
    if (routingOnly_ && date.day != lastProgressDay_)
    {
        char text[64];
        std::snprintf(text, sizeof text, "routing only for day %.04d-%.02d-%.02d",
                      static_cast<int>(date.year), static_cast<int>(date.month),
                      static_cast<int>(date.day));
        progressText_ = text;
        lastProgressDay_ = static_cast<int>(date.day);
    }
    else if (!routingOnly_)
        progressText_.clear();
    // The lake cells' values of every process to the first; the other processes take part in
    // the exchange only and receive the ponding water of this step's routing back.
    if (LakeExchangeOn())
        GatherLakeCells();
    if (ProcessNumber() != 0)
    {
        if (LakeExchangeOn())
            ScatterLakeWater();
        return;
    }
    if (IsActive() <= 0)
        return;
    WriteTimeStamp(date.minute, date.hour, date.day, date.month, date.year, nullptr,
                   progressText_.c_str());
    const int n = zones_.count;
    if (irrigationDemand_ && n > 0)
        IrrigateBeforeRouting();
    for (int t = 0; t <= tracerCount_; ++t)
        for (int i = 1; i <= n; ++i)
            working_[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)] = runoff_[t][i];
    for (std::size_t e = 1; e < elements_.size(); ++e)
        elements_[e]->ReadInflowStep(workingView_.data(), date);
    CopyWorkingToSubIntervals();
    for (std::size_t e = 1; e < elements_.size(); ++e)
    {
        if (e + 1 < elements_.size())
            elements_[e + 1]->PrefetchChannels();
        elements_[e]->RouteElement(date);
        if (riverRecords_)
            elements_[e]->UpdateExchangeRecords();
    }
    if (irrigationDemand_ && n > 0)
        IrrigateAfterRouting();
    CompareWithObserved(date);
    StoreStatistics(date);
    // The lake water the reservoirs set in this step to the owners of the lake cells.
    if (LakeExchangeOn())
        ScatterLakeWater();
}

void abflussmodellklasse::IrrigateBeforeRouting()
{
    const int n = zones_.count;
    std::fill(irrigationHandled_.begin(), irrigationHandled_.end(), 0);
    for (int i = 1; i <= n; ++i)
    {
        for (int t = 0; t <= tracerCount_; ++t)
            maxIrrig_[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)] = 0;
        // Demand record i: the second value the summed demand, the fifth the weight sum.
        double* record = irrigationDemand_ + 5 * i;
        record[1] = record[4] > 0 ? record[1] / record[4] : 0.0;
    }
    // What the reservoirs gave in the last step is not asked of the rivers.
    for (int i = 1; i <= n; ++i)
    {
        double* record = irrigationDemand_ + 5 * i;
        record[1] =
            std::max(0.0, record[1] - maxIrrigFromReservoirs_[0][static_cast<std::size_t>(i)]);
    }
}

void abflussmodellklasse::IrrigateAfterRouting()
{
    const int n = zones_.count;
    const std::vector<int>& tributaries = routingTargets_[0];
    const std::vector<int>& downstream = routingTargets_[1];
    const std::vector<int>& outletOf = routingTargets_[2];
    for (int entry = 1; entry <= n; ++entry)
    {
        const int m = tributaries[static_cast<std::size_t>(entry)];
        if (m <= 0)
            continue;
        // The outlet of an element passes its remaining demand down the chain; any other
        // sub-basin has none to pass.
        const double remaining = irrigationDemand_[5 * m + 1];
        const double x = outletOf[static_cast<std::size_t>(m)] > 0 ? std::max(0.0, remaining) : 0.0;
        for (int u = downstream[static_cast<std::size_t>(m)]; u > 0;
             u = downstream[static_cast<std::size_t>(u)])
            maxIrrig_[0][static_cast<std::size_t>(u)] +=
                x * irrigationDemand_[5 * m + 3] / irrigationDemand_[5 * u + 3];
    }
}

double abflussmodellklasse::RoutedValue(int i) const
{
    const double q = working_[0][static_cast<std::size_t>(i)];
    if (routedMeasure_ != 1)
        return q;
    // mm per step over the sub-basin's catchment to m3/s.
    double value =
        q * abfrel_[0][0] * abfrel_[0][static_cast<std::size_t>(i)] * 16.6666667 / timeStep_;
    if (routingTargets_[2][static_cast<std::size_t>(i)] > 0)
        value /= abfrel_[1][static_cast<std::size_t>(i)];
    return value;
}

void abflussmodellklasse::StoreStatistics(const ModelDate& date)
{
    const int n = zones_.count;
    routedStatistic_->ResetSums();
    for (int i = 1; i <= n; ++i)
    {
        ZoneRecord& r = statZones_[static_cast<std::size_t>(i)];
        r.weightSum += 1;
        r.secondWeightSum += 1;
        r.valueSum += RoutedValue(i);
    }
    routedStatistic_->StoreRoutedStep(date.year, date.month, date.day, date.hour, date.minute);
    StoreChannelStatistic(date);
    for (int t = 1; t <= tracerCount_ && t < static_cast<int>(routingTracers_.size()); ++t)
    {
        RoutingTracer& tracer = routingTracers_[static_cast<std::size_t>(t)];
        tracer.statistic->ResetSums();
        for (int i = 1; i <= n; ++i)
        {
            ZoneRecord& r = tracer.zones[static_cast<std::size_t>(i)];
            r.weightSum += 1;
            r.secondWeightSum += 1;
            r.valueSum += working_[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)];
        }
        // The routing runs on the first process alone: nothing to sum over the processes.
        tracer.statistic->StoreStep(date.year, date.month, date.day, date.hour, date.minute, 0);
    }
}

double abflussmodellklasse::ChannelWaterM3(const routingclass& e) const
{
    double m3 = 0;
    for (int i = 1; i <= e.ChannelCount(); ++i)
    {
        const auto x = static_cast<std::size_t>(e.FlowIndex(i));
        if (x < 1 || x > static_cast<std::size_t>(zones_.count))
            continue; // an inflow's channel: its water is not the basin's
        // ChannelStorage holds the sub-intervals' values (mm per step over the catchment of the
        // flow index): divided by s, mm; over the catchment's area (as in RoutedValue), m3.
        double area = abfrel_[0][0] * abfrel_[0][x];
        if (routingTargets_[2][x] > 0)
            area /= abfrel_[1][x];
        m3 += e.ChannelStorage(i) / std::max(1, subIntervals_) * area * 1000.0;
    }
    // The irrigation water the element's outlet still owes (mm over the outlet's catchment).
    const int code = e.TgCode();
    const int g = code >= 0 && code <= zones_.maxCode ? zones_.rank[code] : 0;
    if (e.IrrigationDebt() > 0 && g >= 1 && g <= zones_.count)
    {
        double area = abfrel_[0][0] * abfrel_[0][g];
        if (routingTargets_[2][g] > 0)
            area /= abfrel_[1][g];
        m3 -= e.IrrigationDebt() * area * 1000.0;
    }
    // And the irrigation water its reservoirs still owe.
    return m3 - e.ReservoirIrrigationOwedM3();
}

void abflussmodellklasse::StoreChannelStatistic(const ModelDate& date)
{
    // A statistic whose code asks for no lines takes no sums (ResetSums and StoreStep do
    // nothing): the channels' water is then not summed at all.
    if (!channelStatistic_ || !channelStatisticOn_)
        return;
    channelStatistic_->ResetSums();
    // Every sub-basin weighs with its area share, one without channels too (with 0 mm): the
    // basin column is then the area-weighted mean of the sub-basins, the channels' water over
    // the basin's area.
    for (int i = 1; i <= zones_.count; ++i)
    {
        ZoneRecord& r = channelZones_[static_cast<std::size_t>(i)];
        r.weightSum += r.areaShare;
        r.secondWeightSum += r.areaShare;
    }
    const double totalKm2 = zones_.records[0].areaShare;
    for (std::size_t e = 1; e < elements_.size(); ++e)
    {
        const int code = elements_[e]->TgCode();
        const int i = code >= 0 && code <= zones_.maxCode ? zones_.rank[code] : 0;
        if (i < 1 || i > zones_.count)
            continue;
        ZoneRecord& r = channelZones_[static_cast<std::size_t>(i)];
        const double km2 = totalKm2 * r.areaShare;
        // mm over the sub-basin, weighted by its share.
        if (km2 > 0)
            r.valueSum += r.areaShare * ChannelWaterM3(*elements_[e]) / (km2 * 1000.0);
    }
    // The routing runs on the first process alone: nothing to sum over the processes.
    channelStatistic_->StoreStep(date.year, date.month, date.day, date.hour, date.minute, 0);
}

void abflussmodellklasse::SetRiverExchangeRecords(RiverExchangeRecord* records)
{
    if (IsActive() <= 0)
        return;
    riverRecords_ = records;
    for (std::size_t e = 1; e < elements_.size(); ++e)
        elements_[e]->SetRiverExchangeRecords(records, static_cast<int>(e));
}
