// The sub-step's sums (flow-travel-time zones and statistics) taken in the column loop, each row
// right after its cells, are those of the pass of their own after the loop, to the bit.

#include "soil/unsatzon.h"
#include "tests/soil/step_fixture.h"

#include <cstring>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace
{
// Every zone record of every statistic and of both runoffs' flow-travel-time zones, as bytes.
std::vector<unsigned char> Sums(unsatzonmodellklasse& m)
{
    std::vector<unsigned char> bytes;
    const auto add = [&](const void* p, std::size_t n)
    {
        const auto* b = static_cast<const unsigned char*>(p);
        bytes.insert(bytes.end(), b, b + n);
    };
    for (int s = 0; s < static_cast<int>(SoilStat::Count); ++s)
    {
        const std::vector<ZoneRecord>& z = m.StatisticZones(static_cast<SoilStat>(s));
        add(z.data(), z.size() * sizeof(ZoneRecord));
    }
    const std::size_t basins = m.StatisticZones(SoilStat::QD).size();
    for (bool interflow : {false, true})
        for (std::size_t i = 1; i < basins; ++i)
        {
            const auto& z = m.FlowTimeZones(interflow, 0, static_cast<int>(i));
            add(z.data(), z.size() * sizeof(FlowTimeZoneRecord));
        }
    return bytes;
}
} // namespace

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
                sums[k++] = Sums(*m->model);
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
