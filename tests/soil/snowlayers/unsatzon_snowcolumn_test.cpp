// The layered snow pack as snow levels of the soil column, on the fixture's 2 x 4 cells (loam in
// columns 1 and 2, sand in 3 and 4, five layers of 0.2 m) with a snow type of four levels: the
// water balance of every cell with its pack, a pack-free run equal to the run without layered
// snow, the energy balance lowered over a single snow level, released water beyond the top soil
// layers as direct runoff, the restart read of the snow stacks; and the kernels of the column
// step the snow levels use (the top level, the dynamic water sub-step with frozen water).

#include "core/errors.h"
#include "soil/frame/unsatzon.h"
#include "soil/snowlayers/snowlayers.h"
#include "soil/step/unsatzon_cell.h"
#include "tables/landuse.h"
#include "tests/soil/column/column_fixture.h"
#include "tests/soil/frame/soil_fixture.h"
#include "tests/soil/snowlayers/snowcolumn_fixture.h"

#include <omp.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

TEST(SoilSnowColumn, TopLevelOfThePack)
{
    struct Case
    {
        const char* name;
        std::vector<double> solid; // levels 0..4
        int top;
    };
    const Case cases[] = {
        {"no snow", {0, 0, 0, 0, 0}, 0},
        {"snow only above an empty bottom level", {5, 5, 0, 0, 0}, 0},
        {"bottom level", {5, 0, 0, 0, 5}, -1},
        {"two lowest levels", {10, 0, 0, 5, 5}, -2},
        {"a gap ends the pack", {15, 5, 0, 5, 5}, -2},
        {"every level", {20, 5, 5, 5, 5}, -4},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(SnowColumnTop(kSnow, k.solid.data()), k.top);
    }
}

TEST(SoilSnowColumn, DynamicSubStepTakesFrozenWaterAtMostAtHalfSaturation)
{
    // A peat of porosity 0.8 at saturation, ksat 1e-4 m/s, three layers of 0.1 m: unfrozen every
    // layer conducts fully, t = 0.1 / 1e-4 = 1000 s and an hour takes ceil(3600 / 1000) = 4
    // water sub-steps. Frozen (SE 0.1) the conductivity is taken at theta 0.5 (Se = 0.57,
    // Mualem kr about 0.003, t about 3e5 s): one sub-step. Input counts every layer with k = 1.
    SoilProperties peat{0.8, 0.1, 1.0, 1.5, 1e-4, 100};
    ColumnFixture col(3, 0.1, peat);
    const double kr = MualemKr(peat, (0.5 - 0.1) / 0.7);
    ASSERT_GT(0.1 / (kr * 1e-4), 3600);
    struct Case
    {
        const char* name;
        bool heat;
        double SE;
        bool input;
        int expected;
    };
    const Case cases[] = {{"no heat transfer", false, 0.1, false, 4},
                          {"frozen", true, 0.1, false, 1},
                          {"mostly unfrozen", true, 0.9, false, 4},
                          {"frozen with input", true, 0.1, true, 4}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        col.work.hasSE = k.heat;
        for (int j = 1; j <= 3; ++j)
        {
            col.SetTheta(j, 0.8);
            col.work.SE[j] = k.SE;
        }
        DynamicStepInputs in;
        in.soil = &col.soil;
        in.gwLevel = 4;
        in.input = k.input;
        in.heat = k.heat;
        in.ss = 3600;
        in.minStep = 30;
        EXPECT_EQ(DynamicWaterSubSteps(col.work, in), k.expected);
    }
}

TEST(SoilSnowColumn, EveryCellWithItsPackClosesItsWaterBalance)
{
    // Column 1: a cold pack of two levels under a frozen snow surface (no energy balance);
    // column 2: one level under a strong energy balance; column 3: two levels at 0 degC, whose
    // water is liquid (the unfrozen share of the freezing curve is 1 there) and beyond the
    // holding capacity of 8 % of the ice, on a saturated top soil; column 4: no snow until the
    // last two hours, which bring a thin new saturated pack (1.5 mm of ice and 0.45 mm of liquid
    // at the snow's saturated water content 0.9) that a weak energy balance melts: its slot
    // shrinks with the melted ice and the drained liquid and must keep the ice it holds, which
    // melts in the last hour.
    SnowModel m(true, 1.0,
                [](SoilDomain& d)
                {
                    Grid e = d.Add("EnergyBalance", 0);
                    Grid ts = d.Add("surftemp", 268.15);
                    for (int r = 1; r <= SoilDomain::kRows; ++r)
                    {
                        e[r][2] = 2000;
                        ts[r][2] = 273.16;
                    }
                });
    ASSERT_EQ(m.error, 0) << m.log.Console();
    // The first step sets the start temperatures of soil and snow; the packs come after it.
    m.Step(0);
    const int first = m.model->Domain().firstRow, last = m.model->Domain().lastRow;
    Stack theta = m.model->GridOf(SoilGrid::Theta).stack;
    for (int r = first; r <= last; ++r)
    {
        m.Pack(r, 1, 3, 40, 1, -3);
        m.Pack(r, 2, 4, 20, 0, -1);
        m.Pack(r, 3, 3, 30, 20, 0);
        theta[r][3][1] = theta[r][3][2] = 0.43;
    }
    Grid direct = m.G("directflow"), inter = m.G("interflow"), base = m.G("baseflow");
    Grid et = m.G("real_transpiration0"), energy = m.G("EnergyBalance");
    ASSERT_TRUE(direct && inter && base && et && energy);
    const int hours = 14;
    for (int h = 1; h <= hours; ++h)
    {
        for (int r = 1; r <= SoilDomain::kRows; ++r)
            for (int c = 1; c <= SoilDomain::kCols; ++c)
            {
                m.rain[r][c] = h % 3 == 1 ? 2.0 : 0.0;
                energy[r][c] = c == 2 ? 2000 : (c == 4 && h >= hours - 1 ? 20 : 0);
            }
        if (h == hours - 1)
            for (int r = first; r <= last; ++r)
            {
                m.Pack(r, 4, kSnow, 1.5, 0.45, -1);
                m.S(SnowStack::Density)[r][4][kSnow] = 0.9;
                m.S(SnowStack::Thickness)[r][4][kSnow] = 1.95 / 0.9 / 1000;
            }
        std::vector<double> before, etBefore;
        for (int r = first; r <= last; ++r)
            for (int c = 1; c <= SoilDomain::kCols; ++c)
            {
                before.push_back(m.SoilWater(r, c) + m.SnowWater(r, c));
                etBefore.push_back(et[r][c]);
            }
        m.Step(h);
        std::size_t k = 0;
        for (int r = first; r <= last; ++r)
            for (int c = 1; c <= SoilDomain::kCols; ++c, ++k)
            {
                SCOPED_TRACE("hour " + std::to_string(h) + " cell " + std::to_string(r) + "," +
                             std::to_string(c));
                // The pack's release of the step (level 0 of the liquid stack) is 0 here.
                const double input = m.rain[r][c] + m.S(SnowStack::Liquid)[r][c][0];
                const double out =
                    (et[r][c] - etBefore[k]) + direct[r][c] + inter[r][c] + base[r][c];
                const double change = m.SoilWater(r, c) + m.SnowWater(r, c) - before[k];
                ASSERT_NEAR(input - out, change, 1e-9);
            }
        if (h == 1)
            for (int r = first; r <= last; ++r)
            {
                // A single level cannot take 2000 W/m2 for an hour: the balance is lowered.
                EXPECT_LT(energy[r][2], 2000);
                EXPECT_GT(energy[r][2], 0);
                EXPECT_EQ(energy[r][1], 0);
                // The wet pack's release finds no room in the saturated top layers.
                EXPECT_GT(direct[r][3], 1.0);
            }
    }
    for (int r = first; r <= last; ++r)
    {
        // The cold pack keeps its snow, below freezing; the thin pack of column 4 is gone.
        EXPECT_GT(m.S(SnowStack::Solid)[r][1][0], 70);
        EXPECT_LE(m.S(SnowStack::Temperature)[r][1][4], 0.0);
        EXPECT_EQ(m.S(SnowStack::Solid)[r][4][0], 0);
        EXPECT_EQ(m.model->SnowStackOf(SnowStack::UpperIndex).grid[r][4], kSnow + 1);
    }
}

TEST(SoilSnowColumn, WhatTheCanopyTookOfTheCoverOutflowDoesNotReachTheColumnToo)
{
    // The interception runs on the snow cover's outflow and leaves its throughfall in the water
    // input grid; the column takes the pack's release (level 0 of the liquid stack) and the rain
    // instead. What the canopy kept or evaporated (outflow - throughfall) is taken from them, so
    // that the pack, the column and the canopy together hold the release and the rain once,
    // also when the step runs in soil sub-steps (each takes its share of the step's input; the
    // grid no longer holds the throughfall after the first).
    // Per column (mm per step): release, rain, cover outflow, throughfall.
    struct Case
    {
        const char* name;
        double release, rain, outflow, throughfall;
    };
    const Case cases[] = {
        {"canopy keeps part of the outflow", 0.7, 2.0, 1.5, 1.1},
        {"canopy takes more than the pack released", 0.0, 0.0, 0.4, 0.1},
        {"canopy gives stored water back", 0.3, 0.0, 0.2, 0.5},
        {"no snow, rain through the canopy", 0.0, 1.0, 1.0, 0.8},
    };
    for (int subSteps : {1, 2, 3})
    {
        Grid outflow = nullptr, throughfall = nullptr;
        SnowModel m(
            true, 1.0,
            [&](SoilDomain& d)
            {
                throughfall = d.Add("throughfall0", 0);
                outflow = d.Add("snowcover_outflow", 0);
            },
            "0", {}, {}, {}, subSteps);
        ASSERT_EQ(m.error, 0) << m.log.Console();
        m.Step(0);
        const int first = m.model->Domain().firstRow, last = m.model->Domain().lastRow;
        for (int r = first; r <= last; ++r)
        {
            m.Pack(r, 1, 3, 40, 1, -3);
            m.Pack(r, 2, 3, 30, 3, 0);
            m.Pack(r, 3, 4, 20, 0, -1);
        }
        Grid direct = m.G("directflow"), inter = m.G("interflow"), base = m.G("baseflow");
        Grid et = m.G("real_transpiration0");
        ASSERT_TRUE(direct && inter && base && et);
        for (int h = 1; h <= 6; ++h)
        {
            std::vector<double> before, etBefore, out;
            for (int r = first; r <= last; ++r)
                for (int c = 1; c <= SoilDomain::kCols; ++c)
                {
                    const Case& k = cases[c - 1];
                    m.S(SnowStack::Liquid)[r][c][0] = k.release;
                    m.rain[r][c] = k.rain;
                    outflow[r][c] = k.outflow;
                    throughfall[r][c] = k.throughfall;
                    before.push_back(m.SoilWater(r, c) + m.SnowWater(r, c));
                    etBefore.push_back(et[r][c]);
                }
            out.assign(before.size(), 0.0);
            // The runoff grids hold a sub-step's runoff: summed after each.
            const ModelDate d{0, h % 24, 1, 1, 2001};
            m.model->StepStart(d);
            for (int k = 1; k <= subSteps; ++k)
            {
                m.model->SubStep(d);
                std::size_t i = 0;
                for (int r = first; r <= last; ++r)
                    for (int c = 1; c <= SoilDomain::kCols; ++c, ++i)
                        out[i] += direct[r][c] + inter[r][c] + base[r][c];
            }
            m.model->StepEnd(d);
            std::size_t i = 0;
            for (int r = first; r <= last; ++r)
                for (int c = 1; c <= SoilDomain::kCols; ++c, ++i)
                {
                    const Case& k = cases[c - 1];
                    SCOPED_TRACE(std::string(k.name) + ", " + std::to_string(subSteps) +
                                 " sub-steps, hour " + std::to_string(h) + ", row " +
                                 std::to_string(r));
                    const double change = m.SoilWater(r, c) + m.SnowWater(r, c) - before[i];
                    const double canopy = k.outflow - k.throughfall;
                    ASSERT_NEAR(k.release + k.rain - canopy - (et[r][c] - etBefore[i]) - out[i],
                                change, 1e-9);
                }
        }
    }
}

TEST(SoilSnowColumn, TheMeltGridIsWhatThePackGaveOrTookInTheStep)
{
    // The soil writes the pack back into the snow model's storage grids at the cell's end and
    // its decrease over the step into "melt_from_snowcover": what the pack gave to the column,
    // or, when the pack held more of the rain than it released, what it took (negative).
    // Then the snow model's total less this grid is the pack after the step, whichever way the
    // water went. Per column: pack from level, solid and liquid per level, temperature, rain.
    struct Case
    {
        const char* name;
        int from;
        double solid, liquid, T, rain;
        int sign; // of the grid in the first hour
    };
    const Case cases[] = {
        {"a cold dry pack holds the rain", 3, 40, 0.5, -3, 3.0, -1},
        {"a wet pack at 0 degC drains", 3, 30, 20, 0, 0.0, 1},
        {"a thin pack under rain", 4, 5, 0.1, -1, 3.0, 0},
        {"no snow", 0, 0, 0, 0, 3.0, 0},
    };
    Grid total = nullptr, melt = nullptr;
    SnowModel m(true, 1.0,
                [&](SoilDomain& d)
                {
                    total = d.Add("snow_storage_total", 0);
                    melt = d.Add("melt_from_snowcover", 0);
                });
    ASSERT_EQ(m.error, 0) << m.log.Console();
    m.Step(0);
    const int first = m.model->Domain().firstRow, last = m.model->Domain().lastRow;
    for (int r = first; r <= last; ++r)
        for (int c = 1; c <= SoilDomain::kCols; ++c)
            if (cases[c - 1].from > 0)
                m.Pack(r, c, cases[c - 1].from, cases[c - 1].solid, cases[c - 1].liquid,
                       cases[c - 1].T);
    for (int h = 1; h <= 6; ++h)
    {
        std::vector<double> before;
        for (int r = first; r <= last; ++r)
            for (int c = 1; c <= SoilDomain::kCols; ++c)
            {
                m.rain[r][c] = cases[c - 1].rain;
                // The snow model leaves its total equal to the pack of the stacks.
                total[r][c] = m.SnowWater(r, c);
                before.push_back(total[r][c]);
            }
        m.Step(h);
        std::size_t i = 0;
        for (int r = first; r <= last; ++r)
            for (int c = 1; c <= SoilDomain::kCols; ++c, ++i)
            {
                const Case& k = cases[c - 1];
                SCOPED_TRACE(std::string(k.name) + ", hour " + std::to_string(h) + ", row " +
                             std::to_string(r));
                EXPECT_NEAR(before[i] - melt[r][c], m.SnowWater(r, c), 1e-9);
                EXPECT_NEAR(total[r][c], m.SnowWater(r, c), 1e-9);
                if (h == 1 && k.sign != 0)
                {
                    EXPECT_GT(k.sign * melt[r][c], 0.1);
                }
            }
    }
}

TEST(SoilSnowColumn, WithoutSnowTheColumnRunsAsWithoutLayeredSnow)
{
    // The same rain as the snow model's rain share (layered) and as precipitation (not layered).
    std::vector<std::vector<double>> results;
    for (const bool layered : {false, true})
    {
        SCOPED_TRACE(layered);
        SnowModel m(layered, -2.0);
        ASSERT_EQ(m.error, 0) << m.log.Console();
        std::vector<double> values;
        for (int h = 0; h < 12; ++h)
        {
            for (int r = 1; r <= SoilDomain::kRows; ++r)
                for (int c = 1; c <= SoilDomain::kCols; ++c)
                    (layered ? m.rain : m.precipitation)[r][c] = h % 4 == 0 ? 3.0 : 0.0;
            m.Step(h);
            for (int r = m.model->Domain().firstRow; r <= m.model->Domain().lastRow; ++r)
                for (int c = 1; c <= SoilDomain::kCols; ++c)
                {
                    values.push_back(m.G("directflow")[r][c]);
                    values.push_back(m.G("baseflow")[r][c]);
                    for (int l = 1; l <= 5; ++l)
                    {
                        values.push_back(m.model->GridOf(SoilGrid::Theta).stack[r][c][l]);
                        values.push_back(m.model->GridOf(SoilGrid::SoilTemperature).stack[r][c][l]);
                    }
                }
        }
        results.push_back(values);
    }
    ASSERT_EQ(results[0].size(), results[1].size());
    for (std::size_t i = 0; i < results[0].size(); ++i)
        ASSERT_NEAR(results[1][i], results[0][i], 1e-12 * (1 + std::fabs(results[0][i]))) << i;
}

TEST(SoilSnowColumn, RestartReadsTheSnowStacks)
{
    if (transport::Size() > 1)
        GTEST_SKIP() << "file input on one process";
    const auto files = [](const std::string& dir, int snowLevels)
    {
        WriteFile(dir + "/grid4", TextStack(0.3, 5));
        WriteFile(dir + "/grid6", TextStack(999, 5));
        WriteFile(dir + "/grid5", TextStack(510, 5));
        WriteFile(dir + "/grid8", AsciiGrid(-0.4));
        WriteFile(dir + "/grid11", AsciiGrid(3));
        WriteFile(dir + "/grid9", AsciiGrid(0.35));
        WriteFile(dir + "/grid17", AsciiGrid(0.25));
        WriteFile(dir + "/temper", TextStack(4, 5));
        WriteFile(dir + "/thetaSnow", TextStack(0.2, snowLevels));
        WriteFile(dir + "/hgeoSnow", TextStack(600, kSnow));
        WriteFile(dir + "/hhydSnow", TextStack(590, kSnow));
        WriteFile(dir + "/swes", TextStack(12, kSnow));
        WriteFile(dir + "/swel", TextStack(1, kSnow));
        WriteFile(dir + "/thickSnow", TextStack(0.05, kSnow));
        WriteFile(dir + "/densSnow", TextStack(0.26, kSnow));
        WriteFile(dir + "/upperIndexSnow", AsciiGrid(2));
        WriteFile(dir + "/temperSnow", TextStack(-4.5, kSnow));
    };
    for (const char* mode : {"1", "3", "2"})
    {
        SCOPED_TRACE(std::string("read mode ") + mode);
        SnowModel m(true, 0.0, {}, mode, [&](const std::string& d) { files(d, kSnow); });
        ASSERT_EQ(m.error, 0) << m.log.Console();
        const bool restart = std::string(mode) != "2";
        EXPECT_EQ(m.model->SnowTemperatureInitPending(), !restart);
        EXPECT_EQ(m.S(SnowStack::Temperature)[2][3][2], restart ? -4.5 : -9999);
        EXPECT_EQ(m.S(SnowStack::Solid)[2][3][2], restart ? 12 : 0);
        EXPECT_EQ(m.S(SnowStack::Density)[1][1][4], restart ? 0.26 : -9999);
        EXPECT_EQ(m.model->SnowStackOf(SnowStack::UpperIndex).grid[1][4], restart ? 2 : kSnow);
        EXPECT_EQ(m.S(SnowStack::QDown)[1][1][1], 0);
    }
    struct Case
    {
        const char* name;
        std::function<void(const std::string&)> write;
        std::string text;
    };
    const Case cases[] = {
        {"theta_Snow of 5 levels", [&](const std::string& d) { files(d, 5); },
         "wrong number of snow levels in stack thetaSnow (there are 5 level, it must be 4"},
        {"Temperature_Stack_Snow of 3 levels",
         [&](const std::string& d)
         {
             files(d, kSnow);
             WriteFile(d + "/temperSnow", TextStack(-4.5, 3));
         },
         "wrong number of levels in stack temperSnow (there are 3 level, it must be 4"}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        SnowModel m(true, 0.0, {}, "1", k.write);
        EXPECT_EQ(m.error, errc::SoilStackLevels);
        EXPECT_TRUE(Logged(m.log, k.text)) << m.log.Console();
    }
}

TEST(SoilSnowColumn, ThreadsGiveTheSameSnowStacks)
{
    std::vector<double> reference;
    for (const int threads : {1, 8})
    {
        SCOPED_TRACE(threads);
        const int previous = omp_get_max_threads();
        omp_set_num_threads(threads);
        SnowModel m(true, 1.0, [](SoilDomain& d) { d.Add("EnergyBalance", 300); });
        ASSERT_EQ(m.error, 0) << m.log.Console();
        m.Step(0);
        const int first = m.model->Domain().firstRow, last = m.model->Domain().lastRow;
        for (int r = first; r <= last; ++r)
            for (int c = 1; c <= SoilDomain::kCols; ++c)
                m.Pack(r, c, c, 15.0 * c, 1.0, -0.5 * c);
        for (int h = 1; h <= 6; ++h)
            m.Step(h);
        omp_set_num_threads(previous);
        std::vector<double> values;
        for (int r = first; r <= last; ++r)
            for (int c = 1; c <= SoilDomain::kCols; ++c)
                for (SnowStack s : {SnowStack::Solid, SnowStack::Liquid, SnowStack::Temperature,
                                    SnowStack::Theta, SnowStack::Thickness})
                    for (int l = 0; l <= kSnow; ++l)
                        values.push_back(m.S(s)[r][c][l]);
        if (reference.empty())
            reference = values;
        else
            EXPECT_EQ(values, reference);
    }
}

TEST(SoilSnowColumn, MissingOrZeroDensityAndThicknessAreDerived)
{
    // 30 mm of ice and 2 mm of liquid at the bottom level with the snow type's density
    // 200 kg/m3: thickness 32 / 0.2 / 1000 = 0.16 m at the cell start (the restructure then
    // reshapes the level a little); the water stays whole.
    struct Case
    {
        const char* name;
        double density, thickness;
    };
    const Case cases[] = {{"missing", -9999, -9999}, {"zero", 0, 0}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        SnowModel m(true, -5.0);
        ASSERT_EQ(m.error, 0) << m.log.Console();
        m.Step(0);
        const int r = m.model->Domain().firstRow;
        m.Pack(r, 1, kSnow, 30, 2, -3);
        m.S(SnowStack::Density)[r][1][kSnow] = k.density;
        m.S(SnowStack::Thickness)[r][1][kSnow] = k.thickness;
        const double before = m.SoilWater(r, 1) + m.SnowWater(r, 1);
        const double etBefore = m.G("real_transpiration0")[r][1];
        m.Step(1);
        const double thick = m.S(SnowStack::Thickness)[r][1][kSnow];
        EXPECT_TRUE(std::isfinite(thick) && thick > 0.1 && thick < 0.2) << thick;
        EXPECT_NEAR(m.S(SnowStack::Density)[r][1][kSnow], 0.2, 0.01);
        const double out = m.G("directflow")[r][1] + m.G("interflow")[r][1] +
                           m.G("baseflow")[r][1] + m.G("real_transpiration0")[r][1] - etBefore;
        EXPECT_NEAR(m.SoilWater(r, 1) + m.SnowWater(r, 1) + out, before, 1e-9);
    }
}
