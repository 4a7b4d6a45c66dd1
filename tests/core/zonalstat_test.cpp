#include "core/errors.h"
#include "core/model/zonalstat.h"
#include "core/process/transport.h"
#include "tests/support/test_support.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

namespace
{
bool First()
{
    return transport::Rank() == 0;
}

// A 3 x 4 basin with five zones (codes 3, 7, 9, 12, 15 at record positions 1..5). Zone 15 has no
// cell; cell (3,4) lies outside the zone grid.
//
//   zone codes         base value a        weight grid g           cell weight w
//   3   3   7   7      1   2  10  20       1    2    1  -9999      1 1 1 2
//   3   9   7  12      4   5  30 100    -9999   1    2     0       1 1 1 1
//   9   9   7   -      6   8  41   -       1    2    1     -       1 1 1 -
//
// At step t every cell has the value a + t. A cell adds w to field 0 and, where g > -9999,
// w g to field 4 and w g (a + t) to field 1, else w and w (a + t). Per zone, by hand:
//   zone  3: (0) = 3, (4) = 1 + 2 + 1 = 4,     (1) = (1+t) + 2(2+t) + (4+t)           = 9 + 4t
//   zone  7: (0) = 5, (4) = 1 + 2 + 2 + 1 = 6, (1) = (10+t) + 2(20+t) + 2(30+t) + (41+t) = 151 + 6t
//   zone  9: (0) = 3, (4) = 1 + 1 + 2 = 4,     (1) = (5+t) + (6+t) + 2(8+t)           = 27 + 4t
//   zone 12: (0) = 1, (4) = 0, (1) = 0: no weight, so its mean is written as 0 (not 0/0)
//   zone 15: no cell: 0
// Zone means 2.25 + t, 25.1666.. + t, 6.75 + t; the basin mean (187 + 14t) / 14 = 13.357142.. + t.
// Every sum is of small integers, hence exact in any order: the files do not depend on how the
// cells are split among processes.
struct ZoneFixture
{
    static constexpr int kRows = 3;
    static constexpr int kColumns = 4;
    static constexpr int kZones = 5;
    int position[kRows + 1][kColumns + 1] = {
        {0, 0, 0, 0, 0}, {0, 1, 1, 2, 2}, {0, 1, 3, 2, 4}, {0, 3, 3, 2, 0}};
    double base[kRows + 1][kColumns + 1] = {
        {0, 0, 0, 0, 0}, {0, 1, 2, 10, 20}, {0, 4, 5, 30, 100}, {0, 6, 8, 41, 0}};
    double weight[kRows + 1][kColumns + 1] = {
        {0, 0, 0, 0, 0}, {0, 1, 1, 1, 2}, {0, 1, 1, 1, 1}, {0, 1, 1, 1, 0}};
    double grid[kRows + 1][kColumns + 1] = {
        {0, 0, 0, 0, 0}, {0, 1, 2, 1, -9999}, {0, -9999, 1, 2, 0}, {0, 1, 2, 1, -9999}};
    std::vector<const double*> gridRows;
    // Area shares: the zone's cells over the 11 cells of the basin.
    std::vector<ZoneRecord> zones = {{0, 0, 0, 1.0, 0},       {9, 9, 3, 3.0 / 11, 9},
                                     {9, 9, 7, 4.0 / 11, 9},  {9, 9, 9, 3.0 / 11, 9},
                                     {9, 9, 12, 1.0 / 11, 9}, {9, 9, 15, 0.0, 9}};

    ZoneFixture()
    {
        for (const auto& row : grid)
            gridRows.push_back(row);
    }
    const double* const* WeightGrid() const { return gridRows.data(); }

    // One model step t: every process adds the cells of the rows it owns (row r belongs to
    // process (r - 1) mod size) and the step ends at hour t of March 2021, minute 5t.
    void Step(zonalstatistic& s, int t, int reduce = 1) const
    {
        s.ResetSums();
        for (int r = 1; r <= kRows; ++r)
        {
            if ((r - 1) % transport::Size() != transport::Rank())
                continue;
            for (int c = 1; c <= kColumns; ++c)
                if (position[r][c] > 0)
                    s.AddCellValue(r, c, position[r][c], base[r][c] + t, weight[r][c]);
        }
        s.StoreStep(2021, 3, 1 + t / 24, t % 24, 5 * t, reduce);
    }
};

const char* const kQuantity = "air temperature [degC]";
const char* const kModule = "fixture";
const std::string kAllZonesHeader =
    "YY\tMM\tDD\tHH\t\"3\"\t\"7\"\t\"9\"\t\"12\"\t\"15\"\ttot_average\n"
    "air temperature [degC]_submodel:fixture\n"
    "--\t--\t--\t--\t0.2727273\t0.3636364\t0.2727273\t0.0909091\t"
    "0.0000000\t1.0000\n";
const std::string kTotalHeader = "YY\tMM\tDD\tHH\ttot_average\n"
                                 "air temperature [degC]_submodel:fixture\n"
                                 "--\t--\t--\t--\t1.0000\n";

long Lines(const std::string& text)
{
    return static_cast<long>(std::count(text.begin(), text.end(), '\n'));
}

// Builds the statistic, writes its header, runs steps 1..steps, finishes it and returns the
// file's contents (on the first process; empty elsewhere).
std::string RunFixture(int code, int precision, int steps, std::vector<int> listed,
                       bool minuteColumn)
{
    ZoneFixture f;
    TempDir dir(true);
    CapturedLog log;
    StatisticRegistry registry = CreateStatisticRegistry();
    std::string name = "stat.txt";
    std::uint32_t status = 9;
    listed.insert(listed.begin(), 0); // codes from 1
    zonalstatistic s(status, log.Log(), f.WeightGrid(), f.kRows, f.kColumns, f.zones.data(),
                     f.kZones, code, precision, name, dir.Path() + "/",
                     static_cast<int>(listed.size()) - 1, listed.data(), minuteColumn);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(name, dir.Path() + "/stat.txt");
    EXPECT_EQ(s.WriteHeader(kQuantity, kModule, registry, kStatisticRegistryCapacity),
              First() ? 0 : -1);
    for (int t = 1; t <= steps; ++t)
        f.Step(s, t);
    s.Finish();
    return First() ? ReadFile(name) : "";
}
} // namespace

// The files of the fixture under every kind of statistic, worked out by hand from the zone sums
// above. They must be the same in every build and at every process count.
TEST(ZonalStatistic, FixtureFilesMatchHandComputation)
{
    struct Case
    {
        const char* name;
        int code;
        int precision;
        int steps;
        std::vector<int> listed;
        bool minuteColumn;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // One line per step: zone means 2.25 + t, 25.1666.. + t, 6.75 + t, 0, 0 and the basin
        // mean 13.357142.. + t for t = 1, 2, 3.
        {"2001 three decimals",
         2001,
         3,
         3,
         {},
         false,
         kAllZonesHeader + "2021\t 3\t 1\t 1\t3.250\t26.167\t7.750\t0.000\t0.000\t14.357\n"
                           "2021\t 3\t 1\t 2\t4.250\t27.167\t8.750\t0.000\t0.000\t15.357\n"
                           "2021\t 3\t 1\t 3\t5.250\t28.167\t9.750\t0.000\t0.000\t16.357\n"},
        // Precision 99: six significant digits.
        {"2001 %.6g",
         2001,
         99,
         3,
         {},
         false,
         kAllZonesHeader + "2021\t 3\t 1\t 1\t3.25\t26.1667\t7.75\t0\t0\t14.3571\n"
                           "2021\t 3\t 1\t 2\t4.25\t27.1667\t8.75\t0\t0\t15.3571\n"
                           "2021\t 3\t 1\t 3\t5.25\t28.1667\t9.75\t0\t0\t16.3571\n"},
        // The total averaged over 24 hourly steps: 13.357142.. + the mean of t over the day,
        // 12.5 for t = 1..24 and 36.5 for t = 25..48 (lines dated at the end of the last step).
        {"1024 daily mean",
         1024,
         3,
         48,
         {},
         false,
         kTotalHeader + "2021\t 3\t 2\t 0\t25.857\n"
                        "2021\t 3\t 3\t 0\t49.857\n"},
        // Summed over the day: the sum of the 24 hourly means, (24 * 187 + 14 * 300) / 14 =
        // 620.5714.. and (24 * 187 + 14 * 876) / 14 = 1196.5714.. (876 = 25 + .. + 48).
        {"3024 daily sum",
         3024,
         99,
         48,
         {},
         false,
         kTotalHeader + "2021\t 3\t 2\t 0\t620.571\n"
                        "2021\t 3\t 3\t 0\t1196.57\n"},
        // Zones summed over two steps: zone 3 (13 + 17) / 4 = 7.5, zone 7 (157 + 163) / 6 =
        // 53.333.., zone 9 (31 + 35) / 4 = 16.5, total (201 + 215) / 14 = 29.714..; then steps
        // 3 and 4: 11.5, 57.333.., 20.5, 33.714...
        {"4002 two-step sums",
         4002,
         3,
         4,
         {},
         false,
         kAllZonesHeader + "2021\t 3\t 1\t 2\t7.500\t53.333\t16.500\t0.000\t0.000\t29.714\n"
                           "2021\t 3\t 1\t 4\t11.500\t57.333\t20.500\t0.000\t0.000\t33.714\n"},
        // Listed zones 7 and 12, averaged over two steps, with the minute column: zone 7
        // (157 + 163) / 12 = 26.666.., zone 12 has weight but field 4 stays 0: 0; total
        // (201 + 215) / 28 = 14.857..; steps 3 and 4: 28.666.., 0, 16.857...
        {"5002 listed zones",
         5002,
         3,
         4,
         {7, 12},
         true,
         "YY\tMM\tDD\tHH\tmm\t\"7\"\t\"12\"\ttot_average\n"
         "air temperature [degC]_submodel:fixture\n"
         "--\t--\t--\t--\t--\t0.3636364\t0.0909091\t1.0000\n"
         "2021\t 3\t 1\t 2\t10\t26.667\t0.000\t14.857\n"
         "2021\t 3\t 1\t 4\t20\t28.667\t0.000\t16.857\n"},
        // Steps per line 0: no line is ever due.
        {"2000 no lines", 2000, 3, 3, {}, false, kAllZonesHeader},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        const std::string text = RunFixture(k.code, k.precision, k.steps, k.listed, k.minuteColumn);
        if (First())
        {
            EXPECT_EQ(text, k.expected);
        }
    }
}

// Lines stay in memory until the owner flushes; the flush appends them and logs its size.
TEST(ZonalStatistic, LinesReachTheFileOnFlushAndFinish)
{
    ZoneFixture f;
    TempDir dir(true);
    CapturedLog log;
    StatisticRegistry registry = CreateStatisticRegistry();
    std::string name = dir.File("flush.txt");
    std::uint32_t status = 9;
    zonalstatistic s(status, log.Log(), f.WeightGrid(), f.kRows, f.kColumns, f.zones.data(),
                     f.kZones, 2001, 3, name, "", 0, nullptr, false);
    EXPECT_EQ(status, 0u);
    s.WriteHeader(kQuantity, kModule, registry, kStatisticRegistryCapacity);
    f.Step(s, 1);
    f.Step(s, 2);
    const std::string twoLines = kAllZonesHeader +
                                 "2021\t 3\t 1\t 1\t3.250\t26.167\t7.750\t0.000\t0.000\t14.357\n"
                                 "2021\t 3\t 1\t 2\t4.250\t27.167\t8.750\t0.000\t0.000\t15.357\n";
    if (First())
    {
        EXPECT_EQ(ReadFile(name), kAllZonesHeader);
    }
    s.FlushLines();
    if (First())
    {
        EXPECT_EQ(ReadFile(name), twoLines);
        // (6 values + 4) x 2 lines x 8 bytes.
        EXPECT_NE(log.Console().find("write " + name + "(160 of 2097152 buffer-bytes)\n"),
                  std::string::npos)
            << log.Console();
    }
    f.Step(s, 3);
    if (First())
    {
        EXPECT_EQ(ReadFile(name), twoLines);
    }
    s.Finish();
    if (First())
    {
        EXPECT_EQ(ReadFile(name),
                  twoLines + "2021\t 3\t 1\t 3\t5.250\t28.167\t9.750\t0.000\t0.000\t16.357\n");
    }
    // Finished: nothing is added any more.
    f.Step(s, 4);
    s.FlushLines();
    s.Finish();
    if (First())
    {
        EXPECT_EQ(Lines(ReadFile(name)), 6);
    }
}

// A statistic of what only some cells have (the snow's temperature) writes the missing value
// for the zones without weight (12: its one cell at weight grid 0; 15: no cell) instead of 0,
// and for the basin when no cell has weight; the zones with weight keep their means.
TEST(ZonalStatistic, EmptyValueForZonesWithoutWeight)
{
    ZoneFixture f;
    TempDir dir(true);
    CapturedLog log;
    StatisticRegistry registry = CreateStatisticRegistry();
    std::string name = dir.File("empty.txt");
    std::uint32_t status = 9;
    zonalstatistic s(status, log.Log(), f.WeightGrid(), f.kRows, f.kColumns, f.zones.data(),
                     f.kZones, 2001, 3, name, "", 0, nullptr, false);
    EXPECT_EQ(status, 0u);
    s.SetEmptyValue(-9999);
    s.WriteHeader(kQuantity, kModule, registry, kStatisticRegistryCapacity);
    f.Step(s, 1);
    // A step in which no cell is added: every zone and the basin empty.
    s.ResetSums();
    s.StoreStep(2021, 3, 1, 2, 10, 1);
    s.Finish();
    if (First())
    {
        EXPECT_EQ(ReadFile(name),
                  kAllZonesHeader +
                      "2021\t 3\t 1\t 1\t3.250\t26.167\t7.750\t-9999.000\t-9999.000\t14.357\n"
                      "2021\t 3\t 1\t 2\t-9999.000\t-9999.000\t-9999.000\t-9999.000\t"
                      "-9999.000\t-9999.000\n");
    }
}

// A full buffer is written without being asked: after 43,690 lines of a statistic of totals
// (43,690 x 48 bytes fill 2 MiB), and after 16 lines of a statistic of 16,000 zones
// (2097152 div (16001 x 8 + 32) = 16). The next line starts an empty buffer.
TEST(ZonalStatistic, FullBufferIsWritten)
{
    struct Case
    {
        int code;
        int zones;
        long capacity;
        const char* logged; // (values per line + 4) x lines x 8 of the flush
    };
    const Case cases[] = {{1001, 1, 43690, "(1747600 of 2097152 buffer-bytes)"},
                          {2001, 16000, 16, "(2048640 of 2097152 buffer-bytes)"}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.code);
        TempDir dir;
        CapturedLog log;
        StatisticRegistry registry = CreateStatisticRegistry();
        std::vector<ZoneRecord> zones(static_cast<std::size_t>(k.zones) + 1);
        for (int j = 1; j <= k.zones; ++j)
            zones[j].code = j;
        std::string name = dir.File("full.txt");
        std::uint32_t status = 9;
        zonalstatistic s(status, log.Log(), nullptr, 0, 0, zones.data(), k.zones, k.code, 0, name,
                         "", 0, nullptr, false);
        EXPECT_EQ(status, 0u);
        s.WriteHeader("q", "m", registry, kStatisticRegistryCapacity);
        for (long t = 1; t <= k.capacity; ++t)
        {
            s.ResetSums();
            s.AddCellValue(1, 1, 1, 1.0, 1.0);
            s.StoreStep(2021, 1, 1, 0, 0, 0);
        }
        if (!First())
            continue;
        EXPECT_EQ(Lines(ReadFile(name)), 3 + k.capacity);
        EXPECT_NE(log.Console().find(k.logged), std::string::npos);
        s.ResetSums();
        s.StoreStep(2021, 1, 1, 1, 0, 0);
        EXPECT_EQ(Lines(ReadFile(name)), 3 + k.capacity);
        s.Finish();
        EXPECT_EQ(Lines(ReadFile(name)), 4 + k.capacity);
    }
}

// A run that fails in a step keeps the lines of its complete steps, also when a spin-up has
// repeated the period in the buffer (the dates of pass 2 are those of pass 1 again): the driver
// marks each complete step, and the lines after the last mark are dropped. Pass 1 runs steps 1
// to 4, pass 2 steps 1 and 2 completely, then fails in step 3 after its line was formed.
TEST(ZonalStatistic, FailedStepKeepsCompleteLinesOfEveryRepetition)
{
    ZoneFixture f;
    TempDir dir(true);
    CapturedLog log;
    StatisticRegistry registry = CreateStatisticRegistry();
    std::string name = dir.File("spinup.txt");
    std::uint32_t status = 9;
    zonalstatistic s(status, log.Log(), f.WeightGrid(), f.kRows, f.kColumns, f.zones.data(),
                     f.kZones, 1001, 3, name, "", 0, nullptr, false);
    EXPECT_EQ(status, 0u);
    s.WriteHeader(kQuantity, kModule, registry, kStatisticRegistryCapacity);
    for (int t : {1, 2, 3, 4, 1, 2})
    {
        f.Step(s, t);
        s.MarkStepComplete();
    }
    f.Step(s, 3); // the failed step
    s.DropIncompleteLines();
    s.FlushLines();
    if (First())
    {
        EXPECT_EQ(ReadFile(name), kTotalHeader + "2021\t 3\t 1\t 1\t14.357\n"
                                                 "2021\t 3\t 1\t 2\t15.357\n"
                                                 "2021\t 3\t 1\t 3\t16.357\n"
                                                 "2021\t 3\t 1\t 4\t17.357\n"
                                                 "2021\t 3\t 1\t 1\t14.357\n"
                                                 "2021\t 3\t 1\t 2\t15.357\n");
    }
}

// Once steps are marked, a buffer that fills in a step writes the lines of the complete steps
// only: the line of the step in progress must not reach the file before its step completes
// (16 lines fill the buffer of 16,000 zones; the 16th is that of an unfinished step).
TEST(ZonalStatistic, FullBufferKeepsTheLineOfTheStepInProgress)
{
    const int zoneCount = 16000;
    TempDir dir;
    CapturedLog log;
    StatisticRegistry registry = CreateStatisticRegistry();
    std::vector<ZoneRecord> zones(static_cast<std::size_t>(zoneCount) + 1);
    for (int j = 1; j <= zoneCount; ++j)
        zones[j].code = j;
    std::string name = dir.File("full.txt");
    std::uint32_t status = 9;
    zonalstatistic s(status, log.Log(), nullptr, 0, 0, zones.data(), zoneCount, 2001, 0, name, "",
                     0, nullptr, false);
    EXPECT_EQ(status, 0u);
    s.WriteHeader("q", "m", registry, kStatisticRegistryCapacity);
    for (int t = 1; t <= 16; ++t)
    {
        s.ResetSums();
        s.AddCellValue(1, 1, 1, 1.0, 1.0);
        s.StoreStep(2021, 1, 1, t, 0, 0);
        if (t < 16)
            s.MarkStepComplete();
    }
    if (!First())
        return;
    EXPECT_EQ(Lines(ReadFile(name)), 3 + 15);
    s.DropIncompleteLines();
    s.FlushLines();
    EXPECT_EQ(Lines(ReadFile(name)), 3 + 15);
}

// The registry record of a statistic: filled by the header, pointing at the current values of
// the last line, and cleared when the statistic is finished.
TEST(ZonalStatistic, RegistryRecords)
{
    ZoneFixture f;
    TempDir dir(true);
    CapturedLog log;
    StatisticRegistry registry = CreateStatisticRegistry();
    ASSERT_EQ(registry.size(), 201u);
    std::string zonesName = dir.File("zones.txt");
    std::string totalName = dir.File("total.txt");
    std::uint32_t status = 9;
    std::vector<ZoneRecord> totalZones = f.zones;
    zonalstatistic zones(status, log.Log(), f.WeightGrid(), f.kRows, f.kColumns, f.zones.data(),
                         f.kZones, 2001, 3, zonesName, "", 0, nullptr, false);
    zonalstatistic total(status, log.Log(), nullptr, 0, 0, totalZones.data(), f.kZones, 1001, 3,
                         totalName, "", 0, nullptr, false);
    EXPECT_EQ(zones.WriteHeader(kQuantity, kModule, registry, 200), First() ? 0 : -1);
    EXPECT_EQ(total.WriteHeader("runoff", "soil", registry, 200), First() ? 1 : -1);
    if (!First())
    {
        // Only the first process writes headers and enters statistics.
        EXPECT_EQ(registry[0].currentValues, nullptr);
    }
    else
    {
        const StatisticRecord& r = registry[0];
        EXPECT_EQ(r.year + r.month + r.day + r.hour + r.minute, 0);
        EXPECT_EQ(r.valueCount, 6);
        EXPECT_STREQ(r.name, "air temperature [degC]_submodel:fixture");
        const std::int64_t codes[] = {3, 7, 9, 12, 15, 0};
        const double shares[] = {3.0 / 11, 4.0 / 11, 3.0 / 11, 1.0 / 11, 0.0, 1.0};
        for (int k = 1; k <= 6; ++k)
        {
            SCOPED_TRACE(k);
            EXPECT_EQ(r.zoneCodes[k], codes[k - 1]);
            EXPECT_EQ(r.areaShares[k], shares[k - 1]);
            EXPECT_EQ(r.currentValues[k], 0.0);
            EXPECT_EQ(r.couplingSums[k], 0.0);
        }
        const StatisticRecord& t = registry[1];
        EXPECT_EQ(t.valueCount, 2);
        EXPECT_STREQ(t.name, "runoff_submodel:soil");
        EXPECT_EQ(t.zoneCodes[1], 0);
        EXPECT_EQ(t.areaShares[1], 1.0);
        EXPECT_EQ(registry[2].currentValues, nullptr);
    }
    f.Step(zones, 1);
    if (First())
    {
        // Zone means and the basin mean of step 1.
        const double expected[] = {3.25, 151.0 / 6 + 1, 7.75, 0.0, 0.0, 187.0 / 14 + 1};
        for (int k = 1; k <= 6; ++k)
            EXPECT_DOUBLE_EQ(registry[0].currentValues[k], expected[k - 1]) << k;
    }
    zones.Finish();
    EXPECT_EQ(registry[0].currentValues, nullptr);
    EXPECT_EQ(registry[0].name, nullptr);
    EXPECT_EQ(registry[0].valueCount, 0);
    if (First())
    {
        EXPECT_NE(registry[1].currentValues, nullptr);
    }
    total.Finish();
    EXPECT_EQ(registry[1].currentValues, nullptr);

    // A registry whose first capacity records are taken gets no record; the file is written.
    if (First())
    {
        StatisticRegistry full = CreateStatisticRegistry();
        double dummy[2] = {0, 0};
        full[0].currentValues = dummy;
        full[1].currentValues = dummy;
        std::string name = dir.File("unregistered.txt");
        zonalstatistic s(status, log.Log(), nullptr, 0, 0, totalZones.data(), f.kZones, 1001, 3,
                         name, "", 0, nullptr, false);
        EXPECT_EQ(s.WriteHeader("runoff", "soil", full, 2), -1);
        EXPECT_EQ(full[2].currentValues, nullptr);
        EXPECT_EQ(ReadFile(name), "YY\tMM\tDD\tHH\ttot_average\nrunoff_submodel:soil\n"
                                  "--\t--\t--\t--\t1.0000\n");
        s.Finish();
        EXPECT_EQ(full[0].currentValues, dummy);
    }
}

// Sums taken per row (AddCellToSums) and added to the records row by row (AddZoneSums): one row
// alone gives the records of AddCellValue to the bit; several rows give the row-ordered sums,
// worked out here with the fixture's weights; an inactive statistic's records stay as they were.
TEST(ZonalStatistic, RowSumsAddedInRowOrder)
{
    ZoneFixture f;
    TempDir dir(true);
    CapturedLog log;
    // Values of thirds and sevenths: their sums round, so the order of the additions shows.
    auto value = [&](int r, int c) { return f.base[r][c] / 3.0 + c / 7.0; };
    auto make = [&](std::vector<ZoneRecord>& zones, int code, const char* name)
    {
        std::uint32_t status = 9;
        std::string file = name;
        auto s = std::make_unique<zonalstatistic>(status, log.Log(), f.WeightGrid(), f.kRows,
                                                  f.kColumns, zones.data(), f.kZones, code, 3, file,
                                                  dir.Path() + "/", 0, nullptr, false);
        EXPECT_EQ(status, 0u);
        s->ResetSums();
        return s;
    };
    // Row r's sums per zone position (AddCellToSums), added with AddZoneSums.
    auto addRows = [&](zonalstatistic& s, int first, int last)
    {
        for (int r = first; r <= last; ++r)
        {
            double sums[ZoneFixture::kZones + 1][3] = {};
            for (int c = 1; c <= f.kColumns; ++c)
                if (f.position[r][c] > 0)
                    s.AddCellToSums(sums[f.position[r][c]], r, c, value(r, c), f.weight[r][c]);
            for (int z = 1; z <= f.kZones; ++z)
                s.AddZoneSums(z, sums[z]);
        }
    };
    for (int r = 1; r <= f.kRows; ++r)
    {
        SCOPED_TRACE(r);
        std::vector<ZoneRecord> byCell = f.zones, byRow = f.zones;
        auto cells = make(byCell, 2001, "cells.txt");
        auto rows = make(byRow, 2001, "rows.txt");
        for (int c = 1; c <= f.kColumns; ++c)
            if (f.position[r][c] > 0)
                cells->AddCellValue(r, c, f.position[r][c], value(r, c), f.weight[r][c]);
        addRows(*rows, r, r);
        for (int z = 0; z <= f.kZones; ++z)
        {
            EXPECT_EQ(byRow[z].weightSum, byCell[z].weightSum) << z;
            EXPECT_EQ(byRow[z].valueSum, byCell[z].valueSum) << z;
            EXPECT_EQ(byRow[z].secondWeightSum, byCell[z].secondWeightSum) << z;
        }
    }
    // All rows: per zone, each row's cells in column order, then the rows from the first.
    std::vector<ZoneRecord> zones = f.zones;
    auto s = make(zones, 2001, "all.txt");
    addRows(*s, 1, f.kRows);
    for (int z = 1; z <= f.kZones; ++z)
    {
        SCOPED_TRACE(z);
        double total[3] = {0, 0, 0};
        for (int r = 1; r <= f.kRows; ++r)
        {
            double row[3] = {0, 0, 0};
            for (int c = 1; c <= f.kColumns; ++c)
            {
                if (f.position[r][c] != z)
                    continue;
                const double w = f.weight[r][c];
                const double g = f.grid[r][c] > -9999 ? f.grid[r][c] : 1.0;
                row[0] += w;
                row[1] += w * value(r, c) * g;
                row[2] += w * g;
            }
            for (int k = 0; k < 3; ++k)
                total[k] += row[k];
        }
        EXPECT_EQ(zones[z].weightSum, total[0]);
        EXPECT_EQ(zones[z].valueSum, total[1]);
        EXPECT_EQ(zones[z].secondWeightSum, total[2]);
    }
    // Code 1000: no statistic, the records keep their values.
    std::vector<ZoneRecord> inactive = f.zones;
    auto off = make(inactive, 1000, "off.txt");
    addRows(*off, 1, f.kRows);
    for (int z = 0; z <= f.kZones; ++z)
    {
        EXPECT_EQ(inactive[z].weightSum, f.zones[z].weightSum);
        EXPECT_EQ(inactive[z].valueSum, f.zones[z].valueSum);
    }
}

// Code 1000 and below: no statistic. Nothing is written, the zone table stays as it is.
TEST(ZonalStatistic, InactiveCodeDoesNothing)
{
    ZoneFixture f;
    TempDir dir(true);
    CapturedLog log;
    StatisticRegistry registry = CreateStatisticRegistry();
    std::string name = "never.txt";
    std::uint32_t status = 9;
    zonalstatistic s(status, log.Log(), f.WeightGrid(), f.kRows, f.kColumns, f.zones.data(),
                     f.kZones, 1000, 3, name, dir.Path() + "/", 0, nullptr, false);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(s.WriteHeader(kQuantity, kModule, registry, 200), -1);
    EXPECT_EQ(f.zones[1].weightSum, 9.0);
    f.Step(s, 1);
    s.FlushLines();
    s.Finish();
    EXPECT_EQ(f.zones[1].weightSum, 9.0);
    EXPECT_EQ(registry[0].currentValues, nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir.File("never.txt")));
    EXPECT_FALSE(std::filesystem::exists(dir.File(name)));
}

// The codes of the output list must each name a zone, in zone order; otherwise the construction
// reports the first code it cannot place and returns status 1.
TEST(ZonalStatistic, ListedCodeWithoutZone)
{
    struct Case
    {
        std::vector<int> listed; // from index 1
        const char* missing;
    };
    const Case cases[] = {
        {{0, 7, 3}, "(3)"}, // 3 is a zone, but not after 7
        {{0, 8}, "(8)"},    // no zone 8
        {{0, 9, 7}, "(7)"}, // out of order: the lines would hold zone 9 and the total only
        {{0, 7, 7}, "(7)"}, // twice
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.missing);
        ZoneFixture f;
        CapturedLog log;
        std::string name = "x.txt";
        std::uint32_t status = 0;
        zonalstatistic s(status, log.Log(), nullptr, 0, 0, f.zones.data(), f.kZones, 5001, 3, name,
                         "", static_cast<int>(k.listed.size()) - 1, k.listed.data(), false);
        EXPECT_EQ(status, 1u);
        if (First())
        {
            EXPECT_NE(log.Console().find("\n\n ------ error ------\n\n there is a code in the "
                                         "output list which no zone exists for " +
                                         std::string(k.missing)),
                      std::string::npos)
                << log.Console();
        }
    }
    // In zone order every listed code is found.
    ZoneFixture f;
    CapturedLog log;
    std::string name = "x.txt";
    std::uint32_t status = 9;
    const int listed[] = {0, 3, 15};
    zonalstatistic s(status, log.Log(), nullptr, 0, 0, f.zones.data(), f.kZones, 6001, 3, name, "",
                     2, listed, false);
    EXPECT_EQ(status, 0u);
}

// Open and write failures of a statistics file are reported with codes 15 and 16; a failed
// flush keeps its lines.
TEST(ZonalStatistic, FileFailures)
{
    if (!First())
        return; // headers and lines exist on the first process only; nothing here is collective
    ZoneFixture f;
    CapturedLog log;
    StatisticRegistry registry = CreateStatisticRegistry();
    std::uint32_t status = 9;
    {
        std::string name = "/nonexistent-folder/stat.txt";
        zonalstatistic s(status, log.Log(), nullptr, 0, 0, f.zones.data(), f.kZones, 2001, 3, name,
                         "", 0, nullptr, false);
        EXPECT_CODE(errc::StatisticFileOpen, s.WriteHeader("q", "m", registry, 200));
        EXPECT_NE(log.Console().find("error opening \n/nonexistent-folder/stat.txt\n"),
                  std::string::npos);
        EXPECT_EQ(registry[0].currentValues, nullptr);
    }
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    {
        std::string name = "/dev/full";
        zonalstatistic s(status, log.Log(), nullptr, 0, 0, f.zones.data(), f.kZones, 2001, 3, name,
                         "", 0, nullptr, false);
        EXPECT_CODE(errc::StatisticFileWrite, s.WriteHeader("q", "m", registry, 200));
        f.Step(s, 1, 0);
        EXPECT_CODE(errc::StatisticFileWrite, s.FlushLines());
        EXPECT_NE(log.Console().find("write /dev/full"), std::string::npos);
        EXPECT_NE(log.Console().find("/dev/full\n"), std::string::npos);
        // The line is still buffered: the next attempt fails again.
        EXPECT_CODE(errc::StatisticFileWrite, s.FlushLines());
    }
}

// A flush that fails as on a full disk (the fault switch lets it write 5 bytes) leaves the file
// at the last line of the flush before and names the step of the first line not written: a
// line of one step by that step, a line of several steps by its last one.
TEST(ZonalStatistic, AFailedFlushEndsAtACompleteLine)
{
    if (!First())
        return; // lines exist on the first process only; nothing here is collective
    struct Case
    {
        int code;
        long lines; // in the file before the failed flush: the header's three, those of steps 1-2
        const char* named;
    };
    const Case cases[] = {
        {1001, 5, "it ends with its complete lines before the step of 2021-03-01 03:15"},
        {1002, 4,
         "it ends with its complete lines before its line that ends with the step of "
         "2021-03-01 04:20"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.code);
        ZoneFixture f;
        TempDir dir;
        CapturedLog log;
        StatisticRegistry registry = CreateStatisticRegistry();
        std::string name = "stat.txt";
        std::uint32_t status = 9;
        zonalstatistic s(status, log.Log(), nullptr, 0, 0, f.zones.data(), f.kZones, k.code, 3,
                         name, dir.Path() + "/", 0, nullptr, true);
        s.WriteHeader(kQuantity, kModule, registry, kStatisticRegistryCapacity);
        f.Step(s, 1, 0);
        f.Step(s, 2, 0);
        s.FlushLines();
        const std::string before = ReadFile(name);
        EXPECT_EQ(Lines(before), k.lines);
        f.Step(s, 3, 0);
        f.Step(s, 4, 0);
        setenv("TALVO_FAULT_DISK_FULL", "stat.txt@5", 1);
        EXPECT_CODE(errc::StatisticFileWrite, s.FlushLines());
        unsetenv("TALVO_FAULT_DISK_FULL");
        EXPECT_EQ(ReadFile(name), before);
        EXPECT_NE(log.Console().find("the statistics file " + name +
                                     " cannot be written (No space left on device): " + k.named),
                  std::string::npos)
            << log.Console();
    }
}

TEST(ZonalStatistic, DecodeStatisticCode)
{
    struct Case
    {
        int code, mode, steps;
    };
    const Case cases[] = {{0, -1, 0},   {1000, -1, 0}, {-5, -1, 0},  {1001, 1, 1},   {1024, 1, 24},
                          {2000, 2, 0}, {3024, 3, 24}, {5002, 5, 2}, {6999, 6, 999}, {7001, 7, 1}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.code);
        const StatisticMode m = DecodeStatisticCode(k.code);
        EXPECT_EQ(m.mode, k.mode);
        EXPECT_EQ(m.stepsPerLine, k.steps);
    }
}

// A run cut within the lines of a statistic of several steps per line: the first part's open
// line (its steps and sums, through the state file's lines) continues in a statistic of the
// second part, which writes the lines of the unbroken run from the cut on, for sums and means
// in time; a window of another step count or file name is not taken. The first process forms
// the lines: elsewhere there are no windows (the steps stay collective on every process).
TEST(ZonalStatistic, OpenLineContinuesAcrossACut)
{
    for (int code : {4005, 2005})
    {
        SCOPED_TRACE(code);
        const std::string unbroken = RunFixture(code, 3, 12, {}, false);
        ZoneFixture f;
        TempDir dir(true);
        CapturedLog log;
        StatisticRegistry registry = CreateStatisticRegistry();
        std::uint32_t status = 9;
        std::filesystem::create_directories(dir.Path() + "/a");
        std::filesystem::create_directories(dir.Path() + "/b");
        std::vector<zonalstatistic::OpenWindow> windows;
        {
            std::string name = "stat.txt";
            zonalstatistic s(status, log.Log(), f.WeightGrid(), f.kRows, f.kColumns, f.zones.data(),
                             f.kZones, code, 3, name, dir.Path() + "/a/", 0, nullptr, false);
            s.WriteHeader(kQuantity, kModule, registry, kStatisticRegistryCapacity);
            for (int t = 1; t <= 7; ++t) // one line of five steps, two steps of the next
                f.Step(s, t);
            windows = zonalstatistic::OpenWindows();
            s.Finish();
        }
        EXPECT_EQ(windows.size(), First() ? 1u : 0u);
        std::vector<zonalstatistic::OpenWindow> read;
        if (First() && windows.size() == 1)
        {
            EXPECT_EQ(windows[0].key, "stat.txt");
            EXPECT_EQ(windows[0].steps, 2);
            // Through the state file's lines.
            const std::string path = dir.File("windows");
            std::FILE* out = std::fopen(path.c_str(), "w");
            zonalstatistic::WriteWindows(out, windows);
            std::fclose(out);
            std::FILE* in = std::fopen(path.c_str(), "r");
            read = zonalstatistic::ReadWindows(log.Log(), in, path);
            std::fclose(in);
            EXPECT_EQ(read.size(), 1u);
        }
        std::string name = "stat.txt";
        zonalstatistic s(status, log.Log(), f.WeightGrid(), f.kRows, f.kColumns, f.zones.data(),
                         f.kZones, code, 3, name, dir.Path() + "/b/", 0, nullptr, false);
        s.WriteHeader(kQuantity, kModule, registry, kStatisticRegistryCapacity);
        if (read.size() == 1)
        {
            EXPECT_EQ(read[0].sums, windows[0].sums);
            zonalstatistic::OpenWindow other = read[0];
            other.stepsPerLine = 4;
            EXPECT_FALSE(zonalstatistic::ContinueWindow(other));
            other = read[0];
            other.key = "other.txt";
            EXPECT_FALSE(zonalstatistic::ContinueWindow(other));
            EXPECT_TRUE(zonalstatistic::ContinueWindow(read[0]));
        }
        for (int t = 8; t <= 12; ++t)
            f.Step(s, t);
        s.Finish();
        if (!First())
            continue;
        // The unbroken run's lines after its first (steps 6..10); nothing of steps 11 and 12.
        const std::size_t first = unbroken.find("\n2021");
        const std::size_t second = unbroken.find("\n2021", first + 1);
        ASSERT_NE(second, std::string::npos);
        EXPECT_EQ(ReadFile(name), unbroken.substr(0, first + 1) + unbroken.substr(second + 1));
    }
}

// A section that cannot be read names the line and the file.
TEST(ZonalStatistic, OpenLinesThatCannotBeRead)
{
    // A folder of this process's own: the read is not collective.
    TempDir dir;
    CapturedLog log;
    const std::string path = dir.File("windows");
    WriteFile(path, "1 (open lines of the statistics)\n24 30 9 etp.stat\n0 0 0 1 2 3 4 5 6\n");
    std::FILE* in = std::fopen(path.c_str(), "r");
    ASSERT_NE(in, nullptr);
    EXPECT_CODE(errc::StateContentMismatch, zonalstatistic::ReadWindows(log.Log(), in, path));
    std::fclose(in);
    // The console is the first process's.
    if (First())
    {
        EXPECT_NE(log.Console().find("error in storage file content reading an open line of the "
                                     "statistics in line 2 of the storage content file " +
                                     path),
                  std::string::npos)
            << log.Console();
    }
}
