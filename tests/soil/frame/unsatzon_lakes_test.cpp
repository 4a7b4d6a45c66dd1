// Lakes as ponds on a partition of the cells as the configuration makes it: the lake cells of
// every process are acted on, stored ponds read on the first process reach the lake cells of
// the others, and the second method's lowered elevation is whole on the first process after
// its gather. Fixture of runoff_fixture.h with a real partition (one process to three).

#include "core/process/transport.h"
#include "soil/frame/unsatzon.h"
#include "tests/soil/frame/runoff_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr int kCells = SoilDomain::kRows * SoilDomain::kCols;

std::string CellGrid(const CellValues& v)
{
    std::string t =
        "ncols 4\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1000\nNODATA_value -9999\n";
    for (int r = 0; r < SoilDomain::kRows; ++r)
    {
        for (int c = 0; c < SoilDomain::kCols; ++c)
            t += std::to_string(v[static_cast<std::size_t>(r * SoilDomain::kCols + c)]) + " ";
        t += "\n";
    }
    return t;
}

// Owners of the cells at 1 to 3 processes: the highest process takes the first cells in scan
// order. The lake cells 2 (row 1, column 2) and 7 (row 2, column 3) lie on the last process and
// on process 1 where there are more than one.
const std::vector<std::string> kLayouts[] = {{"0000", "0000"}, {"1111", "1000"}, {"2222", "1110"}};

// The soil model of the fixture on the layout with ponds and lakes ("lake_codes" of the cells),
// the section's read mode and "[lake_model]" 1 and 2; files are written into m.out first.
void BuildLakeModel(RunoffModel& m, CapturedLog& log, SoilDomain& domain,
                    const std::vector<std::string>& layout, const CellValues& lakeCodes,
                    const char* readMode)
{
    for (int i = 1; i < GridPool::kFullPosition; ++i)
        if (domain.Pool()[i].identifier && *domain.Pool()[i].identifier == "zonegrid_soilmodel")
        {
            SetCells(domain.Pool()[i].grid, {1, 1, 2, 2, 1, 1, 2, 2});
            break;
        }
    SetCells(domain.Add("lake_codes", -1), lakeCodes);
    domain.Add("max_ponding_storage", 0.1);
    domain.Partition(layout);
    SoilSection section = TwoSubBasinSection();
    section.pond = "1";
    section.readMode = readMode;
    const std::string path = m.out.File("control.txt");
    WriteFile(path, SectionText(section, {}) + "[lake_model]\n1\n2\n");
    SubmodelSettings s = domain.Settings(path, m.out.Path() + "/", m.out.Path() + "/");
    s.registry = m.registry.get();
    m.model = std::make_unique<unsatzonmodellklasse>(m.error, &log.Log(), s, nullptr, nullptr, 1);
}
} // namespace

TEST(SoilLakes, OnAPartition)
{
    const int processes = transport::Size();
    if (processes > 3)
        GTEST_SKIP() << "layouts drawn for one to three processes";
    const std::vector<std::string>& layout = kLayouts[processes - 1];
    struct Case
    {
        const char* name;
        const char* readMode;
        CellValues stored; // ponding storage read with mode 2 (mm)
        bool acted2, acted7;
    };
    // Method 2 acts on stored ponds above 0.3.
    const CellValues stored = {0, 0.5, 0, 0, 0, 0, 0.2, 0};
    const Case cases[] = {{"cold start", "0", CellValues(kCells, 0), true, true},
                          {"stored ponds", "2", stored, true, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        SoilDomain domain(log.Log());
        RunoffModel m;
        WriteFile(m.out.File("grid8"), CellGrid(CellValues(kCells, -0.6)));
        WriteFile(m.out.File("grid20"), CellGrid(c.stored));
        BuildLakeModel(m, log, domain, layout, {-1, 0, -1, -1, -1, -1, 3, -1}, c.readMode);
        ASSERT_EQ(m.error, 0) << log.Console();
        const unsatzonmodellklasse& model = *m.model;
        const Stack theta = model.GridOf(SoilGrid::Theta).stack;
        const Grid distance = model.GridOf(SoilGrid::GroundwaterDistance).grid;
        for (const auto& [r, col, acted] :
             {std::tuple{1, 2, c.acted2}, std::tuple{2, 3, c.acted7}, std::tuple{1, 3, false}})
        {
            if (layout[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(col - 1)] - '0' !=
                transport::Rank())
                continue;
            SCOPED_TRACE("cell " + std::to_string(r) + " " + std::to_string(col));
            EXPECT_EQ(distance[r][col] == 0, acted);
            EXPECT_EQ(model.GridOf(SoilGrid::GroundwaterLevel).grid[r][col] == 1, acted);
            for (int k = 1; k <= 2; ++k)
                EXPECT_EQ(theta[r][col][k] == 0.43, acted) << "layer " << k;
        }
        // The first process holds the whole elevation model, every lake cell lowered by its
        // largest pond (0.1 m), whichever process owns it.
        if (transport::Rank() == 0)
        {
            const Grid elevation = domain.Elevation();
            for (int r = 1; r <= SoilDomain::kRows; ++r)
                for (int col = 1; col <= SoilDomain::kCols; ++col)
                {
                    const bool lake = (r == 1 && col == 2) || (r == 2 && col == 3);
                    EXPECT_NEAR(elevation[r][col], 500 + 10 * r + col - (lake ? 0.1 : 0), 1e-12)
                        << "cell " << r << " " << col;
                }
        }
    }
}

// The first process holds the grids the lakes gather and scatter over its band (the rows of
// their pool entries, and so of their sums) and, beyond it, the rows of lake cells alone, whose
// lake cells hold nodata at a cold start (as every cell of another process) and the file's
// values when read from a state; the other cells of those rows are never written. Here the
// first process's band is row 2 (with the halo of the ponding water, rows 1 and 2), and lake
// cell 2 (row 1, column 2) lies beyond it when it is a lake cell.
TEST(SoilLakes, TheFirstProcessHoldsItsBandAndTheLakeCells)
{
    const int processes = transport::Size();
    if (processes < 2 || processes > 3)
        GTEST_SKIP() << "layouts of two and three processes";
    const double nodata = -9999;
    const CellValues twoLakes = {nodata, 0, nodata, nodata, nodata, nodata, 3, nodata};
    const CellValues oneLake = {nodata, nodata, nodata, nodata, nodata, nodata, 3, nodata};
    struct Case
    {
        const char* name;
        const char* readMode;
        const CellValues& lakes;
        double baseflowAtLake; // of lake cell 2 on the first process; nan: row 1 not held
    };
    const double none = std::nan("");
    const Case cases[] = {{"cold start", "0", twoLakes, nodata},
                          {"whole state", "1", twoLakes, 0.25},
                          {"no lake beyond the band", "1", oneLake, none}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        SoilDomain domain(log.Log());
        RunoffModel m;
        WriteFile(m.out.File("grid4"), TextStack(0.3, 5));
        WriteFile(m.out.File("grid6"), TextStack(999, 5));
        WriteFile(m.out.File("grid5"), TextStack(510, 5));
        WriteFile(m.out.File("grid8"), AsciiGrid(-0.4));
        WriteFile(m.out.File("grid11"), AsciiGrid(3));
        WriteFile(m.out.File("grid9"), AsciiGrid(0.35));
        WriteFile(m.out.File("grid17"), AsciiGrid(0.25));
        WriteFile(m.out.File("grid20"), AsciiGrid(0.5));
        BuildLakeModel(m, log, domain, kLayouts[processes - 1], c.lakes, c.readMode);
        ASSERT_EQ(m.error, 0) << log.Console();
        if (transport::Rank() != 0)
            continue;
        const unsatzonmodellklasse& model = *m.model;
        struct Held
        {
            SoilGrid grid;
            int first, last; // the pool entry's rows
            double atLake;   // lake cell 2, beyond the rows
        };
        const double qAtLake = std::isnan(c.baseflowAtLake) ? none : nodata;
        const Held held[] = {{SoilGrid::Baseflow, 2, 2, c.baseflowAtLake},
                             {SoilGrid::QDownExt, 2, 2, qAtLake},
                             {SoilGrid::PondingStorage, 1, 2, 0}};
        for (const Held& h : held)
        {
            SCOPED_TRACE(static_cast<int>(h.grid));
            const SoilGridEntry& e = model.GridOf(h.grid);
            EXPECT_EQ(e.firstRow, h.first);
            EXPECT_EQ(e.lastRow, h.last);
            const GridPoolEntry& entry = domain.Pool()[e.index];
            EXPECT_EQ(entry.firstRow, h.first);
            EXPECT_EQ(entry.lastRow, h.last);
            if (h.first == 1)
                continue;
            if (std::isnan(h.atLake))
            {
                EXPECT_EQ(e.grid[1], nullptr);
                continue;
            }
            ASSERT_NE(e.grid[1], nullptr);
            for (int col = 1; col <= SoilDomain::kCols; ++col)
                EXPECT_EQ(e.grid[1][col], col == 2 ? h.atLake : 0.0) << "column " << col;
        }
    }
}
