// The groundwater head solver: analytic solutions in a 1 x 51 strip, the cell rules of both
// methods, and heads that do not depend on the threads or on where the processes cut the grid.

#include "tests/soil/groundwater/gwflow_fixture.h"

#include "core/errors.h"

#include <omp.h>

#include <cmath>
#include <cstring>
#include <functional>

namespace
{
constexpr int kCells = 51;
constexpr double kDx = 100;

// Layer 2 of a 1 x 51 strip (dx 100 m) under the soil-tied layer 1 without flow or leakage:
// elevation 20 m, a soil profile of 18 m, so layer 2 starts 2 m above the datum; 1 m thick;
// T = 1e-3 m2/s; start heads 10 m.
struct Strip
{
    CapturedLog log;
    TempDir dir;
    GwDomain domain{log, 1, kCells, 2};
    GwSection section;

    Strip()
    {
        section.timeStep = "1440";
        section.maxError = "1e-9";
        section.maxIter = "20000";
        section.sor = "1.9";
        domain.Set("gw_k_x_2", 1e-3);
        Fill(domain.Elevation(), 20);
        domain.Soil().TotalThickness = 18;
        domain.Set("groundwater_distance", -10);
        domain.Set("gw_storage_coeff_2", 1e-6);
        domain.Set("gw_storage_coeff_1", 1e-6);
    }
    static void Fill(Grid g, double v)
    {
        for (int c = 1; c <= kCells; ++c)
            g[1][c] = v;
    }
    // Runs steps sub-steps and returns the model.
    std::unique_ptr<gwflowclass> Run(int steps, int subSteps = 1)
    {
        int status = -1;
        auto m = MakeGwModel(domain, log, section, dir, status, subSteps);
        EXPECT_EQ(status, 0) << log.Console();
        m->StepStart(ModelDate{0, 12, 1, 6, 2000});
        for (int i = 0; i < steps; ++i)
            m->SubStep();
        return m;
    }
    // Largest deviation of layer 2's own heads from expected(x), x the distance of the cell
    // centre from the first cell's centre (m), over all processes.
    double Deviation(gwflowclass& m, const std::function<double(double)>& expected)
    {
        Grid h = m.Pool()->operator[](m.Pool()->FindIdentifier("gw_head_2")).grid;
        double worst = 0;
        for (int c = 1; c <= kCells; ++c)
            if (domain.Own(1, c))
                worst = std::max(worst, std::fabs(h[1][c] - expected((c - 1) * kDx)));
        transport::AllReduceMax(&worst, 1);
        return worst;
    }
};
} // namespace

TEST(GwflowHeads, LinearBetweenFixedHeads)
{
    for (const char* method : {"1", "2"})
    {
        SCOPED_TRACE(method);
        Strip s;
        s.section.method = method;
        s.domain.Get("gw_boundary_fix_h_2")[1][1] = 10;
        s.domain.Get("gw_boundary_fix_h_2")[1][kCells] = 5;
        auto m = s.Run(6);
        EXPECT_LE(s.Deviation(*m, [](double x) { return 10 - 5 * x / 5000; }), 1e-6);
        // Confined, method 1, alpha 1, converged: the free cells' balances close.
        if (method[0] == '1')
        {
            Grid b = (*m->Pool())[m->Pool()->FindIdentifier("gw_balance2")].grid;
            for (int c = 2; c < kCells; ++c)
                if (s.domain.Own(1, c))
                {
                    EXPECT_LE(std::fabs(b[1][c]), 1e-3) << c;
                }
        }
    }
}

// Steady recharge R between two fixed heads h0: h0 + R x (L - x) / (2 T).
TEST(GwflowHeads, RechargeParabola)
{
    for (const char* method : {"1", "2"})
    {
        SCOPED_TRACE(method);
        Strip s;
        s.section.method = method;
        for (int c = 2; c < kCells; ++c)
            s.domain.Get("gw_boundary_fix_q_2")[1][c] = 1e-8;
        s.domain.Get("gw_boundary_fix_h_2")[1][1] = 10;
        s.domain.Get("gw_boundary_fix_h_2")[1][kCells] = 10;
        auto m = s.Run(8);
        EXPECT_LE(s.Deviation(*m, [](double x) { return 10 + 1e-8 * x * (5000 - x) / 2e-3; }),
                  1e-6);
    }
}

// A head step of 2 m at x = 0 spreads into the confined layer as h0 + dh erfc(x / (2 sqrt(D t)))
// with D = T / S (Carslaw and Jaeger 1959, section 2.4); erfc from the C library.
TEST(GwflowHeads, HeadStepSpreadsAsErfc)
{
    Strip s;
    s.section.timeStep = "60";
    s.section.alpha = "1";
    s.section.maxError = "1e-7";
    s.domain.Set("gw_storage_coeff_2", 1e-4);
    s.domain.Get("gw_boundary_fix_h_2")[1][1] = 12;
    auto m = s.Run(25, 1); // 25 sub-steps of 3600 s
    const double t = 25 * 3600.0, d = 1e-3 / 1e-4;
    EXPECT_LE(
        s.Deviation(*m, [&](double x) { return 10 + 2 * std::erfc(x / (2 * std::sqrt(d * t))); }),
        0.01 * 2);
}

// Unconfined flow between fixed heads: h^2 linear in x (Dupuit 1863).
TEST(GwflowHeads, UnconfinedDupuit)
{
    for (const char* method : {"1", "2"})
    {
        SCOPED_TRACE(method);
        Strip s;
        s.section.method = method;
        Strip::Fill(s.domain.Elevation(), 40); // layer 2 from 0 to 22 m
        s.domain.Set("groundwater_distance", -30);
        s.domain.Set("aquifer_thickness_2", 22);
        s.domain.Set("gw_k_x_2", 1e-4);
        s.domain.Get("gw_boundary_fix_h_2")[1][1] = 10;
        s.domain.Get("gw_boundary_fix_h_2")[1][kCells] = 5;
        auto m = s.Run(30);
        EXPECT_LE(s.Deviation(*m, [](double x) { return std::sqrt(100 - 75 * x / 5000); }),
                  0.01 * 5);
    }
}

namespace
{
// A small aquifer of rows x cols cells and two layers: elevation 20 m, soil profile 2 m (layer 2
// from 18 m down, 5 m thick), conductivities 1e-4 m/s in layer 2 and none in layer 1.
struct Block
{
    CapturedLog log;
    TempDir dir;
    GwDomain domain;
    GwSection section;
    std::unique_ptr<gwflowclass> model;

    Block(int rows, int cols) : domain(log, rows, cols, 2)
    {
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c)
                domain.Elevation()[r][c] = 20;
        domain.Set("aquifer_thickness_2", 5);
        domain.Set("gw_k_x_2", 1e-4);
        domain.Set("gw_k_y_2", 1e-4);
        domain.Set("gw_storage_coeff_1", 0.1);
        domain.Set("gw_storage_coeff_2", 1e-3);
        domain.Set("groundwater_distance", -5);
    }
    void Run(int steps)
    {
        int status = -1;
        model = MakeGwModel(domain, log, section, dir, status);
        ASSERT_EQ(status, 0) << log.Console();
        model->StepStart(ModelDate{0, 12, 1, 6, 2000});
        for (int i = 0; i < steps; ++i)
            model->SubStep();
    }
    Grid G(const std::string& id)
    {
        return (*model->Pool())[model->Pool()->FindIdentifier(id)].grid;
    }
    bool Own(int r, int c) const { return domain.Own(r, c); }
};
} // namespace

TEST(GwflowCells, FixedHeadGlacierAndGridEdges)
{
    for (const char* method : {"1", "2"})
    {
        SCOPED_TRACE(method);
        Block b(3, 9);
        b.section.method = method;
        b.domain.Get("gw_boundary_fix_h_2")[1][1] = 16;
        b.domain.Add("GlacierizedCells", 0)[2][2] = 1;
        b.domain.Set("gw_kolmation_1", 1e-6);
        b.Run(2);
        // Method 1 keeps a fixed head in all three head grids, method 2 in the heads.
        if (b.Own(1, 1))
        {
            EXPECT_EQ(b.G("gw_head_2")[1][1], 16.0);
            if (method[0] == '1')
            {
                EXPECT_EQ(b.G("gw_head_old_2")[1][1], 16.0);
                EXPECT_EQ(b.G("gw_head_old_old_2")[1][1], 16.0);
            }
        }
        if (b.Own(2, 2))
        {
            for (const char* id : {"gw_transmissivity_x_2", "gw_transmissivity_y_2", "gw_flow_x_2",
                                   "gw_flow_y_2", "gw_balance2", "gw_leakage_1", "baseflow"})
                EXPECT_EQ(b.G(id)[2][2], 0.0) << id;
        }
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 9; ++c)
            {
                if (!b.Own(r, c))
                    continue;
                if (c == 9)
                {
                    EXPECT_EQ(b.G("gw_transmissivity_x_2")[r][c], 0.0);
                }
                if (r == 3)
                {
                    EXPECT_EQ(b.G("gw_flow_y_2")[r][c], 0.0);
                }
                // The interfaces toward the glacier cell carry nothing.
                if ((r == 2 && c == 1) || (r == 1 && c == 2))
                {
                    EXPECT_EQ(b.G(r == 2 ? "gw_transmissivity_x_2" : "gw_transmissivity_y_2")[r][c],
                              0.0);
                }
            }
    }
}

// With flow control 3 no water passes between zones: two zones of different start heads keep
// them.
TEST(GwflowCells, ZoneBordersUnderFlowControl3)
{
    for (const char* flow : {"3", "1"})
    {
        SCOPED_TRACE(flow);
        Block b(2, 9);
        b.section.flowControl = flow;
        for (int r = 1; r <= 2; ++r)
            for (int c = 5; c <= 9; ++c)
            {
                b.domain.Zone()[r][c] = 2;
                b.domain.Get("groundwater_distance")[r][c] = -6;
            }
        b.Run(3);
        bool kept = true;
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 9; ++c)
                if (b.Own(r, c))
                    kept =
                        kept && std::fabs(b.G("gw_head_2")[r][c] - (c <= 4 ? 15.0 : 14.0)) < 1e-9;
        double all = kept ? 1 : 0;
        transport::AllReduceMin(&all, 1);
        EXPECT_EQ(all == 1, flow[0] == '3');
    }
}

TEST(GwflowCells, SweepsAndRelaxationFactors)
{
    // Confined layer (heads 19 m above its top at 18 m): one sweep reports a fifth of the change.
    {
        Block b(3, 9);
        b.domain.Set("groundwater_distance", -1);
        b.domain.Get("gw_boundary_fix_h_2")[1][1] = 21;
        b.section.maxIter = "1";
        b.section.sor = "1";
        b.Run(1);
        EXPECT_EQ(b.model->SweepCount(), 1);
        double largest = 0;
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 9; ++c)
                if (b.Own(r, c) && !(r == 1 && c == 1))
                    largest = std::max(largest, std::fabs(b.G("gw_head_2")[r][c] - 19));
        transport::AllReduceMax(&largest, 1);
        EXPECT_GT(largest, 0);
        EXPECT_NEAR(b.model->LastChange() * 5, largest, 1e-14);
    }
    // Adaptive relaxation: factor 1 in the first sweep of a sub-step, in (0, 2] later.
    for (const char* sweeps : {"1", "6"})
    {
        SCOPED_TRACE(sweeps);
        Block b(3, 9);
        b.domain.Get("gw_boundary_fix_h_2")[1][1] = 17;
        b.section.maxIter = sweeps;
        b.section.maxError = "0";
        b.section.sor = "0";
        b.Run(1);
        EXPECT_EQ(b.model->SweepCount(), std::stoi(sweeps));
        ASSERT_GT(b.model->FactorCount() + (b.Own(1, 1) ? 0 : 1), 0);
        if (b.model->FactorCount() > 0)
        {
            const double mean = b.model->FactorSum() / b.model->FactorCount();
            if (sweeps[0] == '1')
            {
                EXPECT_EQ(mean, 1.0);
            }
            else
            {
                EXPECT_GT(mean, 0);
                EXPECT_LE(mean, 2);
            }
        }
    }
}

TEST(GwflowCells, IsolatedCellAndOtherMethods)
{
    // Method 2: a cell without any open interface takes dt q / S.
    {
        Block b(1, 9);
        b.section.method = "2";
        b.domain.Set("gw_k_x_2", 0);
        b.domain.Set("gw_k_y_2", 0);
        b.domain.Get("gw_boundary_fix_q_2")[1][2] = 1e-6;
        b.Run(1);
        if (b.Own(1, 2))
        {
            EXPECT_NEAR(b.G("gw_head_2")[1][2] - 15, 3600 * 1e-6 / 1e-3, 1e-12);
        }
        if (b.Own(1, 1))
        {
            EXPECT_EQ(b.G("gw_head_2")[1][1], 15.0);
        }
    }
    // Method 3 is none: it solved nothing (the heads stood still while the recharge went into
    // the aquifer, and its water was lost); the set-up refuses it, naming the line and range.
    {
        Block b(2, 9);
        b.section.method = "3";
        int status = -1;
        b.model = MakeGwModel(b.domain, b.log, b.section, b.dir, status);
        EXPECT_EQ(status, errc::ParameterRange);
        EXPECT_TRUE(
            transport::Rank() != 0 ||
            b.log.Console().find(", [groundwater_flow]: method = 3 is outside its range [1, 2]") !=
                std::string::npos)
            << b.log.Console();
    }
}

// The water table at the surface with the pond grid in use: layer 1 starts at the pond level.
TEST(GwflowCells, PondRaisesTheTopHead)
{
    Block b(1, 9);
    b.section.pondLine = "1";
    b.domain.Set("groundwater_distance", 0.0005);
    b.domain.Add("ponding_storage", 50);
    b.Run(1);
    EXPECT_TRUE(b.model->PondGridInUse());
    for (int c = 1; c <= 9; ++c)
    {
        if (b.Own(1, c))
        {
            EXPECT_NEAR(b.G("gw_head_1")[1][c], 20.0005 + 0.05, 1e-12);
        }
    }
}

// Leakage from the heads of the previous sub-step, clamp(d, -1, 1) c, and the top layer's rise
// it causes handed to the soil as a negative baseflow.
TEST(GwflowCells, LeakageBetweenTwoLayers)
{
    struct Case
    {
        const char* name;
        double fixedLower, soilThickness, expected;
    } cases[] = {{"lower 0.5 m higher", 15.5, 2, 5e-7},
                 {"lower 2.5 m higher: 1 m", 17.5, 2, 1e-6},
                 {"lower below its top, above the upper head", 14, 2, 0},
                 {"lower below its top, top 0.5 m below the upper head", 14, 5.5, -5e-7}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Block b(1, 9);
        b.domain.Soil().TotalThickness = c.soilThickness;
        b.domain.Set("gw_k_x_2", 0);
        b.domain.Set("gw_k_y_2", 0);
        b.domain.Set("gw_kolmation_1", 1e-6);
        b.domain.Set("gw_boundary_fix_h_2", c.fixedLower);
        b.Run(2);
        for (int col = 1; col <= 9; ++col)
            if (b.Own(1, col))
            {
                EXPECT_NEAR(b.G("gw_leakage_1")[1][col], c.expected, 1e-20);
                // Relaxation to within maxerror_allowed (1e-10 m).
                EXPECT_NEAR(b.G("gw_head_1")[1][col] - 15, 3600 * c.expected / 0.1, 1e-9);
                EXPECT_NEAR(b.G("baseflow")[1][col], -c.expected, 1e-14);
                // The layer-1 balance closes: the rise is the leakage.
                EXPECT_NEAR(b.G("gw_balance1")[1][col], 0, 1e-6);
            }
    }
}

// Layer 1 under a partly glacierized cell is the soil column beside the ice (1 - g of the cell),
// which takes the baseflow rate over its own area: the leakage from layer 2 passes through that
// part only, so that layer 2 gives what the column takes. Isolated cells (no lateral flow in
// either layer), layer 2 confined and 0.5 m above layer 1; one sub-step of an hour.
TEST(GwflowCells, LeakageUnderPartlyGlacierizedCellsKeepsTheCellsWater)
{
    const double shares[] = {0, 0.25, 0.5, 0.75, 0.9, 0.99, 1, 0.5, 0};
    const int cols = 9;
    const double c = 1e-8, s2 = 1e-3, dt = 3600;
    Block b(1, cols);
    b.domain.Soil().TotalThickness = 6; // layer 2 from 14 m down: confined at 15.5 m
    for (const char* id : {"gw_k_x_2", "gw_k_y_2"})
        b.domain.Set(id, 0);
    b.domain.Set("gw_kolmation_1", c);
    Grid glacier = b.domain.Add("GlacierizedCells", 0);
    for (int col = 1; col <= cols; ++col)
        glacier[1][col] = shares[col - 1];
    int status = -1;
    b.model = MakeGwModel(b.domain, b.log, b.section, b.dir, status);
    ASSERT_EQ(status, 0) << b.log.Console();
    for (int col = 1; col <= cols; ++col)
        if (b.Own(1, col) && shares[col - 1] < 1)
            b.G("gw_head_2")[1][col] = 15.5;
    b.model->StepStart(ModelDate{0, 12, 1, 6, 2000});
    b.model->SubStep();
    for (int col = 1; col <= cols; ++col)
    {
        if (!b.Own(1, col))
            continue;
        const double g = shares[col - 1];
        SCOPED_TRACE(g);
        // Over the cell: what layer 2 gave, what passed between the layers, and what the
        // column took (its rate is negative: an inflow).
        const double given = s2 * (b.G("gw_head_old_2")[1][col] - b.G("gw_head_2")[1][col]);
        const double taken = -(1 - g) * b.G("baseflow")[1][col] * dt;
        const double leakage = g < 1 ? (1 - g) * c * 0.5 : 0.0;
        EXPECT_NEAR(b.G("gw_leakage_1")[1][col], leakage, 1e-22);
        // Within the relaxation's convergence (1e-10 m of head).
        EXPECT_NEAR(given, leakage * dt, 1e-12);
        EXPECT_NEAR(taken, leakage * dt, 1e-11);
        // The column's rate is the leakage over its own area.
        EXPECT_NEAR(b.G("baseflow")[1][col], g < 1 ? -c * 0.5 : 0.0, 1e-14);
        for (const char* id : {"gw_balance1", "gw_balance2"})
            EXPECT_NEAR(b.G(id)[1][col], 0, 1e-8) << id;
    }
}

namespace
{
// The model's grids ids gathered to the first process (empty elsewhere), and whether they hold
// the bits of an earlier run's (first process; note names the run).
std::vector<std::vector<double>> GatheredGrids(gwflowclass& m, const std::vector<const char*>& ids)
{
    std::vector<std::vector<double>> values;
    for (const char* id : ids)
        values.push_back(GatheredGrid(m, id));
    return values;
}
void ExpectSameGrids(const std::vector<std::vector<double>>& values,
                     const std::vector<std::vector<double>>& first,
                     const std::vector<const char*>& ids, const std::string& note)
{
    if (transport::Rank() != 0)
        return;
    for (std::size_t k = 0; k < values.size(); ++k)
    {
        SCOPED_TRACE(ids[k]);
        ASSERT_EQ(values[k].size(), first[k].size());
        EXPECT_EQ(std::memcmp(values[k].data(), first[k].data(), values[k].size() * sizeof(double)),
                  0)
            << note;
    }
}
} // namespace

// Heads, fluxes, baseflow and balances of a heterogeneous two-layer aquifer are the same bits at
// 1 and 8 threads and for two different cuts of the grid among the processes (cuts inside rows).
// Also when the soil columns of every third cell hold so little drainable water that their
// baseflow is capped: the cells to cap and the passes do not depend on the cut.
TEST(GwflowCells, SameBitsAtAnyThreadCountAndCut)
{
    const int rows = 6, cols = 9;
    const std::vector<const char*> ids = {"gw_head_1",   "gw_head_2",   "baseflow",
                                          "gw_flow_x_1", "gw_flow_y_2", "gw_balance1",
                                          "gw_balance2", "gw_leakage_1"};
    const int saved = omp_get_max_threads();
    for (const char* method : {"1", "2"})
        for (bool drainable : {false, true})
        {
            SCOPED_TRACE(std::string(method) + (drainable ? ", capped" : ""));
            std::vector<std::vector<double>> first;
            for (int variant = 0; variant < 3; ++variant)
            {
                // Threads are compared in the runs of one process (eight threads on each of several
                // processes only crowd the machine), cuts in the runs of several.
                if (variant == 1 && transport::Size() > 1)
                    continue;
                omp_set_num_threads(variant == 1 ? 8 : 1);
                std::vector<int> cuts;
                const int p = transport::Size();
                if (variant == 2)
                    for (int k = 1; k < p; ++k)
                        cuts.push_back(rows * cols * k / p + 3 - k);
                CapturedLog log;
                TempDir dir;
                GwDomain d(log, rows, cols, 2, 100, cuts);
                for (int r = 1; r <= rows; ++r)
                    for (int c = 1; c <= cols; ++c)
                    {
                        d.Elevation()[r][c] = 30 + r + 0.5 * c;
                        d.Get("groundwater_distance")[r][c] = -1 - 0.3 * ((7 * r + 3 * c) % 5);
                        d.Get("gw_k_x_1")[r][c] = 1e-4;
                        d.Get("gw_k_y_1")[r][c] = 2e-4 * (1 + (r + c) % 2);
                        d.Get("gw_k_x_2")[r][c] = 5e-5 * (1 + (r * c) % 3);
                        d.Get("gw_k_y_2")[r][c] = 4e-5 * (1 + (r + 2 * c) % 3);
                        d.Get("aquifer_thickness_2")[r][c] = 10;
                        d.Get("gw_storage_coeff_1")[r][c] = 0.1;
                        d.Get("gw_storage_coeff_2")[r][c] = 1e-3;
                        d.Get("gw_kolmation_1")[r][c] = 1e-7;
                    }
                d.Get("gw_boundary_fix_h_2")[6][9] = 25;
                d.Get("gw_boundary_fix_q_2")[3][3] = 1e-7;
                d.Add("GlacierizedCells", 0)[2][5] = 1;
                if (drainable)
                {
                    Grid w = d.Add("drainable_water", 1.0);
                    for (int r = 1; r <= rows; ++r)
                        for (int c = 1; c <= cols; ++c)
                            if ((r + c) % 3 == 0)
                                w[r][c] = 1e-5;
                }
                GwSection s;
                s.method = method;
                s.sor = "0";
                s.alpha = "0.7";
                s.maxIter = "15";
                s.maxError = "1e-9";
                int status = -1;
                auto m = MakeGwModel(d, log, s, dir, status, 4);
                ASSERT_EQ(status, 0) << log.Console();
                m->StepStart(ModelDate{0, 12, 1, 6, 2000});
                int passes = 0;
                for (int i = 0; i < 3; ++i)
                {
                    m->SubStep();
                    passes = std::max(passes, m->CapPasses());
                }
                EXPECT_EQ(passes > 0, drainable) << "layer 1 solved again for capped cells";
                const std::vector<std::vector<double>> values = GatheredGrids(*m, ids);
                if (variant == 0)
                    first = values;
                else
                    ExpectSameGrids(values, first, ids, "variant " + std::to_string(variant));
            }
        }
    omp_set_num_threads(saved);
}

// A basin whose first column starts only at row 4 (rows 1 to 3 begin at column 2), cut among
// the processes either right below row 3, so that a band's first row holds the cell (4, 1) under
// the row of another band where (3, 1) lies outside the basin, or inside row 3, where no cell of a
// band's first row lies under a cell outside the basin: the heads, baseflow, flows and balances
// are the same bits for both cuts (the interface above (4, 1) carries nothing in either).
TEST(GwflowCells, SameBitsWhenABandStartsUnderACellOutsideTheBasin)
{
    const int rows = 6, cols = 5;
    const std::vector<const char*> ids = {"gw_head_1", "baseflow", "gw_flow_x_1", "gw_flow_y_1",
                                          "gw_balance1"};
    const int p = transport::Size();
    auto outside = [](int r, int c) { return c == 1 && r <= 3; };
    for (const char* method : {"1", "2"})
    {
        SCOPED_TRACE(method);
        std::vector<std::vector<double>> first;
        for (int firstCut : {15, 12}) // below row 3; inside row 3 after its column 2
        {
            std::vector<int> cuts;
            for (int k = 1; k < p; ++k)
                cuts.push_back(k == 1 ? firstCut : 15 + 15 * (k - 1) / (p - 1));
            CapturedLog log;
            TempDir dir;
            GwDomain d(log, rows, cols, 1, 100, cuts, outside);
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c)
                {
                    d.Elevation()[r][c] = 30 + r + 0.5 * c;
                    d.Get("groundwater_distance")[r][c] = -1 - 0.3 * ((7 * r + 3 * c) % 5);
                    d.Get("gw_k_x_1")[r][c] = 1e-4;
                    d.Get("gw_k_y_1")[r][c] = 2e-4;
                    d.Get("gw_storage_coeff_1")[r][c] = 0.1;
                }
            GwSection s;
            s.method = method;
            s.layers = 1;
            int status = -1;
            auto m = MakeGwModel(d, log, s, dir, status);
            ASSERT_EQ(status, 0) << log.Console();
            m->StepStart(ModelDate{0, 12, 1, 6, 2000});
            for (int i = 0; i < 2; ++i)
                m->SubStep();
            const std::vector<std::vector<double>> values = GatheredGrids(*m, ids);
            if (first.empty())
                first = values;
            else
                ExpectSameGrids(values, first, ids, "the band edge inside row 3");
        }
    }
}

// A closed aquifer of 4 x 5 cells (one layer, no fixed heads or inflows) under tilted columns,
// some of which hold only 0.1 mm of drainable water (every second cell, or the whole of row 2,
// which then runs along a ridge 1 m above its neighbours):
// what the falling cells give is exactly what the rising cells take (the sum of baseflow over
// the cells is 0), and no cell hands on more baseflow than its column holds. With the
// relaxation (implicit) every cell's balance closes, capped ones booking their column's water
// as the storage change. The line solve takes the column direction's flows from the start
// heads: the dry ridge cannot give them all, and of its run the easternmost cell is left to give
// more than it holds (the run's equations need one cell with storage).
TEST(GwflowCells, CappedBaseflowInAClosedAquifer)
{
    const int rows = 4, cols = 5;
    const double dt = 3600, area = 100 * 100;
    struct Case
    {
        const char* method;
        bool dryRow;       // else every second cell is dry
        int exceedingLast; // cells that give more than their column holds: (2, 5) only
    };
    for (const Case k :
         {Case{"1", false, 0}, Case{"2", false, 0}, Case{"1", true, 0}, Case{"2", true, 1}})
    {
        SCOPED_TRACE(std::string(k.method) + (k.dryRow ? ", dry row" : ", dry cells"));
        CapturedLog log;
        TempDir dir;
        GwDomain d(log, rows, cols, 1);
        Grid drainable = d.Add("drainable_water", 1.0);
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c)
            {
                d.Elevation()[r][c] = 30 - 2 * c - 0.5 * r + (k.dryRow && r == 2 ? 1.0 : 0.0);
                d.Get("groundwater_distance")[r][c] = -0.5 - 0.2 * ((r + 2 * c) % 3);
                d.Get("gw_k_x_1")[r][c] = 1e-3;
                d.Get("gw_k_y_1")[r][c] = 1e-3;
                d.Get("gw_storage_coeff_1")[r][c] = 0.1;
                if (k.dryRow ? r == 2 : (r + c) % 2 == 0)
                    drainable[r][c] = 1e-4;
            }
        GwSection s;
        s.layers = 1;
        s.method = k.method;
        s.maxError = "1e-13";
        int status = -1;
        auto m = MakeGwModel(d, log, s, dir, status, 1);
        ASSERT_EQ(status, 0) << log.Console();
        m->StepStart(ModelDate{0, 12, 1, 6, 2000});
        m->SubStep();
        EXPECT_GT(m->CapPasses(), 0);
        Grid base = m->Pool()->operator[](m->Pool()->FindIdentifier("baseflow")).grid;
        Grid balance = m->Pool()->operator[](m->Pool()->FindIdentifier("gw_balance1")).grid;
        // baseflow x area (m3/s), its absolute, cells at their column's water, cells above it
        double sums[4] = {0, 0, 0, 0};
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c)
            {
                if (!d.Own(r, c))
                    continue;
                SCOPED_TRACE("cell " + std::to_string(r) + " " + std::to_string(c));
                ASSERT_TRUE(std::isfinite(base[r][c]));
                const bool above = base[r][c] * dt > drainable[r][c] * (1 + 1e-12);
                if (above)
                {
                    EXPECT_TRUE(k.exceedingLast > 0 && r == 2 && c == cols);
                }
                sums[0] += base[r][c] * area;
                sums[1] += std::fabs(base[r][c]) * area;
                sums[2] += !above && base[r][c] * dt >= drainable[r][c] * (1 - 1e-12);
                sums[3] += above;
                if (std::string(k.method) == "1")
                {
                    EXPECT_NEAR(balance[r][c], 0, 1e-6) << "mm";
                }
            }
        transport::AllReduceSum(sums, 4);
        EXPECT_GT(sums[2], 0) << "cells at their column's water";
        EXPECT_EQ(sums[3], k.exceedingLast);
        EXPECT_NEAR(sums[0], 0, 1e-9 * sums[1]);
    }
}

// A cell whose soil column holds no drainable water and whose water table lies a rounding
// error above the column's base (the aquifer's saturated thickness one unit in the last place
// of the head, so its transmissivity is about 5e-17 m2/s), standing above wetter neighbours:
// its true fall over the hour is below a unit in the last place of its head, and the solved
// head may still fall by one or two. Such a fall is no release beyond the column's water: the
// cell keeps its storage, so its head stays at its start and no head of the layer falls below
// the aquifer's base (capped, the cell would take its neighbours' mean head, 14 to 27 m below
// it). The cases vary the storage coefficient and the neighbours' elevations, for both methods.
TEST(GwflowCells, NoCapOnAFallWithinTheHeadsRounding)
{
    // A fourth row below, so that up to four processes each take whole rows.
    const int rows = 4, cols = 3;
    std::vector<int> cuts;
    for (int k = 1; k < transport::Size(); ++k)
        cuts.push_back(cols * k);
    double cases = 0;
    for (const char* method : {"1", "2"})
        for (int variant = 0; variant < 12; ++variant)
        {
            SCOPED_TRACE(std::string("method ") + method + ", variant " + std::to_string(variant));
            CapturedLog log;
            TempDir dir;
            GwDomain d(log, rows, cols, 1, 100, cuts);
            Grid drainable = d.Add("drainable_water", 1.0);
            const double lift = 0.37 * variant;
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c)
                {
                    // The centre stands 6 to 24 m above its neighbours.
                    d.Elevation()[r][c] = 1480 + 7 * r + 3 * c + lift * ((r + c) % 2);
                    d.Get("groundwater_distance")[r][c] = -0.5;
                    d.Get("gw_k_x_1")[r][c] = 2e-4;
                    d.Get("gw_k_y_1")[r][c] = 2e-4;
                    d.Get("gw_storage_coeff_1")[r][c] = 0.05 + 0.025 * variant;
                }
            d.Elevation()[2][2] = 1517;
            // Two metres of soil (the fixture's profile); the table 1.99999999999977 m deep.
            d.Get("groundwater_distance")[2][2] = -1.99999999999977;
            drainable[2][2] = 0;
            GwSection s;
            s.layers = 1;
            s.method = method;
            s.maxError = "1e-6";
            int status = -1;
            auto m = MakeGwModel(d, log, s, dir, status, 1);
            ASSERT_EQ(status, 0) << log.Console();
            m->StepStart(ModelDate{0, 12, 1, 6, 2000});
            m->SubStep();
            Grid h = m->Pool()->operator[](m->Pool()->FindIdentifier("gw_head_1")).grid;
            Grid base = m->Pool()->operator[](m->Pool()->FindIdentifier("baseflow")).grid;
            if (d.Own(2, 2))
            {
                const double start = 1517 + d.Get("groundwater_distance")[2][2];
                EXPECT_NEAR(h[2][2], start, 1e-9) << "the dry cell's head";
                EXPECT_NEAR(base[2][2] * 3600, 0, 1e-12) << "m over the hour";
                ++cases;
            }
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c)
                    if (d.Own(r, c))
                    {
                        EXPECT_GE(h[r][c], d.Elevation()[r][c] - 2 - 1e-9)
                            << "cell " << r << " " << c << " below the aquifer's base";
                    }
            EXPECT_EQ(m->CapPasses(), 0);
        }
    transport::AllReduceSum(&cases, 1);
    EXPECT_EQ(cases, 24);
}

// Oscillating cells: the head turned back by more than maxerror_allowed (1e-10) each way. The
// rows run on the threads, each collecting its own cells: the count must be the same at any
// number of threads, and the changes within the limit stay out.
TEST(GwflowCells, OscillationsCountedOnceAtAnyThreadCount)
{
    // Changes (old - oldold, new - old) of the cell cases, and whether the cell oscillates.
    struct Case
    {
        double a, b;
        bool counts;
    };
    const Case cases[] = {{0.5, -0.25, true},   {-2e-10, 3e-10, true}, {5e-11, -0.5, false},
                          {0.5, -5e-11, false}, {-5e-11, 0.5, false},  {-0.5, 5e-11, false},
                          {0.5, 0.25, false},   {-0.5, -0.25, false},  {0, 0.5, false}};
    const int rows = 6, cols = 12, n = static_cast<int>(std::size(cases));
    std::vector<std::vector<double>> store(3, std::vector<double>((rows + 2) * (cols + 2), 0.0));
    std::vector<std::vector<double*>> rowPtrs(3, std::vector<double*>(rows + 2));
    for (int g = 0; g < 3; ++g)
        for (int r = 0; r <= rows + 1; ++r)
            rowPtrs[g][r] = store[g].data() + r * (cols + 2);
    Grid oldOld = rowPtrs[0].data(), old = rowPtrs[1].data(), heads = rowPtrs[2].data();
    Block b(rows, cols);
    b.Run(0);
    std::int64_t expected = 0;
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c)
        {
            // Every case in every row (oscillating cells in the first and last columns too) but
            // row 4, which has no oscillating cell.
            const Case& k = cases[r == 4 ? n - 1 : (r * cols + c) % n];
            oldOld[r][c] = 10 + r;
            old[r][c] = oldOld[r][c] + k.a;
            heads[r][c] = old[r][c] + k.b;
            expected += k.counts && b.Own(r, c);
        }
    const int saved = omp_get_max_threads();
    for (int threads : {1, 3, 8})
    {
        omp_set_num_threads(threads);
        EXPECT_EQ(b.model->CountOscillations(heads, old, oldOld), expected)
            << threads << " threads";
    }
    omp_set_num_threads(saved);
}
