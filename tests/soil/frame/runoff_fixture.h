#pragma once
// The soil model of soil_fixture.h with two sub-basins for the runoff tests: sub-basin 1 the
// columns 1 and 2, sub-basin 2 the columns 3 and 4 of the 2 x 4 cells. With several processes
// the columns go round the processes ("MPIRegions" (c - 1) mod P); every process holds both rows.
// Statistics chosen by the test write every zone (code 2001).

#include "core/process/transport.h"
#include "soil/frame/unsatzon.h"
#include "tests/soil/frame/soil_fixture.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

struct RunoffModel
{
    TempDir out;
    std::unique_ptr<StatisticRegistry> registry =
        std::make_unique<StatisticRegistry>(CreateStatisticRegistry());
    int error = -1;
    std::unique_ptr<unsatzonmodellklasse> model;
};

// Values of a fixture grid, row 1 then row 2.
using CellValues = std::vector<double>;

inline void SetCells(Grid g, const CellValues& v)
{
    for (int r = 1; r <= SoilDomain::kRows; ++r)
        for (int c = 1; c <= SoilDomain::kCols; ++c)
            g[r][c] = v[static_cast<std::size_t>((r - 1) * SoilDomain::kCols + c - 1)];
}

// The own cells of this process, as IsOwnCell decides.
inline bool OwnColumn(int c)
{
    return (c - 1) % transport::Size() == transport::Rank();
}

// Prepares domain: two sub-basins, processes by columns.
inline void TwoSubBasins(SoilDomain& domain)
{
    GridPool& pool = domain.Pool();
    for (int i = 1; i < GridPool::kFullPosition; ++i)
        if (pool[i].identifier && *pool[i].identifier == "zonegrid_soilmodel")
        {
            SetCells(pool[i].grid, {1, 1, 2, 2, 1, 1, 2, 2});
            break;
        }
    if (transport::Size() > 1)
    {
        Grid owner = domain.Add("MPIRegions", 0);
        for (int r = 1; r <= SoilDomain::kRows; ++r)
            for (int c = 1; c <= SoilDomain::kCols; ++c)
                owner[r][c] = (c - 1) % transport::Size();
    }
}

// The section of the two sub-basins.
inline SoilSection TwoSubBasinSection()
{
    SoilSection s;
    s.codeLine = "1 2";
    return s;
}

// The section's text with the statistics files listed (positions 1..16 of the section) writing
// every zone.
inline std::string SectionText(const SoilSection& s, const std::vector<int>& everyZone)
{
    std::string t = s.Text();
    for (int i : everyZone)
    {
        const std::string from = "stat" + std::to_string(i) + ".sta " + std::to_string(1000 + i);
        t.replace(t.find(from), from.size(), "stat" + std::to_string(i) + ".sta 2001");
    }
    return t;
}

// Builds the model (the construction ends with the staging code; the object is complete) and
// its second set-up step with no tracers.
inline void BuildRunoff(RunoffModel& m, CapturedLog& log, SoilDomain& domain,
                        const SoilSection& section, const std::vector<int>& everyZone, int subSteps,
                        bool secondStep = true)
{
    const std::string path = m.out.File("control.txt");
    WriteFile(path, SectionText(section, everyZone));
    SubmodelSettings s = domain.Settings(path, m.out.Path() + "/", m.out.Path() + "/");
    s.registry = m.registry.get();
    m.model =
        std::make_unique<unsatzonmodellklasse>(m.error, &log.Log(), s, nullptr, nullptr, subSteps);
    if (m.error != 0 || !secondStep)
        return;
    m.model->InitTracerGrids(m.error, 0, nullptr, *m.registry, kStatisticRegistryCapacity);
}

// The tab-separated values of line (1-based) of a file.
inline std::vector<double> LineValues(const std::string& path, int line)
{
    std::istringstream in(ReadFile(path));
    std::string text;
    for (int i = 1; i <= line && std::getline(in, text); ++i)
    {
    }
    std::vector<double> v;
    std::istringstream fields(text);
    std::string f;
    while (std::getline(fields, f, '\t'))
        v.push_back(std::stod(f));
    return v;
}
