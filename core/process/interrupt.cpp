#include "core/process/interrupt.h"

#include <csignal>

namespace
{
void (*g_runHandler)(int) = nullptr;
}

void SetRunInterruptHandler(void (*handler)(int))
{
    g_runHandler = handler;
}

void ArmInterruptHandler()
{
    std::signal(SIGINT, g_runHandler ? g_runHandler : SIG_DFL);
}

void DisarmInterruptHandler()
{
    std::signal(SIGINT, SIG_DFL);
}

void IgnoreInterrupt()
{
    std::signal(SIGINT, SIG_IGN);
}
