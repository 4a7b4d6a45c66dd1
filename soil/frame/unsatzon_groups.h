#pragma once
// Readers of the soil model's control sections that work on an open control file and plain
// tables, so that they can be tested alone: the sub-basin parameter rows of "[unsatzon_model]"
// in group notation, and the key lines of "[unsatzon_tuning]".
//
// Group notation. A code line names the sub-basins (zone codes of "zonegrid_soilmodel") whose
// parameters follow, one column per named code; a sub-basin that is not named takes the values
// of the sub-basin numbered just before it. The line must end with the largest code. When the
// first code named is not the smallest, its column serves every sub-basin up to it:
//   codes 1..8, line "1 8":   two columns; 2..7 copy 1.
//   codes 1..8, line "3 8":   two columns; the first serves 1..7, the second 8.
// Six rows follow, one value per named sub-basin each (rows may run over line ends):
// kelsqd, kelsqi (hours, kept in minutes), flussdichte, kelsqlat (kept as its inverse),
// maximum baseflow, SR_Anteil.

#include "core/process/zonerecord.h"

#include <cstdio>
#include <string>
#include <vector>

class DiagnosticsLog;

// The help text of every failure of the sub-basin rows.
extern const char* const kSubBasinGroupHelp;

// The sub-basin tables of the soil model, indexed by sub-basin number 1..n (0 unused, 0).
struct SubBasinTable
{
    std::vector<double> codes;       // zone code of each sub-basin
    std::vector<double> kelsqd;      // recession constant of direct runoff, minutes
    std::vector<double> kelsqi;      // recession constant of interflow, minutes
    std::vector<double> flussdichte; // drainage (channel network) density
    std::vector<double> kelsqlat;    // inverse recession constant of baseflow, 1/m
    std::vector<double> maxBaseflow; // maximum baseflow, mm per time step ("QB-Red.Faktor")
    std::vector<double> SR_Anteil;   // surface runoff fraction of snowmelt ("SnowRunoff_fraction")
};

// What the readers need of the soil model: its zones and the names its messages give.
struct SubBasinContext
{
    DiagnosticsLog* log = nullptr;                  // borrowed, may be null
    std::string name;                               // the object (section) name
    std::string controlFileName;                    // named in the "no code" message
    const std::vector<ZoneRecord>* zones = nullptr; // records 0..n, zone code in code
    const std::vector<int>* index = nullptr;        // zone code 0..largest -> sub-basin, 0 none
    int zoneCount = 0;
    int maxZoneCode = 0;
};

// Reads the code line and the six rows from stream (standing at the code line) and returns the
// tables; the stream then stands on the line after the last row. Failures log one FATAL entry
// and throw errc::SoilSubBasinParameter; a value outside its range (kelsqd, kelsqi, the drainage
// density and the maximum baseflow at least 0, SR_Anteil in [0, 1], none not-a-number) throws
// errc::ParameterRange naming the section, the sub-basin's code, the row, the value and its range.
SubBasinTable ReadSubBasinParameters(std::FILE* stream, const SubBasinContext& context);

// Which sub-basins 1..n the code line names (the others copy); the stream stands after the
// line's last code. Element 0 unused.
std::vector<bool> ReadSubBasinCodeLine(std::FILE* stream, const SubBasinContext& context);

// Kept recession constant of direct runoff or interflow: hours read, minutes kept; below
// 0.001 hours the smallest constant, 0.06 minutes.
double KeptRecessionMinutes(double hours);

// "[unsatzon_tuning]": the solver's convergence settings.
struct SolverTuning
{
    double maxError = 0.00001;  // "max_error"
    double maxIterations = 100; // "max_iterations"
};
// Reads the key lines of "[unsatzon_tuning]" from stream (standing on the line after the section
// name). Lines ending in LF or CRLF are read alike; the section ends at the end of the file, at an
// empty line (blanks and tabs only) and at a line starting with "[". A line containing
// "max_error" sets maxError, else one containing "max_iterations" sets maxIterations, from the
// word after the first "=" (after the key when there is no "="); "#" lines are comments, any
// other line fails with errc::UnknownKey, and so does a line holding "=" below the empty line
// that ends the section (above the next section). A value whose word is no number (1,5e-5)
// fails with errc::ControlFileEntry naming the key and the line; a value outside its range
// (tables/value_ranges_soil.cpp) or a max_iterations that is no whole number with
// errc::ParameterRange naming file (the control file's name), the line and the section.
void ReadSolverTuning(std::FILE* stream, DiagnosticsLog* log, SolverTuning& tuning,
                      const std::string& file = "the control file");
