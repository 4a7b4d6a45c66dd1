// The channel routing on a generated river network: 10,000 sub-basins of one cell each on a
// 100 x 100 zone grid, a random tree whose descriptions are listed upstream first (every
// sub-basin with tributaries is the outlet of one routing element; a third of the elements join
// some tributaries into a combined channel "SUMTRIB"), and 100 constant inflows. Fixed seed.
//
//   routing_bench [steps]      (default 240 hourly steps)
//
// Reports, for 0 and 2 tracers: the set-up (reading the descriptions, building the channel
// tables and writing their files), the time per reach and step of the routing (the channels of
// all elements; the routed statistic writes nothing), and the start-up routing's number of
// repetitions N with its time estimated as N steps (the travel times of all elements add up, so
// N grows with the number of elements, not with the longest flow path). The routing has no parallel loop (each element reads its upstream outlets),
// so it runs on one thread; there are no thread figures. A second network, the same with a
// reservoir (a two-season rule, 60 sub-steps of 60 s per hourly step) and an "extern"
// abstraction at every tenth outlet, gives the time per element-step with and without them.
//
// The time per reach-step is set beside the program's earlier figure (docs/speed.md: the
// program of fd2688f, before the channel statistic and the tracer budget came into the step,
// built the same way and measured interleaved with this one on one core): the ratio, with the
// load average at the start and at the end, since the machine may be shared and the step,
// which shifts every channel's buffer window, is bound by memory.

#include "bench/bench_harness.h"
#include "config/tracer.h"
#include "core/log/diaglog.h"
#include "core/memory_handling.h"
#include "core/model/gridpool.h"
#include "core/model/zonalstat.h"
#include "routing/channel/abfluss.h"

#include <cmath>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>

namespace
{
constexpr int kSide = 100;
constexpr int kBasins = kSide * kSide;
constexpr int kInflows = 100;
constexpr double kCellKm2 = 0.0625; // 250 m cells

// The generated network: the downstream sub-basin of each (0 for the last, the basin outlet).
struct Network
{
    std::vector<int> downstream; // 1..kBasins
    std::vector<std::vector<int>> upstream;
    std::vector<double> catchment; // km2
};

Network MakeNetwork(std::mt19937& random)
{
    Network n;
    n.downstream.assign(kBasins + 1, 0);
    n.upstream.assign(kBasins + 1, {});
    n.catchment.assign(kBasins + 1, kCellKm2);
    for (int i = 1; i < kBasins; ++i)
    {
        std::uniform_int_distribution<int> next(i + 1, std::min(kBasins, i + 40));
        n.downstream[i] = next(random);
        n.upstream[static_cast<std::size_t>(n.downstream[i])].push_back(i);
    }
    for (int i = 1; i < kBasins; ++i)
        n.catchment[static_cast<std::size_t>(n.downstream[i])] += n.catchment[i];
    return n;
}

// Ten channel values with a random length and storage constants.
std::string ChannelValues(std::mt19937& random, double areaKm2)
{
    std::uniform_real_distribution<double> k(0.5, 3.0), length(200, 1500);
    char text[200];
    std::snprintf(text, sizeof text, " = %.2f = %.2f = 8 = 30 = 1.0 = 30 = 15 = 0.02 = %.0f = %.4f",
                  k(random), 4 * k(random), length(random), areaKm2);
    return text;
}

// works: a reservoir and an abstraction at every tenth outlet, with the reservoirs' rule
// sections after the descriptions.
std::string ControlFile(const Network& n, std::mt19937& random, const std::string& folder,
                        bool works = false)
{
    std::ostringstream rules;
    std::ostringstream t;
    t << "[output_interval]\n24\n1\n1    measure\n0\n[routing_model]\n1\n60\n10 1000 30 4\n"
      << folder << "routed.stat 0\nno_observed_file.txt\n0\n0\n";
    std::bernoulli_distribution combined(1.0 / 3.0);
    int inflow = 0;
    const int elements = static_cast<int>(std::count_if(n.upstream.begin(), n.upstream.end(),
                                                        [](const auto& u) { return !u.empty(); }));
    const int inflowEvery = std::max(1, elements / kInflows);
    int element = 0;
    for (int g = 1; g <= kBasins; ++g)
    {
        const std::vector<int>& up = n.upstream[static_cast<std::size_t>(g)];
        if (up.empty())
            continue;
        ++element;
        char tg[80];
        std::snprintf(tg, sizeof tg, "TG %d = %.4f = 1.0\n", g,
                      n.catchment[static_cast<size_t>(g)]);
        t << tg;
        std::size_t first = 0;
        if (up.size() >= 2 && combined(random))
        {
            // The first two to four tributaries join.
            const std::size_t count = std::min<std::size_t>(up.size(), 4);
            double area = 0;
            t << "SUMTRIB " << up[0];
            for (std::size_t k = 0; k < count; ++k)
            {
                area += n.catchment[static_cast<std::size_t>(up[k])];
                if (k > 0)
                    t << "&" << up[k];
            }
            t << ChannelValues(random, area) << "\n";
            first = count;
        }
        for (std::size_t k = first; k < up.size(); ++k)
            t << "OL " << up[k]
              << ChannelValues(random, n.catchment[static_cast<std::size_t>(up[k])]) << "\n";
        if (inflow < kInflows && element % inflowEvery == 0)
            t << "ZL " << ++inflow << " = constant 0.8" << ChannelValues(random, 20.0) << "\n";
        if (works && element % 10 == 0)
        {
            t << "AL " << element << " = extern ab" << element << ".txt 0.01 0.1 0.5 m3/s\n";
            t << "SP " << element << " file = sp" << element
              << ".txt V0 = 1e6 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 60\n";
            rules << "[abstraction_rule_reservoir_" << element
                  << "]\n3 1 182\n0 0 0\n5e5 1 2\n2e6 4 8\nTargetCap = 6 6\n"
                     "WeekDays = 1234567 12345\nstart_hour = 0 6\nstop_hour = 23 20\n\n";
        }
    }
    t << rules.str() << "[special_output]\n0\n60\n";
    return t.str();
}

// The earlier figure of docs/speed.md: ns per reach-step at 0 and 2 tracers of the program of
// fd2688f on a quiet core (three rounds), where wall and processor time agree.
constexpr double kEarlierNs[2] = {1200, 1591};

struct Measured
{
    double setup = 0, startUp = 0, step = 0;
    double stepCpu = 0; // processor seconds of the steps (the machine may be shared)
    int repetitions = 0, channels = 0, elements = 0;
    long subChannels = 0; // sub-channels of all channels (each translates and retains)
};

Measured RunRouting(int tracerCount, int steps, const std::string& control,
                    const bench::ScratchFolder& folder)
{
    memory_handling owner;
    Grid zones = owner.matrix(1, kSide, kSide, kSide);
    std::vector<int> rank(kBasins + 1);
    std::vector<ZoneRecord> records(kBasins + 1);
    std::vector<RowExtent> extents(kSide + 1, RowExtent{1, kSide});
    records[0] = ZoneRecord{0, 0, 1, kBasins * kCellKm2, 0};
    for (int i = 1; i <= kBasins; ++i)
    {
        rank[static_cast<std::size_t>(i)] = i;
        records[static_cast<std::size_t>(i)] = ZoneRecord{0, 0, double(i), 1.0 / kBasins, 0};
        zones[(i - 1) / kSide + 1][(i - 1) % kSide + 1] = i;
    }
    GridPool pool;
    pool[1].grid = zones;
    pool[1].fileName = "zones.asc";
    pool[1].identifier = "zonegrid_soilmodel";
    pool[1].firstRow = 1;
    pool[1].lastRow = kSide;
    StatisticRegistry registry = CreateStatisticRegistry();
    std::ostringstream quiet;
    DiagnosticsLog log(folder.File("diag.xml"), 0, &quiet);
    SubmodelSettings s;
    s.registry = &registry;
    s.sectionName = "routing_model";
    s.cellsize = 250;
    s.nodata = -9999;
    s.controlFileName = folder.File("control.txt");
    s.pool = &pool;
    s.zoneRank = rank.data();
    s.zoneRecords = records.data();
    s.rowExtents = extents.data();
    s.zoneCount = kBasins;
    s.maxZoneCode = kBasins;
    s.ncols = kSide;
    s.nrows = kSide;
    s.firstRow = 1;
    s.lastRow = kSide;
    s.end = ModelDate{0, 24, 31, 12, 2001};
    s.outputDirectory = folder.Path().string() + "/";
    std::vector<TracerEntry> tracers(static_cast<std::size_t>(tracerCount) + 1);
    for (int t = 1; t <= tracerCount; ++t)
    {
        TracerEntry& e = tracers[static_cast<std::size_t>(t)];
        e.shortName = "tr" + std::to_string(t);
        e.statExt = "sta";
        e.path = folder.Path().string() + "/";
        e.radioactive = t == 1 ? 1 : 0;
        e.halfTime = t == 1 ? 12.3 : -9999;
    }
    std::ofstream(s.controlFileName) << control;

    Measured m;
    const ModelDate start{0, 1, 1, 1, 2001};
    int status = 0;
    std::unique_ptr<abflussmodellklasse> routing;
    double t0 = bench::Now();
    // Read mode 1 (a state file to be read) leaves the start-up routing out: its repetitions
    // are counted and their time estimated from the steps below, since on this network they
    // run to tens of thousands.
    routing = std::make_unique<abflussmodellklasse>(status, &log, s, start, tracerCount,
                                                    tracers.data(), 1);
    m.setup = bench::Now() - t0;
    if (status != 0)
    {
        std::printf("set-up failed with code %d\n", status);
        return m;
    }
    m.elements = routing->ElementCount();
    for (int e = 1; e <= routing->ElementCount(); ++e)
    {
        const routingclass& element = routing->Element(e);
        m.channels += element.ChannelCount();
        for (int i = 1; i <= element.ChannelCount(); ++i)
            m.subChannels += element.Channel(i).table.subChannels;
    }
    const std::string nt = " nt " + std::to_string(tracerCount);
    bench::Report("set-up (tables, files)" + nt, m.setup, m.channels, "channels");
    std::vector<std::vector<double>> runoff(static_cast<std::size_t>(tracerCount) + 1,
                                            std::vector<double>(kBasins + 1, 0.1));
    std::vector<double*> qg;
    for (auto& r : runoff)
        qg.push_back(r.data());
    routing->ConnectDischarges(qg.data());
    t0 = bench::Now();
    routing->InitRouting();
    m.startUp = bench::Now() - t0;
    m.repetitions = routing->StartUpRepetitions();
    bench::Report("set-up of the start state" + nt, m.startUp, m.channels, "channels");
    t0 = bench::Now();
    const std::clock_t cpu0 = std::clock();
    for (int n = 1; n <= steps; ++n)
    {
        const double rain = 0.1 + 2.0 * std::max(0.0, std::sin(n / 12.0));
        for (int i = 1; i <= kBasins; ++i)
            runoff[0][static_cast<std::size_t>(i)] = rain * (1 + (i % 7) / 7.0);
        routing->RunStep(ModelDate{0, n % 24, 1 + n / 24, 1, 2001});
    }
    m.step = bench::Now() - t0;
    m.stepCpu = double(std::clock() - cpu0) / CLOCKS_PER_SEC;
    routing->DeleteModule();
    owner.FreeMatrix(zones, 1, kSide, kSide);
    return m;
}
} // namespace

int main(int argc, char** argv)
{
    const int steps = argc > 1 ? std::atoi(argv[1]) : 240;
    std::mt19937 random(20261213);
    const Network network = MakeNetwork(random);
    bench::ScratchFolder folder("routing_bench");
    const std::string control = ControlFile(network, random, "");
    // The routing writes its channel tables into the working directory.
    if (chdir(folder.Path().c_str()) != 0)
        return 1;
    bench::Note("channel routing: 10,000 sub-basins, 100 inflows, " + std::to_string(steps) +
                " hourly steps, 4 sub-intervals (load " + std::to_string(bench::LoadAverage()) +
                ")");
    for (int tracers : {0, 2})
    {
        const Measured m = RunRouting(tracers, steps, control, folder);
        const std::string nt = " nt " + std::to_string(tracers);
        bench::Report("routing steps" + nt, m.step, double(steps) * m.channels, "reach-steps");
        const double cpuPerReachStep = m.stepCpu / (double(steps) * m.channels) * 1e9;
        std::printf("%-36s %9.1f ns (processor time %.1f ns)\n", ("per reach-step" + nt).c_str(),
                    m.step / (double(steps) * m.channels) * 1e9, cpuPerReachStep);
        // Processor time: on a shared machine the wall time also counts the time others held
        // the core.
        const double earlier = kEarlierNs[tracers == 0 ? 0 : 1];
        std::printf("%-36s %9.2f (processor time against the earlier %.0f ns; goal at most "
                    "1.25; load %.2f)\n",
                    ("ratio to docs/speed.md" + nt).c_str(), cpuPerReachStep / earlier, earlier,
                    bench::LoadAverage());
        std::printf("%-36s %9.1f ns (%.1f sub-channels per reach)\n",
                    ("per sub-channel-step" + nt).c_str(),
                    m.stepCpu / (double(steps) * double(m.subChannels)) * 1e9,
                    double(m.subChannels) / m.channels);
        // The start-up routes N undated steps without statistics: about N steps' time.
        std::printf("%-36s %9.1f s (estimated, N = %d)\n", ("start-up routing" + nt).c_str(),
                    m.step / steps * m.repetitions, m.repetitions);
    }
    // The same network with a reservoir and an abstraction at every tenth outlet.
    std::mt19937 again(20261213);
    const Network same = MakeNetwork(again);
    const std::string works = ControlFile(same, again, "", true);
    double perElement[2] = {0, 0};
    for (int k = 0; k < 2; ++k)
    {
        std::mt19937 plainRandom(20261213);
        const Network plainNetwork = MakeNetwork(plainRandom);
        const Measured m = RunRouting(
            0, steps, k == 0 ? ControlFile(plainNetwork, plainRandom, "") : works, folder);
        perElement[k] = m.stepCpu / (double(steps) * m.elements) * 1e9;
        std::printf("%-36s %9.1f ns processor time per element-step (%d elements)\n",
                    k == 0 ? "without reservoirs" : "reservoir + abstraction every 10th",
                    perElement[k], m.elements);
    }
    std::printf("%-36s %9.2f\n", "ratio", perElement[0] > 0 ? perElement[1] / perElement[0] : 0.0);
    bench::Note("load average at the end " + std::to_string(bench::LoadAverage()));
    return 0;
}
