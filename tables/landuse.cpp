// LanduseEntry: the getters that check their index. Reading is in landuse_read.cpp, the
// parameters by date in landuse_query.cpp.

#include "tables/landuse.h"

namespace
{
template <class T> bool Inside(const std::vector<T>& array, int i, int fixPointCount)
{
    // The sign test must come before the cast, which would turn -1 into a huge index. The size
    // test covers arrays left empty or shorter than FixPointCount + 1.
    return i >= 0 && i <= fixPointCount && static_cast<std::size_t>(i) < array.size();
}
} // namespace

int LanduseEntry::GetJulDay(int i) const
{
    // Negative results are not all failures: element 0 is the last day minus 366, so 350 gives
    // -16.
    return Inside(JulDays, i, FixPointCount) ? JulDays[static_cast<std::size_t>(i)] : -1;
}

double LanduseEntry::GetAltDepAt(int i) const
{
    return Inside(AltDep, i, FixPointCount) ? AltDep[static_cast<std::size_t>(i)] : 0;
}

double LanduseEntry::GetForcingThresholdAt(int i) const
{
    if (Method != 5 || !Inside(ForcingThreshold, i, FixPointCount))
        return -1;
    return ForcingThreshold[static_cast<std::size_t>(i)];
}

void LanduseEntry::GetSRRoughCoeff1(double& c1, double& c2, double& c3) const
{
    // Unlike the getters above, at() throws std::out_of_range while the array is still empty, as
    // in a default-constructed entry.
    c1 = SR_rough_coeff1.at(1);
    c2 = SR_rough_coeff1.at(2);
    c3 = SR_rough_coeff1.at(3);
}

void LanduseEntry::GetSRRoughCoeff2(double& c1, double& c2, double& c3) const
{
    c1 = SR_rough_coeff2.at(1);
    c2 = SR_rough_coeff2.at(2);
    c3 = SR_rough_coeff2.at(3);
}
