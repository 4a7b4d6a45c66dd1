/*
 * Stateless runoff formulas: RecessionShare yields the weight h for LinearStorageOutflow, and
 * LinearStorageConcentration expects the same h together with the resulting outflow.
 */
#include "soil/column/unsatzon_runoff_physics.h"

#include <algorithm>
#include <cmath>

int FlowTimeZone(double seconds, double stepMinutes)
{
    const double steps = std::ceil(seconds / 60.0 / stepMinutes);
    // Negated so that NaN (0 s at a 0 min step) also gives zone 1.
    if (!(steps >= 1.0))
        return 1;
    // Capped because converting a double beyond int range is undefined.
    return steps > 1e9 ? 1000000000 : static_cast<int>(steps);
}

double RecessionShare(double stepMinutes, double kMinutes, bool passThrough)
{
    // With h = 0 the outflow equals the inflow.
    if (passThrough || !(kMinutes > 0))
        return 0.0;
    return std::exp(-stepMinutes / kMinutes);
}

double LinearStorageOutflow(double inflow, double previous, double h)
{
    return (1.0 - h) * inflow + h * previous;
}

double LinearStorageConcentration(double inflowConc, double inflow, double previousConc,
                                  double previous, double h, double outflow)
{
    if (!(outflow > 0))
        return 0.0;
    return (inflowConc * inflow * (1.0 - h) + previousConc * previous * h) / outflow;
}

double MixedConcentration(double qd, double cd, double qb, double cb, double qi, double ci)
{
    const double total = qb + qi + qd;
    // Also avoids dividing by zero when flows of opposite sign cancel.
    if (!(total > 0))
        return 0.0;
    return (qd * cd + qb * cb + qi * ci) / total;
}
