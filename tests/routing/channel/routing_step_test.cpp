// The channel routing's time step: a pulse through translation and linear storage against the
// closed form, the water balance of channels whose delays change, the unit conversions, the
// inflow files, the start-up routing, the river exchange records and irrigation, and the
// efficiency blocks against an independent computation (tests/routing/data/efficiency_reference.py).

#include "config/tracer.h"
#include "core/errors.h"
#include "soil/column/river_exchange.h"
#include "tests/routing/channel/routing_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace
{
// One step after the start date (2 January 2001, 1 h), hourly.
ModelDate Step(int n)
{
    const int hours = 1 + n - 1;
    return ModelDate{0, hours % 24, 2 + hours / 24, 1, 2001};
}

// The runoff of the three sub-basins (water only) as the soil model hands it.
struct Runoff
{
    double water[4] = {0, 0, 0, 0};
    double* rows[1] = {water};
    double** Qg() { return rows; }
};

// A routing on the basin with its runoff rows (water, then the tracers' concentrations) bound
// and initialised.
std::unique_ptr<abflussmodellklasse> Start(RoutingBasin& basin, double** rows,
                                           const std::string& text, int tracers = 0,
                                           TracerEntry* table = nullptr)
{
    basin.Write(text);
    int status = -1;
    auto r = basin.Make(status, RoutingBasin::kStart, tracers, table);
    EXPECT_EQ(status, 0) << basin.Console();
    if (status != 0)
        return nullptr;
    r->ConnectDischarges(rows);
    r->InitRouting();
    return r;
}

std::unique_ptr<abflussmodellklasse> Start(RoutingBasin& basin, Runoff& runoff,
                                           const std::string& text)
{
    return Start(basin, runoff.Qg(), text);
}

// A tracer table of one tracer, "no3" (entries 0 and 1).
TracerEntry* NitrateTable()
{
    static TracerEntry table[2];
    table[1].shortName = "no3";
    table[1].statExt = "sta";
    table[1].statCode = 2001;
    return table;
}

// Channel values of sub-basin 1 (45.2 km2): storage constants, widths, depth, Strickler
// coefficients, slope and length as given.
std::string Channel(double k, double length, const std::string& shape = "10 = 20 = 5")
{
    std::ostringstream t;
    t << "OL 1 = " << k << " = " << k << " = " << shape << " = 25 = 15 = 0.005 = " << length
      << " = 45.2";
    return t.str();
}

// Velocity of the channel at the table's discharge: travel time of a 1000 m channel.
double Velocity(const std::string& table, const std::string& shape = "10 = 20 = 5")
{
    RoutingBasin basin;
    basin.Write(RoutingSection()
                    .Table(table)
                    .Line("TG 2 = 82.7 = 1.0")
                    .Line(Channel(1, 1000, shape))
                    .Text());
    int status = -1;
    auto r = basin.Make(status);
    EXPECT_EQ(status, 0);
    return 1000.0 / (r->Element(1).Channel(1).table.rows[1].t * 3600.0);
}
} // namespace

// A 10 mm pulse from sub-basin 1 through one channel of one sub-channel (qmin = qmax): nothing
// until the delay has passed, then the linear storage's recession 10 (1 - e) e^(n - first),
// e = exp(-1/k) (Nash 1957), k in steps.
TEST(RoutingStep, PulseThroughTranslationAndStorage)
{
    if (!FirstProcess())
        GTEST_SKIP() << "the routing runs on the first process";
    struct Case
    {
        const char* name;
        const char* table;
        double hours; // travel time of the channel
        double k;     // storage constant, h
        int first;    // step of the first outflow
        int lastFilled;
    };
    const Case cases[] = {
        {"s = 1, delay 3, k = 2 h", "10 10 1 1", 3.5, 2.0, 4, 4},
        {"s = 1, delay 3, k = 0.01 h", "10 10 1 1", 3.5, 0.01, 4, 4},
        {"s = 4, delay 8, k = 2 h", "10 10 1 4", 2.1, 2.0, 3, 12},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const double v = Velocity(c.table);
        RoutingBasin basin;
        Runoff runoff;
        auto r = Start(basin, runoff,
                       RoutingSection()
                           .Table(c.table)
                           .Line("TG 2 = 82.7 = 1.0")
                           .Line(Channel(c.k, c.hours * 3600.0 * v))
                           .Text());
        ASSERT_TRUE(r);
        routingclass& e = r->Element(1);
        ASSERT_EQ(e.Channel(1).table.subChannels, 1);
        const double share = e.ChannelShare(1);
        EXPECT_NEAR(share, 45.2 / 82.7, 1e-12);
        const double recession = std::exp(-1.0 / c.k);
        for (int n = 1; n <= 12; ++n)
        {
            runoff.water[1] = n == 1 ? 10.0 : 0.0;
            r->RunStep(Step(n));
            const double out = r->Working(0, 2) / share;
            const double expected =
                n < c.first ? 0.0 : 10.0 * (1.0 - recession) * std::pow(recession, n - c.first);
            EXPECT_NEAR(out, expected, 1e-12) << "step " << n;
            // A constant delay places each step right behind the last: P = Z + 1.
            EXPECT_EQ(e.Channel(1).lastFilled[1], c.lastFilled);
        }
        if (c.k == 2.0 && c.first == 4)
        {
            // 10 (1 - e^-0.5) and the next value.
            runoff.water[1] = 0;
            EXPECT_NEAR(10.0 * (1.0 - recession), 3.93469, 1e-5);
            EXPECT_NEAR(10.0 * (1.0 - recession) * recession, 2.38651, 1e-5);
        }
    }
}

// Water is neither lost nor made: over an overbank event whose delays shrink on the rising limb
// and grow on the falling one, and over a long run of small events, the runoff of both
// sub-basins equals, after every step, the outlet's outflow plus the change of the channel's
// water (translation buffer and retention storage). Nothing else is booked.
TEST(RoutingStep, BalanceWithChangingDelays)
{
    if (!FirstProcess())
        GTEST_SKIP() << "the routing runs on the first process";
    struct Case
    {
        const char* name;
        std::string channel;
        int steps;
        double base; // mm per step of sub-basin 1 between the events
        double peak; // and at their peaks
    };
    const Case cases[] = {
        {"overbank event, k 1 h and 10 h",
         "OL 1 = 1 = 10 = 5 = 50 = 0.4 = 25 = 15 = 0.002 = "
         "30000 = 45.2",
         200, 0.003, 12.0},
        {"overbank event, no retention",
         "OL 1 = 0.01 = 0.01 = 5 = 50 = 0.4 = 25 = 15 = 0.002 = "
         "30000 = 45.2",
         200, 0.003, 12.0},
        {"a year of small events, sample channel", std::string(kSampleChannel).replace(3, 1, "1"),
         8760, 0.05, 3.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RoutingBasin basin;
        Runoff runoff;
        runoff.water[1] = c.base;
        runoff.water[2] = 0.02;
        auto r =
            Start(basin, runoff, RoutingSection().Line("TG 2 = 82.7 = 1.0").Line(c.channel).Text());
        ASSERT_TRUE(r);
        routingclass& e = r->Element(1);
        const RoutingChannel& ch = e.Channel(1);
        const double a1 = 45.2, a2 = 37.5;
        const double storage0 = e.ChannelStorage(1);
        const double in0 = ch.waterIn, out0 = ch.waterOut;
        double input = 0, output = 0, worst = 0;
        int worstStep = 0, shrank = 0, grew = 0;
        for (int n = 1; n <= c.steps; ++n)
        {
            // Events of a day every ten days: a triangle up to the peak.
            const int h = (n - 1) % 240;
            runoff.water[1] = c.base + (h < 24 ? c.peak * (1.0 - std::abs(h - 12) / 12.0) : 0.0);
            runoff.water[2] = 0.02 + (h < 24 ? 0.3 * c.peak * (h % 5) / 4.0 : 0.0);
            const std::vector<int> before = ch.lastFilled;
            r->RunStep(Step(n));
            for (std::size_t j = 1; j + 1 < before.size(); ++j)
            {
                shrank += ch.lastFilled[j] < before[j];
                grew += ch.lastFilled[j] > before[j];
            }
            input += runoff.water[1] * a1 + runoff.water[2] * a2;
            output += r->Working(0, 2) * (a1 + a2);
            // Channel totals count each of the s = 4 sub-intervals of a step (mm per step each).
            const double channel = e.ChannelStorage(1) - storage0;
            const double inChannel = ch.waterIn - in0, outChannel = ch.waterOut - out0;
            const double miss = std::max(std::abs(inChannel - outChannel - channel) / inChannel,
                                         std::abs(input - output - channel / 4.0 * a1) / input);
            if (miss > worst)
            {
                worst = miss;
                worstStep = n;
            }
        }
        EXPECT_LE(worst, 1e-9) << "at step " << worstStep;
        if (c.steps == 200)
        {
            // The delays (4 sub-intervals at low flow, 1 above 12 l/s/km2) changed both ways.
            EXPECT_GT(shrank, 0);
            EXPECT_GT(grew, 0);
            EXPECT_GT(ch.table.subChannels, 1);
        }
    }
}

// Tracer is neither lost nor made in a channel: a flood wave whose concentration changes while
// the delays shrink and grow passes one channel into an outlet with its own runoff of another
// concentration. After every step the tracer of both sub-basins' runoff equals the outlet's
// tracer plus the change of the tracer the channel holds (translation buffer and retention
// storages, water x concentration), and the element's run sums say the same in m3.
TEST(RoutingStep, TracerMassThroughChangingDelays)
{
    if (!FirstProcess())
        GTEST_SKIP() << "the routing runs on the first process";
    TracerEntry* table = NitrateTable();
    struct Case
    {
        const char* name;
        std::string channel;
    };
    const Case cases[] = {
        {"overbank event, k 1 h and 10 h",
         "OL 1 = 1 = 10 = 5 = 50 = 0.4 = 25 = 15 = 0.002 = 30000 = 45.2"},
        {"overbank event, no retention",
         "OL 1 = 0.01 = 0.01 = 5 = 50 = 0.4 = 25 = 15 = 0.002 = 30000 = 45.2"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RoutingBasin basin;
        double water[4] = {0, 0.003, 0.02, 0}, conc[4] = {0, 2.0, 5.0, 0};
        double* rows[2] = {water, conc};
        auto r = Start(basin, rows,
                       RoutingSection().Line("TG 2 = 82.7 = 1.0").Line(c.channel).Text(), 1, table);
        ASSERT_TRUE(r);
        routingclass& e = r->Element(1);
        const RoutingChannel& ch = e.Channel(1);
        const double a1 = 45.2, a2 = 37.5;
        const double held0 = e.ChannelTracerStorage(1, 1) / 4.0 * a1;
        const double heldM3 = e.ChannelTracerM3(1);
        const routingclass::TracerBudget sums0 = e.TracerSums(1);
        const routingclass::TracerBudget water0 = e.TracerSums(0);
        const double waterHeldM3 = e.ChannelWaterM3();
        double input = 0, output = 0, worst = 0, waterInput = 0;
        int worstStep = 0, shrank = 0, grew = 0;
        for (int n = 1; n <= 400; ++n)
        {
            // A day's triangle up to 12 mm per step every ten days, its concentration falling
            // from 3 to 1 over the wave; the outlet's own runoff at 5 and 0.5.
            const int h = (n - 1) % 240;
            water[1] = 0.003 + (h < 24 ? 12.0 * (1.0 - std::abs(h - 12) / 12.0) : 0.0);
            conc[1] = h < 24 ? 3.0 - h / 12.0 : 2.0;
            water[2] = 0.02 + (h < 24 ? 3.6 * (h % 5) / 4.0 : 0.0);
            conc[2] = n % 2 ? 5.0 : 0.5;
            const std::vector<int> before = ch.lastFilled;
            r->RunStep(Step(n));
            for (std::size_t j = 1; j + 1 < before.size(); ++j)
            {
                shrank += ch.lastFilled[j] < before[j];
                grew += ch.lastFilled[j] > before[j];
            }
            input += water[1] * conc[1] * a1 + water[2] * conc[2] * a2;
            waterInput += water[1] * a1 + water[2] * a2;
            output += r->Working(0, 2) * r->Working(1, 2) * (a1 + a2);
            // The channel's values count each of the s = 4 sub-intervals (mm per step each).
            const double held = e.ChannelTracerStorage(1, 1) / 4.0 * a1 - held0;
            const double miss = std::abs(input - output - held) / input;
            if (miss > worst)
            {
                worst = miss;
                worstStep = n;
            }
        }
        EXPECT_LE(worst, 1e-9) << "at step " << worstStep;
        EXPECT_GT(shrank, 0);
        EXPECT_GT(grew, 0);
        // The run sums in m3: own runoff + channel input = outflow + change held, and the
        // channel's input is sub-basin 1's runoff (mm x km2 x 1000 = m3).
        const routingclass::TracerBudget& sums = e.TracerSums(1);
        const double own = sums.ownRunoff - sums0.ownRunoff;
        const double in = sums.channelIn - sums0.channelIn;
        const double out = sums.outflow - sums0.outflow;
        EXPECT_NEAR(own + in, out + e.ChannelTracerM3(1) - heldM3, 1e-9 * (own + in));
        EXPECT_NEAR(own + in, input * 1000.0, 1e-8 * input * 1000.0);
        EXPECT_EQ(sums.taken, 0.0);
        // The water's run sums (entry 0), m3: the same budget with the water the channel holds.
        const routingclass::TracerBudget& w = e.TracerSums(0);
        const double ownWater = w.ownRunoff - water0.ownRunoff;
        const double inWater = w.channelIn - water0.channelIn;
        EXPECT_NEAR(ownWater + inWater,
                    w.outflow - water0.outflow + e.ChannelWaterM3() - waterHeldM3,
                    1e-9 * (ownWater + inWater));
        EXPECT_NEAR(ownWater + inWater, waterInput * 1000.0, 1e-8 * waterInput * 1000.0);
        EXPECT_EQ(w.taken, 0.0);
    }
}

// A decaying tracer beside one that does not decay, through a channel whose delays shrink and
// grow: the run sums of each close with what decayed (own runoff + channel input = outflow +
// change held + decayed, in m3 x concentration); the one without a half-life books no decay, and
// the decaying one (half-life 12 h) loses a share of what passed between the decay over the
// channel's shortest and its longest travel time.
TEST(RoutingStep, TracerDecayBookedInTheChannel)
{
    if (!FirstProcess())
        GTEST_SKIP() << "the routing runs on the first process";
    static TracerEntry table[3];
    table[1].shortName = "no3";
    table[1].statExt = "sta";
    table[1].statCode = 2001;
    table[2].shortName = "h3_";
    table[2].statExt = "stx";
    table[2].statCode = 2001;
    table[2].radioactive = 1;
    table[2].halfTime = 0.5; // days
    RoutingBasin basin;
    double water[4] = {0, 0.003, 0.02, 0}, conc[4] = {0, 2.0, 5.0, 0}, conc2[4] = {0, 2.0, 5.0, 0};
    double* rows[3] = {water, conc, conc2};
    auto r = Start(basin, rows,
                   RoutingSection()
                       .Line("TG 2 = 82.7 = 1.0")
                       .Line("OL 1 = 1 = 10 = 5 = 50 = 0.4 = 25 = 15 = 0.002 = 30000 = 45.2")
                       .Text(),
                   2, table);
    ASSERT_TRUE(r);
    routingclass& e = r->Element(1);
    const double held0[3] = {0, e.ChannelTracerM3(1), e.ChannelTracerM3(2)};
    const routingclass::TracerBudget start[3] = {{}, e.TracerSums(1), e.TracerSums(2)};
    for (int n = 1; n <= 300; ++n)
    {
        const int h = (n - 1) % 120;
        water[1] = 0.003 + (h < 24 ? 12.0 * (1.0 - std::abs(h - 12) / 12.0) : 0.0);
        conc[1] = conc2[1] = h < 24 ? 3.0 - h / 12.0 : 2.0;
        water[2] = 0.02 + (h < 24 ? 3.6 * (h % 5) / 4.0 : 0.0);
        conc[2] = conc2[2] = n % 2 ? 5.0 : 0.5;
        r->RunStep(Step(n));
    }
    double decayedShare = 0;
    for (int t = 1; t <= 2; ++t)
    {
        SCOPED_TRACE(table[t].shortName);
        const routingclass::TracerBudget& sums = e.TracerSums(t);
        const double own = sums.ownRunoff - start[t].ownRunoff;
        const double in = sums.channelIn - start[t].channelIn;
        const double out = sums.outflow - start[t].outflow;
        const double decayed = sums.decayed - start[t].decayed;
        EXPECT_NEAR(own + in, out + e.ChannelTracerM3(t) - held0[t] + decayed, 1e-9 * (own + in));
        if (t == 1)
            EXPECT_EQ(decayed, 0.0);
        else
            decayedShare = decayed / in;
    }
    // The channel's travel times lie between 11 h (its largest discharge) and 52 h (its
    // smallest): the decay over them is 1 - 0.5^(11/12) = 0.47 and 1 - 0.5^(52/12) = 0.95 of what
    // passed.
    const ChannelTable& channel = e.Channel(1).table;
    EXPECT_GT(decayedShare, 1.0 - std::pow(0.5, channel.rows.back().t / 12.0));
    EXPECT_LT(decayedShare, 1.0 - std::pow(0.5, channel.rows[1].t / 12.0));
    r->DeleteModule();
}

// Units: a constant inflow of 2.5 m3/s into 100 km2 enters as 0.09 mm per step; the statistic in
// m3/s is q A a(i) 16.6666667 / dt, divided by the area factor at an outlet; 2 m3/s that the soil
// took from the river over 10 km2 are 0.72 mm per step taken from the channel.
TEST(RoutingStep, ConversionsInflowMeasureAndWithdrawal)
{
    if (!FirstProcess())
        GTEST_SKIP() << "the routing runs on the first process";
    RoutingBasin basin;
    Runoff runoff;
    runoff.water[1] = 1.5;
    runoff.water[2] = 0.5;
    runoff.water[3] = 0.25;
    basin.Write(RoutingSection()
                    .Line("TG 2 = 82.7 = 1.0")
                    .Line("OL 1 = 0.01 = 0.01 = 10 = 20 = 5 = 25 = 15 = 0.005 = 10 = 10")
                    .Line("TG 3 = 150 = 2.0")
                    .Line(std::string("OL 2") + kPlainValues)
                    .Line("ZL 1 = constant 2.5 = 1 = 1 = 5 = 10 = 1 = 25 = 15 = 0.01 = 1000 = 100")
                    .Text(1));
    int status = -1;
    auto r = basin.Make(status);
    ASSERT_EQ(status, 0) << basin.Console();
    r->ConnectDischarges(runoff.Qg());
    r->InitRouting();
    EXPECT_NEAR(r->Working(0, 4), 0.09, 1e-12);

    RiverExchangeRecord records[4];
    r->SetRiverExchangeRecords(records);
    EXPECT_EQ(records[1].element, 1);
    EXPECT_EQ(records[1].channel, 1);
    EXPECT_EQ(records[1].area, 10);
    EXPECT_EQ(records[2].element, 2);
    EXPECT_EQ(records[3].element, 0); // the outlet of the last element is carried by no channel

    // The soil took 2 m3/s from sub-basin 1's river in the last step: 2 x 0.06 x 60 / 10 =
    // 0.72 mm leave the channel's input of each of the 4 sub-intervals.
    const RoutingChannel& ch = r->Element(1).Channel(1);
    const double in0 = ch.waterIn;
    records[1].taken = 2.0;
    r->RunStep(Step(1));
    EXPECT_NEAR(ch.waterIn - in0, 4 * (1.5 - 0.72), 1e-12);
    // The records are refreshed after the step.
    EXPECT_EQ(records[1].taken, 0);
    EXPECT_NEAR(records[1].flow[0], 1.5, 1e-12);
    EXPECT_NEAR(records[1].discharge, 1.5 * 10 * 16.6666667 / 60, 1e-12);
    EXPECT_GT(records[1].velocity, 0);
    const double shares2 = r->GetAbfrel()[0][2];
    EXPECT_NEAR(shares2, (45.2 + 37.5) / 150.0, 1e-12);

    // Measure 1: m3/s; sub-basin 3 is the outlet of the element with area factor 2.
    ASSERT_EQ(r->RoutedMeasure(), 1);
    for (int i = 1; i <= 3; ++i)
    {
        SCOPED_TRACE(i);
        double expected = r->Working(0, i) * 150.0 * r->GetAbfrel()[0][i] * 16.6666667 / 60.0;
        if (i >= 2)
            expected /= r->GetAbfrel()[1][i];
        EXPECT_NEAR(r->RoutedValue(i), expected, 1e-12);
    }
    EXPECT_EQ(r->GetAbfrel()[1][3], 2.0);

    // The record keeps the withdrawal in mm; an undated step (the start-up) takes none.
    records[1].taken = 2.0;
    r->Element(1).RouteElement(ModelDate{});
    EXPECT_EQ(records[1].taken, 2.0);
    r->Element(1).RouteElement(Step(2));
    EXPECT_NEAR(records[1].taken, 0.72, 1e-12);
}

// The start-up routes the starting discharges once per hour of the longest travel time (summed
// over the elements, in steps), at least once, and only when no state is to be read; an
// internal inflow without its abstraction stops the set-up.
TEST(RoutingStep, StartUpAndInternalInflows)
{
    if (!FirstProcess())
        GTEST_SKIP() << "the routing runs on the first process";
    const double v = Velocity("1 1000 30 4");
    struct Case
    {
        const char* name;
        double hours; // travel time at the smallest discharge
        int readMode;
        int repetitions;
        bool routed;
    };
    const Case cases[] = {
        {"T = 10 h", 10.5, 0, 10, true},
        {"T below one step", 0.4, 0, 1, true},
        {"read mode 1", 10.5, 1, 10, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RoutingBasin basin;
        basin.Write(RoutingSection()
                        .Line("TG 2 = 82.7 = 1.0")
                        .Line(Channel(1, c.hours * 3600.0 * v))
                        .Text());
        int status = -1;
        auto r = basin.Make(status, RoutingBasin::kStart, 0, nullptr, nullptr, c.readMode);
        ASSERT_EQ(status, 0);
        Runoff runoff;
        r->ConnectDischarges(runoff.Qg());
        r->InitRouting();
        EXPECT_EQ(r->StartUpRepetitions(), c.repetitions);
        const std::string text = "routing the initialization discharges (" +
                                 std::to_string(c.repetitions) + " times)\n" +
                                 std::string(static_cast<std::size_t>(c.repetitions), '.') + "\n";
        EXPECT_EQ(Contains(basin.Console(), text), c.routed) << basin.Console();
        EXPECT_EQ(Contains(basin.Console(), "routing the initialization"), c.routed);
        EXPECT_TRUE(Contains(basin.Console(),
                             "checking connection of internal inflows and abstractions\n"));
    }
    RoutingBasin basin;
    basin.Write(RoutingSection()
                    .Line("TG 2 = 82.7 = 1.0")
                    .Line(std::string("OL 1") + kPlainValues)
                    .Line(std::string("ZL 1 = intern") + kPlainValues)
                    .Text());
    int status = -1;
    auto r = basin.Make(status);
    ASSERT_EQ(status, 0);
    Runoff runoff;
    r->ConnectDischarges(runoff.Qg());
    EXPECT_CODE(errc::InternalInflowUnpaired, r->InitRouting());
    EXPECT_TRUE(Contains(basin.Console(),
                         "\n ---> Error in connecting internal abstractions with internal "
                         "inflows:\nin routing description 1 for TG 2:\nInternal Inflow ZL 1 has "
                         "no conenction to an internal abstraction.\nthis is not allowed\n"))
        << basin.Console();
}

// Irrigation's demand on the rivers of 1 -> 2 -> 3, worked by hand: the mean demand of each
// sub-basin (summed demand / weight sum) is taken from the source channel of 1, from the outlet
// of 2 (maxirrig 2 = the outlet water over 2's own area), and 3 at its outlet; the demand of 2
// that its outlet could not meet is handed down to 3, scaled by the area shares.
TEST(RoutingStep, IrrigationDemandOnTheRivers)
{
    if (!FirstProcess())
        GTEST_SKIP() << "the routing runs on the first process";
    RoutingBasin basin;
    // Channels of 10 m and 0.01 h pass their water on within the step.
    const std::string fast = " = 0.01 = 0.01 = 10 = 20 = 5 = 25 = 15 = 0.005 = 10 = ";
    basin.Write(RoutingSection()
                    .Line("TG 2 = 82.7 = 1.0")
                    .Line("OL 1" + fast + "45.2")
                    .Line("TG 3 = 150 = 1.0")
                    .Line("OL 2" + fast + "82.7")
                    .Text());
    int status = -1;
    auto r = basin.Make(status);
    ASSERT_EQ(status, 0) << basin.Console();
    Runoff runoff;
    runoff.water[1] = 2.0;
    runoff.water[2] = 1.0;
    runoff.water[3] = 0.5;
    r->ConnectDischarges(runoff.Qg());
    r->InitRouting();
    // Demand records as ZoneRecords: summed demand (mm), code, area share, weight sum.
    const double a1 = 45.2 / 150, a2 = 37.5 / 150, a3 = 67.3 / 150;
    double demand[20] = {0, 0, 0, 0, 0, 0, 2, 1, a1, 2, 0, 4, 2, a2, 2, 0, 1, 3, a3, 1};
    r->SetIrrigationDemand(demand);
    r->RunStep(Step(1));
    double** maxirrig = r->GetMaxIrrigation();
    // Means: 1, 2 and 1 mm.
    EXPECT_NEAR(demand[6], 1.0, 1e-12);
    EXPECT_NEAR(demand[11], 2.0, 1e-12);
    EXPECT_NEAR(demand[16], 1.0, 1e-12);
    // Source 1: what it had before; its channel carries 2 - 1 mm.
    EXPECT_NEAR(maxirrig[0][1], 2.0, 1e-12);
    const double w2 = (1.0 * 37.5 + (2.0 - 1.0) * 45.2) / 82.7;
    EXPECT_NEAR(maxirrig[0][2], w2 * 82.7 / 37.5, 1e-9);
    const double w2after = w2 - 2.0 * 37.5 / 82.7;
    const double w3 = (0.5 * 67.3 + w2after * 82.7) / 150;
    // Outlet 3, then 2's demand (2 mm over 37.5 km2) handed down over 67.3 km2.
    EXPECT_NEAR(maxirrig[0][3], w3 * 150 / 67.3 + 2.0 * a2 / a3, 1e-9);
    EXPECT_NEAR(r->Working(0, 3), std::max(0.0, w3 - 1.0 * 67.3 / 150), 1e-9);
    EXPECT_NEAR(r->Working(0, 2), w2after, 1e-9);
}

// The water in the channels per sub-basin (mm over the sub-basin) and over the basin: the basin
// column is the mean of the sub-basins' columns weighted by the area shares of the file's third
// line (sub-basin 1 holds no channel and counts with 0), that is the channels' water over the
// basin's area.
TEST(RoutingStep, ChannelWaterOfTheBasinIsTheAreaWeightedMean)
{
    if (!FirstProcess())
        GTEST_SKIP() << "the routing runs on the first process";
    RoutingBasin basin;
    Runoff runoff;
    runoff.water[1] = 2.0;
    runoff.water[2] = 1.0;
    runoff.water[3] = 0.5;
    auto r = Start(basin, runoff,
                   RoutingSection()
                       .Line("TG 2 = 82.7 = 1.0")
                       .Line(Channel(1, 3000))
                       .Line("TG 3 = 150 = 1.0")
                       .Line("OL 2 = 1 = 1 = 10 = 20 = 5 = 25 = 15 = 0.005 = 3000 = 82.7")
                       .Text());
    ASSERT_TRUE(r);
    for (int n = 1; n <= 6; ++n)
        r->RunStep(Step(n));
    r->FlushOutput();
    std::istringstream file(ReadFile(basin.File("routed_channels.stat")));
    std::vector<std::vector<double>> lines;
    for (std::string line; std::getline(file, line);)
    {
        // The numbers among the tab-separated fields ("--" and the quoted codes are none).
        std::istringstream fields(line);
        std::vector<double> values;
        for (std::string f; std::getline(fields, f, '\t');)
        {
            char* end = nullptr;
            const double v = std::strtod(f.c_str(), &end);
            if (end != f.c_str())
                values.push_back(v);
        }
        lines.push_back(values);
    }
    ASSERT_EQ(lines.size(), 9u);
    // Third line: "--" x 4, then the shares of sub-basins 1..3 and 1.0; the last line the date,
    // the three sub-basins and the basin.
    const std::vector<double>& shares = lines[2];
    ASSERT_EQ(shares.size(), 4u);
    EXPECT_NEAR(shares[0], 45.2 / 150, 1e-6);
    const std::vector<double>& last = lines.back();
    ASSERT_EQ(last.size(), 8u);
    EXPECT_EQ(last[4], 0.0);
    EXPECT_GT(last[5], 0.01);
    EXPECT_GT(last[6], 0.01);
    double weighted = 0;
    for (int i = 0; i < 3; ++i)
        weighted += shares[static_cast<std::size_t>(i)] * last[static_cast<std::size_t>(4 + i)];
    EXPECT_NEAR(last[7], weighted, 1e-5 * weighted);
}

// An outlet whose flow cannot meet the demand that irrigation spread on the fields gives what
// it carries and owes the rest, which its flow gives in the next steps and which is not offered
// to irrigation again: over the steps the last outlet's water and the water irrigated add up to
// the water routed to it. Fast channels; the demand lies on sub-basin 2, whose outlet carries
// 1.55 mm over its catchment per step. In the chain, outlet 2 is the source of sub-basin 3's
// channel and owes more than its flow when the next demand comes: its offer is 0 then, and the
// element downstream must not take that for an outlet nobody handled yet.
TEST(RoutingStep, IrrigationBeyondTheOutletFlowIsOwed)
{
    if (!FirstProcess())
        GTEST_SKIP() << "the routing runs on the first process";
    const std::string fast = " = 0.01 = 0.01 = 10 = 20 = 5 = 25 = 15 = 0.005 = 10 = ";
    struct Case
    {
        const char* name;
        bool chain;       // 1 -> 2 -> 3 instead of 1 -> 2
        double demand[2]; // mm over sub-basin 2 in steps 1 and 2
    };
    const Case cases[] = {
        {"one outlet", false, {5.0, 0.0}},
        {"chain, demand after a shortfall", true, {10.0, 1.0}},
    };
    // Area shares of the sub-basins in the basin (150 km2) and in the catchment of outlet 2.
    const double a1 = 45.2 / 150, a2 = 37.5 / 150, a3 = 67.3 / 150;
    const double c1 = 45.2 / 82.7, c2 = 37.5 / 82.7;
    const double inflow = 2.0 * c1 + 1.0 * c2; // mm per step over the catchment of outlet 2
    const int steps = 6;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RoutingSection section;
        section.Line("TG 2 = 82.7 = 1.0").Line("OL 1" + fast + "45.2");
        if (c.chain)
            section.Line("TG 3 = 150 = 1.0").Line("OL 2" + fast + "82.7");
        RoutingBasin basin;
        Runoff runoff;
        runoff.water[1] = 2.0;
        runoff.water[2] = 1.0;
        runoff.water[3] = 0.5;
        auto r = Start(basin, runoff, section.Text());
        ASSERT_TRUE(r);
        // The last outlet's catchment, its inflow and the water irrigated over it, per step.
        const int last = c.chain ? 3 : 2;
        const double area = c.chain ? 150.0 : 82.7;
        const double routed = (2.0 * 45.2 + 1.0 * 37.5 + (c.chain ? 0.5 * 67.3 : 0.0)) / area;
        double outflow = 0, irrigated = 0, owed = 0;
        for (int n = 1; n <= steps; ++n)
        {
            const double d = n <= 2 ? c.demand[n - 1] : 0.0;
            // Demand records as irrigation refills them every step: summed demand, code, area
            // share, weight sum.
            double demand[20] = {0, 0, 0, 0, 0, 0, 0, 1, a1, 1, 0, d, 2, a2, 1, 0, 0, 3, a3, 1};
            r->SetIrrigationDemand(demand);
            r->RunStep(Step(n));
            outflow += r->Working(0, last);
            irrigated += d * 37.5 / area;
            if (n == 1)
            {
                owed = d * c2 - inflow;
                EXPECT_EQ(r->Working(0, 2), 0.0);
                EXPECT_NEAR(r->Element(1).IrrigationDebt(), owed, 1e-12);
            }
            if (n == 2)
            {
                // Offered to irrigation: the flow less what is owed, over sub-basin 2.
                EXPECT_NEAR(r->GetMaxIrrigation()[0][2], std::max(0.0, inflow - owed) / c2, 1e-9);
                EXPECT_NEAR(r->Working(0, 2), std::max(0.0, inflow - owed - d * c2), 1e-12);
            }
        }
        EXPECT_EQ(r->Element(1).IrrigationDebt(), 0.0);
        EXPECT_NEAR(outflow + irrigated, steps * routed, 1e-12);
    }
}

// The water irrigation takes at an outlet takes its tracer with it, booked as taken there: with
// the runoff at concentration 2, 5 mm over sub-basin 2 in the first step (beyond the outlet's
// flow, so partly owed and given later) leave the element's tracer budget as 2 x the water, and
// its run sums close: own runoff + channel input = outflow + taken + the change held.
TEST(RoutingStep, IrrigationAtAnOutletTakesTheTracerOfItsWater)
{
    if (!FirstProcess())
        GTEST_SKIP() << "the routing runs on the first process";
    TracerEntry* table = NitrateTable();
    RoutingBasin basin;
    double water[4] = {0, 2.0, 1.0, 0}, conc[4] = {0, 2.0, 2.0, 0};
    double* rows[2] = {water, conc};
    auto r = Start(basin, rows,
                   RoutingSection()
                       .Line("TG 2 = 82.7 = 1.0")
                       .Line("OL 1 = 0.01 = 0.01 = 10 = 20 = 5 = 25 = 15 = 0.005 = 10 = 45.2")
                       .Text(),
                   1, table);
    ASSERT_TRUE(r);
    routingclass& e = r->Element(1);
    const double held0 = e.ChannelTracerM3(1);
    const double a1 = 45.2 / 150, a2 = 37.5 / 150;
    for (int n = 1; n <= 6; ++n)
    {
        double demand[20] = {0, 0, 0, 0, 0, 0, 0, 1, a1, 1, 0, n == 1 ? 5.0 : 0.0, 2, a2, 1};
        r->SetIrrigationDemand(demand);
        r->RunStep(Step(n));
    }
    ASSERT_EQ(e.IrrigationDebt(), 0.0);
    const routingclass::TracerBudget& sums = e.TracerSums(1);
    // 5 mm over 37.5 km2 at concentration 2, m3 x concentration.
    EXPECT_NEAR(sums.taken, 2.0 * 5.0 * 37.5 * 1000.0, 1e-8 * 375000.0);
    EXPECT_NEAR(sums.ownRunoff + sums.channelIn,
                sums.outflow + sums.taken + e.ChannelTracerM3(1) - held0,
                1e-9 * (sums.ownRunoff + sums.channelIn));
}
