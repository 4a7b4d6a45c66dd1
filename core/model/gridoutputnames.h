#pragma once
// GridOutputNames: the file names of the periodic output of a registered grid or stack, and the
// moments of the model time at which periodic outputs fall due.
//
// Names are made from a source name (the grid's output name, or the file name that a companion
// grid or a stack keeps): its directory part (up to and including the last "/", empty without
// one) is kept, the base after it is cut to its stem (the base up to its first ".", empty when
// the base begins with "."), and a suffix follows the stem:
//   stamped grid      out/tsoil_20050305.1430      (year, month, day, hour, minute)
//   the same again    out/tsoil_20050305.1430_001  (stamp counter)
//   filled grid       out/tsoil.grd.filled         (the whole output name, no cut)
//   run sum / mean    out/tsoil.sum / .mit
//   year              out/tsoil_0500.sum           (year modulo 100)
//   month             out/tsoil_200503.sum
//   day               out/tsoil_0503.05s / .05m    (year modulo 100, month, day)
//   extremes          out/tsoil.min / .max
//   vegetation period out/tsoil_0005_vegper.sum    (year modulo 100 in a field of 4 digits)
//   stack             out/soil_20050305.014        (stem of at most 4 characters; hour, no minute)
// Names are built once per written file, never inside a cell loop.

#include "core/model/modelobject.h"

#include <array>
#include <cstdint>
#include <string>

namespace GridOutputNames
{
// Date-stamped name of a grid; counter 0 leaves the counter out.
std::string Stamped(const std::string& source, const ModelDate& date, std::int64_t counter);
// The output name followed by ".filled".
std::string Filled(const std::string& outputName);
// Sum (mean = false) or mean over the run, a year, a month or a day.
std::string RunSum(const std::string& source, bool mean);
std::string YearSum(const std::string& source, std::int64_t year, bool mean);
std::string MonthSum(const std::string& source, std::int64_t year, std::int64_t month, bool mean);
std::string DaySum(const std::string& source, std::int64_t year, std::int64_t month,
                   std::int64_t day, bool mean);
std::string Minimum(const std::string& source);
std::string Maximum(const std::string& source);
std::string VegetationPeriod(const std::string& source, std::int64_t year, bool mean);
// Date-stamped name of a stack; counter 0 leaves the counter out.
std::string StackStamped(const std::string& source, const ModelDate& date, std::int64_t counter);
} // namespace GridOutputNames

// The stamp-counter rule of date-stamped names, for one pool entry: a date equal in year, month,
// day, hour and minute to the last stamp raises the counter by 1, any other date sets it to 0;
// the date becomes the last stamp. Returns the counter to put into the name.
std::int64_t AdvanceStamp(std::int64_t& counter, std::array<std::int64_t, 5>& lastStamp,
                          const ModelDate& date);

// Which periodic outputs fall due at a step.
struct OutputMoments
{
    bool runEnd = false;   // the date index has reached the end index
    bool dayEnd = false;   // the step's date plus the shift to its interval end reaches midnight
    bool monthEnd = false; // day end on the last day of the month (the real calendar)
    bool yearEnd = false;  // day end on December 31
};

// The moments of the step dated date. endIndex is the minute index of the end date (nominal
// years of 12 x 31 days, as modelobject::SetEndTime forms it); shiftHours is min_to_int_end in
// hours. Day end: hour x 60 + trunc(minute + shiftHours x 60) = 1440, so with a shift of one
// hour the step at 23:00 ends the day, and with a shift of 0 no day ever ends.
OutputMoments OutputMomentsAt(const ModelDate& date, std::int64_t endIndex, double shiftHours);
