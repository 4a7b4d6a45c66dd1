// Heat conduction kernels of the soil column against closed forms: the steady linear profile,
// the semi-infinite step response (Carslaw and Jaeger, 1959, 2.4 eq. 3), Stefan's freezing front
// (Lunardini, 1981) and a dense Gaussian elimination in place of the Thomas solver; the limiter
// rows and the boundary cases on hand-worked columns.

#include "soil/heat/heat_physics.h"

#include "tests/soil/column/column_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
// Arrays of one column, indexed -nsnow .. N + 1 like the column step's work arrays.
struct HeatColumn
{
    explicit HeatColumn(int layers, int snow = 0) : N(layers), nsnow(snow)
    {
        for (std::vector<double>* v : {&T, &Tnew, &lambda, &Cv, &dz, &F, &inc, &sub, &dia, &sup,
                                       &rhs, &wlat, &wflux, &theta, &thetaSat, &SE, &lamDry})
            v->assign(static_cast<std::size_t>(N + nsnow + 2), 0.0);
    }
    double* At(std::vector<double>& v) { return v.data() + nsnow; }
    ImplicitHeatArrays Implicit()
    {
        ImplicitHeatArrays a;
        a.lambda = At(lambda);
        a.Cv = At(Cv);
        a.dz = At(dz);
        a.T = At(T);
        a.wlat = At(wlat);
        a.wflux = At(wflux);
        a.sub = At(sub);
        a.dia = At(dia);
        a.sup = At(sup);
        a.rhs = At(rhs);
        a.Tnew = At(Tnew);
        return a;
    }
    // Uniform layers: thickness d, conductivity l, capacity c, temperature t.
    void Uniform(double d, double l, double c, double t)
    {
        for (int j = 1; j <= N; ++j)
        {
            At(dz)[j] = d;
            At(lambda)[j] = l;
            At(Cv)[j] = c;
            At(T)[j] = t;
        }
    }
    // One explicit step over dts with the limiter, as the column step runs it.
    void ExplicitStep(double dts, double Tlow, double Ts)
    {
        LayerInterfaceFluxes(0, N, At(F), At(lambda), At(dz), At(T), Tlow, Ts, 1, Ts);
        LayerFluxDivergence(0, N, At(inc), At(F), At(dz), At(Cv), dts);
        Tnew = T;
        ApplyLayerIncrements(0, N, At(Tnew), At(T), At(inc), At(F), Tlow, Ts, Ts, true);
        T = Tnew;
    }
    void ImplicitStep(double dts, double Tlow, double Ts, int method = 11)
    {
        ImplicitHeatBoundary b;
        b.dts = dts;
        b.Tb = Ts;
        b.Tbot = Tlow;
        b.method = method;
        SolveHeatImplicit(0, N, b, Implicit());
        for (int j = 1; j <= N; ++j)
            T[static_cast<std::size_t>(j + nsnow)] = Tnew[static_cast<std::size_t>(j + nsnow)];
    }
    int N, nsnow;
    std::vector<double> T, Tnew, lambda, Cv, dz, F, inc, sub, dia, sup, rhs, wlat, wflux, theta,
        thetaSat, SE, lamDry;
};

// Dense Gaussian elimination with partial pivoting on the full matrix of a tridiagonal system.
std::vector<double> DenseSolve(int n, const std::vector<double>& sub,
                               const std::vector<double>& dia, const std::vector<double>& sup,
                               const std::vector<double>& rhs)
{
    std::vector<std::vector<double>> m(static_cast<std::size_t>(n),
                                       std::vector<double>(static_cast<std::size_t>(n + 1), 0.0));
    for (int i = 0; i < n; ++i)
    {
        auto& row = m[static_cast<std::size_t>(i)];
        row[static_cast<std::size_t>(i)] = dia[static_cast<std::size_t>(i)];
        if (i > 0)
            row[static_cast<std::size_t>(i - 1)] = sub[static_cast<std::size_t>(i)];
        if (i < n - 1)
            row[static_cast<std::size_t>(i + 1)] = sup[static_cast<std::size_t>(i)];
        row[static_cast<std::size_t>(n)] = rhs[static_cast<std::size_t>(i)];
    }
    for (int c = 0; c < n; ++c)
    {
        int p = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(m[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]) >
                std::fabs(m[static_cast<std::size_t>(p)][static_cast<std::size_t>(c)]))
                p = r;
        std::swap(m[static_cast<std::size_t>(c)], m[static_cast<std::size_t>(p)]);
        for (int r = c + 1; r < n; ++r)
        {
            const double f = m[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] /
                             m[static_cast<std::size_t>(c)][static_cast<std::size_t>(c)];
            for (int k = c; k <= n; ++k)
                m[static_cast<std::size_t>(r)][static_cast<std::size_t>(k)] -=
                    f * m[static_cast<std::size_t>(c)][static_cast<std::size_t>(k)];
        }
    }
    std::vector<double> x(static_cast<std::size_t>(n));
    for (int r = n - 1; r >= 0; --r)
    {
        double s = m[static_cast<std::size_t>(r)][static_cast<std::size_t>(n)];
        for (int k = r + 1; k < n; ++k)
            s -= m[static_cast<std::size_t>(r)][static_cast<std::size_t>(k)] *
                 x[static_cast<std::size_t>(k)];
        x[static_cast<std::size_t>(r)] =
            s / m[static_cast<std::size_t>(r)][static_cast<std::size_t>(r)];
    }
    return x;
}
} // namespace

TEST(SoilHeat, ThermalConductivityCases)
{
    const double ld = 0.58, lw = 0.5562, li = 2.33;
    struct Case
    {
        const char* name;
        double p, w, s, expected;
    };
    const Case cases[] = {
        // Saturated and unfrozen: ld^(1-p) lw^p whatever the water content.
        {"saturated unfrozen", 0.4, 0.395, 1.0, std::pow(ld, 0.6) * std::pow(lw, 0.4)},
        {"oversaturated unfrozen", 0.4, 0.45, 0.995, std::pow(ld, 0.6) * std::pow(lw, 0.4)},
        {"saturated half frozen", 0.4, 0.4, 0.5,
         std::pow(ld, 0.6) * std::pow(lw, 0.2) * std::pow(li, 0.2)},
        // No solids, no water: g = 1 - 1 + 0 < 1e-5.
        {"empty pores only", 1.0, 0.0, 1.0, ld},
        // Unsaturated, g = 0.8: g ld^(0.6/g) lw^(0.2 s/g) li^(0.2 (1-s)/g) + 0.0262 (p - w).
        {"unsaturated unfrozen", 0.4, 0.2, 1.0,
         0.8 * std::pow(ld, 0.75) * std::pow(lw, 0.25) + 0.0262 * 0.2},
        {"unsaturated frozen", 0.4, 0.2, 0.0,
         0.8 * std::pow(ld, 0.75) * std::pow(li, 0.25) + 0.0262 * 0.2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(ThermalConductivity(c.p, c.w, c.s, ld, lw, li), c.expected, 1e-14);
    }
    // Frozen soil conducts better than thawed soil of the same water content.
    EXPECT_GT(ThermalConductivity(0.4, 0.3, 0.0, ld, lw, li),
              ThermalConductivity(0.4, 0.3, 1.0, ld, lw, li));
}

// The conductivity as the products of powers of its definition, each power with std::pow.
double ConductivityByPowers(double p, double w, double s, double ld, double lw, double li)
{
    const double g = std::min(1.0, 1 - p + w);
    if (g < 1e-5)
        return ld;
    if (p - w < 0.01)
        return s < 0.99 ? std::pow(ld, 1 - p) * std::pow(lw, w * s) * std::pow(li, w * (1 - s))
                        : std::pow(ld, 1 - p) * std::pow(lw, p);
    const double air = 0.0262 * (p - w);
    if (s < 0.99)
        return g * std::pow(ld, (1 - p) / g) * std::pow(lw, w * s / g) *
                   std::pow(li, w * (1 - s) / g) +
               air;
    return g * std::pow(ld, (1 - p) / g) * std::pow(lw, w * s / g) + air;
}

// The column step takes the products of powers as one exponential of logarithms: over the
// range of the soil tables (porosities 0 to 1, water contents from dry to above saturation,
// every unfrozen share, dry conductivities 0.1 to 6 W/(m K), water and ice as configured and
// beside) it stays within a few units in the last place of the powers, in every branch; a
// conductivity of 0 gives what the powers give (0^0 = 1).
TEST(SoilHeat, ConductivityByLogsMatchesThePowers)
{
    double worst = 0;
    int n = 0;
    for (double lw : {0.5562, 0.6})
        for (double li : {2.33, 2.2})
            for (double ld : {0.1, 0.25, 0.58, 1.3, 2.5, 6.0})
                for (int ip = 0; ip <= 20; ++ip)
                {
                    const double p = ip / 20.0;
                    for (int iw = 0; iw <= 44; ++iw)
                    {
                        // Dry to 0.05 above saturation, and close below it (the nearly saturated
                        // bound p - w < 0.01).
                        const double w = iw <= 40 ? (p + 0.05) * iw / 40.0 : p - 0.0025 * iw / 11;
                        if (w < 0)
                            continue;
                        for (double s : {0.0, 0.1, 0.37, 0.5, 0.9, 0.989, 0.99, 0.995, 1.0})
                        {
                            const double want = ConductivityByPowers(p, w, s, ld, lw, li);
                            const double got = ThermalConductivity(p, w, s, ld, lw, li);
                            ASSERT_TRUE(want > 0) << "p " << p << " w " << w << " s " << s;
                            const double e = std::fabs(got - want) / want;
                            ASSERT_LE(e, 2e-15) << "ld " << ld << " p " << p << " w " << w << " s "
                                                << s << ": " << got << " against " << want;
                            worst = std::max(worst, e);
                            ++n;
                        }
                    }
                }
    EXPECT_GT(n, 100000);
    EXPECT_GT(worst, 0.0); // the exponential does differ somewhere: the check is not empty
    // Conductivities of 0: the powers' 0^0 = 1 and 0^a = 0 (a > 0).
    for (double s : {0.0, 0.5, 1.0})
        for (double p : {0.3, 1.0})
            for (double w : {0.0, 0.1, 0.2})
            {
                SCOPED_TRACE("p " + std::to_string(p) + " w " + std::to_string(w) + " s " +
                             std::to_string(s));
                EXPECT_EQ(ThermalConductivity(p, w, s, 0.0, 0.5562, 2.33),
                          ConductivityByPowers(p, w, s, 0.0, 0.5562, 2.33));
                EXPECT_EQ(ThermalConductivity(p, w, s, 0.58, 0.0, 0.0),
                          ConductivityByPowers(p, w, s, 0.58, 0.0, 0.0));
            }
}

// The column step's conductivity with its per-level memory, over a run of heat sub-steps in
// which water contents, unfrozen shares, temperatures, porosities and dry conductivities change
// or stay (each alone, as from one water sub-step, heat sub-step or cell of a row to the next):
// every call gives LayerThermalConductivity's values to the last bit, in every branch (dry,
// nearly saturated, unsaturated; share below, at and above 0.99). The properties level by level
// (with a memory of their own, the dry logarithms kept by RememberDryLogs) give those
// conductivities and LatentHeatTerm's and LevelHeatCapacity's values to the bit.
TEST(SoilHeat, ConductivityMemoryGivesTheSameBits)
{
    const int N = 6;
    const double lw = 0.5562, li = 2.33;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> p(N + 2), w(N + 2), s(N + 2), ld(N + 2), lambda(N + 2), expected(N + 2);
    std::vector<double> T(N + 2), res(N + 2, 0.05), dSE(N + 2), latent(N + 2), Cv(N + 2),
        levelLambda(N + 2), expectedCv(N + 2);
    const std::vector<double> density(N + 2, 1500), capacity(N + 2, 800);
    std::vector<double> memory(14 * (N + 2), nan);
    ConductivityCache cache, levelCache;
    double* next = memory.data();
    for (ConductivityCache* c : {&cache, &levelCache})
        for (double** a : c->Arrays())
        {
            *a = next;
            next += N + 2;
        }
    LevelHeatConstants k;
    k.lw = lw;
    k.li = li;
    LevelHeatArrays a;
    a.T = T.data();
    a.SE = s.data();
    a.theta = w.data();
    a.thetaSat = p.data();
    a.thetaRes = res.data();
    a.lamDry = ld.data();
    a.density = density.data();
    a.capacity = capacity.data();
    a.dSEdT = latent.data();
    a.lambda = levelLambda.data();
    a.Cv = Cv.data();
    std::mt19937 random(11);
    std::uniform_real_distribution<double> u(0, 1);
    const double porosities[] = {0.3, 0.43, 1.0};
    const double dry[] = {0.25, 0.58, 2.5};
    const double shares[] = {0.0, 0.5, 0.98, 0.99, 1.0};
    for (int j = 1; j <= N; ++j)
    {
        p[j] = 0.43;
        ld[j] = 0.58;
        w[j] = 0.3;
        s[j] = 1;
    }
    int saturatedCalls = 0, frozenSaturated = 0;
    for (int step = 0; step < 4000; ++step)
    {
        for (int j = 1; j <= N; ++j)
        {
            // A new cell: the column step forgets the water content keys, not the powers of
            // the nearly saturated level.
            const double r = u(random);
            if (r < 0.06)
            {
                (r < 0.03 ? p[j] : ld[j]) = r < 0.03 ? porosities[random() % 3] : dry[random() % 3];
                cache.lambdaTheta[j] = levelCache.lambdaTheta[j] = nan;
            }
            else if (r < 0.4) // a new water content: nearly saturated, below or dry
            {
                const double kind = u(random);
                w[j] = kind < 0.5 ? p[j] - 0.012 * u(random) : kind < 0.9 ? p[j] * u(random) : 0.0;
            }
            if (u(random) < 0.5)
                s[j] = u(random) < 0.5 ? shares[random() % 5] : u(random);
            T[j] = u(random) < 0.3 ? 2.0 : -25 + 30 * u(random);
            dSE[j] = u(random);
        }
        LayerThermalConductivity(0, N, 0, expected.data(), p.data(), w.data(), s.data(), ld.data(),
                                 lw, li);
        LayerThermalConductivityCached(0, N, lambda.data(), p.data(), w.data(), s.data(), ld.data(),
                                       lw, li, cache);
        std::vector<double> expectedLatent = dSE;
        LatentHeatTerm(0, N, w.data(), res.data(), expectedLatent.data(), k.latentHeat, k.rhoWater);
        for (int j = 1; j <= N; ++j)
            expectedCv[j] = LevelHeatCapacity(T[j], s[j], w[j], expectedLatent[j], density[j],
                                              capacity[j], k.rhoWater, k.cWater, k.cIce0, k.cIce20);
        latent = dSE;
        RememberDryLogs(1, N, ld.data(), levelCache);
        LevelHeatProperties(1, N, a, k, levelCache);
        for (int j = 1; j <= N; ++j)
        {
            ASSERT_EQ(std::memcmp(&lambda[j], &expected[j], sizeof(double)), 0)
                << "step " << step << " level " << j << ": p " << p[j] << " w " << w[j] << " s "
                << s[j] << " ld " << ld[j] << ": " << lambda[j] << " against " << expected[j];
            ASSERT_EQ(std::memcmp(&levelLambda[j], &expected[j], sizeof(double)), 0)
                << "level by level, step " << step << " level " << j;
            ASSERT_EQ(std::memcmp(&latent[j], &expectedLatent[j], sizeof(double)), 0)
                << "latent term, step " << step << " level " << j;
            ASSERT_EQ(std::memcmp(&Cv[j], &expectedCv[j], sizeof(double)), 0)
                << "capacity, step " << step << " level " << j;
            if (p[j] - w[j] < 0.01)
                ++(s[j] < 0.99 ? frozenSaturated : saturatedCalls);
        }
    }
    // Both nearly saturated branches were met often.
    EXPECT_GT(saturatedCalls, 1000);
    EXPECT_GT(frozenSaturated, 1000);
}

TEST(SoilHeat, AbsentSnowLevelsAndLatentTerm)
{
    HeatColumn col(3, 2);
    for (int j = -1; j <= 3; ++j)
    {
        col.At(col.thetaSat)[j] = 0.4;
        col.At(col.theta)[j] = 0.2;
        col.At(col.SE)[j] = 1.0;
        col.At(col.lamDry)[j] = 0.58;
    }
    // One snow level holds snow (top = -1): level -1 is absent.
    LayerThermalConductivity(-1, 3, 2, col.At(col.lambda), col.At(col.thetaSat), col.At(col.theta),
                             col.At(col.SE), col.At(col.lamDry), 0.5562, 2.33);
    EXPECT_EQ(col.At(col.lambda)[-1], kAbsentLevel);
    EXPECT_GT(col.At(col.lambda)[0], 0.0);
    EXPECT_GT(col.At(col.lambda)[3], 0.0);

    const double theta[] = {0, 0.3, 0.05, 0.2};
    const double thetaRes[] = {0, 0.05, 0.05, 0.1};
    double d[] = {7, 0.5, 0.5, 0.25};
    LatentHeatTerm(0, 3, theta, thetaRes, d, 334000, 1000);
    EXPECT_EQ(d[0], 7); // above the first active level: untouched
    EXPECT_DOUBLE_EQ(d[1], 334000.0 * 1000 * 0.25 * 0.5);
    EXPECT_EQ(d[2], 0); // no water above the residual content
    EXPECT_DOUBLE_EQ(d[3], 334000.0 * 1000 * 0.1 * 0.25);
}

TEST(SoilHeat, EqualTemperaturesAndTheNFactorSurface)
{
    HeatColumn col(4);
    col.Uniform(0.1, 1.2, 2e6, 3.0);
    LayerInterfaceFluxes(0, 4, col.At(col.F), col.At(col.lambda), col.At(col.dz), col.At(col.T),
                         3.0, 10.0, 1.0, 3.0);
    for (int j = 0; j <= 4; ++j)
        EXPECT_EQ(col.At(col.F)[j], 0.0) << j;
    col.ImplicitStep(3600, 3.0, 3.0);
    for (int j = 1; j <= 4; ++j)
        EXPECT_DOUBLE_EQ(col.At(col.T)[j], 3.0) << j;

    // Without a surface temperature and nf = 0 the surface is held at 0 degC.
    LayerInterfaceFluxes(0, 4, col.At(col.F), col.At(col.lambda), col.At(col.dz), col.At(col.T),
                         3.0, 10.0, 0.0, kAbsentLevel);
    EXPECT_DOUBLE_EQ(col.At(col.F)[0], -2 * 1.2 / 0.1 * (0.0 - 3.0));
    // With nf = 0.5 it is at Tair / 2.
    LayerInterfaceFluxes(0, 4, col.At(col.F), col.At(col.lambda), col.At(col.dz), col.At(col.T),
                         3.0, 10.0, 0.5, kAbsentLevel);
    EXPECT_DOUBLE_EQ(col.At(col.F)[0], -2 * 1.2 / 0.1 * (5.0 - 3.0));
}

TEST(SoilHeat, LimiterRows)
{
    // One level between U (above) and D (below); F[0] and F[1] set by hand, inc pushes far.
    struct Case
    {
        const char* name;
        double Fup, Fdown, U, D, inc, expected;
    };
    const Case cases[] = {
        {"heated from below through both", 1, 1, 2, 5, 10, 5},
        {"cooling through both", 1, -1, 2, 5, -10, 2},
        {"heated from above through both", -1, -1, 6, 1, 10, 6},
        {"heated through both boundaries", -1, 1, 6, 4, 10, 6},
        {"within the limits", -1, -1, 6, 1, 0.5, 3.5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const double T[] = {c.U, 3.0, c.D};
        double Tnew[] = {c.U, 3.0, c.D};
        const double F[] = {c.Fup, c.Fdown};
        const double inc[] = {0, c.inc};
        // Single level: U is Ts, D is Tlow.
        ApplyLayerIncrements(0, 1, Tnew, T, inc, F, c.D, -50, c.U, true);
        EXPECT_DOUBLE_EQ(Tnew[1], c.expected);
        Tnew[1] = 3.0;
        ApplyLayerIncrements(0, 1, Tnew, T, inc, F, c.D, -50, c.U, false);
        EXPECT_DOUBLE_EQ(Tnew[1], 3.0 + c.inc);
    }
}

TEST(SoilHeat, BottomAndLateralWaterTemperature)
{
    EXPECT_EQ(ImplicitBottomTemperature(true, 12, 0.0, 4.5, 0.2, 1.1), 4.5);
    EXPECT_DOUBLE_EQ(ImplicitBottomTemperature(true, 12, 0.06, 4.5, 0.2, 1.2), 4.5 + 0.005);
    EXPECT_EQ(ImplicitBottomTemperature(false, 12, 0.06, 4.5, 0.2, 1.2), 12);
    EXPECT_EQ(LateralWaterTemperature(5, true, 2.0), 0);
    EXPECT_EQ(LateralWaterTemperature(5, true, 0.0), 5);
    EXPECT_EQ(LateralWaterTemperature(5, false, 2.0), 5);
}

TEST(SoilHeat, ThomasAgainstDenseSolve)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int trial = 0; trial < 50; ++trial)
    {
        const int n = 2 + trial % 30;
        std::vector<double> sub(n), dia(n), sup(n), rhs(n), x(n);
        for (int i = 0; i < n; ++i)
        {
            sub[static_cast<std::size_t>(i)] = i > 0 ? u(rng) : 0;
            sup[static_cast<std::size_t>(i)] = i < n - 1 ? u(rng) : 0;
            dia[static_cast<std::size_t>(i)] = std::fabs(sub[static_cast<std::size_t>(i)]) +
                                               std::fabs(sup[static_cast<std::size_t>(i)]) + 0.1 +
                                               std::fabs(u(rng));
            rhs[static_cast<std::size_t>(i)] = 10 * u(rng);
        }
        const std::vector<double> expected = DenseSolve(n, sub, dia, sup, rhs);
        std::vector<double> d = dia, r = rhs;
        SolveTridiagonal(0, n - 1, sub.data(), d.data(), sup.data(), r.data(), x.data());
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR(x[static_cast<std::size_t>(i)], expected[static_cast<std::size_t>(i)],
                        1e-12)
                << "trial " << trial << " row " << i;
    }
}

TEST(SoilHeat, WaterCarriedHeat)
{
    HeatColumn a(6), b(6);
    a.Uniform(0.1, 1.0, 2e6, 0);
    for (int j = 1; j <= 6; ++j)
        a.At(a.T)[j] = 2.0 + 0.5 * j;
    b = a;
    // Without water movement method 12 equals method 11 bit for bit.
    a.ImplicitStep(1800, 8, 1, 11);
    b.ImplicitStep(1800, 8, 1, 12);
    for (int j = 1; j <= 6; ++j)
        EXPECT_EQ(a.At(a.T)[j], b.At(b.T)[j]) << j;

    // A profile uniform at the boundary and water temperature stays so under any water flux.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> q(-1e-5, 1e-5);
    HeatColumn c(6);
    c.Uniform(0.1, 1.0, 2e6, 4.0);
    for (int step = 0; step < 5; ++step)
    {
        for (int j = 0; j <= 7; ++j)
        {
            c.At(c.wflux)[j] = q(rng);
            c.At(c.wlat)[j] = j >= 1 ? q(rng) : 0;
        }
        ImplicitHeatBoundary bd;
        bd.dts = 1800;
        bd.Tb = bd.Tbot = bd.Tw = 4.0;
        bd.method = 12;
        SolveHeatImplicit(0, 6, bd, c.Implicit());
        for (int j = 1; j <= 6; ++j)
            ASSERT_NEAR(c.At(c.Tnew)[j], 4.0, 1e-13) << j;
    }

    // Warm water infiltrating a cold column warms its top level more than conduction alone.
    HeatColumn dry(4), wet(4);
    dry.Uniform(0.1, 0.5, 2e6, 0.0);
    wet = dry;
    wet.At(wet.wflux)[0] = wet.At(wet.wflux)[1] = -1e-5; // 10 mm per 1000 s downward
    dry.ImplicitStep(1000, 0, 10, 12);
    wet.ImplicitStep(1000, 0, 10, 12);
    EXPECT_GT(wet.At(wet.T)[1], dry.At(dry.T)[1]);
    EXPECT_GT(wet.At(wet.T)[2], dry.At(dry.T)[2]);
    EXPECT_LT(wet.At(wet.T)[1], 10.0);
}

TEST(SoilHeat, SteadyLinearProfile)
{
    // 20 layers of 0.1 m between 10 degC at the surface and 0 degC below 2 m: the steady state is
    // linear, 10 (1 - z / 2) at the centres z = 0.05, 0.15, ...
    for (const bool implicit : {false, true})
    {
        SCOPED_TRACE(implicit ? "implicit" : "explicit");
        HeatColumn col(20);
        col.Uniform(0.1, 1.5, 2e6, 5.0);
        const double dts = implicit ? 86400 : 3600;
        const int steps = static_cast<int>(400 * 86400 / dts);
        for (int s = 0; s < steps; ++s)
        {
            if (implicit)
                col.ImplicitStep(dts, 0, 10);
            else
                col.ExplicitStep(dts, 0, 10);
        }
        for (int j = 1; j <= 20; ++j)
            EXPECT_NEAR(col.At(col.T)[j], 10 * (1 - (0.1 * j - 0.05) / 2), 1e-9) << j;
    }
}

TEST(SoilHeat, StepResponseOfAHalfSpace)
{
    // 100 layers of 0.05 m at 5 degC, the surface stepped to 15 degC: after 10 days
    // T = 5 + 10 erfc(z / (2 sqrt(kappa t))). The error falls when dz and dt are halved.
    const double lambda = 1.5, cv = 2e6, kappa = lambda / cv, t = 10 * 86400.0;
    double previous = 1e9;
    for (const int refine : {1, 2})
    {
        SCOPED_TRACE(refine);
        const int n = 100 * refine;
        const double d = 0.05 / refine;
        for (const bool implicit : {false, true})
        {
            HeatColumn col(n);
            col.Uniform(d, lambda, cv, 5.0);
            const double dts = 300.0 / refine;
            for (int s = 0; s < static_cast<int>(t / dts); ++s)
            {
                if (implicit)
                    col.ImplicitStep(dts, 5, 15);
                else
                    col.ExplicitStep(dts, 5, 15);
            }
            double worst = 0;
            for (int j = 1; j <= n; ++j)
            {
                const double z = d * (j - 0.5);
                const double exact = 5 + 10 * std::erfc(z / (2 * std::sqrt(kappa * t)));
                worst = std::max(worst, std::fabs(col.At(col.T)[j] - exact));
            }
            EXPECT_LT(worst, 0.05) << (implicit ? "implicit" : "explicit");
            if (implicit)
            {
                EXPECT_LT(worst, previous);
                previous = worst;
            }
        }
    }
}

// The unfrozen share and its derivative from the head tables, layer by layer: a layer's values
// depend on its own head (the temperature) and water content alone, whatever the layers above
// and below hold. Columns mixing thawed layers (a positive head), frozen ones (shifted by their
// water content or not), layers below the tables' limit and water contents outside theta_res ..
// theta_sat, against each layer's values in a column where every layer holds that layer's head
// and water content (the layers' tables differ: scale factors 1 .. 1.5).
TEST(SoilHeat, SaturationFromHeadTakesEachLayerAlone)
{
    const int n = 6;
    ColumnFixture fx(n, 0.1, Sand());
    SoilEntry& soil = fx.soil;
    for (int j = 0; j <= n; ++j)
        soil.BuildHeadTables(j, 1 + 0.1 * j);
    const double heads[] = {0.4, 0.0, -0.001, -0.3, -2.5, -9.99, -10, -30};
    const double ts = soil.theta_sat[1], tr = soil.theta_res[1];
    const double waters[] = {ts, tr + 0.9 * (ts - tr), tr + 0.3 * (ts - tr), tr, tr / 2, ts + 0.01};
    std::mt19937 random(3);
    for (int k = 0; k < 400; ++k)
    {
        std::vector<double> h(n + 1), w(n + 1), se(n + 1, -1), cap(n + 1, -1);
        for (int j = 1; j <= n; ++j)
        {
            // Often a thawed top over frozen layers, or frozen over thawed, or all thawed.
            const int kind = static_cast<int>(random() % 4);
            h[j] = kind == 0   ? heads[random() % 8]
                   : kind == 1 ? (j <= 2 ? 0.5 : -1.0)
                   : kind == 2 ? (j <= 2 ? -1.0 : 0.5)
                               : 0.2;
            w[j] = waters[random() % 6];
        }
        soil.SaturationFromHead(0, se.data(), cap.data(), h.data(), w.data());
        for (int i = 1; i <= n; ++i)
        {
            std::vector<double> hi(n + 1, h[i]), wi(n + 1, w[i]), sei(n + 1, -1), capi(n + 1, -1);
            soil.SaturationFromHead(0, sei.data(), capi.data(), hi.data(), wi.data());
            ASSERT_EQ(std::memcmp(&se[i], &sei[i], sizeof(double)), 0)
                << "case " << k << " layer " << i << " head " << h[i] << " water " << w[i];
            ASSERT_EQ(std::memcmp(&cap[i], &capi[i], sizeof(double)), 0)
                << "case " << k << " layer " << i << " head " << h[i] << " water " << w[i];
            ASSERT_GE(se[i], 0);
            ASSERT_LE(se[i], 1);
        }
    }
}

TEST(SoilHeat, StefanFreezingFront)
{
    // A wet sand column (theta 0.3) at 0.5 degC with the surface at -5 degC for 30 days freezes
    // to Stefan's depth sqrt(2 lambda_f |Ts| t / (L rho_w (theta - theta_r))).
    const int n = 60;
    const double dz = 0.05;
    ColumnFixture fx(n, dz, Sand());
    SoilEntry& soil = fx.soil;
    const double factor = 1.22;
    for (int j = 0; j <= n; ++j)
        soil.BuildHeadTables(j, factor);
    HeatColumn col(n);
    const double thetaW = 0.3, p = 0.43, ld = 2.5, lw = 0.5562, li = 2.33;
    const double L = 334000, rhoW = 1000;
    std::vector<double> theta(static_cast<std::size_t>(n + 2), thetaW);
    std::vector<double> thetaRes(static_cast<std::size_t>(n + 2), soil.theta_res[1]);
    std::vector<double> dSEdT(static_cast<std::size_t>(n + 2), 0.0);
    for (int j = 1; j <= n; ++j)
    {
        col.At(col.dz)[j] = dz;
        col.At(col.T)[j] = 0.5;
        col.At(col.thetaSat)[j] = p;
        col.At(col.lamDry)[j] = ld;
    }
    const double Ts = -5, dts = 600, t = 30 * 86400.0;
    for (int s = 0; s < static_cast<int>(t / dts); ++s)
    {
        soil.SaturationFromHead(0, col.At(col.SE), dSEdT.data(), col.At(col.T), theta.data());
        LayerThermalConductivity(0, n, 0, col.At(col.lambda), col.At(col.thetaSat), theta.data(),
                                 col.At(col.SE), col.At(col.lamDry), lw, li);
        LatentHeatTerm(0, n, theta.data(), thetaRes.data(), dSEdT.data(), L, rhoW);
        for (int j = 1; j <= n; ++j)
            col.At(col.Cv)[j] = LevelHeatCapacity(col.At(col.T)[j], col.At(col.SE)[j], thetaW,
                                                  dSEdT[static_cast<std::size_t>(j)], 1500, 800,
                                                  rhoW, 4187, 2090, 1940);
        col.ImplicitStep(dts, 0.5, Ts);
    }
    // Front: where SE crosses 0.5 (the freezing temperature of the table), between centres.
    soil.SaturationFromHead(0, col.At(col.SE), dSEdT.data(), col.At(col.T), theta.data());
    double front = 0;
    for (int j = 1; j < n; ++j)
        if (col.At(col.SE)[j] <= 0.5 && col.At(col.SE)[j + 1] > 0.5)
        {
            const double a = col.At(col.SE)[j], b = col.At(col.SE)[j + 1];
            front = dz * (j - 0.5) + dz * (0.5 - a) / (b - a);
        }
    // Frozen conductivity of the level, written out: g = 1 - p + w.
    const double g = 1 - p + thetaW;
    const double lf =
        g * std::pow(ld, (1 - p) / g) * std::pow(li, thetaW / g) + 0.0262 * (p - thetaW);
    const double stefan =
        std::sqrt(2 * lf * std::fabs(Ts) * t / (L * rhoW * (thetaW - soil.theta_res[1])));
    EXPECT_NEAR(front, stefan, 0.15 * stefan) << "lambda_f " << lf;
}

// The trial step counts the heat sub-steps on the first active level's increment alone, from
// that level's conductivity and capacity: the same bits as the whole column's explicit step, with
// the levels below holding anything (here not-a-number), under snow or not, for a single level
// and with or without a surface temperature.
TEST(SoilHeat, FirstLevelIncrementIsTheColumnsToTheBit)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> u(0, 1);
    const double nan = std::nan("");
    for (const int N : {1, 2, 9})
        for (const int top : {0, -1, -3})
            for (const bool surface : {false, true})
                for (int k = 0; k < 50; ++k)
                {
                    HeatColumn col(N, 4);
                    const int a = top + 1;
                    for (int j = a; j <= N; ++j)
                    {
                        col.At(col.dz)[j] = 0.05 + 0.5 * u(random);
                        col.At(col.T)[j] = -15 + 30 * u(random);
                        col.At(col.lambda)[j] = 0.1 + 2.5 * u(random);
                        col.At(col.Cv)[j] = 1e5 + 3e6 * u(random) + (u(random) < 0.3 ? 5e7 : 0);
                    }
                    const double Tlow = -5 + 15 * u(random), Tair = -20 + 40 * u(random);
                    const double nf = 0.3 + u(random), dts = 3600;
                    const double Ts = surface ? -10 + 20 * u(random) : kAbsentLevel;
                    LayerInterfaceFluxes(top, N, col.At(col.F), col.At(col.lambda), col.At(col.dz),
                                         col.At(col.T), Tlow, Tair, nf, Ts);
                    LayerFluxDivergence(top, N, col.At(col.inc), col.At(col.F), col.At(col.dz),
                                        col.At(col.Cv), dts);
                    const double whole = col.At(col.inc)[a];
                    for (int j = a + 1; j <= N; ++j)
                        col.At(col.lambda)[j] = col.At(col.Cv)[j] = nan;
                    const double first =
                        FirstLevelIncrement(top, N, col.At(col.lambda), col.At(col.dz),
                                            col.At(col.T), col.At(col.Cv), Tlow, Tair, nf, Ts, dts);
                    ASSERT_EQ(std::memcmp(&first, &whole, sizeof first), 0)
                        << "N " << N << " top " << top << " case " << k << ": " << first
                        << " against " << whole;
                }
}

// The implicit step built and eliminated row by row against the matrix built whole (the
// couplings, the water carried by the fluxes, the boundary rows) and then handed to
// SolveTridiagonal: the same temperatures to the last bit.
TEST(SoilHeat, ImplicitStepIsTheThomasSolveOfItsMatrixToTheBit)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<double> u(0, 1);
    const double cw = 4187000.0; // J/(m3 K) of the water the fluxes carry
    for (const int N : {1, 2, 9})
        for (const int top : {0, -1, -3})
            for (const int method : {11, 12})
                for (int k = 0; k < 40; ++k)
                {
                    HeatColumn col(N, 4);
                    const int a = top + 1;
                    for (int j = top; j <= N; ++j)
                    {
                        const double r = u(random);
                        col.At(col.wflux)[j] =
                            r < 0.2 ? 0.0 : (r < 0.6 ? -1 : 1) * 1e-5 * u(random);
                        if (j < a)
                            continue;
                        col.At(col.dz)[j] = 0.05 + 0.5 * u(random);
                        col.At(col.T)[j] = -15 + 30 * u(random);
                        col.At(col.lambda)[j] = 0.1 + 2.5 * u(random);
                        col.At(col.Cv)[j] = 1e5 + 3e6 * u(random) + (u(random) < 0.3 ? 5e7 : 0);
                        col.At(col.wlat)[j] = u(random) < 0.5 ? 0.0 : -1e-6 * u(random);
                    }
                    ImplicitHeatBoundary b;
                    b.dts = u(random) < 0.5 ? 1800 : 60 + 3000 * u(random);
                    b.nf = 0.3 + u(random);
                    b.Tb = -20 + 40 * u(random);
                    b.Tbot = -5 + 15 * u(random);
                    b.Tw = -5 + 20 * u(random);
                    b.method = method;
                    SolveHeatImplicit(top, N, b, col.Implicit());

                    // The matrix built whole, then the Thomas solve.
                    const bool water = method >= 12;
                    const double dts = b.dts;
                    const double* l = col.At(col.lambda);
                    const double* C = col.At(col.Cv);
                    const double* dz = col.At(col.dz);
                    const double* q = col.At(col.wflux);
                    std::vector<double> sub(20), dia(20), sup(20), rhs(20), x(20);
                    const int o = 5; // index offset: level j at j + o
                    const auto kw = [&](int j) { return cw * dts / (dz[j] * C[j]); };
                    double wtop = 2 * dts * l[a] / (dz[a] * dz[a] * C[a]);
                    double wbot = 2 * dts * l[N] / (dz[N] * dz[N] * C[N]);
                    for (int j = a + 1; j <= N; ++j)
                        sub[j + o] = -2 * dts * l[j - 1] / ((dz[j - 1] + dz[j]) * dz[j] * C[j]);
                    for (int j = a; j <= N - 1; ++j)
                        sup[j + o] = -2 * dts * l[j] / ((dz[j] + dz[j + 1]) * dz[j] * C[j]);
                    if (water)
                    {
                        if (q[top] < 0)
                            wtop -= q[top] * kw(a);
                        for (int j = a; j <= N - 1; ++j)
                            if (q[j] > 0)
                                sup[j + o] -= q[j] * kw(j);
                        for (int j = a + 1; j <= N; ++j)
                            if (q[j - 1] < 0)
                                sub[j + o] += q[j - 1] * kw(j);
                        if (q[N] > 0)
                            wbot += q[N] * kw(N);
                    }
                    for (int j = a; j <= N; ++j)
                    {
                        const double lat =
                            water ? col.At(col.wlat)[j] * cw * dts / (dz[j] * C[j]) : 0;
                        dia[j + o] = 1 - sub[j + o] - sup[j + o] - lat;
                        rhs[j + o] = col.At(col.T)[j] - b.Tw * lat;
                    }
                    dia[a + o] += wtop;
                    rhs[a + o] += wtop * b.Tb * b.nf;
                    dia[N + o] += wbot;
                    rhs[N + o] += wbot * b.Tbot;
                    SolveTridiagonal(a + o, N + o, sub.data(), dia.data(), sup.data(), rhs.data(),
                                     x.data());
                    for (int j = a; j <= N; ++j)
                        ASSERT_EQ(std::memcmp(&col.At(col.Tnew)[j], &x[j + o], sizeof(double)), 0)
                            << "N " << N << " top " << top << " method " << method << " case " << k
                            << " level " << j << ": " << col.At(col.Tnew)[j] << " against "
                            << x[j + o];
                }
}

// The capacity's blend of the ice capacities with one division against the form with two.
TEST(SoilHeat, IceCapacityBlendIsTheTwoDivisionFormToTheBit)
{
    std::mt19937 random(9);
    std::uniform_real_distribution<double> u(0, 1);
    const double cIce0 = 2090, cIce20 = 1940;
    std::vector<double> temperatures = {-20, -19.999999999999996, -10, -1e-300, -5e-324, -0.1,
                                        -3.3};
    for (int k = 0; k < 100000; ++k)
        temperatures.push_back(-20 * u(random) * (u(random) < 0.1 ? 1e-6 : 1));
    for (const double T : temperatures)
    {
        const double SE = u(random), theta = 0.05 + 0.4 * u(random), latent = 1e6 * u(random);
        const double cIce = (T / -20) * cIce20 + (1 + T / 20) * cIce0;
        const double expected =
            1500 * 800.0 + (SE * 4187 + (1 - SE) * cIce) * 1000 * theta + latent;
        const double got =
            LevelHeatCapacity(T, SE, theta, latent, 1500, 800, 1000, 4187, cIce0, cIce20);
        ASSERT_EQ(std::memcmp(&got, &expected, sizeof got), 0)
            << "T " << T << ": " << got << " against " << expected;
    }
}

TEST(SoilHeat, HeatSubStepCount)
{
    struct Case
    {
        const char* name;
        double a, Tair, Tk, dts;
        int n;
    };
    // Shortest step 60 s, longest 1800 s.
    const Case cases[] = {
        {"small increment, step within the longest", 0.1, 4, 0, 1800, 1},
        {"step longer than the longest", 0.1, 4, 0, 3600, 2},
        {"rounded up", 0.1, 4, 0, 5000, 3},
        {"large increment: a quarter of the difference times n", 10, 4, 0, 1800, 10},
        {"no difference: down to the shortest step", 10, 2, 2, 1800, 30},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HeatSubStepCount(c.a, c.Tair, c.Tk, c.dts, 60, 1800), c.n);
    }
}

TEST(SoilHeat, SurfaceNFactorFallbacks)
{
    struct Case
    {
        const char* name;
        double nf, freezing, thawing, Tair, expected;
    };
    const Case cases[] = {
        {"land use value for the date", 0.7, 0.5, 0.9, -3, 0.7},
        {"none: land use freezing factor below 0 degC", -99999, 0.5, 0.9, -3, 0.5},
        {"none: land use thawing factor at 0 degC", -99999, 0.5, 0.9, 0, 0.9},
        {"none at all, freezing", -99999, -99999, -99999, -3, 0.8},
        {"none at all, thawing", -99999, -99999, -99999, 3, 1.2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SurfaceNFactor(c.nf, c.freezing, c.thawing, 0.8, 1.2, c.Tair), c.expected);
    }
}

TEST(SoilHeat, SurfaceTemperatureOverSnow)
{
    // Snow levels -1 and 0 above the soil; arrays indexed from -1.
    double T[] = {-4, -2, 1}, dz[] = {0.1, 0.1, 0.2}, theta[] = {0.3, 0.3, 0.3}, SE[] = {0, 0.1, 1},
           lambda[] = {0.3, 0.3, 1.0};
    SnowSurfaceInputs in;
    in.T = T + 1;
    in.dz = dz + 1;
    in.theta = theta + 1;
    in.SE = SE + 1;
    in.lambda = lambda + 1;
    in.Tair = 2;
    in.stepMinutes = 60;
    in.nfFreezing = 0.8;
    in.nfThawing = 1.1;
    in.top = -1; // one level (0) holds snow

    // Negative balance: the top snow level's temperature, n-factor 1.
    in.E = -5;
    SnowSurfaceResult r = SnowSurfaceTemperature(in);
    EXPECT_EQ(r.Ts, -2);
    EXPECT_EQ(r.nf, 1);
    // No balance and a frozen snow surface: its temperature, at least Tair - 13.
    in.E = 0;
    in.surftempK = 270.16;
    r = SnowSurfaceTemperature(in);
    EXPECT_NEAR(r.Ts, -3, 1e-12);
    EXPECT_EQ(r.nf, 0.8);
    in.surftempK = 250;
    EXPECT_EQ(SnowSurfaceTemperature(in).Ts, -11);
    // A melting surface without balance counts as a non-positive balance.
    in.surftempK = 273.16;
    EXPECT_EQ(SnowSurfaceTemperature(in).Ts, -2);

    // One level, a balance above its melt energy: m = 30 mm, a = 3, b = 27,
    // Emax = (337500 a - (4187 b + 2100 a) T[0]) / 3600 = 347.555 W/m2; Ts capped at Tair + 13.
    in.E = 500;
    r = SnowSurfaceTemperature(in);
    EXPECT_TRUE(r.lowered);
    EXPECT_NEAR(r.E, (337500.0 * 3 + (4187.0 * 27 + 2100.0 * 3) * 2) / 3600, 1e-9);
    EXPECT_EQ(r.Ts, 15);
    EXPECT_EQ(r.nf, 1.1);
    // A small balance that would give a negative surface temperature: 0.
    in.E = 5;
    r = SnowSurfaceTemperature(in);
    EXPECT_FALSE(r.lowered);
    EXPECT_EQ(r.Ts, 0);
    // Two levels: the capacity-weighted mean of both (-3 here, equal ice) plus 0.2 E / (2 0.3).
    SE[1] = 0;
    in.top = -2;
    in.E = 12;
    r = SnowSurfaceTemperature(in);
    EXPECT_NEAR(r.Ts, 1.0, 1e-12);
    EXPECT_FALSE(r.lowered);
}

TEST(SoilHeat, FreezingTemperatureOfATable)
{
    // v[j] at -10 j / n degC.
    std::vector<double> v(21);
    for (int j = 0; j <= 20; ++j)
        v[static_cast<std::size_t>(j)] = 1 - j / 20.0;
    EXPECT_DOUBLE_EQ(FreezingTemperature(v.data(), 20, 0.5), -5.0);
    EXPECT_DOUBLE_EQ(FreezingTemperature(v.data(), 20, 0.96), -0.5);  // v[1] qualifies
    EXPECT_DOUBLE_EQ(FreezingTemperature(v.data(), 20, -1.0), -10.0); // none: j = n
    EXPECT_DOUBLE_EQ(FreezingTemperature(v.data(), 1, 0.5), -10.0);
}

TEST(SoilHeat, ThawDepthAndFrozenSoilBelowTheTable)
{
    // 4 layers of 0.25 m below a surface at 0 m; freezing temperature 0 everywhere.
    const double Hb[] = {0, -0.25, -0.5, -0.75, -1.0};
    const double Tf[] = {0, 0, 0, 0, 0};
    struct Case
    {
        const char* name;
        std::vector<double> T; // levels 0..4
        double Tlow, thaw;
    };
    const std::vector<Case> cases = {
        {"thawed over frozen between layers 2 and 3", {9, 2, 1, -1, -2}, -3, -0.5},
        {"deepest crossing wins", {9, 1, -1, 1, -1}, -3, -0.75},
        {"thawed bottom over a frozen boundary", {9, -1, -2, 1, 2}, -1, -1.0},
        {"frozen throughout", {9, -1, -2, -1, -2}, -3, 0.0},
        {"thawed throughout", {9, 1, 2, 1, 2}, 1, 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(ThawDepth(4, c.T.data(), Tf, Hb, c.Tlow), c.thaw, 1e-12);
    }

    const double frozen[] = {0, -1, -2, -1, -2};
    // Frozen column, table at the surface: the whole depth; at mid-depth: the lower half.
    EXPECT_NEAR(FrozenSoilBelowTable(4, frozen, Tf, Hb, 0.0, -3, -2), 1.0, 1e-12);
    EXPECT_NEAR(FrozenSoilBelowTable(4, frozen, Tf, Hb, -0.5, -3, -2), 0.5, 1e-12);
    // Thawed above 0.5 m, frozen below (crossing at 0.5 m between the centres of 2 and 3).
    const double half[] = {0, 1, 1, -1, -1};
    EXPECT_NEAR(FrozenSoilBelowTable(4, half, Tf, Hb, 0.0, 1, -1), 0.5, 1e-12);
    EXPECT_NEAR(FrozenSoilBelowTable(4, half, Tf, Hb, -0.75, 1, -1), 0.25, 1e-12);
    // A warm surface over a frozen first layer: frozen from the crossing in its upper half.
    EXPECT_NEAR(FrozenLengthBelow(0, -0.125, 1, -1, 0), 0.0625, 1e-12);
}

// A segment wholly below the table takes f(za) = fa without its division: the same lengths to the
// last bit as the interpolation at the upper end, with tables above, inside and below the
// segment and ends at, above and below freezing (zeros of either sign among them).
TEST(SoilHeat, FrozenLengthBelowTheTableToTheBit)
{
    const auto plain = [](double za, double zb, double fa, double fb, double Ht)
    {
        const double upper = std::min(za, Ht);
        if (upper <= zb || za <= zb)
            return 0.0;
        const auto f = [&](double z) { return fa + (fb - fa) * (za - z) / (za - zb); };
        const double fu = f(upper);
        if (fu <= 0 && fb <= 0)
            return upper - zb;
        if (fu > 0 && fb > 0)
            return 0.0;
        const double z0 = za - fa / (fa - fb) * (za - zb);
        return fu <= 0 ? upper - z0 : z0 - zb;
    };
    std::mt19937 random(13);
    std::uniform_real_distribution<double> u(0, 1);
    const double ends[] = {0.0, -0.0, 1e-300, -1e-300, 0.5, -0.5};
    int belowTable = 0;
    for (int k = 0; k < 200000; ++k)
    {
        const double za = -2 * u(random), zb = za - (k % 50 == 0 ? 0.0 : 0.6 * u(random));
        const double fa = k % 7 == 0 ? ends[k / 7 % 6] : -5 + 10 * u(random);
        const double fb = k % 11 == 0 ? ends[k / 11 % 6] : -5 + 10 * u(random);
        const double r = u(random);
        const double Ht = r < 0.4 ? za + u(random) : r < 0.5 ? za : zb + (za - zb) * u(random);
        belowTable += Ht >= za && za > zb;
        const double got = FrozenLengthBelow(za, zb, fa, fb, Ht);
        const double expected = plain(za, zb, fa, fb, Ht);
        ASSERT_EQ(std::memcmp(&got, &expected, sizeof got), 0)
            << "za " << za << " zb " << zb << " fa " << fa << " fb " << fb << " Ht " << Ht << ": "
            << got << " against " << expected;
    }
    EXPECT_GT(belowTable, 50000);
}

TEST(SoilHeat, SnowReleaseIntoTheTopLayers)
{
    struct Case
    {
        const char* name;
        double R, theta1, expected1, expected2, excess;
    };
    // Layers of 0.1 m at 0.3, saturated at 0.4: room of 10 mm each.
    const Case cases[] = {
        {"within layer 1", 5, 0.3, 0.35, 0.3, 0},
        {"into layer 2", 15, 0.3, 0.4, 0.35, 0},
        {"beyond both: excess", 25, 0.3, 0.4, 0.4, 5},
        {"oversaturated layer 1 keeps its water", 5, 0.45, 0.45, 0.35, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        double theta[] = {0, c.theta1, 0.3, 0.3};
        const double sat[] = {0, 0.4, 0.4, 0.4}, dz[] = {0, 0.1, 0.1, 0.1};
        const double water0 = (theta[1] + theta[2]) * 100;
        const double excess = PlaceSnowRelease(c.R, 3, theta, sat, dz);
        EXPECT_NEAR(theta[1], c.expected1, 1e-12);
        EXPECT_NEAR(theta[2], c.expected2, 1e-12);
        EXPECT_EQ(theta[3], 0.3);
        EXPECT_NEAR(excess, c.excess, 1e-12);
        EXPECT_NEAR((theta[1] + theta[2]) * 100 + excess, water0 + c.R, 1e-12);
    }
}

TEST(SoilHeat, StartTemperatures)
{
    const double h[] = {0, -0.25, -0.5, -0.75, -1.0};
    double T[5];
    SoilStartTemperatures(4, h, 4, -4, T);
    const double expected[] = {4, -3, -1, 1, 3};
    for (int k = 0; k <= 4; ++k)
        EXPECT_NEAR(T[k], expected[k], 1e-12) << k;
    // Lower boundary equal to the air: uniform.
    SoilStartTemperatures(4, h, 2.5, 2.5, T);
    for (int k = 0; k <= 4; ++k)
        EXPECT_DOUBLE_EQ(T[k], 2.5) << k;
    // A column without thickness takes the air temperature.
    const double flat[] = {3, 3, 3};
    SoilStartTemperatures(2, flat, 5, -1, T);
    EXPECT_EQ(T[1], -1);
    EXPECT_EQ(T[2], -1);

    // Snow: levels 2 and 3 (the lowest) hold snow; level 1 none.
    const double S[] = {10, 0, 5, 5}, D[] = {0, 0, 0.2, 0.3}, G[] = {0, 0, 100.3, 100};
    double Ts[4] = {1, 1, 1, 1};
    EXPECT_EQ(SnowStartTemperatures(3, S, D, G, 2, -10, -9999, Ts), 2);
    EXPECT_EQ(Ts[0], -9999);
    EXPECT_EQ(Ts[1], -9999);
    EXPECT_NEAR(Ts[2], -10 + 12 * 0.2, 1e-9);
    EXPECT_NEAR(Ts[3], -10 + 12 * 0.7, 1e-9);
    // Warm air: never above 0.
    SnowStartTemperatures(3, S, D, G, 2, 5, -9999, Ts);
    EXPECT_EQ(Ts[2], 0);
    EXPECT_EQ(Ts[3], 0);
    // No snow in the lowest level: U = Ns + 1, every level nodata.
    const double none[] = {0, 5, 5, 0};
    EXPECT_EQ(SnowStartTemperatures(3, none, D, G, 2, -10, -9999, Ts), 4);
    for (double t : Ts)
        EXPECT_EQ(t, -9999);
}

TEST(SoilHeat, PreSpinUpDegreeDaysAndProfiles)
{
    double daily = 0, freezing = 0, thawing = 0;
    CloseDegreeDay(daily, 24, freezing, thawing); // a mean of exactly 0 thaws by 0
    EXPECT_EQ(freezing, 0);
    EXPECT_EQ(thawing, 0);
    daily = -48;
    CloseDegreeDay(daily, 24, freezing, thawing);
    EXPECT_EQ(freezing, 2);
    EXPECT_EQ(daily, 0);

    // Levels of 0.3 m, porosity 0.4, water 0.3, dry conductivity 2 (values from python3:
    // Lt = 1.1775342415152452, Lf = 1.8966251121858635).
    const double Lt = 1.1775342415152452, Lf = 1.8966251121858635;
    std::vector<double> dz(7, 0.3), p(7, 0.4), w(7, 0.3), ld(7, 2.0), h(7);
    for (int l = 0; l <= 6; ++l)
        h[static_cast<std::size_t>(l)] = -0.3 * l;
    SpinUpColumn col;
    col.N = 6;
    col.dz = dz.data();
    col.thetaSat = p.data();
    col.theta = w.data();
    col.lamDry = ld.data();
    col.h = h.data();
    col.Tann = -1;
    col.thawingDD = 1000;
    col.freezingDD = 2000;
    EXPECT_EQ(SpinUpReferenceDepthLevel(6, dz.data()), 4);
    const double ttop = (Lt * 1000 - Lf * 2000) / (Lf * 365);
    EXPECT_NEAR(SpinUpTTOP(col), ttop, 1e-12);
    std::vector<double> T(7, 99.0);
    SpinUpProfile(col, T.data());
    EXPECT_NEAR(T[4], ttop, 1e-12);
    EXPECT_NEAR(T[5], ttop + 0.3 * 0.06 / Lf, 1e-12);
    EXPECT_NEAR(T[6], ttop + 2 * 0.3 * 0.06 / Lf, 1e-12);
    EXPECT_NEAR(T[2], -2.389236073187833, 1e-12);
    EXPECT_NEAR(T[0], -1.0, 1e-12);

    // Only thawing: TTOP > 0, Tann at level 1 rising by dz qg / Lt; level 0 stays.
    col.freezingDD = 0;
    T.assign(7, 99.0);
    SpinUpProfile(col, T.data());
    EXPECT_EQ(T[0], 99.0);
    EXPECT_EQ(T[1], -1.0);
    EXPECT_NEAR(T[3], -1 + 2 * 0.3 * 0.06 / Lt, 1e-12);

    // A column under 1 m: k = N, reference level max(1, N / 3).
    EXPECT_EQ(SpinUpReferenceDepthLevel(3, dz.data()), 3);
}

TEST(SoilHeat, HeatAndWaterSubSteps)
{
    struct Case
    {
        int nHeat, nWater, hpw, nWaterAfter;
    };
    const Case cases[] = {
        {1, 5, 1, 5}, {5, 5, 1, 5}, {2, 1, 1, 2}, {6, 4, 1, 6}, {3, 1, 4, 1}, {9, 4, 3, 4},
    };
    const double ss = 3600;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.nHeat) + " heat, " + std::to_string(c.nWater) + " water");
        int nWater = c.nWater;
        const int hpw = HeatStepsPerWaterStep(c.nHeat, nWater);
        EXPECT_EQ(hpw, c.hpw);
        EXPECT_EQ(nWater, c.nWaterAfter);
        // Heat sub-steps of dtW / hpw integrate exactly the sub-step, never longer than the
        // trial's bound ss / nHeat.
        const double dtW = ss / nWater, dth = dtW / hpw;
        EXPECT_DOUBLE_EQ(nWater * hpw * dth, ss);
        EXPECT_LE(dth, ss / c.nHeat + 1e-9);
    }
}
