// Per-cell formulas of the groundwater flow model (see gwflow_physics.h for units and sources).

#include "soil/groundwater/gwflow_physics.h"

#include "core/log/textutil.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace gwflow
{

// Out-of-line part of the formulas declared in the header: string handling for section lines and
// file names, a few timing and sizing rules, and per-cell arithmetic. Every function works only on
// its arguments and keeps no state, so none needs a prior call. The row elimination is called cell
// by cell along a run, each call taking the previous cell's results.
std::string SuffixedName(const std::string& name, const std::string& suffix)
{
    const std::size_t slash = name.find_last_of('/');
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return name + suffix;
    return name.substr(0, dot) + suffix + name.substr(dot);
}

std::string TrimTuningLine(const std::string& line)
{
    std::size_t from = line.find_first_not_of(" \t");
    if (from == std::string::npos)
        return "";
    std::size_t to = line.size();
    // A line holding only a line end shrinks to length 0 here; blanks before the line end stay.
    while (to > from && (line[to - 1] == '\n' || line[to - 1] == '\r'))
        --to;
    return line.substr(from, to - from);
}

bool ParseTuningValue(const std::string& line, double& value)
{
    const std::size_t eq = line.find('=');
    std::size_t at = eq == std::string::npos ? 0 : eq + 1;
    double v = 0;
    if (!ParseWholeNumber(NextWord(line, at), v))
        return false;
    value = v;
    return true;
}

bool ProgressDue(int reportHours, double minToIntEndHours, long hour, long minute)
{
    if (reportHours == 1)
        return true;
    if (reportHours <= 0)
        return false;
    // With hour 5, minute 30 and an offset of 0.5 h this gives 300 + 60 = 360, due for a 6-hour
    // interval.
    const long shifted =
        hour * 60 +
        static_cast<long>(std::floor(static_cast<double>(minute) + 60 * minToIntEndHours));
    return shifted % (reportHours * 60L) == 0 && hour != 0;
}

int ControlPointCapacity(int bufferBytes, int layers)
{
    // Two layers take 13 * 8 + 32 = 136 bytes a line, so 4096 bytes hold 30.
    return std::max(1, bufferBytes / ((6 * layers + 1) * 8 + 32));
}

double RelaxedHead(const RelaxationCell& x)
{
    return RelaxedHeadFromTerms(x.cN, x.cE, x.cS, x.cW, x.hN, x.hE, x.hS, x.hW, x.headOld,
                                x.storage * x.area / x.dt, x.area * x.source, x.alpha);
}

void EliminateRow(double a, double b, double c, double d, double cPrev, double dPrev, double& cOut,
                  double& dOut)
{
    // The pivot must not be zero. With a 1, b -3, c 1, d -4, cPrev -0.5 and dPrev 2 it is -2.5,
    // giving cOut -0.4 and dOut 2.4.
    const double m = b - a * cPrev;
    cOut = c / m;
    dOut = (d - a * dPrev) / m;
}

double DecayFactor(double dtDays, double halfLifeDays)
{
    // ln 2 exactly: the ten-digit 1.442695041111 for 1/ln 2 is off by 2e-10, which puts the
    // factors of one half-life 5e-11 away from one half.
    return std::exp(-dtDays * std::log(2.0) / halfLifeDays);
}

double UpwindMix(double volume, double conc, const double* inflows, const double* concs, int count,
                 double& denominator)
{
    double mass = volume * conc;
    // The caller receives this sum even when the result falls back to 0.
    denominator = volume;
    for (int k = 0; k < count; ++k)
    {
        mass += inflows[k] * concs[k];
        denominator += inflows[k];
    }
    return denominator > 0 ? mass / denominator : 0.0;
}

} // namespace gwflow
