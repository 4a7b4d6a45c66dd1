#pragma once
// A plain red-then-black relaxation sweep of one aquifer layer of a gwflowclass model, written
// cell by cell on the model's pool grids from the per-cell formulas of gwflow_physics.h: every
// red cell (row + column even) in row order, the halo exchange of heads and old heads, then
// every black cell. The model's own sweep must give the same bits. Used by the solver tests and
// by bench/gwflow_bench.

#include "core/model/gridpool.h"
#include "core/model/modelobject.h"
#include "soil/groundwater/gwflow.h"
#include "soil/groundwater/gwflow_physics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

struct GwReferenceSweep
{
    double alpha = 1;
    double sor = 1; // 0 or less: adaptive

    // Sweeps layer l of m once; returns this process's largest change (m, a fifth for confined
    // cells) and adds the adaptive factors in factorSum, row after row (red, then black cells).
    double Sweep(gwflowclass& m, int l, double& factorSum) const
    {
        const std::string n = std::to_string(l);
        Grid h = G(m, "gw_head_" + n), ho = G(m, "gw_head_old_" + n);
        Grid hoo = G(m, "gw_head_old_old_" + n, 1), iter = G(m, "gw_head_old_old_" + n, 2);
        Grid tx = G(m, "gw_transmissivity_x_" + n), ty = G(m, "gw_transmissivity_y_" + n);
        Grid top = G(m, "aquifer_upper_limit" + n), s = G(m, "gw_storage_coeff_" + n);
        Grid s1 = G(m, "gw_storage_coeff_1"), fixedH = G(m, "gw_boundary_fix_h_" + n);
        Grid fixedQ = G(m, "gw_boundary_fix_q_" + n), leak = G(m, "gw_leakage_" + n);
        Grid above = l > 1 ? G(m, "gw_leakage_" + std::to_string(l - 1)) : nullptr;
        Grid zone = G(m, "zone_grid"), glacier = G(m, "GlacierizedCells");
        Grid cx = G(m, "CellSizeX"), cy = G(m, "CellSizeY");
        const ModelDomain& d = m.Domain();
        const double nodata = d.nodata, dt = m.SubStepSeconds();
        auto active = [&](int r, int c)
        {
            const bool own = zone[r][c] != nodata &&
                             (!m.OwnerGrid() || m.OwnerGrid()[r][c] == m.ProcessNumber());
            return own && (!glacier || std::clamp(glacier[r][c], 0.0, 1.0) < 1.0);
        };
        std::vector<double> rowSum(static_cast<std::size_t>(d.nrows) + 1, 0.0);
        double change = -std::numeric_limits<double>::infinity();
        for (int colour = 0; colour < 2; ++colour)
        {
            if (colour == 1)
            {
                const GridPool& pool = *m.Pool();
                MPIExchangeGrid(m, pool.Find("gw_head_" + n, false));
                MPIExchangeGrid(m, pool.Find("gw_head_old_" + n, false));
            }
            for (int r = d.firstRow; r <= d.lastRow; ++r)
                for (int c = 2 - (r + colour) % 2; c <= d.ncols; c += 2)
                {
                    if (!active(r, c))
                        continue;
                    if (fixedH[r][c] != nodata)
                    {
                        h[r][c] = ho[r][c] = hoo[r][c] = fixedH[r][c];
                        continue;
                    }
                    auto weighted = [&](int rn, int cn, bool inside)
                    { return inside ? alpha * h[rn][cn] + (1 - alpha) * ho[rn][cn] : h[r][c]; };
                    const double dx = cx ? cx[r][c] : d.cellsize, dy = cy ? cy[r][c] : d.cellsize;
                    const bool confined = ho[r][c] >= top[r][c];
                    gwflow::RelaxationCell x{};
                    x.hN = weighted(r - 1, c, r > 1);
                    x.hE = weighted(r, c + 1, c < d.ncols);
                    x.hS = weighted(r + 1, c, r < d.nrows);
                    x.hW = weighted(r, c - 1, c > 1);
                    x.cN = r > 1 ? dx / dy * ty[r - 1][c] : 0.0;
                    x.cS = dx / dy * ty[r][c];
                    x.cE = dy / dx * tx[r][c];
                    x.cW = c > 1 ? dy / dx * tx[r][c - 1] : 0.0;
                    x.headOld = ho[r][c];
                    x.storage = confined ? s[r][c] : s1[r][c];
                    x.area = dx * dy;
                    x.dt = dt;
                    x.alpha = alpha;
                    // Layer 1 of a partly glacierized cell takes its leakage (over the cell)
                    // over the column's part 1 - g.
                    const double g = glacier ? std::clamp(glacier[r][c], 0.0, 1.0) : 0.0;
                    const double leakage = l == 1 && g > 0 ? leak[r][c] / (1.0 - g) : leak[r][c];
                    x.source = (fixedQ[r][c] > nodata ? fixedQ[r][c] : 0.0) +
                               x.storage * ho[r][c] / dt + leakage - (above ? above[r][c] : 0.0);
                    const double dh = gwflow::RelaxedHead(x) - h[r][c];
                    change = std::max(change, confined ? std::fabs(dh) / 5 : std::fabs(dh));
                    if (sor > 0)
                    {
                        h[r][c] = sor == 1.0 ? h[r][c] + dh : h[r][c] + sor * dh;
                        continue;
                    }
                    const double f = gwflow::AdaptiveFactor(h[r][c], iter[r][c], dh);
                    iter[r][c] = h[r][c];
                    h[r][c] += f * dh;
                    rowSum[static_cast<std::size_t>(r)] += f;
                }
        }
        for (double v : rowSum)
            factorSum += v;
        return change;
    }

  private:
    // The grid of the k-th pool entry with the identifier (none: null).
    static Grid G(gwflowclass& m, const std::string& id, int k = 1)
    {
        GridPool& pool = *m.Pool();
        for (int e = GridPool::kFirstEntry; e <= GridPool::kLastEntry; ++e)
            if (pool[e].identifier && *pool[e].identifier == id && --k == 0)
                return pool[e].grid;
        return nullptr;
    }
};
