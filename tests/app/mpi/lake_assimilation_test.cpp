// Reservoir assimilation into a lake whose cells lie in the bands of every process: a listed level
// sets the lake's level and volume on the first process, and the ponding water ((W - z) 1000 mm,
// 0 where dry) and the tracer's storage level 0 reach every owner of a lake cell; the next
// routing step keeps the assimilated water. Steps without a due record change nothing.

#include "app/dataassim.h"
#include "config/tracer.h"
#include "core/memory_handling.h"
#include "routing/reservoirs/reservoir.h"
#include "tests/routing/channel/routing_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
constexpr int kRows = RoutingBasin::kRows;
constexpr int kCols = RoutingBasin::kCols;

// Lake 7 on columns 1..2 of every row; bottoms in m a.s.l. (exact in binary).
double Bottom(int r, int c)
{
    static const double z[4][3] = {{0, 0, 0}, {0, 400, 400.5}, {0, 401, 400}, {0, 401.5, 400.5}};
    return z[r][c];
}
int OwnerOf(int r)
{
    return (r - 1) % transport::Size();
}
bool Owned(int r)
{
    return OwnerOf(r) == transport::Rank();
}

// The soil model's grids the lake exchange reads, every row on every process ("MPIRegions"
// gives row r to process (r - 1) mod P), and the tracer's storage stack.
class LakeGrids7
{
  public:
    explicit LakeGrids7(GridPool& pool) : pool_(pool)
    {
        elevation = Add("[elevation_model]");
        codes = Add("lake_codes");
        ponding = Add("ponding_storage");
        Grid maxPonding = Add("max_ponding_storage");
        Add("real_transpiration0");
        Add("precipitation");
        Grid regions = Add("MPIRegions");
        Add("MPIHelper"); // run lists: the masked-cell exchange does not read them
        const int entry = pool_.FirstFreeEntry();
        tracer = m_.AllocMatrix3D(1, kRows, 1, kCols, 3, kRows);
        pool_[entry].stack = tracer;
        pool_[entry].levelCount = 3;
        pool_[entry].identifier = "concstor_tracer_1_unsatzon_model";
        pool_[entry].fileName = "conc1.stack";
        pool_[entry].firstRow = 1;
        pool_[entry].lastRow = kRows;
        entries_.push_back(entry);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c)
            {
                regions[r][c] = OwnerOf(r);
                const bool lake = c <= 2;
                elevation[r][c] = lake ? Bottom(r, c) : 405;
                codes[r][c] = lake ? 7 : -9999;
                maxPonding[r][c] = lake ? (402 - Bottom(r, c)) * 1000 : 0;
                for (int k = 0; k <= 3; ++k)
                    tracer[r][c][k] = 0;
            }
    }
    ~LakeGrids7()
    {
        for (int e : entries_)
        {
            if (pool_[e].grid)
                m_.FreeMatrix(pool_[e].grid, 1, kRows, kCols);
            pool_[e] = GridPoolEntry{};
        }
        m_.FreeMatrix3D(tracer, 1, kRows);
    }

    Grid elevation = nullptr, codes = nullptr, ponding = nullptr;
    Stack tracer = nullptr;

  private:
    Grid Add(const std::string& id)
    {
        const int entry = pool_.FirstFreeEntry();
        Grid g = m_.matrix(1, kRows, kCols, kRows);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c)
                g[r][c] = 0;
        pool_[entry].grid = g;
        pool_[entry].identifier = id;
        pool_[entry].fileName = id + ".asc";
        pool_[entry].firstRow = 1;
        pool_[entry].lastRow = kRows;
        entries_.push_back(entry);
        return g;
    }
    GridPool& pool_;
    memory_handling m_;
    std::vector<int> entries_;
};

ModelDate Step(int n)
{
    return ModelDate{0, 1 + n, 2, 1, 2001};
}

// Lake 7 (V0 3e4 m3: level 401 m) without outflow, and a reservoir assimilation rule for it.
std::string Control()
{
    return RoutingSection()
               .Line("TG 1 = 45.2 = 1.0")
               .Line("SP 7 file = lake7.txt V0 = 3e4 C0 = 2 dTmin = 600")
               .Text() +
           "[abstraction_rule_reservoir_7]\n2\n0 0\n2e5 0\n[lake_model]\n1   switch\n2   "
           "method\n0.08\n0.001\n0   readgrids\n[data_assimilation]\n1\n60\n1   rules\n"
           "reservoir {\n  lake-ID = 7; AverageWaterTable = 401; listfilename = levels.txt;\n}\n"
           "[end]\n";
}

struct Snapshot
{
    double ponding[kRows + 1][3] = {};
    double tracer[kRows + 1][3] = {};
};

Snapshot Take(const LakeGrids7& g)
{
    Snapshot s;
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= 2; ++c)
        {
            s.ponding[r][c] = g.ponding[r][c];
            s.tracer[r][c] = g.tracer[r][c][0];
        }
    return s;
}
} // namespace

TEST(LakeAssimilation, ListedLevelReachesTheLakeCellsOfEveryProcess)
{
    struct Case
    {
        const char* level;
        double W;        // m
        double volume;   // m3: the sum of (W - z) over the wet cells times 100 m x 100 m
        bool lastRowDry; // cell (3, 1), bottom 401.5 m
    };
    const Case cases[] = {
        {"401.25", 401.25, 1e4 * (1.25 + 0.75 + 0.25 + 1.25 + 0.75), true},
        {"401.75", 401.75, 1e4 * (1.75 + 1.25 + 0.75 + 1.75 + 0.25 + 1.25), false},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.level);
        RoutingBasin basin;
        LakeGrids7 g(basin.Pool());
        basin.Write(Control());
        WriteFile(basin.File("levels.txt"),
                  "levels\nYY MM DD HH 500\nYY MM DD HH 1000\nYY MM DD HH 2000\nYY MM DD HH Lake\n"
                  "2001 1 2 3 -9999\n2001 1 2 4 " +
                      std::string(k.level) + "\n");
        std::vector<TracerEntry> tracers(2);
        tracers[1].shortName = "no3";
        tracers[1].statExt = "txt";
        int status = -1;
        auto routing = basin.Make(status, RoutingBasin::kStart, 1, tracers.data());
        ASSERT_EQ(status, 0) << basin.Console();
        double water[2][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
        double* qg[2] = {water[0], water[1]};
        routing->ConnectDischarges(qg);
        routing->InitLakeModel(false);
        ASSERT_NE(routing->LakeCells(), nullptr);
        routing->InitRouting();
        std::vector<SP_class*> reservoirs;
        routing->CollectReservoirs(reservoirs);
        SubmodelSettings s = basin.Settings();
        s.sectionName = "data_assimilation";
        s.inputDirectory = s.outputDirectory;
        std::unique_ptr<data_assimilation> made;
        try
        {
            made = std::make_unique<data_assimilation>(&basin.Captured().Log(), s,
                                                       RoutingBasin::kStart, &reservoirs,
                                                       routing->LakeCells(), 1);
        }
        catch (int code)
        {
            FAIL() << code << basin.Console();
        }
        data_assimilation& module = *made;
        ASSERT_TRUE(module.HasReservoirRule());
        module.SetLakeExchange(routing.get());

        for (int n = 1; n <= 4; ++n)
        {
            SCOPED_TRACE(n);
            const Snapshot before = Take(g);
            module.RunStep(Step(n));
            if (n != 3)
            {
                // No due record (step 2 lists a gap value): every owner keeps its values.
                for (int r = 1; r <= kRows; ++r)
                    for (int c = 1; c <= 2 && Owned(r); ++c)
                    {
                        EXPECT_EQ(g.ponding[r][c], before.ponding[r][c]) << r << " " << c;
                        EXPECT_EQ(g.tracer[r][c][0], before.tracer[r][c]) << r << " " << c;
                    }
            }
            else
            {
                double concentration = 0;
                if (FirstProcess())
                {
                    SP_class& lake = *reservoirs.at(0);
                    ASSERT_TRUE(lake.IsLake());
                    EXPECT_EQ(lake.Level(), k.W);
                    EXPECT_NEAR(lake.Volume(), k.volume, 1e-6 * k.volume);
                    concentration = lake.Concentration(1);
                    EXPECT_GT(concentration, 0.0);
                }
                transport::Broadcast(&concentration, sizeof concentration, 0);
                for (int r = 1; r <= kRows; ++r)
                    for (int c = 1; c <= 2 && Owned(r); ++c)
                    {
                        const bool wet = k.W > Bottom(r, c);
                        EXPECT_NEAR(g.ponding[r][c], wet ? (k.W - Bottom(r, c)) * 1000 : 0.0, 1e-6)
                            << r << " " << c;
                        // The tracer is not "evaporating": level 0 holds its amount, the
                        // lake's concentration times the cell's ponding water.
                        EXPECT_NEAR(g.tracer[r][c][0], wet ? concentration * g.ponding[r][c] : 0.0,
                                    1e-12 * concentration * g.ponding[r][c])
                            << r << " " << c;
                    }
                if (Owned(3))
                {
                    EXPECT_EQ(g.ponding[3][1] == 0.0, k.lastRowDry);
                }
            }
            // The routing gathers the owners' values: without inflow, rain or outflow the lake
            // keeps the assimilated volume.
            routing->RunStep(Step(n));
            if (FirstProcess() && n >= 3)
            {
                EXPECT_NEAR(reservoirs.at(0)->Volume(), k.volume, 1e-6 * k.volume);
            }
        }
        module.DeleteModule();
        routing->DeleteModule();
    }
}
