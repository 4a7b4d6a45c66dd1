#pragma once
// The heat work arrays of one row of the column step (heat transfer on), indexed -nsnow..N + 1
// like the water work arrays (nsnow: the snow levels of the layered snow model, else 0);
// allocated once per row by the first cell that needs them.

#include "soil/heat/heat_physics.h"

#include <vector>

class SoilEntry;

struct HeatColumnWork
{
    explicit HeatColumnWork(int layers, int snowLayers = 0);
    HeatColumnWork(const HeatColumnWork&) = delete;
    HeatColumnWork& operator=(const HeatColumnWork&) = delete;

    int N = 0;
    int nsnow = 0;
    double* T = nullptr;      // degC
    double* Told = nullptr;   // start of the cell, then the work copy of the explicit step
    double* dSEdT = nullptr;  // 1/K, then the latent capacity J/(m3 K)
    double* lambda = nullptr; // W/(m K)
    double* Cv = nullptr;     // J/(m3 K)
    double* F = nullptr;      // W/m2, positive upward
    double* inc = nullptr;    // K
    double* sub = nullptr;
    double* dia = nullptr;
    double* sup = nullptr;
    double* rhs = nullptr;
    double* Tnew = nullptr;
    double* wlat = nullptr;   // lateral water exchange of the implicit step, m/s, < 0 entering
    double* wflux = nullptr;  // water fluxes of the last iteration, m/s, positive upward
    double* Tf = nullptr;     // freezing temperature per layer, degC
    double* lamDry = nullptr; // dry conductivity per level, W/(m K)
    // The conductivity's memory per level (ConductivityCache): the water content and unfrozen
    // share lambda[j] was computed for (not a number: none), the logarithm of the dry
    // conductivity and a nearly saturated unfrozen level's conductivity with the constants they
    // belong to (kept from cell to cell of the row). Within a water sub-step the water content
    // stays, so an unfrozen level (share unchanged) keeps its conductivity.
    ConductivityCache cache;
    // The soil and snow types lamDry (levels -nsnow+1..N) and the soil type Tf
    // (layers 0..N, at tfShare) were last filled for: cells of one soil type in a row fill
    // them once.
    const SoilEntry* dryOf = nullptr;
    const SoilEntry* drySnowOf = nullptr;
    const SoilEntry* tfOf = nullptr;
    double tfShare = 0;
    // Of the cell: air and lower boundary temperature, heat flux from below (W/m2), and the
    // surface temperature and n-factor of the last heat sub-step.
    double Tair = 0, Tlow = 0, qgeo = 0, Ts = 0, nf = 1;
    // The n-factor of the cell's land use for the step (before the snow surface's).
    double nfLand = 1;

  private:
    std::vector<double> storage_;
};
