// The river network of the example basin's control file (examples/basin/control.txt), read as a
// run reads it: the ".intern" copy of the configuration, the routing switched on.

#include "config/defltuzr.h"
#include "core/errors.h"
#include "tests/routing/routing_fixture.h"

#include <gtest/gtest.h>

#include <fstream>

TEST(ExampleNetwork, SubBasinOneDrainsIntoTwo)
{
    if (!FirstProcess())
        GTEST_SKIP() << "the routing is built on the first process";
    RoutingBasin basin;
    std::string text = ReadFile(std::string(TALVO_TEST_DATA) + "/../examples/basin/control.txt");
    const std::string off = "[routing_model]\n0       switched off\n";
    const std::size_t at = text.find(off);
    ASSERT_NE(at, std::string::npos) << "the example's routing is switched off";
    text.replace(at, off.size(), "[routing_model]\n1\n");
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
    ASSERT_EQ(r->ElementCount(), 1);
    routingclass& e = r->Element(1);
    EXPECT_EQ(e.TgCode(), 2);
    ASSERT_EQ(e.ChannelCount(), 1);
    EXPECT_EQ(e.Channel(1).source, 1);
    EXPECT_EQ(e.Channel(1).params.length, 6000);
    EXPECT_EQ(e.Channel(1).params.area, 43.875);
    // The description's area agrees with the zone grid's: no adjustment.
    EXPECT_FALSE(Contains(basin.Console(), "area in contr.file"));
    int** targets = r->GetRoutingTargets();
    EXPECT_EQ(targets[0][1], 1);
    EXPECT_EQ(targets[1][1], 2);
    EXPECT_EQ(targets[1][2], 0);
    EXPECT_EQ(targets[2][2], 1);
    EXPECT_TRUE(std::ifstream(basin.File("wq_table.001")).good());
    EXPECT_TRUE(Contains(basin.Console(), "without comparison to observed discharge data!"));
    // The run ends at the routing's set-up with this build.
    EXPECT_CODE(errc::ChannelRoutingNotBuilt, r->InitRouting());
    r->DeleteModule();
    config.DeleteModule();
}
