// The soil model's step end: the sub-step accumulation of the statistics and the flow-travel-
// time zones, QD, QI, QBb and Qg per sub-basin and the statistics lines, against sums worked
// independently from the fixture's cells. Two sub-basins of four cells (runoff_fixture.h); at
// several processes the columns go round the processes and the lines must not change.

#include "core/errors.h"
#include "core/process/transport.h"
#include "soil/frame/unsatzon.h"
#include "tests/soil/frame/runoff_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
constexpr int kCells = SoilDomain::kRows * SoilDomain::kCols;
// Sub-basin of each cell, row 1 then row 2.
constexpr int kBasin[kCells] = {1, 1, 2, 2, 1, 1, 2, 2};

int CellIndex(int r, int c)
{
    return (r - 1) * SoilDomain::kCols + c - 1;
}

// Sets the own cells of grid to values (the others keep theirs).
void SetOwn(Grid g, const CellValues& v)
{
    for (int r = 1; r <= SoilDomain::kRows; ++r)
        for (int c = 1; c <= SoilDomain::kCols; ++c)
            if (OwnColumn(c))
                g[r][c] = v[static_cast<std::size_t>(CellIndex(r, c))];
}

CellValues Scaled(double f, const CellValues& v)
{
    CellValues s = v;
    for (double& x : s)
        x *= f;
    return s;
}
} // namespace

// Two sub-steps, "RelCellArea" 0.5 to 1.5, a half-glacierized cell in sub-basin 1 and a fully
// glacierized cell in sub-basin 2; every column of the QD, QI, QB, Qg, SB_1_, GWN and INFEX lines.
TEST(SoilStepEnd, StatisticsLinesByHand)
{
    CapturedLog log;
    SoilDomain domain(log.Log());
    TwoSubBasins(domain);
    const CellValues area = {0.5, 1.5, 1.0, 1.0, 1.0, 1.0, 0.5, 1.5};
    const CellValues glacier = {0, 0.5, 0, 0, 0, 0, 0, 1};
    SetCells(domain.Add("RelCellArea", 0), area);
    SetCells(domain.Add("ice_firn", 0), glacier);
    RunoffModel m;
    // GWN 3, SB_1_ 4, INFEX 7, QD 9, QI 10, QB 11, Qg 12.
    BuildRunoff(m, log, domain, TwoSubBasinSection(), {3, 4, 7, 9, 10, 11, 12}, 2);
    ASSERT_EQ(m.error, 0) << log.Console();
    unsatzonmodellklasse& s = *m.model;
    const CellValues qd = {1, 2, 3, 4, 5, 6, 7, 8};
    const CellValues base = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8};
    const CellValues sb1 = {0.31, 0.32, 0.33, 0.34, 0.35, 0.36, 0.37, 0.38};
    const CellValues gwn = {2, 0, 1, 3, 5, 2, 4, 6};
    s.AdvanceFlowTimeZones();
    s.ResetStepStatistics();
    for (int step = 1; step <= 2; ++step)
    {
        SetOwn(s.GridOf(SoilGrid::Directflow).grid, Scaled(step, qd));
        SetOwn(s.GridOf(SoilGrid::Interflow).grid, Scaled(0.1 * step, qd));
        SetOwn(s.GridOf(SoilGrid::Baseflow).grid, Scaled(step, base));
        SetOwn(s.GridOf(SoilGrid::SB1).grid, sb1);
        SetOwn(s.GridOf(SoilGrid::GroundwaterRecharge).grid, Scaled(step, gwn));
        SetOwn(s.GridOf(SoilGrid::InfiltrationExcess).grid, Scaled(0.5 * step, gwn));
        s.AccumulateSubStep();
    }
    // The snow model's glacier runoff of the two (glacier-marked) sub-basins.
    double** qg = s.GetQg();
    qg[0][1] = 7;
    qg[0][2] = 9;
    s.StepEnd(ModelDate{0, 12, 3, 5, 2001});
    s.FlushOutput();

    // Independent sums: F = 2, E = 1 - g, weights E a and g a per sub-step.
    const double F = 2;
    struct Sums
    {
        double weight = 0, qd = 0, qi = 0, qb = 0, sb1 = 0, gwn = 0, infex = 0;
    };
    std::array<Sums, 3> z{};
    for (int step = 1; step <= 2; ++step)
        for (int k = 0; k < kCells; ++k)
        {
            Sums& t = z[static_cast<std::size_t>(kBasin[k])];
            const double a = area[k], E = 1 - glacier[k];
            t.weight += a; // E a + g a
            t.qd += F * E * a * step * qd[k];
            t.qi += F * E * a * 0.1 * step * qd[k];
            t.qb += E * a * F * step * base[k];
            t.sb1 += E * a * sb1[k];
            t.gwn += E * a * F * step * gwn[k];
            t.infex += E * a * F * 0.5 * step * gwn[k];
        }
    const double kd[3] = {0, 120, 180}, ki[3] = {0, 60, 60};
    const double glacierRunoff[3] = {0, 7, 9};
    std::array<double, 3> QDd{}, QIi{}, QBb{}, Qg{}, share{};
    for (int i = 1; i <= 2; ++i)
    {
        const Sums& t = z[static_cast<std::size_t>(i)];
        QDd[i] = (1 - std::exp(-60 / kd[i])) * t.qd / t.weight;
        QIi[i] = (1 - std::exp(-60 / ki[i])) * t.qi / t.weight;
        QBb[i] = t.qb / t.weight;
        Qg[i] = QDd[i] + QIi[i] + QBb[i] + glacierRunoff[i];
        share[i] = s.SoilZoneRecords()[static_cast<std::size_t>(i)].areaShare;
    }
    EXPECT_DOUBLE_EQ(share[1], 0.5);
    if (!FirstProcess())
        return;
    // Each cell's shares enter the sums rounded to a multiple of 2^-30: sixteen shares per sum.
    EXPECT_NEAR(qg[0][1], Qg[1], 1e-8);
    EXPECT_NEAR(qg[0][2], Qg[2], 1e-8);
    EXPECT_NEAR(s.GetQBb()[0][2], QBb[2], 1e-8);
    const auto sheet = [&](int position)
    { return LineValues(m.out.File("stat" + std::to_string(position) + ".sta"), 4); };
    const auto areaMean = [&](const std::array<double, 3>& v)
    { return (share[1] * v[1] + share[2] * v[2]) / (share[1] + share[2]); };
    struct Case
    {
        const char* name;
        int position;
        std::array<double, 3> columns; // sub-basins 1, 2 and the basin (0 worked below)
        double tolerance;
    };
    const auto cellMean = [&](double Sums::*field)
    {
        const double v1 = z[1].*field, v2 = z[2].*field;
        return std::array<double, 3>{v1 / z[1].weight, v2 / z[2].weight,
                                     (v1 + v2) / (z[1].weight + z[2].weight)};
    };
    const Case cases[] = {
        {"QD", 9, {QDd[1], QDd[2], areaMean(QDd)}, 1e-6},
        {"QI", 10, {QIi[1], QIi[2], areaMean(QIi)}, 1e-6},
        {"QB", 11, {QBb[1], QBb[2], areaMean(QBb)}, 1e-6},
        {"Qg", 12, {Qg[1], Qg[2], areaMean(Qg)}, 1e-6},
        {"SB_1_", 4, cellMean(&Sums::sb1), 1e-5},
        {"GWN", 3, cellMean(&Sums::gwn), 1e-5},
        {"INFEX", 7, cellMean(&Sums::infex), 1e-5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<double> line = sheet(c.position);
        ASSERT_EQ(line.size(), 7u);
        EXPECT_EQ(line[0], 2001); // date of the step's end: 3 May 2001, 12:00
        EXPECT_EQ(line[1], 5);
        EXPECT_EQ(line[2], 3);
        EXPECT_EQ(line[3], 12);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(line[static_cast<std::size_t>(4 + k)],
                        c.columns[static_cast<std::size_t>(k)], c.tolerance)
                << "column " << k;
    }
}
