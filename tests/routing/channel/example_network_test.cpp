// The river network of the example basin's control file (examples/basin/control.txt), read as a
// run reads it: the ".intern" copy of the configuration, the routing switched on.

#include "config/defltuzr.h"
#include "core/errors.h"
#include "tests/routing/channel/routing_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

// Sub-basin 1 holds reservoir 1 at its outlet; the outlet of 2 an extern abstraction.
TEST(ExampleNetwork, SubBasinOneDrainsIntoTwo)
{
    if (!FirstProcess())
        GTEST_SKIP() << "the routing is built on the first process";
    RoutingBasin basin;
    std::string text = ReadFile(std::string(TALVO_TEST_DATA) + "/../examples/basin/control.txt");
    const std::string on = "[routing_model]\n1       switched on\n";
    const std::size_t at = text.find(on);
    ASSERT_NE(at, std::string::npos) << "the example's routing is switched on";
    text.replace(at, on.size(), "[routing_model]\n1\n");
    WriteFile(basin.File("example.txt"), text);

    int error = -1;
    defaultini config(error, &basin.Captured().Log(), basin.File("example.txt"), &basin.Registry(),
                      kStatisticRegistryCapacity, 2, &basin.Pool());
    ASSERT_EQ(error, 0);
    std::string intern;
    config.CompileSymbols(basin.File("example.txt"), intern);

    // The example's zone grid: 702 cells of sub-basin 1 and 1340 of sub-basin 2, 250 m cells.
    const int rank[3] = {0, 1, 2};
    ZoneRecord zones[3] = {ZoneRecord{0, 0, 1, 127.625, 0},
                           ZoneRecord{0, 0, 1, 43.875 / 127.625, 0},
                           ZoneRecord{0, 0, 2, 83.75 / 127.625, 0}};
    SubmodelSettings s = basin.Settings();
    s.controlFileName = intern;
    s.zoneRank = rank;
    s.zoneRecords = zones;
    s.zoneCount = 2;
    s.maxZoneCode = 2;
    int status = -1;
    auto r = basin.Make(status, ModelDate{0, 1, 1, 1, 2001}, 0, nullptr, &s);
    ASSERT_EQ(status, 0) << basin.Console();
    ASSERT_EQ(r->ElementCount(), 2);
    routingclass& upper = r->Element(1);
    EXPECT_EQ(upper.TgCode(), 1);
    ASSERT_EQ(upper.ReservoirCount(), 1);
    SP_class& reservoir = upper.Reservoir(1);
    EXPECT_EQ(reservoir.Code(), 1);
    EXPECT_EQ(reservoir.Rules().v, 2);
    routingclass& e = r->Element(2);
    EXPECT_EQ(e.TgCode(), 2);
    ASSERT_EQ(e.AbstractionCount(), 1);
    AL_class& abstraction = e.Abstraction(1);
    EXPECT_EQ(abstraction.Mode(), AL_class::kExtern);
    ASSERT_EQ(e.ChannelCount(), 1);
    EXPECT_EQ(e.Channel(1).source, 1);
    EXPECT_EQ(e.Channel(1).params.length, 6000);
    EXPECT_EQ(e.Channel(1).params.area, 43.875);
    // The description's area agrees with the zone grid's: no adjustment.
    EXPECT_FALSE(Contains(basin.Console(), "area in contr.file"));
    int** targets = r->GetRoutingTargets();
    EXPECT_EQ(targets[1][1], 2);
    EXPECT_EQ(targets[1][2], 0);
    EXPECT_EQ(targets[2][1], 1);
    EXPECT_EQ(targets[2][2], 2);
    EXPECT_TRUE(std::ifstream(basin.File("wq_table.001")).good());
    EXPECT_TRUE(Contains(basin.Console(), "without comparison to observed discharge data!"));
    // Without runoff the routing cannot start.
    EXPECT_CODE(errc::RoutingWithoutRunoff, r->InitRouting());

    // A year of hourly runoff through the example's reservoir and channel: the water of both
    // sub-basins leaves at the outlet of 2, is abstracted there, is stored in the reservoir or
    // waits in the channel (translation buffer and storages) (mm x km2 = 1000 m3).
    double water[3] = {0, 0.02, 0.01};
    double* qg[1] = {water};
    r->ConnectDischarges(qg);
    r->InitRouting();
    const RoutingChannel& ch = e.Channel(1);
    const double storage0 = e.ChannelStorage(1);
    const double a1 = 43.875, a2 = 83.75;
    const double volume0 = reservoir.Volume();
    double input = 0, output = 0, abstracted = 0;
    int delayChanges = 0;
    for (int n = 1; n <= 8760; ++n)
    {
        // A storm of 30 hours every 12 days, stronger in the mountains.
        const int h = (n - 1) % 288;
        const double storm = h < 30 ? std::sin(3.14159265358979 * h / 30.0) : 0.0;
        water[1] = 0.02 + 4.0 * storm;
        water[2] = 0.01 + 1.5 * storm;
        const int hours = n % 24, days = n / 24;
        const int filled = ch.lastFilled[1];
        r->RunStep(ModelDate{0, hours, 1 + days % 28, 1 + days / 28 % 12, 2001});
        delayChanges += ch.lastFilled[1] != filled;
        input += water[1] * a1 + water[2] * a2;
        output += r->Working(0, 2) * (a1 + a2);
        abstracted += abstraction.LastAmount() * (a1 + a2);
    }
    // The channel's totals count each of the 4 sub-intervals of a step.
    const double channel = (e.ChannelStorage(1) - storage0) / 4.0;
    const double stored = (reservoir.Volume() - volume0) / 1000.0;
    // The reservoir's water passes mm -> m3/s -> mm with the routing's factors 16.6666667 and
    // 0.06, whose product is 1 + 2e-9: the balance closes within 1e-8.
    EXPECT_NEAR(input, output + abstracted + stored + channel * a1, 1e-8 * input);
    EXPECT_GT(abstracted, 0.0);
    EXPECT_GT(delayChanges, 0); // the storms moved the channel's delay
    r->DeleteModule();
    config.DeleteModule();
}
