// Tracers in the soil model's time step on the fixture's 2 x 4 cells: the amount of a tracer
// closes its balance per cell and step (input = storage change + runoff + interflow), a
// radioactive tracer loses exactly its decay, a tracer at one concentration everywhere keeps it,
// the mixing of rain into a one-layer column worked out by hand, and 1 and 8 threads give
// identical grids.

#include "soil/frame/unsatzon.h"
#include "tests/soil/step/step_fixture.h"

#include <array>
#include <cmath>
#include <cstring>
#include <omp.h>
#include <string>
#include <vector>

namespace
{
// The tracer's amount in the cell: the surface value and the layers.
double Amount(const Stack s, int r, int c, int layers)
{
    double m = 0;
    for (int l = 0; l <= layers; ++l)
        m += s[r][c][l];
    return m;
}

void ZeroEvapotranspiration(SoilStepModel& m)
{
    for (const char* name : {"pot_transpiration0", "pot_transpiration1", "potential_evaporation"})
    {
        Grid g = m.G(name);
        ASSERT_NE(g, nullptr) << name;
        for (int r = 1; r <= SoilDomain::kRows; ++r)
            for (int c = 1; c <= SoilDomain::kCols; ++c)
                g[r][c] = 0;
    }
}
} // namespace

TEST(SoilTracerStep, AmountClosesItsBalancePerCellAndStep)
{
    struct Case
    {
        const char* name;
        const char* method;
        const char* pond;
    };
    const Case cases[] = {{"method 2", "2", "0"}, {"method 3", "3", "0"}, {"ponding", "3", "1"}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        SoilSection section;
        section.method = k.method;
        section.pond = k.pond;
        section.rows[4] = "0 0"; // no baseflow: every way out is a grid
        SoilStepModel m(
            section, {TracerEntry(), StepTracer("no3", false, 1.5)},
            [&](SoilDomain& d)
            {
                if (std::string(k.pond) == "1")
                    d.Add("max_ponding_storage", 0.004); // m: 4 mm
            },
            nullptr, kStepSubsoilBlocks);
        ASSERT_EQ(m.error, 0) << m.log.Console();
        Grid qd = m.G("_CONC_QD_1_"), qi = m.G("_CONC_QI_1_"), direct = m.G("directflow");
        ASSERT_TRUE(qd && qi && direct);
        const Stack s = m.TracerStack(1);
        double runoff = 0, lateral = 0;
        for (int h = 0; h < 36; ++h)
        {
            for (int c = 1; c <= SoilDomain::kCols; ++c)
            {
                m.precipitation[1][c] = h == 6 ? 100.0 : (h < 24 ? 0.5 : 0.0);
                m.inputConc[1][1][c] = 2.0 + c;
            }
            std::vector<double> before;
            for (int r = 1; r <= SoilDomain::kRows; ++r)
                for (int c = 1; c <= SoilDomain::kCols; ++c)
                    before.push_back(Amount(s, r, c, 5));
            m.Step(h);
            std::size_t i = 0;
            for (int r = 1; r <= SoilDomain::kRows; ++r)
                for (int c = 1; c <= SoilDomain::kCols; ++c, ++i)
                {
                    SCOPED_TRACE("hour " + std::to_string(h) + " cell " + std::to_string(r) + "," +
                                 std::to_string(c));
                    const double in = m.inputConc[1][r][c] * m.precipitation[r][c];
                    const double change = Amount(s, r, c, 5) - before[i];
                    ASSERT_NEAR(in - qd[r][c] - qi[r][c], change, 1e-9 * (1 + before[i]));
                    EXPECT_GE(qd[r][c], 0);
                    EXPECT_GE(qi[r][c], 0);
                    runoff += qd[r][c];
                    lateral += qi[r][c];
                }
        }
        EXPECT_GT(runoff, 0) << "the burst on the loam runs off with its tracer";
        EXPECT_GT(lateral, 0);
    }
}

TEST(SoilTracerStep, RadioactiveTracerLosesItsDecay)
{
    // Half-life 1 day: each hourly step keeps 2^(-1/24) of what the column holds at its start,
    // before the water moves; no input, no baseflow, so only interflow leaves, with the decayed
    // tracer (method 2: one water sub-step).
    SoilSection section;
    section.rows[4] = "0 0";
    SoilStepModel m(section, {TracerEntry(), StepTracer("tri", false, 4.0, 1.0)}, nullptr, nullptr,
                    kStepSubsoilBlocks);
    ASSERT_EQ(m.error, 0) << m.log.Console();
    const Stack s = m.TracerStack(1);
    Grid qi = m.G("_CONC_QI_1_"), qd = m.G("_CONC_QD_1_");
    const double f = std::pow(2.0, -1.0 / 24);
    double lateral = 0;
    for (int h = 0; h < 24; ++h)
    {
        std::vector<double> before;
        for (int r = 1; r <= SoilDomain::kRows; ++r)
            for (int c = 1; c <= SoilDomain::kCols; ++c)
                before.push_back(Amount(s, r, c, 5));
        m.Step(h);
        std::size_t i = 0;
        for (int r = 1; r <= SoilDomain::kRows; ++r)
            for (int c = 1; c <= SoilDomain::kCols; ++c, ++i)
                ASSERT_NEAR(Amount(s, r, c, 5), f * before[i] - qi[r][c] - qd[r][c],
                            1e-9 * before[i])
                    << "hour " << h << " cell " << r << "," << c;
        lateral += qi[1][1];
    }
    EXPECT_GT(lateral, 0);
}

TEST(SoilTracerStep, OneConcentrationEverywhereStays)
{
    // Rain, soil and groundwater at 3 for an amount tracer and an evaporating one; without
    // evapotranspiration (which would leave the amount behind) both stay at 3 in every layer and
    // in the runoff, interflow included, with baseflow and the dynamic sub-steps; and so do the
    // sub-basins' runoff handed to the routing (direct runoff and interflow through their
    // storages, baseflow, their sum), with one and with two sub-steps of the step (the
    // sub-step count scales the water's sub-step amounts to the step, not a concentration).
    for (int n : {1, 2})
    {
        SCOPED_TRACE(std::to_string(n) + " sub-step(s)");
        SoilSection section;
        section.method = "3";
        SoilStepModel m(
            section, {TracerEntry(), StepTracer("cl_", false, 3.0), StepTracer("o18", true, 3.0)},
            nullptr, [&](unsatzonmodellklasse& u) { u.SetSubSteps(n); }, kStepSubsoilBlocks);
        ASSERT_EQ(m.error, 0) << m.log.Console();
        ZeroEvapotranspiration(m);
        const Stack theta = m.model->GridOf(SoilGrid::Theta).stack;
        Grid direct = m.G("directflow"), inter = m.G("interflow");
        Grid base = m.G("baseflow");
        double runoffSeen = 0, interSeen = 0, baseSeen = 0, routedSeen = 0;
        for (int h = 0; h < 30; ++h)
        {
            for (int r = 1; r <= SoilDomain::kRows; ++r)
                for (int c = 1; c <= SoilDomain::kCols; ++c)
                {
                    m.precipitation[r][c] = h == 4 ? 100.0 : 0.4 * c;
                    m.inputConc[1][r][c] = m.inputConc[2][r][c] = 3.0;
                }
            const ModelDate d{0, h % 24, 1 + h / 24, 6, 2001};
            m.model->StepStart(d);
            for (int k = 0; k < n; ++k)
            {
                m.model->SubStep(d);
                for (int r = 1; r <= SoilDomain::kRows; ++r)
                    for (int c = 1; c <= SoilDomain::kCols; ++c)
                    {
                        SCOPED_TRACE("hour " + std::to_string(h) + " cell " + std::to_string(r) +
                                     "," + std::to_string(c));
                        for (int l = 1; l <= 5; ++l)
                        {
                            const double water = 1000 * theta[r][c][l] * 0.2;
                            ASSERT_NEAR(m.TracerStack(1)[r][c][l] / water, 3.0, 1e-9)
                                << "layer " << l;
                            ASSERT_NEAR(m.TracerStack(2)[r][c][l], 3.0, 1e-9) << "layer " << l;
                        }
                        if (direct[r][c] > 1e-9)
                        {
                            EXPECT_NEAR(m.G("_CONC_QD_1_")[r][c] / direct[r][c], 3.0, 1e-9);
                            EXPECT_NEAR(m.G("_CONC_QD_2_")[r][c], 3.0, 1e-9);
                            runoffSeen += direct[r][c];
                        }
                        baseSeen += base[r][c];
                        if (inter[r][c] > 1e-9)
                        {
                            EXPECT_NEAR(m.G("_CONC_QI_1_")[r][c] / inter[r][c], 3.0, 1e-9);
                            EXPECT_NEAR(m.G("_CONC_QI_2_")[r][c], 3.0, 1e-9);
                            interSeen += inter[r][c];
                        }
                    }
            }
            m.model->ComputeMaxPumping();
            m.model->StepEnd(d);
            // The fixture's one sub-basin: the water of each runoff and its tracers'
            // concentrations.
            double** water[] = {m.model->GetQDd(), m.model->GetQIi(), m.model->GetQBb(),
                                m.model->GetQg()};
            for (int b = 1; b <= 1; ++b)
                for (int j = 0; j < 4; ++j)
                {
                    if (!(water[j][0][b] > 1e-12))
                        continue;
                    routedSeen += water[j][0][b];
                    for (int t = 1; t <= 2; ++t)
                        EXPECT_NEAR(water[j][t][b], 3.0, 1e-9)
                            << "hour " << h << " sub-basin " << b << " runoff " << j << " tracer "
                            << t;
                }
        }
        EXPECT_GT(runoffSeen, 0);
        EXPECT_GT(interSeen, 0);
        EXPECT_GT(baseSeen, 0);
        EXPECT_GT(routedSeen, 0);
    }
}

TEST(SoilTracerStep, RainMixesIntoTheColumnAsWorkedOutByHand)
{
    // No slope (no interflow), no evapotranspiration, no baseflow, one water sub-step: the rain
    // that infiltrates, I = the change of the column's water, brings ci I into the column and the
    // rest, R = 30 - I, runs off with ci R. Layer 1 (water W1 before, W1' after) takes ci I and
    // gives its share of the water crossing its lower boundary, d = -q1 dt mm when q1 < 0: an
    // amount tracer m1' = m1 + ci I - m1 d / W1; an evaporating tracer (water-weighted)
    // c1' = (c1 W1 + ci I - c1 d) / W1'. Both start at 1 everywhere; the rain carries 5.
    SoilSection section;
    section.rows[4] = "0 0";
    SoilStepModel m(section,
                    {TracerEntry(), StepTracer("cl_", false, 1.0), StepTracer("o18", true, 1.0)});
    ASSERT_EQ(m.error, 0) << m.log.Console();
    ZeroEvapotranspiration(m);
    Grid tan = m.G("tangens_beta");
    for (int r = 1; r <= SoilDomain::kRows; ++r)
        for (int c = 1; c <= SoilDomain::kCols; ++c)
        {
            tan[r][c] = 0;
            m.precipitation[r][c] = 30.0;
            m.inputConc[1][r][c] = m.inputConc[2][r][c] = 5.0;
        }
    const Stack theta = m.model->GridOf(SoilGrid::Theta).stack;
    auto water = [&](int r, int c, int l) { return 1000 * 0.2 * theta[r][c][l]; };
    std::vector<double> W(6), M(6), C(6);
    for (int l = 1; l <= 5; ++l)
    {
        W[l] = water(1, 1, l);
        M[l] = m.TracerStack(1)[1][1][l];
        C[l] = m.TracerStack(2)[1][1][l];
        ASSERT_NEAR(M[l], W[l], 1e-12) << l; // concentration 1
    }
    m.Step(0);
    double I = 0, amount = 0, mass = 0, mass0 = 0;
    for (int l = 1; l <= 5; ++l)
    {
        I += water(1, 1, l) - W[l];
        amount += m.TracerStack(1)[1][1][l];
        mass += m.TracerStack(2)[1][1][l] * water(1, 1, l);
        mass0 += C[l] * W[l];
    }
    ASSERT_GT(I, 1.0);
    const double R = m.G("directflow")[1][1];
    EXPECT_NEAR(I + R, 30.0, 1e-9);
    EXPECT_NEAR(amount, W[1] + W[2] + W[3] + W[4] + W[5] + 5.0 * I, 1e-9);
    EXPECT_NEAR(mass, mass0 + 5.0 * I, 1e-9);
    EXPECT_NEAR(m.G("_CONC_QD_1_")[1][1], 5.0 * R, 1e-9);
    EXPECT_NEAR(m.G("_CONC_QD_2_")[1][1], 5.0, 1e-12);
    EXPECT_NEAR(m.TracerStack(1)[1][1][0], 0.0, 1e-9) << "no pond: nothing stays on the surface";
    const double q1 = m.model->GridOf(SoilGrid::QDown).stack[1][1][1];
    ASSERT_LT(q1, 0) << "the rain moves on into layer 2";
    const double d = -q1 * 3.6e6;
    EXPECT_NEAR(m.TracerStack(1)[1][1][1], M[1] + 5.0 * I - M[1] * d / W[1], 1e-9);
    EXPECT_NEAR(m.TracerStack(2)[1][1][1], (C[1] * W[1] + 5.0 * I - C[1] * d) / water(1, 1, 1),
                1e-12);
}

TEST(SoilTracerStep, OneAndEightThreadsGiveTheSameTracers)
{
    std::vector<std::vector<double>> results;
    const int before = omp_get_max_threads();
    for (int threads : {1, 8})
    {
        SCOPED_TRACE(threads);
        omp_set_num_threads(threads);
        SoilSection section;
        section.method = "3";
        SoilStepModel m(
            section,
            {TracerEntry(), StepTracer("no3", false, 1.0, 3.0), StepTracer("o18", true, 2.0)},
            nullptr, nullptr, kStepSubsoilBlocks);
        ASSERT_EQ(m.error, 0) << m.log.Console();
        std::vector<double> values;
        for (int h = 0; h < 12; ++h)
        {
            for (int c = 1; c <= SoilDomain::kCols; ++c)
            {
                m.precipitation[1][c] = h == 3 ? 40.0 : 0.3 * c;
                m.inputConc[1][1][c] = c;
                m.inputConc[2][1][c] = 1.0 / c;
            }
            m.Step(h);
        }
        for (int t = 1; t <= 2; ++t)
            for (int r = 1; r <= SoilDomain::kRows; ++r)
                for (int c = 1; c <= SoilDomain::kCols; ++c)
                {
                    for (int l = 0; l <= 5; ++l)
                        values.push_back(m.TracerStack(t)[r][c][l]);
                    for (const char* g : {"_CONC_QD_", "_CONC_QI_"})
                        values.push_back(m.G(g + std::to_string(t) + "_")[r][c]);
                }
        results.push_back(values);
    }
    omp_set_num_threads(before);
    ASSERT_EQ(results[0].size(), results[1].size());
    EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(double)),
              0);
}

TEST(SoilTracerStep, ResponseUnitCellsCarryTheirMastersTracer)
{
    // Class 1 (row 1) has its master cell at (1, 1), class 2 (row 2) at (2, 3); only the masters
    // get rain, each with its own concentration.
    const std::vector<HruRecord> masters = {HruRecord{}, HruRecord{1, "a", 1, 1},
                                            HruRecord{2, "b", 2, 3}};
    const auto grids = [&](SoilDomain& d)
    {
        Grid classes = d.Add("HydrologicResponseUnits", 1);
        Grid master = d.Add("MasterHydrologicResponseUnits", -9999);
        for (int c = 1; c <= SoilDomain::kCols; ++c)
            classes[2][c] = 2;
        master[1][1] = 1;
        master[2][3] = 2;
    };
    SoilStepModel m(SoilSection(), {TracerEntry(), StepTracer("no3", false, 1.5)}, grids, nullptr,
                    kStepSoilBlocks, &masters);
    ASSERT_EQ(m.error, 0) << m.log.Console();
    const Stack s = m.TracerStack(1);
    // The tracer a cell hands on with its direct runoff and interflow is its master's too.
    bool handedOn = false;
    for (int h = 0; h < 6; ++h)
    {
        m.precipitation[1][1] = 20;
        m.precipitation[2][3] = 5;
        m.inputConc[1][1][1] = 4;
        m.inputConc[1][2][3] = 7;
        m.Step(h);
        const SoilTracer& tr = m.model->SoilTracers()[1];
        for (const auto& [name, g] : {std::pair<const char*, Grid>{"_CONC_QD_1_", tr.concQD.grid},
                                      {"_CONC_QI_1_", tr.concQI.grid},
                                      {"handed on", tr.handedOn.grid}})
        {
            for (int r = 1; r <= SoilDomain::kRows; ++r)
                for (int c = 1; c <= SoilDomain::kCols; ++c)
                {
                    const double own = g[r][c], master = g[r][r == 1 ? 1 : 3];
                    EXPECT_EQ(own, master) << name << " cell " << r << "," << c << " hour " << h;
                    handedOn = handedOn || master > 0;
                }
        }
    }
    EXPECT_TRUE(handedOn) << "no master handed tracer on: the case shows nothing";
    for (int r = 1; r <= SoilDomain::kRows; ++r)
        for (int c = 1; c <= SoilDomain::kCols; ++c)
            for (int l = 0; l <= 5; ++l)
                EXPECT_EQ(s[r][c][l], s[r][r == 1 ? 1 : 3][l])
                    << "cell " << r << "," << c << " level " << l;
    EXPECT_NE(Amount(s, 1, 2, 5), Amount(s, 2, 2, 5)) << "the two masters took different tracer";
}

TEST(SoilTracerStep, TracersCloseTheColumnsBudgetWithTheirRunSums)
{
    // With transpiration and soil evaporation, baseflow, interflow, a burst that runs off and
    // (in one case) ponding: per cell and step the tracer the column holds (layers and surface
    // water) changes by the input less the run sums' increments of what left with the
    // evaporating water, what the column handed on as runoff, interflow and baseflow, and what
    // decayed. Tracers: an evaporating one (a concentration: its amount is the concentration x
    // the layer's or the pond's water), an evaporating one with a half-life of 2 days, and an
    // amount-held one with a half-life of 1 day. Without baseflow, what the column hands on is
    // what the flow-travel-time zones take from the cell (the direct runoff's and the
    // interflow's water x their concentrations; an amount-held tracer's grids hold amounts).
    struct Case
    {
        const char* name;
        const char* method;
        const char* pond;
        bool baseflow;
    };
    const Case cases[] = {{"method 3", "3", "0", true},
                          {"method 3, ponding", "3", "1", true},
                          {"method 3, no baseflow", "3", "0", false}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        SoilSection section;
        section.method = k.method;
        section.pond = k.pond;
        if (!k.baseflow)
            section.rows[4] = "0 0";
        SoilStepModel m(
            section,
            {TracerEntry(), StepTracer("o18", true, 1.0), StepTracer("be7", true, 2.0, 2.0),
             StepTracer("tri", false, 1.5, 1.0)},
            [&](SoilDomain& d)
            {
                if (std::string(k.pond) == "1")
                    d.Add("max_ponding_storage", 0.004); // m: 4 mm
            },
            nullptr, kStepSubsoilBlocks);
        ASSERT_EQ(m.error, 0) << m.log.Console();
        const Stack theta = m.model->GridOf(SoilGrid::Theta).stack;
        const Grid pond = m.model->GridOf(SoilGrid::PondingStorage).grid;
        const std::vector<SoilTracer>& tr = m.model->SoilTracers();
        const Grid direct = m.G("directflow"), inter = m.G("interflow");
        const auto held = [&](int t, int r, int c)
        {
            const double* s = tr[static_cast<std::size_t>(t)].stack.stack[r][c];
            if (!m.table[static_cast<std::size_t>(t)].evaporating)
                return Amount(tr[static_cast<std::size_t>(t)].stack.stack, r, c, 5);
            double a = pond ? s[0] * pond[r][c] : 0.0;
            for (int l = 1; l <= 5; ++l)
                a += s[l] * 1000 * theta[r][c][l] * 0.2;
            return a;
        };
        const auto at = [](Grid g, int r, int c) { return g ? g[r][c] : 0.0; };
        // Per tracer and cell: what the column holds and the three run sums.
        const auto state = [&](int t, int r, int c)
        {
            const SoilTracer& s = tr[static_cast<std::size_t>(t)];
            return std::array<double, 4>{held(t, r, c), at(s.etSink.grid, r, c),
                                         at(s.handedOn.grid, r, c), at(s.decayed.grid, r, c)};
        };
        std::array<double, 3> total[4] = {}; // per tracer: the three run sums over the cells
        for (int h = 0; h < 36; ++h)
        {
            std::vector<std::array<double, 4>> before;
            for (int t = 1; t <= 3; ++t)
                for (int r = 1; r <= SoilDomain::kRows; ++r)
                    for (int c = 1; c <= SoilDomain::kCols; ++c)
                    {
                        m.precipitation[r][c] = h == 6 ? 100.0 : (h < 24 ? 0.5 * c : 0.0);
                        m.inputConc[static_cast<std::size_t>(t)][r][c] = 2.0 + c + t;
                        before.push_back(state(t, r, c));
                    }
            m.Step(h);
            std::size_t i = 0;
            for (int t = 1; t <= 3; ++t)
                for (int r = 1; r <= SoilDomain::kRows; ++r)
                    for (int c = 1; c <= SoilDomain::kCols; ++c, ++i)
                    {
                        SCOPED_TRACE("hour " + std::to_string(h) + " tracer " + std::to_string(t) +
                                     " cell " + std::to_string(r) + "," + std::to_string(c));
                        const std::array<double, 4> now = state(t, r, c);
                        const double in =
                            m.inputConc[static_cast<std::size_t>(t)][r][c] * m.precipitation[r][c];
                        double out = 0;
                        for (std::size_t j = 1; j <= 3; ++j)
                        {
                            const double step = now[j] - before[i][j];
                            EXPECT_GE(step, -1e-12) << "run sum " << j;
                            out += step;
                            total[t][j - 1] += step;
                        }
                        ASSERT_NEAR(now[0] - before[i][0], in - out, 1e-9 * (1 + before[i][0]));
                        if (k.baseflow)
                            continue;
                        const std::string n = std::to_string(t);
                        const bool evap = m.table[static_cast<std::size_t>(t)].evaporating == 1;
                        const double zones =
                            (evap ? direct[r][c] : 1.0) * m.G("_CONC_QD_" + n + "_")[r][c] +
                            (evap ? inter[r][c] : 1.0) * m.G("_CONC_QI_" + n + "_")[r][c];
                        ASSERT_NEAR(now[2] - before[i][2], zones, 1e-12 * (1 + zones));
                    }
        }
        // Every way out was taken: the evaporating tracers leave with the evapotranspiration
        // (the amount-held one stays behind), every tracer is handed on, the two with a
        // half-life decay.
        for (int t = 1; t <= 3; ++t)
        {
            SCOPED_TRACE("tracer " + std::to_string(t));
            EXPECT_EQ(total[t][0] > 0, m.table[static_cast<std::size_t>(t)].evaporating == 1);
            EXPECT_GT(total[t][1], 0);
            EXPECT_EQ(total[t][2] > 0, m.table[static_cast<std::size_t>(t)].radioactive == 1);
        }
    }
}

TEST(SoilTracerStep, RoutedBaseflowCarriesTheTracerTheColumnsGaveAsBaseflow)
{
    // Without groundwater flow, per step and sub-basin: the tracer the routing receives with the
    // baseflow (the sub-basin's baseflow concentration x its water) is the tracer its columns
    // handed on as baseflow, summed over its cells and the sub-steps: the increment of the run
    // sum of what the column handed on, less what the flow-travel-time zones took as direct
    // runoff and interflow. Rain at other concentrations than the soil's start values and the
    // evapotranspiration make the layers differ, so the baseflow's tracer is not the
    // concentration of any one layer at the sub-step's end. An evaporating tracer and an
    // amount-held one, with one and with two sub-steps of the step.
    constexpr int kCells = SoilDomain::kRows * SoilDomain::kCols;
    for (int n : {1, 2})
    {
        SCOPED_TRACE(std::to_string(n) + " sub-step(s)");
        SoilSection section;
        section.method = "3";
        SoilStepModel m(
            section, {TracerEntry(), StepTracer("o18", true, 1.0), StepTracer("cl_", false, 1.5)},
            nullptr, [&](unsatzonmodellklasse& u) { u.SetSubSteps(n); }, kStepSubsoilBlocks);
        ASSERT_EQ(m.error, 0) << m.log.Console();
        const std::vector<SoilTracer>& tr = m.model->SoilTracers();
        const Grid direct = m.G("directflow"), inter = m.G("interflow"), base = m.G("baseflow");
        ASSERT_TRUE(direct && inter && base);
        // Each cell's sub-basin (0: none) and the sub-basins' cells (area weight 1 each).
        const Grid zone = m.G("zonegrid_soilmodel");
        const auto basinOf = [&](int r, int c)
        {
            const int code = static_cast<int>(zone[r][c]);
            return code >= 0 && code <= m.model->SoilMaxZoneCode()
                       ? m.model->SoilZoneIndex()[static_cast<std::size_t>(code)]
                       : 0;
        };
        std::array<double, kCells + 1> cells{};
        for (int r = 1; r <= SoilDomain::kRows; ++r)
            for (int c = 1; c <= SoilDomain::kCols; ++c)
                cells[static_cast<std::size_t>(basinOf(r, c))] += 1;
        double tracerSeen[3] = {};
        for (int h = 0; h < 36; ++h)
        {
            for (int r = 1; r <= SoilDomain::kRows; ++r)
                for (int c = 1; c <= SoilDomain::kCols; ++c)
                {
                    m.precipitation[r][c] = h == 6 ? 100.0 : (h < 24 ? 0.5 * c : 0.0);
                    m.inputConc[1][r][c] = 4.0 + c;
                    m.inputConc[2][r][c] = 6.0 - c + r;
                }
            const ModelDate d{0, h % 24, 1 + h / 24, 6, 2001};
            m.model->StepStart(d);
            // Per sub-basin: the baseflow's mm and the tracers' mm x concentration over its cells.
            std::array<double, kCells + 1> water{};
            std::array<std::array<double, kCells + 1>, 3> given{};
            for (int k = 0; k < n; ++k)
            {
                std::vector<double> before;
                for (int t = 1; t <= 2; ++t)
                    for (int r = 1; r <= SoilDomain::kRows; ++r)
                        for (int c = 1; c <= SoilDomain::kCols; ++c)
                            before.push_back(tr[static_cast<std::size_t>(t)].handedOn.grid[r][c]);
                m.model->SubStep(d);
                std::size_t i = 0;
                for (int t = 1; t <= 2; ++t)
                {
                    const std::string s = std::to_string(t);
                    const bool evap = t == 1;
                    const Grid qd = m.G("_CONC_QD_" + s + "_"), qi = m.G("_CONC_QI_" + s + "_");
                    for (int r = 1; r <= SoilDomain::kRows; ++r)
                        for (int c = 1; c <= SoilDomain::kCols; ++c, ++i)
                        {
                            const std::size_t b = static_cast<std::size_t>(basinOf(r, c));
                            if (b == 0)
                                continue;
                            const double zones = (evap ? direct[r][c] : 1.0) * qd[r][c] +
                                                 (evap ? inter[r][c] : 1.0) * qi[r][c];
                            given[static_cast<std::size_t>(t)][b] +=
                                tr[static_cast<std::size_t>(t)].handedOn.grid[r][c] - before[i] -
                                zones;
                            if (t == 1)
                                water[b] += base[r][c];
                        }
                }
            }
            m.model->ComputeMaxPumping();
            m.model->StepEnd(d);
            // The sub-basins' runoff is formed on the first process only.
            double** qbb = m.model->GetQBb();
            for (std::size_t b = 1; b <= kCells && FirstProcess(); ++b)
            {
                if (!(cells[b] > 0))
                    continue;
                SCOPED_TRACE("hour " + std::to_string(h) + " sub-basin " + std::to_string(b));
                EXPECT_NEAR(qbb[0][b] * cells[b], water[b], 1e-9 * (1 + water[b]));
                for (std::size_t t = 1; t <= 2; ++t)
                {
                    const double routed = qbb[t][b] * qbb[0][b] * cells[b];
                    EXPECT_NEAR(routed, given[t][b], 1e-9 * (1 + std::fabs(given[t][b])))
                        << "tracer " << t;
                    tracerSeen[t] += given[t][b];
                }
            }
        }
        if (!FirstProcess())
            continue;
        EXPECT_GT(tracerSeen[1], 0);
        EXPECT_GT(tracerSeen[2], 0);
    }
}

TEST(SoilTracerStep, GlacierCellsDecayAndTheirRunoffCarriesNoTracer)
{
    // Cell (1, 1) is all glacier, (1, 2) half, the others free of ice; every cell is a sub-basin
    // of its own, so sub-basins 1 and 2 hold glacier runoff, which the snow model writes into Qg
    // before the soil's step end (4 mm here) and which carries no tracer. Per step: the column
    // under the glacier, which is not computed, loses exactly its decay and books it; and the
    // tracer a sub-basin hands to the routing, Qg x its concentration, is the tracer its linear
    // storages and baseflow gave, glacier runoff or not. Tracers: evaporating with a half-life
    // of 2 days, held as an amount with a half-life of 1 day.
    SoilSection section;
    section.method = "3";
    SoilStepModel m(
        section,
        {TracerEntry(), StepTracer("be7", true, 2.0, 2.0), StepTracer("tri", false, 1.5, 1.0)},
        [&](SoilDomain& d)
        {
            for (Grid g : {d.Add("GlacierizedCells", 0), d.Add("GlacierizedCellsOld", 0)})
            {
                g[1][1] = 1.0;
                g[1][2] = 0.5;
            }
            d.Add("GlacierMassBalance", 0);
        },
        nullptr, kStepSubsoilBlocks);
    ASSERT_EQ(m.error, 0) << m.log.Console();
    // The sub-basins of the two glacier cells are glacier sub-basins.
    const std::vector<GlacierZoneRecord>& flags = m.model->GlacierZones();
    ASSERT_GT(flags.size(), 3u);
    EXPECT_EQ(flags[1].glacier + flags[2].glacier + flags[3].glacier, 2);
    const std::vector<SoilTracer>& tr = m.model->SoilTracers();
    const Stack theta = m.model->GridOf(SoilGrid::Theta).stack;
    const auto held = [&](int t, int r, int c)
    {
        const double* s = tr[static_cast<std::size_t>(t)].stack.stack[r][c];
        if (!m.table[static_cast<std::size_t>(t)].evaporating)
            return Amount(tr[static_cast<std::size_t>(t)].stack.stack, r, c, 5);
        double a = 0;
        for (int l = 1; l <= 5; ++l)
            a += s[l] * 1000 * theta[r][c][l] * 0.2;
        return a;
    };
    // A cold start gives a column under a cell all glacier no tracer; one the glacier covered
    // later holds its tracer under the ice: that of the neighbour in its row, of the same soil.
    for (int t = 1; t <= 2; ++t)
        for (int l = 0; l <= 5; ++l)
            tr[static_cast<std::size_t>(t)].stack.stack[1][1][l] =
                tr[static_cast<std::size_t>(t)].stack.stack[1][2][l];
    const double keep[3] = {0, std::pow(2.0, -1.0 / 48), std::pow(2.0, -1.0 / 24)};
    const bool own = true;
    double decayed[3] = {};
    for (int h = 0; h < 24; ++h)
    {
        for (int r = 1; r <= SoilDomain::kRows; ++r)
            for (int c = 1; c <= SoilDomain::kCols; ++c)
            {
                m.precipitation[r][c] = h < 12 ? 2.0 : 0.0;
                m.inputConc[1][r][c] = 5.0;
                m.inputConc[2][r][c] = 3.0;
            }
        double before[3] = {}, sumBefore[3] = {};
        for (int t = 1; t <= 2 && own; ++t)
        {
            before[t] = held(t, 1, 1);
            sumBefore[t] = tr[static_cast<std::size_t>(t)].decayed.grid[1][1];
        }
        const ModelDate d{0, h, 1, 6, 2001};
        m.model->StepStart(d);
        m.model->SubStep(d);
        m.model->ComputeMaxPumping();
        double** qg = m.model->GetQg();
        if (FirstProcess())
            qg[0][1] = qg[0][2] = 4.0;
        m.model->StepEnd(d);
        for (int t = 1; t <= 2 && own; ++t)
        {
            SCOPED_TRACE("hour " + std::to_string(h) + " tracer " + std::to_string(t));
            const double lost = tr[static_cast<std::size_t>(t)].decayed.grid[1][1] - sumBefore[t];
            EXPECT_NEAR(held(t, 1, 1), keep[t] * before[t], 1e-12 * before[t]);
            EXPECT_NEAR(lost, (1 - keep[t]) * before[t], 1e-12 * before[t]);
            decayed[t] += lost;
        }
        if (!FirstProcess())
            continue;
        double** qdd = m.model->GetQDd();
        double** qii = m.model->GetQIi();
        double** qbb = m.model->GetQBb();
        for (int b = 1; b <= 8; ++b)
            for (int t = 1; t <= 2; ++t)
            {
                SCOPED_TRACE("hour " + std::to_string(h) + " sub-basin " + std::to_string(b) +
                             " tracer " + std::to_string(t));
                const double soil =
                    qdd[0][b] * qdd[t][b] + qii[0][b] * qii[t][b] + qbb[0][b] * qbb[t][b];
                // Sub-basin 1 is all glacier: its soil gives nothing.
                EXPECT_EQ(soil > 0, b > 1);
                EXPECT_NEAR(qg[0][b] * qg[t][b], soil, 1e-12 * soil);
            }
    }
    for (int t = 1; t <= 2 && own; ++t)
        EXPECT_GT(decayed[t], 0) << "tracer " << t;
}
