// abflussmodellklasse: the routing's initialisation, the last step of its set-up. The elements
// receive the shared flow arrays, internal inflows are paired with internal abstractions, the
// channels take their start state from the starting discharges and, unless a state file is to be
// read, these discharges are routed until the channels are filled.

#include "routing/channel/abfluss.h"

#include "core/errors.h"
#include "core/log/diaglog.h"

#include <cmath>

// Turns the soil model's runoff into start values for the channels. InitRouting copies the runoff
// into the working arrays, whose row 0 is water and whose further rows are tracers, and passes
// pointers to them to the elements. PairInternalInflows then ties abstractions to inflows before
// the channels set their storage. CountStartUpRepetitions turns travel times into a number of
// steps, and RouteStartUp routes the same discharges that often, restoring them after each pass.
// Elements count from 1, so loops skip index 0 of elements_.
void abflussmodellklasse::InitRouting()
{
    if (IsActive() <= 0)
        return;
    // The copy below reads runoff_ for water and each tracer and writes into rows of working_ that
    // must exist already, so both are checked first.
    if (!runoff_ || working_.empty())
        Fatal(errc::RoutingWithoutRunoff,
              "No valid discharges for discharge routing!\nYou have to run the model including at "
              "least precipitation interpolation and soil model\nif discharges are wished.");
    const int n = zones_.count;
    // Entries 1 to n of a row belong to the sub-basins, the zlTotal_ entries after them to the
    // inflows. With 5 sub-basins and 2 inflows, flows is 7 and the inflows sit at 6 and 7.
    const int flows = n + zlTotal_;
    for (int t = 0; t <= tracerCount_; ++t)
    {
        std::vector<double>& w = working_[static_cast<std::size_t>(t)];
        for (int i = 1; i <= n; ++i)
            w[static_cast<std::size_t>(i)] = runoff_[t][i];
        // Inflows have no runoff of their own, so they start at zero until the routing writes into
        // them.
        for (int i = n + 1; i <= flows; ++i)
            w[static_cast<std::size_t>(i)] = 0;
    }
    // Has to run before the links are filled, since they take the data() pointers of the view
    // vectors; resizing a view later would leave those pointers dangling.
    BindFlowViews();
    RoutingFlowLinks links;
    links.working = workingView_.data();
    links.subInterval = subIntervalView_.data();
    links.translation = translationView_.data();
    // The window stays empty when no observed discharge was opened; the elements then get null
    // rather than a pointer to a table without rows.
    links.observedWindow = observedWindow_.empty() ? nullptr : &observedWindow_;
    links.observedColumn = observedColumn_.data();
    for (std::size_t e = 1; e < elements_.size(); ++e)
        elements_[e]->AllocFlowArrays(links);
    CopyWorkingToSubIntervals();
    if (log_)
        *log_ << "checking connection of internal inflows and abstractions" << kEndEntry;
    PairInternalInflows();
    for (std::size_t e = 1; e < elements_.size(); ++e)
        elements_[e]->InitChannelStorage();
    startUpRepetitions_ = CountStartUpRepetitions();
    // The count is stored in either mode, but the start discharges are routed only when readMode_
    // is 0.
    if (readMode_ == 0)
        RouteStartUp(startUpRepetitions_);
}

namespace
{
const char* const kPairingHead =
    "\n ---> Error in connecting internal abstractions with internal inflows:\n";
} // namespace

// Checks the pairing from both sides. The first loop looks for a giver for each inflow of mode 3,
// the second finds internal abstractions that no inflow claimed, which still have a pairing zone
// of 0 or less. The second loop therefore has to follow the first.
void abflussmodellklasse::PairInternalInflows()
{
    // Every internal inflow takes the water of exactly one internal abstraction (modes 3, 6, 8)
    // of the same number in another sub-basin.
    for (std::size_t e = 1; e < elements_.size(); ++e)
    {
        routingclass& element = *elements_[e];
        for (int k = 1; k <= element.InflowCount(); ++k)
        {
            const InflowSetting& in = element.Inflow(k);
            if (in.mode == 3)
                PairInflow(static_cast<int>(e), in.number);
        }
    }
    for (std::size_t f = 1; f < elements_.size(); ++f)
    {
        routingclass& element = *elements_[f];
        for (int l = 1; l <= element.AbstractionCount(); ++l)
        {
            const AL_class& a = element.Abstraction(l);
            if (a.Internal() && a.Pairing().zone <= 0)
                Fatal(errc::InternalAbstractionUnpaired,
                      std::string(kPairingHead) + "in routing description " + std::to_string(f) +
                          " for TG " + std::to_string(element.TgCode()) +
                          ":\nInternal abstraction AL " + std::to_string(a.Number()) +
                          " is not connected to any internal inflow.\n");
        }
    }
}

void abflussmodellklasse::PairInflow(int e, int number)
{
    routingclass& receiver = *elements_[static_cast<std::size_t>(e)];
    bool found = false;
    // The search goes on after a match, so that a second internal abstraction with the same number
    // is found and reported instead of being ignored.
    for (std::size_t f = 1; f < elements_.size(); ++f)
    {
        routingclass& giver = *elements_[f];
        for (int l = 1; l <= giver.AbstractionCount(); ++l)
        {
            AL_class& a = giver.Abstraction(l);
            if (!a.Internal() || a.Number() != number)
                continue;
            if (found)
                Fatal(errc::InternalInflowTwice,
                      std::string(kPairingHead) + "in routing description " + std::to_string(f) +
                          " for TG " + std::to_string(giver.TgCode()) + ":\nInflow " +
                          std::to_string(number) +
                          " is already connected to an internal abstraction.\nEach abstaction "
                          "(AL-element) must be conencted to exactly one internal "
                          "inflow(ZL-element)\n");
            // Compares sub-basin codes, not element indices.
            if (giver.TgCode() == receiver.TgCode())
                Fatal(errc::InternalInflowSameBasin,
                      std::string(kPairingHead) + "Abstraction AL " + std::to_string(a.Number()) +
                          " from routing description " + std::to_string(f) + " and inflow ZL " +
                          std::to_string(number) +
                          " are both defined for the same routing-subbasin TG " +
                          std::to_string(receiver.TgCode()) + ".\nthis is not allowed\n");
            // The link is stored at the giving abstraction and describes the receiver: its zone
            // rank, first source index and area values.
            AbstractionPairing p;
            p.zone = zones_.rank[receiver.TgCode()];
            p.firstSource = receiver.FirstSourceIndex();
            p.area = receiver.Area();
            p.areaFactor = receiver.AreaFactor();
            a.ConnectInternalInflow(p);
            found = true;
        }
    }
    if (!found)
        Fatal(errc::InternalInflowUnpaired,
              std::string(kPairingHead) + "in routing description " + std::to_string(e) +
                  " for TG " + std::to_string(receiver.TgCode()) + ":\nInternal Inflow ZL " +
                  std::to_string(number) +
                  " has no conenction to an internal abstraction.\nthis is not allowed\n");
}

int abflussmodellklasse::CountStartUpRepetitions() const
{
    // The longest travel time of each element at the smallest discharge, summed down the
    // network: the time the starting discharges need to fill every channel.
    double hours = 0;
    for (std::size_t e = 1; e < elements_.size(); ++e)
        hours += elements_[e]->LongestTravelTime();
    // Hours become model steps, rounded up, with timeStep_ in minutes: 30 h at a step of 1440
    // minutes gives 30 / 1440 * 60 = 1.25, so 2 repetitions. The lower bound of 1 keeps one pass
    // even when the travel times sum to 0.
    return std::max(1, static_cast<int>(std::ceil(hours / timeStep_ * 60.0)));
}

void abflussmodellklasse::RouteStartUp(int repetitions)
{
    if (log_)
        *log_ << "routing the initialization discharges (" << repetitions << " times)" << kEndEntry;
    const int n = zones_.count;
    const auto tracers = static_cast<std::size_t>(tracerCount_) + 1;
    // The sub-basins' starting discharges; the inflows keep what the routing writes into them.
    std::vector<std::vector<double>> saved(tracers);
    // Copies n + 1 values including the unused entry 0, so that saved has the same indices as
    // working_.
    for (std::size_t t = 0; t < tracers; ++t)
        saved[t].assign(working_[t].begin(), working_[t].begin() + n + 1);
    const ModelDate undated{};
    for (int r = 0; r < repetitions; ++r)
    {
        // Repeated in each pass because the restore at the end of the previous pass changes
        // working_ only.
        CopyWorkingToSubIntervals();
        for (std::size_t e = 1; e < elements_.size(); ++e)
        {
            if (e + 1 < elements_.size())
                elements_[e + 1]->PrefetchChannels();
            elements_[e]->RouteElement(undated);
        }
        if (log_)
        {
            *log_ << ".";
            log_->Flush();
        }
        // Puts back entries 1 to n, so each pass starts from the same discharges and the last one
        // leaves them in working_ as well. Inflow entries beyond n are not touched.
        for (std::size_t t = 0; t < tracers; ++t)
            std::copy(saved[t].begin() + 1, saved[t].end(), working_[t].begin() + 1);
    }
    if (log_)
        *log_ << kEndEntry;
}
