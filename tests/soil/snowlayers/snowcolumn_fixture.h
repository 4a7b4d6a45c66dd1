#pragma once
// The soil model with heat transfer and, optionally, the layered snow model (one snow type of
// four levels) on the fixture's 2 x 4 cells (loam in columns 1 and 2, sand in 3 and 4, five
// layers of 0.2 m), with helpers that set a cell's pack and sum its water.

#include "config/tracer.h"
#include "soil/frame/unsatzon.h"
#include "tables/landuse.h"
#include "tests/soil/frame/soil_fixture.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

inline constexpr const char* kSnowColumnBlocks[] = {
    "1 loam method = MultipleHorizons; { layers = 5; thickness = 0.2; ksat = 2.89e-6; "
    "theta_sat = 0.43; theta_res = 0.078; alpha = 3.6; Par_n = 1.56; }\n",
    "2 sand method = MultipleHorizons; { layers = 5; thickness = 0.2; ksat = 8.25e-5; "
    "theta_sat = 0.43; theta_res = 0.045; alpha = 14.5; Par_n = 2.68; }\n"};

inline constexpr int kSnow = 4;

inline const std::string kSnowColumnHeat =
    "[heat_transfer]\n1\n11\n0\n0\n12\n-0.007\n800\n1500\n0.58\n1e-10\n"
    "0.5562\n2.33\n4187\n1940\n2090\n334000\n1000\n1.22\n0.5\n60\n1800\n1\n"
    "1\ntemper.txt\nt.sta 0\ntemper 0\n0\nthaw\n0\nse\n0\n";

// Four snow levels of at most 0.1 m, minimum density 200 kg/m3; the frozen share of soil water
// weighs fully (effectiveness 1), as without layered snow.
inline std::string LayeredSnow()
{
    std::string t = "[LayeredSnowModel]\n1\n1\n0.5\n0.6\n-1.5\n0.2\n0.08  # holding\n0.7\n1.0\n";
    for (const char* n : {"swes", "swel", "temperSnow", "thetaSnow", "hhydSnow", "hgeoSnow",
                          "quSnow", "thickSnow", "densSnow", "upperIndexSnow"})
        t += std::string(n) + "\n0\n";
    return t + "[LayeredSnowProperties]\n1\n1 fresh method = MultipleHorizons; { layers = 4; "
               "thickness = 0.1; ksat = 1e-4; theta_sat = 0.9; theta_res = 0.02; alpha = 5; "
               "Par_n = 2; DryDensity = 200; DryThermalConduct = 0.3; }\n";
}

struct SnowModel
{
    // layered: with "[LayeredSnowModel]"; prepare runs on the domain before the model is built;
    // files writes the state files into the model's directory. tracers: the tracer table, entry
    // 0 unused (empty: none); tracer t reads "concflux_tracer_<t>_input" (inputConc[t], 0).
    // section changes the soil model's section; subSteps: the soil sub-steps of a step.
    SnowModel(bool layered, double air, const std::function<void(SoilDomain&)>& prepare = {},
              const std::string& readMode = "0",
              const std::function<void(const std::string&)>& files = {},
              std::vector<TracerEntry> tracers = {},
              const std::function<void(SoilSection&)>& section = {}, int subSteps = 1)
        : domain(log.Log(), 5, kSnowColumnBlocks), landuse(2), table(std::move(tracers))
    {
        if (files)
            files(dir.Path());
        precipitation = domain.Add("precipitation", 0);
        temperature = domain.Add("temperature", air);
        rain = domain.Add("rain_fraction", 0);
        inputConc.assign(table.empty() ? 1 : table.size(), nullptr);
        for (std::size_t t = 1; t < table.size(); ++t)
        {
            inputConc[t] = domain.Add("concflux_tracer_" + std::to_string(t) + "_input", 0);
            table[t].path = dir.Path() + "/";
        }
        if (prepare)
            prepare(domain);
        SoilSection soil;
        soil.readMode = readMode;
        if (section)
            section(soil);
        const std::string path = dir.File("control.txt");
        WriteFile(path, soil.Text() + kSnowColumnHeat + (layered ? LayeredSnow() : ""));
        SubmodelSettings s = domain.Settings(path, dir.Path() + "/", dir.Path() + "/");
        s.landuseTable = landuse.data();
        s.registry = &registry;
        model = std::make_unique<unsatzonmodellklasse>(error, &log.Log(), s, nullptr, nullptr,
                                                       subSteps);
        // The second set-up reads the state section at a restart: runs start cold here.
        const int nt = table.empty() ? 0 : static_cast<int>(table.size()) - 1;
        if (error == 0 && readMode == "0")
            model->InitTracerGrids(error, nt, nt > 0 ? table.data() : nullptr, registry,
                                   kStatisticRegistryCapacity);
        if (error == 0)
            model->SelectWaterInputGrid(false);
    }
    Grid G(const char* name)
    {
        const int e = model->FindGrid(name, false);
        return e > 0 ? domain.Pool()[e].grid : nullptr;
    }
    Stack S(SnowStack s) const { return model->SnowStackOf(s).stack; }
    double SoilWater(int r, int c) const
    {
        Stack theta = model->GridOf(SoilGrid::Theta).stack;
        double w = 0;
        for (int l = 1; l <= 5; ++l)
            w += 1000 * theta[r][c][l] * 0.2;
        return w;
    }
    double SnowWater(int r, int c) const
    {
        double w = 0;
        for (int s = 1; s <= kSnow; ++s)
            w += S(SnowStack::Solid)[r][c][s] + S(SnowStack::Liquid)[r][c][s];
        return w;
    }
    // A pack on the lowest levels from..4 of (solid, liquid) mm each at density 0.25 and T.
    void Pack(int r, int c, int from, double solid, double liquid, double T)
    {
        for (int s = from; s <= kSnow; ++s)
        {
            S(SnowStack::Solid)[r][c][s] = solid;
            S(SnowStack::Liquid)[r][c][s] = liquid;
            S(SnowStack::Density)[r][c][s] = 0.25;
            S(SnowStack::Thickness)[r][c][s] = (solid + liquid) / 0.25 / 1000;
            S(SnowStack::Temperature)[r][c][s] = T;
        }
        model->SnowStackOf(SnowStack::UpperIndex).grid[r][c] = from;
    }
    void Step(int hour)
    {
        const ModelDate d{0, hour % 24, 1 + hour / 24, 1, 2001};
        model->StepStart(d);
        model->SubStep(d);
        model->StepEnd(d);
    }

    TempDir dir;
    CapturedLog log;
    SoilDomain domain;
    std::vector<LanduseEntry> landuse;
    std::vector<TracerEntry> table;
    std::vector<Grid> inputConc;
    Grid precipitation = nullptr, temperature = nullptr, rain = nullptr;
    int error = -1;
    StatisticRegistry registry = CreateStatisticRegistry();
    std::unique_ptr<unsatzonmodellklasse> model;
};
