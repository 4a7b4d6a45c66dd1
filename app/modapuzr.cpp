#include "app/modapuzr.h"

#include "core/errors.h"
#include "core/log/diaglog.h"

#include <fstream>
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
