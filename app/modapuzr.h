#pragma once
// The program entry and the application driver: one ModellApplication per control file.
//
// The run driver (initialisation, time-step loop, clearing memory) is not part of this build yet:
// a control-file argument ends with a FATAL entry and a non-zero code, never a pretended run.

#include <csignal>
#include <string>
#include <vector>

class DiagnosticsLog;

// The control state of the current run: 0 continue, 1 finish at this interval, 2 stop now without
// saving, 3 flush all output and continue, 99 finishing. Written by the SIGINT handler, so it is a
// process-wide sig_atomic_t that the current application reads and writes.
namespace controlstate
{
int Get();
void Set(int state);
} // namespace controlstate

// The SIGINT handler: ignores further SIGINT; while a run is current and its state is 0, sets it
// to 1 and tells the user. Only async-signal-safe work.
extern "C" void OnInterrupt(int signal);
// The SIGFPE handler: re-installs itself and, once, sets the floating-point-error flag that the
// sub-models report.
extern "C" void OnFloatingPointError(int signal);
// Installs the SIGFPE handler of a run. A floating-point trap sets the flag as
// OnFloatingPointError does and lets the faulting instruction complete with the default result
// (infinity or not-a-number); an integer division by zero or overflow cannot be completed, so it
// ends the process with one "FATAL: " line on standard error and code
// errc::IntegerDivisionSignal instead of re-executing the instruction forever.
void InstallFloatingPointHandler();
// The floating-point-error flag set by OnFloatingPointError (0 or 1).
int FloatingPointErrorFlag();
void ResetFloatingPointErrorFlag();

class ModellApplication
{
  public:
    ModellApplication();
    // Once destroyed, the signal handlers no longer touch this run's state.
    ~ModellApplication();

    // Sets the run up from the control file at argv[index]; throws an error code on failure.
    void init(DiagnosticsLog* log, int argc, char** argv, int index);
    // Steps through the simulated period; returns the final control state.
    int run();
    void ClearMemory();

  private:
    DiagnosticsLog* log_ = nullptr;
    std::string controlFile_;
};

// The options main() reads, and the positions of their last occurrences (0 when absent).
struct CommandLineOptions
{
    int diagLevel = 4;
    std::string diagFile;
    int diagLevelPos = 0;
    int diagFilePos = 0;
    int modePos = 0;
    std::vector<int> controlFiles; // argument positions of the control files, in order
};

// Every ASCII letter a..z to its capital; other bytes unchanged.
std::string ToUpperCase(const std::string& text);
// The option scan of main(): levels, diagnostics file, mode and control-file positions.
CommandLineOptions ScanCommandLine(int argc, char** argv);
// The body of one parallel region: every OpenMP thread reports itself.
void ReportOpenMPThreads(int rank);
// main() of all three programs; returns transport::ExitStatus of the last run's exit code.
int TalvoMain(int argc, char** argv);
