// Interception bucket of one vegetation layer (see interzep_physics.h).

#include "surface/interception/interzep_physics.h"

#include <algorithm>

namespace icp
{

double Capacity(double lai, double intercepCap, double maxWaterLayer)
{
    // An intercepCap of 0 counts as given, so that layer holds no water.
    return intercepCap >= 0 ? lai * intercepCap : lai * maxWaterLayer;
}

double FillBucket(double& S, double w, double vcf, double C)
{
    double T = (1 - vcf) * w;
    S += w * vcf;
    // With S 1.5, C 2, w 4 and vcf 0.5, S reaches 3.5 and 1.5 spills: T becomes 3.5.
    if (S > C)
    {
        T += S - C;
        S = C;
    }
    return T;
}

double EvaporateBucket(double& S, double& P, double I, bool familyB, double& lowered)
{
    const double demand = familyB ? I : P;
    double E = 0;
    if (S <= demand)
    {
        E = S;
        // Family A needs no cap, since S <= P here; in family B S may exceed P.
        lowered = familyB ? std::min(P, S) : S;
        S = 0;
    }
    else
    {
        E = demand;
        lowered = familyB ? std::min(P, I) : P;
        S -= E;
    }
    P -= lowered;
    return E;
}

} // namespace icp
