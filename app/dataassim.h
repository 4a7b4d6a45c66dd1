#pragma once
// data_assimilation: overwrites model states with listed grids at listed times.
//
// Section "[data_assimilation]" (optional; missing, switch 0 or a routing-only run: inactive):
// the switch, the time step in minutes (both read by teilmodellklasse), the number of rules, then
// the rules, each a block in the grammar of specialout_parse.h beginning with its type:
//   grid { grid-ID = temperature; listfilename = lists/t.txt;
//          options { split-into-liquid-and-solid = false; weighing-by-glacierized-fraction = false; } }
// A grid rule (data_assimilation_grid_entity) replaces the target grid by the file listed for the
// step's date and hour; with the split on, the new value, a total snow storage (mm), is divided
// between "snowstorage_liquid" and "snowstorage_solid" (and with the glacier weighting between
// the storages on the glacier). A reservoir rule (data_assimilation_reservoir_entity) sets the
// level of a reservoir of the channel routing (and a lake's volume and ponding water) at listed
// times:
//   reservoir { lake-ID = 3; AverageWaterTable = 402; listfilename = lists/l3.txt;
//               options { format = bafu; skiprows = 23; } }
// Any other rule is skipped with a WARNING.
//
// List file (grid form): line 1 free; lines 2 to 4 four words and a number each (the head of a
// station file with one station); line 5 free; then records "year month day hour file", the file
// relative to the input directory unless it begins with "/" or "~". The list file itself is
// opened by its name, relative to the working directory.
//
// Grids: the target by its identifier (its own hole-filling mode and fill value); with the split
// the snow storages above; "MPIRegions" when present; the zone grid (pool entry 1).
// Processes: every process runs every grid rule; the grid reader gives each its band, the split
// touches only the process's own cells (in threads). The reservoirs live on the first process:
// only it builds and runs the reservoir rules; a lake's new ponding water and tracer
// concentrations land on the first process's whole-grid copies of the lake cells, and with a
// reservoir rule every step ends by scattering them to the owners of the lake cells (the
// channel routing's lake exchange, bound with SetLakeExchange), so that the next gather of the
// lake cells does not bring back the owners' old values. RunStep is collective.

#include "submodel/teilmod.h"

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

class SP_class;
class abflussmodellklasse;
class data_assimilation;

// One rule of the section.
class data_assimilation_entity
{
  public:
    virtual ~data_assimilation_entity() = default;
    // Applies the record that is due at the step's date and hour, if any. Collective.
    virtual void Assimilate(const ModelDate& date) = 0;
    const std::string& Type() const { return type_; }

  protected:
    std::string type_;
};

// The list-file and timing part of a grid rule, on its own so that it can be tested alone.
class AssimilationList
{
  public:
    // Opens the list, reads its head (1299 when unreadable, 1200 when it cannot be opened; the
    // messages name ruleName) and skips the records before startHour.
    void Open(DiagnosticsLog* log, const std::string& fileName, const std::string& target,
              std::int64_t startHour, std::int64_t shiftHours);
    // The file of the record due in the step of date, or empty. Records that no step met are
    // skipped, each with a WARNING.
    std::string Due(const ModelDate& date);
    bool HasRecord() const { return hasRecord_; }
    // Lines skipped after each due record (the first is the rest of the record's line).
    void SetSkipRows(int rows) { skipRows_ = rows; }

  private:
    void ReadRecord();
    std::int64_t Hour(std::int64_t y, std::int64_t m, std::int64_t d, std::int64_t h) const;

    DiagnosticsLog* log_ = nullptr;
    std::string fileName_;
    std::ifstream in_;
    std::int64_t shiftHours_ = 0;
    bool hasRecord_ = false;
    std::int64_t next_ = 0; // hours of the current record
    int year_ = 0, month_ = 0, day_ = 0, hour_ = 0;
    std::string gridFile_;
    int skipRows_ = 0;
};

// Reservoir assimilation (dataassim_reservoir.cpp).
// The list of the second ("bafu") form: three head lines, then one record per line with the
// year in characters 22-25, month 27-28, day 30-31, hour 33-34 and the level in 39-48 (counted
// from 0). Records are used as AssimilationList uses its records.
class FixedColumnList
{
  public:
    // Opens the list (1200, message naming the reservoir), reads its head and passes the records
    // before startHour (a line without its date: 1299; a date that is no time: 1205).
    void Open(DiagnosticsLog* log, const std::string& fileName, int lakeCode,
              std::int64_t startHour, std::int64_t shiftHours, int skipRows);
    // The level of the record due in the step of date (true), or false.
    bool Due(const ModelDate& date, double& level);
    bool HasRecord() const { return hasRecord_; }

  private:
    bool ReadRecord(bool inRun);

    DiagnosticsLog* log_ = nullptr;
    std::string fileName_;
    std::ifstream in_;
    std::int64_t shiftHours_ = 0;
    int skipRows_ = 0;
    long lineNumber_ = 0;
    bool hasRecord_ = false;
    std::int64_t next_ = 0;
    int year_ = 0, month_ = 0, day_ = 0, hour_ = 0;
    double level_ = 0;
};

class data_assimilation_reservoir_entity : public data_assimilation_entity
{
  public:
    // Builds the rule; codes 1220 (no such reservoir, format), 1200, 1205, 1299.
    data_assimilation_reservoir_entity(const data_assimilation& module, DiagnosticsLog* log,
                                       const std::string& rule, const ModelDate& start,
                                       const std::vector<SP_class*>& reservoirs);
    void Assimilate(const ModelDate& date) override;
    SP_class& Reservoir() { return *reservoir_; }

  private:
    void Apply(double level);

    DiagnosticsLog* log_;
    int lakeCode_ = 0;
    SP_class* reservoir_ = nullptr; // borrowed from the channel routing
    double averageWaterTable_ = 0;  // read, not used
    std::string format_;
    int skipRows_ = 0;
    double nodata_ = -9999;
    AssimilationList list_;     // first form
    FixedColumnList fixedList_; // second form
    bool fixed_ = false;
};

class data_assimilation_grid_entity : public data_assimilation_entity
{
  public:
    // Builds the rule from its text; codes 1210 to 1216, 1200, 1299 (see errc).
    data_assimilation_grid_entity(data_assimilation& module, DiagnosticsLog* log,
                                  const std::string& rule, const ModelDate& start);
    ~data_assimilation_grid_entity() override;
    void Assimilate(const ModelDate& date) override;

  private:
    int Require(const std::string& id, int code, const std::string& extra);
    void ReadOptions(const std::string& text);
    // Copies the read values into the target; a valid cell left without value keeps its old one.
    void TakeValues(const std::string& file);
    void SplitSnow();

    data_assimilation& module_;
    DiagnosticsLog* log_;
    std::string gridId_;
    int target_ = 0; // pool entry
    bool split_ = false;
    bool glacier_ = false;
    double liquidPercent_ = 0; // percent
    int liquid_ = 0, solid_ = 0;
    int glacierTotal_ = 0, glacierSolid_ = 0, glacierLiquid_ = 0, glacierized_ = 0;
    AssimilationList list_;
    Grid scratch_ = nullptr; // the file's values, over the target's rows; owned
    int scratchFirst_ = 0, scratchLast_ = 0;
    bool wholeOnFirst_ = false;
};

class data_assimilation : public teilmodellklasse
{
  public:
    // The common block with section "data_assimilation", the run's start date, the reservoirs
    // and lake cells of the channel routing (kept for the reservoir rules) and the sub-step
    // count. Throws the base class's codes, 103 for a rule cut off by the end of the file, 17 for
    // an unreadable rule count and the codes of the grid and reservoir rules.
    data_assimilation(DiagnosticsLog* log, const SubmodelSettings& settings, const ModelDate& start,
                      std::vector<SP_class*>* reservoirs, const std::int64_t* lakeCells,
                      int subSteps);
    ~data_assimilation() override;

    void DeleteModule() override;
    // Applies every due record: the grid rules in rule order, then (first process) the reservoir
    // rules in rule order; with a reservoir rule, the lake water goes from the first process to
    // the owners of the lake cells in every step (through the bound routing). Collective.
    void RunStep(const ModelDate& date);
    // The channel routing that carries assimilated lake water to the owners of the lake cells
    // (borrowed; null: none). Bound on every process alike.
    void SetLakeExchange(abflussmodellklasse* routing) { lakeExchange_ = routing; }
    // True on every process when the section holds a reservoir rule.
    bool HasReservoirRule() const { return hasReservoirRule_; }
    // The module writes no files.
    void FlushOutput() {}

    int RuleCount() const { return ruleCount_; }
    std::size_t Entities() const { return entities_.size(); }
    // Hours between the step's date and the end of the step's interval, as list times use them.
    std::int64_t ShiftHours() const;
    const ModelDate& StartDate() const { return start_; }

  private:
    void ReadRules();

    std::vector<std::unique_ptr<data_assimilation_entity>> entities_;
    int ruleCount_ = 0;
    std::vector<SP_class*>* reservoirs_ = nullptr;             // borrowed
    [[maybe_unused]] const std::int64_t* lakeCells_ = nullptr; // borrowed; not read yet
    // Lake water after reservoir rules (dataassim.cpp).
    bool hasReservoirRule_ = false;
    abflussmodellklasse* lakeExchange_ = nullptr; // borrowed
};
