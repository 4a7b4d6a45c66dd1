// The surface routing's time step on a tilted plane: the water balance of every sub-step and
// method, the kinematic wave against its analytic rising limb, the implicit scheme at a Courant
// number far above 1, the linear storages, one result at any thread count.

#include "core/errors.h"
#include "core/process/transport.h"
#include "routing/surface/surfrout_stepphysics.h"
#include "tests/routing/surface/surfrout_plane.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
// Sum of a model grid's own cells over the processes.
double OwnSum(PlaneDomain& plane, Grid g, bool riversOnly)
{
    double sum = 0;
    for (int r = 1; r <= plane.Rows(); ++r)
        for (int c = 1; c <= plane.Cols(); ++c)
            if (plane.Own(r, c) && (!riversOnly || plane.River(c)))
                sum += g[r][c];
    transport::AllReduceSum(&sum, 1);
    return sum;
}
} // namespace

TEST(SurfaceRoutingStep, WaterBalanceOfEverySubStep)
{
    struct Case
    {
        int method;
        int subSteps;
    };
    std::vector<Case> cases;
    // Under message passing the partition test covers every method; here methods 2 and 6.
    for (int m = 1; m <= 6; ++m)
        for (int n : {1, 2})
            if (transport::Size() == 1 || m == 2 || m == 6)
                cases.push_back({m, n});
    for (const Case& k : cases)
    {
        SCOPED_TRACE("method " + std::to_string(k.method) + ", " + std::to_string(k.subSteps) +
                     " sub-steps");
        CapturedLog log;
        PlaneShape shape;
        PlaneDomain plane(log, shape);
        PlaneSection section;
        section.method = k.method;
        section.stepMinutes = 10;
        section.maxStep = 60;
        section.levelError = 1e-9;
        section.levelSteps = 100;
        PlaneRun run(plane, section, k.subSteps);
        run.Baseflow()[1] = 0.25;
        const double cells = shape.rows * shape.cols;
        Grid storage = plane.Get("SurfStorSiltingUp");
        Grid qd = plane.Get("directflow");
        double rainTotal = 0, riversTotal = 0, routed = 0;
        ModelDate date{0, 0, 1, 7, 2001};
        for (int step = 1; step <= 6; ++step)
        {
            const double rain = step <= 3 ? 5.0 : 0.0;
            date.hour = step;
            run.model->StepStart(date);
            for (int i = 1; i <= k.subSteps; ++i)
            {
                const double before = OwnSum(plane, storage, false);
                run.SoilStandIn(rain, 0.5);
                run.model->SubStep(date);
                const double after = OwnSum(plane, storage, false);
                const double rivers = OwnSum(plane, qd, true);
                const double in = rain * cells + before;
                EXPECT_NEAR(after + rivers, in, 1e-9 * in) << "step " << step << "." << i;
                EXPECT_EQ(OwnSum(plane, storage, true), 0.0);
                rainTotal += rain * cells;
                riversTotal += rivers;
            }
            run.model->StepEnd(date);
            if (transport::Rank() == 0)
            {
                routed += run.model->RoutedDirectRunoff(0, 1) * cells;
                // Interflow in = interflow out: the step's sum (no recession).
                EXPECT_DOUBLE_EQ(run.model->RoutedInterflow(0, 1), 0.5 * k.subSteps);
                double** qg = run.model->GetQg();
                EXPECT_DOUBLE_EQ(qg[0][1], run.model->RoutedDirectRunoff(0, 1) +
                                               run.model->RoutedInterflow(0, 1) + 0.25);
            }
        }
        const double left = OwnSum(plane, storage, false);
        EXPECT_NEAR(riversTotal + left, rainTotal, 1e-9 * rainTotal);
        if (transport::Rank() == 0)
        {
            EXPECT_NEAR(routed, riversTotal, 1e-9 * riversTotal);
        }
        EXPECT_GT(riversTotal, (k.method == 6 ? 0.05 : 0.2) * rainTotal);
    }
}

TEST(SurfaceRoutingStep, TracersOfBothKindsAtOneConcentration)
{
    // The soil hands an evaporating tracer's runoff as its concentration and any other's as the
    // amount it carries (mm x concentration). With every source at one concentration both kinds
    // keep it: on the land, in the runoff to the channels through travel-time zones and linear
    // storages, at one sub-step a step and at two.
    const double C = 5;
    for (int subSteps : {1, 2})
    {
        SCOPED_TRACE(std::to_string(subSteps) + " sub-step(s)");
        CapturedLog log;
        PlaneShape shape;
        shape.rows = 6;
        shape.cols = 16;
        shape.flowTime = [](int, int c) { return 1.0 + (16 - c) / 6; };
        PlaneDomain plane(log, shape);
        // A third tracer decays (evaporating, half-life 2 days): the water the soil hands over
        // decays by a sub-step's share of the step's factor at the hand-over.
        std::vector<TracerEntry> table(4);
        for (int t = 1; t <= 3; ++t)
        {
            TracerEntry& e = table[static_cast<std::size_t>(t)];
            e.shortName = t == 1 ? "eva" : t == 2 ? "non" : "dec";
            e.evaporating = t == 2 ? 0 : 1;
            e.radioactive = t == 3 ? 1 : 0;
            e.halfTime = t == 3 ? 2.0 : -9999;
            e.statExt = "sta";
            e.gridExt = "asc";
            plane.Add("_CONC_QD_" + std::to_string(t) + "_", 0);
            plane.Add("_CONC_QI_" + std::to_string(t) + "_", 0);
        }
        PlaneSection section;
        PlaneRun run(plane, section, subSteps, &table);
        run.Kelsqd()[1] = 120;
        run.Kelsqi()[1] = 60;
        Grid land = plane.Get("SurfStorSiltingUp");
        Grid qd = plane.Get("directflow"), qi = plane.Get("interflow");
        ModelDate date{0, 0, 1, 7, 2001};
        double checked = 0;
        for (int step = 1; step <= 8; ++step)
        {
            SCOPED_TRACE("step " + std::to_string(step));
            date.hour = step;
            run.model->StepStart(date);
            for (int i = 1; i <= subSteps; ++i)
            {
                run.SoilStandIn(step <= 4 ? 4.0 : 0.0, 0.5);
                for (int t = 1; t <= 3; ++t)
                {
                    Grid cqd = plane.Get("_CONC_QD_" + std::to_string(t) + "_");
                    Grid cqi = plane.Get("_CONC_QI_" + std::to_string(t) + "_");
                    for (int r = 1; r <= plane.Rows(); ++r)
                        for (int c = 1; c <= plane.Cols(); ++c)
                            if (plane.Own(r, c))
                            {
                                cqd[r][c] = t != 2 ? C : C * qd[r][c];
                                cqi[r][c] = t != 2 ? C : C * qi[r][c];
                            }
                }
                run.model->SubStep(date);
            }
            run.model->StepEnd(date);
            // Half-life 2 days, one hour a step: the land's water came at C in the last sub-step.
            const double decayed = C * std::pow(0.5, 1.0 / 48 / subSteps);
            for (int t = 1; t <= 3; ++t)
            {
                Grid stored = plane.Pool()[run.model->HandOverEntry(t)].grid;
                for (int r = 1; r <= plane.Rows(); ++r)
                    for (int c = 1; c <= plane.Cols(); ++c)
                        if (plane.Own(r, c) && land[r][c] > 1e-9)
                        {
                            EXPECT_NEAR(stored[r][c], t == 3 ? decayed : C, 1e-12 * C)
                                << t << " " << r << " " << c;
                            checked += 1;
                        }
                if (transport::Rank() == 0 && t < 3)
                {
                    EXPECT_NEAR(run.model->GetQg()[t][1], C, 1e-12 * C) << "tracer " << t;
                }
            }
        }
        transport::AllReduceSum(&checked, 1);
        EXPECT_GT(checked, 100);
    }
}

TEST(SurfaceRoutingStep, LinearStorageAgainstClosedForm)
{
    // Constant inflow f, recession constant = time step: g_n = f (1 - e^-n) from g_0 = 0.
    const double f = 3.7;
    const double a = surfrout::RecessionFactor(60, 60);
    double g = 0;
    for (int n = 1; n <= 30; ++n)
    {
        g = surfrout::LinearStorageOutflow(a, g, f);
        EXPECT_NEAR(g, f * (1 - std::exp(-n)), 1e-12) << n;
    }
    EXPECT_EQ(surfrout::RecessionFactor(60, 0), 0.0); // no storage: outflow = inflow
    EXPECT_EQ(surfrout::LinearStorageConcentration(a, 0, 5, 0, 7, 0), 0.0);
    EXPECT_DOUBLE_EQ(surfrout::LinearStorageConcentration(0.5, 2, 10, 2, 20, 2), 15.0);
}

TEST(SurfaceRoutingStep, CellPhysicsEdgeCases)
{
    struct Case
    {
        const char* name;
        double depth, area, rate, dt, share;
    };
    const Case shares[] = {
        {"no outflow", 0.0, 100, 0, 60, 1.0},
        {"outflow within the water", 0.01, 100, 0.001, 60, 1.0},
        {"twice the water", 0.001, 100, 0.1 / 60 * 2, 60, 0.5},
        {"dry cell with reused outflow", 0.0, 100, 0.5, 60, 0.0},
    };
    for (const Case& c : shares)
    {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(surfrout::OutflowShare(c.depth, c.area, c.rate, c.dt), c.share);
    }
    // A cell whose outflow exceeds storage and inflow: storage 0, outflow reduced by the deficit.
    const surfrout::StorageUpdate u = surfrout::UpdateStorage(2.0, 1.0, 4.0);
    EXPECT_EQ(u.storage, 0.0);
    EXPECT_EQ(u.outflow, 3.0);
    EXPECT_TRUE(u.emptied);
    EXPECT_EQ(surfrout::FaceConductance(0, 5), 0.0);
    EXPECT_DOUBLE_EQ(surfrout::FaceConductance(2, 6), 3.0);
    // Effective levels: outside -> own level; river -> own ground; a higher neighbour ground
    // gives its depth above the own level; else the higher of own ground and the neighbour.
    EXPECT_EQ(surfrout::EffectiveLevel(10.5, 10, 0, 0, true, false), 10.5);
    EXPECT_EQ(surfrout::EffectiveLevel(10.5, 10, 12, 11, false, true), 10.0);
    EXPECT_DOUBLE_EQ(surfrout::EffectiveLevel(10.5, 10, 11.25, 11, false, false), 10.75);
    EXPECT_EQ(surfrout::EffectiveLevel(10.5, 10, 9.5, 9.4, false, false), 10.0);
    EXPECT_EQ(surfrout::EffectiveLevel(10.5, 10, 10.2, 9.9, false, false), 10.2);
    // The implicit level: a cell with one face towards a fixed level H relaxes as
    // h' = (h0 A/dt + c H) / (A/dt + c).
    const double c4[4] = {0, 2, 0, 0}, levels[4] = {0, 1, 0, 0};
    EXPECT_DOUBLE_EQ(surfrout::ImplicitLevel(3, 0, 100, 50, c4, levels), (3 * 2 + 2) / 4.0);
}

// The tracer of a cell's land water over one sub time step (the end sweep's mixing), with an
// evaporating tracer below 0: the rain at -3, the soil's water at -5. The water that stays mixes
// with the inflow by volume; the cell's amount closes (stayed x old concentration + the inflow's
// amount = new concentration x the water mixed) and the concentration stays within those it
// mixes. The first cases are a cell of the example that drained to 2.2e-16 mm, which the
// difference of two rounded amounts left at -2 from water at -3, and the same with an outflow
// one rounding step beyond the water.
TEST(SurfaceRoutingStep, LandTracerStaysWithinWhatItMixes)
{
    struct Case
    {
        const char* name;
        double conc, storage, outflow, inflow, inflowConc;
    };
    const double s0 = 0.86914298775799226;
    const Case cases[] = {
        {"drained to a remnant", -2.9999999999999996, s0, 0.86914298775799204, 0, -5},
        {"drained to a remnant, a trickle in", -2.9999999999999996, s0, 0.86914298775799204, 3e-17,
         -5},
        {"drained to a remnant, 1e-15 mm in", -3, s0, 0.86914298775799204, 1e-15, -5},
        {"outflow a rounding step beyond the water", -3, s0, std::nextafter(s0, 1.0), 1e-15, -5},
        {"half stays, as much comes in", -3, 2, 1, 1, -5},
        {"nothing leaves", -3, 2, 0, 0.5, -5},
        {"dry cell fills", 0, 0, 0, 0.4, -5},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        const surfrout::StorageUpdate u = surfrout::UpdateStorage(k.storage, k.inflow, k.outflow);
        ASSERT_GT(u.storage, 0.0);
        const double conc = surfrout::MixStorageTracer(k.conc, k.storage, k.outflow, k.inflow,
                                                       k.inflow * k.inflowConc, u);
        const double stayed = std::max(0.0, k.storage - k.outflow);
        const double lo = std::min(stayed > 0 ? k.conc : k.inflowConc, k.inflowConc);
        const double hi = std::max(stayed > 0 ? k.conc : k.inflowConc, k.inflowConc);
        EXPECT_GE(conc, lo - 1e-12);
        EXPECT_LE(conc, hi + 1e-12);
        const double amount = k.conc * stayed + k.inflow * k.inflowConc;
        EXPECT_NEAR(conc * (stayed + k.inflow), amount, 1e-12 * std::fabs(amount));
    }
    // A cell that emptied keeps no tracer.
    const surfrout::StorageUpdate gone = surfrout::UpdateStorage(1, 0.5, 2);
    EXPECT_EQ(surfrout::MixStorageTracer(-3, 1, 2, 0.5, -2.5, gone), 0.0);
}

namespace
{
// River inflow of a rising kinematic wave on a plane, as a share of the equilibrium: the river
// column's own rain at once (share f), the land's (t / t_c)^m until t_c, then all of it
// (q = alpha h^m per unit width under constant rain; Singh 1996, Kinematic Wave Modeling in
// Water Resources, eq. 4.33). Mean over the step (t - dt, t], integrated numerically.
double KinematicShare(double t, double dt, double tc, double m, double f)
{
    const int n = 200;
    double sum = 0;
    for (int k = 0; k < n; ++k)
    {
        const double s = t - dt + (k + 0.5) * dt / n;
        sum += f + (1 - f) * std::pow(std::min(1.0, s / tc), m);
    }
    return sum / n;
}

// The time (s) at which a series of step means first reaches share, interpolated between the
// step ends.
double Crossing(const std::vector<double>& series, double dt, double share)
{
    for (std::size_t i = 1; i < series.size(); ++i)
        if (series[i] >= share && series[i - 1] < share)
            return dt *
                   (static_cast<double>(i) + (share - series[i - 1]) / (series[i] - series[i - 1]));
    return -1;
}
} // namespace

TEST(SurfaceRoutingStep, KinematicWaveOnAPlane)
{
    // 10 mm/h on a 2 % plane of 39 land cells of 10 m (L = 390 m) with k = 10 m^(1/3)/s.
    // Methods 2, 4, 5: Manning, q = k sqrt(S) h^(5/3): t_c = (L / (k sqrt(S) i^(2/3)))^(3/5).
    // Method 6: the level drop between cells (0.2 m) exceeds the depth, so a face passes
    // K d^2 (the cell's depth falls over the edge): q = (K / D) h^2 per unit width, t_c =
    // (L / ((K / D) i))^(1/2).
    struct Case
    {
        int method;
        int stepMinutes;
        double maxStep;
        int steps;
        double rainPerHour;
    };
    if (transport::Size() > 1)
        GTEST_SKIP() << "physics on one process; the partition test covers the processes";
    const Case cases[] = {
        {2, 3, 9, 110, 10}, {4, 3, 9, 110, 10}, {5, 3, 9, 110, 10}, {6, 3, 9, 110, 50}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE("method " + std::to_string(k.method));
        CapturedLog log;
        PlaneShape shape;
        shape.rows = 5;
        PlaneDomain plane(log, shape);
        PlaneSection section;
        section.method = k.method;
        section.stepMinutes = k.stepMinutes;
        section.maxStep = k.maxStep;
        section.levelError = 1e-10;
        section.levelSteps = 500;
        PlaneRun run(plane, section, 1);
        const double dt = k.stepMinutes * 60.0;
        const double i = k.rainPerHour / 1000 / 3600; // m/s
        const double rain = k.rainPerHour * k.stepMinutes / 60.0;
        const double length = (shape.cols - 1) * PlaneDomain::kCell, slope = shape.slope;
        const double tc =
            k.method == 6
                ? std::sqrt(length / (shape.strickler / PlaneDomain::kCell * i))
                : std::pow(length / (shape.strickler * std::sqrt(slope) * std::pow(i, 2.0 / 3)),
                           0.6);
        const double m = k.method == 6 ? 2 : 5.0 / 3;
        ASSERT_GE(tc / dt, 20.0);
        std::vector<double> model{0.0}, analytic{0.0};
        for (int s = 1; s <= k.steps; ++s)
        {
            run.Step(rain);
            double q = run.model->RoutedDirectRunoff(0, 1) / rain;
            transport::Broadcast(&q, sizeof q, 0);
            model.push_back(q);
            analytic.push_back(KinematicShare(s * dt, dt, tc, m, 1.0 / shape.cols));
        }
        EXPECT_GE(run.model->LastSubTimeSteps(), 20);
        EXPECT_NEAR(model.back(), 1.0, 1e-3);
        for (double share : {0.5, 0.9})
        {
            const double t = Crossing(model, dt, share), ta = Crossing(analytic, dt, share);
            EXPECT_NEAR(t, ta, 0.1 * ta) << "share " << share << ", t_c " << tc;
        }
    }
}

TEST(SurfaceRoutingStep, ImplicitSchemeFarAboveCourantOne)
{
    // One 3600 s sub time step per hourly sub-step on the plane under 50 mm/h: depths stay
    // finite and not negative, the river inflow rises monotonically to the rain, water is kept.
    if (transport::Size() > 1)
        GTEST_SKIP() << "physics on one process; the partition test covers the processes";
    CapturedLog log;
    PlaneShape shape;
    shape.rows = 5;
    PlaneDomain plane(log, shape);
    PlaneSection section;
    section.method = 6;
    section.stepMinutes = 60;
    section.minStep = 3600;
    section.maxStep = 3600;
    section.levelError = 1e-12;
    section.levelSteps = 5000;
    PlaneRun run(plane, section, 1);
    Grid storage = plane.Get("SurfStorSiltingUp");
    const double rain = 50, cells = shape.rows * shape.cols;
    double previous = 0, rivers = 0;
    for (int s = 1; s <= 40; ++s)
    {
        run.Step(rain);
        EXPECT_EQ(run.model->LastSubTimeSteps(), 1);
        for (int r = 1; r <= shape.rows; ++r)
            for (int c = 1; c <= shape.cols; ++c)
                if (plane.Own(r, c))
                {
                    ASSERT_TRUE(std::isfinite(storage[r][c]) && storage[r][c] >= 0)
                        << r << " " << c;
                }
        double q = run.model->RoutedDirectRunoff(0, 1);
        transport::Broadcast(&q, sizeof q, 0);
        // The conductances lag one sub time step behind the levels: the rise may overshoot
        // the equilibrium by a little before it settles (2 % here), but never falls back
        // below it by more than the overshoot.
        if (previous < 0.95 * rain)
        {
            EXPECT_GE(q, previous) << "step " << s;
        }
        EXPECT_LE(q, 1.025 * rain) << "step " << s;
        EXPECT_GE(q, 0.0);
        previous = q;
        rivers += q * cells;
    }
    EXPECT_NEAR(previous, rain, 1e-3 * rain);
    EXPECT_NEAR(rivers + OwnSum(plane, storage, false), 40 * rain * cells,
                1e-9 * 40 * rain * cells);
    // The explicit scheme's own stable step on this plane at equilibrium (method 2).
    CapturedLog log2;
    PlaneDomain plane2(log2, shape);
    section.method = 2;
    section.minStep = 1;
    section.maxStep = 3600;
    PlaneRun explicitRun(plane2, section, 1);
    for (int s = 1; s <= 12; ++s)
        explicitRun.Step(rain);
    EXPECT_GE(explicitRun.model->LastSubTimeSteps(), 10);
}

TEST(SurfaceRoutingStep, SubTimeStepsAndFlowControl)
{
    // Without moving water the stable step stays 1e36 and is clamped to the maximum: a 3600 s
    // sub-step with a 600 s maximum runs 6 sub time steps.
    {
        CapturedLog log;
        PlaneShape shape;
        shape.rows = 3;
        shape.cols = 6;
        PlaneDomain plane(log, shape);
        PlaneSection section;
        section.maxStep = 600;
        PlaneRun run(plane, section, 1);
        run.Step(0);
        EXPECT_EQ(run.model->LastSubTimeSteps(), 6);
        EXPECT_EQ(run.model->SubTimeStep(), 600);
    }
    // Flow control 3 with method 6: no water crosses the boundary of two sub-basins (rows 1..2
    // and 3..4); sub-basin 2 gets no rain and stays dry.
    CapturedLog log;
    PlaneShape shape;
    shape.rows = 4;
    shape.cols = 8;
    shape.slope = 0;
    shape.zone = [](int r, int) { return r <= 2 ? 1 : 2; };
    PlaneDomain plane(log, shape);
    Grid z = plane.Elevation();
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 8; ++c)
            z[r][c] = 100 + (4 - r) * 0.5; // falling south, towards sub-basin 2
    PlaneSection section;
    section.method = 6;
    section.flowControl = 3;
    section.stepMinutes = 10;
    section.levelError = 1e-9;
    section.levelSteps = 200;
    PlaneRun run(plane, section, 1);
    Grid qd = plane.Get("directflow"), qi = plane.Get("interflow"),
         s = plane.Get("SurfStorSiltingUp");
    for (int step = 0; step < 3; ++step)
    {
        for (int r = 1; r <= 4; ++r)
            for (int c = 1; c <= 8; ++c)
                if (plane.Own(r, c))
                {
                    qd[r][c] = (r <= 2 ? 10.0 : 0.0) + s[r][c];
                    qi[r][c] = 0;
                }
        run.model->SubStep(ModelDate{0, 1, 1, 7, 2001});
    }
    for (int r = 3; r <= 4; ++r)
        for (int c = 1; c <= 7; ++c)
            if (plane.Own(r, c))
            {
                EXPECT_EQ(s[r][c], 0.0) << r << " " << c;
            }
}

TEST(SurfaceRoutingStep, OneResultAtAnyThreadCount)
{
    // Sweeps, zone sums and the sub time step at 1 and 8 threads: the same bits (one process;
    // the folder's MPI runs cover the processes).
    if (transport::Size() > 1)
        GTEST_SKIP() << "threads only";
    const int before = omp_get_max_threads();
    for (int method : {1, 6})
    {
        SCOPED_TRACE("method " + std::to_string(method));
        std::vector<std::vector<double>> results;
        for (int threads : {1, 8})
        {
            omp_set_num_threads(threads);
            CapturedLog log;
            PlaneShape shape;
            shape.rows = 90;
            shape.cols = 90;
            PlaneDomain plane(log, shape);
            Grid z = plane.Elevation();
            for (int r = 1; r <= shape.rows; ++r)
                for (int c = 1; c <= shape.cols; ++c)
                    z[r][c] += 2 * std::sin(r * 0.2) * std::cos(c * 0.15); // hills
            PlaneSection section;
            section.method = method;
            section.stepMinutes = 10;
            section.maxStep = 60;
            section.levelError = 1e-9;
            section.levelSteps = 50;
            PlaneRun run(plane, section, 2);
            run.Step(20, 1);
            run.Step(5, 1);
            std::vector<double> v;
            for (const char* id : {"SurfStorSiltingUp", "directflow"})
            {
                Grid g = plane.Get(id);
                for (int r = 1; r <= shape.rows; ++r)
                    for (int c = 1; c <= shape.cols; ++c)
                        if (plane.Own(r, c))
                            v.push_back(g[r][c]);
            }
            Stack f = run.model->OwnStack(surfaceroutingclass::kFluxes);
            for (int r = 1; r <= shape.rows; ++r)
                for (int c = 1; c <= shape.cols; ++c)
                    if (plane.Own(r, c))
                        for (int l = 0; l <= 8; ++l)
                            v.push_back(f[r][c][l]);
            v.push_back(run.model->RoutedDirectRunoff(0, 1));
            results.push_back(v);
        }
        ASSERT_EQ(results[0].size(), results[1].size());
        EXPECT_EQ(
            std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(double)),
            0);
    }
    omp_set_num_threads(before);
}

TEST(SurfaceRoutingStep, QgHandOver)
{
    CapturedLog log;
    PlaneShape shape;
    shape.rows = 3;
    shape.cols = 6;
    PlaneDomain plane(log, shape);
    PlaneSection off;
    off.flowControl = 0;
    {
        PlaneRun run(plane, off, 1);
        EXPECT_EQ(run.model->GetQg(), nullptr);
        run.model->StepStart(ModelDate{0, 5, 2, 7, 2001}); // nothing but the time stamp
    }
    // On, but asked before its second set-up step: 57.
    TempDir dir;
    WriteFile(dir.File("c.txt"), PlaneSection{}.Text());
    int status = 0;
    CapturedLog log2;
    surfaceroutingclass model(status, &log2.Log(),
                              plane.Settings(dir.File("c.txt"), dir.Path() + "/"), 1);
    ASSERT_EQ(status, 0);
    EXPECT_CODE(errc::SurfaceRoutingQgMissing, model.GetQg());
    if (transport::Rank() == 0)
    {
        EXPECT_NE(log2.Console().find("Qg (surface routing) not initialized (may be, tracer "
                                      "module not linked? -> programmers error!)"),
                  std::string::npos)
            << log2.Console();
    }
    model.FinishModel(false);
}

TEST(SurfaceRoutingStep, OneResultAtAnyPartition)
{
    // The same plane with hills and two sub-basins, cut evenly among the processes and cut so
    // that the first process holds nearly everything: surface storage, river inflow, fluxes
    // and Qg gathered on the first process are the same bits, for every method.
    for (int method = 1; method <= 6; ++method)
    {
        SCOPED_TRACE("method " + std::to_string(method));
        std::vector<std::vector<double>> results;
        for (bool lopsided : {false, true})
        {
            CapturedLog log;
            PlaneShape shape;
            shape.rows = 12;
            shape.cols = 16;
            shape.lopsided = lopsided;
            shape.zone = [](int r, int) { return r <= 6 ? 3 : 5; };
            PlaneDomain plane(log, shape);
            Grid z = plane.Elevation();
            for (int r = 1; r <= shape.rows; ++r)
                for (int c = 1; c <= shape.cols; ++c)
                    z[r][c] += 1.5 * std::sin(r * 0.7) * std::cos(c * 0.5);
            PlaneSection section;
            section.method = method;
            section.stepMinutes = 10;
            section.maxStep = 60;
            section.levelError = 1e-9;
            section.levelSteps = 40;
            PlaneRun run(plane, section, 2);
            run.Kelsqd()[1] = 20;
            for (int s = 1; s <= 3; ++s)
                run.Step(s == 1 ? 12 : 2, 0.5);
            std::vector<double> v;
            for (const char* id : {"SurfStorSiltingUp", "directflow"})
            {
                const int entry = plane.Pool().FindIdentifier(id);
                Grid whole = MPIGatherGridCopy(*run.model, entry);
                Grid g = whole ? whole : plane.Get(id);
                if (transport::Rank() == 0)
                    for (int r = 1; r <= shape.rows; ++r)
                        for (int c = 1; c <= shape.cols; ++c)
                            v.push_back(g[r][c]);
                if (whole)
                    run.model->FreeMatrix(whole, 1, shape.rows, shape.cols);
            }
            const int fluxes = run.model->PoolEntry(surfaceroutingclass::kFluxes);
            Stack whole = MPIGatherStackCopy(*run.model, fluxes);
            Stack f = whole ? whole : run.model->OwnStack(surfaceroutingclass::kFluxes);
            if (transport::Rank() == 0)
                for (int r = 1; r <= shape.rows; ++r)
                    for (int c = 1; c <= shape.cols; ++c)
                        for (int l = 0; l <= 8; ++l)
                            v.push_back(f[r][c][l]);
            if (whole)
                run.model->FreeMatrix3D(whole, 1, shape.rows);
            for (int j = 1; j <= 2; ++j)
                v.push_back(run.model->GetQg()[0][j]);
            results.push_back(v);
        }
        if (transport::Rank() == 0)
        {
            ASSERT_EQ(results[0].size(), results[1].size());
            for (std::size_t i = 0; i < results[0].size(); ++i)
                ASSERT_EQ(std::memcmp(&results[0][i], &results[1][i], sizeof(double)), 0)
                    << "value " << i << ": " << results[0][i] << " vs " << results[1][i];
        }
    }
}
