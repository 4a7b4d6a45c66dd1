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
