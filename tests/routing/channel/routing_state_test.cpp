// The channel routing's state section: written, read and written again to the same bytes (with
// and without exchange records, either way round), the older section, the conversion of channels
// saved with another layout and time step, the read modes, the failures, the reservoirs'
// histories, and restarts that continue an unbroken run (also while an outlet owes irrigation
// water).

#include "config/tracer.h"
#include "core/errors.h"
#include "soil/column/river_exchange.h"
#include "soil/frame/statefile.h"
#include "tests/routing/channel/routing_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <sys/stat.h>

namespace
{
// Hour n (1, 2, ...) after 1 January 2001, 0 h.
ModelDate Hour(int n)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int day = n / 24;
    int month = 0;
    while (day >= days[month])
        day -= days[month++];
    return ModelDate{0, n % 24, day + 1, month + 1, 2001};
}

// The runoff of the three sub-basins as the soil model hands it: water (mm per step) and the
// tracer concentrations.
struct Runoff
{
    explicit Runoff(int tracers)
        : values(static_cast<std::size_t>(tracers) + 1, std::vector<double>(4, 0.0))
    {
        for (auto& v : values)
            rows.push_back(v.data());
    }
    double** Qg() { return rows.data(); }
    // A synthetic hydrograph: a base flow and an event every ten days, sub-basins in turn, so
    // that the channels' delays grow and shrink.
    void Set(int step)
    {
        for (int i = 1; i <= 3; ++i)
        {
            const double x = (step + 37 * i) % 240 - 40.0;
            values[0][static_cast<std::size_t>(i)] = 0.02 * i + 1.5 * std::exp(-x * x / 200.0);
            for (std::size_t t = 1; t < values.size(); ++t)
                values[t][static_cast<std::size_t>(i)] = 2.0 + std::sin(0.1 * step + i);
        }
    }
    std::vector<std::vector<double>> values;
    std::vector<double*> rows;
};

// A channel of several sub-channels whose delays change with the discharge (the fixture's table
// "1 1000 30 4": 4 sub-intervals).
const char* kLongChannel = " = 2 = 4 = 10 = 20 = 1.5 = 25 = 15 = 0.002 = 4000 = ";

std::string Rules(int code, const char* table)
{
    return "[abstraction_rule_reservoir_" + std::to_string(code) + "]\n" + table;
}
const char* kRule = "3\n0 0\n2e6 5\n8e6 40\n";

// Element 2 takes sub-basin 1 through a long channel and holds two reservoirs that both keep a
// running average; element 3 takes 2 and a constant inflow.
std::string ReservoirNetwork()
{
    return RoutingSection()
               .Line("TG 2 = 82.7 = 1.0")
               .Line(std::string("OL 1") + kLongChannel + "45.2")
               .Line("SP 1 file = sp1.txt V0 = 4e6 C0 = 1.5 dTmin = 600 UseRunningAvg = 24")
               .Line("SP 2 file = sp2.txt V0 = 3e6 C0 = 0.5 dTmin = 600 UseRunningAvg = 3")
               .Line("TG 3 = 150 = 1.0")
               .Line(std::string("OL 2") + kLongChannel + "82.7")
               .Line(std::string("ZL 1 = constant 1.5") + kLongChannel + "30")
               .Text() +
           Rules(1, kRule) + Rules(2, kRule);
}

// One element: sub-basins 1 and 2 joined in one channel to the outlet of 3, and an inflow.
std::string CombinedNetwork()
{
    return RoutingSection()
        .Line("TG 3 = 150 = 1.0")
        .Line(std::string("SUMTRIB 1&2") + kLongChannel + "82.7")
        .Line(std::string("ZL 1 = constant 0.8") + kLongChannel + "30")
        .Text();
}

TracerEntry* OneTracer()
{
    static TracerEntry table[2];
    table[1].shortName = "no3";
    table[1].statExt = "sta";
    table[1].statCode = 2001;
    return table;
}

// A routing of the basin's control file, bound to runoff and initialised; readMode as the soil
// model hands it.
std::unique_ptr<abflussmodellklasse> Start(RoutingBasin& basin, Runoff& runoff, int tracers,
                                           int readMode, const ModelDate& start = Hour(1))
{
    SubmodelSettings s = basin.Settings();
    s.inputDirectory = basin.File("");
    int status = -1;
    auto r = basin.Make(status, start, tracers, tracers > 0 ? OneTracer() : nullptr, &s, readMode);
    EXPECT_EQ(status, 0) << basin.Console();
    if (status != 0 || r->IsActive() <= 0)
        return r;
    r->ConnectDischarges(runoff.Qg());
    r->InitRouting();
    return r;
}

void RunHours(abflussmodellklasse& r, Runoff& runoff, int first, int last)
{
    for (int n = first; n <= last; ++n)
    {
        runoff.Set(n);
        r.RunStep(Hour(n));
    }
}

std::string WriteState(abflussmodellklasse& r, const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "w");
    EXPECT_NE(f, nullptr);
    if (!f)
        return "";
    r.WriteStorageContent(f);
    std::fclose(f);
    return ReadFile(path);
}

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// The lines of text without those that contain part.
std::string WithoutLines(const std::string& text, const std::string& part)
{
    std::string out;
    std::size_t at = 0;
    while (at < text.size())
    {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(at, end - at);
        if (line.find(part) == std::string::npos)
            out += line;
        at = end;
    }
    return out;
}
} // namespace

// Written, read back and written again: the same bytes, for a network with reservoirs and one
// with a combined channel, with one tracer, with and without exchange records. The reservoirs'
// storages and histories come back; a file written with records is read without them and the
// reverse (the records then stay as bound, one INFO entry).
TEST(RoutingState, WriteReadWriteGivesTheSameBytes)
{
    if (!FirstProcess())
        GTEST_SKIP() << "the routing runs on the first process";
    struct Case
    {
        const char* name;
        std::string text;
        int tracers;
    };
    const Case cases[] = {
        {"reservoirs", ReservoirNetwork(), 0},
        {"combined channel, one tracer", CombinedNetwork(), 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RoutingBasin basin;
        basin.Write(c.text);
        Runoff runoff(c.tracers);
        runoff.Set(0);
        RiverExchangeRecord records[4];
        auto a = Start(basin, runoff, c.tracers, 0);
        a->SetRiverExchangeRecords(records);
        RunHours(*a, runoff, 1, 100);
        // A reservoir that owes irrigation water writes it on a line of its own.
        const bool owes = a->ElementCount() >= 2 && a->Element(2).ReservoirCount() >= 2;
        if (owes)
            a->Element(2).Reservoir(2).RestoreIrrigationOwed(123.25);
        const std::string first = WriteState(*a, basin.File("state_0"));
        EXPECT_EQ(first.rfind("[routing_model_v2]\n60 (timestep in minutes)\n", 0), 0u);
        EXPECT_EQ(
            Contains(first, "123.25 (reservoirirrigationowed[2] irrigation water owed, m3)\n"),
            owes);
        EXPECT_TRUE(Contains(first, "(riverflow_table["));
        ASSERT_GE(a->Element(1).Channel(1).table.subChannels, 2) << "a channel of sub-channels";

        RiverExchangeRecord again[4];
        auto b = Start(basin, runoff, c.tracers, 1);
        b->SetRiverExchangeRecords(again);
        b->ReadStorageContent("state_0", 1);
        EXPECT_EQ(WriteState(*b, basin.File("again_0")), first);
        EXPECT_EQ(b->StorageFileName(), "state_0");
        for (int e = 1; e <= a->ElementCount(); ++e)
            for (int j = 1; j <= a->Element(e).ReservoirCount(); ++j)
            {
                SP_class& x = a->Element(e).Reservoir(j);
                SP_class& y = b->Element(e).Reservoir(j);
                EXPECT_NEAR(y.Volume(), x.Volume(), 1e-5 * x.Volume());
                EXPECT_EQ(y.IrrigationOwed(), x.IrrigationOwed());
                ASSERT_EQ(y.RunningAverageHistory().size(), x.RunningAverageHistory().size());
                EXPECT_EQ(x.RunningAverageHistory().size(), j == 1 ? 24u : 3u);
                for (std::size_t k = 0; k < x.RunningAverageHistory().size(); ++k)
                    EXPECT_NEAR(y.RunningAverageHistory()[k], x.RunningAverageHistory()[k],
                                1e-5 * x.RunningAverageHistory()[k]);
            }
        for (int i = 1; i <= 2; ++i)
            EXPECT_NEAR(again[i].discharge, records[i].discharge, 1e-5 * records[i].discharge);

        // Read without records: the record lines are passed over.
        auto d = Start(basin, runoff, c.tracers, 1);
        d->ReadStorageContent("state_0", 1);
        const std::string without = WriteState(*d, basin.File("without_0"));
        EXPECT_EQ(without, WithoutLines(first, "(riverflow_table["));
        // And the reverse: the records stay as bound, and the INFO entry says so.
        RiverExchangeRecord bound[4];
        auto e = Start(basin, runoff, c.tracers, 1);
        e->SetRiverExchangeRecords(bound);
        const double boundDischarge = bound[1].discharge;
        e->ReadStorageContent("without_0", 1);
        EXPECT_EQ(bound[1].discharge, boundDischarge);
        EXPECT_TRUE(Contains(basin.Console(), "holds no river exchange records"));
        EXPECT_EQ(WithoutLines(WriteState(*e, basin.File("x_0")), "(riverflow_table["), without);
    }
}

// The block of an element in the order written: outlet line, per tracer the header and the
// buffer (one line of s values, one line of s + maxdelta values per sub-channel), the
// sub-channels' outflows and shares, the reservoirs with their windows and histories.
TEST(RoutingState, LinesOfAnElement)
{
    if (!FirstProcess())
        GTEST_SKIP() << "the routing runs on the first process";
    RoutingBasin basin;
    basin.Write(ReservoirNetwork());
    Runoff runoff(0);
    auto r = Start(basin, runoff, 0, 0);
    RunHours(*r, runoff, 1, 5);
    const std::string text = WriteState(*r, basin.File("state_0"));
    const RoutingChannel& c = r->Element(1).Channel(1);
    const int s = 4, delta = c.table.rows[1].delay, m = c.table.subChannels;
    char head[200];
    std::snprintf(head, sizeof head,
                  "2 (routing subbasin with tributaries 1)\n\n0 1 4 %d %d (tracer/flow index and "
                  "tributary subbasin, subint, maxdelta, num-subchannels)\n",
                  delta, m);
    EXPECT_TRUE(Contains(text, head)) << text.substr(0, 400);
    // Line lengths of the first buffer: s, then s + maxdelta values per sub-channel.
    std::size_t at = text.find(head) + std::strlen(head);
    std::vector<int> counts;
    for (int line = 0; line <= m; ++line)
    {
        const std::size_t end = text.find('\n', at);
        const std::string l = text.substr(at, end - at);
        counts.push_back(static_cast<int>(std::count(l.begin(), l.end(), '\t')));
        at = end + 1;
    }
    EXPECT_EQ(counts[0], s);
    for (int k = 1; k <= m; ++k)
        EXPECT_EQ(counts[static_cast<std::size_t>(k)], s + delta);
    EXPECT_TRUE(Contains(text, " (wqtab[local tributary 1].Qaus[subchannel 1][1..4])\n"));
    EXPECT_TRUE(Contains(text, " (wqtab[local tributary 1].qvzuq[subchannel 1])\n"));
    EXPECT_TRUE(Contains(text, "2 (number of reservoirs)\n"));
    EXPECT_TRUE(Contains(text, "24 (useRunningAvg reservoir 1)\n"));
    EXPECT_TRUE(Contains(text, "3 (useRunningAvg reservoir 2)\n"));
    // The inflow's header runs on into its first values.
    EXPECT_TRUE(Contains(text, "(tracer/flow index and external inflow, subint, maxdelta, "
                               "num-subchannels)0.") ||
                Contains(text, "(tracer/flow index and external inflow, subint, maxdelta, "
                               "num-subchannels)1."));
    EXPECT_EQ(text.substr(text.size() - 3), "\n\n\n");
}

// Read modes 0, 2 and 4 leave the routing as it started although the file is there (a file that
// every other mode would refuse); without a name nothing is read and no name kept.
TEST(RoutingState, ReadModesThatReadNothing)
{
    if (!FirstProcess())
        GTEST_SKIP() << "the routing runs on the first process";
    RoutingBasin basin;
    basin.Write(ReservoirNetwork());
    WriteFile(basin.File("state_0"), "[routing_model_v2]\n60 (timestep in minutes)\n9 (x)\n");
    Runoff runoff(0);
    auto r = Start(basin, runoff, 0, 0);
    for (int mode : {0, 2, 4})
    {
        SCOPED_TRACE(mode);
        r->ReadStorageContent("state_0", mode);
        EXPECT_EQ(r->StorageFileName(), "state_0");
    }
    r->ReadStorageContent(nullptr, 1);
    for (int mode : {1, 3, 5})
    {
        SCOPED_TRACE(mode);
        EXPECT_CODE(errc::RoutingStateContent, r->ReadStorageContent("state_0", mode));
    }
}

// The failures of reading: no file (64), no section (71), and blocks that do not belong to the
// routing (71) or owe negative water, each with the path and the position within the element's
// block.
TEST(RoutingState, ReadFailures)
{
    if (!FirstProcess())
        GTEST_SKIP() << "the routing runs on the first process";
    RoutingBasin basin;
    basin.Write(ReservoirNetwork());
    Runoff runoff(0);
    auto w = Start(basin, runoff, 0, 0);
    const std::string good = WriteState(*w, basin.File("good_0"));
    const std::string path = basin.File("bad_0");
    struct Case
    {
        const char* name;
        std::string text; // empty: no file
        int code;
        std::string message;
    };
    const std::string header0 = "\n0 1 4 ";
    // Channel 1's last filled positions: one beyond the window of its last sub-channel.
    const std::string filledTag = " (wqtab[local tributary 1].lastfilled[";
    const std::size_t filledAt = good.find(filledTag);
    const std::size_t filledLine = good.rfind('\n', filledAt) + 1;
    const RoutingChannel& ch1 = w->Element(1).Channel(1);
    std::string filledBad;
    for (int j = 1; j <= ch1.table.subChannels; ++j)
        filledBad += j < ch1.table.subChannels
                         ? std::to_string(ch1.lastFilled[static_cast<std::size_t>(j)]) + " "
                         : std::to_string(4 + ch1.table.storageElements + 1);
    const std::string badFilled = good.substr(0, filledLine) + filledBad + good.substr(filledAt);
    const Case cases[] = {
        {"no file", "", errc::StateFileOpen, "error opening storage content file " + path},
        {"no section", "[unsatzon_model_v2]\n", errc::StateSectionMissing,
         "error locking for the section [routing_model_v2] or [routing_model] in " + path},
        {"sub-basin code", Replace(good, "2 (routing subbasin", "5 (routing subbasin"),
         errc::RoutingStateContent,
         "error reading subbasin code in file " + path + " (position 0)"},
        {"tracer code", Replace(good, header0, "\n7 1 4 "), errc::RoutingStateContent,
         "error reading tracer code (expected 0, read 7) in file " + path + " (position 1)"},
        {"flow index", Replace(good, header0, "\n0 3 4 "), errc::RoutingStateContent,
         "error reading tributary index (expected 1, read 3) in file " + path},
        {"extensions", Replace(good, header0, "\n0 1 x "), errc::RoutingStateContent,
         "error reading routing_model_v2 extensions src_subint, src_maxdelta and "
         "src_numchannels for routing channel 1 in file " +
             path},
        {"last filled position out of its sub-channel", badFilled, errc::RoutingStateContent,
         "error reading the last filled position of sub-channel " +
             std::to_string(ch1.table.subChannels) + " of routing channel 1 in file " + path},
        {"reservoir count", Replace(good, "2 (number of reservoirs)", "3 (number of reservoirs)"),
         errc::RoutingStateContent, "error reading reservoir code in file " + path},
        {"negative irrigation debt",
         Replace(good, "tributaries 1)\n",
                 "tributaries 1)\n-0.5 (irrigationdebt[2] of the outlet, mm over its catchment)\n"),
         errc::RoutingStateContent,
         "error reading the irrigation debt of routing subbasin 2 in file " + path +
             " (position 1)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::remove(path.c_str());
        if (!c.text.empty())
            WriteFile(path, c.text);
        auto r = Start(basin, runoff, 0, 0);
        EXPECT_CODE(c.code, r->ReadStorageContent("bad_0", 1));
        EXPECT_TRUE(Contains(basin.Console(), c.message)) << basin.Console();
    }
    // The operation for values that differ from the control file.
    EXPECT_CODE(errc::StorageValueMismatch, w->StorageValueMismatch("time step", "60", "30"));
    EXPECT_TRUE(Contains(basin.Console(),
                         "error in storage file content reading time step:\nvalue in actual "
                         "control is:   60\nbut value in storage file is: 30\nTalvo throws..."));
}

// A number that is not finite in a line of the section ends the restart with the file and the
// line: the retention concentrations (read as a whole line), a sub-channel's outflow and a
// reservoir's volume (read number by number).
TEST(RoutingState, NonFiniteValuesEndTheRestart)
{
    if (!FirstProcess())
        GTEST_SKIP() << "the routing runs on the first process";
    RoutingBasin basin;
    basin.Write(ReservoirNetwork());
    Runoff runoff(1);
    auto w = Start(basin, runoff, 1, 0);
    const std::string good = WriteState(*w, basin.File("good_0"));
    const std::string path = basin.File("bad_0");
    struct Case
    {
        const char* tag; // the line whose first number becomes value
        const char* value;
    };
    const Case cases[] = {{"].retentionconc[", "nan"},
                          {"(wqtab[local tributary 1].Qaus[subchannel 1]", "inf"},
                          {" (reservoir 1)", "-nan"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.tag);
        const std::size_t at = good.find(c.tag);
        ASSERT_NE(at, std::string::npos);
        const std::size_t start = good.rfind('\n', at) + 1;
        const std::size_t end = good.find_first_of(" \t", start);
        const std::string bad = good.substr(0, start) + c.value + good.substr(end);
        const long line =
            std::count(bad.begin(), bad.begin() + static_cast<std::ptrdiff_t>(start), '\n') + 1;
        WriteFile(path, bad);
        auto r = Start(basin, runoff, 1, 0);
        EXPECT_CODE(errc::StateValueNotFinite, r->ReadStorageContent("bad_0", 1));
        EXPECT_TRUE(Contains(basin.Console(), "is not a finite number in line " +
                                                  std::to_string(line) +
                                                  " of the storage content file " + path))
            << basin.Console();
    }
}

// A reservoir's volume or a tracer's concentration below 0, or a volume line that is missing (the
// window line below it read in its place), ends the restart naming the reservoir, the file and
// the line, where the reservoir would otherwise start empty.
TEST(RoutingState, ReservoirValuesOutOfRangeEndTheRestart)
{
    if (!FirstProcess())
        GTEST_SKIP() << "the routing runs on the first process";
    RoutingBasin basin;
    basin.Write(ReservoirNetwork());
    Runoff runoff(1);
    auto w = Start(basin, runoff, 1, 0);
    const std::string good = WriteState(*w, basin.File("good_0"));
    const std::string path = basin.File("bad_0");
    const std::size_t at = good.find(" (reservoir 1)\n");
    ASSERT_NE(at, std::string::npos);
    const std::size_t start = good.rfind('\n', at) + 1;
    const long line =
        std::count(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(start), '\n') + 1;
    const std::string volumes = good.substr(start, at - start); // "V C "
    const std::string concentration = volumes.substr(volumes.find(' ') + 1);
    struct Case
    {
        const char* name;
        std::string text;
        int code;
        std::string message;
    };
    const Case cases[] = {
        {"negative volume", good.substr(0, start) + "-134812 " + concentration + good.substr(at),
         errc::StateValueOutOfRange,
         "the volume of reservoir 1 = -134812 is below 0 (line " + std::to_string(line) +
             " of the storage content file " + path + ")"},
        {"negative concentration",
         good.substr(0, start) + volumes.substr(0, volumes.find(' ')) + " -0.25 " + good.substr(at),
         errc::StateValueOutOfRange,
         "the concentration of tracer 1 in reservoir 1 = -0.25 is below 0 (line " +
             std::to_string(line) + " of the storage content file " + path + ")"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteFile(path, c.text);
        auto r = Start(basin, runoff, 1, 0);
        EXPECT_CODE(c.code, r->ReadStorageContent("bad_0", 1));
        EXPECT_TRUE(Contains(basin.Console(), c.message)) << basin.Console();
    }
    // Without tracers the window line's first number would pass for the volume.
    Runoff water(0);
    auto v = Start(basin, water, 0, 0);
    const std::string plain = WriteState(*v, basin.File("plain_0"));
    const std::size_t end = plain.find(" (reservoir 1)\n") + 15;
    const std::size_t from = plain.rfind('\n', end - 2) + 1;
    WriteFile(path, plain.substr(0, from) + plain.substr(end));
    auto r = Start(basin, water, 0, 0);
    EXPECT_CODE(errc::RoutingStateContent, r->ReadStorageContent("bad_0", 1));
    EXPECT_TRUE(Contains(basin.Console(), "the volume line of reservoir 1 is missing (its window "
                                          "line stands in its place) in file " +
                                              path))
        << basin.Console();
}

// The older section "[routing_model]": two-integer headers, no time-step line, no window lines;
// read with the current layout, after an INFORMATION entry; the reservoirs keep their histories.
TEST(RoutingState, OlderSection)
{
    if (!FirstProcess())
        GTEST_SKIP() << "the routing runs on the first process";
    RoutingBasin basin;
    basin.Write(ReservoirNetwork());
    Runoff runoff(0);
    auto a = Start(basin, runoff, 0, 0);
    RunHours(*a, runoff, 1, 60);
    const std::string v2 = WriteState(*a, basin.File("v2_0"));
    // The older form of the same state: headers "t x s maxdelta m (" become "t x (", no
    // time-step line, no window and history lines.
    std::string older;
    bool skipNext = false;
    for (std::size_t at = 0; at < v2.size();)
    {
        std::size_t end = v2.find('\n', at);
        end = end == std::string::npos ? v2.size() : end + 1;
        std::string line = v2.substr(at, end - at);
        at = end;
        const bool window = Contains(line, "useRunningAvg");
        if (skipNext || window || Contains(line, "(timestep in minutes)"))
        {
            skipNext = window;
            continue;
        }
        const std::size_t comment = line.find(" (tracer/flow index");
        if (comment != std::string::npos)
        {
            int t = 0, x = 0;
            std::sscanf(line.c_str(), "%d %d", &t, &x);
            line = std::to_string(t) + " " + std::to_string(x) + line.substr(comment);
        }
        older += line;
    }
    older = Replace(older, "[routing_model_v2]", "[routing_model]");
    WriteFile(basin.File("v1_0"), older);
    auto b = Start(basin, runoff, 0, 1);
    b->ReadStorageContent("v1_0", 1);
    EXPECT_TRUE(Contains(basin.Console(),
                         "INFORMATION: couldn't find section [routing_model_v2], looking now for "
                         "[routing_model] in " +
                             basin.File("v1_0")));
    // The channels and volumes as written; the histories as the restarted run began them.
    const std::string again = WriteState(*b, basin.File("again_0"));
    const auto upTo = [](const std::string& t, const std::string& tag)
    { return t.substr(0, t.find(tag)); };
    const auto from = [](const std::string& t, const std::string& tag)
    { return t.substr(std::min(t.find(tag), t.size())); };
    EXPECT_EQ(upTo(again, "2 (number of reservoirs)"), upTo(v2, "2 (number of reservoirs)"));
    EXPECT_EQ(from(again, "3 (routing subbasin"), from(v2, "3 (routing subbasin"));
    for (int j = 1; j <= 2; ++j)
    {
        EXPECT_NEAR(b->Element(1).Reservoir(j).Volume(), a->Element(1).Reservoir(j).Volume(),
                    1e-5 * a->Element(1).Reservoir(j).Volume());
        EXPECT_EQ(b->Element(1).Reservoir(j).RunningAverageHistory().size(), 1u);
    }
}

namespace
{
// The numbers of line up to the first item that is no number.
std::vector<double> Numbers(const std::string& line)
{
    std::vector<double> values;
    const char* p = line.c_str();
    char* stop = nullptr;
    for (double v = std::strtod(p, &stop); stop != p; v = std::strtod(p, &stop))
    {
        values.push_back(v);
        p = stop;
    }
    return values;
}

// The numbers of each line of text from the line after the first that begins with head, up to
// the next blank line.
std::vector<std::vector<double>> LinesAfter(const std::string& text, const std::string& head)
{
    std::vector<std::vector<double>> lines;
    std::size_t at = text.find(head);
    EXPECT_NE(at, std::string::npos) << head;
    if (at == std::string::npos)
        return lines;
    at = text.find('\n', at + head.size()) + 1;
    while (at < text.size() && text[at] != '\n')
    {
        const std::size_t end = text.find('\n', at);
        lines.push_back(Numbers(text.substr(at, end - at)));
        at = end + 1;
    }
    return lines;
}

// The values of every "Qaus" line of channel c.
std::vector<std::vector<double>> OutflowLines(const std::string& text, int c)
{
    std::vector<std::vector<double>> lines;
    const std::string tag = "(wqtab[local tributary " + std::to_string(c) + "].Qaus[";
    for (std::size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1))
    {
        const std::size_t start = text.rfind('\n', at) + 1;
        lines.push_back(Numbers(text.substr(start, at - start)));
    }
    return lines;
}

// One stored channel block of the older layout's kind: header per tracer, a line of s values
// (9), then per stored sub-channel a line whose first value is first[k] (water; tracers first[k]
// too) followed by values that a conversion passes over; then its sub-channel lines.
std::string StoredBlock(int x, int tracers, int s, int delta, const std::vector<double>& first,
                        double otherValues)
{
    std::string text;
    const int m = static_cast<int>(first.size());
    char line[300];
    for (int t = 0; t <= tracers; ++t)
    {
        std::snprintf(line, sizeof line,
                      "\n%d %d %d %d %d (tracer/flow index and tributary subbasin, subint, "
                      "maxdelta, num-subchannels)\n",
                      t, x, s, delta, m);
        text += line;
        for (int q = 1; q <= s; ++q)
            text += "9\t";
        text += "\n";
        for (int k = 0; k < m; ++k)
        {
            std::snprintf(line, sizeof line, "%g\t", first[static_cast<std::size_t>(k)]);
            text += line;
            for (int q = 2; q <= s + delta; ++q)
                text += std::to_string(otherValues) + "\t";
            text += "\n";
        }
        text += "\n";
    }
    for (int k = 0; k < m; ++k)
    {
        std::snprintf(line, sizeof line, "%g ", first[static_cast<std::size_t>(k)] + 1);
        text += line;
        for (int q = 2; q <= s; ++q)
            text += std::to_string(otherValues) + " ";
        text += " (wqtab[local tributary 1].Qaus[subchannel 1][1..4])\n0.25 (wqtab[local "
                "tributary 1].qvzuq[subchannel 1])\n";
    }
    return text;
}
} // namespace

// A state saved at 60 minutes with two sub-channels, read by a routing of 30 minutes whose
// channel has more: each stored sub-channel's first value spreads over its share of the new
// sub-channels, water halved, concentrations as stored. The element's next channel, stored with
// the current layout, is converted too.
TEST(RoutingState, ConversionOfAnotherLayoutAndTimeStep)
{
    if (!FirstProcess())
        GTEST_SKIP() << "the routing runs on the first process";
    RoutingBasin basin;
    basin.Write(RoutingSection()
                    .Step("30")
                    .Line("TG 3 = 150 = 1.0")
                    .Line(std::string("OL 1") + kLongChannel + "45.2")
                    .Line(std::string("OL 2") + kLongChannel + "37.5")
                    .Text());
    Runoff runoff(1);
    runoff.Set(0);
    auto r = Start(basin, runoff, 1, 1);
    const RoutingChannel& one = r->Element(1).Channel(1);
    const RoutingChannel& two = r->Element(1).Channel(2);
    const int m1 = one.table.subChannels, m2 = two.table.subChannels;
    ASSERT_GE(m1, 3);
    const int d2 = two.table.rows[1].delay;
    std::vector<double> secondFirst(static_cast<std::size_t>(m2));
    for (int k = 0; k < m2; ++k)
        secondFirst[static_cast<std::size_t>(k)] = 2.0 * (k + 1);
    WriteFile(basin.File("old_0"), std::string("[routing_model_v2]\n60.000 (timestep in minutes)\n"
                                               "3 (routing subbasin with tributaries 1 2)\n") +
                                       StoredBlock(1, 1, 4, 1, {4.0, 8.0}, 100) +
                                       StoredBlock(2, 1, 4, d2, secondFirst, 50) +
                                       "0 (number of reservoirs)\n\n\n");
    r->ReadStorageContent("old_0", 1);
    const std::string text = WriteState(*r, basin.File("new_0"));
    for (int t = 0; t <= 1; ++t)
    {
        SCOPED_TRACE(t);
        const double factor = t == 0 ? 0.5 : 1.0;
        const auto first = LinesAfter(text, "\n" + std::to_string(t) + " 1 4 ");
        ASSERT_EQ(static_cast<int>(first.size()), m1 + 1);
        const int half = m1 / 2; // stored sub-channel 1 covers new ones 1..floor(m1 / 2)
        for (int k = 1; k <= m1; ++k)
            for (double v : first[static_cast<std::size_t>(k)])
                EXPECT_EQ(v, factor * (k <= half ? 4.0 : 8.0)) << "sub-channel " << k;
        // Converted although stored with the current layout: the lines' first values.
        const auto second = LinesAfter(text, "\n" + std::to_string(t) + " 2 4 ");
        ASSERT_EQ(static_cast<int>(second.size()), m2 + 1);
        for (int k = 1; k <= m2; ++k)
            for (double v : second[static_cast<std::size_t>(k)])
                EXPECT_EQ(v, factor * 2.0 * k) << "sub-channel " << k;
    }
    const auto out1 = OutflowLines(text, 1);
    ASSERT_EQ(static_cast<int>(out1.size()), m1);
    for (int k = 1; k <= m1; ++k)
        for (double v : out1[static_cast<std::size_t>(k - 1)])
            EXPECT_EQ(v, 0.5 * (k <= m1 / 2 ? 5.0 : 9.0)) << "sub-channel " << k;
    const auto out2 = OutflowLines(text, 2);
    ASSERT_EQ(static_cast<int>(out2.size()), m2);
    for (int k = 1; k <= m2; ++k)
        for (double v : out2[static_cast<std::size_t>(k - 1)])
            EXPECT_EQ(v, 0.5 * (2.0 * k + 1)) << "sub-channel " << k;
}

// The running-average window of the control file holds: a stored history of 30 values under a
// stored window of 48 h keeps the newest 24 (24 h of hourly steps); a stored window of 0 has no
// history line and leaves the history as the run began it.
TEST(RoutingState, RunningAverageHistoryOfTheControlWindow)
{
    if (!FirstProcess())
        GTEST_SKIP() << "the routing runs on the first process";
    RoutingBasin basin;
    basin.Write(ReservoirNetwork());
    Runoff runoff(0);
    auto a = Start(basin, runoff, 0, 0);
    RunHours(*a, runoff, 1, 30);
    std::string text = WriteState(*a, basin.File("state_0"));
    std::string stored;
    for (int v = 1; v <= 30; ++v)
        stored += std::to_string(v) + "e5 ";
    const std::size_t window1 = text.find("24 (useRunningAvg reservoir 1)\n");
    ASSERT_NE(window1, std::string::npos);
    const std::size_t history1 = text.find('\n', window1) + 1;
    text.replace(window1, text.find('\n', history1) + 1 - window1,
                 "48 (useRunningAvg reservoir 1)\n" + stored + "\n");
    const std::size_t window2 = text.find("3 (useRunningAvg reservoir 2)\n");
    const std::size_t history2 = text.find('\n', window2) + 1;
    text.replace(window2, text.find('\n', history2) + 1 - window2,
                 "0 (useRunningAvg reservoir 2)\n");
    WriteFile(basin.File("edited_0"), text);
    auto b = Start(basin, runoff, 0, 1);
    const std::deque<double> began = b->Element(1).Reservoir(2).RunningAverageHistory();
    b->ReadStorageContent("edited_0", 1);
    const std::deque<double>& h = b->Element(1).Reservoir(1).RunningAverageHistory();
    ASSERT_EQ(h.size(), 24u);
    for (std::size_t k = 0; k < 24; ++k)
        EXPECT_EQ(h[k], (7.0 + static_cast<double>(k)) * 1e5);
    EXPECT_EQ(b->Element(1).Reservoir(1).RunningAverageHours(), 24);
    EXPECT_EQ(b->Element(1).Reservoir(2).RunningAverageHistory(), began);
    EXPECT_NEAR(b->Element(1).Reservoir(2).Volume(), a->Element(1).Reservoir(2).Volume(),
                1e-5 * a->Element(1).Reservoir(2).Volume());
}

// At model end the routing's section goes first into the state file's temporary copy; when that
// cannot be written the state of the run is lost (code 64 at the run's end) and the earlier file
// stays as it was.
TEST(RoutingState, WritingFirstAndLosingTheStateKeepsTheEarlierFile)
{
    if (!FirstProcess())
        GTEST_SKIP() << "the routing runs on the first process";
    RoutingBasin basin;
    basin.Write(ReservoirNetwork());
    Runoff runoff(0);
    auto r = Start(basin, runoff, 0, 0);
    StateWriterFlags flags;
    flags.routingActive = true;
    flags.routingWrites = true;
    flags.soilActive = true;
    flags.soilWrites = true;
    const std::string path = basin.File("state_0");
    {
        StateFileAssembly state(&basin.Captured().Log(), path, flags);
        state.Write(StateWriter::ChannelRouting, [&](std::FILE* f) { r->WriteStorageContent(f); });
        state.Write(StateWriter::SoilModel,
                    [&](std::FILE* f) { std::fputs("[unsatzon_model_v2]\n", f); });
        state.Finish();
        EXPECT_FALSE(state.Lost());
    }
    const std::string written = ReadFile(path);
    EXPECT_EQ(written.rfind("[routing_model_v2]\n", 0), 0u);
    EXPECT_TRUE(Contains(written, "\n\n\n[unsatzon_model_v2]\n"));

    // A directory in the way of the temporary file.
    ASSERT_EQ(mkdir((path + ".partial").c_str(), 0755), 0);
    WriteFile(path + ".partial/keep", "x");
    {
        StateFileAssembly state(&basin.Captured().Log(), path, flags);
        state.Write(StateWriter::ChannelRouting, [&](std::FILE* f) { r->WriteStorageContent(f); });
        state.Finish();
        EXPECT_TRUE(state.Lost());
    }
    EXPECT_EQ(ReadFile(path), written);
    EXPECT_TRUE(Contains(basin.Console(), "storage content file " + path));
    EXPECT_EQ(errc::StateFileLost, 64);
}

// A restart continues the unbroken run: two months of hourly steps equal January, its state and
// February from that state within 1e-6 relative, with channels whose delays change and a
// reservoir on a 24-hour running average; also when the state is written on the rising limb of
// sub-basin 1's event, while its channel's delays shrink. Also with "lake_codes" and lakes off:
// the routing then routes its start-up before the state replaces it. On the other processes the
// routing is off and writes nothing.
TEST(RoutingRestart, TwoMonthsEqualOneAndARestart)
{
    struct Case
    {
        const char* name;
        bool lakeCodes;
        int split; // steps before the state is written
        int tracers = 0;
    };
    const int january = 31 * 24, february = 28 * 24;
    // With a tracer the channels' translation buffers and retention storages carry on its
    // concentrations ("retentionconc["), so the routed concentrations continue too.
    const Case cases[] = {{"no lake grid", false, january},
                          {"lake_codes, lakes off", true, january},
                          {"rising limb", false, january - 30},
                          {"rising limb, one tracer", false, january - 30, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RoutingBasin basin;
        if (c.lakeCodes)
        {
            basin.Pool()[2].grid = basin.Pool()[1].grid; // any grid stands for the lake codes
            basin.Pool()[2].fileName = "lakes.asc";
            basin.Pool()[2].identifier = "lake_codes";
        }
        basin.Write(ReservoirNetwork() +
                    (c.lakeCodes ? "[lake_model]\n0\n1\n0.08\n0.001\n1 readgrids\n" : ""));
        Runoff runoff(c.tracers);
        runoff.Set(0);
        auto whole = Start(basin, runoff, c.tracers, 0);
        if (!FirstProcess())
        {
            EXPECT_EQ(whole->IsActive(), 0);
            std::FILE* f = std::tmpfile();
            ASSERT_NE(f, nullptr);
            whole->WriteStorageContent(f);
            EXPECT_EQ(std::ftell(f), 0);
            std::fclose(f);
            basin.Pool()[2] = GridPoolEntry{};
            continue;
        }
        RunHours(*whole, runoff, 1, c.split);
        {
            runoff.Set(0);
            auto first = Start(basin, runoff, c.tracers, 0);
            RunHours(*first, runoff, 1, c.split);
            WriteState(*first, basin.File("state_0"));
        }
        // The runoff handed over before the first step of a restarted run says nothing of the
        // channels' state: here a flood's, whose short delays the channels do not have.
        for (auto& v : runoff.values)
            std::fill(v.begin(), v.end(), 5.0);
        auto second = Start(basin, runoff, c.tracers, 1, Hour(c.split + 1));
        second->ReadStorageContent("state_0", 1);
        // The last filled place of every sub-channel is restored.
        for (int e = 1; e <= 2; ++e)
            for (int i = 1; i <= whole->Element(e).ChannelCount(); ++i)
            {
                const RoutingChannel& x = whole->Element(e).Channel(i);
                EXPECT_EQ(second->Element(e).Channel(i).lastFilled, x.lastFilled)
                    << "element " << e << " channel " << i;
            }
        double worst = 0;
        int worstStep = 0;
        const auto relative = [](double a, double b)
        { return std::fabs(a - b) / std::max(std::fabs(a), 1e-6); };
        for (int n = c.split + 1; n <= c.split + february; ++n)
        {
            runoff.Set(n);
            whole->RunStep(Hour(n));
            second->RunStep(Hour(n));
            double d = relative(whole->Element(1).Reservoir(1).Volume(),
                                second->Element(1).Reservoir(1).Volume());
            for (int t = 0; t <= c.tracers; ++t)
                for (int i = 1; i <= 3; ++i)
                    d = std::max(d, relative(whole->Working(t, i), second->Working(t, i)));
            if (d > worst)
            {
                worst = d;
                worstStep = n;
            }
        }
        EXPECT_LE(worst, 1e-6) << "at step " << worstStep;
        // The restarted run's discharge changed over February: the comparison is not trivial.
        EXPECT_NE(whole->Working(0, 3), second->Working(0, 3) + 1.0);
        basin.Pool()[2] = GridPoolEntry{};
    }
}

// Irrigation water that an outlet could not give is owed across a restart: 5 mm over sub-basin 2
// asked in the last step before the state is written, far more than the outlet of 2 carries in
// its base flow, leaves a debt that the outlet pays over the next days. The restarted run
// continues the unbroken one within 1e-9 relative, step by step, in the flows and the debt; the
// line is written only while a debt is open. The rivers' and reservoirs' offers to irrigation
// for the next step are carried, too. A file without the debt's line owes nothing and is read
// as before.
TEST(RoutingRestart, AnOpenIrrigationDebtIsCarriedOver)
{
    if (!FirstProcess())
        GTEST_SKIP() << "the routing runs on the first process";
    RoutingBasin basin;
    basin.Write(RoutingSection()
                    .Line("TG 2 = 82.7 = 1.0")
                    .Line(std::string("OL 1") + kLongChannel + "45.2")
                    .Line("TG 3 = 150 = 1.0")
                    .Line(std::string("OL 2") + kLongChannel + "82.7")
                    .Text());
    const int split = 100, last = 300;
    // Demand records as irrigation refills them every step: per sub-basin 0..3 the summed
    // demand (mm over the sub-basin), code, area share and weight sum; a little every step on
    // sub-basin 3, and 5 mm on sub-basin 2 in the split step.
    std::array<double, 20> demand{};
    const auto ask = [&demand](abflussmodellklasse& r, int n)
    {
        const double share[4] = {0, 45.2 / 150, 37.5 / 150, 67.3 / 150};
        const double asked[4] = {0, 0, n == split ? 5.0 : 0.0, 0.01};
        for (std::size_t i = 1; i <= 3; ++i)
        {
            demand[5 * i] = 0;
            demand[5 * i + 1] = asked[i];
            demand[5 * i + 2] = static_cast<double>(i);
            demand[5 * i + 3] = share[i];
            demand[5 * i + 4] = 1;
        }
        r.SetIrrigationDemand(demand.data());
    };
    const auto run = [&](abflussmodellklasse& r, Runoff& runoff, int n)
    {
        runoff.Set(n);
        ask(r, n);
        r.RunStep(Hour(n));
    };
    Runoff runoff(0);
    runoff.Set(0);
    auto whole = Start(basin, runoff, 0, 0);
    for (int n = 1; n <= split; ++n)
        run(*whole, runoff, n);
    const double owed = whole->Element(1).IrrigationDebt();
    ASSERT_GT(owed, 1.0) << "a debt open at the split";
    const std::string text = WriteState(*whole, basin.File("state_0"));
    // Behind the outlet's line, with 17 significant digits.
    char head[160];
    std::snprintf(
        head, sizeof head,
        "2 (routing subbasin with tributaries 1)\n%.17g (irrigationdebt[2] of the outlet, "
        "mm over its catchment)\n\n0 1 4 ",
        owed);
    EXPECT_TRUE(Contains(text, head)) << text.substr(0, 400);
    EXPECT_FALSE(Contains(text, "irrigationdebt[3]")) << "no line for an outlet that owes nothing";

    runoff.Set(0);
    auto second = Start(basin, runoff, 0, 1, Hour(split + 1));
    // Irrigation is linked before the state is read, as the driver does.
    second->SetIrrigationDemand(demand.data());
    second->ReadStorageContent("state_0", 1);
    EXPECT_EQ(second->Element(1).IrrigationDebt(), owed);
    // What the rivers offered irrigation at the split is what irrigation takes in the first
    // step after it: the offers are state, too.
    double offered = 0;
    for (int i = 1; i <= 3; ++i)
    {
        EXPECT_EQ(second->GetMaxIrrigation()[0][i], whole->GetMaxIrrigation()[0][i]) << i;
        EXPECT_EQ(second->GetMaxIrrigationFromReservoirs()[0][i],
                  whole->GetMaxIrrigationFromReservoirs()[0][i])
            << i;
        offered += whole->GetMaxIrrigation()[0][i];
    }
    EXPECT_GT(offered, 0.0);
    EXPECT_TRUE(Contains(text, " (irrigationoffer[0][1..3] offered to irrigation for the next "
                               "step)\n"))
        << text;
    EXPECT_EQ(WriteState(*second, basin.File("again_0")), text);
    double worst = 0;
    int worstStep = 0, owing = 0;
    const auto relative = [](double a, double b)
    { return std::fabs(a - b) / std::max(std::fabs(a), 1e-6); };
    for (int n = split + 1; n <= last; ++n)
    {
        run(*whole, runoff, n);
        run(*second, runoff, n);
        double d =
            relative(whole->Element(1).IrrigationDebt(), second->Element(1).IrrigationDebt());
        for (int i = 1; i <= 3; ++i)
            d = std::max(d, relative(whole->Working(0, i), second->Working(0, i)));
        if (d > worst)
        {
            worst = d;
            worstStep = n;
        }
        owing += whole->Element(1).IrrigationDebt() > 0 ? 1 : 0;
    }
    EXPECT_LE(worst, 1e-9) << "at step " << worstStep;
    // The debt lasted well past the restart and was paid off within the window.
    EXPECT_GT(owing, 10);
    EXPECT_EQ(whole->Element(1).IrrigationDebt(), 0.0);

    // Without the line: nothing owed, everything else read as before.
    const std::string without = WithoutLines(text, "irrigationdebt[");
    ASSERT_NE(without, text);
    WriteFile(basin.File("without_0"), without);
    auto third = Start(basin, runoff, 0, 1, Hour(split + 1));
    third->SetIrrigationDemand(demand.data());
    third->ReadStorageContent("without_0", 1);
    EXPECT_EQ(third->Element(1).IrrigationDebt(), 0.0);
    EXPECT_EQ(WriteState(*third, basin.File("x_0")), without);
}
