#pragma once
// The layered snow stack of one cell as the snow model changes it: new snow, refrozen water and
// deposition are added at the top of the pack, melt and sublimation are taken from the top; and
// the two consistency checks of the snow dump. The stack itself (its layers' water and heat
// flow, compaction, initial values) belongs to the soil model; these functions only move the
// snow model's own amounts into and out of it.
//
// Levels 0..n of a cell: level 0 of the solid stack holds the sum of layers 1..n, level 0 of the
// liquid stack collects the liquid water the stack releases in the current step; layer 1 is the
// top of the pack, layer n the bottom, layers U..n hold snow (U the upper snow index, n + 1 when
// the pack is empty). -9999 in a layer's thickness, density or temperature marks it empty.
// Units: water in mm, thickness in m, density relative to water (kg/m3 / 1000), temperature in
// degC; a layer type's density in kg/m3.
//
// None of the functions allocates, fails or touches anything but its arguments.

namespace snow
{

inline constexpr double kEmptySnowLevel = -9999.0;

// The levels 0..n of one cell's stacks (borrowed; temperature null without heat transfer) and
// its upper snow index.
struct SnowStackCell
{
    double* solid = nullptr;       // S, mm
    double* liquid = nullptr;      // L, mm
    double* thickness = nullptr;   // H, m
    double* density = nullptr;     // D, relative to water
    double* temperature = nullptr; // degC, or null
    double* upper = nullptr;       // U, stored as a double
    int n = 0;
};

// The snow type that fills the layers: per layer 1..n the greatest thickness (m) and the
// density given to snow added to the layer (kg/m3).
struct SnowLayerType
{
    const double* thickness = nullptr;
    const double* density = nullptr;
};

// Adds x mm (x >= 0) from layer min(U, n) upward: each layer below the top takes at most what
// fills it to its greatest thickness at its type's density, the top layer 1 takes all that is
// left. With a temperature stack each receiving layer takes the mass-weighted mix of its old
// temperature and the new snow's freshT (degC, FreshSnowTemperature). S[0] becomes the sum of the
// layers, U the last layer that received snow.
// Temperature of new snow: the air temperature plus the soil model's fresh-snow offset, at most
// 0 degC.
inline double FreshSnowTemperature(double T, double offset)
{
    return T + offset < 0 ? T + offset : 0.0;
}

void AddToSnowStack(const SnowStackCell& s, const SnowLayerType& type, double x, double freshT);

// Removes x mm (x >= 0) from layer U downward. A layer that gives all its solid is emptied:
// thickness, density and temperature -9999, its liquid moves to level 0 of the liquid stack.
// What exceeds the whole pack is dropped. S[0] becomes the sum, U the first layer still holding
// snow (n + 1 when none).
void RemoveFromSnowStack(const SnowStackCell& s, double x);

// Tracers in the stack (layered snow with tracers): per tracer the amount of every layer (mm of
// water times its concentration; the ice and the liquid of a layer share one concentration) and
// in level 0 the amount the released water of the step carries. How the water of a change of
// the stack carries tracer:
enum class StackWater
{
    Precipitation, // snow of the precipitation added: it brings the precipitation's tracer
    Plain,         // water that brings none and takes none (refreezing, deposition from the air
                   // or by a deposition index, a canopy's snow, slides, snow moved onto a glacier)
    Melt,          // water removed into the release: it takes its layer's concentration
    Vapour         // water lost to the air: an evaporating tracer leaves with it, a tracer held
                   // as an amount stays in the layer
};

// What one change of the stack did to one tracer: the tracer the precipitation brought in and
// the tracer that left to the air (mm x concentration).
struct StackTracerFlows
{
    double intake = 0;
    double vapour = 0;
};

// Moves one tracer's amounts m (levels 0..s.n) with one change of the stack: water is the
// water of each layer before it (solid + liquid, levels 1..n), liquid its liquid before it; s
// the stack after it. A layer that gained water gains conc (the precipitation's concentration)
// times the gain for StackWater::Precipitation, nothing otherwise. A layer that lost water gives
// the release (level 0) its concentration times the water the release took from it: all the loss
// for StackWater::Melt, the liquid an emptied layer gave otherwise; for StackWater::Vapour the
// rest of the loss takes an evaporating tracer's share to the air. What stays of an emptied
// layer's amount joins the nearest layer below that holds water (the release when none does).
StackTracerFlows MoveStackTracer(const SnowStackCell& s, const double* water, const double* liquid,
                                 StackWater kind, double conc, bool evaporating, double* m);

// Solid check of the dump: the first layer i in 1..n-1 with S[i] > 0 above an empty S[i+1]
// <= 0; 0 when there is none. Inline: dump mode calls it for every cell of the snow loop.
inline int FilledAboveEmptyLayer(const double* solid, int n)
{
    for (int i = 1; i < n; ++i)
        if (solid[i] > 0 && solid[i + 1] <= 0)
            return i;
    return 0;
}
// Liquid check of the dump: the first layer j in 1..n-1 with L[j] > 0 and S[j] <= 0 (the
// bottom layer n is not tested); 0 when there is none. The liquid level is read only under an
// empty solid one, so a cell whose layers all hold snow costs no read of the liquid stack.
inline int LiquidWithoutSnowLayer(const double* solid, const double* liquid, int n)
{
    for (int j = 1; j < n; ++j)
        if (solid[j] <= 0 && liquid[j] > 0)
            return j;
    return 0;
}

} // namespace snow
