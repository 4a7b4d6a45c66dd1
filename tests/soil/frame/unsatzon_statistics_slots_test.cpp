// A cell's values in the soil statistics: each statistic's record of a cell's zone (one cell per
// zone in the fixture) holds, after a sub-step, the cell's glacier part g with the value 0 (the
// glacier resizing for "_immo") and its part 1 - g with the value of the statistic's grid, times
// the sub-step count for the rates summed over the sub-steps, added in this order (the thaw depth
// of the part without glacier only, with weight 1). Written out here from the grids, at 1 and 8
// threads, for glacier shares 0, between 0 and 1, and 1. A statistic that writes no file keeps
// its records empty.

#include "soil/frame/unsatzon.h"
#include "tests/soil/step/step_fixture.h"

#include <algorithm>
#include <cstring>
#include <string>

#ifdef _OPENMP
#include <omp.h>
#endif

TEST(SoilStatisticsOfACell, GlacierPartAndRestWithTheGridsValues)
{
    struct Quantity
    {
        SoilStat stat;
        SoilGrid grid;
        bool perSubStep; // a rate summed over the sub-steps
    };
    const Quantity quantities[] = {
        {SoilStat::SB1, SoilGrid::SB1, false},
        {SoilStat::SB2, SoilGrid::SB2, false},
        {SoilStat::ROOT, SoilGrid::Root, false},
        {SoilStat::INFEX, SoilGrid::InfiltrationExcess, true},
        {SoilStat::GWN, SoilGrid::GroundwaterRecharge, true},
        {SoilStat::MACRO, SoilGrid::MacroporeInfiltration, true},
        {SoilStat::SUBSTEPS, SoilGrid::NumberOfSubsteps, false},
        {SoilStat::INFILT, SoilGrid::TotalInfiltration, true},
        {SoilStat::GWSTAND, SoilGrid::GroundwaterDistance, false},
    };
    const double shares[2][4] = {{0.0, 0.25, 1.0, 0.6}, {0.0, 0.0, 0.9, 1e-3}};
    constexpr int kSubSteps = 3;
    for (int threads : {1, 8})
    {
        SCOPED_TRACE(std::to_string(threads) + " threads");
#ifdef _OPENMP
        const int keep = omp_get_max_threads();
        omp_set_num_threads(threads);
#endif
        SoilSection section;
        section.method = "3";
        Grid share = nullptr;
        SoilStepModel m(section, {},
                        [&](SoilDomain& d)
                        {
                            share = d.Add("GlacierizedCells", 0);
                            Grid old = d.Add("GlacierizedCellsOld", 0);
                            d.Add("GlacierMassBalance", 0);
                            for (int r = 1; r <= 2; ++r)
                                for (int c = 1; c <= 4; ++c)
                                    share[r][c] = old[r][c] = shares[r - 1][c - 1];
                        });
        ASSERT_EQ(m.error, 0) << m.log.Console();
        m.model->SetSubSteps(kSubSteps);
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 4; ++c)
                m.precipitation[r][c] = 4.0 * r + 3.0 * c;
        const ModelDate d{0, 1, 1, 6, 2001};
        m.model->StepStart(d);
        m.model->SubStep(d);
        for (const Quantity& q : quantities)
        {
            SCOPED_TRACE(static_cast<int>(q.stat));
            const std::vector<ZoneRecord>& zones = m.model->StatisticZones(q.stat);
            ASSERT_EQ(zones.size(), 9u);
            const Grid g = m.model->GridOf(q.grid).grid;
            ASSERT_NE(g, nullptr);
            bool someValue = false;
            for (int r = 1; r <= 2; ++r)
                for (int c = 1; c <= 4; ++c)
                {
                    SCOPED_TRACE("cell " + std::to_string(r) + "," + std::to_string(c));
                    const double glacier = shares[r - 1][c - 1];
                    const double rest = 1.0 - glacier;
                    const double v = (q.perSubStep ? kSubSteps : 1.0) * g[r][c];
                    double e[3] = {0, 0, 0};
                    if (glacier > 0)
                    {
                        e[0] += glacier;
                        e[1] += glacier * 0.0 * 1.0;
                        e[2] += glacier * 1.0;
                    }
                    if (glacier < 1)
                    {
                        e[0] += rest;
                        e[1] += rest * v * 1.0;
                        e[2] += rest * 1.0;
                        someValue = someValue || v != 0;
                    }
                    const ZoneRecord& z = zones[static_cast<std::size_t>(4 * (r - 1) + c)];
                    const double got[3] = {z.weightSum, z.valueSum, z.secondWeightSum};
                    const double want[3] = {0 + e[0], 0 + e[1], 0 + e[2]};
                    EXPECT_EQ(std::memcmp(got, want, sizeof got), 0)
                        << got[0] << " " << got[1] << " " << got[2] << " against " << want[0] << " "
                        << want[1] << " " << want[2];
                }
            // Not a statistic of zeros only (the sub-step count and the table distance at least).
            if (q.stat == SoilStat::SUBSTEPS || q.stat == SoilStat::GWSTAND ||
                q.stat == SoilStat::SB2)
            {
                EXPECT_TRUE(someValue);
            }
        }
        m.model->ComputeMaxPumping();
        m.model->StepEnd(d);
#ifdef _OPENMP
        omp_set_num_threads(keep);
#endif
    }
}

TEST(SoilStatisticsOfACell, AStatisticWithoutAFileTakesNoCells)
{
    // SB_1 and ROOT (files 4 and 6 of the section) write no file: nothing reads their records,
    // which stay empty; SB_2 beside them takes its cells.
    SoilSection section;
    section.statCodes = {{4, "0"}, {6, "0"}};
    SoilStepModel m(section);
    ASSERT_EQ(m.error, 0) << m.log.Console();
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c)
            m.precipitation[r][c] = 2.0 * r + c;
    const ModelDate d{0, 1, 1, 6, 2001};
    m.model->StepStart(d);
    m.model->SubStep(d);
    for (SoilStat s : {SoilStat::SB1, SoilStat::ROOT, SoilStat::SB2})
    {
        SCOPED_TRACE(static_cast<int>(s));
        const std::vector<ZoneRecord>& zones = m.model->StatisticZones(s);
        ASSERT_EQ(zones.size(), 9u);
        double weights = 0, values = 0;
        for (const ZoneRecord& z : zones)
        {
            weights += z.weightSum + z.secondWeightSum;
            values += z.valueSum;
        }
        if (s == SoilStat::SB2)
        {
            EXPECT_EQ(weights, 16.0); // 8 cells, two weights of 1 each
            EXPECT_GT(values, 0);
        }
        else
            EXPECT_TRUE(weights == 0 && values == 0) << weights << " " << values;
    }
    m.model->ComputeMaxPumping();
    m.model->StepEnd(d);
}
