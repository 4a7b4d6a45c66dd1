// Dissolved tracers in the aquifer layers: one concentration grid per tracer and layer (the
// tracer's concentration in the layer's water, evaporating or not), moved
// with the groundwater flows of every sub-step by upwind mixing, radioactive decay per sub-step,
// and a zonal statistics file per tracer and layer.
//
// The water the tracers mix in, V per cell and layer, starts as the storage coefficient times
// the saturated thickness and then changes only by the water that flows in and out: the flows
// between cells and layers here, and the soil model's recharge and the water the aquifer gives
// to the soil column. So the tracer mass V x c changes by what the water carries alone, also
// when the soil model resets the top layer's storage coefficient to the drainable porosity at
// the table (which it does at every step). V is written beside the heads (<head>_tracer_water)
// and read back by a restart.

#include "soil/groundwater/gwflow.h"

#include "config/tracer.h"
#include "core/errors.h"
#include "core/gridio/netcdf_writer.h"
#include "core/gridio/statelist.h"
#include "core/log/textutil.h"
#include "core/process/parallel.h"
#include "soil/groundwater/gwflow_physics.h"

#include <algorithm>
#include <filesystem>

namespace
{
// Upwind mixing that keeps the concentration within those of the waters it mixes: the water the
// cell keeps, its volume v less its outflows (negative inflows, at its own concentration c), but
// never below 0, mixed with the inflows at their concentrations. While the outflows stay within
// v this equals (v c + sum inflow_k c_k) / (v + sum inflow_k); a cell drained beyond its water
// (the volume is the layer-1 storage times the saturated thickness, the flows come from the head
// solution) keeps only its inflows' mixture instead of a value outside the inputs' range, and a
// cell left without water keeps its concentration. The inflows' concentrations are those their
// senders' outflows carry (OutflowShare), so a drained cell hands on no more than v c.
// denominator: v + sum inflow_k, the weight of the zone statistics.
double MixHeldAndInflows(double v, double c, const double* inflows, const double* concs, int count,
                         double& denominator)
{
    double held = v, in = 0, mass = 0;
    denominator = v;
    for (int k = 0; k < count; ++k)
    {
        denominator += inflows[k];
        if (inflows[k] < 0)
            held += inflows[k];
        else
        {
            in += inflows[k];
            mass += inflows[k] * concs[k];
        }
    }
    held = std::max(0.0, held);
    return held + in > 0 ? (held * c + mass) / (held + in) : c;
}

// The share of its concentration that a cell's outflows carry: all of it while they stay within
// the tracked water v (m3), else v / outflows, so that the tracer leaving is the v c the water
// held and the water beyond v leaves without tracer. inflows: m3 per sub-step, negative out.
double OutflowShare(double v, const double* inflows, int count)
{
    double out = 0;
    for (int k = 0; k < count; ++k)
        out -= std::min(0.0, inflows[k]);
    return out > v ? std::max(0.0, v) / out : 1.0;
}
} // namespace

void gwflowclass::InitTracerGrids(int& error, int tracerCount, TracerEntry* table,
                                  StatisticRegistry& registry, int capacity)
{
    error = 0;
    if (flowControl_ == 0 || !built_)
        return;
    try
    {
        tracerCount_ = tracerCount;
        if (tracerCount <= 0)
            return;
        tracerTable_ = table;
        gwTracers_.resize(static_cast<std::size_t>(tracerCount) + 1);
        mixDenominator_ = NewGrid(false);
        for (int t = 1; t <= tracerCount; ++t)
            SetUpTracer(t, registry, capacity);
        SetUpTracerWater();
    }
    catch (int code)
    {
        error = code;
    }
    catch (...)
    {
        error = errc::ConstructionFailed;
    }
}

void gwflowclass::SetUpTracer(int t, StatisticRegistry& registry, int capacity)
{
    const TracerEntry& e = tracerTable_[t];
    GwTracer& tr = gwTracers_[static_cast<std::size_t>(t)];
    const double dtDays = timeStep_ / (subSteps_ > 0 ? subSteps_ : 1) / 60 / 24;
    tr.decay = e.radioactive == 1 ? gwflow::DecayFactor(dtDays, e.halfTime) : 1.0;
    tr.layers.resize(static_cast<std::size_t>(layerCount_) + 1);
    const double nodata = domain_.nodata;
    for (int m = 1; m <= layerCount_; ++m)
        SetUpTracerLayer(t, m, registry, capacity);
    if (pool_->FirstFreeEntry() >= GridPool::kFullPosition)
        Fatal(errc::NoFreeGrid, "no free grid left 1000");
    tr.work = NewGrid(true);
    const std::string work = FormatText("concflux_tracer_%d_%s", t, name_.c_str());
    tr.workEntry = RegisterOwned(tr.work, true, work, work, 0);
    if (tr.decay != 1.0)
    {
        if (pool_->FirstFreeEntry() >= GridPool::kFullPosition)
            Fatal(errc::NoFreeGrid, "no free grid left 1000");
        tr.decayed = NewGrid(false);
        for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
            for (int c = 1; c <= domain_.ncols; ++c)
                tr.decayed[r][c] = IsOwn(r, c) ? 0.0 : nodata;
        tr.decayedEntry = RegisterOwned(
            tr.decayed, false,
            FormatText("%s%.3saqdc.%.3s", e.path.c_str(), e.shortName.c_str(), e.gridExt.c_str()),
            FormatText("tracer_decay_%d_%s", t, name_.c_str()), e.gridCode);
        (*pool_)[tr.decayedEntry].runSum = true;
    }
}

void gwflowclass::SetUpTracerLayer(int t, int m, StatisticRegistry& registry, int capacity)
{
    const TracerEntry& e = tracerTable_[t];
    GwTracer& tr = gwTracers_[static_cast<std::size_t>(t)];
    const double nodata = domain_.nodata;
    TracerLayer& tl = tr.layers[static_cast<std::size_t>(m)];
    tl.zones.assign(static_cast<std::size_t>(zoneCount_) + 1, ZoneRecord{});
    for (int z = 0; z <= zoneCount_ && zoneRecords_; ++z)
    {
        tl.zones[static_cast<std::size_t>(z)].code = zoneRecords_[z].code;
        tl.zones[static_cast<std::size_t>(z)].areaShare = zoneRecords_[z].areaShare;
    }
    std::string statName = FormatText("%s%.3s%.4s%.1d.%s", e.path.c_str(), e.shortName.c_str(),
                                      name_.c_str(), m, e.statExt.c_str());
    std::uint32_t status = 0;
    tl.statistic = std::make_unique<zonalstatistic>(
        status, *log_, relCellArea_, domain_.nrows, domain_.ncols, tl.zones.data(), zoneCount_,
        e.statCode, 99, statName, outputDirectory_, outputList_.empty() ? 0 : outputList_[0],
        outputList_.data(), timeStep_ < 60);
    if (status != 0)
        Fatal(static_cast<int>(status),
              "the tracer statistics " + statName + " of " + name_ + " cannot be built");
    tl.statistic->WriteHeader(FormatText("tracer concentration for tracer %d in layer %d (%s) ", t,
                                         m, e.shortName.c_str()),
                              name_, registry, capacity);
    if (pool_->FirstFreeEntry() >= GridPool::kFullPosition)
        Fatal(errc::NoFreeGrid, "no free grid left 1000");
    tl.fileName = FormatText("%s%.3s%.1d%.4s.%s", e.path.c_str(), e.shortName.c_str(), m,
                             name_.c_str(), e.gridExt.c_str());
    tl.conc = NewGrid(true);
    const std::string id = FormatText("concstor_tracer_%d_layer_%d_%s", t, m, name_.c_str());
    if (gridRead_ == 1)
        ReadGrid(tl.fileName, tl.conc, GridReadOptions{.allocate = false, .halo = true});
    else
    {
        // Every tracer of every layer is a concentration of the layer's water (the upwind
        // mixing below and the soil model read it so): all start at "gwini".
        for (int r = haloFirst_; r <= haloLast_; ++r)
            for (int c = 1; c <= domain_.ncols; ++c)
            {
                const bool own = r >= domain_.firstRow && r <= domain_.lastRow && IsOwn(r, c);
                tl.conc[r][c] = own ? e.gwIni : nodata;
            }
    }
    tl.entry = RegisterOwned(tl.conc, true, tl.fileName, id, e.gridCode);
    if (gridRead_ != 1)
        MPIExchangeGrid(*this, tl.entry);
    if (pool_->FirstFreeEntry() >= GridPool::kFullPosition)
        Fatal(errc::NoFreeGrid, "no free grid left 1000");
    tl.boundary = NewGrid(false);
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
        for (int c = 1; c <= domain_.ncols; ++c)
            tl.boundary[r][c] = IsOwn(r, c) ? 0.0 : nodata;
    tl.boundaryEntry = RegisterOwned(
        tl.boundary, false,
        gwflow::SuffixedName(Layer(m).headName, FormatText("_%.3s_boundary", e.shortName.c_str())),
        FormatText("gw_tracer_boundary_%d_layer_%d", t, m), Layer(m).headCode);
    (*pool_)[tl.boundaryEntry].runSum = true;
}

void gwflowclass::SetUpTracerWater()
{
    const double nodata = domain_.nodata;
    const Grid s1 = Layer(1).storage;
    tracerWater_.assign(static_cast<std::size_t>(layerCount_) + 1, nullptr);
    tracerWaterEntry_.assign(static_cast<std::size_t>(layerCount_) + 1, 0);
    tracerWaterNew_ = NewGrid(false);
    for (int l = 1; l <= layerCount_; ++l)
    {
        const AquiferLayer& a = Layer(l);
        Grid v = NewGrid(false);
        tracerWater_[static_cast<std::size_t>(l)] = v;
        const std::string name = gwflow::SuffixedName(a.headName, "_tracer_water");
        // A state written before V was kept starts it afresh from the heads.
        std::string stored = name;
        const bool named = gridRead_ == 1 && MakeAbsolutePath(inputDirectory_, stored);
        if (named)
            statelist::Expect(name, stored,
                              "the water the aquifer's tracers are mixed in starts from the "
                              "heads");
        if (named && GridFileExists(stored))
            ReadGrid(name, v, GridReadOptions{.allocate = false});
        else
            for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
                for (int c = 1; c <= domain_.ncols; ++c)
                    v[r][c] =
                        IsOwn(r, c)
                            ? 1000 * s1[r][c] *
                                  std::max(0.0, a.thickness[r][c] +
                                                    std::min(0.0, a.headOld[r][c] - a.top[r][c]))
                            : nodata;
        if (pool_->FirstFreeEntry() >= GridPool::kFullPosition)
            Fatal(errc::NoFreeGrid, "no free grid left 1000");
        tracerWaterEntry_[static_cast<std::size_t>(l)] =
            RegisterOwned(v, false, name, FormatText("gw_tracer_water_%d", l), a.headCode);
    }
    outShare_.assign(static_cast<std::size_t>(layerCount_) + 1, nullptr);
    outShareEntry_.assign(static_cast<std::size_t>(layerCount_) + 1, 0);
    for (int l = 1; l <= layerCount_; ++l)
    {
        Grid share = NewGrid(true);
        outShare_[static_cast<std::size_t>(l)] = share;
        for (int r = haloFirst_; r <= haloLast_; ++r)
            for (int c = 1; c <= domain_.ncols; ++c)
                share[r][c] = 1.0;
        if (pool_->FirstFreeEntry() >= GridPool::kFullPosition)
            Fatal(errc::NoFreeGrid, "no free grid left 1000");
        const std::string id = FormatText("gw_tracer_outflow_share_%d", l);
        outShareEntry_[static_cast<std::size_t>(l)] = RegisterOwned(share, true, id, id, 0);
    }
}

// Every layer's outflow share of the sub-step from the water V before any layer's transport,
// exchanged so that a cell reads its neighbours' (collective).
void gwflowclass::LimitTracerOutflows()
{
    const double nodata = domain_.nodata;
    for (int l = 1; l <= layerCount_; ++l)
    {
        const AquiferLayer& a = Layer(l);
        const Grid water = tracerWater_[static_cast<std::size_t>(l)];
        const Grid share = outShare_[static_cast<std::size_t>(l)];
        ForEachRow(domain_.firstRow, domain_.lastRow,
                   [&](int r)
                   {
                       for (int c = 1; c <= domain_.ncols; ++c)
                       {
                           share[r][c] = 1.0;
                           if (!IsOwn(r, c) || !IsActiveCell(r, c) || a.fixedHead[r][c] != nodata)
                               continue;
                           double in[6];
                           CellInflows(l, r, c, in);
                           share[r][c] = OutflowShare(
                               water[r][c] / 1000 * CellDx(r, c) * CellDy(r, c), in, 6);
                       }
                   });
        MPIExchangeGrid(*this, outShareEntry_[static_cast<std::size_t>(l)]);
    }
}

void gwflowclass::DecayTracers(int l)
{
    for (std::size_t t = 1; t < gwTracers_.size(); ++t)
    {
        GwTracer& tr = gwTracers_[t];
        if (tr.decay == 1.0)
            continue;
        Grid conc = tr.layers[static_cast<std::size_t>(l)].conc;
        const Grid water = tracerWater_[static_cast<std::size_t>(l)];
        ForEachRow(domain_.firstRow, domain_.lastRow,
                   [&](int r)
                   {
                       // Every own cell: the aquifer under a cell that is all glacier does
                       // not take part in the flow, but its water holds tracer that decays.
                       for (int c = 1; c <= domain_.ncols; ++c)
                           if (IsOwn(r, c))
                           {
                               // The tracer the layer's water V (mm) loses.
                               if (tr.decayed)
                                   tr.decayed[r][c] += water[r][c] * conc[r][c] * (1 - tr.decay);
                               conc[r][c] *= tr.decay;
                           }
                   });
    }
}

// Upwind mixing of every tracer in layer l: the new concentrations go into the work grid, the
// zone sums are added afterwards in row order (the same sums at any thread count).
void gwflowclass::TransportTracers(int l)
{
    const Grid water = tracerWater_[static_cast<std::size_t>(l)];
    ForEachRow(domain_.firstRow, domain_.lastRow,
               [&](int r)
               {
                   for (int c = 1; c <= domain_.ncols; ++c)
                       tracerWaterNew_[r][c] = water[r][c];
               });
    for (std::size_t t = 1; t < gwTracers_.size(); ++t)
    {
        GwTracer& tr = gwTracers_[t];
        TracerLayer& tl = tr.layers[static_cast<std::size_t>(l)];
        MPIExchangeGrid(*this, tl.entry);
        const TracerMixGrids g{
            tl.conc,
            l > 1 ? tr.layers[static_cast<std::size_t>(l - 1)].conc : nullptr,
            l < layerCount_ ? tr.layers[static_cast<std::size_t>(l + 1)].conc : nullptr,
            outShare_[static_cast<std::size_t>(l)],
            l < layerCount_ ? outShare_[static_cast<std::size_t>(l + 1)] : nullptr,
            water};
        ForEachRow(domain_.firstRow, domain_.lastRow,
                   [&](int r)
                   {
                       for (int c = 1; c <= domain_.ncols; ++c)
                           if (IsOwn(r, c))
                               MixTracerCell(l, tr, tl, t == 1, g, r, c);
                   });
        for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
            for (int c = 1; c <= domain_.ncols; ++c)
            {
                if (!IsActiveCell(r, c))
                    continue;
                const double w = relCellArea_ && relCellArea_[r] ? relCellArea_[r][c] : 1.0;
                TracerZoneSums::AddCell(tl.exactSums.Zone(ZoneIndex(r, c)),
                                        mixDenominator_[r][c] * w, tr.work[r][c] * w, w);
            }
    }
    ForEachRow(domain_.firstRow, domain_.lastRow,
               [&](int r)
               {
                   for (int c = 1; c <= domain_.ncols; ++c)
                       water[r][c] = tracerWaterNew_[r][c];
               });
}

void gwflowclass::MixTracerCell(int l, GwTracer& tr, TracerLayer& tl, bool firstTracer,
                                const TracerMixGrids& g, int r, int c)
{
    const AquiferLayer& a = Layer(l);
    const double nodata = domain_.nodata;
    const double own = g.conc[r][c];
    mixDenominator_[r][c] = 0;
    if (!IsActiveCell(r, c))
    {
        tr.work[r][c] = own;
        return;
    }
    double in[6];
    CellInflows(l, r, c, in);
    // Upstream concentration through a side: the neighbour's when the flux toward the cell
    // comes from it; no term when the flux is nodata.
    auto side = [&](double flux, bool fromNeighbourWhenPositive, double other, double& inflow)
    {
        if (flux == nodata)
        {
            inflow = 0;
            return 0.0;
        }
        const bool neighbourUp = fromNeighbourWhenPositive ? flux > 0 : flux <= 0;
        return neighbourUp ? other : own;
    };
    double cs[6];
    // A neighbour's water carries its concentration times its outflow share.
    auto sent = [&](int rr, int cc) { return g.conc[rr][cc] * g.share[rr][cc]; };
    cs[0] = r > 1 ? side(a.fy[r - 1][c], true, sent(r - 1, c), in[0]) : 0.0;
    cs[1] = c < domain_.ncols ? side(a.fx[r][c], false, sent(r, c + 1), in[1]) : 0.0;
    cs[2] = r < domain_.nrows ? side(a.fy[r][c], false, sent(r + 1, c), in[2]) : 0.0;
    cs[3] = c > 1 ? side(a.fx[r][c - 1], true, sent(r, c - 1), in[3]) : 0.0;
    // The layer above has its new concentration already; the one below not yet.
    cs[4] = g.up && Layer(l - 1).leakage[r][c] < 0 ? g.up[r][c] : own;
    cs[5] = g.down && a.leakage[r][c] >= 0 ? g.down[r][c] * g.shareDown[r][c] : own;
    const double area = CellDx(r, c) * CellDy(r, c);
    const double v = g.water[r][c] / 1000 * area;
    double denominator = 0;
    tr.work[r][c] = MixHeldAndInflows(v, own, in, cs, 6, denominator);
    mixDenominator_[r][c] = denominator;
    // A cell of fixed head keeps its water v: the tracer it held and gained less what flowed to
    // the neighbours and what it keeps crosses the boundary.
    if (a.fixedHead[r][c] != nodata)
    {
        double held = v, gained = 0;
        for (int k = 0; k < 6; ++k)
            (in[k] < 0 ? held : gained) += in[k];
        const double left = tr.work[r][c] * (std::max(0.0, held) + gained - v);
        tl.boundary[r][c] += left * 1000 / area;
    }
    // The water after the sub-step: what the cell kept and its inflows. A cell of fixed head
    // keeps its water; the rest leaves across the boundary.
    if (firstTracer && a.fixedHead[r][c] == nodata)
    {
        double kept = v, gained = 0;
        for (double x : in)
            (x < 0 ? kept : gained) += x;
        tracerWaterNew_[r][c] = (std::max(0.0, kept) + gained) * 1000 / area;
    }
}

void gwflowclass::StoreTracerStatistics(int l)
{
    for (std::size_t t = 1; t < gwTracers_.size(); ++t)
    {
        TracerLayer& tl = gwTracers_[t].layers[static_cast<std::size_t>(l)];
        OutputGrid(tl.entry, true, false);
        OutputGrid(tl.boundaryEntry, true, false);
        if (tl.statistic)
        {
            tl.exactSums.Publish(tl.zones);
            tl.statistic->StoreStep(current_.year, current_.month, current_.day, current_.hour,
                                    current_.minute, 1);
        }
    }
    if (static_cast<std::size_t>(l) < tracerWaterEntry_.size())
        OutputGrid(tracerWaterEntry_[static_cast<std::size_t>(l)], true, false);
    if (l == layerCount_)
        for (std::size_t t = 1; t < gwTracers_.size(); ++t)
            if (gwTracers_[t].decayedEntry > 0)
                OutputGrid(gwTracers_[t].decayedEntry, true, false);
}

void gwflowclass::ReleaseTracerGrids()
{
    for (std::size_t t = 1; t < gwTracers_.size(); ++t)
    {
        GwTracer& tr = gwTracers_[t];
        for (TracerLayer& tl : tr.layers)
        {
            if (tl.entry > 0)
                ReleaseGrid(tl.entry);
            FreeMatrix(tl.conc, 0, 0, domain_.ncols);
            if (tl.boundaryEntry > 0)
                ReleaseGrid(tl.boundaryEntry);
            FreeMatrix(tl.boundary, 0, 0, domain_.ncols);
            if (tl.statistic)
                tl.statistic->Finish();
            tl = TracerLayer{};
        }
        if (tr.workEntry > 0)
            ReleaseGrid(tr.workEntry);
        FreeMatrix(tr.work, 0, 0, domain_.ncols);
        if (tr.decayedEntry > 0)
            ReleaseGrid(tr.decayedEntry);
        FreeMatrix(tr.decayed, 0, 0, domain_.ncols);
    }
    gwTracers_.clear();
    FreeMatrix(mixDenominator_, 0, 0, domain_.ncols);
    mixDenominator_ = nullptr;
    for (std::size_t l = 1; l < tracerWater_.size(); ++l)
    {
        if (tracerWaterEntry_[l] > 0)
            ReleaseGrid(tracerWaterEntry_[l]);
        FreeMatrix(tracerWater_[l], 0, 0, domain_.ncols);
    }
    tracerWater_.clear();
    tracerWaterEntry_.clear();
    for (std::size_t l = 1; l < outShare_.size(); ++l)
    {
        if (outShareEntry_[l] > 0)
            ReleaseGrid(outShareEntry_[l]);
        FreeMatrix(outShare_[l], 0, 0, domain_.ncols);
    }
    outShare_.clear();
    outShareEntry_.clear();
    FreeMatrix(tracerWaterNew_, 0, 0, domain_.ncols);
    tracerWaterNew_ = nullptr;
}

double gwflowclass::TracerDecayFactor(int t) const
{
    return gwTracers_[static_cast<std::size_t>(t)].decay;
}

Grid gwflowclass::TracerConcentration(int t, int l) const
{
    return gwTracers_[static_cast<std::size_t>(t)].layers[static_cast<std::size_t>(l)].conc;
}

Grid gwflowclass::TracerWater(int l) const
{
    return tracerWater_[static_cast<std::size_t>(l)];
}

Grid gwflowclass::TracerBoundary(int t, int l) const
{
    return gwTracers_[static_cast<std::size_t>(t)].layers[static_cast<std::size_t>(l)].boundary;
}
