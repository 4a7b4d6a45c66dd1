/*
 * Sets up one routing element, writes its channel tables and releases it again. The constructor
 * copies the set-up values and sizes the arrays, SetChannelParams then fills one channel after
 * another with its parameters, discharge table and empty sub-channel state, and CheckBasinArea
 * turns the area shares into weights. MaxBufferLength, WQTableIndex and the table writers read
 * those channel tables, so they need SetChannelParams first. Elements share the abfrel arrays:
 * each replaces its outlet's entry by the sum of its catchment, which ties CheckBasinArea to an
 * order from upstream to downstream.
 */
#include "routing/channel/routelem.h"

#include "config/tracer.h"
#include "core/errors.h"
#include "core/gridio/timeseriestable.h"
#include "core/log/diaglog.h"
#include "core/log/fileuse.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <sstream>

// A failure inside the body is turned into status, so the object exists even when its set-up
// stopped half way. The caller has to look at status before using it.
routingclass::routingclass(int& status, const RoutingElementSetup& setup)
    : modelobject(setup.log, setup.controlFileName, GridWriteOptions{}, "", "", nullptr, nullptr,
                  nullptr)
{
    status = 0;
    try
    {
        SetName("routingmodel");
        finalOutput_ = 0;
        zoneCount_ = setup.zoneCount;
        tracerCount_ = setup.tracerCount;
        tgCode_ = setup.tgCode;
        ol_ = setup.ol;
        sumtrib_ = setup.sumtrib;
        amp_ = setup.amp;
        zl_ = setup.zl;
        al_ = setup.al;
        sp_ = setup.sp;
        area_ = setup.area;
        areaFactor_ = setup.areaFactor;
        dtMinutes_ = setup.dtMinutes;
        // The fraction is cut off here, a step of 7.5 minutes giving 7, while dtMinutes_ keeps the
        // full value for the tables and the decay.
        timeStepMinutes_ = static_cast<int>(setup.dtMinutes);
        subIntervals_ = setup.subIntervals;
        lakeSwitch_ = setup.lakeSwitch;
        readMode_ = setup.readMode;
        lakeGrids_ = setup.lakeGrids;
        abfrel_ = setup.abfrel;
        zoneRank_ = setup.zoneRank;
        tracers_ = setup.tracers;
        pool_ = setup.pool;
        zoneRecords_ = setup.zones;
        zoneCount_ = setup.zoneCount;
        maxZoneCode_ = setup.maxZoneCode;
        domain_ = setup.domain;
        rowExtents_ = setup.rowExtents;
        outputDirectory_ = setup.outputDirectory;
        // Allocate works from the counts, the share table and the zone indices copied above, so it
        // can't move further up.
        Allocate();
        CreateReservoirs();
        CreateAbstractions();
    }
    catch (int code)
    {
        status = code;
    }
    catch (const std::bad_alloc&)
    {
        if (log_)
            *log_ << "FATAL: routing: memory allocation error 16 " << kEndEntry;
        status = errc::Memory;
    }
    catch (...)
    {
        status = errc::ConstructionFailed;
    }
}

// Defined here rather than in the header because inflowTables_ holds unique_ptr to
// TimeSeriesTable, which the header only declares; destroying them needs the full type.
routingclass::~routingclass() = default;

// Sizes everything that depends only on the counts of the description. Arrays get one entry more
// than their count because numbering starts at 1 and entry 0 stands for the element or the water;
// the sub-channel arrays wait for SetChannelParams, which knows their number.
void routingclass::Allocate()
{
    const auto tracers = static_cast<std::size_t>(tracerCount_) + 1;
    // With two OL, one SUMTRIB and one ZL this gives 5 entries: 0 the element, 1 and 2 the
    // tributaries, 3 the combined channel and 4 the inflow.
    const auto channels = static_cast<std::size_t>(ol_ + sumtrib_ + zl_) + 1;
    scratch_.assign(4, std::vector<double>(tracers, 0.0));
    channels_.assign(channels, RoutingChannel{});
    shares_.assign(channels + static_cast<std::size_t>(amp_), 0.0);
    // The outlet's own share has to be kept now, since CheckBasinArea later overwrites this entry
    // of abfrel with the sum of the whole catchment.
    shares_[0] = abfrel_[0][ZoneIndex(tgCode_)];
    channels_[0].source = tgCode_;
    inflows_.assign(static_cast<std::size_t>(zl_) + 1, InflowSetting{});
    // Resized instead of assigned like its neighbours, because unique_ptr entries can't be copied
    // from a fill value.
    inflowTables_.resize(static_cast<std::size_t>(zl_) + 1);
    inflowValues_.assign(tracers, std::vector<double>(static_cast<std::size_t>(zl_) + 1, 0.0));
    // The outflow arrays exist from the start: an element without channels still routes.
    const auto entries = static_cast<std::size_t>(std::max(subIntervals_, 0)) + 1;
    outflow_.assign(tracers, std::vector<double>(entries, 0.0));
    channelFlow_.assign(tracers, std::vector<double>(entries, 0.0));
    tracerSums_.assign(tracers, TracerBudget{});
    decayPerStep_.assign(tracers, 1.0);
    // Starts at 1 so that entry 0, the water, keeps the factor 1.
    for (std::size_t t = 1; t < tracers; ++t)
        decayPerStep_[t] = DecayOverStep(dtMinutes_, tracers_ ? tracers_[t].halfTime : 0.0);
    channelWeights_.assign(channels, 0.0);
}

int routingclass::MaxBufferLength(int minimum)
{
    int largest = std::max(minimum, 0);
    for (std::size_t i = 1; i < channels_.size(); ++i)
        largest = std::max(largest, channels_[i].table.storageElements);
    return largest;
}

int routingclass::WQTableIndex(int i, double x)
{
    const RoutingChannel& c = channels_[static_cast<std::size_t>(i)];
    return WQTableRow(x, dtMinutes_, c.params.qMin, c.table.logStep, c.table.RowCount());
}

// Reads values[1] whatever the number of sub-intervals, so the array needs at least two entries;
// entry 0 is ignored.
double routingclass::MaxSubIntervalValue(const double* values)
{
    double largest = values[1];
    for (int k = 2; k <= subIntervals_; ++k)
        largest = std::max(largest, values[k]);
    return largest;
}

// Prepares channel i in a fixed order: parameters with defaults, the table built from them, then
// the state arrays sized by the table's sub-channel count. The position i decides whether a
// channel counts as combined, so callers must number the channels tributary, combined, inflow.
int routingclass::SetChannelParams(int i, int source, const std::vector<int>& members,
                                   int observedFlag, const ChannelParams& values, bool tributary)
{
    RoutingChannel& c = channels_[static_cast<std::size_t>(i)];
    c.source = source;
    c.inflow = !tributary;
    // With two OL and one SUMTRIB only i = 3 keeps its member list; elsewhere an empty list marks
    // a channel with a single source.
    c.members = (i > ol_ && i <= ol_ + sumtrib_) ? members : std::vector<int>{};
    // One flag serves the whole element, so the value of the last channel set is the one that
    // stays.
    observedFlag_ = observedFlag;
    try
    {
        c.params = WithDefaults(values);
        // The table takes its velocities from ComputeFlowVelocity, which a derived element may
        // replace.
        const VelocitySolver solve = [this](double Q, double width, double& depth, double& radius,
                                            double velocity, double manning, double sqrtSlope,
                                            double tolerance, int limit)
        {
            // velocity is the lambda's own copy, so the table builder gets the new velocity only
            // as the return value, while depth and radius change in place.
            return ComputeFlowVelocity(Q, width, depth, radius, velocity, manning, sqrtSlope,
                                       tolerance, limit);
        };
        c.table =
            BuildChannelTable(c.params, dtMinutes_, subIntervals_, areaFactor_, tributary, solve);
        // A count of 0 is how the table reports that it would need too many sub-channels. It must
        // be caught before the count sizes the arrays below.
        if (c.table.subChannels == 0)
            FailSubChannels(i);
        const auto m = static_cast<std::size_t>(c.table.subChannels);
        // Rows run from 0 to m+1 and columns from 0 to s+1, so 3 sub-channels and 4 sub-intervals
        // take 5 rows of 6 columns.
        c.outflow.assign(m + 2, std::vector<double>(static_cast<std::size_t>(subIntervals_) + 2));
        c.qvzuq.assign(m + 2, 0.0);
        c.lastFilled.assign(m + 2, 0);
        c.retentionConc.assign(
            static_cast<std::size_t>(tracerCount_) + 1,
            std::vector<std::vector<double>>(
                m + 2, std::vector<double>(static_cast<std::size_t>(subIntervals_) + 2, 0.0)));
    }
    catch (const std::bad_alloc&)
    {
        Fatal(errc::Memory, "memory allocation error 1030 ");
    }
    // The factor left after one hour for a storage constant in hours: 10 h gives exp(-0.1), about
    // 0.905. It uses c.params and not values, so that defaults put in by WithDefaults count.
    c.recessionMain = std::exp(-1.0 / c.params.storageMain);
    c.recessionFlood = std::exp(-1.0 / c.params.storageFlood);
    return c.table.storageElements;
}

void routingclass::FailSubChannels(int i) const
{
    const RoutingChannel& c = channels_[static_cast<std::size_t>(i)];
    const ChannelParams& p = c.params;
    // Row 1 belongs to the smallest discharge and the last row to the largest; row 0 is no table
    // row.
    const double slow = c.table.rows[1].t;
    const double fast = c.table.rows.back().t;
    std::ostringstream text;
    text << "[routing_model], line 3 (smallest specific discharge " << p.qMin
         << " l/s/km2, largest " << p.qMax << "), for TG " << tgCode_ << ", channel " << i
         << " (from " << (c.inflow ? "inflow " : "sub-basin ") << c.source << ", " << p.length
         << " m): its water takes " << slow << " h through the channel at the smallest specific "
         << "discharge and " << fast << " h at the largest; these times lie at least "
         << kMaxSubChannels << " steps of " << dtMinutes_
         << " minutes apart, which the table would need as sub-channels (a smallest specific "
            "discharge far below any river's?)";
    Fatal(errc::ParameterRange, text.str());
}

// Example with area factor 1: an own share of 0.1, a tributary of 0.2 and a combined channel of
// 0.3 + 0.1 sum to 0.7, giving the weights 0.143, 0.286 and 0.571. With 1000 km2 in total the
// outlet's catchment is 700 km2. Call it once per element, because shares_[0] is read as a raw
// share and left as a weight.
void routingclass::CheckBasinArea()
{
    double* shares = abfrel_[0];
    double sum = shares_[0];
    for (int i = 1; i <= ol_ + sumtrib_; ++i)
    {
        const RoutingChannel& c = channels_[static_cast<std::size_t>(i)];
        // A channel whose source is the outlet's own sub-basin adds nothing here, as that share is
        // already in shares_[0] and would count twice.
        double share = c.source == tgCode_ ? 0.0 : shares[ZoneIndex(c.source)];
        // The test for an empty list comes before members[0] is read, since single-source channels
        // have no count entry.
        for (int k = 1; !c.members.empty() && k <= c.members[0]; ++k)
            share += shares[ZoneIndex(c.members[static_cast<std::size_t>(k)])];
        shares_[static_cast<std::size_t>(i)] = share;
        sum += share;
    }
    // The weights of outlet and channels add up to the area factor; a sum of 0 gives weights of 0
    // instead of a division by zero. Inflow channels are left out, as they carry no sub-basin
    // area.
    for (int i = 0; i <= ol_ + sumtrib_; ++i)
        shares_[static_cast<std::size_t>(i)] =
            sum != 0 ? shares_[static_cast<std::size_t>(i)] / sum * areaFactor_ : 0.0;
    const int tg = ZoneIndex(tgCode_);
    // From here on the entry stands for the whole catchment above this outlet. A downstream
    // element naming this code as a tributary thus takes in everything above it, provided this
    // element was checked first.
    shares[tg] = sum;
    abfrel_[1][tg] = areaFactor_;

    const double total = shares[0];
    const double gridArea = sum * total;
    // Without a total area the description's value stays, and so it does for differences up to
    // 0.001 km2.
    if (total > 0 && std::abs(area_ - gridArea) > 0.001)
    {
        if (log_)
            *log_ << "INFO: Basin " << tgCode_ << ": area in contr.file: " << area_
                  << " <-> zone-grid " << gridArea << " (adjusted to the latter)" << kEndEntry;
        // The abstractions' values in mm per step follow the new area.
        for (int l = 1; l <= al_; ++l)
            abstractions_[static_cast<std::size_t>(l)].RescaleArea(gridArea);
        // Assigned last because the log entry above still shows the old area.
        area_ = gridArea;
    }
}

// The result is handed back twice, through the velocity reference and as the return value, so an
// override has to set both.
double routingclass::ComputeFlowVelocity(double Q, double width, double& depth, double& radius,
                                         double& velocity, double manning, double sqrtSlope,
                                         double tolerance, int limit)
{
    velocity =
        FlowVelocity(Q, width, depth, radius, velocity, manning, sqrtSlope, tolerance, limit);
    return velocity;
}

void routingclass::SetMaxIrrigationArrays(double** maxIrrigation, double** fromReservoirs,
                                          unsigned char* handled)
{
    maxIrrigation_ = maxIrrigation;
    maxIrrigationFromReservoirs_ = fromReservoirs;
    irrigationHandled_ = handled;
}

double routingclass::M3sToMm(double x, double areaKm2, double dtMinutes)
{
    return M3sToMmPerStep(x, areaKm2, dtMinutes);
}

double routingclass::MmToM3s(double x, double areaKm2, double dtMinutes)
{
    return MmPerStepToM3s(x, areaKm2, dtMinutes);
}

// The pointers lead into reservoirs_ itself, so they hold only until that vector is resized or
// DeleteModule clears it.
void routingclass::CollectReservoirs(std::vector<SP_class*>& list)
{
    for (int r = 1; r <= sp_; ++r)
        list.push_back(&reservoirs_[static_cast<std::size_t>(r)]);
}

// Inflows are named by their number, other channels by the zone index of their source and not by
// its code: code 12 with zone index 3 gives wq_table.003. The different stems keep inflow 3 apart
// from zone 3.
std::string routingclass::TableFileName(int i) const
{
    const RoutingChannel& c = channels_[static_cast<std::size_t>(i)];
    char name[101];
    if (c.inflow)
        std::snprintf(name, sizeof name, "wq_tabZL.%.3d", c.source);
    else
        std::snprintf(name, sizeof name, "wq_table.%.3d", zoneRank_[c.source]);
    return name;
}

std::string routingclass::TableTitle(int i) const
{
    const RoutingChannel& c = channels_[static_cast<std::size_t>(i)];
    std::ostringstream t;
    if (c.inflow)
        t << "waterlevel-discharge-table for the channel of inflow " << c.source
          << " to the outlet of subbasin " << tgCode_;
    else if (c.members.empty())
        t << "waterlevel-discharge-table for the channel of subbasin " << c.source
          << " to the outlet of subbasin " << tgCode_;
    else
    {
        // The first code is in source and the others follow the count: source 5 with members 2, 6,
        // 7 reads "5, 6 and 7". The last one is written after the loop, so the count must be at
        // least 1.
        const int count = c.members[0];
        t << "waterlevel-discharge-table for the channel of subbasins " << c.source;
        for (int k = 1; k < count; ++k)
            t << ", " << c.members[static_cast<std::size_t>(k)];
        t << " and " << c.members[static_cast<std::size_t>(count)] << " to the outlet of subbasin "
          << tgCode_;
    }
    t << "\n";
    return t.str();
}

namespace
{
// A storage constant in h computed back from its recession factor x = exp(-1/k).
double StorageConstant(double x)
{
    // A storage constant of 0 gives exp(-1/0) = 0, whose logarithm is not finite, so -9999 is
    // printed as a marker.
    if (x <= 0)
        return -9999;
    // For a very large constant the factor rounds to exactly 1; its logarithm is 0 and would be
    // divided by.
    if (x == 1)
        return 0;
    return -1.0 / std::log(x);
}
} // namespace

void routingclass::WriteTable(std::FILE* f, int i) const
{
    const RoutingChannel& c = channels_[static_cast<std::size_t>(i)];
    const ChannelParams& p = c.params;
    std::fputs(TableTitle(i).c_str(), f);
    std::fputs("input parameters from the control file:\n", f);
    std::fputs("------------------------------------------\n", f);
    std::fprintf(f, "storage constant mean channel [h] : %7.2f\n",
                 StorageConstant(c.recessionMain));
    std::fprintf(f, "storage constant flood plain [h]  : %7.2f\n",
                 StorageConstant(c.recessionFlood));
    std::fprintf(f, "width of the mean channel [m]     : %7.2f\n", p.widthMain);
    std::fprintf(f, "width of flood plains  [m]        : %7.2f\n", p.widthFlood);
    std::fprintf(f, "depth of mean channel  [m]        : %7.2f\n", p.depthMain);
    std::fprintf(f, "Manning-coef. mean chan[m^(1/3)/s]: %7.2f\n", p.manningMain);
    std::fprintf(f, "Manning-ceof. flood pl.[m^(1/3)/s]: %7.2f\n", p.manningFlood);
    // The parameters hold the square root of the slope, so it is squared back for the listing.
    std::fprintf(f, "slope angle            [1/1]      : %7.4f\n", p.sqrtSlope * p.sqrtSlope);
    std::fprintf(f, "channel length         [m]        : %7.1f\n", p.length);
    std::fprintf(f, "catchment area         [km^2]     : %7.2f\n", p.area);
    std::fprintf(f, "min. specific disch.   [l/s/km^2] : %7.1f\n", p.qMin);
    std::fprintf(f, "max. specific disch.   [l/s/km^2] : %7.1f\n", p.qMax);
    std::fprintf(f, "intervals for w-q-table[-]        : %7.0f\n", p.intervals + 1);
    std::fprintf(f, "sub-intervals (time)   [-]        : %7d  \n", subIntervals_);
    // The count is cast because the %7.0f format expects a double.
    std::fprintf(f, "number of sub-channels            : %7.0f\n",
                 static_cast<double>(c.table.subChannels));
    std::fprintf(f, "total number of storage elements  : %7d  \n",
                 subIntervals_ + c.table.storageElements);
    const char* dashes =
        "-------------------------------------------------------------------------------\n";
    std::fputs(dashes, f);
    std::fputs("  #    q      q       Q     dm    df     v      vm     vf     t   delta   Qm/Q \n",
               f);
    std::fputs("     [mm]  l/s/km2 [m^3/s]  [m]   [m]   [m/s]  [m/s]  [m/s]  [h]  [Int]   [1/1]\n",
               f);
    std::fputs(dashes, f);
    // The last column is the main channel's part of the discharge, the rest after the flood-plain
    // share: a share of 0.25 prints as 0.750.
    for (int j = 1; j <= c.table.RowCount(); ++j)
    {
        const WQRow& r = c.table.rows[static_cast<std::size_t>(j)];
        std::fprintf(
            f, "%3d  %5.3f %6.1f %7.2f  %5.2f %5.2f %5.2f  %5.2f  %5.2f  %5.2f  %3d   %5.3f\n", j,
            r.qMm, r.q, r.Q, r.dm, r.df, r.v, r.vm, r.vf, r.t, r.delay, 1.0 - r.floodShare);
    }
}

void routingclass::WriteWQTables()
{
    for (int i = 1; i <= ChannelCount(); ++i)
    {
        const std::string name = TableFileName(i);
        const RoutingChannel& c = channels_[static_cast<std::size_t>(i)];
        // The name is claimed before fopen, since opening with "wt" empties an existing file at
        // once, even one the run still has to read.
        const std::string clash = fileuse::ClaimOutput(
            name,
            std::string("the water-level/discharge table of ") +
                (c.inflow ? "inflow " : "the channel of sub-basin ") + std::to_string(c.source) +
                " to the outlet of sub-basin " + std::to_string(tgCode_),
            &c);
        // A clash with a name that has a registered input reader gets the code for overwriting an
        // input; any other clash is one between two outputs.
        if (!clash.empty())
            Fatal(fileuse::InputReader(name).empty() ? errc::OutputSameFile : errc::OutputOverInput,
                  clash);
        std::FILE* f = std::fopen(name.c_str(), "wt");
        if (!f)
        {
            if (log_)
                *log_ << "FATAL: error opening file " << name
                      << " (check user rights or disk space)" << kEndEntry;
            continue;
        }
        WriteTable(f, i);
        std::fclose(f);
    }
}

void routingclass::DeleteModule()
{
    // Rows still buffered in the element's files have to be written before the reservoirs and
    // abstractions are cleared below.
    FlushElementFiles();
    if (log_)
    {
        *log_ << " free memory TG " << tgCode_;
        for (int i = 1; i <= ChannelCount(); ++i)
        {
            const RoutingChannel& c = channels_[static_cast<std::size_t>(i)];
            if (c.inflow)
            {
                *log_ << ", (only ZL's)";
                continue;
            }
            *log_ << ", OL " << i << " (Subb. " << c.source;
            // Entry 0 is the count and is skipped; for an empty list the loop doesn't run.
            for (std::size_t k = 1; k < c.members.size(); ++k)
                *log_ << ", " << c.members[k];
            *log_ << ")";
        }
        if (zl_ > 0)
        {
            *log_ << ", --> ZLs...";
            for (int k = 1; k <= zl_; ++k)
                *log_ << " " << inflows_[static_cast<std::size_t>(k)].number << ",";
        }
        if (al_ > 0)
        {
            *log_ << ", --> ALs...";
            for (int l = 1; l <= al_; ++l)
                *log_ << " " << abstractions_[static_cast<std::size_t>(l)].Number() << ",";
        }
        if (sp_ > 0)
        {
            *log_ << ", --> SPs...";
            for (int r = 1; r <= sp_; ++r)
                *log_ << " " << r << " ";
        }
        *log_ << " Rest...";
    }
    // Only the arrays are emptied, while counts such as zl_, al_ and sp_ keep their values.
    // Nothing may index the arrays by them afterwards, and the log text above had to be built
    // first.
    channels_.clear();
    shares_.clear();
    inflows_.clear();
    inflowTables_.clear();
    inflowValues_.clear();
    buffers_.clear();
    outflow_.clear();
    channelFlow_.clear();
    scratch_.clear();
    reservoirs_.clear();
    abstractions_.clear();
    modelobject::DeleteModule();
    if (log_)
        *log_ << " ok" << kEndEntry;
}
