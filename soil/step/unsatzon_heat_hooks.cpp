// Heat transfer and frost in the column step: the cell's temperature profile, the number of heat
// sub-steps from a trial explicit step, the heat sub-steps inside each water sub-step (explicit
// up to method 10, implicit from 11, with the heat carried by the water fluxes of the last
// iteration and the macropore inflow from 12) and at the cell's end the freezing temperatures, the thaw
// depth, the frozen soil below the groundwater table and the colmation of the river bed. Fully
// glacierized cells take the profile of a neighbour after the cell loop. The kernels are the free
// functions of soil/heat/heat_physics.h. With the layered snow model the active levels begin at the
// uppermost snow level holding snow (unsatzon_snowcolumn.cpp sets the snow part up).

#include "core/process/parallel.h"
#include "core/process/transport.h"
#include "soil/heat/heat_physics.h"
#include "soil/step/unsatzon_cell.h"
#include "tables/landuse.h"
#include "tables/soil.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
// The first qualifying cell in rings of growing distance around (r, c), ring by ring, row by row
// and columns ascending, over the rows first..last and columns 1..ncols. The search ends without
// a result after a ring that met no cell of the basin or that lies wholly outside those rows.
template <class InBasin, class Qualifies>
bool FindRingNeighbour(int r, int c, int first, int last, int ncols, InBasin own,
                       Qualifies qualifies, int& nr, int& nc)
{
    for (int d = 1;; ++d)
    {
        bool inside = false, metOwn = false;
        for (int rr = std::max(first, r - d); rr <= std::min(last, r + d); ++rr)
        {
            const bool edgeRow = rr == r - d || rr == r + d;
            for (int cc = std::max(1, c - d); cc <= std::min(ncols, c + d); ++cc)
            {
                if (!edgeRow && cc != c - d && cc != c + d)
                    continue;
                inside = true;
                if (!own(rr, cc))
                    continue;
                metOwn = true;
                if (qualifies(rr, cc))
                {
                    nr = rr;
                    nc = cc;
                    return true;
                }
            }
        }
        if (!inside || !metOwn)
            return false;
    }
}
} // namespace

HeatColumnWork::HeatColumnWork(int layers, int snowLayers) : N(layers), nsnow(snowLayers)
{
    const std::size_t n = static_cast<std::size_t>(layers + snowLayers) + 2;
    storage_.assign((16 + cache.Arrays().size()) * n, 0.0);
    double* next = storage_.data() + snowLayers;
    for (double** a : {&T, &Told, &dSEdT, &lambda, &Cv, &F, &inc, &sub, &dia, &sup, &rhs, &Tnew,
                       &wlat, &Tf, &lamDry, &wflux})
    {
        *a = next;
        next += n;
    }
    for (double** a : cache.Arrays())
    {
        *a = next;
        next += n;
    }
    cache.ForgetConstants(-snowLayers, -snowLayers + static_cast<int>(n));
}

void unsatzonmodellklasse::HeatCellStart(CellContext& cx)
{
    ColumnWork& w = *cx.w;
    w.hasSE = heat_.active > 0;
    if (heat_.active <= 0)
        return;
    if (!cx.heat)
        cx.heat = std::make_unique<HeatColumnWork>(layers_, w.nsnow);
    HeatColumnWork& h = *cx.heat;
    const int r = cx.r, c = cx.c;
    const double* T = GridOf(SoilGrid::SoilTemperature).stack[r][c];
    const SoilGridEntry& se = GridOf(SoilGrid::SoilSE);
    for (int j = 0; j <= layers_; ++j)
    {
        h.T[j] = h.Told[j] = T[j];
        w.SE[j] = se.stack ? se.stack[r][c][j] : 1.0;
        h.wlat[j] = 0;
    }
    // The next cell of the row reads the same two stacks: their loads start now (a hint, which
    // changes no value), so the next cell does not wait on memory for them.
    if (c < domain_.ncols)
    {
        const auto ahead = [&](const double* next)
        {
            if (!next)
                return;
            __builtin_prefetch(next);
            __builtin_prefetch(next + layers_);
        };
        ahead(GridOf(SoilGrid::SoilTemperature).stack[r][c + 1]);
        if (se.stack)
            ahead(se.stack[r][c + 1]);
    }
    // The water fluxes of the cell's last sub-step ("q_down") carry heat in the first water
    // sub-step; each iteration then hands its own to the next (HeatAfterIteration).
    for (int j = -w.nsnow; j <= layers_; ++j)
        h.wflux[j] = w.q[j];
    for (int j = -w.nsnow; j <= layers_ + 1; ++j)
        h.cache.lambdaTheta[j] = std::numeric_limits<double>::quiet_NaN();
    h.Tair = inputs_.temperature[r][c];
    h.Tlow = GridOf(SoilGrid::TLowerBoundary).grid[r][c];
    h.qgeo = inputs_.heatFluxBoundary ? inputs_.heatFluxLowerBoundary[r][c] : 0.0;
    // The n-factor of the land use: the cell's land use, the date and Tair hold for the step.
    const HeatTransferConstants& k = heat_.constants;
    double nf = -99999, freezing = -99999, thawing = -99999;
    const Grid landuse = inputs_.landuse.size() > 1 ? inputs_.landuse[1] : nullptr;
    const double use = landuse ? landuse[r][c] : 0;
    if (landuseTable_ && use >= 1 && use <= landuseTable_[0].GetCode())
    {
        const LanduseEntry& e = landuseTable_[static_cast<int>(use)];
        const ModelDate& d = CurrentDate();
        nf = e.GetNFactor(*log_, static_cast<int>(d.day), static_cast<int>(d.month),
                          static_cast<int>(d.year));
        freezing = e.GetNfFreezing();
        thawing = e.GetNfThawing();
    }
    h.nfLand = SurfaceNFactor(nf, freezing, thawing, k.dTModNFactorFreezing, k.dTModNFactorThawing,
                              h.Tair);
}

// Steps 1 to 5 of a heat step on the temperatures T: SE and dSE/dT, conductivity, latent term,
// heat capacity, n-factor and surface temperature. The active levels are top+1..N; snow levels
// take the properties of snow type 1 (level i is its horizon i + nsnow). SE is set for every
// level; conductivity, latent term and capacity only for the levels top+1..last (the others keep
// what they held, the conductivity with the water content and share it belongs to).
void unsatzonmodellklasse::HeatProperties(CellContext& cx, const double* T, int last)
{
    ColumnWork& w = *cx.w;
    HeatColumnWork& h = *cx.heat;
    const SoilEntry& s = *cx.soil;
    const HeatTransferConstants& k = heat_.constants;
    const int N = layers_, top = cx.top, ns = w.nsnow;
    const SoilEntry* snow = cx.p.snowType;
    s.SaturationFromHead(0, w.SE, h.dSEdT, T, w.theta);
    if (snow && ns > 0)
        snow->SaturationFromHead(0, w.SE - ns, h.dSEdT - ns, T - ns, w.theta - ns);
    // The dry conductivity per level: the snow type's for the snow levels, the soil's below;
    // once per soil type in a row.
    if (h.dryOf != &s || h.drySnowOf != snow)
    {
        const int levels = snow ? ns : 0;
        for (int j = -levels + 1; j <= N; ++j)
        {
            const double ld = j >= 1 ? s.DryThermalConduct[static_cast<std::size_t>(j)]
                                     : snow->DryThermalConduct[static_cast<std::size_t>(j + ns)];
            h.lamDry[j] = ld;
        }
        RememberDryLogs(-levels + 1, N, h.lamDry, h.cache);
        h.dryOf = &s;
        h.drySnowOf = snow;
    }
    for (int j = -ns + 1; j <= top; ++j)
    {
        h.lambda[j] = kAbsentLevel;
        h.cache.lambdaTheta[j] = std::numeric_limits<double>::quiet_NaN();
    }
    // Conductivity, latent term and capacity level by level.
    LevelHeatConstants kl;
    kl.lw = k.dTModLamWat;
    kl.li = k.dTModLamIce;
    kl.latentHeat = k.dTModLatHeat;
    kl.rhoWater = k.dTModRhoWater;
    kl.cWater = k.dTModCWater;
    kl.cIce0 = k.dTModCIce0;
    kl.cIce20 = k.dTModCIce20;
    LevelHeatArrays a;
    a.T = T;
    a.SE = w.SE;
    a.theta = w.theta;
    a.thetaSat = w.thetaSat;
    a.thetaRes = w.thetaRes;
    a.lamDry = h.lamDry;
    a.dSEdT = h.dSEdT;
    a.lambda = h.lambda;
    a.Cv = h.Cv;
    if (top + 1 <= 0) // snow levels: level j is horizon j + ns of the snow type
    {
        a.density = snow->DryDensity.data() + ns;
        a.capacity = snow->DryHeatCapacity.data() + ns;
        LevelHeatProperties(top + 1, std::min(last, 0), a, kl, h.cache);
    }
    a.density = s.DryDensity.data();
    a.capacity = s.DryHeatCapacity.data();
    LevelHeatProperties(std::max(top + 1, 1), last, a, kl, h.cache);
    h.nf = h.nfLand;
    h.Ts = h.Tair;
    SnowSurface(cx, T);
}

// Over a layered snow pack with an energy balance: the surface temperature and n-factor of the
// snow surface; a balance above the melt energy of a single snow level is lowered in place.
void unsatzonmodellklasse::SnowSurface(CellContext& cx, const double* T)
{
    const SnowModelGrids& g = snowModelGrids_;
    const Grid upper = snowStacks_[static_cast<std::size_t>(SnowStack::UpperIndex)].grid;
    if (!cx.p.snowType || !g.energyBalance || !upper || cx.top >= 0)
        return;
    const int r = cx.r, c = cx.c;
    if (upper[r][c] > snowLayers_)
        return;
    const ColumnWork& w = *cx.w;
    HeatColumnWork& h = *cx.heat;
    const HeatTransferConstants& k = heat_.constants;
    SnowSurfaceInputs in;
    in.E = g.energyBalance[r][c];
    in.surftempK = g.surftemp ? g.surftemp[r][c] : 0.0;
    in.Tair = h.Tair;
    in.stepMinutes = TimeStepMinutes();
    in.top = cx.top;
    in.T = T;
    in.dz = w.dz;
    in.theta = w.theta;
    in.SE = w.SE;
    in.lambda = h.lambda;
    in.cWater = k.dTModCWater;
    in.cIce0 = k.dTModCIce0;
    in.nfFreezing = k.dTModNFactorFreezing;
    in.nfThawing = k.dTModNFactorThawing;
    const SnowSurfaceResult res = SnowSurfaceTemperature(in);
    h.Ts = res.Ts;
    h.nf = res.nf;
    if (res.lowered)
        g.energyBalance[r][c] = res.E;
}

int unsatzonmodellklasse::HeatSubStepCount(CellContext& cx)
{
    if (heat_.active <= 0)
        return 1;
    HeatColumnWork& h = *cx.heat;
    const int N = layers_, top = cx.top, ns = cx.w->nsnow;
    const HeatTransferConstants& k = heat_.constants;
    const double dts = std::floor(TimeStepMinutes() * 60.0);
    // One trial explicit step over the whole time step, without the limiter. Only the increment
    // of the first active level counts, and it needs that level's conductivity and capacity
    // alone; SE is set for every level (the water sub-steps are counted on it). The first heat
    // sub-step takes the other levels' properties (from the same inputs the same values). Dump
    // mode keeps the whole column's trial values and fluxes for its snapshot.
    HeatProperties(cx, h.T, dumpMode_ ? N : top + 1);
    if (dumpMode_)
    {
        LayerInterfaceFluxes(top, N, h.F, h.lambda, cx.w->dz, h.T, h.Tlow, h.Tair, h.nf, h.Ts);
        LayerFluxDivergence(top, N, h.inc, h.F, cx.w->dz, h.Cv, dts);
    }
    const double inc =
        FirstLevelIncrement(top, N, h.lambda, cx.w->dz, h.T, h.Cv, h.Tlow, h.Tair, h.nf, h.Ts, dts);
    const int n = ::HeatSubStepCount(std::fabs(inc), h.Tair, h.T[top + 1], dts, k.dTModShortestStep,
                                     k.dTModLongestStep);
    for (int j = -ns; j <= N; ++j)
        h.Told[j] = h.T[j];
    return n;
}

void unsatzonmodellklasse::HeatWaterSubStep(CellContext& cx, int heatStepsPerWaterStep)
{
    if (heat_.active <= 0)
        return;
    HeatColumnWork& h = *cx.heat;
    ColumnWork& w = *cx.w;
    const int N = layers_, top = cx.top;
    const int r = cx.r, c = cx.c;
    // Each heat sub-step lasts dtW / hpw: one sub-step of heat per sub-step.
    const double dth = cx.dtW / heatStepsPerWaterStep;
    // Water entering the layers through the macropores in this water sub-step (negative: into
    // the layer), at the temperature of the water at the surface.
    for (int j = 1; j <= N; ++j)
        h.wlat[j] = -w.macroInflow[j];
    for (int step = 0; step < heatStepsPerWaterStep; ++step)
    {
        HeatProperties(cx, h.T, N);
        if (heat_.method < 11)
        {
            LayerInterfaceFluxes(top, N, h.F, h.lambda, w.dz, h.T, h.Tlow, h.Tair, h.nf, h.Ts);
            LayerFluxDivergence(top, N, h.inc, h.F, w.dz, h.Cv, std::floor(dth));
            ApplyLayerIncrements(top, N, h.Told, h.T, h.inc, h.F, h.Tlow, h.Tair, h.Ts, true);
            for (int j = top + 1; j <= N; ++j)
                h.T[j] = h.Told[j];
            continue;
        }
        ImplicitHeatBoundary b;
        b.dts = dth;
        b.nf = h.nf;
        b.Tb = h.Ts;
        b.Tbot = ImplicitBottomTemperature(inputs_.heatFluxBoundary != 0, h.Tlow, h.qgeo, h.T[N],
                                           w.dz[N], h.lambda[N]);
        b.Tw = LateralWaterTemperature(h.Tair, inputs_.snowSolid != nullptr,
                                       inputs_.snowSolid ? inputs_.snowSolid[r][c] : 0.0);
        b.method = heat_.method;
        ImplicitHeatArrays a;
        a.lambda = h.lambda;
        a.Cv = h.Cv;
        a.dz = w.dz;
        a.T = h.T;
        a.wlat = h.wlat;
        a.wflux = h.wflux;
        a.sub = h.sub;
        a.dia = h.dia;
        a.sup = h.sup;
        a.rhs = h.rhs;
        a.Tnew = h.Tnew;
        SolveHeatImplicit(top, N, b, a);
        for (int j = top + 1; j <= N; ++j)
            h.T[j] = h.Told[j] = h.Tnew[j];
    }
}

// The fluxes of the iteration just ended carry heat in the heat sub-steps of the next water
// sub-step (the heat sub-steps run before the iteration, whose fluxes are zeroed at its start).
void unsatzonmodellklasse::HeatAfterIteration(CellContext& cx)
{
    if (heat_.active <= 0 || heat_.method < 12)
        return;
    const ColumnWork& w = *cx.w;
    for (int j = -w.nsnow; j <= layers_; ++j)
        cx.heat->wflux[j] = w.q[j];
}

void unsatzonmodellklasse::HeatCellEnd(CellContext& cx)
{
    if (heat_.active <= 0)
        return;
    HeatColumnWork& h = *cx.heat;
    const ColumnWork& w = *cx.w;
    const SoilEntry& s = *cx.soil;
    const int N = layers_, r = cx.r, c = cx.c;
    const double se = heat_.constants.dTModSEForStat;
    // The freezing temperatures belong to the soil type: once per soil type in a row.
    if (h.tfOf != &s || h.tfShare != se)
    {
        for (int l = 1; l <= N; ++l)
        {
            const std::size_t k = static_cast<std::size_t>(std::min(l, s.LayerCount));
            const std::vector<double>& v = s.SaturationByHead[k];
            h.Tf[l] = FreezingTemperature(v.data(), s.HeadTableLength, se);
        }
        h.Tf[0] = h.Tf[1];
        h.tfOf = &s;
        h.tfShare = se;
    }
    const Grid thaw = GridOf(SoilGrid::ThawDepthTMod).grid;
    if (thaw)
        thaw[r][c] = ThawDepth(N, h.T, h.Tf, w.Hb, h.Tlow);
    if (groundwaterFlowActive_)
    {
        const Grid frozen = GridOf(SoilGrid::FrozenSoilInGroundwater).grid;
        if (frozen)
            frozen[r][c] = FrozenSoilBelowTable(N, h.T, h.Tf, w.Hb, cx.gc.distance + w.Hb[0],
                                                h.nf * h.Ts, h.Tlow);
        const Grid from = h.T[N] <= h.Tf[N] ? inputs_.colmationFrozen : inputs_.colmationUnfrozen;
        if (from && inputs_.kolmation)
            inputs_.kolmation[r][c] = from[r][c];
    }
    double* T = GridOf(SoilGrid::SoilTemperature).stack[r][c];
    const SoilGridEntry& seStack = GridOf(SoilGrid::SoilSE);
    for (int j = 1; j <= N; ++j)
    {
        T[j] = h.T[j];
        if (seStack.stack)
            seStack.stack[r][c][j] = w.SE[j];
    }
}

void unsatzonmodellklasse::HeatGlacierCell(int, int)
{
    // Fully glacierized cells take their profile after the cell loop
    // (CopyGlacierTemperatures), when no neighbour is being computed any more.
}

// The neighbours depend on the cells' ownership, which stays, and on the band's glacier
// fractions, which change with the annual glacier update: they are searched again only when a
// fraction differs, to the bit, from those of the last search.
bool unsatzonmodellklasse::GlacierFractionsChanged()
{
    const int first = domain_.firstRow, last = domain_.lastRow, ncols = domain_.ncols;
    const std::size_t columns = static_cast<std::size_t>(ncols);
    const std::size_t cells = static_cast<std::size_t>(last - first + 1) * columns;
    if (glacierFractionsFound_.size() != cells)
        return true;
    std::atomic<bool> changed{false};
    ForEachRow(first, last,
               [&](int r)
               {
                   const std::size_t k = static_cast<std::size_t>(r - first);
                   if (std::memcmp(glacierizedCells_[r] + 1,
                                   glacierFractionsFound_.data() + k * columns,
                                   columns * sizeof(double)) != 0)
                       changed.store(true, std::memory_order_relaxed);
               });
    return changed.load();
}

void unsatzonmodellklasse::FindGlacierNeighbours()
{
    const Grid glacier = glacierizedCells_;
    const double nodata = domain_.nodata;
    const int first = domain_.firstRow, last = domain_.lastRow;
    const int nrows = domain_.nrows, ncols = domain_.ncols;
    const std::size_t columns = static_cast<std::size_t>(ncols);
    glacierFractionsFound_.resize(static_cast<std::size_t>(last - first + 1) * columns);
    // Every process learns the kind of every cell of the grid, so that the nearest neighbour
    // is the same whatever the partition: 0 outside the basin, 1 a cell of the basin that does
    // not qualify, 2 a qualifying neighbour (a master cell with HRUs on, not fully glacierized),
    // 3 a fully glacierized cell. The owner writes its cells' kinds in 3 bits each, 17 cells to a
    // whole number below 2^51 held in a double; the owners' numbers add up exactly (each cell
    // has one owner, the others give 0). Without an owner grid every process holds its cells
    // alone and keeps its own kinds.
    constexpr std::size_t kPerWord = 17;
    const std::size_t cells = static_cast<std::size_t>(nrows) * columns;
    std::vector<double> words((cells + kPerWord - 1) / kPerWord, 0.0);
    const auto index = [&](int r, int c)
    { return static_cast<std::size_t>(r - 1) * columns + static_cast<std::size_t>(c - 1); };
    for (int r = first; r <= last; ++r)
    {
        std::copy(glacier[r] + 1, glacier[r] + 1 + ncols,
                  glacierFractionsFound_.begin() +
                      static_cast<std::ptrdiff_t>(static_cast<std::size_t>(r - first) * columns));
        for (int c = 1; c <= ncols; ++c)
        {
            if (!IsOwnCell(r, c))
                continue;
            const bool full = glacier[r][c] >= 1.0;
            const bool hru = !spinUp_ || !masterHruGrid_ || masterHruGrid_[r][c] != nodata;
            const std::uint64_t kind = full ? 3 : hru ? 2 : 1;
            const std::size_t i = index(r, c);
            words[i / kPerWord] += static_cast<double>(kind << (3 * (i % kPerWord)));
        }
    }
    if (ownerGrid_)
        transport::AllReduceSum(words.data(), words.size());
    const auto kind = [&](int r, int c)
    {
        const std::size_t i = index(r, c);
        return static_cast<int>(
            (static_cast<std::uint64_t>(words[i / kPerWord]) >> (3 * (i % kPerWord))) & 7u);
    };
    // The pairs of the whole grid, in row and column order; the neighbours' slots follow in the
    // same order, so that every process numbers them alike.
    struct Pair
    {
        int r, c, nr, nc;
    };
    std::vector<Pair> pairs;
    const auto inBasin = [&](int i, int j) { return kind(i, j) != 0; };
    const auto qualifies = [&](int i, int j) { return kind(i, j) == 2; };
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
        {
            int nr = 0, nc = 0;
            if (kind(r, c) == 3 &&
                FindRingNeighbour(r, c, 1, nrows, ncols, inBasin, qualifies, nr, nc))
                pairs.push_back(Pair{r, c, nr, nc});
        }
    std::vector<std::size_t> neighbours;
    neighbours.reserve(pairs.size());
    for (const Pair& p : pairs)
        neighbours.push_back(index(p.nr, p.nc));
    std::sort(neighbours.begin(), neighbours.end());
    neighbours.erase(std::unique(neighbours.begin(), neighbours.end()), neighbours.end());
    glacierSlots_ = static_cast<int>(neighbours.size());
    glacierNeighbours_.clear();
    for (const Pair& p : pairs)
        if (p.r >= first && p.r <= last && IsOwnCell(p.r, p.c))
        {
            const auto at =
                std::lower_bound(neighbours.begin(), neighbours.end(), index(p.nr, p.nc));
            glacierNeighbours_.push_back(
                GlacierNeighbour{p.r, p.c, static_cast<int>(at - neighbours.begin())});
        }
    glacierSources_.clear();
    for (std::size_t k = 0; k < neighbours.size(); ++k)
    {
        const int r = static_cast<int>(neighbours[k] / columns) + 1;
        const int c = static_cast<int>(neighbours[k] % columns) + 1;
        if (r >= first && r <= last && IsOwnCell(r, c))
            glacierSources_.push_back(GlacierSource{static_cast<int>(k), r, c});
    }
}

// A fully glacierized cell takes the profile of its nearest qualifying neighbour, shifted by
// 0.7 K per 100 m of the difference of their surface heights.
void unsatzonmodellklasse::CopyGlacierTemperatures()
{
    if (heat_.active <= 0 || !glacierizedCells_)
        return;
    // Collective: the search hands the cells' kinds round, so every process searches when any
    // process's fractions changed.
    if (transport::MaxReduceBroadcast(GlacierFractionsChanged() ? 1 : 0) != 0)
        FindGlacierNeighbours();
    if (glacierSlots_ == 0)
        return;
    Stack T = GridOf(SoilGrid::SoilTemperature).stack;
    Stack hgeo = GridOf(SoilGrid::GeodeticHeads).stack;
    const int N = layers_;
    const std::size_t width = static_cast<std::size_t>(N) + 2;
    // The neighbours' profiles and surface heights, each slot filled by its owner; the others
    // give -infinity, so that the maximum over the processes is the owner's value, bit for bit.
    glacierProfiles_.assign(static_cast<std::size_t>(glacierSlots_) * width,
                            -std::numeric_limits<double>::infinity());
    for (const GlacierSource& s : glacierSources_)
    {
        double* p = &glacierProfiles_[static_cast<std::size_t>(s.slot) * width];
        for (int l = 0; l <= N; ++l)
            p[l] = T[s.r][s.c][l];
        p[N + 1] = hgeo[s.r][s.c][1];
    }
    if (ownerGrid_)
        transport::AllReduceMax(glacierProfiles_.data(), glacierProfiles_.size());
    const int pairs = static_cast<int>(glacierNeighbours_.size());
    ForEachRow(0, pairs - 1,
               [&](int i)
               {
                   const GlacierNeighbour& g = glacierNeighbours_[static_cast<std::size_t>(i)];
                   const double* p = &glacierProfiles_[static_cast<std::size_t>(g.slot) * width];
                   const double shift = (p[N + 1] - hgeo[g.r][g.c][1]) * 0.7 / 100;
                   for (int l = 0; l <= N; ++l)
                       T[g.r][g.c][l] = p[l] + shift;
               });
}
