// The irrigation step on 2000 x 2000 cells: 20 sub-basins in a chain (each drains into the next,
// the last is the outlet), the four methods and both origins spread over the cells, an hourly
// step on a schedule day with soil moisture below the thresholds in half the cells. Reports ns
// per cell-step of RunStep (statistics, balance and precipitation included) at 1 and 8 threads,
// the parallel efficiency, the share of the stream-triad bandwidth that the step's grid traffic
// reaches, and whether the grids after the timed steps are bit-identical at both thread counts.
// Each timed step starts from the same grids (restored outside the timing).
//
//   irrigation_bench [repetitions]

#include "bench/bench_harness.h"
#include "bench/surface/surface_bench_domain.h"
#include "core/log/diaglog.h"
#include "core/process/zonerecord.h"
#include "surface/irrigation/irrigate.h"
#include "tables/irrigation.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <omp.h>
#include <sstream>
#include <vector>

namespace
{
constexpr int kN = 2000;
constexpr int kZones = 20;

// The irrigation grids and tables on the shared bench domain, with its zone grid split into
// kZones sub-basins of equal rows and the routing's arrays of a chain.
class Basin
{
  public:
    explicit Basin(DiagnosticsLog& log) : domain_(log, kN)
    {
        Grid zone = domain_.Find("zone_grid");
        precipitation_ = domain_.Add("p", "precipitation", 1);
        Grid codes = domain_.Add("codes", "irrigation_codes", 1);
        domain_.Add("pump", "Max_Pumping", 2);
        amounts_ = domain_.Add("irr", "irrigation_amounts", 0);
        Grid sb1 = domain_.Add("sb1", "SB_1_grid", 0.2);
        domain_.Add("sblow", "SBLOW_grid", 0.25);
        domain_.Add("sbhigh", "SBHIGH_grid", 0.35);
        Grid ratio = domain_.Add("ratio", "ETR2ETP", 0.9);
        domain_.Add("root", "root_depth1", 0.5);
        for (int r = 1; r <= kN; ++r)
            for (int c = 1; c <= kN; ++c)
            {
                zone[r][c] = 1 + (r - 1) / (kN / kZones);
                codes[r][c] = 1 + (r + c) % 8; // types 1..8: methods 1-4, origins 1 and 2
                sb1[r][c] = (r * 7 + c) % 2 ? 0.2 : 0.3;
                ratio[r][c] = (r + c * 3) % 2 ? 0.5 : 0.9;
            }
        table_.resize(9);
        table_[0].code = 8;
        for (int t = 1; t <= 8; ++t)
        {
            IrrigationEntry& e = table_[static_cast<std::size_t>(t)];
            e.code = t;
            e.method = 1 + (t - 1) % 4;
            e.origin = t <= 4 ? 1 : 2;
            e.minRatioETRtoETP = 0.8;
            e.tabcnt = 1;
            e.month = {0, 7};
            e.day = {0, 1};
            e.amount = {0, 24};
        }
        rank_.resize(kZones + 1);
        const double cellKm2 = SurfaceBenchDomain::kCell * SurfaceBenchDomain::kCell / 1e6;
        records_.assign(kZones + 1, ZoneRecord{0, 0, 0, 0, 0});
        records_[0] = ZoneRecord{0, 0, 1, cellKm2 * kN * kN, 0};
        for (int z = 1; z <= kZones; ++z)
        {
            rank_[static_cast<std::size_t>(z)] = z;
            records_[static_cast<std::size_t>(z)] = ZoneRecord{0, 0, double(z), 1.0 / kZones, 0};
        }
        downstream_.assign(kZones + 1, 0);
        for (int z = 1; z < kZones; ++z)
            downstream_[static_cast<std::size_t>(z)] = z + 1;
        for (Grid g : {precipitation_, amounts_})
        {
            saved_.emplace_back();
            for (int r = 1; r <= kN; ++r)
                saved_.back().insert(saved_.back().end(), g[r] + 1, g[r] + 1 + kN);
        }
        Restore();
    }

    SubmodelSettings Settings(const std::string& controlFile, const std::string& out)
    {
        SubmodelSettings s = domain_.Settings("irrigation", controlFile);
        s.zoneRank = rank_.data();
        s.zoneRecords = records_.data();
        s.zoneCount = kZones;
        s.maxZoneCode = kZones;
        s.outputDirectory = out;
        return s;
    }
    IrrigationEntry* Table() { return table_.data(); }
    void Link(irrigationclass& m)
    {
        maxirrigRows_[0] = maxirrig_.data();
        reservoirRows_[0] = reservoirs_.data();
        targets_[1] = downstream_.data();
        m.SetMaxIrrigation(maxirrigRows_, reservoirRows_);
        m.SetRoutingTargets(targets_);
        m.SetAbfrel(maxirrigRows_);
    }
    // Restores the precipitation, the amounts and the routing's offers of the first step.
    void Restore()
    {
        Grid grids[2] = {precipitation_, amounts_};
        for (std::size_t k = 0; k < 2; ++k)
            for (int r = 1; r <= kN; ++r)
                std::memcpy(grids[k][r] + 1, &saved_[k][std::size_t(r - 1) * kN],
                            kN * sizeof(double));
        maxirrig_.assign(kZones + 1, 3.0);
        reservoirs_.assign(kZones + 1, 0.5);
    }
    std::uint64_t Hash() const
    {
        std::uint64_t h = 1469598103934665603ULL;
        for (Grid g : {precipitation_, amounts_})
            for (int r = 1; r <= kN; ++r)
            {
                const auto* bytes = reinterpret_cast<const unsigned char*>(g[r] + 1);
                for (std::size_t i = 0; i < kN * sizeof(double); ++i)
                    h = (h ^ bytes[i]) * 1099511628211ULL;
            }
        return h;
    }

  private:
    SurfaceBenchDomain domain_;
    Grid precipitation_ = nullptr, amounts_ = nullptr;
    std::vector<std::vector<double>> saved_; // rows 1..kN of the two grids, one after the other
    std::vector<int> rank_, downstream_;
    std::vector<ZoneRecord> records_;
    std::vector<IrrigationEntry> table_;
    std::vector<double> maxirrig_, reservoirs_;
    double* maxirrigRows_[1] = {nullptr};
    double* reservoirRows_[1] = {nullptr};
    int* targets_[3] = {nullptr, nullptr, nullptr};
};

double TimeSteps(int threads, int repetitions, std::uint64_t& hash)
{
    bench::ScratchFolder folder("irrigation_bench");
    std::ostringstream nowhere;
    DiagnosticsLog log(folder.File("diag.xml"), 0, &nowhere);
    Basin basin(log);
    const std::string control = folder.File("control.txt");
    std::ofstream(control) << "[irrigation]\n1\n60\nirr_gw.stat 2001\nirr_sw.stat 2001\n";
    irrigationclass model(&log, basin.Settings(control, folder.Path().string() + "/"),
                          basin.Table());
    basin.Link(model);
    omp_set_num_threads(threads);
    double best = 1e300;
    ModelDate date{0, 1, 1, 7, 2001};
    for (int i = 0; i <= repetitions; ++i) // the first step warms up
    {
        basin.Restore();
        date.hour = 1 + i;
        const double start = bench::Now();
        model.RunStep(date);
        if (i > 0)
            best = std::min(best, bench::Now() - start);
    }
    hash = basin.Hash();
    model.DeleteModule();
    return best;
}
} // namespace

int main(int argc, char** argv)
{
    const int repetitions = argc > 1 ? std::atoi(argv[1]) : 5;
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
    {
        char text[96];
        std::snprintf(text, sizeof text, "load average %.2f %.2f %.2f", load[0], load[1], load[2]);
        bench::Note(text);
    }
    const double cells = double(kN) * kN;
    std::uint64_t h1 = 0, h8 = 0;
    const double t1 = TimeSteps(1, repetitions, h1);
    const double t8 = TimeSteps(8, repetitions, h8);
    bench::Report("irrigation step, 1 thread", t1, cells, "cell-steps/s");
    bench::Report("irrigation step, 8 threads", t8, cells, "cell-steps/s");
    std::printf("%-36s %9.1f ns (1 thread) %9.1f ns (8 threads)\n", "  per cell-step",
                1e9 * t1 / cells, 1e9 * t8 / cells);
    std::printf("%-36s %9.1f %%\n", "  parallel efficiency", 100 * t1 / (8 * t8));
    // Grid traffic of a step: about 12 grids read or written once (8 bytes per cell each).
    const double triad = bench::TriadBandwidth();
    std::printf("%-36s %9.1f %%\n", "  of the stream triad (8 threads)",
                100 * (12.0 * 8 * cells / t8) / triad);
    std::printf("%-36s %s\n", "  grids bit-identical", h1 == h8 ? "yes" : "NO");
    return 0;
}
