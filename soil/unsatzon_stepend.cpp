// The soil model's step end: the runoff of every sub-basin (direct runoff and interflow through
// their flow-travel-time zones and linear storages, the mean baseflow, their sum in Qg), the
// river exchange records across processes, and the order of the step end's parts.

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/process/transport.h"
#include "soil/unsatzon.h"
#include "soil/unsatzon_runoff_physics.h"

#include <algorithm>

void unsatzonmodellklasse::StepEnd(const ModelDate& date)
{
    if (IsActive() <= 0)
        return;
    ReduceRiverExchangeRecords();
    ReduceRunoffRecords();
    if (processNumber_ == 0)
        ComputeSubBasinRunoff();
    StoreStepStatistics(date);
    // The step's grids and stacks go to the periodic output here, before the tracers, whose
    // concentration grids follow.
    SetCurrentDate(date);
    WriteStepGrids(date);
    TracerStepEnd(date);
}

// Zones 0 and 1 of every zone array and the baseflow records of the step, summed over the
// processes into the first process in one reduction. The other zones stay local until they
// reach zone 1.
void unsatzonmodellklasse::ReduceRunoffRecords()
{
    if (transport::Size() <= 1)
        return;
    std::vector<double> sums;
    sums.reserve(12 * zoneQD_.size() * maxzeit_.size() + 3 * baseflowZones_.size());
    for (auto* zones : {&zoneQD_, &zoneQI_})
        for (auto& perTracer : *zones)
            for (auto& rec : perTracer)
                for (std::size_t z = 0; z < 2 && z < rec.size(); ++z)
                {
                    sums.push_back(rec[z].n);
                    sums.push_back(rec[z].sx);
                    sums.push_back(rec[z].RelCellSum);
                }
    for (const ZoneRecord& b : baseflowZones_)
    {
        sums.push_back(b.weightSum);
        sums.push_back(b.valueSum);
        sums.push_back(b.secondWeightSum);
    }
    transport::ReduceSum(sums.data(), sums.size(), 0);
    if (processNumber_ != 0)
        return;
    std::size_t k = 0;
    for (auto* zones : {&zoneQD_, &zoneQI_})
        for (auto& perTracer : *zones)
            for (auto& rec : perTracer)
                for (std::size_t z = 0; z < 2 && z < rec.size(); ++z, k += 3)
                {
                    rec[z].n = sums[k];
                    rec[z].sx = sums[k + 1];
                    rec[z].RelCellSum = sums[k + 2];
                }
    for (ZoneRecord& b : baseflowZones_)
    {
        b.weightSum = sums[k++];
        b.valueSum = sums[k++];
        b.secondWeightSum = sums[k++];
    }
}

namespace
{
// A statistic's record of a sub-basin that holds one value for the whole sub-basin.
void SetZoneValue(std::vector<ZoneRecord>& zones, std::size_t i, double value)
{
    if (i >= zones.size())
        return;
    ZoneRecord& z = zones[i];
    z.weightSum = z.secondWeightSum = z.areaShare;
    z.valueSum = z.areaShare * value;
}

// The inflow of zone 1 into the storage: its runoff per area, 0 for a zone without area.
double ZoneInflow(const FlowTimeZoneRecord& z)
{
    return z.RelCellSum > 0 ? z.sx / z.RelCellSum : 0.0;
}
} // namespace

// On the first process: QD, QI through their linear storages into QDd, QIi; QBb; Qg.
void unsatzonmodellklasse::ComputeSubBasinRunoff()
{
    double** qg = qg_.Data();
    double** qd = qd_.Data();
    double** qi = qi_.Data();
    double** qdd = qdd_.Data();
    double** qii = qii_.Data();
    double** qbb = qbb_.Data();
    const int nt = tracerCount_;
    const bool pass = surfaceRoutingActive_ != 0;
    const auto storage = [&](std::vector<std::vector<std::vector<FlowTimeZoneRecord>>>& zones,
                             double** in, double** out, double k, std::size_t i)
    {
        in[0][i] = ZoneInflow(zones[0][i][1]);
        for (int t = 1; t <= nt; ++t)
            in[t][i] = ZoneInflow(zones[static_cast<std::size_t>(t)][i][1]);
        const double h = RecessionShare(timeStep_, k, pass);
        const double s = LinearStorageOutflow(in[0][i], out[0][i], h);
        for (int t = 1; t <= nt; ++t)
            out[t][i] = LinearStorageConcentration(in[t][i], in[0][i], out[t][i], out[0][i], h, s);
        out[0][i] = s;
    };
    for (std::size_t i = 1; i <= static_cast<std::size_t>(soilZoneCount_); ++i)
    {
        storage(zoneQD_, qd, qdd, subBasins_.kelsqd[i], i);
        SetZoneValue(StatisticZones(SoilStat::QD), i, qdd[0][i]);
        const ZoneRecord& b = baseflowZones_[i];
        qbb[0][i] = b.secondWeightSum != 0 ? std::max(0.0, b.valueSum / b.secondWeightSum) : 0.0;
        SetZoneValue(StatisticZones(SoilStat::QB), i, qbb[0][i]);
        storage(zoneQI_, qi, qii, subBasins_.kelsqi[i], i);
        SetZoneValue(StatisticZones(SoilStat::QI), i, qii[0][i]);
        if (!qg || !qg[0])
            Fatal(errc::SoilRunoffArrayMissing,
                  "Qg[" + std::to_string(i) +
                      "] not initialized (may be, tracer module not linked? -> programmers "
                      "error!)");
        double total = qdd[0][i] + qii[0][i] + qbb[0][i];
        if (i < glacierZones_.size() && glacierZones_[i].glacier)
            total += qg[0][i];
        qg[0][i] = total;
        SetZoneValue(StatisticZones(SoilStat::Qg), i, total);
    }
}

// --- river exchange records ------------------------------------------------------------------------

namespace
{
constexpr std::size_t kRecordDoubles = sizeof(RiverExchangeRecord) / sizeof(double);
static_assert(sizeof(RiverExchangeRecord) % sizeof(double) == 0);

void CombineRiverRecords(const double* in, double* inout, std::size_t count)
{
    SumRiverExchangeRecords(reinterpret_cast<const RiverExchangeRecord*>(in),
                            reinterpret_cast<RiverExchangeRecord*>(inout), count);
}
} // namespace

void unsatzonmodellklasse::BroadcastRiverExchangeRecords()
{
    if (riverRecords_.empty() || transport::Size() <= 1)
        return;
    transport::Broadcast(riverRecords_.data(), riverRecords_.size() * sizeof(RiverExchangeRecord),
                         0);
}

void unsatzonmodellklasse::ResetZonalAccumulators()
{
    const double n = std::max(1, subSteps_);
    for (RiverExchangeRecord& r : riverRecords_)
    {
        r.takenHere += r.taken / n;
        r.taken = 0;
    }
}

void unsatzonmodellklasse::ReduceRiverExchangeRecords()
{
    if (riverRecords_.empty())
        return;
    for (RiverExchangeRecord& r : riverRecords_)
    {
        r.taken = r.takenHere;
        r.takenHere = 0;
    }
    if (transport::Size() <= 1)
        return;
    transport::Barrier();
    transport::ReduceRecordsWith(reinterpret_cast<double*>(riverRecords_.data()),
                                 riverRecords_.size(), kRecordDoubles, &CombineRiverRecords, 0);
    transport::Barrier();
}
