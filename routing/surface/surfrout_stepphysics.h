#pragma once
// Per-cell physics of the surface routing's time step on plain numbers: the share of a cell's
// outflow its water allows, the storage update of a cell, the linear storage of a sub-basin and
// the implicit water-level update of method 6 (face conductances, effective neighbour levels,
// the level of one cell). Every function reads its arguments only.

namespace surfrout
{

// Share 0..1 of an outflow rate (m3/s, all directions) that a cell's water allows over dt (s):
// min(1, depth x area / (rate x dt)); 1 without outflow, 0 for a dry cell with outflow. depth in
// m, area in m2. Used for a cell's own outflow and for what its neighbours receive from it, so
// the two sides move the same volume.
double OutflowShare(double depth, double area, double rate, double dt);

// One sub time step of a cell's surface storage (mm): S1 = inflow + S0 - outflow. A negative S1
// (only from rounding once the outflow is limited) is taken from the outflow and S1 becomes 0.
struct StorageUpdate
{
    double storage = 0; // S1, mm
    double outflow = 0; // the outflow that left, mm
    bool emptied = false;
};
StorageUpdate UpdateStorage(double storage, double inflow, double outflow);

// Concentration of a cell's water after one sub time step: the water that stayed (storage less
// the outflow, mm, at least 0) at the old concentration conc mixed by volume with the inflow
// (mm) and its tracer amount inflowMass (mm x concentration), so that it lies within the
// concentrations it mixes however little water stays; 0 when no water stays (u.emptied or
// u.storage 0). The amount over the cell is conc x (storage - outflow) + inflowMass: taken as
// conc x storage - conc x outflow, two rounded amounts, it left a cell that drained to a few
// 1e-16 mm at concentrations like -2 or -8 from water between -5 and -3.
double MixStorageTracer(double conc, double storage, double outflow, double inflow,
                        double inflowMass, const StorageUpdate& u);

// Linear storage over one step: a = exp(-dt / k) (k, dt in minutes; k = 0 gives a = 0), the
// outflow g = a x e + (1 - a) x f from the previous outflow e and the inflow f (mm per step).
// Chow, Maidment and Mays (1988), eq. 8.4.5, with the inflow held over the step.
double RecessionFactor(double stepMinutes, double recessionMinutes);
double LinearStorageOutflow(double a, double previous, double inflow);
// Concentration of the outflow: the two parts mixed by their water; 0 when g is not positive.
double LinearStorageConcentration(double a, double previous, double previousConc, double inflow,
                                  double inflowConc, double g);

// Method 6: harmonic mean 2 a b / (a + b) of two conductances, 0 when a + b is not positive.
double FaceConductance(double a, double b);

// Method 6: the level a cell sees of a neighbour (m): the cell's level h outside the grid, its
// ground z at a river cell (the river takes the water), the neighbour's depth above the cell's
// level when the neighbour's ground lies above h, else the higher of z and the neighbour's level.
double EffectiveLevel(double h, double z, double hn, double zn, bool outside, bool river);

// Method 6, implicit Euler step of one cell (Patankar 1980, eq. 4.37 in its transient form):
// h' = (h0 A / dt + sum c_n H_n) / (A / dt + sum c_n); z when the denominator is 0. c: face
// conductances north, east, south, west (m2/s); H: effective levels; A: cell area (m2).
double ImplicitLevel(double h0, double z, double area, double dt, const double c[4],
                     const double levels[4]);

} // namespace surfrout
