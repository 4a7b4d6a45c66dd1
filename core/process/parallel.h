#pragma once
// The one shape of every cell loop: rows first..last on the OpenMP threads. Nothing may leave a
// parallel region, so a failure on any row is caught there, the
// other rows still run, and the first failure caught is rethrown after the loop.
//
// A loop pays for its team only when it holds enough work: waking the threads of a team costs
// microseconds when they spin and tens of microseconds when they sleep (OMP_WAIT_POLICY=passive,
// or a busy machine), while a light loop over a small grid (the 2042 cells of the example basin)
// takes a few microseconds. The work is rows x columns x the work per cell, and only the
// loop's own rows can tell it: so the loop starts on the calling thread and times its rows in
// intervals of 1, 2, 4, 8, ... rows. As soon as two intervals in a row find that the rows left,
// at the interval's rate, hold the hand-over work (TeamWorkSeconds: a few times the start
// latency the team loops so far have shown, at most a fixed figure per wait policy; the second
// interval also on the thread's own processor time), the team takes them over; a loop that
// never gets there ends on the calling thread. A long interval is read at a few checkpoints
// inside it, and the interval that confirms a prediction holds only the rows that last about
// twice the shortest measurable time at the predicting rate: heavy rows that follow a long run
// of light ones (the rows above a round basin lie outside it) thus hand over a few rows after
// the first heavy one, where whole intervals ran another twice as many rows alone (half of a
// 1000 x 1000 basin's loop, at its first call). A small loop costs a few clock readings.
//
// Threads that left a team loop a moment ago still spin in the runtime's wait and start the next
// team in a few microseconds, a fraction of what a team of threads gone to sleep takes: a loop
// that starts within kWarmGapSeconds of the last team loop's end compares its work with a
// hand-over work of its own, from the start latencies of such loops alone (WarmTeamWorkSeconds).
// The light loops of the example basin's step (10 to 60 us, between the heavy ones) thus go to
// the team when it still spins.
//
// A loop that went to the team keeps the team for its next kTeamRepeats calls from the same
// place (the same body type) and skips the rows alone: the heavy loop of a model step (the soil
// column, 40 rows of the example basin at hundreds of microseconds each) would otherwise run its
// first three or more rows on one thread at every call, at six threads up to a third more than
// the loop's own share of time. After kTeamRepeats calls the place measures again, so one whose
// loops became light returns to the calling thread.
//
// The team's rows are handed out by RowShares: each thread owns an equal run of the rows, the
// same rows at every call over the same rows (so the cells a thread wrote in one loop are in its
// own cache when the next loop reads them: the light loops of a step, potential
// evapotranspiration, snow, meteorological inputs, took twice the processor time of one thread
// when their rows changed threads at every loop), and a thread done with its own takes rows
// from the end of the longest run left (so a heavy loop of uneven rows, the soil column, stays
// balanced as under a dynamic schedule).
//
// Which thread runs a row never changes what the row computes, and sums over rows are merged in
// row order by their callers, so the results are the same at any thread count and for either
// choice.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <mutex>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace parallel_detail
{
// Work (seconds on one thread) from which the rows left of a loop go to the team. Measured with
// bench/loop_bench (an empty and a light cell loop, 2 to 8 threads, grids of 45 x 45 to
// 2000 x 2000 cells) on the 8-core development machine under a load average of 25 to 70: a
// team of sleeping threads (OMP_WAIT_POLICY=passive) costs about 8 us per loop at 2 threads,
// 20 to 35 us at 4 and 50 us at 8; spinning threads from 3 us (when they found free cores) to
// tens of milliseconds (when they did not). Spinning threads, left by the few loops worth a team,
// take the processor from the calling thread while it runs the small loops alone: the example
// year (2042 cells) on 8 spinning threads took 56 to 84 s with 200 us here, 12 to 13 s with 1 ms
// (one thread: 11.5 to 15 s). So threads that may spin hand over from 1 ms; a light loop over
// some 10^6 cells still holds 1 ms.
inline constexpr double kTeamWorkSeconds = 1e-3;
// Sleeping threads take nothing from the calling thread between loops, so with
// OMP_WAIT_POLICY=passive the team pays from a fraction of that (200 us already paid on 8
// threads in the measurements above): on 6 threads a loop of this much work ends in some 40 us
// of rows plus the 20 to 35 us of the team's start instead of 250 us on the calling thread. The
// example basin's light loops of 250 to 500 us (potential evapotranspiration, the snow cells,
// the soil's sub-step sums) thereby go to the team.
inline constexpr double kTeamWorkSecondsPassive = 2.5e-4;

// True when the environment asks the threads to sleep while they wait (OMP_WAIT_POLICY=passive,
// in any case of letters).
inline bool PassiveWait()
{
    const char* policy = std::getenv("OMP_WAIT_POLICY");
    if (policy == nullptr)
        return false;
    const char* word = "passive";
    for (; *word != 0; ++policy, ++word)
        if (std::tolower(static_cast<unsigned char>(*policy)) != *word)
            return false;
    return *policy == 0;
}

// The hand-over work for this run's wait policy, read once: the most a loop must hold.
inline double PolicyTeamWorkSeconds()
{
    static const double seconds = PassiveWait() ? kTeamWorkSecondsPassive : kTeamWorkSeconds;
    return seconds;
}

// What a team costs is measured on every team loop: the time from the calling thread's start of
// the region until the last thread of the team has entered it (its start latency; the end's
// wait for the last row is of the same order). On the 8-core development machine (a virtual
// machine, bench/loop_bench, 6 threads) this is 3 to 11 us when the threads spin between loops
// and 80 to 460 us when they sleep; on a machine loaded beyond its cores spinning threads too
// take milliseconds. A loop of work W ends on n threads after about L + W / n + the end's wait,
// so the team gains from some 2 L n / (n - 1) on: the hand-over work is kLatencyShare times the
// smoothed latency, never more than the policy's figure above (which held under every load
// measured) and never less than kLeastTeamWorkSeconds (below it the clock readings of the
// measuring intervals weigh). Which loops go to the team never changes what a row computes.
inline constexpr double kLatencyShare = 3.0;
inline constexpr double kLeastTeamWorkSeconds = 5e-5;
// Weight of a new latency in the smoothed one: a single late wake-up moves it by an eighth.
inline constexpr double kLatencyWeight = 1.0 / 8;

// The hand-over work for a smoothed start latency (negative: none measured yet), at least `least`.
inline double TeamWorkForLatency(double latency, double policyWork,
                                 double least = kLeastTeamWorkSeconds)
{
    if (latency < 0)
        return policyWork;
    const double work = kLatencyShare * latency;
    return work < least ? least : (work > policyWork ? policyWork : work);
}

// A team started within this time of the last team loop's end finds its threads still spinning
// (the runtime spins for some milliseconds before it sleeps, unless the wait policy is passive).
inline constexpr double kWarmGapSeconds = 2e-4;
// The least hand-over work for such a start: 3 to 6 us of start latency and a few of the end's
// wait on the 8-core development machine (bench/loop_bench, 6 threads), so the team gains from
// some 15 us of work on; below 20 us the gain would be lost in the measuring intervals' clock
// readings (the processor-time clock is a system call of 1.5 us on that machine, more under load).
inline constexpr double kLeastWarmTeamWorkSeconds = 2e-5;

// The smoothed start latency of this program's team loops, -1 before the first. Only a thread
// outside any parallel region starts a team, so one thread at a time updates it; the atomic
// keeps a reader on another thread well defined.
inline std::atomic<double>& TeamLatency()
{
    static std::atomic<double> latency{-1.0};
    return latency;
}

// The smoothed start latency of the team loops that started within kWarmGapSeconds of the last
// one's end, -1 before the first.
inline std::atomic<double>& WarmTeamLatency()
{
    static std::atomic<double> latency{-1.0};
    return latency;
}

// When the last team loop ended (Seconds()), -infinity before the first.
inline std::atomic<double>& LastTeamEnd()
{
    static std::atomic<double> end{-1e300};
    return end;
}

// Takes one team loop's start latency into the smoothed one of its kind (warm: started within
// kWarmGapSeconds of the last team loop's end).
inline void AddTeamLatency(double sample, bool warm = false)
{
    std::atomic<double>& smoothed = warm ? WarmTeamLatency() : TeamLatency();
    const double old = smoothed.load(std::memory_order_relaxed);
    smoothed.store(old < 0 ? sample : old + kLatencyWeight * (sample - old),
                   std::memory_order_relaxed);
}

// The hand-over work now: from the latencies measured so far.
inline double TeamWorkSeconds()
{
    return TeamWorkForLatency(TeamLatency().load(std::memory_order_relaxed),
                              PolicyTeamWorkSeconds());
}

// The hand-over work of a loop that starts within kWarmGapSeconds of the last team loop's end:
// from the latencies of such starts, never more than TeamWorkSeconds(); TeamWorkSeconds() until
// one was measured.
inline double WarmTeamWorkSeconds()
{
    const double cold = TeamWorkSeconds();
    const double latency = WarmTeamLatency().load(std::memory_order_relaxed);
    return latency < 0 ? cold : TeamWorkForLatency(latency, cold, kLeastWarmTeamWorkSeconds);
}

// True when a loop starting at `now` follows the last team loop's end within kWarmGapSeconds.
inline bool WarmStart(double now)
{
    return now - LastTeamEnd().load(std::memory_order_relaxed) < kWarmGapSeconds;
}

// An interval shorter than this part of the hand-over work predicts nothing: reading the clocks
// (the processor-time clock is a system call: 1.5 us on the development machine, 4 to 8 us
// under load) would weigh more than its rows.
inline constexpr double kShortestIntervalShare = 1.0 / 50;
// Calls from one place that go to the team without measuring after one that measured enough
// work: a light loop mistaken for a heavy one costs at most this many team starts (tens of
// microseconds each), a heavy one pays its measurement once in this many calls.
inline constexpr int kTeamRepeats = 32;
// An interval of at least kProbedInterval rows is read every 1/kProbes of its rows too, and ends
// there when the rows so far predict the hand-over work.
inline constexpr long kProbedInterval = 32;
inline constexpr long kProbes = 8;

// The rows of the interval after one of `rows` rows that took `seconds`: twice as many when it did
// not predict the hand-over work; when it did, as many as last twice `shortest` at its rate
// (at least one, and never more than twice as many, since a predicting interval lasts at least
// `shortest`).
inline long NextInterval(long rows, double seconds, bool predicted, double shortest)
{
    if (!predicted || !(seconds > 0))
        return 2 * rows;
    const double wanted = std::ceil(2 * shortest / seconds * double(rows));
    return wanted >= double(2 * rows) ? 2 * rows : std::max(1L, long(wanted));
}

inline double Seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Processor time of the calling thread, in seconds.
inline double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// The team's rows: run k of kMaxShares holds rows [front, back) (offsets from the loop's first
// row, packed in one word so that a take is one compare-and-swap). The owner takes from the
// front, the others from the back; a row is taken by exactly one thread.
inline constexpr int kMaxShares = 64;
class RowShares
{
  public:
    // The rows first..last split into `shares` equal runs (at most kMaxShares); rows before
    // `next` have already run.
    RowShares(int first, int last, int next, int shares)
        : first_(first), count_(std::clamp(shares, 1, kMaxShares))
    {
        const std::int64_t rows = std::int64_t(last) - first + 1;
        const std::int64_t done = std::int64_t(next) - first;
        for (int k = 0; k < count_; ++k)
        {
            const std::int64_t front = std::max(rows * k / count_, done);
            const std::int64_t back = std::max(rows * (k + 1) / count_, front);
            run_[k].ends.store(Pack(front, back), std::memory_order_relaxed);
        }
    }
    int Count() const { return count_; }
    // The next row of run k from its front (owner) or back (others); false when it is empty.
    bool Take(int k, bool fromFront, int& row)
    {
        std::atomic<std::uint64_t>& ends = run_[k].ends;
        std::uint64_t seen = ends.load(std::memory_order_relaxed);
        for (;;)
        {
            const std::uint64_t front = seen & 0xffffffffu, back = seen >> 32;
            if (front >= back)
                return false;
            const std::uint64_t taken = fromFront ? front : back - 1;
            const std::uint64_t left = fromFront ? Pack(front + 1, back) : Pack(front, back - 1);
            if (ends.compare_exchange_weak(seen, left, std::memory_order_relaxed))
            {
                row = first_ + int(taken);
                return true;
            }
        }
    }
    // Runs every row with run(row) on the calling thread of a team, thread `thread`: its own
    // run first, then one row at a time from the back of the run with the most rows left (the
    // rows of the heaviest run are then shared out as under a dynamic schedule).
    template <class Run> void RunRows(int thread, Run&& run)
    {
        int row = 0;
        if (thread < count_)
            while (Take(thread, true, row))
                run(row);
        for (;;)
        {
            int most = -1;
            std::uint64_t mostLeft = 0;
            for (int k = 0; k < count_; ++k)
            {
                const std::uint64_t ends = run_[k].ends.load(std::memory_order_relaxed);
                const std::uint64_t front = ends & 0xffffffffu, back = ends >> 32;
                if (back > front && back - front > mostLeft)
                {
                    most = k;
                    mostLeft = back - front;
                }
            }
            if (most < 0)
                return;
            if (Take(most, false, row))
                run(row);
        }
    }

  private:
    static std::uint64_t Pack(std::int64_t front, std::int64_t back)
    {
        return std::uint64_t(front) | (std::uint64_t(back) << 32);
    }
    struct alignas(64) Run
    {
        std::atomic<std::uint64_t> ends{0};
    };
    int first_;
    int count_;
    Run run_[kMaxShares];
};

// True when a team would be made of more than one thread here.
inline bool TeamAvailable()
{
#ifdef _OPENMP
    return omp_get_max_threads() > 1 && !omp_in_parallel();
#else
    return false;
#endif
}
} // namespace parallel_detail

// Threads a team started here would have (1: none would be started, inside a team or without
// OpenMP).
inline int TeamThreads()
{
#ifdef _OPENMP
    return omp_in_parallel() ? 1 : omp_get_max_threads();
#else
    return 1;
#endif
}

template <class Body> void ForEachRow(int first, int last, Body&& body)
{
    std::exception_ptr failure;
    std::mutex failureLock;
    auto run = [&](int r)
    {
        try
        {
            body(r);
        }
        catch (...)
        {
            std::lock_guard<std::mutex> hold(failureLock);
            if (!failure)
                failure = std::current_exception();
        }
    };

    // Calls left that go to the team at once; one count per body type, that is per place. A
    // place handed over only on the warm hand-over work goes to the team at once only while warm.
    static std::atomic<int> teamCallsLeft{0};
    static std::atomic<bool> warmOnly{false};
    int next = first; // the first row not yet run
    const bool team = parallel_detail::TeamAvailable() && last > first;
    const double begin = team ? parallel_detail::Seconds() : 0;
    const bool warm = team && parallel_detail::WarmStart(begin);
    if (team && teamCallsLeft.load(std::memory_order_relaxed) > 0 &&
        (warm || !warmOnly.load(std::memory_order_relaxed)))
        teamCallsLeft.fetch_sub(1, std::memory_order_relaxed);
    else if (team)
    {
        // Each interval between checkpoints predicts the work left from its own rate on the
        // wall clock. When one does and the next one does too, the next one's rate is taken
        // again on the thread's processor time, which the system's taking the processor away
        // for other programs does not stretch: a small loop on a busy machine stays here. Reading
        // that clock is a system call (1.5 us on the development machine, several under load),
        // which the confirming interval, of a few short rows, would otherwise count as their
        // work: its wall time is left out of both clocks' intervals.
        const double coldWork = parallel_detail::TeamWorkSeconds();
        const double work = warm ? parallel_detail::WarmTeamWorkSeconds() : coldWork;
        const double shortest = work * parallel_detail::kShortestIntervalShare;
        double mark = begin;
        double cpuMark = -1; // processor time at the start of the interval, -1 not read
        double cpuCost = 0;  // wall time of the reading of cpuMark
        long interval = 1;
        while (next <= last)
        {
            const long probe = interval >= parallel_detail::kProbedInterval
                                   ? interval / parallel_detail::kProbes
                                   : interval;
            long rows = 0; // rows run in this interval
            double now = mark;
            bool predicts = false;
            while (next <= last)
            {
                for (long k = 0; k < probe && rows < interval && next <= last; ++k, ++rows)
                    run(next++);
                if (next > last)
                    break;
                now = parallel_detail::Seconds();
                predicts = now - mark >= shortest &&
                           (now - mark) / double(rows) * double(last - next + 1) >= work;
                if (predicts || rows >= interval)
                    break;
            }
            if (next > last)
                break;
            if (predicts && cpuMark >= 0 &&
                (parallel_detail::ThreadSeconds() - cpuMark - cpuCost) / double(rows) *
                        double(last - next + 1) >=
                    work)
            {
                teamCallsLeft.store(parallel_detail::kTeamRepeats, std::memory_order_relaxed);
                warmOnly.store(work < coldWork, std::memory_order_relaxed);
                break;
            }
            interval = parallel_detail::NextInterval(rows, now - mark, predicts, shortest);
            mark = now;
            cpuMark = -1;
            if (predicts)
            {
                cpuMark = parallel_detail::ThreadSeconds();
                mark = parallel_detail::Seconds();
                cpuCost = mark - now;
            }
        }
    }
    else
    {
        for (; next <= last; ++next)
            run(next);
    }
    if (next <= last)
    {
        // Each thread marks its arrival; the last one's gives the team's start latency.
#ifdef _OPENMP
        parallel_detail::RowShares shares(first, last, next, omp_get_max_threads());
#endif
        const double start = parallel_detail::Seconds();
        const bool warmTeam = parallel_detail::WarmStart(start);
        std::atomic<double> lastArrival{start};
#pragma omp parallel
        {
            const double arrival = parallel_detail::Seconds();
            double seen = lastArrival.load(std::memory_order_relaxed);
            while (arrival > seen &&
                   !lastArrival.compare_exchange_weak(seen, arrival, std::memory_order_relaxed))
            {
            }
#ifdef _OPENMP
            shares.RunRows(omp_get_thread_num(), run);
#endif
        }
        parallel_detail::AddTeamLatency(lastArrival.load(std::memory_order_relaxed) - start,
                                        warmTeam);
        parallel_detail::LastTeamEnd().store(parallel_detail::Seconds(), std::memory_order_relaxed);
    }
    if (failure)
        std::rethrow_exception(failure);
}
