#include "soil/column/unsatzon_physics.h"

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

int GroundwaterLayer(int layers, double g)
{
    if (layers <= 1)
        return 0;
    int k = layers - 1;
    if (g > 0)
    {
        const double v = std::floor((layers - 1) / g) + 1.4999;
        k = v >= layers - 1 ? layers - 1 : static_cast<int>(v);
    }
    return std::clamp(k, 1, layers - 1);
}

int GroundwaterLayerFromDistance(const double* hgeo, int layers, double distance)
{
    if (layers <= 1)
        return 0;
    int k = 0;
    while (k < layers && hgeo[0] - hgeo[k + 1] < -distance)
        ++k;
    return std::clamp(k, 1, layers - 1);
}

int DrainageLayer(const double* hgeo, int layers, double depth)
{
    if (depth <= 0)
        return 0;
    for (int l = 1; l <= layers; ++l)
        if (hgeo[0] - hgeo[l] >= depth)
            return l;
    return layers;
}

double ColumnWater(const double* thickness, const double* theta, int layers, double upper,
                   double lower)
{
    double top = 0;
    double water = 0;
    for (int l = 1; l <= layers; ++l)
    {
        const double bottom = top + thickness[l];
        const double from = std::max(top, upper);
        const double to = std::min(bottom, lower);
        if (to > from)
            water += theta[l] * (to - from);
        top = bottom;
    }
    return water;
}

GroundwaterTable SearchGroundwaterTable(const double* theta, const double* thetaSat,
                                        const double* hgeo, int layers, bool keepDistance,
                                        double distance)
{
    GroundwaterTable t;
    t.thetaAbove = theta[1];
    t.distance = keepDistance ? distance : hgeo[layers] - hgeo[0];
    // The search starts at the bottom layer itself: a column whose only saturated layer is the
    // bottom one has its table at the top of that layer, not none (a groundwater layer 0 would
    // make transpiration take water "below the table" from level 0, which the column does not
    // hold).
    for (int n = layers; n >= 1 && theta[n] > 0.9995 * thetaSat[n]; --n)
    {
        t.level = n;
        t.thetaAbove = theta[n - 1];
        if (!keepDistance)
            t.distance = hgeo[n - 1] - hgeo[0];
    }
    return t;
}
