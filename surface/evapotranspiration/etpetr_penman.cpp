// verdunstungsmodellklasse, method 1: Penman-Monteith over the vegetation layers of a cell (the
// physics of one layer and part is etp::PenmanLayer), and the per-cell statistics of the step.

#include "surface/evapotranspiration/etpetr.h"
#include "tables/multilayer.h"

#include <algorithm>
#include <cmath>

// Binds the grids that only method 1 reads. For steps up to 720 minutes the night temperature is
// the same grid as temperature_, so temperature_ must already be bound when this runs.
void verdunstungsmodellklasse::FindPenmanInputs()
{
    GridPool& pool = *pool_;
    wind_ = pool[RequireGrid("wind_speed")].grid;
    soilResistance_ = pool[RequireGrid("SurfaceEvaporationResistance")].grid;
    temperatureNight_ =
        timeStep_ > 720 ? pool[RequireGrid("temperature_night")].grid : temperature_;
}

// Gathers the cell's values and the part's T and f into one PenmanInput, lets etp::PenmanLayer
// compute, and hands the changed state back through ra1 and the part's stream.
double verdunstungsmodellklasse::CalcEvaporationLayer(int l, int r, int c, int part, double& soil,
                                                      double T, double f, double& interception,
                                                      double& ra1, double& streamNight,
                                                      double& streamDay, double s, double Rs,
                                                      double laiSum)
{
    const double nodata = domain_.nodata;
    const Layer& L = layer_[static_cast<std::size_t>(l)];
    // The test l == layers_ comes first because it keeps the index l + 1 inside layer_. With three
    // layers and no leaf-area index in layer 3, layer 2 already counts as lowest.
    const bool lowest =
        l == layers_ || layers_ == 1 || layer_[static_cast<std::size_t>(l) + 1].lai[r][c] == nodata;
    // Only the lowest layer can be open water, and only while the lake cell holds ponded water; a
    // lake cell that has run dry is computed with its land-use parameters.
    const bool openWater = lowest && lakeCodes_ && pond_ && lakeCodes_[r][c] > 0 && pond_[r][c] > 0;

    etp::PenmanInput in;
    in.layer = l;
    in.day = part == 1;
    in.netRadiation = netRadiation_ != 0;
    in.radiation = radiation_ ? radiation_[r][c] : 0;
    in.shortwave = Rs;
    in.a0 = a_[0];
    in.sunshine = s;
    in.sigmaDt = sigmaDt_;
    in.T = T;
    in.share = f;
    in.stepMinutes = timeStep_;
    in.es = SaturationVapourPressure(T);
    // Without a vapour pressure grid, ea follows the part's own temperature through es: es = 20
    // and a humidity of 0.6 give 12.
    in.ea = vapourPressure_ ? vapourPressure_[r][c] : in.es * humidity_[r][c];
    in.pressure = AirPressure(r, c, T);
    in.wind = wind_[r][c];
    in.openWater = openWater;
    in.lowest = lowest;
    in.lai = openWater ? 0.0 : L.lai[r][c];
    in.vcf = openWater ? 0.0 : L.vcf[r][c];
    in.rsc = openWater ? 0.0 : L.rsc[r][c];
    in.z0 = openWater ? openWaterZ0_ : L.z0[r][c];
    in.rsi = L.rsi[r][c];
    in.rss = soilResistance_[r][c];
    in.laiSum = laiSum;
    if (layers_ > 1 && multilayerTable_)
    {
        const double m = layer_[0].landuse[r][c];
        // Entry 0 of the table carries the highest valid code in its Code field. A land use
        // outside 1..Code leaves k and D at the defaults of PenmanInput.
        if (m >= 1 && m <= multilayerTable_[0].Code)
        {
            const MultilayerLanduseEntry& e = multilayerTable_[static_cast<int>(m)];
            in.k = e.k_extinct;
            in.D = e.LAI_scale;
        }
    }
    // Day and night each keep their own stream from layer to layer, whereas ra1 is a single value
    // shared by both parts.
    double& stream = part == 1 ? streamDay : streamNight;
    etp::PenmanState state{ra1, stream};
    const etp::PenmanResult result = etp::PenmanLayer(in, state);
    ra1 = state.raTop;
    stream = state.stream;
    soil = result.soil;
    interception = result.interception;
    return result.transpiration;
}

void verdunstungsmodellklasse::ComputePenmanCell(int r, int c, double s, double Rs, double x)
{
    const double nodata = domain_.nodata;
    if (timeStep_ > 720)
    {
        // The day's temperature split into a day and a night part; both grids are overwritten
        // for the sub-models later in the step.
        const double A = x * amplitudeToday_ * std::exp(-elevation_[r][c] / h0_);
        // Day and night move apart by exactly A: with A = 10 K and fDay_ + seasonal_ = 0.3, the
        // day gains 3 K and the night loses 7 K. This needs two separate grids, which
        // FindPenmanInputs binds under the same 720-minute condition. A second run in the same
        // step would apply the split again.
        temperature_[r][c] += (fDay_ + seasonal_) * A;
        temperatureNight_[r][c] -= (1.0 - fDay_ - seasonal_) * A;
    }
    Layer& L0 = layer_[0];
    // The layers add to these totals below. potEvap_ is also added to but not reset here, so it
    // must be 0 for the cell on entry.
    L0.pot[r][c] = L0.intercept[r][c] = L0.real[r][c] = 0.0;
    double ra1 = 0;
    double laiSum = 0;
    double streamNight = 0;
    double streamDay = 0;
    // Read after the split, so that the layers see the day's and the night's own temperatures.
    const double T = temperature_[r][c];
    const double Tn = temperatureNight_[r][c];
    for (int l = 1; l <= layers_; ++l)
    {
        Layer& L = layer_[static_cast<std::size_t>(l)];
        if (L.landuse[r][c] == nodata)
        {
            L.pot[r][c] = L.intercept[r][c] = 0.0;
            continue;
        }
        if (l > 1)
        {
            // A layer above whose leaf-area index is nodata adds nothing.
            const double above = layer_[static_cast<std::size_t>(l) - 1].lai[r][c];
            // Leaf area above the current layer: indices of 3 and 1 in layers 1 and 2 give layer 3
            // a sum of 4.
            laiSum += above == nodata ? 0.0 : above;
        }
        double Pn = 0, In = 0, Sn = 0, Pd = 0, Id = 0, Sd = 0;
        // A part with a share below 0.01 is skipped and its three amounts stay 0.
        if (nightShare_ >= 0.01)
            Pn = CalcEvaporationLayer(l, r, c, 0, Sn, Tn, nightShare_, In, ra1, streamNight,
                                      streamDay, s, Rs, laiSum);
        if (dayShare_ >= 0.01)
            Pd = CalcEvaporationLayer(l, r, c, 1, Sd, T, dayShare_, Id, ra1, streamNight, streamDay,
                                      s, Rs, laiSum);
        // The limit applies to the sum of both parts, so a negative night first reduces the day:
        // 0.5 and -0.1 give 0.4 mm.
        L.pot[r][c] = std::max(0.0, Pd + Pn);
        L.intercept[r][c] = std::max(0.0, Id + In);
        potEvap_[r][c] += Sd + Sn;
        L.real[r][c] = 0.0;
        L0.pot[r][c] += L.pot[r][c];
        L0.intercept[r][c] += L.intercept[r][c];
    }
    // The soil evaporation enters the cell total once, after the layers.
    L0.pot[r][c] += potEvap_[r][c];
}

// The order set here is the index k that CellStatisticValue decodes, so both must change together.
// The list points into layer_, which must not be resized afterwards.
void verdunstungsmodellklasse::ListCellStatistics()
{
    cellStatistics_.clear();
    if (method_ == 1)
        for (int l = 1; l <= layers_; ++l)
        {
            Layer& L = layer_[static_cast<std::size_t>(l)];
            cellStatistics_.push_back(&L.potStat);
            cellStatistics_.push_back(&L.interceptStat);
        }
    for (Statistic* s : {&layer_[0].potStat, &layer_[0].interceptStat, &potEvapStat_,
                         &radiationStat_, &cloudStat_})
        cellStatistics_.push_back(s);
    statisticCount_ = static_cast<int>(cellStatistics_.size());
}

double verdunstungsmodellklasse::CellStatisticValue(int k, int r, int c) const
{
    const int layered = method_ == 1 ? 2 * layers_ : 0;
    if (k < layered)
    {
        // Even k is transpiration and odd k interception: with two layers, k = 3 is layer 2's
        // interception, and k = 6 falls through to case 2 below, the soil evaporation.
        const Layer& L = layer_[static_cast<std::size_t>(k / 2 + 1)];
        if (L.landuse[r][c] == domain_.nodata)
            return 0.0;
        return k % 2 == 0 ? L.pot[r][c] : L.intercept[r][c];
    }
    switch (k - layered)
    {
    case 0:
        return layer_[0].pot[r][c];
    case 1:
        return layer_[0].intercept[r][c];
    case 2:
        return potEvap_[r][c];
    case 3:
        return correctedRadiation_[r][c];
    default:
        return cloudiness_[r][c];
    }
}
