#include "soil/unsatzon_physics.h"

#include <algorithm>
#include <cmath>

double KeptInverseRecession(double k)
{
    if (k > 0)
        return 1.0 / k;
    if (k < 0)
        return 0.0;
    return kBaseflowAtSurfaceOnly;
}

double BaseflowStorageFactor(double inverseRecession, double distance)
{
    if (inverseRecession == kBaseflowAtSurfaceOnly)
        return distance >= 0 ? 1.0 : 0.0;
    // A very large inverse (a tiny constant) may overflow the product; the exponential of
    // anything below -745 is 0 in double precision anyway, and above 700 it would overflow.
    const double exponent = inverseRecession * distance;
    return std::exp(std::clamp(exponent, -800.0, 700.0));
}
