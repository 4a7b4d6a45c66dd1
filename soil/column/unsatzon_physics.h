#pragma once
// Per-cell relations of the soil model on plain numbers.

#include <limits>

class SoilEntry;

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

// --- start state of a soil column (levels 0..L: level 0 the surface, level k layer k) ---------

// The groundwater layer of the computed start state: int(floor((L - 1) / g) + 1.4999), g the
// initial groundwater level of "[unsatzon_model]", limited to 1..L-1; g <= 0 gives L - 1. A
// one-layer profile has no layer above the groundwater: 0.
int GroundwaterLayer(int layers, double g);
// The groundwater layer of a read groundwater distance d (m, 0 at the surface, negative below):
// the number of consecutive layers l = 1, 2, ... whose bottom lies less deep than -d
// (hgeo[0] - hgeo[l] < -d), limited as GroundwaterLayer.
int GroundwaterLayerFromDistance(const double* hgeo, int layers, double distance);
// The layer index of a drainage at depth (m below the surface, already reduced by 0.01): the
// first layer l whose bottom lies at or below it; L when the drainage lies below the profile;
// 0 for a depth of 0 or less.
int DrainageLayer(const double* hgeo, int layers, double depth);
// Water of a column between two depths below the surface (m): sum of theta x thickness over
// the layers, partial layers cut at the depths, the lower depth limited to the profile depth;
// m of water.
double ColumnWater(const double* thickness, const double* theta, int layers, double upper,
                   double lower);

// The groundwater table of a computed column: the layer index (0: none found), the water
// content of the layer above it and the table's distance below the surface (m, negative).
struct GroundwaterTable
{
    int level = 0;
    double thetaAbove = 0;
    double distance = 0;
};
// Searches from layer L upwards over the saturated layers (theta above 0.9995 theta_sat) at the
// bottom of the column: the level is the highest of them, the distance the top of that layer.
// A column whose bottom layer is not saturated has none (level 0, the water content of layer 1
// and the profile bottom); with keepDistance the distance is not changed (a read one stands).
GroundwaterTable SearchGroundwaterTable(const double* theta, const double* thetaSat,
                                        const double* hgeo, int layers, bool keepDistance,
                                        double distance);

// --- groundwater part of a column outside the column step ------------------------------------

// "Max_Pumping" of a column (mm): sum over the layers g..n of 1000 d (theta_s - theta(3.45 m)).
double MaxPumpingOfColumn(const SoilEntry& soil, int groundwaterLayer);

// The water the layers k = max(g, 1)..N of a column (water contents theta[1..N]) can give a
// pump (mm): each its water above the content at 3.45 m suction, 1000 d (theta - theta(3.45 m)),
// at least 0; per layer into parts[k] when parts is given. The sum is the column's
// "Max_Pumping": for saturated layers the same as MaxPumpingOfColumn's.
double PumpableWater(const SoilEntry& soil, const double* theta, int g, int N, double* parts);

// Takes amount (mm) pumped from a column out of the layers max(g, 1)..N in proportion to what
// each can give (PumpableWater), never more than that: lowers theta and puts the mm taken from
// layer k into taken[k] (0 elsewhere, k = 1..N). Returns the mm taken (amount, or the pumpable
// water when amount exceeds it).
double TakePumpedWater(const SoilEntry& soil, double* theta, int g, int N, double amount,
                       double* taken);

struct ColumnAdaptation
{
    double balance = 0;  // water added (positive) or removed, mm
    int level = 0;       // the new groundwater layer
    double tableNew = 0; // the table height used (clamped to the profile bottom), m
    double distance = 0; // the new groundwater distance, m
};
// Moves the groundwater table of a column (heights h[0..N], water contents theta[1..N],
// groundwater layer r, distance m) to tableNew (m, the reference of h) and changes theta of the
// layers in between: a fall drains them to 3.45 m suction, a rise fills them to saturation.
// Balance equals the water the new water contents add, 1000 sum(d delta theta).
ColumnAdaptation AdaptColumnToTable(const SoilEntry& soil, const double* h, double* theta, int N,
                                    int r, double distance, double tableNew);
