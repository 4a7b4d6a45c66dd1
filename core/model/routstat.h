#pragma once
// The routing statistics file: the routed discharge of every sub-basin outlet, written by the
// channel routing with routstatistic, a zonalstatistic that
//  - takes one value per sub-basin and step from the routing (ResetSums, fields 0 and 4 += 1 and
//    field 1 += the value of every sub-basin record, then StoreRoutedStep; no reduction over
//    processes: the routing runs on the first process only);
//  - writes no total column;
//  - names the sub-basins with the routing's own area shares in its header and enters two
//    registry records: the routed values and a parallel set "observed Runoff", whose values the
//    routing writes at position i for sub-basin i;
//  - appends at the end four blocks of goodness-of-fit measures between routed and observed
//    discharge for time shifts of -10..+10 steps (WriteEfficiency).
//
// Virtual operations: those of zonalstatistic (WriteHeader and Finish overridden), then
// WriteEfficiency and StoreRoutedStep.

#include "core/model/zonalstat.h"

// The sums with which the routing compares routed with observed discharge, per sub-basin and time
// shift (natural logarithms of the discharges in the logarithmic set).
struct EfficiencySums
{
    double comparedSteps;      // n_e: steps compared
    double deviationSum;       // S_e: sum of (routed - observed)
    double deviationSquareSum; // Q_e: sum of (routed - observed)^2
    double observedCount;      // n_o: observed values
    double observedSum;        // S_o: sum of the observed values
    double observedSquareSum;  // Q_o: sum of their squares
};
static_assert(sizeof(EfficiencySums) == 6 * sizeof(double), "six float64 per sub-basin");

// Time shifts -10..+10 steps; array s + 10 holds shift s.
inline constexpr int kEfficiencyShiftCount = 21;
// An efficiency table: kEfficiencyShiftCount arrays of records 0..zone count (record 0 unused).
// Built and owned by the channel routing.
using EfficiencyTable = const EfficiencySums* const*;

// Nash-Sutcliffe efficiency of the routed against the observed series,
// 1 - (Q_e / (n_e - 1)) / V_o with the observed variance V_o = (Q_o - S_o^2 / n_o) / (n_o - 1)
// (Nash and Sutcliffe 1970, with the deviation sum of squares taken per degree of freedom).
// Undefined, and returned as the statistics' nodata value (-9999), with fewer than two compared
// steps or observations and with constant observations (V_o = 0); 1 when Q_e = 0.
double EfficiencyRSquare(const EfficiencySums& s);
// The same with the variance of the deviations, 1 - V_e / V_o,
// V_e = (Q_e - S_e^2 / n_e) / (n_e - 1): a systematic shift of the routed series is not counted.
// Undefined (-9999) where the R-square is; 1 when V_e = 0.
double EfficiencyVarianceCoefficient(const EfficiencySums& s);

class routstatistic : public zonalstatistic
{
  public:
    // The arguments of zonalstatistic with the routing's area shares (entries 1..zoneCount,
    // borrowed) after the zone table. The routing passes no weight grid and precision 5.
    routstatistic(std::uint32_t& status, DiagnosticsLog& log, const double* const* weightGrid,
                  int weightRows, int weightColumns, ZoneRecord* zones, const double* areaShares,
                  int zoneCount, int statisticCode, int precision, std::string& fileName,
                  const std::string& outputDirectory, int listedCount, const int* listedCodes,
                  bool minuteColumn);

    // Creates the file (on every process that calls it) and enters the routed set into the first
    // free registry record and the observed set into the record right after it, when that one is
    // free and below the capacity. Returns the observed record's position, 0 when it got none.
    int WriteHeader(const std::string& quantity, const std::string& module,
                    StatisticRegistry& registry, int capacity) override;
    // Writes the remaining lines and frees the buffers of both sets.
    void Finish() override;
    // Appends the four efficiency blocks (linear and logarithmic R-square, linear and logarithmic
    // variance coefficient), 21 shifts each, after the pending lines. Sets field 1 of every
    // sub-basin record to its linear variance coefficient at shift 0 and field 0 to 1.
    virtual void WriteEfficiency(EfficiencyTable linear, EfficiencyTable logarithmic);
    // End of a routing step with the date of its end.
    virtual void StoreRoutedStep(std::int64_t year, std::int64_t month, std::int64_t day,
                                 std::int64_t hour, std::int64_t minute);

  private:
    const double* routingAreaShares_ = nullptr; // borrowed, 1..zoneCount_
    LineDate observedLastDate_{};
    std::int64_t observedValueCount_ = 0;
    std::vector<double> observedValues_;       // 1-based, written by the routing
    std::vector<double> observedCouplingSums_; // 1-based
    std::vector<double> observedAreaShares_;   // 1-based
    std::vector<std::int64_t> observedZoneCodes_;
    std::vector<char> observedName_; // 500 bytes
};
