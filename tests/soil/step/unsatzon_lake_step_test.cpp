// Ponding water in the soil model's time step on the fixture's 2 x 4 cells, the left half a lake
// (lake model on, method 1): per cell and step the pond changes by exactly its water input, less
// the transpiration of the land-use layers, plus what "q_downext" says the column gave it over
// the step. That is the whole water a lake books from the soil (precipitation, evaporation,
// exchange with the ground), so the lake's balance closes. At several processes the cells are
// shared out in blocks; each process checks its own.

#include "core/process/transport.h"
#include "soil/frame/unsatzon.h"
#include "tests/soil/step/step_fixture.h"

#include <cmath>
#include <string>
#include <vector>

namespace
{
// The owner of cell (r, c): the cells in scan order in blocks, the highest process first (as a
// partition of the configuration numbers them).
int CellOwner(int r, int c)
{
    const int p = transport::Size();
    const int cell = (r - 1) * SoilDomain::kCols + c - 1;
    return p - 1 - cell * p / (SoilDomain::kRows * SoilDomain::kCols);
}

bool OwnCell(int r, int c)
{
    return CellOwner(r, c) == transport::Rank();
}
} // namespace

TEST(SoilLakeStep, PondChangesByInputTranspirationAndExchange)
{
    struct Case
    {
        const char* name;
        const char* method;
        double rain;     // water input per hour, mm (0: a burst of 40 mm in hour 3, dry otherwise)
        double capacity; // "max_ponding_storage", m
        bool routed;     // the channel routing keeps the lake: no cap on its cells
        double surface;  // "SurfStorSiltingUp" on the lake's cells, mm (the surface routing's)
    };
    // Saturated lake columns on the left, unsaturated loam and sand on the right draining their
    // ponds (sand at up to 300 mm per hour: a pond of 1.9 m lasts the six hours). In the routed
    // case the ponds start at 1.9 m over a capacity of 1 m: the lake's cells keep all of it, the
    // others let the excess run off.
    // With surface water left on the lake's cells (by the surface routing) it joins their ponds,
    // and "q_downext" counts it.
    const Case cases[] = {
        {"method 2, steady rain", "2", 1.5, 2.0, false, 0},
        {"method 3, a burst", "3", 0, 2.0, false, 0},
        {"method 2, a routed lake above its cells' capacity", "2", 1.5, 1.0, true, 0},
        {"method 2, surface water on the lake", "2", 1.5, 2.0, false, 3.0}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        SoilSection section;
        section.method = k.method;
        section.pond = "1";
        // The lake section after the soil model's: lakes on (1), method 1 (no grid changes).
        if (section.method == "3")
            section.method3.back() += "\n\n[lake_model]\n1\n1";
        else
            section.stateName += "\n\n[lake_model]\n1\n1";
        SoilStepModel m(section, {},
                        [&](SoilDomain& d)
                        {
                            d.Add("max_ponding_storage", k.capacity);
                            Grid codes = d.Add("lake_codes", -9999);
                            Grid surface =
                                k.surface > 0 ? d.Add("SurfStorSiltingUp", 0.0) : nullptr;
                            for (int r = 1; r <= SoilDomain::kRows; ++r)
                                for (int c = 1; c <= 2; ++c)
                                {
                                    codes[r][c] = 1;
                                    if (surface)
                                        surface[r][c] = k.surface;
                                }
                            if (transport::Size() > 1)
                            {
                                std::vector<std::string> layout(SoilDomain::kRows);
                                for (int r = 1; r <= SoilDomain::kRows; ++r)
                                    for (int c = 1; c <= SoilDomain::kCols; ++c)
                                        layout[static_cast<std::size_t>(r - 1)] +=
                                            static_cast<char>('0' + CellOwner(r, c));
                                d.Partition(layout);
                            }
                        });
        ASSERT_EQ(m.error, 0) << m.log.Console();
        ASSERT_EQ(m.model->LakeModelActive(), 1);
        if (k.routed)
            m.model->SetRoutedLakeCodes({1});
        Grid pond = m.G("ponding_storage"), ext = m.G("q_downext");
        Grid transpiration = m.G("real_transpiration0");
        ASSERT_TRUE(pond && ext && transpiration);
        for (int r = 1; r <= SoilDomain::kRows; ++r)
            for (int c = 1; c <= SoilDomain::kCols; ++c)
                pond[r][c] = 1900;
        const double cap = k.capacity * 1000;
        double moved = 0;
        int checked = 0;
        for (int h = 0; h < 6; ++h)
        {
            double before[SoilDomain::kRows + 1][SoilDomain::kCols + 1] = {};
            for (int r = 1; r <= SoilDomain::kRows; ++r)
                for (int c = 1; c <= SoilDomain::kCols; ++c)
                {
                    before[r][c] = pond[r][c];
                    // The evapotranspiration model starts its sums of the step.
                    for (const char* name :
                         {"real_transpiration0", "real_transpiration1", "real_evaporation"})
                        m.G(name)[r][c] = 0;
                    m.precipitation[r][c] = k.rain > 0 ? k.rain : (h == 3 ? 40.0 : 0.0);
                }
            m.Step(h);
            for (int r = 1; r <= SoilDomain::kRows; ++r)
                for (int c = 1; c <= SoilDomain::kCols; ++c)
                {
                    if (!OwnCell(r, c))
                        continue;
                    SCOPED_TRACE("hour " + std::to_string(h) + " cell " + std::to_string(r) + "," +
                                 std::to_string(c));
                    const bool lake = c <= 2;
                    if (k.routed && !lake)
                    {
                        ASSERT_LE(pond[r][c], cap) << "a pond off the lake is capped";
                        continue;
                    }
                    if (k.routed)
                    {
                        ASSERT_GT(pond[r][c], cap) << "the lake keeps its water over the cap";
                    }
                    else
                    {
                        ASSERT_LT(pond[r][c], cap) << "below the capacity: nothing runs off";
                    }
                    ASSERT_GT(pond[r][c], 0.0) << "the pond serves the whole transpiration";
                    const double column = ext[r][c] * 3600 * 1000; // m/s over the hour, mm
                    const double expected =
                        before[r][c] + m.precipitation[r][c] - transpiration[r][c] + column;
                    ASSERT_NEAR(pond[r][c], expected, 1e-9 * (1 + before[r][c]));
                    moved += std::fabs(column);
                    ++checked;
                }
        }
        // The columns took water (each process over its own checked cells).
        if (checked > 0)
        {
            EXPECT_GT(moved, transport::Size() == 1 && !k.routed ? 100.0 : 0.0);
        }
    }
}
