// Layer hydraulics of one soil column: heads, interface conductivities, Darcy fluxes, lateral
// outflow, the flux limiter and depth averages (see unsatzon_column.h for the conventions).

#include "soil/column/unsatzon_column.h"

#include "tables/soil.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

ColumnWork::ColumnWork(int layers, int snowLayers, int tracers)
    : N(layers), nsnow(snowLayers), nt(std::min(tracers, kMaxTracers))
{
    stride_ = 2 * (layers + snowLayers + 1);
    const int blocks = 33 + 3 * nt;
    storage_.assign(static_cast<std::size_t>(blocks) * stride_, 0.0);
    for (double** a : {&theta,       &dz,
                       &thetaSat,    &thetaRes,
                       &Hb,          &head,
                       &q,           &thetaStart,
                       &thetaIt,     &thetaNew,
                       &psiStart,    &Lat,
                       &Src,         &Snk,
                       &SE,          &Ks,
                       &transpV,     &transpSum,
                       &evapLayer,   &rootShare,
                       &rootWeight,  &macroCapacity,
                       &macroInflow, &baseLayer,
                       &gwInLayer,   &limitFactor,
                       &available,   &latScaled,
                       &e1Scaled,    &e2Scaled,
                       &qScaled,     &rootWeightTaken,
                       &lowerLimit})
        *a = Block();
    for (int t = 1; t <= nt; ++t)
    {
        conc[t] = Block();
        concOld[t] = Block();
        riverConc[t] = Block();
    }
    memoryStorage_.assign(static_cast<std::size_t>(stride_), LookupMemory{});
    dryMemory = memoryStorage_.data() + nsnow;
    suctionStorage_.assign(static_cast<std::size_t>(stride_), SuctionMemory{});
    suctionMemory = suctionStorage_.data() + nsnow;
    segmentStorage_.assign(static_cast<std::size_t>(stride_), 1);
    projectedSegment = segmentStorage_.data() + nsnow;
    tablesStorage_.assign(static_cast<std::size_t>(kTableSets) * stride_, SoilEntry::LayerLookup{});
    fieldCapacityStorage_.assign(static_cast<std::size_t>(kTableSets) * stride_, 0.0);
    seenStorage_.assign(static_cast<std::size_t>(stride_), 1.0);
    seen = seenStorage_.data() + nsnow;
}

void ColumnWork::StartLookupMemory()
{
    ++memoryStamp;
    memoryOn = true;
}

double* ColumnWork::Block()
{
    double* b = storage_.data() + static_cast<std::size_t>(next_) * stride_ + nsnow;
    ++next_;
    return b;
}

namespace
{
// Soil-table entry and horizon index of layer j.
struct Horizon
{
    const SoilEntry* entry;
    int index;
};

Horizon HorizonOf(const ColumnParams& p, const ColumnWork& w, int j)
{
    if (j >= 1 || !p.snowType)
        return {p.soil, std::max(j, 0)};
    return {p.snowType, j + w.nsnow};
}

// Share of the water content seen by the look-ups: 1 - (1 - SE) e; 1 without SE.
double FrozenFactor(const ColumnParams& p, const ColumnWork& w, int j)
{
    if (!w.hasSE)
        return 1.0;
    const double e = j >= 1 ? p.eSoil : p.eSnow;
    return 1.0 - (1.0 - w.SE[j]) * e;
}

double LookUpSuction(const ColumnParams& p, const ColumnWork& w, int j, double theta)
{
    const Horizon h = HorizonOf(p, w, j);
    return h.entry->SuctionAtWaterContent(h.index, FrozenFactor(p, w, j) * theta);
}

// Layer j's suction at theta from memory when the memory is on and holds the same bits of theta
// (the look-up is a fixed function of theta while it is on), else looked up and remembered.
double Suction(const ColumnParams& p, const ColumnWork& w, int j, double theta)
{
    if (!w.memoryOn)
        return LookUpSuction(p, w, j, theta);
    ColumnWork::SuctionMemory& m = w.suctionMemory[j];
    const std::uint64_t key = std::bit_cast<std::uint64_t>(theta);
    if (m.stamp == w.memoryStamp && m.key == key)
        return m.value;
    m.value = w.layerTables[j].SuctionAt(w.seen[j] * theta);
    m.key = key;
    m.stamp = w.memoryStamp;
    return m.value;
}

// Layer j's suction at a projected water content of the limiter: the same value as Suction,
// looked up without the memory, whose one value per layer a projected water content would only
// displace (the heads' next look-up at the iterate could no longer find it). With the memory on
// it tries the table segment of the layer's last projected look-up first (projectedSegment).
[[gnu::always_inline]] inline double ProjectedSuction(const ColumnParams& p, const ColumnWork& w,
                                                      int j, double theta)
{
    return w.memoryOn ? w.layerTables[j].SuctionAt(w.seen[j] * theta, w.projectedSegment[j])
                      : LookUpSuction(p, w, j, theta);
}

// Inline in the flux loop, which asks it once or twice per layer and iteration.
[[gnu::always_inline]] inline double RelK(const ColumnParams& p, const ColumnWork& w, int j,
                                          double theta)
{
    if (w.memoryOn)
    {
        return w.layerTables[j].RelativeConductivityAt(theta, w.seen[j] * theta);
    }
    const Horizon h = HorizonOf(p, w, j);
    return h.entry->RelativeConductivity(h.index, theta, FrozenFactor(p, w, j) * theta);
}

// Last layer whose Src or Snk extends the search below layer i.
int ExtendOverSources(const ColumnWork& w, int i)
{
    while (i < w.N && (w.Src[i + 1] > 0 || w.Snk[i + 1] > 0))
        ++i;
    return i;
}

// Ks of the call and the permafrost cut; returns the (possibly cut) surface input.
double CopyConductivities(const ColumnParams& p, ColumnWork& w, double Qin)
{
    const double* ks = p.soil->GetKsat();
    for (int j = 0; j <= w.N; ++j)
        w.Ks[j] = ks[j];
    if (p.snowType && w.nsnow > 0)
    {
        const double* kss = p.snowType->GetKsat();
        for (int j = -w.nsnow; j <= 0; ++j)
            w.Ks[j] = kss[j + w.nsnow];
    }
    if (p.permafrostThaw > p.nodata)
    {
        double D = 0;
        for (int j = 1; j <= w.N; ++j)
        {
            D += w.dz[j];
            if (p.permafrostThaw < D)
            {
                w.Ks[j] = p.reducedKsat;
                if (j == 1 && p.reducedKsat < std::fabs(Qin))
                    Qin = std::copysign(p.reducedKsat, Qin);
            }
        }
    }
    return Qin;
}

// CopyConductivities once per water sub-step while the memory is on (the cell's types, its
// permafrost and the surface input stay for the sub-step; the input's bits are compared all the
// same), else on every call.
double ConductivitiesFor(const ColumnParams& p, ColumnWork& w, double Qin)
{
    const std::uint64_t input = std::bit_cast<std::uint64_t>(Qin);
    if (w.memoryOn && w.ksStamp == w.memoryStamp && w.ksInput == input)
        return w.ksInputCut;
    const double cut = CopyConductivities(p, w, Qin);
    if (w.memoryOn)
    {
        w.ksStamp = w.memoryStamp;
        w.ksInput = input;
        w.ksInputCut = cut;
    }
    return cut;
}
} // namespace

namespace
{
// Relative conductivity of layer j at the mean of its start and iterate water contents. Inline
// in the flux loop, which asks it once per layer and iteration.
[[gnu::always_inline]] inline double MeanRelK(const ColumnParams& p, const ColumnWork& w, int j)
{
    return RelK(p, w, j, (w.thetaStart[j] + w.thetaIt[j]) / 2);
}

// Whether the interface below layer j takes the mean relative conductivities of j and j + 1.
bool UsesMeanRelK(const ColumnParams& p, int j, int clay)
{
    return !(j == clay || j + 1 == clay) && !(j > p.gwLevel);
}

// The largest ratio of the relative conductivities of the layers either side of the interface
// below layer j: that of the soil type, at the surface of a snow pack the larger of the soil's
// and the snow's.
double RatioOf(const ColumnParams& p, const ColumnWork& w, int j)
{
    double R = p.soil->maxratio;
    if (j == 0 && p.snowType && w.nsnow > 0)
        R = std::max(R, p.snowType->maxratio);
    return R;
}

// The conductivity of an interface above the groundwater layer from the mean relative
// conductivities k1 of layer j and k2 of layer j + 1, brought within the ratio R: their maximum
// (scaled by Ks) where maximum, else their thickness-weighted harmonic mean.
[[gnu::always_inline]] inline double MeanConductivity(const ColumnWork& w, int j, double R,
                                                      bool maximum, double k1, double k2)
{
    // A ratio below 1 would raise the larger value instead of the smaller; it means no limit.
    if (R >= 1)
    {
        if (k1 > R * k2)
            k2 = k1 / R;
        else if (k2 > R * k1)
            k1 = k2 / R;
    }
    if (k1 == 0)
        k1 = k2;
    else if (k2 == 0)
        k2 = k1;
    k1 *= w.Ks[j];
    k2 *= w.Ks[j + 1];
    if (maximum)
        return std::max(k1, k2);
    const double den = k2 * w.dz[j] + k1 * w.dz[j + 1];
    return den > 0 ? k1 * k2 * (w.dz[j] + w.dz[j + 1]) / den : 0.0;
}

// The interface conductivity from the mean relative conductivities k1 of layer j and k2 of
// layer j + 1 (read only where UsesMeanRelK).
[[gnu::always_inline]] inline double InterfaceConductivityFrom(const ColumnParams& p,
                                                               const ColumnWork& w, int j, int clay,
                                                               double k1, double k2)
{
    if (j == clay || j + 1 == clay)
    {
        const double mean = (w.thetaStart[clay] + w.thetaIt[clay]) / 2;
        return RelK(p, w, clay, mean) * p.kSatClay;
    }
    if (j > p.gwLevel)
        return w.Ks[j];
    return MeanConductivity(w, j, RatioOf(p, w, j), j < p.GwLayer() - 1, k1, k2);
}
} // namespace

void StartColumnLookups(const ColumnParams& p, ColumnWork& w)
{
    // The look-ups depend on the layer types alone: taken once per pair of types in the row.
    if (w.tablesSoil != p.soil || w.tablesSnow != p.snowType)
    {
        w.UseTablesOf(p.soil, p.snowType,
                      [&](SoilEntry::LayerLookup* tables, double* fieldCapacities)
                      {
                          for (int j = -w.nsnow; j <= w.N + 1; ++j)
                          {
                              const Horizon h = HorizonOf(p, w, j);
                              tables[j] = h.entry->LookupOf(h.index);
                              fieldCapacities[j] = h.index <= h.entry->LayerCount
                                                       ? h.entry->FieldCapacity(h.index)
                                                       : std::numeric_limits<double>::quiet_NaN();
                          }
                      });
        w.tablesSoil = p.soil;
        w.tablesSnow = p.snowType;
    }
    if (w.hasSE || !w.seenAllOne)
    {
        for (int j = -w.nsnow; j <= w.N + 1; ++j)
            w.seen[j] = FrozenFactor(p, w, j);
        w.seenAllOne = !w.hasSE;
    }
    w.StartLookupMemory();
}

// Conductivity of the interface below layer j (m/s).
double InterfaceConductivity(const ColumnParams& p, const ColumnWork& w, int j, int clay)
{
    if (!UsesMeanRelK(p, j, clay))
        return InterfaceConductivityFrom(p, w, j, clay, 0, 0);
    return InterfaceConductivityFrom(p, w, j, clay, MeanRelK(p, w, j), MeanRelK(p, w, j + 1));
}

namespace
{
// The cell's values the lateral outflow reads, taken once per flux computation: the writes into
// the work arrays between two interfaces would otherwise make every interface read them again.
struct LateralCell
{
    int gwLayer;
    double tanCapped; // tangens_beta, at most 1
    double drainageDensity;
    double drainageDensitySnow;
};

LateralCell LateralCellOf(const ColumnParams& p)
{
    return {p.GwLayer(), std::min(1.0, p.tanBeta), p.drainageDensity, p.drainageDensitySnow};
}

// LateralOutflow; knownKr (when given) is layer j's relative conductivity at thetaIt[j].
[[gnu::always_inline]] inline double LateralOutflowWith(const ColumnParams& p, const ColumnWork& w,
                                                        const LateralCell& c, int j, double dt,
                                                        FluxOutputs& out, const double* knownKr)
{
    if (!(j < c.gwLayer && w.Hb[j] - w.head[j] < 3.45))
        return 0;
    const Horizon h = HorizonOf(p, w, j);
    const double thetaFc = w.memoryOn ? w.fieldCapacity[j] : h.entry->FieldCapacity(h.index);
    const double G = std::max(0.0, (w.thetaIt[j] - thetaFc) * w.dz[j] / dt);
    const double kr = knownKr ? *knownKr : RelK(p, w, j, w.thetaIt[j]);
    double lat = 0;
    if (w.Ks[j] > w.Ks[j + 1])
    {
        if (j <= 0)
            lat = kr * w.Ks[j] * w.dz[j] * c.drainageDensitySnow;
        else
            lat = kr * w.Ks[j] * w.dz[j] * c.drainageDensity * c.tanCapped;
    }
    const double X = p.drainageDistance;
    if (p.drainage && j == p.drainageLevel && X > 0)
    {
        const double qdr = std::min(G, 2 * kr * w.Ks[j] * w.dz[j] / X * p.cellSize / X);
        out.drainage = qdr;
        lat += qdr;
    }
    return std::min(lat, G);
}
} // namespace

// Interflow and drainage of layer j (m/s); out.drainage receives the drainage.
double LateralOutflow(const ColumnParams& p, const ColumnWork& w, int j, double dt,
                      FluxOutputs& out)
{
    return LateralOutflowWith(p, w, LateralCellOf(p), j, dt, out, nullptr);
}

double DarcyFlux(double K, double h1, double h2, double d1, double d2)
{
    return (h1 - h2) * K / (-0.5 * (d1 + d2));
}

double ComputeLayerHeads(const ColumnParams& p, ColumnWork& w, int top, int iteration,
                         int startLayer)
{
    const int gw = p.GwLayer();
    const int last = std::min(ExtendOverSources(w, std::max(startLayer, gw)) + 2, w.N);
    double psiMean = 0;
    if (iteration == 0)
        w.psiStartLast = top;
    const int final = std::min(last, w.N - 1);
    for (int j = top + 1; j <= final; ++j)
    {
        if (j > w.psiStartLast)
        {
            w.psiStart[j] = Suction(p, w, j, w.thetaStart[j]);
            w.psiStartLast = j;
        }
        const double zc = (w.Hb[j - 1] + w.Hb[j]) / 2;
        // Below the groundwater layer a centre under the groundwater head takes that head: the
        // layer's suction is needed only for the mean suction of the last layer, returned.
        if (j > gw && j < final && zc < w.head[gw])
        {
            w.head[j] = w.head[gw];
            continue;
        }
        psiMean = (Suction(p, w, j, w.thetaIt[j]) + w.psiStart[j]) / 2;
        if (j < gw)
            w.head[j] = zc - psiMean;
        else if (j == gw)
        {
            const double hgw = p.gwDistance + w.Hb[0];
            w.head[j] = (w.Hb[j - 1] >= hgw && hgw >= w.Hb[j]) ? hgw : zc - psiMean;
        }
        else
            w.head[j] = zc < w.head[gw] ? w.head[gw] : zc - psiMean;
    }
    return psiMean;
}

namespace
{
struct LimiterState
{
    double Hj;
    double Hk;
};

// Inline in the bisection, whose passes differ only in Qb and Lat[j].
[[gnu::always_inline]] inline LimiterState LimiterHeads(const ColumnParams& p, const ColumnWork& w,
                                                        int j, double Qb, double dt)
{
    const double dzj = w.Hb[j - 1] - w.Hb[j];
    const double dzk = w.Hb[j] - w.Hb[j + 1];
    const double Wj = (Qb - w.Lat[j] - w.q[j - 1]) * dt / dzj + w.thetaStart[j];
    const double Wk = (w.q[j + 1] - w.Lat[j + 1] - Qb) * dt / dzk + w.thetaStart[j + 1];
    return {(w.Hb[j] + w.Hb[j - 1]) / 2 - ProjectedSuction(p, w, j, Wj),
            (w.Hb[j] + w.Hb[j + 1]) / 2 - ProjectedSuction(p, w, j + 1, Wk)};
}

// A projected head kept for the next interface: layer `layer`'s head at the water content of
// bits `theta`. The flux loop checks the interfaces from the top down, and the head of layer
// j + 1 that interface j projects is the head interface j + 1 asks for wherever its water
// content has the same bits (the flux of interface j kept, the flux of j + 1 not cut for
// overfilling): the head depends on the layer and those bits alone (its centre and its table
// look-up stay for the call), so it is taken over without a look-up.
struct HeadCarry
{
    int layer = std::numeric_limits<int>::min(); // none
    std::uint64_t theta = 0;
    double head = 0;
};

// What the projected heads of layers j and j + 1 at the flux B say: they cross (the head
// order of w.head reversed by more than 1 mm); they do not, and lie more than 1 mm apart; or
// they do not, and lie within 1 mm (the bisection's end).
enum class Heads
{
    Cross,
    Apart,
    Close
};

// The heads at the flux B (LimiterHeads) compared as the bisection compares them, with a look-up
// skipped where the other layer's suction cannot change the answer. Every suction the look-ups
// give is at least 0 (the grid's suctions run from 0 to 150 m, and an interpolation between two
// of them takes weights within [0, 1]), so a projected head is at most its layer's centre (a
// rounded difference is monotone: c - S <= c - 0 = c). Heads falling from j to j + 1 cross only
// when Hk > Hj + 0.001, which Hk <= ck rules out once Hj + 0.001 >= ck, and then lie more than
// 1 mm apart when ck - Hj < -0.001 (Hk - Hj rounds to at most that); heads rising cross only
// when Hk < Hj - 0.001, ruled out by Hj <= cj once Hk >= cj - 0.001, and lie apart when
// Hk - cj > 0.001. Equal heads (or not a number) never cross. Each answer is the one the rounded
// comparisons of both heads give. Without close, Close is not told from Apart (the first check
// asks only whether the heads cross). s holds both heads after Cross and Close. With carry, layer
// j's head comes from it where it holds that head, and layer j + 1's head goes into it. Inline
// in the limiter, which asks it for every interface of every iteration.
// knownWj (when given) is layer j's projected water content at B, as headJ computes it.
[[gnu::always_inline]] inline Heads CompareHeads(const ColumnParams& p, const ColumnWork& w, int j,
                                                 double B, double dt, bool close, LimiterState& s,
                                                 HeadCarry* carry = nullptr,
                                                 const double* knownWj = nullptr)
{
    const double cj = (w.Hb[j] + w.Hb[j - 1]) / 2;
    const double ck = (w.Hb[j] + w.Hb[j + 1]) / 2;
    // Layer j's head as the interface above left it (headK may replace it first).
    const HeadCarry carried = carry ? *carry : HeadCarry{};
    const auto headJ = [&]() __attribute__((always_inline))
    {
        const double Wj =
            knownWj ? *knownWj
                    : (B - w.Lat[j] - w.q[j - 1]) * dt / (w.Hb[j - 1] - w.Hb[j]) + w.thetaStart[j];
        if (carried.layer == j && carried.theta == std::bit_cast<std::uint64_t>(Wj))
            return carried.head;
        return cj - ProjectedSuction(p, w, j, Wj);
    };
    const auto headK = [&]() __attribute__((always_inline))
    {
        const double dzk = w.Hb[j] - w.Hb[j + 1];
        const double Wk = (w.q[j + 1] - w.Lat[j + 1] - B) * dt / dzk + w.thetaStart[j + 1];
        const double head = ck - ProjectedSuction(p, w, j + 1, Wk);
        if (carry)
            *carry = {j + 1, std::bit_cast<std::uint64_t>(Wk), head};
        return head;
    };
    const auto distance = [&]
    { return std::fabs(s.Hk - s.Hj) <= 0.001 ? Heads::Close : Heads::Apart; };
    if (w.head[j] > w.head[j + 1])
    {
        s.Hj = headJ();
        if (!(ck > s.Hj + 0.001))
        {
            if (!close || ck - s.Hj < -0.001)
                return Heads::Apart;
            s.Hk = headK();
            return distance();
        }
        s.Hk = headK();
        return s.Hk > s.Hj + 0.001 ? Heads::Cross : distance();
    }
    if (w.head[j] < w.head[j + 1])
    {
        s.Hk = headK();
        if (!(s.Hk < cj - 0.001))
        {
            if (!close || s.Hk - cj > 0.001)
                return Heads::Apart;
            s.Hj = headJ();
            return distance();
        }
        s.Hj = headJ();
        return s.Hk < s.Hj - 0.001 ? Heads::Cross : distance();
    }
    if (!close)
        return Heads::Apart;
    s.Hj = headJ();
    s.Hk = headK();
    return distance();
}

// Largest suction of layer j's table (m): a bound of every suction the look-up gives; infinite
// for a table whose suction does not fall with the water content throughout.
double LargestSuction(const ColumnParams& p, const ColumnWork& w, int j)
{
    if (w.memoryOn)
        return w.layerTables[j].LastSuction();
    const Horizon h = HorizonOf(p, w, j);
    const std::vector<double>& g = h.entry->SuctionGrid[static_cast<std::size_t>(h.index)];
    if (g.empty() || !h.entry->SuctionFallsWithWaterContent(h.index))
        return std::numeric_limits<double>::infinity();
    return std::fabs(g.back());
}

// Whether the heads cross at every one of the first 50 passes of the bisection when they cross
// at the flux B and lateral outflow L0 (state s0) and every pass moves down. Pass n then holds
// B 2^-n and L0 2^-n exactly (halving is exact above the subnormal range), so the water contents
// of passes 0..50 run monotonically from those of pass 0 to those of pass 50 (every rounding is
// monotone), and the suction interpolated from them follows within a few units in the last place
// of the table's largest suction and of the layers' centres. Heads that cross at both ends by a
// margin far above that (1 micrometre and more) cross at every pass between. w.Lat[j] holds L0
// again on return.
bool CrossAtEveryPass(const ColumnParams& p, ColumnWork& w, int j, double B, double L0, double dt,
                      const LimiterState& s0)
{
    constexpr double kSmallest = 0x1p-970; // 2^-51 of it is still a normal number
    for (double v : {B, L0})
        if (!(v == 0 || (std::fabs(v) >= kSmallest && std::isfinite(v))))
            return false;
    w.Lat[j] = L0 * 0x1p-50;
    const LimiterState s50 = LimiterHeads(p, w, j, B * 0x1p-50, dt);
    w.Lat[j] = L0;
    const double centres = std::fabs(w.Hb[j - 1]) + std::fabs(w.Hb[j]) + std::fabs(w.Hb[j + 1]);
    // An infinite margin (a table that is not monotonic) never passes.
    const double margin =
        1e-6 + 1e-12 * (centres + LargestSuction(p, w, j) + LargestSuction(p, w, j + 1));
    const double hjLow = std::min(s0.Hj, s50.Hj), hjHigh = std::max(s0.Hj, s50.Hj);
    const double hkLow = std::min(s0.Hk, s50.Hk), hkHigh = std::max(s0.Hk, s50.Hk);
    if (w.head[j] > w.head[j + 1])
        return hkLow - hjHigh - 0.001 > margin; // false for a NaN
    if (w.head[j] < w.head[j + 1])
        return hjLow - hkHigh - 0.001 > margin;
    return false;
}
} // namespace

namespace
{
// The bisection of LimitLayerFlux once the heads cross at the flux B (state st).
[[gnu::noinline]] double BisectLayerFlux(const ColumnParams& p, ColumnWork& w, int j, double dt,
                                         double B, LimiterState st, int* passes)
{
    const double L0 = w.Lat[j];
    if (CrossAtEveryPass(p, w, j, B, L0, dt, st))
    {
        // Every pass moves down: the 51 halvings of flux and lateral outflow, as the loop
        // below would compute them (a zero ends as +0 there).
        if (passes)
            *passes = 51;
        w.Lat[j] = L0 == 0 ? 0.0 : L0 * 0x1p-51;
        return B == 0 ? 0.0 : B * 0x1p-51;
    }
    // Bisection on the flux and the lateral outflow together: move down while the heads cross,
    // up again once they no longer do, until they meet within 1 mm.
    double r = 0.5;
    double s = -1;
    double Qb = B;
    for (int n = 1; n <= 51; ++n)
    {
        w.Lat[j] += r * s * L0;
        Qb += r * s * B;
        const Heads h = CompareHeads(p, w, j, Qb, dt, true, st);
        if (passes)
            *passes = n;
        if (h == Heads::Cross)
            s = -1;
        else if (h == Heads::Close)
            break;
        else
            s = 1;
        r /= 2;
    }
    return Qb;
}

// LimitLayerFlux: the checks of the common case, where the flux is kept, inline in the flux
// loop; the bisection is a call.
[[gnu::always_inline]] inline double LimitFlux(const ColumnParams& p, ColumnWork& w, int j,
                                               double dt, int* passes, HeadCarry* carry = nullptr)
{
    const double d = w.q[j];
    const double dzj = w.Hb[j - 1] - w.Hb[j];
    double B = d;
    const double Wj = (d - w.Lat[j] - w.q[j - 1]) * dt / dzj + w.thetaStart[j];
    // Layer j's projected water content at B, the one just taken while B is the flux itself.
    const double* WjAtB = &Wj;
    if (Wj > w.thetaSat[j] && d > 0)
    {
        // Inflow from below that would overfill layer j: keep only the share that fits.
        const double D = std::fabs((w.thetaSat[j] - w.thetaStart[j]) * dzj / dt) / d;
        B = D < 1 ? D * d : 0.0;
        WjAtB = nullptr;
    }
    if (passes)
        *passes = 0;
    LimiterState st{};
    if (CompareHeads(p, w, j, B, dt, false, st, carry, WjAtB) != Heads::Cross)
        return B;
    return BisectLayerFlux(p, w, j, dt, B, st, passes);
}
} // namespace

double LimitLayerFlux(const ColumnParams& p, ColumnWork& w, int j, double dt, int* passes)
{
    return LimitFlux(p, w, j, dt, passes);
}

void ComputeLayerFluxes(const ColumnParams& p, ColumnWork& w, int top, int startLayer, double Qin,
                        double dt, int clay, const RiverCell* river, FluxOutputs& out)
{
    const int N = w.N;
    Qin = ConductivitiesFor(p, w, Qin);
    w.q[top] = -Qin;
    if (p.gwCoupled && river)
        ExchangeWithRiver(p, w, dt, *river, out);
    const int gw = p.GwLayer();
    const int s = std::max(startLayer, gw + 1);
    int g = N - 1;
    if (s < N)
        g = std::min(ExtendOverSources(w, s), N - 1);
    const int end = std::min(g, N - 1);
    // The cell's values every interface reads (InterfaceConductivityFrom, LateralOutflowWith).
    const double gwLevel = p.gwLevel;
    const double ratio = RatioOf(p, w, 1);
    const double ratioTop = RatioOf(p, w, 0);
    const LateralCell lateral = LateralCellOf(p);
    // Layer j + 1's mean relative conductivity serves the interfaces below j and below j + 1.
    double kBelow = 0;
    bool haveBelow = false;
    for (int j = top + 1; j <= end; ++j)
    {
        double K;
        // Where layer j's iterate still holds its start water content bits, the mean of the
        // two is the same number, and so is its relative conductivity at the iterate.
        const double* knownKr = nullptr;
        double k1 = 0;
        if (!(j == clay || j + 1 == clay) && !(j > gwLevel)) // UsesMeanRelK
        {
            k1 = haveBelow ? kBelow : MeanRelK(p, w, j);
            kBelow = MeanRelK(p, w, j + 1);
            haveBelow = true;
            K = MeanConductivity(w, j, j == 0 ? ratioTop : ratio, j < lateral.gwLayer - 1, k1,
                                 kBelow);
            if (std::bit_cast<std::uint64_t>(w.thetaIt[j]) ==
                std::bit_cast<std::uint64_t>(w.thetaStart[j]))
                knownKr = &k1;
        }
        else
        {
            haveBelow = false;
            K = InterfaceConductivityFrom(p, w, j, clay, 0, 0);
        }
        w.q[j] = DarcyFlux(K, w.head[j], w.head[j + 1], w.dz[j], w.dz[j + 1]);
        if (j == 0 && w.q[j] > 0)
            w.q[j] = 0; // no upward flow from the soil into the snow pack
        w.Lat[j] = LateralOutflowWith(p, w, lateral, j, dt, out, knownKr);
    }
    // Heads in no order (equal, as below the groundwater table, or not a number) never cross:
    // there the limiter keeps the flux unless it cuts an inflow from below that overfills the
    // layer, and a flux between such heads is no inflow (0, or not a number).
    HeadCarry carry;
    for (int j = top + 1; j <= end; ++j)
        if (j != 0 && (w.head[j] > w.head[j + 1] || w.head[j] < w.head[j + 1] || w.q[j] > 0))
            w.q[j] = LimitFlux(p, w, j, dt, nullptr, &carry);
}

double ColumnWaterOverDepth(const ColumnWork& w, const double* theta, int mode, double b, double c)
{
    double total = 0;
    for (int j = 1; j <= w.N; ++j)
        total += w.dz[j];
    total -= 1e-8;
    const double g = (c <= total && c != 9999) ? c : total;
    if (g - b <= 1e-8)
        return 1;
    double sum = 0;
    double topDepth = 0;
    for (int j = 1; j <= w.N; ++j)
    {
        const double bottom = topDepth + w.dz[j];
        const double from = std::max(b, topDepth);
        const double to = std::min(g, bottom);
        topDepth = bottom;
        // Boundaries within 1e-8 m count as the next layer.
        if (to - from <= 1e-8)
            continue;
        const double l = to - from;
        sum += mode == 1 ? theta[j] * l : theta[j] / w.thetaSat[j] * l / (g - b);
    }
    return sum;
}

RootZoneWater RootZoneAverages(const ColumnWork& w, const double* theta, double rd)
{
    // ColumnWaterOverDepth's sums for [0, rd] and [0, 9999] in one pass over the layers, each
    // added in the same order as there.
    double total = 0;
    for (int j = 1; j <= w.N; ++j)
        total += w.dz[j];
    total -= 1e-8;
    const double gRoot = (rd <= total && rd != 9999) ? rd : total;
    const double gAll = total;
    const bool rootEmpty = gRoot - 0.0 <= 1e-8;
    const bool allEmpty = gAll - 0.0 <= 1e-8;
    double water = 0, saturation = 0, profile = 0;
    double topDepth = 0;
    for (int j = 1; j <= w.N; ++j)
    {
        const double bottom = topDepth + w.dz[j];
        const double from = std::max(0.0, topDepth);
        topDepth = bottom;
        const double toRoot = std::min(gRoot, bottom);
        if (!(toRoot - from <= 1e-8))
        {
            const double l = toRoot - from;
            water += theta[j] * l;
            saturation += theta[j] / w.thetaSat[j] * l / (gRoot - 0.0);
        }
        const double toAll = std::min(gAll, bottom);
        if (!(toAll - from <= 1e-8))
            profile += theta[j] * (toAll - from);
    }
    RootZoneWater r;
    r.rootWater = rootEmpty ? 1 : water;
    r.rootSaturation = rootEmpty ? 1 : saturation;
    r.profileWater = allEmpty ? 1 : profile;
    return r;
}

double RelativeSaturationOverDepth(const ColumnParams& p, const ColumnWork& w, const double* theta,
                                   int mode, double b, double c)
{
    if (c <= 0 || b < -1e-4)
        return p.nodata;
    return ColumnWaterOverDepth(w, theta, mode, b, c);
}
