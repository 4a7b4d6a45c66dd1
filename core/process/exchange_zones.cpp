#include "core/process/exchange_zones.h"

#include "core/process/transport.h"

#include <vector>

namespace
{
constexpr std::size_t kRecordLength = 5;

// The transport hands the records over as doubles.
void CombineZoneRecords(const double* in, double* inout, std::size_t count)
{
    SumZoneRecordFields(reinterpret_cast<const ZoneRecord*>(in),
                        reinterpret_cast<ZoneRecord*>(inout), count);
}
} // namespace

void SumZoneRecordFields(const ZoneRecord* in, ZoneRecord* inout, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
    {
        inout[i].weightSum += in[i].weightSum;
        inout[i].valueSum += in[i].valueSum;
        inout[i].secondWeightSum += in[i].secondWeightSum;
    }
}

void MPIReduceZoneRecords(ZoneRecord* records, int lastIndex, bool sumField4)
{
    if (transport::Size() == 1 || lastIndex < 0)
        return;
    const std::size_t count = static_cast<std::size_t>(lastIndex) + 1;
    const bool first = transport::Rank() == 0;
    // The reduction may combine the first process's records into another buffer, so the fields
    // that must stay as they were on the first process are kept aside and put back.
    std::vector<ZoneRecord> own;
    if (first)
        own.assign(records, records + count);
    transport::ReduceRecordsWith(reinterpret_cast<double*>(records), count, kRecordLength,
                                 &CombineZoneRecords, 0);
    if (first)
        for (std::size_t i = 0; i < count; ++i)
        {
            records[i].code = own[i].code;
            records[i].areaShare = own[i].areaShare;
            if (!sumField4)
                records[i].secondWeightSum = own[i].secondWeightSum;
        }
}

void MPIBroadcastZoneRecords(ZoneRecord* records, int lastIndex)
{
    if (transport::Size() == 1 || lastIndex < 0)
        return;
    const std::size_t count = static_cast<std::size_t>(lastIndex) + 1;
    // Only the three summed fields travel.
    std::vector<double> sums(3 * count);
    for (std::size_t i = 0; i < count; ++i)
    {
        sums[3 * i] = records[i].weightSum;
        sums[3 * i + 1] = records[i].valueSum;
        sums[3 * i + 2] = records[i].secondWeightSum;
    }
    transport::Broadcast(sums.data(), sums.size() * sizeof(double), 0);
    for (std::size_t i = 0; i < count; ++i)
    {
        records[i].weightSum = sums[3 * i];
        records[i].valueSum = sums[3 * i + 1];
        records[i].secondWeightSum = sums[3 * i + 2];
    }
}
