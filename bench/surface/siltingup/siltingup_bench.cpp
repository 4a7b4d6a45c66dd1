// The silting-up step on 1000 x 1000 cells (ten sub-basins, three in four cells tilled land, rain
// of 0 to 80 mm per hourly step): ns per cell and step of RunStep, statistics pass included,
// for method 1 (built-in formulas) and method 3 (the same formulas as user expressions), at 1
// and 8 threads, with the parallel efficiency and a check that the grids after the timed steps
// are bit-identical at both thread counts. Each timed step starts from the same water input
// (restored outside the timing). Compare runs on a quiet machine only: the load average is
// printed first.
//
//   siltingup_bench [repetitions] [method 1 or 3; both when absent]

#include "bench/bench_harness.h"
#include "core/log/diaglog.h"
#include "core/process/zonerecord.h"
#include "surface/siltingup/siltingup.h"
#include "tables/landuse.h"
#include "tables/soil.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <omp.h>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace
{
constexpr int kN = 1000;
constexpr int kZones = 10;

// The pool, tables and settings of the basin; the grids are owned here.
class Basin
{
  public:
    explicit Basin(DiagnosticsLog& log, const bench::ScratchFolder& folder) : owner_(&log)
    {
        Grid zone = Add("zonegrid_soilmodel", 0);
        Add("elevation", 500);
        landuse_ = Add("landuse1", 1);
        Add("vegetation_coverage_degree1", 0.2);
        Add("soil_types", 1);
        Add("SurfStorSiltingUp", 0);
        water_ = Add("throughfall0", 0);
        extents_.assign(kN + 1, RowExtent{1, kN});
        for (int r = 1; r <= kN; ++r)
            for (int c = 1; c <= kN; ++c)
            {
                zone[r][c] = 1 + (c - 1) / (kN / kZones);
                landuse_[r][c] = (r + c) % 4 == 0 ? 2 : 1;
                water_[r][c] = ((r * 31 + c * 17) % 81);
            }
        rank_.resize(kZones + 1);
        records_.assign(kZones + 1, ZoneRecord{0, 0, 0, 0, 0});
        records_[0] = ZoneRecord{0, 0, 1, 100, 0};
        for (int z = 1; z <= kZones; ++z)
        {
            rank_[static_cast<std::size_t>(z)] = z;
            records_[static_cast<std::size_t>(z)] = ZoneRecord{0, 0, double(z), 0.1, 0};
        }
        for (int r = 1; r <= kN; ++r)
            initialWater_.insert(initialWater_.end(), water_[r] + 1, water_[r] + 1 + kN);
        std::ofstream(folder.File("landuse.txt"))
            << "[landuse_table]\n2 land uses\n"
            << Block(1, "arable", "SoilTillage = 100 250; SR_ResidCovrg = 0 0;")
            << Block(2, "meadow", "");
        std::FILE* f = std::fopen(folder.File("landuse.txt").c_str(), "r");
        char line[64];
        if (!f || !std::fgets(line, sizeof line, f))
            throw std::runtime_error("land-use table");
        landuse_table_ = ReadLanduseTable(log, f, 2);
        std::fclose(f);
        soil_.resize(2);
        soil_[1].GrainSizeDist = {0.5, 0.3, 0.2, 0, 0, 0, 0};
    }
    ~Basin()
    {
        for (Grid g : grids_)
            owner_.FreeMatrix(g, 1, kN, kN);
    }

    SubmodelSettings Settings(const std::string& controlFile, const std::string& out)
    {
        SubmodelSettings s;
        s.registry = &registry_;
        s.sectionName = "SiltingUpModel";
        s.cellsize = 100;
        s.nodata = kNodata;
        s.controlFileName = controlFile;
        s.pool = &pool_;
        s.zoneRank = rank_.data();
        s.zoneRecords = records_.data();
        s.rowExtents = extents_.data();
        s.zoneCount = kZones;
        s.maxZoneCode = kZones;
        s.ncols = s.nrows = kN;
        s.firstRow = 1;
        s.lastRow = kN;
        s.end = ModelDate{0, 24, 31, 12, 2001};
        s.landuseTable = landuse_table_.data();
        s.soilTable = soil_.data();
        s.outputDirectory = out;
        return s;
    }
    // Restores the water input of the first step (the step overwrites it).
    void RestoreWater()
    {
        for (int r = 1; r <= kN; ++r)
            std::memcpy(water_[r] + 1, initialWater_.data() + std::size_t(r - 1) * kN,
                        kN * sizeof(double));
    }
    Grid Water() const { return water_; }

  private:
    Grid Add(const std::string& id, double value)
    {
        const int entry = pool_.FirstFreeEntry();
        Grid g = owner_.matrix(1, kN, kN, kN);
        for (int r = 1; r <= kN; ++r)
            for (int c = 1; c <= kN; ++c)
                g[r][c] = value;
        pool_[entry].grid = g;
        pool_[entry].fileName = id + ".asc";
        pool_[entry].identifier = id;
        pool_[entry].firstRow = 1;
        pool_[entry].lastRow = kN;
        grids_.push_back(g);
        return g;
    }
    static std::string Block(int code, const std::string& name, const std::string& extra)
    {
        std::string text = std::to_string(code) + " " + name +
                           " method = VariableDayCount { RootDist = 1; TReduWet = 0.9; "
                           "HReduDry = 3; " +
                           extra + " JulDays = 100 200;";
        for (const char* key : {"Albedo", "rsc", "LAI", "Z0", "VCF", "RootDepth"})
            text += " " + std::string(key) + " = 1 2;";
        return text + " AltDep = 0 0; }\n";
    }

    memory_handling owner_;
    std::vector<Grid> grids_;
    Grid landuse_ = nullptr;
    Grid water_ = nullptr;
    std::vector<double> initialWater_; // rows 1..kN of the water input, one after the other
    GridPool pool_;
    StatisticRegistry registry_ = CreateStatisticRegistry();
    std::vector<int> rank_;
    std::vector<ZoneRecord> records_;
    std::vector<RowExtent> extents_;
    std::vector<LanduseEntry> landuse_table_;
    std::vector<SoilEntry> soil_;
};

std::string Section(bool expressions)
{
    std::ostringstream s;
    s << "[SiltingUpModel]\n1\n60\n"
      << (expressions ? "3" : "1") << "\n"
      << "dispo.stat 2001\nqdsu.stat 2001\n";
    for (const char* name : {"sdisp", "rainpause", "ekin", "tsbb", "qdsu"})
        s << name << ".grid\n0\n";
    s << "1 3 10\n2 1 3\n0\n";
    if (expressions)
        s << "SiltingUpExpressions {\n Y = 12.2*K^0.52*(100*L)^(-0.64);\n"
          << " Z = 0.013*(100*L)^(-1.03)*K^0.7*O^(-0.19);\n"
          << " W = (P>0.05)*(P<76.2)*(11.89+8.73*LOG10(P+(P<=0))) + (P>=76.2)*28.33;\n"
          << " V = ((65-Y)*EXP(-Z*Q)+Y)*R/60;\n}\n";
    return s.str();
}

// FNV-1a over the bytes of the five grids and the water input.
std::uint64_t Hash(const siltingupclass& model, Grid water)
{
    std::uint64_t h = 1469598103934665603ULL;
    auto add = [&](Grid g)
    {
        for (int r = 1; r <= kN; ++r)
        {
            const auto* bytes = reinterpret_cast<const unsigned char*>(g[r] + 1);
            for (std::size_t i = 0; i < kN * sizeof(double); ++i)
                h = (h ^ bytes[i]) * 1099511628211ULL;
        }
    };
    for (int k = 0; k < 5; ++k)
        add(model.OwnGrid(k));
    add(water);
    return h;
}

// Seconds of the best of repetitions steps at the given thread count; hash of the grids after.
double TimeSteps(bool expressions, int threads, int repetitions, std::uint64_t& hash)
{
    bench::ScratchFolder folder("siltingup_bench");
    std::ostringstream nowhere;
    DiagnosticsLog log(folder.File("diag.xml"), 0, &nowhere);
    Basin basin(log, folder);
    const std::string control = folder.File("control.txt");
    std::ofstream(control) << Section(expressions);
    siltingupclass model(&log, basin.Settings(control, folder.Path().string() + "/"));
    model.SelectWaterInputGrid(false);
    omp_set_num_threads(threads);
    double best = 1e300;
    ModelDate date{0, 1, 15, 4, 2001};
    for (int i = 0; i <= repetitions; ++i) // the first step warms up
    {
        basin.RestoreWater();
        date.hour = 1 + i;
        const double start = bench::Now();
        model.RunStep(date);
        if (i > 0)
            best = std::min(best, bench::Now() - start);
    }
    hash = Hash(model, basin.Water());
    model.DeleteModule();
    return best;
}
} // namespace

int main(int argc, char** argv)
{
    const int repetitions = argc > 1 ? std::atoi(argv[1]) : 5;
    const int only = argc > 2 ? std::atoi(argv[2]) : 0;
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
    {
        char text[96];
        std::snprintf(text, sizeof text, "load average %.2f %.2f %.2f", load[0], load[1], load[2]);
        bench::Note(text);
    }
    const double cells = double(kN) * kN;
    for (bool expressions : {false, true})
    {
        if ((only == 1 && expressions) || (only == 3 && !expressions))
            continue;
        const std::string method = expressions ? "method 3" : "method 1";
        std::uint64_t h1 = 0, h8 = 0;
        const double t1 = TimeSteps(expressions, 1, repetitions, h1);
        const double t8 = TimeSteps(expressions, 8, repetitions, h8);
        bench::Report("silting-up " + method + ", 1 thread", t1, cells, "cell-steps/s");
        bench::Report("silting-up " + method + ", 8 threads", t8, cells, "cell-steps/s");
        std::printf("%-36s %9.1f ns (1 thread) %9.1f ns (8 threads)\n", "  per cell-step",
                    1e9 * t1 / cells, 1e9 * t8 / cells);
        std::printf("%-36s %9.1f %%\n", "  parallel efficiency", 100 * t1 / (8 * t8));
        std::printf("%-36s %s\n", "  grids bit-identical", h1 == h8 ? "yes" : "NO");
        std::fflush(stdout);
    }
    return 0;
}
