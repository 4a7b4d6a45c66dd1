// The soil model's step end: the runoff of every sub-basin (direct runoff and interflow through
// their flow-travel-time zones and linear storages, the mean baseflow, their sum in Qg), the
// river exchange records across processes, and the order of the step end's parts.

#include "config/tracer.h"
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/log/textutil.h"
#include "core/process/transport.h"
#include "soil/column/unsatzon_runoff_physics.h"
#include "soil/frame/unsatzon.h"

#include <algorithm>

void unsatzonmodellklasse::StepEnd(const ModelDate& date)
{
    if (IsActive() <= 0)
        return;
    ReduceRiverExchangeRecords();
    ReduceRunoffRecords();
    if (processNumber_ == 0)
        ComputeSubBasinRunoff();
    BookGlacierResizing();
    StoreStepStatistics(date);
    // The step's grids and stacks go to the periodic output here, before the tracers, whose
    // concentration grids follow.
    SetCurrentDate(date);
    BookAquiferRates();
    BookStepWater();
    WriteStepGrids(date);
    TracerStepEnd(date);
    if (processNumber_ == 0)
        BookRunoffTracers();
}

// Zones 0 and 1 of every zone array and the baseflow records of the step, summed over the
// processes into the first process in one reduction. The other zones stay local until they
// reach zone 1.
void unsatzonmodellklasse::ReduceRunoffRecords()
{
    // The tracer the zones 2.. of every sub-basin hold (both zone arrays), this process's part:
    // per sub-basin its two exact parts.
    const std::size_t n = static_cast<std::size_t>(soilZoneCount_);
    for (int t = 1; t <= tracerCount_; ++t)
    {
        SoilTracer& tr = soilTracers_[static_cast<std::size_t>(t)];
        tr.zonesPending.assign(2 * (n + 1), 0.0);
        for (std::size_t i = 1; i <= n; ++i)
            for (auto* zones : {&zoneQD_, &zoneQI_})
            {
                const std::vector<FlowTimeZoneRecord>& rec =
                    (*zones)[static_cast<std::size_t>(t)][i];
                for (std::size_t z = 2; z < rec.size(); ++z)
                {
                    tr.zonesPending[2 * i] += rec[z].sx;
                    tr.zonesPending[2 * i + 1] += rec[z].sxFine;
                }
            }
    }
    if (transport::Size() <= 1)
        return;
    std::vector<double> sums;
    sums.reserve(20 * zoneQD_.size() * maxzeit_.size() + 3 * baseflowZones_.size() +
                 static_cast<std::size_t>(tracerCount_) * 2 * (n + 1));
    for (auto* zones : {&zoneQD_, &zoneQI_})
        for (auto& perTracer : *zones)
            for (auto& rec : perTracer)
                for (std::size_t z = 0; z < 2 && z < rec.size(); ++z)
                {
                    sums.push_back(rec[z].n);
                    sums.push_back(rec[z].sx);
                    sums.push_back(rec[z].RelCellSum);
                    sums.push_back(rec[z].sxFine);
                    sums.push_back(rec[z].RelCellSumFine);
                }
    for (const ZoneRecord& b : baseflowZones_)
    {
        sums.push_back(b.weightSum);
        sums.push_back(b.valueSum);
        sums.push_back(b.secondWeightSum);
    }
    for (int t = 1; t <= tracerCount_; ++t)
        for (double v : soilTracers_[static_cast<std::size_t>(t)].zonesPending)
            sums.push_back(v);
    transport::ReduceSum(sums.data(), sums.size(), 0);
    if (processNumber_ != 0)
        return;
    std::size_t k = 0;
    for (auto* zones : {&zoneQD_, &zoneQI_})
        for (auto& perTracer : *zones)
            for (auto& rec : perTracer)
                for (std::size_t z = 0; z < 2 && z < rec.size(); ++z, k += 5)
                {
                    rec[z].n = sums[k];
                    rec[z].sx = sums[k + 1];
                    rec[z].RelCellSum = sums[k + 2];
                    rec[z].sxFine = sums[k + 3];
                    rec[z].RelCellSumFine = sums[k + 4];
                }
    for (ZoneRecord& b : baseflowZones_)
    {
        b.weightSum = sums[k++];
        b.valueSum = sums[k++];
        b.secondWeightSum = sums[k++];
    }
    for (int t = 1; t <= tracerCount_; ++t)
        for (double& v : soilTracers_[static_cast<std::size_t>(t)].zonesPending)
            v = sums[k++];
}

// The tracer that reached the linear storages (zone 1 into QDd and QIi: water x concentration),
// the baseflow's and what the runoff Qg handed on, summed from the run's start. The zones 2..
// hold amounts over the weights of the sub-basin's cells (their water sums F times them per
// step): over those weights they are mm x concentration of the sub-basin.
void unsatzonmodellklasse::BookRunoffTracers()
{
    double** qd = qd_.Data();
    double** qi = qi_.Data();
    double** qbb = qbb_.Data();
    double** qg = qg_.Data();
    const std::size_t n = static_cast<std::size_t>(soilZoneCount_);
    const double F = std::max(1, subSteps_);
    for (int t = 1; t <= tracerCount_; ++t)
    {
        SoilTracer& tr = soilTracers_[static_cast<std::size_t>(t)];
        for (std::vector<double>* v :
             {&tr.zoneArrived, &tr.baseflowTracer, &tr.toRouting, &tr.zonesHeld})
            v->resize(n + 1, 0.0);
        tr.zonesPending.resize(2 * (n + 1), 0.0);
        for (std::size_t i = 1; i <= n; ++i)
        {
            tr.zoneArrived[i] += qd[0][i] * qd[t][i] + qi[0][i] * qi[t][i];
            tr.baseflowTracer[i] += qbb[0][i] * qbb[t][i];
            tr.toRouting[i] += qg[0][i] * qg[t][i];
            const double weights = zoneQD_[0][i][1].RelCellSum / F;
            const double pending = tr.zonesPending[2 * i] + tr.zonesPending[2 * i + 1];
            tr.zonesHeld[i] = weights > 0 ? pending / weights : 0.0;
        }
    }
}

void unsatzonmodellklasse::WriteZoneTracerBudgets()
{
    double** qdd = qdd_.Data();
    double** qii = qii_.Data();
    const bool pass = surfaceRoutingActive_ != 0;
    for (int t = 1; t <= tracerCount_ && processNumber_ == 0; ++t)
    {
        const SoilTracer& tr = soilTracers_[static_cast<std::size_t>(t)];
        std::string name = tr.zoneBudgetFile;
        std::FILE* f =
            MakeAbsolutePath(outputDirectory_, name) ? std::fopen(name.c_str(), "wt") : nullptr;
        if (!f)
        {
            if (log_)
                *log_ << "WARNING: the tracer budget file " << name << " cannot be written"
                      << kEndEntry;
            continue;
        }
        std::fprintf(f,
                     "TG\tto_linear_storages\tin_zones\tin_linear_storages\tbaseflow\t"
                     "to_routing (mm x concentration of tracer %d, %s, over the sub-basin)\n",
                     t, tr.shortName.c_str());
        for (std::size_t i = 1; i <= static_cast<std::size_t>(soilZoneCount_); ++i)
        {
            // A linear storage S = (1 - h) in + h S0 holds h / (1 - h) S after the step (its
            // content changes by in - S), with the concentration of its outflow.
            const auto held = [&](double** out, double k)
            {
                const double h = RecessionShare(timeStep_, k, pass);
                return h < 1 ? h / (1.0 - h) * out[0][i] * out[t][i] : 0.0;
            };
            const auto value = [](const std::vector<double>& v, std::size_t j)
            { return j < v.size() ? v[j] : 0.0; };
            std::fprintf(f, "%.0f\t%.17g\t%.17g\t%.17g\t%.17g\t%.17g\n", soilZoneRecords_[i].code,
                         value(tr.zoneArrived, i), value(tr.zonesHeld, i),
                         held(qdd, subBasins_.kelsqd[i]) + held(qii, subBasins_.kelsqi[i]),
                         value(tr.baseflowTracer, i), value(tr.toRouting, i));
        }
        if (std::fclose(f) != 0 && log_)
            *log_ << "WARNING: the tracer budget file " << name << " cannot be written"
                  << kEndEntry;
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

// The inflow of zone 1 into the storage: its runoff per area, 0 for a zone without area (a
// tracer's concentration from both parts of its exact sums).
double ZoneInflow(const FlowTimeZoneRecord& z)
{
    const double weights = z.RelCellSum + z.RelCellSumFine;
    return weights > 0 ? (z.sx + z.sxFine) / weights : 0.0;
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
    // The reduction alone orders the processes: the first process's sums are final when it
    // returns there, and the others keep their own records.
    transport::ReduceRecordsWith(reinterpret_cast<double*>(riverRecords_.data()),
                                 riverRecords_.size(), kRecordDoubles, &CombineRiverRecords, 0);
}
