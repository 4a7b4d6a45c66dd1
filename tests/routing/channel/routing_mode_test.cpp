// Routing-only mode: the channel routing on the total-runoff statistic of an earlier run. The
// input is found through the 21st line of "[unsatzon_model]" in the default output directory;
// every step takes the date and the values of one record; the run ends with the record of the
// end date or, earlier, with the input's last record (WARNING); the input's failures end the run
// with their codes.

#include "core/errors.h"
#include "tests/routing/channel/routing_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
// A record date of an hourly statistic: hours 1..24 of a day, as the statistics write them.
struct Hour
{
    int year, month, day, hour;
};

Hour At(int year, int month, int day, int hour)
{
    return Hour{year, month, day, hour};
}

Hour Next(Hour h)
{
    const int days[] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (++h.hour <= 24)
        return h;
    h.hour = 1;
    if (++h.day <= days[h.month])
        return h;
    h.day = 1;
    if (++h.month <= 12)
        return h;
    h.month = 1;
    ++h.year;
    return h;
}

// The runoff of zone k in record i (mm per step).
double Value(int k, int i)
{
    return 0.25 * k + 0.001 * i;
}

// A total-runoff statistic as the soil model writes it: its three header lines and count hourly
// records from first, one column per zone of the basin (three), then the total unless
// withTotal is false.
std::string QgStatistic(Hour first, int count, bool withTotal = true)
{
    std::string text = "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\t\"3\"";
    text += withTotal ? "\ttot_average\n" : "\n";
    text += "total runoff [mm per zone] (sum of QB, QI und QD)_submodel:unsatzon_model\n"
            "--\t--\t--\t--\t0.30\t0.25\t0.45\t1.0000\n";
    Hour h = first;
    for (int i = 0; i < count; ++i, h = Next(h))
    {
        char line[160];
        std::snprintf(line, sizeof line, "%d\t%2d\t%2d\t%2d\t%.6f\t%.6f\t%.6f", h.year, h.month,
                      h.day, h.hour, Value(1, i), Value(2, i), Value(3, i));
        text += line;
        text += withTotal ? "\t0.5\n" : "\n";
    }
    return text;
}

// The control file: a plain channel (or the one given) and a "[unsatzon_model]" whose 21st line
// names the input.
std::string Control(const std::string& qgLine = "qg.stat 1001",
                    const std::string& channel = std::string("OL 1") + kPlainValues)
{
    RoutingSection s;
    s.Line(kSampleOutlet).Line(channel);
    std::string soil = "[unsatzon_model]\n";
    for (int i = 1; i <= 20; ++i)
        soil += "0   line " + std::to_string(i) + "\n";
    return s.Text() + soil + qgLine + "\n";
}

ModelDate Date(int year, int month, int day, int hour)
{
    return ModelDate{0, hour, day, month, year};
}

std::unique_ptr<abflussmodellklasse> MakeRoutingOnly(RoutingBasin& basin, const ModelDate& start,
                                                     const ModelDate& end)
{
    SubmodelSettings s = basin.Settings();
    s.routingOnly = 1;
    s.end = end;
    int status = -1;
    auto r = basin.Make(status, start, 0, nullptr, &s);
    EXPECT_EQ(status, 0) << basin.Console();
    return r;
}
} // namespace

// The driver's sequence (date, step, end test, next record) on every process: the first
// process reads, the others take its dates and end flag.
TEST(RoutingMode, StepsFromStartToEnd)
{
    struct Case
    {
        const char* name;
        Hour first;  // first record of the input
        int records; // records in the input
        ModelDate start, end;
        int steps;    // steps the run takes
        int skipped;  // records before the start record
        bool dot;     // a month end passed in the start search
        bool warning; // the input ends before the end date
    };
    const Case cases[] = {
        {"start at the first record", At(2001, 1, 2, 1), 10, Date(2001, 1, 2, 1),
         Date(2001, 1, 2, 5), 5, 0, false, false},
        {"start after a month end", At(2000, 12, 31, 20), 40, Date(2001, 1, 1, 3),
         Date(2001, 1, 1, 9), 7, 7, true, false},
        {"start equals end: one step", At(2001, 1, 2, 1), 10, Date(2001, 1, 2, 4),
         Date(2001, 1, 2, 4), 1, 3, false, false},
        {"input shorter than the run", At(2001, 1, 2, 1), 6, Date(2001, 1, 2, 2),
         Date(2001, 1, 2, 24), 5, 1, false, true},
        // Two-digit years count from 1900 in the dates of the steps and at the end date too.
        {"two-digit years", At(84, 1, 2, 1), 10, Date(1984, 1, 2, 2), Date(1984, 1, 2, 4), 3, 1,
         false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RoutingBasin basin;
        basin.Write(Control());
        WriteFile(basin.File("qg.stat"), QgStatistic(c.first, c.records));
        auto r = MakeRoutingOnly(basin, c.start, c.end);
        r->ConnectDischarges(nullptr);
        Hour expected = c.first;
        for (int i = 0; i < c.skipped; ++i)
            expected = Next(expected);
        int steps = 0;
        bool finished = false;
        while (!finished && steps < 100) // a run that misses its end stops here
        {
            const ModelDate d = r->GetRoutingModeDate();
            const int year = expected.year <= 999 ? expected.year + 1900 : expected.year;
            EXPECT_EQ(d.year * 1000000 + d.month * 10000 + d.day * 100 + d.hour,
                      year * 1000000 + expected.month * 10000 + expected.day * 100 + expected.hour)
                << "step " << steps + 1;
            for (int k = 1; k <= 3 && FirstProcess(); ++k)
                EXPECT_DOUBLE_EQ(r->BoundRunoff(0, k), Value(k, c.skipped + steps));
            ++steps;
            finished = r->IsRoutingModeFinished();
            r->ReadRoutingModeRow();
            expected = Next(expected);
        }
        EXPECT_EQ(steps, c.steps);
        if (!FirstProcess())
            continue;
        const std::string console = basin.Console();
        EXPECT_TRUE(Contains(console, "looking for starting date in " + basin.File("qg.stat") +
                                          (c.dot ? "." : "\n")))
            << console;
        EXPECT_EQ(Contains(console, basin.File("qg.stat") +
                                        " ends with the record of 2001-01-02 06:00, before the "
                                        "end date 2001-01-02 24:00 of the run"),
                  c.warning)
            << console;
        EXPECT_EQ(r->RoutingModeEndCount(), 0);
    }
}

// A flood wave routed alone returns exactly the water it brought: over its rising limb (the
// channel's delays shrink) and its falling limb (they grow) and after it, the runoff of
// sub-basins 1 and 3 read from the input equals the outflow at the outlet of 3 plus the change
// of the water in sub-basin 1's channel (translation buffer and storages), after every step.
TEST(RoutingMode, FloodWaveReturnsTheWaterReceived)
{
    RoutingBasin basin;
    basin.Write(
        Control("qg.stat 1001", "OL 1 = 1 = 10 = 5 = 50 = 0.4 = 25 = 15 = 0.002 = 30000 = 45.2"));
    // 120 hourly records: a base flow, then a wave of 36 hours up to 9 mm per step.
    std::string text = "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\t\"3\"\ttot_average\n"
                       "total runoff [mm per zone] (sum of QB, QI und QD)_submodel:unsatzon_model\n"
                       "--\t--\t--\t--\t0.30\t0.25\t0.45\t1.0000\n";
    Hour h = At(2001, 1, 2, 1);
    for (int i = 0; i < 120; ++i, h = Next(h))
    {
        const double wave = i >= 10 && i < 46 ? std::sin(3.14159265358979 * (i - 10) / 36.0) : 0;
        char line[160];
        std::snprintf(line, sizeof line, "%d\t%2d\t%2d\t%2d\t%.6f\t%.6f\t%.6f\t0.5\n", h.year,
                      h.month, h.day, h.hour, 0.004 + 9.0 * wave, 0.1, 0.01 + 2.0 * wave);
        text += line;
    }
    WriteFile(basin.File("qg.stat"), text);
    auto r = MakeRoutingOnly(basin, Date(2001, 1, 2, 1), Date(2001, 1, 6, 24));
    r->ConnectDischarges(nullptr);
    r->InitRouting();
    // The other processes take part in the reading of the input alone.
    const bool first = FirstProcess();
    routingclass* e = first ? &r->Element(1) : nullptr;
    const RoutingChannel* ch = first ? &e->Channel(1) : nullptr;
    if (first)
    {
        ASSERT_GT(ch->table.subChannels, 1);
    }
    const double a1 = 45.2, a3 = 67.3, s = 4;
    const double storage0 = first ? e->ChannelStorage(1) : 0.0;
    double input = 0, output = 0, worst = 0, peak = 0;
    int steps = 0, worstStep = 0, shrank = 0, grew = 0;
    for (bool finished = false; !finished && steps < 200; ++steps)
    {
        if (!first)
        {
            r->RunStep(r->GetRoutingModeDate());
            finished = r->IsRoutingModeFinished();
            r->ReadRoutingModeRow();
            continue;
        }
        input += r->BoundRunoff(0, 1) * a1 + r->BoundRunoff(0, 3) * a3;
        const std::vector<int> filled = ch->lastFilled;
        r->RunStep(r->GetRoutingModeDate());
        for (std::size_t j = 1; j + 1 < filled.size(); ++j)
        {
            shrank += ch->lastFilled[j] < filled[j];
            grew += ch->lastFilled[j] > filled[j];
        }
        output += r->Working(0, 3) * 112.5;
        peak = std::max(peak, r->Working(0, 3));
        const double stored = (e->ChannelStorage(1) - storage0) / s * a1;
        const double miss = std::abs(input - output - stored) / input;
        if (miss > worst)
        {
            worst = miss;
            worstStep = steps + 1;
        }
        finished = r->IsRoutingModeFinished();
        r->ReadRoutingModeRow();
    }
    EXPECT_EQ(steps, 120);
    if (!first)
        return;
    EXPECT_LE(worst, 1e-9) << "at step " << worstStep;
    EXPECT_GT(shrank, 0);
    EXPECT_GT(grew, 0);
    EXPECT_GT(peak, 1.0); // the wave reached the outlet
}

// The input's failures: the Part's ERROR entries, then the code.
TEST(RoutingMode, InputFailures)
{
    if (!FirstProcess())
        GTEST_SKIP() << "the routing reads its input on the first process";
    struct Case
    {
        const char* name;
        std::string control, input; // input empty: no file
        ModelDate start;
        int code;
        // The entry; @ stands for the input's path, # for the control file's, which the case
        // removes after the construction.
        std::string text;
        int level; // of the entry: 0 FATAL, 1 ERROR
    };
    const Hour first{2001, 1, 2, 1};
    const std::string separate =
        "\nseparate routing with -mode:routing can only be done with valid input data as result "
        "of a former model run (total runoff for each subbasin)!";
    const Case cases[] = {
        {"no input", Control(), "", Date(2001, 1, 2, 1), errc::RoutingModeInput,
         "error opening @" + separate, 1},
        {"a record that is no number", Control(),
         QgStatistic(first, 3) + "2001\t1\t2\t4\t0.1\tx\t0.3\t0.5\n", Date(2001, 1, 2, 9),
         errc::RoutingModeInput, "error opening @" + separate, 1},
        {"n columns (no total)", Control(), QgStatistic(first, 3, false), Date(2001, 1, 2, 1),
         errc::RoutingModeColumns,
         "error: number of expected columns in @ doesn't match the number of subbasins "
         "defined in the control file!",
         1},
        {"start date missing", Control(), QgStatistic(first, 9), ModelDate{0, 0, 1, 1, 1984},
         errc::RoutingModeStartDate,
         "error looking for start date 1984-01-01 00:00 (run into error at actual "
         "position: 2001-01-02 09:00) in @",
         1},
        {"no 21st line", Control(""), QgStatistic(first, 3), Date(2001, 1, 2, 1),
         errc::ControlFileEntry, "error in control file, name of the Qgstatfiles in ", 0},
        {"control file gone", Control(), QgStatistic(first, 3), Date(2001, 1, 2, 1),
         errc::ControlFileOpen, "error opening # (in initialize routingmode)", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RoutingBasin basin;
        basin.Write(c.control);
        if (!c.input.empty())
            WriteFile(basin.File("qg.stat"), c.input);
        auto r = MakeRoutingOnly(basin, c.start, Date(2001, 12, 31, 24));
        std::string text = c.text;
        if (const std::size_t at = text.find('#'); at != std::string::npos)
        {
            text.replace(at, 1, basin.File("control.txt"));
            std::remove(basin.File("control.txt").c_str());
        }
        EXPECT_CODE(c.code, r->ConnectDischarges(nullptr));
        if (const std::size_t at = text.find('@'); at != std::string::npos)
            text.replace(at, 1, basin.File("qg.stat"));
        EXPECT_TRUE(Contains(basin.Console(), text)) << basin.Console();
        const std::string xml = basin.Captured().CloseAndReadXml();
        EXPECT_TRUE(Contains(xml, "level=\"" + std::to_string(c.level) + "\"")) << xml;
    }
}
