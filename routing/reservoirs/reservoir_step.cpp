// SP_class: the water balance of a step and the outflow over internal sub-steps, by the operating
// rule or by the hydraulic connection to another reservoir.

#include "routing/reservoirs/reservoir.h"

#include <algorithm>
#include <cmath>

namespace
{
bool DrawsFromReservoir(const AL_class& a)
{
    return a.Mode() == AL_class::kReservoirRule;
}
} // namespace

void SP_class::RunStep(double inflow, const double* inflowConc, double dtMinutes,
                       double irrigationM3, double abstractionM3, const ModelDate& date,
                       const ReservoirAbstractions& from)
{
    const double seconds = 60.0 * dtMinutes;
    for (BalanceTerm* t : {&abstr_, &irrig_, &prec_, &qin_, &qout_, &qgw_, &etr_, &dv_, &err_})
        *t = BalanceTerm{};
    qin_.m3 = seconds * inflow;
    previous_ = storage_;
    if (IsLake())
        AddLakeTerms(dtMinutes, date.year > 0);
    double& V = storage_[0];
    // Irrigation and abstractions take what the reservoir holds; the booked amounts are what was
    // taken, so that the balance of the file closes also when the demand exceeds the volume. The
    // fields have received the irrigation water already: what the reservoir lacks of it is owed
    // (to be taken with the next steps' irrigation), not lost.
    const bool dated = date.year > 0;
    const double irrigation = irrigationM3 + (dated ? irrigationOwed_ : 0.0);
    const double wanted = irrigation + abstractionM3;
    const double share = wanted > V && wanted > 0 ? std::max(V, 0.0) / wanted : 1.0;
    irrig_.m3 = irrigation * share;
    abstr_.m3 = abstractionM3 * share;
    if (dated)
        irrigationOwed_ = share < 1.0 ? irrigation - irrig_.m3 : 0.0;
    takenTracer_.assign(static_cast<std::size_t>(ctx_.tracerCount) + 1, 0.0);
    takenTracer_[0] = irrig_.m3 + abstr_.m3;
    for (int k = 1; k <= ctx_.tracerCount; ++k)
        takenTracer_[static_cast<std::size_t>(k)] =
            (irrig_.m3 + abstr_.m3) * storage_[static_cast<std::size_t>(k)];
    V = std::max(V - irrig_.m3 - abstr_.m3, 0.0);

    double D = 0;
    decayedTracer_.assign(static_cast<std::size_t>(ctx_.tracerCount) + 1, 0.0);
    if (dated)
    {
        D = qin_.m3;
        for (int k = 1; k <= ctx_.tracerCount; ++k)
        {
            const auto at = static_cast<std::size_t>(k);
            // A lake's water is the ponding water of its cells, whose tracer the soil model
            // decays every sub-step (and books): it does not decay a second time here.
            const double c = IsLake() ? storage_[at] : storage_[at] * decay_[at];
            // The water held before the inflow mixes in loses that much of its tracer.
            decayedTracer_[at] = std::fabs(V) * (storage_[at] - c);
            const double cin = inflowConc ? inflowConc[k] : 0.0;
            const double wv = std::fabs(V);
            const double wd = std::fabs(D);
            storage_[at] = wv + wd > 0 ? (c * wv + cin * wd) / (wv + wd) : 0.0;
        }
    }
    double Q = ReservoirTimeStep(date, inflow, dtMinutes, from);
    for (int j = 1; dated && j <= from.count; ++j)
    {
        AL_class& a = from.list[j];
        if (!DrawsFromReservoir(a))
            continue;
        // What the rule took over the sub-steps, at most what the reservoir holds.
        const double take = std::min(seconds * std::max(a.ReservoirAmount(), 0.0), V);
        a.SetReservoirAmount(take / seconds);
        V -= take;
        abstr_.m3 += take;
        takenTracer_[0] += take;
        for (int k = 1; k <= ctx_.tracerCount; ++k)
            takenTracer_[static_cast<std::size_t>(k)] +=
                take * storage_[static_cast<std::size_t>(k)];
    }
    V += D;
    if (V < seconds * Q)
        Q = V / seconds;
    outflow_ = Q;
    qout_.m3 = seconds * Q;
    if (dated)
    {
        V -= qout_.m3;
        ApplyLakeVolume(V);
    }
    FinishTerms(dtMinutes, Q);
}

void SP_class::FinishTerms(double dtMinutes, double Q)
{
    const double seconds = 60.0 * dtMinutes;
    if (IsLake())
    {
        dv_.m3 = qgw_.m3 + qin_.m3 + prec_.m3 - etr_.m3 - irrig_.m3 - abstr_.m3 - qout_.m3;
        err_.m3 = storage_[0] - previous_[0] - dv_.m3;
    }
    for (BalanceTerm* t : {&abstr_, &irrig_, &prec_, &qin_, &qout_, &qgw_, &etr_, &dv_, &err_})
    {
        t->m3s = t->m3 / seconds;
        t->mm = area_ > 0 ? t->m3 / area_ * 1000.0 : 0.0;
    }
    qout_.m3s = Q;
    dVm3s_ = dv_.m3s;
}

double SP_class::ReservoirTimeStep(const ModelDate& date, double inflow, double dtMinutes,
                                   const ReservoirAbstractions& from)
{
    const int N = static_cast<int>(60.0 * dtMinutes / dTmin_);
    std::vector<double> sum(static_cast<std::size_t>(from.count) + 1, 0.0);
    double Q = 0;
    if (N > 0 && connection_.present)
        Q = ConnectionOutflow(date, inflow, N, from, sum);
    else if (N > 0 && haveRule_)
        Q = RuleOutflow(date, inflow, dtMinutes, N, from, sum);
    for (int j = 1; j <= from.count; ++j)
        if (DrawsFromReservoir(from.list[j]))
            from.list[j].SetReservoirAmount(sum[static_cast<std::size_t>(j)] / (60.0 * dtMinutes));
    return Q;
}

void SP_class::InitOutflow(const ModelDate& date)
{
    double q = ReservoirTimeStep(date, 0.0, ctx_.dtMinutes);
    if (q * ctx_.dtMinutes * 60.0 > storage_[0])
        q = storage_[0] / 60.0 / ctx_.dtMinutes;
    outflow_ = q;
}

double SP_class::RunningAverage(double V, double dtMinutes)
{
    const auto R =
        static_cast<std::size_t>(std::max(1, static_cast<int>(useRunningAvg_ * 60.0 / dtMinutes)));
    history_.push_back(V);
    while (history_.size() > R)
        history_.pop_front();
    if (history_.size() <= 1)
        return V;
    double sum = 0;
    for (double h : history_)
        sum += h;
    return sum / static_cast<double>(history_.size());
}

double SP_class::RuleOutflow(const ModelDate& date, double inflow, double dtMinutes, int N,
                             const ReservoirAbstractions& from, std::vector<double>& sum)
{
    const RuleTable& t = rules_;
    const ColumnBlend b =
        BlendForDay(t, DayOfYearNoLeap(static_cast<int>(date.month), static_cast<int>(date.day)));
    const auto col = static_cast<std::size_t>(b.i);
    double V = storage_[0];
    const double Vavg = RunningAverage(V, dtMinutes);
    bool active = false;
    if (date.month > 0)
    {
        const int weekDay = RuleWeekDay(static_cast<int>(date.year), static_cast<int>(date.month),
                                        static_cast<int>(date.day), static_cast<int>(date.hour),
                                        static_cast<int>(date.minute), dtMinutes);
        active = RuleColumnActive(t.weekDays[col], t.startHour[col], t.stopHour[col], weekDay,
                                  static_cast<int>(date.hour));
    }
    const double Xmax = t.x[static_cast<std::size_t>(t.n)];
    // Lake: the table's end level at row n (at most the last entry of the level-volume table).
    const double endLevel =
        lakeLevels_.empty()
            ? 0.0
            : lakeLevels_[std::min(static_cast<std::size_t>(t.n), lakeLevels_.size() - 1)];
    const double lastSlope = t.n >= 2 ? Blended(t.slope, b, t.n - 1) : 0.0;
    double result = 0;
    for (int s = 1; s <= N; ++s)
    {
        const double Vin = V + dTmin_ * inflow;
        const double x = useRunningAvg_ >= 2 ? Vavg : Vin;
        double G = 0;
        if (!t.flowIndex && Vin > Xmax)
        {
            if (!IsLake())
                G = inflow;
            else
            {
                G = Blended(t.y, b, t.n) + lastSlope * (Vin - Xmax);
                if (VolumeToLevel(Vin) > endLevel + 0.5)
                    G = std::max(inflow, G);
            }
        }
        else
            G = RuleTableOutflow(t, b, x, active);
        if (t.targetCap[col] > 0)
            G = std::min(G, t.targetCap[col]);
        V = Vin - G * dTmin_;
        if (V < 0)
            G += V / dTmin_;
        result += std::max(G, 0.0) / N;
        // Abstractions drawing from the reservoir: their rule over the volume (or its running
        // average); a sub-step takes no more than leaves 90 % of that volume, and never less
        // than nothing.
        for (int j = 1; j <= from.count; ++j)
        {
            AL_class& al = from.list[j];
            if (!DrawsFromReservoir(al))
                continue;
            const double y = useRunningAvg_ >= 2 ? Vavg : V;
            double a = al.EvaluateAbstractionRule(from.translation, date, y) * dTmin_;
            V -= a;
            if (V < 0.9 * y)
                a -= 0.9 * y - V;
            a = std::max(a, 0.0);
            double& taken = sum[static_cast<std::size_t>(j)];
            taken = a + std::max(taken, 0.0);
        }
    }
    return result;
}

double SP_class::ConnectionOutflow(const ModelDate& date, double inflow, int N,
                                   const ReservoirAbstractions& from, std::vector<double>& sum)
{
    const Connection& c = connection_;
    double Wt = 0;
    if (directory_)
    {
        const auto target = directory_->find(c.target);
        if (target != directory_->end() && target->second.level)
            Wt = *target->second.level;
    }
    const double A = area_;
    const double start = level_;
    double h = level_;
    double V = storage_[0];
    double result = 0;
    for (int s = 1; s <= N; ++s)
    {
        const double qIn = dTmin_ * inflow;
        if (A > 0)
            h += qIn / A;
        double q = ConnectionFlow(h, Wt, c.bottom, c.length, c.width, c.roughness);
        if (A > 0)
        {
            h -= q * dTmin_ / A;
            if (h < c.bottom && start > c.bottom)
            {
                q -= (c.bottom - h) * A / dTmin_;
                h = c.bottom;
            }
        }
        V = V + qIn - q * dTmin_;
        if (V < 0)
            q += V / dTmin_;
        result += q / N;
        for (int j = 1; j <= from.count; ++j)
        {
            AL_class& al = from.list[j];
            if (!DrawsFromReservoir(al))
                continue;
            double a = al.EvaluateAbstractionRule(from.translation, date, V) * dTmin_;
            V -= a;
            if (V < 0)
                a += V;
            a = std::max(a, 0.0);
            double& taken = sum[static_cast<std::size_t>(j)];
            taken = a + std::max(taken, 0.0);
        }
    }
    return result;
}
