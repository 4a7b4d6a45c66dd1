#include "config/defltuzr.h"
#include "config/partition_build.h"
#include "core/errors.h"
#include "core/model/gridpool.h"
#include "core/process/exchange.h"
#include "core/process/transport.h"
#include "tests/config/config_support.h"
#include "tests/config/partition_support.h"
#include "tests/core/page_advice.h"
#include "tests/support/test_support.h"
#include "tests/support/tiny_domain.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>

namespace
{
// A basin with ragged edges and holes: 49 valid cells in 8 rows of 10 columns.
const std::vector<std::string> kBasin = {
    "..xxxx....", //
    ".xxxxxxx..", //
    "xxx.xxxxx.", //
    "xxxxx..xxx", //
    ".xxxxxxxxx", //
    "..xxx.xxx.", //
    "...xxxxx..", //
    "....xx....",
};

GridGeometry GeometryOf(const std::vector<std::string>& layout)
{
    GridGeometry g;
    g.ncols = static_cast<int>(layout[0].size());
    g.nrows = static_cast<int>(layout.size());
    g.xllcorner = 1000;
    g.yllcorner = 2000;
    g.cellsize = 100;
    g.nodata = kNodata;
    return g;
}

class TestConfig : public defaultini
{
  public:
    using defaultini::defaultini;
    void WriteTextGrids() { writeAsciiGrids_ = true; }
};

// The configuration over a layout: zone grid (entry 1) and elevation model (entry 2) on the first
// process, the entries' file names on every process as the grid list leaves them.
struct ConfiguredBasin
{
    ConfiguredBasin(CapturedLog& c, const std::string& controlFile,
                    const std::vector<std::string>& layout)
        : pool(GridPool::Create(c.Log()))
    {
        int error = -1;
        config =
            std::make_unique<TestConfig>(error, &c.Log(), controlFile, nullptr, 200, 2, pool.get());
        EXPECT_EQ(error, 0);
        ModelDomain domain;
        static_cast<GridGeometry&>(domain) = GeometryOf(layout);
        config->SetDomain(domain);
        (*pool)[1].fileName = "zones.asc";
        (*pool)[1].identifier = "zonegrid";
        (*pool)[2].fileName = "dem.asc";
        (*pool)[2].identifier = "dem";
        if (transport::Rank() == 0)
        {
            zone = LayoutGrid(*config, layout);
            elevation = LayoutGrid(*config, layout);
            (*pool)[1].grid = zone;
            (*pool)[2].grid = elevation;
        }
    }
    ~ConfiguredBasin()
    {
        config->DeleteModule();
        config->FreeMatrix(zone, 0, 0, 0);
        config->FreeMatrix(elevation, 0, 0, 0);
    }
    std::unique_ptr<GridPool> pool;
    std::unique_ptr<TestConfig> config;
    Grid zone = nullptr;
    Grid elevation = nullptr;
};

struct SpeedCase
{
    int processes;
    std::vector<std::string> numCellLines;
    std::vector<std::string> owners;
};

// Time values 1, 2, 3, 4 for processes 0..3 (weights proportional to 1, 1/2, 1/3, 1/4).
const std::vector<SpeedCase> kSpeedCases = {
    {1,
     {"MPI num cells: 49 for instance: 0"},
     {"..0000....", ".0000000..", "000.00000.", "00000..000", ".000000000", "..000.000.",
      "...00000..", "....00...."}},
    {2,
     {"MPI num cells: 33 for instance: 0", "MPI num cells: 16 for instance: 1"},
     {"..1111....", ".1111111..", "111.11000.", "00000..000", ".000000000", "..000.000.",
      "...00000..", "....00...."}},
    {3,
     {"MPI num cells: 27 for instance: 0", "MPI num cells: 13 for instance: 1",
      "MPI num cells: 9 for instance: 2"},
     {"..2222....", ".2222211..", "111.11111.", "11100..000", ".000000000", "..000.000.",
      "...00000..", "....00...."}},
    {4,
     {"MPI num cells: 24 for instance: 0", "MPI num cells: 12 for instance: 1",
      "MPI num cells: 8 for instance: 2", "MPI num cells: 5 for instance: 3"},
     {"..3333....", ".3222222..", "221.11111.", "11111..100", ".000000000", "..000.000.",
      "...00000..", "....00...."}},
};

// A grid the configuration allocates after the partition over all 8 rows (rows of 2 MiB) gets
// the 2 MiB page advice over the process's band and the row on each side of it only: the rows
// the first process holds beyond them are only gathered or handed out. One process: all rows.
// Rows at the window's edges may be cut by the 2 MiB alignment and are not probed.
void ExpectLargePagesOverTheBand(defaultini& config, const CellPartition& p)
{
    constexpr std::int64_t kRowDoubles = std::int64_t{1} << 18;
    const int lo = std::max(p.FirstRow() - 1, 1);
    const int hi = std::min(p.LastRow() + 1, 8);
    memory_handling plain;
    Grid q = plain.matrix(1, 8, kRowDoubles - 1, 8);
    const bool kernelAdvises = AdvisedForLargePages(q[4] + kRowDoubles / 2);
    plain.FreeMatrix(q, 1, 8, kRowDoubles - 1);
    if (!kernelAdvises)
        return; // this kernel keeps no 2 MiB page advice
    Grid g = config.matrix(1, 8, kRowDoubles - 1, 8);
    for (int r = 1; r <= 8; ++r)
    {
        const bool advised = AdvisedForLargePages(g[r] + kRowDoubles / 2);
        if (r < lo || r > hi)
        {
            EXPECT_FALSE(advised) << "row " << r << " outside the band";
        }
        else if (r > lo && r < hi)
        {
            EXPECT_TRUE(advised) << "row " << r << " inside the band";
        }
    }
    config.FreeMatrix(g, 1, 8, kRowDoubles - 1);
}

const SpeedCase* CaseForThisRun()
{
    for (const SpeedCase& s : kSpeedCases)
        if (s.processes == transport::Size())
            return &s;
    return nullptr;
}
} // namespace

// Given speed files: the budgets in the log, the owners, bands and counts, and the
// "MPIRegions_0" file, against hand-worked values.
TEST(CellPartition, SpeedFilesGiveProportionalBandsAndGoldenRegionsFile)
{
    const SpeedCase* expected = CaseForThisRun();
    if (!expected)
        GTEST_SKIP() << "cases for 1 to 4 processes";
    CapturedLog c;
    TempDir shared(true);
    MeetAtEnd meet;
    TempDir own;
    const std::string control = shared.File("control.txt");
    if (transport::Rank() == 0)
        WriteFile(control, "[model_time]\n0\n");
    transport::Barrier();
    WriteFile(own.File("MpiSpeedFactor.dat"), std::to_string(transport::Rank() + 1) + "\n");
    ConfiguredBasin b(c, control, kBasin);
    b.config->WriteTextGrids();
    {
        InFolder here(own.Path());
        b.config->MakeMpiPartition();
    }
    {
        // Every process writes its own cells of the file in the one output folder.
        InFolder here(shared.Path());
        b.config->WriteRegionsFile();
    }
    const CellPartition& p = *b.config->GetCellPartition();

    // Counts and bands follow from the owner layout, on every process alike.
    std::map<int, int> counts, first, last;
    for (int r = 1; r <= 8; ++r)
        for (int c2 = 1; c2 <= 10; ++c2)
        {
            const double o = OwnerOf(expected->owners, r, c2);
            if (o < 0)
                continue;
            const int q = static_cast<int>(o);
            ++counts[q];
            if (!first.count(q))
                first[q] = r;
            last[q] = r;
        }
    const int me = transport::Rank();
    for (int q = 0; q < transport::Size(); ++q)
        EXPECT_EQ(p.CellCounts()[static_cast<std::size_t>(q)], counts[q]) << "process " << q;
    EXPECT_EQ(p.FirstRow(), transport::Size() == 1 ? 1 : first[me]);
    EXPECT_EQ(p.LastRow(), transport::Size() == 1 ? 8 : last[me]);
    EXPECT_EQ(b.config->Domain().firstRow, p.FirstRow());
    for (int r = p.HeldFirst(); r <= p.HeldLast(); ++r)
        for (int c2 = 1; c2 <= 10; ++c2)
            EXPECT_EQ(p.Regions()[r][c2], OwnerOf(expected->owners, r, c2))
                << "row " << r << " column " << c2;

    ExpectLargePagesOverTheBand(*b.config, p);

    // "MPIHalo" covers the band widened by one row on each side on every process, the first
    // one too: there the owner of every cell of another process next to a cell of this one.
    const int lower = std::max(1, p.FirstRow() - 1);
    const int upper = std::min(8, p.LastRow() + 1);
    EXPECT_EQ(p.HaloFirst(), lower);
    EXPECT_EQ(p.HaloLast(), upper);
    for (int r = lower; r <= upper; ++r)
        for (int c2 = 1; c2 <= 10; ++c2)
        {
            const double o = OwnerOf(expected->owners, r, c2);
            bool besideOwn = false;
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc)
                    besideOwn =
                        besideOwn || (r + dr >= 1 && r + dr <= 8 && c2 + dc >= 1 && c2 + dc <= 10 &&
                                      OwnerOf(expected->owners, r + dr, c2 + dc) == me);
            EXPECT_EQ(p.Halo()[r][c2], o >= 0 && o != me && besideOwn ? o : kNodata)
                << "row " << r << " column " << c2;
        }

    if (me == 0)
    {
        const GridPoolEntry& halo = (*b.config->Pool())[5];
        EXPECT_EQ(halo.firstRow, lower);
        EXPECT_EQ(halo.lastRow, upper);
        // The first free entries after the grid list (the others' look-ups stop at entries 1
        // and 2, which hold no grid there until the zone grids are scattered).
        EXPECT_EQ(b.config->FindGrid("MPIRegions", false), 3);
        EXPECT_EQ(b.config->FindGrid("MPIHelper", false), 4);
        EXPECT_EQ(b.config->FindGrid("MPIHalo", false), 5);
        EXPECT_EQ(LinesWith(PlainConsole(c), {"MPI num cells"}), expected->numCellLines);
        ExpectLogged(c, "MPI regular cells: 49\nMPI river cells: 0");
        EXPECT_EQ(ReadFile(shared.File("MPIRegions_0")),
                  ReadFile(std::string(TALVO_TEST_DATA) + "/config/data/partition/MPIRegions_np" +
                           std::to_string(transport::Size()) + ".asc"));
    }
}

// The threaded build and a distributed run on one process hold the same rows: the whole domain.
TEST(CellPartition, OneProcessHoldsAllRowsWithEmptyStripLists)
{
    if (transport::Size() != 1)
        GTEST_SKIP() << "one process";
    CapturedLog c;
    TempDir own;
    TinyObject owner(&c.Log(), "control.txt");
    const std::vector<std::string> layout = {"....", ".xx.", "xx..", "...."};
    Grid zone = LayoutGrid(owner, layout);
    PartitionInput input;
    input.geometry = GeometryOf(layout);
    input.zone = input.elevation = zone;
    input.speedFile = own.File("MpiSpeedFactor.dat");
    WriteFile(input.speedFile, "0\n"); // no measurement: time value 0 gives weight 1
    CellPartition p(owner);
    p.Build(input, &c.Log());
    EXPECT_EQ(p.FirstRow(), 1);
    EXPECT_EQ(p.LastRow(), 4);
    EXPECT_TRUE(p.SendStrips().empty());
    EXPECT_TRUE(p.ReceiveStrips().empty());
    // "MPIHelper" of the first process: leading nodata run, then (owner, length) pairs.
    const std::vector<std::vector<double>> helper = {
        {4, 0, 0, 0, 0}, {1, 0, 2, kNodata, 1}, {0, 0, 2, kNodata, 2}, {4, 0, 0, 0, 0}};
    for (int r = 1; r <= 4; ++r)
        for (int i = 0; i <= 4; ++i)
            EXPECT_EQ(p.Helper()[r][i],
                      (helper[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(i)]))
                << "row " << r << " entry " << i;
    for (int r = 1; r <= 4; ++r)
        for (int c2 = 1; c2 <= 4; ++c2)
            EXPECT_EQ(p.Halo()[r][c2], kNodata);
    owner.FreeMatrix(zone, 1, 4, 4);
}

// A random grid scattered from the first process, halo-exchanged and gathered back over the real
// partition equals the original: every process holds the original values on its cells and on
// every valid neighbour of them, and the gather restores the first process's copy.
TEST(CellPartition, ScatterExchangeGatherRestoresARandomGrid)
{
    CapturedLog c;
    TempDir own;
    TinyObject owner(&c.Log(), "control.txt");
    const GridGeometry geometry = GeometryOf(kBasin);
    Grid zone = transport::Rank() == 0 ? LayoutGrid(owner, kBasin) : nullptr;
    PartitionInput input;
    input.geometry = geometry;
    input.zone = input.elevation = zone;
    input.speedFile = own.File("MpiSpeedFactor.dat");
    WriteFile(input.speedFile, std::to_string(1.0 + 0.5 * transport::Rank()));
    CellPartition p(owner);
    p.Build(input, &c.Log());
    ModelDomain domain;
    static_cast<GridGeometry&>(domain) = geometry;
    const std::vector<RowExtent> extents =
        RowExtentsOf(kBasin, transport::Rank() == 0 ? 1 : p.FirstRow(),
                     transport::Rank() == 0 ? 8 : p.LastRow());
    const Partition view = p.View(domain, extents.data());

    std::mt19937 random(42);
    std::uniform_real_distribution<double> value(-50.0, 50.0);
    std::vector<double> original(static_cast<std::size_t>(9 * 11), kNodata);
    auto at = [&](int r, int c2) -> double&
    { return original[static_cast<std::size_t>(r * 11 + c2)]; };
    for (int r = 1; r <= 8; ++r)
        for (int c2 = 1; c2 <= 10; ++c2)
            if (kBasin[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c2 - 1)] != '.')
                at(r, c2) = value(random);

    const int held0 = p.HeldFirst(), held1 = p.HeldLast();
    Grid g = owner.matrix(held0, held1, 10, 8);
    for (int r = held0; r <= held1; ++r)
        for (int c2 = 1; c2 <= 10; ++c2)
            // Other processes start with a wrong value on every valid cell; cells outside the
            // zone grid hold the nodata value everywhere (a halo strip covers such gaps).
            g[r][c2] = transport::Rank() == 0 || at(r, c2) == kNodata ? at(r, c2) : 12345.0;
    MPIScatterGrid(view, nullptr, &c.Log(), 0, g);
    MPIExchangeGrid(view, nullptr, &c.Log(), 0, g);
    const int me = transport::Rank();
    for (int r = held0; r <= held1; ++r)
        for (int c2 = 1; c2 <= 10; ++c2)
        {
            if (p.Regions()[r][c2] != me)
                continue;
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc)
                {
                    const int rr = r + dr, cc = c2 + dc;
                    if (rr < 1 || rr > 8 || cc < 1 || cc > 10 || at(rr, cc) == kNodata)
                        continue;
                    EXPECT_EQ(g[rr][cc], at(rr, cc))
                        << "process " << me << " cell " << rr << "," << cc;
                }
        }
    // The first process forgets the others' cells; the gather brings them back.
    if (me == 0)
        for (int r = 1; r <= 8; ++r)
            for (int c2 = 1; c2 <= 10; ++c2)
                if (p.Regions()[r][c2] > 0)
                    g[r][c2] = -1.0;
    MPIGatherGrid(view, nullptr, &c.Log(), 0, g);
    if (me == 0)
    {
        for (int r = 1; r <= 8; ++r)
            for (int c2 = 1; c2 <= 10; ++c2)
                EXPECT_EQ(g[r][c2], at(r, c2)) << "cell " << r << "," << c2;
    }
    owner.FreeMatrix(g, held0, held1, 10);
    owner.FreeMatrix(zone, 1, 8, 10);
}

// Rows without cells between the cells belong to the band after them; of the rows before the
// first cells and after the last, only the one next to the cells belongs to a band, so no
// process holds the empty rows beyond. One process holds every row. (Equal weights: 24 cells in
// rows 4, 5, 8, 9 of 12.)
TEST(CellPartition, BandsHoldOneEmptyRowBeyondTheCells)
{
    const std::vector<std::string> layout = {"......", "......", "......", "xxxxxx",
                                             "xxxxxx", "......", "......", "xxxxxx",
                                             "xxxxxx", "......", "......", "......"};
    // First and last row of process 0, 1, ... at 1 to 4 processes.
    const std::map<int, std::vector<std::pair<int, int>>> bands = {
        {1, {{1, 12}}},
        {2, {{6, 10}, {3, 5}}},
        {3, {{8, 10}, {5, 8}, {3, 5}}},
        {4, {{9, 10}, {6, 8}, {5, 5}, {3, 4}}},
    };
    const auto expected = bands.find(transport::Size());
    if (expected == bands.end())
        GTEST_SKIP() << "cases for 1 to 4 processes";
    CapturedLog c;
    TempDir own;
    TinyObject owner(&c.Log(), "control.txt");
    Grid zone = transport::Rank() == 0 ? LayoutGrid(owner, layout) : nullptr;
    PartitionInput input;
    input.geometry = GeometryOf(layout);
    input.zone = input.elevation = zone;
    input.speedFile = own.File("MpiSpeedFactor.dat");
    WriteFile(input.speedFile, "1\n");
    CellPartition p(owner);
    p.Build(input, &c.Log());
    const auto band = expected->second[static_cast<std::size_t>(transport::Rank())];
    EXPECT_EQ(p.FirstRow(), band.first);
    EXPECT_EQ(p.LastRow(), band.second);
    owner.FreeMatrix(zone, 0, 0, 0);
}

// A checkerboard needs more run pairs than a row of "MPIHelper" holds: code 120 on every
// process, nothing written past the row. Too many processes for the cells: code 123 on every
// process, with the process and the cell count named.
TEST(CellPartition, RaggedMaskAndTooManyProcessesFailOnEveryProcess)
{
    CapturedLog c;
    TempDir own;
    TinyObject owner(&c.Log(), "control.txt");
    const std::vector<std::string> checkerboard = {"x.x.x.x.", ".x.x.x.x", "x.x.x.x.", ".x.x.x.x",
                                                   "x.x.x.x.", ".x.x.x.x", "x.x.x.x.", ".x.x.x.x"};
    struct Case
    {
        std::vector<std::string> layout;
        int code;
        std::string text;
    };
    std::vector<Case> cases = {
        {checkerboard, errc::StripListOverflow,
         "MPI-Regions: to much strips to be stored in a grid row in row 1"},
    };
    if (transport::Size() > 1)
        cases.push_back({{"...", ".x.", "..."},
                         errc::ProcessWithoutCells,
                         "process 0 of " + std::to_string(transport::Size()) +
                             " gets no cell of the 1 valid cells"});
    const std::string speed = own.File("MpiSpeedFactor.dat");
    WriteFile(speed, "1\n");
    for (const Case& k : cases)
    {
        Grid zone = transport::Rank() == 0 ? LayoutGrid(owner, k.layout) : nullptr;
        PartitionInput input;
        input.geometry = GeometryOf(k.layout);
        input.zone = input.elevation = zone;
        input.speedFile = speed;
        CellPartition p(owner);
        EXPECT_CODE(k.code, p.Build(input, &c.Log()));
        ExpectLogged(c, k.text);
        owner.FreeMatrix(zone, 0, 0, 0);
    }
}

// Budgets round to the nearest cell (the last process takes the rest); a time value of 0 or
// below, or a speed file without a number, counts as weight term 1.
TEST(CellPartition, BudgetsRoundToTheNearestCell)
{
    struct Case
    {
        int processes;
        std::vector<std::string> times; // speed file of process 0, 1, ...
        std::vector<std::string> layout;
        std::vector<std::int64_t> counts;
    };
    const std::vector<Case> cases = {
        {1, {"-3"}, {"xxxx", "xx.."}, {6}},
        // Weights 1/3 and 2/3: process 0 gets floor(9 / 3 + 0.4999) = 3 cells, process 1 the
        // first 6.
        {2, {"2.0", "1.0"}, {"xxx", "xxx", "xxx"}, {3, 6}},
        {2, {"0", "no number"}, {"xxxx", "xxxx"}, {4, 4}},
        // Equal weights: 10 cells give 3, 3 and 4; 11 cells 4, 4 and 3.
        {3, {"1", "0", "-2"}, {"xxxxx", "xxxxx"}, {3, 3, 4}},
        {3, {"1", "1", "1"}, {"xxxxx", "xxxxx", "x...."}, {4, 4, 3}},
    };
    CapturedLog c;
    TempDir own;
    TinyObject owner(&c.Log(), "control.txt");
    int ran = 0;
    for (const Case& k : cases)
    {
        if (k.processes != transport::Size())
            continue;
        ++ran;
        Grid zone = transport::Rank() == 0 ? LayoutGrid(owner, k.layout) : nullptr;
        PartitionInput input;
        input.geometry = GeometryOf(k.layout);
        input.zone = input.elevation = zone;
        input.speedFile = own.File("MpiSpeedFactor.dat");
        WriteFile(input.speedFile, k.times[static_cast<std::size_t>(transport::Rank())]);
        CellPartition p(owner);
        p.Build(input, &c.Log());
        EXPECT_EQ(p.CellCounts(), k.counts) << k.times[0];
        if (k.processes == 2 && k.counts[1] == 6 && transport::Rank() == 0)
        {
            for (int r = 1; r <= 3; ++r)
                for (int c2 = 1; c2 <= 3; ++c2)
                    EXPECT_EQ(p.Regions()[r][c2], r <= 2 ? 1.0 : 0.0);
        }
        owner.FreeMatrix(zone, 0, 0, 0);
    }
    if (ran == 0)
        GTEST_SKIP() << "cases for 1 to 3 processes";
}

// One timing run fills its three grids with cos, sin and arctan(sin x cos) of i + j.
TEST(CellPartition, MeasureSpeedTimesOneRun)
{
    CapturedLog c;
    TinyObject owner(&c.Log(), "control.txt");
    Grid g[3];
    for (Grid& x : g)
        x = owner.matrix(1, 1000, 1000, 1000);
    const double seconds = CellPartition::MeasureSpeed(g[0], g[1], g[2]);
    EXPECT_GT(seconds, 0.0);
    EXPECT_DOUBLE_EQ(g[0][1][2], std::cos(3.0));
    EXPECT_DOUBLE_EQ(g[1][1000][1000], std::sin(2000.0));
    EXPECT_DOUBLE_EQ(g[2][7][5], std::atan(std::sin(12.0) * std::cos(12.0)));
    for (Grid& x : g)
        owner.FreeMatrix(x, 1, 1000, 1000);
}
