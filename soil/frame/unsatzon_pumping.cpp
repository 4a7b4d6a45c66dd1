// Work on the groundwater part of the soil columns outside the column step: the water that can
// be pumped from the saturated layers ("Max_Pumping"), the water irrigation pumped taken out of
// them, and the adaptation of the columns to a groundwater table given by an external model
// ("GWTableExtern", "Balance").

#include "config/tracer.h"
#include "core/process/parallel.h"
#include "soil/column/unsatzon_physics.h"
#include "soil/frame/unsatzon.h"
#include "tables/irrigation.h"
#include "tables/soil.h"

#include <algorithm>
#include <vector>

namespace
{
// Drainable water content of layer k: between saturation and 3.45 m suction.
double Drainable(const SoilEntry& s, int k)
{
    // Water content per unit of volume, so callers multiply by a thickness. Layer indices here and
    // below run from 1, as the loops over the layers do.
    return s.theta_sat[static_cast<std::size_t>(k)] - s.WaterContentAtSuction(k, 3.45);
}
} // namespace

// Assumes saturated layers from g to the bottom of the soil and ignores the actual water content,
// unlike PumpableWater. The factor 1000 turns metres of water into millimetres: a 0.1 m layer with
// a drainable content of 0.15 adds 15.
double MaxPumpingOfColumn(const SoilEntry& soil, int g)
{
    double sum = 0;
    // A level below 1 counts from the first layer; a level below the last layer leaves the sum at
    // 0.
    for (int k = std::max(g, 1); k <= soil.LayerCount; ++k)
        sum += 1000 * soil.thickness[static_cast<std::size_t>(k)] * Drainable(soil, k);
    return sum;
}

// Sums what layers g to N hold now above their content at 3.45 m suction, in mm. When parts is
// given, only the entries from max(g, 1) to N are written, so a caller that reads others must
// clear them first.
double PumpableWater(const SoilEntry& soil, const double* theta, int g, int N, double* parts)
{
    double sum = 0;
    for (int k = std::max(g, 1); k <= N; ++k)
    {
        // A layer drier than the limit counts as 0; a negative part would otherwise reduce what
        // the wetter layers can give.
        const double part = std::max(0.0, 1000 * soil.thickness[static_cast<std::size_t>(k)] *
                                              (theta[k] - soil.WaterContentAtSuction(k, 3.45)));
        if (parts)
            parts[k] = part;
        sum += part;
    }
    return sum;
}

// Lowers theta in place and returns the mm really taken, which is less than amount when the layers
// hold less. On return taken holds the mm per layer for 1 to N and needs N + 1 entries.
double TakePumpedWater(const SoilEntry& soil, double* theta, int g, int N, double amount,
                       double* taken)
{
    // PumpableWater leaves the layers above g untouched, so they are set to 0 here.
    for (int k = 1; k <= N; ++k)
        taken[k] = 0;
    const double total = PumpableWater(soil, theta, g, N, taken);
    // The negated comparisons also catch NaN, and a total of 0 must not reach the division below.
    // By now taken holds the pumpable parts, so it is cleared again to report that nothing left.
    if (!(amount > 0) || !(total > 0))
    {
        for (int k = 1; k <= N; ++k)
            taken[k] = 0;
        return 0;
    }
    // All layers give the same fraction. With parts of 10 and 30 mm, an amount of 20 gives a share
    // of 0.5 and takes 5 and 15; an amount of 60 is capped at share 1 and takes 40.
    const double share = std::min(1.0, amount / total);
    double sum = 0;
    for (int k = std::max(g, 1); k <= N; ++k)
    {
        taken[k] *= share;
        // Converts mm back to a water content: 5 mm out of a 0.1 m layer lowers theta by 0.05. As
        // the share is at most 1, no layer falls below its content at 3.45 m suction.
        theta[k] -= taken[k] / (1000 * soil.thickness[static_cast<std::size_t>(k)]);
        sum += taken[k];
    }
    return sum;
}

// Moves the table from its old height to tableNew and changes theta to match. Heads fall with
// depth: h[0] is the surface, and layer k lies between h[k - 1] and h[k]. The old table is taken
// to lie in layer r, which must be within 1 to N. The balance is in mm, positive for water added
// to the column and negative for water given off.
ColumnAdaptation AdaptColumnToTable(const SoilEntry& soil, const double* h, double* theta, int N,
                                    int r, double distance, double tableNew)
{
    ColumnAdaptation a;
    const double Told = distance + h[0];
    const auto d = [&](int k) { return soil.thickness[static_cast<std::size_t>(k)]; };
    const auto sat = [&](int k) { return soil.theta_sat[static_cast<std::size_t>(k)]; };
    a.level = r;
    if (tableNew < Told)
    {
        // The table falls: layers r..q give their drainable water.
        int q = r;
        // Finds the layer holding the new table. With h = 100, 99, 98, 97, an old table at 98.5 (r
        // = 2) and a new one at 97.4, q becomes 3: layer 2 drains over 0.5 m and layer 3 over 0.6
        // m. At a drainable content of 0.1 the balance is -110 mm.
        while (q <= N && tableNew < h[q])
            ++q;
        // A table below the column is held at the bottom of layer N, and the caller gets this
        // limited height back.
        if (q > N)
        {
            tableNew = h[N];
            q = N;
        }
        double W = 0;
        if (q == r)
        {
            // Within one layer only the strip between the old and the new table drains.
            const double Wq = (Told - tableNew) * Drainable(soil, q);
            theta[q] -= Wq / d(q);
            W = Wq;
        }
        else
        {
            const double Wr = (Told - h[r]) * Drainable(soil, r);
            theta[r] -= Wr / d(r);
            W = Wr;
            for (int k = r + 1; k < q; ++k)
            {
                const double Wk = Drainable(soil, k) * d(k);
                theta[k] -= Wk / d(k);
                W += Wk;
            }
            // Layer q drains from its upper edge down to the new table only.
            const double Wq = Drainable(soil, q) * (h[q - 1] - tableNew);
            theta[q] -= Wq / d(q);
            W += Wq;
        }
        a.balance = -1000 * W;
        a.level = q;
    }
    else if (r > 1 && tableNew > h[r - 1])
    {
        // The table leaves layer r upwards: layer r and the layers up to u are filled.
        int u = r - 1;
        // Stops at layer 1 even when the table lies above the surface. With h = 100, 99, 98, 97, r
        // = 3 and a new table at 99.25, u is 1: layers 3 and 2 fill up and layer 1 gets a quarter
        // of its deficit. With 1 m layers each lacking 0.1, the balance is 225 mm.
        while (u > 1 && tableNew > h[u - 1])
            --u;
        // The deficit must be taken before theta is set to saturation, or the water added would
        // count as 0.
        double G = (sat(r) - theta[r]) * d(r);
        theta[r] = sat(r);
        for (int k = r - 1; k >= u + 1; --k)
        {
            G += (sat(k) - theta[k]) * d(k);
            theta[k] = sat(k);
        }
        const double old = theta[u];
        double M = (tableNew - h[u]) * (sat(u) - theta[u]);
        theta[u] += M / d(u);
        // A table above the surface makes the rise over h[u] larger than the layer is thick. The
        // fill is then cut to the deficit from the old content, so that the balance counts only
        // water the layer took up.
        if (theta[u] > sat(u))
        {
            theta[u] = sat(u);
            M = (sat(u) - old) * d(u);
        }
        a.balance = 1000 * (M + G);
        a.level = u;
    }
    else if (r == 1 && tableNew > h[0])
    {
        // A rise above the surface in layer 1 fills it to saturation, no more.
        const double M = (sat(1) - theta[1]) * d(1);
        theta[1] = sat(1);
        a.balance = 1000 * M;
    }
    else
    {
        // The table rises within layer r or stays where it is. The layer's deficit is filled in
        // proportion to the rise: a deficit of 0.1 and a rise of 0.2 m add 20 mm, and no rise adds
        // 0.
        const double M = (sat(r) - theta[r]) * (tableNew - Told);
        theta[r] += M / d(r);
        a.balance = 1000 * M;
    }
    a.tableNew = tableNew;
    // Negative below the surface, so adding h[0] at the next call gives this table height again.
    a.distance = tableNew - h[0];
    return a;
}

// Fills the pumpable water of each own cell from the present water contents and, for tracers with
// a pumped grid, the concentration of that water.
void unsatzonmodellklasse::ComputeMaxPumping()
{
    const Grid pumping = GridOf(SoilGrid::MaxPumping).grid;
    if (IsActive() <= 0 || !irrigation_ || !pumping)
        return;
    const Grid level = GridOf(SoilGrid::GroundwaterLevel).grid;
    const Stack theta = GridOf(SoilGrid::Theta).stack;
    ForEachRow(domain_.firstRow, domain_.lastRow,
               [&](int r)
               {
                   // One buffer per row, not shared between rows. It needs no clearing between
                   // cells because only the entries PumpableWater has just written for the cell
                   // are read.
                   std::vector<double> parts(static_cast<std::size_t>(layers_) + 1, 0.0);
                   for (int c = std::max(1, rowExtents_[r].first); c <= rowExtents_[r].last; ++c)
                   {
                       if (!IsOwnCell(r, c))
                       {
                           pumping[r][c] = domain_.nodata;
                           continue;
                       }
                       const SoilEntry& soil = SoilOf(r, c);
                       const int N = std::min(layers_, soil.LayerCount);
                       const int g = static_cast<int>(level[r][c]);
                       const double total = PumpableWater(soil, theta[r][c], g, N, parts.data());
                       pumping[r][c] = total;
                       // The concentration of the water a pump draws: the layers' mixed in
                       // the shares each gives (TakePumpedWater takes it so at the next step).
                       for (std::size_t t = 1; t < soilTracers_.size(); ++t)
                       {
                           const SoilTracer& tr = soilTracers_[t];
                           if (!tr.pumped.grid)
                               continue;
                           const bool evap = tracerTable_[static_cast<int>(t)].evaporating == 1;
                           double mixed = 0;
                           for (int k = std::max(g, 1); k <= N && total > 0; ++k)
                           {
                               const double water = 1000 * theta[r][c][k] *
                                                    soil.thickness[static_cast<std::size_t>(k)];
                               const double held = tr.stack.stack[r][c][k];
                               // Evaporating tracers are stored as concentrations, the others as
                               // amounts that must first be divided by the layer's water. Parts of
                               // 5 and 15 mm at concentrations 2 and 4 give (10 + 60) / 20 = 3.5.
                               mixed +=
                                   parts[static_cast<std::size_t>(k)] * (evap        ? held
                                                                         : water > 0 ? held / water
                                                                                     : 0.0);
                           }
                           tr.pumped.grid[r][c] = total > 0 ? mixed / total : 0.0;
                       }
                   }
               });
}

// The water irrigation pumped from groundwater (origin 1) in this step leaves the saturated
// layers it was counted in ("Max_Pumping"), each giving its share, and carries their tracer
// (evaporating tracers keep their concentration, the amounts of the others fall with the water).
// Runs before the column steps, so that the soil water statistics hold the water pumped.
void unsatzonmodellklasse::TakeIrrigationPumping()
{
    const Grid amounts = GridOf(SoilGrid::IrrigationAmounts).grid;
    const Grid codes = inputs_.irrigationCodes;
    if (!irrigation_ || !amounts || !codes || !GridOf(SoilGrid::MaxPumping).grid)
        return;
    // Entry 0 of the table holds the number of irrigation types; the types themselves start at 1.
    const int types = irrigation_[0].code;
    const Grid level = GridOf(SoilGrid::GroundwaterLevel).grid;
    const Stack theta = GridOf(SoilGrid::Theta).stack;
    ForEachRow(domain_.firstRow, domain_.lastRow,
               [&](int r)
               {
                   std::vector<double> taken;
                   for (int c = std::max(1, rowExtents_[r].first); c <= rowExtents_[r].last; ++c)
                   {
                       if (!IsOwnCell(r, c) || !(amounts[r][c] > 0) || codes[r][c] == kNodata)
                           continue;
                       const int type = static_cast<int>(codes[r][c]);
                       if (type < 1 || type > types || irrigation_[type].origin != 1)
                           continue;
                       const SoilEntry& soil = SoilOf(r, c);
                       const int N = std::min(layers_, soil.LayerCount);
                       const int g = static_cast<int>(level[r][c]);
                       taken.assign(static_cast<std::size_t>(layers_) + 1, 0.0);
                       // These are still the pumpable parts, not water taken. The share is worked
                       // out as in TakePumpedWater, so tracer and water leave in the same
                       // proportion.
                       const double total = PumpableWater(soil, theta[r][c], g, N, taken.data());
                       const double share = total > 0 ? std::min(1.0, amounts[r][c] / total) : 0.0;
                       // Each layer's water carries its tracer: the amounts of the tracers that do
                       // not evaporate fall with the water (of the layer before the take); an
                       // evaporating tracer's concentration stays. What left goes to the column's
                       // pumped sum.
                       for (int t = 1; t <= tracerCount_; ++t)
                       {
                           SoilTracer& tr = soilTracers_[static_cast<std::size_t>(t)];
                           const bool evap = tracerTable_[t].evaporating == 1;
                           double* held = tr.stack.stack[r][c];
                           double gone = 0;
                           for (int k = std::max(g, 1); k <= N; ++k)
                           {
                               const double water = 1000 * theta[r][c][k] *
                                                    soil.thickness[static_cast<std::size_t>(k)];
                               const double out = share * taken[static_cast<std::size_t>(k)];
                               if (evap)
                                   gone += out * held[k];
                               else if (water > 0)
                               {
                                   // Removing the same fraction of tracer as of water keeps the
                                   // layer's concentration: of 8 units in 200 mm, a take of 20 mm
                                   // carries 0.8 and leaves 7.2 in 180 mm.
                                   const double amount = held[k] * out / water;
                                   held[k] -= amount;
                                   gone += amount;
                               }
                           }
                           if (tr.pumpedSink.grid)
                               tr.pumpedSink.grid[r][c] += gone;
                       }
                       // Must follow the tracer loop, which needs theta before the take. Here
                       // taken is filled anew from the same water contents.
                       TakePumpedWater(soil, theta[r][c], g, N, amounts[r][c], taken.data());
                   }
               });
}

// Fits each column to the table height in the external grid and stores the resulting balance,
// level and distance for the cell.
void unsatzonmodellklasse::AdaptToGroundwaterTable(int)
{
    if (IsActive() <= 0)
        return;
    externalGroundwaterTable_ = 1;
    const double nodata = domain_.nodata;
    const Grid ext = GridOf(SoilGrid::GWTableExtern).grid;
    const Grid balance = GridOf(SoilGrid::Balance).grid;
    const Grid base = GridOf(SoilGrid::Baseflow).grid;
    const Grid distance = GridOf(SoilGrid::GroundwaterDistance).grid;
    const Grid level = GridOf(SoilGrid::GroundwaterLevel).grid;
    Stack theta = GridOf(SoilGrid::Theta).stack;
    Stack hgeo = GridOf(SoilGrid::GeodeticHeads).stack;
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
        for (int c = 1; c <= domain_.ncols; ++c)
        {
            if (!HasZone(r, c) || soilZoneGrid_[r][c] <= nodata)
            {
                balance[r][c] = base[r][c] = distance[r][c] = nodata;
                continue;
            }
            // Without an external table the column keeps its water, level and distance, and only
            // the balance is reset.
            if (!(ext[r][c] > nodata))
            {
                balance[r][c] = 0;
                continue;
            }
            const int N = std::min(layers_, SoilOf(r, c).LayerCount);
            // The level comes from a grid of floating-point values and is clamped to the layers of
            // this soil, as AdaptColumnToTable indexes its arrays with it.
            const ColumnAdaptation a = AdaptColumnToTable(
                SoilOf(r, c), hgeo[r][c], theta[r][c], N,
                std::clamp(static_cast<int>(level[r][c]), 1, N), distance[r][c], ext[r][c]);
            // The table is written back because it may have been raised to the bottom of the
            // column.
            ext[r][c] = a.tableNew;
            balance[r][c] = a.balance;
            level[r][c] = a.level;
            base[r][c] = 0;
            distance[r][c] = a.distance;
        }
}
