// One water sub-step of a 10-layer soil column (heads, fluxes, water update, averaged iterate,
// repeated until convergence) in ns per layer and iteration, with the stack-buffer water update
// and the general one side by side; and the two water updates alone.
//
// The column is loam in layers of 0.1 m, wetted from above at 1/5 of its saturated
// conductivity over a sub-step of 10 minutes, from a state that needs several iterations.
//
//   soilkernels_bench [repetitions]

#include "bench/bench_harness.h"
#include "core/log/diaglog.h"
#include "soil/column/unsatzon_column.h"
#include "tables/soil.h"

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr int kLayers = 10;
constexpr double kDt = 600;

void StartState(ColumnWork& w, const std::vector<double>& theta)
{
    for (int j = 0; j <= kLayers; ++j)
    {
        w.theta[j] = w.thetaStart[j] = w.thetaIt[j] = w.thetaNew[j] = theta[std::size_t(j)];
        w.q[j] = w.Lat[j] = w.Src[j] = w.Snk[j] = 0;
    }
}

// The iteration of one water sub-step with the chosen water update; returns the iterations.
int SubStep(const ColumnParams& p, ColumnWork& w, double Qin, bool fast)
{
    FluxOutputs out;
    int k = 0;
    for (;;)
    {
        ComputeLayerHeads(p, w, 0, k, 1);
        ComputeLayerFluxes(p, w, 0, 1, Qin, kDt, -9999, nullptr, out);
        if (fast)
            UpdateLayerWaterFast(p, w, kDt, 0, 10, 1, out);
        else
            UpdateLayerWater(p, w, kDt, 0, 10, 1, out);
        ++k;
        const double err = IterateSaturation(p, w, 0, k, 1, kDt, w.theta, w.thetaIt, nullptr);
        if (err <= (k >= 21 ? 5e-5 : 1e-5) || k >= 100)
            return k;
    }
}
} // namespace

int main(int argc, char** argv)
{
    const int repetitions = argc > 1 ? std::atoi(argv[1]) : 5;
    bench::ScratchFolder scratch("soilkernels_bench");
    std::ostringstream console;
    DiagnosticsLog log(scratch.File("diag.xml"), 0, &console);
    SoilEntry soil(1);
    soil.ReadBlock(&log, "1 loam method = MultipleHorizons; { layers = 10; thickness = 0.1; "
                         "ksat = 1e-5; theta_sat = 0.43; theta_res = 0.078; alpha = 3.6; "
                         "Par_n = 1.56; }\n");
    ColumnWork w(kLayers, 0, 0);
    ColumnParams p;
    p.soil = &soil;
    p.gwLevel = kLayers;
    p.gwDistance = -0.95;
    std::vector<double> theta(kLayers + 1);
    w.Hb[0] = 0;
    for (int j = 0; j <= kLayers; ++j)
    {
        w.dz[j] = 0.1;
        w.thetaSat[j] = 0.43;
        w.thetaRes[j] = 0.078;
        if (j >= 1)
            w.Hb[j] = w.Hb[j - 1] - 0.1;
        theta[std::size_t(j)] = 0.18 + 0.02 * (j % 3);
    }
    w.head[kLayers] = -0.95;
    const double Qin = 2e-6;
    const int cells = 20000;

    bench::Note("soil column kernels: " + std::to_string(kLayers) + " layers, " +
                std::to_string(cells) + " water sub-steps per run");
    for (bool fast : {true, false})
    {
        long iterations = 0;
        const double seconds = bench::Best(repetitions,
                                           [&]
                                           {
                                               iterations = 0;
                                               for (int c = 0; c < cells; ++c)
                                               {
                                                   StartState(w, theta);
                                                   iterations += SubStep(p, w, Qin, fast);
                                               }
                                           });
        const double units = double(iterations) * kLayers;
        bench::Report(std::string(fast ? "sub-step, stack update" : "sub-step, general update") +
                          " (" + std::to_string(iterations / cells) + " it)",
                      seconds, units / 1e6, "M layer-iterations/s");
        std::printf("%-36s %9.2f ns per layer and iteration\n", "", seconds / units * 1e9);
    }
    // The water updates alone, on the fluxes of the first iteration.
    StartState(w, theta);
    ComputeLayerHeads(p, w, 0, 0, 1);
    FluxOutputs out;
    ComputeLayerFluxes(p, w, 0, 1, Qin, kDt, -9999, nullptr, out);
    const std::vector<double> q(w.q, w.q + kLayers + 1);
    for (bool fast : {true, false})
    {
        const int calls = 200000;
        const double seconds =
            bench::Best(repetitions,
                        [&]
                        {
                            for (int c = 0; c < calls; ++c)
                            {
                                std::copy(q.begin(), q.end(), w.q);
                                if (fast)
                                    UpdateLayerWaterFast(p, w, kDt, 0, 10, 1, out);
                                else
                                    UpdateLayerWater(p, w, kDt, 0, 10, 1, out);
                            }
                        });
        bench::Report(fast ? "water update, stack buffers" : "water update, general", seconds,
                      double(calls) * kLayers / 1e6, "M layers/s");
        std::printf("%-36s %9.2f ns per layer\n", "", seconds / (double(calls) * kLayers) * 1e9);
    }
    return 0;
}
