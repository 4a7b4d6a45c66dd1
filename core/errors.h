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

// Grid reading.
// A grid file in no known form, or damaged (a text, binary or GIF grid that cannot be read).
inline constexpr int GridFileFormat = 22;
} // namespace errc

// Logs "FATAL: " + message as one entry and throws code.
[[noreturn]] void Fail(DiagnosticsLog& log, int code, const std::string& message);
