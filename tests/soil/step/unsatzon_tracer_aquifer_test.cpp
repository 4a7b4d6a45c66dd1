// Tracers in the soil model's time step with the groundwater flow model coupled: the aquifer
// gives water into the column from below (a negative "baseflow" rate, as the groundwater model
// leaves it), and the tracers of that water come at the aquifer's value. Per cell and step on the
// fixture's 2 x 4 cells (no rain, no evapotranspiration; layers 4 and 5 start saturated):
//   water: change of 1000 sum(theta dz) = inflow - interflow;
//   evaporating tracer (held as a concentration c): change of sum(1000 theta dz c)
//     = c_aquifer x inflow - c_interflow x interflow;
//   amount-held tracer: change of the amount = c_aquifer x inflow - amount of the interflow.
// The inflow stays small enough that no further layer fills up within the six hours.

#include "soil/frame/unsatzon.h"
#include "tests/soil/step/step_fixture.h"

#include <algorithm>
#include <string>
#include <vector>

namespace
{
constexpr double kAquiferConc = 5;
constexpr double kInflow = 1e-7; // m/s from the aquifer: 0.36 mm per hour
// The aquifer's water under a cell that its tracer is mixed in, mm (S 0.1 over 20 m).
constexpr double kAquiferWater = 2000;

struct CellSums
{
    double water = 0; // mm
    double evaporatingMass = 0;
    double amount = 0;
};

CellSums Sums(SoilStepModel& m, int r, int c)
{
    const Stack th = m.model->GridOf(SoilGrid::Theta).stack;
    const Stack evap = m.TracerStack(1), amount = m.TracerStack(2);
    CellSums s;
    for (int l = 1; l <= 5; ++l)
    {
        const double w = 1000 * th[r][c][l] * 0.2;
        s.water += w;
        s.evaporatingMass += w * evap[r][c][l];
        s.amount += amount[r][c][l];
    }
    return s;
}

void Fill(Grid g, double v)
{
    for (int r = 1; r <= SoilDomain::kRows; ++r)
        for (int c = 1; c <= SoilDomain::kCols; ++c)
            g[r][c] = v;
}
} // namespace

TEST(SoilTracerAquifer, TracersOfTheAquiferInflowCloseTheirBalancePerCell)
{
    struct Case
    {
        const char* name;
        const char* method;
    };
    const Case cases[] = {{"method 2", "2"}, {"method 3", "3"}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        SoilSection section;
        section.method = k.method;
        Grid aquifer[3] = {};
        SoilStepModel m(
            section, {TracerEntry(), StepTracer("d18o", true, 1), StepTracer("cl", false, 1.5)},
            [&](SoilDomain& d)
            {
                for (int t = 1; t <= 2; ++t)
                    aquifer[t] =
                        d.Add("concstor_tracer_" + std::to_string(t) + "_layer_1_groundwater_flow",
                              kAquiferConc);
                d.Add("aquifer_thickness_1", 20);
                d.Add("gw_storage_coeff_1", 0.1);
                d.Add("gw_tracer_water_1", kAquiferWater);
            },
            [](unsatzonmodellklasse& s) { s.SetGroundwaterFlowActive(1); }, kStepSubsoilBlocks);
        ASSERT_EQ(m.error, 0) << m.log.Console();
        for (const char* name :
             {"pot_transpiration0", "pot_transpiration1", "potential_evaporation"})
            Fill(m.G(name), 0);
        Grid baseflow = m.G("baseflow"), interflow = m.G("interflow");
        Grid qi[3] = {nullptr, m.G("_CONC_QI_1_"), m.G("_CONC_QI_2_")};
        Grid aquiferWater = m.G("gw_tracer_water_1");
        Grid exchange[3] = {nullptr, m.G("aquifer_exchange_tracer_1"),
                            m.G("aquifer_exchange_tracer_2")};
        ASSERT_TRUE(baseflow && interflow && qi[1] && qi[2] && aquiferWater && exchange[1] &&
                    exchange[2]);
        // The saturated layers at the bottom, below the groundwater layer, start with the
        // aquifer's tracer.
        const Stack theta = m.model->GridOf(SoilGrid::Theta).stack;
        for (int r = 1; r <= SoilDomain::kRows; ++r)
            for (int c = 1; c <= SoilDomain::kCols; ++c)
                for (int l = 5; l >= 1 && theta[r][c][l] > 0.9995 * 0.43; --l)
                {
                    m.TracerStack(1)[r][c][l] = kAquiferConc;
                    m.TracerStack(2)[r][c][l] = 1000 * theta[r][c][l] * 0.2 * kAquiferConc;
                }
        double lateral = 0;
        for (int h = 0; h < 6; ++h)
        {
            SCOPED_TRACE("hour " + std::to_string(h));
            Fill(baseflow, -kInflow);
            for (int t = 1; t <= 2; ++t)
                Fill(aquifer[t], kAquiferConc);
            std::vector<CellSums> before;
            for (int r = 1; r <= SoilDomain::kRows; ++r)
                for (int c = 1; c <= SoilDomain::kCols; ++c)
                    before.push_back(Sums(m, r, c));
            m.Step(h);
            const double in = kInflow * 3.6e6; // mm over the hour
            std::size_t i = 0;
            for (int r = 1; r <= SoilDomain::kRows; ++r)
                for (int c = 1; c <= SoilDomain::kCols; ++c, ++i)
                {
                    SCOPED_TRACE("cell " + std::to_string(r) + "," + std::to_string(c));
                    const CellSums now = Sums(m, r, c);
                    const double qiMm = interflow[r][c];
                    ASSERT_NEAR(now.water - before[i].water, in - qiMm, 1e-9);
                    ASSERT_NEAR(now.evaporatingMass - before[i].evaporatingMass,
                                kAquiferConc * in - qi[1][r][c] * qiMm, 1e-9);
                    ASSERT_NEAR(now.amount - before[i].amount, kAquiferConc * in - qi[2][r][c],
                                1e-9);
                    // The water given to the column leaves the aquifer's, and its tracer is
                    // booked as the aquifer's exchange since the start.
                    ASSERT_NEAR(aquiferWater[r][c], kAquiferWater - (h + 1) * in,
                                1e-9 * kAquiferWater);
                    for (int t = 1; t <= 2; ++t)
                        ASSERT_NEAR(exchange[t][r][c], -kAquiferConc * (h + 1) * in,
                                    1e-9 * kAquiferConc * kAquiferWater)
                            << "tracer " << t;
                    lateral += qiMm;
                }
        }
        EXPECT_GT(lateral, 0) << "interflow leaves too";
    }
}

// The column drawing baseflow into the aquifer (a positive "baseflow" rate): the drawn water
// carries the tracer of the layers it leaves into the aquifer's concentration grid, and the
// layers below the groundwater table keep their own tracer (start 1.5 against the aquifer's 5).
// Per cell and step the tracer of the soil and of the aquifer's water under the cell together
// change only by what the interflow carries off:
//   aquifer water A ("gw_tracer_water_1", mm) after the step = A before + drawn (the "baseflow"
//   amount of the step), whatever storage coefficient the soil model sets at the step's end;
//   soil + c_aquifer A before = soil + c_aquifer' A' after + interflow tracer.
// The aquifer's mass before a step is the one after the last (the same grids): over the six
// hours the tracer mass is kept, not only within each step.
// With rain at concentration 3 the amount-held tracer's balance takes in the rain's tracer and
// gives off the direct runoff's too, the surface's (level 0) amount counted with the soil. On
// cells with a glacier share g the column stands for the part 1 - g and the aquifer for the whole
// cell: the aquifer takes (1 - g) x the drawn water and its tracer, and the soil's tracer counts
// over the cell with 1 - g.
TEST(SoilTracerAquifer, BaseflowCarriesTheColumnsTracerIntoTheAquifer)
{
    constexpr double kDrawn = 2e-7; // m/s into the aquifer: 0.72 mm per hour
    constexpr double kS = 0.1, kThickness = 20;
    constexpr double kRainConc = 3;
    struct Case
    {
        const char* name;
        double rain;  // mm per hour
        double share; // glacier share of every cell
    } cases[] = {{"no rain", 0, 0},
                 {"rain of 3 mm per hour at concentration 3", 3, 0},
                 {"glacier share 0.4", 0, 0.4},
                 {"glacier share 0.4 and rain", 3, 0.4}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        SoilSection section;
        Grid aquifer[3] = {};
        SoilStepModel m(
            section, {TracerEntry(), StepTracer("d18o", true, 1), StepTracer("cl", false, 1.5)},
            [&](SoilDomain& d)
            {
                for (int t = 1; t <= 2; ++t)
                    aquifer[t] = d.Add(
                        "concstor_tracer_" + std::to_string(t) + "_layer_1_groundwater_flow", 0);
                d.Add("aquifer_thickness_1", kThickness);
                d.Add("gw_storage_coeff_1", kS);
                d.Add("gw_tracer_water_1", 1000 * kS * kThickness);
                if (k.share > 0)
                    d.Add("GlacierizedCells", k.share);
            },
            [](unsatzonmodellklasse& s) { s.SetGroundwaterFlowActive(1); }, kStepSubsoilBlocks);
        ASSERT_EQ(m.error, 0) << m.log.Console();
        const double part = 1 - k.share;
        for (const char* name :
             {"pot_transpiration0", "pot_transpiration1", "potential_evaporation"})
            Fill(m.G(name), 0);
        for (int t = 1; t <= 2; ++t)
        {
            Fill(aquifer[t], kAquiferConc);
            Fill(m.inputConc[static_cast<std::size_t>(t)], kRainConc);
        }
        Fill(m.precipitation, k.rain);
        Grid baseflow = m.G("baseflow"), interflow = m.G("interflow");
        // The soil model sets S at every step end to the drainable porosity at the table; the
        // aquifer's water stays what flowed in and out.
        Grid storage = m.G("gw_storage_coeff_1"), aquiferWater = m.G("gw_tracer_water_1");
        Grid qi[3] = {nullptr, m.G("_CONC_QI_1_"), m.G("_CONC_QI_2_")};
        Grid qd = m.G("_CONC_QD_2_"); // amount of the direct runoff
        Grid exchange[3] = {nullptr, m.G("aquifer_exchange_tracer_1"),
                            m.G("aquifer_exchange_tracer_2")};
        ASSERT_TRUE(baseflow && interflow && storage && aquiferWater && qi[1] && qi[2] && qd &&
                    exchange[1] && exchange[2]);
        double drawnTotal = 0;
        for (int h = 0; h < 6; ++h)
        {
            SCOPED_TRACE("hour " + std::to_string(h));
            Fill(baseflow, kDrawn);
            std::vector<CellSums> before;
            std::vector<double> water, surface, aquiferBefore[3], exchangeBefore[3];
            for (int r = 1; r <= SoilDomain::kRows; ++r)
                for (int c = 1; c <= SoilDomain::kCols; ++c)
                {
                    before.push_back(Sums(m, r, c));
                    surface.push_back(m.TracerStack(2)[r][c][0]);
                    const double a = aquiferWater[r][c];
                    water.push_back(a);
                    for (int t = 1; t <= 2; ++t)
                    {
                        aquiferBefore[t].push_back(aquifer[t][r][c] * a);
                        exchangeBefore[t].push_back(exchange[t][r][c]);
                    }
                }
            m.Step(h);
            std::size_t i = 0;
            for (int r = 1; r <= SoilDomain::kRows; ++r)
                for (int c = 1; c <= SoilDomain::kCols; ++c, ++i)
                {
                    SCOPED_TRACE("cell " + std::to_string(r) + "," + std::to_string(c));
                    const CellSums now = Sums(m, r, c);
                    const double drawn = baseflow[r][c]; // mm over the hour
                    const double qiMm = interflow[r][c];
                    const double a = aquiferWater[r][c];
                    ASSERT_NEAR(a, water[i] + part * drawn, 1e-12 * water[i]);
                    // The aquifer's tracer changes by the exchange booked for it.
                    for (int t = 1; t <= 2; ++t)
                        ASSERT_NEAR(aquifer[t][r][c] * a - aquiferBefore[t][i],
                                    exchange[t][r][c] - exchangeBefore[t][i],
                                    1e-12 * aquiferBefore[t][i])
                            << "tracer " << t;
                    // The amount-held tracer: the layers, the surface (level 0) and the aquifer.
                    const double changeAmount = part * (now.amount - before[i].amount +
                                                        m.TracerStack(2)[r][c][0] - surface[i]) +
                                                aquifer[2][r][c] * a - aquiferBefore[2][i];
                    const double scale = before[i].amount + aquiferBefore[2][i];
                    ASSERT_NEAR(changeAmount, part * (kRainConc * k.rain - qd[r][c] - qi[2][r][c]),
                                1e-9 * scale);
                    drawnTotal += drawn;
                    if (k.rain > 0)
                        continue;
                    ASSERT_NEAR(now.water - before[i].water, -drawn - qiMm, 1e-9);
                    const double changeEvap =
                        part * (now.evaporatingMass - before[i].evaporatingMass) +
                        aquifer[1][r][c] * a - aquiferBefore[1][i];
                    ASSERT_NEAR(changeEvap, -part * qi[1][r][c] * qiMm, 1e-9 * scale);
                }
        }
        EXPECT_GT(drawnTotal, 0) << "the column gives water to the aquifer";
        EXPECT_NE(storage[1][1], kS) << "the soil model reset the storage coefficient";
        // The aquifer's concentration moved toward the column's 1 and 1.5.
        if (k.rain == 0)
        {
            EXPECT_LT(aquifer[1][1][1], kAquiferConc);
            EXPECT_LT(aquifer[2][1][1], kAquiferConc);
        }
    }
}
