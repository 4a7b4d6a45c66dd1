#pragma once
// The program entry and the application driver: one ModellApplication per control file.
//
// ModellApplication creates the configuration and every model object of a run in a fixed order
// (the order is part of the contract: a constructor finds only the grids of objects created
// before it), links them by pointer, steps them through the simulated period, acts on Ctrl-C and
// on a coupled external model, and releases them in the order the state file needs.
//
// Files: modapuzr.cpp (the object, the signal handlers, initialisation), modapuzr_run.cpp (the
// time-step loop and the control state), modapuzr_coupling.cpp (the semaphore-file handshake),
// modapuzr_spinup.cpp (temperature pre-spin-up), modapuzr_clear.cpp (release), modapuzr_main.cpp
// (main).
//
// Ownership: the application owns the GridPool, the StatisticRegistry, every model object and
// the reservoir list; it borrows the log and everything the configuration hands out (names,
// tables, partition), which the configuration frees in its DeleteModule.
//
// Every operation is collective: all processes call them in the same order. Only process 0 reads
// the console and writes the coupling files. The driver itself is single-threaded.

#include "core/memory_handling.h"
#include "core/model/gridpool.h"
#include "core/model/modelobject.h"
#include "core/model/zonalstat.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

class DiagnosticsLog;
struct StateFileSet;
class StateFileAssembly;
class defaultini;
struct HruRecord;
class tracer_ini_class;
class meteointerpol;
class precicorrclass;
class RegionalSuperposition;
class expokorrklasse;
class verdunstungsmodellklasse;
class schneemodellklasse;
class interzeptionsmodellklasse;
class siltingupclass;
class unsatzonmodellklasse;
class surfaceroutingclass;
class irrigationclass;
class gwflowclass;
class abflussmodellklasse;
class SpecialOutputClass;
class data_assimilation;
class SP_class;
class ConfigurationServices;
struct TracerEntry;
struct ConfigurationSettings;
struct SubmodelSettings;

// The control state of the current run: 0 continue, 1 finish at this interval, 2 stop now without
// saving, 3 flush all output and continue, 99 finishing. Written by the SIGINT handler, so it is a
// process-wide sig_atomic_t that the current application reads and writes.
namespace controlstate
{
int Get();
void Set(int state);
// Set by SIGTERM, and by SIGINT when no one can answer the menu (standard input of the first
// process is no terminal, as in a batch job): finish at this interval like the menu's 1, without
// asking. The agreement of the next step turns it into 1 on every process.
inline constexpr int kFinishRequested = 4;
} // namespace controlstate

// The SIGINT handler: ignores further SIGINT; while a run is current and its state is 0, sets it
// to 1 (a terminal on standard input: the menu asks) or to kFinishRequested (no terminal) and
// tells the user. Only async-signal-safe work.
extern "C" void OnInterrupt(int signal);
// The SIGTERM handler: while a run is current and its state is 0 or 1, sets kFinishRequested and
// tells the user; outside a run it ends the process as SIGTERM does by default.
extern "C" void OnTerminate(int signal);
// Installs OnTerminate for SIGTERM (stays installed).
void InstallTerminateHandler();
// Set by main while the run writes its end state (ClearMemory): SIGTERM then only makes the
// exit code 99, as the run has no step left to end after.
void SetEndStateWriting(bool writing);
// Ends the signal handlers' run window before the application is released: SIGINT and SIGTERM
// take their default action from here on.
void LeaveRun();
// The exit code of a run that ended with control state state: 99 when a finish was requested
// (the menu's 1, SIGTERM, SIGINT in a batch job, also when it came in the last step or while the
// end state was written), 0 otherwise.
int RunExitCode(int state);
// Whether SIGINT may show the menu: standard input of the first process may answer it
// (StandardInputMayAnswer). Set once by main, the same on every process.
void SetInteractiveConsole(bool interactive);
// The SIGFPE handler: re-installs itself and, once, sets the floating-point-error flag of the
// current run's sub-models (radiation correction, evapotranspiration, snow, interception, the soil
// model, irrigation, groundwater flow, the channel routing) and the process-wide flag.
extern "C" void OnFloatingPointError(int signal);
// Installs the SIGFPE handler of a run. A floating-point trap sets the flags as
// OnFloatingPointError does and lets the faulting instruction complete with the default result
// (infinity or not-a-number); an integer division by zero or overflow cannot be completed, so it
// ends the process with one "FATAL: " line on standard error and code
// errc::IntegerDivisionSignal instead of re-executing the instruction forever.
void InstallFloatingPointHandler();
// The process-wide floating-point-error flag set by the SIGFPE handlers (0 or 1).
int FloatingPointErrorFlag();
void ResetFloatingPointErrorFlag();

// --- small units of the driver, testable alone ------------------------------------------------

// Every folder the end state of a run touches (core/gridio/endstate.h), named in one place.
struct EndStateFolderSet
{
    // Where the run writes: the home folder first (that of the state file it writes: its
    // staging lists and journal), then the output folder (a copy of the journal, where a later
    // run that continues the state looks before it knows the state file's name). Empty while
    // the state file's name is not known.
    std::vector<std::string> written;
    // Where a start looks for what a killed run left: the input and the output folder, and once
    // the name is known the folders of the state files it reads and writes (a name with a
    // folder of its own, "states/soil_state", or an absolute one).
    std::vector<std::string> looked;
};
// The folders for the state files stateFileRead and stateFileWritten (full paths of a process's
// file; empty while the name is not known) and the run's "InitialStateDirectory" and
// "DefaultOutputDirectory" (empty: the working folder).
EndStateFolderSet EndStateFolders(const std::string& inputDirectory,
                                  const std::string& outputDirectory,
                                  const std::string& stateFileRead,
                                  const std::string& stateFileWritten);

// Whether standard input may answer the Ctrl-C menu: a terminal only; not a pipe, a socket,
// /dev/null or a regular file (a launcher's pipe or a batch job).
bool StandardInputMayAnswer();
// Whether an argument is "--help", "-help" or "-h": the usage is printed and nothing is run.
bool AsksForHelp(int argc, char** argv);

// The dump options of the command line, handed to the soil, snow and surface-routing models.
struct DumpOptions
{
    bool dumpMode = false;
    bool closeAfterDump = false;
    bool repairAfterDump = false;
    long maxDumpFiles = 0; // 0 when not given
};
// Scans arguments 1..argc-1: "-dumpmode[:<max>]" (INFO entry with the number read; no number or
// one out of range of a long: FATAL and errc::DumpCount), "-closeAfterDump", "-repairAfterDump".
DumpOptions ParseDumpOptions(DiagnosticsLog& log, int argc, char** argv);

// The Ctrl-C menu of the time loop and the pre-spin-up, as one log entry.
extern const char* const kCtrlCMenu;
// The answer to the Ctrl-C menu: one character, leading blanks skipped; a digit gives its value,
// anything else 0. The end of the input gives 1: nobody can answer, so the run finishes with
// everything written (a batch job must not go on as if nothing had happened).
int ReadMenuChoice(std::istream& console);
// The answer to the menu of the semaphore wait: one word read as a decimal number (a word without
// digits and the end of the input give 0). 0, 1 and 3 are returned; 2 throws
// errc::ConsoleCancel; anything else gives 0.
int ReadWaitMenuChoice(std::istream& console);
// Agreement of the control state at the start of a step (collective): the maximum over the
// processes; when it is 1, process 0 shows the menu and takes the answer from console, the others
// take 0; kFinishRequested becomes 1 without the menu; any other agreed value becomes 0; then the
// maximum once more.
int AgreeControlState(int state, DiagnosticsLog& log, std::istream& console);

// The control state a semaphore file's first line asks for: the word after "Command=" (letters,
// digits and "_") containing "SaveAndContinue" 3, "Continue" 0, "Finish" 1, "StopWithoutSaving"
// 2, tested in this order; anything else, or no "Command=", leaves state unchanged.
int SemaphoreCommand(const std::string& firstLine, int state);

// Date of the last coupling wait: -1 in every field before the first wait.
struct CouplingMark
{
    std::int64_t hour = -1;
    std::int64_t day = -1;
    std::int64_t month = -1;
    std::int64_t year = -1;
};
// Whether the unit of the coupling letter ("H", "D", "M", "Y") of date differs from the mark's;
// "I" always; any other letter never.
bool CouplingUnitChanged(char letter, const ModelDate& date, const CouplingMark& mark);

// The last step of a day in the temperature pre-spin-up: (minute + min_to_int_end) / 60 + hour
// is exactly 24.
bool IsLastStepOfDay(std::int64_t minute, std::int64_t hour, double minToIntEnd);

// What the end of the period does under spin-up: true when another repetition follows (the
// SpinUp switch is exactly 1, not routing-only, runCounter is below repeatCnt, and the run is not
// finishing after a Ctrl-C "finish", control state 99).
bool SpinUpRepeats(int spinUp, bool routingOnly, int runCounter, int repeatCnt, int controlState);

class ModellApplication : public memory_handling
{
  public:
    // Longest control-file name, and longest name of the control-file copy, in characters.
    static constexpr std::size_t kMaxNameLength = 2400;
    // Records of the GridPool (entries 1..1000 usable, 1..999 for producers) and of the
    // StatisticRegistry.
    static constexpr int kGridPoolRecords = 1001;
    static constexpr int kStatisticRecords = 200;
    static constexpr const char* kTemporarySemaphore = "Talvo_ORV_temporary_semaphore.file";

    ModellApplication();
    // Frees the reservoir list. Once destroyed, the signal handlers no longer touch this run.
    ~ModellApplication() override;

    // Sets the run up from the control file at argv[index]; throws an error code on failure after
    // "FATAL: exceptions in ModellApplication::init() caught!".
    void init(DiagnosticsLog* log, int argc, char** argv, int index);

    // --- virtual operations, after those of memory_handling, in this order ---------------------
    // Steps through the simulated period; returns the final control state (0 normal end, 99
    // finished early).
    virtual int run();
    // Flushes, writes the final outputs while releasing every object in order, frees the rest.
    virtual void ClearMemory();
    // Busy-waits until the processor clock has advanced by ticks; returns the clock reached.
    virtual std::clock_t DelayTicks(std::clock_t ticks);
    // Process 0: polls for file every intervalMs milliseconds (showing the wait menu after a
    // Ctrl-C), then sets the control state from its first line. Returns 1.
    virtual int WaitForFile(const std::string& file, int intervalMs);

    // --- plain operations ----------------------------------------------------------------------

    // Writes text into a file of a name unique to this process in the working directory (created
    // exclusively) and renames it onto target, so the partner never sees a half-written file. A
    // failure is an ERROR entry and errc::SemaphoreWrite.
    void InformExternalModel(const std::string& target, const char* text);
    // Steps the temperature input alone through the period so that the soil model can set its
    // initial soil temperatures. Code 1035 without "temperature" as the first input.
    void RunTemperaturePreSpinUp();

    // The console of the menus (standard input unless a test gives another stream).
    void SetConsole(std::istream* console) { console_ = console; }
    void SetLog(DiagnosticsLog* log) { log_ = log; }
    int ControlState() const;
    void SetControlState(int state) const;
    bool EndFlag() const { return endFlag_ != 0; }
    bool InitComplete() const { return initComplete_; }
    const CouplingMark& LastWait() const { return lastWait_; }
    // 65 when special output could not write its last lines while it was released, else 0.
    int ReleaseFailure() const { return releaseFailure_; }

    // Sets the floating-point-error flag of every existing sub-model that reports it. Called from
    // the SIGFPE handler: plain stores only.
    void MarkFloatingPointErrors();

  private:
    // At the end of a model step, when a floating-point error occurred in it: the sub-models
    // have reported it (teilmodellklasse::ReportFloatingPointError), so the process-wide flag
    // is lowered and the next error marks them again.
    void EndFloatingPointErrorReport();
    // Tests build a run's objects directly to check the release order.
    friend struct ModellApplicationTestAccess;

    // Initialisation steps, in their order.
    // One WARNING listing the sections of the control file that no part of the model looked up.
    void WarnUnreadSections();
    // One WARNING per tracer allowed below 0 when glaciers run (their melt enters at 0).
    void WarnSignedTracersWithGlaciers();
    void CreateRegistries();
    void CreateConfiguration();
    void CreateMeteoInputs();
    // Every active sub-model steps with the model, and the model with the records of every
    // input; code errc::TimeStepMismatch naming both otherwise.
    void CheckTimeSteps();
    void CreateSurfaceModels();
    void CreateSoilAndRouting(int argc, char** argv);
    void LinkRouting();
    void LinkSnow(const char* stateFile, int readMode, const StateFileSet* continued);
    // After the state file's sections are read: what else a run that continues an earlier one
    // takes over (land-use parameters of the last day, the evapotranspiration's section).
    // The state files this run continues (the soil model's StateFiles), null when it reads no
    // state. A section that a run of this process count cannot take from them fails.
    const StateFileSet* ContinuedState(const char* stateFile, int readMode);
    void ContinueEarlierRun(const StateFileSet* continued, int readMode);
    // The statistics' lines that the earlier run ended within, from its first process's state
    // file (statisticsStatePath_; nothing when empty), continued once every statistic exists.
    void ContinueStatisticWindows();
    // The open sums and means of the grids over a day, a month or a year
    // (app/modapuzr_opensums.cpp): collected at the run's end before anything is released
    // (collective; the first process keeps them), written into the first process's state file,
    // and continued by a run that starts with the step after that state's last one (every
    // process its rows).
    // The text of the rows is set aside in a temporary file (openSumSpill_) piece by piece as
    // each sum is collected: at the end of a run of a large grid the texts of all open sums, and
    // even one sum's, take more memory than the first process holds in any step. Without a
    // temporary file they stay in text.
    struct OpenSum
    {
        std::string identifier;
        int digit2 = 0;
        double steps = 0;      // output calls since the period began
        int rows = 0;          // rows that hold a cell with a value so far
        std::string text;      // those rows as the state section holds them, when not set aside
        long spillOffset = -1; // where openSumSpill_ holds that text (-1: in text)
        std::size_t spillBytes = 0;
    };
    std::vector<OpenSum> CollectOpenSums();
    void WriteOpenSums(std::FILE* file, const std::vector<OpenSum>& sums) const;
    // Appends bytes of text to sum's text: in openSumSpill_ (made on first use), or in memory
    // when no temporary file can be made or written (what the sum set aside then comes back;
    // code errc::ReadFailed when it cannot be read).
    void SetAsideOpenSumText(OpenSum& sum, const char* text, std::size_t bytes);
    void ContinueOpenSums();
    // The list of what the state holds (core/gridio/statelist.h, app/modapuzr_statelist.cpp):
    // compared at a restart's start, once every grid of the set-up is read (collective; the first
    // process compares), with the state file stateListPath_ (the first process's file of the
    // state continued; nothing when empty).
    void CheckStateList();
    // At the run's end, after the last grid of the end state: the first process's state file gets
    // the list of its sections and of the grids and stacks of the end state, then its record
    // (collective); true when the state is lost.
    bool FinishStateFile(bool lost);
    // The end of a complete model step: its date and count, and the mark of every buffered
    // output (statistics, the control cells' point files, reservoir and abstraction files,
    // special output) that a failed run keeps.
    void MarkStepComplete();
    // A run that fails in a step with code keeps what its complete steps computed: the
    // statistics lines and the lines of the per-step files (the control cells' point files,
    // reservoirs, abstractions, special output) up to the last complete step; every process
    // writes its own buffered lines, no exchange. No grid and no state file: the grids in memory
    // are those of the failed step, and an earlier state in the output folder stays as it was.
    // Says which step was the last complete one. A file that cannot be written (a full disk)
    // costs only its own lines: the others are still written. atRunEnd: the failure came in the
    // run end's flush of these files, after the last step (every step complete).
    void KeepCompleteSteps(int code, bool atRunEnd = false);
    void CreateOutputAndAssimilation();
    // No grid or stack output under a name without a date, nor a process's state file, may be
    // written over a file the set-up read as input (code errc::OutputOverInput) or another
    // output (errc::OutputSameFile): the message names both and reaches every process.
    // Collective.
    void CheckOutputsAgainstInputs();
    // The state files the processes write at the run's end, one per process (one for all
    // without the soil model).
    std::vector<std::string> StateFilesOfEveryProcess() const;
    // Hands the first process's claims (inputs, its outputs, every process's state file) to
    // every other process, so that a file a process writes under a name made in a step (a dump
    // file) meets them too. Collective.
    void ShareClaims();
    // The run's control file (its name checked, the routing-only mode taken from the
    // arguments), the lists of an earlier run in this program forgotten, and the claims of the
    // control, notes and diagnostics files.
    void StartRunFiles(int argc, char** argv, int index);
    // Claims the notes files "modell_<p>.log" of every process as outputs: one named as an input
    // ends with errc::OutputOverInput.
    void ClaimNotesFiles();
    // Claims the routing's observed discharge and "extern" inflow files as inputs, once the
    // control file's copy is written and before any grid is read: one named as an output ends
    // with errc::OutputOverInput.
    void ClaimRoutingInputs();
    SubmodelSettings CommonBlock(const std::string& section) const;
    // The common block with the soil model's zone tables (irrigation, groundwater, routing).
    SubmodelSettings SoilZoneBlock(const std::string& section) const;

    // Steps of ClearMemory, in their order.
    void FlushForEnd();
    // Collective: the soil work of the run per row, summed over the processes, into the working
    // directory's "MpiRowWork.dat" by the first process (config/rowwork.h), for the next run's
    // cut. A file that cannot be written is noted in the log; the run goes on.
    void WriteRowWorkFile();
    void SwitchOffFinalOutputs();
    void ReleaseInputsAndTracers();
    // Releases the channel routing, the soil model, silting-up, surface routing, interception,
    // irrigation and snow in this order, the state file assembled on the way
    // (soil/frame/statefile.h, kept open in stateFile_ for FinishStateFile); true when the state
    // is lost.
    bool ReleaseStateWriters();
    void ReleaseOthers();
    void DeleteObjects();
    // This process's state file in the output directory ("storage.ftz" without a soil model).
    std::string StateFileForWriting() const;
    // The same in the input directory: the state file a run that reads one reads.
    std::string StateFileForReading() const;
    // The folders of this run's end state (above); the state file's once the soil model is built.
    EndStateFolderSet EndStateFoldersOfRun() const;
    // Finishes what a killed run left in the folders of the state files, once their names are
    // known: a journal completed only now stops the run (its inputs may be read already).
    void RecoverBesideStateFiles();

    // Steps of the time loop.
    void TakeDate();
    void ActOnControlState(bool withAssimilation);
    void SetEndTimes(bool withAssimilation);
    [[noreturn]] void KillWithoutSaving();
    void RunMeteoStep();
    void RunModelStep();
    void RunSurfaceCells();                  // RunModelStep's first part
    void RunIrrigationSnowAndInterception(); // its end when the snow runs its own loop
    void RunSnowAndInterception();           // snow before interception
    void EndTest();
    bool SpinUpRepetition(int& runCounter);
    void CouplingWait();
    void CouplingInform();
    // The flush list of the loop (withAssimilation false: the pre-spin-up's).
    void FlushAll(bool withAssimilation);

    DiagnosticsLog* log_ = nullptr; // borrowed
    std::istream* console_ = nullptr;
    bool initComplete_ = false;
    CouplingMark lastWait_;
    char couplingLetter_ = 'I';
    bool routingOnly_ = false;
    short endFlag_ = 0;
    int interceptionMethod_ = 0;
    bool interceptionFirst_ = false;
    ModelDate date_;
    // The last step whose model step ended, and how many did (a failed run keeps their output).
    ModelDate lastCompleteStep_;
    long completeSteps_ = 0;
    DumpOptions dump_;

    std::string controlFile_; // from the command line
    std::unique_ptr<ConfigurationSettings> settings_;
    int nextPoolIndex_ = 0;
    int subSteps_ = 1;
    int tracerCount_ = 0;
    TracerEntry* tracerTable_ = nullptr; // owned by the tracer table object
    int spinUp_ = 0;
    int doTemperaturePreSpinUp_ = 0;
    int repeatCnt_ = 0;
    const std::vector<HruRecord>* hruList_ = nullptr; // borrowed from the configuration

    std::unique_ptr<GridPool> pool_;
    std::unique_ptr<StatisticRegistry> registry_;
    std::vector<SP_class*> reservoirs_;
    const std::int64_t* lakeCellsPerMPIRank_ = nullptr; // borrowed from the channel routing
    int releaseFailure_ = 0;          // set by special output's release (SetReleaseFailureTarget)
    std::string statisticsStatePath_; // set by ContinueEarlierRun
    std::string stateListPath_;       // set by ContinueEarlierRun
    // This process's state file while the run's end writes it (ReleaseStateWriters ..
    // FinishStateFile).
    std::unique_ptr<StateFileAssembly> stateFile_;
    // Whether the run starts with the step after the last one of the state it continues.
    bool startsAtNextStep_ = false;
    std::vector<OpenSum> openSums_; // the first process's, between CollectOpenSums and the write
    struct SpillCloser
    {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    // The temporary file (std::tmpfile: removed when closed) of the open sums' texts.
    std::unique_ptr<std::FILE, SpillCloser> openSumSpill_;
    bool openSumSpillFull_ = false; // a text could not be set aside: the later ones stay in memory

    // Owned objects; null when not created (yet, or any more).
    std::unique_ptr<defaultini> config_;
    std::unique_ptr<ConfigurationServices> services_;   // the configuration's run services
    std::vector<std::unique_ptr<meteointerpol>> meteo_; // entries 1..n; entry 0 unused
    std::unique_ptr<tracer_ini_class> tracers_;
    std::unique_ptr<RegionalSuperposition> superposition_;
    std::unique_ptr<precicorrclass> precicorr_;
    std::unique_ptr<expokorrklasse> radiation_;
    std::unique_ptr<verdunstungsmodellklasse> evapo_;
    std::unique_ptr<schneemodellklasse> snow_;
    std::unique_ptr<interzeptionsmodellklasse> interception_;
    std::unique_ptr<siltingupclass> siltingUp_;
    std::unique_ptr<unsatzonmodellklasse> soil_;
    std::unique_ptr<surfaceroutingclass> surfaceRouting_;
    std::unique_ptr<irrigationclass> irrigation_;
    std::unique_ptr<gwflowclass> groundwater_;
    std::unique_ptr<abflussmodellklasse> routing_;
    std::unique_ptr<SpecialOutputClass> specialOutput_;
    std::unique_ptr<data_assimilation> assimilation_;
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
