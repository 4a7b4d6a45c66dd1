// Interception: set-up (section, names, inputs, grid stack, refusals), the bucket rules, the
// step over one and three layers hand-checked over three steps, glacier shares, tracers, the
// water kept per cell over a month of hourly steps and thread-count independence.

#include "config/tracer.h"
#include "core/errors.h"
#include "surface/interception/interzep.h"
#include "surface/interception/interzep_physics.h"
#include "tables/landuse.h"
#include "tables/multilayer.h"
#include "tests/support/control_file.h"
#include "tests/surface/surface_fixture.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace
{
struct Section
{
    int step = 60;
    int method = 1;
    int readMode = 0;
    double maxWater = 0.5;
    std::string tf = "tf.asc";
    double minLai = 1, minZ0 = 0.5, laiScaling = 1;
    int statisticCode = 0; // of the three statistics
    int writeCode = 0;     // of the three grids
};

std::string WriteControl(const TempDir& dir, const Section& s)
{
    ControlFileBuilder b;
    b.Section("[interception_model]")
        .Line("1   flow control")
        .Line(std::to_string(s.step) + "   time step")
        .Line(std::to_string(s.method) + "   method")
        .Line(s.tf)
        .Line(std::to_string(s.writeCode))
        .Line("tf.stat " + std::to_string(s.statisticCode))
        .Line("ei.asc")
        .Line(std::to_string(s.writeCode))
        .Line("ei.stat " + std::to_string(s.statisticCode))
        .Line("is.asc")
        .Line(std::to_string(s.writeCode))
        .Line("is.stat " + std::to_string(s.statisticCode))
        .Line(std::to_string(s.maxWater) + "   max water layer")
        .Line(std::to_string(s.readMode) + "   read mode");
    if (s.method > 20)
    {
        for (const char* n :
             {"sct", "scrh", "scrad", "scw", "scl", "sca", "scalb", "scsub", "scsolid", "scliq"})
            b.Line(std::string(n) + ".asc").Line("0").Line(std::string(n) + ".stat 0");
        b.Line(std::to_string(s.minLai))
            .Line(std::to_string(s.minZ0))
            .Line(std::to_string(s.laiScaling));
    }
    if (s.method > 30)
        for (const char* n : {"ceb", "cebt", "cebto", "cebd"})
            b.Line(std::string(n) + ".asc").Line("0").Line(std::string(n) + ".stat 0");
    return b.WriteTo(dir.File("control.txt"));
}

// A domain of rows x cols cells with n land-use layers: land use 1 (no "IntercepCap"), LAI 2,
// cover 0.8, roughness 1 m; potential grids 0, precipitation 0; the canopy inputs.
struct Fixture
{
    CapturedLog captured;
    TempDir dir;
    int layers;
    SurfaceDomain domain;
    std::vector<LanduseEntry> landuseTable;
    std::vector<MultilayerLanduseEntry> multilayer;

    explicit Fixture(int n = 1, int rows = 1, int cols = 1)
        : layers(n), domain(captured.Log(), rows, cols)
    {
        domain.Add("p", "precipitation", 0);
        for (int l = 1; l <= n; ++l)
        {
            const std::string s = std::to_string(l);
            domain.Add("lu" + s, "landuse" + s, 1);
            domain.Add("lai" + s, "leaf_area_index" + s, 2);
            domain.Add("vcf" + s, "vegetation_coverage_degree" + s, 0.8);
            domain.Add("z0" + s, "RoughnessLength" + s, 1);
            domain.Add("rsc" + s, "SurfaceCanopyResistance" + s, 50);
            domain.Add("rsi" + s, "SurfaceIntercepResistance" + s, 50);
        }
        for (int l = 0; l <= n; ++l)
        {
            const std::string s = std::to_string(l);
            domain.Add("pt" + s, "pot_transpiration" + s, 0);
            domain.Add("pi" + s, "potential_InterceptionEvap" + s, 0);
            domain.Add("rt" + s, "real_transpiration" + s, 0);
        }
        for (const char* id : {"temperature", "AspectCorrectedGlobalRadiation", "wind_speed",
                               "air_humidity", "cloudiness"})
            domain.Add(id, id, 0);
        ReadLanduse();
        if (n > 1)
        {
            multilayer.resize(2);
            multilayer[0].Code = 1;
            multilayer[1].LayerCount = n;
        }
    }
    // Positions 1 (no capacity: LAI x maxWaterLayer), 2 (0.5 mm per LAI), 3 (capacity 0).
    void ReadLanduse()
    {
        std::string text = "3\n";
        const char* caps[] = {"", "IntercepCap = 0.5; ", "IntercepCap = 0; "};
        for (int i = 0; i < 3; ++i)
            text += std::to_string(10 + i) + " lu" + std::to_string(i) +
                    " method = VariableDayCount {\n    RootDist = 1; TReduWet = 0.95; "
                    "HReduDry = 3.45; " +
                    caps[i] + "\n" + kLanduseSeasons;
        landuseTable = ReadLanduseText(captured, dir, text);
    }
    // outputDirectory: where the statistics files go (with s.statisticCode).
    std::unique_ptr<interzeptionsmodellklasse> Make(const Section& s,
                                                    const std::string& outputDirectory = "")
    {
        SubmodelSettings st =
            domain.Settings("interception_model", WriteControl(dir, s), outputDirectory);
        st.landuseTable = landuseTable.data();
        st.multilayerTable = multilayer.empty() ? nullptr : multilayer.data();
        return std::make_unique<interzeptionsmodellklasse>(&captured.Log(), st);
    }
    Grid Get(const std::string& id) { return domain.Grid_(id); }
    double& At(const std::string& id, int c = 1) { return Get(id)[1][c]; }
};

ModelDate Hour(int h)
{
    return ModelDate{0, h % 24, 1 + h / 24, 1, 2001};
}

TEST(Interception, SetUpRefusals)
{
    struct Case
    {
        int method, step, code;
        const char* text;
        int statisticCode = 0, writeCode = 0;
    };
    const Case cases[] = {
        {3, 60, errc::InterceptionMethod,
         "method 3 is not supported in interception model (use one of 1, 2, 11, 12, 21, 22, 31, "
         "32)"},
        // Outside the range of the methods: the table's message, the method's code.
        {0, 60, errc::InterceptionMethod,
         ", line 4, [interception_model]: method = 0 is outside its range [1, 32]"},
        {10, 60, errc::InterceptionMethod, "method 10 is not supported"},
        {33, 60, errc::InterceptionMethod,
         ", line 4, [interception_model]: method = 33 is outside its range [1, 32]"},
        // The codes of the grids and statistics in their ranges (the first of the three).
        {1, 60, errc::ParameterRange,
         ", line 7, [interception_model]: statistic code = 7001 is outside its range [0, 6999]",
         7001},
        {1, 60, errc::ParameterRange,
         ", line 6, [interception_model]: write code = -1 is outside its range [0, 9999]", 0, -1},
        {21, 2880, errc::InterceptionMethod, "needs a time step of at most 1440 minutes, not 2880"},
        {31, 60, errc::InterceptionSnowGrids,
         "Albedo not available in advanced snow interception model with canopy energy "
         "balance (should be available when an extended snow model is used)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.method);
        Fixture f;
        Section s;
        s.method = c.method;
        s.step = c.step;
        s.statisticCode = c.statisticCode;
        s.writeCode = c.writeCode;
        EXPECT_CODE(c.code, f.Make(s));
        EXPECT_TRUE(Logged(f.captured, c.text)) << f.captured.Console();
    }
}

TEST(Interception, SetUpNamesInputsAndStack)
{
    {
        SCOPED_TRACE("layer names");
        for (const auto& [name, layered] :
             {std::pair<std::string, std::string>{"tf.asc", "tf_Layer_1.asc"},
              {"out.d/tf", "out.d/tf_Layer_1"}})
        {
            Fixture f;
            Section s;
            s.tf = name;
            auto m = f.Make(s);
            EXPECT_EQ(m->LayerCount(), 1);
            EXPECT_EQ(m->OutputName(0, 1), layered);
            EXPECT_EQ(m->StatisticName(1, 1), "ei_Layer_1.stat");
            EXPECT_GT(f.domain.Pool().Find("throughfall0", false), 0);
            EXPECT_GT(f.domain.Pool().Find("interception_storage1", false), 0);
            EXPECT_EQ(f.domain.Pool().Find("throughfall2", false), 0);
            m->DeleteModule();
        }
    }
    {
        SCOPED_TRACE("water input");
        for (int method : {1, 11})
        {
            Fixture f;
            f.domain.Add("so", "snowcover_outflow", 2);
            Section s;
            s.method = method;
            auto m = f.Make(s);
            f.At("precipitation") = 1;
            f.At("vegetation_coverage_degree1") = 0;
            m->RunStep(Hour(1));
            EXPECT_EQ(f.At("throughfall0"), method == 1 ? 2.0 : 1.0);
            m->DeleteModule();
        }
    }
    {
        SCOPED_TRACE("grid stack depth");
        for (const auto& [step, depth] : {std::pair{60, 24}, {1440, 1}, {45, 32}})
        {
            Fixture f;
            Section s;
            s.method = 21;
            s.step = step;
            auto m = f.Make(s);
            EXPECT_EQ(m->Stack()->Depth(), depth);
            m->DeleteModule();
        }
        GridStack stack(2, 1, 1, 1, 1);
        for (double v : {1.0, 2.0, 6.0})
        {
            Grid g = stack.NewGrid();
            g[1][1] = v;
            stack.Push(g);
        }
        EXPECT_EQ(stack.Count(), 2);
        EXPECT_EQ(stack.CellMean(1, 1), 4.0); // the oldest (1) was freed
    }
    {
        SCOPED_TRACE("read mode 0 starts");
        Fixture f(1, 1, 2);
        f.domain.SetOutside(1, 2);
        Section s;
        s.method = 22;
        auto m = f.Make(s);
        EXPECT_EQ(f.At("interception_storage0"), 0.0);
        EXPECT_EQ(f.At("interception_storage1"), 0.0);
        EXPECT_EQ(f.At("Snow_canopy_albedo"), 0.2);
        EXPECT_EQ(f.At("Snow_canopy_load"), 0.0);
        EXPECT_EQ(f.At("Snow_canopy_albedo", 2), -9999.0);
        m->DeleteModule();
    }
}

TEST(Interception, BucketRules)
{
    struct Case
    {
        const char* name;
        double S, w, vcf, C, P, I;
        bool familyB;
        double T, E, Sout, Pout;
    };
    const Case cases[] = {
        {"vcf 0: all throughfall, storage evaporates", 0.5, 2, 0, 1, 0.2, 0, false, 2, 0.2, 0.3, 0},
        {"vcf 1 and a full bucket: all input passes", 1, 2, 1, 1, 0, 0, false, 2, 0, 1, 0},
        {"storage equal to the demand", 0, 0.5, 1, 1, 0.5, 0, false, 0, 0.5, 0, 0},
        {"family A without demand keeps the water", 0.2, 0.5, 1, 1, 0, 0.3, false, 0, 0, 0.7, 0},
        {"family B: I above P, P never negative", 0, 0.5, 1, 1, 0.1, 0.3, true, 0, 0.3, 0.2, 0},
        {"family B: S below I", 0, 0.2, 1, 1, 0.1, 0.3, true, 0, 0.2, 0, 0},
        {"capacity 0 spills everything caught", 0, 1, 0.8, 0, 1, 1, false, 1, 0, 0, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        double S = c.S, P = c.P, lowered = -1;
        const double T = icp::FillBucket(S, c.w, c.vcf, c.C);
        const double E = icp::EvaporateBucket(S, P, c.I, c.familyB, lowered);
        EXPECT_NEAR(T, c.T, 1e-12);
        EXPECT_NEAR(E, c.E, 1e-12);
        EXPECT_NEAR(S, c.Sout, 1e-12);
        EXPECT_NEAR(P, c.Pout, 1e-12);
        EXPECT_NEAR(c.P - P, lowered, 1e-12);
        EXPECT_NEAR(c.S + c.w, T + E + S, 1e-12);
    }
    EXPECT_EQ(icp::Capacity(2, -1, 0.3), 0.6);
    EXPECT_EQ(icp::Capacity(2, 0, 0.3), 0.0);
    EXPECT_EQ(icp::Capacity(2, 0.5, 0.3), 1.0);
}

// Three steps (fill, spill, drain): v = 1, 3, 0 mm; P = 0.2, 0.2, 1.0; I = 0.1, 0.3, 0.5.
TEST(Interception, ThreeStepsOneLayer)
{
    struct Expect
    {
        double T, E, S, P;
    };
    // LAI 2 x 0.5 mm = capacity 1 mm, cover 0.8.
    const Expect familyA[3] = {{0.2, 0.2, 0.6, 0}, {2.6, 0.2, 0.8, 0}, {0, 0.8, 0, 0.2}};
    const Expect familyB[3] = {{0.2, 0.1, 0.7, 0.1}, {2.7, 0.3, 0.7, 0}, {0, 0.5, 0.2, 0.5}};
    const double v[3] = {1, 3, 0}, P[3] = {0.2, 0.2, 1.0}, I[3] = {0.1, 0.3, 0.5};
    for (int method : {1, 2, 11, 12})
    {
        SCOPED_TRACE(method);
        Fixture f;
        Section s;
        s.method = method;
        auto m = f.Make(s);
        const Expect* e = method % 2 ? familyA : familyB;
        for (int k = 0; k < 3; ++k)
        {
            SCOPED_TRACE(k);
            f.At("precipitation") = v[k];
            f.At("pot_transpiration1") = f.At("pot_transpiration0") = P[k];
            f.At("potential_InterceptionEvap1") = f.At("potential_InterceptionEvap0") = I[k];
            m->RunStep(Hour(k));
            for (int l : {0, 1})
            {
                const std::string n = std::to_string(l);
                EXPECT_NEAR(f.At("throughfall" + n), e[k].T, 1e-12);
                EXPECT_NEAR(f.At("interception_evaporation" + n), e[k].E, 1e-12);
                EXPECT_NEAR(f.At("interception_storage" + n), e[k].S, 1e-12);
                EXPECT_NEAR(f.At("pot_transpiration" + n), e[k].P, 1e-12);
            }
        }
        m->DeleteModule();
    }
}

// Three layers, the middle one missing in the cell; layer 3 has land use 2 (0.5 mm per LAI) and
// LAI 1, cover 0.5: capacity 0.5 mm.
TEST(Interception, ThreeStepsThreeLayersWithEmptyMiddle)
{
    const double v[3] = {1, 3, 0}, P1[3] = {0.2, 0.2, 1.0}, P3[3] = {0.05, 0.05, 0.1};
    const double I1[3] = {0.1, 0.3, 0.5}, I3[3] = {0.02, 0.02, 0.3};
    for (int method : {1, 2})
    {
        SCOPED_TRACE(method);
        Fixture f(3);
        f.At("landuse2") = -9999;
        f.At("leaf_area_index2") = -9999;
        f.At("landuse3") = 2;
        f.At("leaf_area_index3") = 1;
        f.At("vegetation_coverage_degree3") = 0.5;
        Section s;
        s.method = method;
        auto m = f.Make(s);
        // Independent reference of the two buckets.
        double S1 = 0, S3 = 0;
        for (int k = 0; k < 3; ++k)
        {
            SCOPED_TRACE(k);
            f.At("precipitation") = v[k];
            f.At("pot_transpiration1") = P1[k];
            f.At("pot_transpiration3") = P3[k];
            f.At("pot_transpiration0") = P1[k] + P3[k];
            f.At("potential_InterceptionEvap1") = I1[k];
            f.At("potential_InterceptionEvap3") = I3[k];
            m->RunStep(Hour(k));
            auto bucket = [&](double& S, double w, double vcf, double C, double P, double I,
                              double& E, double& Pout)
            {
                double T = (1 - vcf) * w;
                S += vcf * w;
                if (S > C)
                {
                    T += S - C;
                    S = C;
                }
                const double D = method == 1 ? P : I;
                E = std::min(S, D);
                S -= E;
                Pout = method == 1 ? P - E : P - std::min(P, E);
                return T;
            };
            double E1, E3, P1o, P3o;
            const double T1 = bucket(S1, v[k], 0.8, 1.0, P1[k], I1[k], E1, P1o);
            const double T3 = bucket(S3, T1, 0.5, 0.5, P3[k], I3[k], E3, P3o);
            EXPECT_NEAR(f.At("throughfall1"), T1, 1e-12);
            EXPECT_EQ(f.At("throughfall2"), 0.0);
            EXPECT_EQ(f.At("interception_storage2"), 0.0);
            EXPECT_NEAR(f.At("throughfall3"), T3, 1e-12);
            EXPECT_NEAR(f.At("throughfall0"), T3, 1e-12);
            EXPECT_NEAR(f.At("interception_evaporation0"), E1 + E3, 1e-12);
            EXPECT_NEAR(f.At("interception_storage0"), S1 + S3, 1e-12);
            EXPECT_NEAR(f.At("pot_transpiration1"), P1o, 1e-12);
            EXPECT_NEAR(f.At("pot_transpiration3"), P3o, 1e-12);
            EXPECT_NEAR(f.At("pot_transpiration0"), P1o + P3o, 1e-12);
        }
        m->DeleteModule();
    }
}

// With the precipitation as input the glacier share passes its part of it on (the cell's
// throughfall is a cell mean). After the snow model the input is the snow cover's outflow, the
// water of the unglacierized part alone: its throughfall is what the bucket lets through there,
// the water the soil column of that part receives (v = T + E + change of S, per unit of that
// part; the soil's runoff counts with 1 - g), and a glacier share adds nothing to it. A cell
// that is all glacier holds no store: the glaciers' yearly change of area that covered it took
// the store's water into the ice, so the store is emptied and not passed on.
TEST(Interception, GlacierShares)
{
    struct Case
    {
        double g, T0, T0UnderSnow, E0, S0;
    };
    // v = 1 onto 0.3 mm in storage; P = 0.2: computed T = 0.2 + 0.1 spill, E = 0.2, S = 0.8.
    const Case cases[] = {{-1, 0.3, 0.3, 0.2, 0.8},
                          {0.5, 0.5 * 0.3 + 0.5 * 1, 0.3, 0.2, 0.8},
                          {0.999995, 0.999995 * 1 + 0.000005 * 1.3, 1.3, 0, 0},
                          {1, 1, 1, 0, 0},
                          {1.2, 1, 1, 0, 0}};
    for (const bool underSnow : {false, true})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::to_string(c.g) + (underSnow ? " under the snow cover" : ""));
            Fixture f;
            f.domain.Add("gl", "GlacierizedCells", 0);
            const std::string input = underSnow ? "snowcover_outflow" : "precipitation";
            if (underSnow)
                f.domain.Add("so", input, 0);
            Section s;
            auto m = f.Make(s);
            f.At("interception_storage1") = f.At("interception_storage0") = 0.3;
            f.At("GlacierizedCells") = c.g;
            f.At(input) = 1;
            f.At("pot_transpiration1") = 0.2;
            m->RunStep(Hour(0));
            EXPECT_NEAR(f.At("throughfall0"), underSnow ? c.T0UnderSnow : c.T0, 1e-12);
            EXPECT_NEAR(f.At("interception_evaporation0"), c.E0, 1e-12);
            EXPECT_NEAR(f.At("interception_storage0"), c.S0, 1e-12);
            EXPECT_NEAR(f.At("interception_storage1"), c.S0, 1e-12);
            m->DeleteModule();
        }
}

TEST(Interception, LanduseOutsideTheTable)
{
    Fixture f(1, 1, 2);
    Section s;
    auto m = f.Make(s);
    f.At("landuse1", 2) = 7;
    EXPECT_CODE(errc::LanduseCodeMissing, m->RunStep(Hour(0)));
    EXPECT_TRUE(Logged(f.captured, "(row 1, column 2) is no position of the land-use table"));
}

// Water kept per cell over 30 days of hourly steps: rain and snow, LAI changing daily; cells
// with glacier shares 0, 0.5, 1 and one turning from 0 to 1 halfway. Per cell and step:
// v_in = T_0 + w (E_0 + sublimation) + solid unload w + change of the water held, w (S_0 + load),
// w = 1 - g. The step a cell becomes all glacier, the water it held went into the ice (the
// glaciers' yearly change of area pays it there): it leaves the store without being passed on.
TEST(Interception, WaterBalanceOverAMonth)
{
    // One thread: 5760 steps of a 4-cell grid spend their time in thread start-up otherwise;
    // the thread count is covered by SameGridsAtAnyThreadCount.
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    for (int method : {1, 2, 21, 22})
        for (int n : {1, 3})
        {
            SCOPED_TRACE("method " + std::to_string(method) + ", layers " + std::to_string(n));
            Fixture f(n, 1, 4);
            f.domain.Add("gl", "GlacierizedCells", 0);
            Grid gl = f.Get("GlacierizedCells");
            gl[1][2] = 0.5;
            gl[1][3] = 1;
            if (n == 3)
                f.At("landuse2", 1) = -9999;
            Section s;
            s.method = method;
            auto m = f.Make(s);
            if (method > 20)
                m->SetSnowThresholds(1, 0.5);
            const bool canopy = method > 20;
            std::vector<double> held(5, 0), before(5, 0);
            double worst = 0;
            for (int h = 0; h < 720; ++h)
            {
                gl[1][4] = h < 360 ? 0 : 1;
                for (int c = 1; c <= 4; ++c)
                {
                    f.At("precipitation", c) = (h % 7 < 3) ? 0.4 * (h % 5) : 0;
                    f.At("temperature", c) = 6 * std::sin(h / 40.0) - 1;
                    f.At("air_humidity", c) = 0.7;
                    f.At("AspectCorrectedGlobalRadiation", c) = h % 24 > 6 && h % 24 < 18 ? 300 : 0;
                    f.At("wind_speed", c) = 2;
                    f.At("cloudiness", c) = 0.5;
                    for (int l = 0; l <= n; ++l)
                    {
                        f.At("pot_transpiration" + std::to_string(l), c) = 0.05;
                        f.At("potential_InterceptionEvap" + std::to_string(l), c) = 0.03;
                    }
                    for (int l = 1; l <= n; ++l)
                        f.At("leaf_area_index" + std::to_string(l), c) = 2 + std::sin(h / 24.0);
                }
                m->RunStep(Hour(h));
                for (int c = 1; c <= 4; ++c)
                {
                    const double g = gl[1][c];
                    const double w = 1 - g;
                    double out = f.At("throughfall0", c) + w * f.At("interception_evaporation0", c);
                    double now = w * f.At("interception_storage0", c);
                    if (canopy)
                    {
                        out += w * f.At("Snow_canopy_sublim", c) +
                               w * f.At("Snow_canopy_unload_solid", c);
                        now += w * f.At("Snow_canopy_load", c);
                    }
                    if (g >= 1 && before[c] < 1)
                        out += held[c]; // into the ice
                    const double err = f.At("precipitation", c) - (out + now - held[c]);
                    worst = std::max(worst, std::fabs(err));
                    held[c] = now;
                    before[c] = g;
                }
            }
            EXPECT_LT(worst, 1e-9);
            m->DeleteModule();
        }
    omp_set_num_threads(threads);
}

TEST(Interception, Tracers)
{
    // One evaporating and one non-evaporating tracer over two steps: v = 1 (concentration 2),
    // cover 0.8, capacity 0.5 (LAI 1); P = 0.1.
    Fixture f;
    f.At("leaf_area_index1") = 1;
    Section s;
    auto m = f.Make(s);
    std::vector<TracerEntry> table(3);
    table[1].shortName = "evp";
    table[1].evaporating = 1;
    table[1].maxConc = 100;
    table[2].shortName = "sol";
    table[2].evaporating = 0;
    table[2].maxConc = 100;
    for (int t : {1, 2})
        f.domain.Add("cin", "concflux_tracer_" + std::to_string(t) + "_input", 2);
    int error = -1;
    StatisticRegistry registry = CreateStatisticRegistry();
    m->InitTracerGrids(error, 2, table.data(), registry, kStatisticRegistryCapacity);
    ASSERT_EQ(error, 0) << f.captured.Console();
    f.At("precipitation") = 1;
    f.At("pot_transpiration1") = 0.1;
    m->RunStep(Hour(0));
    // Caught 0.8 into an empty bucket of 0.5: spill 0.3, T = 0.2 + 0.3, then 0.1 evaporates.
    EXPECT_NEAR(f.At("throughfall0"), 0.5, 1e-12);
    EXPECT_NEAR(f.At("interception_storage1"), 0.4, 1e-12);
    // Evaporating: storage and outflow carry the incoming concentration.
    EXPECT_NEAR(m->Tracer(1).storage[1][1], 2, 1e-12);
    EXPECT_NEAR(m->Tracer(1).flux[1][1], 2, 1e-12);
    // Non-evaporating: 1.6 caught; 0.3 / 0.8 of it leaves with the spill (0.6), the gaps carry
    // 0.2 x 2 = 0.4: outflow 1.0 over 0.5 mm = 2; 1.0 stays in the storage as an amount.
    EXPECT_NEAR(m->Tracer(2).flux[1][1], 2, 1e-12);
    EXPECT_NEAR(m->Tracer(2).storage[1][1], 1.0, 1e-12);
    // Second step without input: the evaporating tracer keeps its concentration, the other its
    // amount while the water leaves.
    f.At("precipitation") = 0;
    f.At("pot_transpiration1") = 0.1;
    m->RunStep(Hour(1));
    EXPECT_NEAR(f.At("interception_storage1"), 0.3, 1e-12);
    EXPECT_NEAR(m->Tracer(1).storage[1][1], 2, 1e-12);
    EXPECT_NEAR(m->Tracer(2).storage[1][1], 1.0, 1e-12);
    m->ReleaseTracerGrids();
    m->DeleteModule();
}

// Two cells under the same rain at concentration 2, the second half glacier. Its throughfall
// (a cell mean) carries the tracer of the unglacierized part's own throughfall only (what falls
// on the glacier brings none in), and its exported value is that tracer's concentration in it.
// The yearly change of area then moves the second cell's share to 0.75, where the stores' tracer
// keeps its amount over the cell, and to 1, where stores and tracer go into the ice, booked per
// area of the unglacierized part before the change; both times the model says what its stores
// held (the ice pays or takes the change of area times it). In the next step the cell, now all
// glacier, keeps its stores empty and passes the rain on without tracer.
TEST(Interception, TracersOfGlacierCells)
{
    Fixture f(1, 1, 2);
    f.domain.Add("gl", "GlacierizedCells", 0);
    f.At("leaf_area_index1", 1) = f.At("leaf_area_index1", 2) = 1;
    f.At("GlacierizedCells", 2) = 0.5;
    Section s;
    auto m = f.Make(s);
    std::vector<TracerEntry> table(3);
    for (int t = 1; t <= 2; ++t)
    {
        table[t].shortName = "tr" + std::to_string(t);
        table[t].evaporating = t == 1 ? 1 : 0;
        table[t].maxConc = 100;
        table[t].path = f.dir.Path() + "/";
        f.domain.Add("cin", "concflux_tracer_" + std::to_string(t) + "_input", 2);
    }
    int error = -1;
    StatisticRegistry registry = CreateStatisticRegistry();
    m->InitTracerGrids(error, 2, table.data(), registry, kStatisticRegistryCapacity);
    ASSERT_EQ(error, 0) << f.captured.Console();
    for (int c : {1, 2})
    {
        f.At("precipitation", c) = 1;
        f.At("pot_transpiration1", c) = 0.1;
    }
    m->RunStep(Hour(0));
    for (int t = 1; t <= 2; ++t)
    {
        SCOPED_TRACE("tracer " + std::to_string(t));
        const double free = m->Tracer(t).flux[1][1] * f.At("throughfall0", 1);
        EXPECT_GT(f.At("throughfall0", 2), 0.5 * f.At("throughfall0", 1));
        EXPECT_NEAR(m->Tracer(t).flux[1][2] * f.At("throughfall0", 2), 0.5 * free, 1e-12);
    }
    const auto overCell = [&](int t, double g)
    {
        const double x = m->Tracer(t).storage[1][2];
        return (1 - g) * (table[t].evaporating ? x * f.At("interception_storage0", 2) : x);
    };
    const double S = f.At("interception_storage0", 2);
    ASSERT_GT(S, 0);
    const double before[3] = {0, overCell(1, 0.5), overCell(2, 0.5)};
    EXPECT_EQ(m->GlacierAreaChanged(1, 2, 0.5, 0.75), S);
    EXPECT_EQ(f.At("interception_storage0", 2), S);
    for (int t = 1; t <= 2; ++t)
        EXPECT_NEAR(overCell(t, 0.75), before[t], 1e-12) << "tracer " << t;
    EXPECT_EQ(m->GlacierAreaChanged(1, 2, 0.75, 1), S);
    EXPECT_EQ(f.At("interception_storage0", 2), 0);
    EXPECT_EQ(f.At("interception_storage1", 2), 0);
    for (int t = 1; t <= 2; ++t)
    {
        SCOPED_TRACE("tracer " + std::to_string(t));
        EXPECT_NEAR(m->Tracer(t).iceSum[1][2] * (1 - 0.75), before[t], 1e-12);
        EXPECT_EQ(m->Tracer(t).iceSum[1][1], 0);
    }
    f.At("GlacierizedCells", 2) = 1;
    m->RunStep(Hour(1));
    EXPECT_EQ(f.At("interception_storage0", 2), 0);
    EXPECT_EQ(f.At("throughfall0", 2), 1);
    for (int t = 1; t <= 2; ++t)
    {
        SCOPED_TRACE("tracer " + std::to_string(t));
        EXPECT_GT(m->Tracer(t).flux[1][1], 0);
        EXPECT_EQ(m->Tracer(t).flux[1][2], 0);
    }
    m->ReleaseTracerGrids();
    m->DeleteModule();
}

TEST(Interception, TracersCloseTheirBudgetWithTheRunSums)
{
    // Without a snow model the bucket takes the precipitation's tracer itself. Per step the
    // tracer it holds (an evaporating tracer: its concentration x the stored water; else the
    // amount) changes by the input (booked: the input concentration x P) less the throughfall's
    // tracer and the increments of the run sums of the evaporated water's tracer and of the
    // decay. Tracers: evaporating, evaporating with a half-life of 1 day, held as an amount with
    // a half-life of 0.5 days.
    Fixture f;
    f.At("leaf_area_index1") = 1;
    Section s;
    auto m = f.Make(s);
    std::vector<TracerEntry> table(4);
    const double halfTimes[] = {0, 0, 1, 0.5};
    for (int t = 1; t <= 3; ++t)
    {
        table[t].shortName = "tr" + std::to_string(t);
        table[t].evaporating = t < 3 ? 1 : 0;
        table[t].radioactive = halfTimes[t] > 0 ? 1 : 0;
        table[t].halfTime = halfTimes[t] > 0 ? halfTimes[t] : -9999;
        table[t].maxConc = 100;
        table[t].path = f.dir.Path() + "/";
        f.domain.Add("cin", "concflux_tracer_" + std::to_string(t) + "_input", 1.0 + t);
    }
    int error = -1;
    StatisticRegistry registry = CreateStatisticRegistry();
    m->InitTracerGrids(error, 3, table.data(), registry, kStatisticRegistryCapacity);
    ASSERT_EQ(error, 0) << f.captured.Console();
    const auto at = [](Grid g) { return g ? g[1][1] : 0.0; };
    const auto state = [&](int t)
    {
        const TracerGrids& g = m->Tracer(t);
        const double S = f.At("interception_storage1");
        return std::array<double, 4>{table[t].evaporating ? g.storage[1][1] * S : g.storage[1][1],
                                     at(g.inputSum), at(g.sinkSum), at(g.decaySum)};
    };
    std::array<double, 4> total[4] = {};
    for (int h = 0; h < 48; ++h)
    {
        f.At("precipitation") = h % 6 < 2 ? 0.3 * (1 + h % 4) : 0.0;
        f.At("pot_transpiration1") = 0.04;
        f.At("potential_InterceptionEvap1") = 0.03;
        f.At("concflux_tracer_1_input") = 2 + h % 3;
        std::array<double, 4> before[4];
        for (int t = 1; t <= 3; ++t)
            before[t] = state(t);
        m->RunStep(Hour(h));
        for (int t = 1; t <= 3; ++t)
        {
            SCOPED_TRACE("hour " + std::to_string(h) + " tracer " + std::to_string(t));
            const std::array<double, 4> now = state(t);
            std::array<double, 4> step;
            for (std::size_t k = 0; k < 4; ++k)
                total[t][k] += step[k] = now[k] - before[t][k];
            EXPECT_NEAR(step[1],
                        f.At("concflux_tracer_" + std::to_string(t) + "_input") *
                            f.At("precipitation"),
                        1e-12);
            const double out = f.At("throughfall0") * m->Tracer(t).flux[1][1];
            ASSERT_NEAR(step[0], step[1] - out - step[2] - step[3], 1e-12);
        }
    }
    // Each run sum took part: evaporation carries the evaporating tracers only, decay the two
    // with a half-life.
    for (int t = 1; t <= 3; ++t)
    {
        SCOPED_TRACE("tracer " + std::to_string(t));
        EXPECT_GT(total[t][1], 0);
        EXPECT_EQ(total[t][2] > 0, table[t].evaporating == 1);
        EXPECT_EQ(total[t][3] > 0, table[t].radioactive == 1);
    }
    m->ReleaseTracerGrids();
    m->DeleteModule();
}

TEST(Interception, SameGridsAtAnyThreadCount)
{
    const int threads = omp_get_max_threads();
    auto run = [](int count)
    {
        omp_set_num_threads(count);
        Fixture f(1, 17, 9);
        Section s;
        s.method = 22;
        auto m = f.Make(s);
        m->SetSnowThresholds(1, 0);
        std::vector<double> out;
        for (int h = 0; h < 48; ++h)
        {
            for (int r = 1; r <= 17; ++r)
                for (int c = 1; c <= 9; ++c)
                {
                    f.Get("precipitation")[r][c] = 0.1 * ((r * c + h) % 7);
                    f.Get("temperature")[r][c] = -3 + 0.2 * r - 0.1 * h;
                    f.Get("air_humidity")[r][c] = 0.8;
                    f.Get("wind_speed")[r][c] = 1 + 0.1 * c;
                    f.Get("leaf_area_index1")[r][c] = 0.5 + 0.3 * c;
                    f.Get("potential_InterceptionEvap1")[r][c] = 0.02;
                    f.Get("pot_transpiration1")[r][c] = 0.05;
                }
            m->RunStep(Hour(h));
        }
        for (const char* id :
             {"throughfall0", "interception_storage1", "Snow_canopy_load", "Snow_canopy_sublim"})
            for (int r = 1; r <= 17; ++r)
                for (int c = 1; c <= 9; ++c)
                    out.push_back(f.Get(id)[r][c]);
        m->DeleteModule();
        return out;
    };
    const std::vector<double> one = run(1);
    const std::vector<double> eight = run(8);
    omp_set_num_threads(threads);
    EXPECT_EQ(one, eight);
}

} // namespace

namespace
{
// Method 31 with doubles of the snow model's grids: snow storage 0 skips the solve, a stored
// old canopy temperature of 0 counts as the air below the canopy + 0.5 K; a sparse cell takes
// the pass-through values and drops its load.
// The statistics of a zone are the same in whatever order its cells are added: one column of
// cells whose evaporation is 0.1, 0.2 and 0.3 mm top down and bottom up (added in row order;
// in doubles 0.1 + 0.2 + 0.3 and 0.3 + 0.2 + 0.1 differ in the last bit), as the cells of a
// zone that the processes share are added in another order than by one process.
TEST(Interception, StatisticsIndependentOfTheCellOrder)
{
    const double evaporation[3] = {0.1, 0.2, 0.3};
    auto run = [&](bool reversed)
    {
        Fixture f(1, 3, 1);
        Section s;
        s.statisticCode = 2001; // every zone and the total, every step
        auto m = f.Make(s, f.dir.Path() + "/");
        for (int r = 1; r <= 3; ++r)
        {
            f.Get("precipitation")[r][1] = 3; // fills the bucket of 1 mm
            f.Get("pot_transpiration1")[r][1] = evaporation[reversed ? 3 - r : r - 1];
        }
        m->RunStep(Hour(1));
        std::vector<double> values;
        for (const StatisticRecord& record : f.domain.Registry())
            for (std::int64_t i = 1; record.currentValues && i < record.valueCount; ++i)
                values.push_back(record.currentValues[i]);
        m->DeleteModule();
        return values;
    };
    const std::vector<double> down = run(false), up = run(true);
    EXPECT_EQ(down, up);
    // The mean evaporation among them (tf, ei and is of both layers, of the one zone); the
    // first process holds the statistics of every process's cells.
    if (transport::Rank() == 0)
    {
        EXPECT_EQ(down.size(), 6u);
        EXPECT_NE(std::find_if(down.begin(), down.end(),
                               [](double v) { return std::fabs(v - 0.2) < 1e-15; }),
                  down.end());
    }
}

TEST(Interception, CanopyEnergyBalanceCells)
{
    Fixture f(1, 1, 3);
    f.domain.Add("alb", "albedo", 0.7);
    f.domain.Add("sst", "snow_storage_total", 0);
    f.domain.Add("ts", "surftemp", 268);
    f.At("snow_storage_total", 2) = 50;
    f.At("leaf_area_index1", 3) = 0.5; // below the minimum LAI of 1
    Section s;
    s.method = 31;
    auto m = f.Make(s);
    for (int c = 1; c <= 3; ++c)
    {
        f.At("temperature", c) = -4;
        f.At("air_humidity", c) = 0.8;
        f.At("AspectCorrectedGlobalRadiation", c) = 200;
        f.At("wind_speed", c) = 2;
        f.At("cloudiness", c) = 0.5;
        f.At("precipitation", c) = 1;
    }
    f.At("Snow_canopy_load", 3) = 0.7;
    m->RunStep(Hour(0));
    const double below = f.At("Snow_canopy_temperature", 1) + 273.16;
    EXPECT_EQ(f.At("Canopy_Energy_balance", 1), 0.0);
    EXPECT_NEAR(f.At("CEB_Canopy_Temperature", 1), below, 1e-9);
    EXPECT_NEAR(f.At("CEB_Canopy_Temperature_Old", 1), below, 1e-9);
    EXPECT_EQ(f.At("CEB_DUMMY", 1), 0.0);
    // Snow on the ground: solved, |residual| below 1 W/m2 (or 666 without a root).
    const double e = f.At("Canopy_Energy_balance", 2);
    EXPECT_TRUE(std::fabs(e) < 1 || e == 666.0) << e;
    EXPECT_NEAR(f.At("CEB_DUMMY", 2), f.At("CEB_Canopy_Temperature", 2) - (273.16 - 4), 1e-9);
    // Pass-through cell.
    EXPECT_EQ(f.At("Snow_canopy_unload_solid", 3), 0.7);
    EXPECT_EQ(f.At("Snow_canopy_load", 3), 0.0);
    EXPECT_EQ(f.At("Snow_canopy_unload_liquid", 3), 1.0);
    EXPECT_EQ(f.At("Snow_canopy_albedo", 3), 0.2);
    EXPECT_EQ(f.At("Snow_canopy_temperature", 3), -4.0);
    EXPECT_NEAR(f.At("CEB_Canopy_Temperature", 3), 269.15, 1e-12);
    m->DeleteModule();
}
} // namespace
