#pragma once
// AL_class: an abstraction at the outlet of a routing element. It takes water out of the
// element's outflow by one of six modes:
//   3 "intern", 4 "extern": fixed parameters (minimum left in the river, fraction of the excess,
//     maximum), values in mm per step or, with a unit "m3/s", in m3/s;
//   5 "from_file": the amount (m3/s) of a column of a time-series file, record by record;
//   6 "intern_with_rule", 7 "extern_with_rule": a seasonal rule table over the river discharge;
//   8 "intern_with_rule_from_reservoir": a rule over the volume of the element's reservoir,
//     evaluated inside the reservoir's sub-steps (routing/reservoirs/reservoir.h).
// "intern" modes (3, 6, 8) hand their water to the internal inflow ("ZL ... intern") with the same
// number; the others write the AbstractionFile (the amount in m3/s and the tracer values per step).
//
// Description entry: AL number = mode [files] [o f u unit] ; see ReadAbstractionParams.
// Rule section "[abstraction_rule_abstraction_<number>]" (routing/reservoirs/rule_section.h).
//
// Units: the element's discharges are mm per step over the element's catchment (area / second TG
// value); rule tables and the file are in m3/s. Runs on the first process inside the element's
// step.

#include "core/model/modelobject.h"
#include "routing/reservoirs/reservoir_physics.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class DiagnosticsLog;
class TimeSeriesTable;
struct TracerEntry;

// The date of a row of a reservoir or abstraction file (year, month, day, hour, minute first),
// as the calendar writes dates in messages.
std::string RowDateText(const std::vector<double>& row);

// What the element hands to each of its abstractions (SetBasics).
struct AbstractionContext
{
    DiagnosticsLog* log = nullptr;
    const TracerEntry* tracers = nullptr; // entries 1..nt
    int tracerCount = 0;
    int tgCode = 0;
    double area = 0;       // element area, km2
    double areaFactor = 1; // second TG value
    double dtMinutes = 60;
    std::string inputDirectory;
    std::string outputDirectory;
};

// The pairing of an internal abstraction with its internal inflow.
struct AbstractionPairing
{
    int zone = -1;         // zone index of the receiving element's outlet, -1 not paired
    int firstSource = 0;   // zone index of its first tributary source, 0 none
    double area = -1;      // receiving element's area, km2
    double areaFactor = 1; // its second TG value
};

class AL_class
{
  public:
    static constexpr std::size_t kBufferBytes = 2097152;
    enum Mode
    {
        kIntern = 3,
        kExtern = 4,
        kFromFile = 5,
        kInternRule = 6,
        kExternRule = 7,
        kReservoirRule = 8
    };

    AL_class();
    ~AL_class();
    AL_class(const AL_class&) = delete;
    AL_class& operator=(const AL_class&) = delete;
    AL_class(AL_class&&) noexcept;
    AL_class& operator=(AL_class&&) noexcept;

    // --- set-up (abstraction.cpp) -----------------------------------------------------------------
    void SetBasics(const AbstractionContext& context);
    // The entry of a description from pos (behind "AL"): number, mode and its values; the files
    // of modes 4, 5, 7 created, the input of mode 5 positioned at the start date. Codes 44
    // (mode), 37 (files), 38 (start date or column).
    void ReadAbstractionParams(const std::string& text, std::size_t& pos, const ModelDate& start);
    // Modes 6..8: the rule section (codes 34, 29).
    void ReadAbstractionRules(std::FILE* controlFile);
    void ConnectInternalInflow(const AbstractionPairing& pairing) { pairing_ = pairing; }
    // The element's area changed (CheckBasinArea): the values in mm follow.
    void RescaleArea(double newArea);

    // --- step (abstraction_rules.cpp, abstraction.cpp) ----------------------------------------
    // Adds this step's amount (mm per step) to T. K: the water the element offers (mm per step);
    // working: the working discharge (for the cap of a paired rule). Codes 36/39 for mode 5.
    double ComputeAbstraction(double** working, double& T, double K, const ModelDate& date);
    // Rule amount (mm per step) for discharge Q (m3/s), modes 6 and 7.
    double RuleAmount(double** working, const ModelDate& date, double Q);
    // Rule amount (m3/s) for the index value Q (a reservoir volume, m3), mode 8; 0 undated or
    // when the rule is not active. translation: the routing's translation buffers (water, [0]).
    double EvaluateAbstractionRule(double*** translation, const ModelDate& date, double Q);
    // Appends a row (modes 4, 5, 7): the amount in m3/s and the tracer values 1..nt.
    void StoreAbstractionRow(const ModelDate& date, const double* values);
    void FlushIfBuffered(int flag);
    // The buffered rows are those of complete model steps (the driver's mark at a step's end).
    void MarkCompleteRows() { completeRows_ = rowsInUse_; }
    // A run that failed in a step: writes the rows of the complete steps, drops the rest.
    void WriteCompleteRows();

    double M3sToMm(double x) const;
    double MmToM3s(double x) const;

    int Number() const { return number_; }
    int Mode() const { return mode_; }
    bool Internal() const
    {
        return mode_ == kIntern || mode_ == kInternRule || mode_ == kReservoirRule;
    }
    bool WritesFile() const
    {
        return mode_ == kExtern || mode_ == kFromFile || mode_ == kExternRule;
    }
    const AbstractionPairing& Pairing() const { return pairing_; }
    const std::string& FileName() const { return outputFile_; }
    // Mode 8: the amount the reservoir step set (m3/s).
    double ReservoirAmount() const { return reservoirAmount_; }
    void SetReservoirAmount(double q) { reservoirAmount_ = q; }
    std::size_t BufferedRows() const { return rowsInUse_; }
    std::size_t BufferCapacity() const { return capacity_; }
    double MinimumLeft() const { return minimumLeft_; }
    // The amount of the last ComputeAbstraction, mm per step over the element.
    double LastAmount() const { return lastAmount_; }
    double Maximum() const { return maximum_; }

  private:
    [[noreturn]] void Fatal(int code, const std::string& message) const;
    std::string HeaderLine() const;
    void WriteHeader();
    void OpenInput(const ModelDate& start);
    double FileAmount(const ModelDate& date, double d);
    double Cap(double h, int period, double source) const;
    double LookUp(const ModelDate& date, double Q, ColumnBlend& blend) const;

    AbstractionContext ctx_;
    int number_ = 0;
    int mode_ = 0;
    double fraction_ = 0;    // of the excess over the minimum
    double minimumLeft_ = 0; // mm per step
    double maximum_ = 0;     // mm per step
    std::string outputFile_, inputFile_;
    int inputColumn_ = 0;
    std::unique_ptr<TimeSeriesTable> input_;
    RuleTable rules_;
    AbstractionPairing pairing_;
    double reservoirAmount_ = 0;
    double lastAmount_ = 0;
    // Output buffer: capacity_ rows of 5 date values, the amount and nt tracer values.
    std::vector<std::vector<double>> rows_;
    std::size_t capacity_ = 0;
    std::size_t rowsInUse_ = 0;
    std::size_t completeRows_ = 0; // rows of complete steps among them
};
