#pragma once
// Error codes of the model and the one door through which failures leave: one "FATAL: " entry
// in the diagnostics log, then the plain integer code is thrown. main() catches it, logs it and
// aborts every process with it.

#include <string>

class DiagnosticsLog;

namespace errc
{
inline constexpr int Memory = 1;
inline constexpr int Usage = 2;
inline constexpr int ControlFileClose = 11;
inline constexpr int NoFreeGrid = 12;
inline constexpr int StatisticFileOpen = 15;
inline constexpr int StatisticFileWrite = 16;
inline constexpr int ControlFileEntry = 17;
inline constexpr int WriteFailed = 18;
inline constexpr int ReadFailed = 19;
inline constexpr int ControlFileOpen = 28;
inline constexpr int RequiredGridMissing = 33;
inline constexpr int NamedObjectMemory = 81;
inline constexpr int ConsoleCancel = 98;
inline constexpr int DiagnosticsFileOpen = 320;
// A control file was given to a program whose run driver is not built yet.
inline constexpr int RunNotAvailable = 1400;

// netCDF grid input and output.
// A netCDF file cannot be read or written (library failure, variable missing, name too long).
inline constexpr int NetcdfAccess = 26;
// One object would hold more netCDF files open than the reader cache allows.
inline constexpr int NetcdfTooManyFiles = 1100;

// Model object base, grid pool, time-series tables.
// The first record of a time-series table cannot be read.
inline constexpr int TimeSeriesFirstRecord = 201;
// The position of the first record of a time-series table cannot be taken.
inline constexpr int TimeSeriesPosition = 202;
// An operation whose implementation is not part of this build yet.
inline constexpr int NotBuilt = 1401;
// A name, identifier or path longer than its limit (never truncated).
inline constexpr int NameTooLong = 1402;

// Grid and stack files.
// A grid or stack file cannot be created or opened for writing.
inline constexpr int GridFileCreate = 26;
// A grid or stack file cannot be closed (its last bytes may be lost).
inline constexpr int GridFileClose = 27;
} // namespace errc

// Logs "FATAL: " + message as one entry and throws code.
[[noreturn]] void Fail(DiagnosticsLog& log, int code, const std::string& message);
