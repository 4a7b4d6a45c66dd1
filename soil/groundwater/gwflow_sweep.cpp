// Method 1's relaxation sweep: red-black point relaxation of one aquifer layer.
//
// Red cells have an even row + column, black cells an odd one; a cell reads only cells of the
// other colour, so every red cell of a sweep reads the black heads of the sweep before and
// every black cell the red heads of this sweep, whatever the order of the rows, the number of
// threads or the cut of the grid into processes.
//
// The plain order (every red cell, a halo exchange, every black cell) streams every grid twice
// per sweep. Here each thread takes a block of rows and runs a wavefront through it: the red
// cells of row r, then the black cells of row r - 1, whose red neighbours are all new by then
// and whose old heads no red cell still needs. The black cells of the two rows where blocks
// meet need red cells of both blocks: each block reports when its red cells next to the meeting
// are done (the top block at its end, the bottom block after its first two rows), and the block
// that reports second relaxes them. The black cells of rows next to cells of other processes,
// or next to the rows of another process's band, wait for a second pass after the halo exchange
// (their red heads arrive with it). Each cell reads exactly the values of the plain order, so
// the heads are the same bits; a row's change and factor sums take its red cells, then its
// black cells, as there.
//
// The terms of a cell that stay fixed during a pass of sweeps (kind of cell, the conductances to
// its neighbours, the denominator, the old head's term and A x source) are prepared once per
// layer and pass, so a sweep reads per cell the heads, the old heads, these terms and a byte.
//
// A sweep of a small basin (some 30 us for the 2042 cells of the example) is too little work for
// a team of threads of its own, a pass of ten to twenty sweeps is not: the sweeps of a pass after
// its first run on one team (RelaxOnTeam), which meets once per sweep, and the passes after one
// whose team was the faster run on it whole, with the preparation of the layer's terms. The
// convergence test follows every sweep as on one thread, so a pass has the same sweeps and heads
// at any number of threads.

#include "soil/groundwater/gwflow.h"

#include "core/process/parallel.h"
#include "core/process/transport.h"
#include "soil/groundwater/gwflow_physics.h"
#include "soil/groundwater/gwflow_team.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>

namespace
{
constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

// Kinds of cell of a prepared layer.
enum CellKind : unsigned char
{
    kSkipped = 0,     // outside the domain, of another process, or glaciated
    kFixedHead = 1,   // takes its fixed head
    kFree = 2,        // relaxed, unconfined
    kFreeConfined = 3 // relaxed, confined (its change counts a fifth)
};

// Rows per block of the wavefront (at least 2). ForEachRow runs its first three items alone
// before the team takes over, so shorter blocks wait less; the two rows where blocks meet are
// read again for their black cells, so longer blocks stream less twice.
constexpr int kBlockRows = 8;

// Passes between two on a team when the team took longer per sweep than one thread: at first,
// and at most after many losses.
constexpr int kTeamProbe = 32, kTeamProbeLongest = 1024;

// What a row's black cells wait for.
enum RowRole : char
{
    kWavefront = 0, // the block's own wavefront
    kMeeting = 1,   // the second of the two blocks that meet there
    kSecondPass = 2 // the halo exchange
};

// What the cells of one colour of a row read and write: the rows of the layer's grids, the
// prepared terms, the constants of the sweep, and the row's change and factor sums.
struct SweepRow
{
    double* h;                            // heads of the row (m)
    double* ho;                           // old heads (m)
    double* hoo;                          // old-old heads (m)
    double* iter;                         // iteration heads (m), adaptive only
    const double *hUp, *hoUp;             // row above (with up)
    const double *hDown, *hoDown;         // row below (with down)
    const double* fixedHead;              // m
    const unsigned char* kind;            // CellKind
    const gwflow::RelaxationTerms* terms; // the prepared terms
    bool up, down;                        // rows above and below exist
    int first, last, ncols;               // first cell of the colour, last cell of the row
    double alpha, sor;
    double change, factorSum, factorCount;
};

// The cells of one colour of a row: every second cell from first. Adaptive: the relaxation
// factor of each cell from its last two changes. Implicit: alpha is 1, so that alpha x h is h
// itself and the product is left out. Inner: the row has rows above and below. The cells of the
// grid's first and last columns, without a neighbour on one side, are taken apart from the
// others, so that the loop over the others asks no question but the kind of cell; every cell
// computes its head in the same operations as the plain loop over the row.
template <bool Adaptive, bool Implicit, bool Inner> class RowCells
{
  public:
    explicit RowCells(SweepRow& w)
        : w_(w), h_(w.h), ho_(w.ho), hUp_(w.hUp), hoUp_(w.hoUp), hDown_(w.hDown), hoDown_(w.hoDown),
          kind_(w.kind), terms_(w.terms), alpha_(w.alpha), beta_(1 - w.alpha), sor_(w.sor),
          change_(w.change), factorSum_(w.factorSum), factorCount_(w.factorCount)
    {
    }

    void Run()
    {
        const int last = w_.last, ncols = w_.ncols;
        int c = w_.first;
        if (c == 1 && c <= last)
        {
            if (ncols > 1)
                Cell<false, true>(c);
            else
                Cell<false, false>(c);
            c += 2;
        }
        // The cells with a neighbour on both sides.
        const int inner = std::min(last, ncols - 1);
        for (; c <= inner; c += 2)
            Cell<true, true>(c);
        for (; c <= last; c += 2) // the last column
            Cell<true, false>(c);
        w_.change = change_;
        w_.factorSum = factorSum_;
        w_.factorCount = factorCount_;
    }

  private:
    // The time-weighted head alpha h + (1 - alpha) h_old.
    double Blend(double h, double hOld) const
    {
        if constexpr (Implicit)
            return h + beta_ * hOld;
        else
            return alpha_ * h + beta_ * hOld;
    }

    template <bool West, bool East> [[gnu::always_inline]] inline void Cell(int c)
    {
        const unsigned char k = kind_[c];
        if (k == kSkipped)
            return;
        if (k == kFixedHead)
        {
            h_[c] = ho_[c] = w_.hoo[c] = w_.fixedHead[c];
            return;
        }
        const double hc = h_[c];
        const double hN = Inner || w_.up ? Blend(hUp_[c], hoUp_[c]) : hc;
        const double hE = East ? Blend(h_[c + 1], ho_[c + 1]) : hc;
        const double hS = Inner || w_.down ? Blend(hDown_[c], hoDown_[c]) : hc;
        const double hW = West ? Blend(h_[c - 1], ho_[c - 1]) : hc;
        const double dh = gwflow::RelaxedHeadFromPrepared(terms_[c], hN, hE, hS, hW, ho_[c]) - hc;
        const double measure = k == kFreeConfined ? std::fabs(dh) / 5 : std::fabs(dh);
        change_ = std::max(change_, measure);
        if constexpr (!Adaptive)
            h_[c] = hc + sor_ * dh; // a factor of 1 gives hc + dh
        else
        {
            const double f = gwflow::AdaptiveFactor(hc, w_.iter[c], dh);
            h_[c] = hc + f * dh;
            w_.iter[c] = hc;
            factorSum_ += f;
            factorCount_ += 1;
        }
    }

    SweepRow& w_;
    double* const h_;
    double* const ho_;
    const double *const hUp_, *const hoUp_, *const hDown_, *const hoDown_;
    const unsigned char* const kind_;
    const gwflow::RelaxationTerms* const terms_;
    const double alpha_, beta_, sor_;
    double change_, factorSum_, factorCount_;
};

template <bool Adaptive, bool Implicit> void RelaxCellsOf(SweepRow& w)
{
    if (w.up && w.down)
        RowCells<Adaptive, Implicit, true>(w).Run();
    else
        RowCells<Adaptive, Implicit, false>(w).Run();
}

// The sweep of one colour of a row: every second cell from first.
template <bool Adaptive> void RelaxCells(SweepRow& w)
{
    if (w.alpha == 1.0)
        RelaxCellsOf<Adaptive, true>(w);
    else
        RelaxCellsOf<Adaptive, false>(w);
}
} // namespace

// The blocks of the two plans, the rows that wait for the halo exchange, and what the black
// cells of each row wait for.
void gwflowclass::PlanSweepBlocks()
{
    const int first = domain_.firstRow, last = domain_.lastRow;
    // Rows holding cells of another process.
    std::vector<char> foreign(static_cast<std::size_t>(domain_.nrows) + 2, 0);
    for (int r = first; r <= last; ++r)
        for (int c = 1; c <= domain_.ncols; ++c)
            if (InDomain(r, c) && !IsOwn(r, c))
                foreign[static_cast<std::size_t>(r)] = 1;
    // The rows next to the band belong to other processes.
    foreign[static_cast<std::size_t>(first - 1)] = first > 1;
    foreign[static_cast<std::size_t>(last + 1)] = last < domain_.nrows;
    deferredRows_.clear();
    for (int r = first; r <= last; ++r)
    {
        const auto i = static_cast<std::size_t>(r);
        if (foreign[i - 1] || foreign[i] || foreign[i + 1])
            deferredRows_.push_back(r);
    }
    oddRowSums_.assign(3 * (static_cast<std::size_t>(domain_.nrows) + 1), 0.0);
    // The loop's plan: blocks of kBlockRows rows.
    std::vector<int> ends;
    for (int r = first + kBlockRows - 1; r < last; r += kBlockRows)
        ends.push_back(r);
    // A block of one row would meet blocks on both sides with the same black cells.
    if (!ends.empty() && ends.back() == last - 1)
        ends.pop_back();
    ends.push_back(last);
    PlanBlocks(loopPlan_, ends);
    // The team's plan: one block per thread (of at least two rows), cut where the cells of the
    // rows before reach the thread's share.
    teamThreads_ = TeamThreads();
    const int blocks = std::max(1, std::min(teamThreads_, (last - first + 1) / 2));
    std::vector<double> before(static_cast<std::size_t>(domain_.nrows) + 2, 0.0);
    for (int r = first; r <= last; ++r)
    {
        const RowExtent e = rowExtents_[r];
        before[static_cast<std::size_t>(r) + 1] =
            before[static_cast<std::size_t>(r)] + std::max(0, e.last - std::max(1, e.first) + 1);
    }
    const double cells = before[static_cast<std::size_t>(last) + 1];
    ends.clear();
    for (int k = 0, r = first; k + 1 < blocks; ++k)
    {
        const double share = cells * (k + 1) / blocks;
        const int latest = last - 2 * (blocks - 1 - k);
        int e = r + 1;
        while (e < latest && before[static_cast<std::size_t>(e) + 1] < share)
            ++e;
        ends.push_back(e);
        r = e + 1;
    }
    ends.push_back(last);
    PlanBlocks(teamPlan_, ends);
}

// Blocks ending at the rows ends (the last ends at the band's last row); the rows where two
// blocks meet wait for the second of them, unless they wait for the halo exchange.
void gwflowclass::PlanBlocks(SweepPlan& plan, const std::vector<int>& ends) const
{
    plan.blocks.clear();
    for (std::size_t k = 0; k < ends.size(); ++k)
        plan.blocks.push_back(RowExtent{k == 0 ? domain_.firstRow : ends[k - 1] + 1, ends[k]});
    plan.meetings = std::make_unique<std::atomic<int>[]>(plan.blocks.size());
    plan.rowRole.assign(static_cast<std::size_t>(domain_.nrows) + 1, kWavefront);
    for (std::size_t k = 1; k < plan.blocks.size(); ++k)
        plan.rowRole[static_cast<std::size_t>(plan.blocks[k - 1].last)] =
            plan.rowRole[static_cast<std::size_t>(plan.blocks[k].first)] = kMeeting;
    for (int r : deferredRows_)
        plan.rowRole[static_cast<std::size_t>(r)] = kSecondPass;
}

// The kind and the fixed terms of every cell of layer l for this sub-step.
void gwflowclass::PrepareSweep(int l)
{
    StartSweepTerms();
    ForEachRow(domain_.firstRow, domain_.lastRow, [&](int r) { PrepareSweepRow(l, r); });
    sweepLayer_ = l;
}

// The plans and the terms' arrays, every cell skipped, before the rows are prepared.
void gwflowclass::StartSweepTerms()
{
    if (loopPlan_.blocks.empty() || teamThreads_ != TeamThreads())
        PlanSweepBlocks();
    const auto stride = static_cast<std::size_t>(domain_.ncols) + 2;
    const auto cells = stride * static_cast<std::size_t>(domain_.lastRow - domain_.firstRow + 1);
    sweepKind_.assign(cells, kSkipped);
    sweepTerms_.resize(cells);
}

// The kind and the fixed terms of the cells of row r of layer l.
void gwflowclass::PrepareSweepRow(int l, int r)
{
    const AquiferLayer& a = Layer(l);
    const double nodata = domain_.nodata;
    const double dt = SubStepSeconds();
    const Grid s1 = Layer(1).storage;
    const Grid above = l > 1 ? Layer(l - 1).leakage : nullptr;
    const auto stride = static_cast<std::size_t>(domain_.ncols) + 2;
    const std::size_t base = stride * static_cast<std::size_t>(r - domain_.firstRow);
    // The conductances to the neighbours: (dx/dy) Ty or (dy/dx) Tx, with the nominal cell size
    // where no cell sizes are given; none across the grid's top and left edges.
    const bool up = r > 1;
    const double* tx = a.tx[r];
    const double* ty = a.ty[r];
    const double* tyUp = up ? a.ty[r - 1] : ty;
    const double* dxRow = cellX_ && cellX_[r] ? cellX_[r] : nullptr;
    const double* dyRow = cellY_ && cellY_[r] ? cellY_[r] : nullptr;
    const auto terms = [&](int c, double storageTerm, double areaSource, double hOld)
    {
        double dxdy = nominalDx_ / nominalDy_, dydx = nominalDy_ / nominalDx_;
        if (dxRow || dyRow)
        {
            const double dx = dxRow ? dxRow[c] : nominalDx_, dy = dyRow ? dyRow[c] : nominalDy_;
            dxdy = dx / dy;
            dydx = dy / dx;
        }
        const double cN = up ? dxdy * tyUp[c] : 0.0;
        const double cS = dxdy * ty[c];
        const double cE = dydx * tx[c];
        const double cW = c > 1 ? dydx * tx[c - 1] : 0.0;
        return gwflow::PrepareRelaxationTerms(cN, cE, cS, cW, hOld, storageTerm, areaSource,
                                              alpha_);
    };
    for (int c = 1; c <= domain_.ncols; ++c)
    {
        const std::size_t k = base + static_cast<std::size_t>(c);
        if (!IsActiveCell(r, c))
            continue;
        if (a.fixedHead[r][c] != nodata)
        {
            sweepKind_[k] = kFixedHead;
            continue;
        }
        const double hOld = a.headOld[r][c];
        const bool confined = hOld >= a.top[r][c];
        sweepKind_[k] = confined ? kFreeConfined : kFree;
        const double storage = confined ? a.storage[r][c] : s1[r][c];
        const double area = CellDx(r, c) * CellDy(r, c);
        const double q = a.fixedInflow[r][c] > nodata ? a.fixedInflow[r][c] : 0.0;
        if (l == 1 && Capped(r, c))
        {
            // The store gives the column's drainable water D over the sub-step, whatever the
            // head: a fixed source D / dt in place of the storage.
            sweepTerms_[k] =
                terms(c, 0, area * (q + drainable_[r][c] / dt + a.leakage[r][c]), hOld);
            continue;
        }
        const double leakage = l == 1 ? TopLayerLeakage(r, c) : a.leakage[r][c];
        const double source = q + storage * hOld / dt + leakage - (above ? above[r][c] : 0.0);
        sweepTerms_[k] = terms(c, storage * area / dt, area * source, hOld);
    }
}

double gwflowclass::SorSweep(int l)
{
    if (sweepLayer_ != l)
        PrepareSweep(l);
    const int blocks = static_cast<int>(loopPlan_.blocks.size());
    for (int k = 0; k < blocks; ++k)
        loopPlan_.meetings[static_cast<std::size_t>(k)].store(0, std::memory_order_relaxed);
    ForEachRow(0, blocks - 1, [&](int k) { RelaxBlock(l, loopPlan_, k, 0); });
    return FinishSweep(l);
}

// The end of a sweep once every block is done: the rows that wait for the halo exchange, and
// the largest change and the factor sums of the sweep in row order.
double gwflowclass::FinishSweep(int l)
{
    // The waiting black cells read these red cells' new heads (and old heads, which fixed heads
    // set).
    MPIExchangeGrid(*this, Layer(l).eHead);
    MPIExchangeGrid(*this, Layer(l).eHeadOld);
    ForEachRow(0, static_cast<int>(deferredRows_.size()) - 1,
               [&](int k) { RelaxRow(l, deferredRows_[static_cast<std::size_t>(k)], 1, 0); });
    return SweepChange(0, factorSum_, factorCount_);
}

// The largest change of the rows' sums of one parity, and their factor sums, in row order.
double gwflowclass::SweepChange(int parity, double& factorSum, double& factorCount)
{
    const RowSums sums = SumsOf(parity);
    double change = kMinusInfinity;
    factorSum = 0;
    factorCount = 0;
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
    {
        const auto i = static_cast<std::size_t>(r);
        change = std::max(change, sums.change[i]);
        factorSum += sums.factorSum[i];
        factorCount += sums.factorCount[i];
    }
    return change;
}

// The largest change of a team's sweep of the given parity from its threads' own figures.
double gwflowclass::ThreadsChange(int parity, int threads) const
{
    double change = kMinusInfinity;
    for (int t = 0; t < threads; ++t)
        change =
            std::max(change, threadChanges_[static_cast<std::size_t>(parity * threads + t)].value);
    return change;
}

gwflowclass::RowSums gwflowclass::SumsOf(int parity)
{
    if (parity == 0)
        return RowSums{rowChange_.data(), rowFactorSum_.data(), rowFactorCount_.data()};
    return RowSums{oddRowSums_.data(), oddRowSums_.data() + oddRowSums_.size() / 3,
                   oddRowSums_.data() + 2 * (oddRowSums_.size() / 3)};
}

// Method 1's sweeps of one pass, until the largest change of all processes is at most
// maxerror_allowed or maxIter_ sweeps ran. The first sweep runs as a loop of its own; the sweeps
// after it run on one team when the last team passes took less per sweep than a first sweep
// alone (both smoothed over passes), or, before a team ran and when a slower one tries again,
// when the first one's time and the last pass's number of sweeps promise enough work for a team
// (a team that lost tries again after kTeamProbe passes, twice as many after each further loss:
// on a busy machine a thread waiting for the others can cost more than a sweep). A pass after
// one whose team was the faster runs whole on the team, the preparation of the layer's terms and
// the first sweep too (WholePassOnTeam): that saves a loop of its own for each and the first
// sweep on one thread, about an eighth of a pass of the example basin at six threads.
void gwflowclass::RelaxToConvergence(int l)
{
    if (WholePassOnTeam())
    {
        StartSweepTerms();
        const double teamStart = parallel_detail::Seconds();
        lastPassSweeps_ = RelaxOnTeam(l, 0, true);
        sweepLayer_ = l;
        teamSweepSeconds_ = gwflow::SmoothedSweepSeconds(
            teamSweepSeconds_, (parallel_detail::Seconds() - teamStart) / lastPassSweeps_);
        ++passesSinceAlone_;
        return;
    }
    if (sweepLayer_ != l)
        PrepareSweep(l); // apart from the first sweep's time
    int sweeps = 0;
    const bool teamBefore = lastPassOnTeam_;
    lastPassOnTeam_ = false;
    passesSinceAlone_ = 0;
    for (;;)
    {
        const double start = sweeps == 0 ? parallel_detail::Seconds() : 0.0;
        const double cpuStart = sweeps == 0 ? parallel_detail::ThreadSeconds() : 0.0;
        ++sweeps;
        ++sweepCount_;
        ExchangeHeads(l);
        double change = SorSweep(l);
        transport::AllReduceMax(&change, 1);
        lastChange_ = change;
        if (sweeps >= maxIter_ || change <= maxError_)
            break;
        if (sweeps == 1 && teamPlan_.blocks.size() > 1)
        {
            // A sweep alone, smoothed over the passes (one sweep's time is noisy).
            const double alone = parallel_detail::Seconds() - start;
            aloneSweepSeconds_ = gwflow::SmoothedSweepSeconds(aloneSweepSeconds_, alone);
            const double work = (parallel_detail::ThreadSeconds() - cpuStart) *
                                std::min(maxIter_ - 1, std::max(1, lastPassSweeps_ - 1));
            const bool probe = ++passesSinceProbe_ >= probeInterval_;
            if (teamForEveryPass_ ||
                gwflow::LaterSweepsOnTeam(work, parallel_detail::TeamWorkSeconds(), probe,
                                          teamSweepSeconds_, aloneSweepSeconds_))
            {
                const double teamStart = parallel_detail::Seconds();
                sweeps = RelaxOnTeam(l, sweeps);
                // Smoothed over a run of passes on the team; the first after passes alone (a
                // try of a team that was the slower) counts on its own.
                const double team = (parallel_detail::Seconds() - teamStart) / (sweeps - 1);
                teamSweepSeconds_ =
                    teamBefore ? gwflow::SmoothedSweepSeconds(teamSweepSeconds_, team) : team;
                passesSinceProbe_ = 0;
                lastPassOnTeam_ = true;
                // A team that lost again waits twice as long for its next try.
                probeInterval_ = teamSweepSeconds_ < aloneSweepSeconds_
                                     ? kTeamProbe
                                     : std::min(2 * probeInterval_, kTeamProbeLongest);
                break;
            }
        }
    }
    lastPassSweeps_ = sweeps;
}

// True when this pass runs whole on the team: the last pass's later sweeps ran there, faster per
// sweep than a first sweep alone (whole passes since count their team's time per sweep, with
// the start and the preparation), and fewer than kTeamProbe passes ran whole since a first sweep
// was last timed alone, which keeps the comparison up to date as the load of the machine changes.
bool gwflowclass::WholePassOnTeam() const
{
    return lastPassOnTeam_ && teamPlan_.blocks.size() > 1 && passesSinceAlone_ + 1 < kTeamProbe &&
           teamThreads_ == TeamThreads() &&
           (teamForEveryPass_ || teamSweepSeconds_ < aloneSweepSeconds_);
}

// The sweeps after the first `done` ones on a team, each thread on its blocks of the team's plan;
// returns the number of sweeps of the pass. With `prepare` each thread first prepares the terms
// of its blocks' rows (StartSweepTerms has laid the arrays): a row's cells read only their own
// terms, and the black cells where two blocks meet are relaxed only after both blocks reported
// (acquire-release), so no thread reads a term before it is prepared. A process that shares no
// cells with others ends a sweep on every thread alike: each one takes the largest change (from
// the threads' figures, or the rows' sums) and sees whether another sweep follows, so the threads
// meet once per sweep; the sweeps alternate between two sets of figures, row sums and meeting
// counts, so a thread that starts the next sweep does not overwrite what another still reads.
// With other processes the calling thread ends each sweep alone (halo exchange, the rows that
// wait for it, the change over all processes) and starts the next one (the heads' exchange) while
// the others wait.
int gwflowclass::RelaxOnTeam(int l, int done, bool prepare)
{
    ++teamPasses_;
    const int blocks = static_cast<int>(teamPlan_.blocks.size());
    for (int k = 0; k < blocks; ++k)
        teamPlan_.meetings[static_cast<std::size_t>(k)].store(0, std::memory_order_relaxed);
    ++sweepCount_;
    ExchangeHeads(l);
    if (transport::Size() == 1)
        return TeamSweepsOneProcess(l, done + 1, prepare);
    gwflow::SpinBarrier barrier;
    bool last = false; // the sweep now running is the pass's last
    std::exception_ptr failure;
    gwflow::OnTeam(blocks,
                   [&](int thread, int threads)
                   {
                       if (prepare)
                           PrepareTeamBlocks(l, thread, threads);
                       for (;;)
                       {
                           for (int k = thread; k < blocks; k += threads)
                               RelaxBlock(l, teamPlan_, k, 0);
                           barrier.Wait(threads);
                           if (thread == 0)
                           {
                               try
                               {
                                   ++done;
                                   double change = FinishSweep(l);
                                   transport::AllReduceMax(&change, 1);
                                   lastChange_ = change;
                                   last = done >= maxIter_ || change <= maxError_;
                                   if (!last)
                                   {
                                       ++sweepCount_;
                                       ExchangeHeads(l);
                                   }
                               }
                               catch (...)
                               {
                                   failure = std::current_exception();
                                   last = true;
                               }
                           }
                           barrier.Wait(threads);
                           if (last)
                               break;
                       }
                   });
    if (failure)
        std::rethrow_exception(failure);
    return done;
}

// RelaxOnTeam's sweeps from sweep `first` on in a process that shares no cells with others;
// returns the number of sweeps of the pass.
int gwflowclass::TeamSweepsOneProcess(int l, int first, bool prepare)
{
    // Without adaptive factors a sweep's only figure is its largest change, the same in any
    // order: each thread keeps its rows' own, and the sweep's is the largest of the threads'.
    // A thread then writes no cache line that another reads in the same sweep but its own
    // figure's (the rows' sums, eight rows to a line, went back and forth between the threads at
    // every row: a team's sweep of the example basin took 2.5 times the processor time of a
    // sweep alone).
    const bool own = !adaptive_;
    const int blocks = static_cast<int>(teamPlan_.blocks.size());
    threadChanges_.resize(2 * static_cast<std::size_t>(blocks));
    gwflow::SpinBarrier barrier;
    int sweeps = 0;
    gwflow::OnTeam(
        blocks,
        [&](int thread, int threads)
        {
            if (prepare)
                PrepareTeamBlocks(l, thread, threads);
            double factorSum = 0, factorCount = 0;
            for (int sweep = first;; ++sweep)
            {
                const int parity = (sweep - first) & 1;
                double* mine =
                    own ? &threadChanges_[static_cast<std::size_t>(parity * threads + thread)].value
                        : nullptr;
                if (mine)
                    *mine = kMinusInfinity;
                for (int k = thread; k < blocks; k += threads)
                    RelaxBlock(l, teamPlan_, k, parity, mine);
                barrier.Wait(threads);
                const double change = own ? ThreadsChange(parity, threads)
                                          : SweepChange(parity, factorSum, factorCount);
                const bool last = sweep >= maxIter_ || change <= maxError_;
                if (thread == 0)
                {
                    lastChange_ = change;
                    factorSum_ = factorSum;
                    factorCount_ = factorCount;
                    sweeps = sweep;
                    if (!last)
                        ++sweepCount_;
                }
                if (last)
                    break;
            }
        });
    return sweeps;
}

// The terms of the rows of the team's blocks that thread `thread` of `threads` relaxes.
void gwflowclass::PrepareTeamBlocks(int l, int thread, int threads)
{
    const int blocks = static_cast<int>(teamPlan_.blocks.size());
    for (int k = thread; k < blocks; k += threads)
        for (int r = teamPlan_.blocks[static_cast<std::size_t>(k)].first;
             r <= teamPlan_.blocks[static_cast<std::size_t>(k)].last; ++r)
            PrepareSweepRow(l, r);
}

// The wavefront through block k of a plan: red cells of row r, then black cells of row r - 1.
void gwflowclass::RelaxBlock(int l, SweepPlan& plan, int k, int parity, double* change)
{
    const RowExtent b = plan.blocks[static_cast<std::size_t>(k)];
    auto ownWave = [&](int r) { return plan.rowRole[static_cast<std::size_t>(r)] == kWavefront; };
    for (int r = b.first; r <= b.last; ++r)
    {
        RelaxRow(l, r, 0, parity, change);
        if (r == b.first + 1 && k > 0)
            MeetBlock(l, plan, k - 1, parity, change);
        if (r > b.first && ownWave(r - 1))
            RelaxRow(l, r - 1, 1, parity, change);
    }
    if (ownWave(b.last)) // the last row of the grid
        RelaxRow(l, b.last, 1, parity, change);
    if (k + 1 < static_cast<int>(plan.blocks.size()))
        MeetBlock(l, plan, k, parity, change);
}

// Blocks k and k + 1 have done their red cells next to where they meet; the second to say so
// relaxes the black cells of the two rows there. The counter's acquire-release order makes the
// other block's heads visible to it. The counter goes on over the sweeps of a team: two blocks
// report per sweep, so the second is the one that finds it odd.
void gwflowclass::MeetBlock(int l, SweepPlan& plan, int k, int parity, double* change)
{
    if ((plan.meetings[static_cast<std::size_t>(k)].fetch_add(1, std::memory_order_acq_rel) & 1) ==
        0)
        return;
    for (int r : {plan.blocks[static_cast<std::size_t>(k)].last,
                  plan.blocks[static_cast<std::size_t>(k) + 1].first})
        if (plan.rowRole[static_cast<std::size_t>(r)] == kMeeting)
            RelaxRow(l, r, 1, parity, change);
}

// Relaxes the cells of one colour ((row + column) mod 2) of row r of layer l. The red cells
// start the row's change and factor sums (of the given parity), the black cells add to them;
// with `change` (no adaptive factors) the cells' largest change goes to that figure instead.
void gwflowclass::RelaxRow(int l, int r, int colour, int parity, double* change)
{
    AquiferLayer& a = Layer(l);
    const auto i = static_cast<std::size_t>(r);
    const std::size_t base = (static_cast<std::size_t>(domain_.ncols) + 2) *
                             static_cast<std::size_t>(r - domain_.firstRow);
    SweepRow w{};
    w.up = r > 1;
    w.down = r < domain_.nrows;
    w.h = a.head[r];
    w.ho = a.headOld[r];
    w.hoo = a.headOldOld[r];
    w.iter = a.headIter[r];
    // Rows beyond the grid edge are never read.
    w.hUp = w.up ? a.head[r - 1] : w.h;
    w.hoUp = w.up ? a.headOld[r - 1] : w.ho;
    w.hDown = w.down ? a.head[r + 1] : w.h;
    w.hoDown = w.down ? a.headOld[r + 1] : w.ho;
    w.fixedHead = a.fixedHead[r];
    w.kind = sweepKind_.data() + base;
    w.terms = sweepTerms_.data() + base;
    const int lo = std::max(1, rowExtents_[r].first);
    w.first = lo + ((r + lo + colour) & 1);
    w.last = rowExtents_[r].last;
    w.ncols = domain_.ncols;
    w.alpha = alpha_;
    w.sor = sor_;
    const RowSums sums = SumsOf(parity);
    w.change = colour == 0 || change ? kMinusInfinity : sums.change[i];
    w.factorSum = colour == 0 ? 0.0 : sums.factorSum[i];
    w.factorCount = colour == 0 ? 0.0 : sums.factorCount[i];
    if (adaptive_)
        RelaxCells<true>(w);
    else
        RelaxCells<false>(w);
    if (change)
    {
        *change = std::max(*change, w.change);
        return;
    }
    sums.change[i] = w.change;
    sums.factorSum[i] = w.factorSum;
    sums.factorCount[i] = w.factorCount;
}
