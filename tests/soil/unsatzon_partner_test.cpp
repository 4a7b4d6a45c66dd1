// River-link cells computed in link order by the link's process: the packing of one cell, the
// exchange of partner cells there and back, the preparation of the soil model, the order in
// which the cells of a link take water from a short river, and the same results at any number
// of processes as in the run where one process holds every cell.

#include "core/errors.h"
#include "soil/unsatzon_partner.h"
#include "tests/soil/partner_fixture.h"

#include <cmath>
#include <cstring>
#include <limits>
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
    EXPECT_NE(log.Console().find("memory allocation error (3) in allocateStackElementsInRow0()"),
              std::string::npos)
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
