#pragma once
// Work a process does while it would otherwise wait for other processes. A sub-model whose work
// for a later step depends only on data that stay unchanged until then (the terrain shading of
// the next step: the date and the elevation model) offers it in parts; a wait that is worth it
// tests whether its messages have all arrived and, while they have not, runs parts before it
// waits. The result is the same whether a part runs early or the owner does it itself
// when its step comes: the work only ever moves in time.
//
// One offer at a time per process (a new offer replaces the old one). A part must not exchange
// messages, must not touch what the messages of the wait fill, and is run outside any parallel
// region (it may use ForEachRow). Nothing here is collective: each process has its own offer.

#include "core/process/transport.h"

#include <functional>

namespace idlework
{

// One part of the offered work per call; returns true while parts remain.
using Parts = std::function<bool()>;

// Offers work (replaces an earlier offer). The owner must withdraw it before the data the parts
// use go away.
void Offer(Parts parts);
// Forgets the offer (harmless without one).
void Withdraw();
// True while an offer has parts left.
bool Offered();
// Runs one part of the offer now, if there is one; returns whether a part ran.
bool RunPart();

// transport::WaitAll, after parts of the offered work for as long as the messages of requests
// have not all arrived (tested between parts).
void WaitAllOrWork(transport::RequestList& requests);

} // namespace idlework
