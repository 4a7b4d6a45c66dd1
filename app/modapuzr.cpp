// ModellApplication: the object, the signal handlers and the initialisation of a run.

#include "app/modapuzr.h"

#include "app/dataassim.h"
#include "app/modapuzr_config.h"
#include "app/specialout.h"
#include "config/defltuzr.h"
#include "config/partition_build.h"
#include "config/rowwork.h"
#include "config/tracer.h"
#include "core/calendar/calendar.h"
#include "core/errors.h"
#include "core/gridio/endstate.h"
#include "core/gridio/gridreader.h"
#include "core/gridio/netcdf_writer.h"
#include "core/gridio/statelist.h"
#include "core/gridio/statelock.h"
#include "core/log/diaglog.h"
#include "core/log/fileuse.h"
#include "core/log/textutil.h"
#include "core/model/controlfile.h"
#include "core/model/zonalstat.h"
#include "core/process/transport.h"
#include "meteo/meteoint.h"
#include "meteo/precicorr.h"
#include "meteo/regsuperpos.h"
#include "routing/channel/abfluss.h"
#include "routing/channel/routdesc.h"
#include "routing/surface/surfrout.h"
#include "snow/snowmod.h"
#include "soil/frame/statefile.h"
#include "soil/frame/unsatzon.h"
#include "soil/groundwater/gwflow.h"
#include "submodel/teilmod.h"
#include "surface/evapotranspiration/etpetr.h"
#include "surface/interception/interzep.h"
#include "surface/irrigation/irrigate.h"
#include "surface/radiation/expokorr.h"
#include "surface/siltingup/siltingup.h"
#include "tables/value_check.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <ucontext.h>
#include <unistd.h>
#include <utility>

namespace
{
volatile std::sig_atomic_t g_controlState = 0;
// 1 from a finish request of a handler (SIGTERM, SIGINT in a batch job) until the run acts on it
// (the agreed state turns it into 1, 2 or 99). The main thread writes the control state after
// reading it (the agreement of every step, ActOnControlState): a request that lands between the
// read and the write would be overwritten, so it is kept here as well.
volatile std::sig_atomic_t g_finishPending = 0;
// Set while a ModellApplication exists; the handlers touch no run state otherwise.
volatile std::sig_atomic_t g_runActive = 0;
volatile std::sig_atomic_t g_floatingPointError = 0;
// 1 while the run writes its end state (past its last step): a signal then only sets the exit
// code, there is no step left to end after.
volatile std::sig_atomic_t g_endStateWriting = 0;
// 1 when standard input of the first process is a terminal (someone can answer the menu).
volatile std::sig_atomic_t g_interactiveConsole = 1;
// The application whose sub-models the SIGFPE handler marks (null between runs).
ModellApplication* volatile g_currentApplication = nullptr;

void WriteRaw(const char* text, std::size_t length)
{
    // write(2) is async-signal-safe; a short write of a message to the console is harmless.
    ssize_t ignored = ::write(STDOUT_FILENO, text, length);
    (void)ignored;
}

// Once per run: the flags of the sub-models and the process-wide flag. Async-signal-safe.
void MarkFloatingPointError()
{
    if (g_floatingPointError != 0)
        return;
    g_floatingPointError = 1;
    if (g_runActive && g_currentApplication)
        g_currentApplication->MarkFloatingPointErrors();
    static const char message[] = "floating point error\n";
    WriteRaw(message, sizeof message - 1);
}
} // namespace

namespace controlstate
{
int Get()
{
    return g_controlState;
}
void Set(int state)
{
    g_controlState = state;
}
} // namespace controlstate

extern "C" void OnInterrupt(int)
{
    if (!g_runActive)
    {
        // Between runs: the default end of SIGINT (the shell sees 130), as SIGTERM's.
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
        return;
    }
    // A request already pending (or the menu's answer in force) takes further presses.
    if (g_controlState != 0)
        return;
    if (g_interactiveConsole)
    {
        g_controlState = 1;
        static const char message[] = "\nCntr-C pressed! please wait...\n\n";
        WriteRaw(message, sizeof message - 1);
    }
    else
    {
        // Nobody can answer the menu (a batch job): end as its answer 1 would.
        g_controlState = controlstate::kFinishRequested;
        g_finishPending = 1;
        static const char message[] =
            "\nSIGINT and no one to answer the menu (standard input is no terminal): the run "
            "ends after this step, writing the state file, all grids and buffers (exit code "
            "99)\n\n";
        WriteRaw(message, sizeof message - 1);
    }
}

extern "C" void OnTerminate(int)
{
    if (!g_runActive)
    {
        // Between runs: the default end of SIGTERM.
        std::signal(SIGTERM, SIG_DFL);
        std::raise(SIGTERM);
        return;
    }
    if (g_endStateWriting)
    {
        // The run is past its last step and writes its end state: it finishes that and ends
        // with 99, unless it is killed first.
        if (g_controlState != 2)
        {
            g_controlState = controlstate::kFinishRequested;
            g_finishPending = 1;
        }
        static const char message[] =
            "\nSIGTERM received while the end state is written: the run ends when it is "
            "complete (exit code 99); should the run be killed before, the state of this run is "
            "not written, the state in the folder is the earlier one\n\n";
        WriteRaw(message, sizeof message - 1);
    }
    else if (g_controlState == 0 || g_controlState == 1)
    {
        // Also while a spin-up repetition has its end state staged: the request is kept.
        g_controlState = controlstate::kFinishRequested;
        g_finishPending = 1;
        static const char message[] =
            "\nSIGTERM received: the run ends after this step, writing the state file, all "
            "grids and buffers (exit code 99)\n\n";
        WriteRaw(message, sizeof message - 1);
    }
}

void InstallTerminateHandler()
{
    struct sigaction action = {};
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
}

void SetEndStateWriting(bool writing)
{
    g_endStateWriting = writing ? 1 : 0;
}

void LeaveRun()
{
    g_runActive = 0;
}

int RunExitCode(int state)
{
    return state == 1 || state == controlstate::kFinishRequested || state == 99 ? 99 : 0;
}

void SetInteractiveConsole(bool interactive)
{
    g_interactiveConsole = interactive ? 1 : 0;
}

extern "C" void OnFloatingPointError(int)
{
    std::signal(SIGFPE, OnFloatingPointError);
    MarkFloatingPointError();
}

namespace
{
void OnFloatingPointSignal(int, siginfo_t* info, void* context)
{
    const int code = info ? info->si_code : 0;
    if (code == FPE_INTDIV || code == FPE_INTOVF)
    {
        // Returning would run the same division again, and again: end the run.
        static const char message[] =
            "\nFATAL: integer division by zero or overflow (SIGFPE); the run cannot go on.\n";
        ssize_t ignored = ::write(STDERR_FILENO, message, sizeof message - 1);
        (void)ignored;
        transport::AbortAll(errc::IntegerDivisionSignal);
    }
#if defined(__x86_64__)
    // A trapping SSE operation: mask the floating-point exceptions and clear their status bits,
    // so that on return the instruction completes with its default result.
    auto* uc = static_cast<ucontext_t*>(context);
    if (uc && uc->uc_mcontext.fpregs)
        uc->uc_mcontext.fpregs->mxcsr = (uc->uc_mcontext.fpregs->mxcsr | 0x1F80u) & ~0x3Fu;
#else
    (void)context;
#endif
    MarkFloatingPointError();
}
} // namespace

void InstallFloatingPointHandler()
{
    struct sigaction action = {};
    action.sa_sigaction = OnFloatingPointSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGFPE, &action, nullptr);
}

int FloatingPointErrorFlag()
{
    return g_floatingPointError;
}
void ResetFloatingPointErrorFlag()
{
    g_floatingPointError = 0;
}

// --- dump options ------------------------------------------------------------------------------

DumpOptions ParseDumpOptions(DiagnosticsLog& log, int argc, char** argv)
{
    DumpOptions d;
    for (int i = 1; i < argc; ++i)
    {
        const char* arg = argv[i];
        if (std::strstr(arg, "-dumpmode"))
        {
            d.dumpMode = true;
            const char* colon = std::strchr(arg, ':');
            if (!colon)
                continue;
            // Leading digits only; the rest of the text is ignored.
            errno = 0;
            char* end = nullptr;
            const long value = std::strtol(colon + 1, &end, 10);
            if (end == colon + 1 || errno == ERANGE)
                Fail(log, errc::DumpCount,
                     std::string("Error in argument list: invalid number of max dumpfiles given "
                                 "in argument ") +
                         arg);
            d.maxDumpFiles = value;
            log << "INFO: max dumpfiles given in argument " << arg << " read as " << value
                << " (the maximum is a long integer in this build)" << kEndEntry;
        }
        else if (std::strstr(arg, "-closeAfterDump"))
            d.closeAfterDump = true;
        else if (std::strstr(arg, "-repairAfterDump"))
            d.repairAfterDump = true;
    }
    return d;
}

// --- the object ----------------------------------------------------------------------------------

ModellApplication::ModellApplication() : console_(&std::cin)
{
    g_controlState = 0;
    g_finishPending = 0;
    g_runActive = 1;
    g_currentApplication = this;
}

ModellApplication::~ModellApplication()
{
    fileuse::Stop(); // the run's claims of its files end with it
    g_runActive = 0;
    g_currentApplication = nullptr;
    g_controlState = 0;
    g_finishPending = 0;
}

int ModellApplication::ControlState() const
{
    const int state = g_controlState;
    // A finish request overwritten by the main thread is still a request.
    if (g_finishPending && (state == 0 || state == controlstate::kFinishRequested))
        return controlstate::kFinishRequested;
    return state;
}

void ModellApplication::SetControlState(int state) const
{
    // The request is acted on once the state says how the run ends (1: finish after this step,
    // 99: finishing, 2: ended without saving).
    if (state == 1 || state == 2 || state == 99)
        g_finishPending = 0;
    g_controlState = state;
}

void ModellApplication::MarkFloatingPointErrors()
{
    teilmodellklasse* const models[] = {radiation_.get(),    evapo_.get(),  snow_.get(),
                                        interception_.get(), soil_.get(),   irrigation_.get(),
                                        groundwater_.get(),  routing_.get()};
    for (teilmodellklasse* m : models)
        if (m)
            m->MarkFloatingPointError();
}

void ModellApplication::EndFloatingPointErrorReport()
{
    if (FloatingPointErrorFlag() != 0)
        ResetFloatingPointErrorFlag();
}

void ModellApplication::init(DiagnosticsLog* log, int argc, char** argv, int index)
{
    log_ = log;
    try
    {
        *log_ << "file "
              << "modapuzr"
              << ", compiled at " << __DATE__ << ", " << __TIME__ << kEndEntry;
        StartRunFiles(argc, argv, index);
        CreateRegistries();
        CreateConfiguration();
        CreateMeteoInputs();
        CheckTimeSteps();
        // The first process gives up the rows beyond its band of the configuration's grids as
        // soon as no later part of the set-up reads them over all rows there: the snow slides
        // draw their deposition limits from "slope_angle"; the soil model turns
        // "max_ponding_storage" into mm there and hands the owners their cells, and the lakes
        // take the bowls of all their cells from it. The soil model takes the rows of every
        // lake cell from "lake_codes", the routing its lakes' rows and, when it links to the
        // soil, the list of the lake cells and the check of their codes.
        if (config_)
            config_->HoldBandOnlyExcept({"slope_angle", "max_ponding_storage", "lake_codes"});
        CreateSurfaceModels();
        if (config_)
            config_->HoldBandOnlyExcept({"max_ponding_storage", "lake_codes"});
        CreateSoilAndRouting(argc, argv);
        if (config_)
            config_->HoldBandOnlyExcept({"lake_codes"});
        RecoverBesideStateFiles();
        LinkRouting();
        CreateOutputAndAssimilation();
        ContinueStatisticWindows();
        ContinueOpenSums();
        if (soil_ && soil_->IsActive() > 0)
        {
            *log_ << "initializing re-infiltration in-order-processing..." << kEndEntry;
            soil_->prepareMPIReinfiltration();
        }
        services_->BindExternalGrids(*registry_, kStatisticRecords);
        CheckOutputsAgainstInputs();
        ShareClaims();
        // Written once every input of the set-up is claimed (its file was claimed at stage 7).
        if (config_ && transport::IsDistributed())
            config_->WriteRegionsFile();
        WarnUnreadSections();
        CheckStateList();
        // Every sub-model has taken what it needs of the grids the first process read whole.
        if (config_)
            config_->HoldBandOnly();
        ReleaseTextReadBuffers();
        // This run's end state is staged beside its state files, to appear as a whole at its end.
        endstate::Begin(log_, EndStateFoldersOfRun().written);
        *log_ << "end of initialization reached..." << kEndEntry;
        initComplete_ = true;
    }
    catch (int)
    {
        *log_ << "FATAL: exceptions in ModellApplication::init() caught!" << kEndEntry;
        throw;
    }
}

void ModellApplication::StartRunFiles(int argc, char** argv, int index)
{
    // The control state is not reset here: a signal since the run began is kept.
    endFlag_ = 0;
    controlFile_ = argv[index];
    if (controlFile_.size() > kMaxNameLength)
        Fail(log_, errc::NameTooLong,
             "the control-file name in argument " + std::to_string(index) + " is longer than " +
                 std::to_string(kMaxNameLength) + " characters");
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "-mode:", 6) == 0)
            routingOnly_ = true;

    ControlFileScanner::ForgetLookedUpSections();
    ForgetGridFilesRead();
    statelist::Forget();
    fileuse::Start();
    const std::string fault = fileuse::NotReadableReason(controlFile_);
    if (!fault.empty())
        Fail(log_, errc::NotAFile, "the control file " + controlFile_ + " " + fault);
    fileuse::ClaimInput(controlFile_, "the control file");
    ClaimNotesFiles();
    // The diagnostics file, open since the program's start (its own check kept a file of
    // another kind): an input or output of its name from here on meets it.
    if (transport::Rank() == 0)
        fileuse::ClaimOutputOrFail(log_, log_->FileName(), "the diagnostics file", log_);
}

void ModellApplication::ClaimNotesFiles()
{
    // Every process may append to its notes file in the working directory from the set-up on:
    // claimed before any input but the control file, so that an input of that name is refused
    // before a note is written into it. One writer for all of a run's notes.
    static const int notesWriter = 0;
    for (int p = 0; p < transport::Size(); ++p)
    {
        const std::string name = "modell_" + std::to_string(p) + ".log";
        const std::string clash = fileuse::ClaimOutput(
            name, "the notes file of process " + std::to_string(p), &notesWriter);
        if (!clash.empty())
            Fail(log_, errc::OutputOverInput, clash);
    }
    // The rows' soil work, written at the run's end for the next run's cut (which this run's
    // partition may have read: its own file, not an input).
    static const int rowWorkWriter = 0;
    const std::string clash =
        fileuse::ClaimOutput(kRowWorkFile, "the rows' soil work", &rowWorkWriter);
    if (!clash.empty())
        Fail(log_, errc::OutputOverInput, clash);
}

void ModellApplication::ClaimRoutingInputs()
{
    // The routing reads its observed discharge and its inflow files late in the set-up, after
    // the grids (whose notes go into modell_0.log), the statistics and the channel and lake
    // tables are written: claimed here, from the control file's copy, before any of them, so
    // that an output of an input's name is refused before it is written.
    for (const RoutingInput& input : RoutingInputFiles(config_->InternName(), "routing_model"))
        if (const std::string clash = fileuse::ClaimInput(input.file, input.reader); !clash.empty())
            Fail(log_, errc::OutputOverInput, clash);
}

void ModellApplication::CheckOutputsAgainstInputs()
{
    // Inputs are read by the first process; the outcome goes to all.
    std::string message;
    int code = 0;
    if (transport::Rank() == 0 && config_ && pool_)
    {
        for (int entry = GridPool::kFirstEntry; entry <= GridPool::kFullPosition && message.empty();
             ++entry)
            for (const std::string& name : config_->UndatedOutputPaths(entry))
            {
                // Written as netCDF the file gets ".nc" behind its name, which a reader of the
                // plain name takes when that is missing.
                const std::string output =
                    config_->OutputForms().netcdf ? AppendNcExtension(name) : name;
                const GridPoolEntry& e = (*pool_)[entry];
                const std::string grid = "the grid " + e.identifier.value_or(std::string("?")) +
                                         " (write code " + std::to_string(e.digit1) +
                                         " in its last digit)";
                // One grid may list the same file under several write codes: one writer.
                const std::string clash = fileuse::ClaimOutput(output, grid, &e);
                if (clash.empty())
                    continue;
                const bool overInput = !fileuse::InputReader(output).empty();
                code = overInput ? errc::OutputOverInput : errc::OutputSameFile;
                message = clash + (overInput ? " (\"outname =\" on a line of [standard_grids]) "
                                               "or write into another \"DefaultOutputDirectory\""
                                             : std::string());
                break;
            }
        // The state file is written at the end, through a temporary file and a rename: one
        // read at the start under the same name is taken whole before, and is no input here.
        // Every process writes its own (its number in the name): all are claimed here, where
        // the outputs of the first process are, and handed on with them (ShareClaims).
        for (const std::string& state : StateFilesOfEveryProcess())
        {
            const std::string clash = message.empty()
                                          ? fileuse::ClaimOutput(state, "the state file", this)
                                          : std::string();
            if (clash.empty())
                continue;
            code =
                fileuse::InputReader(state).empty() ? errc::OutputSameFile : errc::OutputOverInput;
            message = clash;
        }
    }
    code = transport::MaxReduceBroadcast(code);
    if (code == 0)
        return;
    // Every process ends with the first one's message.
    if (transport::IsDistributed())
    {
        std::uint64_t size = message.size();
        transport::Broadcast(&size, sizeof size, 0);
        message.resize(static_cast<std::size_t>(size));
        if (size > 0)
            transport::Broadcast(message.data(), message.size(), 0);
    }
    Fail(log_, code,
         message.empty() ? "an output would be written over an input or another output" : message);
}

std::vector<std::string> ModellApplication::StateFilesOfEveryProcess() const
{
    // Without the soil model every process names the one file the first process writes.
    if (!soil_ || !soil_->GetStorageFileName())
        return {StateFileForWriting()};
    const std::string directory = settings_ ? settings_->outputDirectory : std::string();
    std::vector<std::string> files;
    for (int p = 0; p < transport::Size(); ++p)
        files.push_back(
            StateFilePath(log_, directory, StateFileName(soil_->StorageFileBaseName(), p)));
    return files;
}

void ModellApplication::ShareClaims()
{
    // The inputs are claimed by the first process, and so are its outputs and the state files
    // of every process; a file written in a step under a name made of its date (a dump file) is
    // claimed by the process that writes it, which must know them all.
    if (transport::Size() < 2)
        return;
    std::string bytes = transport::Rank() == 0 ? fileuse::ClaimsAsBytes() : std::string();
    std::uint64_t size = bytes.size();
    transport::Broadcast(&size, sizeof size, 0);
    bytes.resize(static_cast<std::size_t>(size));
    if (size > 0)
        transport::Broadcast(bytes.data(), bytes.size(), 0);
    if (transport::Rank() != 0 && !fileuse::AddClaimsOf(bytes))
        Fail(log_, errc::ConstructionFailed, "the first process's file claims arrived damaged");
}

namespace
{
// The time step in the section of a switched-on sub-model: its header, the minutes and the
// control file's offset behind the value (for a message naming its line).
struct SubModelStep
{
    std::string header;
    double minutes = 0;
    long after = 0;
};

// The time steps at the head of the sections of the switched-on sub-models, read with scanner
// (open on the control file), in a fixed order of the sections; a section that is missing or
// whose head cannot be read is left out (its sub-model reports it).
std::vector<SubModelStep> SubModelSteps(ControlFileScanner& scanner)
{
    static const char* const kSections[] = {
        "radiation_correction", "evapotranspiration", "snow_model",          "interception_model",
        "SiltingUpModel",       "unsatzon_model",     "SurfaceRoutingModel", "irrigation",
        "groundwater_flow",     "routing_model"};
    std::vector<SubModelStep> steps;
    for (const char* section : kSections)
    {
        const std::string header = "[" + std::string(section) + "]";
        if (!scanner.FindSection(header, false))
            continue;
        std::FILE* f = scanner.Stream();
        int on = 0;
        double step = 0;
        std::string word;
        if (!ReadNumberWord(f, on, word))
            continue;
        std::string rest;
        ControlFileScanner::SkipRestOfLine(f, rest);
        if (!ReadNumberWord(f, step, word))
            continue;
        const long after = std::ftell(f);
        if (on <= 0 || !(step > 0))
            continue;
        steps.push_back({header, step, after});
    }
    return steps;
}
} // namespace

void ModellApplication::CheckTimeSteps()
{
    // Every step books one record of the inputs: a sub-model with another step than the
    // records' interval would scale every flux by the ratio of the two (1440-minute steps on
    // hourly data make 24 times the melt; 15-minute steps a quarter of every flux). Checked
    // before any sub-model is built, from the switch and time step at the head of each
    // sub-model's section (a sub-model reports its own section's faults when it reads it).
    if (routingOnly_)
        return;
    const ConfigurationSettings& c = *settings_;
    std::int64_t modelStep = c.timestep > 0 ? c.timestep : 0;
    std::string modelStepFrom =
        c.timestep > 0 ? "\"timestep = " + std::to_string(c.timestep) + "\" in [output_interval]"
                       : std::string();
    for (std::size_t i = 1; i < meteo_.size(); ++i)
    {
        const meteointerpol& in = *meteo_[i];
        const std::int64_t interval = in.RecordIntervalMinutes();
        if (interval <= 0)
            continue; // a file of one record, or regression files: nothing to compare
        const std::string from =
            "the record interval of " + in.DateFileName() + " (input " + in.Name() + ")";
        if (modelStep == 0)
        {
            modelStep = interval;
            modelStepFrom = from;
        }
        else if (interval != modelStep)
            Fail(log_, errc::TimeStepMismatch,
                 "the model's time step of " + std::to_string(modelStep) + " minutes (" +
                     modelStepFrom + ") differs from " + from + ", " + std::to_string(interval) +
                     " minutes: every input must hold one record per model step");
    }
    ControlFileScanner scanner(nullptr, "time steps");
    if (!scanner.Open(c.controlFileName))
        return; // the sub-models report the control file
    for (const SubModelStep& s : SubModelSteps(scanner))
    {
        const double step = s.minutes;
        const std::string& header = s.header;
        // A time step outside its range in the table of value ranges is named as such first.
        if (const ValueRange* entry = FindValueRange(header, "line 2"))
        {
            const ControlFileScanner::Place at =
                ControlFileScanner::PlaceOf(scanner.Stream(), s.after > 0 ? s.after - 1 : 0);
            CheckValueWithCode(log_, errc::TimeStepInvalid,
                               controlFile_ + ", line " + std::to_string(at.line) + ", " + header,
                               *entry, step);
        }
        if (modelStep == 0)
        {
            modelStep = static_cast<std::int64_t>(step);
            modelStepFrom = "the time step of " + header;
            continue;
        }
        if (step == static_cast<double>(modelStep))
            continue;
        const ControlFileScanner::Place p =
            ControlFileScanner::PlaceOf(scanner.Stream(), s.after > 0 ? s.after - 1 : 0);
        std::ostringstream stepText;
        stepText << step;
        Fail(log_, errc::TimeStepMismatch,
             "the time step of " + header + " in " + controlFile_ + ", line " +
                 std::to_string(p.line) + " \"" + p.text + "\", " + stepText.str() +
                 " minutes, differs from the model's time step of " + std::to_string(modelStep) +
                 " minutes (" + modelStepFrom + "): every sub-model must step with the model");
    }
}

void ModellApplication::WarnUnreadSections()
{
    std::string unread;
    const std::set<std::string>& read = ControlFileScanner::LookedUpSections();
    for (const std::string& section : ControlFileScanner::SectionsOf(settings_->controlFileName))
        if (read.count(section) == 0)
            unread += (unread.empty() ? "" : ", ") + section;
    if (!unread.empty())
        *log_ << "WARNING: sections of the control file " << controlFile_
              << " that no part of the model read (misspelt?): " << unread << kEndEntry;
}

// Glacier melt and glacier runoff carry no tracer: they enter the runoff at concentration 0.
// For a tracer whose values may lie below 0 (a delta against a standard, such as delta-18O) 0
// is not "none" but a value of its own, so the runoff of sub-basins with glaciers is drawn
// towards it. Said once per such tracer at the set-up.
void ModellApplication::WarnSignedTracersWithGlaciers()
{
    if (tracerCount_ <= 0 || !tracerTable_ || snow_->IsActive() <= 0 || snow_->GlacierMethod() <= 0)
        return;
    for (int i = 1; i <= tracerCount_; ++i)
        if (tracerTable_[i].minConc < 0)
            *log_
                << "WARNING: tracer " << i << " (" << tracerTable_[i].shortName
                << ") may lie below 0 (min_conc = " << tracerTable_[i].minConc
                << "), but glacier melt and glacier runoff carry no tracer and enter the runoff at "
                   "concentration 0: for a delta (per mil against a standard) that is water of "
                   "the standard's ratio, and the runoff of sub-basins with glaciers is drawn "
                   "towards 0"
                << kEndEntry;
}

void ModellApplication::CreateRegistries()
{
    pool_ = GridPool::Create(*log_);
    registry_ = std::make_unique<StatisticRegistry>(CreateStatisticRegistry());
}

namespace
{
// Throws a constructor's code when it is not 0.
void Check(int error)
{
    if (error != 0)
        throw error;
}
} // namespace

void ModellApplication::CreateConfiguration()
{
    int error = 0;
    config_ = std::make_unique<defaultini>(error, log_, controlFile_, registry_.get(),
                                           kStatisticRecords, 2, pool_.get());
    Check(error);
    services_ = std::make_unique<ConfigurationServices>(*config_, log_);
    bool done = false;
    // The first stage reads the control file's folders, and no grid: what a killed earlier run
    // left of its end state there is finished before any grid, stack or state file is read.
    config_->InitStep(done);
    ClaimRoutingInputs();
    // This run's output folder is its own from here on (one run per state folder).
    statelock::Take(log_, {config_->DefaultOutputDirectory()}, controlFile_);
    endstate::Recover(log_, EndStateFolders(config_->InitialStateDirectory(),
                                            config_->DefaultOutputDirectory(), "", "")
                                .looked);
    while (!done)
        config_->InitStep(done);
    services_->CreateGridStatistics();
    settings_ = std::make_unique<ConfigurationSettings>();
    config_->HandOutSettings(*settings_);
    config_->SetFinalOutput(1);
    nextPoolIndex_ = settings_->gridCount + 2;
}

SubmodelSettings ModellApplication::CommonBlock(const std::string& section) const
{
    const ConfigurationSettings& c = *settings_;
    SubmodelSettings s;
    s.registry = registry_.get();
    s.sectionName = section;
    s.latitude = c.latitude;
    s.longitude = c.longitude;
    s.referenceMeridian = c.referenceMeridian;
    s.minToIntEnd = c.min_to_int_end;
    s.xllcorner = c.domain.xllcorner;
    s.yllcorner = c.domain.yllcorner;
    s.cellsize = c.domain.cellsize;
    s.nodata = c.domain.nodata;
    s.controlFileName = c.controlFileName;
    s.reportInterval = c.reportInterval;
    if (c.outputList)
        s.outputCodes.assign(c.outputList + 1, c.outputList + 1 + c.outputListCount);
    s.pool = pool_.get();
    s.zoneRank = c.zoneRank;
    s.zoneRecords = c.zoneRecords;
    s.rowExtents = c.rowExtents;
    s.zoneCount = c.zoneCount;
    s.maxZoneCode = c.maxZoneCode;
    s.ncols = c.domain.ncols;
    s.nrows = c.domain.nrows;
    s.firstRow = c.domain.firstRow;
    s.lastRow = c.domain.lastRow;
    s.end = c.end;
    s.timeShift = c.timeShift;
    s.landuseTable = c.landuseTable;
    s.soilTable = c.soilTable;
    s.multilayerTable = c.multilayerTable;
    s.writeAsciiGrids = c.writeAsciiGrids;
    s.writeDoubleGrids = c.writeDoubleGrids;
    s.writeNetcdfGrids = c.writeNetcdfGrids;
    s.inputDirectory = c.inputDirectory;
    s.outputDirectory = c.outputDirectory;
    s.cellCounts = c.cellCounts;
    s.sendStrips = c.sendStrips;
    s.receiveStrips = c.receiveStrips;
    s.spinUp = spinUp_;
    s.routingOnly = routingOnly_ ? 1 : 0;
    s.hruList = hruList_;
    return s;
}

SubmodelSettings ModellApplication::SoilZoneBlock(const std::string& section) const
{
    SubmodelSettings s = CommonBlock(section);
    // The soil model's own ranking of "zonegrid_soilmodel"; a switched-off soil model ranks
    // nothing, and the configuration's zones stand in.
    if (soil_ && soil_->SoilZoneCount() > 0)
    {
        s.zoneRank = soil_->SoilZoneIndex().data();
        s.zoneRecords = soil_->SoilZoneRecords().data();
        s.zoneCount = soil_->SoilZoneCount();
        s.maxZoneCode = soil_->SoilMaxZoneCode();
    }
    return s;
}

void ModellApplication::CreateMeteoInputs()
{
    const ConfigurationSettings& c = *settings_;
    if (routingOnly_)
    {
        settings_->meteoCount = 0;
        return;
    }
    const SpinUpSettings spin = services_->ReadSpinUp();
    spinUp_ = spin.spinUp;
    doTemperaturePreSpinUp_ = spin.doTemperaturePreSpinUp;
    repeatCnt_ = spin.repeatCnt;
    hruList_ = spin.hruList;
    meteo_.resize(static_cast<std::size_t>(c.meteoCount) + 1);
    // Every input's station files are claimed before the first input writes its statistics
    // header: a statistics file named like a later input's station file is refused before it
    // is created.
    for (int i = 1; i <= c.meteoCount; ++i)
    {
        const std::string& name = (*c.meteoNames)[static_cast<std::size_t>(i)];
        for (const std::string& file : meteointerpol::StationFilesOf(c.controlFileName, name))
            if (fileuse::InputReader(file).empty())
                if (const std::string clash = fileuse::ClaimInput(file, "[" + name + "]");
                    !clash.empty())
                    Fail(log_, errc::OutputOverInput, clash);
    }
    // The model's step as known before the inputs are read, named when a station file's
    // records miss the start: the key; else the first sub-model's step, which every sub-model
    // and input must share; for the inputs after the first, the first one's record interval
    // (the step the model takes from it).
    std::int64_t modelStep = c.timestep > 0 ? c.timestep : 0;
    std::string modelStepFrom =
        c.timestep > 0 ? "\"timestep = " + std::to_string(c.timestep) + "\" in [output_interval]"
                       : std::string();
    if (modelStep == 0)
    {
        ControlFileScanner scanner(nullptr, "time steps");
        if (scanner.Open(c.controlFileName))
            if (const std::vector<SubModelStep> steps = SubModelSteps(scanner); !steps.empty())
            {
                modelStep = static_cast<std::int64_t>(steps.front().minutes);
                modelStepFrom = "the time step of " + steps.front().header +
                                ", as [output_interval] gives no \"timestep =\"";
            }
    }
    for (int i = 1; i <= c.meteoCount; ++i)
    {
        if (i > 1 && c.timestep <= 0 && meteo_[1] && meteo_[1]->RecordIntervalMinutes() > 0)
        {
            modelStep = meteo_[1]->RecordIntervalMinutes();
            modelStepFrom =
                "the record interval of " + meteo_[1]->DateFileName() + ", the first input's file";
        }
        int entry = GridPool::kFirstEntry;
        while (entry <= GridPool::kLastEntry && (*pool_)[entry].identifier.has_value())
            ++entry;
        if (entry > GridPool::kLastEntry)
            Fail(log_, errc::NoFreeGrid,
                 "no more free grids in memeory, (max. " + std::to_string(GridPool::kFullPosition) +
                     ")!");
        const std::string& name = (*c.meteoNames)[static_cast<std::size_t>(i)];
        int error = 0;
        auto input =
            std::make_unique<meteointerpol>(error, log_, CommonBlock(name), name, c.timestep, entry,
                                            c.start, modelStep, modelStepFrom);
        Check(error);
        input->SetValueWarning(c.valueWarning);
        input->SetTimeStepHours(c.min_to_int_end / 60.0);
        if (name.find("irrigation_amounts") != std::string::npos)
            input->SetValueWarning(0);
        input->SetFinalOutput(1);
        meteo_[static_cast<std::size_t>(i)] = std::move(input);
    }
    // Every input but the first is stepped with the first one's dates.
    for (std::size_t i = 2; i < meteo_.size(); ++i)
        if (meteo_[i] && meteo_[1])
            meteo_[i]->SetDateSource(meteo_[1]->Name(), meteo_[1]->DateFileName());
}

void ModellApplication::CreateSurfaceModels()
{
    const ConfigurationSettings& c = *settings_;
    int error = 0;
    tracers_ = std::make_unique<tracer_ini_class>(
        error, log_, c.controlFileName, tracerCount_, tracerTable_, c.writeAsciiGrids,
        c.writeDoubleGrids, c.writeNetcdfGrids, c.inputDirectory, c.outputDirectory, c.cellCounts,
        c.sendStrips, c.receiveStrips, spinUp_, nullptr);
    Check(error);
    tracers_->SetFinalOutput(1);

    superposition_ = std::make_unique<RegionalSuperposition>(
        log_, CommonBlock("RegionalSuperposition"),
        RegionData{c.regionCount, c.maxRegionCode, c.regionRank});

    std::vector<meteointerpol*> inputs(meteo_.size(), nullptr);
    for (std::size_t i = 1; i < meteo_.size(); ++i)
        inputs[i] = meteo_[i].get();
    precicorr_ = std::make_unique<precicorrclass>(error, log_,
                                                  CommonBlock("precipitation_correction"), inputs);
    precicorr_->SetMaxElevation(services_->GetMaxElevation());
    precicorr_->SetFinalOutput(1);

    radiation_ = std::make_unique<expokorrklasse>(log_, CommonBlock("radiation_correction"));
    radiation_->SetFinalOutput(1);

    evapo_ = std::make_unique<verdunstungsmodellklasse>(log_, CommonBlock("evapotranspiration"));
    evapo_->SetRadiationCorrection(radiation_->GetRadiationCorrection());

    error = 0;
    snow_ = std::make_unique<schneemodellklasse>(error, log_, CommonBlock("snow_model"));
    Check(error);
    snow_->SetRadiationCorrection(radiation_->GetRadiationCorrection());
    evapo_->SetSolidSnowStorage(snow_->GetSolidSnowStorage());
    evapo_->SetSnowMethod(snow_->GetMethod());
    evapo_->SetFinalOutput(1);

    interception_ =
        std::make_unique<interzeptionsmodellklasse>(log_, CommonBlock("interception_model"));
    interceptionMethod_ = 0;
    interceptionFirst_ = false;
    if (interception_->IsActive() >= 1)
    {
        interceptionMethod_ = interception_->GetMethod();
        if (interceptionMethod_ >= 11)
        {
            interception_->SetSnowThresholds(snow_->TransitionZone(), snow_->RainSnowThreshold());
            interceptionFirst_ = true;
        }
    }
    snow_->LinkInputGrids(interceptionFirst_);

    siltingUp_ = std::make_unique<siltingupclass>(log_, CommonBlock("SiltingUpModel"));
    siltingUp_->SelectWaterInputGrid(interceptionFirst_);
}

void ModellApplication::CreateSoilAndRouting(int argc, char** argv)
{
    const ConfigurationSettings& c = *settings_;
    subSteps_ = services_->ReadSubsteps();
    int soilError = 0;
    // The river links and their partner lists of the cell partition
    // (soil/frame/unsatzon_partner.h).
    RiverLinkLists links;
    if (const CellPartition* partition = config_->GetCellPartition())
        links = RiverLinkLists{&partition->Links(), &partition->OwnLinkCellsByLinkProcess(),
                               &partition->LinkCellsByCellProcess()};
    soil_ = std::make_unique<unsatzonmodellklasse>(soilError, log_, CommonBlock("unsatzon_model"),
                                                   c.irrigationTable, &links, subSteps_);
    Check(soilError);
    soil_->ComputeMaxPumping();
    soil_->SelectWaterInputGrid(interceptionFirst_);

    dump_ = ParseDumpOptions(*log_, argc, argv);
    soil_->SetDumpOptions(dump_.dumpMode, dump_.closeAfterDump, dump_.repairAfterDump,
                          dump_.maxDumpFiles);

    evapo_->InitLakes("[lake_model]");
    snow_->InitLakes("[lake_model]");
    snow_->SetHeatTransferActive(soil_->IsHeatTransferActive());
    snow_->LinkSnowStackGrids(soil_->IsLayeredSnowActive(), soil_->GetSnowLayerTable(),
                              soil_->GetFreshSnowTemperatureOffset());
    snow_->SetDumpOptions(dump_.dumpMode, dump_.closeAfterDump, dump_.repairAfterDump,
                          dump_.maxDumpFiles);

    int surfaceRoutingError = 0;
    surfaceRouting_ = std::make_unique<surfaceroutingclass>(
        surfaceRoutingError, log_, CommonBlock("SurfaceRoutingModel"), subSteps_);
    Check(surfaceRoutingError);
    surfaceRouting_->SetDumpOptions(dump_.dumpMode, dump_.closeAfterDump, dump_.repairAfterDump,
                                    dump_.maxDumpFiles);

    irrigation_ =
        std::make_unique<irrigationclass>(log_, SoilZoneBlock("irrigation"), c.irrigationTable);
    int groundwaterError = 0;
    groundwater_ = std::make_unique<gwflowclass>(
        groundwaterError, log_, SoilZoneBlock("groundwater_flow"), c.irrigationTable, subSteps_);
    Check(groundwaterError);
    evapo_->SetSubSteps(subSteps_);
    soil_->SetGroundwaterFlowActive(groundwater_->IsActive() > 0 ? 1 : 0);

    // Second set-up: tracer grids, in this order (each takes the concentration grids of the
    // models above it; the interception model is above the snow under a canopy).
    teilmodellklasse* const upper =
        interceptionFirst_ ? static_cast<teilmodellklasse*>(interception_.get()) : snow_.get();
    teilmodellklasse* const lower =
        interceptionFirst_ ? static_cast<teilmodellklasse*>(snow_.get()) : interception_.get();
    teilmodellklasse* const second[] = {
        irrigation_.get(),    upper, lower, siltingUp_.get(), groundwater_.get(), soil_.get(),
        surfaceRouting_.get()};
    for (teilmodellklasse* m : second)
    {
        int error = 0;
        m->InitTracerGrids(error, tracerCount_, tracerTable_, *registry_, kStatisticRecords);
        Check(error);
    }
    // The layered pack's tracer stacks are the soil model's: the snow model binds them after it.
    snow_->LinkSnowTracerStacks();
    WarnSignedTracersWithGlaciers();
    interception_->SetFinalOutput(1);
    siltingUp_->SetFinalOutput(1);
    soil_->SetFinalOutput(1);
    surfaceRouting_->SetFinalOutput(1);

    const ConfigurationSettings& cs = *settings_;
    SubmodelSettings routingBlock =
        routingOnly_ ? CommonBlock("routing_model") : SoilZoneBlock("routing_model");
    int routingError = 0;
    routing_ = std::make_unique<abflussmodellklasse>(
        routingError, log_, routingBlock, cs.start, tracerCount_, tracerTable_,
        routingOnly_ ? 0 : soil_->GetStorageReadMode());
    Check(routingError);
}

void ModellApplication::LinkRouting()
{
    const bool routingActive = routing_->IsActive() > 0;
    const char* stateFile = soil_->GetStorageFileName();
    const int readMode = soil_->GetStorageReadMode();
    const StateFileSet* continued = ContinuedState(stateFile, readMode);
    if (surfaceRouting_->IsActive() > 0)
    {
        surfaceRouting_->RequireSameZones(soil_->SoilZoneCount(), soil_->SoilZoneRecords().data());
        surfaceRouting_->SetQBb(soil_->GetQBb());
        surfaceRouting_->SetKelsqd(soil_->GetKelsqd());
        surfaceRouting_->SetKelsqi(soil_->GetKelsqi());
        surfaceRouting_->ReadStorageContent(
            stateFile, readMode, continued ? continued->paths : std::vector<std::string>());
        soil_->SetSurfaceRoutingActive(1);
        if (routingActive)
            routing_->ConnectDischarges(surfaceRouting_->GetQg());
    }
    else if (routingActive)
        // Routing-only mode: no runoff array; the routing reads an earlier run's statistic.
        routing_->ConnectDischarges(routingOnly_ ? nullptr : soil_->GetQg());
    routing_->InitLakeModel(interceptionFirst_);
    const std::vector<int> routedLakes = routing_->RoutedLakeCodes();
    soil_->SetRoutedLakeCodes(routedLakes);
    routing_->CheckLakeCodesRouted(routedLakes);
    if (routingActive)
    {
        routing_->InitRouting();
        // After InitRouting, so that a routing without any runoff to route says so first.
        routing_->CheckEveryZoneRouted();
        routing_->SetIrrigationDemand(irrigation_->GetIrrigationDemand());
        groundwater_->SetRiverExchangeRecords(soil_->GetRiverExchangeRecords());
        routing_->SetRiverExchangeRecords(soil_->GetRiverExchangeRecords());
        routing_->ReadStorageContent(stateFile, readMode);
        routing_->SetFinalOutput(1);
    }
    routing_->ShareRestoredLakes(readMode);

    irrigation_->SetRiverExchangeRecords(soil_->GetRiverExchangeRecords());
    irrigation_->SetQg(soil_->GetQg());
    irrigation_->LinkTracerStorage();
    irrigation_->SetMaxIrrigation(routing_->GetMaxIrrigation(),
                                  routing_->GetMaxIrrigationFromReservoirs());
    irrigation_->SetRoutingTargets(routing_->GetRoutingTargets());
    irrigation_->SetAbfrel(routing_->GetAbfrel());
    irrigation_->SetFinalOutput(1);
    groundwater_->SetQg(soil_->GetQg());
    groundwater_->SetFinalOutput(1);
    if (snow_->IsActive() > 0)
        LinkSnow(stateFile, readMode, continued);
    ContinueEarlierRun(continued, readMode);
}

// The snow model's links to the soil and the interception model (runoff, the glaciers' change
// of area), and its state.
void ModellApplication::LinkSnow(const char* stateFile, int readMode, const StateFileSet* continued)
{
    snow_->SetQg(soil_->GetQg());
    // A sub-basin whose first glacier forms during the run: the soil adds its runoff to the
    // glacier runoff in its Qg from then on.
    snow_->SetGlacierZoneMarker([soil = soil_.get()](int k) { soil->MarkGlacierZone(k); });
    // A cell the glaciers' yearly change of area covers or frees: the interception model's
    // stores follow in the same step, and the ice books the water they give or take. The
    // soil column owes the groundwater flow model the rate it has already moved on for the
    // next sub-step: the ground the ice covers gives its part of it out of that water.
    snow_->SetGlacierAreaChange(
        [interception = interception_.get(), soil = soil_.get()](int r, int c, double f0, double f1)
        {
            const double held =
                interception->IsActive() > 0 ? interception->GlacierAreaChanged(r, c, f0, f1) : 0.0;
            return held - soil->PendingAquiferDraw(r, c);
        });
    // What the interception model's stores hold where a glacier stands: its ice keeps back
    // what it pays for them when it leaves.
    if (interception_->IsActive() > 0)
        snow_->SetGlacierGroundHeld([interception = interception_.get()](int r, int c)
                                    { return interception->HeldPerUnglacierizedArea(r, c); });
    const StateReadPlan plan = StateReadPlanFor(readMode);
    // The glacier storages live on the first process: with a state of another process
    // count every process reads the first process's file (the name it keeps for writing
    // is only asked whether it is there).
    const std::string first = continued && continued->writtenBy != transport::Size()
                                  ? StateFileName(soil_->StorageFileBaseName(), 0)
                                  : std::string(stateFile ? stateFile : "");
    snow_->ReadStateSection(stateFile ? first.c_str() : nullptr, plan.snowKeepsName,
                            plan.snowReadsSection);
    snow_->SetFinalOutput(1);
}

const StateFileSet* ModellApplication::ContinuedState(const char* stateFile, int readMode)
{
    const StateReadPlan plan = StateReadPlanFor(readMode);
    const bool reads = plan.soil == SoilStateRead::StacksGridsAndSection ||
                       plan.routingReadsSection || plan.surfaceRoutingReadsSection ||
                       plan.snowReadsSection || plan.evapotranspirationReadsSection;
    if (!stateFile || routingOnly_ || !reads)
        return nullptr;
    const StateFileSet& set = soil_->StateFiles();
    // The files read and their last step in the log; a start that is not the step after it is
    // a WARNING.
    const ModelDate& start = config_->StartDate();
    const std::int64_t first[5] = {start.year, start.month, start.day, start.hour, start.minute};
    ReportStateStart(log_, set, first, soil_->TimeStepMinutes());
    const int processes = transport::Size();
    if (set.writtenBy != processes && plan.surfaceRoutingReadsSection &&
        surfaceRouting_->IsActive() > 0)
        Fail(log_, errc::StateProcessCount,
             "the state in " + set.paths[0] + " was written by " + std::to_string(set.writtenBy) +
                 " process(es), this run has " + std::to_string(processes) + ": the section " +
                 kSurfaceRoutingStateSection +
                 " of the surface routing is continued only by a run of the same process count");
    return &set;
}

void ModellApplication::ContinueEarlierRun(const StateFileSet* continued, int readMode)
{
    const StateReadPlan plan = StateReadPlanFor(readMode);
    if (!continued)
        return;
    // The land-use parameters of the earlier run's last day, which its day-end update set,
    // except on the grids that hold a sub-model's state.
    if (plan.continuesRun)
        config_->StartLanduseParametersWithDayBefore(continued->landuseDay,
                                                     snow_->StateGridsOfOthers());
    if (plan.continuesRun && !continued->paths.empty())
        statisticsStatePath_ = continued->paths[0];
    if (!continued->paths.empty())
        stateListPath_ = continued->paths[0];
    // The open sums of the grids continue only into the step after the state's last one.
    if (continued->recorded)
    {
        const ModelDate& start = config_->StartDate();
        const std::int64_t* last = continued->lastStep;
        startsAtNextStep_ =
            calendar::MinutesSinceEpoch(
                static_cast<std::int64_t>(start.year), static_cast<std::int64_t>(start.month),
                static_cast<std::int64_t>(start.day), static_cast<std::int64_t>(start.hour),
                static_cast<std::int64_t>(start.minute)) ==
            calendar::MinutesSinceEpoch(last[0], last[1], last[2], last[3], last[4]) +
                std::llround(soil_->TimeStepMinutes());
    }
    // The night-time sunshine memory, from the files of every process of the earlier run (its
    // cell partition may differ from this run's); an older state file without it keeps the
    // start values.
    if (plan.evapotranspirationReadsSection && evapo_->IsActive() > 0)
    {
        int found = 0;
        for (const std::string& path : continued->paths)
            if (std::filesystem::exists(path))
            {
                RequireStateSection(log_, path, kEvapotranspirationStateSection,
                                    "the evapotranspiration (its night-time sunshine)");
                found += evapo_->ReadStateSection(path) ? 1 : 0;
            }
        if (found == 0)
            *log_ << "INFORMATION: no section " << kEvapotranspirationStateSection
                  << " in the storage content files " << soil_->StorageFileBaseName()
                  << "_*: the night-time sunshine starts at 0.5" << kEndEntry;
    }
    // The canopy snow model's air temperatures of the last day, with its grids (read line 1);
    // an older state file without them starts the day's mean afresh.
    if (interception_ && interception_->IsActive() > 0 && interception_->ReadsCanopyState())
    {
        int found = 0;
        for (const std::string& path : continued->paths)
            if (std::filesystem::exists(path))
            {
                RequireStateSection(log_, path, "[interception_model]",
                                    "the canopy snow model (its day of air temperatures)");
                found += interception_->ReadStateSection(path) ? 1 : 0;
            }
        if (found == 0)
            *log_ << "INFORMATION: no section [interception_model] in the storage content files "
                  << soil_->StorageFileBaseName()
                  << "_*: the canopy's mean air temperature of the day starts afresh" << kEndEntry;
    }
}

void ModellApplication::ContinueStatisticWindows()
{
    if (statisticsStatePath_.empty() || transport::Rank() != 0)
        return;
    StateFileHandle file(std::fopen(statisticsStatePath_.c_str(), "rt"));
    // A state file of an older version holds no section: the lines start afresh.
    if (!file || !FindStateSection(file.get(), kStatisticsStateSection))
        return;
    const std::vector<zonalstatistic::OpenWindow> windows =
        zonalstatistic::ReadWindows(*log_, file.get(), statisticsStatePath_);
    for (const zonalstatistic::OpenWindow& w : windows)
        if (!zonalstatistic::ContinueWindow(w))
            *log_ << "INFORMATION: the open line of the statistic " << w.key << " in "
                  << statisticsStatePath_
                  << " belongs to no statistic of this run with its steps per line and zones: "
                     "not continued"
                  << kEndEntry;
}

void ModellApplication::CreateOutputAndAssimilation()
{
    specialOutput_ =
        std::make_unique<SpecialOutputClass>(log_, CommonBlock("special_output"), subSteps_);
    specialOutput_->SetReleaseFailureTarget(&releaseFailure_);
    if (routing_->IsActive() > 0)
        routing_->CollectReservoirs(reservoirs_);
    lakeCellsPerMPIRank_ = routing_->LakeSwitch() != 0 ? routing_->LakeCells() : nullptr;
    assimilation_ = std::make_unique<data_assimilation>(log_, CommonBlock("data_assimilation"),
                                                        settings_->start, &reservoirs_,
                                                        lakeCellsPerMPIRank_, subSteps_);
    // Lakes live on the grid of every process: assimilated lake levels reach the lake cells'
    // owners through the routing's lake exchange.
    assimilation_->SetLakeExchange(routing_.get());
}

std::clock_t ModellApplication::DelayTicks(std::clock_t ticks)
{
    const std::clock_t start = std::clock();
    std::clock_t now = start;
    while (now - start < ticks)
        now = std::clock();
    return now;
}
