#pragma once
// A soil column for the column kernels: one soil type of n equal layers read from a block, the
// work arrays of one row with thickness, limits and boundary heights filled (surface at 0 m),
// and the cell parameters of a soil-only column without groundwater coupling.

#include "soil/column/unsatzon_column.h"
#include "tables/soil.h"

#include "tests/support/test_support.h"

#include <cmath>
#include <string>

// Van Genuchten (1980) - Mualem (1976) soils, Carsel and Parrish (1988), table 3, with ksat
// given in m/s.
struct SoilProperties
{
    double thetaS = 0.43;
    double thetaR = 0.078;
    double alpha = 3.6; // 1/m
    double n = 1.56;
    double ksat = 1e-5; // m/s
    double maxratio = 100;
};

inline SoilProperties Loam()
{
    return {};
}
inline SoilProperties Sand()
{
    return {0.43, 0.045, 14.5, 2.68, 1e-5, 1000};
}

// Effective saturation at suction h (m) and the Mualem relative conductivity, computed here
// from the closed forms, independent of the soil table's look-up.
inline double VgSe(const SoilProperties& s, double h)
{
    const double m = 1 - 1 / s.n;
    return h <= 0 ? 1.0 : std::pow(1 + std::pow(s.alpha * h, s.n), -m);
}
inline double MualemKr(const SoilProperties& s, double se)
{
    const double m = 1 - 1 / s.n;
    const double t = 1 - std::pow(1 - std::pow(se, 1 / m), m);
    return std::sqrt(se) * t * t;
}

class ColumnFixture
{
  public:
    ColumnFixture(int layers, double dz, const SoilProperties& s = Loam(), int tracers = 0,
                  int snowLayers = 0)
        : properties(s), work(layers, snowLayers, tracers)
    {
        const std::string block =
            "1 test method = MultipleHorizons; { layers = " + std::to_string(layers) +
            "; thickness = " + Num(dz) + "; ksat = " + Num(s.ksat) +
            "; theta_sat = " + Num(s.thetaS) + "; theta_res = " + Num(s.thetaR) +
            "; alpha = " + Num(s.alpha) + "; Par_n = " + Num(s.n) +
            "; maxratio = " + Num(s.maxratio) + "; }\n";
        soil.ReadBlock(&log.Log(), block);
        params.soil = &soil;
        work.Hb[0] = 0;
        for (int j = 0; j <= layers; ++j)
        {
            work.dz[j] = soil.thickness[static_cast<std::size_t>(j)];
            work.thetaSat[j] = soil.theta_sat[static_cast<std::size_t>(j)];
            work.thetaRes[j] = soil.theta_res[static_cast<std::size_t>(j)];
            if (j >= 1)
                work.Hb[j] = work.Hb[j - 1] - work.dz[j];
        }
        params.gwLevel = layers;
        params.gwDistance = work.Hb[layers];
    }

    // Sets theta, thetaStart, thetaIt and thetaNew of layer j.
    void SetTheta(int j, double theta)
    {
        work.theta[j] = work.thetaStart[j] = work.thetaIt[j] = work.thetaNew[j] = theta;
    }

    // Water of the column, m.
    double Water() const
    {
        double sum = 0;
        for (int j = 1; j <= work.N; ++j)
            sum += work.theta[j] * work.dz[j];
        return sum;
    }

    double Centre(int j) const { return (work.Hb[j - 1] + work.Hb[j]) / 2; }

    static std::string Num(double v)
    {
        char b[40];
        std::snprintf(b, sizeof b, "%.17g", v);
        return b;
    }

    CapturedLog log;
    SoilProperties properties;
    SoilEntry soil{1};
    ColumnWork work;
    ColumnParams params;
};
