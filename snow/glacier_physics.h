#pragma once
// Glacier cell physics: melt of the snow on glaciers, of firn and of ice by temperature-index
// rules, the firn walk, and the linear storages that delay the melt of a sub-basin.
//
// All amounts are mm water equivalent per step; temperatures degC; rates per day are divided by
// the steps per day (spd). Index melt after Hock (1999, J. Glaciol. 45, eq. 2 and 5): the
// degree-day form M = DDF (T - T0) and the radiation form M = (MF + a I) (T - T0).

namespace glacier
{
// Melt rate of snow on glaciers per degree above T0 (mm per K and step): methods 1 and 11 the
// degree-day factor DDFsnow / spd, methods 2 and 12 MF / spd + Asnow x I.
double SnowIndexRate(int method, double DDFsnow, double MF, double Asnow, double I, double spd);

// Debris factor of a cell: the "debris_on_glaciers" value when that grid exists and the value
// exceeds nodata + 1, else 1.
double DebrisFactor(bool hasGrid, double value, double nodata);

struct FirnIceParameters
{
    int method = 0; // glacier method 1, 2, 11, 12, 13
    double DDFice = 0, DDFfirn = 0, MF = 0;
    double Asnow = 0, Aice = 0; // seasonal radiation coefficients of the day
    double debrisScaling = 1;
    double T0 = 0;
    double spd = 1; // steps per day
};

struct FirnIceMelt
{
    double ice = 0;  // melt of ice, mm (0 when not above 0)
    double firn = 0; // melt of firn, mm (0 when not above 0)
};

// Potential firn and ice melt of a cell whose glacier snow is gone (the caller tests T > T0 and
// the glacier-surface solid storage). M2 is the melt already spent on glacier snow in the step.
// Methods 1 and 2 take the surface class (1.0 ice, 2.0 firn); methods 11 to 13 the firn total
// (firn when above 0, else ice). I radiation, d debris factor.
FirnIceMelt PotentialFirnIceMelt(const FirnIceParameters& p, double T, double I, double d,
                                 double surfaceClass, double firnTotal, double M2);

// Takes the firn melt F from the firn levels 1..n (level 0 receives their sum) from the top
// down; a level holding nodata counts as 0. Returns the part of F the firn could not supply.
double TakeFromFirn(double* levels, int n, double F, double nodata);

// One step of a linear storage with recession constant k and step length h (both hours). X is
// its outflow in mm per step over the glacierized part (the content is k/h times it), fed by the
// sub-basin mean inflow I (mm per step) over the glacierized share S (> 0):
// X e^(-h/k) + (1 - e^(-h/k)) I / S. The sub-basin runoff of the step is X x S.
double LinearStorageStep(double X, double h, double k, double inflow, double S);

// The two snow covers of a glacier cell and its firn levels.
struct GlacierCellState
{
    double solid = 0, liquid = 0, total = 0;    // ordinary cover (total as of the last step)
    bool hasSurface = false;                    // glacier-surface cover exists (methods 11-13)
    double gSolid = 0, gLiquid = 0, gTotal = 0; // glacier-surface cover
    double* firnLevels = nullptr;               // levels 0..firnCount (methods 11-13)
    int firnCount = 0;
    double surfaceClass = 0; // "ice_firn" class (methods 1 and 2)
};

struct GlacierCellResult
{
    double snow = 0, rain = 0;    // parts of the water input
    double outflow = 0;           // "snowcover_outflow" of the ordinary cover
    double meltOutflow = 0;       // "melt_from_snowcover"
    double taken = 0;             // melt taken from the ordinary solid storage
    double snowMeltOnGlacier = 0; // outflow of the glacier-surface cover
    double firn = 0, ice = 0;     // "melt_from_firn", "melt_from_ice"
};

struct GlacierIndexParameters
{
    FirnIceParameters melt;
    double DDFsnow = 0;
    double T0R = 0, transzone = 0, CWH = 0;
    double nodata = -9999;
};

// The snow step of a glacier cell under the index rules (glacier methods 1, 2, 11, 12). Methods
// 1 and 2 have no glacier-surface cover: the ordinary cover is the snow on the glacier, and the
// melt it releases is the melt spent on glacier snow. Firn melt beyond the firn levels is ice
// melt, so melt_from_firn holds only what the firn supplied. canopySnow: snow a forest canopy
// passes on or drops, mm as a cell mean; it joins the snow part of the water input, which both
// covers receive.
GlacierCellResult IndexRuleCell(const GlacierIndexParameters& p, double T, double P, double I,
                                double d, GlacierCellState& s, double canopySnow);

// The glacier surface after its snow method (glacier method 13): the potential melt M2 of the
// step is released on the glacier-surface cover (its excess over the holding capacity is the
// snow melt on the glacier), then firn and ice melt when T > T0 and its solid storage is gone.
void SurfaceMeltAndFirnIce(const GlacierIndexParameters& p, double T, double I, double d, double M2,
                           GlacierCellState& s, GlacierCellResult& r);
} // namespace glacier
