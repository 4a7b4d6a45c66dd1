// Tracers in the aquifer layers: start concentrations, decay per sub-step, still water.

#include "config/tracer.h"
#include "tests/soil/gwflow_fixture.h"

#include <cmath>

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
