#include "core/model/routstat.h"
#include "core/process/transport.h"
#include "tests/support/test_support.h"

#include <vector>

// The routing runs on one process: every test here is local and runs on each process alike.

namespace
{
const char* const kQuantity = "routed discharge [ m3 per sec ] ";
const char* const kModule = "routing_model";
const char* const kSeparator = "----------------------\n";

// Two sub-basins, codes 11 and 22. The zone table's own area shares (0.5) differ from the
// routing's (0.6, 0.4): the header must show the routing's.
struct RoutingFixture
{
    std::vector<ZoneRecord> zones = {{0, 0, 0, 1, 0}, {0, 0, 11, 0.5, 0}, {0, 0, 22, 0.5, 0}};
    double areas[3] = {0, 0.6, 0.4};
    // Routed discharge of steps 1..4 per sub-basin.
    double routed[5][3] = {{0, 0, 0}, {0, 2, 1.5}, {0, 4, 2.5}, {0, 6, 3.125}, {0, 8, 0.1234567}};

    // A routing step as the channel routing does it: one count and one value per sub-basin.
    void Step(routstatistic& s, int t)
    {
        s.ResetSums();
        for (int j = 1; j <= 2; ++j)
        {
            zones[j].weightSum += 1;
            zones[j].secondWeightSum += 1;
            zones[j].valueSum += routed[t][j];
        }
        s.StoreRoutedStep(2021, 3, 1, t, 0);
    }
};

// Efficiency accumulators: 21 shifts of records 0..2, all zero unless set.
struct Accumulators
{
    std::vector<std::vector<EfficiencySums>> sums = std::vector<std::vector<EfficiencySums>>(
        kEfficiencyShiftCount, std::vector<EfficiencySums>(3, EfficiencySums{}));
    std::vector<const EfficiencySums*> arrays;
    EfficiencySums& At(int shift, int basin) { return sums[shift + 10][basin]; }
    EfficiencyTable Table()
    {
        arrays.clear();
        for (const auto& a : sums)
            arrays.push_back(a.data());
        return arrays.data();
    }
};

// Expected efficiency blocks: every value the nodata value "-9999.0000" (empty accumulators: no
// efficiency defined) in each of columns columns, except the lines given as (block 0..3, shift)
// -> line values.
struct Override
{
    int block;
    int shift;
    std::string values;
};
std::string Blocks(int columns, const std::vector<Override>& overrides = {})
{
    const char* labels[4][2] = {{"lin. R-square", "LIN. R-SQUARE"},
                                {"log. R-square", "LOG. R-SQUARE"},
                                {"coeff.var.lin", "COEFF.VAR.LIN"},
                                {"coeff.var.log", "COEFF.VAR.LOG"}};
    std::string text = kSeparator;
    for (int b = 0; b < 4; ++b)
    {
        for (int s = -10; s <= 10; ++s)
        {
            text += std::string(labels[b][s == 0 ? 1 : 0]) + "\t" + std::to_string(s);
            std::string values;
            for (int c = 0; c < columns; ++c)
                values += "\t-9999.0000";
            for (const Override& o : overrides)
                if (o.block == b && o.shift == s)
                    values = o.values;
            text += values + "\n";
        }
        text += kSeparator;
    }
    return text;
}
} // namespace

// Nash-Sutcliffe efficiency and the variance coefficient, by hand.
TEST(RoutingStatistic, EfficiencyMeasures)
{
    struct Case
    {
        const char* name;
        EfficiencySums s;
        double rSquare;
        double coefficient;
    };
    const Case cases[] = {
        // Observed 1 5 6 7, routed 2 4 6 8: deviations 1 -1 0 1; sum of squares about the
        // observed mean 20.75; NSE = 1 - 3 / 20.75; deviation variance (3 - 1/4) / 3.
        {"series", {4, 1, 3, 4, 19, 111}, 1 - 3 / 20.75, 1 - 2.75 / 20.75},
        // Variance 1 of 1 2 3; deviations 1 2 0: R-square 1 - 2.5, coefficient 1 - 1.
        {"worse than the mean", {3, 3, 5, 3, 6, 14}, -1.5, 0.0},
        // Observed 1 5, routed 2 4: V_o 8, Q_e 2, V_e 2 (two pairs are enough).
        {"two pairs", {2, 0, 2, 2, 6, 26}, 0.75, 0.75},
        // Undefined: no variance to compare with, written as the nodata value.
        {"one pair", {1, 1, 1, 1, 6, 36}, -9999, -9999},
        {"no observations", {4, 1, 3, 0, 0, 0}, -9999, -9999},
        {"constant observations", {3, 1, 3, 3, 6, 12}, -9999, -9999},
        {"identical series", {4, 0, 0, 4, 19, 111}, 1, 1},
        // A constant offset of 1: the R-square counts it, the coefficient does not.
        {"constant offset", {4, 4, 4, 4, 19, 111}, 1 - (4 / 3.0) / (20.75 / 3), 1},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        EXPECT_NEAR(EfficiencyRSquare(k.s), k.rSquare, 1e-12);
        EXPECT_NEAR(EfficiencyVarianceCoefficient(k.s), k.coefficient, 1e-12);
    }
    // Ten observations of 1.1 and of 3.3 summed in floating point: Q_o - S_o^2 / n_o is a few
    // ulps off 0 (7e-15, -1.4e-14), which must not pass for a variance.
    for (const double observed : {1.1, 3.3})
    {
        SCOPED_TRACE(observed);
        EfficiencySums s{0, 0, 0, 0, 0, 0};
        for (int i = 0; i < 10; ++i)
        {
            const double d = 0.1 * i;
            s.comparedSteps += 1;
            s.deviationSum += d;
            s.deviationSquareSum += d * d;
            s.observedCount += 1;
            s.observedSum += observed;
            s.observedSquareSum += observed * observed;
        }
        EXPECT_EQ(EfficiencyRSquare(s), -9999);
        EXPECT_EQ(EfficiencyVarianceCoefficient(s), -9999);
    }
}

// The whole file of a two-sub-basin routing: header with the routing's area shares, one line per
// step without total, then the four efficiency blocks, whose values are worked out by hand in
// EfficiencyMeasures (precision 5: data with 5 decimals, efficiencies with 4).
TEST(RoutingStatistic, FileWithEfficiencyBlocks)
{
    RoutingFixture f;
    TempDir dir;
    CapturedLog log;
    StatisticRegistry registry = CreateStatisticRegistry();
    std::string name = "Q_routed.txt";
    std::uint32_t status = 9;
    routstatistic s(status, log.Log(), nullptr, 1, 1, f.zones.data(), f.areas, 2, 2001, 5, name,
                    dir.Path() + "/", 0, nullptr, false);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(name, dir.File("Q_routed.txt"));
    EXPECT_EQ(s.WriteHeader(kQuantity, kModule, registry, kStatisticRegistryCapacity), 1);
    for (int t = 1; t <= 4; ++t)
        f.Step(s, t);

    Accumulators linear, logarithmic;
    linear.At(0, 1) = {4, 1, 3, 4, 19, 111};
    // Observed 1 and 2: V_o 0.5; R-square 1 - 0.5 / 0.5 = 0, V_e = 0.5 - 0.25 / 2, coefficient
    // 1 - 0.375 / 0.5.
    linear.At(0, 2) = {2, 0.5, 0.5, 2, 3, 5};
    linear.At(1, 1) = {3, 3, 5, 3, 6, 14};
    // Logarithmic: V_o = (3.5 - 9/3) / 2 = 0.25; R-square 1 - (0.25/2) / 0.25 = 0.5; deviation
    // variance (0.25 - 0.25/3) / 2 = 1/12, coefficient 1 - 1/3.
    logarithmic.At(0, 1) = {3, 0.5, 0.25, 3, 3, 3.5};
    // V_o = (8 - 16/4) / 3 = 4/3; R-square and coefficient 1 - (1/3) / (4/3) = 0.75.
    logarithmic.At(-10, 2) = {4, 0, 1, 4, 4, 8};
    s.WriteEfficiency(linear.Table(), logarithmic.Table());
    s.Finish();

    const std::string expected = "YY\tMM\tDD\tHH\t\"11\"\t\"22\"\n"
                                 "routed discharge [ m3 per sec ] _submodel:routing_model\n"
                                 "--\t--\t--\t--\t0.6000000\t0.4000000\n"
                                 "2021\t 3\t 1\t 1\t2.00000\t1.50000\n"
                                 "2021\t 3\t 1\t 2\t4.00000\t2.50000\n"
                                 "2021\t 3\t 1\t 3\t6.00000\t3.12500\n"
                                 "2021\t 3\t 1\t 4\t8.00000\t0.12346\n" +
                                 Blocks(2, {{0, 0, "\t0.8554\t0.0000"},
                                            {0, 1, "\t-1.5000\t-9999.0000"},
                                            {1, 0, "\t0.5000\t-9999.0000"},
                                            {1, -10, "\t-9999.0000\t0.7500"},
                                            {2, 0, "\t0.8675\t0.2500"},
                                            {2, 1, "\t0.0000\t-9999.0000"},
                                            {3, 0, "\t0.6667\t-9999.0000"},
                                            {3, -10, "\t-9999.0000\t0.7500"}});
    EXPECT_EQ(ReadFile(name), expected);

    // The routing reads the linear coefficient at shift 0 back from its zone records.
    EXPECT_NEAR(f.zones[1].valueSum, 1 - 2.75 / 20.75, 1e-12);
    EXPECT_EQ(f.zones[1].weightSum, 1.0);
    EXPECT_NEAR(f.zones[2].valueSum, 0.25, 1e-12);
    EXPECT_EQ(f.zones[2].weightSum, 1.0);
}

// Averaging and summing over the steps of a line, listed sub-basins, and the statistic of totals,
// which has no value columns at all (its efficiency lines hold only their labels).
TEST(RoutingStatistic, StepsPerLineAndColumns)
{
    struct Case
    {
        int code;
        std::vector<int> listed; // from index 1
        std::string header;
        std::string lines;
        int columns;
    };
    const std::string bothHeader = "YY\tMM\tDD\tHH\t\"11\"\t\"22\"\n"
                                   "routed discharge [ m3 per sec ] _submodel:routing_model\n"
                                   "--\t--\t--\t--\t0.6000000\t0.4000000\n";
    const Case cases[] = {
        // Means of steps 1-2 and 3-4: (2 + 4) / 2, (1.5 + 2.5) / 2; (6 + 8) / 2,
        // (3.125 + 0.1234567) / 2 = 1.62422835.
        {2002,
         {0},
         bothHeader,
         "2021\t 3\t 1\t 2\t3.00000\t2.00000\n"
         "2021\t 3\t 1\t 4\t7.00000\t1.62423\n",
         2},
        // Sums: 6, 4; 14, 3.2484567.
        {4002,
         {0},
         bothHeader,
         "2021\t 3\t 1\t 2\t6.00000\t4.00000\n"
         "2021\t 3\t 1\t 4\t14.00000\t3.24846\n",
         2},
        {5001,
         {0, 22},
         "YY\tMM\tDD\tHH\t\"22\"\n"
         "routed discharge [ m3 per sec ] _submodel:routing_model\n"
         "--\t--\t--\t--\t0.4000000\n",
         "2021\t 3\t 1\t 1\t1.50000\n"
         "2021\t 3\t 1\t 2\t2.50000\n"
         "2021\t 3\t 1\t 3\t3.12500\n"
         "2021\t 3\t 1\t 4\t0.12346\n",
         1},
        {1001,
         {0},
         "YY\tMM\tDD\tHH\n"
         "routed discharge [ m3 per sec ] _submodel:routing_model\n"
         "--\t--\t--\t--\n",
         "2021\t 3\t 1\t 1\n"
         "2021\t 3\t 1\t 2\n"
         "2021\t 3\t 1\t 3\n"
         "2021\t 3\t 1\t 4\n",
         0},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.code);
        RoutingFixture f;
        TempDir dir;
        CapturedLog log;
        StatisticRegistry registry = CreateStatisticRegistry();
        std::string name = dir.File("q.txt");
        std::uint32_t status = 9;
        routstatistic s(status, log.Log(), nullptr, 1, 1, f.zones.data(), f.areas, 2, k.code, 5,
                        name, "", static_cast<int>(k.listed.size()) - 1, k.listed.data(), false);
        EXPECT_EQ(status, 0u);
        s.WriteHeader(kQuantity, kModule, registry, kStatisticRegistryCapacity);
        for (int t = 1; t <= 4; ++t)
            f.Step(s, t);
        Accumulators none;
        s.WriteEfficiency(none.Table(), none.Table());
        s.Finish();
        EXPECT_EQ(ReadFile(name), k.header + k.lines + Blocks(k.columns));
    }
}

// The routed set and the observed set take two consecutive registry records; the observed one
// gets none when the record after the routed one is taken or beyond the capacity.
TEST(RoutingStatistic, RegistryRecords)
{
    RoutingFixture f;
    TempDir dir;
    CapturedLog log;
    double taken[3] = {0, 0, 0};
    struct Case
    {
        const char* name;
        std::vector<int> takenRecords;
        int capacity;
        int result;
        int routedRecord;
    };
    const Case cases[] = {{"free", {}, 200, 1, 0},
                          {"next taken", {1}, 200, 0, 0},
                          {"first taken", {0}, 200, 2, 1},
                          {"capacity", {}, 1, 0, 0}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        StatisticRegistry registry = CreateStatisticRegistry();
        for (int i : k.takenRecords)
            registry[i].currentValues = taken;
        std::string name = dir.File("q.txt");
        std::uint32_t status = 9;
        routstatistic s(status, log.Log(), nullptr, 1, 1, f.zones.data(), f.areas, 2, 2001, 5, name,
                        "", 0, nullptr, false);
        EXPECT_EQ(s.WriteHeader(kQuantity, kModule, registry, k.capacity), k.result);
        const StatisticRecord& r = registry[k.routedRecord];
        EXPECT_EQ(r.valueCount, 2); // no total column
        EXPECT_STREQ(r.name, "routed discharge [ m3 per sec ] _submodel:routing_model");
        EXPECT_EQ(r.zoneCodes[1], 11);
        EXPECT_EQ(r.zoneCodes[2], 22);
        EXPECT_EQ(r.areaShares[1], 0.6);
        EXPECT_EQ(r.areaShares[2], 0.4);
        if (k.result > 0)
        {
            const StatisticRecord& o = registry[k.result];
            EXPECT_EQ(o.valueCount, 2);
            EXPECT_STREQ(o.name, "observed Runoff");
            EXPECT_EQ(o.zoneCodes[1], 11);
            EXPECT_EQ(o.zoneCodes[2], 22);
            EXPECT_EQ(o.areaShares[1], 0.6);
            EXPECT_EQ(o.areaShares[2], 0.4);
            EXPECT_EQ(o.currentValues[1], 0.0);
        }
        f.Step(s, 1);
        EXPECT_EQ(r.currentValues[1], 2.0);
        EXPECT_EQ(r.currentValues[2], 1.5);
        s.Finish();
        for (std::size_t i = 0; i < registry.size(); ++i)
        {
            bool wasTaken = false;
            for (int t : k.takenRecords)
                wasTaken = wasTaken || static_cast<int>(i) == t;
            EXPECT_EQ(registry[i].currentValues, wasTaken ? taken : nullptr) << i;
        }
    }
}
