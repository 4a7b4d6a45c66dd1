#include "core/process/parallel.h"

#include <gtest/gtest.h>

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
