#include "config/defltuzr.h"
#include "config/partition_build.h"
#include "config/riverlink.h"
#include "core/errors.h"
#include "core/model/gridpool.h"
#include "core/process/transport.h"
#include "tests/config/config_support.h"
#include "tests/config/partition_support.h"
#include "tests/support/test_support.h"
#include "tests/support/tiny_domain.h"

#include <memory>
#include <sstream>

namespace
{
std::string Text(const RiverLinkCell& c)
{
    std::ostringstream s;
    s << c.row << "," << c.column << " code " << c.linkCode << " cell " << c.cellProcess << " link "
      << c.linkProcess << " pos " << c.position << " elev " << c.elevation;
    return s.str();
}

std::vector<std::string> Texts(const std::vector<RiverLinkCell>& cells)
{
    std::vector<std::string> out;
    for (const RiverLinkCell& c : cells)
        out.push_back(Text(c));
    return out;
}

std::vector<std::vector<std::string>> Texts(const LinkCellLists& lists)
{
    std::vector<std::vector<std::string>> out;
    for (const auto& l : lists)
        out.push_back(Texts(l));
    return out;
}

// 4 rows x 5 columns, all valid. Link 3 runs down column 4 (elevations 9, 8, 8, 1: the two
// cells of elevation 8 keep their scan order), link 7 up column 2 (10, 20, 30, 40: its highest
// cell is in row 4). Both links have 4 cells, so link 3 comes first.
struct LinkBasin
{
    explicit LinkBasin(TinyObject& o) : owner(o)
    {
        const std::vector<std::string> all(4, "xxxxx");
        zone = LayoutGrid(owner, all);
        links = LayoutGrid(owner, all);
        elevation = LayoutGrid(owner, all);
        for (int r = 1; r <= 4; ++r)
            for (int c = 1; c <= 5; ++c)
            {
                links[r][c] = c == 4 ? 3.7 : c == 2 ? 7.0 : 0.0;
                elevation[r][c] = c == 4   ? std::vector<double>{9, 8, 8, 1}[r - 1]
                                  : c == 2 ? 10.0 * r
                                           : 0.0;
            }
        geometry.ncols = 5;
        geometry.nrows = 4;
        geometry.nodata = kNodata;
    }
    ~LinkBasin()
    {
        owner.FreeMatrix(zone, 1, 4, 5);
        owner.FreeMatrix(links, 1, 4, 5);
        owner.FreeMatrix(elevation, 1, 4, 5);
    }
    TinyObject& owner;
    GridGeometry geometry;
    Grid zone, links, elevation;
};
} // namespace

// Two processes, time values 3 and 1 (weights 1/4 and 3/4): process 0 takes link 3 with a budget
// of 5 - 4 = 1 cell, process 1 link 7. Link 3 crosses the band boundary: its lowest cell lies in
// process 0's cells, the others in process 1's. One process computes every link itself.
TEST(RiverLinks, LinksAndPartnerListsMatchHandWorkedListsOnEveryProcess)
{
    const int n = transport::Size();
    if (n > 2)
        GTEST_SKIP() << "fixture for one and two processes";
    CapturedLog c;
    TempDir own;
    TinyObject owner(&c.Log(), "control.txt");
    LinkBasin basin(owner);
    PartitionInput input;
    input.geometry = basin.geometry;
    if (transport::Rank() == 0)
    {
        input.zone = basin.zone;
        input.elevation = basin.elevation;
        input.riverLinks = basin.links;
    }
    input.speedFile = own.File("MpiSpeedFactor.dat");
    WriteFile(input.speedFile, transport::Rank() == 0 ? "3\n" : "1\n");
    CellPartition p(owner);
    p.Build(input, &c.Log());

    const int lp3 = 0, lp7 = n == 2 ? 1 : 0;
    const int other = n == 2 ? 1 : 0; // owner of every link cell but (4,4)
    auto cell = [](int r, int col, int code, int cp, int lp, int pos, double e)
    {
        RiverLinkCell x;
        x.row = r;
        x.column = col;
        x.linkCode = code;
        x.cellProcess = cp;
        x.linkProcess = lp;
        x.position = pos;
        x.elevation = e;
        return Text(x);
    };
    const std::vector<std::string> link3 = {
        cell(1, 4, 3, other, lp3, 0, 9), cell(2, 4, 3, other, lp3, 1, 8),
        cell(3, 4, 3, other, lp3, 2, 8), cell(4, 4, 3, 0, lp3, 3, 1)};
    const std::vector<std::string> link7 = {
        cell(4, 2, 7, other, lp7, 0, 40), cell(3, 2, 7, other, lp7, 1, 30),
        cell(2, 2, 7, other, lp7, 2, 20), cell(1, 2, 7, other, lp7, 3, 10)};
    ASSERT_EQ(p.Links().size(), 2u);
    EXPECT_EQ(p.Links()[0]->linkCode, 3);
    EXPECT_EQ(p.Links()[0]->process, lp3);
    EXPECT_EQ(p.Links()[0]->cellCount, 4);
    EXPECT_EQ(Texts(p.Links()[0]->GetCells()), link3);
    EXPECT_EQ(p.Links()[1]->linkCode, 7);
    EXPECT_EQ(p.Links()[1]->process, lp7);
    EXPECT_EQ(Texts(p.Links()[1]->GetCells()), link7);
    EXPECT_EQ(Text(p.Links()[1]->LastCell()), link7.back());

    using Lists = std::vector<std::vector<std::string>>;
    const std::vector<std::string> upper3(link3.begin(), link3.begin() + 3);
    if (n == 1)
    {
        std::vector<std::string> all = link3;
        all.insert(all.end(), link7.begin(), link7.end());
        EXPECT_EQ(Texts(p.OwnLinkCellsByLinkProcess()), Lists{all});
        EXPECT_EQ(Texts(p.LinkCellsByCellProcess()), Lists{all});
        ExpectLogged(c, "MPI num cells: 12 for instance: 0");
        ExpectLogged(c, "        total: 20 for instance 0");
    }
    else if (transport::Rank() == 0)
    {
        EXPECT_EQ(Texts(p.OwnLinkCellsByLinkProcess()), (Lists{{link3[3]}}));
        EXPECT_EQ(Texts(p.LinkCellsByCellProcess()), (Lists{{link3[3]}, upper3}));
        EXPECT_EQ(LinesWith(PlainConsole(c), {"MPI num cells", "link cells", "total:"}),
                  (std::vector<std::string>{
                      "MPI num cells: 1 for instance: 0", " + link cells: 4 for river link 3",
                      "        total: 5 for instance 0", "MPI num cells: 11 for instance: 1",
                      " + link cells: 4 for river link 7", "        total: 15 for instance 1"}));
    }
    else
    {
        EXPECT_EQ(Texts(p.OwnLinkCellsByLinkProcess()), (Lists{upper3, link7}));
        EXPECT_EQ(Texts(p.LinkCellsByCellProcess()), (Lists{{}, link7}));
    }
    if (n == 2)
    {
        // River cells do not use up a budget: process 1 takes 11 regular cells and the river
        // cells among them; the last two cells go to process 0.
        const std::vector<std::string> owners = {"11111", "11111", "11111", "11100"};
        for (int r = p.HeldFirst(); r <= p.HeldLast(); ++r)
            for (int col = 1; col <= 5; ++col)
                EXPECT_EQ(p.Regions()[r][col], OwnerOf(owners, r, col));
        EXPECT_EQ(p.CellCounts(), (std::vector<std::int64_t>{2, 18}));
    }
}

// Every process holds the first process's links, record for record, at any process count.
TEST(RiverLinks, EveryProcessHoldsTheSameLinks)
{
    CapturedLog c;
    TempDir own;
    TinyObject owner(&c.Log(), "control.txt");
    // 8 rows x 6 columns, all valid; links 1..3 of 6, 4 and 2 cells in columns 1, 3 and 6.
    const std::vector<std::string> all(8, "xxxxxx");
    Grid zone = LayoutGrid(owner, all);
    Grid links = LayoutGrid(owner, all);
    for (int r = 1; r <= 8; ++r)
        for (int col = 1; col <= 6; ++col)
            links[r][col] = (col == 1 && r <= 6)  ? 1
                            : (col == 3 && r > 4) ? 2
                            : (col == 6 && r > 6) ? 3
                                                  : 0;
    PartitionInput input;
    input.geometry.ncols = 6;
    input.geometry.nrows = 8;
    input.zone = zone;
    input.elevation = zone;
    input.riverLinks = links;
    input.speedFile = own.File("MpiSpeedFactor.dat");
    WriteFile(input.speedFile, "1\n");
    CellPartition p(owner);
    p.Build(input, &c.Log());

    std::vector<unsigned char> mine;
    for (const auto& link : p.Links())
        for (const RiverLinkCell& cell : link->GetCells())
        {
            mine.resize(mine.size() + kLinkCellRecordBytes);
            PackLinkCell(cell, mine.data() + mine.size() - kLinkCellRecordBytes);
        }
    ASSERT_EQ(mine.size(), 12 * kLinkCellRecordBytes);
    std::vector<unsigned char> first = mine;
    transport::Broadcast(first.data(), first.size(), 0);
    EXPECT_EQ(mine, first);
    ASSERT_EQ(p.Links().size(), 3u);
    EXPECT_EQ(p.Links()[0]->linkCode, 1);
    EXPECT_EQ(p.Links()[2]->linkCode, 3);
    // Every link cell appears once in the partner lists of its owner and of its link's process.
    std::int64_t owned = 0, computed = 0;
    for (const auto& l : p.OwnLinkCellsByLinkProcess())
        owned += static_cast<std::int64_t>(l.size());
    for (const auto& l : p.LinkCellsByCellProcess())
        computed += static_cast<std::int64_t>(l.size());
    double sums[2] = {static_cast<double>(owned), static_cast<double>(computed)};
    transport::AllReduceSum(sums, 2);
    EXPECT_EQ(sums[0], 12);
    EXPECT_EQ(sums[1], 12);
    owner.FreeMatrix(zone, 1, 8, 6);
    owner.FreeMatrix(links, 1, 8, 6);
}

// River cells: a value above 0 (0.5 is link 0); 0, negative and nodata values are regular cells.
TEST(RiverLinks, CollectCountsRiverAndRegularCells)
{
    CapturedLog c;
    TinyObject owner(&c.Log(), "control.txt");
    const std::vector<std::string> row = {"xxxx."};
    Grid zone = LayoutGrid(owner, row);
    Grid links = LayoutGrid(owner, row);
    const double values[] = {0.5, 0.0, -2.0, kNodata, 5.0};
    for (int col = 1; col <= 5; ++col)
        links[1][col] = values[col - 1];
    GridGeometry g;
    g.ncols = 5;
    g.nrows = 1;
    std::vector<RiverLinkCell> cells;
    const LinkCellCounts counts = CollectLinkCells(g, zone, links, zone, cells);
    EXPECT_EQ(counts.river, 1);
    EXPECT_EQ(counts.regular, 3);
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(cells[0].linkCode, 0);
    cells.clear();
    EXPECT_EQ(CollectLinkCells(g, zone, nullptr, zone, cells).regular, 4);
    EXPECT_TRUE(cells.empty());
    owner.FreeMatrix(zone, 1, 1, 5);
    owner.FreeMatrix(links, 1, 1, 5);
}

// The re-infiltration switch (fourth value of "[unsatzon_model]"): 2 and above turn the links
// on when a "river_links" grid is listed, wherever it stands in the lists: at the time of the
// partition only the zone grid, the elevation model and "river_links" hold grids, the other
// standard grids are names without a grid yet.
TEST(RiverLinks, ReinfiltrationSwitchOfTheControlFile)
{
    struct Case
    {
        std::string control;
        bool listed;
        int expected;     // entry, 0 off, or a failure code
        int position = 1; // the pool entry of "river_links"; entries before it have no grid
        bool fails = false;
    };
    const std::vector<Case> cases = {
        {"[model_time]\n0\n", true, 0},
        {"[unsatzon_model]\n1\n0\n0\n1\n", true, 0},
        {"[unsatzon_model]\n1\n0\n0\n2\n", true, 1},
        {"[unsatzon_model]\n1 comment\n0\n0\n3\n", true, 1},
        {"[unsatzon_model]\n1\n0\n0\n2\n", false, 0},
        {"[unsatzon_model]\n1\n0\n", true, errc::ControlFileEntry, 1, true},
        {"[unsatzon_model]\n1\n0\n0\n2\n", true, 6, 6},
    };
    TempDir dir;
    for (const Case& k : cases)
    {
        CapturedLog c;
        auto pool = GridPool::Create(c.Log());
        TinyObject holder(&c.Log(), "control.txt");
        Grid links = LayoutGrid(holder, {"x"});
        for (int i = 1; i < k.position; ++i)
        {
            (*pool)[i].fileName = "grid" + std::to_string(i) + ".asc";
            (*pool)[i].identifier = "grid" + std::to_string(i);
            if (i <= 2) // the zone grid and the elevation model are read
                (*pool)[i].grid = links;
        }
        if (k.listed)
        {
            (*pool)[k.position].fileName = "links.asc";
            (*pool)[k.position].identifier = "river_links";
            (*pool)[k.position].grid = links;
        }
        const std::string file = dir.File("control.txt");
        WriteFile(file, k.control);
        int error = -1;
        defaultini config(error, &c.Log(), file, nullptr, 200, 2, pool.get());
        ASSERT_EQ(error, 0);
        if (k.fails)
        {
            EXPECT_CODE(k.expected, config.ReadReinfiltrationSwitch());
            ExpectLogged(c, "looking for re-infiltration parameter in [unsatzon_model]");
        }
        else
            EXPECT_EQ(config.ReadReinfiltrationSwitch(), k.expected) << k.control;
        holder.FreeMatrix(links, 1, 1, 1);
    }
}
