#include "meteo/interpolation.h"

#include <cmath>

namespace interp
{

int IdwMode(double weight)
{
    return static_cast<int>(std::floor(1000.0 * weight));
}

namespace
{
// Weight of one station at squared distance d2 (see IdwSettings).
inline double IdwWeight(const IdwSettings& idw, double d2)
{
    if (idw.mode == 2000)
    {
        const double d = d2 == 0 ? 1.0 : d2;
        return d <= idw.maxDistance ? 1.0 / d : 0.0;
    }
    const double d = d2 <= 0 ? 1.0 : std::sqrt(d2);
    if (d > idw.maxDistance)
        return 0.0;
    return idw.mode == 1000 ? 1.0 / d : std::pow(d, -idw.weight);
}

// Weighted mean of the valid stations, with weight(d2) of the squared distance distance2(k).
// One pass writes the weights into w and adds up the weights and the weighted values, in
// station order (the same sums, to the last bit, as a pass for the weights and a second for
// the values). Every value the loop needs besides the station arrays is held in a local: a
// store into w could otherwise change, for all the compiler knows, the members of s and the
// settings, and it would load them again for every station.
template <class Distance2, class Weight>
inline double WeightedSum(const Stations& s, double* w, Distance2 distance2, Weight weight)
{
    const int n = s.n;
    if (n < 1)
        return s.Missing();
    const double* v = s.v;
    const double lowest = -s.nodata; // lowest valid value
    double sum = 0;
    double value = 0;
    for (int k = 1; k <= n; ++k)
    {
        const double vk = v[k];
        const double wk = vk >= lowest ? weight(distance2(k)) : 0.0;
        w[k] = wk;
        sum += wk;
        if (wk > 0)
            value += wk * vk;
    }
    if (sum == 0)
        return s.Missing();
    return value / sum;
}

// Weighted mean of the stations from their squared distances, computed by distance2(k).
template <class Distance2>
inline double WeightedMean(const Stations& s, const IdwSettings& idw, double* w,
                           Distance2 distance2)
{
    const IdwSettings q = idw;
    // Weight 2, the usual case, on squared distances without a power function.
    if (q.mode == 2000)
        return WeightedSum(s, w, distance2,
                           [q](double d2)
                           {
                               const double d = d2 == 0 ? 1.0 : d2;
                               return d <= q.maxDistance ? 1.0 / d : 0.0;
                           });
    return WeightedSum(s, w, distance2, [q](double d2) { return IdwWeight(q, d2); });
}
} // namespace

double IdwAtPoint(const Stations& s, const IdwSettings& idw, double* w, double x, double y)
{
    const double* sx = s.x;
    const double* sy = s.y;
    return WeightedMean(s, idw, w,
                        [sx, sy, x, y](int k)
                        {
                            const double dx = sx[k] - x;
                            const double dy = sy[k] - y;
                            return dx * dx + dy * dy;
                        });
}

double AnisotropicIdwAtPoint(const Stations& s, const IdwSettings& idw, double ratio, double* w,
                             double x, double y)
{
    const double* sx = s.x;
    const double* sy = s.y;
    return WeightedMean(s, idw, w,
                        [sx, sy, x, y, ratio](int k)
                        {
                            const double dx = (sx[k] - x) * ratio;
                            const double dy = sy[k] - y;
                            return dx * dx + dy * dy;
                        });
}

double ThiessenAtPoint(const Stations& s, double* w, double x, double y)
{
    double result = s.Missing();
    double best = 1e20;
    for (int k = 1; k <= s.n; ++k)
    {
        if (!s.Valid(k))
            continue;
        const double dx = s.x[k] - x;
        const double dy = s.y[k] - y;
        const double d2 = dx * dx + dy * dy;
        w[k] = d2;
        if (d2 <= best)
        {
            result = s.v[k];
            best = d2;
        }
    }
    return result;
}

double ThiessenLapseAtPoint(const Stations& s, double x, double y, double z, double gamma, double h,
                            double upperGamma, bool pType)
{
    double result = s.Missing();
    double best = 1e20;
    for (int k = 1; k <= s.n; ++k)
    {
        if (!s.Valid(k))
            continue;
        const double dx = s.x[k] - x;
        const double dy = s.y[k] - y;
        const double d2 = dx * dx + dy * dy;
        if (!(d2 < best))
            continue;
        const double v = s.v[k];
        const double zs = s.z[k];
        if (h <= -9998 || (zs <= h && z <= h))
            result = v + (z - zs) * gamma;
        else if (zs <= h) // the point lies above the inversion
            result = v + (h - zs) * gamma + (z - h) * upperGamma;
        else if (z > h)
            result = v + (z - zs) * upperGamma;
        else
            result = v + (h - zs) * upperGamma + (z - h) * gamma;
        if (pType && v == 0)
            result = 0;
        best = d2;
    }
    return result;
}

double BilinearAtPoint(const Stations& s, const int corner[5], const IdwSettings& idw, double ratio,
                       double* w, double x, double y)
{
    int c[5] = {0, corner[1], corner[2], corner[3], corner[4]};
    for (int i = 1; i <= 4; ++i)
        if (c[i] > 0 && !s.Valid(c[i]))
            c[i] = 0;
    if (c[1] != 0 && c[1] == c[2] && c[1] == c[3] && c[1] == c[4])
        return s.v[c[1]];
    if (c[1] == 0 || c[2] == 0 || c[3] == 0 || c[4] == 0)
        return AnisotropicIdwAtPoint(s, idw, ratio, w, x, y);
    const double dx = s.x[c[1]] - s.x[c[2]];
    const double dy = s.y[c[3]] - s.y[c[2]];
    if (dx == 0 || dy == 0)
        return AnisotropicIdwAtPoint(s, idw, ratio, w, x, y);
    const double t = (x - s.x[c[2]]) / dx;
    const double u = (y - s.y[c[2]]) / dy;
    return (1 - t) * (1 - u) * s.v[c[2]] + t * (1 - u) * s.v[c[1]] + (1 - t) * u * s.v[c[3]] +
           t * u * s.v[c[4]];
}

double RegressionAtPoint(const Regression& g, double stationNodata, double modelNodata, double x,
                         double y, double z)
{
    if (g.a[1] < -stationNodata)
        return -stationNodata - 1;
    if (g.trendIntercept >= -stationNodata && x != modelNodata && y != modelNodata)
    {
        const double t = g.trendIntercept + g.trendX * x + g.trendY * y;
        if (z > g.upper)
            return t - g.a[1] + g.a[3] + g.b[3] * z;
        if (z < g.lower)
            return t + g.b[1] * z;
        return t - g.a[1] + g.a[2] + g.b[2] * z;
    }
    if (z > g.upper)
        return g.a[3] + g.b[3] * z;
    if (z < g.lower)
        return g.a[1] + g.b[1] * z;
    return g.a[2] + g.b[2] * z;
}

double Determinant3(const double p[4], const double q[4], const double r[4])
{
    return p[1] * (q[2] * r[3] - q[3] * r[2]) - p[2] * (q[1] * r[3] - q[3] * r[1]) +
           p[3] * (q[1] * r[2] - q[2] * r[1]);
}

namespace
{
// Sums of one altitude group of the station regression.
struct Group
{
    double sz = 0, sv = 0, szz = 0, szv = 0;
    int n = 0;
    double zmin = 0, zmax = 0;

    void Add(double z, double v)
    {
        if (n == 0)
            zmin = zmax = z;
        else
        {
            if (z < zmin)
                zmin = z;
            if (z > zmax)
                zmax = z;
        }
        sz += z;
        sv += v;
        szz += z * z;
        szv += z * v;
        ++n;
    }
    // The group as its mean point (count 1).
    void Collapse()
    {
        const double mz = sz / n;
        const double mv = sv / n;
        n = 1;
        sz = mz;
        sv = mv;
        szz = mz * mz;
        szv = mz * mv;
    }
    // Least-squares line v = a + b z; both missing when the group has no spread.
    void Line(double missing, double& a, double& b) const
    {
        a = b = missing;
        if (n <= 1)
            return;
        const double d = szz - sz * sz / n;
        if (d == 0)
            return;
        b = (szv - sz * sv / n) / d;
        a = (sv - sz * b) / n;
    }
};

// A station with a value takes part in the regression.
bool TakesPart(const Stations& s, int k)
{
    return s.v[k] > -s.nodata;
}

// 1 to 5: the stations in a lower and an upper altitude group (split at the lower inversion).
void FormGroups(const Stations& s, const RegressionSettings& rs, Group& lo, Group& up)
{
    const double L = rs.lowerInversion;
    // 1. Groups by altitude.
    for (int k = 1; k <= s.n; ++k)
        if (TakesPart(s, k))
            (s.z[k] <= L ? lo : up).Add(s.z[k], s.v[k]);

    // 2, 3. The stations next to L (over all stations) may join the other group too.
    double zDown = -1e8, zUp = 1e9;
    for (int k = 1; k <= s.n; ++k)
    {
        if (s.z[k] < L && s.z[k] > zDown)
            zDown = s.z[k];
        if (s.z[k] > L && s.z[k] < zUp)
            zUp = s.z[k];
    }
    for (int k = 1; k <= s.n; ++k)
    {
        if (!TakesPart(s, k))
            continue;
        if (s.z[k] == zDown && (rs.overlap > 0 || up.n == 1))
            up.Add(s.z[k], s.v[k]);
        if (s.z[k] == zUp && (rs.overlap > 0 || lo.n == 1))
            lo.Add(s.z[k], s.v[k]);
    }

    // 4. Narrow groups collapse to their mean point.
    if (lo.n > 1 && rs.clusterRange > lo.zmax - lo.zmin)
    {
        lo.Collapse();
        lo.zmin = lo.sz;
    }
    if (up.n > 1 && rs.clusterRange > up.zmax - up.zmin)
    {
        up.Collapse();
        up.zmax = up.sz;
    }

    // 5. Two single points: a constant when they are close in altitude, else the line through
    // both in both groups.
    if (lo.n == 1 && up.n == 1)
    {
        if (up.zmax - lo.zmin < rs.clusterRange)
            up = Group{};
        else
        {
            Group both = lo;
            both.sz += up.sz;
            both.sv += up.sv;
            both.szz += up.szz;
            both.szv += up.szv;
            both.n = 2;
            const double zmin = lo.zmin, zmax = up.zmax;
            lo = both;
            up = both;
            lo.zmin = up.zmin = zmin;
            lo.zmax = up.zmax = zmax;
        }
    }
}

// 6, 7. The lines of the two groups (a1 + b1 z below, a2 + b2 z above), a group without a line
// of its own taking the other's or meeting it at L.
void GroupLines(const Group& lo, const Group& up, double L, double missing, double& a1, double& b1,
                double& a2, double& b2)
{
    lo.Line(missing, a1, b1);
    up.Line(missing, a2, b2);
    if (lo.n == 0 && up.n > 1)
    {
        a1 = a2;
        b1 = b2;
    }
    else if (lo.n == 0 && up.n == 1)
    {
        a1 = a2 = up.sv;
        b1 = b2 = 0;
    }
    else if (lo.n == 1 && up.n == 0)
    {
        a1 = a2 = lo.sv;
        b1 = b2 = 0;
    }
    else if (lo.n == 1 && up.n > 1)
    {
        const double zL = lo.sz, vL = lo.sv;
        b1 = (L * b2 + a2 - vL) / (L - zL);
        a1 = a2 + (b2 - b1) * L;
    }
    else if (lo.n > 1 && up.n == 0)
    {
        a2 = a1;
        b2 = b1;
    }
    else if (lo.n > 1 && up.n == 1)
    {
        const double zU = up.sz, vU = up.sv;
        b2 = (L * b1 + a1 - vU) / (L - zU);
        a2 = a1 + (b1 - b2) * L;
    }
}

// 8 to 10. The breaks and the three ranges of g from the two lines.
void SetRanges(double a1, double b1, double a2, double b2, double stationNodata,
               const RegressionSettings& rs, Regression& g)
{
    const double L = rs.lowerInversion;
    // 8. Breaks: where the lines cross, kept within [L - tol, U + tol].
    double ub = (a2 > -stationNodata && b1 != b2) ? (a2 - a1) / (b1 - b2) : L;
    double lb = 0;
    if (ub < L - rs.tolerance || ub > rs.upperInversion + rs.tolerance)
    {
        ub = rs.upperInversion;
        lb = L;
    }

    // 9. Ranges.
    double a3 = a2, b3 = b2;
    if (lb > 0)
    {
        b2 = (ub * b3 + a3 - a1 - lb * b1) / (ub - lb);
        a2 = a1 + (b1 - b2) * lb;
    }
    else
    {
        a2 = a1;
        b2 = b1;
        b1 = 0;
    }

    // 10. Fixed lapse rate above the upper break.
    if (rs.lapseRate > -9998)
    {
        a3 = a3 + (b3 - rs.lapseRate) * ub;
        b3 = rs.lapseRate;
    }

    g.a[1] = a1;
    g.a[2] = a2;
    g.a[3] = a3;
    g.b[1] = b1;
    g.b[2] = b2;
    g.b[3] = b3;
    g.lower = lb;
    g.upper = ub;
}

// 11. Trend of the residuals r = v - p(z) + a1 over more than three stations; left missing
// otherwise and where the system is singular.
void FitResidualTrend(const Stations& s, Regression& g)
{
    int m = 0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0, sr = 0, sxr = 0, syr = 0;
    for (int k = 1; k <= s.n; ++k)
    {
        if (!TakesPart(s, k))
            continue;
        const double z = s.z[k];
        const double p = z < g.lower   ? g.a[1] + g.b[1] * z
                         : z > g.upper ? g.a[3] + g.b[3] * z
                                       : g.a[2] + g.b[2] * z;
        const double r = s.v[k] - p + g.a[1];
        const double x = s.x[k], y = s.y[k];
        ++m;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
        syy += y * y;
        sr += r;
        sxr += x * r;
        syr += y * r;
    }
    if (m <= 3)
        return;
    const double r1[4] = {0, static_cast<double>(m), sx, sy};
    const double r2[4] = {0, sx, sxx, sxy};
    const double r3[4] = {0, sy, sxy, syy};
    const double w = Determinant3(r1, r2, r3);
    // A singular system (stations on one line) has no unique trend: no trend.
    if (w == 0 || !std::isfinite(w))
        return;
    const double c1r1[4] = {0, static_cast<double>(m), sr, sy};
    const double c1r2[4] = {0, sx, sxr, sxy};
    const double c1r3[4] = {0, sy, syr, syy};
    const double c2r1[4] = {0, static_cast<double>(m), sx, sr};
    const double c2r2[4] = {0, sx, sxx, sxr};
    const double c2r3[4] = {0, sy, sxy, syr};
    const double c1 = Determinant3(c1r1, c1r2, c1r3) / w;
    const double c2 = Determinant3(c2r1, c2r2, c2r3) / w;
    g.trendX = c1;
    g.trendY = c2;
    g.trendIntercept = (sr - c1 * sx - c2 * sy) / m;
}
} // namespace

Regression CalcStationRegression(const Stations& s, const RegressionSettings& rs)
{
    const double missing = s.Missing();
    Regression g;
    g.trendIntercept = g.trendX = g.trendY = missing;
    Group lo, up;
    FormGroups(s, rs, lo, up);
    if (lo.n == 0 && up.n == 0)
    {
        for (int i = 1; i <= 3; ++i)
            g.a[i] = g.b[i] = missing;
        g.lower = g.upper = missing;
        return g;
    }
    double a1, b1, a2, b2;
    GroupLines(lo, up, rs.lowerInversion, missing, a1, b1, a2, b2);
    SetRanges(a1, b1, a2, b2, s.nodata, rs, g);
    FitResidualTrend(s, g);
    return g;
}

void RotatePoint(double x, double y, double x0, double y0, double slope, double& xr, double& yr,
                 double* rho)
{
    const double dx = x - x0;
    const double dy = y - y0;
    const double radius = std::sqrt(dx * dx + dy * dy);
    double theta;
    if (dx == 0)
        theta = dy > 0 ? 1.570796326795 : -1.570796326795;
    else
        theta = std::atan2(dy, dx);
    xr = x0 + radius * std::cos(theta - slope);
    yr = y0 + radius * std::sin(theta - slope);
    if (rho)
        *rho = radius;
}

} // namespace interp
