// routingclass: the routing of one step through the element's channels (translation and
// retention per sub-channel), the flow arrays and channel state it works in, and the river
// exchange records of the soil model.
//
// Notation of the comments: W[t][x] the working discharge, F[t][k][x] the sub-interval
// discharges, B[t][x][p] the translation buffer of flow index x, L the channel flow and O the
// element outflow of the step (tracer t, sub-interval k = 1..s); g the outlet's flow index.

#include "routing/channel/routelem.h"

#include "config/tracer.h"
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "soil/column/river_exchange.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace
{
// Row of the observed window that holds the current step.
constexpr std::size_t kWindowCentre = 10;

// Positions base + 1 .. base + a4 of buffer b take the values of base + 1 + s .. base + a4 + s
// (a copy that may overlap, lower positions first).
void ShiftWindow(double* b, int base, int a4, int s)
{
    if (a4 > 0 && s > 0)
        std::memmove(b + base + 1, b + base + 1 + s, static_cast<std::size_t>(a4) * sizeof(double));
}
} // namespace

int routingclass::FlowIndex(int i) const
{
    const RoutingChannel& c = channels_[static_cast<std::size_t>(i)];
    return c.inflow ? zoneCount_ + c.source : ZoneIndex(c.source);
}

bool routingclass::ObservedValue(int y, double& value) const
{
    if (observedFlag_ == 0 || y > zoneCount_ || !flows_.observedWindow || !flows_.observedColumn)
        return false;
    const int column = flows_.observedColumn[y];
    if (column <= 0)
        return false;
    value = (*flows_.observedWindow)[kWindowCentre][static_cast<std::size_t>(column)];
    return value > domain_.nodata;
}

// --- set-up of the step's arrays -------------------------------------------------------------

void routingclass::AllocateBuffer(int x, int positions, bool observed)
{
    const auto tracers = static_cast<std::size_t>(tracerCount_) + 1;
    std::vector<std::vector<double>>& buffer = buffers_[x];
    buffer.assign(tracers, std::vector<double>(static_cast<std::size_t>(positions) + 1, 0.0));
    double start = 0;
    const bool useObserved = observed && ObservedValue(x, start);
    for (std::size_t t = 0; t < tracers; ++t)
    {
        const double value = (t == 0 && useObserved) ? start : flows_.working[t][x];
        std::fill(buffer[t].begin() + 1, buffer[t].end(), value);
        flows_.translation[t][x] = buffer[t].data();
    }
}

void routingclass::AllocFlowArrays(const RoutingFlowLinks& links)
{
    flows_ = links;
    const int s = subIntervals_;
    for (int i = ol_ + sumtrib_ + 1; i <= ChannelCount(); ++i)
    {
        const RoutingChannel& c = channels_[static_cast<std::size_t>(i)];
        const auto k = static_cast<std::size_t>(i - ol_ - sumtrib_);
        const int x = FlowIndex(i);
        flows_.working[0][x] = M3sToMm(inflowValues_[0][k], c.params.area, dtMinutes_);
        // The start record's tracers enter with its discharge.
        for (int t = 1; t <= tracerCount_; ++t)
            flows_.working[t][x] = inflowValues_[static_cast<std::size_t>(t)][k];
    }
    try
    {
        for (int i = 1; i <= ChannelCount(); ++i)
        {
            const RoutingChannel& c = channels_[static_cast<std::size_t>(i)];
            const int positions = s + c.table.storageElements;
            if (c.inflow)
            {
                AllocateBuffer(FlowIndex(i), positions, false);
                continue;
            }
            for (std::size_t m = 1; m < c.members.size(); ++m)
                AllocateBuffer(ZoneIndex(c.members[m]), positions, true);
            AllocateBuffer(FlowIndex(i), positions, true);
        }
    }
    catch (const std::bad_alloc&)
    {
        Fatal(errc::Memory, "error allocating memory for flow-arrays");
    }
}

void routingclass::InitChannelStorage()
{
    const int s = subIntervals_;
    for (int i = 1; i <= ChannelCount(); ++i)
    {
        RoutingChannel& c = channels_[static_cast<std::size_t>(i)];
        const double water = flows_.working[0][FlowIndex(i)];
        const int row = WQTableIndex(i, water);
        const int firstDelay = c.table.rows[1].delay;
        const int delay = c.table.rows[static_cast<std::size_t>(row)].delay;
        for (int k = 1; k <= c.table.subChannels; ++k)
        {
            std::vector<double>& out = c.outflow[static_cast<std::size_t>(k)];
            std::fill(out.begin() + 1, out.begin() + 1 + s, water);
            c.qvzuq[static_cast<std::size_t>(k)] = 0;
            c.lastFilled[static_cast<std::size_t>(k)] = s + (s + firstDelay) * (k - 1) + delay;
            // The retention storages start with the water's current concentrations.
            for (int t = 1; t <= tracerCount_; ++t)
            {
                std::vector<double>& conc =
                    c.retentionConc[static_cast<std::size_t>(t)][static_cast<std::size_t>(k)];
                std::fill(conc.begin() + 1, conc.begin() + 1 + s, flows_.working[t][FlowIndex(i)]);
            }
        }
    }
}

double routingclass::LongestTravelTime() const
{
    double longest = 0;
    for (int i = 1; i <= ChannelCount(); ++i)
    {
        const ChannelTable& t = channels_[static_cast<std::size_t>(i)].table;
        longest = std::max(longest, std::trunc(t.rows[1].t));
    }
    return longest;
}

double routingclass::ChannelStorage(int i) const
{
    const RoutingChannel& c = channels_[static_cast<std::size_t>(i)];
    const int x = FlowIndex(i);
    const int s = subIntervals_;
    const int a4 = s + c.table.rows[1].delay;
    const double* b = flows_.translation ? flows_.translation[0][x] : nullptr;
    double water = 0;
    for (int j = 1; j <= c.table.subChannels; ++j)
    {
        // The window's first s positions left with the last step; up to the last filled one
        // the water waits.
        for (int p = a4 * (j - 1) + s + 1; b && p <= c.lastFilled[static_cast<std::size_t>(j)]; ++p)
            water += b[p];
        for (int q = 1; q <= s; ++q)
            water += RetentionStorage(
                c.outflow[static_cast<std::size_t>(j)][static_cast<size_t>(q)],
                c.qvzuq[static_cast<std::size_t>(j)], c.recessionMain, c.recessionFlood);
    }
    return water;
}

double routingclass::ChannelTracerStorage(int i, int t) const
{
    const RoutingChannel& c = channels_[static_cast<std::size_t>(i)];
    const int x = FlowIndex(i);
    const int s = subIntervals_;
    const int a4 = s + c.table.rows[1].delay;
    const double* b = flows_.translation ? flows_.translation[0][x] : nullptr;
    const double* conc = flows_.translation ? flows_.translation[t][x] : nullptr;
    double tracer = 0;
    for (int j = 1; j <= c.table.subChannels; ++j)
    {
        const auto js = static_cast<std::size_t>(j);
        for (int p = a4 * (j - 1) + s + 1; b && p <= c.lastFilled[js]; ++p)
            tracer += b[p] * conc[p];
        for (int q = 1; q <= s; ++q)
            tracer += RetentionStorage(c.outflow[js][static_cast<std::size_t>(q)], c.qvzuq[js],
                                       c.recessionMain, c.recessionFlood) *
                      c.retentionConc[static_cast<std::size_t>(t)][js][static_cast<std::size_t>(q)];
    }
    return tracer;
}

double routingclass::StepM3(double mm) const
{
    return MmPerStepToM3s(mm, area_ / areaFactor_, dtMinutes_) * dtMinutes_ * 60.0;
}

double routingclass::SubIntervalWater(const std::vector<std::vector<double>>& flow) const
{
    double sum = 0;
    for (int k = 1; k <= subIntervals_; ++k)
        sum += flow[0][static_cast<std::size_t>(k)];
    return sum / std::max(1, subIntervals_);
}

double routingclass::SubIntervalTracer(const std::vector<std::vector<double>>& flow, int t) const
{
    double sum = 0;
    for (int k = 1; k <= subIntervals_; ++k)
        sum += flow[0][static_cast<std::size_t>(k)] *
               flow[static_cast<std::size_t>(t)][static_cast<std::size_t>(k)];
    return sum / std::max(1, subIntervals_);
}

double routingclass::ChannelTracerM3(int t) const
{
    double m3 = 0;
    for (int i = 1; i <= ChannelCount(); ++i)
        m3 += StepM3(ChannelTracerStorage(i, t) / std::max(1, subIntervals_) *
                     ChannelFactor(i, FlowIndex(i), channelWeights_[static_cast<std::size_t>(i)]));
    return m3;
}

double routingclass::ChannelWaterM3() const
{
    double m3 = 0;
    for (int i = 1; i <= ChannelCount(); ++i)
        m3 += StepM3(ChannelStorage(i) / std::max(1, subIntervals_) *
                     ChannelFactor(i, FlowIndex(i), channelWeights_[static_cast<std::size_t>(i)]));
    return m3;
}

double routingclass::ReservoirWaterM3() const
{
    double m3 = 0;
    for (int r = 1; r <= sp_; ++r)
        m3 += reservoirs_[static_cast<std::size_t>(r)].Volume();
    return m3;
}

double routingclass::ReservoirTracerM3(int t) const
{
    double m3 = 0;
    for (int r = 1; r <= sp_; ++r)
    {
        const SP_class& reservoir = reservoirs_[static_cast<std::size_t>(r)];
        m3 += reservoir.Volume() * reservoir.Concentration(t);
    }
    return m3;
}

bool routingclass::PassesStraightOn(const RoutingChannel& c) const
{
    if (!connectionFlags_ || c.inflow)
        return false;
    // Keyed by the sub-basin code of the outlet whose reservoir has the connection.
    const auto flag = connectionFlags_->find(c.source);
    return flag != connectionFlags_->end() && flag->second != 0;
}

// --- the step ----------------------------------------------------------------------------------

void routingclass::PrefetchChannels() const
{
    if (!flows_.translation)
        return;
    constexpr int kLine = 64 / sizeof(double); // doubles per cache line
    const int s = subIntervals_;
    for (int i = 1; i <= ChannelCount(); ++i)
    {
        const RoutingChannel& c = channels_[static_cast<std::size_t>(i)];
        __builtin_prefetch(c.table.rows.data() + 1);
        const int x = FlowIndex(i);
        const int positions = s + c.table.storageElements;
        for (int t = 0; t <= tracerCount_; ++t)
        {
            const double* b = flows_.translation[t][x];
            for (int p = 0; b && p <= positions; p += kLine)
                __builtin_prefetch(b + p, 1);
        }
        for (int j = 1; j <= c.table.subChannels; ++j)
        {
            const auto js = static_cast<std::size_t>(j);
            __builtin_prefetch(c.outflow[js].data(), 1);
            for (int t = 1; t <= tracerCount_; ++t)
                __builtin_prefetch(c.retentionConc[static_cast<std::size_t>(t)][js].data(), 1);
        }
    }
}

void routingclass::RouteElement(const ModelDate& date)
{
    const bool dated = date.month >= 1;
    if (irrigationDemand_ && dated && ol_ + sumtrib_ > 0)
        IrrigateAtSources();
    AddOwnRunoff();
    tracerSums_[0].ownRunoff += StepM3(SubIntervalWater(outflow_));
    for (int t = 1; t <= tracerCount_; ++t)
        tracerSums_[static_cast<std::size_t>(t)].ownRunoff +=
            StepM3(SubIntervalTracer(outflow_, t));
    for (int i = 1; i <= ChannelCount(); ++i)
        RouteChannel(i, dated);
    FinishOutflow();
    if (irrigationDemand_ && dated)
        IrrigateAtOutlet();
    // Abstractions and reservoirs at the outlet (routelem_abstraction.cpp,
    // routelem_reservoir.cpp).
    if (al_ > 0 || sp_ > 0)
    {
        const double R = ReservoirIrrigation(date);
        const double T = al_ > 0 ? RouteAbstractions(date, R) : 0.0;
        if (sp_ > 0)
            RouteReservoirs(date, R, T);
    }
    // What leaves the element, as the channel downstream takes it: sub-interval by sub-interval.
    const int g = ZoneIndex(tgCode_);
    double water = 0;
    for (int k = 1; k <= subIntervals_; ++k)
        water += flows_.subInterval[0][k][g];
    tracerSums_[0].outflow += StepM3(water / std::max(1, subIntervals_));
    for (int t = 1; t <= tracerCount_; ++t)
    {
        double sum = 0;
        for (int k = 1; k <= subIntervals_; ++k)
            sum += flows_.subInterval[0][k][g] * flows_.subInterval[t][k][g];
        tracerSums_[static_cast<std::size_t>(t)].outflow +=
            StepM3(sum / std::max(1, subIntervals_));
    }
}

void routingclass::IrrigateAtSources()
{
    double*** F = flows_.subInterval;
    for (int i = 1; i <= ol_ + sumtrib_; ++i)
    {
        const RoutingChannel& c = channels_[static_cast<std::size_t>(i)];
        const std::size_t count = c.members.empty() ? 0 : static_cast<std::size_t>(c.members[0]);
        for (std::size_t m = 1; m <= count + 1; ++m)
        {
            const int x = ZoneIndex(m <= count ? c.members[m] : c.source);
            // An outlet upstream has given its offer already (0 when it owes more than it
            // carries): its demand is not taken a second time.
            if (irrigationHandled_[x])
                continue;
            irrigationHandled_[x] = 1;
            for (int t = 0; t <= tracerCount_; ++t)
                maxIrrigation_[t][x] = F[t][1][x];
            // The demand record's second value: what the rivers must give, mm over x.
            const double demand = irrigationDemand_[5 * x + 1];
            for (int k = 1; k <= subIntervals_; ++k)
                F[0][k][x] -= demand;
        }
    }
}

void routingclass::AddOwnRunoff()
{
    double*** F = flows_.subInterval;
    const int g = ZoneIndex(tgCode_);
    for (int k = 1; k <= subIntervals_; ++k)
    {
        outflow_[0][static_cast<std::size_t>(k)] = F[0][k][g] * shares_[0];
        for (int t = 1; t <= tracerCount_; ++t)
            outflow_[static_cast<std::size_t>(t)][static_cast<std::size_t>(k)] = F[t][k][g];
    }
}

void routingclass::TakeSoilWithdrawal(int i)
{
    const RoutingChannel& c = channels_[static_cast<std::size_t>(i)];
    const std::size_t count = c.members.empty() ? 0 : static_cast<std::size_t>(c.members[0]);
    for (std::size_t m = 1; m <= count + 1; ++m)
    {
        const int y = ZoneIndex(m <= count ? c.members[m] : c.source);
        RiverExchangeRecord& r = records_[y];
        // The soil booked m3/s; the record keeps the value in mm per step.
        r.taken = M3sToMm(r.taken, r.area, dtMinutes_);
        for (int k = 1; k <= subIntervals_; ++k)
            flows_.subInterval[0][k][y] -= r.taken;
    }
}

double routingclass::MixCombinedChannel(int i, int x)
{
    const RoutingChannel& c = channels_[static_cast<std::size_t>(i)];
    double*** F = flows_.subInterval;
    const auto count = static_cast<std::size_t>(c.members[0]);
    std::vector<double>& mixed = scratch_[0];
    double weightSum = 0;
    for (int k = 1; k <= subIntervals_; ++k)
    {
        weightSum = 0;
        double waterSum = 0;
        std::fill(mixed.begin(), mixed.end(), 0.0);
        for (std::size_t m = 1; m <= count + 1; ++m)
        {
            const int y = m <= count ? ZoneIndex(c.members[m]) : x;
            const double w = abfrel_[0][y] / abfrel_[1][y];
            double v = 0;
            if (!ObservedValue(y, v))
                v = F[0][k][y];
            weightSum += w;
            waterSum += w * v;
            for (int t = 1; t <= tracerCount_; ++t)
                mixed[static_cast<std::size_t>(t)] += w * v * F[t][k][y];
        }
        F[0][k][x] = weightSum != 0 ? waterSum / weightSum : 0.0;
        for (int t = 1; t <= tracerCount_; ++t)
            F[t][k][x] = waterSum != 0 ? mixed[static_cast<std::size_t>(t)] / waterSum : 0.0;
    }
    return weightSum;
}

void routingclass::RouteChannel(int i, bool dated)
{
    RoutingChannel& c = channels_[static_cast<std::size_t>(i)];
    const int x = FlowIndex(i);
    const int s = subIntervals_;
    double*** F = flows_.subInterval;
    if (!c.inflow && dated && records_)
        TakeSoilWithdrawal(i);
    if (c.inflow && inflows_[static_cast<std::size_t>(i - ol_ - sumtrib_)].mode == 3)
    {
        // An internal abstraction delivered m3/s.
        for (int k = 1; k <= s; ++k)
            F[0][k][x] = M3sToMm(F[0][k][x], c.params.area, dtMinutes_);
        for (int t = 0; t <= tracerCount_; ++t)
            flows_.working[t][x] = F[t][1][x];
    }
    const double weightSum = (i > ol_ && i <= ol_ + sumtrib_) ? MixCombinedChannel(i, x) : 0.0;
    channelWeights_[static_cast<std::size_t>(i)] = weightSum;

    // Channel input; an observed value replaces the simulated water of a tributary channel (its
    // tracers stay the simulated ones).
    double observed = 0;
    const bool useObserved = i <= ol_ && ObservedValue(x, observed);
    for (int t = 0; t <= tracerCount_; ++t)
        for (int k = 1; k <= s; ++k)
            channelFlow_[static_cast<std::size_t>(t)][static_cast<std::size_t>(k)] =
                (t == 0 && useObserved) ? observed : F[t][k][x];
    for (int k = 1; k <= s; ++k)
        c.waterIn += channelFlow_[0][static_cast<std::size_t>(k)];
    {
        const double factor = ChannelFactor(i, x, weightSum);
        tracerSums_[0].channelIn += StepM3(SubIntervalWater(channelFlow_) * factor);
        for (int t = 1; t <= tracerCount_; ++t)
            tracerSums_[static_cast<std::size_t>(t)].channelIn +=
                StepM3(SubIntervalTracer(channelFlow_, t) * factor);
    }

    if (PassesStraightOn(c))
    {
        // The source's last reservoir passes its water straight on.
        for (int t = 0; t <= tracerCount_; ++t)
            for (int k = 1; k <= s; ++k)
                flows_.translation[t][x][k] = F[t][k][x];
    }
    else
    {
        for (int j = c.table.subChannels; j >= 1; --j)
            RouteSubChannel(i, x, j);
    }
    for (int k = 1; k <= s; ++k)
        c.waterOut += channelFlow_[0][static_cast<std::size_t>(k)];
    AddChannelToOutflow(i, x, weightSum);
}

void routingclass::PlaceInTranslationBuffer(int x, int P, int Z)
{
    const int s = subIntervals_;
    const std::vector<std::vector<double>>& L = channelFlow_;
    double* water = flows_.translation[0][x];
    double entering = 0;
    for (int q = 1; q <= s; ++q)
        entering += L[0][static_cast<std::size_t>(q)];
    // A growing delay leaves the positions Z + 1 .. P - 1 empty: they get the smaller of the
    // first new and the last old value, and the gap and the s new values are scaled together
    // so that they hold the water that entered, no more.
    double scale = 1.0;
    if (P > Z + 1)
    {
        const bool fromInput = L[0][1] <= water[Z];
        const double value = fromInput ? L[0][1] : water[Z];
        const double filled = entering + (P - 1 - Z) * value;
        // Negative flows (withdrawals beyond the flow) are not spread into the gap: it stays
        // without water and the step's values are placed as they came.
        const bool spread = value >= 0 && entering >= 0 && filled > 0;
        if (spread)
            scale = entering / filled;
        for (int t = tracerCount_; t >= 0; --t)
        {
            const auto ts = static_cast<std::size_t>(t);
            // The gap holds a share of the entering water: it carries the entering water's
            // concentration (weighted by its sub-intervals' water), so that the tracer placed is
            // the tracer that entered.
            double v = spread ? value * scale : 0.0;
            if (t > 0)
            {
                double tracer = 0;
                for (int q = 1; q <= s; ++q)
                    tracer +=
                        L[0][static_cast<std::size_t>(q)] * L[ts][static_cast<std::size_t>(q)];
                v = entering > 0 ? tracer / entering : L[ts][1];
            }
            for (int p = Z + 1; p <= P - 1; ++p)
                flows_.translation[t][x][p] = v;
        }
    }
    // A shrinking delay places new water on positions that still hold water (up to Z): it is
    // added there, the tracer concentrations mixed by volume.
    for (int q = 1; q <= s; ++q)
    {
        const auto qs = static_cast<std::size_t>(q);
        const int p = P + q - 1;
        const double added = scale * L[0][qs];
        if (p <= Z)
        {
            for (int t = 1; t <= tracerCount_; ++t)
                flows_.translation[t][x][p] =
                    WeightedMean(flows_.translation[t][x][p], L[static_cast<std::size_t>(t)][qs],
                                 water[p], added);
            water[p] += added;
        }
        else
        {
            for (int t = 1; t <= tracerCount_; ++t)
                flows_.translation[t][x][p] = L[static_cast<std::size_t>(t)][qs];
            water[p] = added;
        }
    }
}

void routingclass::RouteSubChannel(int i, int x, int j)
{
    RoutingChannel& c = channels_[static_cast<std::size_t>(i)];
    const int s = subIntervals_;
    const int a4 = s + c.table.rows[1].delay;
    const int base = a4 * (j - 1);
    std::vector<std::vector<double>>& L = channelFlow_;
    const int row = WQTableIndex(i, MaxSubIntervalValue(L[0].data()));
    const int V = c.table.rows[static_cast<std::size_t>(row)].delay;

    // P: the first position written this step; Z: the last position holding water waiting in
    // the sub-channel (positions base + s + 1 .. Z; base + 1 .. base + s left with the last step).
    const int P = V + s + 1 + base;
    const int Z = c.lastFilled[static_cast<std::size_t>(j)];
    PlaceInTranslationBuffer(x, P, Z);
    // The window moves on by s positions (positions base + 1 .. base + a4 take the values s
    // further on): the water first, then every tracer.
    double* water = flows_.translation[0][x];
    ShiftWindow(water, base, a4, s);
    // The highest position holding water after the shift: a placement that lies wholly inside
    // earlier water leaves that water where it is. The tracers' decay counts the positions up to
    // it in the window (those beyond keep stale values).
    const int last = std::max(Z, P + s - 1) - s;
    ShiftTracerWindows(i, x, base, a4, std::min(base + a4, last));
    c.lastFilled[static_cast<std::size_t>(j)] = last;
    RetainSubChannel(i, x, j, base);
}

void routingclass::ShiftTracerWindows(int i, int x, int base, int a4, int filled)
{
    const int s = subIntervals_;
    const double* water = flows_.translation[0][x];
    for (int t = 1; t <= tracerCount_; ++t)
    {
        double* b = flows_.translation[t][x];
        const double f = decayPerStep_[static_cast<std::size_t>(t)];
        if (f == 1.0)
        {
            ShiftWindow(b, base, a4, s); // a tracer that does not decay
            continue;
        }
        // What decayed: the water moved on (the water shifted first) times the concentration
        // it lost, in the units of ChannelTracerStorage; only the positions holding water.
        // The sum first (one chain of additions in position order), then the window moves
        // on decayed, a loop of its own without that chain.
        const double lostShare = 1 - f;
        double lost = 0;
        for (int p = base + 1; p <= filled; ++p)
            lost += water[p] * b[p + s] * lostShare;
        for (int p = base + 1; p <= base + a4; ++p)
            b[p] = b[p + s] * f;
        if (lost != 0)
            tracerSums_[static_cast<std::size_t>(t)].decayed +=
                StepM3(lost / std::max(1, s) *
                       ChannelFactor(i, x, channelWeights_[static_cast<std::size_t>(i)]));
    }
}

void routingclass::RetainSubChannel(int i, int x, int j, int base)
{
    RoutingChannel& c = channels_[static_cast<std::size_t>(i)];
    const int s = subIntervals_;
    std::vector<std::vector<double>>& L = channelFlow_;
    const double* water = flows_.translation[0][x];
    double largest = water[base + 1];
    for (int q = 2; q <= s; ++q)
        largest = std::max(largest, water[base + q]);
    const double share =
        c.table.rows[static_cast<std::size_t>(WQTableIndex(i, largest))].floodShare;
    const double previousShare = c.qvzuq[static_cast<std::size_t>(j)];
    // The storages' factors of this step, the same for its s sub-intervals.
    const RetentionFactors factors =
        RetentionFactorsOfStep(share, previousShare, c.recessionMain, c.recessionFlood);
    double* out = c.outflow[static_cast<std::size_t>(j)].data();
    const double* leaving = water + base; // entries 1..s leave the window
    // The water leaving the window mixes by volume with the water the storages hold from the
    // last step (RetentionStorage); their outflow and what stays carry the mixed concentration.
    for (int t = 1; t <= tracerCount_; ++t)
    {
        const auto ts = static_cast<std::size_t>(t);
        double* conc = c.retentionConc[ts][static_cast<std::size_t>(j)].data();
        const double* entering = flows_.translation[t][x] + base;
        double* l = L[ts].data();
        for (int q = 1; q <= s; ++q)
        {
            conc[q] =
                WeightedMean(conc[q], entering[q], factors.heldPerOutflow * out[q], leaving[q]);
            l[q] = conc[q];
        }
    }
    // The storages' outflow.
    double* l = L[0].data();
    for (int q = 1; q <= s; ++q)
    {
        out[q] = factors.Outflow(out[q], leaving[q]);
        l[q] = out[q];
    }
    c.qvzuq[static_cast<std::size_t>(j)] = share;
}

double routingclass::ChannelFactor(int i, int x, double weightSum) const
{
    const RoutingChannel& c = channels_[static_cast<std::size_t>(i)];
    const double h = areaFactor_;
    if (c.inflow)
        return c.params.area / area_ * h;
    if (i > ol_)
        return h / abfrel_[0][ZoneIndex(tgCode_)] * weightSum;
    return shares_[static_cast<std::size_t>(i)] / abfrel_[1][x];
}

void routingclass::AddChannelToOutflow(int i, int x, double weightSum)
{
    const double factor = ChannelFactor(i, x, weightSum);
    for (int k = 1; k <= subIntervals_; ++k)
    {
        const auto ks = static_cast<std::size_t>(k);
        const double U = channelFlow_[0][ks] * factor;
        for (int t = 1; t <= tracerCount_; ++t)
        {
            const auto ts = static_cast<std::size_t>(t);
            outflow_[ts][ks] =
                WeightedMean(outflow_[ts][ks], channelFlow_[ts][ks], outflow_[0][ks], U);
        }
        outflow_[0][ks] += U;
    }
}

void routingclass::FinishOutflow()
{
    double*** F = flows_.subInterval;
    const int g = ZoneIndex(tgCode_);
    const int s = subIntervals_;
    double total = 0;
    for (int k = 1; k <= s; ++k)
        total += outflow_[0][static_cast<std::size_t>(k)];
    outflow_[0][0] = total;
    for (int t = 0; t <= tracerCount_; ++t)
    {
        const auto ts = static_cast<std::size_t>(t);
        double mixed = 0;
        for (int k = 1; k <= s; ++k)
        {
            const auto ks = static_cast<std::size_t>(k);
            F[t][k][g] = outflow_[ts][ks];
            if (t > 0 && total > 0)
                mixed += outflow_[0][ks] / total * outflow_[ts][ks];
        }
        if (t > 0)
            outflow_[ts][0] = mixed;
        flows_.working[t][g] = t == 0 ? total / s : outflow_[ts][0];
    }
}

void routingclass::IrrigateAtOutlet()
{
    const int g = ZoneIndex(tgCode_);
    if (irrigationHandled_[g])
        return;
    irrigationHandled_[g] = 1;
    const double h = areaFactor_;
    const double a = abfrel_[0][g];
    const double d = irrigationDemand_[5 * g + 3]; // area share of the demand record
    const double r = irrigationDemand_[5 * g + 1]; // demand, mm over the sub-basin
    double** W = flows_.working;
    // Irrigation already spread this step's demand on the fields (from the water available in
    // the last step). Water the outlet could not give then is owed and not available again.
    const double available =
        irrigationDebt_ > 0 ? std::max(0.0, W[0][g] - irrigationDebt_) : W[0][g];
    maxIrrigation_[0][g] = d > 0 ? a / d * available / h : 0.0;
    for (int t = 1; t <= tracerCount_; ++t)
        maxIrrigation_[t][g] = W[t][g];
    const double taken = (a > 0 ? h * d / a * r : 0.0) + irrigationDebt_;
    // Every sub-interval gives the water taken as far as it carries it; what it lacks stays owed
    // (the flow never falls below 0, and no water is irrigated that the river did not give).
    // The water given takes the sub-interval's tracer with it, booked as taken at the outlet.
    const int s = subIntervals_;
    double given = 0;
    for (int k = 1; k <= s; ++k)
        given += std::min(std::max(0.0, taken), std::max(0.0, flows_.subInterval[0][k][g]));
    tracerSums_[0].taken += StepM3(given / std::max(1, s));
    for (int t = 1; t <= tracerCount_; ++t)
    {
        double tracer = 0;
        for (int k = 1; k <= s; ++k)
            tracer += std::min(std::max(0.0, taken), std::max(0.0, flows_.subInterval[0][k][g])) *
                      flows_.subInterval[t][k][g];
        tracerSums_[static_cast<std::size_t>(t)].taken += StepM3(tracer / std::max(1, s));
    }
    double lacking = 0;
    for (int k = 1; k <= s; ++k)
    {
        double& f = flows_.subInterval[0][k][g];
        lacking += std::max(0.0, taken - f);
        f = std::max(0.0, f - taken);
    }
    irrigationDebt_ = lacking / std::max(1, s);
    if (lacking > 0)
    {
        double sum = 0;
        for (int k = 1; k <= s; ++k)
            sum += flows_.subInterval[0][k][g];
        W[0][g] = sum / std::max(1, s);
    }
    else
        W[0][g] = std::max(0.0, W[0][g] - taken);
}

// --- river exchange records ----------------------------------------------------------------

void routingclass::RefreshRecord(int i, int y)
{
    const RoutingChannel& c = channels_[static_cast<std::size_t>(i)];
    RiverExchangeRecord& r = records_[y];
    double** W = flows_.working;
    for (int t = 0; t <= std::min(tracerCount_, 9); ++t)
        r.flow[t] = W[t][y];
    r.taken = 0;
    r.takenHere = 0;
    r.discharge = MmToM3s(W[0][y], c.params.area, dtMinutes_);
    r.velocity = c.table.rows[static_cast<std::size_t>(WQTableIndex(i, W[0][y]))].v;
}

void routingclass::SetRiverExchangeRecords(RiverExchangeRecord* records, int element)
{
    records_ = records;
    elementNumber_ = element;
    if (!records_)
        return;
    for (int i = 1; i <= ol_ + sumtrib_; ++i)
    {
        const RoutingChannel& c = channels_[static_cast<std::size_t>(i)];
        const std::size_t count = c.members.empty() ? 0 : static_cast<std::size_t>(c.members[0]);
        for (std::size_t m = 1; m <= count + 1; ++m)
        {
            const int y = ZoneIndex(m <= count ? c.members[m] : c.source);
            records_[y].channel = i;
            records_[y].element = element;
            records_[y].area = c.params.area;
            RefreshRecord(i, y);
        }
    }
}

void routingclass::UpdateExchangeRecords()
{
    if (!records_)
        return;
    for (int i = 1; i <= ol_ + sumtrib_; ++i)
    {
        const RoutingChannel& c = channels_[static_cast<std::size_t>(i)];
        const std::size_t count = c.members.empty() ? 0 : static_cast<std::size_t>(c.members[0]);
        for (std::size_t m = 1; m <= count + 1; ++m)
            RefreshRecord(i, ZoneIndex(m <= count ? c.members[m] : c.source));
    }
}
