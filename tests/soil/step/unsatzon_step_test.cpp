// The soil model's time step on the fixture's 2 x 4 cells (loam in columns 1 and 2, sand in 3
// and 4, five layers of 0.2 m): the water balance of every cell per step, the water sub-steps of
// the dynamic method, the surface flux copy, the refusals of this build and the grid output.

#include "config/defltuzr.h" // HruRecord
#include "core/errors.h"
#include "soil/frame/unsatzon.h"
#include "tables/landuse.h"
#include "tests/soil/frame/soil_fixture.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <omp.h>
#include <string>
#include <vector>

namespace
{
// Carsel and Parrish (1988), table 3, with ksat in m/s: loam 2.89e-6, sand 8.25e-5.
constexpr const char* kBlocks[] = {
    "1 loam method = MultipleHorizons; { layers = 5; thickness = 0.2; ksat = 2.89e-6; "
    "theta_sat = 0.43; theta_res = 0.078; alpha = 3.6; Par_n = 1.56; }\n",
    "2 sand method = MultipleHorizons; { layers = 5; thickness = 0.2; ksat = 8.25e-5; "
    "theta_sat = 0.43; theta_res = 0.045; alpha = 14.5; Par_n = 2.68; }\n"};

struct StepModel
{
    // before: runs on the domain before the model is built (grids of other modules).
    // hru: the master cells of the hydrologic response units (switches them on).
    // subSteps: the driver's sub-steps of the soil model per step.
    explicit StepModel(const SoilSection& section = SoilSection(), const std::string& extra = "",
                       int layers = 5, const std::function<void(SoilDomain&)>& before = nullptr,
                       const std::vector<HruRecord>* hru = nullptr, int subSteps = 1)
        : domain(log.Log(), layers, kBlocks), landuse(2)
    {
        precipitation = domain.Add("precipitation", 0);
        domain.Add("temperature", 10);
        if (before)
            before(domain);
        const std::string path = dir.File("control.txt");
        WriteFile(path, section.Text() + extra);
        SubmodelSettings s = domain.Settings(path, dir.Path() + "/", dir.Path() + "/");
        s.landuseTable = landuse.data();
        if (hru)
        {
            s.spinUp = 1;
            s.hruList = hru;
        }
        s.registry = &registry;
        model = std::make_unique<unsatzonmodellklasse>(error, &log.Log(), s, nullptr, nullptr,
                                                       subSteps);
        // The driver's second set-up: the flow-travel-time zones of the step end.
        if (error == 0)
            model->InitTracerGrids(error, 0, nullptr, registry, kStatisticRegistryCapacity);
        if (error == 0)
            model->SelectWaterInputGrid(false);
    }
    Grid G(const char* name)
    {
        const int e = model->FindGrid(name, false);
        return e > 0 ? domain.Pool()[e].grid : nullptr;
    }
    double ColumnWater(int r, int c) const
    {
        Stack theta = model->GridOf(SoilGrid::Theta).stack;
        double w = 0;
        for (int l = 1; l <= model->Layers(); ++l)
            w += 1000 * theta[r][c][l] * 0.2;
        return w;
    }
    void Step(int hour, int minute = 0)
    {
        const ModelDate d{minute, hour % 24, 1 + hour / 24, 6, 2001};
        model->StepStart(d);
        for (int k = 1; k <= model->GetSubSteps(); ++k)
            model->SubStep(d);
        model->ComputeMaxPumping();
        model->StepEnd(d);
    }

    TempDir dir;
    CapturedLog log;
    SoilDomain domain;
    std::vector<LanduseEntry> landuse;
    Grid precipitation = nullptr;
    int error = -1;
    StatisticRegistry registry = CreateStatisticRegistry();
    std::unique_ptr<unsatzonmodellklasse> model;
};
} // namespace

// With several sub-steps in a step the runoff and baseflow grids hold the water of all of them
// at the step's end (each sub-step's column step starts them at 0).
TEST(SoilStep, EveryCellClosesItsWaterBalanceEveryStep)
{
    for (const char* method : {"2", "3"})
        for (int subSteps : {1, 3})
        {
            SCOPED_TRACE(std::string("method ") + method + ", " + std::to_string(subSteps) +
                         " sub-steps");
            SoilSection section;
            section.method = method;
            StepModel m(section, "", 5, nullptr, nullptr, subSteps);
            ASSERT_EQ(m.error, 0) << m.log.Console();
            Grid direct = m.G("directflow"), inter = m.G("interflow"), base = m.G("baseflow");
            Grid et = m.G("real_transpiration0");
            ASSERT_TRUE(direct && inter && base && et);
            const int rows = SoilDomain::kRows, cols = SoilDomain::kCols;
            double baseSum = 0, directSum = 0;
            for (int h = 0; h < 48; ++h)
            {
                // Rain on the first row in the first day: 0.5 mm, then a 100 mm burst.
                for (int c = 1; c <= cols; ++c)
                    m.precipitation[1][c] = h < 24 ? (h == 6 ? 100.0 : 0.5) : 0.0;
                std::vector<double> before, etBefore;
                for (int r = 1; r <= rows; ++r)
                    for (int c = 1; c <= cols; ++c)
                    {
                        before.push_back(m.ColumnWater(r, c));
                        etBefore.push_back(et[r][c]);
                    }
                m.Step(h);
                std::size_t k = 0;
                for (int r = 1; r <= rows; ++r)
                    for (int c = 1; c <= cols; ++c, ++k)
                    {
                        SCOPED_TRACE("hour " + std::to_string(h) + " cell " + std::to_string(r) +
                                     "," + std::to_string(c));
                        const double out =
                            (et[r][c] - etBefore[k]) + direct[r][c] + inter[r][c] + base[r][c];
                        const double change = m.ColumnWater(r, c) - before[k];
                        ASSERT_NEAR(m.precipitation[r][c] - out, change, 1e-9);
                        EXPECT_GE(base[r][c], 0);
                        baseSum += base[r][c];
                        directSum += direct[r][c];
                    }
            }
            EXPECT_GT(baseSum, 0);
            EXPECT_GT(directSum, 0) << "the 100 mm burst on the loam must run off in part";
        }
}

// An initial groundwater level of 0.5 over five layers of 0.2 m saturates the bottom layer only
// (k = floor(4 / 0.5) + 1 = 9 is held at 4: layers 1 to 4 in equilibrium with the middle of
// layer 5). The start state's table is the top of layer 5, and the first step's transpiration
// (1 mm per hour, roots 1 m deep) and soil evaporation come out of the layers: each column loses
// exactly its evapotranspiration, runoff and baseflow.
TEST(SoilStep, FirstStepOverASaturatedBottomLayerTakesItsEvapotranspirationFromTheColumn)
{
    for (const char* method : {"2", "3"})
    {
        SCOPED_TRACE(std::string("method ") + method);
        SoilSection section;
        section.method = method;
        section.iniGwLevel = "0.5";
        StepModel m(section);
        ASSERT_EQ(m.error, 0) << m.log.Console();
        Grid direct = m.G("directflow"), inter = m.G("interflow"), base = m.G("baseflow");
        Grid et = m.G("real_transpiration0"), level = m.G("groundwater_level");
        ASSERT_TRUE(direct && inter && base && et && level);
        const int rows = SoilDomain::kRows, cols = SoilDomain::kCols;
        std::vector<double> before, etBefore;
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c)
            {
                EXPECT_EQ(level[r][c], 5) << r << "," << c;
                before.push_back(m.ColumnWater(r, c));
                etBefore.push_back(et[r][c]);
            }
        m.Step(0);
        std::size_t k = 0;
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c, ++k)
            {
                SCOPED_TRACE("cell " + std::to_string(r) + "," + std::to_string(c));
                const double evapotranspiration = et[r][c] - etBefore[k];
                EXPECT_GT(evapotranspiration, 0.5) << "mm";
                const double out = evapotranspiration + direct[r][c] + inter[r][c] + base[r][c];
                EXPECT_NEAR(before[k] - m.ColumnWater(r, c), out, 1e-9);
            }
    }
}

TEST(SoilStep, WaterSubStepsOfTheDynamicMethod)
{
    struct Case
    {
        const char* name;
        const char* method;
        double rain;
        double expected; // water sub-steps summed over the 8 cells
    };
    // One hour; with input every layer above the groundwater layer counts with its ksat:
    // loam 0.2 m / 2.89e-6 m/s > 3600 s (one sub-step), sand ceil(3600 / (0.2 / 8.25e-5)) = 2.
    const Case cases[] = {{"method 2", "2", 5.0, 8},
                          {"method 3 with input", "3", 5.0, 4 * 1 + 4 * 2}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        SoilSection section;
        section.method = k.method;
        StepModel m(section);
        ASSERT_EQ(m.error, 0) << m.log.Console();
        for (int r = 1; r <= SoilDomain::kRows; ++r)
            for (int c = 1; c <= SoilDomain::kCols; ++c)
                m.precipitation[r][c] = k.rain;
        m.Step(0);
        EXPECT_DOUBLE_EQ(m.model->LastWaterSubSteps(), k.expected);
        if (std::string(k.method) == "3")
        {
            EXPECT_EQ(m.G("number_of_substeps")[1][1], 1);
            EXPECT_EQ(m.G("number_of_substeps")[1][3], 2);
        }
    }
}

TEST(SoilStep, DryColumnWithoutInputTakesOneWaterSubStep)
{
    SoilSection section;
    section.method = "3";
    StepModel m(section);
    ASSERT_EQ(m.error, 0) << m.log.Console();
    // Residual water content above the groundwater layer: no layer conducts.
    Stack theta = m.model->GridOf(SoilGrid::Theta).stack;
    Grid level = m.G("groundwater_level");
    for (int r = 1; r <= SoilDomain::kRows; ++r)
        for (int c = 1; c <= SoilDomain::kCols; ++c)
            for (int l = 1; l < level[r][c]; ++l)
                theta[r][c][l] = c <= 2 ? 0.078 : 0.045;
    m.model->StepStart(ModelDate{0, 1, 1, 6, 2001});
    m.model->SubStep(ModelDate{0, 1, 1, 6, 2001});
    EXPECT_DOUBLE_EQ(m.model->LastWaterSubSteps(), 8);
}

// Level 0 of "q_down" goes into its grid; "q_downext" holds the water the column gave the
// surface over the step (tests/soil/step/unsatzon_lake_step_test.cpp), not that copy.
TEST(SoilStep, SurfaceFluxIsCopiedIntoItsGrid)
{
    StepModel m;
    ASSERT_EQ(m.error, 0) << m.log.Console();
    Stack q = m.model->GridOf(SoilGrid::QDown).stack;
    q[2][3][0] = 1.25e-7;
    m.Step(0);
    EXPECT_NE(m.G("q_downext")[2][3], 1.25e-7);
    EXPECT_EQ(m.model->GridOf(SoilGrid::QDown).grid[2][3], 1.25e-7);
}

TEST(SoilStep, FullyGlacierizedCellsAreNotComputed)
{
    Grid glacier = nullptr;
    StepModel m(SoilSection(), "", 5,
                [&](SoilDomain& d)
                {
                    glacier = d.Add("GlacierizedCells", 0);
                    glacier[1][1] = 0.999;
                    glacier[1][2] = 1.0;
                    glacier[1][3] = 1.5;
                });
    ASSERT_EQ(m.error, 0) << m.log.Console();
    Grid direct = m.G("directflow"), base = m.G("baseflow");
    const double before = m.ColumnWater(1, 2);
    direct[1][2] = direct[1][3] = 7;
    base[1][2] = 3;
    m.Step(0);
    EXPECT_GT(base[1][1], 0) << "0.999 is computed";
    for (int c : {2, 3})
    {
        SCOPED_TRACE(c);
        EXPECT_EQ(direct[1][c], 0);
        EXPECT_EQ(base[1][c], 0);
    }
    EXPECT_EQ(m.ColumnWater(1, 2), before);
}

TEST(SoilStep, ColumnInEquilibriumStaysForAMonth)
{
    // The computed start state is hydrostatic above the groundwater layer; without input,
    // evapotranspiration or baseflow (maximum baseflow 0) no water moves.
    SoilSection section;
    section.rows[4] = "0 0";
    StepModel m(section);
    ASSERT_EQ(m.error, 0) << m.log.Console();
    for (const char* name : {"pot_transpiration0", "pot_transpiration1", "potential_evaporation"})
    {
        Grid g = m.G(name);
        for (int r = 1; r <= SoilDomain::kRows; ++r)
            for (int c = 1; c <= SoilDomain::kCols; ++c)
                g[r][c] = 0;
    }
    Stack theta = m.model->GridOf(SoilGrid::Theta).stack;
    std::vector<double> start;
    for (int r = 1; r <= SoilDomain::kRows; ++r)
        for (int c = 1; c <= SoilDomain::kCols; ++c)
            for (int l = 1; l <= 5; ++l)
                start.push_back(theta[r][c][l]);
    for (int h = 0; h < 30 * 24; ++h)
        m.Step(h);
    std::size_t k = 0;
    double worst = 0;
    for (int r = 1; r <= SoilDomain::kRows; ++r)
        for (int c = 1; c <= SoilDomain::kCols; ++c)
            for (int l = 1; l <= 5; ++l)
                worst = std::max(worst, std::fabs(theta[r][c][l] - start[k++]));
    EXPECT_LT(worst, 1e-6);
}

TEST(SoilStep, DrainingColumnReachesTheVanGenuchtenProfile)
{
    // 2 m of sand (ten layers of 0.2 m) wetted to 0.30 above the table, no input, no evapotranspiration, no
    // baseflow: after 60 days every layer above the table holds the closed-form van Genuchten
    // (1980) water content at its centre's height above the table (Carsel and Parrish 1988:
    // theta_r 0.045, theta_s 0.43, alpha 14.5 1/m, n 2.68).
    SoilSection section;
    section.rows[4] = "0 0";
    StepModel m(section, "", 10);
    ASSERT_EQ(m.error, 0) << m.log.Console();
    for (const char* name : {"pot_transpiration0", "pot_transpiration1", "potential_evaporation"})
    {
        Grid g = m.G(name);
        for (int r = 1; r <= SoilDomain::kRows; ++r)
            for (int c = 1; c <= SoilDomain::kCols; ++c)
                g[r][c] = 0;
    }
    Stack theta = m.model->GridOf(SoilGrid::Theta).stack;
    // Wet above the groundwater layer of the start state, saturated below.
    const int g = static_cast<int>(m.G("groundwater_level")[2][3]);
    ASSERT_GE(g, 4);
    for (int l = 1; l <= g; ++l)
        theta[2][3][l] = 0.30;
    for (int h = 0; h < 60 * 24; ++h)
        m.Step(h);
    const double n = 2.68, mm = 1 - 1 / n;
    const auto vg = [&](double suction)
    { return 0.045 + (0.43 - 0.045) * std::pow(1 + std::pow(14.5 * suction, n), -mm); };
    const auto suction = [&](double t)
    { return std::pow(std::pow((t - 0.045) / (0.43 - 0.045), -1 / mm) - 1, 1 / n) / 14.5; };
    // The final table by equal heads: the head (centre less suction) of the deepest layer that
    // is not saturated; every layer above it must stand in equilibrium with that table.
    int deepest = 10;
    while (deepest >= 1 && theta[2][3][deepest] > 0.9995 * 0.43)
        --deepest;
    ASSERT_GE(deepest, 3);
    const double table = (-0.2 * deepest + 0.1) - suction(theta[2][3][deepest]);
    int checked = 0;
    for (int l = 1; l < deepest; ++l)
    {
        SCOPED_TRACE(l);
        EXPECT_NEAR(theta[2][3][l], vg((-0.2 * l + 0.1) - table), 0.01) << "table " << table;
        ++checked;
    }
    EXPECT_GE(checked, 2);
}

TEST(SoilStep, IterationsAboveOneHundredWriteTheNotesLine)
{
    // A tolerance no iteration reaches: every water sub-step runs to max_iterations. With 150
    // the first process appends one line per water sub-step to modell_0.log; with 100 none.
    for (int most : {150, 100})
    {
        SCOPED_TRACE(most);
        StepModel m(SoilSection(), "[unsatzon_tuning]\nmax_error = 1e-300\nmax_iterations = " +
                                       std::to_string(most) + "\n\n");
        ASSERT_EQ(m.error, 0) << m.log.Console();
        const std::string notes = m.domain.WorkDirectory() + "/modell_0.log";
        std::remove(notes.c_str());
        m.precipitation[1][1] = 5;
        m.model->StepStart(ModelDate{0, 7, 3, 6, 2001});
        m.model->SubStep(ModelDate{0, 7, 3, 6, 2001});
        const std::string text = ReadFile(notes);
        if (most == 100 || !FirstProcess())
        {
            EXPECT_EQ(text, "");
            continue;
        }
        EXPECT_NE(text.find(" 3. 6.,  7 h r=  1, c=  1 : ziter=150, max_err = "), std::string::npos)
            << text;
        std::size_t lines = 0;
        for (char ch : text)
            lines += ch == '\n';
        EXPECT_EQ(lines, 8u) << text;
    }
}

TEST(SoilStep, HydrologicResponseUnitsCopyTheirMasterCells)
{
    // Class 1 (row 1) has its master cell at (1, 1), class 2 (row 2) at (2, 3).
    const std::vector<HruRecord> masters = {HruRecord{}, HruRecord{1, "a", 1, 1},
                                            HruRecord{2, "b", 2, 3}};
    Grid classes = nullptr, master = nullptr;
    const auto grids = [&](SoilDomain& d)
    {
        classes = d.Add("HydrologicResponseUnits", 1);
        master = d.Add("MasterHydrologicResponseUnits", -9999);
        for (int c = 1; c <= SoilDomain::kCols; ++c)
            classes[2][c] = 2;
        master[1][1] = 1;
        master[2][3] = 2;
    };
    StepModel m(SoilSection(), "", 5, grids, &masters);
    ASSERT_EQ(m.error, 0) << m.log.Console();
    m.precipitation[1][1] = 30;
    m.precipitation[2][3] = 2;
    m.Step(0);
    Stack theta = m.model->GridOf(SoilGrid::Theta).stack;
    for (int r = 1; r <= SoilDomain::kRows; ++r)
        for (int c = 1; c <= SoilDomain::kCols; ++c)
        {
            SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
            const int mr = r, mc = r == 1 ? 1 : 3;
            for (const char* name : {"directflow", "baseflow", "interflow", "SB_2_grid",
                                     "groundwater_distance", "real_transpiration1"})
                EXPECT_EQ(m.G(name)[r][c], m.G(name)[mr][mc]) << name;
            for (int l = 0; l <= 5; ++l)
                EXPECT_EQ(theta[r][c][l], theta[mr][mc][l]);
        }
    EXPECT_NE(m.G("SB_2_grid")[1][2], m.G("SB_2_grid")[2][2]);
    // A class without a master cell stops the run.
    classes[2][4] = 3;
    int code = 0;
    try
    {
        m.Step(1);
    }
    catch (int c)
    {
        code = c;
    }
    EXPECT_EQ(code, errc::SoilHruRecord);
    EXPECT_TRUE(Logged(m.log, "row 2, column 4 has the hydrologic response unit class 3"))
        << m.log.Console();
}

TEST(SoilStep, OneAndEightThreadsGiveTheSameGrids)
{
    std::vector<std::vector<double>> results;
    const int before = omp_get_max_threads();
    for (int threads : {1, 8})
    {
        SCOPED_TRACE(threads);
        omp_set_num_threads(threads);
        SoilSection section;
        section.method = "3";
        StepModel m(section);
        ASSERT_EQ(m.error, 0) << m.log.Console();
        std::vector<double> values;
        for (int h = 0; h < 12; ++h)
        {
            for (int c = 1; c <= SoilDomain::kCols; ++c)
                m.precipitation[1][c] = h == 3 ? 40.0 : 0.3 * c;
            m.Step(h);
        }
        Stack theta = m.model->GridOf(SoilGrid::Theta).stack;
        for (int r = 1; r <= SoilDomain::kRows; ++r)
            for (int c = 1; c <= SoilDomain::kCols; ++c)
            {
                for (int l = 1; l <= 5; ++l)
                    values.push_back(theta[r][c][l]);
                for (const char* name : {"directflow", "interflow", "baseflow"})
                    values.push_back(m.G(name)[r][c]);
            }
        results.push_back(values);
    }
    omp_set_num_threads(before);
    ASSERT_EQ(results[0].size(), results[1].size());
    EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(double)),
              0);
}
