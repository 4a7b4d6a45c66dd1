// routingclass: the reservoirs at the element's outlet. Their set-up from the description, rule
// sections and registration, and their part of the step: the element's outflow runs through the
// reservoirs 1..SP in order, the last one also gives water to irrigation and abstractions.
//
// Notation as in routelem_step.cpp: W[t][x] working discharge, F[t][k][x] sub-interval discharge,
// g the outlet's flow index; discharges in mm per step over the element's catchment A / h.

#include "routing/channel/routelem.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "routing/channel/routdesc.h"
#include "tables/value_ranges.h"

#include <algorithm>
#include <cstdlib>

void routingclass::CreateReservoirs()
{
    if (sp_ <= 0)
        return;
    // One element more than there are reservoirs, since they are counted from 1 and element 0
    // stays unused.
    reservoirs_.resize(static_cast<std::size_t>(sp_) + 1);
    ReservoirContext context;
    context.log = log_;
    context.tracers = tracers_;
    context.tracerCount = tracerCount_;
    context.tgCode = tgCode_;
    context.cellsize = domain_.cellsize;
    context.nodata = domain_.nodata;
    context.dtMinutes = dtMinutes_;
    context.lakeFlag = lakeSwitch_;
    context.readMode = readMode_;
    context.inputDirectory = inputDirectory_;
    context.outputDirectory = outputDirectory_;
    for (int r = 1; r <= sp_; ++r)
    {
        reservoirs_[static_cast<std::size_t>(r)].SetElementData(context);
        if (lakeSwitch_ && lakeGrids_)
            reservoirs_[static_cast<std::size_t>(r)].SetLakeGrids(*lakeGrids_);
    }
}

// Reads one entry per call: the next "SP" at or after pos fills the next free reservoir, and pos
// moves behind what was read, so repeated calls walk through the text. With no entry left or all
// reservoirs set, it returns with pos unchanged.
void routingclass::SetSpeicherParams(const std::string& text, std::size_t& pos)
{
    const std::size_t hit = text.find("SP", pos);
    if (hit == std::string::npos || reservoirsSet_ >= sp_)
        return;
    const char* begin = text.c_str() + hit + 2;
    char* end = nullptr;
    const long code = std::strtol(begin, &end, 10);
    pos = hit + 2 + static_cast<std::size_t>(end - begin);
    // The code is a whole word ("SP 1,5" would be reservoir 1).
    if (end == begin || !DescriptionNumberEnds(end))
    {
        const std::size_t from = text.find_first_not_of(" \t", hit + 2);
        const std::size_t to = text.find_first_of(" \t", from);
        Fail(log_, errc::ControlFileEntry,
             "error in control file, [routing_model], the entry of a reservoir (\"SP\"): the word "
             "\"" +
                 text.substr(from, to == std::string::npos ? to : to - from) +
                 "\" after SP is no reservoir code");
    }
    // Checked while still a long, before the code is narrowed to int.
    CheckValue(log_,
               "[routing_model], the entry of reservoir " + std::to_string(code) + " (\"SP " +
                   std::to_string(code) + "\")",
               ValueRangeOf("[routing_model]", "SP line, word 2"), static_cast<double>(code));
    // Reservoirs are numbered by their order in the text, not by their code. That order is also
    // the order in which RouteReservoirs sends the water through them.
    SP_class& r = reservoirs_[static_cast<std::size_t>(++reservoirsSet_)];
    r.ReadReservoirParams(static_cast<int>(code), text, pos);
    r.InitLake();
    r.WriteReservoirHeader();
    if (readMode_ != 0)
        r.VolumeFromPonding();
    else
        r.CheckStartVolume();
    // Comes after the branch above, so that the lake receives the volume as it stands once the
    // start volume has been derived or checked.
    r.ApplyLakeVolume(r.Volume());
}

void routingclass::ReadReservoirRules(std::FILE* controlFile)
{
    for (int r = 1; r <= sp_; ++r)
        reservoirs_[static_cast<std::size_t>(r)].ReadReservoirRules(controlFile);
}

void routingclass::RegisterReservoirs(ReservoirDirectory* directory)
{
    for (int r = 1; r <= sp_; ++r)
        reservoirs_[static_cast<std::size_t>(r)].RegisterReservoir(directory);
}

void routingclass::RegisterHydraulicConnection(ConnectionFlags* flags)
{
    // Only the last reservoir registers, as its outflow is the one that leaves the element.
    // PassesStraightOn looks such flags up by outlet code to let a channel skip its routing.
    if (sp_ > 0)
        reservoirs_[static_cast<std::size_t>(sp_)].RegisterConnection(flags);
}

void routingclass::CheckConnectionTargets() const
{
    for (int r = 1; r <= sp_; ++r)
        reservoirs_[static_cast<std::size_t>(r)].CheckConnectionTarget();
}

void routingclass::InitReservoirOutflow(const ModelDate& start)
{
    for (int r = 1; r <= sp_; ++r)
        reservoirs_[static_cast<std::size_t>(r)].InitOutflow(start);
}

void routingclass::FlushElementFiles()
{
    // The loops here and in the two methods below also test the vector sizes, so a call is valid
    // while the vectors are still shorter than al_ and sp_ say.
    for (int l = 1; l <= al_ && static_cast<std::size_t>(l) < abstractions_.size(); ++l)
        abstractions_[static_cast<std::size_t>(l)].FlushIfBuffered(1);
    for (int r = 1; r <= sp_ && static_cast<std::size_t>(r) < reservoirs_.size(); ++r)
        reservoirs_[static_cast<std::size_t>(r)].FlushBuffer(1);
}

void routingclass::MarkCompleteRows()
{
    for (int l = 1; l <= al_ && static_cast<std::size_t>(l) < abstractions_.size(); ++l)
        abstractions_[static_cast<std::size_t>(l)].MarkCompleteRows();
    for (int r = 1; r <= sp_ && static_cast<std::size_t>(r) < reservoirs_.size(); ++r)
        reservoirs_[static_cast<std::size_t>(r)].MarkCompleteRows();
}

void routingclass::KeepCompleteRows()
{
    for (int l = 1; l <= al_ && static_cast<std::size_t>(l) < abstractions_.size(); ++l)
        abstractions_[static_cast<std::size_t>(l)].WriteCompleteRows();
    for (int r = 1; r <= sp_ && static_cast<std::size_t>(r) < reservoirs_.size(); ++r)
        reservoirs_[static_cast<std::size_t>(r)].WriteCompleteRows();
}

// Returns the irrigation water the last reservoir must give in this step, in m3; 0 without
// reservoirs, without demand records or in a step without a date. It reads the same array that
// RouteReservoirs refills at its end, so it has to be called first, as RouteElement does.
double routingclass::ReservoirIrrigation(const ModelDate& date) const
{
    if (sp_ <= 0 || !irrigationDemand_ || date.month < 1 || !maxIrrigationFromReservoirs_)
        return 0;
    const int g = zoneRank_[tgCode_];
    // From mm to m3/s, then times the seconds of the step: 1 mm over 10 km2 at 60 min is 2.78
    // m3/s, or 10000 m3.
    return MmPerStepToM3s(maxIrrigationFromReservoirs_[0][g], area_ / areaFactor_, dtMinutes_) *
           dtMinutes_ * 60.0;
}

// W[t][g] is the link between the reservoirs: each pass reads its inflow there and overwrites it
// with its outflow, so the next reservoir takes what the one before released. Flows are converted
// to m3/s for RunStep and back to mm afterwards. total is the water of the other abstractions in
// mm per step, reservoirIrrigation is in m3.
void routingclass::RouteReservoirs(const ModelDate& date, double reservoirIrrigation, double total)
{
    const bool dated = date.month >= 1;
    const int g = ZoneIndex(tgCode_);
    const double A = area_ / areaFactor_;
    const double dt = dtMinutes_;
    double** W = flows_.working;
    double*** F = flows_.subInterval;
    // A scratch row of its own: row 3 is filled further down for the abstraction records.
    std::vector<double>& concentration = scratch_[2];
    for (int r = 1; r <= sp_; ++r)
    {
        SP_class& s = reservoirs_[static_cast<std::size_t>(r)];
        const bool last = r == sp_;
        const double Ir = last ? reservoirIrrigation : 0.0;
        // A volume in m3 per step like Ir, whereas the inflow passed to RunStep is a rate in m3/s.
        const double Ab = last && dated ? dt * 60.0 * MmToM3s(total, A, dt) : 0.0;
        for (int t = 1; t <= tracerCount_; ++t)
            concentration[static_cast<std::size_t>(t)] = W[t][g];
        // The abstractions drawing from a reservoir (mode 8) draw from the last one, which also
        // gives the water of irrigation and of the other abstractions.
        const ReservoirAbstractions from{last ? abstractions_.data() : nullptr, last ? al_ : 0,
                                         flows_.translation};
        s.RunStep(MmToM3s(W[0][g], A, dt), concentration.data(), dt, Ir, Ab, date, from);
        // Starts at 0, so the water itself is booked along with the tracers. The sums add up over
        // all reservoirs of the element.
        for (int t = 0; t <= tracerCount_; ++t)
        {
            tracerSums_[static_cast<std::size_t>(t)].taken += s.TakenTracer(t);
            tracerSums_[static_cast<std::size_t>(t)].decayed += s.DecayedTracer(t);
        }
        // The test of last in the condition skips the loop for every reservoir but the last.
        for (int l = 1; last && l <= al_; ++l)
        {
            AL_class& a = abstractions_[static_cast<std::size_t>(l)];
            if (a.Mode() != AL_class::kReservoirRule)
                continue;
            // Has to come after RunStep, which is handed the abstractions through from; the amount
            // is then passed on to the internal inflow.
            FeedInternalInflow(a, a.ReservoirAmount(), g);
            scratch_[3][0] = a.ReservoirAmount();
            // The record holds the amount at index 0 and the reservoir's concentrations after the
            // step from index 1.
            for (int t = 1; t <= tracerCount_; ++t)
                scratch_[3][static_cast<std::size_t>(t)] = s.Concentration(t);
            if (dated)
                a.StoreAbstractionRow(date, scratch_[3].data());
        }
        W[0][g] = M3sToMm(s.Outflow(), A, dt);
        for (int t = 1; t <= tracerCount_; ++t)
            W[t][g] = s.Concentration(t);
        // The reservoir runs once for the whole step, so every sub-interval gets the same outflow.
        // RouteElement sums these values for the element's outflow, which would otherwise still
        // count the flow before the reservoirs.
        for (int t = 0; t <= tracerCount_; ++t)
            for (int k = 1; k <= subIntervals_; ++k)
                F[t][k][g] = W[t][g];
        // A step without a date still moves the water, but makes no offer to irrigation and writes
        // no row.
        if (!dated)
            continue;
        if (last && maxIrrigationFromReservoirs_)
        {
            // The volume less the irrigation water the reservoir still owes.
            maxIrrigationFromReservoirs_[0][g] =
                M3sToMm(std::max(0.0, s.Volume() - s.IrrigationOwed()) / 60.0 / dt, A, dt);
            // Water offered for irrigation carries the concentrations the reservoir has after this
            // step.
            for (int t = 1; t <= tracerCount_; ++t)
                maxIrrigationFromReservoirs_[t][g] = s.Concentration(t);
        }
        s.StoreReservoirRow(static_cast<int>(date.year), static_cast<int>(date.month),
                            static_cast<int>(date.day), static_cast<int>(date.hour),
                            static_cast<int>(date.minute));
    }
}
