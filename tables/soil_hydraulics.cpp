// SoilEntry: construction, the hydraulic table builders and the per-cell queries.
//
// Van Genuchten (1980) retention with Mualem's (1976) conductivity model, for a layer with
// theta_sat ts, theta_res tr, alpha a (1/m), n, m and tortuosity tau, at a suction s >= 0 (m):
//   Se(s)    = (1 / (1 + (a s)^n))^m                     effective saturation
//   theta(s) = tr + (ts - tr) Se(s)
//   K(s)     = Se^tau (1 - (1 - Se^(1/m))^m)^2           relative conductivity
// (van Genuchten 1980, eqs. 3, 21 and 8 with the Mualem integral).
#include "tables/soil.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
double Saturation(double alpha, double n, double m, double suctionM)
{
    return std::pow(1.0 / (1.0 + std::pow(alpha * suctionM, n)), m);
}

double RelativeK(double se, double m, double tau)
{
    const double inner = 1.0 - std::pow(1.0 - std::pow(se, 1.0 / m), m);
    return std::pow(se, tau) * inner * inner;
}

// The largest k in 1..last - 1 with values[k] below x, for values rising with the index and
// values[1] < x < values[last].
int LastBelow(const std::vector<double>& values, int last, double x)
{
    int lo = 1;
    int hi = last;
    while (hi - lo > 1)
    {
        const int mid = (lo + hi) / 2;
        if (values[static_cast<std::size_t>(mid)] < x)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

// The largest k in 1..last - 1 with values[k] above x, for values falling with the index and
// values[1] > x >= values[last].
int LastAbove(const std::vector<double>& values, int last, double x)
{
    int lo = 1;
    int hi = last;
    while (hi - lo > 1)
    {
        const int mid = (lo + hi) / 2;
        if (values[static_cast<std::size_t>(mid)] > x)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

std::size_t At(int i)
{
    return static_cast<std::size_t>(i);
}

// Start points into the fixed suction grid g[1..30] by the leading bits of a positive suction:
// the exponent and the first four bits of the mantissa, 16 buckets per octave, each narrower
// than the ratio of any two neighbouring grid points above 0 (at least 1.2). Bucket b holds the
// largest k with g[k] below the bucket's lower end, so that g[k] < s for every s in it and the
// interval of s is at most one point further on.
class SuctionGridIndex
{
  public:
    SuctionGridIndex()
    {
        const auto& g = SoilEntry::kSuctionGrid;
        constexpr int last = SoilEntry::kGridLength;
        first_ = Key(g[2]);
        const std::uint64_t end = Key(g[At(last)]);
        start_.assign(static_cast<std::size_t>(end - first_) + 1, 1);
        for (std::uint64_t key = first_; key <= end; ++key)
        {
            double lower;
            const std::uint64_t bits = key << kShift;
            std::memcpy(&lower, &bits, sizeof lower);
            int k = 1;
            while (k + 1 < last && g[At(k + 1)] < lower)
                ++k;
            start_[static_cast<std::size_t>(key - first_)] = static_cast<unsigned char>(k);
        }
    }
    // For 0 < s < g[30].
    int Start(double s) const
    {
        const std::uint64_t key = Key(s);
        if (key < first_)
            return 1;
        const std::size_t i = static_cast<std::size_t>(key - first_);
        return start_[std::min(i, start_.size() - 1)];
    }

  private:
    static constexpr int kShift = 48;
    static std::uint64_t Key(double s)
    {
        std::uint64_t bits;
        std::memcpy(&bits, &s, sizeof bits);
        return bits >> kShift;
    }
    std::uint64_t first_ = 0;
    std::vector<unsigned char> start_;
};

const SuctionGridIndex& FixedGridIndex()
{
    static const SuctionGridIndex index;
    return index;
}
} // namespace

namespace
{
// The largest k in 1..last - 1 with t[k] above x (1 when none).
int StartAbove(const std::vector<double>& t, int last, double x)
{
    int k = 1;
    while (k + 1 < last && t[At(k + 1)] > x)
        ++k;
    return k;
}
} // namespace

void SoilEntry::FallingIndex::Build(const std::vector<double>& t, int last)
{
    valid = false;
    if (last < 2 || t.size() < At(last) + 1)
        return;
    for (int k = 1; k < last; ++k)
        if (!(t[At(k)] >= t[At(k + 1)])) // rising, or not a number
            return;
    top = t[1];
    const double range = t[1] - t[At(last)];
    if (!(range > 0) || !std::isfinite(range))
        return;
    scale = kBuckets / range;
    // Equal bucket b holds deficits d with d scale in [b, b + 1); rounding may move d by a
    // fraction of a bucket, so the start answers the upper end of bucket b - 1, above every x
    // of bucket b. Buckets 0 and 1 start at 1; their deficits take the octave buckets.
    for (int b = 0; b < kBuckets; ++b)
        start[At(b)] =
            static_cast<unsigned char>(b >= 2 ? StartAbove(t, last, top - (b - 1) / scale) : 1);
    wetLimit = 2 / scale;
    const std::uint64_t end = KeyOf(wetLimit);
    wetFirst = end >= kWetBuckets ? end - (kWetBuckets - 1) : 1;
    // Octave bucket i holds the deficits of key wetFirst + i; its start answers the lower end of
    // the key below (a whole bucket, 4 %, of margin against rounding).
    for (int i = 0; i < kWetBuckets; ++i)
        wetStart[At(i)] = static_cast<unsigned char>(
            StartAbove(t, last, top - LowerEndOf(wetFirst + static_cast<std::uint64_t>(i) - 1)));
    valid = true;
}

SoilEntry::SoilEntry() = default;

SoilEntry::SoilEntry(int code) : Code(code) {}

void SoilEntry::BuildHydraulicTables(int layer)
{
    const std::size_t l = At(layer);
    const int lc = ConductivityTableLength;
    const int ls = SuctionTableLength;
    const double ts = theta_sat[l];
    const double tr = theta_res[l];
    const double a = alpha[l];
    const double n = Par_n[l];
    const double m = Par_m[l];
    const double tau = Par_tau[l];

    std::vector<double>& tc = ThetaForConductivity[l];
    std::vector<double>& kr = RelativeConductivityTable[l];
    std::vector<double>& tsu = ThetaForSuction[l];
    std::vector<double>& g = SuctionGrid[l];
    tc.assign(At(lc) + 1, 0.0);
    kr.assign(At(lc) + 1, 0.0);
    tsu.assign(At(ls) + 1, 0.0);
    g.assign(At(ls) + 1, 0.0);

    tsu[0] = ts;
    tc[0] = ts;
    tc[1] = ts;
    tsu[At(ls)] = tr;
    tc[At(lc)] = tr;
    for (int i = 1; i <= ls && i <= kGridLength; ++i)
        g[At(i)] = kSuctionGrid[At(i)];
    if (ls >= 2)
    {
        for (int i = 1; i <= ls - 1; ++i)
        {
            const double se = Saturation(a, n, m, g[At(i)]);
            const double theta = tr + (ts - tr) * se;
            tsu[At(i)] = theta;
            if (i < lc)
            {
                tc[At(i)] = theta;
                kr[At(i)] = RelativeK(se, m, tau);
            }
        }
    }
    // Element 30 holds theta_res with conductivity 0, not the values at 150 m.
    kr[At(lc)] = 0;

    // The look-up indexes of the layer; a table whose shape they do not fit keeps the search.
    if (layerIndex_.size() < ThetaForSuction.size())
        layerIndex_.resize(ThetaForSuction.size());
    LayerIndex& index = layerIndex_[l];
    index = LayerIndex{};
    index.suction.Build(tsu, ls);
    if (lc == ls)
        index.conductivity.Build(tc, ls);
    index.suctionGridFixed = ls == kGridLength;
    for (int i = 1; i <= ls && index.suctionGridFixed; ++i)
        index.suctionGridFixed = g[At(i)] == kSuctionGrid[At(i)];
    if (index.suctionGridFixed)
        FixedGridIndex(); // built here, on one thread, before the parallel queries
    index.fieldCapacity = WaterContentAtSuction(layer, 3.45);
}

void SoilEntry::BuildHeadTables(int layer, double scale)
{
    const std::size_t l = At(layer);
    const int steps = HeadTableLength;
    const double limit = HeadTableLimit;
    const double a = alpha[l];
    const double n = Par_n[l];
    const double m = Par_m[l];
    std::vector<double>& se = SaturationByHead[l];
    std::vector<double>& cap = CapacityByHead[l];
    std::vector<double>& shift = HeadShiftTable[l];
    se.assign(At(steps) + 1, 0.0);
    cap.assign(At(steps) + 1, 0.0);
    shift.assign(At(steps) + 1, 0.0);

    se[0] = 1;
    cap[0] = 0;
    const double b = limit / steps; // head step, m (negative)
    double capMax = -1;
    double headPeak = 0;
    for (int i = 1; i <= steps; ++i)
    {
        const double h = i * b;
        const double z = std::fabs(h * scale * a);
        const double zn = std::pow(z, n);
        se[At(i)] = std::pow(1.0 / (1.0 + zn), m);
        // d Se / d|h| of the van Genuchten curve.
        cap[At(i)] = n * m * a * scale * std::pow(z, n - 1) * std::pow(1.0 + zn, -m - 1);
        if (cap[At(i)] > capMax)
        {
            capMax = cap[At(i)];
            headPeak = h;
        }
    }

    // The search for the last j below steps with cap[j] >= ck runs down from steps - 1. With
    // capMax >= 0, ck does not fall as k rises (a quotient and a product rounded to the nearest
    // are monotone), so every j it passed for an earlier k has cap[j] < ck again: it goes on from
    // where the last search ended, the same j as a search from the top, in one pass over the
    // table instead of one per k.
    int searchFrom = steps - 1;
    for (int k = 0; k <= steps; ++k)
    {
        const double ck = static_cast<double>(k) / steps * capMax;
        double y;
        if (!(cap[At(steps)] < ck))
            y = limit;
        else
        {
            int j = capMax >= 0 ? searchFrom : steps - 1;
            while (j >= 1 && cap[At(j)] < ck)
                --j;
            if (j < 1)
                j = 0;
            searchFrom = j;
            const double denominator = cap[At(j)] - cap[At(j + 1)];
            const double w = denominator != 0 ? (ck - cap[At(j + 1)]) / denominator : 0.0;
            y = b * (w * j + (1 - w) * (j + 1));
        }
        // Piecewise shift: none above the capacity peak, a parabola-like middle piece and a
        // straight outer piece that meet continuously.
        if (y >= headPeak)
            shift[At(k)] = 0;
        else if (y >= 1.2999999999999998 * headPeak)
            shift[At(k)] = y - headPeak * (1 + (y - headPeak) * 0.1499999999999999 /
                                                   (0.2999999999999998 * headPeak));
        else
            shift[At(k)] = y - 1.15 * headPeak;
    }
}

double SoilEntry::WaterContentAtSuction(int layer, double suctionM) const
{
    const LayerIndex* index = IndexOf(layer);
    if (!index || !index->suctionGridFixed)
        return SearchWaterContentAtSuction(layer, suctionM);
    const double* g = SuctionGrid[At(layer)].data();
    const double* t = ThetaForSuction[At(layer)].data();
    if (suctionM >= g[kGridLength])
        return t[kGridLength];
    if (suctionM <= 0)
        return theta_sat[At(layer)];
    int k = FixedGridIndex().Start(suctionM);
    while (g[k + 1] < suctionM)
        ++k;
    const double width = g[k + 1] - g[k];
    // The first two intervals (0.5 mm wide) take the wetter point's value.
    if (width < 0.001)
        return t[k];
    const double w = (suctionM - g[k]) / width;
    return (1 - w) * t[k] + w * t[k + 1];
}

double SoilEntry::FieldCapacity(int layer) const
{
    const LayerIndex* index = IndexOf(layer);
    return index ? index->fieldCapacity : WaterContentAtSuction(layer, 3.45);
}

// The searches of the queries over the whole table (a layer without an index).

double SoilEntry::SearchWaterContentAtSuction(int layer, double suctionM) const
{
    const std::vector<double>& g = SuctionGrid[At(layer)];
    const std::vector<double>& t = ThetaForSuction[At(layer)];
    const int ls = SuctionTableLength;
    if (suctionM >= g[At(ls)])
        return t[At(ls)];
    if (suctionM <= 0)
        return theta_sat[At(layer)];
    const int k = LastBelow(g, ls, suctionM);
    const double width = g[At(k + 1)] - g[At(k)];
    // The first two intervals (0.5 mm wide) take the wetter point's value.
    if (width < 0.001)
        return t[At(k)];
    const double w = (suctionM - g[At(k)]) / width;
    return (1 - w) * t[At(k)] + w * t[At(k + 1)];
}

double SoilEntry::SearchSuctionAtWaterContent(int layer, double theta) const
{
    const std::vector<double>& g = SuctionGrid[At(layer)];
    const std::vector<double>& t = ThetaForSuction[At(layer)];
    const int ls = SuctionTableLength;
    if (theta <= t[At(ls)])
        return g[At(ls)];
    if (theta >= t[1])
        return 0;
    const int k = LastAbove(t, ls, theta);
    const double w = (theta - t[At(k + 1)]) / (t[At(k)] - t[At(k + 1)]);
    return w * g[At(k)] + (1 - w) * g[At(k + 1)];
}

double SoilEntry::SearchRelativeConductivity(int layer, double theta) const
{
    const std::vector<double>& t = ThetaForConductivity[At(layer)];
    const std::vector<double>& r = RelativeConductivityTable[At(layer)];
    const int lc = ConductivityTableLength;
    if (t[At(lc)] > theta)
        return r[At(lc)];
    if (theta >= t[1])
        return 1;
    const int k = LastAbove(t, SuctionTableLength, theta);
    const double w = (theta - t[At(k + 1)]) / (t[At(k)] - t[At(k + 1)]);
    return w * r[At(k)] + (1 - w) * r[At(k + 1)];
}

void SoilEntry::SaturationFromHead(int offset, double* saturation, double* capacity,
                                   const double* heads, const double* waterContents) const
{
    if (!heads || LayerCount <= 0)
        return;
    saturation += offset;
    capacity += offset;
    heads += offset;
    waterContents += offset;
    const int layers = LayerCount;
    // The thawed layers at the top (a positive head: saturated) alone first; a column thawed
    // throughout needs nothing else.
    int i = 1;
    for (; i <= layers && heads[i] > 0; ++i)
    {
        saturation[i] = 1;
        capacity[i] = 0;
    }
    if (i > layers)
        return;
    const int steps = HeadTableLength;
    const double stepCount = steps;
    const double limit = HeadTableLimit;
    // The tables' addresses in locals: the loads of the layers' values sit on the branches, out
    // of the compiler's reach to hoist, and every layer would load them again.
    const double* thetaRes = theta_res.data();
    const double* thetaSat = theta_sat.data();
    const std::vector<double>* shiftTables = HeadShiftTable.data();
    const std::vector<double>* seTables = SaturationByHead.data();
    const std::vector<double>* capTables = CapacityByHead.data();
    for (; i <= layers; ++i)
    {
        const double h = heads[i];
        if (h > 0 || h <= limit)
        {
            saturation[i] = h > 0 ? 1 : 0;
            capacity[i] = 0;
            continue;
        }
        // Head shift at the layer's saturation index.
        const double* shiftTable = shiftTables[i].data();
        const double s = (waterContents[i] - thetaRes[i]) / (thetaSat[i] - thetaRes[i]) * stepCount;
        double r;
        if (s < 0)
            r = shiftTable[0];
        else if (s >= stepCount)
            r = shiftTable[steps];
        else
        {
            const int j = static_cast<int>(s);
            const double f = s - j;
            r = (1 - f) * shiftTable[j] + f * shiftTable[j + 1];
        }
        const double shifted = h + std::fabs(r);
        if (shifted >= 0)
        {
            saturation[i] = 1;
            capacity[i] = 0;
            continue;
        }
        const double u = shifted * stepCount / limit;
        int j = static_cast<int>(u);
        double f = u - j;
        if (j > steps - 1)
        {
            j = steps - 1;
            f = 1;
        }
        const double* se = seTables[i].data();
        const double* cap = capTables[i].data();
        saturation[i] = (1 - f) * se[j] + f * se[j + 1];
        capacity[i] = (1 - f) * cap[j] + f * cap[j + 1];
    }
}

void SoilEntry::LayerHeatCapacity(int offset, const double* temperatures, double* result,
                                  double share, double addend, double b, double c, double d,
                                  double e, const double* waterContents) const
{
    for (int i = 1; i <= LayerCount; ++i)
    {
        const std::size_t k = At(offset + i);
        const double t = temperatures[k];
        double h;
        if (t < -20)
            h = e;
        else if (t >= 0)
            h = d;
        else
            h = (t / -20) * e + (1 + t / 20) * d;
        result[k] = DryDensity[At(i)] * DryHeatCapacity[At(i)] +
                    (share * c + (1 - share) * h) * b * waterContents[k] + addend;
    }
}
