// Tracers in the aquifer layers: start concentrations, decay per sub-step, still water.

#include "config/tracer.h"
#include "tests/soil/gwflow_fixture.h"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

TEST(GwflowTracers, StartValuesDecayAndStillWater)
{
    CapturedLog log;
    TempDir dir;
    GwDomain d(log, 2, 9, 2);
    d.Set("aquifer_thickness_2", 5);
    d.Set("gw_storage_coeff_2", 1e-3);
    d.Set("groundwater_distance", -1);
    GwSection s; // no conductivity: the water stands still
    int status = -1;
    auto m = MakeGwModel(d, log, s, dir, status);
    ASSERT_EQ(status, 0) << log.Console();
    std::vector<TracerEntry> table(3);
    table[1].shortName = "tri";
    table[1].radioactive = 1;
    table[1].halfTime = 1; // day: 24 sub-steps of an hour
    table[1].gwIni = 2;
    table[2].shortName = "cl_";
    table[2].evaporating = 1;
    table[2].gwIni = 3;
    for (TracerEntry& e : table)
    {
        e.path = dir.Path() + "/";
        e.statExt = "sta";
        e.gridExt = "asc";
        e.statCode = 2001;
    }
    StatisticRegistry registry = CreateStatisticRegistry();
    int error = -1;
    m->InitTracerGrids(error, 2, table.data(), registry, kStatisticRegistryCapacity);
    ASSERT_EQ(error, 0) << log.Console();
    EXPECT_TRUE(d.Pool().FindIdentifier("concstor_tracer_1_layer_2_groundwater_flow") > 0);
    EXPECT_TRUE(d.Pool().FindIdentifier("concflux_tracer_2_groundwater_flow") > 0);
    if (transport::Rank() == 0)
    {
        EXPECT_EQ(ReadFile(dir.File("trigrou2.sta")).find("YY"), 0u);
    }

    // Over one half-life the decay factors multiply to one half, 2^(-t/T).
    double product = 1;
    for (int i = 0; i < 24; ++i)
        product *= m->TracerDecayFactor(1);
    EXPECT_NEAR(product, 0.5, 1e-12);
    EXPECT_EQ(m->TracerDecayFactor(2), 1.0);

    // Not evaporating: gwini x K x S x 1000 (layer 1: the soil profile of 2 m, S 1e-4).
    const double start1[] = {0, 2 * 2 * 1e-4 * 1000, 2 * 5 * 1e-3 * 1000};
    auto own = [&](auto check)
    {
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 9; ++c)
                if (d.Own(r, c))
                    check(r, c);
    };
    for (int l = 1; l <= 2; ++l)
        own(
            [&](int r, int c)
            {
                EXPECT_DOUBLE_EQ(m->TracerConcentration(1, l)[r][c], start1[l]);
                EXPECT_DOUBLE_EQ(m->TracerConcentration(2, l)[r][c], 3);
            });
    m->StepStart(ModelDate{0, 1, 1, 6, 2000});
    for (int i = 0; i < 24; ++i)
        m->SubStep();
    m->StepEnd(ModelDate{0, 1, 2, 6, 2000});
    m->FlushOutput();
    for (int l = 1; l <= 2; ++l)
        own(
            [&](int r, int c)
            {
                EXPECT_NEAR(m->TracerConcentration(1, l)[r][c], start1[l] / 2, 1e-12 * start1[l]);
                EXPECT_NEAR(m->TracerConcentration(2, l)[r][c], 3, 1e-12);
            });
    m->ReleaseTracerGrids();
    EXPECT_EQ(d.Pool().FindIdentifier("concstor_tracer_1_layer_1_groundwater_flow"), 0);
    m->DeleteModule();
}

// The statistics of a tracer in still water: every line holds the area mean of the start
// concentrations (gwini x K x S x 1000 per cell), which vary over the grid, so a line summed over
// some processes' cells only would differ. The same file at any number of processes.
TEST(GwflowTracers, StatisticsLinesHoldTheWholeGridsMean)
{
    CapturedLog log;
    TempDir dir;
    GwDomain d(log, 2, 9, 2);
    Grid thickness = d.Get("aquifer_thickness_2");
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 9; ++c)
            thickness[r][c] = c + 10 * (r - 1); // m: row 1 holds 1..9, row 2 11..19
    d.Set("gw_storage_coeff_2", 1e-3);
    d.Set("groundwater_distance", -1);
    GwSection s;
    int status = -1;
    auto m = MakeGwModel(d, log, s, dir, status);
    ASSERT_EQ(status, 0) << log.Console();
    std::vector<TracerEntry> table(2);
    table[1].shortName = "st_";
    table[1].gwIni = 1;
    table[1].path = dir.Path() + "/";
    table[1].statExt = "sta";
    table[1].gridExt = "asc";
    table[1].statCode = 2001;
    StatisticRegistry registry = CreateStatisticRegistry();
    int error = -1;
    m->InitTracerGrids(error, 1, table.data(), registry, kStatisticRegistryCapacity);
    ASSERT_EQ(error, 0) << log.Console();
    for (int hour = 1; hour <= 3; ++hour)
    {
        m->StepStart(ModelDate{0, hour, 1, 6, 2000});
        m->SubStep();
        m->StepEnd(ModelDate{0, hour, 1, 6, 2000});
    }
    m->FlushOutput();
    m->ReleaseTracerGrids();
    m->DeleteModule();
    if (transport::Rank() != 0)
        return;
    // Layer 1: the soil profile of 2 m, S 1e-4: 0.2 everywhere. Layer 2: K x 1e-3 x 1000 = K,
    // whose mean over the 18 cells is 10.
    const double mean[] = {0, 0.2, 10};
    for (int l = 1; l <= 2; ++l)
    {
        SCOPED_TRACE("layer " + std::to_string(l));
        std::istringstream lines(ReadFile(dir.File("st_grou" + std::to_string(l) + ".sta")));
        std::string line;
        int data = 0;
        for (int n = 0; std::getline(lines, line); ++n)
        {
            if (n < 3 || line.empty())
                continue;
            std::istringstream words(line);
            std::vector<double> values;
            for (double v; words >> v;)
                values.push_back(v);
            ASSERT_GE(values.size(), 6u) << line;
            for (std::size_t k = 4; k < values.size(); ++k)
                EXPECT_NEAR(values[k], mean[l], 1e-3) << line;
            ++data;
        }
        EXPECT_EQ(data, 3);
    }
}
