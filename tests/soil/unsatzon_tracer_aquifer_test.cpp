// Tracers in the soil model's time step with the groundwater flow model coupled: the aquifer
// gives water into the column from below (a negative "baseflow" rate, as the groundwater model
// leaves it), and the tracers of that water come at the aquifer's value. Per cell and step on the
// fixture's 2 x 4 cells (no rain, no evapotranspiration; layers 4 and 5 start saturated):
//   water: change of 1000 sum(theta dz) = inflow - interflow;
//   evaporating tracer (held as a concentration c): change of sum(1000 theta dz c)
//     = c_aquifer x inflow - c_interflow x interflow;
//   amount-held tracer: change of the amount = c_aquifer x inflow - amount of the interflow.
// The inflow stays small enough that no further layer fills up within the six hours.

#include "soil/unsatzon.h"
#include "tests/soil/step_fixture.h"

#include <string>
#include <vector>

namespace
{
constexpr double kAquiferConc = 5;
constexpr double kInflow = 1e-7; // m/s from the aquifer: 0.36 mm per hour

TracerEntry Tracer(const char* name, bool evaporating, double start)
{
    TracerEntry e;
    e.shortName = name;
    e.evaporating = evaporating ? 1 : 0;
    e.halfTime = -9999;
    e.soilIni = start;
    e.gwIni = start;
    e.statExt = "sta";
    e.gridExt = "asc";
    return e;
}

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
            section, {TracerEntry(), Tracer("d18o", true, 1), Tracer("cl", false, 1.5)},
            [&](SoilDomain& d)
            {
                for (int t = 1; t <= 2; ++t)
                    aquifer[t] =
                        d.Add("concstor_tracer_" + std::to_string(t) + "_layer_1_groundwater_flow",
                              kAquiferConc);
                d.Add("aquifer_thickness_1", 20);
                d.Add("gw_storage_coeff_1", 0.1);
            },
            [](unsatzonmodellklasse& s) { s.SetGroundwaterFlowActive(1); }, kStepSubsoilBlocks);
        ASSERT_EQ(m.error, 0) << m.log.Console();
        for (const char* name :
             {"pot_transpiration0", "pot_transpiration1", "potential_evaporation"})
            Fill(m.G(name), 0);
        Grid baseflow = m.G("baseflow"), interflow = m.G("interflow");
        Grid qi[3] = {nullptr, m.G("_CONC_QI_1_"), m.G("_CONC_QI_2_")};
        ASSERT_TRUE(baseflow && interflow && qi[1] && qi[2]);
        // The saturated layers at the bottom are the aquifer's water, below the groundwater layer:
        // they hold its tracer (the step sets them so at every water sub-step).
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
                    lateral += qiMm;
                }
        }
        EXPECT_GT(lateral, 0) << "interflow leaves too";
    }
}
