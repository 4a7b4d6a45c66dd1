// The relaxation sweep of method 1 against the plain red-then-black order
// (gwflow_reference_sweep.h), on an aquifer of two layers with a ragged edge (or rows reaching
// the grid's first and last columns), holes, fixed heads, a fixed inflow and glaciated cells,
// large enough for the rows to go to the thread team, at several thread counts and cut among the
// processes inside rows.

#include "soil/groundwater/gwflow_team.h"
#include "tests/soil/groundwater/gwflow_fixture.h"
#include "tests/soil/groundwater/gwflow_reference_sweep.h"

#include <omp.h>

#include <cstring>

namespace
{
constexpr int kRows = 300, kCols = 420;

// Cells outside the aquifer: a ragged edge on both sides and holes; with `edges` no ragged edge,
// so that the rows reach the grid's first and last columns.
bool Outside(int r, int c, bool edges = false)
{
    return (!edges && (c < 3 + r % 11 || c > kCols - (r * r) % 23)) || (7 * r + 13 * c) % 97 == 0 ||
           (r > 100 && r < 140 && c > 200 && c < 230);
}

// Heads, old heads, old-old heads and iteration heads of layer l on this process's own cells.
std::vector<double> State(gwflowclass& m, GwDomain& d, int l, bool edges = false)
{
    const std::string n = std::to_string(l);
    std::vector<double> v;
    int copies = 0;
    for (int e = GridPool::kFirstEntry; e <= GridPool::kLastEntry; ++e)
    {
        const GridPoolEntry& p = (*m.Pool())[e];
        if (!p.identifier ||
            (*p.identifier != "gw_head_" + n && *p.identifier != "gw_head_old_" + n &&
             *p.identifier != "gw_head_old_old_" + n))
            continue;
        ++copies;
        for (int r = d.FirstRow(); r <= d.LastRow(); ++r)
            for (int c = 1; c <= kCols; ++c)
                if (!Outside(r, c, edges) && d.Own(r, c))
                    v.push_back(p.grid[r][c]);
    }
    EXPECT_EQ(copies, 4);
    return v;
}

// Puts back a state taken by State.
void Restore(gwflowclass& m, GwDomain& d, int l, const std::vector<double>& v, bool edges = false)
{
    const std::string n = std::to_string(l);
    std::size_t k = 0;
    for (int e = GridPool::kFirstEntry; e <= GridPool::kLastEntry; ++e)
    {
        const GridPoolEntry& p = (*m.Pool())[e];
        if (!p.identifier ||
            (*p.identifier != "gw_head_" + n && *p.identifier != "gw_head_old_" + n &&
             *p.identifier != "gw_head_old_old_" + n))
            continue;
        for (int r = d.FirstRow(); r <= d.LastRow(); ++r)
            for (int c = 1; c <= kCols; ++c)
                if (!Outside(r, c, edges) && d.Own(r, c))
                    p.grid[r][c] = v[k++];
    }
}

// Cuts among the processes, inside rows.
std::vector<int> Cuts()
{
    std::vector<int> cuts;
    for (int p = 1; p < transport::Size(); ++p)
        cuts.push_back(kRows * kCols * p / transport::Size() + 100 + 37 * p);
    return cuts;
}

// Two layers of varied conductivities and storage, fixed heads, a fixed inflow and a glacier.
void FillAquifer(GwDomain& d)
{
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c)
        {
            d.Elevation()[r][c] = 30 + 0.02 * r + 0.01 * c + 0.3 * ((r * c) % 7);
            d.Get("groundwater_distance")[r][c] = -1 - 0.4 * ((7 * r + 3 * c) % 5);
            d.Get("gw_k_x_1")[r][c] = 1e-4 * (1 + (r % 3));
            d.Get("gw_k_y_1")[r][c] = 2e-4 * (1 + (r + c) % 2);
            d.Get("gw_k_x_2")[r][c] = 5e-5 * (1 + (r * c) % 3);
            d.Get("gw_k_y_2")[r][c] = 4e-5 * (1 + (r + 2 * c) % 3);
            d.Get("aquifer_thickness_2")[r][c] = 10;
            d.Get("gw_storage_coeff_1")[r][c] = 0.1;
            d.Get("gw_storage_coeff_2")[r][c] = 1e-3 * (1 + c % 4);
            d.Get("gw_kolmation_1")[r][c] = 1e-7 * (1 + r % 2);
            if ((r + 5 * c) % 53 == 0)
                d.Get("gw_boundary_fix_h_" + std::to_string(1 + c % 2))[r][c] = 29 + r % 4;
            if ((3 * r + c) % 61 == 0)
                d.Get("gw_boundary_fix_q_2")[r][c] = 1e-7;
        }
    Grid glacier = d.Add("GlacierizedCells", 0);
    for (int r = 40; r <= 60; ++r)
        glacier[r][150 + r % 5] = 1;
}

void ExchangeHeads(gwflowclass& m, int l)
{
    for (const char* id : {"gw_head_", "gw_head_old_"})
        MPIExchangeGrid(m, m.Pool()->Find(std::string(id) + std::to_string(l), false));
}
} // namespace

TEST(GwflowSweep, SameBitsAsThePlainRedBlackOrder)
{
    struct Case
    {
        const char* name;
        const char* sor;
        const char* alpha;
        bool cellSizes; // a size of its own for every cell (grids of geographic cells)
        bool edges;     // the rows reach the grid's first and last columns
    } cases[] = {{"factor 1.5, implicit", "1.5", "1", false, false},
                 {"adaptive, alpha 0.7", "0", "0.7", false, false},
                 {"factor 1, alpha 0.5", "1", "0.5", false, false},
                 {"factor 1.5, cell sizes per cell", "1.5", "0.8", true, false},
                 {"factor 1.5, implicit, rows to the grid's edges", "1.5", "1", false, true},
                 {"adaptive, alpha 0.6, rows to the grid's edges", "0", "0.6", false, true}};
    const int saved = omp_get_max_threads();
    // Several threads on each of several processes only crowd the machine.
    const std::vector<int> threads =
        transport::Size() == 1 ? std::vector<int>{1, 2, 4} : std::vector<int>{1, 2};
    for (const Case& k : cases)
        for (int t : threads)
        {
            SCOPED_TRACE(std::string(k.name) + ", threads " + std::to_string(t));
            omp_set_num_threads(t);
            CapturedLog log;
            TempDir dir;
            GwDomain d(log, kRows, kCols, 2, 100, Cuts(),
                       [&](int r, int c) { return Outside(r, c, k.edges); });
            FillAquifer(d);
            if (k.cellSizes)
            {
                d.Add("RelCellArea", 1.0);
                Grid x = d.Add("CellSizeX", 100.0), y = d.Add("CellSizeY", 100.0);
                for (int r = 1; r <= kRows; ++r)
                    for (int c = 1; c <= kCols; ++c)
                    {
                        x[r][c] = 90.0 + r % 7 * 3.1;
                        y[r][c] = 95.0 + c % 5 * 2.7;
                    }
            }
            GwSection s;
            s.sor = k.sor;
            s.alpha = k.alpha;
            s.maxIter = "2";
            s.maxError = "0";
            int status = -1;
            auto m = MakeGwModel(d, log, s, dir, status, 4);
            ASSERT_EQ(status, 0) << log.Console();
            m->StepStart(ModelDate{0, 12, 1, 6, 2000});
            m->SubStep();
            GwReferenceSweep reference;
            reference.alpha = std::stod(k.alpha);
            reference.sor = std::stod(k.sor);
            for (int l = 1; l <= 2; ++l)
            {
                SCOPED_TRACE(l);
                const std::vector<double> start = State(*m, d, l, k.edges);
                std::vector<double> changes, referenceChanges, sums, referenceSums;
                for (int sweep = 0; sweep < 3; ++sweep)
                {
                    ExchangeHeads(*m, l);
                    changes.push_back(m->SorSweep(l));
                    sums.push_back(m->FactorSum());
                }
                const std::vector<double> fused = State(*m, d, l, k.edges);
                Restore(*m, d, l, start, k.edges);
                for (int sweep = 0; sweep < 3; ++sweep)
                {
                    ExchangeHeads(*m, l);
                    double sum = 0;
                    referenceChanges.push_back(reference.Sweep(*m, l, sum));
                    referenceSums.push_back(sum);
                }
                const std::vector<double> plain = State(*m, d, l, k.edges);
                ASSERT_EQ(fused.size(), plain.size());
                EXPECT_NE(fused, start); // the sweeps moved the heads
                EXPECT_EQ(std::memcmp(fused.data(), plain.data(), fused.size() * sizeof(double)),
                          0);
                EXPECT_EQ(changes, referenceChanges);
                EXPECT_EQ(sums, referenceSums);
            }
        }
    omp_set_num_threads(saved);
}

// Whole sub-steps, whose passes of many sweeps run on one team of threads after their first
// sweep (the first pass) or whole, with the preparation of the layer's terms (the passes after
// it), against the same sub-steps on one thread: the same heads to the bit, the same number of
// sweeps, the same last change and adaptive factors. One case stops at maxerror_allowed, the
// other at the sweep limit. A whole pass whose threads leave a row of their blocks unprepared
// fails here.
TEST(GwflowSweep, PassesOnATeamGiveTheBitsOfOneThread)
{
    struct Case
    {
        const char* name;
        const char* sor;
        const char* maxIter;
        const char* maxError;
        bool converges;
    } cases[] = {{"factor 1.5, converges", "1.5", "500", "1e-6", true},
                 {"adaptive, sweep limit", "0", "12", "0", false}};
    struct Run
    {
        std::vector<double> heads, changes, factors;
        std::vector<int> sweeps;
    };
    const int saved = omp_get_max_threads();
    const std::vector<int> threads =
        transport::Size() == 1 ? std::vector<int>{1, 3, 8} : std::vector<int>{1, 2};
    for (const Case& k : cases)
    {
        Run one;
        for (int t : threads)
        {
            SCOPED_TRACE(std::string(k.name) + ", threads " + std::to_string(t));
            omp_set_num_threads(t);
            CapturedLog log;
            TempDir dir;
            GwDomain d(log, kRows, kCols, 2, 100, Cuts(),
                       [](int r, int c) { return Outside(r, c); });
            FillAquifer(d);
            GwSection s;
            s.sor = k.sor;
            s.maxIter = k.maxIter;
            s.maxError = k.maxError;
            int status = -1;
            auto m = MakeGwModel(d, log, s, dir, status, 4);
            ASSERT_EQ(status, 0) << log.Console();
            // Every pass's later sweeps on the team: left to the timings, a loaded machine can
            // keep all eight passes of this small aquifer alone.
            m->SetTeamForEveryPass(t > 1);
            m->StepStart(ModelDate{0, 12, 1, 6, 2000});
            Run run;
            // Four sub-steps, two layers each: eight passes.
            for (int step = 0; step < 4; ++step)
            {
                m->SubStep();
                run.sweeps.push_back(m->SweepCount()); // of layer 2
                run.changes.push_back(m->LastChange());
                run.factors.push_back(m->FactorSum());
            }
            for (int l = 1; l <= 2; ++l)
            {
                const std::vector<double> v = State(*m, d, l);
                run.heads.insert(run.heads.end(), v.begin(), v.end());
            }
            if (t == 1)
            {
                one = run;
                EXPECT_EQ(m->TeamPasses(), 0);
                for (int n : one.sweeps)
                    if (k.converges)
                        EXPECT_TRUE(n > 3 && n < 500) << n;
                    else
                        EXPECT_EQ(n, 12);
                continue;
            }
            EXPECT_GE(m->TeamPasses(), 1);
            EXPECT_EQ(run.sweeps, one.sweeps);
            EXPECT_EQ(run.changes, one.changes);
            EXPECT_EQ(run.factors, one.factors);
            ASSERT_EQ(run.heads.size(), one.heads.size());
            EXPECT_EQ(
                std::memcmp(run.heads.data(), one.heads.data(), run.heads.size() * sizeof(double)),
                0);
        }
    }
    omp_set_num_threads(saved);
}

TEST(GwflowSweep, LaterSweepsGoToATeamThatWasTheFaster)
{
    // Times in microseconds; the hand-over work is 1000.
    struct Case
    {
        const char* name;
        double work;
        bool probe;
        double teamSweep, aloneSweep;
        bool team;
    } cases[] = {
        {"no team yet, enough work", 1500, false, 0, 20, true},
        {"no team yet, too little work", 300, false, 0, 20, false},
        {"team was the faster, too little work predicted", 300, false, 8, 20, true},
        {"team was the slower, not due for a try", 1500, false, 30, 20, false},
        {"team was the slower, due for a try", 1500, true, 30, 20, true},
        {"team was the slower, due, too little work", 300, true, 30, 20, false},
        {"as fast as alone is not faster", 300, false, 20, 20, false},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(gwflow::LaterSweepsOnTeam(k.work * 1e-6, 1e-3, k.probe, k.teamSweep * 1e-6,
                                            k.aloneSweep * 1e-6),
                  k.team);
    }
}

TEST(GwflowSweep, OneSlowTeamPassDoesNotSendThePassesAlone)
{
    // A team at 10 us per sweep against 18 us alone; one pass of a thread taken away for a
    // moment (40 us per sweep) leaves the team the faster, a lasting slowdown does not.
    double team = 0;
    for (int pass = 0; pass < 20; ++pass)
        team = gwflow::SmoothedSweepSeconds(team, 10e-6);
    EXPECT_DOUBLE_EQ(team, 10e-6);
    team = gwflow::SmoothedSweepSeconds(team, 40e-6);
    EXPECT_DOUBLE_EQ(team, 13.75e-6);
    EXPECT_TRUE(gwflow::LaterSweepsOnTeam(100e-6, 1e-3, false, team, 18e-6));
    for (int pass = 0; pass < 5; ++pass)
        team = gwflow::SmoothedSweepSeconds(team, 40e-6);
    EXPECT_FALSE(gwflow::LaterSweepsOnTeam(100e-6, 1e-3, false, team, 18e-6));
}
