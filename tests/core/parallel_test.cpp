#include "core/process/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

// The wait policy decides how much work a loop must hold before its rows go to the team; a
// policy read wrongly sends light loops to spinning threads (the slow case) or keeps sleeping
// threads idle.
TEST(Parallel, PassiveWaitReadsThePolicy)
{
    const char* saved = std::getenv("OMP_WAIT_POLICY");
    const std::string keep = saved ? saved : "";
    struct Case
    {
        const char* value; // nullptr: unset
        bool passive;
    };
    const Case cases[] = {{nullptr, false},  {"passive", true},   {"PASSIVE", true},
                          {"Passive", true}, {"active", false},   {"", false},
                          {"pass", false},   {"passive ", false}, {"passives", false}};
    for (const Case& k : cases)
    {
        if (k.value)
            setenv("OMP_WAIT_POLICY", k.value, 1);
        else
            unsetenv("OMP_WAIT_POLICY");
        EXPECT_EQ(parallel_detail::PassiveWait(), k.passive) << (k.value ? k.value : "(unset)");
    }
    if (saved)
        setenv("OMP_WAIT_POLICY", keep.c_str(), 1);
    else
        unsetenv("OMP_WAIT_POLICY");
}

// The hand-over work follows the team's measured start latency: a few times it, never below the
// floor where the measuring clocks weigh, never above the wait policy's fixed figure (which is
// also the figure before any team loop has run).
TEST(Parallel, HandOverWorkFollowsTheTeamsStartLatency)
{
    using namespace parallel_detail;
    struct Case
    {
        double latency, policy, work;
    };
    const Case cases[] = {
        {-1.0, 1e-3, 1e-3},     // none measured yet: the policy's figure
        {-1.0, 2.5e-4, 2.5e-4}, //
        {0.0, 1e-3, 5e-5},      // the floor
        {5e-6, 1e-3, 5e-5},     // spinning threads: 15 us of work would be under the floor
        {4e-5, 1e-3, 1.2e-4},   // three times the latency
        {2e-4, 1e-3, 6e-4},     //
        {2e-4, 2.5e-4, 2.5e-4}, // capped by the policy
        {5e-3, 1e-3, 1e-3},     // a loaded machine: the policy's figure
    };
    for (const Case& k : cases)
        EXPECT_DOUBLE_EQ(TeamWorkForLatency(k.latency, k.policy), k.work)
            << "latency " << k.latency << " policy " << k.policy;

    // The smoothed latency starts at its first sample and then moves by an eighth.
    const double saved = TeamLatency().load();
    TeamLatency().store(-1.0);
    AddTeamLatency(8e-5);
    EXPECT_DOUBLE_EQ(TeamLatency().load(), 8e-5);
    AddTeamLatency(1.6e-4);
    EXPECT_DOUBLE_EQ(TeamLatency().load(), 9e-5);
    TeamLatency().store(saved);
}

// Every row runs once whether the rows stay on the calling thread or go to the team (rows of
// about 100 us, 40 of them, go to the team at more than one thread); a failure on one row
// comes back after the loop, and the other rows still ran. A team loop leaves its start
// latency in the smoothed one.
TEST(Parallel, EveryRowRunsOnceAndAFailureComesBack)
{
    const int threadCounts[] = {1, 8};
    for (int threads : threadCounts)
    {
#ifdef _OPENMP
        const int keep = omp_get_max_threads();
        omp_set_num_threads(threads);
#endif
        parallel_detail::TeamLatency().store(-1.0);
        std::vector<std::atomic<int>> runs(41);
        auto spin = []
        {
            const double until = parallel_detail::Seconds() + 1e-4;
            while (parallel_detail::Seconds() < until)
            {
            }
        };
        ForEachRow(1, 40,
                   [&](int r)
                   {
                       spin();
                       runs[static_cast<std::size_t>(r)].fetch_add(1);
                   });
        for (int r = 1; r <= 40; ++r)
            EXPECT_EQ(runs[static_cast<std::size_t>(r)].load(), 1) << "row " << r;
        if (threads > 1)
        {
            EXPECT_GE(parallel_detail::TeamLatency().load(), 0.0) << "no team loop ran";
        }

        std::vector<std::atomic<int>> again(41);
        bool caught = false;
        try
        {
            ForEachRow(1, 40,
                       [&](int r)
                       {
                           spin();
                           again[static_cast<std::size_t>(r)].fetch_add(1);
                           if (r == 17)
                               throw std::runtime_error("row 17");
                       });
        }
        catch (const std::runtime_error& e)
        {
            caught = std::string(e.what()) == "row 17";
        }
        EXPECT_TRUE(caught) << threads << " threads";
        for (int r = 1; r <= 40; ++r)
            EXPECT_EQ(again[static_cast<std::size_t>(r)].load(), 1) << "row " << r;
#ifdef _OPENMP
        omp_set_num_threads(keep);
#endif
    }
    parallel_detail::TeamLatency().store(-1.0);
}

// The team's handout: thread k owns the k-th equal run of the rows (the same rows at every call,
// so its cells stay in its cache from loop to loop) and takes them from the front; a thread
// done with its own takes rows from the back of the longest run left. Every row from `next`
// on is taken exactly once, whatever the runs' count against the rows, and rows run alone
// before the team started are not taken again.
TEST(Parallel, RowSharesHandEveryRowOnceAndKeepEachThreadsRows)
{
    struct Case
    {
        int first, last, next, shares;
    };
    const Case cases[] = {
        {1, 40, 1, 6},   // the example basin's rows on six threads
        {1, 40, 8, 6},   // seven rows ran alone while the loop measured its work
        {1, 40, 40, 6},  // only the last row left
        {0, 2, 0, 8},    // fewer rows than threads: some runs are empty
        {-3, 10, -3, 4}, // rows need not start at 1
        {1, 200, 1, 64}, // the most runs
        {1, 200, 1, 99}, // more threads than runs: the others only take from the backs
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE("rows " + std::to_string(k.first) + ".." + std::to_string(k.last) + " from " +
                     std::to_string(k.next) + ", " + std::to_string(k.shares) + " threads");
        const int count = std::min(k.shares, parallel_detail::kMaxShares);
        const long rows = long(k.last) - k.first + 1;

        // Each owner's front takes give its own run, in order.
        parallel_detail::RowShares own(k.first, k.last, k.next, k.shares);
        ASSERT_EQ(own.Count(), count);
        for (int t = 0; t < count; ++t)
        {
            std::vector<int> taken;
            int row = 0;
            while (own.Take(t, true, row))
                taken.push_back(row);
            std::vector<int> expected;
            for (long r = k.first + rows * t / count; r < k.first + rows * (t + 1) / count; ++r)
                if (r >= k.next)
                    expected.push_back(int(r));
            EXPECT_EQ(taken, expected) << "run " << t;
        }

        // Threads taking in turns (owners from the front, others from the back) take every row
        // once between them.
        parallel_detail::RowShares mixed(k.first, k.last, k.next, k.shares);
        std::vector<int> times(static_cast<std::size_t>(rows), 0);
        for (bool any = true; any;)
        {
            any = false;
            for (int t = 0; t < count; ++t)
            {
                int row = 0;
                if (mixed.Take(t, t % 2 == 0, row) || mixed.Take((t + 1) % count, false, row))
                {
                    ++times[static_cast<std::size_t>(row - k.first)];
                    any = true;
                }
            }
        }
        for (long r = 0; r < rows; ++r)
            EXPECT_EQ(times[static_cast<std::size_t>(r)], k.first + r >= k.next ? 1 : 0)
                << "row " << k.first + r;

        // One thread of a larger team runs every row left, its own run first.
        parallel_detail::RowShares alone(k.first, k.last, k.next, k.shares);
        std::vector<int> order;
        alone.RunRows(count - 1, [&](int r) { order.push_back(r); });
        std::vector<int> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        std::vector<int> all;
        for (int r = std::max(k.first, k.next); r <= k.last; ++r)
            all.push_back(r);
        EXPECT_EQ(sorted, all);
        const long ownFirst = std::max<long>(k.first + rows * (count - 1) / count, k.next);
        if (!order.empty() && ownFirst <= k.last)
        {
            EXPECT_EQ(order.front(), ownFirst);
        }
    }
}

// The interval after a measured one: twice as long when it predicted too little work; when it
// predicted enough, just the rows that last twice the shortest measurable time at its rate.
TEST(Parallel, ConfirmingIntervalLastsTwiceTheShortestTime)
{
    struct Case
    {
        long rows;
        double seconds;
        bool predicted;
        double shortest;
        long next;
    };
    const Case cases[] = {
        {4, 1e-6, false, 2e-5, 8},  // too little work: doubled
        {64, 3e-4, true, 2e-5, 9},  // 4.7 us a row: 40 us in 9 rows
        {1, 1e-3, true, 2e-5, 1},   // one heavy row: at least one
        {10, 2e-5, true, 2e-5, 20}, // just the shortest time: twice the rows, no more
        {10, 0.0, true, 2e-5, 20},  // no time measured: doubled
        {512, 1e-2, true, 1e-6, 1}, // a long interval of heavy rows
    };
    for (const Case& k : cases)
        EXPECT_EQ(parallel_detail::NextInterval(k.rows, k.seconds, k.predicted, k.shortest), k.next)
            << k.rows << " rows in " << k.seconds << " s";
}

// Heavy rows after a long run of empty ones (the rows above a round basin) go to the team a few
// rows after the first heavy one: the interval that reaches them is read at checkpoints inside
// it and the confirming interval is short. Whole doubling intervals ran 255 of these 400 rows
// on the calling thread (rows 1..127 to predict, 128 more to confirm). (Repeated in one
// process, the place keeps the team from its first call on and runs no row alone.)
TEST(Parallel, HeavyRowsAfterEmptyOnesHandOverSoon)
{
#ifdef _OPENMP
    const int keep = omp_get_max_threads();
    omp_set_num_threads(8);
    parallel_detail::TeamLatency().store(-1.0);
    // A start after a pause: the hand-over work before any latency was measured.
    const double savedEnd = parallel_detail::LastTeamEnd().load();
    parallel_detail::LastTeamEnd().store(-1e300);
    std::vector<std::atomic<int>> runs(401);
    std::atomic<int> alone{0};
    ForEachRow(1, 400,
               [&](int r)
               {
                   if (r > 100)
                   {
                       const double until = parallel_detail::Seconds() + 1e-4;
                       while (parallel_detail::Seconds() < until)
                       {
                       }
                   }
                   if (!omp_in_parallel())
                       alone.fetch_add(1);
                   runs[static_cast<std::size_t>(r)].fetch_add(1);
               });
    for (int r = 1; r <= 400; ++r)
        EXPECT_EQ(runs[static_cast<std::size_t>(r)].load(), 1) << "row " << r;
    EXPECT_LE(alone.load(), 120);
    omp_set_num_threads(keep);
    parallel_detail::TeamLatency().store(-1.0);
    parallel_detail::LastTeamEnd().store(savedEnd);
#endif
}

// A loop that starts right after a team loop's end finds the threads still spinning: its
// hand-over work comes from the start latencies of such loops alone, with a lower floor, and
// never exceeds the work of a start after a pause.
TEST(Parallel, WarmHandOverWorkFollowsTheWarmStartsLatency)
{
    using namespace parallel_detail;
    const double savedCold = TeamLatency().load(), savedWarm = WarmTeamLatency().load();
    struct Case
    {
        double cold, warm, work;
    };
    const Case cases[] = {
        {5e-5, -1.0, 1.5e-4}, // no warm start measured yet: the work after a pause
        {1e-4, 1e-6, 2e-5},   // the warm floor
        {1e-4, 1e-5, 3e-5},   // three times the warm latency
        {1e-5, 4e-5, 5e-5},   // never more than after a pause
        {-1.0, 2e-6, 2e-5},   // nothing measured after a pause: the policy's figure above it
    };
    for (const Case& k : cases)
    {
        TeamLatency().store(k.cold);
        WarmTeamLatency().store(k.warm);
        EXPECT_DOUBLE_EQ(WarmTeamWorkSeconds(), k.work) << "cold " << k.cold << " warm " << k.warm;
    }
    // Each kind of start feeds its own smoothed latency.
    TeamLatency().store(-1.0);
    WarmTeamLatency().store(-1.0);
    AddTeamLatency(4e-6, true);
    AddTeamLatency(3e-4, false);
    EXPECT_DOUBLE_EQ(WarmTeamLatency().load(), 4e-6);
    EXPECT_DOUBLE_EQ(TeamLatency().load(), 3e-4);

    const double saved = LastTeamEnd().load(), now = Seconds();
    LastTeamEnd().store(now - 0.5 * kWarmGapSeconds);
    EXPECT_TRUE(WarmStart(now));
    LastTeamEnd().store(now - 2 * kWarmGapSeconds);
    EXPECT_FALSE(WarmStart(now));
    LastTeamEnd().store(saved);
    TeamLatency().store(savedCold);
    WarmTeamLatency().store(savedWarm);
}

// A light loop goes to a team that still spins (40 rows of 5 us), stays on the calling thread
// after a pause (40 rows of 2 us, when starts after a pause cost hundreds of microseconds), and
// after a warm hand-over the place goes to the team at once only while warm. Every row runs once
// each time. The rows after a pause hold 80 us, well below the least hand-over work after a
// pause (250 us with sleeping threads, as the sanitized runs have them): at 5 us they held 200 us,
// so close that a sanitized run once sent them to the team after 9 rows.
TEST(Parallel, LightLoopGoesToTheTeamOnlyWhileItSpins)
{
#ifdef _OPENMP
    using namespace parallel_detail;
    const int keep = omp_get_max_threads();
    omp_set_num_threads(8);
    const double savedCold = TeamLatency().load(), savedWarm = WarmTeamLatency().load(),
                 savedEnd = LastTeamEnd().load();
    std::vector<std::atomic<int>> runs(41);
    std::atomic<int> alone{0};
    double rowSeconds = 5e-6;
    auto body = [&](int r)
    {
        const double until = Seconds() + rowSeconds;
        while (Seconds() < until)
        {
        }
        if (!omp_in_parallel())
            alone.fetch_add(1);
        runs[static_cast<std::size_t>(r)].fetch_add(1);
    };
    struct Call
    {
        bool warm;
        bool allAlone; // all 40 rows on the calling thread, or only the measuring ones at most
        double row;    // seconds of work per row
    };
    const Call calls[] = {{true, false, 5e-6}, {false, true, 2e-6}, {true, false, 5e-6}};
    for (const Call& k : calls)
    {
        rowSeconds = k.row;
        TeamLatency().store(4e-4); // 0.25 ms or more of work after a pause, above its 0.08 ms
        WarmTeamLatency().store(3e-6);
        // A warm start's team loop ended "now" for the next second, so that a loaded machine
        // taking the processor away before the loop starts does not make it a start after a pause.
        LastTeamEnd().store(k.warm ? Seconds() + 1.0 : -1e300);
        alone.store(0);
        for (auto& n : runs)
            n.store(0);
        ForEachRow(1, 40, body);
        for (int r = 1; r <= 40; ++r)
            EXPECT_EQ(runs[static_cast<std::size_t>(r)].load(), 1) << "row " << r;
        if (k.allAlone)
        {
            EXPECT_EQ(alone.load(), 40) << "after a pause";
        }
        else
        {
            EXPECT_LT(alone.load(), 40) << "warm";
        }
    }
    TeamLatency().store(savedCold);
    WarmTeamLatency().store(savedWarm);
    LastTeamEnd().store(savedEnd);
    omp_set_num_threads(keep);
#endif
}
