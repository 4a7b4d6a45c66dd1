// The soil water a change of a cell's glacier share frees or covers: the column stands for the
// unglacierized part 1 - g of the cell, so when the glaciers change g at the snow model's step
// end (their yearly evaluation) the "_immo" statistic of that same step books (g before - g now)
// x the column's water at the step's end, and the soil water over the cell, (1 - g) x column
// water, changes from that step to the next by exactly that plus the column's own change
// weighted by the new share. A cell that is all glacier is not computed, but its layers keep
// their water, and "SB_2_grid" holds it, so that the ice pays that water when the glacier leaves.
// The water the ice pays or takes carries no tracer: the column's tracer over the cell stays,
// held under the ice while the cell is all glacier.

#include "soil/column/unsatzon_tracer_physics.h"
#include "soil/frame/unsatzon.h"
#include "tests/soil/step/step_fixture.h"

#include <array>
#include <cmath>
#include <functional>
#include <string>

namespace
{
// The statistic's value of the step of the zone of cell (1, c) (zone code c, record c): the
// weighted mean of its sums after the sub-step (the step end adds the sums carried from earlier
// steps of a line).
double ZoneValue(unsatzonmodellklasse& m, SoilStat s, int c)
{
    const ZoneRecord& z = m.StatisticZones(s)[static_cast<std::size_t>(c)];
    EXPECT_EQ(z.code, c);
    return z.weightSum > 0 ? z.valueSum / z.weightSum : 0.0;
}

// The column's water (mm) from its layers (five of 0.2 m).
double ColumnWater(unsatzonmodellklasse& m, int r, int c)
{
    Stack theta = m.GridOf(SoilGrid::Theta).stack;
    double w = 0;
    for (int l = 1; l <= 5; ++l)
        w += 1000 * theta[r][c][l] * 0.2;
    return w;
}

// The tracers of the column of cell (r, c) per its area: tracer 1 held as a concentration (mass
// 1000 theta dz c over the layers), tracer 2 as an amount (layers and surface).
std::array<double, 2> ColumnTracers(SoilStepModel& m, int r, int c)
{
    const Stack theta = m.model->GridOf(SoilGrid::Theta).stack;
    const Stack conc = m.TracerStack(1), amount = m.TracerStack(2);
    std::array<double, 2> sum{0, amount[r][c][0]};
    for (int l = 1; l <= 5; ++l)
    {
        sum[0] += 1000 * theta[r][c][l] * 0.2 * conc[r][c][l];
        sum[1] += amount[r][c][l];
    }
    return sum;
}

// One step of hour h; the two statistics of cell (1, c) as its end stores them. snowStepEnd runs
// where the snow model's step end runs, after the sub-steps and before the soil's step end.
struct StepValues
{
    double immo = 0, soil = 0, other = 0;
};
StepValues Step(SoilStepModel& m, int h, const std::function<void()>& snowStepEnd = {},
                int subSteps = 1)
{
    const ModelDate d{0, h, 1, 6, 2001};
    m.model->StepStart(d);
    for (int k = 0; k < subSteps; ++k)
        m.model->SubStep(d);
    if (snowStepEnd)
        snowStepEnd();
    m.model->ComputeMaxPumping();
    // What the step end books before it stores the statistics (once: a second call finds the
    // shares seen).
    m.model->BookGlacierResizing();
    StepValues v{ZoneValue(*m.model, SoilStat::IMMO, 1), ZoneValue(*m.model, SoilStat::SB2, 1),
                 ZoneValue(*m.model, SoilStat::IMMO, 2)};
    m.model->StepEnd(d);
    return v;
}
} // namespace

TEST(SoilGlacierResizing, ShareChangeBooksTheColumnWaterInItsOwnStep)
{
    struct Case
    {
        const char* what;
        double before, now;
    };
    const Case cases[] = {
        {"glacier retreats", 0.5, 0.3},
        {"glacier grows", 0.3, 0.5},
        {"new glacier", 0.0, 0.25},
        {"glacier covers the cell", 0.5, 1.0},
        {"glacier nearly over the cell covers it", 0.97, 1.0},
        {"glacier leaves the cell", 0.4, 0.0},
        {"glacier over the whole cell retreats", 1.0, 0.7},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        Grid share = nullptr, old = nullptr;
        SoilStepModel m(SoilSection(),
                        {TracerEntry(), StepTracer("d18o", true, 2), StepTracer("cl", false, 1.5)},
                        [&](SoilDomain& d)
                        {
                            share = d.Add("GlacierizedCells", 0);
                            old = d.Add("GlacierizedCellsOld", 0);
                            d.Add("GlacierMassBalance", 0);
                            share[1][1] = old[1][1] = k.before;
                            share[1][2] = old[1][2] = 0.5;
                        });
        ASSERT_EQ(m.error, 0) << m.log.Console();
        ASSERT_FALSE(m.model->StatisticZones(SoilStat::IMMO).empty());
        // The glaciers' yearly change at the end of the first step (the snow model moves the
        // old share on to the new one then, too); the column's tracers as the sub-step left them.
        std::array<double, 2> t0{};
        const StepValues change = Step(m, 0,
                                       [&]
                                       {
                                           t0 = ColumnTracers(m, 1, 1);
                                           share[1][1] = old[1][1] = k.now;
                                       });
        const double w0 = ColumnWater(*m.model, 1, 1);
        // The books' column water is the layers' water at every share, 1 included.
        EXPECT_NEAR(m.G("SB_2_grid")[1][1], w0, 1e-5);
        EXPECT_NEAR(change.soil, (1 - k.before) * w0, 1e-5);
        EXPECT_NEAR(change.immo, (k.before - k.now) * w0, 1e-5);
        // A column under a cell that is all glacier from the start holds no tracer.
        for (double t : t0)
            if (k.before < 1)
                ASSERT_GT(t, 0);
            else
                ASSERT_EQ(t, 0);
        // The tracer over the cell stays: (1 - g) x the column's, or the column's where the cell
        // is all glacier.
        const std::array<double, 2> t1 = ColumnTracers(m, 1, 1);
        for (std::size_t t = 0; t < 2; ++t)
        {
            SCOPED_TRACE("tracer " + std::to_string(t + 1));
            EXPECT_NEAR(ColumnTracerBasis(k.now) * t1[t], ColumnTracerBasis(k.before) * t0[t],
                        1e-9 * ColumnTracerBasis(k.before) * t0[t]);
        }
        // Rain on the column in the next step, so that its water at the end differs.
        m.precipitation[1][1] = 20;
        const StepValues next = Step(m, 1);
        const double w1 = ColumnWater(*m.model, 1, 1);
        if (k.now < 1)
        {
            EXPECT_GT(w1 - w0, 1.0) << "the rain entered the column";
        }
        EXPECT_EQ(next.immo, 0.0) << "booked in the step of the change";
        // The statistics of the soil water and of the exchange, as the budget books them.
        EXPECT_NEAR(next.soil - change.soil, (1 - k.now) * (w1 - w0) + change.immo, 1e-5);
        // A cell whose share stayed, and a step without change, book nothing.
        EXPECT_EQ(change.other, 0.0);
        m.precipitation[1][1] = 0;
        EXPECT_EQ(Step(m, 2).immo, 0.0);
    }
}

// The statistic's weights come from every sub-step of the step: with three sub-steps the
// value of the step is still the resizing, not a third of it.
TEST(SoilGlacierResizing, ResizingOfAStepOfSubStepsIsBookedWhole)
{
    Grid share = nullptr, old = nullptr;
    SoilStepModel m(SoilSection(), {TracerEntry()},
                    [&](SoilDomain& d)
                    {
                        share = d.Add("GlacierizedCells", 0);
                        old = d.Add("GlacierizedCellsOld", 0);
                        d.Add("GlacierMassBalance", 0);
                        share[1][1] = old[1][1] = 0.5;
                    });
    ASSERT_EQ(m.error, 0) << m.log.Console();
    const StepValues change = Step(
        m, 0, [&] { share[1][1] = old[1][1] = 0.2; }, 3);
    EXPECT_NEAR(change.immo, 0.3 * ColumnWater(*m.model, 1, 1), 1e-5);
}

TEST(SoilGlacierResizing, TracerOfAColumnCoveredWholeReturnsWithTheGround)
{
    // A column at share 0.97 the glacier covers whole, holds under the ice for five steps and
    // gets back when the glacier retreats to 0.7: the tracer over the cell stays through both
    // changes, the decaying tracer losing under the ice exactly what its run sum books.
    Grid share = nullptr, old = nullptr;
    SoilStepModel m(SoilSection(),
                    {TracerEntry(), StepTracer("cl", false, 1.5), StepTracer("be7", true, 2, 0.5)},
                    [&](SoilDomain& d)
                    {
                        share = d.Add("GlacierizedCells", 0);
                        old = d.Add("GlacierizedCellsOld", 0);
                        d.Add("GlacierMassBalance", 0);
                        share[1][1] = old[1][1] = 0.97;
                    });
    ASSERT_EQ(m.error, 0) << m.log.Console();
    const Grid decayed = m.model->SoilTracers()[2].decayed.grid;
    ASSERT_NE(decayed, nullptr);
    // Tracer 1 (amounts) and tracer 2 (a concentration) over the cell.
    const auto overCell = [&](double g)
    {
        const Stack theta = m.model->GridOf(SoilGrid::Theta).stack;
        const Stack cl = m.TracerStack(1), be = m.TracerStack(2);
        std::array<double, 2> sum{0, 0};
        for (int l = 0; l <= 5; ++l)
            sum[0] += cl[1][1][l];
        for (int l = 1; l <= 5; ++l)
            sum[1] += 1000 * theta[1][1][l] * 0.2 * be[1][1][l];
        for (double& v : sum)
            v *= ColumnTracerBasis(g);
        return sum;
    };
    const auto change = [&](int h, double from, double to)
    {
        std::array<double, 2> before{}, after{};
        Step(m, h,
             [&]
             {
                 before = overCell(from);
                 share[1][1] = old[1][1] = to;
             });
        after = overCell(to);
        for (std::size_t t = 0; t < 2; ++t)
            EXPECT_NEAR(after[t], before[t], 1e-9 * before[t]) << from << " -> " << to;
        return after;
    };
    const std::array<double, 2> covered = change(0, 0.97, 1.0);
    ASSERT_GT(covered[0], 0);
    ASSERT_GT(covered[1], 0);
    const double decayedBefore = decayed[1][1];
    for (int h = 1; h <= 5; ++h)
        Step(m, h);
    const std::array<double, 2> held = overCell(1.0);
    EXPECT_NEAR(held[0], covered[0], 1e-12 * covered[0]) << "the amount tracer stays";
    EXPECT_LT(held[1], covered[1]) << "the decaying tracer decays under the ice";
    EXPECT_NEAR(held[1] + (decayed[1][1] - decayedBefore), covered[1], 1e-9 * covered[1]);
    const std::array<double, 2> back = change(6, 1.0, 0.7);
    EXPECT_NEAR(back[0], covered[0], 1e-9 * covered[0]);
}

// Under the groundwater flow model the rate of the next sub-step (the "baseflow" grid, m/s) is
// computed in the last sub-step of the evaluation's step, for the share before, and the aquifer
// moves that water on at once. The column beside the ice gives it per its area in the next
// sub-step; the ground the ice covers gives its part out of the water the ice takes, so the
// "_immo" statistic books (g before - g now) x (column water - rate x sub-step). Negative rates
// are the aquifer's water into the column.
TEST(SoilGlacierResizing, CoveredGroundGivesItsPartOfTheAquiferRateAlreadyMoved)
{
    struct Case
    {
        const char* what;
        double before, now, rate; // m/s
    };
    const Case cases[] = {
        {"new glacier, the column gives the aquifer", 0.0, 0.25, 2e-7},
        {"new glacier over the whole cell", 0.0, 1.0, 2e-7},
        {"glacier grows, the aquifer gives the column", 0.3, 0.5, -1e-7},
        {"glacier retreats", 0.5, 0.3, 1e-7},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        Grid share = nullptr, old = nullptr;
        SoilStepModel m(SoilSection(), {TracerEntry()},
                        [&](SoilDomain& d)
                        {
                            share = d.Add("GlacierizedCells", 0);
                            old = d.Add("GlacierizedCellsOld", 0);
                            d.Add("GlacierMassBalance", 0);
                            share[1][1] = old[1][1] = k.before;
                        });
        ASSERT_EQ(m.error, 0) << m.log.Console();
        m.model->SetGroundwaterFlowActive(1);
        // mm per sub-step of the rate: m/s x s x 1000.
        const double pending =
            k.rate * m.model->TimeStepMinutes() * 60.0 / m.model->GetSubSteps() * 1000.0;
        const StepValues change = Step(m, 0,
                                       [&]
                                       {
                                           // The groundwater flow model's last sub-step, then
                                           // the glaciers' evaluation.
                                           m.model->GridOf(SoilGrid::Baseflow).grid[1][1] = k.rate;
                                           share[1][1] = old[1][1] = k.now;
                                       });
        const double w0 = ColumnWater(*m.model, 1, 1);
        EXPECT_NEAR(m.model->PendingAquiferDraw(1, 1), pending, 1e-12);
        EXPECT_NEAR(change.immo, (k.before - k.now) * (w0 - pending), 1e-5);
        // Without the groundwater flow model nothing is pending.
        m.model->SetGroundwaterFlowActive(0);
        EXPECT_EQ(m.model->PendingAquiferDraw(1, 1), 0.0);
    }
}
