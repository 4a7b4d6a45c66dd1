#pragma once
// SoilEntry: one soil type of the soil table, and the reading of the table and the check of the
// grid "soil_types".
//
// A soil type is a column of layers 1..LayerCount from the top, grouped into horizons, each
// layer with its thickness and van Genuchten (1980) - Mualem (1976) parameters. When an entry
// has been read, every layer 0..n gets look-up tables of water content and relative
// conductivity at 30 fixed suctions (0 to 150 m of water column); the soil model builds the
// 1000-step pressure-head tables at its set-up (BuildHeadTables). The per-cell queries then
// only look up and interpolate in these tables; only the two builders evaluate powers. The
// look-ups take constant time: BuildHydraulicTables also builds, per layer, an index from the
// water content (or the suction) to the table interval, so that a query starts at most a few
// points before its interval instead of searching the whole table.
//
// Every per-layer array has LayerCount + 1 elements, element 0 included (the readers give it the
// value of layer 1, and it gets tables of its own). The entry owns all its arrays and tables.
//
// The configuration keeps the table as std::vector<SoilEntry> from ReadSoilTable: element 0
// holds the number of soil types in its Code, elements 1..N the types in table order. After
// CheckSoilGrid the grid "soil_types" holds each cell's entry position, with which the soil
// model indexes the table.
//
// Threads: the queries only read the entry and may be called from parallel cell loops; the
// readers and builders run once, on one thread, before the time loop.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

class DiagnosticsLog;
class modelobject;
class SoilRowColumns; // the words of one one-line row (soil_read.cpp)

class SoilEntry
{
  public:
    // Length of the suction grid tables (last index; element 0 unused).
    static constexpr int kGridLength = 30;
    // Steps of the pressure-head tables.
    static constexpr int kHeadSteps = 1000;
    // The fixed suctions of the grid tables, elements 1..30, m of water column.
    static constexpr std::array<double, kGridLength + 1> kSuctionGrid = {
        0,    0,   0.0005, 0.001, 0.002, 0.005, 0.007, 0.01, 0.02, 0.03, 0.05,
        0.07, 0.1, 0.15,   0.2,   0.3,   0.4,   0.6,   0.8,  1.2,  1.6,  2.6,
        3.45, 6.9, 20,     35,    50,    75,    100,   125,  150};

    // An entry of the soil model's own snow-layer types (no code) and a table entry.
    SoilEntry();
    explicit SoilEntry(int code);
    SoilEntry(const SoilEntry&) = delete;
    SoilEntry& operator=(const SoilEntry&) = delete;
    SoilEntry(SoilEntry&&) = default;
    SoilEntry& operator=(SoilEntry&&) = default;
    ~SoilEntry() = default;

    // --- table builders (soil_hydraulics.cpp) ----------------------------------------------------

    // The four grid tables of one layer (0..n): water content and relative conductivity at the
    // fixed suctions, from saturation (element 1) to the residual water content (element 30).
    void BuildHydraulicTables(int layer);
    // The three 1000-step head tables of one layer (allocated by the readers): effective
    // saturation and its derivative by the head, from 0 down to HeadTableLimit, with the head
    // scaled by scale, and the head shift by capacity fraction.
    void BuildHeadTables(int layer, double scale);

    // --- per-cell queries (soil_hydraulics.cpp) -------------------------------------------------

    // The ksat array (layers 0..n, m/s as given in the table); none before reading.
    const double* GetKsat() const { return ksat.empty() ? nullptr : ksat.data(); }
    // Water content (m3/m3) at a suction in m: theta_sat at 0 and below, theta_res at 150 m and
    // above, linear between grid points.
    double WaterContentAtSuction(int layer, double suctionM) const;
    // Suction in m at a water content: 0 at the first grid value and above, 150 at theta_res and
    // below.
    double SuctionAtWaterContent(int layer, double theta) const;
    // Whether layer's suction table falls with its index throughout (then the suction falls
    // with the water content); false before the tables are built.
    bool SuctionFallsWithWaterContent(int layer) const
    {
        const LayerIndex* index = IndexOf(layer);
        return index && index->suction.valid;
    }
    // Relative hydraulic conductivity (0..1) at the smaller of two water contents.
    double RelativeConductivity(int layer, double thetaA, double thetaB) const;

    // One layer's two look-ups above held as plain pointers (LookupOf), for a caller that asks
    // the same layer many times: SuctionAt and RelativeConductivityAt give exactly what
    // SuctionAtWaterContent and RelativeConductivity give for the layer, which run the same
    // code. Valid while the entry and its tables are neither moved nor rebuilt.
    class LayerLookup
    {
      public:
        double SuctionAt(double theta) const;
        double RelativeConductivityAt(double thetaA, double thetaB) const;
        // SuctionAt for a caller whose water contents stay close together from call to call:
        // the interval of the table segment tried first (1 on the first call), replaced by the
        // one the look-up took. The same value as SuctionAt: a water content lies in one
        // segment only.
        double SuctionAt(double theta, int& segment) const;
        // The suction (m, its magnitude) at the table's last point, the largest of a table
        // whose suction falls with the water content throughout; infinite for any other
        // table (without an index).
        double LastSuction() const
        {
            return suctionIndex_ ? std::fabs(suction_[ls_])
                                 : std::numeric_limits<double>::infinity();
        }

      private:
        friend class SoilEntry;
        const SoilEntry* entry_ = nullptr;
        int layer_ = 0;
        const double* thetaS_ = nullptr;          // ThetaForSuction of the layer
        const double* suction_ = nullptr;         // SuctionGrid of the layer
        const void* suctionIndex_ = nullptr;      // its FallingIndex; null: search
        const double* thetaK_ = nullptr;          // ThetaForConductivity of the layer
        const double* relK_ = nullptr;            // RelativeConductivityTable of the layer
        const void* conductivityIndex_ = nullptr; // its FallingIndex; null: search
        int ls_ = 0;                              // SuctionTableLength
        int lc_ = 0;                              // ConductivityTableLength
    };
    LayerLookup LookupOf(int layer) const;
    // Water content at field capacity (3.45 m suction), the value WaterContentAtSuction gives,
    // kept by BuildHydraulicTables.
    double FieldCapacity(int layer) const;
    // Per layer i = 1..n of a soil column, at element offset + i: effective saturation and
    // capacity (1/m) from the pressure head (m, negative when unsaturated) and the water
    // content. Nothing without heads.
    void SaturationFromHead(int offset, double* saturation, double* capacity, const double* heads,
                            const double* waterContents) const;
    // Per layer i = 1..n, at element offset + i: volumetric heat capacity
    // DryDensity x DryHeatCapacity + (share x c + (1 - share) x h(T)) x b x theta + addend, h(T)
    // blending d (at 0 degC and above) into e (at -20 degC and below).
    void LayerHeatCapacity(int offset, const double* temperatures, double* result, double share,
                           double addend, double b, double c, double d, double e,
                           const double* waterContents) const;

    // --- readers (soil_read.cpp) ----------------------------------------------------------------

    // Fills the entry from a block ("code name method = MultipleHorizons; { key = value; ... }").
    // Failures: code 29 (one FATAL entry naming the code and the text).
    void ReadBlock(DiagnosticsLog* log, const std::string& text);
    // Fills the entry from a one-line row; variant 2 reads the layer part too. Code 30.
    void ReadLegacyRow(DiagnosticsLog* log, const std::string& row, int variant);

    // Whole-key matching inside a block text: the key, optional blanks and tabs, "="; not
    // preceded or followed by a letter, digit or "_". last: the last such occurrence, else the
    // first. Returns the position of the value text (after "="), npos when the key is absent.
    static std::size_t FindKey(const std::string& text, const std::string& key, bool last);
    // The value text of a key: from after "=" to the next ";" (or the end of the text).
    static std::string ValueText(const std::string& text, std::size_t valuePos);
    // A list key ("layers" while HorizonCount < 1: sets HorizonCount and LayersPerHorizon and
    // returns LayerCount). Other lists fill layers 0..n of array, horizon by horizon, a short
    // list repeating its last number; returns the number of layers filled, 0 when the key is
    // absent. A value that cannot be read fails with code 29 (by the caller's guard).
    int ReadHorizonList(const std::string& text, const std::string& key, std::vector<double>* array,
                        int horizonCount);
    // A single-value key: false when absent; a value that is not a number fails with code 29
    // (by the caller's guard).
    static bool ReadSingleValue(const std::string& text, const std::string& key, double& value);
    // "GrainSizeDist": false when absent; fails (by the caller's guard) when present but short.
    bool ReadGrainSizeDist(const std::string& text);

    // --- fields -----------------------------------------------------------------------------------

    std::string Name;        // one word
    int Code = 0;            // in entry 0 of a table: the number of entries
    int Method = 0;          // 1 one-line row (van Genuchten), 0 block entry
    double FCap = 0;         // per-type value "FCap"
    double mSB = 0;          // per-type value "mSB"
    double CapacityDiff = 0; // (mSB - FCap) x 0.01
    double ksat_topmodel = 0;
    double suction = 0;
    int ConductivityTableLength = 0; // last index of the conductivity tables: 30 once read
    int SuctionTableLength = 0;      // last index of the suction tables: 30 once read
    int LayerCount = 0;
    int HorizonCount = 0;
    std::vector<int> LayersPerHorizon; // element h: layers of horizon h; element 0: LayerCount

    // Per layer 0..n, each of table length + 1 elements. Written only by BuildHydraulicTables,
    // which also builds the queries' index over them: a table changed afterwards would be read
    // through a stale index.
    std::vector<std::vector<double>> ThetaForConductivity;
    std::vector<std::vector<double>> RelativeConductivityTable;
    std::vector<std::vector<double>> ThetaForSuction;
    std::vector<std::vector<double>> SuctionGrid; // m

    // Per layer 0..n.
    std::vector<double> ksat;        // saturated hydraulic conductivity, m/s
    std::vector<double> thickness;   // m
    std::vector<double> theta_sat;   // m3/m3
    std::vector<double> theta_res;   // m3/m3
    std::vector<double> Par_n;       // van Genuchten n
    std::vector<double> Par_m;       // van Genuchten m
    std::vector<double> alpha;       // van Genuchten alpha, 1/m
    std::vector<double> Par_tau;     // Mualem tortuosity exponent
    std::vector<double> k_recession; // decrease factor of ksat with depth, per horizon

    double KsatRecessionBase = 0; // decrease factor of ksat with depth of a one-line row
    double maxratio = 0;
    double EvapMaxDepth = 0.1;    // m
    double MaxInterflowDepth = 0; // m
    double ThicknessScaling = 0;
    double TotalThickness = 0; // m, layers 1..n after scaling
    double PMacroThresh = 1;   // given value / 3 600 000
    double MacroCapacity = 0;  // given value / 3 600 000
    double MacroDepth = 0;
    double CapacityRedu = 1;
    std::array<double, 7> GrainSizeDist = {0.3333, 0.3333, 0.3334, 0, 0, 0, 0};
    std::array<double, 11> SU_PAR = {};

    // Per layer 0..n; -1 means "not given".
    std::vector<double> DryHeatCapacity;
    std::vector<double> DryDensity;
    std::vector<double> DryThermalConduct;

    double KMinFrozenSoil = -1;
    double LnKMinFrozenSoil = -20;
    double HeadTableLimit = -10; // m, negative
    // Kept by the soil model for its heat conduction; -1: not yet computed.
    std::array<double, 2> HeatWorkValues = {-1, -1};
    int HeadTableLength = kHeadSteps;
    // Per layer 0..n, HeadTableLength + 1 elements each.
    std::vector<std::vector<double>> SaturationByHead;
    std::vector<std::vector<double>> CapacityByHead; // 1/m
    std::vector<std::vector<double>> HeadShiftTable; // m

  private:
    // Start points into one falling table t[1..last] of a layer (water contents by suction),
    // for a water content x with t[1] > x >= t[last] and its deficit d = t[1] - x: kBuckets
    // equal buckets of d, and below the second of them (where the wet end's points crowd
    // together) 16 buckets per octave of d, from the leading bits of d. A bucket's start k has
    // t[k] > x for every x in it; the interval k with t[k] > x >= t[k+1] is then at most a few
    // points further on. Unused (valid false) for a table that rises anywhere.
    struct FallingIndex
    {
        static constexpr int kBuckets = 128;
        static constexpr int kWetBuckets = 512;
        double top = 0;      // t[1]
        double scale = 0;    // equal buckets per unit of water content
        double wetLimit = 0; // deficits below it take the octave buckets
        std::uint64_t wetFirst = 0;
        std::array<unsigned char, kBuckets> start = {};
        std::array<unsigned char, kWetBuckets> wetStart = {};
        bool valid = false;

        void Build(const std::vector<double>& t, int last);
        int Find(const double* t, double x) const;

        // The leading bits of a positive double (exponent and four bits of the mantissa),
        // rising with it, and the smallest double of such a key.
        static constexpr int kKeyShift = 48;
        static std::uint64_t KeyOf(double v)
        {
            std::uint64_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            return bits >> kKeyShift;
        }
        static double LowerEndOf(std::uint64_t key)
        {
            const std::uint64_t bits = key << kKeyShift;
            double v;
            std::memcpy(&v, &bits, sizeof v);
            return v;
        }
    };
    struct LayerIndex
    {
        FallingIndex suction;          // over ThetaForSuction
        FallingIndex conductivity;     // over ThetaForConductivity
        double fieldCapacity = 0;      // WaterContentAtSuction(layer, 3.45)
        bool suctionGridFixed = false; // SuctionGrid is kSuctionGrid (the suction index applies)
    };
    std::vector<LayerIndex> layerIndex_; // per layer 0..n, filled by BuildHydraulicTables

    // The searches of the queries over the whole table, for a layer without an index.
    double SearchWaterContentAtSuction(int layer, double suctionM) const;
    double SearchSuctionAtWaterContent(int layer, double theta) const;
    double SearchRelativeConductivity(int layer, double theta) const;
    const LayerIndex* IndexOf(int layer) const;

    // Sets the layer arrays to n + 1 elements (the heat arrays to -1, k_recession to 1).
    void AllocateLayers(int n);
    // Grid tables of layers 0..n and the head tables' storage.
    void BuildAllTables();
    // The guarded part of ReadBlock; throws std::runtime_error on any failure.
    void ReadBlockValues(DiagnosticsLog* log, const std::string& text);
    // Its steps: the horizons' layer counts and the six lists every block gives (returns the
    // number of layers); the evaporation depth and the thickness scaling; the grain-size
    // fractions (sand above 0, none below 0, the sum 1); the optional values of the column
    // (SU_PAR00..10, Par_tau, k_recession, macropores, heat, frozen soil); those of the TOPMODEL
    // approach, Par_m and the interflow depth.
    int ReadBlockHorizons(const std::string& text);
    void ReadBlockThickness(DiagnosticsLog* log, const std::string& text, int n);
    void CheckGrainSizes(DiagnosticsLog* log, const std::string& text) const;
    void ReadBlockSoilValues(const std::string& text);
    void ReadBlockTopmodelValues(const std::string& text);
    // An optional list or single value of a block: fallback (every layer) when absent.
    void ReadHorizonListOr(const std::string& text, const char* key, std::vector<double>& array,
                           double fallback);
    static void ReadSingleValueOr(const std::string& text, const char* key, double& value,
                                  double fallback);
    // The steps of ReadLegacyRow: code, name and the TOPMODEL values (columns 1 to 6); the
    // method, the van Genuchten values and the number of layers (columns 7 to 12; variant 2);
    // the layers' thickness and ksat from the layer thickness t (column 13).
    void ReadRowTopmodel(const SoilRowColumns& columns);
    void ReadRowVanGenuchten(DiagnosticsLog* log, const SoilRowColumns& columns);
    void SetRowLayerProfile(double t);
    void ApplyKsatRecession();
};

// --- the per-cell queries that take constant time, inline for the column's inner loops ---------

// The k with t[k] > x >= t[k+1], for t[1] > x >= t[last] (or x not a number: then the start).
inline int SoilEntry::FallingIndex::Find(const double* t, double x) const
{
    const double d = top - x;
    int k;
    if (d < wetLimit)
    {
        const std::uint64_t key = KeyOf(d);
        k = key <= wetFirst ? 1 : wetStart[std::min<std::size_t>(key - wetFirst, kWetBuckets - 1)];
    }
    else
    {
        const double b = d * scale;
        k = start[static_cast<std::size_t>(b < kBuckets ? static_cast<int>(b) : kBuckets - 1)];
    }
    while (t[k + 1] > x)
        ++k;
    return k;
}

inline const SoilEntry::LayerIndex* SoilEntry::IndexOf(int layer) const
{
    const std::size_t l = static_cast<std::size_t>(layer);
    return l < layerIndex_.size() ? &layerIndex_[l] : nullptr;
}

inline SoilEntry::LayerLookup SoilEntry::LookupOf(int layer) const
{
    LayerLookup l;
    l.entry_ = this;
    l.layer_ = layer;
    const LayerIndex* index = IndexOf(layer);
    const std::size_t i = static_cast<std::size_t>(layer);
    l.ls_ = SuctionTableLength;
    l.lc_ = ConductivityTableLength;
    if (index && index->suction.valid)
    {
        l.suctionIndex_ = &index->suction;
        l.thetaS_ = ThetaForSuction[i].data();
        l.suction_ = SuctionGrid[i].data();
    }
    if (index && index->conductivity.valid)
    {
        l.conductivityIndex_ = &index->conductivity;
        l.thetaK_ = ThetaForConductivity[i].data();
        l.relK_ = RelativeConductivityTable[i].data();
    }
    return l;
}

inline double SoilEntry::LayerLookup::SuctionAt(double theta) const
{
    if (!suctionIndex_)
        return entry_->SearchSuctionAtWaterContent(layer_, theta);
    const double* g = suction_;
    const double* t = thetaS_;
    const int ls = ls_;
    if (theta <= t[ls])
        return g[ls];
    if (theta >= t[1])
        return 0;
    const int k = static_cast<const FallingIndex*>(suctionIndex_)->Find(t, theta);
    const double w = (theta - t[k + 1]) / (t[k] - t[k + 1]);
    return w * g[k] + (1 - w) * g[k + 1];
}

inline double SoilEntry::LayerLookup::SuctionAt(double theta, int& segment) const
{
    if (!suctionIndex_)
        return entry_->SearchSuctionAtWaterContent(layer_, theta);
    const double* g = suction_;
    const double* t = thetaS_;
    const int ls = ls_;
    if (theta <= t[ls])
        return g[ls];
    if (theta >= t[1])
        return 0;
    int k = segment;
    if (!(t[k] > theta && theta >= t[k + 1]))
    {
        k = static_cast<const FallingIndex*>(suctionIndex_)->Find(t, theta);
        segment = k;
    }
    const double w = (theta - t[k + 1]) / (t[k] - t[k + 1]);
    return w * g[k] + (1 - w) * g[k + 1];
}

inline double SoilEntry::LayerLookup::RelativeConductivityAt(double thetaA, double thetaB) const
{
    const double theta = std::min(thetaA, thetaB);
    if (!conductivityIndex_)
        return entry_->SearchRelativeConductivity(layer_, theta);
    const double* t = thetaK_;
    const double* r = relK_;
    const int lc = lc_;
    if (t[lc] > theta)
        return r[lc];
    if (theta >= t[1])
        return 1;
    const int k = static_cast<const FallingIndex*>(conductivityIndex_)->Find(t, theta);
    const double w = (theta - t[k + 1]) / (t[k] - t[k + 1]);
    return w * r[k] + (1 - w) * r[k + 1];
}

inline double SoilEntry::SuctionAtWaterContent(int layer, double theta) const
{
    return LookupOf(layer).SuctionAt(theta);
}

inline double SoilEntry::RelativeConductivity(int layer, double thetaA, double thetaB) const
{
    return LookupOf(layer).RelativeConductivityAt(thetaA, thetaB);
}

// Reads the section "[soil_table]" of the configuration's control file. stream is the control
// file that config.FindSection positions (the configuration's own open ".intern" copy); the
// configuration's log receives the entries. variant is the configuration variant (2).
// Returns N + 1 entries (entry 0: Code N). Codes: 17 (section missing, count unreadable,
// section ending early), 29 (a block), 30 (a one-line row, layer counts that differ), 1563 (an
// item of a block with a key the block does not know).
std::vector<SoilEntry> ReadSoilTable(modelobject& config, std::FILE* stream, int variant);

// The items of the soil or snow type block text (its lines as read, from the byte start of
// stream on) against the keys SoilEntry::ReadBlock reads: code 1563 naming where (the section and
// "soil type ", completed with the block's code and name), the line and the key.
void CheckSoilBlockKeys(DiagnosticsLog* log, std::FILE* stream, long start,
                        const std::string& block, const std::string& where);

// Checks the codes of the grid at pool position entry ("soil_types") against the table and
// replaces them by entry positions, on the first process; then scatters the grid to the other
// processes and exchanges its halo strips. Collective. Code 32 (on every process alike) when a
// cell of the zone grid holds a code that is not in the table or not an integer.
void CheckSoilGrid(modelobject& config, int entry, const std::vector<SoilEntry>& table);
