#include "submodel/tracer_zonesums.h"

#include "core/process/transport.h"

#include <algorithm>

void TracerZoneSums::Publish(std::vector<ZoneRecord>& zones)
{
    // Every partial sum is a multiple of its grid within the exact range: the reduction adds
    // them exactly in whatever order the processes meet.
    transport::AllReduceSum(sums_.data(), sums_.size());
    const bool first = transport::Rank() == 0;
    const std::size_t count = std::min(zones.size(), sums_.size() / kWidth);
    for (std::size_t z = 0; z < count; ++z)
    {
        const double* s = sums_.data() + z * kWidth;
        ZoneRecord& r = zones[z];
        r.weightSum = first ? s[0] + s[1] : 0.0;
        r.valueSum = first ? s[2] + s[3] : 0.0;
        r.secondWeightSum = first ? s[4] + s[5] : 0.0;
    }
}
