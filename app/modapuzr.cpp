#include "app/modapuzr.h"

#include "core/errors.h"
#include "core/log/diaglog.h"

#include "core/process/transport.h"

#include <fstream>
#include <ucontext.h>
#include <unistd.h>

namespace
{
volatile std::sig_atomic_t g_controlState = 0;
// Set while a ModellApplication exists; the handlers touch no run state otherwise.
volatile std::sig_atomic_t g_runActive = 0;
volatile std::sig_atomic_t g_floatingPointError = 0;

void WriteRaw(const char* text, std::size_t length)
{
    // write(2) is async-signal-safe; a short write of a message to the console is harmless.
    ssize_t ignored = ::write(STDOUT_FILENO, text, length);
    (void)ignored;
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
    std::signal(SIGINT, SIG_IGN);
    if (g_runActive && g_controlState == 0)
    {
        g_controlState = 1;
        static const char message[] = "\nCntr-C pressed! please wait...\n\n";
        WriteRaw(message, sizeof message - 1);
    }
}

extern "C" void OnFloatingPointError(int)
{
    std::signal(SIGFPE, OnFloatingPointError);
    if (g_floatingPointError != 0)
        return;
    g_floatingPointError = 1;
    static const char message[] = "floating point error\n";
    WriteRaw(message, sizeof message - 1);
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
    if (g_floatingPointError != 0)
        return;
    g_floatingPointError = 1;
    static const char message[] = "floating point error\n";
    WriteRaw(message, sizeof message - 1);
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

ModellApplication::ModellApplication()
{
    g_controlState = 0;
    g_runActive = 1;
}

ModellApplication::~ModellApplication()
{
    g_runActive = 0;
    g_controlState = 0;
}

void ModellApplication::init(DiagnosticsLog* log, int, char** argv, int index)
{
    log_ = log;
    controlFile_ = argv[index];
    std::ifstream probe(controlFile_);
    if (!probe)
        Fail(*log_, errc::ControlFileOpen, "error opening " + controlFile_);
    Fail(*log_, errc::RunNotAvailable,
         "this build cannot run control files yet (no run driver): " + controlFile_);
}

int ModellApplication::run()
{
    return controlstate::Get();
}

void ModellApplication::ClearMemory() {}
