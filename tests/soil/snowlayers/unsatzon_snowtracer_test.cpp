// Tracers riding with the water of the layered snow pack, on the fixture's 2 x 4 cells (loam in
// columns 1 and 2, sand in 3 and 4, five layers of 0.2 m) with four snow levels, over a winter
// month of hourly steps. The test plays the snow model's part between the soil's steps on the
// stacks and their tracers: new snow on the top level, melt from the top level into the release
// (level 0 of the liquid stack, its tracer in level 0 of the tracer stacks with the rain's). The
// precipitation (rain and new snow) comes at concentration 3, the soil starts at 1, the packs
// arrive as snow of concentration 3. No baseflow, so what leaves a cell leaves as direct runoff
// or interflow.
//   amount-held tracer, per cell and step: change of (layers + surface + snow levels)
//     = 3 x (new snow + rain) - (direct runoff's amount + interflow's amount), 1e-9 relative;
//     a decaying one (half-life 5 days) the same with its decay run sum;
//   evaporating tracer: every layer and snow level stays within [1, 3].
// Below 0: soil, pack, precipitation and the canopy's throughfall all at -3, with a canopy below
// the snow that takes more than the pack released or lets rain through, every snow level stays
// at -3.
// A restart: a fortnight in one run equals its first week, then the second week from the
// state written at the end of the first (grids and stacks as 8-byte binary files and the state
// section), in every tracer grid and stack of the soil and the snow levels.

#include "config/tracer.h"
#include "core/process/parallel.h"
#include "soil/frame/unsatzon.h"
#include "soil/heat/heat_physics.h"
#include "tests/soil/snowlayers/snowcolumn_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
constexpr double kPrecipitationConc = 3;

TracerEntry Tracer(const char* name, bool evaporating, double halfTime = 0)
{
    TracerEntry e;
    e.shortName = name;
    e.evaporating = evaporating ? 1 : 0;
    e.radioactive = halfTime > 0 ? 1 : 0;
    e.halfTime = halfTime > 0 ? halfTime : -9999;
    e.soilIni = 1;
    e.gwIni = 1;
    e.statExt = "sta";
    e.gridExt = "asc";
    return e;
}

// The number of tracers of the fixture's table (entry 0 unused).
int TracerCount(const SnowModel& m)
{
    return static_cast<int>(m.table.size()) - 1;
}

// New snow x (mm) at temperature T on the top level of the cell's pack (the level above when
// that one is full at 0.1 m), at density 0.25, and its tracer at the precipitation's
// concentration, as the snow model adds them.
void AddSnow(SnowModel& m, int r, int c, double x, double T)
{
    Stack solid = m.S(SnowStack::Solid), liquid = m.S(SnowStack::Liquid);
    Stack thick = m.S(SnowStack::Thickness), dens = m.S(SnowStack::Density);
    Stack temp = m.S(SnowStack::Temperature);
    Grid upper = m.model->SnowStackOf(SnowStack::UpperIndex).grid;
    int k = std::min(static_cast<int>(upper[r][c]), kSnow);
    if (k > 1 && solid[r][c][k] > 0 && thick[r][c][k] >= 0.1)
        --k;
    const bool empty = !(solid[r][c][k] > 0);
    solid[r][c][k] += x;
    thick[r][c][k] = (empty ? 0.0 : thick[r][c][k]) + x / 250;
    dens[r][c][k] = (solid[r][c][k] + liquid[r][c][k]) / (thick[r][c][k] * 1000);
    if (empty)
        temp[r][c][k] = std::min(T, 0.0);
    upper[r][c] = std::min(upper[r][c], static_cast<double>(k));
    for (int t = 1; t <= TracerCount(m); ++t)
        m.model->SnowTracerAmounts(t, r, c)[k] += x * kPrecipitationConc;
}

// The tracer of a pack just built by SnowModel::Pack: snow of the precipitation's
// concentration.
void PackTracer(SnowModel& m, int r, int c)
{
    for (int t = 1; t <= TracerCount(m); ++t)
        for (int s = 1; s <= kSnow; ++s)
            m.model->SnowTracerAmounts(t, r, c)[s] =
                kPrecipitationConc *
                (m.S(SnowStack::Solid)[r][c][s] + m.S(SnowStack::Liquid)[r][c][s]);
}

// The start of the snow model's step: no release yet, none of its tracer.
void StartRelease(SnowModel& m, int r, int c)
{
    m.S(SnowStack::Liquid)[r][c][0] = 0;
    for (int t = 1; t <= TracerCount(m); ++t)
        m.model->SnowTracerAmounts(t, r, c)[0] = 0;
}

// The rain of the step (set in m.rain) joins the release's tracer on the way to the column.
void RainTracer(SnowModel& m, int r, int c)
{
    for (int t = 1; t <= TracerCount(m); ++t)
        m.model->SnowTracerAmounts(t, r, c)[0] += m.rain[r][c] * kPrecipitationConc;
}

// Melt of at most x (mm) from the top level into the release; an emptied level gives its
// liquid too. Returns the water released.
double Melt(SnowModel& m, int r, int c, double x)
{
    Stack solid = m.S(SnowStack::Solid), liquid = m.S(SnowStack::Liquid);
    Stack thick = m.S(SnowStack::Thickness), dens = m.S(SnowStack::Density);
    Stack temp = m.S(SnowStack::Temperature);
    Grid upper = m.model->SnowStackOf(SnowStack::UpperIndex).grid;
    const int k = static_cast<int>(upper[r][c]);
    if (k > kSnow || !(solid[r][c][k] > 0))
        return 0;
    const double taken = std::min(x, solid[r][c][k]);
    const double water = solid[r][c][k] + liquid[r][c][k];
    double released = taken;
    solid[r][c][k] -= taken;
    if (solid[r][c][k] <= 1e-12)
    {
        released += liquid[r][c][k];
        solid[r][c][k] = liquid[r][c][k] = 0;
        thick[r][c][k] = dens[r][c][k] = temp[r][c][k] = kAbsentLevel;
        upper[r][c] = k + 1;
    }
    else
        thick[r][c][k] = (solid[r][c][k] + liquid[r][c][k]) / dens[r][c][k] / 1000;
    liquid[r][c][0] += released;
    // The released water carries the level's concentration.
    for (int t = 1; t <= TracerCount(m); ++t)
    {
        double* a = m.model->SnowTracerAmounts(t, r, c);
        const double moved = released >= water ? a[k] : a[k] * (released / water);
        a[k] -= moved;
        a[0] += moved;
    }
    return released;
}

// The amount of tracer t in the cell: the layers, the surface (level 0) and the snow levels.
double Amount(SnowModel& m, int t, int r, int c)
{
    const Stack s = m.model->SoilTracers()[static_cast<std::size_t>(t)].stack.stack;
    double a = 0;
    for (int l = 0; l <= 5; ++l)
        a += s[r][c][l];
    const double* snow = m.model->SnowTracerAmounts(t, r, c);
    for (int k = 1; k <= kSnow; ++k)
        a += snow[k];
    return a;
}
} // namespace

// Everything at one concentration below 0 (soil, aquifer, pack, precipitation, the canopy's
// throughfall: -3) stays at it: the water the column gives back at the top of the pack (the
// canopy below the snow took more of the cover's outflow than the pack released) leaves with
// its tracer, and so does rain entering the pack with an amount-held tracer. Per column (mm per
// step): release, rain, cover outflow, throughfall. A bound of the leaving tracer at 0 lets that
// water go without its tracer, and the pack's levels drift from -3.
TEST(SoilSnowTracers, APackBelowZeroStaysAtItsConcentration)
{
    struct Case
    {
        const char* name;
        double release, rain, outflow, throughfall;
    };
    const Case cases[] = {
        {"canopy takes more than the pack released", 0.0, 0.0, 0.4, 0.1},
        {"rain through the canopy onto the pack", 0.0, 1.0, 1.0, 1.0},
        {"canopy keeps part of the release", 0.5, 0.0, 0.5, 0.3},
        {"canopy takes more than the release and the rain", 0.1, 0.1, 0.6, 0.2},
    };
    constexpr double conc = -3;
    std::vector<TracerEntry> tracers = {TracerEntry(), Tracer("amo", false), Tracer("eva", true)};
    for (std::size_t t = 1; t < tracers.size(); ++t)
    {
        tracers[t].soilIni = tracers[t].gwIni = conc;
        tracers[t].minConc = -50;
        tracers[t].maxConc = 100;
    }
    Grid outflow = nullptr, throughfall = nullptr;
    SnowModel m(
        true, -2.0,
        [&](SoilDomain& d)
        {
            throughfall = d.Add("throughfall0", 0);
            outflow = d.Add("snowcover_outflow", 0);
        },
        "0", {}, tracers);
    ASSERT_EQ(m.error, 0) << m.log.Console();
    for (int t : {1, 2})
        for (int r = 1; r <= SoilDomain::kRows; ++r)
            for (int c = 1; c <= SoilDomain::kCols; ++c)
                m.inputConc[static_cast<std::size_t>(t)][r][c] = conc;
    m.Step(0);
    const int first = m.model->Domain().firstRow, last = m.model->Domain().lastRow;
    for (int r = first; r <= last; ++r)
        for (int c = 1; c <= SoilDomain::kCols; ++c)
        {
            m.Pack(r, c, kSnow - 1, 10, 0.5, -1);
            for (int t : {1, 2})
                for (int s = 1; s <= kSnow; ++s)
                    m.model->SnowTracerAmounts(t, r, c)[s] =
                        conc * (m.S(SnowStack::Solid)[r][c][s] + m.S(SnowStack::Liquid)[r][c][s]);
        }
    for (int h = 1; h <= 6; ++h)
    {
        for (int r = first; r <= last; ++r)
            for (int c = 1; c <= SoilDomain::kCols; ++c)
            {
                const Case& k = cases[c - 1];
                m.S(SnowStack::Liquid)[r][c][0] = k.release;
                m.rain[r][c] = k.rain;
                outflow[r][c] = k.outflow;
                throughfall[r][c] = k.throughfall;
                for (int t : {1, 2})
                    m.model->SnowTracerAmounts(t, r, c)[0] = conc * (k.release + k.rain);
            }
        m.Step(h);
        for (int r = first; r <= last; ++r)
            for (int c = 1; c <= SoilDomain::kCols; ++c)
                for (int t : {1, 2})
                    for (int s = 1; s <= kSnow; ++s)
                    {
                        const double water =
                            m.S(SnowStack::Solid)[r][c][s] + m.S(SnowStack::Liquid)[r][c][s];
                        if (!(water > 1e-9))
                            continue;
                        SCOPED_TRACE(std::string(cases[c - 1].name) + ", tracer " +
                                     std::to_string(t) + ", hour " + std::to_string(h) + ", row " +
                                     std::to_string(r) + ", level " + std::to_string(s));
                        ASSERT_NEAR(m.model->SnowTracerAmounts(t, r, c)[s] / water, conc, 1e-9);
                    }
    }
}

TEST(SoilSnowTracers, TracersRideWithThePackOverAWinterMonth)
{
    SnowModel m(true, -5.0, {}, "0", {},
                {TracerEntry(), Tracer("amo", false), Tracer("eva", true), Tracer("dec", false, 5)},
                [](SoilSection& s) { s.rows[4] = "0 0"; });
    ASSERT_EQ(m.error, 0) << m.log.Console();
    for (int t : {1, 2, 3})
        for (int r = 1; r <= SoilDomain::kRows; ++r)
            for (int c = 1; c <= SoilDomain::kCols; ++c)
                m.inputConc[static_cast<std::size_t>(t)][r][c] = kPrecipitationConc;
    m.Step(0);
    const int first = m.model->Domain().firstRow, last = m.model->Domain().lastRow;
    // Column 1: a cold pack of three levels; 2: bare at the start; 3: a wet pack at 0 degC;
    // 4: never any snow (rain only). The packs hold snow of the precipitation's concentration.
    // Under the packs the top two layers start saturated: water the pack releases runs off, and
    // the dry snow draws soil water up.
    const Stack theta = m.model->GridOf(SoilGrid::Theta).stack;
    const Stack start = m.model->SoilTracers()[1].stack.stack;
    for (int r = first; r <= last; ++r)
    {
        m.Pack(r, 1, 2, 20, 0.5, -3);
        m.Pack(r, 3, 3, 25, 4, 0);
        for (int c : {1, 3})
        {
            PackTracer(m, r, c);
            for (int l : {1, 2})
            {
                theta[r][c][l] = 0.43;
                start[r][c][l] = 1000 * 0.43 * 0.2;
            }
        }
    }
    const SoilTracer& amo = m.model->SoilTracers()[1];
    const SoilTracer& dec = m.model->SoilTracers()[3];
    ASSERT_NE(dec.decayed.grid, nullptr);
    double snowIn = 0, melted = 0, packPeak = 0;
    for (int h = 1; h <= 30 * 24; ++h)
    {
        // Cold with snow every 6 hours; two thaws with rain every 4 hours and melt.
        const int day = (h - 1) / 24;
        const bool thaw = (day >= 10 && day < 15) || day >= 25;
        const double air = thaw ? 3.0 : -5.0;
        std::vector<double> before, in, decBefore;
        for (int r = first; r <= last; ++r)
            for (int c = 1; c <= SoilDomain::kCols; ++c)
            {
                m.temperature[r][c] = air;
                before.push_back(Amount(m, 1, r, c));
                decBefore.push_back(Amount(m, 3, r, c) + dec.decayed.grid[r][c]);
                StartRelease(m, r, c);
                double water = 0;
                if (!thaw && h % 6 == 0 && c != 4)
                {
                    AddSnow(m, r, c, 2.0, air);
                    water += 2.0;
                    snowIn += 2.0;
                }
                if (thaw && c != 4)
                    melted += Melt(m, r, c, 0.4);
                m.rain[r][c] = (thaw || c == 4) && h % 4 == 0 ? 1.5 : 0.0;
                RainTracer(m, r, c);
                water += m.rain[r][c];
                in.push_back(kPrecipitationConc * water);
            }
        m.Step(h);
        std::size_t k = 0;
        for (int r = first; r <= last; ++r)
            for (int c = 1; c <= SoilDomain::kCols; ++c, ++k)
            {
                SCOPED_TRACE("hour " + std::to_string(h) + " cell " + std::to_string(r) + "," +
                             std::to_string(c));
                const double after = Amount(m, 1, r, c);
                const double out = amo.concQD.grid[r][c] + amo.concQI.grid[r][c];
                ASSERT_NEAR(after - before[k], in[k] - out, 1e-9 * std::max(before[k], after));
                // The decaying tracer closes the same budget with what decayed, the snow
                // levels' decay among it.
                const double decAfter = Amount(m, 3, r, c) + dec.decayed.grid[r][c];
                const double decOut = dec.concQD.grid[r][c] + dec.concQI.grid[r][c];
                ASSERT_NEAR(decAfter - decBefore[k], in[k] - decOut,
                            1e-9 * std::max(decBefore[k], decAfter));
                // The evaporating tracer mixes concentrations of 1 and 3 only.
                const Stack ev = m.model->SoilTracers()[2].stack.stack;
                for (int l = 1; l <= 5; ++l)
                {
                    ASSERT_GE(ev[r][c][l], 1 - 1e-9) << "layer " << l;
                    ASSERT_LE(ev[r][c][l], 3 + 1e-9) << "layer " << l;
                }
                const double* snow = m.model->SnowTracerAmounts(2, r, c);
                for (int s = 1; s <= kSnow; ++s)
                {
                    const double w =
                        m.S(SnowStack::Solid)[r][c][s] + m.S(SnowStack::Liquid)[r][c][s];
                    if (w > 1e-3)
                    {
                        ASSERT_GE(snow[s] / w, 1 - 1e-9) << "snow level " << s;
                        ASSERT_LE(snow[s] / w, 3 + 1e-9) << "snow level " << s;
                    }
                    else
                        ASSERT_LE(std::fabs(snow[s]), 3 * w + 1e-9) << "snow level " << s;
                }
                packPeak = std::max(packPeak, m.SnowWater(r, c));
            }
    }
    // The month had snow, melt and a pack; the tracer of the snow reached the soil below it.
    EXPECT_GT(snowIn, 100);
    EXPECT_GT(melted, 10);
    EXPECT_GT(packPeak, 50);
    const Stack amounts = m.model->SoilTracers()[1].stack.stack;
    for (int r = first; r <= last; ++r)
        for (int c = 1; c <= 3; ++c)
            EXPECT_GT(amounts[r][c][1] / (1000 * theta[r][c][1] * 0.2), 1.2) << r << "," << c;
}

namespace
{
// The fortnight of the restart: hour 0 builds the packs (a cold one of three levels in column
// 1, a wet one at 0 degC in column 3, none in 2 and 4); a cold first week with 2 mm of snow
// every 6 h, a second week of thaw with 1.5 mm of rain every 4 h and 0.4 mm/h of melt. The
// precipitation comes at concentration 3 as the packs' snow does; the soil starts at 1.
void Fortnight(SnowModel& m, int from, int to)
{
    const int first = m.model->Domain().firstRow, last = m.model->Domain().lastRow;
    for (int h = from; h <= to; ++h)
    {
        const bool thaw = h > 7 * 24;
        for (int r = first; r <= last; ++r)
            for (int c = 1; c <= SoilDomain::kCols; ++c)
            {
                for (std::size_t t = 1; t < m.inputConc.size(); ++t)
                    m.inputConc[t][r][c] = kPrecipitationConc;
                m.temperature[r][c] = thaw ? 3.0 : -5.0;
                StartRelease(m, r, c);
                if (h > 0 && !thaw && h % 6 == 0 && c != 4)
                    AddSnow(m, r, c, 2.0, -5.0);
                if (thaw && c != 4)
                    Melt(m, r, c, 0.4);
                m.rain[r][c] = (thaw || c == 4) && h % 4 == 0 ? 1.5 : 0.0;
                RainTracer(m, r, c);
            }
        m.Step(h);
        if (h == 0)
            for (int r = first; r <= last; ++r)
            {
                m.Pack(r, 1, 2, 20, 0.5, -3);
                m.Pack(r, 3, 3, 25, 4, 0);
                PackTracer(m, r, 1);
                PackTracer(m, r, 3);
            }
    }
}

std::vector<TracerEntry> RestartTracers()
{
    std::vector<TracerEntry> table = {TracerEntry(), Tracer("amo", false), Tracer("eva", true)};
    for (std::size_t t = 1; t < table.size(); ++t)
        table[t].gridCode = 3;
    return table;
}

// What a run end leaves for a restart: every grid and stack the model registered with a file
// name as 8-byte binary values, and the soil model's state section ("state_0").
void WriteState(SnowModel& m)
{
    GridPool& pool = m.domain.Pool();
    for (int i = GridPool::kFirstEntry; i < GridPool::kFullPosition; ++i)
    {
        const GridPoolEntry& e = pool[i];
        if (!e.fileName)
            continue;
        if (e.stack)
            m.model->WriteStack(*e.fileName, e.stack, e.levelCount, false, true, false);
        else if (e.grid)
            m.model->WriteGrid(*e.fileName, e.grid, false, true, false);
    }
    std::FILE* f = std::fopen(m.dir.File("state_0").c_str(), "wt");
    ASSERT_NE(f, nullptr);
    m.model->WriteStorageContent(f);
    ASSERT_EQ(std::fclose(f), 0);
}

// Every value of y's stack (levels 0..n) and grid at m's own cells equals x's within 1e-9
// relative; returns the largest relative difference.
double Compare(const unsatzonmodellklasse& m, const SoilGridEntry& x, const SoilGridEntry& y, int n,
               const std::string& what)
{
    double worst = 0;
    for (int r = m.Domain().firstRow; r <= m.Domain().lastRow; ++r)
        for (int c = 1; c <= SoilDomain::kCols; ++c)
        {
            const auto check = [&](double u, double v, const std::string& where)
            {
                const double d = std::fabs(u - v) / std::max(1e-12, std::fabs(u));
                worst = std::max(worst, d);
                EXPECT_LE(d, 1e-9)
                    << what << where << " cell " << r << "," << c << ": " << u << " against " << v;
            };
            if (x.stack)
                for (int l = 0; l <= n; ++l)
                    check(x.stack[r][c][l], y.stack[r][c][l], " level " + std::to_string(l));
            if (x.grid)
                check(x.grid[r][c], y.grid[r][c], " grid");
        }
    return worst;
}
} // namespace

TEST(SoilSnowTracers, ARestartContinuesThePacksTracer)
{
    // The state files are written and read by one process.
    if (transport::Size() > 1)
        GTEST_SKIP() << "file output on one process";
    const auto section = [](SoilSection& s) { s.rows[4] = "0 0"; };
    SnowModel whole(true, -5.0, {}, "0", {}, RestartTracers(), section);
    ASSERT_EQ(whole.error, 0) << whole.log.Console();
    Fortnight(whole, 0, 14 * 24);
    SnowModel week(true, -5.0, {}, "0", {}, RestartTracers(), section);
    ASSERT_EQ(week.error, 0) << week.log.Console();
    Fortnight(week, 0, 7 * 24);
    // The packs hold snow of concentration 3 and soil water of 1 at the cut: a pack restarted
    // at the start value would differ.
    const double* held = week.model->SnowTracerAmounts(1, 1, 1);
    EXPECT_GT(held[kSnow] /
                  (week.S(SnowStack::Solid)[1][1][kSnow] + week.S(SnowStack::Liquid)[1][1][kSnow]),
              1.5);
    WriteState(week);
    for (bool withPack : {true, false})
    {
        SCOPED_TRACE(withPack ? "state with the pack's tracer" : "state without it");
        const auto copy = [&](const std::string& to)
        {
            for (const auto& f : std::filesystem::directory_iterator(week.dir.Path()))
                if (withPack || f.path().filename().string().find("lsnow") == std::string::npos)
                    std::filesystem::copy_file(f.path(),
                                               std::filesystem::path(to) / f.path().filename(),
                                               std::filesystem::copy_options::overwrite_existing);
        };
        SnowModel second(true, -5.0, {}, "1", copy, RestartTracers(), section);
        ASSERT_EQ(second.error, 0) << second.log.Console();
        int error = -1;
        second.model->InitTracerGrids(error, 2, second.table.data(), second.registry,
                                      kStatisticRegistryCapacity);
        ASSERT_EQ(error, 0) << second.log.Console();
        const double* start = second.model->SnowTracerAmounts(1, 1, 1);
        if (!withPack)
        {
            // An older state: the pack starts at the start value, 1.
            const double w =
                second.S(SnowStack::Solid)[1][1][kSnow] + second.S(SnowStack::Liquid)[1][1][kSnow];
            EXPECT_NEAR(start[kSnow], w, 1e-12 * w);
            continue;
        }
        EXPECT_EQ(start[kSnow], held[kSnow]);
        Fortnight(second, 7 * 24 + 1, 14 * 24);
        double worst = 0;
        for (std::size_t t = 1; t <= 2; ++t)
        {
            const SoilTracer& x = whole.model->SoilTracers()[t];
            const SoilTracer& y = second.model->SoilTracers()[t];
            const std::string name = "tracer " + std::to_string(t);
            worst = std::max(worst, Compare(*whole.model, x.stack, y.stack, 5, name + " soil"));
            worst = std::max(
                worst, Compare(*whole.model, x.snowStack, y.snowStack, kSnow, name + " snow"));
            worst = std::max(worst, Compare(*whole.model, x.concQD, y.concQD, 0, name + " qd"));
            worst = std::max(worst, Compare(*whole.model, x.concQI, y.concQI, 0, name + " qi"));
        }
        worst = std::max(worst, Compare(*whole.model, whole.model->GridOf(SoilGrid::Theta),
                                        second.model->GridOf(SoilGrid::Theta), 5, "theta"));
        for (SnowStack s : {SnowStack::Solid, SnowStack::Liquid})
            worst = std::max(worst, Compare(*whole.model, whole.model->SnowStackOf(s),
                                            second.model->SnowStackOf(s), kSnow, "snow water"));
        std::printf("largest relative difference after the restart: %.3g\n", worst);
    }
}
