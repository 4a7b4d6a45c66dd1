// Lakes of the channel routing across processes: a lake in sub-basin 1 whose cells lie in the
// bands of every process. Each process changes the ponding of its own lake cells as the soil
// model would; the routing gathers them, runs the lake on the first process and scatters the
// ponding water and the tracers' level 0 back. The lake's rows equal, bit for bit, a replay of
// the same lake on whole grids (while the first process holds "lake_codes" over its own rows only
// once the routing is set up), and every owner holds the first process's values, while the
// lake cells' evapotranspiration and water input of other processes reach the routing's own
// copies only. With the lake switch off the same grids leave every process untouched.

#include "config/tracer.h"
#include "core/memory_handling.h"
#include "routing/reservoirs/lake_table.h"
#include "tests/routing/channel/routing_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace
{
constexpr int kRows = RoutingBasin::kRows;
constexpr int kCols = RoutingBasin::kCols;
constexpr double kNodataValue = -9999;

// Lake 7 on columns 1..2 (sub-basin 1) of every row: bottoms (m) and a common top of 402 m; the
// cell (3, 1) stays dry at the start level of 401.2 m.
double Bottom(int r, int c)
{
    static const double z[4][3] = {{0, 0, 0}, {0, 400, 400.5}, {0, 401, 400}, {0, 401.5, 400.5}};
    return z[r][c];
}
bool LakeCell(int c)
{
    return c <= 2;
}
int OwnerOf(int r)
{
    return (r - 1) % transport::Size();
}

// The soil model's side of one step on a lake cell: rain p and evaporation e (mm) on wet cells.
double Rain(int n)
{
    return 1 + 0.5 * std::sin(0.7 * n);
}
double Evaporation(double pond)
{
    return std::min(0.2, pond / 4);
}

// The grids of the lake exchange, added to the basin's pool on every process (all rows held;
// "MPIRegions" gives row r to process (r - 1) mod P).
class LakeGridsOfBasin
{
  public:
    explicit LakeGridsOfBasin(RoutingBasin& basin) : pool_(basin.Pool())
    {
        elevation = Add("[elevation_model]");
        codes = Add("lake_codes");
        codeRows_.assign(codes, codes + kRows + 1);
        replayCodes = m_.matrix(1, kRows, kCols, kRows);
        ponding = Add("ponding_storage");
        maxPonding = Add("max_ponding_storage");
        transpiration = Add("real_transpiration0");
        precipitation = Add("precipitation");
        regions = Add("MPIRegions");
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
                const bool lake = LakeCell(c);
                elevation[r][c] = lake ? Bottom(r, c) : 405;
                codes[r][c] = replayCodes[r][c] = lake ? 7 : kNodataValue;
                maxPonding[r][c] = lake ? (402 - Bottom(r, c)) * 1000 : 0;
                ponding[r][c] = lake ? std::max(0.0, 401.2 - Bottom(r, c)) * 1000 : 0;
                for (int k = 0; k <= 3; ++k)
                    tracer[r][c][k] = 0;
            }
    }
    ~LakeGridsOfBasin()
    {
        for (int r = 1; r <= kRows; ++r)
            codes[r] = codeRows_[static_cast<std::size_t>(r)];
        m_.FreeMatrix(replayCodes, 1, kRows, kCols);
        for (int e : entries_)
        {
            if (pool_[e].grid)
                m_.FreeMatrix(pool_[e].grid, 1, kRows, kCols);
            pool_[e] = GridPoolEntry{};
        }
        m_.FreeMatrix3D(tracer, 1, kRows);
    }
    // Cells of other processes hold values the exchange must not use.
    void Spoil()
    {
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c)
                if (OwnerOf(r) != transport::Rank())
                {
                    ponding[r][c] = -5;
                    transpiration[r][c] = -5;
                    precipitation[r][c] = -5;
                }
    }

    // Once the set-up is done the first process holds "lake_codes" over its own rows only, as
    // the configuration's cut leaves it: the grid's other rows are gone there (for whoever holds
    // the grid). The lake replay reads a whole copy (replayCodes).
    void HoldOwnCodesOnFirst()
    {
        for (int r = 1; r <= kRows; ++r)
            if (FirstProcess() && OwnerOf(r) != 0)
                codes[r] = nullptr;
    }

    Grid replayCodes = nullptr;
    Grid elevation = nullptr, codes = nullptr, ponding = nullptr, maxPonding = nullptr,
         transpiration = nullptr, precipitation = nullptr, regions = nullptr;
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
    std::vector<double*> codeRows_; // the rows of codes, HoldOwnCodesOnFirst takes some away
};

std::string Control(int lakes)
{
    return RoutingSection()
               .Line("TG 1 = 45.2 = 1.0")
               .Line("SP 7 file = lake7.txt V0 = 3e4 C0 = 2 dTmin = 600")
               .Text() +
           "[abstraction_rule_reservoir_7]\n2\n0 0\n2e5 4\n[lake_model]\n" + std::to_string(lakes) +
           "   switch\n2   method\n0.08\n0.001\n0   readgrids\n";
}

ModelDate Step(int n)
{
    return ModelDate{0, (1 + n) % 24, 2 + (1 + n) / 24, 1, 2001};
}

// The same lake on whole grids: what the first process must compute at any process count.
class Replay
{
  public:
    Replay(RoutingBasin& basin, LakeGridsOfBasin& g, TracerEntry* tracers)
    {
        for (Grid* copy : {&ponding_, &transpiration_, &prec_, &conc_})
        {
            *copy = m_.matrix(1, kRows, kCols, kRows);
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c)
                    (*copy)[r][c] = 0;
        }
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c)
                ponding_[r][c] =
                    std::max(0.0, 401.2 - g.elevation[r][c]) * 1000 * (LakeCell(c) ? 1 : 0);
        ReservoirContext context;
        context.tracers = tracers;
        context.tracerCount = 1;
        context.tgCode = 1;
        context.cellsize = 100;
        context.nodata = kNodataValue;
        context.dtMinutes = 60;
        context.lakeFlag = 1;
        context.readMode = 1;
        context.outputDirectory = basin.File("");
        lake_.SetElementData(context);
        LakeGrids lg;
        lg.codes = g.replayCodes;
        lg.ponding = ponding_;
        lg.maxPonding = g.maxPonding;
        lg.zones = basin.Pool()[1].grid;
        lg.elevation = g.elevation;
        lg.transpiration = transpiration_;
        lg.precOnLakes = prec_;
        lg.tracer = {nullptr, conc_};
        lg.zoneRank = rank_;
        lg.maxZoneCode = 3;
        extents_.assign(kRows + 1, RowExtent{1, kCols});
        lg.extents = extents_.data();
        lg.nrows = kRows;
        lg.ncols = kCols;
        lake_.SetLakeGrids(lg);
        const std::string entry = "SP 7 file = replay7.txt V0 = 3e4 C0 = 2 dTmin = 600";
        lake_.ReadReservoirParams(7, entry, 4);
        lake_.InitLake();
        lake_.ApplyLakeVolume(lake_.Volume());
        std::FILE* f = std::fopen(basin.File("control.txt").c_str(), "r");
        lake_.ReadReservoirRules(f);
        std::fclose(f);
        lake_.InitOutflow(RoutingBasin::kStart);
    }
    // The routing's start-up: undated steps.
    void StartUp(int repetitions)
    {
        const double noInflow[2] = {0, 0};
        for (int i = 0; i < repetitions; ++i)
            lake_.RunStep(0, noInflow, 60, 0, 0, ModelDate{});
    }
    ~Replay()
    {
        for (Grid copy : {ponding_, transpiration_, prec_, conc_})
            m_.FreeMatrix(copy, 1, kRows, kCols);
    }
    void Run(int n)
    {
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 2; ++c)
            {
                prec_[r][c] = Rain(n);
                transpiration_[r][c] = 0;
                if (ponding_[r][c] > 0)
                {
                    transpiration_[r][c] = Evaporation(ponding_[r][c]);
                    ponding_[r][c] += Rain(n) - transpiration_[r][c];
                }
            }
        const double noInflow[2] = {0, 0};
        lake_.RunStep(0, noInflow, 60, 0, 0, Step(n));
    }
    SP_class& Lake() { return lake_; }
    double Ponding(int r, int c) const { return ponding_[r][c]; }

  private:
    memory_handling m_;
    Grid ponding_ = nullptr, transpiration_ = nullptr, prec_ = nullptr, conc_ = nullptr;
    const int rank_[4] = {0, 1, 2, 3};
    std::vector<RowExtent> extents_;
    SP_class lake_;
};

// The soil model's side of step n on the lake cells a process owns: rain, and evaporation from
// the wet ones.
void SoilSide(LakeGridsOfBasin& g, int n)
{
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= 2 && OwnerOf(r) == transport::Rank(); ++c)
        {
            g.precipitation[r][c] = Rain(n);
            g.transpiration[r][c] = 0;
            if (g.ponding[r][c] > 0)
            {
                g.transpiration[r][c] = Evaporation(g.ponding[r][c]);
                g.ponding[r][c] += Rain(n) - g.transpiration[r][c];
            }
        }
}

// One "evaporating" tracer: the soil holds its level 0 as the concentration of the ponding water,
// which the lake takes as it is (a tracer that is not evaporating is held there as an amount, mm x
// concentration, and converted by the ponding water on the way; example_tracer_lake runs one).
std::vector<TracerEntry> Tracers()
{
    std::vector<TracerEntry> t(2);
    t[1].shortName = "no3";
    t[1].statExt = "txt";
    t[1].evaporating = 1;
    return t;
}

// A second routing started from the first's state file: every owner of a lake cell holds the
// ponding water and the level 0 (pond, level0) the first routing left there.
void RestartAndCompare(RoutingBasin& basin, LakeGridsOfBasin& g, std::vector<TracerEntry>& tracers,
                       double* qg[2], const std::string& state, const double (&pond)[kRows + 1][3],
                       const double (&level0)[kRows + 1][3])
{
    transport::Barrier();
    int status = -1;
    auto second = basin.Make(status, RoutingBasin::kStart, 1, tracers.data(), nullptr, 1);
    ASSERT_EQ(status, 0) << basin.Console();
    second->ConnectDischarges(qg);
    second->InitLakeModel(false);
    if (FirstProcess())
    {
        second->InitRouting();
        second->ReadStorageContent(state.c_str(), 1);
    }
    second->ShareRestoredLakes(1);
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= 2; ++c)
        {
            if (OwnerOf(r) != transport::Rank())
                continue;
            EXPECT_EQ(g.ponding[r][c], pond[r][c]) << r << " " << c;
            EXPECT_EQ(g.tracer[r][c][0], level0[r][c]) << r << " " << c;
        }
    second->DeleteModule();
}
} // namespace

TEST(LakeExchange, LakeAcrossTheBandsOfEveryProcess)
{
    RoutingBasin basin;
    LakeGridsOfBasin g(basin);
    basin.Write(Control(1));
    std::vector<TracerEntry> tracers = Tracers();
    int status = -1;
    auto routing = basin.Make(status, RoutingBasin::kStart, 1, tracers.data());
    ASSERT_EQ(status, 0) << basin.Console();
    double water[2][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
    double* qg[2] = {water[0], water[1]};
    routing->ConnectDischarges(qg);
    routing->InitLakeModel(false);
    ASSERT_NE(routing->LakeCells(), nullptr);
    // The DEBUG lines give every process's count (the first process's log shows them); they sum
    // to the six lake cells.
    std::int64_t sum = 0;
    for (int p = 0; p < transport::Size(); ++p)
    {
        sum += routing->LakeCells()[p];
        if (FirstProcess())
        {
            EXPECT_TRUE(Contains(basin.Console(), "lakeCellsPerMPIRank[" + std::to_string(p) +
                                                      "] " +
                                                      std::to_string(routing->LakeCells()[p])));
        }
    }
    EXPECT_EQ(sum, 6);
    EXPECT_EQ(routing->LakeCells()[transport::Size()], 0);
    routing->InitRouting();
    // The steps read no row of "lake_codes" beyond the first process's own.
    g.HoldOwnCodesOnFirst();

    std::unique_ptr<Replay> replay;
    if (FirstProcess())
    {
        replay = std::make_unique<Replay>(basin, g, tracers.data());
        replay->StartUp(routing->StartUpRepetitions());
        SP_class& lake = routing->Element(1).Reservoir(1);
        ASSERT_TRUE(lake.IsLake());
        EXPECT_EQ(lake.Volume(), replay->Lake().Volume());
        EXPECT_EQ(ReadFile(basin.File("W_V_Table_07.dat")).substr(0, 30),
                  "waterlevel-volume-table lake 7");
    }
    for (int n = 1; n <= 30; ++n)
    {
        SCOPED_TRACE(n);
        g.Spoil();
        SoilSide(g, n);
        routing->RunStep(Step(n));
        // The first process's lake cells, handed to every process.
        double first[2 * kRows * 2] = {};
        if (FirstProcess())
        {
            replay->Run(n);
            SP_class& lake = routing->Element(1).Reservoir(1);
            SP_class& ref = replay->Lake();
            EXPECT_EQ(lake.Volume(), ref.Volume());
            EXPECT_EQ(lake.Level(), ref.Level());
            EXPECT_EQ(lake.Outflow(), ref.Outflow());
            EXPECT_EQ(lake.Concentration(1), ref.Concentration(1));
            EXPECT_EQ(lake.Err().m3, ref.Err().m3);
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= 2; ++c)
                {
                    first[(r - 1) * 2 + c - 1] = replay->Ponding(r, c);
                    first[2 * kRows + (r - 1) * 2 + c - 1] =
                        lake.Level() > Bottom(r, c) ? lake.Concentration(1) : 0.0;
                }
        }
        transport::Broadcast(first, sizeof first, 0);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 2; ++c)
            {
                if (OwnerOf(r) != transport::Rank())
                {
                    // The evapotranspiration and the water input hold only their band on the
                    // first process: the exchange leaves the cells of other processes alone.
                    EXPECT_EQ(g.transpiration[r][c], -5) << r << " " << c;
                    EXPECT_EQ(g.precipitation[r][c], -5) << r << " " << c;
                    continue;
                }
                EXPECT_EQ(g.ponding[r][c], first[(r - 1) * 2 + c - 1]) << r << " " << c;
                EXPECT_EQ(g.tracer[r][c][0], first[2 * kRows + (r - 1) * 2 + c - 1]);
            }
    }
    if (FirstProcess())
    {
        EXPECT_GT(routing->Element(1).Reservoir(1).Outflow(), 0.0);
    }
    routing->DeleteModule();
}

// A restart: a routing runs five steps and writes its state section; a second one, built with
// read mode 1 on cells whose ponding and tracer are not the lake's (the soil writes them before
// the last step's routing), reads the section. After ShareRestoredLakes every owner of a lake
// cell holds the ponding water and the tracer's level 0 that the first routing left there.
TEST(LakeExchange, RestoredLakeReachesTheOwners)
{
    RoutingBasin basin;
    LakeGridsOfBasin g(basin);
    basin.Write(Control(1));
    std::vector<TracerEntry> tracers = Tracers();
    double water[2][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
    double* qg[2] = {water[0], water[1]};
    const std::string state = basin.File("routing_state");
    double pond[kRows + 1][3] = {}, conc[kRows + 1][3] = {};
    {
        int status = -1;
        auto first = basin.Make(status, RoutingBasin::kStart, 1, tracers.data());
        ASSERT_EQ(status, 0) << basin.Console();
        first->ConnectDischarges(qg);
        first->InitLakeModel(false);
        first->InitRouting();
        for (int n = 1; n <= 5; ++n)
        {
            water[0][1] = 0.5; // mm per step into the lake's sub-basin
            SoilSide(g, n);
            first->RunStep(Step(n));
        }
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 2; ++c)
            {
                pond[r][c] = g.ponding[r][c];
                conc[r][c] = g.tracer[r][c][0];
                // What the soil wrote: not the lake's level.
                g.ponding[r][c] += 7;
                g.tracer[r][c][0] = 0.5;
            }
        if (FirstProcess())
        {
            EXPECT_GT(first->Element(1).Reservoir(1).Concentration(1), 0.0);
            std::FILE* f = std::fopen(state.c_str(), "w");
            ASSERT_NE(f, nullptr);
            first->WriteStorageContent(f);
            std::fclose(f);
        }
        first->DeleteModule();
    }
    RestartAndCompare(basin, g, tracers, qg, state, pond, conc);
}

// A tracer held as an amount (not "evaporating"): what a dry lake cell holds in its level 0 (the
// tracer its pond left when the water evaporated) stays there while the cell stays dry, and the
// lake's wet cells hold its concentration times their ponding water; nothing is dropped on the
// way through the lake's concentrations.
TEST(LakeExchange, AnAmountOnADryLakeCellStaysWithTheCell)
{
    RoutingBasin basin;
    LakeGridsOfBasin g(basin);
    basin.Write(Control(1));
    std::vector<TracerEntry> tracers = Tracers();
    tracers[1].evaporating = 0;
    int status = -1;
    auto routing = basin.Make(status, RoutingBasin::kStart, 1, tracers.data());
    ASSERT_EQ(status, 0) << basin.Console();
    double water[2][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
    double* qg[2] = {water[0], water[1]};
    routing->ConnectDischarges(qg);
    routing->InitLakeModel(false);
    routing->InitRouting();
    // Cell (3, 1) is dry at the start level; the wet cells hold 2 per mm of their water.
    ASSERT_EQ(g.ponding[3][1], 0.0);
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= 2; ++c)
            g.tracer[r][c][0] = g.ponding[r][c] > 0 ? 2 * g.ponding[r][c] : 0.0;
    g.tracer[3][1][0] = 5;
    for (int n = 1; n <= 3; ++n)
    {
        SCOPED_TRACE(n);
        routing->RunStep(Step(n));
        if (OwnerOf(3) == transport::Rank())
        {
            EXPECT_EQ(g.ponding[3][1], 0.0);
            EXPECT_EQ(g.tracer[3][1][0], 5.0);
        }
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 2; ++c)
            {
                if (OwnerOf(r) != transport::Rank() || !(g.ponding[r][c] > 0))
                    continue;
                EXPECT_NEAR(g.tracer[r][c][0], 2 * g.ponding[r][c], 1e-12 * g.ponding[r][c])
                    << r << " " << c;
            }
    }
    routing->DeleteModule();
}

// A restart of a tracer held as an amount: the soil's state holds, on the dry cell (3, 1), the
// tracer its pond left behind (below 0 here). The second routing's set-up (its construction and
// the restored lake) leaves every owner of a lake cell the ponding water and the level 0 the first
// one left there: the dry cell keeps its amount.
TEST(LakeExchange, ARestartKeepsTheAmountOfADryLakeCell)
{
    RoutingBasin basin;
    LakeGridsOfBasin g(basin);
    basin.Write(Control(1));
    std::vector<TracerEntry> tracers = Tracers();
    tracers[1].evaporating = 0;
    double water[2][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
    double* qg[2] = {water[0], water[1]};
    const std::string state = basin.File("routing_state");
    double pond[kRows + 1][3] = {}, amount[kRows + 1][3] = {};
    {
        int status = -1;
        auto first = basin.Make(status, RoutingBasin::kStart, 1, tracers.data());
        ASSERT_EQ(status, 0) << basin.Console();
        first->ConnectDischarges(qg);
        first->InitLakeModel(false);
        first->InitRouting();
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 2; ++c)
                g.tracer[r][c][0] = g.ponding[r][c] > 0 ? 2 * g.ponding[r][c] : 0.0;
        g.tracer[3][1][0] = -0.25; // below 0: a tracer whose values lie below 0
        for (int n = 1; n <= 2; ++n)
            first->RunStep(Step(n));
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 2; ++c)
            {
                pond[r][c] = g.ponding[r][c];
                amount[r][c] = g.tracer[r][c][0];
            }
        if (FirstProcess())
        {
            std::FILE* f = std::fopen(state.c_str(), "w");
            ASSERT_NE(f, nullptr);
            first->WriteStorageContent(f);
            std::fclose(f);
        }
        first->DeleteModule();
    }
    ASSERT_EQ(pond[3][1], 0.0);
    RestartAndCompare(basin, g, tracers, qg, state, pond, amount);
}

// "lake_codes" present but the lake switch off: no lake, no table, no exchange, on every process.
TEST(LakeExchange, LakesOffWithLakeGrids)
{
    RoutingBasin basin;
    LakeGridsOfBasin g(basin);
    basin.Write(Control(0));
    int status = -1;
    auto routing = basin.Make(status);
    ASSERT_EQ(status, 0) << basin.Console();
    double water[4] = {0, 0.5, 0.5, 0.5};
    double* qg[1] = {water};
    routing->ConnectDischarges(qg);
    routing->InitLakeModel(false);
    EXPECT_EQ(routing->LakeCells(), nullptr);
    routing->InitRouting();
    const double before = g.ponding[2][2];
    for (int n = 1; n <= 5; ++n)
        routing->RunStep(Step(n));
    EXPECT_EQ(g.ponding[2][2], before);
    if (FirstProcess())
    {
        EXPECT_FALSE(routing->Element(1).Reservoir(1).IsLake());
        std::FILE* table = std::fopen(basin.File("W_V_Table_07.dat").c_str(), "r");
        EXPECT_EQ(table, nullptr);
        if (table)
            std::fclose(table);
    }
    routing->DeleteModule();
}

// Spin-up and routing-only runs keep the lakes off even with the switch on: no table is built.
TEST(LakeExchange, NoLakesUnderSpinUpOrRoutingOnly)
{
    if (!FirstProcess())
        GTEST_SKIP() << "the routing is built on the first process";
    for (int which = 0; which < 2; ++which)
    {
        SCOPED_TRACE(which == 0 ? "spin-up" : "routing only");
        RoutingBasin basin;
        LakeGridsOfBasin g(basin);
        basin.Write(Control(1));
        SubmodelSettings s = basin.Settings();
        (which == 0 ? s.spinUp : s.routingOnly) = 1;
        int status = -1;
        auto routing = basin.Make(status, RoutingBasin::kStart, 0, nullptr, &s);
        ASSERT_EQ(status, 0) << basin.Console();
        EXPECT_EQ(routing->LakesOn(), 0);
        EXPECT_FALSE(routing->Element(1).Reservoir(1).IsLake());
        std::FILE* table = std::fopen(basin.File("W_V_Table_07.dat").c_str(), "r");
        EXPECT_EQ(table, nullptr);
        if (table)
            std::fclose(table);
    }
}
