// abflussmodellklasse: the routing network of the section, read in two passes over its routing
// descriptions (routing/channel/routdesc.h), and the routing elements built from it.

#include "routing/channel/abfluss.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "routing/channel/routdesc.h"

#include <algorithm>

// Builds the network from the control file. FirstPass only counts, and its totals size later
// arrays and go to the parser. SecondPass returns to the section, parses one description at a
// time, registers where each zone's runoff goes and has BuildElement append the matching element.
// CompleteElements then works on the finished list, so it must run after SecondPass. A zone
// without a route is only noted during parsing; CheckEveryZoneRouted turns it into an error.
void abflussmodellklasse::FirstPass()
{
    const DescriptionTotals t = CountDescriptions(controlFile_, *log_);
    elementTotal_ = t.elements;
    olTotal_ = t.ol;
    zlTotal_ = t.zl;
    alTotal_ = t.al;
    spTotal_ = t.sp;
    sumtribTotal_ = t.sumtrib;
    ampTotal_ = t.amp;
    LogSummary(t);
}

void abflussmodellklasse::LogSummary(const DescriptionTotals& t)
{
    if (!log_)
        return;
    // Tributaries joined with "&" (amp) count as tributaries but share a channel, so they are
    // missing from the channel total. With 2 OL, 1 SUMTRIB and 1 "&" the log shows 4 tributaries,
    // 2 of them flowing in at the start, and 3 channels.
    const std::pair<const char*, int> lines[] = {
        {"number inbetween areas (routings)    : ", t.elements},
        {"number tributaries  total      (OL)  : ", t.amp + t.ol + t.sumtrib},
        {" - flowing into another at the end   : ", t.ol},
        {" - flowing into another at the start : ", t.sumtrib + t.amp},
        {"so the total of routingchannels is   : ", t.sumtrib + t.ol},
        {"number of inflows              (ZL)  : ", t.zl},
        {"number of abstractions         (AL)  : ", t.al},
        {"number reservoirs              (SP)  : ", t.sp}};
    for (const auto& [text, number] : lines)
        *log_ << text << number << kEndEntry;
}

void abflussmodellklasse::SecondPass()
{
    FindSection("[" + Name() + "]", true);
    std::string skipped;
    for (int k = 0; k < descriptorCount_ + 7; ++k)
    {
        // Tested before each skipped line, so a file that ends early stops here instead of handing
        // the parser nothing to read.
        if (std::feof(controlFile_) || std::ferror(controlFile_))
            Fatal(errc::RoutingDescriptionEnd, "error searching the second time for routing "
                                               "descriptions\nthe first run was ok., but not "
                                               "the second");
        ControlFileScanner::SkipRestOfLine(controlFile_, skipped);
    }
    for (int k = 0; k < 2; ++k)
    {
        // Index 0 takes the sums of the plain discharges, index 1 those of their logarithms. Zones
        // count from 1, hence the extra entry.
        efficiency_[k].assign(kEfficiencyShiftCount, std::vector<EfficiencySums>(
                                                         static_cast<std::size_t>(zones_.count) + 1,
                                                         EfficiencySums{0, 0, 0, 0, 0, 0}));
        // The views hold raw pointers into the vectors just assigned, so they must be rebuilt
        // whenever efficiency_ is assigned anew.
        efficiencyView_[k].clear();
        for (const auto& shift : efficiency_[k])
            efficiencyView_[k].push_back(shift.data());
    }

    DescriptionContext context;
    context.zoneRank = zones_.rank;
    context.zoneCount = zones_.count;
    context.maxZoneCode = zones_.maxCode;
    context.inflowTotal = zlTotal_;
    context.moduleName = Name();
    context.start = start_;
    context.qMin = qMin_;
    context.qMax = qMax_;
    context.intervals = intervals_;
    DescriptionParser parser(controlFile_, *log_, context);
    parser.Start();
    RoutingTargetsBuilder targets(*log_, routingTargets_[0].data(), routingTargets_[1].data(),
                                  routingTargets_[2].data(), zones_.rank, zones_.count);
    RoutingDescription d;
    while (parser.Next(d))
    {
        // The number the element will get when BuildElement appends it, so it has to be taken
        // before that call.
        const int element = ElementCount() + 1;
        targets.AddOutlet(element, d.tgCode);
        for (const ParsedChannel& c : d.tributaries)
            targets.AddTributary(element, c.code, d.tgCode);
        // A combined channel drains several zones, and each needs its own target. The channel's
        // code is added first, then the members from index 1 on; members[0] is passed over.
        for (const ParsedChannel& c : d.combined)
        {
            targets.AddTributary(element, c.code, d.tgCode);
            for (std::size_t k = 1; k < c.members.size(); ++k)
                targets.AddTributary(element, c.members[k], d.tgCode);
        }
        BuildElement(d);
    }
    // A negative result means that no zone is left without a route.
    unroutedZone_ = targets.FirstUnroutedZone(zones_.maxCode);
}

void abflussmodellklasse::CheckEveryZoneRouted() const
{
    if (unroutedZone_ < 0)
        return;
    const std::string code = std::to_string(unroutedZone_);
    Fatal(errc::RoutingZoneUnrouted,
          "zone " + code + " of the zone grid has no routing description in [" + Name() +
              "]: neither \"TG " + code +
              "\" nor a channel (OL, SUMTRIB) takes its runoff in, so it would reach no outlet "
              "(add a description with TG " +
              code + ", or give its cells the code of the sub-basin they drain to)");
}

void abflussmodellklasse::BuildElement(const RoutingDescription& d)
{
    RoutingElementSetup s;
    s.log = log_;
    s.controlFileName = controlFileName_;
    s.zoneCount = zones_.count;
    s.maxZoneCode = zones_.maxCode;
    s.dtMinutes = timeStep_;
    s.subIntervals = subIntervals_;
    s.area = d.area;
    s.areaFactor = d.areaFactor;
    s.tgCode = d.tgCode;
    // The channels found; "&" as counted over the whole text.
    s.ol = static_cast<int>(d.tributaries.size());
    s.sumtrib = static_cast<int>(d.combined.size());
    s.amp = d.amp;
    s.zl = static_cast<int>(d.inflows.size());
    s.abfrel = abfrelView_;
    s.zoneRank = zones_.rank;
    s.tracerCount = tracerCount_;
    s.tracers = tracerTable_;
    s.pool = pool_;
    s.zones = zones_.records;
    s.domain = domain_;
    s.rowExtents = rowExtents_;
    s.lakeSwitch = lakesOn_;
    s.readMode = readMode_;
    // A pointer to the member itself, so the grids stay owned by this object; null while lakes are
    // off.
    s.lakeGrids = lakesOn_ > 0 ? &lakeGrids_ : nullptr;
    s.al = d.al;
    s.sp = d.sp;
    s.outputDirectory = outputDirectory_;
    int status = 0;
    auto element = std::make_unique<routingclass>(status, s);
    // The constructor reports failure through status. Throwing here, before the element joins
    // elements_, lets the unique_ptr destroy it.
    if (status != 0)
        throw status;
    // The reference stays valid after the move below, because moving a unique_ptr hands over the
    // pointer and leaves the object in place.
    routingclass& e = *element;
    elements_.push_back(std::move(element));

    // One running number covers all channels of the element in the order tributaries, combined
    // channels, inflows. With 2, 1 and 1 of them, the inflow becomes channel 4.
    int channel = 0;
    for (const ParsedChannel& c : d.tributaries)
        e.SetChannelParams(++channel, c.code, {}, observedFlag_, c.values, true);
    for (const ParsedChannel& c : d.combined)
    {
        // Cleared first so that no members of a longer earlier list remain behind the new ones;
        // memberList_ must have room for all members.
        std::fill(memberList_.begin(), memberList_.end(), 0);
        std::copy(c.members.begin(), c.members.end(), memberList_.begin());
        e.SetChannelParams(++channel, c.code, c.members, observedFlag_, c.values, true);
    }
    for (const ParsedInflow& in : d.inflows)
    {
        // Advances the channel number; the next call uses the same number, so mode and parameters
        // reach the same channel.
        e.SetInflowModus(++channel, in.setting);
        e.SetChannelParams(channel, in.setting.number, {}, observedFlag_, in.values, false);
    }
    // Carries the reading place in the description text from one abstraction to the next. It goes
    // back to 0 for the reservoirs, which are searched from the start of the text again.
    std::size_t position = 0;
    for (int l = 1; l <= d.al; ++l)
        e.SetAblaufModus(d.text, position, start_);
    position = 0;
    for (int r = 1; r <= d.sp; ++r)
        e.SetSpeicherParams(d.text, position);
}

void abflussmodellklasse::CompleteElements()
{
    SetUpReservoirs();
    int largest = 0;
    // The maximum so far is handed to each element and comes back, raised where needed, so largest
    // ends as the maximum over the network.
    for (std::size_t e = 1; e < elements_.size(); ++e)
        largest = elements_[e]->MaxBufferLength(largest);
    largestBuffer_ = largest;
    for (std::size_t e = 1; e < elements_.size(); ++e)
    {
        elements_[e]->CheckBasinArea();
        elements_[e]->WriteWQTables();
        elements_[e]->SetMaxIrrigationArrays(
            maxIrrigView_.data(), maxIrrigFromReservoirsView_.data(), irrigationHandled_.data());
    }
}
