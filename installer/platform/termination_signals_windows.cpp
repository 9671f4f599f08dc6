#include "installer/platform/termination_signals.h"

#include <windows.h>

namespace {
std::function<void(int)>& termination_handler()
{
    static std::function<void(int)> handler;
    return handler;
}

BOOL WINAPI on_console_event(DWORD event)
{
    // Ctrl+C as SIGINT; Ctrl+Break, the console closing and the session ending as SIGTERM.
    if (termination_handler())
        termination_handler()(event == CTRL_C_EVENT ? 130 : 143);
    return TRUE;
}
}  // namespace

void call_on_termination(std::function<void(int exit_status)> handler)
{
    termination_handler() = std::move(handler);
    SetConsoleCtrlHandler(&on_console_event, TRUE);
}
