// routingclass: the abstractions at the element's outlet. Their set-up from the description and
// their part of the step: each abstraction (except those drawing from a reservoir, which the
// reservoir's sub-steps evaluate) takes its amount from the water the outlet offers; internal
// abstractions hand it to the internal inflow of the same number.
//
// Notation as in routelem_step.cpp: W[t][x] working discharge, F[t][k][x] sub-interval discharge,
// g the outlet's flow index; discharges in mm per step over the element's catchment A / h.

#include "routing/channel/routelem.h"

void routingclass::CreateAbstractions()
{
    if (al_ <= 0)
        return;
    abstractions_.resize(static_cast<std::size_t>(al_) + 1);
    AbstractionContext context;
    context.log = log_;
    context.tracers = tracers_;
    context.tracerCount = tracerCount_;
    context.tgCode = tgCode_;
    context.area = area_;
    context.areaFactor = areaFactor_;
    context.dtMinutes = dtMinutes_;
    context.inputDirectory = inputDirectory_;
    context.outputDirectory = outputDirectory_;
    for (int l = 1; l <= al_; ++l)
        abstractions_[static_cast<std::size_t>(l)].SetBasics(context);
}

void routingclass::SetAblaufModus(const std::string& text, std::size_t& pos, const ModelDate& start)
{
    if (abstractionsSet_ >= al_)
        return;
    abstractions_[static_cast<std::size_t>(++abstractionsSet_)].ReadAbstractionParams(text, pos,
                                                                                      start);
}

void routingclass::ReadAbstractionRules(std::FILE* controlFile)
{
    for (int l = 1; l <= al_; ++l)
        abstractions_[static_cast<std::size_t>(l)].ReadAbstractionRules(controlFile);
}

int routingclass::FirstSourceIndex() const
{
    return ol_ + sumtrib_ > 0 ? ZoneIndex(channels_[1].source) : 0;
}

void routingclass::FeedInternalInflow(const AL_class& a, double amount, int g)
{
    if (!a.Internal())
        return;
    const int y = zoneCount_ + a.Number();
    for (int k = 1; k <= subIntervals_; ++k)
    {
        flows_.subInterval[0][k][y] = amount;
        for (int t = 1; t <= tracerCount_; ++t)
            flows_.subInterval[t][k][y] = flows_.working[t][g];
    }
    flows_.working[0][y] = amount;
}

double routingclass::RouteAbstractions(const ModelDate& date, double R)
{
    const bool dated = date.month >= 1;
    const int g = ZoneIndex(tgCode_);
    const double A = area_ / areaFactor_;
    const double dt = dtMinutes_;
    double** W = flows_.working;
    double*** F = flows_.subInterval;
    const SP_class* last = sp_ > 0 ? &reservoirs_[static_cast<std::size_t>(sp_)] : nullptr;
    // The water on offer: what the last reservoir holds after irrigation, or the outlet's flow.
    const double K = last ? M3sToMm((last->Volume() - R) / dt / 60.0, A, dt) : W[0][g];
    double T = 0;
    std::vector<double>& E = scratch_[3];
    for (int l = 1; l <= al_; ++l)
    {
        AL_class& a = abstractions_[static_cast<std::size_t>(l)];
        if (a.Mode() == AL_class::kReservoirRule)
            continue;
        const double u = a.ComputeAbstraction(W, T, K, date);
        E[0] = MmToM3s(u, A, dt);
        for (int t = 1; t <= tracerCount_; ++t)
            E[static_cast<std::size_t>(t)] = last ? last->Concentration(t) : W[t][g];
        if (dated)
            a.StoreAbstractionRow(date, E.data());
        if (!last)
        {
            // u from every sub-interval, at its concentration.
            tracerSums_[0].taken += StepM3(u);
            for (int t = 1; t <= tracerCount_; ++t)
            {
                double tracer = 0;
                for (int k = 1; k <= subIntervals_; ++k)
                    tracer += u * F[t][k][g];
                tracerSums_[static_cast<std::size_t>(t)].taken +=
                    StepM3(tracer / std::max(1, subIntervals_));
            }
            W[0][g] -= u;
            for (int k = 1; k <= subIntervals_; ++k)
                F[0][k][g] -= u;
        }
        FeedInternalInflow(a, E[0], g);
    }
    return T;
}
