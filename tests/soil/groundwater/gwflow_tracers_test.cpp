// Tracers in the aquifer layers: start concentrations, decay per sub-step, still water.

#include "config/tracer.h"
#include "tests/soil/groundwater/gwflow_fixture.h"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// The one tracer "mix" of the strip tests, with a statistic of every zone.
std::vector<TracerEntry> MixTable(const TempDir& dir)
{
    std::vector<TracerEntry> table(2);
    table[1].shortName = "mix";
    table[1].path = dir.Path() + "/";
    table[1].statExt = "sta";
    table[1].gridExt = "asc";
    table[1].statCode = 2001;
    return table;
}

// The model of the strip tests (one sub-step a day, the heads solved to 1e-13) with the tracers
// of table set up; null when the model or its tracers fail.
std::unique_ptr<gwflowclass> StripModel(GwDomain& d, CapturedLog& log, const TempDir& dir,
                                        std::vector<TracerEntry>& table,
                                        StatisticRegistry& registry)
{
    GwSection s;
    s.timeStep = "1440";
    s.maxError = "1e-13";
    s.maxIter = "20000";
    int status = -1;
    auto m = MakeGwModel(d, log, s, dir, status);
    if (status != 0)
        return nullptr;
    int error = -1;
    m->InitTracerGrids(error, static_cast<int>(table.size()) - 1, table.data(), registry,
                       kStatisticRegistryCapacity);
    if (error != 0)
        return nullptr;
    return m;
}
} // namespace

// Cell (1, 3) is all glacier and (2, 5) half: the aquifer under the first takes no part in the
// flow, but its tracer decays as everywhere else, and the decay is booked.
TEST(GwflowTracers, StartValuesDecayAndStillWater)
{
    CapturedLog log;
    TempDir dir;
    GwDomain d(log, 2, 9, 2);
    d.Set("aquifer_thickness_2", 5);
    d.Set("gw_storage_coeff_2", 1e-3);
    d.Set("groundwater_distance", -1);
    Grid glacier = d.Add("GlacierizedCells", 0);
    glacier[1][3] = 1;
    glacier[2][5] = 0.5;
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

    // Every tracer is a concentration of the layer's water, evaporating or not: every layer
    // starts at its "gwini" whatever its thickness and storage coefficient.
    const double start1[] = {0, 2, 2};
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
    // What decayed: half of the start value 2 in each layer's water (mm).
    const auto grid = [&](const char* id) { return d.Pool()[d.Pool().FindIdentifier(id)].grid; };
    const Grid decayed = grid("tracer_decay_1_groundwater_flow");
    own(
        [&](int r, int c)
        {
            const double water = grid("gw_tracer_water_1")[r][c] + grid("gw_tracer_water_2")[r][c];
            EXPECT_GT(water, 0);
            EXPECT_NEAR(decayed[r][c], water, 1e-12 * water) << r << "," << c;
        });
    m->ReleaseTracerGrids();
    EXPECT_EQ(d.Pool().FindIdentifier("concstor_tracer_1_layer_1_groundwater_flow"), 0);
    m->DeleteModule();
}

// The statistics of a tracer in still water: every line holds the area mean of the
// concentrations, set to vary over the grid (row 1 holds 1..9, row 2 11..19), so a line summed
// over some processes' cells only would differ. The same file at any number of processes.
TEST(GwflowTracers, StatisticsLinesHoldTheWholeGridsMean)
{
    CapturedLog log;
    TempDir dir;
    GwDomain d(log, 2, 9, 2);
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
    // Layer 1 at 0.2 everywhere; layer 2 at c + 10 (r - 1), whose mean over the 18 cells is 10.
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 9; ++c)
            if (d.Own(r, c))
            {
                m->TracerConcentration(1, 1)[r][c] = 0.2;
                m->TracerConcentration(1, 2)[r][c] = c + 10 * (r - 1);
            }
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

// Upwind mixing through the whole sub-step: a strip of four cells in layer 2 (confined, 1 m
// thick, T = 1e-3 m2/s, dx = dy = 100 m) between fixed heads 10 m and 5 m, start heads 12 m, one
// sub-step of a day.
// The heads settle on the straight line, so every interface carries Q dt = T (5 m / 300 m) dy dt
// = 144 m3, against a volume V = S1 dx dy x 1 m = 1000 m3 (S1 = 0.1) in every cell: with Courant
// number k = Q dt / V = 0.144 the inner cells take c + k (c_up - c), the upstream end keeps its
// concentration, and the downstream end takes (c + k c_up) / (1 + k). Along and across the rows,
// with the flow both ways.
// Then the storage coefficient of layer 1 is set to 0.25 (the soil model sets it to the drainable
// porosity at the table at every step) and a second day runs: the water the tracer mixes in is
// what flowed in and out, so every cell still holds 1000 m3 (100 mm; the fixed-head ends keep
// theirs, the rest leaves across the boundary), the same k applies, and the tracer mass of the
// inner cells changed over the two days by what entered from the upstream end less what left
// downstream (Q dt times the upwind concentrations).
TEST(GwflowTracers, UpwindMixingAlongTheFlow)
{
    struct Case
    {
        const char* name;
        bool column;    // the strip runs down the first column of 4 x 4 cells, else along the
                        // first four cells of a row of 12 (the others outside the domain)
        bool highAtEnd; // the fixed head of 10 m at cell 4, the flow toward cell 1
    } cases[] = {{"row, eastward", false, false},
                 {"row, westward", false, true},
                 {"column, southward", true, false},
                 {"column, northward", true, true}};
    const double start[] = {0, 5, 2, 7, 1}; // cells 1..4
    const double k = 1e-3 * (5.0 / 300) * 100 * 86400 / 1000;
    for (const Case& cs : cases)
    {
        SCOPED_TRACE(cs.name);
        CapturedLog log;
        TempDir dir;
        // The cells outside the domain leave room for the run lists of a cut at every cell.
        std::vector<int> cuts;
        for (int p = 1; p < transport::Size(); ++p)
            cuts.push_back(cs.column ? 4 * p - 3 : p);
        GwDomain d(log, cs.column ? 4 : 1, cs.column ? 4 : 12, 2, 100, cuts,
                   [&](int, int c) { return cs.column ? c > 1 : c > 4; });
        auto at = [&](Grid g, int i) -> double& { return cs.column ? g[i][1] : g[1][i]; };
        auto own = [&](int i) { return cs.column ? d.Own(i, 1) : d.Own(1, i); };
        for (int i = 1; i <= 4; ++i)
            at(d.Elevation(), i) = 20;
        d.Soil().TotalThickness = 18; // layer 2 from 2 m down to 1 m
        d.Set("groundwater_distance", -8);
        d.Set("gw_k_x_2", 1e-3);
        d.Set("gw_k_y_2", 1e-3);
        d.Set("gw_storage_coeff_1", 0.1);
        d.Set("gw_storage_coeff_2", 1e-12); // the heads reach the steady line
        at(d.Get("gw_boundary_fix_h_2"), 1) = cs.highAtEnd ? 5 : 10;
        at(d.Get("gw_boundary_fix_h_2"), 4) = cs.highAtEnd ? 10 : 5;
        std::vector<TracerEntry> table = MixTable(dir);
        StatisticRegistry registry = CreateStatisticRegistry();
        auto m = StripModel(d, log, dir, table, registry);
        ASSERT_TRUE(m) << log.Console();
        // Cell i counted from the upstream end.
        auto cell = [&](int i) { return cs.highAtEnd ? 5 - i : i; };
        for (int i = 1; i <= 4; ++i)
            if (own(cell(i)))
                at(m->TracerConcentration(1, 2), cell(i)) = start[i];
        const auto day = [&](const double* c, double* next)
        {
            next[1] = c[1];
            next[2] = c[2] + k * (c[1] - c[2]);
            next[3] = c[3] + k * (c[2] - c[3]);
            next[4] = (c[4] + k * c[3]) / (1 + k);
        };
        double expected[3][5] = {{0, start[1], start[2], start[3], start[4]}};
        for (int n = 1; n <= 2; ++n)
        {
            SCOPED_TRACE("day " + std::to_string(n));
            if (n == 2)
                for (int i = 1; i <= 4; ++i)
                    at(d.Get("gw_storage_coeff_1"), cell(i)) = 0.25;
            m->StepStart(ModelDate{0, 12, n, 6, 2000});
            m->SubStep();
            day(expected[n - 1], expected[n]);
            for (int i = 1; i <= 4; ++i)
            {
                if (own(cell(i)))
                {
                    EXPECT_NEAR(at(m->TracerConcentration(1, 2), cell(i)), expected[n][i], 1e-9)
                        << "cell " << i << " from upstream";
                    EXPECT_NEAR(at(m->TracerWater(2), cell(i)), 100, 1e-7) << "cell " << i;
                }
            }
        }
        // Mass of the inner cells (m3 x concentration): the change over the two days against
        // the upwind fluxes at both ends, k V = Q dt = 144 m3 a day.
        double before = 0, after = 0;
        for (int i = 2; i <= 3; ++i)
        {
            before += 1000 * expected[0][i];
            after += 1000 * expected[2][i];
        }
        const double q = k * 1000;
        const double fluxes =
            q * (expected[0][1] - expected[0][3]) + q * (expected[1][1] - expected[1][3]);
        EXPECT_NEAR(after - before, fluxes, 1e-9 * before);
        // The fixed-head ends book what crossed the boundary (mm x concentration, Q dt = 100 k
        // mm a day): the upstream end took Q dt c1 a day, the downstream end gave Q dt times its
        // new concentration. With them the whole strip's tracer closes.
        const double qmm = 100 * k;
        const double across[5] = {0, -qmm * 2 * start[1], 0, 0,
                                  qmm * (expected[1][4] + expected[2][4])};
        double held = 0, crossed = 0;
        for (int i = 1; i <= 4; ++i)
        {
            held += 100 * (expected[2][i] - expected[0][i]);
            if (!own(cell(i)))
                continue;
            const double b = at(m->TracerBoundary(1, 2), cell(i));
            EXPECT_NEAR(b, across[i], 1e-9 * qmm * 7) << "cell " << i << " from upstream";
            crossed += b;
        }
        if (transport::Size() == 1)
        {
            EXPECT_NEAR(held + crossed, 0, 1e-9 * 100 * 7);
        }
        m->ReleaseTracerGrids();
        m->DeleteModule();
    }
}

// A cell whose tracked water is smaller than what flows out of it in a sub-step: the strip of
// UpwindMixingAlongTheFlow (eastward, Q dt = 144 m3 a day through every interface), with cell 2
// holding 50 m3 instead of 1000 m3. Its outflow carries the 50 m3 x c2 its water held, not
// 144 m3 x c2: cell 3 takes (856 x 7 + 50 x 2) / 1000, and the strip's tracer changes only by
// what crossed the fixed heads.
TEST(GwflowTracers, DrainedCellHandsOnOnlyWhatItsWaterHeld)
{
    CapturedLog log;
    TempDir dir;
    std::vector<int> cuts;
    for (int p = 1; p < transport::Size(); ++p)
        cuts.push_back(p);
    GwDomain d(log, 1, 12, 2, 100, cuts, [&](int, int c) { return c > 4; });
    for (int c = 1; c <= 4; ++c)
        d.Elevation()[1][c] = 20;
    d.Soil().TotalThickness = 18;
    d.Set("groundwater_distance", -8);
    d.Set("gw_k_x_2", 1e-3);
    d.Set("gw_k_y_2", 1e-3);
    d.Set("gw_storage_coeff_1", 0.1);
    d.Set("gw_storage_coeff_2", 1e-12);
    d.Get("gw_boundary_fix_h_2")[1][1] = 10;
    d.Get("gw_boundary_fix_h_2")[1][4] = 5;
    std::vector<TracerEntry> table = MixTable(dir);
    StatisticRegistry registry = CreateStatisticRegistry();
    auto m = StripModel(d, log, dir, table, registry);
    ASSERT_TRUE(m) << log.Console();
    const double start[] = {0, 5, 2, 7, 1};
    const double water[] = {0, 100, 5, 100, 100}; // mm over 100 m x 100 m
    double before = 0;
    for (int i = 1; i <= 4; ++i)
    {
        if (d.Own(1, i))
        {
            m->TracerConcentration(1, 2)[1][i] = start[i];
            m->TracerWater(2)[1][i] = water[i];
        }
        before += start[i] * water[i];
    }
    m->StepStart(ModelDate{0, 12, 1, 6, 2000});
    m->SubStep();
    const double q = 1e-3 * (5.0 / 300) * 100 * 86400; // m3 a day through each interface
    ASSERT_NEAR(q, 144, 1e-9);
    // Cell 2 kept nothing of its own water and holds its inflow from cell 1.
    const double expected[] = {0, 5, 5, (856 * 7 + 50 * 2) / 1000.0, (1000 * 1 + 144 * 7) / 1144.0};
    double after = 0, crossed = 0;
    for (int i = 1; i <= 4; ++i)
    {
        if (!d.Own(1, i))
            continue;
        EXPECT_NEAR(m->TracerConcentration(1, 2)[1][i], expected[i], 1e-9) << "cell " << i;
        after += m->TracerConcentration(1, 2)[1][i] * m->TracerWater(2)[1][i];
        crossed += m->TracerBoundary(1, 2)[1][i];
    }
    if (transport::Size() == 1)
    {
        EXPECT_NEAR(m->TracerWater(2)[1][2], 14.4, 1e-7);
        EXPECT_NEAR(after + crossed, before, 1e-9 * before);
    }
    m->ReleaseTracerGrids();
    m->DeleteModule();
}
