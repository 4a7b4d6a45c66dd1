#pragma once
// Per-cell relations of the soil model on plain numbers.

#include <limits>

// Kept inverse of a baseflow recession constant that is exactly 0: the limit of the storage law
// below as the constant goes to 0 (finite, so that it can be written to the state file).
inline constexpr double kBaseflowAtSurfaceOnly = std::numeric_limits<double>::max();

// The inverse recession constant of baseflow as the soil model keeps it, 1/m: 1 / k for k > 0,
// 0 for a negative k (no recession: the maximum baseflow at any depth), and
// kBaseflowAtSurfaceOnly for k = 0.
double KeptInverseRecession(double k);

// The share of the maximum baseflow a cell gives under the linear storage law
// exp(inverse x distance), distance the groundwater table's height above the surface in m (0 at
// the surface, negative below it). With kBaseflowAtSurfaceOnly: 1 while the table is at or above
// the surface, else 0. Never infinite or not-a-number for finite arguments.
double BaseflowStorageFactor(double inverseRecession, double distance);
