// Flow travel-time zones of the surface routing: per sub-basin the cells (or their relative
// area) of each whole-step travel time to the outlet and the share of each zone. The counts are
// exact sums (core/process/exactsum.h), so they do not depend on the threads or processes.

#include "routing/surface/surfrout.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/process/transport.h"

#include <cmath>
#include <cstdio>

namespace
{
// Both writers open it in append mode, so what the log already holds is kept.
constexpr const char* kModelLogFile = "modell_0.log";
}

// Both passes over the grid call this, so the zone that sizes the records and the zone that
// indexes them agree. The upper bound of 2e9 keeps the cast to int within range.
int surfaceroutingclass::TravelTimeZone(double flowTime, double nodata, long* invalidCount)
{
    // Zone 0 would never reach the outlet and a wild value would index past the records: a
    // flow time below one step counts in zone 1, a missing or broken one too.
    if (flowTime == nodata || !std::isfinite(flowTime) || flowTime < 0 || flowTime >= 2e9)
    {
        // The pointer is passed by the first pass only; the counting pass leaves it null, so a bad
        // cell is not reported twice.
        if (invalidCount)
            ++*invalidCount;
        return 1;
    }
    // The cast cuts the fraction off: 3.9 gives zone 3, and 0.4 would give 0 and is raised to 1.
    return std::max(1, static_cast<int>(flowTime));
}

// Finds the longest travel time per sub-basin, sizes the records by it, then fills them. The
// reductions inside are collective, so every process has to call this in the same order.
void surfaceroutingclass::ComputeFlowTravelTimeZones()
{
    if (log_)
        *log_ << "looking for longest flow travel time" << kEndEntry;
    maxzeit_.assign(static_cast<std::size_t>(zoneCount_) + 1, 0.0);
    // Has to run before the records are allocated, since its reduced maxima set their lengths and
    // make them equal on all processes.
    FindLongestTravelTimes();
    const auto tracers = static_cast<std::size_t>(tracerCount_) + 1;
    zoneFZT_QD_.assign(tracers, {});
    zoneFZT_QI_.assign(tracers, {});
    for (std::size_t t = 0; t < tracers; ++t)
    {
        zoneFZT_QD_[t].assign(static_cast<std::size_t>(zoneCount_) + 1, {});
        zoneFZT_QI_[t].assign(static_cast<std::size_t>(zoneCount_) + 1, {});
        for (int j = 1; j <= zoneCount_; ++j)
        {
            // Record k sits at index k and index 0 stays unused, so a longest travel time of 5
            // needs 6 records.
            const auto count = static_cast<std::size_t>(maxzeit_[static_cast<std::size_t>(j)]) + 1;
            zoneFZT_QD_[t][static_cast<std::size_t>(j)].assign(count, TravelTimeRecord{});
            zoneFZT_QI_[t][static_cast<std::size_t>(j)].assign(count, TravelTimeRecord{});
        }
    }
    if (!flowTimes_)
    {
        // Without a flow-time grid FindLongestTravelTimes has set each maximum to 1, so index 1
        // exists and takes the whole share.
        for (std::size_t t = 0; t < tracers; ++t)
            for (int j = 1; j <= zoneCount_; ++j)
            {
                zoneFZT_QD_[t][static_cast<std::size_t>(j)][1].rel = 1;
                zoneFZT_QI_[t][static_cast<std::size_t>(j)][1].rel = 1;
            }
        if (processNumber_ != 0)
            return;
        std::FILE* f = std::fopen(kModelLogFile, "a");
        if (!f)
        {
            if (log_)
                *log_ << "WARNING: log-file " << kModelLogFile << " could not be opened"
                      << kEndEntry;
            return;
        }
        std::fputs("flow time distribution will not be calculated (no flow time grid provided)\n",
                   f);
        std::fclose(f);
        return;
    }
    // The order matters: the shares are taken from the plain counts per zone, which the cumulative
    // sums overwrite afterwards.
    CountTravelTimeZones();
    WriteZoneShares();
    MakeZonesCumulative();
}

// Each process scans only its own rows and the maximum over the processes is taken at the end,
// because a sub-basin may reach across several of them.
void surfaceroutingclass::FindLongestTravelTimes()
{
    if (!flowTimes_)
    {
        for (int j = 1; j <= zoneCount_; ++j)
            maxzeit_[static_cast<std::size_t>(j)] = 1;
    }
    else
    {
        long invalid = 0;
        for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
            for (int c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c)
            {
                if (!ValidOwnCell(r, c))
                    continue;
                const auto j =
                    static_cast<std::size_t>(zoneRank_[static_cast<int>(zoneGrid_[r][c])]);
                const int k = TravelTimeZone(flowTimes_[r][c], domain_.nodata, &invalid);
                maxzeit_[j] = std::max(maxzeit_[j], static_cast<double>(k));
            }
        // The number covers this process's own cells only, as it is not summed over the processes.
        if (invalid > 0 && log_)
            *log_ << "WARNING: " << invalid
                  << " valid cells of \"flow_times\" are nodata, negative or not finite: they "
                     "count in travel-time zone 1"
                  << kEndEntry;
    }
    transport::Barrier();
    // Entry 0 belongs to no sub-basin and is skipped. A sub-basin without a valid cell on any
    // process keeps 0, which WriteZoneShares reports as an error.
    if (zoneCount_ > 0)
        transport::AllReduceMax(maxzeit_.data() + 1, static_cast<std::size_t>(zoneCount_));
    transport::Barrier();
    if (log_)
        *log_ << (transport::IsDistributed() ? "done and reduced to rank 0" : "done") << kEndEntry;
}

// Adds up the cells in one flat array, so that a single reduction covers all sub-basins, and then
// copies the totals into the records of tracer 0.
void surfaceroutingclass::CountTravelTimeZones()
{
    // Exact sums per sub-basin and zone, laid out sub-basin after sub-basin.
    std::vector<std::size_t> offset(static_cast<std::size_t>(zoneCount_) + 2, 0);
    // Each sub-basin takes its maximum plus 1 places. Maxima of 2 and 3 give offsets 0 and 3 and a
    // total of 7, so zone 1 of sub-basin 2 lies at index 4.
    for (int j = 1; j <= zoneCount_; ++j)
        offset[static_cast<std::size_t>(j) + 1] =
            offset[static_cast<std::size_t>(j)] +
            static_cast<std::size_t>(maxzeit_[static_cast<std::size_t>(j)]) + 1;
    std::vector<ExactSum> sums(offset[static_cast<std::size_t>(zoneCount_) + 1]);
    std::string dots;
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
    {
        dots += ".";
        for (int c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c)
        {
            if (!ValidOwnCell(r, c))
                continue;
            const int j = zoneRank_[static_cast<int>(zoneGrid_[r][c])];
            const int k = TravelTimeZone(flowTimes_[r][c], domain_.nodata);
            const double weight = relCellArea_ ? relCellArea_[r][c] : 1.0;
            // k cannot pass the end of the sub-basin's block, because the maximum was taken over
            // the same cells with the same zone function.
            sums[offset[static_cast<std::size_t>(j)] + static_cast<std::size_t>(k)] += weight;
        }
    }
    if (log_)
        *log_ << dots << kEndEntry;
    transport::Barrier();
    // The array has the same length on every process, since the offsets come from the reduced
    // maxima.
    ExactSum::AllReduce(sums.data(), sums.size());
    transport::Barrier();
    for (int j = 1; j <= zoneCount_; ++j)
    {
        const auto jj = static_cast<std::size_t>(j);
        // Index 0 is copied too but stays 0, as no cell gets a zone below 1.
        for (std::size_t k = 0; k < zoneFZT_QD_[0][jj].size(); ++k)
        {
            const double n = sums[offset[jj] + k].Value();
            for (TravelTimeRecord* rec : {&zoneFZT_QD_[0][jj][k], &zoneFZT_QI_[0][jj][k]})
            {
                rec->n = n;
                rec->RelCellSum = n;
            }
        }
    }
}

// Runs on every process because all of them need the shares; f is open on process 0 at most. The
// counts are already reduced, so the error checks come out the same everywhere.
void surfaceroutingclass::WriteZoneShares()
{
    std::FILE* f = nullptr;
    if (processNumber_ == 0)
    {
        f = std::fopen(kModelLogFile, "a");
        if (!f && log_)
            *log_ << "WARNING:warning: error opening log-file " << kModelLogFile << kEndEntry;
        if (f)
            std::fputs("Flow time distribution:\n", f);
    }
    const int flowEntry = FindGrid("flow_times", false);
    const std::string flowName =
        flowEntry > 0 && (*pool_)[flowEntry].fileName ? *(*pool_)[flowEntry].fileName : "";
    for (int j = 1; j <= zoneCount_; ++j)
    {
        const auto jj = static_cast<std::size_t>(j);
        const int code = static_cast<int>(zoneRecords_[j].code);
        const int zones = static_cast<int>(maxzeit_[jj]);
        if (f)
            std::fprintf(f, "TG\t%4d\t(%3d\tZonen):", code, zones);
        double g = 0;
        for (int k = 1; k <= zones; ++k)
            g += zoneFZT_QD_[0][jj][static_cast<std::size_t>(k)].n;
        // Also guards the division by g below.
        if (zones < 1 || g == 0)
        {
            if (f)
                std::fclose(f);
            Fatal(errc::TravelTimeZonesEmpty, "all cells in " + flowName + ", subbasin " +
                                                  std::to_string(code) + " are NODATA!");
        }
        for (int k = 1; k <= zones; ++k)
        {
            const auto kk = static_cast<std::size_t>(k);
            // Counts of 6, 3 and 1 give shares of 0.6, 0.3 and 0.1.
            const double rel = zoneFZT_QD_[0][jj][kk].n / g;
            // The counts exist for tracer 0 only, but the shares depend on the cells alone and are
            // therefore copied to every tracer and both runoff kinds.
            for (std::size_t t = 0; t < zoneFZT_QD_.size(); ++t)
                for (auto* set : {&zoneFZT_QD_, &zoneFZT_QI_})
                {
                    (*set)[t][jj][kk].rel = rel;
                    (*set)[t][jj][kk].zonenwert = k;
                }
            if (f)
                std::fprintf(f, "\t%5.3f", rel);
            if (k == 1 && rel <= 0)
            {
                if (f)
                    std::fclose(f);
                Fatal(errc::TravelTimeFirstZoneEmpty,
                      "in flow-travel-time grid: the first time zone of subbasin " +
                          std::to_string(code) + " has no cells!");
            }
        }
        for (int k = 1; k <= zones; ++k)
            zoneFZT_QD_[0][jj][static_cast<std::size_t>(k)].n = 0;
        if (f)
            std::fputs("\n", f);
    }
    if (f)
        std::fclose(f);
}

void surfaceroutingclass::MakeZonesCumulative()
{
    // Record k holds the cells that need k or more steps to the outlet. The whole sub-basin
    // enters with every sub-step: the counts are multiplied by the sub-step count and held on
    // the first process only, so the step-end sum over the processes counts them once.
    const double factor = processNumber_ == 0 ? subSteps_ : 0.0;
    for (int j = 1; j <= zoneCount_; ++j)
    {
        const auto jj = static_cast<std::size_t>(j);
        const int zones = static_cast<int>(maxzeit_[jj]);
        for (auto* set : {&zoneFZT_QD_, &zoneFZT_QI_})
        {
            // Only tracer 0 carries counts; the other tracers' records keep just their share and
            // zone number.
            std::vector<TravelTimeRecord>& rec = (*set)[0][jj];
            // Runs downwards so that record k + 1 is already cumulative when it is added:
            // RelCellSum values of 6, 3 and 1 become 10, 4 and 1. The last zone has nothing behind
            // it and stays as it is.
            for (int k = zones - 1; k >= 1; --k)
            {
                rec[static_cast<std::size_t>(k)].n += rec[static_cast<std::size_t>(k) + 1].n;
                rec[static_cast<std::size_t>(k)].RelCellSum +=
                    rec[static_cast<std::size_t>(k) + 1].RelCellSum;
            }
            // A separate loop, since scaling during the summation would multiply the higher zones
            // more than once. With 2 sub-steps 10, 4 and 1 become 20, 8 and 2 on process 0 and 0
            // on the others.
            for (int k = 1; k <= zones; ++k)
            {
                rec[static_cast<std::size_t>(k)].n *= factor;
                rec[static_cast<std::size_t>(k)].RelCellSum *= factor;
            }
        }
    }
}
