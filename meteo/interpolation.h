#pragma once
// Point interpolation of meteorological station values, on plain numbers: inverse-distance
// weighting (isotropic and on a stretched, rotated plane), the nearest station (Thiessen), the
// nearest station shifted by lapse rates with an inversion, bilinear interpolation in a station
// mesh, the elevation regression with a horizontal trend, and the fit of that regression from
// the stations of one record.
//
// Conventions shared by every function:
// - Station arrays are 1-based (index 0 unused), n stations.
// - A station value is valid when it is not below -stationNodata; "no result" is the value
//   -stationNodata - 1 (Missing()).
// - The scratch array w holds at least n + 1 doubles; the functions write distances or weights
//   into w[1..n]. Each thread passes its own.
// None of the functions fails, allocates or writes anything but w: they are called for every
// cell from many threads at once.

namespace interp
{

// The stations of one station file at the current record (borrowed arrays, 1-based).
struct Stations
{
    int n = 0;
    const double* x = nullptr; // coordinates used for distances (rotated where that applies)
    const double* y = nullptr;
    const double* z = nullptr; // altitudes, m
    const double* v = nullptr; // values of the current record
    double nodata = 9999;      // the input's station nodata value

    double Missing() const { return -nodata - 1; }
    bool Valid(int k) const { return v[k] >= -nodata; }
};

// Inverse-distance weighting settings. mode = floor(1000 x weight): 2000 (weight 2) works on
// squared distances and compares them with maxDistance as given (the section reader stores the
// distance squared for that weight); 1000 (weight 1) needs no power function.
struct IdwSettings
{
    double weight = 2;
    int mode = 2000;
    double maxDistance = 1e30;
};
int IdwMode(double weight);

// Inverse-distance weighted value at (x, y). A station exactly on the point counts as being at
// distance 1.
double IdwAtPoint(const Stations& s, const IdwSettings& idw, double* w, double x, double y);
// The same on the plane whose x axis is shrunk by ratio (0 < ratio <= 1): s holds rotated
// station coordinates and (x, y) is the rotated point.
double AnisotropicIdwAtPoint(const Stations& s, const IdwSettings& idw, double ratio, double* w,
                             double x, double y);
// Value of the nearest valid station; at equal distance the later station wins.
double ThiessenAtPoint(const Stations& s, double* w, double x, double y);
// Value of the nearest valid station shifted to the elevation z by the lapse rate gamma below
// the inversion height h and upperGamma above it (h <= -9998: no inversion, gamma everywhere).
// At equal distance the first station wins. With pType (precipitation) a station reporting 0
// gives 0.
double ThiessenLapseAtPoint(const Stations& s, double x, double y, double z, double gamma, double h,
                            double upperGamma, bool pType);
// Bilinear value in the mesh cell with the corner stations corner[1..4] (1 upper right, 2
// upper left, 3 lower left, 4 lower right; 0 not found), on rotated coordinates. Falls back to
// the anisotropic IDW when a corner is missing or invalid, or the mesh cell is degenerate.
double BilinearAtPoint(const Stations& s, const int corner[5], const IdwSettings& idw, double ratio,
                       double* w, double x, double y);

// One elevation regression: ranges 1 (below lower), 2 (between), 3 (above upper), index 0
// unused, and a horizontal trend of the residuals (trendIntercept missing: no trend).
struct Regression
{
    double a[4] = {0, 0, 0, 0}; // intercepts
    double b[4] = {0, 0, 0, 0}; // slopes, value per m
    double lower = 0;           // altitude below which range 1 applies (0: a single break)
    double upper = 0;           // altitude above which range 3 applies
    double trendIntercept = 0, trendX = 0, trendY = 0;
};
// Value of the regression at (x, y, z); no result when a[1] is missing. The trend is applied
// when it exists and neither x nor y is modelNodata.
double RegressionAtPoint(const Regression& g, double stationNodata, double modelNodata, double x,
                         double y, double z);

// Settings of the station regression.
struct RegressionSettings
{
    double lowerInversion = 0; // L: stations at or below it form the lower group
    double upperInversion = 0; // U
    double tolerance = 0;      // how far the crossing of the lines may lie outside [L, U]
    int overlap = 0;           // > 0: the stations next to L join both groups
    double clusterRange = 0;   // groups narrower than this collapse to their mean point, m
    double lapseRate = -9999;  // fixed slope above the upper break (> -9998), value per m
};
// Fits the piecewise linear profile of the value against altitude and the trend of its
// residuals from the valid stations (v > -nodata) of s. A trend whose normal equations are
// singular is no trend (missing), never an infinite value.
Regression CalcStationRegression(const Stations& s, const RegressionSettings& rs);
// Determinant of the 3 x 3 matrix with rows p, q, r (elements 1..3).
double Determinant3(const double p[4], const double q[4], const double r[4]);

// Rotates (x, y) about (x0, y0) by -slope (radians): the rotated x axis is the direction slope.
// rho receives the distance from (x0, y0) when not null.
void RotatePoint(double x, double y, double x0, double y0, double slope, double& xr, double& yr,
                 double* rho = nullptr);

} // namespace interp
