#pragma once
// Irrigation rules on plain numbers: the amount a cell receives by its irrigation type, and the
// sub-basin balance of surface-water demand against the water the channel routing reports as
// available in reservoirs and rivers. Amounts are mm per step, areas km2, discharges m3/s, the
// step dt in minutes.

#include <vector>

class IrrigationEntry;
struct RiverExchangeRecord;

namespace irrigation
{
// Methods 1 and 2 (dated schedule): the amount of the first event on the date's month and
// day, scaled from mm per day to the step (x dt / 1440); 0 on other days.
double ScheduleAmount(const IrrigationEntry& entry, long month, long day, double dt);

// Methods 3 and 4 (thresholds). below: the start test holds (method 3: SB_1 < SBLOW; method 4:
// the minimum ratio of real to potential evapotranspiration exceeds the cell's ratio). Below
// the threshold a cell without a current amount gets (SBHIGH - SB_1) x root depth (m) x 1000 x
// dt / 1440 (m3/m3 over the root zone to mm) and a current amount stays; above it the current
// amount stays only with sub-daily steps while SB_1 is below SBHIGH, else the amount is 0.
double ThresholdAmount(bool below, double current, double sb1, double sbHigh, double rootDepth,
                       double dt);

// Discharge change of withdrawing w mm over area km2 in a step of dt minutes:
// w x area / (0.06 dt) m3/s.
inline double WithdrawnDischarge(double w, double area, double dt)
{
    return w * area / (0.06 * dt);
}

// Lowers a river record's discharge by q m3/s and sets its water value (flow[0], mm per step)
// to discharge / catchment area x dt x 0.06; both 0 when the discharge falls below 0.
void LowerRiverDischarge(RiverExchangeRecord& record, double q, double dt);

// The sub-basin balance of one step (sub-basins 1..n, element 0 unused). In: D (demand, mm over
// the sub-basin), demandPositive (field 1 of its demand record above 0), share (area share),
// area (km2), downstream (next sub-basin downstream, 0 at the outlet), and the routing's
// availability from rivers and reservoirs (maxirrig, fromReservoirs: tracer 0 of each, mm).
// Out: R (reservoir withdrawal), f (supply fraction, also left in maxirrig), whether the step
// is restricted; fromReservoirs becomes R. With records (may be null) the river discharges at
// and below each withdrawal fall by the water withdrawn.
struct SubbasinBalance
{
    int n = 0;
    std::vector<double> demand, share, area;
    std::vector<char> demandPositive;
    std::vector<int> downstream;
    std::vector<double> reservoir; // out: R_l
    std::vector<double> fraction;  // out: f_l
    std::vector<double> offered;   // out: fromReservoirs as the routing handed it over (P_l)
    bool restricted = false;       // out
};
void BalanceSubbasins(SubbasinBalance& b, double* maxirrig, double* fromReservoirs,
                      RiverExchangeRecord* records, double dt);

// Amount of a surface-water cell in a restricted step: its part of what the sources supplied to
// its sub-basin, amount x (R + f (D - R)) / D, with D the sub-basin's demand (mm over the
// sub-basin), R the reservoirs' part of it and f (D - R) the river's; so the sub-basin's
// surface-water cells together receive R + f (D - R). Unchanged when D is not positive.
double SuppliedAmount(double amount, double demand, double reservoir, double fraction);
} // namespace irrigation
