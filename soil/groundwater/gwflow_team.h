#pragma once
// A team of threads that stays together over many short phases: the relaxation sweeps of one
// pass of the groundwater solver. A sweep of the example basin (2042 cells) takes some 30 us,
// too little for a team of its own (ForEachRow hands a loop to the team from 250 us of work,
// since starting a team costs tens of microseconds with sleeping threads), while the 10 to 20
// sweeps of a pass together are worth one. Between the sweeps the threads meet at a barrier
// that spins for a while and then sleeps until the last thread arrives: a thread that spins
// longer would take the processor from the threads it waits for on a busy machine.

#include <atomic>
#include <chrono>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace gwflow
{
// A time per sweep smoothed over passes: a new pass moves it by an eighth. One pass's time is
// noisy: a thread that the system takes away for a moment makes a team's pass several times as
// long, and then, compared unsmoothed, dozens of passes ran alone on the calling thread.
inline double SmoothedSweepSeconds(double smoothed, double pass)
{
    return smoothed > 0 ? smoothed + (pass - smoothed) / 8 : pass;
}

// Whether the sweeps of a pass after its first run on a team. `teamSweep` is the time per sweep
// of the last passes on a team, their start included (0: none ran yet), `aloneSweep` that of a
// first sweep alone; `work` predicts the rest of the pass on one thread and `teamWork` is the
// work a team must be given (parallel.h). A team that was the faster per sweep keeps the passes,
// whatever the prediction: the hand-over work follows the start latencies of every team of the
// program (those of sleeping threads too, up to a millisecond), and a pass of the example basin
// (some 250 us) then ran alone in half of the passes of a year at six threads, each of its sweeps
// on the calling thread while the others waited. A team never measured, or one that was the
// slower and is due for another try (`probe`), goes by the prediction.
inline bool LaterSweepsOnTeam(double work, double teamWork, bool probe, double teamSweep,
                              double aloneSweep)
{
    if (teamSweep > 0 && teamSweep < aloneSweep)
        return true;
    return work >= teamWork && (probe || !(teamSweep > 0));
}

// Runs body(thread, threads) on each thread of a team of at most `threads` threads (thread 0 is
// the calling thread). The body must not throw: a thread that left would leave the others
// waiting at the barrier.
template <class Body> void OnTeam(int threads, Body&& body)
{
#ifdef _OPENMP
#pragma omp parallel num_threads(threads)
    body(omp_get_thread_num(), omp_get_num_threads());
#else
    (void)threads;
    body(0, 1);
#endif
}

// A barrier for the threads of one OnTeam region; every thread passes the team's size.
class SpinBarrier
{
  public:
    void Wait(int threads)
    {
        const unsigned generation = generation_.load(std::memory_order_acquire);
        if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == threads)
        {
            arrived_.store(0, std::memory_order_relaxed);
            generation_.store(generation + 1, std::memory_order_release);
            generation_.notify_all();
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + kSpin;
        for (int spins = 1;; ++spins)
        {
            if (generation_.load(std::memory_order_acquire) != generation)
                return;
            if (spins % 64 == 0 && std::chrono::steady_clock::now() >= deadline)
                break;
        }
        while (generation_.load(std::memory_order_acquire) == generation)
            generation_.wait(generation, std::memory_order_acquire);
    }

  private:
    // Spinning before sleeping. A thread that slept is woken in 50 to 150 us on the development
    // machine's virtual processors, so once one sleeps every sweep after it waits that long:
    // measured on the example's July fortnight (6 threads, passive, at real-time priority to
    // stand for a quiet machine), a team sweep took 150 us with 20 us of spinning and 25 us with
    // 200 us (a sweep alone: some 20 us). The spin reads the generation without a pause
    // instruction, which takes 140 ns there.
    static constexpr std::chrono::microseconds kSpin{200};
    std::atomic<int> arrived_{0};
    std::atomic<unsigned> generation_{0};
};
} // namespace gwflow
