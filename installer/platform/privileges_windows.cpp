#include "installer/platform/privileges.h"

#include <windows.h>
#include <shlobj.h>
#include <shellapi.h>

bool standard_input_is_terminal()
{
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    return in != nullptr && in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode) != 0;
}

bool check_admin()
{
    return IsUserAnAdmin() != FALSE;
}

ElevationOutcome request_elevation(const QString& program, const QStringList& arguments)
{
    const std::wstring file = program.toStdWString();
    const std::wstring parameters = windows_parameter_string(arguments).toStdWString();
    // Whatever the answer, declined prompt included, this copy ends: the elevated copy, if
    // any, carries on.
    ShellExecuteW(nullptr, L"runas", file.c_str(), parameters.c_str(), nullptr, SW_SHOWNORMAL);
    return {true, 0};
}
