// The surface routing's time step: the step start (time stamp, statistics reset, travel-time
// zones one step on), the sub-step (sub time steps of the explicit methods 1..5 or of the
// implicit method 6, then the booking of the water that reached the rivers into the
// travel-time zones) and the step end (zone 1 through the linear storages into Qg).
//
// Water of a sub-step: the soil model's "directflow" (mm) becomes the cell's surface storage
// "SurfStorSiltingUp"; each sub time step moves it between cells; what reaches a river cell
// collects in that cell's "directflow" and is booked at the sub-step's end. Per cell, rain =
// storage change + water reaching the rivers (tests/routing/surface/surfrout_step_test.cpp).
//
// Results do not depend on threads or processes: sweeps write only their cell, neighbours' values
// come from halo rows exchanged before the sweep (or from copies made before it), the zone sums
// are exact (core/process/exactsum.h) and the sub time step is agreed by a minimum reduction.

#include "routing/surface/surfrout.h"

#include "config/tracer.h"
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/process/parallel.h"
#include "core/process/transport.h"
#include "routing/surface/surfrout_stepphysics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace
{
// Larger than any step the code can reach, so it drops out of every minimum. If no water moves on
// any process, FixSubTimeStep gets floor(seconds / 1e36) + 1 = 1 step, which is then cut to
// maxSubStep_.
constexpr double kNoFlowStep = 1e36; // s: the stable step of a process without moving water

// The level of a neighbour's fluxes stack that points back at the cell (north -> 5, ...).
constexpr int Opposite(int x)
{
    // Holds for the directions 1..8 only: 5 gives 8 % 8 + 1 = 1 and 8 gives 11 % 8 + 1 = 4, and
    // applying it twice returns the start. Level 0 of the fluxes stack is no direction and must
    // not be passed.
    return (x + 3) % 8 + 1;
}
} // namespace

// The step length is in minutes, the result in seconds: a step of 60 with 4 sub-steps gives 60 / 4
// * 60 = 900 s. A sub-step count below 1 counts as 1.
double surfaceroutingclass::SubStepSeconds() const
{
    return timeStep_ / std::max(1, subSteps_) * 60;
}

// The zone grid's value is itself the index into zoneRank_, so callers have to rule out nodata
// cells first, as ValidOwnCell and the neighbour test in ComputeInOutflow do.
int surfaceroutingclass::ZoneOf(int row, int column) const
{
    return zoneRank_[static_cast<int>(zoneGrid_[row][column])];
}

double surfaceroutingclass::Weight(int row, int column) const
{
    return relCellArea_ ? relCellArea_[row][column] : 1.0;
}

bool surfaceroutingclass::EvaporatingTracer(int t) const
{
    return tracerTable_ && tracerTable_[t].evaporating == 1;
}

// Both grids must be positive. The explicit and implicit end sweeps and the booking all ask this
// one test, so that a cell whose water goes to the river is also the cell whose directflow is
// booked.
bool surfaceroutingclass::RiverCell(int row, int column) const
{
    return riverWidth_[row][column] > 0 && riverDepth_[row][column] > 0;
}

// --- travel-time records as exact sums ----------------------------------------------------------

void surfaceroutingclass::MakeExactZones()
{
    auto build =
        [&](const std::vector<std::vector<std::vector<TravelTimeRecord>>>& from, ExactZones& to)
    {
        to.assign(from.size(), {});
        for (std::size_t t = 0; t < from.size(); ++t)
        {
            to[t].assign(from[t].size(), {});
            for (std::size_t j = 0; j < from[t].size(); ++j)
            {
                to[t][j].assign(from[t][j].size(), ExactZoneRecord{});
                for (std::size_t k = 0; k < from[t][j].size(); ++k)
                {
                    const TravelTimeRecord& r = from[t][j][k];
                    to[t][j][k] =
                        ExactZoneRecord{ExactSum(r.n), ExactSum(r.sx), ExactSum(r.RelCellSum)};
                }
            }
        }
    };
    build(zoneFZT_QD_, exactQD_);
    build(zoneFZT_QI_, exactQI_);
    exactZonesReady_ = true;
}

// Copies the rounded values of the exact sums into the plain records firstRecord..lastRecord, both
// included. Sub-basin 0 is left out.
void surfaceroutingclass::SyncZoneRecords(int firstRecord, int lastRecord)
{
    auto sync =
        [&](const ExactZones& from, std::vector<std::vector<std::vector<TravelTimeRecord>>>& to)
    {
        for (std::size_t t = 0; t < from.size(); ++t)
            for (std::size_t j = 1; j < from[t].size(); ++j)
            {
                // The upper bound is cut to the record count, so callers pass 1e9 to mean "up to
                // the last zone". The 1 is added after the cast to size_t, where it cannot
                // overflow an int.
                const auto last =
                    std::min(static_cast<std::size_t>(lastRecord) + 1, from[t][j].size());
                for (auto k = static_cast<std::size_t>(firstRecord); k < last; ++k)
                {
                    to[t][j][k].n = from[t][j][k].n.Value();
                    to[t][j][k].sx = from[t][j][k].sx.Value();
                    to[t][j][k].RelCellSum = from[t][j][k].RelCellSum.Value();
                }
            }
    };
    sync(exactQD_, zoneFZT_QD_);
    sync(exactQI_, zoneFZT_QI_);
}

// --- step start ---------------------------------------------------------------------------------

void surfaceroutingclass::StepStart(const ModelDate& date)
{
    // Written before the activity test, so an inactive module leaves its time stamp too.
    WriteTimeStamp(date.minute, date.hour, date.day, date.month, date.year, Name().c_str(),
                   nullptr);
    if (IsActive() <= 0)
        return;
    // Has to come before the zones advance, because the conveyor moves the exact records and then
    // overwrites the plain ones with them.
    if (!exactZonesReady_)
        MakeExactZones();
    for (std::unique_ptr<zonalstatistic>& s : statistics_)
        if (s)
            s->ResetSums();
    for (int t = 1; t <= tracerCount_; ++t)
        if (Tracer(t).statistic)
            Tracer(t).statistic->ResetSums();
    // Only level 0, the water, starts each step at zero. The tracers' levels are left as they are
    // here and go on adding up.
    if (!crossed_.empty())
        for (int r = heldFirst_; r <= heldLast_; ++r)
            for (int c = 1; c <= domain_.ncols; ++c)
                crossed_[0][r][c] = 0.0;
    AdvanceTravelTimeZones();
}

void surfaceroutingclass::AdvanceTravelTimeZones()
{
    // A conveyor: every zone moves one step towards the outlet, the last one empties.
    for (ExactZones* set : {&exactQD_, &exactQI_})
        for (auto& tracer : *set)
            for (std::size_t j = 1; j < tracer.size(); ++j)
            {
                std::vector<ExactZoneRecord>& rec = tracer[j];
                const std::size_t m = rec.size() - 1; // maxzeit
                // Ascending order matters, since each record must be read before it is
                // overwritten: with three zones a, b, c the result is b, c, empty. Overwriting
                // zone 1 also drops the total that StepEnd put there on every process; if it
                // stayed, the next reduction would count it once per process.
                for (std::size_t l = 2; l <= m; ++l)
                    rec[l - 1] = rec[l];
                if (m >= 1)
                    rec[m] = ExactZoneRecord{};
            }
    SyncZoneRecords(1, static_cast<int>(1e9));
}

// --- sub-step -----------------------------------------------------------------------------------

void surfaceroutingclass::SubStep(const ModelDate& date)
{
    if (IsActive() <= 0)
        return;
    current_ = date;
    if (!exactZonesReady_)
        MakeExactZones();
    const double seconds = SubStepSeconds();
    // One exact sum for each kind and sub-basin. The extra place is for index 0, as sub-basins
    // count from 1.
    zoneSums_.assign(static_cast<std::size_t>(kZoneSumKinds) *
                         (static_cast<std::size_t>(zoneCount_) + 1),
                     ExactSum{});
    nonFiniteLevels_.assign(static_cast<std::size_t>(domain_.nrows) + 2, 0);
    StartSweep();
    if (method_ == 6)
        ExchangeHeadsAndFluxes(); // the first conductances read the neighbours' new levels
    // The first flux stage runs before a stable step is known, because that step is derived from
    // the velocities this stage computes. Until then the shortest allowed step stands in.
    subTimeStep_ = minSubStep_;
    double elapsed = 0;
    int i = 0;
    int refreshIndex = 0;
    int count = 0;
    double dtPrev = minSubStep_;
    lastLevelSweeps_ = 0;
    // Half the shortest step is taken off because elapsed is a sum of rounded steps. Ten steps of
    // a tenth of the sub-step may end just below seconds, and without the margin an eleventh would
    // run.
    while (seconds - 0.5 * minSubStep_ > elapsed)
    {
        if (method_ == 6)
        {
            // Must precede the flux stage, which replaces the levels that this sum takes as the
            // start storage.
            SumStorageStart();
            ImplicitFluxStage();
        }
        else
            ExplicitFluxStage(i, refreshIndex);
        // The step is fixed once, after the first flux stage, and kept for the rest of the
        // sub-step. It also sets count, which the refresh index below needs: with count still 0
        // the index would stay at 0 and never match i again.
        if (i == 0)
            FixSubTimeStep(seconds, count);
        // Moves the refresh on by about one maxSubStep_. With 900 s, a longest step of 300 s and
        // steps of 90 s, count is 11 and 11 / 3 = 3.67 is added, so the refresh passes are 0, 3, 6
        // and 9. As no step exceeds maxSubStep_, more than 1 is added each time and the index
        // cannot stall.
        if (refreshIndex == i)
            refreshIndex = static_cast<int>(refreshIndex + count / (seconds / maxSubStep_));
        if (method_ == 6)
        {
            // dtPrev is the step the levels were solved with: minSubStep_ in the first pass,
            // although subTimeStep_ has been changed since, and the fixed step in later ones. The
            // sum must run first, as the end sweep uses the river gains it derives.
            SumStorageEndAndLoss(dtPrev);
            ImplicitEndSweep(dtPrev);
        }
        else
            ExplicitEndSweep();
        ++i;
        ExchangeHeadsAndFluxes();
        elapsed += subTimeStep_;
        dtPrev = subTimeStep_;
    }
    lastSubTimeSteps_ = i;
    BookSubStep();
    long nonFinite = 0;
    int firstRow = 0;
    // The counters are indexed by grid row, and row 0 doubles as "none found yet", so the warning
    // names the lowest row with a count.
    for (std::size_t r = 0; r < nonFiniteLevels_.size(); ++r)
    {
        if (nonFiniteLevels_[r] > 0 && firstRow == 0)
            firstRow = static_cast<int>(r);
        nonFinite += nonFiniteLevels_[r];
    }
    if (nonFinite > 0 && log_)
        *log_ << "WARNING: " << Name() << ": " << nonFinite
              << " water levels of the sub-step are not finite (first in row " << firstRow << ")"
              << kEndEntry;
}

// Three collective exchanges, so all processes have to call this at the same points and in the
// same order.
void surfaceroutingclass::ExchangeHeadsAndFluxes()
{
    MPIExchangeGrid(*this, entries_[kHead]);
    MPIExchangeGrid(*this, entries_[kHeadOld]);
    MPIExchangeStack(*this, entries_[kFluxes]);
}

// Takes over the soil's directflow as the new surface storage and level, and opens the tracer
// balance of the sub-step. Each old value is read before it is replaced, so the order inside the
// loop matters.
void surfaceroutingclass::StartSweep()
{
    Grid head = grids_[kHead];
    Grid headOld = grids_[kHeadOld];
    const bool implicit = method_ == 6;
    // The decay of a sub-step: the tracer's factor is the step's.
    std::array<double, tracer_ini_class::kMaxTracers + 1> decay{};
    // The root makes the sub-steps multiply back to the step's factor: 0.81 over 2 sub-steps gives
    // 0.9 each, and 0.9 * 0.9 = 0.81.
    for (int t = 1; t <= tracerCount_ && t <= tracer_ini_class::kMaxTracers; ++t)
        decay[static_cast<std::size_t>(t)] =
            std::pow(Tracer(t).decayFactor, 1.0 / std::max(1, subSteps_));
    ForEachRow(domain_.firstRow, domain_.lastRow,
               [&](int r)
               {
                   for (int c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c)
                   {
                       if (!ValidOwnCell(r, c))
                           continue;
                       const double q = directflow_[r][c];
                       // The explicit methods keep a depth in m above the cell's ground. The
                       // implicit method replaces it below by a level that includes the elevation,
                       // so that levels of neighbouring cells can be compared.
                       head[r][c] = q / 1000;
                       if (implicit)
                       {
                           head[r][c] = q / 1000 + elevation_[r][c];
                           headOld[r][c] = head[r][c];
                       }
                       // The water left on the land went back to the soil's surface at this
                       // sub-step, with its tracer.
                       const double land = surfaceStorage_[r][c];
                       surfaceStorage_[r][c] = q;
                       for (int t = 1; t <= tracerCount_; ++t)
                       {
                           const auto tt = static_cast<std::size_t>(t);
                           tracerReturned_[tt][r][c] += land * concStorage_[tt][r][c];
                           // The soil hands an evaporating tracer's direct runoff as its
                           // concentration, any other as the amount it carries (mm x
                           // concentration); the sweep moves concentrations.
                           const double handed = concQD_[tt][r][c];
                           // An amount of 12 carried by 3 mm becomes a concentration of 4. A dry
                           // cell gets 0 instead of a division by zero.
                           double conc = EvaporatingTracer(t) ? handed : q > 0 ? handed / q : 0.0;
                           // Received is counted before the decay and the decayed part is booked
                           // separately, so the two still balance. The decay uses the undecayed
                           // concentration and hence comes before conc is reduced.
                           tracerReceived_[tt][r][c] += q * conc;
                           if (!handOver_ && tracerTable_ && tracerTable_[t].radioactive)
                           {
                               const double d = decay[tt];
                               tracerDecayed_[tt][r][c] += q * conc * (1 - d);
                               conc *= d;
                           }
                           Tracer(t).storage[r][c] = conc;
                           concStorage_[tt][r][c] = 0;
                           concQD_[tt][r][c] = 0;
                       }
                       // From here on directflow means the water that reached a river cell, so the
                       // soil's value, already saved in q, must go.
                       directflow_[r][c] = 0;
                   }
               });
}

// The reduction gives all processes the same step and therefore the same number of passes, without
// which their exchanges would no longer match.
void surfaceroutingclass::FixSubTimeStep(double seconds, int& count)
{
    double stable = StableTimeStep();
    transport::AllReduceMin(&stable, 1);
    // Rounding down and adding 1 gives whole steps shorter than the stable one: 900 s with a
    // stable 100 s makes 10 steps of 90 s. The limits below then take precedence, and the lower
    // one may lift the step above the stable value.
    const double n = std::floor(seconds / stable) + 1;
    subTimeStep_ = seconds / n;
    if (subTimeStep_ < minSubStep_)
        subTimeStep_ = minSubStep_;
    else if (subTimeStep_ > maxSubStep_)
        subTimeStep_ = maxSubStep_;
    count = static_cast<int>(seconds / subTimeStep_) + 1;
}

// The time water needs to cross one cell at the fastest velocity found: 100 m at 0.5 m/s gives 200
// s. Each row writes its own minimum and the rows are merged afterwards, so threads share no
// variable. A process without rows returns kNoFlowStep.
double surfaceroutingclass::StableTimeStep()
{
    const int first = domain_.firstRow;
    std::vector<double> rowMin(static_cast<std::size_t>(std::max(0, domain_.lastRow - first + 1)),
                               kNoFlowStep);
    const double cs = domain_.cellsize;
    Stack weights = stacks_[kWeights];
    Stack velocity = stacks_[kVelocity];
    const bool implicit = method_ == 6;
    ForEachRow(first, domain_.lastRow,
               [&](int r)
               {
                   double best = kNoFlowStep;
                   for (int c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c)
                   {
                       if (!ValidOwnCell(r, c))
                           continue;
                       for (int d = 1; d <= 8; ++d)
                       {
                           const double v = velocity[r][c][d];
                           if (implicit)
                           {
                               // Implicit face velocities may have either sign, so the absolute
                               // value counts. The explicit methods look only at directions that
                               // carry a noticeable share of the outflow at a noticeable speed.
                               if (v != 0)
                                   best = std::min(best, std::fabs(cs / v));
                           }
                           else if (weights[r][c][d] > 1e-4 && v > 1e-5)
                               best = std::min(best, cs / v);
                       }
                   }
                   rowMin[static_cast<std::size_t>(r - first)] = best;
               });
    double result = kNoFlowStep;
    for (double v : rowMin)
        result = std::min(result, v);
    return result;
}

// --- methods 1..5 -------------------------------------------------------------------------------

void surfaceroutingclass::ExplicitFluxStage(int innerStep, int refreshIndex)
{
    ExchangeHeadsAndFluxes();
    RoutingFluxKernel(innerStep, refreshIndex);
    // The end sweep works out the outflow share of neighbours too, and for halo cells that needs
    // their fluxes and start depths from this stage.
    ExchangeHeadsAndFluxes();
}

void surfaceroutingclass::RoutingFluxKernel(int innerStep, int refreshIndex)
{
    Grid head = grids_[kHead];
    Grid headOld = grids_[kHeadOld];
    ForEachRow(domain_.firstRow, domain_.lastRow,
               [&](int r)
               {
                   for (int c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c)
                   {
                       if (!ValidOwnCell(r, c))
                           continue;
                       double slope = 0, azimuth = 0;
                       int cellClass = 0;
                       // The three calls build on each other: direction and cell class feed the
                       // weights, and the weights must be set before the outflow is computed.
                       ComputeFlowDirection(r, c, slope, azimuth, cellClass);
                       ComputeFlowWeights(r, c, cellClass, innerStep, slope, azimuth);
                       ComputeCellOutflow(r, c, innerStep, refreshIndex, cellClass);
                       // The depth at the start of the sub time step, from which the end sweep
                       // limits this cell's outflow on both sides of each face.
                       headOld[r][c] = head[r][c];
                   }
               });
}

// Reads the start depth and not the current one, because the end sweep rewrites head cell by cell.
// A cell and its neighbours thus get the same share whatever the order of the rows. Only positive
// fluxes of the levels 1..8 count as outflow.
double surfaceroutingclass::OutflowShare(int row, int column, double dt) const
{
    const double* q = stacks_[kFluxes][row][column];
    double rate = 0;
    for (int x = 1; x <= 8; ++x)
        rate += std::max(0.0, q[x]);
    const double cs = domain_.cellsize;
    return surfrout::OutflowShare(grids_[kHeadOld][row][column], cs * cs, rate, dt);
}

// Gathers a cell's inflow from what its neighbours give, instead of pushing water to them, so that
// the sweep writes to its own cell alone. It leaves volumes in m3 in the two flow grids, and the
// caller turns them into mm.
void surfaceroutingclass::ComputeInOutflow(int row, int column, double dt)
{
    const int nrows = domain_.nrows;
    const int ncols = domain_.ncols;
    const double nodata = domain_.nodata;
    Stack fluxes = stacks_[kFluxes];
    double in = 0;
    for (int t = 1; t <= tracerCount_; ++t)
        Tracer(t).flux[row][column] = 0;
    // Water (m3/s) and tracer this cell takes from cells of other sub-basins and gives them:
    // each exchange is worked out on both sides from the same numbers (the giver's flux times
    // its outflow share), so the sub-basins' sums cancel.
    const int zone = ZoneOf(row, column);
    const double share = OutflowShare(row, column, dt);
    double crossed = 0;
    for (int x = 1; x <= 8; ++x)
    {
        const int r = row + surfrout::kRowOffset[static_cast<std::size_t>(x)];
        const int c = column + surfrout::kColumnOffset[static_cast<std::size_t>(x)];
        // The bounds are tested first, as the zone grid may only be read, and ZoneOf only asked,
        // for a cell inside the grid with data.
        if (r < 1 || r > nrows || c < 1 || c > ncols || zoneGrid_[r][c] == nodata)
            continue;
        const double q = fluxes[r][c][Opposite(x)] * OutflowShare(r, c, dt);
        in += q;
        for (int t = 1; t <= tracerCount_; ++t)
            Tracer(t).flux[row][column] += q * concCopy_[static_cast<std::size_t>(t)][r][c];
        if (ZoneOf(r, c) == zone || crossed_.empty())
            continue;
        const double given = fluxes[row][column][x] * share;
        // Positive when the cell gains. With 0.02 m3/s taken and 0.005 given over 60 s on a 100 m
        // cell, the balance is 0.015 * 60 * 1000 / 10000 = 0.09 mm. The neighbour works out the
        // same two numbers with the roles swapped and books -0.09 mm.
        crossed += q - given;
        for (int t = 1; t <= tracerCount_; ++t)
        {
            const auto tt = static_cast<std::size_t>(t);
            crossed_[tt][row][column] +=
                (q * concCopy_[tt][r][c] - given * concCopy_[tt][row][column]) * dt * 1000 /
                (domain_.cellsize * domain_.cellsize);
        }
    }
    if (!crossed_.empty())
        crossed_[0][row][column] += crossed * dt * 1000 / (domain_.cellsize * domain_.cellsize);
    // From m3/s times concentration to litres times concentration. The end sweep divides by the
    // cell area, and as one litre per m2 is 1 mm, the result is mm times concentration.
    for (int t = 1; t <= tracerCount_; ++t)
        Tracer(t).flux[row][column] *= dt * 1000;
    double out = 0;
    for (int x = 1; x <= 8; ++x)
        out += std::max(0.0, fluxes[row][column][x]);
    grids_[kQIn][row][column] = in * dt;
    grids_[kQOut][row][column] = out * dt * OutflowShare(row, column, dt);
}

// Applies the fluxes of the stage to storage, tracers and level. Neighbours are read only from
// fluxes, start depths and the concentration copies, none of which the sweep changes, so rows may
// run in any order.
void surfaceroutingclass::ExplicitEndSweep()
{
    // The neighbours' storage concentrations as they were before the sweep.
    for (int t = 1; t <= tracerCount_; ++t)
    {
        const auto tt = static_cast<std::size_t>(t);
        Grid copy = concCopy_[tt];
        Grid storage = Tracer(t).storage;
        ForEachRow(domain_.firstRow, domain_.lastRow,
                   [&](int r)
                   {
                       for (int c = 1; c <= domain_.ncols; ++c)
                           copy[r][c] = storage[r][c];
                   });
        MPIExchangeGrid(*this, entries_[kHead], copy);
    }
    const double cs2 = domain_.cellsize * domain_.cellsize;
    const double dt = subTimeStep_;
    Grid head = grids_[kHead];
    Grid qIn = grids_[kQIn];
    Grid qOut = grids_[kQOut];
    ForEachRow(domain_.firstRow, domain_.lastRow,
               [&](int r)
               {
                   for (int c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c)
                   {
                       if (!ValidOwnCell(r, c))
                           continue;
                       ComputeInOutflow(r, c, dt);
                       const double in = qIn[r][c] * 1000 / cs2;
                       const double out = qOut[r][c] * 1000 / cs2;
                       const double s0 = surfaceStorage_[r][c];
                       // The balance may give back another outflow than the one asked for. The
                       // grid keeps the returned value, while the tracer mixing gets both the
                       // requested outflow and the update.
                       const surfrout::StorageUpdate u = surfrout::UpdateStorage(s0, in, out);
                       qIn[r][c] = in;
                       qOut[r][c] = u.outflow;
                       const double s1 = u.storage;
                       for (int t = 1; t <= tracerCount_; ++t)
                       {
                           // A reference to the live grid: the old concentration goes into the
                           // mixing and the new one replaces it. Neighbours are not affected, as
                           // they read concCopy_.
                           double& conc = Tracer(t).storage[r][c];
                           conc = surfrout::MixStorageTracer(conc, s0, out, in,
                                                             Tracer(t).flux[r][c] / cs2, u);
                       }
                       surfaceStorage_[r][c] = s1;
                       if (RiverCell(r, c))
                       {
                           // A river cell hands over all its water in every sub time step and
                           // starts the next one dry. The tracer is added up as an amount, since
                           // portions of different concentration cannot be added otherwise;
                           // BookSubStep divides by the water.
                           directflow_[r][c] += s1;
                           for (int t = 1; t <= tracerCount_; ++t)
                           {
                               double& conc = Tracer(t).storage[r][c];
                               concQD_[static_cast<std::size_t>(t)][r][c] += conc * s1;
                               conc = 0;
                           }
                           surfaceStorage_[r][c] = 0;
                           head[r][c] = 0;
                       }
                       else
                       {
                           directflow_[r][c] = 0;
                           for (int t = 1; t <= tracerCount_; ++t)
                               concQD_[static_cast<std::size_t>(t)][r][c] = 0;
                           head[r][c] = s1 / 1000;
                       }
                   }
               });
}

// --- method 6 -----------------------------------------------------------------------------------

void surfaceroutingclass::ImplicitFluxStage()
{
    ComputeFaceConductances();
    MPIExchangeGrid(*this, entries_[kRoughnessX]);
    MPIExchangeGrid(*this, entries_[kRoughnessY]);
    int k = 0;
    double e = 0;
    do
    {
        ++k;
        // The old levels do not change during the iteration: exchanged with the fluxes below.
        MPIExchangeGrid(*this, entries_[kHead]);
        e = UpdateHeads(k, subTimeStep_);
        transport::AllReduceMax(&e, 1);
    } while (k < stepsVelocity_ && e > errorVelocity_);
    lastLevelSweeps_ += k;
    // The face fluxes are computed from the levels of both cells, so the halo rows need the result
    // of the last sweep first.
    ExchangeHeadsAndFluxes();
    ComputeFaceFluxes();
}

// Besides the start storage in m, it notes each sub-basin's river cells and the water they already
// hold, which ImplicitEndSweep needs if the loss cannot be shared out by inflow.
void surfaceroutingclass::SumStorageStart()
{
    Grid head = grids_[kHead];
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
        for (int c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c)
        {
            if (!ValidOwnCell(r, c))
                continue;
            const int z = ZoneOf(r, c);
            ZoneSum(kStorageStart, z) += head[r][c] - elevation_[r][c];
            if (RiverCell(r, c))
            {
                ZoneSum(kRiverCount, z) += 1.0;
                ZoneSum(kRiverWater, z) += directflow_[r][c];
            }
        }
}

// Derives the rivers' water from the storage each sub-basin lost, not from the river fluxes alone.
// These only say how the loss is spread over the river cells.
void surfaceroutingclass::SumStorageEndAndLoss(double dtPrev)
{
    Grid head = grids_[kHead];
    Stack fluxes = stacks_[kFluxes];
    const double cs = domain_.cellsize;
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
        for (int c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c)
        {
            if (!ValidOwnCell(r, c))
                continue;
            const int z = ZoneOf(r, c);
            // A solved level can lie below the ground. It counts as empty here, and
            // ImplicitEndSweep later lifts it to the ground, so both treat the cell alike.
            ZoneSum(kStorageEnd, z) += std::max(head[r][c] - elevation_[r][c], 0.0);
            if (RiverCell(r, c))
            {
                const double area = cellSizeX_ ? cellSizeX_[r][c] * cellSizeY_[r][c] : cs * cs;
                // Level 0 holds the river flux of the cell in m3/s; times the step and 1000 over
                // the area it becomes mm.
                ZoneSum(kRiverInflow, z) += 1000 * fluxes[r][c][0] * dtPrev / area;
            }
        }
    // Merges all kinds at once, so the sums are totals over the processes from here until
    // ImplicitEndSweep clears them.
    ExactSum::AllReduce(zoneSums_.data(), zoneSums_.size());
    const auto n = static_cast<std::size_t>(zoneCount_) + 1;
    riverGain_.assign(n, 0.0);
    riverFallback_.assign(n, 0.0);
    for (int z = 1; z <= zoneCount_; ++z)
    {
        const auto zz = static_cast<std::size_t>(z);
        double loss = (ZoneSum(kStorageStart, z).Value() - ZoneSum(kStorageEnd, z).Value()) * 1000;
        // A sub-basin whose storage grew gives nothing to its rivers in this sub time step.
        if (loss < 0)
            loss = 0;
        zoneStorageLoss_[zz] = loss;
        const double inflow = ZoneSum(kRiverInflow, z).Value();
        // With 30 mm lost and 20 mm of computed inflow the factor is 1.5, by which each river
        // cell's own flux is scaled. Without inflow the loss itself is kept for the fallback, so
        // at most one of the two values is above zero.
        if (inflow > 0)
            riverGain_[zz] = loss / inflow;
        else
            riverFallback_[zz] = loss; // to the river cells by their water (equally without)
    }
}

void surfaceroutingclass::ImplicitEndSweep(double dtPrev)
{
    Grid head = grids_[kHead];
    Grid headOld = grids_[kHeadOld];
    Stack fluxes = stacks_[kFluxes];
    const double cs = domain_.cellsize;
    ForEachRow(
        domain_.firstRow, domain_.lastRow,
        [&](int r)
        {
            for (int c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c)
            {
                if (!ValidOwnCell(r, c))
                    continue;
                const double z = elevation_[r][c];
                if (RiverCell(r, c))
                {
                    const auto zone = static_cast<std::size_t>(ZoneOf(r, c));
                    const double area = cellSizeX_ ? cellSizeX_[r][c] * cellSizeY_[r][c] : cs * cs;
                    double gain =
                        riverGain_[zone] * std::fabs(fluxes[r][c][0]) * 1000 * dtPrev / area;
                    if (riverFallback_[zone] > 0)
                    {
                        const double water = ZoneSum(kRiverWater, static_cast<int>(zone)).Value();
                        const double count = ZoneSum(kRiverCount, static_cast<int>(zone)).Value();
                        // A loss of 6 mm goes by water held: a cell with 1 of 4 mm gets 1.5 mm. If
                        // no river cell holds water, 3 river cells get 2 mm each. The count cannot
                        // be 0, since this cell is itself counted. directflow is read before the
                        // gain is added.
                        gain += water > 0 ? riverFallback_[zone] * directflow_[r][c] / water
                                          : riverFallback_[zone] / count;
                    }
                    directflow_[r][c] += gain;
                }
                else
                    directflow_[r][c] = 0;
                if (head[r][c] < z)
                    head[r][c] = z;
                surfaceStorage_[r][c] = std::max(0.0, (head[r][c] - z) * 1000);
                // The solved level becomes the old level of the next sub time step. Unlike in the
                // explicit methods, river cells keep their level and storage.
                headOld[r][c] = head[r][c];
            }
        });
    // The sums of the next sub time step.
    zoneSums_.assign(zoneSums_.size(), ExactSum{});
}

// --- booking ------------------------------------------------------------------------------------

void surfaceroutingclass::BookSubStep()
{
    const double nsub = std::max(1, subSteps_);
    zonalstatistic* storageStat = statistics_[4].get();
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
        for (int c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c)
        {
            if (!ValidOwnCell(r, c))
                continue;
            const int z = ZoneOf(r, c);
            const auto zz = static_cast<std::size_t>(z);
            const double w = Weight(r, c);
            // Without a flow time grid all water is booked into zone 1, which the next StepEnd
            // routes.
            const auto f = static_cast<std::size_t>(
                flowTimes_ ? TravelTimeZone(flowTimes_[r][c], domain_.nodata) : 1);
            const bool river = RiverCell(r, c);
            const double qd = directflow_[r][c];
            const double qi = interflow_[r][c];
            for (int t = 1; t <= tracerCount_; ++t)
            {
                const auto tt = static_cast<std::size_t>(t);
                // Kept for the next StartSweep, which counts it, together with the water still on
                // the land, as returned to the soil.
                concStorage_[tt][r][c] = Tracer(t).storage[r][c];
                Tracer(t).storage[r][c] = 0;
                // From amount to concentration: 2 mm at 3 and 1 mm at 6 collected 12, and 12 / 3
                // mm = 4.
                if (river)
                    concQD_[tt][r][c] = qd > 0 ? concQD_[tt][r][c] / qd : 0.0;
            }
            if (storageStat)
                storageStat->AddCellValue(r, c, z, surfaceStorage_[r][c], 1.0);
            ExactZoneRecord& d = exactQD_[0][zz][f];
            ExactZoneRecord& i = exactQI_[0][zz][f];
            // RelCellSum grows in every sub-step, so the factor nsub turns the mean into a sum.
            // One cell of weight 1 with 3 and 5 mm in 2 sub-steps gives (6 + 10) / 2 = 8 mm. Cells
            // without a river add their weight but no water, which makes the value a mean over the
            // area.
            if (river)
                d.sx += nsub * qd * w;
            d.n += 1.0;
            d.RelCellSum += w;
            // Interflow carries the sub-step factor too: its zone value is the step's sum.
            i.sx += nsub * w * qi;
            i.n += 1.0;
            i.RelCellSum += w;
            // A tracer's records hold its amount (water x concentration) over the water, so that
            // zone 1 hands a concentration to the linear storage. The soil hands an evaporating
            // tracer's interflow as a concentration, any other as an amount.
            for (int t = 1; t <= tracerCount_; ++t)
            {
                const auto tt = static_cast<std::size_t>(t);
                const bool e = EvaporatingTracer(t);
                ExactZoneRecord& dt = exactQD_[tt][zz][f];
                ExactZoneRecord& it = exactQI_[tt][zz][f];
                if (river)
                    dt.sx += w * concQD_[tt][r][c] * qd;
                // Here the divisor is the water itself, which also grows with each sub-step, so no
                // factor nsub is needed.
                dt.n += qd;
                dt.RelCellSum += w * qd;
                const double interflowTracer = concQI_[tt][r][c] * (e ? qi : 1.0);
                it.sx += w * interflowTracer;
                it.n += qi;
                it.RelCellSum += w * qi;
                tracerReceived_[tt][r][c] += interflowTracer;
            }
        }
    SyncZoneRecords(0, static_cast<int>(1e9));
}

// --- step end -----------------------------------------------------------------------------------

void surfaceroutingclass::StepEnd(const ModelDate& date)
{
    if (IsActive() <= 0)
        return;
    if (!exactZonesReady_)
        MakeExactZones();
    // Zone 1 of every tracer and sub-basin summed over the processes (exactly; zone 0 is never
    // booked). Later zones stay per process until they reach zone 1.
    std::vector<ExactSum> sums;
    for (ExactZones* set : {&exactQD_, &exactQI_})
        for (auto& tracer : *set)
            for (std::size_t j = 1; j < tracer.size(); ++j)
                if (tracer[j].size() > 1)
                    for (ExactSum* s :
                         {&tracer[j][1].n, &tracer[j][1].sx, &tracer[j][1].RelCellSum})
                        sums.push_back(*s);
    // The sums travel as one flat list. The loops before and after must visit the records in
    // exactly the same order, or totals would land in the wrong tracer or sub-basin.
    ExactSum::AllReduce(sums.data(), sums.size());
    std::size_t k = 0;
    for (ExactZones* set : {&exactQD_, &exactQI_})
        for (auto& tracer : *set)
            for (std::size_t j = 1; j < tracer.size(); ++j)
                if (tracer[j].size() > 1)
                    for (ExactSum* s :
                         {&tracer[j][1].n, &tracer[j][1].sx, &tracer[j][1].RelCellSum})
                        *s = sums[k++];
    SyncZoneRecords(1, 1);
    if (processNumber_ == 0)
        RouteSubBasins();
    StoreStatistics(date);
    MixTracerRunoff(date);
    for (OwnGrid g : {kVelocity, kFluxes})
    {
        OutputGrid(entries_[g], true, false);
        OutputStack(entries_[g], true, false);
    }
}

void surfaceroutingclass::RouteSubBasins()
{
    const int nt = tracerCount_;
    // A record without weight, such as a zone that got no water, counts as 0.
    auto zoneValue = [](const TravelTimeRecord& r)
    { return r.RelCellSum > 0 ? r.sx / r.RelCellSum : 0.0; };
    auto storage = [&](std::vector<std::vector<double>>& in, std::vector<std::vector<double>>& out,
                       const std::vector<std::vector<std::vector<TravelTimeRecord>>>& zones,
                       double recession, std::size_t z)
    {
        for (int t = 0; t <= nt; ++t)
            in[static_cast<std::size_t>(t)][z] =
                zoneValue(zones[static_cast<std::size_t>(t)][z][1]);
        const double a = surfrout::RecessionFactor(timeStep_, recession);
        // The storage's previous outflow is its only memory between steps. The concentrations need
        // both it and the new outflow, so out[0] is overwritten last.
        const double e = out[0][z];
        const double f = in[0][z];
        const double g = surfrout::LinearStorageOutflow(a, e, f);
        for (int t = 1; t <= nt; ++t)
        {
            const auto tt = static_cast<std::size_t>(t);
            out[tt][z] = surfrout::LinearStorageConcentration(a, e, out[tt][z], f, in[tt][z], g);
        }
        out[0][z] = g;
    };
    for (int j = 1; j <= zoneCount_; ++j)
    {
        const auto z = static_cast<std::size_t>(j);
        const double rel = zoneRecords_[j].areaShare;
        storage(QD_, QDd_, zoneFZT_QD_, kelsqd_ ? kelsqd_[j] : 0.0, z);
        storage(QI_, QIi_, zoneFZT_QI_, kelsqi_ ? kelsqi_[j] : 0.0, z);
        const double qb = QBb_ && QBb_[0] ? QBb_[0][j] : 0.0;
        Qg_[0][z] = QDd_[0][z] + QIi_[0][z] + qb;
        const double values[4] = {QDd_[0][z], QIi_[0][z], qb, Qg_[0][z]};
        for (std::size_t s = 0; s < 4; ++s)
        {
            ZoneRecord& rec = statZones_[s][z];
            rec.weightSum = rel;
            rec.secondWeightSum = rel;
            // The value goes in multiplied by the area share: 4 mm at a share of 0.25 is stored as
            // 1, and 1 / 0.25 gives 4 again, while sums over sub-basins become area means.
            rec.valueSum = values[s] * rel;
        }
    }
}

void surfaceroutingclass::StoreStatistics(const ModelDate& date)
{
    // The water moved between sub-basins in the step, by the cells of each: exact sums merged
    // over the processes (collective), so that the records, and the basin's total, which is 0
    // but for rounding, have the same bits at any partition of the cells.
    if (zonalstatistic* s = statistics_[5].get(); s && !crossed_.empty())
    {
        const auto n = static_cast<std::size_t>(zoneCount_) + 1;
        std::vector<ExactSum> sums(3 * n);
        for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
            for (int c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c)
                if (ValidOwnCell(r, c))
                {
                    // Starts at zero for each cell so that the rounded additions stay within the
                    // cell; adding up over cells is left to the exact sums.
                    double cell[3] = {0, 0, 0};
                    s->AddCellToSums(cell, r, c, crossed_[0][r][c], 1.0);
                    const auto z = static_cast<std::size_t>(ZoneOf(r, c));
                    for (std::size_t k = 0; k < 3; ++k)
                        sums[3 * z + k] += cell[k];
                }
        ExactSum::AllReduce(sums.data(), sums.size());
        if (processNumber_ == 0)
            for (std::size_t z = 1; z < n; ++z)
            {
                const double record[3] = {sums[3 * z].Value(), sums[3 * z + 1].Value(),
                                          sums[3 * z + 2].Value()};
                s->AddZoneSums(static_cast<int>(z), record);
            }
    }
    // QDSR, QISR, QGSR, QBSR, the storage statistic and the water between sub-basins (its
    // records complete on the first process), in this order.
    for (std::size_t s : {0, 1, 3, 2, 4, 5})
        if (statistics_[s])
            statistics_[s]->StoreStep(date.year, date.month, date.day, date.hour, date.minute,
                                      s == 5 ? 0 : 1);
}

void surfaceroutingclass::MixTracerRunoff(const ModelDate& date)
{
    for (int t = 1; t <= tracerCount_; ++t)
    {
        const auto tt = static_cast<std::size_t>(t);
        TracerGrids& tracer = Tracer(t);
        if (processNumber_ == 0)
            for (int j = 1; j <= zoneCount_; ++j)
            {
                const auto z = static_cast<std::size_t>(j);
                const double qb = QBb_ && QBb_[0] ? QBb_[0][j] : 0.0;
                const double qbt = QBb_ && QBb_[t] ? QBb_[t][j] : 0.0;
                const double w = qb + QIi_[0][z] + QDd_[0][z];
                // The mean of the three flows weighted by their water: 1 mm at 2, 1 mm at 4 and 2
                // mm at 5 give 16 / 4 = 4. Without runoff the concentration is 0.
                Qg_[tt][z] =
                    w > 0 ? (qb * qbt + QIi_[0][z] * QIi_[tt][z] + QDd_[0][z] * QDd_[tt][z]) / w
                          : 0.0;
                tracerToRouting_[tt][z] += w * Qg_[tt][z];
                tracerBaseflow_[tt][z] += qb * qbt;
                if (!tracer.zones.empty())
                {
                    ZoneRecord& rec = tracer.zones[z];
                    rec.valueSum = Qg_[tt][z];
                    // A weight of 1 for each sub-basin, unlike the area share used for the runoff,
                    // since the value is a concentration.
                    rec.weightSum = 1;
                    rec.secondWeightSum = 1;
                }
            }
        // Called by every process, although only the first one has filled the records above.
        if (tracer.statistic)
            tracer.statistic->StoreStep(date.year, date.month, date.day, date.hour, date.minute, 1);
        if (handOverEntry_[tt] > 0)
            OutputGrid(handOverEntry_[tt], true, false);
    }
}

// Returns the rows of Qg, the water in row 0 and tracer t in row t, or null while the module is
// inactive, which callers must expect. The array belongs to this object and must not be freed by
// the caller.
double** surfaceroutingclass::GetQg()
{
    if (IsActive() <= 0)
        return nullptr;
    if (qgRows_.empty())
        Fatal(errc::SurfaceRoutingQgMissing,
              "Qg (surface routing) not initialized (may be, tracer module not linked? -> "
              "programmers error!)");
    if (!qgRows_[0])
        Fatal(errc::SurfaceRoutingQgMissing,
              "Qg[0] (surface routing) not initialized (may be, tracer module not linked? -> "
              "programmers error!)");
    return qgRows_.data();
}
