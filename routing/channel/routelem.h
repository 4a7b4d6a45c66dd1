#pragma once
// routingclass: one routing element of the channel routing, the outlet of one sub-basin (its TG
// code) with the channels that bring water to it: tributary channels from single upstream
// sub-basins ("OL"), combined tributary channels from several ("SUMTRIB" with "&"), and inflow
// channels from outside ("ZL"). abflussmodellklasse (routing/channel/abfluss.h) creates one element
// per routing description and hands it the parsed values (routing/channel/routdesc.h).
//
// For every channel the element builds its water-level/discharge table (routelem_physics.h) and
// writes it as "wq_table.NNN" (tributary and combined channels, NNN the source sub-basin's zone
// index) or "wq_tabZL.NNN" (inflow channels, NNN the inflow number) into the working directory.
//
// Units: the element's discharges are water in mm per time step over the catchment concerned;
// specific discharge in l/s/km2; dt in minutes. Channels are numbered 1..c in the order
// tributary, combined tributary, inflow; arrays over channels have entry 0 for the element.
//
// Links (borrowed from the sub-model, which outlives the element): the log, abfrel (two arrays:
// area shares with the total area in km2 at entry 0, area factors), the zone index of each code,
// the tracer table, the pool, the zone table and maxirrig arrays.
//
// Virtual operations, after those of modelobject (DeleteModule overridden), in this order:
// SetIrrigationDemand, MaxBufferLength, WQTableIndex, MaxSubIntervalValue, WeightedMean,
// SetInflowModus, SetChannelParams, CheckBasinArea, WriteWQTables, ComputeFlowVelocity,
// SetMaxIrrigationArrays, M3sToMm, MmToM3s, CollectReservoirs. The routing of a step, inflow
// files and the state section come with the routing's time step; the reservoirs at the outlet
// (routing/reservoirs/reservoir.h) with their set-up, step and files follow.
//
// Elements exist on the first process only; nothing here runs in a parallel region.

#include "core/model/modelobject.h"
#include "routing/channel/routelem_physics.h"
#include "routing/reservoirs/abstraction.h"
#include "routing/reservoirs/reservoir.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

struct TracerEntry;
struct RiverExchangeRecord;
class TimeSeriesTable;

// What the sub-model hands to a new element (values of the description and borrowed links).
struct RoutingElementSetup
{
    DiagnosticsLog* log = nullptr;
    std::string controlFileName;
    int zoneCount = 0;     // n sub-basins
    int maxZoneCode = 0;   // largest sub-basin code
    double dtMinutes = 0;  // time step, minutes
    int subIntervals = 1;  // routing sub-intervals s of a step
    double area = 0;       // first TG value: catchment above the outlet, km2
    double areaFactor = 1; // second TG value
    int tgCode = 0;        // sub-basin code of the outlet
    // Counts of the description: "OL", "SUMTRIB", "&", "ZL", "AL", "SP".
    int ol = 0, sumtrib = 0, amp = 0, zl = 0, al = 0, sp = 0;
    double* const* abfrel = nullptr; // [0] area shares (0: total km2), [1] area factors
    const int* zoneRank = nullptr;   // zone index per code 0..maxZoneCode
    int tracerCount = 0;
    TracerEntry* tracers = nullptr;
    GridPool* pool = nullptr;
    ZoneRecord* zones = nullptr;
    ModelDomain domain;
    const RowExtent* rowExtents = nullptr;
    int lakeSwitch = 0;
    int readMode = 0; // state read mode handed to the reservoirs
    // Lakes on: the lake grids every reservoir is tied to (the channel routing's; borrowed).
    const LakeGrids* lakeGrids = nullptr;
    // Reservoirs: the directory their files are written to.
    std::string outputDirectory;
};

// One channel of an element.
struct RoutingChannel
{
    int source = 0;           // upstream sub-basin code, or the inflow number
    std::vector<int> members; // combined channel: [0] the count, then the further codes
    bool inflow = false;
    ChannelParams params; // with defaults in place
    ChannelTable table;
    double recessionMain = 0; // exp(-1 / storage constant)
    double recessionFlood = 0;
    // Sub-channel state (rows 0..m+1, columns 0..s+1), flood-plain share of the last outflow
    // and the last filled position of each sub-channel 0..m+1.
    std::vector<std::vector<double>> outflow;
    std::vector<double> qvzuq;
    std::vector<int> lastFilled;
    // Per tracer 1..nt, sub-channel 0..m+1 and sub-interval 0..s+1: the concentration of the
    // water in the retention storages, which their outflow carries (the inflow mixes in by
    // volume).
    std::vector<std::vector<std::vector<double>>> retentionConc;
    // Run totals of the channel's water (mm per step summed over steps, over the catchment of
    // its flow index): what entered and what left it.
    double waterIn = 0, waterOut = 0;
};

// The sub-model's arrays an element works in (AllocFlowArrays; borrowed). Flow index x: 1..n
// the sub-basins, n + number the inflows.
struct RoutingFlowLinks
{
    double** working = nullptr;      // W[t][x], t = 0..nt: mm per step, tracers concentrations
    double*** subInterval = nullptr; // F[t][k][x], sub-interval k = 1..s
    double*** translation = nullptr; // B[t][x]: buffer positions 1.., null when not carried
    const std::vector<std::vector<double>>* observedWindow = nullptr; // rows 0..20, or null
    const int* observedColumn = nullptr;                              // per sub-basin, 0 = none
};

// The values of an inflow ("ZL") as its description gives them; the inflow's table is opened by
// the routing's time step.
struct InflowSetting
{
    int number = 0;
    int mode = 0; // 1 constant, 3 intern, 4 extern
    std::string fileName;
    int startRow = 0;
    double constant = 0; // m3/s
    int column = 0;
    ModelDate start;
};

class routingclass : public modelobject
{
  public:
    // Never throws: status 0, or the code of a failure (103 for one that is no code).
    routingclass(int& status, const RoutingElementSetup& setup);
    ~routingclass() override;

    virtual void SetIrrigationDemand(double* records) { irrigationDemand_ = records; }
    // The largest of minimum, 0 and the storage-element counts of the channels.
    virtual int MaxBufferLength(int minimum);
    // Row of channel i's table for x mm per step.
    virtual int WQTableIndex(int i, double x);
    // The largest of entries 1..s (entry 1 when s is 1 or less).
    virtual double MaxSubIntervalValue(const double* values);
    // Final, so that the step's calls, which mix every tracer of a sub-interval, go straight to
    // the inline arithmetic.
    virtual double WeightedMean(double a, double b, double wa, double wb) final
    {
        return WeightedMeanOf(a, b, wa, wb);
    }
    // Keeps the inflow's values for channel i (its files are opened by the time step).
    virtual void SetInflowModus(int i, const InflowSetting& inflow);
    // Stores channel i (in channel order) and builds its table; returns its storage elements.
    virtual int SetChannelParams(int i, int source, const std::vector<int>& members,
                                 int observedFlag, const ChannelParams& values, bool tributary);
    // Ends the set-up naming channel i, whose table would take too many sub-channels.
    [[noreturn]] void FailSubChannels(int i) const;
    // Area shares of the channels, the outlet's entries of abfrel, and the zone-grid area in
    // place of the description's (INFO entry when they differ by more than 0.001 km2).
    virtual void CheckBasinArea();
    // One table file per channel in the working directory; a file that cannot be opened is
    // logged and skipped.
    virtual void WriteWQTables();
    virtual double ComputeFlowVelocity(double Q, double width, double& depth, double& radius,
                                       double& velocity, double manning, double sqrtSlope,
                                       double tolerance, int limit);
    // The routing's irrigation arrays (borrowed): offers per tracer and sub-basin, what the
    // reservoirs gave, and per sub-basin 1..n whether its demand was taken in this step.
    virtual void SetMaxIrrigationArrays(double** maxIrrigation, double** fromReservoirs,
                                        unsigned char* handled);
    virtual double M3sToMm(double x, double areaKm2, double dtMinutes);
    virtual double MmToM3s(double x, double areaKm2, double dtMinutes);
    // Appends the element's reservoirs in order.
    virtual void CollectReservoirs(std::vector<SP_class*>& list);

    // --- Routing of a step (routelem_step.cpp) and inflow files (routelem_inflow.cpp) ---------
    // Keeps the links and places the translation buffers of the element's channels in the
    // translation table, filled with the current discharge (or the observed one); the working
    // discharge of each inflow takes its current value. Code 1 when a buffer cannot be had.
    virtual void AllocFlowArrays(const RoutingFlowLinks& links);
    // Sub-channel state from the current discharge: outflows, flood-plain shares 0, last filled
    // positions at the delay of the current table row.
    virtual void InitChannelStorage();
    // One step; month < 1 is the undated initialisation (no irrigation, no soil withdrawal).
    virtual void RouteElement(const ModelDate& date);
    // Asks the processor to fetch what RouteElement works in from its channels (translation
    // buffers, sub-channel outflows and concentrations, the first table row) while the element
    // before is routed: the channels' state lies scattered in memory and, with tracers, no
    // longer fits the caches. A hint only: nothing is read or written.
    void PrefetchChannels() const;
    // Keeps records (null allowed) and fills the records of the sub-basins the channels carry.
    virtual void SetRiverExchangeRecords(RiverExchangeRecord* records, int element);
    // Refreshes those records from the routed step.
    virtual void UpdateExchangeRecords();
    // Writes the step's values of the "extern" inflows into their flow indices (codes 39, 36).
    virtual void ReadInflowStep(double** working, const ModelDate& date);
    // The sub-model's ConnectionFlags map (TG code of an outlet to whether its last reservoir
    // passes water straight through); borrowed, null while no element has reservoirs.
    void SetConnectionFlags(const std::map<int, int>* flags) { connectionFlags_ = flags; }
    // Water of channel i waiting in its translation buffer windows and retention storages, mm
    // over the catchment of its flow index (for the balance).
    double ChannelStorage(int i) const;
    // Tracer t of channel i in its translation buffer windows and retention storages: water x
    // concentration, mm x concentration over the catchment of its flow index.
    double ChannelTracerStorage(int i, int t) const;
    // Tracer t held in the element's channels and reservoirs and its run sums since the start:
    // water x concentration in m3 x concentration.
    struct TracerBudget
    {
        double ownRunoff = 0; // the outlet's own sub-basin runoff, handed on by the soil model
        double channelIn = 0; // what the channels received (other elements' outflows, inflows)
        double outflow = 0;   // the element's outflow after its reservoirs and abstractions
        double taken = 0;     // abstracted and irrigated at the outlet
        double decayed = 0;   // decayed in the channels' translation buffers and the reservoirs
    };
    // t = 0: the water's run sums, m3 (nothing decays).
    const TracerBudget& TracerSums(int t) const { return tracerSums_[static_cast<std::size_t>(t)]; }
    double ChannelTracerM3(int t) const;
    double ReservoirTracerM3(int t) const;
    // Water held in the element's channels and in its reservoirs, m3.
    double ChannelWaterM3() const;
    double ReservoirWaterM3() const;
    // Irrigation water the outlet owes: what irrigation took in earlier steps beyond the water
    // the outlet carried then, taken from its flow as soon as it carries water (mm per step over
    // the catchment of the outlet, as the flows; a negative storage of the element's river).
    double IrrigationDebt() const { return irrigationDebt_; }
    // Irrigation water the element's reservoirs owe (SP_class::IrrigationOwed), m3.
    double ReservoirIrrigationOwedM3() const
    {
        double m3 = 0;
        for (int r = 1; r <= sp_; ++r)
            m3 += reservoirs_[static_cast<std::size_t>(r)].IrrigationOwed();
        return m3;
    }
    // The flow index a channel routes (the source's zone index, or n + inflow number).
    int FlowIndex(int i) const;
    // The largest travel time of the channel tables at their smallest discharge, h.
    double LongestTravelTime() const;
    // Current discharge of inflow k in m3/s (tracer 0) or concentration.
    double InflowValue(int k, int t) const;
    // Logs the release entry and frees the channels, then the base release.
    void DeleteModule() override;

    // --- Reservoirs (routelem_reservoir.cpp) ----------------------------------------------------
    // The reservoir entry ("SP") of the description text at or after pos: the next reservoir of
    // the element reads it, creates its file and sets its volume; pos moves behind its code.
    virtual void SetSpeicherParams(const std::string& text, std::size_t& pos);
    // Every reservoir reads its rule section (codes 34, 29).
    virtual void ReadReservoirRules(std::FILE* controlFile);
    // Enter the reservoirs in the directory, the last one's connection flag in the map (both
    // owned by the sub-model and kept; the reservoirs stay in place from now on).
    virtual void RegisterReservoirs(ReservoirDirectory* directory);
    virtual void RegisterHydraulicConnection(ConnectionFlags* flags);
    // Code 29 for a hydraulic connection whose target is no registered reservoir.
    void CheckConnectionTargets() const;
    // The first outflow of each reservoir at the start date, limited by its volume.
    virtual void InitReservoirOutflow(const ModelDate& start);
    // Writes the buffered rows of the reservoir files.
    virtual void FlushElementFiles();
    // The rows buffered now in the reservoir and abstraction files are those of complete model
    // steps; after a failed step only they are written (KeepCompleteRows).
    void MarkCompleteRows();
    void KeepCompleteRows();
    int ReservoirCount() const { return sp_; }
    SP_class& Reservoir(int r) { return reservoirs_[static_cast<std::size_t>(r)]; }

    // --- Abstractions (routelem_abstraction.cpp) ------------------------------------------------
    // The abstraction entry ("AL") at or after pos: the next abstraction of the element reads it
    // (codes 44, 37, 38); pos moves on.
    virtual void SetAblaufModus(const std::string& text, std::size_t& pos, const ModelDate& start);
    // Every abstraction of modes 6..8 reads its rule section (codes 34, 29).
    virtual void ReadAbstractionRules(std::FILE* controlFile);
    int AbstractionCount() const { return al_; }
    AL_class& Abstraction(int l) { return abstractions_[static_cast<std::size_t>(l)]; }
    // Zone index of the first tributary channel's source, 0 without tributary channels.
    int FirstSourceIndex() const;

    int ChannelCount() const { return static_cast<int>(channels_.size()) - 1; }
    const RoutingChannel& Channel(int i) const { return channels_[static_cast<std::size_t>(i)]; }
    double ChannelShare(int i) const { return shares_[static_cast<std::size_t>(i)]; }
    const InflowSetting& Inflow(int k) const { return inflows_[static_cast<std::size_t>(k)]; }
    int InflowCount() const { return zl_; }
    int TgCode() const { return tgCode_; }
    double Area() const { return area_; }
    double AreaFactor() const { return areaFactor_; }
    int ObservedFlag() const { return observedFlag_; }
    // Element outflow of tracer t, entries 0..s.
    const std::vector<double>& Outflow(int t) const
    {
        return outflow_[static_cast<std::size_t>(t)];
    }

    // --- State section (routing/channel/routing_state.cpp) -------------------------------------
    // The element's block of the routing's state section: translation buffers, sub-channel
    // outflows and flood-plain shares of every channel, the exchange records of its sub-basins
    // (when bound), its reservoirs' storages and running-average histories, and the irrigation
    // water its outlet owes.
    virtual void WriteElementStorage(std::FILE* file);
    // Reads the block written by WriteElementStorage (version 2) or by the older layout (version
    // 1, no layout numbers); storedDt: the time step of the stored state, minutes. A channel
    // stored with another layout is converted (ReadTranslationBuffer), and so is every later one
    // of the element. Code 71 for a block that does not belong to this element.
    virtual void ReadElementStorage(std::FILE* file, const std::string& path, int version,
                                    double storedDt);
    // Reads the stored state of channel i (flow index x, tracer t) saved with storedCount
    // sub-channels: mode 1 its translation buffer, mode 2 its sub-channel outflows; one value per
    // stored sub-channel spread over the current ones, water scaled by the ratio of time steps.
    virtual void ReadTranslationBuffer(std::FILE* file, int t, int i, int x, double storedDt,
                                       int storedCount, int mode);
    // Whether the last ReadElementStorage found no exchange-record lines although records are
    // bound (the records then stay as bound).
    bool StateRecordsMissing() const { return stateRecordsMissing_; }

  private:
    void Allocate();
    // Steps of RouteElement (routelem_step.cpp).
    void IrrigateAtSources();
    void AddOwnRunoff();
    void RouteChannel(int i, bool dated);
    void TakeSoilWithdrawal(int i);
    double MixCombinedChannel(int i, int x);
    bool ObservedValue(int y, double& value) const;
    void RouteSubChannel(int i, int x, int j);
    // The tracers' windows of channel i's sub-channel starting after base moved on by the
    // sub-intervals, with the decay of a step booked over the positions up to filled that hold
    // water (the water's window moved first).
    void ShiftTracerWindows(int i, int x, int base, int a4, int filled);
    // The retention of sub-channel j's sub-intervals that left the window: its storages'
    // outflow and the tracers mixed in them, into channelFlow_.
    void RetainSubChannel(int i, int x, int j, int base);
    // Places the channel flow of the step at positions P .. P + s - 1 of the translation buffer
    // of x whose water waits up to position Z; the water placed equals the water entering.
    void PlaceInTranslationBuffer(int x, int P, int Z);
    bool PassesStraightOn(const RoutingChannel& c) const;
    void AddChannelToOutflow(int i, int x, double weightSum);
    // The factor that turns channel i's flows (mm over the catchment of x) into the element's.
    double ChannelFactor(int i, int x, double weightSum) const;
    // mm per step over the element's catchment to m3 per step, as the reservoirs convert.
    double StepM3(double mm) const;
    // Sum over the sub-intervals of water x concentration of tracer t (entries 1..s), / s.
    double SubIntervalTracer(const std::vector<std::vector<double>>& flow, int t) const;
    // The mean water of flow[0] over the sub-intervals.
    double SubIntervalWater(const std::vector<std::vector<double>>& flow) const;
    void FinishOutflow();
    void IrrigateAtOutlet();
    void RefreshRecord(int i, int y);
    void AllocateBuffer(int x, int positions, bool observed);
    // Inflow files (routelem_inflow.cpp).
    void OpenInflowFile(int k);
    std::string TableFileName(int i) const;
    std::string TableTitle(int i) const;
    void WriteTable(std::FILE* file, int i) const;
    int ZoneIndex(int code) const { return zoneRank_[code]; }

    int zoneCount_ = 0;
    int tracerCount_ = 0;
    int tgCode_ = 0;
    int ol_ = 0, sumtrib_ = 0, amp_ = 0, zl_ = 0, al_ = 0, sp_ = 0;
    double area_ = 0;       // km2
    double areaFactor_ = 1; // second TG value
    double dtMinutes_ = 0;
    int subIntervals_ = 1;
    int observedFlag_ = 0;
    int lakeSwitch_ = 0;
    int readMode_ = 0;
    const LakeGrids* lakeGrids_ = nullptr; // lakes on: the routing's lake grids, borrowed
    double* const* abfrel_ = nullptr;
    const int* zoneRank_ = nullptr;
    TracerEntry* tracers_ = nullptr;
    double* irrigationDemand_ = nullptr;
    double** maxIrrigation_ = nullptr;
    double** maxIrrigationFromReservoirs_ = nullptr;
    unsigned char* irrigationHandled_ = nullptr;
    double irrigationDebt_ = 0; // IrrigationDebt()

    std::vector<RoutingChannel> channels_; // 0..c
    std::vector<double> shares_;           // 0..c + "&"
    std::vector<InflowSetting> inflows_;   // 0..ZL
    // Inflow files and current values (per tracer 0..nt of 0..ZL; tracer 0 in m3/s).
    std::vector<std::unique_ptr<TimeSeriesTable>> inflowTables_;
    std::vector<std::vector<double>> inflowValues_;
    // Links of the time step (borrowed).
    RoutingFlowLinks flows_;
    RiverExchangeRecord* records_ = nullptr;
    const std::map<int, int>* connectionFlags_ = nullptr;
    int elementNumber_ = 0;
    // Translation buffers of the channels: per flow index x carried here, per tracer 0..nt.
    std::map<int, std::vector<std::vector<double>>> buffers_;
    // Per tracer 0..nt, entries 0..s: the element outflow and the channel flow of a step.
    std::vector<std::vector<double>> outflow_;
    std::vector<std::vector<double>> channelFlow_;
    // Per tracer 0..nt scratch values for mixing and abstraction outflow.
    std::vector<std::vector<double>> scratch_;
    std::vector<TracerBudget> tracerSums_; // 0 the water, 1..nt the tracers
    // 0..nt: the share of each tracer left after one step's decay in the translation buffers (1
    // for the water and a tracer without a half-life); the step and the half-lives are fixed.
    std::vector<double> decayPerStep_;
    std::vector<double> channelWeights_; // 0..c: the combined channels' weight sums

    // Reservoirs 1..SP at the outlet (routelem_reservoir.cpp); never resized after the set-up,
    // since the sub-model's directory holds addresses of their levels.
    void CreateReservoirs();
    void RouteReservoirs(const ModelDate& date, double reservoirIrrigation, double total);
    // Abstractions 1..AL (routelem_abstraction.cpp): step 6 of the routing, returns the total T
    // (mm per step) handed to the last reservoir; R the irrigation volume (m3) of the reservoirs.
    void CreateAbstractions();
    // Volume (m3) irrigation takes from the last reservoir this step (0 undated or without).
    double ReservoirIrrigation(const ModelDate& date) const;
    double RouteAbstractions(const ModelDate& date, double R);
    void FeedInternalInflow(const AL_class& a, double amount, int g);
    std::vector<AL_class> abstractions_;
    int abstractionsSet_ = 0;
    std::vector<SP_class> reservoirs_;
    int reservoirsSet_ = 0; // reservoirs configured by SetSpeicherParams

    // State section (routing/channel/routing_state.cpp).
    enum class StateBlock
    {
        Member,
        Own,
        Inflow
    };
    void WriteFlowBlock(std::FILE* file, int i, int x, StateBlock kind) const;
    void WriteReservoirStorage(std::FILE* file);
    void ReadFlowBlock(std::FILE* file, int i, int x, bool inflow);
    void ReadTracerBlock(std::FILE* file, int t, int i, int x);
    void ReadSubChannels(std::FILE* file, int i, int x);
    void ReadExchangeRecord(std::FILE* file, int x);
    void ReadReservoirStorage(std::FILE* file);
    void RestoreLastFilled(int i);
    // The last filled positions of channel i's sub-channels when the file holds them (false when
    // it does not, or when the channel is converted from other counts).
    bool ReadLastFilled(std::FILE* file, int i, int x);
    // The optional line of the retention storages' concentrations (ReadFlowBlock).
    void ReadRetentionConcentrations(std::FILE* file, int i, int x);
    // The irrigation water the outlet owes when the file holds the line, else 0.
    void ReadIrrigationDebt(std::FILE* file);
    [[noreturn]] void FailState(const std::string& message) const;
    // One "%lf" of the section: false when there is none; a value that is not finite fails with
    // the file and the line (errc::StateValueNotFinite).
    bool ReadStateDouble(std::FILE* file, double& v) const;
    // The numbers of the next line (LineNumbers), each finite or the same failure.
    std::vector<double> StateLineNumbers(std::FILE* file) const;
    // A value v of channel x's translation buffer or sub-channel outflows (tracer t, 0: water)
    // read from the line of the file's position: outside its range it fails with
    // errc::StateValueOutOfRange naming the file, the line, the channel and the value.
    void CheckChannelValue(std::FILE* file, int t, int x, double v, const std::string& what) const;
    const std::string* statePath_ = nullptr; // during ReadElementStorage
    int stateVersion_ = 2;
    double stateDt_ = 0; // minutes
    int stateLines_ = 0; // lines passed within the block
    bool stateConverting_ = false;
    int storedSubChannels_ = 0; // m of the block being read
    bool stateRecordsMissing_ = false;
};
