// Flow-travel-time zones of the soil model: their set-up from "flow_times" and their advance by
// one zone per time step. The filling of the zones in every sub-step is part of the sub-step
// accumulation (unsatzon_statistics.cpp).

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/process/transport.h"
#include "soil/column/unsatzon_runoff_physics.h"
#include "soil/frame/unsatzon.h"
#include "soil/frame/unsatzon_notes.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

std::vector<FlowTimeZoneRecord>& unsatzonmodellklasse::FlowTimeZones(bool interflow, int t, int i)
{
    auto& zones = interflow ? zoneQI_ : zoneQD_;
    return zones[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)];
}

void unsatzonmodellklasse::ComputeFlowTravelTimeZones()
{
    if (log_)
        *log_ << "looking for longest flow travel time" << kEndEntry;
    const std::size_t n = static_cast<std::size_t>(soilZoneCount_);
    maxzeit_.assign(n + 1, 0.0);
    const Grid ft = inputs_.flowTimes;
    // Travel times in seconds become whole time steps, in place.
    long shortTimes = 0;
    for (int r = domain_.firstRow; ft && r <= domain_.lastRow; ++r)
        for (int c = 1; c <= domain_.ncols; ++c)
        {
            const int b = SubBasinOf(r, c);
            if (b <= 0)
                continue;
            if (!(ft[r][c] > 0))
                ++shortTimes;
            ft[r][c] = FlowTimeZone(ft[r][c], timeStep_);
            maxzeit_[static_cast<std::size_t>(b)] =
                std::max(maxzeit_[static_cast<std::size_t>(b)], ft[r][c]);
        }
    if (shortTimes > 0 && log_)
        *log_ << "WARNING: " << std::to_string(shortTimes)
              << " cells of flow_times hold a flow travel time of 0 s or below (or nodata); "
                 "their runoff enters the first flow-travel-time zone"
              << kEndEntry;
    if (!ft)
        std::fill(maxzeit_.begin() + 1, maxzeit_.end(), 1.0);
    transport::Barrier();
    transport::AllReduceMax(maxzeit_.data(), maxzeit_.size());
    transport::Barrier();
    if (log_)
        *log_ << "done and reduced to rank 0" << kEndEntry;
    // A sub-basin without a cell on any process keeps one empty zone.
    for (std::size_t i = 1; i <= n; ++i)
        maxzeit_[i] = std::max(1.0, maxzeit_[i]);
    // Every zone of a sub-basin holds a record per tracer: a travel time of a million steps (114
    // years of hours) or more is no travel time but a value in another unit or an unnamed
    // nodata value, and its zones would not fit in memory.
    constexpr double kMostZones = 1e6;
    for (std::size_t i = 1; i <= n; ++i)
        if (maxzeit_[i] > kMostZones)
        {
            const int entry = FindGrid("flow_times", false);
            std::ostringstream text;
            text.precision(6);
            text << "the flow-travel-time grid "
                 << (entry > 0 ? (*pool_)[entry].fileName.value_or("flow_times")
                               : std::string("flow_times"))
                 << " gives a cell of sub-basin " << i << " a travel time of at least "
                 << maxzeit_[i] << " steps of " << timeStep_ << " minutes, beyond " << kMostZones
                 << " steps: are its values in seconds, or is a nodata value in it that its "
                    "header does not name?";
            Fatal(errc::FlowTimesNodata, text.str());
        }
    for (auto* zones : {&zoneQD_, &zoneQI_})
    {
        zones->assign(static_cast<std::size_t>(tracerCount_) + 1, {});
        for (auto& perTracer : *zones)
        {
            perTracer.assign(n + 1, {});
            for (std::size_t i = 1; i <= n; ++i)
                perTracer[i].assign(static_cast<std::size_t>(maxzeit_[i]) + 1,
                                    FlowTimeZoneRecord{});
        }
    }
    if (!ft)
    {
        for (auto* zones : {&zoneQD_, &zoneQI_})
            for (auto& perTracer : *zones)
                for (std::size_t i = 1; i <= n; ++i)
                {
                    perTracer[i][1].rel = 1;
                    perTracer[i][1].zonenwert = 1;
                }
        if (processNumber_ == 0)
            AppendNotes(log_, ModelLogName(0),
                        "flow time distribution will not be calculated since no flow time grid "
                        "was provided\n",
                        "WARNING: log file ");
        return;
    }
    ZoneSetUpNotes(true);
}

// Steps 6 to 9 of the set-up with a flow-time grid: the zones' areas, summed over the processes,
// their shares and the notes-file lines.
void unsatzonmodellklasse::ZoneSetUpNotes(bool)
{
    const std::size_t n = static_cast<std::size_t>(soilZoneCount_);
    const Grid ft = inputs_.flowTimes;
    auto& qd = zoneQD_[0];
    auto& qi = zoneQI_[0];
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
    {
        for (int c = 1; c <= domain_.ncols; ++c)
        {
            const int b = SubBasinOf(r, c);
            if (b <= 0)
                continue;
            const std::size_t z = static_cast<std::size_t>(ft[r][c]);
            const double w = OnSumGrid(CellWeight(r, c));
            for (auto* a : {&qd, &qi})
            {
                FlowTimeZoneRecord& rec = (*a)[static_cast<std::size_t>(b)][z];
                rec.n += w;
                rec.RelCellSum += w;
            }
        }
    }
    // n and RelCellSum of every zone 0..maxzeit of every sub-basin, summed over the processes.
    std::vector<double> sums;
    for (std::size_t i = 1; i <= n; ++i)
        for (const FlowTimeZoneRecord& rec : qd[i])
        {
            sums.push_back(rec.n);
            sums.push_back(rec.RelCellSum);
        }
    transport::Barrier();
    transport::AllReduceSum(sums.data(), sums.size());
    transport::Barrier();
    std::size_t k = 0;
    for (std::size_t i = 1; i <= n; ++i)
        for (std::size_t z = 0; z < qd[i].size(); ++z, k += 2)
            for (auto* a : {&qd, &qi})
            {
                (*a)[i][z].n = sums[k];
                (*a)[i][z].RelCellSum = sums[k + 1];
            }
    const bool first = processNumber_ == 0;
    std::string notes = "flow time distribution:\n";
    const int flowTimesEntry = FindGrid("flow_times", false);
    const std::string flowTimesFile = flowTimesEntry > 0
                                          ? (*pool_)[flowTimesEntry].fileName.value_or("flow_times")
                                          : std::string("flow_times");
    for (std::size_t i = 1; i <= n; ++i)
    {
        const int code = static_cast<int>(soilZoneRecords_[i].code);
        const int zones = static_cast<int>(maxzeit_[i]);
        char text[64];
        std::snprintf(text, sizeof text, "TG\t%4d\t(%3d\tZonen):", code, zones);
        notes += text;
        double g = 0;
        for (int z = 1; z <= zones; ++z)
            g += qd[i][static_cast<std::size_t>(z)].n;
        if (g == 0)
            Fatal(errc::FlowTimesNodata, "all cells in " + flowTimesFile + ", subbasin " +
                                             std::to_string(code) + " are NODATA!");
        for (std::size_t t = 0; t < zoneQD_.size(); ++t)
            for (int z = 1; z <= zones; ++z)
                for (auto* a : {&zoneQD_, &zoneQI_})
                {
                    FlowTimeZoneRecord& rec = (*a)[t][i][static_cast<std::size_t>(z)];
                    rec.rel = qd[i][static_cast<std::size_t>(z)].n / g;
                    rec.zonenwert = z;
                }
        for (int z = 1; z <= zones; ++z)
        {
            std::snprintf(text, sizeof text, "\t%5.3f", qd[i][static_cast<std::size_t>(z)].rel);
            notes += text;
        }
        notes += "\n";
        if (!(qd[i][1].rel > 0))
        {
            // Where the sub-basin's travel times begin: a sub-basin drains through its own
            // outlet, whose cells have the shortest times; one without them is most likely a
            // zone not meant (cells of a zone code that the grid should not hold).
            int begins = 1;
            while (begins < zones && !(qd[i][static_cast<std::size_t>(begins)].n > 0))
                ++begins;
            Fatal(errc::FlowTimesFirstZoneEmpty,
                  "in flow-travel-time grid: the first time zone of subbasin " +
                      std::to_string(code) + " has no cells! (" + flowTimesFile +
                      " gives none of its cells a travel time within the first step; its times "
                      "begin in zone " +
                      std::to_string(begins) + " of " + std::to_string(zones) +
                      ": a sub-basin drains through its own outlet, whose cells have the "
                      "shortest times. Is zone " +
                      std::to_string(code) + " of the zone grid meant?)");
        }
    }
    // The areas entered so far are the whole basin's: the first process keeps them, the others
    // start from 0, so that the step-end sums over the processes count them once.
    for (std::size_t i = 1; i <= n; ++i)
        for (std::size_t z = 0; z < qd[i].size(); ++z)
        {
            qd[i][z].n = 0;
            if (!first)
                qd[i][z].RelCellSum = qi[i][z].n = qi[i][z].RelCellSum = 0;
        }
    for (std::size_t i = 1; i <= n; ++i)
        for (std::size_t z = qd[i].size() - 1; z >= 2; --z)
            for (auto* a : {&qd, &qi})
            {
                (*a)[i][z - 1].n += (*a)[i][z].n;
                (*a)[i][z - 1].RelCellSum += (*a)[i][z].RelCellSum;
            }
    if (first)
        AppendNotes(log_, ModelLogName(0), notes, "WARNING: error opening log-file ");
}

void unsatzonmodellklasse::AdvanceFlowTimeZones()
{
    for (auto* zones : {&zoneQD_, &zoneQI_})
        for (auto& perTracer : *zones)
            for (auto& rec : perTracer)
            {
                if (rec.empty())
                    continue;
                const std::size_t k = rec.size() - 1;
                for (std::size_t z = 2; z <= k; ++z)
                {
                    rec[z - 1].n = rec[z].n;
                    rec[z - 1].sx = rec[z].sx;
                    rec[z - 1].RelCellSum = rec[z].RelCellSum;
                    rec[z - 1].sxFine = rec[z].sxFine;
                    rec[z - 1].RelCellSumFine = rec[z].RelCellSumFine;
                }
                rec[k].n = rec[k].sx = rec[k].RelCellSum = 0;
                rec[k].sxFine = rec[k].RelCellSumFine = 0;
            }
}
