// Tracers riding with the water of the layered snow pack, on the fixture's 2 x 4 cells (loam in
// columns 1 and 2, sand in 3 and 4, five layers of 0.2 m) with four snow levels, over a winter
// month of hourly steps. The test plays the snow model's part between the soil's steps on the
// stacks: new snow on the top level, melt from the top level into the release (level 0 of the
// liquid stack). The precipitation (rain and new snow) comes at concentration 3, the soil and
// the pack start at 1. No baseflow, so what leaves a cell leaves as direct runoff or interflow.
//   amount-held tracer, per cell and step: change of (layers + surface + snow levels)
//     = 3 x (new snow + rain) - (direct runoff's amount + interflow's amount), 1e-9 relative;
//   evaporating tracer: every layer and snow level stays within [1, 3].

#include "config/tracer.h"
#include "soil/heat_physics.h"
#include "soil/unsatzon.h"
#include "tests/soil/snowcolumn_fixture.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
constexpr double kPrecipitationConc = 3;

TracerEntry Tracer(const char* name, bool evaporating)
{
    TracerEntry e;
    e.shortName = name;
    e.evaporating = evaporating ? 1 : 0;
    e.halfTime = -9999;
    e.soilIni = 1;
    e.gwIni = 1;
    e.statExt = "sta";
    e.gridExt = "asc";
    return e;
}

// New snow x (mm) at temperature T on the top level of the cell's pack (the level above when
// that one is full at 0.1 m), at density 0.25, as the snow model adds it.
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

TEST(SoilSnowTracers, TracersRideWithThePackOverAWinterMonth)
{
    SnowModel m(true, -5.0, {}, "0", {}, {TracerEntry(), Tracer("amo", false), Tracer("eva", true)},
                [](SoilSection& s) { s.rows[4] = "0 0"; });
    ASSERT_EQ(m.error, 0) << m.log.Console();
    for (int t : {1, 2})
        for (int r = 1; r <= SoilDomain::kRows; ++r)
            for (int c = 1; c <= SoilDomain::kCols; ++c)
                m.inputConc[static_cast<std::size_t>(t)][r][c] = kPrecipitationConc;
    m.Step(0);
    const int first = m.model->Domain().firstRow, last = m.model->Domain().lastRow;
    // Column 1: a cold pack of three levels; 2: bare at the start; 3: a wet pack at 0 degC;
    // 4: never any snow (rain only). The packs arrive as snow of the first hour. Under the
    // packs the top two layers start saturated: water the pack releases runs off, and the dry
    // snow draws soil water up.
    std::vector<double> firstSnow;
    const Stack theta = m.model->GridOf(SoilGrid::Theta).stack;
    const Stack start = m.model->SoilTracers()[1].stack.stack;
    for (int r = first; r <= last; ++r)
    {
        m.Pack(r, 1, 2, 20, 0.5, -3);
        m.Pack(r, 3, 3, 25, 4, 0);
        for (int c : {1, 3})
            for (int l : {1, 2})
            {
                theta[r][c][l] = 0.43;
                start[r][c][l] = 1000 * 0.43 * 0.2;
            }
        for (int c = 1; c <= SoilDomain::kCols; ++c)
            firstSnow.push_back(m.SnowWater(r, c));
    }
    const SoilTracer& amo = m.model->SoilTracers()[1];
    double snowIn = 0, melted = 0, packPeak = 0;
    for (int h = 1; h <= 30 * 24; ++h)
    {
        // Cold with snow every 6 hours; two thaws with rain every 4 hours and melt.
        const int day = (h - 1) / 24;
        const bool thaw = (day >= 10 && day < 15) || day >= 25;
        const double air = thaw ? 3.0 : -5.0;
        std::vector<double> before, in;
        for (int r = first; r <= last; ++r)
            for (int c = 1; c <= SoilDomain::kCols; ++c)
            {
                m.temperature[r][c] = air;
                before.push_back(Amount(m, 1, r, c));
                m.S(SnowStack::Liquid)[r][c][0] = 0;
                double water = h == 1 ? firstSnow[before.size() - 1] : 0.0;
                if (!thaw && h % 6 == 0 && c != 4)
                {
                    AddSnow(m, r, c, 2.0, air);
                    water += 2.0;
                    snowIn += 2.0;
                }
                if (thaw && c != 4)
                    melted += Melt(m, r, c, 0.4);
                m.rain[r][c] = (thaw || c == 4) && h % 4 == 0 ? 1.5 : 0.0;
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
