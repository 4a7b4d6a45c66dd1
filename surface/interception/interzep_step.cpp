// interzeptionsmodellklasse: the step. The cells run on the threads; every cell writes only its
// own grid values, and the statistics are summed per row and added in row order afterwards, so
// that results do not depend on the number of threads.

#include "config/tracer.h"
#include "core/errors.h"
#include "core/process/parallel.h"
#include "surface/interception/canopysnow.h"
#include "surface/interception/interzep.h"
#include "surface/interception/interzep_physics.h"
#include "surface/interception/snowphys.h"
#include "tables/landuse.h"

#include <algorithm>
#include <limits>

namespace
{
// The targets of three sums that one tracer's exact sums take in a row's partial sums.
constexpr int kTracerTargets = TracerZoneSums::kWidth / 3;
static_assert(TracerZoneSums::kWidth % 3 == 0, "a tracer's sums fill whole targets");
} // namespace

// Partial sums of one row: per zone slot of the row and statistic target three sums (weight,
// weight x value, second weight), as zonalstatistic::AddCellValue adds them. The layers' and
// the canopy's targets add to exact sums; slot holds the tracers' own.
struct interzeptionsmodellklasse::Sums
{
    double* slot = nullptr;    // the current cell's slot
    ExactSum* exact = nullptr; // the current cell's exact sums
    double area = 0;           // the cell's relative area, or nodata
    double nodata = 0;
    // A cell adds one or two weights to every target: their exact forms are kept.
    double weight = std::numeric_limits<double>::quiet_NaN();
    ExactSum weightSum, areaWeightSum;
    // Sets the current cell; its first Add converts the weight anew.
    void StartCell(double cellArea, double nodataValue)
    {
        area = cellArea;
        nodata = nodataValue;
        weight = std::numeric_limits<double>::quiet_NaN();
    }
    void Add(int k, double value, double w)
    {
        if (!(w == weight))
        {
            weight = w;
            weightSum = ExactSum(w);
            areaWeightSum = ExactSum(area > nodata ? w * area : w);
        }
        ExactSum* s = exact + 3 * k;
        s[0].Add(weightSum);
        s[1].Add(area > nodata ? w * value * area : w * value);
        s[2].Add(areaWeightSum);
    }
};

int interzeptionsmodellklasse::StatisticCount() const
{
    // Each tracer takes kTracerTargets targets: the TracerZoneSums::kWidth sums of its statistic.
    return 3 * (layers_ + 1) + kCanopyGridCount + kTracerTargets * tracerCount_;
}

interzeptionsmodellklasse::Statistic* interzeptionsmodellklasse::StatisticAt(int k)
{
    const int layerTargets = 3 * (layers_ + 1);
    if (k < layerTargets)
        return &layer_[static_cast<std::size_t>(k / 3)].stat[static_cast<std::size_t>(k % 3)];
    if (k < layerTargets + kCanopyGridCount)
        return &canopyGrid_[static_cast<std::size_t>(k - layerTargets)].stat;
    return nullptr;
}

void interzeptionsmodellklasse::PushTemperature()
{
    Grid g = stack_->NewGrid();
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
    {
        const RowExtent e = rowExtents_[r];
        for (int c = e.first; c <= e.last; ++c)
            if (!ownerGrid_ || ownerGrid_[r][c] == processNumber_)
                g[r][c] = airT_[r][c];
    }
    stack_->Push(g);
}

// The canopy snow model of a cell (canopy: a forest canopy) or the pass-through values; returns
// the liquid water going on into the bucket (mm).
double interzeptionsmodellklasse::CanopyCell(int r, int c, double v, double laiSum, bool canopy)
{
    auto grid = [&](int k) -> double&
    { return canopyGrid_[static_cast<std::size_t>(k)].grid[r][c]; };
    const double T = airT_[r][c];
    if (!canopy)
    {
        // A load left on a cell that is no canopy any more falls to the ground.
        grid(kSolid) = grid(kLoad);
        grid(kLiquid) = v;
        grid(kTemperature) = T;
        grid(kHumidity) = humidity_[r][c];
        grid(kRadiation) = radiation_[r][c];
        grid(kWind) = wind_[r][c];
        grid(kLongwave) = 0;
        grid(kAlbedo) = 0.2;
        grid(kLoad) = grid(kAge) = grid(kSublimation) = 0;
        if (energyBalance_)
        {
            grid(kEnergy) = grid(kDummy) = 0;
            grid(kCanopyT) = grid(kCanopyTOld) = T + 273.15;
        }
        return v;
    }
    canopy::CanopySnowState s;
    s.Tair = snowphys::kMelt + T;
    s.TdayMean = snowphys::kMelt + stack_->CellMean(r, c);
    s.dTcanopy = std::clamp((s.TdayMean - snowphys::kMelt) / 3, -2.0, 2.0);
    s.relHumidity = 100 * humidity_[r][c];
    s.precipStep = v;
    snowphys::SplitRainSnow(s.snowOut, s.rainOut, T, T0R_, transzone_, v);
    s.shortwave = radiation_[r][c];
    s.windSpeed = wind_[r][c];
    s.cloudCover = cloud_[r][c];
    s.dtSeconds = 60 * timeStep_;
    s.lai = laiSum * laiScaling_;
    s.snowAlbedo = grid(kAlbedo);
    s.loadOld = grid(kLoad);
    s.snowAge = grid(kAge);
    if (energyBalance_)
    {
        s.canopyAlbedo = grid(kAlbedo);
        s.groundAlbedo = groundAlbedo_[r][c];
        s.snowSurfaceT = surfT_[r][c];
        s.shortwaveAbove = radiation_[r][c];
    }
    canopy::CanopySnowStep(s);
    if (energyBalance_)
    {
        const double old = grid(kCanopyTOld);
        s.TcanopyOld = old == 0 ? s.Tair + 0.5 : old;
        if (snowTotal_[r][c] > 0)
        {
            canopy::SolveCanopySnowTemperature(s);
            grid(kEnergy) = s.energyResidual;
            grid(kCanopyT) = grid(kCanopyTOld) = s.Tcanopy;
        }
        else
        {
            grid(kEnergy) = 0;
            grid(kCanopyT) = grid(kCanopyTOld) = s.Tair;
        }
        grid(kDummy) = s.TcanopyMinusTair;
    }
    grid(kLiquid) = s.rainOut;
    grid(kSolid) = s.snowOut;
    grid(kTemperature) = s.Tair - snowphys::kMelt;
    grid(kHumidity) = s.relHumidity / 100;
    grid(kRadiation) = s.shortwave;
    grid(kWind) = s.windSpeed;
    grid(kLongwave) = s.longwave;
    grid(kAlbedo) = s.snowAlbedo;
    grid(kLoad) = s.load;
    grid(kAge) = s.snowAge;
    grid(kSublimation) = s.sublimation;
    return s.rainOut;
}

namespace
{
// Capacity of a layer from the land-use table; false when the position is not in the table.
bool LayerCapacity(const LanduseEntry* table, double position, double lai, double maxWaterLayer,
                   double& C)
{
    const int count = table ? table[0].GetCode() : 0;
    if (!(position >= 1 && position <= count))
        return false;
    C = icp::Capacity(lai, table[static_cast<int>(position)].GetIntercepCap(), maxWaterLayer);
    return true;
}
} // namespace

void interzeptionsmodellklasse::TracersIntoBucket(int r, int c, double v, double S, double T,
                                                  double caught)
{
    for (int t = 1; t <= tracerCount_; ++t)
    {
        TracerGrids& tg = Tracer(t);
        const TracerEntry& e = tracerTable_[t];
        double& store = tg.storage[r][c];
        double& flux = tg.flux[r][c];
        const double cin = tg.incoming ? tg.incoming[r][c] : 0;
        if (e.radioactive)
        {
            if (tg.decaySum)
                tg.decaySum[r][c] += (e.evaporating ? S : 1.0) * store * (1 - tg.decayFactor);
            store *= tg.decayFactor;
        }
        if (tg.inputSum)
            tg.inputSum[r][c] += cin * v;
        if (e.evaporating)
        {
            flux = cin;
            store = MixConcentrations(store, cin, S, caught);
        }
        else
        {
            flux = cin * T;
            store += caught * cin;
        }
    }
}

void interzeptionsmodellklasse::TracersOverflow(int r, int c, double u, double S, double T)
{
    for (int t = 1; t <= tracerCount_; ++t)
    {
        TracerGrids& tg = Tracer(t);
        double& store = tg.storage[r][c];
        double& flux = tg.flux[r][c];
        if (tracerTable_[t].evaporating)
            flux = MixConcentrations(store, flux, u, T);
        else
        {
            const double m = std::min(u * tracerTable_[t].maxConc, S > 0 ? u / S * store : 0);
            store -= m;
            flux += m;
        }
    }
}

void interzeptionsmodellklasse::SingleLayer(int r, int c, double v, double weight, Sums& sums)
{
    Layer& L = layer_[1];
    Layer& L0 = layer_[0];
    double C = 0;
    if (!LayerCapacity(landuseTable_, L.landuse[r][c], L.lai[r][c], maxWaterLayer_, C))
    {
        double& bad = rowBad_[static_cast<std::size_t>(r - domain_.firstRow)];
        if (bad == 0)
            bad = c;
        return;
    }
    const double vcf = L.vcf[r][c];
    double& S = L.grid[2][r][c];
    double T = (1 - vcf) * v;
    const double caught = v * vcf;
    TracersIntoBucket(r, c, v, S, T, caught);
    S += caught;
    if (S > C)
    {
        const double u = S - C;
        TracersOverflow(r, c, u, S, T);
        T += u;
        S = C;
    }
    for (int t = 1; t <= tracerCount_; ++t)
        if (!tracerTable_[t].evaporating)
            Tracer(t).flux[r][c] = T > 0 ? Tracer(t).flux[r][c] / T : 0;
    double lowered = 0;
    const double held = S;
    const double E =
        icp::EvaporateBucket(S, L.pot[r][c], L.potIntercept[r][c], method_ % 2 == 0, lowered);
    // The evaporated water takes an evaporating tracer's concentration with it.
    for (int t = 1; t <= tracerCount_; ++t)
        if (tracerTable_[t].evaporating && Tracer(t).sinkSum)
            Tracer(t).sinkSum[r][c] += Tracer(t).storage[r][c] * (held - S);
    TracerStorage(r, c, S, sums);
    L.grid[0][r][c] = T;
    L.grid[1][r][c] = E;
    L0.grid[0][r][c] = T;
    L0.grid[1][r][c] = E;
    L0.grid[2][r][c] = S;
    L0.pot[r][c] = L.pot[r][c];
    for (int f = 0; f < 3; ++f)
        sums.Add(3 + f, L.grid[f][r][c], weight);
}

void interzeptionsmodellklasse::MultiLayer(int r, int c, double v, double weight, Sums& sums)
{
    Layer& L0 = layer_[0];
    double E0 = 0, S0 = 0, w = v;
    const double nodata = domain_.nodata;
    const bool familyB = method_ % 2 == 0;
    for (int l = 1; l <= layers_; ++l)
    {
        Layer& L = layer_[static_cast<std::size_t>(l)];
        double C = 0;
        if (!(L.landuse[r][c] > nodata))
        {
            // No such layer in this cell: the layer below takes the water of the one above.
            L.grid[0][r][c] = L.grid[1][r][c] = L.grid[2][r][c] = 0;
        }
        else if (!LayerCapacity(landuseTable_, L.landuse[r][c], L.lai[r][c], maxWaterLayer_, C))
        {
            double& bad = rowBad_[static_cast<std::size_t>(r - domain_.firstRow)];
            if (bad == 0)
                bad = c;
            return;
        }
        else
        {
            double& S = L.grid[2][r][c];
            const double T = icp::FillBucket(S, w, L.vcf[r][c], C);
            double lowered = 0;
            const double E =
                icp::EvaporateBucket(S, L.pot[r][c], L.potIntercept[r][c], familyB, lowered);
            L0.pot[r][c] -= lowered;
            L.grid[0][r][c] = T;
            L.grid[1][r][c] = E;
            E0 += E;
            S0 += S;
            w = T;
        }
        for (int f = 0; f < 3; ++f)
            sums.Add(3 * l + f, L.grid[f][r][c], weight);
    }
    L0.grid[0][r][c] = w;
    L0.grid[1][r][c] = E0;
    L0.grid[2][r][c] = S0;
}

void interzeptionsmodellklasse::TracerStorage(int r, int c, double S, Sums& sums)
{
    const double area = relCellArea_ ? relCellArea_[r][c] : 1.0;
    const int first = 3 * (layers_ + 1) + kCanopyGridCount;
    for (int t = 1; t <= tracerCount_; ++t)
    {
        const double store = Tracer(t).storage[r][c];
        double* s = sums.slot + 3 * (first + kTracerTargets * (t - 1));
        if (tracerTable_[t].evaporating)
            TracerZoneSums::AddCell(s, S, store * area * S, area * S);
        else
            TracerZoneSums::AddCell(s, 1, store * area, area);
    }
}

// A glacier share g > 0 of a cell: the glacier part passes the water input v_in on. The water
// of storages the glacier takes over leaves as throughfall (held: the storage at the start of
// the step, per unit of the cell's area). When the input is the snow cover's outflow, it is the
// water of the unglacierized part alone, and so is the throughfall (the soil column under it
// stands for that part): no glacier share passes water on. A cell that is all glacier holds no
// store and no canopy load: the yearly change of area that covered it whole handed them to the
// ice in its step (GlacierAreaChanged). Stores read from a file (a state of an older version,
// written before that change, or start values) may hold water there, which stands for no area
// of the cell: they are set to 0. Its throughfall is the input, which brings no tracer.
void interzeptionsmodellklasse::Glacier(int r, int c, double g, double vin, double held, Sums& sums)
{
    Layer& L0 = layer_[0];
    const bool whole = g >= 1;
    const double pass = inputFromSnowCover_ ? 0.0 : g;
    const double T = L0.grid[0][r][c];
    if (whole || g >= 0.99999)
    {
        const double v = canopy_ ? canopyGrid_[kLiquid].grid[r][c] : vin;
        for (int l = 0; l <= layers_; ++l)
            layer_[static_cast<std::size_t>(l)].grid[1][r][c] =
                layer_[static_cast<std::size_t>(l)].grid[2][r][c] = 0;
        L0.grid[0][r][c] = whole ? vin : pass * vin + (1 - pass) * (v + held);
        if (whole && canopy_)
            canopyGrid_[kSolid].grid[r][c] = canopyGrid_[kLoad].grid[r][c] = 0;
        if (whole && pass > 0)
            for (int t = 1; t <= tracerCount_; ++t)
                Tracer(t).flux[r][c] = 0.0;
    }
    else
        L0.grid[0][r][c] = (1 - pass) * T + pass * vin;
    // The water the glacier part passes on carries no tracer (what falls on a glacier brings
    // none in): the cell's throughfall carries the tracer of the unglacierized part's own, T x
    // its concentration over that part, and its concentration is that tracer over all of it.
    // (The snow model's ordinary cover, which stands for the unglacierized part, takes it per
    // its area.)
    if (pass > 0 && !whole)
    {
        const double all = L0.grid[0][r][c];
        for (int t = 1; t <= tracerCount_; ++t)
        {
            double& flux = Tracer(t).flux[r][c];
            flux = all > 0 ? (1 - pass) * T * flux / all : 0.0;
        }
    }
    // A single-layer cell computed in part was counted in the tracer statistics already.
    if (whole || layers_ > 1)
        TracerStorage(r, c, L0.grid[2][r][c], sums);
    const double weight = whole ? 1 : g;
    for (int l = 0; l <= layers_; ++l)
        for (int f = 0; f < 3; ++f)
            sums.Add(3 * l + f, 0, weight);
}

void interzeptionsmodellklasse::ComputeCell(int r, int c, Sums& sums)
{
    const double vin = input_[r][c];
    double g = glacier_ ? glacier_[r][c] : 0;
    g = std::clamp(g, 0.0, 1.0);
    double held = 0;
    for (int l = 1; l <= layers_; ++l)
        held += layer_[static_cast<std::size_t>(l)].grid[2][r][c];
    if (g >= 1)
    {
        Glacier(r, c, g, vin, held, sums);
        return;
    }
    const double weight = 1 - g;
    double laiSum = 0, z0 = 0;
    const double nodata = domain_.nodata;
    for (int l = 1; l <= layers_; ++l)
    {
        const Layer& L = layer_[static_cast<std::size_t>(l)];
        if (L.lai[r][c] > nodata)
            laiSum += L.lai[r][c];
        z0 = std::max(z0, L.z0[r][c]);
    }
    double v = vin;
    if (canopy_)
    {
        v = CanopyCell(r, c, vin, laiSum, laiSum > minCanopyLai_ && z0 > minCanopyZ0_);
        const int first = 3 * (layers_ + 1);
        const int count = energyBalance_ ? kCanopyGridCount : kEnergy;
        for (int k = 0; k < count; ++k)
            if (k != kLongwave)
                sums.Add(first + k, canopyGrid_[static_cast<std::size_t>(k)].grid[r][c], weight);
    }
    if (layers_ <= 1)
        SingleLayer(r, c, v, weight, sums);
    else
        MultiLayer(r, c, v, weight, sums);
    for (int f = 0; f < 3; ++f)
        sums.Add(f, layer_[0].grid[f][r][c], weight);
    if (g > 0)
        Glacier(r, c, g, vin, held, sums);
}

void interzeptionsmodellklasse::ComputeRow(int r, Sums& sums)
{
    const int first = domain_.firstRow;
    const std::size_t i = static_cast<std::size_t>(r - first);
    const int begin = rowZoneStart_[i];
    const int end = rowZoneStart_[i + 1];
    const std::size_t width = static_cast<std::size_t>(StatisticCount()) * 3;
    double* base = rowSums_.data() + static_cast<std::size_t>(begin) * width;
    std::fill(base, base + static_cast<std::size_t>(end - begin) * width, 0.0);
    const std::size_t exactWidth = static_cast<std::size_t>(ExactTargets()) * 3;
    std::fill(rowExact_.begin() + static_cast<std::ptrdiff_t>(begin * exactWidth),
              rowExact_.begin() + static_cast<std::ptrdiff_t>(end * exactWidth), ExactSum());
    rowBad_[i] = 0;
    const double nodata = domain_.nodata;
    const RowExtent e = rowExtents_[r];
    for (int c = e.first; c <= e.last; ++c)
    {
        if (zoneGrid_[r][c] == nodata || (ownerGrid_ && ownerGrid_[r][c] != processNumber_))
        {
            for (Layer& L : layer_)
                L.grid[0][r][c] = L.grid[1][r][c] = nodata;
            continue;
        }
        const int position = zoneRank_[static_cast<int>(zoneGrid_[r][c])];
        int slot = begin;
        while (slot < end && rowZones_[static_cast<std::size_t>(slot)] != position)
            ++slot;
        sums.slot = rowSums_.data() + static_cast<std::size_t>(slot) * width;
        sums.exact = rowExact_.data() + static_cast<std::size_t>(slot) * exactWidth;
        sums.StartCell(relCellArea_ ? relCellArea_[r][c] : nodata, nodata);
        ComputeCell(r, c, sums);
    }
}

int interzeptionsmodellklasse::ExactTargets() const
{
    return 3 * (layers_ + 1) + kCanopyGridCount;
}

void interzeptionsmodellklasse::MergeSums()
{
    const int count = StatisticCount();
    const int tracerFirst = ExactTargets();
    const std::size_t width = static_cast<std::size_t>(tracerFirst) * 3;
    std::fill(zoneExact_.begin(), zoneExact_.end(), ExactSum());
    for (std::size_t slot = 0; slot < rowZones_.size(); ++slot)
    {
        const double* s = rowSums_.data() + slot * static_cast<std::size_t>(count) * 3;
        const std::size_t position = static_cast<std::size_t>(rowZones_[slot]);
        for (int k = tracerFirst; k < count; k += kTracerTargets)
            // A tracer's targets hold its exact sums.
            Tracer((k - tracerFirst) / kTracerTargets + 1)
                .exactSums.AddSums(static_cast<int>(position), s + 3 * k);
        const ExactSum* e = rowExact_.data() + slot * width;
        ExactSum* z = zoneExact_.data() + position * width;
        for (std::size_t i = 0; i < width; ++i)
            z[i] += e[i];
    }
    // The zone records hold the sums over every process on the first process and zeros on the
    // others: the statistics' reduction adds the zeros exactly.
    ExactSum::AllReduce(zoneExact_.data(), zoneExact_.size());
    const bool first = processNumber_ == 0;
    for (int k = 0; k < tracerFirst; ++k)
    {
        Statistic* st = StatisticAt(k);
        if (!st || !st->on || !st->writer)
            continue;
        for (std::size_t position = 1; position < st->zones.size(); ++position)
        {
            const ExactSum* e = zoneExact_.data() + position * width + 3 * k;
            ZoneRecord& z = st->zones[position];
            z.weightSum = first ? e[0].Value() : 0.0;
            z.valueSum = first ? e[1].Value() : 0.0;
            z.secondWeightSum = first ? e[2].Value() : 0.0;
        }
    }
}

void interzeptionsmodellklasse::StoreAndWrite(const ModelDate& d)
{
    auto store = [&](Statistic& s)
    {
        if (s.writer)
            s.writer->StoreStep(d.year, d.month, d.day, d.hour, d.minute, 1);
    };
    if (canopy_)
    {
        std::vector<int> order = {kTemperature, kHumidity, kRadiation,   kWind,  kAge,
                                  kAlbedo,      kLoad,     kSublimation, kSolid, kLiquid};
        if (energyBalance_)
            order.insert(order.end(), {kEnergy, kCanopyT, kCanopyTOld, kDummy});
        // The snow load is written after the snow model's step end (WriteStepEndGrids).
        for (int k : order)
            if (k != kLoad)
                OutputGrid(canopyGrid_[static_cast<std::size_t>(k)].entry, true, false);
        std::swap(order[4], order[6]); // statistics: load, age, albedo
        std::swap(order[5], order[6]);
        for (int k : order)
            store(canopyGrid_[static_cast<std::size_t>(k)].stat);
    }
    for (Layer& L : layer_)
    {
        for (int f : {1, 2, 0})
            store(L.stat[f]);
        // The stores are written after the snow model's step end (WriteStepEndGrids).
        for (int f : {0, 1})
            OutputGrid(L.entry[f], true, false);
    }
    for (int t = 1; t <= tracerCount_; ++t)
        if (Tracer(t).statistic)
        {
            Tracer(t).exactSums.Publish(Tracer(t).zones);
            Tracer(t).statistic->StoreStep(d.year, d.month, d.day, d.hour, d.minute, 1);
        }
}

void interzeptionsmodellklasse::WriteStepEndGrids()
{
    if (IsActive() <= 0)
        return;
    for (Layer& L : layer_)
        OutputGrid(L.entry[2], true, false);
    if (canopy_)
        OutputGrid(canopyGrid_[kLoad].entry, true, false);
    for (int t = 1; t <= tracerCount_; ++t)
        OutputGrid(Tracer(t).storageEntry, true, false);
    OutputTracerRunSums();
}

double interzeptionsmodellklasse::HeldPerUnglacierizedArea(int r, int c)
{
    if (IsActive() <= 0)
        return 0.0;
    const double nodata = domain_.nodata;
    const auto content = [&](Grid g) { return g && g[r][c] > nodata ? g[r][c] : 0.0; };
    return content(layer_[0].grid[2]) + (canopy_ ? content(canopyGrid_[kLoad].grid) : 0.0);
}

double interzeptionsmodellklasse::GlacierAreaChanged(int r, int c, double f0, double f1)
{
    if (IsActive() <= 0 || f0 == f1)
        return 0.0;
    const double held = HeldPerUnglacierizedArea(r, c);
    if (f1 >= 1)
    {
        const double S = layer_[0].grid[2][r][c];
        for (int t = 1; t <= tracerCount_; ++t)
        {
            TracerGrids& g = Tracer(t);
            double& x = g.storage[r][c];
            if (x == domain_.nodata)
                continue;
            // An evaporating tracer is held as the store's concentration, any other as its
            // amount per unglacierized area; the sum is per that area before the change.
            const double amount = tracerTable_[t].evaporating ? x * S : x;
            if (g.iceSum)
                g.iceSum[r][c] += amount;
            if (!tracerTable_[t].evaporating)
                x = 0;
        }
        for (Layer& L : layer_)
            L.grid[2][r][c] = 0;
        if (canopy_)
            canopyGrid_[kSolid].grid[r][c] = canopyGrid_[kLoad].grid[r][c] = 0;
        return held;
    }
    // The water per area stays, the area changes by (1 - f1) / (1 - f0): the amount over the
    // cell stays when the amount per area, or the concentration, goes by the inverse.
    for (int t = 1; t <= tracerCount_; ++t)
    {
        double& x = Tracer(t).storage[r][c];
        if (x != domain_.nodata)
            x *= (1 - f0) / (1 - f1);
    }
    return held;
}

bool interzeptionsmodellklasse::StartStep(const ModelDate& d)
{
    if (IsActive() <= 0)
        return false;
    SetCurrentDate(d);
    WriteTimeStamp(d.minute, d.hour, d.day, d.month, d.year, nullptr, nullptr);
    for (Layer& L : layer_)
        for (int f : {1, 2, 0})
            if (L.stat[f].writer)
                L.stat[f].writer->ResetSums();
    for (int t = 1; t <= tracerCount_; ++t)
    {
        if (Tracer(t).statistic)
            Tracer(t).statistic->ResetSums();
        Tracer(t).exactSums.Reset(static_cast<int>(Tracer(t).zones.size()) - 1);
    }
    if (canopy_)
    {
        if (d.hour != last_.hour || d.day != last_.day || d.month != last_.month ||
            d.year != last_.year)
            PushTemperature();
        for (Canopy& g : canopyGrid_)
            if (g.stat.writer)
                g.stat.writer->ResetSums();
    }
    rowSums_.resize(rowZones_.size() * static_cast<std::size_t>(StatisticCount()) * 3);
    rowExact_.resize(rowZones_.size() * static_cast<std::size_t>(ExactTargets()) * 3);
    zoneExact_.resize((static_cast<std::size_t>(zoneCount_) + 1) *
                      static_cast<std::size_t>(ExactTargets()) * 3);
    // The layers' throughfall and evaporation are final when their row is done: the row takes
    // their companions. The stores may still change at the snow model's step end.
    rowOutputs_.clear();
    for (const Layer& L : layer_)
        for (int f : {0, 1})
            if (TakeCompanionsInRows(L.entry[f], domain_.firstRow, domain_.lastRow))
                rowOutputs_.push_back(L.entry[f]);
    return true;
}

void interzeptionsmodellklasse::StepRow(int r)
{
    Sums sums;
    ComputeRow(r, sums);
    for (int entry : rowOutputs_)
        CompanionsRow(entry, r);
}

void interzeptionsmodellklasse::EndStep(const ModelDate& d)
{
    for (std::size_t i = 0; i < rowBad_.size(); ++i)
        if (rowBad_[i] != 0)
        {
            const int r = domain_.firstRow + static_cast<int>(i);
            const int c = static_cast<int>(rowBad_[i]);
            Fatal(errc::LanduseCodeMissing,
                  "interception: the land use " + std::to_string(layer_[1].landuse[r][c]) +
                      " of the cell (row " + std::to_string(r) + ", column " + std::to_string(c) +
                      ") is no position of the land-use table");
        }
    MergeSums();
    StoreAndWrite(d);
    last_ = d;
}

void interzeptionsmodellklasse::RunStep(const ModelDate& d)
{
    if (!StartStep(d))
        return;
    ForEachRow(domain_.firstRow, domain_.lastRow, [&](int r) { StepRow(r); });
    EndStep(d);
}
