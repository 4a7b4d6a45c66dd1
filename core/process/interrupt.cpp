/*
 * Routes SIGINT through one trampoline that either notes the signal, during a deferral, or passes
 * it to the registered handler. IgnoreInterrupt starts a deferral; ArmInterruptHandler ends it and
 * raises a noted signal again. RaiseSignalAt triggers signals at named points from an environment
 * setting.
 */
#include "core/process/interrupt.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
void (*volatile g_runHandler)(int) = nullptr;
// 1 while a reader or writer defers SIGINT; g_deferred notes a signal that came meanwhile.
volatile std::sig_atomic_t g_deferring = 0;
volatile std::sig_atomic_t g_deferred = 0;

extern "C" void OnSigint(int signal)
{
    if (g_deferring)
    {
        // Several signals during one deferral collapse into this one flag, so they are raised
        // once.
        g_deferred = 1;
        return;
    }
    void (*handler)(int) = g_runHandler;
    if (handler)
        handler(signal);
    else
    {
        // SIGINT is blocked while this handler runs, so the raised one takes the default action on
        // return.
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
    }
}

void InstallTrampoline()
{
    struct sigaction action = {};
    action.sa_handler = OnSigint;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}
} // namespace

void SetRunInterruptHandler(void (*handler)(int))
{
    g_runHandler = handler;
}

void ArmInterruptHandler()
{
    InstallTrampoline();
    // Cleared before g_deferred is tested: a signal arriving in between is then handled at once,
    // not left noted.
    g_deferring = 0;
    if (g_deferred)
    {
        g_deferred = 0;
        std::raise(SIGINT); // to this thread: the handler (or the default action) takes it now
    }
}

void DisarmInterruptHandler()
{
    ArmInterruptHandler();
}

void IgnoreInterrupt()
{
    g_deferring = 1;
    InstallTrampoline();
}

bool InterruptDeferred()
{
    return g_deferred != 0;
}

void RaiseSignalAt(const char* point)
{
    const char* setting = std::getenv("TALVO_FAULT_SIGNAL");
    if (!setting)
        return;
    const std::string text = setting;
    const std::size_t at = text.find('@');
    if (at == std::string::npos)
        return;
    const std::size_t countAt = text.find('@', at + 1);
    const std::string name =
        text.substr(at + 1, countAt == std::string::npos ? std::string::npos : countAt - at - 1);
    if (name != point)
        return;
    static long passed = 0;
    const long count =
        countAt == std::string::npos ? 1 : std::strtol(text.c_str() + countAt + 1, nullptr, 10);
    // Only passes of the matching point count: INT@grid-read@3 raises on the third, and a count of
    // 0 never.
    if (++passed != count)
        return;
    const std::string signal = text.substr(0, at);
    std::raise(signal == "TERM" ? SIGTERM : SIGINT);
}
