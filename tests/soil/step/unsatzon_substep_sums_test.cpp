// The sub-step's sums (flow-travel-time zones and statistics) taken in the column loop, each row
// right after its cells, are those of the pass of their own after the loop, to the bit; the
// companions of the step's grids, taken together before the output, against their definitions.

#include "soil/frame/unsatzon.h"
#include "tests/soil/step/step_fixture.h"
#include "tests/soil/step/substep_sums.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

TEST(SoilSubStepSums, InTheColumnLoopGiveTheBitsOfTheirOwnPass)
{
    for (int threads : {1, 8})
    {
#ifdef _OPENMP
        const int keep = omp_get_max_threads();
        omp_set_num_threads(threads);
#endif
        SoilStepModel inLoop, ownPass;
        ASSERT_EQ(inLoop.error, 0) << inLoop.log.Console();
        ASSERT_EQ(ownPass.error, 0) << ownPass.log.Console();
        ownPass.model->SetSumsInColumnLoop(false);
        // Rain of different amounts on the cells of both rows, then dry steps: the runoff and
        // the soil water differ from cell to cell and step to step.
        for (int h = 0; h < 4; ++h)
        {
            for (SoilStepModel* m : {&inLoop, &ownPass})
                for (int r = 1; r <= 2; ++r)
                    for (int c = 1; c <= 4; ++c)
                        m->precipitation[r][c] = h < 2 ? 5.0 * (r + c) + 7.0 * h : 0.0;
            const ModelDate d{0, h, 1, 6, 2001};
            std::vector<unsigned char> sums[2];
            int k = 0;
            for (SoilStepModel* m : {&inLoop, &ownPass})
            {
                m->model->StepStart(d);
                m->model->SubStep(d);
                sums[k++] = SubStepSumBytes(*m->model);
                m->model->ComputeMaxPumping();
                m->model->StepEnd(d);
            }
            ASSERT_EQ(sums[0].size(), sums[1].size());
            EXPECT_EQ(std::memcmp(sums[0].data(), sums[1].data(), sums[0].size()), 0)
                << "step " << h << ", " << threads << " threads";
            // The sums did take the cells' runoff.
            EXPECT_GT(inLoop.model->StatisticZones(SoilStat::SB2)[1].weightSum, 0.0);
        }
#ifdef _OPENMP
        omp_set_num_threads(keep);
#endif
    }
}

TEST(SoilStepGrids, CompanionsAreTheSumsAndExtremesOfTheStepsValues)
{
    // Monthly sums with minimum and maximum (write code 330) on four of the step's grids, taken in
    // one loop over the rows before the grids go to the output: after four steps of rain and dry
    // weather, each is the sum (added step by step) and the extremes of the grid's values after
    // each step, at 1 and 8 threads.
    const std::pair<int, SoilGrid> outputs[] = {{2, SoilGrid::SB2},
                                                {10, SoilGrid::GroundwaterRecharge},
                                                {15, SoilGrid::Directflow},
                                                {22, SoilGrid::Percolation}};
    constexpr int kOut = 4, kRows = SoilDomain::kRows, kCols = SoilDomain::kCols;
    SoilSection section;
    for (const auto& [index, grid] : outputs)
        section.gridCodes[index] = "330";
    for (int threads : {1, 8})
    {
        SCOPED_TRACE(std::to_string(threads) + " threads");
#ifdef _OPENMP
        const int keep = omp_get_max_threads();
        omp_set_num_threads(threads);
#endif
        SoilStepModel m(section);
        ASSERT_EQ(m.error, 0) << m.log.Console();
        double sum[kOut][kRows + 1][kCols + 1] = {}, low[kOut][kRows + 1][kCols + 1] = {},
                                            high[kOut][kRows + 1][kCols + 1] = {};
        for (int h = 0; h < 4; ++h)
        {
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c)
                    m.precipitation[r][c] = h < 2 ? 6.0 * (r + c) + 9.0 * h : 0.0;
            m.Step(h);
            for (int k = 0; k < kOut; ++k)
            {
                Grid g = m.model->GridOf(outputs[k].second).grid;
                ASSERT_NE(g, nullptr);
                for (int r = 1; r <= kRows; ++r)
                    for (int c = 1; c <= kCols; ++c)
                    {
                        const double v = g[r][c];
                        sum[k][r][c] += v;
                        low[k][r][c] = h == 0 ? v : std::min(low[k][r][c], v);
                        high[k][r][c] = h == 0 ? v : std::max(high[k][r][c], v);
                    }
            }
        }
        bool moved = false;
        for (int k = 0; k < kOut; ++k)
        {
            const GridPoolEntry& e = m.domain.Pool()[m.model->GridOf(outputs[k].second).index];
            ASSERT_NE(e.sumGrid, nullptr);
            ASSERT_NE(e.minimumGrid, nullptr);
            ASSERT_NE(e.maximumGrid, nullptr);
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c)
                {
                    EXPECT_EQ(e.sumGrid[r][c], sum[k][r][c]) << k << " " << r << "," << c;
                    EXPECT_EQ(e.minimumGrid[r][c], low[k][r][c]) << k << " " << r << "," << c;
                    EXPECT_EQ(e.maximumGrid[r][c], high[k][r][c]) << k << " " << r << "," << c;
                    moved = moved || low[k][r][c] != high[k][r][c];
                }
        }
        EXPECT_TRUE(moved);
#ifdef _OPENMP
        omp_set_num_threads(keep);
#endif
    }
}

TEST(SoilSubStepSums, RowsInStretchesGiveTheBitsOfWholeRows)
{
    // The fixture's rows of 4 cells in stretches of 1, 2 and 3 cells (of 3: stretches of 1 and 3)
    // on 1 and 8 threads: the cells' values and every sum the same to the bit as with whole rows
    // and the sums in a pass of their own. A row summed before its last stretch is done, or a
    // cell left out or computed twice at a cut, would change them.
    for (int threads : {1, 8})
        for (int cells : {1, 2, 3})
        {
            SCOPED_TRACE(std::to_string(cells) + " cells per stretch, " + std::to_string(threads) +
                         " threads");
#ifdef _OPENMP
            const int keep = omp_get_max_threads();
            omp_set_num_threads(threads);
#endif
            SoilStepModel stretches, whole;
            ASSERT_EQ(stretches.error, 0) << stretches.log.Console();
            ASSERT_EQ(whole.error, 0) << whole.log.Console();
            stretches.model->SetColumnStretchCells(cells);
            whole.model->SetColumnStretchCells(SoilDomain::kCols);
            whole.model->SetSumsInColumnLoop(false);
            for (int h = 0; h < 4; ++h)
            {
                std::vector<unsigned char> sums[2], theta[2];
                int k = 0;
                for (SoilStepModel* m : {&stretches, &whole})
                {
                    for (int r = 1; r <= SoilDomain::kRows; ++r)
                        for (int c = 1; c <= SoilDomain::kCols; ++c)
                            m->precipitation[r][c] = h < 2 ? 3.7 * (r + c * c) + 6.1 * h : 0.0;
                    const ModelDate d{0, h, 1, 6, 2001};
                    m->model->StepStart(d);
                    m->model->SubStep(d);
                    sums[k] = SubStepSumBytes(*m->model);
                    const Stack th = m->model->GridOf(SoilGrid::Theta).stack;
                    for (int r = 1; r <= SoilDomain::kRows; ++r)
                        for (int c = 1; c <= SoilDomain::kCols; ++c)
                        {
                            const auto* b = reinterpret_cast<const unsigned char*>(th[r][c]);
                            theta[k].insert(theta[k].end(), b, b + 6 * sizeof(double));
                        }
                    m->model->ComputeMaxPumping();
                    m->model->StepEnd(d);
                    ++k;
                }
                EXPECT_EQ(theta[0], theta[1]) << "step " << h;
                EXPECT_EQ(sums[0], sums[1]) << "step " << h;
            }
#ifdef _OPENMP
            omp_set_num_threads(keep);
#endif
        }
}

TEST(SoilSubStepSums, ACellAfterAnIceCellOfAnotherSoilTakesItsOwnLayers)
{
    // Rows of loam, sand all under ice, loam and sand, the sand's layers 0.3 m thick against the
    // loam's 0.2 m: a cell of the soil type of the cell before it in its stretch finds the
    // layers' thicknesses, limits and field capacities in place, but the ice cell between the
    // two loam cells lays out its sand's thicknesses. Stretches of one cell, each cell on its
    // own, give the bits of whole rows.
    const char* const blocks[] = {
        "1 loam method = MultipleHorizons; { layers = 5; thickness = 0.2; ksat = 2.89e-6; "
        "theta_sat = 0.43; theta_res = 0.078; alpha = 3.6; Par_n = 1.56; }\n",
        "2 sand method = MultipleHorizons; { layers = 5; thickness = 0.3; ksat = 8.25e-5; "
        "theta_sat = 0.41; theta_res = 0.045; alpha = 14.5; Par_n = 2.68; }\n"};
    const auto layout = [](SoilDomain& d)
    {
        Grid soil = nullptr;
        for (int e = GridPool::kFirstEntry; e <= GridPool::kLastEntry; ++e)
            if (d.Pool()[e].identifier && *d.Pool()[e].identifier == "soil_types")
                soil = d.Pool()[e].grid;
        ASSERT_NE(soil, nullptr);
        Grid share = d.Add("GlacierizedCells", 0);
        Grid old = d.Add("GlacierizedCellsOld", 0);
        d.Add("GlacierMassBalance", 0);
        for (int r = 1; r <= SoilDomain::kRows; ++r)
        {
            for (int c = 1; c <= SoilDomain::kCols; ++c)
                soil[r][c] = c % 2 == 1 ? 1 : 2;
            share[r][2] = old[r][2] = 1;
        }
    };
    SoilStepModel cells(SoilSection(), {}, layout, nullptr, blocks);
    SoilStepModel whole(SoilSection(), {}, layout, nullptr, blocks);
    ASSERT_EQ(cells.error, 0) << cells.log.Console();
    ASSERT_EQ(whole.error, 0) << whole.log.Console();
    cells.model->SetColumnStretchCells(1);
    whole.model->SetColumnStretchCells(SoilDomain::kCols);
    for (int h = 0; h < 3; ++h)
    {
        std::vector<unsigned char> bytes[2];
        int k = 0;
        for (SoilStepModel* m : {&cells, &whole})
        {
            for (int r = 1; r <= SoilDomain::kRows; ++r)
                for (int c = 1; c <= SoilDomain::kCols; ++c)
                    m->precipitation[r][c] = h < 2 ? 2.9 * (r + c) + 5.3 * h : 0.0;
            m->Step(h);
            for (SoilGrid g : {SoilGrid::Theta, SoilGrid::HydraulicHeads, SoilGrid::QDown})
            {
                const Stack s = m->model->GridOf(g).stack;
                for (int r = 1; r <= SoilDomain::kRows; ++r)
                    for (int c = 1; c <= SoilDomain::kCols; ++c)
                    {
                        const auto* b = reinterpret_cast<const unsigned char*>(s[r][c]);
                        bytes[k].insert(bytes[k].end(), b, b + 6 * sizeof(double));
                    }
            }
            ++k;
        }
        EXPECT_EQ(bytes[0], bytes[1]) << "step " << h;
    }
}

TEST(SoilStepGrids, SeveralSubStepsHoldTheWaterOfAsManyStepsOfOneSubStep)
{
    // An hour in three sub-steps against three steps of 20 minutes with one sub-step each, every
    // input a third (the rain, the potential evapotranspiration and the maximum baseflow are
    // amounts per step): the columns take the same steps, so after each hour every grid of the
    // water a sub-step moves holds what the three short steps' grids hold together. The soils
    // with a slower subsoil give interflow, the rain on the loam direct runoff; the table starts
    // 0.5 m deep, so that the columns take up water from it and give it recharge. (The fixture's
    // soils have no macropores.)
    const SoilGrid water[] = {SoilGrid::Directflow,          SoilGrid::Interflow,
                              SoilGrid::GroundwaterRecharge, SoilGrid::Percolation,
                              SoilGrid::CapillarUprise,      SoilGrid::InfiltrationExcess,
                              SoilGrid::TotalInfiltration,   SoilGrid::Baseflow};
    constexpr int kWater = sizeof water / sizeof water[0];
    constexpr int kRows = SoilDomain::kRows, kCols = SoilDomain::kCols;
    for (const char* method : {"2", "3"})
    {
        SCOPED_TRACE(std::string("method ") + method);
        SoilSection hourly, short20;
        hourly.method = short20.method = method;
        hourly.iniGwLevel = short20.iniGwLevel = "0.5";
        short20.timeStep = "20";
        short20.rows[4] = "0.66666666666666663 0.83333333333333337"; // "2 2.5" over three
        SoilStepModel sub3(hourly, {}, nullptr, nullptr, kStepSubsoilBlocks, nullptr, 3);
        SoilStepModel one(short20, {}, nullptr, nullptr, kStepSubsoilBlocks);
        ASSERT_EQ(sub3.error, 0) << sub3.log.Console();
        ASSERT_EQ(one.error, 0) << one.log.Console();
        for (const char* name :
             {"pot_transpiration0", "pot_transpiration1", "potential_evaporation"})
        {
            Grid g = one.G(name);
            ASSERT_NE(g, nullptr) << name;
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c)
                    g[r][c] = sub3.G(name)[r][c] / 3;
        }
        double reached[kWater] = {};
        for (int h = 1; h <= 6; ++h)
        {
            double shortSum[kWater][kRows + 1][kCols + 1] = {};
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c)
                {
                    sub3.precipitation[r][c] = h <= 3 ? 12.0 * r + 3.0 * c + 5.0 * h : 0.0;
                    one.precipitation[r][c] = sub3.precipitation[r][c] / 3;
                }
            sub3.Step(h);
            for (int k = 1; k <= 3; ++k)
            {
                one.Step(k == 3 ? h : h - 1, 20 * k % 60);
                for (int g = 0; g < kWater; ++g)
                    for (int r = 1; r <= kRows; ++r)
                        for (int c = 1; c <= kCols; ++c)
                            shortSum[g][r][c] += one.model->GridOf(water[g]).grid[r][c];
            }
            const Stack theta3 = sub3.model->GridOf(SoilGrid::Theta).stack;
            const Stack theta1 = one.model->GridOf(SoilGrid::Theta).stack;
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c)
                {
                    SCOPED_TRACE("hour " + std::to_string(h) + ", cell " + std::to_string(r) + "," +
                                 std::to_string(c));
                    // The same columns: the layers' water after the hour.
                    for (int l = 1; l <= 5; ++l)
                        ASSERT_NEAR(theta3[r][c][l], theta1[r][c][l], 1e-12) << "layer " << l;
                    for (int g = 0; g < kWater; ++g)
                    {
                        const double mine = sub3.model->GridOf(water[g]).grid[r][c];
                        EXPECT_NEAR(mine, shortSum[g][r][c],
                                    1e-9 * std::max(1.0, std::abs(shortSum[g][r][c])))
                            << "grid " << static_cast<int>(water[g]);
                        reached[g] += std::abs(shortSum[g][r][c]);
                    }
                }
        }
        for (int g = 0; g < kWater; ++g)
            EXPECT_GT(reached[g], 0) << "grid " << static_cast<int>(water[g])
                                     << " moved no water: the case is not reached";
    }
}
