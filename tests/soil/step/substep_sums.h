// The soil model's step sums as bytes, for tests that compare two ways of taking them bit for bit.
#pragma once

#include "soil/frame/unsatzon.h"

#include <cstddef>
#include <vector>

// Every zone record of every statistic and of both runoffs' flow-travel-time zones, as bytes.
inline std::vector<unsigned char> SubStepSumBytes(unsatzonmodellklasse& m)
{
    std::vector<unsigned char> bytes;
    const auto add = [&](const void* p, std::size_t n)
    {
        const auto* b = static_cast<const unsigned char*>(p);
        bytes.insert(bytes.end(), b, b + n);
    };
    for (int s = 0; s < static_cast<int>(SoilStat::Count); ++s)
    {
        const std::vector<ZoneRecord>& z = m.StatisticZones(static_cast<SoilStat>(s));
        add(z.data(), z.size() * sizeof(ZoneRecord));
    }
    const std::size_t basins = m.StatisticZones(SoilStat::QD).size();
    for (bool interflow : {false, true})
        for (std::size_t i = 1; i < basins; ++i)
        {
            const auto& z = m.FlowTimeZones(interflow, 0, static_cast<int>(i));
            add(z.data(), z.size() * sizeof(FlowTimeZoneRecord));
        }
    return bytes;
}
