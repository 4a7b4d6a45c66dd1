#pragma once
// Dump mode of the column step: the snapshot of a column taken at the start of every water
// sub-step, kept until the range checks after the iteration (unsatzon_dump.cpp).

#include <string>
#include <vector>

// The column at the start of a water sub-step. Column arrays hold M = nsnow + N + 1 values,
// levels -nsnow..N; the heat arrays only with heat transfer, the snow levels only with the
// layered snow model. Sized once per row, so taking it allocates nothing.
struct SoilDumpSnapshot
{
    SoilDumpSnapshot(int layers, int snowLayers, int landuseLayers, bool heat, bool snow);

    static constexpr int kColumnArrays = 14; // Src .. theta
    static constexpr int kHeatArrays = 7;    // SE, T, lambda, dSEdT, Cv, F, Told
    int N = 0, nsnow = 0, M = 0, L = 0;
    bool heat = false, snow = false;
    int startLayer = 0;
    double meanSuction = 0, Qin = 0, baseflow = 0;
    std::vector<double> realT;   // land-use layers 0..L
    std::vector<double> column;  // kColumnArrays x M
    std::vector<double> heatArr; // kHeatArrays x M (heat transfer)
    double dth = 0, nHeat = 0, Tair = 0, Ts = 0;
    int hpw = 0;
    std::vector<double> snowLevels; // solid, liquid, density, thickness: 4 x (nsnow + 1)
    double snowGrids[4] = {};       // upper index, solid, liquid and total storage
    int soilIndex = 0;
    std::vector<double> landuse; // land-use layers 1..L
    int hour = 0, day = 0, month = 0, year = 0;
    double nWater = 0, dtW = 0;
    int top = 0;

    // Array a, addressed from level -nsnow.
    double* Column(int a) { return column.data() + a * M + nsnow; }
    const double* Column(int a) const { return column.data() + a * M + nsnow; }
    double* Heat(int a) { return heatArr.data() + a * M + nsnow; }
    const double* Heat(int a) const { return heatArr.data() + a * M + nsnow; }
};

// The water-content check of a column (levels -nsnow+1..N, arrays addressed by level): the
// first level whose content is negative without marking an empty level (-9999), or above its
// saturation by more than 0.001. False when every level is in range.
bool FirstWaterContentOutOfRange(const double* theta, const double* thetaSat, int nsnow, int N,
                                 int& level);

// The snow-level check (two or more snow levels): the first level i of 2-nsnow..0 that is
// empty (-9999) under a level i-1 holding water. False when the pack has no such gap.
bool FirstEmptySnowLevel(const double* theta, int nsnow, int& level);

// The binary dump file of a snapshot: little-endian, no header, no padding; doubles of 8 bytes,
// integers of 4 bytes, in the order of the fields above (the heat scalars dth first and nHeat,
// hpw, Tair, Ts at the end).
std::string SoilDumpBytes(const SoilDumpSnapshot& s);
