#include "core/process/transport.h"
#include "core/process/transport_inflight.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
// Every call whose answer or effect depends on the number of processes is counted: the unit
// tests' main runs at several processes only the tests that make such calls, so a call left
// uncounted would drop its tests from the distributed runs.
TEST(TransportCounts, EveryQueryAndExchangeCounted)
{
    double values[2] = {1, 2};
    const int root = 0;
    struct Case
    {
        const char* what;
        std::function<void()> call;
        std::uint64_t queries;
    };
    const std::vector<Case> exchanges = {
        {"Barrier", [] { transport::Barrier(); }, 0},
        {"MaxReduceBroadcast", [] { transport::MaxReduceBroadcast(3); }, 0},
        {"Broadcast", [&] { transport::Broadcast(values, sizeof values, root); }, 0},
        {"ReduceSum", [&] { transport::ReduceSum(values, 2, root); }, 1},
        {"AllReduceSum", [&] { transport::AllReduceSum(values, 2); }, 0},
        {"AllReduceMin", [&] { transport::AllReduceMin(values, 2); }, 0},
        {"AllReduceMax", [&] { transport::AllReduceMax(values, 2); }, 0},
        {"ReduceRecordsWith",
         [&]
         {
             transport::ReduceRecordsWith(
                 values, 1, 2, [](const double*, double*, std::size_t) {}, root);
         },
         1},
    };
    const bool counted = transport::IsDistributed();
    for (const Case& c : exchanges)
    {
        const transport::CallCounts before = transport::CountedCalls();
        c.call();
        const transport::CallCounts after = transport::CountedCalls();
        EXPECT_EQ(after.exchanges - before.exchanges, counted ? 1u : 0u) << c.what;
        EXPECT_EQ(after.queries - before.queries, counted ? c.queries : 0u) << c.what;
    }
    const transport::CallCounts before = transport::CountedCalls();
    (void)transport::Rank();
    (void)transport::Size();
    (void)transport::IsDistributed();
    (void)transport::MaxTag();
    (void)transport::WallTime();
    const transport::CallCounts after = transport::CountedCalls();
    EXPECT_EQ(after.queries - before.queries, counted ? 2u : 0u);
    EXPECT_EQ(after.exchanges, before.exchanges);
}

// Messages around a ring of the processes (to itself at one process; distributed builds), a blocking pair between
// the first two, and the shared file's collective calls.
TEST(TransportCounts, MessagesAndSharedFileCounted)
{
    const int me = transport::Rank();
    const int n = transport::Size();
    const std::uint64_t one = transport::IsDistributed() ? 1 : 0;
    const int next = (me + 1) % n;
    const int previous = (me + n - 1) % n;
    int sent = me;
    int got = -1;
    transport::CallCounts before = transport::CountedCalls();
    if (transport::IsDistributed()) // the serial build has no messages, not even to itself
    {
        transport::RequestList requests;
        transport::Irecv(&got, sizeof got, previous, 7, requests);
        transport::Isend(&sent, sizeof sent, next, 7, requests);
        transport::WaitAll(requests);
        EXPECT_EQ(got, previous);
        EXPECT_TRUE(transport::TestAll(requests)); // nothing left: complete
        EXPECT_EQ(transport::CountedCalls().exchanges - before.exchanges, 4u);
    }

    if (n > 1 && me < 2)
    {
        before = transport::CountedCalls();
        if (me == 0)
        {
            transport::Send(&sent, sizeof sent, 1, 8);
            transport::Recv(&got, sizeof got, 1, 8);
        }
        else
        {
            transport::Recv(&got, sizeof got, 0, 8);
            transport::Send(&sent, sizeof sent, 0, 8);
        }
        EXPECT_EQ(got, 1 - me);
        EXPECT_EQ(transport::CountedCalls().exchanges - before.exchanges, 2 * one);
    }

    TempDir dir(true);
    before = transport::CountedCalls();
    transport::ParallelFile file;
    ASSERT_TRUE(file.OpenWrite(dir.File("counts.bin")));
    ASSERT_TRUE(file.SetSize(8));
    ASSERT_TRUE(file.Close());
    ASSERT_TRUE(file.OpenRead(dir.File("counts.bin")));
    ASSERT_TRUE(file.Close());
    // Each opening closes what the object held first: two counted calls.
    EXPECT_EQ(transport::CountedCalls().exchanges - before.exchanges, 7 * one);
    // The first process removes the folder: the others are done with it first.
    transport::Barrier();
}

// Several small messages to each neighbour in one list, waited for as a whole or polled until
// complete, again and again: every message arrives, and every send's copy and every receive
// comes back (a library may hand sends that complete at once the same request value, which
// once left all but one copy of such a list in flight for the rest of the run).
TEST(TransportMessages, ExchangesGiveTheirMessagesBack)
{
    if (!transport::IsDistributed())
    {
        transport::Barrier(); // counted: the test runs at several processes
        EXPECT_EQ(transport::MessagesInFlight(), 0u);
        return;
    }
    const int me = transport::Rank();
    const int n = transport::Size();
    const int next = (me + 1) % n;
    const int previous = (me + n - 1) % n;
    constexpr int kMessages = 3;
    const std::size_t before = transport::MessagesInFlight();
    for (const bool poll : {false, true})
        for (int round = 0; round < 20; ++round)
        {
            SCOPED_TRACE(std::string(poll ? "polled" : "waited") + ", round " +
                         std::to_string(round));
            int sent[kMessages], got[kMessages];
            transport::RequestList requests;
            for (int k = 0; k < kMessages; ++k)
            {
                sent[k] = 1000 * me + 10 * round + k;
                got[k] = -1;
                transport::Irecv(&got[k], sizeof got[k], previous, k, requests);
            }
            for (int k = 0; k < kMessages; ++k)
                transport::Isend(&sent[k], sizeof sent[k], next, k, requests);
            if (poll)
                while (!transport::TestAll(requests))
                {
                }
            else
                transport::WaitAll(requests);
            for (int k = 0; k < kMessages; ++k)
                EXPECT_EQ(got[k], 1000 * previous + 10 * round + k);
            EXPECT_EQ(transport::MessagesInFlight(), before);
        }
}
} // namespace
