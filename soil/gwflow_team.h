#pragma once
// A team of threads that stays together over many short phases: the relaxation sweeps of one
// pass of the groundwater solver. A sweep of the example basin (2042 cells) takes some 30 us,
// too little for a team of its own (ForEachRow hands a loop to the team from 250 us of work,
// since starting a team costs tens of microseconds with sleeping threads), while the 10 to 20
// sweeps of a pass together are worth one. Between the sweeps the threads meet at a barrier
// that spins for a few microseconds, about a sweep's part per thread, and then sleeps until the
// last thread arrives: on a busy machine a thread that spins longer takes the processor from the
// threads it waits for (measured on the 8-core development machine at a load of 20: six threads
// met in 0.5 to 5 ms when they spun and yielded, in 60 to 180 us when they slept).

#include <atomic>

#ifdef _OPENMP
#include <omp.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace gwflow
{
// Threads a team started here would have (1: none would be started).
inline int TeamThreads()
{
#ifdef _OPENMP
    return omp_in_parallel() ? 1 : omp_get_max_threads();
#else
    return 1;
#endif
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
        for (int spins = 0; spins < kSpins; ++spins)
        {
            if (generation_.load(std::memory_order_acquire) != generation)
                return;
            Pause();
        }
        while (generation_.load(std::memory_order_acquire) == generation)
            generation_.wait(generation, std::memory_order_acquire);
    }

  private:
    // Tells the processor that this is a wait loop (a hyper-thread's sibling gets its share).
    static void Pause()
    {
#if defined(__x86_64__) || defined(__i386__)
        _mm_pause();
#endif
    }
    // Readings of the generation before sleeping: some microseconds.
    static constexpr int kSpins = 1000;
    std::atomic<int> arrived_{0};
    std::atomic<unsigned> generation_{0};
};
} // namespace gwflow
