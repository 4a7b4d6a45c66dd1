// abflussmodellklasse: routed against observed discharge at each step. The observed window holds
// 21 records around the step (row 10 the step's own, row 10 + k the record k steps later); the
// efficiency sums of every sub-basin with an observed column grow for each of the 21 time shifts
// once the step counter has passed the R-square time offset, and routstatistic::WriteEfficiency
// turns them into the efficiency blocks at the end of the run.

#include "routing/channel/abfluss.h"

#include "core/calendar/calendar.h"
#include "core/log/diaglog.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr std::size_t kLastRow = 20;
// The end count at which every row of the window lies past the end of the observed file: no
// shift has an observation left, so the comparison stops. Until then the rows that still hold
// records keep counting, so the sums run to the run's last step when the file ends with it.
constexpr int kEndCountPastWindow = static_cast<int>(kLastRow) + 1;
// The row whose value the observed-discharge record of the statistic registry shows.
constexpr std::size_t kRegistryRow = 11;

void AddPair(EfficiencySums& s, double simulated, double observed)
{
    const double d = simulated - observed;
    s.comparedSteps += 1;
    s.deviationSum += d;
    s.deviationSquareSum += d * d;
    s.observedCount += 1;
    s.observedSum += observed;
    s.observedSquareSum += observed * observed;
}
} // namespace

void abflussmodellklasse::CompareWithObserved(const ModelDate& date)
{
    if (!observed_ || observedWindow_.size() != kLastRow + 1)
        return;
    if (observedEndCount_ >= kEndCountPastWindow)
    {
        if (log_)
            *log_ << "INFO: observed runoff: actual date " << calendar::DottedWholeHourText(date)
                  << " not found (end of discharge file at "
                  << calendar::DottedWholeHourText(observedDate_, ", ") << ")" << kEndEntry;
        std::rotate(observedWindow_.begin(), observedWindow_.begin() + 1, observedWindow_.end());
        std::fill(observedWindow_[kLastRow].begin() + 1, observedWindow_[kLastRow].end(), 0.0);
        return;
    }
    ++stepCounter_;
    const int code = statisticCode_;
    const bool allColumns = (code >= 2000 && code <= 2999) || (code >= 4000 && code <= 4999);
    const bool listed =
        code >= 5000 && code <= 6999 && outputList_.size() > 1 && outputList_[0] > 0;
    StatisticRecord* record =
        registryIndex_ > 0 ? &(*registry_)[static_cast<std::size_t>(registryIndex_)] : nullptr;
    for (int i = 1; i <= zones_.count; ++i)
    {
        const int column = observedColumn_[static_cast<std::size_t>(i)];
        const double shown = observedWindow_[kRegistryRow][static_cast<std::size_t>(column)];
        if (record && record->currentValues)
        {
            // All columns: sub-basin i is column i. Listed columns: the first listed sub-basin
            // is column 1.
            if (allColumns && i < record->valueCount)
                record->currentValues[i] = shown;
            else if (listed && static_cast<int>(zones_.records[i].code) == outputList_[1])
                record->currentValues[1] = shown;
        }
        if (column > 0 && rSquareOffset_ < stepCounter_)
            AddEfficiencySums(i, column);
    }
    MoveObservedWindow();
}

void abflussmodellklasse::AddEfficiencySums(int i, int column)
{
    const double q = RoutedValue(i);
    for (std::size_t j = 0; j <= kLastRow; ++j)
    {
        const double o = observedWindow_[j][static_cast<std::size_t>(column)];
        // Values of 0 and below (and missing ones) are no observation.
        if (!(o > 0))
            continue;
        AddPair(efficiency_[0][j][static_cast<std::size_t>(i)], q, o);
        if (q > 0)
            AddPair(efficiency_[1][j][static_cast<std::size_t>(i)], std::log(q), std::log(o));
    }
}

void abflussmodellklasse::MoveObservedWindow()
{
    // The new last row holds the record of the date ten steps after the next step (by date).
    std::rotate(observedWindow_.begin(), observedWindow_.begin() + 1, observedWindow_.end());
    TakeObservedRow(observedWindow_[kLastRow]);
}
