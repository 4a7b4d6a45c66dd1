#pragma once
// Per-cell physics of the surface routing on plain numbers: where the water of a cell goes
// (flow direction, slope and azimuth), how its outflow is shared among the eight neighbours
// (flow weights), how fast it leaves (velocity and outflow per neighbour) and the effective
// Strickler coefficient of the surface (roughness of residue cover or crop stems).
//
// Neighbours are numbered clockwise from north: 1 north (row - 1), 2 north-east, 3 east,
// 4 south-east, 5 south, 6 south-west, 7 west, 8 north-west; index 0 is the cell itself. Rows
// grow southwards, columns eastwards. The opposite of direction k is k + 4 (modulo 8).
//
// Every function here reads its arguments only; calls for different cells may run at once.

#include <array>

namespace surfrout
{

// Row and column offsets of the cell (0) and its neighbours 1..8.
inline constexpr std::array<int, 9> kRowOffset = {0, -1, -1, 0, 1, 1, 1, 0, -1};
inline constexpr std::array<int, 9> kColumnOffset = {0, 0, 1, 1, 1, 0, -1, -1, -1};
// Distance factor of the diagonal neighbours in the weights and outflows (the direction search
// uses 1.414).
inline constexpr double kDiagonal = 1.4142135;
// The drop ratio of a neighbour the water cannot reach.
inline constexpr double kNoSlope = -9999.0;
// Degrees per radian, and its reciprocal as the weights use it.
inline constexpr double kDegreesPerRadian = 57.29577951307855;
inline constexpr double kRadiansPerDegree = 0.017453;

using Neighbours = std::array<double, 9>; // entries 1..8 (0 unused or the cell's own value)

// Cell classes of the direction search.
enum CellClass
{
    kRiverCell = 1,
    kInteriorCell = 2, // not on the domain border, all eight neighbours inside the zones
    kOtherCell = 3
};

// The 3 x 3 window of one cell as the direction, weight and outflow operations read it.
struct CellWindow
{
    double z = 0;                   // ground elevation of the cell, m
    double level = 0;               // z + the cell's head where heads count (methods 3..5), else z
    Neighbours zn{};                // neighbours' ground elevation, m
    Neighbours hn{};                // neighbours' heads where they count (methods 3..5, inside the
                                    // domain and the zones), else 0; m
    std::array<bool, 9> inDomain{}; // the neighbour lies inside rows 1..nrows, cols 1..ncols
    std::array<bool, 9> zonePositive{}; // inside the domain and its zone value is above 0
    std::array<bool, 9> zoneValid{};    // inside the domain and its zone value is not nodata
    bool interior = false;              // 1 < row < nrows and 1 < column < ncols
    bool river = false;                 // river width and river depth both above 0
};

struct FlowDirection
{
    double slope = 0;   // largest drop ratio (class 1, 2) or gradient angle in degrees (class 3)
    double azimuth = 0; // degrees clockwise from north
    int cellClass = 0;
};

// Slope, flow azimuth and class of a cell; cellsize in m.
FlowDirection ComputeDirection(const CellWindow& w, double cellsize);

// Flow weights of a cell of class 2 or 3 (class 1 does nothing: weights keep their values and
// the returned code is -1). Fills weights 1..8 (summing to 1, or all 0), may turn class 2 into
// class 3, and returns the direction code 0..8 (0: no outflow). planCurvature: the cell's plan
// curvature (side shares of methods 1 and 3 only where it is <= 0).
int ComputeWeights(const CellWindow& w, int method, double planCurvature, int& cellClass,
                   double slope, double azimuth, Neighbours& weights);

// Directions whose new weight differs from the old one by at most 0.01.
int UnchangedWeights(const Neighbours& oldWeights, const Neighbours& newWeights);

// What the roughness of one land use needs (the date-dependent values already taken for the
// day). type: 1 conserving, 2 nonconserving, any other value: kST only.
struct RoughnessParameters
{
    int type = 3;
    double kST = 10.0;                     // Strickler coefficient, m^(1/3)/s
    std::array<double, 3> coeff1{1, 0, 0}; // a, b, e for Re < 20000
    std::array<double, 3> coeff2{1, 0, 0}; // a, b, e for Re >= 20000
    double residualCover = 0.5;            // R, fraction (type 1)
    double stemDiameter = 0;               // d_p, m (type 2)
    double cropDistX = 1;                  // a_x, m
    double cropDistY = 1;                  // a_y, m
    double cWR = 1.2;                      // drag coefficient of large stem Reynolds numbers
    double minDepth = 0;                   // d_min, m: crops count from this depth on
    double errorA = 0;                     // epsilon_A, m
    int stepsA = 0;                        // N_A
};

// Effective Strickler coefficient k for velocity v (m/s), flow depth d (m) and r, the square
// root of the slope. Type 1: residue cover after the Reynolds number (Re^e / (a (100 R)^b)).
// Type 2: the stem drag of Lindner (1982) as extended by Pasche (1984) and Kaiser (1984) added
// to the bed friction by the Darcy-Weisbach form (g = 9.8159 m/s2, 8g = 78.5272); no stems
// (d_p < 1 mm or d < d_min): kST. A non-positive radicand gives 0.001.
double Roughness(const RoughnessParameters& p, double v, double d, double r);

// The section values the outflow needs.
struct OutflowSettings
{
    int method = 1;
    double cellsize = 0;              // c, m
    double maxSubStep = 1;            // Delta t_max, s
    double minSubStep = 1;            // Delta t_min, s
    int velocitySteps = 10;           // N_v
    double velocityError = 1e-3;      // epsilon_v, m/s
    double concentrationFactor = 1.0; // f_c
};

// Velocity and outflow of one cell towards each neighbour. head: the cell's water head h (m);
// criticalShear: the cell's critical shear stress (N/m2). velocities: in the previous
// velocities, out the new ones (m/s); outflows: out (m3/s). Returns the total outflow after the
// limitation by the cell's volume (rho), m3/s. Roughness is asked for through p.
double ComputeOutflow(const CellWindow& w, double head, int cellClass, const Neighbours& weights,
                      double criticalShear, const OutflowSettings& s, const RoughnessParameters& p,
                      Neighbours& velocities, Neighbours& outflows);

} // namespace surfrout
