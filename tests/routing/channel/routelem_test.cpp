// The routing element: its table files, the area check and its release entry.

#include "routing/channel/routelem.h"
#include "tests/routing/channel/routing_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// An element of the three-sub-basin basin with its abfrel arrays (shares as the zone table
// gives them, total 150 km2).
class ElementBench
{
  public:
    explicit ElementBench(RoutingBasin& basin)
    {
        shares_ = {150.0, 45.2 / 150, 37.5 / 150, 67.3 / 150};
        factors_ = {1, 1, 1, 1};
        view_[0] = shares_.data();
        view_[1] = factors_.data();
        setup_.log = &basin.Captured().Log();
        setup_.zoneCount = 3;
        setup_.maxZoneCode = 3;
        setup_.dtMinutes = 60;
        setup_.subIntervals = 4;
        setup_.abfrel = view_;
        setup_.zoneRank = rank_;
    }
    RoutingElementSetup& Setup() { return setup_; }
    double Share(int z) const { return shares_[static_cast<std::size_t>(z)]; }
    double Factor(int z) const { return factors_[static_cast<std::size_t>(z)]; }

  private:
    std::vector<double> shares_, factors_;
    double* view_[2] = {nullptr, nullptr};
    int rank_[4] = {0, 1, 2, 3};
    RoutingElementSetup setup_;
};

ChannelParams SampleValues()
{
    ChannelParams p;
    p.storageMain = 0.1;
    p.storageFlood = 0.4;
    p.widthMain = 10.5;
    p.widthFlood = 20;
    p.depthMain = 1.2;
    p.manningMain = 25;
    p.manningFlood = 15;
    p.slope = 0.005;
    p.length = 900;
    p.area = 45.2;
    p.qMin = 1;
    p.qMax = 1000;
    p.intervals = 30;
    return p;
}
} // namespace

// The sample description's table equals the file computed independently from the channel's
// values (tests/routing/data/wq_table_reference.py).
TEST(RoutingElement, TableFileOfTheSampleChannel)
{
    RoutingBasin basin;
    ElementBench bench(basin);
    RoutingElementSetup& s = bench.Setup();
    s.tgCode = 3;
    s.area = 112.5;
    s.ol = 1;
    int status = -1;
    routingclass e(status, s);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(e.SetChannelParams(1, 1, {}, 0, SampleValues(), true), 14);
    EXPECT_EQ(e.MaxBufferLength(0), 14);
    EXPECT_EQ(e.MaxBufferLength(20), 20);
    e.WriteWQTables();
    EXPECT_EQ(ReadFile(basin.File("wq_table.001")),
              ReadFile(std::string(TALVO_TEST_DATA) + "/routing/data/wq_table_sample.txt"));
    EXPECT_NEAR(e.Channel(1).recessionMain, std::exp(-10.0), 1e-15);
}

TEST(RoutingElement, TableFileEdgeCases)
{
    RoutingBasin basin;
    ElementBench bench(basin);
    RoutingElementSetup& s = bench.Setup();
    s.tgCode = 3;
    s.area = 150;
    s.ol = 1;
    s.sumtrib = 1;
    s.amp = 1;
    s.zl = 1;
    int status = -1;
    routingclass e(status, s);
    ASSERT_EQ(status, 0);
    ChannelParams odd = SampleValues();
    odd.slope = 0;
    odd.storageMain = 0;
    odd.storageFlood = -1;
    e.SetChannelParams(1, 1, {}, 0, odd, true);
    e.SetChannelParams(2, 2, {1, 1}, 0, SampleValues(), true);
    InflowSetting in;
    in.number = 1;
    in.mode = 1;
    in.constant = 2.5;
    e.SetInflowModus(3, in);
    e.SetChannelParams(3, 1, {}, 0, SampleValues(), false);
    EXPECT_EQ(e.Inflow(1).constant, 2.5);

    // A table that cannot be opened is logged and skipped; the others are written.
    ASSERT_EQ(mkdir(basin.File("wq_table.002").c_str(), 0755), 0);
    e.WriteWQTables();
    if (FirstProcess())
    {
        EXPECT_TRUE(Contains(basin.Console(), "error opening file wq_table.002 (check user rights "
                                              "or disk space)"));
    }
    ASSERT_EQ(rmdir(basin.File("wq_table.002").c_str()), 0);
    e.WriteWQTables();

    const std::string one = ReadFile(basin.File("wq_table.001"));
    EXPECT_TRUE(Contains(one, "slope angle            [1/1]      :  0.0010\n"));
    EXPECT_TRUE(Contains(one, "storage constant mean channel [h] :    0.01\n"));
    EXPECT_TRUE(Contains(one, "storage constant flood plain [h]  :    0.01\n"));
    // A combined channel of one member: its source, " and " and that member.
    const std::string two = ReadFile(basin.File("wq_table.002"));
    EXPECT_EQ(two.substr(0, two.find('\n')),
              "waterlevel-discharge-table for the channel of subbasins 2 and 1 to the outlet of "
              "subbasin 3");
    const std::string zl = ReadFile(basin.File("wq_tabZL.001"));
    EXPECT_EQ(zl.substr(0, zl.find('\n')),
              "waterlevel-discharge-table for the channel of inflow 1 to the outlet of subbasin 3");
}

// Area shares: the outlet's own share plus its channels' sources (and members); the outlet's
// abfrel entries become the upstream share and the area factor; a difference of more than
// 0.001 km2 from the zone grid is logged and the zone-grid area adopted.
TEST(RoutingElement, CheckBasinArea)
{
    struct Case
    {
        const char* name;
        double area;
        bool info;
    };
    // Sub-basins 3 and 1: (67.3 + 45.2) km2 = 112.5 km2.
    const double grid = (67.3 / 150 + 45.2 / 150) * 150;
    for (const Case c :
         {Case{"equal", grid, false}, Case{"0.001 below", grid - 0.001 + 1e-12, false},
          Case{"0.001 above", grid + 0.001 - 1e-12, false},
          Case{"0.0011 above", grid + 0.0011, true}, Case{"far", 100, true}})
    {
        SCOPED_TRACE(c.name);
        RoutingBasin basin;
        ElementBench bench(basin);
        RoutingElementSetup& s = bench.Setup();
        s.tgCode = 3;
        s.area = c.area;
        s.areaFactor = 2.0;
        s.ol = 1;
        int status = -1;
        routingclass e(status, s);
        ASSERT_EQ(status, 0);
        e.SetChannelParams(1, 1, {}, 0, SampleValues(), true);
        e.CheckBasinArea();
        EXPECT_NEAR(bench.Share(3), 112.5 / 150, 1e-12);
        EXPECT_EQ(bench.Factor(3), 2.0);
        EXPECT_NEAR(e.ChannelShare(0), 67.3 / 112.5 * 2, 1e-12);
        EXPECT_NEAR(e.ChannelShare(1), 45.2 / 112.5 * 2, 1e-12);
        if (FirstProcess())
        {
            EXPECT_EQ(Contains(basin.Console(), "Basin 3: area in contr.file: "), c.info);
        }
        if (c.info)
        {
            EXPECT_NEAR(e.Area(), 112.5, 1e-9);
            EXPECT_TRUE(!FirstProcess() ||
                        Contains(basin.Console(), " <-> zone-grid 112.5 (adjusted to the latter)"));
        }
        else
            EXPECT_EQ(e.Area(), c.area);
    }

    // A channel whose source is the outlet itself adds nothing.
    RoutingBasin basin;
    ElementBench bench(basin);
    RoutingElementSetup& s = bench.Setup();
    s.tgCode = 3;
    s.area = 67.3;
    s.ol = 1;
    int status = -1;
    routingclass e(status, s);
    e.SetChannelParams(1, 3, {}, 0, SampleValues(), true);
    e.CheckBasinArea();
    EXPECT_EQ(e.ChannelShare(1), 0.0);
    EXPECT_NEAR(bench.Share(3), 67.3 / 150, 1e-12);
    EXPECT_FALSE(Contains(basin.Console(), "Basin 3"));
}

TEST(RoutingElement, ReleaseEntryAndEmptyElement)
{
    RoutingBasin basin;
    ElementBench bench(basin);
    RoutingElementSetup& s = bench.Setup();
    s.tgCode = 3;
    s.ol = 1;
    s.sumtrib = 1;
    s.amp = 1;
    int status = -1;
    routingclass e(status, s);
    e.SetChannelParams(1, 1, {}, 0, SampleValues(), true);
    e.SetChannelParams(2, 2, {1, 1}, 0, SampleValues(), true);
    e.DeleteModule();
    if (FirstProcess())
    {
        EXPECT_TRUE(Contains(basin.Console(),
                             " free memory TG 3, OL 1 (Subb. 1), OL 2 (Subb. 2, 1) Rest..."));
    }

    // Without channels: the outflow arrays exist all the same, no table is written.
    s.ol = s.sumtrib = s.amp = 0;
    routingclass empty(status, s);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(empty.Outflow(0).size(), 5u);
    EXPECT_EQ(empty.MaxBufferLength(-3), 0);
    empty.WriteWQTables();
    EXPECT_FALSE(std::ifstream(basin.File("wq_table.003")).good());
}

// The table takes its velocities from the element's ComputeFlowVelocity, so a derived element
// that replaces it changes the table.
TEST(RoutingElement, DerivedVelocity)
{
    class FixedVelocity : public routingclass
    {
      public:
        using routingclass::routingclass;
        double ComputeFlowVelocity(double Q, double width, double& depth, double& radius,
                                   double& velocity, double, double, double, int) override
        {
            depth = Q / width / 2.0;
            radius = depth;
            return velocity = 2.0;
        }
    };
    RoutingBasin basin;
    ElementBench bench(basin);
    RoutingElementSetup& s = bench.Setup();
    s.tgCode = 3;
    s.ol = 1;
    int status = -1;
    FixedVelocity e(status, s);
    ChannelParams deep = SampleValues();
    deep.depthMain = 100;
    e.SetChannelParams(1, 1, {}, 0, deep, true);
    const ChannelTable& t = e.Channel(1).table;
    for (int j = 1; j <= t.RowCount(); ++j)
        EXPECT_DOUBLE_EQ(t.rows[static_cast<std::size_t>(j)].t, 900 / 2.0 / 3600) << j;
    EXPECT_EQ(t.subChannels, 1);
}
