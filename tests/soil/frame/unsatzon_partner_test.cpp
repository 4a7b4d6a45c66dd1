// River-link cells computed in link order by the link's process: the packing of one cell, the
// exchange of partner cells there and back, the preparation of the soil model, the order in
// which the cells of a link take water from a short river, and the same results at any number
// of processes as in the run where one process holds every cell.

#include "core/errors.h"
#include "soil/frame/unsatzon_partner.h"
#include "tests/soil/frame/partner_fixture.h"
#include "tests/soil/step/substep_sums.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <omp.h>
#include <string>
#include <vector>

namespace
{
bool SameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Sum over the processes (every process gets it).
double Total(double v)
{
    transport::AllReduceSum(&v, 1);
    return v;
}

SoilSection Section(const std::string& surfaceWater)
{
    SoilSection s;
    s.surfaceWater = surfaceWater;
    s.codeLine = "1 2"; // the basin's two sub-basins
    return s;
}
} // namespace

TEST(PartnerCells, OneCellPacksAndUnpacksBitForBit)
{
    // Two grids, a soil stack (levels 0..5) and a snow stack (levels 0..3); a missing array
    // counts nothing. Values that a conversion would change: -0, a subnormal, the largest double,
    // a NaN with payload.
    memory_handling m;
    Grid a = m.matrix(1, 2, 3, 2), b = m.matrix(1, 2, 3, 2);
    Stack soil = m.AllocMatrix3D(1, 2, 0, 3, 5, 2), snow = m.AllocMatrix3D(1, 2, 0, 3, 3, 2);
    std::vector<PartnerArray> arrays = {{a, nullptr, 0},
                                        {nullptr, nullptr, 0},
                                        {nullptr, soil, 5},
                                        {b, nullptr, 0},
                                        {nullptr, snow, 3}};
    ASSERT_EQ(CellValueCount(arrays), 1 + 6 + 1 + 4);
    std::uint64_t payload = 0x7ff8000000abcdefULL;
    double nan = 0;
    std::memcpy(&nan, &payload, sizeof nan);
    a[2][3] = -0.0;
    b[2][3] = std::numeric_limits<double>::denorm_min();
    for (int l = 0; l <= 5; ++l)
        soil[2][3][l] = l == 2 ? nan : std::numeric_limits<double>::max() / (l + 1);
    for (int l = 0; l <= 3; ++l)
        snow[2][3][l] = -1.0 / 3.0 * l;
    std::vector<double> buffer(40, 7.0);
    ASSERT_EQ(PackCellValues(arrays, 2, 3, buffer.data(), 5), 5u + 12u);
    EXPECT_EQ(buffer[4], 7.0);
    EXPECT_EQ(buffer[17], 7.0);
    ASSERT_EQ(UnpackCellValues(arrays, 1, 1, buffer.data(), 5), 17u);
    EXPECT_TRUE(SameBits(a[1][1], a[2][3]));
    EXPECT_TRUE(SameBits(b[1][1], b[2][3]));
    for (int l = 0; l <= 5; ++l)
        EXPECT_TRUE(SameBits(soil[1][1][l], soil[2][3][l])) << l;
    for (int l = 0; l <= 3; ++l)
        EXPECT_TRUE(SameBits(snow[1][1][l], snow[2][3][l])) << l;
    m.FreeMatrix(a, 1, 2, 3);
    m.FreeMatrix(b, 1, 2, 3);
    m.FreeMatrix3D(soil, 1, 2);
    m.FreeMatrix3D(snow, 1, 2);
}

TEST(PartnerCells, RowZeroOfAStackThatDoesNotFitFailsWithCode1)
{
    CapturedLog log;
    memory_handling m;
    Stack s = m.AllocMatrix3D(1, 1, 0, 1, 1, 1);
    RowZeroStorage blocks;
    EXPECT_EQ(allocateStackElementsInRow0(nullptr, 4, 6, blocks, &log.Log()), 0);
    EXPECT_EQ(AllocateZeroed(nullptr, 4, blocks, &log.Log()), 0);
    EXPECT_TRUE(blocks.empty());
    int code = 0;
    try
    {
        allocateStackElementsInRow0(s, 1000, std::numeric_limits<int>::max(), blocks, &log.Log());
    }
    catch (int c)
    {
        code = c;
    }
    EXPECT_EQ(code, errc::Memory);
    EXPECT_TRUE(Logged(log, "memory allocation error (3) in allocateStackElementsInRow0()"))
        << log.Console();
    m.FreeMatrix3D(s, 1, 1);
}

TEST(PartnerCells, ExchangeCarriesOwnLinkCellsToTheLinkProcessAndBack)
{
    // The basin's link and a second one of two cells in row 6 (its own link, computed by the
    // process of row 6: wholly on that process). Every owner writes its cells; the link
    // processes see them in row 0, in link order, through the row above their band; what they
    // change there comes back to the owners, and the row above the band is restored.
    const int P = transport::Size(), self = transport::Rank();
    struct Case
    {
        const char* name;
        int linkProcess;
    } cases[] = {{"link on the last process", P - 1}, {"link on the first process", 0}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        memory_handling m;
        const int R = LinkBasin::kRows, C = LinkBasin::kCols;
        Grid g = m.matrix(1, R, C, R), regions = m.matrix(1, R, C, R), links = m.matrix(1, R, C, R),
             zone = m.matrix(1, R, C, R);
        Stack st = m.AllocMatrix3D(1, R, 0, C, 2, R);
        for (int r = 1; r <= R; ++r)
            for (int c = 1; c <= C; ++c)
            {
                regions[r][c] = LinkBasin::RowOwner(r, P);
                links[r][c] = -9999;
                zone[r][c] = 1;
                const bool own = static_cast<int>(regions[r][c]) == self;
                g[r][c] = own ? 1000 * r + c : -1;
                for (int l = 0; l <= 2; ++l)
                    st[r][c][l] = own ? r + c / 10.0 + l / 100.0 : -1;
            }
        for (const auto& [r, c] : LinkBasin::kLink)
            links[r][c] = 1;
        links[6][7] = links[6][8] = 2;
        std::vector<RiverLinkCell> cells;
        Grid elevation = m.matrix(1, R, C, R);
        for (int r = 1; r <= R; ++r)
            for (int c = 1; c <= C; ++c)
                elevation[r][c] = 600 - 10 * r - c;
        CollectLinkCells(GridGeometry{C, R, 0, 0, 1000, -9999}, zone, links, elevation, cells);
        RiverLinkVector vec;
        BuildLinks(std::move(cells), vec);
        for (auto& l : vec)
        {
            l->process = l->linkCode == 1 ? k.linkProcess : LinkBasin::RowOwner(6, P);
            for (RiverLinkCell& cell : l->GetCells())
                cell.linkProcess = l->process;
        }
        CompleteLinkCells(vec, regions);
        LinkCellLists send, receive;
        BuildPartnerCellLists(vec, self, P, send, receive);
        PartnerCellExchange ex(RiverLinkLists{&vec, &send, &receive}, self, P,
                               {{g, nullptr, 0}, {nullptr, st, 2}, {g, nullptr, 0}});
        ASSERT_EQ(ex.ValueCount(), 4); // the grid met twice travels once
        EXPECT_EQ(ex.LinkCellCount(), 12);
        ex.Allocate(nullptr);
        std::vector<std::pair<int, int>> expected;
        if (self == k.linkProcess)
            expected.assign(LinkBasin::kLink.begin(), LinkBasin::kLink.end());
        if (self == LinkBasin::RowOwner(6, P))
            for (int c : {7, 8})
                expected.emplace_back(6, c);
        ASSERT_EQ(ex.PartnerCount(), static_cast<int>(expected.size()));

        const int r = LinkBasin::Band(self, P).first - 1;
        std::vector<RowExtent> extents(R + 1, RowExtent{1, C});
        double* before = g[r];
        ex.Before(r, extents.data());
        const int n = ex.PartnerCount();
        if (n > 0)
        {
            EXPECT_EQ(extents[r].first, 1);
            EXPECT_EQ(extents[r].last, n);
        }
        for (int j = 1; j <= n; ++j)
        {
            const auto [row, col] = expected[static_cast<std::size_t>(j - 1)];
            EXPECT_EQ(ex.Cell(j).row, row);
            EXPECT_EQ(ex.Cell(j).column, col);
            EXPECT_EQ(g[r][j], 1000 * row + col) << j;
            EXPECT_EQ(st[r][j][2], row + col / 10.0 + 0.02) << j;
            g[r][j] += 0.5;
            st[r][j][1] = -j;
        }
        ex.After();
        EXPECT_EQ(g[r], before);
        EXPECT_EQ(extents[r].last, C);
        int changed = 0;
        for (int row = 1; row <= R; ++row)
            for (int c = 1; c <= C; ++c)
            {
                if (static_cast<int>(regions[row][c]) != self)
                    continue;
                const bool link = links[row][c] > 0;
                changed += link;
                EXPECT_EQ(g[row][c], 1000 * row + c + (link ? 0.5 : 0.0)) << row << "," << c;
                EXPECT_EQ(st[row][c][1] < 0, link) << row << "," << c;
                EXPECT_EQ(st[row][c][2], row + c / 10.0 + 0.02);
            }
        EXPECT_EQ(Total(changed), 12);
        for (Grid x : {g, regions, links, zone, elevation})
            m.FreeMatrix(x, 1, R, C);
        m.FreeMatrix3D(st, 1, R);
    }
}

TEST(PartnerCells, PreparationOnlyWithPartnerRows)
{
    // Surface-water interaction 0 or 1: nothing prepared. 2: every process counts the same
    // values per cell, the first process too when it holds no partner cell (the link is on the
    // last process), and a cell packs exactly that many; the exchange there and back leaves
    // every cell of the model as it was.
    struct Case
    {
        const char* swi;
        bool partners;
    } cases[] = {{"0", false}, {"1", false}, {"2", true}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(std::string("interaction ") + k.swi);
        LinkBasin b(Section(k.swi), false, -1, {}, false);
        ASSERT_EQ(b.error, 0) << b.log.Console();
        std::vector<double> state;
        const auto snapshot = [&]
        {
            std::vector<double> v;
            for (int g = 0; g < static_cast<int>(SoilGrid::Count); ++g)
            {
                const SoilGridEntry& e = b.model->GridOf(static_cast<SoilGrid>(g));
                for (int r = b.first; r <= b.last; ++r)
                    for (int c = 1; c <= LinkBasin::kCols; ++c)
                    {
                        if (e.grid && r >= e.firstRow && r <= e.lastRow)
                            v.push_back(e.grid[r][c]);
                        if (e.stack)
                            for (int l = 0; l <= b.model->Layers(); ++l)
                                v.push_back(e.stack[r][c][l]);
                    }
            }
            return v;
        };
        state = snapshot();
        b.Prepare();
        ASSERT_EQ(b.error, 0) << b.log.Console();
        if (!k.partners)
        {
            EXPECT_EQ(b.valueCount, 0);
            EXPECT_EQ(b.model->Partners(), nullptr);
            continue;
        }
        ASSERT_NE(b.model->Partners(), nullptr);
        const PartnerCellExchange& ex = *b.model->Partners();
        EXPECT_GT(b.valueCount, 20);
        EXPECT_EQ(ex.ValueCount(), b.valueCount);
        double lo = b.valueCount, hi = b.valueCount;
        transport::AllReduceMin(&lo, 1);
        transport::AllReduceMax(&hi, 1);
        EXPECT_EQ(lo, hi);
        std::vector<double> buffer(static_cast<std::size_t>(b.valueCount) + 1);
        EXPECT_EQ(PackCellValues(ex.Arrays(), b.first, 1, buffer.data(), 1),
                  static_cast<std::size_t>(b.valueCount) + 1);
        EXPECT_EQ(ex.PartnerCount(), b.self == b.processes - 1 ? 10 : 0);
        const std::vector<double> after = snapshot();
        ASSERT_EQ(after.size(), state.size());
        for (std::size_t i = 0; i < state.size(); ++i)
            ASSERT_TRUE(SameBits(after[i], state[i])) << i;
    }
}

TEST(PartnerCells, TracersWithLinkCellsEndEveryProcessWith1150)
{
    TracerEntry t;
    t.shortName = "salt";
    t.halfTime = -9999;
    t.statExt = "sta";
    t.gridExt = "asc";
    LinkBasin b(Section("2"), false, -1, {TracerEntry(), t});
    EXPECT_EQ(b.error, errc::ReinfiltrationWithTracers) << b.log.Console();
    EXPECT_TRUE(Logged(b.log, "prepareMPIReinfiltration() doesn't allow tracers yet"));
}

namespace
{
// Per cell of the link (link order), the value of grid name over all processes.
std::vector<double> AlongLink(LinkBasin& b, const std::string& name)
{
    std::vector<double> v(LinkBasin::kLink.size(), 0.0);
    Grid g = b.G(name);
    for (std::size_t k = 0; k < v.size(); ++k)
    {
        const auto [r, c] = LinkBasin::kLink[k];
        if (b.Own(r, c))
            v[k] = g[r][c];
    }
    transport::AllReduceSum(v.data(), v.size());
    return v;
}

void Rain(LinkBasin& b, int hour)
{
    for (int r = 1; r <= LinkBasin::kRows; ++r)
        for (int c = 1; c <= LinkBasin::kCols; ++c)
            b.precipitation[r][c] = (r + c + hour) % 3 == 0 ? 4.0 : 0.5;
}
} // namespace

TEST(PartnerCells, CellsOfALinkTakeAShortRiverInLinkOrder)
{
    // The river of sub-basin code 1 first carries plenty: each link cell takes its demand.
    // Then it carries the demand of the three highest cells and half that of the fourth
    // (m3/s; one sub-step per step) at the same water level (discharge / velocity / width = 0.2
    // m both times): those three take their demand, the fourth the remainder,
    // the six below it nothing, and the water taken is the discharge. The link is computed on
    // the last process, its cells lie in every band.
    std::vector<double> demand;
    {
        LinkBasin b(Section("2"), false);
        ASSERT_EQ(b.error, 0) << b.log.Console();
        b.SetDischarge(1000, 1000);
        b.SubStep(0);
        demand = AlongLink(b, "river_infiltration"); // mm per step of one hour
    }
    const auto m3s = [](double mm) { return mm * 1e6 / 1000 / 3600; };
    for (std::size_t k = 0; k < demand.size(); ++k)
        ASSERT_GT(demand[k], 0) << k;
    const double limit = m3s(demand[0]) + m3s(demand[1]) + m3s(demand[2]) + 0.5 * m3s(demand[3]);

    LinkBasin b(Section("2"), false);
    ASSERT_EQ(b.error, 0) << b.log.Console();
    b.SetDischarge(limit, limit);
    b.SubStep(0);
    const std::vector<double> taken = AlongLink(b, "river_infiltration");
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_NEAR(taken[k], demand[k], 1e-12 * demand[k]) << k;
    EXPECT_NEAR(m3s(taken[3]), 0.5 * m3s(demand[3]), 1e-12 * limit);
    for (std::size_t k = 4; k < taken.size(); ++k)
        EXPECT_EQ(taken[k], 0) << k;
    const RiverExchangeRecord& rec =
        b.model->GetRiverExchangeRecords()[b.model->SoilZoneIndex()[1]];
    EXPECT_NEAR(Total(rec.takenHere + rec.taken), limit, 1e-12 * limit);
}

TEST(PartnerCells, AnyProcessCountGivesTheResultsOfOneProcess)
{
    // The basin cut into bands at 1 to 4 processes (on all threads) against the basin held
    // whole by one process on one thread, over three sub-steps of rain with a short river:
    // every grid and stack of the soil model, the water taken from the river and the rows of
    // the control cell on a link cell are the same bit for bit, and every valid cell is
    // computed once per sub-step.
    for (const char* swi : {"1", "2", "3"})
    {
        SCOPED_TRACE(std::string("interaction ") + swi);
        SoilSection s = Section(swi);
        s.controlCell = "3 3";
        LinkBasin whole(s, true), cut(s, false);
        ASSERT_EQ(whole.error, 0) << whole.log.Console();
        ASSERT_EQ(cut.error, 0) << cut.log.Console();
        for (LinkBasin* b : {&whole, &cut})
            b->model->CountComputedCells(true);
        const int threads = omp_get_max_threads();
        const int k = cut.model->SoilZoneIndex()[1];
        for (int hour = 0; hour < 3; ++hour)
        {
            for (LinkBasin* b : {&whole, &cut})
            {
                Rain(*b, hour);
                b->SetDischarge(0.01); // a third of what the link's cells would take
                // The whole basin on one thread, the cut one on all.
                omp_set_num_threads(b == &whole ? 1 : threads);
                b->SubStep(hour);
            }
            omp_set_num_threads(threads);
            // The water taken in the step, summed over the processes (the whole basin's run
            // takes it on every process).
            const RiverExchangeRecord& rw = whole.model->GetRiverExchangeRecords()[k];
            const RiverExchangeRecord& rc = cut.model->GetRiverExchangeRecords()[k];
            // Interaction 1 lets rivers only receive groundwater; otherwise the river runs
            // short (all its discharge is taken), so the order of the cells matters.
            if (std::string(swi) == "1")
                EXPECT_EQ(rw.takenHere, 0);
            else
                EXPECT_NEAR(rw.takenHere, 0.01, 1e-15);
            EXPECT_EQ(Total(rc.takenHere), rw.takenHere) << hour;
        }
        std::vector<double> counts(cut.model->ComputedCells().begin(),
                                   cut.model->ComputedCells().end());
        transport::AllReduceSum(counts.data(), counts.size());
        for (int r = 1; r <= LinkBasin::kRows; ++r)
            for (int c = 1; c <= LinkBasin::kCols; ++c)
            {
                const std::size_t i = static_cast<std::size_t>(r * (LinkBasin::kCols + 1) + c);
                EXPECT_EQ(counts[i], 3) << r << "," << c;
                EXPECT_EQ(whole.model->ComputedCells()[i], 3) << r << "," << c;
            }
        int compared = 0;
        for (int g = 0; g < static_cast<int>(SoilGrid::Count); ++g)
        {
            const SoilGridEntry& a = whole.model->GridOf(static_cast<SoilGrid>(g));
            const SoilGridEntry& e = cut.model->GridOf(static_cast<SoilGrid>(g));
            for (int r = cut.first; r <= cut.last; ++r)
                for (int c = 1; c <= LinkBasin::kCols; ++c)
                {
                    if (e.grid && r >= e.firstRow && r <= e.lastRow)
                    {
                        ++compared;
                        EXPECT_TRUE(SameBits(e.grid[r][c], a.grid[r][c]))
                            << g << " " << r << "," << c << ": " << e.grid[r][c] << " "
                            << a.grid[r][c];
                    }
                    if (!e.stack)
                        continue;
                    for (int l = 0; l <= cut.model->Layers(); ++l)
                    {
                        EXPECT_TRUE(SameBits(e.stack[r][c][l], a.stack[r][c][l]))
                            << g << " " << r << "," << c << " level " << l;
                    }
                }
        }
        EXPECT_GT(compared, 100);
        if (cut.Own(3, 3))
        {
            const auto& pw = whole.model->PointFiles();
            const auto& pc = cut.model->PointFiles();
            ASSERT_EQ(pw.size(), pc.size());
            for (std::size_t f = 0; f < pw.size(); ++f)
            {
                ASSERT_EQ(pc[f].rowsUsed, pw[f].rowsUsed) << f;
                for (int row = 1; row <= pc[f].rowsUsed; ++row)
                {
                    const auto& vc = pc[f].rows[static_cast<std::size_t>(row)].values;
                    const auto& vw = pw[f].rows[static_cast<std::size_t>(row)].values;
                    ASSERT_EQ(vc.size(), vw.size());
                    for (std::size_t i = 0; i < vc.size(); ++i)
                        EXPECT_TRUE(SameBits(vc[i], vw[i])) << f << " row " << row << " " << i;
                }
            }
        }
    }
}

TEST(PartnerCells, SumsInTheColumnLoopGiveTheBitsOfTheirOwnPass)
{
    // With partner rows the own link cells' results come back after the cell loop: the rows
    // holding them are summed after it, the other rows in it. Against the pass of its own after
    // the loop, on the bands of every process count, at 1 and 8 threads, over three sub-steps of
    // rain with a short river (the link cells take different water than their neighbours).
    const int keep = omp_get_max_threads();
    for (const char* swi : {"1", "2"})
        for (int threads : {1, 8})
        {
            SCOPED_TRACE(std::string("interaction ") + swi + ", " + std::to_string(threads) +
                         " threads");
            LinkBasin inLoop(Section(swi), false), ownPass(Section(swi), false);
            ASSERT_EQ(inLoop.error, 0) << inLoop.log.Console();
            ASSERT_EQ(ownPass.error, 0) << ownPass.log.Console();
            ownPass.model->SetSumsInColumnLoop(false);
            omp_set_num_threads(threads);
            for (int hour = 0; hour < 3; ++hour)
            {
                std::vector<unsigned char> sums[2];
                int k = 0;
                for (LinkBasin* b : {&inLoop, &ownPass})
                {
                    Rain(*b, hour);
                    b->SetDischarge(0.01);
                    b->SubStep(hour);
                    sums[k++] = SubStepSumBytes(*b->model);
                }
                ASSERT_EQ(sums[0].size(), sums[1].size());
                EXPECT_EQ(std::memcmp(sums[0].data(), sums[1].data(), sums[0].size()), 0)
                    << "hour " << hour;
            }
            // The sums did take the cells' water: the soil water of the first sub-basin.
            const std::vector<ZoneRecord>& sb2 = inLoop.model->StatisticZones(SoilStat::SB2);
            ASSERT_GT(sb2.size(), 1u);
            EXPECT_GT(Total(sb2[1].weightSum), 0.0);
            omp_set_num_threads(keep);
        }
}

TEST(PartnerCells, RiverWaterSumsBookEverySubStep)
{
    // Two sub-steps an hour, a river that carries plenty (each link cell takes its demand in
    // both): the river water a link cell takes in a sub-step is its grid's value after that
    // sub-step (the grids start every sub-step at 0). At each step's end the grid holds what
    // the column took in both of the step's sub-steps; over three hours the sum of the
    // "river_infiltration" grid (write code 20: the sum over the year) holds per cell what the
    // column took in every sub-step, and over the link what the river gave (the records' mean
    // rate over the hour).
    SoilSection s = Section("2");
    s.gridCodes[18] = "20";
    LinkBasin b(s, false, -1, {}, true, 2);
    ASSERT_EQ(b.error, 0) << b.log.Console();
    const int entry = b.model->FindGrid("river_infiltration", false);
    ASSERT_GT(entry, 0);
    Grid taken = b.pool[entry].grid;
    Grid sum = b.pool[entry].sumGrid;
    ASSERT_TRUE(taken && sum);
    const int k = b.model->SoilZoneIndex()[1];
    std::vector<double> took(LinkBasin::kLink.size(), 0.0);
    double gave = 0;   // m3 the river gave, over every process
    double second = 0; // mm the link took in the second sub-steps
    for (int hour = 1; hour <= 3; ++hour)
    {
        const ModelDate d{0, hour, 1, 6, 2001};
        b.SetDischarge(1000, 1000);
        b.model->StepStart(d);
        std::vector<double> step(took.size(), 0.0);
        for (int sub = 1; sub <= 2; ++sub)
        {
            b.model->SubStep(d);
            const std::vector<double> now = AlongLink(b, "river_infiltration");
            for (std::size_t i = 0; i < took.size(); ++i)
            {
                took[i] += now[i];
                step[i] += now[i];
                if (sub == 2)
                    second += now[i];
            }
        }
        const RiverExchangeRecord& rec = b.model->GetRiverExchangeRecords()[k];
        gave += Total(rec.taken + rec.takenHere) * 3600;
        b.model->StepEnd(d);
        const std::vector<double> held = AlongLink(b, "river_infiltration");
        for (std::size_t i = 0; i < took.size(); ++i)
            EXPECT_NEAR(held[i], step[i], 1e-12 * step[i])
                << "hour " << hour << ", link cell " << i;
    }
    EXPECT_GT(second, 0) << "no river water in a second sub-step: the case is not reached";
    std::vector<double> summed(took.size(), 0.0);
    for (std::size_t i = 0; i < took.size(); ++i)
    {
        const auto [r, c] = LinkBasin::kLink[i];
        if (b.Own(r, c))
            summed[i] = sum[r][c];
    }
    transport::AllReduceSum(summed.data(), summed.size());
    double total = 0;
    for (std::size_t i = 0; i < took.size(); ++i)
    {
        EXPECT_NEAR(summed[i], took[i], 1e-12 * took[i]) << "link cell " << i;
        total += summed[i] * 1e6 / 1000; // mm over a cell of 1 km2, m3
    }
    EXPECT_NEAR(total, gave, 1e-9 * gave) << "the river's water against the sums";
}
