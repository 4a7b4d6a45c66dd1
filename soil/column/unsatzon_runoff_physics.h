#pragma once
// Sub-basin runoff of the soil model on plain numbers: the flow-travel-time zone of a cell, the
// linear storage of direct runoff and interflow, and the mixing of concentrations of flows.

// The zone of a cell with a flow travel time of seconds at a time step of stepMinutes: the
// travel time in whole time steps, ceil(t / 60 / dt), at least 1 (a travel time of 0 or below,
// nodata included, reaches the outlet in its step).
int FlowTimeZone(double seconds, double stepMinutes);

// The share of the previous outflow that stays in a linear storage over one step,
// h = exp(-dt / k) (dt and k in minutes); 0 when the storage is passed through.
double RecessionShare(double stepMinutes, double kMinutes, bool passThrough);

// A linear storage over one step: outflow S = (1 - h) inflow + h previous (Dyck and Peschke
// 1995, discrete single linear reservoir), all in mm per step.
double LinearStorageOutflow(double inflow, double previous, double h);

// The concentration of the storage's outflow: the inflow's and the previous outflow's
// concentrations weighted by the water they carry; 0 when the outflow S is 0 or below.
double LinearStorageConcentration(double inflowConc, double inflow, double previousConc,
                                  double previous, double h, double outflow);

// The concentration of the sum of three flows (direct runoff, baseflow, interflow) with their
// concentrations; 0 when the flows sum to 0 or below.
double MixedConcentration(double qd, double cd, double qb, double cb, double qi, double ci);
