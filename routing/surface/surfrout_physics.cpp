/*
 * Computes, for one cell and its eight neighbours, where surface water goes and how fast.
 * Neighbours are numbered 1 to 8 clockwise from north, so odd numbers are the orthogonal ones.
 * ComputeDirection yields the cell class, slope and azimuth; ComputeWeights turns them into shares
 * per neighbour and may change the class; ComputeOutflow then needs that class and those shares to
 * get velocities and outflows, calling Roughness inside its iterations. The functions keep no
 * state of their own: the velocities passed in serve as starting values and are overwritten with
 * the new ones.
 */
#include "routing/surface/surfrout_physics.h"

#include <algorithm>
#include <cmath>

namespace surfrout
{
namespace
{
bool Diagonal(int x)
{
    return x % 2 == 0;
}

// Steps half way round the window: 1 gives 5, 7 gives 3 and 8 gives 4.
int Opposite(int x)
{
    return (x + 3) % 8 + 1;
}

// Level of neighbour x: ground plus the head where heads count.
double Level(const CellWindow& w, int x)
{
    const auto i = static_cast<std::size_t>(x);
    return w.zn[i] + w.hn[i];
}

// Azimuth from the local gradient of the four orthogonal levels (degrees clockwise from north)
// and the gradient components.
void GradientAzimuth(const CellWindow& w, double cellsize, int cellClass, double& azimuth,
                     double& gNS, double& gEW)
{
    // Level of orthogonal neighbour x; in class 3 a neighbour outside the domain or the zones
    // mirrors its opposite's ground about the cell (or takes the cell's level).
    auto orthogonal = [&](int x)
    {
        const auto i = static_cast<std::size_t>(x);
        if (cellClass == kInteriorCell || (w.inDomain[i] && w.zonePositive[i]))
            return Level(w, x);
        const auto o = static_cast<std::size_t>(Opposite(x));
        // With a cell level of 10 and the opposite ground at 9 the missing neighbour counts as 11,
        // which continues the slope through the cell.
        if (w.inDomain[o] && w.zonePositive[o])
            return 2 * w.level - w.zn[o];
        return w.level;
    };
    // Positive components mean that the level rises to the north and to the east. With both at
    // 0.01 the arctangent is 45 degrees and the azimuth 180 - 45 + 90 = 225, downhill to the
    // south-west. A zero east-west component is handled apart because it is the divisor.
    gNS = (orthogonal(1) - orthogonal(5)) / (2 * cellsize);
    gEW = (orthogonal(3) - orthogonal(7)) / (2 * cellsize);
    if (gEW == 0)
        azimuth = gNS > 0 ? 180 : 0;
    else
        azimuth = 180 - std::atan(gNS / gEW) * kDegreesPerRadian + 90 * (gEW > 0 ? 1 : -1);
}
} // namespace

// Takes the direction of steepest descent. If several neighbours share the largest slope, the
// azimuth comes from the gradient instead, so it need not be a multiple of 45 degrees. River cells
// return with just their class set.
FlowDirection ComputeDirection(const CellWindow& w, double cellsize)
{
    FlowDirection out;
    if (w.river)
    {
        out.cellClass = kRiverCell;
        return out;
    }
    Neighbours s{};
    // The interior class requires all eight neighbours to have a positive zone, besides the
    // window's own interior flag.
    bool allInside = w.interior;
    for (int x = 1; x <= 8; ++x)
        allInside = allInside && w.zonePositive[static_cast<std::size_t>(x)];
    out.cellClass = allInside ? kInteriorCell : kOtherCell;
    for (int x = 1; x <= 8; ++x)
    {
        const auto i = static_cast<std::size_t>(x);
        const double distance = Diagonal(x) ? 1.414 * cellsize : cellsize;
        s[i] = (w.level - Level(w, x)) / distance;
        if (out.cellClass == kOtherCell && !(w.inDomain[i] && w.zonePositive[i]))
            s[i] = kNoSlope;
    }
    int k = 1;
    for (int x = 2; x <= 8; ++x)
        if (s[static_cast<std::size_t>(x)] > s[static_cast<std::size_t>(k)])
            k = x;
    out.slope = s[static_cast<std::size_t>(k)];
    out.azimuth = (k - 1) * 45.0;
    // The count includes the chosen direction itself, so 1 means a unique maximum. Exact
    // comparison works because the slope was copied from this same array.
    int ties = 0;
    for (int x = 1; x <= 8; ++x)
        ties += s[static_cast<std::size_t>(x)] == out.slope ? 1 : 0;
    if (ties < 2)
        return out;
    double gNS = 0, gEW = 0;
    GradientAzimuth(w, cellsize, out.cellClass, out.azimuth, gNS, gEW);
    if (out.cellClass == kOtherCell)
        out.slope = (gNS == 0 && gEW == 0)
                        ? 0
                        : std::atan(std::sqrt(gEW * gEW + gNS * gNS)) * kDegreesPerRadian;
    return out;
}

namespace
{
// Angle-based weights (methods 1 and 3 share the main direction with its two neighbours).
// Returns the main direction.
int AngleWeights(int method, double planCurvature, double azimuth, Neighbours& weights)
{
    // Brings the sector west of north next to 0: 350 becomes -10, and floor(12.5 / 45) + 1 is
    // direction 1. Without the shift the result would be 9, which is not a direction.
    if (azimuth > 337.5)
        azimuth -= 360;
    const int d = static_cast<int>(std::floor((azimuth + 22.5) / 45)) + 1;
    weights[static_cast<std::size_t>(d)] = 1;
    if (method != 1 && method != 3)
        return d;
    // The side shares as the model has always had them: the larger share goes to the side
    // neighbour on the other side of the main direction from the azimuth (north-west for 10
    // degrees). Calibrations rely on it, so it is kept.
    const double delta = azimuth - 45.0 * (d - 1);
    // For an azimuth of 10 degrees m is 0.985, p 0.807 and q 0.565. Divided by their sum of 2.356
    // this gives 0.42 to north, 0.34 to north-west and 0.24 to north-east.
    double m = std::cos(delta * kRadiansPerDegree);
    double p = 0, q = 0;
    if (delta > 0)
    {
        const double a = (45 - delta) * kRadiansPerDegree;
        p = std::fabs(std::cos(a) * m);
        q = std::fabs(std::sin(a) * m);
    }
    else
    {
        const double a = (45 + delta) * kRadiansPerDegree;
        p = std::fabs(std::sin(a) * m);
        q = std::fabs(std::cos(a) * m);
    }
    for (double* v : {&p, &m, &q})
        if (*v < 1e-4)
            *v = 0;
    const double t = p + m + q;
    weights[static_cast<std::size_t>(d)] = m / t;
    // On a nose the side shares are dropped, so the weights add up to less than 1 here;
    // ComputeWeights scales them back to 1. Directions 1 and 8 are neighbours, hence the
    // wrap-around.
    if (planCurvature <= 0)
    {
        weights[static_cast<std::size_t>(d == 1 ? 8 : d - 1)] = p / t;
        weights[static_cast<std::size_t>(d == 8 ? 1 : d + 1)] = q / t;
    }
    return d;
}

// Drop-based weights; returns the steepest direction (0 when no neighbour lies lower).
int DropWeights(const CellWindow& w, int method, Neighbours& weights)
{
    weights.fill(0);
    int d = 0;
    for (int x = 1; x <= 8; ++x)
    {
        const auto i = static_cast<std::size_t>(x);
        if (!w.zoneValid[i])
            continue;
        // Drops of up to 1e-5 count as level, so nearly flat neighbours receive nothing. Diagonal
        // drops are divided by the longer distance to make them comparable with orthogonal ones.
        const double drop = w.level - w.zn[i] - w.hn[i];
        if (drop > 1e-5)
            weights[i] = Diagonal(x) ? drop / kDiagonal : drop;
        if (weights[i] > 0 && (d == 0 || weights[i] > weights[static_cast<std::size_t>(d)]))
            d = x;
    }
    // These methods send everything to one neighbour, the first in number order if several are
    // equally steep. The others share by drop: orthogonal drops of 0.3 and 0.1 give 0.75 and 0.25.
    if (method == 2 || method == 4 || method == 5)
    {
        weights.fill(0);
        if (d > 0)
            weights[static_cast<std::size_t>(d)] = 1;
        return d;
    }
    double sum = 0;
    for (int x = 1; x <= 8; ++x)
        sum += weights[static_cast<std::size_t>(x)];
    if (sum > 0)
        for (int x = 1; x <= 8; ++x)
            weights[static_cast<std::size_t>(x)] /= sum;
    return d;
}
} // namespace

// Returns the main direction, 0 if no neighbour lies lower, or -1 for a river cell, whose weights
// are left untouched. The class is both input and output.
int ComputeWeights(const CellWindow& w, int method, double planCurvature, int& cellClass,
                   double slope, double azimuth, Neighbours& weights)
{
    if (cellClass == kRiverCell)
        return -1;
    weights.fill(0);
    if (cellClass == kInteriorCell && slope != 0)
    {
        const int d = AngleWeights(method, planCurvature, azimuth, weights);
        double sum = 0;
        for (int x = 1; x <= 8; ++x)
        {
            const auto i = static_cast<std::size_t>(x);
            // Angle weights ignore the levels of single neighbours, so shares that would run
            // uphill are removed and the rest scaled up. If 0.34 is removed from 0.42, 0.34 and
            // 0.24, the others become 0.64 and 0.36.
            if (weights[i] > 0 && Level(w, x) > w.level)
                weights[i] = 0;
            sum += weights[i];
        }
        if (sum > 0)
        {
            for (int x = 1; x <= 8; ++x)
                weights[static_cast<std::size_t>(x)] /= sum;
            return d;
        }
        // No angle-based share survived, so the weights are derived from the drops. The caller
        // sees the new class, which also switches off the slope across the cell in ComputeOutflow.
        cellClass = kOtherCell;
    }
    return DropWeights(w, method, weights);
}

// Counts the directions whose weight moved by at most 0.01; 8 means the distribution is
// practically the same.
int UnchangedWeights(const Neighbours& oldWeights, const Neighbours& newWeights)
{
    int n = 0;
    for (std::size_t x = 1; x <= 8; ++x)
        n += std::fabs(newWeights[x] - oldWeights[x]) <= 0.01 ? 1 : 0;
    return n;
}

namespace
{
constexpr double kGravity = 9.8159; // m/s2, as the stem-drag relations are written
constexpr double kEightG = 78.5272; // 8 g

// Drag coefficient of a cylinder after its Reynolds number.
double DragCoefficient(double reynoldsStem, double cWR)
{
    // The power law reaches about 1.0 at 800 and so joins the next range almost without a step.
    // From 10000 on the configured value applies.
    if (reynoldsStem < 800)
        return 3.07 * std::pow(reynoldsStem, -0.168);
    if (reynoldsStem < 8000)
        return 1.0;
    if (reynoldsStem < 10000)
        return 1.2;
    return cWR;
}

// Friction factor lambda of the stems (Lindner 1982: wake length a_NL, wake width a_NB, the
// water-level drop behind a stem by the Froude number).
double StemFriction(const RoughnessParameters& p, double v, double d, double r)
{
    const double dp = p.stemDiameter;
    const double cW = DragCoefficient(dp * v * 1000000, p.cWR);
    double slopeI = r;
    // Limits slopeI to 0.04 v² / cW; since 1 / 25 is 0.04, the value does not jump where the limit
    // sets in.
    if (cW * r / (v * v) > 0.04)
        slopeI = v * v / cW / 25;
    double aNL = 50 * dp;
    // Fixed-point iteration from 50 stem diameters, ended by the tolerance or the step limit. With
    // no steps allowed the starting value is used.
    if (aNL > p.errorA && p.stepsA > 0)
        for (int n = 0; n < p.stepsA; ++n)
        {
            const double next =
                128.9 * cW * dp * std::pow(1 + kGravity * aNL * slopeI / (0.5 * v * v), -2.14);
            const double change = std::fabs(next - aNL);
            aNL = next;
            if (change <= p.errorA)
                break;
        }
    const double aNB = 0.24 * std::pow(aNL, 0.59) * std::pow(cW * dp, 0.41);
    const double f =
        1.15 * std::pow(aNL / p.cropDistX, -0.48) + 0.5 * std::pow(aNB / p.cropDistY, 1.1);
    double froude = v / std::sqrt(kGravity * d);
    // Keeping b at five diameters or more holds b - dp above zero and k at 1.25 or less, however
    // densely the stems stand.
    const double b = std::max(5 * dp, p.cropDistY);
    const double k = b / (b - dp);
    if (k * k * k * froude > 0.666)
        froude = 2 / (3 * k * k * k);
    // The Froude number is squared in a divisor below, so it is kept away from zero.
    if (froude < 0.05)
        froude = 0.05;
    double e = 0.4;
    if (p.stepsA > 0)
    {
        double y = 0.6;
        double yNext = y;
        for (int n = 0; n < p.stepsA; ++n)
        {
            // Fixed-point step for the relative depth: with k = 1.25 and a Froude number of 0.1
            // the first pass moves y from 0.6 to 0.203.
            yNext = (y - k) * 2 * froude / (y * y - 1);
            if (std::fabs(y - yNext) <= 1e-4)
                break;
            y = yNext;
        }
        e = 1 - yNext;
    }
    return 4 * d * dp / (b * p.cropDistX) * ((2 / (froude * froude)) * e + 1.31 * cW * f);
}
} // namespace

// Returns the Strickler coefficient for velocity v and depth d. Type 1 derives it from the flow's
// Reynolds number, type 2 lowers kST by the drag of the stems, and other types use kST as it is.
double Roughness(const RoughnessParameters& p, double v, double d, double r)
{
    if (p.type == 1)
    {
        const double re = v * 4000000 * d;
        // A velocity of 0.1 m/s at 0.01 m depth gives 4000 and the first coefficient set; 0.5 m/s
        // at 0.02 m gives 40000 and the second.
        const std::array<double, 3>& c = re < 20000 ? p.coeff1 : p.coeff2;
        return std::pow(re, c[2]) / (c[0] * std::pow(100 * p.residualCover, c[1]));
    }
    if (p.type != 2)
        return p.kST;
    // With lambda left at 0 the formula below reduces to kST, so thin stems and shallow water have
    // no effect on the roughness.
    double lambda = 0;
    if (p.stemDiameter >= 0.001 && d >= p.minDepth)
        lambda = StemFriction(p, v, d, r);
    const double d3 = std::pow(d, 0.3333);
    const double radicand = kEightG / ((kEightG / (p.kST * p.kST * d3) + lambda) * d3);
    return radicand > 0 ? std::sqrt(radicand) : 0.001;
}

namespace
{
// The Manning-Strickler velocity iteration at the depth Q / v / u (x factor): v_a, v_b the last
// two velocities, k the last roughness, d the last depth. n counts the iterations.
struct VelocityState
{
    double va = 0, vb = 0, k = 0, d = 0;
};

// Each pass uses the mean of the last two velocities, which damps swings between them. The first
// pass is forced because both start out equal. The mean is a divisor, which is why ComputeOutflow
// replaces velocities of 0 or less before calling.
void IterateVelocity(VelocityState& st, double flow, double u, double r, double factor,
                     const OutflowSettings& s, const RoughnessParameters& p)
{
    for (int n = 0; n < s.velocitySteps && (n == 0 || std::fabs(st.va - st.vb) > s.velocityError);
         ++n)
    {
        const double mean = (st.va + st.vb) / 2;
        st.d = flow / mean / u * factor;
        st.k = Roughness(p, mean, st.d, r);
        st.va = st.vb;
        st.vb = std::pow(st.d, 0.66667) * st.k * r;
    }
}

// Velocity (m/s) and outflow (m3/s) towards one neighbour by the iterated Manning-Strickler law;
// the flow Q is bounded by the volume (Q_V) and by the level difference (Q_F).
void ManningOutflow(double flow, double head, double u, double r, double criticalShear,
                    const OutflowSettings& s, const RoughnessParameters& p, double& v, double& q)
{
    VelocityState st;
    st.va = st.vb = v;
    IterateVelocity(st, flow, u, r, 1.0, s, p);
    double fc = s.concentrationFactor;
    const double tau = 9815 * st.d * r * r * std::pow(st.k / p.kST, 1.5);
    // Once the shear reaches the critical value the flow concentrates on a width of u / fc: the
    // depth is multiplied by fc and the iteration resumes from the velocity already found.
    if (tau >= criticalShear && fc > 1)
    {
        st.va = st.vb;
        IterateVelocity(st, flow, u, r, fc, s, p);
    }
    else
        fc = 1;
    double d = st.d;
    double vel = st.vb;
    // The depth spread over the full width may not exceed the water on the cell. With fc = 3, head
    // 0.02 and d = 0.09 the spread depth is 0.03, so d is cut to 0.06. The velocity is then
    // iterated again at this fixed depth, since the roughness depends on it.
    if (d / fc > head)
    {
        d = head * fc;
        vel = std::pow(d, 0.66667) * Roughness(p, vel, d, r) * r;
        double change = 0;
        for (int n = 0; n < s.velocitySteps && (n == 0 || change > s.velocityError); ++n)
        {
            const double next = std::pow(d, 0.66667) * Roughness(p, vel, d, r) * r;
            change = std::fabs(next - vel);
            vel = next;
        }
    }
    if (d < 1e-4)
    {
        vel = 0;
        d = 0;
    }
    v = vel;
    // Dividing by fc accounts for the narrowed width: 0.3 m/s, 10 m, 0.02 m and fc = 2 give 0.03
    // m3/s.
    q = vel * u * d / fc;
}
} // namespace

// Returns the total outflow of the cell and fills velocity and outflow for each neighbour.
// Directions without a weight, or a cell without water, get zeros.
double ComputeOutflow(const CellWindow& w, double head, int cellClass, const Neighbours& weights,
                      double criticalShear, const OutflowSettings& s, const RoughnessParameters& p,
                      Neighbours& velocities, Neighbours& outflows)
{
    const double c = s.cellsize;
    const double area = c * c;
    double sum = 0;
    double lastFlowLimit = -1; // Q_F of the last direction that carried water
    for (int x = 1; x <= 8; ++x)
    {
        const auto i = static_cast<std::size_t>(x);
        if (!(weights[i] > 0 && head > 0))
        {
            velocities[i] = 0;
            outflows[i] = 0;
            continue;
        }
        if (velocities[i] <= 0)
        {
            velocities[i] = 0.1;
            outflows[i] = 0.1;
        }
        const double u = Diagonal(x) ? kDiagonal * c : c;
        const double neighbourLevel = w.zn[i] + w.hn[i];
        const double drop = (w.z + head) - neighbourLevel;
        double slope = drop / u;
        // When the neighbour's level is not below the cell's ground, the slope is measured across
        // the cell from the opposite neighbour: levels of 10.3 and 10.1 with u = 10 give 0.01.
        if (cellClass == kInteriorCell && w.z <= neighbourLevel)
        {
            const auto o = static_cast<std::size_t>(Opposite(x));
            slope = ((w.zn[o] + w.hn[o]) - neighbourLevel) / (2 * u);
        }
        const double r = slope > 0 ? std::sqrt(slope) : 0;
        const double flowLimit = 2 * area * weights[i] * drop / s.maxSubStep;
        // The direction's share of the stored water, released within the longest sub step: 100 m2,
        // weight 0.5, head 0.02 m and 10 s give 0.1 m3/s.
        const double volumeLimit = area * weights[i] * head / s.maxSubStep;
        lastFlowLimit = flowLimit;
        if (s.method == 5)
        {
            // The cap lets water cover at most a twentieth of the distance u within the shortest
            // sub step.
            velocities[i] = std::min(u / (20 * s.minSubStep), 10 * std::pow(head, 0.66667) * r);
            outflows[i] = velocities[i] * u * head;
        }
        else
            ManningOutflow(std::min(flowLimit, volumeLimit), head, u, r, criticalShear, s, p,
                           velocities[i], outflows[i]);
        sum += outflows[i];
    }
    if (s.method != 5 && sum > 0)
    {
        // The directions were limited one by one, so their sum is checked again: a sum of 0.2
        // against a limit of 0.15 scales each outflow by 0.75. The velocities are not scaled.
        const double rho = std::min(lastFlowLimit, area * head / s.maxSubStep) / sum;
        if (rho < 1)
        {
            sum = 0;
            for (std::size_t x = 1; x <= 8; ++x)
            {
                if (outflows[x] > 0)
                    outflows[x] *= rho;
                sum += outflows[x];
            }
        }
    }
    return sum;
}

} // namespace surfrout
