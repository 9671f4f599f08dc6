#include "installer/platform/termination_signals.h"

#include <windows.h>

namespace {
std::function<void()>& termination_handler()
{
    static std::function<void()> handler;
    return handler;
}

BOOL WINAPI on_console_event(DWORD)
{
    if (termination_handler())
        termination_handler()();
    return TRUE;
}
}  // namespace

void call_on_termination(std::function<void()> handler)
{
    termination_handler() = std::move(handler);
    SetConsoleCtrlHandler(&on_console_event, TRUE);
}
