// Lakes as ponds on a partition of the cells as the configuration makes it: the lake cells of
// every process are acted on, stored ponds read on the first process reach the lake cells of
// the others, and the second method's lowered elevation is whole on the first process after
// its gather. Fixture of runoff_fixture.h with a real partition (one process to three).

#include "core/process/transport.h"
#include "soil/frame/unsatzon.h"
#include "tests/soil/frame/runoff_fixture.h"

#include <gtest/gtest.h>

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
        for (int i = 1; i < GridPool::kFullPosition; ++i)
            if (domain.Pool()[i].identifier && *domain.Pool()[i].identifier == "zonegrid_soilmodel")
            {
                SetCells(domain.Pool()[i].grid, {1, 1, 2, 2, 1, 1, 2, 2});
                break;
            }
        SetCells(domain.Add("lake_codes", -1), {-1, 0, -1, -1, -1, -1, 3, -1});
        domain.Add("max_ponding_storage", 0.1);
        domain.Partition(layout);
        RunoffModel m;
        SoilSection section = TwoSubBasinSection();
        section.pond = "1";
        section.readMode = c.readMode;
        WriteFile(m.out.File("grid8"), CellGrid(CellValues(kCells, -0.6)));
        WriteFile(m.out.File("grid20"), CellGrid(c.stored));
        const std::string path = m.out.File("control.txt");
        WriteFile(path, SectionText(section, {}) + "[lake_model]\n1\n2\n");
        SubmodelSettings s = domain.Settings(path, m.out.Path() + "/", m.out.Path() + "/");
        s.registry = m.registry.get();
        m.model =
            std::make_unique<unsatzonmodellklasse>(m.error, &log.Log(), s, nullptr, nullptr, 1);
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
