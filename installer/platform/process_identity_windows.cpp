#include "installer/platform/process_identity.h"

#include <iterator>

#include <windows.h>

namespace {

QString start_time_of(HANDLE process)
{
    FILETIME created{}, ended{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &ended, &kernel, &user))
        return {};
    DWORD code = 0;
    if (GetExitCodeProcess(process, &code) && code != STILL_ACTIVE)
        return {};
    const quint64 ticks = (quint64(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    return QString::number(ticks);
}

}  // namespace

QString process_start_time(qint64 pid)
{
    if (pid <= 0)
        return {};
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process)
        return {};
    const QString started = start_time_of(process);
    CloseHandle(process);
    return started;
}

// A windowless server has no request to end that it would hear; it is ended at once.
bool stop_process(qint64 pid, int grace_ms)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                 DWORD(pid));
    if (!process)
        return process_start_time(pid).isEmpty();
    bool ended = start_time_of(process).isEmpty();
    if (!ended && TerminateProcess(process, 1))
        ended = WaitForSingleObject(process, DWORD(grace_ms)) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

// Windows tells another process's executable, not its working folder.
QStringList process_locations(qint64 pid)
{
    QStringList found;
    if (pid <= 0)
        return found;
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process)
        return found;
    wchar_t path[32768];
    DWORD size = DWORD(std::size(path));
    if (::QueryFullProcessImageNameW(process, 0, path, &size))
        found << QString::fromWCharArray(path, int(size));
    ::CloseHandle(process);
    return found;
}
