// main() of the three programs: options, the diagnostics log, the banner, one run per control
// file, and the orderly end (exit status, or abort of every process with the error code).

#include "app/modapuzr.h"

#include "core/errors.h"
#include "core/gridio/statelock.h"
#include "core/log/diaglog.h"
#include "core/log/fileuse.h"
#include "core/process/failure.h"
#include "core/process/interrupt.h"
#include "core/process/transport.h"
#include "talvo_version.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <omp.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

std::string ToUpperCase(const std::string& text)
{
    std::string upper = text;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

namespace
{
bool StartsWith(const char* arg, const char* prefix)
{
    return std::strncmp(arg, prefix, std::strlen(prefix)) == 0;
}

int LevelFromText(const std::string& text)
{
    const std::string upper = ToUpperCase(text);
    if (upper == "FATAL")
        return 0;
    if (upper == "ERROR")
        return 1;
    if (upper == "WARNING")
        return 2;
    if (upper == "INFO")
        return 3;
    return 4;
}

const char* const kUsage =
    "FATAL: \nusage: talvovz[o]<32|64>|talvompi64 <1-st cntrl-file> [<2-nd cntrl-file> ... "
    "[n-th cntrl-file]] [-diagfile:<diagnostics_file> "
    "[-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>]] [-dumpmode "
    "[-closeAfterDump|-repairAfterDump]]\n";

void WriteBanner(DiagnosticsLog& log)
{
    std::string version = TALVO_VERSION_TEXT;
    std::string clean;
    for (char c : version)
        if (c != '$')
            clean += c;
    log << std::string(76, '-').c_str() << kEndEntry;
    log << (transport::IsDistributed() ? "Talvo-ORV (MPI) " : "Talvo-ORV (OpenMP) ") << kEndEntry;
    log << "64-bit Version on Linux " << kEndEntry;
    log << "Version: " << clean << kEndEntry;
    log << "Talvo: a spatially distributed, grid-based hydrological model." << kEndEntry;
    log << "Water balance of river basins, cell by cell and step by step; "
           "results come with no warranty."
        << kEndEntry;
    log.Flush();
}

// The dump-mode entry that follows the usage.
void ReportDumpOptions(DiagnosticsLog& log)
{
    log << "INFO: \n-dumpmode: if soil moisture or soil temperatures or hydraulic head "
           "(all in Richards approach only) leave the expected range, a dumpfile is "
           "written containing the actual internal registers (can be used for debugging) "
        << "\n-closeAfterDump: Talvo stops the program execution immediately (usefull "
           "to prevent the hard disk from being filled up with dumpfiles)"
        << "\n-repairAfterDump: let Talvo try to repair the unexpected results, e.g. a "
           "soil temperature that is higher or lower than that of both neighboring soil "
           "layers will be set to the maxumum/minimum of the neighboring layers etc. "
           "Although the error is repaired it may well happen that the hard disk is "
           "flooded with other dump files."
        << kEndEntry;
}

// The usage and dump-mode entries of a call without arguments; ends with code 2.
[[noreturn]] void ReportUsage(DiagnosticsLog& log)
{
    log << kUsage << kEndEntry;
    ReportDumpOptions(log);
    // Not through Fail: the usage entry (with its "FATAL: ") must come before the
    // dump-mode entry, so both are written above and only the code leaves here.
    throw errc::Usage;
}

void ThreadReport(DiagnosticsLog& log, int rank, int size)
{
    if (rank == 0)
        log << "\n this is the MPI-Version of Talvo, here is instance " << 1 << " of " << size
            << kEndEntry;
    else
        std::printf("\n this is the MPI-Version of Talvo, here is instance %d of %d\n", rank + 1,
                    size);
#pragma omp parallel
    ReportOpenMPThreads(rank);
    std::fflush(stdout);
    log.Flush();
    // Every process has handed its report on before any of them can fail and abort the others.
    transport::Barrier();
}
} // namespace

void ReportOpenMPThreads(int rank)
{
    std::printf("This is OpenMP thread %d\n", omp_get_thread_num());
#pragma omp barrier
    if (omp_get_thread_num() == 0)
        std::printf("*** There are %d OpenMP threads total for MPI process %d\n",
                    omp_get_num_threads(), rank);
}

bool StandardInputMayAnswer()
{
    return ::isatty(STDIN_FILENO) != 0;
}

bool AsksForHelp(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-help") == 0 ||
            std::strcmp(argv[i], "-h") == 0)
            return true;
    return false;
}

CommandLineOptions ScanCommandLine(int argc, char** argv)
{
    CommandLineOptions o;
    for (int i = 1; i < argc; ++i)
    {
        if (StartsWith(argv[i], "-diaglevel:"))
        {
            o.diagLevel = LevelFromText(argv[i] + 11);
            o.diagLevelPos = i;
        }
        else if (StartsWith(argv[i], "-diagfile:"))
        {
            o.diagFile = argv[i] + 10;
            o.diagFilePos = i;
        }
        else if (StartsWith(argv[i], "-mode:"))
        {
            o.modePos = i;
        }
    }
    // Only the last occurrence of an option is excluded: an earlier one is a control file.
    for (int i = 1; i < argc; ++i)
    {
        if (i == o.diagLevelPos || i == o.diagFilePos || i == o.modePos)
            continue;
        if (std::strstr(argv[i], "-dumpmode") || std::strstr(argv[i], "-closeAfterDump") ||
            std::strstr(argv[i], "-repairAfterDump"))
            continue;
        o.controlFiles.push_back(i);
    }
    return o;
}

namespace
{
// Before the first run: an argument that begins with "-" and is no option (a misspelt option
// would be run as a further control file after the others), and a control file that is a
// directory or cannot be read, end the program naming it. Every process meets this alike: the
// first reports and ends them all, the others wait for that end.
void CheckControlFileArguments(DiagnosticsLog& log, int rank, char** argv,
                               const std::vector<int>& controlFiles)
{
    for (int index : controlFiles)
    {
        const std::string argument = argv[index];
        std::string message;
        int code = 0;
        if (argument.size() > 1 && argument[0] == '-')
        {
            code = errc::UnknownOption;
            message = "the argument " + std::to_string(index) + ", \"" + argument +
                      "\", is no option of the program (its options: -diaglevel:<level>, "
                      "-diagfile:<file>, -mode:<mode>, -dumpmode[:<count>], -closeAfterDump, "
                      "-repairAfterDump, --help); a control file whose name begins with \"-\" "
                      "is given as ./" +
                      argument;
        }
        else if (const std::string fault = fileuse::NotReadableReason(argument); !fault.empty())
        {
            code = errc::NotAFile;
            message = "the control file " + argument + " (argument " + std::to_string(index) +
                      ") " + fault;
        }
        if (code == 0)
            continue;
        if (rank != 0)
            transport::Barrier();
        Fail(log, code, message);
    }
}

// The interrupt handler, and whether the console answers its menu. The menu is read by the first
// process: its standard input decides for all. Only a terminal answers. A pipe may be a
// launcher's (mpiexec.mpich gives the first process a pipe whatever the user's console), whose
// end would be read as an answer: SIGINT then finishes the run as SIGTERM does.
void SetUpInterrupts(int rank, bool distributed)
{
    // Installed now, for good: a SIGINT during a set-up is not lost (the handler decides by the
    // run's state; between runs it ends the program).
    SetRunInterruptHandler(OnInterrupt);
    ArmInterruptHandler();
    int interactive = rank == 0 && StandardInputMayAnswer() ? 1 : 0;
    if (distributed)
        transport::Broadcast(&interactive, sizeof interactive, 0);
    SetInteractiveConsole(interactive != 0);
    InstallTerminateHandler();
}

// A failure that reached the top: the log closed with it, and every process ended with code.
void AbortAtTopLevel(std::unique_ptr<DiagnosticsLog>& log, int rank, int code)
{
    *log << "FATAL: Exception " << code << " caught at top level!" << kEndEntry;
    *log << "FATAL: Program aborted with exit code " << code << kEndEntry;
    const std::string fatal = log->LastFatal();
    log.reset();
    // A run that failed holds its state folders no longer (a killed one leaves its lock file,
    // which the next run takes over as stale).
    statelock::Release();
    // Only process 0 writes the log: another process's failure would otherwise be silent, so
    // its text goes to standard error with the code.
    if (rank != 0 && transport::StoppedBy() >= 0)
        std::fprintf(stderr, "FATAL: process %d: stopped by the failure of process %d (code %d)\n",
                     rank, transport::StoppedBy(), code);
    else if (rank != 0)
    {
        if (!fatal.empty())
            std::fprintf(stderr, "FATAL: process %d: %s\n", rank, fatal.c_str());
        std::fprintf(stderr, "FATAL: process %d: exception %d caught at top level!\n", rank, code);
    }
    std::fflush(stdout);
    // When every process fails at once, the first one must finish its diagnostics file before
    // an abort from another process ends it, so the others give it a moment; and the launcher
    // gets a moment to forward what the processes printed before the abort.
    std::cout.flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(rank == 0 ? 300 : 1000));
    transport::AbortAll(code);
}

// The diagnostics file is created first: one named like a control file would replace it, so
// that ends the program (code errc::OutputOverInput) before anything is written.
void CheckDiagnosticsFileApart(const CommandLineOptions& options, char** argv, bool distributed,
                               int rank)
{
    const std::string diagnostics = DiagnosticsLog::XmlFileName(options.diagFile, distributed, 0);
    for (int index : options.controlFiles)
        if (fileuse::ComparablePath(argv[index]) == fileuse::ComparablePath(diagnostics))
        {
            if (rank == 0)
                std::fprintf(stderr,
                             "FATAL: the diagnostics file %s would be written over the control "
                             "file %s: give it a name of its own (-diagfile:<file>)\n",
                             diagnostics.c_str(), argv[index]);
            std::fflush(stderr);
            transport::AbortAll(errc::OutputOverInput);
        }
}

// The diagnostics log of the options; a failure to create it ends every process with its code.
std::unique_ptr<DiagnosticsLog> OpenDiagnosticsLog(const CommandLineOptions& options)
{
    std::unique_ptr<DiagnosticsLog> log;
    try
    {
        log = std::make_unique<DiagnosticsLog>(options.diagFile, options.diagLevel);
    }
    catch (int code)
    {
        transport::AbortAll(code);
    }
    return log;
}

// One run of the model on the control file argv[index]: set up, run, its end state written;
// returns the run's exit code, the same on every process. Collective.
int RunControlFile(DiagnosticsLog& log, int argc, char** argv, int index)
{
    auto app = std::make_unique<ModellApplication>();
    app->init(&log, argc, argv, index);
    ArmInterruptHandler();
    InstallFloatingPointHandler();
    int exitCode = app->run();
    SetEndStateWriting(true);
    app->ClearMemory();
    SetEndStateWriting(false);
    // A signal while the end state was written ends the run with 99 too. From here on a
    // signal takes its default action (there is no step left to end after), so none is
    // lost; the processes agree on the code.
    exitCode = std::max(exitCode, RunExitCode(app->ControlState()));
    // The run's end state is in place (or the earlier one kept): its folders are free again.
    statelock::Release();
    LeaveRun();
    exitCode = transport::MaxReduceBroadcast(exitCode);
    if (exitCode == 0)
        exitCode = app->ReleaseFailure();
    app.reset();
    DisarmInterruptHandler();
    return exitCode;
}
} // namespace

int TalvoMain(int argc, char** argv)
{
    transport::Start(&argc, &argv);
    const bool distributed = transport::IsDistributed();
    const int rank = transport::Rank();
    const int size = transport::Size();
    if (distributed)
        transport::Barrier();

    const CommandLineOptions options = ScanCommandLine(argc, argv);
    CheckDiagnosticsFileApart(options, argv, distributed, rank);
    std::unique_ptr<DiagnosticsLog> log = OpenDiagnosticsLog(options);

    int exitCode = 0;
    try
    {
        WriteBanner(*log);
        if (distributed)
            ThreadReport(*log, rank, size);
        if (argc < 2)
        {
            // Every process meets this alike: the first reports it and ends them all, the others
            // wait for that end, so that no abort of theirs cuts the first one's report short.
            if (rank != 0)
                transport::Barrier();
            ReportUsage(*log);
        }
        const bool help = AsksForHelp(argc, argv);
        if (help)
        {
            // The usage asked for: no control file is opened, and the call succeeds.
            *log << (kUsage + std::strlen("FATAL: ")) << kEndEntry;
            ReportDumpOptions(*log);
        }
        if (!help)
            CheckControlFileArguments(*log, rank, argv, options.controlFiles);
        SetUpInterrupts(rank, distributed);
        for (int index : help ? std::vector<int>() : options.controlFiles)
            exitCode = RunControlFile(*log, argc, argv, index);
        *log << "exitcode " << exitCode << kEndEntry;
        *log << "o.k.\n\nthe end." << kEndEntry;
    }
    catch (int code)
    {
        AbortAtTopLevel(log, rank, code);
    }
    log->Close();
    log.reset();
    transport::Stop();
    return transport::ExitStatus(exitCode);
}
