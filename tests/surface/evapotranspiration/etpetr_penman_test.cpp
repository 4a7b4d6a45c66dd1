#include "surface/evapotranspiration/etpetr_physics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace etp;

namespace
{
// FAO-56's reference surface on one layer: r_s = 70 s/m day and night (VCF 1, LAI 35.714,
// r_sc 70: 70 / (1 - 0.6^35.714) and 1 / (4e-4 35.714)), r_a = 208 / u2 through the roughness
// length that gives it in the logarithmic form, z0 = 20 exp(-sqrt(r_a (1 + 0.54 u) / 4.72)).
PenmanInput Reference(double T, double u2, double vpdHpa, double pressureHpa)
{
    PenmanInput in;
    in.T = T;
    in.wind = u2;
    in.z0 = 20.0 * std::exp(-std::sqrt(208.0 / u2 * (1 + 0.54 * u2) / 4.72));
    in.es = SaturationVapourPressure(T);
    in.ea = in.es - vpdHpa;
    in.pressure = pressureHpa;
    in.lai = 35.714;
    in.vcf = 1;
    in.rsc = 70;
    in.rsi = 70;
    in.netRadiation = true;
    return in;
}
constexpr double kWhPerMJ = 1e6 / 3600.0;
} // namespace

TEST(PenmanMonteith, Fao56WorkedExamples)
{
    // The differences to FAO-56 come from the constants of this form: Delta from 25029 and
    // 17.26 (FAO-56 eq. 13: 4098 x 0.6108 and 17.27), gamma from cp / 0.622 = 1.6158 and a
    // latent heat of 2500.8 - 2.372 T J/g (FAO-56: 2.45 MJ/kg), the vapour density factor
    // 0.216876 and the latent heat 694.67 - 0.6589 T Wh/m2 per mm of the energy term.
    {
        SCOPED_TRACE("Example 18, Uccle, 6 July: ET0 3.88 mm/day");
        PenmanInput in = Reference(16.9, 2.078, 5.89, 1001);
        in.radiation = 13.28 * kWhPerMJ; // Rn - G, G = 0
        in.stepMinutes = 1440;
        in.share = 1;
        PenmanState state;
        const PenmanResult r = PenmanLayer(in, state);
        EXPECT_NEAR(r.transpiration, 3.88, 0.01 * 3.88);
        EXPECT_NEAR(r.transpiration, 3.887, 0.001);
        EXPECT_NEAR(state.raTop, 208 / 2.078, 1e-6);
    }
    {
        SCOPED_TRACE("Example 19, N'Diaye, 1 October 14-15 h: ET0 0.63 mm/h");
        const double es = SaturationVapourPressure(38);
        PenmanInput in = Reference(38, 3.3, es * (1 - 0.52), 1012);
        in.radiation = (1.749 - 0.175) * kWhPerMJ;
        in.stepMinutes = 60;
        PenmanState state;
        EXPECT_NEAR(PenmanLayer(in, state).transpiration, 0.638, 0.03 * 0.638);
    }
    {
        SCOPED_TRACE("Example 19, 02-03 h: ET0 0.0 (its own terms give 0.0044)");
        const double es = SaturationVapourPressure(28);
        PenmanInput in = Reference(28, 1.9, es * (1 - 0.9), 1012);
        in.radiation = (-0.100 + 0.050) * kWhPerMJ;
        in.stepMinutes = 60;
        in.day = false;
        PenmanState state;
        EXPECT_NEAR(PenmanLayer(in, state).transpiration, 0.0045, 0.001);
    }
}

TEST(PenmanMonteith, ThreeLayersPassTheEnergyDown)
{
    // Net radiation R at the top: the energy absorbed by the three layers and the stream under
    // the lowest add up to R; below the top r_a = r_a1 + D x (LAI above).
    const double L = 694.67 - 0.6589 * 15;
    PenmanInput in;
    in.T = 15;
    in.es = SaturationVapourPressure(15);
    in.ea = 0.7 * in.es;
    in.wind = 2;
    in.netRadiation = true;
    in.radiation = 3000;
    in.vcf = 0.8;
    in.rsc = 60;
    in.rsi = 10;
    in.rss = 200;
    const double lai[4] = {0, 4, 2, 1};
    PenmanState state;
    double absorbed = 0;
    double laiSum = 0;
    std::vector<PenmanResult> results;
    for (int l = 1; l <= 3; ++l)
    {
        in.layer = l;
        in.lai = lai[l];
        in.lowest = l == 3;
        if (l > 1)
            laiSum += lai[l - 1];
        in.laiSum = laiSum;
        const double before = l == 1 ? 3000 / L : state.stream;
        results.push_back(PenmanLayer(in, state));
        absorbed += before - state.stream;
    }
    EXPECT_NEAR(absorbed + state.stream, 3000 / L, 1e-12);
    EXPECT_EQ(results[0].soil, 0);
    EXPECT_EQ(results[1].soil, 0);
    EXPECT_GT(results[2].soil, 0);
    // The resistance below the top: the same layer with a larger LAI above it transpires less.
    PenmanState s1{state.raTop, 1.0};
    PenmanState s2{state.raTop, 1.0};
    in.layer = 2;
    in.laiSum = 1;
    const double near = PenmanLayer(in, s1).transpiration;
    in.laiSum = 6;
    EXPECT_LT(PenmanLayer(in, s2).transpiration, near);
}

TEST(PenmanMonteith, EdgeCases)
{
    EXPECT_DOUBLE_EQ(AerodynamicResistance(2.5, 1), 25 / 1.54);
    EXPECT_DOUBLE_EQ(AerodynamicResistance(2.0, 1), 4.72 * std::log(10.0) * std::log(10.0) / 1.54);
    EXPECT_EQ(CanopyResistance(true, false, 0, 1, 70), 2500);
    EXPECT_EQ(CanopyResistance(false, false, 3, 0, 70), 2500);
    EXPECT_EQ(CanopyResistance(true, false, 3, 1, 0), 0);
    EXPECT_DOUBLE_EQ(CanopyResistance(false, false, 2, 0.5, 70), 1 / (4e-4));
    EXPECT_DOUBLE_EQ(CanopyResistance(false, true, 2, 0.5, 70), 70 / (1 - std::pow(0.6, 1.0)));

    PenmanInput in;
    in.T = 10;
    in.es = in.ea = SaturationVapourPressure(10);
    in.netRadiation = true;
    in.lai = 3;
    in.vcf = 0.9;
    in.rsc = 50;
    {
        SCOPED_TRACE("R = 0 and VPD = 0: zeros");
        PenmanState s;
        const PenmanResult r = PenmanLayer(in, s);
        EXPECT_EQ(r.transpiration, 0);
        EXPECT_EQ(r.interception, 0);
        EXPECT_EQ(r.soil, 0);
    }
    {
        SCOPED_TRACE("ea above es: VPD 0");
        PenmanState s;
        in.ea = in.es + 5;
        EXPECT_EQ(PenmanLayer(in, s).transpiration, 0);
    }
    {
        SCOPED_TRACE("open water, one layer: (eps max(R, 0) + K) / (eps + 1)");
        PenmanInput w = in;
        w.ea = 0.5 * w.es;
        w.radiation = 500;
        w.openWater = true;
        w.lai = w.vcf = w.rsc = 0;
        w.z0 = 0.001;
        PenmanState s;
        const PenmanResult r = PenmanLayer(w, s);
        const double T = 10, L = 694.67 - 0.6589 * T, lambda = 2500.8 - 2.372 * T;
        const double delta = 25029 * std::exp(17.26 * T / (T + 237.3)) / std::pow(T + 237.3, 2);
        const double eps = delta / (1.6158 * 1013 / lambda);
        const double ra = AerodynamicResistance(0.001, 0);
        const double K = 1440 * 60 * 0.216876 * 0.5 * w.es / (T + 273.15) / ra;
        EXPECT_NEAR(r.transpiration, (eps * 500 / L + K) / (eps + 1), 1e-12);
        EXPECT_EQ(r.interception, 0);
        EXPECT_EQ(r.soil, 0);
    }
    {
        SCOPED_TRACE("global radiation at night: negative top layer, nothing below");
        PenmanInput g = in;
        g.netRadiation = false;
        g.day = false;
        g.sigmaDt = 24 * 5.67e-8;
        g.ea = g.es;
        PenmanState s;
        EXPECT_LT(PenmanLayer(g, s).transpiration, 0);
        EXPECT_EQ(s.stream, 0);
        g.layer = 2;
        EXPECT_EQ(PenmanLayer(g, s).transpiration, 0);
    }
}
