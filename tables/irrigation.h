#pragma once
// The irrigation table: one IrrigationEntry per irrigation type, read from the control-file
// sections "[irrigation]" (the switch) and "[irrigation_table]", and the check of the grid
// "irrigation_codes".
//
// "[irrigation_table]" holds the number of types n and then n types as a stream of
// whitespace-separated items: code, name (one word), method, origin; method 4 one number (the
// minimum ratio of real to potential evapotranspiration), every other method two (psi_dry,
// psi_wet, m of suction); method 1 then an event count and that many events (month, day, amount
// in mm per day); method 2 the rest of the line, which holds schedules in words:
//   "starting from MM DD with XX mm to MM DD with YY mm every ZZ day"   (form A)
//   "starting from MM DD with XX mm AA times every ZZ days"             (form B)
// several of one form on one line, separated by ";". Form A interpolates the amount linearly
// from XX to YY over its events; form B gives every event XX. Methods 3 (demand by suction) and
// 4 (demand by the evapotranspiration ratio) have no events. The irrigation sub-model interprets
// the entries.
//
// Read once during the initialisation, on every process, on one thread.

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class DiagnosticsLog;
class modelobject;

class IrrigationEntry
{
  public:
    int code = 0;     // irrigation type code; in entry 0 of a table the number of types
    std::string name; // one word, kept whole
    // 1 dated events listed in the table, 2 dated events from rules in words, 3 demand by
    // suction, 4 demand by the ratio of real to potential evapotranspiration.
    int method = 0;
    int origin = 0;              // where the water comes from, a code of the irrigation sub-model
    double psi_dry = 0;          // m; suction at which irrigation starts (method 4: 20)
    double psi_wet = 0;          // m; suction at which it ends (method 4: 3.45)
    double minRatioETRtoETP = 0; // method 4: irrigation starts below this ratio; 0 otherwise
    int tabcnt = 0;              // number of dated events (methods 1 and 2)
    // Events 1..tabcnt (element 0 unused); empty for methods other than 1 and 2.
    std::vector<std::int64_t> month;
    std::vector<std::int64_t> day;
    std::vector<double> amount; // mm per day
};

struct IrrigationTable
{
    int irrigationSwitch = 0; // the first item of "[irrigation]"
    // Types 1..n in table order; element 0 holds n in its code. Empty when the switch is 0.
    std::vector<IrrigationEntry> entries;
};

// Reads "[irrigation]" and, when its switch is not 0, "[irrigation_table]" from the
// configuration's control file. stream is the control file that config.FindSection positions
// (the configuration's own open ".intern" copy). monthDays: days of months 1..12 (index 0
// unused), with February of the model time. Codes: 17 (a section missing, the switch or count
// unreadable), 29 (a type that cannot be read, wrong rules; a count below 0 or other than the
// types listed before the next section; a type code given twice; a type that irrigates (method
// above 0) with a code of 0 or below or an origin other than 1 and 2; a listed event on a date
// no year has or on the date of an earlier event of its type), 1524 (method 4's ratio outside
// [0, 1], an event amount below 0). The messages name the line and column of the value.
IrrigationTable ReadIrrigationTable(modelobject& config, std::FILE* stream,
                                    const std::array<int, 13>& monthDays);

// Appends the events of the rules text of the type at table position position (method 2).
// Code 29 with the rule help when the text is not a valid schedule, or when a form-A interval
// or a form-B count or interval is below 1.
void ParseIrrigationRules(DiagnosticsLog* log, int position, const std::string& rules,
                          const std::array<int, 13>& monthDays, IrrigationEntry& entry);

// Logs the rule help for the type at position and fails with code 29.
[[noreturn]] void ReportIrrigationRuleError(DiagnosticsLog* log, int position);

// Checks the codes of the grid at pool position entry ("irrigation_codes") against the table and
// replaces them by table positions on the first process (cells of 0 and below mean no irrigation
// and are not checked), then scatters the grid and exchanges its halo strips. Collective.
// Code 31 (on every process alike) for a checked cell whose code is not in the table or not an
// integer.
void CheckIrrigationGrid(modelobject& config, int entry, const std::vector<IrrigationEntry>& table);
