// Heat transfer in the soil model's time step on the fixture's 2 x 4 cells (loam in columns 1 and
// 2, sand in 3 and 4, five layers of 0.2 m; lower boundary 12 - 0.007 x elevation, about 8.4
// degC): the profile stays within its boundary temperatures and closes toward them, frost from
// a cold surface, a fully glacierized cell takes a neighbour's profile, threads do not change
// a bit, and infiltrating water carries heat under method 12.

#include "core/errors.h"
#include "soil/frame/unsatzon.h"
#include "soil/heat/heat_physics.h"
#include "tables/landuse.h"
#include "tests/soil/frame/soil_fixture.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr const char* kBlocks[] = {
    "1 loam method = MultipleHorizons; { layers = 5; thickness = 0.2; ksat = 2.89e-6; "
    "theta_sat = 0.43; theta_res = 0.078; alpha = 3.6; Par_n = 1.56; }\n",
    "2 sand method = MultipleHorizons; { layers = 5; thickness = 0.2; ksat = 8.25e-5; "
    "theta_sat = 0.43; theta_res = 0.045; alpha = 14.5; Par_n = 2.68; }\n"};

std::string Heat(int method)
{
    return "[heat_transfer]\n1\n" + std::to_string(method) +
           "\n0\n0\n12\n-0.007\n800\n1500\n0.58\n1e-10\n0.5562\n"
           "2.33\n4187\n1940\n2090\n334000\n1000\n1.22\n0.5\n60\n1800\n1\n1\n"
           "temper.txt\nt.sta 0\ntemper 0\n0\nthaw\n0\nse\n0\n";
}

struct HeatModel
{
    explicit HeatModel(int method, double airTemperature,
                       const std::function<void(SoilDomain&)>& prepare = {})
        : domain(log.Log(), 5, kBlocks), landuse(2)
    {
        rain = domain.Add("precipitation", 0);
        air = domain.Add("temperature", airTemperature);
        if (prepare)
            prepare(domain);
        const std::string path = dir.File("control.txt");
        WriteFile(path, SoilSection().Text() + Heat(method));
        SubmodelSettings s = domain.Settings(path, dir.Path() + "/", dir.Path() + "/");
        s.landuseTable = landuse.data();
        s.registry = &registry;
        model = std::make_unique<unsatzonmodellklasse>(error, &log.Log(), s, nullptr, nullptr, 1);
        // The driver's second set-up: the flow-travel-time zones of the step end.
        if (error == 0)
            model->InitTracerGrids(error, 0, nullptr, registry, kStatisticRegistryCapacity);
        if (error == 0)
            model->SelectWaterInputGrid(false);
    }
    void Steps(int hours)
    {
        for (int hour = 0; hour < hours; ++hour)
        {
            const ModelDate d{0, hour % 24, 1 + hour / 24, 1, 2001};
            model->StepStart(d);
            model->SubStep(d);
            model->StepEnd(d);
        }
    }
    Stack T() const { return model->GridOf(SoilGrid::SoilTemperature).stack; }

    TempDir dir;
    CapturedLog log;
    SoilDomain domain;
    std::vector<LanduseEntry> landuse;
    Grid air = nullptr;
    Grid rain = nullptr; // mm per step
    int error = -1;
    StatisticRegistry registry = CreateStatisticRegistry();
    std::unique_ptr<unsatzonmodellklasse> model;
};
} // namespace

TEST(SoilHeatStep, ProfileStaysBetweenItsBoundaries)
{
    for (const int method : {1, 11, 12})
    {
        SCOPED_TRACE(method);
        HeatModel m(method, 2.0);
        ASSERT_EQ(m.error, 0) << m.log.Console();
        m.Steps(48);
        const Grid lower = m.model->GridOf(SoilGrid::TLowerBoundary).grid;
        const Grid thaw = m.model->GridOf(SoilGrid::ThawDepthTMod).grid;
        const int r = m.model->Domain().firstRow;
        for (int c = 1; c <= SoilDomain::kCols; ++c)
        {
            const double lo = std::min(2.0, lower[r][c]), hi = std::max(2.0, lower[r][c]);
            for (int k = 1; k <= 5; ++k)
            {
                EXPECT_GE(m.T()[r][c][k], lo - 1e-9) << c << " " << k;
                EXPECT_LE(m.T()[r][c][k], hi + 1e-9) << c << " " << k;
            }
            // Cold above, warm below: the profile rises with depth.
            EXPECT_LT(m.T()[r][c][1], m.T()[r][c][5]);
            // Thawed throughout over a thawed lower boundary: no thaw depth.
            if (thaw)
            {
                EXPECT_EQ(thaw[r][c], 0.0);
            }
        }
    }
}

TEST(SoilHeatStep, ColdSurfaceFreezesTheTopLayer)
{
    HeatModel m(11, -15.0);
    ASSERT_EQ(m.error, 0) << m.log.Console();
    m.Steps(96);
    const int r = m.model->Domain().firstRow;
    Stack se = m.model->GridOf(SoilGrid::SoilSE).stack;
    for (int c = 1; c <= SoilDomain::kCols; ++c)
    {
        SCOPED_TRACE(c);
        EXPECT_LT(m.T()[r][c][1], -0.5);
        EXPECT_LT(se[r][c][1], 0.5); // the top layer's water mostly frozen
        EXPECT_GT(m.T()[r][c][5], 0.0);
        EXPECT_DOUBLE_EQ(se[r][c][5], 1.0);
    }
}

TEST(SoilHeatStep, GlacierCellTakesItsNeighboursProfile)
{
    HeatModel m(11, -3.0,
                [](SoilDomain& d)
                {
                    Grid ice = d.Add("GlacierizedCells", 0.0);
                    ice[1][1] = 1.0;
                });
    ASSERT_EQ(m.error, 0) << m.log.Console();
    m.Steps(6);
    if (m.model->Domain().firstRow > 1)
        return; // row 1 on another process
    Stack h = m.model->GridOf(SoilGrid::GeodeticHeads).stack;
    // Ring 1 row by row, columns ascending: (1, 2) comes first; 0.7 K per 100 m.
    const double shift = (h[1][2][1] - h[1][1][1]) * 0.007;
    for (int l = 0; l <= 5; ++l)
        EXPECT_DOUBLE_EQ(m.T()[1][1][l], m.T()[1][2][l] + shift) << l;
}

// The annual glacier update changes the fractions between steps: the glacier cells then take the
// profile of the neighbour that qualifies now. (1, 2) turns glacier: (1, 1) takes (2, 1), the
// first of its ring 1 still free of ice, and (1, 2) takes (1, 3).
TEST(SoilHeatStep, GlacierCellsFollowAChangedGlacier)
{
    Grid ice = nullptr;
    HeatModel m(11, -3.0,
                [&](SoilDomain& d)
                {
                    ice = d.Add("GlacierizedCells", 0.0);
                    ice[1][1] = 1.0;
                });
    ASSERT_EQ(m.error, 0) << m.log.Console();
    m.Steps(3);
    ice[1][2] = 1.0;
    m.Steps(3);
    if (m.model->Domain().firstRow > 1)
        return; // row 1 on another process
    Stack h = m.model->GridOf(SoilGrid::GeodeticHeads).stack;
    struct Case
    {
        int r, c, nr, nc;
    };
    for (const Case& k : {Case{1, 1, 2, 1}, Case{1, 2, 1, 3}})
    {
        SCOPED_TRACE(std::to_string(k.r) + " " + std::to_string(k.c));
        const double shift = (h[k.nr][k.nc][1] - h[k.r][k.c][1]) * 0.007;
        for (int l = 0; l <= 5; ++l)
            EXPECT_DOUBLE_EQ(m.T()[k.r][k.c][l], m.T()[k.nr][k.nc][l] + shift) << l;
    }
}

TEST(SoilHeatStep, ThreadsGiveTheSameBits)
{
    std::vector<double> reference;
    for (const int threads : {1, 8})
    {
        SCOPED_TRACE(threads);
        const int previous = omp_get_max_threads();
        omp_set_num_threads(threads);
        HeatModel m(12, -4.0);
        ASSERT_EQ(m.error, 0) << m.log.Console();
        m.Steps(12);
        omp_set_num_threads(previous);
        std::vector<double> values;
        const int first = m.model->Domain().firstRow, last = m.model->Domain().lastRow;
        for (int r = first; r <= last; ++r)
            for (int c = 1; c <= SoilDomain::kCols; ++c)
                for (int k = 0; k <= 5; ++k)
                    values.push_back(m.T()[r][c][k]);
        if (reference.empty())
            reference = values;
        else
            EXPECT_EQ(values, reference);
    }
}

// Heat carried by water in the column step: warm rain (20 degC air, 4 mm per hour) infiltrating
// into a column at about 8 degC. Under method 12 the infiltrating water brings the surface's
// temperature down with it, so after six hours every column holds more heat than under method
// 11 (conduction only); without water movement the two are equal (the kernels' own test).
TEST(SoilHeatStep, InfiltratingWarmWaterWarmsTheColumnFasterUnderMethod12)
{
    auto heat = [](int method)
    {
        HeatModel m(method, 20.0);
        EXPECT_EQ(m.error, 0) << m.log.Console();
        for (int r = 1; r <= SoilDomain::kRows; ++r)
            for (int c = 1; c <= SoilDomain::kCols; ++c)
                m.rain[r][c] = 4.0;
        m.Steps(6);
        std::vector<double> sums;
        const int r = m.model->Domain().firstRow;
        for (int c = 1; c <= SoilDomain::kCols; ++c)
        {
            double s = 0;
            for (int k = 1; k <= 5; ++k)
                s += m.T()[r][c][k];
            sums.push_back(s);
        }
        return sums;
    };
    const std::vector<double> conduction = heat(11), carried = heat(12);
    ASSERT_EQ(conduction.size(), carried.size());
    for (std::size_t c = 0; c < carried.size(); ++c)
        EXPECT_GT(carried[c], conduction[c] + 0.01) << "column " << c + 1;
}

// The heat balance of one implicit step with water (method 12), computed from its terms with the
// new temperatures: per unit area, sum Cv dz (Tnew - T) / dt (the latent part is in Cv) equals
// the conduction across the surface and the lower boundary, plus the heat each level gains from
// the water entering it from a neighbour (4.187e6 q (T_neighbour - T_level), the surface water at
// Tb nf, the water from below at Tbot) and from the lateral inflow (-wlat 4.187e6 (Tw - T)).
TEST(SoilHeatStep, ImplicitStepWithWaterClosesItsHeatBalance)
{
    constexpr int N = 5;
    const double dz[N + 1] = {0, 0.1, 0.2, 0.2, 0.3, 0.4};
    const double lambda[N + 1] = {0, 1.1, 0.9, 1.3, 1.5, 1.2};
    const double Cv[N + 1] = {0, 2.1e6, 2.6e6, 3.4e6, 2.9e6, 2.5e6};
    const double T[N + 1] = {0, 4, 6, 7.5, 8, 9};
    // q across the lower boundary of each level (index 0: the surface), positive upward: rain
    // entering at the top, water going down to level 3, rising from level 5 into 4 and from
    // below into level 5; macropore inflow into levels 2 and 3.
    const double q[N + 1] = {-2e-6, -1.5e-6, -1e-6, 0, 5e-7, 3e-7};
    const double wlat[N + 1] = {0, 0, -4e-7, -2e-7, 0, 0};
    ImplicitHeatBoundary b;
    b.dts = 1800;
    b.nf = 0.9;
    b.Tb = 18;
    b.Tbot = 8.4;
    b.Tw = 16;
    b.method = 12;
    double sub[N + 1], dia[N + 1], sup[N + 1], rhs[N + 1], Tn[N + 1];
    ImplicitHeatArrays a;
    a.lambda = lambda;
    a.Cv = Cv;
    a.dz = dz;
    a.T = T;
    a.wlat = wlat;
    a.wflux = q;
    a.sub = sub;
    a.dia = dia;
    a.sup = sup;
    a.rhs = rhs;
    a.Tnew = Tn;
    SolveHeatImplicit(0, N, b, a);
    constexpr double Cw = 4.187e6; // J/(m3 K)
    double stored = 0;
    for (int j = 1; j <= N; ++j)
        stored += Cv[j] * dz[j] * (Tn[j] - T[j]) / b.dts; // W/m2
    const double surface = b.Tb * b.nf;
    const double conduction =
        2 * lambda[1] / dz[1] * (surface - Tn[1]) + 2 * lambda[N] / dz[N] * (b.Tbot - Tn[N]);
    double advection = -q[0] * Cw * (surface - Tn[1]) + q[N] * Cw * (b.Tbot - Tn[N]);
    for (int j = 1; j < N; ++j)
    {
        if (q[j] > 0) // up from j + 1 into j
            advection += q[j] * Cw * (Tn[j + 1] - Tn[j]);
        if (q[j] < 0) // down from j into j + 1
            advection += -q[j] * Cw * (Tn[j] - Tn[j + 1]);
    }
    double lateral = 0;
    for (int j = 1; j <= N; ++j)
        lateral += -wlat[j] * Cw * (b.Tw - Tn[j]);
    const double gained = conduction + advection + lateral;
    EXPECT_NEAR(stored, gained, 1e-9 * std::fabs(stored));
    EXPECT_GT(advection + lateral, 0) << "the warm water brings heat";
}
