#pragma once
// The soil model on the fixture's 2 x 4 cells (loam in columns 1 and 2, sand in 3 and 4, five
// layers of 0.2 m, ksat in m/s) ready to run its time step, with an optional tracer table and
// hooks before the construction (grids of other modules) and before the second set-up step
// (switches the driver sets there).

#include "config/defltuzr.h" // HruRecord
#include "config/tracer.h"
#include "soil/frame/unsatzon.h"
#include "tables/landuse.h"
#include "tests/soil/frame/soil_fixture.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Carsel and Parrish (1988), table 3, with ksat in m/s: loam 2.89e-6, sand 8.25e-5.
inline constexpr const char* kStepSoilBlocks[] = {
    "1 loam method = MultipleHorizons; { layers = 5; thickness = 0.2; ksat = 2.89e-6; "
    "theta_sat = 0.43; theta_res = 0.078; alpha = 3.6; Par_n = 1.56; }\n",
    "2 sand method = MultipleHorizons; { layers = 5; thickness = 0.2; ksat = 8.25e-5; "
    "theta_sat = 0.43; theta_res = 0.045; alpha = 14.5; Par_n = 2.68; }\n"};

// The same soils with a less conductive subsoil (layers 3 to 5 at a third of the ksat above), so
// that the layers above it give interflow.
inline constexpr const char* kStepSubsoilBlocks[] = {
    "1 loam method = MultipleHorizons; { layers = 2 3; thickness = 0.2; ksat = 2.89e-6 9.6e-7; "
    "theta_sat = 0.43; theta_res = 0.078; alpha = 3.6; Par_n = 1.56; }\n",
    "2 sand method = MultipleHorizons; { layers = 2 3; thickness = 0.2; ksat = 8.25e-5 2.75e-5; "
    "theta_sat = 0.43; theta_res = 0.045; alpha = 14.5; Par_n = 2.68; }\n"};

// A tracer of the table: evaporating or not, its start concentration in the soil and the aquifer,
// radioactive with halfTime (days) when that is above 0.
inline TracerEntry StepTracer(const char* name, bool evaporating, double start, double halfTime = 0)
{
    TracerEntry e;
    e.shortName = name;
    e.evaporating = evaporating ? 1 : 0;
    e.radioactive = halfTime > 0 ? 1 : 0;
    e.halfTime = halfTime > 0 ? halfTime : -9999;
    e.soilIni = start;
    e.gwIni = start;
    e.statExt = "sta";
    e.gridExt = "asc";
    return e;
}

struct SoilStepModel
{
    // tracers: the table, entry 0 unused (empty: no tracers); each tracer t gets the input
    // concentration grid "concflux_tracer_<t>_input" (inputConc[t], value 0). blocks: the two
    // soil blocks (five layers). hru: the master cells of the hydrologic response units
    // (switches them on; `before` adds their two grids). subSteps: the driver's sub-steps of the
    // soil model per step.
    explicit SoilStepModel(const SoilSection& section = SoilSection(),
                           std::vector<TracerEntry> tracers = {},
                           const std::function<void(SoilDomain&)>& before = nullptr,
                           const std::function<void(unsatzonmodellklasse&)>& wire = nullptr,
                           const char* const* blocks = kStepSoilBlocks,
                           const std::vector<HruRecord>* hru = nullptr, int subSteps = 1)
        : domain(log.Log(), 5, blocks), landuse(2), table(std::move(tracers))
    {
        precipitation = domain.Add("precipitation", 0);
        domain.Add("temperature", 10);
        inputConc.assign(table.empty() ? 1 : table.size(), nullptr);
        for (std::size_t t = 1; t < table.size(); ++t)
        {
            inputConc[t] = domain.Add("concflux_tracer_" + std::to_string(t) + "_input", 0);
            table[t].path = dir.Path() + "/";
        }
        if (before)
            before(domain);
        const std::string path = dir.File("control.txt");
        WriteFile(path, section.Text());
        SubmodelSettings s = domain.Settings(path, dir.Path() + "/", dir.Path() + "/");
        s.landuseTable = landuse.data();
        s.registry = &registry;
        if (hru)
        {
            s.spinUp = 1;
            s.hruList = hru;
        }
        model = std::make_unique<unsatzonmodellklasse>(error, &log.Log(), s, nullptr, nullptr,
                                                       subSteps);
        if (error == 0 && wire)
            wire(*model);
        const int nt = table.empty() ? 0 : static_cast<int>(table.size()) - 1;
        if (error == 0)
            model->InitTracerGrids(error, nt, nt > 0 ? table.data() : nullptr, registry,
                                   kStatisticRegistryCapacity);
        if (error == 0)
            model->SelectWaterInputGrid(false);
    }
    Grid G(const std::string& name)
    {
        const int e = model->FindGrid(name, false);
        return e > 0 ? domain.Pool()[e].grid : nullptr;
    }
    void Step(int hour, int minute = 0)
    {
        const ModelDate d{minute, hour % 24, 1 + hour / 24, 6, 2001};
        model->StepStart(d);
        for (int k = 1; k <= model->GetSubSteps(); ++k)
            model->SubStep(d);
        model->ComputeMaxPumping();
        model->StepEnd(d);
    }
    // Tracer t's stack (levels 0..N: the surface value and the layers).
    Stack TracerStack(int t) const
    {
        return model->SoilTracers()[static_cast<std::size_t>(t)].stack.stack;
    }

    TempDir dir;
    CapturedLog log;
    SoilDomain domain;
    std::vector<LanduseEntry> landuse;
    std::vector<TracerEntry> table;
    std::vector<Grid> inputConc;
    Grid precipitation = nullptr;
    int error = -1;
    StatisticRegistry registry = CreateStatisticRegistry();
    std::unique_ptr<unsatzonmodellklasse> model;
};
