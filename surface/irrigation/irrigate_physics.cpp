#include "surface/irrigation/irrigate_physics.h"

#include "submodel/river_exchange.h"
#include "tables/irrigation.h"

#include <algorithm>

namespace irrigation
{
double ScheduleAmount(const IrrigationEntry& entry, long month, long day, double dt)
{
    for (int k = 1; k <= entry.tabcnt && k < static_cast<int>(entry.month.size()); ++k)
    {
        const auto i = static_cast<std::size_t>(k);
        if (entry.month[i] == month && entry.day[i] == day)
            return entry.amount[i] * dt / 1440.0;
    }
    return 0.0;
}

double ThresholdAmount(bool below, double current, double sb1, double sbHigh, double rootDepth,
                       double dt)
{
    if (below)
        return current == 0.0 ? (sbHigh - sb1) * rootDepth * 1000.0 * dt / 1440.0 : current;
    return dt < 1440.0 && sb1 < sbHigh ? current : 0.0;
}

void LowerRiverDischarge(RiverExchangeRecord& record, double q, double dt)
{
    record.discharge -= q;
    record.flow[0] = record.area > 0 ? record.discharge / record.area * dt * 0.06 : 0.0;
    if (record.discharge < 0 || record.flow[0] < 0)
    {
        record.discharge = 0;
        record.flow[0] = 0;
    }
}

void BalanceSubbasins(SubbasinBalance& b, double* maxirrig, double* fromReservoirs,
                      RiverExchangeRecord* records, double dt)
{
    const auto size = static_cast<std::size_t>(b.n) + 1;
    b.reservoir.assign(size, 0.0);
    b.fraction.assign(size, 1.0);
    b.offered.assign(fromReservoirs, fromReservoirs + size);
    // Reservoirs first.
    for (int l = 1; l <= b.n; ++l)
    {
        const auto i = static_cast<std::size_t>(l);
        b.reservoir[i] = fromReservoirs[l] > 0 ? std::min(fromReservoirs[l], b.demand[i]) : 0.0;
    }
    // The rivers: each sub-basin's downstream target takes what its reservoirs leave of its
    // demand from its river; the availability further down falls by that water (as share of
    // their area) and so does their discharge. A target of several sub-basins
    // is processed once for each of them. The walk downstream stops after n sub-basins, so a
    // downstream array with a cycle cannot hold the run.
    for (int k = 1; k <= b.n; ++k)
    {
        const int t = b.downstream[static_cast<std::size_t>(k)];
        if (t <= 0 || t > b.n)
            continue;
        const auto ti = static_cast<std::size_t>(t);
        const double remaining = b.demand[ti] - b.reservoir[ti];
        const double w = std::max(0.0, std::min(maxirrig[t], remaining));
        if (records && records[t].element > 0)
            LowerRiverDischarge(records[t], WithdrawnDischarge(w, b.area[ti], dt), dt);
        int u = b.downstream[ti];
        for (int guard = 0; u > 0 && u <= b.n && guard < b.n; ++guard)
        {
            const auto ui = static_cast<std::size_t>(u);
            if (b.share[ui] > 0)
                maxirrig[u] = std::max(0.0, maxirrig[u] - w * b.share[ti] / b.share[ui]);
            if (records && records[u].element > 0)
                LowerRiverDischarge(records[u], WithdrawnDischarge(w, b.area[ti], dt), dt);
            u = b.downstream[ui];
        }
    }
    // Supply fractions.
    b.restricted = false;
    for (int l = 1; l <= b.n; ++l)
    {
        const auto i = static_cast<std::size_t>(l);
        const double remaining = b.demand[i] - b.reservoir[i];
        double f = 1.0;
        if (b.demandPositive[i] && remaining > 1e-8)
            f = std::min(1.0, maxirrig[l] / remaining);
        b.fraction[i] = f;
        maxirrig[l] = f;
        if (f < 1.0 || b.demand[i] > b.offered[i])
            b.restricted = true;
    }
    // The reservoir withdrawal goes back to the routing.
    for (int l = 1; l <= b.n; ++l)
        fromReservoirs[l] = b.reservoir[static_cast<std::size_t>(l)];
}

double SuppliedAmount(double amount, double demand, double reservoir, double fraction)
{
    if (!(demand > 0))
        return amount;
    const double supplied = reservoir + fraction * std::max(0.0, demand - reservoir);
    return amount * (supplied / demand);
}
} // namespace irrigation
