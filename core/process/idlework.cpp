#include "core/process/idlework.h"

#include <utility>

namespace idlework
{

namespace
{
// MPI and the offers are used from the main thread only.
Parts g_parts;
} // namespace

void Offer(Parts parts)
{
    g_parts = std::move(parts);
}

void Withdraw()
{
    g_parts = nullptr;
}

bool Offered()
{
    return static_cast<bool>(g_parts);
}

bool RunPart()
{
    if (!g_parts)
        return false;
    // The offer is taken out while its part runs, so that a part may withdraw or renew it.
    Parts parts = std::move(g_parts);
    g_parts = nullptr;
    if (parts() && !g_parts)
        g_parts = std::move(parts);
    return true;
}

void WaitAllOrWork(transport::RequestList& requests)
{
    // Parts as long as the messages keep this process waiting: a wait overruns by one part at most.
    while (g_parts && !transport::TestAll(requests))
        RunPart();
    transport::WaitAll(requests);
}

} // namespace idlework
