#pragma once
// tracer_ini_class: the tracer table of a run, read once from "[substance_transport]" of the
// control-file copy. At most 9 dissolved substances (tracers) are carried along the water paths;
// each has one TracerEntry with its name, decay, evaporation behaviour, concentration limits,
// initial values and output settings.
//
// The driver creates the table right after the configuration, before the sub-models, and hands
// the count and the table to the sub-models, which read the entries by position 1..count.
//
// Section layout: the number of tracers (read as "%i": decimal, "0x" hexadecimal or leading-0
// octal), then one line per tracer. A line begins with the tracer's name; every other value is
// found by searching the line for its keyword, in any order:
//   "radioactive" | "non_radioactive"       one of them ("non_radioactive" wins)
//   "half_time = <number> d"                radioactive tracers only; days, not below 0
//   "evaporating" | "non_evaporating"       one of them ("non_evaporating" wins)
//   "min_conc = <number>"
//   "max_conc = <number> [mg/l|g/l|kg/kg|Kg/Kg]"   the unit is checked, not stored
//   "soilini = <number>", "gwini = <number>"
//   "statcode = <int>", "gridcode = <int>", "path = <word>", "statext = <word>",
//   "gridext = <word>"                      exactly one blank before "="
//
// Ownership: the table belongs to this object; sub-models borrow it (they write decayFactor).
// DeleteModule frees it. Failure codes: 17 and 28 for the control file, 56 a tracer line that
// cannot be read, 58 more than 9 tracers, 59 two tracers with the same short name or a
// "max_conc =" without a number, 103 any failure that is no error code.

#include "core/model/modelobject.h"

#include <cstdint>
#include <string>
#include <vector>

// One tracer. Every field is zero (empty) until it is read.
struct TracerEntry
{
    // Longest path, statistics and grid extension, in characters.
    static constexpr std::size_t kMaxTextLength = 299;

    std::string shortName; // exactly three characters, lower case ("no3", "n__")
    int radioactive = 0;   // 1 radioactive, 0 not
    int evaporating = 0;   // 1 evaporating, 0 not
    double minConc = 0;    // minimum concentration
    double maxConc = 0;    // maximum concentration (unit as given; kg/kg when none)
    double halfTime = 0;   // half-life in days; -9999 when not radioactive
    double gwIni = 0;      // initial concentration in groundwater
    double soilIni = 0;    // initial concentration in the soil
    std::string path;      // output path of the tracer's files
    std::string statExt;   // extension of the tracer's statistics files
    std::string gridExt;   // extension of the tracer's grid files
    int statCode = 0;      // StatisticCode of the tracer's statistics
    int gridCode = 0;      // WriteCode of the tracer's grids
    // Decay factor per time step, exp(-dt ln 2 / halfTime); written by the sub-models when they
    // set up their tracer grids (the last writer's time step stays).
    double decayFactor = 0;
};

class tracer_ini_class : public modelobject
{
  public:
    // Longest number of tracers: each tracer costs several grids in every sub-model.
    static constexpr int kMaxTracers = 9;

    // Reads "[substance_transport]" from the control-file copy controlFileName. The remaining
    // arguments are those of the modelobject constructor (output forms, directories, the borrowed
    // partition lists) and the spin-up settings, kept for the sub-models' common block.
    // Never throws: error is 0 on success, else the failure's code (103 for a failure that is no
    // error code). Only on success are tracerCount and table set (count, and entries 1..count,
    // entry 0 empty; null with no tracer); otherwise they are left 0 and null. The table is owned
    // by this object.
    tracer_ini_class(int& error, DiagnosticsLog* log, const std::string& controlFileName,
                     int& tracerCount, TracerEntry*& table, bool textOutput, bool doubleOutput,
                     bool netcdfOutput, const std::string& inputDirectory,
                     const std::string& outputDirectory, const std::int64_t* cellCounts,
                     const std::vector<ExchangeStrip>* sendStrips,
                     const std::vector<ExchangeStrip>* receiveStrips, int spinUp,
                     void* responseUnits);
    ~tracer_ini_class() override;

    // Frees the table (the entries' texts with it), then the base release.
    void DeleteModule() override;

    int TracerCount() const { return count_; }
    // Entries 0..count (entry 0 empty); null with no tracer or after DeleteModule.
    TracerEntry* Table() { return table_.empty() ? nullptr : table_.data(); }

  private:
    void Read();
    void ReadTracer(int i, const std::string& line);
    // The steps of ReadTracer: the short name, unique among the tracers; radioactivity with the
    // half-life and evaporation; the concentrations; the output settings.
    void CheckTracerName(int i, const std::string& line);
    void ReadTracerKinds(int i, const std::string& line);
    void ReadTracerValues(int i, const std::string& line);
    void ReadTracerOutput(int i, const std::string& line);

    int count_ = 0;
    std::vector<TracerEntry> table_; // entries 0..count_, or empty
};

// The short name of a tracer from its line: the first word cut to 3 characters, padded with "_"
// to 3, A..Z lower-cased ("NO3x" -> "no3", "N" -> "n__").
std::string TracerShortName(const std::string& line);
