#include "installer/platform/process_identity.h"

#include "installer/platform/process_tree.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include <windows.h>
#include <tlhelp32.h>

namespace {

quint64 created_of(HANDLE process)
{
    FILETIME created{}, ended{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &ended, &kernel, &user))
        return 0;
    return (quint64(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

QString start_time_of(HANDLE process)
{
    DWORD code = 0;
    if (GetExitCodeProcess(process, &code) && code != STILL_ACTIVE)
        return {};
    const quint64 ticks = created_of(process);
    return ticks ? QString::number(ticks) : QString();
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

namespace {

constexpr DWORD ending_rights = PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE;

// A process of the tree being ended. Its handle is held until the end: while it is, its id
// cannot be given to another process, so the parent ids that name it stay true.
struct HeldProcess {
    ListedProcess listed;
    HANDLE handle = nullptr;
};

// Every running process with its parent's id and, for those this program may end, its creation
// time read through a handle (kept in `opened`, by id, for the caller to hold or close).
std::vector<ListedProcess> running_processes(std::vector<HeldProcess>& opened)
{
    std::vector<ListedProcess> all;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return all;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        const HANDLE process = OpenProcess(ending_rights, FALSE, entry.th32ProcessID);
        if (!process)
            continue;
        const ListedProcess listed{entry.th32ProcessID, entry.th32ParentProcessID, created_of(process)};
        all.push_back(listed);
        opened.push_back({listed, process});
    }
    CloseHandle(snapshot);
    return all;
}

}  // namespace

// Windows has no request to end that a windowless server would hear, nor process groups: the
// server is ended at once, then every process it started, and those they started, found by
// their parent ids. The server goes first so that it starts no new worker meanwhile, and the
// search is repeated until it finds nothing more, for a worker may start one of its own while
// the others end. A process whose id merely equals a dead parent's is never ended.
bool stop_process(qint64 pid, int grace_ms)
{
    const HANDLE root = OpenProcess(ending_rights, FALSE, DWORD(pid));
    if (!root)
        return process_start_time(pid).isEmpty();
    if (start_time_of(root).isEmpty()) {
        CloseHandle(root);
        return true;
    }
    std::vector<HeldProcess> tree{{{pid, 0, created_of(root)}, root}};
    TerminateProcess(root, 1);
    for (int pass = 0; pass < 50; ++pass) {
        std::vector<HeldProcess> opened;
        std::vector<ListedProcess> all = running_processes(opened);
        // An ended process may drop out of the system's list while its own children still name it.
        for (const HeldProcess& held : tree)
            if (std::none_of(all.begin(), all.end(), [&](const ListedProcess& p) { return p.pid == held.listed.pid; }))
                all.push_back(held.listed);
        const QList<ListedProcess> found = descendants_of(tree.front().listed, all);
        bool grew = false;
        for (HeldProcess& candidate : opened) {
            const bool in_tree = std::any_of(tree.begin(), tree.end(), [&](const HeldProcess& held) {
                return held.listed.pid == candidate.listed.pid;
            });
            if (!in_tree && found.contains(candidate.listed)) {
                TerminateProcess(candidate.handle, 1);
                tree.push_back(candidate);
                grew = true;
            } else {
                CloseHandle(candidate.handle);
            }
        }
        if (!grew)
            break;
    }
    bool ended = true;
    const ULONGLONG deadline = GetTickCount64() + ULONGLONG(std::max(grace_ms, 0));
    for (const HeldProcess& held : tree) {
        const ULONGLONG now = GetTickCount64();
        const DWORD left = now < deadline ? DWORD(deadline - now) : 0;
        ended = WaitForSingleObject(held.handle, left) == WAIT_OBJECT_0 && ended;
        CloseHandle(held.handle);
    }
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
