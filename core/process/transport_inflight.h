#pragma once
// The messages the transport holds in flight: the copies of sends and the receives posted and
// not yet completed. A completed exchange gives its messages back, so between exchanges the
// number does not grow (0 in the build without message passing).

#include <cstddef>

namespace transport
{
std::size_t MessagesInFlight();
} // namespace transport
