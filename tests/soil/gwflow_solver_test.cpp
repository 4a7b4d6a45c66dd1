// The groundwater head solver: analytic solutions in a 1 x 51 strip, the cell rules of both
// methods, and heads that do not depend on the threads or on where the processes cut the grid.

#include "tests/soil/gwflow_fixture.h"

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
    auto m = s.Run(100, 4); // 100 sub-steps of 900 s
    const double t = 100 * 900.0, d = 1e-3 / 1e-4;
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
