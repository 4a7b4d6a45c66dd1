#pragma once
// Per-cell formulas of the groundwater flow model (gwflowclass) on plain numbers, and the few
// text rules of its sections. Heads and thicknesses in m, conductivities and flux densities in
// m/s, transmissivities in m2/s, leakage coefficients in 1/s, times in s, areas in m2.
//
// The head equation is the groundwater flow equation of a layer in the Dupuit approximation,
// S dh/dt = div(T grad h) + q + leakage (Bear 1979, "Hydraulics of Groundwater", eq. 5-45),
// discretised on the cell-centred grid of McDonald and Harbaugh (1988, MODFLOW, eq. 2-26) with
// harmonic-mean interface transmissivities (their eq. 5-4) and a time weight alpha of the new
// heads (alpha 1: backward Euler).

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace gwflow
{

// --- section texts -----------------------------------------------------------------------------

// name with suffix inserted before its extension: the extension starts at the last "." after
// the last "/"; without one the suffix is appended ("h.asc" -> "h_old.asc", "./out/heads" ->
// "./out/heads_old").
std::string SuffixedName(const std::string& name, const std::string& suffix);
// A line of "[groundwater_tuning]" without leading blanks and tabs and without its line end
// (line feed, carriage return line feed).
std::string TrimTuningLine(const std::string& line);
// The number after the first "=" of a key line (the line's first word when it holds no "="):
// the next word, which must be a whole number ("1,5" or "2e-1x" are none: false, value
// unchanged).
bool ParseTuningValue(const std::string& line, double& value);
// Lines of the control-point file a buffer of bufferBytes holds for n layers: one line takes
// (6 n + 1) values of 8 bytes and 32 bytes of date; at least 1.
int ControlPointCapacity(int bufferBytes, int layers);
// Whether the progress entry of a sub-step is due: every step with a report interval of 1 hour,
// else when hour x 60 + floor(minute + 60 x minToIntEndHours) is a multiple of the interval and
// the hour is not 0; never with an interval of 0 or below.
bool ProgressDue(int reportHours, double minToIntEndHours, long hour, long minute);

// --- between layers -----------------------------------------------------------------------------

// Leakage from the lower layer into the upper one (m/s): c x the head difference limited to
// +-1 m; when the lower head lies below the upper one and below the lower layer's top, the
// difference is that of the lower top to the upper head (at most 0): water falls freely into an
// unsaturated lower layer.
inline double Leakage(double hUpper, double hLower, double topLower, double c)
{
    const double d = (hLower <= hUpper && hLower < topLower) ? std::min(0.0, topLower - hUpper)
                                                             : hLower - hUpper;
    return std::clamp(d, -1.0, 1.0) * c;
}

// --- transmissivities ---------------------------------------------------------------------------

// Thickness left to flow above frozen ground: max(0, K - frozenDepth x scaling).
inline double EffectiveThickness(double thickness, double frozenDepth, double scaling)
{
    return std::max(0.0, thickness - frozenDepth * scaling);
}
// Saturated thickness: the whole thickness K when the head lies 0.01 m above the top (strict) or
// at least 0.01 m above it (not strict), else h - top + effective thickness.
inline double SaturatedThickness(double head, double top, double thickness, double effective,
                                 bool strict)
{
    const bool confined = strict ? head > top + 0.01 : head >= top + 0.01;
    return confined ? thickness : head - top + effective;
}
// One side of an interface: its transmissivity k x b, head, conductivity and glacier share.
struct InterfaceSide
{
    double transmissivity;
    double head;
    double conductivity;
    double glacier;
};
// Harmonic mean of the two sides after the dry-cell rule: a side without transmissivity takes
// the other's when the water would flow into it from the other side (the other side's head is
// higher), its conductivity is positive and it carries no glacier. neighbourInDomain false: the
// neighbour side never takes the cell's value. 0 when both are 0.
inline double InterfaceTransmissivity(InterfaceSide cell, InterfaceSide neighbour,
                                      bool neighbourInDomain)
{
    double t0 = cell.transmissivity;
    double t1 = neighbour.transmissivity;
    if (t0 <= 0)
        t0 = (t1 > 0 && neighbour.head > cell.head && cell.conductivity > 0 && cell.glacier == 0)
                 ? t1
                 : 0.0;
    if (t1 <= 0 && neighbourInDomain)
        t1 = (t0 > 0 && cell.head > neighbour.head && neighbour.conductivity > 0 &&
              neighbour.glacier == 0)
                 ? t0
                 : 0.0;
    return t0 + t1 > 0 ? 2 * t0 * t1 / (t0 + t1) : 0.0;
}

// --- method 1: point relaxation ------------------------------------------------------------------

struct RelaxationCell
{
    double cN, cE, cS, cW; // conductances (m2/s): (dx/dy) Ty or (dy/dx) Tx
    double hN, hE, hS, hW; // time-weighted neighbour heads alpha h + (1 - alpha) h_old (m)
    double headOld;        // the cell's head at the start of the sub-step (m)
    double storage;        // storage coefficient
    double area;           // m2
    double dt;             // s
    double source;         // q + S h_old / dt + leakage terms (m/s)
    double alpha;          // weight of the new heads
};
// The head that closes the cell's time-weighted balance
// S A (h - h_old) / dt = sum c_k (h~_k - h~) + A (q + L), h~ = alpha h + (1 - alpha) h_old.
// The old head when the denominator alpha sum c + S A / dt is not above 0.
double RelaxedHead(const RelaxationCell& cell);
// The same with the terms that stay fixed during a sub-step given: storageTerm = S A / dt (m2/s)
// and areaSource = A x source (m3/s), each computed in that order (the result has the same bits
// as RelaxedHead's). Inline: the relaxation sweep calls it for every cell of every sweep.
inline double RelaxedHeadFromTerms(double cN, double cE, double cS, double cW, double hN, double hE,
                                   double hS, double hW, double headOld, double storageTerm,
                                   double areaSource, double alpha)
{
    const double sumC = cN + cE + cS + cW;
    const double denominator = alpha * sumC + storageTerm;
    if (!(denominator > 0))
        return headOld;
    const double numerator =
        cN * hN + cE * hE + cS * hS + cW * hW - (1 - alpha) * sumC * headOld + areaSource;
    return numerator / denominator;
}
// The terms of RelaxedHeadFromTerms that stay fixed during a pass of sweeps (the conductances,
// the denominator and the old head's term, each computed as there), so that a sweep works only
// with the neighbour heads.
struct RelaxationTerms
{
    double cN, cE, cS, cW; // conductances (m2/s)
    double denominator;    // alpha sum c + S A / dt (m2/s)
    double oldTerm;        // (1 - alpha) sum c h_old (m3/s)
    double areaSource;     // A x source (m3/s)
};
inline RelaxationTerms PrepareRelaxationTerms(double cN, double cE, double cS, double cW,
                                              double headOld, double storageTerm, double areaSource,
                                              double alpha)
{
    const double sumC = cN + cE + cS + cW;
    return RelaxationTerms{
        cN, cE, cS, cW, alpha * sumC + storageTerm, (1 - alpha) * sumC * headOld, areaSource};
}
// RelaxedHeadFromTerms from prepared terms: the same bits.
inline double RelaxedHeadFromPrepared(const RelaxationTerms& t, double hN, double hE, double hS,
                                      double hW, double headOld)
{
    if (!(t.denominator > 0))
        return headOld;
    const double numerator =
        t.cN * hN + t.cE * hE + t.cS * hS + t.cW * hW - t.oldTerm + t.areaSource;
    return numerator / t.denominator;
}
// Adaptive over-relaxation factor from the last two changes of a cell (Aitken's estimate of the
// convergence rate): 1 when head equals previous, else dh / (head - previous) + 1, limited to
// (0, 2] (a value of 0 or less gives 1).
inline double AdaptiveFactor(double head, double previous, double change)
{
    // Selections rather than branches: the sweep calls it for every cell, and which case a
    // cell falls in cannot be predicted.
    const double q = change / (head - previous) + 1;
    const double limited = q > 2 ? 2.0 : q;
    return head == previous || q <= 0 ? 1.0 : limited;
}

// --- method 2: line solve --------------------------------------------------------------------------

// One forward step of the Thomas algorithm (Press et al. 2007, "Numerical Recipes", 3rd ed.,
// section 2.4): row k with sub-diagonal a, diagonal b, super-diagonal c, right-hand side d, after
// row k-1 left cPrev, dPrev (first row: a = 0). Gives the eliminated cOut, dOut.
void EliminateRow(double a, double b, double c, double d, double cPrev, double dPrev, double& cOut,
                  double& dOut);

// --- fluxes, balance, baseflow --------------------------------------------------------------------

// Darcy flux density toward the neighbour (m/s): (h - hNext) k / distance.
inline double DarcyFlux(double head, double headNext, double conductivity, double distance)
{
    return (head - headNext) * conductivity / distance;
}
// Rate at which the top layer's head fell during the sub-step (m/s of water): (h_old - h) S / dt.
inline double Baseflow(double headOld, double head, double storage, double dt)
{
    return (headOld - head) * storage / dt;
}
// Whether a layer-1 cell releases more than its column's drainable water D (m) over the
// sub-step: (h_old - h) S / dt > D / dt, where the fall h_old - h counts only beyond the
// rounding of the solved head, 16 eps |h_old| (the relaxation's quotient and over-relaxation
// leave a few units in the last place of the head). A fall within it carries at most
// S x 16 eps |h_old| of water (1e-12 m at a head of 1000 m and S 0.3), nothing a column lacks;
// and a cell capped on it gives up its storage, so that a cell at its aquifer's base, whose
// transmissivity is as small as its saturated thickness, takes the mean of its neighbours'
// heads, tens of metres below that base.
inline bool ReleaseExceeds(double headOld, double head, double storage, double drainable, double dt)
{
    const double rounding = 16 * std::numeric_limits<double>::epsilon() * std::fabs(headOld);
    return headOld - head > rounding && Baseflow(headOld, head, storage, dt) > drainable / dt;
}
// Balance closure in mm from a storage change s (m of water): 1000 (s - inflow volume / area).
inline double StorageBalanceClosure(double storageChange, double inflowVolume, double area)
{
    return 1000 * (storageChange - inflowVolume / area);
}
// The same from the heads: 1000 ((h - h_old) S - inflow volume / area).
inline double BalanceClosure(double headOld, double head, double storage, double inflowVolume,
                             double area)
{
    return StorageBalanceClosure((head - headOld) * storage, inflowVolume, area);
}

// --- tracers ----------------------------------------------------------------------------------------

// Decay factor of one step of dtDays days: exp(-d ln 2 / half-life) = 2^(-d/T) (first-order
// decay).
double DecayFactor(double dtDays, double halfLifeDays);
// Upwind mixing: (V c + sum inflow_k c_k) / (V + sum inflow_k), 0 when the denominator is not
// above 0. Outflows are negative inflows with the cell's own concentration as c_k.
double UpwindMix(double volume, double conc, const double* inflows, const double* concs, int count,
                 double& denominator);

} // namespace gwflow
