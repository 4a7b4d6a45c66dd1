#pragma once
// Per-cell rules of the tracers at the soil surface and of the extractions that leave a soil
// column outside the layer fluxes, on plain numbers.
//
// A tracer that is not "evaporating" is held as an amount per cell area (water in mm times its
// concentration; "amount" below); an "evaporating" tracer is held as a concentration. Water in
// mm; decay factors are for one water sub-step.

// The decay factor of one of nWater water sub-steps from the factor of the whole sub-step:
// factor^(1 / nWater), so that nWater water sub-steps decay as much as one sub-step.
double WaterSubStepDecay(double subStepFactor, int nWater);

// The surface value after the input of one water sub-step: first decay (amount lost into
// decayed), then the water (mm) at the input concentration ci. An amount grows by ci x water; a
// concentration becomes ci, or with ponding the mixture of the held water (mm, the pond before
// the input) at the old concentration and the new water at ci.
double SurfaceTracerInput(double value, bool evaporating, double decay, double ci, double water,
                          double held, bool ponding, double& decayed);

// The share of an amount that leaves with moved mm out of water mm holding it: amount x moved /
// water, the whole amount when moved >= water, nothing when water <= 0 or moved <= 0.
double ExtractedTracer(double amount, double moved, double water);

// The amount that surface runoff of R mm takes from the surface amount s shared with P mm of
// water staying in the pond: s R / (R + P), at most maxConc x R when maxConc > 0.
double RunoffTracer(double s, double R, double P, double maxConc);

// Concentration of two mixed volumes: (c1 q1 + c2 q2) / (q1 + q2); c1 when q1 + q2 <= 0.
double MixTracer(double c1, double c2, double q1, double q2);

// The part of its cell a soil column's tracer stands for at glacier share g (clamped to 0..1):
// the unglacierized part 1 - g, and the whole cell where g is 1. A column a glacier covers whole
// has no area left, but its tracer stays with the cell, held under the ice (its water went into
// the ice, which carries no tracer), decays there, and returns to the column when the glacier
// leaves the cell again.
double ColumnTracerBasis(double g);

// The factor on a column's tracer values (amounts and concentrations alike, the water per area
// staying) when the glacier's share of its cell changes from f0 to f1 at the glaciers' yearly
// change of area: the water the ice pays or takes carries no tracer, so the tracer over the
// cell, ColumnTracerBasis(f) x value, stays.
double GlacierAreaTracerFactor(double f0, double f1);
