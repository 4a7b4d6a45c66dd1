#include "core/process/idlework.h"

#include "core/process/transport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// What a test offer did: the parts it ran, in order.
struct Counter
{
    int parts = 0;
    int limit = 0;
    idlework::Parts Offer()
    {
        return [this] { return ++parts < limit; };
    }
};

TEST(IdleWork, PartsRunOneAtATimeUntilNoneRemain)
{
    struct Case
    {
        const char* name;
        int limit;
        int calls;
        int parts;
        bool offeredAfter;
    };
    const std::vector<Case> cases = {
        {"one part", 1, 3, 1, false},
        {"three parts, all run", 3, 5, 3, false},
        {"three parts, two run", 3, 2, 2, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Counter counter{0, c.limit};
        idlework::Offer(counter.Offer());
        int ran = 0;
        for (int i = 0; i < c.calls; ++i)
            ran += idlework::RunPart() ? 1 : 0;
        EXPECT_EQ(counter.parts, c.parts);
        EXPECT_EQ(ran, c.parts);
        EXPECT_EQ(idlework::Offered(), c.offeredAfter);
        idlework::Withdraw();
        EXPECT_FALSE(idlework::Offered());
        EXPECT_FALSE(idlework::RunPart());
    }
}

// A part may hand over to a new offer (the old one then ends even if it said parts remain).
TEST(IdleWork, APartMayRenewTheOffer)
{
    Counter second{0, 2};
    int first = 0;
    idlework::Offer(
        [&]
        {
            ++first;
            idlework::Offer(second.Offer());
            return true;
        });
    EXPECT_TRUE(idlework::RunPart());
    EXPECT_TRUE(idlework::RunPart());
    EXPECT_TRUE(idlework::RunPart());
    EXPECT_FALSE(idlework::RunPart());
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second.parts, 2);
}

// A wait whose messages are all in runs no part; one whose message cannot come before a part has
// run (the second process answers only the first part's message) runs parts until it comes.
TEST(IdleWork, WaitsRunPartsOnlyWhileTheMessagesAreOut)
{
    Counter counter{0, 5};
    idlework::Offer(counter.Offer());
    transport::RequestList none;
    idlework::WaitAllOrWork(none);
    EXPECT_EQ(counter.parts, 0);
    idlework::Withdraw();

    const int me = transport::Rank();
    if (transport::Size() < 2 || me > 1)
        return;
    const int go = 17;
    int answer = 0;
    if (me == 1)
    {
        int got = 0;
        transport::Recv(&got, sizeof got, 0, 3);
        answer = got + 1;
        transport::Send(&answer, sizeof answer, 0, 4);
        return;
    }
    int parts = 0;
    idlework::Offer(
        [&]
        {
            if (parts++ == 0) // a test's part only: real parts never exchange
                transport::Send(&go, sizeof go, 1, 3);
            return true;
        });
    transport::RequestList requests;
    transport::Irecv(&answer, sizeof answer, 1, 4, requests);
    idlework::WaitAllOrWork(requests);
    idlework::Withdraw();
    EXPECT_EQ(answer, go + 1);
    EXPECT_GE(parts, 1);
    EXPECT_EQ(requests.Pending(), 0u);
}
} // namespace
