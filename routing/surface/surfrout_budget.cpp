// The surface routing's tracer budget. Per tracer and sub-basin, in mm x concentration over the
// sub-basin (the weights of its cells), the file "<tracer>srbudget.<statistics extension>"
// written at the model's end holds:
//   received            what the soil handed over with direct runoff and interflow,
//   returned            what went back to the soil's surface with the water left on the land,
//   on_land             what the water on the land holds at the end,
//   in_zones            what the travel-time zones hold at the end (the zones after the first,
//                       which has reached the linear storages),
//   in_linear_storages  what the two linear storages hold at the end (h / (1 - h) x outflow x
//                       concentration, h the recession factor of the step),
//   decayed             what decayed at the hand-over,
//   baseflow            the soil's baseflow tracer that joined Qg,
//   to_routing          what Qg handed to the channel routing (baseflow included),
//   between_subbasins   what the water on the land brought from cells of other sub-basins
//                       less what it carried to them;
// sums from the run's start. So received + between_subbasins - returned - decayed -
// (to_routing - baseflow) equals the change of on_land + in_zones + in_linear_storages since
// the start.
//
// The cells' sums are exact (core/process/exactsum.h): the file is the same at any count of
// threads and processes.

#include "routing/surface/surfrout.h"

#include "config/tracer.h"
#include "core/log/diaglog.h"
#include "core/log/fileuse.h"
#include "core/log/textutil.h"
#include "routing/surface/surfrout_stepphysics.h"

#include <cstdio>

namespace
{
// The per-cell quantities summed over a sub-basin, per tracer.
enum CellSum
{
    kReceived,
    kReturned,
    kOnLand,
    kInZones,
    kDecayed,
    kCrossed,
    kCellSums
};
} // namespace

void surfaceroutingclass::AllocateTracerRunSums()
{
    const auto n = static_cast<std::size_t>(tracerCount_) + 1;
    for (std::vector<Grid>* v : {&tracerReceived_, &tracerReturned_, &tracerDecayed_})
    {
        v->assign(n, nullptr);
        for (std::size_t t = 1; t < n; ++t)
        {
            Grid g = matrix(heldFirst_, heldLast_, domain_.ncols, domain_.nrows);
            for (int r = heldFirst_; r <= heldLast_; ++r)
                for (int c = 1; c <= domain_.ncols; ++c)
                    g[r][c] = 0.0;
            (*v)[t] = g;
        }
    }
    crossed_.assign(n, nullptr);
    for (Grid& g : crossed_)
    {
        g = matrix(heldFirst_, heldLast_, domain_.ncols, domain_.nrows);
        for (int r = heldFirst_; r <= heldLast_; ++r)
            for (int c = 1; c <= domain_.ncols; ++c)
                g[r][c] = 0.0;
    }
    const std::vector<double> zeros(static_cast<std::size_t>(zoneCount_) + 1, 0.0);
    tracerToRouting_.assign(n, zeros);
    tracerBaseflow_.assign(n, zeros);
}

void surfaceroutingclass::ReleaseTracerRunSums()
{
    for (std::vector<Grid>* v : {&tracerReceived_, &tracerReturned_, &tracerDecayed_, &crossed_})
    {
        for (Grid g : *v)
            if (g)
                FreeMatrix(g, heldFirst_, heldLast_, domain_.ncols);
        v->clear();
    }
    tracerToRouting_.clear();
    tracerBaseflow_.clear();
}

void surfaceroutingclass::WriteTracerBudgets()
{
    if (tracerCount_ <= 0 || tracerReceived_.empty() || !tracerTable_)
        return;
    if (!exactZonesReady_)
        MakeExactZones();
    const std::vector<ExactSum> sums = SumTracerBudgets();
    if (processNumber_ != 0)
        return;
    for (int t = 1; t <= tracerCount_; ++t)
        WriteTracerBudgetFile(static_cast<std::size_t>(t), sums);
}

// Per sub-basin 0..n: its weight, then per tracer the kCellSums sums; exact, and merged over
// every process (collective).
std::vector<ExactSum> surfaceroutingclass::SumTracerBudgets() const
{
    const auto n = static_cast<std::size_t>(zoneCount_) + 1;
    const auto nt = static_cast<std::size_t>(tracerCount_);
    const std::size_t stride = 1 + nt * kCellSums;
    std::vector<ExactSum> sums(stride * n);
    const auto at = [&](std::size_t z, std::size_t t, CellSum k) -> ExactSum&
    { return sums[z * stride + 1 + (t - 1) * kCellSums + static_cast<std::size_t>(k)]; };
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
        for (int c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c)
        {
            if (!ValidOwnCell(r, c))
                continue;
            const auto z = static_cast<std::size_t>(ZoneOf(r, c));
            const double w = Weight(r, c);
            sums[z * stride] += w;
            for (std::size_t t = 1; t <= nt; ++t)
            {
                at(z, t, kReceived) += w * tracerReceived_[t][r][c];
                at(z, t, kReturned) += w * tracerReturned_[t][r][c];
                at(z, t, kOnLand) += w * surfaceStorage_[r][c] * concStorage_[t][r][c];
                at(z, t, kDecayed) += w * tracerDecayed_[t][r][c];
                at(z, t, kCrossed) += w * crossed_[t][r][c];
            }
        }
    // The zones after the first hold this process's cells' bookings (weights x amounts).
    for (std::size_t t = 1; t <= nt; ++t)
        for (std::size_t j = 1; j < n; ++j)
            for (const ExactZones* set : {&exactQD_, &exactQI_})
            {
                const std::vector<ExactZoneRecord>& rec = (*set)[t][j];
                for (std::size_t k = 2; k < rec.size(); ++k)
                    at(j, t, kInZones) += rec[k].sx;
            }
    ExactSum::AllReduce(sums.data(), sums.size());
    return sums;
}

std::string surfaceroutingclass::TracerBudgetFileName(std::size_t t) const
{
    const TracerEntry& entry = tracerTable_[t];
    std::string name = entry.shortName.substr(0, 3) + "srbudget." + entry.statExt;
    return MakeAbsolutePath(outputDirectory_, name) ? name : std::string();
}

void surfaceroutingclass::ClaimTracerBudgetFiles() const
{
    // Written by the first process at the model's end: claimed at set-up, before anything is
    // written, so that a clash with an input or another output ends the run first.
    if (processNumber_ != 0 || !tracerTable_)
        return;
    for (int t = 1; t <= tracerCount_; ++t)
        if (const std::string name = TracerBudgetFileName(static_cast<std::size_t>(t));
            !name.empty())
            fileuse::ClaimOutputOrFail(log_, name,
                                       "the budget file of tracer " + std::to_string(t) + " (" +
                                           tracerTable_[t].shortName + ") of " + Name(),
                                       &tracerTable_[t]);
}

void surfaceroutingclass::WriteTracerBudgetFile(std::size_t t,
                                                const std::vector<ExactSum>& sums) const
{
    const auto n = static_cast<std::size_t>(zoneCount_) + 1;
    const std::size_t stride = 1 + static_cast<std::size_t>(tracerCount_) * kCellSums;
    const auto at = [&](std::size_t z, CellSum k) -> const ExactSum&
    { return sums[z * stride + 1 + (t - 1) * kCellSums + static_cast<std::size_t>(k)]; };
    const TracerEntry& entry = tracerTable_[t];
    const std::string name = TracerBudgetFileName(t);
    std::FILE* f = name.empty() ? nullptr : std::fopen(name.c_str(), "wt");
    if (!f)
    {
        if (log_)
            *log_ << "WARNING: the tracer budget file " << name << " cannot be written"
                  << kEndEntry;
        return;
    }
    std::fprintf(f,
                 "TG\treceived\treturned\ton_land\tin_zones\tin_linear_storages\tdecayed\t"
                 "baseflow\tto_routing\tbetween_subbasins (mm x concentration of tracer %zu, "
                 "%s, over the sub-basin)\n",
                 t, entry.shortName.c_str());
    for (std::size_t j = 1; j < n; ++j)
    {
        const double weights = sums[j * stride].Value();
        const auto share = [&](CellSum k)
        { return weights > 0 ? at(j, k).Value() / weights : 0.0; };
        // A linear storage that gives g = a S0 + (1 - a) in holds a / (1 - a) g.
        const auto held = [&](const std::vector<std::vector<double>>& out, double k)
        {
            const double a = surfrout::RecessionFactor(timeStep_, k);
            return a < 1 ? a / (1 - a) * out[0][j] * out[t][j] : 0.0;
        };
        const double storages =
            held(QDd_, kelsqd_ ? kelsqd_[j] : 0.0) + held(QIi_, kelsqi_ ? kelsqi_[j] : 0.0);
        std::fprintf(f, "%.0f\t%.17g\t%.17g\t%.17g\t%.17g\t%.17g\t%.17g\t%.17g\t%.17g\t%.17g\n",
                     zoneRecords_[j].code, share(kReceived), share(kReturned), share(kOnLand),
                     share(kInZones), storages, share(kDecayed), tracerBaseflow_[t][j],
                     tracerToRouting_[t][j], share(kCrossed));
    }
    if (std::fclose(f) != 0 && log_)
        *log_ << "WARNING: the tracer budget file " << name << " cannot be written" << kEndEntry;
}
