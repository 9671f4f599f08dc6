#include "core/parent_console.h"

#include <cstdio>

#include <windows.h>

namespace {

bool has_stream(DWORD which)
{
    const HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

}  // namespace

void attach_parent_console()
{
    const bool has_output = has_stream(STD_OUTPUT_HANDLE);
    const bool has_error = has_stream(STD_ERROR_HANDLE);
    if (has_output && has_error)
        return;
    // Started from the desktop there is no parent console, and nothing to write to.
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (!has_output)
        std::freopen("CONOUT$", "w", stdout);
    if (!has_error)
        std::freopen("CONOUT$", "w", stderr);
}
