/*
 * Turns the discharge accumulated in the zone records into lines of a statistics file and appends
 * tables of how well the routed and observed series agree. The constructor sets up an observed set
 * of buffers beside the inherited routed set, and WriteHeader passes pointers into both to the
 * registry. StoreRoutedStep then runs once per routing step and writes a value line only when
 * enough steps have been counted. WriteEfficiency flushes the pending lines, appends its blocks
 * and overwrites the zone records with one of the measures, so it belongs after the last step.
 * Finish releases both sets.
 */
#include "core/model/routstat.h"

#include "core/errors.h"
#include "core/log/appendfile.h"
#include "core/log/diaglog.h"
#include "core/process/interrupt.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace
{
constexpr std::size_t kObservedNameLength = 500;
const char* const kSeparator = "----------------------\n";

// The observed variance V_o; 0 where it is undefined: fewer than two observations, or
// observations that are all the same (a variance within rounding of the sums of squares, which
// for a constant series is a few ulps of Q_o on either side of 0, not exactly 0).
double ObservedVariance(const EfficiencySums& s)
{
    if (s.observedCount < 2.0)
        return 0.0;
    // Observations 1, 2 and 3 have the sum 6 and the square sum 14, so the spread is 14 - 36 / 3 =
    // 2 and the variance 2 / 2 = 1.
    const double spread = s.observedSquareSum - s.observedSum * s.observedSum / s.observedCount;
    // The threshold is relative to the square sum, so it does not depend on the size of the
    // discharges. The negated comparison also sends all-zero observations (0 > 0) and NaN to the
    // undefined case.
    if (!(spread > 1e-12 * s.observedSquareSum))
        return 0.0;
    return spread / (s.observedCount - 1.0);
}

// 1 - numerator / V_o; the statistics' nodata value where V_o is undefined, 1 for a perfect
// fit (numerator 0).
double OneMinusRatio(double numerator, double observedVariance)
{
    // An exact comparison is enough, because ObservedVariance returns a literal 0.0 for its
    // undefined cases.
    if (observedVariance == 0.0)
        return kNodata;
    if (numerator == 0.0)
        return 1.0;
    // There is no lower bound: a numerator of 3 against a variance of 1 gives -2.
    return 1.0 - numerator / observedVariance;
}
} // namespace

double EfficiencyRSquare(const EfficiencySums& s)
{
    if (s.comparedSteps < 2.0)
        return kNodata;
    return OneMinusRatio(s.deviationSquareSum / (s.comparedSteps - 1.0), ObservedVariance(s));
}

double EfficiencyVarianceCoefficient(const EfficiencySums& s)
{
    if (s.comparedSteps < 2.0)
        return kNodata;
    // Subtracting the squared sum removes a constant offset. Three deviations of 2 give 12 - 36 /
    // 3 = 0 and so a coefficient of 1, while EfficiencyRSquare has the numerator 12 / 2 = 6 for
    // them.
    const double deviationVariance =
        (s.deviationSquareSum - s.deviationSum * s.deviationSum / s.comparedSteps) /
        (s.comparedSteps - 1.0);
    return OneMinusRatio(deviationVariance, ObservedVariance(s));
}

routstatistic::routstatistic(std::uint32_t& status, DiagnosticsLog& log,
                             const double* const* weightGrid, int weightRows, int weightColumns,
                             ZoneRecord* zones, const double* areaShares, int zoneCount,
                             int statisticCode, int precision, std::string& fileName,
                             const std::string& outputDirectory, int listedCount,
                             const int* listedCodes, bool minuteColumn)
    : zonalstatistic(status, log, weightGrid, weightRows, weightColumns, zones, zoneCount,
                     statisticCode, precision, fileName, outputDirectory, listedCount, listedCodes,
                     minuteColumn),
      routingAreaShares_(areaShares)
{
    if (status != 0 || mode_ <= 0)
        return;
    // No total column.
    valueCount_ -= 1;
    try
    {
        // Index 0 stays unused and one spare element follows the last value: 4 observed values
        // take 6 elements.
        std::size_t length;
        if (mode_ == 1 || mode_ == 3)
        {
            observedValueCount_ = 1;
            length = 2;
        }
        else
        {
            observedValueCount_ = AllZoneColumns() ? zoneCount_ : listedCount_;
            length = static_cast<std::size_t>(observedValueCount_) + 2;
        }
        observedValues_.assign(length, 0.0);
        observedCouplingSums_.assign(length, 0.0);
        observedAreaShares_.assign(length, 0.0);
        observedZoneCodes_.assign(length, 0);
        observedName_.assign(kObservedNameLength, '\0');
        std::strcpy(observedName_.data(), "observed Runoff");
        observedLastDate_ = LineDate{};
    }
    catch (const std::bad_alloc&)
    {
        // The exception ends here, so the caller learns of the failure only through the status.
        log_ << "FATAL: no free memory in zonalstatistik::zonalstatistik " << kEndEntry;
        status = 1;
        activeFlag_ = 0;
    }
}

void routstatistic::StoreRoutedStep(std::int64_t year, std::int64_t month, std::int64_t day,
                                    std::int64_t hour, std::int64_t minute)
{
    if (!Writing())
        return;
    if (stepsPerLine_ > 1 && zoneCount_ > 0)
        AddCarriedSums(1);
    // This method tests and resets the counter but does not advance it. The test is for equality,
    // so a counter that has run past stepsPerLine_ yields no line here.
    if (stepCounter_ != stepsPerLine_)
    {
        if (stepsPerLine_ > 1)
            TakeCarriedSums();
        return;
    }
    BeginLine({year, month, day, hour, minute});
    observedLastDate_ = lastDate_;
    // One pass matches the listed codes against the zone table, so both must have the same order.
    // With zones 3, 5, 9 and the list 5, 9 both match; with the list 9, 5 only 9 would.
    int nextListed = 1;
    for (int j = 1; j <= zoneCount_; ++j)
    {
        // The weight sum cancels out apart from rounding: a value sum of 12 with weight sums 4 and
        // 2 gives 12 / 4 * (4 / 2) = 6.
        const ZoneRecord& r = zones_[j];
        // Mean over the line's steps (field 0 counts them; field 4 is the same count unless the
        // routing weighted them). A sub-basin without weight gives 0.
        const double value = (r.weightSum > 0.0 && r.secondWeightSum != 0.0)
                                 ? r.valueSum / r.weightSum * (r.weightSum / r.secondWeightSum)
                                 : 0.0;
        if (AllZoneColumns())
            AppendValue(value);
        else if (ListedColumns() && nextListed <= listedCount_ &&
                 static_cast<long>(r.code) == listedCodes_[nextListed])
        {
            AppendValue(value);
            ++nextListed;
        }
    }
    if (stepsPerLine_ > 1)
        ClearCarriedSums();
    stepCounter_ = 0;
    FlushWhenFull();
}

int routstatistic::WriteHeader(const std::string& quantity, const std::string& module,
                               StatisticRegistry& registry, int capacity)
{
    if (!Writing())
        return 0;
    // Restores SIGINT's default action at the end, as every header writer does.
    InterruptScope scope(&DisarmInterruptHandler);
    ClaimFile(quantity, module);
    OpenFile("wt");

    // 0 can stand for "none" because the observed record follows the routed one and so is at
    // position 1 or higher.
    int result = 0;
    const int usable = std::min<int>(capacity, static_cast<int>(registry.size()));
    for (int i = 0; i < usable; ++i)
    {
        if (registry[i].currentValues)
            continue;
        Register(registry[i], lastDate_, valueCount_, currentValues_.data(), couplingSums_.data(),
                 areaShares_.data(), name_.data(), zoneCodes_.data());
        registeredRecords_[0] = &registry[i];
        const int next = i + 1;
        // Only the direct neighbour will do. With records 0 to 2 taken, the routed set gets 3 and
        // the observed set 4; if 4 is taken too, the routed set stays registered alone and the
        // result is 0.
        if (next < usable && !registry[next].currentValues && !observedValues_.empty())
        {
            Register(registry[next], observedLastDate_, observedValueCount_, observedValues_.data(),
                     observedCouplingSums_.data(), observedAreaShares_.data(), observedName_.data(),
                     observedZoneCodes_.data());
            registeredRecords_[1] = &registry[next];
            result = next;
        }
        break;
    }

    // No total column; the observed set has the codes and shares of the routed one.
    const std::vector<int> columns = ZoneColumns();
    WriteZoneHeaderLines(quantity, module, columns, routingAreaShares_, "\n", "\n");
    for (std::size_t k = 1; k <= columns.size(); ++k)
    {
        // The buffers are filled in place, since the registry already has their pointers;
        // reassigning the vectors could leave those dangling.
        observedValues_[k] = 0.0;
        observedZoneCodes_[k] = zoneCodes_[k];
        observedAreaShares_[k] = areaShares_[k];
    }
    CloseFile();
    return result;
}

void routstatistic::WriteEfficiency(EfficiencyTable linear, EfficiencyTable logarithmic)
{
    if (!Writing())
        return;
    // The pending lines must reach the file before it is opened for the blocks, or they would end
    // up below them.
    FlushLines();
    InterruptScope scope(&DisarmInterruptHandler);
    // The blocks go to the file whole or not at all (a full disk).
    LineAppend file(fileName_);
    std::FILE* f = file.File();
    if (!f)
        Fail(log_, errc::StatisticFileOpen, "error opening \n" + fileName_);
    std::fputs(kSeparator, f);

    struct Block
    {
        const char* label;
        const char* shiftZeroLabel;
        EfficiencyTable table;
        double (*measure)(const EfficiencySums&);
    };
    const Block blocks[] = {
        {"lin. R-square", "LIN. R-SQUARE", linear, &EfficiencyRSquare},
        {"log. R-square", "LOG. R-SQUARE", logarithmic, &EfficiencyRSquare},
        {"coeff.var.lin", "COEFF.VAR.LIN", linear, &EfficiencyVarianceCoefficient},
        {"coeff.var.log", "COEFF.VAR.LOG", logarithmic, &EfficiencyVarianceCoefficient},
    };
    // Tied to the order of the array above. The test in the loop compares addresses, so the loop
    // variable must remain a reference.
    const Block& linearCoefficient = blocks[2];
    const std::vector<int> columns = ZoneColumns();
    for (const Block& b : blocks)
    {
        for (int shift = -10; shift <= 10; ++shift)
        {
            // Shift -10 reads table 0, shift 0 table 10 and shift 10 table 20.
            const EfficiencySums* sums = b.table[shift + 10];
            std::fprintf(f, "%s\t%d", shift == 0 ? b.shiftZeroLabel : b.label, shift);
            for (int j : columns)
                std::fprintf(f, "\t%.*lf", precision_ - 1, b.measure(sums[j]));
            // The routing reads the linear coefficient at shift 0 back from its zone records.
            if (&b == &linearCoefficient && shift == 0)
                for (int j = 1; j <= zoneCount_; ++j)
                {
                    // All sub-basins are set, including those without a printed column, and an
                    // undefined coefficient is stored as nodata. This replaces the accumulated
                    // sums even if closing the file fails afterwards.
                    zones_[j].valueSum = b.measure(sums[j]);
                    zones_[j].weightSum = 1.0;
                }
            std::fputs("\n", f);
        }
        std::fputs(kSeparator, f);
    }
    if (!file.Close())
        Fail(log_, errc::StatisticFileWrite,
             file.FailureText("the statistics file", "its efficiency blocks"));
}

void routstatistic::Finish()
{
    if (mode_ <= 0)
        return;
    // The base class finishes first, while the observed buffers given to the registry still exist.
    zonalstatistic::Finish();
    // Swapping with an empty temporary releases the memory, which clear() would keep as capacity.
    std::vector<double>().swap(observedValues_);
    std::vector<double>().swap(observedCouplingSums_);
    std::vector<double>().swap(observedAreaShares_);
    std::vector<std::int64_t>().swap(observedZoneCodes_);
    std::vector<char>().swap(observedName_);
}
