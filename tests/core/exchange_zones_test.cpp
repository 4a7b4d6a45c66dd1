#include "core/process/exchange_zones.h"
#include "core/process/transport.h"
#include "tests/support/test_support.h"

#include <vector>

namespace
{
// Records 0..2 of process p: fields 0, 1, 4 = (p + 1) x (1, 10, 100) x (j + 1); code and area
// share differ per process, so that keeping the first process's ones is visible.
std::vector<ZoneRecord> Records(int p)
{
    std::vector<ZoneRecord> r(3);
    for (int j = 0; j < 3; ++j)
    {
        const double f = (p + 1) * (j + 1);
        r[j] = {f, 10 * f, 1000.0 * p + j, 0.5 * p + 0.1 * j, 100 * f};
    }
    return r;
}

// Sum of p + 1 over all processes.
double ProcessSum()
{
    const int n = transport::Size();
    return n * (n + 1) / 2.0;
}
} // namespace

TEST(ZoneExchange, SumZoneRecordFieldsAddsTheSums)
{
    const std::vector<ZoneRecord> in = {{1, 2, 3, 4, 5}, {10, 20, 30, 40, 50}};
    std::vector<ZoneRecord> inout = {{100, 200, 300, 400, 500}, {0, 0, 7, 0.25, 0}};
    SumZoneRecordFields(in.data(), inout.data(), in.size());
    EXPECT_EQ(inout[0].weightSum, 101);
    EXPECT_EQ(inout[0].valueSum, 202);
    EXPECT_EQ(inout[0].code, 300);
    EXPECT_EQ(inout[0].areaShare, 400);
    EXPECT_EQ(inout[0].secondWeightSum, 505);
    EXPECT_EQ(inout[1].weightSum, 10);
    EXPECT_EQ(inout[1].valueSum, 20);
    EXPECT_EQ(inout[1].code, 7);
    EXPECT_EQ(inout[1].areaShare, 0.25);
    EXPECT_EQ(inout[1].secondWeightSum, 50);
}

// On the first process fields 0 and 1 end summed, field 4 only when asked, code and share stay;
// the other processes keep their records. With one process nothing changes.
TEST(ZoneExchange, ReduceToFirstProcess)
{
    const int p = transport::Rank();
    for (bool sumField4 : {false, true})
    {
        SCOPED_TRACE(sumField4);
        std::vector<ZoneRecord> r = Records(p);
        MPIReduceZoneRecords(r.data(), 2, sumField4);
        const std::vector<ZoneRecord> own = Records(p);
        for (int j = 0; j < 3; ++j)
        {
            SCOPED_TRACE(j);
            if (p != 0)
            {
                EXPECT_EQ(r[j].weightSum, own[j].weightSum);
                EXPECT_EQ(r[j].valueSum, own[j].valueSum);
                EXPECT_EQ(r[j].secondWeightSum, own[j].secondWeightSum);
                continue;
            }
            const double s = ProcessSum() * (j + 1);
            EXPECT_EQ(r[j].weightSum, s);
            EXPECT_EQ(r[j].valueSum, 10 * s);
            EXPECT_EQ(r[j].secondWeightSum, sumField4 ? 100 * s : 100.0 * (j + 1));
            EXPECT_EQ(r[j].code, j);
            EXPECT_EQ(r[j].areaShare, 0.1 * j);
        }
    }
}

// Fields 0, 1 and 4 come from the first process; code and share stay each process's own.
TEST(ZoneExchange, BroadcastFromFirstProcess)
{
    const int p = transport::Rank();
    std::vector<ZoneRecord> r = Records(p);
    MPIBroadcastZoneRecords(r.data(), 2);
    for (int j = 0; j < 3; ++j)
    {
        SCOPED_TRACE(j);
        EXPECT_EQ(r[j].weightSum, j + 1.0);
        EXPECT_EQ(r[j].valueSum, 10.0 * (j + 1));
        EXPECT_EQ(r[j].secondWeightSum, 100.0 * (j + 1));
        EXPECT_EQ(r[j].code, 1000.0 * p + j);
        EXPECT_EQ(r[j].areaShare, 0.5 * p + 0.1 * j);
    }
}
