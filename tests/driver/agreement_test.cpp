// The control-state agreement among the processes: a Ctrl-C on any process reaches all of them,
// only the first process reads the console, and its answer becomes everyone's state.

#include "app/modapuzr.h"
#include "core/process/transport.h"
#include "tests/support/test_support.h"

#include <sstream>

TEST(Agreement, CtrlCOnAnyProcessAndTheFirstProcessAnswers)
{
    const int rank = transport::Rank();
    const int last = transport::Size() - 1;
    struct Case
    {
        const char* name;
        int stateOnLast; // the state of the last process; the others hold 0
        const char* answer;
        int agreed;
    };
    const Case cases[] = {
        {"Ctrl-C, finish", 1, "1", 1},   {"Ctrl-C, flush", 1, "3", 3},
        {"Ctrl-C, a letter", 1, "q", 0}, {"no Ctrl-C", 0, "1", 0},
        {"finishing state", 99, "1", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        // Only process 0 may read: the others get a console that would give another answer.
        std::istringstream console(rank == 0 ? c.answer : "2");
        const int state = rank == last ? c.stateOnLast : 0;
        EXPECT_EQ(AgreeControlState(state, log.Log(), console), c.agreed);
        if (rank != 0)
        {
            EXPECT_EQ(console.tellg(), 0) << "process " << rank << " read the console";
        }
    }
}
