// The groundwater head solver: one sub-step of every aquifer layer (leakage, start heads,
// transmissivities, method 1 relaxation or method 2 line solve, Darcy flux densities, baseflow,
// balances). The per-cell formulas are those of gwflow_physics.h.
//
// Method 1 relaxes the cells in red-black order (gwflow_sweep.cpp).

#include "soil/groundwater/gwflow.h"

#include "core/log/diaglog.h"
#include "core/process/parallel.h"
#include "core/process/transport.h"
#include "soil/groundwater/gwflow_physics.h"

#include <algorithm>
#include <cmath>

void gwflowclass::SubStep()
{
    if (flowControl_ == 0)
        return;
    for (std::size_t t = 1; t < gwTracers_.size(); ++t)
        for (int l = 1; l <= layerCount_; ++l)
        {
            TracerLayer& tl = gwTracers_[t].layers[static_cast<std::size_t>(l)];
            if (tl.statistic)
                tl.statistic->ResetSums();
            tl.exactSums.Reset(static_cast<int>(tl.zones.size()) - 1);
        }
    BindDrainableWater();
    ComputeLeakage();
    StartHeads();
    if (thawEntry_ > 0)
        MPIExchangeGrid(*this, thawEntry_);
    if (frozenEntry_ > 0)
        MPIExchangeGrid(*this, frozenEntry_);
    if (pondGrid_)
        MPIExchangeGrid(*this, pondEntry_);
    MPIExchangeGrid(*this, distanceEntry_);
    ComputeTransmissivities();
    for (int l = 1; l <= layerCount_; ++l)
        SolveLayer(l);
    for (int l = 1; l <= layerCount_; ++l)
        MPIExchangeGrid(*this, Layer(l).eHead);
    ComputeDarcyFlows();
    for (int l = 1; l <= layerCount_; ++l)
    {
        // The flux directions of the neighbours decide the tracers' upwind side.
        MPIExchangeGrid(*this, Layer(l).eHead);
        MPIExchangeGrid(*this, Layer(l).eFx);
        MPIExchangeGrid(*this, Layer(l).eFy);
    }
    if (tracerCount_ > 0)
        LimitTracerOutflows();
    for (int l = 1; l <= layerCount_; ++l)
    {
        BalanceAndTracers(l);
        MaskForeignCells(l);
    }
    RecordControlPoint();
}

// Leakage between layer l and l + 1 from the heads at the end of the previous sub-step, over
// the cell. Layer 1 is the soil column, which stands for the unglacierized part 1 - g of the
// cell: between it and layer 2 the water passes through that part only (TopLayerLeakage).
void gwflowclass::ComputeLeakage()
{
    for (int l = 1; l < layerCount_; ++l)
    {
        AquiferLayer& a = Layer(l);
        const AquiferLayer& b = Layer(l + 1);
        ForEachRow(domain_.firstRow, domain_.lastRow,
                   [&](int r)
                   {
                       for (int c = 1; c <= domain_.ncols; ++c)
                       {
                           if (!IsOwn(r, c))
                               continue;
                           const double g = Glacier(r, c);
                           const double rate = g < 1.0
                                                   ? gwflow::Leakage(a.head[r][c], b.head[r][c],
                                                                     b.top[r][c], a.kolmation[r][c])
                                                   : 0.0;
                           a.leakage[r][c] = l == 1 && g > 0 ? (1.0 - g) * rate : rate;
                       }
                   });
    }
}

// Layer 1's leakage from below per area of its own part of the cell (m/s): the soil column
// beside the ice, 1 - g of a partly glacierized cell, where the head stands for the column's
// water table. A partly glacierized cell exchanges no water with its neighbours, so its head
// moves by the column's own terms, and the rate the column gives (or takes) over its area is
// the water layer 2 took (or gave) over the cell.
double gwflowclass::TopLayerLeakage(int r, int c) const
{
    const double g = Glacier(r, c);
    const double leakage = Layer(1).leakage[r][c];
    return g > 0 && g < 1.0 ? leakage / (1.0 - g) : leakage;
}

void gwflowclass::StartHeads()
{
    for (int l = 1; l <= layerCount_; ++l)
    {
        AquiferLayer& a = Layer(l);
        ForEachRow(domain_.firstRow, domain_.lastRow,
                   [&](int r)
                   {
                       for (int c = 1; c <= domain_.ncols; ++c)
                       {
                           if (!IsActiveCell(r, c))
                               continue;
                           a.headOldOld[r][c] = a.headOld[r][c];
                           if (l == 1)
                               a.head[r][c] = StartHeadOfTop(r, c);
                           a.headIter[r][c] = a.headOld[r][c] = a.head[r][c];
                       }
                   });
        DecayTracers(l);
        ExchangeHeads(l);
    }
}

void gwflowclass::ExchangeHeads(int l)
{
    const AquiferLayer& a = Layer(l);
    MPIExchangeGrid(*this, a.eHead);
    MPIExchangeGrid(*this, a.eHeadOld);
    MPIExchangeGrid(*this, a.eHeadOldOld);
}

void gwflowclass::ComputeTransmissivities()
{
    const double nodata = domain_.nodata;
    for (int l = 1; l <= layerCount_; ++l)
    {
        AquiferLayer& a = Layer(l);
        // Thickness above frozen ground (the top layer only).
        auto effective = [&](int r, int c)
        {
            const double k = a.thickness[r][c];
            if (l == 1 && frozen_ && frozen_[r] && frozen_[r][c] > nodata)
                return gwflow::EffectiveThickness(k, frozen_[r][c], frozenDepthScaling_);
            return k;
        };
        auto side = [&](int r, int c, Grid k, bool strict)
        {
            const double u = Glacier(r, c);
            const double b = gwflow::SaturatedThickness(a.head[r][c], a.top[r][c],
                                                        a.thickness[r][c], effective(r, c), strict);
            return gwflow::InterfaceSide{u > 0 ? 0.0 : k[r][c] * b, a.head[r][c], k[r][c], u};
        };
        // Whether water may pass to the neighbour at all.
        auto open = [&](int r, int c, int rn, int cn) {
            return InDomain(rn, cn) && !(flowControl_ == 3 && zoneGrid_[rn][cn] != zoneGrid_[r][c]);
        };
        auto interface = [&](int r, int c, int rn, int cn, Grid k, bool strict)
        {
            if (rn > domain_.nrows || cn > domain_.ncols)
                return 0.0;
            const bool inDomain = open(r, c, rn, cn);
            gwflow::InterfaceSide n{0.0, 0.0, 0.0, 0.0};
            if (inDomain)
            {
                n = side(rn, cn, k, false);
                if (n.glacier >= 1)
                    n.transmissivity = 0;
            }
            return gwflow::InterfaceTransmissivity(side(r, c, k, strict), n, inDomain);
        };
        ForEachRow(domain_.firstRow, domain_.lastRow,
                   [&](int r)
                   {
                       for (int c = 1; c <= domain_.ncols; ++c)
                       {
                           if (!IsActiveCell(r, c))
                           {
                               a.tx[r][c] = a.ty[r][c] = 0;
                               continue;
                           }
                           a.tx[r][c] = interface(r, c, r, c + 1, a.kx, true);
                           a.ty[r][c] = interface(r, c, r + 1, c, a.ky, false);
                       }
                   });
    }
}

void gwflowclass::SolveLayer(int l)
{
    AquiferLayer& a = Layer(l);
    for (int e : {a.eFx, a.eFy, a.eTx, a.eTy})
        MPIExchangeGrid(*this, e);
    sweepCount_ = 0;
    const bool capping = l == 1 && drainable_;
    if (l == 1)
        capPasses_ = 0;
    if (capping)
        ClearCaps();
    SolvePass(l);
    while (capping && CapCells() > 0)
    {
        ++capPasses_;
        // The line solve starts again from the heads of the sub-step's start (its equations
        // read them); the relaxation goes on from the solved heads.
        if (method_ == 2)
            ForEachRow(domain_.firstRow, domain_.lastRow,
                       [&](int r)
                       {
                           for (int c = 1; c <= domain_.ncols; ++c)
                               if (IsActiveCell(r, c))
                                   a.head[r][c] = a.headOld[r][c];
                       });
        SolvePass(l);
    }
    oscCount_ = CountOscillations(a.head, a.headOld, a.headOldOld);
    AgreeOscillations(l);
    ReportLayer(l, lastChange_);
}

void gwflowclass::SolvePass(int l)
{
    sweepLayer_ = 0; // the first sweep prepares the layer's terms of this pass
    factorSum_ = 0;
    factorCount_ = 0;
    if (method_ == 1)
    {
        RelaxToConvergence(l);
        return;
    }
    ++sweepCount_;
    ExchangeHeads(l);
    double change = lastChange_;
    if (method_ == 2)
        change = SingleSweep(l);
    transport::AllReduceMax(&change, 1);
    lastChange_ = change;
}

// The rows run on the threads; each keeps its count, its largest change and its changes in
// column order, and the sum adds those row by row: the same additions in the same order as one
// loop over the band, so the same sum at any number of threads.
int gwflowclass::CountOscillations(Grid heads, Grid oldHeads, Grid oldOldHeads)
{
    const auto rows = static_cast<std::size_t>(domain_.nrows) + 1;
    rowOscCount_.resize(rows);
    rowOscMax_.resize(rows);
    oscChanges_.resize((static_cast<std::size_t>(domain_.ncols) + 2) *
                       static_cast<std::size_t>(domain_.lastRow - domain_.firstRow + 1));
    const double e = maxError_;
    ForEachRow(domain_.firstRow, domain_.lastRow,
               [&](int r)
               {
                   double* changes = oscChanges_.data() + CellIndex(r, 0);
                   int count = 0;
                   double largest = 0;
                   for (int c = 1; c <= domain_.ncols; ++c)
                   {
                       if (!IsOwn(r, c))
                           continue;
                       const double a = oldHeads[r][c] - oldOldHeads[r][c];
                       const double b = heads[r][c] - oldHeads[r][c];
                       if ((a > e && b < -e) || (a < -e && b > e))
                       {
                           changes[count++] = std::fabs(b);
                           largest = std::max(largest, std::fabs(b));
                       }
                   }
                   rowOscCount_[static_cast<std::size_t>(r)] = count;
                   rowOscMax_[static_cast<std::size_t>(r)] = largest;
               });
    std::int64_t count = 0;
    oscSum_ = 0;
    oscMax_ = 0;
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
    {
        const int n = rowOscCount_[static_cast<std::size_t>(r)];
        const double* changes = oscChanges_.data() + CellIndex(r, 0);
        for (int k = 0; k < n; ++k)
            oscSum_ += changes[k];
        count += n;
        oscMax_ = std::max(oscMax_, rowOscMax_[static_cast<std::size_t>(r)]);
    }
    return static_cast<int>(count);
}

void gwflowclass::AgreeOscillations(int /*l*/)
{
    double sums[2] = {static_cast<double>(oscCount_), oscSum_};
    transport::AllReduceSum(sums, 2);
    transport::AllReduceMax(&oscMax_, 1);
    oscCount_ = static_cast<std::int64_t>(sums[0]);
    oscSum_ = sums[1];
}

bool gwflowclass::ProgressDue() const
{
    return gwflow::ProgressDue(reportInterval_, min_to_int_end_hours_,
                               static_cast<long>(current_.hour),
                               static_cast<long>(current_.minute));
}

// The progress entry of a layer; every method gets the same summary.
void gwflowclass::ReportLayer(int l, double change)
{
    if (!log_ || !ProgressDue())
        return;
    const double figure = adaptive_ ? (factorCount_ > 0 ? factorSum_ / factorCount_ : 0.0) : sor_;
    const double mean = oscCount_ < 1 ? 0.0 : oscSum_ / static_cast<double>(oscCount_);
    *log_ << "GWlevel " << l << ", MPI-rank " << processNumber_ << ", Steps " << sweepCount_
          << " err " << change << ", SOR " << figure << ", osc. at " << static_cast<long>(oscCount_)
          << " points (av: " << mean << ", max " << oscMax_ << ")" << kEndEntry;
}

void gwflowclass::ComputeDarcyFlows()
{
    const double nodata = domain_.nodata;
    for (int l = 1; l <= layerCount_; ++l)
    {
        AquiferLayer& a = Layer(l);
        // Flux density toward the next cell (rn, cn) at distance d with conductivity k.
        auto flux = [&](int r, int c, int rn, int cn, double k, double d, bool inside)
        {
            if (!inside)
                return 0.0;
            if (!InDomain(rn, cn))
                return nodata;
            if (Glacier(rn, cn) >= 1)
                return 0.0;
            return gwflow::DarcyFlux(a.head[r][c], a.head[rn][cn], k, d);
        };
        // The top layer's cells store their baseflow in the same pass: it reads only the cell's
        // own heads, final since the solve.
        const bool baseflow = l == 1;
        const double dt = SubStepSeconds();
        ForEachRow(domain_.firstRow, domain_.lastRow,
                   [&](int r)
                   {
                       for (int c = 1; c <= domain_.ncols; ++c)
                       {
                           if (!IsOwn(r, c))
                               continue;
                           if (baseflow)
                               StoreBaseflow(r, c, dt);
                           if (Glacier(r, c) >= 1)
                           {
                               a.fx[r][c] = a.fy[r][c] = 0;
                               continue;
                           }
                           a.fx[r][c] =
                               flux(r, c, r, c + 1, a.kx[r][c], CellDx(r, c), c < domain_.ncols);
                           a.fy[r][c] =
                               flux(r, c, r + 1, c, a.ky[r][c], CellDy(r, c), r < domain_.nrows);
                       }
                   });
    }
}

// The baseflow of an own cell of the top layer over a sub-step of dt seconds, from its own heads.
void gwflowclass::StoreBaseflow(int r, int c, double dt)
{
    if (Glacier(r, c) >= 1.0)
        baseflow_[r][c] = 0.0;
    else if (Capped(r, c))
        baseflow_[r][c] = drainable_[r][c] / dt;
    else
    {
        const AquiferLayer& a = Layer(1);
        baseflow_[r][c] = gwflow::Baseflow(a.headOld[r][c], a.head[r][c], a.storage[r][c], dt);
    }
}

// Inflow volumes (m3, positive into the cell) of the sub-step through the four sides and from
// the layers above and below, as the balance and the tracer transport count them.
void gwflowclass::CellInflows(int l, int r, int c, double* in) const
{
    const AquiferLayer& a = Layer(l);
    const double nodata = domain_.nodata;
    const double dt = SubStepSeconds();
    const double dx = CellDx(r, c), dy = CellDy(r, c);
    const double h = a.head[r][c];
    in[0] = r > 1 && InDomain(r - 1, c) && a.fy[r - 1][c] != nodata
                ? (a.head[r - 1][c] - h) / dy * a.ty[r - 1][c] * dx * dt
                : 0.0;
    in[1] = c < domain_.ncols && InDomain(r, c + 1) && a.fx[r][c] != nodata
                ? -(h - a.head[r][c + 1]) / dx * a.tx[r][c] * dy * dt
                : 0.0;
    in[2] = r < domain_.nrows && InDomain(r + 1, c) && a.fy[r][c] != nodata
                ? -(h - a.head[r + 1][c]) / dy * a.ty[r][c] * dx * dt
                : 0.0;
    in[3] = c > 1 && InDomain(r, c - 1) && a.fx[r][c - 1] != nodata
                ? (a.head[r][c - 1] - h) / dx * a.tx[r][c - 1] * dy * dt
                : 0.0;
    in[4] = l > 1 ? -Layer(l - 1).leakage[r][c] * dx * dy * dt : 0.0;
    in[5] = l < layerCount_ ? a.leakage[r][c] * dx * dy * dt : 0.0;
}

void gwflowclass::BalanceAndTracers(int l)
{
    AquiferLayer& a = Layer(l);
    ForEachRow(
        domain_.firstRow, domain_.lastRow,
        [&](int r)
        {
            for (int c = 1; c <= domain_.ncols; ++c)
            {
                if (!IsOwn(r, c))
                    continue;
                if (Glacier(r, c) >= 1)
                {
                    a.balance[r][c] = 0;
                    continue;
                }
                double in[6];
                CellInflows(l, r, c, in);
                const double sum = in[0] + in[1] + in[2] + in[3] + in[4] + in[5];
                const double area = CellDx(r, c) * CellDy(r, c);
                // A capped cell's store gave the column's drainable water; the top
                // layer of a partly glacierized cell is the column beside the ice.
                const double g = l == 1 ? Glacier(r, c) : 0.0;
                if (l == 1 && Capped(r, c))
                    a.balance[r][c] = gwflow::StorageBalanceClosure(-drainable_[r][c], sum, area);
                else if (g > 0)
                    a.balance[r][c] = gwflow::StorageBalanceClosure(
                        (1.0 - g) * (a.head[r][c] - a.headOld[r][c]) * a.storage[r][c], sum, area);
                else
                    a.balance[r][c] = gwflow::BalanceClosure(a.headOld[r][c], a.head[r][c],
                                                             a.storage[r][c], sum, area);
            }
        });
    if (tracerCount_ > 0)
        TransportTracers(l);
}

// Cells of the band held by this process outside the domain lose their heads; the new tracer
// concentrations take effect.
void gwflowclass::MaskForeignCells(int l)
{
    AquiferLayer& a = Layer(l);
    const double nodata = domain_.nodata;
    // Each cell on its own: the rows on the threads.
    ForEachRow(domain_.firstRow, domain_.lastRow,
               [&](int r)
               {
                   for (int c = 1; c <= domain_.ncols; ++c)
                   {
                       if (ownerGrid_ && ownerGrid_[r][c] != processNumber_)
                           continue;
                       const bool inside = zoneGrid_[r][c] > nodata;
                       if (!inside)
                           a.head[r][c] = nodata;
                       for (std::size_t t = 1; t < gwTracers_.size(); ++t)
                       {
                           GwTracer& tr = gwTracers_[t];
                           tr.layers[static_cast<std::size_t>(l)].conc[r][c] =
                               inside ? tr.work[r][c] : nodata;
                       }
                   }
               });
}
