// The irrigation step: cell amounts by the irrigation types, the sub-basin balance of surface
// water against the routing's reservoirs and rivers, the water added to the precipitation and
// the tracers of the water reaching the surface. Irrigation runs on one process, whose band is
// every row. Cell loops run on the threads; the statistics are added in row and column order
// after them, so the sums do not depend on the thread count.

#include "surface/irrigation/irrigate.h"

#include "core/errors.h"
#include "core/process/parallel.h"
#include "surface/irrigation/irrigate_physics.h"
#include "tables/irrigation.h"

#include <algorithm>

int irrigationclass::EntryCount() const
{
    // Entry 0 carries the number of entries in its code. Without a table the count is 0, so
    // Position finds no type for any cell and nothing is irrigated.
    return table_ ? table_[0].code : 0;
}

int irrigationclass::Position(int r, int c) const
{
    const double v = g_.codes[r][c];
    // Zero and negative codes, nodata among them, give 0, and fractions are cut off: 2.9 becomes
    // 2. With five entries a code of 7 also gives 0, so a result above 0 is a valid index into
    // table_.
    const int p = v > 0 ? static_cast<int>(v) : 0;
    return p <= EntryCount() ? p : 0;
}

double irrigationclass::RelativeArea(int r, int c) const
{
    // Without a relative-area grid each cell weighs the same.
    return relCellArea_ ? relCellArea_[r][c] : 1.0;
}

// The phases build on each other: the cell amounts are summed into the demand, the balance reads
// that demand and may scale the amounts down, and only the final amounts go into the
// precipitation. The tracer statistics then weight by this enlarged precipitation. Moving a phase
// would mix sums and amounts from different stages of the step.
void irrigationclass::RunStep(const ModelDate& d)
{
    if (IsActive() <= 0 || spinUp_ == 1)
        return;
    // Tested here as well as in the setters, because a setter that was never called leaves its
    // pointer null without any message.
    if (!maxirrig_ || !fromReservoirs_ || !routingTargets_)
        FailNoRouting("if irrigation is modelled, also routing has to be modelled!");
    WriteTimeStamp(d.minute, d.hour, d.day, d.month, d.year, nullptr, nullptr);
    for (int i = 1; i <= tracerCount_; ++i)
        if (Tracer(i).statistic)
            Tracer(i).statistic->ResetSums();
    groundwaterStatistic_->ResetSums();
    surfaceStatistic_->ResetSums();
    // No statistic object resets these records. Only the three sums are cleared; code and area
    // share come from the constructor and must last.
    for (ZoneRecord& z : demand_)
        z.weightSum = z.valueSum = z.secondWeightSum = 0.0;
    CellAmounts(d);
    AddAmountStatistics();
    BalanceAndRestrict();
    WaterAndTracers();
    AddTracerStatistics();
    StoreAndWrite(d);
}

void irrigationclass::CellAmounts(const ModelDate& d)
{
    // The schedule amount of each type once per step, not per cell.
    for (int p = 1; p <= EntryCount(); ++p)
    {
        const IrrigationEntry& e = table_[p];
        // An event of 24 mm per day gives 24 x 60 / 1440 = 1 mm in each 60-minute step of its day.
        scheduleAmount_[static_cast<std::size_t>(p)] =
            e.method == 1 || e.method == 2
                ? irrigation::ScheduleAmount(e, static_cast<long>(d.month),
                                             static_cast<long>(d.day), timeStep_)
                : 0.0;
    }
    const double nodata = domain_.nodata;
    // Rows can run in parallel because each cell writes only its own amount and the schedule
    // amounts are complete before the loop starts.
    ForEachRow(domain_.firstRow, domain_.lastRow,
               [&](int r)
               {
                   for (int c = std::max(1, rowExtents_[r].first); c <= rowExtents_[r].last; ++c)
                   {
                       if (zoneGrid_[r][c] <= nodata)
                           g_.amounts[r][c] = nodata;
                       else
                           g_.amounts[r][c] = CellAmount(r, c, Position(r, c));
                   }
               });
}

double irrigationclass::CellAmount(int r, int c, int position) const
{
    if (position == 0)
        return 0.0;
    const IrrigationEntry& e = table_[position];
    if (e.method <= 0)
        return 0.0;
    // The grid still holds the amount of the step before, after any pumping cap or restriction.
    // The threshold methods need it to carry on an irrigation already started.
    const double current = g_.amounts[r][c];
    double amount = current;
    switch (e.method)
    {
    case 1:
    case 2:
        amount = scheduleAmount_[static_cast<std::size_t>(position)];
        break;
    case 3:
    case 4:
    {
        // Both tests are strict, so a cell exactly at its threshold does not start.
        const bool below =
            e.method == 3 ? g_.sb1[r][c] < g_.sbLow[r][c] : e.minRatioETRtoETP > g_.ratio[r][c];
        // With SB_1 0.20, SBHIGH 0.30 and a root depth of 0.5 m the deficit is 50 mm: a daily step
        // gives all of it, a 60-minute step 50 x 60 / 1440 = 2.08 mm.
        amount = irrigation::ThresholdAmount(below, current, g_.sb1[r][c], g_.sbHigh[r][c],
                                             g_.rootDepth[r][c], timeStep_);
        break;
    }
    default:
        break;
    }
    // Capped after the method has chosen, so the capped value is also what the next step finds as
    // the current amount.
    if (e.origin == 1)
        amount = std::min(amount, g_.maxPumping[r][c]);
    return amount;
}

void irrigationclass::AddAmountStatistics()
{
    const double nodata = domain_.nodata;
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
        for (int c = std::max(1, rowExtents_[r].first); c <= rowExtents_[r].last; ++c)
        {
            if (zoneGrid_[r][c] <= nodata)
                continue;
            // Turns the zone code in the grid into the index used by the zone records and the
            // routing arrays.
            const int z = zoneRank_[static_cast<int>(zoneGrid_[r][c])];
            const int p = Position(r, c);
            const double a = g_.amounts[r][c];
            // Cells without irrigation are added with 0 rather than left out, so they count in the
            // area. With two equal cells, one taking 4 mm from surface water, the demand is 2 mm
            // over the sub-basin. An origin other than 1 or 2 enters neither sum.
            if (p == 0 || table_[p].method <= 0)
            {
                groundwaterStatistic_->AddCellValue(r, c, z, 0.0, 1);
                AddSurfaceValue(r, c, z, 0.0);
            }
            else if (table_[p].origin == 1)
            {
                groundwaterStatistic_->AddCellValue(r, c, z, a, 1);
                AddSurfaceValue(r, c, z, 0.0);
            }
            else if (table_[p].origin == 2)
            {
                groundwaterStatistic_->AddCellValue(r, c, z, 0.0, 1);
                AddSurfaceValue(r, c, z, a);
            }
        }
}

void irrigationclass::AddSurfaceValue(int r, int c, int zone, double amount)
{
    surfaceStatistic_->AddCellValue(r, c, zone, amount, 1);
    ZoneRecord& z = demand_[static_cast<std::size_t>(zone)];
    // The demand is later valueSum / secondWeightSum, so the amount and the area sum must use the
    // same relative area; weightSum merely counts cells.
    const double a = RelativeArea(r, c);
    z.weightSum += 1;
    z.valueSum += amount * a;
    z.secondWeightSum += a;
}

void irrigationclass::BalanceAndRestrict()
{
    const int n = zoneCount_;
    const auto size = static_cast<std::size_t>(n) + 1;
    irrigation::SubbasinBalance b;
    b.n = n;
    b.demand.assign(size, 0.0);
    b.demandPositive.assign(size, 0);
    b.share.assign(size, 0.0);
    b.area.assign(size, 0.0);
    b.downstream.assign(size, 0);
    for (int l = 1; l <= n; ++l)
    {
        const auto i = static_cast<std::size_t>(l);
        const ZoneRecord& z = demand_[i];
        // No counted cell: no demand, never 0 / 0.
        b.demand[i] = z.secondWeightSum != 0 ? z.valueSum / z.secondWeightSum : 0.0;
        b.demandPositive[i] = z.valueSum > 0;
        b.share[i] = z.areaShare;
        // Record 0 holds the total area: 200 km2 with a share of 0.25 gives 50 km2.
        b.area[i] = demand_[0].areaShare * z.areaShare;
        // A missing row of targets leaves every target 0, so the balance skips its walk downstream
        // and takes nothing from the discharges; the supply fractions are still worked out.
        b.downstream[i] = routingTargets_[1] ? routingTargets_[1][l] : 0;
    }
    // Only row 0, the water, is passed and overwritten in place. The tracer rows keep their values
    // for WaterAndTracers.
    irrigation::BalanceSubbasins(b, maxirrig_[0], fromReservoirs_[0], riverRecords_, timeStep_);
    restricted_ = b.restricted;
    fraction_ = std::move(b.fraction);
    reservoirTaken_ = std::move(b.reservoir);
    offered_ = std::move(b.offered);
    // Demand above the reservoirs' offer also counts as restricted, even if the river covers the
    // rest; the amounts then come out unchanged, because the supplied water equals the demand.
    if (!restricted_)
        return;
    // A restricted step: the surface-water cells of each sub-basin share what its reservoirs and
    // its river supplied (groundwater cells pump their own water and are not scaled), and the
    // demand records and the statistic are summed again from these amounts, so that the
    // routing takes from the rivers what they gave.
    const std::vector<double> demand = std::move(b.demand);
    for (ZoneRecord& z : demand_)
        z.weightSum = z.valueSum = z.secondWeightSum = 0.0;
    // The first pass already added the unscaled amounts; without zeroing, both passes would count.
    // The groundwater records are left alone because their amounts do not change.
    for (ZoneRecord& z : surfaceZones_)
        z.weightSum = z.valueSum = z.secondWeightSum = 0.0;
    const double nodata = domain_.nodata;
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
        for (int c = std::max(1, rowExtents_[r].first); c <= rowExtents_[r].last; ++c)
        {
            if (zoneGrid_[r][c] <= nodata)
                continue;
            const int l = zoneRank_[static_cast<int>(zoneGrid_[r][c])];
            const auto i = static_cast<std::size_t>(l);
            const int p = Position(r, c);
            // These cells again add 0, so that the area behind the sub-basin mean is the same as
            // in the first pass.
            if (p == 0 || table_[p].method <= 0 || table_[p].origin == 1)
            {
                AddSurfaceValue(r, c, l, 0.0);
                continue;
            }
            if (table_[p].origin != 2)
                continue;
            double& a = g_.amounts[r][c];
            // With a demand of 4 mm, 1 mm from reservoirs and a fraction of 0.5, the supply is 1 +
            // 0.5 x 3 = 2.5 mm, so a cell that asked for 8 mm gets 8 x 2.5 / 4 = 5 mm.
            a = irrigation::SuppliedAmount(a, demand[i], reservoirTaken_[i], fraction_[i]);
            AddSurfaceValue(r, c, l, a);
        }
}

void irrigationclass::WaterAndTracers()
{
    const double nodata = domain_.nodata;
    ForEachRow(domain_.firstRow, domain_.lastRow,
               [&](int r)
               {
                   for (int c = std::max(1, rowExtents_[r].first); c <= rowExtents_[r].last; ++c)
                   {
                       if (zoneGrid_[r][c] <= nodata)
                           continue;
                       const int p = Position(r, c);
                       const double a = g_.amounts[r][c];
                       const double precipitation = g_.precipitation[r][c];
                       for (int i = 1; i <= tracerCount_; ++i)
                       {
                           const TracerGrids& t = tracers_[static_cast<std::size_t>(i)];
                           const double in = t.incoming[r][c];
                           // Without irrigation water the rain keeps its concentration, and a cell
                           // that gets no water at all is set to 0.
                           if (a <= 0)
                           {
                               t.flux[r][c] = precipitation > 0 ? in : 0.0;
                               continue;
                           }
                           // A positive amount means p is above 0, since CellAmount gives 0 at
                           // position 0; the count entry is never read as a type here.
                           const int origin = table_[p].origin;
                           if (origin != 1 && origin != 2)
                               continue; // the previous concentration stays
                           const int l = zoneRank_[static_cast<int>(zoneGrid_[r][c])];
                           // Groundwater takes the concentration of the cell's own soil, surface
                           // water one value per sub-basin from the tracer's row of the routing
                           // array. Row 0 is no concentration: it holds the supply fractions by
                           // now.
                           const double irrigated =
                               origin == 1 ? tracerStorage_[static_cast<std::size_t>(i)][r][c]
                                           : maxirrig_[i][l];
                           t.flux[r][c] = MixConcentrations(in, irrigated, precipitation, a);
                       }
                       // Comes after the tracer loop because mixing needs the rain without the
                       // irrigation water. The grid is changed in place, so a second pass in the
                       // same step would add the water twice.
                       g_.precipitation[r][c] = precipitation + a;
                   }
               });
}

void irrigationclass::AddTracerStatistics()
{
    if (tracerCount_ <= 0)
        return;
    const double nodata = domain_.nodata;
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
        for (int c = std::max(1, rowExtents_[r].first); c <= rowExtents_[r].last; ++c)
        {
            if (zoneGrid_[r][c] <= nodata)
                continue;
            const int l = zoneRank_[static_cast<int>(zoneGrid_[r][c])];
            const double m = g_.precipitation[r][c]; // amount and precipitation of the step
            const double a = RelativeArea(r, c);
            for (int i = 1; i <= tracerCount_; ++i)
            {
                TracerGrids& t = Tracer(i);
                ZoneRecord& z = t.zones[static_cast<std::size_t>(l)];
                // Weighting by water and area makes valueSum / secondWeightSum the mean
                // concentration of the water. Two equal cells with 2 mm at 5 and 8 mm at 10 give
                // 90 / 10 = 9, not the plain mean 7.5.
                z.valueSum += t.flux[r][c] * a * m;
                z.weightSum += m;
                z.secondWeightSum += a * m;
            }
        }
}

void irrigationclass::StoreAndWrite(const ModelDate& d)
{
    // Runs last, so the written grid and the stored sums hold the amounts after any restriction.
    OutputGrid(g_.amountsEntry, true, false);
    groundwaterStatistic_->StoreStep(d.year, d.month, d.day, d.hour, d.minute, 1);
    surfaceStatistic_->StoreStep(d.year, d.month, d.day, d.hour, d.minute, 1);
    for (int i = 1; i <= tracerCount_; ++i)
    {
        if (Tracer(i).statistic)
            Tracer(i).statistic->StoreStep(d.year, d.month, d.day, d.hour, d.minute, 1);
        // The flux grid is put out whether or not the tracer has a statistic.
        OutputGrid(Tracer(i).fluxEntry, true, false);
    }
}
