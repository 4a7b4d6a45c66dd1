// The silting-up step: the parallel cell loop, then the serial pass for the response-unit copies
// and the statistics, then the output of the step.

#include "config/defltuzr.h" // HruRecord
#include "config/tracer.h"
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/process/parallel.h"
#include "surface/siltingup/exprparser.h"
#include "surface/siltingup/siltingup.h"
#include "tables/landuse.h"
#include "tables/soil.h"

#include <algorithm>
#include <cmath>

// What one row of the loop owns: for method 3 a variable list and a parser bound to it.
struct siltingupclass::RowScratch
{
    // The parser keeps the address of this list, so the list is declared first and outlives the
    // parser. Copying a RowScratch would leave the copy's parser bound to the list of the
    // original.
    VariableList variables;
    ExpressionParser parser{&variables};
};

// A cell counts when its zone is valid and, where an owner grid exists, that grid names this
// process. The cell loop, the unit copies and the statistics all ask here, so they agree on which
// cells belong to the process.
bool siltingupclass::OwnCell(int r, int c) const
{
    return zoneGrid_[r][c] != domain_.nodata &&
           (!ownerGrid_ || ownerGrid_[r][c] == static_cast<double>(processNumber_));
}

// The time stamp is written even when the step is inactive; everything after it is skipped then.
// The later stages build on each other: the unit copies need the finished cell loop, and the
// statistics need the copied values.
void siltingupclass::RunStep(const ModelDate& date)
{
    WriteTimeStamp(date.minute, date.hour, date.day, date.month, date.year, nullptr, nullptr);
    if (IsActive() <= 0)
        return;
    // The grid is looked up in the first active step only, and the answer is kept for the rest of
    // the run.
    if (!surfaceRoutingLookedUp_)
    {
        surfaceRoutingPresent_ = FindGrid("SurfaceRoutingWeights", false) > 0;
        surfaceRoutingLookedUp_ = true;
    }
    dispositionStatistic_->ResetSums();
    directRunoffStatistic_->ResetSums();
    for (int i = 1; i <= tracerCount_; ++i)
    {
        Tracer(i).statistic->ResetSums();
        Tracer(i).exactSums.Reset(static_cast<int>(Tracer(i).zones.size()) - 1);
    }

    const int first = domain_.firstRow;
    const int last = domain_.lastRow;
    int febDays = 28;
    // Set before the parallel loop, so the rows only read it.
    stepDayOfYear_ =
        LanduseEntry::DayOfYear(static_cast<int>(date.day), static_cast<int>(date.month),
                                static_cast<int>(date.year), febDays);
    // One slot per row lets each row note its failure without a lock, and assigning afresh clears
    // those of the last step. With first = 11, row 14 writes slot 3; an empty row range gives no
    // slots.
    rowFailures_.assign(static_cast<std::size_t>(std::max(0, last - first + 1)), CellFailure{});
    ForEachRow(first, last,
               [&](int r)
               {
                   RowScratch scratch;
                   SiltingUpCellStep(r, date, scratch,
                                     rowFailures_[static_cast<std::size_t>(r - first)]);
               });
    // The first failure in row order: the same entry at any thread count.
    for (const CellFailure& f : rowFailures_)
        if (f.code != 0)
            Fail(log_, f.code, f.message);

    CopyResponseUnitStates();
    AddStatistics();
    StoreAndWrite(date);
}

// Works through the columns of one row and stops at its first failure, which leaves the rest of
// the row uncomputed. Columns count from 1, whatever the row extent says.
void siltingupclass::SiltingUpCellStep(int row, const ModelDate& date, RowScratch& scratch,
                                       CellFailure& failure)
{
    const int doy = stepDayOfYear_;
    const RowExtent& e = rowExtents_[row];
    for (int c = std::max(e.first, 1); c <= e.last && failure.code == 0; ++c)
    {
        // During spin-up, cells without a value in masterHruGrid_ are passed over here;
        // CopyResponseUnitStates fills them once all rows are done.
        if (OwnCell(row, c) && !(spinUp_ && masterHruGrid_[row][c] == domain_.nodata))
            ComputeCell(row, c, doy, date, scratch, failure);
        // The scratch serves the whole row. Without clearing, a variable set for one cell would
        // still be found at the next cell, where it should read as 0.
        if (method_ == 3)
            scratch.variables.Clear();
    }
}

// Evaluates expressions first to last - 1 in order, so a later one can use what an earlier one
// set. The parser reports trouble only in its result text, hence the search for "Error"; the first
// hit fills failure and ends the pass.
bool siltingupclass::EvaluatePass(RowScratch& scratch, std::size_t first, std::size_t last,
                                  CellFailure& failure) const
{
    for (std::size_t k = first; k < last; ++k)
    {
        const std::string& result = scratch.parser.Evaluate(expressions_[k]);
        if (result.find("Error") != std::string::npos)
        {
            failure.code = errc::SiltingUpExpression;
            failure.message = "\n-----------------error------------\nin instance " + name_ +
                              "\nexpression " + expressions_[k] +
                              " could not be parsed correctly. Parser message: " + result;
            return false;
        }
    }
    return true;
}

namespace
{
// A variable the expressions did not define reads as 0.
double Read(const VariableList& list, const char* name)
{
    double value = 0;
    list.Get(name, value);
    return value;
}
} // namespace

// Decay is applied in each step, with or without water. For an evaporating tracer storage holds a
// concentration, which is mixed with the inflow; for the others it holds an amount, so a decayed
// 10 with w = 4 at concentration 0.5 becomes 12. The caller must pass w and s as they were before
// the cell's water is split.
void siltingupclass::TracerInflow(int r, int c, double w, double s)
{
    for (int i = 1; i <= tracerCount_; ++i)
    {
        TracerGrids& t = tracers_[static_cast<std::size_t>(i)];
        double cs = t.storage[r][c] * t.decayFactor;
        if (w > 0)
            cs = tracerTable_[i].evaporating == 1 ? MixConcentrations(cs, t.incoming[r][c], s, w)
                                                  : cs + w * t.incoming[r][c];
        t.storage[r][c] = cs;
    }
}

// Leaves in flux the concentration of the runoff. An evaporating tracer keeps its stored
// concentration, while for a solute the moved amount is taken out of storage and divided by the
// runoff: 6 moved with 3 of runoff gives 2. Without runoff the flux is 0, which also avoids
// dividing by zero.
void siltingupclass::TracerOutflow(int r, int c, double runoff, double t)
{
    for (int i = 1; i <= tracerCount_; ++i)
    {
        TracerGrids& tg = tracers_[static_cast<std::size_t>(i)];
        double cOut = 0;
        if (runoff > 0)
        {
            if (tracerTable_[i].evaporating == 1)
                cOut = tg.storage[r][c];
            else
            {
                const double m = tg.storage[r][c];
                const double moved = silting::SoluteMoved(m, runoff, t, tracerTable_[i].maxConc);
                tg.storage[r][c] = m - moved;
                cOut = moved / runoff;
            }
        }
        tg.flux[r][c] = cOut;
    }
}

bool siltingupclass::CellCover(int r, int c, const LanduseEntry& landuse, const ModelDate& date,
                               double& cover, CellFailure& failure) const
{
    // Finds the highest layer that has a land use here; layer 1 is the fallback and is not tested.
    // With three layers and only the third empty, l ends at 2. The vegetation cover comes from
    // this layer, the residue from the entry the caller passes.
    int l = layerCount_;
    while (l > 1 && landuseLayers_[static_cast<std::size_t>(l)][r][c] == domain_.nodata)
        --l;
    double residue = 0;
    // The table throws plain int codes. They are turned into a CellFailure here so that no
    // exception leaves the parallel loop and RunStep can report the first one in row order.
    try
    {
        residue =
            landuse.GetSRResidCovrg(*log_, static_cast<int>(date.day), static_cast<int>(date.month),
                                    static_cast<int>(date.year), 1, elevation_[r][c], r, c);
    }
    catch (int code)
    {
        failure.code = code;
        failure.message = "silting-up " + name_ + ": the residue cover of the cell at row " +
                          std::to_string(r) + ", column " + std::to_string(c) +
                          " cannot be taken from the land-use table";
        return false;
    }
    // Residue and vegetation may overlap, so their sum is capped: 0.4 and 0.8 give 1, not 1.2.
    cover = std::min(1.0, residue + vegetationCover_[static_cast<std::size_t>(l)][r][c]);
    return true;
}

// Method 3 in two passes around the energy sum. The first pass must set Z (the disposition) and W
// (the rain energy); the sum is then updated, and the second pass sees the new sum in Q and must
// set V, the infiltration. q and cv refer to grid cells, so they are stored as soon as they are
// assigned.
bool siltingupclass::ExpressionCrust(RowScratch& scratch, const CellInputs& in, double& q,
                                     double& cv, double& infiltration, CellFailure& failure) const
{
    VariableList& v = scratch.variables;
    static constexpr const char* kParameterNames[10] = {"A", "B", "C", "D", "E",
                                                        "F", "G", "H", "I", "J"};
    // A to J take SU_PAR[1] to SU_PAR[10]; element 0 is not handed to the expressions.
    for (std::size_t n = 0; n < 10; ++n)
        v.Set(kParameterNames[n], in.soil->SU_PAR[n + 1]);
    v.Set("K", in.k);
    v.Set("L", in.soil->GrainSizeDist[0]);
    // M takes element 2 and N element 1, so the letters do not follow the order of the array.
    // Expressions depend on this assignment.
    v.Set("M", in.soil->GrainSizeDist[2]);
    v.Set("N", in.soil->GrainSizeDist[1]);
    v.Set("O", in.tb);
    v.Set("P", in.p);
    v.Set("Q", q);
    v.Set("R", timeStep_);
    if (!EvaluatePass(scratch, 0, secondPassStart_, failure))
        return false;
    cv = Read(v, "Z");
    const double e = Read(v, "W");
    q = silting::AccumulatedEnergy(in.tb, in.p, e, in.cover, timeStep_, q, in.rp, in.rpMin);
    v.Set("Q", q);
    if (!EvaluatePass(scratch, secondPassStart_, expressions_.size(), failure))
        return false;
    infiltration = Read(v, "V");
    return true;
}

// Computes one cell in a fixed order: tracers in, crust state, infiltration, water split, tracers
// out. TracerInflow must come first because the split overwrites both waterInput_ and
// surfaceStorage_.
bool siltingupclass::ComputeCell(int r, int c, int doy, const ModelDate& date, RowScratch& scratch,
                                 CellFailure& failure)
{
    const double dt = timeStep_; // minutes
    const double w = waterInput_[r][c];
    // Without the routing grid the stored water is ignored, and the cell starts from this step's
    // input alone.
    const double s = surfaceRoutingPresent_ ? surfaceStorage_[r][c] : 0.0;
    TracerInflow(r, c, w, s);

    const LanduseEntry& landuse = landuseTable_[static_cast<int>(landuseLayers_[1][r][c])];
    int tillageCount = 0;
    const int* tillageDays = nullptr;
    landuse.GetSoilTillage(tillageCount, tillageDays);
    CellInputs in;
    if (!CellCover(r, c, landuse, date, in.cover, failure))
        return false;
    in.soil = &soilTable_[static_cast<int>(soilTypes_[r][c])];
    const double sand = in.soil->GrainSizeDist[0];
    in.k = silting::MeanGrainDiameter(in.soil->GrainSizeDist.data());
    in.tb = silting::DaysSinceTillage(tillageCount, tillageDays, doy);
    grids_[kTimeSinceTillage][r][c] = in.tb;

    // With dt = 15 minutes, 5 mm of water is an intensity of 20 mm/h.
    in.p = w / (dt / 60); // mm/h
    double& rp = grids_[kRainPause][r][c];
    // The pause is counted in days, since 1440 minutes make one: a dry step of 360 minutes adds
    // 0.25. An intensity above the threshold sets it back to 0.
    rp = in.p > silting::kDryIntensity ? 0.0 : rp + dt / 1440;
    in.rp = rp;
    const int zone = zoneRank_[static_cast<int>(zoneGrid_[r][c])];
    in.rpMin = rainPauseMin_[static_cast<std::size_t>(zone)];

    double& q = grids_[kKineticEnergy][r][c];
    double& cv = grids_[kDisposition][r][c];
    double infiltration = 0; // mm per step
    if (method_ != 3)
    {
        const double iInf = silting::FinalInfiltration(parameters_, in.k, sand);
        const double e = silting::RainEnergyPerMm(in.p);
        cv = silting::Disposition(parameters_, in.k, sand, in.tb);
        // q enters as the sum of the earlier steps and leaves as the new one, which the
        // infiltration below needs.
        q = silting::AccumulatedEnergy(in.tb, in.p, e, in.cover, dt, q, in.rp, in.rpMin);
        infiltration = silting::StepInfiltration(parameters_.A, iInf, cv, q, dt);
    }
    else if (!ExpressionCrust(scratch, in, q, cv, infiltration, failure))
        return false;

    // The water reaching the surface splits into direct runoff and water going on to the soil.
    const double t = w + s;
    surfaceStorage_[r][c] = t;
    const double runoff = silting::DirectRunoff(t, infiltration, tillageCount >= 1);
    grids_[kDirectRunoff][r][c] = runoff;
    // Runoff and remaining water add up to t: with w = 5, s = 2 and a runoff of 3, 4 goes on to
    // the soil. surfaceStorage_ keeps the full 7.
    waterInput_[r][c] = t - runoff;
    TracerOutflow(r, c, runoff, t);
    return true;
}

// Gives each spin-up cell that the loop passed over the results of its unit's master cell. It must
// run after all rows, since the master may lie in any row of this process.
void siltingupclass::CopyResponseUnitStates()
{
    if (!spinUp_)
        return;
    // Without a unit list the count is 0, so the first cell that needs a copy fails the check
    // below.
    const std::size_t units = hruList_ ? hruList_->size() : 0;
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
    {
        const RowExtent& e = rowExtents_[r];
        for (int c = std::max(e.first, 1); c <= e.last; ++c)
        {
            if (!OwnCell(r, c) || masterHruGrid_[r][c] != domain_.nodata)
                continue;
            // Record 0 is no unit; NaN fails the comparison too.
            const double unit = hruGrid_[r][c];
            if (!(unit >= 1 && unit < static_cast<double>(units)))
                Fail(log_, errc::SiltingUpHruRecord,
                     "silting-up " + name_ + ": the cell at row " + std::to_string(r) +
                         ", column " + std::to_string(c) +
                         " has a hydrologic response unit value in HydrologicResponseUnits "
                         "that indexes none of the units of process " +
                         std::to_string(processNumber_));
            // The cast drops a fraction, so 2.7 would select record 2.
            const HruRecord& master = (*hruList_)[static_cast<std::size_t>(unit)];
            // Checked before the copy, because the grids are read at the master's row and column.
            if (master.row < domain_.firstRow || master.row > domain_.lastRow ||
                master.column < 1 || master.column > domain_.ncols)
                Fail(log_, errc::SiltingUpHruRecord,
                     "silting-up " + name_ + ": the master cell (row " +
                         std::to_string(master.row) + ", column " + std::to_string(master.column) +
                         ") of the cell at row " + std::to_string(r) + ", column " +
                         std::to_string(c) + " lies outside the rows of process " +
                         std::to_string(processNumber_));
            for (Grid g :
                 {surfaceStorage_, grids_[kTimeSinceTillage], grids_[kRainPause],
                  grids_[kDisposition], grids_[kKineticEnergy], waterInput_, grids_[kDirectRunoff]})
                g[r][c] = g[master.row][master.column];
        }
    }
}

// Runs serially in row order, so the rounding of the sums does not depend on the number of
// threads.
void siltingupclass::AddStatistics()
{
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
    {
        const RowExtent& e = rowExtents_[r];
        for (int c = std::max(e.first, 1); c <= e.last; ++c)
        {
            if (!OwnCell(r, c))
                continue;
            const int z = zoneRank_[static_cast<int>(zoneGrid_[r][c])];
            const double runoff = grids_[kDirectRunoff][r][c];
            dispositionStatistic_->AddCellValue(r, c, z, grids_[kDisposition][r][c], 1);
            directRunoffStatistic_->AddCellValue(r, c, z, runoff, 1);
            const double a = relCellArea_ ? relCellArea_[r][c] : 1.0;
            for (int i = 1; i <= tracerCount_; ++i)
            {
                TracerGrids& t = Tracer(i);
                // Each cell adds tracer amount and water, both weighted by area: a flux of 2 with
                // runoff 3 and area 0.5 adds 3 and 1.5. Cells with little runoff thus weigh
                // little.
                TracerZoneSums::AddCell(t.exactSums.Zone(z), runoff, t.flux[r][c] * runoff * a,
                                        runoff * a);
            }
        }
    }
}

void siltingupclass::StoreAndWrite(const ModelDate& d)
{
    dispositionStatistic_->StoreStep(d.year, d.month, d.day, d.hour, d.minute, 1);
    directRunoffStatistic_->StoreStep(d.year, d.month, d.day, d.hour, d.minute, 1);
    for (int k : {kDisposition, kRainPause, kKineticEnergy, kTimeSinceTillage, kDirectRunoff})
        OutputGrid(poolIndex_[static_cast<std::size_t>(k)], true, false);
    for (int i = 1; i <= tracerCount_; ++i)
    {
        // The exact sums gathered by AddStatistics go into the zones before the statistic stores
        // the step.
        Tracer(i).exactSums.Publish(Tracer(i).zones);
        Tracer(i).statistic->StoreStep(d.year, d.month, d.day, d.hour, d.minute, 1);
        OutputGrid(Tracer(i).fluxEntry, true, false);
    }
}
