#include "core/process/parallel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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
